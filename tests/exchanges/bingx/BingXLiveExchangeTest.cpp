// The BingX adapter against its fake venue on loopback: connect, stream, poll and trading.

#include "exchanges/bingx/BingXLiveExchange.h"
#include "exchanges/LiveRuntime.h"
#include "fakes/bingx/FakeBingX.h"
#include "TestSupport.h"

#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QUrlQuery>
#include <gtest/gtest.h>

#include <functional>

using namespace vellandor;
using namespace vellandor::test;
using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace {

const QString secret = QStringLiteral("SECRET");

LivePeriods fastPeriods()
{
    LivePeriods p;
    p.poll = 40ms;
    p.ping = 60s;
    p.reconnect = 50ms;
    return p;
}

Credentials keys(bool testnet = false) { return Credentials{"KEY", secret, std::nullopt, testnet}; }

// The signed text of a recorded request: the query of GET/DELETE, the body of POST.
QString signedText(const RecordedRequest &r)
{
    return r.method == "POST" ? QString::fromUtf8(r.body) : QString::fromUtf8(r.rawQuery);
}

// The signed text without its signature; fails the test unless the signature is last and valid.
QString verifySignature(const RecordedRequest &r)
{
    const QString text = signedText(r);
    const qsizetype at = text.lastIndexOf(QStringLiteral("&signature="));
    EXPECT_GT(at, 0) << text.toStdString();
    if (at <= 0)
        return {};
    const QString head = text.left(at);
    const QString sig = text.mid(at + 11);
    const QString mac = QString::fromLatin1(
        QMessageAuthenticationCode::hash(head.toUtf8(), secret.toUtf8(), QCryptographicHash::Sha256).toHex());
    EXPECT_EQ(sig, mac) << "signature must be the last pair and valid";
    EXPECT_EQ(r.header("X-BX-APIKEY"), "KEY");
    return head;
}

QList<RecordedRequest> requestsOf(const FakeHttpServer &http, const QByteArray &method, const QString &path)
{
    QList<RecordedRequest> out;
    for (const RecordedRequest &r : http.requests(path))
        if (r.method == method)
            out << r;
    return out;
}

class BingXAdapter : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake.scriptPublic();
        fake.scriptAccount(Json{{"balance", {{"equity", "1200"}, {"availableMargin", "900"}}}},
                           Json::array({{{"symbol", "BTC-USDT"}, {"positionAmt", "0.3"}, {"avgPrice", "64000"}}}),
                           Json::array({{{"orderId", "77"}, {"symbol", "BTC-USDT"}, {"side", "BUY"}, {"type", "LIMIT"}}}));
        fake.scriptOrderAccepted("123");
        clock = std::make_shared<ManualClock>(1700000000.5);
        ex = BingXLiveExchange::create(fake.endpoints(), fastPeriods(), clock);
    }
    void TearDown() override
    {
        if (ex)
            await(ex->disconnect());
        drainEvents();
    }
    EngineSnapshot snap() { return await(ex->snapshot()); }
    void connectLive()
    {
        await(ex->connect("BTCUSDT", keys()));
        ASSERT_TRUE(spinUntil([&] { return !snap().positions.empty(); }));
    }

    FakeBingX fake;
    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<BingXLiveExchange> ex;
};

} // namespace

TEST_F(BingXAdapter, PublicConnectFillsMarketDataAndSubscribesThreeStreams)
{
    await(ex->connect("BTCUSDT", std::nullopt));
    const EngineSnapshot s = snap();
    EXPECT_EQ(s.connection, ConnectionState::connected);
    EXPECT_EQ(s.status, "BingX public");
    ASSERT_FALSE(s.book.bids.empty());
    EXPECT_EQ(s.book.bids.front().price, 64999.5);
    EXPECT_EQ(s.ticker.mark, 65000);
    EXPECT_NEAR(s.ticker.change24h, 0.05, 1e-9);
    ASSERT_EQ(s.trades.size(), 3u); // the venue lists newest first; the tape keeps oldest first
    EXPECT_EQ(s.trades[0].price, 65001);
    EXPECT_EQ(s.trades[2].price, 65003);
    EXPECT_EQ(s.ticker.nextFunding, 1700006400.0); // the venue's next settlement

    const auto depth = fake.http.requests(bingx::depthPath);
    ASSERT_FALSE(depth.isEmpty());
    EXPECT_EQ(depth.front().queryValue("symbol"), "BTC-USDT");
    EXPECT_EQ(depth.front().queryValue("limit"), "20");
    EXPECT_EQ(fake.http.requests(bingx::tradesPath).front().queryValue("limit"), "80");
    for (const RecordedRequest &r : fake.http.requests())
        EXPECT_FALSE(r.hasHeader("X-BX-APIKEY")) << r.path.toStdString();

    ASSERT_TRUE(spinUntil([&] { return fake.ws.received().size() >= 3; }));
    EXPECT_EQ(fake.ws.openedUrls().front().path(), "/swap-market");
    QStringList types;
    for (const QString &text : fake.ws.received().mid(0, 3))
        types << QString::fromStdString(Json::parse(text.toStdString())["dataType"].get<std::string>());
    EXPECT_EQ(types, (QStringList{"BTC-USDT@depth20@500ms", "BTC-USDT@ticker", "BTC-USDT@trade"}));
}

TEST_F(BingXAdapter, KeyedConnectSignsTheBalanceCheckAndPollsTheAccount)
{
    await(ex->connect("BTCUSDT", keys()));
    EXPECT_EQ(snap().status, "BingX mainnet");
    const RecordedRequest first = fake.http.requests().front();
    EXPECT_EQ(first.path, bingx::balancePath);
    EXPECT_EQ(verifySignature(first), "recvWindow=5000&timestamp=1700000000500");

    ASSERT_TRUE(spinUntil([&] { return !snap().orders.empty(); }));
    const EngineSnapshot s = snap();
    EXPECT_EQ(s.balance.equity, 1200);
    EXPECT_EQ(s.balance.available, 900);
    EXPECT_EQ(s.orders.front().id, "77");
    ASSERT_EQ(s.positions.size(), 1u);
    EXPECT_EQ(s.positions.front().id, "BTC-USDT-buy");
    for (const auto &r : fake.http.requests(bingx::positionsPath))
        EXPECT_TRUE(verifySignature(r).contains("symbol=BTC-USDT"));
}

TEST_F(BingXAdapter, HedgeModeAccountStaysDisconnectedAndSendsNoOrder)
{
    fake.setHedgeMode();
    try {
        await(ex->connect("BTCUSDT", keys()));
        FAIL() << "a hedge-mode account must be refused";
    } catch (const ExchangeError &e) {
        EXPECT_EQ(e.kind(), ExchangeError::Kind::rejected);
        EXPECT_TRUE(e.description().contains("BingX account is in hedge mode")) << e.description().toStdString();
        EXPECT_EQ(snap().status, e.description());
    }
    EXPECT_EQ(snap().connection, ConnectionState::disconnected);
    const auto read = requestsOf(fake.http, "GET", bingx::positionModePath);
    ASSERT_EQ(read.size(), 1);
    EXPECT_EQ(verifySignature(read[0]), "recvWindow=5000&timestamp=1700000000500");
    // Nothing but reads went out, no stream was opened and no poll runs.
    drainEvents();
    for (const RecordedRequest &r : fake.http.requests())
        EXPECT_EQ(r.method, "GET") << r.path.toStdString();
    EXPECT_EQ(fake.ws.connectionCount(), 0);
    EXPECT_EQ(fake.http.requestCount(bingx::positionsPath), 0);

    // The text form "false" and the boolean false are both one-way.
    EXPECT_FALSE(bingx::dualSidePosition(Json::parse(R"({"code":0,"data":{"dualSidePosition":"false"}})")));
    EXPECT_FALSE(bingx::dualSidePosition(Json::parse(R"({"code":0,"data":{"dualSidePosition":false}})")));
    EXPECT_TRUE(bingx::dualSidePosition(Json::parse(R"({"code":0,"data":{"dualSidePosition":true}})")));
}

