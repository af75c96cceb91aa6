// Order entry: rounding, price texts, the risk gate, the live confirmation hold, the three roads.

#include "DeskFixture.h"

#include <cmath>
#include <limits>

using namespace vellandor;
using namespace vellandor::test;

namespace {
OrderRequest lastPlaced(const FakeExchangePtr &f)
{
    auto placed = f->callsOf(Op::place);
    return placed.empty() ? OrderRequest{} : placed.back().request;
}
} // namespace

TEST(AppModelOrders, QuantityRoundingNeverBelowOneStep)
{
    Desk d;
    AppModel &m = d.buildLive();
    m.setConfirmLive(false);
    struct Case {
        double qty;
        double expected;
    } cases[] = {
        {0, 0.001}, {-3, 0.001}, {0.0004, 0.001}, {0.0105, 0.011}, {0.0125, 0.013},
    };
    for (const auto &c : cases) {
        m.setQty(c.qty);
        const int before = d.last()->count(Op::place);
        m.market(Side::buy);
        ASSERT_TRUE(spinUntil([&] { return d.last()->count(Op::place) == before + 1; }));
        EXPECT_NEAR(lastPlaced(d.last()).qty, c.expected, 1e-12) << c.qty;
    }
    // A quantity that is no number, or beyond a billion steps, is never sent as some other size:
    // the model refuses it and says why.
    const double last = lastPlaced(d.last()).qty;
    for (const double qty : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e308, 2e6}) {
        m.setQty(qty);
        m.setLastError(std::nullopt);
        const int before = d.last()->count(Op::place);
        m.market(Side::buy);
        drainEvents();
        EXPECT_EQ(d.last()->count(Op::place), before) << qty;
        EXPECT_EQ(m.lastError(), m.t(QStringLiteral("error.fieldRefused"),
                                     {m.t(QStringLiteral("ticket.qty")),
                                      m.t(QStringLiteral("ticket.qtyAtMost"), {QStringLiteral("1000000.000")})}))
            << qty;
    }
    m.setQty(last);
    EXPECT_EQ(lastPlaced(d.last()).timeInForce, QStringLiteral("GTC"));
    EXPECT_FALSE(lastPlaced(d.last()).price);
}

// A typed exit is never dropped: surrounding spaces are ignored, an empty field means no exit,
// and a field that holds anything but a finite price above 0 refuses the order before it is sent,
// naming the field.
namespace {
struct ExitTextCase {
    const char *text;
    std::optional<double> value; // sent as this; refused when `refused`
    bool refused;
};
const ExitTextCase kExitTexts[] = {
    {"101.5", 101.5, false},     {" 101.5", 101.5, false},   {"101.5 ", 101.5, false},
    {"\t101.5\n", 101.5, false}, {"", std::nullopt, false},  {"   ", std::nullopt, false},
    {"1e2", 100.0, false},       {"+101.5", 101.5, false},   {"0x1.8p1", 3.0, false},
    {"101,5", std::nullopt, true}, {"2450,5", std::nullopt, true}, {"abc", std::nullopt, true},
    {"nan", std::nullopt, true}, {"inf", std::nullopt, true}, {"1e999", std::nullopt, true},
    {"-5", std::nullopt, true},  {"0", std::nullopt, true},  {"-0X10", std::nullopt, true},
    {"0x", std::nullopt, true},  {"0x1g", std::nullopt, true}, {"0x-1", std::nullopt, true},
    {"1 0", std::nullopt, true},
};
} // namespace

