#include "services/CandleBook.h"

#include "fakes/FakeHttpServer.h"
#include "platform/ExchangeError.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace vellandor;
using namespace vellandor::test;
using namespace std::chrono_literals;

namespace {

std::vector<double> openTimes(const std::vector<Candle> &c)
{
    std::vector<double> out;
    for (const auto &x : c)
        out.push_back(x.openTime);
    return out;
}

} // namespace

TEST(CandleBook, RequestsAndReplyShapesPerVenue)
{
    struct Case {
        ExchangeID venue;
        const char *path;
        const char *fixture;
        const char *query; // for BTCUSDT, m1, 120
        const char *hourValue;
        std::vector<double> times; // oldest first
    };
    const Case cases[] = {
        {ExchangeID::binance, "/fapi/v1/klines", "binance/klines.json", "symbol=BTCUSDT&interval=1m&limit=120", "1h",
         {1717999860, 1717999920}}, // a text price and a five-entry row are dropped
        {ExchangeID::okx, "/api/v5/market/candles", "okx/candles.json", "instId=BTC-USDT-SWAP&bar=1m&limit=120", "1H",
         {1717999920, 1717999980, 1718000040}}, // reversed
        {ExchangeID::bybit, "/v5/market/kline", "bybit/kline.json",
         "category=linear&symbol=BTCUSDT&interval=1&limit=120", "60",
         {1e10, 1717999980, 1718000040}}, // reversed; seconds and milliseconds; 1e10 counts as seconds
        {ExchangeID::bitget, "/api/v2/mix/market/candles", "bitget/candles.json",
         "productType=USDT-FUTURES&symbol=BTCUSDT&granularity=1m&limit=120", "1H",
         {1717999920, 1717999980, 1718000040}}, // sorted
        {ExchangeID::bingx, "/openApi/swap/v3/quote/klines", "bingx/klines.json", "symbol=BTC-USDT&interval=1m&limit=120",
         "1h", {1717999920, 1718000040}}, // objects; "time": null drops the candle despite "openTime"
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(rawValue(c.venue).toStdString());
        FakeHttpServer server;
        server.setReply("GET", QString::fromLatin1(c.path), FakeReply::json(fixture(QString::fromLatin1(c.fixture))));
        const auto endpoints = VenueEndpoints::loopback(c.venue, server.port());
        const auto candles =
            test::await(CandleBook::fetch(c.venue, QStringLiteral("BTCUSDT"), ChartInterval::m1, 120, endpoints));
        ASSERT_EQ(server.requestCount(), 1);
        QByteArray query = server.requests().front().rawQuery;
        if (c.venue == ExchangeID::bingx) {
            // The venue refuses a public read without the time of the request; it comes last.
            const qsizetype at = query.indexOf("&timestamp=");
            ASSERT_GT(at, 0);
            EXPECT_GE(query.mid(at + 11).toLongLong(), 1'700'000'000'000LL);
            query.truncate(at);
        }
        EXPECT_EQ(query, QByteArray(c.query));
        EXPECT_NE(server.requests().front().header("User-Agent"), QByteArray("Vellandor/1.0"));
        EXPECT_EQ(openTimes(candles), c.times);
        EXPECT_EQ(CandleBook::intervalValue(c.venue, ChartInterval::h1), QString::fromLatin1(c.hourValue));
    }
    // Full values of one row, strings read like numbers.
    FakeHttpServer server;
    server.setReply("GET", "/fapi/v1/klines", FakeReply::json(fixture("binance/klines.json")));
    const auto candles = test::await(CandleBook::fetch(ExchangeID::binance, QStringLiteral("BTCUSDT"), ChartInterval::m1,
                                                       120, VenueEndpoints::loopback(ExchangeID::binance, server.port())));
    ASSERT_FALSE(candles.empty());
    EXPECT_EQ(candles[0], (Candle{1717999860, 67010.1, 67050.0, 67000.0, 67040.5, 12.345}));

    // OKX counts a swap's "vol" in contracts (10 of 0.01 BTC); the candle's volume is its
    // "volCcy", in coins.
    const auto okx = CandleBook::read(ExchangeID::okx, LiveCrypto::Json::parse(fixture("okx/candles.json").toStdString()));
    ASSERT_EQ(okx.size(), 3u);
    EXPECT_EQ(okx.back(), (Candle{1718000040, 67085.0, 67086.0, 67080.0, 67081.0, 0.1}));
    EXPECT_DOUBLE_EQ(okx.front().volume, 0.3);
    EXPECT_TRUE(CandleBook::read(ExchangeID::okx, LiveCrypto::Json::parse(R"({"data":[["1","2","3","1","2","10"]]})")).empty());
}

