// SPDX-License-Identifier: MIT
// Pictures at times a caller picks (Scrubber, PictureAt): each the picture a run through the whole
// video makes of its frame, an interlaced one deinterlaced with both its neighbours, and reading
// on from there gives the run's next pictures.
#include "TestVideo.h"

#include <Ostrind/Av/Picture.h>
#include <Ostrind/Av/Scrub.h>
#include <Ostrind/Av/VideoReader.h>
#include <Ostrind/Framework.h>

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>

namespace {

using Ostrind::Av::DecodedFrame;
using Ostrind::Av::FrameChoice;
using Ostrind::Av::PictureOptions;
using Ostrind::Av::VideoReader;

// The bytes of every row of every plane, for pictures that must be the same.
std::string PixelsOf(const Ostrind::Proc::IDataVideo& picture)
{
    std::string bytes;
    const Ostrind::Conf::FrameInfo& info = picture.GetFrameInfo();
    bytes += std::to_string(info.width) + "x" + std::to_string(info.height) + ":";
    for (std::size_t index = 0; index < picture.GetPlaneCount(); ++index) {
        const Ostrind::Proc::Details::PlaneTemplate<1> plane = picture.GetPlane(index);
        for (std::uint64_t row = 0; row < plane.rows; ++row) {
            bytes.append(reinterpret_cast<const char*>(plane.data) + static_cast<std::ptrdiff_t>(row) * plane.stride,
                         plane.rowBytes);
        }
    }
    return bytes;
}

// Each frame's picture from a run through the whole video, by its time in milliseconds.
std::map<long, std::string> RunPictures(const std::string& path, const PictureOptions& options)
{
    VideoReader reader(path);
    Ostrind::Av::PictureStream stream(options);
    std::map<long, std::string> pictures;
    auto keep = [&](const std::vector<DecodedFrame>& made) {
        for (const DecodedFrame& picture : made) {
            pictures[std::lround(picture.time * 1000)] = PixelsOf(*picture.frame);
        }
    };
    while (const std::optional<DecodedFrame> frame = reader.Next()) {
        keep(stream.Push(*frame));
    }
    keep(stream.Flush());
    return pictures;
}

TEST(Scrub, PicturesAtTimesAreThoseOfARunThroughTheVideo)
{
    QTemporaryDir dir;
    struct Case {
        const char* name;
        bool interlaced;
        const char* codec;
    };
    const Case cases[] = {{"interlaced.mkv", true, "ffv1"}, {"progressive.mp4", false, "libx264"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PreviewTest::VideoRecipe recipe;
        recipe.container = std::strstr(c.name, ".mp4") != nullptr ? "mp4" : "matroska";
        recipe.codec = c.codec;
        recipe.width = 96;
        recipe.height = 64;
        recipe.frames = 20;
        recipe.gopSize = 5;
        recipe.interlaced = c.interlaced;
        if (std::strcmp(c.codec, "libx264") == 0) {
            recipe.codecOptions = "preset=ultrafast";
        }
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        ASSERT_EQ(PreviewTest::WriteTestVideo(path, recipe), "");
        const std::string file = QFile::encodeName(path).toStdString();
        const PictureOptions options;
        const std::map<long, std::string> run = RunPictures(file, options);
        ASSERT_EQ(run.size(), 20u);

        VideoReader reader(file);
        Ostrind::Av::Scrubber scrubber(reader, options);
        // Times between frames (on screen: the frame before; first from: the frame after), on a
        // frame, backwards, the first and the last frame.
        struct At {
            double seconds;
            FrameChoice choice;
            long frameMs;
        };
        const At times[] = {{0.42, FrameChoice::ShownAt, 400},  {0.42, FrameChoice::FirstFrom, 440},
                            {0.2, FrameChoice::ShownAt, 200},   {0.0, FrameChoice::ShownAt, 0},
                            {0.79, FrameChoice::ShownAt, 760},  {0.61, FrameChoice::FirstFrom, 640},
                            {0.05, FrameChoice::FirstFrom, 80}, {0.77, FrameChoice::FirstFrom, 760}};
        for (const At& at : times) {
            SCOPED_TRACE(at.seconds);
            SCOPED_TRACE(at.choice == FrameChoice::ShownAt ? "shown at" : "first from");
            const DecodedFrame picture = scrubber.PictureAt(at.seconds, at.choice);
            ASSERT_EQ(std::lround(picture.time * 1000), at.frameMs);
            EXPECT_TRUE(PixelsOf(*picture.frame) == run.at(at.frameMs));
            // On from there: the run's next pictures.
            for (long ms = at.frameMs + 40; ms <= std::min<long>(at.frameMs + 120, 760); ms += 40) {
                const std::optional<DecodedFrame> next = scrubber.Next();
                ASSERT_TRUE(next.has_value()) << ms;
                ASSERT_EQ(std::lround(next->time * 1000), ms);
                EXPECT_TRUE(PixelsOf(*next->frame) == run.at(ms)) << ms;
            }
            // One picture alone, from a reader of its own.
            VideoReader own(file);
            EXPECT_TRUE(PixelsOf(*Ostrind::Av::PictureAt(own, at.seconds, options, at.choice).frame) ==
                        run.at(at.frameMs));
        }
        // To the end and past it.
        scrubber.PictureAt(0.7);
        int rest = 0;
        while (scrubber.Next()) {
            ++rest;
        }
        EXPECT_EQ(rest, 2);
        EXPECT_THROW(scrubber.PictureAt(5), Ostrind::Av::PastEndError);
    }
}

} // namespace
