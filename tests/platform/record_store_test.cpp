/*
 * Checks RecordStore, a SQLite file of typed records read and changed through contexts. A block
 * given to saveWithBlock runs in a background context off the main thread. Its save is merged into
 * the main context and announced by didSave with a ChangeSet, and its completion runs on the main
 * thread. The tests also cover sorted, filtered and limited fetches that see a context's unsaved
 * edits, cascading deletion down parent links, private file modes, columns added to an existing
 * file, and a child writer killed mid-stream whose completed saves must all survive.
 */
#include "platform/record_store.h"
#include "support/spin.h"
#include "support/temp_home.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>

#include <sqlite3.h>

#include <csignal>
#include <sys/stat.h>
#include <cstdio>

using namespace ltf;

namespace {

// Counts awakeFromInsert calls and records each key passed to didChangeValueForKey, so tests can
// see which hooks the store fires and when.
class Item : public Record {
public:
    QString name() const { return value(QStringLiteral("name")).toString(); }
    qint64 rank() const { return value(QStringLiteral("rank")).toLongLong(); }
    int awakenings = 0;
    QStringList changes;

protected:
    void awakeFromInsert() override { ++awakenings; }
    void didChangeValueForKey(const QString& key) override { changes << key; }
};

// Three attributes, where the third field of each entry is its default (flag starts true).
// makeRecord makes the store build Item instances, which item() then casts back.
EntityDescription itemEntity()
{
    EntityDescription entity;
    entity.name = QStringLiteral("Item");
    entity.attributes = {
        {QStringLiteral("name"), AttributeDescription::Type::String, QVariant(), true},
        {QStringLiteral("rank"), AttributeDescription::Type::Int64, QVariant(), false},
        {QStringLiteral("flag"), AttributeDescription::Type::Bool, true, false},
    };
    entity.makeRecord = [] { return std::make_shared<Item>(); };
    return entity;
}

// Gives null for a record that is not an Item.
std::shared_ptr<Item> item(const RecordPtr& record) { return std::dynamic_pointer_cast<Item>(record); }

// Names in the order the fetch returned them, so sort order can be compared.
QStringList names(const std::vector<RecordPtr>& records)
{
    QStringList result;
    for (const auto& record : records)
        result << item(record)->name();
    return result;
}

// An empty sortKey leaves the order unset.
FetchRequest all(const QString& sortKey = QString(), bool ascending = true)
{
    FetchRequest request;
    request.entity = QStringLiteral("Item");
    request.sortKey = sortKey;
    request.ascending = ascending;
    return request;
}

class RecordStoreTest : public ltf::test::TempHomeTest {
protected:
    // Each test gets a fresh store at records.sqlite in its own home folder and fails at once if
    // it cannot be opened.
    void SetUp() override
    {
        TempHomeTest::SetUp();
        path = home() + QStringLiteral("/records.sqlite");
        store = std::make_unique<RecordStore>(path, std::vector<EntityDescription>{itemEntity()});
        ASSERT_TRUE(store->isOpen());
    }
    void TearDown() override
    {
        // The store is closed before the base fixture's teardown runs.
        store.reset();
        TempHomeTest::TearDown();
    }
    void reopen()
    {
        // The reset comes first so the old store is closed before a new one opens the same file; a
        // plain assignment would build the new store while the old one is still open.
        store.reset();
        store = std::make_unique<RecordStore>(path, std::vector<EntityDescription>{itemEntity()});
    }
    QString path;
    std::unique_ptr<RecordStore> store;
};

} // namespace

