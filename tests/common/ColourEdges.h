// SPDX-License-Identifier: MIT
#pragma once

// A 4:2:0 picture of colour edges on black, the hardest case for chroma upsampling: 1-pixel
// lines and small blocks in saturated colours, encoded in BT.709 limited range with each chroma
// sample filtered down at its MPEG-2 site (co-sited with the even luma columns, midway between
// two luma rows).

#include <Ostrind/Framework.h>

#include <boost/intrusive_ptr.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace Ostrind {
namespace Testing {

// Codes of a YUV420P picture, row by row: luma width × height, chroma at half size rounded up.
struct Yuv420Codes {
    int width = 0;
    int height = 0;
    std::vector<int> y;
    std::vector<int> u;
    std::vector<int> v;
};

inline Yuv420Codes ColourEdgeCodes(int width, int height)
{
    constexpr std::array<std::array<double, 3>, 7> kColours = {{
        {1, 0, 0},
        {0, 1, 0},
        {0, 0, 1},
        {1, 1, 0},
        {0, 1, 1},
        {1, 0, 1},
        {1, 0.5, 0},
    }};
    std::vector<std::array<double, 3>> rgb(static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
                                           {0, 0, 0});
    auto paint = [&](int x, int y, const std::array<double, 3>& colour) {
        if (x >= 0 && y >= 0 && x < width && y < height) {
            rgb[static_cast<std::size_t>(y * width + x)] = colour;
        }
    };
    std::uint32_t state = 12345;
    auto next = [&state](std::uint32_t range) {
        state = state * 1664525u + 1013904223u;
        return static_cast<int>((state >> 8) % range);
    };
    for (int x = 5, i = 0; x < width; x += 37, ++i) {
        for (int y = 0; y < height; ++y) {
            paint(x, y, kColours[static_cast<std::size_t>(i) % kColours.size()]);
        }
    }
    for (int y = 3, i = 0; y < height; y += 29, ++i) {
        for (int x = 0; x < width; ++x) {
            paint(x, y, kColours[static_cast<std::size_t>(i + 3) % kColours.size()]);
        }
    }
    // About one block per 700 pixels, 2 to 7 pixels square, anywhere.
    for (int block = 0; block < width * height / 700; ++block) {
        const int x0 = next(static_cast<std::uint32_t>(width));
        const int y0 = next(static_cast<std::uint32_t>(height));
        const int size = 2 + next(6);
        const auto& colour = kColours[static_cast<std::size_t>(next(kColours.size()))];
        for (int y = y0; y < y0 + size; ++y) {
            for (int x = x0; x < x0 + size; ++x) {
                paint(x, y, colour);
            }
        }
    }
    constexpr double kr = 0.2126;
    constexpr double kb = 0.0722;
    std::vector<double> cb(rgb.size());
    std::vector<double> cr(rgb.size());
    Yuv420Codes codes;
    codes.width = width;
    codes.height = height;
    for (std::size_t i = 0; i < rgb.size(); ++i) {
        const auto [r, g, b] = rgb[i];
        const double luma = kr * r + (1 - kr - kb) * g + kb * b;
        cb[i] = (b - luma) / (2 * (1 - kb));
        cr[i] = (r - luma) / (2 * (1 - kr));
        codes.y.push_back(static_cast<int>(std::lround(16 + 219 * luma)));
    }
    // Chroma sample (i, j) sits at luma (2i, 2j + 0.5): [1 2 1] / 4 across, the two rows averaged.
    for (const bool blue : {true, false}) {
        const std::vector<double>& plane = blue ? cb : cr;
        std::vector<int>& out = blue ? codes.u : codes.v;
        auto at = [&](int x, int y) {
            return plane[static_cast<std::size_t>(std::clamp(y, 0, height - 1) * width + std::clamp(x, 0, width - 1))];
        };
        for (int j = 0; j < (height + 1) / 2; ++j) {
            for (int i = 0; i < (width + 1) / 2; ++i) {
                double sum = 0;
                for (int row = 2 * j; row <= 2 * j + 1; ++row) {
                    sum += at(2 * i - 1, row) + 2 * at(2 * i, row) + at(2 * i + 1, row);
                }
                out.push_back(static_cast<int>(std::lround(128 + 224 * sum / 8)));
            }
        }
    }
    return codes;
}

// The codes as a YUV420P frame of square pixels from the framework's frame factory.
inline boost::intrusive_ptr<Proc::IDataVideo> MakeYuv420pFrame(const Yuv420Codes& codes,
                                                               const Conf::ColorSpace& colorSpace)
{
    auto frame = Core::CoreManager::Instance().GetFrameFactory()->CreateDataVideo(
        colorSpace, PIX_FMT_YUV420P,
        Conf::FrameInfo(static_cast<std::uint32_t>(codes.width), static_cast<std::uint32_t>(codes.height), 1, 1));
    const std::array<const std::vector<int>*, 3> planes = {&codes.y, &codes.u, &codes.v};
    for (std::size_t p = 0; p < 3; ++p) {
        const Proc::Details::PlaneTemplate<0> plane = frame->GetPlane(p);
        const int w = p == 0 ? codes.width : (codes.width + 1) / 2;
        for (std::uint64_t row = 0; row < plane.rows; ++row) {
            std::uint8_t* line = plane.data + static_cast<std::int64_t>(row) * plane.stride;
            for (int x = 0; x < w; ++x) {
                line[x] = static_cast<std::uint8_t>((*planes[p])[static_cast<std::size_t>(row) * w + x]);
            }
        }
    }
    return frame;
}

} // namespace Testing
} // namespace Ostrind
