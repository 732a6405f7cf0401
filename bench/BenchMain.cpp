// SPDX-License-Identifier: MIT
#include "Registration.h"

#include <QGuiApplication>
#include <benchmark/benchmark.h>
#include <glog/logging.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = true;
    // Qt 6 Multimedia converts frames through Qt Gui's rendering, which needs an application; the
    // offscreen platform needs no display.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    Ostrind::Bench::RegisterConversionBenchmarks();
    Ostrind::Bench::RegisterPeerBenchmarks();
#if defined(MEDIAUTIL_BENCH_AV)
    Ostrind::Bench::RegisterAvBenchmarks();
#endif
#if defined(MEDIAUTIL_BENCH_QT_MULTIMEDIA)
    Ostrind::Bench::RegisterQtMultimediaBenchmarks();
#endif
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
