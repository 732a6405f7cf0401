// SPDX-License-Identifier: MIT
#pragma once

// Decoded FFmpeg frames as framework frames, without a copy, and the pixel formats of both by name.

#include <Ostrind/Av/Export.h>
#include <Ostrind/PixFmt.h>
#include <Ostrind/Proc/DataVideo.h>

#include <boost/intrusive_ptr.hpp>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <array>
#include <cstdint>
#include <optional>

namespace Ostrind {
namespace Av {

// FFmpeg's format of the same name (matched by name, never by number: the two enumerations need
// not agree); PIX_FMT_NONE / AV_PIX_FMT_NONE when the other side has no format of that name. A
// lookup in a table built once; safe from any thread.
OSTRIND_AV_API PixFmt ToPixFmt(AVPixelFormat format) noexcept;
OSTRIND_AV_API AVPixelFormat ToAvPixelFormat(PixFmt format) noexcept;

// Static HDR metadata of a stream or frame; what the source does not give stays empty.
struct HdrMetadata {
    std::optional<double> masteringMaxLuminance; // cd/m², from the mastering display colour volume
    std::optional<double> masteringMinLuminance; // cd/m²
    std::optional<double> maxContentLight;       // MaxCLL, cd/m²
    std::optional<double> maxFrameAverageLight;  // MaxFALL, cd/m²
};

// What a wrapped frame carries beyond the framework's Conf::ColorSpace, which holds the frame's
// H.273 primaries, transfer and matrix exactly as tagged, unspecified values included.
struct FrameFacts {
    bool fullRange = false;   // AVCOL_RANGE_JPEG, or a yuvj format
    bool rangeTagged = false; // false where the source left the range unspecified
    HdrMetadata hdr;
    // FFmpeg's 3 × 3 display matrix (16.16 and 2.30 fixed point), from the frame's side data.
    std::optional<std::array<std::int32_t, 9>> displayMatrix;
    // The decoder's flags: the frame's two fields come from two moments (interlaced_frame), the
    // top one first (top_field_first).
    bool interlaced = false;
    bool topFieldFirst = true;
};

// A framework frame over frame's own buffers, no copy: plane i's data is frame.data[i] and its
// stride frame.linesize[i]. The frame and every plane holder it gives (GetPlaneBuffer) hold their
// own reference to those buffers (av_frame_ref), released with their last owner, so the caller may
// free its AVFrame and its decoder at once. The sample aspect ratio becomes the pixel aspect ratio
// (0/1, unknown, is 1:1); the colour tags become the frame's Conf::ColorSpace unchanged; the range,
// HDR metadata and display matrix travel as FrameFacts (GetFrameFacts).
// The writable planes (non-const GetPlane) are the frame's own only while nobody else references
// the buffers; otherwise the frame first takes a private copy of them (av_frame_make_writable), so
// that writing never reaches a decoder's reference frames. The const planes never copy.
// Throws std::invalid_argument naming the format for hardware frames and for formats the framework
// does not know, and for frames without a size or pixels; std::bad_alloc when FFmpeg cannot take
// the reference.
// Costs no pixel: one small allocation and a reference per buffer. Reads frame only, so several
// threads may wrap the same AVFrame at once; each frame it makes is then used like any framework
// frame (reading from several threads is safe, writing is for one thread at a time).
OSTRIND_AV_API boost::intrusive_ptr<Proc::IDataVideo> WrapFrame(const AVFrame& frame);

// The facts of a frame made by WrapFrame, or of a frame derived from one that kept them
// (ApplyOrientation's); std::nullopt for any other frame. A copy of a few fields; safe from any
// thread.
OSTRIND_AV_API std::optional<FrameFacts> GetFrameFacts(const Proc::IDataVideo& frame);

} // namespace Av
} // namespace Ostrind
