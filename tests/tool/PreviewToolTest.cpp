// SPDX-License-Identifier: MIT
// mediautil-preview run as a user runs it: pictures written where asked, in the right size and
// colours, and bad input answered by one line, status 2 and no file left behind.

#include "ImageMatchers.h"
#include "PictureFiles.h"
#include "TestVideo.h"
#include "ToolFixture.h"

#include <MediaUtil/ImageUtils.h>
#include <Ostrind/Framework.h>

#include <QBuffer>
#include <QByteArray>
#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace Conf = Ostrind::Conf;

using PreviewTest::ArgumentList;
using PreviewTest::ExpectBars;
using PreviewTest::ExpectRefusedInOneLine;
using PreviewTest::JpegTurnedByExif;
using PreviewTest::PngWithGammaOnly;
using PreviewTest::PreviewTool;
using PreviewTest::RawBars;
using PreviewTest::ToolRun;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Run without arguments, the tool draws its own bars and picks the name preview.png. The test
// covers the report, the list of files, the picture with its colour tag and the file mode, so a
// change to any of these defaults shows here.
TEST_F(PreviewTool, BuiltInBarsBecomeSquarePixelsInTheirColours)
{
    const ToolRun run = Start({});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The whole of standard output is compared, so an extra line fails the test as surely as a
    // wrong size. The word shared tells which path the picture took; other tests expect copied.
    EXPECT_EQ(run.out, "preview.png: 768x576 pixels, shared (the image wraps the converted frame's memory)\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Entries(), QStringList{"preview.png"});

    const QImage image = Read("preview.png");
    EXPECT_EQ(image.size(), QSize(768, 576));
    EXPECT_EQ(image.colorSpace(), QColorSpace(QColorSpace::SRgb));
    ExpectBars(image);

    // A new file gets the mode new files get, not the temporary file's 0600.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // The struct keyword is needed: stat is also the name of the function called below, and
    // without the keyword the name would mean the function.
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(PathOf("preview.png")).constData(), &status), 0);
    // The tool inherits this process's umask, so the expected mode follows from it: a mask of 022
    // gives 0666 & ~022 = 0644. Computing it keeps the test independent of the user's settings.
    EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);
}

TEST_F(PreviewTool, OutputNameAndListOfFormats)
{
    const ToolRun named = Start({"bars.png"});
    ASSERT_EQ(named.exitCode, 0) << named.err;
    EXPECT_THAT(named.out, StartsWith("bars.png: 768x576 pixels, shared"));

    // Listing formats is a run of its own: it needs neither input nor output and ends with status
    // 0.
    const ToolRun list = Start({"--list-formats"});
    EXPECT_EQ(list.exitCode, 0);
    // The newlines on both sides make each name match a whole line, so a longer name that merely
    // contains nv12 does not count. The newline put before the output below lets the first line of
    // the list match too.
    for (const char* name : {"\nyuv420p\n", "\nnv12\n", "\nbgr0\n", "\ngray16le\n"}) {
        EXPECT_THAT("\n" + list.out, HasSubstr(name));
    }
}

TEST_F(PreviewTool, RawYuvFrameWithRatioIsResizedAndShared)
{
    Write("bars.raw", RawBars(Ostrind::PIX_FMT_YUV420P, 720, 576));
    // The ratio is that of one pixel's width to its height. Square pixels therefore need 720 * 16
    // / 15 = 768 columns, while the height stays 576.
    const ToolRun run = Start({"--size", "720x576", "--format", "yuv420p", "--aspect", "16:15", "bars.raw", "out.png"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "out.png: 768x576 pixels, shared (the image wraps the converted frame's memory)\n");
    const QImage image = Read("out.png");
    EXPECT_EQ(image.size(), QSize(768, 576));
    ExpectBars(image);
}

TEST_F(PreviewTool, RawFrameInATableFormatAtSquarePixelsIsCopiedUnchanged)
{
    // The raw bytes are kept after being written to the file, as they are the reference for the
    // comparison by pixel below.
    const QByteArray raw = RawBars(Ostrind::PIX_FMT_BGR0, 64, 48);
    Write("bgr0.raw", raw);
    // No --aspect is given and the size asked is the size reported, so nothing has to be scaled.
    // The report is expected to say copied here, unlike the YUV case above.
    const ToolRun run = Start({"--size", "64x48", "--format", "bgr0", "bgr0.raw", "out.png"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "out.png: 64x48 pixels, copied (the image holds a copy of the frame)\n");
    // The PNG may be read back in another pixel format. RGB32 gives opaque pixels, which compare
    // directly with what qRgb returns.
    const QImage image = Read("out.png").convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(image.size(), QSize(64, 48));
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // The raw rows follow each other without padding, 64 pixels of 4 bytes each. Pixel x =
            // 1, y = 2 thus starts at byte (2 * 64 + 1) * 4 = 516.
            const auto* bgr0 = reinterpret_cast<const std::uint8_t*>(raw.constData()) + (y * 64 + x) * 4;
            // The bytes lie as blue, green, red and one unused, while qRgb takes red first, hence
            // the indexes 2, 1, 0. ASSERT stops at the first wrong pixel instead of reporting up
            // to 3072 of them.
            ASSERT_EQ(image.pixel(x, y), qRgb(bgr0[2], bgr0[1], bgr0[0])) << x << ", " << y;
        }
    }
}

