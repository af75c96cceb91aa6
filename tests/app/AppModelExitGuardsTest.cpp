// What the ticket's exits may touch and how they go out: attaching acts only on the position of
// the contract on screen, typed take-profit and stop-loss prices go out on the tick, and a risk
// halt tripped by an action keeps its notice in the banner.

#include "DeskFixture.h"

#include <QElapsedTimer>

#include <cmath>

using namespace vellandor;
using namespace vellandor::test;

namespace {

Position openPosition(const QString &symbol, double entry, Side side = Side::buy)
{
    Position p;
    p.symbol = symbol;
    p.side = side;
    p.qty = 0.01;
    p.entry = entry;
    p.mark = entry;
    return p;
}

// The venue holds a BTC long at 100, marked and last traded at 100.
void holdBtcLong(FakeExchange &f)
{
    f.state().positions = {openPosition(QStringLiteral("BTCUSDT"), 100)};
    f.state().ticker.last = 100;
    f.state().ticker.mark = 100;
}

// The orders of `now` whose ids `before` lacks.
std::vector<Order> newOrders(const std::vector<Order> &before, const std::vector<Order> &now)
{
    std::vector<Order> out;
    for (const Order &o : now)
        if (std::none_of(before.begin(), before.end(), [&](const Order &b) { return b.id == o.id; }))
            out.push_back(o);
    return out;
}

Instrument eth() { return Instrument::named(QStringLiteral("ETHUSDT"), Instrument::catalog()); }

// Switches the desk to ETHUSDT and waits until the route of the new contract runs.
void showEth(Desk &d, AppModel &m, bool live)
{
    m.changeSymbol(eth());
    ASSERT_TRUE(spinUntil([&] {
        return m.instrument().symbol == QStringLiteral("ETHUSDT")
               && (!live || (m.liveAdapter() == d.last() && m.isLoopRunning(AppModel::livePumpSlot)));
    }));
}

} // namespace

// A position of another contract is open while the desk shows one without: attaching sends
// nothing anywhere, says there is no position, and leaves the other position's exits alone.
TEST(AppModelExitGuards, AttachNeverReachesAnotherContractsPosition)
{
    for (const bool live : {false, true}) {
        SCOPED_TRACE(live ? "live" : "paper");
        Desk d;
        d.prepare = holdBtcLong;
        AppModel &m = live ? d.buildLive() : d.build();
        if (!live) {
            m.market(Side::buy); // a BTC position in the engine
            ASSERT_EQ(m.positions().size(), 1u);
        }
        showEth(d, m, live);
        if (live) {
            ASSERT_TRUE(spinUntil([&] { return m.positions().size() == 1; }));
        }
        ASSERT_EQ(m.positions().size(), 1u);
        ASSERT_EQ(m.positions().front().symbol, QStringLiteral("BTCUSDT"));
        ASSERT_FALSE(m.currentPosition());
        const auto before = m.positions();

        for (const bool trail : {false, true}) {
            m.setLastError(std::nullopt);
            m.setLastFlash(std::nullopt);
            m.setTakeProfitText(trail ? QString() : QStringLiteral("4000"));
            m.setStopLossText(trail ? QString() : QStringLiteral("2000"));
            m.setTrailSLEnabled(trail);
            m.applyTPSL();
            ASSERT_TRUE(spinUntil([&] { return m.lastError().has_value(); })) << trail;
            EXPECT_EQ(m.lastError(), QStringLiteral("No position"));
            EXPECT_FALSE(m.lastFlash());
            if (live) {
                drainEvents(20);
                for (const auto &f : d.adapters)
                    EXPECT_EQ(f->count(Op::setTPSL), 0) << trail;
                EXPECT_FALSE(m.liveTrailSLOffset()) << "no trail armed for a position that is not there";
                EXPECT_FALSE(d.last()->state().positions.front().stopLoss);
            } else {
                EXPECT_EQ(m.positions(), before);
            }
        }
    }
}

