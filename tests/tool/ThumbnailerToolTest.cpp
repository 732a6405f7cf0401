// SPDX-License-Identifier: MIT
// mediautil-thumbnailer run as the desktop runs it: the same thumbnail as the preview tool's
// --fit, the entry that sends video to it, and bad input refused in one line with nothing left.

#include "DolbyVisionClip.h"
#include "HdrFromSdr.h"
#include "TestVideo.h"
#include "ToolFixture.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
extern "C" {
#include <libavutil/display.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

namespace Conf = Ostrind::Conf;
using PreviewTest::ArgumentList;
using PreviewTest::ToolRun;
using PreviewTest::VideoRecipe;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class Thumbnailer : public PreviewTest::PreviewTool {
protected:
    ToolRun Thumbnail(const QStringList& arguments) const
    {
        return Run(QStringLiteral(MEDIAUTIL_THUMBNAILER_TOOL), arguments);
    }

    ToolRun Run(const QString& program, const QStringList& arguments) const
    {
        QProcess process;
        process.setWorkingDirectory(m_dir.path());
        process.start(program, arguments);
        EXPECT_TRUE(process.waitForFinished(120000)) << "the program did not finish";
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        return ToolRun{process.exitCode(), process.readAllStandardOutput().toStdString(),
                       process.readAllStandardError().toStdString()};
    }

    void Make(const QString& name, const VideoRecipe& recipe) const
    {
        ASSERT_EQ(PreviewTest::WriteTestVideo(PathOf(name), recipe), "");
    }

    // The chunk types of a PNG file, in order.
    std::vector<std::string> Chunks(const QString& name) const
    {
        const QByteArray png = ReadAll(name);
        std::vector<std::string> types;
        for (int at = 8; at + 8 <= png.size();) {
            const auto byte = [&png](int i) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(png[i])); };
            const std::uint32_t length = byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
            types.push_back(png.mid(at + 4, 4).toStdString());
            at += 12 + static_cast<int>(length);
        }
        return types;
    }

    // A desktop entry's keys; a ';' separates list items, which QSettings would take for a comment.
    static std::function<QString(const char*)> Entry(const char* path)
    {
        QFile file(QString::fromUtf8(path));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text)) << path;
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        EXPECT_EQ(lines.first(), "[Thumbnailer Entry]");
        return [lines](const char* key) {
            const QString prefix = QString::fromLatin1(key) + QLatin1Char('=');
            for (const QString& line : lines) {
                if (line.startsWith(prefix)) {
                    return line.mid(prefix.size());
                }
            }
            return QString();
        };
    }
};