TEST(AppModelOrders, TakeProfitAndStopLossTextsLive)
{
    Desk d;
    AppModel &m = d.buildLive();
    m.setConfirmLive(false);
    const QString tpRefused = m.t(QStringLiteral("error.badExitPrice"), {m.t(QStringLiteral("ticket.tp"))});
    const QString slRefused = m.t(QStringLiteral("error.badExitPrice"), {m.t(QStringLiteral("ticket.sl"))});
    EXPECT_TRUE(tpRefused.startsWith(QStringLiteral("Take profit"))) << tpRefused.toStdString();
    for (const auto &c : kExitTexts) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        // The field under test in one box, a good price in the other, then the other way round.
        for (const bool inTakeProfit : {true, false}) {
            m.setTakeProfitText(inTakeProfit ? QString::fromUtf8(c.text) : QStringLiteral("120"));
            m.setStopLossText(inTakeProfit ? QStringLiteral("90") : QString::fromUtf8(c.text));
            const int before = d.last()->count(Op::place);
            m.market(Side::sell);
            if (c.refused) {
                drainEvents();
                EXPECT_EQ(d.last()->count(Op::place), before);
                EXPECT_EQ(m.lastError(), inTakeProfit ? tpRefused : slRefused);
                continue;
            }
            ASSERT_TRUE(spinUntil([&] { return d.last()->count(Op::place) == before + 1; }));
            EXPECT_EQ(lastPlaced(d.last()).takeProfit, inTakeProfit ? c.value : std::optional<double>(120));
            EXPECT_EQ(lastPlaced(d.last()).stopLoss, inTakeProfit ? std::optional<double>(90) : c.value);
        }
    }
    // Held for confirmation: refused before the hold too.
    m.setConfirmLive(true);
    m.setTakeProfitText(QStringLiteral("abc"));
    m.setStopLossText(QString());
    m.market(Side::buy);
    drainEvents();
    EXPECT_FALSE(m.pendingLiveConfirm());
    EXPECT_EQ(m.lastError(), tpRefused);
}

TEST(AppModelOrders, TakeProfitAndStopLossTextsPaper)
{
    Desk d;
    d.prepare = [](FakeExchange &f) {
        f.state().book.bids = {lvl(99, 5)};
        f.state().book.asks = {lvl(100, 5)};
        f.state().ticker.last = 100;
        f.state().ticker.mark = 100;
    };
    AppModel &m = d.build();
    m.start();
    ASSERT_TRUE(spinUntil([&] { return m.paperEngine().usingLiveMarket() && m.book().asks.size() == 1; }));
    m.stop(); // the book stays as the feed left it
    drainEvents();
    for (const char *bad : {"2450,5", "abc", "nan", "0"}) {
        SCOPED_TRACE(bad);
        m.setTakeProfitText(QString::fromUtf8(bad));
        m.market(Side::buy);
        drainEvents();
        EXPECT_TRUE(m.positions().empty());
        ASSERT_TRUE(m.lastError());
        EXPECT_TRUE(m.lastError()->startsWith(QStringLiteral("Take profit"))) << m.lastError()->toStdString();
    }
    m.setTakeProfitText(QStringLiteral(" 150 "));
    m.setStopLossText(QStringLiteral("\t80"));
    m.market(Side::buy);
    ASSERT_TRUE(spinUntil([&] { return !m.positions().empty(); }));
    EXPECT_FALSE(m.lastError());
    EXPECT_EQ(m.positions().front().takeProfit, 150.0);
    EXPECT_EQ(m.positions().front().stopLoss, 80.0);
}

TEST(AppModelOrders, RiskGateLetsOnlyReduceOnlyThroughWhileHalted)
{
    Desk d;
    AppModel &m = d.build();
    m.risk().setHalted(true);
    m.risk().setHaltReason(RiskGuard::HaltReason::streak);
    m.market(Side::buy);
    EXPECT_EQ(m.lastError(), QStringLiteral("Risk halt — consecutive loss limit hit (flatten / reduce-only still allowed)"));
    EXPECT_TRUE(m.positions().empty());
    m.setReduceOnly(true);
    m.market(Side::buy); // nothing to reduce: the engine refuses, but the gate let it through
    EXPECT_NE(m.lastError(), QStringLiteral("Risk halt — consecutive loss limit hit (flatten / reduce-only still allowed)"));
    m.risk().setEnabled(false);
    m.setReduceOnly(false);
    m.market(Side::buy);
    EXPECT_EQ(m.positions().size(), 1u); // a disabled guard refuses nothing
}