TEST_F(RecordStoreTest, BackgroundSaveMergesIntoMainAndCompletesOnMain)
{
    QSignalSpy saved(store.get(), &RecordStore::didSave);
    bool blockOffMain = false;
    bool completedOnMain = false;
    bool success = false;
    store->saveWithBlock(
        [&](RecordContext& context) {
            blockOffMain = !Dispatch::isMainThread();
            auto record = context.create(QStringLiteral("Item"));
            record->setValue(QStringLiteral("name"), QStringLiteral("alpha"));
            record->setValue(QStringLiteral("rank"), 2);
        },
        [&](bool ok) {
            completedOnMain = Dispatch::isMainThread();
            success = ok;
        });
    // spinUntil keeps the event loop running until the completion, delivered on the main thread,
    // has set its flag.
    ASSERT_TRUE(ltf::test::spinUntil([&] { return completedOnMain; }));
    EXPECT_TRUE(blockOffMain);
    EXPECT_TRUE(success);
    EXPECT_EQ(saved.count(), 1);

    auto records = store->mainContext().fetch(all());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(item(records[0])->name(), QStringLiteral("alpha"));
    EXPECT_EQ(records[0]->value(QStringLiteral("flag")), QVariant(true)); // the attribute's default
    // Zero awakenings show the main context fetched this record from the file rather than
    // inserting it.
    EXPECT_EQ(item(records[0])->awakenings, 0); // fetched, not inserted

    // An edit in a later save reaches the record the main context already holds.
    const qint64 id = records[0]->objectID();
    ASSERT_TRUE(store->saveWithBlockAndWait([&](RecordContext& context) {
        context.objectWithID(QStringLiteral("Item"), id)->setValue(QStringLiteral("name"), QStringLiteral("beta"));
    }));
    // The record pointer fetched before the second save now holds the merged value without a new
    // fetch.
    EXPECT_EQ(item(records[0])->name(), QStringLiteral("beta"));
    EXPECT_TRUE(item(records[0])->changes.isEmpty()); // merged values raise no change hooks

    reopen();
    // After reopening, only the last saved name is in the file.
    EXPECT_EQ(names(store->mainContext().fetch(all())), QStringList{QStringLiteral("beta")});
}

