// The live trailing stop only tightens, one stop change at a time, on the shown contract's
// position; take-profits and stop-losses on the wrong side of their price are refused.

#include "DeskFixture.h"

#include <cmath>

using namespace vellandor;
using namespace vellandor::test;

namespace {

// A live desk whose venue holds `positions`, its mark at `mark`, read a few times.
FakeExchangePtr liveWith(Desk &d, std::vector<Position> positions, double mark)
{
    d.buildLive();
    auto f = d.last();
    f->state().positions = std::move(positions);
    setMark(f, mark);
    passesOf(f);
    return f;
}

// Switches the trailing stop on (3.0 behind), and the trailing take-profit (2.0) with `take`,
// attaches them and waits until the desk says the trail is armed.
void armTrail(AppModel &m, bool take = false)
{
    m.setTrailSLEnabled(true);
    if (take)
        m.setTrailTPEnabled(true);
    m.applyTPSL();
    ASSERT_TRUE(spinUntil([&] { return m.lastFlash() == QStringLiteral("Trailing exit updated"); }));
}

} // namespace

// A long (and its mirror, a short) with the trail armed, the mark going up and down across passes:
// the stop follows the best price only, never goes back, never below the stop the venue shows,
// and no request goes out on a pass without a new best price.
TEST(AppModelTrailing, StopOnlyTightensFromTheBestPrice)
{
    struct Step {
        double mark;
        std::optional<double> venueMovesStopTo; // the trader moved the stop at the venue
        std::optional<double> asked;
    };
    struct Case {
        const char *name;
        bool venueShowsStop;
        std::optional<double> standingStop;
        std::optional<double> askedOnArming;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"venue shows its stop", true, 98.0, std::nullopt, // 100 - 3 would loosen 98: not sent
         {{100.5, {}, {}}, {101.6, {}, 98.6}, {101.0, {}, {}}, {102.0, {}, 99.0}, {102.3, 99.5, {}},
          {102.6, {}, 99.6}, {101.5, {}, {}}, {99.8, {}, {}}}},
    };
    for (const Case &c : cases) {
        for (const Side side : {Side::buy, Side::sell}) {
            // The short's prices mirror the long's about the entry.
            const auto at = [side](double v) { return side == Side::buy ? v : 200.0 - v; };
            SCOPED_TRACE(std::string(c.name) + (side == Side::buy ? " long" : " short"));
            Desk d;
            AppModel &m = d.buildLive();
            auto f = d.last();
            Position p = venuePosition(side, 100.0);
            if (c.standingStop)
                p.stopLoss = at(*c.standingStop);
            f->state().positions = {p};
            setMark(f, 100.0);
            passesOf(f);
            ASSERT_NO_FATAL_FAILURE(armTrail(m));
            ASSERT_EQ(f->count(Op::setTPSL), 1);
            const auto arming = f->callsOf(Op::setTPSL).front().stopLoss;
            ASSERT_EQ(arming.has_value(), c.askedOnArming.has_value());
            if (arming) {
                EXPECT_NEAR(*arming, at(*c.askedOnArming), 1e-9);
            }

            for (const Step &s : c.steps) {
                SCOPED_TRACE(s.mark);
                if (!c.venueShowsStop)
                    f->state().positions.front().stopLoss.reset();
                if (s.venueMovesStopTo)
                    f->state().positions.front().stopLoss = at(*s.venueMovesStopTo);
                passesOf(f);
                const int before = f->count(Op::setTPSL);
                setMark(f, at(s.mark));
                passesOf(f, 4);
                if (s.asked) {
                    ASSERT_EQ(f->count(Op::setTPSL), before + 1);
                    EXPECT_NEAR(*f->callsOf(Op::setTPSL).back().stopLoss, at(*s.asked), 1e-9);
                } else {
                    EXPECT_EQ(f->count(Op::setTPSL), before);
                }
            }
            const auto asked = stopsAsked(f);
            for (std::size_t i = 1; i < asked.size(); ++i)
                EXPECT_TRUE(side == Side::buy ? asked[i] > asked[i - 1] : asked[i] < asked[i - 1]) << i;
            if (c.standingStop) {
                for (double a : asked)
                    EXPECT_TRUE(side == Side::buy ? a > *c.standingStop : a < at(*c.standingStop)) << a;
            }
            for (const auto &call : f->callsOf(Op::setTPSL))
                EXPECT_EQ(call.symbol, QStringLiteral("BTCUSDT"));
        }
    }
}

