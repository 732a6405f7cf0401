// SPDX-License-Identifier: MIT
#include <MediaUtil/ImageUtils.h>
#include <MediaUtil/VideoFutures.h>
#include <Ostrind/Av/Scrub.h>
#include <Ostrind/Av/Still.h>
#include <Ostrind/Av/VideoReader.h>
#include <Ostrind/Core/Threads.h>

#include <QFile>
#include <QFutureInterface>
#include <QtGlobal>
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
#include <QPromise>
#endif

#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <new>
#include <poll.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace Ostrind {
namespace Util {
namespace {

// The promise side of one request, shared by the queued task and nobody else.
class Promise {
public:
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // The request counts as started before Future() is handed out, so whoever gets the future sees
    // it running even while the task still waits in the queue.
    Promise()
    {
        m_promise.start();
    }
    QFuture<QImage> Future()
    {
        return m_promise.future();
    }
    bool Cancelled() const
    {
        return m_promise.isCanceled();
    }
    void Add(const QImage& image)
    {
        m_promise.addResult(image);
    }
    // Both Qt versions need a QException here. They store it and rethrow it in the thread that
    // asks the future for its result.
    void Fail(const VideoTaskError& error)
    {
        m_promise.setException(error);
    }
    void Range(int count)
    {
        m_promise.setProgressRange(0, count);
    }
    void Progress(int done)
    {
        m_promise.setProgressValue(done);
    }
    void Finish()
    {
        m_promise.finish();
    }

private:
    QPromise<QImage> m_promise;
#else
    // The same members over Qt 5's QFutureInterface, so that the code below is written once for
    // both versions.
    Promise()
    {
        m_promise.reportStarted();
    }
    QFuture<QImage> Future()
    {
        return m_promise.future();
    }
    bool Cancelled() const
    {
        return m_promise.isCanceled();
    }
    void Add(const QImage& image)
    {
        m_promise.reportResult(image);
    }
    void Fail(const VideoTaskError& error)
    {
        m_promise.reportException(error);
    }
    void Range(int count)
    {
        m_promise.setProgressRange(0, count);
    }
    void Progress(int done)
    {
        m_promise.setProgressValue(done);
    }
    void Finish()
    {
        m_promise.reportFinished();
    }

private:
    QFutureInterface<QImage> m_promise;
#endif
};

// The file, read through the reader's callbacks so that every read can see the future cancelled
// and pass that on to the reader's Canceller: QFuture::cancel() calls nothing of ours.
class CancellableFile {
public:
    CancellableFile(const QString& path, std::shared_ptr<Promise> promise, Av::Canceller canceller)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC)), m_promise(std::move(promise)),
          m_canceller(std::move(canceller))
    {
        // errno is copied before anything else runs, because building the message may itself
        // change it. A throw from here means the destructor never runs, and there is no descriptor
        // to close.
        if (m_fd < 0) {
            const int error = errno;
            throw Av::VideoInputError(QFile::encodeName(path).toStdString() + ": " + std::strerror(error));
        }
    }
    ~CancellableFile()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    // A copy would close the same descriptor twice, and the callbacks hold `this`, so the object
    // has to stay where it was built.
    CancellableFile(const CancellableFile&) = delete;
    CancellableFile& operator=(const CancellableFile&) = delete;

