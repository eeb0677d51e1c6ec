/*
 * Holds the main window in one process-wide guarded pointer; callers get null before it is set or
 * after it is destroyed.
 */
#include "server/main_window_access.h"

namespace ltf {

namespace {
QPointer<QWidget>& current()
{
    // A function-local static is built on first use, so calls from other static initializers still
    // find it.
    static QPointer<QWidget> window;
    return window;
}
} // namespace

void MainWindowAccess::setWindow(QWidget* window)
{
    current() = window;
}

QWidget* MainWindowAccess::window()
{
    return current().data();
}

} // namespace ltf