// While the trail is on and the position stands, its stop stands at the venue: a stop the venue no
// longer shows (a cancel-all took it, or the trader removed it there) is put back on the next pass
// at the trail's level, never looser, and the trail goes on tightening from it.
TEST(AppModelTrailing, AStopGoneFromTheVenueIsPutBackAtTheTrailsLevel)
{
    for (const Side side : {Side::buy, Side::sell}) {
        const auto at = [side](double v) { return side == Side::buy ? v : 200.0 - v; };
        SCOPED_TRACE(side == Side::buy ? "long" : "short");
        Desk d;
        auto f = liveWith(d, {venuePosition(side, 100.0)}, 100.0);
        AppModel &m = *d.model;
        ASSERT_NO_FATAL_FAILURE(armTrail(m));
        setMark(f, at(104.0));
        ASSERT_TRUE(spinUntil([&] { return stopsAsked(f).size() == 2; }));
        EXPECT_NEAR(stopsAsked(f).back(), at(101.0), 1e-9);
        ASSERT_TRUE(spinUntil([&] { return f->state().positions.front().stopLoss == at(101.0); }));
        passesOf(f);
        EXPECT_EQ(stopsAsked(f).size(), 2u); // standing: nothing more to ask

        // The venue loses the stop: the next pass puts it back where the trail had it.
        setMark(f, at(103.0));
        f->state().positions.front().stopLoss.reset();
        ASSERT_TRUE(spinUntil([&] { return stopsAsked(f).size() == 3; }));
        EXPECT_NEAR(stopsAsked(f).back(), at(101.0), 1e-9);
        passesOf(f, 4);
        EXPECT_EQ(stopsAsked(f).size(), 3u);

        // Taken off again while the price made a new best: the tighter stop goes out.
        f->state().positions.front().stopLoss.reset();
        setMark(f, at(106.0));
        ASSERT_TRUE(spinUntil([&] { return stopsAsked(f).size() == 4; }));
        EXPECT_NEAR(stopsAsked(f).back(), at(103.0), 1e-9);
        const auto asked = stopsAsked(f);
        for (std::size_t i = 1; i < asked.size(); ++i)
            EXPECT_TRUE(side == Side::buy ? asked[i] >= asked[i - 1] : asked[i] <= asked[i - 1]) << i;
        EXPECT_EQ(f->count(Op::closePosition), 0);
    }
}

// A limit buy sent far above where it fills, both trails on: the trail starts from the fill, not
// from the price at sending, so the new long is not closed at once and gets its stop one distance
// below the best price since the fill.
TEST(AppModelTrailing, ARestingOrdersTrailStartsFromItsFill)
{
    Desk d;
    AppModel &m = d.buildLive();
    auto f = d.last();
    m.setConfirmLive(false);
    setMark(f, 110.0);
    passesOf(f);
    m.setTrailSLEnabled(true); // 3.0
    m.setTrailTPEnabled(true); // 2.0
    m.setLimitPrice(100.0);
    m.limit(Side::buy);
    ASSERT_TRUE(spinUntil([&] { return m.lastFlash() && m.lastFlash()->startsWith(QStringLiteral("Live Buy")); }));
    passesOf(f);
    EXPECT_EQ(f->count(Op::setTPSL), 0); // no position yet: nothing to protect

    // The price comes down to the limit and it fills: the venue lists it filled.
    setMark(f, 100.0);
    for (Order &o : f->state().orders) {
        o.status = OrderStatus::filled;
        o.filledQty = o.qty;
    }
    f->state().positions = {venuePosition(Side::buy, 100.0)};
    ASSERT_TRUE(spinUntil([&] { return !stopsAsked(f).empty(); }));
    EXPECT_NEAR(stopsAsked(f).front(), 97.0, 1e-9);
    passesOf(f, 4);
    EXPECT_EQ(f->count(Op::closePosition), 0);

    setMark(f, 104.0);
    ASSERT_TRUE(spinUntil([&] { return stopsAsked(f).size() == 2; }));
    EXPECT_NEAR(stopsAsked(f).back(), 101.0, 1e-9);
    EXPECT_EQ(f->count(Op::closePosition), 0);
    setMark(f, 101.9); // 2.1 back from the best price: the trailing take-profit closes now
    ASSERT_TRUE(spinUntil([&] { return f->count(Op::closePosition) == 1; }));
}

