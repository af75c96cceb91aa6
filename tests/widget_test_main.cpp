// Entry of the widget tests: a QApplication on the offscreen platform. The platform is set here
// (not only in the environment) because test discovery runs the binary at build time.
#include <QApplication>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include "platform/Http.h"

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("VellandorTests"));
    QCoreApplication::setApplicationName(QStringLiteral("VellandorTests"));
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Replies deleted late, then the shared network manager and its thread, all before the
    // application object goes: exec() never ran, so aboutToQuit never fired.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    vellandor::Http::shutdown();
    return result;
}
