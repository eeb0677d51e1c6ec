// The LAN announcements through a real Avahi daemon (private, loopback only).
#include "platform/defaults.h"
#include "platform/host_info.h"
#include "platform/notification_center.h"
#include "platform/service_publisher.h"
#include "sharing/bonjour_advertiser.h"
#include "sharing/ip_address.h"
#include "sharing/keys.h"
#include "support/avahi_fixture.h"
#include "support/log_capture.h"
#include "support/spin.h"
#include "support/store_fixture.h"

using namespace ltf;
using ltf::test::spinUntil;

class AvahiPublisherTest : public ltf::test::StoreTest {
protected:
    // Browses the private daemon once for the given type and keeps only the lines containing the
    // text; only the first member of the returned pair is read. Each call is a fresh snapshot,
    // which is what lets spinUntil poll it.
    QStringList lines(const char* type, const QString& containing) const
    {
        QStringList result;
        for (const QString& line : avahi.browse(QString::fromLatin1(type)).first)
            if (line.contains(containing))
                result << line;
        return result;
    }
    // Started, restarted and browsed by the test; as a fixture member it outlives everything the
    // test body creates.
    ltf::test::PrivateAvahi avahi;
};

TEST_F(AvahiPublisherTest, ServicesAppearWithTheirTXTFollowTheDaemonAndVanishWhenSharingGoesOff)
{
    // Done before ServicePublisher::make so the publisher built on the next lines finds the
    // private daemon's address already set.
    avahi.setBusAddress();
    HostInfo::setNameProvider([] { return QStringLiteral("Studio Mac"); });
    auto publisher = ServicePublisher::make(QStringLiteral("avahi"));
    ServicePublisher::setShared(publisher);

    // Before the daemon runs: nothing is published, one line says why, and
    // what waits is announced once the daemon starts.
    ServiceRecord early;
    early.type = QStringLiteral("_http._tcp.");
    early.name = QStringLiteral("early");
    early.port = 8080;
    early.txt = {{QStringLiteral("provider"), QStringLiteral("early-bird")}};
    ServicePublisher::Handle waiting = 0;
    {
        ltf::test::LogCapture log;
        // A record published and stopped at once must never be announced later, so only the second
        // handle is left waiting. Across both calls the log must say exactly once why nothing went
        // out.
        publisher->stop(publisher->publish(early));
        waiting = publisher->publish(early);
        EXPECT_EQ(log.lines().filter(QStringLiteral("Avahi is not available")).size(), 1);
    }

    // An empty string means the daemon started; any other text is the reason to skip. The name
    // provider is reset first because GTEST_SKIP leaves the test body before the cleanup at its
    // end.
    const QString why = avahi.start();
    if (!why.isEmpty()) {
        HostInfo::setNameProvider(nullptr);
        GTEST_SKIP() << why.toStdString();
    }
    // Exactly one line shows that the stopped copy of the same record stayed withdrawn while the
    // waiting one was announced.
    EXPECT_TRUE(spinUntil([&] { return lines("_http._tcp", QStringLiteral("provider=early-bird")).size() == 1; }));
    publisher->stop(waiting);

    Defaults::standard().setBool(QString::fromLatin1(kShareLAN), true);
    Defaults::standard().setString(QString::fromLatin1(kSharePIN), QStringLiteral("4711"));
    IPAddress::sharedInstance().setIpAddress(QStringLiteral("203.0.113.20"));
    // Three websites, but the 50-letter name is too long for DNS-SD, so only two are expected
    // below.
    for (const QString& name : {QStringLiteral("alpha"), QStringLiteral("beta"), QString(50, QLatin1Char('l'))}) {
        const QString folder = makeFolder(QStringLiteral("sites/") + name);
        createWebsite([&](Website& w) {
            w.setDomainName(name);
            w.setLocalPath(folder);
        });
    }
    ltf::test::LogCapture log;
    BonjourAdvertiser& advertiser = BonjourAdvertiser::sharedInstance();

    const QString pinHash = BonjourAdvertiser::pinHash(QStringLiteral("4711"));
    auto websites = [&] { return lines("_http._tcp", QStringLiteral("provider=Lanternfold")); };
    auto machines = [&] { return lines("_ltf._tcp", QStringLiteral("hashedName=")); };
    // ASSERT, because the checks that follow read lines out of this result.
    ASSERT_TRUE(spinUntil([&] { return websites().size() == 2; }));
    EXPECT_EQ(websites().filter(QStringLiteral(";alpha.203.0.113.20.nip.io:8080;")).size(), 1) << websites().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(websites().filter(QStringLiteral(";beta.203.0.113.20.nip.io:8080;")).size(), 1);
    for (const QString& line : websites()) {
        EXPECT_TRUE(line.contains(QStringLiteral(";8080;"))) << line.toStdString();
        EXPECT_TRUE(line.contains(QStringLiteral("\"PIN=") + pinHash + QLatin1Char('"'))) << line.toStdString();
    }
    // The 50-letter website's name is too long for DNS-SD: left out, and said why.
    EXPECT_TRUE(log.contains(QStringLiteral("is not announced on the local network")));

    ASSERT_TRUE(spinUntil([&] { return !machines().isEmpty(); }));
    // first() cannot be empty here, because the ASSERT above waited for a line.
    const QString machine = machines().first();
    const ServiceRecord& record = *advertiser.ltfAdvertiser();
    EXPECT_TRUE(machine.contains(QStringLiteral(";") + record.name + QStringLiteral(";_ltf._tcp;"))) << machine.toStdString();
    EXPECT_TRUE(machine.contains(QStringLiteral(";80;"))) << machine.toStdString();
    for (const char* key : {"PIN", "hostName", "hashedName", "UUID"})
        EXPECT_TRUE(machine.contains(QStringLiteral("\"%1=%2\"").arg(QString::fromLatin1(key), record.txtValue(QString::fromLatin1(key)))))
            << key << " in " << machine.toStdString();
    // Only the PIN's hash may travel; the clear PIN appears in no field of the line.
    EXPECT_FALSE(machine.contains(QStringLiteral("4711")));

    // The daemon restarts: everything comes back without a website change.
    avahi.restartDaemon();
    // Waiting for the log line first means the next wait sees the records published again, not
    // stale ones listed before the loss was noticed.
    ASSERT_TRUE(spinUntil([&] { return log.contains(QStringLiteral("The Avahi daemon went away")); }));
    EXPECT_TRUE(spinUntil([&] { return websites().size() == 2 && machines().size() == 1; }));

    Defaults::standard().setBool(QString::fromLatin1(kShareLAN), false);
    // The note makes the advertiser act on the changed setting, and the wait then expects both
    // service types to be withdrawn.
    NotificationCenter::defaultCenter().post(QString::fromLatin1(NOTE_SHARING_CHANGED));
    EXPECT_TRUE(spinUntil([&] { return websites().isEmpty() && machines().isEmpty(); }));

    ltf::test::resetProcessState(); // the advertiser and the publisher go before the daemon
    HostInfo::setNameProvider(nullptr);
}
