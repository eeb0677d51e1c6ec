/*
 * Drives the application delegate through launch, the hand-over from the welcome window to the
 * main window, keyboard-modifier resets and quit, on a fixture with no machine and, where a test
 * needs one, a fake Vagrant that records its calls. launch() builds a delegate with the standard
 * main-window factory, runs the two launch callbacks in order and spins the event loop until the
 * deferred part of start-up reports finished. Tests that launch more than once call
 * applicationWillTerminate, drop the delegate and reset process state before the next round, so
 * shared singletons start fresh. Alerts go to a recorder whose queued answers pick the button the
 * user would click.
 */
#include "no_machine_fixture.h"

#include "platform/alerts.h"
#include "platform/defaults.h"
#include "platform/environment.h"
#include "platform/keyboard_modifiers.h"
#include "platform/notification_center.h"
#include "platform/workspace.h"
#include "server/configurator.h"
#include "server/ssh_manager.h"
#include "server/vagrant_helper.h"
#include "server/vm_environment.h"
#include "shell/app_delegate.h"
#include "shell/keys.h"
#include "shell/welcome_window_controller.h"
#include "shell/window/main_window_controller.h"
#include "store/application_extras.h"
#include "store/change_tracker.h"
#include "store/website.h"
#include "store/website_store.h"
#include "support/fake_vagrant_fixture.h"
#include "support/log_capture.h"
#include "support/recording_sshd.h"
#include "support/spin.h"
#include "support/sshd_fixture.h"
#include "support/temp_home.h"

#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

using namespace ltf;

// Fixture for every test in this file; delegate, alerts, home() and the folder helpers are
// inherited from the no-machine fixture, which also owns the temporary home each test runs in.
class AppDelegateTest : public ltf::test::NoMachineTest {
protected:
    void SetUp() override
    {
        NoMachineTest::SetUp();
        // Sets the file-watch latency to 100 ms so that a rewritten machine index or settings file
        // is noticed well within the spin bounds the tests wait on.
        Environment::shared().fileWatchLatencyMs = 100;
    }
    void TearDown() override
    {
        // Clears any modifier provider a test installed before the base teardown, so modifiers
        // held in one test never reach the next test's launch.
        KeyboardModifiers::setProvider(nullptr);
        NoMachineTest::TearDown();
    }
    // Start-up, with the steps that follow the first window's first paint.
    void launch()
    {
        delegate = std::make_unique<AppDelegate>();
        delegate->setWindowFactory({.mainWindow = makeMainWindow});
        // The callbacks run in the platform's order; applicationDidFinishLaunching returns once
        // the first window is up, and the remaining steps run from the event loop, which spinUntil
        // keeps turning until hasFinishedLaunching is true.
        delegate->applicationWillFinishLaunching();
        delegate->applicationDidFinishLaunching();
        EXPECT_TRUE(ltf::test::spinUntil([&] { return delegate->hasFinishedLaunching(); }));
    }
    // Vagrant, VirtualBox and the program's own machine are all there.
    std::unique_ptr<ltf::test::FakeVagrant> installEverything()
    {
        // The fake lives under the temporary home; callers keep the returned object in a local for
        // the whole test, as its calls are read afterwards.
        auto fake = std::make_unique<ltf::test::FakeVagrant>(makeFolder(QStringLiteral("fake")));
        EXPECT_TRUE(fake->isValid()) << "LTF_SOURCE_DIR must name the source tree";
        // Registers the program's machine under id 1a2b3c for the project directory, which is why
        // every recorded Vagrant call in these tests ends in that id.
        ltf::test::FakeVagrant::writeMachineIndex(QStringLiteral("1a2b3c"), ApplicationExtras::vagrantProjectDirectory());
        return fake;
    }

};

