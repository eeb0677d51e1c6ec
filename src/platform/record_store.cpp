/*
 * Keeps records of several entities in one SQLite file, one table per entity with an id, a parent
 * id in the same table and a column per attribute. RecordStore opens a main connection (checked
 * and given its schema) and a second connection for the background queue. The main RecordContext
 * lives on the store's thread; saveWithBlock runs a block in a fresh context on the queue, saves
 * it, and posts the resulting ChangeSet back. There, runPendingMerges applies change sets in
 * serial order to the main context, calls key observers, emits didSave and then the completion.
 * Each context hands out one Record per id and tracks edited ids in m_changed, which fetch and
 * save read.
 */
#include "platform/record_store.h"

#include "platform/log.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QThread>

#include <sqlite3.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <limits>
#include <thread>
#include <unordered_set>

#include <unistd.h>

namespace ltf {

namespace {

// Makes an SQL identifier from any name by doubling its double quotes and wrapping it in them, so
// a"b becomes "a""b". Every table, column and index name put into SQL goes through it.
QString quoted(const QString& identifier)
{
    QString text = identifier;
    text.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// A prepared statement that finalizes itself.
class Statement {
public:
    // With a cache, a statement prepared before is taken from it (a nested
    // use of the same text prepares its own) and handed back, reset, at the
    // end.
    Statement(sqlite3* db, const QString& sql, StatementCache* cache = nullptr)
        : m_cache(cache)
    {
        // The statement is taken out of the cache while in use, so a nested Statement with the
        // same text finds nothing and prepares its own. On destruction the first one returned goes
        // back to the cache; any later one is finalized.
        if (cache) {
            if (auto found = cache->find(sql); found != cache->end()) {
                m_statement = found->second;
                cache->erase(found);
                m_sql = sql;
                return;
            }
            // m_sql is set only with a cache; without one it stays empty and the destructor
            // finalizes.
            m_sql = sql;
        }
        const QByteArray text = sql.toUtf8();
        // On failure m_statement stays null, so bind does nothing and step returns SQLITE_ERROR;
        // callers see the failure through step.
        if (sqlite3_prepare_v2(db, text.constData(), static_cast<int>(text.size()), &m_statement, nullptr) != SQLITE_OK) {
            Log::write(QStringLiteral("Record store: cannot prepare statement: %1").arg(QString::fromUtf8(sqlite3_errmsg(db))));
            m_statement = nullptr;
        }
    }
    ~Statement()
    {
        // Reset and cleared bindings let the next user of the cached statement start from its
        // first row with no old values. sqlite3_finalize on a null statement does nothing.
        if (m_cache && m_statement && !m_cache->count(m_sql)) {
            sqlite3_reset(m_statement);
            sqlite3_clear_bindings(m_statement);
            m_cache->emplace(m_sql, m_statement);
            return;
        }
        sqlite3_finalize(m_statement);
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool isValid() const { return m_statement != nullptr; }
    sqlite3_stmt* get() const { return m_statement; }

    void bind(int index, const QVariant& value)
    {
        if (!m_statement)
            return;
        // Invalid and null values both become SQL NULL, which is how an absent attribute is
        // stored.
        if (!value.isValid() || value.isNull()) {
            sqlite3_bind_null(m_statement, index);
            return;
        }
        switch (value.typeId()) {
        // Bool is stored as 0 or 1, so it reads back through columnValue as a nonzero test.
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
            sqlite3_bind_int64(m_statement, index, value.toLongLong());
            return;
        case QMetaType::Double:
            sqlite3_bind_double(m_statement, index, value.toDouble());
            return;
        // Every other type is bound as its text; SQLITE_TRANSIENT makes SQLite copy the bytes,
        // since text is destroyed on return.
        default: {
            const QByteArray text = value.toString().toUtf8();
            sqlite3_bind_text(m_statement, index, text.constData(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
            return;
        }
        }
    }
    // With no statement this returns SQLITE_ERROR, so loops that run while step is SQLITE_ROW end
    // at once.
    int step() { return m_statement ? sqlite3_step(m_statement) : SQLITE_ERROR; }

private:
    sqlite3_stmt* m_statement = nullptr;
    StatementCache* m_cache = nullptr;
    QString m_sql;
};

// Runs SQL that returns no rows; on failure the message and the SQL are logged and SQLite's
// message is freed.
bool exec(sqlite3* db, const QString& sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
        Log::write(QStringLiteral("Record store: %1 (%2)").arg(QString::fromUtf8(error ? error : "error"), sql));
        sqlite3_free(error);
        return false;
    }
    return true;
}

// Converts a value to its attribute's type, so an int 1 for an Int64 attribute becomes qint64 1
// and compares equal to what columnValue reads back. Invalid, null and null-text values all mean
// absent.
QVariant normalized(AttributeDescription::Type type, const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return QVariant();
    if (value.typeId() == QMetaType::QString && value.toString().isNull())
        return QVariant(); // a null text is an absent value
    switch (type) {
    case AttributeDescription::Type::Bool:
        return value.toBool();
    case AttributeDescription::Type::Int64:
        return value.toLongLong();
    case AttributeDescription::Type::String:
        return value.toString();
    }
    // Reached only for a type outside the three handled above; the value is kept as given.
    return value;
}

// The reverse of Statement::bind for one column: NULL gives an invalid value, Bool is a nonzero
// integer test, text is read with its byte count.
QVariant columnValue(sqlite3_stmt* statement, int column, AttributeDescription::Type type)
{
    if (sqlite3_column_type(statement, column) == SQLITE_NULL)
        return QVariant();
    switch (type) {
    case AttributeDescription::Type::Bool:
        return sqlite3_column_int64(statement, column) != 0;
    case AttributeDescription::Type::Int64:
        return static_cast<qint64>(sqlite3_column_int64(statement, column));
    case AttributeDescription::Type::String: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        return QString::fromUtf8(text, sqlite3_column_bytes(statement, column));
    }
    }
    return QVariant();
}

// NULL first, then by value, as SQLite orders.
int compareValues(const QVariant& a, const QVariant& b, AttributeDescription::Type type)
{
    // An invalid value is the absent one and sorts before every present value.
    const bool aNull = !a.isValid();
    const bool bNull = !b.isValid();
    if (aNull || bNull)
        return aNull == bNull ? 0 : (aNull ? -1 : 1);
    // Strings compare by QString::compare; every other type compares as qint64, so false (0) sorts
    // before true (1).
    if (type == AttributeDescription::Type::String)
        return a.toString().compare(b.toString());
    const qint64 x = a.toLongLong();
    const qint64 y = b.toLongLong();
    return x < y ? -1 : (x > y ? 1 : 0);
}

} // namespace

// ---------------------------------------------------------------- entity

const AttributeDescription* EntityDescription::attribute(const QString& key) const
{
    // Linear search by name; the pointer stays valid while the entity's attribute list is
    // unchanged.
    for (const auto& attribute : attributes)
        if (attribute.name == key)
            return &attribute;
    return nullptr;
}

QStringList EntityDescription::keysAffectedBy(const QString& key) const
{
    // The key itself, then each derived key listing it among its bases, each once. Only one level
    // is followed: a key derived from a derived key is not added.
    QStringList keys{key};
    for (const auto& [derived, bases] : dependentKeys)
        if (bases.contains(key) && !keys.contains(derived))
            keys << derived;
    return keys;
}

// ---------------------------------------------------------------- record

Record::~Record() = default;

QVariant Record::value(const QString& key) const
{
    // An absent key gives an invalid QVariant.
    return m_values.value(key);
}

void Record::setPrimitiveValue(const QString& key, const QVariant& value)
{
    // Stores the value without calling didChangeValueForKey or the store's key observers.
    assign(key, value);
}

bool Record::assign(const QString& key, const QVariant& value)
{
    // A key the entity does not describe, or a record without entity, changes nothing and returns
    // false.
    const AttributeDescription* attribute = m_entity ? m_entity->attribute(key) : nullptr;
    if (!attribute)
        return false;
    const QVariant stored = normalized(attribute->type, value);
    // No change when the normalized value equals the stored one and presence agrees: setting an
    // invalid value on an absent key, or qint64 5 over qint64 5, returns false.
    if (m_values.value(key) == stored && m_values.contains(key) == stored.isValid())
        return false;
    if (stored.isValid())
        m_values.insert(key, stored);
    else
        m_values.remove(key);
    // Marking both the key and the record's id lets save write just these columns and lets fetch
    // and hasChanges find the record.
    m_changedKeys.insert(key);
    if (m_context)
        m_context->m_changed.insert(m_id);
    return true;
}

void Record::setValue(const QString& key, const QVariant& value)
{
    const bool changed = assign(key, value);
    // Called even when nothing changed; the store's key observers run only for a real change in
    // the main context.
    didChangeValueForKey(key);
    if (changed && m_context && m_context->m_isMain)
        m_context->m_store->keysDidChange(*m_entity, m_id, {key});
}

RecordPtr Record::parent() const
{
    // A parent id of 0 means none. The parent is looked up in the same entity, and may be fetched
    // from the store.
    if (!m_context || m_parentID == 0)
        return nullptr;
    return m_context->objectWithID(m_entity->name, m_parentID);
}

void Record::setParent(const RecordPtr& parent)
{
    // A null parent is stored as id 0. m_parentChanged makes save write the parent column.
    const qint64 id = parent ? parent->objectID() : 0;
    const bool changed = id != m_parentID;
    if (changed) {
        m_parentID = id;
        m_parentChanged = true;
        if (m_context)
            m_context->m_changed.insert(m_id);
    }
    didChangeValueForKey(QStringLiteral("parent"));
    if (changed && m_context && m_context->m_isMain)
        m_context->m_store->keysDidChange(*m_entity, m_id, {QStringLiteral("parent")});
}

std::vector<RecordPtr> Record::children() const
{
    if (!m_context)
        return {};
    // A record without context has no children; otherwise the context's fetch decides them.
    return m_context->childrenOf(*this);
}

void Record::addChildrenObject(const RecordPtr& child)
{
    // shared_from_this requires this record to be owned by a shared pointer, as create and
    // materialize make it.
    if (child)
        child->setParent(shared_from_this());
}

void Record::removeChildrenObject(const RecordPtr& child)
{
    // Only a child whose parent is this record is detached.
    if (child && child->m_parentID == m_id)
        child->setParent(nullptr);
}

// ---------------------------------------------------------------- context

RecordContext::RecordContext(RecordStore* store, sqlite3* db, bool isMain)
    : m_store(store)
    , m_db(db)
    , m_isMain(isMain)
{
}

// Records that outlive the context are detached first, so none points at it; cached statements are
// then finalized.
RecordContext::~RecordContext()
{
    detachAll();
    for (const auto& [sql, statement] : m_statements)
        sqlite3_finalize(statement);
}

void RecordContext::detachAll()
{
    for (auto& [id, record] : m_registered)
        record->m_context = nullptr;
    m_registered.clear();
}

// A new record gets a store-wide id, is marked inserted and changed so save inserts it, and
// receives its attributes' normalized defaults. awakeFromInsert runs after registration, so it may
// use the context.
RecordPtr RecordContext::create(const QString& entityName)
{
    const EntityDescription* entity = m_store->entity(entityName);
    if (!entity)
        return nullptr;
    RecordPtr record = entity->makeRecord();
    record->m_entity = entity;
    record->m_context = this;
    record->m_id = m_store->allocateID();
    record->m_inserted = true;
    m_changed.insert(record->m_id);
    for (const auto& attribute : entity->attributes)
        if (attribute.defaultValue.isValid())
            record->m_values.insert(attribute.name, normalized(attribute.type, attribute.defaultValue));
    m_registered.emplace(record->m_id, record);
    record->awakeFromInsert();
    return record;
}

void RecordContext::markDeleted(const RecordPtr& record)
{
    // The m_deleted check makes repeated or cyclic deletions stop.
    if (!record || record->m_deleted)
        return;
    // Children, stored or still in memory, are deleted first, recursively.
    for (const RecordPtr& child : childrenOf(*record))
        markDeleted(child);
    record->m_deleted = true;
    // A record never saved leaves the context entirely; a stored one stays registered and in
    // m_changed so save issues its DELETE.
    if (record->m_inserted) {
        // Never stored: simply forget it.
        m_registered.erase(record->m_id);
        m_changed.erase(record->m_id);
        record->m_context = nullptr;
    } else {
        m_changed.insert(record->m_id);
    }
}

void RecordContext::deleteRecord(const RecordPtr& record)
{
    // Records of another context, or of none, are ignored.
    if (!record || record->m_context != this)
        return;
    markDeleted(record);
}

// An id already registered keeps its Record, so unsaved edits are not overwritten by row values
// and each id has one Record per context.
RecordPtr RecordContext::materialize(const EntityDescription& entity, qint64 id, qint64 parentID, const QVariantHash& values)
{
    auto found = m_registered.find(id);
    if (found != m_registered.end())
        return found->second;
    RecordPtr record = entity.makeRecord();
    record->m_entity = &entity;
    record->m_context = this;
    record->m_id = id;
    record->m_parentID = parentID;
    record->m_values = values;
    m_registered.emplace(id, record);
    return record;
}

std::vector<RecordPtr> RecordContext::fetch(const FetchRequest& request)
{
    const EntityDescription* entity = m_store->entity(request.entity);
    if (!entity)
        return {};
    // A filter on an unknown attribute matches nothing; an unknown sort key only leaves the
    // results unsorted.
    const AttributeDescription* filterAttribute = request.attribute.isEmpty() ? nullptr : entity->attribute(request.attribute);
    if (!request.attribute.isEmpty() && !filterAttribute)
        return {};
    const AttributeDescription* sortAttribute = request.sortKey.isEmpty() ? nullptr : entity->attribute(request.sortKey);
    const QVariant wanted = filterAttribute ? normalized(filterAttribute->type, request.equals) : QVariant();

    // Used for records whose unsaved values may differ from their stored row.
    auto matchesInMemory = [&](const Record& record) {
        if (filterAttribute && compareValues(record.value(filterAttribute->name), wanted, filterAttribute->type) != 0)
            return false;
        return !request.predicate || request.predicate(record);
    };

    // Columns are id, parent, then the attributes in declaration order; the row reading below
    // starts attributes at column 2.
    QString sql = QStringLiteral("SELECT id, parent");
    for (const auto& attribute : entity->attributes)
        sql += QStringLiteral(", ") + quoted(attribute.name);
    sql += QStringLiteral(" FROM ") + quoted(entity->name);
    QStringList conditions;
    if (filterAttribute)
        conditions << (wanted.isValid() ? quoted(filterAttribute->name) + QStringLiteral(" = ?")
                                        : quoted(filterAttribute->name) + QStringLiteral(" IS NULL"));
    if (!request.whereSQL.isEmpty())
        conditions << QLatin1Char('(') + request.whereSQL + QLatin1Char(')');
    if (!conditions.isEmpty())
        sql += QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
    if (sortAttribute)
        sql += QStringLiteral(" ORDER BY ") + quoted(sortAttribute->name) + (request.ascending ? QStringLiteral(" ASC") : QStringLiteral(" DESC"));
    // The limit cuts stored rows here; in-memory additions come later and the results are cut to
    // the limit again at the end.
    if (request.limit > 0)
        sql += QStringLiteral(" LIMIT ") + QString::number(request.limit);

    std::vector<RecordPtr> results;
    std::unordered_set<qint64> seen;
    Statement statement(m_db, sql, &m_statements);
    int index = 1;
    // Arguments are bound in placeholder order: the filter value first, then whereArguments.
    if (filterAttribute && wanted.isValid())
        statement.bind(index++, wanted);
    for (const QVariant& argument : request.whereArguments)
        statement.bind(index++, argument);
    while (statement.step() == SQLITE_ROW) {
        const qint64 id = sqlite3_column_int64(statement.get(), 0);
        seen.insert(id);
        auto found = m_registered.find(id);
        // A registered record may have stale row values: if it has changes it is matched in
        // memory, else only the predicate is asked.
        if (found != m_registered.end()) {
            const RecordPtr& record = found->second;
            if (record->m_deleted)
                continue;
            const bool matches = record->hasChanges() ? matchesInMemory(*record)
                                                      : (!request.predicate || request.predicate(*record));
            if (matches)
                results.push_back(record);
            continue;
        }
        // NULL columns are left out of the hash, the same absence that assign produces.
        QVariantHash values;
        int column = 2;
        for (const auto& attribute : entity->attributes) {
            QVariant value = columnValue(statement.get(), column++, attribute.type);
            if (value.isValid())
                values.insert(attribute.name, value);
        }
        // A NULL parent column reads as 0, meaning no parent.
        const qint64 parentID = sqlite3_column_int64(statement.get(), 1);
        RecordPtr record = materialize(*entity, id, parentID, values);
        if (request.predicate && !request.predicate(*record))
            continue;
        results.push_back(record);
    }
    // Changed records of this context that the stored rows do not (yet) show.
    for (qint64 id : m_changed) {
        auto found = m_registered.find(id);
        // Rows already seen were handled above; what remains are new records and edited records
        // whose row did not match but whose memory values may.
        if (found == m_registered.end() || seen.count(id))
            continue;
        const RecordPtr& record = found->second;
        if (record->m_deleted || record->m_entity != entity)
            continue;
        if (matchesInMemory(*record))
            results.push_back(record);
    }
    // A limit of 0 means no limit.
    const auto limit = static_cast<size_t>(request.limit);
    if (sortAttribute) {
        // Sort on the values once, keeping equal records in fetch order.
        std::vector<std::pair<QVariant, size_t>> keys;
        keys.reserve(results.size());
        // Each key holds the record's value and its position, and equal values fall back to the
        // position, so the sort keeps fetch order among them.
        for (size_t i = 0; i < results.size(); ++i)
            keys.emplace_back(results[i]->value(sortAttribute->name), i);
        auto before = [&](const auto& a, const auto& b) {
            const int order = compareValues(a.first, b.first, sortAttribute->type);
            if (order != 0)
                return request.ascending ? order < 0 : order > 0;
            return a.second < b.second;
        };
        // With 1000 results and a limit of 10, only the first 10 are put in order.
        if (limit > 0 && limit < keys.size()) {
            std::partial_sort(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(limit), keys.end(), before);
            keys.resize(limit);
        } else {
            std::sort(keys.begin(), keys.end(), before);
        }
        std::vector<RecordPtr> sorted;
        sorted.reserve(keys.size());
        // Records are moved out by position into the sorted order.
        for (const auto& key : keys)
            sorted.push_back(std::move(results[key.second]));
        results = std::move(sorted);
    }
    // Without sorting, the cut keeps stored rows first and in-memory additions last.
    if (limit > 0 && results.size() > limit)
        results.resize(limit);
    return results;
}

RecordPtr RecordContext::objectWithID(const QString& entityName, qint64 id)
{
    // m_registered is keyed by id alone; a deleted registered record gives null without a query.
    auto found = m_registered.find(id);
    if (found != m_registered.end())
        return found->second->m_deleted ? nullptr : found->second;
    FetchRequest request;
    request.entity = entityName;
    request.whereSQL = QStringLiteral("id = ?");
    request.whereArguments = {id};
    const auto records = fetch(request);
    return records.empty() ? nullptr : records.front();
}

// A record of another context is looked up by id here, giving this context's copy or a fresh one
// from the stored row.
RecordPtr RecordContext::objectInContext(const RecordPtr& record)
{
    if (!record)
        return nullptr;
    if (record->m_context == this)
        return record->m_deleted ? nullptr : record;
    return objectWithID(record->entity().name, record->objectID());
}

// SQL finds the stored children; the predicate checks parentID in memory, so an unsaved move away
// drops a child and an unsaved move here adds it through fetch's pass over changed records.
std::vector<RecordPtr> RecordContext::childrenOf(const Record& parent)
{
    FetchRequest request;
    request.entity = parent.entity().name;
    request.whereSQL = QStringLiteral("parent = ?");
    request.whereArguments = {parent.objectID()};
    const qint64 parentID = parent.objectID();
    request.predicate = [parentID](const Record& record) { return record.parentID() == parentID; };
    return fetch(request);
}

bool RecordContext::hasChanges() const
{
    // Only registered records listed in m_changed are asked.
    for (qint64 id : m_changed) {
        auto found = m_registered.find(id);
        if (found != m_registered.end() && found->second->hasChanges())
            return true;
    }
    return false;
}

// Records that outlive this keep their edited values but lose their context; the next fetch makes
// fresh Records from the stored rows.
void RecordContext::rollback()
{
    // New records go; changed ones are read from the store on next access.
    for (qint64 id : m_changed) {
        auto found = m_registered.find(id);
        if (found == m_registered.end())
            continue;
        found->second->m_context = nullptr;
        m_registered.erase(found);
    }
    m_changed.clear();
}

bool RecordContext::save(ChangeSet* changesOut)
{
    ChangeSet changes;
    std::vector<RecordPtr> inserted, updated, deleted;
    // Deleted comes before inserted, but records inserted then deleted were already forgotten by
    // markDeleted, so deleted holds stored records only.
    for (qint64 id : m_changed) {
        auto found = m_registered.find(id);
        if (found == m_registered.end())
            continue;
        const RecordPtr& record = found->second;
        if (record->m_deleted)
            deleted.push_back(record);
        else if (record->m_inserted)
            inserted.push_back(record);
        else if (record->hasChanges())
            updated.push_back(record);
    }
    // Nothing to write: success with an empty change set, no transaction and no signal.
    if (inserted.empty() && updated.empty() && deleted.empty()) {
        if (changesOut)
            *changesOut = changes;
        return true;
    }

    // BEGIN IMMEDIATE takes the write lock at the start, so the other connection waits through its
    // busy timeout instead of failing in the middle of a transaction.
    if (!exec(m_db, QStringLiteral("BEGIN IMMEDIATE"))) {
        m_store->setLastError(QString::fromUtf8(sqlite3_errmsg(m_db)));
        return false;
    }
    // Once a step fails, ok stays false and later steps are skipped by the short-circuit; the
    // change set is then discarded with the rolled-back transaction.
    bool ok = true;
    for (const RecordPtr& record : inserted) {
        const EntityDescription& entity = record->entity();
        QString sql = QStringLiteral("INSERT INTO ") + quoted(entity.name) + QStringLiteral(" (id, parent");
        QString marks = QStringLiteral("?, ?");
        for (const auto& attribute : entity.attributes) {
            sql += QStringLiteral(", ") + quoted(attribute.name);
            marks += QStringLiteral(", ?");
        }
        sql += QStringLiteral(") VALUES (") + marks + QLatin1Char(')');
        // Without a cache each insert prepares its own statement.
        Statement statement(m_db, sql);
        statement.bind(1, record->m_id);
        // A parent id of 0 is written as NULL, which the parent foreign key accepts.
        statement.bind(2, record->m_parentID ? QVariant(record->m_parentID) : QVariant());
        int index = 3;
        for (const auto& attribute : entity.attributes)
            statement.bind(index++, record->m_values.value(attribute.name));
        ok = ok && statement.step() == SQLITE_DONE;
        changes.inserted[record->m_id] = record->m_values;
        changes.parents[record->m_id] = record->m_parentID;
    }
    for (const RecordPtr& record : updated) {
        QStringList assignments;
        QVariantList arguments;
        QVariantHash changedValues;
        // Only changed keys are written; an absent value is written as NULL.
        for (const QString& key : record->m_changedKeys) {
            assignments << quoted(key) + QStringLiteral(" = ?");
            arguments << record->m_values.value(key);
            changedValues.insert(key, record->m_values.value(key));
        }
        if (record->m_parentChanged) {
            assignments << QStringLiteral("parent = ?");
            arguments << (record->m_parentID ? QVariant(record->m_parentID) : QVariant());
            changes.parents[record->m_id] = record->m_parentID;
        }
        // A record with changes but no changed key and no parent change writes nothing.
        if (assignments.isEmpty())
            continue;
        Statement statement(m_db, QStringLiteral("UPDATE ") + quoted(record->entity().name) + QStringLiteral(" SET ")
                                      + assignments.join(QStringLiteral(", ")) + QStringLiteral(" WHERE id = ?"));
        int index = 1;
        for (const QVariant& argument : arguments)
            statement.bind(index++, argument);
        // The id fills the WHERE placeholder, the last one.
        statement.bind(index, record->m_id);
        ok = ok && statement.step() == SQLITE_DONE;
        changes.updated[record->m_id] = changedValues;
    }
    for (const RecordPtr& record : deleted) {
        const QString table = quoted(record->entity().name);
        // Every stored record below it goes with it.
        Statement below(m_db, QStringLiteral("WITH RECURSIVE below(id) AS (SELECT ? UNION ALL SELECT t.id FROM ")
                                  + table + QStringLiteral(" t JOIN below ON t.parent = below.id) SELECT id FROM below"));
        below.bind(1, record->m_id);
        while (below.step() == SQLITE_ROW)
            changes.deleted.insert(sqlite3_column_int64(below.get(), 0));
        Statement statement(m_db, QStringLiteral("DELETE FROM ") + table + QStringLiteral(" WHERE id = ?"));
        statement.bind(1, record->m_id);
        ok = ok && statement.step() == SQLITE_DONE;
    }
    // On failure the records keep their flags and stay in m_changed, so a later save tries them
    // again.
    if (!ok || !exec(m_db, QStringLiteral("COMMIT"))) {
        const QString error = QString::fromUtf8(sqlite3_errmsg(m_db));
        m_store->setLastError(error);
        Log::write(QStringLiteral("Record store: save failed: %1").arg(error));
        exec(m_db, QStringLiteral("ROLLBACK"));
        return false;
    }

    // Only after COMMIT are the records marked stored and unchanged.
    for (const RecordPtr& record : inserted) {
        record->m_inserted = false;
        record->m_changedKeys.clear();
        record->m_parentChanged = false;
    }
    for (const RecordPtr& record : updated) {
        record->m_changedKeys.clear();
        record->m_parentChanged = false;
    }
    // Forgets the deleted records and every descendant the query found.
    forget(changes.deleted);
    m_changed.clear();
    if (changesOut)
        *changesOut = changes;
    // Only the main context emits here; background saves are published by runPendingMerges.
    if (m_isMain && !changes.isEmpty())
        emit m_store->didSave(changes);
    return true;
}

void RecordContext::forget(const QSet<qint64>& deleted)
{
    // Each forgotten record is marked deleted and detached, so outside holders see it as gone.
    for (qint64 id : deleted) {
        auto found = m_registered.find(id);
        if (found == m_registered.end())
            continue;
        found->second->m_deleted = true;
        found->second->m_context = nullptr;
        m_registered.erase(found);
        m_changed.erase(id);
    }
}

void RecordContext::merge(const ChangeSet& changes, std::vector<ChangedKeys>* changedKeys)
{
    // Consecutive keys of one record go into one entry; a new entry starts when the record id
    // changes.
    auto note = [changedKeys](const Record& record, const QString& key) {
        if (!changedKeys)
            return;
        if (changedKeys->empty() || changedKeys->back().recordID != record.m_id)
            changedKeys->push_back({record.m_entity, record.m_id, {}});
        changedKeys->back().keys << key;
    };
    for (const auto& [id, values] : changes.updated) {
        auto found = m_registered.find(id);
        if (found == m_registered.end())
            continue;
        Record& record = *found->second;
        for (auto it = values.begin(); it != values.end(); ++it) {
            if (record.m_changedKeys.contains(it.key()))
                continue; // this context's own unsaved edit wins
            const bool had = record.m_values.contains(it.key());
            // Skipped when nothing differs: both absent, or both present and equal.
            if (had == it.value().isValid() && (!had || record.m_values.value(it.key()) == it.value()))
                continue;
            if (it.value().isValid())
                record.m_values.insert(it.key(), it.value());
            else
                record.m_values.remove(it.key());
            note(record, it.key());
        }
    }
    for (const auto& [id, parentID] : changes.parents) {
        auto found = m_registered.find(id);
        // This context's unsaved parent change wins over the merged one.
        if (found != m_registered.end() && !found->second->m_parentChanged && found->second->m_parentID != parentID) {
            found->second->m_parentID = parentID;
            note(*found->second, QStringLiteral("parent"));
        }
    }
    // Deletions come last, so records updated and deleted in one change set end up forgotten.
    forget(changes.deleted);
}

// ---------------------------------------------------------------- store

RecordStore::RecordStore(QString path, std::vector<EntityDescription> entities)
    : m_path(std::move(path))
    , m_entities(std::move(entities))
    , m_queue(QStringLiteral("record store"))
{
    // ChangeSet must be a registered meta type to travel through queued connections of didSave.
    qRegisterMetaType<ChangeSet>();
    // The main connection checks an existing store before anything is
    // written to it, then serves the main context.
    m_failure = openMainDatabase();
    if (m_failure != Failure::None)
        return;
    // A schema failure leaves no open connection and reports CannotOpen.
    if (!createSchema()) {
        sqlite3_close(m_mainDB);
        m_mainDB = nullptr;
        m_failure = Failure::CannotOpen;
        return;
    }
    // The queue connection opens only an existing file, since the main connection has just created
    // it; on failure the main connection is closed and no main context exists.
    m_queueDB = openDatabase(SQLITE_OPEN_READWRITE);
    if (!m_queueDB) {
        sqlite3_close(m_mainDB);
        m_mainDB = nullptr;
        return;
    }
    configure(m_queueDB);
    // The main context exists only when both connections are open.
    m_main.reset(new RecordContext(this, m_mainDB, true));
}

RecordStore::~RecordStore()
{
    // Waiting for the queue keeps a running block from using the connections; pending merges are
    // dropped without calling their completions.
    m_queue.waitUntilIdle();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending.clear();
    }
    // The main context goes before the connections close, so its cached statements are finalized
    // first.
    m_main.reset();
    sqlite3_close(m_queueDB);
    sqlite3_close(m_mainDB);
}

// The store holds the user's websites: only the user may read it.  SQLite
// gives its side files (-wal, -shm, -journal) the mode of the store file,
// so a store file made here with mode 0600 keeps them private from the
// start; a store made by an older version is narrowed once.
static void makeStoreFilePrivate(const QString& path)
{
    // O_EXCL creates the file only when absent and O_NOFOLLOW refuses a symbolic link in its
    // place.
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    struct stat info {};
    // lstat does not follow a link, so only a regular file with group or other bits is narrowed;
    // chmod of an absent side file just fails.
    if (::lstat(name.constData(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077) != 0)
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            ::chmod((name + suffix).constData(), 0600);
}

RecordStore::Failure RecordStore::openMainDatabase()
{
    const QByteArray path = m_path.toUtf8();
    // Whether the file exists decides the CREATE flag, the access checks and whether the content
    // is checked.
    const bool existing = ::access(path.constData(), F_OK) == 0;
    if (existing) {
        // The journal files live beside the store: both must be writable.
        const QByteArray folder = QFileInfo(m_path).absolutePath().toUtf8();
        if (::access(path.constData(), W_OK) != 0 || ::access(folder.constData(), W_OK) != 0) {
            m_lastError = QStringLiteral("the store or its folder is read-only");
            return Failure::ReadOnly;
        }
    } else {
        // A new store file is created with mode 0600 before SQLite opens it.
        makeStoreFilePrivate(m_path);
    }
    m_mainDB = openDatabase(SQLITE_OPEN_READWRITE | (existing ? 0 : SQLITE_OPEN_CREATE));
    if (!m_mainDB)
        return Failure::CannotOpen;
    // The check runs before configure, so a damaged file gets no journal mode change written to
    // it.
    const Failure failure = existing ? check(m_mainDB) : Failure::None;
    if (failure != Failure::None) {
        sqlite3_close(m_mainDB);
        m_mainDB = nullptr;
        return failure;
    }
    if (existing)
        makeStoreFilePrivate(m_path);
    configure(m_mainDB);
    return Failure::None;
}

namespace {

// Failure None with an empty error means the check passed.
struct CheckVerdict {
    RecordStore::Failure failure = RecordStore::Failure::None;
    QString error;
};

// SQLite's quick check of the open database: every problem it finds, one
// per row, or a single "ok".
CheckVerdict quickCheck(sqlite3* db)
{
    // More than one finding, or a single row other than "ok", means damage; at most three findings
    // go into the error.
    QStringList findings;
    Statement check(db, QStringLiteral("PRAGMA quick_check"));
    int step = SQLITE_ERROR;
    while ((step = check.step()) == SQLITE_ROW)
        findings << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0)));
    if (step != SQLITE_DONE) {
        // A step failure with SQLITE_NOTADB or SQLITE_CORRUPT is damage; any other code, such as a
        // lock or I/O error, is CannotOpen.
        const int code = sqlite3_errcode(db);
        return {code == SQLITE_NOTADB || code == SQLITE_CORRUPT ? RecordStore::Failure::Damaged
                                                                : RecordStore::Failure::CannotOpen,
                QString::fromUtf8(sqlite3_errmsg(db))};
    }
    if (findings != QStringList{QStringLiteral("ok")})
        return {RecordStore::Failure::Damaged, findings.mid(0, 3).join(QStringLiteral("; "))};
    return {};
}

// The one check started ahead of the store's opening, and its verdict.
struct CheckAhead {
    // The mutex guards path and thread; verdict is written by the thread and read only after it
    // has been joined.
    std::mutex mutex;
    QString path;
    std::thread thread;
    std::optional<CheckVerdict> verdict; // set by the thread; empty when it could not read the file

