// A live order whose reply was lost: settled as "not placed" only once the venue can no longer take
// it, put back as a trigger only on the route it fired on, given its trail and exits whenever it
// turns out placed, and kept in sight until it is settled. The desk model against a scripted venue.

#include "DeskFixture.h"

#include <set>

using namespace vellandor;
using namespace vellandor::test;

namespace {

// A live desk with the market at 99 and a local buy trigger waiting at 100.
AppModel &withBuyTriggerAt100(Desk &d)
{
    AppModel &m = liveAt(d, 99);
    m.setLimitPrice(100);
    m.trigger(Side::buy);
    EXPECT_EQ(m.liveTriggers().size(), 1u);
    return m;
}

Position longAt(double entry, double qty = 0.01)
{
    Position p;
    p.symbol = QStringLiteral("BTCUSDT");
    p.side = Side::buy;
    p.qty = qty;
    p.entry = entry;
    return p;
}

// The order as the venue lists it once it has taken it: filled.
Order filledAtVenue(const FakeExchange::Call &placed, const QString &id)
{
    Order o;
    o.id = id;
    o.clientId = placed.request.clientId;
    o.symbol = placed.request.symbol;
    o.side = placed.request.side;
    o.type = placed.request.type;
    o.qty = placed.request.qty;
    o.filledQty = placed.request.qty;
    o.status = OrderStatus::filled;
    return o;
}

const QString timedOut = QStringLiteral("Request timed out");
const QString notPlaced = QStringLiteral("Buy 0.010 BTCUSDT was not placed: the venue has no such order");

} // namespace

// ---- Settled only when the venue can no longer take it --------------------------------------

// The fired trigger's order times out and the venue has not listed it yet when asked: "not found"
// inside the venue's window proves nothing, so the trigger does not come back and fire a second
// order. The venue lists it a few passes later: settled as placed, one order in all.
TEST(AppModelUnknownOrders, AnOrderTheVenueListsLateIsSentOnce)
{
    Desk d;
    AppModel &m = withBuyTriggerAt100(d);
    auto f = d.last();
    f->setSettleWindow(300ms);
    f->failNext(Op::place, ExchangeError::outcomeUnknown(timedOut));
    touch(f, 100);
    ASSERT_TRUE(spinUntil([&] { return f->count(Op::place) == 1; }));
    ASSERT_TRUE(spinUntil([&] { return f->count(Op::findOrder) >= 3; })); // asked, "no such order", asked again
    passesOf(f, 4); // the market still touches 100 on every pass
    EXPECT_EQ(f->count(Op::place), 1);
    EXPECT_TRUE(m.liveTriggers().empty());
    ASSERT_EQ(m.unknownOrders().size(), 1u);
    EXPECT_EQ(m.lastError(), QStringLiteral("Buy 0.010 BTCUSDT: order state unknown — checking"));

    // The venue took it after all: the look-up finds it filled and the fill shows in the account.
    f->setLookup(f->callsOf(Op::place).front().request.clientId, filledAtVenue(f->callsOf(Op::place).front(), QStringLiteral("V-77")));
    f->state().positions = {longAt(100)};
    ASSERT_TRUE(spinUntil([&] { return m.unknownOrders().empty(); }));
    EXPECT_EQ(m.lastFlash(), QStringLiteral("Trigger fired Buy @ 100.0"));
    passesOf(f, 4);
    EXPECT_EQ(f->count(Op::place), 1);
    EXPECT_TRUE(m.liveTriggers().empty());
}

