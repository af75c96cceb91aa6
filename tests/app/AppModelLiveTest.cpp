// Live mode's local triggers, trailing exits, ladders and exits attached to the position.

#include "DeskFixture.h"

#include <cmath>
#include <tuple>

using namespace vellandor;
using namespace vellandor::test;

namespace {

// Waits until the live pump has run a few more passes over the fake's current state.
void setMarket(const FakeExchangePtr &f, double last, double mark, std::vector<BookLevel> bids = {},
               std::vector<BookLevel> asks = {})
{
    f->state().ticker.last = last;
    f->state().ticker.mark = mark;
    f->state().book.bids = std::move(bids);
    f->state().book.asks = std::move(asks);
}

Position longPosition(double entry, Side side = Side::buy)
{
    Position p;
    p.symbol = QStringLiteral("BTCUSDT");
    p.side = side;
    p.qty = 0.01;
    p.entry = entry;
    return p;
}

Instrument halfTick()
{
    Instrument i = Instrument::catalog()[0];
    i.symbol = QStringLiteral("HALFUSDT");
    i.tickSize = 0.5;
    i.pricePrecision = 1;
    return i;
}

} // namespace

TEST(AppModelLive, TriggerFiresOnTouchWhateverItsSide)
{
    for (Side side : {Side::buy, Side::sell}) {
        Desk d;
        AppModel &m = d.buildLive();
        auto f = d.last();
        setMarket(f, 0, 0, {lvl(100.1, 1)}, {lvl(100.2, 1)});
        passesOf(f);
        m.setLimitPrice(100.0);
        m.trigger(side);
        passesOf(f);
        EXPECT_EQ(m.liveTriggers().size(), 1u); // 100.1/100.2 does not touch 100.0
        EXPECT_EQ(f->count(Op::place), 0);
        setMarket(f, 0, 0, {lvl(99.9, 1)}, {lvl(100.1, 1)});
        ASSERT_TRUE(spinUntil([&] { return f->count(Op::place) == 1; }));
        const OrderRequest r = f->callsOf(Op::place).front().request;
        EXPECT_EQ(r.type, OrderType::market);
        EXPECT_EQ(r.side, side);
        EXPECT_FALSE(r.price);
        EXPECT_TRUE(m.liveTriggers().empty());
        ASSERT_TRUE(spinUntil([&] { return m.lastFlash().has_value(); }));
        EXPECT_EQ(m.lastFlash(), QStringLiteral("Trigger fired ") + (side == Side::buy ? "Buy" : "Sell") + " @ 100.0");
        passesOf(f);
        EXPECT_EQ(f->count(Op::place), 1); // once only
    }
}

TEST(AppModelLive, TriggerCrossTable)
{
    struct Case {
        double prev, last;
        bool fires;
    } cases[] = {{99.5, 100.2, true}, {100.5, 100.0, true}, {100.0, 100.5, false}, {99.0, 99.9, false}};
    for (const auto &c : cases) {
        Desk d;
        AppModel &m = d.buildLive();
        auto f = d.last();
        setMarket(f, c.prev, 0);
        passesOf(f);
        EXPECT_DOUBLE_EQ(m.liveTriggerPrevRef(), c.prev); // followed while no trigger waits
        m.setLimitPrice(100.0);
        m.trigger(Side::buy);
        setMarket(f, c.last, 0);
        passesOf(f, 4);
        EXPECT_EQ(f->count(Op::place), c.fires ? 1 : 0) << c.prev << " -> " << c.last;
    }
}

TEST(AppModelLive, RefusedTriggerIsDroppedTransportFailureRetried)
{
    Desk d;
    AppModel &m = d.buildLive();
    auto f = d.last();
    m.setLimitPrice(100.0);
    m.trigger(Side::buy);
    f->failNext(Op::place, ExchangeError::api(QStringLiteral("Insufficient balance")));
    setMarket(f, 0, 0, {lvl(99.9, 1)}, {lvl(100.1, 1)});
    ASSERT_TRUE(spinUntil([&] { return m.lastError().has_value(); }));
    EXPECT_EQ(m.lastError(), QStringLiteral("Insufficient balance"));
    passesOf(f);
    EXPECT_EQ(f->count(Op::place), 1); // not re-sent every pass
    EXPECT_TRUE(m.liveTriggers().empty());

    setMarket(f, 0, 0, {lvl(99, 1)}, {lvl(99.5, 1)});
    passesOf(f);
    m.trigger(Side::sell);
    const QString id = m.liveTriggers().front().id;
    f->failNext(Op::place, ExchangeError::network(QStringLiteral("Network error")));
    setMarket(f, 0, 0, {lvl(99.9, 1)}, {lvl(100.1, 1)});
    ASSERT_TRUE(spinUntil([&] { return f->count(Op::place) == 3; })); // failed, put back, fired again
    EXPECT_EQ(f->callsOf(Op::place)[2].request.side, Side::sell);
    EXPECT_TRUE(m.liveTriggers().empty());
    Q_UNUSED(id);
}

