// LTFPicker: from a link handed to the running program to the chosen
// browser's process being started, against starting the same fake browser
// directly; and its resident memory when idle against a minimal Qt program
// with a tray icon.
#include "bench_main.h"

#include "picker/keys.h"
#include "platform/url_events.h"
#include "support/spin.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <functional>

#include <sys/stat.h>

using namespace ltf;

namespace {

// A home with one fake browser whose script appends a line per launch.
struct PickerHome {
    QTemporaryDir folder;
    QString script;
    QString received;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();

    PickerHome()
    {
        const QString root = folder.path();
        ltf::test::isolateHome(root);
        qputenv("XDG_DATA_DIRS", (root + QStringLiteral("/system")).toUtf8());
        qputenv("XDG_CONFIG_DIRS", (root + QStringLiteral("/system-config")).toUtf8());
        qputenv("XDG_CURRENT_DESKTOP", "");
        QDir().mkpath(root + QStringLiteral("/system/applications"));
        script = root + QStringLiteral("/fox.sh");
        received = root + QStringLiteral("/received.txt");
        write(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + received.toUtf8() + "'\n");
        QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        write(root + QStringLiteral("/system/applications/fox.desktop"),
              "[Desktop Entry]\nType=Application\nName=Fox\nExec=" + script.toUtf8() + " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
        for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR",
                                     "XDG_DATA_DIRS", "XDG_CONFIG_DIRS", "XDG_CURRENT_DESKTOP"})
            environment.insert(QString::fromLatin1(variable), qEnvironmentVariable(variable));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    static void write(const QString& path, const QByteArray& contents)
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(contents);
    }
    qint64 receivedSize() const
    {
        struct stat info {};
        return ::stat(QFile::encodeName(received).constData(), &info) == 0 ? info.st_size : 0;
    }
    // Waits until the browser has written again; answers the milliseconds since timer started.
    double waitForLaunch(qint64 before, const QElapsedTimer& timer) const
    {
        while (receivedSize() == before && timer.elapsed() < 10000) {
        }
        return receivedSize() == before ? -1 : static_cast<double>(timer.nsecsElapsed()) / 1e6;
    }
};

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
    }, 20000);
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

double g_pickerMs = 0;
double g_directMs = 0;

// Hands one link on per iteration with open(url) and times it until the
// browser has written; answers the mean in milliseconds.
double timeLinks(benchmark::State& state, const PickerHome& home, const std::function<void(const QString& url)>& open)
{
    double total = 0;
    int n = 0;
    for (auto _ : state) {
        const qint64 before = home.receivedSize();
        QElapsedTimer timer;
        timer.start();
        open(QStringLiteral("https://link%1.test/").arg(n));
        const double ms = home.waitForLaunch(before, timer);
        if (ms < 0) {
            state.SkipWithError("the browser was not started");
            break;
        }
        state.SetIterationTime(ms / 1000.0);
        total += ms;
        ++n;
    }
    return n ? total / n : 0;
}

void BM_LinkThroughLTFPicker(benchmark::State& state)
{
    PickerHome home;
    QProcess picker;
    if (!startAndWait(picker, QStringLiteral(LTF_PICKER_PATH), {}, home.environment, "LTFPicker is running")) {
        state.SkipWithError("LTFPicker did not start");
        return;
    }
    g_pickerMs = timeLinks(state, home, [](const QString& url) {
        UrlEvents::forwardToRunning(QString::fromLatin1(kPickerSocketName), {url});
    });
    picker.kill();
    picker.waitForFinished();
}
BENCHMARK(BM_LinkThroughLTFPicker)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

void BM_LinkStraightToTheBrowser(benchmark::State& state)
{
    PickerHome home;
    g_directMs = timeLinks(state, home, [&home](const QString& url) { QProcess::startDetached(home.script, {url}); });
}
BENCHMARK(BM_LinkStraightToTheBrowser)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

void BM_LinkRoutingRatio(benchmark::State& state)
{
    for (auto _ : state) {
    }
    state.counters["picker_ms"] = g_pickerMs;
    state.counters["direct_ms"] = g_directMs;
    state.counters["ratio"] = g_directMs > 0 ? g_pickerMs / g_directMs : 0;
}
BENCHMARK(BM_LinkRoutingRatio)->Iterations(1);

void BM_IdleResidentMemory(benchmark::State& state)
{
    PickerHome home;
    qint64 picker = -1;
    qint64 minimal = -1;
    for (auto _ : state) {
        QProcess pickerProcess;
        QProcess minimalProcess;
        if (!startAndWait(pickerProcess, QStringLiteral(LTF_PICKER_PATH), {}, home.environment, "LTFPicker is running")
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
