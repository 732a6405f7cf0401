// SPDX-License-Identifier: MIT
// The example "Reading video from a QIODevice" of docs/usage.md, run on an MP4 whose index comes
// at its end, from a QFile and from a QBuffer.

#include "TestVideo.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// example for docs/usage.md
#include <Ostrind/Av/VideoReader.h>

#include <QIODevice>

#include <algorithm>
#include <cerrno>
#include <cstdint>

// A random-access device (a QFile, a Qt resource, a QBuffer) as the reader's input. The device
// stays open while the reader lives; the reader calls these on the thread that calls it.
Ostrind::Av::InputCallbacks DeviceInput(QIODevice& device)
{
    Ostrind::Av::InputCallbacks input;
    input.read = [&device](std::uint8_t* buffer, std::size_t size) -> long {
        const qint64 got =
            device.read(reinterpret_cast<char*>(buffer), static_cast<qint64>(std::min<std::size_t>(size, 1 << 20)));
        return got < 0 ? -EIO : static_cast<long>(got);
    };
    if (!device.isSequential()) {
        input.seek = [&device](std::int64_t offset) -> std::int64_t { return device.seek(offset) ? offset : -EINVAL; };
        input.size = [&device]() -> std::int64_t { return device.size(); };
    }
    return input;
}
// end of example

namespace {

TEST(UsageExamples, DeviceInputReadsAnMp4WithItsIndexAtTheEnd)
{
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    PreviewTest::VideoRecipe recipe;
    recipe.container = "mp4";
    recipe.codec = "mpeg4";
    recipe.width = 64;
    recipe.height = 48;
    recipe.frames = 20;
    recipe.gopSize = 5;
    recipe.numbered = true;
    const QString path = dir.filePath("late-index.mp4");
    ASSERT_EQ(PreviewTest::WriteTestVideo(path, recipe), "");

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QBuffer buffer;
    buffer.setData(file.readAll());
    ASSERT_TRUE(file.reset());
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    for (QIODevice* device : {static_cast<QIODevice*>(&file), static_cast<QIODevice*>(&buffer)}) {
        Ostrind::Av::VideoReader reader(DeviceInput(*device), "the device");
        EXPECT_TRUE(reader.Info().seekable);
        for (const double time : {0.5, 0.1, 0.72}) {
            const Ostrind::Av::DecodedFrame frame = reader.FrameAt(time);
            const auto& video = static_cast<const Ostrind::Proc::IDataVideo&>(*frame.frame);
            const auto luma = video.GetPlane(0);
            EXPECT_EQ(PreviewTest::NumberShown(luma.data, luma.stride, 64, 48),
                      static_cast<int>(std::lround(time * 25)))
                << time;
        }
    }
}

} // namespace
