// The candle feed of the expanded chart.

#include "DeskFixture.h"
#include "FeedFakes.h"

using namespace vellandor;
using namespace vellandor::test;

namespace {

// The desk's manual clock stands at 1,700,000,000 s: its one-minute bucket opens at 1,699,999,980.
constexpr double bucket = 1'699'999'980;

std::vector<Candle> bars(double close, double newestOpen = bucket)
{
    return {Candle{newestOpen - 60, 100, 110, 90, 105, 1}, Candle{newestOpen, 105, close + 1, close - 1, close, 2}};
}

} // namespace

TEST(AppModelCandles, CollapsedChartFetchesAndPaintsNothing)
{
    Desk d;
    auto fetch = std::make_shared<CandleFetch>();
    useFeeds(d, nullptr, fetch);
    AppModel &m = d.build();
    m.start();
    ASSERT_TRUE(spinUntil([&] { return m.isLoopRunning(AppModel::livePumpSlot); })); // connected, pumping
    QSignalSpy candlesChanged(&m, &AppModel::candlesChanged);
    m.reloadCandles();
    m.changeSymbol(Instrument::named("ETHUSDT", Instrument::catalog())); // a reconnect
    drainEvents();
    EXPECT_TRUE(fetch->calls.empty());
    EXPECT_FALSE(m.isLoopRunning(AppModel::candleTaskSlot));
    EXPECT_FALSE(m.isLoopRunning(AppModel::candlePollSlot));
    EXPECT_FALSE(m.candlesLoading());
    EXPECT_TRUE(m.candles().empty());
    EXPECT_EQ(candlesChanged.count(), 0);
}

TEST(AppModelCandles, ExpandLoadsPaintsAndReloadsUntilCollapsed)
{
    Desk d;
    // Long enough that a machine starved by a parallel test run still sees the first load before
    // the first reload replaces it.
    d.periods.candles = 1200ms;
    auto fetch = std::make_shared<CandleFetch>();
    fetch->reply(bars(95000), 30);
    fetch->standing = {bars(95010)};
    useFeeds(d, nullptr, fetch);
    AppModel &m = d.buildLive();
    auto venue = d.last();
    venue->state().ticker.last = 95020;

    m.toggleChartExpanded();
    EXPECT_TRUE(m.chartExpanded());
    EXPECT_TRUE(m.candlesLoading());
    ASSERT_EQ(fetch->calls.size(), 1u);
    EXPECT_EQ(fetch->calls[0].venue, ExchangeID::bybit);
    EXPECT_EQ(fetch->calls[0].symbol, "BTCUSDT");
    EXPECT_EQ(fetch->calls[0].interval, ChartInterval::m1);
    EXPECT_EQ(fetch->calls[0].limit, 120);
    ASSERT_TRUE(spinUntil([&] { return !m.candlesLoading(); }));
    ASSERT_EQ(m.candles().size(), 2u);
    // The load paints the open candle from the market at once.
    EXPECT_EQ(m.candles().back().close, 95020);
    EXPECT_EQ(m.candles().back().high, 95020);
    EXPECT_EQ(m.candles().back().low, 94999) << fetch->calls.size() << " fetches, " << d.adapters.size() << " adapters";

    // The reload loop fetches again after its pause, for the current selection, without the flag.
    QSignalSpy loading(&m, &AppModel::candlesLoadingChanged);
    ASSERT_TRUE(spinUntil([&] { return fetch->calls.size() >= 3; }));
    EXPECT_EQ(loading.count(), 0);
    EXPECT_EQ(m.candles().back().close, 95020);
    EXPECT_EQ(m.candles().back().low, 95009);

    // Collapsing stops both tasks at once and keeps the candles.
    fetch->standing = {bars(1), {}, 40};
    m.toggleChartExpanded();
    EXPECT_FALSE(m.candlesLoading());
    EXPECT_FALSE(m.isLoopRunning(AppModel::candleTaskSlot));
    EXPECT_FALSE(m.isLoopRunning(AppModel::candlePollSlot));
    const std::vector<Candle> kept = m.candles();
    const std::size_t asked = fetch->calls.size();
    venue->state().ticker.last = 96000;
    drainEvents();
    EXPECT_EQ(fetch->calls.size(), asked);
    EXPECT_EQ(m.candles(), kept);
}

