// The paper pump, the simulated fallback and the live pump's merge of orders.

#include "DeskFixture.h"

#include <stdexcept>

using namespace vellandor;
using namespace vellandor::test;

namespace {
TradePrint print(const char *id, double price, bool buy)
{
    return TradePrint{QString::fromUtf8(id), price, 0.5, buy, 1};
}
} // namespace

TEST(AppModelPumps, EmptyPublicSnapshotDoesNotBlankTheEngine)
{
    Desk d;
    d.prepare = [](FakeExchange &f) { f.state().trades = {print("t1", 95000, true), print("t2", 95000.1, false)}; };
    AppModel &m = d.build();
    const OrderBook simulated = m.book();
    ASSERT_FALSE(simulated.bids.empty());
    m.start();
    ASSERT_TRUE(spinUntil([&] { return d.last() && d.last()->count(Op::snapshot) >= 3; }));
    EXPECT_FALSE(m.book().bids.empty()); // still the engine's own book
    EXPECT_FALSE(m.paperEngine().usingLiveMarket());
    EXPECT_EQ(m.tape().size(), 2u); // trades are still ingested, once each
    EXPECT_DOUBLE_EQ(m.flowBuy(), 0.5);
    EXPECT_DOUBLE_EQ(m.flowDelta(), 0.0);

    // A book arrives: the engine follows the public feed.
    d.last()->state().book = OrderBook{{lvl(94000, 2)}, {lvl(94000.5, 2)}, 0};
    d.last()->state().ticker.last = 94000.2;
    ASSERT_TRUE(spinUntil([&] { return m.paperEngine().usingLiveMarket(); }));
    ASSERT_TRUE(spinUntil([&] { return !m.book().bids.empty() && m.book().bids.front().price == 94000; }));
}

TEST(AppModelPumps, PaperConnectionFollowsOnlyConnectedOrConnecting)
{
    Desk d;
    AppModel &m = d.build();
    m.start();
    ASSERT_TRUE(spinUntil([&] { return m.isLoopRunning(AppModel::livePumpSlot); }));
    auto f = d.last();
    struct Step {
        ConnectionState feed;
        ConnectionState shown;
    } steps[] = {
        {ConnectionState::connecting, ConnectionState::connecting},
        {ConnectionState::error, ConnectionState::connecting},
        {ConnectionState::disconnected, ConnectionState::connecting},
        {ConnectionState::connected, ConnectionState::connected},
        {ConnectionState::error, ConnectionState::connected},
    };
    for (const auto &s : steps) {
        f->state().connection = s.feed;
        const int seen = f->count(Op::snapshot);
        ASSERT_TRUE(spinUntil([&] { return f->count(Op::snapshot) >= seen + 2; }));
        EXPECT_EQ(m.connection(), s.shown) << rawValue(s.feed).toStdString();
    }
}

TEST(AppModelPumps, FailedFeedFallsBackToTheSimulatedBookUntilAnAdapterIsInstalled)
{
    Desk d;
    d.prepare = [](FakeExchange &f) { f.failAlways(Op::connect, ExchangeError::network(QStringLiteral("Network error"))); };
    AppModel &m = d.build();
    m.start();
    ASSERT_TRUE(spinUntil([&] { return m.isLoopRunning(AppModel::tickTaskSlot); }));
    EXPECT_FALSE(m.liveAdapter());
    EXPECT_EQ(m.connection(), ConnectionState::connected);
    EXPECT_FALSE(m.lastError());
    EXPECT_EQ(m.status(), QStringLiteral("Paper · Bybit · BTCUSDT  (simulated book)"));
    EXPECT_EQ(d.last()->count(Op::disconnect), 0); // a failed feed is dropped as it is
    const Ticker before = m.ticker();
    ASSERT_TRUE(spinUntil([&] { return !(m.ticker() == before); })); // the simulated market moves
}

