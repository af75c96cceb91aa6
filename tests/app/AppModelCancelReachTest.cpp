// A cancel reaches every order the desk may have working, listed or not, once; the halt's cancels
// stand only while the halt does; and every failure of theirs is named wherever the desk is. The
// desk model against scripted venues.

#include "DeskFixture.h"

using namespace vellandor;
using namespace vellandor::test;

namespace {

const QString timedOut = QStringLiteral("Request timed out");

Balance wallet(double equity) { return Balance{QStringLiteral("USDT"), equity, equity, 0, 0, 0}; }

// A live desk on fakes whose account holds `equity`, its day started there, the market at 100 and
// no live confirmation.
AppModel &liveWith(Desk &d, double equity)
{
    d.prepare = [equity](FakeExchange &f) {
        f.state().balance = wallet(equity);
        touch(f.shared_from_this(), 100);
    };
    AppModel &m = d.buildLive();
    m.setConfirmLive(false);
    EXPECT_TRUE(spinUntil([&] { return m.risk().dayStartWallet() == equity; }));
    return m;
}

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

// The order the venue lists for a request the desk sent, before or after its answer.
Order listedAs(const OrderRequest &request, const QString &id)
{
    return Order::accepted(request, id, request.clientId, 1);
}

} // namespace

// A resting bid sent with Trail SL leaves one read while its look-up is slow; Z (or X) meanwhile
// finds no bid listed. The look-up then finds the bid working: it is cancelled all the same, and
// the key's line says a cancel was asked, not that there was nothing to cancel.
TEST(AppModelCancelReach, AKeyReachesABidThatLeftTheListingWhileItsLookUpIsSlow)
{
    for (const bool all : {false, true}) {
        SCOPED_TRACE(all ? "X" : "Z");
        Desk d;
        AppModel &m = liveAt(d, 100);
        auto f = d.last();
        m.setTrailSLEnabled(true);
        m.setLimitPrice(99);
        m.limit(Side::buy);
        ASSERT_TRUE(spinUntil([&] { return f->count(Op::place) == 1; }));
        const QString clientId = f->callsOf(Op::place).front().request.clientId;
        ASSERT_TRUE(spinUntil([&] {
            const auto *o = m.orderLedger().find(clientId);
            return o && o->listed;
        }));
        // One read misses it; its look-up is on its way and slow.
        f->hold(Op::findOrder);
        f->failAlways(Op::cancelAll, ExchangeError::api(QStringLiteral("System busy")));
        const Order resting = f->state().orders.front();
        f->state().orders.clear();
        ASSERT_TRUE(spinUntil([&] { return f->waiting(Op::findOrder) == 1 && m.orders().empty(); }));
        Lines lines(m);
        all ? m.cancelAllOrders() : m.cancelBidOrders();
        ASSERT_TRUE(spinUntil([&] { return !lines.seen.isEmpty(); }));
        EXPECT_FALSE(lines.any(QStringLiteral("No working bids"))) << lines.all();
        EXPECT_TRUE(lines.any(QStringLiteral("1 on the way or unknown: cancel asked"))) << lines.all();
        // The next read lists it again; the look-up finds it working.
        f->state().orders = {resting};
        f->release(Op::findOrder);
        ASSERT_TRUE(spinUntil([&] { return f->count(Op::cancel) == 1; })) << lines.all();
        EXPECT_EQ(f->callsOf(Op::cancel).front().orderId, resting.id);
        ASSERT_TRUE(spinUntil([&] { return f->state().orders.empty() && m.orderLedger().empty(); })) << lines.all();
        passesOf(f, 4);
        EXPECT_EQ(f->count(Op::cancel), 1);
    }
}

// ---- The halt ---------------------------------------------------------------------------------

