/*
 * Tests the advertiser against a recording publisher instead of a daemon. The fixture installs
 * that recorder as the shared publisher, supplies the computer name from a member the test can
 * change, and points the port-forwarding unit path into the test home. Each test sets the sharing
 * defaults and LAN address, creates websites and then makes the shared advertiser. It checks what
 * the recorder currently holds as published, and the history of publish and stop calls it saw.
 * pass() posts a note, flushes the store and spins, so a pass has finished before the checks run.
 */
#include "platform/defaults.h"
#include "platform/environment.h"
#include "platform/host_info.h"
#include "platform/notification_center.h"
#include "platform/service_publisher.h"
#include "sharing/bonjour_advertiser.h"
#include "sharing/ip_address.h"
#include "sharing/keys.h"
#include "store/keys.h"
#include "store/string_extras.h"
#include "support/log_capture.h"
#include "support/spin.h"
#include "support/store_fixture.h"

#include <QRegularExpression>

using namespace ltf;
using ltf::test::spinUntil;

class BonjourAdvertiserTest : public ltf::test::StoreTest {
protected:
    // The recorder is made shared before any advertiser exists, so every record goes to it. The
    // name lambda reads computerName on each call, so a test can rename the machine mid-run.
    void SetUp() override
    {
        StoreTest::SetUp();
        publisher = std::make_shared<RecordingServicePublisher>();
        ServicePublisher::setShared(publisher);
        HostInfo::setNameProvider([this] { return computerName; });
        // No file exists here at first, so websites use port 8080. Writing this file later
        // switches them to 80.
        Environment::shared().portForwardingUnitPath = home() + QStringLiteral("/ports.service");
    }
    void TearDown() override
    {
        // Cleared so nothing calls the lambda that captured this fixture after it is gone.
        HostInfo::setNameProvider(nullptr);
        StoreTest::TearDown();
    }

    // A null pin removes the key instead of storing a value; this is the "no PIN" case.
    void sharing(bool lan, const QString& pin = QString())
    {
        Defaults::standard().setBool(QString::fromLatin1(kShareLAN), lan);
        if (pin.isNull())
            Defaults::standard().removeObject(QString::fromLatin1(kSharePIN));
        else
            Defaults::standard().setString(QString::fromLatin1(kSharePIN), pin);
    }
    WebsitePtr site(const QString& name, bool enabled = true, bool group = false)
    {
        const QString folder = makeFolder(QStringLiteral("sites/") + name);
        return createWebsite([&](Website& w) {
            w.setDomainName(name);
            w.setLocalPath(folder);
            w.setEnabledValue(enabled);
        }, group);
    }
    // Runs a pass the way a notification does and waits for it.
    void pass(const char* note = NOTE_SHARING_CHANGED)
    {
        NotificationCenter::defaultCenter().post(QString::fromLatin1(note));
        store->flush();
        // The fixed spin after the flush gives the queued pass time to finish, even where no count
        // is expected to change.
        ltf::test::spinFor(30);
    }
    // Compares the exact type, trailing dot included.
    QList<ServiceRecord> published(const char* type) const
    {
        QList<ServiceRecord> result;
        for (const ServiceRecord& s : publisher->published())
            if (s.type == QLatin1String(type))
                result << s;
        return result;
    }

    QString computerName = QStringLiteral("Studio Mac");
    std::shared_ptr<RecordingServicePublisher> publisher;
};

TEST_F(BonjourAdvertiserTest, WhatIsPublishedFollowsTheSharingSettings)
{
    site(QStringLiteral("alpha"));
    site(QStringLiteral("beta"));
    site(QStringLiteral("off"), false);
    site(QStringLiteral("folder"), true, true);

    struct Case {
        const char* name;
        bool lan;
        const char* pin;
        const char* address;
        int machines;
        int websites;
    };
    // Cases run in order against one advertiser, so they also test transitions. "on again" follows
    // "no PIN" and needs a republish. Without an address only the machine is announced. Two
    // websites come out of four, because "off" is disabled and "folder" is a group.
    const Case cases[] = {
        {"on, PIN, no LAN address", true, "1234", nullptr, 1, 0},
        {"on, PIN, address: two valid websites", true, "1234", "203.0.113.20", 1, 2},
        {"on, no PIN", true, nullptr, "203.0.113.20", 0, 0},
        {"on again", true, "1234", "203.0.113.20", 1, 2},
        {"off", false, "1234", "203.0.113.20", 0, 0},
    };
    // Made once before the loop so every pass goes to the same instance.
    BonjourAdvertiser::sharedInstance();
    for (const Case& c : cases) {
        sharing(c.lan, c.pin ? QString::fromLatin1(c.pin) : QString());
        IPAddress::sharedInstance().setIpAddress(c.address ? QString::fromLatin1(c.address) : QString());
        pass();
        EXPECT_EQ(published("_ltf._tcp.").size(), c.machines) << c.name;
        EXPECT_EQ(published("_http._tcp.").size(), c.websites) << c.name;
    }
}

