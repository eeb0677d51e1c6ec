/*
 * Lets the user move a window by dragging its background, using an event filter on the window that
 * handles left-button presses. It first asks the window system to move the window. Where that
 * fails, it keeps the pointer's offset from the frame's top-left corner and moves the window on
 * each later move until the release. The filter is a child of the window, so it is deleted with
 * it.
 */
#include "platform/window_dragging.h"

#include <QEvent>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

#include <optional>

namespace ltf {

namespace {

class BackgroundDragFilter : public QObject {
public:
    explicit BackgroundDragFilter(QWidget* window)
        : QObject(window)
        , m_window(window)
    {
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_window)
            return false;
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton)
                return false;
            // When the system move starts, no offset is kept, so the move events that follow are
            // left alone.
            if (QWindow* handle = m_window->windowHandle(); handle && handle->startSystemMove())
                return true;
            // Example: pointer at (500,300) with the frame at (400,250) gives offset (100,50); the
            // pointer at (520,310) then puts the frame at (420,260).
            m_offset = mouse->globalPosition().toPoint() - m_window->frameGeometry().topLeft();
            return true;
        }
        case QEvent::MouseMove: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (!m_offset || !(mouse->buttons() & Qt::LeftButton))
                return false;
            m_window->move(mouse->globalPosition().toPoint() - *m_offset);
            return true;
        }
        case QEvent::MouseButtonRelease:
            m_offset.reset();
            // The release is still passed on to the window.
            return false;
        default:
            return false;
        }
    }

private:
    QWidget* m_window;
    std::optional<QPoint> m_offset;
};

} // namespace

void setMovableByWindowBackground(QWidget* window)
{
    if (window)
        window->installEventFilter(new BackgroundDragFilter(window));
}

} // namespace ltf
