#pragma once

#include "platform/dispatch.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QVariantHash>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace ltf {

class Record;
class RecordContext;
class RecordStore;
using RecordPtr = std::shared_ptr<Record>;
// Prepared statements of one connection by their text.
using StatementCache = std::unordered_map<QString, sqlite3_stmt*>;

// One stored attribute of an entity.
struct AttributeDescription {
    enum class Type { String, Bool, Int64 };
    QString name;
    Type type = Type::String;
    QVariant defaultValue; // given to a new record before awakeFromInsert(); invalid = absent
    bool indexed = false;
};

// One entity: a table of records with the given attributes and an optional
// parent relation (to-one `parent`, inverse to-many `children`; deleting a
// record deletes its children at every depth).
struct EntityDescription {
    QString name;
    std::vector<AttributeDescription> attributes;
    std::function<RecordPtr()> makeRecord;
    // Derived keys and the keys they change with: an observer of a derived
    // key is told whenever one of its keys changes.
    std::map<QString, QStringList> dependentKeys;
    // Indexes on expressions of the stored columns (name, constant SQL
    // expression), for fetches whose condition uses the same expression.
    std::vector<std::pair<QString, QString>> expressionIndexes;

    const AttributeDescription* attribute(const QString& key) const;
    // The key itself and every derived key that changes with it.
    QStringList keysAffectedBy(const QString& key) const;
};

// What one save changed: the new and changed values by record id, and the
// ids of every deleted record (cascaded children included).
struct ChangeSet {
    std::map<qint64, QVariantHash> inserted;
    std::map<qint64, QVariantHash> updated;
    std::map<qint64, qint64> parents; // record id -> parent id (0: none), for inserted and re-parented records
    QSet<qint64> deleted;
    bool isEmpty() const { return inserted.empty() && updated.empty() && deleted.isEmpty() && parents.empty(); }
};

// A stored record.  A record belongs to one context and is used on that
// context's thread only.
class Record : public std::enable_shared_from_this<Record> {
public:
    virtual ~Record();

    qint64 objectID() const { return m_id; }
    RecordContext* managedObjectContext() const { return m_context; }
    const EntityDescription& entity() const { return *m_entity; }

    // Absent values are invalid QVariants.
    QVariant value(const QString& key) const;
    QVariant primitiveValue(const QString& key) const { return value(key); }
    void setValue(const QString& key, const QVariant& value);
    void setPrimitiveValue(const QString& key, const QVariant& value);

    RecordPtr parent() const;
    void setParent(const RecordPtr& parent);
    qint64 parentID() const { return m_parentID; }
    // Unordered; order among siblings is the caller's business.
    std::vector<RecordPtr> children() const;
    void addChildrenObject(const RecordPtr& child);
    void removeChildrenObject(const RecordPtr& child);

    bool isInserted() const { return m_inserted; }
    bool isDeleted() const { return m_deleted; }
    bool hasChanges() const { return m_inserted || m_deleted || !m_changedKeys.isEmpty() || m_parentChanged; }

protected:
    Record() = default;
    // Runs once when a new record is created in a context.
    virtual void awakeFromInsert() {}
    // Runs after every completed change of a key made through setValue()
    // (not for values merged in from a save of another context).
    virtual void didChangeValueForKey(const QString& key) { (void)key; }

private:
    friend class RecordContext;
    friend class RecordStore;
    // Sets a value; true when it changed.
    bool assign(const QString& key, const QVariant& value);

    const EntityDescription* m_entity = nullptr;
    RecordContext* m_context = nullptr;
    qint64 m_id = 0;
    qint64 m_parentID = 0;
    QVariantHash m_values;
    QSet<QString> m_changedKeys;
    bool m_parentChanged = false;
    bool m_inserted = false;
    bool m_deleted = false;
};

// A request for records of one entity.
struct FetchRequest {
    QString entity;
    // Only records whose attribute equals the value (no attribute: all).
    QString attribute;
    QVariant equals;
    // Extra SQL condition on the stored rows (a constant text with ?
    // placeholders, never built from input) and its bound arguments; the
    // predicate must say the same of records held in memory.
    QString whereSQL;
    QVariantList whereArguments;
    std::function<bool(const Record&)> predicate;
    // Sort (stable) by one attribute; empty: no order.
    QString sortKey;
    bool ascending = true;
    int limit = 0; // 0: no limit
};

// A scratch pad of records on one thread: the main context on the main
// thread, or the private context of one background save.  Reads see the
// committed store plus this context's own unsaved changes.
class RecordContext {
public:
    ~RecordContext();
    RecordContext(const RecordContext&) = delete;
    RecordContext& operator=(const RecordContext&) = delete;

    RecordStore& store() const { return *m_store; }
    bool isMainContext() const { return m_isMain; }

    RecordPtr create(const QString& entity);
    void deleteRecord(const RecordPtr& record);
    std::vector<RecordPtr> fetch(const FetchRequest& request);
    RecordPtr objectWithID(const QString& entity, qint64 id);
    // The same record in this context (absent when it is not stored).
    RecordPtr objectInContext(const RecordPtr& record);

    bool hasChanges() const;
    // Writes this context's changes in one transaction.  The main context's
    // save is synchronous and announced by the store's didSave signal.
    bool save(ChangeSet* changes = nullptr);
    void rollback();

private:
    friend class Record;
    friend class RecordStore;
    RecordContext(RecordStore* store, sqlite3* db, bool isMain);