TEST(AppModelLive, TwoTriggersFirstFailsSecondStillSent)
{
    Desk d;
    AppModel &m = d.buildLive();
    auto f = d.last();
    m.setLimitPrice(100.0);
    m.trigger(Side::buy);
    m.trigger(Side::sell);
    const QString first = m.liveTriggers()[0].id;
    f->failNext(Op::place, ExchangeError::network(QStringLiteral("Network error")));
    f->hold(Op::snapshot);
    setMarket(f, 0, 0, {lvl(99.9, 1)}, {lvl(100.1, 1)});
    f->release(Op::snapshot);
    ASSERT_TRUE(spinUntil([&] { return f->count(Op::place) >= 2; }));
    EXPECT_EQ(f->callsOf(Op::place)[1].request.side, Side::sell);
}

TEST(AppModelLive, TrailingStopFollowsAndTakeProfitExits)
{
    Desk d;
    AppModel &m = d.buildLive();
    auto f = d.last();
    f->state().positions = {longPosition(100.0)};
    setMarket(f, 100, 100);
    passesOf(f);
    m.setTrailSLEnabled(true); // 30 ticks of 0.1 = 3.0
    m.setTrailTPEnabled(true); // 20 ticks = 2.0
    m.applyTPSL();
    ASSERT_TRUE(spinUntil([&] { return m.lastFlash() == QStringLiteral("Trailing exit updated"); }));
    EXPECT_NEAR(*m.liveTrailSLOffset(), 3.0, 1e-9);
    EXPECT_NEAR(*m.liveTrailTPOffset(), 2.0, 1e-9);
    ASSERT_EQ(f->count(Op::setTPSL), 1);
    EXPECT_FALSE(f->callsOf(Op::setTPSL)[0].takeProfit); // the take-profit is trailed by the desk
    EXPECT_NEAR(*f->callsOf(Op::setTPSL)[0].stopLoss, 97.0, 1e-9);

    struct Step {
        double mark;
        std::optional<double> pushed;
    } steps[] = {{101.0, 98.0}, {105.0, 102.0}, {104.0, std::nullopt}};
    for (const auto &s : steps) {
        const int before = f->count(Op::setTPSL);
        setMarket(f, s.mark, s.mark);
        passesOf(f, 4);
        if (s.pushed) {
            ASSERT_GT(f->count(Op::setTPSL), before) << s.mark;
            EXPECT_NEAR(*f->callsOf(Op::setTPSL).back().stopLoss, *s.pushed, 1e-9) << s.mark;
        } else {
            EXPECT_EQ(f->count(Op::setTPSL), before) << s.mark;
        }
    }
    EXPECT_EQ(m.liveTrailExtreme(), 105.0);
    setMarket(f, 103.0, 103.0); // 105 - 2: the trailing take-profit closes
    ASSERT_TRUE(spinUntil([&] { return f->count(Op::closePosition) == 1; }));
    // The trail ends once a read after the close shows the position gone.
    ASSERT_TRUE(spinUntil([&] { return !m.liveTrailTPOffset(); }));
    EXPECT_FALSE(m.liveTrailSLOffset());
    EXPECT_FALSE(m.liveTrailExtreme());
    passesOf(f);
    EXPECT_EQ(f->count(Op::closePosition), 1);
}

