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

inline bool operator==(const ColorSpace& a, const ColorSpace& b)
{
    return a.primaries == b.primaries && a.transfer == b.transfer && a.matrix == b.matrix;
}
inline bool operator!=(const ColorSpace& a, const ColorSpace& b)
{
    return !(a == b);
}

// A frame's size in pixels and its pixel aspect ratio aspectNum:aspectDen (1:1 is square).
struct FrameInfo {
    FrameInfo(std::uint32_t width, std::uint32_t height, std::uint32_t aspectNum, std::uint32_t aspectDen)
        : width(width), height(height), aspectNum(aspectNum), aspectDen(aspectDen)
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
