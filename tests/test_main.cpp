// Test entry: a QCoreApplication (or QApplication for view tests) for the event loop,
// the offscreen platform for widgets, and the C locale untouched by the environment.
#include <QCoreApplication>
#include <QStandardPaths>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("VellandorTests"));
    QCoreApplication::setApplicationName(QStringLiteral("VellandorTests"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
