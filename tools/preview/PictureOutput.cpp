// SPDX-License-Identifier: MIT
#include "PictureOutput.h"

#include "Arguments.h"
#include "OutputPath.h"
#include "PathBytes.h"
#include "PictureEncoding.h"
#include "StandardStreams.h"
#include "Temporaries.h"
#include "ToolError.h"

#include <Ostrind/Core/Threads.h>

#include <QFileInfo>
#include <QImageWriter>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <malloc.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace MediaUtilPreview {
namespace {

std::string Taken(const QString& path)
{
    return MediaUtilTools::Taken(path.toStdString());
}

} // namespace

QByteArray PendingOutputs::FormatFor(const QString& path) const
{
    if (!m_settings.format.isEmpty()) {
        return m_settings.format;
    }
    const QString suffix = IsStandardStream(path) ? QString() : QFileInfo(path).suffix().toLower();
    if (suffix.isEmpty()) {
        return QByteArray("png");
    }
    const QByteArray format = suffix.toLatin1();
    if (!HaveWriter(format)) {
        throw InputError(CannotWrite(path, "no picture writer for ." + suffix + " files"));
    }
    return format;
}

void PendingOutputs::CheckFree(const QString& path) const
{
    MediaUtilTools::CheckFreeOutput(PathBytes(path).toStdString(), path.toStdString(), m_overwrite, m_input);
}

namespace {

// Encodes, checks and writes one picture; runs on a worker thread, so it touches nothing shared.
PendingOutputs::Pending MakePending(const QString& path, const QImage& image, const QByteArray& format,
                                    const EncodeSettings& settings, mode_t newMode)
{
    const QImage fitted = Fitted(image, settings.fit);
    QByteArray encoded = Encode(path, fitted, format, settings);
    CheckReadsBack(path, encoded, format, fitted.size());
    PendingOutputs::Pending pending;
    pending.path = path;
    if (IsStandardStream(path)) {
        pending.standardOutput = std::move(encoded);
        return pending;
    }
    if (const int error = pending.file.Write(PathBytes(path).toStdString(), encoded.constData(),
                                             static_cast<std::size_t>(encoded.size()), newMode)) {
        ThrowSystem(path, error);
    }
    return pending;
}

constexpr std::size_t kPicturesBetweenTrims = 64;

// Enough pictures in flight to keep the process's thread budget busy, and no more: each holds its
// picture.
std::size_t PicturesInFlight()
{
    return std::clamp<std::size_t>(Ostrind::Core::ThreadBudget(), 1, 16);
}

// Encodes on the framework's threads, the same ones the frames are converted on, so that the
// process keeps to one budget; with none to spare the picture is encoded here and now.
std::future<PendingOutputs::Pending> Queue(std::function<PendingOutputs::Pending()> job)
{
    auto task = std::make_shared<std::packaged_task<PendingOutputs::Pending()>>(std::move(job));
    std::future<PendingOutputs::Pending> result = task->get_future();
    Ostrind::Core::Post([task] { (*task)(); });
    return result;
}

} // namespace

PendingOutputs::PendingOutputs(bool overwrite, const EncodeSettings& settings)
    : m_overwrite(overwrite), m_settings(settings), m_newMode(MediaUtilTools::NewFileMode()),
      m_inFlight(PicturesInFlight())
{
}

PendingOutputs::~PendingOutputs()
{
    for (std::future<Pending>& queued : m_queued) {
        try {
            m_pending.push_back(queued.get());
        } catch (...) {
            // Its own temporary file is gone already.
        }
    }
    // Each pending file's temporary goes with it.
}

void PendingOutputs::SetInput(const QString& path)
{
    m_input = MediaUtilTools::IdentityOf(PathBytes(path).toStdString(), true);
}

QSize PendingOutputs::Add(const QString& path, const QImage& image, bool fit)
{
    CheckFree(path);
    const QByteArray format = FormatFor(path);
    EncodeSettings settings = m_settings;
    if (!fit) {
        settings.fit = 0;
    }
    const QSize size = FittedSize(image.size(), settings.fit);
    CheckLargest(path, size, format);
    while (m_queued.size() >= m_inFlight) {
        TakeOldest();
    }
    m_queued.push_back(Queue([path, image, format, settings, mode = m_newMode] {
        return MakePending(path, image, format, settings, mode);
    }));
    return size;
}

void PendingOutputs::TakeOldest()
{
    std::future<Pending> oldest = std::move(m_queued.front());
    m_queued.pop_front();
    m_pending.push_back(oldest.get());
    // The C library keeps what the encoder threads freed in an arena per thread, and their
    // allocations interleave so that little of it can be used again: given back now and then, a
    // long run stays at the memory of the pictures in flight (80 MB over 5,000 small frames,
    // 400 MB without). A trim costs well under a millisecond.
    if (m_pending.size() % kPicturesBetweenTrims == 0) {
        ::malloc_trim(0);
    }
}

void PendingOutputs::Commit()
{
    while (!m_queued.empty()) {
        TakeOldest();
    }
    // What goes into a stream (standard output, a device, a pipe) goes first, while a signal still
    // stops the run: writing may wait on a reader, which nobody should have to wait out.
    for (Pending& pending : m_pending) {
        if (!pending.file.Pending()) {
            if (!WriteAll(STDOUT_FILENO, pending.standardOutput)) {
                const int reason = errno;
                throw SystemError("cannot write standard output: " + std::string(std::strerror(reason)));
            }
            m_wroteStandardOutput = true;
        } else if (pending.file.Direct()) {
            if (const int reason = pending.file.Settle(PathBytes(pending.path).toStdString(), m_overwrite)) {
                ThrowSystem(pending.path, reason);
            }
            m_wroteStandardOutput = m_wroteStandardOutput || pending.file.WentToStandardOutput();
        }
    }
    std::vector<QString> created;
    MediaUtilTools::Commit commit;
    for (Pending& pending : m_pending) {
        if (!pending.file.Pending()) {
            continue;
        }
        const bool replaces = pending.file.Replaces();
        if (const int reason = pending.file.Settle(PathBytes(pending.path).toStdString(), m_overwrite)) {
            for (const QString& path : created) {
                ::unlink(PathBytes(path).constData());
            }
            if (reason == EEXIST) {
                throw InputError(Taken(pending.path));
            }
            ThrowSystem(pending.path, reason);
        }
        if (!replaces) {
            created.push_back(pending.path);
        }
    }
    commit.Done();
    m_pending.clear();
}

} // namespace MediaUtilPreview
