// Actions keep the market they started on, a live order whose reply was lost is settled and never
// sent again, and a risk halt belongs to its account and holds: the desk model against scripted
// venues.

#include "DeskFixture.h"

#include <QRegularExpression>

#include <map>
#include <set>

using namespace vellandor;
using namespace vellandor::test;

namespace {

Balance wallet(double equity) { return Balance{QStringLiteral("USDT"), equity, equity, 0, 0, 0}; }

// A live desk on a fake whose account holds `equity`, its day started there, with no live
// confirmation so orders go straight out.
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

// A live desk of 1,000 with the market at 99 and a local buy trigger waiting at 100.
AppModel &withBuyTriggerAt100(Desk &d)
{
    AppModel &m = liveWith(d, 1000);
    auto f = d.last();
    touch(f, 99);
    passesOf(f);
    m.setLimitPrice(100);
    m.trigger(Side::buy);
    return m;
}

const QString dailyHalt = QStringLiteral("Risk halt — daily loss limit hit (flatten / reduce-only still allowed)");

} // namespace

// ---- A halt belongs to its account ----------------------------------------------------------

// A live account halted for the day stays halted through a trip to paper mode or to another
// venue and back: the desk switches to that account's day, it does not start a new one, and "b"
// sends nothing. The other accounts keep their own days.
TEST(AppModelRiskAccounts, ALiveHaltOutlivesTripsToPaperAndToAnotherVenue)
{
    Desk d;
    d.saveKeys(ExchangeID::binance);
    AppModel &m = liveWith(d, 1000);
    auto bybit = d.last();
    bybit->state().balance.equity = 700; // 300 down against the 200 limit
    ASSERT_TRUE(spinUntil([&] { return m.risk().halted(); }));

    m.changeMode(TradingMode::paper);
    ASSERT_TRUE(spinUntil([&] { return m.mode() == TradingMode::paper && m.connection() == ConnectionState::connected; }));
    EXPECT_FALSE(m.risk().halted()); // the paper account has a day of its own
    EXPECT_EQ(m.risk().dayStartWallet(), 10000.0);

    m.changeMode(TradingMode::live);
    ASSERT_TRUE(spinUntil([&] { return m.mode() == TradingMode::live && m.liveAdapter() == d.last() && m.isLoopRunning(AppModel::livePumpSlot); }));
    auto again = d.last();
    again->state().balance = wallet(700);
    passesOf(again);
    EXPECT_TRUE(m.risk().halted());
    EXPECT_EQ(m.risk().dayStartWallet(), 1000.0);
    EXPECT_DOUBLE_EQ(m.risk().dayRealizedPnL(), -300.0);
    m.market(Side::buy);
    ASSERT_TRUE(spinUntil([&] { return m.lastError() == dailyHalt; }));
    passesOf(again);
    EXPECT_EQ(again->count(Op::place), 0);

    // Another venue is another account; coming back finds the halt where it was.
    d.prepare = [](FakeExchange &f) { f.state().balance = wallet(5000); };
    m.changeExchange(ExchangeID::binance);
    ASSERT_TRUE(spinUntil([&] { return d.last()->id() == ExchangeID::binance && m.balance().equity == 5000; }));
    EXPECT_FALSE(m.risk().halted());
    d.prepare = [](FakeExchange &f) { f.state().balance = wallet(700); };
    m.changeExchange(ExchangeID::bybit);
    ASSERT_TRUE(spinUntil([&] { return d.last()->id() == ExchangeID::bybit && m.balance().equity == 700; }));
    auto back = d.last();
    EXPECT_TRUE(m.risk().halted());
    m.market(Side::buy);
    passesOf(back);
    EXPECT_EQ(back->count(Op::place), 0);
    EXPECT_EQ(m.lastError(), dailyHalt);
}

