// SPDX-License-Identifier: MIT
// KDE's thumbnails (Dolphin, the file dialogs, Gwenview's folder view) of videos and of the few
// pictures KDE's own plugins cannot read, made by the video layer: HDR tone-mapped, upright,
// deinterlaced, with square pixels and alpha kept. Loaded into KIO's thumbnail worker by
// KPluginFactory; the worker asks one thumbnail at a time from its own thread.

#include <MediaUtil/ImageUtils.h>
#include <Ostrind/Av/Display.h>
#include <Ostrind/Av/Picture.h>
#include <Ostrind/Av/Still.h>
#include <Ostrind/Av/VideoReader.h>
#include <Ostrind/PixFmt.h>

#include <QFile>
#include <QImage>
#include <QLoggingCategory>
#include <QSize>
#include <QUrl>

extern "C" {
#include <libavutil/log.h>
}

#include <KIO/ThumbnailCreator>
#include <KPluginFactory>
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace MediaUtilKio {
namespace {

// Quiet unless asked (QT_LOGGING_RULES="mediautil.kio.debug=true"): the worker's standard error
// is the session's log, and a folder of videos would fill it with a line per file. Made once and
// never destroyed, so that no exit handler takes it from under a line being written.
const QLoggingCategory& lcMediaUtilKio()
{
    static const QLoggingCategory* const category = new QLoggingCategory("mediautil.kio", QtWarningMsg);
    return *category;
}

using FramePtr = boost::intrusive_ptr<Ostrind::Proc::IDataVideo>;

// Hovering a video in Dolphin steps the sequence index through these points after the layer's own
// choice (index 0, the well-exposed frame near a tenth of the way in): the points ffmpegthumbs
// steps through by default, so that hovering shows what KDE's users know.
constexpr std::array<double, 5> kSequenceFractions{0.20, 0.35, 0.50, 0.65, 0.80};

// One call of the reader (opening, a seek, a frame) that takes longer is a file that will not give
// a thumbnail (a named pipe with a video's name, a network mount that stalls): the worker asks for
// one thumbnail at a time, so a hang here stops every thumbnail after it.
constexpr std::chrono::milliseconds kCallLimit{10'000};

// FFmpeg's log goes to the worker's standard error, the session's log, a line for each damaged
// packet of each file: quiet for one thumbnail, as ffmpegthumbs keeps it (its category shows only
// critical lines), unless the plugin's debug lines are asked for. The level is the process's, so
// it is put back as it was when the call ends, after the reader and its decoder threads are gone:
// the worker calls one plugin at a time on one thread, and the callback, which another plugin in
// the worker may have set, is never touched.
class QuietFfmpegLog {
public:
    QuietFfmpegLog() : m_level(av_log_get_level())
    {
        if (!lcMediaUtilKio().isDebugEnabled()) {
            av_log_set_level(AV_LOG_QUIET);
        }
    }
    ~QuietFfmpegLog() { av_log_set_level(m_level); }
    QuietFfmpegLog(const QuietFfmpegLog&) = delete;
    QuietFfmpegLog& operator=(const QuietFfmpegLog&) = delete;

private:
    const int m_level;
};

// The size a video is shown at upright, in square pixels.
QSize ShownUpright(const Ostrind::Av::StreamInfo& info)
{
    const Ostrind::Conf::FrameInfo shown =
        Ostrind::Av::ShownSize(Ostrind::Conf::FrameInfo(info.width, info.height, info.aspectNum, info.aspectDen));
    const bool sideways = info.orientation.clockwise % 180 != 0;
    const auto width = static_cast<int>(sideways ? shown.height : shown.width);
    const auto height = static_cast<int>(sideways ? shown.width : shown.height);
    return QSize(width, height);
}

// The longest side that makes the shown picture fit in `target` (both in device pixels), never
// larger than the picture itself: the layer shrinks the full frame once, after its colour is
// settled, so the worker's own smooth scaling never runs on it.
std::uint32_t LongestSideWithin(const QSize& shown, const QSize& target)
{
    if (shown.isEmpty()) {
        return static_cast<std::uint32_t>(std::max(target.width(), target.height()));
    }
    const double scale = std::min({1.0, static_cast<double>(target.width()) / shown.width(),
                                   static_cast<double>(target.height()) / shown.height()});
    const double longest = std::floor(std::max(shown.width(), shown.height()) * scale);
    return static_cast<std::uint32_t>(std::max(1.0, longest));
}

// How many points hovering steps through: the layer's choice and kSequenceFractions where the
// video has a length to take them from, else the one picture (a still, cover art, a stream
// without a length).
int SequenceLength(const Ostrind::Av::StreamInfo& info)
{
    const bool oneFrame = info.frameCount && *info.frameCount <= 1;
    if (!info.duration || *info.duration <= 0 || info.attachedPicture || oneFrame || !info.seekable) {
        return 1;
    }
    return 1 + static_cast<int>(kSequenceFractions.size());
}

int SequenceStep(float index, int length)
{
    if (!(index > 0) || !std::isfinite(index)) {
        return 0;
    }
    return static_cast<int>(std::fmod(std::floor(index), static_cast<double>(length)));
}

// The picture at a point of the video: the key frame there, as ffmpegthumbs seeks, which is one
// frame's decoding where a seek to the exact frame would cost up to a group of pictures; made as
// the layer's thumbnail is (an interlaced frame from its first field when shrunk that far).
FramePtr PictureNear(Ostrind::Av::VideoReader& reader, double seconds, const Ostrind::Av::PictureOptions& options)
{
    Ostrind::Av::PictureStream stream(options);
    std::vector<Ostrind::Av::DecodedFrame> pictures = stream.Push(reader.KeyFrameAt(seconds));
    if (pictures.empty()) {
        pictures = stream.Flush();
    }
    return pictures.empty() ? FramePtr() : pictures.front().frame;
}

// 32-bit RGB as the worker hands thumbnails on (it converts anything else to ARGB32), with alpha
// only where the picture has it; FrameToImage wraps the rendered frame's memory without a copy.
QImage ImageOf(FramePtr still)
{
    FramePtr rgb = Ostrind::Av::Render(still, Ostrind::Av::RenderFormat{Ostrind::PIX_FMT_BGR0, Ostrind::PIX_FMT_BGRA});
    still.reset();
    return Ostrind::Util::ImageUtils().FrameToImage(std::move(rgb));
}

// A thumbnail, and the points of its video hovering steps through.
struct Made {
    QImage image;
    int sequenceLength = 1;
};

Made Make(const std::string& path, const QSize& target, float sequenceIndex)
{
    // What the layer assumed to show the file (an untagged matrix, a display matrix taken as the
    // nearest right angle) is the file's, not something to tell the session's log about.
    const Ostrind::Av::AssumptionScope assumed(
        [](const std::string& line) { qCDebug(lcMediaUtilKio, "%s", line.c_str()); });
    const QuietFfmpegLog quiet;
    Ostrind::Av::ReaderOptions readerOptions = Ostrind::Av::ThumbnailReaderOptions();
    readerOptions.timeLimit = kCallLimit;
    Ostrind::Av::VideoReader reader(path, readerOptions);
    const Ostrind::Av::StreamInfo& info = reader.Info();

    Ostrind::Av::PictureOptions options;
    options.fitLongestSide = LongestSideWithin(ShownUpright(info), target);
    Made result;
    result.sequenceLength = SequenceLength(info);
    const int step = SequenceStep(sequenceIndex, result.sequenceLength);
    FramePtr still = step == 0 ? Ostrind::Av::Thumbnail(reader, options).frame
                               : PictureNear(reader, *info.duration * kSequenceFractions[step - 1], options);
    if (still) {
        result.image = ImageOf(std::move(still));
    }
    return result;
}

} // namespace

class VideoThumbnailCreator final : public KIO::ThumbnailCreator {
public:
    VideoThumbnailCreator(QObject* parent, const QVariantList& args) : KIO::ThumbnailCreator(parent, args) {}

    KIO::ThumbnailResult create(const KIO::ThumbnailRequest& request) override
    {
        const QUrl url = request.url();
        const QSize target = request.targetSize();
        if (!url.isLocalFile() || target.isEmpty()) {
            return KIO::ThumbnailResult::fail();
        }
        const std::string path = QFile::encodeName(url.toLocalFile()).toStdString();
        // Every failure, a file the layer cannot read as much as the machine's want of memory, is
        // a thumbnail KIO does without: the worker shows the MIME type's icon and goes on.
        try {
            Made made = Make(path, target, request.sequenceIndex());
            if (made.image.isNull()) {
                return KIO::ThumbnailResult::fail();
            }
            // The target is in device pixels already; the worker shows the image at this ratio.
            made.image.setDevicePixelRatio(request.devicePixelRatio());
            KIO::ThumbnailResult result = KIO::ThumbnailResult::pass(made.image);
            result.setSequenceIndexWraparoundPoint(static_cast<float>(made.sequenceLength));
            return result;
        } catch (const std::exception& error) {
            qCDebug(lcMediaUtilKio, "%s: %s", path.c_str(), error.what());
        } catch (...) {
            qCDebug(lcMediaUtilKio, "%s: failed", path.c_str());
        }
        return KIO::ThumbnailResult::fail();
    }
};

} // namespace MediaUtilKio

// The factory class the macro declares takes the plugin's name, which moc needs unqualified.
using MediaUtilKio::VideoThumbnailCreator;
K_PLUGIN_CLASS_WITH_JSON(VideoThumbnailCreator, "mediautilthumbnail.json")

// moc's plugin entry keeps the one factory in a static QPointer, which only Qt's plugin loader
// reaches, from the thread that loads and unloads the plugin.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wexit-time-destructors"
#endif
#include "VideoThumbnailCreator.moc"
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
