// LTFPicker: from a link handed to the desktop's link opener (xdg-open) to
// the chosen browser's process being started, with LTFPicker as the default
// browser (running: warm; not running: cold), against the same fake browser
// as the default browser itself; and LTFPicker's resident memory when idle
// against a minimal Qt program with a tray icon.
#include "bench_main.h"

#include "picker/keys.h"
#include "platform/bundle.h"
#include "platform/url_events.h"
#include "platform/workspace.h"
#include "support/spin.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <functional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ltf;

namespace {

// A home with one fake browser whose script appends a line per launch, and
// the desktop's link opener set up to take the generic XDG road; the
// default browser is the fake one or LTFPicker.
struct PickerHome {
    QTemporaryDir folder;
    QString script;
    QString received;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();

    explicit PickerHome(bool pickerIsDefault)
    {
        const QString root = folder.path();
        ltf::test::isolateHome(root);
        qputenv("XDG_DATA_DIRS", (root + QStringLiteral("/system")).toUtf8());
        qputenv("XDG_CONFIG_DIRS", (root + QStringLiteral("/system-config")).toUtf8());
        qputenv("XDG_CURRENT_DESKTOP", "X-Generic");
        QDir().mkpath(root + QStringLiteral("/system/applications"));
        script = root + QStringLiteral("/fox.sh");
        received = root + QStringLiteral("/received.txt");
        write(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + received.toUtf8() + "'\n");
        write(root + QStringLiteral("/system/applications/fox.desktop"),
              "[Desktop Entry]\nType=Application\nName=Fox\nExec=" + script.toUtf8() + " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
        // What xdg-open falls back to when it finds no handler: counts as no launch.
        const QString fallback = root + QStringLiteral("/fallback.sh");
        write(fallback, "#!/bin/sh\nexit 0\n");
        QString defaultBrowser = QStringLiteral("fox.desktop");
        if (pickerIsDefault) {
            Workspace::installDesktopEntry(QString::fromLatin1(kPickerDesktopId),
                                           Bundle::pathForResource(QStringLiteral("ltfpicker"), QStringLiteral("desktop")),
                                           QStringLiteral(LTF_PICKER_PATH));
            defaultBrowser = QString::fromLatin1(kPickerDesktopId);
        }
        Workspace::setDefaultApplication({QStringLiteral("x-scheme-handler/http"), QStringLiteral("x-scheme-handler/https")}, defaultBrowser);
        for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR",
                                     "XDG_DATA_DIRS", "XDG_CONFIG_DIRS", "XDG_CURRENT_DESKTOP", "DBUS_SESSION_BUS_ADDRESS"})
            environment.insert(QString::fromLatin1(variable), qEnvironmentVariable(variable));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // xdg-open's generic road wants a display to be named; nothing connects to it.
        environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":lanternfold-bench"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.insert(QStringLiteral("BROWSER"), fallback);
    }
    static void write(const QString& path, const QByteArray& contents)
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(contents);
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    qint64 receivedSize() const
    {
        struct stat info {};
        return ::stat(QFile::encodeName(received).constData(), &info) == 0 ? info.st_size : 0;
    }
    // Hands url to xdg-open and waits until the browser has written;
    // answers the milliseconds, or -1 when it never did.
    double open(const QString& url) const
    {
        const qint64 before = receivedSize();
        QProcess opener;
        opener.setProcessEnvironment(environment);
        opener.setProgram(QStringLiteral("xdg-open"));
        opener.setArguments({url});
        QElapsedTimer timer;
        timer.start();
        opener.startDetached();
        while (receivedSize() == before && timer.elapsed() < 10000)
            ::usleep(100);
        return receivedSize() == before ? -1 : static_cast<double>(timer.nsecsElapsed()) / 1e6;
    }
    // True while an LTFPicker holds its single-instance lock.
    bool pickerRuns() const
    {
        const QByteArray lock = QFile::encodeName(environment.value(QStringLiteral("XDG_RUNTIME_DIR")) + QLatin1Char('/')
                                                  + QString::fromLatin1(kPickerSocketName) + QStringLiteral(".lock"));
        const int fd = ::open(lock.constData(), O_RDWR | O_CLOEXEC);
        const bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        if (fd >= 0)
            ::close(fd);
        return held;
    }
    void quitPicker() const
    {
        UrlEvents::forwardToRunning(QString::fromLatin1(kPickerSocketName), {QString::fromLatin1(kPickerQuitURL)});
        ltf::test::spinUntil([this] { return !pickerRuns(); });
    }
};

