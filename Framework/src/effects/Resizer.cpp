#include "EffectSupport.h"
#include "Effects.h"

#include <Ostrind/RefCountable.h>

#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>
#include <libyuv/scale_rgb.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

extern "C" {
#include <libswscale/swscale.h>
}

namespace Ostrind {
namespace Proc {
namespace Effects {

namespace {

constexpr const char* kEffectName = "Resizer";

using SizeModes = SettingsResizer::SizeModes;
using CustomModes = SettingsResizer::CustomModes;

std::string SizeText(std::uint64_t width, std::uint64_t height)
{
    return std::to_string(width) + " x " + std::to_string(height);
}

std::uint32_t CheckedSide(std::uint64_t side, std::uint64_t width, std::uint64_t height)
{
    if (side > std::numeric_limits<std::uint32_t>::max()) {
        throw std::invalid_argument(std::string(kEffectName) + ": the size " + SizeText(width, height) +
                                    " does not fit in 32 bits");
    }
    return static_cast<std::uint32_t>(side);
}

// A side divided by `divisor`, rounded to the nearest whole pixel, never below 1.
std::uint32_t Shrunk(std::uint32_t side, std::uint32_t divisor)
{
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>((std::uint64_t{side} + divisor / 2) / divisor));
}

// The displayed width of the frame in square pixels over its height, as the two terms of a
// fraction: width × n : height × d. A ratio with a zero term counts as 1:1.
struct DisplayShape {
    double across;
    double down;
};

DisplayShape ShapeOf(const Conf::FrameInfo& info)
{
    const bool square = info.aspectNum == 0 || info.aspectDen == 0;
    const double num = square ? 1.0 : info.aspectNum;
    const double den = square ? 1.0 : info.aspectDen;
    return {static_cast<double>(info.width) * num, static_cast<double>(info.height) * den};
}

// The largest (fill: smallest) square-pixel size inside (covering) the target with the frame's
// displayed shape; one side equals the target's.
Conf::FrameInfo FitShape(const Conf::FrameInfo& info, const Conf::FrameInfo& target, bool fill)
{
    const DisplayShape shape = ShapeOf(info);
    // Compare target.width / target.height with across / down without dividing.
    const double targetWide = static_cast<double>(target.width) * shape.down;
    const double frameWide = static_cast<double>(target.height) * shape.across;
    const bool widthBinds = fill ? targetWide >= frameWide : targetWide <= frameWide;
    double width = target.width;
    double height = target.height;
    if (widthBinds) {
        height = std::max(1.0, std::round(static_cast<double>(target.width) * shape.down / shape.across));
    } else {
        width = std::max(1.0, std::round(static_cast<double>(target.height) * shape.across / shape.down));
    }
    const double limit = std::numeric_limits<std::uint32_t>::max();
    if (width > limit || height > limit) {
        throw std::invalid_argument(std::string(kEffectName) + ": the size fitted to " +
                                    SizeText(target.width, target.height) + " does not fit in 32 bits");
    }
    return Conf::FrameInfo(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 1, 1);
}

// The geometry the settings ask for, given the frame's. Throws std::invalid_argument for a zero
// target, an unknown mode, or a size beyond 32 bits.
Conf::FrameInfo TargetOf(const SettingsResizer& settings, const Conf::FrameInfo& info)
{
    switch (settings.GetSizeMode()) {
    case SizeModes::Original:
        return info;
    case SizeModes::Half:
        return Conf::FrameInfo(Shrunk(info.width, 2), Shrunk(info.height, 2), info.aspectNum, info.aspectDen);
    case SizeModes::Quarter:
        return Conf::FrameInfo(Shrunk(info.width, 4), Shrunk(info.height, 4), info.aspectNum, info.aspectDen);
    case SizeModes::Double: {
        const std::uint64_t width = std::uint64_t{info.width} * 2;
        const std::uint64_t height = std::uint64_t{info.height} * 2;
        return Conf::FrameInfo(CheckedSide(width, width, height), CheckedSide(height, width, height), info.aspectNum,
                               info.aspectDen);
    }
    case SizeModes::Custom:
        break;
    default:
        throw std::invalid_argument(std::string(kEffectName) + ": unknown size mode " +
                                    std::to_string(static_cast<std::int32_t>(settings.GetSizeMode())));
    }
    const Conf::FrameInfo& target = settings.GetTarget();
    if (target.width == 0 || target.height == 0) {
        throw std::invalid_argument(std::string(kEffectName) + ": the target size " +
                                    SizeText(target.width, target.height) + " is empty");
    }
    switch (settings.GetCustomMode()) {
    case CustomModes::Exact:
        return Conf::FrameInfo(target.width, target.height, 1, 1);
    case CustomModes::FitWithin:
        return FitShape(info, target, false);
    case CustomModes::Fill:
        return FitShape(info, target, true);
    }
    throw std::invalid_argument(std::string(kEffectName) + ": unknown custom mode " +
                                std::to_string(static_cast<std::int32_t>(settings.GetCustomMode())));
}

libyuv::FilterMode LibyuvFilterOf(std::int32_t option)
{
    switch (option) {
    case SettingsResizer::RESIZE_NEAREST:
        return libyuv::kFilterNone;
    case SettingsResizer::RESIZE_LINEAR:
        return libyuv::kFilterLinear;
    case SettingsResizer::RESIZE_BILINEAR:
        return libyuv::kFilterBilinear;
    case SettingsResizer::RESIZE_BOX:
        return libyuv::kFilterBox;
    default:
        throw std::invalid_argument(std::string(kEffectName) + ": unknown resize option " + std::to_string(option));
    }
}

int SwsFlagsOf(std::int32_t option)
{
    switch (option) {
    case SettingsResizer::RESIZE_NEAREST:
        return SWS_POINT;
    case SettingsResizer::RESIZE_LINEAR:
        return SWS_FAST_BILINEAR;
    case SettingsResizer::RESIZE_BILINEAR:
        return SWS_BILINEAR;
    case SettingsResizer::RESIZE_BOX:
        return SWS_AREA;
    default:
        throw std::invalid_argument(std::string(kEffectName) + ": unknown resize option " + std::to_string(option));
    }
}

// The scaler libyuv has for a format: every packed 4-byte 8-bit layout, 3-byte RGB, grey.
// ArgbFiller: 4 bytes whose byte 3 is filler, which only needs to be 255 afterwards.
enum class LibyuvScaler { None, Argb, ArgbFiller, Rgb, Plane };

LibyuvScaler LibyuvScalerOf(PixFmt format) noexcept
{
    switch (format) {
    case PIX_FMT_BGR0:
    case PIX_FMT_RGB0:
        return LibyuvScaler::ArgbFiller;
    case PIX_FMT_BGRA:
    case PIX_FMT_RGBA:
    case PIX_FMT_ARGB:
    case PIX_FMT_ABGR:
    case PIX_FMT_0RGB:
    case PIX_FMT_0BGR:
        return LibyuvScaler::Argb;
    case PIX_FMT_RGB24:
    case PIX_FMT_BGR24:
        return LibyuvScaler::Rgb;
    case PIX_FMT_GRAY8:
        return LibyuvScaler::Plane;
    default:
        return LibyuvScaler::None;
    }
}

// Scales 3- or 4-byte pixels one channel at a time. libyuv's ARGBScale and RGBScale filter
// across with weights that sum to 127/128 (a uniform 255 comes out 253, 191 as 189: pictures
// darken, opaque alpha and Qt's 255 filler do not stay so); ScalePlane's filters are exact.
// fillerAtByte3: of 4 bytes, scale the first three and write 255 into the fourth.
void ScaleByChannel(const std::uint8_t* src, int srcStride, int srcWidth, int srcHeight, std::uint8_t* dst,
                    int dstStride, int dstWidth, int dstHeight, int bytes, bool fillerAtByte3,
                    libyuv::FilterMode filter)
{
    const int channels = fillerAtByte3 ? 3 : bytes;
    const std::size_t srcPlane = static_cast<std::size_t>(srcWidth) * static_cast<std::size_t>(srcHeight);
    const std::size_t dstPlane = static_cast<std::size_t>(dstWidth) * static_cast<std::size_t>(dstHeight);
    const auto channelCount = static_cast<std::size_t>(channels);
    const std::unique_ptr<std::uint8_t[]> scratch(new std::uint8_t[channelCount * (srcPlane + dstPlane)]);
    std::uint8_t* srcPlanes[4] = {};
    std::uint8_t* dstPlanes[4] = {};
    for (std::size_t c = 0; c < channelCount; ++c) {
        srcPlanes[c] = scratch.get() + c * srcPlane;
        dstPlanes[c] = scratch.get() + channelCount * srcPlane + c * dstPlane;
    }
    // Split and merge are each other's inverse, so the byte order of the pixel does not matter.
    if (bytes == 4) {
        // A null fourth plane: split drops the filler, merge writes 255 there.
        libyuv::SplitARGBPlane(src, srcStride, srcPlanes[0], srcWidth, srcPlanes[1], srcWidth, srcPlanes[2], srcWidth,
                               srcPlanes[3], srcWidth, srcWidth, srcHeight);
    } else {
        libyuv::SplitRGBPlane(src, srcStride, srcPlanes[0], srcWidth, srcPlanes[1], srcWidth, srcPlanes[2], srcWidth,
                              srcWidth, srcHeight);
    }
    for (std::size_t c = 0; c < channelCount; ++c) {
        libyuv::ScalePlane(srcPlanes[c], srcWidth, srcWidth, srcHeight, dstPlanes[c], dstWidth, dstWidth, dstHeight,
                           filter);
    }
    if (bytes == 4) {
        libyuv::MergeARGBPlane(dstPlanes[0], dstWidth, dstPlanes[1], dstWidth, dstPlanes[2], dstWidth, dstPlanes[3],
                               dstWidth, dst, dstStride, dstWidth, dstHeight);
    } else {
        libyuv::MergeRGBPlane(dstPlanes[0], dstWidth, dstPlanes[1], dstWidth, dstPlanes[2], dstWidth, dst, dstStride,
                              dstWidth, dstHeight);
    }
}

void Scale(const IDataVideo& source, IDataVideo& destination, std::int32_t option)
{
    const PixFmt format = source.GetPixelFormat();
    const Conf::FrameInfo& from = source.GetFrameInfo();
    const Conf::FrameInfo& to = destination.GetFrameInfo();
    const int srcWidth = ToInt(std::uint64_t{from.width}, "frame width");
    const int srcHeight = ToInt(std::uint64_t{from.height}, "frame height");
    const int dstWidth = ToInt(std::uint64_t{to.width}, "target width");
    const int dstHeight = ToInt(std::uint64_t{to.height}, "target height");
    const ConstPlanes in = ReadPlanes(source);
    const Planes out = WritePlanes(destination);
    const LibyuvScaler scaler = LibyuvScalerOf(format);
    if (scaler != LibyuvScaler::None) {
        const libyuv::FilterMode filter = LibyuvFilterOf(option);
        // Point sampling and vertical-only filtering are exact in ARGBScale and RGBScale.
        if (scaler != LibyuvScaler::Plane && filter != libyuv::kFilterNone && srcWidth != dstWidth) {
            ScaleByChannel(in.data[0], in.stride[0], srcWidth, srcHeight, out.data[0], out.stride[0], dstWidth,
                           dstHeight, scaler == LibyuvScaler::Rgb ? 3 : 4, scaler == LibyuvScaler::ArgbFiller, filter);
            return;
        }
        int result = 0;
        switch (scaler) {
        case LibyuvScaler::Argb:
        case LibyuvScaler::ArgbFiller:
            // Each of the four bytes is filtered alone, so the channel order does not matter.
            result = libyuv::ARGBScale(in.data[0], in.stride[0], srcWidth, srcHeight, out.data[0], out.stride[0],
                                       dstWidth, dstHeight, filter);
            break;
        case LibyuvScaler::Rgb:
            result = libyuv::RGBScale(in.data[0], in.stride[0], srcWidth, srcHeight, out.data[0], out.stride[0],
                                      dstWidth, dstHeight, filter);
            break;
        case LibyuvScaler::Plane:
            libyuv::ScalePlane(in.data[0], in.stride[0], srcWidth, srcHeight, out.data[0], out.stride[0], dstWidth,
                               dstHeight, filter);
            break;
        case LibyuvScaler::None:
            break;
        }
        if (result != 0) {
            throw std::runtime_error(std::string(kEffectName) + ": libyuv failed to scale " + FormatLabel(format));
        }
        return;
    }
    const AVPixelFormat av = ToAvPixelFormat(format);
    SwsSetup setup;
    setup.srcWidth = srcWidth;
    setup.srcHeight = srcHeight;
    setup.srcFormat = setup.dstFormat = av;
    setup.dstWidth = dstWidth;
    setup.dstHeight = dstHeight;
    setup.flags = SwsFlagsOf(option);
    SwsContext* context = ThreadSwsContext(setup);
    if (context == nullptr) {
        throw std::runtime_error(std::string(kEffectName) + ": libswscale refused to scale " + FormatLabel(format));
    }
    sws_scale(context, in.data.data(), in.stride.data(), 0, srcHeight, out.data.data(), out.stride.data());
}

// Throws std::invalid_argument, before any frame is made, for a format neither library scales.
void CheckScalable(PixFmt format, std::int32_t option)
{
    if (LibyuvScalerOf(format) != LibyuvScaler::None) {
        LibyuvFilterOf(option);
        return;
    }
    const AVPixelFormat av = ToAvPixelFormat(format);
    if (av == AV_PIX_FMT_NONE || sws_isSupportedInput(av) == 0 || sws_isSupportedOutput(av) == 0) {
        throw std::invalid_argument(std::string(kEffectName) + ": pixel format " + FormatLabel(format) +
                                    " cannot be scaled");
    }
}

class Resizer final : public RefCounted<IEffect> {
public:
    bool SetSettings(const ISettings& settings) override
    {
        m_settings.store(&CheckedSettings<SettingsResizer>(settings, kEffectName), std::memory_order_release);
        return true;
    }

