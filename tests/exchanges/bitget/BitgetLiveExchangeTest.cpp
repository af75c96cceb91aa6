// BitgetLiveExchange against the fake Bitget on loopback: connection, public data, the stream,
// signed requests, the account refresh and every trading operation.

#include "exchanges/bitget/BitgetLiveExchange.h"
#include "fakes/bitget/FakeBitget.h"
#include "TestSupport.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace vellandor;
using namespace vellandor::test;
using namespace std::chrono_literals;
using Json = bitget::Json;

namespace {

Credentials creds(bool demo = false)
{
    Credentials c;
    c.apiKey = "bg-key";
    c.apiSecret = "bg-secret";
    c.passphrase = "bg-pass";
    c.testnet = demo;
    return c;
}

// A buy limit of 0.015 BTC at 64,000.5 with a take-profit at 70,000 and a stop-loss at 60,000.
OrderRequest limitWithExits()
{
    OrderRequest r;
    r.symbol = "BTCUSDT";
    r.side = Side::buy;
    r.type = OrderType::limit;
    r.qty = 0.015;
    r.price = 64000.5;
    r.takeProfit = 70000;
    r.stopLoss = 60000;
    r.clientId = "VDBG0LIMIT0WITH0EXITS001";
    return r;
}

LivePeriods periods(std::chrono::milliseconds ping = 1h)
{
    LivePeriods p;
    p.poll = 1h; // one refresh at connect; the tests drive the rest
    p.ping = ping;
    p.reconnect = 50ms;
    return p;
}

// An adapter connected with keys to `venue`, as a Classic account or a unified one.
std::shared_ptr<BitgetLiveExchange> connectedTo(FakeBitget &venue, bool unified, bool demo = false)
{
    if (unified)
        venue.setUnifiedAccount();
    auto adapter = std::make_shared<BitgetLiveExchange>(venue.endpoints(), periods());
    await(adapter->connect("BTCUSDT", creds(demo)));
    return adapter;
}

class BitgetLive : public ::testing::Test {
protected:
    FakeBitget fake;
    std::shared_ptr<BitgetLiveExchange> ex;

    void make(std::chrono::milliseconds ping = 1h)
    {
        ex = std::make_shared<BitgetLiveExchange>(fake.endpoints(), periods(ping));
    }
    EngineSnapshot snap() { return await(ex->snapshot()); }
    void connectWith(std::optional<Credentials> c)
    {
        make();
        await(ex->connect("BTCUSDT", c));
        // The poll's first refresh and the stream's subscription have gone out.
        ASSERT_TRUE(spinUntil([&] { return fake.ws.received().size() >= 1; }));
        // The poll's first run is over: nothing of it lands later.
        ASSERT_TRUE(spinUntil([&] { return ex->runtime()->pollPasses() >= 1; }));
    }
    void TearDown() override
    {
        if (ex)
            await(ex->disconnect());
    }
    template <typename F> ExchangeError errorOf(F &&run)
    {
        try {
            run();
        } catch (const ExchangeError &e) {
            return e;
        }
        ADD_FAILURE() << "no ExchangeError thrown";
        return ExchangeError::notImplemented("none");
    }
    static Json bodyOf(const RecordedRequest &r) { return Json::parse(r.body.toStdString()); }
    void setLongPosition()
    {
        fake.setData(FakeBitget::positionsPath, Json::parse(R"([{"symbol":"BTCUSDT","holdSide":"long","total":"0.5",
            "openPriceAvg":"65000","markPrice":"65100","leverage":"10"}])"));
    }
};

} // namespace

TEST_F(BitgetLive, PublicConnectReadsBookTickerAndSeedsTradesOldestFirst)
{
    fake.setData(FakeBitget::depthPath, Json::parse(R"({"bids":[["64999.5","2"]],"asks":[["65000","1.5"]]})"));
    fake.setData(FakeBitget::fillsPath, Json::parse(R"([
        {"tradeId":"30","price":"65000","size":"0.1","side":"buy","ts":"1700000003000"},
        {"tradeId":"20","price":"64999","size":"0.2","side":"sell","ts":"1700000002000"}])"));
    make();
    EXPECT_EQ(snap().status, "Bitget idle");
    await(ex->connect("BTCUSDT", std::nullopt));

    const EngineSnapshot s = snap();
    EXPECT_EQ(s.status, "Bitget public");
    EXPECT_EQ(s.connection, ConnectionState::connected);
    EXPECT_EQ(s.book.bids, (std::vector<BookLevel>{{64999.5, 2}}));
    EXPECT_EQ(s.ticker.last, 1829.3) << "the documented ticker's last price";
    ASSERT_EQ(s.trades.size(), 2u);
    EXPECT_EQ(s.trades[0].id, "bg-20");
    EXPECT_EQ(s.trades[1].id, "bg-30");

    const auto book = fake.http.requests(FakeBitget::depthPath).front();
    EXPECT_EQ(book.queryValue("productType"), "USDT-FUTURES");
    EXPECT_EQ(book.queryValue("symbol"), "BTCUSDT");
    EXPECT_EQ(book.queryValue("limit"), "15");
    EXPECT_EQ(fake.http.requests(FakeBitget::fillsPath).front().queryValue("limit"), "80");
    for (const auto &r : fake.http.requests()) {
        EXPECT_FALSE(r.hasHeader("paptrading")) << r.path.toStdString();
        EXPECT_FALSE(r.hasHeader("ACCESS-KEY")) << r.path.toStdString();
    }
    EXPECT_EQ(fake.http.requestCount(FakeBitget::accountsPath), 0);

    // The stream: one socket on the public path and one subscription to the three channels.
    ASSERT_TRUE(spinUntil([&] { return fake.ws.received().size() == 1; }));
    EXPECT_EQ(fake.ws.openedUrls().front().path(), "/v2/ws/public");
    EXPECT_EQ(Json::parse(fake.ws.received().front().toStdString()),
              Json::parse(bitget::subscription("BTCUSDT").toStdString()));
}

TEST_F(BitgetLive, StreamKeepAliveIsPlainPingAndPongIsHarmless)
{
    make(30ms);
    await(ex->connect("BTCUSDT", std::nullopt));
    ASSERT_TRUE(spinUntil([&] { return fake.pingsReceived() >= 3; }));
    for (const QString &frame : fake.streamFramesWithoutPings())
        EXPECT_TRUE(frame.startsWith("{\"")) << "only the subscription besides the pings: " << frame.toStdString();
    // Each ping was answered with a plain "pong": no reconnect, no state change.
    EXPECT_EQ(fake.ws.totalConnections(), 1);
    const EngineSnapshot s = snap();
    EXPECT_EQ(s.connection, ConnectionState::connected);
    EXPECT_EQ(s.status, "Bitget public");
}

TEST_F(BitgetLive, StreamBooksTickerAndTrades)
{
    connectWith(std::nullopt);
    fake.pushBook(Json::parse(R"([["100","1"],["99","2"]])"), Json::parse(R"([["101","3"]])"));
    ASSERT_TRUE(spinUntil([&] { return snap().book.bids.size() == 2; }));
    fake.pushBook(Json::parse(R"([["100.5","4"]])"), Json::array());
    ASSERT_TRUE(spinUntil([&] { return snap().book.bids.size() == 1; }));
    EXPECT_EQ(snap().book.asks, (std::vector<BookLevel>{{101, 3}})) << "empty asks keep the old side";
    EXPECT_GT(snap().book.ts, 1e9);

    fake.pushTicker(Json::parse(R"({"lastPr":"100.7","markPrice":"100.6","indexPrice":"100.65",
        "fundingRate":"0.0003","change24h":"-0.02"})"));
    ASSERT_TRUE(spinUntil([&] { return snap().ticker.index == 100.65; }));
    EXPECT_EQ(snap().ticker.funding, 0.0003);
    EXPECT_EQ(snap().ticker.change24h, -0.02);

    const std::size_t before = snap().trades.size();
    fake.pushTrades(Json::parse(R"([
        {"tradeId":"777","price":"100.8","size":"0.5","side":"buy","ts":"1700000005000"},
        {"price":"100.9","qty":"0.25","side":"sell","ts":"1700000006000"},
        {"tradeId":"779","price":"101","size":"1","side":"Buy","ts":"1700000007000"}])"));
    ASSERT_TRUE(spinUntil([&] { return snap().trades.size() == before + 3; }));
    const EngineSnapshot s = snap();
    EXPECT_EQ(s.trades[before].id, "bg-777");
    EXPECT_EQ(s.trades[before + 1].id, "bg-1700000006000-100.9");
    EXPECT_EQ(s.trades[before + 1].qty, 0.25);
    EXPECT_FALSE(s.trades[before + 1].isBuy);
    EXPECT_EQ(s.trades[before + 2].id, "bg-779");
    EXPECT_EQ(s.ticker.last, 101) << "the last trade moves the last price";
    for (const TradePrint &t : s.trades)
        EXPECT_TRUE(t.id.startsWith("bg-"));

    // The venue's documented push lists its trades newest first: the tape gets them oldest first
    // and the last price is the latest trade's.
    fake.pushTrades(FakeBitget::documentedReply("stream-trade.json")["data"]);
    ASSERT_TRUE(spinUntil([&] { return snap().trades.size() == before + 5; }));
    const EngineSnapshot after = snap();
    EXPECT_EQ(after.trades[before + 3].price, 27000.0);
    EXPECT_EQ(after.trades[before + 4].price, 27000.5);
    EXPECT_EQ(after.ticker.last, 27000.5);
}

TEST_F(BitgetLive, ReconnectSubscribesAgain)
{
    connectWith(std::nullopt);
    ASSERT_EQ(fake.ws.received().size(), 1);
    fake.ws.drop();
    ASSERT_TRUE(spinUntil([&] { return fake.ws.totalConnections() == 2 && fake.ws.received().size() == 2; }));
    EXPECT_EQ(fake.ws.received()[1], fake.ws.received()[0]);
    EXPECT_EQ(fake.ws.openedUrls()[1].path(), "/v2/ws/public");
    ASSERT_TRUE(spinUntil([&] { return snap().connection == ConnectionState::connected; }));
    EXPECT_EQ(snap().status, "WS reconnecting");
}

TEST_F(BitgetLive, CredentialChecksRefuseBeforeAnything)
{
    make();
    Credentials noPass = creds();
    noPass.passphrase = "";
    EXPECT_EQ(errorOf([&] { await(ex->connect("BTCUSDT", noPass)); }),
              ExchangeError::rejected("Bitget live requires an API passphrase in the system keyring as well as key and secret."));
    noPass.passphrase.reset();
    EXPECT_EQ(errorOf([&] { await(ex->connect("BTCUSDT", noPass)); }).kind(), ExchangeError::Kind::rejected);

    Credentials noKey = creds();
    noKey.apiKey = "";
    noKey.passphrase = "";
    EXPECT_EQ(errorOf([&] { await(ex->connect("BTCUSDT", noKey)); }), ExchangeError::missingCredentials());
    Credentials noSecret = creds();
    noSecret.apiSecret = "";
    EXPECT_EQ(errorOf([&] { await(ex->connect("BTCUSDT", noSecret)); }), ExchangeError::missingCredentials());

    EXPECT_EQ(fake.http.requestCount(), 0);
    EXPECT_EQ(snap().status, "Bitget idle");
    EXPECT_EQ(snap().connection, ConnectionState::disconnected);
}

TEST_F(BitgetLive, FailedProbeLeavesConnectingAndOpensNothing)
{
    fake.refuse(FakeBitget::accountsPath, "40037", "Apikey does not exist");
    make();
    EXPECT_EQ(errorOf([&] { await(ex->connect("BTCUSDT", creds())); }), ExchangeError::api("Apikey does not exist"));
    waitPeriods(50ms); // several reconnect periods
    EXPECT_EQ(snap().status, QStringLiteral("Bitget connecting\u2026"));
    EXPECT_EQ(snap().connection, ConnectionState::connecting);
    EXPECT_EQ(fake.ws.totalConnections(), 0);
    EXPECT_EQ(fake.http.requestCount(FakeBitget::fillsPath), 0);
}

