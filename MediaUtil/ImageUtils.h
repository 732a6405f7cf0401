// SPDX-License-Identifier: MIT
#pragma once

// MediaUtil: framework video frames to Qt images and back.
//
// Errors. A caller's value that an operation cannot accept (a null frame factory, a colour space
// outside the supported two) is thrown as boost::wrapexcept<std::invalid_argument>: what() is the
// message, a line feed, then the call stack (Ostrind::GetCallStack); the throw file, function and
// line are readable through boost::get_error_info. Three failures are logged once at ERROR
// through glog and give an empty result instead: a null frame, a frame that Qt cannot hold as an
// image (both "Image corrupted."), and an image whose format cannot be brought to a supported one
// ("Pixel format not supported"). Nothing is caught: whatever Qt or the framework throws reaches the
// caller, after every handle and buffer taken has been given back. The framework's converter, for
// one, throws std::invalid_argument for a frame in a format it cannot read, and nothing is logged.

#include <Ostrind/Framework.h>

#include <QColorSpace>
#include <QImage>
#include <QPixmap>
#include <boost/intrusive_ptr.hpp>

#if defined(MEDIAUTIL_BUILD)
#define MEDIAUTIL_API __attribute__((visibility("default")))
#else
#define MEDIAUTIL_API
#endif

namespace Ostrind {
namespace Util {

// Converts frames to images and images to frames. Holds one pixel-format converter effect from
// the framework's effect factory, shared by copies; the conversions are const and keep nothing
// between calls. Objects that share a converter may convert on any threads at once.
class MEDIAUTIL_API ImageUtils {
public:
    // Asks the framework's effect factory for a pixel-format converter and configures it for the
    // six supported formats. Needs the framework's core manager. Whatever the framework throws
    // passes through, and no reference to the new converter is left behind.
    ImageUtils();
    // Both share other's converter, which counts one owner more; a moved-from object still converts.
    ImageUtils(const ImageUtils& other);
    ImageUtils(ImageUtils&& other);
    ImageUtils& operator=(const ImageUtils&) = delete;
    ImageUtils& operator=(ImageUtils&&) = delete;
    // Counts this object out of its converter; the last object releases it.
    ~ImageUtils();

    // The frame as a QImage in its own pixel format, with square pixels and the frame's colour
    // space. Where only this conversion holds the processed frame, the image wraps its plane
    // memory without copying and keeps it alive through one owner of the plane-memory holder;
    // otherwise (the caller's own frame, a processed frame over the caller's memory, rows that
    // run upwards) the image owns an aligned copy.
    // Either way the returned image owns its pixel memory; the caller's frame is never wrapped
    // nor changed. A null frame logs "Image corrupted." and gives a null image, and so does a frame
    // whose square-pixel size does not fit in 32 bits or in an image Qt can hold (no resizer is
    // made), or whose plane Qt cannot hold (checked before anything is copied or wrapped). Throws
    // "Color space not supported" for a colour space outside the table, std::out_of_range when
    // the converter leaves a format outside the table, and whatever the framework throws.
    QImage FrameToImage(const boost::intrusive_ptr<Proc::IDataVideo>& frame) const;
    // FrameToImage of a frame the caller hands over: the handle is empty afterwards. Where nobody
    // else holds the frame, the image wraps the frame's own plane memory (the writable plane, so
    // that frames over shared buffers copy them first) instead of copying it, also when the
    // converter left the frame as it was. A frame that another handle still holds is converted
    // as by the overload above. Same results, errors and messages otherwise.
    QImage FrameToImage(boost::intrusive_ptr<Proc::IDataVideo>&& frame) const;
    // FrameToImage, as a QPixmap; where that gives a null image, a null pixmap. Needs a QGuiApplication.
    QPixmap FrameToPixmap(const boost::intrusive_ptr<Proc::IDataVideo>& frame) const;

    // A new frame from factory holding a copy of the image's pixels, with square pixels and the
    // image's colour space (none counts as sRGB). The caller owns the returned handle; the frame
    // does not refer to the image. An image in none of the six formats is first converted to
    // QImage::Format_ARGB32. Throws "Factory is required" for a null factory (before anything
    // else) and "Color space not supported" before any frame is made. A null image gives a null
    // handle; a format that cannot be brought into the table logs "Pixel format not supported"
    // and gives a null handle.
    const boost::intrusive_ptr<Proc::IDataVideo>
    ImageToFrame(const QImage& image, const boost::intrusive_ptr<const Proc::IFactoryDataVideo>& factory) const;
    // ImageToFrame of pixmap.toImage(); needs a QGuiApplication.
    const boost::intrusive_ptr<Proc::IDataVideo>
    PixmapToFrame(const QPixmap& pixmap, const boost::intrusive_ptr<const Proc::IFactoryDataVideo>& factory) const;

private:
    boost::intrusive_ptr<IEffect> m_converter;
};

// The framework format whose bytes are laid out as Qt's format, or PIX_FMT_NONE (-1) for formats
// outside the six of the table: RGB32 121, ARGB32 28, RGBA8888 26, RGB888 2, RGBX8888 119,
// Grayscale8 8. Never throws, never allocates.
MEDIAUTIL_API PixFmt FindPixelFormat(QImage::Format format);

// Conf::kSrgb (codes 1, 13, 1) or Conf::kSrgbLinear (1, 8, 1); a default-constructed colour
// space counts as sRGB. Throws "Color space not supported" for any other.
MEDIAUTIL_API Conf::ColorSpace FindConfColorSpace(QColorSpace colorSpace);

// QColorSpace::SRgb for Conf::kSrgb and QColorSpace::SRgbLinear for Conf::kSrgbLinear, all three
// compared. Throws "Color space not supported" for any other codes.
MEDIAUTIL_API QColorSpace FindQTColorSpace(const Conf::ColorSpace& colorSpace);

} // namespace Util
} // namespace Ostrind
