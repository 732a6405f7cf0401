// SPDX-License-Identifier: MIT
// mediautil-preview: shows what MediaUtil makes of a frame. Writes the picture FrameToImage gives
// for the built-in colour bars, for raw video frames, for a picture file or for frames of a video,
// and prints per output its size and whether the image wraps the processed frame's memory or
// holds a copy. Here the command line is read and each input handed to its outputs.

#include "Arguments.h"
#include "BuiltinInput.h"
#include "Messages.h"
#include "PathBytes.h"
#include "PathProbe.h"
#include "PictureInput.h"
#include "PictureOutput.h"
#include "Progress.h"
#include "RawInput.h"
#include "SheetOutput.h"
#include "StandardInput.h"
#include "Temporaries.h"
#include "ToolError.h"
#include "ToolRun.h"
#include "VideoErrors.h"
#include "VideoInput.h"
#include "WindowOutput.h"

#include <MediaUtil/ImageUtils.h>
#include <Ostrind/Av/Display.h>
#include <Ostrind/Av/Picture.h>
#include <Ostrind/Framework.h>

extern "C" {
#include <libavutil/log.h>
}

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>
#include <boost/throw_exception.hpp>
#include <glog/logging.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <iostream>
#include <limits>
#include <memory>
#include <new>
#include <numeric>
#include <optional>
#include <set>
#include <string>

