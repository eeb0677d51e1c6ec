#include "platform/host_info.h"

#include <QFile>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QRegularExpression>

#include <mutex>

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
        replacement = provider();
    }
    if (replacement)
        return replacement();
    QStringList result;
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        QHostAddress plain = address;
        plain.setScopeId(QString());
        result << plain.toString();
    }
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
        static const QRegularExpression pretty(QStringLiteral("^PRETTY_HOSTNAME=\"?([^\"\\n]*)\"?$"),
                                               QRegularExpression::MultilineOption);
        const auto match = pretty.match(QString::fromUtf8(machineInfo.readAll()));
        if (match.hasMatch() && !match.captured(1).trimmed().isEmpty())
            return match.captured(1).trimmed();
    }
    return QHostInfo::localHostName();
}

} // namespace ltf
