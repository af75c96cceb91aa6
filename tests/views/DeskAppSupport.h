#pragma once
// The whole desk application over the headless desk fixture, for tests of the real main window.

#include "app/DeskFixture.h"
#include "views/shell/BrinmoralApp.h"

#include <gtest/gtest.h>

namespace vellandor::test {

// The fixture's model, keychain and settings; depth windows get an empty book, so no venue is
// asked for one.
inline BrinmoralAppServices appServicesOf(Desk &d)
{
    BrinmoralAppServices s;
    s.model = d.services();
    s.keychain = d.keychain;
    s.settings = d.settings;
    s.depthBook = [](ExchangeID, QString, CancelTokenPtr) -> QCoro::Task<TickerBook::BookAndTicker> {
        co_return TickerBook::BookAndTicker{};
    };
    return s;
}

// A connected desk switched to live on the fixture's venue, sending without the confirmation
// alert, once its live pump runs.
inline void goLive(AppModel &model, Desk &d)
{
    EXPECT_TRUE(spinUntil([&] { return model.connection() == ConnectionState::connected && d.last(); }));
    model.changeMode(TradingMode::live);
    EXPECT_TRUE(spinUntil([&] {
        return model.mode() == TradingMode::live && model.liveAdapter() && model.liveAdapter() == d.last()
               && model.isLoopRunning(AppModel::livePumpSlot);
    }));
    model.setConfirmLive(false);
}

} // namespace vellandor::test
