// Speed of the arbitrage quote readers on full-size venue lists: each venue's recorded-shape
// fixture scaled to ~600 perpetuals or ~2,000 spot pairs, read into quotes (JSON parse, kind
// check, rows to quotes), against a bare JSON parse of the same bytes. Goal: at most 2x.

#include "services/arb/ArbClients.h"

#include <QFile>

#include <benchmark/benchmark.h>

#include <functional>
#include <string>

using namespace vellandor;

namespace {

constexpr int perpRows = 600;
constexpr int spotRows = 2000;

ArbJson loadFixture(const char *relative)
{
    QFile f(QStringLiteral(VELLANDOR_FIXTURES_DIR "/") + QString::fromLatin1(relative));
    if (!f.open(QIODevice::ReadOnly))
        return ArbJson();
    return ArbJson::parse(f.readAll().toStdString());
}

// The fixture with its row list (at `pointer`) grown to `count` rows: the recorded rows repeated
// with their symbols renamed after the venue's own pattern ("%1" is the row number).
QByteArray scaled(const char *relative, const char *pointer, const char *symbolKey, const char *pattern, int count)
{
    ArbJson doc = loadFixture(relative);
    ArbJson &rows = pointer[0] ? doc[ArbJson::json_pointer(pointer)] : doc;
    const ArbJson recorded = rows;
    rows = ArbJson::array();
    for (int i = 0; i < count && !recorded.empty(); ++i) {
        ArbJson row = recorded[std::size_t(i) % recorded.size()];
        row[symbolKey] = QString::fromLatin1(pattern).arg(1000 + i).toStdString();
        rows.push_back(std::move(row));
    }
    return QByteArray::fromStdString(doc.dump());
}

struct Case {
    const char *name;
    QByteArray bytes;
    std::function<std::size_t(const QByteArray &)> read;
};

template <typename Map>
std::function<std::size_t(const QByteArray &)> reader(ArbHTTP::Kind kind, Map (*read)(const ArbJson &, const QSet<QString> &, Date))
{
    return [kind, read](const QByteArray &bytes) { return read(ArbHTTP::parse(bytes, kind), {}, 1.7e9).size(); };
}

std::vector<Case> cases()
{
    using K = ArbHTTP::Kind;
    std::vector<Case> out;
    out.push_back({"binance/premiumIndex", scaled("binance/arb_premiumIndex.json", "", "symbol", "C%1USDT", perpRows),
                   reader(K::array, &BinanceArbPublicClient::readPremiumIndex)});
    out.push_back({"binance/bookTicker", scaled("binance/arb_bookTicker.json", "", "symbol", "C%1USDT", spotRows),
                   reader(K::array, &BinanceArbPublicClient::readBookTickers)});
    out.push_back({"bybit/linear", scaled("bybit/arb_tickers_linear.json", "/result/list", "symbol", "C%1USDT", perpRows),
                   reader(K::object, &BybitArbPublicClient::readLinear)});
    out.push_back({"bybit/spot", scaled("bybit/arb_tickers_spot.json", "/result/list", "symbol", "C%1USDT", spotRows),
                   reader(K::object, &BybitArbPublicClient::readSpot)});
    out.push_back({"okx/markPrice", scaled("okx/arb_mark_price.json", "/data", "instId", "C%1-USDT-SWAP", perpRows),
                   reader(K::object, &OKXArbPublicClient::readMarkPrices)});
    out.push_back({"okx/spotTickers", scaled("okx/arb_spot_tickers.json", "/data", "instId", "C%1-USDT", spotRows),
                   reader(K::object, &OKXArbPublicClient::readSpotTickers)});
    out.push_back({"bitget/tickers", scaled("bitget/arb_tickers.json", "/data", "symbol", "C%1USDT", perpRows),
                   [](const QByteArray &bytes) {
                       return BitgetArbPublicClient::readTickers(ArbHTTP::parse(bytes, K::object), {}, {}, 1.7e9).size();
                   }});
    out.push_back({"bitget/spotTickers", scaled("bitget/arb_spot_tickers.json", "/data", "symbol", "C%1USDT", spotRows),
                   reader(K::object, &BitgetArbPublicClient::readSpotTickers)});
    out.push_back({"bingx/premiumIndex", scaled("bingx/arb_premiumIndex.json", "/data", "symbol", "C%1-USDT", perpRows),
                   reader(K::object, &BingXArbPublicClient::readPremiumIndex)});
    out.push_back({"bingx/spot24hr", scaled("bingx/arb_spot_24hr.json", "/data", "symbol", "C%1-USDT", spotRows),
                   reader(K::object, &BingXArbPublicClient::readSpotTickers)});
    return out;
}

const int registered = [] {
    for (const Case &c : cases()) {
        benchmark::RegisterBenchmark((std::string("BM_ArbBareParse/") + c.name).c_str(),
                                     [bytes = c.bytes](benchmark::State &state) {
                                         for (auto _ : state) {
                                             ArbJson doc = ArbJson::parse(bytes.constData(), bytes.constData() + bytes.size());
                                             benchmark::DoNotOptimize(doc);
                                         }
                                         state.SetBytesProcessed(state.iterations() * bytes.size());
                                     });
        benchmark::RegisterBenchmark((std::string("BM_ArbRead/") + c.name).c_str(),
                                     [bytes = c.bytes, read = c.read](benchmark::State &state) {
                                         std::size_t quotes = 0;
                                         for (auto _ : state)
                                             benchmark::DoNotOptimize(quotes = read(bytes));
                                         state.counters["quotes"] = double(quotes);
                                         state.counters["KB"] = double(bytes.size()) / 1024;
                                     });
    }
    return 0;
}();

} // namespace
