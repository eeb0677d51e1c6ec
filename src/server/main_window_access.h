#pragma once

#include <QPointer>
#include <QWidget>

namespace ltf {

// The main window as seen from below the shell, for sheets and alerts: the
// shell plugs it in once the main window exists; until then it is null and
// sheets open without a parent window.
class MainWindowAccess {
public:
    static void setWindow(QWidget* window);
    static QWidget* window();
};

} // namespace ltf