// The largest difference of any channel, alpha included, between two pictures of one size.
int LargestDifference(const QImage& a, const QImage& b)
{
    const QImage left = a.convertToFormat(QImage::Format_ARGB32);
    const QImage right = b.convertToFormat(QImage::Format_ARGB32);
    int largest = 0;
    for (int y = 0; y < left.height(); ++y) {
        for (int x = 0; x < left.width(); ++x) {
            const QRgb p = left.pixel(x, y);
            const QRgb q = right.pixel(x, y);
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    }
    return largest;
}

struct ClipCase {
    const char* name;
    const char* file;
    std::function<void(VideoRecipe&)> change;
};

// What makes a thumbnail wrong, each in a clip of its own: the matrix of the size, a pixel aspect
// ratio and interlacing (576i), a phone's rotation, AV1's decoder, HDR tone-mapping, and 10 bits.
const ClipCase kClips[] = {
    {"Untagged", "plain.mkv", [](VideoRecipe&) {}},
    {"Bt709Hd", "hd.mkv",
     [](VideoRecipe& r) {
         r.width = 320, r.height = 180, r.primaries = Conf::Primaries::BT709, r.transfer = Conf::Transfer::BT709,
         r.matrix = r.barsMatrix = Conf::Matrix::BT709;
     }},
    {"Interlaced576iWithPixelAspect", "sd.ts",
     [](VideoRecipe& r) {
         r.container = "mpegts", r.codec = "mpeg2video", r.width = 720, r.height = 576, r.sarNum = 16, r.sarDen = 15,
         r.interlaced = true, r.frames = 6, r.matrix = r.barsMatrix = Conf::Matrix::BT470BG;
     }},
    {"RotatedPhoneClip", "phone.mp4",
     [](VideoRecipe& r) {
         r.container = "mp4", r.codec = "mpeg4", r.width = 96, r.height = 64;
         std::array<std::int32_t, 9> matrix{};
         av_display_rotation_set(matrix.data(), 90);
         r.displayMatrix = matrix;
     }},
    // Decoded by libdav1d one frame at a time (frame threads off).
    {"Av1", "av1.mkv",
     [](VideoRecipe& r) {
         r.codec = "libsvtav1", r.codecOptions = "preset=12", r.width = 128, r.height = 96, r.gopSize = 10;
     }},
    {"Hdr10BitPq", "pq.mkv",
     [](VideoRecipe& r) {
         r.pixelFormat = "yuv420p10le", r.primaries = Conf::Primaries::BT2020, r.transfer = Conf::Transfer::PQ,
         r.matrix = r.barsMatrix = Conf::Matrix::BT2020NCL, r.masteringPeak = 1000, r.maxContentLight = 1000;
     }},
};

class ThumbnailerClips : public Thumbnailer, public ::testing::WithParamInterface<ClipCase> {};

// Upright and the right colours: what the preview tool writes with --fit, within a level or two
// (the two take the same still; only their conversions to 8-bit RGB differ), as an 8-bit RGB PNG
// tagged sRGB.
TEST_P(ThumbnailerClips, MatchesThePreviewToolsFitThumbnail)
{
    const ClipCase& clip = GetParam();
    VideoRecipe recipe;
    clip.change(recipe);
    Make(clip.file, recipe);
    const QString file = QString::fromLatin1(clip.file);
    const ToolRun ours = Thumbnail({"--fit", "64", file, "ours.png"});
    ASSERT_EQ(ours.exitCode, 0) << ours.err;
    EXPECT_EQ(ours.out, "");
    EXPECT_EQ(ours.err, "");
    const ToolRun preview = Run(QStringLiteral(MEDIAUTIL_PREVIEW_TOOL),
                                {"-q", "-y", "--output-format", "png", "--fit", "64", file, "preview.png"});
    ASSERT_EQ(preview.exitCode, 0) << preview.err;
    const QImage thumbnail = Read("ours.png");
    const QImage reference = Read("preview.png");
    ASSERT_FALSE(thumbnail.isNull());
    EXPECT_EQ(thumbnail.size(), reference.size());
    EXPECT_EQ(std::max(thumbnail.width(), thumbnail.height()), 64);
    if (thumbnail.size() == reference.size()) {
        EXPECT_LE(LargestDifference(thumbnail, reference), 2);
    }
    // The exact frame at a time is fitted by the same resizer: the same picture where the still is
    // that frame (the first; a deinterlaced frame is not one field, so only its size is held).
    const ToolRun exact = Run(QStringLiteral(MEDIAUTIL_PREVIEW_TOOL),
                              {"-q", "-y", "--output-format", "png", "--fit", "64", "--at", "0", file, "exact.png"});
    ASSERT_EQ(exact.exitCode, 0) << exact.err;
    const QImage atZero = Read("exact.png");
    EXPECT_EQ(atZero.size(), thumbnail.size());
    if (atZero.size() == thumbnail.size() && !recipe.interlaced) {
        EXPECT_LE(LargestDifference(atZero, thumbnail), 2);
    }
    EXPECT_FALSE(thumbnail.hasAlphaChannel());
    const std::vector<std::string> chunks = Chunks("ours.png");
    EXPECT_NE(std::find(chunks.begin(), chunks.end(), "sRGB"), chunks.end());
}

// Hue in degrees of an RGB colour, for colours with some saturation.
double HueOf(int r, int g, int b)
{
    const int largest = std::max({r, g, b});
    const double chroma = largest - std::min({r, g, b});
    const double hue = largest == r   ? std::fmod((g - b) / chroma + 6, 6.0)
                       : largest == g ? (b - r) / chroma + 2
                                      : (r - g) / chroma + 4;
    return 60 * hue;
}

// Dolby Vision profile 5, with no record in its container (its frames' RPUs say what it is), shown
// by both tools through the RPU: the bars have their source's hues, not green and purple; no
// warning. Profile 7's record is said in one warning line, the base layer shown.
TEST_F(Thumbnailer, DolbyVisionProfile5ShownRightByBothTools)
{
    const AvTest::LightPicture light = AvTest::PatchLight(128, 64, 1000);
    const AvTest::DoviScene scene = AvTest::PolynomialScene(1000);
    std::vector<AvTest::AvFramePtr> frames;
    frames.push_back(AvTest::CodedForRpu(light, scene));
    ASSERT_EQ(AvTest::WriteDolbyVisionVideo(PathOf("dv5.mkv"), frames, {scene}), "");
    const ToolRun ours = Thumbnail({"--fit", "128", "dv5.mkv", "ours.png"});
    ASSERT_EQ(ours.exitCode, 0) << ours.err;
    EXPECT_EQ(ours.err, "");
    const ToolRun preview =
        Run(QStringLiteral(MEDIAUTIL_PREVIEW_TOOL), {"-q", "-y", "--output-format", "png", "dv5.mkv", "preview.png"});
    ASSERT_EQ(preview.exitCode, 0) << preview.err;
    EXPECT_EQ(preview.err, "");
    for (const char* name : {"ours.png", "preview.png"}) {
        const QImage picture = Read(name);
        ASSERT_EQ(picture.size(), QSize(128, 64)) << name;
        for (int bar = 1; bar < 7; ++bar) {
            const AvTest::Rgb& source = AvTest::kSdrBars[static_cast<std::size_t>(bar)];
            const QColor shown = picture.pixelColor((2 * bar + 1) * 128 / 16, 16);
            const double d =
                std::abs(HueOf(shown.red(), shown.green(), shown.blue()) - HueOf(source.r, source.g, source.b));
            EXPECT_LE(std::min(d, 360 - d), 3.0) << name << " bar " << bar;
        }
    }

    VideoRecipe recipe;
    recipe.codec = "libx265";
    recipe.pixelFormat = "yuv420p10le";
    recipe.codecOptions = "x265-params=log-level=error";
    recipe.frames = 1;
    recipe.primaries = Conf::Primaries::BT2020;
    recipe.transfer = Conf::Transfer::PQ;
    recipe.matrix = Conf::Matrix::BT2020NCL;
    recipe.dolbyVisionProfile = 7;
    recipe.dolbyVisionCompatibility = 6;
    Make("seven.mkv", recipe);
    const ToolRun seven = Thumbnail({"seven.mkv", "seven.png"});
    ASSERT_EQ(seven.exitCode, 0) << seven.err;
    EXPECT_EQ(seven.err, "mediautil-thumbnailer: warning: seven.mkv: Dolby Vision profile 7: shown from its base "
                         "layer, without its enhancement layer\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, ThumbnailerClips, ::testing::ValuesIn(kClips),
                         [](const ::testing::TestParamInfo<ClipCase>& info) { return std::string(info.param.name); });

// A video with alpha keeps it, as the preview tool's does; an opaque one has none (above).
TEST_F(Thumbnailer, AlphaStaysWhereTheVideoHasIt)
{
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) {
        GTEST_SKIP() << "the ffmpeg command is not installed";
    }
    const ToolRun made =
        Run(ffmpeg, {"-nostdin", "-v", "error", "-f", "lavfi", "-i",
                     "color=c=red@0.5:size=64x48:duration=1,format=yuva420p", "-c:v", "ffv1", "alpha.mkv"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    ASSERT_EQ(Thumbnail({"alpha.mkv", "ours.png"}).exitCode, 0);
    ASSERT_EQ(Run(QStringLiteral(MEDIAUTIL_PREVIEW_TOOL), {"-q", "alpha.mkv", "preview.png"}).exitCode, 0);
    const QImage thumbnail = Read("ours.png");
    ASSERT_TRUE(thumbnail.hasAlphaChannel());
    EXPECT_NEAR(qAlpha(thumbnail.pixel(32, 24)), 128, 2);
    EXPECT_LE(LargestDifference(thumbnail, Read("preview.png")), 2);
}

// Standard input from a pipe, which reads forward only, to standard output: the same picture as
// from the file.
TEST_F(Thumbnailer, ReadsAPipeAndWritesStandardOutput)
{
    Make("clip.mkv", VideoRecipe{});
    ASSERT_EQ(Thumbnail({"clip.mkv", "file.png"}).exitCode, 0);
    QProcess process;
    process.setWorkingDirectory(m_dir.path());
    process.start(QStringLiteral("/bin/sh"),
                  {"-c", "cat clip.mkv | \"$0\" - -", QStringLiteral(MEDIAUTIL_THUMBNAILER_TOOL)});
    ASSERT_TRUE(process.waitForFinished(120000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    const QImage piped = QImage::fromData(process.readAllStandardOutput(), "png");
    ASSERT_FALSE(piped.isNull());
    EXPECT_EQ(piped.convertToFormat(QImage::Format_RGB32), Read("file.png").convertToFormat(QImage::Format_RGB32));
}

struct RefusalCase {
    const char* name;
    std::vector<const char*> arguments;
    const char* message;
};

// Each refused in one line with status 2, leaving the folder as it was: clip.mkv (a video),
// notes.txt (text), taken.png (a thumbnail that is there), folder/ and sound.wav (no video).
const RefusalCase kRefusals[] = {
    {"NotAVideo", {"notes.txt", "out.png"}, "notes.txt is not a video the thumbnailer can read"},
    {"NoVideoStream", {"sound.wav", "out.png"}, "sound.wav"},
    {"MissingInput", {"missing.mkv", "out.png"}, "missing.mkv"},
    {"OutputTaken", {"clip.mkv", "taken.png"}, "taken.png exists; --overwrite (-y) replaces it"},
    {"OutputIsAFolder", {"-y", "clip.mkv", "folder"}, "it is a folder"},
    {"OutputIsTheInput", {"-y", "clip.mkv", "clip.mkv"}, "it is the input"},
    {"OutputInAMissingFolder", {"clip.mkv", "nowhere/out.png"}, "nowhere/out.png"},
    {"TooManyPixels", {"--max-pixels", "100", "clip.mkv", "out.png"}, "--max-pixels raises the limit"},
    {"FitOfZero", {"--fit", "0", "clip.mkv", "out.png"}, "malformed --fit \"0\""},
    {"FitNotANumber", {"--fit=big", "clip.mkv", "out.png"}, "malformed --fit \"big\""},
    {"FitWithoutValue", {"clip.mkv", "out.png", "--fit"}, "missing value after --fit"},
    {"UnknownOption", {"--sheet", "2x2", "clip.mkv", "out.png"}, "unknown option --sheet"},
    {"SwitchWithAValue", {"--overwrite=yes", "clip.mkv", "out.png"}, "takes no value"},
    {"OneFile", {"clip.mkv"}, "missing files"},
    {"ThreeFiles", {"clip.mkv", "a.png", "b.png"}, "too many files"},
    // Many thumbnails: what the command line gets wrong is refused before any is made.
    {"PairWithoutItsOutput", {"--pairs", "clip.mkv", "a.png", "clip.mkv"}, "clip.mkv has no output"},
    {"PairsAndAFolder", {"--pairs", "-o", "folder", "clip.mkv", "a.png"}, "give one"},
    {"FolderThatIsNone", {"-o", "nowhere", "clip.mkv"}, "--into-dir nowhere is no folder"},
    {"FolderThatIsAFile", {"-o", "notes.txt", "clip.mkv"}, "--into-dir notes.txt is no folder"},
    {"FolderWithoutInputs", {"-o", "folder"}, "missing files"},
    {"ListWithoutOutputs", {"--list", "notes.txt"}, "--list needs --into-dir or --pairs"},
    {"MissingList", {"-o", "folder", "--list", "nothing.txt"}, "cannot read the list nothing.txt"},
    {"NulWithoutList", {"-0", "-o", "folder", "clip.mkv"}, "--null says how --list is read"},
};

class ThumbnailerRefusals : public Thumbnailer, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ThumbnailerRefusals, OneLineStatusTwoAndTheFolderAsItWas)
{
    Make("clip.mkv", VideoRecipe{});
    ASSERT_EQ(PreviewTest::WriteAudioOnly(PathOf("sound.wav")), "");
    Write("notes.txt", "not a video\n");
    Write("taken.png", "someone's picture");
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("folder")));
    const QStringList before = Entries();
    const ToolRun run = Thumbnail(ArgumentList(GetParam().arguments));
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_THAT(run.err, StartsWith("mediautil-thumbnailer: "));
    EXPECT_THAT(run.err, HasSubstr(GetParam().message));
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Entries(), before);
    EXPECT_EQ(ReadAll("taken.png"), "someone's picture");
}

INSTANTIATE_TEST_SUITE_P(Cases, ThumbnailerRefusals, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                             return std::string(info.param.name);
                         });

