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

#include <cstdint>
#include <cstring>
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

} // namespace

void RegisterQtMultimediaBenchmarks()
{
    for (const FrameSize& size : kSizes) {
        benchmark::RegisterBenchmark(("yuv420p/qvideoframe_image/" + SizeName(size)).c_str(), QVideoFrameImage, size)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("pal_16_15/qvideoframe_image_scaled/720x576", QVideoFrameImageScaled)
        ->Unit(benchmark::kMicrosecond);
}

} // namespace Bench
} // namespace Ostrind