// A take-profit or stop-loss typed finer than the tick goes out on the tick, the field shows
// the price sent, in both modes, attached to the position or sent with an order. One that lands
// on no price above 0 on the tick is refused and nothing goes out.
TEST(AppModelExitGuards, TypedExitsGoOutOnTheTick)
{
    enum class Road { attach, marketOrder, limitOrder };
    struct Case {
        const char *name;
        bool live;
        Road road;
    };
    const Case cases[] = {
        {"paper attach", false, Road::attach},      {"paper market order", false, Road::marketOrder},
        {"paper limit order", false, Road::limitOrder}, {"live attach", true, Road::attach},
        {"live market order", true, Road::marketOrder}, {"live limit order", true, Road::limitOrder},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Desk d;
        d.prepare = [](FakeExchange &f) {
            holdBtcLong(f);
            f.state().book.bids = {lvl(99.9, 5)};
            f.state().book.asks = {lvl(100.1, 5)};
        };
        AppModel &m = c.live ? d.buildLive() : d.build();
        m.setConfirmLive(false);
        ASSERT_DOUBLE_EQ(m.instrument().tickSize, 0.1);
        if (c.live) {
            ASSERT_TRUE(spinUntil([&] { return m.currentPosition().has_value() && m.ticker().last == 100; }));
        }
        // Whole prices well away from the market on each side: 105.123 becomes 105.1, 94.96 95.0.
        const double base = c.live ? 100 : std::round(m.ticker().last);
        if (!c.live && c.road == Road::attach) {
            m.market(Side::buy);
            ASSERT_TRUE(m.currentPosition());
        }
        const double tp = base + 5.123, sl = base - 5.04;
        m.setTakeProfitText(QString::number(tp, 'f', 3));
        m.setStopLossText(QString::number(sl, 'f', 2));
        const double tpOnTick = roundToTick(tp, 0.1), slOnTick = roundToTick(sl, 0.1);

        std::optional<double> sentTP, sentSL;
        switch (c.road) {
        case Road::attach:
            m.applyTPSL();
            ASSERT_TRUE(spinUntil([&] { return m.lastFlash() || m.lastError(); }));
            ASSERT_FALSE(m.lastError()) << m.lastError()->toStdString();
            if (c.live) {
                ASSERT_EQ(d.last()->count(Op::setTPSL), 1);
                sentTP = d.last()->callsOf(Op::setTPSL)[0].takeProfit;
                sentSL = d.last()->callsOf(Op::setTPSL)[0].stopLoss;
            } else {
                sentTP = m.currentPosition()->takeProfit;
                sentSL = m.currentPosition()->stopLoss;
            }
            break;
        case Road::marketOrder:
        case Road::limitOrder: {
            const auto before = m.orders();
            if (c.road == Road::marketOrder) {
                m.market(Side::buy);
            } else {
                m.setLimitPrice(base - 2); // rests below the market
                m.limit(Side::buy);
            }
            ASSERT_TRUE(spinUntil([&] { return m.lastFlash() || m.lastError(); }));
            ASSERT_FALSE(m.lastError()) << m.lastError()->toStdString();
            if (c.live) {
                ASSERT_EQ(d.last()->count(Op::place), 1);
                sentTP = d.last()->callsOf(Op::place)[0].request.takeProfit;
                sentSL = d.last()->callsOf(Op::place)[0].request.stopLoss;
            } else if (c.road == Road::marketOrder) {
                ASSERT_TRUE(m.currentPosition());
                sentTP = m.currentPosition()->takeProfit;
                sentSL = m.currentPosition()->stopLoss;
            } else {
                const auto added = newOrders(before, m.orders());
                ASSERT_EQ(added.size(), 1u);
                sentTP = added[0].takeProfit;
                sentSL = added[0].stopLoss;
            }
            break;
        }
        }
        ASSERT_TRUE(sentTP && sentSL);
        EXPECT_NEAR(*sentTP, tpOnTick, 1e-9);
        EXPECT_NEAR(*sentSL, slOnTick, 1e-9);
        EXPECT_NEAR(std::remainder(*sentTP, 0.1), 0, 1e-9);
        // The fields show what went out.
        EXPECT_EQ(m.takeProfitText(), Fmt::orderPrice(tpOnTick, m.instrument()));
        EXPECT_EQ(m.stopLossText(), Fmt::orderPrice(slOnTick, m.instrument()));
    }
}

