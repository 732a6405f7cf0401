// SPDX-License-Identifier: MIT
// mediautil-kio-bench WHICH PLUGIN FILE SIZE RUNS [OUT.png]: one KIO thumbnail plugin's
// thumbnails of FILE, as kio-extras' thumbnail worker asks for them, timed, with the process's
// peak memory. WHICH is "ours" (a KIO::ThumbnailCreator loaded by its metadata, as the worker
// loads it) or "legacy" (a ThumbCreator's new_creator, as the worker loads ffmpegthumbs 22.12).
// One line out: the first call's milliseconds, the median of RUNS more, the peak resident memory
// before the first call and after the last (KiB), the picture's size, its BT.709 luma's mean and
// standard deviation, and whether it has alpha. "mediautil-kio-bench phone OUT.mp4" writes a
// phone's clip, 1080p H.264 turned by its display matrix, which this FFmpeg's command cannot tag.
// bench/kio-bench.sh runs both plugins on the same clips, each in a fresh process.

#include "TestVideo.h"

#include <KIO/ThumbnailCreator>
#include <KPluginFactory>
#include <KPluginMetaData>
// ffmpegthumbs 22.12 is still a ThumbCreator, which KF 5.101 deprecated.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <KIO/ThumbCreator>
#pragma GCC diagnostic pop

#include <QGuiApplication>
#include <QImage>
#include <QLibrary>
#include <QUrl>
extern "C" {
#include <libavutil/display.h>
}

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

long PeakKib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

struct Luma {
    double mean = 0;
    double deviation = 0;
};

Luma LumaOf(const QImage& image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    double squares = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        for (int x = 0; x < rgb.width(); ++x) {
            const QRgb p = rgb.pixel(x, y);
            const double luma = 0.2126 * qRed(p) + 0.7152 * qGreen(p) + 0.0722 * qBlue(p);
            sum += luma;
            squares += luma * luma;
        }
    }
    if (rgb.isNull()) {
        return {};
    }
    const double count = static_cast<double>(rgb.width()) * rgb.height();
    const double mean = sum / count;
    return Luma{mean, std::sqrt(std::max(0.0, squares / count - mean * mean))};
}

int WritePhoneClip(const char* path)
{
    PreviewTest::VideoRecipe recipe;
    recipe.container = "mp4";
    recipe.codec = "libx264";
    recipe.codecOptions = "preset=fast";
    recipe.width = 1920;
    recipe.height = 1080;
    recipe.frames = 150;
    recipe.fps = 30;
    recipe.gopSize = 30;
    recipe.maxBFrames = 2;
    std::array<std::int32_t, 9> matrix{};
    av_display_rotation_set(matrix.data(), 90);
    recipe.displayMatrix = matrix;
    const std::string failure = PreviewTest::WriteTestVideo(QString::fromLocal8Bit(path), recipe);
    if (!failure.empty()) {
        std::fprintf(stderr, "%s: %s\n", path, failure.c_str());
        return 1;
    }
    return 0;
}

using Make = std::function<QImage()>;

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "phone") {
        return WritePhoneClip(argv[2]);
    }
    if (argc < 6) {
        std::fprintf(stderr, "usage: mediautil-kio-bench ours|legacy PLUGIN FILE SIZE RUNS [OUT.png]\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const std::string which = argv[1];
    const QString plugin = QString::fromLocal8Bit(argv[2]);
    const QString file = QString::fromLocal8Bit(argv[3]);
    const int size = std::atoi(argv[4]);
    const int runs = std::max(1, std::atoi(argv[5]));

    std::unique_ptr<KIO::ThumbnailCreator> ours;
    std::unique_ptr<ThumbCreator> legacy;
    QLibrary library(plugin);
    Make make;
    if (which == "ours") {
        ours.reset(KPluginFactory::instantiatePlugin<KIO::ThumbnailCreator>(KPluginMetaData(plugin)).plugin);
        if (!ours) {
            std::fprintf(stderr, "cannot load %s\n", argv[2]);
            return 1;
        }
        make = [&] {
            return ours->create(KIO::ThumbnailRequest(QUrl::fromLocalFile(file), QSize(size, size), QString(), 1, 0))
                .image();
        };
    } else {
        const auto create = reinterpret_cast<newCreator>(library.resolve("new_creator"));
        if (!create) {
            std::fprintf(stderr, "cannot load %s: %s\n", argv[2], qPrintable(library.errorString()));
            return 1;
        }
        legacy.reset(create());
        make = [&] {
            QImage image;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
            legacy->create(file, size, size, image);
#pragma GCC diagnostic pop
            return image;
        };
    }

    const long before = PeakKib();
    using Clock = std::chrono::steady_clock;
    auto timed = [&](QImage& image) {
        const Clock::time_point start = Clock::now();
        image = make();
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    QImage image;
    const double first = timed(image);
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        times.push_back(timed(image));
    }
    std::sort(times.begin(), times.end());
    const long after = PeakKib();
    if (argc > 6 && !image.isNull()) {
        image.save(QString::fromLocal8Bit(argv[6]));
    }
    const Luma luma = LumaOf(image);
    std::printf("%.1f %.1f %ld %ld %dx%d %.1f %.1f %s\n", first, times[times.size() / 2], before, after, image.width(),
                image.height(), luma.mean, luma.deviation, image.hasAlphaChannel() ? "yes" : "no");
    return image.isNull() ? 1 : 0;
}
