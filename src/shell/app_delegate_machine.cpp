// The actions on the virtual machine as a whole and on its logs: power,
// destroy and rebuild, uninstall, box update, installers, the terminal, the
// log viewers, the configuration test and the start-page links.  The
// commands themselves (pre-flight, output window, progress) belong to
// VagrantHelper; what happens here is which command runs, what follows it
// and what the user is asked first.
#include "shell/app_delegate.h"

#include "platform/alerts.h"
#include "platform/analytics.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "platform/dispatch.h"
#include "platform/environment.h"
#include "platform/log.h"
#include "platform/workspace.h"
#include "server/configurator.h"
#include "server/keys.h"
#include "server/output_window_controller.h"
#include "server/ssh_manager.h"
#include "server/vagrant_helper.h"
#include "server/vm_environment.h"
#include "shell/item_validator.h"
#include "shell/keys.h"
#include "store/application_extras.h"
#include "store/keys.h"
#include "store/website_store.h"

#include <QAction>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QUrl>

namespace ltf {

namespace {

// Every constant title, key and resource name in this file goes through here, so those constants
// are read as Latin-1 text.
QString latin1(const char* text) { return QString::fromLatin1(text); }

// The output callback for the machine commands below; each chunk is dropped because VagrantHelper
// shows the command's output itself.
void ignoreOutput(std::optional<QString>) {}

// Every machine command in this file goes through this one shared helper instance.
VagrantHelper& vagrant() { return VagrantHelper::sharedInstance(); }

// The start page's address: port 80 (https) through the port-forwarding
// helper, else the machine's own port 8080.
QString startPageURL()
{
    const QString domain = latin1(kLocalSiteDomain);
    // Any non-empty result of the script check selects the forwarded format; an empty one falls
    // back to the direct-port format. Either way the local domain fills %1.
    if (!Configurator::sharedInstance().launchdPortsScriptIsValid().isEmpty())
        return latin1(kStartPageForwardedFormat).arg(domain);
    return latin1(kStartPageFormat).arg(domain);
}

void openMakerPage(const char* path)
{
    // The path is appended to the base URL as plain text with no separator added, so the two
    // constants have to join correctly on their own.
    Workspace::openURL(QUrl(Environment::shared().makerWebsiteBaseURL + latin1(path)));
}

// Starts the terminal setting (a program and its arguments) running the
// given command, detached from this program.
bool runInTerminal(const QStringList& command)
{
    // The setting is split with shell-like quoting. For example, a setting of `xterm -e` gives
    // program "xterm" and argument "-e", and the command is appended after that: xterm -e ssh ….
    QStringList argv = QProcess::splitCommand(Environment::shared().terminalCommand);
    // With no terminal set, the command is only logged and false comes back. The callers in this
    // file ignore the result.
    if (argv.isEmpty()) {
        Log::write(QStringLiteral("No terminal is set; cannot run %1").arg(command.join(QLatin1Char(' '))));
        return false;
    }
    // Taking the program off the front leaves argv holding only the terminal's own arguments,
    // which must come before the command.
    const QString program = argv.takeFirst();
    // The terminal runs detached: it outlives this program and its exit is never watched. A
    // failure to start it is only logged.
    if (!QProcess::startDetached(program, argv + command)) {
        Log::write(QStringLiteral("The terminal %1 could not be started").arg(program));
        return false;
    }
    return true;
}

// Gives a file's absolute parent folder; the uninstaller gets whole folders, not the defaults file
// or the analytics log themselves.
QString folderOf(const QString& file)
{
    return QFileInfo(file).absolutePath();
}

// The uninstaller asks before it removes the port-forwarding unit (with
// administrator rights) and the program's own folders; the backups folder
// is asked for separately.  Packages are never removed.
void openUninstallTools()
{
    const QString script = Bundle::pathForResource(latin1(kUninstallToolsResource), latin1(kShellScriptType));
    const QString remover = Bundle::pathForResource(latin1(kUninstallPortsResource), latin1(kShellScriptType));
    // Both scripts have to be present. If either is missing, this is logged and nothing runs.
    if (script.isEmpty() || remover.isEmpty()) {
        Log::write(QStringLiteral("The uninstaller is missing from the resources"));
        return;
    }
    // Flagged values come first (--unit, --remover, --backups), then after "--" the folders to
    // remove. Script paths are made absolute because the terminal does not start in this program's
    // working directory.
    runInTerminal({latin1(kBashPath), QFileInfo(script).absoluteFilePath(),
                   QStringLiteral("--unit"), ApplicationExtras::bindPortsSystemPlist(),
                   QStringLiteral("--remover"), QFileInfo(remover).absoluteFilePath(),
                   QStringLiteral("--backups"), ApplicationExtras::defaultBackupsDirectory(),
                   QStringLiteral("--"),
                   ApplicationExtras::LTFApplicationSupportDirectory(), ApplicationExtras::storeDirectory(),
                   folderOf(Defaults::standard().filePath()), folderOf(Analytics::logPath())});
}

} // namespace

// ---- Menu items

void AppDelegate::createMachineMenuActions()
{
    // These tags reach the bind and unbind actions only if createMenuActions has already made
    // them, so it has to run first.
    ItemValidator::setTag(m_mnuBind, ItemValidator::TagAlways);
    ItemValidator::setTag(m_mnuUnbind, ItemValidator::TagAlways);

    // One row of the menu table: a null title stands for a separator, the tag decides when
    // ItemValidator enables the item, and needsNoMachine also copies the row into the setup menu.
    struct Item {
        const char* title;
        int tag;
        void (AppDelegate::*action)();
        bool needsNoMachine = false;
    };
    using V = ItemValidator;
    // Table order is menu order. Only the trailing rows, including the separator between the
    // installers and the support links, are marked needsNoMachine. The setup menu therefore reads:
    // three installers, a separator, then two support links.
    const Item items[] = {
        {"Power On", V::TagPowerOn, &AppDelegate::powerOn},
        {"Power Off", V::TagPowerOff, &AppDelegate::powerOff},
        {"Restart", V::TagMachineRunning, &AppDelegate::restart},
        {"Pause", V::TagMachineRunning, &AppDelegate::pause},
        {"Resume", V::TagMachinePaused, &AppDelegate::resume},
        {nullptr, 0, nullptr},
        {"Open Terminal (SSH)", V::TagComponents, &AppDelegate::openTerminal},
        {"Test Web Server Configuration", V::TagComponents, &AppDelegate::apacheConfigTest},
        {"Open Start Page", V::TagComponents, &AppDelegate::openStartPage},
        {"Open phpMyAdmin", V::TagComponents, &AppDelegate::openPHPMyAdmin},
        {nullptr, 0, nullptr},
        {"Show Access Log", V::TagAlways, &AppDelegate::showAccessLog},
        {"Show Error Log", V::TagAlways, &AppDelegate::showErrorLog},
        {"Show Last Command Log", V::TagAlways, &AppDelegate::showLastLog},
        {"Reveal Command Logs Folder", V::TagAlways, &AppDelegate::revealVMLogsDirectory},
        {"Reveal Apache Logs Folder", V::TagAlways, &AppDelegate::revealApacheLogsDirectory},
        {nullptr, 0, nullptr},
        {"Update Vagrant Box...", V::TagMachineCommand, &AppDelegate::updateBox},
        {"Destroy Virtual Machine...", V::TagMachineCommand, &AppDelegate::destroy},
        {"Uninstall...", V::TagMachineCommand, &AppDelegate::uninstall},
        {nullptr, 0, nullptr},
        {"Install VirtualBox...", V::TagAlways, &AppDelegate::installVirtualBox, true},
        {"Install Vagrant...", V::TagAlways, &AppDelegate::installVagrant, true},
        {"Reinstall Helper Apps...", V::TagAlways, &AppDelegate::reinstallHelperApps, true},
        {nullptr, 0, nullptr, true},
        {"Lanternfold Support", V::TagAlways, &AppDelegate::support, true},
        {"Getting Started Guide", V::TagAlways, &AppDelegate::gettingStartedGuide, true},
    };
    for (const Item& item : items) {
        QAction* action = nullptr;
        if (item.title) {
            action = new QAction(latin1(item.title), this);
            ItemValidator::setTag(action, item.tag);
            // The member pointer is captured by value. With this as the context object, the
            // connection is dropped when the delegate is destroyed.
            connect(action, &QAction::triggered, this, [this, method = item.action] { (this->*method)(); });
        }
        // Separators are kept as null entries, so every reader of these lists has to test for
        // null, as addSetupMenu does.
        m_machineMenuActions << action;
        if (item.needsNoMachine)
            m_setupMenuActions << action;
    }
}

QMenu* AppDelegate::addSetupMenu(QMenuBar* bar)
{
    // The '&' prefix makes the title's first letter the menu's mnemonic.
    QMenu* menu = bar->addMenu(QLatin1Char('&') + latin1(kMachineMenuTitle));
    for (QAction* action : m_setupMenuActions) {
        if (action)
            menu->addAction(action);
        else
            menu->addSeparator();
    }
    ItemValidator::validateMenu(menu);
    return menu;
}

bool AppDelegate::validateMenuItem(QAction* item) const
{
    // The validator receives no website here, only the item itself.
    return ItemValidator::validateMenuItem(item, nullptr);
}

void AppDelegate::confirm(const char* message, const char* informative, const QStringList& buttons,
                          std::function<void(int button)> completion, int defaultButton)
{
    Alert alert;
    alert.messageText = latin1(message);
    alert.informativeText = latin1(informative);
    alert.buttons = buttons;
    alert.defaultButton = defaultButton;
    // A sheet is used only when the main window exists and is visible. A hidden or never-shown
    // main window gets an application-modal alert instead.
    QMainWindow* window = m_mainWindowController ? m_mainWindowController->window() : nullptr;
    if (window && window->isVisible()) {
        // beginSheet returns at once and the completion runs when the sheet ends, so a caller must
        // not count on the answer being known after confirm returns. The sheet's second callback
        // value is ignored.
        Alerts::beginSheet(alert, window, [completion = std::move(completion)](int button, bool) { completion(button); });
        return;
    }
    // An alert the quit closed decides nothing.
    if (const int button = Alerts::runModal(alert).buttonIndex; button != Alerts::kCancelled)
        completion(button);
}

// ---- Power and installers

void AppDelegate::powerOn()
{
    // The completion ignores the exit code, so Apache is restarted after every up, including one
    // that failed.
    vagrant().upEnvironment(vagrant().ltfEnvironment(), [](int) { Configurator::sharedInstance().restartApache(); },
                            ignoreOutput);
}

void AppDelegate::powerOff()
{
    // A halt has nothing to follow it.
    vagrant().haltEnvironment(vagrant().ltfEnvironment(), nullptr, ignoreOutput);
}

void AppDelegate::restart()
{
    // As with power on, Apache is restarted after the reload whatever its exit code.
    vagrant().reloadEnvironment(vagrant().ltfEnvironment(), [](int) { Configurator::sharedInstance().restartApache(); },
                                ignoreOutput);
}

void AppDelegate::pause()
{
    // Suspending has no follow-up step.
    vagrant().suspendEnvironment(vagrant().ltfEnvironment(), nullptr, ignoreOutput);
}

void AppDelegate::resume()
{
    // After resuming, Apache is restarted regardless of the exit code.
    vagrant().resumeEnvironment(vagrant().ltfEnvironment(), [](int) { Configurator::sharedInstance().restartApache(); },
                                ignoreOutput);
}

// These three hand the work to VagrantHelper unchanged.
void AppDelegate::reinstallHelperApps() { vagrant().installHelperApps(); }
void AppDelegate::installVirtualBox() { vagrant().installVirtualBox(); }
void AppDelegate::installVagrant() { vagrant().installVagrant(); }

// ---- Destroy, uninstall, box update

void AppDelegate::destroy()
{
    // The answer can arrive after the delegate is gone, so every completion below checks this
    // guarded pointer before using it.
    const QPointer<AppDelegate> self(this);
    // The databases go with the machine: Return answers "No".
    confirm(kDestroyMessage, kDestroyInformative, {latin1(kYesButton), latin1(kNoButton)}, [self](int button) {
        // Button 0 is "Yes". "No" is index 1, and a modal alert closed by the quit never reaches
        // this point.
        if (self && button == 0)
            self->completeDestoryAction();
    }, kNoAnswer);
}

bool AppDelegate::destroyAndReset(bool uninstalling, std::function<void()> completion)
{
    // The return value tells only whether the destroy started. The completion runs when the
    // destroy ends, and its exit code is ignored.
    const bool started = vagrant().destroyEnvironment(
        vagrant().ltfEnvironment(), [completion = std::move(completion)](int) { completion(); }, ignoreOutput);
    if (!started)
        return false; // refused: the definition and the windows stay as they are
    // The destroy runs from the machine's id; the definition is not read
    // again until the machine is built anew, from the default one.
    QFile::remove(ApplicationExtras::wendleFilePath());
    importTemplates();
    // For an uninstall, the main window closes as soon as the destroy starts. A plain destroy
    // closes it in its completion, once the destroy has ended.
    if (uninstalling && m_mainWindowController)
        m_mainWindowController->window()->close();
    // True means the destroy started, not that it succeeded.
    return true;
}

void AppDelegate::completeDestoryAction()
{
    const QPointer<AppDelegate> self(this);
    // When the destroy ends: the main window closes, the welcome window takes over, and the
    // machine's host key is forgotten, since a rebuilt machine brings its own key.
    destroyAndReset(false, [self] {
        if (!self)
            return;
        if (self->m_mainWindowController)
            self->m_mainWindowController->window()->close();
        self->showWelcomeWindow();
        SSHManager::sharedInstance().forgetHostKey();
    });
}

void AppDelegate::uninstall()
{
    const QPointer<AppDelegate> self(this);
    // Same question, buttons and safe default as destroy. Only the work that follows a "Yes"
    // differs.
    confirm(kDestroyMessage, kDestroyInformative, {latin1(kYesButton), latin1(kNoButton)}, [self](int button) {
        if (!self || button != 0)
            return;
        // If the destroy is refused, this completion never runs, so the uninstaller is not opened
        // either.
        self->destroyAndReset(true, [self] {
            if (!self)
                return;
            self->showWelcomeWindow();
            // The welcome controller is tested because showWelcomeWindow may have left the slot
            // empty.
            if (self->m_welcomeWindowController)
                self->m_welcomeWindowController->startInspectionTimer();
            SSHManager::sharedInstance().forgetHostKey();
            // The uninstaller opens last, only after the machine has been destroyed.
            openUninstallTools();
        });
    }, kNoAnswer);
}

void AppDelegate::updateBox()
{
    const QPointer<AppDelegate> self(this);
    // Buttons: 0 updates and then rebuilds, 1 only updates, 2 does nothing. A modal alert closed
    // by the quit calls nothing at all.
    confirm(kRebuildAfterUpdateMessage, kRebuildAfterUpdateInformative,
            {latin1(kYesButton), latin1(kNoButton), latin1(kCancelButton)}, [self](int button) {
                if (button == 2)
                    return;
                const bool rebuild = button == 0;
                // With a rebuild chosen, destroy() runs once the update ends, and it asks its own
                // question with "No" as the default. So "Yes" here still leads to a second
                // confirmation before anything is lost.
                vagrant().updateBoxEnvironment(vagrant().ltfEnvironment(), [self, rebuild](int) {
                    if (self && rebuild)
                        self->destroy();
                }, ignoreOutput);
            }, kNoAnswer);
}

void AppDelegate::updateWithoutConfirmation()
{
    // The same update command, with no question and no follow-up.
    vagrant().updateBoxEnvironment(vagrant().ltfEnvironment(), [](int) {}, ignoreOutput);
}

// ---- Terminal

void AppDelegate::openTerminal()
{
    // The machine's key is pinned in the program's own known-hosts file;
    // a key ssh adds there stays readable by name, so that destroying the
    // machine can forget it.
    const QString login = vm::sshUser() + QLatin1Char('@') + vm::sshHost();
    runInTerminal({QStringLiteral("ssh"), QStringLiteral("-i"), vm::sshPrivateKeyPath(),
                   QStringLiteral("-p"), QString::number(vm::sshPort()),
                   QStringLiteral("-o"), QStringLiteral("UserKnownHostsFile=") + SSHManager::knownHostsFile(),
                   QStringLiteral("-o"), QStringLiteral("HashKnownHosts=no"), login});
    // Recorded even when the terminal could not be started.
    Analytics::record(latin1(kOpenTerminalEvent));
}

// ---- Logs

void AppDelegate::showLogViewer(QPointer<OutputWindowController>& controller, const QString& file, const QString& title)
{
    // One viewer per log. A live window is reused; once closed it deletes itself, the QPointer
    // turns null, and the next call makes a new one.
    if (!controller) {
        controller = new OutputWindowController();
        controller->setAttribute(Qt::WA_DeleteOnClose); // closing it discards the controller
    }
    // File and title are set on every call, so a reused window is pointed at the current path
    // again.
    controller->setFilePathToWatch(file);
    controller->setWindowTitle(title);
    // The close-when-complete checkbox is hidden when the controller has one.
    if (controller->chkCloseWhenComplete())
        controller->chkCloseWhenComplete()->hide();
    controller->showWindow();
}

void AppDelegate::showAccessLog()
{
    // The path is the Apache logs folder, a slash, and the log's name.
    showLogViewer(m_accessLogWindowController,
                  ApplicationExtras::apacheLogsDirectory() + QLatin1Char('/') + latin1(vm::kApacheAccessLogName),
                  latin1(kAccessLogTitle));
}

void AppDelegate::showErrorLog()
{
    showLogViewer(m_errorLogWindowController,
                  ApplicationExtras::apacheLogsDirectory() + QLatin1Char('/') + latin1(vm::kApacheErrorLogName),
                  latin1(kErrorLogTitle));
}

void AppDelegate::showLastLog()
{
    // The newest log file below the folder; of two equally new ones the
    // first by path.  Entries whose relative path begins with a dot count
    // for nothing, and neither do folders.
    const QDir folder(ApplicationExtras::vmLogsDirectory());
    QStringList entries;
    // Hidden and system files are collected too, through every subfolder, as paths relative to the
    // logs folder.
    QDirIterator it(folder.path(), QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << folder.relativeFilePath(it.next());
    // Sorting first makes ties go to the earlier path, because a later entry has to be strictly
    // newer to replace the choice.
    entries.sort();

    // Starting at the epoch means a file not modified after the epoch can never be chosen.
    QDateTime newest = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    std::optional<QString> choice;
    for (const QString& entry : entries) {
        // Only the relative path's first character is tested. For example, ".cache/x.log" is
        // skipped, but "run/.x.log" still counts.
        if (entry.startsWith(QLatin1Char('.')))
            continue;
        const QDateTime modified = QFileInfo(folder.filePath(entry)).lastModified();
        // Strictly greater: if a.log and b.log share a time, a.log stays the choice.
        if (modified > newest) {
            newest = modified;
            choice = entry;
        }
    }
    // With no qualifying file, nothing is shown and the user is told nothing.
    if (!choice)
        return;
    // Not kept here: the window lives until the user closes it.
    auto* viewer = new OutputWindowController();
    viewer->setAttribute(Qt::WA_DeleteOnClose);
    // The title is the path relative to the logs folder.
    viewer->setWindowTitle(*choice);
    viewer->setFilePathToWatch(folder.filePath(*choice));
    viewer->showWindow();
}

void AppDelegate::revealVMLogsDirectory()
{
    // Both reveal actions open the folder itself, not a file inside it.
    Workspace::revealFile(ApplicationExtras::vmLogsDirectory());
}

void AppDelegate::revealApacheLogsDirectory()
{
    Workspace::revealFile(ApplicationExtras::apacheLogsDirectory());
}

void AppDelegate::apacheConfigTest()
{
    // The window is made through Dispatch::onMain because widgets belong to the main thread and
    // this callback is not assumed to run there. Output lines are logged first, after trimming.
    SSHManager::sharedInstance().executeCommand(latin1(vm::kApacheConfigTestCommand), [](std::optional<QString> output) {
        // A command that could not run has been logged by the SSH service.
        if (output)
            for (const QString& line : output->trimmed().split(QLatin1Char('\n')))
                Log::write(line);
        Dispatch::onMain([output] {
            // Not kept here: the window lives until the user closes it.
            auto* window = new OutputWindowController();
            window->setAttribute(Qt::WA_DeleteOnClose);
            window->setWindowTitle(latin1(kApacheConfigTestTitle));
            // The optional is passed on as it is, so a command that could not run still opens a
            // window.
            window->addOutput(output);
            window->showWindow();
        });
    });
}

// ---- Links

void AppDelegate::openStartPage()
{
    // Once the start site is installed, the page opens directly with no question.
    if (Defaults::standard().boolForKey(latin1(kUserDefaultsHasInstalledStartSite))) {
        Workspace::openURL(QUrl(startPageURL()));
        return;
    }
    const QPointer<AppDelegate> self(this);
    // Only "Yes" (button 0) goes on. "Not Now" or a closed alert leaves the start site
    // uninstalled.
    confirm(kStartPageMissingMessage, kStartPageMissingInformative, {latin1(kYesButton), latin1(kNotNowButton)},
            [self](int button) {
                if (!self || button != 0)
                    return;
                // With no store, the flush is skipped, but the changes are still applied.
                if (RecordStore* store = WebsiteStore::shared())
                    store->flush();
                // Only changes that reached the web server count as applied.
                Configurator::sharedInstance().applyChanges(Configurator::writeStartPageWhenApplied());
            });
}

void AppDelegate::openPHPMyAdmin()
{
    // The phpMyAdmin path is added to the start page address, so it follows the same
    // forwarded-or-direct choice.
    Workspace::openURL(QUrl(startPageURL() + latin1(kPHPMyAdminPath)));
}

void AppDelegate::support()
{
    // Both link actions open pages under the base website address taken from the environment.
    openMakerPage(kSupportPagePath);
}

void AppDelegate::gettingStartedGuide()
{
    openMakerPage(kInstallGuidePagePath);
}

} // namespace ltf
