/*
 * Checks how IPAddress picks a LAN address from a list that a stubbed HostInfo provider supplies,
 * and checks the rule that decides which strings qualify. The pick helper installs the provider,
 * counts NOTE_IP_CHANGED notifications sent by the shared instance, and collects every address
 * that fetchCurrentIPAddress hands to its block. The tests then compare the handed-out addresses,
 * the notification count, the stored ipAddress and StoreHooks::lanAddress, which is expected to
 * mirror it.
 */
#include "platform/host_info.h"
#include "platform/notification_center.h"
#include "sharing/ip_address.h"
#include "store/keys.h"
#include "store/store_hooks.h"
#include "support/spin.h"
#include "support/temp_home.h"

using namespace ltf;

class IPAddressTest : public ltf::test::TempHomeTest {
protected:
    // The stub set by pick is removed before the base teardown, so it does not outlive the test
    // that installed it.
    void TearDown() override
    {
        HostInfo::setAddressProvider(nullptr);
        TempHomeTest::TearDown();
    }
    // Picks from the given addresses; answers the addresses handed out, in order.
    QStringList pick(const QStringList& addresses, int expected, int* notifications)
    {
        // The lambda copies the list, so the provider stays valid after pick returns and until
        // TearDown clears it.
        HostInfo::setAddressProvider([addresses] { return addresses; });
        *notifications = 0;
        // Each notification increments the caller's counter, so the count shows how many times the
        // stored address changed during this pick.
        NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(NOTE_IP_CHANGED),
                                                        [notifications](const QVariant&) { ++*notifications; },
                                                        &IPAddress::sharedInstance());
        QStringList handed;
        IPAddress::sharedInstance().fetchCurrentIPAddress([&](const QString& a) {
            EXPECT_EQ(IPAddress::sharedInstance().ipAddress(), a); // stored before the block runs
            handed << a;
        });
        // With expected at 0 this returns at once; the 50 ms wait after it is then what would
        // catch a late, unexpected announcement.
        ltf::test::spinUntil([&] { return handed.size() >= expected; });
        ltf::test::spinFor(50); // nothing more arrives
        return handed;
    }
};

TEST_F(IPAddressTest, ChoosesTheLastQualifyingAddressInSortedOrder)
{
    int notes = 0;
    // Of the four inputs only the first qualifies; the loopback, link-local IPv6 and 172.17
    // entries are dropped, so one address is handed out and one notification is sent.
    EXPECT_EQ(pick({QStringLiteral("203.0.113.20"), QStringLiteral("127.0.0.1"), QStringLiteral("fe80::1"), QStringLiteral("172.17.0.1")}, 1, &notes),
              QStringList{QStringLiteral("203.0.113.20")});
    EXPECT_EQ(notes, 1);
    EXPECT_EQ(IPAddress::sharedInstance().ipAddress(), QStringLiteral("203.0.113.20"));
    EXPECT_EQ(StoreHooks::lanAddress(), QStringLiteral("203.0.113.20"));
}

TEST_F(IPAddressTest, EveryQualifyingAddressIsAnnouncedInTurn)
{
    int notes = 0;
    // Both qualify and are announced in string-sorted order, so the one starting with 198 comes
    // first; the one handed out last stays stored.
    EXPECT_EQ(pick({QStringLiteral("203.0.113.20"), QStringLiteral("198.51.100.7")}, 2, &notes),
              (QStringList{QStringLiteral("198.51.100.7"), QStringLiteral("203.0.113.20")}));
    EXPECT_EQ(notes, 2);
    EXPECT_EQ(IPAddress::sharedInstance().ipAddress(), QStringLiteral("203.0.113.20"));
}

TEST_F(IPAddressTest, NoQualifyingAddressLeavesItAbsent)
{
    int notes = 0;
    // The 172.16, IPv6 loopback and IPv4 loopback entries all fail the rule, so the block never
    // runs, nothing is stored and the store hook stays empty.
    EXPECT_TRUE(pick({QStringLiteral("172.16.4.2"), QStringLiteral("::1"), QStringLiteral("127.0.0.1")}, 0, &notes).isEmpty());
    EXPECT_EQ(notes, 0);
    EXPECT_TRUE(IPAddress::sharedInstance().ipAddress().isEmpty());
    EXPECT_TRUE(StoreHooks::lanAddress().isEmpty());
}

TEST(IPAddressRules, WhatQualifies)
{
    // Malformed forms such as an empty octet, letters, a sign or an empty string are expected to
    // fail, while a bare number without dots is expected to qualify.
    const std::pair<const char*, bool> cases[] = {
        {"203.0.113.20", true}, {"198.51.100.7", true},   {"127.0.0.1", false}, {"172.16.4.2", false},
        {"fe80::1", false},     {"1.2..3", false},    {"1.2.3.4a", false},  {"1.2.3.-4", false},
        {"", false},            {"12", true},
    };
    for (const auto& [address, qualifies] : cases)
        EXPECT_EQ(IPAddress::qualifies(QString::fromLatin1(address)), qualifies) << address;
}
