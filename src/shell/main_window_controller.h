#pragma once

#include <QMainWindow>

#include <memory>

namespace ltf {

class AppDelegate;
class StatusPillContainer;

// The main window: its menus, its toolbar with the status pill, and the
// website list.  Created once, the first time it is shown, and kept.
class MainWindowController : public QObject {
    Q_OBJECT
public:
    explicit MainWindowController(AppDelegate* delegate);
    ~MainWindowController() override;

    QMainWindow* window() const { return m_window.get(); }
    StatusPillContainer* statusPill() const { return m_statusPill; }
    void showWindow();

private:
    void buildMenus(AppDelegate* delegate);

    std::unique_ptr<QMainWindow> m_window;
    StatusPillContainer* m_statusPill = nullptr;
};

} // namespace ltf
