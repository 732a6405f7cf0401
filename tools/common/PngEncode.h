// SPDX-License-Identifier: MIT
#pragma once

// PNG files written fast with libpng, from rows in memory: Qt's PNG writer lets libpng try all five
// row filters on every row and keep the best, which costs more than compressing them; one filter
// for every row writes about twice as fast at the same zlib level, for files of about the same
// size. No Qt here: the thumbnailer, which has none, writes its PNGs with this too.

#include <cstddef>
#include <cstdint>
#include <string>

namespace MediaUtilTools {

// The byte layouts of 8-bit pixels a PNG is written from. Rgbx and Bgrx carry a fourth byte that
// is left out: the PNG is RGB.
enum class PngPixels { Grey, Rgb, Rgbx, Rgba, Bgrx, Bgra };

// Rows in memory; read only.
struct PngRows {
    const unsigned char* data = nullptr;
    std::ptrdiff_t stride = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PngPixels pixels = PngPixels::Rgb;
};

// How the PNG says its colours and resolution. At most one of iccProfile (an RGB profile: not for
// Grey), srgb (the sRGB chunk) and linear (a gamma of 1) is set.
struct PngTags {
    std::string iccProfile;
    bool srgb = false;
    bool linear = false;
    // 0: not said.
    std::uint32_t dotsPerMeterX = 0;
    std::uint32_t dotsPerMeterY = 0;
};

// Where the encoded bytes go, in order. Append may throw std::bad_alloc, which ends the encoding
// as a failure; nothing else.
class PngSink {
public:
    virtual void Append(const unsigned char* data, std::size_t size) = 0;

protected:
    ~PngSink() = default;
};

// Pictures no wider and no taller than this (thumbnails) are written as small as libpng's
// adaptive filters make them, at zlib level kSmallPngLevel or the one asked if higher: for so few
// rows that costs well under a millisecond, and a 1080p clip's 256-pixel thumbnail is about a
// fifth smaller than with one filter at level 1.
inline constexpr std::uint32_t kSmallPngSide = 512;
inline constexpr int kSmallPngLevel = 6;

// Encodes rows as a PNG at zlib level (0-9) into sink, every row filtered by the row above (Up:
// the cheapest filter; for full-size pictures the adaptive filters' files are about as small, at
// twice the time), or, for a picture of at most kSmallPngSide pixels each way, each row by the
// filter libpng finds best, at level kSmallPngLevel at least. false when libpng fails (memory, a
// size past its limits): what the sink holds then is no PNG. Safe on several threads at once, each
// with its own sink.
bool EncodePng(const PngRows& rows, int level, const PngTags& tags, PngSink& sink);

} // namespace MediaUtilTools
