#include "store/change_tracker.h"

#include "platform/defaults.h"
#include "platform/notification_center.h"
#include "platform/shared_instance.h"
#include "store/application_extras.h"
#include "store/keys.h"
#include "store/store_hooks.h"
#include "store/website_store.h"

#include <QFile>
#include <QSet>
#include <QUuid>

#include <optional>
#include <utility>

namespace ltf {

ChangeTracker& ChangeTracker::sharedInstance()
{
    return SharedInstance<ChangeTracker>::get();
}

ChangeTracker::ChangeTracker()
{
    m_dirtyGUIDs = Defaults::standard().dictionaryForKey(QString::fromLatin1(kDirtyGUIDs));
    m_deletedGUIDs = Defaults::standard().stringArrayForKey(QString::fromLatin1(kDeletedGUIDs));
    m_changeIDs = Defaults::standard().dictionaryForKey(QString::fromLatin1(kDirtyChangeIDs));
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
    RecordStore* records = WebsiteStore::shared();
    if (!records || name.isEmpty())
        return;
    markWebsitesServedOtherwise(name, exceptGUID);
    // The change may reach the main context only with a save still on its
    // way (a deletion is told before it is written): once more then.
    m_namesToCheck.insert(name, exceptGUID);
    connect(records, &RecordStore::didSave, this, [this] {
        const QHash<QString, QString> names = std::exchange(m_namesToCheck, {});
        for (auto it = names.cbegin(); it != names.cend(); ++it)
            markWebsitesServedOtherwise(it.key(), it.value());
    }, Qt::SingleShotConnection);
}

void ChangeTracker::markWebsitesServedOtherwise(const QString& name, const QString& exceptGUID)
{
    // A website that another one's change lets be served (or no longer)
    // has its own change to apply: its light must not say it is served.
    // One whose virtual host in place already says what it is (a name typed
    // and withdrawn elsewhere) has nothing to apply.
    RecordStore* records = WebsiteStore::shared();
    if (!records)
        return;
    const Websites named = Website::findAllNamed(records->mainContext(), name);
    if (named.empty())
        return;
    const std::optional<QString> virtualHostTemplate = Website::virtualHostTemplate();
    QFile live(ApplicationExtras::localSitesAvailableDirectory() + QLatin1Char('/') + name + QLatin1Char('.')
               + QString::fromLatin1(kLocalSiteDomain) + QStringLiteral(".conf"));
    const std::optional<QString> inPlace = live.open(QIODevice::ReadOnly) ? std::optional(QString::fromUtf8(live.readAll())) : std::nullopt;
    QSet<qint64> served;
    for (const WebsitePtr& website : Website::findAllValid(records->mainContext()))
        if (website->domainName() == name)
            served.insert(website->objectID());
    for (const WebsitePtr& website : named) {
        if (website->guid() == exceptGUID || m_dirtyGUIDs.contains(website->guid()))
            continue;
        const bool hasItsVirtualHost = inPlace && virtualHostTemplate && *inPlace == website->confString(*virtualHostTemplate);
        if (served.contains(website->objectID()) != hasItsVirtualHost)
            markWebsiteDirty(website->guid());
    }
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
                m_changeIDs.remove(it.key());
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
    defaults.setObject(QString::fromLatin1(kDirtyChangeIDs), m_changeIDs);
    defaults.synchronize();
}

void ChangeTracker::markWebsiteDirty(const QString& guid)
{
    if (guid.isNull())
        return;
    m_isDirty = true;
    m_dirtyGUIDs.insert(guid, true);
    m_changeIDs.insert(guid, QUuid::createUuid().toString(QUuid::WithoutBraces));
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
    markApplied(pendingChanges());
}

ChangeTracker::Changes ChangeTracker::pendingChanges() const
{
    Changes changes;
    for (auto it = m_dirtyGUIDs.cbegin(); it != m_dirtyGUIDs.cend(); ++it)
        changes.insert(it.key(), m_changeIDs.value(it.key()).toString());
    return changes;
}

void ChangeTracker::markApplied(const Changes& changes)
{
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        if (m_changeIDs.value(it.key()).toString() != it.value().toString())
            continue;
        m_dirtyGUIDs.remove(it.key());
        m_changeIDs.remove(it.key());
    }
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
