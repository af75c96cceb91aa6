// Closing and cancelling in paper and live mode; actions without an adapter.

#include "DeskFixture.h"

using namespace vellandor;
using namespace vellandor::test;

TEST(AppModelExits, PaperCloseAndCancel)
{
    Desk d;
    AppModel &m = d.build();
    m.closeFlat();
    EXPECT_EQ(m.lastError(), QStringLiteral("No position"));
    EXPECT_FALSE(m.lastFlash());

    m.market(Side::buy);
    ASSERT_EQ(m.positions().size(), 1u);
    m.closeFlat();
    EXPECT_TRUE(m.positions().empty());
    EXPECT_EQ(m.lastFlash(), QStringLiteral("Flattened BTCUSDT"));

    m.cancelOne(QStringLiteral("nope"));
    EXPECT_EQ(m.lastError(), QStringLiteral("Unknown order"));

    // Resting orders on both sides, then cancel by side and all.
    const double mid = m.book().mid();
    m.setPriceFromBook(mid - 500, Side::buy);
    m.setPriceFromBook(mid + 500, Side::sell);
    m.setPriceFromBook(mid + 600, Side::sell);
    ASSERT_EQ(m.orders().size(), 3u);
    m.cancelAskOrders();
    EXPECT_EQ(m.lastFlash(), QStringLiteral("Cancelled asks"));
    ASSERT_EQ(m.orders().size(), 1u);
    EXPECT_EQ(m.orders().front().side, Side::buy);
    const QString id = m.orders().front().id;
    m.cancelOne(id);
    EXPECT_EQ(m.lastFlash(), QStringLiteral("Cancelled ") + id);
    m.setPriceFromBook(mid - 500, Side::buy);
    m.cancelAllOrders();
    EXPECT_TRUE(m.orders().empty());
    EXPECT_EQ(m.lastFlash(), QStringLiteral("Cancelled all"));
}

TEST(AppModelExits, PaperCloseReportsWhatActuallyClosed)
{
    Desk d;
    d.prepare = [](FakeExchange &f) {
        f.state().book.bids = {lvl(99, 0.004)};
        f.state().book.asks = {lvl(100, 1)};
        f.state().ticker.last = 100;
        f.state().ticker.mark = 100;
    };
    AppModel &m = d.build();
    m.start();
    ASSERT_TRUE(spinUntil([&] { return m.paperEngine().usingLiveMarket() && m.book().bids.size() == 1; }));
    m.stop(); // the book stays as the feed left it
    drainEvents();
    m.market(Side::buy);
    ASSERT_EQ(m.positions().size(), 1u);

    // Only 0.004 of 0.01 finds a bid: reported as such, never as flat.
    m.closeFlat();
    ASSERT_TRUE(m.lastFlash());
    EXPECT_TRUE(m.lastFlash()->startsWith(QStringLiteral("Sell 0.004 Market"))) << m.lastFlash()->toStdString();
    ASSERT_EQ(m.positions().size(), 1u);
    EXPECT_NEAR(m.positions().front().qty, 0.006, 1e-12);

    // No bid left at all: the engine's refusal in the banner, no flash.
    m.setLastFlash(std::nullopt);
    m.closeFlat();
    EXPECT_EQ(m.lastError(), QStringLiteral("No liquidity"));
    EXPECT_FALSE(m.lastFlash());
    EXPECT_EQ(m.positions().size(), 1u);
}

