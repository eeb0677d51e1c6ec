#pragma once

// main() for a benchmark program: a Qt application on the offscreen
// platform with a temporary home, then Google Benchmark.
#include "support/peer_group.h"
#include "support/temp_home.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>

#include <functional>

namespace ltf::bench {

// Runs the benchmarks; prepare runs once the application exists, report
// (the ratios a program prints) once the benchmarks are done.
inline int runBenchmarks(int argc, char** argv, const std::function<void()>& prepare = {},
                         const std::function<void()>& report = {})
{
    ltf::test::killPeersWithProgram();
    QTemporaryDir home;
    ltf::test::isolateHome(home.path());
    ltf::test::useSafeServiceSettings();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (prepare)
        prepare();
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    if (report)
        report();
    ltf::test::resetProcessState();
    return 0;
}

} // namespace ltf::bench

#define LTF_BENCHMARK_MAIN()                                  \
    int main(int argc, char** argv)                           \
    {                                                         \
        return ltf::bench::runBenchmarks(argc, argv);         \
    }
