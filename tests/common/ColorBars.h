// SPDX-License-Identifier: MIT
#pragma once

// Eight vertical colour bars as test frames, with the colours they should decode to.
//
// The bars are 75% bars (white, yellow, cyan, green, magenta, red, blue, black), each of the
// three components either 0 or 75% of full scale, encoded with BT.709 coefficients in limited
// range (Y 16..235, Cb/Cr 16..240). Decoded back to 8-bit RGB they give 191 for a 75% component
// and 0 for an absent one (within 1). A decoder using BT.601 instead gives visibly other colours:
// green comes out near (15, 223, 5), red near (175, 0, 2).
//
// Bar i covers the columns [i × width / 8, (i + 1) × width / 8); BarAt() gives the bar of a
// column. Frames come from the framework's built-in frame factory.

#include "../../tools/common/ColorBars.h"

#include <Ostrind/Framework.h>

#include <boost/intrusive_ptr.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace Ostrind {
namespace Testing {

using MediaUtilTools::BarYuv;

struct BarRgb {
    std::uint8_t r;
    std::uint8_t g;
    std::uint8_t b;
};

using MediaUtilTools::kBarCount;

// The bars in BT.709 limited range, rounded to the nearest code: the preview tool's own.
using MediaUtilTools::kBarsYuv709;

// What each bar decodes to: 75% of 255 is 191.
inline constexpr std::array<BarRgb, kBarCount> kBarsRgb = {{
    {191, 191, 191}, // white
    {191, 191, 0},   // yellow
    {0, 191, 191},   // cyan
    {0, 191, 0},     // green
    {191, 0, 191},   // magenta
    {191, 0, 0},     // red
    {0, 0, 191},     // blue
    {0, 0, 0},       // black
}};

inline constexpr const char* kBarNames[kBarCount] = {"white",   "yellow", "cyan", "green",
                                                     "magenta", "red",    "blue", "black"};

// The bar that column x of a picture `width` columns wide belongs to.
inline std::size_t BarAt(std::uint32_t x, std::uint32_t width)
{
    return MediaUtilTools::BarIndex(x, width);
}

// The column in the middle of bar i, far from the edges that filters blur.
inline std::uint32_t BarCentre(std::size_t bar, std::uint32_t width)
{
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(2 * bar + 1) * width) / (2 * kBarCount));
}

// A new YUV420P frame of colour bars from the built-in frame factory, owned by the caller.
// Chroma sample c takes the bar of luma column 2c. Throws what the factory throws (a zero size).
inline boost::intrusive_ptr<Proc::IDataVideo> MakeColorBarsYuv420p(std::uint32_t width, std::uint32_t height,
                                                                   std::uint32_t aspectNum, std::uint32_t aspectDen,
                                                                   const Conf::ColorSpace& colorSpace)
{
    const auto factory = Core::CoreManager::Instance().GetFrameFactory();
    auto frame =
        factory->CreateDataVideo(colorSpace, PIX_FMT_YUV420P, Conf::FrameInfo(width, height, aspectNum, aspectDen));
    const Proc::Details::PlaneTemplate<0> luma = frame->GetPlane(0);
    for (std::uint64_t row = 0; row < luma.rows; ++row) {
        std::uint8_t* line = luma.data + static_cast<std::int64_t>(row) * luma.stride;
        for (std::uint32_t x = 0; x < width; ++x) {
            line[x] = kBarsYuv709[BarAt(x, width)].y;
        }
    }
    const std::uint32_t chromaWidth = (width + 1) / 2;
    for (std::size_t index = 1; index <= 2; ++index) {
        const Proc::Details::PlaneTemplate<0> chroma = frame->GetPlane(index);
        for (std::uint64_t row = 0; row < chroma.rows; ++row) {
            std::uint8_t* line = chroma.data + static_cast<std::int64_t>(row) * chroma.stride;
            for (std::uint32_t x = 0; x < chromaWidth; ++x) {
                const BarYuv& bar = kBarsYuv709[BarAt(2 * x, width)];
                line[x] = index == 1 ? bar.u : bar.v;
            }
        }
    }
    return frame;
}

// Grey levels of the bars (BT.709 luma of kBarsRgb, full range), for grey formats.
inline constexpr std::array<std::uint8_t, kBarCount> kBarsGrey = {191, 177, 150, 137, 54, 41, 14, 0};

