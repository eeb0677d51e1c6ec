// The Browsers pane with fake browsers in temporary XDG folders: the list,
// its reordering, the domain rules, the options and the companion commands.
#include "picker/browser_helper.h"
#include "picker/keys.h"
#include "platform/alerts.h"
#include "platform/defaults.h"
#include "platform/environment.h"
#include "platform/url_events.h"
#include "preferences/browser_tables.h"
#include "preferences/keys.h"
#include "preferences/preferences_window_controller.h"
#include "support/fake_browsers.h"

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableView>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace ltf;
using ltf::test::spinFor;
using ltf::test::spinUntil;

namespace {

// Wraps the plain C string key constants used throughout as QStrings.
QString str(const char* text) { return QString::fromLatin1(text); }
// The shared helper whose saved browsers and rules the tests read back after acting on the pane.
BrowserHelper& helper() { return BrowserHelper::sharedInstance(); }

} // namespace

class BrowsersPaneTest : public ltf::test::FakeBrowsersTest {
protected:
    // Adds four fake browsers, keeping their paths in order in paths, plus the picker itself. The
    // picker is made the ltfpicker scheme's handler so that the pane's commands reach the fake.
    // Then the pane is opened, and the setup waits for its page swap to end.
    void SetUp() override
    {
        FakeBrowsersTest::SetUp();
        Alerts::setPresenter(std::make_shared<ScriptedAlertPresenter>());
        for (const char* name : {"Ant", "Bee", "Cat", "Dog"})
            paths << addBrowser(QString::fromLatin1(name).toLower(), QString::fromLatin1(name));
        addBrowser(QStringLiteral("ltfpicker"), QStringLiteral("Lanternfold Browser Picker"));
        Workspace::setDefaultApplicationForScheme(QStringLiteral("ltfpicker"), str(kPickerDesktopId));
        window = new PreferencesWindowController();
        window->resize(640, 600);
        window->showWindow();
        window->showBrowser();
        ASSERT_TRUE(spinUntil([&] { return !window->isSwapping(); }));
    }
    void TearDown() override
    {
        // Deleting the QPointer's data does nothing when the window is already gone, since the
        // pointer is then null.
        delete window.data();
        Alerts::setPresenter(nullptr);
        FakeBrowsersTest::TearDown();
    }