// The store and its side files are the user's alone from their creation on.
TEST_F(RecordStoreTest, StoreFilesArePrivate)
{
    // Permission bits of the store file and its -wal and -shm side files, with -1 for a file that
    // does not exist.
    auto modes = [](const QString& base) {
        QList<int> result;
        for (const char* suffix : {"", "-wal", "-shm"}) {
            struct stat info {};
            result << (::stat(QFile::encodeName(base + QLatin1String(suffix)).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1);
        }
        return result;
    };
    // With umask 022 a plain new file would be 0644, so 0600 on all three files shows the store
    // sets the modes itself.
    const mode_t previous = ::umask(022);
    const QString fresh = home() + QStringLiteral("/fresh.sqlite");
    {
        RecordStore other(fresh, {itemEntity()});
        ASSERT_TRUE(other.saveWithBlockAndWait([](RecordContext& context) { context.create(QStringLiteral("Item")); }));
        // All three files exist at this point, since a save has just written through the
        // write-ahead log.
        EXPECT_EQ(modes(fresh), (QList<int>{0600, 0600, 0600}));
    }
    // A store made with wider modes is narrowed when opened.
    store.reset();
    // Widens the modes of the fixture's files to 0644 while no store holds them, so the reopen
    // must narrow them again.
    for (const char* suffix : {"", "-wal", "-shm"})
        ::chmod(QFile::encodeName(path + QLatin1String(suffix)).constData(), 0644);
    reopen();
    ::umask(previous);
    // Only the main file is checked after the reopen.
    EXPECT_EQ(modes(path).first(), 0600);
    // The fixture's store never saved a record, so the reopened file is empty.
    EXPECT_EQ(names(store->mainContext().fetch(all())), QStringList{});
}

TEST_F(RecordStoreTest, HooksRunForCreationAndEveryChange)
{
    std::shared_ptr<Item> created;
    store->saveWithBlockAndWait([&](RecordContext& context) {
        created = item(context.create(QStringLiteral("Item")));
        created->setValue(QStringLiteral("name"), QStringLiteral("x"));
        // Setting the same value twice fires the hook twice: it runs on every setValue call, not
        // only when the value changes.
        created->setValue(QStringLiteral("name"), QStringLiteral("x"));
    });
    EXPECT_EQ(created->awakenings, 1);
    EXPECT_EQ(created->changes, (QStringList{QStringLiteral("name"), QStringLiteral("name")}));
    // Once saveWithBlockAndWait returns, the background context is gone and the record no longer
    // points to one.
    EXPECT_EQ(created->managedObjectContext(), nullptr); // its context is gone
}

TEST_F(RecordStoreTest, FetchSortedFilteredAndLimitedSeesUnsavedChangesOfItsContext)
{
    store->saveWithBlockAndWait([&](RecordContext& context) {
        // b and d share rank 2; the expected rank order places b before d.
        const std::pair<const char*, int> rows[] = {{"c", 3}, {"a", 1}, {"b", 2}, {"d", 2}};
        for (const auto& [name, rank] : rows) {
            auto record = context.create(QStringLiteral("Item"));
            record->setValue(QStringLiteral("name"), QString::fromLatin1(name));
            record->setValue(QStringLiteral("rank"), rank);
        }
    });
    auto& main = store->mainContext();
    EXPECT_EQ(names(main.fetch(all(QStringLiteral("rank")))),
              (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("d"), QStringLiteral("c")}));
    EXPECT_EQ(names(main.fetch(all(QStringLiteral("name"), false))),
              (QStringList{QStringLiteral("d"), QStringLiteral("c"), QStringLiteral("b"), QStringLiteral("a")}));

    FetchRequest byRank = all();
    byRank.attribute = QStringLiteral("rank");
    byRank.equals = 2;
    // equals 2 matches b and d.
    EXPECT_EQ(main.fetch(byRank).size(), 2u);

    // An unsaved new record and an unsaved edit count in this context only.
    auto fresh = main.create(QStringLiteral("Item"));
    fresh->setValue(QStringLiteral("name"), QStringLiteral("e"));
    fresh->setValue(QStringLiteral("rank"), 9);
    // Raising one rank-2 record to 10 leaves one match for byRank and puts this record above the
    // unsaved fresh (9) and c (3) in a descending fetch limited to one.
    main.fetch(byRank).front()->setValue(QStringLiteral("rank"), 10);
    FetchRequest top = all(QStringLiteral("rank"), false);
    top.limit = 1;
    EXPECT_EQ(main.fetch(top).front()->value(QStringLiteral("rank")).toLongLong(), 10);
    EXPECT_EQ(main.fetch(byRank).size(), 1u);
    // Committed data still holds only the four saved rows: the unsaved record and edit are not
    // there.
    store->readCommitted([](RecordContext& committed) { EXPECT_EQ(committed.fetch(all()).size(), 4u); });

    // Discarding the new record before any save leaves no trace.
    main.deleteRecord(fresh);
    // fresh was never saved, so deleting it and rolling back leaves the four saved rows and no
    // pending change.
    main.rollback();
    EXPECT_EQ(main.fetch(all()).size(), 4u);
    EXPECT_FALSE(main.hasChanges());

    // The same request again, with other values, and the same request
    // inside its own predicate: each fetch gets its own rows.
    FetchRequest named = all();
    named.whereSQL = QStringLiteral("name = ?");
    for (const char* name : {"a", "b", "a"}) {
        named.whereArguments = {QString::fromLatin1(name)};
        EXPECT_EQ(names(main.fetch(named)), QStringList{QString::fromLatin1(name)});
    }
    FetchRequest nested = all();
    nested.whereSQL = QStringLiteral("rank >= ?");
    nested.whereArguments = {2};
    // The inner fetch runs while the outer one is still in progress and uses its own argument, 3,
    // which matches only c. The copy clears the predicate so the inner fetch does not call itself.
    // The outer rows with rank at least 2 are c, b and d, so the result is 3.
    nested.predicate = [&main, &nested](const Record& record) {
        FetchRequest inner = nested;
        inner.predicate = nullptr;
        inner.whereArguments = {3};
        return main.fetch(inner).size() == 1 && record.value(QStringLiteral("rank")).toLongLong() >= 2;
    };
    EXPECT_EQ(main.fetch(nested).size(), 3u);
}