// The paper account's halt holds through a live period, with its day's figures; only a new local
// day, a paper reset and the trader's resume lift it.
TEST(AppModelRiskAccounts, APaperHaltHoldsThroughLiveModeUntilANewDay)
{
    Desk d;
    d.saveKeys(ExchangeID::bybit);
    AppModel &m = d.build();
    m.start();
    ASSERT_TRUE(spinUntil([&] { return m.connection() == ConnectionState::connected && d.last(); }));
    m.risk().setDailyLossLimit(1e-6); // the fee of one market order loses more
    m.market(Side::buy);
    ASSERT_TRUE(spinUntil([&] { return m.risk().halted(); }));
    const double dayResult = m.risk().dayRealizedPnL();
    ASSERT_LT(dayResult, 0);
    const auto positions = m.positions().size();

    m.changeMode(TradingMode::live);
    ASSERT_TRUE(spinUntil([&] { return m.mode() == TradingMode::live && m.isLoopRunning(AppModel::livePumpSlot); }));
    m.changeMode(TradingMode::paper);
    ASSERT_TRUE(spinUntil([&] { return m.mode() == TradingMode::paper && m.isLoopRunning(AppModel::livePumpSlot); }));
    EXPECT_TRUE(m.risk().halted());
    EXPECT_DOUBLE_EQ(m.risk().dayStartWallet().value_or(0), 10000.0);
    EXPECT_NEAR(m.risk().dayRealizedPnL(), dayResult, 1e-9);
    m.market(Side::buy);
    EXPECT_EQ(m.lastError(), dailyHalt);
    EXPECT_EQ(m.positions().size(), positions);

    // The next local day starts afresh.
    d.clock->advance(24 * 3600);
    ASSERT_TRUE(spinUntil([&] { return !m.risk().halted(); }));
    EXPECT_EQ(m.risk().dayKey(), m.risk().todayKey());
}

TEST(AppModelRiskAccounts, AKeptAccountsHaltEndsWithItsDay)
{
    Desk d;
    AppModel &m = liveWith(d, 1000);
    d.last()->state().balance.equity = 700;
    ASSERT_TRUE(spinUntil([&] { return m.risk().halted(); }));
    m.changeMode(TradingMode::paper);
    ASSERT_TRUE(spinUntil([&] { return m.mode() == TradingMode::paper && !m.risk().halted(); }));
    d.clock->advance(24 * 3600);
    d.prepare = [](FakeExchange &f) { f.state().balance = wallet(700); };
    m.changeMode(TradingMode::live);
    ASSERT_TRUE(spinUntil([&] { return m.mode() == TradingMode::live && m.liveAdapter() == d.last() && m.isLoopRunning(AppModel::livePumpSlot); }));
    passesOf(d.last());
    EXPECT_FALSE(m.risk().halted());
    EXPECT_EQ(m.risk().dayStartWallet(), 700.0); // yesterday's loss is yesterday's
}

// ---- The halt is kept at the venue ----------------------------------------------------------

// Three opening orders when the halt trips; the venue refuses the first cancel: the other two are
// cancelled all the same (the three requests are on their way at once, none waits for another),
// the refusal is shown, and the first is tried again on a later pass.
TEST(AppModelHaltKept, ARefusedCancelHoldsUpNoOtherAndIsTriedAgain)
{
    Desk d;
    AppModel &m = liveWith(d, 1000);
    auto f = d.last();
    f->state().orders = {venueOrder(QStringLiteral("bid-1"), Side::buy, 90), venueOrder(QStringLiteral("bid-2"), Side::buy, 89),
                         venueOrder(QStringLiteral("bid-3"), Side::buy, 88)};
    ASSERT_TRUE(spinUntil([&] { return m.orders().size() == 3; }));
    QStringList lines;
    QObject::connect(&m, &AppModel::lastErrorChanged, [&] {
        if (m.lastError())
            lines << *m.lastError();
    });
    f->hold(Op::cancel);
    f->failNext(Op::cancel, ExchangeError::rejected(QStringLiteral("Order is being filled")));
    f->state().balance.equity = 700;
    ASSERT_TRUE(spinUntil([&] { return f->waiting(Op::cancel) == 3; }));
    f->release(Op::cancel);
    ASSERT_TRUE(spinUntil([&] { return m.orders().empty(); }));
    std::map<QString, int> asked;
    for (const auto &c : f->callsOf(Op::cancel))
        ++asked[c.orderId];
    EXPECT_EQ(asked, (std::map<QString, int>{{QStringLiteral("bid-1"), 2}, {QStringLiteral("bid-2"), 1}, {QStringLiteral("bid-3"), 1}}));
    EXPECT_TRUE(lines.contains(QStringLiteral("Risk halt: daily loss limit hit · an opening order could not be "
                                              "cancelled and may still fill: Order is being filled")))
        << lines.join(QLatin1Char('|')).toStdString();
}

