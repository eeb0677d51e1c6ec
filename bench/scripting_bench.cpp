// A script's read over a private message bus: the `websites` element of
// 1,000 stored websites (rebuilt on every read) against the `isDirty`
// property, both asked by a second connection and answered on the main loop.
#include "bench_main.h"
#include "support/dbus_daemon.h"
#include "support/temp_home.h"

#include <benchmark/benchmark.h>

#include "platform/defaults.h"
#include "shell/app_delegate.h"
#include "shell/scripting_bus.h"
#include "store/website.h"
#include "store/website_store.h"

#include <QApplication>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <memory>

using namespace ltf;

namespace {

// Filled by each benchmark's per-run time and printed together after all benchmarks have run.
struct Results {
    double websitesMs = 0;
    double isDirtyMs = 0;
} results;

class Fixture {
public:
    // The 1,000 websites are saved before the bus starts; if the daemon fails, m_valid stays false
    // and no delegate, application or scripting bus is built, which is what isValid() guards
    // against in each benchmark.
    Fixture()
    {
        ltf::test::isolateHome(m_home.path());
        ltf::test::resetProcessState();
        WebsiteStore::open();
        WebsiteStore::shared()->saveWithBlockAndWait([](RecordContext& context) {
            for (int w = 0; w < 1000; ++w)
                Website::create(context)->setDomainName(QStringLiteral("site-%1").arg(w));
        });
        m_valid = m_bus.start();
        if (!m_valid)
            return;
        m_delegate = std::make_unique<AppDelegate>();
        m_application = std::make_unique<LTFApplication>(*m_delegate);
        m_scripting = std::make_unique<ScriptingBus>(*m_application);
        // Valid only if the scripting bus registered on the program's own connection.
        m_valid = m_scripting->registerOn(m_bus.connect(QStringLiteral("lanternfold")));
        // A second, separate connection plays the script, so each read crosses the daemon and
        // back.
        m_script = m_bus.connect(QStringLiteral("script"));
    }
    ~Fixture()
    {
        // Torn down in reverse of creation: the scripting bus was built on the application and the
        // application on the delegate.
        m_scripting.reset();
        m_application.reset();
        m_delegate.reset();
        WebsiteStore::close();
        ltf::test::resetProcessState();
    }
    bool isValid() const { return m_valid; }

    QVariant get(const char* property)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("com.fernhollow.Lanternfold"), QStringLiteral("/"),
                                                              QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        message.setArguments({QStringLiteral("com.fernhollow.Lanternfold.Application"), QString::fromLatin1(property)});
        // The answer comes from this thread's loop: keep it turning, without
        // the test helper's pauses.
        QDBusPendingCall call = m_script.asyncCall(message);
        // A blocking wait would never finish, since the reply is produced by this same thread's
        // event loop.
        while (!call.isFinished())
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        // The reply's first argument wraps the property in a QDBusVariant; a reply with no
        // arguments yields an empty QVariant.
        return call.reply().arguments().value(0).value<QDBusVariant>().variant();
    }

private:
    QTemporaryDir m_home;
    ltf::test::DBusDaemon m_bus;
    QDBusConnection m_script{QString()};
    std::unique_ptr<AppDelegate> m_delegate;
    std::unique_ptr<LTFApplication> m_application;
    std::unique_ptr<ScriptingBus> m_scripting;
    bool m_valid = false;
};

// Made in the setup callback and reset in the teardown before printing, so one fixture serves both
// benchmarks.
std::unique_ptr<Fixture> fixture;

// Wall time per run: 50 runs in 400 ms give 8 ms; zero runs give 0 instead of a division by zero.
double perRun(std::chrono::steady_clock::time_point start, int64_t runs)
{
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    return runs ? elapsed.count() / double(runs) : 0;
}

void BM_GetWebsites1000(benchmark::State& state)
{
    if (!fixture->isValid()) {
        state.SkipWithError("no dbus-daemon");
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(fixture->get("websites"));
    results.websitesMs = perRun(start, state.iterations());
}
BENCHMARK(BM_GetWebsites1000)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

void BM_GetIsDirty(benchmark::State& state)
{
    if (!fixture->isValid()) {
        state.SkipWithError("no dbus-daemon");
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(fixture->get("isDirty"));
    results.isDirtyMs = perRun(start, state.iterations());
}
BENCHMARK(BM_GetIsDirty)->Unit(benchmark::kMillisecond)->Iterations(200)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return ltf::bench::runBenchmarks(argc, argv, [] { fixture = std::make_unique<Fixture>(); }, [] {
        fixture.reset();
        std::printf("A script's read over D-Bus, 1,000 websites stored:\n");
        // The ratio prints as 0 when the isDirty time is zero.
        std::printf("  websites %8.3f ms  isDirty %8.3f ms  ratio %6.2f\n", results.websitesMs, results.isDirtyMs,
                    results.isDirtyMs > 0 ? results.websitesMs / results.isDirtyMs : 0);
    });
}
