// SPDX-License-Identifier: MIT
#pragma once

// Qt Multimedia's video frames (a QMediaPlayer's, a camera's) as framework frames and as QImages
// shown right: pixel aspect, colour tags, HDR and orientation, which QVideoFrame's own conversion
// to an image gets wrong or leaves out. Library MediaUtilMultimedia (CMake MediaUtil::Multimedia).

#include <MediaUtil/ImageUtils.h>

#include <QImage>
#include <QVideoFrame>
#include <QtGlobal>
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
#include <QVideoSurfaceFormat>
#endif

#include <boost/intrusive_ptr.hpp>

#if defined(MEDIAUTIL_MULTIMEDIA_BUILD)
#define MEDIAUTIL_MULTIMEDIA_API __attribute__((visibility("default")))
#else
#define MEDIAUTIL_MULTIMEDIA_API
#endif

namespace Ostrind {
namespace Util {

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)

// A framework frame over frame's mapped planes, no copy: the frame maps a copy of `frame` for
// reading (QVideoFrame::ReadOnly) and keeps it mapped while it or any plane holder it gives
// (GetPlaneBuffer) has an owner; the last owner unmaps it, on whatever thread lets go. Writing to
// the frame's planes (non-const GetPlane) writes to a private copy of them, never to Qt's memory.
// The pixel format is the framework's of the same layout (Format_NV12 is nv12, Format_BGRX8888
// bgr0, Format_P010 p010le, ...). QVideoFrameFormat's colour space, transfer and range become the
// frame's Conf::ColorSpace and range, its maxLuminance the content's peak (Qt's own default,
// 10000 for PQ and 1500 for HLG, counts as unknown); what Qt leaves undefined stays unspecified,
// for the video layer to settle as players do. The frame's rotation and mirroring travel as a
// display matrix (Av::GetFrameFacts), applied mirror first. Qt 6's frames carry no pixel aspect
// ratio: the frame has square pixels, so anamorphic video is shown as coded.
// Throws std::invalid_argument naming the format for a frame that is not valid, cannot be mapped
// for reading (textures, Format_SamplerExternalOES), is in a format the framework has no layout
// for (Format_Jpeg, AYUV, the premultiplied ones) or whose mapped planes are smaller than its size
// needs; std::bad_alloc when memory runs out. Thread-safe for distinct frames.
MEDIAUTIL_MULTIMEDIA_API boost::intrusive_ptr<Proc::IDataVideo> WrapVideoFrame(const QVideoFrame& frame);

// frame as a QImage that Qt shows right on an sRGB screen: WrapVideoFrame's frame, its colour
// settled and mapped for display from its coded size, turned upright, square pixels, through
// ImageUtils::FrameToImage. A null QImage (and one log entry) for a frame WrapVideoFrame refuses.
// Needs the framework's core manager to run, as ImageUtils does.
MEDIAUTIL_MULTIMEDIA_API QImage VideoFrameToImage(const QVideoFrame& frame);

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

#endif

} // namespace Util
} // namespace Ostrind
