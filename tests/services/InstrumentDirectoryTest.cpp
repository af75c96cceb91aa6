#include "services/InstrumentDirectory.h"
#include "services/PublicRest.h"

#include "fakes/FakeHttpServer.h"
#include "platform/ExchangeError.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace vellandor;
using namespace vellandor::test;
using namespace std::chrono_literals;

namespace {

struct Fixture {
    FakeHttpServer server;
    VenueEndpoints endpoints(ExchangeID id) const { return VenueEndpoints::loopback(id, server.port()); }
    std::vector<Instrument> fetch(ExchangeID id, std::chrono::milliseconds timeout = InstrumentDirectory::requestTimeout)
    {
        return test::await(InstrumentDirectory::fetch(id, endpoints(id), {}, timeout));
    }
};

QStringList symbols(const std::vector<Instrument> &list)
{
    QStringList out;
    for (const auto &i : list)
        out << i.symbol;
    return out;
}

const Instrument &find(const std::vector<Instrument> &list, const char *symbol)
{
    for (const auto &i : list)
        if (i.symbol == QLatin1String(symbol))
            return i;
    static Instrument none;
    ADD_FAILURE() << "no " << symbol;
    return none;
}

void expectInstrument(const Instrument &i, double tick, double step, int pp, int qp, double defaultQty, double paper)
{
    SCOPED_TRACE(i.symbol.toStdString());
    EXPECT_DOUBLE_EQ(i.tickSize, tick);
    EXPECT_DOUBLE_EQ(i.qtyStep, step);
    EXPECT_EQ(i.pricePrecision, pp);
    EXPECT_EQ(i.qtyPrecision, qp);
    EXPECT_DOUBLE_EQ(i.defaultQty, defaultQty);
    EXPECT_DOUBLE_EQ(i.paperStart, paper);
}

// Runs the fetch and returns the thrown ExchangeError.
ExchangeError fetchError(Fixture &f, ExchangeID id, std::chrono::milliseconds timeout = InstrumentDirectory::requestTimeout)
{
    try {
        f.fetch(id, timeout);
    } catch (const ExchangeError &e) {
        return e;
    }
    ADD_FAILURE() << "no error";
    return ExchangeError::api(QStringLiteral("none"));
}

} // namespace

TEST(InstrumentDirectory, BinanceRequestAndContracts)
{
    Fixture f;
    f.server.setReply("GET", "/fapi/v1/exchangeInfo", FakeReply::json(fixture("binance/exchangeInfo.json")));
    const auto list = f.fetch(ExchangeID::binance);
    ASSERT_EQ(f.server.requestCount(), 1);
    const auto req = f.server.requests().front();
    EXPECT_EQ(req.rawQuery, QByteArray());
    EXPECT_EQ(req.header("User-Agent"), QByteArray("Vellandor/1.0"));
    // Dated, BUSD-quoted and settling contracts are dropped; the second BTCUSDT loses to the first.
    EXPECT_EQ(symbols(list), (QStringList{"BTCUSDT", "ETHUSDT", "1000PEPEUSDT", "AAVEUSDT", "LTCUSDT"}));
    expectInstrument(find(list, "BTCUSDT"), 0.1, 0.001, 2, 3, 0.002, 95250);
    expectInstrument(find(list, "ETHUSDT"), 0.01, 0.001, 2, 3, 0.001, 3180);
    // No PRICE_FILTER: tick 0.01, precision from "pricePrecision".
    expectInstrument(find(list, "LTCUSDT"), 0.01, 0.001, 2, 3, 0.001, 100);
    expectInstrument(find(list, "1000PEPEUSDT"), 1e-7, 1, 7, 0, 1, 100);
    // "pricePrecision" 1 but a tick of 0.010 (three decimals read as 0.01): precision 2.
    expectInstrument(find(list, "AAVEUSDT"), 0.01, 0.1, 2, 1, 0.1, 100);
}