TEST_F(BitgetLive, SignedRequestsCarryHeadersInOrderAndAValidSignature)
{
    connectWith(creds());
    EXPECT_EQ(snap().status, "Bitget mainnet");

    const auto accounts = fake.http.requests(FakeBitget::accountsPath);
    ASSERT_GE(accounts.size(), 2); // the probe and the first poll
    const RecordedRequest &probe = accounts.front();
    EXPECT_EQ(probe.method, "GET");
    EXPECT_EQ(probe.rawQuery, "productType=USDT-FUTURES");
    EXPECT_TRUE(probe.body.isEmpty());
    EXPECT_TRUE(FakeBitget::signatureValid(probe, "bg-secret"));
    EXPECT_FALSE(FakeBitget::signatureValid(probe, "other-secret"));
    EXPECT_EQ(probe.header("ACCESS-TIMESTAMP").size(), 13);

    // Our headers arrive in this order (the HTTP stack may add its own around them).
    const QList<QByteArray> expected{"Content-Type", "locale", "ACCESS-KEY", "ACCESS-SIGN", "ACCESS-TIMESTAMP",
                                     "ACCESS-PASSPHRASE"};
    QList<QByteArray> seen;
    for (const auto &[name, value] : probe.headers)
        for (const QByteArray &e : expected)
            if (name.compare(e, Qt::CaseInsensitive) == 0)
                seen.push_back(e);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(probe.header("Content-Type"), "application/json");
    EXPECT_EQ(probe.header("locale"), "en-US");
    EXPECT_EQ(probe.header("ACCESS-KEY"), "bg-key");
    EXPECT_EQ(probe.header("ACCESS-PASSPHRASE"), "bg-pass");
    EXPECT_FALSE(probe.hasHeader("paptrading"));

    const RecordedRequest positions = fake.http.requests(FakeBitget::positionsPath).front();
    EXPECT_EQ(positions.rawQuery, "marginCoin=USDT&productType=USDT-FUTURES");
    EXPECT_TRUE(FakeBitget::signatureValid(positions, "bg-secret"));
    const RecordedRequest orders = fake.http.requests(FakeBitget::ordersPath).front();
    EXPECT_EQ(orders.rawQuery, "productType=USDT-FUTURES&symbol=BTCUSDT");

    // A signed POST signs and sends the same sorted JSON bytes.
    await(ex->cancel("42", "BTCUSDT"));
    const RecordedRequest cancel = fake.http.requests(FakeBitget::cancelPath).front();
    EXPECT_EQ(cancel.method, "POST");
    EXPECT_TRUE(cancel.rawQuery.isEmpty());
    EXPECT_EQ(cancel.body, R"({"orderId":"42","productType":"USDT-FUTURES","symbol":"BTCUSDT"})");
    EXPECT_TRUE(FakeBitget::signatureValid(cancel, "bg-secret"));
    EXPECT_EQ(cancel.header("Content-Type"), "application/json");
}

TEST_F(BitgetLive, DemoCredentialsPutThePaperHeaderOnEveryRequest)
{
    connectWith(creds(true));
    EXPECT_EQ(snap().status, "Bitget demo");
    ASSERT_GE(fake.http.requestCount(FakeBitget::depthPath), 1);
    ASSERT_GE(fake.http.requestCount(FakeBitget::tickerPath), 1);
    for (const auto &r : fake.http.requests())
        EXPECT_EQ(r.header("paptrading"), "1") << r.path.toStdString();
    // The demo service's prices come on its own stream host, subscribed under the names every
    // demo request carries: the live ones.
    EXPECT_EQ(fake.ws.openedUrls().front().path(), FakeBitget::demoStreamPrefix + FakeBitget::streamPath);
    EXPECT_EQ(Json::parse(fake.streamFramesWithoutPings().front().toStdString()),
              Json::parse(R"({"op":"subscribe","args":[
                  {"instType":"USDT-FUTURES","channel":"books15","instId":"BTCUSDT"},
                  {"instType":"USDT-FUTURES","channel":"ticker","instId":"BTCUSDT"},
                  {"instType":"USDT-FUTURES","channel":"trade","instId":"BTCUSDT"}]})"));
    fake.pushBook(Json::parse(R"([["27000","2.71"]])"), Json::parse(R"([["27000.5","8.76"]])"));
    ASSERT_TRUE(spinUntil([&] { return !snap().book.bids.empty() && snap().book.bids[0].price == 27000; }));

    // A live account reads the live host.
    FakeBitget live;
    auto adapter = std::make_shared<BitgetLiveExchange>(live.endpoints(), periods());
    await(adapter->connect("BTCUSDT", creds(false)));
    ASSERT_TRUE(spinUntil([&] { return !live.ws.openedUrls().isEmpty(); }));
    EXPECT_EQ(live.ws.openedUrls().front().path(), FakeBitget::streamPath);
    await(adapter->disconnect());
}

TEST_F(BitgetLive, AUnifiedDemoAccountReadsTheDemoServicesUnifiedStream)
{
    // The unified account's demo stream is the demo host's v3 stream, which subscribes by topic
    // and pushes its own shapes.
    fake.setUnifiedAccount();
    connectWith(creds(true));
    ASSERT_FALSE(fake.ws.openedUrls().isEmpty());
    EXPECT_EQ(fake.ws.openedUrls().front().path(), FakeBitget::demoStreamPrefix + FakeBitget::unifiedStreamPath);
    EXPECT_EQ(Json::parse(fake.streamFramesWithoutPings().front().toStdString()),
              Json::parse(R"({"op":"subscribe","args":[
                  {"instType":"usdt-futures","topic":"books50","symbol":"BTCUSDT"},
                  {"instType":"usdt-futures","topic":"ticker","symbol":"BTCUSDT"},
                  {"instType":"usdt-futures","topic":"publicTrade","symbol":"BTCUSDT"}]})"));

    fake.pushUnifiedBook(Json::parse(R"([["99756.6","0.0128"],["99756.5","1"]])"), Json::parse(R"([["99756.7","23.9774"]])"));
    ASSERT_TRUE(spinUntil([&] { return !snap().book.bids.empty() && snap().book.bids[0].price == 99756.6; }));
    EXPECT_EQ(snap().book.bids, (std::vector<BookLevel>{{99756.6, 0.0128}, {99756.5, 1}}));
    EXPECT_EQ(snap().book.asks, (std::vector<BookLevel>{{99756.7, 23.9774}}));
    fake.pushUnifiedTicker({{"lastPrice", "99760"}, {"markPrice", "99758.5"}, {"indexPrice", "99750"},
                            {"fundingRate", "0.0002"}, {"highPrice24h", "100000"}, {"lowPrice24h", "98200"},
                            {"volume24h", "37.5"}, {"price24hPcnt", "0.01833"}});
    ASSERT_TRUE(spinUntil([&] { return snap().ticker.mark == 99758.5; }));
    const Ticker t = snap().ticker;
    EXPECT_EQ(t.last, 99760);
    EXPECT_EQ(t.index, 99750);
    EXPECT_EQ(t.funding, 0.0002);
    EXPECT_EQ(t.high24h, 100000);
    EXPECT_EQ(t.low24h, 98200);
    EXPECT_EQ(t.volume24h, 37.5);
    EXPECT_EQ(t.change24h, 0.01833);
    const std::size_t before = snap().trades.size();
    fake.pushUnifiedTrades(Json::parse(R"([{"p":"99761","v":"0.5","S":"sell","T":"1736348770628","i":"77","L":"1"},
                                          {"p":"99760.5","v":"0.25","S":"buy","T":"1736348770627","i":"76","L":"2"}])"));
    ASSERT_TRUE(spinUntil([&] { return snap().trades.size() == before + 2; }));
    const EngineSnapshot s = snap();
    EXPECT_EQ(s.trades[before].id, "bg-76");
    EXPECT_TRUE(s.trades[before].isBuy);
    EXPECT_EQ(s.trades[before + 1].id, "bg-77");
    EXPECT_EQ(s.trades[before + 1].qty, 0.5);
    EXPECT_EQ(s.ticker.last, 99761) << "the latest trade";

    // A live unified account reads the live host's stream, as the public feed does.
    FakeBitget live;
    live.setUnifiedAccount();
    auto adapter = std::make_shared<BitgetLiveExchange>(live.endpoints(), periods());
    await(adapter->connect("BTCUSDT", creds(false)));
    ASSERT_TRUE(spinUntil([&] { return !live.ws.openedUrls().isEmpty(); }));
    EXPECT_EQ(live.ws.openedUrls().front().path(), FakeBitget::streamPath);
    await(adapter->disconnect());
}

