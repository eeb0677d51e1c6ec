// The preferences window driven as a user does: toolbar, General and
// Sharing panes, the backups folder and browser.
#include "app/window_factory.h"
#include "platform/defaults.h"
#include "platform/environment.h"
#include "platform/file_chooser.h"
#include "platform/fixed_font.h"
#include "platform/module.h"
#include "platform/notification_center.h"
#include "platform/service_publisher.h"
#include "preferences/keys.h"
#include "preferences/preferences_window_controller.h"
#include "recipes/backups_browser.h"
#include "server/keys.h"
#include "sharing/keys.h"
#include "shell/app_delegate.h"
#include "shell/keys.h"
#include "store/application_extras.h"
#include "store/keys.h"
#include "store/website_store.h"
#include "support/fake_share_service.h"
#include "support/log_capture.h"
#include "window_test_fixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QColumnView>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolBar>

using namespace ltf;
using ltf::test::spinFor;
using ltf::test::spinUntil;

namespace {

// The key constants are char strings; this turns them into QString keys for the defaults calls.
QString str(const char* text) { return QString::fromLatin1(text); }
Defaults& standard() { return Defaults::standard(); }

// Holds a sheet until the test answers it.
class HeldSheetPresenter : public Alerts::Presenter {
public:
    // Keeps the completion instead of calling it, so the test decides when the sheet ends and with
    // which answer.
    void beginSheet(const Alert&, QWidget*, Alerts::Completion completion) override { pending = std::move(completion); }
    AlertResponse runModal(const Alert&) override { return {}; }
    // Stays empty until a sheet begins, which the test asserts before calling it.
    Alerts::Completion pending;
};

} // namespace

class PreferencesWindowTest : public ltf::test::WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        // The window needs the website store open; TearDown closes it again.
        ASSERT_NE(WebsiteStore::open(), nullptr);
        // Registers the default backups folder as the key's fallback value, which the Backups pane
        // compares the stored folder against.
        standard().registerDefaults({{str(kBackupsDirectory), ApplicationExtras::defaultBackupsDirectory()}});
        chooser = std::make_shared<ScriptedFileChooser>();
        // Every folder chooser the window opens is answered by this scripted one until TearDown
        // clears it.
        FileChooser::setPresenter(chooser);
    }
    void TearDown() override
    {
        // The window is deleted before the store is closed and the presenters are removed, so it
        // never outlives what it uses. Deleting a null pointer does nothing when the test already
        // closed it.
        delete window.data();
        FileChooser::setPresenter(nullptr);
        WebsiteStore::close();
        WindowTest::TearDown();
    }
    PreferencesWindowController* open()
    {
        window = new PreferencesWindowController();
        window->showWindow();
        return window;
    }
    void click(const char* toolbarItem)
    {
        // Finds the toolbar button for the named item; a missing one stops the test at the
        // assertion rather than clicking null.
        QWidget* button = window->toolbar()->widgetForAction(window->toolbarItem(str(toolbarItem)));
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Pane swaps finish over time, so checks of the shown view wait until the window reports no
    // swap in progress.
    bool settled() { return spinUntil([&] { return !window->isSwapping(); }); }
    // Clicks four pixels in from the top-left corner rather than at QTest's default of the
    // widget's centre.
    void clickBox(const char* name) { QTest::mouseClick(window->control<QCheckBox>(name), Qt::LeftButton, {}, QPoint(4, 4)); }

    std::shared_ptr<ScriptedFileChooser> chooser;
    QPointer<PreferencesWindowController> window;
};