TEST(AppModelOrders, PaperRoadFlashesWhatWasFilled)
{
    Desk d;
    AppModel &m = d.build();
    m.market(Side::buy);
    EXPECT_EQ(m.lastFlash(), QStringLiteral("Buy 0.010 Market"));
    ASSERT_EQ(m.positions().size(), 1u);
    EXPECT_DOUBLE_EQ(m.positions().front().qty, 0.01);
    EXPECT_LT(m.balance().available, 10000);

    m.setQty(1000); // far beyond the margin: the ticket's bound refuses it before the engine
    m.market(Side::buy);
    EXPECT_EQ(m.lastError(), m.t(QStringLiteral("error.fieldRefused"),
                                 {m.t(QStringLiteral("ticket.qty")),
                                  m.t(QStringLiteral("ticket.qtyAtMost"), {Fmt::orderQty(m.maxOrderQty(), m.instrument())})}));
    EXPECT_DOUBLE_EQ(m.positions().front().qty, 0.01);
}

TEST(AppModelOrders, PaperPartialFillIsReportedAsSuch)
{
    Desk d;
    d.prepare = [](FakeExchange &f) {
        f.state().book.bids = {lvl(99, 1)};
        f.state().book.asks = {lvl(100, 0.004)};
        f.state().ticker.last = 100;
        f.state().ticker.mark = 100;
    };
    AppModel &m = d.build();
    m.start();
    ASSERT_TRUE(spinUntil([&] { return m.paperEngine().usingLiveMarket() && m.book().asks.size() == 1; }));
    m.stop();
    drainEvents();
    m.market(Side::buy); // 0.01 against 0.004 on offer
    ASSERT_TRUE(m.lastFlash());
    EXPECT_TRUE(m.lastFlash()->startsWith(QStringLiteral("Buy 0.004 Market"))) << m.lastFlash()->toStdString();
    EXPECT_TRUE(m.lastFlash()->contains(QStringLiteral("Partial")));
}

TEST(AppModelOrders, LiveConfirmationHoldAndRelease)
{
    Desk d;
    AppModel &m = d.buildLive();
    auto f = d.last();
    m.market(Side::buy);
    ASSERT_TRUE(m.pendingLiveConfirm());
    EXPECT_EQ(f->count(Op::place), 0);
    m.setQty(0.05);
    m.market(Side::sell); // replaces the waiting one
    ASSERT_TRUE(m.pendingLiveConfirm());
    const OrderRequest held = *m.pendingLiveConfirm();
    EXPECT_EQ(held.side, Side::sell);
    m.setQty(0.09); // the held request is sent as built
    m.confirmPendingLive();
    EXPECT_FALSE(m.pendingLiveConfirm());
    ASSERT_TRUE(spinUntil([&] { return m.lastFlash().has_value(); }));
    ASSERT_EQ(f->count(Op::place), 1);
    EXPECT_EQ(lastPlaced(f), held);
    EXPECT_EQ(m.lastFlash(), QStringLiteral("Live Sell V-1"));

    // A trigger is armed at once without the alert.
    m.setLimitPrice(50000);
    m.trigger(Side::buy);
    EXPECT_FALSE(m.pendingLiveConfirm());
    EXPECT_EQ(m.liveTriggers().size(), 1u);
}

TEST(AppModelOrders, HeldLiveOrderIsDroppedOnAnyChangeOfRoute)
{
    Desk d;
    d.saveKeys(ExchangeID::okx);
    AppModel &m = d.buildLive();
    auto f = d.last();
    // Symbol change.
    m.market(Side::buy);
    ASSERT_TRUE(m.pendingLiveConfirm());
    m.changeSymbol(Instrument::catalog()[1]);
    EXPECT_FALSE(m.pendingLiveConfirm());
    // Venue change.
    m.market(Side::buy);
    ASSERT_TRUE(m.pendingLiveConfirm());
    m.changeExchange(ExchangeID::okx);
    EXPECT_FALSE(m.pendingLiveConfirm());
    // Mode change.
    m.market(Side::buy);
    ASSERT_TRUE(m.pendingLiveConfirm());
    m.changeMode(TradingMode::paper);
    EXPECT_FALSE(m.pendingLiveConfirm());
    m.confirmPendingLive();
    drainEvents();
    for (const auto &a : d.adapters)
        EXPECT_EQ(a->count(Op::place), 0);
    Q_UNUSED(f);
}