TEST(AppModelLive, FailedTrailingCloseKeepsTheStateAndShowsTheError)
{
    Desk d;
    AppModel &m = d.buildLive();
    auto f = d.last();
    f->state().positions = {longPosition(100.0, Side::sell)};
    setMarket(f, 100, 100);
    passesOf(f);
    m.setTrailTPEnabled(true);
    m.applyTPSL();
    setMarket(f, 97, 97);
    passesOf(f);
    EXPECT_EQ(m.liveTrailExtreme(), 97.0);
    f->failAlways(Op::closePosition, ExchangeError::api(QStringLiteral("Position is locked")));
    m.setLastFlash(std::nullopt);
    setMarket(f, 99, 99); // 97 + 2: exit
    ASSERT_TRUE(spinUntil([&] { return m.lastError().has_value(); }));
    EXPECT_EQ(m.lastError(), QStringLiteral("Position is locked"));
    EXPECT_FALSE(m.lastFlash());
    EXPECT_NEAR(*m.liveTrailTPOffset(), 2.0, 1e-9);
    EXPECT_EQ(m.liveTrailExtreme(), 97.0);
    bool exitFlashed = false;
    QObject::connect(&m, &AppModel::lastFlashChanged,
                     [&] { exitFlashed = exitFlashed || m.lastFlash() == QStringLiteral("Trailing exit updated"); });
    f->clearFailures(); // the kept state exits on the next pass
    ASSERT_TRUE(spinUntil([&] { return exitFlashed; }));
    EXPECT_FALSE(m.liveTrailTPOffset());
    EXPECT_TRUE(f->state().positions.empty());
}

TEST(AppModelLive, LadderExamplesAndFailures)
{
    Desk d;
    AppModel &m = d.buildLive();
    m.changeSymbol(halfTick());
    ASSERT_TRUE(spinUntil([&] { return m.liveAdapter() == d.last() && m.isLoopRunning(AppModel::livePumpSlot); }));
    auto f = d.last();
    setMarket(f, 0, 0, {lvl(99.5, 1)}, {lvl(100.5, 1)}); // mid 100.0
    passesOf(f);
    m.setLadderLevels(3);
    m.setQty(0.0004);
    m.placeLadder(Side::buy);
    ASSERT_TRUE(spinUntil([&] { return m.lastFlash() == QStringLiteral("Ladder Buy ×3"); }));
    auto placed = f->callsOf(Op::place);
    ASSERT_EQ(placed.size(), 3u);
    const double buyPrices[] = {99.0, 98.0, 97.0};
    for (int i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(*placed[std::size_t(i)].request.price, buyPrices[i]);
        EXPECT_NEAR(placed[std::size_t(i)].request.qty, 0.001, 1e-12);
        EXPECT_EQ(placed[std::size_t(i)].request.type, OrderType::limit);
    }
    m.placeLadder(Side::sell);
    ASSERT_TRUE(spinUntil([&] { return f->count(Op::place) == 6; }));
    EXPECT_DOUBLE_EQ(*f->callsOf(Op::place)[5].request.price, 103.0);

    // Stops at its first failure: no flash, the error stays.
    m.setLastFlash(std::nullopt);
    m.setLadderLevels(5);
    f->succeedNext(Op::place);
    f->failNext(Op::place, ExchangeError::api(QStringLiteral("Too many orders")));
    m.placeLadder(Side::buy);
    ASSERT_TRUE(spinUntil([&] { return m.lastError().has_value(); }));
    drainEvents();
    EXPECT_EQ(f->count(Op::place), 8);
    EXPECT_EQ(m.lastError(), QStringLiteral("Too many orders"));
    EXPECT_FALSE(m.lastFlash());

    // Halted: only a reduce-only ladder goes out.
    m.risk().setHalted(true);
    m.placeLadder(Side::sell);
    drainEvents();
    EXPECT_EQ(f->count(Op::place), 8);
    EXPECT_TRUE(m.lastError()->startsWith(QStringLiteral("Risk halt")));
    m.setReduceOnly(true);
    m.setLadderLevels(2);
    m.placeLadder(Side::sell);
    ASSERT_TRUE(spinUntil([&] { return f->count(Op::place) == 10; }));
    EXPECT_TRUE(f->callsOf(Op::place)[9].request.reduceOnly);

    // No reference price: nothing sent, and the line says why.
    setMarket(f, 0, 0);
    passesOf(f);
    m.setLastError(std::nullopt);
    m.placeLadder(Side::sell);
    drainEvents();
    EXPECT_EQ(f->count(Op::place), 10);
    EXPECT_EQ(m.lastError(), m.t(QStringLiteral("error.noBookPrice"), {m.instrument().symbol}));
}

