/*
 * Tests of the restore sheet, run end to end against a real database server. The fixture makes a
 * website whose folder holds index.php and assets/app.js, and shows a main window for the sheet to
 * open on. Each test makes a bundle, either through the fixture's backup of real databases, the
 * zip tool, ZipArchive or raw archives. It then opens the sheet, waits until the sheet has read
 * the bundle, clicks Import and waits for the sheet to delete itself. The checks then read the
 * folder, the database values through queries, and the alerts recorded by the fixture, including
 * the window each alert was attached to.
 */
#include "recipes/import_site_window_controller.h"

#include "recipes/backup_restore.h"
#include "recipes/folder_swap.h"

#include "platform/alerts.h"
#include "platform/plist.h"
#include "platform/zip_archive.h"
#include "server/configurator.h"
#include "store/application_extras.h"
#include "support/log_capture.h"
#include "recipes_fixture.h"
#include "support/raw_zip.h"
#include "support/spin.h"

#include <QDir>
#include <QFileInfo>
#include <QMainWindow>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

using namespace ltf;
using ltf::test::quotedName;
using ltf::test::readFile;
using ltf::test::spinUntil;

namespace {

// Database names that each need quoting somewhere: a space, a hyphen, a backtick, a backslash, a
// leading hyphen and letters outside ASCII. Each one goes through a backup and a restore in the
// first test.
const QStringList kNames = {QStringLiteral("shop data"), QStringLiteral("shop-db"), QStringLiteral("tick`db"),
                            QStringLiteral("back\\slash"), QStringLiteral("-leading"),
                            QStringLiteral("ünï côde")};

// The base fixture supplies db, alerts, createWebsite and the backup helper; this fixture adds the
// website, its folder and a parent window.
class RestoreSheetTest : public ltf::test::RecipesTest {
protected:
    void SetUp() override
    {
        RecipesTest::SetUp();
        // A skipped base setup leaves no server, so no website is made.
        if (IsSkipped())
            return;
        site = makeFolder(QStringLiteral("sites/shop"));
        writeFile(QStringLiteral("sites/shop/index.php"), "original");
        writeFile(QStringLiteral("sites/shop/assets/app.js"), "js");
        website = createWebsite([&](Website& w) {
            w.setDomainName(QStringLiteral("shop"));
            w.setLocalPath(site);
        });
        // The shown window is the parent the sheet opens on. After an import has failed, an
        // alert's window is expected to be this window, because the sheet is gone by then.
        preferences = std::make_unique<QMainWindow>();
        preferences->show();
    }
    void TearDown() override
    {
        // The window is destroyed before the base fixture's teardown runs.
        preferences.reset();
        RecipesTest::TearDown();
    }

    // Creates the database and its table t if missing, then leaves exactly one row holding value.
    // Only the database name goes through quotedName.
    void setValue(const QString& database, const QString& value)
    {
        ASSERT_TRUE(db->query(QStringLiteral("CREATE DATABASE IF NOT EXISTS %1; CREATE TABLE IF NOT EXISTS %1.t (v text); "
                                             "DELETE FROM %1.t; INSERT INTO %1.t VALUES ('%2');")
                                  .arg(quotedName(database), value)));
    }
    // Takes the second line of the query output as the value. A failed query, for example on a
    // database that no longer exists, gives "(no database)", which never equals a real value.
    QString value(const QString& database)
    {
        const auto output = db->query(QStringLiteral("SELECT v FROM %1.t;").arg(quotedName(database)));
        return output ? output->section(QLatin1Char('\n'), 1, 1) : QStringLiteral("(no database)");
    }

    // Each name becomes a row that is ticked (selected 1) in the backup. An empty path means the
    // backup failed, which the callers assert against.
    QString backUp(const QStringList& databases)
    {
        QVariantList rows;
        for (const QString& name : databases)
            rows << QVariantMap{{QStringLiteral("name"), name}, {QStringLiteral("selected"), 1}};
        return MachineTest::backUp(*website, rows).bundlePath;
    }