    // Joining before destruction keeps a joinable std::thread from being destroyed, which would
    // call std::terminate.
    ~CheckAhead()
    {
        if (thread.joinable())
            thread.join();
    }
};

CheckAhead& checkAheadState()
{
    // A function-local static, built on first use and shared by every store.
    static CheckAhead state;
    return state;
}

} // namespace

// Runs quick_check on a read-only connection in its own thread, so the check overlaps other
// startup work. A call while an untaken check exists is ignored; the file name is captured as
// bytes and state lives as long as the program.
void RecordStore::checkAhead(const QString& path)
{
    CheckAhead& state = checkAheadState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.thread.joinable())
        return;
    state.path = path;
    state.thread = std::thread([&state, file = path.toUtf8()] {
        std::optional<CheckVerdict> verdict;
        sqlite3* db = nullptr;
        // NOMUTEX: this connection is used only by this thread.
        if (sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 10000);
            CheckVerdict found = quickCheck(db);
            // Only a verdict on the content counts; anything else (the
            // read-only connection could not read the file) is checked
            // again by the opening itself.
            if (found.failure != Failure::CannotOpen)
                verdict = std::move(found);
        }
        // sqlite3_close on a null handle does nothing, and it frees a handle left by a failed
        // open.
        sqlite3_close(db);
        state.verdict = std::move(verdict);
    });
}

