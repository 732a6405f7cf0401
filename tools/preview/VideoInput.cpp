// SPDX-License-Identifier: MIT
#include "VideoInput.h"

#include "Messages.h"
#include "PathBytes.h"
#include "StandardInput.h"
#include "ToolError.h"
#include "VideoErrors.h"

#include <Ostrind/Av/Still.h>

#include <QFile>
#include <QFileInfo>

#include <new>
#include <utility>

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
    m_pictures.emplace(*m_reader, m_options);
    if (const std::string note = MediaUtilTools::UnknownDolbyVisionNote(m_name, m_reader->Info()); !note.empty()) {
        Warn(note);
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
    } catch (const std::bad_alloc&) {
        // The machine's, not the file's: said as such, not read as a picture instead.
        throw;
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
    // --at promises the first frame at or after the time.
    return AsInputError(m_name,
                        [&] { return Shown(m_pictures->PictureAt(seconds, Ostrind::Av::FrameChoice::FirstFrom)); });
}

std::optional<VideoFrame> VideoInput::Next()
{
    return AsInputError(m_name, [&]() -> std::optional<VideoFrame> {
        std::optional<Ostrind::Av::DecodedFrame> picture = m_pictures->Next();
        if (!picture) {
            return std::nullopt;
        }
        return Shown(std::move(*picture));
    });
}

VideoFrame VideoInput::Representative()
{
    return AsInputError(m_name, [&] {
        // The reader goes elsewhere: what was read ahead for the place it was is no longer next.
        m_pictures->Reset();
        return Shown(Ostrind::Av::RepresentativeStill(*m_reader, m_options));
    });
}

VideoFrame VideoInput::Thumbnail(std::uint32_t fit)
{
    return AsInputError(m_name, [&] {
        m_pictures->Reset();
        Ostrind::Av::PictureOptions options = m_options;
        options.fitLongestSide = fit;
        return Shown(Ostrind::Av::Thumbnail(*m_reader, options));
    });
}

std::string VideoInput::DamageNote() const
{
    return MediaUtilTools::DamageNote(m_name, m_reader->Damage());
}

} // namespace MediaUtilPreview