// Attach pressed again while the trail's move to 107 is on its way and the price has eased to
// 108: the stop worked out for the attach is checked against the move's stop once it is taken, so
// the stop at the venue never drops back to 105.
TEST(AppModelTrailing, AttachWhileAMoveIsInFlightNeverLoosensTheStop)
{
    Desk d;
    auto f = liveWith(d, {venuePosition(Side::buy, 100.0)}, 100.0);
    AppModel &m = *d.model;
    ASSERT_NO_FATAL_FAILURE(armTrail(m));
    f->hold(Op::setTPSL);
    setMark(f, 110.0);
    ASSERT_TRUE(spinUntil([&] { return f->waiting(Op::setTPSL) == 1; }));
    // The pump's pass waits on the move; the price the attach reads has eased meanwhile.
    setMark(f, 108.0);
    Ticker eased = m.ticker();
    eased.mark = 108.0;
    eased.last = 108.0;
    m.setTicker(eased);
    m.setLastFlash(std::nullopt);
    m.applyTPSL();
    drainEvents(50);
    f->release(Op::setTPSL);
    ASSERT_TRUE(spinUntil([&] { return m.lastFlash() == QStringLiteral("Trailing exit updated"); }));
    passesOf(f, 4);
    const auto asked = stopsAsked(f);
    ASSERT_GE(asked.size(), 2u);
    EXPECT_NEAR(asked[1], 107.0, 1e-9);
    for (std::size_t i = 1; i < asked.size(); ++i)
        EXPECT_GE(asked[i], asked[i - 1]) << i;
    EXPECT_NEAR(*f->state().positions.front().stopLoss, 107.0, 1e-9);
}

// Looking at another contract ends the trail of the one the desk leaves: the ticket's switches go
// off with a line saying so, and nothing trails there while the switches read on.
TEST(AppModelTrailing, LookingAtAnotherContractTurnsTheSwitchesOffAndSaysSo)
{
    Desk d;
    auto f = liveWith(d, {venuePosition(Side::buy, 100.0)}, 100.0);
    AppModel &m = *d.model;
    ASSERT_NO_FATAL_FAILURE(armTrail(m, true));
    m.changeSymbol(Instrument::named(QStringLiteral("ETHUSDT"), Instrument::catalog()));
    EXPECT_FALSE(m.trailTPEnabled());
    EXPECT_FALSE(m.trailSLEnabled());
    EXPECT_EQ(m.lastError(), QStringLiteral("Trailing stopped: the desk left BTCUSDT on Bybit. The stop standing at the "
                                            "venue stays; nothing trails it now"));
    EXPECT_FALSE(m.liveTrailSLOffset());
    EXPECT_FALSE(m.liveTrailTPOffset());

    // In paper mode nothing of the desk's trails, so a change leaves the ticket's switches alone.
    m.changeMode(TradingMode::paper);
    m.setTrailSLEnabled(true);
    m.changeSymbol(Instrument::named(QStringLiteral("BTCUSDT"), Instrument::catalog()));
    EXPECT_TRUE(m.trailSLEnabled());
}

// Arming and a trailing pass both change the stop: never two requests at the venue at once.
TEST(AppModelTrailing, OneStopChangeInFlightAtATime)
{
    // The arming request is slow: the passes meanwhile see new best prices and send nothing.
    {
        Desk d;
        auto f = liveWith(d, {venuePosition(Side::buy, 100.0)}, 100.0);
        AppModel &m = *d.model;
        f->hold(Op::setTPSL);
        m.setTrailSLEnabled(true);
        m.applyTPSL();
        ASSERT_TRUE(spinUntil([&] { return f->waiting(Op::setTPSL) == 1; }));
        for (double mark : {101.0, 102.0, 103.0}) {
            setMark(f, mark);
            passesOf(f);
        }
        EXPECT_EQ(f->count(Op::setTPSL), 1);
        f->release(Op::setTPSL);
        ASSERT_TRUE(spinUntil([&] { return f->count(Op::setTPSL) == 2; }));
        EXPECT_NEAR(*f->callsOf(Op::setTPSL)[0].stopLoss, 97.0, 1e-9);
        EXPECT_NEAR(*f->callsOf(Op::setTPSL)[1].stopLoss, 100.0, 1e-9); // from the best price, 103
        passesOf(f);
        EXPECT_EQ(f->count(Op::setTPSL), 2);
    }
    // A pass's move is on its way: a new arming waits for its answer before it sends.
    {
        Desk d;
        auto f = liveWith(d, {venuePosition(Side::buy, 100.0)}, 100.0);
        AppModel &m = *d.model;
        ASSERT_NO_FATAL_FAILURE(armTrail(m));
        passesOf(f);
        f->hold(Op::setTPSL);
        setMark(f, 104.0);
        ASSERT_TRUE(spinUntil([&] { return f->waiting(Op::setTPSL) == 1; }));
        m.setLastFlash(std::nullopt);
        m.setStopLossText(QStringLiteral("101.5"));
        m.applyTPSL();
        drainEvents(50);
        EXPECT_EQ(f->count(Op::setTPSL), 2) << "the arming must wait for the move in flight";
        f->release(Op::setTPSL);
        ASSERT_TRUE(spinUntil([&] { return m.lastFlash() == QStringLiteral("Trailing exit updated"); }));
        passesOf(f);
        const auto asked = stopsAsked(f);
        ASSERT_EQ(asked.size(), 3u);
        EXPECT_NEAR(asked[1], 101.0, 1e-9);
        EXPECT_NEAR(asked[2], 101.5, 1e-9) << "the trader's own stop, sent after the move";
        EXPECT_NEAR(*f->state().positions.front().stopLoss, 101.5, 1e-9);
    }
}

