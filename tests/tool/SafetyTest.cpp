// SPDX-License-Identifier: MIT
// The tool where a user's files are at stake: a symbolic link at the output, a run stopped by a
// signal, and what it draws on a terminal.

#include "PictureFiles.h"
#include "TestVideo.h"
#include "ToolFixture.h"

#include <QElapsedTimer>
#include <QImageWriter>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using PreviewTest::PreviewTool;
using PreviewTest::RawBars;
using PreviewTest::ToolRun;
using ::testing::HasSubstr;
using ::testing::Not;

class Safety : public PreviewTool {
protected:
    mode_t NewFileMode() const
    {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return 0666 & ~mask;
    }

    struct stat LinkStatus(const QString& name) const
    {
        struct stat status {};
        EXPECT_EQ(::lstat(QFile::encodeName(PathOf(name)).constData(), &status), 0) << name.toStdString();
        return status;
    }

    // The hidden temporary files the tool writes beside its outputs.
    int Temporaries() const
    {
        int count = 0;
        for (const QString& entry : Entries()) {
            count += entry.startsWith(QLatin1Char('.')) ? 1 : 0;
        }
        return count;
    }
};

// With -y a symbolic link at the output is replaced by a file of the usual mode for new files;
// the file it pointed to is left as it was.
TEST_F(Safety, OverwriteReplacesASymbolicLinkNotWhatItPointsTo)
{
    QImage picture(16, 8, QImage::Format_RGB32);
    picture.fill(qRgb(10, 200, 30));
    ASSERT_TRUE(QImageWriter(PathOf("photo.png")).write(picture));
    Write("kept.png", "not a picture");
    ASSERT_EQ(::chmod(QFile::encodeName(PathOf("kept.png")).constData(), 0640), 0);
    ASSERT_EQ(::symlink("kept.png", QFile::encodeName(PathOf("out.png")).constData()), 0);

    const ToolRun refused = Start({"photo.png", "out.png"});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(S_ISLNK(LinkStatus("out.png").st_mode));

    const ToolRun run = Start({"-y", "photo.png", "out.png"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const struct stat replaced = LinkStatus("out.png");
    EXPECT_TRUE(S_ISREG(replaced.st_mode));
    EXPECT_EQ(replaced.st_mode & 07777, NewFileMode());
    EXPECT_EQ(Read("out.png").size(), QSize(16, 8));
    EXPECT_EQ(ReadAll("kept.png"), QByteArray("not a picture"));
    EXPECT_EQ(LinkStatus("kept.png").st_mode & 07777, 0640u);
}

// A run stopped by SIGTERM, SIGINT or SIGHUP leaves none of its hidden temporary files, ends by
// that signal, and leaves the files it was to replace as they were.
TEST_F(Safety, AStoppedRunLeavesNoTemporaryFiles)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        for (const QString& entry : Entries()) {
            QFile::remove(PathOf(entry));
        }
        Write("out-0001.png", "an earlier picture");
        QProcess process;
        process.setWorkingDirectory(m_dir.path());
        // Frames without end, so that the run is stopped while it still has pictures pending. env
        // gives the tool the signals' default actions, whatever the test was started with (nohup).
        process.setStandardInputFile(QStringLiteral("/dev/zero"));
        process.start(QStringLiteral("env"),
                      {"--default-signal=HUP,INT,TERM", QStringLiteral(MEDIAUTIL_PREVIEW_TOOL), "-q", "-y", "--size",
                       "32x16", "--format", "gray", "--frames", "all", "-", "out.png"});
        ASSERT_TRUE(process.waitForStarted());
        QElapsedTimer waited;
        waited.start();
        while (Temporaries() < 20 && waited.elapsed() < 60000 && process.state() == QProcess::Running) {
            QThread::msleep(5);
        }
        ASSERT_GE(Temporaries(), 20) << process.readAllStandardError().toStdString();
        ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), signal), 0);
        ASSERT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);
        EXPECT_EQ(Temporaries(), 0);
        EXPECT_EQ(Entries().size(), 1);
        EXPECT_EQ(ReadAll("out-0001.png"), QByteArray("an earlier picture"));
    }
}

// A signal that comes while the pictures are given their names waits for the last of them: the
// run then ends with status 0 and every picture in place, never by the signal with some of them
// named (a signal's status means nothing was left). Stopped as soon as the first name is there,
// in the midst of thousands of renames.
TEST_F(Safety, ASignalDuringTheCommitLeavesEveryPictureAndStatusZero)
{
    constexpr int kFrames = 3000;
    Write("grey.raw", QByteArray(kFrames * 16 * 16, '\0'));
    const QByteArray first = QFile::encodeName(PathOf("frame-0001.png"));
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        for (const QString& entry : Entries()) {
            if (entry != QLatin1String("grey.raw")) {
                QFile::remove(PathOf(entry));
            }
        }
        QProcess process;
        process.setWorkingDirectory(m_dir.path());
        process.start(QStringLiteral("env"),
                      {"--default-signal=HUP,INT,TERM", QStringLiteral(MEDIAUTIL_PREVIEW_TOOL), "-q", "--size", "16x16",
                       "--format", "gray", "--frames", "all", "grey.raw", "frame.png"});
        ASSERT_TRUE(process.waitForStarted());
        QElapsedTimer waited;
        waited.start();
        struct stat status {};
        while (::stat(first.constData(), &status) != 0 && waited.elapsed() < 60000 &&
               process.state() == QProcess::Running) {
        }
        ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), signal), 0);
        ASSERT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        EXPECT_EQ(Temporaries(), 0);
        EXPECT_EQ(Entries().size(), kFrames + 1);
    }
}