    // The callbacks are valid only while this object lives. What they offer depends on the file: a
    // regular one gets read, seek and size, anything else gets read alone.
    Av::InputCallbacks Callbacks()
    {
        struct stat facts {};
        // A failed fstat counts as not regular, which leads to the forward-only callbacks.
        const bool regular = ::fstat(m_fd, &facts) == 0 && S_ISREG(facts.st_mode);
        Av::InputCallbacks callbacks;
        if (!regular) {
            // A pipe reads forward only, and may wait for its writer: wait in steps, each of which
            // looks at the future again, so that cancelling does not wait for the writer.
            callbacks.read = [this](std::uint8_t* buffer, std::size_t size) -> long {
                for (;;) {
                    // Looked at before each wait, so a cancelled future is noticed within about 50
                    // ms: a writer silent for one second costs some 20 turns of this loop.
                    if (m_promise->Cancelled()) {
                        m_canceller.Cancel();
                        return -ECANCELED;
                    }
                    pollfd ready{m_fd, POLLIN, 0};
                    const int got = ::poll(&ready, 1, 50);
                    // A signal (EINTR) and a timeout (0) both fall through to the next turn; other
                    // failures go back as a negative errno.
                    if (got < 0 && errno != EINTR) {
                        return -errno;
                    }
                    // A writer that hung up also wakes poll, and read then returns 0, which is
                    // passed on as the end of the data.
                    if (got > 0) {
                        const ssize_t read = ::read(m_fd, buffer, size);
                        return read < 0 ? -errno : static_cast<long>(read);
                    }
                }
            };
            return callbacks;
        }
        callbacks.read = [this](std::uint8_t* buffer, std::size_t size) -> long {
            // Unlike the pipe branch, this still performs the read, since a regular file does not
            // wait for a writer. The reader was given the same canceller in its options and stops
            // through that.
            if (m_promise->Cancelled()) {
                m_canceller.Cancel();
            }
            // pread takes the position from m_position and leaves the descriptor's own offset
            // alone, so seeking needs no system call.
            const ssize_t got = ::pread(m_fd, buffer, size, m_position);
            if (got < 0) {
                return -errno;
            }
            // Moves by what was really read: at 4096, a request for 1024 bytes that yields 100
            // leaves the position at 4196. At the end of the file got is 0 and the position stays.
            m_position += got;
            return static_cast<long>(got);
        };
        // The offset is absolute and only recorded here; the next read uses it. An offset beyond
        // the end shows up there as a read of 0 bytes.
        callbacks.seek = [this](std::int64_t offset) -> std::int64_t {
            m_position = offset;
            return offset;
        };
        // The size is the one at the time of this call, copied into the callback; a file that
        // grows later still reports the old one.
        const std::int64_t bytes = facts.st_size;
        callbacks.size = [bytes]() -> std::int64_t { return bytes; };
        return callbacks;
    }

private:
    int m_fd;
    // Shared by the read and seek callbacks without a lock, so their calls must not overlap.
    off_t m_position = 0;
    std::shared_ptr<Promise> m_promise;
    Av::Canceller m_canceller;
};

// A reader over the file whose reads watch the promise; the file outlives the reader.
struct Opened {
    Opened(const QString& path, const std::shared_ptr<Promise>& promise, Av::ReaderOptions options,
           const VideoTaskOptions& asked)
        : file(path, promise, options.canceller),
          reader(file.Callbacks(), QFile::encodeName(path).toStdString(), WithLimit(options, asked))
    {
    }
    // Applied on top of the options each request prepares, so the caller's time limit replaces the
    // one they came with.
    static Av::ReaderOptions WithLimit(Av::ReaderOptions options, const VideoTaskOptions& asked)
    {
        options.timeLimit = asked.timeLimit;
        return options;
    }
    // The order of these two members matters: they are built top to bottom and destroyed in
    // reverse, and the reader's callbacks point into the file.
    CancellableFile file;
    Av::VideoReader reader;
};

QImage ImageOf(const Av::DecodedFrame& picture)
{
    return ImageUtils().FrameToImage(picture.frame);
}

// A fitLongestSide of 0 means the caller named none. With a fallback of 256, 0 becomes 256 and 640
// stays 640; with a fallback of 0 it stays 0.
Av::PictureOptions PictureOptionsOf(const VideoTaskOptions& options, std::uint32_t fallback)
{
    Av::PictureOptions picture;
    picture.fitLongestSide = options.fitLongestSide != 0 ? options.fitLongestSide : fallback;
    return picture;
}

// Rethrows the exception to sort it by type. Handlers are tried from top to bottom, so specific
// types must stay above std::invalid_argument and std::exception, which would otherwise take
// whatever derives from them.
VideoTaskError ErrorOf(std::exception_ptr thrown)
{
    try {
        std::rethrow_exception(std::move(thrown));
    } catch (const Av::UnknownFormatError& error) {
        return VideoTaskError(VideoTaskErrorKind::UnknownFormat, QString::fromStdString(error.what()));
    } catch (const Av::UnsupportedVideoError& error) {
        return VideoTaskError(VideoTaskErrorKind::Unsupported, QString::fromStdString(error.what()));
    } catch (const Av::NoFrameError& error) {
        return VideoTaskError(VideoTaskErrorKind::NoFrame, QString::fromStdString(error.what()));
    } catch (const Av::PastEndError& error) {
        return VideoTaskError(VideoTaskErrorKind::PastEnd, QString::fromStdString(error.what()));
    } catch (const Av::NotSeekableError& error) {
        return VideoTaskError(VideoTaskErrorKind::NotSeekable, QString::fromStdString(error.what()));
    } catch (const Av::CancelledError& error) {
        return VideoTaskError(VideoTaskErrorKind::Cancelled, QString::fromStdString(error.what()));
    } catch (const Av::TimeLimitError& error) {
        return VideoTaskError(VideoTaskErrorKind::TimeLimit, QString::fromStdString(error.what()));
    } catch (const Av::TooLargeError& error) {
        return VideoTaskError(VideoTaskErrorKind::TooLarge, QString::fromStdString(error.what()));
    } catch (const Av::VideoInputError& error) {
        return VideoTaskError(VideoTaskErrorKind::Input, QString::fromStdString(error.what()));
    } catch (const std::invalid_argument& error) {
        return VideoTaskError(VideoTaskErrorKind::Argument, QString::fromStdString(error.what()));
    } catch (const std::bad_alloc&) {
        // The literal's text is laid out at compile time and needs no heap memory of its own.
        return VideoTaskError(VideoTaskErrorKind::OutOfMemory, QStringLiteral("out of memory"));
    } catch (const std::exception& error) {
        return VideoTaskError(VideoTaskErrorKind::Other, QString::fromStdString(error.what()));
    } catch (...) {
        return VideoTaskError(VideoTaskErrorKind::Other, QStringLiteral("unknown error"));
    }
}

