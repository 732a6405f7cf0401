// SPDX-License-Identifier: MIT
#include "FrameDetail.h"

#include <Ostrind/Av/Rotation.h>
#include <Ostrind/Core/CoreManager.h>
#include <Ostrind/PixFmtInfo.h>

#include <libyuv/rotate.h>
#include <libyuv/rotate_argb.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace Ostrind {
namespace Av {
namespace {

using Proc::Details::PlaneTemplate;

std::string AngleText(double degrees)
{
    char text[32];
    // 16.16 fixed point carries about a thousandth of a degree: two decimals are all there is.
    std::snprintf(text, sizeof text, "%.6g", std::round(degrees * 100) / 100);
    return text;
}

// How a plane is turned: libyuv rotates it clockwise, and writing the result bottom-up mirrors it
// top to bottom. A left-right mirror followed by a rotation is one of these: mirror then 0 is a
// bottom-up 180, mirror then 90 a bottom-up 90, mirror then 180 a bottom-up copy, mirror then 270
// a bottom-up 270.
struct Turn {
    libyuv::RotationMode mode;
    bool bottomUp;
};

Turn TurnOf(Orientation orientation)
{
    const auto mode = [](int degrees) {
        switch (degrees) {
        case 90:
            return libyuv::kRotate90;
        case 180:
            return libyuv::kRotate180;
        case 270:
            return libyuv::kRotate270;
        default:
            return libyuv::kRotate0;
        }
    };
    if (!orientation.flip) {
        return {mode(orientation.clockwise), false};
    }
    const bool sideways = orientation.clockwise == 90 || orientation.clockwise == 270;
    return {mode(sideways ? orientation.clockwise : 180 - orientation.clockwise), true};
}

int ToInt(std::int64_t value)
{
    if (value < INT32_MIN || value > INT32_MAX) {
        throw std::invalid_argument("Plane stride " + std::to_string(value) + " is too large to turn");
    }
    return static_cast<int>(value);
}

// One plane of `elementBytes` bytes a pixel, width × height elements, turned into destination.
void TurnPlane(const PlaneTemplate<1>& source, const PlaneTemplate<0>& destination, int elementBytes, int width,
               int height, Turn turn)
{
    std::uint8_t* out = destination.data;
    int outStride = ToInt(destination.stride);
    if (turn.bottomUp) {
        out += static_cast<std::int64_t>(destination.rows - 1) * destination.stride;
        outStride = -outStride;
    }
    const int inStride = ToInt(source.stride);
    switch (elementBytes) {
    case 1:
        libyuv::RotatePlane(source.data, inStride, out, outStride, width, height, turn.mode);
        break;
    case 2:
        // libyuv counts 16-bit strides in elements.
        libyuv::RotatePlane_16(reinterpret_cast<const std::uint16_t*>(source.data), inStride / 2,
                               reinterpret_cast<std::uint16_t*>(out), outStride / 2, width, height, turn.mode);
        break;
    default:
        libyuv::ARGBRotate(source.data, inStride, out, outStride, width, height, turn.mode);
        break;
    }
}

// Bytes a pixel of each plane for a format whose every plane holds one element per pixel of 1, 2
// or 4 bytes; 0 for a format libyuv's rotation cannot turn.
int ElementBytes(const AVPixFmtDescriptor& descriptor, int plane)
{
    int step = 0;
    for (int c = 0; c < descriptor.nb_components; ++c) {
        const AVComponentDescriptor& component = descriptor.comp[c];
        if (component.plane != plane) {
            continue;
        }
        if (step != 0 && component.step != step) {
            return 0; // pixels share components (yuyv422): no element per pixel
        }
        step = component.step;
    }
    return step == 1 || step == 2 || step == 4 ? step : 0;
}

[[noreturn]] void Refuse(const char* name, Orientation orientation, const char* why)
{
    throw std::invalid_argument(std::string("Cannot turn a frame in pixel format ") + (name ? name : "(unnamed)") +
                                " by " + std::to_string(orientation.clockwise) + " degrees" +
                                (orientation.flip ? " after a mirror" : "") + ": " + why);
}

} // namespace

Orientation OrientationFromDisplayMatrix(const std::array<std::int32_t, 9>& matrix)
{
    // FFmpeg's display matrix takes a decoded pixel (x, y), y running down, to where it is shown,
    // (x, y) · [a b; c d] in 16.16 fixed point, as FFmpeg's own autorotation reads it: a clockwise
    // turn by φ is [cos φ  sin φ; −sin φ  cos φ], and a mirror first negates its first row (a
    // negative determinant).
    const double a = matrix[0] / 65536.0;
    const double b = matrix[1] / 65536.0;
    const double c = matrix[3] / 65536.0;
    const double d = matrix[4] / 65536.0;
    const double determinant = a * d - b * c;
    if (!(std::fabs(determinant) > 1e-9)) {
        throw std::invalid_argument("The display matrix maps the picture onto a line: no rotation");
    }
    const bool flip = determinant < 0;
    double degrees = std::atan2(flip ? -b : b, flip ? -a : a) * 180 / M_PI;
    if (degrees < 0) {
        degrees += 360;
    }
    const double quarter = std::round(degrees / 90);
    // 16.16 fixed point carries about a thousandth of a degree.
    if (std::fabs(degrees - quarter * 90) > 0.01) {
        throw std::invalid_argument("The display matrix rotates by " +
                                    (degrees > 180 ? AngleText(360 - degrees) + " degrees counterclockwise"
                                                   : AngleText(degrees) + " degrees clockwise") +
                                    ", not by a multiple of 90");
    }
    return Orientation{static_cast<int>(quarter) % 4 * 90, flip};
}

NearestOrientation NearestOrientationFromDisplayMatrix(const std::array<std::int32_t, 9>& matrix)
{
    const double a = matrix[0] / 65536.0;
    const double b = matrix[1] / 65536.0;
    const double c = matrix[3] / 65536.0;
    const double d = matrix[4] / 65536.0;
    const double determinant = a * d - b * c;
    const double first = std::hypot(a, b);
    const double second = std::hypot(c, d);
    if (!(std::fabs(determinant) > 1e-9) || !(first > 1e-9) || !(second > 1e-9)) {
        return {Orientation{}, "the display matrix maps the picture onto a line or a point: shown as decoded"};
    }
    const bool flip = determinant < 0;
    // The mirror undone (its first row negated), the rotation nearest to what is left: exact for
    // a turn, the best fit for a matrix that also shears or stretches.
    const double na = flip ? -a : a;
    const double nb = flip ? -b : b;
    double degrees = std::atan2(nb - c, na + d) * 180 / M_PI;
    if (degrees < 0) {
        degrees += 360;
    }
    const double quarter = std::round(degrees / 90);
    const Orientation orientation{static_cast<int>(quarter) % 4 * 90, flip};
    const std::string shown = std::string(flip ? "shown mirrored and turned" : "shown turned") +
                              " by the nearest right angle, " + std::to_string(orientation.clockwise) + "°";
    // 16.16 fixed point carries about 1e-5; a thousandth is no rounding.
    char rows[96];
    std::snprintf(rows, sizeof rows, " (rows %.4g %.4g; %.4g %.4g)", a, b, c, d);
    if (std::fabs(a * c + b * d) > 1e-3 * first * second) {
        return {orientation, std::string("the display matrix shears the picture") + rows + ": " + shown};
    }
    if (std::fabs(first - second) > 1e-3 * std::max(first, second)) {
        return {orientation, std::string("the display matrix stretches the picture") + rows + ": " + shown};
    }
    if (std::fabs(degrees - quarter * 90) > 0.01) {
        return {orientation, std::string(flip ? "mirrored and rotated by " : "rotated by ") +
                                 (degrees > 180 ? AngleText(360 - degrees) + "° counterclockwise"
                                                : AngleText(degrees) + "° clockwise") +
                                 ": " + shown};
    }
    return {orientation, {}};
}

boost::intrusive_ptr<Proc::IDataVideo> ApplyOrientation(const boost::intrusive_ptr<Proc::IDataVideo>& frame,
                                                        Orientation orientation)
{
    if (!frame) {
        throw std::invalid_argument("No frame to turn");
    }
    if (orientation.clockwise != 0 && orientation.clockwise != 90 && orientation.clockwise != 180 &&
        orientation.clockwise != 270) {
        throw std::invalid_argument("Cannot turn a frame by " + std::to_string(orientation.clockwise) +
                                    " degrees: only by 0, 90, 180 or 270");
    }
    if (orientation == Orientation{}) {
        return frame;
    }
    const Proc::IDataVideo& source = *frame;
    const PixFmt format = source.GetPixelFormat();
    const char* name = GetPixFmtName(format);
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(ToAvPixelFormat(format));
    if (descriptor == nullptr) {
        Refuse(name, orientation, "unknown format");
    }
    if ((descriptor->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM)) != 0) {
        Refuse(name, orientation, "no whole bytes a pixel");
    }
    const bool sideways = orientation.clockwise == 90 || orientation.clockwise == 270;
    if (sideways && descriptor->log2_chroma_w != descriptor->log2_chroma_h) {
        Refuse(name, orientation, "its chroma is subsampled differently across and down");
    }
    const bool paletted = (descriptor->flags & AV_PIX_FMT_FLAG_PAL) != 0;
    const int pixelPlanes = av_pix_fmt_count_planes(ToAvPixelFormat(format));
    for (int p = 0; p < pixelPlanes; ++p) {
        if (ElementBytes(*descriptor, p) == 0) {
            Refuse(name, orientation, "libyuv turns only planes of 1, 2 or 4 bytes a pixel");
        }
    }

