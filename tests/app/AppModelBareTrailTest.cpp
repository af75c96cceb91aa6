// A trailed position is never left without its stop: when the venue no longer holds the trail's
// stop and the price has already passed its level (so it cannot be put back), the stop's
// condition is met and the desk closes the position itself, one close request at a time, saying
// so; a refused close is said and tried again on a later pass.

#include "DeskFixture.h"

using namespace vellandor;
using namespace vellandor::test;

TEST(AppModelBareTrail, AStopGoneAfterThePricePassedItClosesThePositionOnce)
{
    for (const Side side : {Side::buy, Side::sell}) {
        // The short's prices mirror the long's about 100.
        const auto at = [side](double v) { return side == Side::buy ? v : 200.0 - v; };
        SCOPED_TRACE(side == Side::buy ? "long" : "short");
        QStringList errorsShown; // outlives the desk that reports into it
        Desk d;
        AppModel &m = d.buildLive();
        auto f = d.last();
        f->state().positions = {venuePosition(side, 100.0)};
        setMark(f, 100.0);
        passesOf(f);

        // The trail 3.0 behind; a new best price of 104 puts its stop at 101.
        m.setTrailSLEnabled(true);
        m.applyTPSL();
        ASSERT_TRUE(spinUntil([&] { return m.lastFlash() == QStringLiteral("Trailing exit updated"); }));
        setMark(f, at(104.0));
        ASSERT_TRUE(spinUntil([&] { return f->state().positions.front().stopLoss == at(101.0); }));
        passesOf(f);

        // The price falls through 101 while the stop still stands: the venue's stop is the guard.
        setMark(f, at(100.5));
        passesOf(f, 4);
        EXPECT_EQ(f->count(Op::closePosition), 0);

        // Then the venue drops the stop. Putting 101 back would sit beyond the price: the desk
        // closes instead. Its first close is held, and refused when it answers.
        f->hold(Op::closePosition);
        f->failNext(Op::closePosition, ExchangeError::rejected(QStringLiteral("Service busy")));
        const std::size_t stopsBefore = stopsAsked(f).size();
        f->state().positions.front().stopLoss.reset();
        ASSERT_TRUE(spinUntil([&] { return f->waiting(Op::closePosition) == 1; }))
            << "the position is left without a stop";
        // Passes go on while it is in flight: no second close, and no stop beyond the price.
        passesOf(f, 6);
        EXPECT_EQ(f->count(Op::closePosition), 1);
        EXPECT_EQ(f->callsOf(Op::closePosition).front().symbol, QStringLiteral("BTCUSDT"));

        const QString level = Fmt::price(at(101.0), m.instrument());
        // The refusal stands only until the next pass's close goes through: every error shown is
        // recorded, so a busy machine that misses the moment still sees it.
        QObject::connect(&m, &AppModel::lastErrorChanged, &m, [&] {
            if (m.lastError())
                errorsShown << *m.lastError();
        });
        f->release(Op::closePosition);
        const QString refused = m.t(QStringLiteral("error.trailStopClose"),
                                    {level, QStringLiteral("BTCUSDT"), QStringLiteral("Service busy")});
        ASSERT_TRUE(spinUntil([&] { return errorsShown.contains(refused); })) << errorsShown.join(QStringLiteral(" | ")).toStdString();

        // Tried again on a later pass; this one goes through.
        const QString closed = m.t(QStringLiteral("flash.trailStopClosed"), {level, QStringLiteral("BTCUSDT")});
        ASSERT_TRUE(spinUntil([&] { return m.lastFlash() == closed; })) << m.lastError().value_or(QString()).toStdString();
        EXPECT_EQ(f->count(Op::closePosition), 2);
        ASSERT_TRUE(spinUntil([&] { return m.positions().empty(); }));
        // The trail has done its work: its switches no longer read on.
        EXPECT_FALSE(m.trailSLEnabled());
        EXPECT_FALSE(m.liveTrailSLOffset());
        passesOf(f, 6);
        EXPECT_EQ(f->count(Op::closePosition), 2);
        EXPECT_EQ(stopsAsked(f).size(), stopsBefore);
        EXPECT_EQ(m.escapedFailures(), 0);
    }
}
