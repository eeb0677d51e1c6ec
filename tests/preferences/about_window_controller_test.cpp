#include "preferences/about_window_controller.h"

#include "app/window_factory.h"
#include "platform/environment.h"
#include "shell/app_delegate.h"
#include "shell/main_window_controller.h"
#include "window_test_fixture.h"

#include <QAction>
#include <QDate>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace ltf;
using ltf::test::spinUntil;

class AboutWindowTest : public ltf::test::WindowTest {};

TEST_F(AboutWindowTest, ShowsTheBuildsVersionAndThisYearsNotice)
{
    QPointer<AboutWindowController> window = new AboutWindowController();
    window->showWindow();
    EXPECT_EQ(window->lblVersion()->text(), QStringLiteral("Version 7.0"));
    const QString year = QString::number(QDate::currentDate().year());
    EXPECT_TRUE(window->lblCopyright()->text().contains(QStringLiteral("\u2013") + year))
        << window->lblCopyright()->text().toStdString();
}

TEST_F(AboutWindowTest, TheButtonsOpenTheMakersPagesInTheBrowser)
{
    Environment::shared().makerWebsiteBaseURL = QStringLiteral("https://maker.example.com");
    QPointer<AboutWindowController> window = new AboutWindowController();
    window->showWindow();
    QTest::mouseClick(window->acknowledgmentsButton(), Qt::LeftButton);
    QTest::mouseClick(window->supportButton(), Qt::LeftButton);
    using Request = RecordingWorkspace::Request;
    EXPECT_EQ(workspace->requests(),
              (QList<Request>{{QStringLiteral("openURL"), QStringLiteral("https://maker.example.com/lanternfold/acknowledgments/")},
                              {QStringLiteral("openURL"), QStringLiteral("https://maker.example.com/support/")}}));
}

TEST_F(AboutWindowTest, TheMenuItemShowsOneAboutWindowAndANewOneAfterItCloses)
{
    AppDelegate delegate;
    delegate.setWindowFactory(preferencesWindowFactory());
    MainWindowController mainWindow(&delegate);
    auto* item = mainWindow.window()->findChild<QAction*>(QStringLiteral("mnuAbout"));
    ASSERT_NE(item, nullptr);

    item->trigger();
    QPointer<QWidget> first = delegate.aboutWindowController();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_NE(first->findChild<QLabel*>(QStringLiteral("lblVersion")), nullptr);
    item->trigger();
    EXPECT_EQ(delegate.aboutWindowController(), first.data());

    first->close();
    ASSERT_TRUE(spinUntil([&] { return !first; }));
    EXPECT_EQ(delegate.aboutWindowController(), nullptr);
    item->trigger();
    ASSERT_NE(delegate.aboutWindowController(), nullptr);
    EXPECT_TRUE(delegate.aboutWindowController()->isVisible());
}
