#pragma once

#include "platform/dispatch.h"
#include "server/output_window_controller.h" // held through a QPointer
#include "shell/welcome_window_controller.h" // held through a QPointer
#include "shell/window_factory.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QAction;
class QMenu;
class QMenuBar;

namespace ltf {

class Website;

// The life cycle of Lanternfold: the start-up order, the first window, the
// single auxiliary windows, the installed templates and port-forwarding
// helper, and the deferred quit.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    static AppDelegate* shared(); // the running delegate, or null
    AppDelegate();
    ~AppDelegate() override;

    // ---- Start-up and shutdown
    void applicationWillFinishLaunching();
    // Shows the first window; the rest of start-up follows once it has been
    // painted, and launchingFinished() tells when it is done.
    void applicationDidFinishLaunching();
    bool hasFinishedLaunching() const { return m_launchingFinished; }
    // Re-open (a second launch without a URL): shows the first window again.
    void applicationShouldHandleReopen();
    // Starts the deferred quit; done() runs on the main thread once the
    // machine has halted (with autoStart) and the tunnels are closed.  A
    // quit that no one watches (a signal, the end of the session) shows no
    // alert: a refused halt is logged and the quit goes on.
    void applicationShouldTerminate(std::function<void()> done, bool interactive = true);
    // Saves the store's main context and closes the store.
    void applicationWillTerminate();

    // A URL opened with the program: the commands of the lanternfold
    // scheme (app_delegate_url.cpp); any other text does nothing.
    void handleURLEvent(const QString& url);

    void openEmailSupportWindow();
    void doItToIt();
    void enablePHP();
    void showWelcomeWindow();
    void setupComplete();

    // The main window and the windows of the preferences subsystem come
    // from this factory.
    void setWindowFactory(WindowFactory factory) { m_windowFactory = std::move(factory); }
    const WindowFactory& windowFactory() const { return m_windowFactory; }
    void showAboutWindow();
    void joinNewsletter();
    QWidget* aboutWindowController() const { return m_aboutWindowController; }
    // The preferences window (app_delegate_url.cpp); the window is also a
    // PreferencesPanes.
    void showPreferences();
    // The preferences window on its Backups pane.
    void showBackupsPreferences();
    // The update check the user asked for.
    void checkForUpdates();
    QWidget* preferencesWindowController() const { return m_preferencesWindowController; }
    // The feedback front object the last feedback command made.
    QObject* openFeedback() const { return m_openFeedback.get(); }
    QWidget* newsletterWindowController() const { return m_newsletterWindowController; }

    // The main window's controller, once the main window was first shown.
    MainWindow* mainWindowController() const { return m_mainWindowController.get(); }
    WelcomeWindowController* welcomeWindowController() const { return m_welcomeWindowController; }
    DispatchGroup& group() { return m_group; }

    // ---- Port-forwarding helper and resource templates
    void bindPorts();
    void unbindPorts();
    void bindPortsAndOpenWebsite(const std::shared_ptr<Website>& website);
    void handlePortChange();
    // Runs program with arguments as administrator; failures are only logged.
    void runAppleScriptCommand(const QString& program, const QStringList& arguments);
    void importTemplates();
    void importFileOnlyIfChanged(const QString& source, const QString& destination, const QString& userDefaultsKey);
    // Makes the default certificate cover every name an apply serves.
    static void coverServedNames(const QStringList& hostNames);
    void copyStartSite();
    bool portsLaunchdInstalled() const;
    // The install and remove items of the "Virtual Machine" menu (the main
    // window puts them into its menu bar).
    QAction* mnuBind() const { return m_mnuBind; }
    QAction* mnuUnbind() const { return m_mnuUnbind; }
    // "Quit Lanternfold" (Ctrl+Q), offered by every window of the program.
    QAction* quitAction() const { return m_quitAction; }
    // The menus a window shows: the application's own (About, Join
    // Newsletter, Preferences, Check for Updates, Quit), and for the welcome
    // window the machine items that need no machine (the installers, the
    // support pages).  Each is validated as it opens.
    QMenu* addApplicationMenu(QMenuBar* bar);
    QMenu* addSetupMenu(QMenuBar* bar);

