// What the depth-of-market, the price ladder and the flow panel show, as plain tables: rows,
// bars, scales, centres, labels and the side of a click.

#include "services/Fmt.h"
#include "views/panels/DOMRows.h"
#include "views/panels/FlowRows.h"
#include "views/panels/LadderRows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vellandor;

namespace {

const double inf = std::numeric_limits<double>::infinity();
const double nan_ = std::numeric_limits<double>::quiet_NaN();

Instrument btc() { return Instrument::catalog().front(); } // tick 0.1, step 0.001, price digits 1

Instrument withTick(double tick, int priceDigits = 2)
{
    Instrument i = btc();
    i.tickSize = tick;
    i.pricePrecision = priceDigits;
    return i;
}

// `n` levels from `best`, `step` apart (up for asks, down for bids), quantity i + 1.
std::vector<BookLevel> levels(int n, double best, double step)
{
    std::vector<BookLevel> out;
    for (int i = 0; i < n; ++i)
        out.push_back({best + i * step, double(i + 1)});
    return out;
}

std::vector<double> prices(const std::vector<DOMRow> &rows)
{
    std::vector<double> out;
    for (const auto &r : rows)
        out.push_back(r.price);
    return out;
}

} // namespace

// ---- Depth of market ----------------------------------------------------------------------

TEST(DOMRows, RowsPerSideAndOrder)
{
    struct Case {
        int asks, bids, shownAsks, shownBids;
    };
    const Case cases[] = {{0, 0, 0, 0}, {5, 5, 5, 5}, {40, 40, 12, 12}, {12, 3, 12, 3}, {13, 0, 12, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.asks << " asks, " << c.bids << " bids");
        OrderBook book;
        book.asks = levels(c.asks, 101, 1); // best ask 101
        book.bids = levels(c.bids, 100, -1); // best bid 100
        const DOMBlocks b = domBlocks(book);
        ASSERT_EQ(int(b.asks.size()), c.shownAsks);
        ASSERT_EQ(int(b.bids.size()), c.shownBids);
        if (c.shownAsks) {
            EXPECT_EQ(b.asks.back().price, 101);                // best ask next to the mid row
            EXPECT_EQ(b.asks.front().price, 101 + c.shownAsks - 1); // the highest shown at the top
        }
        if (c.shownBids) {
            EXPECT_EQ(b.bids.front().price, 100);
            EXPECT_EQ(b.bids.back().price, 100 - c.shownBids + 1);
        }
        for (const auto &r : b.asks) {
            EXPECT_TRUE(r.askQty && !r.bidQty);
            EXPECT_TRUE(r.pricedAsAsk());
            EXPECT_EQ(r.maxQty, b.askScale);
        }
        for (const auto &r : b.bids) {
            EXPECT_TRUE(r.bidQty && !r.askQty);
            EXPECT_FALSE(r.pricedAsAsk());
            EXPECT_EQ(r.maxQty, b.bidScale);
        }
    }
    // 15 asks from 101 to 115: the rows run from 112 at the top down to 101.
    OrderBook book;
    book.asks = levels(15, 101, 1);
    const auto p = prices(domBlocks(book).asks);
    EXPECT_EQ(p.front(), 112);
    EXPECT_EQ(p.back(), 101);
}