TEST_F(BitgetLive, EveryOrderCarriesAClientIdAndIsFoundByIt)
{
    for (const bool unified : {false, true}) {
        SCOPED_TRACE(unified ? "unified" : "classic");
        FakeBitget venue;
        auto adapter = connectedTo(venue, unified);
        const QString placePath = unified ? FakeBitget::uPlacePath : FakeBitget::placePath;

        // The desk's id goes out as "clientOid"; without one the adapter makes one, within both
        // accounts' rules (Classic: letters, digits and "-+_#", under 50; unified: "^[.A-Z:/a-z0-9_-]{1,32}$").
        OrderRequest r;
        r.symbol = "BTCUSDT";
        r.qty = 0.01;
        r.clientId = "VDW3E5R7T9Y1U3I5O7P9A1S3";
        await(adapter->place(r));
        EXPECT_EQ(bodyOf(venue.http.requests(placePath).last())["clientOid"], "VDW3E5R7T9Y1U3I5O7P9A1S3");
        r.clientId.clear();
        await(adapter->place(r));
        const QString made = QString::fromStdString(bodyOf(venue.http.requests(placePath).last())["clientOid"].get<std::string>());
        EXPECT_TRUE(QRegularExpression("^VD[A-Z0-9]{22}$").match(made).hasMatch()) << made.toStdString();
        EXPECT_TRUE(QRegularExpression("^[.A-Z:/a-z0-9_-]{1,32}$").match(made).hasMatch());
        EXPECT_TRUE(QRegularExpression("^[0-9a-zA-Z+_#-]{1,49}$").match(made).hasMatch());

        // The venue's client id reaches the working orders.
        EXPECT_EQ(await(adapter->snapshot()).orders.size(), 0u);
        if (unified)
            venue.setData(FakeBitget::uOrdersPath, FakeBitget::documentedReply("uta-unfilled-orders.json")["data"]);
        else
            venue.setData(FakeBitget::ordersPath, FakeBitget::documentedReply("orders-pending.json")["data"]);
        await(adapter->cancelAll("BTCUSDT"));
        ASSERT_EQ(await(adapter->snapshot()).orders.size(), 1u);
        EXPECT_EQ(await(adapter->snapshot()).orders[0].clientId, unified ? "111111111111111111" : "12321");

        // The look-up by client id: the order as the venue holds it, each status; one signed read.
        struct Case { const char *status; OrderStatus expected; };
        const Case cases[] = {{"live", OrderStatus::new_}, {"partially_filled", OrderStatus::partial},
                              {"filled", OrderStatus::filled}, {unified ? "cancelled" : "canceled", OrderStatus::cancelled}};
        for (const Case &c : cases) {
            if (unified)
                venue.holdOrder("VDW3E5R7T9Y1U3I5O7P9A1S3", {{"orderId", "4242"}, {"orderStatus", c.status}, {"category", "USDT-FUTURES"},
                                                             {"symbol", "BTCUSDT"}, {"qty", "0.01"}, {"cumExecQty", "0.004"},
                                                             {"orderType", "limit"}, {"price", "64000"}, {"side", "sell"}});
            else
                venue.holdOrder("VDW3E5R7T9Y1U3I5O7P9A1S3", {{"orderId", "4242"}, {"state", c.status}, {"symbol", "BTCUSDT"},
                                                             {"size", "0.01"}, {"baseVolume", "0.004"}, {"orderType", "limit"},
                                                             {"price", "64000"}, {"side", "sell"}});
            venue.http.clearRequests();
            const std::optional<Order> found = await(adapter->findOrder("VDW3E5R7T9Y1U3I5O7P9A1S3", "BTCUSDT"));
            ASSERT_TRUE(found) << c.status;
            EXPECT_EQ(found->status, c.expected) << c.status;
            EXPECT_EQ(found->id, "4242");
            EXPECT_EQ(found->clientId, "VDW3E5R7T9Y1U3I5O7P9A1S3");
            EXPECT_EQ(found->symbol, "BTCUSDT");
            EXPECT_EQ(found->side, Side::sell);
            EXPECT_DOUBLE_EQ(found->qty, 0.01);
            EXPECT_DOUBLE_EQ(found->filledQty, 0.004);
            ASSERT_EQ(venue.http.requestCount(), 1);
            const RecordedRequest lookup = venue.http.requests().front();
            EXPECT_EQ(lookup.method, "GET");
            EXPECT_EQ(lookup.path, unified ? FakeBitget::uOrderInfoPath : FakeBitget::orderDetailPath);
            EXPECT_EQ(lookup.rawQuery, unified ? "clientOid=VDW3E5R7T9Y1U3I5O7P9A1S3"
                                               : "clientOid=VDW3E5R7T9Y1U3I5O7P9A1S3&productType=USDT-FUTURES&symbol=BTCUSDT");
            EXPECT_TRUE(FakeBitget::signatureValid(lookup, "bg-secret"));
        }
        // No order under that id: the venue's documented answer (Classic 40109, unified 25204) is nothing.
        EXPECT_EQ(await(adapter->findOrder("VD0000000000000000000000", "BTCUSDT")), std::nullopt);

        // A one-way reduce-only order that takes the place of earlier ones is accepted without an
        // order id; it is confirmed by the client id it was sent with.
        if (unified)
            venue.setData(FakeBitget::uPlacePath, Json{{"clientOid", "VDREDUCE00000000000000001"}, {"orderId", nullptr}});
        else
            venue.setData(FakeBitget::placePath, Json{{"clientOid", "VDREDUCE00000000000000001"}});
        if (unified)
            venue.holdOrder("VDREDUCE00000000000000001", {{"orderId", "5151"}, {"orderStatus", "live"}, {"symbol", "BTCUSDT"}});
        else
            venue.holdOrder("VDREDUCE00000000000000001", {{"orderId", "5151"}, {"state", "live"}, {"symbol", "BTCUSDT"}});
        r.reduceOnly = true;
        r.side = Side::sell;
        r.clientId = "VDREDUCE00000000000000001";
        const Order closing = await(adapter->place(r));
        EXPECT_EQ(closing.id, "5151");
        EXPECT_EQ(closing.clientId, "VDREDUCE00000000000000001");

        // The venue's "no such order" with an HTTP error status is the same answer.
        venue.http.enqueue("GET", unified ? FakeBitget::uOrderInfoPath : FakeBitget::orderDetailPath,
                           FakeReply::json(test::fixture(unified ? QStringLiteral("venues/bitget/uta-error-order-not-found.json")
                                                                 : QStringLiteral("venues/bitget/error-order-not-found.json")),
                                           400));
        EXPECT_EQ(await(adapter->findOrder("VD0000000000000000000000", "BTCUSDT")), std::nullopt);
        await(adapter->disconnect());
    }
}

TEST_F(BitgetLive, RepliesAreClassedByTheVenuesOwnCode)
{
    // A reply with the venue's own code is its refusal whatever the HTTP status; the codes the
    // venue says to confirm by a look-up leave a write's outcome unknown; a write answered with
    // nothing of the venue's (a gateway's page, a dropped connection) may have been acted on.
    connectWith(creds());
    const auto documented = [](const char *name, int status) {
        return FakeReply::json(test::fixture(QStringLiteral("venues/bitget/") + QString::fromUtf8(name)), status);
    };
    const auto refusal = [](const char *code, const char *msg) {
        return FakeReply::json(QByteArray::fromStdString(
            Json{{"code", code}, {"msg", msg}, {"requestTime", 1666268894074LL}, {"data", nullptr}}.dump()));
    };
    struct Case { FakeReply reply; ExchangeError expected; };
    const Case writes[] = {
        {refusal("40762", "The order amount exceeds the balance"), ExchangeError::api("The order amount exceeds the balance")},
        {documented("error-rate-limit.json", 429), ExchangeError::api("Too Many Requests")},
        {refusal("40010", "Request timed out"), ExchangeError::outcomeUnknown("Request timed out")},
        {refusal("40725", "service return an error"), ExchangeError::outcomeUnknown("service return an error")},
        {refusal("45001", "Unknown error"), ExchangeError::outcomeUnknown("Unknown error")},
        {FakeReply::html("<html>bad gateway</html>", 502), ExchangeError::outcomeUnknown("HTTP 502")},
        {FakeReply::dropped(), ExchangeError::outcomeUnknown("Connection closed")},
    };
    OrderRequest r;
    r.symbol = "BTCUSDT";
    r.qty = 0.01;
    for (const Case &c : writes) {
        fake.http.setReply("", FakeBitget::placePath, c.reply);
        EXPECT_EQ(errorOf([&] { await(ex->place(r)); }), c.expected) << c.reply.body.toStdString();
    }
    // A read is never acted on: without the venue's answer it is a network error.
    const Case reads[] = {
        {FakeReply::html("<html>bad gateway</html>", 502), ExchangeError::network("HTTP 502")},
        {documented("error-rate-limit.json", 429), ExchangeError::api("Too Many Requests")},
        {refusal("40010", "Request timed out"), ExchangeError::api("Request timed out")},
    };
    for (const Case &c : reads) {
        fake.http.setHandler("GET", FakeBitget::orderDetailPath, [reply = c.reply](const RecordedRequest &) { return reply; });
        EXPECT_EQ(errorOf([&] { await(ex->findOrder("VD0000000000000000000000", "BTCUSDT")); }), c.expected)
            << c.reply.body.toStdString();
    }
}

TEST_F(BitgetLive, AReduceOnlyOrderCarriesNoPresetExits)
{
    // The unified account refuses a reduce-only order with preset exits whole (25612): a closing
    // order the trader sends must still reduce. The Classic body leaves them off as well.
    for (const bool unified : {false, true}) {
        SCOPED_TRACE(unified ? "unified" : "classic");
        FakeBitget venue;
        auto adapter = connectedTo(venue, unified);
        OrderRequest r = limitWithExits();
        r.side = Side::sell;
        r.reduceOnly = true;
        EXPECT_NO_THROW(await(adapter->place(r)));
        const Json body = bodyOf(venue.http.requests(unified ? FakeBitget::uPlacePath : FakeBitget::placePath).last());
        for (const char *key : {"takeProfit", "stopLoss", "tpTriggerBy", "slTriggerBy", "tpOrderType", "slOrderType",
                                "presetStopSurplusPrice", "presetStopLossPrice"})
            EXPECT_FALSE(body.contains(key)) << key << " in " << body.dump();
        EXPECT_EQ(body["reduceOnly"], unified ? "yes" : "YES");
        // An opening order keeps them.
        r.reduceOnly = false;
        await(adapter->place(r));
        const Json opening = bodyOf(venue.http.requests(unified ? FakeBitget::uPlacePath : FakeBitget::placePath).last());
        EXPECT_TRUE(opening.contains(unified ? "takeProfit" : "presetStopSurplusPrice"));
        await(adapter->disconnect());
    }
}

TEST_F(BitgetLive, RefreshAppliesBalancePositionsAndOrders)
{
    fake.setData(FakeBitget::accountsPath, Json::parse(R"([{"marginCoin":"USDC","accountEquity":"1"},
        {"marginCoin":"USDT","accountEquity":"5000","crossedMaxAvailable":"4000","unrealizedPL":"12","locked":"3"}])"));
    fake.setData(FakeBitget::positionsPath, Json::parse(R"([{"symbol":"ETHUSDT","holdSide":"short","total":"2",
        "openPriceAvg":"3000","leverage":"5","marginSize":"1200","stopLoss":"3100"},
        {"symbol":"BTCUSDT","holdSide":"long","total":"0"}])"));
    fake.setData(FakeBitget::ordersPath, Json::parse(R"({"entrustedList":[{"orderId":"9","symbol":"BTCUSDT",
        "side":"buy","orderType":"limit","size":"0.1","price":"60000","cTime":"1700000000000"}]})"));
    connectWith(creds());
    EngineSnapshot s = snap();
    EXPECT_EQ(s.balance.equity, 5000);
    EXPECT_EQ(s.balance.available, 4000);
    EXPECT_EQ(s.balance.upnl, 12);
    EXPECT_EQ(s.balance.usedMargin, 1200) << "the positions' margin, not the account's locked amount";
    ASSERT_EQ(s.positions.size(), 1u);
    EXPECT_EQ(s.positions[0].id, "ETHUSDT-sell");
    EXPECT_EQ(s.positions[0].stopLoss, 3100);
    ASSERT_EQ(s.orders.size(), 1u);
    EXPECT_EQ(s.orders[0].id, "9");

    // A failed account read applies nothing; an empty list then empties the orders.
    fake.refuse(FakeBitget::ordersPath, "40010", "busy");
    fake.setData(FakeBitget::accountsPath, Json::parse(R"([{"marginCoin":"USDT","accountEquity":"1"}])"));
    await(ex->cancelAll("BTCUSDT")); // accepted: its failing refresh is not the call's failure
    s = snap();
    EXPECT_EQ(s.balance.equity, 5000);
    EXPECT_EQ(s.orders.size(), 1u);
    fake.setData(FakeBitget::ordersPath, Json{{"entrustedList", nullptr}});
    await(ex->cancelAll("BTCUSDT"));
    s = snap();
    EXPECT_EQ(s.balance.equity, 1);
    EXPECT_EQ(s.balance.upnl, 0);
    EXPECT_TRUE(s.orders.empty());
}

TEST_F(BitgetLive, PlaceSendsTheExactBodyAndReturnsTheVenueId)
{
    connectWith(creds());
    OrderRequest r = limitWithExits();
    r.trailingSLOffset = 100;
    const Order o = await(ex->place(r));
    // The documented reply's ids.
    EXPECT_EQ(o.id, "121211212122");
    EXPECT_EQ(o.clientId, "121211212122");
    EXPECT_EQ(o.status, OrderStatus::new_);
    EXPECT_EQ(o.filledQty, 0);
    EXPECT_EQ(o.price, 64000.5);
    EXPECT_EQ(o.takeProfit, 70000);
    EXPECT_EQ(o.stopLoss, 60000);

    const RecordedRequest sent = fake.http.requests(FakeBitget::placePath).front();
    EXPECT_EQ(sent.body, R"({"clientOid":"VDBG0LIMIT0WITH0EXITS001","force":"gtc","marginCoin":"USDT","marginMode":"crossed","orderType":"limit",)"
                         R"("presetStopLossPrice":"60000","presetStopSurplusPrice":"70000","price":"64000.5",)"
                         R"("productType":"USDT-FUTURES","reduceOnly":"NO","side":"buy","size":"0.015",)"
                         R"("symbol":"BTCUSDT"})");
    EXPECT_TRUE(FakeBitget::signatureValid(sent, "bg-secret"));

    // Refused by the venue: its message; refused locally: nothing sent.
    fake.refuse(FakeBitget::placePath, "40762", "The order amount exceeds the balance");
    EXPECT_EQ(errorOf([&] { await(ex->place(r)); }), ExchangeError::api("The order amount exceeds the balance"));
    r.qty = std::numeric_limits<double>::quiet_NaN();
    const int before = fake.http.requestCount(FakeBitget::placePath);
    EXPECT_EQ(errorOf([&] { await(ex->place(r)); }).kind(), ExchangeError::Kind::rejected);
    EXPECT_EQ(fake.http.requestCount(FakeBitget::placePath), before);
}