TEST(AppModelLive, AttachExamples)
{
    struct Case {
        const char *name;
        Side side;
        double mark, last;
        Instrument instrument;
        const char *tpText, *slText;
        bool trailTP, trailSL;
        int slTicks;
        std::optional<double> sentTP, sentSL;
        const char *flash;
    };
    Instrument whole = halfTick();
    whole.tickSize = 1.0;
    const Case cases[] = {
        {"worked example", Side::buy, 100, 100, halfTick(), "105", "", false, true, 30, 105.0, 85.0, "Trailing exit updated"},
        {"typed stop wins", Side::buy, 100, 100, halfTick(), "105", "90", false, true, 30, 105.0, 90.0, "Trailing exit updated"},
        {"trailed take-profit not sent", Side::buy, 100, 100, halfTick(), "105", "", true, false, 30, std::nullopt, std::nullopt, "Trailing exit updated"},
        {"short from last", Side::sell, 0, 200, whole, "", "", false, true, 10, std::nullopt, 210.0, "Trailing exit updated"},
        {"nothing typed", Side::buy, 100, 100, halfTick(), "", "", false, false, 30, std::nullopt, std::nullopt, "TP/SL updated"},
    };
    for (const auto &c : cases) {
        Desk d;
        AppModel &m = d.buildLive();
        m.changeSymbol(c.instrument);
        ASSERT_TRUE(spinUntil([&] { return m.liveAdapter() == d.last() && m.isLoopRunning(AppModel::livePumpSlot); }));
        auto f = d.last();
        Position p = longPosition(100, c.side);
        p.symbol = c.instrument.symbol;
        f->state().positions = {p};
        setMarket(f, c.last, c.mark);
        passesOf(f);
        m.setTakeProfitText(QString::fromUtf8(c.tpText));
        m.setStopLossText(QString::fromUtf8(c.slText));
        m.setTrailTPEnabled(c.trailTP);
        m.setTrailSLEnabled(c.trailSL);
        m.setTrailSLTicks(c.slTicks);
        m.applyTPSL();
        ASSERT_TRUE(spinUntil([&] { return m.lastFlash().has_value(); })) << c.name;
        EXPECT_EQ(m.lastFlash(), QString::fromUtf8(c.flash)) << c.name;
        auto calls = f->callsOf(Op::setTPSL);
        ASSERT_GE(calls.size(), 1u) << c.name;
        EXPECT_EQ(calls[0].takeProfit, c.sentTP) << c.name;
        EXPECT_EQ(calls[0].stopLoss, c.sentSL) << c.name;
        // A trail starts from the price now; without one there is nothing to trail from.
        if (c.trailTP || c.trailSL)
            EXPECT_EQ(m.liveTrailExtreme(), c.mark > 0 ? c.mark : c.last) << c.name;
        else
            EXPECT_FALSE(m.liveTrailExtreme()) << c.name;
    }
}

// Attaching exits refuses a field that does not read, in both modes, before anything changes.
TEST(AppModelLive, AttachRefusesAnUnreadableExitInBothModes)
{
    for (const bool live : {true, false}) {
        SCOPED_TRACE(live ? "live" : "paper");
        Desk d;
        d.prepare = [](FakeExchange &f) { f.state().positions = {longPosition(100.0)}; };
        AppModel &m = live ? d.buildLive() : d.build();
        if (!live) {
            m.market(Side::buy); // paper: a position of the local engine on the simulated book
            ASSERT_EQ(m.positions().size(), 1u);
        } else {
            ASSERT_TRUE(spinUntil([&] { return m.positions().size() == 1; }));
        }
        const double target = live ? 150 : std::round(m.book().mid() + 1000);
        const int attached = live ? d.last()->count(Op::setTPSL) : 0;
        const auto before = m.positions();
        for (const auto &[tp, sl, field] : {std::tuple{"150", "nan", "ticket.sl"}, std::tuple{"2450,5", "", "ticket.tp"},
                                             std::tuple{"abc", "90", "ticket.tp"}, std::tuple{" 150", "-1", "ticket.sl"}}) {
            m.setLastError(std::nullopt);
            m.setLastFlash(std::nullopt);
            m.setTakeProfitText(QString::fromUtf8(tp));
            m.setStopLossText(QString::fromUtf8(sl));
            m.applyTPSL();
            drainEvents();
            EXPECT_EQ(m.lastError(), m.t(QStringLiteral("error.badExitPrice"), {m.t(QString::fromUtf8(field))})) << tp << sl;
            EXPECT_FALSE(m.lastFlash());
            if (live)
                EXPECT_EQ(d.last()->count(Op::setTPSL), attached);
            else
                EXPECT_EQ(m.positions(), before);
        }
        // Spaces around a good price are ignored; an empty field attaches no exit.
        m.setTakeProfitText(QStringLiteral(" %1 ").arg(target, 0, 'f', 0));
        m.setStopLossText(QString());
        m.applyTPSL();
        ASSERT_TRUE(spinUntil([&] { return m.lastFlash().has_value(); }));
        EXPECT_FALSE(m.lastError());
        if (live) {
            const auto calls = d.last()->callsOf(Op::setTPSL);
            ASSERT_EQ(int(calls.size()), attached + 1);
            EXPECT_EQ(calls.back().takeProfit, target);
            EXPECT_EQ(calls.back().stopLoss, std::nullopt);
        } else {
            ASSERT_FALSE(m.positions().empty());
            EXPECT_EQ(m.positions().front().takeProfit, target);
        }
    }
}

