// The ticket's trailing switches show what trails and do what they show: a leg switched off stops
// at once (the stop standing stays; nothing moves it or closes the position for that leg), in
// live and paper alike; a leg switched on with the position open trails nothing until the trader
// attaches it, and a line says so.

#include "DeskFixture.h"

using namespace vellandor;
using namespace vellandor::test;

namespace {

// A live desk whose venue holds `side` at 100, the mark at 100, read a few times.
FakeExchangePtr liveAt100(Desk &d, Side side)
{
    d.buildLive();
    auto f = d.last();
    f->state().positions = {venuePosition(side, 100.0)};
    setMark(f, 100.0);
    passesOf(f);
    return f;
}

// Switches the given legs on (stop 3.0, take-profit 2.0 on the 0.1 tick) and attaches them.
void attach(AppModel &m, bool stop, bool take)
{
    m.setTrailSLEnabled(stop);
    m.setTrailTPEnabled(take);
    m.setLastFlash(std::nullopt);
    m.applyTPSL();
    ASSERT_TRUE(spinUntil([&] { return m.lastFlash() == m.t(QStringLiteral("flash.trailing")); }));
}

// The paper engine's market (the fake venue's public book) at `price`.
void marketAt(FakeExchange &f, double price)
{
    f.state().book.bids = {lvl(price - 0.1, 5)};
    f.state().book.asks = {lvl(price + 0.1, 5)};
    setMark(f.shared_from_this(), price);
}

QString switchLine(const AppModel &m, bool take)
{
    return m.t(QStringLiteral("error.trailSwitchNext"),
               {m.t(take ? QStringLiteral("ticket.trailTP") : QStringLiteral("ticket.trailSL")),
                m.t(QStringLiteral("ticket.attachTPSL")), QStringLiteral("BTCUSDT")});
}

} // namespace

// Live, long and short. The stop leg: trailed to 101, then switched off; a new best price moves
// nothing, and the stop later gone with the price past 101 brings no close and no stop. The
// take-profit leg, with the stop leg on beside it: switched off, a fall back from the best price
// closes nothing, while the stop leg still trails.
TEST(AppModelTrailSwitch, ALiveLegSwitchedOffStopsAtOnce)
{
    for (const bool take : {false, true}) {
        for (const Side side : {Side::buy, Side::sell}) {
            const auto at = [side](double v) { return side == Side::buy ? v : 200.0 - v; };
            SCOPED_TRACE(testing::Message() << (take ? "take-profit " : "stop ") << (side == Side::buy ? "long" : "short"));
            Desk d;
            auto f = liveAt100(d, side);
            AppModel &m = *d.model;
            ASSERT_NO_FATAL_FAILURE(attach(m, true, take));

            if (!take) {
                setMark(f, at(104.0));
                ASSERT_TRUE(spinUntil([&] { return f->state().positions.front().stopLoss == at(101.0); }));
                passesOf(f);
                m.setTrailSLEnabled(false);
                EXPECT_FALSE(m.liveTrailSLOffset());
                const int stops = f->count(Op::setTPSL);
                setMark(f, at(106.0));
                passesOf(f, 6);
                EXPECT_EQ(f->count(Op::setTPSL), stops) << "a new best price moved the stop";
                EXPECT_EQ(f->state().positions.front().stopLoss, at(101.0)) << "the standing stop stays";

                // The venue drops the stop and the price falls through its level.
                f->state().positions.front().stopLoss.reset();
                setMark(f, at(100.5));
                passesOf(f, 8);
                EXPECT_EQ(f->count(Op::closePosition), 0);
                EXPECT_EQ(f->count(Op::setTPSL), stops);
            } else {
                m.setTrailTPEnabled(false);
                EXPECT_FALSE(m.liveTrailTPOffset());
                EXPECT_TRUE(m.liveTrailSLOffset()) << "only the leg switched off stops";
                setMark(f, at(104.0));
                ASSERT_TRUE(spinUntil([&] { return !stopsAsked(f).empty() && stopsAsked(f).back() == at(101.0); }));
                setMark(f, at(101.9)); // 2.1 back from the best price
                passesOf(f, 8);
                EXPECT_EQ(f->count(Op::closePosition), 0);
                EXPECT_TRUE(m.trailSLEnabled());
            }
            EXPECT_EQ(f->state().positions.size(), 1u);
            EXPECT_EQ(m.escapedFailures(), 0);
        }
    }
}

// A market buy sent with the trailing stop on, whose reply comes after the trader switched it off:
// the new position gets no trail (the switch shows none).
TEST(AppModelTrailSwitch, AnOrderPlacedAfterTheSwitchWentOffArmsNoTrail)
{
    Desk d;
    AppModel &m = d.buildLive();
    auto f = d.last();
    m.setConfirmLive(false);
    setMark(f, 100.0);
    passesOf(f);
    m.setTrailSLEnabled(true);
    f->hold(Op::place);
    m.market(Side::buy);
    ASSERT_TRUE(spinUntil([&] { return f->waiting(Op::place) == 1; }));
    ASSERT_TRUE(f->callsOf(Op::place).front().request.trailingSLOffset) << "sent with the trail";
    m.setTrailSLEnabled(false);
    f->release(Op::place);
    f->state().positions = {venuePosition(Side::buy, 100.0)};
    passesOf(f, 4);
    setMark(f, 104.0);
    passesOf(f, 6);
    EXPECT_TRUE(stopsAsked(f).empty());
    EXPECT_FALSE(m.liveTrailSLOffset());
}

