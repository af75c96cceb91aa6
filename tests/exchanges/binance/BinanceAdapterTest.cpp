// The Binance adapter against the fake venue: connect, hosts, signing, trading, errors, stream.
#include "exchanges/binance/BinanceLiveExchange.h"
#include "fakes/binance/FakeBinance.h"
#include "platform/NumberText.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include <QRegularExpression>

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
        const QString last = c ? QStringLiteral("/fapi/v1/openAlgoOrders") : QStringLiteral("/fapi/v1/ticker/24hr");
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

    // Mainnet routes its streams by category: the book on "/public", the rest on "/market".
    ASSERT_TRUE(spinUntil([&] { return rig.venue.stream.connectionCount() == 2; }, 30000));
    std::map<QString, QString> opened;
    for (const QUrl &url : rig.venue.stream.openedUrls())
        opened[url.path()] = url.query(QUrl::FullyDecoded);
    EXPECT_EQ(opened, (std::map<QString, QString>{
                          {FakeBinance::publicRoute, QStringLiteral("streams=btcusdt@depth20@100ms")},
                          {FakeBinance::marketRoute,
                           QStringLiteral("streams=btcusdt@aggTrade/btcusdt@ticker/btcusdt@markPrice@1s")}}));
    EXPECT_EQ(rig.venue.demoRest.requestCount(), 0);

    // Let the first poll run (started at once by connect) land first, or its REST book could
    // overwrite the frame's.
    ASSERT_TRUE(spinUntil([&] { return rig.adapter->runtime()->pollPasses() >= 1; }));
    rig.venue.stream.sendText(FakeBinance::publicRoute,
                              FakeBinance::depthFrame(QStringLiteral(R"([["64990","3"]])"), QStringLiteral("[]")));
    ASSERT_TRUE(spinUntil([&] { return rig.snap().book.bids.front().price == 64990; }));
    EXPECT_EQ(rig.snap().book.asks.size(), 2u); // the empty side kept the old asks

    await(rig.adapter->disconnect());
    EXPECT_EQ(rig.snap().status, QStringLiteral("Binance disconnected"));
    EXPECT_EQ(rig.snap().connection, ConnectionState::disconnected);
    ASSERT_TRUE(spinUntil([&] { return rig.venue.stream.closeCodes().size() == 2; }, 30000));
    EXPECT_EQ(rig.venue.stream.closeCodes(), (QList<int>{1001, 1001}));
}

TEST(BinanceAdapter, ADroppedStreamReconnectsOnlyThatConnectionToTheSameAddress)
{
    Rig rig;
    rig.connect(std::nullopt);
    FakeWsServer &ws = rig.venue.stream;
    ASSERT_TRUE(spinUntil([&] { return ws.connectionCount() == 2; }, 30000));
    const QList<QUrl> first = ws.openedUrls();

    struct Case {
        QString dropped, kept;
    };
    for (const Case &c : {Case{FakeBinance::marketRoute, FakeBinance::publicRoute},
                          Case{FakeBinance::publicRoute, FakeBinance::marketRoute}}) {
        SCOPED_TRACE(c.dropped.toStdString());
        const int droppedBefore = ws.totalConnections(c.dropped);
        const int keptBefore = ws.totalConnections(c.kept);
        ws.drop(c.dropped);
        ASSERT_TRUE(spinUntil([&] {
            return ws.totalConnections(c.dropped) == droppedBefore + 1 && ws.connectionCount(c.dropped) == 1;
        }, 30000));
        EXPECT_EQ(rig.snap().status, QStringLiteral("WS reconnecting"));
        // The other connection was never touched.
        EXPECT_EQ(ws.totalConnections(c.kept), keptBefore);
        EXPECT_EQ(ws.connectionCount(c.kept), 1);
        // Reopened on the same address, with its subscriptions in it again.
        EXPECT_EQ(ws.openedUrls().back(),
                  *std::find_if(first.begin(), first.end(), [&](const QUrl &u) { return u.path() == c.dropped; }));
    }

    ws.sendText(FakeBinance::marketRoute,
                FakeBinance::tradeFrame(77, QStringLiteral("65010.5"), QStringLiteral("0.003"), false));
    ASSERT_TRUE(spinUntil([&] { return rig.snap().trades.back().id == QStringLiteral("bn-77"); }, 30000));
    EXPECT_DOUBLE_EQ(rig.snap().ticker.last, 65010.5);
    EXPECT_EQ(rig.snap().connection, ConnectionState::connected);
    ws.sendText(FakeBinance::publicRoute, FakeBinance::depthFrame(QStringLiteral(R"([["64980","2"]])"), QStringLiteral("[]")));
    ASSERT_TRUE(spinUntil([&] { return rig.snap().book.bids.front().price == 64980; }, 30000));
    EXPECT_TRUE(ws.received().isEmpty()); // subscriptions live in the URLs
}

