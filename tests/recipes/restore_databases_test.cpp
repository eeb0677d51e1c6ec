// What a bundle's dumps may do to the machine's MySQL server: each changes
// its own database and nothing else, whatever SQL it holds.
#include "recipes/backup_restore.h"

#include "platform/dispatch.h"
#include "recipes_fixture.h"
#include "server/configurator.h"
#include "store/application_extras.h"
#include "support/spin.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <sys/stat.h>

#include <atomic>
#include <thread>

using namespace ltf;
using ltf::test::quotedName;
using ltf::test::spinUntil;

namespace {

// Uppercase UUIDs without braces name each dump <uuid>.sql inside the bundle and tie it to its row
// in Info.plist.
QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

class RestoreDatabasesTest : public ltf::test::RecipesTest {
protected:
    void SetUp() override
    {
        RecipesTest::SetUp();
        if (IsSkipped())
            return;
        site = makeFolder(QStringLiteral("sites/shop"));
        // keepme and its single row are the witness that no dump reached beyond its own database.
        ASSERT_TRUE(db->query(QStringLiteral("CREATE DATABASE keepme; CREATE TABLE keepme.t (v text); INSERT INTO keepme.t VALUES ('kept');")));
    }

    // The bundle of these databases (name -> SQL of its dump), opened.
    BackupRestore::Bundle open(const QList<QPair<QString, QByteArray>>& databases)
    {
        // Each database gets a fresh uuid, which links its Info.plist row to its dump.
        QVariantList entries;
        std::map<QString, QByteArray> dumps;
        for (const auto& [name, sql] : databases) {
            const QString uuid = newUuid();
            entries << database(name, uuid);
            dumps[uuid] = sql;
        }
        // The unpack folder is a member so it outlives open(). Assigning a new one deletes the
        // previous folder, which is why one test moves the old pointer aside before opening a
        // second bundle.
        unpack = std::make_unique<QTemporaryDir>(ApplicationExtras::workingDirectory() + QStringLiteral("/test-XXXXXX"));
        const BackupRestore::Bundle opened =
            BackupRestore::openBundle(writeBundle(infoPlist(entries), {{"index.php", "restored"}}, dumps), unpack->path());
        // Opening succeeds even when some rows are dropped; the dropped names show up in leftOut,
        // not as an error.
        EXPECT_TRUE(opened.ok) << opened.error.toStdString();
        return opened;
    }

    // Reduces bundle rows to their name values, in their order, for comparison with expected
    // lists.
    static QStringList names(const QList<QVariantMap>& rows)
    {
        QStringList list;
        for (const QVariantMap& row : rows)
            list << row.value(QStringLiteral("name")).toString();
        return list;
    }

    // Returns the query's text output with its header line first, such as v\nkept\n, or an empty
    // string when the query fails.
    QString keepme() { return db->query(QStringLiteral("SELECT v FROM keepme.t;")).value_or(QString()); }

    QString site;
    std::unique_ptr<QTemporaryDir> unpack;
};

} // namespace

