// SPDX-License-Identifier: MIT
// mediautil-doc-images: makes the pictures that README.md shows, or checks the committed ones
// against what the code makes today.
//
//   mediautil-doc-images write DIR   writes the pictures into DIR (./build.sh docs: docs/images)
//   mediautil-doc-images check DIR   makes them afresh and compares them with DIR's
//
// The pictures: the built-in frame (720 x 576 colour bars with 16:15 pixels) as stored, its pixels
// taken as square, and as FrameToImage shows it (768 x 576); and a contact sheet that
// mediautil-preview makes of a real MPEG-2 video in Matroska with 16:15 pixels and BT.601 tags;
// and a crop of 4:2:0 colour edges, magnified, with chroma repeated (left) and as FrameToImage
// interpolates it (right).
// A check passes when each picture has the committed size and at most 1 % of its pixels differ by
// more than 3 levels in a channel: text rendering differs with the fonts a machine has.

#include "ColorBars.h"
#include "ColourEdges.h"
#include "TestVideo.h"

#include <MediaUtil/ImageUtils.h>
#include <Ostrind/Framework.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using Ostrind::Util::ImageUtils;

constexpr int kTolerance = 3;
constexpr double kMostDiffering = 0.01;

// The built-in frame with the pixel aspect ratio given, as FrameToImage shows it.
QImage BuiltInFrame(const ImageUtils& utils, std::uint32_t aspectNum, std::uint32_t aspectDen)
{
    return utils.FrameToImage(
        Ostrind::Testing::MakeColorBarsYuv420p(720, 576, aspectNum, aspectDen, Ostrind::Conf::kSrgb));
}

// A BGR0 frame as an image of its own.
QImage CopyOfBgr0(const Ostrind::Proc::IDataVideo& frame)
{
    const Ostrind::Proc::Details::PlaneTemplate<1> plane = frame.GetPlane(0);
    const Ostrind::Conf::FrameInfo& info = frame.GetFrameInfo();
    return QImage(plane.data, static_cast<int>(info.width), static_cast<int>(info.height),
                  static_cast<qsizetype>(plane.stride), QImage::Format_RGB32)
        .copy();
}

