// SPDX-License-Identifier: MIT
// What a Qt user would reach for instead: Qt Multimedia's QVideoFrame::image() (Qt 5) or
// QVideoFrame::toImage() (Qt 6) on the same pixels as the library's YUV benchmarks, and
// QImage::scaled for the pixel aspect. Qt 6 keeps the image toImage() made inside the QVideoFrame,
// so there every iteration converts a fresh frame; its making is left out of the time.

#include "BenchSupport.h"
#include "ColorBars.h"
#include "Registration.h"

#include <QImage>
#include <QVideoFrame>
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
#include <QVideoFrameFormat>
#endif
#include <benchmark/benchmark.h>

#if defined(MEDIAUTIL_BENCH_BRIDGE)
#include <MediaUtil/VideoFrameUtils.h>
#include <Ostrind/Core/CoreManager.h>
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
#include <QVideoSurfaceFormat>
#endif
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace Ostrind {
namespace Bench {
namespace {

// A mapped QVideoFrame for the lifetime of the object.
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
using MapMode = QVideoFrame::MapMode;
constexpr MapMode kWriteOnly = QVideoFrame::WriteOnly;
#else
using MapMode = QAbstractVideoBuffer::MapMode;
constexpr MapMode kWriteOnly = QAbstractVideoBuffer::WriteOnly;
#endif

class MappedVideoFrame {
public:
    MappedVideoFrame(QVideoFrame& frame, MapMode mode) : m_frame(frame), m_mapped(frame.map(mode)) {}
    ~MappedVideoFrame()
    {
        if (m_mapped) {
            m_frame.unmap();
        }
    }
    MappedVideoFrame(const MappedVideoFrame&) = delete;
    MappedVideoFrame& operator=(const MappedVideoFrame&) = delete;

    bool IsMapped() const { return m_mapped; }

private:
    QVideoFrame& m_frame;
    const bool m_mapped;
};

// A QVideoFrame in Qt's YUV420P layout holding the pixels of a framework YUV420P frame; null if Qt
// would not map it.
QVideoFrame ToQtVideoFrame(const Proc::IDataVideo& source)
{
    const Conf::FrameInfo& info = source.GetFrameInfo();
    const int width = static_cast<int>(info.width);
    const int height = static_cast<int>(info.height);
    const int chromaHeight = (height + 1) / 2;
    // Qt derives the chroma planes' lines from the luma line: half of it, so it must be even.
    const int bytesPerLine = (width + 1) & ~1;
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    static_cast<void>(chromaHeight);
    static_cast<void>(bytesPerLine);
    QVideoFrame frame(QVideoFrameFormat(QSize(width, height), QVideoFrameFormat::Format_YUV420P));
#else
    QVideoFrame frame(bytesPerLine * height + 2 * (bytesPerLine / 2) * chromaHeight, QSize(width, height), bytesPerLine,
                      QVideoFrame::Format_YUV420P);
#endif
    {
        const MappedVideoFrame mapping(frame, kWriteOnly);
        if (!mapping.IsMapped() || frame.planeCount() != 3) {
            return QVideoFrame();
        }
        for (int index = 0; index < 3; ++index) {
            const Proc::Details::PlaneTemplate<1> plane = source.GetPlane(static_cast<std::size_t>(index));
            for (std::uint64_t row = 0; row < plane.rows; ++row) {
                std::memcpy(frame.bits(index) + static_cast<std::int64_t>(row) * frame.bytesPerLine(index),
                            plane.data + static_cast<std::int64_t>(row) * plane.stride, plane.rowBytes);
            }
        }
    }
    return frame;
}

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
QImage ImageOf(const QVideoFrame& frame)
{
    return frame.toImage();
}
#else
QImage ImageOf(const QVideoFrame& frame)
{
    return frame.image();
}
#endif

// Runs `convert` on Qt's copy of `source` in every iteration: on a fresh copy made outside the
// timed part where Qt would otherwise answer from the image it kept.
template <typename Convert>
void RunOnQtFrames(benchmark::State& state, const Proc::IDataVideo& source, Convert convert)
{
    QVideoFrame frame = ToQtVideoFrame(source);
    if (!Expect(state, frame.isValid() && !ImageOf(ToQtVideoFrame(source)).isNull(),
                "Qt Multimedia gave no image for the frame")) {
        return;
    }
    for (auto _ : state) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        state.PauseTiming();
        frame = ToQtVideoFrame(source);
        state.ResumeTiming();
#endif
        const QImage image = convert(frame);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void QVideoFrameImage(benchmark::State& state, FrameSize size)
{
    const auto source = Testing::MakeColorBarsYuv420p(size.width, size.height, 1, 1, kSrgb);
    RunOnQtFrames(state, *source, [](const QVideoFrame& frame) { return ImageOf(frame); });
}

// The 720 × 576 16:15 frame squared by hand: Qt's conversion, then a smooth scale to 768 × 576.
void QVideoFrameImageScaled(benchmark::State& state)
{
    const auto source = Testing::MakeColorBarsYuv420p(720, 576, 16, 15, kSrgb);
    RunOnQtFrames(state, *source, [](const QVideoFrame& frame) {
        return ImageOf(frame).scaled(768, 576, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    });
}

#if defined(MEDIAUTIL_BENCH_BRIDGE)
// The bridge against Qt's own conversion on the same frames, tagged BT.709 limited range: the
// rows run on one thread (the framework's worker pool off), as Qt's conversion does.
class OneThread {
public:
    OneThread() : m_saved(Core::CoreManager::Instance().GetWorkerThreads())
    {
        Core::CoreManager::Instance().SetWorkerThreads(0);
    }
    ~OneThread() { Core::CoreManager::Instance().SetWorkerThreads(m_saved); }
    OneThread(const OneThread&) = delete;
    OneThread& operator=(const OneThread&) = delete;

private:
    const unsigned m_saved;
};

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
QVideoFrame Tagged(QVideoFrame frame)
{
    QVideoFrameFormat format = frame.surfaceFormat();
    format.setColorSpace(QVideoFrameFormat::ColorSpace_BT709);
    format.setColorTransfer(QVideoFrameFormat::ColorTransfer_BT709);
    format.setColorRange(QVideoFrameFormat::ColorRange_Video);
    QVideoFrame tagged(format);
    {
        const MappedVideoFrame from(frame, QVideoFrame::ReadOnly);
        const MappedVideoFrame to(tagged, kWriteOnly);
        if (!from.IsMapped() || !to.IsMapped()) {
            return QVideoFrame();
        }
        for (int plane = 0; plane < frame.planeCount(); ++plane) {
            std::memcpy(tagged.bits(plane), frame.bits(plane),
                        static_cast<std::size_t>(std::min(frame.mappedBytes(plane), tagged.mappedBytes(plane))));
        }
    }
    return tagged;
}

// The 10-bit frame: Qt's P010 (10 bits in the high bits of 16) from the framework's yuv420p10le.
QVideoFrame ToQtP010(const Proc::IDataVideo& source)
{
    const Conf::FrameInfo& info = source.GetFrameInfo();
    QVideoFrame frame(QVideoFrameFormat(QSize(static_cast<int>(info.width), static_cast<int>(info.height)),
                                        QVideoFrameFormat::Format_P010));
    const Proc::Details::PlaneTemplate<1> y = source.GetPlane(0);
    const Proc::Details::PlaneTemplate<1> u = source.GetPlane(1);
    const Proc::Details::PlaneTemplate<1> v = source.GetPlane(2);
    const auto sample = [](const Proc::Details::PlaneTemplate<1>& plane, std::uint64_t row, std::uint64_t x) {
        std::uint16_t value = 0;
        std::memcpy(&value, plane.data + static_cast<std::int64_t>(row) * plane.stride + 2 * x, 2);
        return static_cast<std::uint16_t>(value << 6);
    };
    {
        const MappedVideoFrame mapping(frame, kWriteOnly);
        if (!mapping.IsMapped() || frame.planeCount() != 2) {
            return QVideoFrame();
        }
        for (std::uint64_t row = 0; row < info.height; ++row) {
            auto* luma = reinterpret_cast<std::uint16_t*>(frame.bits(0) +
                                                          static_cast<std::int64_t>(row) * frame.bytesPerLine(0));
            for (std::uint64_t x = 0; x < info.width; ++x) {
                luma[x] = sample(y, row, x);
            }
        }
        for (std::uint64_t row = 0; row < (info.height + 1) / 2; ++row) {
            auto* chroma = reinterpret_cast<std::uint16_t*>(frame.bits(1) +
                                                            static_cast<std::int64_t>(row) * frame.bytesPerLine(1));
            for (std::uint64_t x = 0; x < (info.width + 1) / 2; ++x) {
                chroma[2 * x] = sample(u, row, x);
                chroma[2 * x + 1] = sample(v, row, x);
            }
        }
    }
    return frame;
}
#endif

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
// The same frame as HDR10 would come: BT.2020, PQ, a 1000 cd/m² peak.
QVideoFrame AsPq(QVideoFrame frame)
{
    QVideoFrameFormat format = frame.surfaceFormat();
    format.setColorSpace(QVideoFrameFormat::ColorSpace_BT2020);
    format.setColorTransfer(QVideoFrameFormat::ColorTransfer_ST2084);
    format.setMaxLuminance(1000);
    QVideoFrame tagged(format);
    {
        const MappedVideoFrame from(frame, QVideoFrame::ReadOnly);
        const MappedVideoFrame to(tagged, kWriteOnly);
        if (!from.IsMapped() || !to.IsMapped()) {
            return QVideoFrame();
        }
        for (int plane = 0; plane < frame.planeCount(); ++plane) {
            std::memcpy(tagged.bits(plane), frame.bits(plane),
                        static_cast<std::size_t>(std::min(frame.mappedBytes(plane), tagged.mappedBytes(plane))));
        }
    }
    return tagged;
}
#endif

// Which frame a row converts.
enum class Bars { Yuv420p, P010, P010Pq };

// One frame of the bars at `size` as Qt holds it; 10 bits: P010 (Qt 6 only, Qt 5 has no deep format).
QVideoFrame QtBars(FrameSize size, Bars kind)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    if (kind != Bars::Yuv420p) {
        const auto source = Testing::MakeColorBars(PIX_FMT_YUV420P10LE, size.width, size.height, 1, 1, kSrgb);
        QVideoFrame frame = Tagged(ToQtP010(*source));
        return kind == Bars::P010Pq ? AsPq(frame) : frame;
    }
    return Tagged(ToQtVideoFrame(*Testing::MakeColorBarsYuv420p(size.width, size.height, 1, 1, kSrgb)));
#else
    static_cast<void>(kind);
    return ToQtVideoFrame(*Testing::MakeColorBarsYuv420p(size.width, size.height, 1, 1, kSrgb));
#endif
}

QImage Bridge(const QVideoFrame& frame)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return Util::VideoFrameToImage(frame);
#else
    QVideoSurfaceFormat format(frame.size(), frame.pixelFormat());
    format.setYCbCrColorSpace(QVideoSurfaceFormat::YCbCr_BT709);
    return Util::VideoFrameToImage(frame, format);
#endif
}

void QtOwnOnBars(benchmark::State& state, FrameSize size, Bars bars)
{
    QVideoFrame frame = QtBars(size, bars);
    if (!Expect(state, frame.isValid() && !ImageOf(QtBars(size, bars)).isNull(),
                "Qt Multimedia gave no image for the frame")) {
        return;
    }
    for (auto _ : state) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        // toImage() keeps its image in the frame: every iteration converts a fresh one.
        state.PauseTiming();
        frame = QtBars(size, bars);
        state.ResumeTiming();
#endif
        const QImage image = ImageOf(frame);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// pool: on the framework's workers as a player gets it; otherwise on the caller's thread alone.
void BridgeOnBars(benchmark::State& state, FrameSize size, Bars bars, bool pool)
{
    const QVideoFrame frame = QtBars(size, bars);
    std::optional<OneThread> oneThread;
    if (!pool) {
        oneThread.emplace();
    }
    if (!Expect(state, frame.isValid() && !Bridge(frame).isNull(), "the bridge gave no image for the frame")) {
        return;
    }
    for (auto _ : state) {
        const QImage image = Bridge(frame);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
#endif

} // namespace

void RegisterQtMultimediaBenchmarks()
{
    for (const FrameSize& size : kSizes) {
        benchmark::RegisterBenchmark(("yuv420p/qvideoframe_image/" + SizeName(size)).c_str(), QVideoFrameImage, size)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("pal_16_15/qvideoframe_image_scaled/720x576", QVideoFrameImageScaled)
        ->Unit(benchmark::kMicrosecond);
#if defined(MEDIAUTIL_BENCH_BRIDGE)
    for (const FrameSize& size : {kSizes[1], kSizes[2]}) {
        for (const Bars bars : {Bars::Yuv420p, Bars::P010, Bars::P010Pq}) {
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
            if (bars != Bars::Yuv420p) {
                continue;
            }
#endif
            const std::string kind = bars == Bars::P010Pq ? "qt_multimedia_p010_pq/"
                                     : bars == Bars::P010 ? "qt_multimedia_p010/"
                                                          : "qt_multimedia_yuv420p/";
            benchmark::RegisterBenchmark((kind + "qt_own_image/" + SizeName(size)).c_str(), QtOwnOnBars, size, bars)
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark((kind + "bridge_one_thread/" + SizeName(size)).c_str(), BridgeOnBars, size,
                                         bars, false)
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark((kind + "bridge_pool/" + SizeName(size)).c_str(), BridgeOnBars, size, bars,
                                         true)
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime();
        }
    }
#endif
}

} // namespace Bench
} // namespace Ostrind
