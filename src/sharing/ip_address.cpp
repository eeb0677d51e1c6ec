/*
 * Holds the LAN address behind a mutex so any thread can read it, and gives StoreHooks a getter
 * for it while the object lives. fetchCurrentIPAddress lists the host's addresses on a background
 * thread, sorts them, and posts each qualifying one to the main thread, where it is stored,
 * NOTE_IP_CHANGED is posted and the block is called.
 */
#include "sharing/ip_address.h"

#include "platform/dispatch.h"
#include "platform/host_info.h"
#include "platform/notification_center.h"
#include "platform/shared_instance.h"
#include "store/keys.h"
#include "store/store_hooks.h"

#include <QCollator>
#include <QPointer>

#include <algorithm>
#include <mutex>

namespace ltf {

IPAddress& IPAddress::sharedInstance()
{
    return SharedInstance<IPAddress>::get();
}

IPAddress::IPAddress()
{
    // The hook captures this; the destructor clears it, so the hook never calls a destroyed
    // object.
    StoreHooks::setLANAddress([this] { return ipAddress(); });
}

IPAddress::~IPAddress()
{
    StoreHooks::setLANAddress(nullptr);
}

QString IPAddress::ipAddress() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ipAddress;
}

void IPAddress::setIpAddress(const QString& address)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ipAddress = address;
}

bool IPAddress::qualifies(const QString& address)
{
    if (address == QLatin1String("127.0.0.1"))
        return false;
    // Also keeps out the machine's private network (172.17.0.10).
    if (address.startsWith(QLatin1String("172.")))
        return false;
    const QStringList parts = address.split(QLatin1Char('.'));
    for (const QString& part : parts) {
        if (part.isEmpty())
            return false;
        for (const QChar c : part)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
    }
    return true;
}

void IPAddress::fetchCurrentIPAddress(std::function<void(const QString& address)> block)
{
    QPointer<IPAddress> self(this);
    Dispatch::background([self, block = std::move(block)] {
        QStringList addresses = HostInfo::addresses();
        QCollator collator;
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        std::sort(addresses.begin(), addresses.end(),
                  [&collator](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
        for (const QString& address : addresses) {
            if (!qualifies(address))
                continue;
            Dispatch::onMain([self, block, address] {
                if (!self)
                    return;
                self->setIpAddress(address);
                NotificationCenter::defaultCenter().post(QString::fromLatin1(NOTE_IP_CHANGED));
                if (block)
                    block(address);
            });
        }
    });
}

} // namespace ltf
