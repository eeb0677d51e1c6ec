/*
 * Answers the host's interface addresses and its human-readable name, either from the system or
 * from functions that tests install. Both providers live in function-local statics behind one
 * shared mutex. Each query copies its provider under the lock and calls it after the lock is
 * released. An empty provider means the real lookup is used.
 */
#include "platform/host_info.h"

#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>

#include <mutex>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace ltf {

namespace {
std::mutex& providerMutex()
{
    static std::mutex m;
    return m;
}
std::function<QStringList()>& provider()
{
    static std::function<QStringList()> p;
    return p;
}
std::function<QString()>& nameProvider()
{
    static std::function<QString()> p;
    return p;
}
} // namespace

void HostInfo::setNameProvider(std::function<QString()> replacement)
{
    std::lock_guard<std::mutex> lock(providerMutex());
    nameProvider() = std::move(replacement);
}

void HostInfo::setAddressProvider(std::function<QStringList()> replacement)
{
    std::lock_guard<std::mutex> lock(providerMutex());
    provider() = std::move(replacement);
}

QStringList HostInfo::addresses()
{
    std::function<QStringList()> replacement;
    {
        std::lock_guard<std::mutex> lock(providerMutex());
        // Copying and then calling outside the lock lets a provider call the setters without
        // deadlocking on the mutex.
        replacement = provider();
    }
    if (replacement)
        return replacement();
    // The addresses of the interfaces that are up, without a scope.
    QStringList result;
    ifaddrs* interfaces = nullptr;
    if (::getifaddrs(&interfaces) != 0)
        return result;
    // Interfaces that are down, and entries without an address, are skipped.
    for (const ifaddrs* each = interfaces; each; each = each->ifa_next) {
        if (!each->ifa_addr || !(each->ifa_flags & IFF_UP))
            continue;
        char text[INET6_ADDRSTRLEN] = {};
        const int family = each->ifa_addr->sa_family;
        if (family == AF_INET)
            ::inet_ntop(family, &reinterpret_cast<const sockaddr_in*>(each->ifa_addr)->sin_addr, text, sizeof text);
        else if (family == AF_INET6)
            ::inet_ntop(family, &reinterpret_cast<const sockaddr_in6*>(each->ifa_addr)->sin6_addr, text, sizeof text);
        // Families other than IPv4 and IPv6 leave text empty, so they add nothing to the list.
        if (*text)
            result << QString::fromLatin1(text);
    }
    ::freeifaddrs(interfaces);
    return result;
}

QString HostInfo::localizedName()
{
    std::function<QString()> replacement;
    {
        std::lock_guard<std::mutex> lock(providerMutex());
        replacement = nameProvider();
    }
    if (replacement)
        return replacement();
    QFile machineInfo(QStringLiteral("/etc/machine-info"));
    if (machineInfo.open(QIODevice::ReadOnly)) {
        // Multiline lets ^ and $ match a single line of the file, and the quotes are optional. For
        // example, PRETTY_HOSTNAME="Lab Desk" gives Lab Desk. A value that is empty or only blanks
        // falls through to the host name.
        static const QRegularExpression pretty(QStringLiteral("^PRETTY_HOSTNAME=\"?([^\"\\n]*)\"?$"),
                                               QRegularExpression::MultilineOption);
        const auto match = pretty.match(QString::fromUtf8(machineInfo.readAll()));
        if (match.hasMatch() && !match.captured(1).trimmed().isEmpty())
            return match.captured(1).trimmed();
    }
    return QSysInfo::machineHostName();
}

} // namespace ltf
