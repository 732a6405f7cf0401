// SPDX-License-Identifier: MIT
#include <MediaUtil/VideoFrameUtils.h>
#include <Ostrind/Av/Display.h>
#include <Ostrind/Av/Frame.h>
#include <Ostrind/Av/Picture.h>
#include <Ostrind/Av/Rotation.h>
#include <Ostrind/Conf.h>
#include <Ostrind/PixFmtInfo.h>

#include <glog/logging.h>

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
#include <QVideoFrameFormat>
#endif

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/display.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/pixdesc.h>
}

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace Ostrind {
namespace Util {

VideoFrameError::VideoFrameError(VideoFrameProblem problem, const std::string& message)
    : std::invalid_argument(message), m_problem(problem)
{
}

namespace {

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
using QtPixelFormat = QVideoFrameFormat::PixelFormat;
constexpr QVideoFrame::MapMode kReadOnly = QVideoFrame::ReadOnly;
#else
using QtPixelFormat = QVideoFrame::PixelFormat;
constexpr QAbstractVideoBuffer::MapMode kReadOnly = QAbstractVideoBuffer::ReadOnly;
#endif

// Where the framework's planes are among Qt's mapped ones.
enum class Planes {
    AsMapped,   // plane i is Qt's plane i
    SwapChroma, // Qt's second plane is V, its third U (YV12, IMC1)
    VThenU,     // Qt's second plane holds a V half-line, then a U half-line (IMC2)
    UThenV,     // ... a U half-line, then a V half-line (IMC4)
    PackedAyuv, // one plane of A, Y, U, V bytes, which the framework has no layout for: copied
                // into the framework's planar format
};

struct FormatEntry {
    QtPixelFormat qt;
    const char* qtName;
    // The framework's format of the same memory layout; nullptr where it has none.
    const char* framework;
    Planes planes;
};

// Checked by the tests against Qt's own pixels for every RGB format and against the framework's
// layouts for the YUV ones. The premultiplied formats are refused: no framework format says its
// colour is premultiplied, and showing it as straight alpha would be wrong wherever alpha < 1.
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
// Qt 6 names its 8888 formats in byte order.
constexpr std::array kFormats{
    FormatEntry{QVideoFrameFormat::Format_Invalid, "Format_Invalid", nullptr, Planes::AsMapped},
    FormatEntry{QVideoFrameFormat::Format_ARGB8888, "Format_ARGB8888", "argb", Planes::AsMapped},
    FormatEntry{QVideoFrameFormat::Format_ARGB8888_Premultiplied, "Format_ARGB8888_Premultiplied", nullptr,
                Planes::AsMapped},
    FormatEntry{QVideoFrameFormat::Format_XRGB8888, "Format_XRGB8888", "0rgb", Planes::AsMapped},
    FormatEntry{QVideoFrameFormat::Format_BGRA8888, "Format_BGRA8888", "bgra", Planes::AsMapped},
    FormatEntry{QVideoFrameFormat::Format_BGRA8888_Premultiplied, "Format_BGRA8888_Premultiplied", nullptr,
                Planes::AsMapped},
    FormatEntry{QVideoFrameFormat::Format_BGRX8888, "Format_BGRX8888", "bgr0", Planes::AsMapped},
    FormatEntry{QVideoFrameFormat::Format_ABGR8888, "Format_ABGR8888", "abgr", Planes::AsMapped},
    FormatEntry{QVideoFrameFormat::Format_XBGR8888, "Format_XBGR8888", "0bgr", Planes::AsMapped},
    FormatEntry{QVideoFrameFormat::Format_RGBA8888, "Format_RGBA8888", "rgba", Planes::AsMapped},
    FormatEntry{QVideoFrameFormat::Format_RGBX8888, "Format_RGBX8888", "rgb0", Planes::AsMapped},
    FormatEntry{QVideoFrameFormat::Format_AYUV, "Format_AYUV", "yuva444p", Planes::PackedAyuv},
    FormatEntry{QVideoFrameFormat::Format_AYUV_Premultiplied, "Format_AYUV_Premultiplied", nullptr, Planes::AsMapped},
    FormatEntry{QVideoFrameFormat::Format_YUV420P, "Format_YUV420P", "yuv420p", Planes::AsMapped},
    FormatEntry{QVideoFrameFormat::Format_YUV422P, "Format_YUV422P", "yuv422p", Planes::AsMapped},
    FormatEntry{QVideoFrameFormat::Format_YV12, "Format_YV12", "yuv420p", Planes::SwapChroma},
    FormatEntry{QVideoFrameFormat::Format_UYVY, "Format_UYVY", "uyvy422", Planes::AsMapped},
    FormatEntry{QVideoFrameFormat::Format_YUYV, "Format_YUYV", "yuyv422", Planes::AsMapped},
    FormatEntry{QVideoFrameFormat::Format_NV12, "Format_NV12", "nv12", Planes::AsMapped},
    FormatEntry{QVideoFrameFormat::Format_NV21, "Format_NV21", "nv21", Planes::AsMapped},
    FormatEntry{QVideoFrameFormat::Format_IMC1, "Format_IMC1", "yuv420p", Planes::SwapChroma},
    FormatEntry{QVideoFrameFormat::Format_IMC2, "Format_IMC2", "yuv420p", Planes::VThenU},
    FormatEntry{QVideoFrameFormat::Format_IMC3, "Format_IMC3", "yuv420p", Planes::AsMapped},
    FormatEntry{QVideoFrameFormat::Format_IMC4, "Format_IMC4", "yuv420p", Planes::UThenV},
    FormatEntry{QVideoFrameFormat::Format_Y8, "Format_Y8", "gray", Planes::AsMapped},
    FormatEntry{QVideoFrameFormat::Format_Y16, "Format_Y16", "gray16le", Planes::AsMapped},
    FormatEntry{QVideoFrameFormat::Format_P010, "Format_P010", "p010le", Planes::AsMapped},
    FormatEntry{QVideoFrameFormat::Format_P016, "Format_P016", "p016le", Planes::AsMapped},
    FormatEntry{QVideoFrameFormat::Format_SamplerExternalOES, "Format_SamplerExternalOES", nullptr, Planes::AsMapped},
    FormatEntry{QVideoFrameFormat::Format_Jpeg, "Format_Jpeg", nullptr, Planes::AsMapped},
    FormatEntry{QVideoFrameFormat::Format_SamplerRect, "Format_SamplerRect", nullptr, Planes::AsMapped},
    FormatEntry{QVideoFrameFormat::Format_YUV420P10, "Format_YUV420P10", "yuv420p10le", Planes::AsMapped},
};
#else
// Qt 5 names its 32-bit RGB formats as native-endian words: on a little-endian machine
// Format_ARGB32 is stored B, G, R, A. Its YUV444 is packed 24-bit, which the framework lacks.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
#define MEDIAUTIL_QT5_WORD(little, big) little
#else
#define MEDIAUTIL_QT5_WORD(little, big) big
#endif
constexpr std::array kFormats{
    FormatEntry{QVideoFrame::Format_Invalid, "Format_Invalid", nullptr, Planes::AsMapped},
    FormatEntry{QVideoFrame::Format_ARGB32, "Format_ARGB32", MEDIAUTIL_QT5_WORD("bgra", "argb"), Planes::AsMapped},
    FormatEntry{QVideoFrame::Format_ARGB32_Premultiplied, "Format_ARGB32_Premultiplied", nullptr, Planes::AsMapped},
    FormatEntry{QVideoFrame::Format_RGB32, "Format_RGB32", MEDIAUTIL_QT5_WORD("bgr0", "0rgb"), Planes::AsMapped},
    FormatEntry{QVideoFrame::Format_RGB24, "Format_RGB24", "rgb24", Planes::AsMapped},
    FormatEntry{QVideoFrame::Format_RGB565, "Format_RGB565", MEDIAUTIL_QT5_WORD("rgb565le", "rgb565be"),
                Planes::AsMapped},
    FormatEntry{QVideoFrame::Format_RGB555, "Format_RGB555", MEDIAUTIL_QT5_WORD("rgb555le", "rgb555be"),
                Planes::AsMapped},
    FormatEntry{QVideoFrame::Format_ARGB8565_Premultiplied, "Format_ARGB8565_Premultiplied", nullptr, Planes::AsMapped},
    FormatEntry{QVideoFrame::Format_BGRA32, "Format_BGRA32", MEDIAUTIL_QT5_WORD("argb", "bgra"), Planes::AsMapped},
    FormatEntry{QVideoFrame::Format_BGRA32_Premultiplied, "Format_BGRA32_Premultiplied", nullptr, Planes::AsMapped},
    FormatEntry{QVideoFrame::Format_BGR32, "Format_BGR32", MEDIAUTIL_QT5_WORD("0rgb", "bgr0"), Planes::AsMapped},
    FormatEntry{QVideoFrame::Format_BGR24, "Format_BGR24", "bgr24", Planes::AsMapped},
    FormatEntry{QVideoFrame::Format_BGR565, "Format_BGR565", MEDIAUTIL_QT5_WORD("bgr565le", "bgr565be"),
                Planes::AsMapped},
    FormatEntry{QVideoFrame::Format_BGR555, "Format_BGR555", MEDIAUTIL_QT5_WORD("bgr555le", "bgr555be"),
                Planes::AsMapped},
    FormatEntry{QVideoFrame::Format_BGRA5658_Premultiplied, "Format_BGRA5658_Premultiplied", nullptr, Planes::AsMapped},
    FormatEntry{QVideoFrame::Format_AYUV444, "Format_AYUV444", "yuva444p", Planes::PackedAyuv},
    FormatEntry{QVideoFrame::Format_AYUV444_Premultiplied, "Format_AYUV444_Premultiplied", nullptr, Planes::AsMapped},
    FormatEntry{QVideoFrame::Format_YUV444, "Format_YUV444", nullptr, Planes::AsMapped},
    FormatEntry{QVideoFrame::Format_YUV420P, "Format_YUV420P", "yuv420p", Planes::AsMapped},
    FormatEntry{QVideoFrame::Format_YV12, "Format_YV12", "yuv420p", Planes::SwapChroma},
    FormatEntry{QVideoFrame::Format_UYVY, "Format_UYVY", "uyvy422", Planes::AsMapped},
    FormatEntry{QVideoFrame::Format_YUYV, "Format_YUYV", "yuyv422", Planes::AsMapped},
    FormatEntry{QVideoFrame::Format_NV12, "Format_NV12", "nv12", Planes::AsMapped},
    FormatEntry{QVideoFrame::Format_NV21, "Format_NV21", "nv21", Planes::AsMapped},
    FormatEntry{QVideoFrame::Format_IMC1, "Format_IMC1", "yuv420p", Planes::SwapChroma},
    FormatEntry{QVideoFrame::Format_IMC2, "Format_IMC2", "yuv420p", Planes::VThenU},
    FormatEntry{QVideoFrame::Format_IMC3, "Format_IMC3", "yuv420p", Planes::AsMapped},
    FormatEntry{QVideoFrame::Format_IMC4, "Format_IMC4", "yuv420p", Planes::UThenV},
    FormatEntry{QVideoFrame::Format_Y8, "Format_Y8", "gray", Planes::AsMapped},
    FormatEntry{QVideoFrame::Format_Y16, "Format_Y16", MEDIAUTIL_QT5_WORD("gray16le", "gray16be"), Planes::AsMapped},
    FormatEntry{QVideoFrame::Format_Jpeg, "Format_Jpeg", nullptr, Planes::AsMapped},
    FormatEntry{QVideoFrame::Format_CameraRaw, "Format_CameraRaw", nullptr, Planes::AsMapped},
    FormatEntry{QVideoFrame::Format_AdobeDng, "Format_AdobeDng", nullptr, Planes::AsMapped},
    FormatEntry{QVideoFrame::Format_ABGR32, "Format_ABGR32", MEDIAUTIL_QT5_WORD("rgba", "abgr"), Planes::AsMapped},
    FormatEntry{QVideoFrame::Format_YUV422P, "Format_YUV422P", "yuv422p", Planes::AsMapped},
};
#undef MEDIAUTIL_QT5_WORD
#endif

const FormatEntry* FindFormat(QtPixelFormat format) noexcept
{
    for (const FormatEntry& entry : kFormats) {
        if (entry.qt == format) {
            return &entry;
        }
    }
    return nullptr;
}

std::string FormatName(QtPixelFormat format)
{
    const FormatEntry* entry = FindFormat(format);
    return entry != nullptr ? std::string(entry->qtName) : "number " + std::to_string(static_cast<int>(format));
}

[[noreturn]] void Refuse(VideoFrameProblem problem, QtPixelFormat format, const std::string& why)
{
    throw VideoFrameError(problem, "QVideoFrame in pixel format " + FormatName(format) + " " + why);
}

constexpr std::size_t kProblems = static_cast<std::size_t>(VideoFrameProblem::PlanesTooSmall) + 1;
static_assert(kFormats.size() < 64, "one bit a format, and one for formats the table does not know");

// Which (problem, format) pairs have been logged: a player meets the same refusal on every frame.
// Plain atomics, which need no destruction, so that a thread still converting at exit is safe.
std::atomic<std::uint64_t> g_logged[kProblems];

bool FirstTime(VideoFrameProblem problem, QtPixelFormat format) noexcept
{
    std::size_t bit = 63;
    for (std::size_t i = 0; i < kFormats.size(); ++i) {
        if (kFormats[i].qt == format) {
            bit = i;
        }
    }
    const std::uint64_t mask = std::uint64_t{1} << bit;
    return (g_logged[static_cast<std::size_t>(problem)].fetch_or(mask, std::memory_order_relaxed) & mask) == 0;
}

// What the video layer needs to know of a frame beyond its planes.
struct Tags {
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
    std::optional<double> peak; // cd/m²
    AVRational aspect{1, 1};
    Av::Orientation orientation;
};

// A mapped copy of the caller's QVideoFrame, owned by the AVBuffer the planes are referenced
// through: the last reference unmaps it.
struct MappedFrame {
    explicit MappedFrame(const QVideoFrame& source) : frame(source) {}
    ~MappedFrame()
    {
        if (mapped) {
            frame.unmap();
        }
    }
    MappedFrame(const MappedFrame&) = delete;
    MappedFrame& operator=(const MappedFrame&) = delete;

    QVideoFrame frame;
    bool mapped = false;
};

void FreeMappedFrame(void* opaque, std::uint8_t* /*data*/)
{
    delete static_cast<MappedFrame*>(opaque);
}

struct AvFrameFree {
    void operator()(AVFrame* frame) const noexcept { av_frame_free(&frame); }
};

// One byte past the last that plane `index` of Qt's mapping may be read at.
const std::uint8_t* MappedEnd(const QVideoFrame& frame, int index)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return frame.bits(index) + frame.mappedBytes(index);
#else
    // Qt 5 counts the bytes of the whole mapping, from plane 0.
    static_cast<void>(index);
    return frame.bits(0) + frame.mappedBytes();
#endif
}

// The framework's planes over Qt's, checked to lie inside what Qt mapped.
void FillPlanes(AVFrame& target, const QVideoFrame& frame, const FormatEntry& entry, AVPixelFormat format)
{
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    const int count = av_pix_fmt_count_planes(format);
    std::array<int, 4> rowBytes{};
    if (descriptor == nullptr || av_image_fill_linesizes(rowBytes.data(), format, target.width) < 0) {
        Refuse(VideoFrameProblem::NoLayout, frame.pixelFormat(),
               "has no plane layout at " + std::to_string(target.width) + " pixels");
    }
    const int qtPlanes = frame.planeCount();
    const int needed = entry.planes == Planes::VThenU || entry.planes == Planes::UThenV ? 2 : count;
    if (qtPlanes < needed) {
        Refuse(VideoFrameProblem::PlanesTooSmall, frame.pixelFormat(),
               "is mapped in " + std::to_string(qtPlanes) + " planes, not " + std::to_string(needed));
    }
    std::array<int, 4> source{0, 1, 2, 3};
    if (entry.planes == Planes::SwapChroma) {
        source = {0, 2, 1, 3};
    }
    for (int p = 0; p < count; ++p) {
        const int qtPlane = needed == 2 && p == 2 ? 1 : source[static_cast<std::size_t>(p)];
        const std::uint8_t* data = frame.bits(qtPlane);
        const int stride = frame.bytesPerLine(qtPlane);
        const std::uint8_t* end = MappedEnd(frame, qtPlane);
        int offset = 0;
        if ((entry.planes == Planes::VThenU && p == 1) || (entry.planes == Planes::UThenV && p == 2)) {
            offset = stride / 2;
        }
        const int shift = p == 1 || p == 2 ? descriptor->log2_chroma_h : 0;
        const std::int64_t rows = AV_CEIL_RSHIFT(target.height, shift);
        const std::int64_t lineBytes = rowBytes[static_cast<std::size_t>(p)];
        const bool split = entry.planes == Planes::VThenU || entry.planes == Planes::UThenV;
        const std::int64_t room = split && p > 0 ? stride / 2 : stride;
        if (data == nullptr || stride <= 0 || lineBytes > room ||
            (rows - 1) * stride + offset + lineBytes > end - data) {
            Refuse(VideoFrameProblem::PlanesTooSmall, frame.pixelFormat(),
                   "has a plane " + std::to_string(qtPlane) + " of " + std::to_string(end - data) + " bytes at " +
                       std::to_string(stride) + " per line, too small for " + std::to_string(target.width) + " x " +
                       std::to_string(target.height));
        }
        target.data[p] = const_cast<std::uint8_t*>(data) + offset;
        target.linesize[p] = stride;
    }
}

// Packed A, Y, U, V bytes (Qt 6's Format_AYUV, Qt 5's Format_AYUV444, GStreamer's AYUV) into
// target's own yuva444p planes.
void CopyAyuv(AVFrame& target, const QVideoFrame& frame)
{
    const std::uint8_t* data = frame.bits(0);
    const int stride = frame.bytesPerLine(0);
    const std::int64_t lineBytes = std::int64_t{4} * target.width;
    if (frame.planeCount() < 1 || data == nullptr || stride < lineBytes ||
        std::int64_t{target.height - 1} * stride + lineBytes > MappedEnd(frame, 0) - data) {
        Refuse(VideoFrameProblem::PlanesTooSmall, frame.pixelFormat(),
               "has a plane too small for " + std::to_string(target.width) + " x " + std::to_string(target.height));
    }
    if (av_frame_get_buffer(&target, 0) < 0) {
        throw std::bad_alloc();
    }
    for (int y = 0; y < target.height; ++y) {
        const std::uint8_t* in = data + static_cast<std::ptrdiff_t>(y) * stride;
        std::uint8_t* luma = target.data[0] + static_cast<std::ptrdiff_t>(y) * target.linesize[0];
        std::uint8_t* u = target.data[1] + static_cast<std::ptrdiff_t>(y) * target.linesize[1];
        std::uint8_t* v = target.data[2] + static_cast<std::ptrdiff_t>(y) * target.linesize[2];
        std::uint8_t* alpha = target.data[3] + static_cast<std::ptrdiff_t>(y) * target.linesize[3];
        for (int x = 0; x < target.width; ++x, in += 4) {
            alpha[x] = in[0];
            luma[x] = in[1];
            u[x] = in[2];
            v[x] = in[3];
        }
    }
}

// Qt's rotation and mirroring as a display matrix in FFmpeg's layout, which names the turn that
// shows the frame upright.
std::array<std::int32_t, 9> DisplayMatrix(const Av::Orientation& orientation)
{
    std::array<std::int32_t, 9> matrix{};
    // The matrix holds the frame's own turn counter-clockwise, which showing it undoes by turning
    // it clockwise; mirroring the matrix afterwards reverses the sense of that turn. The tests
    // check all eight against the video layer's reading (OrientationFromDisplayMatrix).
    av_display_rotation_set(matrix.data(), orientation.flip ? -orientation.clockwise : orientation.clockwise);
    if (orientation.flip) {
        av_display_matrix_flip(matrix.data(), 1, 0);
    }
    return matrix;
}

// RGB carries no matrix and is full range, whatever a surface says of its Y'CbCr.
Tags ForFormat(const QVideoFrame& frame, Tags tags)
{
    const FormatEntry* entry = FindFormat(frame.pixelFormat());
    const AVPixFmtDescriptor* descriptor = entry != nullptr && entry->framework != nullptr
                                               ? av_pix_fmt_desc_get(av_get_pix_fmt(entry->framework))
                                               : nullptr;
    if (descriptor != nullptr && (descriptor->flags & AV_PIX_FMT_FLAG_RGB) != 0) {
        tags.matrix = AVCOL_SPC_RGB;
        tags.range = AVCOL_RANGE_JPEG;
    }
    return tags;
}

boost::intrusive_ptr<Proc::IDataVideo> Wrap(const QVideoFrame& frame, const Tags& tags)
{
    const QtPixelFormat qtFormat = frame.pixelFormat();
    if (!frame.isValid()) {
        Refuse(VideoFrameProblem::NotValid, qtFormat, "is not a valid frame");
    }
    const FormatEntry* entry = FindFormat(qtFormat);
    if (entry == nullptr || entry->framework == nullptr) {
        Refuse(VideoFrameProblem::NoLayout, qtFormat, "has no layout the framework can read");
    }
    const AVPixelFormat format = av_get_pix_fmt(entry->framework);
    if (format == AV_PIX_FMT_NONE || FindPixFmtByName(entry->framework) == PIX_FMT_NONE) {
        Refuse(VideoFrameProblem::NoLayout, qtFormat, "has no layout the framework can read");
    }
    if (frame.width() <= 0 || frame.height() <= 0) {
        Refuse(VideoFrameProblem::NoPixels, qtFormat, "has no pixels");
    }

    auto mapped = std::make_unique<MappedFrame>(frame);
    mapped->mapped = mapped->frame.map(kReadOnly);
    if (!mapped->mapped) {
        Refuse(VideoFrameProblem::NotMappable, qtFormat, "cannot be mapped for reading");
    }
    const std::unique_ptr<AVFrame, AvFrameFree> target(av_frame_alloc());
    if (!target) {
        throw std::bad_alloc();
    }
    target->format = format;
    target->width = frame.width();
    target->height = frame.height();
    if (entry->planes == Planes::PackedAyuv) {
        CopyAyuv(*target, mapped->frame);
        mapped.reset();
    } else {
        FillPlanes(*target, mapped->frame, *entry, format);
    }
    target->color_primaries = tags.primaries;
    target->color_trc = tags.transfer;
    target->colorspace = tags.matrix;
    target->color_range = tags.range;
    target->sample_aspect_ratio = tags.aspect;
    if (tags.peak) {
        AVContentLightMetadata* light = av_content_light_metadata_create_side_data(target.get());
        if (light == nullptr) {
            throw std::bad_alloc();
        }
        light->MaxCLL = static_cast<unsigned>(*tags.peak + 0.5);
    }
    if (tags.orientation != Av::Orientation{}) {
        AVFrameSideData* side =
            av_frame_new_side_data(target.get(), AV_FRAME_DATA_DISPLAYMATRIX, sizeof(std::int32_t) * 9);
        if (side == nullptr) {
            throw std::bad_alloc();
        }
        const std::array<std::int32_t, 9> matrix = DisplayMatrix(tags.orientation);
        std::memcpy(side->data, matrix.data(), sizeof(std::int32_t) * 9);
    }
    if (!mapped) {
        return Av::WrapFrame(*target);
    }
    // The buffer owns the mapping from here on; read-only, so that writing takes a copy.
    AVBufferRef* buffer = av_buffer_create(target->data[0], 1, FreeMappedFrame, mapped.get(), AV_BUFFER_FLAG_READONLY);
    if (buffer == nullptr) {
        throw std::bad_alloc();
    }
    static_cast<void>(mapped.release());
    target->buf[0] = buffer;
    return Av::WrapFrame(*target);
}

// The one step from a wrapped frame to a frame FrameToImage shows as it is: colour settled from
// the coded size and mapped for an sRGB screen, in 32-bit RGB with square pixels, turned upright.
boost::intrusive_ptr<Proc::IDataVideo> ToPicture(const boost::intrusive_ptr<Proc::IDataVideo>& frame, const Tags& tags,
                                                 const VideoFrameImageOptions& asked)
{
    Av::PictureOptions options;
    if (tags.range != AVCOL_RANGE_UNSPECIFIED) {
        options.display.fullRange = tags.range == AVCOL_RANGE_JPEG;
    }
    options.display.hdrPeak = tags.peak;
    if (asked.fullRange) {
        options.display.fullRange = asked.fullRange;
    }
    if (asked.hdrPeak) {
        options.display.hdrPeak = asked.hdrPeak;
    }
    options.display.matrix = asked.matrix;
    options.display.primaries = asked.primaries;
    options.display.transfer = asked.transfer;
    options.orientation = tags.orientation;
    options.fitLongestSide = asked.fitLongestSide;
    // RGB that a QImage holds as it is stays in its layout; everything else becomes RGB32 or ARGB32.
    const PixFmt format = frame->GetPixelFormat();
    const bool kept = format == PIX_FMT_RGB24 || format == PIX_FMT_RGBA || format == PIX_FMT_RGB0 ||
                      format == PIX_FMT_BGR0 || format == PIX_FMT_BGRA;
    Av::RenderFormat render = kept ? Av::RenderFormat{format, format} : Av::RenderFormat{PIX_FMT_BGR0, PIX_FMT_BGRA};
    if (!asked.keepAlpha) {
        render.withAlpha = format == PIX_FMT_RGBA ? PIX_FMT_RGB0 : PIX_FMT_BGR0;
        render.opaque = kept && format != PIX_FMT_RGBA && format != PIX_FMT_BGRA ? format : render.withAlpha;
    }
    return Av::Render(frame, render, options);
}

// Turn `first`, then `then`, as one orientation (each mirrors before it turns): mirroring after a
// turn is mirroring before the opposite turn.
Av::Orientation Then(const Av::Orientation& first, const Av::Orientation& then)
{
    const int turn = then.flip ? then.clockwise - first.clockwise : then.clockwise + first.clockwise;
    return Av::Orientation{((turn % 360) + 360) % 360, first.flip != then.flip};
}

// `tags` with what the caller asked for in place of the frame's. `storage` is the turn that
// undoes a bottom-up frame's scan-line order, which the caller's orientation comes after.
Tags Asked(Tags tags, const VideoFrameImageOptions& options, const Av::Orientation& storage)
{
    if (options.rotation) {
        if (*options.rotation % 90 != 0) {
            throw std::invalid_argument("VideoFrameImageOptions::rotation " + std::to_string(*options.rotation) +
                                        " is no right angle");
        }
        tags.orientation = Then(storage, Av::Orientation{((*options.rotation % 360) + 360) % 360, options.mirrored});
    }
    if (options.pixelAspectRatio) {
        const QSize ratio = *options.pixelAspectRatio;
        tags.aspect =
            ratio.width() > 0 && ratio.height() > 0 ? AVRational{ratio.width(), ratio.height()} : AVRational{1, 1};
    }
    return tags;
}

QImage Picture(boost::intrusive_ptr<Proc::IDataVideo> wrapped, const Tags& tags, const VideoFrameImageOptions& options)
{
    // Handed over: nobody else holds the picture, so that FrameToImage may show its memory.
    boost::intrusive_ptr<Proc::IDataVideo> picture = ToPicture(wrapped, tags, options);
    wrapped.reset();
    return ImageUtils().FrameToImage(std::move(picture));
}

QImage Show(const QVideoFrame& frame, const Tags& tags, const VideoFrameImageOptions& options)
{
    if (!frame.isValid()) {
        return QImage();
    }
    const Tags shown = ForFormat(frame, tags);
    return Picture(Wrap(frame, shown), shown, options);
}

// The overload without options: a refused frame is a null image, as it always was, and the log
// says why once per cause instead of once a frame.
QImage ShowOrLog(const QVideoFrame& frame, const Tags& tags)
{
    if (!frame.isValid()) {
        return QImage();
    }
    const Tags shown = ForFormat(frame, tags);
    boost::intrusive_ptr<Proc::IDataVideo> wrapped;
    try {
        wrapped = Wrap(frame, shown);
    } catch (const VideoFrameError& error) {
        if (FirstTime(error.problem(), frame.pixelFormat())) {
            LOG(ERROR) << error.what();
        }
        return QImage();
    } catch (const std::invalid_argument& error) {
        LOG(ERROR) << error.what();
        return QImage();
    }
    return Picture(std::move(wrapped), shown, VideoFrameImageOptions{});
}

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)

// A bottom-up frame is one flipped top to bottom: mirrored left-right and half a turn.
Av::Orientation Storage(const QVideoFrame& frame)
{
    return frame.surfaceFormat().scanLineDirection() == QVideoFrameFormat::BottomToTop ? Av::Orientation{180, true}
                                                                                       : Av::Orientation{};
}

Tags TagsOf(const QVideoFrame& frame)
{
    const QVideoFrameFormat format = frame.surfaceFormat();
    Tags tags;
    switch (format.colorSpace()) {
    case QVideoFrameFormat::ColorSpace_BT601:
        tags.matrix = AVCOL_SPC_SMPTE170M;
        break;
    case QVideoFrameFormat::ColorSpace_BT709:
        tags.matrix = AVCOL_SPC_BT709;
        tags.primaries = AVCOL_PRI_BT709;
        break;
    case QVideoFrameFormat::ColorSpace_AdobeRgb:
        // What Qt means by it (and shows): JPEG's full-range BT.601 Y'CbCr.
        tags.matrix = AVCOL_SPC_SMPTE170M;
        tags.range = AVCOL_RANGE_JPEG;
        break;
    case QVideoFrameFormat::ColorSpace_BT2020:
        tags.matrix = AVCOL_SPC_BT2020_NCL;
        tags.primaries = AVCOL_PRI_BT2020;
        break;
    case QVideoFrameFormat::ColorSpace_Undefined:
        break;
    }
    switch (format.colorTransfer()) {
    case QVideoFrameFormat::ColorTransfer_BT709:
        tags.transfer = AVCOL_TRC_BT709;
        break;
    case QVideoFrameFormat::ColorTransfer_BT601:
        tags.transfer = AVCOL_TRC_SMPTE170M;
        break;
    case QVideoFrameFormat::ColorTransfer_Linear:
        tags.transfer = AVCOL_TRC_LINEAR;
        break;
    case QVideoFrameFormat::ColorTransfer_Gamma22:
        tags.transfer = AVCOL_TRC_GAMMA22;
        break;
    case QVideoFrameFormat::ColorTransfer_Gamma28:
        tags.transfer = AVCOL_TRC_GAMMA28;
        break;
    case QVideoFrameFormat::ColorTransfer_ST2084:
        tags.transfer = AVCOL_TRC_SMPTE2084;
        break;
    case QVideoFrameFormat::ColorTransfer_STD_B67:
        tags.transfer = AVCOL_TRC_ARIB_STD_B67;
        break;
    case QVideoFrameFormat::ColorTransfer_Unknown:
        break;
    }
    switch (format.colorRange()) {
    case QVideoFrameFormat::ColorRange_Video:
        tags.range = AVCOL_RANGE_MPEG;
        break;
    case QVideoFrameFormat::ColorRange_Full:
        tags.range = AVCOL_RANGE_JPEG;
        break;
    case QVideoFrameFormat::ColorRange_Unknown:
        break;
    }
    // Qt answers a peak nobody set with a default of its own for each transfer; those are no
    // facts about the content.
    const double peak = format.maxLuminance();
    const bool qtDefault = (tags.transfer == AVCOL_TRC_SMPTE2084 && peak == 10000.0) ||
                           (tags.transfer == AVCOL_TRC_ARIB_STD_B67 && peak == 1500.0) ||
                           (tags.transfer != AVCOL_TRC_SMPTE2084 && tags.transfer != AVCOL_TRC_ARIB_STD_B67);
    // PQ codes nothing above 10000 cd/m²: a larger peak (Qt 6.4's FFmpeg backend reports 1e7 for
    // streams that say 1000) is no fact either.
    if (!qtDefault && peak > 0.0 && peak <= 10000.0) {
        tags.peak = peak;
    }
    tags.orientation = Then(Storage(frame), Av::Orientation{static_cast<int>(frame.rotationAngle()), frame.mirrored()});
    return tags;
}

} // namespace

