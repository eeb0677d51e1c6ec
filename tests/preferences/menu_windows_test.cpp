#include "app/window_factory.h"
#include "preferences/of_controller.h"
#include "shell/app_delegate.h"
#include "shell/main_window_controller.h"
#include "window_test_fixture.h"

#include <QAction>
#include <QMainWindow>
#include <QStackedWidget>
#include <QTabBar>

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
        QWidget* (AppDelegate::*window)() const;
    };
    const Case cases[] = {
        {"mnuAbout", "ltf::AboutWindowController", &AppDelegate::aboutWindowController},
        {"mnuJoinNewsletter", "ltf::NewsletterWindowController", &AppDelegate::newsletterWindowController},
        {"mnuPreferences", "ltf::PreferencesWindowController", &AppDelegate::preferencesWindowController},
    };
    AppDelegate delegate;
    delegate.setWindowFactory(preferencesWindowFactory());
    MainWindowController mainWindow(&delegate);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        auto* item = mainWindow.window()->findChild<QAction*>(QString::fromLatin1(c.item));
        ASSERT_NE(item, nullptr);

        item->trigger();
        QPointer<QWidget> first = (delegate.*c.window)();
        ASSERT_TRUE(first);
        EXPECT_STREQ(first->metaObject()->className(), c.windowClass);
        EXPECT_TRUE(first->isVisible());
        item->trigger();
        EXPECT_EQ((delegate.*c.window)(), first.data());

        first->close();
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
    const std::pair<FeedbackTab, int> cases[] = {
        {FeedbackTab::Support, OFController::SupportTab},
        {FeedbackTab::Feature, OFController::FeatureTab},
        {FeedbackTab::Bug, OFController::BugTab},
    };
    for (const auto& [tab, index] : cases) {
        std::unique_ptr<QObject> front = preferencesWindowFactory().openFeedback(tab);
        auto* feedback = qobject_cast<OpenFeedback*>(front.get());
        ASSERT_NE(feedback, nullptr);
        OFController* window = feedback->windowController();
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->tabs()->currentIndex(), index);
        EXPECT_EQ(window->tabView()->currentIndex(), index);
    }
}
