#pragma once
// Builds the panels the desk window and the depth windows place, in one spot, so the window's
// layout does not depend on how each panel is made.

#include "views/panels/SecondaryBookFeed.h"

#include <QString>

#include <functional>

class QWidget;

namespace vellandor {

class AppModel;

// What the desk's panels may ask of the application: the other windows.
struct DeskWindowActions {
    std::function<void(const QString &symbol)> openDepthWindow; // one window per symbol
    std::function<void()> openArbWindow;
};

namespace DeskPanes {

QWidget *toolbar(AppModel &model, const DeskWindowActions &actions);
QWidget *watchlist(AppModel &model, const DeskWindowActions &actions);
QWidget *flow(AppModel &model);
QWidget *dom(AppModel &model);
QWidget *chart(AppModel &model);
QWidget *ladder(AppModel &model);
QWidget *ticket(AppModel &model);
QWidget *blotter(AppModel &model);
QWidget *statusBar(AppModel &model);
// The depth view of one symbol in its own window; an empty `fetch` reads the venues' real hosts.
QWidget *depthView(AppModel &model, const QString &symbol, const SecondaryBookFeed::Fetch &fetch);

} // namespace DeskPanes

} // namespace vellandor
