#include "EffectSupport.h"
#include "Effects.h"
#include "WorkerPool.h"
#include "YuvMatrices.h"

#include <Ostrind/PixFmtInfo.h>
#include <Ostrind/RefCountable.h>

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

namespace Ostrind {
namespace Proc {
namespace Effects {

namespace {

constexpr const char* kEffectName = "PixelFormatConverter";

// H.273 matrix coefficients: 1 is BT.709, 5 and 6 are BT.601, 9 is BT.2020 (non-constant
// luminance); anything else, unspecified included, is taken as BT.601, the common default.
Matrix MatrixOf(const Conf::ColorSpace& colorSpace) noexcept
{
    switch (colorSpace.matrix) {
    case 1:
        return Matrix::Bt709;
    case 9:
        return Matrix::Bt2020;
    default:
        return Matrix::Bt601;
    }
}

int SwsColorspaceOf(Matrix matrix) noexcept
{
    switch (matrix) {
    case Matrix::Bt709:
        return SWS_CS_ITU709;
    case Matrix::Bt2020:
        return SWS_CS_BT2020;
    case Matrix::Bt601:
        break;
    }
    return SWS_CS_ITU601;
}

// The YUV layouts libyuv decodes directly.
enum class YuvLayout { I420, I422, I444, NV12, NV21, YUY2, UYVY };

struct YuvSource {
    YuvLayout layout;
    bool fullRange;
    bool hasAlpha; // a fourth plane, 8-bit, full size
};

std::optional<YuvSource> YuvSourceOf(PixFmt format) noexcept
{
    switch (format) {
    case PIX_FMT_YUV420P:
        return YuvSource{YuvLayout::I420, false, false};
    case PIX_FMT_YUVJ420P:
        return YuvSource{YuvLayout::I420, true, false};
    case PIX_FMT_YUV422P:
        return YuvSource{YuvLayout::I422, false, false};
    case PIX_FMT_YUVJ422P:
        return YuvSource{YuvLayout::I422, true, false};
    case PIX_FMT_YUV444P:
        return YuvSource{YuvLayout::I444, false, false};
    case PIX_FMT_YUVJ444P:
        return YuvSource{YuvLayout::I444, true, false};
    case PIX_FMT_YUVA420P:
        return YuvSource{YuvLayout::I420, false, true};
    case PIX_FMT_YUVA422P:
        return YuvSource{YuvLayout::I422, false, true};
    case PIX_FMT_YUVA444P:
        return YuvSource{YuvLayout::I444, false, true};
    case PIX_FMT_NV12:
        return YuvSource{YuvLayout::NV12, false, false};
    case PIX_FMT_NV21:
        return YuvSource{YuvLayout::NV21, false, false};
    case PIX_FMT_YUYV422:
        return YuvSource{YuvLayout::YUY2, false, false};
    case PIX_FMT_UYVY422:
        return YuvSource{YuvLayout::UYVY, false, false};
    default:
        return std::nullopt;
    }
}

// Byte positions of the channels of a packed 8-bit RGB pixel of 3 or 4 bytes. `fourth` is the
// byte that is neither red, green nor blue (alpha or filler); -1 in a 3-byte pixel.
struct PackedRgb {
    int step;
    int r;
    int g;
    int b;
    int fourth;
    bool hasAlpha;