    // The delegate's items concern no website.
    bool validateMenuItem(QAction* item) const;
    bool validateToolbarItem(QAction* item) const;

    // ---- Machine and log actions (app_delegate_machine.cpp)
    void powerOn();
    void powerOff();
    void restart();
    void pause();
    void resume();
    void reinstallHelperApps();
    void installVirtualBox();
    void installVagrant();
    // Asks, then destroys and rebuilds the machine.
    void destroy();
    // Destroys the machine without asking; after it the welcome window
    // guides the user through building a new one.
    void completeDestoryAction();
    // Asks, destroys the machine, then opens the uninstaller in a terminal.
    void uninstall();
    void updateBox();
    void updateWithoutConfirmation();
    void openTerminal();
    void showAccessLog();
    void showErrorLog();
    void showLastLog();
    void revealVMLogsDirectory();
    void revealApacheLogsDirectory();
    void apacheConfigTest();
    void openStartPage();
    void openPHPMyAdmin();
    void support();
    void gettingStartedGuide();

    OutputWindowController* accessLogWindowController() const { return m_accessLogWindowController; }
    OutputWindowController* errorLogWindowController() const { return m_errorLogWindowController; }
    // The items of the "Virtual Machine" menu for the actions above, in menu
    // order (null entries stand for separators).
    const QList<QAction*>& machineMenuActions() const { return m_machineMenuActions; }
signals:
    // The Quit menu item: main() runs the deferred quit.
    void quitRequested();
    // The start-up after the first window is done.
    void launchingFinished();

public:
    // The start-up steps in the order they ran.
    const QStringList& startupSteps() const { return m_startupSteps; }
    const QStringList& receivedURLs() const { return m_receivedURLs; }

protected:
    // Gives every window the quit shortcut as it is shown.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createMenuActions();
    void createMachineMenuActions();
    // A confirmation: a sheet on the main window while it is visible, else
    // application-modal; completion gets the index of the button pressed.
    // Return presses defaultButton (a destructive question's safe answer).
    void confirm(const char* message, const char* informative, const QStringList& buttons,
                 std::function<void(int button)> completion, int defaultButton = 0);
    // Destroys the machine; only once the destroy has started, the machine
    // definition is reset (and, for an uninstall, the main window closed).
    bool destroyAndReset(bool uninstalling, std::function<void()> completion);
    void showLogViewer(QPointer<OutputWindowController>& controller, const QString& file, const QString& title);
    void step(const QString& name);
    // The start-up steps that follow the first window.
    void finishLaunching();
    void registerDefaults();
    void setupCoreDataStack();
    // Whether the folder exists and can be written; tells the user when not.
    static bool checkFolderIsWritable(const QString& path);
    void incrementLaunchCount();
    // Removes what a backup, restore or install interrupted by a crash left behind.
    void removeInterruptedWork();
    // The single-window rule: the window in slot, made by make when there is none.
    void showSingleWindow(QPointer<QWidget>& slot, const std::function<QWidget*()>& make);

    DispatchGroup m_group;
    std::unique_ptr<MainWindow> m_mainWindowController;
    QPointer<WelcomeWindowController> m_welcomeWindowController;
    WindowFactory m_windowFactory;
    QPointer<QWidget> m_aboutWindowController;
    QPointer<QWidget> m_newsletterWindowController;
    QPointer<QWidget> m_preferencesWindowController;
    std::unique_ptr<QObject> m_openFeedback;
    QPointer<QAction> m_mnuBind;
    QPointer<QAction> m_mnuUnbind;
    QList<QAction*> m_machineMenuActions;
    QList<QAction*> m_setupMenuActions; // of the machine items, those that need no machine
    QPointer<OutputWindowController> m_accessLogWindowController;
    QPointer<OutputWindowController> m_errorLogWindowController;
    QPointer<QAction> m_quitAction;
    int m_setupCompleteObserver = 0;
    QStringList m_startupSteps;
    QStringList m_receivedURLs;
    bool m_defaultsRegistered = false;
    bool m_terminating = false;
    bool m_launchingFinished = false;
};

} // namespace ltf