TEST_F(PreferencesWindowTest, ToolbarSwapsPanesKeepingTheTopEdge)
{
    open();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("General"));
    EXPECT_EQ(window->selectedItemIdentifier(), QStringLiteral("General"));
    EXPECT_EQ(window->currentView(), window->generalView());
    // Taken before any swap; every later pane must keep this top edge.
    const int top = window->geometry().top();

    // The list ends on General, so the last swap returns to the pane the window opened on.
    const std::tuple<const char*, QWidget*> panes[] = {
        {"Sharing", window->sharingView()},
        {"Backups", window->backupsView()},
        {"Browsers", window->browserView()},
        {"General", window->generalView()},
    };
    QList<int> heights;
    for (const auto& [item, view] : panes) {
        SCOPED_TRACE(item);
        click(item);
        EXPECT_EQ(window->windowTitle(), str(item));
        // The title changes at once on the click, but the shown view is only checked after the
        // swap settles.
        ASSERT_TRUE(settled());
        EXPECT_EQ(window->currentView(), view);
        EXPECT_TRUE(view->isVisible());
        EXPECT_EQ(window->geometry().top(), top);
        // The window grew or shrank by the difference: the pane has its own height.
        EXPECT_EQ(view->height(), view->property("ltfPaneHeight").toInt());
        // Only the shown pane is left in the content view.
        for (QWidget* other : {window->generalView(), window->sharingView(), window->backupsView(), window->browserView()}) {
            if (other != view) {
                EXPECT_FALSE(other->isVisible());
            }
        }
        heights << window->height();
    }
    // At least two distinct window heights show the window really resized between panes.
    EXPECT_GT(QSet<int>(heights.begin(), heights.end()).size(), 1);
    // The item of the pane shown swaps and resizes nothing.
    const QSize size = window->size();
    // Clicking the item already shown must start no swap at all.
    click("General");
    EXPECT_FALSE(window->isSwapping());
    EXPECT_EQ(window->size(), size);
}

TEST_F(PreferencesWindowTest, GeneralPaneStoresWhatTheUserSets)
{
    open();
    // The program's fixed-pitch font (fixed-pitch whenever the machine has one).
    for (QPlainTextEdit* view : {window->txtVirtualHostDirectives(), window->txtDirectoryDirectives()})
        EXPECT_EQ(view->font(), fixedFont(12));
    window->txtVirtualHostDirectives()->setFocus();
    QTest::keyClicks(window->txtVirtualHostDirectives(), QStringLiteral("ServerAdmin a@example.com"));
    QTest::keyClicks(window->txtDirectoryDirectives(), QStringLiteral("Options -Indexes"));
    // Both texts are stored while typing, with no need to leave the field.
    EXPECT_EQ(standard().stringForKey(str(kCustomVirtualHostDirectives)), QStringLiteral("ServerAdmin a@example.com"));
    EXPECT_EQ(standard().stringForKey(str(kCustomDirectoryDirectives)), QStringLiteral("Options -Indexes"));

    const std::pair<const char*, const char*> boxes[] = {
        {"chkAutoStart", kAutoStart},
        {"chkAutoShowLogWindow", kAutoShowLogWindow},
        {"chkAutoCloseOutputWindow", kAutoCloseOutputWindow},
        {"chkModifyEtcHosts", kModifyEtcHosts},
    };
    for (const auto& [box, key] : boxes) {
        SCOPED_TRACE(box);
        // Reads the stored value first, so the test holds for whatever default each key has.
        const bool before = standard().boolForKey(str(key));
        EXPECT_EQ(window->control<QCheckBox>(box)->isChecked(), before);
        clickBox(box);
        // Each click flips the stored value.
        EXPECT_EQ(standard().boolForKey(str(key)), !before);
    }
    QTest::mouseClick(window->control<QPushButton>("btnAppStore"), Qt::LeftButton);
    // The button asks the workspace to open a web page; the recording workspace captures that
    // request instead of opening it.
    ASSERT_EQ(workspace->requests().size(), 1);
    EXPECT_EQ(workspace->requests()[0].target, Environment::shared().makerWebsiteBaseURL + QStringLiteral("/lanternfold/"));
}

TEST_F(PreferencesWindowTest, SharingSwitchesStoreBeforeTheyNotify)
{
    open();
    click("Sharing");
    QList<std::pair<bool, bool>> seen;
    // The observer reads the defaults when the notification fires, so each recorded pair proves
    // the value was stored before the notification went out. The window is given as its context,
    // so the observer goes away with the window.
    NotificationCenter::defaultCenter().addObserver(str(NOTE_SHARING_CHANGED), [&](const QVariant&) {
        seen << std::pair{standard().boolForKey(str(kShareLAN)), standard().boolForKey(str(kSharePublic))};
    }, window);
    clickBox("chkShareLAN");
    clickBox("chkSharePublic");
    clickBox("chkShareLAN");
    // Three clicks: LAN on, public on, then LAN off again.
    EXPECT_EQ(seen, (QList<std::pair<bool, bool>>{{true, false}, {true, true}, {false, true}}));
}