// Both tools read their command lines by one option table: the same mistake is refused by both
// with the same line after the tool's name, and nothing is written.
const RefusalCase kSharedMistakes[] = {
    {"UnknownLongOption", {"--sise", "64x48", "clip.mkv", "out.png"}, "unknown option --sise"},
    {"UnknownShortFlagAmongKnownOnes", {"-qz", "clip.mkv", "out.png"}, "unknown option -z"},
    {"AmbiguousPrefix", {"--ver", "clip.mkv", "out.png"}, "ambiguous option --ver: --version or --verbose"},
    {"MissingValue", {"clip.mkv", "out.png", "--max-pixels"}, "missing value after --max-pixels"},
    {"ValueForAFlagByItsPrefix", {"--over=yes", "clip.mkv", "out.png"}, "option --overwrite takes no value"},
    {"NumberBelowItsRange",
     {"--max-pixels=0", "clip.mkv", "out.png"},
     "malformed --max-pixels \"0\": expected a whole number from 1 to 9223372036854775807"},
    {"NumberPast64Bits",
     {"--max-pix", "18446744073709551616", "clip.mkv", "out.png"},
     "malformed --max-pixels \"18446744073709551616\": expected a whole number from 1 to 9223372036854775807"},
};

class SharedMistakes : public Thumbnailer, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SharedMistakes, SameLineFromBothTools)
{
    Make("clip.mkv", VideoRecipe{});
    const QStringList before = Entries();
    // The table's own refusals end in the hint; the number's name the value instead.
    const std::string message = GetParam().message;
    const std::string line = message.rfind("malformed", 0) == 0 ? message : message + " (--help lists the options)";
    for (const auto& [tool, name] : {std::pair{MEDIAUTIL_THUMBNAILER_TOOL, "mediautil-thumbnailer"},
                                     std::pair{MEDIAUTIL_PREVIEW_TOOL, "mediautil-preview"}}) {
        SCOPED_TRACE(name);
        const ToolRun run = Run(QString::fromUtf8(tool), ArgumentList(GetParam().arguments));
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.err, std::string(name) + ": " + line + "\n");
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(Entries(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SharedMistakes, ::testing::ValuesIn(kSharedMistakes),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                             return std::string(info.param.name);
                         });

// What a GNU tool takes, both tools take: short flags combined, unique prefixes of long names, a
// value joined by "=", and "--" before a name that begins with "-".
TEST_F(Thumbnailer, BothToolsTakeCombinedFlagsPrefixesAndJoinedValues)
{
    Make("clip.mkv", VideoRecipe{});
    struct Spelling {
        std::vector<const char*> arguments;
        const char* output;
        int longestSide;
    };
    const Spelling kSpellings[] = {
        {{"-qy", "clip.mkv", "taken.png"}, "taken.png", 64},
        {{"--over", "--qui", "clip.mkv", "taken.png"}, "taken.png", 64},
        {{"clip.mkv", "taken.png", "-yq", "--fi=32"}, "taken.png", 32},
        {{"-q", "--fit", "16", "--", "clip.mkv", "-dash.png"}, "-dash.png", 16},
    };
    for (const auto& [tool, name] : {std::pair{MEDIAUTIL_THUMBNAILER_TOOL, "mediautil-thumbnailer"},
                                     std::pair{MEDIAUTIL_PREVIEW_TOOL, "mediautil-preview"}}) {
        for (const Spelling& spelling : kSpellings) {
            const QStringList arguments = ArgumentList(spelling.arguments);
            SCOPED_TRACE(std::string(name) + " " + arguments.join(QLatin1Char(' ')).toStdString());
            Write("taken.png", "someone's picture");
            QFile::remove(PathOf("-dash.png"));
            const ToolRun run = Run(QString::fromUtf8(tool), arguments);
            ASSERT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(run.out, "");
            const QImage written = Read(QString::fromUtf8(spelling.output));
            EXPECT_EQ(std::max(written.width(), written.height()), spelling.longestSide);
        }
    }
    // The thumbnailer's one short option with a value, joined and apart; and the shortest prefix of
    // each of its first options, which the options added since must leave unique.
    for (const QStringList& arguments :
         {QStringList{"-ys32", "clip.mkv", "taken.png"}, QStringList{"-y", "-s", "32", "clip.mkv", "taken.png"},
          QStringList{"--o", "--q", "--f=32", "--m", "100000", "clip.mkv", "taken.png"}}) {
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        ASSERT_EQ(Thumbnail(arguments).exitCode, 0);
        EXPECT_EQ(Read("taken.png").width(), 32);
    }
}

// The desktop's entries: video goes to the thumbnailer, the pictures Qt's plugins read (and the
// desktop's own loaders do not) to the preview tool, none to both. The thumbnailer's Exec run as
// file managers run it, on the names they hand in: GNOME's .png, and older gnome-desktop's, MATE's
// and Cinnamon's from mkstemp, without a picture suffix, made empty beforehand.
TEST_F(Thumbnailer, TheEntriesSplitVideoFromPicturesAndRunAsAFileManagerRunsThem)
{
    const auto video = Entry(MEDIAUTIL_THUMBNAILER_ENTRY);
    const auto pictures = Entry(MEDIAUTIL_PREVIEW_THUMBNAILER);
    EXPECT_EQ(video("TryExec"), "mediautil-thumbnailer");
    EXPECT_EQ(pictures("TryExec"), "mediautil-preview");
    const QStringList videoTypes = video("MimeType").split(QLatin1Char(';'), Qt::SkipEmptyParts);
    const QStringList pictureTypes = pictures("MimeType").split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const char* type : {"video/mp4", "video/x-matroska", "video/mp2t", "video/3gpp2", "video/dv",
                             "application/mxf", "application/vnd.ms-asf", "video/x-ogm+ogg", "video/x-theora+ogg"}) {
        EXPECT_TRUE(videoTypes.contains(QLatin1String(type))) << type;
    }
    for (const QString& type : videoTypes) {
        EXPECT_FALSE(type.startsWith(QLatin1String("image/"))) << type.toStdString();
        EXPECT_FALSE(pictureTypes.contains(type)) << type.toStdString();
    }
    for (const QString& type : pictureTypes) {
        EXPECT_TRUE(type.startsWith(QLatin1String("image/"))) << type.toStdString();
    }

