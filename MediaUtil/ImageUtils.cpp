// SPDX-License-Identifier: MIT
#include <MediaUtil/ImageUtils.h>

#include <QSize>
#include <boost/assert/source_location.hpp>
#include <boost/throw_exception.hpp>
#include <glog/logging.h>

#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <version>
#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

// The column of a throwing statement. The library is built as C++20 for std::source_location;
// clang before 15 lacks the builtin that libstdc++'s <source_location> needs and so leaves it
// out, but has __builtin_COLUMN.
#if defined(__cpp_lib_source_location)
#define MEDIAUTIL_COLUMN() static_cast<boost::uint_least32_t>(std::source_location::current().column())
#elif defined(__has_builtin)
#if __has_builtin(__builtin_COLUMN)
#define MEDIAUTIL_COLUMN() static_cast<boost::uint_least32_t>(__builtin_COLUMN())
#endif
#endif
#if !defined(MEDIAUTIL_COLUMN)
#define MEDIAUTIL_COLUMN() static_cast<boost::uint_least32_t>(0)
#endif

// Throws the argument error with the location of the statement that uses it; __func__ is the bare
// name of the enclosing function.
#define MEDIAUTIL_THROW_ARGUMENT_ERROR(message)                                                                        \
    ThrowArgumentError(message, boost::source_location(__FILE__, __LINE__, __func__, MEDIAUTIL_COLUMN()))

namespace Ostrind {
namespace Util {
namespace {

using Proc::IDataVideo;
using Proc::Details::PlaneTemplate;

// The six layouts that a frame's plane and a QImage describe byte for byte alike. The order is
// the one the converter receives (formats of preference first) and is part of its settings.
struct PixelFormatEntry {
    PixFmt pixFmt;
    QImage::Format format;
};

constexpr std::array<PixelFormatEntry, 6> kPixelFormatTable{{
    {PIX_FMT_BGR0, QImage::Format_RGB32},
    {PIX_FMT_BGRA, QImage::Format_ARGB32},
    {PIX_FMT_RGBA, QImage::Format_RGBA8888},
    {PIX_FMT_RGB24, QImage::Format_RGB888},
    {PIX_FMT_RGB0, QImage::Format_RGBX8888},
    {PIX_FMT_GRAY8, QImage::Format_Grayscale8},
}};

// The keyed lookup: the image format of a frame format from the table. Throws std::out_of_range
// for any other frame format, as a map's at() would.
QImage::Format ImageFormatOf(PixFmt pixFmt)
{
    for (const PixelFormatEntry& entry : kPixelFormatTable) {
        if (entry.pixFmt == pixFmt) {
            return entry.format;
        }
    }
    throw std::out_of_range("pixel format " + std::to_string(static_cast<int>(pixFmt)) +
                            " is not in the pixel-format table");
}

std::vector<PixFmt> TableFormats()
{
    std::vector<PixFmt> formats;
    formats.reserve(kPixelFormatTable.size());
    for (const PixelFormatEntry& entry : kPixelFormatTable) {
        formats.push_back(entry.pixFmt);
    }
    return formats;
}

// Whether kConverterSettings is being or has been destroyed, and how many constructors are reading
// it now. Constant-initialised and trivially destructible: they stay valid through exit.
constinit std::atomic<bool> converterSettingsGone{false};
constinit std::atomic<unsigned> converterSettingsReaders{0};

// The settings object, which exit destroys while other threads of the program may still make an
// ImageUtils. Its destructor first closes it to new readers and waits for those inside
// SetSettings (a copy of six formats) to leave; later constructors take the same formats from the
// constant table instead.
class ConverterSettings final : public Proc::SettingsPixelFormatConverter {
public:
    using Proc::SettingsPixelFormatConverter::SettingsPixelFormatConverter;
    ConverterSettings(const ConverterSettings&) = delete;
    ConverterSettings& operator=(const ConverterSettings&) = delete;