// LTFPicker itself, beside the launcher the desktop runs (which starts it
// in the background, its log out of sight).
QString pickerProgram()
{
    return QFileInfo(QStringLiteral(LTF_PICKER_PATH)).absolutePath() + QStringLiteral("/ltfpicker-app");
}

// Starts a program and waits for its ready line.
bool startAndWait(QProcess& process, const QString& program, const QStringList& arguments,
                  const QProcessEnvironment& environment, const QByteArray& ready)
{
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    QByteArray output;
    return ltf::test::spinUntil([&] {
        output += process.readAll();
        return output.contains(ready);
    });
}

qint64 residentKilobytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

double g_directMs = 0;
double g_warmMs = 0;
double g_coldMs = 0;

// One link per iteration through xdg-open, timed until the browser has
// written; between iterations (not timed) between() runs.  Answers the mean
// in milliseconds.
double timeLinks(benchmark::State& state, const PickerHome& home, const std::function<void()>& between = {})
{
    double total = 0;
    int n = 0;
    for (auto _ : state) {
        const double ms = home.open(QStringLiteral("https://link%1.test/").arg(n));
        if (ms < 0) {
            state.SkipWithError("the browser was not started");
            break;
        }
        state.SetIterationTime(ms / 1000.0);
        total += ms;
        ++n;
        if (between) {
            state.PauseTiming();
            between();
            state.ResumeTiming();
        }
    }
    return n ? total / n : 0;
}

void BM_LinkStraightToTheBrowser(benchmark::State& state)
{
    PickerHome home(false);
    g_directMs = timeLinks(state, home);
}
BENCHMARK(BM_LinkStraightToTheBrowser)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_LinkThroughRunningLTFPicker(benchmark::State& state)
{
    PickerHome home(true);
    QProcess picker;
    if (!startAndWait(picker, pickerProgram(), {}, home.environment, "LTFPicker is running")) {
        state.SkipWithError("LTFPicker did not start");
        return;
    }
    g_warmMs = timeLinks(state, home);
    home.quitPicker();
    picker.waitForFinished();
}
BENCHMARK(BM_LinkThroughRunningLTFPicker)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_LinkStartingLTFPicker(benchmark::State& state)
{
    PickerHome home(true);
    g_coldMs = timeLinks(state, home, [&home] { home.quitPicker(); });
}
BENCHMARK(BM_LinkStartingLTFPicker)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_LinkRoutingRatio(benchmark::State& state)
{
    for (auto _ : state) {
    }
    state.counters["direct_ms"] = g_directMs;
    state.counters["warm_ms"] = g_warmMs;
    state.counters["cold_ms"] = g_coldMs;
    state.counters["warm_ratio"] = g_directMs > 0 ? g_warmMs / g_directMs : 0;
    state.counters["cold_ratio"] = g_directMs > 0 ? g_coldMs / g_directMs : 0;
}
BENCHMARK(BM_LinkRoutingRatio)->Iterations(1);

void BM_IdleResidentMemory(benchmark::State& state)
{
    PickerHome home(true);
    qint64 picker = -1;
    qint64 minimal = -1;
    for (auto _ : state) {
        QProcess pickerProcess;
        QProcess minimalProcess;
        if (!startAndWait(pickerProcess, pickerProgram(), {}, home.environment, "LTFPicker is running")
            || !startAndWait(minimalProcess, QStringLiteral(LTF_MINIMAL_TRAY_PATH), {}, home.environment, "Tray program is running")) {
            state.SkipWithError("a program did not start");
            break;
        }
        ltf::test::spinFor(1500); // idle
        picker = residentKilobytes(pickerProcess.processId());
        minimal = residentKilobytes(minimalProcess.processId());
        for (QProcess* process : {&pickerProcess, &minimalProcess}) {
            process->kill();
            process->waitForFinished();
        }
    }
    state.counters["ltfpicker_kb"] = static_cast<double>(picker);
    state.counters["minimal_tray_kb"] = static_cast<double>(minimal);
    state.counters["ratio"] = minimal > 0 ? static_cast<double>(picker) / static_cast<double>(minimal) : 0;
}
BENCHMARK(BM_IdleResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

LTF_BENCHMARK_MAIN();