TEST(AppModelLive, AttachFailureKeepsTheArmedTrail)
{
    Desk d;
    AppModel &m = d.buildLive();
    auto f = d.last();
    f->state().positions = {longPosition(100.0)};
    ASSERT_TRUE(spinUntil([&] { return m.positions().size() == 1; }));
    // The desk still shows the position the venue has just closed.
    f->failNext(Op::setTPSL, ExchangeError::rejected(QStringLiteral("No Bybit position")));
    m.setTrailSLEnabled(true);
    m.applyTPSL();
    ASSERT_TRUE(spinUntil([&] { return m.lastError().has_value(); }));
    EXPECT_EQ(m.lastError(), QStringLiteral("No Bybit position"));
    EXPECT_FALSE(m.lastFlash());
    EXPECT_TRUE(m.liveTrailSLOffset());
}

TEST(AppModelLive, PaperAttach)
{
    Desk d;
    AppModel &m = d.build();
    m.applyTPSL();
    EXPECT_EQ(m.lastError(), QStringLiteral("No position"));
    m.market(Side::buy);
    const double mark = m.positions().front().mark;
    m.setTakeProfitText(QString::number(mark + 1000.26, 'f', 2));
    m.setStopLossText(QString::number(mark - 1000, 'f', 1));
    m.applyTPSL();
    EXPECT_EQ(m.lastFlash(), QStringLiteral("TP/SL updated"));
    ASSERT_TRUE(m.positions().front().takeProfit);
    EXPECT_NEAR(*m.positions().front().takeProfit, roundToTick(mark + 1000.26, 0.1), 1e-6);
    m.setStopLossText(QString());
    m.setTrailTPEnabled(true);
    m.applyTPSL();
    EXPECT_EQ(m.lastFlash(), QStringLiteral("Trailing exit updated"));
    EXPECT_FALSE(m.positions().front().stopLoss);
    EXPECT_NEAR(*m.positions().front().trailingTPOffset, 2.0, 1e-9);
}

// The reference price, the tick rounding, the quantity floor and the risk switch of a ladder.
TEST(AppModelLive, LadderPriceAndQuantityTable)
{
    struct Case {
        const char *name;
        std::vector<BookLevel> bids, asks;
        double last;
        double qty;
        bool riskDisabledButHalted;
        double price;
        double sentQty;
    };
    const Case cases[] = {
        {"bids only: the last price is the reference", {lvl(49990, 1)}, {}, 50000, 0.002, false, 49999.0, 0.002},
        {"mid 100.26 rounds 99.26 to the tick", {lvl(100.01, 1)}, {lvl(100.51, 1)}, 0, 0.002, false, 99.5, 0.002},
        {"quantity 0 is one step", {lvl(99.5, 1)}, {lvl(100.5, 1)}, 0, 0, false, 99.0, 0.001},
        {"halted but disabled: sent", {lvl(99.5, 1)}, {lvl(100.5, 1)}, 0, 0.002, true, 99.0, 0.002},
    };
    for (const auto &c : cases) {
        Desk d;
        AppModel &m = d.buildLive();
        m.changeSymbol(halfTick());
        ASSERT_TRUE(spinUntil([&] { return m.liveAdapter() == d.last() && m.isLoopRunning(AppModel::livePumpSlot); }));
        auto f = d.last();
        setMarket(f, c.last, 0, c.bids, c.asks);
        passesOf(f);
        if (c.riskDisabledButHalted) {
            m.risk().setEnabled(false);
            m.risk().setHalted(true);
        }
        m.setLadderLevels(1);
        m.setLadderTicks(2);
        m.setQty(c.qty);
        m.placeLadder(Side::buy);
        ASSERT_TRUE(spinUntil([&] { return m.lastFlash() == QStringLiteral("Ladder Buy ×1"); })) << c.name;
        const auto placed = f->callsOf(Op::place);
        ASSERT_EQ(placed.size(), 1u) << c.name;
        EXPECT_NEAR(*placed[0].request.price, c.price, 1e-9) << c.name;
        EXPECT_NEAR(placed[0].request.qty, c.sentQty, 1e-12) << c.name;
        EXPECT_EQ(placed[0].request.timeInForce, QStringLiteral("GTC")) << c.name;
        EXPECT_FALSE(placed[0].request.takeProfit || placed[0].request.stopLoss) << c.name;
    }
}

