// SPDX-License-Identifier: MIT
#include <Ostrind/Av/Frame.h>
#include <Ostrind/Av/Still.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace Ostrind::Av {
namespace {

// How far into a video of known length the still is taken, and how many frames from there it may
// look at for one that is not flat.
constexpr double kStillFraction = 0.1;
constexpr int kStillLookAhead = 100;
// Luma that spreads less than this (standard deviation, in 8-bit levels) over a coarse grid is
// black, a fade or a flat title card.
constexpr double kFlatSpread = 4.0;
constexpr int kGrid = 32;
// Decoder threads for a thumbnail, sharing one frame's slices: more hardly speed up one frame.
constexpr unsigned kThumbnailThreads = 4;

struct ScalerFreer {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

// The picture of `chosen`, deinterlaced where it is interlaced with the frame after it: `after`
// where that was read already, else the reader's next.
DecodedFrame PictureOf(VideoReader& reader, const DecodedFrame& chosen, std::optional<DecodedFrame> after,
                       bool afterRead, const PictureOptions& options)
{
    PictureStream stream(options);
    std::vector<DecodedFrame> pictures = stream.Push(chosen);
    if (pictures.empty()) {
        if (!afterRead) {
            after = reader.Next();
        }
        if (after) {
            pictures = stream.Push(*after);
        }
    }
    if (pictures.empty()) {
        pictures = stream.Flush();
    }
    return std::move(pictures.front());
}

// The first frame from `first` on that is not nearly flat, reading on with Next. Frames are let go
// as soon as they are looked at: a 4K frame is 25 MB, and one held keeps the decoder from reusing
// its buffer, so that its pool grows by a frame for each.
DecodedFrame FirstNotFlat(VideoReader& reader, DecodedFrame first, const PictureOptions& options)
{
    if (!NearlyFlat(*first.frame)) {
        return PictureOf(reader, first, std::nullopt, false, options);
    }
    // The picture to fall back on, made now where that is cheap (fitted) and needs no frame after
    // it (a progressive frame, an interlaced one fitted to a field); otherwise the first frame and
    // the one after it are kept until the look ends.
    std::optional<DecodedFrame> fallback;
    if (options.fitLongestSide != 0) {
        std::vector<DecodedFrame> pictures = PictureStream(options).Push(first);
        if (!pictures.empty()) {
            fallback = std::move(pictures.front());
            first.frame.reset();
        }
    }
    std::optional<DecodedFrame> afterFirst = reader.Next();
    std::optional<DecodedFrame> candidate = afterFirst;
    if (fallback) {
        afterFirst.reset();
    }
    for (int looked = 1; looked < kStillLookAhead && candidate; ++looked) {
        if (!NearlyFlat(*candidate->frame)) {
            return PictureOf(reader, *candidate, std::nullopt, false, options);
        }
        candidate.reset();
        candidate = reader.Next();
    }
    if (fallback) {
        return std::move(*fallback);
    }
    return PictureOf(reader, first, afterFirst, true, options);
}

double StillTime(const VideoReader& reader)
{
    const StreamInfo& info = reader.Info();
    return info.seekable && info.duration ? *info.duration * kStillFraction : 0;
}

} // namespace

bool NearlyFlat(const Proc::IDataVideo& frame)
{
    const Conf::FrameInfo& info = frame.GetFrameInfo();
    const AVPixelFormat format = ToAvPixelFormat(frame.GetPixelFormat());
    if (format == AV_PIX_FMT_NONE || frame.GetPlaneCount() > 4 || info.width == 0 || info.height == 0) {
        return false;
    }
    const std::unique_ptr<SwsContext, ScalerFreer> scaler(
        sws_getContext(static_cast<int>(info.width), static_cast<int>(info.height), format, kGrid, kGrid,
                       AV_PIX_FMT_GRAY8, SWS_AREA, nullptr, nullptr, nullptr));
    if (!scaler) {
        return false;
    }
    std::array<const std::uint8_t*, 4> planes{};
    std::array<int, 4> strides{};
    for (std::size_t index = 0; index < frame.GetPlaneCount(); ++index) {
        const auto plane = frame.GetPlane(index);
        planes[index] = plane.data;
        strides[index] = static_cast<int>(plane.stride);
    }
    std::array<std::uint8_t, kGrid * kGrid> grey{};
    std::uint8_t* const target[] = {grey.data()};
    const int targetStride[] = {kGrid};
    if (sws_scale(scaler.get(), planes.data(), strides.data(), 0, static_cast<int>(info.height), target,
                  targetStride) != kGrid) {
        return false;
    }
    double sum = 0;
    double squares = 0;
    for (const std::uint8_t value : grey) {
        sum += value;
        squares += static_cast<double>(value) * value;
    }
    const double mean = sum / grey.size();
    return std::sqrt(std::max(0.0, squares / grey.size() - mean * mean)) < kFlatSpread;
}

DecodedFrame RepresentativeStill(VideoReader& reader, const PictureOptions& options)
{
    return FirstNotFlat(reader, reader.FrameAt(StillTime(reader)), options);
}

DecodedFrame Thumbnail(VideoReader& reader, const PictureOptions& options)
{
    return FirstNotFlat(reader, reader.KeyFrameAt(StillTime(reader)), options);
}

ReaderOptions ThumbnailReaderOptions()
{
    ReaderOptions options;
    options.decoderThreads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, kThumbnailThreads));
    options.frameThreads = false;
    return options;
}

} // namespace Ostrind::Av
