// Backing up and restoring a website of 5,000 files and 200 MB (half text,
// half random bytes), beside the zip and unzip programs doing the nearest
// equivalent in the same run: the bundle (no databases) against `zip -qr`
// of the folder, the restore as the user waits for it (the bundle opened
// and checked, the files unpacked, the folder swapped) against `unzip -q`
// of that zip into a fresh folder (once the restore's removal of the old
// content, which runs in the background, is over); and the copy of a dump
// that a restore makes against `cp`.  The counters give both times and
// their ratio.
#include "bench_main.h"

#include "platform/environment.h"
#include "recipes/backup_restore.h"
#include "server/configurator.h"
#include "server/mysql_commands.h"
#include "store/website.h"
#include "store/website_store.h"
#include "support/spin.h"
#include "support/sshd_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <atomic>

using namespace ltf;

namespace {

constexpr int kFiles = 5000;
constexpr qint64 kBytes = 200LL * 1000 * 1000;

struct Fixture {
    // Below the benchmark's temporary home, which goes at exit.
    QTemporaryDir folder{QDir::homePath() + QStringLiteral("/bench-XXXXXX")};
    QString site;
    WebsitePtr website;
};

// The website folder: 50 sub-folders of 100 files each.
Fixture& fixture()
{
    static Fixture* made = [] {
        auto* f = new Fixture;
        f->site = f->folder.path() + QStringLiteral("/site");
        const qint64 perFile = kBytes / kFiles;
        QByteArray text;
        const QByteArray words = "<?php echo 'Lanternfold serves this page from its own folder'; // line\n";
        while (text.size() < perFile)
            text += words;
        QRandomGenerator random(12);
        for (int i = 0; i < kFiles; ++i) {
            const QString dir = f->site + QStringLiteral("/part%1").arg(i / 100);
            QDir().mkpath(dir);
            QFile file(dir + QStringLiteral("/file%1.%2").arg(i).arg(i % 2 ? QStringLiteral("bin") : QStringLiteral("php")));
            file.open(QIODevice::WriteOnly);
            if (i % 2) {
                QByteArray bytes(perFile, Qt::Uninitialized);
                random.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
                file.write(bytes);
            } else {
                file.write(text.left(perFile));
            }
        }
        Environment::shared().sshPort = ltf::test::freeLoopbackPort();
        RecordStore* store = WebsiteStore::open();
        qint64 id = 0;
        store->saveWithBlockAndWait([&](RecordContext& context) {
            auto website = Website::create(context);
            website->setDomainName(QStringLiteral("bench"));
            website->setLocalPath(f->site);
            id = website->objectID();
        });
        f->website = Website::fromRecord(store->mainContext().objectWithID(Website::entityName(), id));
        return f;
    }();
    return *made;
}

double runTool(const QString& program, const QStringList& arguments, const QString& workingFolder)
{
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.setWorkingDirectory(workingFolder);
    process.start(program, arguments);
    process.waitForFinished(-1);
    return timer.nsecsElapsed() / 1e9;
}

QString bundleOnce(double* seconds)
{
    std::atomic<bool> done{false};
    QString bundle;
    Configurator::sharedInstance().setCompletionHandler([&](const Configurator::BackupResult& result) {
        bundle = result.bundlePath;
        done = true;
    });
    QElapsedTimer timer;
    timer.start();
    Configurator::sharedInstance().backupWebsite(*fixture().website, {});
    ltf::test::spinUntil([&] { return done.load(); }, 600000);
    *seconds = timer.nsecsElapsed() / 1e9;
    return bundle;
}

void BM_BundleVersusZip(benchmark::State& state)
{
    Fixture& f = fixture();
    double ours = 0, zip = 0;
    for (auto _ : state) {
        double seconds = 0;
        QFile::remove(bundleOnce(&seconds));
        ours += seconds;
        const QString zipPath = f.folder.path() + QStringLiteral("/site.zip");
        QFile::remove(zipPath);
        zip += runTool(QStringLiteral("zip"), {QStringLiteral("-qr"), zipPath, QStringLiteral(".")}, f.site);
        state.SetIterationTime(seconds);
    }
    state.counters["bundle_s"] = ours / state.iterations();
    state.counters["zip_s"] = zip / state.iterations();
    state.counters["ratio"] = ours / zip;
}
BENCHMARK(BM_BundleVersusZip)->UseManualTime()->Iterations(2)->Unit(benchmark::kSecond);

void BM_RestoreVersusUnzip(benchmark::State& state)
{
    Fixture& f = fixture();
    double seconds = 0;
    const QString bundle = bundleOnce(&seconds);
    const QString zipPath = f.folder.path() + QStringLiteral("/site.zip");
    QFile::remove(zipPath);
    runTool(QStringLiteral("zip"), {QStringLiteral("-qr"), zipPath, QStringLiteral(".")}, f.site);
    double ours = 0, unzip = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        QTemporaryDir unpack;
        const BackupRestore::Bundle opened = BackupRestore::openBundle(bundle, unpack.path());
        const BackupRestore::Outcome outcome = BackupRestore::restore(opened, f.site, {});
        const double restored = timer.nsecsElapsed() / 1e9;
        if (!opened.ok || !outcome.error.isEmpty())
            state.SkipWithError("restore failed");
        ours += restored;
        // The old content goes in the background: let it go before unzip runs.
        ltf::test::spinUntil([&] {
            return QDir(f.folder.path()).entryList({QStringLiteral(".site.*")}, QDir::AllEntries | QDir::Hidden).isEmpty();
        }, 600000);
        QTemporaryDir target;
        unzip += runTool(QStringLiteral("unzip"), {QStringLiteral("-q"), zipPath, QStringLiteral("-d"), target.path()}, f.folder.path());
        state.SetIterationTime(restored);
    }
    QFile::remove(bundle);
    state.counters["restore_s"] = ours / state.iterations();
    state.counters["unzip_s"] = unzip / state.iterations();
    state.counters["ratio"] = ours / unzip;
}
BENCHMARK(BM_RestoreVersusUnzip)->UseManualTime()->Iterations(2)->Unit(benchmark::kSecond);