    RecordPtr materialize(const EntityDescription& entity, qint64 id, qint64 parentID, const QVariantHash& values);
    std::vector<RecordPtr> childrenOf(const Record& record);
    void markDeleted(const RecordPtr& record);
    // The keys of one record that a merge changed.
    struct ChangedKeys {
        const EntityDescription* entity;
        qint64 recordID;
        QStringList keys;
    };
    void merge(const ChangeSet& changes, std::vector<ChangedKeys>* changedKeys = nullptr);
    // Drops deleted records from this context; they keep their last values.
    void forget(const QSet<qint64>& deleted);
    void detachAll();

    RecordStore* m_store;
    sqlite3* m_db;
    bool m_isMain;
    std::unordered_map<qint64, RecordPtr> m_registered;
    std::unordered_set<qint64> m_changed; // registered records with unsaved changes
    StatementCache m_statements;          // of fetches, kept for the next one
};

// The one record store of the program: SQLite in WAL mode.  The main
// context is used on the main thread; saveWithBlock() runs blocks on one
// serial store queue against private contexts, then merges the changes
// into the main context and completes on the main thread.
class RecordStore : public QObject {
    Q_OBJECT
public:
    // Opens (or creates) the store.  An existing store that cannot be
    // written, fails SQLite's quick check or cannot be opened is left
    // untouched and the store stays closed; failure() says why.
    RecordStore(QString path, std::vector<EntityDescription> entities);
    ~RecordStore() override; // waits for pending saves, then closes

    enum class Failure { None, CannotOpen, Damaged, ReadOnly };
    Failure failure() const { return m_failure; }

    // Starts the quick check of the existing store file at path on a thread
    // of its own, on a read-only connection: a store opened at that path
    // afterwards waits for its verdict instead of checking the file itself,
    // so start-up makes other things meanwhile.  Nothing may write to the
    // file in between (the program claims its single instance first).
    static void checkAhead(const QString& path);

    bool isOpen() const { return m_mainDB != nullptr; }
    const QString& path() const { return m_path; }
    QString lastError() const;
    const EntityDescription* entity(const QString& name) const;

    RecordContext& mainContext() { return *m_main; }

    using SaveBlock = std::function<void(RecordContext& context)>;
    using SaveCompletion = std::function<void(bool success)>;
    // Runs block on the store queue in a private context, saves it, merges
    // the changes into the main context and calls completion on main.
    void saveWithBlock(SaveBlock block, SaveCompletion completion = {});
    // The same, waiting (on the main thread) until merged and completed.
    bool saveWithBlockAndWait(SaveBlock block);
    // Saves the main context now.
    bool saveMainContext();
    // Waits for every pending background save and runs its merge and completion.
    void flush();
    // Runs a read against the committed store on the store queue and waits.
    void readCommitted(const std::function<void(RecordContext& context)>& reader);

    SerialQueue& queue() { return m_queue; }

    // Key observation, on the main thread.  The observer runs on the main
    // thread after the key of the record with the given id changed in the
    // main context (set there, or merged in from a background save), and
    // after any key it is derived from changed.  It is removed with
    // removeKeyObserver() or when its receiver is destroyed.
    using KeyObserver = std::function<void(const QString& key)>;
    int observeKey(qint64 recordID, const QString& key, QObject* receiver, KeyObserver observer);
    void removeKeyObserver(int token);

signals:
    void didSave(const ChangeSet& changes);

private:
    friend class RecordContext;
    friend class Record;
    struct PendingMerge {
        quint64 serial;
        ChangeSet changes;
        bool success;
        SaveCompletion completion;
    };
    // Opens the main connection; an existing store is checked first, before
    // anything is written to it.
    Failure openMainDatabase();
    Failure check(sqlite3* db);
    // The verdict of checkAhead() for this store's path, when one was
    // started and could read the file.
    std::optional<Failure> takeCheckAhead();
    sqlite3* openDatabase(int flags);
    static void configure(sqlite3* db);
    bool createSchema();
    void runPendingMerges(quint64 upTo);
    // Tells the observers of the record's changed keys (main thread).
    void keysDidChange(const EntityDescription& entity, qint64 recordID, const QStringList& keys);
    void setLastError(const QString& error);
    qint64 allocateID() { return m_nextID.fetch_add(1); }

    QString m_path;
    std::vector<EntityDescription> m_entities;
    Failure m_failure = Failure::None;
    sqlite3* m_mainDB = nullptr;
    sqlite3* m_queueDB = nullptr;
    std::unique_ptr<RecordContext> m_main;
    std::atomic<qint64> m_nextID{1};
    mutable std::mutex m_mutex;
    QString m_lastError;
    std::deque<PendingMerge> m_pending;
    quint64 m_serial = 0;
    SerialQueue m_queue;
    struct Observation {
        qint64 recordID;
        QString key;
        QPointer<QObject> receiver;
        bool hasReceiver;
        KeyObserver observer;
    };
    std::map<int, Observation> m_keyObservers;
    int m_nextObserverToken = 1;
};

} // namespace ltf

Q_DECLARE_METATYPE(ltf::ChangeSet)
