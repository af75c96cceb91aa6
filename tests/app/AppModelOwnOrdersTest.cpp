// The trader's last word reaches every order the desk has sent and the venue has not shown yet:
// a cancel key reaches orders on their way and lost ones (cancelled the moment they are known,
// never announced as working), the triggers whose orders they were, and a ladder still sending; a
// close reaches an entry on its way (what it opens is closed too); a lost order of a venue the desk
// has left says it is not checked. The desk model against a scripted venue.

#include "DeskFixture.h"

using namespace vellandor;
using namespace vellandor::test;

namespace {

// Every flash the desk shows from now on.
struct Flashes {
    QStringList seen;
    QMetaObject::Connection link;
    explicit Flashes(AppModel &m)
    {
        link = QObject::connect(&m, &AppModel::lastFlashChanged, &m, [this, &m] {
            if (m.lastFlash())
                seen << *m.lastFlash();
        });
    }
    ~Flashes() { QObject::disconnect(link); }
    bool any(const QString &prefix) const
    {
        return std::any_of(seen.begin(), seen.end(), [&](const QString &s) { return s.startsWith(prefix); });
    }
};

// The cancel keys and a row's cancel, as the trader presses them.
enum class Key { cancelAll, cancelBids, cancelAsks, row };

void press(AppModel &m, Key key, const QString &rowId = {})
{
    switch (key) {
    case Key::cancelAll: m.cancelAllOrders(); break;
    case Key::cancelBids: m.cancelBidOrders(); break;
    case Key::cancelAsks: m.cancelAskOrders(); break;
    case Key::row: m.cancelOrderOf(rowId, QStringLiteral("BTCUSDT")); break;
    }
}

const char *nameOf(Key key)
{
    switch (key) {
    case Key::cancelAll: return "X";
    case Key::cancelBids: return "Z";
    case Key::cancelAsks: return "V";
    case Key::row: return "row";
    }
    return "?";
}

std::vector<QString> cancelledIds(const FakeExchangePtr &f)
{
    std::vector<QString> ids;
    for (const auto &c : f->callsOf(Op::cancel))
        ids.push_back(c.orderId);
    return ids;
}

const QString timedOut = QStringLiteral("Request timed out");

} // namespace

// ---- Cancels reach orders the venue has not shown yet ---------------------------------------

// A buy trigger fires and its order's reply is lost; the trader cancels (X, or Z). When a late
// look-up settles the order "not placed", the trigger does not come back: nothing more is sent,
// however often the market touches its price.
TEST(AppModelOwnOrders, ACancelledTriggerWhoseOrderWasLostNeverComesBack)
{
    for (const Key key : {Key::cancelAll, Key::cancelBids}) {
        SCOPED_TRACE(nameOf(key));
        Desk d;
        AppModel &m = liveAt(d, 99);
        auto f = d.last();
        m.setLimitPrice(100);
        m.trigger(Side::buy);
        ASSERT_EQ(m.liveTriggers().size(), 1u);
        f->setSettleWindow(300ms);
        f->failNext(Op::place, ExchangeError::outcomeUnknown(timedOut));
        touch(f, 100);
        ASSERT_TRUE(spinUntil([&] { return m.unknownOrders().size() == 1; }));
        touch(f, 99);
        press(m, key);
        ASSERT_TRUE(spinUntil([&] { return m.lastFlash().has_value(); }));
        EXPECT_TRUE(m.lastFlash()->endsWith(QStringLiteral(" · 1 on the way or unknown: cancel asked")))
            << m.lastFlash()->toStdString();
        ASSERT_EQ(m.unknownOrderStates().size(), 1u);
        EXPECT_TRUE(m.unknownOrderStates().front().cancelAsked);
        d.clock->advance(0.3); // the venue can no longer take it: the next look-up settles it
        ASSERT_TRUE(spinUntil([&] { return m.unknownOrders().empty(); }));
        EXPECT_EQ(m.lastError(), QStringLiteral("Buy 0.010 BTCUSDT was not placed: the venue has no such order. Its "
                                                "trigger was cancelled and is gone"));
        touch(f, 100);
        passesOf(f, 6);
        EXPECT_TRUE(m.liveTriggers().empty());
        EXPECT_EQ(f->count(Op::place), 1);
    }
}

