// SPDX-License-Identifier: MIT
#include "VideoInput.h"

#include "StandardInput.h"
#include "ToolError.h"

#include <Ostrind/Av/Rotation.h>

#include <QFile>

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

std::string Plural(std::uint64_t count, const char* singular, const char* plural)
{
    return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

} // namespace

VideoInput::VideoInput(const QString& path, const Ostrind::Av::DisplayOptions& display)
    : m_name(path == QLatin1String("-") ? std::string("standard input") : path.toStdString()), m_display(display)
{
    AsInputError(m_name, [&] {
        if (path == QLatin1String("-")) {
            // Its first bytes were read to tell it from a picture.
            m_reader.emplace(StandardInputReads(), m_name);
        } else {
            m_reader.emplace(QFile::encodeName(path).toStdString());
        }
    });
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
    return AsInputError(m_name, [&] { return Shown(m_reader->FrameAt(seconds)); });
}

std::optional<VideoFrame> VideoInput::Next()
{
    return AsInputError(m_name, [&]() -> std::optional<VideoFrame> {
        const std::optional<Ostrind::Av::DecodedFrame> decoded = m_reader->Next();
        if (!decoded) {
            return std::nullopt;
        }
        return Shown(*decoded);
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

VideoFrame VideoInput::Shown(const Ostrind::Av::DecodedFrame& decoded) const
{
    return VideoFrame{Upright(Ostrind::Av::ForDisplay(decoded.frame, m_display), decoded.orientation), decoded.time};
}

} // namespace MediaUtilPreview