// A ladder is worked out when it starts: a ticket changed while a level is on its way changes
// nothing of the levels still to go.
TEST(AppModelLive, LadderLevelsKeepTheTicketTheyStartedWith)
{
    Desk d;
    AppModel &m = d.buildLive();
    m.changeSymbol(halfTick());
    ASSERT_TRUE(spinUntil([&] { return m.liveAdapter() == d.last() && m.isLoopRunning(AppModel::livePumpSlot); }));
    auto f = d.last();
    setMarket(f, 0, 0, {lvl(99.5, 1)}, {lvl(100.5, 1)});
    passesOf(f);
    m.setLadderLevels(3);
    m.setQty(0.001);
    f->hold(Op::place);
    m.placeLadder(Side::sell);
    ASSERT_TRUE(spinUntil([&] { return f->waiting(Op::place) == 1; }));
    m.setQty(0.005);
    m.setLadderTicks(4);
    m.setLadderLevels(2); // the count was read at the start
    f->release(Op::place);
    ASSERT_TRUE(spinUntil([&] { return m.lastFlash() == QStringLiteral("Ladder Sell ×3"); }));
    const auto placed = f->callsOf(Op::place);
    ASSERT_EQ(placed.size(), 3u);
    const double qtys[] = {0.001, 0.001, 0.001};
    const double prices[] = {101.0, 102.0, 103.0};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(placed[i].request.qty, qtys[i], 1e-12) << i;
        EXPECT_NEAR(*placed[i].request.price, prices[i], 1e-9) << i;
    }
}

TEST(AppModelLive, PaperLadderRefusedByTheEngineShowsItsErrorWithoutFlash)
{
    Desk d;
    AppModel &m = d.build();
    ASSERT_GT(m.book().mid(), 0);
    m.setQty(1000); // far beyond the paper wallet's margin: the ticket's bound refuses every level
    m.placeLadder(Side::buy);
    EXPECT_EQ(m.lastError(), m.t(QStringLiteral("error.fieldRefused"),
                                 {m.t(QStringLiteral("ticket.qty")),
                                  m.t(QStringLiteral("ticket.qtyAtMost"), {Fmt::orderQty(m.maxOrderQty(), m.instrument())})}));
    EXPECT_FALSE(m.lastFlash());
    EXPECT_TRUE(m.orders().empty());
    // Within the bound, the engine's own refusal: a reduce-only ladder with nothing to reduce.
    m.setQty(0.01);
    m.setReduceOnly(true);
    m.placeLadder(Side::buy);
    EXPECT_EQ(m.lastError(), QStringLiteral("Reduce-only: no position to reduce"));
    EXPECT_FALSE(m.lastFlash());
    EXPECT_TRUE(m.orders().empty());
    m.setReduceOnly(false);
    m.setQty(0.001);
    m.setLadderLevels(3);
    m.placeLadder(Side::buy);
    EXPECT_EQ(m.lastFlash(), QStringLiteral("Ladder Buy ×3"));
    EXPECT_EQ(m.orders().size(), 3u);
}

TEST(AppModelLive, TriggerReferenceFallsBackToTheMark)
{
    Desk d;
    AppModel &m = d.buildLive();
    auto f = d.last();
    setMarket(f, 0, 99.5);
    passesOf(f);
    EXPECT_DOUBLE_EQ(m.liveTriggerPrevRef(), 99.5);
    m.setLimitPrice(100.0);
    m.setTrailSLEnabled(true);
    m.setTakeProfitText(QStringLiteral("110"));
    m.setStopLossText(QStringLiteral("95"));
    m.setQty(0.01);
    m.trigger(Side::buy);
    setMarket(f, 0, 101); // crosses 100 upwards on the mark alone
    ASSERT_TRUE(spinUntil([&] { return f->count(Op::place) == 1; }));
    const OrderRequest r = f->callsOf(Op::place).front().request;
    EXPECT_EQ(r.type, OrderType::market);
    EXPECT_NEAR(r.qty, 0.01, 1e-12);
    EXPECT_EQ(r.takeProfit, 110.0);
    EXPECT_EQ(r.stopLoss, 95.0);
    ASSERT_TRUE(r.trailingSLOffset);
    EXPECT_NEAR(*r.trailingSLOffset, 3.0, 1e-9); // the live trailing distance armed with the trigger
    EXPECT_EQ(r.timeInForce, QStringLiteral("GTC"));
}