TEST(AppModelCandles, ResultForAnOldSymbolOrIntervalIsDropped)
{
    Desk d;
    d.periods.candles = 10s;
    auto fetch = std::make_shared<CandleFetch>();
    useFeeds(d, nullptr, fetch);
    AppModel &m = d.build();
    m.start();
    ASSERT_TRUE(spinUntil([&] { return m.isLoopRunning(AppModel::livePumpSlot); }));

    // The interval moves while a load is in flight (the picker has not asked for a reload yet).
    fetch->reply(bars(1), 60);
    m.toggleChartExpanded();
    m.setChartInterval(ChartInterval::m5);
    ASSERT_TRUE(spinUntil([&] { return !m.candlesLoading(); }));
    EXPECT_TRUE(m.candles().empty());

    // The symbol changes while a load is in flight: only the load after the reconnect shows.
    const auto first = fetch->replyHeld(bars(2));
    const auto second = fetch->replyHeld(bars(3, 1'699'999'800)); // the five-minute bucket
    m.reloadCandles();
    ASSERT_EQ(fetch->calls.back().interval, ChartInterval::m5);
    m.changeSymbol(Instrument::named("ETHUSDT", Instrument::catalog()));
    ASSERT_TRUE(spinUntil([&] { return fetch->calls.size() == 3; }));
    EXPECT_EQ(fetch->calls.back().symbol, "ETHUSDT");
    // The first load lands while the second one still runs: nothing shown, still loading.
    first->cancel();
    ASSERT_TRUE(spinUntil([&] { return fetch->inFlight == 1; }));
    drainEvents();
    EXPECT_TRUE(m.candles().empty());
    EXPECT_TRUE(m.candlesLoading());
    second->cancel();
    ASSERT_TRUE(spinUntil([&] { return !m.candles().empty(); }));
    EXPECT_EQ(m.candles().front().openTime, 1'699'999'740); // the ETHUSDT load
    EXPECT_EQ(m.candles().size(), 2u);
    EXPECT_FALSE(m.candlesLoading());
}

TEST(AppModelCandles, LoadErrorShowsOnlyWhenForcedOrTheChartIsEmpty)
{
    Desk d;
    d.periods.candles = 60ms;
    auto fetch = std::make_shared<CandleFetch>();
    useFeeds(d, nullptr, fetch);
    AppModel &m = d.build();

    // Expanding an empty chart: the failure is shown.
    fetch->fail("Kline HTTP 503");
    m.toggleChartExpanded();
    ASSERT_TRUE(spinUntil([&] { return !m.candlesLoading(); }));
    EXPECT_EQ(m.lastError(), QStringLiteral("Chart: Kline HTTP 503"));
    EXPECT_TRUE(m.candles().empty());

    // A periodic reload that fails says nothing; one that succeeds fills the chart.
    m.setLastError(std::nullopt);
    fetch->fail("Kline HTTP 429");
    fetch->reply(bars(7));
    ASSERT_TRUE(spinUntil([&] { return !m.candles().empty(); }));
    EXPECT_FALSE(m.lastError());

    // Expanding a chart that still shows candles fails silently and keeps them.
    m.toggleChartExpanded();
    fetch->fail("Kline HTTP 503");
    m.toggleChartExpanded();
    ASSERT_TRUE(spinUntil([&] { return !m.candlesLoading(); }));
    EXPECT_FALSE(m.lastError());
    EXPECT_EQ(m.candles().size(), 2u);

    // The refresh button forces the report.
    fetch->fail("Kline HTTP 503");
    m.reloadCandles();
    ASSERT_TRUE(spinUntil([&] { return !m.candlesLoading(); }));
    EXPECT_EQ(m.lastError(), QStringLiteral("Chart: Kline HTTP 503"));
    EXPECT_EQ(m.candles().size(), 2u);
    EXPECT_EQ(m.escapedFailures(), 0);
}

TEST(AppModelCandles, OpenCandleIsPaintedFromLastElseMark)
{
    Desk d;
    d.periods.candles = 10s;
    auto fetch = std::make_shared<CandleFetch>();
    fetch->standing = {bars(100)};
    useFeeds(d, nullptr, fetch);
    AppModel &m = d.buildLive();
    auto venue = d.last();
    venue->state().ticker = Ticker{};
    ASSERT_TRUE(spinUntil([&] { return m.ticker().last == 0 && m.ticker().mark == 0; }));
    m.toggleChartExpanded();
    ASSERT_TRUE(spinUntil([&] { return !m.candlesLoading() && !m.candles().empty(); }));
    EXPECT_EQ(m.candles(), bars(100)); // both prices 0: nothing painted

    venue->state().ticker.mark = 107;
    ASSERT_TRUE(spinUntil([&] { return m.candles().back().close == 107; }));
    EXPECT_EQ(m.candles().back().high, 107);
    venue->state().ticker.last = 98;
    ASSERT_TRUE(spinUntil([&] { return m.candles().back().close == 98; }));
    EXPECT_EQ(m.candles().back().low, 98);
    EXPECT_EQ(m.candles().back().high, 107);
    EXPECT_EQ(m.candles().size(), 2u);

    // The clock enters the next bucket: a new candle opens at the previous close.
    d.clock->advance(60);
    ASSERT_TRUE(spinUntil([&] { return m.candles().size() == 3u; }));
    EXPECT_EQ(m.candles().back(), (Candle{bucket + 60, 98, 98, 98, 98, 0}));
}
