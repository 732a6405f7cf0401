// SPDX-License-Identifier: MIT
// libFuzzer's entry points for one target, named by MEDIAUTIL_FUZZ_ENTRY.

#include "FuzzTargets.h"

#include <QGuiApplication>
#include <QtGlobal>
#include <glog/logging.h>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static_cast<void>(argc);
    // QPixmap needs a QGuiApplication; the offscreen platform needs no display. Both live until
    // the process ends, as libFuzzer never returns from its loop.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    google::InitGoogleLogging((*argv)[0]);
    // The targets read the library's entries through log sinks and check them there. Printed,
    // the expected ones ("Image corrupted." for most square-pixel inputs) would be a line per
    // run, a million a minute: no log files and nothing below FATAL on standard error.
    for (const google::LogSeverity severity : {google::GLOG_INFO, google::GLOG_WARNING, google::GLOG_ERROR}) {
        google::SetLogDestination(severity, "");
    }
    FLAGS_stderrthreshold = google::GLOG_FATAL;
    static int qtArgc = 1;
    static char* qtArgv[] = {(*argv)[0], nullptr};
    static QGuiApplication application(qtArgc, qtArgv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Ostrind::Fuzz::MEDIAUTIL_FUZZ_ENTRY(data, size);
    return 0;
}
