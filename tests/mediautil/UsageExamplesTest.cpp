// SPDX-License-Identifier: MIT
// The documents' examples run: README.md's program on a Display P3 picture, and each example of
// docs/usage.md with the framework's own factory and effects, widgets included.

#include "UsageExamples.h"

#include <QApplication>
#include <QColorSpace>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QtGlobal>
#include <glog/logging.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>

namespace {

using Examples::PixmapOf;

// A small picture tagged Display P3, as phones write them.
QString WriteDisplayP3Picture(const QTemporaryDir& dir)
{
    QImage picture(8, 6, QImage::Format_RGB32);
    picture.fill(qRgb(200, 40, 90));
    // Setting the colour space only tags the picture. Its pixel values stay 200, 40, 90 and now
    // mean Display P3, and the PNG carries the tag to whoever reads it.
    picture.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    const QString path = dir.filePath("p3.png");
    EXPECT_TRUE(picture.save(path));
    return path;
}

// Runs the example as a process of its own, through the shell, and returns its exit code, or -1 if
// it did not exit normally. The paths are quoted so that spaces survive the shell, and what the
// example prints to stderr is dropped.
int RunReadmeExample(const QString& in, const QString& out)
{
    const std::string command = std::string("'") + MEDIAUTIL_README_EXAMPLE + "' '" + in.toStdString() + "' '" +
                                out.toStdString() + "' 2>/dev/null";
    const int status = std::system(command.c_str());
    // std::system returns a wait status, not the exit code, so the code has to be taken out of it.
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
    // 0 means that the image came back from the frame and was also saved, so out.png can be read
    // below.
    EXPECT_EQ(RunReadmeExample(in, out), 0);
    const QImage shown = QImageReader(out).read();
    EXPECT_EQ(shown.size(), QSize(8, 6));
    EXPECT_EQ(shown.colorSpace(), QColorSpace(QColorSpace::SRgb));
}

TEST(ReadmeExample, FailsForAPictureItCannotRead)
{
    const QTemporaryDir dir;
    // A null picture becomes a null frame and then a null image, which ends in exit code 1. Code 2
    // would mean a wrong number of arguments.
    EXPECT_EQ(RunReadmeExample(dir.filePath("missing.png"), dir.filePath("out.png")), 1);
    // The example tests the image for null before it calls save, so no output file is even begun.
    EXPECT_FALSE(QDir(dir.path()).exists("out.png"));
}

TEST(UsageExamples, ImportPictureBringsOtherColourSpacesToSRgb)
{
    const QTemporaryDir dir;
    const Ostrind::Util::ImageUtils utils;
    const auto frame = Examples::ImportPicture(utils, WriteDisplayP3Picture(dir));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->GetColorSpace(), Ostrind::Conf::kSrgb);
    EXPECT_EQ(frame->GetFrameInfo(), (Ostrind::Conf::FrameInfo{8, 6, 1, 1}));
    // An unreadable file gives a null handle before the colour space is looked at or a factory
    // asked for.
    EXPECT_FALSE(Examples::ImportPicture(utils, dir.filePath("missing.png")));
}

TEST(UsageExamples, FlatYuvFrameFillsEveryPlaneAndShowsAsOneColour)
{
    // Odd sides: the chroma planes round up.
    const auto frame = Examples::FlatYuvFrame(101, 51, 235, 128, 128);
    const Ostrind::Proc::IDataVideo& planes = *frame;
    ASSERT_EQ(planes.GetPlaneCount(), 3u);
    // 51 rows of luma need (51 + 1) / 2 = 26 rows of chroma, and 101 pixels across need (101 + 1)
    // / 2 = 51 bytes.
    EXPECT_EQ(planes.GetPlane(1).rows, 26u);
    EXPECT_EQ(planes.GetPlane(1).rowBytes, 51u);
    const QImage image = Ostrind::Util::ImageUtils().FrameToImage(frame);
    ASSERT_EQ(image.size(), QSize(101, 51));
    for (const QPoint point : {QPoint(0, 0), QPoint(100, 50), QPoint(50, 25)}) {
        // Luma 235 with chroma 128 is video white, so about 255 is expected, with some room for
        // rounding. The point (100, 50) is the last pixel, which takes its colour from the last,
        // rounded-up chroma sample.
        EXPECT_GE(qGray(image.pixel(point)), 250) << point.x() << "," << point.y();
    }
}

