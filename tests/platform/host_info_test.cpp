#include "platform/host_info.h"

#include <QFile>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>

#include <gtest/gtest.h>

namespace {

// The addresses and the name read from the system are those Qt Network
// reports for this host: every interface that is up, IPv4 and IPv6 in
// their usual text forms, link-local ones without their scope.
TEST(HostInfo, AnswersWhatQtNetworkSeesOnThisHost)
{
    QStringList expected;
    for (QHostAddress address : QNetworkInterface::allAddresses()) {
        address.setScopeId(QString());
        expected << address.toString();
    }
    QStringList addresses = ltf::HostInfo::addresses();
    expected.sort();
    addresses.sort();
    EXPECT_EQ(addresses, expected);
    EXPECT_TRUE(addresses.contains(QStringLiteral("127.0.0.1")));
    for (const QString& address : addresses)
        EXPECT_FALSE(address.contains(QLatin1Char('%'))) << address.toStdString();

    QFile machineInfo(QStringLiteral("/etc/machine-info"));
    if (machineInfo.open(QIODevice::ReadOnly) && machineInfo.readAll().contains("PRETTY_HOSTNAME="))
        GTEST_SKIP() << "this host has a name for people";
    EXPECT_EQ(ltf::HostInfo::localizedName(), QHostInfo::localHostName());
}

} // namespace