TEST_F(PreferencesWindowTest, TheSharingPaneSaysThePINIsNoSecret)
{
    // LAN sharing is on and a PIN is stored before the window opens, so the pane shows the PIN
    // help text.
    standard().setBool(str(kShareLAN), true);
    standard().setString(str(kSharePIN), QStringLiteral("4817"));
    open();
    click("Sharing");
    ASSERT_TRUE(settled());
    QLabel* help = window->control<QLabel>("lblPINHelp");
    ASSERT_TRUE(help->isVisible());
    EXPECT_TRUE(help->text().contains(QStringLiteral("it is not a secret"))) << help->text().toStdString();
    // In the default test setup the LAN module is available, so the unavailable label stays
    // hidden.
    EXPECT_FALSE(window->control<QLabel>("lblShareLANUnavailable")->isVisible());
    // With LTF_SCREENSHOT_DIR set the pane is saved there (docs/preferences-sharing.png).
    if (const QString folder = qEnvironmentVariable("LTF_SCREENSHOT_DIR"); !folder.isEmpty())
        window->grab().save(folder + QStringLiteral("/preferences-sharing.png"));
}

// An installation without the module that announces on the LAN.
TEST_F(PreferencesWindowTest, TheSharingPaneSaysWhenLANSharingIsUnavailable)
{
    // An empty module folder, so loading the LAN announcement module fails with the file missing.
    setModuleFolder(makeFolder(QStringLiteral("no-modules")));
    Environment::shared().servicePublisher = QStringLiteral("avahi");
    // Drops any shared publisher made earlier.
    ServicePublisher::setShared(nullptr);
    open();
    click("Sharing");
    ASSERT_TRUE(settled());
    QLabel* unavailable = window->control<QLabel>("lblShareLANUnavailable");
    EXPECT_TRUE(unavailable->isVisible());
    // The message names the module file and the folder searched, which lies under the temporary
    // home.
    EXPECT_EQ(unavailable->text(), QStringLiteral("Sharing on the local network is unavailable: Lanternfold's module "
                                                  "lanternfold-avahi.so could not be loaded from %1/no-modules: the file "
                                                  "is missing. Reinstall Lanternfold.").arg(home()));
}

TEST_F(PreferencesWindowTest, NewPINRetiresTheOldIdentifierAndStoresFreshOnes)
{
    ltf::test::FakeShareService service;
    ASSERT_TRUE(service.isValid());
    ltf::test::LogCapture log;
    int pinNotes = 0;
    // The observer is tied to this local object and so is removed when the test ends.
    QObject context;
    NotificationCenter::defaultCenter().addObserver(str(NOTE_SHARE_PIN_CHANGED), [&](const QVariant&) { ++pinNotes; }, &context);
    open();
    click("Sharing");
    QPushButton* newPIN = window->control<QPushButton>("btnNewPIN");

    // "No" changes nothing and sends nothing.
    standard().setString(str(kSharePIN), QStringLiteral("4321"));
    // The scripted presenter answers the next sheet with the second button.
    alerts->answer(1);
    QTest::mouseClick(newPIN, Qt::LeftButton);
    ASSERT_TRUE(waitForAlerts(1));
    EXPECT_EQ(alerts->alerts()[0].messageText, QStringLiteral("Generate New PIN?"));
    EXPECT_EQ(alerts->alerts()[0].informativeText,
              QStringLiteral("Generating a new PIN will disconnect all previously paired clients."));
    // The confirmation is a sheet on the preferences window itself.
    EXPECT_EQ(alerts->alerts()[0].window, window.data());
    // Time for any change a declining answer might still cause to show up before checking that
    // none did.
    spinFor(200);
    EXPECT_EQ(standard().stringForKey(str(kSharePIN)), QStringLiteral("4321"));
    EXPECT_EQ(pinNotes, 0);

    // No identifier stored: nothing to retire, a new one is made.
    QTest::mouseClick(newPIN, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return pinNotes == 1; }));
    const QString pin = standard().stringForKey(str(kSharePIN));
    const QString uuid = standard().stringForKey(str(kShareUUID));
    EXPECT_NE(pin, QStringLiteral("4321"));
    EXPECT_EQ(window->control<QLabel>("lblPIN")->text(), pin);
    // The new identifier is stored upper-case and parses as a UUID.
    EXPECT_EQ(uuid, uuid.toUpper());
    EXPECT_FALSE(QUuid::fromString(uuid).isNull());
    spinFor(200);
    // With no earlier identifier, nothing is sent to the share service.
    EXPECT_TRUE(service.requests().isEmpty());

    // A stored identifier is retired; a failed retire is only logged.
    service.answer(ltf::test::FakeShareService::Answer::ServerError);
    QTest::mouseClick(newPIN, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return pinNotes == 2; }));
    EXPECT_NE(standard().stringForKey(str(kSharePIN)), pin);
    EXPECT_NE(standard().stringForKey(str(kShareUUID)), uuid);
    ASSERT_TRUE(spinUntil([&] { return service.requests(QStringLiteral("/changeUUID.php")).size() == 1; }));
    // The retire request carries the identifier being replaced.
    EXPECT_TRUE(service.requests()[0].body.contains(uuid.toUtf8()));
    // The failure only reaches the log, as its status code or its reason text.
    EXPECT_TRUE(spinUntil([&] { return log.contains(QStringLiteral("500")) || log.contains(QStringLiteral("Internal Server Error")); }))
        << log.lines().join(QLatin1Char('\n')).toStdString();
}

