/*
 * Logs each reported problem, queues it under a mutex, and drains the queue into the installed
 * handler on the main thread. setHandler drains what waited before it; reset drops both.
 */
#include "platform/file_problems.h"

#include "platform/dispatch.h"
#include "platform/log.h"

#include <mutex>
#include <vector>

namespace ltf {

namespace {
struct State {
    std::mutex mutex;
    FileProblems::Handler handler;
    std::vector<FileProblems::Problem> waiting;
};
State& state()
{
    static State s;
    return s;
}

// The handler and the queue are taken under the lock, but the handler runs outside it, so a
// handler that reports again does not deadlock. With no handler, reports stay queued.
void deliverWaiting()
{
    std::vector<FileProblems::Problem> due;
    FileProblems::Handler handler;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        if (!state().handler)
            return;
        handler = state().handler;
        due.swap(state().waiting);
    }
    for (const auto& problem : due)
        handler(problem);
}
} // namespace

void FileProblems::report(const QString& messageText, const QString& informativeText)
{
    Log::write(QStringLiteral("%1: %2").arg(messageText, informativeText));
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        state().waiting.push_back({messageText, informativeText});
    }
    // From another thread, the drain is posted so the handler only ever runs on the main thread.
    if (Dispatch::isMainThread())
        deliverWaiting();
    else
        Dispatch::onMain([] { deliverWaiting(); });
}

void FileProblems::setHandler(Handler handler)
{
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        state().handler = std::move(handler);
    }
    deliverWaiting();
}

void FileProblems::reset()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().handler = nullptr;
    state().waiting.clear();
}

} // namespace ltf
