// SPDX-License-Identifier: MIT
#include "Arguments.h"

#include "CommandLine.h"
#include "PathBytes.h"
#include "PictureOutput.h"
#include "ToolError.h"

#include <QFileInfo>
#include <QImageWriter>
#include <QRegularExpression>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace MediaUtilPreview {
namespace {

// The text options' values as given, before they are read where they are used.
struct Texts {
    // Each string holds an option's raw bytes until ReadCommandLine turns it into the Options
    // field of the same name. A new text option therefore needs a field here, an entry in
    // OptionTable, a field in Options and a copying line in ReadCommandLine.
    std::string size, format, aspect, frames, colorSpace, matrix, range, at, sheet, outputFormat;
};

// The entries are bound to the fields of options, texts and asked, and ParseOptions fills those
// fields through them. All three objects must therefore outlive the table. Flags and numbers go
// straight into options, while text options and the two Choice words go through texts.
std::vector<MediaUtilTools::Option> OptionTable(Options& options, Texts& texts, MediaUtilTools::Asked& asked)
{
    using namespace MediaUtilTools;
    return {
        Flag("help", 'h', "Displays help on commandline options.", asked.help),
        // Qt's own options (-platform, -display, ...) apply with --show only, where Qt's window
        // side reads them before the tool does: this help is the only one.
        Flag("help-all", '\0', "The same help; Qt's own options (-platform, -display, ...) apply with --show only.",
             asked.help),
        Flag("version", 'v', "Displays version information.", asked.version),
        Text("size", '\0', "WxH", "Raw frame size, such as 1920x1080.", texts.size),
        Text("format", '\0', "NAME", "Raw pixel format by its common name, such as yuv420p.", texts.format),
        Text("aspect", '\0', "N:D", "Pixel aspect ratio of raw frames (default 1:1).", texts.aspect),
        Text("frames", '\0', "N|all",
             "How many frames to write, or all (default 1). Of a video: spread evenly over it, or with --at the "
             "frames from there.",
             texts.frames),
        Text("color-space", '\0', "P,T,M",
             "Colour space codes raw frames are tagged with, primaries,transfer,matrix (default 1,13,1).",
             texts.colorSpace),
        Choice("matrix", '\0', "NAME", {"bt601", "bt709", "bt2020"},
               "Decode YUV with this matrix, whatever a video is tagged with (raw YUV: and show it as sRGB): bt601, "
               "bt709 or bt2020.",
               texts.matrix),
        Choice("range", '\0', "limited|full", {"limited", "full"},
               "Range of YUV, whatever a video is tagged with: limited or full.", texts.range),
        Text("at", '\0', "TIME",
             "The first video frame at or after this time: seconds or HH:MM:SS.mmm. Without it a video's still is "
             "taken a tenth of the way in, past black or flat frames; --at 0 is the first frame.",
             texts.at),
        Text("sheet", '\0', "CxR", "One picture of C x R video frames spread over the video, each with its time.",
             texts.sheet),
        Flag("show", '\0', "Show the (first) picture in a window; a video plays. Esc or closing the window ends it.",
             options.show),
        Flag("keep-fields", '\0',
             "Show interlaced video as decoded, its two fields woven; by default it is deinterlaced (bwdif).",
             options.keepFields),
        Flag("overwrite", 'y', "Replace output files that exist.", options.overwrite),
        Flag("list-formats", '\0', "List the pixel format names the framework knows.", options.listFormats),
        Integer("fit", '\0', "N", 1, kLargestFit,
                "Scale every picture written down to at most N pixels on its longest side; with --sheet, each cell.",
                options.fit),
        Integer("quality", '\0', "Q", 0, 100, "Quality of JPEG and WebP output, 0 to 100.", options.quality),
        Text("output-format", '\0', "FMT",
             "Write pictures in this format whatever their names' suffix, such as png (for names without one, or "
             "another).",
             texts.outputFormat),
        Flag("smallest", '\0',
             "Compress PNG output as far as it goes (zlib level 9; slower). By default PNGs are written at level 1, "
             "fast.",
             options.smallest),
        Integer("max-pixels", '\0', "N", 1, std::numeric_limits<std::int64_t>::max(),
                "Refuse pictures of more pixels than this before decoding them (default 250000000).",
                options.maxPixels),
        Flag("quiet", 'q', "Print nothing but errors.", options.quiet),
        Flag("verbose", '\0', "Print the libraries' own messages too (FFmpeg's, libpng's, libjpeg's).",
             options.verbose),
    };
}

// ReadCommandLine hands this text to AnswerAsked through About. It restates behaviour that lives
// elsewhere, such as the INPUT-preview.png name from DefaultOutputFor and the four-digit numbering
// from NumberedPath, so a change there needs one here too.
const char kDescription[] =
    "Writes the picture MediaUtil makes of a frame and says whether it wraps the frame's memory or copies it.\n"
    "  mediautil-preview [OUTPUT.png]                 built-in 720x576 YUV420P colour bars, ratio 16:15\n"
    "  mediautil-preview --size WxH --format NAME INPUT.raw [OUTPUT.png]\n"
    "                                                 raw frames, planes packed without padding\n"
    "  mediautil-preview PICTURE [OUTPUT.png]         a picture through ImageToFrame and back\n"
    "  mediautil-preview VIDEO [OUTPUT.png]           a representative frame (or --at, --frames, --sheet)\n"
    "A lone argument that names an existing file is the input; its picture goes to\n"
    "INPUT-preview.png in the current folder (movie.mkv: movie-preview.png). Without\n"
    "arguments the picture is preview.png. - reads standard input (raw frames, pictures,\n"
    "video read forward) or writes one picture to standard output.\n"
    "Several frames are written as OUTPUT-0001.png, OUTPUT-0002.png, ...\n"
    "Video shows as its colour tags mean on an sRGB screen (--matrix and --range override\n"
    "them): HDR video (PQ, HLG; Dolby Vision 5, 8.1 and 8.4 through its RPU) tone-mapped,\n"
    "BT.2020 and Display P3 colours mapped into sRGB, rotated video (portrait phone video)\n"
    "turned upright, in pictures, --frames, --sheet and --show alike.\n"
    "Damaged video is read past its damage, with one warning line on what was lost.\n"
    "--show alone only shows; with an OUTPUT named it writes too.\n"
    "The output's suffix chooses its format (.png, .jpg, .webp, ...); PNGs are written fast\n"
    "(zlib level 1), --smallest for small files.\n"
    "Pictures read: PNG, JPEG, GIF, BMP, PBM/PGM/PPM, XBM, XPM; with Qt's image plugins TIFF,\n"
    "WebP, TGA and more; with KDE's (Qt 5) HEIC, AVIF, JPEG XL, camera RAW and more.\n"
    "An existing file is replaced only with --overwrite. Bad input ends with status 2 and\n"
    "leaves no output file; other failures end with status 1.";

// Read as the system gave them: bytes, which a file name not in UTF-8 keeps.
std::vector<std::string> Bytes(const QStringList& arguments)
{
    std::vector<std::string> bytes;
    for (const QString& argument : arguments) {
        bytes.push_back(PathBytes(argument).toStdString());
    }
    return bytes;
}

} // namespace