TEST(AppModelExits, LiveCancelBidsSendsVenueOrdersInListOrder)
{
    Desk d;
    d.prepare = [](FakeExchange &f) {
        f.state().orders = {venueOrder("B1", Side::buy, 90, 5), venueOrder("B2", Side::buy, 89, 4),
                            venueOrder("S1", Side::sell, 110, 3), venueOrder("B3", Side::buy, 88, 2)};
    };
    AppModel &m = d.buildLive();
    auto f = d.last();
    ASSERT_TRUE(spinUntil([&] { return m.orders().size() == 4u; }));
    m.setLimitPrice(70000);
    m.trigger(Side::buy);
    m.trigger(Side::buy);
    ASSERT_EQ(m.liveTriggers().size(), 2u);
    ASSERT_EQ(m.orders().size(), 6u);
    m.cancelBidOrders();
    EXPECT_TRUE(m.liveTriggers().empty());
    ASSERT_TRUE(spinUntil([&] { return m.lastFlash() == QStringLiteral("Cancelled bids"); }));
    auto cancels = f->callsOf(Op::cancel);
    ASSERT_EQ(cancels.size(), 3u);
    // The list is newest first after the merge; the venue order of the list is kept.
    std::vector<QString> sent;
    for (const auto &c : cancels) {
        sent.push_back(c.orderId);
        EXPECT_EQ(c.symbol, QStringLiteral("BTCUSDT"));
    }
    EXPECT_EQ(sent, (std::vector<QString>{QStringLiteral("B1"), QStringLiteral("B2"), QStringLiteral("B3")}));
    ASSERT_EQ(m.orders().size(), 1u);
    EXPECT_EQ(m.orders().front().id, QStringLiteral("S1"));
}

TEST(AppModelExits, LiveSideCancelGoesOnPastAFailureAndNamesIt)
{
    Desk d;
    d.prepare = [](FakeExchange &f) {
        f.state().orders = {venueOrder("B1", Side::buy, 90, 5), venueOrder("B2", Side::buy, 89, 4),
                            venueOrder("B3", Side::buy, 88, 3)};
    };
    AppModel &m = d.buildLive();
    auto f = d.last();
    ASSERT_EQ(m.orders().size(), 3u);
    // The first cancel succeeds, the second fails; the third is asked all the same.
    f->succeedNext(Op::cancel);
    f->failNext(Op::cancel, ExchangeError::api(QStringLiteral("Order not found")));
    m.cancelBidOrders();
    ASSERT_TRUE(spinUntil([&] { return m.lastError().has_value(); }));
    EXPECT_EQ(m.lastError(), m.t(QStringLiteral("error.cancelsFailed"), {2, 3, QStringLiteral("B2 (Order not found)")}));
    EXPECT_EQ(f->count(Op::cancel), 3);
    EXPECT_FALSE(m.lastFlash() && *m.lastFlash() == QStringLiteral("Cancelled bids"));
    drainEvents();
    EXPECT_EQ(f->count(Op::cancel), 3);
}

TEST(AppModelExits, LiveCancelOneLocalTriggerMakesNoRequest)
{
    Desk d;
    AppModel &m = d.buildLive();
    auto f = d.last();
    m.setLimitPrice(70000);
    m.trigger(Side::sell);
    const QString id = m.liveTriggers().front().id;
    m.cancelOne(id);
    EXPECT_TRUE(m.liveTriggers().empty());
    EXPECT_TRUE(std::none_of(m.orders().begin(), m.orders().end(), [&](const Order &o) { return o.id == id; }));
    EXPECT_EQ(m.lastFlash(), QStringLiteral("Cancelled ") + id);
    EXPECT_EQ(f->count(Op::cancel), 0);

    f->state().orders = {venueOrder("V9", Side::buy, 90)};
    m.cancelOne(QStringLiteral("V9"));
    ASSERT_TRUE(spinUntil([&] { return m.lastFlash() == QStringLiteral("Cancelled V9"); }));
    EXPECT_EQ(f->count(Op::cancel), 1);
}

TEST(AppModelExits, LiveCloseAndCancelAllAgainstTheVenue)
{
    Desk d;
    AppModel &m = d.buildLive();
    auto f = d.last();
    f->failNext(Op::closePosition, ExchangeError::rejected(QStringLiteral("No Bybit position")));
    m.closeFlat();
    ASSERT_TRUE(spinUntil([&] { return m.lastError().has_value(); }));
    EXPECT_EQ(m.lastError(), QStringLiteral("No Bybit position"));
    EXPECT_FALSE(m.lastFlash());

    Position p;
    p.symbol = QStringLiteral("BTCUSDT");
    p.qty = 0.01;
    p.entry = 100;
    f->state().positions = {p};
    m.closeFlat();
    ASSERT_TRUE(spinUntil([&] { return m.lastFlash() == QStringLiteral("Flattened BTCUSDT"); }));
    EXPECT_TRUE(m.positions().empty());

    m.setLimitPrice(70000);
    m.trigger(Side::buy);
    f->failNext(Op::cancelAll, ExchangeError::network(QStringLiteral("Network error")));
    m.cancelAllOrders();
    EXPECT_TRUE(m.liveTriggers().empty()); // dropped first, whatever the venue says
    ASSERT_TRUE(spinUntil([&] { return m.lastError() == QStringLiteral("Network error"); }));
    m.cancelAllOrders();
    ASSERT_TRUE(spinUntil([&] { return m.lastFlash() == QStringLiteral("Cancelled all"); }));
    EXPECT_EQ(f->count(Op::cancelAll), 2);
}