// The venue never takes it. Look-ups inside its window settle nothing, however many passes run;
// one asked before the window ended and answered after it settles nothing either. Only a look-up
// made after the window settles it as not placed, and the trigger then waits again on its route.
TEST(AppModelUnknownOrders, NotPlacedOnlyByALookUpMadeAfterTheWindow)
{
    Desk d;
    AppModel &m = withBuyTriggerAt100(d);
    auto f = d.last();
    f->setSettleWindow(300ms);
    f->failNext(Op::place, ExchangeError::outcomeUnknown(timedOut));
    touch(f, 100);
    ASSERT_TRUE(spinUntil([&] { return f->count(Op::place) == 1; }));
    touch(f, 99); // off the trigger, so a trigger put back would not fire at once
    passesOf(f, 6);
    EXPECT_GE(f->count(Op::findOrder), 3);
    EXPECT_EQ(m.unknownOrders().size(), 1u);
    EXPECT_TRUE(m.liveTriggers().empty());
    EXPECT_NE(m.lastError(), notPlaced);

    // A look-up asked inside the window whose answer comes after it.
    f->hold(Op::findOrder);
    ASSERT_TRUE(spinUntil([&] { return f->waiting(Op::findOrder) == 1; }));
    d.clock->advance(0.3);
    f->release(Op::findOrder);
    f->hold(Op::findOrder);
    ASSERT_TRUE(spinUntil([&] { return f->waiting(Op::findOrder) == 1; })); // the next one, asked late enough
    EXPECT_EQ(m.unknownOrders().size(), 1u);
    EXPECT_TRUE(m.liveTriggers().empty());
    f->release(Op::findOrder);
    ASSERT_TRUE(spinUntil([&] { return m.unknownOrders().empty(); }));
    EXPECT_EQ(m.lastError(), notPlaced);
    ASSERT_EQ(m.liveTriggers().size(), 1u);
    touch(f, 100);
    ASSERT_TRUE(spinUntil([&] { return f->count(Op::place) == 2; }));
}

// ---- A trigger comes back only on its own route ---------------------------------------------

// A slow look-up outlives a contract round trip (BTC, ETH, BTC again). Its "no such order" then
// belongs to a route the desk has left: the trigger is gone, the trader is told, nothing fires on
// the new connection although the market touches the old trigger's price there.
TEST(AppModelUnknownOrders, ALateAnswerAfterARoundTripRevivesNoTrigger)
{
    Desk d;
    AppModel &m = withBuyTriggerAt100(d);
    auto f = d.last();
    f->failNext(Op::place, ExchangeError::outcomeUnknown(timedOut));
    f->hold(Op::findOrder);
    touch(f, 100);
    ASSERT_TRUE(spinUntil([&] { return f->waiting(Op::findOrder) == 1; }));
    const Instrument btc = m.instrument();
    m.changeSymbol(Instrument::catalog()[1]);
    ASSERT_TRUE(spinUntil([&] { return m.liveAdapter() == d.last() && d.last() != f && d.last()->isConnected(); }));
    d.prepare = [](FakeExchange &venue) { // the same wallet, and BTC touches 100 again
        venue.state().balance = Balance{QStringLiteral("USDT"), 1000, 1000, 0, 0, 0};
        touch(venue.shared_from_this(), 100);
    };
    m.changeSymbol(btc);
    ASSERT_TRUE(spinUntil([&] {
        return m.instrument().symbol == QStringLiteral("BTCUSDT") && m.liveAdapter() == d.last()
               && d.last()->isConnected() && m.isLoopRunning(AppModel::livePumpSlot);
    }));
    auto back = d.last();
    passesOf(back, 2);
    f->release(Op::findOrder);
    ASSERT_TRUE(spinUntil([&] { return m.unknownOrders().empty(); }));
    EXPECT_EQ(m.lastError(), QStringLiteral("Buy 0.010 BTCUSDT was not placed: the venue has no such order. Its trigger "
                                            "at 100.0 is gone: it fired on a market or connection the desk has since left"))
        << m.lastError().value_or(QString()).toStdString();
    EXPECT_TRUE(m.liveTriggers().empty());
    passesOf(back, 4);
    for (const auto &venue : d.adapters)
        EXPECT_EQ(venue->count(Op::place), venue == f ? 1 : 0);
}

