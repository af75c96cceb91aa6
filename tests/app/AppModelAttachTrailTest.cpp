// "Attach TP/SL to position" with the trailing stop on, over a stop the trail has already raised:
// the trail starts from the tightest of its own level, a stop typed with it and the stop standing,
// so Attach never lowers a long's stop or raises a short's; a typed stop that loses is not used,
// and the line says so. Paper and live alike. And a paper fill that turns a position gives the new
// side the trail the order was sent with.

#include "DeskFixture.h"

using namespace vellandor;
using namespace vellandor::test;

namespace {

// The fake venue's market at `price` (the paper engine reads it as its public book).
void marketAt(FakeExchange &f, double price)
{
    f.state().book.bids = {lvl(price - 0.1, 5)};
    f.state().book.asks = {lvl(price + 0.1, 5)};
    setMark(f.shared_from_this(), price);
}

std::optional<double> shownStop(const AppModel &m)
{
    return m.positions().empty() ? std::nullopt : m.positions().front().stopLoss;
}

// Prices for a long; a short sees them mirrored about 100.
struct Mirror {
    Side side;
    double operator()(double v) const { return side == Side::buy ? v : 200.0 - v; }
    QString text(double v) const { return QString::number((*this)(v), 'f', 1); }
};

// With the trail's stop raised to 107 and the price eased back to 108 (the trail's own level
// there is 105), the trader types a stop and presses Attach with the trailing stop still on.
struct TypedCase {
    const char *typed; // empty: no stop typed
    double stands;     // the stop after Attach
    bool named;        // the line says the typed stop was not used
};
const TypedCase typedCases[] = {
    {"", 107, false},
    {"104", 107, true},      // looser than the trail's level and the stop standing
    {"106", 107, true},      // tighter than the trail's level, looser than the stop standing
    {"107.5", 107.5, false}, // tighter than both: the trail starts from it
};

QString expectedLine(const AppModel &m, const TypedCase &c, const Mirror &at)
{
    if (!c.named)
        return m.t(QStringLiteral("flash.trailing"));
    return m.t(QStringLiteral("flash.trailTypedStopLooser"),
               {Fmt::price(at(QString::fromUtf8(c.typed).toDouble()), m.instrument()),
                Fmt::price(at(c.stands), m.instrument())});
}

void attachTyped(AppModel &m, const TypedCase &c, const Mirror &at)
{
    m.setLastError(std::nullopt);
    m.setLastFlash(std::nullopt);
    m.setStopLossText(*c.typed ? at.text(QString::fromUtf8(c.typed).toDouble()) : QString());
    m.applyTPSL();
    ASSERT_TRUE(spinUntil([&] { return m.lastFlash().has_value() || m.lastError().has_value(); }));
    EXPECT_FALSE(m.lastError());
    EXPECT_EQ(m.lastFlash(), expectedLine(m, c, at));
}

} // namespace

TEST(AppModelAttachTrail, PaperAttachNeverLowersARisenStop)
{
    for (const Side side : {Side::buy, Side::sell}) {
        SCOPED_TRACE(side == Side::buy ? "long" : "short");
        const Mirror at{side};
        Desk d;
        d.prepare = [](FakeExchange &f) { marketAt(f, 100); };
        AppModel &m = d.build();
        m.start();
        ASSERT_TRUE(spinUntil([&] { return m.paperEngine().usingLiveMarket() && m.ticker().last == 100; }));
        m.market(side);
        ASSERT_EQ(m.positions().size(), 1u);
        m.setTrailSLEnabled(true);
        m.setTrailSLTicks(30); // 3.0 on the 0.1 tick
        m.applyTPSL();
        ASSERT_TRUE(spinUntil([&] { return shownStop(m) == at(97); }));
        FakeExchange &venue = *d.last();
        marketAt(venue, at(110));
        ASSERT_TRUE(spinUntil([&] { return shownStop(m) == at(107); }));
        marketAt(venue, at(108));
        ASSERT_TRUE(spinUntil([&] { return !m.positions().empty() && m.positions().front().mark == at(108); }));

        for (const TypedCase &c : typedCases) {
            SCOPED_TRACE(c.typed);
            attachTyped(m, c, at);
            EXPECT_EQ(shownStop(m), at(c.stands));
            EXPECT_EQ(m.paperEngine().position(QStringLiteral("BTCUSDT"))->trailingSLOffset, 3.0);
            passesOf(d.last());
            EXPECT_EQ(shownStop(m), at(c.stands)) << "no pass moves it back either";
        }
        // Still trailing, from where it stands.
        marketAt(venue, at(111));
        ASSERT_TRUE(spinUntil([&] { return shownStop(m) == at(108); }));
    }
}

