// Restoring bundles whose links would cost gigabytes or minutes to check:
// 500,000 links, each with a 4,095-byte target inside the website, and a
// chain of 8,000 links, each target padded with 2,000 "./".  Both are
// refused.  The counters give the restore's time (opening included) and
// its peak memory: the process's high-water mark, reset once the bundle is
// written, read after the restore.
#include "bench_main.h"

#include "platform/plist.h"
#include "recipes/backup_restore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

using namespace ltf;

namespace {

// Writes the bundle with Python's zipfile, which, unlike minizip 1.x,
// counts more than 65,535 entries in a zip64 end record: Info.plist and the
// files' archive (stored), whose entries the given lines of Python add
// through link(name, target).
QString writeBundle(const QString& folder, const QString& links)
{
    const QString bundle = folder + QStringLiteral("/bundle.ltfp");
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QStringLiteral(
        "import io, stat, sys, zipfile\n"
        "contents = io.BytesIO()\n"
        "z = zipfile.ZipFile(contents, 'w', zipfile.ZIP_DEFLATED)\n"
        "def link(name, target):\n"
        "    info = zipfile.ZipInfo(name)\n"
        "    info.create_system = 3\n"
        "    info.external_attr = (stat.S_IFLNK | 0o777) << 16\n"
        "    info.compress_type = zipfile.ZIP_DEFLATED\n"
        "    z.writestr(info, target)\n"
        "z.writestr('index.php', \"<?php echo 'site';\")\n"
        "%1\n"
        "z.close()\n"
        "with zipfile.ZipFile(sys.argv[1], 'w') as bundle:\n"
        "    bundle.writestr('Info.plist', sys.argv[2])\n"
        "    bundle.writestr('contents.zip', contents.getvalue())\n").arg(links),
        bundle, QString::fromUtf8(Plist::writeXml(QVariantMap{{QStringLiteral("databases"), QVariantList()}}))});
    python.waitForFinished(-1);
    return python.exitCode() == 0 ? bundle : QString();
}

// 500,000 links with targets of 4,095 bytes inside the website.
const QString kLongTargets = QStringLiteral("for i in range(500000): link('l%d' % i, './' * 2043 + 'index.php')");
// 8,000 links, each to the next, each target padded with 2,000 "./".
const QString kPaddedChain =
    QStringLiteral("for i in range(8000): link('c%d' % i, './' * 2000 + ('index.php' if i == 7999 else 'c%d' % (i + 1)))");

qint64 statusKilobytes(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

void restoreRefused(benchmark::State& state, const QString& links)
{
    QTemporaryDir folder(QDir::homePath() + QStringLiteral("/bench-XXXXXX"));
    const QString bundle = writeBundle(folder.path(), links);
    if (bundle.isEmpty()) {
        state.SkipWithError("python3 could not write the bundle");
        return;
    }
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
    state.SetLabel(error.right(120).toStdString());
    state.counters["bundle_MB"] = QFileInfo(bundle).size() / 1e6;
    state.counters["restore_s"] = seconds / state.iterations();
    state.counters["peak_MB"] = peak / 1024.0;
}

void BM_RefusedLongLinkTargets(benchmark::State& state)
{
    restoreRefused(state, kLongTargets);
}
BENCHMARK(BM_RefusedLongLinkTargets)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void BM_RefusedPaddedLinkChain(benchmark::State& state)
{
    restoreRefused(state, kPaddedChain);
}
BENCHMARK(BM_RefusedPaddedLinkChain)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

LTF_BENCHMARK_MAIN();