    ~ConverterSettings() override
    {
        converterSettingsGone.store(true);
        while (converterSettingsReaders.load() != 0) {
            std::this_thread::yield();
        }
    }
};

// Built after the pixel-format table (constant-initialised); every converter takes a copy. The
// library's one static object with a destructor, destroyed at unload as the other two are.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wexit-time-destructors"
#endif
const ConverterSettings kConverterSettings(TableFormats(), true);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

// Configures a converter with kConverterSettings, or with a copy made from the table once exit has
// begun to destroy it.
void ConfigureConverter(IEffect& converter)
{
    struct Reading {
        Reading() { converterSettingsReaders.fetch_add(1); }
        ~Reading() { converterSettingsReaders.fetch_sub(1); }
        Reading(const Reading&) = delete;
        Reading& operator=(const Reading&) = delete;
    };
    {
        const Reading reading;
        if (!converterSettingsGone.load()) {
            converter.SetSettings(kConverterSettings);
            return;
        }
    }
    converter.SetSettings(Proc::SettingsPixelFormatConverter(TableFormats(), true));
}

// Names, not QColorSpace values: constant-initialised and never destroyed, so that a thread still
// converting while the program exits reads a valid table. The QColorSpace is made at each lookup.
struct ColorSpaceEntry {
    QColorSpace::NamedColorSpace name;
    Conf::ColorSpace codes;
};

constexpr std::array<ColorSpaceEntry, 2> kColorSpaceTable{{
    {QColorSpace::SRgb, Conf::kSrgb},
    {QColorSpace::SRgbLinear, Conf::kSrgbLinear},
}};

// Throws boost::wrapexcept<std::invalid_argument> whose what() is the message, a line feed and
// the call stack, stamped with the given location.
[[noreturn]] void ThrowArgumentError(const char* message, const boost::source_location& location)
{
    const std::invalid_argument error(message);
    std::string text(error.what());
    text += '\n';
    text += GetCallStack();
    boost::throw_exception(std::invalid_argument(text), location);
}

// value × factor / divisor, rounded up, then up to the next even number; empty when that does not
// fit in 32 bits. Frame sides and ratio terms are 32-bit each, so a side times two terms needs up
// to 96 bits: the arithmetic is exact in 128.
std::optional<std::uint32_t> ScaleUpToEven(std::uint64_t value, std::uint64_t factor, std::uint64_t divisor)
{
    __extension__ typedef unsigned __int128 Wide;
    const Wide product = Wide{value} * factor;
    Wide result = product / divisor;
    if (product % divisor != 0) {
        ++result;
    }
    if (result % 2 != 0) {
        ++result;
    }
    if (result > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(result);
}

// Changes the geometry's pixel aspect ratio to p:q while keeping the displayed shape: the side
// that the change would shrink stays, the other grows to an even size; the ratio becomes p:q.
// A stored ratio with a zero term (0:0, n:0 or 0:d) has no square-pixel size and would divide by
// zero, so such a frame keeps its size and only takes the ratio p:q. False, with the geometry
// unchanged, when the grown side does not fit in 32 bits.
[[nodiscard]] bool ApplyPixelAspect(Conf::FrameInfo& info, std::uint32_t p, std::uint32_t q)
{
    const std::uint64_t n = info.aspectNum;
    const std::uint64_t d = info.aspectDen;
    if (n != 0 && d != 0) {
        const std::uint64_t wide = n * q;
        const std::uint64_t tall = d * p;
        if (wide > tall) {
            const std::optional<std::uint32_t> width = ScaleUpToEven(info.width * n, q, tall);
            if (!width) {
                return false;
            }
            info.width = *width;
        } else if (wide < tall) {
            const std::optional<std::uint32_t> height = ScaleUpToEven(info.height * d, p, wide);
            if (!height) {
                return false;
            }
            info.height = *height;
        }
    }
    info.aspectNum = p;
    info.aspectDen = q;
    return true;
}

// The type of bytes per line in QImage's constructor over existing memory.
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
using BytesPerLine = int;
#else
using BytesPerLine = qsizetype;
#endif

std::uint64_t BitsPerPixel(QImage::Format format)
{
    return static_cast<std::uint64_t>(QImage::toPixelFormat(format).bitsPerPixel());
}

// The fewest bytes per line that Qt takes for a row of width pixels.
std::uint64_t PackedBytesPerLine(std::uint64_t width, QImage::Format format)
{
    return (width * BitsPerPixel(format) + 7) / 8;
}

// Whether Qt makes an image of this size and format over rows bytesPerLine apart. QImage takes
// width and height as int and refuses a row whose width × depth + 31 bits pass INT_MAX, or bytes
// per line that do not hold the row's pixels; the whole image must fit in qsizetype. Values past
// the constructor's types would wrap on the way in: a null image, or for bytes per line of 2^31
// or more in Qt 5, an image that reads its rows at the wrong distance.
bool QtHolds(std::uint64_t width, std::uint64_t height, std::uint64_t bytesPerLine, QImage::Format format)
{
    constexpr std::uint64_t kIntMax = INT_MAX;
    if (width == 0 || height == 0 || width > (kIntMax - 31) / BitsPerPixel(format) || height > kIntMax) {
        return false;
    }
    return bytesPerLine >= PackedBytesPerLine(width, format) &&
           bytesPerLine <= static_cast<std::uint64_t>(std::numeric_limits<BytesPerLine>::max()) &&
           bytesPerLine <= static_cast<std::uint64_t>(std::numeric_limits<qsizetype>::max()) / height;
}

// The one entry and the empty result of a frame that cannot be shown.
QImage ImageCorrupted()
{
    LOG(ERROR) << "Image corrupted.";
    return QImage();
}

// QImage cleanup function of the shared path: gives back the image's owner of the plane-memory
// holder.
void ReleasePlaneBuffer(void* holder)
{
    static_cast<const IRefCountable*>(holder)->Release();
}

// Owners of the image's pixel memory until the image holds it.
struct HolderOwnerRelease {
    void operator()(const IRefCountable* holder) const { holder->Release(); }
};
using HolderOwner = std::unique_ptr<const IRefCountable, HolderOwnerRelease>;

struct AlignedFree {
    void operator()(void* buffer) const { Core::MemUtil::FreeAlighed(buffer); }
};
using AlignedBuffer = std::unique_ptr<void, AlignedFree>;

// A new effect of the class from the framework's current effect factory.
boost::intrusive_ptr<IEffect> CreateEffect(const std::string& classId)
{
    return Core::CoreManager::Instance().GetEffectFactory()->CreateEffect(classId, Proc::ImplNames::DEFAULT,
                                                                          boost::intrusive_ptr<IRefCountable>());
}

// Resizes the frame in the handle to the target with square pixels; the geometry the resized
// frame reports.
Conf::FrameInfo ResizeFrame(boost::intrusive_ptr<IDataVideo>& frame, const Conf::FrameInfo& target)
{
    Proc::SettingsResizer settings;
    settings.resizeOption = Proc::SettingsResizer::RESIZE_BILINEAR;
    settings.SetSizeMode(Proc::SettingsResizer::SizeModes::Custom);
    settings.SetCustomMode(Proc::SettingsResizer::CustomModes::Exact, target);
    const boost::intrusive_ptr<IEffect> resizer = CreateEffect(Proc::SettingsResizer::CLASS_ID);
    resizer->SetSettings(settings);
    resizer->Process(frame);
    return frame->GetFrameInfo();
}

// The bytes [first, end) that a plane's rows span, whichever way its stride runs.
std::pair<std::uintptr_t, std::uintptr_t> PlaneSpan(const PlaneTemplate<1>& plane)
{
    const auto start = reinterpret_cast<std::uintptr_t>(plane.data);
    if (plane.rows == 0) {
        return {start, start};
    }
    const std::uint64_t step = plane.stride < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(plane.stride)
                                                : static_cast<std::uint64_t>(plane.stride);
    const std::uint64_t reach = (plane.rows - 1) * step;
    return plane.stride < 0 ? std::make_pair(start - reach, start + plane.rowBytes)
                            : std::make_pair(start, start + reach + plane.rowBytes);
}

// Whether the plane starts inside a plane of the frame: an effect may return a new frame object
// over the caller's memory (a retag or a crop), which one owner count cannot tell apart.
bool LiesInFrame(const PlaneTemplate<1>& plane, const IDataVideo& frame)
{
    const auto start = reinterpret_cast<std::uintptr_t>(plane.data);
    for (std::size_t index = 0; index < frame.GetPlaneCount(); ++index) {
        const auto span = PlaneSpan(frame.GetPlane(index));
        if (span.first <= start && start < span.second) {
            return true;
        }
    }
    return false;
}

// Only for values that QtHolds has let through.
int ToInt(std::uint64_t value)
{
    return static_cast<int>(value);
}

// An image over plane 0 in place, owning one owner of its plane-memory holder.
QImage WrapPlane(const IDataVideo& frame, const PlaneTemplate<1>& plane, const Conf::FrameInfo& geometry,
                 QImage::Format format)
{
    const boost::intrusive_ptr<IRefCountable> holder = frame.GetPlaneBuffer(0);
    holder->AddRef();
    HolderOwner owner(holder.get());
    QImage image(const_cast<uchar*>(plane.data), ToInt(geometry.width), ToInt(geometry.height),
                 static_cast<BytesPerLine>(plane.stride), format, ReleasePlaneBuffer,
                 const_cast<void*>(static_cast<const void*>(holder.get())));
    // Qt only takes the cleanup duty along with the data; a null image never calls it.
    if (!image.isNull()) {
        static_cast<void>(owner.release());
    }
    return image;
}

// An image over a packed, 32-byte-aligned copy of plane 0, rows in the plane's order.
QImage CopyPlaneToImage(const PlaneTemplate<1>& plane, const Conf::FrameInfo& geometry, QImage::Format format)
{
    AlignedBuffer buffer(Core::MemUtil::AllocateAligned(plane.rows * plane.rowBytes, 32));
    const PlaneTemplate<0> destination(static_cast<std::uint8_t*>(buffer.get()),
                                       static_cast<std::int64_t>(plane.rowBytes), plane.rowBytes, plane.rows, 0, false);
    Proc::CopyPlane(plane, destination);
    QImage image(destination.data, ToInt(geometry.width), ToInt(geometry.height),
                 static_cast<BytesPerLine>(destination.stride), format, Core::MemUtil::FreeAlighed, buffer.get());
    if (!image.isNull()) {
        static_cast<void>(buffer.release());
    }
    return image;
}

// FrameToImage without the colour space, on the local handle `processed`, which the caller of
// this function releases once the image is complete. `callers` is the frame the caller still
// holds, whose memory the image never wraps; null when the caller handed its frame over.
QImage ConvertFrame(IEffect& converter, boost::intrusive_ptr<IDataVideo>& processed, const IDataVideo* callers)
{
    converter.Process(processed);
    const QImage::Format format = ImageFormatOf(processed->GetPixelFormat());

    Conf::FrameInfo geometry = processed->GetFrameInfo();
    if (geometry.aspectNum != 1 || geometry.aspectDen != 1) {
        // A square-pixel size that Qt cannot hold even over packed rows goes no further: no
        // resizer is made for it.
        if (!ApplyPixelAspect(geometry, 1, 1) ||
            !QtHolds(geometry.width, geometry.height, PackedBytesPerLine(geometry.width, format), format)) {
            return ImageCorrupted();
        }
        geometry = ResizeFrame(processed, geometry);
    }

    // The caller's handle and ours both own the caller's frame, so a count of 1 means an effect
    // made a new frame that nobody else holds: its memory can go to the image as it is, unless
    // that memory is the caller's.
    const IDataVideo& source = *processed;
    PlaneTemplate<1> plane = source.GetPlane(0);
    const bool shared =
        plane.stride >= 0 && source.GetRefCount() == 1 && (callers == nullptr || !LiesInFrame(plane, *callers));
    if (shared && callers == nullptr) {
        // The image may write into what it wraps: the writable plane is the frame's own memory,
        // copied first by frames whose buffers others share (a decoder's reference frames).
        plane = processed->GetPlane(0);
    }
    // Checked before anything is copied or wrapped: Qt refuses such an image only after the copy.
    if (!QtHolds(geometry.width, geometry.height, shared ? static_cast<std::uint64_t>(plane.stride) : plane.rowBytes,
                 format)) {
        return ImageCorrupted();
    }
    QImage image = shared ? WrapPlane(source, plane, geometry, format) : CopyPlaneToImage(plane, geometry, format);
    // Should Qt refuse for a reason of its own, the caller still gets the one entry.
    if (image.isNull()) {
        return ImageCorrupted();
    }
    return image;
}

} // namespace

ImageUtils::ImageUtils() : m_converter(CreateEffect(Proc::SettingsPixelFormatConverter::CLASS_ID))
{
    ConfigureConverter(*m_converter);
}

// A move shares the converter too: the moved-from object must go on converting.
ImageUtils::ImageUtils(const ImageUtils& other) = default;
ImageUtils::ImageUtils(ImageUtils&& other) : m_converter(other.m_converter) {}
ImageUtils::~ImageUtils() = default;

QImage ImageUtils::FrameToImage(const boost::intrusive_ptr<IDataVideo>& frame) const
{
    if (!frame) {
        return ImageCorrupted();
    }
    boost::intrusive_ptr<IDataVideo> processed(frame);
    QImage image = ConvertFrame(*m_converter, processed, frame.get());
    if (image.isNull()) {
        return image;
    }
    image.setColorSpace(FindQTColorSpace(frame->GetColorSpace()));
    return image;
}

QImage ImageUtils::FrameToImage(boost::intrusive_ptr<IDataVideo>&& frame) const
{
    // Ours from here on, whatever happens: the caller gave the handle up.
    boost::intrusive_ptr<IDataVideo> given(std::move(frame));
    if (!given) {
        return ImageCorrupted();
    }
    // Another owner still holds the frame: it is treated as the caller's, as by the other overload.
    if (given->GetRefCount() != 1) {
        return FrameToImage(static_cast<const boost::intrusive_ptr<IDataVideo>&>(given));
    }
    const Conf::ColorSpace colorSpace = given->GetColorSpace();
    QImage image = ConvertFrame(*m_converter, given, nullptr);
    if (image.isNull()) {
        return image;
    }
    image.setColorSpace(FindQTColorSpace(colorSpace));
    return image;
}

QPixmap ImageUtils::FrameToPixmap(const boost::intrusive_ptr<IDataVideo>& frame) const
{
    return QPixmap::fromImage(FrameToImage(frame), Qt::AutoColor);
}

const boost::intrusive_ptr<IDataVideo>
ImageUtils::ImageToFrame(const QImage& image, const boost::intrusive_ptr<const Proc::IFactoryDataVideo>& factory) const
{
    if (!factory) {
        MEDIAUTIL_THROW_ARGUMENT_ERROR("Factory is required");
    }
    if (image.isNull()) {
        return nullptr;
    }
    QImage local(image);
    PixFmt pixFmt = FindPixelFormat(local.format());
    if (pixFmt == PIX_FMT_NONE) {
        local = local.convertToFormat(QImage::Format_ARGB32, Qt::ColorOnly);
        pixFmt = FindPixelFormat(local.format());
        if (pixFmt == PIX_FMT_NONE) {
            LOG(ERROR) << "Pixel format not supported";
            return nullptr;
        }
    }
    const QSize size = local.size();
    const Conf::ColorSpace colorSpace = FindConfColorSpace(local.colorSpace());
    const Conf::FrameInfo geometry(static_cast<std::uint32_t>(size.width()), static_cast<std::uint32_t>(size.height()),
                                   1, 1);
    boost::intrusive_ptr<IDataVideo> frame = factory->CreateDataVideo(colorSpace, pixFmt, geometry);

    // Qt pads scan lines to 4 bytes; the padding is not part of a row.
    const auto rowBytes = static_cast<std::uint64_t>(size.width() * local.depth() / 8);
    const PlaneTemplate<0> destination = frame->GetPlane(0);
    // constBits: reading must not detach the pixels the local image shares with the caller's.
    const PlaneTemplate<1> sourcePlane(local.constBits(), static_cast<std::int64_t>(local.bytesPerLine()), rowBytes,
                                       static_cast<std::uint64_t>(size.height()), 0, false);
    Proc::CopyPlane(sourcePlane, destination);
    return frame;
}

const boost::intrusive_ptr<IDataVideo>
ImageUtils::PixmapToFrame(const QPixmap& pixmap,
                          const boost::intrusive_ptr<const Proc::IFactoryDataVideo>& factory) const
{
    return ImageToFrame(pixmap.toImage(), factory);
}

PixFmt FindPixelFormat(QImage::Format format)
{
    for (const PixelFormatEntry& entry : kPixelFormatTable) {
        if (entry.format == format) {
            return entry.pixFmt;
        }
    }
    return PIX_FMT_NONE;
}

Conf::ColorSpace FindConfColorSpace(QColorSpace colorSpace)
{
    // An image without a colour space is taken as sRGB.
    if (colorSpace == QColorSpace()) {
        colorSpace = QColorSpace(QColorSpace::SRgb);
    }
    for (const ColorSpaceEntry& entry : kColorSpaceTable) {
        if (QColorSpace(entry.name) == colorSpace) {
            return entry.codes;
        }
    }
    MEDIAUTIL_THROW_ARGUMENT_ERROR("Color space not supported");
}

QColorSpace FindQTColorSpace(const Conf::ColorSpace& colorSpace)
{
    for (const ColorSpaceEntry& entry : kColorSpaceTable) {
        const Conf::ColorSpace& codes = entry.codes;
        if (codes.primaries == colorSpace.primaries && codes.transfer == colorSpace.transfer &&
            codes.matrix == colorSpace.matrix) {
            return QColorSpace(entry.name);
        }
    }
    MEDIAUTIL_THROW_ARGUMENT_ERROR("Color space not supported");
}

} // namespace Util
} // namespace Ostrind