    // Red, green, blue at bytes 0, 1, 2 / 2, 1, 0.
    bool IsRgbOrder() const noexcept { return r == 0 && g == 1 && b == 2; }
    bool IsBgrOrder() const noexcept { return r == 2 && g == 1 && b == 0; }
};

std::optional<PackedRgb> PackedRgbOf(PixFmt format) noexcept
{
    const AVPixFmtDescriptor* desc = DescribeFormat(format);
    if (desc == nullptr || (desc->flags & AV_PIX_FMT_FLAG_RGB) == 0 ||
        (desc->flags & (AV_PIX_FMT_FLAG_PLANAR | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_PAL |
                        AV_PIX_FMT_FLAG_BAYER | AV_PIX_FMT_FLAG_FLOAT)) != 0 ||
        desc->nb_components < 3) {
        return std::nullopt;
    }
    const int step = desc->comp[0].step;
    if (step != 3 && step != 4) {
        return std::nullopt;
    }
    for (int c = 0; c < desc->nb_components; ++c) {
        if (desc->comp[c].depth != 8 || desc->comp[c].shift != 0 || desc->comp[c].plane != 0 ||
            desc->comp[c].step != step) {
            return std::nullopt;
        }
    }
    PackedRgb rgb{step, desc->comp[0].offset, desc->comp[1].offset, desc->comp[2].offset, -1, desc->nb_components == 4};
    if (step == 4) {
        // The byte left over by red, green and blue: alpha, or the filler of the "0" formats.
        rgb.fourth = 0 + 1 + 2 + 3 - rgb.r - rgb.g - rgb.b;
    }
    return rgb;
}

using Conversion = std::function<void(const IDataVideo& source, IDataVideo& destination)>;
using Core::Details::RunInBands;

// Row `row` of a plane; null stays null (an absent alpha plane).
template <class Byte>
Byte* RowOf(Byte* data, int stride, std::size_t row) noexcept
{
    return data == nullptr ? nullptr : data + static_cast<std::ptrdiff_t>(stride) * static_cast<std::ptrdiff_t>(row);
}

int RowCount(std::size_t begin, std::size_t end) noexcept
{
    return static_cast<int>(end - begin);
}

// Output bytes per row of a packed frame, which decide whether its rows are worth banding.
std::size_t PackedRowBytes(const PackedRgb& out, int width) noexcept
{
    return static_cast<std::size_t>(out.step) * static_cast<std::size_t>(width);
}

void CheckLibyuv(int result, const char* routine)
{
    if (result != 0) {
        throw std::runtime_error(std::string(kEffectName) + ": libyuv " + routine + " failed");
    }
}

// The frame's width and height as the ints libyuv and libswscale take.
std::pair<int, int> SizeOf(const IDataVideo& frame)
{
    const Conf::FrameInfo& info = frame.GetFrameInfo();
    return {ToInt(static_cast<std::uint64_t>(info.width), "frame width"),
            ToInt(static_cast<std::uint64_t>(info.height), "frame height")};
}

// Three planes of 8-bit 4:2:0, 4:2:2 or 4:4:4 YUV with an optional alpha plane.
struct PlanarYuv {
    const std::uint8_t* y;
    int yStride;
    const std::uint8_t* u;
    int uStride;
    const std::uint8_t* v;
    int vStride;
    const std::uint8_t* a;
    int aStride;
};

// Planar YUV into 4-byte B,G,R,X / R,G,B,X or 3-byte B,G,R / R,G,B pixels. For R,G,B orders the
// chroma planes go in exchanged, with the "Yvu" constants (see ExactYuvConstants).
void PlanarYuvToRgb(YuvLayout layout, const PlanarYuv& in, bool withAlpha, const libyuv::YuvConstants* constants,
                    const PackedRgb& out, std::uint8_t* dst, int dstStride, int width, int height)
{
    const bool rgbOrder = out.IsRgbOrder();
    const std::uint8_t* first = rgbOrder ? in.v : in.u;
    const int firstStride = rgbOrder ? in.vStride : in.uStride;
    const std::uint8_t* second = rgbOrder ? in.u : in.v;
    const int secondStride = rgbOrder ? in.uStride : in.vStride;
    if (out.step == 3) {
        switch (layout) {
        case YuvLayout::I420:
            return CheckLibyuv(libyuv::I420ToRGB24Matrix(in.y, in.yStride, first, firstStride, second, secondStride,
                                                         dst, dstStride, constants, width, height),
                               "I420ToRGB24Matrix");
        case YuvLayout::I422:
            return CheckLibyuv(libyuv::I422ToRGB24Matrix(in.y, in.yStride, first, firstStride, second, secondStride,
                                                         dst, dstStride, constants, width, height),
                               "I422ToRGB24Matrix");
        default:
            return CheckLibyuv(libyuv::I444ToRGB24Matrix(in.y, in.yStride, first, firstStride, second, secondStride,
                                                         dst, dstStride, constants, width, height),
                               "I444ToRGB24Matrix");
        }
    }
    if (withAlpha) {
        switch (layout) {
        case YuvLayout::I420:
            return CheckLibyuv(libyuv::I420AlphaToARGBMatrix(in.y, in.yStride, first, firstStride, second, secondStride,
                                                             in.a, in.aStride, dst, dstStride, constants, width, height,
                                                             0),
                               "I420AlphaToARGBMatrix");
        case YuvLayout::I422:
            return CheckLibyuv(libyuv::I422AlphaToARGBMatrix(in.y, in.yStride, first, firstStride, second, secondStride,
                                                             in.a, in.aStride, dst, dstStride, constants, width, height,
                                                             0),
                               "I422AlphaToARGBMatrix");
        default:
            return CheckLibyuv(libyuv::I444AlphaToARGBMatrix(in.y, in.yStride, first, firstStride, second, secondStride,
                                                             in.a, in.aStride, dst, dstStride, constants, width, height,
                                                             0),
                               "I444AlphaToARGBMatrix");
        }
    }
    switch (layout) {
    case YuvLayout::I420:
        return CheckLibyuv(libyuv::I420ToARGBMatrix(in.y, in.yStride, first, firstStride, second, secondStride, dst,
                                                    dstStride, constants, width, height),
                           "I420ToARGBMatrix");
    case YuvLayout::I422:
        return CheckLibyuv(libyuv::I422ToARGBMatrix(in.y, in.yStride, first, firstStride, second, secondStride, dst,
                                                    dstStride, constants, width, height),
                           "I422ToARGBMatrix");
    default:
        return CheckLibyuv(libyuv::I444ToARGBMatrix(in.y, in.yStride, first, firstStride, second, secondStride, dst,
                                                    dstStride, constants, width, height),
                           "I444ToARGBMatrix");
    }
}

// Interleaved-chroma YUV (NV12: U first, NV21: V first) into the same four orders. An R,G,B order
// reads the chroma as the other layout with the "Yvu" constants.
void BiplanarYuvToRgb(bool vFirst, const std::uint8_t* y, int yStride, const std::uint8_t* uv, int uvStride,
                      const libyuv::YuvConstants* constants, const PackedRgb& out, std::uint8_t* dst, int dstStride,
                      int width, int height)
{
    const bool rgbOrder = out.IsRgbOrder();
    const bool readAsNv21 = vFirst != rgbOrder;
    if (out.step == 3) {
        if (readAsNv21) {
            return CheckLibyuv(
                libyuv::NV21ToRGB24Matrix(y, yStride, uv, uvStride, dst, dstStride, constants, width, height),
                "NV21ToRGB24Matrix");
        }
        return CheckLibyuv(
            libyuv::NV12ToRGB24Matrix(y, yStride, uv, uvStride, dst, dstStride, constants, width, height),
            "NV12ToRGB24Matrix");
    }
    if (readAsNv21) {
        return CheckLibyuv(libyuv::NV21ToARGBMatrix(y, yStride, uv, uvStride, dst, dstStride, constants, width, height),
                           "NV21ToARGBMatrix");
    }
    return CheckLibyuv(libyuv::NV12ToARGBMatrix(y, yStride, uv, uvStride, dst, dstStride, constants, width, height),
                       "NV12ToARGBMatrix");
}

// A packed RGB order libyuv's YUV routines write: B,G,R,X or R,G,B,X with X at byte 3, or 3-byte
// B,G,R or R,G,B.
bool IsYuvTarget(const PackedRgb& out) noexcept
{
    return (out.IsBgrOrder() || out.IsRgbOrder()) && (out.step == 3 || out.fourth == 3);
}

// YUV sources through libyuv, or nothing when libyuv has no routine for the pair or cannot
// decode the matrix exactly.
std::optional<Conversion> PlanYuvToRgb(const YuvSource& in, const PackedRgb& out, Matrix matrix)
{
    if (!IsYuvTarget(out)) {
        return std::nullopt;
    }
    const libyuv::YuvConstants* constants = ExactYuvConstants(matrix, in.fullRange, out.IsRgbOrder());
    if (constants == nullptr) {
        return std::nullopt;
    }
    const bool withAlpha = in.hasAlpha && out.hasAlpha;
    switch (in.layout) {
    case YuvLayout::I420:
    case YuvLayout::I422:
    case YuvLayout::I444:
        return Conversion([in, out, constants, withAlpha](const IDataVideo& source, IDataVideo& destination) {
            const ConstPlanes planes = ReadPlanes(source);
            const Planes target = WritePlanes(destination);
            const int width = SizeOf(source).first;
            const int height = SizeOf(source).second;
            // libyuv decodes 4:2:0 two rows per chroma row: bands start on even rows, so that each
            // band sees the same pairs as the whole frame.
            const bool halfHeight = in.layout == YuvLayout::I420;
            RunInBands(static_cast<std::size_t>(height), halfHeight ? 2 : 1, PackedRowBytes(out, width),
                       [&](std::size_t begin, std::size_t end) {
                           const std::size_t chroma = halfHeight ? begin / 2 : begin;
                           const PlanarYuv yuv{RowOf(planes.data[0], planes.stride[0], begin),  planes.stride[0],
                                               RowOf(planes.data[1], planes.stride[1], chroma), planes.stride[1],
                                               RowOf(planes.data[2], planes.stride[2], chroma), planes.stride[2],
                                               RowOf(planes.data[3], planes.stride[3], begin),  planes.stride[3]};
                           // The routines without alpha write 255 into the fourth byte themselves.
                           PlanarYuvToRgb(in.layout, yuv, withAlpha, constants, out,
                                          RowOf(target.data[0], target.stride[0], begin), target.stride[0], width,
                                          RowCount(begin, end));
                       });
        });
    case YuvLayout::NV12:
    case YuvLayout::NV21:
        return Conversion([in, out, constants](const IDataVideo& source, IDataVideo& destination) {
            const ConstPlanes planes = ReadPlanes(source);
            const Planes target = WritePlanes(destination);
            const int width = SizeOf(source).first;
            const int height = SizeOf(source).second;
            RunInBands(static_cast<std::size_t>(height), 2, PackedRowBytes(out, width),
                       [&](std::size_t begin, std::size_t end) {
                           BiplanarYuvToRgb(in.layout == YuvLayout::NV21,
                                            RowOf(planes.data[0], planes.stride[0], begin), planes.stride[0],
                                            RowOf(planes.data[1], planes.stride[1], begin / 2), planes.stride[1],
                                            constants, out, RowOf(target.data[0], target.stride[0], begin),
                                            target.stride[0], width, RowCount(begin, end));
                       });
        });
    case YuvLayout::YUY2:
    case YuvLayout::UYVY:
        // This libyuv has no matrix-taking YUY2/UYVY routine (YUY2ToARGB is BT.601 only): unpack
        // to planar 4:2:2 first, then decode with the frame's matrix.
        return Conversion([in, out, constants](const IDataVideo& source, IDataVideo& destination) {
            const ConstPlanes planes = ReadPlanes(source);
            const Planes target = WritePlanes(destination);
            const int width = SizeOf(source).first;
            const int height = SizeOf(source).second;
            const int chromaWidth = (width + 1) / 2;
            RunInBands(
                static_cast<std::size_t>(height), 1, PackedRowBytes(out, width),
                [&](std::size_t begin, std::size_t end) {
                    // Each band unpacks its own rows into scratch of its own.
                    const int rows = RowCount(begin, end);
                    const std::size_t lumaBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(rows);
                    const std::size_t chromaBytes =
                        static_cast<std::size_t>(chromaWidth) * static_cast<std::size_t>(rows);
                    const std::unique_ptr<std::uint8_t[]> scratch(new std::uint8_t[lumaBytes + 2 * chromaBytes]);
                    std::uint8_t* y = scratch.get();
                    std::uint8_t* u = y + lumaBytes;
                    std::uint8_t* v = u + chromaBytes;
                    const std::uint8_t* packed = RowOf(planes.data[0], planes.stride[0], begin);
                    if (in.layout == YuvLayout::YUY2) {
                        CheckLibyuv(libyuv::YUY2ToI422(packed, planes.stride[0], y, width, u, chromaWidth, v,
                                                       chromaWidth, width, rows),
                                    "YUY2ToI422");
                    } else {
                        CheckLibyuv(libyuv::UYVYToI422(packed, planes.stride[0], y, width, u, chromaWidth, v,
                                                       chromaWidth, width, rows),
                                    "UYVYToI422");
                    }
                    const PlanarYuv yuv{y, width, u, chromaWidth, v, chromaWidth, nullptr, 0};
                    PlanarYuvToRgb(YuvLayout::I422, yuv, false, constants, out,
                                   RowOf(target.data[0], target.stride[0], begin), target.stride[0], width, rows);
                });
        });
    }
    return std::nullopt;
}

// Packed 8-bit RGB orders into each other, and grey into them, through libyuv.
std::optional<Conversion> PlanPackedRgb(PixFmt sourceFormat, PixFmt targetFormat)
{
    const std::optional<PackedRgb> in = PackedRgbOf(sourceFormat);
    const std::optional<PackedRgb> out = PackedRgbOf(targetFormat);
    if (in && out && in->step == 4 && out->step == 4) {
        // A byte shuffle; the fourth byte is made opaque unless alpha goes to alpha.
        std::array<std::uint8_t, 4> order{};
        order[static_cast<std::size_t>(out->r)] = static_cast<std::uint8_t>(in->r);
        order[static_cast<std::size_t>(out->g)] = static_cast<std::uint8_t>(in->g);
        order[static_cast<std::size_t>(out->b)] = static_cast<std::uint8_t>(in->b);
        order[static_cast<std::size_t>(out->fourth)] = static_cast<std::uint8_t>(in->fourth);
        std::array<std::uint8_t, 16> shuffler{};
        for (std::size_t i = 0; i < shuffler.size(); ++i) {
            shuffler[i] = static_cast<std::uint8_t>((i / 4) * 4 + order[i % 4]);
        }
        const bool keepAlpha = in->hasAlpha && out->hasAlpha;
        const int fourth = out->fourth;
        return Conversion([shuffler, keepAlpha, fourth](const IDataVideo& source, IDataVideo& destination) {
            const ConstPlanes planes = ReadPlanes(source);
            const Planes target = WritePlanes(destination);
            const int width = SizeOf(source).first;
            const int height = SizeOf(source).second;
            RunInBands(static_cast<std::size_t>(height), 1, 4 * static_cast<std::size_t>(width),
                       [&](std::size_t begin, std::size_t end) {
                           std::uint8_t* const dst = RowOf(target.data[0], target.stride[0], begin);
                           CheckLibyuv(libyuv::ARGBShuffle(RowOf(planes.data[0], planes.stride[0], begin),
                                                           planes.stride[0], dst, target.stride[0], shuffler.data(),
                                                           width, RowCount(begin, end)),
                                       "ARGBShuffle");
                           if (!keepAlpha) {
                               SetOpaque(dst, target.stride[0], width, RowCount(begin, end), fourth);
                           }
                       });
        });
    }
    using Routine = int (*)(const std::uint8_t*, int, std::uint8_t*, int, int, int);
    const int outStep = out ? out->step : 4;
    auto simple = [outStep](Routine routine, const char* name) {
        return Conversion([routine, name, outStep](const IDataVideo& source, IDataVideo& destination) {
            const ConstPlanes planes = ReadPlanes(source);
            const Planes target = WritePlanes(destination);
            const int width = SizeOf(source).first;
            const int height = SizeOf(source).second;
            RunInBands(static_cast<std::size_t>(height), 1,
                       static_cast<std::size_t>(outStep) * static_cast<std::size_t>(width),
                       [&](std::size_t begin, std::size_t end) {
                           CheckLibyuv(routine(RowOf(planes.data[0], planes.stride[0], begin), planes.stride[0],
                                               RowOf(target.data[0], target.stride[0], begin), target.stride[0], width,
                                               RowCount(begin, end)),
                                       name);
                       });
        });
    };
    if (in && out && in->step == 3 && out->step == 4 && out->fourth == 3) {
        // RGB24ToARGB keeps the byte order and appends 255; RAWToARGB reverses it.
        const bool same = in->r == out->r && in->g == out->g && in->b == out->b;
        const bool reversed = in->r == 2 - out->r && in->g == 2 - out->g && in->b == 2 - out->b;
        if (same) {
            return simple(&libyuv::RGB24ToARGB, "RGB24ToARGB");
        }
        if (reversed) {
            return simple(&libyuv::RAWToARGB, "RAWToARGB");
        }
    }
    if (in && out && in->step == 4 && in->fourth == 3 && out->step == 3) {
        const bool same = in->r == out->r && in->g == out->g && in->b == out->b;
        const bool reversed = out->r == 2 - in->r && out->g == 2 - in->g && out->b == 2 - in->b;
        if (same) {
            return simple(&libyuv::ARGBToRGB24, "ARGBToRGB24");
        }
        if (reversed) {
            return simple(&libyuv::ARGBToRAW, "ARGBToRAW");
        }
    }
    if (in && out && in->step == 3 && out->step == 3 && in->r == out->b) {
        return simple(&libyuv::RAWToRGB24, "RAWToRGB24");
    }
    if (sourceFormat == PIX_FMT_GRAY8 && out && out->step == 4 && out->fourth == 3) {
        // Grey is full range: each level becomes the same level in all three channels.
        return simple(&libyuv::J400ToARGB, "J400ToARGB");
    }
    // RGB to grey is left to libswscale, which weighs the channels by the frame's matrix; libyuv's
    // J400 routines always use BT.601 weights.
    return std::nullopt;
}

// The J formats are their plain counterparts in full range. libswscale warns on every context
// made for a J format ("deprecated pixel format used"), so it gets the plain one and the range.
AVPixelFormat WithoutJpegRange(AVPixelFormat format, bool& fullRange) noexcept
{
    fullRange = true;
    switch (format) {
    case AV_PIX_FMT_YUVJ420P:
        return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
        return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
        return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
        return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P:
        return AV_PIX_FMT_YUV411P;
    default:
        fullRange = false;
        return format;
    }
}

// Whether every plane starts 64-byte aligned with a forward stride of whole 64-byte blocks, as the
// framework's frame factory lays planes out.
bool HasFrameworkLayout(const IDataVideo& frame)
{
    for (std::size_t i = 0; i < frame.GetPlaneCount(); ++i) {
        const Details::PlaneTemplate<1> plane = frame.GetPlane(i);
        if (plane.stride <= 0 || plane.stride % 64 != 0 || reinterpret_cast<std::uintptr_t>(plane.data) % 64 != 0) {
            return false;
        }
    }
    return true;
}

// Any pair libswscale converts, with the frame's matrix for YUV and the ranges libswscale picks
// for each format (limited for YUV, full for the J formats, grey and RGB).
std::optional<Conversion> PlanSwscale(PixFmt sourceFormat, PixFmt targetFormat, Matrix matrix)
{
    bool sourceFull = false;
    bool targetFull = false;
    const AVPixelFormat in = WithoutJpegRange(ToAvPixelFormat(sourceFormat), sourceFull);
    const AVPixelFormat out = WithoutJpegRange(ToAvPixelFormat(targetFormat), targetFull);
    if (in == AV_PIX_FMT_NONE || out == AV_PIX_FMT_NONE || sws_isSupportedInput(in) == 0 ||
        sws_isSupportedOutput(out) == 0) {
        return std::nullopt;
    }
    return Conversion([in, out, matrix, sourceFull, targetFull](const IDataVideo& original, IDataVideo& destination) {
        // libswscale reads rows in whole SIMD words, past a row's end, and gets rows that run
        // upwards or strides of part of a sample wrong (out of bounds, up to a crash): a frame in
        // any other layout than the framework's own is copied into one first.
        boost::intrusive_ptr<IDataVideo> staged;
        if (!HasFrameworkLayout(original)) {
            staged = NewFrame(original.GetColorSpace(), original.GetPixelFormat(), original.GetFrameInfo());
            CopyFramePlanes(original, *staged);
        }
        const IDataVideo& source = staged ? *staged : original;
        const ConstPlanes planes = ReadPlanes(source);
        const Planes target = WritePlanes(destination);
        const int width = SizeOf(source).first;
        const int height = SizeOf(source).second;
        // Same size: the filter only shapes chroma upsampling. SWS_ACCURATE_RND and SWS_FULL_CHR_H_INT
        // would halve the speed (11.5 against 6.3 ms for a 1080p 10-bit frame) for colours that are
        // already within 3 levels.
        SwsSetup setup;
        setup.srcWidth = setup.dstWidth = width;
        setup.srcHeight = setup.dstHeight = height;
        setup.srcFormat = in;
        setup.dstFormat = out;
        setup.flags = SWS_BILINEAR;
        setup.colorspace = SwsColorspaceOf(matrix);
        setup.srcFullRange = sourceFull;
        setup.dstFullRange = targetFull;
        SwsContext* context = ThreadSwsContext(setup);
        if (context == nullptr) {
            throw std::runtime_error(std::string(kEffectName) + ": libswscale refused " + av_get_pix_fmt_name(in) +
                                     " to " + av_get_pix_fmt_name(out));
        }
        // It refuses some sizes at this point (Bayer input of one row): the frame would keep
        // whatever its memory held.
        if (sws_scale(context, planes.data.data(), planes.stride.data(), 0, height, target.data.data(),
                      target.stride.data()) <= 0) {
            throw std::invalid_argument(std::string(kEffectName) + ": libswscale refused a " + std::to_string(width) +
                                        " x " + std::to_string(height) + " frame in " + av_get_pix_fmt_name(in));
        }
    });
}

// How to convert, chosen before any frame is made; throws std::invalid_argument naming the format
// that neither libyuv nor libswscale handles.
Conversion PlanConversion(PixFmt sourceFormat, PixFmt targetFormat, Matrix matrix)
{
    if (sourceFormat == targetFormat) {
        const std::optional<PackedRgb> packed = PackedRgbOf(targetFormat);
        const bool filler = packed && packed->step == 4 && !packed->hasAlpha;
        return [filler, packed](const IDataVideo& source, IDataVideo& destination) {
            CopyFramePlanes(source, destination);
            if (filler) {
                const Planes target = WritePlanes(destination);
                const auto [width, height] = SizeOf(destination);
                SetOpaque(target.data[0], target.stride[0], width, height, packed->fourth);
            }
        };
    }
    if (const std::optional<YuvSource> yuv = YuvSourceOf(sourceFormat)) {
        if (const std::optional<PackedRgb> out = PackedRgbOf(targetFormat)) {
            if (std::optional<Conversion> conversion = PlanYuvToRgb(*yuv, *out, matrix)) {
                return std::move(*conversion);
            }
        }
    }
    if (std::optional<Conversion> conversion = PlanPackedRgb(sourceFormat, targetFormat)) {
        return std::move(*conversion);
    }
    if (std::optional<Conversion> conversion = PlanSwscale(sourceFormat, targetFormat, matrix)) {
        return std::move(*conversion);
    }
    const AVPixelFormat in = ToAvPixelFormat(sourceFormat);
    const bool readable = in != AV_PIX_FMT_NONE && sws_isSupportedInput(in) != 0;
    const PixFmt culprit = readable ? targetFormat : sourceFormat;
    throw std::invalid_argument(std::string(kEffectName) + ": pixel format " + FormatLabel(culprit) +
                                (readable ? " cannot be written" : " is not supported") + " (converting " +
                                FormatLabel(sourceFormat) + " to " + FormatLabel(targetFormat) + ")");
}

// The listed format that loses nothing the source has: the first with alpha for a source with
// alpha, the first grey one for a grey source, otherwise the first; the first when none fits.
PixFmt ChooseTarget(PixFmt sourceFormat, const std::vector<PixFmt>& formats)
{
    const FormatTraits source = TraitsOf(sourceFormat);
    auto firstWhere = [&formats](auto predicate) {
        const auto found = std::find_if(formats.begin(), formats.end(), predicate);
        return found != formats.end() ? *found : formats.front();
    };
    if (source.hasAlpha) {
        return firstWhere([](PixFmt format) { return TraitsOf(format).hasAlpha; });
    }
    if (source.isGrey) {
        return firstWhere([](PixFmt format) { return TraitsOf(format).isGrey; });
    }
    return formats.front();
}

class PixelFormatConverter final : public RefCounted<IEffect> {
public:
    bool SetSettings(const ISettings& settings) override
    {
        const auto& typed = CheckedSettings<SettingsPixelFormatConverter>(settings, kEffectName);
        if (typed.GetFormats().empty()) {
            throw std::invalid_argument(std::string(kEffectName) + ": the settings list no pixel format");
        }
        m_settings.Set(typed);
        return true;
    }