// File names that are not UTF-8 (Latin-1 "\xe9") are read and written by their bytes under every
// locale: a picture, raw frames and a video in, pictures out.
TEST_F(Safety, FileNamesThatAreNotUtf8KeepTheirBytes)
{
    QImage picture(16, 8, QImage::Format_RGB32);
    picture.fill(qRgb(10, 200, 30));
    ASSERT_TRUE(QImageWriter(PathOf("photo.png")).write(picture));
    Write("frames.raw", RawBars(Ostrind::PIX_FMT_GRAY8, 16, 16, 2));
    ASSERT_EQ(PreviewTest::WriteTestVideo(PathOf("clip.mkv"), PreviewTest::VideoRecipe{}), "");
    const QByteArray folder = QFile::encodeName(m_dir.path()) + '/';
    for (const char* name : {"photo.png", "frames.raw", "clip.mkv"}) {
        const QByteArray from = folder + name;
        const QByteArray to = folder + "latin\xe9-" + name;
        ASSERT_EQ(std::rename(from.constData(), to.constData()), 0);
    }
    struct Case {
        const char* input;
        const char* options;
        const char* output;
    };
    for (const char* locale : {"C", "C.UTF-8", "POSIX"}) {
        for (const Case& c : {Case{"photo.png", "", "out\\351.png"},
                              Case{"frames.raw", "--size 16x16 --format gray --frames all", "raw\\351.png"},
                              Case{"clip.mkv", "", "video\\351.png"}}) {
            SCOPED_TRACE(std::string(locale) + " " + c.input);
            // printf makes the names' bytes; the shell passes them on as they are.
            const ToolRun run = Shell(QStringLiteral("exec env LC_ALL=%1 \"$0\" -y %2 \"$(printf 'latin\\351-%3')\" "
                                                     "\"$(printf '%4')\"")
                                          .arg(QLatin1String(locale), QLatin1String(c.options), QLatin1String(c.input),
                                               QLatin1String(c.output)),
                                      {});
            ASSERT_EQ(run.exitCode, 0) << run.err;
        }
        struct stat status {};
        EXPECT_EQ(::stat((folder + "out\xe9.png").constData(), &status), 0);
        EXPECT_EQ(::stat((folder + "raw\xe9-0001.png").constData(), &status), 0);
        EXPECT_EQ(::stat((folder + "raw\xe9-0002.png").constData(), &status), 0);
        EXPECT_EQ(::stat((folder + "video\xe9.png").constData(), &status), 0);
    }
}

// A picture whose memory cannot be had is a failure of the machine: exit status 1 and one line
// saying so, under -q too (not also the libraries' own lines). The 8-bit picture's memory is
// refused as it is read, the 16-bit one's may be refused when it is converted to 8 bits.
TEST_F(Safety, PicturesLargerThanTheMemoryAreOneLine)
{
#ifdef MEDIAUTIL_PREVIEW_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
#endif
    struct Case {
        const char* name;
        int depth;
        int limitKb;
    };
    for (const Case& c : {Case{"rgb8.png", 8, 1048576}, Case{"rgb16.png", 16, 2097152}}) {
        SCOPED_TRACE(c.name);
        Write(c.name, PreviewTest::BlackRgbPng(15000, 15000, c.depth));
        for (const char* quiet : {"-q", "-y"}) {
            const ToolRun run = Shell(QStringLiteral("ulimit -v %1 && exec \"$0\" \"$@\"").arg(c.limitKb),
                                      {quiet, "-y", c.name, "out.png"});
            EXPECT_EQ(run.exitCode, 1) << run.err;
            EXPECT_THAT(run.err, HasSubstr("mediautil-preview: out of memory: picture "));
            if (std::string(quiet) == "-q") {
                EXPECT_THAT(run.err, ::testing::StartsWith("mediautil-preview: out of memory: picture "));
                EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            }
            EXPECT_EQ(run.out, "");
        }
    }
}

// The progress bar is for a person at a terminal: not under -q, not on a terminal that cannot
// move its cursor (TERM=dumb), and there otherwise.
TEST_F(Safety, TheProgressBarOnlyWhereItCanBeSeen)
{
    Write("frames.raw", RawBars(Ostrind::PIX_FMT_GRAY8, 16, 16, 40));
    struct Case {
        const char* name;
        const char* environment;
        const char* quiet;
        bool drawn;
    };
    for (const Case& c : {Case{"a terminal", "TERM=xterm", "", true}, Case{"quiet", "TERM=xterm", "-q", false},
                          Case{"a dumb terminal", "TERM=dumb", "", false}}) {
        SCOPED_TRACE(c.name);
        for (const QString& entry : Entries()) {
            if (entry != QLatin1String("frames.raw")) {
                QFile::remove(PathOf(entry));
            }
        }
        // script gives the tool a terminal and copies what it draws there to standard output.
        const ToolRun run = Shell(QStringLiteral("exec script -qec \"env %1 $0 %2 --size 16x16 --format gray "
                                                 "--frames all frames.raw out.png\" /dev/null")
                                      .arg(QLatin1String(c.environment), QLatin1String(c.quiet)),
                                  {});
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        if (c.drawn) {
            EXPECT_THAT(run.out, HasSubstr("40/40 frames"));
        } else {
            EXPECT_THAT(run.out, Not(HasSubstr("frames")));
        }
    }
}

} // namespace
