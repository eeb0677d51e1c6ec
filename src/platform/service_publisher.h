#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <mutex>

namespace ltf {

// One DNS service discovery announcement.
struct ServiceRecord {
    QString domain; // empty: the default domains
    QString type;   // "_http._tcp." (a trailing dot is allowed)
    QString name;   // at most 63 bytes of UTF-8
    int port = 0;
    QList<QPair<QString, QString>> txt; // key, value (sent as UTF-8)

    QString txtValue(const QString& key) const;
};

// Announces services on the local network (Bonjour / mDNS).  Main thread.
// A service that the network refuses (an invalid name, a name taken by
// another host) is logged and leaves the others published.
//
// Which publisher is used comes from Environment::shared().servicePublisher:
//   "avahi"  (default) through the Avahi daemon (the module below)
//   "record" RecordingServicePublisher, for tests
class ServicePublisher {
public:
    using Handle = quint64;

    virtual ~ServicePublisher() = default;

    // Publishes the service; answers the handle that stops it again.
    virtual Handle publish(const ServiceRecord& service) = 0;
    // Withdraws a published service; an unknown handle is ignored.
    virtual void stop(Handle handle) = 0;
    // Why nothing can be announced, in words for the user (empty when the
    // publisher works).
    virtual QString unavailableReason() const { return QString(); }

    // Whether DNS service discovery allows the name: 1 to 63 bytes of UTF-8.
    static bool isValidServiceName(const QString& name);
    static constexpr int kMaxServiceNameBytes = 63;

    // The publisher of this process (made from the setting on first use).
    static std::shared_ptr<ServicePublisher> shared();
    // Replaces it (tests); reset between tests with the single instances.
    static void setShared(std::shared_ptr<ServicePublisher> publisher);
    static std::shared_ptr<ServicePublisher> make(const QString& setting);
};

// For tests: keeps what is published, and every publish and stop in order
// ("publish <type> <name>", "stop <type> <name>").
class RecordingServicePublisher : public ServicePublisher {
public:
    Handle publish(const ServiceRecord& service) override;
    void stop(Handle handle) override;

    // The services published now, in the order they were published.
    QList<ServiceRecord> published() const;
    QStringList history() const;
    void clearHistory();

private:
    mutable std::mutex m_mutex;
    std::map<Handle, ServiceRecord> m_published;
    QStringList m_history;
    Handle m_next = 1;
};

// The Avahi publisher lives in the module lanternfold-avahi.so (loaded by
// make("avahi")): it follows the daemon, announcing everything published
// again when the daemon starts or comes back.
struct AvahiModule {
    ServicePublisher* (*createPublisher)();
};
inline constexpr char kAvahiModuleName[] = "avahi";

} // namespace ltf