// Only a check of this store's own path is used; joining waits for it, and clearing lets a later
// store start another check.
std::optional<RecordStore::Failure> RecordStore::takeCheckAhead()
{
    CheckAhead& state = checkAheadState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.thread.joinable() || state.path != m_path)
        return std::nullopt;
    state.thread.join();
    std::optional<CheckVerdict> verdict = std::move(state.verdict);
    state.verdict.reset();
    state.path.clear();
    if (!verdict)
        return std::nullopt;
    if (verdict->failure != Failure::None)
        m_lastError = verdict->error;
    return verdict->failure;
}

// The verdict of the check started ahead is used when there is one; otherwise quick_check runs on
// the connection just opened.
RecordStore::Failure RecordStore::check(sqlite3* db)
{
    if (const std::optional<Failure> ahead = takeCheckAhead())
        return *ahead;
    CheckVerdict verdict = quickCheck(db);
    if (verdict.failure != Failure::None)
        m_lastError = verdict.error;
    return verdict.failure;
}

sqlite3* RecordStore::openDatabase(int flags)
{
    sqlite3* db = nullptr;
    // FULLMUTEX makes SQLite serialize calls on the connection across threads.
    if (sqlite3_open_v2(m_path.toUtf8().constData(), &db, flags | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        m_lastError = QString::fromUtf8(db ? sqlite3_errmsg(db) : "cannot open");
        Log::write(QStringLiteral("Record store: cannot open %1: %2").arg(m_path, m_lastError));
        sqlite3_close(db);
        return nullptr;
    }
    // A lock held by the other connection is waited on for up to 10000 ms before SQLITE_BUSY.
    sqlite3_busy_timeout(db, 10000);
    return db;
}

void RecordStore::configure(sqlite3* db)
{
    // WAL keeps readers beside one writer; NORMAL loses nothing when the
    // process dies, only (at worst) the last commits on a power cut.
    exec(db, QStringLiteral("PRAGMA journal_mode = WAL"));
    exec(db, QStringLiteral("PRAGMA synchronous = NORMAL"));
    exec(db, QStringLiteral("PRAGMA foreign_keys = ON"));
}

bool RecordStore::createSchema()
{
    qint64 largestID = 0;
    for (const auto& entity : m_entities) {
        const QString table = quoted(entity.name);
        // The parent foreign key is checked only at COMMIT, so within one transaction a child may
        // be written before its parent.
        if (!exec(m_mainDB, QStringLiteral("CREATE TABLE IF NOT EXISTS ") + table
                                + QStringLiteral(" (id INTEGER PRIMARY KEY, parent INTEGER REFERENCES ") + table
                                + QStringLiteral("(id) ON DELETE CASCADE DEFERRABLE INITIALLY DEFERRED)")))
            return false;
        // Columns added by later versions of the data model.
        QSet<QString> columns;
        {
            // Column 1 of table_info is the column name.
            Statement info(m_mainDB, QStringLiteral("PRAGMA table_info(") + table + QLatin1Char(')'));
            while (info.step() == SQLITE_ROW)
                columns.insert(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 1))));
        }
        for (const auto& attribute : entity.attributes) {
            if (columns.contains(attribute.name))
                continue;
            // Bool and Int64 attributes are INTEGER columns, String ones TEXT.
            const QString type = attribute.type == AttributeDescription::Type::String ? QStringLiteral("TEXT") : QStringLiteral("INTEGER");
            if (!exec(m_mainDB, QStringLiteral("ALTER TABLE ") + table + QStringLiteral(" ADD COLUMN ") + quoted(attribute.name) + QLatin1Char(' ') + type))
                return false;
        }
        // The parent index serves childrenOf and the recursive delete query. Index failures are
        // not fatal.
        exec(m_mainDB, QStringLiteral("CREATE INDEX IF NOT EXISTS ") + quoted(entity.name + QStringLiteral("_parent"))
                           + QStringLiteral(" ON ") + table + QStringLiteral("(parent)"));
        for (const auto& attribute : entity.attributes)
            if (attribute.indexed)
                exec(m_mainDB, QStringLiteral("CREATE INDEX IF NOT EXISTS ") + quoted(entity.name + QLatin1Char('_') + attribute.name)
                                   + QStringLiteral(" ON ") + table + QLatin1Char('(') + quoted(attribute.name) + QLatin1Char(')'));
        // Expression indexes are written as given, unquoted.
        for (const auto& [name, expression] : entity.expressionIndexes)
            exec(m_mainDB, QStringLiteral("CREATE INDEX IF NOT EXISTS ") + quoted(entity.name + QLatin1Char('_') + name)
                               + QStringLiteral(" ON ") + table + QLatin1Char('(') + expression + QLatin1Char(')'));
        // MAX(id) of an empty table is NULL, which reads as 0.
        Statement largest(m_mainDB, QStringLiteral("SELECT MAX(id) FROM ") + table);
        if (largest.step() == SQLITE_ROW)
            largestID = std::max<qint64>(largestID, sqlite3_column_int64(largest.get(), 0));
    }
    // One past the largest id over all tables, so ids are unique across entities: maxima of 7 and
    // 12 give 13.
    m_nextID = largestID + 1;
    return true;
}