TEST_F(BitgetLive, AcceptedCallsSucceedWhenTheFollowingRefreshFails)
{
    connectWith(creds());
    setLongPosition();
    await(ex->cancelAll("BTCUSDT")); // caches the position for setTPSL
    ASSERT_EQ(snap().positions.size(), 1u);
    fake.http.setReply("", FakeBitget::tickerPath, FakeReply::withStatus(500, "<html>down</html>"));

    OrderRequest r;
    r.symbol = "BTCUSDT";
    r.qty = 0.01;
    EXPECT_EQ(await(ex->place(r)).id, "121211212122");
    EXPECT_NO_THROW(await(ex->cancel("1001", "BTCUSDT")));
    EXPECT_NO_THROW(await(ex->cancelAll("BTCUSDT")));
    EXPECT_NO_THROW(await(ex->closePosition("BTCUSDT")));
    EXPECT_NO_THROW(await(ex->setTPSL("BTCUSDT", 70000.0, std::nullopt)));
    for (const QString &path : {FakeBitget::placePath, FakeBitget::cancelPath, FakeBitget::closePath, FakeBitget::tpslPath})
        EXPECT_EQ(fake.http.requestCount(path), 1) << path.toStdString();
    EXPECT_EQ(bodyOf(fake.http.requests(FakeBitget::closePath).front()),
              Json::parse(R"({"symbol":"BTCUSDT","productType":"USDT-FUTURES"})"));
}

TEST_F(BitgetLive, SetTPSLNeedsACachedPositionAndSendsTakeProfitFirst)
{
    connectWith(creds());
    const int before = fake.http.requestCount();
    EXPECT_EQ(errorOf([&] { await(ex->setTPSL("BTCUSDT", 70000.0, 60000.0)); }),
              ExchangeError::rejected("No Bitget position"));
    EXPECT_EQ(fake.http.requestCount(), before) << "refused without a request";

    fake.setData(FakeBitget::positionsPath, Json::parse(R"([{"symbol":"BTCUSDT","holdSide":"short","total":"0.5"}])"));
    await(ex->cancelAll("BTCUSDT"));
    await(ex->setTPSL("BTCUSDT", 60000.0, 70000.5));
    const auto plans = fake.http.requests(FakeBitget::tpslPath);
    ASSERT_EQ(plans.size(), 2);
    EXPECT_EQ(bodyOf(plans[0]), Json::parse(R"({"marginCoin":"USDT","productType":"USDT-FUTURES","symbol":"BTCUSDT",
        "planType":"pos_profit","triggerPrice":"60000","triggerType":"mark_price","holdSide":"sell"})"));
    EXPECT_EQ(bodyOf(plans[1])["planType"], "pos_loss");
    EXPECT_EQ(bodyOf(plans[1])["triggerPrice"], "70000.5");
    EXPECT_EQ(bodyOf(plans[1])["holdSide"], "sell");
    EXPECT_TRUE(FakeBitget::signatureValid(plans[1], "bg-secret"));

    // A refused take-profit stops the call: no stop-loss goes out.
    fake.http.clearRequests();
    fake.refuse(FakeBitget::tpslPath, "40915", "Trigger price is invalid");
    EXPECT_EQ(errorOf([&] { await(ex->setTPSL("BTCUSDT", 1.0, 70000.0)); }),
              ExchangeError::api("Trigger price is invalid"));
    EXPECT_EQ(fake.http.requestCount(FakeBitget::tpslPath), 1);
    EXPECT_EQ(bodyOf(fake.http.requests(FakeBitget::tpslPath).front())["planType"], "pos_profit");

    // A long position is sent as hold side "buy"; only the stop-loss when no take-profit is given.
    fake.http.clearRequests();
    setLongPosition();
    fake.setData(FakeBitget::tpslPath, Json{{"orderId", "3"}});
    await(ex->cancelAll("BTCUSDT"));
    await(ex->setTPSL("BTCUSDT", std::nullopt, 64000.0));
    ASSERT_EQ(fake.http.requestCount(FakeBitget::tpslPath), 1);
    const Json only = bodyOf(fake.http.requests(FakeBitget::tpslPath).front());
    EXPECT_EQ(only["planType"], "pos_loss");
    EXPECT_EQ(only["holdSide"], "buy");
}

TEST_F(BitgetLive, TradingWithoutCredentialsIsMissingCredentials)
{
    connectWith(std::nullopt);
    EXPECT_EQ(errorOf([&] { await(ex->cancelAll("BTCUSDT")); }), ExchangeError::missingCredentials());
    EXPECT_EQ(errorOf([&] { await(ex->setTPSL("BTCUSDT", 1.0, std::nullopt)); }),
              ExchangeError::rejected("No Bitget position"));
}

TEST_F(BitgetLive, DisconnectClosesTheStreamAndKeepsMarketData)
{
    fake.setData(FakeBitget::depthPath, Json::parse(R"({"bids":[["1","1"]],"asks":[["2","1"]]})"));
    connectWith(std::nullopt);
    await(ex->disconnect());
    ASSERT_TRUE(spinUntil([&] { return !fake.ws.closeCodes().isEmpty(); }));
    EXPECT_EQ(fake.ws.closeCodes().front(), 1001);
    const EngineSnapshot s = snap();
    EXPECT_EQ(s.status, "Bitget disconnected");
    EXPECT_EQ(s.connection, ConnectionState::disconnected);
    EXPECT_EQ(s.book.bids.size(), 1u);
    ex.reset();
}

TEST_F(BitgetLive, SignedRequestWithoutAUsableHostIsABadUrl)
{
    VenueEndpoints broken = fake.endpoints();
    broken.rest = QUrl();
    broken.demoRest = QUrl();
    ex = std::make_shared<BitgetLiveExchange>(broken, periods());
    EXPECT_EQ(errorOf([&] { await(ex->connect("BTCUSDT", creds())); }), ExchangeError::network("Bad Bitget URL"));
    EXPECT_EQ(fake.http.requestCount(), 0);
}

TEST_F(BitgetLive, HedgeModeAccountStaysDisconnectedAndSendsNoOrder)
{
    fake.setHedgeMode();
    make();
    const ExchangeError e = errorOf([&] { await(ex->connect("BTCUSDT", creds())); });
    EXPECT_EQ(e.kind(), ExchangeError::Kind::rejected);
    EXPECT_TRUE(e.description().contains("Bitget account is in hedge mode")) << e.description().toStdString();
    EXPECT_TRUE(e.description().contains("One-way")) << e.description().toStdString();
    const EngineSnapshot s = snap();
    EXPECT_EQ(s.connection, ConnectionState::disconnected);
    EXPECT_EQ(s.status, e.description());
    // The mode was read for the connected contract, and nothing was changed or sent.
    const auto read = fake.http.requests(FakeBitget::accountPath);
    ASSERT_EQ(read.size(), 1);
    EXPECT_EQ(read[0].queryValue("symbol"), "BTCUSDT");
    EXPECT_EQ(read[0].queryValue("marginCoin"), "USDT");
    for (const auto &r : fake.http.requests())
        EXPECT_EQ(r.method, "GET") << r.path.toStdString();
    EXPECT_EQ(fake.ws.received().size(), 0);

    // One-way mode connects as before.
    FakeBitget oneWay;
    auto other = std::make_shared<BitgetLiveExchange>(oneWay.endpoints(), periods());
    await(other->connect("BTCUSDT", creds()));
    EXPECT_EQ(await(other->snapshot()).status, "Bitget mainnet");
    await(other->disconnect());
}

TEST_F(BitgetLive, FundingRateAndTimeComeFromTheContractsFundingRead)
{
    fake.setData(FakeBitget::fundRatePath, Json::parse(R"([{"symbol":"BTCUSDT","fundingRate":"0.00025",
        "fundingRateInterval":"4","nextUpdate":"1700014400000","minFundingRate":"-0.003","maxFundingRate":"0.003"}])"));
    make();
    await(ex->connect("BTCUSDT", std::nullopt));
    const EngineSnapshot s = snap();
    EXPECT_DOUBLE_EQ(s.ticker.funding, 0.00025);
    EXPECT_DOUBLE_EQ(s.ticker.nextFunding, 1700014400.0);
    const auto read = fake.http.requests(FakeBitget::fundRatePath).front();
    EXPECT_EQ(read.queryValue("symbol"), "BTCUSDT");
    EXPECT_EQ(read.queryValue("productType"), "USDT-FUTURES");

    // A failed funding read keeps the last figures and the book and ticker still apply.
    fake.http.setReply("", FakeBitget::fundRatePath, FakeReply::withStatus(500));
    fake.setData(FakeBitget::tickerPath, Json::parse(R"([{"symbol":"BTCUSDT","lastPr":"65100"}])"));
    await(ex->disconnect());
    make();
    await(ex->connect("BTCUSDT", std::nullopt));
    EXPECT_EQ(snap().ticker.last, 65100);
}

TEST_F(BitgetLive, TenTrailingMovesLeaveExactlyOnePositionExit)
{
    fake.keepPlans();
    setLongPosition();
    connectWith(creds());
    ASSERT_TRUE(spinUntil([&] { return !snap().positions.empty(); }));
    // Without the modify request the venue would keep a stop for every move, the lowest firing first.
    for (int i = 0; i < 10; ++i)
        await(ex->setTPSL("BTCUSDT", std::nullopt, 64000.0 + 10 * i));
    EXPECT_EQ(fake.planCount("pos_loss"), 1);
    EXPECT_EQ(fake.plans.size(), 1u);
    EXPECT_EQ(fake.plans[0]["triggerPrice"], "64090");
    EXPECT_EQ(fake.http.requestCount(FakeBitget::tpslPath), 1);
    const auto moves = fake.http.requests(FakeBitget::modifyTpslPath);
    ASSERT_EQ(moves.size(), 9);
    EXPECT_EQ(bodyOf(moves.back()), Json::parse(R"({"orderId":"3000","marginCoin":"USDT","productType":"USDT-FUTURES",
        "symbol":"BTCUSDT","triggerPrice":"64090","triggerType":"mark_price","size":""})"));
    EXPECT_TRUE(FakeBitget::signatureValid(moves.back(), "bg-secret"));
    const auto listed = fake.http.requests(FakeBitget::planPendingPath).back();
    EXPECT_EQ(listed.queryValue("planType"), "profit_loss");
    EXPECT_EQ(listed.queryValue("symbol"), "BTCUSDT");

    // A take-profit is a kind of its own: placed once, then moved, the stop left alone.
    await(ex->setTPSL("BTCUSDT", 70000.0, 64090.0));
    await(ex->setTPSL("BTCUSDT", 71000.0, 64090.0));
    EXPECT_EQ(fake.planCount("pos_profit"), 1);
    EXPECT_EQ(fake.planCount("pos_loss"), 1);

    // A move the venue refuses reaches the caller.
    const QString gone = QStringLiteral("The data of the order cannot be found, please confirm the order number");
    fake.http.enqueue("POST", FakeBitget::modifyTpslPath,
                      FakeReply::json(R"({"code":"40109","msg":"The data of the order cannot be found, please confirm the order number","data":null})"));
    EXPECT_EQ(errorOf([&] { await(ex->setTPSL("BTCUSDT", std::nullopt, 64100.0)); }), ExchangeError::api(gone));
}