// A bid on its way (or whose answer was lost) when the halt trips, listed by the venue before the
// desk knows its id: it is cancelled once, not by the halt's pass and again by the ledger, and no
// line calls a second cancel failed.
TEST(AppModelHaltCancels, AnOrderListedBeforeItsAnswerIsCancelledOnce)
{
    for (const bool lost : {false, true}) {
        SCOPED_TRACE(lost ? "answer lost" : "on its way");
        Desk d;
        AppModel &m = liveWith(d, 1000);
        auto f = d.last();
        f->setSettleWindow(60s); // a look-up inside the window proves nothing
        if (lost)
            f->failNext(Op::place, ExchangeError::outcomeUnknown(timedOut));
        else
            f->hold(Op::place);
        m.setLimitPrice(90);
        m.limit(Side::buy);
        ASSERT_TRUE(spinUntil([&] { return lost ? m.unknownOrders().size() == 1 : f->waiting(Op::place) == 1; }));
        // A second cancel of it would find nothing to cancel.
        f->succeedNext(Op::cancel);
        f->failNext(Op::cancel, ExchangeError::api(QStringLiteral("Order does not exist")));
        Lines lines(m);
        // The venue lists it (by its client id) in the read that trips the halt.
        const OrderRequest request = f->callsOf(Op::place).front().request;
        f->state().orders = {listedAs(request, QStringLiteral("V-1"))};
        f->state().balance.equity = 700;
        ASSERT_TRUE(spinUntil([&] { return m.risk().halted(); }));
        if (!lost)
            f->release(Op::place);
        ASSERT_TRUE(spinUntil([&] { return f->count(Op::cancel) >= 1; })) << lines.all();
        ASSERT_TRUE(spinUntil([&] { return m.orderLedger().empty() && m.orders().empty(); })) << lines.all();
        passesOf(f, 6);
        EXPECT_EQ(f->count(Op::cancel), 1) << lines.all();
        EXPECT_FALSE(lines.any(QStringLiteral("failed"))) << lines.all();
        EXPECT_FALSE(lines.any(QStringLiteral("Live Buy"))) << lines.all();
    }
}

// A bid on its way (or lost) when the halt trips; the trader raises the limit and resumes before the
// venue has it. The halt's cancel goes with the halt: the bid rests, announced as any order.
TEST(AppModelHaltCancels, AResumeWithdrawsTheCancelsTheHaltAskedThatHaveNotGone)
{
    for (const bool lost : {false, true}) {
        SCOPED_TRACE(lost ? "answer lost" : "on its way");
        Desk d;
        AppModel &m = liveWith(d, 1000);
        auto f = d.last();
        f->setSettleWindow(60s); // a look-up inside the window proves nothing
        if (lost)
            f->failNext(Op::place, ExchangeError::outcomeUnknown(timedOut));
        else
            f->hold(Op::place);
        m.setLimitPrice(90);
        m.limit(Side::buy);
        ASSERT_TRUE(spinUntil([&] { return lost ? m.unknownOrders().size() == 1 : f->waiting(Op::place) == 1; }));
        f->state().balance.equity = 700;
        ASSERT_TRUE(spinUntil([&] { return m.risk().halted(); }));
        passesOf(f);
        m.risk().setDailyLossLimit(500);
        m.resumeRisk();
        passesOf(f);
        ASSERT_FALSE(m.risk().halted());
        Lines lines(m);
        if (lost)
            f->state().orders = {listedAs(f->callsOf(Op::place).front().request, QStringLiteral("V-1"))};
        else
            f->release(Op::place);
        ASSERT_TRUE(spinUntil([&] { return lines.any(QStringLiteral("Live Buy")); })) << lines.all();
        passesOf(f, 6);
        EXPECT_EQ(f->count(Op::cancel), 0) << lines.all();
        EXPECT_EQ(f->state().orders.size(), 1u);
        EXPECT_TRUE(m.unknownOrderStates().empty());
    }
}

// The halt cancels a resting bid; the venue takes it off the book but the cancel's answer is lost.
// The halt's line counts it: the venue's record of the bid says it was cancelled.
TEST(AppModelHaltCancels, TheHaltsLineCountsTheBidItsCancelTookThoughTheAnswerWasLost)
{
    Desk d;
    AppModel &m = liveWith(d, 1000);
    auto f = d.last();
    m.setLimitPrice(90);
    m.limit(Side::buy);
    ASSERT_TRUE(spinUntil([&] { return m.orders().size() == 1 && f->state().orders.size() == 1; }));
    f->failNextAfterActing(Op::cancel, ExchangeError::outcomeUnknown(timedOut));
    Lines lines(m);
    f->state().balance.equity = 700;
    ASSERT_TRUE(spinUntil([&] { return lines.any(QStringLiteral("opening orders cancelled")); })) << lines.all();
    EXPECT_TRUE(lines.any(QStringLiteral("Risk halt: daily loss limit hit · opening orders cancelled: 1"))) << lines.all();
    EXPECT_FALSE(lines.any(QStringLiteral("opening orders cancelled: 0"))) << lines.all();
    EXPECT_FALSE(lines.any(QStringLiteral("may still fill"))) << lines.all();
    EXPECT_TRUE(f->state().orders.empty());
}

