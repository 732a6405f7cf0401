// SPDX-License-Identifier: MIT
#include "Arguments.h"

#include "PathBytes.h"
#include "PictureOutput.h"
#include "ToolError.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QImageWriter>
#include <QRegularExpression>

#include <cmath>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

namespace MediaUtilPreview {
namespace {

// One option: its names, its help, the name of its value (none for a switch), where it goes, and
// what it takes. A value with a range is a whole number from lowest to highest; a value with
// choices is one of those words, in any case, and is stored lower-cased. Both are checked as the
// command line is read, so that a run never starts on a value it cannot take. Other values are read
// by their own Parse function below, where they are used.
struct OptionRow {
    QStringList names;
    const char* help;
    const char* valueName;
    QString Options::*value;
    bool Options::*flag;
    std::uint64_t lowest = 0;
    std::uint64_t highest = 0;
    std::vector<const char*> choices = {};
};

// "a, b or c".
std::string ChoiceList(const std::vector<const char*>& choices)
{
    std::string list;
    for (std::size_t i = 0; i < choices.size(); ++i) {
        list += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + std::string(choices[i]);
    }
    return list;
}

// The value checked against the row's range or choices; the value to store.
QString Checked(const OptionRow& row, const QString& text)
{
    const std::string name = "--" + row.names.back().toStdString();
    if (row.highest != 0) {
        ParseNumber(text, name.c_str(), row.lowest, row.highest);
        return text;
    }
    if (!row.choices.empty()) {
        const QString word = text.toLower();
        for (const char* choice : row.choices) {
            if (word == QLatin1String(choice)) {
                return word;
            }
        }
        throw InputError("unknown " + row.names.back().toStdString() + " \"" + text.toStdString() +
                         "\": " + ChoiceList(row.choices));
    }
    return text;
}

const std::vector<OptionRow>& OptionTable()
{
    static const std::vector<OptionRow> table = {
        {{"size"}, "Raw frame size, such as 1920x1080.", "WxH", &Options::size, nullptr},
        {{"format"}, "Raw pixel format by its common name, such as yuv420p.", "NAME", &Options::format, nullptr},
        {{"aspect"}, "Pixel aspect ratio of raw frames (default 1:1).", "N:D", &Options::aspect, nullptr},
        {{"frames"},
         "How many frames to write, or all (default 1). Of a video: spread evenly over it, or with --at the frames "
         "from there.",
         "N|all",
         &Options::frames,
         nullptr},
        {{"color-space"},
         "Colour space codes raw frames are tagged with, primaries,transfer,matrix (default 1,13,1).",
         "P,T,M",
         &Options::colorSpace,
         nullptr},
        {{"matrix"},
         "Decode YUV with this matrix, whatever a video is tagged with (raw YUV: and show it as sRGB): bt601, bt709 "
         "or bt2020.",
         "NAME",
         &Options::matrix,
         nullptr,
         0,
         0,
         {"bt601", "bt709", "bt2020"}},
        {{"range"},
         "Range of YUV, whatever a video is tagged with: limited or full.",
         "limited|full",
         &Options::range,
         nullptr,
         0,
         0,
         {"limited", "full"}},
        {{"at"},
         "The first video frame at or after this time: seconds or HH:MM:SS.mmm. Without it a video's still is "
         "taken a tenth of the way in, past black or flat frames; --at 0 is the first frame.",
         "TIME",
         &Options::at,
         nullptr},
        {{"sheet"},
         "One picture of C x R video frames spread over the video, each with its time.",
         "CxR",
         &Options::sheet,
         nullptr},
        {{"show"},
         "Show the (first) picture in a window; a video plays. Esc or closing the window ends it.",
         nullptr,
         nullptr,
         &Options::show},
        {{"keep-fields"},
         "Show interlaced video as decoded, its two fields woven; by default it is deinterlaced (bwdif).",
         nullptr,
         nullptr,
         &Options::keepFields},
        {{"y", "overwrite"}, "Replace output files that exist.", nullptr, nullptr, &Options::overwrite},
        {{"list-formats"}, "List the pixel format names the framework knows.", nullptr, nullptr, &Options::listFormats},
        {{"fit"},
         "Scale every picture written down to at most N pixels on its longest side; with --sheet, each cell.",
         "N",
         &Options::fit,
         nullptr,
         1,
         kLargestFit},
        {{"quality"}, "Quality of JPEG and WebP output, 0 to 100.", "Q", &Options::quality, nullptr, 0, 100},
        {{"output-format"},
         "Write pictures in this format whatever their names' suffix, such as png (for names without "
         "one, or another).",
         "FMT",
         &Options::outputFormat,
         nullptr},
        {{"smallest"},
         "Compress PNG output as far as it goes (zlib level 9; slower). By default PNGs are written at level 1, fast.",
         nullptr,
         nullptr,
         &Options::smallest},
        {{"max-pixels"},
         "Refuse pictures of more pixels than this before decoding them (default 250000000).",
         "N",
         &Options::maxPixels,
         nullptr,
         1,
         std::numeric_limits<std::int64_t>::max()},
        {{"q", "quiet"}, "Print nothing but errors.", nullptr, nullptr, &Options::quiet},
        {{"verbose"},
         "Print the libraries' own messages too (FFmpeg's, libpng's, libjpeg's).",
         nullptr,
         nullptr,
         &Options::verbose},
    };
    return table;
}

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
    "them): HDR video (PQ, HLG; Dolby Vision 8.1 and 8.4 from their base layer) tone-mapped,\n"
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

} // namespace

std::optional<int> ReadCommandLine(const QStringList& arguments, Options& options)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(kDescription));
    // Qt's own help options would promise Qt's options with --help-all; the tool starts Qt's
    // window side only for --show, where Qt's options (-platform, -display, ...) apply, so both
    // print the tool's help.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Displays help on commandline options."));
    const QCommandLineOption helpAll(QStringLiteral("help-all"),
                                     QStringLiteral("The same help; Qt's own options (-platform, -display, ...) "
                                                    "apply with --show only."));
    parser.addOption(help);
    parser.addOption(helpAll);
    parser.addVersionOption();
    std::vector<QCommandLineOption> parsed;
    for (const OptionRow& row : OptionTable()) {
        parsed.emplace_back(row.names, QString::fromUtf8(row.help),
                            row.valueName != nullptr ? QString::fromUtf8(row.valueName) : QString());
        parser.addOption(parsed.back());
    }
    parser.addPositionalArgument(QStringLiteral("input"),
                                 QStringLiteral("INPUT.raw, a picture or a video; - for standard input."),
                                 QStringLiteral("[INPUT]"));
    parser.addPositionalArgument(QStringLiteral("output"), QStringLiteral("Output picture, or - for standard output."),
                                 QStringLiteral("[OUTPUT.png]"));

    if (!parser.parse(arguments)) {
        QString text = parser.errorText();
        if (text.endsWith(QLatin1Char('.'))) {
            text.chop(1);
        }
        throw InputError(text.toStdString() + " (--help lists the options)");
    }
    if (parser.isSet(help) || parser.isSet(helpAll)) {
        std::cout << parser.helpText().toStdString();
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::cout << "mediautil-preview " << MEDIAUTIL_PREVIEW_VERSION << '\n';
        return 0;
    }
    options.positional = parser.positionalArguments();
    for (std::size_t i = 0; i < OptionTable().size(); ++i) {
        const OptionRow& row = OptionTable()[i];
        if (row.value != nullptr) {
            options.*row.value = parser.isSet(parsed[i]) ? Checked(row, parser.value(parsed[i])) : QString();
        } else {
            options.*row.flag = parser.isSet(parsed[i]);
        }
    }
    return std::nullopt;
}

