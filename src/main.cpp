// The desk's entry point: the application, its dark look, and the application object that owns
// the desk model and its windows. The desk reads no options of its own.

#include "platform/QuitSignals.h"
#include "views/arb/ArbDeskView.h"
#include "views/kit/Theme.h"
#include "views/shell/BrinmoralApp.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vellandor"));
    vellandor::Theme::installDarkPalette(app);
    // SIGTERM and SIGINT quit like closing the window: feeds stopped, settings written, status 0.
    vellandor::QuitSignals quitSignals;
    vellandor::BrinmoralAppServices services;
    // The arbitrage window's content: a new desk with its own model each time the window opens.
    services.arbDesk = [](vellandor::AppModel &model) -> QWidget * { return new vellandor::ArbDeskView(model); };
    vellandor::BrinmoralApp desk(std::move(services));
    desk.show();
    return app.exec();
}
