/*
 * Turns changes from the website store, the change tracker and the port and address notifications
 * into PropertiesChanged signals. Each source only raises a flag or adds guids to m_touched, then
 * calls schedule, which queues a single tell for the end of the current event-loop turn. tell
 * compares fresh values with those cached in m_values and sends only the keys that differ. start
 * must run first: until then schedule does nothing, and the connection is an unconnected
 * placeholder. m_guids maps record ids back to guids, so a deleted record, which can no longer be
 * looked up, still drops its cached values.
 */
#include "shell/scripting_signals.h"

#include "platform/notification_center.h"
#include "shell/keys.h"
#include "shell/scripting_bus.h"
#include "store/change_tracker.h"
#include "store/keys.h"
#include "store/website_store.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QMetaObject>

#include <utility>

namespace ltf {

namespace {
const QString kGuidKey = QStringLiteral("guid");
} // namespace

ScriptingSignals::ScriptingSignals(LTFApplication& application, QObject* parent)
    : QObject(parent)
    , m_application(application)
    , m_connection(QString())
{
}

void ScriptingSignals::start(const QDBusConnection& connection)
{
    // Repeat calls return here, so the store and notification connections are never made twice and
    // signals are never doubled.
    if (m_started)
        return;
    m_started = true;
    m_connection = connection;
    // This is the baseline, so the first tell reports isDirty only if it has changed since start.
    m_isDirty = m_application.isDirty();
    if (RecordStore* store = WebsiteStore::shared())
        connect(store, &RecordStore::didSave, this, &ScriptingSignals::storeDidSave);
    // Marking changes flips isDirty; the addresses follow the port and the
    // machine's LAN address.
    connect(&ChangeTracker::sharedInstance(), &ChangeTracker::statusStringChanged, this,
            [this] { checkEveryReadWebsite(); });
    NotificationCenter& center = NotificationCenter::defaultCenter();
    for (const char* name : {NOTE_PORT_CHANGED, NOTE_IP_CHANGED})
        center.addObserver(QString::fromLatin1(name), [this](const QVariant&) { checkEveryReadWebsite(); }, this);
}

void ScriptingSignals::websiteWasRead(const QString& guid)
{
    // A guid that is already cached keeps its older values, so the next tell still compares
    // against what scripts were last told.
    if (m_values.contains(guid))
        return;
    RecordStore* store = WebsiteStore::shared();
    const WebsitePtr record = store ? Website::findFirstByAttribute(store->mainContext(), kGuidKey, guid) : nullptr;
    if (!record)
        return;
    m_values.insert(guid, ASWebsite::valuesOf(*record, Website::virtualHostTemplate()));
    // The guid is kept by record id so a later deletion, which arrives with only the id, can find
    // it.
    m_guids.insert(record->objectID(), guid);
}

void ScriptingSignals::websitesDidChange()
{
    m_websitesChanged = true;
    schedule();
}

void ScriptingSignals::storeDidSave(const ChangeSet& changes)
{
    RecordContext& main = WebsiteStore::mainContext();
    // Ids whose record the main context cannot return are skipped.
    auto touch = [&](qint64 id) {
        if (const WebsitePtr record = Website::fromRecord(main.objectWithID(Website::entityName(), id)))
            m_touched.insert(record->guid());
    };
    for (const auto& [id, values] : changes.inserted)
        touch(id);
    for (const auto& [id, values] : changes.updated)
        touch(id);
    for (const qint64 id : changes.deleted)
        m_values.remove(m_guids.take(id));
    // Updates alone leave the list of object paths unchanged; only inserts and deletes resend
    // websites.
    if (!changes.inserted.empty() || !changes.deleted.isEmpty())
        m_websitesChanged = true;
    schedule();
}

void ScriptingSignals::checkEveryReadWebsite()
{
    m_checkAll = true;
    schedule();
}

void ScriptingSignals::schedule()
{
    // Many changes in one turn produce one tell. Flags and touched guids raised before start are
    // kept and sent at the first tell after it.
    if (m_scheduled || !m_started)
        return;
    m_scheduled = true;
    // Queued, so it runs after the current turn, once batched saves and notifications have all
    // arrived.
    QMetaObject::invokeMethod(this, [this] { tell(); }, Qt::QueuedConnection);
}

void ScriptingSignals::tell()
{
    // Cleared first, so a change made during tell queues another turn.
    m_scheduled = false;
    QVariantMap application;
    if (const bool isDirty = m_application.isDirty(); isDirty != m_isDirty) {
        m_isDirty = isDirty;
        application.insert(QStringLiteral("isDirty"), isDirty);
    }
    if (m_websitesChanged) {
        m_websitesChanged = false;
        QList<QDBusObjectPath> paths;
        for (const ASWebsite& website : m_application.websites())
            paths << QDBusObjectPath(ScriptingBus::objectPath(website.guid()));
        application.insert(QStringLiteral("websites"), QVariant::fromValue(paths));
    }
    if (!application.isEmpty())
        send(QStringLiteral("/"), kScriptingApplicationInterface, application);

    // std::exchange empties m_touched and m_checkAll, so the next turn starts fresh.
    QSet<QString> guids = std::exchange(m_touched, {});
    if (std::exchange(m_checkAll, false))
        for (auto it = m_values.cbegin(); it != m_values.cend(); ++it)
            guids.insert(it.key());
    RecordStore* store = WebsiteStore::shared();
    if (guids.isEmpty() || !store)
        return;
    const std::optional<QString> virtualHostTemplate = Website::virtualHostTemplate();
    for (const QString& guid : std::as_const(guids)) {
        const WebsitePtr record = Website::findFirstByAttribute(store->mainContext(), kGuidKey, guid);
        if (!record)
            continue;
        const QVariantMap values = ASWebsite::valuesOf(*record, virtualHostTemplate);
        const QVariantMap before = m_values.value(guid);
        QVariantMap changed;
        // For example, before {domainName:"a", port:80} and now {domainName:"b", port:80} gives
        // changed {domainName:"b"}. A key that has disappeared is not reported. A website nobody
        // has read has an empty before, so every key is sent.
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            if (!before.contains(it.key()) || before.value(it.key()) != it.value())
                changed.insert(it.key(), it.value());
        m_values.insert(guid, values);
        m_guids.insert(record->objectID(), guid);
        if (!changed.isEmpty())
            send(ScriptingBus::objectPath(guid), kScriptingWebsiteInterface, changed);
    }
}

void ScriptingSignals::send(const QString& path, const char* interface, const QVariantMap& changed)
{
    QDBusMessage signal = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    // The arguments are the interface, the changed map and an empty list of invalidated names.
    signal.setArguments({QString::fromLatin1(interface), changed, QStringList()});
    m_connection.send(signal);
}

} // namespace ltf