// The same with an adapter that keeps itself across contracts (one object for every connection):
// back on BTCUSDT through the very adapter the trigger fired on, the route is still gone, since
// the desk left it in between.
TEST(AppModelUnknownOrders, ARoundTripThroughTheSameAdapterStillLeavesTheRoute)
{
    Desk d;
    auto venue = std::make_shared<FakeExchange>(ExchangeID::bybit);
    venue->state().balance = Balance{QStringLiteral("USDT"), 1000, 1000, 0, 0, 0};
    touch(venue, 99);
    d.saveKeys(ExchangeID::bybit);
    AppModelServices services = d.services();
    services.adapterFactory = [venue](ExchangeID) -> ExchangePtr { return venue; };
    d.model = std::make_unique<AppModel>(std::move(services));
    AppModel &m = *d.model;
    const auto connectedOn = [&](const QString &symbol, int connects) {
        return spinUntil([&] {
            return m.instrument().symbol == symbol && venue->count(Op::connect) >= connects
                   && m.connection() == ConnectionState::connected && m.liveAdapter() == venue
                   && m.isLoopRunning(AppModel::livePumpSlot) && m.mode() == TradingMode::live;
        });
    };
    m.start();
    ASSERT_TRUE(spinUntil([&] { return venue->count(Op::connect) == 1 && m.connection() == ConnectionState::connected; }));
    m.changeMode(TradingMode::live);
    ASSERT_TRUE(connectedOn(QStringLiteral("BTCUSDT"), 2));
    m.setConfirmLive(false);
    m.setLimitPrice(100);
    m.trigger(Side::buy);
    ASSERT_EQ(m.liveTriggers().size(), 1u);
    venue->failNext(Op::place, ExchangeError::outcomeUnknown(timedOut));
    venue->hold(Op::findOrder);
    touch(venue, 100); // and there it stays: a trigger put back would fire at once
    ASSERT_TRUE(spinUntil([&] { return venue->waiting(Op::findOrder) == 1; }));
    const Instrument btc = m.instrument();
    m.changeSymbol(Instrument::catalog()[1]);
    ASSERT_TRUE(connectedOn(QStringLiteral("ETHUSDT"), 3));
    m.changeSymbol(btc);
    ASSERT_TRUE(connectedOn(QStringLiteral("BTCUSDT"), 4));
    passesOf(venue, 2);
    venue->release(Op::findOrder);
    ASSERT_TRUE(spinUntil([&] { return m.unknownOrders().empty(); }));
    EXPECT_TRUE(m.lastError() && m.lastError()->contains(QStringLiteral("Its trigger at 100.0 is gone")))
        << m.lastError().value_or(QString()).toStdString();
    passesOf(venue, 4);
    EXPECT_TRUE(m.liveTriggers().empty());
    EXPECT_EQ(venue->count(Op::place), 1);
}

// ---- What a placed order gets, however late it turns out placed -----------------------------

// A market order sent with the trailing stop on, whose reply was lost and which the look-up finds
// filled: the trail is armed for the new position and its stop stands at the venue.
TEST(AppModelUnknownOrders, AMarketOrderFoundFilledGetsItsTrail)
{
    Desk d;
    AppModel &m = liveAt(d, 100);
    auto f = d.last();
    m.setTrailSLEnabled(true);
    m.setTrailSLTicks(30); // 3.0 with BTC's tick of 0.1
    f->hold(Op::findOrder);
    f->failNextAfterActing(Op::place, ExchangeError::outcomeUnknown(timedOut));
    m.market(Side::buy);
    ASSERT_TRUE(spinUntil([&] { return f->waiting(Op::findOrder) == 1; }));
    EXPECT_FALSE(m.liveTrailSLOffset());
    f->state().positions = {longAt(100)};
    f->release(Op::findOrder);
    ASSERT_TRUE(spinUntil([&] { return m.unknownOrders().empty(); }));
    EXPECT_TRUE(m.lastFlash() && m.lastFlash()->startsWith(QStringLiteral("Live Buy "))) << m.lastFlash().value_or(QString()).toStdString();
    ASSERT_TRUE(m.liveTrailSLOffset());
    EXPECT_NEAR(*m.liveTrailSLOffset(), 3.0, 1e-9);
    ASSERT_TRUE(spinUntil([&] { return !stopsAsked(f).empty(); }));
    EXPECT_NEAR(stopsAsked(f).front(), 97.0, 1e-9);
    ASSERT_TRUE(spinUntil([&] { return !m.positions().empty() && m.positions().front().stopLoss; }));
    EXPECT_NEAR(*m.positions().front().stopLoss, 97.0, 1e-9);
    EXPECT_EQ(f->count(Op::place), 1);
}