// Queues `work` on the framework's threads and gives its future. work adds the results; what it
// throws finishes the future with a VideoTaskError, unless the future was cancelled, which is then
// the whole story.
QFuture<QImage> Run(std::function<void(const std::shared_ptr<Promise>&, const Av::Canceller&)> work)
{
    // Held by the queued task and by the CancellableFile that the work opens. QPromise cannot be
    // copied, so they share one through the pointer.
    auto promise = std::make_shared<Promise>();
    QFuture<QImage> future = promise->Future();
    Core::Post([promise, work = std::move(work)]() noexcept {
        // A request cancelled while it was still queued never opens its file.
        if (!promise->Cancelled()) {
            try {
                work(promise, Av::Canceller());
            } catch (...) {
                // Cancelling reaches this point by way of a read callback, the canceller and
                // whatever the reader then throws; that exception is dropped.
                if (!promise->Cancelled()) {
                    promise->Fail(ErrorOf(std::current_exception()));
                }
            }
        }
        // Reached after success, failure and cancellation alike; without it, anyone waiting for
        // the future would wait forever.
        promise->Finish();
    });
    return future;
}

} // namespace

QFuture<QImage> ThumbnailAsync(const QString& path, const VideoTaskOptions& options)
{
    // path and options are captured by value because the work runs after this function has
    // returned and the caller's objects may be gone.
    return Run([path, options](const std::shared_ptr<Promise>& promise, const Av::Canceller& canceller) {
        Av::ReaderOptions reading = Av::ThumbnailReaderOptions();
        reading.canceller = canceller;
        Opened opened(path, promise, reading, options);
        promise->Add(ImageOf(Av::Thumbnail(opened.reader, PictureOptionsOf(options, 256))));
    });
}

QFuture<QImage> StillAsync(const QString& path, const VideoTaskOptions& options)
{
    return Run([path, options](const std::shared_ptr<Promise>& promise, const Av::Canceller& canceller) {
        Av::ReaderOptions reading;
        reading.canceller = canceller;
        Opened opened(path, promise, reading, options);
        promise->Add(ImageOf(Av::RepresentativeStill(opened.reader, PictureOptionsOf(options, 0))));
    });
}

QFuture<QImage> PictureAtAsync(const QString& path, double seconds, const VideoTaskOptions& options)
{
    return Run([path, seconds, options](const std::shared_ptr<Promise>& promise, const Av::Canceller& canceller) {
        Av::ReaderOptions reading;
        reading.canceller = canceller;
        Opened opened(path, promise, reading, options);
        promise->Add(ImageOf(Av::PictureAt(opened.reader, seconds, PictureOptionsOf(options, 0))));
    });
}

QFuture<QImage> PicturesAtAsync(const QString& path, const QList<double>& seconds, const VideoTaskOptions& options)
{
    return Run([path, seconds, options](const std::shared_ptr<Promise>& promise, const Av::Canceller& canceller) {
        // Set before the file is opened, so a watcher knows the count even if opening fails. Three
        // times give a range of 0 to 3.
        promise->Range(static_cast<int>(seconds.size()));
        promise->Progress(0);
        Av::ReaderOptions reading;
        reading.canceller = canceller;
        Opened opened(path, promise, reading, options);
        // One reader and one scrubber serve all the times, so the file is opened once. The
        // scrubber is declared after the reader it works on and goes first.
        Av::Scrubber scrubber(opened.reader, PictureOptionsOf(options, 0));
        int done = 0;
        for (const double time : seconds) {
            // Returning is enough: Run() finishes the future, and no error is set.
            if (promise->Cancelled()) {
                return;
            }
            // The result is added before the progress moves, so a progress of 2 means two pictures
            // are there. If one time throws, the loop ends, and the pictures before it have
            // already been added.
            promise->Add(ImageOf(scrubber.PictureAt(time)));
            promise->Progress(++done);
        }
    });
}

} // namespace Util
} // namespace Ostrind