TEST(UsageExamples, ToBgr0WithRepeatedChromaRepeatsEachSample)
{
    // Luma flat, chroma alternating from one sample to the next: repeated, both pixels of a
    // sample are alike; interpolated (FrameToImage), the odd one lies between two samples.
    auto frame = Examples::FlatYuvFrame(8, 2, 126, 128, 128);
    const Ostrind::Proc::Details::PlaneTemplate<0> v = frame->GetPlane(2);
    // Eight pixels across make four V samples, 200, 56, 200, 56, and two rows of luma share the
    // one chroma row, so filling that row is enough.
    for (std::uint64_t x = 0; x < v.rowBytes; ++x) {
        v.data[x] = x % 2 == 0 ? 200 : 56;
    }
    // The handle is passed by value, so the converter replaces the function's own copy and `frame`
    // still names the 4:2:0 frame that is shown again below.
    const auto converted = Examples::ToBgr0WithRepeatedChroma(frame);
    ASSERT_EQ(converted->GetPixelFormat(), Ostrind::PIX_FMT_BGR0);
    const std::uint8_t* row = converted->GetPlane(0).data;
    // BGR0 takes four bytes a pixel. Pixels 0 and 1 share the V sample 200 and must match; pixel 2
    // takes the next sample, 56, and must differ from pixel 1.
    EXPECT_EQ(std::memcmp(row, row + 4, 4), 0);
    EXPECT_NE(std::memcmp(row + 4, row + 8, 4), 0);
    const QImage interpolated = Ostrind::Util::ImageUtils().FrameToImage(frame);
    EXPECT_NE(interpolated.pixel(0, 0), interpolated.pixel(1, 0));
}

TEST(UsageExamples, ShowFrameSetsTheLabelsPixmap)
{
    const Ostrind::Util::ImageUtils utils;
    QLabel label;
    // A null frame gives a null pixmap, and the label is left as it was.
    ShowFrame(label, utils, nullptr);
    EXPECT_TRUE(PixmapOf(label).isNull());
    ShowFrame(label, utils, Examples::FlatYuvFrame(64, 48, 16, 128, 128));
    EXPECT_EQ(PixmapOf(label).size(), QSize(64, 48));
}

TEST(UsageExamples, ShowFrameFromWorkerSetsThePixmapOnTheGuiThread)
{
    const Ostrind::Util::ImageUtils utils;
    QLabel label;
    const auto frame = Examples::FlatYuvFrame(64, 48, 16, 128, 128);
    std::thread worker([&] { Examples::ShowFrameFromWorker(&label, utils, frame); });
    // After the join the call is already in the label's queue, but no event has been processed
    // yet, so the label must still be empty.
    worker.join();
    EXPECT_TRUE(PixmapOf(label).isNull()) << "set on the worker thread";
    // Delivers the queued call on this thread, which is the GUI thread.
    QApplication::processEvents();
    EXPECT_EQ(PixmapOf(label).size(), QSize(64, 48));
}

TEST(UsageExamples, AQThreadPoolLentToTheFrameworkGivesTheSameImages)
{
    const Ostrind::Util::ImageUtils utils;
    // Noise, so that every band's bytes differ.
    const auto frame = Examples::FlatYuvFrame(1920, 1080, 16, 128, 128);
    for (std::size_t plane = 0; plane < 3; ++plane) {
        const auto descriptor = frame->GetPlane(plane);
        for (std::uint64_t row = 0; row < descriptor.rows; ++row) {
            std::uint8_t* const line = descriptor.data + static_cast<std::int64_t>(row) * descriptor.stride;
            for (std::uint64_t i = 0; i < descriptor.rowBytes; ++i) {
                // The bytes depend on row and column alone, so each run converts the same noise.
                // The product is unsigned and may wrap; the cast keeps its bits 24 to 31.
                line[i] = static_cast<std::uint8_t>(((row * 7919 + i) * 2654435761u) >> 24);
            }
        }
    }
    Ostrind::Core::CoreManager& core = Ostrind::Core::CoreManager::Instance();
    const unsigned workers = core.GetWorkerThreads();
    // The reference image is made with no framework workers. The former count is put back before
    // the pool is lent.
    core.SetWorkerThreads(0);
    // copy() gives the image its own bytes, so later conversions cannot change what is compared.
    const QImage alone = utils.FrameToImage(frame).copy();
    core.SetWorkerThreads(workers);
    QThreadPool pool;
    pool.setMaxThreadCount(4);
    Examples::LendThreadPool(pool);
    const QImage lent = utils.FrameToImage(frame).copy();
    std::promise<bool> offTheCaller;
    // Shows that the pool really is in use: the task must run on a thread other than the GUI
    // thread. get() waits for it, so the captured promise outlives the task.
    Ostrind::Core::Post([&] { offTheCaller.set_value(QThread::currentThread() != qApp->thread()); });
    EXPECT_TRUE(offTheCaller.get_future().get());
    // The executor holds only a reference to the pool, so it is taken back before the pool goes
    // out of scope. The ASSERT comes after this line because it returns from the test when it
    // fails.
    Examples::TakeThreadPoolBack();
    ASSERT_FALSE(alone.isNull());
    EXPECT_EQ(lent, alone);
    EXPECT_EQ(utils.FrameToImage(frame), alone);
}

} // namespace

int main(int argc, char** argv)
{
    // Qt picks its platform plugin when the QApplication is built, so this must be set before; the
    // widgets then need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = true;
    // GoogleTest takes its own flags out of argv first, and QApplication sees what is left.
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