// A limit order with the trailing stop on whose reply was lost shows in the next account read
// (look-ups cannot be made): settled as placed, and when it fills later its position gets the stop.
TEST(AppModelUnknownOrders, ALimitListedByTheAccountReadGetsItsTrailWhenItFills)
{
    Desk d;
    AppModel &m = liveAt(d, 100);
    auto f = d.last();
    m.setTrailSLEnabled(true);
    m.setTrailSLTicks(30);
    f->failAlways(Op::findOrder, ExchangeError::network(QStringLiteral("Network error")));
    f->failNextAfterActing(Op::place, ExchangeError::outcomeUnknown(QStringLiteral("Connection closed")));
    m.setLimitPrice(99);
    m.limit(Side::buy);
    ASSERT_TRUE(spinUntil([&] { return m.unknownOrders().empty(); }));
    EXPECT_TRUE(m.lastFlash() && m.lastFlash()->startsWith(QStringLiteral("Live Buy "))) << m.lastFlash().value_or(QString()).toStdString();
    EXPECT_FALSE(m.liveTrailSLOffset()); // resting: armed at its fill
    passesOf(f);
    EXPECT_TRUE(stopsAsked(f).empty()); // no position yet: nothing to guard
    // It fills at 99 with the mark at 100 and leaves the listing; look-ups cannot be made: the long
    // standing on its side is its fill, and the trail runs from the best price since the entry.
    f->state().orders.clear();
    f->state().positions = {longAt(99)};
    ASSERT_TRUE(spinUntil([&] { return !stopsAsked(f).empty(); }));
    ASSERT_TRUE(m.liveTrailSLOffset());
    EXPECT_NEAR(*m.liveTrailSLOffset(), 3.0, 1e-9);
    EXPECT_NEAR(stopsAsked(f).front(), 97.0, 1e-9);
    EXPECT_EQ(f->count(Op::place), 1);
}

// The venue places the order but refuses the exits asked with it: the order is placed (its trail
// armed, its stop put under the position) and the trader reads which exits are missing and why.
TEST(AppModelUnknownOrders, AnOrderPlacedWithRefusedExitsIsPlacedAndSaysSo)
{
    Desk d;
    AppModel &m = liveAt(d, 100);
    auto f = d.last();
    m.setTakeProfitText(QStringLiteral("110"));
    m.setStopLossText(QStringLiteral("90"));
    m.setTrailSLEnabled(true);
    m.setTrailSLTicks(30);
    f->refuseExitsNext(QStringLiteral("Order would immediately trigger"));
    f->state().positions = {longAt(100)};
    m.market(Side::buy);
    ASSERT_TRUE(spinUntil([&] { return m.lastError().has_value(); }));
    EXPECT_EQ(m.lastError(), QStringLiteral("Buy 0.010 BTCUSDT is placed, but the venue refused its exits (TP 110.0 · "
                                            "SL 90.0): Order would immediately trigger. Set them again on the position"));
    ASSERT_TRUE(m.liveTrailSLOffset());
    EXPECT_NEAR(*m.liveTrailSLOffset(), 3.0, 1e-9);
    ASSERT_TRUE(spinUntil([&] { return !stopsAsked(f).empty(); }));
    EXPECT_NEAR(stopsAsked(f).front(), 97.0, 1e-9);
    EXPECT_EQ(f->count(Op::place), 1);
    EXPECT_TRUE(m.unknownOrders().empty());
}