namespace Details {

inline std::uint8_t* RowOf(const Proc::Details::PlaneTemplate<0>& plane, std::uint64_t row)
{
    return plane.data + static_cast<std::int64_t>(row) * plane.stride;
}

inline void PutLe16(std::uint8_t* at, std::uint16_t value)
{
    at[0] = static_cast<std::uint8_t>(value & 0xff);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

// Planar YUV with chroma subsampled by 2^xShift across and 2^yShift down; bytesPerSample 2 writes
// little-endian samples of `bits` bits. Plane 3, if present, is alpha.
inline void FillPlanarYuv(Proc::IDataVideo& frame, std::uint32_t width, int xShift, int bytesPerSample, int bits,
                          std::uint8_t alpha)
{
    const int up = bits - 8;
    for (std::size_t index = 0; index < frame.GetPlaneCount(); ++index) {
        const Proc::Details::PlaneTemplate<0> plane = frame.GetPlane(index);
        const bool chroma = index == 1 || index == 2;
        const std::uint64_t samples = plane.rowBytes / static_cast<std::uint64_t>(bytesPerSample);
        for (std::uint64_t row = 0; row < plane.rows; ++row) {
            std::uint8_t* line = RowOf(plane, row);
            for (std::uint64_t x = 0; x < samples; ++x) {
                const std::uint32_t lumaX =
                    chroma ? static_cast<std::uint32_t>(x << xShift) : static_cast<std::uint32_t>(x);
                const BarYuv& bar = kBarsYuv709[BarAt(lumaX, width)];
                const std::uint8_t value = index == 0 ? bar.y : index == 1 ? bar.u : index == 2 ? bar.v : alpha;
                if (bytesPerSample == 1) {
                    line[x] = value;
                } else {
                    PutLe16(line + 2 * x, static_cast<std::uint16_t>(value << up));
                }
            }
        }
    }
}

} // namespace Details

// A new frame of colour bars in `format` from the built-in frame factory, owned by the caller.
// Formats: the 8-bit planar YUV formats 420p, 422p, 444p, 411p and 440p, yuva420p/422p/444p (alpha
// plane set to `alpha`), yuv420p10le, nv12, nv21, yuyv422, uyvy422 (all with the BT.709 limited
// values), gray8 and gray16le (kBarsGrey), rgb48le and the packed 8-bit RGB orders (kBarsRgb; alpha
// or filler bytes set to `alpha`). Throws std::invalid_argument for another format.
inline boost::intrusive_ptr<Proc::IDataVideo> MakeColorBars(PixFmt format, std::uint32_t width, std::uint32_t height,
                                                            std::uint32_t aspectNum, std::uint32_t aspectDen,
                                                            const Conf::ColorSpace& colorSpace,
                                                            std::uint8_t alpha = 255)
{
    const auto factory = Core::CoreManager::Instance().GetFrameFactory();
    auto frame = factory->CreateDataVideo(colorSpace, format, Conf::FrameInfo(width, height, aspectNum, aspectDen));
    // Byte offsets of red, green, blue and the fourth byte in the packed RGB orders.
    struct Packed {
        PixFmt format;
        int step;
        int r, g, b, fourth;
    };
    static constexpr Packed kPacked[] = {
        {PIX_FMT_BGR0, 4, 2, 1, 0, 3},   {PIX_FMT_BGRA, 4, 2, 1, 0, 3}, {PIX_FMT_RGBA, 4, 0, 1, 2, 3},
        {PIX_FMT_RGB0, 4, 0, 1, 2, 3},   {PIX_FMT_ARGB, 4, 1, 2, 3, 0}, {PIX_FMT_ABGR, 4, 3, 2, 1, 0},
        {PIX_FMT_0RGB, 4, 1, 2, 3, 0},   {PIX_FMT_0BGR, 4, 3, 2, 1, 0}, {PIX_FMT_RGB24, 3, 0, 1, 2, -1},
        {PIX_FMT_BGR24, 3, 2, 1, 0, -1},
    };
    switch (format) {
    case PIX_FMT_YUV420P:
    case PIX_FMT_YUVA420P:
        Details::FillPlanarYuv(*frame, width, 1, 1, 8, alpha);
        return frame;
    case PIX_FMT_YUV422P:
    case PIX_FMT_YUVA422P:
        Details::FillPlanarYuv(*frame, width, 1, 1, 8, alpha);
        return frame;
    case PIX_FMT_YUV444P:
    case PIX_FMT_YUV440P:
    case PIX_FMT_YUVA444P:
        Details::FillPlanarYuv(*frame, width, 0, 1, 8, alpha);
        return frame;
    case PIX_FMT_YUV411P:
        Details::FillPlanarYuv(*frame, width, 2, 1, 8, alpha);
        return frame;
    case PIX_FMT_YUV420P10LE:
        Details::FillPlanarYuv(*frame, width, 1, 2, 10, alpha);
        return frame;
    case PIX_FMT_NV12:
    case PIX_FMT_NV21: {
        const bool vFirst = format == PIX_FMT_NV21;
        const Proc::Details::PlaneTemplate<0> luma = frame->GetPlane(0);
        for (std::uint64_t row = 0; row < luma.rows; ++row) {
            for (std::uint32_t x = 0; x < width; ++x) {
                Details::RowOf(luma, row)[x] = kBarsYuv709[BarAt(x, width)].y;
            }
        }
        const Proc::Details::PlaneTemplate<0> chroma = frame->GetPlane(1);
        for (std::uint64_t row = 0; row < chroma.rows; ++row) {
            std::uint8_t* line = Details::RowOf(chroma, row);
            for (std::uint64_t x = 0; 2 * x + 1 < chroma.rowBytes; ++x) {
                const BarYuv& bar = kBarsYuv709[BarAt(static_cast<std::uint32_t>(2 * x), width)];
                line[2 * x] = vFirst ? bar.v : bar.u;
                line[2 * x + 1] = vFirst ? bar.u : bar.v;
            }
        }
        return frame;
    }
    case PIX_FMT_YUYV422:
    case PIX_FMT_UYVY422: {
        const bool yFirst = format == PIX_FMT_YUYV422;
        const Proc::Details::PlaneTemplate<0> plane = frame->GetPlane(0);
        for (std::uint64_t row = 0; row < plane.rows; ++row) {
            std::uint8_t* line = Details::RowOf(plane, row);
            for (std::uint64_t pair = 0; 4 * pair + 3 < plane.rowBytes; ++pair) {
                const std::uint32_t x = static_cast<std::uint32_t>(2 * pair);
                const BarYuv& first = kBarsYuv709[BarAt(x, width)];
                const BarYuv& second = kBarsYuv709[BarAt(std::min(x + 1, width - 1), width)];
                std::uint8_t* at = line + 4 * pair;
                at[yFirst ? 0 : 1] = first.y;
                at[yFirst ? 2 : 3] = second.y;
                at[yFirst ? 1 : 0] = first.u;
                at[yFirst ? 3 : 2] = first.v;
            }
        }
        return frame;
    }
    case PIX_FMT_GRAY8:
    case PIX_FMT_GRAY16LE: {
        const bool wide = format == PIX_FMT_GRAY16LE;
        const Proc::Details::PlaneTemplate<0> plane = frame->GetPlane(0);
        for (std::uint64_t row = 0; row < plane.rows; ++row) {
            std::uint8_t* line = Details::RowOf(plane, row);
            for (std::uint32_t x = 0; x < width; ++x) {
                const std::uint8_t level = kBarsGrey[BarAt(x, width)];
                if (wide) {
                    Details::PutLe16(line + 2 * x, static_cast<std::uint16_t>(level * 257));
                } else {
                    line[x] = level;
                }
            }
        }
        return frame;
    }
    case PIX_FMT_RGB48LE: {
        const Proc::Details::PlaneTemplate<0> plane = frame->GetPlane(0);
        for (std::uint64_t row = 0; row < plane.rows; ++row) {
            std::uint8_t* line = Details::RowOf(plane, row);
            for (std::uint32_t x = 0; x < width; ++x) {
                const BarRgb& bar = kBarsRgb[BarAt(x, width)];
                Details::PutLe16(line + 6 * x, static_cast<std::uint16_t>(bar.r * 257));
                Details::PutLe16(line + 6 * x + 2, static_cast<std::uint16_t>(bar.g * 257));
                Details::PutLe16(line + 6 * x + 4, static_cast<std::uint16_t>(bar.b * 257));
            }
        }
        return frame;
    }
    default:
        break;
    }
    for (const Packed& packed : kPacked) {
        if (packed.format != format) {
            continue;
        }
        const Proc::Details::PlaneTemplate<0> plane = frame->GetPlane(0);
        for (std::uint64_t row = 0; row < plane.rows; ++row) {
            std::uint8_t* line = Details::RowOf(plane, row);
            for (std::uint32_t x = 0; x < width; ++x) {
                const BarRgb& bar = kBarsRgb[BarAt(x, width)];
                std::uint8_t* pixel = line + static_cast<std::size_t>(packed.step) * x;
                pixel[packed.r] = bar.r;
                pixel[packed.g] = bar.g;
                pixel[packed.b] = bar.b;
                if (packed.fourth >= 0) {
                    pixel[packed.fourth] = alpha;
                }
            }
        }
        return frame;
    }
    throw std::invalid_argument("MakeColorBars: no bar writer for pixel format " +
                                std::to_string(static_cast<std::int32_t>(format)));
}

} // namespace Testing
} // namespace Ostrind
