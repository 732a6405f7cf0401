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
    FLAGS_logtostderr = true;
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