void RecordStore::setLastError(const QString& error)
{
    // The queue thread sets errors through save, so access goes through m_mutex.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastError = error;
}

QString RecordStore::lastError() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastError;
}

const EntityDescription* RecordStore::entity(const QString& name) const
{
    for (const auto& entity : m_entities)
        if (entity.name == name)
            return &entity;
    return nullptr;
}

void RecordStore::saveWithBlock(SaveBlock block, SaveCompletion completion)
{
    // Serials are handed out under the lock in call order.
    quint64 serial;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        serial = ++m_serial;
    }
    m_queue.async([this, serial, block = std::move(block), completion = std::move(completion)]() mutable {
        ChangeSet changes;
        bool success = false;
        // Without a queue connection the block never runs and the completion receives false.
        if (m_queueDB) {
            RecordContext context(this, m_queueDB, false);
            block(context);
            success = context.save(&changes);
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_pending.push_back(PendingMerge{serial, std::move(changes), success, std::move(completion)});
        }
        // Posted to the store's thread; the call handles every pending merge up to this serial, so
        // one already handled by an earlier call or flush finds nothing.
        QMetaObject::invokeMethod(this, [this, serial] { runPendingMerges(serial); }, Qt::QueuedConnection);
    });
}

void RecordStore::runPendingMerges(quint64 upTo)
{
    for (;;) {
        PendingMerge next;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Stops at the first entry past upTo; a later call handles it.
            if (m_pending.empty() || m_pending.front().serial > upTo)
                return;
            // Work happens outside the lock, so observers and completions may call saveWithBlock.
            next = std::move(m_pending.front());
            m_pending.pop_front();
        }
        if (m_main && !next.changes.isEmpty()) {
            std::vector<RecordContext::ChangedKeys> changedKeys;
            // Changed keys are gathered only when someone observes keys.
            m_main->merge(next.changes, m_keyObservers.empty() ? nullptr : &changedKeys);
            for (const auto& changed : changedKeys)
                keysDidChange(*changed.entity, changed.recordID, changed.keys);
            emit didSave(next.changes);
        }
        // The completion runs after the merge, so it sees the main context updated.
        if (next.completion)
            next.completion(next.success);
    }
}