TEST_F(BingXAdapter, PublicReadsCarryTheTimestampTheVenueRequires)
{
    // The venue refuses the old form.
    auto probe = LiveRuntime::create(QStringLiteral("probe"));
    const QByteArray old =
        await(probe->data(LiveRequest::get(VenueEndpoints::join(fake.http.baseUrl(), bingx::depthPath, "symbol=BTC-USDT"))));
    EXPECT_EQ(Json::parse(old.toStdString())["code"], 109400);

    await(ex->connect("BTCUSDT", std::nullopt));
    for (const QString &path : {bingx::depthPath, bingx::premiumPath, bingx::tickerPath, bingx::tradesPath}) {
        const auto sent = fake.http.requests(path);
        ASSERT_FALSE(sent.isEmpty()) << path.toStdString();
        EXPECT_EQ(sent.back().queryValue("timestamp"), "1700000000500") << path.toStdString();
    }
    EXPECT_EQ(snap().trades.size(), 3u);
}

TEST_F(BingXAdapter, DemoKeysUseTheDemoHostForEveryRequest)
{
    FakeHttpServer demoHost;
    VenueEndpoints e = fake.endpoints();
    e.demoRest = demoHost.baseUrl();
    demoHost.setReply("", bingx::balancePath, FakeReply::json(FakeBingX::ok(Json::object())));
    demoHost.setReply("", bingx::positionModePath, FakeReply::json(FakeBingX::ok({{"dualSidePosition", "false"}})));
    demoHost.setHandler("GET", bingx::depthPath, [](const RecordedRequest &) { return FakeReply::json(FakeBingX::ok({{"bids", Json::array()}})); });
    ex = BingXLiveExchange::create(e, fastPeriods(), clock);
    await(ex->connect("BTCUSDT", keys(true)));
    EXPECT_EQ(snap().status, "BingX demo");
    ASSERT_TRUE(spinUntil([&] { return demoHost.requestCount(bingx::depthPath) > 0; }));
    EXPECT_EQ(fake.http.requestCount(), 0);
    ASSERT_TRUE(spinUntil([&] { return fake.ws.connectionCount() == 1; }));
}

TEST_F(BingXAdapter, RefusedConnectLeavesStateAsDocumented)
{
    EXPECT_THROW(await(ex->connect("BTCUSDT", Credentials{"KEY", "", std::nullopt, false})), ExchangeError);
    EXPECT_EQ(snap().status, "BingX idle");
    EXPECT_EQ(fake.http.requestCount(), 0);

    fake.http.setReply("GET", bingx::balancePath, FakeReply::json(FakeBingX::refusal(100413, "Incorrect apiKey")));
    try {
        await(ex->connect("BTCUSDT", keys()));
        FAIL() << "a refused key check must fail the connect";
    } catch (const ExchangeError &e) {
        EXPECT_EQ(e.kind(), ExchangeError::Kind::api);
        EXPECT_EQ(e.payload(), "Incorrect apiKey");
        EXPECT_FALSE(e.description().contains(secret));
    }
    EXPECT_EQ(snap().connection, ConnectionState::connecting);
    EXPECT_EQ(snap().status, QStringLiteral("BingX connecting\u2026"));
    waitPeriods(fastPeriods().reconnect);
    EXPECT_EQ(fake.ws.totalConnections(), 0);
}

TEST_F(BingXAdapter, CompressedFramesDecodeAndGarbageIsDropped)
{
    await(ex->connect("BTCUSDT", std::nullopt));
    ASSERT_TRUE(spinUntil([&] { return fake.ws.connectionCount() == 1 && fake.ws.received().size() >= 3; }));
    fake.http.clearScripts(); // keep the poll from overwriting the stream's book

    fake.pushGzip(FakeBingX::depthMessage(100, 101));
    ASSERT_TRUE(spinUntil([&] { return !snap().book.bids.empty() && snap().book.bids.front().price == 100; }));
    fake.pushDeflate(FakeBingX::depthMessage(200, 201));
    ASSERT_TRUE(spinUntil([&] { return snap().book.bids.front().price == 200; }));
    fake.ws.sendBinary(FakeWsServer::zlibCompress(FakeBingX::depthMessage(300, 301).toUtf8()));
    ASSERT_TRUE(spinUntil([&] { return snap().book.bids.front().price == 300; }));

    fake.ws.sendBinary(QByteArray("\x1f\x8b\x08garbage\xff\xfe", 12));
    fake.ws.sendText(QStringLiteral("not json"));
    fake.pushGzip(FakeBingX::tradeMessage(500, 2));
    ASSERT_TRUE(spinUntil([&] { return snap().trades.size() == 5; }));
    const EngineSnapshot s = snap();
    EXPECT_EQ(s.trades.back().id, "bx-501");
    EXPECT_EQ(s.ticker.last, 65501);
    EXPECT_EQ(s.book.bids.front().price, 300);
    EXPECT_EQ(s.connection, ConnectionState::connected);
}

TEST_F(BingXAdapter, HeartbeatIsAnsweredAndClientPingsGoOut)
{
    LivePeriods p = fastPeriods();
    p.ping = 80ms;
    ex = BingXLiveExchange::create(fake.endpoints(), p, clock);
    await(ex->connect("BTCUSDT", std::nullopt));
    ASSERT_TRUE(spinUntil([&] { return fake.ws.received().size() >= 3; }));
    fake.pushGzip(QStringLiteral("Ping"));
    EXPECT_TRUE(spinUntil([&] { return fake.ws.received().contains(QStringLiteral("Pong")); }));
    EXPECT_TRUE(spinUntil([&] { return fake.ws.received().contains(QStringLiteral("Ping")); }));
    EXPECT_EQ(snap().connection, ConnectionState::connected);
}

TEST_F(BingXAdapter, PlaceSendsTheSignedFormWithExactExitTexts)
{
    connectLive();
    OrderRequest r;
    r.symbol = "BTCUSDT";
    r.type = OrderType::limit;
    r.qty = 0.01;
    r.price = 64000;
    r.takeProfit = 70000;
    r.stopLoss = 60000.5;
    r.clientId = QStringLiteral("VD7Q2M9XK4B1T8C3N6P0R5S2");
    const Order o = await(ex->place(r));
    EXPECT_EQ(o.id, "123");
    EXPECT_EQ(o.status, OrderStatus::new_);
    EXPECT_EQ(o.price, 64000);
    EXPECT_EQ(o.clientId, r.clientId) << "the desk's id, in the desk's spelling";

    const auto posts = requestsOf(fake.http, "POST", bingx::orderPath);
    ASSERT_EQ(posts.size(), 1);
    EXPECT_TRUE(posts[0].rawQuery.isEmpty());
    EXPECT_EQ(posts[0].header("Content-Type"), "application/x-www-form-urlencoded");
    // The venue keeps client ids in lower case: the id goes out as it will be kept.
    EXPECT_EQ(verifySignature(posts[0]),
              "clientOrderId=vd7q2m9xk4b1t8c3n6p0r5s2&positionSide=BOTH&price=64000&quantity=0.01&recvWindow=5000&side=BUY"
              "&stopLoss={\"type\":\"STOP_MARKET\",\"stopPrice\":60000.5,\"workingType\":\"MARK_PRICE\"}"
              "&symbol=BTC-USDT"
              "&takeProfit={\"type\":\"TAKE_PROFIT_MARKET\",\"stopPrice\":70000,\"workingType\":\"MARK_PRICE\"}"
              "&timeInForce=GTC&timestamp=1700000000500&type=LIMIT");
}

