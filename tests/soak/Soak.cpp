// SPDX-License-Identifier: MIT
// Converts many frames both ways through the built-in framework, as a host showing video for hours
// would, and reports resident memory once the process has settled and again at the end. Fails
// when it grew by 1 MiB or more.
//
//   mediautil-soak [--frames N] [--warmup N]

#include "ResidentMemory.h"

#include <MediaUtil/ImageUtils.h>

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <glog/logging.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using Ostrind::PixFmt;
using Ostrind::Conf::FrameInfo;
using Ostrind::Proc::IDataVideo;

using Ostrind::Testing::ResidentKiB;

// Makes a fixed set of frames, images and a pixmap once, then converts them in rotation and
// compares resident memory before and after the counted run. Results are dropped at once while the
// inputs live until main ends, so steady growth points to memory kept by the conversions. main
// warms up before the first reading, so that one-time allocations are not counted. The exit status
// is 0 for growth under the limit, 1 for a wrong result or too much growth, and 2 for bad counts
// or an unreadable memory figure.
boost::intrusive_ptr<IDataVideo> MakeFrame(PixFmt format, const FrameInfo& info)
{
    boost::intrusive_ptr<IDataVideo> frame =
        Ostrind::Core::CoreManager::Instance().GetFrameFactory()->CreateDataVideo(Ostrind::Conf::kSrgb, format, info);
    for (std::size_t p = 0; p < frame->GetPlaneCount(); ++p) {
        const Ostrind::Proc::Details::PlaneTemplate<0> plane = frame->GetPlane(p);
        for (std::uint64_t row = 0; row < plane.rows; ++row) {
            std::uint8_t* line = plane.data + static_cast<std::int64_t>(row) * plane.stride;
            // Only rowBytes are filled, not padding up to the stride. The value wraps at 256;
            // plane 1, row 2, byte 3 gets 6 + 15 + 40 = 61.
            for (std::uint64_t byte = 0; byte < plane.rowBytes; ++byte) {
                line[byte] = static_cast<std::uint8_t>(row * 3 + byte * 5 + p * 40);
            }
        }
    }
    return frame;
}

QImage MakeImage(QImage::Format format)
{
    QImage image(64, 48, format);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // The factors keep channels within a byte: 63 * 4 = 252 and 47 * 5 = 235. setPixel
            // drops the alpha for RGB32 and multiplies it in for the premultiplied format.
            image.setPixel(x, y, qRgba(x * 4, y * 5, 128, 200));
        }
    }
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    // Must precede QGuiApplication, which picks its platform plugin when constructed; QPixmap
    // needs that application, and offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = true;
    QGuiApplication application(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription("Converts frames both ways and checks that resident memory stays put.");
    parser.addHelpOption();
    const QCommandLineOption framesOption("frames", "Conversions to make after the warm-up.", "N", "1000000");
    const QCommandLineOption warmupOption("warmup", "Conversions before the first reading.", "N", "20000");
    parser.addOption(framesOption);
    parser.addOption(warmupOption);
    parser.process(application);
    bool framesOk = false;
    bool warmupOk = false;
    const long long frames = parser.value(framesOption).toLongLong(&framesOk);
    const long long warmup = parser.value(warmupOption).toLongLong(&warmupOk);
    // toLongLong gives 0 for text it cannot parse, and 0 is a valid warm-up, so the flags are
    // needed to tell them apart.
    if (!framesOk || !warmupOk || frames <= 0 || warmup < 0) {
        std::fprintf(stderr, "mediautil-soak: --frames and --warmup take a whole number of conversions\n");
        return 2;
    }

    const Ostrind::Util::ImageUtils utils;
    const boost::intrusive_ptr<const Ostrind::Proc::IFactoryDataVideo> factory =
        Ostrind::Core::CoreManager::Instance().GetFrameFactory();
    // The caller's frames and images; each conversion makes and gives back everything else.
    const boost::intrusive_ptr<IDataVideo> copied = MakeFrame(Ostrind::PIX_FMT_BGR0, {64, 48, 1, 1});
    const boost::intrusive_ptr<IDataVideo> converted = MakeFrame(Ostrind::PIX_FMT_YUV420P, {64, 48, 1, 1});
    // Pixels of 16:15 make 60 columns show as 60 * 16 / 15 = 64, the width checked below.
    const boost::intrusive_ptr<IDataVideo> resized = MakeFrame(Ostrind::PIX_FMT_YUV420P, {60, 48, 16, 15});
    // Likewise 48 * 4 / 3 = 64.
    const boost::intrusive_ptr<IDataVideo> resizedInPlace = MakeFrame(Ostrind::PIX_FMT_GRAY8, {48, 48, 4, 3});
    const QImage inTable = MakeImage(QImage::Format_RGB32);
    const QImage outsideTable = MakeImage(QImage::Format_ARGB32_Premultiplied);
    const QPixmap pixmap = QPixmap::fromImage(inTable);

    // Both directions, both paths, with and without resizing; a wrong result stops the run.
    const std::vector<std::function<bool()>> conversions{
        [&] { return utils.FrameToImage(copied).width() == 64; },         // copy path
        [&] { return utils.FrameToImage(converted).width() == 64; },      // shared path
        [&] { return utils.FrameToImage(resized).width() == 64; },        // converted and resized
        [&] { return utils.FrameToImage(resizedInPlace).width() == 64; }, // resized only
        [&] { return static_cast<bool>(utils.ImageToFrame(inTable, factory)); },
        [&] { return static_cast<bool>(utils.ImageToFrame(outsideTable, factory)); },
        [&] { return utils.FrameToPixmap(converted).width() == 64; },
        [&] { return static_cast<bool>(utils.PixmapToFrame(pixmap, factory)); },
    };
    const auto run = [&](long long count) {
        for (long long i = 0; i < count; ++i) {
            // Takes the conversions in turn, starting from the first in each run. The default
            // warm-up of 20000 gives each of the eight 2500 turns; one below 8 leaves some first
            // used after the starting reading.
            if (!conversions[static_cast<std::size_t>(i) % conversions.size()]()) {
                std::fprintf(stderr, "mediautil-soak: conversion %lld gave a wrong result\n", i);
                return false;
            }
        }
        return true;
    };

    if (!run(warmup)) {
        return 1;
    }
    // Read before the clock starts, so the reading is not timed. A negative value means failure
    // and is checked after the run.
    const long start = ResidentKiB();
    const auto began = std::chrono::steady_clock::now();
    if (!run(frames)) {
        return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const long end = ResidentKiB();
    if (start < 0 || end < 0) {
        std::fprintf(stderr, "mediautil-soak: cannot read VmRSS from /proc/self/status\n");
        return 2;
    }
    const long growth = end - start;
    std::printf("%lld conversions in %.1f s (%.0f per second)\n", frames, seconds, frames / seconds);
    std::printf("resident memory: %ld KiB at start, %ld KiB at end, growth %ld KiB (limit 1024 KiB)\n", start, end,
                growth);
    // Shrinking passes, and exactly 1024 KiB fails. Over a million conversions the limit is about
    // one byte each, or some 8 bytes per call if only one of the eight leaks.
    return growth < 1024 ? 0 : 1;
}
