// SPDX-License-Identifier: MIT
#include "ChromaRows.h"
#include "DeepRows.h"
#include "EffectSupport.h"
#include "Effects.h"
#include "FusedYuvRows.h"
#include "WorkerPool.h"
#include "YuvMatrices.h"

#include <Ostrind/PixFmtInfo.h>
#include <Ostrind/RefCountable.h>

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace Ostrind {
namespace Proc {
namespace Effects {

namespace {

constexpr const char* kEffectName = "PixelFormatConverter";

// BT.709 and BT.2020 (non-constant luminance) have their own matrices; anything else, the two
// BT.601 codes and unspecified included, is taken as BT.601, the common default.
Matrix MatrixOf(const Conf::ColorSpace& colorSpace) noexcept
{
    switch (colorSpace.matrix) {
    case Conf::Matrix::BT709:
        return Matrix::Bt709;
    case Conf::Matrix::BT2020NCL:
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

// The one-pass vector rows write a byte in about half the time the two-pass route takes, so a
// band needs twice the rows to outweigh waking a worker.
std::size_t FusedRowCost(const PackedRgb& out, int width) noexcept
{
    return PackedRowBytes(out, width) / 2;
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

// Rows [begin, end) of 4:2:0 or 4:2:2 YUV, each with its chroma interpolated to full width first
// (see ChromaUpsampler), through libyuv's 4:4:4 routines. `fill(chroma, row)` interpolates the
// chroma of luma row `row`; `yuv` holds the luma and alpha planes from row 0 and `dst` the
// target's row 0.
template <class Fill>
void InterpolatedRows(const PlanarYuv& yuv, bool withAlpha, const libyuv::YuvConstants* constants, const PackedRgb& out,
                      std::uint8_t* dst, int dstStride, int width, std::size_t begin, std::size_t end, const Fill& fill)
{
    ChromaUpsampler chroma(width);
    for (std::size_t row = begin; row < end; ++row) {
        fill(chroma, row);
        const PlanarYuv full{
            RowOf(yuv.y, yuv.yStride, row), yuv.yStride, chroma.U(), chroma.Stride(), chroma.V(), chroma.Stride(),
            RowOf(yuv.a, yuv.aStride, row), yuv.aStride};
        PlanarYuvToRgb(YuvLayout::I444, full, withAlpha, constants, out, RowOf(dst, dstStride, row), dstStride, width,
                       1);
    }
}

// Rows [begin, end) of 4:2:0 (halfHeight) or 4:2:2 YUV into 4-byte pixels, through the fused row:
// the bytes of InterpolatedRows with PlanarYuvToRgb's plane order.
void FusedRows(const PlanarYuv& yuv, bool halfHeight, std::size_t chromaRows, const libyuv::YuvConstants* constants,
               bool rgbOrder, std::uint8_t* dst, int dstStride, int width, std::size_t begin, std::size_t end)
{
    const std::uint8_t* const first = rgbOrder ? yuv.v : yuv.u;
    const int firstStride = rgbOrder ? yuv.vStride : yuv.uStride;
    const std::uint8_t* const second = rgbOrder ? yuv.u : yuv.v;
    const int secondStride = rgbOrder ? yuv.uStride : yuv.vStride;
    for (std::size_t row = begin; row < end; ++row) {
        const ChromaRowPair pair = halfHeight ? ChromaRowsOf(row, chromaRows) : ChromaRowPair{row, row};
        FusedYuvRowToArgb(RowOf(yuv.y, yuv.yStride, row),
                          {RowOf(first, firstStride, pair.nearer), RowOf(first, firstStride, pair.other)},
                          {RowOf(second, secondStride, pair.nearer), RowOf(second, secondStride, pair.other)},
                          *constants, RowOf(dst, dstStride, row), width);
    }
}

// Rows [begin, end) of NV12 (vFirst: NV21) into 4-byte pixels through the fused row, each row's two
// chroma rows split into planar scratch first: the bytes of InterpolatedRows with
// ChromaUpsampler::FromInterleaved.
void FusedInterleavedRows(const std::uint8_t* luma, int lumaStride, const std::uint8_t* uv, int uvStride, bool vFirst,
                          std::size_t chromaRows, const libyuv::YuvConstants* constants, bool rgbOrder,
                          std::uint8_t* dst, int dstStride, int width, std::size_t begin, std::size_t end)
{
    const auto chromaWidth = static_cast<std::size_t>((width + 1) / 2);
    std::vector<std::uint8_t> split(4 * chromaWidth);
    std::uint8_t* const evenNearer = split.data();
    std::uint8_t* const oddNearer = evenNearer + chromaWidth;
    std::uint8_t* const evenOther = oddNearer + chromaWidth;
    std::uint8_t* const oddOther = evenOther + chromaWidth;
    // libyuv's U comes first in the pair, unless R, G, B asks for V there (see PlanarYuvToRgb).
    const bool evenFirst = vFirst == rgbOrder;
    const ChromaSource first = evenFirst ? ChromaSource{evenNearer, evenOther} : ChromaSource{oddNearer, oddOther};
    const ChromaSource second = evenFirst ? ChromaSource{oddNearer, oddOther} : ChromaSource{evenNearer, evenOther};
    for (std::size_t row = begin; row < end; ++row) {
        const ChromaRowPair pair = ChromaRowsOf(row, chromaRows);
        libyuv::SplitUVPlane(RowOf(uv, uvStride, pair.nearer), 0, evenNearer, 0, oddNearer, 0,
                             static_cast<int>(chromaWidth), 1);
        libyuv::SplitUVPlane(RowOf(uv, uvStride, pair.other), 0, evenOther, 0, oddOther, 0,
                             static_cast<int>(chromaWidth), 1);
        FusedYuvRowToArgb(RowOf(luma, lumaStride, row), first, second, *constants, RowOf(dst, dstStride, row), width);
    }
}

// A packed RGB order libyuv's YUV routines write: B,G,R,X or R,G,B,X with X at byte 3, or 3-byte
// B,G,R or R,G,B.
bool IsYuvTarget(const PackedRgb& out) noexcept
{
    return (out.IsBgrOrder() || out.IsRgbOrder()) && (out.step == 3 || out.fourth == 3);
}

// What a YUV conversion settles once, before any frame: libyuv's constants, whether alpha goes to
// alpha, and whether 4:2:0 and 4:2:2 chroma is interpolated.
struct YuvRoute {
    YuvSource in;
    PackedRgb out;
    const libyuv::YuvConstants* constants;
    bool withAlpha;
    bool interpolate;
};

// A frame's planes, its target's and its size.
struct YuvFrame {
    ConstPlanes planes;
    Planes target;
    int width;
    int height;
};

YuvFrame YuvFrameOf(const IDataVideo& source, IDataVideo& destination)
{
    return {ReadPlanes(source), WritePlanes(destination), SizeOf(source).first, SizeOf(source).second};
}

// Planar YUV with its chroma interpolated row by row. Every row reads the chroma rows it needs
// wherever they lie, so bands may start on any row.
void InterpolatedPlanarFrame(const YuvRoute& route, const YuvFrame& frame)
{
    const PackedRgb& out = route.out;
    const Planes& target = frame.target;
    const ConstPlanes& planes = frame.planes;
    const int width = frame.width;
    const bool halfHeight = route.in.layout == YuvLayout::I420;
    const std::size_t chromaRows =
        halfHeight ? (static_cast<std::size_t>(frame.height) + 1) / 2 : static_cast<std::size_t>(frame.height);
    const PlanarYuv whole{planes.data[0], planes.stride[0], planes.data[1], planes.stride[1],
                          planes.data[2], planes.stride[2], planes.data[3], planes.stride[3]};
    if (!route.withAlpha && out.step == 4 && HasFusedYuvRows()) {
        // The same bytes in one pass per row, without the full-width chroma rows.
        RunInBands(static_cast<std::size_t>(frame.height), 1, FusedRowCost(out, width),
                   [&](std::size_t begin, std::size_t end) {
                       FusedRows(whole, halfHeight, chromaRows, route.constants, out.IsRgbOrder(), target.data[0],
                                 target.stride[0], width, begin, end);
                   });
        return;
    }
    RunInBands(
        static_cast<std::size_t>(frame.height), 1, PackedRowBytes(out, width), [&](std::size_t begin, std::size_t end) {
            InterpolatedRows(
                whole, route.withAlpha, route.constants, out, target.data[0], target.stride[0], width, begin, end,
                [&](ChromaUpsampler& chroma, std::size_t row) {
                    const ChromaRowPair pair = halfHeight ? ChromaRowsOf(row, chromaRows) : ChromaRowPair{row, row};
                    chroma.FromPlanar(
                        RowOf(whole.u, whole.uStride, pair.nearer), RowOf(whole.u, whole.uStride, pair.other),
                        RowOf(whole.v, whole.vStride, pair.nearer), RowOf(whole.v, whole.vStride, pair.other));
                });
        });
}

// Planar YUV through libyuv's own routines, which repeat 4:2:0 and 4:2:2 chroma.
void LibyuvPlanarFrame(const YuvRoute& route, const YuvFrame& frame)
{
    const ConstPlanes& planes = frame.planes;
    const Planes& target = frame.target;
    const bool halfHeight = route.in.layout == YuvLayout::I420;
    // libyuv decodes 4:2:0 two rows per chroma row: bands start on even rows, so that each
    // band sees the same pairs as the whole frame.
    RunInBands(static_cast<std::size_t>(frame.height), halfHeight ? 2 : 1, PackedRowBytes(route.out, frame.width),
               [&](std::size_t begin, std::size_t end) {
                   const std::size_t chroma = halfHeight ? begin / 2 : begin;
                   const PlanarYuv yuv{RowOf(planes.data[0], planes.stride[0], begin),  planes.stride[0],
                                       RowOf(planes.data[1], planes.stride[1], chroma), planes.stride[1],
                                       RowOf(planes.data[2], planes.stride[2], chroma), planes.stride[2],
                                       RowOf(planes.data[3], planes.stride[3], begin),  planes.stride[3]};
                   // The routines without alpha write 255 into the fourth byte themselves.
                   PlanarYuvToRgb(route.in.layout, yuv, route.withAlpha, route.constants, route.out,
                                  RowOf(target.data[0], target.stride[0], begin), target.stride[0], frame.width,
                                  RowCount(begin, end));
               });
}

// NV12 or NV21 with its chroma interpolated row by row.
void InterpolatedBiplanarFrame(const YuvRoute& route, const YuvFrame& frame)
{
    const PackedRgb& out = route.out;
    const ConstPlanes& planes = frame.planes;
    const Planes& target = frame.target;
    const int width = frame.width;
    const bool vFirst = route.in.layout == YuvLayout::NV21;
    const std::size_t chromaRows = (static_cast<std::size_t>(frame.height) + 1) / 2;
    if (out.step == 4 && HasFusedYuvRows()) {
        RunInBands(static_cast<std::size_t>(frame.height), 1, FusedRowCost(out, width),
                   [&](std::size_t begin, std::size_t end) {
                       FusedInterleavedRows(planes.data[0], planes.stride[0], planes.data[1], planes.stride[1], vFirst,
                                            chromaRows, route.constants, out.IsRgbOrder(), target.data[0],
                                            target.stride[0], width, begin, end);
                   });
        return;
    }
    const PlanarYuv luma{planes.data[0], planes.stride[0], nullptr, 0, nullptr, 0, nullptr, 0};
    RunInBands(
        static_cast<std::size_t>(frame.height), 1, PackedRowBytes(out, width), [&](std::size_t begin, std::size_t end) {
            InterpolatedRows(luma, false, route.constants, out, target.data[0], target.stride[0], width, begin, end,
                             [&](ChromaUpsampler& chroma, std::size_t row) {
                                 const ChromaRowPair pair = ChromaRowsOf(row, chromaRows);
                                 chroma.FromInterleaved(RowOf(planes.data[1], planes.stride[1], pair.nearer),
                                                        RowOf(planes.data[1], planes.stride[1], pair.other), vFirst);
                             });
        });
}

// NV12 or NV21 through libyuv's own routines, two rows per chroma row.
void LibyuvBiplanarFrame(const YuvRoute& route, const YuvFrame& frame)
{
    const ConstPlanes& planes = frame.planes;
    const Planes& target = frame.target;
    const bool vFirst = route.in.layout == YuvLayout::NV21;
    RunInBands(static_cast<std::size_t>(frame.height), 2, PackedRowBytes(route.out, frame.width),
               [&](std::size_t begin, std::size_t end) {
                   BiplanarYuvToRgb(vFirst, RowOf(planes.data[0], planes.stride[0], begin), planes.stride[0],
                                    RowOf(planes.data[1], planes.stride[1], begin / 2), planes.stride[1],
                                    route.constants, route.out, RowOf(target.data[0], target.stride[0], begin),
                                    target.stride[0], frame.width, RowCount(begin, end));
               });
}

// Rows [begin, end) of YUY2 or UYVY. This libyuv has no matrix-taking YUY2/UYVY routine
// (YUY2ToARGB is BT.601 only): each band unpacks its own rows to planar 4:2:2, into scratch of
// its own, then decodes them with the frame's matrix.
void PackedYuvBand(const YuvRoute& route, const YuvFrame& frame, std::size_t begin, std::size_t end)
{
    const PackedRgb& out = route.out;
    const libyuv::YuvConstants* const constants = route.constants;
    const ConstPlanes& planes = frame.planes;
    const Planes& target = frame.target;
    const int width = frame.width;
    const int chromaWidth = (width + 1) / 2;
    const int rows = RowCount(begin, end);
    const std::size_t lumaBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(rows);
    const std::size_t chromaBytes = static_cast<std::size_t>(chromaWidth) * static_cast<std::size_t>(rows);
    const std::unique_ptr<std::uint8_t[]> scratch(new std::uint8_t[lumaBytes + 2 * chromaBytes]);
    std::uint8_t* y = scratch.get();
    std::uint8_t* u = y + lumaBytes;
    std::uint8_t* v = u + chromaBytes;
    const std::uint8_t* packed = RowOf(planes.data[0], planes.stride[0], begin);
    if (route.in.layout == YuvLayout::YUY2) {
        CheckLibyuv(libyuv::YUY2ToI422(packed, planes.stride[0], y, width, u, chromaWidth, v, chromaWidth, width, rows),
                    "YUY2ToI422");
    } else {
        CheckLibyuv(libyuv::UYVYToI422(packed, planes.stride[0], y, width, u, chromaWidth, v, chromaWidth, width, rows),
                    "UYVYToI422");
    }
    const PlanarYuv yuv{y, width, u, chromaWidth, v, chromaWidth, nullptr, 0};
    std::uint8_t* const dst = RowOf(target.data[0], target.stride[0], begin);
    if (!route.interpolate) {
        PlanarYuvToRgb(YuvLayout::I422, yuv, false, constants, out, dst, target.stride[0], width, rows);
        return;
    }
    if (out.step == 4 && HasFusedYuvRows()) {
        FusedRows(yuv, false, static_cast<std::size_t>(rows), constants, out.IsRgbOrder(), dst, target.stride[0], width,
                  0, static_cast<std::size_t>(rows));
        return;
    }
    InterpolatedRows(yuv, false, constants, out, dst, target.stride[0], width, 0, static_cast<std::size_t>(rows),
                     [&](ChromaUpsampler& chroma, std::size_t row) {
                         const std::uint8_t* uRow = RowOf(u, chromaWidth, row);
                         const std::uint8_t* vRow = RowOf(v, chromaWidth, row);
                         chroma.FromPlanar(uRow, uRow, vRow, vRow);
                     });
}

// YUV sources through libyuv, or nothing when libyuv has no routine for the pair or cannot
// decode the matrix exactly. repeatChroma: 4:2:0 and 4:2:2 chroma repeated over its pixels, as
// libyuv's own routines do, instead of interpolated.
std::optional<Conversion> PlanYuvToRgb(const YuvSource& in, const PackedRgb& out, Matrix matrix, bool repeatChroma)
{
    if (!IsYuvTarget(out)) {
        return std::nullopt;
    }
    const libyuv::YuvConstants* constants = ExactYuvConstants(matrix, in.fullRange, out.IsRgbOrder());
    if (constants == nullptr) {
        return std::nullopt;
    }
    const YuvRoute route{in, out, constants, in.hasAlpha && out.hasAlpha,
                         !repeatChroma && in.layout != YuvLayout::I444};
    switch (in.layout) {
    case YuvLayout::I420:
    case YuvLayout::I422:
    case YuvLayout::I444:
        return Conversion([route](const IDataVideo& source, IDataVideo& destination) {
            const YuvFrame frame = YuvFrameOf(source, destination);
            if (route.interpolate) {
                InterpolatedPlanarFrame(route, frame);
            } else {
                LibyuvPlanarFrame(route, frame);
            }
        });
    case YuvLayout::NV12:
    case YuvLayout::NV21:
        return Conversion([route](const IDataVideo& source, IDataVideo& destination) {
            const YuvFrame frame = YuvFrameOf(source, destination);
            if (route.interpolate) {
                InterpolatedBiplanarFrame(route, frame);
            } else {
                LibyuvBiplanarFrame(route, frame);
            }
        });
    case YuvLayout::YUY2:
    case YuvLayout::UYVY:
        return Conversion([route](const IDataVideo& source, IDataVideo& destination) {
            const YuvFrame frame = YuvFrameOf(source, destination);
            RunInBands(static_cast<std::size_t>(frame.height), 1, PackedRowBytes(route.out, frame.width),
                       [&](std::size_t begin, std::size_t end) { PackedYuvBand(route, frame, begin, end); });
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

// A source of more than 8 bits per sample: 9- to 16-bit YUV (planar, biplanar or packed), RGB
// and grey, in either byte order, as libavutil describes it.
struct DeepSource {
    enum class Kind { Yuv, Rgb, Grey };
    const AVPixFmtDescriptor* desc;
    Kind kind;
    bool hasAlpha;
};

std::optional<DeepSource> DeepSourceOf(PixFmt format) noexcept
{
    const AVPixFmtDescriptor* desc = DescribeFormat(format);
    constexpr std::uint64_t kUnread = AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BAYER |
                                      AV_PIX_FMT_FLAG_FLOAT | AV_PIX_FMT_FLAG_HWACCEL;
    // Only what libswscale reads too, so that this route widens no set of formats; CIE XYZ is no
    // YUV, though libavutil marks it neither RGB nor YUV.
    const AVPixelFormat av = ToAvPixelFormat(format);
    if (desc == nullptr || (desc->flags & kUnread) != 0 || av == AV_PIX_FMT_NONE || sws_isSupportedInput(av) == 0 ||
        std::string(desc->name).rfind("xyz", 0) == 0) {
        return std::nullopt;
    }
    int depth = 0;
    for (int c = 0; c < desc->nb_components; ++c) {
        depth = std::max(depth, desc->comp[c].depth);
    }
    if (depth <= 8 || depth > 16) {
        return std::nullopt;
    }
    const bool rgb = (desc->flags & AV_PIX_FMT_FLAG_RGB) != 0;
    if (rgb && desc->nb_components < 3) {
        return std::nullopt;
    }
    const DeepSource::Kind kind =
        rgb ? DeepSource::Kind::Rgb : (desc->nb_components <= 2 ? DeepSource::Kind::Grey : DeepSource::Kind::Yuv);
    return DeepSource{desc, kind, (desc->flags & AV_PIX_FMT_FLAG_ALPHA) != 0};
}

// Where output pixel (or row) `index` reads its chroma in a plane subsampled by 2^log2: between
// samples `first` and `second`, `weight` of the way to the second.
struct ChromaTap {
    int first;
    int second;
    float weight;
};

// Co-sited (horizontal) or centred between the pixels a sample covers (vertical), clamped at the
// edges; repeated: the sample the pixel lies in.
ChromaTap ChromaTapOf(int index, int log2, int samples, bool centred, bool repeated) noexcept
{
    if (log2 == 0 || repeated) {
        const int sample = std::min(index >> log2, samples - 1);
        return {sample, sample, 0.0f};
    }
    const double scale = 1.0 / static_cast<double>(1 << log2);
    const double position = centred ? (index + 0.5) * scale - 0.5 : index * scale;
    const double base = std::floor(position);
    const int first = std::clamp(static_cast<int>(base), 0, samples - 1);
    const int second = std::clamp(static_cast<int>(base) + 1, 0, samples - 1);
    return {first, second, static_cast<float>(position - base)};
}

// The row loops of deep-colour decoding, on pointers that never overlap, so that the compiler
// vectorises them.
void Normalise(const std::uint16_t* __restrict raw, int count, int shift, unsigned mask, float scale, float offset,
               float* __restrict into) noexcept
{
    // SSE2 has no unsigned conversion to float, so the compiler leaves this loop scalar.
    NormaliseSamples(raw, count, shift, mask, scale, offset, into);
}

struct YuvToRgbWeights {
    float crToR;
    float cbToG;
    float crToG;
    float cbToB;
};

void YuvRowToRgb(const float* __restrict luma, const float* __restrict cb, const float* __restrict cr, int count,
                 YuvToRgbWeights k, float* __restrict red, float* __restrict green, float* __restrict blue) noexcept
{
    for (int x = 0; x < count; ++x) {
        red[x] = luma[x] + k.crToR * cr[x];
        green[x] = luma[x] + k.cbToG * cb[x] + k.crToG * cr[x];
        blue[x] = luma[x] + k.cbToB * cb[x];
    }
}

void RgbRowToLuma(const float* __restrict red, const float* __restrict green, const float* __restrict blue, int count,
                  const LumaWeights& weights, float* __restrict luma) noexcept
{
    const float kr = static_cast<float>(weights.kr);
    const float kb = static_cast<float>(weights.kb);
    const float kg = 1.0f - kr - kb;
    for (int x = 0; x < count; ++x) {
        luma[x] = kr * red[x] + kg * green[x] + kb * blue[x];
    }
}

// Four rows of levels into 4-byte pixels, each level at its byte.
void PackPixels(const std::uint8_t* __restrict first, const std::uint8_t* __restrict second,
                const std::uint8_t* __restrict third, const std::uint8_t* __restrict fourth, int count,
                const std::array<int, 4>& shifts, std::uint32_t* __restrict pixels) noexcept
{
    for (int x = 0; x < count; ++x) {
        pixels[x] =
            static_cast<std::uint32_t>(first[x]) << shifts[0] | static_cast<std::uint32_t>(second[x]) << shifts[1] |
            static_cast<std::uint32_t>(third[x]) << shifts[2] | static_cast<std::uint32_t>(fourth[x]) << shifts[3];
    }
}

// Component c of `row` as value × scale + offset, `count` values, its low `dropBits` bits left out
// (alpha keeps its high 8). Little-endian samples of 16-bit containers (planar, or interleaved as
// in P010) are read directly, the rest through libavutil.
void ReadComponent(const AVPixFmtDescriptor& desc, const ConstPlanes& planes, int c, int row, int count, float scale,
                   float offset, int dropBits, std::vector<std::uint16_t>& samples, float* into)
{
    const AVComponentDescriptor& comp = desc.comp[c];
    if ((desc.flags & AV_PIX_FMT_FLAG_BE) == 0 && comp.step % 2 == 0 && comp.offset % 2 == 0 &&
        comp.depth + comp.shift <= 16) {
        const std::uint8_t* const line =
            RowOf(planes.data[static_cast<std::size_t>(comp.plane)],
                  planes.stride[static_cast<std::size_t>(comp.plane)], static_cast<std::size_t>(row)) +
            comp.offset;
        const int step = comp.step / 2;
        std::uint16_t* const raw = samples.data();
        if (step == 1) {
            std::memcpy(raw, line, 2 * static_cast<std::size_t>(count));
        } else {
            for (int x = 0; x < count; ++x) {
                std::memcpy(raw + x, line + 2 * static_cast<std::ptrdiff_t>(x) * step, sizeof *raw);
            }
        }
        Normalise(raw, count, comp.shift + dropBits, (1u << (comp.depth - dropBits)) - 1, scale, offset, into);
        return;
    }
    // libavutil takes the pointer array as non-const.
    ConstPlanes readable = planes;
    av_read_image_line2(samples.data(), readable.data.data(), readable.stride.data(), &desc, 0, row, c, count, 0, 2);
    Normalise(samples.data(), count, dropBits, 0xffffu >> dropBits, scale, offset, into);
}

// `weight` of the way from row a to row b.
void BlendRows(const float* __restrict a, const float* __restrict b, float weight, int count,
               float* __restrict out) noexcept
{
    for (int x = 0; x < count; ++x) {
        out[x] = a[x] + (b[x] - a[x]) * weight;
    }
}

// Chroma at chroma width to full width: co-sited 4:2:x (even pixels on a sample, odd ones midway
// to the next), repeated, or through the taps of any other subsampling.
void WidenChroma(const float* __restrict chroma, int chromaWidth, int log2w, bool repeated,
                 const std::vector<ChromaTap>& taps, float* __restrict full, int width) noexcept
{
    if (log2w == 1) {
        const int pairs = width / 2;
        const int inner = std::min(pairs, chromaWidth - 1);
        if (repeated) {
            for (int i = 0; i < inner; ++i) {
                full[2 * i] = full[2 * i + 1] = chroma[i];
            }
        } else {
            for (int i = 0; i < inner; ++i) {
                full[2 * i] = chroma[i];
                full[2 * i + 1] = 0.5f * (chroma[i] + chroma[i + 1]);
            }
        }
        for (int x = 2 * inner; x < width; ++x) {
            full[x] = chroma[chromaWidth - 1];
        }
        return;
    }
    for (int x = 0; x < width; ++x) {
        const ChromaTap& tap = taps[static_cast<std::size_t>(x)];
        const float a = chroma[tap.first];
        full[x] = a + (chroma[tap.second] - a) * tap.weight;
    }
}

// Values in [0, 1] to 8-bit levels, rounded to the nearest; 16 at a time with SSE2, which the
// compiler does not find by itself.
void Levels(const float* __restrict values, int count, std::uint8_t* __restrict levels) noexcept
{
    int x = 0;
#if defined(__SSE2__)
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 full = _mm_set1_ps(255.0f);
    const __m128 half = _mm_set1_ps(0.5f);
    for (; x + 16 <= count; x += 16) {
        __m128i quads[4];
        for (int k = 0; k < 4; ++k) {
            const __m128 clamped = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(values + x + 4 * k), zero), one);
            quads[k] = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(clamped, full), half));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(levels + x),
                         _mm_packus_epi16(_mm_packs_epi32(quads[0], quads[1]), _mm_packs_epi32(quads[2], quads[3])));
    }
#endif
    for (; x < count; ++x) {
        const float clamped = std::min(std::max(values[x], 0.0f), 1.0f);
        levels[x] = static_cast<std::uint8_t>(static_cast<int>(clamped * 255.0f + 0.5f));
    }
}

// How a deep source's components become values, value × scale + offset: luma, RGB, grey and
// alpha onto [0, 1], chroma onto [-0.5, 0.5]. `alpha` is the component read as alpha, or -1.
struct ComponentScaling {
    std::array<float, 4> scale{};
    std::array<float, 4> offset{};
};

ComponentScaling ComponentScalingOf(const AVPixFmtDescriptor& desc, bool yuv, int alpha) noexcept
{
    ComponentScaling scaling;
    for (int c = 0; c < desc.nb_components; ++c) {
        const std::size_t index = static_cast<std::size_t>(c);
        const float steps = static_cast<float>(1 << (desc.comp[c].depth - 8));
        if (c == alpha) {
            // Alpha narrowed to its high 8 bits, as libswscale narrows it: 8-bit alpha written
            // deeper (255 as 1020 of 1023) comes back as it was, where rounding gives 254.
            scaling.scale[index] = 1.0f / 255.0f;
        } else if (!yuv || c == 3) {
            scaling.scale[index] = 1.0f / static_cast<float>((1 << desc.comp[c].depth) - 1);
        } else if (c == 0) {
            scaling.scale[index] = 1.0f / (219.0f * steps);
            scaling.offset[index] = -16.0f / 219.0f;
        } else {
            scaling.scale[index] = 1.0f / (224.0f * steps);
            scaling.offset[index] = -128.0f / 224.0f;
        }
    }
    return scaling;
}

YuvToRgbWeights YuvToRgbWeightsOf(const LumaWeights& weights) noexcept
{
    const float kr = static_cast<float>(weights.kr);
    const float kb = static_cast<float>(weights.kb);
    const float kg = 1.0f - kr - kb;
    const float crToR = 2.0f * (1.0f - kr);
    const float cbToB = 2.0f * (1.0f - kb);
    return {crToR, -kb * cbToB / kg, -kr * crToR / kg, cbToB};
}

// What every row of a deep-colour frame shares, worked out once per frame.
struct DeepFrame {
    DeepFrame(const DeepSource& in, const PackedRgb& target, bool toGrey, Matrix matrix, bool repeated, int frameWidth,
              int frameHeight);

    const AVPixFmtDescriptor& desc;
    PackedRgb out;
    bool grey;
    bool repeatChroma;
    int width;
    bool yuv;
    bool rgb;
    int log2w;
    int log2h;
    int chromaWidth;
    int chromaHeight;
    bool needChroma;
    int alpha;
    ComponentScaling scaling;
    LumaWeights weights;
    YuvToRgbWeights yuvWeights;
    std::array<int, 4> shifts;
    bool onePass;
    DeepRowWeights rowWeights;
    // Where each pixel reads its chroma, for subsamplings other than 4:2:x.
    std::vector<ChromaTap> taps;
};

DeepFrame::DeepFrame(const DeepSource& in, const PackedRgb& target, bool toGrey, Matrix matrix, bool repeated,
                     int frameWidth, int frameHeight)
    : desc(*in.desc), out(target), grey(toGrey), repeatChroma(repeated), width(frameWidth),
      yuv(in.kind == DeepSource::Kind::Yuv), rgb(in.kind == DeepSource::Kind::Rgb), log2w(yuv ? desc.log2_chroma_w : 0),
      log2h(yuv ? desc.log2_chroma_h : 0), chromaWidth(-((-frameWidth) >> log2w)),
      chromaHeight(-((-frameHeight) >> log2h)), needChroma(!grey || rgb),
      alpha(in.hasAlpha && out.hasAlpha ? (in.kind == DeepSource::Kind::Grey ? 1 : 3) : -1),
      scaling(ComponentScalingOf(desc, yuv, alpha)), weights(WeightsOf(matrix)),
      yuvWeights(YuvToRgbWeightsOf(weights)), shifts{8 * out.r, 8 * out.g, 8 * out.b, 8 * std::max(out.fourth, 0)},
      // The commonest case in one pass per row: co-sited 4:2:x from 16-bit little-endian
      // luma to 4-byte pixels without alpha.
      onePass(yuv && !grey && log2w == 1 && !repeatChroma && alpha < 0 && out.step == 4 &&
              (desc.flags & AV_PIX_FMT_FLAG_BE) == 0 && desc.comp[0].step == 2 && desc.comp[0].offset % 2 == 0 &&
              desc.comp[0].depth + desc.comp[0].shift <= 16),
      rowWeights{desc.comp[0].shift,
                 (1u << desc.comp[0].depth) - 1,
                 scaling.scale[0],
                 scaling.offset[0],
                 yuvWeights.crToR,
                 yuvWeights.cbToG,
                 yuvWeights.crToG,
                 yuvWeights.cbToB,
                 shifts}
{
    if (needChroma && yuv && log2w != 1) {
        for (int x = 0; x < width; ++x) {
            taps.push_back(ChromaTapOf(x, log2w, chromaWidth, false, repeatChroma));
        }
    }
}

// The rows of one band of a deep-colour frame, with scratch rows of its own, made once per band.
class DeepBand {
public:
    DeepBand(const DeepFrame& frame, const ConstPlanes& planes, const Planes& target);

    void WriteRow(std::size_t r);

private:
    void Read(int c, int row, int count, float* into);
    const float* ChromaRow(int c, int row, int keep);
    void WriteOnePassRow(std::size_t r);
    void ReadComponents(int row);
    void WriteGrey(std::uint8_t* dst);
    void WritePixels(std::uint8_t* dst);

    const DeepFrame& m_frame;
    const ConstPlanes& m_planes;
    const Planes& m_target;
    const std::size_t m_w;
    std::vector<std::uint16_t> m_samples;
    // Rows of floats: four components, red, green, blue, a blended chroma row, and two chroma
    // rows per channel as read; then a row of levels per channel.
    std::vector<float> m_values;
    std::vector<std::uint8_t> m_levels;
    std::vector<std::uint32_t> m_packedRow;
    float* const m_component[4];
    float* const m_red;
    float* const m_green;
    float* const m_blue;
    float* const m_blended;
    float* const m_held;
    std::uint8_t* const m_level[4];
    // The last two chroma rows read for each channel: consecutive luma rows share them, so each
    // is read about once.
    std::array<std::array<int, 2>, 2> m_heldRows{{{-1, -1}, {-1, -1}}};
};

DeepBand::DeepBand(const DeepFrame& frame, const ConstPlanes& planes, const Planes& target)
    : m_frame(frame), m_planes(planes), m_target(target), m_w(static_cast<std::size_t>(frame.width)), m_samples(m_w),
      m_values(12 * m_w), m_levels(4 * m_w, 255),
      m_packedRow(frame.out.step == 4 ? m_w : 0), m_component{m_values.data(), m_values.data() + m_w,
                                                              m_values.data() + 2 * m_w, m_values.data() + 3 * m_w},
      m_red(m_values.data() + 4 * m_w), m_green(m_values.data() + 5 * m_w), m_blue(m_values.data() + 6 * m_w),
      m_blended(m_values.data() + 7 * m_w),
      m_held(m_values.data() + 8 * m_w), m_level{m_levels.data(), m_levels.data() + m_w, m_levels.data() + 2 * m_w,
                                                 m_levels.data() + 3 * m_w}
{
}

void DeepBand::Read(int c, int row, int count, float* into)
{
    const AVPixFmtDescriptor& desc = m_frame.desc;
    ReadComponent(desc, m_planes, c, row, count, m_frame.scaling.scale[static_cast<std::size_t>(c)],
                  m_frame.scaling.offset[static_cast<std::size_t>(c)], c == m_frame.alpha ? desc.comp[c].depth - 8 : 0,
                  m_samples, into);
}

// Chroma row `row` of channel c, read unless held; a read replaces the held row other than `keep`.
const float* DeepBand::ChromaRow(int c, int row, int keep)
{
    std::array<int, 2>& rows = m_heldRows[static_cast<std::size_t>(c - 1)];
    float* const slots[2] = {m_held + static_cast<std::size_t>(2 * (c - 1)) * m_w,
                             m_held + static_cast<std::size_t>(2 * (c - 1) + 1) * m_w};
    for (std::size_t slot = 0; slot < 2; ++slot) {
        if (rows[slot] == row) {
            return slots[slot];
        }
    }
    const std::size_t slot = rows[0] == keep ? 1 : 0;
    Read(c, row, m_frame.chromaWidth, slots[slot]);
    rows[slot] = row;
    return slots[slot];
}

void DeepBand::WriteRow(std::size_t r)
{
    if (m_frame.onePass) {
        WriteOnePassRow(r);
        return;
    }
    ReadComponents(static_cast<int>(r));
    std::uint8_t* const dst = RowOf(m_target.data[0], m_target.stride[0], r);
    if (m_frame.grey) {
        WriteGrey(dst);
        return;
    }
    WritePixels(dst);
}

void DeepBand::WriteOnePassRow(std::size_t r)
{
    const int row = static_cast<int>(r);
    const ChromaTap tap = ChromaTapOf(row, m_frame.log2h, m_frame.chromaHeight, true, m_frame.repeatChroma);
    const bool blend = tap.second != tap.first && tap.weight != 0.0f;
    ChromaRows chroma[2] = {};
    for (int c = 1; c <= 2; ++c) {
        const float* const nearer = ChromaRow(c, tap.first, tap.second);
        chroma[c - 1] = blend ? ChromaRows{nearer, ChromaRow(c, tap.second, tap.first), tap.weight}
                              : ChromaRows{nearer, nearer, 0.0f};
    }
    const AVComponentDescriptor& lumaComp = m_frame.desc.comp[0];
    const std::uint8_t* const line = RowOf(m_planes.data[static_cast<std::size_t>(lumaComp.plane)],
                                           m_planes.stride[static_cast<std::size_t>(lumaComp.plane)], r) +
                                     lumaComp.offset;
    DeepYuvRowToPixels(reinterpret_cast<const std::uint16_t*>(line), chroma[0], chroma[1], m_frame.width,
                       m_frame.chromaWidth, m_frame.rowWeights,
                       reinterpret_cast<std::uint32_t*>(RowOf(m_target.data[0], m_target.stride[0], r)));
}

// The row's components at full width into m_component: chroma interpolated for YUV, alpha last.
void DeepBand::ReadComponents(int row)
{
    const DeepFrame& f = m_frame;
    Read(0, row, f.width, m_component[0]);
    if (f.needChroma && f.yuv) {
        const ChromaTap tap = ChromaTapOf(row, f.log2h, f.chromaHeight, true, f.repeatChroma);
        for (int c = 1; c <= 2; ++c) {
            const float* chroma = ChromaRow(c, tap.first, tap.second);
            if (tap.second != tap.first && tap.weight != 0.0f) {
                BlendRows(chroma, ChromaRow(c, tap.second, tap.first), tap.weight, f.chromaWidth, m_blended);
                chroma = m_blended;
            }
            WidenChroma(chroma, f.chromaWidth, f.log2w, f.repeatChroma, f.taps, m_component[c], f.width);
        }
    } else if (f.needChroma) {
        Read(1, row, f.width, m_component[1]);
        Read(2, row, f.width, m_component[2]);
    }
    if (f.alpha >= 0) {
        Read(f.alpha, row, f.width, m_component[3]);
    }
}

void DeepBand::WriteGrey(std::uint8_t* dst)
{
    // Y' of the frame's matrix; luma itself for YUV and grey sources.
    if (m_frame.rgb) {
        RgbRowToLuma(m_component[0], m_component[1], m_component[2], m_frame.width, m_frame.weights, m_red);
    }
    Levels(m_frame.rgb ? m_red : m_component[0], m_frame.width, dst);
}

void DeepBand::WritePixels(std::uint8_t* dst)
{
    const DeepFrame& f = m_frame;
    const int width = f.width;
    const float* colours[3] = {m_component[0], m_component[0], m_component[0]};
    if (f.yuv) {
        YuvRowToRgb(m_component[0], m_component[1], m_component[2], width, f.yuvWeights, m_red, m_green, m_blue);
        colours[0] = m_red;
        colours[1] = m_green;
        colours[2] = m_blue;
    } else if (f.rgb) {
        colours[1] = m_component[1];
        colours[2] = m_component[2];
    }
    for (std::size_t c = 0; c < 3; ++c) {
        Levels(colours[c], width, m_level[c]);
    }
    if (f.alpha >= 0) {
        Levels(m_component[3], width, m_level[3]);
    }
    if (f.out.step == 4) {
        // Whole pixels at once; the fourth byte is alpha or 255.
        PackPixels(m_level[0], m_level[1], m_level[2], m_level[3], width, f.shifts, m_packedRow.data());
        std::memcpy(dst, m_packedRow.data(), 4 * m_w);
    } else {
        const PackedRgb out = f.out;
        const std::uint8_t* const level[3] = {m_level[0], m_level[1], m_level[2]};
        for (int x = 0; x < width; ++x) {
            std::uint8_t* const pixel = dst + 3 * static_cast<std::ptrdiff_t>(x);
            pixel[out.r] = level[0][x];
            pixel[out.g] = level[1][x];
            pixel[out.b] = level[2][x];
        }
    }
}

// Deep sources into 8-bit packed RGB or grey, in floating point from the samples as stored, and
// rounded to the nearest level, with 4:2:0 and 4:2:2 chroma interpolated at MPEG-2 siting (or
// repeated). YUV is limited range with the frame's matrix; RGB and grey are full range. Each
// row is made from the source alone, so bands may start anywhere.
std::optional<Conversion> PlanDeepColour(PixFmt sourceFormat, PixFmt targetFormat, Matrix matrix, bool repeatChroma)
{
    const std::optional<DeepSource> in = DeepSourceOf(sourceFormat);
    const std::optional<PackedRgb> packed = PackedRgbOf(targetFormat);
    const bool grey = targetFormat == PIX_FMT_GRAY8;
    if (!in || (!packed && !grey)) {
        return std::nullopt;
    }
    const PackedRgb out = packed ? *packed : PackedRgb{1, 0, 0, 0, -1, false};
    return Conversion([in, out, grey, matrix, repeatChroma](const IDataVideo& source, IDataVideo& destination) {
        const ConstPlanes planes = ReadPlanes(source);
        const Planes target = WritePlanes(destination);
        const int width = SizeOf(source).first;
        const int height = SizeOf(source).second;
        const DeepFrame frame(*in, out, grey, matrix, repeatChroma, width, height);
        RunInBands(static_cast<std::size_t>(height), 1, 4 * PackedRowBytes(out, width),
                   [&](std::size_t begin, std::size_t end) {
                       DeepBand band(frame, planes, target);
                       for (std::size_t r = begin; r < end; ++r) {
                           band.WriteRow(r);
                       }
                   });
    });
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
        // Same size: the filter only shapes chroma upsampling. What still comes here is 8-bit and
        // rarer (4:1:1, 4:4:0, RGB into grey, other orders): SWS_ACCURATE_RND and
        // SWS_FULL_CHR_H_INT would halve the speed for colours that are already within 3 levels.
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
Conversion PlanConversion(PixFmt sourceFormat, PixFmt targetFormat, Matrix matrix, bool repeatChroma)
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
            if (std::optional<Conversion> conversion = PlanYuvToRgb(*yuv, *out, matrix, repeatChroma)) {
                return std::move(*conversion);
            }
        }
    }
    if (std::optional<Conversion> conversion = PlanDeepColour(sourceFormat, targetFormat, matrix, repeatChroma)) {
        return std::move(*conversion);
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
        const Conversion convert =
            PlanConversion(sourceFormat, targetFormat, MatrixOf(frame->GetColorSpace()), settings->IsChromaRepeated());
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
