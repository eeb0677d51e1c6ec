// Latency of one command over a fresh SSH connection to a loopback sshd:
// the SSH service against the OpenSSH client doing the same, the same number
// of times.
#include "platform/environment.h"
#include "platform/log.h"
#include "server/ssh_manager.h"
#include "support/peer_group.h"
#include "support/sshd_fixture.h"
#include "support/temp_home.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <future>

using namespace ltf;

namespace {

// Every benchmark runs exactly this many iterations, and main prints the same number as the run
// count in its summary.
constexpr int kRuns = 30;
// Set by main to its stack sshd before any benchmark runs and valid until main returns;
// BM_OpenSSHClientCommand reads the key path, port and user from it.
ltf::test::SshdServer* server = nullptr;
// Written only when a command benchmark finishes all its iterations and read by main after the
// runs; stays 0 if that benchmark errors or is filtered out.
double serviceMs = 0;
double clientMs = 0;

// Averages wall time since start over the iterations: 30 runs taking 450 ms give 15 ms. Zero runs
// give 0 rather than a division by zero.
double millisecondsPerRun(std::chrono::steady_clock::time_point start, int64_t runs)
{
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    return runs ? elapsed.count() / static_cast<double>(runs) : 0;
}

// The clock starts before the loop, so serviceMs covers the whole loop, including the blocking
// wait on each callback.
void BM_SSHManagerCommand(benchmark::State& state)
{
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::promise<bool> done;
        auto finished = done.get_future();
        // The callback fulfils this iteration's promise, so finished.get() blocks until it runs;
        // an absent output counts as a failed run.
        SSHManager::sharedInstance().executeCommand(QStringLiteral("true"), [&](std::optional<QString> output) {
            done.set_value(output.has_value());
        });
        if (!finished.get()) {
            // Returning here skips the assignment below, so serviceMs keeps 0 in the summary.
            state.SkipWithError("the command did not run");
            return;
        }
    }
    serviceMs = millisecondsPerRun(start, state.iterations());
}

// Connection, handshake, host-key check and key authentication alone.
void BM_SSHManagerConnect(benchmark::State& state)
{
    // Only the library's own timing reports this benchmark; it writes no global and is missing
    // from main's summary.
    for (auto _ : state) {
        std::promise<bool> done;
        auto finished = done.get_future();
        SSHManager::sharedInstance().connectToLTF([&](bool connected) { done.set_value(connected); });
        if (!finished.get()) {
            state.SkipWithError("no connection");
            return;
        }
    }
}

void BM_OpenSSHClientCommand(benchmark::State& state)
{
    // Built once for all runs. With no host-key check and /dev/null as known-hosts file, ssh
    // neither prompts nor keeps host state; BatchMode makes it fail instead of asking for a
    // password.
    const QStringList arguments = {
        QStringLiteral("-i"), server->clientKeyPath(), QStringLiteral("-p"), QString::number(server->port()),
        QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=no"),
        QStringLiteral("-o"), QStringLiteral("UserKnownHostsFile=/dev/null"),
        QStringLiteral("-o"), QStringLiteral("BatchMode=yes"),
        QStringLiteral("-o"), QStringLiteral("LogLevel=ERROR"),
        server->user() + QStringLiteral("@127.0.0.1"), QStringLiteral("true"),
    };
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        QProcess ssh;
        ssh.start(QStringLiteral("ssh"), arguments);
        // A 30 s timeout or a nonzero exit ends the benchmark before clientMs is set, so main
        // prints no ratio.
        if (!ssh.waitForFinished(30000) || ssh.exitCode() != 0) {
            state.SkipWithError("ssh failed");
            return;
        }
    }
    clientMs = millisecondsPerRun(start, state.iterations());
}

// Real time is used because the work happens in sshd, in ssh or in the callback, not on this
// thread's CPU.
BENCHMARK(BM_SSHManagerCommand)->Iterations(kRuns)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SSHManagerConnect)->Iterations(kRuns)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSSHClientCommand)->Iterations(kRuns)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    ltf::test::killPeersWithProgram();
    QTemporaryDir home;
    ltf::test::isolateHome(home.path());
    ltf::test::useSafeServiceSettings();
    QCoreApplication app(argc, argv);
    ltf::test::SshdServer sshd;
    QString reason;
    // Without a loopback sshd no benchmark runs, and the program exits with 1.
    if (!sshd.start(&reason)) {
        std::fprintf(stderr, "no loopback sshd: %s\n", qPrintable(reason));
        return 1;
    }
    sshd.useInEnvironment();
    // sshd lives on main's stack until return, so this pointer stays valid through every
    // benchmark.
    server = &sshd;
    // A sink that does nothing drops each log line while the benchmarks run.
    Log::setSink([](const QString&) {});

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("one command over a fresh connection, %d runs each:\n", kRuns);
    std::printf("  SSHManager  %8.2f ms\n", serviceMs);
    std::printf("  ssh client  %8.2f ms\n", clientMs);
    // Guarded so a failed client run never divides by zero: 45 ms against 15 ms prints 3.00.
    if (clientMs > 0)
        std::printf("  ratio       %8.2f (SSHManager / ssh)\n", serviceMs / clientMs);
    ltf::test::resetProcessState();
    Log::setSink({});
    return 0;
}
