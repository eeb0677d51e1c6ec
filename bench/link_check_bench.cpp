// Restoring bundles whose links would cost gigabytes or minutes to check:
// 500,000 links, each with a 4,095-byte target inside the website, and a
// chain of 8,000 links, each target padded with 2,000 "./".  Both are
// refused.  The counters give the restore's time (opening included) and
// its peak memory: the process's high-water mark, reset once the bundle is
// written, read after the restore.
#include "bench_main.h"

#include "platform/plist.h"
#include "recipes/backup_restore.h"
#include "support/raw_zip.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <vector>

using namespace ltf;
using ltf::test::RawEntry;

namespace {

// A bundle of contents as the program would open it: Info.plist and the
// files' archive, stored.
QString writeBundle(const QString& folder, const std::vector<RawEntry>& contents)
{
    const QString contentsPath = folder + QStringLiteral("/contents.zip");
    const QString bundlePath = folder + QStringLiteral("/bundle.ltfp");
    QFile::remove(contentsPath);
    QFile::remove(bundlePath);
    ltf::test::writeRawArchive(contentsPath, contents);
    QFile packed(contentsPath);
    packed.open(QIODevice::ReadOnly);
    ltf::test::writeRawArchive(bundlePath, {{"Info.plist", Plist::writeXml(QVariantMap{{QStringLiteral("databases"), QVariantList()}})},
                                            {"contents.zip", packed.readAll(), S_IFREG | 0644, 0, true}});
    return bundlePath;
}

std::vector<RawEntry> longTargets()
{
    std::vector<RawEntry> contents{{"index.php", "<?php echo 'site';"}};
    const QByteArray target = QByteArray("./").repeated(2043) + "index.php"; // 4,095 bytes, shared by every entry
    for (int i = 0; i < 500000; ++i)
        contents.push_back(ltf::test::rawLink("l" + QByteArray::number(i), target));
    return contents;
}

std::vector<RawEntry> paddedChain()
{
    std::vector<RawEntry> contents{{"index.php", "<?php echo 'site';"}};
    const QByteArray padding = QByteArray("./").repeated(2000);
    for (int i = 0; i < 8000; ++i)
        contents.push_back(ltf::test::rawLink("c" + QByteArray::number(i),
                                              padding + (i == 7999 ? QByteArray("index.php") : "c" + QByteArray::number(i + 1))));
    return contents;
}

qint64 statusKilobytes(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

void restoreRefused(benchmark::State& state, const std::vector<RawEntry>& contents)
{
    QTemporaryDir folder(QDir::homePath() + QStringLiteral("/bench-XXXXXX"));
    const QString bundle = writeBundle(folder.path(), contents);
    const QString site = folder.path() + QStringLiteral("/site");
    QDir().mkpath(site);
    double seconds = 0;
    qint64 peak = 0;
    QString error;
    for (auto _ : state) {
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5"); // resets the high-water mark
        clear.close();
        QElapsedTimer timer;
        timer.start();
        QTemporaryDir unpack;
        const BackupRestore::Bundle opened = BackupRestore::openBundle(bundle, unpack.path());
        error = opened.ok ? BackupRestore::restore(opened, site, {}).error : opened.error;
        const double restored = timer.nsecsElapsed() / 1e9;
        seconds += restored;
        peak = std::max(peak, statusKilobytes("VmHWM:"));
        state.SetIterationTime(restored);
    }
    if (error.isEmpty())
        state.SkipWithError("the bundle was restored");
    state.SetLabel(error.left(90).toStdString());
    state.counters["bundle_MB"] = QFileInfo(bundle).size() / 1e6;
    state.counters["restore_s"] = seconds / state.iterations();
    state.counters["peak_MB"] = peak / 1024.0;
}

void BM_RefusedLongLinkTargets(benchmark::State& state)
{
    restoreRefused(state, longTargets());
}
BENCHMARK(BM_RefusedLongLinkTargets)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void BM_RefusedPaddedLinkChain(benchmark::State& state)
{
    restoreRefused(state, paddedChain());
}
BENCHMARK(BM_RefusedPaddedLinkChain)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

LTF_BENCHMARK_MAIN();