TEST_F(BingXAdapter, AcceptedCallsSucceedEvenWhenTheRefreshFails)
{
    connectLive();
    fake.http.setReply("GET", bingx::positionsPath, FakeReply::html("<h1>down</h1>", 502));
    OrderRequest r;
    r.symbol = "BTCUSDT";
    r.qty = 0.01;
    EXPECT_EQ(await(ex->place(r)).id, "123");
    fake.http.setReply("DELETE", bingx::orderPath, FakeReply::json(FakeBingX::ok(Json::object())));
    EXPECT_NO_THROW(await(ex->cancel("42", "BTCUSDT")));

    // A refusal by the venue is still a failure.
    fake.http.setReply("POST", bingx::orderPath, FakeReply::json(FakeBingX::refusal("80001", "Insufficient margin")));
    try {
        await(ex->place(r));
        FAIL() << "a refused order must fail";
    } catch (const ExchangeError &e) {
        EXPECT_EQ(e.payload(), "Insufficient margin");
    }
}

TEST_F(BingXAdapter, OrdersAndExitsForAnotherContractAreRefusedUnsent)
{
    connectLive();
    OrderRequest r;
    r.symbol = "ETHUSDT";
    r.qty = 1;
    for (auto call : {std::function<void()>([&] { await(ex->place(r)); }),
                      std::function<void()>([&] { await(ex->setTPSL("ETHUSDT", 4000, std::nullopt)); })}) {
        try {
            call();
            FAIL() << "another contract must be refused";
        } catch (const ExchangeError &e) {
            EXPECT_EQ(e.kind(), ExchangeError::Kind::rejected);
            EXPECT_EQ(e.payload(), "BingX is connected to BTCUSDT, not ETHUSDT");
        }
    }
    EXPECT_EQ(requestsOf(fake.http, "POST", bingx::orderPath).size(), 0);
}

TEST_F(BingXAdapter, CancelCancelAllAndCloseUseTheirMethodsAndSymbol)
{
    connectLive();
    fake.http.setReply("DELETE", bingx::orderPath, FakeReply::json(FakeBingX::ok(Json::object())));
    fake.http.setReply("DELETE", bingx::cancelAllPath, FakeReply::json(FakeBingX::ok(Json::object())));
    fake.http.setReply("POST", bingx::closeAllPath, FakeReply::json(FakeBingX::ok(Json::object())));
    await(ex->cancel("42", "BTCUSDT"));
    await(ex->cancelAll("BTCUSDT"));
    await(ex->closePosition("BTCUSDT"));

    const auto cancel = requestsOf(fake.http, "DELETE", bingx::orderPath);
    ASSERT_EQ(cancel.size(), 1);
    EXPECT_TRUE(cancel[0].body.isEmpty());
    EXPECT_EQ(verifySignature(cancel[0]), "orderId=42&recvWindow=5000&symbol=BTC-USDT&timestamp=1700000000500");
    const auto all = requestsOf(fake.http, "DELETE", bingx::cancelAllPath);
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(verifySignature(all[0]), "recvWindow=5000&symbol=BTC-USDT&timestamp=1700000000500");
    const auto close = requestsOf(fake.http, "POST", bingx::closeAllPath);
    ASSERT_EQ(close.size(), 1);
    EXPECT_TRUE(close[0].rawQuery.isEmpty());
    EXPECT_EQ(verifySignature(close[0]), "recvWindow=5000&symbol=BTC-USDT&timestamp=1700000000500");
}

TEST_F(BingXAdapter, SetTPSLClosesTheLookedUpPositionTakeProfitFirst)
{
    connectLive();
    await(ex->setTPSL("BTCUSDT", 70000, 60000));
    const auto posts = requestsOf(fake.http, "POST", bingx::orderPath);
    ASSERT_EQ(posts.size(), 2);
    EXPECT_EQ(verifySignature(posts[0]),
              "closePosition=true&positionSide=BOTH&recvWindow=5000&side=SELL&stopPrice=70000"
              "&symbol=BTC-USDT&timestamp=1700000000500&type=TAKE_PROFIT_MARKET&workingType=MARK_PRICE");
    EXPECT_EQ(verifySignature(posts[1]),
              "closePosition=true&positionSide=BOTH&recvWindow=5000&side=SELL&stopPrice=60000"
              "&symbol=BTC-USDT&timestamp=1700000000500&type=STOP_MARKET&workingType=MARK_PRICE");

    // Without a position nothing is sent.
    fake.http.setReply("GET", bingx::positionsPath, FakeReply::json(FakeBingX::ok(Json::array())));
    ASSERT_TRUE(spinUntil([&] { return snap().positions.empty(); }));
    try {
        await(ex->setTPSL("BTCUSDT", 70000, std::nullopt));
        FAIL() << "no position must be refused";
    } catch (const ExchangeError &e) {
        EXPECT_EQ(e.kind(), ExchangeError::Kind::rejected);
        EXPECT_EQ(e.payload(), "No BingX position");
    }
    EXPECT_EQ(requestsOf(fake.http, "POST", bingx::orderPath).size(), 2);
}

TEST_F(BingXAdapter, CloseAllExitsCarryNoQuantityAsTheVenueRequires)
{
    fake.keepOrders();
    // The old shape (close-position with a quantity) is refused by the venue.
    auto probe = LiveRuntime::create(QStringLiteral("probe"));
    LiveRequest old = LiveRequest::get(VenueEndpoints::join(fake.http.baseUrl(), bingx::orderPath));
    old.method = "POST";
    old.body = "closePosition=true&positionSide=BOTH&quantity=0.3&side=SELL&stopPrice=60000&symbol=BTC-USDT"
               "&type=STOP_MARKET&workingType=MARK_PRICE";
    EXPECT_EQ(Json::parse(await(probe->data(old)).toStdString())["code"], 109400);
    EXPECT_TRUE(fake.openOrders.empty());
    fake.http.clearRequests();

    connectLive();
    EXPECT_NO_THROW(await(ex->setTPSL("BTCUSDT", 70000, 60000)));
    EXPECT_EQ(fake.openCount(QStringLiteral("TAKE_PROFIT_MARKET")), 1);
    EXPECT_EQ(fake.openCount(QStringLiteral("STOP_MARKET")), 1);
    for (const auto &post : requestsOf(fake.http, "POST", bingx::orderPath))
        EXPECT_FALSE(post.body.contains("quantity=")) << post.body.toStdString();
}

TEST_F(BingXAdapter, MovingTheStopReplacesItInsteadOfPilingUp)
{
    fake.keepOrders();
    connectLive();
    await(ex->setTPSL("BTCUSDT", std::nullopt, 59000));
    // The old way of moving it, a second stop next to the first, is refused by the venue.
    fake.http.clearRequests();
    auto probe = LiveRuntime::create(QStringLiteral("probe"));
    LiveRequest second = LiveRequest::get(VenueEndpoints::join(fake.http.baseUrl(), bingx::orderPath));
    second.method = "POST";
    second.body = "closePosition=true&positionSide=BOTH&side=SELL&stopPrice=59500&symbol=BTC-USDT&type=STOP_MARKET";
    EXPECT_EQ(Json::parse(await(probe->data(second)).toStdString())["code"], 110406);

    // The desk's trailing stop: the same take-profit and a new stop, ten times over.
    for (int step = 0; step < 10; ++step)
        EXPECT_NO_THROW(await(ex->setTPSL("BTCUSDT", 70000, 60000 + 100 * step))) << step;
    ASSERT_EQ(fake.openCount(QStringLiteral("STOP_MARKET")), 1);
    ASSERT_EQ(fake.openCount(QStringLiteral("TAKE_PROFIT_MARKET")), 1);
    for (const auto &row : fake.openOrders)
        if (row["type"] == "STOP_MARKET") {
            EXPECT_EQ(row["stopPrice"], "60900");
        }
    int takeProfitPosts = 0;
    for (const auto &post : requestsOf(fake.http, "POST", bingx::orderPath))
        if (post.body.contains("type=TAKE_PROFIT_MARKET"))
            ++takeProfitPosts;
    EXPECT_EQ(takeProfitPosts, 1); // placed once, then left alone at its unchanged price
    // The earlier stop went before the new one came.
    const auto all = fake.http.requests(bingx::orderPath);
    ASSERT_GE(all.size(), 2);
    EXPECT_EQ(all[all.size() - 2].method, QByteArray("DELETE"));
    EXPECT_EQ(all.back().method, QByteArray("POST"));
}

