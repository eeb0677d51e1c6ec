/*
 * Exercises the Configurator's database listing and website backup against a running machine and
 * its MySQL server, which MachineTest provides along with db, createWebsite and backUp. A backup
 * is a bundle named after the second it was made. It holds Info.plist with the website's keys,
 * contents.zip mirroring the website folder, and db.zip with one dump per chosen database. The
 * tests use database names that break naive quoting and directives holding control characters.
 * They check file modes, that the password stays out of the log, and that every path that fails or
 * is cut short by a quit ends the backup with an error and no bundle file.
 */
#include "platform/dispatch.h"
#include "platform/defaults.h"
#include "platform/plist.h"
#include "platform/zip_archive.h"
#include "server/configurator.h"
#include "server/keys.h"
#include "store/application_extras.h"
#include "store/keys.h"
#include "support/log_capture.h"
#include "support/machine_fixture.h"
#include "support/python_plist.h"
#include "support/spin.h"

#include <QDateTime>
#include <QDirIterator>
#include <QRegularExpression>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <atomic>
#include <mutex>

using namespace ltf;
using ltf::test::LogCapture;
using ltf::test::spinUntil;

namespace {

// Names that break a shell line or an SQL statement when pasted in as they
// are, or a client that does not speak UTF-8.
const QStringList kAwkwardNames = {QStringLiteral("shop data"), QStringLiteral("shop-db"), QStringLiteral("tick`db"),
                                   QStringLiteral("back\\slash"), QStringLiteral("-leading"),
                                   QStringLiteral("ünï côde")};

// Builds one entry of the rows handed to a backup. A row without "selected" is still dumped, as
// the expected dump list in BundleHoldsInfoFolderAndTheChosenDumps shows, while a selected value
// of 0 leaves the database out.
QVariantMap row(const QString& name, std::optional<int> selected)
{
    QVariantMap r{{QStringLiteral("name"), name}};
    if (selected)
        r.insert(QStringLiteral("selected"), *selected);
    return r;
}

class BackupWriterTest : public ltf::test::MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        // With no machine available, MachineTest skips the test, and nothing below may touch db.
        if (IsSkipped())
            return;
        // Databases left by earlier tests would show up in listings and break the exact
        // comparisons.
        dropDatabases();
        site = makeFolder(QStringLiteral("sites/shop"));
        writeFile(QStringLiteral("sites/shop/index.php"), "<?php echo 'shop';");
        // Four bytes including 0x00 and 0xff, repeated 1000 times into 4000 bytes, so that
        // contents.zip is checked byte for byte on data that is not text.
        writeFile(QStringLiteral("sites/shop/assets/logo.bin"), QByteArray("\x00\x01\xff\xfe", 4).repeated(1000));
        // A folder with no files, which the bundle must still hold as a folder.
        makeFolder(QStringLiteral("sites/shop/empty"));
        website = createWebsite([&](Website& w) {
            w.setDomainName(QStringLiteral("shop"));
            w.setLocalPath(site);
            w.setDirectoryDirectives(QStringLiteral("Options +Indexes"));
        });
    }

    // Backs up the fixture's shop website unless another one is given.
    Configurator::BackupResult backUp(const QVariantList& rows, const WebsitePtr& which = {})
    {
        return MachineTest::backUp(which ? *which : *website, rows);
    }

    // The bundle unpacked with the independent unzip.
    QString unzipped(const QString& bundle)
    {
        // Each QTemporaryDir is kept in folders, because it deletes its folder when destroyed; the
        // path stays valid until the fixture is torn down.
        auto folder = std::make_shared<QTemporaryDir>();
        folders.push_back(folder);
        QProcess unzip;
        // The system unzip checks the archive format independently of the program's own ZipArchive
        // reader.
        unzip.start(QStringLiteral("unzip"), {QStringLiteral("-q"), bundle, QStringLiteral("-d"), folder->path()});
        EXPECT_TRUE(unzip.waitForFinished(ltf::test::hangGuard()));
        EXPECT_EQ(unzip.exitCode(), 0) << unzip.readAllStandardError().toStdString();
        return folder->path();
    }

    QString site;
    WebsitePtr website;
    std::vector<std::shared_ptr<QTemporaryDir>> folders;
};

} // namespace

