// SPDX-License-Identifier: MIT
#include "VideoInput.h"

#include "PathBytes.h"
#include "StandardInput.h"
#include "ToolError.h"

#include <Ostrind/Av/Rotation.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <utility>

namespace MediaUtilPreview {
namespace {

using FramePtr = boost::intrusive_ptr<Ostrind::Proc::IDataVideo>;

// The video layer's refusals as the tool's bad input; the machine's failures pass unchanged.
template <class Step>
auto AsInputError(const std::string& name, Step&& step) -> decltype(step())
{
    try {
        return step();
    } catch (const Ostrind::Av::UnknownFormatError&) {
        throw InputError(name + " is neither a picture nor a video the tool can read");
    } catch (const Ostrind::Av::VideoInputError& error) {
        throw InputError(error.what());
    } catch (const std::invalid_argument& error) {
        // What the colour or turning of a frame cannot take (a tag, a format).
        throw InputError(name + ": " + error.what());
    }
}

// A frame in a format libyuv does not turn (4:2:2, 4:4:4, 10-bit YUV retagged as it is) turns as
// 32-bit RGB, which the library would have made of it anyway.
FramePtr Upright(FramePtr frame, Ostrind::Av::Orientation orientation)
{
    if (orientation == Ostrind::Av::Orientation{}) {
        return frame;
    }
    try {
        return Ostrind::Av::ApplyOrientation(frame, orientation);
    } catch (const std::invalid_argument&) {
        const Ostrind::Proc::SettingsPixelFormatConverter settings({Ostrind::PIX_FMT_BGRA}, true);
        const boost::intrusive_ptr<Ostrind::IEffect> converter =
            Ostrind::Core::CoreManager::Instance().GetEffectFactory()->CreateEffect(
                Ostrind::Proc::SettingsPixelFormatConverter::CLASS_ID, Ostrind::Proc::ImplNames::DEFAULT, nullptr);
        converter->SetSettings(settings);
        converter->Process(frame);
        return Ostrind::Av::ApplyOrientation(frame, orientation);
    }
}

// How far into a video of known length the default still is taken, and how many frames from there
// it may look at for one that is not flat.
constexpr double kStillFraction = 0.1;
constexpr int kStillLookAhead = 100;
// A frame whose luma, averaged over a coarse grid, spreads less than this (standard deviation, in
// 8-bit levels) is black, a fade or a flat title card.
constexpr double kFlatSpread = 4.0;
constexpr int kGrid = 32;

struct ScalerFreer {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

// Whether a decoded frame is nearly flat: its luma, area-averaged onto a small grid by libswscale
// (every format it reads, YUV or RGB), barely varies. A frame swscale cannot read counts as
// not flat, so that it is shown rather than stepped over.
bool NearlyFlat(const Ostrind::Proc::IDataVideo& frame)
{
    const Ostrind::Conf::FrameInfo& info = frame.GetFrameInfo();
    const AVPixelFormat format = Ostrind::Av::ToAvPixelFormat(frame.GetPixelFormat());
    if (format == AV_PIX_FMT_NONE || frame.GetPlaneCount() > 4) {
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

std::string Plural(std::uint64_t count, const char* singular, const char* plural)
{
    return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

} // namespace

VideoInput::VideoInput(const QString& path, const Ostrind::Av::DisplayOptions& display, bool keepFields)
    : m_name(path == QLatin1String("-") ? std::string("standard input") : path.toStdString()), m_display(display)
{
    if (!keepFields) {
        m_deinterlacer.emplace();
    }
    AsInputError(m_name, [&] {
        if (IsStreamedInput(path)) {
            // Its first bytes were read to tell it from a picture.
            m_reader.emplace(StreamReads(path), m_name);
        } else {
            m_reader.emplace(PathBytes(path).toStdString());
        }
    });
}

bool IsAnimation(const QString& path)
{
    if (!PathIsFile(path)) {
        return false;
    }
    try {
        const Ostrind::Av::VideoReader reader(PathBytes(path).toStdString());
        const Ostrind::Av::StreamInfo& info = reader.Info();
        // FFmpeg reads a still PNG as an image sequence (png_pipe), an animated one as apng.
        return info.container == "apng" || (info.container == "gif" && info.frameCount.value_or(2) != 1);
    } catch (const std::exception&) {
        // What FFmpeg cannot open is the picture reader's to refuse.
        return false;
    }
}

bool VideoInput::OnePicture() const
{
    return m_reader->Info().attachedPicture;
}

double VideoInput::Duration() const
{
    return m_reader->Info().duration.value_or(0);
}

std::uint64_t VideoInput::EstimatedFrames() const
{
    return m_reader->Info().frameCount.value_or(0);
}

VideoFrame VideoInput::FrameAt(double seconds)
{
    return AsInputError(m_name, [&] { return Shown(ReadAt(seconds)); });
}

std::optional<VideoFrame> VideoInput::Next()
{
    return AsInputError(m_name, [&]() -> std::optional<VideoFrame> {
        const std::optional<Ostrind::Av::DecodedFrame> decoded = ReadNext();
        if (!decoded) {
            return std::nullopt;
        }
        return Shown(*decoded);
    });
}

VideoFrame VideoInput::Representative()
{
    return AsInputError(m_name, [&] {
        const Ostrind::Av::StreamInfo& info = m_reader->Info();
        const double start = info.seekable && info.duration ? *info.duration * kStillFraction : 0;
        Ostrind::Av::DecodedFrame first = ReadAt(start);
        if (!NearlyFlat(*first.frame)) {
            return Shown(first);
        }
        for (int looked = 1; looked < kStillLookAhead; ++looked) {
            const std::optional<Ostrind::Av::DecodedFrame> next = ReadNext();
            if (!next) {
                break;
            }
            if (!NearlyFlat(*next->frame)) {
                return Shown(*next);
            }
        }
        return Shown(first);
    });
}

std::string VideoInput::DamageNote() const
{
    const Ostrind::Av::DamageCount damage = m_reader->Damage();
    std::string note;
    auto add = [&note](std::uint64_t count, const std::string& what) {
        if (count != 0) {
            note += (note.empty() ? "" : ", ") + what;
        }
    };
    add(damage.skippedPackets, Plural(damage.skippedPackets, "undecodable packet", "undecodable packets") + " skipped");
    add(damage.missingFrames, Plural(damage.missingFrames, "frame", "frames") + " missing");
    add(damage.damagedFrames, Plural(damage.damagedFrames, "frame", "frames") + " decoded with damage");
    return note.empty() ? note : m_name + " is damaged: " + note;
}

Ostrind::Av::DecodedFrame VideoInput::ReadAt(double seconds)
{
    m_readAhead = false;
    m_ahead.reset();
    if (m_deinterlacer) {
        m_deinterlacer->Reset();
    }
    return m_reader->FrameAt(seconds);
}

std::optional<Ostrind::Av::DecodedFrame> VideoInput::ReadNext()
{
    if (m_readAhead) {
        m_readAhead = false;
        return std::exchange(m_ahead, std::nullopt);
    }
    return m_reader->Next();
}

void VideoInput::FeedFrameBefore(const Ostrind::Av::DecodedFrame& decoded)
{
    // A frame with neither neighbour looks still to the deinterlacer, which then weaves its
    // fields: the last frame, reached by a seek, is told its motion by the frame before it.
    const Ostrind::Av::StreamInfo& info = m_reader->Info();
    if (!info.seekable || decoded.time <= 0) {
        return;
    }
    // A time within the frame before: the first frame at or after it is that one.
    const double back = 1.5 / info.frameRate.value_or(25);
    try {
        const Ostrind::Av::DecodedFrame before = m_reader->FrameAt(std::max(0.0, decoded.time - back));
        if (before.time >= decoded.time) {
            return;
        }
        // Past the frame shown again, to where the video ends.
        m_reader->Next();
        m_deinterlacer->Process(before.frame, decoded.frame);
    } catch (const Ostrind::Av::VideoInputError&) {
        // Woven, then: still a picture of the frame.
    }
}

VideoFrame VideoInput::Shown(const Ostrind::Av::DecodedFrame& decoded)
{
    FramePtr frame = decoded.frame;
    if (m_deinterlacer && Ostrind::Av::IsInterlaced(*frame)) {
        // Motion is told from the frame after it too.
        if (!m_readAhead) {
            m_ahead = m_reader->Next();
            m_readAhead = true;
        }
        if (!m_ahead && !m_deinterlacer->Follows(frame)) {
            FeedFrameBefore(decoded);
        }
        frame = m_deinterlacer->Process(frame, m_ahead ? m_ahead->frame : FramePtr());
    }
    return VideoFrame{Upright(Ostrind::Av::ForDisplay(frame, m_display), decoded.orientation), decoded.time};
}

} // namespace MediaUtilPreview