    const Conf::FrameInfo& info = source.GetFrameInfo();
    const Conf::FrameInfo turned = sideways ? Conf::FrameInfo(info.height, info.width, info.aspectDen, info.aspectNum)
                                            : Conf::FrameInfo(info.width, info.height, info.aspectNum, info.aspectDen);
    boost::intrusive_ptr<Proc::IDataVideo> result =
        Core::CoreManager::Instance().GetFrameFactory()->CreateDataVideo(source.GetColorSpace(), format, turned);
    const Turn turn = TurnOf(orientation);
    for (int p = 0; p < pixelPlanes; ++p) {
        const bool chroma = p == 1 || p == 2;
        const int width = static_cast<int>(
            chroma ? AV_CEIL_RSHIFT(static_cast<std::int64_t>(info.width), descriptor->log2_chroma_w) : info.width);
        const int height = static_cast<int>(
            chroma ? AV_CEIL_RSHIFT(static_cast<std::int64_t>(info.height), descriptor->log2_chroma_h) : info.height);
        TurnPlane(source.GetPlane(static_cast<std::size_t>(p)), result->GetPlane(static_cast<std::size_t>(p)),
                  ElementBytes(*descriptor, p), width, height, turn);
    }
    if (paletted) {
        const auto palette = static_cast<std::size_t>(pixelPlanes);
        Proc::CopyPlane(source.GetPlane(palette), result->GetPlane(palette));
    }
    if (std::optional<FrameFacts> facts = GetFrameFacts(source)) {
        // The display matrix is applied now; turning the result again would be wrong.
        facts->displayMatrix.reset();
        return Detail::WithFacts(result, result->GetColorSpace(), *facts);
    }
    return result;
}

} // namespace Av
} // namespace Ostrind
