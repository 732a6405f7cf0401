// SPDX-License-Identifier: MIT
// The preview tool's input side on any bytes: its command line and option values, the sniffing
// and reading of pictures, raw frames at any layout, and the first frame of a video file.

#include "Arguments.h"
#include "FuzzInput.h"
#include "FuzzTargets.h"
#include "PictureInput.h"
#include "RawInput.h"
#include "ToolError.h"
#include "VideoInput.h"

#include <Ostrind/Framework.h>

extern "C" {
#include <libavutil/log.h>
}

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace Ostrind {
namespace Fuzz {
namespace {

// The input's bytes as a file of the given suffix, removed again when the object goes.
class InputFile {
public:
    InputFile(const QByteArray& bytes, const char* suffix)
        : m_path(QDir::tempPath() + QStringLiteral("/mediautil-fuzz-%1.").arg(::getpid()) + QLatin1String(suffix))
    {
        QFile file(m_path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(file.write(bytes) == bytes.size());
    }
    ~InputFile() { QFile::remove(m_path); }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    const QString& Path() const { return m_path; }

private:
    QString m_path;
};

QByteArray Rest(FuzzInput& in, std::size_t size)
{
    QByteArray bytes(static_cast<int>(size), '\0');
    in.Fill(reinterpret_cast<std::uint8_t*>(bytes.data()), size);
    return bytes;
}

// Every option value through the parser that reads it: each value is taken or refused with an
// InputError, never anything else.
void Arguments(const QByteArray& bytes)
{
    QStringList arguments{QStringLiteral("mediautil-preview")};
    for (const QByteArray& part : bytes.split('\0')) {
        const QString argument = QString::fromUtf8(part);
        // Help and version print, and are not the input side; the common spellings are left out to
        // keep the run quiet, and the others ("--v", "-qv") are answered below.
        if (argument.startsWith(QLatin1String("-h")) || argument.startsWith(QLatin1String("--h")) ||
            argument == QLatin1String("-v") || argument.startsWith(QLatin1String("--ver"))) {
            return;
        }
        arguments << argument;
    }
    MediaUtilPreview::Options options;
    try {
        if (const std::optional<int> status = MediaUtilPreview::ReadCommandLine(arguments, options)) {
            FUZZ_CHECK(*status == 0);
            return;
        }
    } catch (const MediaUtilPreview::InputError&) {
        return;
    }
    using namespace MediaUtilPreview;
    const auto refusedOnly = [](auto&& parse) {
        try {
            parse();
        } catch (const InputError&) {
        }
    };
    const QStringList values =
        options.positional + QStringList{options.size, options.aspect, options.frames, options.colorSpace,
                                         options.at,   options.sheet,  options.format};
    for (const QString& value : values) {
        refusedOnly([&] { ParsePair(value, QLatin1Char('x'), "size", "1920x1080"); });
        refusedOnly([&] { ParsePair(value, QLatin1Char(':'), "ratio", "16:15"); });
        refusedOnly([&] { ParseColorSpace(value); });
        refusedOnly([&] { ParseFrameCount(value); });
        refusedOnly([&] { ParseNumber(value, "--fit", 1, 65535); });
        refusedOnly([&] { ParseFormat(value); });
        refusedOnly([&] {
            const double time = ParseTime(value);
            FUZZ_CHECK(time >= 0 && time <= kLatestTime);
        });
    }
}

// Sniffed, then read as a picture: a picture, or one line saying why not.
void Picture(const QByteArray& bytes, const char* suffix)
{
    const InputFile file(bytes, suffix);
    if (!MediaUtilPreview::LooksLikePicture(file.Path())) {
        return;
    }
    try {
        const MediaUtilPreview::Picture picture = MediaUtilPreview::ReadPicture(file.Path(), 1u << 22);
        FUZZ_CHECK(!picture.image.isNull());
        FUZZ_CHECK(std::uint64_t(picture.image.width()) * std::uint64_t(picture.image.height()) <= 1u << 22);
    } catch (const MediaUtilPreview::InputError&) {
    }
}

// Raw frames of a small layout read to the end of the bytes.
void Raw(FuzzInput& in, const QByteArray& bytes)
{
    const std::uint32_t width = in.Byte() % 64 + 1;
    const std::uint32_t height = in.Byte() % 64 + 1;
    const auto format = static_cast<PixFmt>(in.Byte());
    if (GetPixFmtName(format) == nullptr) {
        return;
    }
    const InputFile file(bytes, "raw");
    try {
        MediaUtilPreview::RawFrameReader reader(
            file.Path(), MediaUtilPreview::RawLayout{format, Conf::FrameInfo(width, height, 1, 1), Conf::kSrgb});
        for (std::uint64_t frame = 0; frame < reader.WholeFrames(); ++frame) {
            const auto read = reader.ReadFrame();
            FUZZ_CHECK(read && read->GetFrameInfo().width == width);
        }
    } catch (const MediaUtilPreview::InputError&) {
    } catch (const std::invalid_argument&) {
        // The frame factory's refusal of a format it cannot make (a hardware one).
    }
}

// A video's first frame: decoded, or one line saying why not.
void Video(const QByteArray& bytes)
{
    const InputFile file(bytes, "video");
    try {
        MediaUtilPreview::VideoInput video(file.Path(), Ostrind::Av::DisplayOptions{});
        const MediaUtilPreview::VideoFrame first = video.FrameAt(0);
        FUZZ_CHECK(first.frame && first.frame->GetFrameInfo().width > 0);
    } catch (const MediaUtilPreview::InputError&) {
    }
}

} // namespace

void FuzzToolInput(const std::uint8_t* data, std::size_t size)
{
    // FFmpeg's own lines, thousands a minute, say nothing the checks do not.
    static const bool kQuiet = (av_log_set_level(AV_LOG_QUIET), true);
    static_cast<void>(kQuiet);
    if (size == 0) {
        return;
    }
    FuzzInput in(data, size);
    const std::uint8_t kind = in.Byte();
    switch (kind % 5) {
    case 0:
        Arguments(Rest(in, size - 1));
        break;
    case 1:
        Picture(Rest(in, size - 1), "png");
        break;
    case 2:
        Picture(Rest(in, size - 1), "data");
        break;
    case 3:
        Raw(in, Rest(in, size > 4 ? size - 4 : 0));
        break;
    default:
        Video(Rest(in, size - 1));
        break;
    }
}

} // namespace Fuzz
} // namespace Ostrind
