// Handling one Bybit order-book delta frame (parse, merge into the whole book, publish the
// shown depth under the lock) against a bare nlohmann::json::parse of the same bytes.
// Goal: the handler costs at most twice the bare parse.

#include "exchanges/bybit/BybitLiveExchange.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

using namespace vellandor;

namespace {

std::string levels(double start, double step, int count, double qty)
{
    std::string out = "[";
    for (int i = 0; i < count; ++i) {
        if (i)
            out += ',';
        out += "[\"" + std::to_string(start + step * i) + "\",\"" + std::to_string(qty + i * 0.001) + "\"]";
    }
    return out + "]";
}

std::string frame(const char *type, const std::string &bids, const std::string &asks, long long u)
{
    return std::string(R"({"topic":"orderbook.50.BTCUSDT","type":")") + type
           + R"(","ts":1700000000123,"data":{"s":"BTCUSDT","b":)" + bids + R"(,"a":)" + asks
           + R"(,"u":)" + std::to_string(u) + R"(,"seq":123456789},"cts":1700000000120})";
}

// Two deltas that undo each other (a level moves in, another out, quantities change), so the
// book stays at its size however many times they run.
struct Frames {
    QByteArray snapshot = QByteArray::fromStdString(frame("snapshot", levels(65000, -0.5, 50, 1), levels(65000.5, 0.5, 50, 1), 1));
    QByteArray deltaA = QByteArray::fromStdString(
        frame("delta", R"([["64999.5","0"],["64990.25","1.5"],["64998.0","2.25"]])",
              R"([["65001.0","0"],["65010.75","0.4"],["65002.0","3.5"]])", 2));
    QByteArray deltaB = QByteArray::fromStdString(
        frame("delta", R"([["64999.5","1.001"],["64990.25","0"],["64998.0","1.004"]])",
              R"([["65001.0","1.001"],["65010.75","0"],["65002.0","1.003"]])", 3));
};

std::shared_ptr<BybitLiveExchange> primedAdapter(const Frames &f)
{
    auto adapter = std::make_shared<BybitLiveExchange>(VenueEndpoints::loopback(ExchangeID::bybit, 1, 1));
    adapter->handleStreamMessage(f.snapshot);
    return adapter;
}

void BM_BybitDeltaFrameHandled(benchmark::State &state)
{
    Frames f;
    auto adapter = primedAdapter(f);
    bool flip = false;
    for (auto _ : state) {
        adapter->handleStreamMessage(flip ? f.deltaB : f.deltaA);
        flip = !flip;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * f.deltaA.size());
}
BENCHMARK(BM_BybitDeltaFrameHandled);

void BM_BybitDeltaFrameBareParse(benchmark::State &state)
{
    Frames f;
    bool flip = false;
    for (auto _ : state) {
        const QByteArray &bytes = flip ? f.deltaB : f.deltaA;
        auto doc = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
        benchmark::DoNotOptimize(doc);
        flip = !flip;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * f.deltaA.size());
}
BENCHMARK(BM_BybitDeltaFrameBareParse);

// Both in one measurement, interleaved, so the ratio is read from one run on one machine state.
void BM_BybitDeltaFrameRatio(benchmark::State &state)
{
    using Clock = std::chrono::steady_clock;
    Frames f;
    auto adapter = primedAdapter(f);
    Clock::duration handled{}, parsed{};
    constexpr int batch = 200;
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int i = 0; i < batch; ++i)
            adapter->handleStreamMessage(i % 2 ? f.deltaB : f.deltaA);
        auto t1 = Clock::now();
        for (int i = 0; i < batch; ++i) {
            const QByteArray &bytes = i % 2 ? f.deltaB : f.deltaA;
            auto doc = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
            benchmark::DoNotOptimize(doc);
        }
        auto t2 = Clock::now();
        handled += t1 - t0;
        parsed += t2 - t1;
    }
    const double h = std::chrono::duration<double, std::nano>(handled).count();
    const double p = std::chrono::duration<double, std::nano>(parsed).count();
    const double frames = double(state.iterations()) * batch;
    state.counters["handled_ns"] = h / frames;
    state.counters["parse_ns"] = p / frames;
    state.counters["ratio"] = p > 0 ? h / p : 0;
}
BENCHMARK(BM_BybitDeltaFrameRatio);

} // namespace