TEST_F(BonjourAdvertiserTest, TheMachineServiceCarriesHashesAndAnIdentifierMadeWhenMissing)
{
    sharing(true, QStringLiteral("4711"));
    ltf::test::LogCapture log;
    BonjourAdvertiser::sharedInstance();
    ASSERT_TRUE(spinUntil([&] { return published("_ltf._tcp.").size() == 1; }));

    const QString uuid = Defaults::standard().stringForKey(QString::fromLatin1(kShareUUID));
    // The identifier is absent at first; the advertiser creates it in uppercase 8-4-4-4-12 hex and
    // stores it in the defaults.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$")).match(uuid).hasMatch());
    const Environment& environment = Environment::shared();
    // The name hash is MD5 of computer name, PIN and nameHashConstant joined, e.g. "Studio
    // Mac4711" followed by the constant.
    const QString hashed = MD5String(QStringLiteral("Studio Mac4711") + environment.nameHashConstant);
    const ServiceRecord machine = published("_ltf._tcp.").first();
    EXPECT_EQ(machine.name, QStringLiteral("Lanternfold ") + hashed);
    EXPECT_EQ(machine.port, 80);
    // Compared as a list, so the TXT keys must also come in this order.
    EXPECT_EQ(machine.txt, (QList<QPair<QString, QString>>{{QStringLiteral("PIN"), MD5String(QStringLiteral("4711") + environment.pinHashConstant)},
                                                           {QStringLiteral("hostName"), QStringLiteral("Studio Mac")},
                                                           {QStringLiteral("hashedName"), hashed},
                                                           {QStringLiteral("UUID"), uuid}}));

    // A new computer name shows at the next pass; the identifier stays.
    computerName = QStringLiteral("Attic Mac");
    // The PIN is unchanged; the note only triggers a pass that reads the new computer name.
    pass(NOTE_SHARE_PIN_CHANGED);
    const ServiceRecord renamed = published("_ltf._tcp.").first();
    EXPECT_EQ(renamed.txtValue(QStringLiteral("hostName")), QStringLiteral("Attic Mac"));
    EXPECT_EQ(renamed.name, QStringLiteral("Lanternfold ") + MD5String(QStringLiteral("Attic Mac4711") + environment.nameHashConstant));
    EXPECT_EQ(renamed.txtValue(QStringLiteral("UUID")), uuid);

    // The PIN itself is nowhere: not in a record, not in the log.
    for (const ServiceRecord& s : publisher->published()) {
        EXPECT_FALSE(s.name.contains(QStringLiteral("4711")));
        for (const auto& [key, value] : s.txt)
            EXPECT_FALSE(value.contains(QStringLiteral("4711"))) << key.toStdString();
    }
    for (const QString& line : log.lines())
        EXPECT_FALSE(line.contains(QStringLiteral("4711")));
}