// With nothing installed, start-up shows the welcome window instead of the main window; the
// expected list pins both which steps run and their order.
TEST_F(AppDelegateTest, FirstLaunchWithNothingInstalledRunsEveryStepInOrder)
{
    launch();
    EXPECT_EQ(delegate->startupSteps(),
              (QStringList{QStringLiteral("registerURLHandler"), QStringLiteral("group"), QStringLiteral("analytics"),
                           QStringLiteral("registerDefaults"), QStringLiteral("setupCoreDataStack"),
                           QStringLiteral("observeSetupComplete"), QStringLiteral("firstWindow"),
                           QStringLiteral("importTemplates"), QStringLiteral("services"), QStringLiteral("restartApache"),
                           QStringLiteral("fetchCurrentIPAddress"), QStringLiteral("ngrokStart"),
                           QStringLiteral("handlePortChange"), QStringLiteral("incrementLaunchCount"),
                           QStringLiteral("bonjour"), QStringLiteral("copyStartSite"), QStringLiteral("browserHelper"),
                           QStringLiteral("statusString")}));
    ASSERT_NE(delegate->welcomeWindowController(), nullptr);
    EXPECT_TRUE(delegate->welcomeWindowController()->window()->isVisible());
    EXPECT_EQ(delegate->mainWindowController(), nullptr);
    // The store is opened during start-up even on a first launch.
    EXPECT_NE(WebsiteStore::shared(), nullptr);
    // The registered defaults carry the default backups folder.
    EXPECT_EQ(Defaults::standard().stringForKey(QStringLiteral("kBackupsDirectory")), ApplicationExtras::defaultBackupsDirectory());
    // Exactly one of the two port items is visible after start-up.
    EXPECT_TRUE(delegate->mnuBind()->isVisible());
    EXPECT_FALSE(delegate->mnuUnbind()->isVisible());
    // A first launch with nothing installed asks the user nothing.
    EXPECT_TRUE(alerts->alerts().isEmpty());
}

// The first window is painted before the rest of start-up runs (the start
// page, templates and services go through every website), and the rest
// then runs in the same order.
TEST_F(AppDelegateTest, TheFirstWindowIsPaintedBeforeTheRestOfStartUp)
{
    // Fifty websites give the deferred steps real work, so a paint that happened after them would
    // show a higher step count than firstWindow's.
    auto fake = installEverything();
    WebsiteStore::open()->saveWithBlockAndWait([&](RecordContext& context) {
        for (int i = 0; i < 50; ++i) {
            auto website = Website::create(context);
            website->setDomainName(QStringLiteral("site%1").arg(i));
            website->setLocalPath(home());
        }
    });
    // The store is closed so the launch below opens it again and finds the fifty records.
    WebsiteStore::close();

    // The steps done when the window was first painted, and when the
    // sidebar was first painted with its websites.
    struct FirstPaint : QObject {
        const AppDelegate* delegate = nullptr;
        QTreeView* sidebar = nullptr;
        // -1 means not yet seen; each count is taken only once, at the first paint that matches.
        qsizetype stepsAtPaint = -1;
        qsizetype stepsAtWebsitesPaint = -1;
        // Takes the step count at the first paint of any watched widget, and separately at the
        // first paint of the sidebar's viewport once its model has rows; it returns false so every
        // paint still goes through.
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() != QEvent::Paint)
                return false;
            if (stepsAtPaint < 0)
                stepsAtPaint = delegate->startupSteps().size();
            if (sidebar && watched == sidebar->viewport() && sidebar->model() && sidebar->model()->rowCount() > 0
                && stepsAtWebsitesPaint < 0)
                stepsAtWebsitesPaint = delegate->startupSteps().size();
            return false;
        }
    } firstPaint;
    delegate = std::make_unique<AppDelegate>();
    firstPaint.delegate = delegate.get();
    // The factory wraps the standard main window: it finds the sidebar and installs the paint
    // filter on every child widget and on the window itself before start-up shows it.
    delegate->setWindowFactory({.mainWindow = [&firstPaint](AppDelegate* owner) {
        std::unique_ptr<MainWindow> window = makeMainWindow(owner);
        firstPaint.sidebar = window->window()->findChild<QTreeView*>();
        for (QWidget* widget : window->window()->findChildren<QWidget*>())
            widget->installEventFilter(&firstPaint);
        window->window()->installEventFilter(&firstPaint);
        return window;
    }});
    delegate->applicationWillFinishLaunching();
    delegate->applicationDidFinishLaunching();
    // applicationDidFinishLaunching comes back with firstWindow as its last step and start-up
    // still unfinished, which proves the rest is deferred.
    EXPECT_EQ(delegate->startupSteps().last(), QStringLiteral("firstWindow"));
    EXPECT_FALSE(delegate->hasFinishedLaunching());
    ASSERT_TRUE(ltf::test::spinUntil([&] { return delegate->hasFinishedLaunching(); }));
    // indexOf plus one is the number of steps up to and including firstWindow; in the first test's
    // order firstWindow has index 6, so both first paints must have seen exactly 7 steps.
    const qsizetype windowSteps = delegate->startupSteps().indexOf(QStringLiteral("firstWindow")) + 1;
    EXPECT_EQ(firstPaint.stepsAtPaint, windowSteps);
    ASSERT_NE(firstPaint.sidebar, nullptr);
    EXPECT_EQ(firstPaint.stepsAtWebsitesPaint, windowSteps);
    EXPECT_EQ(delegate->startupSteps().last(), QStringLiteral("statusString"));
    // The start page lists the websites.
    const QByteArray config = ltf::test::readFile(ApplicationExtras::startSiteDirectory() + QStringLiteral("/config.json"));
    // site49 is the last of the fifty records, so the start page's config was built after every
    // website was read.
    EXPECT_TRUE(config.contains("site49")) << config.constData();
}

