// SPDX-License-Identifier: MIT
#include "FrameDetail.h"

#include <Ostrind/Av/Deinterlace.h>
#include <Ostrind/Av/Frame.h>
#include <Ostrind/Av/Picture.h>
#include <Ostrind/Av/Still.h>
#include <Ostrind/Core/Threads.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace Ostrind::Av {
namespace {

// How far into a video of known length the still is taken.
constexpr double kStillFraction = 0.1;
// Where the look goes on when the frames from there are all poor: the key frames at or before
// these fractions of the length, each a seek and a frame or two.
constexpr std::array<double, 3> kJumpFractions{0.3, 0.5, 0.7};
// The look's cost bound, in decoded pixels: 48 frames of 1080p (3 of 8K, 12 of 4K). A frame counts
// at least kFloorPixels, for the demuxing and the decoder call even a tiny frame costs. The reading
// on from the start may spend kFirstRunShare of it where the rest can be kept for the jumps.
constexpr double kHdPixels = 1920.0 * 1080.0;
constexpr double kBudgetPixels = 48 * kHdPixels;
constexpr double kFloorPixels = kHdPixels / 16;
constexpr double kFirstRunShare = 2.0 / 3.0;
// Frames read on after the best so far without it getting better, once it is not flat: a static
// dark scene is left for the jumps rather than read to the end of the budget.
constexpr int kStaleRun = 8;
// From a jump, the key frame and at most this many frames after it.
constexpr int kJumpRun = 3;

// Luma that spreads less than this (standard deviation, in 8-bit levels) over a coarse grid is
// black, a fade or a flat title card.
constexpr double kFlatSpread = 4.0;
constexpr int kGrid = 32;
constexpr int kBins = 16;
// What a well-exposed frame has on the grid: this much spread, its mean at least this far from
// black and from white, and this many bits of its histogram's entropy (8 bins evenly used).
constexpr double kGoodSpread = 32.0;
constexpr double kGoodMargin = 64.0;
constexpr double kGoodEntropy = 3.0;
// A frame scoring this (of 1) is taken at once.
constexpr double kGoodScore = 0.8;
// Better by at least this much counts as getting better, so that noise does not keep the look on.
constexpr double kBetter = 0.01;
// Decoder threads for a thumbnail, sharing one frame's slices: more hardly speed up one frame.
constexpr unsigned kThumbnailThreads = 4;

struct ScalerFreer {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

// What a frame's luma shows on the coarse grid.
struct Exposure {
    // The grid could be made (a format libswscale reads).
    bool read = false;
    double mean = 0;
    double spread = 0;
    // Bits, of the histogram of kBins bins.
    double entropy = 0;
};

using ScalerPtr = std::unique_ptr<SwsContext, ScalerFreer>;

// `scaler` is kept for the next frame of a look, which has the same size and format: making the
// filters of an area average costs more than running them.
Exposure ExposureOf(const Proc::IDataVideo& frame, ScalerPtr& scaler)
{
    const Conf::FrameInfo& info = frame.GetFrameInfo();
    const AVPixelFormat format = ToAvPixelFormat(frame.GetPixelFormat());
    if (format == AV_PIX_FMT_NONE || frame.GetPlaneCount() > 4 || info.width == 0 || info.height == 0) {
        return {};
    }
    scaler.reset(sws_getCachedContext(scaler.release(), static_cast<int>(info.width), static_cast<int>(info.height),
                                      format, kGrid, kGrid, AV_PIX_FMT_GRAY8, SWS_AREA, nullptr, nullptr, nullptr));
    if (!scaler) {
        return {};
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
        return {};
    }
    double sum = 0;
    double squares = 0;
    std::array<int, kBins> bins{};
    for (const std::uint8_t value : grey) {
        sum += value;
        squares += static_cast<double>(value) * value;
        ++bins[value * kBins / 256];
    }
    Exposure exposure;
    exposure.read = true;
    exposure.mean = sum / grey.size();
    exposure.spread = std::sqrt(std::max(0.0, squares / grey.size() - exposure.mean * exposure.mean));
    for (const int count : bins) {
        if (count != 0) {
            const double share = static_cast<double>(count) / grey.size();
            exposure.entropy -= share * std::log2(share);
        }
    }
    return exposure;
}

// How well a frame stands for the video, 0 to 1: its contrast, its distance from black and white,
// and how many levels its histogram uses, each counting fully from a well-exposed frame's on and
// multiplied, so that a dark or a washed-out frame loses whatever its contrast. Nearly flat frames
// score 0; a frame whose luma cannot be read scores 1, so that it is shown rather than stepped over.
double Score(const Exposure& exposure)
{
    if (!exposure.read) {
        return 1;
    }
    if (exposure.spread < kFlatSpread) {
        return 0;
    }
    const double contrast = std::min(1.0, exposure.spread / kGoodSpread);
    const double margin = std::clamp(std::min(exposure.mean, 255 - exposure.mean) / kGoodMargin, 0.0, 1.0);
    const double levels = std::min(1.0, exposure.entropy / kGoodEntropy);
    return contrast * margin * (0.5 + 0.5 * levels);
}

double CostOf(const DecodedFrame& frame)
{
    const Conf::FrameInfo& info = frame.frame->GetFrameInfo();
    return std::max(kFloorPixels, static_cast<double>(info.width) * info.height);
}

// The picture of `chosen`, deinterlaced where it is interlaced with the frame after it: `after`
// where the reader went past it already (empty: it was the last), else the reader's next.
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

// The candidates looked at so far and the best of them. Only the best is held (and, where it is
// deinterlaced whole, the frame after it): a 4K frame is 25 MB, and each one held keeps the
// decoder from reusing its buffer, so that its pool grows by a frame for each.
class Look {
public:
    explicit Look(const PictureOptions& options) : m_options(options) {}