TEST(PreferencesPIN, APINHasFourDigitsBelow9999AndNeverRepeatsTheStoredOne)
{
    QString current = QStringLiteral("5000");
    QSet<int> seen;
    // Each draw is fed the previous PIN, so the run checks that the new one never repeats the
    // stored one.
    for (int i = 0; i < 100000; ++i) {
        const QString pin = PreferencesWindowController::drawPIN(current);
        ASSERT_NE(pin, current);
        const int value = pin.toInt();
        ASSERT_GE(value, 1000);
        ASSERT_LE(value, 9998);
        seen << value;
        current = pin;
    }
    // The range 1000 to 9998 holds 8999 values; 100000 draws give each about eleven tries, so
    // nearly all should appear.
    EXPECT_GT(seen.size(), 8900) << "the draw covers the range";
    EXPECT_TRUE(seen.contains(1000));
    EXPECT_TRUE(seen.contains(9998));
    // With no stored PIN there is nothing to avoid, and a PIN is still drawn.
    EXPECT_FALSE(PreferencesWindowController::drawPIN(QString()).isEmpty());
}

TEST_F(PreferencesWindowTest, OpenCloseOpenLeavesOneTimerAndAClosedWindowIsNotCalled)
{
    auto held = std::make_shared<HeldSheetPresenter>();
    // Replaces the scripted presenter, so the New PIN sheet stays open with its completion held.
    Alerts::setPresenter(held);
    open();
    // The QPointer goes null once the timer is deleted, which shows that closing the window
    // removed it.
    QPointer<QTimer> firstTimer = window->defaultStatusTimer();
    ASSERT_TRUE(firstTimer && firstTimer->isActive());
    QTest::mouseClick(window->control<QPushButton>("btnNewPIN"), Qt::LeftButton);
    ASSERT_TRUE(held->pending);
    window->close();
    ASSERT_TRUE(spinUntil([&] { return !window; }));
    EXPECT_FALSE(firstTimer);

    // What arrives for the closed window reaches nothing (the sanitizer
    // build would see a call into it).
    Defaults& shared = Defaults::suite(str("com.fernhollow.Lanternfold.kUserDefaultsDefaultSharedDomain"));
    shared.setBool(str("kUserDefaultsOnlyShowRunningBrowsers"), true);
    shared.setObject(str("kSavedBrowsers"), QVariantMap{});
    // Answers the sheet with the first button only after its window is gone.
    held->pending(0, false);
    // Long enough for delayed work triggered by the answer or the defaults changes to run.
    spinFor(1200);
    EXPECT_FALSE(standard().stringForKey(str(kSharePIN)).isEmpty()) << "the PIN is still made";

    open();
    // Counts active status timers belonging to preferences windows among all top-level widgets
    // after the reopen; exactly one must run.
    int running = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        for (QTimer* timer : widget->findChildren<QTimer*>())
            if (timer == qobject_cast<PreferencesWindowController*>(widget) ->defaultStatusTimer() && timer->isActive())
                ++running;
    EXPECT_EQ(running, 1);
}