TEST(AppModelAttachTrail, LiveAttachNeverLowersARisenStop)
{
    for (const Side side : {Side::buy, Side::sell}) {
        SCOPED_TRACE(side == Side::buy ? "long" : "short");
        const Mirror at{side};
        Desk d;
        AppModel &m = d.buildLive();
        auto f = d.last();
        f->state().positions = {venuePosition(side, 100.0)};
        touch(f, 100.0);
        passesOf(f);
        m.setTrailSLEnabled(true);
        m.setTrailSLTicks(30);
        m.setLastFlash(std::nullopt);
        m.applyTPSL();
        ASSERT_TRUE(spinUntil([&] { return m.lastFlash() == m.t(QStringLiteral("flash.trailing")); }));
        ASSERT_EQ(stopsAsked(f), std::vector<double>{at(97)});
        touch(f, at(110));
        ASSERT_TRUE(spinUntil([&] { return shownStop(m) == at(107); }));
        touch(f, at(108));
        passesOf(f, 4);
        ASSERT_EQ(stopsAsked(f).back(), at(107));

        for (const TypedCase &c : typedCases) {
            SCOPED_TRACE(c.typed);
            attachTyped(m, c, at);
            passesOf(f);
            EXPECT_EQ(f->state().positions.front().stopLoss, at(c.stands)) << "at the venue";
            EXPECT_EQ(stopsAsked(f).back(), at(c.stands));
            const auto asked = stopsAsked(f);
            for (std::size_t i = 1; i < asked.size(); ++i)
                EXPECT_GE(at(asked[i]), at(asked[i - 1])) << "the desk never asked for a looser stop";
        }
        // Still trailing, from where it stands.
        touch(f, at(111));
        ASSERT_TRUE(spinUntil([&] { return shownStop(m) == at(108); }));
    }
}

// A paper long of 0.01 and a limit sell of 0.05 sent with the trailing stop on against a thin
// bid: its first fill only reduces the long, the rest fills past it on a later pass. The short
// it leaves has its stop one distance above its entry, and is trailed.
TEST(AppModelAttachTrail, PaperSellThatTurnsTheLongLeavesATrailedShort)
{
    Desk d;
    d.prepare = [](FakeExchange &f) { marketAt(f, 100); };
    AppModel &m = d.build();
    m.start();
    ASSERT_TRUE(spinUntil([&] { return m.paperEngine().usingLiveMarket() && m.ticker().last == 100; }));
    m.setQty(0.01);
    m.market(Side::buy);
    ASSERT_EQ(m.positions().size(), 1u);
    m.setTrailSLEnabled(true);
    m.setTrailSLTicks(30);

    FakeExchange &venue = *d.last();
    venue.state().book.bids = {lvl(99.9, 0.004)};
    ASSERT_TRUE(spinUntil([&] { return m.paperEngine().book().bids == std::vector<BookLevel>{lvl(99.9, 0.004)}; }));
    m.stop(); // the thin bid stays while the sell goes in
    drainEvents();
    m.setQty(0.05);
    m.setLimitPrice(99.9);
    m.limit(Side::sell);
    ASSERT_EQ(m.paperEngine().workingOrders().size(), 1u) << "the rest of the sell rests";
    ASSERT_EQ(m.positions().front().side, Side::buy);

    d.prepare = [](FakeExchange &f) { marketAt(f, 100); }; // a fresh feed, with the bid back
    m.start();
    ASSERT_TRUE(spinUntil([&] { return !m.positions().empty() && m.positions().front().side == Side::sell; }));
    Position p = m.positions().front();
    EXPECT_NEAR(p.qty, 0.04, 1e-9);
    EXPECT_EQ(p.entry, 99.9);
    EXPECT_EQ(p.stopLoss, 102.9);
    EXPECT_EQ(p.trailingSLOffset, 3.0);

    marketAt(*d.last(), 95);
    ASSERT_TRUE(spinUntil([&] { return shownStop(m) == 98.0; }));
}