// A refused trigger still brings the account into the model before the trailing pass: the
// snapshot after the fired orders is taken whatever became of them.
TEST(AppModelLive, SnapshotAfterFiredTriggersEvenWhenAllFail)
{
    Desk d;
    d.periods.livePump = std::chrono::milliseconds(10'000); // no pump pass gets in the way
    AppModel &m = d.buildLive();
    auto f = d.last();
    drainEvents();
    setMarket(f, 0, 0, {lvl(99.9, 1)}, {lvl(100.1, 1)});
    m.setLimitPrice(100.0);
    m.trigger(Side::buy);
    m.trigger(Side::sell);
    f->failAlways(Op::place, ExchangeError::api(QStringLiteral("Insufficient balance")));
    f->state().orders = {venueOrder("V1", Side::buy, 90)};
    const int before = f->count(Op::snapshot);
    m.cancelOne(QStringLiteral("V1")); // its pull runs the trigger pass
    ASSERT_TRUE(spinUntil([&] { return f->count(Op::place) == 2; }));
    ASSERT_TRUE(spinUntil([&] { return f->count(Op::snapshot) >= before + 2; }));
    drainEvents();
    EXPECT_TRUE(m.liveTriggers().empty()); // both refused: dropped
    EXPECT_EQ(f->count(Op::snapshot), before + 2); // the pull's, then the one after the fired orders
}

// A mode change while a fired trigger is on its way: the rest of that pass belongs to the old
// route, so nothing reaches the new adapter and nothing comes back into the cleared list.
TEST(AppModelLive, FiredTriggersNeverFollowARouteChange)
{
    Desk d;
    AppModel &m = d.buildLive();
    auto f = d.last();
    m.setLimitPrice(100.0);
    m.trigger(Side::buy);
    m.trigger(Side::sell);
    f->hold(Op::place);
    f->failNext(Op::place, ExchangeError::network(QStringLiteral("Network error")));
    setMarket(f, 0, 0, {lvl(99.9, 1)}, {lvl(100.1, 1)});
    ASSERT_TRUE(spinUntil([&] { return f->waiting(Op::place) == 1; }));
    m.changeMode(TradingMode::paper);
    ASSERT_TRUE(spinUntil([&] { return d.last() != f && m.liveAdapter() == d.last(); }));
    auto feed = d.last();
    f->release(Op::place);
    drainEvents();
    EXPECT_EQ(f->count(Op::place), 1);
    EXPECT_EQ(feed->count(Op::place), 0);
    EXPECT_TRUE(m.liveTriggers().empty());
}

TEST(AppModelLive, FailedTrailingCloseAfterARouteChangeRestoresNothing)
{
    Desk d;
    AppModel &m = d.buildLive();
    auto f = d.last();
    f->state().positions = {longPosition(100.0)};
    setMarket(f, 100, 100);
    passesOf(f);
    m.setTrailTPEnabled(true);
    m.applyTPSL();
    setMarket(f, 105, 105);
    passesOf(f);
    f->hold(Op::closePosition);
    f->failNext(Op::closePosition, ExchangeError::network(QStringLiteral("Network error")));
    setMarket(f, 103, 103); // 105 - 2: exit
    ASSERT_TRUE(spinUntil([&] { return f->waiting(Op::closePosition) == 1; }));
    m.changeMode(TradingMode::paper);
    ASSERT_TRUE(spinUntil([&] { return d.last() != f && m.liveAdapter() == d.last(); }));
    f->release(Op::closePosition);
    drainEvents();
    EXPECT_FALSE(m.liveTrailTPOffset());
    EXPECT_FALSE(m.liveTrailExtreme());
}

TEST(AppModelLive, StopIsPushedOnlyWhenItMovesMoreThanHalfATick)
{
    Desk d;
    AppModel &m = d.buildLive();
    auto f = d.last();
    f->state().positions = {longPosition(100.0)};
    setMarket(f, 100, 100);
    passesOf(f);
    m.setTrailSLEnabled(true); // 3.0
    m.applyTPSL();
    ASSERT_TRUE(spinUntil([&] { return f->count(Op::setTPSL) >= 1; }));
    passesOf(f);
    struct Step {
        double shownStop, mark;
        std::optional<double> pushed;
    } steps[] = {{97.96, 101.0, std::nullopt}, {97.96, 101.1, 98.1}, {98.1, 100.0, std::nullopt}};
    for (const auto &s : steps) {
        f->state().positions.front().stopLoss = s.shownStop;
        passesOf(f);
        const int before = f->count(Op::setTPSL);
        setMarket(f, s.mark, s.mark);
        passesOf(f, 4);
        if (s.pushed) {
            ASSERT_GT(f->count(Op::setTPSL), before) << s.mark;
            EXPECT_NEAR(*f->callsOf(Op::setTPSL).back().stopLoss, *s.pushed, 1e-9) << s.mark;
        } else {
            EXPECT_EQ(f->count(Op::setTPSL), before) << s.mark;
        }
    }
}

// Attaching before the venue has sent any price: nothing to trail from yet, so no stop is made
// up and the short position is not taken for one in profit. Once a price comes, the trail starts
// from the position's own entry.
TEST(AppModelLive, AttachWithoutAnyPriceYetSeedsTheTrailLater)
{
    Desk d;
    AppModel &m = d.buildLive();
    auto f = d.last();
    f->state().positions = {longPosition(100.0, Side::sell)};
    setMarket(f, 0, 0);
    passesOf(f);
    m.setTrailTPEnabled(true);
    m.setTrailSLEnabled(true);
    m.applyTPSL();
    ASSERT_TRUE(spinUntil([&] { return m.lastFlash() == QStringLiteral("Trailing exit updated"); }));
    ASSERT_EQ(f->count(Op::setTPSL), 1);
    EXPECT_FALSE(f->callsOf(Op::setTPSL)[0].stopLoss);
    EXPECT_FALSE(m.liveTrailExtreme());
    setMarket(f, 101, 101); // above the entry: a short that never was in profit
    passesOf(f, 4);
    EXPECT_EQ(f->count(Op::closePosition), 0);
    EXPECT_EQ(m.liveTrailExtreme(), 100.0);
    ASSERT_GE(f->count(Op::setTPSL), 2); // the stop stands one distance above the entry
    EXPECT_NEAR(*f->callsOf(Op::setTPSL)[1].stopLoss, 103.0, 1e-9);
}

TEST(AppModelLive, MarketOrderWithTrailingBeforeAnyPriceSeedsTheTrailLater)
{
    Desk d;
    AppModel &m = d.buildLive();
    auto f = d.last();
    setMarket(f, 0, 0);
    passesOf(f);
    m.setConfirmLive(false);
    m.setTrailTPEnabled(true);
    // The venue lists the short its market order opened from the read asked after the answer on.
    f->state().positions = {longPosition(100.0, Side::sell)};
    m.market(Side::sell);
    ASSERT_TRUE(spinUntil([&] { return m.lastFlash() && m.lastFlash()->startsWith(QStringLiteral("Live Sell")); }));
    EXPECT_TRUE(m.liveTrailTPOffset());
    EXPECT_FALSE(m.liveTrailExtreme()) << "an extreme of 0 would read as deep profit for the short";

    setMarket(f, 101, 101); // above the entry: the short has never been in profit
    passesOf(f, 4);
    EXPECT_EQ(f->count(Op::closePosition), 0);
    EXPECT_EQ(m.liveTrailExtreme(), 100.0); // from the fill, not from the first price seen
}

TEST(AppModelLive, FailedTrailingStopMoveIsShownAndRetried)
{
    Desk d;
    AppModel &m = d.buildLive();
    auto f = d.last();
    f->state().positions = {longPosition(100.0)};
    setMarket(f, 100, 100);
    passesOf(f);
    m.setTrailSLEnabled(true); // 3.0 behind the best price
    m.applyTPSL();
    ASSERT_TRUE(spinUntil([&] { return m.lastFlash() == QStringLiteral("Trailing exit updated"); }));
    ASSERT_EQ(f->count(Op::setTPSL), 1);

    // The venue refuses the move: the trader sees it, the stop there has not followed.
    f->failAlways(Op::setTPSL, ExchangeError::api(QStringLiteral("Trigger price is invalid")));
    setMarket(f, 105, 105);
    ASSERT_TRUE(spinUntil([&] { return m.lastError() == QStringLiteral("Trigger price is invalid"); }));
    EXPECT_GE(f->count(Op::setTPSL), 2);

    // The next pass tries again and the move goes through.
    f->clearFailures();
    m.setLastError(std::nullopt);
    ASSERT_TRUE(spinUntil([&] {
        return f->state().positions.front().stopLoss && std::abs(*f->state().positions.front().stopLoss - 102.0) < 1e-9;
    }));
    EXPECT_EQ(m.liveTrailSLOffset(), 3.0);
}