// The same for a fired trigger: it is fired and placed, not put back, and the refusal is said.
TEST(AppModelUnknownOrders, AFiredTriggerPlacedWithRefusedExitsSaysSo)
{
    Desk d;
    AppModel &m = liveAt(d, 99);
    auto f = d.last();
    m.setStopLossText(QStringLiteral("95"));
    m.setLimitPrice(100);
    m.trigger(Side::buy);
    f->refuseExitsNext(QStringLiteral("Stop price would trigger immediately"));
    touch(f, 100);
    ASSERT_TRUE(spinUntil([&] { return m.lastError().has_value(); }));
    EXPECT_EQ(m.lastError(), QStringLiteral("Buy 0.010 BTCUSDT is placed, but the venue refused its exits (SL 95.0): "
                                            "Stop price would trigger immediately. Set them again on the position"));
    passesOf(f, 4);
    EXPECT_EQ(f->count(Op::place), 1);
    EXPECT_TRUE(m.liveTriggers().empty());
}

// A lost limit sent with a stop-loss that the account read lists: settled by its look-up (a
// venue that sends an order's exits only after its answer sends them when the look-up finds it),
// and by the listing only once look-ups keep failing.
TEST(AppModelUnknownOrders, AListedOrderSentWithExitsIsSettledByItsLookUp)
{
    for (const bool lookUpsFail : {false, true}) {
        SCOPED_TRACE(lookUpsFail ? "look-ups fail" : "look-ups answer");
        Desk d;
        AppModel &m = liveAt(d, 100);
        auto f = d.last();
        f->setSettleWindow(60s);
        f->hold(Op::findOrder);
        m.setStopLossText(QStringLiteral("95"));
        f->failNextAfterActing(Op::place, ExchangeError::outcomeUnknown(timedOut)); // it rests, listed
        m.setLimitPrice(99);
        m.limit(Side::buy);
        ASSERT_TRUE(spinUntil([&] { return f->waiting(Op::findOrder) == 1; }));
        passesOf(f, 4); // listed on every pass, and still unknown: its look-up is on its way
        EXPECT_EQ(m.unknownOrders().size(), 1u);
        if (lookUpsFail)
            f->failAlways(Op::findOrder, ExchangeError::network(QStringLiteral("Network error")));
        f->release(Op::findOrder);
        ASSERT_TRUE(spinUntil([&] { return m.unknownOrders().empty(); }));
        EXPECT_GE(f->count(Op::findOrder), lookUpsFail ? AppModel::lookupFailuresShown : 1);
        EXPECT_TRUE(m.lastFlash() && m.lastFlash()->startsWith(QStringLiteral("Live Buy")));
        EXPECT_EQ(f->count(Op::place), 1);
    }
}

// ---- In sight until settled -----------------------------------------------------------------

// While unknown the order stays in the model's unknown set and the status line, whatever flashes
// meanwhile; both follow (with a change signal) once it is settled.
TEST(AppModelUnknownOrders, AnUnknownOrderStaysInSightUntilSettled)
{
    Desk d;
    AppModel &m = liveAt(d, 100);
    auto f = d.last();
    QSignalSpy changed(&m, &AppModel::unknownOrdersChanged);
    f->hold(Op::findOrder);
    f->failNext(Op::place, ExchangeError::outcomeUnknown(timedOut));
    m.setLimitPrice(95);
    m.limit(Side::buy);
    ASSERT_TRUE(spinUntil([&] { return f->waiting(Op::findOrder) == 1; }));
    EXPECT_EQ(changed.count(), 1);
    m.resetPaper(); // a flash of something else
    ASSERT_TRUE(spinUntil([&] { return m.lastFlash().has_value(); }));
    EXPECT_FALSE(m.lastError()); // the banner line has gone; the order has not
    ASSERT_EQ(m.unknownOrderStates().size(), 1u);
    EXPECT_EQ(m.unknownOrderStates().front().request.price, std::optional<double>(95));
    EXPECT_FALSE(m.unknownOrderStates().front().lookupFailure);
    EXPECT_TRUE(m.status().endsWith(QStringLiteral(" · 1 unknown — checking"))) << m.status().toStdString();

    // The venue did take it: it rests there.
    Order resting = venueOrder(QStringLiteral("V-9"), Side::buy, 95);
    resting.clientId = f->callsOf(Op::place).front().request.clientId;
    f->setLookup(resting.clientId, resting);
    f->release(Op::findOrder);
    ASSERT_TRUE(spinUntil([&] { return m.unknownOrders().empty(); }));
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(m.lastFlash(), QStringLiteral("Live Buy V-9"));
    EXPECT_FALSE(m.status().contains(QStringLiteral("unknown"))) << m.status().toStdString();
}