TEST(AppModelPumps, LiveMergeKeepsVenueOrdersFirstAndIsIdempotent)
{
    Desk d;
    d.clock->set(100);
    d.prepare = [](FakeExchange &f) { f.state().orders = {venueOrder("V1", Side::buy, 90, 100), venueOrder("V0", Side::buy, 80, 50)}; };
    AppModel &m = d.buildLive();
    m.setLimitPrice(70000);
    m.trigger(Side::sell); // createdAt 100, like V1
    d.clock->set(200);
    m.trigger(Side::buy);
    const int seen = d.last()->count(Op::snapshot);
    ASSERT_TRUE(spinUntil([&] { return d.last()->count(Op::snapshot) >= seen + 3; }));
    ASSERT_EQ(m.orders().size(), 4u);
    EXPECT_EQ(m.orders()[0].type, OrderType::trigger); // 200
    EXPECT_DOUBLE_EQ(m.orders()[0].createdAt, 200);
    EXPECT_EQ(m.orders()[1].id, QStringLiteral("V1")); // equal time: the venue order first
    EXPECT_EQ(m.orders()[2].type, OrderType::trigger);
    EXPECT_EQ(m.orders()[3].id, QStringLiteral("V0"));
}

TEST(AppModelPumps, TicketPriceIsSeededOnceFromTheLastPrice)
{
    Desk d;
    d.prepare = [](FakeExchange &f) {
        f.state().book = OrderBook{{lvl(95250, 1)}, {lvl(95250.1, 1)}, 0};
        f.state().ticker.last = 95250.04;
    };
    AppModel &m = d.build();
    m.start();
    ASSERT_TRUE(spinUntil([&] { return m.paperEngine().usingLiveMarket() && m.ticker().last == 95250.04; }));
    m.setLimitPrice(0);
    passesOf(d.last(), 2);
    EXPECT_DOUBLE_EQ(m.limitPrice(), 95250.0);
    d.last()->state().ticker.last = 96000.07;
    ASSERT_TRUE(spinUntil([&] { return m.ticker().last == 96000.07; }));
    EXPECT_DOUBLE_EQ(m.limitPrice(), 95250.0); // a price already there is never touched
}

// A pass that throws what no pass should is shown on the banner, and the pump runs on at its next
// period, in paper mode over a venue feed and in live mode.
TEST(AppModelPumps, APassThatThrowsIsShownAndThePumpGoesOn)
{
    for (const bool live : {false, true}) {
        SCOPED_TRACE(live ? "live" : "paper");
        Desk d;
        AppModel &m = live ? d.buildLive() : d.build();
        if (!live)
            m.start();
        ASSERT_TRUE(spinUntil([&] { return m.isLoopRunning(AppModel::livePumpSlot) && d.last(); }));
        auto f = d.last();
        passesOf(f, 1);
        f->failNext(FakeExchange::Op::snapshot, std::runtime_error("snapshot torn"));
        ASSERT_TRUE(spinUntil([&] { return m.lastError() == QStringLiteral("snapshot torn"); }));
        passesOf(f, 2);
        EXPECT_TRUE(m.isLoopRunning(AppModel::livePumpSlot));
    }
}

TEST(AppModelPumps, LiveConnectionAndStatusFollowTheAdapter)
{
    Desk d;
    AppModel &m = d.buildLive();
    auto f = d.last();
    struct Step {
        ConnectionState feed;
        QString status;
    } steps[] = {
        {ConnectionState::connecting, QStringLiteral("Connecting Bybit…")},
        {ConnectionState::disconnected, QStringLiteral("Live · Bybit mainnet · BTCUSDT")},
        {ConnectionState::connected, QStringLiteral("Live · Bybit mainnet · BTCUSDT")},
    };
    for (const auto &s : steps) {
        f->state().connection = s.feed;
        passesOf(f, 2);
        EXPECT_EQ(m.connection(), s.feed) << rawValue(s.feed).toStdString();
        EXPECT_EQ(m.status(), s.status) << rawValue(s.feed).toStdString();
    }
    // An adapter that reports an error: the state follows, the last status text stays.
    f->state().connection = ConnectionState::error;
    passesOf(f, 2);
    EXPECT_EQ(m.connection(), ConnectionState::error);
    EXPECT_EQ(m.status(), QStringLiteral("Live · Bybit mainnet · BTCUSDT"));
}
