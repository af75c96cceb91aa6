// Speed of the paper engine's hot paths. The desk pumps every 180 ms; a whole tick pass should
// stay under 18 us and a market order under 5 us. Measures only, asserts nothing.

#include "services/PaperEngine.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

using namespace vellandor;

namespace {

const Instrument &btc()
{
    static const Instrument i = Instrument::named(QStringLiteral("BTCUSDT"), {});
    return i;
}

OrderRequest req(const QString &symbol, Side side, OrderType type, double qty, std::optional<double> price)
{
    OrderRequest r;
    r.symbol = symbol;
    r.side = side;
    r.type = type;
    r.qty = qty;
    r.price = price;
    return r;
}

// 50 resting limit orders and 10 trigger orders far from the market (so they stay working),
// 3 positions (the current symbol and two others), trailing exits on the current one.
std::unique_ptr<PaperEngine> loadedEngine()
{
    auto e = std::make_unique<PaperEngine>(btc(), 1e9, std::make_shared<RandomSource>(1),
                                           std::make_shared<ManualClock>());
    const double mid = e->mid();
    const QString btcSym = QStringLiteral("BTCUSDT");
    auto open = e->place(req(btcSym, Side::buy, OrderType::market, 0.2, std::nullopt));
    (void)open;
    e->setTPSL(btcSym, mid * 1.5, std::nullopt, std::nullopt, 400.0);
    for (const auto &inst : {Instrument::named(QStringLiteral("ETHUSDT"), {}),
                             Instrument::named(QStringLiteral("SOLUSDT"), {})}) {
        e->setInstrument(inst);
        e->place(req(inst.symbol, Side::sell, OrderType::market, inst.defaultQty, std::nullopt));
    }
    e->setInstrument(btc());
    for (int i = 0; i < 50; ++i) {
        const bool buy = i % 2 == 0;
        e->place(req(btcSym, buy ? Side::buy : Side::sell, OrderType::limit, 0.01,
                     buy ? mid * 0.8 - i : mid * 1.2 + i));
    }
    for (int i = 0; i < 10; ++i)
        e->place(req(btcSym, i % 2 ? Side::buy : Side::sell, OrderType::trigger, 0.01,
                     i % 2 ? mid * 1.3 + i : mid * 0.7 - i));
    return e;
}

void BM_TickLoaded(benchmark::State &state)
{
    auto e = loadedEngine();
    for (auto _ : state) {
        e->tick();
        benchmark::DoNotOptimize(e->balance().equity);
    }
    state.counters["orders"] = double(e->workingOrders().size());
    state.counters["positions"] = double(e->positions().size());
}
BENCHMARK(BM_TickLoaded);

// A market order that walks five levels of a fresh book. Fresh engines are built in batches
// outside the timing, and only the batch's orders are timed (manual time per order), so neither
// the set-up nor pausing the timer lands in the figure, and no engine piles up fills.
void BM_MarketOrderFiveLevels(benchmark::State &state)
{
    constexpr int kBatch = 64;
    OrderBook book;
    for (int i = 0; i < 20; ++i) {
        book.bids.push_back({95000.0 - i * 0.1, 1.0});
        book.asks.push_back({95000.1 + i * 0.1, 1.0});
    }
    Ticker t;
    const auto r = req(QStringLiteral("BTCUSDT"), Side::buy, OrderType::market, 4.5, std::nullopt);
    auto clock = std::make_shared<ManualClock>();
    for (auto _ : state) {
        std::vector<std::unique_ptr<PaperEngine>> engines;
        engines.reserve(kBatch);
        for (int i = 0; i < kBatch; ++i) {
            engines.push_back(std::make_unique<PaperEngine>(btc(), 1e12, std::make_shared<RandomSource>(2), clock));
            engines.back()->applyMarket(book, t);
        }
        const auto start = std::chrono::steady_clock::now();
        for (auto &e : engines)
            benchmark::DoNotOptimize(e->place(r));
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(elapsed.count() / kBatch);
    }
}
BENCHMARK(BM_MarketOrderFiveLevels)->UseManualTime();

void BM_ApplyMarket20Levels(benchmark::State &state)
{
    auto e = loadedEngine();
    OrderBook book;
    for (int i = 0; i < 20; ++i) {
        book.bids.push_back({95249.9 - i * 0.1, 0.5 + 0.01 * i});
        book.asks.push_back({95250.1 + i * 0.1, 0.5 + 0.01 * i});
    }
    Ticker t;
    t.last = 95250;
    t.mark = 95250;
    t.index = 95249;
    t.high24h = 96000;
    t.low24h = 94000;
    t.volume24h = 12345;
    t.change24h = 0.01;
    t.funding = 0.0001;
    for (auto _ : state) {
        e->applyMarket(book, t);
        benchmark::DoNotOptimize(e->balance().equity);
    }
}
BENCHMARK(BM_ApplyMarket20Levels);

} // namespace