TEST(AppModelOrders, ConfirmedAfterHaltIsDropped)
{
    Desk d;
    AppModel &m = d.buildLive();
    m.market(Side::buy);
    m.risk().setHalted(true);
    m.confirmPendingLive();
    drainEvents();
    EXPECT_EQ(d.last()->count(Op::place), 0);
    EXPECT_TRUE(m.lastError()->startsWith(QStringLiteral("Risk halt")));
}

TEST(AppModelOrders, LiveTriggerRoadAndExchangeRoadFailures)
{
    Desk d;
    AppModel &m = d.buildLive();
    m.setConfirmLive(false);
    auto f = d.last();
    m.setLimitPrice(0.04); // rounds to 0 on a 0.1 tick
    m.trigger(Side::buy);
    drainEvents();
    EXPECT_EQ(m.lastError(), QStringLiteral("Trigger price required"));
    EXPECT_TRUE(m.liveTriggers().empty());

    m.setLimitPrice(60000);
    m.setTrailSLEnabled(true);
    m.trigger(Side::sell);
    ASSERT_EQ(m.liveTriggers().size(), 1u);
    const Order trig = m.liveTriggers().front();
    EXPECT_TRUE(trig.id.startsWith(QStringLiteral("T-")));
    EXPECT_EQ(trig.id.size(), 10);
    EXPECT_EQ(trig.type, OrderType::trigger);
    EXPECT_DOUBLE_EQ(trig.price, 60000);
    EXPECT_EQ(m.lastFlash(), QStringLiteral("Trigger Sell @ 60000.0"));
    // Waiting, it has opened nothing: the trail is armed once it fires and its order fills.
    EXPECT_FALSE(m.liveTrailSLOffset());
    EXPECT_FALSE(m.liveTrailExtreme());
    EXPECT_EQ(f->count(Op::place), 0);
    EXPECT_TRUE(std::any_of(m.orders().begin(), m.orders().end(), [&](const Order &o) { return o.id == trig.id; }));

    // A venue refusal shows its text and writes no trailing state.
    m.setTrailSLEnabled(false);
    f->failNext(Op::place, ExchangeError::api(QStringLiteral("Order rejected by venue")));
    m.market(Side::buy);
    ASSERT_TRUE(spinUntil([&] { return m.lastError().has_value(); }));
    EXPECT_EQ(m.lastError(), QStringLiteral("Order rejected by venue"));
    EXPECT_FALSE(m.lastFlash() && m.lastFlash()->startsWith(QStringLiteral("Live")));

    // With a trail switched on the exchange road arms it; it starts from the fill, not from the
    // price at sending.
    f->state().ticker.mark = 64000;
    f->state().ticker.last = 63990;
    ASSERT_TRUE(spinUntil([&] { return m.ticker().mark == 64000; }));
    m.setTrailSLEnabled(true);
    // The venue lists the long its market order opened from the read asked after the answer on.
    Position filled;
    filled.symbol = QStringLiteral("BTCUSDT");
    filled.qty = 0.01;
    filled.entry = 64010;
    f->state().positions = {filled};
    m.market(Side::buy);
    ASSERT_TRUE(spinUntil([&] { return m.lastFlash() && m.lastFlash()->startsWith(QStringLiteral("Live Buy")); }));
    EXPECT_NEAR(*m.liveTrailSLOffset(), 3.0, 1e-9);
    ASSERT_TRUE(spinUntil([&] { return m.liveTrailExtreme() == 64010.0; }));
}

