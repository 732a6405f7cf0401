// SPDX-License-Identifier: MIT
#include "Messages.h"

#include <QMutex>
#include <QMutexLocker>
#include <QtGlobal>

#include <cstdlib>
#include <iostream>

namespace MediaUtilPreview {
namespace {

bool g_quiet = false;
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
    g_quiet = quiet;
    g_verbose = verbose;
    qInstallMessageHandler(Handle);
}

bool Verbose()
{
    return g_verbose;
}

void Warn(const std::string& text)
{
    if (!g_quiet) {
        std::cerr << "mediautil-preview: warning: " << text << std::endl;
    }
}

QStringList TakeLibraryMessages()
{
    const QMutexLocker lock(&g_mutex);
    QStringList kept;
    kept.swap(g_kept);
    return kept;
}

void SetStartingDisplay(bool starting)
{
    g_startingDisplay = starting;
}

} // namespace MediaUtilPreview