TEST_F(RestoreDatabasesTest, EachDumpChangesOnlyItsOwnDatabase)
{
    // axb exists beforehand, so a grant on a_b whose underscore acted as a wildcard would also
    // reach axb.
    ASSERT_TRUE(db->query(QStringLiteral("CREATE DATABASE axb; CREATE DATABASE `a_b`;")));
    const QByteArray table = "CREATE TABLE t (v text);\nINSERT INTO t VALUES ('restored');\n";
    const BackupRestore::Bundle bundle = open({
        {QStringLiteral("innocent"), table + "DROP DATABASE keepme;\n"},
        {QStringLiteral("intruder"), "CREATE TABLE mysql.evil (v text);\n"},
        {QStringLiteral("creator"), "CREATE DATABASE grown;\n"},
        // A name with the wildcards of GRANT reaches no look-alike.
        {QStringLiteral("a_b"), table + "CREATE TABLE axb.t (v text);\n"},
        // Objects defined as root load, and run with the rights of their own database only.
        {QStringLiteral("definer"), table + "DELIMITER ;;\nCREATE DEFINER=`root`@`localhost` PROCEDURE spill() DROP DATABASE keepme ;;\n"
                                            "/*!50003 CREATE*/ /*!50017 DEFINER='root'@'%'*/ /*!50003 TRIGGER grab AFTER INSERT ON t "
                                            "FOR EACH ROW DELETE FROM keepme.t */;;\nDELIMITER ;\n"},
        {QStringLiteral("after"), table},
    });
    ASSERT_EQ(bundle.rows.size(), 6);

    // The restore gets every row in the order given.
    const BackupRestore::Outcome outcome = BackupRestore::restore(bundle, site, bundle.rows);
    EXPECT_TRUE(outcome.error.isEmpty()) << outcome.error.toStdString();
    // one failure blocks no other
    EXPECT_EQ(outcome.restoredDatabases, (QStringList{QStringLiteral("definer"), QStringLiteral("after")}));
    // Both calls fail, because the procedure and the trigger run with rights on definer alone; the
    // DROP of keepme and the DELETE in keepme are refused, and the trigger takes the INSERT down
    // with it.
    EXPECT_FALSE(db->query(QStringLiteral("CALL definer.spill();")).has_value());
    EXPECT_FALSE(db->query(QStringLiteral("INSERT INTO definer.t VALUES ('fired');")).has_value());
    const QString failed = outcome.failedDatabases.join(QLatin1Char('\n'));
    EXPECT_EQ(outcome.failedDatabases.size(), 4) << failed.toStdString();
    for (const char* name : {"\"innocent\": ", "\"intruder\": ", "\"creator\": ", "\"a_b\": "})
        EXPECT_TRUE(failed.contains(QLatin1String(name))) << name << " in " << failed.toStdString();
    EXPECT_TRUE(failed.contains(QStringLiteral("denied"))) << failed.toStdString(); // MySQL's own words

    // keepme's row survived both the DROP DATABASE in innocent's dump and the trigger's DELETE.
    EXPECT_EQ(keepme(), QStringLiteral("v\nkept\n"));
    EXPECT_FALSE(db->query(QStringLiteral("SELECT 1 FROM mysql.evil;")).has_value());
    EXPECT_FALSE(db->databases().contains(QStringLiteral("grown")));
    // axb never got the table that a_b's dump tried to create.
    EXPECT_FALSE(db->query(QStringLiteral("SELECT 1 FROM axb.t;")).has_value());
    EXPECT_EQ(db->query(QStringLiteral("SELECT v FROM `after`.t;")), QStringLiteral("v\nrestored\n"));
    // The accounts that loaded the dumps are locked.
    EXPECT_EQ(db->query(QStringLiteral("SELECT COUNT(*) FROM mysql.global_priv WHERE user LIKE 'ltfd\\\\_%' "
                                       "AND JSON_VALUE(priv, '$.account_locked') IS NOT TRUE;")),
              QStringLiteral("COUNT(*)\n0\n"));
}