TEST(AppModelOrders, EntryActionsTable)
{
    Desk d;
    AppModel &m = d.build();
    // join: a limit at the own best price.
    const double bestBid = m.book().bids.front().price;
    m.join(Side::buy);
    EXPECT_EQ(m.orderType(), OrderType::limit);
    EXPECT_DOUBLE_EQ(m.limitPrice(), bestBid);
    EXPECT_EQ(m.orders().size(), 1u);

    // bumpPrice moves by ticks, a market ticket turns limit, trigger stays.
    m.setOrderType(OrderType::market);
    m.setLimitPrice(100.0);
    m.bumpPrice(3);
    EXPECT_NEAR(m.limitPrice(), 100.3, 1e-9);
    EXPECT_EQ(m.orderType(), OrderType::limit);
    m.setOrderType(OrderType::trigger);
    m.bumpPrice(-1);
    EXPECT_EQ(m.orderType(), OrderType::trigger);

    // bumpQty and presets, never below a step.
    m.setQty(0.01);
    m.bumpQty(2);
    EXPECT_NEAR(m.qty(), 0.02, 1e-12);
    m.setQty(0.001);
    m.bumpQty(0.5);
    EXPECT_NEAR(m.qty(), 0.001, 1e-12);
    m.applyPreset(2);
    EXPECT_NEAR(m.qty(), m.sizePresets()[2], 1e-12);
    EXPECT_EQ(m.lastFlash(), QStringLiteral("Qty ") + Fmt::qty(m.qty(), m.instrument()));
    const double q = m.qty();
    m.applyPreset(5);
    m.applyPreset(-1);
    EXPECT_EQ(m.qty(), q);

    // Click to price: with one-click and a side, sends; a trigger ticket stays trigger.
    m.setOrderType(OrderType::market);
    m.setPriceFromBook(12345.67, std::nullopt);
    EXPECT_NEAR(m.limitPrice(), 12345.7, 1e-9);
    EXPECT_EQ(m.orderType(), OrderType::limit);
    const auto ordersBefore = m.orders().size();
    m.setOneClick(false);
    m.setPriceFromBook(1000, Side::buy);
    EXPECT_EQ(m.orders().size(), ordersBefore);
    m.setOneClick(true);
    m.setPriceFromBook(1000, Side::buy);
    EXPECT_EQ(m.orders().size(), ordersBefore + 1);

    // trigger with no price above 0 does nothing.
    m.setLimitPrice(0);
    m.setTicker(Ticker{});
    m.setOrderType(OrderType::limit);
    m.trigger(Side::sell);
    EXPECT_EQ(m.orderType(), OrderType::limit);

    // Trailing distances: a tick count of 0 counts as 1.
    m.setTrailTPEnabled(true);
    m.setTrailTPTicks(0);
    EXPECT_NEAR(*m.trailTPOffset(), 0.1, 1e-12);
    EXPECT_FALSE(m.trailSLOffset());
}

// A live order whose reply arrives after the desk moved on (another mode, venue or contract):
// its refresh must not copy another feed's account into the model, and its trailing exits must
// not be armed on the position of the route that is current now.
TEST(AppModelOrders, LateLiveReplyAfterAChangeOfRouteTouchesNothingNew)
{
    {
        Desk d;
        d.prepare = [](FakeExchange &f) { f.state().balance = Balance{QStringLiteral("USDT"), 500, 500, 0, 0, 0}; };
        AppModel &m = d.buildLive();
        m.setConfirmLive(false);
        const auto venue = d.last();
        venue->hold(Op::place);
        m.market(Side::buy);
        ASSERT_TRUE(spinUntil([&] { return venue->waiting(Op::place) == 1; }));
        d.prepare = {}; // the public feed of the paper desk: no account, a zero wallet
        m.changeMode(TradingMode::paper);
        ASSERT_TRUE(spinUntil([&] {
            return m.liveAdapter() && m.liveAdapter() != venue && m.isLoopRunning(AppModel::livePumpSlot)
                   && m.balance().equity == 10000;
        }));
        bool sawFeedWallet = false;
        QObject::connect(&m, &AppModel::balanceChanged, [&] { sawFeedWallet |= m.balance().equity == 0; });
        venue->release(Op::place);
        ASSERT_TRUE(spinUntil([&] { return m.lastFlash() && m.lastFlash()->startsWith(QStringLiteral("Live Buy")); }));
        passesOf(d.last(), 2);
        EXPECT_FALSE(sawFeedWallet);
        EXPECT_FALSE(m.risk().halted());
        EXPECT_EQ(m.risk().dayStartWallet(), 10000.0);
    }
    {
        Desk d;
        d.saveKeys(ExchangeID::binance);
        AppModel &m = d.buildLive();
        m.setConfirmLive(false);
        m.setTrailSLEnabled(true);
        m.setTrailTPEnabled(true);
        const auto venue = d.last();
        venue->hold(Op::place);
        m.market(Side::buy);
        ASSERT_TRUE(spinUntil([&] { return venue->waiting(Op::place) == 1; }));
        m.changeExchange(ExchangeID::binance);
        ASSERT_TRUE(spinUntil([&] { return m.liveAdapter() && m.liveAdapter()->id() == ExchangeID::binance; }));
        venue->release(Op::place);
        ASSERT_TRUE(spinUntil([&] { return m.lastFlash() && m.lastFlash()->startsWith(QStringLiteral("Live Buy")); }));
        EXPECT_FALSE(m.liveTrailTPOffset());
        EXPECT_FALSE(m.liveTrailSLOffset());
        EXPECT_FALSE(m.liveTrailExtreme());
    }
}

