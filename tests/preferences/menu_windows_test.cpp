#include "app/window_factory.h"
#include "shell/app_delegate.h"
#include "shell/main_window_controller.h"
#include "window_test_fixture.h"

#include <QAction>
#include <QMainWindow>

using namespace ltf;
using ltf::test::spinUntil;

class MenuWindowsTest : public ltf::test::WindowTest {};

// About and Join Newsletter: each menu item shows its one window, the same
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