TEST_F(RecordStoreTest, DeletingAParentDeletesEveryRecordBelowIt)
{
    qint64 top = 0, middle = 0, leaf = 0, other = 0;
    store->saveWithBlockAndWait([&](RecordContext& context) {
        auto a = context.create(QStringLiteral("Item"));
        auto b = context.create(QStringLiteral("Item"));
        auto c = context.create(QStringLiteral("Item"));
        auto d = context.create(QStringLiteral("Item"));
        // After these calls a has children b and c, and b has child d; d was never a child of c,
        // so the removal changes nothing.
        b->setParent(a);
        a->addChildrenObject(c);
        c->removeChildrenObject(d); // not its child: nothing happens
        d->setParent(b);
        top = a->objectID(), middle = b->objectID(), leaf = d->objectID(), other = c->objectID();
    });
    auto& main = store->mainContext();
    auto topRecord = main.objectWithID(QStringLiteral("Item"), top);
    ASSERT_TRUE(topRecord);
    EXPECT_EQ(topRecord->children().size(), 2u);
    auto leafRecord = main.objectWithID(QStringLiteral("Item"), leaf);
    EXPECT_EQ(leafRecord->parent()->parent()->objectID(), top);

    QSignalSpy saved(store.get(), &RecordStore::didSave);
    store->saveWithBlockAndWait([&](RecordContext& context) {
        // Deleting a alone must cascade to b, c and d, as the ChangeSet in the didSave argument
        // then shows.
        context.deleteRecord(context.objectWithID(QStringLiteral("Item"), top));
    });
    ASSERT_EQ(saved.count(), 1);
    const auto changes = saved.at(0).at(0).value<ChangeSet>();
    EXPECT_EQ(changes.deleted, (QSet<qint64>{top, middle, leaf, other}));
    EXPECT_TRUE(main.fetch(all()).empty());
    // A record the main context already held is marked deleted and detached from its context by
    // the merge.
    EXPECT_TRUE(leafRecord->isDeleted());
    EXPECT_EQ(leafRecord->managedObjectContext(), nullptr);
    reopen();
    EXPECT_TRUE(store->mainContext().fetch(all()).empty());
}

TEST_F(RecordStoreTest, MainContextSavesSynchronouslyAndSignalsIt)
{
    QSignalSpy saved(store.get(), &RecordStore::didSave);
    auto record = store->mainContext().create(QStringLiteral("Item"));
    record->setValue(QStringLiteral("name"), QStringLiteral("now"));
    // The signal has fired by the time saveMainContext returns, with no event loop run in between.
    EXPECT_TRUE(store->saveMainContext());
    EXPECT_EQ(saved.count(), 1);
    store->readCommitted([](RecordContext& committed) {
        EXPECT_EQ(names(committed.fetch(all())), QStringList{QStringLiteral("now")});
    });
}

TEST_F(RecordStoreTest, NewAttributesAreAddedToAnExistingStore)
{
    store.reset();
    EntityDescription wider = itemEntity();
    wider.attributes.push_back({QStringLiteral("extra"), AttributeDescription::Type::String, QStringLiteral("x"), false});
    // Opens the fixture's existing file with one more attribute; a new record gets that
    // attribute's default, "x", and saves into the widened table.
    store = std::make_unique<RecordStore>(path, std::vector<EntityDescription>{wider});
    ASSERT_TRUE(store->isOpen());
    auto record = store->mainContext().create(QStringLiteral("Item"));
    EXPECT_EQ(record->value(QStringLiteral("extra")).toString(), QStringLiteral("x"));
    EXPECT_TRUE(store->saveMainContext());
}