// Look-ups that keep failing are said so on the order, which stays unknown and is asked again;
// the first answer clears it.
TEST(AppModelUnknownOrders, LookUpsThatKeepFailingAreSaidAndTheOrderStays)
{
    Desk d;
    AppModel &m = liveAt(d, 100);
    auto f = d.last();
    f->setSettleWindow(300ms);
    f->failAlways(Op::findOrder, ExchangeError::network(QStringLiteral("Network error")));
    f->failNext(Op::place, ExchangeError::outcomeUnknown(timedOut));
    m.market(Side::sell);
    ASSERT_TRUE(spinUntil([&] {
        return m.unknownOrderStates().size() == 1 && m.unknownOrderStates().front().lookupFailure.has_value();
    }));
    EXPECT_GE(f->count(Op::findOrder), AppModel::lookupFailuresShown);
    d.clock->advance(1);
    passesOf(f, 4);
    ASSERT_EQ(m.unknownOrders().size(), 1u); // however late, a failed look-up settles nothing
    f->clearFailures();
    ASSERT_TRUE(spinUntil([&] { return m.unknownOrders().empty(); }));
    EXPECT_EQ(m.lastError(), QStringLiteral("Sell 0.010 BTCUSDT was not placed: the venue has no such order"));
    EXPECT_EQ(f->count(Op::place), 1);
}

// Many lost replies at once: a few look-ups start per account read, never one per order at once,
// and every order is asked in turn, the one asked longest ago first.
TEST(AppModelUnknownOrders, LookUpsStartAFewPerPass)
{
    Desk d;
    AppModel &m = liveAt(d, 100);
    auto f = d.last();
    f->setSettleWindow(300ms); // "no such order" settles nothing: every pass asks again
    const int orders = AppModel::lookupsPerPass + 2;
    const std::size_t start = f->calls().size();
    for (int i = 0; i < orders; ++i) {
        f->failNext(Op::place, ExchangeError::outcomeUnknown(timedOut));
        m.setLimitPrice(90 - i);
        m.limit(Side::buy);
    }
    ASSERT_TRUE(spinUntil([&] { return int(m.unknownOrders().size()) == orders; }));
    passesOf(f, 4);
    EXPECT_EQ(f->count(Op::place), orders);
    // The look-ups each account read started, in order.
    std::vector<std::vector<QString>> perPass;
    for (std::size_t i = start; i < f->calls().size(); ++i) {
        const auto &c = f->calls()[i];
        if (c.op == Op::snapshot)
            perPass.emplace_back();
        else if (c.op == Op::findOrder && !perPass.empty())
            perPass.back().push_back(c.orderId);
    }
    std::erase_if(perPass, [](const auto &asked) { return asked.empty(); });
    ASSERT_GE(perPass.size(), 2u);
    for (const auto &asked : perPass)
        EXPECT_LE(int(asked.size()), AppModel::lookupsPerPass);
    EXPECT_EQ(int(perPass[0].size()), AppModel::lookupsPerPass);
    std::set<QString> firstTwo(perPass[0].begin(), perPass[0].end());
    firstTwo.insert(perPass[1].begin(), perPass[1].end());
    EXPECT_EQ(int(firstTwo.size()), orders);
}