TEST_F(BingXAdapter, AFailedStopReplacementSaysWhatProtectsThePosition)
{
    fake.keepOrders();
    connectLive();
    await(ex->setTPSL("BTCUSDT", std::nullopt, 60000));
    ASSERT_EQ(fake.openCount(QStringLiteral("STOP_MARKET")), 1);
    const auto errorOf = [](const std::function<void()> &call) {
        try {
            call();
        } catch (const ExchangeError &e) {
            return e.description();
        }
        return QStringLiteral("<no error>");
    };

    // The cancel is refused: the earlier stop stands and nothing new is sent.
    fake.http.enqueue("DELETE", bingx::orderPath, FakeReply::json(FakeBingX::noSuchOrder));
    fake.http.clearRequests();
    EXPECT_EQ(errorOf([&] { await(ex->setTPSL("BTCUSDT", std::nullopt, 60500)); }),
              QStringLiteral("BingX kept the earlier stop-loss, because cancelling it was refused: "
                             "The specified order does not exist."));
    EXPECT_TRUE(requestsOf(fake.http, "POST", bingx::orderPath).isEmpty());
    EXPECT_EQ(fake.openCount(QStringLiteral("STOP_MARKET")), 1);

    // The cancel goes through and the new stop is refused: the error says the position has none.
    fake.http.enqueue("POST", bingx::orderPath,
                      FakeReply::json(FakeBingX::refusal(110411, QStringLiteral(
                          "For long positions, the Stop Loss price should be lower than the current price."))));
    EXPECT_EQ(errorOf([&] { await(ex->setTPSL("BTCUSDT", std::nullopt, 66000)); }),
              QStringLiteral("BingX cancelled the earlier stop-loss, but the new one was refused: For long positions, "
                             "the Stop Loss price should be lower than the current price. The position now has no "
                             "stop-loss."));
    EXPECT_EQ(fake.openCount(QStringLiteral("STOP_MARKET")), 0);
}

TEST_F(BingXAdapter, ShortPositionWithPositiveAmountIsClosedByBuying)
{
    fake.http.setReply("GET", bingx::positionsPath,
                       FakeReply::json(FakeBingX::ok(Json::array(
                           {{{"symbol", "BTC-USDT"}, {"positionSide", "SHORT"}, {"positionAmt", "0.25"}}}))));
    connectLive();
    const Position p = snap().positions.front();
    EXPECT_EQ(p.side, Side::sell);
    EXPECT_EQ(p.qty, 0.25);
    await(ex->setTPSL("BTCUSDT", std::nullopt, 66000));
    const auto posts = requestsOf(fake.http, "POST", bingx::orderPath);
    ASSERT_EQ(posts.size(), 1);
    EXPECT_TRUE(verifySignature(posts[0]).contains("&side=BUY&"));
}

TEST_F(BingXAdapter, SetTPSLWithoutPricesOnlyRefreshesAndReportsItsFailure)
{
    connectLive();
    fake.http.setReply("GET", bingx::tickerPath, FakeReply::html("<h1>down</h1>", 503));
    // Nothing was sent, so the failed refresh is the call's failure.
    try {
        await(ex->setTPSL("BTCUSDT", std::nullopt, std::nullopt));
        FAIL() << "a failed refresh with nothing sent must fail the call";
    } catch (const ExchangeError &e) {
        EXPECT_EQ(e.kind(), ExchangeError::Kind::network);
    }
    EXPECT_EQ(requestsOf(fake.http, "POST", bingx::orderPath).size(), 0);
    // Once an exit has been accepted the same failed refresh no longer fails the call.
    EXPECT_NO_THROW(await(ex->setTPSL("BTCUSDT", 70000, std::nullopt)));
    EXPECT_EQ(requestsOf(fake.http, "POST", bingx::orderPath).size(), 1);
}

TEST_F(BingXAdapter, AnIdOrSymbolThatWouldRewriteTheSignedQueryIsNeverSent)
{
    connectLive();
    fake.http.setReply("DELETE", bingx::orderPath, FakeReply::json(FakeBingX::ok(Json::object())));
    fake.http.setReply("DELETE", bingx::cancelAllPath, FakeReply::json(FakeBingX::ok(Json::object())));
    for (const QString &bad : {QStringLiteral("&symbol=ETH-USDT"), QStringLiteral("#x"), QStringLiteral("%26x"),
                               QStringLiteral("+2"), QStringLiteral(" 2"), QStringLiteral("\nX")}) {
        SCOPED_TRACE(bad.toStdString());
        for (auto call : std::initializer_list<std::function<void()>>{
                 [&] { await(ex->cancel("42" + bad, "BTCUSDT")); },
                 [&] { await(ex->cancel("42", "BTCUSDT" + bad)); },
                 [&] { await(ex->cancelAll("BTCUSDT" + bad)); },
             }) {
            try {
                call();
                ADD_FAILURE() << "sent";
            } catch (const ExchangeError &e) {
                EXPECT_EQ(e.kind(), ExchangeError::Kind::rejected);
            }
        }
    }
    drainEvents();
    EXPECT_EQ(fake.http.requestCount(bingx::orderPath), 0);
    EXPECT_EQ(fake.http.requestCount(bingx::cancelAllPath), 0);
    EXPECT_NO_THROW(await(ex->cancel("42", "BTCUSDT")));
    EXPECT_EQ(fake.http.requests(bingx::orderPath).back().queryValue("orderId"), "42");
}

// The venue keeps no exit on the position: the row shows the stop and take-profit of the open
// exit orders that close it, so the desk's trailing pass compares with the stop that stands.
TEST_F(BingXAdapter, ThePositionShowsTheVenuesStopFromItsOpenStopOrder)
{
    fake.scriptAccount(Json::object(),
                       Json::array({{{"symbol", "BTC-USDT"}, {"positionAmt", "0.3"}, {"avgPrice", "64000"}}}),
                       Json::array({{{"orderId", "901"}, {"symbol", "BTC-USDT"}, {"side", "SELL"}, {"positionSide", "BOTH"},
                                     {"type", "STOP_MARKET"}, {"stopPrice", "63000"}},
                                    {{"orderId", "902"}, {"symbol", "BTC-USDT"}, {"side", "SELL"}, {"positionSide", "BOTH"},
                                     {"type", "TAKE_PROFIT_MARKET"}, {"stopPrice", "70000"}},
                                    {{"orderId", "903"}, {"symbol", "BTC-USDT"}, {"side", "BUY"}, {"positionSide", "BOTH"},
                                     {"type", "STOP_MARKET"}, {"stopPrice", "66000"}}}));
    connectLive();
    ASSERT_TRUE(spinUntil([&] { return !snap().positions.empty() && snap().positions[0].stopLoss.has_value(); }));
    const Position p = snap().positions[0];
    EXPECT_EQ(p.stopLoss, 63000);
    EXPECT_EQ(p.takeProfit, 70000);
    EXPECT_EQ(p.margin, 9.7914); // the documented row's initial margin

    // The stop moved on the venue: the next pass shows the new one; gone, the row shows none.
    fake.keepOrders();
    await(ex->setTPSL("BTCUSDT", std::nullopt, 63500));
    ASSERT_TRUE(spinUntil([&] { return snap().positions[0].stopLoss == 63500; }));
    await(ex->cancelAll("BTCUSDT"));
    ASSERT_TRUE(spinUntil([&] { return !snap().positions[0].stopLoss && !snap().positions[0].takeProfit; }));
}

