// The detail form's LAN URL row tells which websites are left out of the LAN
// announcements, and why.
#include "main_window_fixture.h"

#include "platform/host_info.h"
#include "sharing/keys.h"

using namespace ltf;
using namespace ltf::test;

TEST_F(MainWindowTest, TheLANURLRowOfAWebsiteThatCannotBeAnnouncedIsMarkedAndSaysWhy)
{
    HostInfo::setAddressProvider([] { return QStringList{QStringLiteral("203.0.113.20")}; });
    Defaults::standard().setBool(QString::fromLatin1(kShareLAN), true);
    Defaults::standard().setString(QString::fromLatin1(kSharePIN), QStringLiteral("1234"));
    // With ".203.0.113.20.nip.io:8080" the name makes 64 bytes: one too many.
    const QString longName(39, QLatin1Char('l'));
    addWebsite(longName, makeFolder(QStringLiteral("Sites/long")));
    addWebsite(QStringLiteral("shop"), makeFolder(QStringLiteral("Sites/shop")));
    launch();
    auto* lanURL = form()->findChild<QLineEdit*>(QStringLiteral("txtXIPURL"));
    auto* mark = form()->findChild<QAction*>(QStringLiteral("actLANAnnouncementProblem"));
    ASSERT_NE(lanURL, nullptr);
    ASSERT_NE(mark, nullptr);

    clickRow(longName);
    ASSERT_TRUE(spinUntil([&] { return mark->isVisible(); }));
    EXPECT_TRUE(lanURL->toolTip().startsWith(QStringLiteral("\u201c%1\u201d is not announced on the local network").arg(longName)))
        << lanURL->toolTip().toStdString();
    EXPECT_EQ(mark->toolTip(), lanURL->toolTip());

    clickRow(QStringLiteral("shop"));
    settle();
    EXPECT_FALSE(mark->isVisible());
    EXPECT_TRUE(lanURL->toolTip().isEmpty());

    // A shorter name is announced, and the mark goes.
    clickRow(longName);
    settle();
    ASSERT_TRUE(mark->isVisible());
    typeInto(fields()->txtDomainName, QString(38, QLatin1Char('l')));
    QTest::keyClick(fields()->txtDomainName, Qt::Key_Return);
    EXPECT_TRUE(spinUntil([&] { return !mark->isVisible(); }));
    EXPECT_TRUE(lanURL->toolTip().isEmpty());
    HostInfo::setAddressProvider(nullptr);
}
