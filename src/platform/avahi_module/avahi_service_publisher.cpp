// Announcements through the Avahi daemon: the publisher behind the "avahi"
// setting, in a module of its own so that starting the program does not
// load libavahi-client.
#include "platform/module_entry.h"
#include "platform/service_publisher.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>

#include <algorithm>
#include <map>
#include <memory>

namespace ltf {

namespace {

QString describe(const ServiceRecord& service)
{
    return service.type + QLatin1Char(' ') + service.name;
}

} // namespace

// Publishes through the Avahi daemon (libavahi-client on a threaded poll).
// Follows the daemon: while there is none nothing is published and one line
// is logged; when it starts, or comes back after a restart, everything
// published is announced again.
//
// The client and its entry groups live on Avahi's poll thread; every call
// from the main thread takes the poll's lock.  A service is committed when
// the client runs; while the daemon registers its host name (or after a
// host-name collision) the services wait and are committed again once the
// client runs.  The client waits for a daemon that is not there yet
// (AVAHI_CLIENT_NO_FAIL); when the daemon goes away the client is made anew
// on the poll thread, and when even the bus is missing that is tried again
// after a while, so the services return with the daemon.

namespace {

constexpr unsigned kFirstRetryMs = 500;
constexpr unsigned kLastRetryMs = 8000;

class AvahiServicePublisher : public ServicePublisher {
public:
    AvahiServicePublisher();
    ~AvahiServicePublisher() override;

    Handle publish(const ServiceRecord& service) override;
    void stop(Handle handle) override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

struct AvahiServicePublisher::Private {
    struct Entry {
        ServiceRecord service;
        AvahiEntryGroup* group = nullptr;
        bool refused = false;
    };

    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiTimeout* retry = nullptr; // makes the client anew
    unsigned retryMs = kFirstRetryMs;
    bool clientFailed = false; // the daemon went away: make a new client
    bool unavailableLogged = false;
    std::map<Handle, Entry> entries;
    Handle next = 1;

    static void clientCallback(AvahiClient* client, AvahiClientState state, void* userdata)
    {
        auto* self = static_cast<Private*>(userdata);
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            self->client = client; // may run inside avahi_client_new
            if (self->unavailableLogged)
                moduleLog(QStringLiteral("The Avahi daemon runs: the LAN services are announced"));
            self->unavailableLogged = false;
            self->commitAll();
            break;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            for (auto& [handle, entry] : self->entries)
                if (entry.group)
                    avahi_entry_group_reset(entry.group);
            break;
        case AVAHI_CLIENT_FAILURE:
            moduleLog(QStringLiteral("The Avahi daemon went away: %1; the LAN services return with it")
                           .arg(QString::fromUtf8(avahi_strerror(avahi_client_errno(client)))));
            self->unavailableLogged = true;
            self->clientFailed = true;
            // Not from inside the client's own callback.
            self->scheduleRetry(0);
            break;
        case AVAHI_CLIENT_CONNECTING:
            if (!self->unavailableLogged)
                moduleLog(QStringLiteral("LAN services are not announced until the Avahi daemon runs"));
            self->unavailableLogged = true;
            break;
        }
    }