// Live mode with no adapter held: every action that needs the venue says so and never
// reports success.
TEST(AppModelExits, LiveActionsWithoutAnAdapterFailWithNotConnected)
{
    Desk d;
    d.saveKeys(ExchangeID::bybit);
    d.factoryGivesNothing = true;
    AppModel &m = d.build();
    m.start();
    m.changeMode(TradingMode::live);
    ASSERT_TRUE(spinUntil([&] { return m.connection() == ConnectionState::error; }));
    ASSERT_FALSE(m.liveAdapter());
    m.setConfirmLive(false);
    m.setTrailSLEnabled(true);
    m.setLimitPrice(70000);
    m.trigger(Side::buy); // arming is local and fine
    ASSERT_EQ(m.liveTriggers().size(), 1u);

    const std::vector<std::pair<const char *, std::function<void()>>> actions = {
        {"close", [&] { m.closeFlat(); }},
        {"cancel all", [&] { m.cancelAllOrders(); }},
        {"cancel one", [&] { m.cancelOne(QStringLiteral("V1")); }},
        {"market", [&] { m.market(Side::buy); }},
        {"ladder", [&] { m.placeLadder(Side::buy); }},
        {"attach", [&] { m.applyTPSL(); }},
    };
    m.setBook(OrderBook{{lvl(100, 1)}, {lvl(101, 1)}, 0});
    for (const auto &[name, act] : actions) {
        m.setLastError(std::nullopt);
        m.setLastFlash(std::nullopt);
        act();
        drainEvents();
        EXPECT_EQ(m.lastError(), QStringLiteral("Not connected")) << name;
        EXPECT_FALSE(m.lastFlash()) << name;
    }
    EXPECT_TRUE(m.liveTriggers().empty()); // cancel all dropped the local trigger first
    EXPECT_EQ(m.escapedFailures(), 0);
}

// A blotter row acts on its own contract, whichever contract the desk shows.
TEST(AppModelExits, PaperRowActionsReachTheRowsOwnContract)
{
    Desk d;
    AppModel &m = d.build();
    // A long in BTC, then a switch to ETH with a short and a resting order there.
    m.market(Side::buy);
    ASSERT_EQ(m.positions().size(), 1u);
    m.changeSymbol(Instrument::named(QStringLiteral("ETHUSDT"), Instrument::catalog()));
    ASSERT_EQ(m.instrument().symbol, QStringLiteral("ETHUSDT"));
    ASSERT_TRUE(spinUntil([&] { return m.book().mid() > 0; }));
    m.market(Side::sell);
    m.setPriceFromBook(m.book().mid() - 50, Side::buy);
    ASSERT_EQ(m.positions().size(), 2u);
    ASSERT_EQ(m.orders().size(), 1u);
    const double equityBefore = m.balance().available;
    const auto btcRow = std::find_if(m.positions().begin(), m.positions().end(),
                                     [](const Position &p) { return p.symbol == QStringLiteral("BTCUSDT"); });
    ASSERT_NE(btcRow, m.positions().end());
    const double btcMark = btcRow->mark;

    // Close on the BTC row flattens BTC (at its last mark, the only price the desk has for it)
    // and leaves the ETH position alone.
    m.closePositionOf(QStringLiteral("BTCUSDT"));
    EXPECT_EQ(m.lastFlash(), QStringLiteral("Flattened BTCUSDT"));
    ASSERT_EQ(m.positions().size(), 1u);
    EXPECT_EQ(m.positions().front().symbol, QStringLiteral("ETHUSDT"));
    const auto closing = std::find_if(m.fills().begin(), m.fills().end(), [](const Fill &f) {
        return f.symbol == QStringLiteral("BTCUSDT") && f.side == Side::sell;
    });
    ASSERT_NE(closing, m.fills().end());
    EXPECT_DOUBLE_EQ(closing->price, btcMark);
    EXPECT_GT(m.balance().available, equityBefore); // the margin came back
    // Again: nothing left in BTC.
    m.closePositionOf(QStringLiteral("BTCUSDT"));
    EXPECT_EQ(m.lastError(), QStringLiteral("No position"));
    EXPECT_EQ(m.positions().size(), 1u);

    // Cancel on the order row cancels that order only.
    const QString id = m.orders().front().id;
    m.setPriceFromBook(m.book().mid() - 60, Side::buy);
    ASSERT_EQ(m.orders().size(), 2u);
    m.cancelOrderOf(id, QStringLiteral("ETHUSDT"));
    EXPECT_EQ(m.lastFlash(), QStringLiteral("Cancelled ") + id);
    ASSERT_EQ(m.orders().size(), 1u);
    EXPECT_NE(m.orders().front().id, id);
}

