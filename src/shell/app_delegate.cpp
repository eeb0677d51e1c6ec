#include "shell/app_delegate.h"

#include "picker/browser_helper.h"
#include "platform/alerts.h"
#include "platform/analytics.h"
#include "platform/defaults.h"
#include "platform/dispatch.h"
#include "platform/environment.h"
#include "platform/file_problems.h"
#include "platform/first_paint.h"
#include "platform/font_warmup.h"
#include "platform/keyboard_modifiers.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/updater.h"
#include "recipes/backup_restore.h"
#include "server/configurator.h"
#include "server/hosts_installer.h"
#include "server/vagrant_helper.h"
#include "sharing/bonjour_advertiser.h"
#include "sharing/ip_address.h"
#include "sharing/ngrok.h"
#include "sharing/refresh_manager.h"
#include "shell/item_validator.h"
#include "shell/keys.h"
#include "shell/welcome_window_controller.h"
#include "store/application_extras.h"
#include "store/change_tracker.h"
#include "store/keys.h"
#include "store/website.h"
#include "store/website_store.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPropertyAnimation>
#include <QTimer>

#include <unistd.h>

namespace ltf {

namespace {
// How long a quit waits for the verdict on an apply or restart that runs.
constexpr int kQuitApplyWaitMilliseconds = 5000;

AppDelegate*& current()
{
    static AppDelegate* delegate = nullptr;
    return delegate;
}
} // namespace

AppDelegate* AppDelegate::shared()
{
    return current();
}

AppDelegate::AppDelegate()
{
    current() = this;
    // The configurator decides the port of every website URL; it must be
    // there before the first window shows one.
    Configurator::sharedInstance();
    createMenuActions();
    // Trouble with the user's files reaches the user, not just the log.
    FileProblems::setHandler([](const FileProblems::Problem& problem) {
        Alert alert;
        alert.messageText = problem.messageText;
        alert.informativeText = problem.informativeText;
        Alerts::beginSheet(alert, nullptr, nullptr);
    });
}

AppDelegate::~AppDelegate()
{
    FileProblems::setHandler(nullptr);
    NotificationCenter::defaultCenter().removeObserver(m_setupCompleteObserver);
    if (m_welcomeWindowController)
        delete m_welcomeWindowController.data();
    delete m_aboutWindowController.data();
    delete m_newsletterWindowController.data();
    delete m_preferencesWindowController.data();
    delete m_accessLogWindowController.data();
    delete m_errorLogWindowController.data();
    if (current() == this)
        current() = nullptr;
}

void AppDelegate::createMenuActions()
{
    m_mnuBind = new QAction(QString::fromLatin1(kBindPortsTitle), this);
    m_mnuUnbind = new QAction(QString::fromLatin1(kUnbindPortsTitle), this);
    connect(m_mnuBind, &QAction::triggered, this, [this] { bindPorts(); });
    connect(m_mnuUnbind, &QAction::triggered, this, [this] { unbindPorts(); });
    createMachineMenuActions();

    m_quitAction = new QAction(QStringLiteral("Quit Lanternfold"), this);
    m_quitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    ItemValidator::setTag(m_quitAction, ItemValidator::TagAlwaysToo);
    connect(m_quitAction, &QAction::triggered, this, &AppDelegate::quitRequested);
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
}

QMenu* AppDelegate::addApplicationMenu(QMenuBar* bar)
{
    QMenu* menu = bar->addMenu(QStringLiteral("&Lanternfold"));
    const struct {
        const char* name;
        const char* title;
        void (AppDelegate::*action)();
    } items[] = {
        {"mnuAbout", "About Lanternfold", &AppDelegate::showAboutWindow},
        {"mnuJoinNewsletter", "Join Newsletter...", &AppDelegate::joinNewsletter},
        {"mnuPreferences", "Preferences...", &AppDelegate::showPreferences},
        {"mnuCheckForUpdates", "Check for Updates...", &AppDelegate::checkForUpdates},
    };
    for (const auto& item : items) {
        QAction* action = menu->addAction(QString::fromLatin1(item.title));
        action->setObjectName(QString::fromLatin1(item.name));
        ItemValidator::setTag(action, ItemValidator::TagAlways);
        connect(action, &QAction::triggered, this, [this, method = item.action] { (this->*method)(); });
        if (item.action == &AppDelegate::showPreferences)
            action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma)); // the desktops here have no standard one
    }
    menu->addSeparator();
    menu->addAction(m_quitAction);
    ItemValidator::validateMenu(menu);
    return menu;
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        // Plain windows only: alerts and other dialogs keep their own keys,
        // and an action given to a menu or a tool tip would show in it.
        if (widget->isWindow() && widget->windowType() == Qt::Window && !widget->actions().contains(m_quitAction))
            widget->addAction(m_quitAction);
    }
    return false;
}

