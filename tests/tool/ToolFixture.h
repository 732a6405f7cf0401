// SPDX-License-Identifier: MIT
#pragma once

// What the preview tool's tests share: running the tool in a folder of its own, raw frames of
// colour bars, and the check that a picture shows those bars.

#include "ColorBars.h"

#include <Ostrind/Framework.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace PreviewTest {

struct ToolRun {
    int exitCode;
    std::string out;
    std::string err;
};

// The tool's arguments from a table row.
inline QStringList ArgumentList(const std::vector<const char*>& arguments)
{
    QStringList list;
    for (const char* argument : arguments) {
        list << QString::fromLatin1(argument);
    }
    return list;
}

// Bad input as a user sees it: status 2, one line on standard error that names the fault, nothing
// on standard output.
inline void ExpectRefusedInOneLine(const ToolRun& run, const char* message)
{
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_THAT(run.err, ::testing::StartsWith("mediautil-preview: "));
    EXPECT_THAT(run.err, ::testing::HasSubstr(message));
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_FALSE(run.err.empty() || run.err.back() != '\n') << run.err;
    EXPECT_EQ(run.out, "");
}

// Every plane of frame, rows packed without padding, planes one after the other.
inline QByteArray PackFrame(const Ostrind::Proc::IDataVideo& frame)
{
    QByteArray bytes;
    for (std::size_t index = 0; index < frame.GetPlaneCount(); ++index) {
        const Ostrind::Proc::Details::PlaneTemplate<1> plane = frame.GetPlane(index);
        for (std::uint64_t row = 0; row < plane.rows; ++row) {
            bytes.append(reinterpret_cast<const char*>(plane.data + static_cast<std::int64_t>(row) * plane.stride),
                         static_cast<int>(plane.rowBytes));
        }
    }
    return bytes;
}

inline QByteArray RawBars(Ostrind::PixFmt format, std::uint32_t width, std::uint32_t height, int frames = 1)
{
    const auto frame = Ostrind::Testing::MakeColorBars(format, width, height, 1, 1, Ostrind::Conf::kSrgb);
    return PackFrame(*frame).repeated(frames);
}

// The bars sit in order, each near its BT.709 colour at mid-height; a BT.601 decode fails.
inline void ExpectBars(const QImage& image)
{
    ASSERT_FALSE(image.isNull());
    constexpr int kTolerance = 3;
    const auto width = static_cast<std::uint32_t>(image.width());
    for (std::size_t bar = 0; bar < Ostrind::Testing::kBarCount; ++bar) {
        const QRgb pixel = image.pixel(static_cast<int>(Ostrind::Testing::BarCentre(bar, width)), image.height() / 2);
        const Ostrind::Testing::BarRgb& want = Ostrind::Testing::kBarsRgb[bar];
        EXPECT_NEAR(qRed(pixel), want.r, kTolerance) << Ostrind::Testing::kBarNames[bar];
        EXPECT_NEAR(qGreen(pixel), want.g, kTolerance) << Ostrind::Testing::kBarNames[bar];
        EXPECT_NEAR(qBlue(pixel), want.b, kTolerance) << Ostrind::Testing::kBarNames[bar];
    }
}

class PreviewTool : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString PathOf(const QString& name) const { return m_dir.filePath(name); }

    void Write(const QString& name, const QByteArray& bytes) const
    {
        QFile file(PathOf(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    QByteArray ReadAll(const QString& name) const
    {
        QFile file(PathOf(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Every entry of the folder, hidden ones (the tool's temporary files) included.
    QStringList Entries() const
    {
        return QDir(m_dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }

    ToolRun Start(const QStringList& arguments) const
    {
        QProcess process;
        process.setWorkingDirectory(m_dir.path());
        process.start(QStringLiteral(MEDIAUTIL_PREVIEW_TOOL), arguments);
        const bool finished = process.waitForFinished(120000);
        EXPECT_TRUE(finished) << "the tool did not finish";
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        return ToolRun{process.exitCode(), process.readAllStandardOutput().toStdString(),
                       process.readAllStandardError().toStdString()};
    }

    // The tool run by /bin/sh with script before it, "$@" being the tool and its arguments.
    ToolRun Shell(const QString& script, const QStringList& arguments) const
    {
        QProcess process;
        process.setWorkingDirectory(m_dir.path());
        process.start(QStringLiteral("/bin/sh"),
                      QStringList{"-c", script, QStringLiteral(MEDIAUTIL_PREVIEW_TOOL)} + arguments);
        EXPECT_TRUE(process.waitForFinished(120000));
        return ToolRun{process.exitCode(), process.readAllStandardOutput().toStdString(),
                       process.readAllStandardError().toStdString()};
    }

    QImage Read(const QString& name) const
    {
        QImageReader reader(PathOf(name));
        return reader.read();
    }

    QTemporaryDir m_dir;
};

} // namespace PreviewTest