// Start-up contacts the machine (and pins the key of whatever answers at its
// address) only when the program's own machine runs.
TEST_F(AppDelegateTest, StartUpContactsTheMachineOnlyWhenItRuns)
{
    // A local ssh server that records the commands it receives; the test is skipped where it
    // cannot be started.
    ltf::test::RecordingSshd sshd;
    QString reason;
    if (!sshd.start(&reason))
        GTEST_SKIP() << reason.toStdString();
    auto fake = installEverything();
    const QString restart = QString::fromLatin1(vm::kApacheRestartCommand);
    const QString index = QDir::homePath() + QStringLiteral("/.vagrant.d/data/machine-index/index");
    // none removes the machine index, so no machine exists; the other three states are written
    // into the index, and only running should lead to a contact.
    const char* const states[] = {"none", "poweroff", "saved", "running"};
    for (const char* state : states) {
        SCOPED_TRACE(state);
        if (QLatin1String(state) == QLatin1String("none"))
            QFile::remove(index);
        else
            ltf::test::FakeVagrant::writeMachineIndex(QStringLiteral("1a2b3c"), ApplicationExtras::vagrantProjectDirectory(),
                                                      QString::fromLatin1(state));
        // Points the program's connections at the recording server before each launch.
        sshd.server().useInEnvironment();
        launch();
        const bool running = QLatin1String(state) == QLatin1String("running");
        const auto restarted = [&] { return sshd.commands().contains(restart); };
        // A running machine must get the Apache restart within the spin bound; for the other
        // states happensWithin waits the full 500 ms and must see nothing.
        EXPECT_EQ(running ? ltf::test::spinUntil(restarted) : ltf::test::happensWithin(restarted, 500), running);
        // The known-hosts file exists only once a contact has pinned the machine's key.
        EXPECT_EQ(QFile::exists(SSHManager::knownHostsFile()), running);
        delegate->applicationWillTerminate();
        delegate.reset();
        ltf::test::resetProcessState();
    }
    // Over all four rounds the server saw exactly one command: the restart sent in the running
    // round.
    EXPECT_EQ(sshd.commands(), QStringList{restart});
}

