/*
 * Tests the welcome window against a fake Vagrant in a temporary home. Each test opens the window
 * with open() and then checks several things: the images on its buttons, its inspection timer,
 * alerts shown through a scripted presenter, workspace requests, and how often set-up completion
 * is posted. SetUp replaces the alert presenter and the workspace and adds the notification
 * observer before any window exists. TearDown removes the observer and destroys the window before
 * the fake and the temporary home. It then deletes every remaining top-level widget, such as
 * output windows, and resets the store hooks.
 */
#include "shell/welcome_window_controller.h"

#include "platform/alerts.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "platform/environment.h"
#include "platform/notification_center.h"
#include "platform/workspace.h"
#include "server/fhw_task_helper.h"
#include "server/keys.h"
#include "server/output_window_controller.h"
#include "server/vagrant_helper.h"
#include "shell/keys.h"
#include "store/application_extras.h"
#include "store/store_hooks.h"
#include "support/fake_vagrant_fixture.h"
#include "support/spin.h"
#include "support/temp_home.h"

#include <QTest>
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <memory>

using namespace ltf;
using ltf::test::FakeVagrant;
using ltf::test::spinFor;
using ltf::test::spinUntil;

namespace {

QString imageOf(const QLabel* view) { return WelcomeWindowController::imageNameOf(view); }

// True only when the label names the image, has a pixmap, and that pixmap matches the named
// welcome image pixel for pixel through QImage. Checking the name alone would pass even if nothing
// were drawn.
bool shows(const QLabel* view, const char* name)
{
    const QPixmap shown = view->pixmap();
    return imageOf(view) == QLatin1String(name) && !shown.isNull()
        && shown.toImage() == namedWelcomeImage(QString::fromLatin1(name)).toImage();
}

} // namespace

class WelcomeWindowTest : public ltf::test::TempHomeTest {
protected:
    void SetUp() override
    {
        TempHomeTest::SetUp();
        // Cleared so that a value inherited from the environment running the tests cannot take
        // effect.
        qunsetenv("VAGRANT_HOME");
        // A short latency lets file changes, such as the fake writing its machine index, be
        // noticed well within the spins below.
        Environment::shared().fileWatchLatencyMs = 100;
        Environment::shared().makerWebsiteBaseURL = QStringLiteral("https://maker.invalid");
        fake = std::make_unique<FakeVagrant>(makeFolder(QStringLiteral("fake")));
        ASSERT_TRUE(fake->isValid());
        alerts = std::make_shared<ScriptedAlertPresenter>();
        Alerts::setPresenter(alerts);
        workspace = std::make_shared<RecordingWorkspace>();
        Workspace::setImplementation(workspace);
        // Counts every post of the set-up-complete notification, so the tests can tell one
        // announcement from several or none.
        observer = NotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(NOTE_SETUP_COMPLETE), [this](const QVariant&) { ++setupCompletePosts; });
    }
    void TearDown() override
    {
        NotificationCenter::defaultCenter().removeObserver(observer);
        window.reset();
        fake.reset();
        TempHomeTest::TearDown();
        // Windows opened during a test, such as the output window, are not owned by the fixture,
        // so they are deleted here.
        qDeleteAll(QApplication::topLevelWidgets());
        StoreHooks::reset();
    }

    WelcomeWindowController& open()
    {
        window = std::make_unique<WelcomeWindowController>();
        window->showWindow();
        return *window;
    }

    std::unique_ptr<FakeVagrant> fake;
    std::shared_ptr<ScriptedAlertPresenter> alerts;
    std::shared_ptr<RecordingWorkspace> workspace;
    std::unique_ptr<WelcomeWindowController> window;
    int observer = 0;
    int setupCompletePosts = 0;
};