// A cancel-all of the trader's while the halt's cancels are on their way: a halt cancel the venue
// refuses because the order is already gone never says that the order may still fill.
TEST(AppModelHaltKept, ACancelOfAnOrderAlreadyGoneSaysNothingFalse)
{
    Desk d;
    AppModel &m = liveWith(d, 1000);
    auto f = d.last();
    f->state().orders = {venueOrder(QStringLiteral("bid-1"), Side::buy, 90)};
    ASSERT_TRUE(spinUntil([&] { return m.orders().size() == 1; }));
    f->hold(Op::cancel);
    f->failNext(Op::cancel, ExchangeError::api(QStringLiteral("Unknown order sent.")));
    f->state().balance.equity = 700;
    ASSERT_TRUE(spinUntil([&] { return f->waiting(Op::cancel) == 1; }));
    f->state().orders.clear(); // the trader's own cancel-all took it at the venue meanwhile
    f->release(Op::cancel);
    passesOf(f);
    EXPECT_FALSE(m.lastError() && m.lastError()->contains(QStringLiteral("may still fill")))
        << m.lastError().value_or(QString()).toStdString();
    EXPECT_TRUE(m.risk().halted());
}

// A limit on its way when the halt trips lands after the halt worked out what to cancel: it is
// cancelled as soon as the venue has it, never announced as working, and never works under the halt.
TEST(AppModelHaltKept, AnOrderThatLandsAfterTheHaltIsCancelledOnTheNextPass)
{
    Desk d;
    AppModel &m = liveWith(d, 1000);
    auto f = d.last();
    f->hold(Op::place);
    m.setLimitPrice(90);
    m.limit(Side::buy);
    ASSERT_TRUE(spinUntil([&] { return f->waiting(Op::place) == 1; }));
    f->state().balance.equity = 700;
    ASSERT_TRUE(spinUntil([&] { return m.risk().halted(); }));
    EXPECT_EQ(f->count(Op::cancel), 0); // nothing to cancel yet
    QStringList flashes;
    QObject::connect(&m, &AppModel::lastFlashChanged, &m, [&] {
        if (m.lastFlash())
            flashes << *m.lastFlash();
    });
    f->release(Op::place);
    ASSERT_TRUE(spinUntil([&] { return f->count(Op::cancel) == 1; }));
    ASSERT_TRUE(spinUntil([&] { return f->state().orders.empty() && m.orders().empty(); }));
    passesOf(f);
    EXPECT_EQ(f->count(Op::cancel), 1);
    for (const QString &flash : flashes)
        EXPECT_FALSE(flash.startsWith(QStringLiteral("Live Buy"))) << flash.toStdString();
}

// ---- Actions stay on the market they started on ---------------------------------------------