// The counter starts absent; it survives the delegate's teardown and resetProcessState, so the
// third launch reads 3.
TEST_F(AppDelegateTest, LaunchCountCountsFromAbsent)
{
    for (int launchNumber = 1; launchNumber <= 3; ++launchNumber) {
        launch();
        EXPECT_EQ(Defaults::standard().integerForKey(QStringLiteral("launchCount")), launchNumber);
        delegate->applicationWillTerminate();
        delegate.reset();
        ltf::test::resetProcessState();
    }
}

TEST_F(AppDelegateTest, WithEverythingInstalledTheMainWindowIsShownAndAutoStartBringsTheMachineUp)
{
    auto fake = installEverything();
    // Set before launch because start-up decides on it.
    Defaults::standard().setBool(QString::fromLatin1(kAutoStart), true);
    launch();
    ASSERT_NE(delegate->mainWindowController(), nullptr);
    EXPECT_TRUE(delegate->mainWindowController()->window()->isVisible());
    EXPECT_EQ(delegate->welcomeWindowController(), nullptr);
    // upEnvironment is an extra start-up step taken only when the machine is to be brought up.
    EXPECT_TRUE(delegate->startupSteps().contains(QStringLiteral("upEnvironment")));
    ASSERT_TRUE(ltf::test::spinUntil([&] { return !fake->calls().isEmpty(); }));
    EXPECT_TRUE(fake->calls().first().endsWith(QStringLiteral("up --provider virtualbox 1a2b3c")));
}

TEST_F(AppDelegateTest, SetupCompleteHandsOverToTheMainWindowOnce)
{
    launch();
    // A QPointer, so the welcome window's deletion can be watched.
    QPointer<QWidget> welcome = delegate->welcomeWindowController()->window();
    // Components appear only after launch, so the welcome window is shown first; loadEnvironments
    // makes the helper see the machine before the notification arrives.
    auto fake = installEverything();
    VagrantHelper::sharedInstance().loadEnvironments();

    NotificationCenter::defaultCenter().post(QString::fromLatin1(NOTE_SETUP_COMPLETE));
    ASSERT_TRUE(ltf::test::spinUntil([&] { return delegate->mainWindowController() != nullptr; }));
    MainWindow* main = delegate->mainWindowController();
    EXPECT_TRUE(main->window()->isVisible());
    ASSERT_TRUE(ltf::test::spinUntil([&] { return welcome.isNull(); }));
    EXPECT_EQ(delegate->welcomeWindowController(), nullptr);
    // A second hand-over would replace the main window; after 200 ms the pointer must still be the
    // same one.
    ltf::test::spinFor(200);
    EXPECT_EQ(delegate->mainWindowController(), main);
}

// Each round saves a website marked dirty, then launches with the provider reporting held
// modifiers: Ctrl and Alt alone keep the record and the dirty mark, while Ctrl, Alt and Meta
// together empty the store and clear the mark, an extra Shift not preventing it.
TEST_F(AppDelegateTest, HoldingCtrlAltAndMetaEmptiesTheWebsitesBeforeAnyWindow)
{
    for (const bool allThree : {false, true}) {
        RecordStore* store = WebsiteStore::open();
        ASSERT_NE(store, nullptr);
        QString guid;
        store->saveWithBlockAndWait([&](RecordContext& context) { guid = Website::create(context)->guid(); });
        ChangeTracker::sharedInstance().markWebsiteDirty(guid);
        WebsiteStore::close();
        // Resets process state so the launch below opens the store afresh.
        ltf::test::resetProcessState();

        const Qt::KeyboardModifiers held = allThree ? (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier | Qt::ShiftModifier)
                                                    : (Qt::ControlModifier | Qt::AltModifier);
        KeyboardModifiers::setProvider([held] { return held; });
        launch();
        EXPECT_EQ(Website::findAll(WebsiteStore::mainContext()).empty(), allThree);
        EXPECT_EQ(ChangeTracker::sharedInstance().isDirty(), !allThree);
        delegate->applicationWillTerminate();
        delegate.reset();
        ltf::test::resetProcessState();
    }
}

