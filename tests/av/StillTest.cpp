// SPDX-License-Identifier: MIT
// Which frame the stills choose, on raw YUV4MPEG clips whose every pixel is known: past black and
// flat title cards, into a fade-in far enough to be well exposed, and no further than the look's
// cost bound on a long black clip.
#include <Ostrind/Av/Picture.h>
#include <Ostrind/Av/Still.h>
#include <Ostrind/Av/VideoReader.h>

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace {

using Ostrind::Av::DecodedFrame;
using Ostrind::Av::VideoReader;

constexpr int kFps = 25;
// Limited-range luma: black, white and the grey of a flat title card.
constexpr int kBlack = 16;
constexpr int kWhite = 235;
constexpr int kCardGrey = 120;

// The luma of pixel x, y of frame `index` (chroma is neutral).
using Luma = std::function<int(int index, int x, int y, int width, int height)>;

// Eight vertical stripes from black to white: a well-exposed frame, whatever its size.
int Content(int x, int width)
{
    return kBlack + (x * 8 / width) * (kWhite - kBlack) / 7;
}

// A raw 4:2:0 clip at kFps, made frame by frame as it is read.
class Y4m {
public:
    Y4m(int width, int height, int frames, Luma luma)
        : m_width(width), m_height(height), m_frames(frames), m_luma(std::move(luma))
    {
        m_pending = "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F" +
                    std::to_string(kFps) + ":1 Ip A1:1 C420jpeg\n";
    }

    // Up to `size` bytes of the clip; 0 at its end.
    long Read(std::uint8_t* buffer, std::size_t size)
    {
        if (m_offset == m_pending.size()) {
            if (m_next == m_frames) {
                return 0;
            }
            MakeFrame(m_next++);
        }
        const std::size_t count = std::min(size, m_pending.size() - m_offset);
        std::memcpy(buffer, m_pending.data() + m_offset, count);
        m_offset += count;
        return static_cast<long>(count);
    }

    std::string WriteTo(const QString& path)
    {
        std::ofstream file(QFile::encodeName(path).toStdString(), std::ios::binary);
        std::uint8_t buffer[1 << 16];
        for (long count = 0; (count = Read(buffer, sizeof buffer)) > 0;) {
            file.write(reinterpret_cast<const char*>(buffer), count);
        }
        return file ? QFile::encodeName(path).toStdString() : std::string();
    }

private:
    void MakeFrame(int index)
    {
        const std::size_t luma = static_cast<std::size_t>(m_width) * m_height;
        m_pending.assign("FRAME\n");
        m_pending.reserve(m_pending.size() + luma * 3 / 2);
        for (int y = 0; y < m_height; ++y) {
            for (int x = 0; x < m_width; ++x) {
                m_pending.push_back(static_cast<char>(m_luma(index, x, y, m_width, m_height)));
            }
        }
        m_pending.append(luma / 2, static_cast<char>(128));
        m_offset = 0;
    }

    int m_width;
    int m_height;
    int m_frames;
    Luma m_luma;
    std::string m_pending;
    std::size_t m_offset = 0;
    int m_next = 0;
};

int FrameOf(const DecodedFrame& frame)
{
    return static_cast<int>(std::lround(frame.time * kFps));
}

// 100 frames, 4 s: a tenth of the way in is frame 10. Every frame is a key frame, so that both
// stills start there; which key frame the fast one starts from is PictureTest's.
struct ChoiceCase {
    const char* label;
    Luma luma;
    // The chosen frame, from first to last inclusive.
    int first;
    int last;
    // The chosen frame is nearly flat: there was nothing better.
    bool flat;
};

// A fade from black over 45 frames: the 10 % frame is at 22 % of the level, nearly black.
int FadeIn(int index, int x, int width)
{
    const double level = std::min(1.0, index / 45.0);
    return kBlack + static_cast<int>(std::lround(level * (Content(x, width) - kBlack)));
}

const ChoiceCase kChoices[] = {
    // Well past the 10 % frame and at least 40 % of the way up (mean level 50 or more of 255),
    // but taken before the fade ends: the first well-exposed frame ends the look.
    {"fade-in", [](int index, int x, int, int width, int) { return FadeIn(index, x, width); }, 18, 44, false},
    {"black, then content from frame 30",
     [](int index, int x, int, int width, int) { return index < 30 ? kBlack : Content(x, width); }, 30, 30, false},
    {"a flat title card, then content from frame 40",
     [](int index, int x, int, int width, int) { return index < 40 ? kCardGrey : Content(x, width); }, 40, 40, false},
    // A small white word on black is not flat but dark, and no frame after it gets better: the
    // look leaves it for the key frames further in (70 % is the first one in the content).
    {"a dark title, then content from frame 60",
     [](int index, int x, int y, int width, int height) {
         if (index >= 60) {
             return Content(x, width);
         }
         return std::abs(x - width / 2) < width / 8 && std::abs(y - height / 2) < height / 16 ? kWhite : kBlack;
     },
     60, 99, false},
    // Nothing to choose from: the first frame looked at.
    {"all black", [](int, int, int, int, int) { return kBlack; }, 10, 10, true},
};

void PrintTo(const ChoiceCase& c, std::ostream* out)
{
    *out << c.label;
}

class Stills : public ::testing::TestWithParam<ChoiceCase> {
protected:
    QTemporaryDir m_dir;
};

TEST_P(Stills, ChooseAWellExposedFrame)
{
    const ChoiceCase& c = GetParam();
    const std::string path = Y4m(96, 64, 100, c.luma).WriteTo(m_dir.filePath("clip.y4m"));
    ASSERT_FALSE(path.empty());
    VideoReader exact(path);
    const DecodedFrame still = Ostrind::Av::RepresentativeStill(exact);
    EXPECT_GE(FrameOf(still), c.first);
    EXPECT_LE(FrameOf(still), c.last);
    EXPECT_EQ(Ostrind::Av::NearlyFlat(*still.frame), c.flat);

    VideoReader fast(path, Ostrind::Av::ThumbnailReaderOptions());
    Ostrind::Av::PictureOptions options;
    options.fitLongestSide = 32;
    const DecodedFrame thumbnail = Ostrind::Av::Thumbnail(fast, options);
    // The key frame at or before 0.4 s may be frame 9 (the demuxer's seek rounds the time down);
    // from there the same choice.
    EXPECT_NEAR(FrameOf(thumbnail), FrameOf(still), 1);
    EXPECT_EQ(thumbnail.frame->GetFrameInfo().width, 32u);
}

INSTANTIATE_TEST_SUITE_P(Clips, Stills, ::testing::ValuesIn(kChoices),
                         [](const ::testing::TestParamInfo<ChoiceCase>& info) {
                             std::string name;
                             for (const char* c = info.param.label; *c != '\0'; ++c) {
                                 if (std::isalnum(static_cast<unsigned char>(*c)) != 0) {
                                     name += *c;
                                 }
                             }
                             return name;
                         });

// The look past black frames stops at its cost bound, counted in decoded pixels: 48 frames of
// 1080p, a frame counting at least a 16th of one (768 frames of a tiny clip). From a pipe, so that
// the look starts at the first frame and cannot go on from key frames further in. Content that
// starts within the bound is found, far past the 100 frames an older look stopped at; content
// beyond it is not, and the still is the first frame.
TEST(StillBound, ALongBlackClipStopsAtTheCostBound)
{
    struct Case {
        int width;
        int height;
        int contentFrom;
        bool found;
    };
    const Case cases[] = {
        {96, 64, 500, true},
        {96, 64, 900, false},
        {1920, 1080, 40, true},
        {1920, 1080, 60, false},
    };
    for (const Case& c : cases) {
        const std::string label = std::to_string(c.width) + "x" + std::to_string(c.height) + ", content from " +
                                  std::to_string(c.contentFrom);
        auto clip = std::make_shared<Y4m>(c.width, c.height, c.contentFrom + 10,
                                          [from = c.contentFrom](int index, int x, int, int width, int) {
                                              return index < from ? kBlack : Content(x, width);
                                          });
        VideoReader reader([clip](std::uint8_t* buffer, std::size_t size) { return clip->Read(buffer, size); },
                           "black clip", Ostrind::Av::ThumbnailReaderOptions());
        Ostrind::Av::PictureOptions options;
        options.fitLongestSide = 32;
        const DecodedFrame thumbnail = Ostrind::Av::Thumbnail(reader, options);
        EXPECT_EQ(FrameOf(thumbnail), c.found ? c.contentFrom : 0) << label;
    }
}

} // namespace