// 48 x 24 pixels of a 4:2:0 frame of colour edges, each drawn 10 x 10: chroma
// repeated (the converter's option) beside what FrameToImage makes.
QImage ChromaEdge(const ImageUtils& utils)
{
    const auto frame =
        Ostrind::Testing::MakeYuv420pFrame(Ostrind::Testing::ColourEdgeCodes(160, 96), Ostrind::Conf::kSrgb);
    Ostrind::Proc::SettingsPixelFormatConverter settings({Ostrind::PIX_FMT_BGR0}, false);
    settings.SetChromaRepeated(true);
    const auto converter = Ostrind::Core::CoreManager::Instance().GetEffectFactory()->CreateEffect(
        Ostrind::Proc::SettingsPixelFormatConverter::CLASS_ID, Ostrind::Proc::ImplNames::DEFAULT, {});
    converter->SetSettings(settings);
    auto repeated = frame;
    converter->Process(repeated);
    constexpr int kCropLeft = 96;
    constexpr int kCropTop = 0;
    constexpr int kCropWidth = 48;
    constexpr int kCropHeight = 24;
    constexpr int kScale = 10;
    constexpr int kGap = 8;
    QImage picture(2 * kCropWidth * kScale + kGap, kCropHeight * kScale, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    const QImage halves[] = {CopyOfBgr0(*repeated), utils.FrameToImage(frame)};
    for (int i = 0; i < 2; ++i) {
        const QImage crop = halves[i].copy(kCropLeft, kCropTop, kCropWidth, kCropHeight);
        painter.drawImage(
            i * (kCropWidth * kScale + kGap), 0,
            crop.scaled(kCropWidth * kScale, kCropHeight * kScale, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    }
    return picture;
}

// The contact sheet the tool makes of a PAL DVD-like clip: two seconds, 16:15 pixels, BT.601.
QImage VideoSheet(QString& error)
{
    QTemporaryDir work;
    const QString video = work.filePath("pal-16-15.mkv");
    PreviewTest::VideoRecipe recipe;
    recipe.container = "matroska";
    recipe.codec = "mpeg2video";
    recipe.width = 720;
    recipe.height = 576;
    recipe.sarNum = 16;
    recipe.sarDen = 15;
    recipe.frames = 50;
    recipe.primaries = Ostrind::Conf::Primaries::BT470BG;
    recipe.transfer = Ostrind::Conf::Transfer::SMPTE170M;
    recipe.matrix = Ostrind::Conf::Matrix::BT470BG;
    recipe.barsMatrix = Ostrind::Conf::Matrix::SMPTE170M;
    recipe.maxBFrames = 2;
    const std::string written = PreviewTest::WriteTestVideo(video, recipe);
    if (!written.empty()) {
        error = QString::fromStdString("cannot write the video: " + written);
        return QImage();
    }
    const QString sheet = work.filePath("sheet.png");
    QProcess tool;
    tool.start(MEDIAUTIL_PREVIEW_TOOL, {"--sheet", "3x2", video, sheet});
    if (!tool.waitForFinished(120000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        error = "mediautil-preview failed: " + QString::fromLocal8Bit(tool.readAllStandardError());
        return QImage();
    }
    return QImageReader(sheet).read();
}

struct Picture {
    const char* name;
    std::function<QImage(QString&)> make;
};

// Counts the pixels of a that differ from b by more than kTolerance in some channel.
long long Differing(const QImage& a, const QImage& b)
{
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    long long count = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int column = 0; column < x.width(); ++column) {
            if (std::abs(qRed(p[column]) - qRed(q[column])) > kTolerance ||
                std::abs(qGreen(p[column]) - qGreen(q[column])) > kTolerance ||
                std::abs(qBlue(p[column]) - qBlue(q[column])) > kTolerance ||
                std::abs(qAlpha(p[column]) - qAlpha(q[column])) > kTolerance) {
                ++count;
            }
        }
    }
    return count;
}

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const QGuiApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 3 || (arguments[1] != "write" && arguments[1] != "check")) {
        std::fprintf(stderr, "usage: %s write|check DIR\n", argv[0]);
        return 2;
    }
    const bool write = arguments[1] == "write";
    const QDir dir(arguments[2]);

    const ImageUtils utils;
    const std::vector<Picture> pictures = {
        {"builtin-stored.png", [&utils](QString&) { return BuiltInFrame(utils, 1, 1); }},
        {"builtin-shown.png", [&utils](QString&) { return BuiltInFrame(utils, 16, 15); }},
        {"video-sheet.png", VideoSheet},
        {"chroma-edge.png", [&utils](QString&) { return ChromaEdge(utils); }},
    };
    int failures = 0;
    for (const Picture& picture : pictures) {
        QString error;
        const QImage made = picture.make(error);
        const QString path = dir.filePath(picture.name);
        if (made.isNull()) {
            std::fprintf(stderr, "%s: not made: %s\n", picture.name, qPrintable(error));
            ++failures;
        } else if (write) {
            if (!made.save(path, "PNG")) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
                ++failures;
            }
        } else {
            const QImage committed = QImageReader(path).read();
            if (committed.size() != made.size()) {
                std::fprintf(stderr, "%s is %dx%d; the code makes %dx%d (./build.sh docs makes it anew)\n",
                             qPrintable(path), committed.width(), committed.height(), made.width(), made.height());
                ++failures;
                continue;
            }
            const long long differing = Differing(made, committed);
            const long long pixels = static_cast<long long>(made.width()) * made.height();
            if (differing > static_cast<long long>(kMostDiffering * static_cast<double>(pixels))) {
                std::fprintf(stderr, "%s: %lld of %lld pixels differ from what the code makes (./build.sh docs)\n",
                             qPrintable(path), differing, pixels);
                ++failures;
            }
        }
    }
    return failures == 0 ? 0 : 1;
}
