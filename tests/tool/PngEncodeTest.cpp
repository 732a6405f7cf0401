// SPDX-License-Identifier: MIT
// How the tools' PNG encoder spends its time: a picture of a thumbnail's size with every row
// filter tried and zlib's default effort, a full-size one with the Up filter at the level asked.
#include "PngEncode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

struct StringSink final : MediaUtilTools::PngSink {
    std::string bytes;
    void Append(const unsigned char* data, std::size_t size) override
    {
        bytes.append(reinterpret_cast<const char*>(data), size);
    }
};

std::uint32_t BigEndian(const std::string& s, std::size_t at)
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

struct Written {
    // zlib's FLEVEL: 0 for levels 0 and 1, 1 up to 5, 2 for 6, 3 above.
    int zlibEffort = -1;
    std::set<int> filters;
    std::vector<unsigned char> rows;
};

// The PNG's image data, inflated: each row's filter byte and what zlib's header says of its level.
Written Read(const std::string& png, std::uint32_t width, std::uint32_t height)
{
    std::string idat;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = BigEndian(png, at);
        if (png.compare(at + 4, 4, "IDAT") == 0) {
            idat.append(png, at + 8, length);
        }
        at += 12 + length;
    }
    Written written;
    if (idat.size() < 2) {
        return written;
    }
    written.zlibEffort = static_cast<unsigned char>(idat[1]) >> 6;
    const std::size_t rowBytes = 1 + std::size_t{width} * 3;
    written.rows.resize(rowBytes * height);
    uLongf size = static_cast<uLongf>(written.rows.size());
    if (uncompress(written.rows.data(), &size, reinterpret_cast<const Bytef*>(idat.data()), idat.size()) != Z_OK ||
        size != written.rows.size()) {
        written.zlibEffort = -1;
        return written;
    }
    for (std::uint32_t y = 0; y < height; ++y) {
        written.filters.insert(written.rows[y * rowBytes]);
    }
    return written;
}

struct SizeCase {
    std::uint32_t width;
    std::uint32_t height;
    bool thumbnail;
};

TEST(PngEncode, AThumbnailTriesEveryFilterAtDefaultEffortAFullPictureOneFilterAtTheLevelAsked)
{
    const SizeCase cases[] = {
        {256, 144, true},
        {MediaUtilTools::kSmallPngSide, 32, true},
        {MediaUtilTools::kSmallPngSide + 1, 32, false},
        {1920, 1080, false},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        // The upper half's rows are flat along x (Sub makes them zeros), the lower half's repeat
        // the row above (Up does): a choice by row shows as two filters.
        std::vector<unsigned char> pixels(std::size_t{c.width} * c.height * 3);
        for (std::uint32_t y = 0; y < c.height; ++y) {
            for (std::uint32_t x = 0; x < c.width; ++x) {
                const std::uint32_t level = y < c.height / 2 ? y * 7 : x * 5;
                for (int channel = 0; channel < 3; ++channel) {
                    pixels[(std::size_t{y} * c.width + x) * 3 + channel] =
                        static_cast<unsigned char>(level + static_cast<std::uint32_t>(channel) * 60);
                }
            }
        }
        MediaUtilTools::PngRows rows;
        rows.data = pixels.data();
        rows.stride = static_cast<std::ptrdiff_t>(c.width) * 3;
        rows.width = c.width;
        rows.height = c.height;
        StringSink sink;
        ASSERT_TRUE(MediaUtilTools::EncodePng(rows, 1, MediaUtilTools::PngTags{}, sink));
        const Written written = Read(sink.bytes, c.width, c.height);
        ASSERT_NE(written.zlibEffort, -1);
        if (c.thumbnail) {
            EXPECT_EQ(written.zlibEffort, 2);
            EXPECT_GE(written.filters.size(), 2U);
        } else {
            EXPECT_EQ(written.zlibEffort, 0);
            EXPECT_EQ(written.filters, std::set<int>{2});
        }
    }
}

} // namespace