boost::intrusive_ptr<Proc::IDataVideo> WrapVideoFrame(const QVideoFrame& frame)
{
    return Wrap(frame, ForFormat(frame, TagsOf(frame)));
}

QImage VideoFrameToImage(const QVideoFrame& frame)
{
    return ShowOrLog(frame, TagsOf(frame));
}

QImage VideoFrameToImage(const QVideoFrame& frame, const VideoFrameImageOptions& options)
{
    return Show(frame, Asked(TagsOf(frame), options, Storage(frame)), options);
}

#else

Tags TagsOf(const QVideoSurfaceFormat& format)
{
    Tags tags;
    switch (format.yCbCrColorSpace()) {
    case QVideoSurfaceFormat::YCbCr_BT601:
    case QVideoSurfaceFormat::YCbCr_xvYCC601:
        tags.matrix = AVCOL_SPC_SMPTE170M;
        tags.range = AVCOL_RANGE_MPEG;
        break;
    case QVideoSurfaceFormat::YCbCr_BT709:
    case QVideoSurfaceFormat::YCbCr_xvYCC709:
        tags.matrix = AVCOL_SPC_BT709;
        tags.range = AVCOL_RANGE_MPEG;
        break;
    case QVideoSurfaceFormat::YCbCr_JPEG:
        tags.matrix = AVCOL_SPC_SMPTE170M;
        tags.range = AVCOL_RANGE_JPEG;
        break;
    default:
        break;
    }
    const QSize ratio = format.pixelAspectRatio();
    if (ratio.width() > 0 && ratio.height() > 0) {
        tags.aspect = AVRational{ratio.width(), ratio.height()};
    }
    if (format.scanLineDirection() == QVideoSurfaceFormat::BottomToTop) {
        tags.orientation = Av::Orientation{180, true};
    }
    return tags;
}

} // namespace

boost::intrusive_ptr<Proc::IDataVideo> WrapVideoFrame(const QVideoFrame& frame, const QVideoSurfaceFormat& format)
{
    return Wrap(frame, ForFormat(frame, TagsOf(format)));
}

QImage VideoFrameToImage(const QVideoFrame& frame, const QVideoSurfaceFormat& format)
{
    return ShowOrLog(frame, TagsOf(format));
}

QImage VideoFrameToImage(const QVideoFrame& frame, const QVideoSurfaceFormat& format,
                         const VideoFrameImageOptions& options)
{
    const Av::Orientation storage =
        format.scanLineDirection() == QVideoSurfaceFormat::BottomToTop ? Av::Orientation{180, true} : Av::Orientation{};
    return Show(frame, Asked(TagsOf(format), options, storage), options);
}

#endif

} // namespace Util
} // namespace Ostrind