// The halt's cancel of a Bybit bid is on its way when the trader moves to Binance; Bybit refuses it.
// The bid works on under Bybit's halt: the line says so on Binance too, and names Bybit.
TEST(AppModelHaltCancels, AHaltCancelRefusedAfterAVenueChangeIsNamed)
{
    Desk d;
    d.saveKeys(ExchangeID::binance);
    AppModel &m = liveWith(d, 1000);
    auto bybit = d.last();
    bybit->state().orders = {venueOrder(QStringLiteral("bid-1"), Side::buy, 90)};
    ASSERT_TRUE(spinUntil([&] { return m.orders().size() == 1; }));
    bybit->hold(Op::cancel);
    bybit->failNext(Op::cancel, ExchangeError::api(QStringLiteral("System busy")));
    bybit->state().balance.equity = 700;
    ASSERT_TRUE(spinUntil([&] { return bybit->waiting(Op::cancel) == 1; }));
    m.changeExchange(ExchangeID::binance);
    ASSERT_TRUE(spinUntil([&] {
        return m.exchange() == ExchangeID::binance && m.liveAdapter() && m.liveAdapter() == d.last()
               && m.connection() == ConnectionState::connected;
    }));
    Lines lines(m);
    bybit->release(Op::cancel);
    ASSERT_TRUE(spinUntil([&] { return lines.any(QStringLiteral("may still fill")); })) << lines.all();
    EXPECT_TRUE(lines.any(QStringLiteral("Bybit"))) << lines.all();
    EXPECT_TRUE(lines.any(QStringLiteral("System busy"))) << lines.all();
    EXPECT_EQ(bybit->state().orders.size(), 1u);
}

// A bid on its way, Z; the desk goes to paper and back, and the bid is placed before the new
// connection has read the account. The cancel it owes goes through that connection and is refused:
// the line says it is tried again, never that the bid no longer works (nothing has been read).
TEST(AppModelCancelReach, ACancelRefusedBeforeTheAccountIsReadIsTriedAgain)
{
    Desk d;
    AppModel &m = liveAt(d, 100);
    auto first = d.last();
    first->hold(Op::place);
    m.setLimitPrice(99);
    m.limit(Side::buy);
    ASSERT_TRUE(spinUntil([&] { return first->waiting(Op::place) == 1; }));
    m.cancelBidOrders();
    ASSERT_TRUE(spinUntil([&] { return m.lastFlash().has_value(); }));
    d.prepare = [](FakeExchange &f) {
        f.state().balance = Balance{QStringLiteral("USDT"), 1000, 1000, 0, 0, 0};
        touch(f.shared_from_this(), 100);
        f.setAccountUnread(true);
        f.failAlways(Op::cancel, ExchangeError::api(QStringLiteral("System busy")));
    };
    m.changeMode(TradingMode::paper);
    ASSERT_TRUE(spinUntil([&] { return m.mode() == TradingMode::paper; }));
    m.changeMode(TradingMode::live);
    ASSERT_TRUE(spinUntil([&] {
        return m.mode() == TradingMode::live && m.liveAdapter() && m.liveAdapter() == d.last()
               && m.connection() == ConnectionState::connected;
    }));
    auto back = d.last();
    Lines lines(m);
    first->release(Op::place);
    ASSERT_TRUE(spinUntil([&] { return back->count(Op::cancel) >= 1 && lines.any(QStringLiteral("System busy")); }))
        << lines.all();
    EXPECT_TRUE(lines.any(QStringLiteral("failed (System busy); trying again"))) << lines.all();
    EXPECT_FALSE(lines.any(QStringLiteral("no longer working"))) << lines.all();
}

