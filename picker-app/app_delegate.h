#pragma once

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include <memory>

namespace ltf {
class Defaults;
}

namespace ltf::browser {

// LTFPicker: makes itself the desktop's web browser, routes every link it
// receives through the browser picker, obeys the four ltfpicker:// commands
// and shows the status item with the browser list.  Main thread.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    AppDelegate();
    ~AppDelegate() override;

    // LTFPicker's own settings (kShowStatusItem), registered from its Defaults.plist.
    static Defaults& standardDefaults();

    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    void applicationDidResignActive();

    // A link or command opened with LTFPicker; a relative path is read from
    // workingFolder.  False when it is refused (the log says why).
    bool handleURLEvent(const QString& url, const QString& workingFolder = QString());

    // ---- Status menu
    void menuWillOpen();
    void makeDefault();
    void browserSelected(QAction* item);
    void useRunning(QAction* item);
    void openLTF();
    void quit();

    void registerBundleDefaults();
    void setAsDefaultBrowser();
    void setupStatusItem();
    void buildMenu();

    QMenu* theMenu() const { return m_theMenu.get(); }
    QSystemTrayIcon* statusItem() const { return m_statusItem.get(); }

signals:
    // The program should end (quit command or menu item).
    void terminateRequested();

private:
    void removeStatusItem();

    std::unique_ptr<QMenu> m_theMenu;
    std::unique_ptr<QSystemTrayIcon> m_statusItem;
};

} // namespace ltf::browser
