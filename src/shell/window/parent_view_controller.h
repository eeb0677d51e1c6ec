#pragma once

#include <QWidget>

namespace ltf {

class MainWindowActions;

// The common base of the detail views: each reaches the main window
// through it.
class ParentViewController : public QWidget {
    Q_OBJECT
public:
    explicit ParentViewController(QWidget* parent = nullptr);

    MainWindowActions* mainWindowController() const { return m_mainWindowController; }
    void setMainWindowController(MainWindowActions* controller) { m_mainWindowController = controller; }

private:
    MainWindowActions* m_mainWindowController = nullptr; // not owned
};

} // namespace ltf
