// SPDX-License-Identifier: MIT
#pragma once

// Video frames as an sRGB screen should show them, whatever their colour tags.

#include <Ostrind/Av/Export.h>
#include <Ostrind/Proc/DataVideo.h>

#include <boost/intrusive_ptr.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace Ostrind {
namespace Av {

// Told what showing a picture had to assume where the input could not be shown as it says: one
// line each, complete, for a person to read ("matrix 11 is no matrix the tool knows: shown as
// BT.709"), without the input's name, which the caller knows. Must not throw.
using AssumptionSink = std::function<void(const std::string& line)>;

// While it lives, the video layer's calls on the thread that made it (ForDisplay, ToPicture,
// Render, PictureStream, the stills, VideoReader) tell its sink what they assumed to show a
// picture, once per call and cause (so once per frame for a stream of frames: a caller that says
// it to a person says each line once). Scopes nest: the innermost one on the thread is told, and
// a thread without one tells nobody. The sink runs on that thread, inside the call that assumed.
// Make and destroy it on one thread, innermost last; not copyable, not movable.
class OSTRIND_AV_API AssumptionScope {
public:
    explicit AssumptionScope(AssumptionSink sink);
    ~AssumptionScope();
    AssumptionScope(const AssumptionScope&) = delete;
    AssumptionScope& operator=(const AssumptionScope&) = delete;