// V cancels the asks: a lost buy trigger is not of its side, and still comes back on its route.
TEST(AppModelOwnOrders, ASellCancelLeavesALostBuyTriggerToComeBack)
{
    Desk d;
    AppModel &m = liveAt(d, 99);
    auto f = d.last();
    m.setLimitPrice(100);
    m.trigger(Side::buy);
    f->setSettleWindow(300ms);
    f->failNext(Op::place, ExchangeError::outcomeUnknown(timedOut));
    touch(f, 100);
    ASSERT_TRUE(spinUntil([&] { return m.unknownOrders().size() == 1; }));
    touch(f, 99);
    press(m, Key::cancelAsks);
    ASSERT_TRUE(spinUntil([&] { return m.lastError().has_value() || m.lastFlash().has_value(); }));
    EXPECT_FALSE(m.unknownOrderStates().front().cancelAsked);
    d.clock->advance(0.3);
    ASSERT_TRUE(spinUntil([&] { return m.unknownOrders().empty(); }));
    ASSERT_EQ(m.liveTriggers().size(), 1u);
    touch(f, 100);
    ASSERT_TRUE(spinUntil([&] { return f->count(Op::place) == 2; }));
}

// A bid whose reply was lost, then Z (or X): the venue lists it a moment later; it is cancelled at
// once and never announced as working.
TEST(AppModelOwnOrders, ALostBidIsCancelledOnceTheVenueListsIt)
{
    for (const Key key : {Key::cancelBids, Key::cancelAll}) {
        SCOPED_TRACE(nameOf(key));
        Desk d;
        AppModel &m = liveAt(d, 100);
        auto f = d.last();
        f->setSettleWindow(60s);
        f->hold(Op::findOrder); // no look-up answers: only the account read tells
        f->failNext(Op::place, ExchangeError::outcomeUnknown(timedOut));
        m.setLimitPrice(99);
        m.limit(Side::buy);
        ASSERT_TRUE(spinUntil([&] { return m.unknownOrders().size() == 1; }));
        Flashes flashes(m);
        press(m, key);
        ASSERT_TRUE(spinUntil([&] { return !flashes.seen.isEmpty(); }));
        // The venue took it after all and lists it now.
        Order listed = venueOrder(QStringLiteral("V-9"), Side::buy, 99);
        listed.clientId = f->callsOf(Op::place).front().request.clientId;
        f->state().orders = {listed};
        ASSERT_TRUE(spinUntil([&] { return cancelledIds(f) == std::vector<QString>{QStringLiteral("V-9")}; }));
        ASSERT_TRUE(spinUntil([&] { return m.unknownOrderStates().empty() && m.orders().empty(); }));
        EXPECT_TRUE(flashes.any(QStringLiteral("Cancelled Buy 0.010 BTCUSDT once the venue had it")))
            << flashes.seen.join(QStringLiteral(" | ")).toStdString();
        EXPECT_FALSE(flashes.any(QStringLiteral("Live Buy")));
        passesOf(f, 4);
        EXPECT_EQ(f->count(Op::place), 1);
        EXPECT_EQ(f->count(Op::cancel), 1);
        f->release(Op::findOrder);
    }
}

// A bid still on its way (its reply only late) when Z or X is pressed: once it is answered it is
// cancelled at once, so it never rests; the key's line says a cancel was asked for it.
TEST(AppModelOwnOrders, ABidOnItsWayWhenTheKeyIsPressedNeverRests)
{
    for (const Key key : {Key::cancelBids, Key::cancelAll}) {
        SCOPED_TRACE(nameOf(key));
        Desk d;
        AppModel &m = liveAt(d, 100);
        auto f = d.last();
        f->hold(Op::place);
        m.setLimitPrice(99);
        m.limit(Side::buy);
        ASSERT_TRUE(spinUntil([&] { return f->waiting(Op::place) == 1; }));
        Flashes flashes(m);
        press(m, key);
        ASSERT_TRUE(spinUntil([&] { return !flashes.seen.isEmpty(); }));
        EXPECT_TRUE(flashes.seen.front().endsWith(QStringLiteral(" · 1 on the way or unknown: cancel asked")))
            << flashes.seen.front().toStdString();
        ASSERT_EQ(m.unknownOrderStates().size(), 1u);
        EXPECT_FALSE(m.unknownOrderStates().front().unknown);
        EXPECT_TRUE(m.unknownOrderStates().front().cancelAsked);
        f->release(Op::place);
        ASSERT_TRUE(spinUntil([&] { return f->count(Op::cancel) == 1; }));
        EXPECT_EQ(cancelledIds(f).front(), QStringLiteral("V-1"));
        ASSERT_TRUE(spinUntil([&] { return m.unknownOrderStates().empty(); }));
        passesOf(f, 3);
        EXPECT_TRUE(f->state().orders.empty());
        EXPECT_TRUE(m.orders().empty());
        EXPECT_FALSE(flashes.any(QStringLiteral("Live Buy")));
    }
}

