// SPDX-License-Identifier: MIT
// The conversions against the bare memory work they cannot avoid. Each pair is registered side by
// side so that run.sh can divide one by the other within one run.

#include "BenchSupport.h"
#include "ColorBars.h"
#include "Registration.h"

#include <MediaUtil/ImageUtils.h>

#include <QImage>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Ostrind {
namespace Bench {
namespace {

using Proc::Details::PlaneTemplate;

struct AlignedFree {
    void operator()(void* buffer) const { Core::MemUtil::FreeAlighed(buffer); }
};
using AlignedBuffer = std::unique_ptr<std::uint8_t, AlignedFree>;

AlignedBuffer AllocatePacked(std::size_t bytes)
{
    return AlignedBuffer(static_cast<std::uint8_t*>(Core::MemUtil::AllocateAligned(bytes, 32)));
}

PlaneTemplate<1> ReadPlane(const Proc::IDataVideo& frame, std::size_t index)
{
    return frame.GetPlane(index);
}

// An ImageUtils whose converter is HandBackConverter over `prepared`; the built-in effect factory is
// back in place when it returns.
Util::ImageUtils MakeHandBackUtils(const boost::intrusive_ptr<Proc::IDataVideo>& prepared)
{
    const EffectFactoryOverride override(
        MakeRefCounted<HandBackEffectFactory>(prepared, Core::CoreManager::Instance().GetEffectFactory()));
    return Util::ImageUtils();
}

void SetBytes(benchmark::State& state, std::size_t bytesPerIteration)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(bytesPerIteration));
}

// The copy path: a 1:1 BGR0 frame that the converter leaves in place, copied into the image.
void CopyPathFrameToImage(benchmark::State& state, FrameSize size)
{
    const auto frame = MakePatternFrame(PIX_FMT_BGR0, size);
    const Util::ImageUtils utils;
    {
        const QImage probe = utils.FrameToImage(frame);
        if (!Expect(state, probe.format() == QImage::Format_RGB32 && probe.constBits() != ReadPlane(*frame, 0).data,
                    "the frame was not copied into a Format_RGB32 image")) {
            return;
        }
    }
    for (auto _ : state) {
        const QImage image = utils.FrameToImage(frame);
        benchmark::DoNotOptimize(image.constBits());
    }
    SetBytes(state, PackedBytes(size, 4));
}

// The baseline of the copying rows: each iteration a new aligned buffer, the plane's bytes, freed.
void AllocateCopyFreeLoop(benchmark::State& state, const PlaneTemplate<1>& plane)
{
    for (auto _ : state) {
        const AlignedBuffer buffer = AllocatePacked(plane.rows * plane.rowBytes);
        CopyRows(plane, buffer.get());
        benchmark::DoNotOptimize(buffer.get());
        benchmark::ClobberMemory();
    }
}

// What a caller would do without the library: a new aligned buffer, the same bytes, freed again.
void CopyPathBaseline(benchmark::State& state, FrameSize size)
{
    const auto frame = MakePatternFrame(PIX_FMT_BGR0, size);
    const PlaneTemplate<1> plane = ReadPlane(*frame, 0);
    AllocateCopyFreeLoop(state, plane);
    SetBytes(state, PackedBytes(size, 4));
}

// The shared path: the converter hands back a new frame that nobody else holds; the image wraps it.
void SharedPathFrameToImage(benchmark::State& state, FrameSize size)
{
    const auto prepared = MakePatternFrame(PIX_FMT_BGR0, size);
    const Util::ImageUtils utils = MakeHandBackUtils(prepared);
    // The caller's own frame is another one: a new frame over the caller's memory is copied.
    const auto callers = MakePatternFrame(PIX_FMT_YUV420P, {2, 2});
    {
        const QImage probe = utils.FrameToImage(callers);
        if (!Expect(state, probe.constBits() == ReadPlane(*prepared, 0).data,
                    "the converter's new frame was copied, not wrapped")) {
            return;
        }
    }
    for (auto _ : state) {
        const QImage image = utils.FrameToImage(callers);
        benchmark::DoNotOptimize(image.constBits());
    }
}

