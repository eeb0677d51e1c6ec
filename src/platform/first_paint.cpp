#include "platform/first_paint.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace ltf {

namespace {

// Waits for the first expose of one window, then hands over to the loop.
class FirstPaintWaiter : public QObject {
public:
    FirstPaintWaiter(QWindow* window, std::function<void()> then, int timeoutMs)
        : m_window(window)
        , m_then(std::move(then))
    {
        window->installEventFilter(this);
        QTimer::singleShot(timeoutMs, this, [this] { fire(); });
        // A window that goes before it is shown releases the work too.
        connect(window, &QObject::destroyed, this, [this] {
            m_window = nullptr;
            fire();
        });
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The window is painted while this expose is handled, right after
        // the filter: the work runs on the loop's next turn.
        if (watched == m_window && event->type() == QEvent::Expose && m_window->isExposed())
            fire();
        return false;
    }

private:
    void fire()
    {
        if (!m_then)
            return;
        if (m_window)
            m_window->removeEventFilter(this);
        QTimer::singleShot(0, QCoreApplication::instance(), std::move(m_then));
        m_then = nullptr;
        deleteLater();
    }

    QWindow* m_window;
    std::function<void()> m_then;
};

} // namespace

void afterFirstPaint(QWidget* window, std::function<void()> then, int timeoutMs)
{
    QWindow* handle = window && window->isVisible() ? window->windowHandle() : nullptr;
    if (!handle || handle->isExposed()) {
        QTimer::singleShot(0, QCoreApplication::instance(), std::move(then));
        return;
    }
    auto* waiter = new FirstPaintWaiter(handle, std::move(then), timeoutMs);
    waiter->setParent(QCoreApplication::instance());
}

} // namespace ltf
