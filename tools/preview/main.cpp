// mediautil-preview: shows what MediaUtil makes of a frame. Writes the picture FrameToImage gives
// for the built-in colour bars, for raw video frames or for a picture file, and prints per output
// its size and whether the image wraps the processed frame's memory or holds a copy.

#include "BuiltinInput.h"
#include "PathProbe.h"
#include "PictureOutput.h"
#include "RawInput.h"
#include "ToolError.h"

#include <MediaUtil/ImageUtils.h>
#include <Ostrind/Framework.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QRegularExpression>
#include <QStringList>
#include <glog/logging.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <unistd.h>

namespace MediaUtilPreview {
namespace {

constexpr int kBadInput = 2;
constexpr int kFailure = 1;

struct Options {
    QStringList positional;
    QString size;
    QString format;
    QString aspect;
    QString frames;
    QString colorSpace;
    bool show = false;
    bool listFormats = false;
    bool overwrite = false;
};

// Two positive numbers split by separator ("720x576", "16:15").
std::pair<std::uint32_t, std::uint32_t> ParsePair(const QString& text, QChar separator, const char* what,
                                                  const char* example)
{
    const QRegularExpression pattern(QStringLiteral("^(\\d+)%1(\\d+)$").arg(QRegularExpression::escape(separator)));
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

// 0 stands for "all".
std::uint64_t ParseFrameCount(const QString& text)
{
    if (text == QLatin1String("all")) {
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

Ostrind::PixFmt ParseFormat(const QString& name)
{
    const QByteArray bytes = name.toLatin1();
    const Ostrind::PixFmt format = Ostrind::FindPixFmtByName(std::string_view(bytes.constData(), bytes.size()));
    if (format == Ostrind::PIX_FMT_NONE) {
        throw InputError("unknown pixel format \"" + name.toStdString() + "\" (--list-formats shows the known names)");
    }
    return format;
}

// out.png becomes out-0001.png for the first of several frames.
QString NumberedPath(const QString& path, std::uint64_t number)
{
    const QFileInfo info(path);
    const QString suffix = info.suffix();
    QString name = info.completeBaseName() + QStringLiteral("-%1").arg(number, 4, 10, QLatin1Char('0'));
    if (!suffix.isEmpty()) {
        name += QLatin1Char('.') + suffix;
    }
    return info.path() == QLatin1String(".") && !path.startsWith(QLatin1String("./")) ? name : info.path() + '/' + name;
}

// A progress bar on standard error, drawn only when standard error is a terminal.
class Progress {
public:
    explicit Progress(std::uint64_t total) : m_total(total), m_enabled(total > 1 && ::isatty(STDERR_FILENO) == 1) {}
    ~Progress()
    {
        if (m_enabled && m_drawn) {
            std::fputs("\r\033[K", stderr);
        }
    }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void Update(std::uint64_t done)
    {
        if (!m_enabled) {
            return;
        }
        constexpr std::uint64_t kWidth = 40;
        const std::uint64_t filled = done * kWidth / m_total;
        std::string bar(static_cast<std::size_t>(filled), '#');
        bar.resize(kWidth, ' ');
        std::fprintf(stderr, "\r[%s] %llu/%llu frames", bar.c_str(), static_cast<unsigned long long>(done),
                     static_cast<unsigned long long>(m_total));
        std::fflush(stderr);
        m_drawn = true;
    }

private:
    std::uint64_t m_total;
    bool m_enabled;
    bool m_drawn = false;
};

struct Written {
    QString path;
    QSize size;
    bool shared;
};

bool IsExistingFile(const QString& path)
{
    const QFileInfo info(path);
    return !IsStandardStream(path) && info.exists() && !info.isDir();
}

// The picture of INPUT goes to INPUT-preview.png in the current folder: next to the input may
// not be writable, and the name never is the input's own.
QString DefaultOutputFor(const QString& input)
{
    return IsStandardStream(input) ? QStringLiteral("preview.png")
                                   : QFileInfo(input).completeBaseName() + QStringLiteral("-preview.png");
}

// Converts frame, queues its picture under path and returns what was written.
Written Convert(const Ostrind::Util::ImageUtils& utils, PathProbe& probe,
                const boost::intrusive_ptr<Ostrind::Proc::IDataVideo>& frame, const QString& path,
                PendingOutputs& outputs)
{
    probe.Reset();
    const QImage image = utils.FrameToImage(frame);
    if (image.isNull()) {
        throw InputError("the frame could not be converted to a picture");
    }
    const bool shared = probe.IsShared(image);
    outputs.Add(path, image);
    return Written{path, image.size(), shared};
}

void PrintWritten(const std::vector<Written>& written)
{
    for (const Written& w : written) {
        std::cout << w.path.toStdString() << ": " << w.size.width() << "x" << w.size.height() << " pixels, "
                  << (w.shared ? "shared (the image wraps the converted frame's memory)"
                               : "copied (the image holds a copy of the frame)")
                  << '\n';
    }
    std::cout.flush();
}

int ShowWindow(const QPixmap& pixmap, const QString& title)
{
    QLabel label;
    label.setPixmap(pixmap);
    label.setWindowTitle(title);
    label.resize(pixmap.size());
    label.show();
    return QApplication::exec();
}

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

int Run(const Options& options)
{
    if (options.listFormats) {
        return ListFormats();
    }
    const bool raw = !options.size.isEmpty() || !options.format.isEmpty();
    if (raw && (options.size.isEmpty() || options.format.isEmpty())) {
        throw InputError("raw input needs both --size WxH and --format NAME");
    }
    if (!raw && (!options.aspect.isEmpty() || !options.frames.isEmpty() || !options.colorSpace.isEmpty())) {
        throw InputError("--aspect, --frames and --color-space apply to raw input only (with --size and --format)");
    }
    const qsizetype count = options.positional.size();
    if (count > 2) {
        throw InputError("too many arguments: expected [INPUT] [OUTPUT.png]");
    }
    // A lone argument naming a file is what to read, never what to write over.
    QString input;
    QString output = QStringLiteral("preview.png");
    if (count == 2) {
        input = options.positional.first();
        output = options.positional.last();
    } else if (count == 1 && (raw || IsExistingFile(options.positional.first()))) {
        input = options.positional.first();
        output = DefaultOutputFor(input);
    } else if (count == 1) {
        output = options.positional.first();
    }
    if (raw && input.isEmpty()) {
        throw InputError("raw input needs INPUT.raw");
    }
    PendingOutputs outputs(options.overwrite);
    PendingOutputs::FormatFor(output);
    outputs.CheckFree(output);
    if (options.show && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        throw InputError("--show needs a display, and neither DISPLAY nor WAYLAND_DISPLAY is set");
    }

    // The probe goes after the ImageUtils that holds its wrapped converter.
    PathProbe probe;
    const Ostrind::Util::ImageUtils utils;
    std::vector<Written> written;
    boost::intrusive_ptr<Ostrind::Proc::IDataVideo> shown;

    if (raw) {
        const auto [width, height] = ParsePair(options.size, QLatin1Char('x'), "size", "1920x1080");
        const auto [aspectNum, aspectDen] = options.aspect.isEmpty()
                                                ? std::pair<std::uint32_t, std::uint32_t>{1, 1}
                                                : ParsePair(options.aspect, QLatin1Char(':'), "ratio", "16:15");
        const std::uint64_t asked = options.frames.isEmpty() ? 1 : ParseFrameCount(options.frames);
        const Ostrind::Conf::ColorSpace colorSpace =
            options.colorSpace.isEmpty() ? Ostrind::Conf::ColorSpace{1, 13, 1} : ParseColorSpace(options.colorSpace);
        const RawLayout layout{ParseFormat(options.format),
                               Ostrind::Conf::FrameInfo(width, height, aspectNum, aspectDen), colorSpace};
        RawFrameReader reader(input, layout);
        if (asked == 0 && reader.TrailingBytes() != 0) {
            throw InputError(input.toStdString() + " ends inside frame " + std::to_string(reader.WholeFrames() + 1) +
                             ": " + std::to_string(reader.FrameBytes() - reader.TrailingBytes()) +
                             " bytes missing (check --size and --format)");
        }
        if (asked > reader.WholeFrames()) {
            throw InputError(input.toStdString() + " holds " + std::to_string(reader.WholeFrames()) + " whole frame" +
                             (reader.WholeFrames() == 1 ? "" : "s") + ", " + std::to_string(asked) + " asked");
        }
        const std::uint64_t total = asked == 0 ? reader.WholeFrames() : asked;
        if (total > 1 && IsStandardStream(output)) {
            throw InputError("standard output takes one picture; name a file for " + std::to_string(total) + " frames");
        }
        Progress progress(total);
        for (std::uint64_t index = 0; index < total; ++index) {
            const auto frame = reader.ReadFrame();
            const QString path = total == 1 ? output : NumberedPath(output, index + 1);
            written.push_back(Convert(utils, probe, frame, path, outputs));
            if (index == 0) {
                shown = frame;
            }
            progress.Update(index + 1);
        }
    } else if (!input.isEmpty()) {
        QImageReader reader(input);
        const QImage picture = reader.read();
        if (picture.isNull()) {
            throw InputError("cannot read picture " + input.toStdString() + ": " + reader.errorString().toStdString());
        }
        shown = utils.ImageToFrame(picture, Ostrind::Core::CoreManager::Instance().GetFrameFactory());
        if (!shown) {
            throw InputError("cannot take picture " + input.toStdString() + ": its pixel format is not supported");
        }
        written.push_back(Convert(utils, probe, shown, output, outputs));
    } else {
        shown = MakeBuiltInFrame();
        written.push_back(Convert(utils, probe, shown, output, outputs));
    }

    outputs.Commit();
    if (!IsStandardStream(output)) {
        PrintWritten(written);
    }
    if (options.show) {
        return ShowWindow(utils.FrameToPixmap(shown), QFileInfo(written.front().path).fileName());
    }
    return 0;
}

std::string FirstLine(const char* text)
{
    const std::string all(text);
    return all.substr(0, all.find('\n'));
}

int Fail(int status, const std::string& message)
{
    std::cerr << "mediautil-preview: " << message << std::endl;
    return status;
}

} // namespace
} // namespace MediaUtilPreview

int main(int argc, char* argv[])
{
    using namespace MediaUtilPreview;
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = true;

    // A window needs QApplication and a display; everything else runs without one.
    bool show = false;
    for (int i = 1; i < argc; ++i) {
        show = show || std::string(argv[i]) == "--show";
    }
    std::unique_ptr<QCoreApplication> app;
    if (show && (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY") ||
                 !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))) {
        app = std::make_unique<QApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("mediautil-preview"));
    QCoreApplication::setApplicationVersion(QStringLiteral(MEDIAUTIL_PREVIEW_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Writes the picture MediaUtil makes of a frame and says whether it wraps the frame's memory or copies it.\n"
        "  mediautil-preview [OUTPUT.png]                 built-in 720x576 YUV420P colour bars, ratio 16:15\n"
        "  mediautil-preview --size WxH --format NAME INPUT.raw [OUTPUT.png]\n"
        "                                                 raw frames, planes packed without padding\n"
        "  mediautil-preview PICTURE [OUTPUT.png]         a picture through ImageToFrame and back\n"
        "A lone argument that names an existing file is the input; its picture goes to\n"
        "INPUT-preview.png in the current folder (photo.jpg: photo-preview.png). Without\n"
        "arguments the picture is preview.png. - reads standard input or writes standard output.\n"
        "Several frames are written as OUTPUT-0001.png, OUTPUT-0002.png, ...\n"
        "An existing file is replaced only with --overwrite. Bad input ends with status 2 and\n"
        "leaves no output file; other failures end with status 1."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption sizeOption(QStringLiteral("size"), QStringLiteral("Raw frame size, such as 1920x1080."),
                                        QStringLiteral("WxH"));
    const QCommandLineOption formatOption(QStringLiteral("format"),
                                          QStringLiteral("Raw pixel format by its common name, such as yuv420p."),
                                          QStringLiteral("NAME"));
    const QCommandLineOption aspectOption(QStringLiteral("aspect"),
                                          QStringLiteral("Pixel aspect ratio of raw frames (default 1:1)."),
                                          QStringLiteral("N:D"));
    const QCommandLineOption framesOption(QStringLiteral("frames"),
                                          QStringLiteral("How many raw frames to convert, or all (default 1)."),
                                          QStringLiteral("N|all"));
    const QCommandLineOption colorSpaceOption(
        QStringLiteral("color-space"),
        QStringLiteral("Colour space codes of raw frames, primaries,transfer,matrix (default 1,13,1)."),
        QStringLiteral("P,T,M"));
    const QCommandLineOption showOption(QStringLiteral("show"),
                                        QStringLiteral("Also show the (first) picture in a window."));
    const QCommandLineOption overwriteOption(QStringList{QStringLiteral("y"), QStringLiteral("overwrite")},
                                             QStringLiteral("Replace output files that exist."));
    const QCommandLineOption listOption(QStringLiteral("list-formats"),
                                        QStringLiteral("List the pixel format names the framework knows."));
    parser.addOptions({sizeOption, formatOption, aspectOption, framesOption, colorSpaceOption, showOption,
                       overwriteOption, listOption});
    parser.addPositionalArgument(QStringLiteral("input"), QStringLiteral("INPUT.raw or a picture (optional)."),
                                 QStringLiteral("[INPUT]"));
    parser.addPositionalArgument(QStringLiteral("output"), QStringLiteral("Output picture, or - for standard output."),
                                 QStringLiteral("[OUTPUT.png]"));

    if (!parser.parse(QCoreApplication::arguments())) {
        QString text = parser.errorText();
        if (text.endsWith(QLatin1Char('.'))) {
            text.chop(1);
        }
        return Fail(kBadInput, text.toStdString() + " (--help lists the options)");
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::cout << parser.helpText().toStdString();
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::cout << "mediautil-preview " << MEDIAUTIL_PREVIEW_VERSION << '\n';
        return 0;
    }

    Options options;
    options.positional = parser.positionalArguments();
    options.size = parser.value(sizeOption);
    options.format = parser.value(formatOption);
    options.aspect = parser.value(aspectOption);
    options.frames = parser.value(framesOption);
    options.colorSpace = parser.value(colorSpaceOption);
    options.show = parser.isSet(showOption);
    options.listFormats = parser.isSet(listOption);
    options.overwrite = parser.isSet(overwriteOption);

    try {
        return Run(options);
    } catch (const InputError& error) {
        return Fail(kBadInput, error.what());
    } catch (const std::invalid_argument& error) {
        // The library's argument errors carry a call stack after the first line.
        std::string message = FirstLine(error.what());
        if (message == "Color space not supported") {
            message += " (MediaUtil takes sRGB, 1,13,1, and linear sRGB, 1,8,1)";
        }
        return Fail(kBadInput, message);
    } catch (const std::bad_alloc&) {
        return Fail(kFailure, "out of memory (are --size and --format right?)");
    } catch (const std::exception& error) {
        return Fail(kFailure, FirstLine(error.what()));
    }
}