    // Opens the sheet on the preferences window and waits until it has read the bundle.
    QPointer<ImportSiteWindowController> openSheet(const QString& bundle)
    {
        // open returns at once while the bundle is read in the background: the sheet is busy and
        // Import stays off until the reading ends.
        QPointer<ImportSiteWindowController> sheet = ImportSiteWindowController::open(website, bundle, preferences.get());
        EXPECT_TRUE(sheet->isBusy());
        EXPECT_FALSE(sheet->importButton()->isEnabled());
        EXPECT_TRUE(spinUntil([&] { return !sheet->isBusy(); }));
        return sheet;
    }

    void importAndWait(const QPointer<ImportSiteWindowController>& sheet)
    {
        // Cancel turns off as soon as Import is clicked, while the restore runs. The sheet deletes
        // itself at the end, so the QPointer going null marks completion.
        QTest::mouseClick(sheet->importButton(), Qt::LeftButton);
        EXPECT_FALSE(sheet->cancelButton()->isEnabled());
        EXPECT_TRUE(spinUntil([&] { return sheet.isNull(); }));
    }

    // Row names in the order the sheet offers them, which the tests compare against the order of
    // the backup.
    static QStringList rowNames(ImportSiteWindowController* sheet)
    {
        QStringList names;
        for (const QVariantMap& row : sheet->arrayController()->rows())
            names << row.value(QStringLiteral("name")).toString();
        return names;
    }

    QString site;
    WebsitePtr website;
    std::unique_ptr<QMainWindow> preferences;
};

} // namespace