TEST(CandleBook, MissingListsAreEmptyNotErrors)
{
    using Json = LiveCrypto::Json;
    EXPECT_TRUE(CandleBook::read(ExchangeID::bybit, Json::parse(R"({"retCode":10001,"retMsg":"bad"})")).empty());
    EXPECT_TRUE(CandleBook::read(ExchangeID::okx, Json::parse(R"({"data":{"x":1}})")).empty());
    EXPECT_TRUE(CandleBook::read(ExchangeID::bitget, Json::parse(R"({"data":[["1","2","3","4","5","6"],{}]})")).empty());
    // BingX rows given as arrays.
    const auto rows = CandleBook::read(ExchangeID::bingx, Json::parse(R"({"data":[[1718000040000,"1","2","0.5","1.5","9"]]})"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (Candle{1718000040, 1, 2, 0.5, 1.5, 9}));
}

TEST(CandleBook, ErrorTable)
{
    struct Case {
        ExchangeID venue;
        const char *path;
        FakeReply reply;
        ExchangeError want;
    };
    const Case cases[] = {
        {ExchangeID::binance, "/fapi/v1/klines", FakeReply::json(R"({"code":-1121,"msg":"Invalid symbol."})", 403),
         ExchangeError::network(QStringLiteral("Kline HTTP 403"))},
        {ExchangeID::bybit, "/v5/market/kline", FakeReply::html("<html>Service Unavailable</html>", 503),
         ExchangeError::network(QStringLiteral("Kline HTTP 503"))},
        {ExchangeID::okx, "/api/v5/market/candles", FakeReply::withStatus(429), ExchangeError::network(QStringLiteral("Kline HTTP 429"))},
        {ExchangeID::binance, "/fapi/v1/klines", FakeReply::json(R"({"code":0})"), ExchangeError::decoding()},
        {ExchangeID::binance, "/fapi/v1/klines", FakeReply::json(R"([[1,2,3,4,5,6],7])"), ExchangeError::decoding()},
        {ExchangeID::bitget, "/api/v2/mix/market/candles", FakeReply::json(R"([])"), ExchangeError::decoding()},
        {ExchangeID::bingx, "/openApi/swap/v3/quote/klines", FakeReply::html("<html>", 200), ExchangeError::decoding()},
        {ExchangeID::okx, "/api/v5/market/candles", FakeReply::hanging(), ExchangeError::network(QStringLiteral("Request timed out"))},
    };
    for (const auto &c : cases) {
        FakeHttpServer server;
        server.setReply("GET", QString::fromLatin1(c.path), c.reply);
        try {
            test::await(CandleBook::fetch(c.venue, QStringLiteral("BTCUSDT"), ChartInterval::m5, 120,
                                          VenueEndpoints::loopback(c.venue, server.port()), {},
                                          c.reply.hang ? 200ms : 30000ms));
            ADD_FAILURE() << "no error for " << c.path;
        } catch (const ExchangeError &e) {
            EXPECT_EQ(e, c.want) << c.path << ": " << e.description().toStdString();
        }
    }
}

TEST(CandleBook, ApplyLive)
{
    const double t0 = 1'718'000'040; // a minute boundary
    // Price at or below zero, or not a number: nothing changes.
    std::vector<Candle> none;
    CandleBook::applyLive(0, 1, none, ChartInterval::m1, t0);
    CandleBook::applyLive(std::nan(""), 1, none, ChartInterval::m1, t0);
    EXPECT_TRUE(none.empty());

    // Empty list: one candle at the bucket start.
    std::vector<Candle> c;
    CandleBook::applyLive(100, 2, c, ChartInterval::m1, t0 + 17);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0], (Candle{t0, 100, 100, 100, 100, 2}));

    // Same bucket: high, low, close, volume; a negative delta adds nothing.
    CandleBook::applyLive(105, 1, c, ChartInterval::m1, t0 + 30);
    CandleBook::applyLive(95, -5, c, ChartInterval::m1, t0 + 40);
    EXPECT_EQ(c.back(), (Candle{t0, 100, 105, 95, 95, 3}));

    // Next bucket: a new candle opened at the last close.
    CandleBook::applyLive(97, 0, c, ChartInterval::m1, t0 + 61);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c.back(), (Candle{t0 + 60, 95, 97, 95, 97, 0}));

    // The local clock lags the venue: the bucket is earlier than the newest candle. The newest
    // candle is painted; nothing is appended out of order and no open time repeats.
    std::vector<Candle> venue{{t0, 1, 1, 1, 1, 0}, {t0 + 60, 1, 1, 1, 1, 0}};
    CandleBook::applyLive(2, 0, venue, ChartInterval::m1, t0 + 10);
    ASSERT_EQ(venue.size(), 2u);
    EXPECT_EQ(venue.back(), (Candle{t0 + 60, 1, 2, 1, 2, 0}));

    // Hour buckets are aligned to the hour in UTC.
    std::vector<Candle> h;
    CandleBook::applyLive(10, 0, h, ChartInterval::h1, 3600.0 * 477222 + 1234);
    EXPECT_EQ(h[0].openTime, 3600.0 * 477222);

    // The cap: 200 stays 200, 250 drops to 200, the newest last.
    for (std::size_t n : {200u, 250u}) {
        std::vector<Candle> list;
        for (std::size_t i = 0; i < n; ++i)
            list.push_back(Candle{t0 - 60.0 * double(n - i), 1, 1, 1, 1, 1});
        CandleBook::applyLive(3, 0, list, ChartInterval::m1, t0 + 5);
        EXPECT_EQ(list.size(), 200u);
        EXPECT_EQ(list.back().openTime, t0);
        EXPECT_EQ(list[198].openTime, t0 - 60);
    }
}