// Bitget's documented contract: tick 10^-pricePlace x priceEndStep, step "sizeMultiplier",
// smallest order "minTradeNum".
TEST(InstrumentDirectory, BitgetDocumentedReplyReadsAsWritten)
{
    Fixture f;
    f.server.setReply("GET", "/api/v2/mix/market/contracts", FakeReply::json(fixture("venues/bitget/contracts.json")));
    const auto list = f.fetch(ExchangeID::bitget);
    EXPECT_EQ(f.server.requests().back().rawQuery, QByteArray("productType=USDT-FUTURES"));
    EXPECT_EQ(symbols(list), (QStringList{"BTCUSDT"}));
    expectInstrument(find(list, "BTCUSDT"), 0.1, 0.01, 1, 2, 0.01, 95250);
}

TEST(InstrumentDirectory, OkxBitgetBingxContracts)
{
    Fixture f;
    f.server.setReply("GET", "/api/v5/public/instruments", FakeReply::json(fixture("okx/instruments.json")));
    f.server.setReply("GET", "/api/v2/mix/market/contracts", FakeReply::json(fixture("bitget/contracts.json")));
    f.server.setReply("GET", "/openApi/swap/v2/quote/contracts", FakeReply::json(fixture("bingx/contracts.json")));

    const auto okx = f.fetch(ExchangeID::okx);
    EXPECT_EQ(f.server.requests().back().rawQuery, QByteArray("instType=SWAP"));
    EXPECT_EQ(symbols(okx), (QStringList{"BTCUSDT", "ETHUSDT", "DOGEUSDT"})); // BTC-settled and suspended dropped
    expectInstrument(find(okx, "BTCUSDT"), 0.1, 0.01, 1, 2, 0.01, 95250);
    expectInstrument(find(okx, "DOGEUSDT"), 0.00001, 100, 5, 0, 100, 100); // lot 0.1 x ctVal 1000

    const auto bitget = f.fetch(ExchangeID::bitget);
    EXPECT_EQ(f.server.requests().back().rawQuery, QByteArray("productType=USDT-FUTURES"));
    EXPECT_EQ(symbols(bitget), (QStringList{"BTCUSDT", "SOLUSDT"})); // maintain and USDC dropped
    expectInstrument(find(bitget, "BTCUSDT"), 0.5, 0.001, 1, 3, 0.001, 95250);
    expectInstrument(find(bitget, "SOLUSDT"), 0.001, 0.1, 3, 1, 0.1, 178.5);

    const auto bingx = f.fetch(ExchangeID::bingx);
    // The venue refuses a public read without the time of the request.
    EXPECT_GE(f.server.requests().back().queryValue("timestamp").toLongLong(), 1'700'000'000'000LL);
    EXPECT_EQ(f.server.requests().back().path, QStringLiteral("/openApi/swap/v2/quote/contracts"));
    // status 0 and apiStateOpen false dropped; no status and "TRUE" kept.
    EXPECT_EQ(symbols(bingx), (QStringList{"BTCUSDT", "SOLUSDT", "XRPUSDT"}));
    expectInstrument(find(bingx, "BTCUSDT"), 0.1, 0.0001, 1, 4, 0.0001, 95250);
    expectInstrument(find(bingx, "SOLUSDT"), 0.01, 0.1, 2, 1, 1, 178.5);
    expectInstrument(find(bingx, "XRPUSDT"), 0.0001, 1, 4, 0, 1, 100);
    for (const auto &r : f.server.requests())
        EXPECT_EQ(r.header("User-Agent"), QByteArray("Vellandor/1.0"));
}

