// The Binance adapter against the fake venue: connect, hosts, signing, trading, errors, stream.
#include "exchanges/BinanceLiveExchange.h"
#include "fakes/FakeBinance.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace vellandor;
using namespace vellandor::test;
using namespace std::chrono_literals;

namespace {

const QString kKey = QStringLiteral("bn-test-key");
const QString kSecret = QStringLiteral("bn-test-secret");

Credentials creds(bool testnet = false)
{
    Credentials c;
    c.apiKey = kKey;
    c.apiSecret = kSecret;
    c.testnet = testnet;
    return c;
}

// A long poll period so only the calls under test reach the fake.
LivePeriods quiet() { return {.poll = 60s, .ping = 60s, .reconnect = 30ms}; }

struct Rig {
    explicit Rig(LivePeriods periods = quiet())
        : clock(std::make_shared<ManualClock>(1'700'000'000.0))
        , adapter(std::make_shared<BinanceLiveExchange>(venue.endpoints(), periods, clock))
    {
    }
    ~Rig() { await(adapter->disconnect()); }
    EngineSnapshot snap() { return await(adapter->snapshot()); }
    // Connects, lets the first poll run (which starts at once) finish, then forgets what was sent.
    void connect(std::optional<Credentials> c)
    {
        await(adapter->connect(QStringLiteral("BTCUSDT"), c));
        FakeHttpServer &server = c && c->testnet ? venue.demoRest : venue.rest;
        const QString last = c ? QStringLiteral("/fapi/v1/openOrders") : QStringLiteral("/fapi/v1/ticker/24hr");
        EXPECT_TRUE(spinUntil([&] { return server.requestCount(last) >= 1; }));
        EXPECT_TRUE(spinUntil([&] { return adapter->runtime()->pollPasses() >= 1; }));
        venue.rest.clearRequests();
        venue.demoRest.clearRequests();
    }

    FakeBinance venue;
    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<BinanceLiveExchange> adapter;
};

OrderRequest request(Side side, OrderType type, double qty, std::optional<double> price = {}, bool reduceOnly = false)
{
    OrderRequest r;
    r.symbol = QStringLiteral("BTCUSDT");
    r.side = side;
    r.type = type;
    r.qty = qty;
    r.price = price;
    r.reduceOnly = reduceOnly;
    return r;
}

template <typename F> ExchangeError errorOf(F &&call)
{
    try {
        call();
    } catch (const ExchangeError &e) {
        return e;
    }
    ADD_FAILURE() << "no ExchangeError thrown";
    return ExchangeError::notImplemented(QStringLiteral("none"));
}

QStringList paths(const QList<RecordedRequest> &requests)
{
    QStringList out;
    for (const auto &r : requests)
        out << QString::fromLatin1(r.method) + QLatin1Char(' ') + r.path;
    return out;
}

} // namespace

TEST(BinanceAdapter, PublicConnectReadsMarketDataAndStreams)
{
    Rig rig;
    EXPECT_EQ(rig.snap().status, QStringLiteral("Binance idle"));
    await(rig.adapter->connect(QStringLiteral("BTCUSDT"), std::nullopt));

    const auto s = rig.snap();
    EXPECT_EQ(s.status, QStringLiteral("Binance public"));
    EXPECT_EQ(s.connection, ConnectionState::connected);
    EXPECT_EQ(s.book.bids, (std::vector<BookLevel>{{65000.10, 1.5}, {65000.00, 0.25}}));
    EXPECT_DOUBLE_EQ(s.ticker.mark, 65001.5);
    EXPECT_DOUBLE_EQ(s.ticker.index, 64999.9);
    EXPECT_DOUBLE_EQ(s.ticker.funding, 0.0001);
    EXPECT_DOUBLE_EQ(s.ticker.nextFunding, 1'700'028'800.0);
    EXPECT_DOUBLE_EQ(s.ticker.last, 65000.40);
    EXPECT_DOUBLE_EQ(s.ticker.change24h, 0.015);
    EXPECT_DOUBLE_EQ(s.ticker.volume24h, 123456.789);
    // Seeded tape: oldest first, the zero-price row skipped, the maker flag read.
    ASSERT_EQ(s.trades.size(), 2u);
    EXPECT_EQ(s.trades[0], (TradePrint{QStringLiteral("bn-26129"), 65000.0, 0.004, false, 1'699'999'999.0}));
    EXPECT_EQ(s.trades[1].id, QStringLiteral("bn-26130"));
    EXPECT_TRUE(s.trades[1].isBuy);

    const auto depth = rig.venue.rest.requests(QStringLiteral("/fapi/v1/depth"));
    ASSERT_FALSE(depth.isEmpty());
    EXPECT_EQ(depth[0].queryValue(QStringLiteral("symbol")), QStringLiteral("BTCUSDT"));
    EXPECT_EQ(depth[0].queryValue(QStringLiteral("limit")), QStringLiteral("20"));
    EXPECT_FALSE(depth[0].hasHeader("X-MBX-APIKEY"));
    EXPECT_EQ(rig.venue.rest.requests(QStringLiteral("/fapi/v1/aggTrades"))[0].queryValue(QStringLiteral("limit")),
              QStringLiteral("80"));
    EXPECT_EQ(rig.venue.rest.requestCount(QStringLiteral("/fapi/v2/account")), 0);

    ASSERT_TRUE(spinUntil([&] { return rig.venue.stream.connectionCount() == 1; }));
    const QUrl opened = rig.venue.stream.openedUrls()[0];
    EXPECT_EQ(opened.path(), QStringLiteral("/stream"));
    EXPECT_EQ(opened.query(QUrl::FullyDecoded),
              QStringLiteral("streams=btcusdt@depth20@100ms/btcusdt@aggTrade/btcusdt@ticker/btcusdt@markPrice@1s"));
    EXPECT_EQ(rig.venue.demoRest.requestCount(), 0);

    // Let the first poll run (started at once by connect) land first, or its REST book could
    // overwrite the frame's.
    ASSERT_TRUE(spinUntil([&] { return rig.adapter->runtime()->pollPasses() >= 1; }));
    rig.venue.stream.sendText(FakeBinance::depthFrame(QStringLiteral(R"([["64990","3"]])"), QStringLiteral("[]")));
    ASSERT_TRUE(spinUntil([&] { return rig.snap().book.bids.front().price == 64990; }));
    EXPECT_EQ(rig.snap().book.asks.size(), 2u); // the empty side kept the old asks

    await(rig.adapter->disconnect());
    EXPECT_EQ(rig.snap().status, QStringLiteral("Binance disconnected"));
    EXPECT_EQ(rig.snap().connection, ConnectionState::disconnected);
    ASSERT_TRUE(spinUntil([&] { return rig.venue.stream.closeCodes().size() == 1; }));
    EXPECT_EQ(rig.venue.stream.closeCodes()[0], 1001);
}

TEST(BinanceAdapter, DroppedStreamReconnectsToTheSameAddressAndSendsNothing)
{
    Rig rig;
    rig.connect(std::nullopt);
    ASSERT_TRUE(spinUntil([&] { return rig.venue.stream.connectionCount() == 1; }));
    rig.venue.stream.drop();
    ASSERT_TRUE(spinUntil([&] { return rig.venue.stream.totalConnections() == 2 && rig.venue.stream.connectionCount() == 1; }));
    EXPECT_EQ(rig.venue.stream.openedUrls()[1], rig.venue.stream.openedUrls()[0]);
    EXPECT_EQ(rig.snap().status, QStringLiteral("WS reconnecting"));

    rig.venue.stream.sendText(FakeBinance::tradeFrame(77, QStringLiteral("65010.5"), QStringLiteral("0.003"), false));
    ASSERT_TRUE(spinUntil([&] { return rig.snap().trades.back().id == QStringLiteral("bn-77"); }));
    EXPECT_DOUBLE_EQ(rig.snap().ticker.last, 65010.5);
    EXPECT_EQ(rig.snap().connection, ConnectionState::connected);
    EXPECT_TRUE(rig.venue.stream.received().isEmpty()); // subscriptions live in the URL
}

TEST(BinanceAdapter, DemoCredentialsReachTheDemoHosts)
{
    Rig rig;
    await(rig.adapter->connect(QStringLiteral("BTCUSDT"), creds(true)));
    EXPECT_EQ(rig.snap().status, QStringLiteral("Binance demo"));
    ASSERT_TRUE(spinUntil([&] {
        // The poll's reads run side by side, so wait for each of them.
        return rig.venue.demoStream.connectionCount() == 1
               && rig.venue.demoRest.requestCount(QStringLiteral("/fapi/v1/openOrders")) >= 1
               && rig.venue.demoRest.requestCount(QStringLiteral("/fapi/v2/account")) >= 2
               && rig.venue.demoRest.requestCount(QStringLiteral("/fapi/v1/depth")) >= 1;
    }));
    // Key check, trade seed and the first poll (public and account) all went to the demo host.
    EXPECT_GE(rig.venue.demoRest.requestCount(QStringLiteral("/fapi/v2/account")), 2);
    EXPECT_GE(rig.venue.demoRest.requestCount(QStringLiteral("/fapi/v1/depth")), 1);
    EXPECT_GE(rig.venue.demoRest.requestCount(QStringLiteral("/fapi/v1/aggTrades")), 1);
    EXPECT_EQ(rig.venue.rest.requestCount(), 0);
    EXPECT_EQ(rig.venue.stream.totalConnections(), 0);

    Rig main;
    await(main.adapter->connect(QStringLiteral("BTCUSDT"), creds(false)));
    EXPECT_EQ(main.snap().status, QStringLiteral("Binance mainnet"));
    EXPECT_GE(main.venue.rest.requestCount(QStringLiteral("/fapi/v2/account")), 1);
    EXPECT_EQ(main.venue.demoRest.requestCount(), 0);
}

TEST(BinanceAdapter, EverySignedCallIsSortedTimestampedAndSignedLast)
{
    Rig rig;
    rig.connect(creds());
    rig.clock->set(1'700'000'123.456);

    struct Case {
        const char *name;
        std::function<void()> call;
        QByteArray method;
        QString path;
        QList<std::pair<QString, QString>> params; // sorted, without timestamp/recvWindow
    };
    auto withStops = request(Side::buy, OrderType::market, 0.012);
    const std::vector<Case> cases = {
        {"market order", [&] { await(rig.adapter->place(request(Side::buy, OrderType::market, 0.012))); }, "POST",
         QStringLiteral("/fapi/v1/order"),
         {{"positionSide", "BOTH"}, {"quantity", "0.012"}, {"side", "BUY"}, {"symbol", "BTCUSDT"}, {"type", "MARKET"}}},
        {"limit order", [&] { await(rig.adapter->place(request(Side::sell, OrderType::limit, 0.5, 65000.1))); }, "POST",
         QStringLiteral("/fapi/v1/order"),
         {{"positionSide", "BOTH"}, {"price", "65000.1"}, {"quantity", "0.5"}, {"side", "SELL"}, {"symbol", "BTCUSDT"},
          {"timeInForce", "GTC"}, {"type", "LIMIT"}}},
        {"reduce-only market order",
         [&] { await(rig.adapter->place(request(Side::sell, OrderType::market, 0.012, std::nullopt, true))); }, "POST",
         QStringLiteral("/fapi/v1/order"),
         {{"positionSide", "BOTH"}, {"quantity", "0.012"}, {"reduceOnly", "true"}, {"side", "SELL"},
          {"symbol", "BTCUSDT"}, {"type", "MARKET"}}},
        {"limit order without a price", [&] { await(rig.adapter->place(request(Side::buy, OrderType::limit, 1))); },
         "POST", QStringLiteral("/fapi/v1/order"),
         {{"positionSide", "BOTH"}, {"quantity", "1"}, {"side", "BUY"}, {"symbol", "BTCUSDT"}, {"type", "LIMIT"}}},
        {"protective stop",
         [&] { await(rig.adapter->setTPSL(QStringLiteral("BTCUSDT"), 70000.5, std::nullopt)); }, "POST",
         QStringLiteral("/fapi/v1/order"),
         {{"closePosition", "true"}, {"positionSide", "BOTH"}, {"side", "SELL"}, {"stopPrice", "70000.5"},
          {"symbol", "BTCUSDT"}, {"type", "TAKE_PROFIT_MARKET"}, {"workingType", "MARK_PRICE"}}},
        {"cancel one", [&] { await(rig.adapter->cancel(QStringLiteral("8389765519"), QStringLiteral("BTCUSDT"))); },
         "DELETE", QStringLiteral("/fapi/v1/order"), {{"orderId", "8389765519"}, {"symbol", "BTCUSDT"}}},
        {"cancel all", [&] { await(rig.adapter->cancelAll(QStringLiteral("BTCUSDT"))); }, "DELETE",
         QStringLiteral("/fapi/v1/allOpenOrders"), {{"symbol", "BTCUSDT"}}},
        {"account read", [&] { await(rig.adapter->setTPSL(QStringLiteral("BTCUSDT"), std::nullopt, std::nullopt)); },
         "GET", QStringLiteral("/fapi/v2/account"), {}},
    };

    for (const auto &c : cases) {
        rig.venue.rest.clearRequests();
        c.call();
        const auto all = rig.venue.rest.requests();
        ASSERT_FALSE(all.isEmpty()) << c.name;
        const RecordedRequest *sent = nullptr;
        for (const auto &r : all)
            if (r.method == c.method && r.path == c.path && !sent)
                sent = &r;
        ASSERT_NE(sent, nullptr) << c.name;
        auto expected = c.params;
        expected.append({QStringLiteral("recvWindow"), QStringLiteral("5000")});
        expected.append({QStringLiteral("timestamp"), QStringLiteral("1700000123456")});
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(FakeBinance::signedPairs(*sent), expected) << c.name;
        EXPECT_TRUE(FakeBinance::signatureValid(*sent, kSecret)) << c.name;
        EXPECT_EQ(sent->header("X-MBX-APIKEY"), kKey.toUtf8()) << c.name;
        EXPECT_TRUE(sent->body.isEmpty()) << c.name;
        // Every signed request of the call is signed the same way.
        for (const auto &r : all) {
            if (r.path != QStringLiteral("/fapi/v1/depth") && r.path != QStringLiteral("/fapi/v1/premiumIndex")
                && r.path != QStringLiteral("/fapi/v1/ticker/24hr")) {
                EXPECT_TRUE(FakeBinance::signatureValid(r, kSecret)) << c.name << " " << r.path.toStdString();
            }
        }
    }
}

TEST(BinanceAdapter, OrderWithExitsSendsOrderThenStopsThenRefreshes)
{
    Rig rig;
    rig.connect(creds());
    auto r = request(Side::buy, OrderType::market, 0.012);
    r.takeProfit = 70000;
    r.stopLoss = 60000;
    r.trailingTPOffset = 100; // never sent
    const Order order = await(rig.adapter->place(r));

    const auto sent = rig.venue.rest.requests();
    EXPECT_EQ(paths(sent), (QStringList{"POST /fapi/v1/order", "POST /fapi/v1/order", "POST /fapi/v1/order",
                                        "GET /fapi/v1/depth", "GET /fapi/v1/premiumIndex", "GET /fapi/v1/ticker/24hr",
                                        "GET /fapi/v2/account", "GET /fapi/v2/positionRisk", "GET /fapi/v1/openOrders"}))
        << paths(sent).join(", ").toStdString();
    EXPECT_EQ(sent[0].queryValue(QStringLiteral("type")), QStringLiteral("MARKET"));
    EXPECT_FALSE(sent[0].rawQuery.contains("trailing"));
    EXPECT_EQ(sent[1].queryValue(QStringLiteral("type")), QStringLiteral("TAKE_PROFIT_MARKET"));
    EXPECT_EQ(sent[1].queryValue(QStringLiteral("side")), QStringLiteral("SELL"));
    EXPECT_EQ(sent[1].queryValue(QStringLiteral("stopPrice")), QStringLiteral("70000"));
    EXPECT_EQ(sent[2].queryValue(QStringLiteral("type")), QStringLiteral("STOP_MARKET"));
    EXPECT_EQ(sent[2].queryValue(QStringLiteral("side")), QStringLiteral("SELL"));
    EXPECT_EQ(sent[2].queryValue(QStringLiteral("stopPrice")), QStringLiteral("60000"));
    EXPECT_FALSE(sent[2].rawQuery.contains("quantity"));

    EXPECT_EQ(order.id, QStringLiteral("8389765600"));
    EXPECT_EQ(order.clientId, QStringLiteral("x-auto-1"));
    EXPECT_DOUBLE_EQ(order.filledQty, 0.012);
    EXPECT_EQ(order.status, OrderStatus::new_);
    EXPECT_EQ(order.takeProfit, 70000.0);
    EXPECT_EQ(order.stopLoss, 60000.0);
    EXPECT_DOUBLE_EQ(order.createdAt, 1'700'000'000.0);

    // The refresh put the account into the snapshot.
    const auto s = rig.snap();
    EXPECT_DOUBLE_EQ(s.balance.equity, 1001.206);
    EXPECT_DOUBLE_EQ(s.balance.available, 968.70);
    EXPECT_DOUBLE_EQ(s.balance.usedMargin, 32.5);
    EXPECT_DOUBLE_EQ(s.balance.upnl, 1.206);
    ASSERT_EQ(s.positions.size(), 1u); // the flat row is left out
    EXPECT_EQ(s.positions[0].id, QStringLiteral("BTCUSDT-buy"));
    ASSERT_EQ(s.orders.size(), 2u);
    EXPECT_EQ(s.orders[1].type, OrderType::limit);
    EXPECT_TRUE(s.fills.empty());
}

TEST(BinanceAdapter, AcceptedCallsSucceedWhenTheRefreshAfterThemFails)
{
    Rig rig;
    rig.connect(creds());
    rig.venue.rest.setReply("GET", QStringLiteral("/fapi/v1/depth"), FakeReply::html("<html>down</html>", 502));

    EXPECT_NO_THROW(await(rig.adapter->place(request(Side::buy, OrderType::market, 0.01))));
    EXPECT_NO_THROW(await(rig.adapter->cancel(QStringLiteral("1"), QStringLiteral("BTCUSDT"))));
    EXPECT_NO_THROW(await(rig.adapter->cancelAll(QStringLiteral("BTCUSDT"))));
    EXPECT_NO_THROW(await(rig.adapter->closePosition(QStringLiteral("BTCUSDT"))));
    EXPECT_NO_THROW(await(rig.adapter->setTPSL(QStringLiteral("BTCUSDT"), 70000, 60000)));
    // With nothing sent, the refresh's failure is the call's own.
    EXPECT_EQ(errorOf([&] { await(rig.adapter->setTPSL(QStringLiteral("BTCUSDT"), std::nullopt, std::nullopt)); }),
              ExchangeError::network(QStringLiteral("HTTP 502")));
    // Only a negative code is a refusal: a code too large for a signed integer is not one.
    rig.venue.rest.setReply("DELETE", QStringLiteral("/fapi/v1/allOpenOrders"),
                            FakeReply::json(R"({"code":18446744073709551615,"msg":"done"})"));
    EXPECT_NO_THROW(await(rig.adapter->cancelAll(QStringLiteral("BTCUSDT"))));
    // A refused order still fails.
    rig.venue.rest.setReply("POST", QStringLiteral("/fapi/v1/order"),
                            FakeReply::json(R"({"code":-2019,"msg":"Margin is insufficient."})"));
    EXPECT_EQ(errorOf([&] { await(rig.adapter->place(request(Side::buy, OrderType::market, 5))); }),
              ExchangeError::api(QStringLiteral("Margin is insufficient.")));
}

TEST(BinanceAdapter, FailingExitAfterAnAcceptedOrderIsNotReportedAsANetworkFailure)
{
    // The desk re-sends a fired trigger order after a network-kind error; once Binance has taken
    // the main order, a failing take-profit or stop-loss must therefore be a refusal that says
    // the order is live, reported after the refresh.
    const QByteArray refused = R"({"code":-2021,"msg":"Order would immediately trigger."})";
    struct Case {
        const char *name;
        bool takeProfit, stopLoss;
        std::vector<FakeReply> replies; // for the POSTs after the main order
        int posts;                      // order POSTs sent in all
        QString text;
    };
    const std::vector<Case> cases = {
        {"stop-loss refused", true, true, {FakeReply::json(FakeBinance::orderReply), FakeReply::json(refused)}, 3,
         QStringLiteral("Binance order placed, but its stop-loss was refused: Order would immediately trigger.")},
        {"stop-loss HTTP failure", false, true, {FakeReply::html("<html>bad gateway</html>", 502)}, 2,
         QStringLiteral("Binance order placed, but its stop-loss failed: HTTP 502")},
        {"stop-loss reply unreadable", false, true, {FakeReply::json("[]")}, 2,
         QStringLiteral("Binance order placed, but its stop-loss failed: Unexpected payload from exchange.")},
        {"take-profit refused, stop-loss never sent", true, true, {FakeReply::json(refused)}, 2,
         QStringLiteral("Binance order placed, but its take-profit was refused: Order would immediately trigger. "
                        "(its stop-loss was not sent)")},
        {"take-profit refused alone", true, false, {FakeReply::json(refused, 400)}, 2,
         QStringLiteral("Binance order placed, but its take-profit failed: Order would immediately trigger.")},
    };
    for (const auto &c : cases) {
        Rig rig;
        rig.connect(creds());
        rig.venue.rest.enqueue("POST", QStringLiteral("/fapi/v1/order"), FakeReply::json(FakeBinance::orderReply));
        for (const auto &reply : c.replies)
            rig.venue.rest.enqueue("POST", QStringLiteral("/fapi/v1/order"), reply);
        auto r = request(Side::buy, OrderType::market, 0.012);
        if (c.takeProfit)
            r.takeProfit = 70000;
        if (c.stopLoss)
            r.stopLoss = 60000;

        SCOPED_TRACE(c.name);
        const auto error = errorOf([&] { await(rig.adapter->place(r)); });
        EXPECT_EQ(error, ExchangeError::api(c.text)) << c.name << ": " << error.description().toStdString();
        EXPECT_EQ(rig.venue.rest.requestCount(QStringLiteral("/fapi/v1/order")), c.posts) << c.name;
        // The refresh ran before the report, so the live order's account is in the snapshot.
        const auto sent = paths(rig.venue.rest.requests());
        ASSERT_FALSE(sent.isEmpty()) << c.name;
        EXPECT_EQ(sent.back(), QStringLiteral("GET /fapi/v1/openOrders")) << c.name;
        EXPECT_DOUBLE_EQ(rig.snap().balance.equity, 1001.206) << c.name;
    }

    // A transport failure of the stop-loss (its connection dropped before any answer) is reported
    // the same way, and the stop is sent exactly once: a write is never resent by the transport.
    Rig rig;
    rig.connect(creds());
    rig.venue.rest.enqueue("POST", QStringLiteral("/fapi/v1/order"), FakeReply::json(FakeBinance::orderReply));
    rig.venue.rest.setHandler("POST", QStringLiteral("/fapi/v1/order"),
                              [](const RecordedRequest &) { return FakeReply::dropped(); });
    auto r = request(Side::buy, OrderType::market, 0.012);
    r.stopLoss = 60000;
    const int postsBefore = rig.venue.rest.requestCount();
    EXPECT_EQ(errorOf([&] { await(rig.adapter->place(r)); }),
              ExchangeError::api(QStringLiteral("Binance order placed, but its stop-loss failed: Connection closed")));
    int orderPosts = 0;
    const auto all = rig.venue.rest.requests();
    for (int i = postsBefore; i < all.size(); ++i)
        if (all[i].method == "POST" && all[i].path == QStringLiteral("/fapi/v1/order"))
            ++orderPosts;
    EXPECT_EQ(orderPosts, 2) << "the order and one stop-loss, each sent once";
}

TEST(BinanceAdapter, FailingStopLossAfterALiveTakeProfitSaysSo)
{
    Rig rig;
    rig.connect(creds());
    ASSERT_FALSE(rig.snap().positions.empty());
    const QByteArray refused = R"({"code":-2021,"msg":"Order would immediately trigger."})";

    rig.venue.rest.enqueue("POST", QStringLiteral("/fapi/v1/order"), FakeReply::json(FakeBinance::orderReply));
    rig.venue.rest.enqueue("POST", QStringLiteral("/fapi/v1/order"), FakeReply::json(refused));
    EXPECT_EQ(errorOf([&] { await(rig.adapter->setTPSL(QStringLiteral("BTCUSDT"), 70000, 60000)); }),
              ExchangeError::api(QStringLiteral(
                  "Binance take-profit placed, but the stop-loss was refused: Order would immediately trigger.")));
    EXPECT_EQ(paths(rig.venue.rest.requests()).back(), QStringLiteral("GET /fapi/v1/openOrders"));

    // With nothing placed before it, the stop-loss's own error is the call's, unchanged.
    rig.venue.rest.clearRequests();
    rig.venue.rest.enqueue("POST", QStringLiteral("/fapi/v1/order"), FakeReply::json(refused));
    EXPECT_EQ(errorOf([&] { await(rig.adapter->setTPSL(QStringLiteral("BTCUSDT"), std::nullopt, 60000)); }),
              ExchangeError::api(QStringLiteral("Order would immediately trigger.")));
    EXPECT_EQ(rig.venue.rest.requestCount(), 1);
}

TEST(BinanceAdapter, ErrorTable)
{
    struct Case {
        const char *name;
        FakeReply reply;
        ExchangeError expected;
    };
    const Case cases[] = {
        {"400 with a message", FakeReply::json(R"({"code":-1102,"msg":"Mandatory parameter 'quantity' was not sent."})", 400),
         ExchangeError::network(QStringLiteral("Mandatory parameter 'quantity' was not sent."))},
        {"429 rate limit", FakeReply::json(R"({"code":-1003,"msg":"Too many requests; current limit is 2400."})", 429),
         ExchangeError::network(QStringLiteral("Too many requests; current limit is 2400."))},
        {"418 IP ban", FakeReply::json(R"({"code":-1003,"msg":"Way too many requests; IP banned until 1700000900000."})", 418),
         ExchangeError::network(QStringLiteral("Way too many requests; IP banned until 1700000900000."))},
        {"200 with a negative code", FakeReply::json(R"({"code":-2019,"msg":"Margin is insufficient."})"),
         ExchangeError::api(QStringLiteral("Margin is insufficient."))},
        {"500 with an HTML body", FakeReply::html("<html><body>Internal error</body></html>", 500),
         ExchangeError::network(QStringLiteral("HTTP 500"))},
        {"an array where an object is expected", FakeReply::json("[]"), ExchangeError::decoding()},
        {"not JSON at all", FakeReply::json("<<not json>>"), ExchangeError::decoding()},
    };
    for (const auto &c : cases) {
        Rig rig;
        rig.connect(creds());
        rig.venue.rest.setReply("POST", QStringLiteral("/fapi/v1/order"), c.reply);
        const auto error = errorOf([&] { await(rig.adapter->place(request(Side::buy, OrderType::market, 1))); });
        EXPECT_EQ(error, c.expected) << c.name << ": " << error.description().toStdString();
        EXPECT_FALSE(error.description().contains(kSecret)) << c.name;
        EXPECT_FALSE(error.description().contains(QStringLiteral("signature"))) << c.name;
    }
}

TEST(BinanceAdapter, FailedKeyCheckStaysConnectingWithNothingRunning)
{
    Rig rig;
    rig.venue.rest.setReply("GET", QStringLiteral("/fapi/v2/account"),
                            FakeReply::json(R"({"code":-2015,"msg":"Invalid API-key, IP, or permissions for action."})", 401));
    EXPECT_EQ(errorOf([&] { await(rig.adapter->connect(QStringLiteral("BTCUSDT"), creds())); }),
              ExchangeError::network(QStringLiteral("Invalid API-key, IP, or permissions for action.")));
    EXPECT_EQ(rig.snap().status, QStringLiteral("Binance connecting\u2026"));
    EXPECT_EQ(rig.snap().connection, ConnectionState::connecting);
    waitPeriods(quiet().reconnect); // several reconnect periods
    EXPECT_EQ(rig.venue.stream.totalConnections(), 0);
    EXPECT_FALSE(rig.adapter->runtime()->pollRunning());
    EXPECT_EQ(rig.venue.rest.requestCount(), 1);

    // Empty keys never reach the venue.
    Rig empty;
    Credentials blank = creds();
    blank.apiSecret.clear();
    EXPECT_EQ(errorOf([&] { await(empty.adapter->connect(QStringLiteral("BTCUSDT"), blank)); }),
              ExchangeError::missingCredentials());
    EXPECT_EQ(empty.snap().status, QStringLiteral("Binance idle"));
    EXPECT_EQ(empty.venue.rest.requestCount(), 0);
}

TEST(BinanceAdapter, ClosePositionAndProtectiveStopsNeedAPosition)
{
    Rig rig;
    rig.venue.rest.setReply("GET", QStringLiteral("/fapi/v2/positionRisk"), FakeReply::json("[]"));
    rig.connect(creds());
    EXPECT_EQ(errorOf([&] { await(rig.adapter->closePosition(QStringLiteral("BTCUSDT"))); }),
              ExchangeError::rejected(QStringLiteral("No Binance position")));
    EXPECT_EQ(errorOf([&] { await(rig.adapter->setTPSL(QStringLiteral("BTCUSDT"), 70000, std::nullopt)); }),
              ExchangeError::rejected(QStringLiteral("No Binance position")));
    EXPECT_EQ(rig.venue.rest.requestCount(), 0);

    // Learn the long of 0.012, then close it.
    rig.venue.rest.setReply("GET", QStringLiteral("/fapi/v2/positionRisk"), FakeReply::json(FakeBinance::positionRisk));
    await(rig.adapter->cancelAll(QStringLiteral("BTCUSDT"))); // its refresh reads the position
    rig.venue.rest.clearRequests();
    await(rig.adapter->closePosition(QStringLiteral("BTCUSDT")));
    const auto orders = rig.venue.rest.requests(QStringLiteral("/fapi/v1/order"));
    ASSERT_EQ(orders.size(), 1);
    EXPECT_EQ(orders[0].queryValue(QStringLiteral("side")), QStringLiteral("SELL"));
    EXPECT_EQ(orders[0].queryValue(QStringLiteral("type")), QStringLiteral("MARKET"));
    EXPECT_EQ(orders[0].queryValue(QStringLiteral("quantity")), QStringLiteral("0.012"));
    EXPECT_EQ(orders[0].queryValue(QStringLiteral("reduceOnly")), QStringLiteral("true"));
    EXPECT_FALSE(orders[0].rawQuery.contains("price="));
}

TEST(BinanceAdapter, PollRefreshesWithTheInjectedPeriodAndSurvivesFailures)
{
    Rig rig({.poll = 20ms, .ping = 60s, .reconnect = 30ms});
    await(rig.adapter->connect(QStringLiteral("BTCUSDT"), std::nullopt));
    rig.venue.rest.setReply("GET", QStringLiteral("/fapi/v1/ticker/24hr"), FakeReply::html("<html/>", 503));
    const int before = rig.venue.rest.requestCount(QStringLiteral("/fapi/v1/depth"));
    ASSERT_TRUE(spinUntil([&] { return rig.venue.rest.requestCount(QStringLiteral("/fapi/v1/depth")) >= before + 3; }));
    EXPECT_EQ(rig.snap().status, QStringLiteral("Binance public"));

    // A ticker without a percentage: the change comes from the open price.
    rig.venue.rest.setReply("GET", QStringLiteral("/fapi/v1/ticker/24hr"),
                            FakeReply::json(R"({"lastPrice":"103","openPrice":"100"})"));
    ASSERT_TRUE(spinUntil([&] { return std::abs(rig.snap().ticker.change24h - 0.03) < 1e-12; }));
    await(rig.adapter->disconnect());
    const int stopped = rig.venue.rest.requestCount(QStringLiteral("/fapi/v1/depth"));
    EXPECT_FALSE(rig.adapter->runtime()->pollRunning());
    waitPeriods(20ms); // several poll periods
    EXPECT_EQ(rig.venue.rest.requestCount(QStringLiteral("/fapi/v1/depth")), stopped);
}

TEST(BinanceAdapter, AnIdOrSymbolThatWouldRewriteTheSignedQueryIsNeverSent)
{
    // The signed query is joined unencoded, so these characters would add parameters, cut the
    // query short or be read back as other text by the venue.
    Rig rig;
    rig.connect(creds());
    for (const QString &bad : {QStringLiteral("1&symbol=ETHUSDT"), QStringLiteral("1#x"), QStringLiteral("1%26x"),
                               QStringLiteral("1+2"), QStringLiteral("1 2"), QStringLiteral("1\r\nX: y")}) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_EQ(errorOf([&] { await(rig.adapter->cancel(bad, QStringLiteral("BTCUSDT"))); }).kind(),
                  ExchangeError::Kind::rejected);
        EXPECT_EQ(errorOf([&] { await(rig.adapter->cancelAll(QStringLiteral("BTCUSDT") + bad)); }).kind(),
                  ExchangeError::Kind::rejected);
        OrderRequest r = request(Side::buy, OrderType::limit, 0.01, 65000);
        r.timeInForce = QStringLiteral("GTC") + bad;
        EXPECT_EQ(errorOf([&] { await(rig.adapter->place(r)); }).kind(), ExchangeError::Kind::rejected);
    }
    drainEvents();
    EXPECT_EQ(rig.venue.rest.requestCount(QStringLiteral("/fapi/v1/order")), 0);
    EXPECT_EQ(rig.venue.rest.requestCount(QStringLiteral("/fapi/v1/allOpenOrders")), 0);
    // Ordinary ids, symbols and decimals still go out as they are.
    EXPECT_NO_THROW(await(rig.adapter->cancel(QStringLiteral("8389765519"), QStringLiteral("1000PEPEUSDT"))));
    EXPECT_EQ(rig.venue.rest.requests(QStringLiteral("/fapi/v1/order")).back().queryValue(QStringLiteral("orderId")),
              QStringLiteral("8389765519"));
}
