// SPDX-License-Identifier: MIT
// The three lookups: cost per call and heap allocations per call. This program replaces the C
// allocation functions (which operator new, Qt and the framework all end in) with counting ones
// that hand on to glibc's own, so that any allocation a lookup makes shows in its counter.

#include <MediaUtil/ImageUtils.h>

#include <QByteArray>
#include <QColorSpace>
#include <QImage>
#include <benchmark/benchmark.h>
#include <glog/logging.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* memory, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

std::atomic<std::uint64_t> g_allocations{0};

void CountAllocation()
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

extern "C" {

void* malloc(std::size_t size) noexcept
{
    CountAllocation();
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) noexcept
{
    CountAllocation();
    return __libc_calloc(count, size);
}

void* realloc(void* memory, std::size_t size) noexcept
{
    CountAllocation();
    return __libc_realloc(memory, size);
}

void* memalign(std::size_t alignment, std::size_t size) noexcept
{
    CountAllocation();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept
{
    CountAllocation();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** memory, std::size_t alignment, std::size_t size) noexcept
{
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) {
        return EINVAL;
    }
    CountAllocation();
    void* result = __libc_memalign(alignment, size);
    if (result == nullptr) {
        return ENOMEM;
    }
    *memory = result;
    return 0;
}

} // extern "C"

namespace {

using Ostrind::Conf::ColorSpace;
using Ostrind::Util::FindConfColorSpace;
using Ostrind::Util::FindPixelFormat;
using Ostrind::Util::FindQTColorSpace;

// Runs the lookup once per iteration and reports the allocations it made per call.
template <class Lookup>
void CountedLoop(benchmark::State& state, Lookup lookup)
{
    lookup(); // anything Qt builds once on first use is not the lookup's cost
    const std::uint64_t before = g_allocations.load(std::memory_order_relaxed);
    for (auto _ : state) {
        lookup();
    }
    const std::uint64_t allocations = g_allocations.load(std::memory_order_relaxed) - before;
    state.counters["allocs_per_call"] =
        benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
}

void BM_FindPixelFormat(benchmark::State& state, QImage::Format format)
{
    CountedLoop(state, [format] { benchmark::DoNotOptimize(FindPixelFormat(format)); });
}

void BM_FindConfColorSpace(benchmark::State& state, QColorSpace::NamedColorSpace named, bool fromDefault)
{
    const QColorSpace colorSpace = fromDefault ? QColorSpace() : QColorSpace(named);
    CountedLoop(state, [&colorSpace] { benchmark::DoNotOptimize(FindConfColorSpace(colorSpace)); });
}

void BM_FindQTColorSpace(benchmark::State& state, ColorSpace codes)
{
    CountedLoop(state, [&codes] {
        const QColorSpace colorSpace = FindQTColorSpace(codes);
        benchmark::DoNotOptimize(&colorSpace);
    });
}

// The counters must see what operator new and Qt allocate, or a zero would mean nothing.
bool CountingWorks()
{
    const std::uint64_t before = g_allocations.load();
    {
        const auto object = std::make_unique<int>(1);
        benchmark::DoNotOptimize(object.get());
    }
    const std::uint64_t afterNew = g_allocations.load();
    {
        const QByteArray bytes(4096, 'x');
        benchmark::DoNotOptimize(bytes.constData());
    }
    const std::uint64_t afterQt = g_allocations.load();
    return afterNew > before && afterQt > afterNew;
}

} // namespace

int main(int argc, char** argv)
{
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = true;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    if (!CountingWorks()) {
        std::fprintf(stderr, "allocation counting does not see operator new or Qt: the counts would be void\n");
        return 1;
    }
    // A hit at the front and the back of the table, and a miss that walks all of it.
    benchmark::RegisterBenchmark("lookup/FindPixelFormat/RGB32", BM_FindPixelFormat, QImage::Format_RGB32);
    benchmark::RegisterBenchmark("lookup/FindPixelFormat/Grayscale8", BM_FindPixelFormat, QImage::Format_Grayscale8);
    benchmark::RegisterBenchmark("lookup/FindPixelFormat/miss", BM_FindPixelFormat,
                                 QImage::Format_ARGB32_Premultiplied);
    benchmark::RegisterBenchmark("lookup/FindConfColorSpace/default", BM_FindConfColorSpace, QColorSpace::SRgb, true);
    benchmark::RegisterBenchmark("lookup/FindConfColorSpace/SRgb", BM_FindConfColorSpace, QColorSpace::SRgb, false);
    benchmark::RegisterBenchmark("lookup/FindConfColorSpace/SRgbLinear", BM_FindConfColorSpace, QColorSpace::SRgbLinear,
                                 false);
    benchmark::RegisterBenchmark("lookup/FindQTColorSpace/1_13_1", BM_FindQTColorSpace, Ostrind::Conf::kSrgb);
    benchmark::RegisterBenchmark("lookup/FindQTColorSpace/1_8_1", BM_FindQTColorSpace, Ostrind::Conf::kSrgbLinear);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