TEST(AppModelOrders, RoundingOnOtherContractsAndPricesFromAnEmptySide)
{
    Desk d;
    d.prepare = [](FakeExchange &f) { f.state().book.asks = {lvl(101, 1)}; }; // no bids at all
    AppModel &m = d.buildLive();
    m.setConfirmLive(false);
    Instrument coarse = Instrument::catalog()[0];
    coarse.symbol = QStringLiteral("XUSDT");
    coarse.tickSize = 0.01;
    coarse.qtyStep = 1;
    coarse.defaultQty = 1;
    m.changeSymbol(coarse);
    ASSERT_TRUE(spinUntil([&] { return m.liveAdapter() == d.last() && d.last()->isConnected(); }));
    ASSERT_TRUE(spinUntil([&] { return m.book().asks.size() == 1; }));
    auto f = d.last();
    struct Case {
        double tick;
        double qty;
        double price;
        double sentQty;
        double sentPrice;
    } cases[] = {
        {0.01, 2.5, 100.005, 3, 100.01}, // halves away from zero
        {0.01, 0.4, 100.004, 1, 100.0},  // never below one step
    };
    for (const auto &c : cases) {
        if (c.tick != m.instrument().tickSize) {
            Instrument i = coarse;
            i.tickSize = c.tick;
            m.changeSymbol(i); // the same symbol on another tick: a new contract
            ASSERT_TRUE(spinUntil([&] { return d.last() != f && d.last()->isConnected(); }));
        } else {
            m.changeSymbol(m.instrument()); // the current contract again: nothing happens
        }
        f = d.last();
        const int placed = f->count(Op::place);
        m.setQty(c.qty);
        m.setLimitPrice(c.price); // the ticket price is used as typed; the request is rounded
        m.limit(Side::buy);
        ASSERT_TRUE(spinUntil([&] { return f->count(Op::place) == placed + 1; })) << c.tick;
        EXPECT_DOUBLE_EQ(lastPlaced(f).qty, c.sentQty) << c.tick;
        ASSERT_TRUE(lastPlaced(f).price);
        EXPECT_DOUBLE_EQ(*lastPlaced(f).price, c.sentPrice) << c.tick;
    }

    // limit(buy) with no ticket price and no bids has no price above 0: the model refuses it
    // and says why; join has no bid to join and says so too.
    m.setLimitPrice(0);
    m.setOrderType(OrderType::market);
    const int placed = f->count(Op::place);
    m.join(Side::buy);
    drainEvents();
    EXPECT_EQ(f->count(Op::place), placed);
    EXPECT_EQ(m.orderType(), OrderType::market);
    EXPECT_EQ(m.lastError(), m.t(QStringLiteral("error.noBookPrice"), {m.instrument().symbol}));
    m.limit(Side::buy);
    drainEvents();
    EXPECT_EQ(f->count(Op::place), placed);
    EXPECT_EQ(m.lastError(), m.t(QStringLiteral("error.limitPrice")));
    EXPECT_EQ(m.orderType(), OrderType::market); // limit() leaves the ticket's type alone

    // One-click on a trigger ticket arms a trigger at the clicked price, rounded to the tick.
    m.setOrderType(OrderType::trigger);
    m.setPriceFromBook(100.0049, Side::sell);
    EXPECT_EQ(m.orderType(), OrderType::trigger);
    ASSERT_EQ(m.liveTriggers().size(), 1u);
    EXPECT_EQ(m.liveTriggers().front().side, Side::sell);
    EXPECT_DOUBLE_EQ(m.liveTriggers().front().price, 100.0);
    EXPECT_EQ(f->count(Op::place), placed);

    // A contract whose tick cannot round prices nothing: no limit, no trigger, no click.
    Instrument noTick = coarse;
    noTick.tickSize = 0;
    m.changeSymbol(noTick);
    ASSERT_TRUE(spinUntil([&] { return d.last() != f && d.last()->isConnected(); }));
    f = d.last();
    const QString noTickLine = m.t(QStringLiteral("error.noTick"), {coarse.symbol});
    m.setLimitPrice(100.0049);
    m.setOrderType(OrderType::limit);
    m.limit(Side::buy);
    drainEvents();
    EXPECT_EQ(m.lastError(), noTickLine);
    m.setLastError(std::nullopt);
    m.setOrderType(OrderType::trigger);
    m.trigger(Side::sell);
    drainEvents();
    EXPECT_EQ(m.lastError(), noTickLine);
    m.setLastError(std::nullopt);
    m.setPriceFromBook(100.0049, Side::sell);
    EXPECT_EQ(m.lastError(), noTickLine);
    EXPECT_DOUBLE_EQ(m.limitPrice(), 100.0049); // not re-armed from the click
    drainEvents();
    EXPECT_EQ(f->count(Op::place), 0);
    EXPECT_TRUE(m.liveTriggers().empty());
}