    bool Process(boost::intrusive_ptr<IDataVideo>& frame) override
    {
        const SettingsResizer* settings = m_settings.load(std::memory_order_acquire);
        if (settings == nullptr) {
            throw std::logic_error(std::string(kEffectName) + ": Process called before SetSettings");
        }
        if (!frame) {
            throw std::invalid_argument(std::string(kEffectName) + ": no frame to process");
        }
        // An unknown filter is refused even where no scaling is needed.
        SwsFlagsOf(settings->resizeOption);
        const Conf::FrameInfo info = frame->GetFrameInfo();
        const Conf::FrameInfo target = TargetOf(*settings, info);
        if (target == info) {
            return false;
        }
        const PixFmt format = frame->GetPixelFormat();
        const bool sameSize = target.width == info.width && target.height == info.height;
        if (!sameSize) {
            CheckScalable(format, settings->resizeOption);
        }
        boost::intrusive_ptr<IDataVideo> resized = NewFrame(frame->GetColorSpace(), format, target);
        if (sameSize) {
            // Only the ratio changes: the pixels stay as they are.
            CopyFramePlanes(*frame, *resized);
        } else {
            Scale(*frame, *resized, settings->resizeOption);
        }
        frame = std::move(resized);
        return true;
    }

private:
    std::atomic<const SettingsResizer*> m_settings{nullptr};
};

} // namespace

boost::intrusive_ptr<IEffect> CreateResizer()
{
    return MakeRefCounted<Resizer>();
}

} // namespace Effects
} // namespace Proc
} // namespace Ostrind