TEST_F(PreviewTool, SeveralRawFramesAreNumbered)
{
    // The last argument is the number of frames written one after another into the file.
    Write("clip.raw", RawBars(Ostrind::PIX_FMT_NV12, 64, 48, 3));

    const ToolRun all = Start({"--size", "64x48", "--format", "nv12", "--frames", "all", "clip.raw", "clip.png"});
    ASSERT_EQ(all.exitCode, 0) << all.err;
    // The number goes between the base name and the suffix, counted from 1 with four digits. The
    // list is exact, so a plain clip.png next to the numbered files would fail.
    EXPECT_EQ(Entries(), (QStringList{"clip-0001.png", "clip-0002.png", "clip-0003.png", "clip.raw"}));
    EXPECT_THAT(all.out, HasSubstr("clip-0003.png: 64x48 pixels, shared"));
    // One report line for each picture: three frames, three newlines.
    EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), 3);
    // Standard error is no terminal here: no progress bar.
    EXPECT_EQ(all.err, "");
    // A frame from the middle is checked because a wrong frame size or offset would shift its
    // planes, even where the first frame still came out right.
    ExpectBars(Read("clip-0002.png"));

    // The folder sub does not exist yet, so the system cannot resolve sub/.. either. A tool that
    // shortened the path to two.png by its text alone would succeed here and fail the test.
    const ToolRun two = Start({"--size", "64x48", "--format", "nv12", "--frames", "2", "clip.raw", "sub/../two.png"});
    ASSERT_EQ(two.exitCode, 2) << "a folder that does not exist is not created";
    QDir(m_dir.path()).mkdir("sub");
    // The file holds three frames and two are asked for, so the count must limit the output: no
    // two-0003.png may appear in the list below.
    const ToolRun again = Start({"--size", "64x48", "--format", "nv12", "--frames", "2", "clip.raw", "sub/two.png"});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    // QDir leaves out names that begin with a dot unless Hidden is given. With it, a hidden
    // temporary file left in the output folder would show up too.
    EXPECT_EQ(QDir(PathOf("sub")).entryList(QDir::Files | QDir::Hidden), (QStringList{"two-0001.png", "two-0002.png"}));
}

// A picture through ImageToFrame and FrameToImage keeps every pixel, for each kind of PNG.
TEST_F(PreviewTool, PictureRoundTripKeepsEveryPixel)
{
    struct Case {
        const char* name;
        QImage::Format format;
    };
    const Case cases[] = {
        {"rgb", QImage::Format_RGB32},
        {"rgba", QImage::Format_ARGB32},
        {"grey", QImage::Format_Grayscale8},
        {"rgb888", QImage::Format_RGB888},
    };
    // The fixed seed gives the same pixels on each run, so a failure can be repeated.
    QRandomGenerator random(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The odd width makes the rows need padding in two of the formats: QImage aligns rows to 4
        // bytes, so 37 grey bytes become 40 and 37 RGB888 pixels, 111 bytes, become 112. Code that
        // takes the width for the stride would skew the picture.
        QImage picture(37, 21, c.format);
        for (int y = 0; y < picture.height(); ++y) {
            auto* line = picture.scanLine(y);
            // The loop runs over the row's bytes, not its pixels, so it also fills padding and, in
            // RGB32, the unused byte. That does no harm, since the reference below is read back
            // from the PNG.
            for (int x = 0; x < picture.bytesPerLine(); ++x) {
                line[x] = static_cast<uchar>(random.bounded(256));
            }
        }
        const QString input = QString::fromLatin1(c.name) + ".png";
        const QString output = QString::fromLatin1(c.name) + "-out.png";
        ASSERT_TRUE(QImageWriter(PathOf(input)).write(picture));

        const ToolRun run = Start({input, output});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, output.toStdString() + ": 37x21 pixels, copied (the image holds a copy of the frame)\n");
        // The reference is the input file as Qt reads it, not the picture in memory. What the PNG
        // writer does to unused bytes or to the pixel format is then the same on both sides.
        const QImage read = Read(input);
        const QImage written = Read(output);
        ASSERT_EQ(written.size(), read.size());
        // The output may use another PNG layout than the input, for example RGB for grey, so it is
        // brought to the input's format before the pixels are compared.
        EXPECT_TRUE(Ostrind::Tests::SamePixels(written.convertToFormat(read.format()), read));
        // The inputs were written without a colour space. The output must carry the sRGB tag all
        // the same.
        EXPECT_EQ(written.colorSpace(), QColorSpace(QColorSpace::SRgb));
    }
}

