// The candle chart: its geometry (exact figures of the price range, the plot and the mappings)
// and the chart panel on the offscreen platform over a desk with fake venues.

#include "app/DeskFixture.h"
#include "app/FeedFakes.h"
#include "views/kit/Controls.h"
#include "views/kit/Theme.h"
#include "views/panels/ChartCanvas.h"
#include "views/panels/ChartLayout.h"
#include "views/panels/ChartPanel.h"
#include "views/panels/ChartScene.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace vellandor;
using namespace vellandor::test;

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
    // Without a last price the newest close is the reference.
    const std::vector<Candle> rising = {candle(90, 100, 90, 95)};
    const ChartLayout noLast(rising, std::nullopt, 0.1, QSizeF(468, 236));
    EXPECT_EQ(chartRelease(noLast, noLast.y(94.9), true)->side, Side::buy);
    EXPECT_EQ(chartRelease(noLast, noLast.y(95), true)->side, Side::sell);
}

// A chart without a price scale of its own contract prices nothing: no candles (whatever the
// ticker says), a tick that cannot round, or a rounded price not above 0. Every height is tried.
TEST(ChartSceneTest, NoOwnScaleNoPrice)
{
    const std::vector<Candle> data = flat(100);
    const std::vector<Candle> nearZero = {candle(0.02, 0.06, 0.01, 0.03)};
    struct Case {
        const char *name;
        std::span<const Candle> candles;
        std::optional<double> last;
        double tick;
    };
    const Case cases[] = {
        {"no candles, no last", {}, std::nullopt, 0.1},
        {"no candles, a last price", {}, 95250.0, 0.1},
        {"tick 0", data, 100.0, 0.0},
        {"negative tick", data, 100.0, -0.1},
        {"tick not a number", data, 100.0, std::nan("")},
        {"infinite tick", data, 100.0, std::numeric_limits<double>::infinity()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ChartLayout l(c.candles, c.last, c.tick, QSizeF(468, 236));
        for (double y = 0; y <= 236; y += 4) {
            EXPECT_FALSE(chartRelease(l, y, true)) << y;
            EXPECT_FALSE(chartRelease(l, y, false)) << y;
        }
    }
    // Candles near 0 with a tick of 0.1: the scale reaches below 0; there nothing is priced, and
    // whatever is priced lies above 0 on the tick.
    const ChartLayout tiny(nearZero, std::nullopt, 0.1, QSizeF(468, 236));
    EXPECT_FALSE(chartRelease(tiny, tiny.y(-0.5), true));
    int priced = 0;
    for (double y = 0; y <= 236; y += 2)
        if (const auto r = chartRelease(tiny, y, true)) {
            ++priced;
            EXPECT_GT(r->price, 0) << y;
            EXPECT_NEAR(r->price / 0.1, std::round(r->price / 0.1), 1e-9) << y;
        }
    EXPECT_GT(priced, 0);
}

// ---- the panel ---------------------------------------------------------------------------------

namespace {

constexpr int kWait = 30000;

// `n` one-minute candles wandering around `base`, oldest first, with varied volumes.
std::vector<Candle> wandering(int n, double base)
{
    std::vector<Candle> out;
    double price = base;
    for (int i = 0; i < n; ++i) {
        Candle c;
        c.openTime = 1'700'000'000'000.0 + i * 60'000.0;
        c.open = price;
        const double drift = std::sin(i * 0.21) * 18 + std::cos(i * 0.057) * 9 + ((i * 7919) % 13 - 6) * 1.5;
        c.close = std::round((price + drift) * 10) / 10;
        c.high = std::max(c.open, c.close) + 3 + (i * 31 % 7);
        c.low = std::min(c.open, c.close) - 3 - (i * 17 % 5);
        c.volume = 20 + (i * 53 % 40) + (i % 9 == 0 ? 60 : 0);
        out.push_back(c);
        price = c.close;
    }
    return out;
}

// A desk whose candle fetch answers `candles` and a chart panel over it, 900 x 420.
struct ChartDesk {
    Desk desk;
    std::shared_ptr<CandleFetch> feed = std::make_shared<CandleFetch>();
    AppModel *model = nullptr;
    std::unique_ptr<ChartPanel> panel;

    explicit ChartDesk(std::vector<Candle> candles = {})
    {
        feed->standing = CandleFetch::Reply{std::move(candles)};
        useFeeds(desk, nullptr, feed);
        model = &desk.build();
        static const bool themed = [] {
            Theme::installDarkPalette(*qApp);
            return true;
        }();
        (void)themed;
        panel = std::make_unique<ChartPanel>(*model);
        panel->setAutoFillBackground(true);
        panel->resize(900, 420);
        panel->show();
    }
    AppModel &m() { return *model; }
    template <typename T> T *child(const char *name) { return panel->findChild<T *>(QString::fromLatin1(name)); }
    void expand()
    {
        if (!m().chartExpanded())
            QTest::mouseClick(child<QPushButton>("chartToggle"), Qt::LeftButton);
        ASSERT_TRUE(m().chartExpanded());
        ASSERT_TRUE(spinUntil([&] { return !m().candles().empty() || feed->standing.value->empty(); }, kWait));
        ASSERT_TRUE(spinUntil([&] { return !m().candlesLoading(); }, kWait));
        QApplication::processEvents();
    }
    ChartCanvas *canvas() { return panel->canvas(); }
    // Press and release at the height of `price`; returns that height.
    int clickAtHeight(int y)
    {
        const QPoint at(canvas()->width() / 2, y);
        QTest::mousePress(canvas(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(canvas(), Qt::LeftButton, {}, at);
        return y;
    }
};

// Grabs go to tests/grabs/ in the build folder, for eyes.
QString grabPath(const QString &name)
{
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/grabs");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

} // namespace

TEST(ChartPanelTest, CollapsedHeaderExpandsAndCaptionsFollowOneClick)
{
    ChartDesk d;
    auto *header = d.child<QAbstractButton>("chartHeader");
    auto *toggle = d.child<QPushButton>("chartToggle");
    auto *caption = d.child<QLabel>("chartCaption");
    ASSERT_TRUE(header && toggle && caption);
    EXPECT_FALSE(d.child<QWidget>("chartBody")->isVisible());
    EXPECT_EQ(d.child<QLabel>("chartTitle")->text(), QStringLiteral("CHART"));
    EXPECT_EQ(caption->text(), QStringLiteral("Show"));
    EXPECT_EQ(toggle->text(), QStringLiteral("Show"));
    EXPECT_TRUE(toggle->toolTip().isEmpty());

    // A click on the header's label, away from its text, expands.
    QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(header->width() - 5, header->height() / 2));
    EXPECT_TRUE(d.m().chartExpanded());
    EXPECT_TRUE(d.child<QWidget>("chartBody")->isVisible());
    EXPECT_EQ(caption->text(), QStringLiteral("click = send"));
    EXPECT_EQ(toggle->text(), QStringLiteral("Hide"));
    EXPECT_EQ(toggle->toolTip(), QStringLiteral("Hide"));
    d.m().setOneClick(false);
    EXPECT_EQ(caption->text(), QStringLiteral("click = arm"));
    d.m().setLanguage(AppLanguage::ru);
    EXPECT_EQ(caption->text(), QStringLiteral("клик = подготовка"));
    EXPECT_EQ(d.child<QLabel>("chartTitle")->text(), QStringLiteral("ГРАФИК"));

    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_FALSE(d.m().chartExpanded());
    EXPECT_FALSE(d.child<QWidget>("chartBody")->isVisible());
}

TEST(ChartPanelTest, IntervalPickerReloadsOnlyWhileExpanded)
{
    ChartDesk d(wandering(30, 95250));
    auto *picker = d.child<SegmentedControl>("chartInterval");
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->titles(), (QStringList{"1m", "5m", "15m", "1h"}));
    EXPECT_EQ(picker->currentIndex(), 0);

    // Collapsed: the interval changes, nothing loads.
    emit picker->activated(2);
    EXPECT_EQ(d.m().chartInterval(), ChartInterval::m15);
    EXPECT_EQ(picker->currentIndex(), 2);
    spinFor(20);
    EXPECT_TRUE(d.feed->calls.empty());

    // Expanding loads the new interval's candles.
    d.expand();
    ASSERT_FALSE(d.feed->calls.empty());
    EXPECT_EQ(d.feed->calls.back().interval, ChartInterval::m15);
    const auto before = d.feed->calls.size();

    // Expanded: a change reloads at once with the new interval.
    emit picker->activated(3);
    ASSERT_TRUE(spinUntil([&] { return d.feed->calls.size() > before; }, kWait));
    EXPECT_EQ(d.feed->calls.back().interval, ChartInterval::h1);

    // The refresh button reloads; it gives way to the spinner while a load runs.
    ASSERT_TRUE(spinUntil([&] { return !d.m().candlesLoading(); }, kWait));
    auto *refresh = d.child<QToolButton>("chartRefresh");
    auto *spinner = d.child<Spinner>("chartSpinner");
    EXPECT_TRUE(refresh->isVisible());
    EXPECT_FALSE(spinner->isVisible());
    d.feed->reply(wandering(30, 95250), 300);
    const auto beforeRefresh = d.feed->calls.size();
    QTest::mouseClick(refresh, Qt::LeftButton);
    EXPECT_EQ(d.feed->calls.size(), beforeRefresh + 1);
    EXPECT_TRUE(d.m().candlesLoading());
    EXPECT_FALSE(refresh->isVisible());
    EXPECT_TRUE(spinner->isVisible());
    ASSERT_TRUE(spinUntil([&] { return !d.m().candlesLoading(); }, kWait));
    EXPECT_TRUE(refresh->isVisible());
}

TEST(ChartPanelTest, ReleasePricesTheTicketOrSendsOnTheSideOfTheReference)
{
    ChartDesk d(wandering(60, 95250));
    d.expand();
    AppModel &m = d.m();
    m.setTicker(Ticker{.last = 95250});
    auto *readout = d.child<QLabel>("chartReadout");
    const Candle newest = m.candles().back();
    EXPECT_EQ(readout->text(), Fmt::price(newest.close, m.instrument()));
    EXPECT_EQ(readout->palette().color(QPalette::WindowText), newest.close >= newest.open ? Palette::bid() : Palette::ask());

    const ChartLayout l = d.canvas()->layout();
    const int aboveY = int(std::floor(l.y(95250))) - 20;
    const int belowY = int(std::ceil(l.y(95250))) + 20;

    // One-click off: the release only arms the rounded price.
    m.setOneClick(false);
    const auto orders0 = m.orders().size();
    d.clickAtHeight(aboveY);
    const double armed = roundToTick(*l.priceAtY(aboveY), 0.1);
    EXPECT_NEAR(m.limitPrice(), armed, 1e-9);
    EXPECT_EQ(m.orderType(), OrderType::limit);
    EXPECT_EQ(m.orders().size(), orders0);
    ASSERT_TRUE(d.canvas()->hoverY());
    EXPECT_EQ(*d.canvas()->hoverY(), aboveY);
    EXPECT_NEAR(*d.canvas()->hoverPrice(), armed, 1e-9);
    EXPECT_EQ(readout->text(), Fmt::price(armed, m.instrument()));

    // One-click on: above the last price sells there, below it buys.
    m.setOneClick(true);
    d.clickAtHeight(aboveY);
    // (The manual clock stamps both orders alike, so they are told apart by side.)
    const auto ofSide = [&](Side side) -> std::optional<Order> {
        for (const Order &o : m.orders())
            if (o.side == side)
                return o;
        return std::nullopt;
    };
    ASSERT_TRUE(spinUntil([&] { return m.orders().size() == orders0 + 1; }, kWait));
    ASSERT_TRUE(ofSide(Side::sell));
    EXPECT_EQ(ofSide(Side::sell)->type, OrderType::limit);
    EXPECT_NEAR(ofSide(Side::sell)->price, armed, 1e-9);
    d.clickAtHeight(belowY);
    ASSERT_TRUE(spinUntil([&] { return m.orders().size() == orders0 + 2; }, kWait));
    ASSERT_TRUE(ofSide(Side::buy));
    EXPECT_NEAR(ofSide(Side::buy)->price, roundToTick(*l.priceAtY(belowY), 0.1), 1e-9);

    // A release in the volume band, far below the plot, clears the crosshair and sends nothing.
    const double limitBefore = m.limitPrice();
    d.clickAtHeight(d.canvas()->height() - 3);
    EXPECT_FALSE(d.canvas()->hoverY());
    EXPECT_FALSE(d.canvas()->hoverPrice());
    EXPECT_EQ(m.limitPrice(), limitBefore);
    spinFor(20);
    EXPECT_EQ(m.orders().size(), orders0 + 2);

    // A drag shows the crosshair without sending; the price follows the pointer.
    QTest::mousePress(d.canvas(), Qt::LeftButton, {}, QPoint(100, aboveY));
    QMouseEvent move(QEvent::MouseMove, QPointF(100, belowY), d.canvas()->mapToGlobal(QPointF(100, belowY)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(d.canvas(), &move);
    EXPECT_EQ(*d.canvas()->hoverY(), belowY);
    EXPECT_NEAR(*d.canvas()->hoverPrice(), *l.priceAtY(belowY), 1e-9);
    EXPECT_EQ(m.orders().size(), orders0 + 2);
}

// Candles are cleared on every venue, contract and mode change: a release before the new ones
// arrive sends nothing (the old scale around the ticker or around 0 is no price of this contract),
// and the banner says why. A press before a contract change released after it sends nothing either.
TEST(ChartPanelTest, ReleaseWithoutTheContractsOwnCandlesSendsNothing)
{
    ChartDesk d(wandering(60, 95250));
    d.expand();
    AppModel &m = d.m();
    m.setOneClick(true);
    m.setTicker(Ticker{.last = 95250});
    const auto orders = m.orders().size();
    const auto fills = m.fills().size();
    const double limitBefore = m.limitPrice();

    m.setCandles({});
    m.setTicker(Ticker{.last = 95250}); // a ticker alone gives no scale
    for (int y : {20, d.canvas()->height() / 2, d.canvas()->height() - 40}) {
        SCOPED_TRACE(y);
        m.setLastError(std::nullopt);
        d.clickAtHeight(y);
        ASSERT_TRUE(m.lastError());
        EXPECT_EQ(*m.lastError(), m.t(QStringLiteral("error.noChartPrices"), {m.instrument().symbol}));
        EXPECT_FALSE(d.canvas()->hoverPrice());
    }
    spinFor(30);
    EXPECT_EQ(m.orders().size(), orders);
    EXPECT_EQ(m.fills().size(), fills);
    EXPECT_EQ(m.limitPrice(), limitBefore);

    // Candles back; a press on BTC released after a switch to ETH (whose candles came at once).
    m.reloadCandles();
    ASSERT_TRUE(spinUntil([&] { return !m.candles().empty() && !m.candlesLoading(); }, kWait));
    d.canvas()->repaint(); // the BTC candles on screen
    const int y = int(d.canvas()->layout().y(95200));
    QTest::mousePress(d.canvas(), Qt::LeftButton, {}, QPoint(300, y));
    m.changeSymbol(Instrument::named(QStringLiteral("ETHUSDT"), Instrument::catalog()));
    m.setCandles(wandering(60, 3100));
    m.setLastError(std::nullopt);
    QTest::mouseRelease(d.canvas(), Qt::LeftButton, {}, QPoint(300, y));
    ASSERT_TRUE(m.lastError());
    EXPECT_EQ(*m.lastError(), m.t(QStringLiteral("error.staleMarket"), {QStringLiteral("BTCUSDT"), QStringLiteral("Bybit")}));
    spinFor(30);
    EXPECT_EQ(m.orders().size(), orders);
    EXPECT_EQ(m.fills().size(), fills);
}

TEST(ChartPanelTest, EmptyCanvasWithoutCandlesAndAGrabOfTheFullChart)
{
    ChartDesk empty;
    empty.expand();
    EXPECT_TRUE(empty.child<QLabel>("chartReadout")->text().isEmpty());
    // Nothing but the background is drawn on the empty canvas (its outermost columns are the
    // card's border, which it paints under itself).
    const QImage blank = empty.canvas()->grab().toImage();
    const QRgb corner = blank.pixel(2, 2);
    bool uniform = true;
    for (int y = 0; y < blank.height() && uniform; y += 3)
        for (int x = 1; x < blank.width() - 1 && uniform; x += 3)
            uniform = blank.pixel(x, y) == corner;
    EXPECT_TRUE(uniform);

    // 200 candles, a position with both exits, a limit price and the crosshair.
    ChartDesk d(wandering(200, 95250));
    d.expand();
    AppModel &m = d.m();
    ASSERT_EQ(m.candles().size(), 200u);
    m.setTicker(Ticker{.last = m.candles().back().close});
    Position pos;
    pos.symbol = m.instrument().symbol;
    pos.side = Side::buy;
    pos.qty = 0.05;
    pos.entry = m.candles()[150].close;
    pos.takeProfit = pos.entry + 60;
    pos.stopLoss = pos.entry - 45;
    Position other = pos; // another contract's position first: never drawn here
    other.symbol = QStringLiteral("ETHUSDT");
    other.entry = pos.entry + 20;
    m.setPositions({other, pos});
    m.setOneClick(false);
    m.setLimitPrice(roundToTick(pos.entry - 25, 0.1));
    const ChartLayout l = d.canvas()->layout();
    const auto lines = chartPriceLines(l, m.positions(), m.instrument().symbol, m.limitPrice());
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], (ChartPriceLine{ChartLineKind::entry, pos.entry}));
    QTest::mousePress(d.canvas(), Qt::LeftButton, {}, QPoint(300, int(l.y(pos.entry + 30))));
    QApplication::processEvents();
    const QImage shot = d.panel->grab().toImage();
    ASSERT_TRUE(shot.save(grabPath(QStringLiteral("chart_expanded_200.png"))));
    QTest::mouseRelease(d.canvas(), Qt::LeftButton, {}, QPoint(300, int(l.y(pos.entry + 30))));

    // Collapsed, only the header line remains.
    QTest::mouseClick(d.child<QPushButton>("chartToggle"), Qt::LeftButton);
    d.panel->layout()->activate();
    d.panel->resize(900, d.panel->sizeHint().height());
    EXPECT_LT(d.panel->height(), 60);
    const QImage caption = d.child<QLabel>("chartCaption")->grab().toImage();
    int brightest = 0;
    for (int y = 0; y < caption.height(); ++y)
        for (int x = 0; x < caption.width(); ++x)
            brightest = std::max(brightest, qRed(caption.pixel(x, y)));
    EXPECT_LT(brightest, 150) << "the collapsed caption is drawn in the tertiary style";
    ASSERT_TRUE(d.panel->grab().save(grabPath(QStringLiteral("chart_collapsed.png"))));
}