TEST(AppModelExits, LiveRowActionsSendTheRowsOwnSymbol)
{
    Desk d;
    AppModel &m = d.buildLive();
    auto f = d.last();
    Position eth;
    eth.symbol = QStringLiteral("ETHUSDT");
    eth.side = Side::sell;
    eth.qty = 0.5;
    eth.entry = 3000;
    Position btc;
    btc.symbol = QStringLiteral("BTCUSDT");
    btc.qty = 0.01;
    btc.entry = 60000;
    Order ethOrder = venueOrder("E1", Side::buy, 2900);
    ethOrder.symbol = QStringLiteral("ETHUSDT");
    f->state().positions = {btc, eth};
    f->state().orders = {venueOrder("B1", Side::buy, 59000), ethOrder};
    ASSERT_TRUE(spinUntil([&] { return m.positions().size() == 2 && m.orders().size() == 2; }));
    ASSERT_EQ(m.instrument().symbol, QStringLiteral("BTCUSDT"));

    m.closePositionOf(QStringLiteral("ETHUSDT"));
    ASSERT_TRUE(spinUntil([&] { return m.lastFlash() == QStringLiteral("Flattened ETHUSDT"); }));
    ASSERT_EQ(f->callsOf(Op::closePosition).size(), 1u);
    EXPECT_EQ(f->callsOf(Op::closePosition).front().symbol, QStringLiteral("ETHUSDT"));
    ASSERT_EQ(m.positions().size(), 1u);
    EXPECT_EQ(m.positions().front().symbol, QStringLiteral("BTCUSDT"));

    m.cancelOrderOf(QStringLiteral("E1"), QStringLiteral("ETHUSDT"));
    ASSERT_TRUE(spinUntil([&] { return m.lastFlash() == QStringLiteral("Cancelled E1"); }));
    ASSERT_EQ(f->callsOf(Op::cancel).size(), 1u);
    EXPECT_EQ(f->callsOf(Op::cancel).front().orderId, QStringLiteral("E1"));
    EXPECT_EQ(f->callsOf(Op::cancel).front().symbol, QStringLiteral("ETHUSDT"));
    ASSERT_EQ(m.orders().size(), 1u);
    EXPECT_EQ(m.orders().front().id, QStringLiteral("B1"));

    // A venue refusal lands in the banner, never as success.
    f->failNext(Op::closePosition, ExchangeError::rejected(QStringLiteral("No Bybit position")));
    m.setLastFlash(std::nullopt);
    m.closePositionOf(QStringLiteral("SOLUSDT"));
    ASSERT_TRUE(spinUntil([&] { return m.lastError() == QStringLiteral("No Bybit position"); }));
    EXPECT_FALSE(m.lastFlash());
    EXPECT_EQ(f->callsOf(Op::closePosition).back().symbol, QStringLiteral("SOLUSDT"));
}