TEST_F(RestoreDatabasesTest, TheProgramsOwnBackupComesBackWithTriggersViewsAndRoutines)
{
    // Made as root, as a user of the machine's MySQL makes them.
    ASSERT_TRUE(db->query(QStringLiteral("CREATE DATABASE `shop db`; USE `shop db`; CREATE TABLE orders (v int); CREATE TABLE audit (v int);"
                                         "CREATE TRIGGER counted AFTER INSERT ON orders FOR EACH ROW INSERT INTO audit VALUES (NEW.v);"
                                         "CREATE VIEW recent AS SELECT v FROM orders;"
                                         "CREATE PROCEDURE place(n int) INSERT INTO orders VALUES (n);"
                                         "CREATE FUNCTION twice(n int) RETURNS int DETERMINISTIC RETURN 2 * n;"
                                         "CALL place(1);")));
    const WebsitePtr website = createWebsite([&](Website& w) {
        w.setDomainName(QStringLiteral("shop"));
        w.setLocalPath(site);
    });
    // Backs up the site together with the one named database, then drops it so that only the dump
    // can bring it back.
    const Configurator::BackupResult backup = backUp(*website, {QVariantMap{{QStringLiteral("name"), QStringLiteral("shop db")}}});
    ASSERT_FALSE(backup.bundlePath.isEmpty()) << backup.error.toStdString();
    ASSERT_TRUE(backup.failedDatabases.isEmpty());
    ASSERT_TRUE(db->query(QStringLiteral("DROP DATABASE `shop db`;")));

    unpack = std::make_unique<QTemporaryDir>(ApplicationExtras::workingDirectory() + QStringLiteral("/test-XXXXXX"));
    const BackupRestore::Bundle bundle = BackupRestore::openBundle(backup.bundlePath, unpack->path());
    // If the row is missing, the reasons in leftOut are printed.
    ASSERT_EQ(names(bundle.rows), QStringList{QStringLiteral("shop db")}) << bundle.leftOut.join(QLatin1Char('\n')).toStdString();
    const BackupRestore::Outcome outcome = BackupRestore::restore(bundle, site, bundle.rows);
    EXPECT_EQ(outcome.restoredDatabases, QStringList{QStringLiteral("shop db")}) << outcome.failedDatabases.join(QLatin1Char('\n')).toStdString();

    // place(2) fires the trigger, so audit holds 1 from before the backup and 2 from now, which
    // shows the procedure and the trigger both came back.
    EXPECT_EQ(db->query(QStringLiteral("CALL `shop db`.place(2); SELECT v FROM `shop db`.audit ORDER BY v;")), QStringLiteral("v\n1\n2\n"));
    // The view sees both rows of orders.
    EXPECT_EQ(db->query(QStringLiteral("SELECT COUNT(*) FROM `shop db`.recent;")), QStringLiteral("COUNT(*)\n2\n"));
    EXPECT_EQ(db->query(QStringLiteral("SELECT `shop db`.twice(21) AS r;")), QStringLiteral("r\n42\n"));
    // Every object belongs to one locked account with rights on this database alone.
    const std::optional<QString> definers = db->query(QStringLiteral(
        "SELECT DISTINCT definer FROM (SELECT definer FROM information_schema.triggers WHERE trigger_schema = 'shop db' "
        "UNION ALL SELECT definer FROM information_schema.views WHERE table_schema = 'shop db' "
        "UNION ALL SELECT definer FROM information_schema.routines WHERE routine_schema = 'shop db') d;"));
    ASSERT_TRUE(definers.has_value());
    // The first output line is the column header; mid(1) drops it, leaving one distinct definer
    // per line.
    const QStringList owners = definers->split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(1);
    ASSERT_EQ(owners.size(), 1) << definers->toStdString();
    // Each definer reads user@host, and only the user part is looked up.
    const QString account = owners.first().section(QLatin1Char('@'), 0, 0);
    EXPECT_TRUE(account.startsWith(QLatin1String("ltfd_"))) << account.toStdString();
    const QString grants = db->query(QStringLiteral("SHOW GRANTS FOR '%1'@'localhost';").arg(account)).value_or(QString());
    EXPECT_TRUE(grants.contains(QStringLiteral("GRANT USAGE ON *.*"))) << grants.toStdString();
    EXPECT_TRUE(grants.contains(QStringLiteral("GRANT ALL PRIVILEGES ON `shop db`.*"))) << grants.toStdString();
    // Exactly two grants: USAGE on everything, and all privileges on this database.
    EXPECT_EQ(grants.count(QStringLiteral("GRANT ")), 2) << grants.toStdString();
    EXPECT_TRUE(db->query(QStringLiteral("SHOW CREATE USER '%1'@'localhost';").arg(account)).value_or(QString()).contains(QStringLiteral("ACCOUNT LOCK")));

    // Restored again, over itself: the same account, still alone.
    ASSERT_TRUE(BackupRestore::restore(bundle, site, bundle.rows).failedDatabases.isEmpty());
    // The second restore replaces the database with the dump again, so audit is back to its single
    // row.
    EXPECT_EQ(db->query(QStringLiteral("SELECT v FROM `shop db`.audit;")), QStringLiteral("v\n1\n"));
    EXPECT_EQ(db->query(QStringLiteral("SHOW GRANTS FOR '%1'@'localhost';").arg(account)).value_or(QString()).count(QStringLiteral("GRANT ")), 2);
}