// An account holding two contracts: the shown contract's position is the one trailed, whatever
// the order the venue lists them in; a position on another contract alone is left alone.
TEST(AppModelTrailing, TrailsTheShownContractsPositionOnly)
{
    Desk d;
    AppModel &m = d.buildLive();
    auto f = d.last();
    Position other = venuePosition(Side::buy, 3000.0, QStringLiteral("ETHUSDT"));
    f->state().positions = {other, venuePosition(Side::sell, 100.0)};
    setMark(f, 100.0);
    passesOf(f);
    ASSERT_NO_FATAL_FAILURE(armTrail(m, true));
    ASSERT_EQ(f->count(Op::setTPSL), 1);
    EXPECT_NEAR(*f->callsOf(Op::setTPSL)[0].stopLoss, 103.0, 1e-9) << "above the short, not below a long";
    setMark(f, 98.0); // the short gains: its stop comes down
    ASSERT_TRUE(spinUntil([&] { return f->count(Op::setTPSL) == 2; }));
    EXPECT_NEAR(*f->callsOf(Op::setTPSL)[1].stopLoss, 101.0, 1e-9);
    for (const auto &c : f->callsOf(Op::setTPSL))
        EXPECT_EQ(c.symbol, QStringLiteral("BTCUSDT"));
    EXPECT_EQ(f->count(Op::closePosition), 0);

    // Only the other contract's position left: nothing is moved or closed for it.
    f->state().positions = {other};
    passesOf(f);
    const int stops = f->count(Op::setTPSL);
    for (double mark : {90.0, 120.0, 80.0}) {
        setMark(f, mark);
        passesOf(f);
    }
    EXPECT_EQ(f->count(Op::setTPSL), stops);
    EXPECT_EQ(f->count(Op::closePosition), 0);
    EXPECT_EQ(f->state().positions.size(), 1u);
}

// The trailed position goes; a new one of the same contract opens lower with the trail still
// armed: it trails from its own price, not from the old best price or the old position's stop.
TEST(AppModelTrailing, ANewPositionTrailsFromItsOwnPrice)
{
    Desk d;
    auto f = liveWith(d, {venuePosition(Side::buy, 100.0)}, 100.0);
    AppModel &m = *d.model;
    ASSERT_NO_FATAL_FAILURE(armTrail(m));
    setMark(f, 110.0);
    ASSERT_TRUE(spinUntil([&] { return stopsAsked(f).size() == 2; }));
    EXPECT_NEAR(stopsAsked(f).back(), 107.0, 1e-9);

    f->state().positions.clear(); // stopped out at the venue
    passesOf(f);
    EXPECT_FALSE(m.liveTrailExtreme());
    EXPECT_TRUE(m.liveTrailSLOffset()) << "the distance stays armed for the next position";
    // A long no order sent with the trail opened (one sent without it, or from elsewhere) is not
    // trailed; one the trader's next order with the trail opens is, from its own price.
    f->state().positions = {venuePosition(Side::buy, 90.0)};
    setMark(f, 90.0);
    passesOf(f, 3);
    EXPECT_EQ(stopsAsked(f).size(), 2u);
    m.setConfirmLive(false);
    m.market(Side::buy);
    ASSERT_TRUE(spinUntil([&] { return stopsAsked(f).size() == 3; }));
    EXPECT_NEAR(stopsAsked(f).back(), 87.0, 1e-9);
}

