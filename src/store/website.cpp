/*
 * Implements the Website record on the generic record store. entityDescription declares the stored
 * attributes and their defaults, a name index, and which derived keys follow which stored keys.
 * The static finders wrap FetchRequests and return typed Websites. awakeFromInsert gives a new
 * record a GUID, the next sortOrder and a free name. didChangeValueForKey turns changes to
 * validity keys and the share URL into notifications. Names are normalised both in C++ and through
 * the SQL expression kNameExpression. Each new name is stamped with a strictly increasing time, so
 * two websites with one name can be ranked.
 */
#include "store/website.h"

#include "platform/defaults.h"
#include "platform/notification_center.h"
#include "store/keys.h"
#include "store/string_extras.h"

#include <QSet>
#include <QUuid>

#include <algorithm>
#include <atomic>

namespace ltf {

namespace {

using Type = AttributeDescription::Type;

const QString kGuid = QStringLiteral("guid");
const QString kDomainName = QStringLiteral("domainName");
const QString kLocalPath = QStringLiteral("localPath");
const QString kEnabled = QStringLiteral("enabled");
const QString kNgrokURL = QStringLiteral("ngrokURL");
const QString kIsGroup = QStringLiteral("isGroup");
const QString kSortOrder = QStringLiteral("sortOrder");
const QString kWebRoot = QStringLiteral("webRoot");
// When the website took its present name (milliseconds since the epoch): of
// two websites with one name, the one that had it first keeps it.
const QString kNameTakenDate = QStringLiteral("nameTakenDate");

// The name rules of a website: lower case, no U+0020 spaces (tabs stay).
QString websiteName(const QString& name)
{
    // A null name stays null instead of becoming empty, so an absent stored name stays absent.
    if (name.isNull())
        return QString();
    QString normalized = name.toLower();
    normalized.remove(QLatin1Char(' '));
    return normalized;
}

// The moment a name is taken; later names are always later, also within
// one millisecond.
qint64 nameTakenNow()
{
    // Shared across threads: the compare-exchange loop retries until it stores a value above the
    // last one handed out, e.g. two calls within millisecond 1000 give 1000 and 1001.
    static std::atomic<qint64> last{0};
    qint64 previous = last.load();
    qint64 now = 0;
    do
        now = std::max(QDateTime::currentMSecsSinceEpoch(), previous + 1);
    while (!last.compare_exchange_weak(previous, now));
    return now;
}

Websites websites(const std::vector<RecordPtr>& records)
{
    Websites result;
    result.reserve(records.size());
    // Records that are not Websites cast to null and are dropped, so the result can be shorter
    // than the input.
    for (const RecordPtr& record : records)
        if (auto website = Website::fromRecord(record))
            result.push_back(std::move(website));
    return result;
}

} // namespace

QString Website::entityName()
{
    return QStringLiteral("Website");
}

EntityDescription Website::entityDescription()
{
    EntityDescription entity;
    entity.name = entityName();
    entity.attributes = {
        {kGuid, Type::String, QVariant(), true},
        {kDomainName, Type::String, QVariant(), false},
        {kLocalPath, Type::String, QVariant(), false},
        {kWebRoot, Type::String, QVariant(), false},
        // A new website takes part in the configuration once it has a name and a folder.
        {kEnabled, Type::Bool, true, false},
        {kIsGroup, Type::Bool, false, false},
        {QStringLiteral("isHeader"), Type::Bool, false, false},
        {kSortOrder, Type::Int64, QVariant(), true},
        {QStringLiteral("virtualHostDirectives"), Type::String, QVariant(), false},
        {QStringLiteral("directoryDirectives"), Type::String, QVariant(), false},
        {QStringLiteral("useCertbot"), Type::Bool, false, false},
        {kNgrokURL, Type::String, QVariant(), false},
        {QStringLiteral("httpsEnabled"), Type::Bool, false, false},
        {QStringLiteral("autoRefreshEnabled"), Type::Bool, false, false},
        {QStringLiteral("isExpanded"), Type::Bool, false, false},
        {QStringLiteral("databaseName"), Type::String, QVariant(), false},
        {kNameTakenDate, Type::Int64, QVariant(), false},
    };
    // The store builds Website objects through this factory, so fetched records can be cast back
    // with fromRecord.
    entity.makeRecord = [] { return std::shared_ptr<Record>(new Website()); };
    // Websites with one name are found at once (the name rules in SQL).
    entity.expressionIndexes = {{QStringLiteral("name"), QString::fromLatin1(kNameExpression)}};
    // Observers of a derived key such as isValid are notified when any listed stored key changes;
    // keyPathsForValuesAffectingValueForKey reads this table.
    entity.dependentKeys = {
        {QStringLiteral("xipURL"), {kDomainName}},
        {QStringLiteral("localURL"), {kDomainName}},
        {QStringLiteral("publicURL"), {kNgrokURL}},
        {QStringLiteral("titleForNgrokButton"), {kNgrokURL}},
        {QStringLiteral("isValid"), {kEnabled, kDomainName, kLocalPath, kWebRoot}},
    };
    return entity;
}

WebsitePtr Website::create(RecordContext& context)
{
    return fromRecord(context.create(entityName()));
}

Websites Website::findAll(RecordContext& context)
{
    FetchRequest request;
    request.entity = entityName();
    return websites(context.fetch(request));
}

Websites Website::findAllSorted(RecordContext& context, const QString& key, bool ascending)
{
    FetchRequest request;
    request.entity = entityName();
    request.sortKey = key;
    request.ascending = ascending;
    return websites(context.fetch(request));
}

Websites Website::findByAttribute(RecordContext& context, const QString& key, const QVariant& value)
{
    FetchRequest request;
    request.entity = entityName();
    request.attribute = key;
    request.equals = value;
    return websites(context.fetch(request));
}

WebsitePtr Website::findFirstByAttribute(RecordContext& context, const QString& key, const QVariant& value)
{
    const Websites found = findByAttribute(context, key, value);
    // Returns the first match in fetch order (the request sets no sort key), or null when nothing
    // matches.
    return found.empty() ? nullptr : found.front();
}

QString Website::chooseAvailableName(RecordContext& context)
{
    const QString base = QStringLiteral("new-website");
    // Only names that read "new-website..." under the name rules can be taken.
    FetchRequest request;
    request.entity = entityName();
    // The SQL filter narrows rows by the normalised name and leaves out groups, whose domainName()
    // reads empty.
    request.whereSQL = QStringLiteral("(isGroup IS NULL OR isGroup = 0) AND %1 LIKE 'new-website%'").arg(QLatin1String(kNameExpression));
    // The predicate checks each record in C++ against the same name rules the SQL expression
    // applies.
    request.predicate = [&base](const Record& record) {
        // Cheap test first: the name rules only drop spaces and lower-case.
        const QString stored = record.value(kDomainName).toString().trimmed();
        // trimmed() allows for leading spaces, which the name rules remove, e.g. " New-website"
        // still passes to the full test.
        if (stored.isEmpty() || stored.at(0).toLower() != QLatin1Char('n'))
            return false;
        const auto& website = static_cast<const Website&>(record);
        return website.domainName().startsWith(base);
    };
    QSet<QString> inUse;
    for (const RecordPtr& record : context.fetch(request))
        inUse.insert(static_cast<const Website&>(*record).domainName());

    // The bare base name is offered first, and numbering starts at two, so no "new-website-one" is
    // ever produced.
    if (!inUse.contains(base))
        return base;
    for (qint64 n = 2;; ++n) {
        // The words are lower-cased and stripped of spaces to obey the name rules, e.g. 21 in
        // English gives "twenty-one", so the name is "new-website-twenty-one".
        QString words = spellOutNumber(n).toLower();
        words.remove(QLatin1Char(' '));
        const QString candidate = QStringLiteral("%1-%2").arg(base, words);
        if (!inUse.contains(candidate))
            return candidate;
    }
}

qint64 Website::nextBiggestSortOrder(RecordContext& context, qint64 excludingID)
{
    FetchRequest request;
    request.entity = entityName();
    request.sortKey = kSortOrder;
    request.ascending = false;
    request.limit = 1;
    // The record is excluded twice, by id in SQL and by objectID in the predicate, so a record
    // asking from awakeFromInsert does not count itself.
    request.whereSQL = QStringLiteral("id != ?");
    request.whereArguments = {excludingID};
    request.predicate = [excludingID](const Record& record) { return record.objectID() != excludingID; };
    const auto records = context.fetch(request);
    if (records.empty())
        return 0;
    // A descending sort with limit 1 yields the largest value, e.g. a largest sortOrder of 7 gives
    // 8.
    return static_cast<const Website&>(*records.front()).sortOrderValue() + 1;
}

QStringList Website::keyPathsForValuesAffectingValueForKey(const QString& key)
{
    // Built once on the first call; later calls only look up the key, and an unknown key gives an
    // empty list.
    static const EntityDescription entity = entityDescription();
    const auto found = entity.dependentKeys.find(key);
    return found == entity.dependentKeys.end() ? QStringList() : found->second;
}

int Website::observe(const QString& key, QObject* receiver, std::function<void()> observer) const
{
    RecordContext* context = managedObjectContext();
    // A record with no context, or in a background context, registers nothing and answers 0.
    if (!context || !context->isMainContext())
        return 0;
    // The store passes the changed key to the callback; the wrapper drops it so callers get a
    // plain callback.
    return context->store().observeKey(objectID(), key, receiver, [observer = std::move(observer)](const QString&) {
        observer();
    });
}

void Website::awakeFromInsert()
{
    // Set before the setters below, so setDomainName and didChangeValueForKey post no name or
    // validity notifications for the half-built record.
    m_isPendingCreation = true;
    setGuid(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    // Places the new record after every existing one, e.g. behind sortOrder 4 it gets 5.
    setSortOrderValue(nextBiggestSortOrder(*managedObjectContext(), objectID()));
    setDomainName(chooseAvailableName(*managedObjectContext()));
    // Empty rather than null, so the paths read back as empty strings, not as absent values.
    setLocalPath(QString(""));
    setWebRoot(QString(""));
    const Defaults& defaults = Defaults::standard();
    setDirectoryDirectives(defaults.stringForKey(QString::fromLatin1(kCustomDirectoryDirectives)));
    setVirtualHostDirectives(defaults.stringForKey(QString::fromLatin1(kCustomVirtualHostDirectives)));
    setNewIsExpanded(true);
    setUseCertbotValue(false);
}

void Website::didChangeValueForKey(const QString& key)
{
    // The keys the website's own validity depends on.
    if ((key == kEnabled || key == kDomainName || key == kLocalPath || key == kWebRoot) && !m_isPendingCreation) {
        // Posted with the guid on any change to one of the four validity keys.
        NotificationCenter::defaultCenter().post(QString::fromLatin1(NOTE_REFRESH_BONJOUR), guid());
        // Whether this website still holds its name decides for the others
        // of that name (a new name is told by setDomainName).
        if (key != kDomainName && !isGroupValue())
            postNameChangedHands(domainName(), guid());
    }
    // Posted even while the record is pending creation, unlike the validity notifications above.
    if (key == kNgrokURL)
        NotificationCenter::defaultCenter().post(QString::fromLatin1(NOTE_NGROK_SHARE_CHANGED), guid());
}

QString Website::text(const char* key) const
{
    // A missing attribute is an invalid QVariant, which toString turns into a null QString.
    return value(QString::fromLatin1(key)).toString();
}

bool Website::flag(const char* key) const
{
    return value(QString::fromLatin1(key)).toBool();
}

QString Website::guid() const { return text("guid"); }
void Website::setGuid(const QString& guid) { setValue(kGuid, guid); }

QString Website::normalizedName(const QString& name)
{
    return websiteName(name);
}

QString Website::domainName() const
{
    // A group never exposes a name, so it never competes with websites for one.
    if (isGroupValue())
        return QString("");
    return websiteName(primitiveDomainName());
}

void Website::setDomainName(const QString& name)
{
    // A group stores the name as given, neither normalised nor dated.
    if (isGroupValue()) {
        setValue(kDomainName, name);
        return;
    }
    // Only a new name is dated: storing the same name again (every save of
    // the form does) keeps its age, also for a name stored undated.
    const QString normalized = websiteName(name);
    const QString previous = domainName();
    // The comparison uses normalised names, e.g. renaming "My Site" to "mysite" keeps the old date
    // and posts nothing.
    if (normalized != previous) {
        setValue(kNameTakenDate, nameTakenNow());
        // Announces that the old name changed hands, so other websites with that name can be
        // checked again.
        if (!m_isPendingCreation)
            postNameChangedHands(previous, guid());
    }
    setValue(kDomainName, normalized);
}

void Website::postNameChangedHands(const QString& name, const QString& changedGUID)
{
    // Nothing is posted for an empty name; the payload is the name followed by the guid.
    if (!name.isEmpty())
        NotificationCenter::defaultCenter().post(QString::fromLatin1(NotificationWebsiteNameChangedHands),
                                                 QStringList{name, changedGUID});
}

QString Website::primitiveDomainName() const { return text("domainName"); }
qint64 Website::nameTakenDate() const { return value(kNameTakenDate).toLongLong(); }
QString Website::localPath() const { return text("localPath"); }
void Website::setLocalPath(const QString& path) { setValue(kLocalPath, path); }
QString Website::webRoot() const { return text("webRoot"); }
void Website::setWebRoot(const QString& path) { setValue(kWebRoot, path); }

QString Website::virtualHostDirectives() const
{
    return isGroupValue() ? QString("") : text("virtualHostDirectives");
}
void Website::setVirtualHostDirectives(const QString& text) { setValue(QStringLiteral("virtualHostDirectives"), text); }

QString Website::directoryDirectives() const
{
    return isGroupValue() ? QString("") : text("directoryDirectives");
}
void Website::setDirectoryDirectives(const QString& text) { setValue(QStringLiteral("directoryDirectives"), text); }

QString Website::ngrokURL() const { return text("ngrokURL"); }
// A null url stores an invalid QVariant, which leaves the attribute absent; an empty non-null url
// is stored as an empty string.
void Website::setNgrokURL(const QString& url) { setValue(kNgrokURL, url.isNull() ? QVariant() : QVariant(url)); }
QString Website::databaseName() const { return text("databaseName"); }
void Website::setDatabaseName(const QString& name) { setValue(QStringLiteral("databaseName"), name); }

bool Website::enabledValue() const { return flag("enabled"); }
void Website::setEnabledValue(bool enabled) { setValue(kEnabled, enabled); }
bool Website::isGroupValue() const { return flag("isGroup"); }
void Website::setIsGroupValue(bool isGroup) { setValue(kIsGroup, isGroup); }
bool Website::isHeaderValue() const { return flag("isHeader"); }
void Website::setIsHeaderValue(bool isHeader) { setValue(QStringLiteral("isHeader"), isHeader); }
bool Website::useCertbotValue() const { return flag("useCertbot"); }
void Website::setUseCertbotValue(bool useCertbot) { setValue(QStringLiteral("useCertbot"), useCertbot); }
bool Website::httpsEnabledValue() const { return flag("httpsEnabled"); }
void Website::setHttpsEnabledValue(bool value) { setValue(QStringLiteral("httpsEnabled"), value); }
bool Website::autoRefreshEnabledValue() const { return flag("autoRefreshEnabled"); }
void Website::setAutoRefreshEnabledValue(bool value) { setValue(QStringLiteral("autoRefreshEnabled"), value); }
bool Website::isExpandedValue() const { return flag("isExpanded"); }
void Website::setIsExpandedValue(bool value) { setValue(QStringLiteral("isExpanded"), value); }
// An absent sortOrder reads as 0.
qint64 Website::sortOrderValue() const { return value(kSortOrder).toLongLong(); }
void Website::setSortOrderValue(qint64 sortOrder) { setValue(kSortOrder, sortOrder); }

WebsitePtr Website::parentWebsite() const
{
    // Null when there is no parent or when the parent is not a Website.
    return fromRecord(parent());
}

Websites Website::childWebsites() const
{
    // Children that are not Websites are left out.
    return websites(children());
}

} // namespace ltf