TEST_F(BitgetLive, DocumentedPositionsShowTheVenuesExitsAndMargin)
{
    // The venue's documented rows: an isolated long with its take-profit and stop-loss held on the
    // position, and a cross short without exits.
    Json rows = FakeBitget::documentedReply("all-position.json")["data"];
    Json cross = FakeBitget::documentedReply("all-position-crossed.json")["data"][0];
    cross["symbol"] = "ETHUSDT";
    rows.push_back(cross);
    fake.setData(FakeBitget::positionsPath, rows);
    // The documented pending order, partly filled.
    fake.setData(FakeBitget::ordersPath, FakeBitget::documentedReply("orders-pending.json")["data"]);
    connectWith(creds());
    const EngineSnapshot s = snap();
    ASSERT_EQ(s.orders.size(), 1u);
    EXPECT_EQ(s.orders[0].status, OrderStatus::partial);
    EXPECT_DOUBLE_EQ(s.orders[0].filledQty, 12.1);
    ASSERT_EQ(s.positions.size(), 2u);
    EXPECT_EQ(s.positions[0].symbol, "BTCUSDT");
    EXPECT_EQ(s.positions[0].stopLoss, 2) << "the row shows the stop the venue holds";
    EXPECT_EQ(s.positions[0].takeProfit, 3);
    EXPECT_DOUBLE_EQ(s.positions[1].margin, 103.1894785714285715);
    EXPECT_GT(s.positions[1].margin, 0) << "a cross position's margin";
    EXPECT_FALSE(s.positions[1].stopLoss);
    EXPECT_DOUBLE_EQ(s.balance.usedMargin, 9.6695050093373343 + 103.1894785714285715);
    // The documented account list: equity, what is free to open on cross margin, and the open
    // P&L the venue gives by margin mode when it leaves "unrealizedPL" empty.
    EXPECT_DOUBLE_EQ(s.balance.equity, 10582.90265771);
    EXPECT_DOUBLE_EQ(s.balance.available, 10580.56434289);
    EXPECT_DOUBLE_EQ(s.balance.upnl, 23);
}

TEST_F(BitgetLive, ClassicAccountFiguresStayFiniteWithExtremeValues)
{
    // The open P&L by margin mode and the positions' margins of 1e308 each: their sums pass the
    // largest double. The figures read 0 (none that can be shown), never an infinite one.
    Json account = FakeBitget::documentedReply("accounts.json")["data"][0];
    account["unrealizedPL"] = "";
    account["crossedUnrealizedPL"] = "1e308";
    account["isolatedUnrealizedPL"] = "1e308";
    fake.setData(FakeBitget::accountsPath, Json::array({account}));
    Json rows = FakeBitget::documentedReply("all-position.json")["data"];
    Json second = rows[0];
    second["symbol"] = "ETHUSDT";
    rows.push_back(second);
    for (Json &row : rows)
        row["marginSize"] = "1e308";
    fake.setData(FakeBitget::positionsPath, rows);
    connectWith(creds());
    EngineSnapshot s = snap();
    ASSERT_EQ(s.positions.size(), 2u);
    EXPECT_TRUE(std::isfinite(s.balance.upnl)) << s.balance.upnl;
    EXPECT_TRUE(std::isfinite(s.balance.usedMargin)) << s.balance.usedMargin;
    EXPECT_EQ(s.balance.upnl, 0);
    EXPECT_EQ(s.balance.usedMargin, 0);

    // Ordinary figures add up as before.
    account["crossedUnrealizedPL"] = "12.5";
    account["isolatedUnrealizedPL"] = "-2.5";
    fake.setData(FakeBitget::accountsPath, Json::array({account}));
    rows[0]["marginSize"] = "100";
    rows[1]["marginSize"] = "50.25";
    fake.setData(FakeBitget::positionsPath, rows);
    await(ex->cancelAll("BTCUSDT"));
    s = snap();
    EXPECT_EQ(s.balance.upnl, 10);
    EXPECT_EQ(s.balance.usedMargin, 150.25);
}

TEST_F(BitgetLive, DemoAccountRequestsNameTheLiveContractsAndShowTheReplies)
{
    // The documented position and account, as a demo account's reads answer them.
    fake.setData(FakeBitget::positionsPath, Json::array({FakeBitget::documentedReply("all-position.json")["data"][0]}));
    fake.setData(FakeBitget::accountsPath, Json::array({FakeBitget::documentedAccount()}));
    connectWith(creds(true));
    EXPECT_EQ(snap().status, "Bitget demo");

    // The account reads name the live product, coin and contract; only the header marks demo.
    for (const auto &r : fake.http.requests(FakeBitget::accountsPath))
        EXPECT_EQ(r.queryValue("productType"), "USDT-FUTURES");
    const auto mode = fake.http.requests(FakeBitget::accountPath).front();
    EXPECT_EQ(mode.queryValue("productType"), "USDT-FUTURES");
    EXPECT_EQ(mode.queryValue("symbol"), "BTCUSDT");
    EXPECT_EQ(mode.queryValue("marginCoin"), "USDT");
    const auto positions = fake.http.requests(FakeBitget::positionsPath).front();
    EXPECT_EQ(positions.rawQuery, "marginCoin=USDT&productType=USDT-FUTURES");
    const auto orders = fake.http.requests(FakeBitget::ordersPath).front();
    EXPECT_EQ(orders.rawQuery, "productType=USDT-FUTURES&symbol=BTCUSDT");
    EXPECT_TRUE(FakeBitget::signatureValid(orders, "bg-secret"));
    EXPECT_EQ(fake.http.requests(FakeBitget::tickerPath).front().queryValue("symbol"), "BTCUSDT");

    // The replies are read as written.
    EngineSnapshot s = snap();
    ASSERT_EQ(s.positions.size(), 1u);
    EXPECT_EQ(s.positions[0].symbol, "BTCUSDT");
    EXPECT_EQ(s.positions[0].stopLoss, 2);
    EXPECT_DOUBLE_EQ(s.balance.equity, 13178.86110692);

    // Every trading call names the live contract, and carries the demo header.
    OrderRequest r;
    r.symbol = "BTCUSDT";
    r.side = Side::buy;
    r.qty = 0.01;
    await(ex->place(r));
    await(ex->cancel("1001", "BTCUSDT"));
    await(ex->cancelAll("BTCUSDT"));
    await(ex->setTPSL("BTCUSDT", std::nullopt, 24000.0));
    await(ex->closePosition("BTCUSDT"));
    for (const QString &path : {FakeBitget::placePath, FakeBitget::cancelPath, FakeBitget::cancelAllPath,
                                FakeBitget::tpslPath, FakeBitget::closePath}) {
        SCOPED_TRACE(path.toStdString());
        const auto sent = fake.http.requests(path);
        ASSERT_EQ(sent.size(), 1);
        const Json body = bodyOf(sent.front());
        EXPECT_EQ(body["symbol"], "BTCUSDT");
        EXPECT_EQ(body["productType"], "USDT-FUTURES");
        if (body.contains("marginCoin")) {
            EXPECT_EQ(body["marginCoin"], "USDT");
        }
        EXPECT_EQ(sent.front().header("paptrading"), "1");
    }
    const auto plans = fake.http.requests(FakeBitget::planPendingPath).front();
    EXPECT_EQ(plans.queryValue("productType"), "USDT-FUTURES");
    EXPECT_EQ(plans.queryValue("symbol"), "BTCUSDT");
    // The look-up by client id names the same contract.
    EXPECT_EQ(await(ex->findOrder("VD0000000000000000000000", "BTCUSDT")), std::nullopt);
    const auto lookup = fake.http.requests(FakeBitget::orderDetailPath).front();
    EXPECT_EQ(lookup.rawQuery, "clientOid=VD0000000000000000000000&productType=USDT-FUTURES&symbol=BTCUSDT");
    EXPECT_EQ(lookup.header("paptrading"), "1");
}

// ---- A Unified Trading Account ----

namespace {

// The documented unified position (a hedge-mode long in the example), as this account's one-way long.
Json unifiedLong(const char *total = "119.2068")
{
    Json row = FakeBitget::documentedReply("uta-current-position.json")["data"]["list"][0];
    row["holdMode"] = "one_way_mode";
    row["total"] = total;
    return Json{{"list", Json::array({row})}};
}

} // namespace

TEST_F(BitgetLive, UnifiedAccountConnectsAndShowsItsAccountAsDocumented)
{
    fake.setUnifiedAccount();
    fake.setData(FakeBitget::uPositionsPath, unifiedLong());
    Json orders = FakeBitget::documentedReply("uta-unfilled-orders.json")["data"];
    orders["list"][0]["holdMode"] = "one_way_mode";
    fake.setData(FakeBitget::uOrdersPath, orders);
    // The documented exit stands on the documented long.
    fake.setData(FakeBitget::uExitsPath, FakeBitget::documentedReply("uta-unfilled-strategy-orders.json")["data"]);
    connectWith(creds());
    ASSERT_TRUE(spinUntil([&] { return !snap().positions.empty(); }));

    const EngineSnapshot s = snap();
    EXPECT_EQ(s.status, "Bitget mainnet");
    EXPECT_EQ(s.connection, ConnectionState::connected);
    ASSERT_EQ(s.positions.size(), 1u);
    const Position &p = s.positions[0];
    EXPECT_EQ(p.symbol, "BTCUSDT");
    EXPECT_EQ(p.side, Side::buy);
    EXPECT_DOUBLE_EQ(p.qty, 119.2068);
    EXPECT_DOUBLE_EQ(p.entry, 108674);
    EXPECT_DOUBLE_EQ(p.mark, 118097);
    EXPECT_EQ(p.leverage, 3);
    EXPECT_DOUBLE_EQ(p.margin, 4701531.84941582);
    EXPECT_DOUBLE_EQ(p.liqPrice, 43099.9);
    EXPECT_DOUBLE_EQ(p.upnl, 1124573.04243999);
    EXPECT_EQ(p.takeProfit, 110000) << "the exits the venue holds for the position";
    EXPECT_EQ(p.stopLoss, 90000);
    EXPECT_DOUBLE_EQ(s.balance.equity, 11.13921165);
    EXPECT_DOUBLE_EQ(s.balance.available, 6.19300826);
    EXPECT_DOUBLE_EQ(s.balance.usedMargin, 4701531.84941582);
    ASSERT_EQ(s.orders.size(), 1u);
    EXPECT_EQ(s.orders[0].id, "111111111111111111");
    EXPECT_EQ(s.orders[0].type, OrderType::limit);
    EXPECT_DOUBLE_EQ(s.orders[0].price, 45000);
    EXPECT_DOUBLE_EQ(s.orders[0].qty, 0.01);

    // The Classic probe met the unified refusal once; everything after went to the unified endpoints.
    EXPECT_EQ(fake.http.requestCount(FakeBitget::accountsPath), 1);
    for (const QString &classic : {FakeBitget::accountPath, FakeBitget::positionsPath, FakeBitget::ordersPath})
        EXPECT_EQ(fake.http.requestCount(classic), 0) << classic.toStdString();
    const auto settings = fake.http.requests(FakeBitget::uSettingsPath);
    ASSERT_EQ(settings.size(), 1);
    EXPECT_TRUE(settings.front().rawQuery.isEmpty());
    EXPECT_TRUE(FakeBitget::signatureValid(settings.front(), "bg-secret"));
    EXPECT_EQ(fake.http.requests(FakeBitget::uPositionsPath).front().rawQuery, "category=USDT-FUTURES");
    EXPECT_EQ(fake.http.requests(FakeBitget::uOrdersPath).front().rawQuery, "category=USDT-FUTURES&symbol=BTCUSDT");
    const auto exits = fake.http.requests(FakeBitget::uExitsPath).front();
    EXPECT_EQ(exits.rawQuery, "category=USDT-FUTURES&type=tpsl");
    EXPECT_TRUE(FakeBitget::signatureValid(exits, "bg-secret"));
    EXPECT_TRUE(FakeBitget::signatureValid(fake.http.requests(FakeBitget::uAssetsPath).front(), "bg-secret"));
    // Public data are the same for both kinds of account.
    EXPECT_GE(fake.http.requestCount(FakeBitget::depthPath), 1);
    EXPECT_EQ(fake.ws.totalConnections(), 1);
}