TEST_F(BonjourAdvertiserTest, WebsiteServicesFollowThePortAndEveryChangeRepublishesThemAll)
{
    sharing(true, QStringLiteral("1234"));
    IPAddress::sharedInstance().setIpAddress(QStringLiteral("203.0.113.20"));
    WebsitePtr alpha = site(QStringLiteral("alpha"));
    site(QStringLiteral("beta"));
    // Websites the apply does not serve are not announced either.
    site(QStringLiteral("my_site"));
    site(QStringLiteral("BETA"));
    BonjourAdvertiser::sharedInstance();
    ASSERT_TRUE(spinUntil([&] { return published("_http._tcp.").size() == 2; }));
    // Spins again after reaching two and rechecks, so a later pass that added them would still be
    // caught.
    ltf::test::spinFor(30);
    EXPECT_EQ(published("_http._tcp.").size(), 2);
    ServiceRecord first = published("_http._tcp.").first();
    // While no forwarding unit exists, the name is the domain, the LAN address and nip.io with a
    // ":8080" suffix.
    EXPECT_EQ(first.name, QStringLiteral("alpha.203.0.113.20.nip.io:8080"));
    EXPECT_EQ(first.port, 8080);
    EXPECT_EQ(first.txt, (QList<QPair<QString, QString>>{{QStringLiteral("PIN"), BonjourAdvertiser::pinHash(QStringLiteral("1234"))},
                                                         {QStringLiteral("provider"), QStringLiteral("Lanternfold")}}));

    // The port-forwarding helper is installed.
    writeFile(QStringLiteral("ports.service"), "[Service]\nExecStart=/bin/bash\n");
    pass(NOTE_PORT_CHANGED);
    first = published("_http._tcp.").first();
    // With the unit file present and the port note posted, the suffix goes and both service types
    // use port 80.
    EXPECT_EQ(first.name, QStringLiteral("alpha.203.0.113.20.nip.io"));
    EXPECT_EQ(first.port, 80);
    EXPECT_EQ(published("_ltf._tcp.").first().port, 80);

    // Disabling one website withdraws every service and publishes the rest anew.
    publisher->clearHistory();
    edit(alpha, [](Website& w) { w.setEnabledValue(false); });
    ASSERT_TRUE(spinUntil([&] { return published("_http._tcp.").size() == 1; }));
    // Flush and spin so the whole republish is recorded, not just the withdrawal the count showed.
    store->flush();
    ltf::test::spinFor(30);
    const QStringList history = publisher->history();
    EXPECT_TRUE(history.contains(QStringLiteral("stop _http._tcp. alpha.203.0.113.20.nip.io")));
    EXPECT_TRUE(history.contains(QStringLiteral("stop _http._tcp. beta.203.0.113.20.nip.io")));
    EXPECT_TRUE(history.contains(QStringLiteral("publish _http._tcp. beta.203.0.113.20.nip.io")));
    // The machine service is published again too, although only a website changed.
    EXPECT_TRUE(history.contains(QStringLiteral("publish _ltf._tcp. ") + published("_ltf._tcp.").first().name));
}

TEST_F(BonjourAdvertiserTest, AWebsiteWhoseNameIsTooLongToAnnounceIsLeftOutAndTheReasonIsKept)
{
    sharing(true, QStringLiteral("1234"));
    IPAddress::sharedInstance().setIpAddress(QStringLiteral("203.0.113.20"));
    site(QStringLiteral("alpha"));
    // 39 letters and ".203.0.113.20.nip.io:8080" make 64 bytes, one too many.
    WebsitePtr longer = site(QString(39, QLatin1Char('l')));
    // Counts NotificationLANAnnouncementsDidChange posts; the observer object ties the
    // registration to this test.
    int notes = 0;
    QObject observer;
    NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(NotificationLANAnnouncementsDidChange),
                                                    [&](const QVariant&) { ++notes; }, &observer);
    ltf::test::LogCapture log;
    BonjourAdvertiser& advertiser = BonjourAdvertiser::sharedInstance();
    ASSERT_TRUE(spinUntil([&] { return published("_http._tcp.").size() == 1; }));
    const QString problem = advertiser.announcementProblem(longer->guid());
    EXPECT_TRUE(problem.contains(QStringLiteral("is 64 bytes long"))) << problem.toStdString();
    EXPECT_TRUE(problem.contains(QStringLiteral("Shorten the website's name to 38 characters or fewer"))) << problem.toStdString();
    EXPECT_EQ(log.lines().filter(QStringLiteral("is not announced on the local network")).size(), 1);
    // One note for the pass that first found the problem.
    EXPECT_EQ(notes, 1);

    // Another pass with nothing new says nothing new; a shorter name is announced.
    pass();
    // An unchanged problem brings neither a note nor a second log line.
    EXPECT_EQ(notes, 1);
    EXPECT_EQ(log.lines().filter(QStringLiteral("is not announced on the local network")).size(), 1);
    // 38 letters plus the 25-byte suffix make 63 bytes, which fits.
    edit(longer, [](Website& w) { w.setDomainName(QString(38, QLatin1Char('l'))); });
    ASSERT_TRUE(spinUntil([&] { return published("_http._tcp.").size() == 2; }));
    EXPECT_TRUE(advertiser.announcementProblem(longer->guid()).isEmpty());
    // Clearing the problem is a change too, so a second note is posted.
    EXPECT_EQ(notes, 2);
}
