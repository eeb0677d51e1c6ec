// From process start to the first window: Lanternfold (main window, with 0
// and 1,000 websites in the store) beside a minimal Qt program that shows
// one window.  Shown: the window is shown (its show() returned).  Painted:
// its first paint is done (Lanternfold goes on with the rest of start-up
// right after it).
#include "bench_main.h"

#include "store/application_extras.h"
#include "store/website.h"
#include "store/website_store.h"
#include "support/sshd_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <vector>

using namespace ltf;

namespace {

// Starts program and waits until it has said each marker, in order:
// answers the milliseconds from the start to each (empty when one did not
// come within 30 s).
std::vector<double> millisecondsToMarkers(const QString& program, const QProcessEnvironment& environment,
                                          const std::vector<QByteArray>& markers)
{
    // Merges stdout and stderr so a marker is found on either channel.
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer timer;
    timer.start();
    process.start(program, {});
    QByteArray output;
    std::vector<double> times;
    // Polls until every marker has come or 30 s have passed. waitForReadyRead returns as soon as
    // output arrives, and its 5 ms cap lets the deadline be checked while the program is silent.
    while (times.size() < markers.size() && timer.elapsed() < 30000) {
        process.waitForReadyRead(5);
        output += process.readAll();
        // Output piles up across reads, so a marker split over two reads is still found. Markers
        // are matched in order; several that arrive together all get the same time.
        while (times.size() < markers.size() && output.contains(markers[times.size()]))
            times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    // The program is killed once its markers are seen (or the time is up), so no run waits for it
    // to exit by itself.
    process.kill();
    process.waitForFinished();
    // A partial result is discarded: two markers asked for and one seen gives an empty vector,
    // which callers treat as failure.
    if (times.size() < markers.size())
        times.clear();
    return times;
}

// Answers -1 when the marker never came.
double millisecondsToFirstWindow(const QString& program, const QProcessEnvironment& environment, const QByteArray& marker)
{
    const std::vector<double> times = millisecondsToMarkers(program, environment, {marker});
    return times.empty() ? -1 : times.front();
}

// Takes values by copy, so sorting leaves the caller's vector alone. {3,1,2} gives 2, {4,1,3,2}
// gives (2+3)/2 = 2.5, and an empty vector gives 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A home in which Vagrant, VirtualBox and the program's machine exist and
// the store holds n websites.
struct Home {
    // The temporary home lives as long as the Home, so every run of a benchmark that builds one
    // sees the same files and store.
    QTemporaryDir folder;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();

    // Each step that fills the store runs in this process, between resetProcessState calls, before
    // the child's environment is built.
    explicit Home(int websites)
    {
        const QString root = folder.path();
        ltf::test::isolateHome(root);
        ltf::test::resetProcessState();
        const QString bin = root + QStringLiteral("/bin");
        QDir().mkpath(bin);
        // The bin folder holds the fake vagrant and a vboxwebsrv that is only a shell line. Both
        // get owner read, write and execute so they can be run.
        QFile::copy(QStringLiteral(LTF_FAKE_VAGRANT_PATH), bin + QStringLiteral("/vagrant"));
        QFile vbox(bin + QStringLiteral("/vboxwebsrv"));
        vbox.open(QIODevice::WriteOnly);
        vbox.write("#!/bin/sh\n");
        vbox.close();
        for (const QString& program : {QStringLiteral("/vagrant"), QStringLiteral("/vboxwebsrv")})
            QFile::setPermissions(bin + program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Writes a machine index holding one machine, named default and running, whose data path
        // sits under the Vagrant project directory.
        const QString index = root + QStringLiteral("/.vagrant.d/data/machine-index/index");
        QDir().mkpath(QFileInfo(index).path());
        QFile indexFile(index);
        indexFile.open(QIODevice::WriteOnly);
        indexFile.write(QJsonDocument(QJsonObject{{QStringLiteral("machines"), QJsonObject{{QStringLiteral("1a2b3c"), QJsonObject{
            {QStringLiteral("name"), QStringLiteral("default")}, {QStringLiteral("state"), QStringLiteral("running")},
            {QStringLiteral("local_data_path"), ApplicationExtras::vagrantProjectDirectory() + QStringLiteral("/.vagrant")}}}}}}).toJson());
        indexFile.close();

        // The store is filled and closed here, before any program under test starts; every
        // website's local path is the home root.
        RecordStore* store = WebsiteStore::open();
        store->saveWithBlockAndWait([&](RecordContext& context) {
            for (int i = 0; i < websites; ++i) {
                auto website = Website::create(context);
                website->setDomainName(QStringLiteral("site%1").arg(i));
                website->setLocalPath(root);
            }
        });
        WebsiteStore::close();
        ltf::test::resetProcessState();

        // Reads HOME and the XDG variables from this process now, after isolateHome, so the child
        // gets the values it left.
        for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
            environment.insert(QString::fromLatin1(variable), qEnvironmentVariable(variable));
        // One free loopback port serves as both the SSH port and the update feed's port; nothing
        // in this file listens on it.
        const int closed = ltf::test::freeLoopbackPort();
        // The offscreen platform lets the window be created and shown without a display.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("LTF_VAGRANT_PATHS"), bin);
        environment.insert(QStringLiteral("LTF_SSH_HOST"), QStringLiteral("127.0.0.1"));
        environment.insert(QStringLiteral("LTF_SSH_PORT"), QString::number(closed));
        environment.insert(QStringLiteral("LTF_UPDATE_FEED_URL"), QStringLiteral("http://127.0.0.1:%1/").arg(closed));
        environment.insert(QStringLiteral("LTF_HOSTS_FILE"), root + QStringLiteral("/hosts"));
        environment.insert(QStringLiteral("LTF_PORTS_UNIT"), root + QStringLiteral("/ports.service"));
        environment.insert(QStringLiteral("LTF_ADMIN_RUNNER"), QStringLiteral("record:") + root + QStringLiteral("/admin.jsonl"));
    }
};

void BM_LanternfoldFirstWindow(benchmark::State& state)
{
    // Built once per argument, outside the loop, so all ten runs start Lanternfold on the same
    // home and store.
    Home home(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const double ms = millisecondsToFirstWindow(QStringLiteral(LTF_LANTERNFOLD_PATH), home.environment, "Showing the main window");
        if (ms < 0) {
            state.SkipWithError("no window");
            break;
        }
        // Manual time: each iteration counts only the measured milliseconds to the marker,
        // converted to seconds.
        state.SetIterationTime(ms / 1000.0);
    }
}
// Runs with 0 and with 1,000 websites in the store, ten runs each.
BENCHMARK(BM_LanternfoldFirstWindow)->Arg(0)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_MinimalQtWindow(benchmark::State& state)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (auto _ : state) {
        const double ms = millisecondsToFirstWindow(QStringLiteral(LTF_MINIMAL_WINDOW_PATH), environment, "Showing the window");
        state.SetIterationTime(ms / 1000.0);
    }
}
BENCHMARK(BM_MinimalQtWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The two programs in turn, so that both meet the machine in the same
// state: the ratios of their medians, shown and painted.  The iteration
// time is Lanternfold's time to its first paint.
void BM_FirstWindowBesideMinimal(benchmark::State& state)
{
    Home home(static_cast<int>(state.range(0)));
    QProcessEnvironment minimalEnvironment = QProcessEnvironment::systemEnvironment();
    minimalEnvironment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    std::vector<double> ltfShown, ltfPainted, minimalShown, minimalPainted;
    // In each iteration the minimal program runs first, then Lanternfold.
    for (auto _ : state) {
        const std::vector<double> minimal = millisecondsToMarkers(
            QStringLiteral(LTF_MINIMAL_WINDOW_PATH), minimalEnvironment, {"Showing the window", "Painted the window"});
        const std::vector<double> ltf = millisecondsToMarkers(
            QStringLiteral(LTF_LANTERNFOLD_PATH), home.environment,
            {"Showing the main window", "Going on with start-up after the first window"});
        // A partial run ends the benchmark; the medians below use only the iterations that
        // finished.
        if (minimal.empty() || ltf.empty()) {
            state.SkipWithError("no window");
            break;
        }
        minimalShown.push_back(minimal[0]);
        minimalPainted.push_back(minimal[1]);
        ltfShown.push_back(ltf[0]);
        ltfPainted.push_back(ltf[1]);
        state.SetIterationTime(ltf[1] / 1000.0);
    }
    // With no finished iteration no counters are set, so no ratio divides by a zero median.
    if (ltfShown.empty())
        return;
    state.counters["shown_ms"] = median(ltfShown);
    state.counters["painted_ms"] = median(ltfPainted);
    state.counters["minimal_shown_ms"] = median(minimalShown);
    state.counters["minimal_painted_ms"] = median(minimalPainted);
    // A Lanternfold median of 300 ms against a minimal median of 100 ms gives 3.0.
    state.counters["shown_ratio"] = median(ltfShown) / median(minimalShown);
    state.counters["painted_ratio"] = median(ltfPainted) / median(minimalPainted);
}
BENCHMARK(BM_FirstWindowBesideMinimal)->Arg(0)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace

LTF_BENCHMARK_MAIN();
