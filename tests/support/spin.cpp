/*
 * Test waits that run the Qt event loop on the calling thread until a condition holds or a limit
 * passes; spinUntil stretches its limit through hangGuard, happensWithin keeps it as given, and
 * spinFor, with no condition, always runs the whole time.
 */
#include "support/spin.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <climits>

namespace ltf::test {

namespace {

// How often the sleeping loop wakes to look at the condition.
constexpr int kTickMilliseconds = 5;

double timeScale()
{
    // Read once per process; a value that does not parse or is below 1 gives 1, so guards only
    // ever grow.
    static const double scale = [] {
        bool ok = false;
        const double value = qEnvironmentVariable("LTF_TEST_TIME_SCALE").toDouble(&ok);
        return ok && value >= 1 ? value : 1.0;
    }();
    return scale;
}

// Handles what is pending, then sleeps until an event or the next tick.
bool runLoopUntil(const std::function<bool()>& condition, qint64 limit)
{
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer tick;
    // Its timeouts wake the blocking wait below every tick, so changes made by other threads are
    // seen.
    tick.start(kTickMilliseconds);
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (condition && condition())
            return true;
        if (elapsed.elapsed() >= limit)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

} // namespace

int hangGuard(int milliseconds)
{
    // For 5000 at a scale of 2: max gives 60000, times 2 gives 120000; the cap keeps the int
    // conversion in range.
    const double guard = std::max(milliseconds, 60000) * timeScale();
    return int(std::min(guard, double(INT_MAX)));
}

bool spinUntil(const std::function<bool()>& condition, int hangGuardMilliseconds)
{
    return runLoopUntil(condition, hangGuard(hangGuardMilliseconds));
}

bool happensWithin(const std::function<bool()>& condition, int milliseconds)
{
    return runLoopUntil(condition, milliseconds);
}

void spinFor(int milliseconds)
{
    runLoopUntil({}, milliseconds);
}

} // namespace ltf::test