// A take-profit or stop-loss on the wrong side of the price it works from is refused, in paper
// and live, attached to an order or set on the position, and nothing goes out; the right side
// goes through. A limit order's exits work from its own price, so a buy limit below the market
// may take profit below the market but may not stop out above its own price.
TEST(AppModelTrailing, WrongSideExitsAreRefused)
{
    enum class Kind { position, market, limit };
    for (const bool live : {false, true}) {
        for (const Kind kind : {Kind::position, Kind::market, Kind::limit}) {
            for (const Side side : {Side::buy, Side::sell}) {
                for (const bool takeProfit : {true, false}) {
                    SCOPED_TRACE(testing::Message() << (live ? "live " : "paper ") << int(kind) << " "
                                                    << (side == Side::buy ? "long " : "short ")
                                                    << (takeProfit ? "TP" : "SL"));
                    Desk d;
                    AppModel &m = live ? d.buildLive() : d.build();
                    FakeExchangePtr f = live ? d.last() : nullptr;
                    if (live) {
                        m.setConfirmLive(false);
                        if (kind == Kind::position)
                            f->state().positions = {venuePosition(side, 100.0)};
                        setMark(f, 100.0);
                        passesOf(f);
                    } else if (kind == Kind::position) {
                        m.market(side);
                        ASSERT_EQ(m.positions().size(), 1u);
                    }
                    const double tick = m.instrument().tickSize;
                    // A position's exits trigger on the mark; a market order's are checked against the
                    // price it would meet (the ask for a buy, the bid for a sell; the mark, then the
                    // last, without a book).
                    const auto &meets = side == Side::buy ? m.book().asks : m.book().bids;
                    const double marked = m.ticker().mark > 0 ? m.ticker().mark : m.ticker().last;
                    const double market = kind == Kind::position ? marked
                                          : kind == Kind::market && !meets.empty() ? meets.front().price
                                          : kind == Kind::market ? marked
                                                                 : (m.ticker().last > 0 ? m.ticker().last : m.ticker().mark);
                    ASSERT_GT(market, 0);
                    // A resting limit 20 ticks away from the market, on the side it rests.
                    const double reference = kind == Kind::limit
                                                 ? roundToTick(side == Side::buy ? market - 20 * tick : market + 20 * tick, tick)
                                                 : market;
                    const bool above = (side == Side::buy) == takeProfit;
                    const double wrong = roundToTick(above ? reference - 10 * tick : reference + 10 * tick, tick);
                    const double right = roundToTick(above ? reference + 10 * tick : reference - 10 * tick, tick);
                    const auto sent = [&] {
                        if (live)
                            return f->count(kind == Kind::position ? Op::setTPSL : Op::place);
                        return int(m.paperEngine().fills().size() + m.paperEngine().workingOrders().size());
                    };
                    const auto attempt = [&](double price) {
                        m.setLastError(std::nullopt);
                        m.setLastFlash(std::nullopt);
                        const QString text = QString::number(price, 'f', 1);
                        m.setTakeProfitText(takeProfit ? text : QString());
                        m.setStopLossText(takeProfit ? QString() : text);
                        if (kind == Kind::position) {
                            m.applyTPSL();
                        } else if (kind == Kind::market) {
                            m.market(side);
                        } else {
                            m.setLimitPrice(reference);
                            m.limit(side);
                        }
                    };

                    for (const double bad : {wrong, reference}) { // at the price fires at once too
                        const int before = sent();
                        attempt(bad);
                        drainEvents(20);
                        ASSERT_TRUE(m.lastError().has_value()) << bad;
                        EXPECT_EQ(*m.lastError(),
                                  m.t(QStringLiteral("error.exitWrongSide"),
                                      {m.t(takeProfit ? QStringLiteral("ticket.tp") : QStringLiteral("ticket.sl")),
                                       Fmt::price(bad, m.instrument()), Fmt::price(reference, m.instrument())}));
                        EXPECT_FALSE(m.lastFlash());
                        EXPECT_EQ(sent(), before);
                        if (!live && kind == Kind::position) {
                            EXPECT_FALSE(m.positions().front().takeProfit);
                            EXPECT_FALSE(m.positions().front().stopLoss);
                        }
                    }

                    const int before = sent();
                    attempt(right);
                    ASSERT_TRUE(spinUntil([&] {
                        return m.lastFlash().has_value() || m.lastError().has_value();
                    }));
                    EXPECT_FALSE(m.lastError()) << m.lastError().value_or(QString()).toStdString();
                    if (live || kind != Kind::position) {
                        EXPECT_GT(sent(), before);
                    }
                    if (live) {
                        const auto call = f->callsOf(kind == Kind::position ? Op::setTPSL : Op::place).back();
                        const std::optional<double> exit = kind == Kind::position
                                                               ? (takeProfit ? call.takeProfit : call.stopLoss)
                                                               : (takeProfit ? call.request.takeProfit : call.request.stopLoss);
                        ASSERT_TRUE(exit);
                        EXPECT_NEAR(*exit, right, 1e-9);
                    }
                }
            }
        }
    }
}