    QStringList command = video("Exec").split(QLatin1Char(' '), Qt::SkipEmptyParts);
    ASSERT_FALSE(command.isEmpty());
    EXPECT_EQ(command.takeFirst(), "mediautil-thumbnailer");
    Make("clip.mkv", VideoRecipe{});
    for (const char* output : {"thumbnail.png", ".mate_desktop_thumbnail.Xq3cmt", ".gnome_desktop_thumbnail.jpg"}) {
        SCOPED_TRACE(output);
        Write(output, QByteArray());
        QStringList arguments = command;
        for (QString& argument : arguments) {
            argument.replace("%i", PathOf("clip.mkv")).replace("%o", PathOf(output)).replace("%s", "32");
        }
        const ToolRun run = Thumbnail(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(ReadAll(output).startsWith(QByteArray("\x89PNG\r\n\x1a\n", 8)));
        const QImage thumbnail(PathOf(output), "png");
        EXPECT_EQ(std::max(thumbnail.width(), thumbnail.height()), 32);
    }
}

struct ClaimedType {
    const char* type;
    // A file of the type as FFmpeg writes one (nullptr where it has no muxer for it: FLIC, NSV and
    // Vivo, which it reads only), by muxer and encoder.
    const char* file;
    const char* container;
    const char* codec;
    const char* pixelFormat;
};

// Types FFmpeg reads that GNOME's lookup, which matches a file's type exactly (aliases and parents
// are not followed), would otherwise send to no thumbnailer: each is claimed, and a file of each
// that FFmpeg can write is thumbnailed by the entry's command.
TEST_F(Thumbnailer, TheEntryClaimsEveryTypeItReads)
{
    const ClaimedType types[] = {
        {"application/vnd.rn-realmedia", "clip.rm", "rm", "rv10", "yuv420p"},
        {"application/vnd.rn-realmedia-vbr", "clip.rmvb", "rm", "rv20", "yuv420p"},
        {"video/x-matroska-3d", "clip.mk3d", "matroska", "ffv1", "yuv420p"},
        // A Matroska stream whose name says nothing: known by its bytes alone.
        {"application/x-matroska", "clip", "matroska", "ffv1", "yuv420p"},
        {"video/x-mjpeg", "clip.mjpeg", "mjpeg", "mjpeg", "yuvj420p"},
        {"video/divx", "clip.divx", "avi", "mpeg4", "yuv420p"},
        {"video/vnd.divx", nullptr, nullptr, nullptr, nullptr},
        {"video/x-flic", nullptr, nullptr, nullptr, nullptr},
        {"video/x-nsv", nullptr, nullptr, nullptr, nullptr},
        {"video/vnd.vivo", nullptr, nullptr, nullptr, nullptr},
        {"video/vivo", nullptr, nullptr, nullptr, nullptr},
    };
    const auto video = Entry(MEDIAUTIL_THUMBNAILER_ENTRY);
    const QStringList claimed = video("MimeType").split(QLatin1Char(';'), Qt::SkipEmptyParts);
    QStringList command = video("Exec").split(QLatin1Char(' '), Qt::SkipEmptyParts);
    ASSERT_FALSE(command.isEmpty());
    command.removeFirst();
    for (const ClaimedType& t : types) {
        SCOPED_TRACE(t.type);
        EXPECT_TRUE(claimed.contains(QLatin1String(t.type)));
        if (t.file == nullptr) {
            continue;
        }
        VideoRecipe recipe;
        recipe.container = t.container;
        recipe.codec = t.codec;
        recipe.pixelFormat = t.pixelFormat;
        Make(QString::fromLatin1(t.file), recipe);
        QStringList arguments = command;
        for (QString& argument : arguments) {
            argument.replace("%i", PathOf(QString::fromLatin1(t.file)))
                .replace("%o", PathOf("thumbnail.png"))
                .replace("%s", "32");
        }
        const ToolRun run = Thumbnail(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const QImage thumbnail(PathOf("thumbnail.png"), "png");
        EXPECT_EQ(std::max(thumbnail.width(), thumbnail.height()), 32);
    }
}

struct NodeCase {
    const char* name;
    // What out.png is: a symbolic link to target, or (no target) a named pipe read here.
    const char* target;
    int status;
    const char* error;
};

// With -y an output that is no regular file is written into as it is, as FFmpeg writes, never
// replaced by a file: a device (by a link to it, so that no run can replace a real one), a named
// pipe with a reader, a link to /proc/self/fd/1 (standard output, which then holds the picture
// alone), and /dev/full, which refuses the bytes: the machine's full disk, status 1. Both tools.
TEST_F(Thumbnailer, OutputsThatAreNoFilesAreWrittenIntoNeverReplaced)
{
    Make("clip.mkv", VideoRecipe{});
    const NodeCase cases[] = {
        {"null", "/dev/null", 0, ""},
        {"pipe", nullptr, 0, ""},
        {"standard-output", "/proc/self/fd/1", 0, ""},
        {"full", "/dev/full", 1, "cannot write out.png: No space left on device\n"},
    };
    const QByteArray out = QFile::encodeName(PathOf("out.png"));
    for (const char* tool : {MEDIAUTIL_THUMBNAILER_TOOL, MEDIAUTIL_PREVIEW_TOOL}) {
        const bool thumbnailer = QString::fromUtf8(tool) == QStringLiteral(MEDIAUTIL_THUMBNAILER_TOOL);
        for (const NodeCase& c : cases) {
            SCOPED_TRACE(std::string(thumbnailer ? "thumbnailer " : "preview ") + c.name);
            ::unlink(out.constData());
            struct stat device {};
            int reader = -1;
            if (c.target != nullptr) {
                ASSERT_EQ(::symlink(c.target, out.constData()), 0);
                ASSERT_EQ(::stat(c.target, &device), 0);
            } else {
                ASSERT_EQ(::mkfifo(out.constData(), 0600), 0);
                // A reader before the tool opens it; the thumbnail fits in the pipe's buffer.
                reader = ::open(out.constData(), O_RDONLY | O_NONBLOCK);
                ASSERT_GE(reader, 0);
            }
            const ToolRun run = Run(QString::fromUtf8(tool), {"-q", "-y", "clip.mkv", "out.png"});
            QByteArray piped;
            if (reader >= 0) {
                char buffer[4096];
                for (ssize_t got = 0; (got = ::read(reader, buffer, sizeof buffer)) > 0;) {
                    piped.append(buffer, static_cast<int>(got));
                }
                ::close(reader);
            }
            EXPECT_EQ(run.exitCode, c.status) << run.err;
            EXPECT_EQ(run.err, c.status == 0 ? std::string()
                                             : (thumbnailer ? "mediautil-thumbnailer: " : "mediautil-preview: ") +
                                                   std::string(c.error));
            // The node is where it was, as it was.
            struct stat node {};
            ASSERT_EQ(::lstat(out.constData(), &node), 0);
            if (c.target != nullptr) {
                EXPECT_TRUE(S_ISLNK(node.st_mode));
                EXPECT_EQ(QFile::symLinkTarget(PathOf("out.png")), QString::fromLatin1(c.target));
                if (std::string(c.target).rfind("/dev/", 0) == 0) {
                    struct stat now {};
                    ASSERT_EQ(::stat(c.target, &now), 0);
                    EXPECT_TRUE(S_ISCHR(now.st_mode));
                    EXPECT_EQ(now.st_rdev, device.st_rdev);
                }
            } else {
                EXPECT_TRUE(S_ISFIFO(node.st_mode));
                EXPECT_FALSE(QImage::fromData(piped, "png").isNull());
            }
            if (std::string(c.name) == "standard-output") {
                EXPECT_FALSE(QImage::fromData(QByteArray::fromStdString(run.out), "png").isNull());
                EXPECT_TRUE(QByteArray::fromStdString(run.out).endsWith(QByteArray("IEND\xae\x42\x60\x82", 8)));
            } else {
                EXPECT_EQ(run.out, "");
            }
            EXPECT_EQ(Entries(), (QStringList{"clip.mkv", "out.png"}));
        }
    }
}

// A place the user may not write (sysfs takes no new files, from root either) is the user's
// choice of output, not the machine's failure: status 2 from both tools, as the man pages say.
TEST_F(Thumbnailer, AnOutputThatCannotBeWrittenIsBadInputForBothTools)
{
    struct stat sys {};
    if (::stat("/sys/kernel", &sys) != 0) {
        GTEST_SKIP() << "no sysfs";
    }
    Make("clip.mkv", VideoRecipe{});
    for (const auto& [tool, name] : {std::pair{MEDIAUTIL_THUMBNAILER_TOOL, "mediautil-thumbnailer: "},
                                     std::pair{MEDIAUTIL_PREVIEW_TOOL, "mediautil-preview: "}}) {
        SCOPED_TRACE(name);
        const ToolRun run = Run(QString::fromUtf8(tool), {"-q", "clip.mkv", "/sys/kernel/mediautil-test.png"});
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_THAT(run.err, StartsWith(std::string(name) + "cannot write /sys/kernel/mediautil-test.png: "));
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(Entries(), QStringList{"clip.mkv"});
    }
}

// Help that names every option, and the version, both on standard output with status 0.
TEST_F(Thumbnailer, HelpAndVersion)
{
    for (const char* asked : {"--help", "-h"}) {
        const ToolRun help = Thumbnail({QString::fromLatin1(asked)});
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_THAT(help.out, StartsWith("Usage: mediautil-thumbnailer "));
        for (const char* option : {"--fit", "--overwrite", "--max-pixels", "--quiet", "--verbose", "--version",
                                   "--into-dir", "--pairs", "--list", "--null"}) {
            EXPECT_THAT(help.out, HasSubstr(option));
        }
        EXPECT_EQ(help.err, "");
    }
    const ToolRun version = Thumbnail({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_THAT(version.out, StartsWith("mediautil-thumbnailer "));
}

} // namespace

namespace {

struct ShapeCase {
    const char* name;
    int width, height, sarNum, sarDen;
    const char* fit; // nullptr: none
    QSize shown;
};

// Both tools show a frame in the shape it is shown in without a fit, shrunk into the box: the
// pixel aspect ratio widens one side (rounded up to even), whichever way the pixels lean.
const ShapeCase kShapes[] = {
    {"NtscWithoutFit", 720, 480, 10, 11, nullptr, QSize(720, 528)},
    {"NtscInALargeBox", 720, 480, 10, 11, "1000", QSize(720, 528)},
    {"NtscInASmallBox", 720, 480, 10, 11, "264", QSize(264, 194)},
    {"PalWideInALargeBox", 720, 576, 12, 11, "1000", QSize(786, 576)},
    {"OneRowOfTallPixels", 64, 2, 1, 32, "256", QSize(64, 64)},
    {"FourRowsOfTallerPixels", 1000, 4, 1, 250, "100", QSize(100, 100)},
};

class ThumbnailerShapes : public Thumbnailer, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(ThumbnailerShapes, KeepTheShownShape)
{
    const ShapeCase& shape = GetParam();
    VideoRecipe recipe;
    recipe.pixelFormat = "yuv444p";
    recipe.width = shape.width;
    recipe.height = shape.height;
    recipe.sarNum = shape.sarNum;
    recipe.sarDen = shape.sarDen;
    recipe.frames = 2;
    Make("shape.mkv", recipe);
    QStringList fit;
    if (shape.fit != nullptr) {
        fit = QStringList{QStringLiteral("--fit"), QString::fromLatin1(shape.fit)};
    }
    const ToolRun preview =
        Run(QStringLiteral(MEDIAUTIL_PREVIEW_TOOL),
            QStringList{"-q", "-y", "--output-format", "png"} + fit + QStringList{"shape.mkv", "p.png"});
    ASSERT_EQ(preview.exitCode, 0) << preview.err;
    EXPECT_EQ(Read("p.png").size(), shape.shown);
    const ToolRun exact =
        Run(QStringLiteral(MEDIAUTIL_PREVIEW_TOOL),
            QStringList{"-q", "-y", "--output-format", "png", "--at", "0"} + fit + QStringList{"shape.mkv", "e.png"});
    ASSERT_EQ(exact.exitCode, 0) << exact.err;
    EXPECT_EQ(Read("e.png").size(), shape.shown);
    if (shape.fit != nullptr) {
        const ToolRun ours = Thumbnail(fit + QStringList{"-y", "shape.mkv", "t.png"});
        ASSERT_EQ(ours.exitCode, 0) << ours.err;
        EXPECT_EQ(Read("t.png").size(), shape.shown);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ThumbnailerShapes, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });

// A tag the layer cannot show as it is and a rotation that is no right angle: both tools show the
// video (status 0) and say once, naming the file, what they assumed; a sheet of several frames too.
TEST_F(Thumbnailer, WhatIsAssumedIsSaidOnceByBothTools)
{
    VideoRecipe matrix;
    matrix.matrix = 11;
    Make("matrix11.mkv", matrix);
    VideoRecipe turned;
    turned.container = "mp4";
    turned.codec = "mpeg4";
    std::array<std::int32_t, 9> tilt{};
    av_display_rotation_set(tilt.data(), 1);
    turned.displayMatrix = tilt;
    Make("tilted.mp4", turned);
    const struct {
        const char* file;
        const char* said;
    } cases[] = {{"matrix11.mkv", "matrix 11"}, {"tilted.mp4", "nearest right angle"}};
    for (const auto& c : cases) {
        const QString file = QString::fromLatin1(c.file);
        const std::vector<ToolRun> runs = {
            Thumbnail({"-y", file, "t.png"}),
            Run(QStringLiteral(MEDIAUTIL_PREVIEW_TOOL), {"-y", "--output-format", "png", file, "p.png"}),
            Run(QStringLiteral(MEDIAUTIL_PREVIEW_TOOL),
                {"-y", "--sheet", "3x1", "--output-format", "png", file, "s.png"}),
        };
        for (const ToolRun& run : runs) {
            EXPECT_EQ(run.exitCode, 0) << c.file << ": " << run.err;
            EXPECT_THAT(run.err, HasSubstr(c.said)) << c.file;
            EXPECT_THAT(run.err, HasSubstr(c.file));
            const std::size_t first = run.err.find(c.said);
            EXPECT_EQ(run.err.find(c.said, first + 1), std::string::npos) << "said more than once: " << run.err;
        }
    }
}

// Short of memory anywhere, both tools end in one line with status 1 (or could not even be loaded,
// 127), never by a signal: under limits on the address space from too little to load Qt to
// enough to decode with every thread, in steps smaller than a thread's stack.
TEST_F(Thumbnailer, BothToolsEndInOneLineWhateverMemoryIsShort)
{
#ifdef MEDIAUTIL_PREVIEW_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve more address space than the limits";
#endif
    VideoRecipe recipe;
    recipe.container = "mp4";
    recipe.codec = "libx264";
    recipe.codecOptions = "preset=ultrafast";
    recipe.width = 640;
    recipe.height = 360;
    Make("clip.mp4", recipe);
    for (const char* program : {MEDIAUTIL_THUMBNAILER_TOOL, MEDIAUTIL_PREVIEW_TOOL}) {
        for (int megabytes = 120; megabytes <= 400; megabytes += 4) {
            const ToolRun run =
                Run(QStringLiteral("sh"), {"-c", "ulimit -v $0 && exec \"$@\"", QString::number(megabytes * 1024),
                                           program, "-y", "clip.mp4", "out.png"});
            EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1 || run.exitCode == 127)
                << program << " under " << megabytes << " MB: status " << run.exitCode << ", " << run.err;
            if (run.exitCode == 1) {
                EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            }
        }
    }
}

// Palettised video (PNG in Matroska) is fitted as any other video.
TEST_F(Thumbnailer, PalettisedVideoIsFitted)
{
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) {
        GTEST_SKIP() << "the ffmpeg command is not installed";
    }
    const ToolRun made =
        Run(ffmpeg, {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "smptebars=size=320x240:duration=0.2", "-pix_fmt",
                     "pal8", "-c:v", "png", "pal8.mkv"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const ToolRun ours = Thumbnail({"--fit", "64", "pal8.mkv", "ours.png"});
    ASSERT_EQ(ours.exitCode, 0) << ours.err;
    const ToolRun preview =
        Run(QStringLiteral(MEDIAUTIL_PREVIEW_TOOL), {"-q", "--fit", "64", "--at", "0", "pal8.mkv", "preview.png"});
    ASSERT_EQ(preview.exitCode, 0) << preview.err;
    const QImage thumbnail = Read("ours.png");
    EXPECT_EQ(thumbnail.size(), QSize(64, 48));
    EXPECT_FALSE(thumbnail.hasAlphaChannel());
    EXPECT_EQ(Read("preview.png").size(), QSize(64, 48));
    // The bars' white, on the left.
    EXPECT_GT(qGreen(thumbnail.pixel(2, 10)), 150);
}

// Many thumbnails in one run.
class ThumbnailerBatch : public Thumbnailer {
protected:
    void SetUp() override
    {
        Thumbnailer::SetUp();
        ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("out")));
        ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("sub")));
        // Two videos whose thumbnails differ in size, colours and route (8-bit BT.601, 10-bit PQ),
        // so that anything one file leaves for the next shows in the next one's bytes.
        Make("plain.mkv", VideoRecipe{});
        VideoRecipe pq;
        pq.width = 96, pq.height = 40, pq.pixelFormat = "yuv420p10le", pq.primaries = Conf::Primaries::BT2020;
        pq.transfer = Conf::Transfer::PQ, pq.matrix = pq.barsMatrix = Conf::Matrix::BT2020NCL;
        pq.masteringPeak = 1000, pq.maxContentLight = 1000;
        Make("sub/pq.mkv", pq);
        Write("notes.txt", "not a video\n");
    }