bool AppDelegate::validateToolbarItem(QAction* item) const
{
    return ItemValidator::validateToolbarItem(item, nullptr);
}

void AppDelegate::step(const QString& name)
{
    m_startupSteps << name;
}

void AppDelegate::applicationWillFinishLaunching()
{
    // The URL handler itself is wired by main() through UrlEvents before
    // start-up; a URL that launched the program waits until start-up is done.
    step(QStringLiteral("registerURLHandler"));
}

void AppDelegate::applicationDidFinishLaunching()
{
    // 1.
    m_group = DispatchGroup();
    step(QStringLiteral("group"));
    // 2.
    Analytics::start(Environment::shared().analyticsAppSecret);
    step(QStringLiteral("analytics"));
    // 3.
    registerDefaults();
    step(QStringLiteral("registerDefaults"));
    // 5. (The templates of step 4 follow the first window, which does
    //    not need them: the window shows sooner.)
    setupCoreDataStack();
    step(QStringLiteral("setupCoreDataStack"));
    // 6.
    m_setupCompleteObserver = NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(NOTE_SETUP_COMPLETE), [this](const QVariant&) { setupComplete(); }, this);
    step(QStringLiteral("observeSetupComplete"));
    // 7. (Once the font configuration is read: the window measures texts.)
    FontWarmup::finish();
    openEmailSupportWindow();
    step(QStringLiteral("firstWindow"));
    // The rest is not in the first window: it follows once the window has
    // been painted, so the user sees the window at once, however many
    // websites the rest goes through.
    QWidget* shown = m_mainWindowController ? m_mainWindowController->window()
                     : m_welcomeWindowController ? m_welcomeWindowController->window()
                                                 : nullptr;
    afterFirstPaint(shown, [self = QPointer<AppDelegate>(this)] {
        if (!self || self->m_terminating)
            return;
        Log::write(QStringLiteral("Going on with start-up after the first window"));
        self->finishLaunching();
    });
}

void AppDelegate::finishLaunching()
{
    removeInterruptedWork();
    // 4. Before anything that runs the machine or applies changes.
    importTemplates();
    //    The default certificate follows the names that applies serve.
    Configurator::sharedInstance().setCertificateCoverage(&coverServedNames);
    step(QStringLiteral("importTemplates"));
    // 8.
    VagrantHelper::sharedInstance();
    RefreshManager::sharedInstance();
    Updater::sharedInstance().checkForUpdatesInBackground();
    step(QStringLiteral("services"));
    // 9.
    //    The machine is contacted (and its host key pinned) only when the
    //    program's own machine runs.
    VagrantHelper& vagrant = VagrantHelper::sharedInstance();
    if (Defaults::standard().boolForKey(QString::fromLatin1(kAutoStart))) {
        vagrant.upEnvironment(vagrant.ltfEnvironment(), [](int exitStatus) {
            if (exitStatus == 0)
                Configurator::sharedInstance().restartApache();
        }, nullptr);
        step(QStringLiteral("upEnvironment"));
    } else {
        const auto& machine = vagrant.ltfEnvironment();
        if (machine && machine->state() == VagrantEnvironment::Running)
            Configurator::sharedInstance().restartApache();
        step(QStringLiteral("restartApache"));
    }
    // 10.
    IPAddress::sharedInstance().fetchCurrentIPAddress();
    step(QStringLiteral("fetchCurrentIPAddress"));
    // 11.
    NGROK::sharedInstance().start();
    step(QStringLiteral("ngrokStart"));
    // 12.
    m_mnuBind->setVisible(false);
    m_mnuUnbind->setVisible(false);
    handlePortChange();
    step(QStringLiteral("handlePortChange"));
    // 13.
    incrementLaunchCount();
    step(QStringLiteral("incrementLaunchCount"));
    // 14.
    BonjourAdvertiser::sharedInstance();
    step(QStringLiteral("bonjour"));
    // 15.
    copyStartSite();
    step(QStringLiteral("copyStartSite"));
    // 16.
    BrowserHelper::sharedInstance().setup();
    step(QStringLiteral("browserHelper"));
    // 17.
    ChangeTracker::sharedInstance().statusString();
    step(QStringLiteral("statusString"));
    m_launchingFinished = true;
    emit launchingFinished();
}

