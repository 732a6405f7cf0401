// SPDX-License-Identifier: MIT
// mediautil-preview as people use it every day: long runs of frames, thumbnails for file
// managers, pictures from pipes and phones, and odd or hostile input refused in one line.

#include "ImageMatchers.h"
#include "PictureFiles.h"
#include "TestVideo.h"
#include "ToolFixture.h"

#include <QBuffer>
#include <QByteArray>
#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using PreviewTest::ArgumentList;
using PreviewTest::ExpectRefusedInOneLine;
using PreviewTest::PreviewTool;
using PreviewTest::RawBars;
using PreviewTest::ToolRun;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const QString kTool = QStringLiteral(MEDIAUTIL_PREVIEW_TOOL);

class EverydayUse : public PreviewTool {
protected:
    void WritePicture(const QString& name, const QImage& image) const
    {
        ASSERT_TRUE(QImageWriter(PathOf(name)).write(image)) << name.toStdString();
    }
};

// Frames of grey whose level tells their number.
QByteArray NumberedGreyFrames(int frames, int side)
{
    QByteArray bytes;
    for (int i = 0; i < frames; ++i) {
        bytes.append(QByteArray(side * side, static_cast<char>(i % 251)));
    }
    return bytes;
}

// Every output is written and named, in order, however many there are and however few files the
// tool may hold open.
TEST_F(EverydayUse, ThousandsOfFramesUnderASmallOpenFileLimit)
{
    constexpr int kFrames = 5000;
    Write("grey.raw", NumberedGreyFrames(kFrames, 16));
    const ToolRun run = Shell("ulimit -n 64 && exec \"$0\" \"$@\"", {"-q", "--size", "16x16", "--format", "gray",
                                                                     "--frames", "all", "grey.raw", "frame.png"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Entries().size(), kFrames + 1u);
    for (const int number : {1, 2, 2500, kFrames}) {
        const QImage frame = Read(QStringLiteral("frame-%1.png").arg(number, 4, 10, QLatin1Char('0')));
        ASSERT_FALSE(frame.isNull()) << number;
        EXPECT_EQ(qGray(frame.pixel(3, 3)), (number - 1) % 251) << number;
    }
}

// Out of descriptors is the machine's fault, not the input's: status 1, and nothing left.
TEST_F(EverydayUse, AMachineFailureEndsWithStatusOne)
{
#ifdef MEDIAUTIL_PREVIEW_SANITIZED
    GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own and reports false faults without them";
#endif
    Write("grey.raw", NumberedGreyFrames(40, 16));
    const QStringList arguments{"--size", "16x16", "--format", "gray", "--frames", "all", "grey.raw", "frame.png"};
    // Too few descriptors to read the input, then to write the outputs: every limit that fails
    // for want of descriptors fails with status 1.
    int failed = 0;
    for (int limit = 3; limit < 40; ++limit) {
        SCOPED_TRACE(limit);
        const ToolRun run = Shell(QStringLiteral("ulimit -n %1 && exec \"$0\" \"$@\"").arg(limit), arguments);
        if (run.exitCode == 0) {
            break;
        }
        if (run.err.find("error while loading shared libraries") != std::string::npos) {
            continue;
        }
        ++failed;
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_THAT(run.err, HasSubstr("Too many open files"));
        EXPECT_EQ(Entries(), QStringList{"grey.raw"});
    }
    EXPECT_GT(failed, 0);
}

// Memory the machine does not give is its failure, whoever meets it: status 1 and one line that
// names what asked for the memory. 64 x 960,000,000 pixels is a picture Qt could hold, but not in
// 4 GB of address space.
TEST_F(EverydayUse, TheMachinesLackOfMemoryIsStatusOne)
{
#ifdef MEDIAUTIL_PREVIEW_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
#endif
    Write("one.raw", RawBars(Ostrind::PIX_FMT_YUV420P, 64, 48));
    const ToolRun run =
        Shell("ulimit -v 4194304 && exec \"$0\" \"$@\"",
              {"-q", "--size", "64x48", "--format", "yuv420p", "--aspect", "1:20000000", "one.raw", "out.png"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(run.err, "mediautil-preview: out of memory: --aspect 1:20000000 needs more memory than there is\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Entries(), QStringList{"one.raw"});
}

// The zlib level a PNG's first IDAT chunk was compressed at: 0 (fastest) to 3 (smallest).
int PngCompressionLevel(const QByteArray& png)
{
    const qsizetype idat = png.indexOf("IDAT");
    return idat < 0 || idat + 6 > png.size() ? -1
                                             : (static_cast<unsigned char>(png.at(static_cast<int>(idat + 5))) >> 6);
}

// A fast level by default (a preview is looked at, not archived); --smallest for small files.
TEST_F(EverydayUse, PngsAreFastByDefaultAndSmallestOnRequest)
{
    const ToolRun fast = Start({"fast.png"});
    ASSERT_EQ(fast.exitCode, 0) << fast.err;
    EXPECT_EQ(PngCompressionLevel(ReadAll("fast.png")), 0);
    const ToolRun small = Start({"--smallest", "small.png"});
    ASSERT_EQ(small.exitCode, 0) << small.err;
    EXPECT_EQ(PngCompressionLevel(ReadAll("small.png")), 3);
    EXPECT_LT(ReadAll("small.png").size(), ReadAll("fast.png").size());
    EXPECT_TRUE(Ostrind::Tests::SamePixels(Read("small.png").convertToFormat(QImage::Format_RGB32),
                                           Read("fast.png").convertToFormat(QImage::Format_RGB32)));
}

// --fit scales every picture written to its longest side, in whatever format the name asks for.
TEST_F(EverydayUse, FitScalesEveryPictureWrittenInTheFormatItsNameAsks)
{
    struct Case {
        const char* output;
        QByteArray format;
        QStringList options;
        QSize size;
    };
    Write("bars.raw", RawBars(Ostrind::PIX_FMT_YUV420P, 64, 48, 2));
    const Case cases[] = {
        {"fit.png", "png", {"--fit", "32"}, QSize(32, 24)},
        {"tall.png", "png", {"--aspect", "1:2", "--fit", "48"}, QSize(32, 48)},
        {"larger.png", "png", {"--fit", "1000"}, QSize(64, 48)},
        {"fit.jpg", "jpeg", {"--fit", "16", "--quality", "90"}, QSize(16, 12)},
        {"fit.webp", "webp", {"--fit", "16"}, QSize(16, 12)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        if (!QImageWriter::supportedImageFormats().contains(c.format)) {
            ADD_FAILURE() << "no writer for " << c.format.constData() << ": ./build.sh deps installs Qt's plugins";
            continue;
        }
        const ToolRun run = Start(QStringList{"--size", "64x48", "--format", "yuv420p"} + c.options +
                                  QStringList{"bars.raw", c.output});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_THAT(run.out,
                    HasSubstr(QStringLiteral("%1x%2 pixels").arg(c.size.width()).arg(c.size.height()).toStdString()));
        QImageReader reader(PathOf(c.output));
        EXPECT_EQ(reader.format(), c.format);
        EXPECT_EQ(reader.read().size(), c.size);
    }
    // Quality is the JPEG's.
    for (const char* quality : {"5", "95"}) {
        ASSERT_EQ(Start({"--size", "64x48", "--format", "yuv420p", "--quality", quality, "bars.raw",
                         QStringLiteral("q%1.jpg").arg(quality)})
                      .exitCode,
                  0);
    }
    EXPECT_LT(ReadAll("q5.jpg").size(), ReadAll("q95.jpg").size());
    // A sheet's cells are fitted, not the sheet: 4-pixel gaps around two 16 x 12 cells.
    ASSERT_EQ(PreviewTest::WriteTestVideo(PathOf("clip.mkv"), PreviewTest::VideoRecipe{}), "");
    const ToolRun sheet = Start({"--sheet", "2x1", "--fit", "16", "clip.mkv", "sheet.png"});
    ASSERT_EQ(sheet.exitCode, 0) << sheet.err;
    EXPECT_EQ(Read("sheet.png").width(), 4 + 2 * (16 + 4));
}

// The desktop entry a file manager runs for the pictures Qt's plugins read: %i the file, %o the
// thumbnail, %s its size. Video has an entry of its own, the thumbnailer's.
TEST_F(EverydayUse, TheThumbnailerEntryMakesAThumbnailAsAFileManagerRunsIt)
{
    // A desktop entry's ';' separates list items; QSettings would take it for a comment.
    QFile file(QStringLiteral(MEDIAUTIL_PREVIEW_THUMBNAILER));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    ASSERT_EQ(lines.first(), "[Thumbnailer Entry]");
    auto value = [&lines](const char* key) {
        const QString prefix = QString::fromLatin1(key) + QLatin1Char('=');
        for (const QString& line : lines) {
            if (line.startsWith(prefix)) {
                return line.mid(prefix.size());
            }
        }
        return QString();
    };
    EXPECT_EQ(value("TryExec"), "mediautil-preview");
    // Only the pictures no loader of the desktop's own thumbnailer (gdk-pixbuf's, with Debian's
    // HEIF, AVIF and WebP loaders) reads: claiming those would take them over.
    const QStringList types = value("MimeType").split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const char* claimed : {"image/jxl", "image/x-canon-cr2", "image/x-nikon-nef", "image/x-adobe-dng"}) {
        EXPECT_TRUE(types.contains(QLatin1String(claimed))) << claimed;
    }
    for (const char* left : {"image/jpeg", "image/png", "image/tiff", "image/webp", "image/heif", "image/heic",
                             "image/avif", "image/gif", "video/mp4", "video/x-matroska"}) {
        EXPECT_FALSE(types.contains(QLatin1String(left))) << left;
    }
    QStringList command = value("Exec").split(QLatin1Char(' '), Qt::SkipEmptyParts);
    ASSERT_FALSE(command.isEmpty());
    EXPECT_EQ(command.takeFirst(), "mediautil-preview");

    // Any picture the tool reads shows the command works; the claimed ones need KDE's plugins.
    QImage picture(96, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(PathOf("photo.png")));
    // GNOME names the thumbnail .png; older gnome-desktop, MATE and Cinnamon hand in a name
    // made by mkstemp, with no picture suffix. A thumbnail is a PNG either way.
    for (const char* output : {"thumbnail.png", ".mate_desktop_thumbnail.Xq3cmt", ".gnome_desktop_thumbnail.jpg"}) {
        SCOPED_TRACE(output);
        // File managers hand in a thumbnail file they made empty.
        Write(output, QByteArray());
        QStringList arguments = command;
        for (QString& argument : arguments) {
            argument.replace("%i", PathOf("photo.png")).replace("%o", PathOf(output)).replace("%s", "64");
        }
        const ToolRun run = Start(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
        QFile written(PathOf(output));
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_TRUE(written.read(8) == QByteArray("\x89PNG\r\n\x1a\n", 8));
        written.close();
        const QImage thumbnail(PathOf(output), "png");
        EXPECT_EQ(thumbnail.size(), QSize(64, 32));
    }
}

// Help however asked; no window without a display; quiet; a closed standard output said.
TEST_F(EverydayUse, HelpQuietAndMissingStreamsAndDisplays)
{
    const ToolRun help = Start({"--help-all"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_THAT(help.out, StartsWith("Usage: "));
    EXPECT_THAT(help.out, HasSubstr("--fit"));
    // What --help-all prints is what --help prints, and it promises no more.
    EXPECT_EQ(help.out, Start({"--help"}).out);
    EXPECT_THAT(help.out, Not(HasSubstr("including Qt specific options")));
    EXPECT_EQ(Entries(), QStringList{});

    const ToolRun quiet = Start({"-q", "bars.png"});
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");

    ExpectRefusedInOneLine(Shell("exec \"$0\" \"$@\" >&-", {"-"}), "standard output is closed");
    // The report goes nowhere rather than into a file that took descriptor 1.
    const ToolRun closed = Shell("exec \"$0\" \"$@\" >&-", {"-y", "bars.png"});
    EXPECT_EQ(closed.exitCode, 0) << closed.err;
    ASSERT_TRUE(Read("bars.png").width() > 0);

    QProcess process;
    process.setWorkingDirectory(m_dir.path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("WAYLAND_DISPLAY");
    environment.remove("QT_QPA_PLATFORM");
    environment.insert("DISPLAY", ":9876");
    process.setProcessEnvironment(environment);
    process.start(kTool, {"--show", "bars.png"});
    ASSERT_TRUE(process.waitForFinished(120000));
    ExpectRefusedInOneLine(ToolRun{process.exitStatus() == QProcess::NormalExit ? process.exitCode() : 134,
                                   process.readAllStandardOutput().toStdString(),
                                   process.readAllStandardError().toStdString()},
                           "--show needs a usable display");
}

// A header that claims 30000 x 30000 pixels, over a picture of 4 x 4.
QByteArray PngClaiming(int width, int height)
{
    QImage small(4, 4, QImage::Format_RGB32);
    small.fill(Qt::white);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(QImageWriter(&buffer, "png").write(small));
    const QByteArray header = QByteArray("IHDR") + PreviewTest::BigEndian(static_cast<std::uint32_t>(width)) +
                              PreviewTest::BigEndian(static_cast<std::uint32_t>(height)) + png.mid(24, 5);
    png.replace(12, 17, header);
    png.replace(29, 4, PreviewTest::BigEndian(PreviewTest::Crc32(header)));
    return png;
}

struct Refusal {
    const char* name;
    std::vector<const char*> arguments;
    const char* message;
};

class EverydayRefusal : public EverydayUse, public ::testing::WithParamInterface<Refusal> {};

const Refusal kRefusals[] = {
    {"TimePastAnyVideo",
     {"--at", "99999999999999999999", "clip.mkv", "out.png"},
     "time \"99999999999999999999\" is too late"},
    {"ClockTimePastAnyVideo", {"--at", "100001:00:00", "clip.mkv", "out.png"}, "is too late"},
    {"HugeSizeOfAShortFile",
     {"--size", "65535x65535", "--format", "gray", "hundred.raw", "out.png"},
     "hundred.raw is shorter than one gray 65535x65535 frame of 4294836225 bytes: 4294836125 bytes missing"},
    {"WidthPastPictures",
     {"--size", "70000000x1", "--format", "gray", "hundred.raw", "out.png"},
     "--size 70000000x1 is wider or taller than a frame can be"},
    {"OutputIsTheInput", {"-y", "photo.png", "photo.png"}, "cannot write photo.png: it is the input"},
    {"OutputIsTheInputByAnotherName", {"-y", "photo.png", "./photo.png"}, "it is the input"},
    {"PictureOfTooManyPixels", {"huge.png", "out.png"}, "huge.png is 30000x30000 pixels, more than the 250000000"},
    {"PictureOfMorePixelsThanAsked", {"--max-pixels", "10", "photo.png", "out.png"}, "(--max-pixels raises the limit)"},
    // libpng prints its own error past Qt: one line, the tool's.
    {"PngOfABadChecksum", {"badcrc.png", "out.png"}, "cannot read picture badcrc.png"},
    {"FitZero", {"--fit", "0", "out.png"}, "malformed --fit \"0\": expected a whole number from 1 to 65535"},
    {"QualityPastHundred", {"--quality", "101", "out.jpg"}, "malformed --quality \"101\""},
};

TEST_P(EverydayRefusal, OneLineStatusTwoAndNothingWritten)
{
    ASSERT_EQ(PreviewTest::WriteTestVideo(PathOf("clip.mkv"), PreviewTest::VideoRecipe{}), "");
    Write("hundred.raw", QByteArray(100, '\x10'));
    Write("huge.png", PngClaiming(30000, 30000));
    QByteArray badChecksum = PngClaiming(4, 4);
    badChecksum[30] = static_cast<char>(badChecksum[30] ^ 0x55);
    Write("badcrc.png", badChecksum);
    QImage photo(8, 8, QImage::Format_RGB32);
    photo.fill(Qt::green);
    WritePicture("photo.png", photo);
    const QByteArray before = ReadAll("photo.png");
    const QStringList entries = Entries();
    ExpectRefusedInOneLine(Start(ArgumentList(GetParam().arguments)), GetParam().message);
    EXPECT_EQ(Entries(), entries);
    EXPECT_EQ(ReadAll("photo.png"), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, EverydayRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; });

// Past the limit when asked: the picture is decoded (and this one's data is short).
TEST_F(EverydayUse, MaxPixelsRaisesTheLimit)
{
    Write("huge.png", PngClaiming(30000, 30000));
    ExpectRefusedInOneLine(Start({"--max-pixels", "900000000", "huge.png", "out.png"}), "cannot read picture huge.png");
}

// Raw frames from standard input are read as they come: a short input costs no frame of memory
// and is told by the bytes that are missing from the whole frame.
TEST_F(EverydayUse, ShortRawInputOnAPipeSaysWhatIsMissing)
{
    struct Case {
        const char* size;
        const char* format;
        const char* message;
    };
    const Case cases[] = {
        {"64x48", "yuv420p", "standard input ends inside frame 1: 4508 bytes missing"},
        {"65535x65535", "gray", "standard input ends inside frame 1: 4294836125 bytes missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        Write("hundred.raw", QByteArray(100, '\x10'));
        ExpectRefusedInOneLine(
            Shell("exec \"$0\" \"$@\" < hundred.raw", {"--size", c.size, "--format", c.format, "-", "out.png"}),
            c.message);
    }
}

// Pipes are read once, from the one descriptor opened: named pipes, <(...) and /dev/stdin.
TEST_F(EverydayUse, PicturesAndRawFramesFromPipes)
{
    QImage picture(12, 6, QImage::Format_RGB32);
    picture.fill(qRgb(10, 20, 30));
    WritePicture("pic.png", picture);
    Write("bars.raw", RawBars(Ostrind::PIX_FMT_YUV420P, 64, 48, 2));
    struct Case {
        const char* name;
        const char* script;
        QStringList arguments;
        const char* output;
    };
    const Case cases[] = {
        {"named pipe", "mkfifo fifo && { cat pic.png > fifo & } && exec \"$0\" \"$@\"", {"fifo", "a.png"}, "a.png"},
        {"/dev/stdin", "cat pic.png | \"$0\" \"$@\"", {"/dev/stdin", "b.png"}, "b.png"},
        {"process substitution", "exec \"$0\" \"$@\" 3< pic.png", {"/dev/fd/3", "c.png"}, "c.png"},
        {"raw frames on a named pipe",
         "mkfifo raw && { cat bars.raw > raw & } && exec \"$0\" \"$@\"",
         {"--size", "64x48", "--format", "yuv420p", "--frames", "all", "raw", "d.png"},
         "d-0002.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(PathOf("fifo"));
        QFile::remove(PathOf("raw"));
        const ToolRun run = Shell(QStringLiteral("exec 3<&-; ") + c.script, c.arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_FALSE(Read(c.output).isNull());
    }
    EXPECT_TRUE(Ostrind::Tests::SamePixels(Read("a.png").convertToFormat(QImage::Format_RGB32), picture));
    PreviewTest::ExpectBars(Read("d-0001.png"));
}

// Portrait photos keep their colour profile when turned upright.
TEST_F(EverydayUse, TurnedPhotosKeepTheirColourSpace)
{
    QImage photo(32, 16, QImage::Format_RGB32);
    photo.fill(qRgb(0, 192, 0));
    photo.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    QImage expected = photo;
    expected.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
    for (const int orientation : {1, 6, 8}) {
        SCOPED_TRACE(orientation);
        Write("p3.jpg", PreviewTest::JpegTurnedByExif(photo, orientation));
        const ToolRun run = Start({"-y", "p3.jpg", "out.png"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_THAT(run.out, StartsWith("p3.jpg: converted from Display P3 to sRGB\n"));
        const QImage out = Read("out.png");
        EXPECT_EQ(out.size(), orientation == 1 ? QSize(32, 16) : QSize(16, 32));
        const QRgb got = out.pixel(8, 8);
        const QRgb want = expected.pixel(8, 8);
        EXPECT_NEAR(qRed(got), qRed(want), 4);
        EXPECT_NEAR(qGreen(got), qGreen(want), 4);
        EXPECT_NEAR(qBlue(got), qBlue(want), 4);
    }
}

// gAMA 1/2.2 with sRGB's chromaticities and no profile is how many tools say sRGB.
// A PNG whose gAMA is 1/2.2, with sRGB's chromaticities or none, is sRGB, as browsers show it.
TEST_F(EverydayUse, GammaOfSrgbIsSrgb)
{
    QImage picture(8, 4, QImage::Format_RGB32);
    picture.fill(qRgb(40, 40, 40));
    QByteArray chromaticities;
    for (const std::uint32_t value : {31270u, 32900u, 64000u, 33000u, 30000u, 60000u, 15000u, 6000u}) {
        chromaticities += PreviewTest::BigEndian(value);
    }
    const QByteArray gammaOnly = PreviewTest::PngWithGammaOnly(picture, 2.2);
    for (const QByteArray& png : {PreviewTest::WithPngChunk(gammaOnly, "cHRM", chromaticities), gammaOnly}) {
        Write("srgb.png", png);
        const ToolRun run = Start({"-y", "srgb.png", "out.png"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "out.png: 8x4 pixels, copied (the image holds a copy of the frame)\n");
        EXPECT_EQ(Read("out.png").pixel(0, 0), qRgb(40, 40, 40));
    }
}

// What libjpeg says about a damaged photo is one warning of the tool's; --verbose shows it all.
TEST_F(EverydayUse, DamagedPhotoIsOneWarningAndDetailsOnRequest)
{
    QImage photo(64, 64, QImage::Format_RGB32);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            photo.setPixel(x, y, qRgb(x * 4, y * 4, (x ^ y) * 4));
        }
    }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(QImageWriter(&buffer, "jpeg").write(photo));
    Write("cut.jpg", jpeg.left(jpeg.size() * 2 / 3));
    const ToolRun run = Start({"cut.jpg", "out.png"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_THAT(run.err, StartsWith("mediautil-preview: warning: cut.jpg is damaged or odd: "));
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    const ToolRun verbose = Start({"--verbose", "-y", "cut.jpg", "out.png"});
    ASSERT_EQ(verbose.exitCode, 0) << verbose.err;
    EXPECT_THAT(verbose.err, HasSubstr("mediautil-preview: detail: "));
    const ToolRun quiet = Start({"-q", "-y", "cut.jpg", "out.png"});
    EXPECT_EQ(quiet.err, "");
}

// Camera TIFFs go through Qt's TIFF reader, upright as their orientation tag says.
TEST_F(EverydayUse, TiffsAreTurnedAsTheirOrientationSays)
{
    if (!QImageWriter::supportedImageFormats().contains("tiff")) {
        GTEST_FAIL() << "no TIFF plugin: ./build.sh deps installs Qt's image plugins";
    }
    QImage photo(32, 16, QImage::Format_RGB32);
    photo.fill(Qt::blue);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            photo.setPixel(x, y, qRgb(255, 0, 0));
        }
    }
    QImageWriter writer(PathOf("photo.tif"), "tiff");
    writer.setTransformation(QImageIOHandler::TransformationRotate90);
    ASSERT_TRUE(writer.write(photo));
    const ToolRun run = Start({"photo.tif", "upright.png"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const QImage upright = Read("upright.png");
    ASSERT_EQ(upright.size(), QSize(16, 32));
    EXPECT_GT(qRed(upright.pixel(8, 8)), 200);
}

} // namespace
