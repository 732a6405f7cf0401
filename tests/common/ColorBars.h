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

#include <Ostrind/Framework.h>

#include <boost/intrusive_ptr.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Ostrind {
namespace Testing {

struct BarYuv {
    std::uint8_t y;
    std::uint8_t u;
    std::uint8_t v;
};

struct BarRgb {
    std::uint8_t r;
    std::uint8_t g;
    std::uint8_t b;
};

inline constexpr std::size_t kBarCount = 8;

// The bars in BT.709 limited range, rounded to the nearest code.
inline constexpr std::array<BarYuv, kBarCount> kBarsYuv709 = {{
    {180, 128, 128}, // white
    {168, 44, 136},  // yellow
    {145, 147, 44},  // cyan
    {133, 63, 52},   // green
    {63, 193, 204},  // magenta
    {51, 109, 212},  // red
    {28, 212, 120},  // blue
    {16, 128, 128},  // black
}};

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
    return static_cast<std::size_t>(static_cast<std::uint64_t>(x) * kBarCount / width);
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

} // namespace Testing
} // namespace Ostrind
