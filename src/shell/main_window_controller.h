#pragma once

#include <QMainWindow>

#include <memory>

namespace ltf {

class AppDelegate;
class SidebarViewController;
class StatusPillContainer;

// The main window: its menus, its toolbar with the status pill, and the
// sidebar beside the detail area.  Created once, the first time it is
// shown, and kept.
class MainWindowController : public QObject {
    Q_OBJECT
public:
    explicit MainWindowController(AppDelegate* delegate);
    ~MainWindowController() override;

    QMainWindow* window() const { return m_window.get(); }
    StatusPillContainer* statusPill() const { return m_statusPill; }
    SidebarViewController* sidebarViewController() const { return m_sidebarViewController; }
    void showWindow();

private:
    void buildMenus(AppDelegate* delegate);

    std::unique_ptr<QMainWindow> m_window;
    StatusPillContainer* m_statusPill = nullptr;
    SidebarViewController* m_sidebarViewController = nullptr; // held by the window
};

} // namespace ltf