TEST_F(RestoreDatabasesTest, ANameThatCannotBeGrantedLeavesItsDatabaseAsItWas)
{
    // Each _ and % of these names counts twice in the grant, past MySQL's 64 characters.
    const QStringList tooLong = {QStringLiteral("shop_") + QStringLiteral("x_").repeated(29) + QLatin1Char('x'),
                                 QStringLiteral("u_").repeated(32), QString(40, QLatin1Char('%'))};
    QList<QPair<QString, QByteArray>> databases;
    for (const QString& name : tooLong) {
        // Each database gets an old row that the test checks again at the end.
        ASSERT_TRUE(db->query(QStringLiteral("CREATE DATABASE %1; CREATE TABLE %1.t (v text); INSERT INTO %1.t VALUES ('old');").arg(quotedName(name))));
        databases << qMakePair(name, QByteArray("CREATE TABLE t (v text);\n"));
    }
    const BackupRestore::Bundle bundle = open(databases);
    // openBundle leaves all three names out of rows.
    EXPECT_TRUE(bundle.rows.isEmpty());
    ASSERT_EQ(bundle.leftOut.size(), 3);
    for (const QString& why : bundle.leftOut)
        EXPECT_TRUE(why.contains(QStringLiteral("longer than 64 characters"))) << why.toStdString();

    // Asked all the same, MySQL refuses the grant before anything is dropped.
    QList<QVariantMap> rows;
    // The rows are read straight from Info.plist, bypassing the filter, so that restore() itself
    // faces the names.
    for (const QVariant& entry : bundle.info.value(QStringLiteral("databases")).toList())
        rows << entry.toMap();
    const BackupRestore::Outcome outcome = BackupRestore::restore(bundle, site, rows);
    EXPECT_TRUE(outcome.restoredDatabases.isEmpty());
    ASSERT_EQ(outcome.failedDatabases.size(), 3);
    for (const QString& why : outcome.failedDatabases)
        EXPECT_TRUE(why.contains(QStringLiteral("left as it was")) && why.contains(QStringLiteral("1102"))) << why.toStdString();
    for (const QString& name : tooLong)
        EXPECT_EQ(db->query(QStringLiteral("SELECT v FROM %1.t;").arg(quotedName(name))), QStringLiteral("v\nold\n")) << name.toStdString();
}