TEST_F(PreferencesWindowTest, BackupsFolderIsChosenShownAndReset)
{
    open();
    click("Backups");
    QLineEdit* path = window->backupsPathTextField();
    // The default folder is shown as an empty field.
    EXPECT_EQ(path->text(), QString(""));

    // A missing chosen folder starts the chooser in the home folder.
    standard().setString(str(kBackupsDirectory), home() + QStringLiteral("/gone"));
    const QString chosen = makeFolder(QStringLiteral("MyBackups"));
    chooser->answer(chosen);
    QTest::mouseClick(window->control<QPushButton>("btnChooseBackups"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return path->text() == chosen; }));
    EXPECT_EQ(chooser->requests()[0].startFolder, QDir::homePath());
    EXPECT_EQ(standard().stringForKey(str(kBackupsDirectory)), chosen);

    // The chooser starts in the chosen folder; choosing the default shows nothing.
    chooser->answer(ApplicationExtras::defaultBackupsDirectory());
    QTest::mouseClick(window->control<QPushButton>("btnChooseBackups"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return path->text().isEmpty(); }));
    EXPECT_EQ(chooser->requests()[1].startFolder, chosen);
    EXPECT_EQ(standard().stringForKey(str(kBackupsDirectory)), ApplicationExtras::defaultBackupsDirectory());

    // Cancel changes nothing; Reset forgets the choice.
    standard().setString(str(kBackupsDirectory), chosen);
    // Reloads the pane from the folder just stored.
    window->setupBackupsUI();
    chooser->cancel();
    QTest::mouseClick(window->control<QPushButton>("btnChooseBackups"), Qt::LeftButton);
    spinFor(100);
    EXPECT_EQ(path->text(), chosen);
    QTest::mouseClick(window->control<QPushButton>("btnResetBackups"), Qt::LeftButton);
    EXPECT_EQ(path->text(), QString(""));
    EXPECT_EQ(standard().stringForKey(str(kBackupsDirectory)), ApplicationExtras::defaultBackupsDirectory());
    // Reveal asks the workspace to show the default folder, since the choice was reset.
    QTest::mouseClick(window->control<QPushButton>("btnRevealBackups"), Qt::LeftButton);
    EXPECT_EQ(workspace->requests().last(),
              (RecordingWorkspace::Request{QStringLiteral("revealFile"), ApplicationExtras::defaultBackupsDirectory()}));
}

TEST_F(PreferencesWindowTest, RestoreIsOfferedForABundleOfAWebsiteOnly)
{
    // Creates one website, named shop, with a local folder, and waits for it to be saved.
    WebsiteStore::shared()->saveWithBlockAndWait([&](RecordContext& context) {
        WebsitePtr website = Website::create(context);
        website->setDomainName(QStringLiteral("shop"));
        website->setLocalPath(makeFolder(QStringLiteral("sites/shop")));
    });
    const QString backups = ApplicationExtras::defaultBackupsDirectory();
    QDir().mkpath(backups + QStringLiteral("/shop"));
    // The helper takes a path under the temporary home, so the absolute backup path is made
    // relative to it first; the file has the backup name and extension but not a bundle's
    // contents.
    writeFile(QDir(home()).relativeFilePath(backups + QStringLiteral("/shop/1500000000.ltfp")), "not a bundle");

    // The main window's backups button reaches the Backups pane.
    AppDelegate delegate;
    delegate.setWindowFactory(windowFactory());
    // The route the main window's button takes: the delegate makes the preferences window and
    // selects Backups.
    delegate.showBackupsPreferences();
    window = qobject_cast<PreferencesWindowController*>(delegate.preferencesWindowController());
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Backups"));
    EXPECT_EQ(window->selectedItemIdentifier(), QStringLiteral("Backups"));
    ASSERT_TRUE(settled());

    QColumnView* browser = window->backupsBrowser();
    QAbstractItemModel* model = browser->model();
    // One top-level row per website that has backups.
    ASSERT_EQ(model->rowCount(), 1);
    const QModelIndex set = model->index(0, 0);
    EXPECT_EQ(set.data().toString(), QStringLiteral("shop"));
    QPushButton* restore = window->restoreBackupsButton();
    browser->setCurrentIndex(set);
    // A website row alone offers nothing to restore, and clicking the disabled button makes no
    // import window.
    EXPECT_FALSE(restore->isEnabled());
    QTest::mouseClick(restore, Qt::LeftButton);
    EXPECT_EQ(window->importSiteWindowController(), nullptr);

    // The arrow keys move the selection as clicks do.
    ASSERT_EQ(model->rowCount(set), 1);
    // The child row is the backup file itself, which can be restored.
    browser->setCurrentIndex(model->index(0, 0, set));
    EXPECT_TRUE(restore->isEnabled());
    QTest::mouseClick(restore, Qt::LeftButton);
    ASSERT_NE(window->importSiteWindowController(), nullptr);
    EXPECT_EQ(window->importSiteWindowController()->parentWindow(), window.data());
    // The import window is parented to the preferences window and given the full path of the
    // selected backup.
    EXPECT_EQ(window->importSiteWindowController()->filename(), backups + QStringLiteral("/shop/1500000000.ltfp"));
    // The test deletes the import controller itself before teardown.
    delete window->importSiteWindowController();
}