    // Looks at `frame`, read after the one looked at before; true where it is good enough to take.
    bool Visit(DecodedFrame frame)
    {
        Spend(frame);
        m_last = frame.time;
        if (m_bestIsLast && m_best && NeedsFrameAfter(*m_best)) {
            m_afterBest = frame;
        }
        m_bestIsLast = false;
        const double score = Score(ExposureOf(*frame.frame, m_scaler));
        if (!m_best || score > m_bestScore + kBetter) {
            m_best = std::move(frame);
            m_bestScore = score;
            m_afterBest.reset();
            m_bestIsLast = true;
            m_stale = 0;
        } else {
            ++m_stale;
        }
        return m_bestScore >= kGoodScore;
    }

    // Counts a frame decoded but not looked at.
    void Spend(const DecodedFrame& frame) { m_spent += CostOf(frame); }

    // The reader is moved elsewhere: the frame after the best is no longer its next.
    void Jumped() { m_bestIsLast = false; }

    // Whether reading on is still worth it: the best is flat (a black start may end any frame) or
    // got better lately.
    bool Improving() const { return m_bestScore == 0 || m_stale < kStaleRun; }
    double Spent() const { return m_spent; }
    double Last() const { return m_last; }

    DecodedFrame Picture(VideoReader& reader, const PictureOptions& options)
    {
        return PictureOf(reader, *m_best, std::move(m_afterBest), !m_bestIsLast, options);
    }

private:
    // Whether frame's picture is deinterlaced with the frame after it, which is then held too: not
    // where PictureStream makes it from its first field alone, with no frame after it.
    bool NeedsFrameAfter(const DecodedFrame& frame) const
    {
        if (!IsInterlaced(*frame.frame)) {
            return false;
        }
        const Conf::FrameInfo& info = frame.frame->GetFrameInfo();
        const bool fieldAlone = m_options.fitLongestSide != 0 && !m_options.keepFields &&
                                FittedSize(info, m_options.fitLongestSide).height <= info.height / 2 &&
                                Detail::FirstField(frame.frame);
        return !fieldAlone;
    }

    const PictureOptions& m_options;
    ScalerPtr m_scaler{nullptr};
    std::optional<DecodedFrame> m_best;
    std::optional<DecodedFrame> m_afterBest;
    double m_bestScore = 0;
    bool m_bestIsLast = false;
    int m_stale = 0;
    double m_spent = 0;
    double m_last = 0;
};

double StillTime(const VideoReader& reader)
{
    const StreamInfo& info = reader.Info();
    return info.seekable && info.duration ? *info.duration * kStillFraction : 0;
}

// The best frame from `first` on, reading on with Next, then from key frames further in where
// those are all poor; bounded by kBudgetPixels.
DecodedFrame Choose(VideoReader& reader, DecodedFrame first, const PictureOptions& options, bool fast)
{
    const StreamInfo& info = reader.Info();
    // Fast, the look steps over the frames no other frame is decoded from, undecoded: a fade-in
    // read on to a well-exposed frame costs half the decoding. Not where the chosen frame's
    // picture needs the frame after it (an interlaced frame deinterlaced whole).
    const bool skim = fast && (!IsInterlaced(*first.frame) ||
                               (options.fitLongestSide != 0 && !options.keepFields &&
                                FittedSize(first.frame->GetFrameInfo(), options.fitLongestSide).height <=
                                    first.frame->GetFrameInfo().height / 2));
    const auto next = [&] { return skim ? reader.NextReferenceFrame() : reader.Next(); };
    const bool canJump = info.seekable && info.duration;
    const double firstRunBudget = canJump ? kBudgetPixels * kFirstRunShare : kBudgetPixels;
    Look look(options);
    bool good = look.Visit(std::move(first));
    while (!good && look.Improving() && look.Spent() < firstRunBudget) {
        std::optional<DecodedFrame> read = next();
        if (!read) {
            break;
        }
        good = look.Visit(std::move(*read));
    }
    if (good || !canJump) {
        return look.Picture(reader, options);
    }
    for (const double fraction : kJumpFractions) {
        if (good || look.Spent() >= kBudgetPixels) {
            break;
        }
        look.Jumped();
        DecodedFrame key = reader.KeyFrameAt(*info.duration * fraction);
        // No key frame after what was read: this group of pictures was read on already.
        if (key.time <= look.Last()) {
            look.Spend(key);
            break;
        }
        good = look.Visit(std::move(key));
        for (int run = 0; run < kJumpRun && !good && look.Spent() < kBudgetPixels; ++run) {
            std::optional<DecodedFrame> read = next();
            if (!read) {
                break;
            }
            good = look.Visit(std::move(*read));
        }
    }
    return look.Picture(reader, options);
}

} // namespace

bool NearlyFlat(const Proc::IDataVideo& frame)
{
    ScalerPtr scaler(nullptr);
    const Exposure exposure = ExposureOf(frame, scaler);
    return exposure.read && exposure.spread < kFlatSpread;
}

DecodedFrame RepresentativeStill(VideoReader& reader, const PictureOptions& options)
{
    return Choose(reader, reader.FrameAt(StillTime(reader)), options, false);
}

DecodedFrame Thumbnail(VideoReader& reader, const PictureOptions& options)
{
    return Choose(reader, reader.KeyFrameAt(StillTime(reader)), options, true);
}

ReaderOptions ThumbnailReaderOptions()
{
    ReaderOptions options;
    options.decoderThreads = static_cast<int>(std::clamp(Core::ThreadBudget(), 1u, kThumbnailThreads));
    options.frameThreads = false;
    return options;
}

} // namespace Ostrind::Av
