// Handling one Binance depth-20 stream frame (parse, read both sides, publish under the lock)
// against a bare nlohmann::json::parse of the same bytes. Goal: at most 2x. Measures only.

#include "exchanges/binance/BinanceLiveExchange.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

using namespace vellandor;

namespace {

QByteArray depth20Frame()
{
    QByteArray bids, asks;
    for (int i = 0; i < 20; ++i) {
        if (i) {
            bids += ',';
            asks += ',';
        }
        bids += "[\"" + QByteArray::number(65000.0 - i * 0.1, 'f', 1) + "\",\"" + QByteArray::number(0.125 + i, 'f', 3) + "\"]";
        asks += "[\"" + QByteArray::number(65000.1 + i * 0.1, 'f', 1) + "\",\"" + QByteArray::number(0.5 + i, 'f', 3) + "\"]";
    }
    return R"({"stream":"btcusdt@depth20@100ms","data":{"e":"depthUpdate","E":1700000000100,"T":1700000000099,"s":"BTCUSDT","U":390497796,"u":390497878,"pu":390497794,"b":[)"
           + bids + R"(],"a":[)" + asks + "]}}";
}

void BM_BinanceDepth20Frame(benchmark::State &state)
{
    auto adapter = std::make_shared<BinanceLiveExchange>(VenueEndpoints::defaults(ExchangeID::binance), LivePeriods{},
                                                         std::make_shared<ManualClock>());
    const QByteArray frame = depth20Frame();
    for (auto _ : state)
        adapter->handleWS(frame);
    benchmark::DoNotOptimize(adapter->runtime()->snapshot().book.bids.size());
}
BENCHMARK(BM_BinanceDepth20Frame);

void BM_BinanceDepth20BareParse(benchmark::State &state)
{
    const QByteArray frame = depth20Frame();
    for (auto _ : state) {
        auto value = nlohmann::json::parse(frame.begin(), frame.end());
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_BinanceDepth20BareParse);

} // namespace