TEST_F(RestoreDatabasesTest, TwoRestoresAtOnceBothGoThroughAndClearWhatAKilledOneLeft)
{
    // A killed restore of an older version left its load user with rights.
    ASSERT_TRUE(db->query(QStringLiteral("CREATE USER 'ltfr_leftover'@'localhost' IDENTIFIED BY 'x'; "
                                         "GRANT ALL PRIVILEGES ON keepme.* TO 'ltfr_leftover'@'localhost';")));
    // DO SLEEP(0.5) keeps each load running long enough for the two restores to overlap.
    const QByteArray table = "CREATE TABLE t (v text);\nINSERT INTO t VALUES ('restored');\nDO SLEEP(0.5);\n";
    const BackupRestore::Bundle first = open({{QStringLiteral("par_a"), table}});
    // The first unpack folder is moved out, so the second open() cannot delete it while the first
    // restore still reads from it.
    auto firstUnpack = std::move(unpack);
    const BackupRestore::Bundle second = open({{QStringLiteral("par_b"), table}});
    const QString otherSite = makeFolder(QStringLiteral("sites/other"));

    BackupRestore::Outcome a, b;
    std::thread one([&] { a = BackupRestore::restore(first, site, first.rows); });
    std::thread two([&] { b = BackupRestore::restore(second, otherSite, second.rows); });
    one.join();
    two.join();
    EXPECT_EQ(a.restoredDatabases, QStringList{QStringLiteral("par_a")}) << a.failedDatabases.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(b.restoredDatabases, QStringList{QStringLiteral("par_b")}) << b.failedDatabases.join(QLatin1Char('\n')).toStdString();
    for (const char* name : {"par_a", "par_b"})
        EXPECT_EQ(db->query(QStringLiteral("SELECT v FROM %1.t;").arg(QLatin1String(name))), QStringLiteral("v\nrestored\n")) << name;
    // No ltfr_ account remains, the leftover included. The C++ literal \\\\_ reaches MySQL as \\_
    // inside a quoted string, which LIKE treats as a literal underscore.
    EXPECT_EQ(db->query(QStringLiteral("SELECT COUNT(*) FROM mysql.user WHERE user LIKE 'ltfr\\\\_%';")), QStringLiteral("COUNT(*)\n0\n"));
}

TEST_F(RestoreDatabasesTest, NamesTheServerRefusesAreNotOffered)
{
    // The server is the judge of each name; the bundle offers exactly those it takes.
    const QStringList candidates = {QStringLiteral("x`; DROP DATABASE keepme; -- "), QStringLiteral("tab\t"),
                                    QStringLiteral("#mysql50#old"), QString(65, QLatin1Char('x')),
                                    QString::fromUtf8("emoji\xf0\x9f\x98\x80"), QStringLiteral("x`; DROP DATABASE keepme; --"),
                                    QStringLiteral(" leading"), QStringLiteral("a.b/c"), QString::fromUtf8("f\x0cx ünï"),
                                    QString(64, QLatin1Char('y')), QStringLiteral("50%1_off")};
    QList<QPair<QString, QByteArray>> databases;
    QStringList taken;
    for (const QString& name : candidates) {
        databases << qMakePair(name, QByteArray("CREATE TABLE t (v text);\nINSERT INTO t VALUES ('restored');\n"));
        // Each candidate is tried for real with a create and a drop. Those that succeed become the
        // expected list, in candidate order.
        if (db->query(QStringLiteral("CREATE DATABASE %1; DROP DATABASE %1;").arg(quotedName(name))))
            taken << name;
    }
    // The count pins the server behaviour the test expects: six of the eleven candidates are
    // accepted.
    ASSERT_EQ(taken.size(), 6);
    const BackupRestore::Bundle bundle = open(databases);
    // rows keep candidate order and hold exactly the names the server accepted.
    EXPECT_EQ(names(bundle.rows), taken);
    EXPECT_EQ(bundle.leftOut.size(), candidates.size() - taken.size());

    const BackupRestore::Outcome outcome = BackupRestore::restore(bundle, site, bundle.rows);
    EXPECT_EQ(outcome.restoredDatabases, taken) << outcome.failedDatabases.join(QLatin1Char('\n')).toStdString();
    for (const QString& name : taken)
        EXPECT_EQ(db->query(QStringLiteral("SELECT v FROM %1.t;").arg(quotedName(name))), QStringLiteral("v\nrestored\n")) << name.toStdString();
    // keepme still has its row after the two names that carry a DROP DATABASE keepme.
    EXPECT_EQ(keepme(), QStringLiteral("v\nkept\n"));
}

