// SPDX-License-Identifier: MIT
#pragma once

#include <Ostrind/Export.h>

#include <cstdint>

namespace Ostrind {
namespace Conf {

// A colour space as three ITU-T H.273 code points.
struct ColorSpace {
    std::int32_t primaries;
    std::int32_t transfer;
    std::int32_t matrix;
};

// The ITU-T H.273 code points by name (ColourPrimaries, TransferCharacteristics and
// MatrixCoefficients), as 32-bit values that a ColorSpace holds. Codes H.273 reserves have no name.
namespace Primaries {
inline constexpr std::int32_t BT709 = 1; // also sRGB's
inline constexpr std::int32_t Unspecified = 2;
inline constexpr std::int32_t BT470M = 4;
inline constexpr std::int32_t BT470BG = 5;   // BT.601 625-line
inline constexpr std::int32_t SMPTE170M = 6; // BT.601 525-line
inline constexpr std::int32_t SMPTE240M = 7;
inline constexpr std::int32_t Film = 8;
inline constexpr std::int32_t BT2020 = 9;
inline constexpr std::int32_t SMPTE428 = 10; // CIE XYZ
inline constexpr std::int32_t SMPTE431 = 11; // DCI-P3
inline constexpr std::int32_t SMPTE432 = 12; // Display P3
inline constexpr std::int32_t EBU3213 = 22;
} // namespace Primaries

namespace Transfer {
inline constexpr std::int32_t BT709 = 1;
inline constexpr std::int32_t Unspecified = 2;
inline constexpr std::int32_t Gamma22 = 4; // BT.470 M
inline constexpr std::int32_t Gamma28 = 5; // BT.470 BG
inline constexpr std::int32_t SMPTE170M = 6;
inline constexpr std::int32_t SMPTE240M = 7;
inline constexpr std::int32_t Linear = 8;
inline constexpr std::int32_t Log100 = 9;
inline constexpr std::int32_t Log316 = 10;
inline constexpr std::int32_t IEC61966_2_4 = 11;
inline constexpr std::int32_t BT1361 = 12;
inline constexpr std::int32_t SRGB = 13; // IEC 61966-2-1
inline constexpr std::int32_t BT2020_10 = 14;
inline constexpr std::int32_t BT2020_12 = 15;
inline constexpr std::int32_t PQ = 16; // SMPTE ST 2084
inline constexpr std::int32_t SMPTE428 = 17;
inline constexpr std::int32_t HLG = 18; // ARIB STD-B67
} // namespace Transfer

namespace Matrix {
inline constexpr std::int32_t Identity = 0; // RGB (GBR)
inline constexpr std::int32_t BT709 = 1;
inline constexpr std::int32_t Unspecified = 2;
inline constexpr std::int32_t FCC = 4;
inline constexpr std::int32_t BT470BG = 5;   // BT.601 625-line
inline constexpr std::int32_t SMPTE170M = 6; // BT.601 525-line
inline constexpr std::int32_t SMPTE240M = 7;
inline constexpr std::int32_t YCgCo = 8;
inline constexpr std::int32_t BT2020NCL = 9;
inline constexpr std::int32_t BT2020CL = 10;
inline constexpr std::int32_t SMPTE2085 = 11;
inline constexpr std::int32_t ChromaDerivedNCL = 12;
inline constexpr std::int32_t ChromaDerivedCL = 13;
inline constexpr std::int32_t ICtCp = 14;
} // namespace Matrix

inline bool operator==(const ColorSpace& a, const ColorSpace& b)
{
    return a.primaries == b.primaries && a.transfer == b.transfer && a.matrix == b.matrix;
}
inline bool operator!=(const ColorSpace& a, const ColorSpace& b)
{
    return !(a == b);
}

// sRGB (IEC 61966-2-1): BT.709 primaries, the sRGB transfer, the BT.709 matrix for YUV.
inline constexpr ColorSpace kSrgb{Primaries::BT709, Transfer::SRGB, Matrix::BT709};
// Linear light with sRGB's primaries.
inline constexpr ColorSpace kSrgbLinear{Primaries::BT709, Transfer::Linear, Matrix::BT709};

// A frame's size in pixels and its pixel aspect ratio aspectNum:aspectDen (1:1 is square).
struct FrameInfo {
    // The parameters are not named as the members, which a program's -Wshadow would report.
    FrameInfo(std::uint32_t frameWidth, std::uint32_t frameHeight, std::uint32_t pixelAspectNum,
              std::uint32_t pixelAspectDen)
        : width(frameWidth), height(frameHeight), aspectNum(pixelAspectNum), aspectDen(pixelAspectDen)
    {
    }

    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t aspectNum;
    std::uint32_t aspectDen;
};

inline bool operator==(const FrameInfo& a, const FrameInfo& b)
{
    return a.width == b.width && a.height == b.height && a.aspectNum == b.aspectNum && a.aspectDen == b.aspectDen;
}
inline bool operator!=(const FrameInfo& a, const FrameInfo& b)
{
    return !(a == b);
}

} // namespace Conf
} // namespace Ostrind
