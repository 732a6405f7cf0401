// SPDX-License-Identifier: MIT
#include "PngEncode.h"

#include <algorithm>
#include <csetjmp>
#include <new>
#include <png.h>

namespace MediaUtilTools {
namespace {

struct Layout {
    int colorType;
    bool bgr;
    bool filler;
};

Layout LayoutOf(PngPixels pixels)
{
    switch (pixels) {
    case PngPixels::Grey:
        return Layout{PNG_COLOR_TYPE_GRAY, false, false};
    case PngPixels::Rgb:
        return Layout{PNG_COLOR_TYPE_RGB, false, false};
    case PngPixels::Rgbx:
        return Layout{PNG_COLOR_TYPE_RGB, false, true};
    case PngPixels::Rgba:
        return Layout{PNG_COLOR_TYPE_RGB_ALPHA, false, false};
    case PngPixels::Bgrx:
        return Layout{PNG_COLOR_TYPE_RGB, true, true};
    case PngPixels::Bgra:
        return Layout{PNG_COLOR_TYPE_RGB_ALPHA, true, false};
    }
    return Layout{PNG_COLOR_TYPE_RGB, false, false};
}

void Append(png_structp png, png_bytep data, png_size_t length)
{
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    try {
        sink->Append(data, length);
    } catch (const std::bad_alloc&) {
        // Back through libpng by its own way out, never by unwinding C frames.
        png_error(png, "out of memory");
    }
}

void Flush(png_structp /*png*/) {}

// Nothing to print: a failure is told by the result.
void Quiet(png_structp /*png*/, png_const_charp /*message*/) {}
[[noreturn]] void Fail(png_structp png, png_const_charp /*message*/)
{
    png_longjmp(png, 1);
}

// The libpng part, free of C++ objects with destructors between setjmp and a longjmp.
bool Write(png_structp png, png_infop info, const PngRows& rows, const Layout& layout, int level, const PngTags& tags,
           PngSink* sink)
{
    if (setjmp(png_jmpbuf(png)) != 0) {
        return false;
    }
    png_set_write_fn(png, sink, Append, Flush);
    // A thumbnail's few rows cost little to filter every way and compress harder, and it is kept
    // on disk by the thousand; a full-size picture keeps the fast road.
    const bool small = std::max(rows.width, rows.height) <= kSmallPngSide;
    png_set_compression_level(png, small ? std::max(level, kSmallPngLevel) : level);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, small ? PNG_ALL_FILTERS : PNG_FILTER_UP);
    png_set_IHDR(png, info, rows.width, rows.height, 8, layout.colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    if (!tags.iccProfile.empty() && layout.colorType != PNG_COLOR_TYPE_GRAY) {
        png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE,
                     reinterpret_cast<png_const_bytep>(tags.iccProfile.data()),
                     static_cast<png_uint_32>(tags.iccProfile.size()));
    } else if (tags.srgb) {
        // With the gAMA and cHRM chunks that stand for sRGB, for readers that know no sRGB chunk.
        png_set_sRGB_gAMA_and_cHRM(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    } else if (tags.linear) {
        png_set_gAMA_fixed(png, info, PNG_FP_1);
    }
    if (tags.dotsPerMeterX > 0 && tags.dotsPerMeterY > 0) {
        png_set_pHYs(png, info, tags.dotsPerMeterX, tags.dotsPerMeterY, PNG_RESOLUTION_METER);
    }
    png_write_info(png, info);
    if (layout.bgr) {
        png_set_bgr(png);
    }
    if (layout.filler) {
        png_set_filler(png, 0, PNG_FILLER_AFTER);
    }
    for (std::uint32_t y = 0; y < rows.height; ++y) {
        png_write_row(png, rows.data + static_cast<std::ptrdiff_t>(y) * rows.stride);
    }
    png_write_end(png, info);
    return true;
}

} // namespace

bool EncodePng(const PngRows& rows, int level, const PngTags& tags, PngSink& sink)
{
    if (rows.data == nullptr || rows.width == 0 || rows.height == 0) {
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, Quiet);
    if (png == nullptr) {
        return false;
    }
    png_infop info = png_create_info_struct(png);
    const bool written = info != nullptr && Write(png, info, rows, LayoutOf(rows.pixels), level, tags, &sink);
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    return written;
}

} // namespace MediaUtilTools
