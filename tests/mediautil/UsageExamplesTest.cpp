// The documents' examples run: README.md's program on a Display P3 picture, and each example of
// docs/usage.md with the framework's own factory and effects, widgets included.

#include "UsageExamples.h"

#include "TestVideo.h"

#include <QApplication>
#include <QColorSpace>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <QtGlobal>
#include <glog/logging.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace {

QPixmap PixmapOf(const QLabel& label)
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    return label.pixmap(Qt::ReturnByValue);
#else
    return label.pixmap();
#endif
}

// A small picture tagged Display P3, as phones write them.
QString WriteDisplayP3Picture(const QTemporaryDir& dir)
{
    QImage picture(8, 6, QImage::Format_RGB32);
    picture.fill(qRgb(200, 40, 90));
    picture.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    const QString path = dir.filePath("p3.png");
    EXPECT_TRUE(picture.save(path));
    return path;
}

int RunReadmeExample(const QString& in, const QString& out)
{
    const std::string command = std::string("'") + MEDIAUTIL_README_EXAMPLE + "' '" + in.toStdString() + "' '" +
                                out.toStdString() + "' 2>/dev/null";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ReadmeExample, ShowsADisplayP3PictureInSRgb)
{
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString in = WriteDisplayP3Picture(dir);
    // Without the conversion ImageToFrame would throw: the picture does come back Display P3.
    ASSERT_EQ(QImageReader(in).read().colorSpace(), QColorSpace(QColorSpace::DisplayP3));

    const QString out = dir.filePath("out.png");
    EXPECT_EQ(RunReadmeExample(in, out), 0);
    const QImage shown = QImageReader(out).read();
    EXPECT_EQ(shown.size(), QSize(8, 6));
    EXPECT_EQ(shown.colorSpace(), QColorSpace(QColorSpace::SRgb));
}

TEST(ReadmeExample, FailsForAPictureItCannotRead)
{
    const QTemporaryDir dir;
    EXPECT_EQ(RunReadmeExample(dir.filePath("missing.png"), dir.filePath("out.png")), 1);
    EXPECT_FALSE(QDir(dir.path()).exists("out.png"));
}

TEST(UsageExamples, ImportPictureBringsOtherColourSpacesToSRgb)
{
    const QTemporaryDir dir;
    const Ostrind::Util::ImageUtils utils;
    const auto frame = Examples::ImportPicture(utils, WriteDisplayP3Picture(dir));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->GetColorSpace(), (Ostrind::Conf::ColorSpace{1, 13, 1}));
    EXPECT_EQ(frame->GetFrameInfo(), (Ostrind::Conf::FrameInfo{8, 6, 1, 1}));
    EXPECT_FALSE(Examples::ImportPicture(utils, dir.filePath("missing.png")));
}

TEST(UsageExamples, FlatYuvFrameFillsEveryPlaneAndShowsAsOneColour)
{
    // Odd sides: the chroma planes round up.
    const auto frame = Examples::FlatYuvFrame(101, 51, 235, 128, 128);
    const Ostrind::Proc::IDataVideo& planes = *frame;
    ASSERT_EQ(planes.GetPlaneCount(), 3u);
    EXPECT_EQ(planes.GetPlane(1).rows, 26u);
    EXPECT_EQ(planes.GetPlane(1).rowBytes, 51u);
    const QImage image = Ostrind::Util::ImageUtils().FrameToImage(frame);
    ASSERT_EQ(image.size(), QSize(101, 51));
    for (const QPoint point : {QPoint(0, 0), QPoint(100, 50), QPoint(50, 25)}) {
        EXPECT_GE(qGray(image.pixel(point)), 250) << point.x() << "," << point.y();
    }
}

TEST(UsageExamples, ShowFrameSetsTheLabelsPixmap)
{
    const Ostrind::Util::ImageUtils utils;
    QLabel label;
    Examples::ShowFrame(label, utils, nullptr);
    EXPECT_TRUE(PixmapOf(label).isNull());
    Examples::ShowFrame(label, utils, Examples::FlatYuvFrame(64, 48, 16, 128, 128));
    EXPECT_EQ(PixmapOf(label).size(), QSize(64, 48));
}

TEST(UsageExamples, ShowFrameFromWorkerSetsThePixmapOnTheGuiThread)
{
    const Ostrind::Util::ImageUtils utils;
    QLabel label;
    const auto frame = Examples::FlatYuvFrame(64, 48, 16, 128, 128);
    std::thread worker([&] { Examples::ShowFrameFromWorker(&label, utils, frame); });
    worker.join();
    EXPECT_TRUE(PixmapOf(label).isNull()) << "set on the worker thread";
    QApplication::processEvents();
    EXPECT_EQ(PixmapOf(label).size(), QSize(64, 48));
}

} // namespace

// A short BT.709 clip from a phone held upright (a display matrix of a quarter turn), played
// into a label on the offscreen platform: every frame shown, upright, in its colours, at its rate.
TEST(UsageExamples, PlayVideoShowsEveryFrameUprightAtItsRate)
{
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    PreviewTest::VideoRecipe recipe;
    recipe.container = "mp4";
    recipe.codec = "mpeg4";
    recipe.width = 64;
    recipe.height = 48;
    recipe.frames = 5;
    recipe.fps = 25;
    recipe.primaries = 1;
    recipe.transfer = 1;
    recipe.matrix = 1;
    recipe.maxBFrames = 2;
    // av_display_rotation_set(matrix, 90): turn clockwise by a quarter to show.
    recipe.displayMatrix = std::array<std::int32_t, 9>{0, 65536, 0, -65536, 0, 0, 0, 0, 1 << 30};
    const QString path = dir.filePath("phone.mp4");
    ASSERT_EQ(PreviewTest::WriteTestVideo(path, recipe), "");

    QLabel label;
    const Ostrind::Util::ImageUtils utils;
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(PlayVideo(label, utils, path.toStdString()), 5);
    // The last frame waits four frame times (40 ms each) after the first.
    EXPECT_GE(clock.elapsed(), 160);
    const QImage shown = PixmapOf(label).toImage();
    ASSERT_EQ(shown.size(), QSize(48, 64));
    // Turned clockwise, the bars run top to bottom and the marker grey is on the left: the
    // white bar on top, the blue one (the seventh of eight) near the bottom.
    const QRgb white = shown.pixel(30, 2);
    const QRgb blue = shown.pixel(30, 64 * 13 / 16);
    EXPECT_NEAR(qRed(white), 191, 8);
    EXPECT_NEAR(qBlue(white), 191, 8);
    EXPECT_NEAR(qRed(blue), 0, 8);
    EXPECT_NEAR(qBlue(blue), 191, 8);
    // The last frame's marker: frame 4.
    EXPECT_EQ(PreviewTest::FrameFromMarker(qGray(shown.pixel(3, 32))), 4);
}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = true;
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
