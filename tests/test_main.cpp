// Test entry: a QCoreApplication (or QApplication for view tests) for the event loop,
// the offscreen platform for widgets, and the C locale untouched by the environment.
#include <QCoreApplication>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include "platform/Http.h"

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication app(argc, argv);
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