namespace {

// The order ids the fake still holds open.
std::vector<std::string> openIds(const FakeBingX &venue)
{
    std::vector<std::string> ids;
    for (const Json &row : venue.openOrders)
        ids.push_back(row["orderId"]);
    return ids;
}

} // namespace

// The venue's pages do not say a position's stop-loss and take-profit orders go with it: the
// desk's close cancels every one the contract still lists, each with its own request.
TEST_F(BingXAdapter, TheDesksCloseCancelsTheExitsTheContractStillLists)
{
    fake.keepOrders();
    connectLive();
    await(ex->setTPSL("BTCUSDT", 70000, 60000)); // 900 take-profit, 901 stop-loss
    // A resting entry, a stop left from an earlier short, and another contract's stop.
    fake.openOrders.push_back(FakeBingX::documentedOrder(
        {{"orderId", "902"}, {"symbol", "BTC-USDT"}, {"side", "BUY"}, {"positionSide", "BOTH"}, {"type", "LIMIT"}}));
    fake.openOrders.push_back(FakeBingX::documentedOrder({{"orderId", "903"}, {"symbol", "BTC-USDT"}, {"side", "BUY"},
                                                          {"positionSide", "BOTH"}, {"type", "STOP_MARKET"},
                                                          {"stopPrice", "71000"}}));
    fake.openOrders.push_back(FakeBingX::documentedOrder({{"orderId", "904"}, {"symbol", "ETH-USDT"}, {"side", "SELL"},
                                                          {"positionSide", "BOTH"}, {"type", "STOP_MARKET"},
                                                          {"stopPrice", "3000"}}));
    fake.http.clearRequests();

    EXPECT_NO_THROW(await(ex->closePosition("BTCUSDT")));
    QStringList cancels;
    for (const RecordedRequest &r : requestsOf(fake.http, "DELETE", bingx::orderPath))
        cancels << verifySignature(r);
    EXPECT_EQ(cancels, (QStringList{"orderId=900&recvWindow=5000&symbol=BTC-USDT&timestamp=1700000000500",
                                    "orderId=901&recvWindow=5000&symbol=BTC-USDT&timestamp=1700000000500",
                                    "orderId=903&recvWindow=5000&symbol=BTC-USDT&timestamp=1700000000500"}));
    EXPECT_EQ(openIds(fake), (std::vector<std::string>{"902", "904"}));
}

TEST_F(BingXAdapter, AnExitTheCloseCouldNotCancelIsNamedAndTheOthersStillGo)
{
    const QByteArray rateLimited = fixture("venues/bingx/error_rateLimit.json");
    const Json failedClose = FakeBingX::withFailed(FakeBingX::documented(QStringLiteral("closeAllPositions")),
                                                   {{111111, 109500, "Internal server error"}});
    struct Case {
        const char *name;
        std::function<void()> script;
        std::optional<QString> error; // none: the call succeeds
        std::vector<std::string> left; // the orders open afterwards
    };
    const std::vector<Case> cases = {
        {"a refused cancel is named; the next exit's cancel still goes",
         [&] { fake.http.enqueue("DELETE", bingx::orderPath, FakeReply::json(rateLimited)); },
         QStringLiteral("BingX closed the position, but cancelling its take-profit at 70000 was refused: "
                        "Request rate limit exceeded.."),
         {"900"}},
        {"each failure is named",
         [&] {
             fake.http.enqueue("DELETE", bingx::orderPath, FakeReply::json(rateLimited));
             fake.http.enqueue("DELETE", bingx::orderPath, FakeReply::withStatus(504));
         },
         QStringLiteral("BingX closed the position, but cancelling its take-profit at 70000 was refused: "
                        "Request rate limit exceeded..; cancelling its stop-loss at 60000 failed: HTTP 504"),
         {"900", "901"}},
        {"an exit already gone is what the cancel was for",
         [&] { fake.http.enqueue("DELETE", bingx::orderPath, FakeReply::json(FakeBingX::noSuchOrder)); },
         std::nullopt,
         {"900"}},
        {"a list that cannot be read is named",
         [&] { fake.http.enqueue("GET", bingx::openOrdersPath, FakeReply::json(rateLimited)); },
         QStringLiteral("BingX closed the position, but reading its take-profit and stop-loss orders was refused: "
                        "Request rate limit exceeded.."),
         {"900", "901"}},
        {"a close the venue lists as failed leaves the exits protecting the position",
         [&] { fake.http.enqueue("POST", bingx::closeAllPath, FakeReply::json(QByteArray::fromStdString(failedClose.dump()))); },
         QStringLiteral("BingX could not close: 111111 (Internal server error)"),
         {"900", "901"}},
    };
    fake.keepOrders();
    connectLive();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.openOrders = Json::array();
        await(ex->setTPSL("BTCUSDT", 70000, 60000));
        for (Json &row : fake.openOrders) // the same ids in every case
            row["orderId"] = row["type"] == "TAKE_PROFIT_MARKET" ? "900" : "901";
        c.script();
        try {
            await(ex->closePosition("BTCUSDT"));
            EXPECT_FALSE(c.error) << "the close succeeded";
        } catch (const ExchangeError &e) {
            EXPECT_EQ(e.kind(), ExchangeError::Kind::api);
            EXPECT_EQ(std::optional<QString>(e.payload()), c.error);
        }
        EXPECT_EQ(openIds(fake), c.left);
    }
}

// Close-all and cancel-all answer code 0 with "success" and "failed" lists: anything in "failed"
// fails the call, naming it, after the account has been read again.
TEST_F(BingXAdapter, AFailedListFailsTheCallNamingWhatFailed)
{
    connectLive();
    // No failed list is printed; the documented replies carry entries of the documented fields.
    const std::vector<FakeBingX::FailedEntry> entries{{111111, 109421, "The specified order does not exist."},
                                                      {222222, 109500, "Internal server error"}};
    const QByteArray failedCancels = QByteArray::fromStdString(
        FakeBingX::withFailed(FakeBingX::documented(QStringLiteral("cancelAllOpenOrders")), entries).dump());
    const Json failedClose = FakeBingX::withFailed(FakeBingX::documented(QStringLiteral("closeAllPositions")), entries);
    struct Case {
        const char *name;
        QByteArray method;
        QString path;
        QByteArray reply;
        std::function<void()> call;
        QString message;
    };
    const std::vector<Case> cases{
        {"cancel all", "DELETE", bingx::cancelAllPath, failedCancels, [&] { await(ex->cancelAll("BTCUSDT")); },
         QStringLiteral("BingX could not cancel: 111111 (The specified order does not exist.), 222222 (Internal server error)")},
        {"close all", "POST", bingx::closeAllPath, QByteArray::fromStdString(failedClose.dump()),
         [&] { await(ex->closePosition("BTCUSDT")); },
         QStringLiteral("BingX could not close: 111111 (The specified order does not exist.), 222222 (Internal server error)")},
    };
    for (const Case &c : cases) {
        fake.http.setReply(c.method, c.path, FakeReply::json(c.reply));
        const int reads = fake.http.requestCount(bingx::positionsPath);
        try {
            c.call();
            ADD_FAILURE() << c.name << ": a failed list must fail the call";
        } catch (const ExchangeError &e) {
            EXPECT_EQ(e.kind(), ExchangeError::Kind::api) << c.name;
            EXPECT_EQ(e.payload(), c.message) << c.name;
        }
        EXPECT_GT(fake.http.requestCount(bingx::positionsPath), reads) << c.name; // the account was read again
    }
    // The documented replies with "failed": null succeed.
    fake.http.setReply("DELETE", bingx::cancelAllPath, FakeReply::json(fixture("venues/bingx/cancelAllOpenOrders.json")));
    fake.http.setReply("POST", bingx::closeAllPath, FakeReply::json(fixture("venues/bingx/closeAllPositions.json")));
    EXPECT_NO_THROW(await(ex->cancelAll("BTCUSDT")));
    EXPECT_NO_THROW(await(ex->closePosition("BTCUSDT")));
}