// L (five bids) and then Z while the first level is on its way: no level goes after Z, and the
// level that was on its way is cancelled once answered.
TEST(AppModelOwnOrders, ALadderStopsAtTheCancelOfItsSide)
{
    Desk d;
    AppModel &m = liveAt(d, 100);
    auto f = d.last();
    m.setLadderLevels(5);
    f->hold(Op::place);
    m.placeLadder(Side::buy);
    ASSERT_TRUE(spinUntil([&] { return f->waiting(Op::place) == 1; }));
    press(m, Key::cancelBids);
    ASSERT_TRUE(spinUntil([&] { return m.lastFlash().has_value(); }));
    EXPECT_EQ(m.lastFlash(), QStringLiteral("Cancelled bids · 1 on the way or unknown: cancel asked · ladder stopped"));
    f->release(Op::place);
    ASSERT_TRUE(spinUntil([&] { return f->count(Op::cancel) == 1; }));
    passesOf(f, 4);
    EXPECT_EQ(f->count(Op::place), 1);
    EXPECT_TRUE(f->state().orders.empty());
    EXPECT_FALSE(m.lastFlash() && m.lastFlash()->startsWith(QStringLiteral("Ladder")));
}

// A sell ladder is not stopped by Z: only its own side's cancel (or X) ends it.
TEST(AppModelOwnOrders, ALadderOfTheOtherSideGoesOn)
{
    Desk d;
    AppModel &m = liveAt(d, 100);
    auto f = d.last();
    m.setLadderLevels(3);
    f->hold(Op::place);
    m.placeLadder(Side::sell);
    ASSERT_TRUE(spinUntil([&] { return f->waiting(Op::place) == 1; }));
    press(m, Key::cancelBids);
    ASSERT_TRUE(spinUntil([&] { return m.lastError().has_value() || m.lastFlash().has_value(); }));
    f->release(Op::place);
    ASSERT_TRUE(spinUntil([&] { return f->count(Op::place) == 3; }));
    EXPECT_EQ(f->count(Op::cancel), 0);
}

// A fired trigger's order is on its way when the trader cancels it (X, Z, or the trigger's row);
// the send then fails without leaving the desk. The trigger does not wait again: no second order.
TEST(AppModelOwnOrders, ATriggerCancelledWhileItsOrderIsOnItsWayNeverFiresAgain)
{
    for (const Key key : {Key::cancelAll, Key::cancelBids, Key::row}) {
        SCOPED_TRACE(nameOf(key));
        Desk d;
        AppModel &m = liveAt(d, 99);
        auto f = d.last();
        m.setLimitPrice(100);
        m.trigger(Side::buy);
        ASSERT_EQ(m.liveTriggers().size(), 1u);
        const QString triggerId = m.liveTriggers().front().id;
        f->hold(Op::place);
        f->failNext(Op::place, ExchangeError::network(QStringLiteral("Network error")));
        touch(f, 100);
        ASSERT_TRUE(spinUntil([&] { return f->waiting(Op::place) == 1; }));
        press(m, key, triggerId);
        ASSERT_TRUE(spinUntil([&] { return m.lastFlash().has_value(); }));
        if (key == Key::row) {
            EXPECT_EQ(m.lastFlash(), QStringLiteral("Cancel asked for Buy 0.010 BTCUSDT: cancelled once the venue has it"));
        }
        f->release(Op::place);
        passesOf(f, 6); // the market still touches 100 on every pass
        EXPECT_TRUE(m.liveTriggers().empty());
        EXPECT_EQ(f->count(Op::place), 1);
        EXPECT_TRUE(m.unknownOrderStates().empty());
    }
}

// ---- A close reaches the entry on its way ---------------------------------------------------

