// SPDX-License-Identifier: MIT
#include "VideoInput.h"

#include "Messages.h"
#include "PathBytes.h"
#include "StandardInput.h"
#include "ToolError.h"
#include "VideoErrors.h"

#include <Ostrind/Av/Deinterlace.h>
#include <Ostrind/Av/Still.h>

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

namespace MediaUtilPreview {
namespace {

// The video layer's refusals as the tool's bad input; the machine's failures pass unchanged.
template <class Step>
auto AsInputError(const std::string& name, Step&& step) -> decltype(step())
{
    return MediaUtilTools::AsInputError(name, " is neither a picture nor a video the tool can read",
                                        std::forward<Step>(step));
}

VideoFrame Shown(Ostrind::Av::DecodedFrame picture)
{
    return VideoFrame{std::move(picture.frame), picture.time};
}

} // namespace

VideoInput::VideoInput(const QString& path, const Ostrind::Av::DisplayOptions& display, bool keepFields,
                       std::uint64_t maxPixels, bool thumbnail)
    : m_name(path == QLatin1String("-") ? std::string("standard input") : path.toStdString())
{
    m_options.display = display;
    m_options.keepFields = keepFields;
    m_stream.emplace(m_options);
    Ostrind::Av::ReaderOptions readerOptions =
        thumbnail ? Ostrind::Av::ThumbnailReaderOptions() : Ostrind::Av::ReaderOptions{};
    readerOptions.maxPixels = maxPixels;
    AsInputError(m_name, [&] {
        if (IsStreamedInput(path)) {
            // Its first bytes were read to tell it from a picture.
            m_reader.emplace(StreamReads(path), m_name, readerOptions);
        } else {
            m_reader.emplace(PathBytes(path).toStdString(), readerOptions);
        }
    });
    if (const auto& vision = m_reader->Info().dolbyVision; vision && !vision->knownProfile) {
        Warn(m_name + " is Dolby Vision of profile " + std::to_string(vision->profile) +
             ", which the tool does not know: shown from its base layer");
    }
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
    return AsInputError(m_name, [&] {
        Start(m_reader->FrameAt(seconds));
        return Take();
    });
}

std::optional<VideoFrame> VideoInput::Next()
{
    return AsInputError(m_name, [&]() -> std::optional<VideoFrame> {
        while (m_ready.empty() && !m_ended) {
            if (std::optional<Ostrind::Av::DecodedFrame> decoded = m_reader->Next()) {
                for (Ostrind::Av::DecodedFrame& picture : m_stream->Push(*decoded)) {
                    m_ready.push_back(std::move(picture));
                }
            } else {
                m_ended = true;
                for (Ostrind::Av::DecodedFrame& picture : m_stream->Flush()) {
                    m_ready.push_back(std::move(picture));
                }
            }
        }
        if (m_ready.empty()) {
            return std::nullopt;
        }
        return Take();
    });
}

VideoFrame VideoInput::Representative()
{
    return AsInputError(m_name, [&] {
        Restart();
        return Shown(Ostrind::Av::RepresentativeStill(*m_reader, m_options));
    });
}

VideoFrame VideoInput::Thumbnail(std::uint32_t fit)
{
    return AsInputError(m_name, [&] {
        Restart();
        Ostrind::Av::PictureOptions options = m_options;
        options.fitLongestSide = fit;
        return Shown(Ostrind::Av::Thumbnail(*m_reader, options));
    });
}

std::string VideoInput::DamageNote() const
{
    return MediaUtilTools::DamageNote(m_name, m_reader->Damage());
}

void VideoInput::Restart()
{
    // The reader goes elsewhere: what was made for the place it was is no longer next.
    m_ready.clear();
    m_ended = false;
    m_stream->Reset();
}

void VideoInput::Start(const Ostrind::Av::DecodedFrame& decoded)
{
    Restart();
    std::optional<Ostrind::Av::DecodedFrame> after;
    const bool interlaced = !m_options.keepFields && Ostrind::Av::IsInterlaced(*decoded.frame);
    if (interlaced) {
        // Its motion is told by the frame after it, else by the one before.
        after = m_reader->Next();
        if (!after) {
            m_ended = true;
            TellMotionBefore(decoded);
        }
    }
    std::vector<Ostrind::Av::DecodedFrame> pictures = m_stream->Push(decoded);
    if (pictures.empty()) {
        pictures = after ? m_stream->Push(*after) : m_stream->Flush();
    }
    m_ready.assign(std::make_move_iterator(pictures.begin()), std::make_move_iterator(pictures.end()));
}

void VideoInput::TellMotionBefore(const Ostrind::Av::DecodedFrame& decoded)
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
        // Past the frame shown again, to where the video ends.
        m_reader->Next();
        if (before.time < decoded.time) {
            m_stream->Follow(before);
        }
    } catch (const Ostrind::Av::VideoInputError&) {
        // Woven, then: still a picture of the frame.
    }
}

VideoFrame VideoInput::Take()
{
    Ostrind::Av::DecodedFrame picture = std::move(m_ready.front());
    m_ready.pop_front();
    return Shown(std::move(picture));
}

} // namespace MediaUtilPreview