TEST_F(BitgetLive, UnifiedAccountTradesThroughTheUnifiedEndpoints)
{
    for (const bool demo : {false, true}) {
        SCOPED_TRACE(demo ? "demo" : "live");
        FakeBitget venue;
        auto adapter = connectedTo(venue, true, demo);
        EXPECT_EQ(await(adapter->snapshot()).status, demo ? "Bitget demo" : "Bitget mainnet");

        OrderRequest r = limitWithExits();
        const Order o = await(adapter->place(r));
        EXPECT_EQ(o.id, "121211212122");
        EXPECT_EQ(o.clientId, "121211212122");
        r.type = OrderType::market;
        r.price.reset();
        r.side = Side::sell;
        r.reduceOnly = true;
        r.takeProfit.reset();
        r.stopLoss.reset();
        await(adapter->place(r));
        await(adapter->cancel("42", "BTCUSDT"));
        await(adapter->cancelAll("BTCUSDT"));
        await(adapter->closePosition("BTCUSDT"));

        // The unified account's names even on a demo account: only the header marks it.
        const auto placed = venue.http.requests(FakeBitget::uPlacePath);
        ASSERT_EQ(placed.size(), 2);
        EXPECT_EQ(placed[0].body, R"({"category":"USDT-FUTURES","clientOid":"VDBG0LIMIT0WITH0EXITS001","orderType":"limit","price":"64000.5","qty":"0.015",)"
                                  R"("reduceOnly":"no","side":"buy","slOrderType":"market","slTriggerBy":"mark",)"
                                  R"("stopLoss":"60000","symbol":"BTCUSDT","takeProfit":"70000","timeInForce":"gtc",)"
                                  R"("tpOrderType":"market","tpTriggerBy":"mark"})");
        EXPECT_EQ(bodyOf(placed[1]), Json::parse(R"({"category":"USDT-FUTURES","orderType":"market","qty":"0.015",
            "reduceOnly":"yes","side":"sell","symbol":"BTCUSDT","clientOid":"VDBG0LIMIT0WITH0EXITS001"})"));
        EXPECT_EQ(bodyOf(venue.http.requests(FakeBitget::uCancelPath).front()),
                  Json::parse(R"({"orderId":"42","category":"USDT-FUTURES"})"));
        EXPECT_EQ(bodyOf(venue.http.requests(FakeBitget::uCancelAllPath).front()),
                  Json::parse(R"({"category":"USDT-FUTURES","symbol":"BTCUSDT"})"));
        EXPECT_EQ(bodyOf(venue.http.requests(FakeBitget::uClosePath).front()),
                  Json::parse(R"({"category":"USDT-FUTURES","symbol":"BTCUSDT"})"));
        for (const auto &sent : venue.http.requests()) {
            if (sent.method != "POST")
                continue;
            EXPECT_TRUE(sent.path.startsWith("/api/v3/")) << "no Classic trading call: " << sent.path.toStdString();
            EXPECT_TRUE(FakeBitget::signatureValid(sent, "bg-secret")) << sent.path.toStdString();
            EXPECT_EQ(sent.hasHeader("paptrading"), demo) << sent.path.toStdString();
        }

        // The venue's refusal reaches the caller in its words.
        venue.refuse(FakeBitget::uPlacePath, "40762", "The order size is greater than the max open size");
        EXPECT_EQ(errorOf([&] { await(adapter->place(r)); }),
                  ExchangeError::api("The order size is greater than the max open size"));
        await(adapter->disconnect());
    }
}

TEST_F(BitgetLive, UnifiedTrailingMovesTheOneExitTheVenueHoldsAndKeepsTheOtherLeg)
{
    fake.setUnifiedAccount();
    fake.keepStrategyOrders();
    fake.setData(FakeBitget::uPositionsPath, unifiedLong("0.5"));
    connectWith(creds());
    ASSERT_TRUE(spinUntil([&] { return !snap().positions.empty(); }));

    // Without the modify request the venue would keep an exit for every move, the lowest firing first.
    for (int i = 0; i < 10; ++i)
        await(ex->setTPSL("BTCUSDT", std::nullopt, 64000.0 + 10 * i));
    ASSERT_EQ(fake.strategyOrders.size(), 1u);
    EXPECT_EQ(fake.strategyOrders[0]["stopLoss"], "64090");
    EXPECT_EQ(fake.strategyOrders[0]["slTriggerBy"], "mark");
    const auto placed = fake.http.requests(FakeBitget::uPlaceExitPath);
    ASSERT_EQ(placed.size(), 1);
    EXPECT_EQ(bodyOf(placed.front()), Json::parse(R"({"category":"USDT-FUTURES","symbol":"BTCUSDT","type":"tpsl",
        "tpslMode":"full","qty":"0.5","posSide":"long","stopLoss":"64000","slTriggerBy":"mark","slOrderType":"market"})"));
    const auto moves = fake.http.requests(FakeBitget::uModifyExitPath);
    ASSERT_EQ(moves.size(), 9);
    EXPECT_EQ(bodyOf(moves.back()), Json::parse(R"({"orderId":"5000","qty":"0.5","stopLoss":"64090",
        "slTriggerBy":"mark","slOrderType":"market"})"));
    EXPECT_TRUE(FakeBitget::signatureValid(moves.back(), "bg-secret"));
    EXPECT_EQ(snap().positions[0].stopLoss, 64090) << "the position shows the exit as the venue holds it";

    // A take-profit joins the same exit; moving either leg sends the other as it stands.
    await(ex->setTPSL("BTCUSDT", 70000.0, std::nullopt));
    await(ex->setTPSL("BTCUSDT", std::nullopt, 64100.0));
    ASSERT_EQ(fake.strategyOrders.size(), 1u);
    EXPECT_EQ(fake.strategyOrders[0]["takeProfit"], "70000");
    EXPECT_EQ(fake.strategyOrders[0]["stopLoss"], "64100");
    EXPECT_EQ(bodyOf(fake.http.requests(FakeBitget::uModifyExitPath).back()),
              Json::parse(R"({"orderId":"5000","qty":"0.5","stopLoss":"64100","slTriggerBy":"mark",
                  "slOrderType":"market","takeProfit":"70000","tpTriggerBy":"mark","tpOrderType":"market"})"));
    EXPECT_EQ(snap().positions[0].takeProfit, 70000);

    // Another contract's exit is left alone.
    fake.strategyOrders.push_back(fake.strategyOrders[0]);
    fake.strategyOrders.back()["orderId"] = "7000";
    fake.strategyOrders.back()["symbol"] = "ETHUSDT";
    const int before = fake.http.requestCount(FakeBitget::uModifyExitPath);
    await(ex->setTPSL("BTCUSDT", std::nullopt, 64200.0));
    EXPECT_EQ(fake.http.requestCount(FakeBitget::uModifyExitPath), before + 1);
    EXPECT_EQ(bodyOf(fake.http.requests(FakeBitget::uModifyExitPath).back())["orderId"], "5000");
    EXPECT_EQ(fake.strategyOrders[1]["stopLoss"], "64100");

    // A move the venue refuses reaches the caller.
    fake.http.enqueue("POST", FakeBitget::uModifyExitPath,
                      FakeReply::json(R"({"code":"25204","msg":"Order does not exist","data":null})"));
    EXPECT_EQ(errorOf([&] { await(ex->setTPSL("BTCUSDT", std::nullopt, 64300.0)); }),
              ExchangeError::api("Order does not exist"));
}

TEST_F(BitgetLive, UnifiedMovingOneLegKeepsTheOtherLegAsItStands)
{
    // The documented exit on the documented long, both legs closing with limit orders: moving the
    // stop-loss sends the take-profit again as it stands, a limit order at its limit price.
    fake.setUnifiedAccount();
    fake.keepStrategyOrders();
    fake.setData(FakeBitget::uPositionsPath, unifiedLong("0.01"));
    Json standing = FakeBitget::documentedReply("uta-unfilled-strategy-orders.json")["data"][0];
    standing["tpOrderType"] = "limit";
    standing["slOrderType"] = "limit";
    fake.strategyOrders = Json::array({standing});
    connectWith(creds());
    ASSERT_TRUE(spinUntil([&] { return !snap().positions.empty(); }));
    ASSERT_EQ(snap().positions[0].takeProfit, 110000);

    await(ex->setTPSL("BTCUSDT", std::nullopt, 89000.0));
    EXPECT_EQ(bodyOf(fake.http.requests(FakeBitget::uModifyExitPath).last()),
              Json::parse(R"({"orderId":"111111111111111111","qty":"0.01","stopLoss":"89000","slTriggerBy":"mark",
                  "slOrderType":"market","takeProfit":"110000","tpTriggerBy":"market","tpOrderType":"limit",
                  "tpLimitPrice":"91000"})"));
    ASSERT_EQ(fake.strategyOrders.size(), 1u);
    EXPECT_EQ(fake.strategyOrders[0]["tpOrderType"], "limit");
    EXPECT_EQ(fake.strategyOrders[0]["tpLimitPrice"], "91000");
    EXPECT_EQ(fake.strategyOrders[0]["stopLoss"], "89000");

    // Moving the take-profit now keeps the stop-loss as it stands: at market.
    await(ex->setTPSL("BTCUSDT", 112000.0, std::nullopt));
    EXPECT_EQ(bodyOf(fake.http.requests(FakeBitget::uModifyExitPath).last()),
              Json::parse(R"({"orderId":"111111111111111111","qty":"0.01","takeProfit":"112000","tpTriggerBy":"mark",
                  "tpOrderType":"market","stopLoss":"89000","slTriggerBy":"mark","slOrderType":"market"})"));
    EXPECT_EQ(snap().positions[0].takeProfit, 112000);
    EXPECT_EQ(snap().positions[0].stopLoss, 89000);
}

TEST_F(BitgetLive, UnifiedExitsOfAShortAndBothLegsAtOnce)
{
    fake.setUnifiedAccount();
    fake.keepStrategyOrders();
    Json shortRow = unifiedLong("0.25");
    shortRow["list"][0]["posSide"] = "short";
    fake.setData(FakeBitget::uPositionsPath, shortRow);
    connectWith(creds());
    ASSERT_TRUE(spinUntil([&] { return !snap().positions.empty(); }));
    ASSERT_EQ(snap().positions[0].side, Side::sell);

    // Both legs with none standing: one new exit carrying both.
    await(ex->setTPSL("BTCUSDT", 60000.0, 70000.5));
    ASSERT_EQ(fake.http.requestCount(FakeBitget::uPlaceExitPath), 1);
    EXPECT_EQ(bodyOf(fake.http.requests(FakeBitget::uPlaceExitPath).front()),
              Json::parse(R"({"category":"USDT-FUTURES","symbol":"BTCUSDT","type":"tpsl","tpslMode":"full",
                  "qty":"0.25","posSide":"short","takeProfit":"60000","tpTriggerBy":"mark","tpOrderType":"market",
                  "stopLoss":"70000.5","slTriggerBy":"mark","slOrderType":"market"})"));
    // Both again: one move of that exit.
    await(ex->setTPSL("BTCUSDT", 59000.0, 70000.0));
    EXPECT_EQ(fake.http.requestCount(FakeBitget::uPlaceExitPath), 1);
    EXPECT_EQ(fake.http.requestCount(FakeBitget::uModifyExitPath), 1);
    EXPECT_EQ(fake.strategyOrders[0]["takeProfit"], "59000");
    EXPECT_EQ(fake.strategyOrders[0]["stopLoss"], "70000");
    EXPECT_EQ(snap().positions[0].takeProfit, 59000);
    EXPECT_EQ(snap().positions[0].stopLoss, 70000);

    // An exit the trader set at the venue for part of the position takes no leg of the desk's:
    // the whole position gets an exit of its own.
    fake.strategyOrders = Json::array();
    Json part = FakeBitget::documentedReply("uta-unfilled-strategy-orders.json")["data"][0];
    part["qty"] = "0.1";
    part["posSide"] = "short";
    part["stopLoss"] = "";
    fake.strategyOrders.push_back(part);
    await(ex->setTPSL("BTCUSDT", std::nullopt, 71000.0));
    ASSERT_EQ(fake.http.requestCount(FakeBitget::uPlaceExitPath), 2);
    const Json whole = bodyOf(fake.http.requests(FakeBitget::uPlaceExitPath).back());
    EXPECT_EQ(whole["qty"], "0.25");
    EXPECT_EQ(whole["stopLoss"], "71000");
    EXPECT_EQ(fake.strategyOrders[0]["stopLoss"], "") << "the partial exit is left as the trader set it";
}