TEST_F(RestoreDatabasesTest, DumpsArePrivateWhileTheMachineLoadsThem)
{
    // The load waits on a lock the test holds, while the test looks at the
    // files the machine reads.
    QProcess session;
    // The session holds the lock, so the dump below blocks on its first line.
    ASSERT_TRUE(holdInSession(session, "SELECT GET_LOCK('ltf-test', 600) AS held;"));

    // The dump waits on the same lock as the test's session, which keeps its files on disk.
    const BackupRestore::Bundle bundle = open({{QStringLiteral("waiting"), "DO GET_LOCK('ltf-test', 600);\nCREATE TABLE t (v text);\n"}});
    std::atomic<bool> done{false};
    std::thread restore([&] {
        BackupRestore::restore(bundle, site, bundle.rows);
        done = true;
    });
    const QString project = ApplicationExtras::vagrantProjectDirectory();
    auto restoreFolder = [&] {
        // Expects a single ltfrestore- folder in the project directory; any other count gives an
        // empty path.
        const QStringList found = QDir(project).entryList({QStringLiteral("ltfrestore-*")}, QDir::Dirs | QDir::Hidden);
        return found.size() == 1 ? project + QLatin1Char('/') + found.first() : QString();
    };
    auto modeOf = [](const QString& path) {
        struct stat info {};
        // lstat reports a symlink as itself rather than its target; only the permission bits are
        // kept, and 0 means the call failed.
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0u;
    };
    // The lock is held: the dump and the script stay until the test lets go.
    EXPECT_TRUE(spinUntil([&] { return QDir(restoreFolder()).entryList(QDir::Files).size() == 2; }));
    const QString folder = restoreFolder();
    // The folder is owner-only at 0700, and every file in it, hidden ones included, is 0600.
    EXPECT_EQ(modeOf(folder), 0700u);
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        EXPECT_EQ(modeOf(folder + QLatin1Char('/') + name), 0600u) << name.toStdString();

    // Releasing the lock and closing input lets the waiting load and then the session end.
    session.write("SELECT RELEASE_LOCK('ltf-test');\n");
    session.closeWriteChannel();
    EXPECT_TRUE(spinUntil([&] { return done.load(); }));
    restore.join();
    session.waitForFinished();
    // The restore removes its folder once it has finished.
    EXPECT_FALSE(QFileInfo::exists(folder));
}

// (Last of the file: the machine may go on with the cut-off command for a moment.)
TEST_F(RestoreDatabasesTest, AQuitDuringALoadEndsTheRestore)
{
    QProcess session;
    // The held lock keeps the first load blocked until the quit interrupts it.
    ASSERT_TRUE(holdInSession(session, "SELECT GET_LOCK('ltf-quit', 600) AS held;"));
    const BackupRestore::Bundle bundle = open({{QStringLiteral("quit_first"), "DO GET_LOCK('ltf-quit', 600);\nCREATE TABLE t (v text);\n"},
                                               {QStringLiteral("quit_second"), "CREATE TABLE t (v text);\n"}});
    // The outcome is shared with the background job, which fills it in when it returns.
    auto outcome = std::make_shared<BackupRestore::Outcome>();
    // As the restore sheet runs it.
    Dispatch::background([this, bundle, outcome] { *outcome = BackupRestore::restore(bundle, site, bundle.rows); });
    // A session waiting in 'User lock' shows that the first load has started and is blocked.
    ASSERT_TRUE(spinUntil([&] {
        return db->query(QStringLiteral("SELECT COUNT(*) FROM information_schema.processlist WHERE state = 'User lock';"))
            == QStringLiteral("COUNT(*)\n1\n");
    }));

    // finishBackground stands for the quit: it has to return within the guard while the lock is
    // still held, which means the restore ended.
    EXPECT_TRUE(Dispatch::finishBackground(ltf::test::hangGuard()));
    EXPECT_TRUE(outcome->restoredDatabases.isEmpty());
    // Both databases are reported as not finished: the interrupted one and the one that never
    // started.
    EXPECT_EQ(outcome->failedDatabases.filter(QStringLiteral("did not finish")).size(), 2)
        << outcome->failedDatabases.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(ltf::test::readFile(site + QStringLiteral("/index.php")), "restored"); // the folder is the new one, whole
    // Background work resumes for later code, and only then does the session give up its lock and
    // end.
    Dispatch::resumeBackground();
    session.closeWriteChannel();
    session.waitForFinished();
}