// Limit and trigger prices that are not finite numbers above 0 are refused by the model itself,
// whatever sent them, in paper and live alike: nothing reaches the engine or the venue, and the
// banner says why.
TEST(AppModelOrders, ModelRefusesPricesThatAreNotAbove0)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double bad[] = {0, -5, 0.04 /* rounds to 0 on a 0.1 tick */, std::nan(""), inf, -inf};
    for (const bool live : {false, true}) {
        SCOPED_TRACE(live ? "live" : "paper");
        Desk d;
        AppModel &m = live ? d.buildLive() : d.build();
        m.setConfirmLive(false);
        m.setOneClick(true);
        const auto venue = d.last();
        const auto sentSomething = [&] {
            return (venue && venue->count(Op::place) > 0) || !m.paperEngine().workingOrders().empty()
                   || !m.paperEngine().fills().empty() || !m.liveTriggers().empty();
        };
        for (const double price : bad) {
            SCOPED_TRACE(price);
            for (const OrderType type : {OrderType::limit, OrderType::trigger}) {
                m.setOrderType(type);
                m.setLastError(std::nullopt);
                m.setPriceFromBook(price, Side::buy); // a click of any view
                EXPECT_TRUE(m.lastError().has_value());
                if (price == 0)
                    continue; // a ticket without a price: limit takes the book's, trigger the last
                m.setLastError(std::nullopt);
                m.setLimitPrice(price); // the ticket's own price, as a setter leaves it
                if (type == OrderType::limit)
                    m.limit(Side::sell);
                else
                    m.trigger(Side::sell);
                drainEvents();
                EXPECT_TRUE(m.lastError().has_value());
            }
        }
        drainEvents();
        EXPECT_FALSE(sentSomething());
    }
}

