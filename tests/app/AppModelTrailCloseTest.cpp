// The desk's own close of a trailed position (its stop gone past its level, or the trailing
// take-profit) ends the trail only when an account read made after the close shows the position
// gone. A read that still lists part of it shows a remainder, which the trail goes on guarding:
// closed again while the exit's condition holds, its stop put back where the price allows, and a
// line saying what stands.

#include "DeskFixture.h"

using namespace vellandor;
using namespace vellandor::test;

namespace {

// The fake venue's remainder after a close that did not take all of it: 0.01 long at 100, no stop.
Position remainder() { return venuePosition(Side::buy, 100.0); }

} // namespace

TEST(AppModelTrailClose, AcceptedIsNotClosedUntilAReadShowsThePositionGone)
{
    struct Case {
        const char *name;
        bool take;             // the trailing take-profit closes (else the stop gone past its level)
        double remainderMark;  // the price the read that lists the remainder shows
        bool closedAgain;      // the remainder is closed again (else its stop is put back at 101)
    };
    const Case cases[] = {
        {"stop passed, price still past it", false, 100.5, true},
        {"stop passed, price back above it", false, 102.0, false},
        {"take-profit", true, 101.9, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Desk d;
        AppModel &m = d.buildLive();
        auto f = d.last();
        f->state().positions = {venuePosition(Side::buy, 100.0)};
        setMark(f, 100.0);
        passesOf(f);
        QStringList flashes; // every flash shown, so a busy machine that misses one still sees it
        QObject::connect(&m, &AppModel::lastFlashChanged, &m, [&] {
            if (m.lastFlash())
                flashes << *m.lastFlash();
        });
        // Trail 3.0 behind, or take profit 2.0 back from the best price.
        if (c.take)
            m.setTrailTPEnabled(true);
        else
            m.setTrailSLEnabled(true);
        m.applyTPSL();
        ASSERT_TRUE(spinUntil([&] { return flashes.contains(m.t(QStringLiteral("flash.trailing"))); }));
        flashes.clear();
        setMark(f, 104.0);
        if (!c.take) {
            ASSERT_TRUE(spinUntil([&] { return f->state().positions.front().stopLoss == 101.0; }));
        }
        passesOf(f);

        // The exit's condition is met; its close is held at the venue.
        f->hold(Op::closePosition);
        if (c.take) {
            setMark(f, 101.9);
        } else {
            setMark(f, 100.5);
            f->state().positions.front().stopLoss.reset();
        }
        ASSERT_TRUE(spinUntil([&] { return f->waiting(Op::closePosition) == 1; }));

        // Accepted, but the read after it still lists 0.01.
        f->hold(Op::snapshot);
        f->release(Op::closePosition);
        ASSERT_TRUE(spinUntil([&] { return f->state().positions.empty(); }));
        drainEvents(20);
        EXPECT_TRUE(c.take ? m.trailTPEnabled() : m.trailSLEnabled()) << "the switch went off at acceptance";
        EXPECT_TRUE(flashes.isEmpty()) << flashes.join(QStringLiteral(" | ")).toStdString();
        f->state().positions = {remainder()};
        setMark(f, c.remainderMark);
        if (c.closedAgain)
            f->hold(Op::closePosition);
        f->release(Op::snapshot);

        const QString level = Fmt::price(101.0, m.instrument());
        const QString done = c.take ? m.t(QStringLiteral("flash.trailing"))
                                    : m.t(QStringLiteral("flash.trailStopClosed"), {level, QStringLiteral("BTCUSDT")});
        const QString left = m.t(c.closedAgain ? QStringLiteral("flash.trailCloseAgain")
                                               : QStringLiteral("flash.trailCloseGuarded"),
                                 {Fmt::qty(0.01, m.instrument()), QStringLiteral("BTCUSDT")});
        ASSERT_TRUE(spinUntil([&] { return flashes.contains(left); })) << flashes.join(QStringLiteral(" | ")).toStdString();
        if (c.closedAgain) {
            // One close at a time: the second goes out once the remainder is seen.
            ASSERT_TRUE(spinUntil([&] { return f->waiting(Op::closePosition) == 1; }));
            EXPECT_EQ(f->count(Op::closePosition), 2);
            // It is accepted while the account cannot be read: no observation, the guard stays.
            f->setAccountUnread(true);
            f->release(Op::closePosition);
            passesOf(f, 6);
            EXPECT_TRUE(c.take ? m.trailTPEnabled() : m.trailSLEnabled());
            EXPECT_FALSE(flashes.contains(done));
            f->setAccountUnread(false);
        } else {
            // The price allows it: the remainder's stop goes back at the trail's level, no close.
            ASSERT_TRUE(spinUntil([&] { return f->state().positions.front().stopLoss == 101.0; }));
            passesOf(f, 4);
            EXPECT_EQ(f->count(Op::closePosition), 1);
            EXPECT_TRUE(m.trailSLEnabled());
            // Later the venue's stop takes it.
            f->state().positions.clear();
        }

        ASSERT_TRUE(spinUntil([&] { return flashes.contains(done); })) << flashes.join(QStringLiteral(" | ")).toStdString();
        EXPECT_FALSE(m.trailTPEnabled());
        EXPECT_FALSE(m.trailSLEnabled());
        EXPECT_FALSE(m.liveTrailSLOffset());
        EXPECT_FALSE(m.liveTrailTPOffset());
        const int closes = f->count(Op::closePosition);
        passesOf(f, 6);
        EXPECT_EQ(f->count(Op::closePosition), closes);
        EXPECT_EQ(flashes.count(left), 1) << "the remainder is said once";
        for (double stop : stopsAsked(f))
            EXPECT_LE(stop, 101.0 + 1e-9) << "no stop beyond the price";
        EXPECT_EQ(m.escapedFailures(), 0);
    }
}