// Backs up every tricky name plus "other", changes all of them, then restores only the default
// databases. Only those are ticked, so "other" must keep its later value.
TEST_F(RestoreSheetTest, PutsBackTheFolderAndTheTickedDatabases)
{
    for (const QString& name : kNames)
        setValue(name, QStringLiteral("original"));
    setValue(QStringLiteral("other"), QStringLiteral("original"));
    const QString bundle = backUp(kNames + QStringList{QStringLiteral("other")});
    ASSERT_FALSE(bundle.isEmpty());

    // Everything changes after the backup.
    writeFile(QStringLiteral("sites/shop/index.php"), "changed");
    writeFile(QStringLiteral("sites/shop/extra.txt"), "not in the backup");
    for (const QString& name : kNames)
        setValue(name, QStringLiteral("changed"));
    setValue(QStringLiteral("other"), QStringLiteral("changed"));
    // The first database no longer exists, so the restore has to create it again before loading
    // its dump.
    ASSERT_TRUE(db->query(QStringLiteral("DROP DATABASE %1;").arg(quotedName(kNames[0])))); // restored into a fresh one
    // Default databases decide which rows start ticked.
    website->setDefaultDatabases(kNames);

    // Captures logging from here on, so that the password checks further down cover everything the
    // sheet and the restore write.
    ltf::test::LogCapture log;
    QPointer<ImportSiteWindowController> sheet = openSheet(bundle);
    // Every database in the bundle is offered, in backup order, including the one that will stay
    // unticked.
    EXPECT_EQ(rowNames(sheet), kNames + QStringList{QStringLiteral("other")});
    EXPECT_EQ(sheet->arrayController()->selectedNames(), kNames); // "other" is not a default of the website
    EXPECT_TRUE(sheet->importButton()->isEnabled());
    ASSERT_TRUE(sheet->info().has_value());
    EXPECT_EQ(sheet->info()->value(QStringLiteral("name")), QStringLiteral("shop"));
    // A screenshot is saved only when LTF_SCREENSHOT_DIR is set.
    if (const QString folder = qEnvironmentVariable("LTF_SCREENSHOT_DIR"); !folder.isEmpty())
        sheet->grab().save(folder + QStringLiteral("/restore.png"));
    importAndWait(sheet);

    EXPECT_EQ(readFile(site + QStringLiteral("/index.php")), "original");
    EXPECT_EQ(readFile(site + QStringLiteral("/assets/app.js")), "js");
    // A file added after the backup disappears: the folder is replaced as a whole, not merged.
    EXPECT_FALSE(QFileInfo::exists(site + QStringLiteral("/extra.txt")));
    EXPECT_TRUE(QFileInfo(site).isDir()); // at the same path
    for (const QString& name : kNames)
        EXPECT_EQ(value(name), QStringLiteral("original")) << name.toStdString();
    EXPECT_EQ(value(QStringLiteral("other")), QStringLiteral("changed")); // unticked: untouched
    EXPECT_TRUE(alerts->alerts().isEmpty());
    const QString project = ApplicationExtras::vagrantProjectDirectory();
    // The restore's per-run folders in the project folder are gone once the sheet has closed.
    EXPECT_TRUE(QDir(project).entryList({QStringLiteral("ltfrestore-*")}, QDir::AllEntries | QDir::Hidden).isEmpty());
    // Polled, because the staging folders beside the website may be removed after the sheet is
    // already gone.
    EXPECT_TRUE(spinUntil([&] { // no staging folders left beside it
        return QDir(QFileInfo(site).absolutePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
            == QStringList{QStringLiteral("shop")};
    }));
    // Neither the fixture's root password nor the quoted fragment after it may appear in the
    // captured log.
    EXPECT_FALSE(log.contains(QString::fromUtf8(kPassword)));
    EXPECT_FALSE(log.contains(QStringLiteral("wo\"rd")));
    EXPECT_EQ(website->localPath(), site);
}

// A bundle built with the zip tool whose Info.plist is binary. The site contents sit at the root
// of contents.zip, and one dump named <uuid>.sql sits in db.zip.
TEST_F(RestoreSheetTest, ABundleMadeByZipWithABinaryInfoRestores)
{
    const QString work = makeFolder(QStringLiteral("mac"));
    writeFile(QStringLiteral("mac/contents/index.html"), "from the mac");
    // An upper-case UUID without braces. The dump's file name must match the uuid in Info.plist
    // for the row to be offered.
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    writeFile(QStringLiteral("mac/dumps/%1.sql").arg(uuid), "CREATE TABLE t (v text);\nINSERT INTO t VALUES ('from-mac');\n");
    const QVariantMap info{{QStringLiteral("name"), QStringLiteral("shop")},
                           {QStringLiteral("databases"),
                            QVariantList{QVariantMap{{QStringLiteral("name"), QStringLiteral("macdb")}, {QStringLiteral("uuid"), uuid}}}}};
    QFile plist(work + QStringLiteral("/Info.plist"));
    ASSERT_TRUE(plist.open(QIODevice::WriteOnly));
    plist.write(Plist::writeBinary(info));
    plist.close();
    // Succeeds only if zip ends within the guard time and exits with 0.
    auto zip = [](const QString& folder, const QStringList& arguments) {
        QProcess process;
        process.setWorkingDirectory(folder);
        process.start(QStringLiteral("zip"), arguments);
        return process.waitForFinished(ltf::test::hangGuard()) && process.exitCode() == 0;
    };
    // Zipping "." from inside each folder keeps the entry paths relative, with no folder name in
    // front.
    ASSERT_TRUE(zip(work + QStringLiteral("/contents"), {QStringLiteral("-qr"), QStringLiteral("../contents.zip"), QStringLiteral(".")}));
    ASSERT_TRUE(zip(work + QStringLiteral("/dumps"), {QStringLiteral("-qr"), QStringLiteral("../db.zip"), QStringLiteral(".")}));
    // -j drops paths, so Info.plist and both archives are top-level entries of the bundle.
    ASSERT_TRUE(zip(work, {QStringLiteral("-qj"), QStringLiteral("bundle.ltfp"), QStringLiteral("Info.plist"),
                           QStringLiteral("contents.zip"), QStringLiteral("db.zip")}));

    QPointer<ImportSiteWindowController> sheet = openSheet(work + QStringLiteral("/bundle.ltfp"));
    EXPECT_EQ(rowNames(sheet), QStringList{QStringLiteral("macdb")});
    // macdb is not a default database, so the test ticks it by keyboard: focus, row 0 made
    // current, then Space.
    EXPECT_EQ(sheet->arrayController()->selectedNames(), QStringList()); // not a default: the user ticks it
    sheet->tableView()->setFocus();
    sheet->tableView()->setCurrentIndex(sheet->tableView()->model()->index(0, 0));
    QTest::keyClick(sheet->tableView(), Qt::Key_Space);
    importAndWait(sheet);
    EXPECT_EQ(readFile(site + QStringLiteral("/index.html")), "from the mac");
    // The original index.php is gone because the whole folder comes from the bundle.
    EXPECT_FALSE(QFileInfo::exists(site + QStringLiteral("/index.php")));
    EXPECT_EQ(value(QStringLiteral("macdb")), QStringLiteral("from-mac"));
}

// Every row except "good" is rejected for a different reason: a uuid with "..", a name with a
// newline, a 65-character name, an empty name, and a row with no dump file.
TEST_F(RestoreSheetTest, RowsThatWouldMisnameADatabaseAreNotOffered)
{
    const QString work = makeFolder(QStringLiteral("odd"));
    const QString good = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString noDump = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    QVariantList databases;
    auto entry = [&](const QString& name, const QString& uuid) {
        databases << QVariantMap{{QStringLiteral("name"), name}, {QStringLiteral("uuid"), uuid}};
        // Slashes become underscores so that every dump lands in one flat folder. For example,
        // "../../etc/x" is written as ".._.._etc_x.sql", so this row has a dump file and is
        // dropped for its uuid alone.
        writeFile(QStringLiteral("odd/dumps/%1.sql").arg(QString(uuid).replace(QLatin1Char('/'), QLatin1Char('_'))), "SELECT 1;\n");
    };
    entry(QStringLiteral("good"), good);
    entry(QStringLiteral("traversal"), QStringLiteral("../../etc/x"));
    // These rows reuse good's uuid, so their dump exists and only the name can be what rejects
    // them.
    entry(QStringLiteral("two\nlines"), good);
    entry(QString(65, QLatin1Char('x')), good);
    entry(QString(), good);
    databases << QVariantMap{{QStringLiteral("name"), QStringLiteral("nodump")}, {QStringLiteral("uuid"), noDump}};
    const QString infoPath = writeFile(QStringLiteral("odd/Info.plist"), Plist::writeXml(QVariantMap{{QStringLiteral("databases"), databases}}));
    // makeFolder gives an empty contents folder, so contents.zip holds no files.
    ASSERT_TRUE(ZipArchive::createZipFileAtPath(work + QStringLiteral("/contents.zip"), makeFolder(QStringLiteral("odd/contents"))));
    ASSERT_TRUE(ZipArchive::createZipFileAtPath(work + QStringLiteral("/db.zip"), work + QStringLiteral("/dumps")));
    ASSERT_TRUE(ZipArchive::createZipFileAtPath(work + QStringLiteral("/bundle.ltfp"),
                                                QStringList{infoPath, work + QStringLiteral("/contents.zip"), work + QStringLiteral("/db.zip")}));
    QPointer<ImportSiteWindowController> sheet = openSheet(work + QStringLiteral("/bundle.ltfp"));
    EXPECT_EQ(rowNames(sheet), QStringList{QStringLiteral("good")});
    // Nothing is imported here; the sheet is only closed.
    sheet->cancel();
}

// Bundles that cannot be read must leave Import off and explain why on the sheet. A bundle whose
// damage only shows while unpacking must leave the folder and the database as they were.
TEST_F(RestoreSheetTest, ADamagedBundleChangesNothingAndTellsTheUser)
{
    setValue(QStringLiteral("shopdb"), QStringLiteral("original"));
    const QString bundle = backUp({QStringLiteral("shopdb")});
    ASSERT_FALSE(bundle.isEmpty());
    writeFile(QStringLiteral("sites/shop/index.php"), "current");
    setValue(QStringLiteral("shopdb"), QStringLiteral("current"));
    website->setDefaultDatabases({QStringLiteral("shopdb")});

    // A copy whose contents.zip has damaged data behind an intact directory.
    const QString unpacked = makeFolder(QStringLiteral("unpacked"));
    ASSERT_TRUE(ZipArchive::unzipFileAtPath(bundle, unpacked));
    QByteArray contents = readFile(unpacked + QStringLiteral("/contents.zip"));
    // XOR with 0x5a flips bits in one byte 12 bytes past the start of the first "index.php". That
    // lies ahead of the central directory at the archive's end, so listing still works and only
    // unpacking meets the damage.
    const qsizetype data = contents.indexOf("index.php") + 12;
    contents[data] = char(contents[data] ^ 0x5a);
    writeFile(QStringLiteral("unpacked/contents.zip"), contents);
    const QString corrupted = home() + QStringLiteral("/corrupted.ltfp");
    ASSERT_TRUE(ZipArchive::createZipFileAtPath(corrupted, QStringList{unpacked + QStringLiteral("/Info.plist"),
                                                                       unpacked + QStringLiteral("/contents.zip"),
                                                                       unpacked + QStringLiteral("/db.zip")}));
    // A bundle holding only contents.zip, with no Info.plist.
    const QString noInfo = home() + QStringLiteral("/no-info.ltfp");
    ASSERT_TRUE(ZipArchive::createZipFileAtPath(noInfo, QStringList{unpacked + QStringLiteral("/contents.zip")}));
    const QString garbage = writeFile(QStringLiteral("garbage.ltfp"), "not a zip at all");
    // A sound bundle too big for this disk: the fault is not the bundle's.
    const QString huge = home() + QStringLiteral("/huge.ltfp");
    // The single-byte contents.zip entry is given 1ULL << 50, that is 1125899906842624 bytes, as
    // its size. The bundle is well formed but cannot be unpacked on this disk.
    ASSERT_TRUE(ltf::test::writeRawArchive(huge, {{"Info.plist", infoPlist()}, {"contents.zip", "x", S_IFREG | 0644, 1ULL << 50}}));

    // Unreadable at once: Import stays disabled.
    const QString read = QStringLiteral("The Backup Cannot Be Read");
    // Missing files, non-zip data and a bundle without Info.plist share one title; only the
    // oversized bundle gets its own.
    for (const auto& [unreadable, title] : {std::pair{garbage, read}, {noInfo, read}, {home() + QStringLiteral("/missing.ltfp"), read},
                                            {huge, QStringLiteral("The Backup Cannot Be Opened")}}) {
        // Counts the alerts shown so far, so that only the alert raised by this bundle is checked.
        const int before = int(alerts->alerts().size());
        QPointer<ImportSiteWindowController> sheet = openSheet(unreadable);
        EXPECT_FALSE(sheet->importButton()->isEnabled()) << unreadable.toStdString();
        EXPECT_TRUE(sheet->cancelButton()->isEnabled());
        ASSERT_TRUE(spinUntil([&] { return alerts->alerts().size() > before; }));
        EXPECT_EQ(alerts->alerts().last().messageText, title);
        // This alert belongs to the sheet, which is still open.
        EXPECT_EQ(alerts->alerts().last().window, sheet.data());
        QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
        EXPECT_TRUE(spinUntil([&] { return sheet.isNull(); }));
    }

    // Damaged data shows up while unpacking: the folder and databases stay.
    const int shown = int(alerts->alerts().size());
    // The listing reads fine, so Import is offered and the damage only appears during the restore.
    QPointer<ImportSiteWindowController> sheet = openSheet(corrupted);
    EXPECT_TRUE(sheet->importButton()->isEnabled());
    importAndWait(sheet);
    ASSERT_TRUE(spinUntil([&] { return alerts->alerts().size() > shown; }));
    EXPECT_EQ(alerts->alerts().last().messageText, QStringLiteral("The Website Could Not Be Restored"));
    // The sheet has closed by now, so this alert goes to the preferences window.
    EXPECT_EQ(alerts->alerts().last().window, preferences.get());
    EXPECT_EQ(readFile(site + QStringLiteral("/index.php")), "current");
    EXPECT_EQ(readFile(site + QStringLiteral("/assets/app.js")), "js");
    EXPECT_EQ(value(QStringLiteral("shopdb")), QStringLiteral("current"));
    // The failed restore leaves no staging folder beside the website.
    EXPECT_EQ(QDir(QFileInfo(site).absolutePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("shop")});
}

// A wrong root password makes the database step fail after the folder has already been restored.
// The alert names the database and the stage it failed at, and the files stay restored.
TEST_F(RestoreSheetTest, DatabasesThatCannotBeRestoredAreToldAfterTheFiles)
{
    setValue(QStringLiteral("shopdb"), QStringLiteral("original"));
    const QString bundle = backUp({QStringLiteral("shopdb")});
    writeFile(QStringLiteral("sites/shop/index.php"), "current");
    website->setDefaultDatabases({QStringLiteral("shopdb")});
    Environment::shared().mysqlRootPassword = QStringLiteral("wrong password");
    QPointer<ImportSiteWindowController> sheet = openSheet(bundle);
    importAndWait(sheet);
    ASSERT_TRUE(spinUntil([&] { return !alerts->alerts().isEmpty(); }));
    EXPECT_EQ(alerts->alerts().last().messageText, QStringLiteral("The Databases Could Not Be Restored"));
    EXPECT_TRUE(alerts->alerts().last().informativeText.contains(QStringLiteral("database \"shopdb\": MySQL could not prepare it")))
        << alerts->alerts().last().informativeText.toStdString();
    EXPECT_EQ(readFile(site + QStringLiteral("/index.php")), "original");
}

// removeLeftovers runs while a sheet opens. The working folder the sheet makes during that time
// must survive, while the older one goes.
TEST_F(RestoreSheetTest, TheCleanUpAtStartSparesASheetOpenedMeanwhile)
{
    setValue(QStringLiteral("shopdb"), QStringLiteral("original"));
    const QString bundle = backUp({QStringLiteral("shopdb")});
    ASSERT_FALSE(bundle.isEmpty());
    setValue(QStringLiteral("shopdb"), QStringLiteral("changed"));
    website->setDefaultDatabases({QStringLiteral("shopdb")});
    // A sheet opened once before, so that the next one opens at once.
    QPointer<ImportSiteWindowController> first = openSheet(bundle);
    QTest::mouseClick(first->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return first.isNull(); }));
    // What an earlier run left, and enough in the backups folder that the
    // clean-up takes a while to reach the working folders.
    const QString working = ApplicationExtras::workingDirectory();
    // A leftover from an earlier run, expected to be removed.
    QDir().mkpath(working + QStringLiteral("/ltfrestores-old000/dumps"));
    const QByteArray notes = QFile::encodeName(makeFolder(QStringLiteral("data/com.fernhollow.Lanternfold/Backups/notes")));
    // 20000 empty files in a Backups/notes folder keep the clean-up busy before it reaches the
    // working folder. Each open is closed at once, and failures are not checked.
    for (int i = 0; i < 20000; ++i)
        ::close(::open(notes + '/' + QByteArray::number(i), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    // Waits so that the leftover is older than anything made from here on.
    ltf::test::waitForTheFileSystemClock(working);

    bool finished = false;
    BackupRestore::removeLeftovers({site}, [&] { finished = true; });
    // This sheet makes its own ltfrestores- folder while the clean-up runs.
    QPointer<ImportSiteWindowController> sheet = openSheet(bundle); // its unpack folder made meanwhile
    ASSERT_TRUE(spinUntil([&] { return finished; }));
    // Exactly one ltfrestores- folder remains after the clean-up, and the next line shows it is
    // not the old one, so it is the sheet's.
    EXPECT_EQ(QDir(working).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).filter(QStringLiteral("ltfrestores-")).size(), 1);
    EXPECT_FALSE(QFileInfo::exists(working + QStringLiteral("/ltfrestores-old000")));
    // The spared folder still holds what the sheet read, so the import works and the database gets
    // its backed-up value.
    ASSERT_TRUE(sheet->importButton()->isEnabled());
    importAndWait(sheet);
    EXPECT_TRUE(alerts->alerts().isEmpty()) << alerts->alerts().value(0).informativeText.toStdString();
    EXPECT_EQ(value(QStringLiteral("shopdb")), QStringLiteral("original"));
}

