// Money faults where one path did not see what another did: triggers fired on one pass and a
// cancel, fills a cancel or a close came too late for, a close and what the trader opened after
// it, reads of one contract, a row's cancel made in paper mode, and lines that must match the
// account. The desk model against a scripted venue; the ledger decides each order's next step.

#include "DeskFixture.h"

using namespace vellandor;
using namespace vellandor::test;

namespace {

const QString timedOut = QStringLiteral("Request timed out");

struct Lines {
    QStringList seen;
    QMetaObject::Connection flashes, errors;
    explicit Lines(AppModel &m)
    {
        flashes = QObject::connect(&m, &AppModel::lastFlashChanged, &m, [this, &m] {
            if (m.lastFlash())
                seen << *m.lastFlash();
        });
        errors = QObject::connect(&m, &AppModel::lastErrorChanged, &m, [this, &m] {
            if (m.lastError())
                seen << *m.lastError();
        });
    }
    ~Lines()
    {
        QObject::disconnect(flashes);
        QObject::disconnect(errors);
    }
    bool any(const QString &part) const
    {
        return std::any_of(seen.begin(), seen.end(), [&](const QString &s) { return s.contains(part); });
    }
    std::string all() const { return seen.join(QStringLiteral(" | ")).toStdString(); }
};

int reduceOnlySells(const FakeExchangePtr &f)
{
    int n = 0;
    for (const auto &c : f->callsOf(Op::place))
        if (c.request.reduceOnly && c.request.side == Side::sell)
            ++n;
    return n;
}

Order filledAs(const OrderRequest &request, const QString &id)
{
    Order o = Order::accepted(request, id, request.clientId, 1);
    o.status = OrderStatus::filled;
    o.filledQty = o.qty;
    return o;
}

} // namespace

// Two buy triggers cross on one jump; the first one's order is slow. Z, X or the second trigger's
// row, pressed meanwhile, stops the second: it is never sent.
TEST(AppModelOrderLife, ATriggerFiredOnTheSamePassIsNotSentAfterTheCancel)
{
    enum class Key { bids, all, row };
    for (const Key key : {Key::bids, Key::all, Key::row}) {
        SCOPED_TRACE(int(key));
        Desk d;
        AppModel &m = liveAt(d, 99);
        auto f = d.last();
        m.setLimitPrice(100);
        m.trigger(Side::buy);
        m.setLimitPrice(100.5);
        m.trigger(Side::buy);
        ASSERT_EQ(m.liveTriggers().size(), 2u);
        const QString second = m.liveTriggers().back().id;
        f->hold(Op::place);
        touch(f, 101);
        ASSERT_TRUE(spinUntil([&] { return f->waiting(Op::place) == 1; }));
        touch(f, 99);
        switch (key) {
        case Key::bids: m.cancelBidOrders(); break;
        case Key::all: m.cancelAllOrders(); break;
        case Key::row: m.cancelOrderOf(second, QStringLiteral("BTCUSDT")); break;
        }
        ASSERT_TRUE(spinUntil([&] { return m.lastFlash().has_value() || m.lastError().has_value(); }));
        f->release(Op::place);
        passesOf(f, 6);
        EXPECT_EQ(f->count(Op::place), key == Key::row ? 1 : 1) << "the second trigger went after the cancel";
        EXPECT_TRUE(m.liveTriggers().empty());
    }
}

// Trail SL on and a market buy on its way; Z (or X) comes too late: the buy fills. The line says
// so, and the position is trailed as the buy was sent.
TEST(AppModelOrderLife, AFillTheCancelCameTooLateForIsTrailed)
{
    for (const bool all : {false, true}) {
        SCOPED_TRACE(all ? "X" : "Z");
        Desk d;
        AppModel &m = liveAt(d, 100);
        auto f = d.last();
        m.setTrailSLEnabled(true);
        f->hold(Op::place);
        m.market(Side::buy);
        ASSERT_TRUE(spinUntil([&] { return f->waiting(Op::place) == 1; }));
        Lines lines(m);
        all ? m.cancelAllOrders() : m.cancelBidOrders();
        ASSERT_TRUE(spinUntil([&] { return m.lastFlash().has_value(); }));
        f->state().positions = {venuePosition(Side::buy, 100)};
        f->release(Op::place);
        ASSERT_TRUE(spinUntil([&] { return lines.any(QStringLiteral("had filled before the cancel reached it")); }))
            << lines.all();
        ASSERT_TRUE(m.liveTrailSLOffset().has_value());
        EXPECT_TRUE(m.trailSLEnabled());
        ASSERT_TRUE(spinUntil([&] { return !stopsAsked(f).empty(); })) << "nothing guards the fill";
        EXPECT_LT(stopsAsked(f).front(), 100.0);
    }
}