TEST_F(BackupWriterTest, ListsTheUserDatabasesWithTheirNamesIntact)
{
    // Backticks are doubled for MySQL quoted identifiers, so tick`db is created as `tick``db`.
    for (const QString& name : kAwkwardNames)
        ASSERT_TRUE(db->query(QStringLiteral("CREATE DATABASE `%1`;").arg(QString(name).replace(QLatin1Char('`'), QStringLiteral("``")))));
    LogCapture log;
    // The listing callback and the spin loop both touch listed, so every access takes this mutex.
    std::mutex mutex;
    std::optional<QStringList> listed;
    Configurator::sharedInstance().listDatabases([&](const QStringList& names) {
        std::lock_guard<std::mutex> lock(mutex);
        listed = names;
    });
    ASSERT_TRUE(spinUntil([&] { std::lock_guard<std::mutex> lock(mutex); return listed.has_value(); }));
    // Sorting by UTF-8 bytes puts -leading first, because '-' is 0x2D, and puts ünï côde last,
    // because its first byte 0xC3 is above every ASCII character.
    QStringList expected = kAwkwardNames;
    // The server's order, without its own databases and the header.
    std::sort(expected.begin(), expected.end(), [](const QString& a, const QString& b) { return a.toUtf8() < b.toUtf8(); });
    EXPECT_EQ(*listed, expected);
    // The log must contain neither the password nor the text wo"rd, while the executed command
    // itself is still logged.
    EXPECT_FALSE(log.contains(QString::fromUtf8(kPassword)));
    EXPECT_FALSE(log.contains(QStringLiteral("wo\"rd")));
    EXPECT_TRUE(log.contains(QStringLiteral("*** EXECUTING")));

    // No machine: an empty list.
    Environment::shared().sshPort = ltf::test::freeLoopbackPort();
    // Cleared so that the wait below only sees the answer to the second call.
    listed.reset();
    Configurator::sharedInstance().listDatabases([&](const QStringList& names) {
        std::lock_guard<std::mutex> lock(mutex);
        listed = names;
    });
    ASSERT_TRUE(spinUntil([&] { std::lock_guard<std::mutex> lock(mutex); return listed.has_value(); }));
    EXPECT_TRUE(listed->isEmpty());
}