TEST(InstrumentDirectory, BybitPagesWithEncodedCursor)
{
    Fixture f;
    f.server.enqueue("GET", "/v5/market/instruments-info", FakeReply::json(fixture("bybit/instruments_page1.json")));
    f.server.enqueue("GET", "/v5/market/instruments-info", FakeReply::json(fixture("bybit/instruments_page2.json")));
    f.server.enqueue("GET", "/v5/market/instruments-info", FakeReply::json(fixture("bybit/instruments_page3.json")));
    const auto list = f.fetch(ExchangeID::bybit);
    const auto reqs = f.server.requests();
    ASSERT_EQ(reqs.size(), 3);
    EXPECT_EQ(reqs[0].rawQuery, QByteArray("category=linear&limit=1000"));
    // "%" is encoded, "&" and "=" are allowed in a query and stay.
    EXPECT_EQ(reqs[1].rawQuery, QByteArray("category=linear&limit=1000&cursor=first%253D2&x"));
    EXPECT_EQ(reqs[2].rawQuery, QByteArray("category=linear&limit=1000&cursor=page3"));
    // Dated future, "SOL/USDT" and the USDC contract dropped; an empty contract type is kept.
    EXPECT_EQ(symbols(list), (QStringList{"BTCUSDT", "ETHUSDT", "XRPUSDT", "DOGEUSDT"}));
    expectInstrument(find(list, "ETHUSDT"), 0.01, 0.01, 2, 2, 0.01, 3180);
}

TEST(InstrumentDirectory, BybitPagingLimitsAndFailures)
{
    // Every page carries a cursor: the 20th request is the last.
    {
        Fixture f;
        f.server.setReply("GET", "/v5/market/instruments-info", FakeReply::json(fixture("bybit/instruments_page2.json")));
        EXPECT_EQ(f.fetch(ExchangeID::bybit).size(), 1u);
        EXPECT_EQ(f.server.requestCount(), 20);
    }
    // A page with an empty list ends the loop although it has a cursor.
    {
        Fixture f;
        f.server.enqueue("GET", "/v5/market/instruments-info", FakeReply::json(fixture("bybit/instruments_page1.json")));
        f.server.setReply("GET", "/v5/market/instruments-info",
                          FakeReply::json(R"({"retCode":0,"result":{"list":[],"nextPageCursor":"more"}})"));
        EXPECT_EQ(f.fetch(ExchangeID::bybit).size(), 2u);
        EXPECT_EQ(f.server.requestCount(), 2);
    }
    // A failing third page fails the whole fetch; nothing partial comes back.
    {
        Fixture f;
        f.server.enqueue("GET", "/v5/market/instruments-info", FakeReply::json(fixture("bybit/instruments_page1.json")));
        f.server.enqueue("GET", "/v5/market/instruments-info", FakeReply::json(fixture("bybit/instruments_page2.json")));
        f.server.enqueue("GET", "/v5/market/instruments-info", FakeReply::html("<html>busy</html>", 503));
        const ExchangeError e = fetchError(f, ExchangeID::bybit);
        EXPECT_EQ(e, ExchangeError::network(QStringLiteral("HTTP 503")));
        EXPECT_EQ(f.server.requestCount(), 3);
    }
    // A venue error code on a page.
    {
        Fixture f;
        f.server.enqueue("GET", "/v5/market/instruments-info", FakeReply::json(fixture("bybit/instruments_page1.json")));
        f.server.enqueue("GET", "/v5/market/instruments-info",
                         FakeReply::json(R"({"retCode":10006,"retMsg":"Too many visits!","result":{}})"));
        EXPECT_EQ(fetchError(f, ExchangeID::bybit), ExchangeError::api(QStringLiteral("Too many visits!")));
    }
}