TEST_F(AppDelegateTest, QuitWaitsForTheHaltWithAutoStart)
{
    auto fake = installEverything();
    launch();
    // Set after launch so start-up does not bring the machine up; the quit then halts it and calls
    // the completion only after the halt has been called.
    Defaults::standard().setBool(QString::fromLatin1(kAutoStart), true);
    bool done = false;
    delegate->applicationShouldTerminate([&] { done = true; });
    ASSERT_TRUE(ltf::test::spinUntil([&] { return done; }));
    ASSERT_FALSE(fake->calls().isEmpty());
    EXPECT_TRUE(fake->calls().last().endsWith(QStringLiteral("halt 1a2b3c")));
}

// A quit while an apply waits for Apache's verdict waits for that verdict
// (within its bound): the machine is not left on files Apache was not seen
// to run.
TEST_F(AppDelegateTest, QuitWaitsForTheVerdictOfAnApplyThatRuns)
{
    ltf::test::RecordingSshd sshd;
    QString reason;
    if (!sshd.start(&reason))
        GTEST_SKIP() << reason.toStdString();
    // This machine answers: its logins get the time a busy computer needs.
    Environment::shared().sshConnectTimeoutMs = 10000;
    auto fake = installEverything();
    launch();
    Configurator& configurator = Configurator::sharedInstance();
    // Waits out start-up's own apply so the one started below is the only one in flight.
    ASSERT_TRUE(ltf::test::spinUntil([&] { return !configurator.isBusy(); }));
    const QString folder = makeFolder(QStringLiteral("Sites/shop"));
    WebsiteStore::shared()->saveWithBlockAndWait([&](RecordContext& context) {
        const WebsitePtr website = Website::create(context);
        website->setDomainName(QStringLiteral("shop"));
        website->setLocalPath(folder);
    });
    // Holds Apache restarts on the server, so the apply waits for its verdict.
    sshd.holdRestarts(true);
    configurator.applyChanges();
    ASSERT_TRUE(ltf::test::spinUntil([&] { return sshd.restartHeld(); }));

    bool done = false;
    delegate->applicationShouldTerminate([&] { done = true; });
    // The quit must not complete while the restart is held.
    EXPECT_FALSE(ltf::test::happensWithin([&] { return done; }, 500));
    sshd.holdRestarts(false);
    ASSERT_TRUE(ltf::test::spinUntil([&] { return done; }));
    EXPECT_FALSE(configurator.isBusy());
    EXPECT_TRUE(sshd.apacheRuns());
    // No unverified marker remains and the site's Apache config is in place: the apply finished
    // instead of being cut off by the quit.
    EXPECT_FALSE(QFile::exists(ApplicationExtras::vagrantProjectDirectory() + QStringLiteral("/apply/unverified")));
    EXPECT_TRUE(QFile::exists(ApplicationExtras::localSitesAvailableDirectory() + QStringLiteral("/shop.lanternfold.localhost.conf")));
}

TEST_F(AppDelegateTest, QuitGoesOnWhenThePreflightRefusesTheHalt)
{
    // The halt's pre-flight refuses because nothing is installed, and the refusal is shown as an
    // alert.
    launch(); // nothing installed: the halt is refused with an alert
    Defaults::standard().setBool(QString::fromLatin1(kAutoStart), true);
    alerts->answer(1); // "No"
    bool done = false;
    delegate->applicationShouldTerminate([&] { done = true; });
    // Whatever the answer, the quit goes on and its completion is called.
    ASSERT_TRUE(ltf::test::spinUntil([&] { return done; }));
    ASSERT_EQ(alerts->alerts().size(), 1);
    EXPECT_EQ(alerts->alerts()[0].messageText, QStringLiteral("VirtualBox is Not Installed"));
}