TEST_F(BackupWriterTest, BundleHoldsInfoFolderAndTheChosenDumps)
{
    for (const QString& name : kAwkwardNames) {
        // The identifier gets its backticks doubled, and the inserted value gets its backslashes
        // doubled so that the string literal stores the name exactly, for example back\\slash for
        // back\slash.
        const QString quoted = QString(name).replace(QLatin1Char('`'), QStringLiteral("``"));
        ASSERT_TRUE(db->query(QStringLiteral("CREATE DATABASE `%1`; CREATE TABLE `%1`.t (v text); INSERT INTO `%1`.t VALUES ('%2');")
                                  .arg(quoted, QString(name).replace(QLatin1Char('\\'), QStringLiteral("\\\\")))));
    }
    // It exists on the server, but its row below has selected 0, so it must not be dumped.
    ASSERT_TRUE(db->query(QStringLiteral("CREATE DATABASE skipped;")));
    LogCapture log;
    // The rows mix a chosen row, an unticked one, one without the key, a database that does not
    // exist and the remaining awkward names, so every rule about choosing is met in one bundle.
    const QVariantList rows = {row(kAwkwardNames[0], 1), row(QStringLiteral("skipped"), 0), row(kAwkwardNames[1], std::nullopt),
                               row(QStringLiteral("vanished"), 1), row(kAwkwardNames[2], 1), row(kAwkwardNames[3], 1),
                               row(kAwkwardNames[4], 1), row(kAwkwardNames[5], 1)};
    // Taken before the backup, so the seconds in the bundle's name cannot be earlier.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const Configurator::BackupResult result = backUp(rows);
    ASSERT_FALSE(result.bundlePath.isEmpty()) << result.error.toStdString();
    // The missing database is reported, but it does not stop the others or the bundle.
    EXPECT_EQ(result.failedDatabases, QStringList{QStringLiteral("vanished")});

    // <backups>/shop/<seconds>.ltfp, three bare entries in order.
    const QFileInfo bundle(result.bundlePath);
    EXPECT_EQ(bundle.absolutePath(), ApplicationExtras::backupsDirectory() + QStringLiteral("/shop"));
    const qint64 seconds = bundle.completeBaseName().toLongLong();
    EXPECT_GE(seconds, before);
    EXPECT_EQ(bundle.fileName(), QStringLiteral("%1.ltfp").arg(seconds));
    EXPECT_EQ(ZipArchive::entryNames(result.bundlePath),
              (QStringList{QStringLiteral("Info.plist"), QStringLiteral("contents.zip"), QStringLiteral("db.zip")}));
    // The two archives are stored as they are, so that a restore reads them in place.
    const QList<ZipArchive::Entry> entries = ZipArchive::entries(result.bundlePath).value_or(QList<ZipArchive::Entry>());
    ASSERT_EQ(entries.size(), 3);
    EXPECT_FALSE(entries[0].stored);
    EXPECT_TRUE(entries[1].stored && entries[2].stored);
    // Only the user can read what the bundle holds.
    for (const auto& [path, mode] : {std::pair{ApplicationExtras::backupsDirectory(), 0700u}, {bundle.absolutePath(), 0700u},
                                     {result.bundlePath, 0600u}}) {
        // The backups folder and the website's folder must be 0700, and the bundle 0600.
        struct stat info {};
        ::stat(QFile::encodeName(path).constData(), &info);
        EXPECT_EQ(info.st_mode & 0777, mode) << path.toStdString();
    }

    const QString unpacked = unzipped(result.bundlePath);
    const QVariantMap info = Plist::readFile(unpacked + QStringLiteral("/Info.plist")).toMap();
    EXPECT_EQ(info.value(QStringLiteral("name")), QStringLiteral("shop"));
    EXPECT_EQ(info.value(QStringLiteral("guid")), website->guid());
    EXPECT_EQ(info.value(QStringLiteral("originalPath")), site);
    EXPECT_EQ(info.value(QStringLiteral("directoryDirectives")), QStringLiteral("Options +Indexes"));
    // Every key from backupDictionary must come back unchanged except "created", which is only
    // checked to be a date.
    const QVariantMap siteKeys = website->backupDictionary();
    for (auto it = siteKeys.begin(); it != siteKeys.end(); ++it) {
        if (it.key() != QStringLiteral("created")) {
            EXPECT_EQ(info.value(it.key()), it.value()) << it.key().toStdString();
        }
    }
    EXPECT_EQ(info.size(), siteKeys.size() + 1); // and "databases"
    EXPECT_EQ(info.value(QStringLiteral("created")).typeId(), QMetaType::QDateTime);
    const QVariantList databases = info.value(QStringLiteral("databases")).toList();
    QStringList dumped;
    QStringList dumpFiles;
    for (const QVariant& entry : databases) {
        dumped << entry.toMap().value(QStringLiteral("name")).toString();
        const QString uuid = entry.toMap().value(QStringLiteral("uuid")).toString();
        // Dumps are stored under an uppercase UUID with a .sql suffix, so no awkward database name
        // is ever used as a file name inside db.zip.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$")).match(uuid).hasMatch()) << uuid.toStdString();
        dumpFiles << uuid + QStringLiteral(".sql");
    }
    EXPECT_EQ(dumped, kAwkwardNames); // row order; unticked and failed left out
    QStringList dumpEntries = ZipArchive::entryNames(unpacked + QStringLiteral("/db.zip")).value_or(QStringList());
    dumpEntries.sort();
    QStringList expectedEntries = dumpFiles;
    expectedEntries.sort();
    // db.zip holds exactly one dump per database listed in Info.plist, and nothing else.
    EXPECT_EQ(dumpEntries, expectedEntries);

    // Each dump holds its own database's data.
    const QString dumps = unzipped(unpacked + QStringLiteral("/db.zip"));
    // dumpFiles and dumped were filled in the same loop, so index i names the same database in
    // both.
    for (int i = 0; i < dumpFiles.size(); ++i) {
        const QByteArray dump = ltf::test::readFile(dumps + QLatin1Char('/') + dumpFiles[i]);
        // mysqldump writes this trailer at the end of a complete dump; without it the dump stopped
        // early.
        EXPECT_TRUE(dump.contains("-- Dump completed")) << dumped[i].toStdString();
        // mysqldump escapes backslashes inside string literals, so the stored value shows up with
        // each backslash doubled.
        EXPECT_TRUE(dump.contains(QString(dumped[i]).replace(QLatin1Char('\\'), QStringLiteral("\\\\")).toUtf8())) << dumped[i].toStdString();
    }

    // contents.zip mirrors the folder, empty folder included.
    const QString contents = unzipped(unpacked + QStringLiteral("/contents.zip"));
    EXPECT_EQ(ltf::test::readFile(contents + QStringLiteral("/index.php")), ltf::test::readFile(site + QStringLiteral("/index.php")));
    EXPECT_EQ(ltf::test::readFile(contents + QStringLiteral("/assets/logo.bin")), ltf::test::readFile(site + QStringLiteral("/assets/logo.bin")));
    EXPECT_TRUE(QFileInfo(contents + QStringLiteral("/empty")).isDir());

    // Working and dump folders are gone; the password never reached the log.
    EXPECT_FALSE(QFileInfo::exists(ApplicationExtras::vagrantProjectDirectory() + QStringLiteral("/LTFDBDUMPS")));
    // No file with a .part suffix is left next to the finished bundle.
    EXPECT_FALSE(QFileInfo::exists(result.bundlePath + QStringLiteral(".part")));
    EXPECT_FALSE(log.contains(QString::fromUtf8(kPassword)));
    EXPECT_FALSE(log.contains(QStringLiteral("wo\"rd")));
    EXPECT_TRUE(log.contains(QStringLiteral("DONE")));
}