namespace MediaUtilPreview {
namespace {

int ListFormats()
{
    // Format values are small; libavutil 57 has fewer than 256.
    for (std::int32_t value = 0; value < 1024; ++value) {
        if (const char* name = Ostrind::GetPixFmtName(static_cast<Ostrind::PixFmt>(value))) {
            std::cout << name << '\n';
        }
    }
    return 0;
}

// A size the frame factory refuses outright is bad input; one whose memory the machine does not
// give is the machine's failure, as every lack of memory is. Either is blamed on the option that
// asked for the size.
template <class Step>
auto BlamingMemory(const std::string& blame, Step&& step) -> decltype(step())
{
    try {
        return step();
    } catch (const std::bad_alloc&) {
        throw SystemError("out of memory: " + blame + " needs more memory than there is");
    } catch (const Ostrind::Proc::FrameTooLargeError&) {
        throw InputError(blame + " needs more memory than there is");
    }
}

// The colour space raw frames are tagged with must be one the library takes, said before any
// frame is read.
void CheckLibraryTakes(const Ostrind::Conf::ColorSpace& colorSpace)
{
    try {
        Ostrind::Util::FindQTColorSpace(colorSpace);
    } catch (const boost::wrapexcept<std::invalid_argument>&) {
        throw InputError("Color space not supported (MediaUtil takes sRGB, 1,13,1, and linear sRGB, 1,8,1)");
    }
}

QString TitleFor(const QString& input)
{
    return input.isEmpty() ? QStringLiteral("mediautil-preview") : QFileInfo(input).fileName();
}

// Frames spread over a video need its length.
double KnownDuration(const VideoInput& video, const QString& input, const char* option)
{
    const double duration = video.Duration();
    if (duration <= 0) {
        throw InputError(input.toStdString() + " does not say how long it is, which " + option +
                         " needs to spread frames over it (--at and --frames from there still work)");
    }
    return duration;
}

// The span frames are spread over: the video's declared length, or, for a file whose data ends
// before that (a recording or a download cut short, its index whole), up to its last frame,
// found by halving the times between the last that reads and the first past the end.
struct Span {
    double length;
    // The latest time a frame may be asked for.
    double latest;
};

Span SpreadSpan(VideoInput& video, const QString& input, double duration, std::uint64_t count)
{
    const Span whole{duration, duration};
    // A pipe is read forward only, and read from the start here: it is not looked ahead in.
    if (count <= 1 || duration <= 0 || IsStreamedInput(input)) {
        return whole;
    }
    const double lastAsked = duration * static_cast<double>(count - 1) / static_cast<double>(count);
    try {
        video.FrameAt(lastAsked);
        return whole;
    } catch (const MediaUtilTools::PastTheEndError&) {
    }
    const std::uint64_t frames = video.EstimatedFrames();
    const double frameSpan = frames > 0 ? duration / static_cast<double>(frames) : duration / 1000;
    double last = video.FrameAt(0).seconds;
    double reads = last;
    double past = lastAsked;
    for (int step = 0; step < 64 && past - reads > frameSpan / 2; ++step) {
        const double middle = (reads + past) / 2;
        try {
            const double shown = video.FrameAt(middle).seconds;
            last = std::max(last, shown);
            reads = std::max(middle, shown);
        } catch (const MediaUtilTools::PastTheEndError&) {
            past = middle;
        }
    }
    return Span{last + frameSpan, last};
}

// --matrix and --range as the video layer's overrides of a frame's colour tags; none when neither
// is given.
std::optional<Ostrind::Av::DisplayOptions> DisplayOverrides(const Options& options)
{
    if (options.matrix.isEmpty() && options.range.isEmpty()) {
        return std::nullopt;
    }
    Ostrind::Av::DisplayOptions display;
    // The option table has checked both words.
    if (options.matrix == QLatin1String("bt601")) {
        display.matrix = Ostrind::Conf::Matrix::SMPTE170M;
    } else if (options.matrix == QLatin1String("bt709")) {
        display.matrix = Ostrind::Conf::Matrix::BT709;
    } else if (options.matrix == QLatin1String("bt2020")) {
        display.matrix = Ostrind::Conf::Matrix::BT2020NCL;
    }
    if (!options.range.isEmpty()) {
        display.fullRange = options.range == QLatin1String("full");
    }
    return display;
}

// The most pixels a picture or a video frame may hold (--max-pixels).
std::uint64_t MaxPixels(const Options& options)
{
    return options.maxPixels.value_or(kDefaultMaxPixels);
}

// A video: one frame, frames spread over it or following --at, a contact sheet, or playing.
int RunVideo(const Options& options, const QString& input, Destination& destination, const Pictures& pictures, int fit)
{
    // One still, fitted, of a file: a thumbnail, from the nearest key frame (--at asks for the exact frame).
    const bool thumbnail =
        fit > 0 && options.sheet.isEmpty() && options.at.isEmpty() && options.frames.isEmpty() && !options.show;
    // What the video layer assumed to show the video (a tag it cannot show as it is, a rotation
    // rounded), each said once however many frames it is told for.
    std::set<std::string> said;
    const std::string name = input == QLatin1String("-") ? std::string("standard input") : input.toStdString();
    const Ostrind::Av::AssumptionScope assumed([&](const std::string& line) {
        if (said.insert(line).second) {
            Warn(name + ": " + line);
        }
    });
    VideoInput video(input, DisplayOverrides(options).value_or(Ostrind::Av::DisplayOptions{}), options.keepFields,
                     MaxPixels(options), thumbnail);
    // Fitted by the video layer, as the thumbnailer fits: the colours made on the whole frame, then
    // shrunk; the library's FrameToImage then only wraps or copies the small picture.
    auto picture = [&](const VideoFrame& frame, bool* shared = nullptr) {
        if (fit <= 0) {
            return pictures.Make(frame.frame, shared);
        }
        Ostrind::Av::PictureOptions fitted;
        fitted.fitLongestSide = static_cast<std::uint32_t>(fit);
        return pictures.Make(
            Ostrind::Av::Render(frame.frame, Ostrind::Av::RenderFormat{Ostrind::PIX_FMT_BGR0, Ostrind::PIX_FMT_BGRA},
                                fitted),
            shared);
    };
    const double at = options.at.isEmpty() ? 0 : ParseTime(options.at);
    QImage sheet;

    if (!options.sheet.isEmpty()) {
        if (!options.frames.isEmpty() || !options.at.isEmpty()) {
            throw InputError("--sheet spreads its frames over the whole video: it takes no --frames or --at");
        }
        auto [columns, rows] = ParsePair(options.sheet, QLatin1Char('x'), "sheet", "4x3");
        if (video.OnePicture()) {
            // Cover art: one cell.
            columns = rows = 1;
        }
        const std::uint64_t count = std::uint64_t{columns} * rows;
        if (count > 1000) {
            throw InputError("a sheet of " + std::to_string(columns) + "x" + std::to_string(rows) +
                             " frames is too many; at most 1000");
        }
        const double duration = video.OnePicture() ? 0 : KnownDuration(video, input, "--sheet");
        const Span span = SpreadSpan(video, input, duration, count);
        std::vector<SheetCell> cells;
        Progress progress(count, count > 1, options.quiet);
        for (std::uint64_t i = 0; i < count; ++i) {
            const VideoFrame frame =
                video.FrameAt(std::min(span.latest, span.length * static_cast<double>(i) / static_cast<double>(count)));
            cells.push_back(SheetCell{CellPicture(picture(frame), fit),
                                      QString::fromStdString(VideoInput::FormatTime(frame.seconds))});
            progress.Update(i + 1);
        }
        sheet = MakeSheet(cells, static_cast<int>(columns));
        // --fit sized the cells.
        destination.Add(destination.Output(), sheet, false, false);
    } else if (destination.Writes()) {
        // 0: every frame (from --at on).
        const std::uint64_t requested = options.frames.isEmpty() ? 1 : ParseFrameCount(options.frames);
        // Cover art is one picture, however many frames are asked.
        const std::uint64_t asked = video.OnePicture() ? 1 : requested;
        destination.CheckCount(asked);
        const std::uint64_t estimated = video.EstimatedFrames();
        // As many frames as the video has, or more, spread over it: each of its frames once, in
        // order, rather than the same frames again.
        const bool everyFrame = options.at.isEmpty() && asked > 1 && estimated > 0 && asked >= estimated;
        const bool consecutive = !options.at.isEmpty() || asked == 0 || everyFrame;
        Progress progress(asked == 0 || everyFrame ? estimated : asked, asked != 1, options.quiet);
        const double duration = consecutive || asked == 1 ? 0 : KnownDuration(video, input, "--frames");
        const Span span = consecutive ? Span{0, 0} : SpreadSpan(video, input, duration, asked);
        std::optional<VideoFrame> frame = thumbnail ? video.Thumbnail(static_cast<std::uint32_t>(fit))
                                          : options.at.isEmpty() && asked == 1 ? video.Representative()
                                                                               : video.FrameAt(at);
        std::uint64_t written = 0;
        bool anyShown = false;
        double lastShown = 0;
        for (std::uint64_t index = 0; asked == 0 || index < asked; ++index) {
            if (index > 0 && consecutive) {
                frame = video.Next();
            } else if (index > 0) {
                frame.emplace(video.FrameAt(
                    std::min(span.latest, span.length * static_cast<double>(index) / static_cast<double>(asked))));
            }
            if (!frame) {
                if (asked == 0 || everyFrame) {
                    break;
                }
                throw InputError(input.toStdString() + " has " + std::to_string(index) + " frame" +
                                 (index == 1 ? "" : "s") + " from " + VideoInput::FormatTime(at) + ", " +
                                 std::to_string(asked) + " asked");
            }
            // Times closer than a frame's span land on the same frame: it is written once.
            const double seconds = frame->seconds;
            if (anyShown && seconds <= lastShown) {
                continue;
            }
            anyShown = true;
            lastShown = seconds;
            bool shared = false;
            const QImage image = picture(*frame, &shared);
            destination.Add(destination.PathFor(written, requested == 1), image, shared);
            ++written;
            progress.Update(everyFrame ? written : index + 1);
        }
        if (asked > 1 && written < asked) {
            const std::string count = std::to_string(written) + (written == 1 ? " frame" : " frames");
            Warn(everyFrame ? input.toStdString() + " has " + count + ", " + std::to_string(asked) +
                                  " asked: each written once"
                            : input.toStdString() + " has fewer than the " + std::to_string(asked) +
                                  " frames asked: " + count + " written, each once");
        }
    }
    destination.Finish();
    // Damage is stepped over; said once, after the pictures.
    if (const std::string note = video.DamageNote(); !note.empty()) {
        Warn(note);
    }

    if (!options.show) {
        return 0;
    }
    if (!options.sheet.isEmpty()) {
        return ShowStill(QPixmap::fromImage(sheet), TitleFor(input));
    }
    // Played from --at, or from the start.
    std::optional<VideoFrame> first = video.FrameAt(at);
    return PlayVideo(
        [&]() -> std::optional<PlayedFrame> {
            std::optional<VideoFrame> frame = first ? std::move(first) : video.Next();
            first.reset();
            if (!frame) {
                return std::nullopt;
            }
            return PlayedFrame{QPixmap::fromImage(picture(*frame)), frame->seconds};
        },
        TitleFor(input));
}

// Raw frames: the first, a number of them, or all; the first is the one shown.
boost::intrusive_ptr<Ostrind::Proc::IDataVideo> RunRaw(const Options& options, const QString& input,
                                                       Destination& destination, const Pictures& pictures)
{
    const auto [width, height] = ParsePair(options.size, QLatin1Char('x'), "size", "1920x1080");
    auto [aspectNum, aspectDen] = options.aspect.isEmpty()
                                      ? std::pair<std::uint32_t, std::uint32_t>{1, 1}
                                      : ParsePair(options.aspect, QLatin1Char(':'), "ratio", "16:15");
    const std::uint32_t common = std::gcd(aspectNum, aspectDen);
    aspectNum /= common;
    aspectDen /= common;
    if (!SquarePixelSizeFits(Ostrind::Conf::FrameInfo(width, height, 1, 1))) {
        throw InputError("--size " + options.size.toStdString() + " is wider or taller than a frame can be");
    }
    if (!SquarePixelSizeFits(Ostrind::Conf::FrameInfo(width, height, aspectNum, aspectDen))) {
        throw InputError("--aspect " + options.aspect.toStdString() + " makes a " + options.size.toStdString() +
                         " frame wider or taller than a frame can be");
    }
    const std::uint64_t asked = options.frames.isEmpty() ? 1 : ParseFrameCount(options.frames);
    // With --matrix or --range raw YUV is decoded as video, BT.709 primaries and an SDR transfer,
    // and shown as sRGB; otherwise the frames go to the library tagged with --color-space.
    std::optional<Ostrind::Av::DisplayOptions> display = DisplayOverrides(options);
    if (display) {
        display->primaries = Ostrind::Conf::Primaries::BT709;
        display->transfer = Ostrind::Conf::Transfer::BT709;
    }
    // Decoded as video, the frames are untagged: the matrix is --matrix's, or the one for their size.
    constexpr Ostrind::Conf::ColorSpace kUntagged{Ostrind::Conf::Primaries::Unspecified,
                                                  Ostrind::Conf::Transfer::Unspecified,
                                                  Ostrind::Conf::Matrix::Unspecified};
    const Ostrind::Conf::ColorSpace colorSpace = display                        ? kUntagged
                                                 : options.colorSpace.isEmpty() ? Ostrind::Conf::kSrgb
                                                                                : ParseColorSpace(options.colorSpace);
    if (!display) {
        CheckLibraryTakes(colorSpace);
    }
    const RawLayout layout{ParseFormat(options.format), Ostrind::Conf::FrameInfo(width, height, aspectNum, aspectDen),
                           colorSpace};
    const std::unique_ptr<RawFrameReader> opened = BlamingMemory(
        "--size " + options.size.toStdString(), [&] { return std::make_unique<RawFrameReader>(input, layout); });
    RawFrameReader& reader = *opened;
    const std::string name = IsStandardStream(input) ? "standard input" : input.toStdString();
    if (reader.Sized()) {
        if (asked == 0 && reader.TrailingBytes() != 0) {
            throw InputError(name + " ends inside frame " + std::to_string(reader.WholeFrames() + 1) + ": " +
                             std::to_string(reader.FrameBytes() - reader.TrailingBytes()) +
                             " bytes missing (check --size and --format)");
        }
        if (asked > reader.WholeFrames()) {
            throw InputError(name + " holds " + std::to_string(reader.WholeFrames()) + " whole frame" +
                             (reader.WholeFrames() == 1 ? "" : "s") + ", " + std::to_string(asked) + " asked");
        }
        if (reader.TrailingBytes() != 0) {
            Warn(name + " is not a whole number of frames of " + std::to_string(reader.FrameBytes()) + " bytes (" +
                 std::to_string(reader.TrailingBytes()) + " bytes left over): check --size and --format");
        }
    }
    // 0: until standard input ends.
    const std::uint64_t total = asked == 0 && reader.Sized() ? reader.WholeFrames() : asked;
    destination.CheckCount(total);
    const std::string aspectBlame = "--aspect " + options.aspect.toStdString();
    boost::intrusive_ptr<Ostrind::Proc::IDataVideo> shown;
    Progress progress(total, total != 1, options.quiet);
    for (std::uint64_t index = 0; total == 0 || index < total; ++index) {
        auto frame = reader.ReadFrame(total == 0);
        if (!frame) {
            break;
        }
        if (display) {
            frame = Ostrind::Av::ForDisplay(frame, *display);
        }
        bool shared = false;
        // Squaring the pixels is where a huge ratio runs out of memory.
        const QImage image =
            BlamingMemory(aspectNum == aspectDen ? "--size " + options.size.toStdString() : aspectBlame,
                          [&] { return pictures.Make(frame, &shared); });
        destination.Add(destination.PathFor(index, total == 1 || (total == 0 && index == 0 && reader.AtEnd())), image,
                        shared);
        if (index == 0) {
            shown = frame;
        }
        progress.Update(index + 1);
    }
    return shown;
}

// What the command line asks to read and to write, and which reader the input goes to.
struct Request {
    bool raw = false;
    bool picture = false;
    bool video = false;
    QString input;
    QString output = QStringLiteral("preview.png");
    bool outputNamed = false;
};

// Whether raw input is asked for, with the options that come with it or refuse it.
bool RawAsked(const Options& options)
{
    const bool raw = !options.size.isEmpty() || !options.format.isEmpty();
    if (raw && (options.size.isEmpty() || options.format.isEmpty())) {
        throw InputError("raw input needs both --size WxH and --format NAME");
    }
    if (!raw && (!options.aspect.isEmpty() || !options.colorSpace.isEmpty())) {
        throw InputError("--aspect and --color-space apply to raw input only (with --size and --format)");
    }
    if (!options.colorSpace.isEmpty() && (!options.matrix.isEmpty() || !options.range.isEmpty())) {
        throw InputError("--color-space tags raw frames for the library as they are; --matrix and --range decode "
                         "them as video: give one or the other");
    }
    return raw;
}

// The input and output from the arguments. A lone argument naming a file is what to read, never
// what to write over.
void NamePaths(const Options& options, Request& request)
{
    const qsizetype count = options.positional.size();
    if (count > 2) {
        throw InputError("too many arguments: expected [INPUT] [OUTPUT.png]");
    }
    if (count == 2) {
        request.input = options.positional.first();
        request.output = options.positional.last();
        request.outputNamed = true;
    } else if (count == 1 && (request.raw || IsExistingFile(options.positional.first()))) {
        request.input = options.positional.first();
        request.output = DefaultOutputFor(request.input);
    } else if (count == 1) {
        request.output = options.positional.first();
        request.outputNamed = true;
    }
    if (request.raw && request.input.isEmpty()) {
        throw InputError("raw input needs INPUT.raw");
    }
}

// A picture or a video, and the options only one kind of input takes. An animation's frames are
// the video reader's; its first picture alone the picture reader's.
void ChooseReader(const Options& options, Request& request)
{
    const bool raw = request.raw;
    const QString& input = request.input;
    const bool framesAsked = !options.frames.isEmpty() || !options.at.isEmpty() || !options.sheet.isEmpty();
    request.picture = !raw && !input.isEmpty() && LooksLikePicture(input) && !(framesAsked && IsAnimation(input));
    request.video = !raw && !input.isEmpty() && !request.picture;
    const bool video = request.video;
    if (!video && (!options.at.isEmpty() || !options.sheet.isEmpty())) {
        throw InputError("--at and --sheet apply to video input only");
    }
    if (!raw && !video && (!options.matrix.isEmpty() || !options.range.isEmpty())) {
        throw InputError("--matrix and --range apply to raw and video input only");
    }
    if (!raw && !video && !options.frames.isEmpty()) {
        throw InputError("--frames applies to raw and video input only");
    }
}

Request RequestOf(const Options& options)
{
    Request request;
    request.raw = RawAsked(options);
    NamePaths(options, request);
    ChooseReader(options, request);
    return request;
}

EncodeSettings EncodingOf(const Options& options)
{
    EncodeSettings encoding;
    encoding.smallest = options.smallest;
    // The option table holds both in an int's range.
    if (options.quality) {
        encoding.quality = static_cast<int>(*options.quality);
    }
    if (options.fit) {
        encoding.fit = static_cast<int>(*options.fit);
    }
    if (!options.outputFormat.isEmpty()) {
        encoding.format = ParseOutputFormat(options.outputFormat);
    }
    return encoding;
}

// A picture file as a frame, the picture reader's note passed on.
boost::intrusive_ptr<Ostrind::Proc::IDataVideo> PictureFrame(const Options& options, const QString& input,
                                                             const Ostrind::Util::ImageUtils& utils,
                                                             Destination& destination)
{
    Picture read = ReadPicture(input, MaxPixels(options));
    if (!read.note.isEmpty()) {
        destination.Note(read.note);
    }
    boost::intrusive_ptr<Ostrind::Proc::IDataVideo> frame =
        utils.ImageToFrame(read.image, Ostrind::Core::CoreManager::Instance().GetFrameFactory());
    if (!frame) {
        // The library converts a picture it does not take as it is; that fails for want of
        // memory too.
        if (!CanHold(read.image.size(), QImage::Format_ARGB32)) {
            throw SystemError("out of memory: picture " + input.toStdString() + " is " +
                              std::to_string(read.image.width()) + "x" + std::to_string(read.image.height()) +
                              " pixels");
        }
        throw InputError("cannot take picture " + input.toStdString() + ": its pixel format is not supported");
    }
    return frame;
}

int Run(const Options& options)
{
    if (options.listFormats) {
        return ListFormats();
    }
    const Request request = RequestOf(options);
    const QString& input = request.input;
    const QString& output = request.output;
    if (options.show && !HaveDisplay()) {
        throw InputError("--show needs a display, and neither DISPLAY nor WAYLAND_DISPLAY is set");
    }
    const EncodeSettings encoding = EncodingOf(options);
    if (IsStandardStream(output) && !StandardOutputIsOpen()) {
        throw InputError("standard output is closed; name a file to write the picture to");
    }
    // --show alone writes nothing; with an output named, both.
    Destination destination(output, !options.show || request.outputNamed, options.overwrite, encoding);
    destination.SetQuiet(options.quiet);
    destination.CheckOutput(input);

    // The probe goes after the ImageUtils that holds its wrapped converter.
    PathProbe probe;
    const Ostrind::Util::ImageUtils utils;
    const Pictures pictures(utils, probe);
    if (request.video) {
        return RunVideo(options, input, destination, pictures, encoding.fit);
    }
    boost::intrusive_ptr<Ostrind::Proc::IDataVideo> shown;
    if (request.raw) {
        shown = RunRaw(options, input, destination, pictures);
    } else if (request.picture) {
        shown = PictureFrame(options, input, utils, destination);
    } else {
        shown = MakeBuiltInFrame();
    }
    if (!request.raw) {
        bool shared = false;
        const QImage image = pictures.Make(shown, &shared);
        destination.Add(output, image, shared);
    }
    destination.Finish();
    return options.show ? ShowStill(utils.FrameToPixmap(shown), TitleFor(input)) : 0;
}

} // namespace
} // namespace MediaUtilPreview

