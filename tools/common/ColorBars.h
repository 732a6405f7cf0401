// SPDX-License-Identifier: MIT
#pragma once

// The eight 75 % colour bars the preview tool shows as its built-in frame and the tests check
// pictures against: white, yellow, cyan, green, magenta, red, blue, black, each component either 0
// or 75 % of full scale. One table for both, so that they cannot drift apart.

#include <array>
#include <cstddef>
#include <cstdint>

namespace MediaUtilTools {

struct BarYuv {
    std::uint8_t y;
    std::uint8_t u;
    std::uint8_t v;
};

inline constexpr std::size_t kBarCount = 8;

// The bars in BT.709 limited range (Y 16..235, Cb/Cr 16..240), rounded to the nearest code.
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

// The bar of column x of a picture `width` wide: bar i covers [i × width / 8, (i + 1) × width / 8).
constexpr std::size_t BarIndex(std::uint64_t x, std::uint64_t width)
{
    return static_cast<std::size_t>(x * kBarCount / width);
}

} // namespace MediaUtilTools