    // Browser names in saved order, which is what the drag tests compare.
    QStringList order() const
    {
        QStringList names;
        for (const QVariant& browser : helper().savedBrowsers())
            names << browser.toMap().value(str(kBrowserName)).toString();
        return names;
    }
    // Path of the saved browser with this name, or an empty string when none has it.
    QString pathOf(const QString& name) const
    {
        for (const QVariant& browser : helper().savedBrowsers())
            if (browser.toMap().value(str(kBrowserName)).toString() == name)
                return browser.toMap().value(str(kBrowserPath)).toString();
        return {};
    }
    // Drops a dragged browser on the list's viewport at point, as the drag
    // of a row does.
    bool drop(const QString& name, QPoint point)
    {
        QTableView* table = window->systemBrowsersTableView();
        // Builds the same mime data the table gives when a drag of this browser's row starts.
        std::unique_ptr<QMimeData> data(table->model()->mimeData({table->model()->index(order().indexOf(name), 0)}));
        EXPECT_EQ(data->text(), pathOf(name)) << "a dragged row carries its path";
        // The desktop's order: enter, move, drop, all at the point.
        QDragEnterEvent enter(point, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(table->viewport(), &enter);
        QDragMoveEvent move(point, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(table->viewport(), &move);
        QDropEvent event(point, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(table->viewport(), &event);
        // Accepted only when the drop lands between rows.
        return event.isAccepted();
    }
    QRect rowRect(int row) const
    {
        QTableView* table = window->systemBrowsersTableView();
        // The first cell's rectangle in viewport coordinates, the same space the drop points use.
        return table->visualRect(table->model()->index(row, 0));
    }
    // Toggles the checkbox of a cell with the keyboard, as a user does.
    static void toggle(QTableView* table, const QModelIndex& index)
    {
        table->setFocus();
        table->setCurrentIndex(index);
        // Space toggles the check box of the current cell.
        QTest::keyClick(table, Qt::Key_Space);
    }

    // True while the real LTFPicker holds the lock beside its socket.
    static bool pickerRuns()
    {
        const QByteArray lockPath = QFile::encodeName(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/")
                                                      + str(kPickerSocketName) + QStringLiteral(".lock"));
        const int fd = ::open(lockPath.constData(), O_RDWR | O_CLOEXEC);
        // A non-blocking exclusive lock fails only while another process holds it. When it
        // succeeds, closing the file releases it again. A missing file counts as not running.
        const bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        if (fd >= 0)
            ::close(fd);
        return held;
    }

    // The four fake browsers' paths, in the order Ant, Bee, Cat, Dog.
    QStringList paths;
    QPointer<PreferencesWindowController> window;
};

TEST_F(BrowsersPaneTest, DraggingReordersTheListBetweenRowsOnly)
{
    ASSERT_EQ(order(), (QStringList{"Ant", "Bee", "Cat", "Dog"}));
    // The third above the first row: first.
    EXPECT_TRUE(drop(QStringLiteral("Cat"), rowRect(0).topLeft() + QPoint(10, 1)));
    EXPECT_EQ(order(), (QStringList{"Cat", "Ant", "Bee", "Dog"}));
    // The first below the last row: last.
    EXPECT_TRUE(drop(QStringLiteral("Cat"), QPoint(10, rowRect(3).bottom() + 8)));
    EXPECT_EQ(order(), (QStringList{"Ant", "Bee", "Dog", "Cat"}));
    // Above a middle row: just before it.
    EXPECT_TRUE(drop(QStringLiteral("Ant"), rowRect(3).topLeft() + QPoint(10, 1)));
    EXPECT_EQ(order(), (QStringList{"Bee", "Dog", "Ant", "Cat"}));
    // Onto a row: refused, nothing moves.
    EXPECT_FALSE(drop(QStringLiteral("Bee"), rowRect(2).center()));
    EXPECT_EQ(order(), (QStringList{"Bee", "Dog", "Ant", "Cat"}));
    // The table shows the new order, and the rules' columns follow it.
    EXPECT_EQ(window->systemBrowsersTableView()->model()->index(0, 0).data().toString(), QStringLiteral("Bee"));
    // The rules table's first browser column follows the new first browser.
    EXPECT_EQ(window->domainsModel()->browserColumns().first(), pathOf(QStringLiteral("Bee")));
}

TEST_F(BrowsersPaneTest, UntickingABrowserKeepsTheRulesThatChooseIt)
{
    // One rule, a.test, that picks Bee (paths[1]).
    helper().setSavedDomains({QVariantMap{{str(kDomainName), QStringLiteral("a.test")},
                                          {str(kDomainBrowserSelections), QVariantMap{{paths[1], true}}}}});
    QTableView* table = window->systemBrowsersTableView();
    toggle(table, table->model()->index(1, 0));
    EXPECT_FALSE(helper().savedBrowsers()[1].toMap().value(str(kBrowserEnabled)).toBool());
    EXPECT_TRUE(helper().savedBrowsers()[0].toMap().value(str(kBrowserEnabled)).toBool());
    // The rule still picks Bee even though Bee is now unticked.
    EXPECT_TRUE(helper().savedDomains()[0].toMap().value(str(kDomainBrowserSelections)).toMap().value(paths[1]).toBool());
}

// An unknown version shows nothing, not a lone "v".
TEST_F(BrowsersPaneTest, VersionsShowOnlyWhenKnown)
{
    // Only Bee's path has a version.
    Workspace::setVersionProvider([](const QString& path) { return path.contains(QLatin1String("bee")) ? QStringLiteral("2.1") : QString(); });
    // Reloaded so that the model asks the new provider.
    window->browsersModel()->reload();
    QTableView* table = window->systemBrowsersTableView();
    EXPECT_EQ(table->model()->index(0, 1).data().toString(), QString());
    EXPECT_EQ(table->model()->index(1, 1).data().toString(), QStringLiteral("v2.1"));
    QTest::mouseClick(window->control<QPushButton>("addDomainButton"), Qt::LeftButton);
    // Escape ends the name edit of the new rule, and the row itself stays for the tooltip checks.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QAbstractItemModel* rules = window->domainsTableView()->model();
    EXPECT_EQ(rules->index(0, BrowserDomainsModel::FirstBrowserColumn).data(Qt::ToolTipRole).toString(), QStringLiteral("Ant"));
    // A tooltip gives the name, followed by "v" and the version only when one is known.
    EXPECT_EQ(rules->index(0, BrowserDomainsModel::FirstBrowserColumn + 1).data(Qt::ToolTipRole).toString(), QStringLiteral("Bee v2.1"));
}

TEST_F(BrowsersPaneTest, RunningBrowsersOptionLocksTheListAndFollowsTheSuite)
{
    QCheckBox* running = window->chkRunningBrowsers();
    // Clicking at (4, 4) hits the box's indicator.
    QTest::mouseClick(running, Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_TRUE(helper().ltfDefaults().boolForKey(str(kUserDefaultsOnlyShowRunningBrowsers)));
    QTableView* table = window->systemBrowsersTableView();
    // The list stops offering check boxes once the option is on. The change arrives later, hence
    // the wait.
    ASSERT_TRUE(spinUntil([&] { return !(table->model()->flags(table->model()->index(0, 0)) & Qt::ItemIsUserCheckable); }));
    toggle(table, table->model()->index(0, 0));
    // The toggle has no effect while the list is locked, so Ant stays enabled.
    EXPECT_TRUE(helper().savedBrowsers()[0].toMap().value(str(kBrowserEnabled)).toBool()) << "locked";

    // LTFPicker's menu changes the option: the box and the list follow.
    helper().ltfDefaults().setBool(str(kUserDefaultsOnlyShowRunningBrowsers), false);
    ASSERT_TRUE(spinUntil([&] { return !running->isChecked(); }));
    EXPECT_TRUE(table->model()->flags(table->model()->index(0, 0)) & Qt::ItemIsUserCheckable);

    // The two other options go to the suite as the boxes say.
    for (const auto& [box, key] : {std::pair{"chkShowFullURL", kUserDefaultsShowFullPickerURL},
                                   std::pair{"chkShowPickerOnActiveScreen", kUserDefaultsShowPickerOnActiveScreen}}) {
        QTest::mouseClick(window->control<QCheckBox>(box), Qt::LeftButton, {}, QPoint(4, 4));
        EXPECT_TRUE(helper().ltfDefaults().boolForKey(str(key))) << box;
        QTest::mouseClick(window->control<QCheckBox>(box), Qt::LeftButton, {}, QPoint(4, 4));
        EXPECT_FALSE(helper().ltfDefaults().boolForKey(str(key))) << box;
    }
}

TEST_F(BrowsersPaneTest, DomainRulesAreAddedNamedTickedAndRemoved)
{
    BrowserDomainsTableView* table = window->domainsTableView();
    QPushButton* remove = window->removeDomainButton();
    // Nothing is selected yet, so Remove starts disabled.
    EXPECT_FALSE(remove->isEnabled());
    QTest::mouseClick(window->control<QPushButton>("addDomainButton"), Qt::LeftButton);
    ASSERT_EQ(table->model()->rowCount(), 1);
    // Editing the new rule's name starts at once.
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    // A full link with scheme, path and query, typed as the new rule's name.
    QTest::keyClicks(editor, QStringLiteral("https://www.Example.com/a/b?c"));
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return !helper().savedDomains().isEmpty()
                                       && helper().savedDomains()[0].toMap().value(str(kDomainName)) == QStringLiteral("www.Example.com"); }));
    EXPECT_EQ(table->model()->index(0, 0).data().toString(), QStringLiteral("www.Example.com"));

    // A browser column's box selects that browser for the rule.
    const int column = BrowserDomainsModel::FirstBrowserColumn + 2;
    const QModelIndex cell = table->model()->index(0, column);
    EXPECT_EQ(cell.data(Qt::ToolTipRole).toString(), QStringLiteral("Cat"));
    toggle(table, cell);
    EXPECT_EQ(helper().savedDomains()[0].toMap().value(str(kDomainBrowserSelections)).toMap(),
              (QVariantMap{{paths[2], true}}));
    EXPECT_EQ(table->columnWidth(column), BrowserDomainsTableView::kBrowserColumnWidth);
    // The name column takes what the four fixed browser columns leave of the viewport.
    EXPECT_EQ(table->columnWidth(0), BrowserDomainsTableView::nameColumnWidth(table->viewport()->width(), 4));
    // The header names every browser column and runs to the table's edge.
    EXPECT_EQ(table->model()->headerData(column, Qt::Horizontal).toString(), QStringLiteral("Cat"));
    EXPECT_EQ(table->horizontalHeader()->length(), table->viewport()->width());

    // Removing the last rule disables Remove.
    table->selectRow(0);
    EXPECT_TRUE(remove->isEnabled());
    QTest::mouseClick(remove, Qt::LeftButton);
    EXPECT_TRUE(helper().savedDomains().isEmpty());
    // With no rules left, nothing is selected and Remove turns off again.
    EXPECT_FALSE(remove->isEnabled());
}

TEST(BrowserDomainsNames, ATypedLinkBecomesItsHost)
{
    // Each typed text, paired with the host it should become.
    const std::pair<const char*, const char*> cases[] = {
        {"https://www.Example.com/a/b", "www.Example.com"},
        {"http://a.test", "a.test"},
        {"a.test/path", "a.test"},
        {"xhttps://b.test/c", "xb.test"}, // the scheme goes wherever it stands
        {"http://https://c.test", "c.test"},
        {"", ""},
    };
    for (const auto& [typed, host] : cases)
        EXPECT_EQ(BrowserDomainsModel::hostOfTypedName(QString::fromLatin1(typed)), QString::fromLatin1(host)) << typed;
    // Five browsers: max(100, width - 5 * 64).
    EXPECT_EQ(BrowserDomainsTableView::nameColumnWidth(800, 5), 800 - 5 * 64);
    EXPECT_EQ(BrowserDomainsTableView::nameColumnWidth(300, 5), 100);
}

TEST_F(BrowsersPaneTest, DefaultStatusFollowsTheDesktopAndCommandsGoToLTFPicker)
{
    QLabel* label = window->defaultStatusLabel();
    QPushButton* makeDefault = window->makeDefaultButton();
    // The fake picker is not the https handler yet.
    EXPECT_EQ(label->text(), str(kIsNotDefaultBrowserText));
    EXPECT_TRUE(makeDefault->isEnabled());
    QTest::mouseClick(makeDefault, Qt::LeftButton);
    ASSERT_TRUE(waitForLaunches(QStringLiteral("ltfpicker"), 1));
    // Make Default passes the makeDefault command URL to the picker as its only argument.
    EXPECT_EQ(launches(QStringLiteral("ltfpicker")).last(), QStringList{"ltfpicker://makeDefault"});

    // Another program changes mimeapps.list: the label follows within about a second.
    Workspace::setDefaultApplicationForScheme(QStringLiteral("https"), str(kPickerDesktopId));
    EXPECT_TRUE(spinUntil([&] { return label->text() == str(kIsDefaultBrowserText); }));
    EXPECT_FALSE(makeDefault->isEnabled());
    Workspace::setDefaultApplicationForScheme(QStringLiteral("https"), QStringLiteral("ant.desktop"));
    EXPECT_TRUE(spinUntil([&] { return label->text() == str(kIsNotDefaultBrowserText); }));

    // The tray box stores this program's setting first, then tells LTFPicker.
    QCheckBox* tray = window->control<QCheckBox>("chkShowStatusItem");
    const bool shown = tray->isChecked();
    QTest::mouseClick(tray, Qt::LeftButton, {}, QPoint(4, 4));
    // The setting is stored, flipped, in this program's own defaults.
    EXPECT_EQ(Defaults::standard().boolForKey(str(kShowStatusItem)), !shown);
    ASSERT_TRUE(waitForLaunches(QStringLiteral("ltfpicker"), 2));
    // The second launch carries hide when the icon was shown and show when it was hidden.
    EXPECT_EQ(launches(QStringLiteral("ltfpicker")).last(), QStringList{shown ? "ltfpicker://hide" : "ltfpicker://show"});
}

// LTFPicker never started from this build: Make Default registers it,
// starts it with the command, and it becomes the default browser as the
// desktop's own tools see it.
TEST_F(BrowsersPaneTest, MakeDefaultRegistersAndStartsLTFPicker)
{
    // Removing the fake desktop file is what leaves the picker unregistered here.
    QFile::remove(systemApplications() + QStringLiteral("/ltfpicker.desktop"));
    qputenv("XDG_CURRENT_DESKTOP", "X-Generic");
    // The picker built alongside the tests takes the fake one's place.
    Environment::shared().pickerProgram = qEnvironmentVariable("LTF_BINARY_DIR") + QStringLiteral("/bin/ltfpicker");

    QLabel* label = window->defaultStatusLabel();
    EXPECT_EQ(label->text(), QStringLiteral("LTFPicker is not your default web browser."));
    QTest::mouseClick(window->makeDefaultButton(), Qt::LeftButton);
    EXPECT_TRUE(spinUntil([&] { return label->text() == QStringLiteral("LTFPicker is your default web browser."); }));
    EXPECT_FALSE(window->makeDefaultButton()->isEnabled());
    // The real picker holds its lock, so it was started.
    EXPECT_TRUE(pickerRuns());
    // Checked only where xdg-settings is installed.
    if (!QStandardPaths::findExecutable(QStringLiteral("xdg-settings")).isEmpty()) {
        QProcess check;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // BROWSER is removed from the child's environment so that it cannot shape the answer.
        environment.remove(QStringLiteral("BROWSER"));
        check.setProcessEnvironment(environment);
        check.start(QStringLiteral("xdg-settings"), {QStringLiteral("check"), QStringLiteral("default-web-browser"), str(kPickerDesktopId)});
        ASSERT_TRUE(check.waitForFinished(ltf::test::hangGuard()));
        EXPECT_EQ(check.readAllStandardOutput().trimmed(), QByteArray("yes"));
    }
    // The quit URL goes over the picker's socket, and the lock is released once the picker exits.
    UrlEvents::forwardToRunning(str(kPickerSocketName), {str(kPickerQuitURL)});
    EXPECT_TRUE(spinUntil([&] { return !pickerRuns(); }));
}

// With another browser the default and LTFPicker not running, the tray box
// starts LTFPicker to show or hide its icon, and the default browser stays
// what it was, as the desktop's own tool answers: only Make Default
// changes it.
TEST_F(BrowsersPaneTest, TheTrayBoxLeavesTheDefaultBrowserAlone)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-settings")).isEmpty())
        GTEST_SKIP() << "xdg-settings is not installed";
    QFile::remove(systemApplications() + QStringLiteral("/ltfpicker.desktop"));
    qputenv("XDG_CURRENT_DESKTOP", "X-Generic");
    Environment::shared().pickerProgram = qEnvironmentVariable("LTF_BINARY_DIR") + QStringLiteral("/bin/ltfpicker");
    // Ant first becomes the handler for http, https and HTML, so that any change of the default
    // would show.
    Workspace::setDefaultApplication({QStringLiteral("x-scheme-handler/http"), QStringLiteral("x-scheme-handler/https"),
                                      QStringLiteral("text/html")},
                                     QStringLiteral("ant.desktop"));
    const auto defaultBrowser = [] {
        QProcess query;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("BROWSER"));
        query.setProcessEnvironment(environment);
        query.start(QStringLiteral("xdg-settings"), {QStringLiteral("get"), QStringLiteral("default-web-browser")});
        query.waitForFinished(ltf::test::hangGuard());
        return QString::fromUtf8(query.readAllStandardOutput().trimmed());
    };
    // What LTFPicker itself stored on the command.
    const auto pickerShowsItsIcon = [this] {
        const QByteArray file = ltf::test::readFile(configHome() + QStringLiteral("/lanternfold/com.fernhollow.lanternfold.LTFPicker.json"));
        // A missing file or key gives an invalid QVariant, which never equals a bool, so the wait
        // lasts until the picker has written the setting.
        return QJsonDocument::fromJson(file).object().value(str(kShowStatusItem)).toVariant();
    };
    ASSERT_EQ(defaultBrowser(), QStringLiteral("ant.desktop"));
    ASSERT_EQ(window->defaultStatusLabel()->text(), QStringLiteral("LTFPicker is not your default web browser."));

    QCheckBox* tray = window->control<QCheckBox>("chkShowStatusItem");
    // Two clicks turn the icon one way and back again, and neither click may change the default.
    for (int click = 0; click < 2; ++click) {
        QTest::mouseClick(tray, Qt::LeftButton, {}, QPoint(4, 4));
        const bool shown = tray->isChecked();
        EXPECT_TRUE(spinUntil([&] { return pickerShowsItsIcon() == QVariant(shown); })) << shown;
        EXPECT_EQ(defaultBrowser(), QStringLiteral("ant.desktop")) << shown;
        EXPECT_FALSE(helper().isDefaultBrowser());
    }
    EXPECT_TRUE(UrlEvents::forwardToRunning(str(kPickerSocketName), {str(kPickerQuitURL)}));
    EXPECT_TRUE(spinUntil([&] { return !pickerRuns(); }));
}