TEST_F(WelcomeWindowTest, PreparedWhenCreated)
{
    WelcomeWindowController& w = open();
    EXPECT_EQ(w.window(), &w);
    EXPECT_EQ(w.lblVersion()->text(), QStringLiteral("Version ") + Bundle::shortVersionString());
    EXPECT_EQ(w.lblVersion()->text(), QStringLiteral("Version 7.0"));
    EXPECT_TRUE(shows(w.btnVirtualMachine(), "arrow-right"));
    ASSERT_NE(w.inspectionTimer(), nullptr);
    EXPECT_TRUE(w.inspectionTimer()->isActive());
    EXPECT_EQ(w.inspectionTimer()->interval(), 1000);
    EXPECT_TRUE(namedWelcomeImage(QStringLiteral("no-such-image")).isNull());
}

TEST_F(WelcomeWindowTest, HelperAppsImageFollowsTheModuleList)
{
    struct Row {
        const char* name;
        bool virtualBox;
        bool moduleLoaded;
        const char* image;
    };
    // Each row expects the apps image for one combination of VirtualBox installed and module
    // loaded.
    const Row rows[] = {
        {"installed and loaded", true, true, "thumbs-up"},
        {"module not loaded", true, false, "arrow-right"},
        {"VirtualBox missing", false, true, "arrow-right"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row starts from a new window, reset process state, and a new fake in its own
        // folder, named row0 to row2 from the row's index.
        window.reset();
        ltf::test::resetProcessState();
        fake.reset();
        fake = std::make_unique<FakeVagrant>(makeFolder(QStringLiteral("row%1").arg(&row - rows)));
        fake->setVirtualBoxInstalled(row.virtualBox);
        fake->setModuleLoaded(row.moduleLoaded);
        WelcomeWindowController& w = open();
        // Waiting for thumbs-up ends as soon as it appears. For arrow-right there is nothing to
        // wait for, so a fixed 1300 ms spin is used, and a wrong change to thumbs-up within it
        // would still be caught.
        if (QLatin1String(row.image) == QLatin1String("thumbs-up")) {
            EXPECT_TRUE(spinUntil([&] { return shows(w.btnApps(), row.image); }));
        } else {
            spinFor(1300); // the first answer and one tick of the timer
            EXPECT_TRUE(shows(w.btnApps(), row.image));
        }
    }
    // Loaded later: the next tick notices.
    fake->setVirtualBoxInstalled(true);
    EXPECT_TRUE(spinUntil([&] { return shows(window->btnApps(), "thumbs-up"); }));
}

TEST_F(WelcomeWindowTest, SetupFromTheWindowEndsItOnceTheMachineIsListed)
{
    const QString showOutput = QString::fromLatin1(kAutoShowLogWindow);
    // The user's automatic log window setting is off, so the output window checked below comes
    // from this set-up run alone.
    Defaults::standard().setBool(showOutput, false);
    WelcomeWindowController& w = open();
    QTest::mouseClick(w.setupVMButton(), Qt::LeftButton);
    QTest::mouseClick(w.setupVMButton(), Qt::LeftButton); // a second press while it runs does nothing
    VagrantHelper& helper = VagrantHelper::sharedInstance();
    // The second click came while the first run was going, so exactly one task helper must exist.
    ASSERT_EQ(helper.taskHelpers().size(), 1u) << "the set-up runs once";
    // The task's second argument must begin with a cd into the project directory joined by &&, so
    // the command runs in that directory.
    EXPECT_TRUE(helper.taskHelpers().back()->task()->arguments().value(1).startsWith(
        QStringLiteral("cd ") + ApplicationExtras::vagrantProjectDirectory() + QStringLiteral(" && ")));
    // Its output shows for this run; the user's setting stays off.
    const QWidgetList windows = QApplication::topLevelWidgets();
    EXPECT_TRUE(std::any_of(windows.cbegin(), windows.cend(), [](QWidget* widget) {
        return qobject_cast<OutputWindowController*>(widget) && widget->isVisible();
    }));
    EXPECT_FALSE(Defaults::standard().boolForKey(showOutput));

    // The fake writes the machine into Vagrant's index; the window announces
    // the end once, then stops testing.
    ASSERT_TRUE(spinUntil([&] { return setupCompletePosts > 0; }));
    EXPECT_TRUE(w.setupIsComplete());
    EXPECT_TRUE(helper.virtualMachineIsInstalled());
    EXPECT_TRUE(shows(w.btnVirtualMachine(), "thumbs-up"));
    EXPECT_FALSE(w.inspectionTimer()->isActive());
    // 2300 ms spans at least two more 1000 ms ticks, so a repeated announcement would have been
    // counted.
    spinFor(2300);
    EXPECT_EQ(setupCompletePosts, 1);
    EXPECT_TRUE(alerts->alerts().isEmpty());
}

TEST_F(WelcomeWindowTest, AListedMachineAloneDoesNotEndTheWindow)
{
    // The machine is listed in the index before the window opens, so the window never sees a
    // set-up of its own.
    FakeVagrant::writeMachineIndex(QStringLiteral("1a2b3c"), ApplicationExtras::vagrantProjectDirectory());
    WelcomeWindowController& w = open();
    ASSERT_TRUE(VagrantHelper::sharedInstance().virtualMachineIsInstalled());
    spinFor(2300);
    EXPECT_EQ(setupCompletePosts, 0);
    EXPECT_FALSE(w.setupIsComplete());
    EXPECT_TRUE(w.inspectionTimer()->isActive());
}

TEST_F(WelcomeWindowTest, SetupWithVirtualBoxMissingOnlyShowsTheAlert)
{
    fake->setVirtualBoxInstalled(false);
    WelcomeWindowController& w = open();
    // The answer is scripted before the click because the alert is asked for during click().
    alerts->answer(1); // "No"
    w.setupVMButton()->click();
    ASSERT_EQ(alerts->alerts().size(), 1);
    EXPECT_EQ(alerts->alerts()[0].messageText, QStringLiteral("VirtualBox is Not Installed"));
    EXPECT_TRUE(VagrantHelper::sharedInstance().taskHelpers().empty());
    EXPECT_TRUE(shows(w.btnVirtualMachine(), "arrow-right"));
    // No call reached the fake, so declining the alert starts nothing.
    EXPECT_TRUE(fake->calls().isEmpty());
}

TEST_F(WelcomeWindowTest, StartingTheTimerTwiceLeavesOneTimer)
{
    WelcomeWindowController& w = open();
    // Both calls come after the timer that open() already started. Counting active child timers
    // with the inspection interval shows that restarting keeps one timer.
    w.startInspectionTimer();
    w.startInspectionTimer();
    int active = 0;
    for (const QTimer* timer : w.findChildren<QTimer*>())
        if (timer->isActive() && timer->interval() == WelcomeWindowController::kInspectionIntervalMs)
            ++active;
    EXPECT_EQ(active, 1);
    w.close();
    EXPECT_FALSE(w.inspectionTimer()->isActive()) << "closing the window stops the test";
}

TEST_F(WelcomeWindowTest, LinksOpenTheMakersPages)
{
    WelcomeWindowController& w = open();
    w.supportButton()->click();
    w.moreInfoButton()->click();
    const QList<RecordingWorkspace::Request> expected{
        {QStringLiteral("openURL"), QStringLiteral("https://maker.invalid/support/")},
        {QStringLiteral("openURL"), QStringLiteral("https://maker.invalid/lanternfold/install/")},
    };
    EXPECT_EQ(workspace->requests(), expected);
}

TEST_F(WelcomeWindowTest, DraggingTheBackgroundMovesTheWindow)
{
    WelcomeWindowController& w = open();
    w.move(100, 100);
    // A point in the top-right margin, so the press reaches the window itself and not a button.
    const QPoint grab(w.width() - 6, 6); // the margin, outside every control
    const QPoint start = w.pos();
    QMouseEvent press(QEvent::MouseButtonPress, grab, w.mapToGlobal(grab), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&w, &press);
    const QPoint to = grab + QPoint(40, 25);
    QMouseEvent move(QEvent::MouseMove, to, w.mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, to, w.mapToGlobal(to), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(&w, &release);
    // The window moves by exactly the pointer's offset from the press, 40 by 25 pixels.
    EXPECT_EQ(w.pos(), start + QPoint(40, 25));
}