// Trail SL on, a bid below the market on its way, C: the bid then rests. A close does not chase a
// resting order: the bid is announced as working, trailed once it fills, and the line says so.
TEST(AppModelOrderLife, ABidTheCloseReachedThatRestsIsAnnouncedAndTrailed)
{
    Desk d;
    AppModel &m = liveAt(d, 100);
    auto f = d.last();
    m.setTrailSLEnabled(true);
    f->hold(Op::place);
    m.setLimitPrice(99);
    m.limit(Side::buy);
    ASSERT_TRUE(spinUntil([&] { return f->waiting(Op::place) == 1; }));
    Lines lines(m);
    m.closeFlat();
    ASSERT_TRUE(spinUntil([&] { return lines.any(QStringLiteral("closed once filled")); })) << lines.all();
    f->release(Op::place);
    ASSERT_TRUE(spinUntil([&] { return lines.any(QStringLiteral("rests at the venue after the close of BTCUSDT")); }))
        << lines.all();
    EXPECT_TRUE(lines.any(QStringLiteral("Live Buy")));
    EXPECT_FALSE(m.liveTrailSLOffset().has_value()); // resting: armed at its fill
    // It fills (the venue lists it filled): the trail guards the long.
    for (Order &o : f->state().orders) {
        o.status = OrderStatus::filled;
        o.filledQty = o.qty;
    }
    f->state().positions = {venuePosition(Side::buy, 99)};
    ASSERT_TRUE(spinUntil([&] { return !stopsAsked(f).empty(); })) << lines.all();
    EXPECT_EQ(reduceOnlySells(f), 0);
}

// Trail SL is ticked with no position while a buy trigger waits: what the trigger opens is
// trailed, since the switch reads on when it fires.
TEST(AppModelOrderLife, ATriggerFiredAfterTrailSLWasTickedIsTrailed)
{
    Desk d;
    AppModel &m = liveAt(d, 99);
    auto f = d.last();
    m.setLimitPrice(100);
    m.trigger(Side::buy);
    m.setTrailSLEnabled(true);
    f->state().positions = {venuePosition(Side::buy, 100)};
    touch(f, 100);
    ASSERT_TRUE(spinUntil([&] { return f->count(Op::place) == 1; }));
    EXPECT_TRUE(f->callsOf(Op::place).front().request.trailingSLOffset.has_value());
    ASSERT_TRUE(spinUntil([&] { return !stopsAsked(f).empty(); }));
}

// A limit buy above the ask on its way, C: the venue answers "accepted" and fills it on arrival,
// never listing it. What it opened is closed all the same.
TEST(AppModelOrderLife, AMarketableLimitTheCloseReachedIsClosedThoughNeverListed)
{
    Desk d;
    AppModel &m = liveAt(d, 100);
    auto f = d.last();
    f->setSettleWindow(200ms);
    f->hold(Op::place);
    m.setLimitPrice(101);
    m.limit(Side::buy);
    ASSERT_TRUE(spinUntil([&] { return f->waiting(Op::place) == 1; }));
    Lines lines(m);
    m.closeFlat();
    ASSERT_TRUE(spinUntil([&] { return lines.any(QStringLiteral("closed once filled")); })) << lines.all();
    f->hold(Op::snapshot);
    f->release(Op::place);
    const QString clientId = f->callsOf(Op::place).front().request.clientId;
    ASSERT_TRUE(spinUntil([&] {
        const auto *o = m.orderLedger().find(clientId);
        return o && o->phase == OrderLedger::Phase::placed;
    }));
    // Filled on arrival: never listed, the position holds it, a look-up finds it filled.
    f->state().orders.clear();
    f->state().positions = {venuePosition(Side::buy, 101)};
    f->setLookup(clientId, filledAs(f->callsOf(Op::place).front().request, QStringLiteral("V-1")));
    d.clock->advance(0.3);
    f->release(Op::snapshot);
    ASSERT_TRUE(spinUntil([&] { return reduceOnlySells(f) == 1; })) << lines.all();
    EXPECT_NEAR(f->callsOf(Op::place).back().request.qty, 0.01, 1e-12);
    f->state().positions.clear();
    ASSERT_TRUE(spinUntil([&] { return lines.any(QStringLiteral("filled after the close")); })) << lines.all();
    passesOf(f, 4);
    EXPECT_EQ(reduceOnlySells(f), 1);
    EXPECT_TRUE(m.orderLedger().empty());
}

