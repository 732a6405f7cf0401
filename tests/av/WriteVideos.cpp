// SPDX-License-Identifier: MIT
// av_test_videos DIR: the videos the outside-program test shows, made with FFmpeg's encoders:
// DIR/hd709.mkv (1280 x 720, BT.709 limited range) and DIR/sd601.mkv (720 x 576, BT.601 PAL tags,
// 16:15 pixels), two frames of 75 % colour bars each; DIR/pq.mkv and DIR/hlg.mkv (256 x 128,
// BT.2020, 10-bit FFV1), one frame each of HdrFromSdr.h's SDR patches made PQ and HLG by zimg, the
// PQ one with a mastering display of 1000 cd/m² and its content's light levels (MaxCLL, MaxFALL).

#include "HdrFromSdr.h"
#include "TestVideo.h"

#include <QDir>

#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

// SdrPatches' brightest pixels (full-scale white and primaries) sit at reference white, 203 cd/m²;
// the frame's average of max(R, G, B) is 122 cd/m².
constexpr int kPqMaxContentLight = 203;
constexpr int kPqMaxFrameAverageLight = 122;

PreviewTest::VideoRecipe HdrRecipe(int transfer)
{
    PreviewTest::VideoRecipe recipe;
    recipe.pixelFormat = "yuv420p10le";
    recipe.width = 256;
    recipe.height = 128;
    recipe.frames = 1;
    recipe.primaries = Ostrind::Conf::Primaries::BT2020;
    recipe.transfer = transfer;
    recipe.matrix = Ostrind::Conf::Matrix::BT2020NCL;
    return recipe;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: av_test_videos DIR\n";
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    PreviewTest::VideoRecipe hd;
    hd.width = 1280;
    hd.height = 720;
    hd.frames = 2;
    hd.primaries = Ostrind::Conf::Primaries::BT709;
    hd.transfer = Ostrind::Conf::Transfer::BT709;
    hd.matrix = Ostrind::Conf::Matrix::BT709;
    PreviewTest::VideoRecipe sd;
    sd.width = 720;
    sd.height = 576;
    sd.sarNum = 16;
    sd.sarDen = 15;
    sd.frames = 2;
    sd.primaries = Ostrind::Conf::Primaries::BT470BG;
    sd.transfer = Ostrind::Conf::Transfer::SMPTE170M;
    sd.matrix = Ostrind::Conf::Matrix::BT470BG;
    for (const auto& [name, recipe] : {std::pair{"hd709.mkv", hd}, std::pair{"sd601.mkv", sd}}) {
        const std::string failure = PreviewTest::WriteTestVideo(dir.filePath(name), recipe);
        if (!failure.empty()) {
            std::cerr << name << ": " << failure << '\n';
            return 1;
        }
    }

    PreviewTest::VideoRecipe pq = HdrRecipe(16);
    pq.masteringPeak = 1000;
    pq.maxContentLight = kPqMaxContentLight;
    pq.maxFrameAverageLight = kPqMaxFrameAverageLight;
    const PreviewTest::VideoRecipe hlg = HdrRecipe(18);
    for (const auto& [name, recipe] : {std::pair{"pq.mkv", pq}, std::pair{"hlg.mkv", hlg}}) {
        std::string failure;
        try {
            const AvTest::AvFramePtr sdr = AvTest::SdrPatches(recipe.width, recipe.height);
            const AvTest::AvFramePtr hdr = AvTest::MakeHdr(*sdr, recipe.transfer, AV_PIX_FMT_YUV420P10LE);
            failure = PreviewTest::WritePictureVideo(dir.filePath(name), recipe, *hdr);
        } catch (const std::runtime_error& error) {
            failure = error.what();
        }
        if (!failure.empty()) {
            std::cerr << name << ": " << failure << '\n';
            return 1;
        }
    }
    return 0;
}