TEST(DOMRows, BarScales)
{
    struct Case {
        const char *what;
        std::vector<BookLevel> asks, bids;
        DOMScale scale;
        double askScale, bidScale;
    };
    const std::vector<Case> cases = {
        {"empty book", {}, {}, DOMScale::perSide, 1, 1},
        {"all-zero side", {{101, 0}, {102, 0}}, {{100, 3}}, DOMScale::perSide, 0.001, 3},
        {"bigger ask does not shorten bids", {{101, 50}}, {{100, 4}, {99, 2}}, DOMScale::perSide, 50, 4},
        {"only shown levels count", levels(13, 101, 1), {}, DOMScale::perSide, 12, 1},
        {"unreadable quantity takes no part", {{101, nan_}, {102, 2}}, {{100, inf}}, DOMScale::perSide, 2, 0.001},
        {"shared: tiny levels", {{101, 0.0002}}, {{100, 0.0004}}, DOMScale::shared, 0.001, 0.001},
        {"shared: empty", {}, {}, DOMScale::shared, 1, 1},
        {"shared: largest of both", {{101, 5}}, {{100, 8}}, DOMScale::shared, 8, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        OrderBook book;
        book.asks = c.asks;
        book.bids = c.bids;
        const DOMBlocks b = domBlocks(book, c.scale);
        EXPECT_DOUBLE_EQ(b.askScale, c.askScale);
        EXPECT_DOUBLE_EQ(b.bidScale, c.bidScale);
    }
}

TEST(DOMRows, BarFraction)
{
    struct Case {
        double qty, max, want;
    };
    const Case cases[] = {
        {4, 4, 1},       // the largest level fills its cell
        {2, 4, 0.5},     // half of it, half a bar
        {9, 4, 1},       // above the scale: stops at the full cell
        {0, 0.001, 0},   // an all-zero side draws empty bars
        {-1, 4, 0},      // nonsense quantity: no bar
        {nan_, 4, 0},    // unreadable quantity: no bar
        {inf, 4, 1},     // an endless quantity is still only a full cell
        {1, 0, 0},       // no scale: no bar, no division by zero
        {1, nan_, 0},
        {1, inf, 0},
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(barFraction(c.qty, c.max), c.want) << c.qty << " / " << c.max;
}

// ---- Price ladder --------------------------------------------------------------------------

TEST(LadderRows, CentreAndRows)
{
    struct Case {
        const char *what;
        OrderBook book;
        double last;
        Instrument instrument;
        double centre, top, bottom;
    };
    OrderBook around100;
    around100.bids = {{100.01, 1}};
    around100.asks = {{100.05, 1}}; // mid 100.03
    OrderBook bidsOnly;
    bidsOnly.bids = {{500, 1}};
    Instrument paper = withTick(0.1, 1);
    paper.paperStart = 95250;
    const std::vector<Case> cases = {
        {"mid 100.03, tick 0.05", around100, 0, withTick(0.05), 100.05, 100.85, 99.25},
        {"empty book: paper start", {}, 0, paper, 95250, 95251.6, 95248.4},
        {"one-sided book: last", bidsOnly, 321.04, withTick(0.1, 1), 321.0, 322.6, 319.4},
        {"non-finite last: paper start", {}, nan_, paper, 95250, 95251.6, 95248.4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto centre = ladderCentre(c.book, c.last, c.instrument);
        ASSERT_TRUE(centre);
        EXPECT_NEAR(*centre, c.centre, 1e-9);
        const auto rows = ladderRows(c.book, c.last, c.instrument);
        ASSERT_EQ(rows.size(), std::size_t(ladderRowCount));
        EXPECT_EQ(Fmt::price(rows.front().price, c.instrument), Fmt::price(c.top, c.instrument));
        EXPECT_EQ(Fmt::price(rows.back().price, c.instrument), Fmt::price(c.bottom, c.instrument));
        int mids = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].id, rows[i].price);
            if (i) {
                EXPECT_NEAR(rows[i - 1].price - rows[i].price, c.instrument.tickSize, 1e-9);
            }
            if (rows[i].isMid) {
                ++mids;
                EXPECT_EQ(i, std::size_t(ladderHalfSpan));
                EXPECT_NEAR(rows[i].price, c.centre, 1e-9);
            }
        }
        EXPECT_EQ(mids, 1);
    }
}

