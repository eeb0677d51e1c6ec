#pragma once

#include <functional>

namespace ltf::test {

// Runs the main event loop until condition() holds or the deadline passes;
// answers whether the condition held.
bool spinUntil(const std::function<bool()>& condition, int timeoutMilliseconds = 5000);

// Runs the main event loop for a while (to show that something does not happen).
void spinFor(int milliseconds);

} // namespace ltf::test
