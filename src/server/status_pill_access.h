#pragma once

#include <functional>

namespace ltf {

// The main window's status pill as seen from below the shell: the shell
// plugs the pill in once the main window exists; until then progress calls
// reach nothing.
class StatusPillAccess {
public:
    using ProgressHandler = std::function<void(double progress, bool animated, double duration, bool hideWhenDone)>;

    static void setProgressHandler(ProgressHandler handler);
    static void setProgress(double progress, bool animated, double duration, bool hideWhenDone);
};

} // namespace ltf
