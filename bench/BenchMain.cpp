#include "Registration.h"

#include <benchmark/benchmark.h>
#include <glog/logging.h>

int main(int argc, char** argv)
{
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = true;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    Ostrind::Bench::RegisterConversionBenchmarks();
#if defined(MEDIAUTIL_BENCH_QT_MULTIMEDIA)
    Ostrind::Bench::RegisterQtMultimediaBenchmarks();
#endif
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
