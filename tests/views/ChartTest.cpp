// The candle chart: its geometry (exact figures of the price range, the plot and the mappings)
// and the chart panel on the offscreen platform over a desk with fake venues.

#include "views/panels/ChartLayout.h"
#include "views/panels/ChartScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace vellandor;

namespace {

Candle candle(double low, double high, double open = 0, double close = 0, double volume = 1)
{
    Candle c;
    c.low = low;
    c.high = high;
    c.open = open ? open : low;
    c.close = close ? close : high;
    c.volume = volume;
    return c;
}

std::vector<Candle> flat(double price, int n = 5)
{
    return std::vector<Candle>(static_cast<std::size_t>(n), candle(price, price, price, price));
}

struct RangeCase {
    const char *name;
    std::vector<Candle> candles;
    std::optional<double> last;
    double tick;
    ChartLayout::Range raw;
    ChartLayout::Range scale;
};

} // namespace

TEST(ChartLayoutTest, RangesOfTheData)
{
    const std::vector<RangeCase> cases = {
        {"empty, no last", {}, std::nullopt, 0.1, {0, 1}, {-0.844, 1.844}},
        {"empty, far last ignored", {}, 100, 0.1, {0, 1}, {-0.844, 1.844}},
        {"flat, no last: minimum span", flat(100), std::nullopt, 0.1, {100, 100}, {98.656, 101.344}},
        {"flat, near last taken in (band 20 ticks)", flat(100), 100.5, 0.1, {100, 100.5}, {98.906, 101.594}},
        {"90..110, last 118 beyond band 7", {candle(90, 100), candle(95, 110)}, 118, 0.1, {90, 110}, {88.8, 111.2}},
        {"90..110, last 116 within band", {candle(90, 100), candle(95, 110)}, 116, 0.1, {90, 116}, {88.44, 117.56}},
        {"90..110, last 0 is no last", {candle(90, 100), candle(95, 110)}, 0, 0.1, {90, 110}, {88.8, 111.2}},
        {"relative minimum beats 24 ticks", {candle(94990, 95010)}, 95000, 0.1, {94990, 95010}, {94957.44, 95042.56}},
        {"zero tick: relative minimum only", flat(100), std::nullopt, 0, {100, 100}, {99.9552, 100.0448}},
    };
    for (const RangeCase &c : cases) {
        SCOPED_TRACE(c.name);
        const ChartLayout l(c.candles, c.last, c.tick, QSizeF(400, 200));
        EXPECT_NEAR(l.rawBounds().lo, c.raw.lo, 1e-9);
        EXPECT_NEAR(l.rawBounds().hi, c.raw.hi, 1e-9);
        EXPECT_NEAR(l.scale().lo, c.scale.lo, 1e-9);
        EXPECT_NEAR(l.scale().hi, c.scale.hi, 1e-9);
    }
}