// B and then C (or the blotter's Close) before the buy is answered, or while its reply is lost:
// the venue holds no position yet, so "No position" is not said; once the buy fills, what it
// opened is closed too, by a reduce-only sell of its size.
TEST(AppModelOwnOrders, ACloseReachesTheBuyOnItsWay)
{
    enum class Way { closeKey, blotterClose, lostReply };
    for (const Way way : {Way::closeKey, Way::blotterClose, Way::lostReply}) {
        SCOPED_TRACE(int(way));
        Desk d;
        AppModel &m = liveAt(d, 100);
        auto f = d.last();
        if (way == Way::lostReply) {
            f->setSettleWindow(60s);
            f->failNext(Op::place, ExchangeError::outcomeUnknown(timedOut));
        } else {
            f->hold(Op::place);
        }
        m.market(Side::buy);
        ASSERT_TRUE(spinUntil([&] {
            return way == Way::lostReply ? m.unknownOrders().size() == 1 : f->waiting(Op::place) == 1;
        }));
        if (way == Way::blotterClose)
            m.closePositionOf(QStringLiteral("BTCUSDT"));
        else
            m.closeFlat();
        ASSERT_TRUE(spinUntil([&] { return m.lastFlash().has_value() || m.lastError().has_value(); }));
        EXPECT_EQ(m.lastFlash(), QStringLiteral("No BTCUSDT position yet: what 1 order(s) on their way open is "
                                                "closed once filled"));
        EXPECT_EQ(f->count(Op::closePosition), 0);

        // The buy fills.
        const FakeExchange::Call buy = f->callsOf(Op::place).front();
        f->state().positions = {venuePosition(Side::buy, 100)};
        if (way == Way::lostReply) {
            Order filled = Order::accepted(buy.request, QStringLiteral("V-5"), buy.request.clientId, 1);
            filled.filledQty = filled.qty;
            filled.status = OrderStatus::filled;
            f->setLookup(buy.request.clientId, filled);
        } else {
            f->release(Op::place);
        }
        ASSERT_TRUE(spinUntil([&] { return f->count(Op::place) == 2; }));
        const FakeExchange::Call close = f->callsOf(Op::place).back();
        EXPECT_EQ(close.request.side, Side::sell);
        EXPECT_TRUE(close.request.reduceOnly);
        EXPECT_EQ(close.request.type, OrderType::market);
        EXPECT_NEAR(close.request.qty, 0.01, 1e-12);
        f->state().positions.clear();
        ASSERT_TRUE(spinUntil([&] {
            return m.lastFlash() == QStringLiteral("Buy 0.010 BTCUSDT filled after the close: what it opened on BTCUSDT "
                                                   "is closed too");
        }));
        passesOf(f, 4);
        EXPECT_EQ(f->count(Op::place), 2);
    }
}

// A position standing and a second buy on its way: the close flattens what stands now and says
// that the buy on its way is closed too once filled; a refused reaching close is tried again.
TEST(AppModelOwnOrders, ACloseOfAStandingPositionReachesTheBuyOnItsWayToo)
{
    Desk d;
    AppModel &m = liveAt(d, 100);
    auto f = d.last();
    const Position held = venuePosition(Side::buy, 100);
    f->state().positions = {held};
    passesOf(f, 2);
    f->hold(Op::place);
    m.market(Side::buy);
    ASSERT_TRUE(spinUntil([&] { return f->waiting(Op::place) == 1; }));
    m.closeFlat();
    ASSERT_TRUE(spinUntil([&] { return f->count(Op::closePosition) == 1 && m.lastFlash().has_value(); }))
        << f->count(Op::closePosition) << " " << m.lastError().value_or(QString()).toStdString();
    EXPECT_EQ(m.lastFlash(), QStringLiteral("Flattened BTCUSDT · 1 on the way: closed too once filled"));
    f->state().positions = {held}; // the buy fills
    f->succeedNext(Op::place); // the buy on its way, then the close that reaches it is refused
    f->failNext(Op::place, ExchangeError::rejected(QStringLiteral("Reduce-only order rejected")));
    f->release(Op::place);
    ASSERT_TRUE(spinUntil([&] { return f->count(Op::place) >= 3; })); // refused once, asked again
    f->state().positions.clear();
    ASSERT_TRUE(spinUntil([&] { return m.lastFlash() && m.lastFlash()->contains(QStringLiteral("is closed too")); }));
    passesOf(f, 4);
    EXPECT_EQ(f->count(Op::place), 3);
}