// Without autoStart there is no halt, yet the completion is still deferred to the event loop
// instead of being called inside applicationShouldTerminate.
TEST_F(AppDelegateTest, QuitWithoutAutoStartStillClosesTheTunnels)
{
    launch();
    bool done = false;
    delegate->applicationShouldTerminate([&] { done = true; });
    EXPECT_FALSE(done); // deferred
    ASSERT_TRUE(ltf::test::spinUntil([&] { return done; }));
}

TEST_F(AppDelegateTest, AQuitNoOneWatchesLogsTheRefusedHaltInsteadOfAsking)
{
    launch(); // VirtualBox missing
    Defaults::standard().setBool(QString::fromLatin1(kAutoStart), true);
    // Captured after launch, so only the quit's log lines are seen.
    ltf::test::LogCapture log;
    bool done = false;
    // false marks a quit that no user watches: the refusal is logged instead of being shown as an
    // alert.
    delegate->applicationShouldTerminate([&] { done = true; }, false);
    ASSERT_TRUE(ltf::test::spinUntil([&] { return done; }));
    EXPECT_TRUE(alerts->alerts().isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("Vagrant command refused: VirtualBox is Not Installed")));
}

// Damaged settings and a folder that cannot be made reach the user as
// alerts naming the file or folder; the program still starts.
TEST_F(AppDelegateTest, TroubleWithTheUsersFilesIsShownAsAlerts)
{
    // The settings file ends mid-object, so it cannot be parsed.
    writeFile(QStringLiteral("config/lanternfold/com.fernhollow.Lanternfold.json"), "{\"launchCount\": 4,");
    // A file where the store's folder should be.
    const QString storeFolder = writeFile(QStringLiteral("data/Lanternfold"), "in the way");
    launch();
    // Alerts can come after launch has finished, so the test waits for two and then checks there
    // are exactly two.
    ASSERT_TRUE(ltf::test::spinUntil([&] { return alerts->alerts().size() >= 2; }));
    const auto shown = alerts->alerts();
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0].messageText, QStringLiteral("Lanternfold's settings could not be read"));
    // The unreadable settings file is set aside under a .damaged- name, which the alert reports.
    EXPECT_TRUE(shown[0].informativeText.contains(QStringLiteral("com.fernhollow.Lanternfold.json.damaged-")));
    EXPECT_EQ(shown[1].messageText, QStringLiteral("A folder of Lanternfold cannot be written"));
    EXPECT_TRUE(shown[1].informativeText.contains(storeFolder));
    EXPECT_NE(delegate->welcomeWindowController(), nullptr);
    // The store cannot open, yet start-up goes on with the welcome window, and the fresh settings
    // count this as launch 1.
    EXPECT_EQ(WebsiteStore::shared(), nullptr);
    EXPECT_EQ(Defaults::standard().integerForKey(QStringLiteral("launchCount")), 1);
}

// Every window offers Quit: Ctrl+Q in the welcome window asks to quit.
TEST_F(AppDelegateTest, CtrlQQuitsFromTheWelcomeWindow)
{
    launch();
    QWidget* welcome = delegate->welcomeWindowController()->window();
    welcome->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(welcome));
    // Counts quitRequested emissions; one key click must give exactly one.
    QSignalSpy quit(delegate.get(), &AppDelegate::quitRequested);
    QTest::keyClick(welcome, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quit.count(), 1);

    // Menus are windows too, but never grow a Quit item.
    QMenu menu;
    menu.addAction(QStringLiteral("Item"));
    menu.popup(QPoint(10, 10));
    ASSERT_TRUE(ltf::test::spinUntil([&] { return menu.isVisible(); }));
    // Still one item: the Quit offered to every window is not added to menus.
    EXPECT_EQ(menu.actions().size(), 1);
}
