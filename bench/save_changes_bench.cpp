// Save Changes in the launched program with 1, 100 and 1,000 websites: one
// field of the detail form edited, then from the click on the toolbar's
// Save Changes (apply delay 0, no full restart pending) until the machine
// (the recording sshd) receives the Apache restart; beside
// Configurator::applyChanges called directly after the same edit saved to
// the same store, until the same restart line.  Prints the ratio per size.
#include "bench_main.h"
#include "support/temp_home.h"

#include <benchmark/benchmark.h>

#include "platform/alerts.h"
#include "platform/environment.h"
#include "platform/workspace.h"
#include "server/configurator.h"
#include "server/vm_environment.h"
#include "shell/app_delegate.h"
#include "shell/window/main_view_controller.h"
#include "shell/window/main_window_controller.h"
#include "store/application_extras.h"
#include "store/website.h"
#include "store/website_store.h"
#include "support/fake_vagrant_fixture.h"
#include "support/recording_sshd.h"
#include "support/spin.h"

#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <cstdio>
#include <functional>
#include <map>

using namespace ltf;
using Clock = std::chrono::steady_clock;

namespace {

// restarts() counts the recorded commands that equal this text exactly, so both benchmarks stop
// their clocks on the same line reaching the machine.
constexpr const char* kRestart = vm::kApacheRestartCommand;

// Milliseconds per save, by number of websites: through the window, direct.
std::map<int, std::pair<double, double>> results;

// The program launched over n websites, the machine running.
class Fixture {
public:
    explicit Fixture(int n)
    {
        ltf::test::isolateHome(m_home.path());
        ltf::test::resetProcessState();
        ltf::test::useSafeServiceSettings();
        Environment& environment = Environment::shared();
        // The hosts file, the admin runner's record file and the port-forwarding unit all point
        // inside the temporary home; the hosts file starts with only a localhost line.
        environment.hostsFilePath = m_home.path() + QStringLiteral("/hosts");
        QFile hosts(environment.hostsFilePath);
        hosts.open(QIODevice::WriteOnly);
        hosts.write("127.0.0.1 localhost\n");
        hosts.close();
        environment.adminRunner = QStringLiteral("record:") + m_home.path() + QStringLiteral("/admin.jsonl");
        environment.portForwardingUnitPath = m_home.path() + QStringLiteral("/ports.service");
        environment.updateFeedURL = QString();
        // With no apply delay, the time from click to restart is the work of applying, not a wait.
        environment.applyDelayMs = 0;
        // Kept and later joined with &&, so a failed sshd start makes ok() false even if the
        // window comes up.
        m_ok = m_sshd.start();
        m_fake = std::make_unique<ltf::test::FakeVagrant>(m_home.path() + QStringLiteral("/fake"));
        Alerts::setPresenter(std::make_shared<ScriptedAlertPresenter>());
        Workspace::setImplementation(std::make_shared<RecordingWorkspace>());

        RecordStore* store = WebsiteStore::open();
        const QString sites = m_home.path() + QStringLiteral("/sites");
        store->saveWithBlockAndWait([&](RecordContext& context) {
            for (int i = 0; i < n; ++i) {
                const QString folder = sites + QStringLiteral("/site%1").arg(i);
                QDir().mkpath(folder);
                auto website = Website::create(context);
                website->setIsGroupValue(false);
                website->setDomainName(QStringLiteral("site%1").arg(i));
                website->setLocalPath(folder);
                // Both directive fields start empty, so the text measure() types is the only
                // directive text any website carries.
                website->setVirtualHostDirectives(QString(""));
                website->setDirectoryDirectives(QString(""));
            }
        });
        // Written before the delegate is created, so the machine index naming the project
        // directory is in place when the program launches.
        ltf::test::FakeVagrant::writeMachineIndex(QStringLiteral("1a2b3c"), ApplicationExtras::vagrantProjectDirectory());
        m_delegate = std::make_unique<AppDelegate>();
        m_delegate->setWindowFactory({.mainWindow = makeMainWindow});
        m_delegate->applicationWillFinishLaunching();
        m_delegate->applicationDidFinishLaunching();
        QMainWindow* window = m_delegate->mainWindowController()->window();
        QApplication::setActiveWindow(window);
        m_ok = m_ok && QTest::qWaitForWindowActive(window) && waitForRestarts(1);
    }
    ~Fixture()
    {
        WebsiteStore::shared()->flush();
        m_delegate.reset();
        Alerts::setPresenter(nullptr);
        Workspace::setImplementation(nullptr);
        qDeleteAll(QApplication::topLevelWidgets());
        ltf::test::resetProcessState();
    }