// A switch turned on with the contract's position open: it trails nothing until the attach, and
// the line says so; live and paper alike. With no position open it says nothing.
TEST(AppModelTrailSwitch, ASwitchTurnedOnWithAPositionOpenSaysItWaitsForTheAttach)
{
    for (const bool live : {false, true}) {
        for (const bool take : {false, true}) {
            SCOPED_TRACE(testing::Message() << (live ? "live " : "paper ") << (take ? "take-profit" : "stop"));
            Desk d;
            FakeExchangePtr f;
            if (live) {
                d.buildLive();
                f = d.last();
                setMark(f, 100.0);
                passesOf(f);
            } else {
                d.prepare = [](FakeExchange &venue) { marketAt(venue, 100); };
                AppModel &paper = d.build();
                paper.start();
                ASSERT_TRUE(spinUntil([&] { return paper.paperEngine().usingLiveMarket() && paper.ticker().last == 100; }));
                f = d.last();
            }
            AppModel &m = *d.model;

            // Flat: the switch goes with the next order, and there is nothing to say.
            if (take)
                m.setTrailTPEnabled(true);
            else
                m.setTrailSLEnabled(true);
            EXPECT_FALSE(m.lastError());
            m.setTrailTPEnabled(false);
            m.setTrailSLEnabled(false);

            // A long opens without a trail.
            if (live) {
                f->state().positions = {venuePosition(Side::buy, 100.0)};
                ASSERT_TRUE(spinUntil([&] { return m.positions().size() == 1u; }));
                passesOf(f);
            } else {
                m.market(Side::buy);
                ASSERT_EQ(m.positions().size(), 1u);
                ASSERT_FALSE(m.positions().front().trailingSLOffset);
            }
            m.setLastError(std::nullopt);

            if (take)
                m.setTrailTPEnabled(true);
            else
                m.setTrailSLEnabled(true);
            EXPECT_EQ(m.lastError(), switchLine(m, take));

            // And it does what it says: the price runs up and comes back, nothing trails.
            const int stops = live ? f->count(Op::setTPSL) : 0;
            for (const double price : {106.0, 103.0}) {
                if (live)
                    setMark(f, price);
                else
                    marketAt(*f, price);
                passesOf(f, 6);
            }
            ASSERT_EQ(m.positions().size(), 1u);
            if (live) {
                EXPECT_EQ(f->count(Op::setTPSL), stops);
                EXPECT_EQ(f->count(Op::closePosition), 0);
            } else {
                EXPECT_FALSE(m.positions().front().stopLoss);
                EXPECT_FALSE(m.positions().front().trailingSLOffset);
                EXPECT_FALSE(m.positions().front().trailingTPOffset);
            }

            // The attach puts the leg on the position.
            m.applyTPSL();
            if (live) {
                if (take) {
                    EXPECT_TRUE(spinUntil([&] { return m.liveTrailTPOffset().has_value(); }));
                } else {
                    EXPECT_TRUE(spinUntil([&] { return stopsAsked(f).size() == 1; }));
                    EXPECT_NEAR(stopsAsked(f).back(), 100.0, 1e-9);
                }
            } else {
                EXPECT_TRUE((take ? m.positions().front().trailingTPOffset : m.positions().front().trailingSLOffset));
            }
        }
    }
}

// Paper: a leg switched off stops the engine's trail of the contract's position (its stop stays
// where it is, the trailing take-profit no longer closes) and of an order still resting.
TEST(AppModelTrailSwitch, APaperLegSwitchedOffStopsTheEnginesTrail)
{
    Desk d;
    d.prepare = [](FakeExchange &venue) { marketAt(venue, 100); };
    AppModel &m = d.build();
    m.start();
    ASSERT_TRUE(spinUntil([&] { return m.paperEngine().usingLiveMarket() && m.ticker().last == 100; }));
    FakeExchange &venue = *d.last();
    const auto stop = [&] { return m.positions().empty() ? std::nullopt : m.positions().front().stopLoss; };
    m.market(Side::buy);
    ASSERT_EQ(m.positions().size(), 1u);
    ASSERT_NO_FATAL_FAILURE(attach(m, true, true));
    marketAt(venue, 110);
    ASSERT_TRUE(spinUntil([&] { return stop() == 107.0; }));

    m.setTrailSLEnabled(false);
    EXPECT_FALSE(m.positions().front().trailingSLOffset);
    EXPECT_EQ(stop(), 107.0);
    marketAt(venue, 115);
    ASSERT_TRUE(spinUntil([&] { return !m.positions().empty() && m.positions().front().mark == 115; }));
    passesOf(d.last());
    EXPECT_EQ(stop(), 107.0) << "the stop stays where it stood";

    m.setTrailTPEnabled(false);
    marketAt(venue, 112.9); // 2.1 back from the best price
    ASSERT_TRUE(spinUntil([&] { return !m.positions().empty() && m.positions().front().mark == 112.9; }));
    passesOf(d.last(), 4);
    ASSERT_EQ(m.positions().size(), 1u) << "the trailing take-profit closed it after its switch went off";
    EXPECT_EQ(stop(), 107.0);

    // A resting buy sent with the trailing stop on, the switch turned off before it fills: the
    // position it adds to gets no trail and no stop worked out from one.
    m.closeFlat();
    ASSERT_TRUE(spinUntil([&] { return m.positions().empty(); }));
    m.setTrailSLEnabled(true);
    m.setLimitPrice(111.0);
    m.limit(Side::buy);
    ASSERT_EQ(m.paperEngine().workingOrders().size(), 1u);
    m.setTrailSLEnabled(false);
    marketAt(venue, 110.5);
    ASSERT_TRUE(spinUntil([&] { return m.positions().size() == 1u; }));
    EXPECT_FALSE(m.positions().front().trailingSLOffset);
    EXPECT_FALSE(stop());
}
