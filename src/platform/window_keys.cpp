/*
 * Makes plain Escape and Ctrl+W cancel a window. A CloseKeys object, which is a child of the
 * window, filters the window's key presses and owns the Ctrl+W shortcut. Both keys call cancel,
 * which clicks the given cancel button, rejects a dialog, or otherwise closes the window.
 */
#include "platform/window_keys.h"

#include <QAbstractButton>
#include <QDialog>
#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QShortcut>

namespace ltf {

namespace {

// Answers the keys for one window; a child of it, so it goes with it.
class CloseKeys : public QObject {
public:
    CloseKeys(QWidget* window, QAbstractButton* cancelButton)
        : QObject(window)
        , m_window(window)
        , m_cancelButton(cancelButton)
    {
        // Escape reaches the window only when the focused field left it alone.
        window->installEventFilter(this);
        auto* closeShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), window);
        connect(closeShortcut, &QShortcut::activated, this, &CloseKeys::cancel);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_window || event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        // Escape with any modifier held passes through untouched.
        if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier)
            return false;
        cancel();
        return true;
    }

private:
    void cancel()
    {
        // A given button that is hidden or disabled means nothing happens, with no fallback to
        // closing; the fallback applies only when no button was given or the QPointer has gone
        // null because the button was deleted.
        if (m_cancelButton) {
            if (m_cancelButton->isEnabled() && m_cancelButton->isVisible())
                m_cancelButton->click();
            return;
        }
        // Rejecting a dialog ends it with a Rejected result instead of just closing it.
        if (auto* dialog = qobject_cast<QDialog*>(m_window))
            dialog->reject();
        else
            m_window->close();
    }

    QWidget* m_window;
    QPointer<QAbstractButton> m_cancelButton;
};

} // namespace

void closeOnEscape(QWidget* window, QAbstractButton* cancelButton)
{
    // Each call adds another filter and shortcut, so calling this twice on one window makes Escape
    // cancel twice.
    if (window)
        new CloseKeys(window, cancelButton);
}

} // namespace ltf
