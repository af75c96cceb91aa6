// Hooks for the watchlist, the candle feed and the hotkey map. They do nothing until those
// features are built in their own sources; this file is then removed.

#include "app/AppModel.h"

namespace vellandor {

void AppModel::loadWatchlist() {}
void AppModel::startWatchQuotePoll() {}
void AppModel::syncWatchQuoteFromMain() {}
void AppModel::paintLiveCandle() {}
void AppModel::startCandleFeed(bool) {}
void AppModel::installHotkeys() {}
void AppModel::removeHotkeys() {}

} // namespace vellandor