// A bid on its way that the venue already lists (by its client id) when Z or X comes: one cancel
// reaches it. Z leaves it to the ledger, which cancels it once its answer names it; after X's
// cancel-all, which took it, the ledger cancels it only if a later read still lists it working.
TEST(AppModelCancelReach, AKeyCancelsAnOrderListedBeforeItsAnswerOnce)
{
    for (const bool all : {false, true}) {
        SCOPED_TRACE(all ? "X" : "Z");
        Desk d;
        AppModel &m = liveAt(d, 100);
        auto f = d.last();
        f->hold(Op::place);
        m.setLimitPrice(99);
        m.limit(Side::buy);
        ASSERT_TRUE(spinUntil([&] { return f->waiting(Op::place) == 1; }));
        const OrderRequest request = f->callsOf(Op::place).front().request;
        f->state().orders = {listedAs(request, QStringLiteral("V-1"))};
        ASSERT_TRUE(spinUntil([&] { return m.orders().size() == 1; }));
        // A second cancel of it would find nothing to cancel.
        f->succeedNext(Op::cancel);
        f->failNext(Op::cancel, ExchangeError::api(QStringLiteral("Order does not exist")));
        Lines lines(m);
        all ? m.cancelAllOrders() : m.cancelBidOrders();
        ASSERT_TRUE(spinUntil([&] { return lines.any(QStringLiteral("1 on the way or unknown: cancel asked")); }))
            << lines.all();
        // The answer comes; the venue, which had it before, lists it working again only if no
        // cancel took it (the scripted venue adds it once more as it answers).
        f->hold(Op::snapshot);
        f->release(Op::place);
        ASSERT_TRUE(spinUntil([&] {
            const auto *o = m.orderLedger().find(request.clientId);
            return !o || o->phase != OrderLedger::Phase::onItsWay;
        }));
        if (all) {
            f->state().orders.clear(); // the cancel-all took it
            Order cancelled = listedAs(request, QStringLiteral("V-1"));
            cancelled.status = OrderStatus::cancelled;
            f->setLookup(request.clientId, cancelled);
        }
        f->release(Op::snapshot);
        ASSERT_TRUE(spinUntil([&] { return m.orderLedger().empty() && f->state().orders.empty(); })) << lines.all();
        passesOf(f, 4);
        EXPECT_EQ(f->count(Op::cancel), all ? 0 : 1) << lines.all();
        EXPECT_FALSE(lines.any(QStringLiteral("failed"))) << lines.all();
        EXPECT_FALSE(lines.any(QStringLiteral("Live Buy"))) << lines.all();
    }
}

// X's cancel-all is refused after the trader moved to Binance: the refusal is named there, and the
// sell it was to take keeps its cancel, sent once the desk is back on Bybit.
TEST(AppModelCancelReach, ACancelAllRefusedAfterAVenueChangeIsNamedAndKept)
{
    Desk d;
    d.saveKeys(ExchangeID::binance);
    AppModel &m = liveAt(d, 100);
    auto bybit = d.last();
    m.setLimitPrice(101);
    m.limit(Side::sell);
    ASSERT_TRUE(spinUntil([&] { return m.orders().size() == 1; }));
    const Order resting = bybit->state().orders.front();
    bybit->hold(Op::cancelAll);
    bybit->failNext(Op::cancelAll, ExchangeError::api(QStringLiteral("System busy")));
    m.cancelAllOrders();
    ASSERT_TRUE(spinUntil([&] { return bybit->waiting(Op::cancelAll) == 1; }));
    m.changeExchange(ExchangeID::binance);
    ASSERT_TRUE(spinUntil([&] {
        return m.exchange() == ExchangeID::binance && m.liveAdapter() && m.liveAdapter() == d.last()
               && m.connection() == ConnectionState::connected;
    }));
    Lines lines(m);
    bybit->release(Op::cancelAll);
    ASSERT_TRUE(spinUntil([&] { return lines.any(QStringLiteral("System busy")); })) << lines.all();
    // Back on Bybit, where the sell still rests: its cancel goes.
    d.prepare = [resting](FakeExchange &f) {
        f.state().balance = Balance{QStringLiteral("USDT"), 1000, 1000, 0, 0, 0};
        touch(f.shared_from_this(), 100);
        f.state().orders = {resting};
    };
    m.changeExchange(ExchangeID::bybit);
    ASSERT_TRUE(spinUntil([&] {
        return m.exchange() == ExchangeID::bybit && m.liveAdapter() && m.liveAdapter() == d.last()
               && m.connection() == ConnectionState::connected;
    }));
    auto back = d.last();
    ASSERT_TRUE(spinUntil([&] { return back->count(Op::cancel) == 1; })) << lines.all();
    EXPECT_EQ(back->callsOf(Op::cancel).front().orderId, resting.id);
}
