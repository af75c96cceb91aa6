// The paper desk's trailing stop through the ticket: attaching the exits again never hands back
// what the trail has won.

#include "DeskFixture.h"

using namespace vellandor;
using namespace vellandor::test;

namespace {

// The fake venue's public market at `price`: the paper engine reads it on its next pass.
void marketAt(FakeExchange &f, double price)
{
    f.state().book.bids = {lvl(price - 0.1, 5)};
    f.state().book.asks = {lvl(price + 0.1, 5)};
    f.state().ticker.last = price;
    f.state().ticker.mark = price;
}

std::optional<double> paperStop(const AppModel &m)
{
    return m.positions().empty() ? std::nullopt : m.positions().front().stopLoss;
}

} // namespace

// A paper long with a trailing stop of 3.0: the price runs to 110 (the stop trails to 107) and
// eases to 108; Attach again with the trail on and no stop typed keeps 107 (108 - 3 would be
// 105), and trailing goes on from there; a looser stop typed with it is not used.
TEST(AppModelPaperTrail, AttachingAgainNeverLoosensTheStop)
{
    Desk d;
    d.prepare = [](FakeExchange &f) { marketAt(f, 100); };
    AppModel &m = d.build();
    m.start();
    ASSERT_TRUE(spinUntil([&] { return m.paperEngine().usingLiveMarket() && m.ticker().last == 100; }));
    m.market(Side::buy);
    ASSERT_EQ(m.positions().size(), 1u);
    m.setTrailSLEnabled(true);
    m.setTrailSLTicks(30); // 3.0 on the 0.1 tick
    m.applyTPSL();
    ASSERT_TRUE(spinUntil([&] { return paperStop(m) == 97.0; }));

    FakeExchange &venue = *d.last();
    marketAt(venue, 110);
    ASSERT_TRUE(spinUntil([&] { return paperStop(m) == 107.0; }));
    marketAt(venue, 108);
    ASSERT_TRUE(spinUntil([&] { return !m.positions().empty() && m.positions().front().mark == 108; }));
    EXPECT_EQ(paperStop(m), 107.0);

    m.setLastError(std::nullopt);
    m.applyTPSL();
    EXPECT_EQ(m.lastFlash(), m.t(QStringLiteral("flash.trailing")));
    EXPECT_FALSE(m.lastError());
    EXPECT_EQ(paperStop(m), 107.0);
    passesOf(d.last());
    EXPECT_EQ(paperStop(m), 107.0) << "no pass loosens it either";

    // Still trailing, from the stop that stood.
    marketAt(venue, 111);
    ASSERT_TRUE(spinUntil([&] { return paperStop(m) == 108.0; }));

    // A stop the trader types with the trail never loosens it either, and the line says so.
    m.setStopLossText(QStringLiteral("104"));
    m.applyTPSL();
    EXPECT_EQ(paperStop(m), 108.0);
    EXPECT_EQ(m.lastFlash(), m.t(QStringLiteral("flash.trailTypedStopLooser"),
                                 {Fmt::price(104, m.instrument()), Fmt::price(108, m.instrument())}));
    EXPECT_EQ(m.positions().size(), 1u);
}