TEST(ChartLayoutTest, MappingsBetweenPricesHeightsAndIndexes)
{
    // 400 x 236: plot 332 wide (4 .. 336) and 200 high (8 .. 208).
    const std::vector<Candle> data = {candle(90, 100), candle(95, 110), candle(92, 104), candle(99, 101)};
    const ChartLayout l(data, std::nullopt, 0.1, QSizeF(400, 236));
    EXPECT_DOUBLE_EQ(l.plotWidth(), 332);
    EXPECT_DOUBLE_EQ(l.plotHeight(), 200);
    EXPECT_EQ(l.plotRect(), QRectF(4, 8, 332, 200));
    const auto [min, max] = l.scale();

    EXPECT_DOUBLE_EQ(l.y(max), 8);
    EXPECT_DOUBLE_EQ(l.y(min), 208);
    EXPECT_DOUBLE_EQ(l.y((min + max) / 2), 108);
    EXPECT_LT(l.y(105), l.y(95)); // higher prices higher on screen

    EXPECT_DOUBLE_EQ(l.slot(), 83);
    EXPECT_DOUBLE_EQ(l.x(0), 4 + 41.5);
    EXPECT_DOUBLE_EQ(l.x(3), 4 + 3.5 * 83);

    struct YCase {
        double y;
        std::optional<double> price;
    };
    const std::vector<YCase> ys = {
        {8, max},                        // top edge
        {208, min},                      // bottom edge
        {108, (min + max) / 2},          // middle
        {8 - 0.04 * 200, max},           // just above: clamped
        {208 + 0.04 * 200, min},         // just below: clamped
        {8 - 0.06 * 200, std::nullopt},  // beyond the tolerance above
        {208 + 0.06 * 200, std::nullopt}, // beyond the tolerance below
        {std::nan(""), std::nullopt},
        {INFINITY, std::nullopt},
    };
    for (const YCase &c : ys) {
        SCOPED_TRACE(c.y);
        const auto p = l.priceAtY(c.y);
        ASSERT_EQ(p.has_value(), c.price.has_value());
        if (p) {
            EXPECT_NEAR(*p, *c.price, 1e-9);
        }
    }
    // A price and its height map back to the same price.
    EXPECT_NEAR(*l.priceAtY(l.y(101.3)), 101.3, 1e-9);

    EXPECT_TRUE(l.inRange(max));
    EXPECT_TRUE(l.inRange(min));
    EXPECT_TRUE(l.inRange(max + 1e-13));
    EXPECT_FALSE(l.inRange(max + 1e-6));
    EXPECT_FALSE(l.inRange(min - 1e-6));
}

TEST(ChartLayoutTest, TinyAreaAndSingleCandleStayFinite)
{
    const std::vector<Candle> one = {candle(100, 101)};
    // No taller than the paddings plus 1, and narrower than the side bands: plot 1 x 1.
    const ChartLayout tiny(one, 100.5, 0.1, QSizeF(10, 8 + 28 + 1));
    EXPECT_DOUBLE_EQ(tiny.plotHeight(), 1);
    EXPECT_DOUBLE_EQ(tiny.plotWidth(), 1);
    const ChartLayout zero(one, 100.5, 0.1, QSizeF(0, 0));
    EXPECT_DOUBLE_EQ(zero.plotHeight(), 1);
    EXPECT_TRUE(std::isfinite(zero.y(100)));
    EXPECT_TRUE(zero.priceAtY(8).has_value());

    // One candle: its slot is the whole plot width, centred in it.
    const ChartLayout wide(one, std::nullopt, 0.1, QSizeF(468, 236));
    EXPECT_DOUBLE_EQ(wide.slot(), 400);
    EXPECT_DOUBLE_EQ(wide.x(0), 204);
}

namespace {

Position position(const QString &symbol, double entry, std::optional<double> tp = std::nullopt,
                  std::optional<double> sl = std::nullopt)
{
    Position p;
    p.symbol = symbol;
    p.entry = entry;
    p.qty = 1;
    p.takeProfit = tp;
    p.stopLoss = sl;
    return p;
}

} // namespace