// No order, cancel, close or exit leaves through an adapter whose live connect has not finished
// (it still waits) or failed (the venue refused the account): the desk refuses each with a line
// saying it is not connected, and nothing reaches any venue.
TEST(AppModelOrders, NothingLeavesThroughAnAdapterThatIsNotConnected)
{
    struct Stage {
        const char *name;
        std::function<void(FakeExchange &)> prepare;
        ConnectionState connection;
    };
    const QString refusal = QStringLiteral("Bybit refuses accounts in hedge mode");
    const Stage stages[] = {
        {"connecting", [](FakeExchange &f) { f.hold(Op::connect); }, ConnectionState::connecting},
        {"failed", [refusal](FakeExchange &f) { f.failAlways(Op::connect, ExchangeError::rejected(refusal)); },
         ConnectionState::error},
    };
    for (const Stage &stage : stages) {
        SCOPED_TRACE(stage.name);
        Desk d;
        d.saveKeys(ExchangeID::bybit);
        AppModel &m = d.build();
        m.start();
        ASSERT_TRUE(spinUntil([&] { return m.connection() == ConnectionState::connected && d.last(); }));
        ASSERT_TRUE(spinUntil([&] { return m.book().mid() > 0; })); // the paper desk's book
        d.prepare = stage.prepare;
        m.changeMode(TradingMode::live);
        ASSERT_TRUE(spinUntil([&] {
            return m.mode() == TradingMode::live && d.adapters.size() == 2 && m.connection() == stage.connection;
        }));
        const FakeExchangePtr venue = d.last();
        ASSERT_EQ(m.liveAdapter(), venue); // held, but not to trade through
        const QString expected = stage.connection == ConnectionState::connecting
                                     ? m.t(QStringLiteral("error.notConnectedYet"), {QStringLiteral("Bybit")})
                                     : m.t(QStringLiteral("error.notConnectedFailed"), {QStringLiteral("Bybit"), refusal});
        m.setConfirmLive(false);
        m.setOneClick(true);
        m.setBook(OrderBook{{lvl(95000, 1)}, {lvl(95001, 1)}, 0});
        m.setTakeProfitText(QStringLiteral("99000"));

        const std::vector<std::pair<const char *, std::function<void()>>> actions = {
            {"market", [&] { m.market(Side::buy); }},
            {"lift", [&] { m.take(Side::buy); }},
            {"hit", [&] { m.take(Side::sell); }},
            {"join", [&] { m.join(Side::buy); }},
            {"limit", [&] { m.setLimitPrice(94000); m.limit(Side::buy); }},
            {"book click", [&] { m.setOrderType(OrderType::limit); m.setPriceFromBook(95001, Side::buy); }},
            {"ladder", [&] { m.placeLadder(Side::sell); }},
            {"close", [&] { m.closeFlat(); }},
            {"cancel one", [&] { m.cancelOne(QStringLiteral("V-1")); }},
            {"cancel all", [&] { m.cancelAllOrders(); }},
            {"attach exits", [&] { m.applyTPSL(); }},
        };
        for (const auto &[name, act] : actions) {
            SCOPED_TRACE(name);
            m.setLastError(std::nullopt);
            m.setLastFlash(std::nullopt);
            act();
            drainEvents();
            EXPECT_EQ(m.lastError(), expected);
            EXPECT_FALSE(m.lastFlash());
            EXPECT_FALSE(m.pendingLiveConfirm());
        }
        // A local trigger arms, but never fires through the unconnected adapter, even with the
        // market at its price.
        m.setLimitPrice(95000.5);
        m.trigger(Side::buy);
        ASSERT_EQ(m.liveTriggers().size(), 1u);
        drainEvents(20);
        EXPECT_EQ(m.liveTriggers().size(), 1u);

        for (const FakeExchangePtr &a : d.adapters)
            for (Op op : {Op::place, Op::cancel, Op::cancelAll, Op::closePosition, Op::setTPSL})
                EXPECT_EQ(a->count(op), 0) << int(op);
        EXPECT_EQ(m.escapedFailures(), 0);

        if (stage.connection == ConnectionState::connecting) {
            // Once the connect has finished, the same order goes out.
            venue->release(Op::connect);
            ASSERT_TRUE(spinUntil([&] {
                return m.connection() == ConnectionState::connected && m.isLoopRunning(AppModel::livePumpSlot);
            }));
            m.market(Side::buy);
            ASSERT_TRUE(spinUntil([&] { return venue->count(Op::place) >= 1; }));
        }
    }
}
