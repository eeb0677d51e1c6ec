#include "preferences/about_window_controller.h"

#include "platform/environment.h"
#include "window_test_fixture.h"

#include <QDate>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace ltf;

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
    // Set before the window is made, so the buttons build their links from this base.
    Environment::shared().makerWebsiteBaseURL = QStringLiteral("https://maker.example.com");
    QPointer<AboutWindowController> window = new AboutWindowController();
    window->showWindow();
    QTest::mouseClick(window->acknowledgmentsButton(), Qt::LeftButton);
    QTest::mouseClick(window->supportButton(), Qt::LeftButton);
    using Request = RecordingWorkspace::Request;
    // One request per button, in the order of the clicks.
    EXPECT_EQ(workspace->requests(),
              (QList<Request>{{QStringLiteral("openURL"), QStringLiteral("https://maker.example.com/lanternfold/acknowledgments/")},
                              {QStringLiteral("openURL"), QStringLiteral("https://maker.example.com/support/")}}));
}

