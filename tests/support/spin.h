#pragma once

#include <functional>

namespace ltf::test {

// Every limit below guards against a hang; none measures speed.  On a slow
// or crowded machine, LTF_TEST_TIME_SCALE (a factor, 1 by default) makes
// every guard longer at once.
//
// Runs the main event loop until condition() holds; answers whether it did.
// The loop sleeps between events (it is woken every few milliseconds to look
// at conditions that other threads change), so waiting costs no CPU.  The
// limit is at least a minute, whatever is passed.
bool spinUntil(const std::function<bool()>& condition, int hangGuardMilliseconds = 60000);

// Runs the loop until condition() holds or `milliseconds` pass (unscaled),
// for the checks that something does NOT happen within a while: a slow
// machine can only make such a check pass wrongly, never fail.
bool happensWithin(const std::function<bool()>& condition, int milliseconds);

// Runs the main event loop for a while (to show that something does not happen).
void spinFor(int milliseconds);

// A hang guard for waits that are not spinUntil (QProcess::waitForFinished,
// QSignalSpy::wait, ...): at least a minute, times LTF_TEST_TIME_SCALE.
int hangGuard(int milliseconds = 60000);

} // namespace ltf::test