int main(int argc, char* argv[])
{
    using namespace MediaUtilPreview;
    MediaUtilTools::SetProgramName("mediautil-preview");
    GuardStandardStreams();
    // Before any thread starts: they inherit the blocked signals.
    if (const int status = MediaUtilTools::RunReportingErrors([] {
            MediaUtilTools::RemoveTemporariesOnSignals();
            return 0;
        })) {
        return status;
    }
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = true;

    // A window needs QApplication and a display; everything else runs without one.
    const Options early = EarlyOptions(ArgumentsFromBytes(argc, argv));
    const bool show = early.show;
    // Qt's lines while its window side starts.
    InstallMessageHandler(early.quiet, early.verbose);
    std::unique_ptr<QCoreApplication> app;
    if (show && HaveDisplay()) {
        SetStartingDisplay(true);
        app = std::make_unique<QApplication>(argc, argv);
        SetStartingDisplay(false);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("mediautil-preview"));
    QCoreApplication::setApplicationVersion(QStringLiteral(MEDIAUTIL_PREVIEW_VERSION));

    return MediaUtilTools::RunReportingErrors([&] {
        Options options;
        if (const std::optional<int> status = ReadCommandLine(ArgumentsFromBytes(argc, argv), options)) {
            return *status;
        }
        InstallMessageHandler(options.quiet, options.verbose);
        // Quiet: the libraries' own error lines too; the tool's one line says what failed.
        if (options.quiet) {
            FLAGS_minloglevel = google::GLOG_FATAL;
        }
        // FFmpeg's libraries speak only through the tool's own one-line errors, unless asked.
        av_log_set_level(options.verbose ? AV_LOG_WARNING : AV_LOG_QUIET);
        return Run(options);
    });
}
