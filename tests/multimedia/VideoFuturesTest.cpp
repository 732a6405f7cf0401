// SPDX-License-Identifier: MIT
// The QFuture calls: the same pictures as the video layer's own calls, results and progress as they
// are made, errors as VideoTaskError of the layer's kind, cancelling that stops the work.

#include "ImageMatchers.h"
#include "TestVideo.h"

#include <MediaUtil/ImageUtils.h>
#include <MediaUtil/VideoFutures.h>
#include <Ostrind/Av/Scrub.h>
#include <Ostrind/Av/Still.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Ostrind::Util::VideoTaskError;
using Ostrind::Util::VideoTaskErrorKind;
using Ostrind::Util::VideoTaskOptions;

// GoogleTest makes a new fixture for each test, so every test has its own directory, which
// QTemporaryDir removes with its files when the fixture goes.
class VideoFutures : public testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests can rely on the
    // directory.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString Clip(const char* name, const PreviewTest::VideoRecipe& recipe)
    {
        const QString path = m_dir.filePath(QString::fromLatin1(name));
        // The writer returns an error text, empty on success. ASSERT cannot be used in a function
        // that returns a value, so after a failed write the path is still returned and the caller
        // fails later as well.
        EXPECT_EQ(PreviewTest::WriteTestVideo(path, recipe), "");
        return path;
    }

    QString Bars()
    {
        // The tests ask this clip for times from 0 to 0.92 seconds and take 30 seconds as past its
        // end. A change to its length must keep both true.
        PreviewTest::VideoRecipe recipe;
        recipe.width = 160;
        recipe.height = 120;
        recipe.frames = 25;
        return Clip("bars.mkv", recipe);
    }

    QTemporaryDir m_dir;
};

// What the future threw, if anything.
std::optional<VideoTaskErrorKind> Failure(QFuture<QImage> future)
{
    // Waiting rethrows an exception stored in the future, and fetching the results gives it a
    // second chance to surface. A future that was cancelled without an error yields nullopt, which
    // the cancelling tests rely on. The future is taken by value, but the copy shares its state
    // with the caller's.
    try {
        future.waitForFinished();
        static_cast<void>(future.results());
    } catch (const VideoTaskError& error) {
        EXPECT_FALSE(error.message().isEmpty());
        return error.kind();
    }
    return std::nullopt;
}

TEST_F(VideoFutures, GiveTheVideoLayersPictures)
{
    const QString path = Bars();
    VideoTaskOptions small;
    small.fitLongestSide = 64;

    // Each reference gets a reader of its own, opened with the thumbnail options here and with the
    // defaults for PictureAt below. A longest side of 64 brings the 160x120 clip down to 64x48.
    Ostrind::Av::VideoReader thumbReader(path.toStdString(), Ostrind::Av::ThumbnailReaderOptions());
    Ostrind::Av::PictureOptions fitted;
    fitted.fitLongestSide = 64;
    const QImage thumbnail =
        Ostrind::Util::ImageUtils().FrameToImage(Ostrind::Av::Thumbnail(thumbReader, fitted).frame);
    EXPECT_TRUE(Ostrind::Tests::SamePixels(Ostrind::Util::ThumbnailAsync(path, small).result(), thumbnail));

    Ostrind::Av::VideoReader atReader(path.toStdString());
    const QImage at = Ostrind::Util::ImageUtils().FrameToImage(Ostrind::Av::PictureAt(atReader, 0.5).frame);
    EXPECT_TRUE(Ostrind::Tests::SamePixels(Ostrind::Util::PictureAtAsync(path, 0.5).result(), at));

    const QImage still = Ostrind::Util::StillAsync(path).result();
    EXPECT_EQ(still.size(), QSize(160, 120));
    // The thumbnail's default box.
    EXPECT_EQ(Ostrind::Util::ThumbnailAsync(path).result().size(), QSize(160, 120));
}

TEST_F(VideoFutures, APictureRunGivesEachResultWithItsProgress)
{
    const QString path = Bars();
    // Deliberately out of order: 0.2 after 0.4 makes the run go back, and the results must still
    // come in the order asked.
    const QList<double> times{0.0, 0.4, 0.2, 0.8};
    QFuture<QImage> run = Ostrind::Util::PicturesAtAsync(path, times);
    run.waitForFinished();
    ASSERT_EQ(run.resultCount(), 4);
    EXPECT_EQ(run.progressMinimum(), 0);
    EXPECT_EQ(run.progressMaximum(), 4);
    EXPECT_EQ(run.progressValue(), 4);
    for (int i = 0; i < times.size(); ++i) {
        // A new reader for each time, so the expected picture does not depend on the reads before
        // it as the run's might.
        Ostrind::Av::VideoReader reader(path.toStdString());
        const QImage expected =
            Ostrind::Util::ImageUtils().FrameToImage(Ostrind::Av::PictureAt(reader, times[i]).frame);
        EXPECT_TRUE(Ostrind::Tests::SamePixels(run.resultAt(i), expected)) << "at " << times[i];
    }
}