// The writer half of the crash test: runs in a child process, saves in the
// background without pause and prints the number of every completed save.
TEST(RecordStoreCrash, ChildWriter)
{
    const QString path = qEnvironmentVariable("LTF_CRASH_STORE");
    if (path.isEmpty())
        GTEST_SKIP() << "runs only as the child of RecordStoreCrash.KilledWriterLosesNoCompletedSave";
    RecordStore store(path, std::vector<EntityDescription>{itemEntity()});
    ASSERT_TRUE(store.isOpen());
    // Loops until killed. Each save n writes a parent named save-n with rank n and two children of
    // the same rank linked to it.
    for (int n = 1;; ++n) {
        store.saveWithBlock(
            [n](RecordContext& context) {
                // One save = a parent and two children; all three or none.
                auto parent = context.create(QStringLiteral("Item"));
                parent->setValue(QStringLiteral("name"), QStringLiteral("save-%1").arg(n));
                parent->setValue(QStringLiteral("rank"), n);
                for (int i = 0; i < 2; ++i) {
                    auto child = context.create(QStringLiteral("Item"));
                    child->setValue(QStringLiteral("rank"), n);
                    child->setParent(parent);
                }
            },
            [n](bool ok) {
                if (ok) {
                    // The flush puts the line in the pipe at once; output still buffered when
                    // SIGKILL arrives would be lost and would under-count the completed saves.
                    std::printf("completed %d\n", n);
                    std::fflush(stdout);
                }
            });
        // Every 16 saves, waits for the background queue and runs main-thread events, so the
        // completion callbacks queued there run and print.
        if (n % 16 == 0) {
            store.queue().waitUntilIdle();
            QCoreApplication::processEvents();
        }
    }
}

TEST(RecordStoreCrash, KilledWriterLosesNoCompletedSave)
{
    QTemporaryDir folder;
    const QString path = folder.path() + QStringLiteral("/crash.sqlite");
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LTF_CRASH_STORE"), path);
    child.setProcessEnvironment(environment);
    // Starts this same test binary, filtered to ChildWriter, with the store path in its
    // environment.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=RecordStoreCrash.ChildWriter")});
    ASSERT_TRUE(child.waitForStarted());

    // Let it write for a while, then kill it in the middle of the stream.
    QByteArray output;
    auto lastCompleted = [&output] {
        // Only whole lines count; the last piece may be cut off.
        QList<QByteArray> lines = output.split('\n');
        // Drops whatever follows the last newline: an empty piece if the output ends on a newline,
        // or a line cut off mid-write.
        lines.removeLast();
        int last = 0;
        for (const QByteArray& line : lines)
            if (line.startsWith("completed "))
                last = std::max(last, line.mid(10).toInt());
        return last;
    };
    ASSERT_TRUE(ltf::test::spinUntil([&] {
        // The read waits at most 50 ms per round, so the spin can check its limit.
        child.waitForReadyRead(50);
        output += child.readAllStandardOutput();
        return lastCompleted() >= 1000;
    }));
    ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
    child.waitForFinished();
    // Lines flushed before the kill may still be in the pipe, so the output is read once more
    // after the child has ended.
    output += child.readAllStandardOutput();
    const int completed = lastCompleted();

    // The killed file is opened through RecordStore first, so the store's own open runs on it
    // before raw SQLite inspects it.
    RecordStore reopened(path, std::vector<EntityDescription>{itemEntity()});
    ASSERT_TRUE(reopened.isOpen());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    // Returns the first column of the first row as text.
    auto scalar = [db](const char* sql) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
        sqlite3_step(statement);
        const QString text = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        sqlite3_finalize(statement);
        return text;
    };
    EXPECT_EQ(scalar("PRAGMA integrity_check"), QStringLiteral("ok"));
    // No child may point to a parent that is not stored.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM Item c WHERE c.parent IS NOT NULL AND NOT EXISTS (SELECT 1 FROM Item p WHERE p.id = c.parent)"),
              QStringLiteral("0"));
    // Every save is whole: each stored parent has exactly its two children.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM Item p WHERE p.parent IS NULL AND (SELECT COUNT(*) FROM Item c WHERE c.parent = p.id) != 2"),
              QStringLiteral("0"));
    // Every save reported complete is there, in an unbroken run from the first.
    const int stored = scalar("SELECT COUNT(*) FROM Item WHERE parent IS NULL").toInt();
    EXPECT_GE(stored, completed);
    EXPECT_EQ(scalar("SELECT MAX(rank) FROM Item WHERE parent IS NULL").toInt(), stored);
    sqlite3_close(db);
}