    // What the layer calls: tells the sink of the thread's innermost scope, if any.
    static void Tell(const std::string& line);

private:
    AssumptionSink m_sink;
    AssumptionScope* m_outer;
};

// What to take a frame's colour as, where the caller knows better than its tags. Every value left
// empty comes from the frame: its Conf::ColorSpace and, for frames made by WrapFrame, its range
// and HDR metadata (GetFrameFacts).
struct DisplayOptions {
    // H.273 codes that override the frame's own tags. A tag that is still unspecified (2) or
    // reserved is settled as players settle it: matrix BT.601 up to 1024 × 576 and BT.709 above,
    // BT.709 primaries, an SDR transfer.
    std::optional<std::int32_t> matrix;
    std::optional<std::int32_t> primaries;
    std::optional<std::int32_t> transfer;
    // Full (true) or limited (false) range. Otherwise the frame's range tag, else the format's
    // own (the yuvj formats, RGB and grey are full range, other YUV is limited).
    std::optional<bool> fullRange;
    // Peak luminance of HDR content in cd/m², from which tone mapping compresses (given, no peak is
    // measured). Otherwise, for PQ: the frame's HDR10+ (SMPTE ST 2094-40) peak of its scene, else
    // its MaxCLL, else its mastering display's peak, each only where it is plausible (above 0 and
    // below the 10,000 that encoders write when they know nothing); else the frame's own peak,
    // measured (ToneOptions::detectPeak, on by default), else 1000. For HLG, 1000, the nominal
    // peak of its OOTF. For Dolby Vision shown through its RPU: the RPU's source peak, else 1000.
    std::optional<double> hdrPeak;
};

// How HDR is brought into SDR's range, beyond DisplayOptions.
struct ToneOptions {
    // Where a PQ frame's metadata gives no plausible peak (none, or 10,000 cd/m²), tone-map from
    // the frame's own: the 99.9th percentile of max(R', G', B') over a grid of its pixels, as
    // libplacebo's peak detection measures it (PictureStream smooths it over the frames of a scene
    // and starts afresh at a scene change). false: 1000 cd/m², or the metadata as it is, as before.
    // Frames whose metadata is plausible are shown as before, byte for byte.
    bool detectPeak = true;
};

// A frame tagged sRGB (Conf::kSrgb) that MediaUtil's ImageUtils
// shows, whose colours are what the source's tags mean on an sRGB screen. The result shares
// ownership of what it needs from frame; frame itself is left untouched.
//
// - SDR video with BT.709 primaries (or the SD primaries players show unchanged: BT.470 M/BG,
//   SMPTE 170M/240M) is shown with its code values as they are, as players show it:
//   - BT.709 YUV in a format whose range the framework knows (limited in the plain formats, full
//     in the yuvj formats), RGB, and full-range grey: the same planes under the new tags, no
//     pixel touched (plane 0's data is frame's own);
//   - BT.601 and BT.2020 YUV: decoded once into 32-bit RGB (bgr0, bgra with alpha) by the
//     framework's pixel-format converter;
//   - other matrices and ranges the converter does not know: decoded once through zimg.
// - BT.2020, DCI-P3, Display P3, film and EBU 3213 primaries: mapped into sRGB's in linear
//   light through zimg, colours outside sRGB clipped.
// - PQ and HLG (HDR): tone-mapped to SDR in linear light: zimg decodes to linear BT.709 light in
//   units of 203 cd/m² (BT.2408's reference white: HLG through BT.2100's OOTF at a nominal
//   1000 cd/m²); BT.2390's EETF compresses [0, peak] into [0, 203 cd/m²], applied to the largest
//   of R, G and B with all three scaled alike, so hue and saturation stay; 203 cd/m² is then
//   sRGB's white. Deterministic: the same frame gives the same pixels. The peak is measured from
//   the frame where its metadata gives none it can trust (ToneOptions; DisplayOptions::hdrPeak).
// - Dolby Vision: a frame whose decoder parsed its RPU (FFmpeg's HEVC decoder; AV1's RPU is not
//   parsed by FFmpeg 5.1) is shown as the RPU says, whatever its tags or its container say:
//   profile 5 (IPT-PQ-c2) and 8.1 and 8.4 whose curves change the base layer through its
//   reshaping curves (polynomial and MMR pieces), its YCC-to-LMS matrix and offsets, PQ and its
//   LMS-to-RGB matrix into BT.2020 light, then tone-mapped as PQ is (from the RPU's source peak);
//   each frame by its own RPU. Profiles 7 and 4 are shown from their base layer (no enhancement
//   layer), and the caller's AssumptionScope told so; 8.x whose RPU changes nothing as it is.
// - Linear and logarithmic transfers are decoded and encoded as sRGB.
//
// Costs nothing for the first road; one pass over the pixels for the others, in bands of rows on
// the framework's worker threads with the caller's thread taking part (Core::RunInBands); zimg's
// graphs for the last few formats are kept and shared by every call. Reads frame only: safe from
// several threads at once, on the same frame too, each call giving the pixels one call alone gives.
// Call it on the frame as decoded, before turning it (ToPicture does, then turns the result): an
// untagged frame's matrix is settled from the size it was coded at.
//
// Every H.273 tag triple is shown. Exactly: ICtCp with BT.2020 primaries and PQ or HLG (zimg's
// ICtCp), XYZ primaries, SMPTE ST 428's transfer (17: its curve decoded after zimg, the cinema's
// white of 48 cd/m² shown as the screen's), chromaticity-derived matrices. Where a tag cannot be
// shown as it is, the frame is shown as players show it and the caller's AssumptionScope told one
// line each: a
// reserved code (BT.709's primaries or curve, the size's matrix), matrix 0 (RGB) on a YUV format
// and matrix 11 (the size's matrix), ICtCp with another transfer (read as PQ) or primaries
// (BT.2020's), constant luminance with an HDR, linear, log or ST 428 curve (as non-constant), a
// combination zimg still refuses (as SDR BT.709). Alpha deeper than 8 bits keeps its high 8 bits,
// as libswscale's, so 8-bit alpha written deeper (1020 of 1023) stays opaque.
//
// Throws std::invalid_argument naming the value for an empty frame, a format it cannot read and an
// hdrPeak that is not a positive number; std::runtime_error when zimg fails on the pixels (never
// for the tags); std::bad_alloc; what the framework's factory and converter throw.
OSTRIND_AV_API boost::intrusive_ptr<Proc::IDataVideo> ForDisplay(const boost::intrusive_ptr<Proc::IDataVideo>& frame,
                                                                 const DisplayOptions& options = {});

// Which road PQ and HLG take to the screen.
enum class HdrRoad {
    // 10-bit 4:2:0 Y'CbCr (yuv420p10le, p010le) with the BT.709, BT.601 or BT.2020 non-constant-
    // luminance matrix: through a table of the whole mapping, sampled once per transfer, primaries
    // and peak from the exact road and kept, each pixel interpolated in it (AVX2 where the
    // processor has it). Above 50 dB (PSNR) of the exact road on pictures, a few levels at worst;
    // on one core 0.6 of its time for PQ, a fifth for HLG. Other HDR frames take the exact road.
    Table,
    // Every HDR frame through zimg's graph and the tone curve, pixel by pixel, as it was before
    // the table.
    Exact,
};

// ForDisplay above takes HdrRoad::Table; this one lets the caller choose. SDR frames are shown
// the same either way.
OSTRIND_AV_API boost::intrusive_ptr<Proc::IDataVideo> ForDisplay(const boost::intrusive_ptr<Proc::IDataVideo>& frame,
                                                                 const DisplayOptions& options, HdrRoad road);

// ForDisplay with tone mapping as `tone` says, HDR through HdrRoad::Table; the same ownership,
// threads and errors. Measuring
// a peak costs a read of about 130,000 pixels of the frame (a grid), on the caller's thread.
OSTRIND_AV_API boost::intrusive_ptr<Proc::IDataVideo>
ForDisplay(const boost::intrusive_ptr<Proc::IDataVideo>& frame, const DisplayOptions& options, const ToneOptions& tone);

} // namespace Av
} // namespace Ostrind