// Paints the pane with three browsers and two rules; with LTF_SCREENSHOT_DIR
// set the picture is kept there as preferences-browsers.png (docs/ has it).
TEST_F(BrowsersPaneTest, PaintsThePane)
{
    // The four browsers from SetUp are removed so that only the three added below are listed.
    for (const QString& path : paths)
        QFile::remove(path);
    Workspace::setVersionProvider([](const QString& path) {
        return path.contains(QLatin1String("chromium")) ? QStringLiteral("120.0")
             : path.contains(QLatin1String("firefox")) ? QStringLiteral("115.6") : QString();
    });
    const QString chromium = addBrowser(QStringLiteral("chromium"), QStringLiteral("Chromium"));
    const QString firefox = addBrowser(QStringLiteral("firefox-esr"), QStringLiteral("Firefox ESR"));
    addBrowser(QStringLiteral("org.gnome.Epiphany"), QStringLiteral("Web"));
    helper().setSavedDomains({QVariantMap{{str(kDomainName), QStringLiteral("github.com")},
                                          {str(kDomainBrowserSelections), QVariantMap{{chromium, true}}}},
                              QVariantMap{{str(kDomainName), QStringLiteral("localhost")},
                                          {str(kDomainBrowserSelections), QVariantMap{{firefox, true}}}}});
    // Shown again so that the pane picks up the new browsers and rules. The wait covers both the
    // swap and the three rows.
    window->showBrowser();
    ASSERT_TRUE(spinUntil([&] { return !window->isSwapping() && window->systemBrowsersTableView()->model()->rowCount() == 3; }));
    window->resize(640, 583);
    // Lets the resize take effect before the window is grabbed.
    QApplication::processEvents();
    const QImage picture = window->grab().toImage();
    ASSERT_FALSE(picture.isNull());
    // The picture is saved only when LTF_SCREENSHOT_DIR is set. Otherwise the test only checks
    // that painting gave an image.
    if (const QString folder = qEnvironmentVariable("LTF_SCREENSHOT_DIR"); !folder.isEmpty()) {
        EXPECT_TRUE(picture.save(folder + QStringLiteral("/preferences-browsers.png")));
    }
}
