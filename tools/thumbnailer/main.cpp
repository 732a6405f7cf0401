// SPDX-License-Identifier: MIT
// mediautil-thumbnailer: the thumbnail a file manager shows for a video, as a PNG. No Qt: a
// thumbnail is wanted for every video in a folder, and loading Qt and ICU costs more than
// decoding the one frame of a small video.

#include "Arguments.h"
#include "OutputPath.h"
#include "PngEncode.h"
#include "StagedFile.h"
#include "StandardDescriptors.h"
#include "Temporaries.h"
#include "ToolErrors.h"
#include "ToolRun.h"
#include "VideoErrors.h"

#include <Ostrind/Av/Display.h>
#include <Ostrind/Av/Frame.h>
#include <Ostrind/Av/Picture.h>
#include <Ostrind/Av/Still.h>
#include <Ostrind/Av/VideoReader.h>
#include <Ostrind/Framework.h>

extern "C" {
#include <libavutil/log.h>
}

#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace MediaUtilThumbnailer {
namespace {

using MediaUtilTools::AsInputError;
using MediaUtilTools::DamageNote;
using MediaUtilTools::InputError;
using MediaUtilTools::SystemError;
using MediaUtilTools::ThrowSystem;
using MediaUtilTools::Warn;
using FramePtr = boost::intrusive_ptr<Ostrind::Proc::IDataVideo>;

bool IsStandardStream(const std::string& path)
{
    return path == "-";
}

// The still, upright, deinterlaced, sRGB and fitted: what the preview tool's --fit writes.
FramePtr Still(const Options& options)
{
    const std::string name = IsStandardStream(options.input) ? "standard input" : options.input;
    return AsInputError(name, " is not a video the thumbnailer can read", [&] {
        // What the layer assumed to show the video, each said once however often it is told.
        std::set<std::string> said;
        const Ostrind::Av::AssumptionScope assumed([&](const std::string& line) {
            if (said.insert(line).second) {
                Warn(name + ": " + line);
            }
        });
        Ostrind::Av::ReaderOptions readerOptions = Ostrind::Av::ThumbnailReaderOptions();
        readerOptions.maxPixels = options.maxPixels.value_or(readerOptions.maxPixels);
        Ostrind::Av::VideoReader reader(options.input, readerOptions);
        if (const std::string note = MediaUtilTools::UnknownDolbyVisionNote(name, reader.Info()); !note.empty()) {
            Warn(note);
        }
        Ostrind::Av::PictureOptions pictureOptions;
        pictureOptions.fitLongestSide = static_cast<std::uint32_t>(options.fit.value_or(kDefaultFit));
        FramePtr still = Ostrind::Av::Thumbnail(reader, pictureOptions).frame;
        if (const std::string note = DamageNote(name, reader.Damage()); !note.empty()) {
            Warn(note);
        }
        return still;
    });
}

class StringSink final : public MediaUtilTools::PngSink {
public:
    void Append(const unsigned char* data, std::size_t size) override
    {
        bytes.append(reinterpret_cast<const char*>(data), size);
    }
    std::string bytes;
};

std::string EncodeSrgbPng(const Ostrind::Proc::IDataVideo& rgb)
{
    const Ostrind::Proc::Details::PlaneTemplate<1> plane = rgb.GetPlane(0);
    const Ostrind::Conf::FrameInfo& info = rgb.GetFrameInfo();
    MediaUtilTools::PngRows rows;
    rows.data = plane.data;
    rows.stride = static_cast<std::ptrdiff_t>(plane.stride);
    rows.width = info.width;
    rows.height = info.height;
    rows.pixels = rgb.GetPixelFormat() == Ostrind::PIX_FMT_RGBA ? MediaUtilTools::PngPixels::Rgba
                                                                : MediaUtilTools::PngPixels::Rgb;
    MediaUtilTools::PngTags tags;
    tags.srgb = true;
    StringSink sink;
    // Level 1 asked, as the preview tool writes PNGs; a picture of a thumbnail's size is written
    // smaller (adaptive filters, level 6) by EncodePng itself, and level 9 would cost more time
    // than it saves bytes.
    if (!MediaUtilTools::EncodePng(rows, 1, tags, sink)) {
        throw SystemError("out of memory: cannot encode the thumbnail");
    }
    return std::move(sink.bytes);
}

void WriteOutput(const Options& options, const std::string& png, mode_t newMode)
{
    const std::string& path = options.output;
    if (IsStandardStream(path)) {
        if (!MediaUtilTools::WriteAll(STDOUT_FILENO, png.data(), png.size())) {
            const int error = errno;
            throw SystemError("cannot write to standard output: " + std::string(std::strerror(error)));
        }
        return;
    }
    MediaUtilTools::StagedFile file;
    if (const int error = file.Write(path, png.data(), png.size(), newMode)) {
        ThrowSystem(path, error);
    }
    // A device or a pipe is written into while a signal still stops the run; a file's name is
    // given with the signal waiting, so that a stopped run never leaves it.
    std::optional<MediaUtilTools::Commit> commit;
    if (!file.Direct()) {
        commit.emplace();
    }
    if (const int error = file.Settle(path, options.overwrite)) {
        if (error == EEXIST) {
            // Made meanwhile by someone else: theirs.
            throw InputError(MediaUtilTools::Taken(path));
        }
        ThrowSystem(path, error);
    }
    if (commit) {
        commit->Done();
    }
}

int Run(const Options& options)
{
    // Read while this is the only thread: umask is read by setting it.
    const mode_t newMode = MediaUtilTools::NewFileMode();
    // Refused before anything is decoded: a file manager's thumbnail of a large video should not
    // cost a decode to learn that.
    if (IsStandardStream(options.output) && !MediaUtilTools::StandardOutputIsOpen()) {
        throw InputError("standard output is closed; name a file to write the thumbnail to");
    }
    MediaUtilTools::CheckFreeOutput(options.output, options.output, options.overwrite,
                                    MediaUtilTools::IdentityOf(options.input, false));
    // Packed 8-bit RGB, RGBA only where the picture has alpha, so that an opaque thumbnail carries
    // no alpha channel to compress.
    const FramePtr rgb =
        Ostrind::Av::Render(Still(options), Ostrind::Av::RenderFormat{Ostrind::PIX_FMT_RGB24, Ostrind::PIX_FMT_RGBA});
    WriteOutput(options, EncodeSrgbPng(*rgb), newMode);
    return 0;
}

} // namespace
} // namespace MediaUtilThumbnailer

int main(int argc, char* argv[])
{
    using namespace MediaUtilThumbnailer;
    MediaUtilTools::SetProgramName("mediautil-thumbnailer");
    MediaUtilTools::GuardStandardStreams();
    return MediaUtilTools::RunReportingErrors([&] {
        // Before any thread starts: they inherit the blocked signals.
        MediaUtilTools::RemoveTemporariesOnSignals();
        Options options;
        if (const std::optional<int> status = ReadCommandLine(std::vector<std::string>(argv, argv + argc), options)) {
            return *status;
        }
        MediaUtilTools::SetQuiet(options.quiet);
        // FFmpeg speaks only through the program's own one-line errors, unless asked.
        av_log_set_level(options.verbose ? AV_LOG_WARNING : AV_LOG_QUIET);
        return Run(options);
    });
}