std::pair<std::uint32_t, std::uint32_t> ParsePair(const QString& text, QChar separator, const char* what,
                                                  const char* example)
{
    const QRegularExpression pattern(QStringLiteral("^(\\d+)%1(\\d+)$").arg(QRegularExpression::escape(separator)),
                                     QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(text);
    bool firstOk = false;
    bool secondOk = false;
    std::uint32_t first = 0;
    std::uint32_t second = 0;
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

Ostrind::Conf::ColorSpace ParseColorSpace(const QString& text)
{
    const QRegularExpression pattern(QStringLiteral("^(\\d+),(\\d+),(\\d+)$"));
    const QRegularExpressionMatch match = pattern.match(text);
    bool ok[3] = {false, false, false};
    std::int32_t codes[3] = {0, 0, 0};
    if (match.hasMatch()) {
        for (int i = 0; i < 3; ++i) {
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
        return 0;
    }
    bool ok = false;
    const qulonglong count =
        QRegularExpression(QStringLiteral("^\\d+$")).match(text).hasMatch() ? text.toULongLong(&ok) : 0;
    if (!ok || count == 0) {
        throw InputError("malformed frame count \"" + text.toStdString() + "\": expected a positive number or all");
    }
    return count;
}

std::uint64_t ParseNumber(const QString& text, const char* what, std::uint64_t lowest, std::uint64_t highest)
{
    bool ok = false;
    const qulonglong number =
        QRegularExpression(QStringLiteral("^\\d+$")).match(text).hasMatch() ? text.toULongLong(&ok) : 0;
    if (!ok || number < lowest || number > highest) {
        throw InputError(std::string("malformed ") + what + " \"" + text.toStdString() +
                         "\": expected a whole number from " + std::to_string(lowest) + " to " +
                         std::to_string(highest));
    }
    return number;
}

double ParseTime(const QString& text)
{
    const QRegularExpression pattern(QStringLiteral("^(?:(?:(\\d+):)?(\\d+):)?(\\d+(?:\\.\\d*)?)$"));
    const QRegularExpressionMatch match = pattern.match(text);
    const double hours = match.captured(1).toDouble();
    const double minutes = match.captured(2).toDouble();
    const double seconds = match.captured(3).toDouble();
    const bool clock = !match.captured(2).isEmpty();
    if (!match.hasMatch() || (clock && seconds >= 60) || (!match.captured(1).isEmpty() && minutes >= 60) ||
        !std::isfinite(seconds)) {
        throw InputError("malformed time \"" + text.toStdString() + "\": expected seconds or HH:MM:SS.mmm such as " +
                         "90.5 or 00:01:30.500");
    }
    const double time = hours * 3600 + minutes * 60 + seconds;
    if (!(time <= kLatestTime)) {
        throw InputError("time \"" + text.toStdString() + "\" is too late: at most " +
                         std::to_string(static_cast<long long>(kLatestTime)) + " seconds (100000:00:00)");
    }
    return time;
}

Ostrind::PixFmt ParseFormat(const QString& name)
{
    const QByteArray bytes = name.toLower().toLatin1();
    const Ostrind::PixFmt format = Ostrind::FindPixFmtByName(std::string_view(bytes.constData(), bytes.size()));
    if (format == Ostrind::PIX_FMT_NONE) {
        throw InputError("unknown pixel format \"" + name.toStdString() + "\" (--list-formats shows the known names)");
    }
    return format;
}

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
    return !IsStandardStream(path) && PathExists(path) && !PathIsFolder(path);
}

// The picture of INPUT goes to INPUT-preview.png in the current folder: next to the input may
// not be writable, and the name never is the input's own.
QString DefaultOutputFor(const QString& input)
{
    return IsStandardStream(input) ? QStringLiteral("preview.png")
                                   : QFileInfo(input).completeBaseName() + QStringLiteral("-preview.png");
}

} // namespace MediaUtilPreview
