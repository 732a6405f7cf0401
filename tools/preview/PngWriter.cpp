// SPDX-License-Identifier: MIT
#include "PngWriter.h"

#include <QColorSpace>

#include <csetjmp>
#include <new>
#include <png.h>

namespace MediaUtilPreview {
namespace {

// Encodes an image as PNG bytes in memory by driving libpng directly. EncodePngFast looks up how
// the pixels lie in memory, collects the colour profile, creates the libpng structs and passes
// them to Write, which sends header, rows and trailer through Append into one QByteArray. A libpng
// error ends in Fail, which jumps back to the setjmp in Write; Write then returns false and
// EncodePngFast returns nullopt.
struct Layout {
    int colorType;
    bool bgr;
    bool filler;
};

std::optional<Layout> LayoutOf(QImage::Format format)
{
    switch (format) {
    case QImage::Format_Grayscale8:
        return Layout{PNG_COLOR_TYPE_GRAY, false, false};
    case QImage::Format_RGB888:
        return Layout{PNG_COLOR_TYPE_RGB, false, false};
    case QImage::Format_RGBX8888:
        return Layout{PNG_COLOR_TYPE_RGB, false, true};
    case QImage::Format_RGBA8888:
        return Layout{PNG_COLOR_TYPE_RGB_ALPHA, false, false};
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    // 0xAARRGGBB words are B, G, R, A in memory.
    case QImage::Format_RGB32:
        return Layout{PNG_COLOR_TYPE_RGB, true, true};
    case QImage::Format_ARGB32:
        return Layout{PNG_COLOR_TYPE_RGB_ALPHA, true, false};
#endif
    default:
        return std::nullopt;
    }
}

void Append(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<QByteArray*>(png_get_io_ptr(png));
    try {
        out->append(reinterpret_cast<const char*>(data), static_cast<int>(length));
    } catch (const std::bad_alloc&) {
        // Back through libpng by its own way out, never by unwinding C frames.
        png_error(png, "out of memory");
    }
}

// Append already puts the bytes in their final place, so there is nothing to flush.
void Flush(png_structp /*png*/) {}

// Nothing to print: a failure is told by the result.
void Quiet(png_structp /*png*/, png_const_charp /*message*/) {}
[[noreturn]] void Fail(png_structp png, png_const_charp /*message*/)
{
    // libpng requires that its error handler never returns; the 1 makes the setjmp in Write come
    // back non-zero.
    png_longjmp(png, 1);
}

// The libpng part, free of C++ objects with destructors between setjmp and a longjmp.
bool Write(png_structp png, png_infop info, const QImage& image, const Layout& layout, int level,
           const QByteArray& profile, QByteArray* out)
{
    // Must run before the libpng calls below, since each may end in Fail, which needs a live jump
    // target.
    if (setjmp(png_jmpbuf(png)) != 0) {
        return false;
    }
    png_set_write_fn(png, out, Append, Flush);
    png_set_compression_level(png, level);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width()), static_cast<png_uint_32>(image.height()), 8,
                 layout.colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    if (!profile.isEmpty()) {
        png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE,
                     reinterpret_cast<png_const_bytep>(profile.constData()), static_cast<png_uint_32>(profile.size()));
    }
    if (image.dotsPerMeterX() > 0 && image.dotsPerMeterY() > 0) {
        png_set_pHYs(png, info, static_cast<png_uint_32>(image.dotsPerMeterX()),
                     static_cast<png_uint_32>(image.dotsPerMeterY()), PNG_RESOLUTION_METER);
    }
    png_write_info(png, info);
    // Both settings change how rows are read, not the header: a Format_RGB32 pixel stored B, G, R,
    // x is written as R, G, B.
    if (layout.bgr) {
        png_set_bgr(png);
    }
    if (layout.filler) {
        png_set_filler(png, 0, PNG_FILLER_AFTER);
    }
    for (int y = 0; y < image.height(); ++y) {
        // Each row is looked up on its own because Qt pads rows to 4 bytes: 5 RGB888 pixels take
        // 15 bytes in a 16-byte row.
        png_write_row(png, image.constScanLine(y));
    }
    png_write_end(png, info);
    return true;
}

} // namespace

std::optional<QByteArray> EncodePngFast(const QImage& image, int level)
{
    const std::optional<Layout> layout = LayoutOf(image.format());
    if (!layout || image.isNull()) {
        return std::nullopt;
    }
    const QByteArray profile = layout->colorType != PNG_COLOR_TYPE_GRAY && image.colorSpace().isValid()
                                   ? image.colorSpace().iccProfile()
                                   : QByteArray();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, Quiet);
    if (png == nullptr) {
        return std::nullopt;
    }
    png_infop info = png_create_info_struct(png);
    QByteArray out;
    // out lives here and Write only gets its address, so a jump inside Write skips no destructor.
    const bool written = info != nullptr && Write(png, info, image, *layout, level, profile, &out);
    // Reached on success and failure alike, so the structs are freed either way; info is passed
    // only if it was created.
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    if (!written) {
        return std::nullopt;
    }
    return out;
}

} // namespace MediaUtilPreview