TEST_F(BackupWriterTest, NoChosenRowRunsNoCommandAndStillWritesThreeEntries)
{
    LogCapture log;
    const Configurator::BackupResult result = backUp({row(QStringLiteral("shop-db"), 0)});
    ASSERT_FALSE(result.bundlePath.isEmpty()) << result.error.toStdString();
    // With nothing chosen, no command reaches the machine at all.
    EXPECT_FALSE(log.contains(QStringLiteral("*** EXECUTING")));
    const QString unpacked = unzipped(result.bundlePath);
    // The bundle still has a databases key, and it holds an empty list.
    EXPECT_EQ(Plist::readFile(unpacked + QStringLiteral("/Info.plist")).toMap().value(QStringLiteral("databases")), QVariantList());
    EXPECT_EQ(ZipArchive::entryNames(unpacked + QStringLiteral("/db.zip")), QStringList());
}

TEST_F(BackupWriterTest, DirectivesWithAnyCharacterGiveABundleThatReadsBack)
{
    // Every control character, the byte-order mark, and the two characters
    // no text should hold: the bundle's Info.plist reads back the same in
    // this program (libplist) and in Python's plistlib.
    QString directives = QChar(0xfeff) + QStringLiteral("Options -Indexes");
    // Characters 1 to 0x1F; NUL is left out here and checked at the end of the test, where it is
    // refused.
    for (char16_t c = 1; c < 0x20; ++c)
        directives += QChar(c);
    // Besides the byte-order mark, U+FFFE and U+FFFF are added, the two noncharacters the test's
    // comment refers to.
    directives += QChar(0xfeff) + QString(QChar(0xfffe)) + QChar(0xffff);
    website->setVirtualHostDirectives(directives);
    // CRLF and a lone trailing CR must survive the round trip unchanged.
    website->setDirectoryDirectives(QStringLiteral("AllowOverride All\r\nRequire all granted\r"));
    const Configurator::BackupResult result = backUp({});
    ASSERT_FALSE(result.bundlePath.isEmpty()) << result.error.toStdString();
    QByteArray info;
    // The entry is read with a cap of 1 << 20 bytes, which is 1 MiB.
    ASSERT_TRUE(ZipArchive::readEntry(result.bundlePath, QStringLiteral("Info.plist"), 1 << 20, &info));
    QString error;
    const QVariantMap read = Plist::read(info, &error).toMap();
    EXPECT_EQ(read.value(QStringLiteral("virtalHostDirectives")).toString(), directives) << error.toStdString();
    EXPECT_EQ(read.value(QStringLiteral("directoryDirectives")).toString(), website->directoryDirectives());
    QByteArray why;
    // Python's plistlib parses the same bytes; an empty result means it failed, and why holds its
    // reason.
    const QByteArray byPython = ltf::test::plistlibReadBack(info, &why);
    ASSERT_FALSE(byPython.isEmpty()) << why.toStdString();
    EXPECT_EQ(Plist::read(byPython).toMap(), read);

    // A NUL cannot be stored: no bundle, and the user is told where it is.
    website->setVirtualHostDirectives(QStringLiteral("Options") + QChar(0));
    // The backup with the NUL must be refused, and its error must name the NUL.
    const Configurator::BackupResult refused = backUp({});
    EXPECT_TRUE(refused.bundlePath.isEmpty());
    EXPECT_TRUE(refused.error.contains(QStringLiteral("NUL"))) << refused.error.toStdString();
}

TEST_F(BackupWriterTest, ABundleOfTheSameSecondReplacesTheEarlierOne)
{
    // Stale bundles under the names the next seconds would take.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Five seconds are covered, starting at now, so a backup that starts a few seconds late still
    // lands on a stale name.
    for (qint64 s = now; s < now + 5; ++s)
        writeFile(QStringLiteral("data/com.fernhollow.Lanternfold/Backups/shop/%1.ltfp").arg(s), "stale");
    const Configurator::BackupResult result = backUp({});
    ASSERT_FALSE(result.bundlePath.isEmpty()) << result.error.toStdString();
    // Three entries show that the stale file under that name was replaced by a real bundle.
    EXPECT_EQ(ZipArchive::entryNames(result.bundlePath)->size(), 3);
}