// ---- A lost order of a venue the desk has left ----------------------------------------------

// A Bybit order whose reply was lost, then a look at Binance: the order is not checked there and
// says so; back on Bybit it is looked up and settled.
TEST(AppModelOwnOrders, ALostOrderOfAVenueLeftSaysItIsNotCheckedAndIsSettledOnReturn)
{
    Desk d;
    d.saveKeys(ExchangeID::binance);
    AppModel &m = liveAt(d, 100);
    auto bybit = d.last();
    bybit->setSettleWindow(60s);
    bybit->failNext(Op::place, ExchangeError::outcomeUnknown(timedOut));
    bybit->hold(Op::findOrder);
    m.setLimitPrice(99);
    m.limit(Side::buy);
    ASSERT_TRUE(spinUntil([&] { return m.unknownOrders().size() == 1; }));
    const QString clientId = m.unknownOrders().front().clientId;
    EXPECT_TRUE(m.unknownOrderStates().front().checked);
    QSignalSpy moved(&m, &AppModel::unknownOrdersChanged);
    m.changeExchange(ExchangeID::binance);
    ASSERT_TRUE(spinUntil([&] {
        return m.liveAdapter() && d.last()->id() == ExchangeID::binance && d.last()->isConnected()
               && m.isLoopRunning(AppModel::livePumpSlot);
    }));
    EXPECT_GE(moved.count(), 1);
    ASSERT_EQ(m.unknownOrderStates().size(), 1u);
    EXPECT_FALSE(m.unknownOrderStates().front().checked);
    auto binance = d.last();
    passesOf(binance, 4);
    EXPECT_EQ(binance->count(Op::findOrder), 0);
    bybit->release(Op::findOrder);

    // Back on Bybit: a new connection, which finds the order resting.
    d.prepare = [clientId](FakeExchange &f) {
        f.state().balance = Balance{QStringLiteral("USDT"), 1000, 1000, 0, 0, 0};
        touch(f.shared_from_this(), 100);
        Order resting = venueOrder(QStringLiteral("V-3"), Side::buy, 99);
        resting.clientId = clientId;
        f.setLookup(clientId, resting);
    };
    m.changeExchange(ExchangeID::bybit);
    ASSERT_TRUE(spinUntil([&] { return m.unknownOrders().empty(); }));
    EXPECT_EQ(d.last()->id(), ExchangeID::bybit);
    EXPECT_GE(d.last()->count(Op::findOrder), 1);
    EXPECT_TRUE(m.lastFlash() && m.lastFlash()->startsWith(QStringLiteral("Live Buy")));
}

// ---- What a trail was sent with follows the order ------------------------------------------

// A buy sent with Trail SL on is still on its way when the trader looks at another contract: the
// switches go off at once with a line, and once the buy is placed the trader reads that nothing
// trails it; no trail is armed for the other market.
TEST(AppModelOwnOrders, ABuyPlacedAfterTheDeskLeftItsContractSaysItIsNotTrailed)
{
    Desk d;
    AppModel &m = liveAt(d, 100);
    auto f = d.last();
    m.setTrailSLEnabled(true);
    m.setTrailSLTicks(30);
    f->hold(Op::place);
    m.market(Side::buy);
    ASSERT_TRUE(spinUntil([&] { return f->waiting(Op::place) == 1; }));
    m.changeSymbol(Instrument::catalog()[1]);
    EXPECT_FALSE(m.trailSLEnabled());
    ASSERT_TRUE(m.lastError().has_value());
    EXPECT_TRUE(m.lastError()->startsWith(QStringLiteral("Trailing stopped: the desk left BTCUSDT on Bybit")))
        << m.lastError()->toStdString();
    ASSERT_TRUE(spinUntil([&] { return m.liveAdapter() == d.last() && d.last() != f && d.last()->isConnected(); }));
    f->release(Op::place);
    ASSERT_TRUE(spinUntil([&] {
        return m.lastError() && m.lastError()->startsWith(QStringLiteral("Buy 0.010 BTCUSDT is placed, but the desk left "
                                                                          "BTCUSDT on Bybit meanwhile: nothing trails it"));
    }));
    EXPECT_FALSE(m.liveTrailSLOffset());
    EXPECT_TRUE(m.liveTrailMarket().symbol.isEmpty());
}
