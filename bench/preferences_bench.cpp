// The preferences window from show to its first paint, with no backups and
// with 1,000 backups (100 websites, 10 bundles each) in the backups folder,
// against an empty QDialog shown and painted the same way.
#include "bench_main.h"
#include "support/temp_home.h"

#include <benchmark/benchmark.h>

#include "platform/defaults.h"
#include "preferences/preferences_window_controller.h"
#include "store/application_extras.h"
#include "store/website.h"
#include "store/website_store.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <functional>

using namespace ltf;

namespace {

// Filled in by the three benchmarks and read only by the report in main once they have all run; a
// benchmark left out of a run keeps its field at 0.
struct Results {
    double emptyMs = 0;
    double thousandMs = 0;
    double dialogMs = 0;
} results;

// A home with websites and, per website, a folder of bundles.
class Fixture {
public:
    Fixture(int websites, int bundlesEach)
    {
        ltf::test::isolateHome(m_home.path());
        // No browsers of the machine: the Browsers pane lists none.
        qputenv("XDG_DATA_DIRS", (m_home.path() + QStringLiteral("/system")).toUtf8());
        ltf::test::resetProcessState();
        // Registers the bundled defaults, or an empty map when there are none, so the window reads
        // the same settings in each fixture.
        Defaults::standard().registerDefaults(Defaults::resourceDefaults().value_or(QVariantMap()));
        WebsiteStore::open();
        const QString backups = ApplicationExtras::defaultBackupsDirectory();
        WebsiteStore::shared()->saveWithBlockAndWait([&](RecordContext& context) {
            for (int w = 0; w < websites; ++w) {
                const QString name = QStringLiteral("site-%1").arg(w);
                Website::create(context)->setDomainName(name);
                QDir().mkpath(backups + QLatin1Char('/') + name);
                for (int b = 0; b < bundlesEach; ++b) {
                    // Each bundle is named after a number of seconds: b = 2 gives 1500007200.ltfp.
                    // The files are left empty.
                    QFile bundle(backups + QStringLiteral("/%1/%2.ltfp").arg(name).arg(1500000000 + b * 3600));
                    bundle.open(QIODevice::WriteOnly);
                }
            }
        });
    }
    // The store is closed and the process state reset before m_home, destroyed after this body,
    // deletes the folder.
    ~Fixture()
    {
        WebsiteStore::close();
        ltf::test::resetProcessState();
    }

private:
    QTemporaryDir m_home;
};

// Milliseconds per run of show-until-painted; making and closing the window
// between runs is not counted.
double showToFirstPaint(benchmark::State& state, const std::function<QWidget*()>& make)
{
    // The timed span runs from before make() through the forced repaint. The delete and the event
    // pass after it fall outside that span.
    std::chrono::steady_clock::duration total{};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        QWidget* window = make();
        window->show();
        // Delivers the show and expose events. repaint() then calls paintEvent at once instead of
        // waiting for a later pass.
        QCoreApplication::processEvents();
        window->repaint();
        const auto elapsed = std::chrono::steady_clock::now() - start;
        total += elapsed;
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        delete window;
        // Drains the events left by the teardown so they are not handled inside the next timed
        // span.
        QCoreApplication::processEvents();
    }
    const std::chrono::duration<double, std::milli> ms = total;
    // With zero iterations this answers 0 instead of dividing by zero.
    return state.iterations() ? ms.count() / double(state.iterations()) : 0;
}

void BM_PreferencesNoBackups(benchmark::State& state)
{
    // Even with no websites, the fixture isolates the home and opens an empty store.
    Fixture fixture(0, 0);
    results.emptyMs = showToFirstPaint(state, [] { return new PreferencesWindowController(); });
}
BENCHMARK(BM_PreferencesNoBackups)->Unit(benchmark::kMillisecond)->Iterations(30)->UseManualTime();

void BM_Preferences1000Backups(benchmark::State& state)
{
    // 100 websites times 10 bundles gives 1,000 empty .ltfp files in 100 folders.
    Fixture fixture(100, 10);
    results.thousandMs = showToFirstPaint(state, [] { return new PreferencesWindowController(); });
}
BENCHMARK(BM_Preferences1000Backups)->Unit(benchmark::kMillisecond)->Iterations(30)->UseManualTime();

void BM_EmptyDialog(benchmark::State& state)
{
    results.dialogMs = showToFirstPaint(state, [] {
        auto* dialog = new QDialog();
        dialog->resize(640, 480);
        return dialog;
    });
}
BENCHMARK(BM_EmptyDialog)->Unit(benchmark::kMillisecond)->Iterations(30)->UseManualTime();

} // namespace

// Passes a report to runBenchmarks so the ratios are printed after every benchmark has finished.
int main(int argc, char** argv)
{
    return ltf::bench::runBenchmarks(argc, argv, {}, [] {
        // A zero or missing dialog time gives a ratio of 0. For example, 12.00 ms against 4.00 ms
        // prints 3.00.
        const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
        std::printf("Show to first paint:\n");
        std::printf("  preferences, no backups     %8.2f ms  empty QDialog %8.2f ms  ratio %6.2f\n", results.emptyMs,
                    results.dialogMs, ratio(results.emptyMs, results.dialogMs));
        std::printf("  preferences, 1,000 backups  %8.2f ms  empty QDialog %8.2f ms  ratio %6.2f\n", results.thousandMs,
                    results.dialogMs, ratio(results.thousandMs, results.dialogMs));
    });
}
