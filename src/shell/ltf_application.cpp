/*
 * Exposes stored websites to scripts, keyed only by guid, through a static table that maps each
 * property name to a getter and an optional setter. ASWebsite finds its record by guid on each
 * access, flushing background saves first, and creates the record in a waited save when none
 * exists yet. Reads go through the getters; writes check the value's type, mark the website dirty
 * and save in the background by object ID. LTFApplication lists every stored record and then the
 * guids that scripts made but have not used, and forwards the commands to the AppDelegate or the
 * Configurator.
 */
#include "shell/ltf_application.h"

#include "platform/log.h"
#include "server/configurator.h"
#include "shell/app_delegate.h"
#include "store/change_tracker.h"
#include "store/website_store.h"

#include <QUuid>

namespace ltf {

namespace {

// The attribute name used by every lookup of a record by its guid.
const QString kGuidKey = QStringLiteral("guid");
// A text that may be absent reads as "".
QString orEmpty(const QString& text) { return text.isNull() ? QString("") : text; }

// Waits for pending background saves, so that a read after a set sees it.
void flushStore()
{
    // With no store open, there is nothing to flush and the call is skipped.
    if (RecordStore* store = WebsiteStore::shared())
        store->flush();
}

// The installed virtual-host template, read once for many websites.
using Template = std::optional<QString>;
using Getter = QVariant (*)(const Website&, const Template&);
using Setter = void (*)(Website&, const QVariant&);

// One row of the table: the Property scripts see, plus its accessors. Every getter receives the
// template, but only the confString getter reads it.
struct PropertyAccess {
    ASWebsite::Property property;
    Getter get;
    Setter set; // null: read only
};

const std::vector<PropertyAccess>& propertyTable()
{
    // Built once. The row order is the order properties() returns. The signature "b" or "s"
    // decides whether setValue demands a Bool or a QString.
    static const std::vector<PropertyAccess> table = {
        {{"domainName", "s", true}, [](const Website& w, const Template&) -> QVariant { return orEmpty(w.domainName()); },
         [](Website& w, const QVariant& v) { w.setDomainName(v.toString()); }},
        {{"enabled", "b", true}, [](const Website& w, const Template&) -> QVariant { return w.enabledValue(); },
         [](Website& w, const QVariant& v) { w.setEnabledValue(v.toBool()); }},
        {{"localPath", "s", true}, [](const Website& w, const Template&) -> QVariant { return orEmpty(w.localPath()); },
         [](Website& w, const QVariant& v) { w.setLocalPath(v.toString()); }},
        {{"webRoot", "s", true}, [](const Website& w, const Template&) -> QVariant { return orEmpty(w.webRoot()); },
         [](Website& w, const QVariant& v) { w.setWebRoot(v.toString()); }},
        {{"virtualHostDirectives", "s", true},
         [](const Website& w, const Template&) -> QVariant { return orEmpty(w.virtualHostDirectives()); },
         [](Website& w, const QVariant& v) { w.setVirtualHostDirectives(v.toString()); }},
        {{"directoryDirectives", "s", true},
         [](const Website& w, const Template&) -> QVariant { return orEmpty(w.directoryDirectives()); },
         [](Website& w, const QVariant& v) { w.setDirectoryDirectives(v.toString()); }},
        {{"isDirty", "b", false}, [](const Website& w, const Template&) -> QVariant { return w.isDirty(); }, nullptr},
        {{"localURL", "s", false}, [](const Website& w, const Template&) -> QVariant { return orEmpty(w.localURL()); }, nullptr},
        {{"publicURL", "s", false}, [](const Website& w, const Template&) -> QVariant { return orEmpty(w.publicURL()); }, nullptr},
        {{"xipURL", "s", false}, [](const Website& w, const Template&) -> QVariant { return orEmpty(w.xipURL()); }, nullptr},
        {{"httpsURL", "s", false}, [](const Website& w, const Template&) -> QVariant { return orEmpty(w.httpsURL()); }, nullptr},
        {{"confString", "s", false},
         [](const Website& w, const Template& text) -> QVariant { return text ? w.confString(*text) : QString(""); },
         nullptr},
        {{"customCertificatePath", "s", false},
         [](const Website& w, const Template&) -> QVariant { return orEmpty(w.customCertificatePath()); }, nullptr},
        {{"customPrivateKeyPath", "s", false},
         [](const Website& w, const Template&) -> QVariant { return orEmpty(w.customPrivateKeyPath()); }, nullptr},
        {{"customChainPath", "s", false}, [](const Website& w, const Template&) -> QVariant { return orEmpty(w.customChainPath()); },
         nullptr},
        {{"guid", "s", false}, [](const Website& w, const Template&) -> QVariant { return orEmpty(w.guid()); }, nullptr},
    };
    return table;
}

// A linear, case-sensitive search. The returned pointer points into the static table, so it stays
// valid; unknown names give null.
const PropertyAccess* accessFor(const QString& name)
{
    for (const PropertyAccess& access : propertyTable())
        if (name == QLatin1String(access.property.name))
            return &access;
    return nullptr;
}


} // namespace

// ---- ASWebsite

ASWebsite::ASWebsite(LTFApplication& application)
    : ASWebsite(application, QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper())
{
    // Listed as pending so that websites() includes it before any record exists. website() drops
    // it once the record is made.
    application.pendingGUIDs().append(m_guid);
}

// Takes the guid as given and adds nothing to the pending list.
ASWebsite::ASWebsite(LTFApplication& application, QString guid)
    : m_application(&application)
    , m_guid(std::move(guid))
{
}

ASWebsite ASWebsite::newWithGUID(LTFApplication& application, const QString& guid)
{
    // Made directly with the given guid: no fresh guid is left pending.
    return ASWebsite(application, guid);
}

WebsitePtr ASWebsite::website() const
{
    RecordStore* store = WebsiteStore::shared();
    if (!store)
        return nullptr;
    // Normal path: the record already exists in the main context.
    if (WebsitePtr found = Website::findFirstByAttribute(store->mainContext(), kGuidKey, m_guid))
        return found;
    const QString guid = m_guid;
    // Waited for, so that the lookup below finds the new record. The guid is copied into the block
    // rather than capturing this.
    store->saveWithBlockAndWait([guid](RecordContext& context) {
        WebsitePtr website = Website::create(context);
        website->setGuid(guid);
        website->setIsGroupValue(false);
    });
    // Without this, websites() would list the guid twice: once from findAll and once as pending.
    m_application->pendingGUIDs().removeAll(m_guid);
    return Website::findFirstByAttribute(store->mainContext(), kGuidKey, m_guid);
}

void ASWebsite::deleteFromApp() const
{
    // Lets earlier background sets land before the record is looked up and deleted.
    flushStore();
    WebsitePtr record = website();
    if (!record)
        return;
    // Written at once: a deleted website must not come back after a crash,
    // least of all once an apply has taken its virtual host away.
    RecordContext& context = WebsiteStore::mainContext();
    // Groups skip the change tracking; only real websites are marked dirty and deleted.
    if (!record->isGroupValue()) {
        // Its virtual host stays served until an apply takes it away: the
        // deletion is a change of its own, also while an apply runs.
        ChangeTracker& tracker = ChangeTracker::sharedInstance();
        tracker.markWebsiteDirty(m_guid);
        tracker.markWebsiteDeleted(m_guid);
        // Called before deleteRecord, while the record's domain name can still be read.
        Website::postNameChangedHands(record->domainName(), m_guid);
    }
    context.deleteRecord(record);
    // A failed save is only logged. The record is already deleted in the main context, and the
    // caller is not told.
    if (!WebsiteStore::shared()->saveMainContext())
        Log::write(QStringLiteral("The deletion of the website %1 could not be saved: %2")
                       .arg(m_guid, WebsiteStore::shared()->lastError()));
}

// Copied once from the table, in the same order, including the read-only rows.
const std::vector<ASWebsite::Property>& ASWebsite::properties()
{
    static const std::vector<Property> list = [] {
        std::vector<Property> result;
        for (const PropertyAccess& access : propertyTable())
            result.push_back(access.property);
        return result;
    }();
    return list;
}

// Null for an unknown name, otherwise a pointer into the static table.
const ASWebsite::Property* ASWebsite::property(const QString& name)
{
    const PropertyAccess* access = accessFor(name);
    return access ? &access->property : nullptr;
}

// An unknown name gives nothing before any store work; so does having no store open.
std::optional<QVariant> ASWebsite::value(const QString& name) const
{
    const PropertyAccess* access = accessFor(name);
    if (!access)
        return std::nullopt;
    flushStore();
    WebsitePtr record = website();
    if (!record)
        return std::nullopt;
    // The template is read only for confString, the one getter that uses it. Without an installed
    // template, confString reads as "".
    return access->get(*record, name == QLatin1String("confString") ? Website::virtualHostTemplate() : Template());
}

// Runs every getter, read-only ones included. The caller reads the template once and passes it in,
// so each record does not fetch it again.
QVariantMap ASWebsite::valuesOf(const Website& record, const std::optional<QString>& virtualHostTemplate)
{
    QVariantMap values;
    for (const PropertyAccess& access : propertyTable())
        values.insert(QString::fromLatin1(access.property.name), access.get(record, virtualHostTemplate));
    return values;
}

bool ASWebsite::setValue(const QString& name, const QVariant& value) const
{
    const PropertyAccess* access = accessFor(name);
    // Read-only rows, such as isDirty or guid, have no setter and are refused.
    if (!access || !access->set)
        return false;
    const bool isFlag = qstrcmp(access->property.signature, "b") == 0;
    // No conversion is tried: for example, an int given for domainName, or the string "true" given
    // for enabled, answers false.
    if (value.metaType().id() != (isFlag ? QMetaType::Bool : QMetaType::QString))
        return false;
    flushStore();
    WebsitePtr record = website();
    if (!record)
        return false;

    // Moving the synced folders (a new name or folder, a website switched
    // on) needs the machine reloaded, not only Apache restarted.
    const bool fullRestart = (name == QLatin1String("domainName") && record->primitiveDomainName() != value.toString())
                          || (name == QLatin1String("localPath") && record->localPath() != value.toString())
                          || (name == QLatin1String("enabled") && value.toBool() && !record->enabledValue());
    if (fullRestart)
        Configurator::sharedInstance().setNeedsToDoAFullRestart(true);
    // Marked dirty even when the new value equals the old one.
    ChangeTracker::sharedInstance().markWebsiteDirty(m_guid);

    // The block runs in its own context, so it carries the object ID and the setter, not the
    // record. If the record is gone by then, nothing is set.
    const qint64 id = record->objectID();
    const Setter set = access->set;
    // Not waited for: the call answers true before the save ends. The next read, delete or apply
    // flushes first.
    WebsiteStore::shared()->saveWithBlock([id, set, value](RecordContext& context) {
        if (WebsitePtr website = Website::fromRecord(context.objectWithID(Website::entityName(), id)))
            set(*website, value);
    });
    return true;
}

// ---- LTFApplication

LTFApplication::LTFApplication(AppDelegate& delegate)
    : m_delegate(delegate)
{
}

std::vector<ASWebsite> LTFApplication::websites()
{
    std::vector<ASWebsite> list;
    // The flush makes records saved in the background appear in findAll.
    if (RecordStore* store = WebsiteStore::shared()) {
        store->flush();
        for (const WebsitePtr& website : Website::findAll(store->mainContext()))
            list.push_back(ASWebsite::newWithGUID(*this, website->guid()));
    }
    // Pending guids come after the records; reading any of them creates its record.
    for (const QString& guid : std::as_const(m_pendingGUIDs))
        list.push_back(ASWebsite::newWithGUID(*this, guid));
    return list;
}

bool LTFApplication::isDirty() const
{
    return ChangeTracker::sharedInstance().isDirty();
}

void LTFApplication::applyChanges()
{
    // What a script set or deleted just before is saved before it is
    // applied; the changes stay unapplied when the apply stopped early.
    flushStore();
    // The save's result is ignored; the apply runs either way.
    if (RecordStore* store = WebsiteStore::shared())
        store->saveMainContext();
    Configurator::sharedInstance().applyChanges(Configurator::writeStartPageWhenApplied());
}

// Each command forwards to the delegate without checking any state first.
void LTFApplication::restart() { m_delegate.restart(); }
void LTFApplication::powerOn() { m_delegate.powerOn(); }
void LTFApplication::powerOff() { m_delegate.powerOff(); }
void LTFApplication::pause() { m_delegate.pause(); }
void LTFApplication::resume() { m_delegate.resume(); }
void LTFApplication::update() { m_delegate.updateWithoutConfirmation(); }
// Scripts are the user's own programs on the user's own bus: they destroy
// without being asked, as a menu choice does after its confirmation.
void LTFApplication::destory() { m_delegate.completeDestoryAction(); }
void LTFApplication::connect() { m_delegate.openTerminal(); }
void LTFApplication::openMainWindow() { m_delegate.openEmailSupportWindow(); }

} // namespace ltf
