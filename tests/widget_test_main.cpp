// Entry of the widget tests: a QApplication on the offscreen platform. The platform is set here
// (not only in the environment) because test discovery runs the binary at build time.
#include <QApplication>
#include <QStandardPaths>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("VellandorTests"));
    QCoreApplication::setApplicationName(QStringLiteral("VellandorTests"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