    bool ok() const { return m_ok; }
    MainWindowController* controller() const { return static_cast<MainWindowController*>(m_delegate->mainWindowController()); }
    int restarts() const { return int(m_sshd.commands().count(QString::fromLatin1(kRestart))); }
    bool waitForRestarts(int count) const
    {
        return ltf::test::spinUntil([&] { return restarts() >= count; });
    }
    // When the machine received restart number count: watched from another
    // thread, so work queued on the main thread does not delay the reading.
    std::optional<Clock::time_point> restartArrival(int count) const
    {
        // done is atomic because the watcher thread writes it while the main thread's spin reads
        // it; arrival is read only after join(), so it needs no atomic.
        std::atomic<bool> done{false};
        std::optional<Clock::time_point> arrival;
        // Polls every 200 µs for up to 30 s, so an arrival time is late by at most one poll.
        std::thread watcher([&] {
            const auto deadline = Clock::now() + std::chrono::seconds(30);
            while (Clock::now() < deadline) {
                if (restarts() >= count) {
                    arrival = Clock::now();
                    break;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            done = true;
        });
        // The main thread keeps its event loop turning meanwhile; without this, work the save
        // queued there would never run and the restart would never come.
        ltf::test::spinUntil([&] { return done.load(); });
        watcher.join();
        // Empty when 30 s passed with no new restart.
        return arrival;
    }

private:
    QTemporaryDir m_home;
    ltf::test::RecordingSshd m_sshd;
    std::unique_ptr<ltf::test::FakeVagrant> m_fake;
    std::unique_ptr<AppDelegate> m_delegate;
    bool m_ok = false;
};

// Per iteration: the edit (not timed), no full restart pending, then save
// timed until the machine receives the restart.  Stores ms per save.
void measure(benchmark::State& state, const Fixture& fixture, const std::function<void(const QString& directives)>& edit,
             const std::function<void()>& save, double& result)
{
    // Each round types different text (alias0.test, alias1.test, ...), so every save carries a
    // real change.
    int round = 0;
    Clock::duration timed{};
    for (auto _ : state) {
        edit(QStringLiteral("ServerAlias alias%1.test").arg(round++));
        // Cleared every round, so each save takes the path with no full restart pending, whatever
        // the previous round left.
        Configurator::sharedInstance().setNeedsToDoAFullRestart(false);
        // Counted after the edit, so the wait is for the next restart: with 3 counted,
        // restartArrival waits for the fourth.
        const int before = fixture.restarts();
        const auto start = Clock::now();
        save();
        const auto arrival = fixture.restartArrival(before + 1);
        if (!arrival) {
            state.SkipWithError("no restart reached the machine");
            return;
        }
        // Only click-to-arrival is summed; the edit is outside the clock.
        timed += *arrival - start;
    }
    // For example, 10 saves summing 1,250 ms give 125 ms per save, written through the reference
    // into results for this size.
    result = std::chrono::duration<double, std::milli>(timed).count() / double(state.iterations());
    state.counters["ms_per_save"] = result;
}

void BM_SaveChangesInTheWindow(benchmark::State& state)
{
    const int n = int(state.range(0));
    Fixture fixture(n);
    if (!fixture.ok()) {
        state.SkipWithError("the program did not start");
        return;
    }
    MainWindowController* controller = fixture.controller();
    auto* field = controller->mainViewController()->findChild<QPlainTextEdit*>(QStringLiteral("txtVirtualHost"));
    // The toolbar's own widget for the Save action, so the click goes through the real button.
    QWidget* save = controller->toolbar()->widgetForAction(controller->toolbarSave());
    measure(state, fixture,
            [field](const QString& directives) {
                // Typed into the shown website's directives.
                field->setFocus(Qt::MouseFocusReason);
                field->setPlainText(directives);
            },
            [save] { QTest::mouseClick(save, Qt::LeftButton); }, results[n].first);
}
BENCHMARK(BM_SaveChangesInTheWindow)->Arg(1)->Arg(100)->Arg(1000)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ApplyChangesDirectly(benchmark::State& state)
{
    const int n = int(state.range(0));
    Fixture fixture(n);
    if (!fixture.ok()) {
        state.SkipWithError("the program did not start");
        return;
    }
    RecordStore* store = WebsiteStore::shared();
    // The website shown in the detail form, so the direct edit changes the same record the window
    // benchmark types into.
    const QString guid = fixture.controller()->mainViewController()->selectedGUID();
    measure(state, fixture,
            [store, guid](const QString& directives) {
                // The same edit, saved to the store.
                store->saveWithBlockAndWait([&](RecordContext& context) {
                    Website::findFirstByAttribute(context, QStringLiteral("guid"), guid)->setVirtualHostDirectives(directives);
                });
            },
            [] { Configurator::sharedInstance().applyChanges(); }, results[n].second);
}
BENCHMARK(BM_ApplyChangesDirectly)->Arg(1)->Arg(100)->Arg(1000)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // Set to the build's source tree only when the environment does not already name one.
    if (qEnvironmentVariableIsEmpty("LTF_SOURCE_DIR"))
        qputenv("LTF_SOURCE_DIR", LTF_SOURCE_TREE);
    return ltf::bench::runBenchmarks(argc, argv, {}, [] {
        std::printf("\nSave Changes in the window / applyChanges directly (ms per save, until the restart line):\n");
        // The ratio is window over direct, e.g. 150 / 100 = 1.50; a size where either figure is
        // zero, as after a skip, prints no line.
        for (const auto& [n, times] : results)
            if (times.first > 0 && times.second > 0)
                std::printf("  %5d websites: %8.2f / %8.2f = %.2f\n", n, times.first, times.second,
                            times.first / times.second);
    });
}