TEST_F(BackupWriterTest, CompletionRunsOnEveryPathThatWritesNothing)
{
    struct Case {
        const char* what;
        std::function<WebsitePtr()> prepare;
    };
    const std::vector<Case> cases = {
        {"name that is not one path component",
         [&] { return createWebsite([&](Website& w) { w.setDomainName(QStringLiteral("a/b")); w.setLocalPath(site); }); }},
        {"name ..", [&] { return createWebsite([&](Website& w) { w.setDomainName(QStringLiteral("..")); w.setLocalPath(site); }); }},
        {"missing folder",
         [&] { return createWebsite([&](Website& w) { w.setDomainName(QStringLiteral("gone")); w.setLocalPath(home() + QStringLiteral("/nowhere")); }); }},
        {"backups folder is a file", [&] {
             // The configured backups location points at a file, and the default location is
             // replaced by a file too, so neither place can hold the bundle.
             Defaults::standard().setString(QString::fromLatin1(kBackupsDirectory), writeFile(QStringLiteral("backups-file"), "x"));
             QDir(ApplicationExtras::defaultBackupsDirectory()).removeRecursively();
             writeFile(QStringLiteral("data/com.fernhollow.Lanternfold/Backups"), "not a folder");
             return website;
         }},
    };
    // Each case must call back with an error and an empty bundle path.
    for (const Case& c : cases) {
        const WebsitePtr target = c.prepare();
        const Configurator::BackupResult result = backUp({}, target);
        EXPECT_TRUE(result.bundlePath.isEmpty()) << c.what;
        EXPECT_FALSE(result.error.isEmpty()) << c.what;
    }
    QStringList bundles;
    // The *.ltfp* pattern also matches .part files, so a half-written bundle anywhere under home
    // would fail the test.
    QDirIterator it(home(), {QStringLiteral("*.ltfp*")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        bundles << it.next();
    EXPECT_TRUE(bundles.isEmpty()) << bundles.join(QLatin1Char(' ')).toStdString();
}

TEST_F(BackupWriterTest, AQuitDuringADumpEndsTheBackupWithoutABundle)
{
    // A session holds the first database's table, so its dump waits until the quit.
    ASSERT_TRUE(db->query(QStringLiteral("CREATE DATABASE held; CREATE TABLE held.t (v int); CREATE DATABASE later;")));
    QProcess session;
    // This session keeps a write lock on held.t, so the dump of held has to wait for it.
    ASSERT_TRUE(holdInSession(session, "LOCK TABLES held.t WRITE; SELECT 'locked' AS held;"));

    auto done = std::make_shared<std::atomic<bool>>(false);
    auto result = std::make_shared<Configurator::BackupResult>();
    // The handler is set directly instead of using backUp, because the test has to act while the
    // backup is still running.
    Configurator::sharedInstance().setCompletionHandler([done, result](const Configurator::BackupResult& r) {
        *result = r;
        *done = true;
    });
    Configurator::sharedInstance().backupWebsite(*website, {row(QStringLiteral("held"), 1), row(QStringLiteral("later"), 1)});
    // Exactly one connection waiting on the table lock means the dump of held has started and is
    // blocked.
    ASSERT_TRUE(spinUntil([&] {
        return db->query(QStringLiteral("SELECT COUNT(*) FROM information_schema.processlist WHERE state LIKE 'Waiting for table%';"))
            == QStringLiteral("COUNT(*)\n1\n");
    }));

    // As at a quit: the backup stops instead of waiting for a dump that never starts.
    EXPECT_TRUE(Dispatch::finishBackground(ltf::test::hangGuard()));
    // The completion handler has already run by the time finishBackground returns.
    EXPECT_TRUE(done->load());
    EXPECT_TRUE(result->bundlePath.isEmpty());
    EXPECT_FALSE(result->error.isEmpty());
    Dispatch::resumeBackground();
    // Releasing the lock and closing the session's input lets the session end.
    session.write("UNLOCK TABLES;\n");
    session.closeWriteChannel();
    session.waitForFinished();
    QDirIterator it(home(), {QStringLiteral("*.ltfp*")}, QDir::Files, QDirIterator::Subdirectories);
    // No bundle or .part file exists even after the lock is gone, so the dump of later never
    // produced one.
    EXPECT_FALSE(it.hasNext()) << it.next().toStdString();
}
