// SPDX-License-Identifier: MIT
#pragma once

// Pictures of video files as QFutures, made on the framework's threads (Ostrind::Core::Post), for
// galleries, scrub bars and previews that must not block their GUI thread: the video layer's
// thumbnail, representative still and picture at a time (Ostrind/Av/Still.h, Ostrind/Av/Scrub.h),
// each through ImageUtils::FrameToImage. Part of the Qt Multimedia bridge's library
// (MediaUtilMultimedia, CMake MediaUtil::Multimedia; Qt 6: MediaUtilQt6Multimedia,
// MediaUtilQt6::Multimedia).
//
// For every call: the future is started at once and the work queued; the file is opened on a
// framework thread, never the caller's. QFuture::cancel() (from any thread, QFutureWatcher
// included) stops the work: a request not started yet never opens its file; one being read stops
// at the reader's next read of the file, so after at most the frame being decoded (the reader's
// Canceller is set from its own reads: no event loop is needed), and a path that is a pipe
// stops within 50 ms even while its writer stalls. A cancelled future finishes with no exception
// and no result (a run keeps the ones made before). A failure finishes the future with a
// VideoTaskError, which QFuture::result() and waitForFinished() throw (Qt 5: result()
// rethrows it too). The images are tagged sRGB, upright, in square pixels. Threads: call from any
// thread; the futures follow Qt's rules. The framework's core manager must be running, as for
// ImageUtils. Cost: each request holds one framework thread while it reads and decodes (a few
// frames for a thumbnail), so at most Core::ThreadBudget() requests run at once and the rest wait
// in the framework's queue in the order made; memory is one open reader per running request.

#include <QException>
#include <QFuture>
#include <QImage>
#include <QList>
#include <QString>

#include <chrono>
#include <cstdint>

#if defined(MEDIAUTIL_MULTIMEDIA_BUILD)
#define MEDIAUTIL_FUTURES_API __attribute__((visibility("default")))
#else
#define MEDIAUTIL_FUTURES_API
#endif

namespace Ostrind {
namespace Util {

// What went wrong, by the video layer's error types (Ostrind/Av/VideoReader.h).
enum class VideoTaskErrorKind {
    Input,         // Av::VideoInputError: the file cannot be read, or is damaged beyond showing
    UnknownFormat, // Av::UnknownFormatError: no demuxer knows the data
    Unsupported,   // Av::UnsupportedVideoError: no video stream, or none that can be shown
    NoFrame,       // Av::NoFrameError: no frame could be decoded
    PastEnd,       // Av::PastEndError: the time asked for is after the video's end
    NotSeekable,   // Av::NotSeekableError
    Cancelled,     // Av::CancelledError from a Canceller other than the future's
    TimeLimit,     // Av::TimeLimitError: VideoTaskOptions::timeLimit ran out
    TooLarge,      // Av::TooLargeError: frames over the reader's pixel limit
    Argument,      // std::invalid_argument: a request out of range (a negative time, a bad option)
    OutOfMemory,   // std::bad_alloc
    Other,         // anything else the layer or Qt threw
};

// The exception a future of this header finishes with. message() is for a person; match on kind().
// Copyable, as QException requires (the future keeps a copy).
class MEDIAUTIL_FUTURES_API VideoTaskError : public QException {
public:
    VideoTaskError(VideoTaskErrorKind kind, const QString& message) : m_kind(kind), m_what(message.toUtf8()) {}
    VideoTaskErrorKind kind() const noexcept { return m_kind; }
    QString message() const { return QString::fromUtf8(m_what); }
    const char* what() const noexcept override { return m_what.constData(); }
    void raise() const override { throw *this; }
    VideoTaskError* clone() const override { return new VideoTaskError(*this); }

private:
    VideoTaskErrorKind m_kind;
    QByteArray m_what;
};

// How each request reads and shows.
struct VideoTaskOptions {
    // 0: the picture at its shown size. Otherwise its longest side is at most this many pixels
    // (Av::PictureOptions::fitLongestSide: colours from the whole frame, then area-averaged).
    std::uint32_t fitLongestSide = 0;
    // The longest each reader call may take (Av::ReaderOptions::timeLimit); 0: no limit.
    std::chrono::milliseconds timeLimit{0};
};

// The thumbnail a file manager shows: Av::Thumbnail (the first well-exposed frame from a tenth of
// the way in, decoded from its key frame) with Av::ThumbnailReaderOptions, fitted into
// options.fitLongestSide (256 where that is 0). One result.
MEDIAUTIL_FUTURES_API QFuture<QImage> ThumbnailAsync(const QString& path, const VideoTaskOptions& options = {});

// The representative still, exact (Av::RepresentativeStill): slower than a thumbnail, as it
// decodes every frame up to the one chosen. One result.
MEDIAUTIL_FUTURES_API QFuture<QImage> StillAsync(const QString& path, const VideoTaskOptions& options = {});

// The picture on screen at `seconds` (Av::PictureAt, interlaced frames deinterlaced with their
// neighbours). One result; VideoTaskErrorKind::PastEnd after the end.
MEDIAUTIL_FUTURES_API QFuture<QImage> PictureAtAsync(const QString& path, double seconds,
                                                     const VideoTaskOptions& options = {});

// The pictures at each of `seconds`, in that order, through one reader and one Av::Scrubber (a
// scrub bar's strip, a contact sheet): one result per time, each added as it is made, with the
// progress range 0 to the count and the progress the pictures made so far. A time past the end
// ends the run with PastEnd, its progress the pictures made before it (a future that fails holds
// no results afterwards in Qt 6: take them as they come, QFutureWatcher::resultReadyAt).
MEDIAUTIL_FUTURES_API QFuture<QImage> PicturesAtAsync(const QString& path, const QList<double>& seconds,
                                                      const VideoTaskOptions& options = {});

} // namespace Util
} // namespace Ostrind
