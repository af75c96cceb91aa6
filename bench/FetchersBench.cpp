// Speed of the public market-data readers: one book side of 20 rows, and a full contract list
// of 600 instruments (the size that decides whether a reply is parsed off the GUI thread).

#include "services/InstrumentDirectory.h"
#include "services/LiveCrypto.h"
#include "services/PublicRest.h"
#include "services/TickerBook.h"

#include <benchmark/benchmark.h>

using namespace vellandor;
using Json = LiveCrypto::Json;

namespace {

Json bookSide(int rows)
{
    Json side = Json::array();
    for (int i = 0; i < rows; ++i)
        side.push_back(Json::array({LiveCrypto::stringifyStd(66300.1 - 0.1 * i), LiveCrypto::stringifyStd(0.001 * (i + 1))}));
    return side;
}

QByteArray binanceContracts(int count)
{
    Json symbols = Json::array();
    for (int i = 0; i < count; ++i) {
        const std::string symbol = QStringLiteral("C%1USDT").arg(1000 + i).toStdString();
        symbols.push_back({{"symbol", symbol}, {"pair", symbol}, {"contractType", "PERPETUAL"}, {"status", "TRADING"},
                           {"baseAsset", "C"}, {"quoteAsset", "USDT"}, {"marginAsset", "USDT"},
                           {"pricePrecision", 4}, {"quantityPrecision", 1}, {"underlyingType", "COIN"},
                           {"orderTypes", {"LIMIT", "MARKET", "STOP", "STOP_MARKET", "TAKE_PROFIT", "TRAILING_STOP_MARKET"}},
                           {"timeInForce", {"GTC", "IOC", "FOK", "GTX"}},
                           {"filters", {{{"filterType", "PRICE_FILTER"}, {"minPrice", "0.0001"}, {"maxPrice", "200"}, {"tickSize", "0.0001"}},
                                        {{"filterType", "LOT_SIZE"}, {"stepSize", "0.1"}, {"minQty", "0.1"}, {"maxQty", "10000000"}},
                                        {{"filterType", "MARKET_LOT_SIZE"}, {"stepSize", "0.1"}, {"minQty", "0.1"}, {"maxQty", "1000000"}},
                                        {{"filterType", "MAX_NUM_ORDERS"}, {"limit", 200}},
                                        {{"filterType", "MIN_NOTIONAL"}, {"notional", "5"}},
                                        {{"filterType", "PERCENT_PRICE"}, {"multiplierUp", "1.1500"}, {"multiplierDown", "0.8500"}}}}});
    }
    return QByteArray::fromStdString(Json{{"timezone", "UTC"}, {"symbols", symbols}}.dump());
}

QByteArray binanceTickers(int count)
{
    Json list = Json::array();
    for (int i = 0; i < count; ++i)
        list.push_back({{"symbol", QStringLiteral("C%1USDT").arg(1000 + i).toStdString()}, {"priceChange", "-1.5"},
                        {"priceChangePercent", "-2.5"}, {"lastPrice", "66300.1"}, {"bidPrice", "66300.0"},
                        {"askPrice", "66300.2"}, {"volume", "12345.678"}, {"quoteVolume", "818181818.1"},
                        {"openTime", 1718000000000LL}, {"closeTime", 1718086399999LL}, {"count", 1234567}});
    return QByteArray::fromStdString(list.dump());
}

} // namespace

static void BM_LevelsTwentyRows(benchmark::State &state)
{
    const Json side = bookSide(20);
    for (auto _ : state)
        benchmark::DoNotOptimize(LiveCrypto::levels(side));
}
BENCHMARK(BM_LevelsTwentyRows);

static void BM_ContractList600(benchmark::State &state)
{
    const QByteArray body = binanceContracts(600);
    state.counters["bytes"] = double(body.size());
    for (auto _ : state) {
        auto parsed = InstrumentDirectory::parseBody(ExchangeID::binance, body);
        benchmark::DoNotOptimize(parsed);
    }
}
BENCHMARK(BM_ContractList600)->Unit(benchmark::kMillisecond);

static void BM_BulkTickers600(benchmark::State &state)
{
    const QByteArray body = binanceTickers(600);
    const std::set<QString> wanted{QStringLiteral("C1000USDT"), QStringLiteral("C1300USDT"), QStringLiteral("C1599USDT")};
    state.counters["bytes"] = double(body.size());
    for (auto _ : state) {
        const Json reply = PublicRest::parseAs(body, PublicRest::Kind::array);
        benchmark::DoNotOptimize(TickerBook::readBulk(ExchangeID::binance, reply, wanted));
    }
}
BENCHMARK(BM_BulkTickers600)->Unit(benchmark::kMillisecond);
