#include "services/TickerBook.h"

#include "fakes/FakeHttpServer.h"
#include "platform/ExchangeError.h"
#include "TestSupport.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

using namespace vellandor;
using namespace vellandor::test;
using namespace std::chrono_literals;
using Json = LiveCrypto::Json;

namespace {

ExchangeError errorOf(std::function<void()> call)
{
    try {
        call();
    } catch (const ExchangeError &e) {
        return e;
    }
    ADD_FAILURE() << "no error";
    return ExchangeError::api(QStringLiteral("none"));
}

const QStringList watch{QStringLiteral("btcusdt"), QStringLiteral("BTCUSDT"), QStringLiteral("ETHUSDT"),
                        QStringLiteral("SOLUSDT"), QStringLiteral("ADAUSDT")};

} // namespace

TEST(TickerBookQuotes, BulkVenues)
{
    struct Case {
        ExchangeID venue;
        const char *path;
        const char *query;
        const char *fixture;
        std::map<QString, WatchQuote> want;
    };
    const Case cases[] = {
        {ExchangeID::binance, "/fapi/v1/ticker/24hr", "", "binance/ticker24hr.json",
         {{"BTCUSDT", {66300.0, -0.025, 66299.9, 66300.1}},
          {"ETHUSDT", {3500.5, 0.0125, 3500.4, 3500.6}},
          {"SOLUSDT", {0, 0, 0, 150.2}}}}, // " 150" and "150,1" do not read
        {ExchangeID::bybit, "/v5/market/tickers", "category=linear", "bybit/tickers.json",
         {{"BTCUSDT", {66300.0, 0.0123, 66299.9, 66300.1}}, // venue symbol in lower case matches
          {"ETHUSDT", {3500.5, -0.01, 3500.4, 3500.6}}}},
        {ExchangeID::bitget, "/api/v2/mix/market/tickers", "productType=USDT-FUTURES", "bitget/tickers.json",
         {{"BTCUSDT", {66300.0, 0.0123, 66299.9, 66300.1}}, {"ETHUSDT", {3500.5, -0.02, 3500.4, 3500.6}}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(rawValue(c.venue).toStdString());
        FakeHttpServer server;
        server.setReply("GET", QString::fromLatin1(c.path), FakeReply::json(fixture(QString::fromLatin1(c.fixture))));
        const auto quotes =
            test::await(TickerBook::fetch(c.venue, watch, VenueEndpoints::loopback(c.venue, server.port())));
        ASSERT_EQ(server.requestCount(), 1);
        EXPECT_EQ(server.requests().front().rawQuery, QByteArray(c.query));
        EXPECT_EQ(quotes, c.want);
    }
}

TEST(TickerBookQuotes, PerSymbolVenuesSendOneRequestPerWantedSymbol)
{
    // OKX
    {
        FakeHttpServer server;
        server.setHandler("GET", "/api/v5/market/ticker", [](const RecordedRequest &r) {
            if (r.rawQuery == "instId=BTC-USDT-SWAP")
                return FakeReply::json(fixture("okx/ticker_btc.json"));
            if (r.rawQuery == "instId=SOL-USDT-SWAP")
                return FakeReply::json(R"({"code":"0","data":[{"last":"150","open24h":"0","bidPx":"149","askPx":"151"}]})");
            return FakeReply::json(R"({"code":"0","data":[]})");
        });
        const auto quotes = test::await(TickerBook::fetch(
            ExchangeID::okx, {"btcusdt", "BTCUSDT", "ETHUSDT", "SOLUSDT"}, VenueEndpoints::loopback(ExchangeID::okx, server.port())));
        QStringList queries;
        for (const auto &r : server.requests())
            queries << QString::fromLatin1(r.rawQuery);
        queries.sort();
        EXPECT_EQ(queries, (QStringList{"instId=BTC-USDT-SWAP", "instId=ETH-USDT-SWAP", "instId=SOL-USDT-SWAP"}));
        const std::map<QString, WatchQuote> want{{"BTCUSDT", {100, 0.25, 99.9, 100.1}}, {"SOLUSDT", {150, 0, 149, 151}}};
        EXPECT_EQ(quotes, want); // ETH answered with an empty list: left out
    }
    // BingX: one read of every contract (no symbol), the venue's documented list.
    {
        FakeHttpServer server;
        server.setHandler("GET", "/openApi/swap/v2/quote/ticker", [](const RecordedRequest &r) {
            // The venue refuses a public read without the time of the request.
            if (r.queryValue("timestamp").toLongLong() < 1'700'000'000'000LL)
                return FakeReply::json(R"({"code":109400,"msg":"timestamp is required"})");
            Json list = Json::parse(fixture("venues/bingx/ticker_list.json").toStdString());
            list["data"][0]["symbol"] = "BTC-USDT"; // the documented rows, for the watched contracts
            list["data"][1]["symbol"] = "ETH-USDT";
            return FakeReply::json(QByteArray::fromStdString(list.dump()));
        });
        const auto quotes = test::await(TickerBook::fetch(ExchangeID::bingx, watch,
                                                          VenueEndpoints::loopback(ExchangeID::bingx, server.port())));
        ASSERT_EQ(server.requestCount(), 1);
        EXPECT_FALSE(server.requests().front().query().hasQueryItem(QStringLiteral("symbol")));
        ASSERT_EQ(quotes.size(), 2u); // SOL and ADA are not in the list: left out
        EXPECT_EQ(quotes.at("BTCUSDT").last, 106.39);
        EXPECT_DOUBLE_EQ(quotes.at("BTCUSDT").change24h, 0.0038);
        EXPECT_EQ(quotes.at("ETHUSDT").last, 0.01612);
        EXPECT_DOUBLE_EQ(quotes.at("ETHUSDT").change24h, -0.0062);
    }
}

TEST(TickerBookQuotes, EmptyWatchlistSendsNothing)
{
    FakeHttpServer server;
    for (ExchangeID id : allCases<ExchangeID>()) {
        const auto quotes = test::await(TickerBook::fetch(id, {}, VenueEndpoints::loopback(id, server.port())));
        EXPECT_TRUE(quotes.empty());
    }
    drainEvents();
    EXPECT_EQ(server.requestCount(), 0);
}

TEST(TickerBookQuotes, FirstFailureCancelsTheOtherSymbols)
{
    FakeHttpServer server;
    server.setHandler("GET", "/api/v5/market/ticker", [](const RecordedRequest &r) {
        if (r.rawQuery == "instId=ETH-USDT-SWAP")
            return FakeReply::withStatus(429).delayed(50);
        return FakeReply::hanging();
    });
    QElapsedTimer clock;
    clock.start();
    const ExchangeError e = errorOf([&] {
        test::await(TickerBook::fetch(ExchangeID::okx, {"BTCUSDT", "ETHUSDT", "SOLUSDT"},
                                      VenueEndpoints::loopback(ExchangeID::okx, server.port())));
    });
    EXPECT_EQ(e, ExchangeError::network(QStringLiteral("Ticker HTTP 429")));
    EXPECT_EQ(server.requestCount(), 3);
    EXPECT_LT(clock.elapsed(), 10000); // far below the 60 s the hung requests would take
    // The hung requests were aborted, not left running.
    EXPECT_TRUE(spinUntil([&] { return server.pendingAnswers() == 0; }));
}

TEST(TickerBookQuotes, ErrorTable)
{
    struct Case {
        ExchangeID venue;
        const char *path;
        FakeReply reply;
        ExchangeError want;
    };
    const Case cases[] = {
        {ExchangeID::binance, "/fapi/v1/ticker/24hr", FakeReply::json(R"({"code":-1003,"msg":"Too many"})", 403),
         ExchangeError::network(QStringLiteral("Ticker HTTP 403"))},
        {ExchangeID::bybit, "/v5/market/tickers", FakeReply::html("<html>down</html>", 503),
         ExchangeError::network(QStringLiteral("Ticker HTTP 503"))},
        {ExchangeID::binance, "/fapi/v1/ticker/24hr", FakeReply::json(R"({"code":0,"msg":"an object"})"),
         ExchangeError::decoding()},
        {ExchangeID::bitget, "/api/v2/mix/market/tickers", FakeReply::json("[]"), ExchangeError::decoding()},
        {ExchangeID::bingx, "/openApi/swap/v2/quote/ticker", FakeReply::hanging(),
         ExchangeError::network(QStringLiteral("Request timed out"))},
    };
    for (const auto &c : cases) {
        FakeHttpServer server;
        server.setReply("GET", QString::fromLatin1(c.path), c.reply);
        const auto endpoints = VenueEndpoints::loopback(c.venue, server.port());
        EXPECT_EQ(errorOf([&] { test::await(TickerBook::fetch(c.venue, {"BTCUSDT"}, endpoints, {}, c.reply.hang ? 200ms : 30000ms)); }), c.want)
            << c.path;
    }
}

TEST(TickerBookBooks, PerVenueRequestsAndReading)
{
    struct Case {
        ExchangeID venue;
        const char *depthPath, *depthQuery, *depthFixture;
        const char *tickerPath, *tickerQuery, *tickerFixture;
        std::size_t bids, asks;
        BookLevel firstBid;
        double last, mark, change;
    };
    const Case cases[] = {
        {ExchangeID::binance, "/fapi/v1/depth", "symbol=BTCUSDT&limit=20", "binance/depth.json", "/fapi/v1/ticker/24hr",
         "symbol=BTCUSDT", "binance/ticker24hr_btc.json", 3, 2, {66299.9, 1.5}, 66300, 66300, -0.025},
        {ExchangeID::bybit, "/v5/market/orderbook", "category=linear&symbol=BTCUSDT&limit=25", "bybit/orderbook.json",
         "/v5/market/tickers", "category=linear&symbol=BTCUSDT", "bybit/ticker_btc.json", 20, 20, {66300, 1}, 66300,
         66305.5, 0.0123},
        // Book sizes in contracts of 0.01 BTC (the instruments list's "ctVal"): 4 contracts are 0.04 BTC.
        {ExchangeID::okx, "/api/v5/market/books", "instId=BTC-USDT-SWAP&sz=20", "okx/books.json", "/api/v5/market/ticker",
         "instId=BTC-USDT-SWAP", "okx/ticker_btc.json", 2, 2, {99.9, 0.04}, 100, 100, 0.25},
        {ExchangeID::bitget, "/api/v2/mix/market/merge-depth", "productType=USDT-FUTURES&symbol=BTCUSDT&limit=15",
         "bitget/orderbook.json", "/api/v2/mix/market/ticker", "productType=USDT-FUTURES&symbol=BTCUSDT",
         "bitget/ticker_btc.json", 15, 15, {66300, 1}, 66300, 66302, 0.0123},
        {ExchangeID::bingx, "/openApi/swap/v2/quote/depth", "symbol=BTC-USDT&limit=20&timestamp=1718000000000",
         "bingx/depth.json", "/openApi/swap/v2/quote/ticker", "symbol=BTC-USDT&timestamp=1718000000000", "bingx/ticker_btc.json", 2, 2, {99.9, 4}, 100, 100, 0.25},
    };
    auto clock = std::make_shared<ManualClock>(1'718'000'000.0);
    for (const auto &c : cases) {
        SCOPED_TRACE(rawValue(c.venue).toStdString());
        FakeHttpServer server;
        server.setReply("GET", QString::fromLatin1(c.depthPath), FakeReply::json(fixture(QString::fromLatin1(c.depthFixture))));
        server.setReply("GET", QString::fromLatin1(c.tickerPath), FakeReply::json(fixture(QString::fromLatin1(c.tickerFixture))));
        server.setReply("GET", "/api/v5/public/instruments", FakeReply::json(fixture("okx/instruments.json")));
        const auto endpoints = VenueEndpoints::loopback(c.venue, server.port());
        const auto got = test::await(TickerBook::fetchBook(c.venue, QStringLiteral("BTCUSDT"), endpoints, {}, clock));
        const bool okx = c.venue == ExchangeID::okx;
        ASSERT_EQ(server.requestCount(), okx ? 3 : 2);
        if (okx) {
            EXPECT_EQ(server.requests("/api/v5/public/instruments").value(0).rawQuery,
                      QByteArray("instType=SWAP&instId=BTC-USDT-SWAP"));
            // The contract value is remembered: the next book is two requests.
            test::await(TickerBook::fetchBook(c.venue, QStringLiteral("BTCUSDT"), endpoints, {}, clock));
            EXPECT_EQ(server.requestCount("/api/v5/public/instruments"), 1);
        }
        EXPECT_EQ(server.requests(QString::fromLatin1(c.depthPath)).value(0).rawQuery, QByteArray(c.depthQuery));
        EXPECT_EQ(server.requests(QString::fromLatin1(c.tickerPath)).value(0).rawQuery, QByteArray(c.tickerQuery));
        EXPECT_EQ(got.book.bids.size(), c.bids);
        EXPECT_EQ(got.book.asks.size(), c.asks);
        ASSERT_FALSE(got.book.bids.empty());
        EXPECT_EQ(got.book.bids.front(), c.firstBid);
        EXPECT_EQ(got.book.ts, 1'718'000'000.0);
        EXPECT_DOUBLE_EQ(got.ticker.last, c.last);
        EXPECT_DOUBLE_EQ(got.ticker.mark, c.mark);
        EXPECT_DOUBLE_EQ(got.ticker.change24h, c.change);
        EXPECT_EQ(got.ticker.funding, 0.0001);
        EXPECT_EQ(got.ticker.nextFunding, 1'718'000'000.0 + 28800);
        EXPECT_EQ(got.ticker.high24h, 0);
    }
}

TEST(TickerBookBooks, OkxSizesNeedTheContractValue)
{
    // A contract the list does not hold (or an unusable value): no book rather than contracts
    // shown as coins.
    FakeHttpServer server;
    server.setReply("GET", "/api/v5/market/books", FakeReply::json(fixture("okx/books.json")));
    server.setReply("GET", "/api/v5/market/ticker", FakeReply::json(fixture("okx/ticker_btc.json")));
    server.setReply("GET", "/api/v5/public/instruments", FakeReply::json(fixture("okx/instruments.json")));
    EXPECT_EQ(errorOf([&] {
                  test::await(TickerBook::fetchBook(ExchangeID::okx, QStringLiteral("XRPUSDT"),
                                                    VenueEndpoints::loopback(ExchangeID::okx, server.port())));
              }),
              ExchangeError::decoding());
    const auto list = Json::parse(R"({"data":[{"instId":"ETH-USDT-SWAP","ctVal":"0.1"},{"instId":"A-USDT-SWAP","ctVal":"0"},
                                              {"instId":"B-USDT-SWAP","ctVal":"inf"}]})");
    EXPECT_EQ(TickerBook::readOkxContractValue(list, QStringLiteral("ETH-USDT-SWAP")), 0.1);
    EXPECT_FALSE(TickerBook::readOkxContractValue(list, QStringLiteral("A-USDT-SWAP")));
    EXPECT_FALSE(TickerBook::readOkxContractValue(list, QStringLiteral("B-USDT-SWAP")));
    EXPECT_FALSE(TickerBook::readOkxContractValue(list, QStringLiteral("C-USDT-SWAP")));
    const auto book = TickerBook::readBook(ExchangeID::okx, Json::parse(R"({"data":[{"bids":[["100","100"]],"asks":[["101","50"]]}]})"),
                                           Json::object(), 0, 0.01);
    EXPECT_EQ(book.book.bids, (std::vector<BookLevel>{{100, 1.0}}));
    EXPECT_EQ(book.book.asks, (std::vector<BookLevel>{{101, 0.5}}));
}

TEST(TickerBookBooks, ReplyShapes)
{
    // Bybit "bids"/"asks" in place of "b"/"a"; no markPrice gives mark = last.
    auto bybit = TickerBook::readBook(ExchangeID::bybit,
                                      Json::parse(R"({"result":{"bids":[["1","2"]],"asks":[[3,4]]}})"),
                                      Json::parse(R"({"result":{"list":[{"lastPrice":"5"}]}})"), 0);
    EXPECT_EQ(bybit.book.bids, (std::vector<BookLevel>{{1, 2}}));
    EXPECT_EQ(bybit.book.asks, (std::vector<BookLevel>{{3, 4}}));
    EXPECT_EQ(bybit.ticker.mark, 5);
    // BingX depth without "data" is read from the top level; the ticker from data[0].
    auto bingx = TickerBook::readBook(ExchangeID::bingx, Json::parse(R"({"bids":[["1","2"]]})"),
                                      Json::parse(R"({"data":[{"c":"7","o":"0"}]})"), 0);
    EXPECT_EQ(bingx.book.bids.size(), 1u);
    EXPECT_TRUE(bingx.book.asks.empty());
    EXPECT_EQ(bingx.ticker.last, 7);
    EXPECT_EQ(bingx.ticker.change24h, 0);
    // 25 rows with a bad one among the first 20: 19 levels, the 21st not used in its place.
    Json rows = Json::array();
    for (int i = 0; i < 25; ++i)
        rows.push_back(Json::array({i == 3 ? "x" : std::to_string(100 - i), "1"}));
    auto binance = TickerBook::readBook(ExchangeID::binance, Json{{"bids", rows}}, Json::object(), 0);
    EXPECT_EQ(binance.book.bids.size(), 19u);
    EXPECT_EQ(binance.book.bids.back().price, 81);
    EXPECT_EQ(binance.ticker.last, 0);
}

TEST(TickerBookBooks, FailuresDepthFirstAndCancellation)
{
    const auto bitget = [](const FakeHttpServer &s) { return VenueEndpoints::loopback(ExchangeID::bitget, s.port()); };
    // Depth fails while the ticker hangs: the ticker request is cancelled and the depth error thrown.
    {
        FakeHttpServer server;
        server.setReply("GET", "/api/v2/mix/market/merge-depth", FakeReply::html("<html>", 503).delayed(50));
        server.setReply("GET", "/api/v2/mix/market/ticker", FakeReply::hanging());
        QElapsedTimer t;
        t.start();
        EXPECT_EQ(errorOf([&] { test::await(TickerBook::fetchBook(ExchangeID::bitget, "BTCUSDT", bitget(server))); }),
                  ExchangeError::network(QStringLiteral("Ticker HTTP 503")));
        EXPECT_LT(t.elapsed(), 10000);
        EXPECT_EQ(server.requestCount(), 2);
        EXPECT_TRUE(spinUntil([&] { return server.pendingAnswers() == 0; }));
    }
    // Both fail: the depth error wins even though the ticker failed first.
    {
        FakeHttpServer server;
        server.setReply("GET", "/api/v2/mix/market/merge-depth", FakeReply::withStatus(500).delayed(80));
        server.setReply("GET", "/api/v2/mix/market/ticker", FakeReply::withStatus(404));
        EXPECT_EQ(errorOf([&] { test::await(TickerBook::fetchBook(ExchangeID::bitget, "BTCUSDT", bitget(server))); }),
                  ExchangeError::network(QStringLiteral("Ticker HTTP 500")));
    }
    // Only the ticker fails: its error, although the book was good.
    {
        FakeHttpServer server;
        server.setReply("GET", "/api/v2/mix/market/merge-depth", FakeReply::json(fixture("bitget/orderbook.json")));
        server.setReply("GET", "/api/v2/mix/market/ticker", FakeReply::withStatus(404));
        EXPECT_EQ(errorOf([&] { test::await(TickerBook::fetchBook(ExchangeID::bitget, "BTCUSDT", bitget(server))); }),
                  ExchangeError::network(QStringLiteral("Ticker HTTP 404")));
    }
    // The caller's token cancels both requests.
    {
        FakeHttpServer server;
        server.setReply("GET", "/api/v2/mix/market/merge-depth", FakeReply::hanging());
        server.setReply("GET", "/api/v2/mix/market/ticker", FakeReply::hanging());
        auto token = makeToken();
        bool cancelled = false;
        detach(
            [&]() -> QCoro::Task<void> {
                try {
                    co_await TickerBook::fetchBook(ExchangeID::bitget, "BTCUSDT", bitget(server), token);
                } catch (const Cancelled &) {
                    cancelled = true;
                }
            },
            {});
        ASSERT_TRUE(spinUntil([&] { return server.pendingAnswers() == 2; }));
        token->cancel();
        EXPECT_TRUE(spinUntil([&] { return cancelled; }));
        EXPECT_TRUE(spinUntil([&] { return server.pendingAnswers() == 0; }));
    }
}

TEST(TickerBookQuotes, VenueSymbolsAndOkxChange)
{
    struct Case { const char *desk, *okx, *bingx; };
    const Case cases[] = {
        {"BTCUSDT", "BTC-USDT-SWAP", "BTC-USDT"},
        {"ETHUSDC", "ETHUSDC-USDT-SWAP", "ETHUSDC-USDT"},
        {"USDTUSDT", "-USDT-SWAP", "-USDT"},
        {"1000PEPEUSDT", "1000PEPE-USDT-SWAP", "1000PEPE-USDT"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(TickerBook::okxSymbol(QString::fromLatin1(c.desk)), QString::fromLatin1(c.okx));
        EXPECT_EQ(TickerBook::bingxSymbol(QString::fromLatin1(c.desk)), QString::fromLatin1(c.bingx));
    }
    // OKX change: no "open24h", or none of "last", gives 0.
    struct Quote { const char *reply; double last, change; };
    const Quote quotes[] = {
        {R"({"data":[{"last":"100","open24h":"80"}]})", 100, 0.25},
        {R"({"data":[{"last":"100"}]})", 100, 0},
        {R"({"data":[{"last":"100","open24h":"0"}]})", 100, 0},
        {R"({"data":[{"open24h":"80","bidPx":"1"}]})", 0, 0},
    };
    for (const auto &q : quotes) {
        const auto got = TickerBook::readSingle(ExchangeID::okx, Json::parse(q.reply));
        ASSERT_TRUE(got.has_value()) << q.reply;
        EXPECT_EQ(got->last, q.last) << q.reply;
        EXPECT_EQ(got->change24h, q.change) << q.reply;
    }
    EXPECT_FALSE(TickerBook::readSingle(ExchangeID::okx, Json::parse(R"({"data":[]})")).has_value());
}

// Bitget's documented examples (tests/fixtures/venues/bitget/) through the readers, with the
// values written in them: the product's ticker list, and one contract's merged book (levels
// written as numbers) and ticker.
TEST(TickerBookBooks, BitgetDocumentedRepliesReadAsWritten)
{
    const auto documented = [](const char *name) {
        return Json::parse(fixture(QStringLiteral("venues/bitget/") + QString::fromUtf8(name)).toStdString());
    };
    const auto quotes = TickerBook::readBulk(ExchangeID::bitget, documented("tickers.json"), {"BTCUSD", "ETHUSD_231229"});
    ASSERT_EQ(quotes.size(), 2u);
    EXPECT_EQ(quotes.at("BTCUSD"), (WatchQuote{29904.5, 0, 29903.5, 29904.5}));
    EXPECT_EQ(quotes.at("ETHUSD_231229"), (WatchQuote{1829.3, 0, 1829.3, 1829.8}));

    const auto read = TickerBook::readBook(ExchangeID::bitget, documented("merge-depth.json"), documented("ticker.json"), 0);
    EXPECT_EQ(read.book.bids, (std::vector<BookLevel>{{26346.5, 0.16}, {26346.0, 0.32}}));
    EXPECT_EQ(read.book.asks, (std::vector<BookLevel>{{26347.5, 0.25}, {26348.0, 0.16}}));
    EXPECT_DOUBLE_EQ(read.ticker.last, 1829.3);
    EXPECT_DOUBLE_EQ(read.ticker.mark, 1829);
    EXPECT_EQ(read.ticker.change24h, 0);
}