TEST(BinanceAdapter, DemoCredentialsReachTheDemoHosts)
{
    Rig rig;
    await(rig.adapter->connect(QStringLiteral("BTCUSDT"), creds(true)));
    EXPECT_EQ(rig.snap().status, QStringLiteral("Binance demo"));
    ASSERT_TRUE(spinUntil([&] {
        // The poll's reads run side by side, so wait for each of them.
        return rig.venue.demoStream.connectionCount(FakeBinance::publicRoute) == 1
               && rig.venue.demoStream.connectionCount(FakeBinance::marketRoute) == 1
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
    // The demo host routes its streams by category as mainnet does.
    std::map<QString, QString> opened;
    for (const QUrl &url : rig.venue.demoStream.openedUrls())
        opened[url.path()] = url.query(QUrl::FullyDecoded);
    EXPECT_EQ(opened, (std::map<QString, QString>{
                          {FakeBinance::publicRoute, QStringLiteral("streams=btcusdt@depth20@100ms")},
                          {FakeBinance::marketRoute,
                           QStringLiteral("streams=btcusdt@aggTrade/btcusdt@ticker/btcusdt@markPrice@1s")}}));
    EXPECT_EQ(rig.venue.demoStream.totalConnections(), 2);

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
        QString madeId = {}; // a parameter whose value the adapter makes: a client id of its own
    };
    const auto withId = [](OrderRequest r, const char *clientId) {
        r.clientId = QString::fromLatin1(clientId);
        return r;
    };
    const std::vector<Case> cases = {
        {"market order",
         [&] { await(rig.adapter->place(withId(request(Side::buy, OrderType::market, 0.012), "VDMARKET00000000000000001"))); },
         "POST", QStringLiteral("/fapi/v1/order"),
         {{"newClientOrderId", "VDMARKET00000000000000001"}, {"positionSide", "BOTH"}, {"quantity", "0.012"},
          {"side", "BUY"}, {"symbol", "BTCUSDT"}, {"type", "MARKET"}}},
        {"limit order",
         [&] { await(rig.adapter->place(withId(request(Side::sell, OrderType::limit, 0.5, 65000.1), "VDLIMIT000000000000000001"))); },
         "POST", QStringLiteral("/fapi/v1/order"),
         {{"newClientOrderId", "VDLIMIT000000000000000001"}, {"positionSide", "BOTH"}, {"price", "65000.1"},
          {"quantity", "0.5"}, {"side", "SELL"}, {"symbol", "BTCUSDT"}, {"timeInForce", "GTC"}, {"type", "LIMIT"}}},
        {"reduce-only market order",
         [&] {
             await(rig.adapter->place(
                 withId(request(Side::sell, OrderType::market, 0.012, std::nullopt, true), "VDREDUCE00000000000000001")));
         },
         "POST", QStringLiteral("/fapi/v1/order"),
         {{"newClientOrderId", "VDREDUCE00000000000000001"}, {"positionSide", "BOTH"}, {"quantity", "0.012"},
          {"reduceOnly", "true"}, {"side", "SELL"}, {"symbol", "BTCUSDT"}, {"type", "MARKET"}}},
        {"limit order without a price or a client id", [&] { await(rig.adapter->place(request(Side::buy, OrderType::limit, 1))); },
         "POST", QStringLiteral("/fapi/v1/order"),
         {{"positionSide", "BOTH"}, {"quantity", "1"}, {"side", "BUY"}, {"symbol", "BTCUSDT"}, {"type", "LIMIT"}},
         QStringLiteral("newClientOrderId")},
        {"protective stop (algo service)",
         [&] { await(rig.adapter->setTPSL(QStringLiteral("BTCUSDT"), 70000.5, std::nullopt)); }, "POST",
         QStringLiteral("/fapi/v1/algoOrder"),
         {{"algoType", "CONDITIONAL"}, {"closePosition", "true"}, {"positionSide", "BOTH"}, {"side", "SELL"},
          {"symbol", "BTCUSDT"}, {"triggerPrice", "70000.5"}, {"type", "TAKE_PROFIT_MARKET"},
          {"workingType", "MARK_PRICE"}},
         QStringLiteral("clientAlgoId")},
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
        if (!c.madeId.isEmpty()) {
            const QString made = sent->queryValue(c.madeId);
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^VD[A-Z0-9]{22}$")).match(made).hasMatch())
                << c.name << " " << made.toStdString();
            expected.append({c.madeId, made});
        }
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

TEST(BinanceAdapter, OrderWithExitsSendsOrderThenAlgoStopsThenRefreshes)
{
    Rig rig;
    rig.connect(creds());
    auto r = request(Side::buy, OrderType::market, 0.012);
    r.takeProfit = 70000;
    r.stopLoss = 60000;
    r.trailingTPOffset = 100; // never sent
    const Order order = await(rig.adapter->place(r));

    const auto sent = rig.venue.rest.requests();
    EXPECT_EQ(paths(sent), (QStringList{"POST /fapi/v1/order", "GET /fapi/v1/openAlgoOrders", "POST /fapi/v1/algoOrder",
                                        "POST /fapi/v1/algoOrder",
                                        "GET /fapi/v1/depth", "GET /fapi/v1/premiumIndex", "GET /fapi/v1/ticker/24hr",
                                        "GET /fapi/v2/account", "GET /fapi/v2/positionRisk", "GET /fapi/v1/openOrders",
                                        "GET /fapi/v1/openAlgoOrders"}))
        << paths(sent).join(", ").toStdString();
    EXPECT_EQ(sent[0].queryValue(QStringLiteral("type")), QStringLiteral("MARKET"));
    EXPECT_FALSE(sent[0].rawQuery.contains("trailing"));
    EXPECT_EQ(sent[2].queryValue(QStringLiteral("algoType")), QStringLiteral("CONDITIONAL"));
    EXPECT_EQ(sent[2].queryValue(QStringLiteral("type")), QStringLiteral("TAKE_PROFIT_MARKET"));
    EXPECT_EQ(sent[2].queryValue(QStringLiteral("side")), QStringLiteral("SELL"));
    EXPECT_EQ(sent[2].queryValue(QStringLiteral("triggerPrice")), QStringLiteral("70000"));
    EXPECT_EQ(sent[3].queryValue(QStringLiteral("type")), QStringLiteral("STOP_MARKET"));
    EXPECT_EQ(sent[3].queryValue(QStringLiteral("side")), QStringLiteral("SELL"));
    EXPECT_EQ(sent[3].queryValue(QStringLiteral("triggerPrice")), QStringLiteral("60000"));
    EXPECT_EQ(sent[3].queryValue(QStringLiteral("closePosition")), QStringLiteral("true"));
    EXPECT_FALSE(sent[3].rawQuery.contains("quantity"));
    EXPECT_FALSE(sent[3].rawQuery.contains("stopPrice"));

    // The order as the venue answered: its id, and the client id the desk made and sent.
    ASSERT_EQ(rig.venue.doneOrders.size(), 1u);
    EXPECT_EQ(order.id, QString::number(rig.venue.doneOrders[0]["orderId"].get<qint64>()));
    EXPECT_EQ(order.clientId, sent[0].queryValue(QStringLiteral("newClientOrderId")));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^VD[A-Z0-9]{22}$")).match(order.clientId).hasMatch());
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
    ASSERT_EQ(s.orders.size(), 4u); // two plain orders, then the two algo orders
    EXPECT_EQ(s.orders[1].type, OrderType::limit);
    EXPECT_EQ(s.orders[2].takeProfit, 70000.0);
    EXPECT_EQ(s.orders[3].stopLoss, 60000.0);
    EXPECT_TRUE(s.orders[3].reduceOnly); // a close-position order only reduces
    EXPECT_TRUE(s.fills.empty());
}

TEST(BinanceAdapter, FakeRefusesConditionalTypesOnThePlainOrderEndpoint)
{
    // The venue's answer to the old request shape since its conditional orders moved to the algo
    // service: the adapter's new shape must never meet it.
    Rig rig;
    auto rt = LiveRuntime::create(QStringLiteral("probe"));
    const QUrl old = VenueEndpoints::join(rig.venue.rest.baseUrl(), QStringLiteral("/fapi/v1/order"),
                                          QStringLiteral("symbol=BTCUSDT&side=SELL&type=STOP_MARKET&stopPrice=60000"
                                                         "&closePosition=true&positionSide=BOTH"));
    EXPECT_EQ(errorOf([&] {
                  LiveRequest post = LiveRequest::get(old);
                  post.method = "POST";
                  await(rt->data(post));
              }),
              ExchangeError::api(
                  QStringLiteral("Order type not supported for this endpoint. Please use the Algo Order API endpoints instead.")));
    EXPECT_TRUE(rig.venue.algoOrders.empty());
}

TEST(BinanceAdapter, LimitOrderWithExitsEndsWithTheOrderAndTwoAlgoOrdersOnTheVenue)
{
    Rig rig;
    rig.connect(creds());
    auto r = request(Side::buy, OrderType::limit, 0.012, 64000.5);
    r.takeProfit = 70000;
    r.stopLoss = 60000;
    const Order order = await(rig.adapter->place(r));

    ASSERT_EQ(rig.venue.algoOrders.size(), 2u);
    EXPECT_EQ(rig.venue.algoCount(QStringLiteral("TAKE_PROFIT_MARKET")), 1);
    EXPECT_EQ(rig.venue.algoCount(QStringLiteral("STOP_MARKET")), 1);
    ASSERT_EQ(rig.venue.plainOrders.size(), 3u); // the two standing ones and the new limit order
    const auto s = rig.snap();
    QStringList ids;
    for (const auto &o : s.orders)
        ids << o.id;
    EXPECT_TRUE(ids.contains(order.id)) << ids.join(',').toStdString();
    for (const auto &algo : rig.venue.algoOrders)
        EXPECT_TRUE(ids.contains(QString::number(algo["algoId"].get<qint64>()))) << ids.join(',').toStdString();
}

TEST(BinanceAdapter, CancelAllCloseAndCancelReachTheAlgoOrders)
{
    Rig rig;
    rig.connect(creds());
    await(rig.adapter->setTPSL(QStringLiteral("BTCUSDT"), 70000, 60000));
    ASSERT_EQ(rig.venue.algoOrders.size(), 2u);

    // One algo order cancelled by its id goes to the algo endpoint.
    const QString stopId = QString::number(rig.venue.algoOrders[1]["algoId"].get<qint64>());
    rig.venue.rest.clearRequests();
    await(rig.adapter->cancel(stopId, QStringLiteral("BTCUSDT")));
    ASSERT_EQ(rig.venue.rest.requestCount(QStringLiteral("/fapi/v1/algoOrder")), 1);
    EXPECT_EQ(rig.venue.rest.requests(QStringLiteral("/fapi/v1/algoOrder"))[0].queryValue(QStringLiteral("algoId")), stopId);
    EXPECT_EQ(rig.venue.rest.requestCount(QStringLiteral("/fapi/v1/order")), 0);
    EXPECT_EQ(rig.venue.algoCount(QStringLiteral("STOP_MARKET")), 0);

    // Cancel-all clears the plain orders and the algo service's.
    await(rig.adapter->setTPSL(QStringLiteral("BTCUSDT"), std::nullopt, 60000));
    ASSERT_EQ(rig.venue.algoOrders.size(), 2u);
    await(rig.adapter->cancelAll(QStringLiteral("BTCUSDT")));
    EXPECT_TRUE(rig.venue.algoOrders.empty());
    EXPECT_TRUE(rig.venue.plainOrders.empty());
    EXPECT_TRUE(rig.snap().orders.empty());

    // Closing the position takes its exits away with it.
    await(rig.adapter->setTPSL(QStringLiteral("BTCUSDT"), 70000, 60000));
    ASSERT_EQ(rig.venue.algoOrders.size(), 2u);
    await(rig.adapter->closePosition(QStringLiteral("BTCUSDT")));
    EXPECT_TRUE(rig.venue.algoOrders.empty());

    // A failing algo cancel is reported, after the refresh, naming what stands.
    await(rig.adapter->setTPSL(QStringLiteral("BTCUSDT"), 70000, std::nullopt));
    rig.venue.rest.enqueue("DELETE", QStringLiteral("/fapi/v1/algoOrder"),
                           FakeReply::json(fixture(QStringLiteral("venues/binance/error_503_serviceUnavailable.json")), 503));
    EXPECT_EQ(errorOf([&] { await(rig.adapter->cancelAll(QStringLiteral("BTCUSDT"))); }),
              ExchangeError::api(QStringLiteral("Binance cancelled the open orders, but cancelling its take-profit at "
                                                "70000 was refused: Service Unavailable")));
    EXPECT_EQ(rig.venue.algoOrders.size(), 1u);
}

TEST(BinanceAdapter, AcceptedCallsSucceedWhenTheRefreshAfterThemFails)
{
    Rig rig;
    rig.connect(creds());
    rig.venue.rest.setReply("GET", QStringLiteral("/fapi/v1/depth"), FakeReply::html("<html>down</html>", 502));
    const auto answer = [](FakeReply reply) { return [reply](const RecordedRequest &) { return reply; }; };

    EXPECT_NO_THROW(await(rig.adapter->place(request(Side::buy, OrderType::market, 0.01))));
    EXPECT_NO_THROW(await(rig.adapter->cancel(QStringLiteral("1"), QStringLiteral("BTCUSDT"))));
    EXPECT_NO_THROW(await(rig.adapter->cancelAll(QStringLiteral("BTCUSDT"))));
    EXPECT_NO_THROW(await(rig.adapter->closePosition(QStringLiteral("BTCUSDT"))));
    EXPECT_NO_THROW(await(rig.adapter->setTPSL(QStringLiteral("BTCUSDT"), 70000, 60000)));
    // With nothing sent, the refresh's failure is the call's own.
    EXPECT_EQ(errorOf([&] { await(rig.adapter->setTPSL(QStringLiteral("BTCUSDT"), std::nullopt, std::nullopt)); }),
              ExchangeError::network(QStringLiteral("HTTP 502")));
    // Only a negative code is a refusal: a code too large for a signed integer is not one.
    rig.venue.rest.setHandler("DELETE", QStringLiteral("/fapi/v1/allOpenOrders"),
                              answer(FakeReply::json(R"({"code":18446744073709551615,"msg":"done"})")));
    EXPECT_NO_THROW(await(rig.adapter->cancelAll(QStringLiteral("BTCUSDT"))));
    // A refused order still fails.
    rig.venue.rest.setHandler("POST", QStringLiteral("/fapi/v1/order"),
                              answer(FakeReply::json(R"({"code":-2019,"msg":"Margin is insufficient."})")));
    EXPECT_EQ(errorOf([&] { await(rig.adapter->place(request(Side::buy, OrderType::market, 5))); }),
              ExchangeError::api(QStringLiteral("Margin is insufficient.")));
}

TEST(BinanceAdapter, FailingExitAfterAnAcceptedOrderLeavesTheOrderPlaced)
{
    // Once Binance has taken the main order, a failing take-profit or stop-loss must not read as
    // a failure of the order (refused, never sent, or its outcome unknown): the order comes back
    // placed, saying what is missing, after the refresh.
    const QByteArray refused = R"({"code":-2021,"msg":"Order would immediately trigger."})";
    struct Case {
        const char *name;
        bool takeProfit, stopLoss;
        std::vector<FakeReply> replies; // for the POSTs after the main order
        int posts;                      // algo order POSTs sent in all
        QString text;
    };
    const std::vector<Case> cases = {
        {"stop-loss refused", true, true, {FakeReply::json(R"({"algoId":2148700})"), FakeReply::json(refused)}, 2,
         QStringLiteral("Binance order placed, but its stop-loss was refused: Order would immediately trigger.")},
        {"stop-loss HTTP failure", false, true, {FakeReply::html("<html>bad gateway</html>", 502)}, 1,
         QStringLiteral("Binance order placed, but its stop-loss failed: HTTP 502")},
        {"stop-loss reply unreadable", false, true, {FakeReply::json("[]")}, 1,
         QStringLiteral("Binance order placed, but its stop-loss failed: Unexpected payload from exchange.")},
        {"take-profit refused, stop-loss never sent", true, true, {FakeReply::json(refused)}, 1,
         QStringLiteral("Binance order placed, but its take-profit was refused: Order would immediately trigger. "
                        "(its stop-loss was not sent)")},
        {"take-profit refused alone", true, false, {FakeReply::json(refused, 400)}, 1,
         QStringLiteral("Binance order placed, but its take-profit was refused: Order would immediately trigger.")},
        {"stop-loss timed out at the venue", false, true, {FakeReply::json(FakeBinance::backendTimeout(), 503)}, 1,
         QStringLiteral("Binance order placed, but its stop-loss failed: Timeout waiting for response from backend "
                        "server. Send status unknown; execution status unknown.")},
    };
    for (const auto &c : cases) {
        Rig rig;
        rig.connect(creds());
        for (const auto &reply : c.replies)
            rig.venue.rest.enqueue("POST", QStringLiteral("/fapi/v1/algoOrder"), reply);
        auto r = request(Side::buy, OrderType::market, 0.012);
        if (c.takeProfit)
            r.takeProfit = 70000;
        if (c.stopLoss)
            r.stopLoss = 60000;

        SCOPED_TRACE(c.name);
        // The order stands: it comes back placed, with what is missing of it.
        const Order placed = await(rig.adapter->place(r));
        EXPECT_EQ(placed.exitRefusal, std::optional<QString>(c.text)) << c.name;
        EXPECT_EQ(placed.status, OrderStatus::new_);
        EXPECT_EQ(placed.id, QString::number(rig.venue.nextOrderId - 1)) << "the venue's id of the placed order";
        EXPECT_EQ(placed.clientId, rig.venue.rest.requests(QStringLiteral("/fapi/v1/order"))
                                       .front()
                                       .queryValue(QStringLiteral("newClientOrderId")));
        EXPECT_EQ(rig.venue.rest.requestCount(QStringLiteral("/fapi/v1/order")), 1) << c.name;
        EXPECT_EQ(rig.venue.rest.requestCount(QStringLiteral("/fapi/v1/algoOrder")), c.posts) << c.name;
        // The refresh ran before the report, so the live order's account is in the snapshot.
        const auto sent = paths(rig.venue.rest.requests());
        ASSERT_FALSE(sent.isEmpty()) << c.name;
        EXPECT_EQ(sent.back(), QStringLiteral("GET /fapi/v1/openAlgoOrders")) << c.name;
        EXPECT_DOUBLE_EQ(rig.snap().balance.equity, 1001.206) << c.name;
    }

    // A transport failure of the stop-loss (its connection dropped before any answer) is reported
    // the same way, and the stop is sent exactly once: a write is never resent by the transport.
    Rig rig;
    rig.connect(creds());
    rig.venue.rest.setHandler("POST", QStringLiteral("/fapi/v1/algoOrder"),
                              [](const RecordedRequest &) { return FakeReply::dropped(); });
    auto r = request(Side::buy, OrderType::market, 0.012);
    r.stopLoss = 60000;
    const int postsBefore = rig.venue.rest.requestCount();
    EXPECT_EQ(await(rig.adapter->place(r)).exitRefusal,
              std::optional<QString>(QStringLiteral("Binance order placed, but its stop-loss failed: Connection closed")));
    int orderPosts = 0;
    const auto all = rig.venue.rest.requests();
    for (int i = postsBefore; i < all.size(); ++i)
        if (all[i].method == "POST" && all[i].path.startsWith(QStringLiteral("/fapi/v1/")) && all[i].path.endsWith(QStringLiteral("rder")))
            ++orderPosts;
    EXPECT_EQ(orderPosts, 2) << "the order and one stop-loss, each sent once";
}

TEST(BinanceAdapter, FailingStopLossAfterALiveTakeProfitSaysSo)
{
    Rig rig;
    rig.connect(creds());
    ASSERT_FALSE(rig.snap().positions.empty());
    const QByteArray refused = R"({"code":-2021,"msg":"Order would immediately trigger."})";

    rig.venue.rest.enqueue("POST", QStringLiteral("/fapi/v1/algoOrder"), FakeReply::json(R"({"algoId":2148700})"));
    rig.venue.rest.enqueue("POST", QStringLiteral("/fapi/v1/algoOrder"), FakeReply::json(refused));
    EXPECT_EQ(errorOf([&] { await(rig.adapter->setTPSL(QStringLiteral("BTCUSDT"), 70000, 60000)); }),
              ExchangeError::api(QStringLiteral(
                  "Binance take-profit placed, but the stop-loss was refused: Order would immediately trigger.")));
    EXPECT_EQ(paths(rig.venue.rest.requests()).back(), QStringLiteral("GET /fapi/v1/openAlgoOrders"));

    // With nothing placed before it, the stop-loss's own error is the call's, unchanged.
    rig.venue.rest.clearRequests();
    rig.venue.rest.enqueue("POST", QStringLiteral("/fapi/v1/algoOrder"), FakeReply::json(refused));
    EXPECT_EQ(errorOf([&] { await(rig.adapter->setTPSL(QStringLiteral("BTCUSDT"), std::nullopt, 60000)); }),
              ExchangeError::api(QStringLiteral("Order would immediately trigger.")));
    EXPECT_EQ(paths(rig.venue.rest.requests()), (QStringList{"GET /fapi/v1/openAlgoOrders", "POST /fapi/v1/algoOrder"}));
}

TEST(BinanceAdapter, MovingTheStopReplacesItInsteadOfPilingUp)
{
    Rig rig;
    rig.connect(creds());
    // The venue refuses a second close-position stop in one direction (the old way of moving it).
    auto rt = LiveRuntime::create(QStringLiteral("probe"));
    const auto directStop = [&](const char *trigger) {
        LiveRequest post = LiveRequest::get(VenueEndpoints::join(
            rig.venue.rest.baseUrl(), QStringLiteral("/fapi/v1/algoOrder"),
            QStringLiteral("algoType=CONDITIONAL&symbol=BTCUSDT&side=SELL&type=STOP_MARKET&closePosition=true&triggerPrice=")
                + QString::fromLatin1(trigger)));
        post.method = "POST";
        await(rt->data(post));
    };
    directStop("59000");
    EXPECT_EQ(errorOf([&] { directStop("59500"); }),
              ExchangeError::api(QStringLiteral(
                  "An open stop or take profit order with GTE and closePosition in the direction is existing.")));
    ASSERT_EQ(rig.venue.algoCount(QStringLiteral("STOP_MARKET")), 1);

    // The desk's trailing stop: the same take-profit and a new stop, ten times over.
    for (int step = 0; step < 10; ++step)
        EXPECT_NO_THROW(await(rig.adapter->setTPSL(QStringLiteral("BTCUSDT"), 70000, 60000 + 100 * step))) << step;
    ASSERT_EQ(rig.venue.algoCount(QStringLiteral("STOP_MARKET")), 1);
    ASSERT_EQ(rig.venue.algoCount(QStringLiteral("TAKE_PROFIT_MARKET")), 1);
    for (const auto &row : rig.venue.algoOrders)
        if (row["orderType"] == "STOP_MARKET") {
            EXPECT_EQ(row["triggerPrice"], "60900");
        }
    // The take-profit at an unchanged price was placed once and then left alone.
    int takeProfitPosts = 0;
    for (const auto &r : rig.venue.rest.requests(QStringLiteral("/fapi/v1/algoOrder")))
        if (r.method == "POST" && r.queryValue(QStringLiteral("type")) == QStringLiteral("TAKE_PROFIT_MARKET"))
            ++takeProfitPosts;
    EXPECT_EQ(takeProfitPosts, 1);
    // The earlier stop went before the new one came (the venue would refuse the other order).
    const auto sent = paths(rig.venue.rest.requests());
    const qsizetype lastCancel = sent.lastIndexOf(QStringLiteral("DELETE /fapi/v1/algoOrder"));
    const qsizetype lastPlace = sent.lastIndexOf(QStringLiteral("POST /fapi/v1/algoOrder"));
    EXPECT_LT(lastCancel, lastPlace);
}

TEST(BinanceAdapter, AFailedStopReplacementSaysWhatProtectsThePosition)
{
    Rig rig;
    rig.connect(creds());
    await(rig.adapter->setTPSL(QStringLiteral("BTCUSDT"), std::nullopt, 60000));
    ASSERT_EQ(rig.venue.algoCount(QStringLiteral("STOP_MARKET")), 1);

    // The cancel is refused: the earlier stop stands and no second one is sent.
    rig.venue.rest.enqueue("DELETE", QStringLiteral("/fapi/v1/algoOrder"), FakeReply::json(FakeBinance::unknownOrder(), 400));
    rig.venue.rest.clearRequests();
    EXPECT_EQ(errorOf([&] { await(rig.adapter->setTPSL(QStringLiteral("BTCUSDT"), std::nullopt, 60500)); }),
              ExchangeError::api(QStringLiteral(
                  "Binance kept the earlier stop-loss, because cancelling it was refused: Unknown order sent.")));
    EXPECT_EQ(rig.venue.algoCount(QStringLiteral("STOP_MARKET")), 1);
    for (const auto &r : rig.venue.rest.requests(QStringLiteral("/fapi/v1/algoOrder")))
        EXPECT_NE(r.method, QByteArray("POST"));

    // The cancel goes through, the new stop is refused: the earlier stop goes back at its price,
    // and the error says what protects the position.
    const QByteArray immediate = R"({"code":-2021,"msg":"Order would immediately trigger."})";
    const auto standingStops = [&rig] {
        QStringList out;
        for (const auto &row : rig.venue.algoOrders)
            if (row["orderType"] == "STOP_MARKET")
                out << QString::fromStdString(row["side"].get<std::string>() + " " + row["triggerPrice"].get<std::string>());
        return out;
    };
    rig.venue.rest.enqueue("POST", QStringLiteral("/fapi/v1/algoOrder"), FakeReply::json(immediate));
    EXPECT_EQ(errorOf([&] { await(rig.adapter->setTPSL(QStringLiteral("BTCUSDT"), std::nullopt, 66000)); }),
              ExchangeError::api(QStringLiteral("Binance cancelled the earlier stop-loss, but the new one was refused: "
                                                "Order would immediately trigger. The earlier stop-loss at 60000 was "
                                                "put back and protects the position.")));
    EXPECT_EQ(standingStops(), QStringList{QStringLiteral("SELL 60000")});
    EXPECT_EQ(rig.snap().positions.at(0).stopLoss, 60000.0) << "the refresh shows the stop that stands";

    // The same through an order with a stop: the order is live, the earlier stop back.
    rig.venue.rest.enqueue("POST", QStringLiteral("/fapi/v1/algoOrder"), FakeReply::json(immediate));
    auto add = request(Side::buy, OrderType::market, 0.001);
    add.stopLoss = 66000;
    EXPECT_EQ(await(rig.adapter->place(add)).exitRefusal,
              std::optional<QString>(QStringLiteral("Binance order placed, but its stop-loss was refused: Order would "
                                                    "immediately trigger. The earlier stop-loss at 60000 was put back and "
                                                    "protects the position.")));
    EXPECT_EQ(standingStops(), QStringList{QStringLiteral("SELL 60000")});

    // When putting it back is refused too, the error says the position has no stop.
    rig.venue.rest.enqueue("POST", QStringLiteral("/fapi/v1/algoOrder"), FakeReply::json(immediate));
    rig.venue.rest.enqueue("POST", QStringLiteral("/fapi/v1/algoOrder"),
                           FakeReply::json(R"({"code":-2022,"msg":"ReduceOnly Order is rejected."})"));
    EXPECT_EQ(errorOf([&] { await(rig.adapter->setTPSL(QStringLiteral("BTCUSDT"), std::nullopt, 66000)); }),
              ExchangeError::api(QStringLiteral("Binance cancelled the earlier stop-loss, but the new one was refused: "
                                                "Order would immediately trigger. Putting the earlier stop-loss at 60000 "
                                                "back was refused: ReduceOnly Order is rejected: the position now has no "
                                                "stop-loss.")));
    EXPECT_TRUE(standingStops().isEmpty());
    EXPECT_FALSE(rig.snap().positions.at(0).stopLoss.has_value());
}

TEST(BinanceAdapter, APositionShowsTheExitsTheVenueHolds)
{
    // The position reply carries no exits: they are the open close-position algo orders of the
    // position's closing side (sells for a long).
    Rig rig;
    const auto exit = [](const char *type, const char *side, const char *trigger, bool closeAll) {
        return FakeBinance::algoRow({{"algoId", std::stoll(trigger)}, {"orderType", type}, {"symbol", "BTCUSDT"},
                                     {"side", side}, {"triggerPrice", trigger}, {"price", "0"},
                                     {"quantity", closeAll ? "0" : "0.005"}, {"closePosition", closeAll},
                                     {"reduceOnly", !closeAll}, {"workingType", "MARK_PRICE"}});
    };
    rig.venue.algoOrders = {exit("TAKE_PROFIT_MARKET", "SELL", "70000", true), exit("STOP_MARKET", "SELL", "64000", true),
                            // a close-position stop of the other direction closes no long
                            exit("STOP_MARKET", "BUY", "80000", true),
                            // a partial reduce-only stop is an order, not the position's stop
                            exit("STOP_MARKET", "SELL", "64500", false)};
    rig.connect(creds());
    auto s = rig.snap();
    ASSERT_EQ(s.positions.size(), 1u);
    EXPECT_EQ(s.positions[0].side, Side::buy);
    EXPECT_EQ(s.positions[0].stopLoss, 64000.0);
    EXPECT_EQ(s.positions[0].takeProfit, 70000.0);
    // A cross position: its margin is the account's initial margin of it, not "isolatedMargin" (0).
    EXPECT_DOUBLE_EQ(s.positions[0].margin, 39.06);
    EXPECT_EQ(s.orders.size(), 6u) << "two plain orders and the four algo orders stay listed";

    // Moving the stop shows the new one; the other direction's stop and the partial one stay.
    await(rig.adapter->setTPSL(QStringLiteral("BTCUSDT"), std::nullopt, 64800));
    s = rig.snap();
    EXPECT_EQ(s.positions[0].stopLoss, 64800.0);
    EXPECT_EQ(s.positions[0].takeProfit, 70000.0);
    EXPECT_EQ(rig.venue.algoCount(QStringLiteral("STOP_MARKET")), 3);

    // With the stop gone at the venue, the position shows none.
    std::erase_if(rig.venue.algoOrders, [](const nlohmann::json &row) {
        return row["orderType"] == "STOP_MARKET" && row["side"] == "SELL" && row["closePosition"] == true;
    });
    await(rig.adapter->setTPSL(QStringLiteral("BTCUSDT"), std::nullopt, std::nullopt)); // refreshes only
    EXPECT_FALSE(rig.snap().positions[0].stopLoss.has_value());
}

TEST(BinanceAdapter, AScaleOutKeepsTheLongsExitsAndOnlyTheClosingSideIsReplaced)
{
    Rig rig;
    rig.connect(creds());
    await(rig.adapter->setTPSL(QStringLiteral("BTCUSDT"), 70000, 60000));
    // A close-position stop of the other direction (left from a short) is not the long's.
    rig.venue.algoOrders.push_back(FakeBinance::algoRow({{"algoId", 99}, {"orderType", "STOP_MARKET"}, {"symbol", "BTCUSDT"},
                                                         {"side", "BUY"}, {"triggerPrice", "80000"}, {"quantity", "0"},
                                                         {"closePosition", true}}));
    const auto standing = [&rig] {
        QStringList out;
        for (const auto &row : rig.venue.algoOrders)
            out << QString::fromStdString(row["orderType"].get<std::string>() + " " + row["side"].get<std::string>() + " "
                                          + row["triggerPrice"].get<std::string>());
        out.sort();
        return out;
    };
    const QStringList before = standing();

    // Scaling out of the long with the ticket's exits still filled: a reduce-only sell. The long's
    // exits stand as they are and nothing is sent to the algo service.
    rig.venue.rest.clearRequests();
    auto scaleOut = request(Side::sell, OrderType::market, 0.006, std::nullopt, true);
    scaleOut.takeProfit = 71000;
    scaleOut.stopLoss = 60500;
    const Order order = await(rig.adapter->place(scaleOut));
    EXPECT_FALSE(order.takeProfit.has_value());
    EXPECT_FALSE(order.stopLoss.has_value());
    EXPECT_EQ(rig.venue.rest.requestCount(QStringLiteral("/fapi/v1/algoOrder")), 0);
    EXPECT_EQ(standing(), before);
    EXPECT_EQ(rig.snap().positions.at(0).stopLoss, 60000.0);

    // Adding to the long with a new stop replaces the long's stop (a sell) only.
    auto add = request(Side::buy, OrderType::market, 0.006);
    add.stopLoss = 61000;
    EXPECT_NO_THROW(await(rig.adapter->place(add)));
    EXPECT_EQ(standing(), (QStringList{"STOP_MARKET BUY 80000", "STOP_MARKET SELL 61000", "TAKE_PROFIT_MARKET SELL 70000"}));
    // So does moving it on the position.
    EXPECT_NO_THROW(await(rig.adapter->setTPSL(QStringLiteral("BTCUSDT"), std::nullopt, 61500)));
    EXPECT_EQ(standing(), (QStringList{"STOP_MARKET BUY 80000", "STOP_MARKET SELL 61500", "TAKE_PROFIT_MARKET SELL 70000"}));
}

TEST(BinanceAdapter, ErrorTable)
{
    // An order answered with the venue's own code was refused, whatever the HTTP status; one the
    // venue itself does not know the fate of (its time-out, -1007, or -1006), or that got no
    // answer of the venue's own, is unknown: it may stand at the venue.
    const QString timeout = QStringLiteral(
        "Timeout waiting for response from backend server. Send status unknown; execution status unknown.");
    struct Case {
        const char *name;
        FakeReply reply;
        ExchangeError expected;
    };
    const Case cases[] = {
        {"400 with a message", FakeReply::json(R"({"code":-1102,"msg":"Mandatory parameter 'quantity' was not sent."})", 400),
         ExchangeError::api(QStringLiteral("Mandatory parameter 'quantity' was not sent."))},
        {"429 rate limit", FakeReply::json(R"({"code":-1003,"msg":"Too many requests; current limit is 2400."})", 429),
         ExchangeError::api(QStringLiteral("Too many requests; current limit is 2400."))},
        {"418 IP ban", FakeReply::json(R"({"code":-1003,"msg":"Way too many requests; IP banned until 1700000900000."})", 418),
         ExchangeError::api(QStringLiteral("Way too many requests; IP banned until 1700000900000."))},
        {"200 with a negative code", FakeReply::json(R"({"code":-2019,"msg":"Margin is insufficient."})"),
         ExchangeError::api(QStringLiteral("Margin is insufficient."))},
        {"the venue's time-out, 503", FakeReply::json(FakeBinance::backendTimeout(), 503), ExchangeError::outcomeUnknown(timeout)},
        {"the venue's time-out, 408", FakeReply::json(FakeBinance::backendTimeout(), 408), ExchangeError::outcomeUnknown(timeout)},
        {"the venue's time-out, 200", FakeReply::json(FakeBinance::backendTimeout()), ExchangeError::outcomeUnknown(timeout)},
        {"an unexpected response, execution unknown",
         FakeReply::json(R"({"code":-1006,"msg":"An unexpected response was received from the message bus. Execution status unknown."})", 500),
         ExchangeError::outcomeUnknown(QStringLiteral(
             "An unexpected response was received from the message bus. Execution status unknown."))},
        {"500 with an HTML body", FakeReply::html("<html><body>Internal error</body></html>", 500),
         ExchangeError::outcomeUnknown(QStringLiteral("HTTP 500"))},
        {"connection dropped", FakeReply::dropped(), ExchangeError::outcomeUnknown(QStringLiteral("Connection closed"))},
        {"an array where an object is expected", FakeReply::json("[]"), ExchangeError::decoding()},
        {"not JSON at all", FakeReply::json("<<not json>>"), ExchangeError::decoding()},
    };
    for (const auto &c : cases) {
        Rig rig;
        rig.connect(creds());
        rig.venue.rest.setHandler("POST", QStringLiteral("/fapi/v1/order"),
                                  [reply = c.reply](const RecordedRequest &) { return reply; });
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
              ExchangeError::api(QStringLiteral("Invalid API-key, IP, or permissions for action.")));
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
    // The close asked the account for the position first; nothing else was sent.
    EXPECT_EQ(paths(rig.venue.rest.requests()), QStringList{QStringLiteral("GET /fapi/v2/positionRisk")});

    // Learn the long of 0.012, then close it.
    rig.venue.rest.setReply("GET", QStringLiteral("/fapi/v2/positionRisk"), FakeReply::json(FakeBinance::positionRisk()));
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

TEST(BinanceAdapter, AnOrderWithExitsReplacesTheStandingCloseStops)
{
    Rig rig;
    rig.connect(creds());
    await(rig.adapter->setTPSL(QStringLiteral("BTCUSDT"), 70000, 60000));
    ASSERT_EQ(rig.venue.algoCount(QStringLiteral("TAKE_PROFIT_MARKET")), 1);
    ASSERT_EQ(rig.venue.algoCount(QStringLiteral("STOP_MARKET")), 1);

    // Adding to the long with new exits: the venue refuses a second close-position order of a
    // kind in one direction (-4130), so the standing ones make way and the order's exits act.
    auto r = request(Side::buy, OrderType::market, 0.012);
    r.takeProfit = 72000;
    r.stopLoss = 61000;
    rig.venue.rest.clearRequests();
    EXPECT_NO_THROW(await(rig.adapter->place(r)));
    ASSERT_EQ(rig.venue.algoCount(QStringLiteral("TAKE_PROFIT_MARKET")), 1);
    ASSERT_EQ(rig.venue.algoCount(QStringLiteral("STOP_MARKET")), 1);
    for (const auto &row : rig.venue.algoOrders)
        EXPECT_EQ(row["triggerPrice"], row["orderType"] == "STOP_MARKET" ? "61000" : "72000");
    const auto sent = paths(rig.venue.rest.requests());
    EXPECT_EQ(sent.mid(0, 6), (QStringList{"POST /fapi/v1/order", "GET /fapi/v1/openAlgoOrders",
                                           "DELETE /fapi/v1/algoOrder", "POST /fapi/v1/algoOrder",
                                           "DELETE /fapi/v1/algoOrder", "POST /fapi/v1/algoOrder"}))
        << sent.join(", ").toStdString();

    // An exit already standing at the asked price is left as it is; only the other one moves.
    r.stopLoss = 61500;
    rig.venue.rest.clearRequests();
    EXPECT_NO_THROW(await(rig.adapter->place(r)));
    int posts = 0;
    for (const auto &req : rig.venue.rest.requests(QStringLiteral("/fapi/v1/algoOrder")))
        posts += req.method == "POST";
    EXPECT_EQ(posts, 1);
    ASSERT_EQ(rig.venue.algoCount(QStringLiteral("STOP_MARKET")), 1);
    ASSERT_EQ(rig.venue.algoCount(QStringLiteral("TAKE_PROFIT_MARKET")), 1);

    // A refused cancel keeps the earlier exit and says the order is live without the new one.
    rig.venue.rest.enqueue("DELETE", QStringLiteral("/fapi/v1/algoOrder"), FakeReply::json(FakeBinance::unknownOrder(), 400));
    r.takeProfit.reset();
    r.stopLoss = 62000;
    EXPECT_EQ(await(rig.adapter->place(r)).exitRefusal,
              std::optional<QString>(QStringLiteral(
                  "Binance order placed, but its stop-loss was not sent: cancelling the earlier one was refused: Unknown order sent.")));
    ASSERT_EQ(rig.venue.algoCount(QStringLiteral("STOP_MARKET")), 1);
}

TEST(BinanceAdapter, AnAccountInHedgeModeIsNotConnected)
{
    Rig rig;
    rig.venue.hedgeMode = true;
    // The venue refuses every one-way order ("positionSide" BOTH) in this mode.
    auto probe = LiveRuntime::create(QStringLiteral("probe"));
    LiveRequest post = LiveRequest::get(VenueEndpoints::join(rig.venue.rest.baseUrl(), QStringLiteral("/fapi/v1/order"),
                                                             QStringLiteral("symbol=BTCUSDT&side=BUY&type=MARKET&quantity=0.01&positionSide=BOTH")));
    post.method = "POST";
    EXPECT_EQ(errorOf([&] { await(probe->data(post)); }),
              ExchangeError::api(QStringLiteral("Order's position side does not match user's setting.")));
    rig.venue.rest.clearRequests();

    const ExchangeError error = errorOf([&] { await(rig.adapter->connect(QStringLiteral("BTCUSDT"), creds())); });
    EXPECT_EQ(error, hedgeModeError(QStringLiteral("Binance"), QStringLiteral("Binance Futures preferences (Position Mode)")));
    EXPECT_EQ(rig.snap().connection, ConnectionState::disconnected);
    EXPECT_EQ(rig.snap().status, error.description());
    waitPeriods(quiet().reconnect);
    EXPECT_FALSE(rig.adapter->runtime()->pollRunning());
    EXPECT_EQ(rig.venue.stream.totalConnections(), 0);
    // The mode was read, never changed; nothing was traded.
    EXPECT_EQ(paths(rig.venue.rest.requests()), (QStringList{"GET /fapi/v2/account", "GET /fapi/v1/positionSide/dual"}));
    EXPECT_TRUE(rig.venue.hedgeMode);

    // Public data needs no account: no mode is read. One-way accounts connect.
    Rig feed;
    feed.venue.hedgeMode = true;
    feed.connect(std::nullopt);
    EXPECT_EQ(feed.snap().status, QStringLiteral("Binance public"));
    Rig oneWay;
    oneWay.connect(creds());
    EXPECT_EQ(oneWay.snap().status, QStringLiteral("Binance mainnet"));
}

TEST(BinanceAdapter, EveryOrderCarriesAClientIdAndIsFoundByIt)
{
    Rig rig;
    rig.connect(creds());
    // The venue's rule for "newClientOrderId" and "clientAlgoId" (New Order, New Algo Order).
    const QRegularExpression venueRule(QStringLiteral("^[\\.A-Z\\:/a-z0-9_-]{1,36}$"));
    const QRegularExpression deskId(QStringLiteral("^VD[A-Z0-9]{22}$"));

    // The desk's id goes out as "newClientOrderId" and comes back on the order.
    OrderRequest limit = request(Side::buy, OrderType::limit, 0.01, 60500);
    limit.clientId = QStringLiteral("VD7Q2M9XK4B1T8C3N6P0R5S2");
    EXPECT_EQ(await(rig.adapter->place(limit)).clientId, limit.clientId);
    EXPECT_EQ(rig.venue.rest.requests(QStringLiteral("/fapi/v1/order")).front().queryValue(QStringLiteral("newClientOrderId")),
              limit.clientId);
    // Without one the adapter makes one, within the venue's rule.
    rig.venue.rest.clearRequests();
    const Order market = await(rig.adapter->place(request(Side::buy, OrderType::market, 0.002)));
    const QString made = rig.venue.rest.requests(QStringLiteral("/fapi/v1/order")).front().queryValue(QStringLiteral("newClientOrderId"));
    EXPECT_TRUE(deskId.match(made).hasMatch()) << made.toStdString();
    EXPECT_TRUE(venueRule.match(made).hasMatch());
    EXPECT_EQ(market.clientId, made);
    // So does each take-profit and stop-loss of the algo service, each an id of its own.
    await(rig.adapter->setTPSL(QStringLiteral("BTCUSDT"), 70000, 60000));
    QStringList algoIds;
    for (const auto &r : rig.venue.rest.requests(QStringLiteral("/fapi/v1/algoOrder")))
        if (r.method == "POST")
            algoIds << r.queryValue(QStringLiteral("clientAlgoId"));
    ASSERT_EQ(algoIds.size(), 2);
    EXPECT_NE(algoIds[0], algoIds[1]);
    for (const QString &id : algoIds)
        EXPECT_TRUE(deskId.match(id).hasMatch() && venueRule.match(id).hasMatch()) << id.toStdString();

    // Working orders read from the venue show their client ids, plain and algo.
    QStringList listed;
    for (const Order &o : rig.snap().orders)
        listed << o.clientId;
    EXPECT_TRUE(listed.contains(limit.clientId)) << listed.join(',').toStdString();
    EXPECT_TRUE(listed.contains(algoIds[0]) && listed.contains(algoIds[1])) << listed.join(',').toStdString();

    // The order query by client id: the order as the venue holds it now.
    struct Case {
        const char *name;
        QString clientId;
        OrderStatus status;
        double filled;
    };
    const QString cancelledId = QStringLiteral("web_a1"); // a standing order, cancelled below
    await(rig.adapter->cancel(QStringLiteral("8389765519"), QStringLiteral("BTCUSDT")));
    const Case cases[] = {{"working limit", limit.clientId, OrderStatus::new_, 0},
                          {"filled market", made, OrderStatus::filled, 0.002},
                          {"cancelled", cancelledId, OrderStatus::cancelled, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rig.venue.rest.clearRequests();
        const std::optional<Order> found = await(rig.adapter->findOrder(c.clientId, QStringLiteral("BTCUSDT")));
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->clientId, c.clientId);
        EXPECT_EQ(found->status, c.status);
        EXPECT_DOUBLE_EQ(found->filledQty, c.filled);
        EXPECT_EQ(found->symbol, QStringLiteral("BTCUSDT"));
        EXPECT_FALSE(found->id.isEmpty());
        // One signed read, nothing written.
        ASSERT_EQ(rig.venue.rest.requestCount(), 1);
        const RecordedRequest lookup = rig.venue.rest.requests().front();
        EXPECT_EQ(lookup.method, QByteArray("GET"));
        EXPECT_EQ(lookup.path, QStringLiteral("/fapi/v1/order"));
        EXPECT_EQ(lookup.queryValue(QStringLiteral("origClientOrderId")), c.clientId);
        EXPECT_EQ(lookup.queryValue(QStringLiteral("symbol")), QStringLiteral("BTCUSDT"));
        EXPECT_TRUE(FakeBinance::signatureValid(lookup, kSecret));
    }
    EXPECT_EQ(await(rig.adapter->findOrder(limit.clientId, QStringLiteral("BTCUSDT")))->id,
              QString::number(rig.venue.plainOrders.back()["orderId"].get<qint64>()));

    // The venue's "Order does not exist." (-2013, HTTP 400): it never had the order.
    EXPECT_EQ(await(rig.adapter->findOrder(QStringLiteral("VD0000000000000000000000"), QStringLiteral("BTCUSDT"))),
              std::nullopt);
    rig.venue.rest.enqueue("GET", QStringLiteral("/fapi/v1/order"), FakeReply::json(FakeBinance::noSuchOrder()));
    EXPECT_EQ(await(rig.adapter->findOrder(QStringLiteral("VD0000000000000000000000"), QStringLiteral("BTCUSDT"))),
              std::nullopt)
        << "the same answer with HTTP 200";
    // Any other answer is no answer: the order stays unknown. A read is never acted on, so the
    // venue's time-out on it is a refusal, and a gateway's page a network failure.
    const std::pair<FakeReply, ExchangeError> others[] = {
        {FakeReply::json(FakeBinance::backendTimeout(), 503),
         ExchangeError::api(QStringLiteral(
             "Timeout waiting for response from backend server. Send status unknown; execution status unknown."))},
        {FakeReply::json(R"({"code":-1003,"msg":"Too many requests; current limit is 2400."})", 429),
         ExchangeError::api(QStringLiteral("Too many requests; current limit is 2400."))},
        {FakeReply::html("<html>bad gateway</html>", 502), ExchangeError::network(QStringLiteral("HTTP 502"))},
        {FakeReply::json("[]"), ExchangeError::decoding()},
    };
    for (const auto &[reply, expected] : others) {
        rig.venue.rest.enqueue("GET", QStringLiteral("/fapi/v1/order"), reply);
        EXPECT_EQ(errorOf([&] { await(rig.adapter->findOrder(limit.clientId, QStringLiteral("BTCUSDT"))); }), expected)
            << reply.body.toStdString();
    }

    // Nothing is asked before the adapter is connected, nor without an id.
    Rig idle;
    EXPECT_EQ(errorOf([&] { await(idle.adapter->findOrder(limit.clientId, QStringLiteral("BTCUSDT"))); }).kind(),
              ExchangeError::Kind::rejected);
    EXPECT_EQ(errorOf([&] { await(rig.adapter->findOrder(QString(), QStringLiteral("BTCUSDT"))); }).kind(),
              ExchangeError::Kind::rejected);
    EXPECT_EQ(idle.venue.rest.requestCount(), 0);
}

TEST(BinanceAdapter, AnOrderFoundPlacedAfterALostAnswerGetsItsExitsOnce)
{
    // A market buy with a stop-loss answered with the venue's time-out (-1007) although it filled:
    // the stop goes out after an answer, so none went with it. Found filled by its client id, it
    // gets the stop place() would have sent, once; a stop the venue refuses then is named on the
    // order found, which stands.
    const QByteArray refused = R"({"code":-2021,"msg":"Order would immediately trigger."})";
    struct Case {
        const char *name;
        std::optional<FakeReply> stopReply; // nothing: the venue's own answer
        std::optional<QString> refusal;
    };
    const std::vector<Case> cases = {
        {"the stop is taken", std::nullopt, std::nullopt},
        {"the stop is refused", FakeReply::json(refused, 400),
         QStringLiteral("Binance order placed, but its stop-loss was refused: Order would immediately trigger.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.connect(creds());
        rig.venue.answerNextOrderWith = FakeReply::json(FakeBinance::backendTimeout(), 408);
        auto r = request(Side::buy, OrderType::market, 0.012);
        r.clientId = QStringLiteral("VDLOSTSTOP00000000000001");
        r.stopLoss = 64000;
        EXPECT_EQ(errorOf([&] { await(rig.adapter->place(r)); }).kind(), ExchangeError::Kind::outcomeUnknown);
        EXPECT_EQ(rig.venue.rest.requestCount(QStringLiteral("/fapi/v1/algoOrder")), 0) << "no stop without an answer";

        if (c.stopReply)
            rig.venue.rest.enqueue("POST", QStringLiteral("/fapi/v1/algoOrder"), *c.stopReply);
        const std::optional<Order> found = await(rig.adapter->findOrder(r.clientId, r.symbol));
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->status, OrderStatus::filled);
        EXPECT_EQ(found->clientId, r.clientId);
        EXPECT_EQ(found->stopLoss, std::optional<double>(64000));
        EXPECT_EQ(found->exitRefusal, c.refusal);
        const auto stops = rig.venue.rest.requests(QStringLiteral("/fapi/v1/algoOrder"));
        ASSERT_EQ(stops.size(), 1);
        EXPECT_EQ(stops[0].method, "POST");
        EXPECT_EQ(stops[0].queryValue(QStringLiteral("type")), QStringLiteral("STOP_MARKET"));
        EXPECT_EQ(stops[0].queryValue(QStringLiteral("side")), QStringLiteral("SELL"));
        EXPECT_EQ(stops[0].queryValue(QStringLiteral("triggerPrice")), QStringLiteral("64000"));
        EXPECT_EQ(stops[0].queryValue(QStringLiteral("closePosition")), QStringLiteral("true"));
        EXPECT_EQ(rig.venue.algoCount(QStringLiteral("STOP_MARKET")), c.stopReply ? 0 : 1);

        // Found again: the same order, and nothing sent a second time.
        const std::optional<Order> again = await(rig.adapter->findOrder(r.clientId, r.symbol));
        ASSERT_TRUE(again.has_value());
        EXPECT_FALSE(again->exitRefusal.has_value());
        EXPECT_EQ(rig.venue.rest.requestCount(QStringLiteral("/fapi/v1/algoOrder")), 1);
        EXPECT_EQ(rig.venue.rest.requestCount(QStringLiteral("/fapi/v1/order")), 3) << "one order, two look-ups";
    }

    // An order the venue cancelled without a fill opened nothing: no stop goes out for it.
    Rig rig;
    rig.connect(creds());
    rig.venue.answerNextOrderWith = FakeReply::json(FakeBinance::backendTimeout(), 408);
    auto r = request(Side::buy, OrderType::limit, 0.012, 60000);
    r.clientId = QStringLiteral("VDLOSTSTOP00000000000002");
    r.stopLoss = 58000;
    EXPECT_EQ(errorOf([&] { await(rig.adapter->place(r)); }).kind(), ExchangeError::Kind::outcomeUnknown);
    const QString orderId = QString::number(rig.venue.nextOrderId - 1);
    await(rig.adapter->cancel(orderId, r.symbol));
    const std::optional<Order> found = await(rig.adapter->findOrder(r.clientId, r.symbol));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->status, OrderStatus::cancelled);
    EXPECT_FALSE(found->exitRefusal.has_value());
    EXPECT_EQ(rig.venue.rest.requestCount(QStringLiteral("/fapi/v1/algoOrder")), 0);
}

// The desk connects anew on every contract change, so the look-up that finds a lost order may go
// through the next connection's adapter: that one sends the exits the first one could not.
TEST(BinanceAdapter, TheNextConnectionsLookUpSendsALostOrdersExits)
{
    Rig rig;
    rig.connect(creds());
    rig.venue.answerNextOrderWith = FakeReply::json(FakeBinance::backendTimeout(), 408);
    auto r = request(Side::buy, OrderType::market, 0.012);
    r.clientId = QStringLiteral("VDLOSTSTOP00000000000003");
    r.stopLoss = 64000;
    EXPECT_EQ(errorOf([&] { await(rig.adapter->place(r)); }).kind(), ExchangeError::Kind::outcomeUnknown);
    await(rig.adapter->disconnect());
    rig.adapter = std::make_shared<BinanceLiveExchange>(rig.venue.endpoints(), quiet(), rig.clock);
    await(rig.adapter->connect(QStringLiteral("ETHUSDT"), creds()));
    const std::optional<Order> found = await(rig.adapter->findOrder(r.clientId, r.symbol));
    ASSERT_TRUE(found.has_value());
    EXPECT_FALSE(found->exitRefusal.has_value());
    const auto stops = rig.venue.rest.requests(QStringLiteral("/fapi/v1/algoOrder"));
    ASSERT_EQ(stops.size(), 1);
    EXPECT_EQ(stops[0].queryValue(QStringLiteral("symbol")), QStringLiteral("BTCUSDT"));
    EXPECT_EQ(stops[0].queryValue(QStringLiteral("triggerPrice")), QStringLiteral("64000"));
}

namespace {

// A market order with exits, filled by the venue, whose answer the venue's time-out (-1007) lost.
OrderRequest loseAnOrder(Rig &rig, Side side, const QString &clientId, std::optional<double> takeProfit,
                         std::optional<double> stopLoss)
{
    rig.venue.answerNextOrderWith = FakeReply::json(FakeBinance::backendTimeout(), 408);
    auto r = request(side, OrderType::market, 0.012);
    r.clientId = clientId;
    r.takeProfit = takeProfit;
    r.stopLoss = stopLoss;
    EXPECT_EQ(errorOf([&] { await(rig.adapter->place(r)); }).kind(), ExchangeError::Kind::outcomeUnknown);
    return r;
}

// The close-position exits the venue holds, as "<type> <side> <trigger>", sorted.
QStringList closeExits(const FakeBinance &venue)
{
    QStringList out;
    for (const auto &row : venue.algoOrders)
        if (row.value("closePosition", false))
            out << QString::fromStdString(row["orderType"].get<std::string>() + " " + row["side"].get<std::string>() + " "
                                          + row["triggerPrice"].get<std::string>());
    out.sort();
    return out;
}

int requestsOf(const FakeHttpServer &server, const QByteArray &method, const QString &path)
{
    int n = 0;
    for (const auto &r : server.requests(path))
        n += r.method == method ? 1 : 0;
    return n;
}

} // namespace

// An order whose answer was lost may be found after the trader has closed what it opened, or
// turned the other way: close-position exits sent then would rest on the account and close the
// trader's next position at the old levels. They go out only for a position on the order's side,
// as the venue lists it after the look-up.
TEST(BinanceAdapter, AnOrderFoundLateGetsItsExitsOnlyForAPositionOnItsSide)
{
    const std::optional<QString> noPosition = QStringLiteral(
        "Binance order placed, but its take-profit and stop-loss were not sent: the account holds no position on the "
        "order's side.");
    struct Case {
        const char *name;
        Side side;
        QByteArray position; // what positionRisk reads once the order is lost
        bool traderCloses;   // the trader closes the long through the desk first
        QStringList exits;   // the close-position exits standing after the look-up
        std::optional<QString> refusal;
    };
    const std::vector<Case> cases = {
        {"a buy, the trader closed the long", Side::buy, FakeBinance::flatPositionRisk(), true, {}, noPosition},
        {"a buy, the account turned short", Side::buy, FakeBinance::shortPositionRisk(), false, {}, noPosition},
        {"a sell, the account long", Side::sell, FakeBinance::positionRisk(), false, {}, noPosition},
        {"a buy, the long stands", Side::buy, FakeBinance::positionRisk(), false,
         {QStringLiteral("STOP_MARKET SELL 64000"), QStringLiteral("TAKE_PROFIT_MARKET SELL 70000")}, std::nullopt},
        {"a sell, the short stands", Side::sell, FakeBinance::shortPositionRisk(), false,
         {QStringLiteral("STOP_MARKET BUY 66000"), QStringLiteral("TAKE_PROFIT_MARKET BUY 60000")}, std::nullopt},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.connect(creds());
        const bool buy = c.side == Side::buy;
        const OrderRequest r = loseAnOrder(rig, c.side, QStringLiteral("VDLATESIDE00000000000%1").arg(++n),
                                           buy ? 70000 : 60000, buy ? 64000 : 66000);
        if (c.traderCloses) // the close reads the long it closes
            await(rig.adapter->closePosition(QStringLiteral("BTCUSDT")));
        rig.venue.rest.setReply("GET", QStringLiteral("/fapi/v2/positionRisk"), FakeReply::json(c.position));
        rig.venue.rest.clearRequests();

        const std::optional<Order> found = await(rig.adapter->findOrder(r.clientId, r.symbol));
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->status, OrderStatus::filled);
        EXPECT_EQ(found->exitRefusal, c.refusal);
        EXPECT_EQ(closeExits(rig.venue), c.exits);
        EXPECT_EQ(requestsOf(rig.venue.rest, "POST", QStringLiteral("/fapi/v1/algoOrder")), int(c.exits.size()));
        EXPECT_EQ(requestsOf(rig.venue.rest, "DELETE", QStringLiteral("/fapi/v1/algoOrder")), 0);
        // The position was read after the order was found, for the order's contract.
        const QStringList sent = paths(rig.venue.rest.requests());
        EXPECT_LT(sent.indexOf(QStringLiteral("GET /fapi/v1/order")), sent.indexOf(QStringLiteral("GET /fapi/v2/positionRisk")));
        EXPECT_EQ(rig.venue.rest.requests(QStringLiteral("/fapi/v2/positionRisk")).value(0).queryValue(QStringLiteral("symbol")),
                  QStringLiteral("BTCUSDT"));

        // Once settled, a second look-up sends nothing, whatever the position does.
        rig.venue.rest.setReply("GET", QStringLiteral("/fapi/v2/positionRisk"), FakeReply::json(FakeBinance::positionRisk()));
        rig.venue.rest.clearRequests();
        const std::optional<Order> again = await(rig.adapter->findOrder(r.clientId, r.symbol));
        ASSERT_TRUE(again.has_value());
        EXPECT_FALSE(again->exitRefusal.has_value());
        EXPECT_EQ(rig.venue.rest.requestCount(QStringLiteral("/fapi/v1/algoOrder")), 0);
    }

    // A position that cannot be read sends nothing: the exits are named as not sent.
    Rig rig;
    rig.connect(creds());
    const OrderRequest r = loseAnOrder(rig, Side::buy, QStringLiteral("VDLATESIDE000000000009"), std::nullopt, 64000);
    rig.venue.rest.enqueue("GET", QStringLiteral("/fapi/v2/positionRisk"),
                           FakeReply::json(fixture(QStringLiteral("venues/binance/error_503_serviceUnavailable.json")), 503));
    const std::optional<Order> found = await(rig.adapter->findOrder(r.clientId, r.symbol));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->exitRefusal, std::optional<QString>(QStringLiteral(
                                      "Binance order placed, but its stop-loss was not sent: reading the position was "
                                      "refused: Service Unavailable.")));
    EXPECT_EQ(rig.venue.rest.requestCount(QStringLiteral("/fapi/v1/algoOrder")), 0);
    EXPECT_TRUE(closeExits(rig.venue).isEmpty());
}

// The trader may set the position's exits while the order's answer is lost: what the look-up then
// sends never loosens them. A stop at least as tight (higher for a long, lower for a short) stands
// untouched; a take-profit that stands is kept; a looser stop makes way as place() would have it.
TEST(BinanceAdapter, AnOrderFoundLateNeverLoosensTheExitsThePositionHolds)
{
    const QString stopHeld = QStringLiteral(
        "Binance order placed, but its stop-loss was not sent: the position holds one at least as tight.");
    const QString takeProfitHeld = QStringLiteral(
        "Binance order placed, but its take-profit was not sent: the position holds one already.");
    const QString bothHeld = QStringLiteral("Binance order placed, but its take-profit and stop-loss were not sent: the "
                                            "position holds its own, the stop-loss at least as tight.");
    struct Case {
        const char *name;
        Side side;
        std::optional<double> askedTP, askedSL;   // sent with the lost order
        std::optional<double> traderTP, traderSL; // set on the position before the look-up
        QStringList exits;                        // standing after the look-up
        int cancels;                              // exits the look-up cancelled
        std::optional<QString> refusal;
    };
    const std::vector<Case> cases = {
        {"a long's tighter stop stands", Side::buy, std::nullopt, 64000, std::nullopt, 64500,
         {QStringLiteral("STOP_MARKET SELL 64500")}, 0, stopHeld},
        {"a long's stop at the asked price stands", Side::buy, std::nullopt, 64000, std::nullopt, 64000,
         {QStringLiteral("STOP_MARKET SELL 64000")}, 0, std::nullopt},
        {"a long's looser stop makes way", Side::buy, std::nullopt, 64000, std::nullopt, 63500,
         {QStringLiteral("STOP_MARKET SELL 64000")}, 1, std::nullopt},
        {"a short's tighter stop stands", Side::sell, std::nullopt, 66000, std::nullopt, 65500,
         {QStringLiteral("STOP_MARKET BUY 65500")}, 0, stopHeld},
        {"a short's looser stop makes way", Side::sell, std::nullopt, 66000, std::nullopt, 66500,
         {QStringLiteral("STOP_MARKET BUY 66000")}, 1, std::nullopt},
        {"the trader's take-profit stands, a looser stop makes way", Side::buy, 70000, 64000, 69000, 63000,
         {QStringLiteral("STOP_MARKET SELL 64000"), QStringLiteral("TAKE_PROFIT_MARKET SELL 69000")}, 1, takeProfitHeld},
        {"both of the trader's exits stand", Side::buy, 70000, 64000, 71000, 64500,
         {QStringLiteral("STOP_MARKET SELL 64500"), QStringLiteral("TAKE_PROFIT_MARKET SELL 71000")}, 0, bothHeld},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.venue.rest.setReply("GET", QStringLiteral("/fapi/v2/positionRisk"),
                                FakeReply::json(c.side == Side::buy ? FakeBinance::positionRisk()
                                                                     : FakeBinance::shortPositionRisk()));
        rig.connect(creds());
        const OrderRequest r = loseAnOrder(rig, c.side, QStringLiteral("VDLATETIGHT0000000000%1").arg(++n), c.askedTP,
                                           c.askedSL);
        await(rig.adapter->setTPSL(QStringLiteral("BTCUSDT"), c.traderTP, c.traderSL));
        rig.venue.rest.clearRequests();

        const std::optional<Order> found = await(rig.adapter->findOrder(r.clientId, r.symbol));
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->exitRefusal, c.refusal);
        EXPECT_EQ(closeExits(rig.venue), c.exits);
        EXPECT_EQ(requestsOf(rig.venue.rest, "DELETE", QStringLiteral("/fapi/v1/algoOrder")), c.cancels);
        EXPECT_EQ(requestsOf(rig.venue.rest, "POST", QStringLiteral("/fapi/v1/algoOrder")), c.cancels)
            << "an exit goes out only in place of a looser one";
    }
}

namespace {

// Position Information V2 of one BTCUSDT position of `amount` (negative: a short) at 65000, 20x,
// cross: the documented one-way example with the values changed.
QByteArray positionOf(const char *amount)
{
    return QByteArray::fromStdString(
        FakeBinance::documented(QStringLiteral("positionRisk_oneway.json"),
                                {{"symbol", "BTCUSDT"}, {"positionAmt", amount}, {"entryPrice", "65000.0"},
                                 {"markPrice", "65100.5"}, {"leverage", "20"}, {"marginType", "cross"},
                                 {"isolatedMargin", "0.00000000"}})
            .dump());
}

} // namespace

// The close lists the open algo orders and cancels each with its own request. A take-profit that
// triggers between the list and its cancel is answered "Unknown order sent." (-2011): it is gone,
// which is what the cancel was for, and the stop-loss after it is cancelled all the same, so no
// close-position stop is left on the flat account to close the trader's next position. A cancel
// that truly fails is named, and the others still go. Cancel-all runs the same loop.
TEST(BinanceAdapter, EveryExitIsCancelledWhateverBecomesOfOne)
{
    const auto serviceUnavailable =
        FakeReply::json(fixture(QStringLiteral("venues/binance/error_503_serviceUnavailable.json")), 503);
    struct Case {
        const char *name;
        bool close; // else cancel-all
        bool takeProfitTriggers;
        std::optional<FakeReply> takeProfitCancel; // the venue's answer to the take-profit's cancel
        std::optional<ExchangeError> error;
        int standing; // algo orders left at the venue
    };
    const std::vector<Case> cases = {
        {"close, the take-profit already gone", true, true, std::nullopt, std::nullopt, 0},
        {"cancel-all, the take-profit already gone", false, true, std::nullopt, std::nullopt, 0},
        {"close, the take-profit's cancel fails", true, false, serviceUnavailable,
         ExchangeError::api(QStringLiteral("Binance position closed, but cancelling its take-profit at 70000 was refused: "
                                           "Service Unavailable")),
         1},
        {"cancel-all, the take-profit's cancel fails", false, false, serviceUnavailable,
         ExchangeError::api(QStringLiteral("Binance cancelled the open orders, but cancelling its take-profit at 70000 "
                                           "was refused: Service Unavailable")),
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.connect(creds());
        await(rig.adapter->setTPSL(QStringLiteral("BTCUSDT"), 70000, 60000));
        ASSERT_EQ(closeExits(rig.venue), (QStringList{"STOP_MARKET SELL 60000", "TAKE_PROFIT_MARKET SELL 70000"}));
        const QString takeProfitId = QString::number(rig.venue.algoOrders.at(0)["algoId"].get<qint64>());
        const QString stopId = QString::number(rig.venue.algoOrders.at(1)["algoId"].get<qint64>());
        // The take-profit triggers just before its cancel arrives: the venue no longer holds it.
        QObject guard;
        if (c.takeProfitTriggers)
            QObject::connect(&rig.venue.rest, &FakeHttpServer::requestReceived, &guard, [&](const RecordedRequest &r) {
                if (r.method == "DELETE" && r.queryValue(QStringLiteral("algoId")) == takeProfitId)
                    std::erase_if(rig.venue.algoOrders, [&](const nlohmann::json &row) {
                        return QString::number(row["algoId"].get<qint64>()) == takeProfitId;
                    });
            });
        if (c.takeProfitCancel)
            rig.venue.rest.enqueue("DELETE", QStringLiteral("/fapi/v1/algoOrder"), *c.takeProfitCancel);
        rig.venue.rest.clearRequests();

        const auto call = [&] {
            if (c.close)
                await(rig.adapter->closePosition(QStringLiteral("BTCUSDT")));
            else
                await(rig.adapter->cancelAll(QStringLiteral("BTCUSDT")));
        };
        if (c.error)
            EXPECT_EQ(errorOf(call), *c.error);
        else
            EXPECT_NO_THROW(call());
        QStringList cancelled;
        for (const auto &r : rig.venue.rest.requests(QStringLiteral("/fapi/v1/algoOrder")))
            if (r.method == "DELETE")
                cancelled << r.queryValue(QStringLiteral("algoId"));
        EXPECT_EQ(cancelled, (QStringList{takeProfitId, stopId})) << "both cancels sent, the stop-loss's too";
        EXPECT_EQ(int(rig.venue.algoOrders.size()), c.standing);
        EXPECT_EQ(rig.venue.algoCount(QStringLiteral("STOP_MARKET")), 0) << "no stop left on the account";
    }
}

// The close is sized from the position as the venue reads it when the close goes (Position
// Information V2 for the contract), not from the last poll: a fill the poll has not read is closed
// with the rest, a position the poll has not seen yet is closed, and one already gone is "No Binance
// position" with nothing sent.
TEST(BinanceAdapter, TheCloseIsSizedFromTheAccountAsItStandsNow)
{
    struct Case {
        const char *name;
        QByteArray polled; // what the last poll read
        QByteArray now;    // what the venue holds when the close goes
        const char *side;
        const char *quantity; // nullptr: nothing sent
    };
    const std::vector<Case> cases = {
        {"a fill the poll has not read", positionOf("0.012"), positionOf("0.020"), "SELL", "0.02"},
        {"a position the poll has not seen", FakeBinance::flatPositionRisk(), positionOf("-0.012"), "BUY", "0.012"},
        {"a position gone since the poll", positionOf("0.012"), FakeBinance::flatPositionRisk(), nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.venue.rest.setReply("GET", QStringLiteral("/fapi/v2/positionRisk"), FakeReply::json(c.polled));
        rig.connect(creds());
        rig.venue.rest.setReply("GET", QStringLiteral("/fapi/v2/positionRisk"), FakeReply::json(c.now));
        rig.venue.rest.clearRequests();

        if (!c.quantity) {
            EXPECT_EQ(errorOf([&] { await(rig.adapter->closePosition(QStringLiteral("BTCUSDT"))); }),
                      ExchangeError::rejected(QStringLiteral("No Binance position")));
            EXPECT_EQ(paths(rig.venue.rest.requests()), QStringList{QStringLiteral("GET /fapi/v2/positionRisk")});
            continue;
        }
        await(rig.adapter->closePosition(QStringLiteral("BTCUSDT")));
        const QStringList sent = paths(rig.venue.rest.requests());
        ASSERT_GE(sent.size(), 2);
        EXPECT_EQ(sent[0], QStringLiteral("GET /fapi/v2/positionRisk"));
        EXPECT_EQ(rig.venue.rest.requests()[0].queryValue(QStringLiteral("symbol")), QStringLiteral("BTCUSDT"));
        EXPECT_EQ(sent[1], QStringLiteral("POST /fapi/v1/order"));
        const RecordedRequest close = rig.venue.rest.requests()[1];
        EXPECT_EQ(close.queryValue(QStringLiteral("side")), QString::fromLatin1(c.side));
        EXPECT_EQ(close.queryValue(QStringLiteral("type")), QStringLiteral("MARKET"));
        EXPECT_EQ(close.queryValue(QStringLiteral("quantity")), QString::fromLatin1(c.quantity));
        EXPECT_EQ(close.queryValue(QStringLiteral("reduceOnly")), QStringLiteral("true"));
    }

    // A position that cannot be read sends nothing: the read's failure is the close's.
    Rig rig;
    rig.connect(creds());
    rig.venue.rest.enqueue("GET", QStringLiteral("/fapi/v2/positionRisk"),
                           FakeReply::json(fixture(QStringLiteral("venues/binance/error_503_serviceUnavailable.json")), 503));
    rig.venue.rest.clearRequests();
    EXPECT_EQ(errorOf([&] { await(rig.adapter->closePosition(QStringLiteral("BTCUSDT"))); }),
              ExchangeError::api(QStringLiteral("Service Unavailable.")));
    EXPECT_EQ(paths(rig.venue.rest.requests()), QStringList{QStringLiteral("GET /fapi/v2/positionRisk")});
}

// A limit order whose answer was lost, found resting with nothing filled, gets its exits at the
// look-up as an answered one gets them at once: close-position exits standing on the flat account,
// to act on the position it opens. Never looser than what stands: a stop at least as tight stays.
// When it then fills, its exits protect the position and nothing is sent again.
TEST(BinanceAdapter, AnOrderFoundRestingGetsItsExitsAndKeepsThemOnceItFills)
{
    const QString stopHeld = QStringLiteral(
        "Binance order placed, but its stop-loss was not sent: the position holds one at least as tight.");
    struct Case {
        const char *name;
        std::optional<double> standingStop; // a close-position stop (SELL) already on the account
        QStringList exits;                  // standing after the look-up
        std::optional<QString> refusal;
    };
    const std::vector<Case> cases = {
        {"nothing stands", std::nullopt,
         {QStringLiteral("STOP_MARKET SELL 58000"), QStringLiteral("TAKE_PROFIT_MARKET SELL 70000")}, std::nullopt},
        {"a tighter stop stands", 59000,
         {QStringLiteral("STOP_MARKET SELL 59000"), QStringLiteral("TAKE_PROFIT_MARKET SELL 70000")}, stopHeld},
        {"a looser stop makes way", 57000,
         {QStringLiteral("STOP_MARKET SELL 58000"), QStringLiteral("TAKE_PROFIT_MARKET SELL 70000")}, std::nullopt},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.venue.rest.setReply("GET", QStringLiteral("/fapi/v2/positionRisk"), FakeReply::json(FakeBinance::flatPositionRisk()));
        if (c.standingStop)
            rig.venue.algoOrders.push_back(FakeBinance::algoRow(
                {{"algoId", 77}, {"orderType", "STOP_MARKET"}, {"symbol", "BTCUSDT"}, {"side", "SELL"},
                 {"triggerPrice", shortestText(*c.standingStop).toStdString()}, {"quantity", "0"},
                 {"closePosition", true}, {"workingType", "MARK_PRICE"}}));
        rig.connect(creds());
        rig.venue.answerNextOrderWith = FakeReply::json(FakeBinance::backendTimeout(), 408);
        auto r = request(Side::buy, OrderType::limit, 0.012, 60000);
        r.clientId = QStringLiteral("VDRESTING0000000000000%1").arg(++n);
        r.takeProfit = 70000;
        r.stopLoss = 58000;
        EXPECT_EQ(errorOf([&] { await(rig.adapter->place(r)); }).kind(), ExchangeError::Kind::outcomeUnknown);
        EXPECT_EQ(rig.venue.rest.requestCount(QStringLiteral("/fapi/v1/algoOrder")), 0);

        // Found resting: its exits land now, on the flat account.
        const std::optional<Order> found = await(rig.adapter->findOrder(r.clientId, r.symbol));
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->status, OrderStatus::new_);
        EXPECT_EQ(found->exitRefusal, c.refusal);
        EXPECT_EQ(closeExits(rig.venue), c.exits);

        // It fills: the position stands, guarded by those exits, and a second look-up sends nothing.
        const auto resting = std::find_if(rig.venue.plainOrders.begin(), rig.venue.plainOrders.end(),
                                          [&](const nlohmann::json &row) {
                                              return QString::fromStdString(row["clientOrderId"].get<std::string>()) == r.clientId;
                                          });
        ASSERT_NE(resting, rig.venue.plainOrders.end());
        nlohmann::json filled = *resting;
        filled["status"] = "FILLED";
        filled["executedQty"] = "0.012";
        rig.venue.plainOrders.erase(resting);
        rig.venue.doneOrders.push_back(filled);
        rig.venue.rest.setReply("GET", QStringLiteral("/fapi/v2/positionRisk"), FakeReply::json(positionOf("0.012")));
        rig.venue.rest.clearRequests();
        const std::optional<Order> again = await(rig.adapter->findOrder(r.clientId, r.symbol));
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->status, OrderStatus::filled);
        EXPECT_FALSE(again->exitRefusal.has_value());
        EXPECT_EQ(rig.venue.rest.requestCount(QStringLiteral("/fapi/v1/algoOrder")), 0);
        EXPECT_EQ(closeExits(rig.venue), c.exits) << "the long's closing side holds them";
    }
}

TEST(BinanceAdapter, AnIsolatedPositionShowsItsOwnMarginAndCountsInUsedMargin)
{
    // The account holds the connected contract as an isolated long: the account reply's total
    // initial margin leaves it out, its positionRisk row holds what it has.
    Rig rig;
    nlohmann::json account = nlohmann::json::parse(FakeBinance::account().toStdString());
    account["totalInitialMargin"] = "0.00000000";
    account["positions"][0]["isolated"] = true;
    account["positions"][0]["initialMargin"] = "39.06";
    account["positions"][0]["positionInitialMargin"] = "39.06";
    account["positions"][0]["openOrderInitialMargin"] = "0";
    nlohmann::json risk = nlohmann::json::parse(FakeBinance::positionRisk().toStdString());
    risk[0]["marginType"] = "isolated";
    risk[0]["isolatedMargin"] = "40.26600000";
    risk[0]["isolatedWallet"] = "39.06";
    rig.venue.rest.setReply("GET", QStringLiteral("/fapi/v2/account"), FakeReply::json(QByteArray::fromStdString(account.dump())));
    rig.venue.rest.setReply("GET", QStringLiteral("/fapi/v2/positionRisk"), FakeReply::json(QByteArray::fromStdString(risk.dump())));
    rig.connect(creds());

    const EngineSnapshot s = rig.snap();
    ASSERT_EQ(s.positions.size(), 1u);
    EXPECT_DOUBLE_EQ(s.positions[0].margin, 40.266);
    EXPECT_DOUBLE_EQ(s.balance.usedMargin, 40.266);
}

TEST(BinanceAdapter, DocumentedStatusUnknownAnswersLeaveAWriteUnknown)
{
    // The venue's own words decide: its 503 "Unknown error, please check your request or try
    // again later." and its -1006 / -1007 leave a write unknown (it may have been carried out),
    // whatever code or status comes with them; its other 503 answers are documented failures,
    // and any code of its own is a refusal.
    const auto body = [](const char *file) { return fixture(QStringLiteral("venues/binance/%1").arg(QLatin1String(file))); };
    const auto msgOnly = [&](const char *file) {
        nlohmann::json value = nlohmann::json::parse(body(file).toStdString());
        value.erase("code");
        return QByteArray::fromStdString(value.dump());
    };
    const QString unknownText = QStringLiteral("Unknown error, please check your request or try again later.");
    const QString unavailable = QStringLiteral("Service Unavailable.");
    const QString internal = QStringLiteral("Internal error; unable to process your request. Please try again.");
    const QString throttled = QStringLiteral(
        "Request throttled by system-level protection. Reduce-only/close-position orders are exempt. Please try again.");
    const QString unexpected =
        QStringLiteral("An unexpected response was received from the message bus. Execution status unknown.");
    const QString timeout = QStringLiteral(
        "Timeout waiting for response from backend server. Send status unknown; execution status unknown.");
    struct Case {
        const char *name;
        FakeReply reply;
        ExchangeError expected;
    };
    const std::vector<Case> cases = {
        {"503 unknown, with a code", FakeReply::json(body("error_503_unknown.json"), 503), ExchangeError::outcomeUnknown(unknownText)},
        {"503 unknown, message alone", FakeReply::json(msgOnly("error_503_unknown.json"), 503), ExchangeError::outcomeUnknown(unknownText)},
        {"503 unknown, as plain text", FakeReply::html(unknownText.toUtf8(), 503), ExchangeError::outcomeUnknown(QStringLiteral("HTTP 503"))},
        {"503 service unavailable, with a code", FakeReply::json(body("error_503_serviceUnavailable.json"), 503), ExchangeError::api(unavailable)},
        {"503 service unavailable, message alone", FakeReply::json(msgOnly("error_503_serviceUnavailable.json"), 503), ExchangeError::network(unavailable)},
        {"503 service unavailable, as plain text", FakeReply::html(unavailable.toUtf8(), 503), ExchangeError::network(unavailable)},
        {"503 internal error, with a code", FakeReply::json(body("error_503_internal.json"), 503), ExchangeError::api(internal)},
        {"503 internal error, message alone", FakeReply::json(msgOnly("error_503_internal.json"), 503), ExchangeError::network(internal)},
        {"503 throttled (-1008)", FakeReply::json(body("error_503_throttled.json"), 503), ExchangeError::api(throttled)},
        {"-1006 at 200", FakeReply::json(body("error_unexpectedResponse.json")), ExchangeError::outcomeUnknown(unexpected)},
        {"-1006 at 500", FakeReply::json(body("error_unexpectedResponse.json"), 500), ExchangeError::outcomeUnknown(unexpected)},
        {"-1007 at 408", FakeReply::json(body("error_timeout.json"), 408), ExchangeError::outcomeUnknown(timeout)},
        {"-1007 at 503", FakeReply::json(body("error_timeout.json"), 503), ExchangeError::outcomeUnknown(timeout)},
        // 408 is that time-out told by the status: no body, a gateway's text, a message without
        // a code or even a refusal's code next to it leave the write as unknown as -1007 does.
        {"408 with no body", FakeReply::withStatus(408), ExchangeError::outcomeUnknown(QStringLiteral("HTTP 408"))},
        {"408 as plain text", FakeReply::html("Request Timeout", 408), ExchangeError::outcomeUnknown(QStringLiteral("HTTP 408"))},
        {"408, the time-out's message alone", FakeReply::json(msgOnly("error_timeout.json"), 408), ExchangeError::outcomeUnknown(timeout)},
        {"408 with a refusal's code", FakeReply::json(body("error_marginInsufficient.json"), 408),
         ExchangeError::outcomeUnknown(QStringLiteral("Margin is insufficient."))},
    };
    for (const char *what : {"place", "cancel"}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(what) + ": " + c.name);
            Rig rig;
            rig.connect(creds());
            const bool place = QByteArray(what) == "place";
            const QString path = QStringLiteral("/fapi/v1/order");
            rig.venue.rest.setHandler(place ? "POST" : "DELETE", path, [reply = c.reply](const RecordedRequest &) { return reply; });
            const auto error = errorOf([&] {
                if (place)
                    await(rig.adapter->place(request(Side::buy, OrderType::market, 0.012)));
                else
                    await(rig.adapter->cancel(QStringLiteral("8389765001"), QStringLiteral("BTCUSDT")));
            });
            EXPECT_EQ(error, c.expected) << error.description().toStdString();
            int writes = 0;
            for (const auto &r : rig.venue.rest.requests(path))
                writes += r.method != "GET";
            EXPECT_EQ(writes, 1) << "sent once, never again";
        }
    }

    // A read is never carried out "in part": the same 503 or 408 on a look-up is no answer,
    // never a lost write.
    Rig rig;
    rig.connect(creds());
    for (const FakeReply &reply : {FakeReply::json(msgOnly("error_503_unknown.json"), 503), FakeReply::withStatus(408)}) {
        rig.venue.rest.enqueue("GET", QStringLiteral("/fapi/v1/order"), reply);
        EXPECT_EQ(errorOf([&] { await(rig.adapter->findOrder(QStringLiteral("VD0000000000000000000000"), QStringLiteral("BTCUSDT"))); })
                      .kind(),
                  ExchangeError::Kind::network)
            << reply.status;
    }
}