// A BGR0 frame made for display (as ForDisplay's), new for every call, then shown: handed over
// (`handOver`), the image wraps it; kept by the caller, the image copies it.
void DisplayFrameToImage(benchmark::State& state, FrameSize size, bool handOver)
{
    const auto factory = Core::CoreManager::Instance().GetFrameFactory();
    const Util::ImageUtils utils;
    const auto make = [&] {
        return factory->CreateDataVideo(kSrgb, PIX_FMT_BGR0, Conf::FrameInfo(size.width, size.height, 1, 1));
    };
    {
        auto frame = make();
        const std::uint8_t* data = ReadPlane(*frame, 0).data;
        const QImage probe = handOver ? utils.FrameToImage(std::move(frame)) : utils.FrameToImage(frame);
        if (!Expect(state, (probe.constBits() == data) == handOver,
                    handOver ? "the handed-over frame was copied" : "the caller's frame was wrapped")) {
            return;
        }
    }
    for (auto _ : state) {
        auto frame = make();
        const QImage image = handOver ? utils.FrameToImage(std::move(frame)) : utils.FrameToImage(frame);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// memcpy of a packed BGR0 picture between two buffers that exist already (no page faults): the
// machine's copy rate, which the shared path and the YUV conversion are held against.
void MemcpyBgr0(benchmark::State& state, FrameSize size)
{
    const std::size_t bytes = PackedBytes(size, 4);
    const AlignedBuffer source = AllocatePacked(bytes);
    const AlignedBuffer destination = AllocatePacked(bytes);
    std::memset(source.get(), 0x5a, bytes);
    std::memset(destination.get(), 0, bytes);
    for (auto _ : state) {
        std::memcpy(destination.get(), source.get(), bytes);
        benchmark::DoNotOptimize(destination.get());
        benchmark::ClobberMemory();
    }
    SetBytes(state, bytes);
}

void ImageToFrameRgb32(benchmark::State& state, FrameSize size)
{
    const QImage image = MakePatternImage(size);
    const Util::ImageUtils utils;
    const auto factory = Core::CoreManager::Instance().GetFrameFactory();
    {
        const auto probe = utils.ImageToFrame(image, factory);
        if (!Expect(state, probe && probe->GetPixelFormat() == PIX_FMT_BGR0, "the image did not become a BGR0 frame")) {
            return;
        }
    }
    for (auto _ : state) {
        const auto frame = utils.ImageToFrame(image, factory);
        benchmark::DoNotOptimize(frame.get());
    }
    SetBytes(state, PackedBytes(size, 4));
}

void ImageToFrameBaseline(benchmark::State& state, FrameSize size)
{
    const QImage image = MakePatternImage(size);
    const PlaneTemplate<1> plane(image.constBits(), image.bytesPerLine(), static_cast<std::uint64_t>(size.width) * 4,
                                 size.height, 0, false);
    AllocateCopyFreeLoop(state, plane);
    SetBytes(state, PackedBytes(size, 4));
}

// A YUV 4:2:0 frame with square pixels through the real converter: the new BGR0 frame is wrapped.
void Yuv420pFrameToImage(benchmark::State& state, FrameSize size)
{
    const auto frame = Testing::MakeColorBarsYuv420p(size.width, size.height, 1, 1, kSrgb);
    const Util::ImageUtils utils;
    {
        const QImage probe = utils.FrameToImage(frame);
        if (!Expect(state,
                    probe.format() == QImage::Format_RGB32 && probe.width() == static_cast<int>(size.width) &&
                        probe.height() == static_cast<int>(size.height),
                    "the YUV frame did not become a Format_RGB32 image of its size")) {
            return;
        }
    }
    for (auto _ : state) {
        const QImage image = utils.FrameToImage(frame);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// A PAL-sized 4:2:0 frame with 16:15 pixels: converter, then resizer to 768 × 576.
void PalFrameToImage(benchmark::State& state)
{
    const auto frame = Testing::MakeColorBarsYuv420p(720, 576, 16, 15, kSrgb);
    const Util::ImageUtils utils;
    {
        const QImage probe = utils.FrameToImage(frame);
        if (!Expect(state, probe.width() == 768 && probe.height() == 576, "the frame did not become 768 x 576")) {
            return;
        }
    }
    for (auto _ : state) {
        const QImage image = utils.FrameToImage(frame);
        benchmark::DoNotOptimize(image.constBits());
    }
}

// One ImageUtils for every thread: the converter is shared, as in a host that shows several
// streams through one object.
const Util::ImageUtils& SharedUtils()
{
    static const Util::ImageUtils utils;
    return utils;
}

void ThreadsFrameToImage(benchmark::State& state, FrameSize size)
{
    // Each thread converts its own frame, as each would show its own stream.
    const auto frame = Testing::MakeColorBarsYuv420p(size.width, size.height, 1, 1, kSrgb);
    const Util::ImageUtils& utils = SharedUtils();
    for (auto _ : state) {
        const QImage image = utils.FrameToImage(frame);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// The same with the framework's worker pool off (SetWorkerThreads(0)) for the run: what banding
// costs, or gains, when every core already has a caller.
void ThreadsFrameToImagePoolOff(benchmark::State& state, FrameSize size)
{
    static unsigned saved = 0;
    if (state.thread_index() == 0) {
        // Before the loop's start barrier, so every thread's loop runs with the pool off.
        saved = Core::CoreManager::Instance().GetWorkerThreads();
        Core::CoreManager::Instance().SetWorkerThreads(0);
    }
    ThreadsFrameToImage(state, size);
    if (state.thread_index() == 0) {
        Core::CoreManager::Instance().SetWorkerThreads(saved);
    }
}

// One call with the pool off: the conversion on one core, for the gain of banding.
void Yuv420pFrameToImagePoolOff(benchmark::State& state, FrameSize size)
{
    const unsigned saved = Core::CoreManager::Instance().GetWorkerThreads();
    Core::CoreManager::Instance().SetWorkerThreads(0);
    Yuv420pFrameToImage(state, size);
    Core::CoreManager::Instance().SetWorkerThreads(saved);
}

// The built-in converter with its settings' chroma option set: stands in for it in an
// ImageUtils, so that FrameToImage runs with repeated chroma.
class RepeatedChromaConverter final : public RefCounted<IEffect> {
public:
    explicit RepeatedChromaConverter(boost::intrusive_ptr<IEffect> inner) : m_inner(std::move(inner)) {}

    bool SetSettings(const Proc::ISettings& settings) override
    {
        m_settings = std::make_unique<Proc::SettingsPixelFormatConverter>(
            dynamic_cast<const Proc::SettingsPixelFormatConverter&>(settings));
        m_settings->SetChromaRepeated(true);
        return m_inner->SetSettings(*m_settings);
    }
    bool Process(boost::intrusive_ptr<Proc::IDataVideo>& frame) override { return m_inner->Process(frame); }

private:
    const boost::intrusive_ptr<IEffect> m_inner;
    std::unique_ptr<Proc::SettingsPixelFormatConverter> m_settings;
};

class RepeatedChromaFactory final : public RefCounted<Proc::IEffectFactory> {
public:
    explicit RepeatedChromaFactory(boost::intrusive_ptr<Proc::IEffectFactory> builtIn) : m_builtIn(std::move(builtIn))
    {
    }

    boost::intrusive_ptr<IEffect> CreateEffect(const std::string& classId, const std::string& implName,
                                               const boost::intrusive_ptr<IRefCountable>& context) override
    {
        boost::intrusive_ptr<IEffect> effect = m_builtIn->CreateEffect(classId, implName, context);
        if (classId == Proc::SettingsPixelFormatConverter::CLASS_ID) {
            return MakeRefCounted<RepeatedChromaConverter>(std::move(effect));
        }
        return effect;
    }

private:
    const boost::intrusive_ptr<Proc::IEffectFactory> m_builtIn;
};

// Yuv420pFrameToImage with chroma repeated over each 2 x 2 pixels, as before it was interpolated.
void Yuv420pFrameToImageRepeated(benchmark::State& state, FrameSize size)
{
    const auto frame = Testing::MakeColorBarsYuv420p(size.width, size.height, 1, 1, kSrgb);
    const Util::ImageUtils utils = [] {
        const EffectFactoryOverride override(
            MakeRefCounted<RepeatedChromaFactory>(Core::CoreManager::Instance().GetEffectFactory()));
        return Util::ImageUtils();
    }();
    for (auto _ : state) {
        const QImage image = utils.FrameToImage(frame);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void Yuv420pFrameToImageRepeatedPoolOff(benchmark::State& state, FrameSize size)
{
    const unsigned saved = Core::CoreManager::Instance().GetWorkerThreads();
    Core::CoreManager::Instance().SetWorkerThreads(0);
    Yuv420pFrameToImageRepeated(state, size);
    Core::CoreManager::Instance().SetWorkerThreads(saved);
}

// A 10-bit 4:2:0 frame (planar or interleaved as P010), chroma interpolated, pool on and off.
void DeepFrameToImage(benchmark::State& state, PixFmt format, FrameSize size, bool poolOff)
{
    const auto frame = MakeBenchFrame(format, size);
    const Util::ImageUtils utils;
    const unsigned saved = Core::CoreManager::Instance().GetWorkerThreads();
    if (poolOff) {
        Core::CoreManager::Instance().SetWorkerThreads(0);
    }
    for (auto _ : state) {
        const QImage image = utils.FrameToImage(frame);
        benchmark::DoNotOptimize(image.constBits());
    }
    Core::CoreManager::Instance().SetWorkerThreads(saved);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// memcpy of the picture on every thread at once, each with its own buffers: how far this machine's
// memory bandwidth lets conversions of that size scale, lock or no lock.
void ThreadsMemcpyBgr0(benchmark::State& state, FrameSize size)
{
    const std::size_t bytes = PackedBytes(size, 4);
    const AlignedBuffer source = AllocatePacked(bytes);
    const AlignedBuffer destination = AllocatePacked(bytes);
    std::memset(source.get(), 0x5a, bytes);
    std::memset(destination.get(), 0, bytes);
    for (auto _ : state) {
        std::memcpy(destination.get(), source.get(), bytes);
        benchmark::DoNotOptimize(destination.get());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// Work that shares nothing: how far this machine, as loaded now, lets threads scale at all.
void ThreadsComputeOnly(benchmark::State& state)
{
    std::uint64_t value = 0x9e3779b97f4a7c15u + static_cast<std::uint64_t>(state.thread_index());
    for (auto _ : state) {
        for (int i = 0; i < 20000; ++i) {
            value ^= value << 13;
            value ^= value >> 7;
            value ^= value << 17;
            benchmark::DoNotOptimize(value);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// SetWorkerThreads while `callers` threads convert 1080p frames frame after frame, alternating
// between the machine's cores and half of them: with callers, how long a change of the pool's size
// waits behind the conversions running meanwhile; without, what starting and stopping threads costs.
void PoolSetWorkerThreads(benchmark::State& state, int callerCount)
{
    const unsigned saved = Core::CoreManager::Instance().GetWorkerThreads();
    const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
    const auto frame = Testing::MakeColorBarsYuv420p(1920, 1080, 1, 1, kSrgb);
    const Util::ImageUtils& utils = SharedUtils();
    std::atomic<bool> stop{false};
    std::atomic<int> converted{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < callerCount; ++t) {
        callers.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) {
                const QImage image = utils.FrameToImage(frame);
                benchmark::DoNotOptimize(image.constBits());
                converted.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    // Started, so that every call starts and stops threads.
    benchmark::DoNotOptimize(utils.FrameToImage(frame).constBits());
    while (converted.load() < 2 * callerCount) {
        std::this_thread::yield();
    }
    bool half = false;
    for (auto _ : state) {
        half = !half;
        Core::CoreManager::Instance().SetWorkerThreads(half ? cores / 2 : cores);
    }
    stop = true;
    for (std::thread& caller : callers) {
        caller.join();
    }
    Core::CoreManager::Instance().SetWorkerThreads(saved);
}

// 1, 2, 4, 8 and every core's callers at 1080p; one and every core at the other sizes.
void CallerCounts(benchmark::internal::Benchmark* benchmark, const FrameSize& size, int cores)
{
    if (size.width == 1920) {
        for (const int callers : {1, 2, 4, 8}) {
            if (callers < cores) {
                benchmark->Threads(callers);
            }
        }
    } else {
        benchmark->Threads(1);
    }
    benchmark->Threads(cores);
}

int ThreadCount()
{
    const unsigned count = std::thread::hardware_concurrency();
    return count == 0 ? 1 : static_cast<int>(count);
}

} // namespace

void RegisterConversionBenchmarks()
{
    const int threads = ThreadCount();
    for (const FrameSize& size : kSizes) {
        const std::string name = SizeName(size);
        benchmark::RegisterBenchmark(("copy_path/frame_to_image/" + name).c_str(), CopyPathFrameToImage, size)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("copy_path/alloc_memcpy_free/" + name).c_str(), CopyPathBaseline, size)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("shared_path/frame_to_image/" + name).c_str(), SharedPathFrameToImage, size)
            ->Unit(benchmark::kNanosecond);
        benchmark::RegisterBenchmark(("memcpy/bgr0/" + name).c_str(), MemcpyBgr0, size)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("image_to_frame/rgb32/" + name).c_str(), ImageToFrameRgb32, size)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("image_to_frame/alloc_memcpy_free/" + name).c_str(), ImageToFrameBaseline, size)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("yuv420p/frame_to_image/" + name).c_str(), Yuv420pFrameToImage, size)
            ->Unit(benchmark::kMicrosecond);
        CallerCounts(
            benchmark::RegisterBenchmark(("threads/frame_to_image_yuv420p/" + name).c_str(), ThreadsFrameToImage, size)
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime(),
            size, threads);
        benchmark::RegisterBenchmark(("yuv420p/frame_to_image_pool_off/" + name).c_str(), Yuv420pFrameToImagePoolOff,
                                     size)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("yuv420p/frame_to_image_repeated_chroma/" + name).c_str(),
                                     Yuv420pFrameToImageRepeated, size)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("yuv420p/frame_to_image_repeated_chroma_pool_off/" + name).c_str(),
                                     Yuv420pFrameToImageRepeatedPoolOff, size)
            ->Unit(benchmark::kMicrosecond);
        for (const auto& [format, label] :
             {std::pair{PIX_FMT_YUV420P10LE, "yuv420p10le"}, std::pair{PIX_FMT_P010LE, "p010le"}}) {
            benchmark::RegisterBenchmark((std::string(label) + "/frame_to_image/" + name).c_str(), DeepFrameToImage,
                                         format, size, false)
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark((std::string(label) + "/frame_to_image_pool_off/" + name).c_str(),
                                         DeepFrameToImage, format, size, true)
                ->Unit(benchmark::kMicrosecond);
        }
        CallerCounts(benchmark::RegisterBenchmark(("threads/frame_to_image_yuv420p_pool_off/" + name).c_str(),
                                                  ThreadsFrameToImagePoolOff, size)
                         ->Unit(benchmark::kMicrosecond)
                         ->UseRealTime(),
                     size, threads);
        benchmark::RegisterBenchmark(("threads/memcpy_bgr0/" + name).c_str(), ThreadsMemcpyBgr0, size)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime()
            ->Threads(1)
            ->Threads(threads);
    }
    // The sweep's sizes that the rows above leave out.
    for (const FrameSize& size : kSweepSizes) {
        if (std::find_if(kSizes.begin(), kSizes.end(), [&](const FrameSize& s) {
                return s.width == size.width && s.height == size.height;
            }) != kSizes.end()) {
            continue;
        }
        const std::string name = SizeName(size);
        benchmark::RegisterBenchmark(("yuv420p/frame_to_image/" + name).c_str(), Yuv420pFrameToImage, size)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("yuv420p/frame_to_image_pool_off/" + name).c_str(), Yuv420pFrameToImagePoolOff,
                                     size)
            ->Unit(benchmark::kMicrosecond);
    }
    for (const bool handOver : {false, true}) {
        benchmark::RegisterBenchmark(handOver ? "display_frame/hand_over/1920x1080" : "display_frame/keep/1920x1080",
                                     DisplayFrameToImage, FrameSize{1920, 1080}, handOver)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("pal_16_15/frame_to_image/720x576", PalFrameToImage)->Unit(benchmark::kMicrosecond);
    for (const int callers : {0, 2}) {
        benchmark::RegisterBenchmark(("pool/set_worker_threads/callers:" + std::to_string(callers)).c_str(),
                                     PoolSetWorkerThreads, callers)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark("threads/compute_only", ThreadsComputeOnly)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime()
        ->Threads(1)
        ->Threads(threads);
}

} // namespace Bench
} // namespace Ostrind
