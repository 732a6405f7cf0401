// SPDX-License-Identifier: MIT
#include "FuzzInput.h"
#include "FuzzTargets.h"

#include <MediaUtil/ImageUtils.h>

#include <QColorSpace>
#include <QImage>
#include <QPixmap>
#include <boost/exception/get_error_info.hpp>
#include <boost/throw_exception.hpp>

#include <cstring>
#include <stdexcept>
#include <string>

namespace Ostrind {
namespace Fuzz {
namespace {

// The first byte picks the case and the last two cases read more, so a call takes one to three
// bytes and shifts what every later read sees. Cases 0 to 2 are spaces IsSupported accepts; most
// of the others are there to reach the refusal.
QColorSpace PickColorSpace(FuzzInput& in)
{
    switch (in.Byte() % 9) {
    case 0:
        return QColorSpace();
    case 1:
        return QColorSpace(QColorSpace::SRgb);
    case 2:
        return QColorSpace(QColorSpace::SRgbLinear);
    case 3:
        return QColorSpace(QColorSpace::AdobeRgb);
    case 4:
        return QColorSpace(QColorSpace::DisplayP3);
    case 5:
        return QColorSpace(QColorSpace::ProPhotoRgb);
    case 6:
        return QColorSpace(QColorSpace::Primaries::DciP3D65, QColorSpace::TransferFunction::Linear);
    case 7:
        // sRGB primaries with a transfer function of the input's choice, sRGB's own among them.
        return QColorSpace(QColorSpace::Primaries::SRgb, static_cast<QColorSpace::TransferFunction>(in.Byte() % 5),
                           1.0f + in.Byte() / 64.0f);
    // A gamma from 1.0 to about 8.97: byte 32 gives 1 + 32 / 32 = 2.0.
    default:
        return QColorSpace(QColorSpace::Primaries::SRgb, 1.0f + in.Byte() / 32.0f);
    }
}

// Same format, size, colour table, colour space and bytes. QImage's operator== is no use here: it
// looks every index of an indexed image up in the colour table, and reads past the table's end
// for an index the table does not have.
bool SameImage(const QImage& a, const QImage& b)
{
    // Equal bytesPerLine matters for the loop below as well: it compares that many bytes of both
    // images. Two null images have no rows and count as the same.
    if (a.format() != b.format() || a.size() != b.size() || a.colorTable() != b.colorTable() ||
        a.colorSpace() != b.colorSpace() || a.bytesPerLine() != b.bytesPerLine()) {
        return false;
    }
    for (int row = 0; row < a.height(); ++row) {
        // The whole scan line is compared, padding included, so a stray write past the last pixel
        // of a row shows too.
        if (std::memcmp(a.constScanLine(row), b.constScanLine(row), static_cast<std::size_t>(a.bytesPerLine())) != 0) {
            return false;
        }
    }
    return true;
}

// None counts as sRGB; sRGB and linear sRGB are the two the library knows.
bool IsSupported(const QColorSpace& colorSpace)
{
    return colorSpace == QColorSpace() || colorSpace == QColorSpace(QColorSpace::SRgb) ||
           colorSpace == QColorSpace(QColorSpace::SRgbLinear);
}

bool IsArgumentError(const std::invalid_argument& e, const char* message, const char* function)
{
    // std::invalid_argument is not a boost::exception, so this is a cross-cast: it gives null
    // unless the thrown object derives from both, and then the check fails instead of reading a
    // missing throw_function.
    const auto* located = dynamic_cast<const boost::exception*>(&e);
    const char* const* thrower = located ? boost::get_error_info<boost::throw_function>(*located) : nullptr;
    // The newline belongs to the prefix, so a longer message that merely starts with the same
    // words does not match.
    const std::string prefix = std::string(message) + "\n";
    return thrower != nullptr && std::strcmp(*thrower, function) == 0 &&
           std::string(e.what()).compare(0, prefix.size(), prefix) == 0;
}

} // namespace

void FuzzImageToFrame(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    // The remainder can be 0, Format_Invalid, which makes a null image just as a zero width or
    // height does.
    const auto format = static_cast<QImage::Format>(in.Byte() % QImage::NImageFormats);
    int width = in.Byte() % 24;
    int height = in.Byte() % 24;
    // One byte value in eight allows larger images, at most 23 + 699 = 722 wide and 23 + 255 = 278
    // high; the rest stay below 24 a side and run fast.
    if (in.Byte() % 8 == 0) {
        width += in.U16() % 700;
        height += in.Byte();
    }
    const QColorSpace colorSpace = PickColorSpace(in);
    const bool throughPixmap = in.Byte() % 4 == 0;
    const bool withFactory = in.Byte() % 16 != 0;

    QImage image(width, height, format);
    if (!image.isNull()) {
        if (image.colorCount() > 0 || format == QImage::Format_Indexed8 || format == QImage::Format_Mono ||
            format == QImage::Format_MonoLSB) {
            // Any colour table, shorter than the indices in the pixels included.
            const bool mono = format == QImage::Format_Mono || format == QImage::Format_MonoLSB;
            const int colors = 1 + in.Byte() % (mono ? 2 : 256);
            image.setColorCount(colors);
            for (int c = 0; c < colors; ++c) {
                image.setColor(c, in.U32());
            }
        }
        // Fill writes every byte of the row, padding included, and uses its pattern once the input
        // runs out. QImage leaves new pixels uninitialised, so without this the comparisons would
        // depend on leftover memory.
        for (int row = 0; row < image.height(); ++row) {
            in.Fill(image.scanLine(row), static_cast<std::size_t>(image.bytesPerLine()));
        }
        // This only tags the image; the pixel bytes just written are not converted.
        image.setColorSpace(colorSpace);
    }
    // A deep copy: plain assignment would share the pixel data, and a write into image's buffer
    // could then change both unnoticed.
    const QImage before = image.copy();

    const Util::ImageUtils utils;
    const boost::intrusive_ptr<const Proc::IFactoryDataVideo> factory =
        withFactory ? Core::CoreManager::Instance().GetFrameFactory() : nullptr;
    // What the library reads: the pixmap's own image, then the fallback format where needed.
    const QPixmap pixmap = throughPixmap ? QPixmap::fromImage(image) : QPixmap();
    QImage source = throughPixmap ? pixmap.toImage() : image;

    boost::intrusive_ptr<Proc::IDataVideo> frame;
    try {
        frame = throughPixmap ? utils.PixmapToFrame(pixmap, factory) : utils.ImageToFrame(image, factory);
    } catch (const std::invalid_argument& e) {
        // Without a factory this is the one accepted error, even when the image is null or its
        // colour space is unsupported as well.
        if (!withFactory) {
            FUZZ_CHECK(IsArgumentError(e, "Factory is required", "ImageToFrame"));
            return;
        }
        FUZZ_CHECK(IsArgumentError(e, "Color space not supported", "FindConfColorSpace"));
        // With the IsSupported check further down, this ties refusal to the colour space both
        // ways: a supported one must not throw, an unsupported one must.
        FUZZ_CHECK(!IsSupported(source.colorSpace()));
        return;
    }
    FUZZ_CHECK(withFactory);
    FUZZ_CHECK(SameImage(image, before));
    if (source.isNull()) {
        FUZZ_CHECK(!frame);
        return;
    }
    FUZZ_CHECK(frame);
    FUZZ_CHECK(frame->GetRefCount() == 1);

    PixFmt expectedFormat = Util::FindPixelFormat(source.format());
    // Formats with no direct counterpart are expected as ARGB32, whose 32-bit pixels lie in
    // little-endian memory as B, G, R, A. The flags affect the converted pixels, so they must
    // match the library's for the byte comparison to hold.
    if (expectedFormat == PIX_FMT_NONE) {
        source = source.convertToFormat(QImage::Format_ARGB32, Qt::ColorOnly);
        expectedFormat = PIX_FMT_BGRA;
    }
    FUZZ_CHECK(frame->GetPixelFormat() == expectedFormat);
    const Conf::FrameInfo& info = frame->GetFrameInfo();
    FUZZ_CHECK(info == Conf::FrameInfo(static_cast<std::uint32_t>(source.width()),
                                       static_cast<std::uint32_t>(source.height()), 1, 1));
    FUZZ_CHECK(IsSupported(source.colorSpace()));
    const bool linear = source.colorSpace() == QColorSpace(QColorSpace::SRgbLinear);
    FUZZ_CHECK(frame->GetColorSpace() == (linear ? Conf::kSrgbLinear : Conf::kSrgb));

    const Proc::IDataVideo& constFrame = *frame;
    const Proc::Details::PlaneTemplate<1> plane = constFrame.GetPlane(0);
    // Pixel bytes without padding: 5 pixels of 24 bits give 15, while QImage's own scan line is
    // padded to 16.
    const auto rowBytes = static_cast<std::size_t>(source.width()) * static_cast<std::size_t>(source.depth() / 8);
    FUZZ_CHECK(plane.rows == static_cast<std::uint64_t>(source.height()));
    FUZZ_CHECK(plane.rowBytes == rowBytes);
    for (int row = 0; row < source.height(); ++row) {
        // Each side steps by its own stride and only the pixel bytes are compared, so the frame
        // may pad its rows differently from QImage.
        FUZZ_CHECK(std::memcmp(plane.data + row * plane.stride, source.constScanLine(row), rowBytes) == 0);
    }
}

} // namespace Fuzz
} // namespace Ostrind