    static void groupCallback(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata)
    {
        auto* self = static_cast<Private*>(userdata);
        if (state != AVAHI_ENTRY_GROUP_COLLISION && state != AVAHI_ENTRY_GROUP_FAILURE)
            return;
        for (auto& [handle, entry] : self->entries) {
            if (entry.group != group)
                continue;
            moduleLog(QStringLiteral("The LAN service %1 was refused: %2")
                           .arg(describe(entry.service),
                                state == AVAHI_ENTRY_GROUP_COLLISION
                                    ? QStringLiteral("its name is taken")
                                    : QString::fromUtf8(avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group))))));
        }
    }

    static void retryCallback(AvahiTimeout*, void* userdata)
    {
        auto* self = static_cast<Private*>(userdata);
        const AvahiPoll* api = avahi_threaded_poll_get(self->poll);
        api->timeout_update(self->retry, nullptr); // disarmed until needed again
        self->ensureClient();
    }

    void scheduleRetry(unsigned milliseconds)
    {
        timeval when{};
        avahi_elapse_time(&when, milliseconds, 0);
        const AvahiPoll* api = avahi_threaded_poll_get(poll);
        if (retry)
            api->timeout_update(retry, &when);
        else
            retry = api->timeout_new(api, &when, &Private::retryCallback, this);
    }

    bool running() const { return client && !clientFailed && avahi_client_get_state(client) == AVAHI_CLIENT_S_RUNNING; }

    void commitAll()
    {
        for (auto& [handle, entry] : entries)
            commit(entry);
    }

    // Adds the entry's service to its group and commits it.
    void commit(Entry& entry)
    {
        if (entry.refused || !running())
            return;
        if (!entry.group)
            entry.group = avahi_entry_group_new(client, &Private::groupCallback, this);
        if (!entry.group) {
            refuse(entry, avahi_client_errno(client));
            return;
        }
        if (!avahi_entry_group_is_empty(entry.group))
            return;

        AvahiStringList* txt = nullptr;
        for (const auto& [key, value] : entry.service.txt)
            txt = avahi_string_list_add_pair(txt, key.toUtf8().constData(), value.toUtf8().constData());
        QString type = entry.service.type;
        if (type.endsWith(QLatin1Char('.')))
            type.chop(1);
        const QByteArray name = entry.service.name.toUtf8();
        const QByteArray typeBytes = type.toUtf8();
        const QByteArray domain = entry.service.domain.toUtf8();
        int error = avahi_entry_group_add_service_strlst(
            entry.group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), name.constData(),
            typeBytes.constData(), domain.isEmpty() ? nullptr : domain.constData(), nullptr,
            static_cast<uint16_t>(entry.service.port), txt);
        avahi_string_list_free(txt);
        if (error >= 0)
            error = avahi_entry_group_commit(entry.group);
        if (error < 0)
            refuse(entry, error);
    }

    void refuse(Entry& entry, int error)
    {
        entry.refused = true;
        moduleLog(QStringLiteral("The LAN service %1 was refused: %2")
                       .arg(describe(entry.service), QString::fromUtf8(avahi_strerror(error))));
        if (entry.group) {
            avahi_entry_group_free(entry.group);
            entry.group = nullptr;
        }
    }

    // Makes the client when there is none (or the old one failed).  The
    // poll's lock is held when the poll thread runs.
    void ensureClient()
    {
        if (client && !clientFailed)
            return;
        if (client) {
            // The failed client's groups go with it; a new daemon may take
            // what the old one refused.
            for (auto& [handle, entry] : entries) {
                entry.group = nullptr;
                entry.refused = false;
            }
            avahi_client_free(client);
            client = nullptr;
            clientFailed = false;
        }
        int error = 0;
        AvahiClient* made = avahi_client_new(avahi_threaded_poll_get(poll), AVAHI_CLIENT_NO_FAIL,
                                             &Private::clientCallback, this, &error);
        if (!made) {
            if (!unavailableLogged)
                moduleLog(QStringLiteral("LAN services are not announced: Avahi is not available (%1)")
                               .arg(QString::fromUtf8(avahi_strerror(error))));
            unavailableLogged = true;
            // Without even the bus: try again now and then while there is
            // something to announce.
            if (!entries.empty())
                scheduleRetry(retryMs);
            retryMs = std::min(retryMs * 2, kLastRetryMs);
            return;
        }
        client = made;
        retryMs = kFirstRetryMs;
        commitAll();
    }
};

AvahiServicePublisher::AvahiServicePublisher()
    : d(std::make_unique<Private>())
{
    d->poll = avahi_threaded_poll_new();
    if (!d->poll) {
        moduleLog(QStringLiteral("LAN services are not announced: the Avahi poll could not be made"));
        return;
    }
    avahi_threaded_poll_start(d->poll);
}

AvahiServicePublisher::~AvahiServicePublisher()
{
    if (!d->poll)
        return;
    avahi_threaded_poll_stop(d->poll);
    if (d->retry)
        avahi_threaded_poll_get(d->poll)->timeout_free(d->retry);
    if (d->client)
        avahi_client_free(d->client); // frees its groups
    avahi_threaded_poll_free(d->poll);
}

ServicePublisher::Handle AvahiServicePublisher::publish(const ServiceRecord& service)
{
    if (!d->poll)
        return 0;
    avahi_threaded_poll_lock(d->poll);
    const Handle handle = d->next++;
    Private::Entry& entry = d->entries[handle];
    entry.service = service;
    d->ensureClient();
    d->commit(entry);
    avahi_threaded_poll_unlock(d->poll);
    return handle;
}

void AvahiServicePublisher::stop(Handle handle)
{
    if (!d->poll)
        return;
    avahi_threaded_poll_lock(d->poll);
    const auto it = d->entries.find(handle);
    if (it != d->entries.end()) {
        if (it->second.group && !d->clientFailed)
            avahi_entry_group_free(it->second.group);
        d->entries.erase(it);
    }
    avahi_threaded_poll_unlock(d->poll);
}

ServicePublisher* createPublisher()
{
    return new AvahiServicePublisher();
}

const AvahiModule kModule{&createPublisher};

} // namespace

} // namespace ltf

LTF_MODULE(ltf::kAvahiModuleName, ltf::kModule)