// A lost buy fills and the account lists its position; C flattens it; the trader buys again; the
// late look-up finds the lost buy filled. The close took it already: the new long is never sold.
TEST(AppModelOrderLife, ALateLookUpNeverSellsWhatTheTraderBoughtAfterTheClose)
{
    Desk d;
    AppModel &m = liveAt(d, 100);
    auto f = d.last();
    f->setSettleWindow(60s);
    f->hold(Op::findOrder);
    f->failNextAfterActing(Op::place, ExchangeError::outcomeUnknown(timedOut));
    m.market(Side::buy);
    ASSERT_TRUE(spinUntil([&] { return m.unknownOrders().size() == 1; }));
    const OrderRequest lost = f->callsOf(Op::place).front().request;
    f->state().positions = {venuePosition(Side::buy, 100)};
    passesOf(f, 2);
    m.closeFlat();
    ASSERT_TRUE(spinUntil([&] { return f->count(Op::closePosition) == 1 && f->state().positions.empty(); }));
    passesOf(f, 2);
    m.market(Side::buy); // the trader's new long
    ASSERT_TRUE(spinUntil([&] { return f->count(Op::place) == 2; }));
    f->state().positions = {venuePosition(Side::buy, 100)};
    f->setLookup(lost.clientId, filledAs(lost, QStringLiteral("V-1")));
    f->release(Op::findOrder);
    ASSERT_TRUE(spinUntil([&] { return m.unknownOrders().empty(); }));
    passesOf(f, 8);
    EXPECT_EQ(reduceOnlySells(f), 0) << "the close sold the trader's new long";
    ASSERT_EQ(f->state().positions.size(), 1u);
    EXPECT_TRUE(m.orderLedger().reaches().empty());
}

// The trail's own close is accepted; before the next read the trader buys the dip. That read's
// long is the new buy, not a remainder of the old one: it is not sold, and it is trailed from its
// own entry.
TEST(AppModelOrderLife, TheTrailsCloseNeverTakesABuyMadeAfterIt)
{
    Desk d;
    AppModel &m = liveAt(d, 100);
    auto f = d.last();
    f->state().positions = {venuePosition(Side::buy, 100.0)};
    passesOf(f);
    m.setTrailSLEnabled(true);
    m.applyTPSL();
    setMark(f, 104.0);
    ASSERT_TRUE(spinUntil([&] { return !f->state().positions.empty() && f->state().positions.front().stopLoss == 101.0; }));
    Lines lines(m);
    // The stop is gone and the price has passed it: the desk closes; the read after is held.
    f->hold(Op::closePosition);
    setMark(f, 100.5);
    f->state().positions.front().stopLoss.reset();
    ASSERT_TRUE(spinUntil([&] { return f->waiting(Op::closePosition) == 1; }));
    f->hold(Op::snapshot);
    f->release(Op::closePosition);
    ASSERT_TRUE(spinUntil([&] { return f->state().positions.empty(); }));
    drainEvents(20);
    // The trader buys the dip before the next read.
    m.market(Side::buy);
    ASSERT_TRUE(spinUntil([&] { return f->count(Op::place) == 1; }));
    f->state().positions = {venuePosition(Side::buy, 100.5)};
    f->release(Op::snapshot);
    passesOf(f, 8);
    EXPECT_EQ(f->count(Op::closePosition), 1) << lines.all();
    EXPECT_EQ(reduceOnlySells(f), 0) << lines.all();
    EXPECT_FALSE(lines.any(QStringLiteral("closing it again"))) << lines.all();
    ASSERT_EQ(f->state().positions.size(), 1u);
    EXPECT_TRUE(m.trailSLEnabled()) << "the new long was sent with the trail on";
}