TEST(LadderRows, LevelsLandOnTheirRowByTickIndex)
{
    const Instrument inst = withTick(0.1, 1);
    OrderBook book;
    // Mid 95250.05 -> centre 95250.1 (half away from zero); rows 95251.7 .. 95248.5.
    // Prices as a venue's decimal text reads them, not as multiples of the tick.
    book.bids = {{std::stod("95250.0"), 1.5},
                 {std::stod("95249.9"), 2.0},
                 {std::stod("95249.9"), 0.25}, // listed twice: the row shows the sum
                 {std::stod("95249.85"), 7},   // between two rows: on no row
                 {std::stod("95248.4"), 9},    // 17 ticks below the centre: on no row
                 {std::stod("95248.5"), 3}};   // 16 ticks below: the bottom row
    book.asks = {{std::stod("95250.1"), 0.7}, {std::stod("95251.7"), 4}, {std::stod("95251.8"), 99}};
    const auto rows = ladderRows(book, 0, inst);
    ASSERT_EQ(rows.size(), std::size_t(ladderRowCount));
    auto at = [&](const char *price) -> const LadderRow & {
        for (const auto &r : rows)
            if (Fmt::price(r.price, inst) == QLatin1String(price))
                return r;
        ADD_FAILURE() << "no row " << price;
        return rows.front();
    };
    EXPECT_DOUBLE_EQ(at("95250.0").bid, 1.5);
    EXPECT_DOUBLE_EQ(at("95249.9").bid, 2.25);
    EXPECT_DOUBLE_EQ(at("95248.5").bid, 3);
    EXPECT_DOUBLE_EQ(at("95250.1").ask, 0.7);
    EXPECT_TRUE(at("95250.1").isMid);
    EXPECT_DOUBLE_EQ(at("95251.7").ask, 4);
    EXPECT_DOUBLE_EQ(at("95251.7").bid, 0);
    double bids = 0, asks = 0;
    for (const auto &r : rows) {
        bids += r.bid;
        asks += r.ask;
    }
    EXPECT_DOUBLE_EQ(bids, 1.5 + 2.25 + 3); // 7 (between rows) and 9 (17 ticks away) show nowhere
    EXPECT_DOUBLE_EQ(asks, 0.7 + 4);        // 99 is 17 ticks above
    // The cell with the largest quantity of all sets the scale.
    EXPECT_DOUBLE_EQ(ladderScale(rows), 4);
}

TEST(LadderRows, ScaleWithoutQuantities)
{
    Instrument inst = withTick(0.1, 1);
    inst.paperStart = 95250;
    const auto rows = ladderRows({}, 0, inst);
    ASSERT_EQ(rows.size(), std::size_t(ladderRowCount));
    for (const auto &r : rows)
        EXPECT_TRUE(r.bid == 0 && r.ask == 0);
    EXPECT_DOUBLE_EQ(ladderScale(rows), 0.001);
    EXPECT_DOUBLE_EQ(ladderScale({}), 0.001);
}

// A tick that cannot lay out a grid (an instrument not yet loaded) gives no rows at all, and a
// grid near zero shows no row at or below a price of 0.
TEST(LadderRows, NoGridNoRows)
{
    OrderBook book;
    book.bids = {{100, 1}};
    book.asks = {{100.2, 1}};
    struct Case {
        const char *what;
        double tick;
        double paperStart;
        OrderBook book;
        std::size_t rows;
    };
    const std::vector<Case> cases = {
        {"tick 0", 0, 95250, book, 0},
        {"negative tick", -0.1, 95250, book, 0},
        {"NaN tick", nan_, 95250, book, 0},
        {"infinite tick", inf, 95250, book, 0},
        {"denormal tick: index beyond 2^53", 1e-300, 95250, book, 0},
        {"no price at all", 0.1, 0, {}, 0},
        {"non-finite paper start", 0.1, inf, {}, 0},
        {"centre 5 ticks above 0", 0.1, 0.5, {}, 21}, // 0.5 + 16 ticks down to 0.1
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Instrument inst = withTick(c.tick, 1);
        inst.paperStart = c.paperStart;
        const auto rows = ladderRows(c.book, 0, inst);
        EXPECT_EQ(rows.size(), c.rows);
        for (const auto &r : rows)
            EXPECT_GT(r.price, 0);
    }
    EXPECT_FALSE(tickIndex(100, 0));
    EXPECT_FALSE(tickIndex(inf, 0.1));
    EXPECT_FALSE(tickIndex(1e300, 1e-300));
    EXPECT_EQ(tickIndex(std::stod("0.3"), 0.1), 3); // 0.3 / 0.1 = 2.9999999999999996
    EXPECT_EQ(gridIndex(std::stod("0.3"), 0.1), 3);
    EXPECT_EQ(gridIndex(std::stod("95249.9"), 0.1), 952499);
    EXPECT_EQ(tickIndex(std::stod("95249.85"), 0.1), 952499); // rounds half away from zero ...
    EXPECT_FALSE(gridIndex(std::stod("95249.85"), 0.1));      // ... but lies between two rows
    EXPECT_FALSE(gridIndex(std::stod("95249.93"), 0.1));
}