// A depth frame whose rows give no level is no picture of the book: it neither empties the book
// nor stamps it fresh nor takes the book from the REST poll. Both documented row forms are read.
TEST_F(BingXAdapter, ADepthFrameWithoutLevelsLeavesTheBookAndItsOwner)
{
    await(ex->connect("BTCUSDT", std::nullopt));
    ASSERT_TRUE(spinUntil([&] { return fake.ws.received().size() >= 3; }));
    const auto unreadable = [] {
        return QString::fromStdString(Json{{"code", 0},
                                           {"dataType", "BTC-USDT@depth20@500ms"},
                                           {"data",
                                            {{"bids", Json::array({Json::array({"x", "1"}), Json::object({{"price", "1"}})})},
                                             {"asks", Json::array()}}}}
                                          .dump());
    };
    // Each frame is followed by a trade; once the trade shows, the frame before it was handled.
    int tradeId = 700;
    const auto pushThenSettle = [&](const QString &frame) {
        fake.pushGzip(frame);
        fake.pushGzip(FakeBingX::tradeMessage(tradeId, 1));
        const QString id = QStringLiteral("bx-%1").arg(tradeId++);
        ASSERT_TRUE(spinUntil([&] { return !snap().trades.empty() && snap().trades.back().id == id; }));
    };

    // While the REST poll owns the book.
    const EngineSnapshot before = snap();
    ASSERT_FALSE(before.book.bids.empty());
    pushThenSettle(unreadable());
    EXPECT_EQ(snap().book.bids, before.book.bids);
    EXPECT_EQ(snap().book.asks, before.book.asks);
    EXPECT_EQ(snap().book.ts, before.book.ts);
    fake.scriptPublic(66000); // the poll still refreshes the book
    ASSERT_TRUE(spinUntil([&] { return snap().book.bids.front().price == 65999.5; }));

    // The documented frame of {"p", "v"} rows gives the stream the book.
    fake.http.clearScripts();
    pushThenSettle(QString::fromStdString(FakeBingX::documented(QStringLiteral("ws_depth_objects")).dump()));
    const EngineSnapshot streamed = snap();
    ASSERT_FALSE(streamed.book.asks.empty());
    EXPECT_EQ(streamed.book.asks.front(), (BookLevel{5319.94, 0.05483456}));
    EXPECT_EQ(streamed.book.ts, clock->now());

    // Owned by the stream, the book is not emptied or restamped by a frame without levels.
    clock->advance(5);
    pushThenSettle(unreadable());
    EXPECT_EQ(snap().book.bids, streamed.book.bids);
    EXPECT_EQ(snap().book.asks, streamed.book.asks);
    EXPECT_EQ(snap().book.ts, streamed.book.ts);
}

// The premium index answered as the list of every contract: the connected contract's row gives
// mark, index, funding and the venue's next settlement.
TEST_F(BingXAdapter, APremiumIndexListGivesTheContractsRow)
{
    Json list = FakeBingX::documented(QStringLiteral("premiumIndex_list"));
    std::swap(list["data"][0], list["data"][1]); // the contract's row is not the first
    fake.http.setReply("GET", bingx::premiumPath, FakeReply::json(QByteArray::fromStdString(list.dump())));
    await(ex->connect("BTCUSDT", std::nullopt));
    const EngineSnapshot s = snap();
    EXPECT_EQ(s.ticker.mark, 16884.5);
    EXPECT_EQ(s.ticker.index, 16886.9);
    EXPECT_DOUBLE_EQ(s.ticker.funding, 0.0001);
    EXPECT_EQ(s.ticker.nextFunding, 1672041600.0);
}

// Account passes overlap (the poll's and the one after a trade); the answers of an older pass
// arriving last never replace what a newer pass has shown.
TEST_F(BingXAdapter, AnOlderAccountPassNeverOverwritesANewerOne)
{
    connectLive();
    const auto release = makeToken();
    const auto positions = [](const char *amount) {
        Json reply = FakeBingX::documented(QStringLiteral("positions"));
        reply["data"] = Json::array({FakeBingX::documentedPosition({{"symbol", "BTC-USDT"}, {"positionAmt", amount}})});
        return QByteArray::fromStdString(reply.dump());
    };
    // The poll's pass is held on its positions read (an older picture: 0.1).
    fake.http.setReply("GET", bingx::positionsPath, FakeReply::json(positions("0.1")).heldUntil(release));
    ASSERT_TRUE(spinUntil([&] { return fake.http.pendingAnswers() >= 1; }));
    // A trade's pass reads the newer picture (0.5) and shows it.
    fake.http.setReply("GET", bingx::positionsPath, FakeReply::json(positions("0.5")));
    OrderRequest r;
    r.symbol = "BTCUSDT";
    r.qty = 0.2;
    await(ex->place(r));
    ASSERT_TRUE(spinUntil([&] { return !snap().positions.empty() && snap().positions[0].qty == 0.5; }));
    // The older pass now completes: it must not show 0.1, not even for a moment.
    release->cancel();
    bool older = false;
    const auto sample = [&] {
        const EngineSnapshot s = snap();
        older = older || (!s.positions.empty() && s.positions[0].qty == 0.1);
    };
    ASSERT_TRUE(spinUntil([&] {
        sample();
        return fake.http.pendingAnswers() == 0;
    }));
    spinUntil([&] { // keep watching while the held answers are joined and the pass ends
        sample();
        return older;
    }, 300);
    EXPECT_FALSE(older);
    EXPECT_EQ(snap().positions[0].qty, 0.5);
}

// The venue allows each public read once a second per address. A trade is followed by the
// account reads alone, and while the stream delivers the book the poll leaves the REST ticker out.
TEST_F(BingXAdapter, PublicReadsStayWithinTheVenuesRate)
{
    LivePeriods slow = fastPeriods();
    slow.poll = 60s; // one poll run only: what follows a trade is the trade's own
    ex = BingXLiveExchange::create(fake.endpoints(), slow, clock);
    connectLive();
    const auto publicReads = [&] {
        return fake.http.requestCount(bingx::depthPath) + fake.http.requestCount(bingx::premiumPath)
               + fake.http.requestCount(bingx::tickerPath) + fake.http.requestCount(bingx::tradesPath);
    };
    const int before = publicReads();
    const int accountReads = fake.http.requestCount(bingx::positionsPath);
    fake.http.setReply("DELETE", bingx::cancelAllPath, FakeReply::json(fixture("venues/bingx/cancelAllOpenOrders.json")));
    OrderRequest r;
    r.symbol = "BTCUSDT";
    r.qty = 0.01;
    await(ex->place(r));
    await(ex->cancelAll("BTCUSDT"));
    EXPECT_EQ(publicReads(), before);
    EXPECT_EQ(fake.http.requestCount(bingx::positionsPath), accountReads + 2);

    // With the stream delivering, the poll reads book and premium index but not the ticker.
    await(ex->disconnect());
    ex = BingXLiveExchange::create(fake.endpoints(), fastPeriods(), clock);
    await(ex->connect("BTCUSDT", std::nullopt));
    ASSERT_TRUE(spinUntil([&] { return fake.ws.received().size() >= 6; }));
    fake.pushGzip(FakeBingX::depthMessage(100, 101));
    ASSERT_TRUE(spinUntil([&] { return snap().book.bids.front().price == 100; }));
    const int tickers = fake.http.requestCount(bingx::tickerPath);
    const int books = fake.http.requestCount(bingx::depthPath);
    const int premiums = fake.http.requestCount(bingx::premiumPath);
    ASSERT_TRUE(spinUntil([&] { return fake.http.requestCount(bingx::depthPath) >= books + 3; }));
    EXPECT_LE(fake.http.requestCount(bingx::tickerPath), tickers + 1); // at most the poll run under way
    EXPECT_GE(fake.http.requestCount(bingx::premiumPath), premiums + 2);
}