void AppDelegate::registerDefaults()
{
    if (m_defaultsRegistered)
        return;
    m_defaultsRegistered = true;
    std::optional<QVariantMap> resource = Defaults::resourceDefaults();
    if (!resource)
        return; // a missing or unreadable resource registers nothing
    QVariantMap values = *resource;
    values.insert(QString::fromLatin1(kBackupsDirectory), ApplicationExtras::defaultBackupsDirectory());
    Defaults::standard().registerDefaults(values);
}

bool AppDelegate::checkFolderIsWritable(const QString& path)
{
    const QFileInfo info(path);
    if (info.isDir() && ::access(QFile::encodeName(path).constData(), W_OK | X_OK) == 0)
        return true;
    FileProblems::report(QStringLiteral("A folder of Lanternfold cannot be written"),
                         QStringLiteral("The folder %1 could not be %2. Lanternfold keeps its websites, templates and web "
                                        "server there and cannot work without it. Make the folder (and the folders "
                                        "above it) writable for your user, then quit Lanternfold and open it again.")
                             .arg(path, info.exists() ? QStringLiteral("written") : QStringLiteral("created")));
    return false;
}

void AppDelegate::setupCoreDataStack()
{
    // Each folder operation creates its folder; one that cannot be made or
    // written is named to the user once.
    checkFolderIsWritable(ApplicationExtras::LTFApplicationSupportDirectory());
    // An existing store speaks for itself (it may be read-only).
    const QString storeFolder = ApplicationExtras::storeDirectory();
    if (!QFileInfo::exists(WebsiteStore::defaultPath()) && !checkFolderIsWritable(storeFolder))
        return;
    RecordStore* store = WebsiteStore::open();
    if (!store)
        return; // reported by the store
    const Qt::KeyboardModifiers held = KeyboardModifiers::current();
    const Qt::KeyboardModifiers wipe = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    if ((held & wipe) != wipe)
        return;
    Log::write(QStringLiteral("Ctrl, Alt and Meta held at start-up: deleting every website"));
    store->saveWithBlockAndWait([](RecordContext& context) {
        for (const WebsitePtr& website : Website::findAll(context))
            context.deleteRecord(website);
    });
    ChangeTracker::sharedInstance().markClean();
}

void AppDelegate::removeInterruptedWork()
{
    // The websites' folders are read on the store's queue, so that neither
    // the first window nor its first paint waits for them.
    auto folders = std::make_shared<QStringList>();
    auto remove = [folders](bool) { BackupRestore::removeLeftovers(*folders); };
    if (RecordStore* store = WebsiteStore::shared())
        store->saveWithBlock(
            [folders](RecordContext& context) {
                for (const WebsitePtr& website : Website::findAll(context))
                    if (!website->isGroupValue())
                        *folders << website->localPath();
            },
            remove);
    else
        remove(true);
    Dispatch::background([] { HostsInstaller::removeLeftovers(); });
    // An apply killed while it put its files in place, or before Apache's
    // verdict on them, is dealt with before anything restarts Apache.
    const auto& machine = VagrantHelper::sharedInstance().ltfEnvironment();
    Configurator::sharedInstance().recoverInterruptedApply(machine && machine->state() == VagrantEnvironment::Running);
}

void AppDelegate::incrementLaunchCount()
{
    Defaults& defaults = Defaults::standard();
    const QString key = QString::fromLatin1(kLaunchCount);
    defaults.setInteger(key, defaults.integerForKey(key) + 1);
    defaults.synchronize();
}

void AppDelegate::applicationShouldHandleReopen()
{
    openEmailSupportWindow();
}

void AppDelegate::openEmailSupportWindow()
{
    doItToIt();
}

void AppDelegate::doItToIt()
{
    if (VagrantHelper::sharedInstance().allRequiredComponentsAreInstalled())
        enablePHP();
    else
        showWelcomeWindow();
}

