// SPDX-License-Identifier: MIT
// av_test_videos DIR: the videos the outside-program test shows, made with FFmpeg's encoders:
// DIR/hd709.mkv (1280 x 720, BT.709 limited range) and DIR/sd601.mkv (720 x 576, BT.601 PAL tags,
// 16:15 pixels), two frames of 75 % colour bars each.

#include "TestVideo.h"

#include <QDir>

#include <iostream>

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
    hd.primaries = 1;
    hd.transfer = 1;
    hd.matrix = 1;
    PreviewTest::VideoRecipe sd;
    sd.width = 720;
    sd.height = 576;
    sd.sarNum = 16;
    sd.sarDen = 15;
    sd.frames = 2;
    sd.primaries = 5;
    sd.transfer = 6;
    sd.matrix = 5;
    for (const auto& [name, recipe] : {std::pair{"hd709.mkv", hd}, std::pair{"sd601.mkv", sd}}) {
        const std::string failure = PreviewTest::WriteTestVideo(dir.filePath(name), recipe);
        if (!failure.empty()) {
            std::cerr << name << ": " << failure << '\n';
            return 1;
        }
    }
    return 0;
}
