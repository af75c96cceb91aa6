#include "views/shell/DeskPanes.h"

#include "app/AppModel.h"
#include "views/kit/Controls.h"
#include "views/kit/Theme.h"
#include "views/panels/ChartPanel.h"
#include "views/panels/DOMView.h"
#include "views/panels/FlowPanel.h"
#include "views/panels/LadderPanel.h"

#include <QLabel>
#include <QVBoxLayout>

namespace vellandor::DeskPanes {

namespace {

// A titled card standing in for a panel that is not part of the desk yet.
QWidget *placeholder(AppModel &model, const char *name, const char *titleKey)
{
    auto *panel = new Panel(model.t(QString::fromLatin1(titleKey)));
    panel->setObjectName(QString::fromLatin1(name));
    panel->bodyLayout()->addWidget(new ContentUnavailable(QStringLiteral("tray"), QStringLiteral("—")));
    QObject::connect(&model, &AppModel::languageChanged, panel,
                     [panel, &model, titleKey] { panel->setTitle(model.t(QString::fromLatin1(titleKey))); });
    return panel;
}

QWidget *strip(const char *name, int height)
{
    auto *bar = new QWidget;
    bar->setObjectName(QString::fromLatin1(name));
    bar->setFixedHeight(height);
    return bar;
}

} // namespace

QWidget *toolbar(AppModel &, const DeskWindowActions &) { return strip("placeholder.toolbar", 44); }
QWidget *watchlist(AppModel &model, const DeskWindowActions &)
{
    return placeholder(model, "placeholder.watchlist", "panel.watchlist");
}
QWidget *flow(AppModel &model) { return new FlowPanel(model); }
QWidget *dom(AppModel &model) { return new DOMView(model); }
QWidget *chart(AppModel &model) { return new ChartPanel(model); }
QWidget *ladder(AppModel &model) { return new LadderPanel(model); }
QWidget *ticket(AppModel &model) { return placeholder(model, "placeholder.ticket", "panel.ticket"); }
QWidget *blotter(AppModel &model) { return placeholder(model, "placeholder.blotter", "panel.blotter"); }
QWidget *statusBar(AppModel &) { return strip("placeholder.statusBar", 26); }
QWidget *depthView(AppModel &model, const QString &) { return placeholder(model, "placeholder.depth", "panel.dom"); }

} // namespace vellandor::DeskPanes
