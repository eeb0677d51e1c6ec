/*
 * Tests how the application's menus and window factory open its auxiliary windows. Each test
 * builds an AppDelegate that uses the fixture's window factory, then triggers menu actions found
 * by object name or drives them with QTest keys and clicks. Windows are tracked through QPointer
 * and spinUntil, so a test can wait for a closed window to be deleted. Helpers in the anonymous
 * namespace activate a window and read a menu bar's menus by title. The last test composes a
 * picture of the welcome window with its menu open and saves it when a folder is given.
 */
#include "app/window_factory.h"
#include "preferences/of_controller.h"
#include "preferences/open_feedback.h"
#include "shell/app_delegate.h"
#include "shell/window/main_window_controller.h"
#include "window_test_fixture.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTabBar>
#include <QTest>

#include <functional>

using namespace ltf;
using ltf::test::spinUntil;

class MenuWindowsTest : public ltf::test::WindowTest {};

// About, Join Newsletter and Preferences: each menu item shows its one window, the same
// one while it is open and a new one after it closed.
TEST_F(MenuWindowsTest, EachMenuItemShowsOneWindowUntilItCloses)
{
    struct Case {
        const char* item;
        const char* windowClass;
        // A pointer to the AppDelegate getter that returns the currently open window of that kind,
        // or null.
        QWidget* (AppDelegate::*window)() const;
    };
    const Case cases[] = {
        {"mnuAbout", "ltf::AboutWindowController", &AppDelegate::aboutWindowController},
        {"mnuJoinNewsletter", "ltf::NewsletterWindowController", &AppDelegate::newsletterWindowController},
        {"mnuPreferences", "ltf::PreferencesWindowController", &AppDelegate::preferencesWindowController},
    };
    AppDelegate delegate;
    // The delegate needs the factory before any of its windows is opened.
    delegate.setWindowFactory(windowFactory());
    MainWindowController mainWindow(&delegate);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        // Menu items are looked up by object name on the main window.
        auto* item = mainWindow.window()->findChild<QAction*>(QString::fromLatin1(c.item));
        ASSERT_NE(item, nullptr);

        item->trigger();
        QPointer<QWidget> first = (delegate.*c.window)();
        ASSERT_TRUE(first);
        EXPECT_STREQ(first->metaObject()->className(), c.windowClass);
        EXPECT_TRUE(first->isVisible());
        // A second trigger while the window is open must reuse the same window.
        item->trigger();
        EXPECT_EQ((delegate.*c.window)(), first.data());

        first->close();
        // Once the window is closed and deleted, the getter returns null and the next trigger
        // makes a new window.
        ASSERT_TRUE(spinUntil([&] { return !first; }));
        EXPECT_EQ((delegate.*c.window)(), nullptr);
        item->trigger();
        ASSERT_NE((delegate.*c.window)(), nullptr);
        EXPECT_TRUE((delegate.*c.window)()->isVisible());
    }
}

// The feedback links will make their front objects here: each shows its
// window on its own tab.
TEST_F(MenuWindowsTest, TheFactoryMakesFeedbackWindowsOnTheirTabs)
{
    // Each FeedbackTab is paired with the index that both the tab bar and the stacked view must
    // show.
    const std::pair<FeedbackTab, int> cases[] = {
        {FeedbackTab::Support, OFController::SupportTab},
        {FeedbackTab::Feature, OFController::FeatureTab},
        {FeedbackTab::Bug, OFController::BugTab},
    };
    for (const auto& [tab, index] : cases) {
        // The front object is owned here and destroyed at the end of each iteration.
        std::unique_ptr<QObject> front = windowFactory().openFeedback(tab);
        auto* feedback = qobject_cast<OpenFeedback*>(front.get());
        ASSERT_NE(feedback, nullptr);
        OFController* window = feedback->windowController();
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->tabs()->currentIndex(), index);
        EXPECT_EQ(window->tabView()->currentIndex(), index);
    }
}