// ---- Flow clusters and tape ----------------------------------------------------------------

TEST(FlowRows, Scales)
{
    struct Case {
        const char *what;
        std::vector<ClusterLevel> levels;
        ClusterScales want;
    };
    const std::vector<Case> cases = {
        {"no level", {}, {1, 1}},
        {"all zero", {{100, 0, 0}, {99.9, 0, 0}}, {0.0001, 0.0001}},
        {"largest total and delta", {{100, 2, 5}, {99.9, 4, 0}, {99.8, 1, 1}}, {7, 4}},
        {"unreadable volumes take no part", {{100, nan_, 3}, {99.9, 1, inf}}, {3, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto s = clusterScales(c.levels);
        EXPECT_DOUBLE_EQ(s.maxVol, c.want.maxVol);
        EXPECT_DOUBLE_EQ(s.maxAbsDelta, c.want.maxAbsDelta);
    }
}

TEST(FlowRows, CellsByMode)
{
    const Instrument inst = btc(); // quantities with 3 decimals
    const ClusterScales scales{10, 4};
    struct Case {
        const char *what;
        ClusterLevel level;
        ClusterMode mode;
        ClusterCells want;
    };
    using T = BarTint;
    const std::vector<Case> cases = {
        {"footprint", {100, 2, 5}, ClusterMode::footprint, {"5.000", 0.5, T::ask, "2.000", 0.2, T::bid}},
        {"footprint: the largest total fills no cell", {100, 4, 6}, ClusterMode::footprint,
         {"6.000", 0.6, T::ask, "4.000", 0.4, T::bid}},
        {"footprint: no trades", {100, 0, 0}, ClusterMode::footprint, {"", 0, T::ask, "", 0, T::bid}},
        {"delta: sellers", {100, 2, 5}, ClusterMode::delta, {"-3.000", 0.75, T::ask, "", 0, T::clear}},
        {"delta: buyers", {100, 5, 1}, ClusterMode::delta, {"", 0, T::clear, "4.000", 1, T::bid}},
        {"delta: equal", {100, 3, 3}, ClusterMode::delta, {"", 0, T::clear, "", 0, T::clear}},
        {"delta: no trades", {100, 0, 0}, ClusterMode::delta, {"", 0, T::clear, "", 0, T::clear}},
        {"volume: largest total", {100, 4, 6}, ClusterMode::volume, {"10.000", 0.5, T::ask, "", 0.5, T::bid}},
        {"volume: a fifth", {100, 1, 1}, ClusterMode::volume, {"2.000", 0.1, T::ask, "", 0.1, T::bid}},
        {"volume: no trades", {100, 0, 0}, ClusterMode::volume, {"", 0, T::ask, "", 0, T::bid}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ClusterCells got = clusterCells(c.level, c.mode, scales, inst);
        EXPECT_EQ(got.leftLabel, c.want.leftLabel);
        EXPECT_DOUBLE_EQ(got.leftFraction, c.want.leftFraction);
        EXPECT_EQ(got.leftTint, c.want.leftTint);
        EXPECT_EQ(got.rightLabel, c.want.rightLabel);
        EXPECT_DOUBLE_EQ(got.rightFraction, c.want.rightFraction);
        EXPECT_EQ(got.rightTint, c.want.rightTint);
    }
    // All-zero lists are scaled by 0.0001 and draw no bars in any mode.
    const std::vector<ClusterLevel> idle = {{100, 0, 0}, {99.9, 0, 0}};
    for (ClusterMode mode : allCases<ClusterMode>()) {
        const auto cells = clusterCells(idle[0], mode, clusterScales(idle), inst);
        EXPECT_EQ(cells.leftFraction + cells.rightFraction, 0);
    }
}

TEST(FlowRows, ClickSide)
{
    struct Case {
        double buy, sell;
        Side want;
    };
    const Case cases[] = {{1, 1, Side::buy}, {1, 2, Side::sell}, {3, 1, Side::buy}, {0, 0, Side::buy}};
    for (const Case &c : cases)
        EXPECT_EQ(clusterClickSide({100, c.buy, c.sell}), c.want) << c.buy << " vs " << c.sell;
}

TEST(FlowRows, TapeShowsTheNewest80)
{
    std::vector<TradePrint> tape;
    for (int i = 0; i < 150; ++i) // newest first
        tape.push_back({QString::number(i), 95000.0 + i / 10.0, 0.001 * (i + 1), i % 2 == 0, 1'700'000'000.0 - i});
    const QLocale c(QLocale::English, QLocale::UnitedStates);
    const auto rows = tapeRows(tape, btc(), QStringLiteral("Buy"), QStringLiteral("Sell"), tapeTimeFormat(c), c,
                               QTimeZone::utc());
    ASSERT_EQ(rows.size(), std::size_t(tapeShownRows));
    EXPECT_EQ(rows.front().price, QStringLiteral("95000.0"));
    EXPECT_EQ(rows.front().qty, QStringLiteral("0.001"));
    EXPECT_EQ(rows.front().side, QStringLiteral("Buy"));
    EXPECT_TRUE(rows.front().isBuy);
    EXPECT_EQ(rows[1].side, QStringLiteral("Sell"));
    EXPECT_EQ(rows.back().price, QStringLiteral("95007.9"));
    // 1'700'000'000 is 22:13:20 UTC: a time of day with seconds, no zone, no date.
    EXPECT_TRUE(rows.front().time.contains(QStringLiteral("13:20"))) << rows.front().time.toStdString();
    EXPECT_FALSE(rows.front().time.contains(QStringLiteral("UTC")));
    EXPECT_FALSE(rows.front().time.contains(QStringLiteral("2023")));
    EXPECT_TRUE(tapeRows({}, btc(), {}, {}, tapeTimeFormat(c), c, QTimeZone::utc()).empty());
    // Prints within one second show that second; the next one down shows its own.
    std::vector<TradePrint> quick;
    for (double ts : {1'700'000'000.9, 1'700'000'000.5, 1'700'000'000.0, 1'699'999'999.7, 1'700'000'001.2})
        quick.push_back({QStringLiteral("q"), 1, 1, true, ts});
    const auto q = tapeRows(quick, btc(), {}, {}, tapeTimeFormat(c), c, QTimeZone::utc());
    ASSERT_EQ(q.size(), 5u);
    EXPECT_TRUE(q[0].time.contains(QStringLiteral("13:20")));
    EXPECT_EQ(q[1].time, q[0].time);
    EXPECT_EQ(q[2].time, q[0].time);
    EXPECT_TRUE(q[3].time.contains(QStringLiteral("13:19"))) << q[3].time.toStdString();
    EXPECT_TRUE(q[4].time.contains(QStringLiteral("13:21"))) << q[4].time.toStdString();
    // An unreadable time shows blank rather than a made-up one.
    const auto odd = tapeRows({{QStringLiteral("x"), 1, 1, true, nan_}}, btc(), {}, {}, tapeTimeFormat(c), c,
                              QTimeZone::utc());
    EXPECT_TRUE(odd.front().time.isEmpty());
}