TEST_F(VideoFutures, FailWithTheLayersErrorKind)
{
    const QString bars = Bars();
    const QString garbage = m_dir.filePath(QStringLiteral("garbage.mkv"));
    {
        // The inner scope closes the file, and so flushes it, before a reader opens it.
        QFile file(garbage);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
    }
    const QString audio = m_dir.filePath(QStringLiteral("audio.wav"));
    ASSERT_EQ(PreviewTest::WriteAudioOnly(audio), "");

    struct Row {
        const char* name;
        QFuture<QImage> future;
        VideoTaskErrorKind kind;
    };
    // All five calls are started while the array is built, before the first is waited for, so they
    // may overlap.
    const Row rows[] = {
        {"no file", Ostrind::Util::ThumbnailAsync(m_dir.filePath(QStringLiteral("none.mkv"))),
         VideoTaskErrorKind::Input},
        {"no demuxer knows it", Ostrind::Util::StillAsync(garbage), VideoTaskErrorKind::UnknownFormat},
        {"no video stream", Ostrind::Util::ThumbnailAsync(audio), VideoTaskErrorKind::Unsupported},
        {"past the end", Ostrind::Util::PictureAtAsync(bars, 30.0), VideoTaskErrorKind::PastEnd},
        {"a negative time", Ostrind::Util::PictureAtAsync(bars, -1.0), VideoTaskErrorKind::Argument},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Failure(row.future), row.kind) << row.name;
    }
    // A run ends at the time it cannot give, after the pictures before it were made.
    QFuture<QImage> run = Ostrind::Util::PicturesAtAsync(bars, {0.0, 0.2, 30.0});
    EXPECT_EQ(Failure(run), VideoTaskErrorKind::PastEnd);
    // Progress counts the pictures made: those at 0.0 and 0.2, but not the one at 30.0 that
    // failed.
    EXPECT_EQ(run.progressValue(), 2);
}

// A request cancelled while its reader waits for input it will never get (a pipe whose writer
// stalls) stops: the cancel reaches the reader inside its call, without the writer's help.
TEST_F(VideoFutures, CancellingReachesAReaderWaitingForItsInput)
{
    QFile clip(Bars());
    ASSERT_TRUE(clip.open(QIODevice::ReadOnly));
    const QByteArray bytes = clip.readAll();
    const QString pipe = m_dir.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    // Held open for writing (and reading, so that opening does not wait): the reader never sees
    // the pipe end.
    const int writer = ::open(QFile::encodeName(pipe).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    // At most a quarter of the clip, and never more than 16384 bytes, which fits Linux's usual
    // pipe buffer, so this write does not block while nobody reads. A 20000-byte clip gives 5000.
    const qsizetype head = std::min<qsizetype>(bytes.size() / 4, 16384);
    ASSERT_EQ(::write(writer, bytes.constData(), static_cast<std::size_t>(head)), head);

    QFuture<QImage> future = Ostrind::Util::PictureAtAsync(pipe, 0.9);
    // Time for the task to start, use up the bytes in the pipe and block on the next read. The
    // check after it shows that it has not ended by itself.
    QThread::msleep(100);
    EXPECT_FALSE(future.isFinished());
    future.cancel();
    QElapsedTimer waited;
    waited.start();
    // Polls with a limit of 20 seconds instead of calling waitForFinished, which would hang the
    // whole test if the cancel did not reach the reader.
    while (!future.isFinished() && waited.elapsed() < 20000) {
        QThread::msleep(5);
    }
    // Must be read before the pipe is closed: closing the last writer gives the reader its end of
    // file, which would free it without the cancel. The close then lets waitForFinished return
    // even when the test has failed.
    const bool finished = future.isFinished();
    ::close(writer);
    future.waitForFinished();
    EXPECT_TRUE(finished) << "the cancelled reader went on waiting for its input";
    EXPECT_TRUE(future.isCanceled());
    EXPECT_FALSE(Failure(future).has_value());
}

TEST_F(VideoFutures, ARunCancelledKeepsWhatItMadeAndMakesNoMore)
{
    const QString path = Bars();
    QList<double> times;
    for (int i = 0; i < 200; ++i) {
        // Walks through 24 times from 0 to 0.92 seconds and starts over, so 200 requests keep the
        // run busy long after its first result while each time stays inside the clip.
        times.push_back((i % 24) * 0.04);
    }
    QFuture<QImage> run = Ostrind::Util::PicturesAtAsync(path, times);
    // Cancels only once something has been made. The check for isFinished ends the loop if the run
    // fails before giving any result.
    while (run.resultCount() == 0 && !run.isFinished()) {
        QThread::msleep(1);
    }
    run.cancel();
    run.waitForFinished();
    EXPECT_TRUE(run.isCanceled());
    // Fewer than 200 steps show that the cancel cut the run short. It also has to end without an
    // exception, since cancelling is not reported as an error.
    EXPECT_LT(run.progressValue(), 200);
    EXPECT_FALSE(Failure(run).has_value());
}

} // namespace