    bool Process(boost::intrusive_ptr<IDataVideo>& frame) override
    {
        const std::shared_ptr<const SettingsPixelFormatConverter> settings = m_settings.Get();
        if (settings == nullptr) {
            throw std::logic_error(std::string(kEffectName) + ": Process called before SetSettings");
        }
        if (!frame) {
            throw std::invalid_argument(std::string(kEffectName) + ": no frame to process");
        }
        const std::vector<PixFmt>& formats = settings->GetFormats();
        const PixFmt sourceFormat = frame->GetPixelFormat();
        if (settings->IsPassThrough() && std::find(formats.begin(), formats.end(), sourceFormat) != formats.end()) {
            return false;
        }
        // Counts this call among the callers at work, for the worker pool's banding.
        const Core::Details::ConversionScope scope;
        const PixFmt targetFormat = ChooseTarget(sourceFormat, formats);
        const Conversion convert = PlanConversion(sourceFormat, targetFormat, MatrixOf(frame->GetColorSpace()));
        boost::intrusive_ptr<IDataVideo> converted =
            NewFrame(frame->GetColorSpace(), targetFormat, frame->GetFrameInfo());
        convert(*frame, *converted);
        frame = std::move(converted);
        return true;
    }

private:
    // A copy: the caller's settings object may be gone while this effect converts.
    HeldSettings<SettingsPixelFormatConverter> m_settings;
};

} // namespace

boost::intrusive_ptr<IEffect> CreatePixelFormatConverter()
{
    return MakeRefCounted<PixelFormatConverter>();
}

} // namespace Effects
} // namespace Proc
} // namespace Ostrind