TEST(BinanceAdapter, AVenueCodeReadsAlikeHoweverWrittenAndAtAnyStatus)
{
    // -2019, "-2019" and -2019.0 are one code: a refusal of the order at 200 as at 400; the
    // look-up's "no such order" (-2013) is an answer at 200 as at 400; the venue's time-out
    // (-1007) leaves a write unknown at 200 as at 503.
    const auto spelled = [](const char *file, const nlohmann::json &code) {
        nlohmann::json value = nlohmann::json::parse(fixture(QStringLiteral("venues/binance/%1").arg(QLatin1String(file))).toStdString());
        value["code"] = code;
        return QByteArray::fromStdString(value.dump());
    };
    for (const int status : {200, 400, 503}) {
        for (const auto &[refusal, notFound, timeout] :
             {std::tuple{nlohmann::json(-2019), nlohmann::json(-2013), nlohmann::json(-1007)},
              std::tuple{nlohmann::json("-2019"), nlohmann::json("-2013"), nlohmann::json("-1007")},
              std::tuple{nlohmann::json(-2019.0), nlohmann::json(-2013.0), nlohmann::json(-1007.0)}}) {
            SCOPED_TRACE(std::to_string(status) + " " + refusal.dump());
            Rig rig;
            rig.connect(creds());
            rig.venue.rest.enqueue("POST", QStringLiteral("/fapi/v1/order"),
                                   FakeReply::json(spelled("error_marginInsufficient.json", refusal), status));
            EXPECT_EQ(errorOf([&] { await(rig.adapter->place(request(Side::buy, OrderType::market, 0.012))); }),
                      ExchangeError::api(QStringLiteral("Margin is insufficient.")));
            rig.venue.rest.enqueue("POST", QStringLiteral("/fapi/v1/order"),
                                   FakeReply::json(spelled("error_timeout.json", timeout), status));
            EXPECT_EQ(errorOf([&] { await(rig.adapter->place(request(Side::buy, OrderType::market, 0.012))); }).kind(),
                      ExchangeError::Kind::outcomeUnknown);
            if (status == 503)
                continue; // a look-up's answer comes at 200 or 400
            rig.venue.rest.enqueue("GET", QStringLiteral("/fapi/v1/order"),
                                   FakeReply::json(spelled("error_noSuchOrder.json", notFound), status));
            EXPECT_EQ(await(rig.adapter->findOrder(QStringLiteral("VD0000000000000000000000"), QStringLiteral("BTCUSDT"))),
                      std::nullopt);
        }
    }
}