// A ladder whose first level is on its way when the desk moves to another contract or venue, or a
// halt trips: nothing more is sent, least of all to the new market, and the line says why.
TEST(AppModelRoutes, ALadderSendsNothingOnceItsMarketOrTheHaltChanges)
{
    enum class Change { contract, venue, halt };
    struct Case {
        const char *name;
        Change change;
        const char *line;
    };
    const Case cases[] = {
        {"contract", Change::contract, "Stopped before sending: the desk left BTCUSDT on Bybit; nothing more was sent"},
        {"venue", Change::venue, "Stopped before sending: the desk left BTCUSDT on Bybit; nothing more was sent"},
        {"halt", Change::halt, "Risk halt — daily loss limit hit (flatten / reduce-only still allowed)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Desk d;
        d.saveKeys(ExchangeID::okx);
        AppModel &m = liveWith(d, 1000);
        auto f = d.last();
        QStringList lines; // every line the banner showed (a later flash may replace the last)
        QObject::connect(&m, &AppModel::lastErrorChanged, [&] {
            if (m.lastError())
                lines << *m.lastError();
        });
        m.setLadderLevels(3);
        f->hold(Op::place);
        m.placeLadder(Side::buy);
        ASSERT_TRUE(spinUntil([&] { return f->waiting(Op::place) == 1; }));
        switch (c.change) {
        case Change::contract:
            m.changeSymbol(Instrument::named(QStringLiteral("ETHUSDT"), Instrument::catalog()));
            break;
        case Change::venue:
            m.changeExchange(ExchangeID::okx);
            break;
        case Change::halt:
            f->state().balance.equity = 700;
            ASSERT_TRUE(spinUntil([&] { return m.risk().halted(); }));
            break;
        }
        if (c.change != Change::halt) {
            ASSERT_TRUE(spinUntil([&] {
                return d.last() != f && m.liveAdapter() == d.last() && m.isLoopRunning(AppModel::livePumpSlot);
            }));
        }
        f->release(Op::place);
        ASSERT_TRUE(spinUntil([&] { return lines.contains(QString::fromUtf8(c.line)); }))
            << lines.join(QLatin1Char('|')).toStdString();
        passesOf(d.last());
        EXPECT_EQ(f->count(Op::place), 1);
        for (const auto &a : d.adapters) {
            if (a != f) {
                EXPECT_EQ(a->count(Op::place), 0);
            }
        }
        EXPECT_FALSE(m.lastFlash() && m.lastFlash()->startsWith(QStringLiteral("Ladder")));
    }
}

// Every order the desk sends carries a client order id of its own making, one per order, in the
// form every venue takes.
TEST(AppModelRoutes, EveryOrderCarriesItsOwnClientId)
{
    Desk d;
    AppModel &m = liveWith(d, 1000);
    auto f = d.last();
    m.market(Side::buy);
    m.setLimitPrice(95);
    m.limit(Side::buy);
    m.setLadderLevels(2);
    m.placeLadder(Side::sell);
    m.setLimitPrice(101);
    m.trigger(Side::buy);
    touch(f, 101);
    ASSERT_TRUE(spinUntil([&] { return f->count(Op::place) == 5; }));
    const QRegularExpression form(QStringLiteral("^VD[A-Z0-9]{22}$"));
    std::set<QString> seen;
    for (const auto &c : f->callsOf(Op::place)) {
        EXPECT_TRUE(form.match(c.request.clientId).hasMatch()) << c.request.clientId.toStdString();
        seen.insert(c.request.clientId);
    }
    EXPECT_EQ(seen.size(), 5u);
}

// ---- A write whose answer was lost ----------------------------------------------------------

// A fired trigger's market order times out, but the venue filled it: the desk says the order's
// state is unknown, asks the venue for it by its client id, finds it filled, and never fires the
// trigger again.
TEST(AppModelUnknownOrders, AFiredTriggerWhoseOrderFilledIsNeverSentAgain)
{
    Desk d;
    AppModel &m = withBuyTriggerAt100(d);
    auto f = d.last();
    f->hold(Op::findOrder);
    f->failNextAfterActing(Op::place, ExchangeError::outcomeUnknown(QStringLiteral("Request timed out")));
    touch(f, 100);
    ASSERT_TRUE(spinUntil([&] { return f->count(Op::place) == 1; }));
    ASSERT_TRUE(spinUntil([&] { return m.lastError() == QStringLiteral("Buy 0.010 BTCUSDT: order state unknown — checking"); }));
    EXPECT_TRUE(m.liveTriggers().empty());
    ASSERT_EQ(m.unknownOrders().size(), 1u);
    const QString clientId = f->callsOf(Op::place).front().request.clientId;
    EXPECT_EQ(m.unknownOrders().front().clientId, clientId);
    Position held;
    held.symbol = QStringLiteral("BTCUSDT");
    held.qty = 0.01;
    held.entry = 100;
    f->state().positions = {held}; // the fill shows in the account
    passesOf(f, 6); // the market still touches 100 on every pass
    EXPECT_EQ(f->count(Op::place), 1);
    EXPECT_EQ(f->waiting(Op::findOrder), 1); // one lookup at a time
    f->release(Op::findOrder);
    ASSERT_TRUE(spinUntil([&] { return m.unknownOrders().empty(); }));
    EXPECT_EQ(f->callsOf(Op::findOrder).front().orderId, clientId);
    EXPECT_EQ(m.lastFlash(), QStringLiteral("Trigger fired Buy @ 100.0"));
    passesOf(f, 4);
    EXPECT_EQ(f->count(Op::place), 1);
    EXPECT_TRUE(m.liveTriggers().empty());
    EXPECT_EQ(m.positions().size(), 1u);
}

// The same time-out where the venue never took the order: it is settled as not placed, said so,
// and the trigger waits again as it does after any send that did not leave.
TEST(AppModelUnknownOrders, AnOrderTheVenueNeverTookIsSettledAsNotPlaced)
{
    Desk d;
    AppModel &m = withBuyTriggerAt100(d);
    auto f = d.last();
    f->failNext(Op::place, ExchangeError::outcomeUnknown(QStringLiteral("Request timed out")));
    f->hold(Op::findOrder);
    touch(f, 100);
    ASSERT_TRUE(spinUntil([&] { return f->waiting(Op::findOrder) == 1; }));
    EXPECT_EQ(f->count(Op::place), 1);
    touch(f, 99); // the market moves off the trigger while the venue is asked
    passesOf(f);
    f->release(Op::findOrder);
    ASSERT_TRUE(spinUntil([&] { return m.unknownOrders().empty(); }));
    EXPECT_EQ(m.lastError(), QStringLiteral("Buy 0.010 BTCUSDT was not placed: the venue has no such order"));
    ASSERT_EQ(m.liveTriggers().size(), 1u);
    touch(f, 100);
    ASSERT_TRUE(spinUntil([&] { return f->count(Op::place) == 2; }));
    ASSERT_TRUE(spinUntil([&] { return m.lastFlash() == QStringLiteral("Trigger fired Buy @ 100.0"); }));
    EXPECT_TRUE(m.liveTriggers().empty());
}

// A plain market order whose reply was lost is settled from the next account read when the venue
// lists it by its client id (a resting limit), without asking.
TEST(AppModelUnknownOrders, AnAccountReadThatListsTheOrderSettlesIt)
{
    Desk d;
    AppModel &m = liveWith(d, 1000);
    auto f = d.last();
    f->failNextAfterActing(Op::place, ExchangeError::outcomeUnknown(QStringLiteral("Connection closed")));
    f->failAlways(Op::findOrder, ExchangeError::network(QStringLiteral("Network error")));
    m.setLimitPrice(90);
    m.limit(Side::buy);
    ASSERT_TRUE(spinUntil([&] { return m.unknownOrders().empty() && m.lastFlash() && m.lastFlash()->startsWith(QStringLiteral("Live Buy")); }));
    EXPECT_EQ(f->count(Op::place), 1);
    ASSERT_EQ(m.orders().size(), 1u);
}

// A venue's refusal, however its reply came, is a refusal: the trigger is dropped with its line
// and never tried again on every touch.
TEST(AppModelUnknownOrders, ARefusedTriggerIsDroppedOnce)
{
    Desk d;
    AppModel &m = withBuyTriggerAt100(d);
    auto f = d.last();
    f->failNext(Op::place, ExchangeError::api(QStringLiteral("Margin is insufficient.")));
    touch(f, 100);
    ASSERT_TRUE(spinUntil([&] { return m.lastError() == QStringLiteral("Margin is insufficient."); }));
    passesOf(f, 4);
    EXPECT_EQ(f->count(Op::place), 1);
    EXPECT_TRUE(m.liveTriggers().empty());
    EXPECT_TRUE(m.unknownOrders().empty());
}