// A bundle whose only database is the server's own "mysql" and whose contents hold 25 links out of
// the website. None of these may be restored, and the user is told which ones were left out.
TEST_F(RestoreSheetTest, WhatIsLeftOutIsNamedToTheUser)
{
    // The server's own database and 25 links that lead out of the website.
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    std::vector<ltf::test::RawEntry> contents{{"index.php", "from the backup"}};
    for (int i = 0; i < 25; ++i)
        contents.push_back(ltf::test::rawLink("out" + QByteArray::number(i), "../../.."));
    const QString made = makeFolder(QStringLiteral("made"));
    ASSERT_TRUE(ltf::test::writeRawArchive(made + QStringLiteral("/contents.zip"), contents));
    // A dump file named after the uuid, so the row would pass the dump-file check.
    ASSERT_TRUE(ltf::test::writeRawArchive(made + QStringLiteral("/db.zip"), {{(uuid + QStringLiteral(".sql")).toUtf8(), "DROP TABLE user;\n"}}));
    const QVariantList databases{QVariantMap{{QStringLiteral("name"), QStringLiteral("mysql")}, {QStringLiteral("uuid"), uuid}}};
    const QString bundle = made + QStringLiteral("/bundle.ltfp");
    ASSERT_TRUE(ltf::test::writeRawArchive(bundle, {{"Info.plist", Plist::writeXml(QVariantMap{{QStringLiteral("databases"), databases}})},
                                                    {"contents.zip", readFile(made + QStringLiteral("/contents.zip"))},
                                                    {"db.zip", readFile(made + QStringLiteral("/db.zip"))}}));
    // Even as a default, "mysql" is never offered as a row.
    website->setDefaultDatabases({QStringLiteral("mysql")});

    QPointer<ImportSiteWindowController> sheet = openSheet(bundle);
    EXPECT_EQ(rowNames(sheet), QStringList()); // never offered
    importAndWait(sheet);
    ASSERT_TRUE(spinUntil([&] { return !alerts->alerts().isEmpty(); }));
    const auto told = alerts->alerts().last();
    EXPECT_EQ(told.messageText, QStringLiteral("Some Parts of the Backup Were Not Restored"));
    EXPECT_TRUE(told.informativeText.contains(QStringLiteral("database \"mysql\"")));
    EXPECT_TRUE(told.informativeText.contains(QStringLiteral("out0: the link leads outside the folder (to ../../..)")));
    // "... and 6 more" shows that the message names only some of the left-out items and counts the
    // rest.
    EXPECT_TRUE(told.informativeText.contains(QStringLiteral("... and 6 more"))) << told.informativeText.toStdString();
    EXPECT_EQ(readFile(site + QStringLiteral("/index.php")), "from the backup");
    // The link is left out of the restored folder rather than created as a symlink.
    EXPECT_FALSE(QFileInfo(site + QStringLiteral("/out0")).isSymLink());
}