TEST(CandleBook, ApplyLiveNeverSumsAVolumePastTheLargestDouble)
{
    const double t0 = 1'718'000'040;
    std::vector<Candle> c;
    CandleBook::applyLive(100, 1.7e308, c, ChartInterval::m1, t0);
    // The second trade would make the candle's volume infinite: it is dropped whole.
    CandleBook::applyLive(120, 1.7e308, c, ChartInterval::m1, t0 + 10);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c.back(), (Candle{t0, 100, 100, 100, 100, 1.7e308}));
    // Sizes that still fit are summed as ever; a subnormal size adds what it is.
    CandleBook::applyLive(110, 1e306, c, ChartInterval::m1, t0 + 20);
    CandleBook::applyLive(90, 4.9e-324, c, ChartInterval::m1, t0 + 30);
    EXPECT_EQ(c.back(), (Candle{t0, 100, 110, 90, 90, 1.7e308 + 1e306}));
    EXPECT_TRUE(std::isfinite(c.back().volume));
}

TEST(CandleBook, ApplyLiveHalfSecondBoundary)
{
    const double t0 = 1'718'000'040; // a minute boundary, the bucket of every call below
    struct Case {
        double lastOpen;   // the newest candle's open time
        std::size_t count; // candles afterwards
    };
    const Case cases[] = {
        {t0, 1},         // the bucket itself: painted
        {t0 - 0.4, 1},   // less than half a second earlier: the same bucket
        {t0 + 0.4, 1},   // less than half a second later: the same bucket
        {t0 - 0.5, 2},   // half a second earlier: a new candle after it
        {t0 - 60, 2},    // the previous bucket
        {t0 + 0.5, 1},   // later than the bucket (local clock behind the venue): painted, never appended
        {t0 + 60, 1},
    };
    for (const auto &c : cases) {
        std::vector<Candle> list{{c.lastOpen, 10, 10, 10, 10, 1}};
        CandleBook::applyLive(12, 0, list, ChartInterval::m1, t0 + 5);
        ASSERT_EQ(list.size(), c.count) << c.lastOpen - t0;
        if (c.count == 2)
            EXPECT_EQ(list.back(), (Candle{t0, 10, 12, 10, 12, 0})) << c.lastOpen - t0;
        else
            EXPECT_EQ(list.back(), (Candle{c.lastOpen, 10, 12, 10, 12, 1})) << c.lastOpen - t0;
    }
}

// Bitget's documented candle list: text rows, oldest first, volume in the base coin (index 5).
TEST(CandleBook, BitgetDocumentedReplyReadsAsWritten)
{
    const auto candles = CandleBook::read(
        ExchangeID::bitget, LiveCrypto::Json::parse(fixture("venues/bitget/candles.json").toStdString()));
    ASSERT_EQ(candles.size(), 2u);
    EXPECT_EQ(candles[0], (Candle{1695835800, 26210.5, 26210.5, 26194.5, 26194.5, 26.26}));
    EXPECT_EQ(candles[1], (Candle{1695836100, 26194.5, 26194.5, 26171, 26171, 17.98}));
}