// Only flags and numbers reach the result: texts and asked are dropped on return, and the
// positional arguments are ignored, so those fields keep their defaults. Help and version requests
// are not answered here but left to ReadCommandLine.
Options EarlyOptions(const QStringList& arguments)
{
    Options options;
    Texts texts;
    MediaUtilTools::Asked asked;
    MediaUtilTools::ParseOptions(Bytes(arguments), OptionTable(options, texts, asked), true);
    return options;
}

// Parsing comes first, so whatever ParseOptions throws comes before any help or version answer.
// When 0 is returned, options may already hold flags and numbers, but its positional and text
// fields have not been touched.
std::optional<int> ReadCommandLine(const QStringList& arguments, Options& options)
{
    Texts texts;
    MediaUtilTools::Asked asked;
    const std::vector<MediaUtilTools::Option> table = OptionTable(options, texts, asked);
    const std::vector<std::string> positional = MediaUtilTools::ParseOptions(Bytes(arguments), table);
    const MediaUtilTools::About about{"mediautil-preview",
                                      MEDIAUTIL_PREVIEW_VERSION,
                                      "[options] [INPUT] [OUTPUT.png]",
                                      kDescription,
                                      {{"INPUT", "INPUT.raw, a picture or a video; - for standard input."},
                                       {"OUTPUT.png", "Output picture, or - for standard output."}}};
    if (MediaUtilTools::AnswerAsked(about, table, asked)) {
        return 0;
    }
    // This is the way back from Bytes: arguments went to bytes through PathBytes and return
    // through PathFromBytes, so a file name that is not UTF-8 comes out as it went in.
    const auto text = [](const std::string& value) { return PathFromBytes(QByteArray::fromStdString(value)); };
    // Clearing first makes the list replace whatever the caller's options held, rather than grow.
    options.positional.clear();
    for (const std::string& argument : positional) {
        options.positional.push_back(text(argument));
    }
    options.size = text(texts.size);
    options.format = text(texts.format);
    options.aspect = text(texts.aspect);
    options.frames = text(texts.frames);
    options.colorSpace = text(texts.colorSpace);
    options.matrix = text(texts.matrix);
    options.range = text(texts.range);
    options.at = text(texts.at);
    options.sheet = text(texts.sheet);
    options.outputFormat = text(texts.outputFormat);
    return std::nullopt;
}