int RecordStore::observeKey(qint64 recordID, const QString& key, QObject* receiver, KeyObserver observer)
{
    // Tokens rise from one call to the next; hasReceiver tells an observation without receiver
    // apart from one whose receiver is gone.
    const int token = m_nextObserverToken++;
    m_keyObservers.emplace(token, Observation{recordID, key, receiver, receiver != nullptr, std::move(observer)});
    return token;
}

void RecordStore::removeKeyObserver(int token)
{
    // An unknown token is ignored.
    m_keyObservers.erase(token);
}

void RecordStore::keysDidChange(const EntityDescription& entity, qint64 recordID, const QStringList& keys)
{
    if (m_keyObservers.empty())
        return;
    // Dependent keys are added once each, so an observer of a derived key hears of its bases'
    // changes.
    QStringList affected;
    for (const QString& key : keys)
        for (const QString& each : entity.keysAffectedBy(key))
            if (!affected.contains(each))
                affected << each;
    // Observers may add or remove observers while they run.
    std::vector<std::pair<int, QString>> due;
    for (auto it = m_keyObservers.begin(); it != m_keyObservers.end();) {
        // Observations whose receiver is destroyed are dropped here.
        if (it->second.hasReceiver && !it->second.receiver) {
            it = m_keyObservers.erase(it);
            continue;
        }
        if (it->second.recordID == recordID && affected.contains(it->second.key))
            due.emplace_back(it->first, it->second.key);
        ++it;
    }
    // Each token is looked up again, so one removed by an earlier observer is skipped; the
    // observer is copied so it survives its own removal.
    for (const auto& [token, key] : due) {
        auto found = m_keyObservers.find(token);
        if (found == m_keyObservers.end())
            continue;
        const KeyObserver observer = found->second.observer;
        if (observer)
            observer(key);
    }
}

void RecordStore::flush()
{
    // After the queue is idle every pending merge runs here, on the calling thread, whatever its
    // serial.
    m_queue.waitUntilIdle();
    runPendingMerges(std::numeric_limits<quint64>::max());
}

bool RecordStore::saveWithBlockAndWait(SaveBlock block)
{
    bool result = false;
    // The completion sets result during flush, before it is returned.
    saveWithBlock(std::move(block), [&result](bool success) { result = success; });
    flush();
    return result;
}

bool RecordStore::saveMainContext()
{
    // False when the store has no main context.
    return m_main && m_main->save();
}

void RecordStore::readCommitted(const std::function<void(RecordContext& context)>& reader)
{
    // The reader runs on the queue, in a context on the queue connection: it sees committed data
    // only, and the context is dropped unsaved.
    m_queue.sync([&] {
        RecordContext context(this, m_queueDB, false);
        reader(context);
    });
}

} // namespace ltf
