// SPDX-License-Identifier: MIT
#pragma once

// Qt Multimedia's video frames (a QMediaPlayer's, a camera's) as framework frames and as QImages
// shown right: pixel aspect, colour tags, HDR and orientation, which QVideoFrame's own conversion
// to an image gets wrong or leaves out. Library MediaUtilMultimedia, CMake MediaUtil::Multimedia
// (Qt 6: MediaUtilQt6Multimedia, MediaUtilQt6::Multimedia).

#include <MediaUtil/ImageUtils.h>

#include <QImage>
#include <QSize>
#include <QVideoFrame>
#include <QtGlobal>
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
#include <QVideoSurfaceFormat>
#endif

#include <boost/intrusive_ptr.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#if defined(MEDIAUTIL_MULTIMEDIA_BUILD)
#define MEDIAUTIL_MULTIMEDIA_API __attribute__((visibility("default")))
#else
#define MEDIAUTIL_MULTIMEDIA_API
#endif

namespace Ostrind {
namespace Util {

// Why a QVideoFrame cannot be shown.
enum class VideoFrameProblem {
    // Not a valid frame: what Qt hands a surface or a sink at the end of a stream and when it
    // clears the picture. Nothing to show, rather than a fault.
    NotValid,
    // A pixel format the framework has no layout for (Format_Jpeg, the premultiplied formats,
    // Qt 5's packed YUV444, the texture-only formats).
    NoLayout,
    // A valid frame of no pixels.
    NoPixels,
    // QVideoFrame::map could not map it for reading (a texture Qt cannot download, memory in
    // another process that cannot be reached).
    NotMappable,
    // Qt mapped fewer planes, or smaller ones, than the frame's size needs.
    PlanesTooSmall,
};

// WrapVideoFrame's and VideoFrameToImage's refusal of a frame: a std::invalid_argument (what
// callers of earlier versions catch), with the reason as a value. what() names the format and the
// reason for a person; match on problem(), never on the text.
class MEDIAUTIL_MULTIMEDIA_API VideoFrameError : public std::invalid_argument {
public:
    VideoFrameError(VideoFrameProblem problem, const std::string& message);
    VideoFrameProblem problem() const noexcept { return m_problem; }

private:
    VideoFrameProblem m_problem;
};

// What VideoFrameToImage takes from the caller where the frame does not say, or says wrong. Every
// value left empty comes from the frame (Qt 5: and its surface format), as the overload without
// options takes it. The fields are those of the video layer's Av::PictureOptions and
// Av::DisplayOptions (Ostrind/Av/Picture.h, Ostrind/Av/Display.h), which they are handed to.
struct VideoFrameImageOptions {
    // The turn that shows the frame upright, clockwise in degrees (0, 90, 180 or 270), after it is
    // mirrored left to right where `mirrored` says. Replaces the frame's own (Qt 6's rotationAngle
    // and mirrored; Qt 5's frames carry none, its QMediaPlayer's metadata does: see usage.md); a
    // bottom-up frame is still turned upright first.
    std::optional<int> rotation;
    bool mirrored = false;
    // The width and height of one pixel's shape (16:15 for PAL's 4:3 at 720 × 576). Qt 6's frames
    // carry none (square otherwise); Qt 5's come from the surface format. A term of 0 is square.
    std::optional<QSize> pixelAspectRatio;
    // The HDR content's peak in cd/m², from which tone mapping compresses (Av::DisplayOptions::hdrPeak);
    // otherwise the frame's (Qt 6's maxLuminance where it is a fact: see WrapVideoFrame), else
    // the layer's default. Must be a positive number.
    std::optional<double> hdrPeak;
    // Full (true) or limited (false) range, where the frame's tags are wrong.
    std::optional<bool> fullRange;
    // H.273 codes that override the frame's tags, as Av::DisplayOptions takes them (FFmpeg's
    // AVCOL_SPC_BT709, AVCOL_PRI_BT2020, AVCOL_TRC_SMPTE2084 and so on).
    std::optional<std::int32_t> matrix;
    std::optional<std::int32_t> primaries;
    std::optional<std::int32_t> transfer;
    // 0: the image has the frame's shown size. Otherwise its longest side is at most this many
    // pixels, each the mean of the area it covers (Av::PictureOptions::fitLongestSide).
    std::uint32_t fitLongestSide = 0;
    // false: alpha is dropped and the image is opaque (Format_RGB32) whatever the frame holds.
    bool keepAlpha = true;
};

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)

// A framework frame over frame's mapped planes, no copy: the frame maps a copy of `frame` for
// reading (QVideoFrame::ReadOnly) and keeps it mapped while it or any plane holder it gives
// (GetPlaneBuffer) has an owner; the last owner unmaps it, on whatever thread lets go. Writing to
// the frame's planes (non-const GetPlane) writes to a private copy of them, never to Qt's memory.
// The pixel format is the framework's of the same layout (Format_NV12 is nv12, Format_BGRX8888
// bgr0, Format_P010 p010le, ...). QVideoFrameFormat's colour space, transfer and range become the
// frame's Conf::ColorSpace and range, its maxLuminance the content's peak (Qt's own default,
// 10000 for PQ and 1500 for HLG, counts as unknown, and so does a peak above 10000, which PQ
// cannot code: Qt 6.4's FFmpeg backend reports 1e7); what Qt leaves undefined stays unspecified,
// for the video layer to settle as players do. The frame's rotation and mirroring travel as a
// display matrix (Av::GetFrameFacts), applied mirror first. Qt 6's frames carry no pixel aspect
// ratio: the frame has square pixels, so anamorphic video is shown as coded.
// Format_AYUV (what the GStreamer backend gives for VP9 with alpha) has no framework layout of its
// own: its pixels are copied once into a yuva444p frame, and the mapping ends before the call
// returns. A frame whose data lives in a texture is mapped as QVideoFrame::map maps it (Qt
// downloads it where it can).
// Throws VideoFrameError (a std::invalid_argument) naming the format for a frame that is not
// valid, cannot be mapped for reading, is in a format the framework has no layout for
// (Format_Jpeg, Format_SamplerExternalOES, the premultiplied ones) or whose mapped planes are
// smaller than its size needs; std::bad_alloc when memory runs out. Thread-safe for distinct frames.
MEDIAUTIL_MULTIMEDIA_API boost::intrusive_ptr<Proc::IDataVideo> WrapVideoFrame(const QVideoFrame& frame);

// frame as a QImage that Qt shows right on an sRGB screen: WrapVideoFrame's frame, its colour
// settled and mapped for display from its coded size, turned upright, square pixels, through
// ImageUtils::FrameToImage. A null QImage for a frame WrapVideoFrame refuses: nothing logged for
// one that is not valid (the end of a stream), else one log entry at ERROR the first time each
// problem is met in each pixel format, not one a frame. Needs the framework's core manager to
// run, as ImageUtils does. Costs WrapVideoFrame, then Av::Render's passes (none but the wrap for
// an upright 8-bit BT.709 frame in a layout a QImage holds; one conversion for other SDR; a zimg
// pass for HDR and wide gamut) on the framework's worker threads; thread-safe for distinct frames.
MEDIAUTIL_MULTIMEDIA_API QImage VideoFrameToImage(const QVideoFrame& frame);

// The same with what `options` says in place of the frame's own. A null QImage, nothing logged,
// for a frame that is not valid (VideoFrameProblem::NotValid: the end of a stream); throws
// VideoFrameError for every other frame WrapVideoFrame refuses, and nothing is logged: the
// caller has the reason. Also throws std::invalid_argument for options out of range (a rotation
// that is no right angle, a peak that is not positive) and what Av::Render throws.
MEDIAUTIL_MULTIMEDIA_API QImage VideoFrameToImage(const QVideoFrame& frame, const VideoFrameImageOptions& options);

#else

// As in Qt 6, with the frame's colour tags and pixel aspect from the surface's format, which Qt 5
// keeps apart from the frame: QVideoSurfaceFormat's Y'CbCr colour space (YCbCr_BT601 and
// YCbCr_xvYCC601 the BT.601 matrix, YCbCr_BT709 and YCbCr_xvYCC709 BT.709, limited range;
// YCbCr_JPEG BT.601 full range; YCbCr_Undefined unspecified), its pixelAspectRatio, and a
// BottomToTop scan-line direction turned upright. The pixel format is the frame's own; the native
// 32-bit Qt 5 formats are read as the machine stores them (Format_RGB32 is bgr0 on little-endian
// machines).
MEDIAUTIL_MULTIMEDIA_API boost::intrusive_ptr<Proc::IDataVideo> WrapVideoFrame(const QVideoFrame& frame,
                                                                               const QVideoSurfaceFormat& format);

MEDIAUTIL_MULTIMEDIA_API QImage VideoFrameToImage(const QVideoFrame& frame, const QVideoSurfaceFormat& format);

// As in Qt 6: `options` over what the frame and its surface format say. Qt 5 frames carry no
// orientation; a player's is in its metadata (QMediaMetaData::Orientation), which options.rotation
// takes. Format_AYUV444 is read as Qt 6's Format_AYUV.
MEDIAUTIL_MULTIMEDIA_API QImage VideoFrameToImage(const QVideoFrame& frame, const QVideoSurfaceFormat& format,
                                                  const VideoFrameImageOptions& options);

#endif

} // namespace Util
} // namespace Ostrind
