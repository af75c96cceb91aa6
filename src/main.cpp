// The desk's entry point: the application, its dark look, and the application object that owns
// the desk model and its windows. The desk reads no options of its own.

#include "views/kit/Theme.h"
#include "views/shell/BrinmoralApp.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vellandor"));
    vellandor::Theme::installDarkPalette(app);
    vellandor::BrinmoralApp desk;
    desk.show();
    return app.exec();
}