namespace {

// Brings the window to the front and waits until it has the keyboard.
void activate(QWidget* window)
{
    window->show();
    window->activateWindow();
    QApplication::setActiveWindow(window);
    // An ASSERT inside this void helper only leaves the helper; the calling test goes on.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
}

QMenu* menuTitled(QMenuBar* bar, const QString& title)
{
    // Mnemonic ampersands are stripped before comparing, so "&Lanternfold" matches "Lanternfold";
    // the first match is returned, or null.
    for (QAction* item : bar->actions())
        if (item->menu() && item->text().remove(QLatin1Char('&')) == title)
            return item->menu();
    return nullptr;
}

QStringList itemTitles(QMenu* menu)
{
    QStringList titles;
    // Separators are skipped, so only named items appear in the list.
    for (QAction* item : menu->actions())
        if (!item->isSeparator())
            titles << item->text();
    return titles;
}

} // namespace

// Escape and Ctrl+W close each auxiliary window as its Cancel would, also
// with the focus in one of its fields.
TEST_F(MenuWindowsTest, EscapeAndCtrlWCloseTheAuxiliaryWindows)
{
    AppDelegate delegate;
    delegate.setWindowFactory(windowFactory());
    struct Case {
        const char* name;
        std::function<QWidget*()> open;
    };
    // The feedback front object is held outside the lambda so its window stays alive while it is
    // tested; each reopen replaces it.
    std::unique_ptr<QObject> feedback;
    const Case cases[] = {
        {"about", [&] { delegate.showAboutWindow(); return delegate.aboutWindowController(); }},
        {"newsletter", [&] { delegate.joinNewsletter(); return delegate.newsletterWindowController(); }},
        {"preferences", [&] { delegate.showPreferences(); return delegate.preferencesWindowController(); }},
        {"feedback", [&] {
             feedback = windowFactory().openFeedback(FeedbackTab::Bug);
             return static_cast<QWidget*>(qobject_cast<OpenFeedback*>(feedback.get())->windowController());
         }},
    };
    for (const Case& c : cases) {
        // Every window is opened twice, once for each key sequence, so each sequence is tried on a
        // freshly opened window.
        for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
            SCOPED_TRACE(testing::Message() << c.name << " " << keys.toString().toStdString());
            QPointer<QWidget> window = c.open();
            ASSERT_TRUE(window);
            activate(window);
            // Where the user types: the first field that takes text, if any.
            QWidget* field = window->findChild<QLineEdit*>();
            if (!field)
                field = window->findChild<QPlainTextEdit*>();
            if (field && field->isVisible())
                field->setFocus(Qt::TabFocusReason);
            // The keys go to the focus widget when there is one, else to the window itself.
            QTest::keySequence(QApplication::focusWidget() ? QApplication::focusWidget() : window.data(), keys);
            // Either deletion or hiding counts as closed.
            EXPECT_TRUE(spinUntil([&] { return !window || !window->isVisible(); }));
        }
    }
}