// On a venue whose reads list only the contract on screen: a bid's cancel that the venue keeps
// refusing, and the close owed for an entry that fills while the desk looks at ETHUSDT, are kept
// through the look and done back on BTCUSDT, not dropped because ETHUSDT's reads do not list them.
TEST(AppModelOrderLife, WhatIsOwedOnAContractSurvivesALookAtAnother)
{
    Desk d;
    d.prepare = [](FakeExchange &f) {
        f.setReadsEveryContract(false);
        f.state().balance = Balance{QStringLiteral("USDT"), 1000, 1000, 0, 0, 0};
        touch(f.shared_from_this(), 100);
    };
    AppModel &m = d.buildLive();
    m.setConfirmLive(false);
    auto btc = d.last();
    // A bid on its way, then Z: placed, its cancel refused for now.
    btc->setSettleWindow(100ms);
    btc->hold(Op::place);
    m.setLimitPrice(99);
    m.limit(Side::buy);
    ASSERT_TRUE(spinUntil([&] { return btc->waiting(Op::place) == 1; }));
    btc->failAlways(Op::cancel, ExchangeError::api(QStringLiteral("busy")));
    m.cancelBidOrders();
    ASSERT_TRUE(spinUntil([&] { return m.lastFlash().has_value(); }));
    btc->release(Op::place);
    ASSERT_TRUE(spinUntil([&] { return btc->count(Op::cancel) >= 1; }));
    // A market buy on its way, then C: no position yet, so it waits for the fill.
    btc->hold(Op::place);
    m.market(Side::buy);
    ASSERT_TRUE(spinUntil([&] { return btc->waiting(Op::place) == 1; }));
    m.closeFlat();
    ASSERT_TRUE(spinUntil([&] { return m.lastFlash() && m.lastFlash()->contains(QStringLiteral("closed once filled")); }));

    // A look at ETHUSDT; meanwhile the buy fills on BTCUSDT.
    const Instrument eth = Instrument::named(QStringLiteral("ETHUSDT"), Instrument::catalog());
    m.changeSymbol(eth);
    ASSERT_TRUE(spinUntil([&] { return d.adapters.size() >= 2 && m.liveAdapter() == d.last() && m.instrument().symbol == eth.symbol; }));
    auto ethVenue = d.last();
    btc->release(Op::place);
    d.clock->advance(1);
    passesOf(ethVenue, 6);
    EXPECT_EQ(ethVenue->count(Op::cancel), 0);
    EXPECT_EQ(ethVenue->count(Op::place), 0) << "a close of BTCUSDT went through the ETHUSDT connection";
    ASSERT_EQ(m.unknownOrderStates().size(), 1u) << "the bid's cancel was dropped";
    EXPECT_TRUE(m.unknownOrderStates().front().cancelAsked);
    EXPECT_EQ(m.orderLedger().reaches().size(), 1u) << "the close owed was dropped";

    // Back on BTCUSDT: the venue lists the bid and the long; both are done there.
    const QString bidId = btc->callsOf(Op::place).front().request.clientId;
    const Order resting = Order::accepted(btc->callsOf(Op::place).front().request, QStringLiteral("V-1"), bidId, 1);
    d.prepare = [resting](FakeExchange &f) {
        f.setReadsEveryContract(false);
        f.state().balance = Balance{QStringLiteral("USDT"), 1000, 1000, 0, 0, 0};
        touch(f.shared_from_this(), 100);
        f.state().positions = {venuePosition(Side::buy, 100)};
        f.state().orders = {resting};
    };
    m.changeSymbol(Instrument::named(QStringLiteral("BTCUSDT"), Instrument::catalog()));
    ASSERT_TRUE(spinUntil([&] { return d.adapters.size() >= 3 && m.liveAdapter() == d.last() && m.instrument().symbol == QStringLiteral("BTCUSDT"); }));
    auto back = d.last();
    ASSERT_TRUE(spinUntil([&] { return back->count(Op::cancel) >= 1 && reduceOnlySells(back) == 1; }))
        << back->count(Op::cancel) << " " << reduceOnlySells(back);
    EXPECT_EQ(back->callsOf(Op::cancel).front().orderId, QStringLiteral("V-1"));
    back->state().positions.clear();
    ASSERT_TRUE(spinUntil([&] { return m.orderLedger().empty(); }));
}