TEST(BinanceAdapter, SignedRequestsCarryTheDesksReceiveWindowAndTheSettleWindowFollowsIt)
{
    LivePeriods periods = quiet();
    periods.receiveWindow = 1234ms;
    periods.listingLag = 20ms;
    Rig rig(periods);
    rig.connect(creds());
    EXPECT_EQ(rig.adapter->settleWindow(), 1254ms);
    await(rig.adapter->place(request(Side::buy, OrderType::limit, 0.012, 60000)));
    await(rig.adapter->cancelAll(QStringLiteral("BTCUSDT")));
    const auto sent = rig.venue.rest.requests();
    ASSERT_FALSE(sent.isEmpty());
    int writes = 0;
    for (const auto &r : sent) {
        if (!r.rawQuery.contains("signature="))
            continue;
        writes += r.method != "GET";
        EXPECT_EQ(r.queryValue(QStringLiteral("recvWindow")), QStringLiteral("1234")) << r.method.toStdString() << " " << r.path.toStdString();
        EXPECT_TRUE(FakeBinance::signatureValid(r, kSecret));
    }
    EXPECT_GE(writes, 2);

    // Left to the venue's defaults: its 5000 ms window and the desk's allowance for its look-ups.
    Rig plain;
    EXPECT_EQ(plain.adapter->settleWindow(), binance::defaultRecvWindow + binance::listingLag);
    EXPECT_EQ(plain.adapter->settleWindow(), 15000ms);
}
