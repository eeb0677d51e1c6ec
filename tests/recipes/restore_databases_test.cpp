// What a bundle's dumps may do to the machine's MySQL server: each changes
// its own database and nothing else, whatever SQL it holds.
#include "recipes/backup_restore.h"

#include "recipes_fixture.h"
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
        ASSERT_TRUE(db->query(QStringLiteral("CREATE DATABASE keepme; CREATE TABLE keepme.t (v text); INSERT INTO keepme.t VALUES ('kept');")));
    }

    // The bundle of these databases (name -> SQL of its dump), opened.
    BackupRestore::Bundle open(const QList<QPair<QString, QByteArray>>& databases)
    {
        QVariantList entries;
        std::map<QString, QByteArray> dumps;
        for (const auto& [name, sql] : databases) {
            const QString uuid = newUuid();
            entries << database(name, uuid);
            dumps[uuid] = sql;
        }
        unpack = std::make_unique<QTemporaryDir>(ApplicationExtras::workingDirectory() + QStringLiteral("/test-XXXXXX"));
        const BackupRestore::Bundle opened =
            BackupRestore::openBundle(writeBundle(infoPlist(entries), {{"index.php", "restored"}}, dumps), unpack->path());
        EXPECT_TRUE(opened.ok) << opened.error.toStdString();
        return opened;
    }

    static QStringList names(const QList<QVariantMap>& rows)
    {
        QStringList list;
        for (const QVariantMap& row : rows)
            list << row.value(QStringLiteral("name")).toString();
        return list;
    }

    QString keepme() { return db->query(QStringLiteral("SELECT v FROM keepme.t;")).value_or(QString()); }

    QString site;
    std::unique_ptr<QTemporaryDir> unpack;
};

} // namespace

TEST_F(RestoreDatabasesTest, EachDumpChangesOnlyItsOwnDatabase)
{
    ASSERT_TRUE(db->query(QStringLiteral("CREATE DATABASE axb; CREATE DATABASE `a_b`;")));
    const QByteArray table = "CREATE TABLE t (v text);\nINSERT INTO t VALUES ('restored');\n";
    const BackupRestore::Bundle bundle = open({
        {QStringLiteral("innocent"), table + "DROP DATABASE keepme;\n"},
        {QStringLiteral("intruder"), "CREATE TABLE mysql.evil (v text);\n"},
        {QStringLiteral("creator"), "CREATE DATABASE grown;\n"},
        // A name with the wildcards of GRANT reaches no look-alike.
        {QStringLiteral("a_b"), table + "CREATE TABLE axb.t (v text);\n"},
        {QStringLiteral("after"), table},
    });
    ASSERT_EQ(bundle.rows.size(), 5);

    const BackupRestore::Outcome outcome = BackupRestore::restore(bundle, site, bundle.rows);
    EXPECT_TRUE(outcome.error.isEmpty()) << outcome.error.toStdString();
    EXPECT_EQ(outcome.restoredDatabases, QStringList{QStringLiteral("after")}); // one failure blocks no other
    const QString failed = outcome.failedDatabases.join(QLatin1Char('\n'));
    EXPECT_EQ(outcome.failedDatabases.size(), 4) << failed.toStdString();
    for (const char* name : {"\"innocent\": ", "\"intruder\": ", "\"creator\": ", "\"a_b\": "})
        EXPECT_TRUE(failed.contains(QLatin1String(name))) << name << " in " << failed.toStdString();
    EXPECT_TRUE(failed.contains(QStringLiteral("denied"))) << failed.toStdString(); // MySQL's own words

    EXPECT_EQ(keepme(), QStringLiteral("v\nkept\n"));
    EXPECT_FALSE(db->query(QStringLiteral("SELECT 1 FROM mysql.evil;")).has_value());
    EXPECT_FALSE(db->databases().contains(QStringLiteral("grown")));
    EXPECT_FALSE(db->query(QStringLiteral("SELECT 1 FROM axb.t;")).has_value());
    EXPECT_EQ(db->query(QStringLiteral("SELECT v FROM `after`.t;")), QStringLiteral("v\nrestored\n"));
    // The users that loaded the dumps are gone.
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
        if (db->query(QStringLiteral("CREATE DATABASE %1; DROP DATABASE %1;").arg(quotedName(name))))
            taken << name;
    }
    ASSERT_EQ(taken.size(), 6);
    const BackupRestore::Bundle bundle = open(databases);
    EXPECT_EQ(names(bundle.rows), taken);
    EXPECT_EQ(bundle.leftOut.size(), candidates.size() - taken.size());

    const BackupRestore::Outcome outcome = BackupRestore::restore(bundle, site, bundle.rows);
    EXPECT_EQ(outcome.restoredDatabases, taken) << outcome.failedDatabases.join(QLatin1Char('\n')).toStdString();
    for (const QString& name : taken)
        EXPECT_EQ(db->query(QStringLiteral("SELECT v FROM %1.t;").arg(quotedName(name))), QStringLiteral("v\nrestored\n")) << name.toStdString();
    EXPECT_EQ(keepme(), QStringLiteral("v\nkept\n"));
}

TEST_F(RestoreDatabasesTest, DumpsArePrivateWhileTheMachineLoadsThem)
{
    // The load waits on a lock the test holds, while the test looks at the
    // files the machine reads.
    QProcess session;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MYSQL_PWD"), QString::fromUtf8(kPassword));
    session.setProcessEnvironment(environment);
    session.start(QStringLiteral("mysql"), {QStringLiteral("--no-defaults"), QStringLiteral("--batch"), QStringLiteral("--unbuffered"),
                                            QStringLiteral("--socket=") + db->socketPath(), QStringLiteral("-uroot")});
    ASSERT_TRUE(session.waitForStarted());
    session.write("SELECT GET_LOCK('ltf-test', 600) AS held;\n");
    ASSERT_TRUE(spinUntil([&] { return session.readAllStandardOutput().contains("held"); }));

    const BackupRestore::Bundle bundle = open({{QStringLiteral("waiting"), "DO GET_LOCK('ltf-test', 600);\nCREATE TABLE t (v text);\n"}});
    std::atomic<bool> done{false};
    std::thread restore([&] {
        BackupRestore::restore(bundle, site, bundle.rows);
        done = true;
    });
    const QString project = ApplicationExtras::vagrantProjectDirectory();
    const QString dumps = project + QStringLiteral("/db");
    const QString script = project + QStringLiteral("/dropscript.sql");
    auto modeOf = [](const QString& path) {
        struct stat info {};
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0u;
    };
    // The lock is held: the dumps stay until the test lets go.
    EXPECT_TRUE(spinUntil([&] { return QFileInfo::exists(script) && !QDir(dumps).isEmpty(); }));
    EXPECT_EQ(modeOf(dumps), 0700u);
    for (const QString& name : QDir(dumps).entryList(QDir::Files))
        EXPECT_EQ(modeOf(dumps + QLatin1Char('/') + name), 0600u) << name.toStdString();
    EXPECT_EQ(modeOf(script), 0600u);

    session.write("SELECT RELEASE_LOCK('ltf-test');\n");
    session.closeWriteChannel();
    EXPECT_TRUE(spinUntil([&] { return done.load(); }));
    restore.join();
    session.waitForFinished();
    EXPECT_FALSE(QFileInfo::exists(dumps));
    EXPECT_FALSE(QFileInfo::exists(script));
}