// The output is tagged with the frame's colour space, grey pictures included (for which PNG
// takes no RGB profile).
TEST_F(PreviewTool, OutputCarriesTheColourSpace)
{
    // The codes are passed on as the value of --color-space. In the cases below just the middle
    // number differs, 13 or 8, and the linear flag follows it: 1,13,1 must come back as sRGB and
    // 1,8,1 as linear light.
    struct Case {
        const char* format;
        Ostrind::PixFmt pixFmt;
        const char* codes;
        bool linear;
    };
    const Case cases[] = {
        {"bgr0", Ostrind::PIX_FMT_BGR0, "1,13,1", false},
        {"bgr0", Ostrind::PIX_FMT_BGR0, "1,8,1", true},
        {"gray", Ostrind::PIX_FMT_GRAY8, "1,13,1", false},
        {"gray", Ostrind::PIX_FMT_GRAY8, "1,8,1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.codes);
        Write("in.raw", RawBars(c.pixFmt, 64, 48));
        // Each case writes to the same out.png, so -y is needed from the second case on; without
        // it the tool would refuse because the file exists.
        const ToolRun run =
            Start({"-y", "--size", "64x48", "--format", c.format, "--color-space", c.codes, "in.raw", "out.png"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const QColorSpace read = Read("out.png").colorSpace();
        // A picture without a tag reads back with an invalid colour space. Checking this first
        // tells a missing tag from a wrong one.
        ASSERT_TRUE(read.isValid());
        if (!c.linear) {
            EXPECT_EQ(read, QColorSpace(QColorSpace::SRgb));
        } else if (c.pixFmt == Ostrind::PIX_FMT_GRAY8) {
            // For linear grey just the transfer curve is compared, where 1.0 means linear; the
            // colour case below compares the whole space.
            EXPECT_FLOAT_EQ(read.gamma(), 1.0f);
        } else {
            EXPECT_EQ(read, QColorSpace(QColorSpace::SRgbLinear));
        }
    }
}

// One command line the tool must refuse. The name becomes part of the test's name, and the message
// is a piece of the expected error text, so an entry can leave out the parts it does not care
// about.
struct BadInvocation {
    const char* name;
    std::vector<const char*> arguments;
    const char* message;
};

// The fixture already brings googletest's Test base class, so the parameter is added through
// WithParamInterface. TestWithParam would bring in that base a second time.
class PreviewToolBadInput : public PreviewTool, public ::testing::WithParamInterface<BadInvocation> {};

// 64 x 48 YUV420P frames are 4608 bytes; 720 x 576 ones 622080.
const BadInvocation kBadInvocations[] = {
    {"UnknownFormat",
     {"--size", "64x48", "--format", "yuv999p", "one.raw", "out.png"},
     "unknown pixel format \"yuv999p\""},
    {"HardwareFormat", {"--size", "64x48", "--format", "vaapi", "one.raw", "out.png"}, "hardware format"},
    {"SizeWithoutHeight", {"--size", "64", "--format", "yuv420p", "one.raw", "out.png"}, "malformed size \"64\""},
    {"SizeZero", {"--size", "0x48", "--format", "yuv420p", "one.raw", "out.png"}, "malformed size \"0x48\""},
    {"SizeTooLarge", {"--size", "99999999999x48", "--format", "yuv420p", "one.raw", "out.png"}, "malformed size"},
    {"SizeWithSpaces", {"--size", " 64x48", "--format", "yuv420p", "one.raw", "out.png"}, "malformed size"},
    {"RatioWithSlash",
     {"--size", "64x48", "--format", "yuv420p", "--aspect", "16/15", "one.raw", "out.png"},
     "malformed ratio \"16/15\""},
    {"RatioWithZero",
     {"--size", "64x48", "--format", "yuv420p", "--aspect", "16:0", "one.raw", "out.png"},
     "malformed ratio \"16:0\""},
    {"FramesZero",
     {"--size", "64x48", "--format", "yuv420p", "--frames", "0", "one.raw", "out.png"},
     "malformed frame count \"0\""},
    {"MoreFramesThanHeld",
     {"--size", "64x48", "--format", "yuv420p", "--frames", "3", "one.raw", "out.png"},
     "one.raw holds 1 whole frame, 3 asked"},
    {"ShorterThanOneFrame",
     {"--size", "720x576", "--format", "yuv420p", "short.raw", "out.png"},
     "621080 bytes missing"},
    {"AllFramesEndsInsideOne",
     {"--size", "64x48", "--format", "yuv420p", "--frames", "all", "oneandhalf.raw", "out.png"},
     "ends inside frame 2: 2304 bytes missing"},
    {"RawColourSpaceOutsideTable",
     {"--size", "64x48", "--format", "yuv420p", "--color-space", "1,1,1", "one.raw", "out.png"},
     "Color space not supported"},
    {"MalformedColourSpace",
     {"--size", "64x48", "--format", "yuv420p", "--color-space", "bt709", "one.raw", "out.png"},
     "malformed colour space \"bt709\""},
    {"UnreadablePicture", {"garbage.png", "out.png"}, "cannot read picture garbage.png"},
    // A reader of Qt's takes four zero bytes for a picture of no pixels: refused, not memory.
    {"PictureOfNoPixels", {"zeros.png", "out.png"}, "cannot read picture zeros.png"},
    {"MissingPicture", {"missing.png", "out.png"}, "cannot read picture missing.png"},
    {"MissingRawFile", {"--size", "64x48", "--format", "yuv420p", "missing.raw", "out.png"}, "cannot read missing.raw"},
    {"OutputFolderMissing", {"no/such/out.png"}, "cannot write no/such/out.png"},
    {"OutputIsAFolder", {"folder"}, "cannot write folder: it is a folder"},
    {"OutputTypeUnknown", {"out.xyz"}, "cannot write out.xyz: no picture writer for .xyz files"},
    {"UnknownOption", {"--sise", "64x48"}, "unknown option --sise (--help lists the options)"},
    {"SizeWithoutFormat", {"--size", "64x48", "one.raw", "out.png"}, "needs both --size WxH and --format NAME"},
    {"RawWithoutInput", {"--size", "64x48", "--format", "yuv420p"}, "raw input needs INPUT.raw"},
    {"OutputExists",
     {"--size", "64x48", "--format", "yuv420p", "one.raw", "taken.png"},
     "taken.png exists; --overwrite (-y) replaces it"},
    {"DefaultOutputExists", {}, "preview.png exists; --overwrite (-y) replaces it"},
    {"LaterNumberedOutputExists",
     {"--size", "64x48", "--format", "yuv420p", "--frames", "all", "two.raw", "clip.png"},
     "clip-0002.png exists; --overwrite (-y) replaces it"},
    {"LoneExistingFileIsTheInput", {"garbage.png"}, "cannot read picture garbage.png"},
    {"SeveralFramesToStandardOutput",
     {"--size", "64x48", "--format", "yuv420p", "--frames", "all", "two.raw", "-"},
     "standard output takes one picture"},
    {"RatioForAPicture", {"--aspect", "16:15", "one.png", "out.png"}, "apply to raw input only"},
    {"MatrixForAPicture", {"--matrix", "bt601", "one.png", "out.png"}, "apply to raw and video input only"},
    {"MatrixWithColourSpace",
     {"--size", "64x48", "--format", "yuv420p", "--matrix", "bt601", "--color-space", "1,13,1", "one.raw", "out.png"},
     "give one or the other"},
    {"UnknownMatrix",
     {"--size", "64x48", "--format", "yuv420p", "--matrix", "smpte240m", "one.raw", "out.png"},
     "unknown matrix \"smpte240m\": bt601, bt709 or bt2020"},
    {"UnknownRange",
     {"--size", "64x48", "--format", "yuv420p", "--range", "tv", "one.raw", "out.png"},
     "unknown range \"tv\": limited or full"},
    {"AspectPastPictures",
     {"--size", "64x48", "--format", "yuv420p", "--aspect", "1:67108864", "one.raw", "out.png"},
     "--aspect 1:67108864 makes a 64x48 frame wider or taller than a frame can be"},
    {"AspectPastPng",
     {"--size", "64x48", "--format", "yuv420p", "--aspect", "100000:1", "one.raw", "out.png"},
     "cannot write out.png: the picture is 6400000x48 pixels, and a PNG file takes at most 1000000 on a side"},
    // 64 x 67108865 is past 2^32: no picture is that wide.
    {"AspectPast32Bits",
     {"--size", "64x48", "--format", "yuv420p", "--aspect", "67108865:1", "one.raw", "out.png"},
     "--aspect 67108865:1 makes a 64x48 frame wider or taller than a frame can be"},
    // Checked against the file's length before the frame is made.
    {"SizePastMemory",
     {"--size", "2000000x2000000", "--format", "yuv420p", "one.raw", "out.png"},
     "one.raw is shorter than one yuv420p 2000000x2000000 frame"},
    {"TooManyArguments", {"a.png", "b.png", "c.png"}, "too many arguments"},
    // The option table's ranges and choices hold whatever else the command line says, an empty
    // value included.
    {"QualityPastRange", {"--quality", "101", "out.jpg"}, "--quality"},
    {"FitEmpty", {"--fit", "", "out.png"}, "--fit"},
    {"MaxPixelsZero", {"--max-pixels", "0", "one.png", "out.png"}, "--max-pixels"},
    {"MatrixEmptyForAPicture", {"--matrix", "", "one.png", "out.png"}, "unknown matrix \"\": bt601, bt709 or bt2020"},
};

// Each entry of the table runs in the same prepared folder. The files below are chosen so that an
// entry fails for the reason it names and not because some input is absent; their names and sizes
// belong to the messages in the table.
TEST_P(PreviewToolBadInput, OneLineStatusTwoAndNoFileLeft)
{
    Write("one.raw", RawBars(Ostrind::PIX_FMT_YUV420P, 64, 48));
    // One and a half frames: 4608 + 2304 = 6912 bytes. The second frame lacks the other 2304
    // bytes, the number the message must give.
    Write("oneandhalf.raw", RawBars(Ostrind::PIX_FMT_YUV420P, 64, 48) + QByteArray(2304, '\x80'));
    // At 720x576 a YUV420P frame takes 622080 bytes, so these 1000 leave 622080 - 1000 = 621080
    // missing, as the table expects.
    Write("short.raw", QByteArray(1000, '\x10'));
    // Two frames go to clip-0001.png and clip-0002.png. Just the second name is taken below, so
    // the tool has to check the later names before it writes the first picture, or clip-0001.png
    // would be left behind.
    Write("two.raw", RawBars(Ostrind::PIX_FMT_YUV420P, 64, 48, 2));
    Write("taken.png", "earlier picture");
    Write("preview.png", "earlier picture");
    Write("clip-0002.png", "earlier picture");
    Write("garbage.png", QByteArray("this is no picture\n"));
    Write("zeros.png", QByteArray(4, '\0'));
    // A valid picture for the entries that combine a picture with options meant for raw or video
    // input: the refusal must come from the option, not from a file that cannot be read.
    QImage grey(16, 16, QImage::Format_Grayscale8);
    grey.fill(100);
    ASSERT_TRUE(QImageWriter(PathOf("one.png")).write(grey));
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("folder"));
    // Taken after the setup and before the run, so the comparison below shows both files added and
    // files removed.
    const QStringList before = Entries();

    const BadInvocation& bad = GetParam();
    const ToolRun run = Start(ArgumentList(bad.arguments));
    ExpectRefusedInOneLine(run, bad.message);
    EXPECT_EQ(Entries(), before);
    // The list of names would not reveal a file that was overwritten in place, so the contents are
    // compared as well. The file garbage.png is included because one entry passes it as the lone
    // argument, where it is the input and must not become the output.
    for (const char* kept : {"taken.png", "preview.png", "clip-0002.png", "garbage.png"}) {
        EXPECT_EQ(ReadAll(kept), kept == std::string("garbage.png") ? "this is no picture\n" : "earlier picture")
            << kept;
    }
}

// The last argument names each test after its entry, as in
// Cases/PreviewToolBadInput.OneLineStatusTwoAndNoFileLeft/SizeZero. googletest requires these
// names to be unique and made of letters, digits and underscores, so a new entry must keep to
// that.
INSTANTIATE_TEST_SUITE_P(Cases, PreviewToolBadInput, ::testing::ValuesIn(kBadInvocations),
                         [](const ::testing::TestParamInfo<BadInvocation>& info) { return info.param.name; });

// A failure after the effects have run leaves an earlier picture of that name as it was, even
// when it may be replaced.
TEST_F(PreviewTool, FailureKeepsAnExistingOutput)
{
    Write("one.raw", RawBars(Ostrind::PIX_FMT_YUV420P, 64, 48));
    Write("out.png", "earlier picture");
    // With -y the existing out.png is no reason to refuse, so the failure has to come from the
    // colour space 1,1,1, which the table above also expects to be rejected for this raw frame.
    const ToolRun run =
        Start({"-y", "--size", "64x48", "--format", "yuv420p", "--color-space", "1,1,1", "one.raw", "out.png"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(ReadAll("out.png"), QByteArray("earlier picture"));
    // No temporary file may remain beside the two that were there before.
    EXPECT_EQ(Entries(), (QStringList{"one.raw", "out.png"}));
}

// A lone picture is read, never written over: its picture goes to NAME-preview.png here, and an
// existing file is replaced only when asked, keeping its mode.
TEST_F(PreviewTool, ExistingFilesAreReadOrReplacedOnlyWhenAsked)
{
    QImage picture(16, 8, QImage::Format_RGB32);
    picture.fill(qRgb(10, 200, 30));
    ASSERT_TRUE(QImageWriter(PathOf("photo.png")).write(picture));
    // The file's bytes are kept, not its pixels: even a rewrite that left the same picture would
    // show.
    const QByteArray photo = ReadAll("photo.png");

    const ToolRun lone = Start({"photo.png"});
    ASSERT_EQ(lone.exitCode, 0) << lone.err;
    EXPECT_EQ(lone.out, "photo-preview.png: 16x8 pixels, copied (the image holds a copy of the frame)\n");
    EXPECT_EQ(ReadAll("photo.png"), photo);
    EXPECT_TRUE(Ostrind::Tests::SamePixels(Read("photo-preview.png").convertToFormat(QImage::Format_RGB32), picture));

    // Mode 0640 differs from a temporary file's 0600 and from the 0644 a new file gets under the
    // common umask 022. If it is still there after the replacement, it was taken over from the old
    // file.
    ASSERT_EQ(::chmod(QFile::encodeName(PathOf("photo-preview.png")).constData(), 0640), 0);
    for (const char* flag : {"-y", "--overwrite"}) {
        SCOPED_TRACE(flag);
        const ToolRun again = Start({flag, "photo.png"});
        ASSERT_EQ(again.exitCode, 0) << again.err;
        EXPECT_EQ(again.err, "");
        struct stat status {};
        ASSERT_EQ(::stat(QFile::encodeName(PathOf("photo-preview.png")).constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0640u);
    }
    // A flag alone is no input: the tool draws the bars to preview.png and leaves the photo and
    // its preview in place. The list also shows that the runs above replaced photo-preview.png and
    // added no further names.
    const ToolRun replace = Start({"-y"});
    ASSERT_EQ(replace.exitCode, 0) << replace.err;
    EXPECT_EQ(Entries(), (QStringList{"photo-preview.png", "photo.png", "preview.png"}));
}

// The preview tool's own spellings: a prefix of --help and --help-all is help, and combined flags
// work without an input as with one.
TEST_F(PreviewTool, HelpByPrefixAndCombinedFlagsForTheBars)
{
    // The prefix fits both --help and --help-all, so it has to be accepted as help and not refused
    // as ambiguous.
    const ToolRun help = Start({"--hel"});
    ASSERT_EQ(help.exitCode, 0) << help.err;
    EXPECT_EQ(help.out, Start({"--help"}).out);
    EXPECT_THAT(help.out, StartsWith("Usage: mediautil-preview "));

    // The default output name is taken, so the run below succeeds only if the y in -qy is seen;
    // without it the tool refuses, as the DefaultOutputExists entry shows.
    Write("preview.png", "someone's picture");
    // Here -qy stands for -q and -y, while --qual and --fi are shortened long options, one with
    // its value after an equals sign and one with it as the next argument. The bars are 768 wide,
    // so fitting them into 96 divides the width by 8.
    const ToolRun bars = Start({"-qy", "--qual=90", "--fi", "96"});
    ASSERT_EQ(bars.exitCode, 0) << bars.err;
    EXPECT_EQ(bars.out, "");
    EXPECT_EQ(bars.err, "");
    EXPECT_EQ(Read("preview.png").width(), 96);
}

// One picture to standard output; a full disk, or a file that may not grow, is named by the
// system's reason.
TEST_F(PreviewTool, StandardOutputAndAFullDisk)
{
    // The process is run directly because its standard output is the picture itself, read here as
    // bytes and sent to a device further down.
    QProcess process;
    process.setWorkingDirectory(m_dir.path());
    process.start(QStringLiteral(MEDIAUTIL_PREVIEW_TOOL), {"-"});
    ASSERT_TRUE(process.waitForFinished(120000));
    EXPECT_EQ(process.exitCode(), 0);
    QImage image;
    // The data must begin with the PNG itself: a report line printed to standard output ahead of
    // it would make the decoding fail.
    ASSERT_TRUE(image.loadFromData(process.readAllStandardOutput(), "png"));
    EXPECT_EQ(image.size(), QSize(768, 576));
    ExpectBars(image);
    EXPECT_EQ(Entries(), QStringList{});

    QProcess full;
    full.setWorkingDirectory(m_dir.path());
    // On Linux each write to /dev/full fails with the error for a full disk, so the case can be
    // tested without filling one.
    full.setStandardOutputFile(QStringLiteral("/dev/full"));
    full.start(QStringLiteral(MEDIAUTIL_PREVIEW_TOOL), {"-"});
    ASSERT_TRUE(full.waitForFinished(120000));
    // Status 1 stands for a failure while writing, as opposed to the 2 that bad input gets.
    // Scripts can tell the two apart.
    EXPECT_EQ(full.exitCode(), 1);
    EXPECT_EQ(full.readAllStandardError().toStdString(),
              "mediautil-preview: cannot write standard output: No space left on device\n");

    // A file the system refuses to let grow (a file size limit, with its signal ignored as a shell's
    // trap does) fails as a full disk does: the system's reason, status 1, nothing left behind.
    QProcess limited;
    limited.setWorkingDirectory(m_dir.path());
    // The shell takes the first argument after the script as $0 and the rest as $@, so exec runs
    // the tool with bars.png. An ignored signal stays ignored across exec. Without the trap,
    // SIGXFSZ would by default kill the tool at the limit, and it could not report the failed
    // write.
    limited.start(QStringLiteral("/bin/sh"), {"-c", "trap '' XFSZ; ulimit -f 1; exec \"$0\" \"$@\"",
                                              QStringLiteral(MEDIAUTIL_PREVIEW_TOOL), "bars.png"});
    ASSERT_TRUE(limited.waitForFinished(120000));
    EXPECT_EQ(limited.exitCode(), 1);
    EXPECT_EQ(limited.readAllStandardError().toStdString(),
              "mediautil-preview: cannot write bars.png: File too large\n");
    EXPECT_EQ(Entries(), QStringList{});
}

// Raw YUV decoded with the matrix and range given, whatever the layout, and shown as sRGB.
TEST_F(PreviewTool, RawYuvIsDecodedWithTheMatrixAndRangeAsked)
{
    // The matrix and range are what the test file is encoded with, and the options are what the
    // tool is told. Where an option is left out, the case checks the default: 64x48 is taken as
    // bt601.
    struct Case {
        const char* name;
        const char* format;
        int matrix;
        bool fullRange;
        std::vector<const char*> options;
    };
    const Case cases[] = {
        {"bt601", "yuv420p", Conf::Matrix::SMPTE170M, false, {"--matrix", "bt601"}},
        {"BT709 upper case", "yuv420p", Conf::Matrix::BT709, false, {"--matrix", "BT709", "--range", "LIMITED"}},
        {"bt2020", "yuv420p", Conf::Matrix::BT2020NCL, false, {"--matrix", "bt2020"}},
        {"full range, SD default bt601", "yuv420p", Conf::Matrix::SMPTE170M, true, {"--range", "full"}},
        {"nv12 full range bt709", "nv12", Conf::Matrix::BT709, true, {"--matrix", "bt709", "--range", "full"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The bars are encoded with the case's own matrix and range. A tool that ignored an option
        // would decode them with other coefficients and miss the expected colours.
        Write("in.raw", PreviewTest::RawVideoBars(c.format, 64, 48, c.matrix, c.fullRange));
        QStringList arguments{"-y", "--size", "64x48", "--format", c.format};
        for (const char* option : c.options) {
            arguments << QString::fromLatin1(option);
        }
        // The operator appends to the list itself and returns it, so the file names end up after
        // the options in the same list that is passed on.
        const ToolRun run = Start(arguments << "in.raw"
                                            << "out.png");
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const QImage image = Read("out.png");
        EXPECT_EQ(image.colorSpace(), QColorSpace(QColorSpace::SRgb));
        // The upper three quarters hold the bars.
        ExpectBars(image.copy(0, 0, 64, 36));
    }
}

// A wrong --size that happens to fit passes, but not silently.
TEST_F(PreviewTool, RawFileOfPartFramesIsWarnedAbout)
{
    // The file has 4608 + 1000 = 5608 bytes: one whole frame and 1000 bytes that belong to none.
    Write("odd.raw", RawBars(Ostrind::PIX_FMT_YUV420P, 64, 48) + QByteArray(1000, '\x80'));
    // Without --frames one picture is made from the first frame, so the rest leads to a warning
    // and status 0. With --frames all a partial frame is an error, as the AllFramesEndsInsideOne
    // entry shows.
    const ToolRun run = Start({"--size", "64x48", "--format", "yuv420p", "odd.raw", "out.png"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "mediautil-preview: warning: odd.raw is not a whole number of frames of 4608 bytes (1000 "
                       "bytes left over): check --size and --format\n");
    ExpectBars(Read("out.png"));
}

// Pictures in other colour spaces are converted to sRGB, and the tool says so in one line on
// standard output; the pixels are what Qt's colour management makes of them.
TEST_F(PreviewTool, PicturesInOtherColourSpacesAreConvertedToSrgb)
{
    // The gammaChunk flag selects how the input is tagged: by Qt's own writer, or with a lone gAMA
    // chunk. The last field is the name the tool must use for the source space in its message.
    struct Case {
        const char* name;
        QColorSpace colorSpace;
        bool gammaChunk;
        QImage::Format format;
        const char* said;
    };
    const Case cases[] = {
        {"adobe", QColorSpace(QColorSpace::AdobeRgb), false, QImage::Format_RGB32, "Adobe RGB"},
        {"p3", QColorSpace(QColorSpace::DisplayP3), false, QImage::Format_RGB32, "Display P3"},
        {"prophoto", QColorSpace(QColorSpace::ProPhotoRgb), false, QImage::Format_RGB32, "ProPhoto RGB"},
        // A gAMA of 1/2.2 alone is taken for sRGB (GammaOfSrgbIsSrgb); other gammas are converted.
        {"gamma", QColorSpace(QColorSpace::Primaries::SRgb, 2.5f), true, QImage::Format_RGB32, "gamma 2.5"},
        {"grey-gamma", QColorSpace(QColorSpace::Primaries::SRgb, 1.8f), true, QImage::Format_Grayscale8, "gamma 1.8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage picture(8, 4, c.format);
        // One colour over the whole picture means a single pixel can stand for all of them below.
        // In the grey case the fill stores the grey value of this colour.
        picture.fill(QColor(100, 150, 200));
        picture.setColorSpace(c.colorSpace);
        const QString input = QString::fromLatin1(c.name) + ".png";
        if (c.gammaChunk) {
            // The chunk holds 100000 divided by the gamma, rounded: 40000 for 2.5 and 55556 for
            // 1.8. The tool has to turn that back into the gamma it names in its message.
            Write(input, PngWithGammaOnly(picture, c.colorSpace.gamma()));
        } else {
            ASSERT_TRUE(QImageWriter(PathOf(input)).write(picture));
        }
        // The flag stands between the two names on purpose: options are accepted after the input
        // as well.
        const ToolRun run = Start({input, "-y", "out.png"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_THAT(run.out, StartsWith(input.toStdString() + ": converted from " + c.said + " to sRGB\n"));
        const QImage written = Read("out.png");
        EXPECT_EQ(written.colorSpace(), QColorSpace(QColorSpace::SRgb));
        // The format is changed first, so the grey picture is converted as RGB too and both sides
        // compare channel by channel.
        QImage expected = picture.convertToFormat(QImage::Format_RGB32);
        expected.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
        const QRgb want = expected.pixel(0, 0);
        const QRgb got = written.pixel(0, 0);
        // One step of difference is allowed for each channel, since the two conversions may round
        // differently.
        EXPECT_NEAR(qRed(got), qRed(want), 1);
        EXPECT_NEAR(qGreen(got), qGreen(want), 1);
        EXPECT_NEAR(qBlue(got), qBlue(want), 1);
        // The tolerance alone would let an unconverted picture pass if its colour moved by no more
        // than one step. This line demands that the pixel did change.
        EXPECT_NE(got, picture.convertToFormat(QImage::Format_RGB32).pixel(0, 0)) << "not converted";
    }
}

// Whatever the tool writes it reads again, linear pictures included, and says nothing about it.
TEST_F(PreviewTool, PicturesItWroteAreReadBack)
{
    for (const char* format : {"gray", "bgr0"}) {
        SCOPED_TRACE(format);
        const Ostrind::PixFmt pixFmt = std::string(format) == "gray" ? Ostrind::PIX_FMT_GRAY8 : Ostrind::PIX_FMT_BGR0;
        Write("in.raw", RawBars(pixFmt, 64, 48));
        const ToolRun first =
            Start({"-y", "--size", "64x48", "--format", format, "--color-space", "1,8,1", "in.raw", "linear.png"});
        ASSERT_EQ(first.exitCode, 0) << first.err;
        EXPECT_EQ(first.err, "");
        const ToolRun again = Start({"-y", "linear.png", "again.png"});
        ASSERT_EQ(again.exitCode, 0) << again.err;
        EXPECT_EQ(again.err, "");
        // The report must be the first line. A message about a conversion, as in the test before
        // this one, would come ahead of it and fail.
        EXPECT_THAT(again.out, StartsWith("again.png: 64x48 pixels"));
        // Comparing the stored values shows that the linear picture was not converted to sRGB on
        // the way, which would have changed its middle tones.
        EXPECT_EQ(Read("again.png").convertToFormat(QImage::Format_RGB32),
                  Read("linear.png").convertToFormat(QImage::Format_RGB32));
    }
}

TEST_F(PreviewTool, PhotosAreTurnedAsTheirExifSays)
{
    // The photo is twice as wide as high, red on the left and blue on the right. A turn therefore
    // shows in the size, and its direction in the order of the colours.
    QImage photo(32, 16, QImage::Format_RGB32);
    photo.fill(Qt::blue);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            photo.setPixel(x, y, qRgb(255, 0, 0));
        }
    }
    Write("photo.jpg", JpegTurnedByExif(photo));
    const ToolRun run = Start({"photo.jpg", "upright.png"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const QImage upright = Read("upright.png");
    // A quarter turn swaps the sides, 32x16 to 16x32. This is an ASSERT because the pixels read
    // below lie outside a picture that was not turned.
    ASSERT_EQ(upright.size(), QSize(16, 32));
    // Turned clockwise, the left (red) half is on top.
    EXPECT_GT(qRed(upright.pixel(8, 8)), 200);
    // Both samples are the centres of the 16x16 halves, away from the border at y = 16 where JPEG
    // blurs the colours together. The limit of 200 instead of 255 allows for the loss in
    // compression.
    EXPECT_GT(qBlue(upright.pixel(8, 24)), 200);
}

// - reads raw frames or a picture from standard input (video: VideoToolTest).
TEST_F(PreviewTool, StandardInput)
{
    struct Case {
        const char* name;
        QStringList arguments;
        QByteArray input;
    };
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(Read("").isNull());
    QImage picture(12, 6, QImage::Format_RGB32);
    picture.fill(qRgb(1, 2, 3));
    ASSERT_TRUE(QImageWriter(&buffer, "png").write(picture));
    // The raw case also writes the size with a capital X and the format in capitals, so both must
    // be accepted in either case. With two names given, the dash in first place is the input; a
    // lone dash, as in the test above, is the output.
    const Case cases[] = {
        {"raw frames",
         {"--size", "64X48", "--format", "NV12", "--frames", "all", "-", "raw.png"},
         RawBars(Ostrind::PIX_FMT_NV12, 64, 48, 2)},
        {"picture", {"-", "picture.png"}, png},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess process;
        process.setWorkingDirectory(m_dir.path());
        process.start(QStringLiteral(MEDIAUTIL_PREVIEW_TOOL), c.arguments);
        ASSERT_TRUE(process.waitForStarted());
        process.write(c.input);
        // Closing the channel is what gives the tool its end of input. With --frames all it cannot
        // know the number of frames before that, and would wait until the time limit below.
        process.closeWriteChannel();
        ASSERT_TRUE(process.waitForFinished(120000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    }
    ExpectBars(Read("raw-0001.png"));
    ExpectBars(Read("raw-0002.png"));
    EXPECT_TRUE(Ostrind::Tests::SamePixels(Read("picture.png").convertToFormat(QImage::Format_RGB32), picture));
    // The numbers come from the output name as with a file, and reading from standard input must
    // leave no copy of the data in the folder.
    EXPECT_EQ(Entries(), (QStringList{"picture.png", "raw-0001.png", "raw-0002.png"}));
}

} // namespace
