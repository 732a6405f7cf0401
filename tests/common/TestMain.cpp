// SPDX-License-Identifier: MIT
#include <QGuiApplication>
#include <QtGlobal>
#include <glog/logging.h>
#include <gmock/gmock.h>

// Runs the registered tests under one QGuiApplication, whose constructor reads the platform
// variable, so that is set first.
int main(int argc, char** argv)
{
    // Tests run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = true;
    testing::InitGoogleMock(&argc, argv);
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
