#pragma once

#include <functional>

class QWidget;

namespace ltf {

// Runs then on the main loop once the window has been exposed, and so
// painted, for the first time: work that the window does not show waits
// until the user sees the window, instead of holding up its first paint.
// Without a visible window, or when the window system never exposes it
// (a window on a hidden workspace), then runs on the next turn of the loop,
// or after at most timeoutMs.
void afterFirstPaint(QWidget* window, std::function<void()> then, int timeoutMs = 1000);

} // namespace ltf