void AppDelegate::enablePHP()
{
    if (!m_mainWindowController && m_windowFactory.mainWindow)
        m_mainWindowController = m_windowFactory.mainWindow(this);
    if (!m_mainWindowController)
        return;
    m_mainWindowController->showWindow();
    Log::write(QStringLiteral("Showing the main window"));
    NGROK::sharedInstance().setMainWindow(m_mainWindowController->window());
}

void AppDelegate::showWelcomeWindow()
{
    if (!m_welcomeWindowController) {
        m_welcomeWindowController = new WelcomeWindowController();
        // What the program offers before the machine exists.
        addApplicationMenu(m_welcomeWindowController->menuBar());
        addSetupMenu(m_welcomeWindowController->menuBar());
        // Closing the window discards its controller.
        m_welcomeWindowController->window()->setAttribute(Qt::WA_DeleteOnClose);
        connect(m_welcomeWindowController->window(), &QObject::destroyed, this, [this] { m_welcomeWindowController = nullptr; });
    }
    m_welcomeWindowController->showWindow();
    Log::write(QStringLiteral("Showing the welcome window"));
}

void AppDelegate::showAboutWindow()
{
    showSingleWindow(m_aboutWindowController, m_windowFactory.aboutWindow);
}

void AppDelegate::joinNewsletter()
{
    showSingleWindow(m_newsletterWindowController, m_windowFactory.newsletterWindow);
}

void AppDelegate::showSingleWindow(QPointer<QWidget>& slot, const std::function<QWidget*()>& make)
{
    // The window frees itself when it closes, which empties the slot.
    if (!slot && make)
        slot = make();
    if (!slot)
        return;
    slot->show();
    slot->raise();
    slot->activateWindow();
}

void AppDelegate::setupComplete()
{
    if (!m_welcomeWindowController) {
        openEmailSupportWindow();
        return;
    }
    QWidget* window = m_welcomeWindowController->window();
    auto* fade = new QPropertyAnimation(window, "windowOpacity", this);
    fade->setDuration(1000);
    fade->setEndValue(0.0);
    connect(fade, &QPropertyAnimation::finished, this, [this, window, fade] {
        fade->deleteLater();
        window->hide();
        window->setWindowOpacity(1.0);
        window->close();
        openEmailSupportWindow();
    });
    fade->start();
}

void AppDelegate::applicationShouldTerminate(std::function<void()> done, bool interactive)
{
    if (m_terminating)
        return;
    m_terminating = true;
    // Nobody answers a dialog while quitting: a field still being edited is
    // saved, then every alert, sheet and chooser closes as cancelled.
    if (m_mainWindowController)
        m_mainWindowController->commitPendingEdit();
    Alerts::cancelAll();
    if (!interactive)
        VagrantHelper::sharedInstance().setPreflightAlertsShown(false);
    // An apply or restart that runs gets its verdict first, within a bound;
    // one that takes longer is checked at the next start.
    m_group.enter();
    auto waited = std::make_shared<bool>(false);
    auto afterApply = [this, waited, group = m_group]() mutable {
        if (std::exchange(*waited, true))
            return;
        // 1. Halt the machine with autoStart; a halt that the pre-flight
        //    refuses never completes, so the quit does not wait for it then.
        if (Defaults::standard().boolForKey(QString::fromLatin1(kAutoStart))) {
            m_group.enter();
            DispatchGroup halted = m_group;
            VagrantHelper& vagrant = VagrantHelper::sharedInstance();
            const bool started = vagrant.haltEnvironment(vagrant.ltfEnvironment(), [halted](int) mutable { halted.leave(); }, nullptr);
            if (!started)
                m_group.leave();
        }
        group.leave();
    };
    QTimer::singleShot(kQuitApplyWaitMilliseconds, this, afterApply);
    Configurator::sharedInstance().whenIdle(afterApply);
    // 2. Close every public tunnel, then end the agent (bounded by the
    //    quit time-out when the agent or the share service hangs).
    m_group.enter();
    DispatchGroup group = m_group;
    NGROK::sharedInstance().stopForQuit([group]() mutable { group.leave(); });
    // 3.
    m_group.notify(std::move(done));
}

void AppDelegate::applicationWillTerminate()
{
    WebsiteStore::close();
}

} // namespace ltf