// A positive price below half a tick lands on 0: refused like any price that is no price above
// 0, with the field named, and nothing is attached or sent.
TEST(AppModelExitGuards, AnExitThatLandsOnZeroIsRefused)
{
    for (const bool live : {false, true}) {
        SCOPED_TRACE(live ? "live" : "paper");
        Desk d;
        d.prepare = holdBtcLong;
        AppModel &m = live ? d.buildLive() : d.build();
        m.setConfirmLive(false);
        if (!live)
            m.market(Side::buy);
        ASSERT_TRUE(spinUntil([&] { return m.currentPosition().has_value(); }));
        const auto before = m.positions();
        const int placed = live ? d.last()->count(Op::place) : 0;
        m.setTakeProfitText(QString());
        m.setStopLossText(QStringLiteral("0.04"));
        for (const auto &[name, act] : std::vector<std::pair<const char *, std::function<void()>>>{
                 {"attach", [&] { m.applyTPSL(); }}, {"market", [&] { m.market(Side::buy); }}}) {
            m.setLastError(std::nullopt);
            m.setLastFlash(std::nullopt);
            act();
            ASSERT_TRUE(spinUntil([&] { return m.lastError().has_value(); })) << name;
            EXPECT_EQ(m.lastError(), m.t(QStringLiteral("error.badExitPrice"), {m.t(QStringLiteral("ticket.sl"))}))
                << name;
            EXPECT_FALSE(m.lastFlash()) << name;
            EXPECT_EQ(m.stopLossText(), QStringLiteral("0.04")) << "a refused field keeps its text";
        }
        drainEvents(20);
        if (live) {
            EXPECT_EQ(d.last()->count(Op::setTPSL), 0);
            EXPECT_EQ(d.last()->count(Op::place), placed);
        } else {
            EXPECT_EQ(m.positions(), before);
        }
    }
}

// An order that trips the risk halt: the halt's notice is what the banner shows, and the order's
// own confirmation comes after it has gone, never in its place.
TEST(AppModelExitGuards, HaltTrippedByAnActionKeepsItsNoticeInTheBanner)
{
    Desk d;
    AppModel &m = d.build();
    m.market(Side::buy); // pays a fee: a loss beyond the tiny limit below
    ASSERT_FALSE(m.risk().halted());
    m.risk().setDailyLossLimit(1e-6);
    QStringList shown;
    QObject::connect(&m, &AppModel::lastFlashChanged, [&] {
        if (m.lastFlash())
            shown << *m.lastFlash();
    });
    const QString halt = m.t(QStringLiteral("flash.riskHalt"), {m.t(QStringLiteral("risk.haltDaily"))});
    m.setReduceOnly(true); // a reduce-only order still goes while halted; this one trips the halt
    m.setQty(0.001);
    m.market(Side::sell);
    ASSERT_TRUE(m.risk().halted());
    EXPECT_EQ(m.lastFlash(), halt) << shown.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(m.lastError());
    // Then the order's own line, once the notice has had its time.
    const QString order = m.t(QStringLiteral("flash.order"), {m.t(QStringLiteral("side.sell")),
                                                              Fmt::qty(0.001, m.instrument()),
                                                              m.t(QStringLiteral("order.market"))});
    ASSERT_TRUE(spinUntil([&] { return m.lastFlash() == order; }, 20000)) << shown.join(QLatin1Char('|')).toStdString();
    // Never shown before the halt's notice, never in its place.
    EXPECT_EQ(shown.indexOf(halt), 0) << shown.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(shown.indexOf(order), 1) << shown.join(QLatin1Char('|')).toStdString();
    ASSERT_TRUE(spinUntil([&] { return !m.lastFlash(); }, 20000));

    // The next refused order says why in the error banner, as before.
    m.setReduceOnly(false);
    m.market(Side::buy);
    EXPECT_EQ(m.lastError(), m.t(QStringLiteral("error.riskHalt"), {m.t(QStringLiteral("risk.haltDaily"))}));
}

// A confirmation that waits behind the halt's notice gives way to newer news: an error that came
// meanwhile, a resume, or a paper reset that lifts the halt (shown at once, not held back). The
// banner never shows the older success over it.
TEST(AppModelExitGuards, AConfirmationWaitingBehindTheHaltNeverHidesNewerNews)
{
    enum class Next { error, resume, paperReset };
    for (const Next next : {Next::error, Next::resume, Next::paperReset}) {
        SCOPED_TRACE(int(next));
        Desk d;
        d.periods.flash = std::chrono::milliseconds(300);
        AppModel &m = d.build();
        m.market(Side::buy);
        m.risk().setDailyLossLimit(1e-6);
        m.setReduceOnly(true);
        m.setQty(0.001);
        m.market(Side::sell); // halts; its confirmation waits
        ASSERT_TRUE(m.risk().halted());
        const QString halt = m.t(QStringLiteral("flash.riskHalt"), {m.t(QStringLiteral("risk.haltDaily"))});
        ASSERT_EQ(m.lastFlash(), halt);
        switch (next) {
        case Next::error:
            m.cancelOne(QStringLiteral("nope")); // fails: "Unknown order"
            EXPECT_EQ(m.lastError(), QStringLiteral("Unknown order"));
            ASSERT_TRUE(spinUntil([&] { return !m.lastFlash(); }, 20000));
            EXPECT_EQ(m.lastError(), QStringLiteral("Unknown order"));
            break;
        case Next::resume:
            m.resumeRisk();
            EXPECT_EQ(m.lastFlash(), m.t(QStringLiteral("flash.riskResume")));
            ASSERT_TRUE(spinUntil([&] { return !m.lastFlash(); }, 20000));
            break;
        case Next::paperReset:
            m.resetPaper();
            EXPECT_FALSE(m.risk().halted());
            EXPECT_EQ(m.lastFlash(), m.t(QStringLiteral("flash.paperReset")));
            ASSERT_TRUE(spinUntil([&] { return !m.lastFlash(); }, 20000));
            break;
        }
        waitPeriods(std::chrono::milliseconds(300), 2);
        EXPECT_FALSE(m.lastFlash() && m.lastFlash()->startsWith(QStringLiteral("Sell")));
    }
}

