// SPDX-License-Identifier: MIT
#include "Messages.h"

#include "ToolRun.h"

#include <QMutex>
#include <QMutexLocker>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sys/mman.h>
#include <unistd.h>

namespace MediaUtilPreview {
namespace {

// Routes library messages through one handler, Handle: fatal ones end the process, others are
// printed at once when verbose, or kept until TakeLibraryMessages collects them.
// CapturedStandardError feeds the same handler with lines written straight to standard error
// during its lifetime. While the display is starting, messages that are not fatal are dropped
// unless verbose.
bool g_verbose = false;
bool g_startingDisplay = false;
// Picture encoders on other threads may speak too.
QMutex g_mutex;
QStringList g_kept;

// Qt gives the platform plugin's failure in several lines; the first says what went wrong.
QString FirstLine(const QString& text)
{
    return text.section(QLatin1Char('\n'), 0, 0).trimmed();
}

void Handle(QtMsgType type, const QMessageLogContext& /*context*/, const QString& message)
{
    // Fatal messages are handled before g_mutex is taken, so they never wait for it. std::_Exit
    // runs no destructors or exit handlers.
    if (type == QtFatalMsg) {
        if (g_startingDisplay) {
            std::cerr << "mediautil-preview: --show needs a usable display, and the window system could not be "
                         "reached ("
                      << FirstLine(message).toStdString() << ")" << std::endl;
            std::_Exit(2);
        }
        std::cerr << "mediautil-preview: " << FirstLine(message).toStdString() << std::endl;
        std::_Exit(1);
    }
    const QMutexLocker lock(&g_mutex);
    if (g_verbose) {
        std::cerr << "mediautil-preview: detail: " << message.toStdString() << std::endl;
        return;
    }
    if (g_startingDisplay) {
        // Qt's lines before its fatal one repeat what that says.
        return;
    }
    g_kept.push_back(FirstLine(message));
}

} // namespace

void InstallMessageHandler(bool quiet, bool verbose)
{
    MediaUtilTools::SetQuiet(quiet);
    g_verbose = verbose;
    qInstallMessageHandler(Handle);
}

bool Verbose()
{
    return g_verbose;
}

QStringList TakeLibraryMessages()
{
    const QMutexLocker lock(&g_mutex);
    QStringList kept;
    kept.swap(g_kept);
    return kept;
}

CapturedStandardError::CapturedStandardError()
{
    // Text buffered before the capture is flushed now, or it would end up in the captured file.
    std::fflush(stderr);
    std::cerr.flush();
    m_capture = ::memfd_create("mediautil-preview-stderr", MFD_CLOEXEC);
    m_saved = m_capture < 0 ? -1 : ::dup(STDERR_FILENO);
    if (m_saved < 0 || ::dup2(m_capture, STDERR_FILENO) < 0) {
        // Nothing caught: the lines go where they always went.
        if (m_saved >= 0) {
            ::close(m_saved);
        }
        if (m_capture >= 0) {
            ::close(m_capture);
        }
        m_saved = m_capture = -1;
    }
}

CapturedStandardError::~CapturedStandardError()
{
    if (m_capture < 0) {
        return;
    }
    // Buffered text must reach the capture before descriptor 2 is switched back, and the switch
    // must come before the replay, since Handle may print to std::cerr.
    std::fflush(stderr);
    std::cerr.flush();
    ::dup2(m_saved, STDERR_FILENO);
    ::close(m_saved);
    QByteArray caught;
    char buffer[4096];
    // Writing left the file's own offset at its end, so pread reads from an explicit position
    // starting at 0.
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(m_capture, buffer, sizeof buffer, at);
        if (got <= 0) {
            break;
        }
        caught.append(buffer, static_cast<int>(got));
        at += got;
    }
    ::close(m_capture);
    for (const QByteArray& line : caught.split('\n')) {
        if (!line.trimmed().isEmpty()) {
            Handle(QtWarningMsg, QMessageLogContext(), QString::fromLocal8Bit(line.trimmed()));
        }
    }
}

void SetStartingDisplay(bool starting)
{
    g_startingDisplay = starting;
}

} // namespace MediaUtilPreview
