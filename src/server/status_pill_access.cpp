/*
 * Holds one process-wide progress handler in a function-local static; setProgress forwards to it
 * only once it is set, and each setProgressHandler replaces the previous handler.
 */
#include "server/status_pill_access.h"

namespace ltf {

namespace {
StatusPillAccess::ProgressHandler& handler()
{
    static StatusPillAccess::ProgressHandler h;
    return h;
}
} // namespace

void StatusPillAccess::setProgressHandler(ProgressHandler progressHandler)
{
    handler() = std::move(progressHandler);
}

void StatusPillAccess::setProgress(double progress, bool animated, double duration, bool hideWhenDone)
{
    if (handler())
        handler()(progress, animated, duration, hideWhenDone);
}

} // namespace ltf