// With the separator x, "720x576" and "720X576" both give {720, 576}. Zero on either side is
// refused, as is a number above 4294967295: "4294967296x1" fits the pattern, but toUInt then
// reports failure.
std::pair<std::uint32_t, std::uint32_t> ParsePair(const QString& text, QChar separator, const char* what,
                                                  const char* example)
{
    // Escaping makes a separator that has a meaning in patterns, such as a dot, match only itself.
    // The digit groups leave no room for signs, blanks or trailing text such as "720x576p".
    const QRegularExpression pattern(QStringLiteral("^(\\d+)%1(\\d+)$").arg(QRegularExpression::escape(separator)),
                                     QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(text);
    bool firstOk = false;
    bool secondOk = false;
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    // Without a match both ok flags stay false, so the single test below covers wrong shape,
    // overflow and zero alike.
    if (match.hasMatch()) {
        first = match.captured(1).toUInt(&firstOk);
        second = match.captured(2).toUInt(&secondOk);
    }
    if (!firstOk || !secondOk || first == 0 || second == 0) {
        throw InputError(std::string("malformed ") + what + " \"" + text.toStdString() +
                         "\": expected two positive numbers such as " + example);
    }
    return {first, second};
}

// Only the shape and the 32-bit range are checked: "1,13,1" gives primaries 1, transfer 13 and
// matrix 1. Unlike in ParsePair, zero passes, and whether a code has a meaning is not decided
// here.
Ostrind::Conf::ColorSpace ParseColorSpace(const QString& text)
{
    const QRegularExpression pattern(QStringLiteral("^(\\d+),(\\d+),(\\d+)$"));
    const QRegularExpressionMatch match = pattern.match(text);
    bool ok[3] = {false, false, false};
    std::int32_t codes[3] = {0, 0, 0};
    if (match.hasMatch()) {
        for (int i = 0; i < 3; ++i) {
            // Capture 0 is the whole match, so the three codes are captures 1 to 3. A code above
            // 2147483647 clears its ok flag and is refused below.
            codes[i] = match.captured(i + 1).toInt(&ok[i]);
        }
    }
    if (!ok[0] || !ok[1] || !ok[2]) {
        throw InputError("malformed colour space \"" + text.toStdString() +
                         "\": expected three codes PRIMARIES,TRANSFER,MATRIX such as 1,13,1");
    }
    return Ostrind::Conf::ColorSpace{codes[0], codes[1], codes[2]};
}

std::uint64_t ParseFrameCount(const QString& text)
{
    if (text.compare(QLatin1String("all"), Qt::CaseInsensitive) == 0) {
        // Zero is free to stand for "all" because a typed "0" is refused below; accepting it would
        // turn a request for no frames into one for every frame.
        return 0;
    }
    bool ok = false;
    // The pattern keeps signs and blanks out, whatever toULongLong itself would take. If it does
    // not match, ok stays false; it is also false for a number beyond 64 bits.
    const qulonglong count =
        QRegularExpression(QStringLiteral("^\\d+$")).match(text).hasMatch() ? text.toULongLong(&ok) : 0;
    if (!ok || count == 0) {
        throw InputError("malformed frame count \"" + text.toStdString() + "\": expected a positive number or all");
    }
    return count;
}

std::uint64_t ParseNumber(const QString& text, const char* what, std::uint64_t lowest, std::uint64_t highest)
{
    // Only the text's type changes here; the range check and the error come from the function of
    // the same name in MediaUtilTools, which is why the call is qualified.
    return MediaUtilTools::ParseNumber(text.toStdString(), what, lowest, highest);
}

double ParseTime(const QString& text)
{
    // The hours group sits inside the optional minutes group, so fields fill from the right:
    // "90.5" sets only seconds, "1:30.5" sets minutes and seconds, and "00:01:30.500" sets all
    // three. Hours can't appear without minutes.
    const QRegularExpression pattern(QStringLiteral("^(?:(?:(\\d+):)?(\\d+):)?(\\d+(?:\\.\\d*)?)$"));
    const QRegularExpressionMatch match = pattern.match(text);
    const double hours = match.captured(1).toDouble();
    const double minutes = match.captured(2).toDouble();
    const double seconds = match.captured(3).toDouble();
    const bool clock = !match.captured(2).isEmpty();
    // A field is held below 60 only when a larger one stands before it. "90.5" and "90:00" (5400
    // seconds) pass, while "1:75" and "1:90:00" are refused. An infinite seconds value, as digits
    // beyond a double's range can give, counts as malformed too.
    if (!match.hasMatch() || (clock && seconds >= 60) || (!match.captured(1).isEmpty() && minutes >= 60) ||
        !std::isfinite(seconds)) {
        throw InputError("malformed time \"" + text.toStdString() + "\": expected seconds or HH:MM:SS.mmm such as " +
                         "90.5 or 00:01:30.500");
    }
    // For "00:01:30.500" this is 0 * 3600 + 1 * 60 + 30.5 = 90.5.
    const double time = hours * 3600 + minutes * 60 + seconds;
    // The limit itself is allowed: "100000:00:00" is 360000000 seconds and passes, one second more
    // does not. Written as a negated <=, the test would refuse a NaN as well, which a plain >
    // would let through.
    if (!(time <= kLatestTime)) {
        throw InputError("time \"" + text.toStdString() + "\" is too late: at most " +
                         std::to_string(static_cast<long long>(kLatestTime)) + " seconds (100000:00:00)");
    }
    return time;
}

Ostrind::PixFmt ParseFormat(const QString& name)
{
    // The string_view below points into these bytes without owning them, so they are kept in a
    // local that lives past the lookup. Lower-casing makes "NV12" find "nv12".
    const QByteArray bytes = name.toLower().toLatin1();
    const Ostrind::PixFmt format = Ostrind::FindPixFmtByName(std::string_view(bytes.constData(), bytes.size()));
    if (format == Ostrind::PIX_FMT_NONE) {
        throw InputError("unknown pixel format \"" + name.toStdString() + "\" (--list-formats shows the known names)");
    }
    return format;
}

// The comparison is exact, so format must come in lower case and without a dot, as
// ParseOutputFormat prepares it.
bool HaveWriter(const QByteArray& format)
{
    // Qt Gui's own writers, there without plugins: asking Qt for its list loads every plugin.
    static constexpr const char* kBuiltIn[] = {"png", "bmp", "ppm", "pgm", "pbm", "xbm", "xpm"};
    for (const char* builtIn : kBuiltIn) {
        if (format == builtIn) {
            return true;
        }
    }
    return QImageWriter::supportedImageFormats().contains(format);
}

// "JPG" gives "jpg" and ".webp" gives "webp". Just one leading dot is dropped, so "..png" becomes
// ".png" and has no writer. The error shows the name as it was typed.
QByteArray ParseOutputFormat(const QString& name)
{
    QByteArray format = name.toLower().toLatin1();
    if (format.startsWith('.')) {
        format.remove(0, 1);
    }
    if (!HaveWriter(format)) {
        throw InputError("--output-format " + name.toStdString() + ": no picture writer for that format (png, jpg, " +
                         "webp, ...)");
    }
    return format;
}

bool IsExistingFile(const QString& path)
{
    // The stream test comes first, so "-" means standard input even when a file of that name
    // exists.
    return !IsStandardStream(path) && PathExists(path) && !PathIsFolder(path);
}

// The picture of INPUT goes to INPUT-preview.png in the current folder: next to the input may
// not be writable, and the name never is the input's own.
QString DefaultOutputFor(const QString& input)
{
    // completeBaseName drops the folder and only the last suffix: "/videos/trip.part1.mkv" gives
    // "trip.part1-preview.png". Inputs that differ only in folder or last suffix, such as
    // movie.mkv and movie.mp4, share one output name.
    return IsStandardStream(input) ? QStringLiteral("preview.png")
                                   : QFileInfo(input).completeBaseName() + QStringLiteral("-preview.png");
}

} // namespace MediaUtilPreview