    // The thumbnail a run of its own makes of input.
    QByteArray AloneOf(const QString& input)
    {
        const QString name = QStringLiteral("alone-") + QString::number(m_alone++) + QStringLiteral(".png");
        const ToolRun run = Thumbnail({"-q", input, name});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return ReadAll(name);
    }

    ToolRun Listed(const QStringList& arguments, const QByteArray& list) const
    {
        QProcess process;
        process.setWorkingDirectory(m_dir.path());
        process.start(QStringLiteral(MEDIAUTIL_THUMBNAILER_TOOL), arguments);
        process.write(list);
        process.closeWriteChannel();
        EXPECT_TRUE(process.waitForFinished(120000));
        return ToolRun{process.exitCode(), process.readAllStandardOutput().toStdString(),
                       process.readAllStandardError().toStdString()};
    }

    QStringList Folder(const QString& name) const
    {
        return QDir(PathOf(name)).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

    int m_alone = 0;
};

// Every way of naming a batch makes each file's thumbnail byte for byte as a run of its own does,
// whatever came before it in the run: -o names each after its input, --pairs as given, and a list
// read from standard input adds to the command line's files, by lines or (-0) by NULs, so that a
// name with a line feed passes.
TEST_F(ThumbnailerBatch, EachThumbnailIsTheOneARunOfItsOwnMakes)
{
    ASSERT_TRUE(QFile::copy(PathOf("plain.mkv"), PathOf(QStringLiteral("odd\nname.mkv"))));
    const QByteArray plain = AloneOf("plain.mkv");
    const QByteArray pq = AloneOf("sub/pq.mkv");
    ASSERT_FALSE(plain.isEmpty());
    ASSERT_NE(plain, pq);

    ToolRun run = Thumbnail({"-o", "out", "sub/pq.mkv", "plain.mkv"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err + run.out, "");
    EXPECT_EQ(Folder("out"), (QStringList{"plain.png", "pq.png"}));
    EXPECT_EQ(ReadAll("out/pq.png"), pq);
    EXPECT_EQ(ReadAll("out/plain.png"), plain);

    run = Thumbnail({"--pairs", "plain.mkv", "a.png", "sub/pq.mkv", "sub/b.png", "plain.mkv", "c.png"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadAll("a.png"), plain);
    EXPECT_EQ(ReadAll("sub/b.png"), pq);
    EXPECT_EQ(ReadAll("c.png"), plain);

    for (const bool nul : {false, true}) {
        SCOPED_TRACE(nul ? "NUL-separated" : "line-separated");
        ASSERT_TRUE(QDir(PathOf("out")).removeRecursively());
        ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("out")));
        const QByteArray list = nul ? QByteArray("sub/pq.mkv\0odd\nname.mkv\0", 25) : QByteArray("sub/pq.mkv\n\n");
        QStringList arguments{"-o", "out", "plain.mkv", "--list", "-"};
        if (nul) {
            arguments << "-0";
        }
        run = Listed(arguments, list);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(ReadAll("out/plain.png"), plain);
        EXPECT_EQ(ReadAll("out/pq.png"), pq);
        EXPECT_EQ(Folder("out").size(), nul ? 3 : 2) << Folder("out").join(',').toStdString();
        if (nul) {
            EXPECT_EQ(ReadAll(QStringLiteral("out/odd\nname.png")), plain);
        }
    }
}

// Output names from input names: the last extension goes, a leading dot is no extension, and a
// name that names no file is refused as the file's own failure.
TEST_F(ThumbnailerBatch, OutputsAreNamedAfterTheirInputs)
{
    for (const char* name : {"clip.mp4", "archive.tar.mkv", ".hidden", "plain", "dotted.name.", "sub/inner.webm"}) {
        ASSERT_TRUE(QFile::copy(PathOf("plain.mkv"), PathOf(QString::fromLatin1(name)))) << name;
    }
    const ToolRun run = Thumbnail({"-q", "-o", "out/", "clip.mp4", "archive.tar.mkv", ".hidden", "plain",
                                   "dotted.name.", "sub/inner.webm", "sub/"});
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_EQ(Folder("out"),
              (QStringList{".hidden.png", "archive.tar.png", "clip.png", "dotted.name.png", "inner.png", "plain.png"}));
    EXPECT_EQ(run.err, "mediautil-thumbnailer: sub/: sub/ names no file to name a thumbnail after\n"
                       "mediautil-thumbnailer: 1 of 7 thumbnails failed\n");
}

// A file that fails is named in one line with its reason, and the files after it are made: a
// corrupt file, a missing one, an output that exists (kept, without -y), one that cannot be
// written. The status is the worst: 2 for the files' faults, 1 once the machine fails one
// (/dev/full: no space), 0 with -y where only the taken output stood in the way.
TEST_F(ThumbnailerBatch, AFailureIsNamedAndTheRestAreMade)
{
    Write("out/taken.png", "someone's picture");
    ASSERT_TRUE(QFile::copy(PathOf("plain.mkv"), PathOf("taken.mkv")));
    ToolRun run = Thumbnail({"-q", "-o", "out", "notes.txt", "missing.mkv", "taken.mkv", "plain.mkv"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err, "mediautil-thumbnailer: notes.txt: notes.txt is not a video the thumbnailer can read\n"
                       "mediautil-thumbnailer: missing.mkv: cannot read missing.mkv: No such file or directory\n"
                       "mediautil-thumbnailer: taken.mkv: out/taken.png exists; --overwrite (-y) replaces it\n"
                       "mediautil-thumbnailer: 3 of 4 thumbnails failed\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Folder("out"), (QStringList{"plain.png", "taken.png"}));
    EXPECT_EQ(ReadAll("out/taken.png"), "someone's picture");

    ASSERT_EQ(::symlink("/dev/full", QFile::encodeName(PathOf("full.png")).constData()), 0);
    run = Thumbnail({"-q", "-y", "--pairs", "plain.mkv", "full.png", "notes.txt", "bad.png", "sub/pq.mkv", "pq.png"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.err,
                HasSubstr("mediautil-thumbnailer: plain.mkv: cannot write full.png: No space left on device\n"));
    EXPECT_THAT(run.err, HasSubstr("mediautil-thumbnailer: 2 of 3 thumbnails failed\n"));
    EXPECT_FALSE(ReadAll("pq.png").isEmpty());
    EXPECT_FALSE(QFile::exists(PathOf("bad.png")));

    run = Thumbnail({"-q", "-y", "-o", "out", "taken.mkv", "plain.mkv"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadAll("out/taken.png"), ReadAll("out/plain.png"));
}

// Two files of one output would leave one thumbnail under both names, and an output that is an
// input of the run would be written over before it is read: each such file is refused, by the
// file its path names (sub/../x.png is x.png) and before any thumbnail is made; the others are
// made. Standard input and output take one thumbnail a run.
TEST_F(ThumbnailerBatch, FilesThatWouldMeetInOneOutputAreRefused)
{
    ASSERT_TRUE(QFile::copy(PathOf("plain.mkv"), PathOf("sub/plain.mp4")));
    ToolRun run = Thumbnail({"-q", "-o", "out", "plain.mkv", "sub/pq.mkv", "sub/plain.mp4"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err,
              "mediautil-thumbnailer: plain.mkv: cannot write out/plain.png: it is also the output for sub/plain.mp4; "
              "name them apart\n"
              "mediautil-thumbnailer: sub/plain.mp4: cannot write out/plain.png: it is also the output for plain.mkv; "
              "name them apart\n"
              "mediautil-thumbnailer: 2 of 3 thumbnails failed\n");
    EXPECT_EQ(Folder("out"), QStringList{"pq.png"});

    run = Thumbnail({"-q", "-y", "--pairs", "plain.mkv", "x.png", "sub/pq.mkv", "sub/../x.png", "plain.mkv",
                     "sub/pq.mkv", "plain.mkv", "-", "-", "y.png", "sub/pq.mkv", "z.png"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_THAT(run.err, HasSubstr("plain.mkv: cannot write x.png: it is also the output for sub/pq.mkv"));
    EXPECT_THAT(run.err, HasSubstr("sub/pq.mkv: cannot write sub/../x.png: it is also the output for plain.mkv"));
    EXPECT_THAT(run.err, HasSubstr("plain.mkv: cannot write sub/pq.mkv: it is an input of this run"));
    EXPECT_THAT(run.err, HasSubstr("plain.mkv: - (standard input or output) is for one thumbnail a run"));
    EXPECT_THAT(run.err, HasSubstr("-: - (standard input or output) is for one thumbnail a run"));
    EXPECT_THAT(run.err, HasSubstr("5 of 6 thumbnails failed"));
    EXPECT_FALSE(QFile::exists(PathOf("x.png")));
    EXPECT_FALSE(QFile::exists(PathOf("y.png")));
    EXPECT_FALSE(ReadAll("z.png").isEmpty());
    EXPECT_FALSE(ReadAll("sub/pq.mkv").startsWith("\x89PNG"));
}

} // namespace