// The welcome window shows the application's menus that need no machine.
TEST_F(MenuWindowsTest, TheWelcomeWindowHasTheApplicationsMenus)
{
    AppDelegate delegate;
    delegate.setWindowFactory(windowFactory());
    delegate.showWelcomeWindow();
    QWidget* welcome = delegate.welcomeWindowController();
    ASSERT_NE(welcome, nullptr);
    QMenuBar* bar = welcome->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    QMenu* application = menuTitled(bar, QStringLiteral("Lanternfold"));
    QMenu* machine = menuTitled(bar, QStringLiteral("Virtual Machine"));
    ASSERT_TRUE(application && machine);
    EXPECT_EQ(itemTitles(application), (QStringList{QStringLiteral("About Lanternfold"), QStringLiteral("Join Newsletter..."),
                                                    QStringLiteral("Preferences..."), QStringLiteral("Check for Updates..."),
                                                    QStringLiteral("Quit Lanternfold")}));
    EXPECT_EQ(itemTitles(machine), (QStringList{QStringLiteral("Install VirtualBox..."), QStringLiteral("Install Vagrant..."),
                                                QStringLiteral("Reinstall Helper Apps..."), QStringLiteral("Lanternfold Support"),
                                                QStringLiteral("Getting Started Guide")}));

    // Chosen with the mouse: About opens.
    activate(welcome);
    bar->show();
    // The menu is opened by clicking the centre of its title in the bar.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(application->menuAction()).center());
    ASSERT_TRUE(spinUntil([&] { return application->isVisible(); }));
    // On the welcome window every non-separator item must be enabled.
    for (QAction* item : application->actions())
        EXPECT_TRUE(item->isSeparator() || item->isEnabled()) << item->text().toStdString();
    // About is the application menu's first action.
    QAction* about = application->actions().first();
    QTest::mouseClick(application, Qt::LeftButton, {}, application->actionGeometry(about).center());
    ASSERT_TRUE(spinUntil([&] { return delegate.aboutWindowController() && delegate.aboutWindowController()->isVisible(); }));

    // Ctrl+, opens the preferences from the welcome window and from the main window.
    activate(welcome);
    // Ctrl+Comma is the preferences shortcut.
    QTest::keyClick(welcome, Qt::Key_Comma, Qt::ControlModifier);
    ASSERT_TRUE(spinUntil([&] { return delegate.preferencesWindowController() != nullptr; }));
    delegate.preferencesWindowController()->close();
    ASSERT_TRUE(spinUntil([&] { return delegate.preferencesWindowController() == nullptr; }));
    // The main window is created only after preferences closed, so the shortcut must open a new
    // preferences window from there too.
    MainWindowController mainWindow(&delegate);
    activate(mainWindow.window());
    QTest::keyClick(mainWindow.window(), Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_TRUE(spinUntil([&] { return delegate.preferencesWindowController() != nullptr; }));
}

// Paints the welcome window with its application menu open; with
// LTF_SCREENSHOT_DIR set the picture is kept there as welcome.png
// (docs/welcome.png comes from it).
TEST_F(MenuWindowsTest, PaintsTheWelcomeWindowWithItsMenuOpen)
{
    AppDelegate delegate;
    delegate.setWindowFactory(windowFactory());
    delegate.showWelcomeWindow();
    QWidget* welcome = delegate.welcomeWindowController();
    activate(welcome);
    QMenuBar* bar = welcome->findChild<QMenuBar*>();
    QMenu* application = menuTitled(bar, QStringLiteral("Lanternfold"));
    ASSERT_TRUE(bar && application);
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(application->menuAction()).center());
    ASSERT_TRUE(spinUntil([&] { return application->isVisible(); }));
    // The menu opens right below its title.
    const QPoint below = bar->mapToGlobal(bar->actionGeometry(application->menuAction()).bottomLeft());
    EXPECT_LE(std::abs(application->geometry().top() - below.y()), 4);

    // The window with the open menu drawn over it, where the screen shows it.
    QImage picture = welcome->grab().toImage();
    {
        QPainter painter(&picture);
        painter.drawPixmap(welcome->mapFromGlobal(application->geometry().topLeft()), application->grab());
    }
    const QRect menuArea(welcome->mapFromGlobal(application->geometry().topLeft()), application->size());
    // Only the top-left corner of the menu area is checked to lie inside the picture.
    ASSERT_TRUE(picture.rect().contains(menuArea.topLeft()));
    // The menu's items are drawn (its first item, About, differs from the window behind it).
    const QRect firstItem = application->actionGeometry(application->actions().first()).translated(menuArea.topLeft());
    int differing = 0;
    const QImage plain = welcome->grab().toImage();
    // Pixels along the first item's middle row are compared with a fresh grab of the window; over
    // a quarter must differ, so a 200-pixel-wide item needs more than 50.
    for (int x = firstItem.left(); x < firstItem.right(); ++x)
        differing += picture.pixel(x, firstItem.center().y()) != plain.pixel(x, firstItem.center().y());
    EXPECT_GT(differing, firstItem.width() / 4);
    // The picture is saved only when LTF_SCREENSHOT_DIR is set.
    if (const QString folder = qEnvironmentVariable("LTF_SCREENSHOT_DIR"); !folder.isEmpty()) {
        EXPECT_TRUE(picture.save(folder + QStringLiteral("/welcome.png")));
    }
    // The menu is closed so that its popup does not outlive the test.
    application->close();
}