// A live bid's reply is lost; in paper mode its row's cancel is kept (the paper engine never had
// it), and back in live the bid is cancelled the moment the venue lists it, never announced.
TEST(AppModelOrderLife, ARowCancelMadeInPaperModeReachesTheLiveOrder)
{
    Desk d;
    AppModel &m = liveAt(d, 100);
    auto f = d.last();
    f->setSettleWindow(60s);
    f->hold(Op::findOrder);
    f->failNextAfterActing(Op::place, ExchangeError::outcomeUnknown(timedOut));
    m.setLimitPrice(99);
    m.limit(Side::buy);
    ASSERT_TRUE(spinUntil([&] { return m.unknownOrders().size() == 1; }));
    const QString clientId = m.unknownOrders().front().clientId;
    m.changeMode(TradingMode::paper);
    ASSERT_TRUE(spinUntil([&] { return m.mode() == TradingMode::paper; }));
    ASSERT_EQ(m.unknownOrderStates().size(), 1u);
    EXPECT_FALSE(m.unknownOrderStates().front().checked);
    m.cancelOrderOf(clientId, QStringLiteral("BTCUSDT"));
    ASSERT_TRUE(spinUntil([&] { return !m.unknownOrderStates().empty() && m.unknownOrderStates().front().cancelAsked; }));
    EXPECT_FALSE(m.lastError().has_value()) << m.lastError()->toStdString();

    Lines lines(m);
    m.changeMode(TradingMode::live);
    ASSERT_TRUE(spinUntil([&] { return m.mode() == TradingMode::live && m.liveAdapter() == d.last(); }));
    auto back = d.last();
    Order resting = Order::accepted(m.unknownOrders().front(), QStringLiteral("V-1"), clientId, 1);
    back->state().orders = {resting};
    ASSERT_TRUE(spinUntil([&] { return back->count(Op::cancel) == 1; })) << lines.all();
    EXPECT_EQ(back->callsOf(Op::cancel).front().orderId, QStringLiteral("V-1"));
    EXPECT_FALSE(lines.any(QStringLiteral("Live Buy"))) << lines.all();
}

// Lines that must match the account: a reduce-only sell that filled before X reached it says so
// without claiming a position stands; Z after a ladder has sent its last level stops no ladder.
TEST(AppModelOrderLife, LinesSayWhatTheAccountShows)
{
    {
        Desk d;
        AppModel &m = liveAt(d, 100);
        auto f = d.last();
        f->state().positions = {venuePosition(Side::buy, 100)};
        passesOf(f);
        m.setReduceOnly(true);
        f->hold(Op::place);
        m.market(Side::sell);
        ASSERT_TRUE(spinUntil([&] { return f->waiting(Op::place) == 1; }));
        Lines lines(m);
        m.cancelAllOrders();
        ASSERT_TRUE(spinUntil([&] { return m.lastFlash().has_value(); }));
        f->state().positions.clear(); // the sell filled: flat
        f->release(Op::place);
        ASSERT_TRUE(spinUntil([&] { return lines.any(QStringLiteral("had filled before the cancel reached it")); }))
            << lines.all();
        EXPECT_FALSE(lines.any(QStringLiteral("the position stands"))) << lines.all();
    }
    {
        Desk d;
        AppModel &m = liveAt(d, 100);
        auto f = d.last();
        m.setLadderLevels(2);
        f->hold(Op::place);
        m.placeLadder(Side::buy);
        ASSERT_TRUE(spinUntil([&] { return f->waiting(Op::place) == 1; }));
        f->release(Op::place);
        f->hold(Op::place);
        ASSERT_TRUE(spinUntil([&] { return f->waiting(Op::place) == 1 && f->count(Op::place) == 2; }));
        m.cancelBidOrders();
        ASSERT_TRUE(spinUntil([&] { return m.lastFlash().has_value() || m.lastError().has_value(); }));
        const QString said = m.lastFlash().value_or(m.lastError().value_or(QString()));
        EXPECT_FALSE(said.contains(QStringLiteral("ladder stopped"))) << said.toStdString();
        f->release(Op::place);
        passesOf(f, 4);
        EXPECT_EQ(f->count(Op::place), 2);
    }
}