// A restore copies each dump into the project folder, pointing the DEFINER
// clauses of its objects at the database's own account: 200 MB of dump in
// mysqldump's shape (long INSERT lines, triggers and routines among them)
// against `cp` of the same file.
void BM_DumpCopyVersusCp(benchmark::State& state)
{
    Fixture& f = fixture();
    const QString dump = f.folder.path() + QStringLiteral("/dump.sql");
    {
        QFile file(dump);
        file.open(QIODevice::WriteOnly);
        QByteArray values = "INSERT INTO `posts` VALUES ";
        for (int i = 0; values.size() < 1000000; ++i)
            values += "(" + QByteArray::number(i) + ",'Lanternfold serves this page, DEFINER=`root`@`localhost` stays as written'),";
        values.back() = ';';
        values += '\n';
        const QByteArray objects = "DELIMITER ;;\n/*!50003 CREATE*/ /*!50017 DEFINER=`root`@`localhost`*/ /*!50003 TRIGGER t AFTER "
                                   "INSERT ON posts FOR EACH ROW SET @n = 1 */;;\nCREATE DEFINER=`root`@`localhost` PROCEDURE p() "
                                   "SELECT 1 ;;\nDELIMITER ;\n";
        for (qint64 written = 0; written < kBytes; written += values.size() + objects.size())
            file.write(values + objects);
    }
    double ours = 0, cp = 0;
    for (auto _ : state) {
        const QString copy = f.folder.path() + QStringLiteral("/copy.sql");
        QFile::remove(copy);
        QElapsedTimer timer;
        timer.start();
        if (!MySQLCommands::copyDumpForLoad(dump, copy))
            state.SkipWithError("copy failed");
        const double seconds = timer.nsecsElapsed() / 1e9;
        ours += seconds;
        QFile::remove(copy);
        cp += runTool(QStringLiteral("cp"), {dump, copy}, f.folder.path());
        QFile::remove(copy);
        state.SetIterationTime(seconds);
    }
    QFile::remove(dump);
    state.counters["copy_s"] = ours / state.iterations();
    state.counters["cp_s"] = cp / state.iterations();
    state.counters["ratio"] = ours / cp;
}
BENCHMARK(BM_DumpCopyVersusCp)->UseManualTime()->Iterations(2)->Unit(benchmark::kSecond);

} // namespace

LTF_BENCHMARK_MAIN();