namespace {

// A venue of either kind of account holding a long of 0.5 BTC, keeping the position exits it is
// sent; and an adapter connected to it with keys, the position read.
std::shared_ptr<BitgetLiveExchange> holdingLong(FakeBitget &venue, bool unified)
{
    if (unified) {
        venue.setUnifiedAccount();
        venue.keepStrategyOrders();
        venue.setData(FakeBitget::uPositionsPath, unifiedLong("0.5"));
    } else {
        venue.keepPlans();
        venue.setData(FakeBitget::positionsPath, Json::parse(R"([{"symbol":"BTCUSDT","holdSide":"long","total":"0.5",
            "openPriceAvg":"65000","markPrice":"65100","leverage":"10"}])"));
    }
    auto adapter = std::make_shared<BitgetLiveExchange>(venue.endpoints(), periods());
    await(adapter->connect("BTCUSDT", creds()));
    EXPECT_TRUE(spinUntil([&] { return !await(adapter->snapshot()).positions.empty(); }));
    return adapter;
}

std::vector<std::string> heldIds(const Json &held)
{
    std::vector<std::string> ids;
    for (const Json &row : held)
        ids.push_back(row["orderId"]);
    return ids;
}

} // namespace

TEST_F(BitgetLive, TheDesksCloseCancelsThePositionExitsTheContractStillLists)
{
    // The venue's pages do not say a position's exits go with it: the close takes them away, each
    // with its own request, and leaves another contract's alone.
    for (const bool unified : {false, true}) {
        SCOPED_TRACE(unified ? "unified" : "classic");
        FakeBitget venue;
        auto adapter = holdingLong(venue, unified);
        await(adapter->setTPSL("BTCUSDT", 70000.0, 60000.0));
        Json &held = unified ? venue.strategyOrders : venue.plans;
        Json other = held[0];
        other["symbol"] = "ETHUSDT";
        other["orderId"] = "4999";
        held.push_back(other);
        venue.http.clearRequests();

        EXPECT_NO_THROW(await(adapter->closePosition("BTCUSDT")));
        std::vector<Json> cancels;
        for (const auto &r : venue.http.requests(unified ? FakeBitget::uCancelExitPath : FakeBitget::cancelPlanPath)) {
            EXPECT_TRUE(FakeBitget::signatureValid(r, "bg-secret"));
            cancels.push_back(bodyOf(r));
        }
        if (unified) {
            EXPECT_EQ(cancels, (std::vector<Json>{Json::parse(R"({"orderId":"5000"})")}));
        } else {
            EXPECT_EQ(cancels, (std::vector<Json>{
                                   Json::parse(R"({"orderIdList":[{"orderId":"3000"}],"symbol":"BTCUSDT",
                                       "productType":"USDT-FUTURES","marginCoin":"USDT","planType":"pos_profit"})"),
                                   Json::parse(R"({"orderIdList":[{"orderId":"3001"}],"symbol":"BTCUSDT",
                                       "productType":"USDT-FUTURES","marginCoin":"USDT","planType":"pos_loss"})"),
                               }));
        }
        EXPECT_EQ(heldIds(held), (std::vector<std::string>{"4999"}));
        await(adapter->disconnect());
    }
}

TEST_F(BitgetLive, AnExitTheCloseCouldNotCancelIsNamedAndTheOthersStillGo)
{
    const QByteArray tooMany = fixture("venues/bitget/error-rate-limit.json");
    struct Case {
        const char *name;
        bool unified;
        std::function<void(FakeBitget &)> script;
        std::optional<ExchangeError> error; // none: the call succeeds
        std::vector<std::string> left;       // the exits standing afterwards
    };
    const std::vector<Case> cases = {
        {"a refused cancel is named; the next plan's cancel still goes", false,
         [&](FakeBitget &v) { v.http.enqueue("POST", FakeBitget::cancelPlanPath, FakeReply::json(tooMany)); },
         ExchangeError::api("Bitget closed the position, but cancelling its take-profit at 70000 was refused: "
                            "Too Many Requests"),
         {"3000"}},
        {"a plan the venue lists as not cancelled is named", false,
         [&](FakeBitget &v) {
             Json notDone = FakeBitget::documentedReply("cancel-plan-order.json")["data"];
             notDone["successList"] = Json::array();
             notDone["failureList"] = Json::array({{{"orderId", "3001"}, {"clientOid", ""}, {"errorMsg", "xxx"}}});
             v.http.enqueue("POST", FakeBitget::cancelPlanPath, FakeReply::json(FakeBitget::success(Json::object())));
             v.http.enqueue("POST", FakeBitget::cancelPlanPath, FakeReply::json(FakeBitget::success(notDone)));
         },
         ExchangeError::api("Bitget closed the position, but cancelling its stop-loss at 60000 was refused: 3001 (xxx)"),
         {"3000", "3001"}},
        {"a plan already gone is what the cancel was for", false,
         [&](FakeBitget &v) {
             v.http.enqueue("POST", FakeBitget::cancelPlanPath,
                            FakeReply::json(R"({"code":"43025","msg":"Plan order does not exist","data":null})"));
         },
         std::nullopt,
         {"3000"}},
        {"a list that cannot be read is named", false,
         [&](FakeBitget &v) { v.http.enqueue("GET", FakeBitget::planPendingPath, FakeReply::withStatus(503)); },
         ExchangeError::api("Bitget closed the position, but reading its take-profit and stop-loss orders failed: HTTP 503"),
         {"3000", "3001"}},
        {"a close the venue lists as not done leaves the exits protecting the position", false,
         [&](FakeBitget &v) {
             v.setData(FakeBitget::closePath, FakeBitget::documentedReply("close-positions.json")["data"]);
         },
         ExchangeError::api("Bitget could not close: 1234 (xxx)"),
         {"3000", "3001"}},
        {"a refused strategy-order cancel is named", true,
         [&](FakeBitget &v) { v.http.enqueue("POST", FakeBitget::uCancelExitPath, FakeReply::json(tooMany)); },
         ExchangeError::api("Bitget closed the position, but cancelling its take-profit at 70000 and stop-loss at 60000 "
                            "was refused: Too Many Requests"),
         {"5000"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeBitget venue;
        auto adapter = holdingLong(venue, c.unified);
        await(adapter->setTPSL("BTCUSDT", 70000.0, 60000.0));
        c.script(venue);
        if (c.error)
            EXPECT_EQ(errorOf([&] { await(adapter->closePosition("BTCUSDT")); }), *c.error);
        else
            EXPECT_NO_THROW(await(adapter->closePosition("BTCUSDT")));
        EXPECT_EQ(heldIds(c.unified ? venue.strategyOrders : venue.plans), c.left);
        await(adapter->disconnect());
    }
}

// The close cancels each of the position's plans with its own cancel-plan-order. A plan that
// triggers (or goes with the position) between the list and its cancel is answered with the
// page's failureList entry, its message "notExistend": the plan no longer stands, which is what
// the cancel was for, so the close reports no failure and the other plan's cancel goes all the same.
TEST_F(BitgetLive, APlanTheVenueListsAsNotExistingIsGoneNotRefused)
{
    FakeBitget venue;
    auto adapter = holdingLong(venue, false);
    await(adapter->setTPSL("BTCUSDT", 70000.0, 60000.0));
    ASSERT_EQ(heldIds(venue.plans), (std::vector<std::string>{"3000", "3001"}));
    // The take-profit triggers just before its cancel arrives.
    QObject guard;
    QObject::connect(&venue.http, &FakeHttpServer::requestReceived, &guard, [&venue](const RecordedRequest &r) {
        if (r.path == FakeBitget::cancelPlanPath && r.body.contains("\"3000\""))
            venue.plans.erase(std::remove_if(venue.plans.begin(), venue.plans.end(),
                                             [](const Json &plan) { return plan.value("orderId", std::string()) == "3000"; }),
                              venue.plans.end());
    });
    venue.http.clearRequests();
    EXPECT_NO_THROW(await(adapter->closePosition("BTCUSDT")));
    std::vector<std::string> cancelled;
    for (const auto &r : venue.http.requests(FakeBitget::cancelPlanPath))
        cancelled.push_back(bodyOf(r)["orderIdList"][0]["orderId"]);
    EXPECT_EQ(cancelled, (std::vector<std::string>{"3000", "3001"}));
    EXPECT_TRUE(venue.plans.empty());

    // Any other reason the venue lists is a plan still standing, and is named.
    await(adapter->disconnect());
    FakeBitget other;
    adapter = holdingLong(other, false);
    await(adapter->setTPSL("BTCUSDT", 70000.0, std::nullopt));
    Json notDone = FakeBitget::documentedReply("cancel-plan-order.json")["data"];
    notDone["successList"] = Json::array();
    notDone["failureList"] = Json::array({{{"orderId", "3000"}, {"clientOid", ""}, {"errorMsg", "xxx"}}});
    other.http.enqueue("POST", FakeBitget::cancelPlanPath, FakeReply::json(FakeBitget::success(notDone)));
    EXPECT_EQ(errorOf([&] { await(adapter->closePosition("BTCUSDT")); }),
              ExchangeError::api("Bitget closed the position, but cancelling its take-profit at 70000 was refused: 3000 (xxx)"));
    await(adapter->disconnect());
}

TEST_F(BitgetLive, CloseAndCancelAllFailNamingWhatTheVenueListsAsNotDone)
{
    // Both kinds of account answer success and list what was not done: the documented replies
    // each list one entry. A cancel-all's entry the venue says does not exist (the pages' own
    // examples: "notExistend", "notExisted") was filled or cancelled meanwhile and leaves nothing
    // working: it is no failure. Any other reason is.
    struct Kind {
        bool unified;
        QString cancelAllPath, closePath, positionsPath;
        const char *cancelReply, *closeReply;
        QString cancelError, closeError;
    };
    const Kind kinds[] = {
        {false, FakeBitget::cancelAllPath, FakeBitget::closePath, FakeBitget::positionsPath, "cancel-all-orders.json",
         "close-positions.json", "Bitget could not cancel: 232 (xxx)", "Bitget could not close: 1234 (xxx)"},
        {true, FakeBitget::uCancelAllPath, FakeBitget::uClosePath, FakeBitget::uPositionsPath,
         "uta-cancel-symbol-order.json", "uta-close-positions.json",
         "Bitget could not cancel: 111111111111111111 (xxx)",
         "Bitget could not close: 111111111111111111 (notExisted)"},
    };
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.unified ? "unified" : "classic");
        FakeBitget venue;
        auto adapter = connectedTo(venue, k.unified);
        // Nothing listed: success.
        EXPECT_NO_THROW(await(adapter->cancelAll("BTCUSDT")));
        EXPECT_NO_THROW(await(adapter->closePosition("BTCUSDT")));

        Json cancelData = FakeBitget::documentedReply(k.cancelReply)["data"];
        venue.setData(k.cancelAllPath, cancelData);
        EXPECT_NO_THROW(await(adapter->cancelAll("BTCUSDT"))) << "an order that does not exist is not left working";
        Json &entry = k.unified ? cancelData["list"][0] : cancelData["failureList"][0];
        entry[k.unified ? "msg" : "errorMsg"] = "xxx";
        venue.setData(k.cancelAllPath, cancelData);
        venue.setData(k.closePath, FakeBitget::documentedReply(k.closeReply)["data"]);
        const int reads = venue.http.requestCount(k.positionsPath);
        EXPECT_EQ(errorOf([&] { await(adapter->cancelAll("BTCUSDT")); }), ExchangeError::api(k.cancelError));
        EXPECT_EQ(errorOf([&] { await(adapter->closePosition("BTCUSDT")); }), ExchangeError::api(k.closeError));
        EXPECT_GE(venue.http.requestCount(k.positionsPath), reads + 2) << "the account was read again after each";
        await(adapter->disconnect());
    }
}

