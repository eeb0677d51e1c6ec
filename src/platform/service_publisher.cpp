/*
 * Chooses and holds the process's one service publisher. shared() builds it lazily from the
 * environment setting through make(), and keeps it in a mutex-guarded slot owned by
 * SharedInstance, so SharedInstances::resetAll() drops it and the next shared() builds it again.
 * make() returns the recording publisher for "record". Otherwise it returns the Avahi module's
 * publisher, or, when the module or its publisher is missing, one that announces nothing and gives
 * the loader's problem as its reason. RecordingServicePublisher guards its map and history with
 * its own mutex.
 */
#include "platform/service_publisher.h"

#include "platform/environment.h"
#include "platform/log.h"
#include "platform/shared_instance.h"

#include "platform/module.h"

#include <cstring>

namespace ltf {

QString ServiceRecord::txtValue(const QString& key) const
{
    // A linear scan: with a repeated key the first pair wins, and an absent key gives a null
    // QString.
    for (const auto& [k, v] : txt)
        if (k == key)
            return v;
    return QString();
}

namespace {

QString describe(const ServiceRecord& service)
{
    return service.type + QLatin1Char(' ') + service.name;
}

// What stands for the Avahi publisher when its module cannot be loaded:
// nothing is announced (the loader logged why).
class UnavailableServicePublisher : public ServicePublisher {
public:
    explicit UnavailableServicePublisher(const QString& problem)
        : m_reason(QStringLiteral("Sharing on the local network is unavailable: %1").arg(problem))
    {
    }
    // Every service is dropped, and all get handle 0, so stop() has nothing to undo.
    Handle publish(const ServiceRecord&) override { return 0; }
    void stop(Handle) override {}
    QString unavailableReason() const override { return m_reason; }

private:
    QString m_reason;
};

// The mutex makes concurrent first calls to shared() agree on a single publisher.
struct PublisherSlot {
    std::mutex mutex;
    std::shared_ptr<ServicePublisher> publisher;
};

PublisherSlot& slot()
{
    return SharedInstance<PublisherSlot>::get();
}

} // namespace

// ---- ServicePublisher

bool ServicePublisher::isValidServiceName(const QString& name)
{
    // A label of DNS: what precedes a NUL counts.
    const std::size_t bytes = std::strlen(name.toUtf8().constData());
    // The NUL cut means "a\0b" counts as 1 byte; 64 ASCII letters count as 64 bytes and fail.
    return bytes > 0 && bytes <= std::size_t(kMaxServiceNameBytes);
}

std::shared_ptr<ServicePublisher> ServicePublisher::shared()
{
    PublisherSlot& s = slot();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Also true after setShared(nullptr) or a reset, so the setting is read again then.
    if (!s.publisher)
        s.publisher = make(Environment::shared().servicePublisher);
    return s.publisher;
}

void ServicePublisher::setShared(std::shared_ptr<ServicePublisher> publisher)
{
    PublisherSlot& s = slot();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.publisher = std::move(publisher);
}

std::shared_ptr<ServicePublisher> ServicePublisher::make(const QString& setting)
{
    if (setting == QLatin1String("record"))
        return std::make_shared<RecordingServicePublisher>();
    // Any setting other than "record" lands here; a loaded module whose createPublisher() returns
    // null falls through as well.
    if (const AvahiModule* module = moduleTable<AvahiModule>(kAvahiModuleName))
        if (ServicePublisher* publisher = module->createPublisher())
            return std::shared_ptr<ServicePublisher>(publisher);
    return std::make_shared<UnavailableServicePublisher>(moduleProblem(kAvahiModuleName));
}

// ---- RecordingServicePublisher

ServicePublisher::Handle RecordingServicePublisher::publish(const ServiceRecord& service)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Handles start at 1 and are never reused, so the map's order by handle is the order of
    // publishing.
    const Handle handle = m_next++;
    m_published[handle] = service;
    m_history << QStringLiteral("publish ") + describe(service);
    return handle;
}

void RecordingServicePublisher::stop(Handle handle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_published.find(handle);
    // An unknown or already stopped handle leaves the history unchanged.
    if (it == m_published.end())
        return;
    m_history << QStringLiteral("stop ") + describe(it->second);
    m_published.erase(it);
}

QList<ServiceRecord> RecordingServicePublisher::published() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QList<ServiceRecord> result;
    for (const auto& [handle, service] : m_published)
        result << service;
    return result;
}

QStringList RecordingServicePublisher::history() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_history;
}

void RecordingServicePublisher::clearHistory()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_history.clear();
}

} // namespace ltf
