#include "support/spin.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace ltf::test {

bool spinUntil(const std::function<bool()>& condition, int timeoutMilliseconds)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (condition())
            return true;
        if (timer.elapsed() > timeoutMilliseconds)
            return false;
        QThread::usleep(500);
    }
}

void spinFor(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::usleep(500);
    }
}

} // namespace ltf::test