TEST(InstrumentDirectory, ErrorTable)
{
    struct Case {
        ExchangeID venue;
        const char *path;
        FakeReply reply;
        ExchangeError want;
    };
    const Case cases[] = {
        {ExchangeID::binance, "/fapi/v1/exchangeInfo", FakeReply::json(R"({"code":-2015,"msg":"Invalid"})", 403),
         ExchangeError::network(QStringLiteral("HTTP 403"))},
        {ExchangeID::okx, "/api/v5/public/instruments", FakeReply::html("<html>503</html>", 503),
         ExchangeError::network(QStringLiteral("HTTP 503"))},
        {ExchangeID::binance, "/fapi/v1/exchangeInfo", FakeReply::json("[1,2]"), ExchangeError::decoding()},
        {ExchangeID::bitget, "/api/v2/mix/market/contracts", FakeReply::json("<html>"), ExchangeError::decoding()},
        {ExchangeID::bitget, "/api/v2/mix/market/contracts", FakeReply::json(R"({"code":"40034","msg":"Param error"})"),
         ExchangeError::api(QStringLiteral("Param error"))},
        {ExchangeID::bingx, "/openApi/swap/v2/quote/contracts", FakeReply::json(R"({"code":100400,"msg":"bad"})"),
         ExchangeError::api(QStringLiteral("bad"))},
        {ExchangeID::binance, "/fapi/v1/exchangeInfo", FakeReply::hanging(),
         ExchangeError::network(QStringLiteral("Request timed out"))},
    };
    for (const auto &c : cases) {
        Fixture f;
        f.server.setReply("GET", QString::fromLatin1(c.path), c.reply);
        EXPECT_EQ(fetchError(f, c.venue, c.reply.hang ? 200ms : 30000ms), c.want) << c.path << " " << c.want.description().toStdString();
    }
    // A missing list and a code given as text are no errors.
    Fixture f;
    f.server.setReply("GET", "/fapi/v1/exchangeInfo", FakeReply::json(R"({"timezone":"UTC"})"));
    EXPECT_TRUE(f.fetch(ExchangeID::binance).empty());
    f.server.setReply("GET", "/openApi/swap/v2/quote/contracts",
                      FakeReply::json(R"({"code":"100400","data":[{"symbol":"BTC-USDT"}]})"));
    EXPECT_EQ(f.fetch(ExchangeID::bingx).size(), 1u);
    f.server.setReply("GET", "/api/v2/mix/market/contracts", FakeReply::json(R"({"data":[{"symbol":"BTCUSDT"},7]})"));
    EXPECT_TRUE(f.fetch(ExchangeID::bitget).empty()); // one element not an object: no contracts
}

TEST(InstrumentDirectory, SortAndZeroSteps)
{
    auto make = [](const char *s) {
        Instrument i;
        i.symbol = QString::fromLatin1(s);
        return i;
    };
    const auto sorted = InstrumentDirectory::sort(
        {make("LTCUSDT"), make("ETHUSDT"), make("AAVEUSDT"), make("BTCUSDT"), make("1000PEPEUSDT"), make("AVAXUSDT"),
         make("ETHUSDT")});
    EXPECT_EQ(symbols(sorted), (QStringList{"BTCUSDT", "ETHUSDT", "AVAXUSDT", "1000PEPEUSDT", "AAVEUSDT", "LTCUSDT"}));

    const auto reply = LiveCrypto::Json::parse(R"({"symbols":[{"symbol":"ZEROUSDT","contractType":"PERPETUAL",
        "quoteAsset":"USDT","status":"TRADING","pricePrecision":3,"filters":[
        {"filterType":"PRICE_FILTER","tickSize":"0"},{"filterType":"LOT_SIZE","stepSize":"0","minQty":"0"}]},
        {"symbol":"HUGEUSDT","contractType":"PERPETUAL","quoteAsset":"USDT","status":"TRADING","pricePrecision":1e300}]})");
    const auto list = InstrumentDirectory::read(ExchangeID::binance, reply);
    ASSERT_EQ(list.size(), 1u); // an absurd precision makes the contract unreadable
    EXPECT_DOUBLE_EQ(list[0].tickSize, 1e-12);
    EXPECT_EQ(list[0].pricePrecision, 3);
    EXPECT_DOUBLE_EQ(list[0].qtyStep, 1e-12);
    EXPECT_GE(list[0].qtyPrecision, 12);
    EXPECT_DOUBLE_EQ(list[0].defaultQty, 1e-12);
}