// Every order carries a client id made by the desk as "clientOrderId" (1 to 40 characters, kept by
// the venue in lower case); the order, and the open orders read back, show it in the desk's spelling.
TEST_F(BingXAdapter, EveryOrderCarriesTheDesksClientIdWithinTheVenuesRules)
{
    connectLive();
    fake.keepOrders();
    OrderRequest r;
    r.symbol = "BTCUSDT";
    r.type = OrderType::limit;
    r.qty = 0.01;
    r.price = 60000;
    const Order o = await(ex->place(r));
    const auto posts = requestsOf(fake.http, "POST", bingx::orderPath);
    ASSERT_EQ(posts.size(), 1);
    const QString sent = QUrlQuery(verifySignature(posts[0])).queryItemValue(QStringLiteral("clientOrderId"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^vd[a-z0-9]{22}$")).match(sent).hasMatch()) << sent.toStdString();
    EXPECT_EQ(o.clientId, sent.toUpper());
    // The open order the venue lists carries the id as the venue keeps it: shown as the desk's.
    ASSERT_TRUE(spinUntil([&] {
        for (const Order &listed : snap().orders)
            if (listed.clientId == o.clientId)
                return true;
        return false;
    }));

    // An id longer than the venue takes is refused before anything is sent.
    r.clientId = QString(41, u'A');
    EXPECT_THROW(await(ex->place(r)), ExchangeError);
    EXPECT_EQ(requestsOf(fake.http, "POST", bingx::orderPath).size(), 1);
}

// An order is looked up by its client id (GET /openApi/swap/v2/trade/order, any status); the
// venue's "order does not exist" means it has none; anything else that is no answer throws.
// Nothing is written.
TEST_F(BingXAdapter, FindOrderAsksByClientIdAndReadsTheVenuesAnswer)
{
    connectLive();
    const QString id = QStringLiteral("VD7Q2M9XK4B1T8C3N6P0R5S2");
    const auto answer = [&](const Json &values) {
        fake.http.setReply("GET", bingx::orderPath,
                           FakeReply::json(QByteArray::fromStdString(FakeBingX::documentedQueriedOrder(values).dump())));
    };
    const auto writes = [&] {
        return requestsOf(fake.http, "POST", bingx::orderPath).size() + requestsOf(fake.http, "DELETE", bingx::orderPath).size();
    };
    const auto before = writes();

    answer({{"clientOrderId", "vd7q2m9xk4b1t8c3n6p0r5s2"}, {"type", "MARKET"}, {"executedQty", "1.0000"}});
    std::optional<Order> found = await(ex->findOrder(id, "BTCUSDT"));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->id, "1597597642269917184");
    EXPECT_EQ(found->clientId, id);
    EXPECT_EQ(found->status, OrderStatus::filled);
    EXPECT_EQ(found->filledQty, 1);
    const auto asked = requestsOf(fake.http, "GET", bingx::orderPath);
    ASSERT_EQ(asked.size(), 1);
    const QUrlQuery query(verifySignature(asked[0]));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("clientOrderId")), "vd7q2m9xk4b1t8c3n6p0r5s2");
    EXPECT_EQ(query.queryItemValue(QStringLiteral("symbol")), "BTC-USDT");

    answer({{"clientOrderId", "vd7q2m9xk4b1t8c3n6p0r5s2"}, {"status", "CANCELLED"}});
    found = await(ex->findOrder(id, "BTCUSDT"));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->status, OrderStatus::cancelled);
    EXPECT_EQ(found->filledQty, 0);

    // The venue's "no such order", with an HTTP error status too, is the same answer.
    for (int code : {109421, 80016})
        for (const int status : {200, 400}) {
            fake.http.setReply("GET", bingx::orderPath,
                               FakeReply::json(FakeBingX::refusal(code, "The specified order does not exist."), status));
            EXPECT_EQ(await(ex->findOrder(id, "BTCUSDT")), std::nullopt) << code << " " << status;
        }
    struct Case {
        const char *name;
        FakeReply reply;
        ExchangeError::Kind kind;
    };
    const std::vector<Case> failures{
        {"refused", FakeReply::json(FakeBingX::refusal(100413, "Incorrect apiKey")), ExchangeError::Kind::api},
        {"internal error", FakeReply::json(FakeBingX::refusal(109500, "Internal server error")), ExchangeError::Kind::api},
        {"gateway time-out", FakeReply::html("<h1>504</h1>", 504), ExchangeError::Kind::network},
        {"no order in the reply", FakeReply::json(FakeBingX::ok(Json::object())), ExchangeError::Kind::decoding},
    };
    for (const Case &c : failures) {
        fake.http.setReply("GET", bingx::orderPath, c.reply);
        try {
            await(ex->findOrder(id, "BTCUSDT"));
            ADD_FAILURE() << c.name << ": no error";
        } catch (const ExchangeError &e) {
            EXPECT_EQ(e.kind(), c.kind) << c.name;
        }
    }
    EXPECT_EQ(writes(), before) << "a lookup writes nothing";
}

// A reply carrying the venue's own code is its refusal, whatever the HTTP status; the venue's
// internal error leaves a write's outcome unknown (the order may stand), never a read's; a failure
// with no venue answer is a network failure, or unknown for a write the server failed.
TEST_F(BingXAdapter, VenueAnswersAreRefusalsAndUndecidedWritesAreUnknown)
{
    connectLive();
    OrderRequest r;
    r.symbol = "BTCUSDT";
    r.qty = 0.01;
    using K = ExchangeError::Kind;
    struct Case {
        const char *name;
        QByteArray method;
        QString path;
        FakeReply reply;
        std::function<void()> call;
        K kind;
        QString text;
    };
    const auto place = [&] { await(ex->place(r)); };
    const auto cancel = [&] { await(ex->cancel("42", "BTCUSDT")); };
    const auto find = [&] { await(ex->findOrder("VD7Q2M9XK4B1T8C3N6P0R5S2", "BTCUSDT")); };
    const std::vector<Case> cases{
        {"400 with the venue's code", "POST", bingx::orderPath,
         FakeReply::json(FakeBingX::refusal(101204, "Insufficient margin"), 400), place, K::api, "Insufficient margin"},
        {"429 with the venue's code", "POST", bingx::orderPath, FakeReply::json(fixture("venues/bingx/error_rateLimit.json"), 429),
         place, K::api, "Request rate limit exceeded..."},
        {"403 without it", "POST", bingx::orderPath, FakeReply::html("<h1>forbidden</h1>", 403), place, K::network, "HTTP 403"},
        {"internal error", "POST", bingx::orderPath, FakeReply::json(FakeBingX::refusal(109500, "Internal server error")), place,
         K::outcomeUnknown, "Internal server error"},
        {"internal error with a status", "POST", bingx::orderPath,
         FakeReply::json(FakeBingX::refusal(109500, "Internal server error"), 500), place, K::outcomeUnknown,
         "Internal server error"},
        {"gateway time-out", "POST", bingx::orderPath, FakeReply::html("<h1>504</h1>", 504), place, K::outcomeUnknown, "HTTP 504"},
        {"cancel, internal error", "DELETE", bingx::orderPath, FakeReply::json(FakeBingX::refusal(109500, "Internal server error")),
         cancel, K::outcomeUnknown, "Internal server error"},
        {"lookup, internal error", "GET", bingx::orderPath, FakeReply::json(FakeBingX::refusal(109500, "Internal server error")),
         find, K::api, "Internal server error"},
        {"lookup refused with a status", "GET", bingx::orderPath, FakeReply::json(FakeBingX::refusal(100413, "Incorrect apiKey"), 401),
         find, K::api, "Incorrect apiKey"},
        {"lookup without an answer", "GET", bingx::orderPath, FakeReply::html("<h1>down</h1>", 500), find, K::network, "HTTP 500"},
    };
    for (const Case &c : cases) {
        fake.http.setReply(c.method, c.path, c.reply);
        const auto before = requestsOf(fake.http, c.method, c.path).size();
        try {
            c.call();
            ADD_FAILURE() << c.name << ": no error";
        } catch (const ExchangeError &e) {
            EXPECT_EQ(e.kind(), c.kind) << c.name;
            EXPECT_EQ(e.payload(), c.text) << c.name;
        }
        EXPECT_EQ(requestsOf(fake.http, c.method, c.path).size(), before + 1) << c.name << ": sent once, never again";
    }
}