TEST(ChartSceneTest, PriceLinesInRangeOfTheChartsOwnContract)
{
    // Candles 90..110, no last price: scale 88.8 .. 111.2; the newest close (104) is the last line.
    const std::vector<Candle> data = {candle(90, 100), candle(95, 110, 100, 104)};
    const ChartLayout l(data, std::nullopt, 0.1, QSizeF(600, 300));
    const QString btc = QStringLiteral("BTCUSDT");
    using K = ChartLineKind;
    struct LineCase {
        const char *name;
        std::vector<Position> positions;
        double limit;
        std::vector<ChartPriceLine> lines;
    };
    const std::vector<LineCase> cases = {
        {"no position, no limit", {}, 0, {{K::last, 104}}},
        {"limit 0 draws no line", {}, 0, {{K::last, 104}}},
        {"limit in range", {}, 97.5, {{K::last, 104}, {K::limit, 97.5}}},
        {"limit out of range", {}, 150, {{K::last, 104}}},
        {"position without exits: entry only", {position(btc, 99)}, 0, {{K::last, 104}, {K::entry, 99}}},
        {"entry, take-profit and stop-loss",
         {position(btc, 99, 108, 92)},
         101,
         {{K::last, 104}, {K::entry, 99}, {K::takeProfit, 108}, {K::stopLoss, 92}, {K::limit, 101}}},
        {"stop out of range", {position(btc, 99, 108, 80)}, 0, {{K::last, 104}, {K::entry, 99}, {K::takeProfit, 108}}},
        {"another contract's position first in the list: the own one is drawn",
         {position(QStringLiteral("ETHUSDT"), 100.5, 105, 95), position(btc, 99, std::nullopt, 93)},
         0,
         {{K::last, 104}, {K::entry, 99}, {K::stopLoss, 93}}},
        {"only another contract's position: no position lines",
         {position(QStringLiteral("ETHUSDT"), 100.5, 105, 95)},
         0,
         {{K::last, 104}}},
    };
    for (const LineCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chartPriceLines(l, c.positions, btc, c.limit), c.lines);
    }

    // The ticker's last price wins over the newest close; one outside the range has no line.
    const ChartLayout withLast(data, 101.5, 0.1, QSizeF(600, 300));
    EXPECT_EQ(chartPriceLines(withLast, {}, btc, 0), (std::vector<ChartPriceLine>{{K::last, 101.5}}));
    const ChartLayout farLast(data, 200, 0.1, QSizeF(600, 300));
    EXPECT_TRUE(chartPriceLines(farLast, {}, btc, 0).empty());

    // No candles: nothing, not even the last price or the limit.
    const ChartLayout empty({}, 100, 0.1, QSizeF(600, 300));
    const std::vector<Position> held = {position(btc, 0.5)};
    EXPECT_TRUE(chartPriceLines(empty, held, btc, 0.5).empty());
}

TEST(ChartSceneTest, ReleaseRoundsToTheTickAndPicksTheSideAgainstTheReference)
{
    // Flat candles at 100 with last 100: scale 98.656 .. 101.344 over a 200-point plot.
    const std::vector<Candle> data = flat(100);
    const ChartLayout l(data, 100, 0.1, QSizeF(468, 236));
    struct ReleaseCase {
        const char *name;
        double price; // where the release lands
        bool oneClick;
        std::optional<ChartRelease> result;
    };
    const std::vector<ReleaseCase> cases = {
        {"100.06 rounds up", 100.06, true, ChartRelease{100.1, Side::sell}},
        {"100.04 rounds down to the reference: sell", 100.04, true, ChartRelease{100.0, Side::sell}},
        {"exactly at the reference: sell", 100.0, true, ChartRelease{100.0, Side::sell}},
        {"one tick below: buy", 99.9, true, ChartRelease{99.9, Side::buy}},
        {"one-click off arms only", 100.06, false, ChartRelease{100.1, std::nullopt}},
    };
    for (const ReleaseCase &c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = chartRelease(l, l.y(c.price), c.oneClick);
        ASSERT_TRUE(r.has_value());
        EXPECT_NEAR(r->price, c.result->price, 1e-9);
        EXPECT_EQ(r->side, c.result->side);
    }
    // In the volume band, more than 5 % of the plot height below the plot: nothing.
    EXPECT_FALSE(chartRelease(l, 236 - 4, true));
    // Without a last price the newest close is the reference; without either the price itself.
    const std::vector<Candle> rising = {candle(90, 100, 90, 95)};
    const ChartLayout noLast(rising, std::nullopt, 0.1, QSizeF(468, 236));
    EXPECT_EQ(chartRelease(noLast, noLast.y(94.9), true)->side, Side::buy);
    EXPECT_EQ(chartRelease(noLast, noLast.y(95), true)->side, Side::sell);
    const ChartLayout bare({}, std::nullopt, 0.1, QSizeF(468, 236));
    EXPECT_EQ(chartRelease(bare, 100, true)->side, Side::sell);
}
