#include "views/shell/DeskPanes.h"

#include "app/AppModel.h"
#include "views/panels/ChartPanel.h"
#include "views/panels/DOMView.h"
#include "views/panels/FlowPanel.h"
#include "views/panels/LadderPanel.h"
#include "views/panels/OrderTicketView.h"
#include "views/panels/SecondaryDOMView.h"
#include "views/panels/WatchlistPanel.h"
#include "views/shell/PositionsPanel.h"
#include "views/shell/StatusBar.h"
#include "views/shell/ToolbarBar.h"

namespace vellandor::DeskPanes {

QWidget *toolbar(AppModel &model, const DeskWindowActions &actions)
{
    return new ToolbarBar(model, actions.openArbWindow);
}
QWidget *watchlist(AppModel &model, const DeskWindowActions &actions)
{
    return new WatchlistPanel(model, actions.openDepthWindow);
}
QWidget *flow(AppModel &model) { return new FlowPanel(model); }
QWidget *dom(AppModel &model) { return new DOMView(model); }
QWidget *chart(AppModel &model) { return new ChartPanel(model); }
QWidget *ladder(AppModel &model) { return new LadderPanel(model); }
QWidget *ticket(AppModel &model) { return new OrderTicketView(model); }
QWidget *blotter(AppModel &model) { return new PositionsPanel(model); }
QWidget *statusBar(AppModel &model) { return new StatusBar(model); }
QWidget *depthView(AppModel &model, const QString &symbol, const SecondaryBookFeed::Fetch &fetch)
{
    return new SecondaryDOMView(model, symbol, fetch);
}

} // namespace vellandor::DeskPanes