TEST_F(BitgetLive, AccountKindsAnswerOnlyTheirOwnEndpoints)
{
    // A unified account in hedge mode: refused like a Classic one, nothing sent but reads.
    fake.setUnifiedAccount();
    Json settings = FakeBitget::documentedReply("uta-settings.json")["data"];
    settings["holdMode"] = "hedge_mode";
    fake.setData(FakeBitget::uSettingsPath, settings);
    make();
    const ExchangeError e = errorOf([&] { await(ex->connect("BTCUSDT", creds())); });
    EXPECT_EQ(e.kind(), ExchangeError::Kind::rejected);
    EXPECT_TRUE(e.description().contains("One-way")) << e.description().toStdString();
    EXPECT_EQ(snap().connection, ConnectionState::disconnected);
    EXPECT_EQ(fake.ws.totalConnections(), 0);
    for (const auto &r : fake.http.requests())
        EXPECT_EQ(r.method, "GET") << r.path.toStdString();

    // A Classic account's key connects as before and never asks a unified endpoint.
    FakeBitget classic;
    auto other = std::make_shared<BitgetLiveExchange>(classic.endpoints(), periods());
    await(other->connect("BTCUSDT", creds()));
    EXPECT_EQ(await(other->snapshot()).status, "Bitget mainnet");
    await(other->cancelAll("BTCUSDT"));
    for (const auto &r : classic.http.requests())
        EXPECT_FALSE(r.path.startsWith("/api/v3/")) << r.path.toStdString();

    // The account upgraded while connected: the Classic endpoints refuse it, and the trader is
    // told to connect again; nothing is traded on a guess.
    classic.setUnifiedAccount();
    const ExchangeError upgraded = errorOf([&] { await(other->cancelAll("BTCUSDT")); });
    EXPECT_TRUE(upgraded.description().contains("Unified Trading Account")) << upgraded.description().toStdString();
    EXPECT_TRUE(upgraded.description().contains("connect again")) << upgraded.description().toStdString();
    EXPECT_EQ(classic.http.requestCount(FakeBitget::uCancelAllPath), 0);
    await(other->disconnect());
}

TEST_F(BitgetLive, AnOlderAccountAnswerArrivingLastDoesNotOverwriteANewerOne)
{
    connectWith(creds());
    // The next pass's position read is held at the venue with the older picture.
    const auto release = makeToken();
    fake.http.enqueue("GET", FakeBitget::positionsPath,
                      FakeReply::json(FakeBitget::success(Json::parse(
                                          R"([{"symbol":"BTCUSDT","holdSide":"long","total":"1","openPriceAvg":"65000"}])")))
                          .heldUntil(release));
    const int before = fake.http.requestCount(FakeBitget::positionsPath);
    bool olderDone = false;
    auto older = [&]() -> QCoro::Task<void> {
        co_await ex->cancelAll("BTCUSDT");
        olderDone = true;
    };
    auto task = older();
    ASSERT_TRUE(spinUntil([&] { return fake.http.requestCount(FakeBitget::positionsPath) > before; }));

    // A newer pass sees the newer picture and shows it.
    fake.setData(FakeBitget::positionsPath,
                 Json::parse(R"([{"symbol":"BTCUSDT","holdSide":"long","total":"5","openPriceAvg":"65100"}])"));
    await(ex->cancelAll("BTCUSDT"));
    ASSERT_EQ(snap().positions.size(), 1u);
    EXPECT_DOUBLE_EQ(snap().positions[0].qty, 5);

    // The older answer arrives last and is dropped.
    release->cancel();
    ASSERT_TRUE(spinUntil([&] { return olderDone; }));
    const EngineSnapshot s = snap();
    ASSERT_EQ(s.positions.size(), 1u);
    EXPECT_DOUBLE_EQ(s.positions[0].qty, 5);
    EXPECT_EQ(s.positions[0].entry, 65100);

    // The next pass applies again.
    fake.setData(FakeBitget::positionsPath, Json::array());
    await(ex->cancelAll("BTCUSDT"));
    EXPECT_TRUE(snap().positions.empty());
}

TEST_F(BitgetLive, ALostWriteIsBoundedByTheLifeOfItsSignedTimeStamp)
{
    // The venue takes no receive window on its REST writes; its signed time stamps expire 30
    // seconds after they were made, and the order look-up may lag behind.
    LivePeriods p = periods();
    p.receiveWindow = 1234ms; // nothing the venue takes: no bound of its own
    p.listingLag = 250ms;
    ex = std::make_shared<BitgetLiveExchange>(fake.endpoints(), p);
    EXPECT_EQ(ex->settleWindow(), 30250ms);
    ex = std::make_shared<BitgetLiveExchange>(fake.endpoints(), periods());
    EXPECT_EQ(ex->settleWindow(), 30000ms + bitget::orderListingLag);

    // A signed write carries the documented headers and nothing the venue does not read.
    connectWith(creds());
    OrderRequest r;
    r.symbol = "BTCUSDT";
    r.qty = 0.01;
    await(ex->place(r));
    const RecordedRequest placed = fake.http.requests(FakeBitget::placePath).last();
    QList<QByteArray> names;
    for (const auto &[name, value] : placed.headers)
        names << name.toLower();
    for (const QByteArray &name : {QByteArrayLiteral("recvwindow"), QByteArrayLiteral("exptime")})
        EXPECT_FALSE(names.contains(name)) << name.toStdString();
}

TEST_F(BitgetLive, AnswersThatLeaveAWritesOutcomeOpenAreUnknownAtAnyStatus)
{
    // The venue asks for a look-up by client id after 40010 "Request timed out", 40725 "service
    // return an error" and 45001 "Unknown error": a write so answered may have been carried out,
    // whatever HTTP status the answer comes with. Its other answers are refusals.
    const auto reply = [](const char *file, int status) {
        return FakeReply::json(test::fixture(QStringLiteral("venues/bitget/") + QString::fromUtf8(file)), status);
    };
    struct Case { const char *file; ExchangeError::Kind kind; };
    const Case cases[] = {
        {"error-request-timed-out.json", ExchangeError::Kind::outcomeUnknown},
        {"error-service-returned-error.json", ExchangeError::Kind::outcomeUnknown},
        {"error-unknown.json", ExchangeError::Kind::outcomeUnknown},
        {"error-order-not-found.json", ExchangeError::Kind::api},
        {"error-rate-limit.json", ExchangeError::Kind::api},
    };
    for (const bool unified : {false, true}) {
        SCOPED_TRACE(unified ? "unified" : "classic");
        FakeBitget venue;
        auto adapter = connectedTo(venue, unified);
        OrderRequest r;
        r.symbol = "BTCUSDT";
        r.qty = 0.01;
        const QString place = unified ? FakeBitget::uPlacePath : FakeBitget::placePath;
        const QString cancel = unified ? FakeBitget::uCancelPath : FakeBitget::cancelPath;
        const QString cancelAll = unified ? FakeBitget::uCancelAllPath : FakeBitget::cancelAllPath;
        for (const Case &c : cases)
            for (const int status : {200, 400, 500}) {
                SCOPED_TRACE(std::string(c.file) + " HTTP " + std::to_string(status));
                for (const QString &path : {place, cancel, cancelAll})
                    venue.http.setReply("POST", path, reply(c.file, status));
                EXPECT_EQ(errorOf([&] { await(adapter->place(r)); }).kind(), c.kind);
                EXPECT_EQ(errorOf([&] { await(adapter->cancel("1001", "BTCUSDT")); }).kind(), c.kind);
                EXPECT_EQ(errorOf([&] { await(adapter->cancelAll("BTCUSDT")); }).kind(), c.kind);
            }
        await(adapter->disconnect());
    }

    // An order of a cancel-all answered so in its own entry may have been cancelled.
    FakeBitget venue;
    auto adapter = connectedTo(venue, true);
    Json listed = FakeBitget::documentedReply("uta-cancel-symbol-order.json")["data"];
    listed["list"][0]["code"] = "40010";
    listed["list"][0]["msg"] = "Request timed out";
    venue.setData(FakeBitget::uCancelAllPath, listed);
    EXPECT_EQ(errorOf([&] { await(adapter->cancelAll("BTCUSDT")); }).kind(), ExchangeError::Kind::outcomeUnknown);
    listed["list"][0]["code"] = "24056";
    venue.setData(FakeBitget::uCancelAllPath, listed);
    EXPECT_EQ(errorOf([&] { await(adapter->cancelAll("BTCUSDT")); }).kind(), ExchangeError::Kind::api);
    await(adapter->disconnect());
}

TEST_F(BitgetLive, AVenueCodeReadsTheSameHoweverItIsWrittenAndAtAnyStatus)
{
    connectWith(creds());
    // The documented reply with its code spelled another way.
    const auto spelled = [](const char *file, const Json &code, int status) {
        Json reply = FakeBitget::documentedReply(QString::fromUtf8(file));
        reply["code"] = code;
        return FakeReply::json(QByteArray::fromStdString(reply.dump()), status);
    };
    const Json notFound[] = {"40109", 40109, 40109.0, "40109.0", "040109"};
    const Json timedOut[] = {"40010", 40010, 40010.0, "40010.0"};
    const Json success[] = {"00000", "0", 0, 0.0, "0.0"};
    OrderRequest r;
    r.symbol = "BTCUSDT";
    r.qty = 0.01;
    for (const int status : {200, 400}) {
        SCOPED_TRACE("HTTP " + std::to_string(status));
        for (const Json &code : notFound) {
            fake.http.setHandler("GET", FakeBitget::orderDetailPath, [reply = spelled("error-order-not-found.json", code, status)](
                                                                          const RecordedRequest &) { return reply; });
            EXPECT_EQ(await(ex->findOrder("VD0000000000000000000000", "BTCUSDT")), std::nullopt) << code.dump();
        }
        for (const Json &code : timedOut) {
            fake.http.setReply("POST", FakeBitget::placePath, spelled("error-request-timed-out.json", code, status));
            EXPECT_EQ(errorOf([&] { await(ex->place(r)); }).kind(), ExchangeError::Kind::outcomeUnknown) << code.dump();
        }
    }
    for (const Json &code : success) {
        fake.http.setReply("POST", FakeBitget::placePath, spelled("place-order.json", code, 200));
        EXPECT_NO_THROW(await(ex->place(r))) << code.dump();
    }
    // A boolean is no code at all.
    fake.http.setReply("POST", FakeBitget::placePath, spelled("place-order.json", false, 200));
    EXPECT_EQ(errorOf([&] { await(ex->place(r)); }).kind(), ExchangeError::Kind::api);
}

TEST_F(BitgetLive, NoPositionOfSizeZeroLeavesTheReaders)
{
    // The documented position, its size changed.
    struct Case { const char *total; std::optional<double> qty; };
    const Case cases[] = {
        {"0", std::nullopt}, {"-0", std::nullopt}, {"0.000", std::nullopt}, {"1e-400", std::nullopt},
        {"", std::nullopt}, {"0.01", 0.01},
    };
    for (const bool unified : {false, true}) {
        SCOPED_TRACE(unified ? "unified" : "classic");
        FakeBitget venue;
        auto adapter = connectedTo(venue, unified);
        for (const Case &c : cases) {
            SCOPED_TRACE(c.total);
            if (unified) {
                Json data = FakeBitget::documentedReply("uta-current-position.json")["data"];
                data["list"][0]["total"] = c.total;
                data["list"][0]["posSide"] = "long";
                venue.setData(FakeBitget::uPositionsPath, data);
            } else {
                Json row = FakeBitget::documentedReply("all-position.json")["data"][0];
                row["total"] = c.total;
                venue.setData(FakeBitget::positionsPath, Json::array({row}));
            }
            await(adapter->cancelAll("BTCUSDT")); // ends with a full refresh
            const EngineSnapshot s = await(adapter->snapshot());
            ASSERT_EQ(s.positions.size(), c.qty ? 1u : 0u);
            if (c.qty) {
                EXPECT_DOUBLE_EQ(s.positions[0].qty, *c.qty);
            }
        }
        await(adapter->disconnect());
    }
}
