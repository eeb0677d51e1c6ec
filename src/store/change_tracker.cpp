#include "store/change_tracker.h"

#include "platform/defaults.h"
#include "platform/notification_center.h"
#include "platform/shared_instance.h"
#include "store/keys.h"
#include "store/store_hooks.h"
#include "store/website_store.h"

namespace ltf {

ChangeTracker& ChangeTracker::sharedInstance()
{
    return SharedInstance<ChangeTracker>::get();
}

ChangeTracker::ChangeTracker()
{
    m_dirtyGUIDs = Defaults::standard().dictionaryForKey(QString::fromLatin1(kDirtyGUIDs));
    m_deletedGUIDs = Defaults::standard().stringArrayForKey(QString::fromLatin1(kDeletedGUIDs));
    prune();
    NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(NotificationWebsiteNameChangedHands),
        [this](const QVariant& change) {
            const QStringList nameAndGUID = change.toStringList();
            markWebsitesNamedDirty(nameAndGUID.value(0), nameAndGUID.value(1));
        }, this);
}

void ChangeTracker::markWebsitesNamedDirty(const QString& name, const QString& exceptGUID)
{
    // A website that another one's change lets be served (or no longer)
    // has its own change to apply: its light must not say it is served.
    RecordStore* records = WebsiteStore::shared();
    if (!records || name.isEmpty())
        return;
    for (const WebsitePtr& website : Website::findAllNamed(records->mainContext(), name))
        if (website->guid() != exceptGUID && !m_dirtyGUIDs.contains(website->guid()))
            markWebsiteDirty(website->guid());
}

void ChangeTracker::prune()
{
    // Without an open store nothing is known about the websites, so the set
    // is kept as it is.
    bool pruned = false;
    if (RecordStore* records = WebsiteStore::shared()) {
        for (auto it = m_dirtyGUIDs.begin(); it != m_dirtyGUIDs.end();) {
            if (!m_deletedGUIDs.contains(it.key())
                && !Website::findFirstByAttribute(records->mainContext(), QStringLiteral("guid"), it.key())) {
                it = m_dirtyGUIDs.erase(it);
                pruned = true;
            } else {
                ++it;
            }
        }
    }
    store();
    // What is left is stored or a deletion still to apply.
    m_isDirty = !m_dirtyGUIDs.isEmpty();
    if (pruned)
        notifyOfChanges();
}

ChangeTracker::~ChangeTracker()
{
    store();
}

void ChangeTracker::store() const
{
    Defaults& defaults = Defaults::standard();
    defaults.setObject(QString::fromLatin1(kDirtyGUIDs), m_dirtyGUIDs);
    defaults.setObject(QString::fromLatin1(kDeletedGUIDs), m_deletedGUIDs);
    defaults.synchronize();
}

void ChangeTracker::markWebsiteDirty(const QString& guid)
{
    if (guid.isNull())
        return;
    m_isDirty = true;
    m_dirtyGUIDs.insert(guid, true);
    notifyOfChanges();
    store();
    NotificationCenter::defaultCenter().post(QString::fromLatin1(NotificationSingleWebsiteDidUpdate), guid);
}

void ChangeTracker::markWebsiteDeleted(const QString& guid)
{
    if (guid.isNull() || m_deletedGUIDs.contains(guid))
        return;
    m_deletedGUIDs << guid;
    store();
}

void ChangeTracker::markClean()
{
    markClean(m_dirtyGUIDs.keys());
}

void ChangeTracker::markClean(const QStringList& guids)
{
    for (const QString& guid : guids)
        m_dirtyGUIDs.remove(guid);
    // A deletion stays to apply only while its website's change does.
    m_deletedGUIDs.removeIf([this](const QString& guid) { return !m_dirtyGUIDs.contains(guid); });
    m_isDirty = !m_dirtyGUIDs.isEmpty();
    notifyOfChanges();
    store();
    NotificationCenter::defaultCenter().post(QString::fromLatin1(NotificationWebsitesDidUpdate));
}

Websites ChangeTracker::dirtyWebsites() const
{
    Websites result;
    RecordStore* records = WebsiteStore::shared();
    if (!records)
        return result;
    for (auto it = m_dirtyGUIDs.begin(); it != m_dirtyGUIDs.end(); ++it)
        if (auto website = Website::findFirstByAttribute(records->mainContext(), QStringLiteral("guid"), it.key()))
            result.push_back(website);
    return result;
}

QString ChangeTracker::fullStatusString() const
{
    const auto n = static_cast<unsigned long>(m_dirtyGUIDs.size());
    if (n == 0)
        return QStringLiteral("No unsaved changes");
    if (n == 1)
        return QStringLiteral("One website has an unsaved change");
    return QStringLiteral("%1 websites have unsaved changes").arg(n);
}

QString ChangeTracker::statusString() const
{
    // The light tells the machine's state, beside the state's own text:
    // none while a command runs, red while the machine is off or paused,
    // and while it runs green, or yellow with changes not yet applied.  The
    // number of those changes is the text.
    Defaults& defaults = Defaults::standard();
    const QString iconKey = QString::fromLatin1(kStatusPillIconImageName);
    const auto n = static_cast<unsigned long>(m_dirtyGUIDs.size());
    const char* icon = nullptr;
    if (StoreHooks::statusOverride().has_value()) {
        icon = "";
    } else {
        switch (StoreHooks::machineState()) {
        case 0:
        case 2:
            icon = NSImageNameStatusUnavailable;
            break;
        case 1:
            icon = n > 0 ? NSImageNameStatusPartiallyAvailable : NSImageNameStatusAvailable;
            break;
        default: // an unusual state keeps the light it has, unless changes wait
            if (n > 0)
                icon = NSImageNameStatusPartiallyAvailable;
            break;
        }
    }
    if (icon)
        defaults.setString(iconKey, QString::fromLatin1(icon));
    return n > 0 ? QString::number(n) : QString("");
}

void ChangeTracker::notifyOfChanges()
{
    emit statusStringChanged(statusString());
    emit fullStatusStringChanged(fullStatusString());
}

} // namespace ltf
