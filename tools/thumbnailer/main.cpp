// SPDX-License-Identifier: MIT
// mediautil-thumbnailer: the thumbnail a file manager shows for a video, as a PNG. No Qt: a
// thumbnail is wanted for every video in a folder, and loading Qt and ICU costs more than
// decoding the one frame of a small video.

#include "Arguments.h"
#include "BatchList.h"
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
FramePtr Still(const std::string& input, const Options& options)
{
    const std::string name = IsStandardStream(input) ? "standard input" : input;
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
        Ostrind::Av::VideoReader reader(input, readerOptions);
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

void WriteOutput(const std::string& path, const Options& options, const std::string& png, mode_t newMode)
{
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

// One thumbnail, from the check of its output to its file. Everything it makes goes when it
// returns, so that a batch's next file starts from where the first did.
void MakeThumbnail(const std::string& input, const std::string& output, const Options& options, mode_t newMode)
{
    // Checked before anything is decoded: a file manager's thumbnail of a large video should not
    // cost a decode to learn that.
    MediaUtilTools::CheckFreeOutput(output, output, options.overwrite, MediaUtilTools::IdentityOf(input, false));
    // Packed 8-bit RGB, RGBA only where the picture has alpha, so that an opaque thumbnail carries
    // no alpha channel to compress.
    const FramePtr rgb = Ostrind::Av::Render(Still(input, options),
                                             Ostrind::Av::RenderFormat{Ostrind::PIX_FMT_RGB24, Ostrind::PIX_FMT_RGBA});
    WriteOutput(output, options, EncodeSrgbPng(*rgb), newMode);
}

int Run(const Options& options)
{
    // Read while this is the only thread: umask is read by setting it.
    const mode_t newMode = MediaUtilTools::NewFileMode();
    if (IsStandardStream(options.output) && !MediaUtilTools::StandardOutputIsOpen()) {
        throw InputError("standard output is closed; name a file to write the thumbnail to");
    }
    MakeThumbnail(options.input, options.output, options, newMode);
    return 0;
}

// The batch's inputs and outputs, in the order given: the command line's files, then the list's.
// What cannot be made is refused here, before any is, as the item's own failure.
std::vector<MediaUtilTools::BatchItem> BatchItems(const Options& options)
{
    std::vector<std::string> files = options.files;
    if (!options.listFile.empty()) {
        std::vector<std::string> listed =
            MediaUtilTools::ReadPathList(options.listFile, options.nulSeparated ? '\0' : '\n');
        if (options.pairs && listed.size() % 2 != 0) {
            throw InputError("--pairs takes INPUT OUTPUT pairs: " + listed.back() + ", the last in " +
                             (IsStandardStream(options.listFile) ? std::string("standard input") : options.listFile) +
                             ", has no output");
        }
        files.insert(files.end(), std::make_move_iterator(listed.begin()), std::make_move_iterator(listed.end()));
    }
    if (!options.outputFolder.empty()) {
        struct stat folder {};
        if (::stat(options.outputFolder.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
            throw InputError("--into-dir " + options.outputFolder + " is no folder; name one that exists");
        }
    }
    std::vector<MediaUtilTools::BatchItem> items;
    items.reserve(options.pairs ? files.size() / 2 : files.size());
    for (std::size_t i = 0; i < files.size(); i += options.pairs ? 2 : 1) {
        MediaUtilTools::BatchItem item;
        item.input = std::move(files[i]);
        if (options.pairs) {
            item.output = std::move(files[i + 1]);
        } else if (const std::string name = MediaUtilTools::OutputNameFor(item.input, ".png"); !name.empty()) {
            item.output = options.outputFolder + (options.outputFolder.back() == '/' ? "" : "/") + name;
        } else {
            item.refusal = item.input + " names no file to name a thumbnail after";
        }
        // Standard input is read once and standard output would run the PNGs together.
        if (IsStandardStream(item.input) || IsStandardStream(item.output)) {
            item.refusal = "- (standard input or output) is for one thumbnail a run; name files";
        }
        items.push_back(std::move(item));
    }
    MediaUtilTools::RefuseSharedOutputs(items);
    return items;
}

// The worst of two statuses: a machine's failure above bad input above success.
int Worse(int a, int b)
{
    const auto rank = [](int status) {
        return status == MediaUtilTools::kFailure ? 2 : status == MediaUtilTools::kBadInput ? 1 : 0;
    };
    return rank(a) >= rank(b) ? a : b;
}

int RunBatch(const Options& options)
{
    const mode_t newMode = MediaUtilTools::NewFileMode();
    const std::vector<MediaUtilTools::BatchItem> items = BatchItems(options);
    int status = 0;
    std::size_t failed = 0;
    for (const MediaUtilTools::BatchItem& item : items) {
        const int itemStatus = MediaUtilTools::RunReportingErrors(
            [&] {
                if (!item.refusal.empty()) {
                    throw InputError(item.refusal);
                }
                MakeThumbnail(item.input, item.output, options, newMode);
                return 0;
            },
            item.input);
        failed += itemStatus != 0 ? 1 : 0;
        status = Worse(status, itemStatus);
    }
    if (failed != 0) {
        MediaUtilTools::Fail(status,
                             std::to_string(failed) + " of " + std::to_string(items.size()) + " thumbnails failed");
    }
    return status;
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
        return options.Batch() ? RunBatch(options) : Run(options);
    });
}