// The venue's 504 "does not mean that the request failed. It refers to an unknown status": a
// write answered so is unknown whatever code and message its body carries (a refusal's code
// included), for orders and cancels alike; a read so answered is no answer.
TEST_F(BingXAdapter, AWriteAnswered504IsUnknownWhateverItsBody)
{
    connectLive();
    OrderRequest r;
    r.symbol = "BTCUSDT";
    r.qty = 0.01;
    struct Case {
        const char *name;
        FakeReply reply;
        QString text;
    };
    const std::vector<Case> bodies{
        {"a refusal's code", FakeReply::json(FakeBingX::refusal(101204, "Insufficient margin"), 504), "Insufficient margin"},
        {"the rate limit's reply", FakeReply::json(fixture("venues/bingx/error_rateLimit.json"), 504), "Request rate limit exceeded..."},
        {"an internal error", FakeReply::json(FakeBingX::refusal(109500, "Internal server error"), 504), "Internal server error"},
        {"a gateway's page", FakeReply::html("<h1>504 Gateway Time-out</h1>", 504), "HTTP 504"},
    };
    for (const QByteArray &method : {QByteArray("POST"), QByteArray("DELETE")}) {
        for (const Case &c : bodies) {
            SCOPED_TRACE(method.toStdString() + " " + c.name);
            fake.http.setReply(method, bingx::orderPath, c.reply);
            const auto before = requestsOf(fake.http, method, bingx::orderPath).size();
            try {
                if (method == "POST")
                    await(ex->place(r));
                else
                    await(ex->cancel("42", "BTCUSDT"));
                ADD_FAILURE() << "no error";
            } catch (const ExchangeError &e) {
                EXPECT_EQ(e.kind(), ExchangeError::Kind::outcomeUnknown);
                EXPECT_EQ(e.payload(), c.text);
            }
            EXPECT_EQ(requestsOf(fake.http, method, bingx::orderPath).size(), before + 1) << "sent once, never again";
        }
    }
    fake.http.setReply("GET", bingx::orderPath, FakeReply::json(FakeBingX::refusal(101204, "Insufficient margin"), 504));
    try {
        await(ex->findOrder("VD7Q2M9XK4B1T8C3N6P0R5S2", "BTCUSDT"));
        ADD_FAILURE() << "no error";
    } catch (const ExchangeError &e) {
        EXPECT_EQ(e.kind(), ExchangeError::Kind::api);
    }
}

// A venue code is read one way however it is written (109421, "109421", 109421.0) and at any
// HTTP status below the venue's 504.
TEST_F(BingXAdapter, AVenueCodeReadsAlikeHoweverWrittenAndAtAnyStatus)
{
    connectLive();
    OrderRequest r;
    r.symbol = "BTCUSDT";
    r.qty = 0.01;
    const auto spellings = [](int code) { return std::vector<Json>{code, std::to_string(code), double(code)}; };
    for (const int status : {200, 400}) {
        for (std::size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(std::to_string(status) + " " + spellings(0)[i].dump());
            fake.http.setReply("GET", bingx::orderPath,
                               FakeReply::json(FakeBingX::refusal(spellings(109421)[i], "The specified order does not exist"), status));
            EXPECT_EQ(await(ex->findOrder("VD7Q2M9XK4B1T8C3N6P0R5S2", "BTCUSDT")), std::nullopt);
            const struct {
                Json code;
                QString text;
                ExchangeError::Kind kind;
            } writes[] = {
                {spellings(101204)[i], "Insufficient margin", ExchangeError::Kind::api},
                {spellings(109500)[i], "Internal server error", ExchangeError::Kind::outcomeUnknown},
            };
            for (const auto &w : writes) {
                fake.http.setReply("POST", bingx::orderPath, FakeReply::json(FakeBingX::refusal(w.code, w.text), status));
                try {
                    await(ex->place(r));
                    ADD_FAILURE() << w.code.dump() << ": no error";
                } catch (const ExchangeError &e) {
                    EXPECT_EQ(e.kind(), w.kind) << w.code.dump();
                    EXPECT_EQ(e.payload(), w.text);
                }
            }
        }
    }
    // A success is a success however its zero is written.
    for (const Json &zero : {Json(0), Json("0"), Json(0.0)}) {
        Json accepted = FakeBingX::documented(QStringLiteral("order"));
        accepted["data"]["order"]["orderId"] = "555";
        accepted["code"] = zero;
        fake.http.setReply("POST", bingx::orderPath, FakeReply::json(QByteArray::fromStdString(accepted.dump())));
        EXPECT_EQ(await(ex->place(r)).id, "555") << zero.dump();
    }
}

TEST_F(BingXAdapter, SignedRequestsCarryTheDesksReceiveWindowWithinTheVenuesMaximum)
{
    const struct {
        std::chrono::milliseconds asked;
        QString sent;
        std::chrono::milliseconds settle;
    } cases[] = {
        {1234ms, "1234", 1254ms},
        {9000ms, "5000", 5020ms}, // the venue refuses a window above 5000 ms
    };
    fake.http.setReply("DELETE", bingx::orderPath, FakeReply::json(FakeBingX::ok(Json::object())));
    for (const auto &c : cases) {
        LivePeriods p = fastPeriods();
        p.receiveWindow = c.asked;
        p.listingLag = 20ms;
        auto adapter = BingXLiveExchange::create(fake.endpoints(), p, clock);
        EXPECT_EQ(adapter->settleWindow(), c.settle);
        await(adapter->connect("BTCUSDT", keys()));
        OrderRequest r;
        r.symbol = "BTCUSDT";
        r.qty = 0.01;
        await(adapter->place(r));
        await(adapter->cancel("42", "BTCUSDT"));
        for (const QByteArray &method : {QByteArray("POST"), QByteArray("DELETE")}) {
            const auto sent = requestsOf(fake.http, method, bingx::orderPath);
            ASSERT_FALSE(sent.isEmpty());
            EXPECT_EQ(QUrlQuery(verifySignature(sent.back())).queryItemValue(QStringLiteral("recvWindow")), c.sent)
                << method.toStdString();
        }
        await(adapter->disconnect());
    }
    // Left to the venue's defaults: its 5000 ms window and the desk's allowance for its look-ups.
    EXPECT_EQ(ex->settleWindow(), bingx::maxRecvWindow + bingx::listingLag);
    EXPECT_EQ(ex->settleWindow(), 15000ms);
}