// Live: the venue's reply to an order shows the loss that halts. The halt's notice stands in the
// banner; the order's line follows it.
TEST(AppModelExitGuards, LiveHaltKeepsItsNoticeOverTheOrdersLine)
{
    Desk d;
    d.prepare = [](FakeExchange &f) {
        f.state().balance = Balance{QStringLiteral("USDT"), 1000, 1000, 0, 0, 0};
        f.state().ticker.last = 100;
        f.state().positions = {openPosition(QStringLiteral("BTCUSDT"), 100)};
    };
    AppModel &m = d.buildLive();
    m.setConfirmLive(false);
    ASSERT_TRUE(spinUntil([&] { return m.risk().dayStartWallet() == 1000.0 && m.currentPosition(); }));
    auto f = d.last();
    // Each text the banner gets, with when it first came.
    QStringList shown;
    std::vector<qint64> at;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&m, &AppModel::lastFlashChanged, [&] {
        if (m.lastFlash() && (shown.isEmpty() || shown.back() != *m.lastFlash())) {
            shown << *m.lastFlash();
            at.push_back(clock.elapsed());
        }
    });
    m.setReduceOnly(true); // goes out whether the halt comes first or with the reply
    f->state().balance.equity = 700; // a 300 loss against the 200 limit
    m.market(Side::sell);
    const QString halt = m.t(QStringLiteral("flash.riskHalt"), {m.t(QStringLiteral("risk.haltDaily"))});
    ASSERT_TRUE(spinUntil([&] { return f->count(Op::place) == 1 && m.risk().halted(); }));
    ASSERT_TRUE(spinUntil([&] { return shown.size() >= 2; }, 20000)) << shown.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(shown.at(0), halt);
    EXPECT_TRUE(shown.at(1).startsWith(QStringLiteral("Live Sell"))) << shown.join(QLatin1Char('|')).toStdString();
    // The notice had its full time in the banner before the order's line took it.
    EXPECT_GE(at.at(1) - at.at(0), 350);
}

// A contract whose tick cannot round prices takes no typed exit: the market order that would
// carry one and the attach are refused, as a limit price is; without exits the order goes.
TEST(AppModelExitGuards, AnExitOnAContractWithoutATickIsRefused)
{
    Desk d;
    AppModel &m = d.buildLive();
    m.setConfirmLive(false);
    Instrument noTick = Instrument::catalog()[0];
    noTick.tickSize = 0;
    auto first = d.last();
    m.changeSymbol(noTick);
    ASSERT_TRUE(spinUntil([&] { return d.last() != first && d.last()->isConnected() && m.liveAdapter() == d.last(); }));
    auto f = d.last();
    f->state().positions = {openPosition(noTick.symbol, 100)};
    f->state().ticker.last = 100;
    ASSERT_TRUE(spinUntil([&] { return m.currentPosition().has_value(); }));
    const QString noTickLine = m.t(QStringLiteral("error.noTick"), {noTick.symbol});
    m.setTakeProfitText(QStringLiteral("105.5"));
    for (const auto &[name, act] : std::vector<std::pair<const char *, std::function<void()>>>{
             {"attach", [&] { m.applyTPSL(); }}, {"market", [&] { m.market(Side::buy); }}}) {
        m.setLastError(std::nullopt);
        act();
        ASSERT_TRUE(spinUntil([&] { return m.lastError().has_value(); })) << name;
        EXPECT_EQ(m.lastError(), noTickLine) << name;
    }
    drainEvents(20);
    EXPECT_EQ(f->count(Op::setTPSL), 0);
    EXPECT_EQ(f->count(Op::place), 0);
    m.setTakeProfitText(QString());
    m.market(Side::buy);
    ASSERT_TRUE(spinUntil([&] { return f->count(Op::place) == 1; }));
}