TEST(InstrumentDirectory, LargeListIsParsedOffTheCallingThread)
{
    // 600 contracts (well above the size parsed inline) come back complete and sorted.
    LiveCrypto::Json symbolsJson = LiveCrypto::Json::array();
    for (int i = 0; i < 600; ++i) {
        symbolsJson.push_back({{"symbol", "C" + std::to_string(1000 + i) + "USDT"},
                               {"contractType", "PERPETUAL"}, {"quoteAsset", "USDT"}, {"status", "TRADING"},
                               {"pricePrecision", 4}, {"quantityPrecision", 1},
                               {"filters", {{{"filterType", "PRICE_FILTER"}, {"tickSize", "0.0001"}},
                                            {{"filterType", "LOT_SIZE"}, {"stepSize", "0.1"}, {"minQty", "0.1"}}}}});
    }
    const std::string body = LiveCrypto::Json{{"symbols", symbolsJson}}.dump();
    ASSERT_GT(qsizetype(body.size()), PublicRest::offThreadBytes);
    Fixture f;
    f.server.setReply("GET", "/fapi/v1/exchangeInfo", FakeReply::json(QByteArray::fromStdString(body)));
    const auto list = f.fetch(ExchangeID::binance);
    ASSERT_EQ(list.size(), 600u);
    EXPECT_EQ(list.front().symbol, QStringLiteral("C1000USDT"));
    EXPECT_EQ(list.back().symbol, QStringLiteral("C1599USDT"));
}

TEST(InstrumentDirectory, ContractFieldEdgeCases)
{
    using LiveCrypto::Json;
    // "pricePrecision" 1 with a text tick of 0.001: the tick's three decimals win.
    const auto binance = InstrumentDirectory::read(ExchangeID::binance, Json::parse(R"({"symbols":[
        {"symbol":"ETHUSDT","contractType":"PERPETUAL","quoteAsset":"USDT","status":"TRADING","pricePrecision":1,
         "filters":[{"filterType":"PRICE_FILTER","tickSize":"0.001"}]}]})"));
    ASSERT_EQ(binance.size(), 1u);
    expectInstrument(binance[0], 0.001, 0.001, 3, 3, 0.001, 3180);

    // Sizes whose product overflows give no usable step or tick: the contract is skipped.
    const auto okx = InstrumentDirectory::read(ExchangeID::okx, Json::parse(R"({"data":[
        {"instId":"BIG-USDT-SWAP","state":"live","settleCcy":"USDT","lotSz":"1e300","ctVal":"1e300"},
        {"instId":"ETH-USDT-SWAP","state":"live","settleCcy":"USDT","tickSz":"0.01","lotSz":"1","ctVal":"0.1"}]})"));
    ASSERT_EQ(okx.size(), 1u);
    expectInstrument(okx[0], 0.01, 0.1, 2, 1, 0.1, 3180);
    const auto bitgetHuge = InstrumentDirectory::read(ExchangeID::bitget, Json::parse(R"({"data":[
        {"symbol":"BIGUSDT","pricePlace":"-18","priceEndStep":"1e300"}]})"));
    EXPECT_TRUE(bitgetHuge.empty());

    // Bitget's success codes: "00000", "0" or none at all.
    for (const char *code : {R"("code":"00000",)", R"("code":"0",)", ""}) {
        const std::string body = std::string("{") + code + R"("data":[{"symbol":"LTCUSDT"}]})";
        const auto list = InstrumentDirectory::read(ExchangeID::bitget, Json::parse(body));
        ASSERT_EQ(list.size(), 1u) << body;
        expectInstrument(list[0], 0.01, 0.001, 2, 3, 0.001, 100);
    }
}
