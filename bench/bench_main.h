#pragma once

// main() for a benchmark program: a Qt application on the offscreen
// platform with a temporary home, then Google Benchmark.
#include "support/temp_home.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>

#define LTF_BENCHMARK_MAIN()                                        \
    int main(int argc, char** argv)                                 \
    {                                                               \
        QTemporaryDir home;                                         \
        ltf::test::isolateHome(home.path());                        \
        ltf::test::useSafeServiceSettings();                        \
        qputenv("QT_QPA_PLATFORM", "offscreen");                    \
        QApplication app(argc, argv);                               \
        ::benchmark::Initialize(&argc, argv);                       \
        ::benchmark::RunSpecifiedBenchmarks();                      \
        ::benchmark::Shutdown();                                    \
        ltf::test::resetProcessState();                             \
        return 0;                                                   \
    }
