// The Bybit adapter against the fake Bybit on loopback: connect order and states, signing on
// the wire, the public stream with its reconnect, the account refresh and every trading call.

#include "exchanges/bybit/BybitLiveExchange.h"
#include "exchanges/LiveRuntime.h"
#include "fakes/bybit/FakeBybit.h"
#include "services/LiveCrypto.h"
#include "TestSupport.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace vellandor;
using namespace vellandor::test;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

class BybitAdapter : public ::testing::Test {
protected:
    FakeBybit venue;
    std::vector<std::shared_ptr<BybitLiveExchange>> made;

    std::shared_ptr<BybitLiveExchange> make(LivePeriods t = fast())
    {
        made.push_back(std::make_shared<BybitLiveExchange>(venue.endpoints(), t));
        return made.back();
    }
    static LivePeriods fast()
    {
        LivePeriods t;
        t.ping = 60ms;
        t.reconnect = 100ms;
        t.poll = 50ms;
        return t;
    }
    static Credentials keys(bool testnet = false)
    {
        Credentials c;
        c.apiKey = "BYBITKEY0001";
        c.apiSecret = "BYBITSECRET0002";
        c.testnet = testnet;
        return c;
    }
    void TearDown() override
    {
        for (auto &a : made)
            await(a->disconnect());
        drainEvents();
    }
    // Connects with keys the fake accepts.
    std::shared_ptr<BybitLiveExchange> live(LivePeriods t = fast())
    {
        venue.requireSignature(keys().apiKey, keys().apiSecret);
        auto a = make(t);
        await(a->connect("BTCUSDT", keys()));
        return a;
    }
    static QString errorText(const std::function<void()> &f)
    {
        try {
            f();
        } catch (const ExchangeError &e) {
            return e.description();
        }
        return QStringLiteral("<no error>");
    }
};

} // namespace

TEST_F(BybitAdapter, FreshAdapterIsIdle)
{
    auto s = make()->currentSnapshot();
    EXPECT_EQ(s.status, "Bybit idle");
    EXPECT_EQ(s.connection, ConnectionState::disconnected);
    EXPECT_EQ(s.ticker.funding, 0.0001);
    EXPECT_TRUE(s.book.bids.empty());
    EXPECT_TRUE(s.trades.empty());
}

TEST_F(BybitAdapter, PublicConnectRequestsSubscribesAndSeedsTheTape)
{
    venue.pushOnSubscribe = false;
    auto a = make();
    await(a->connect("ETHUSDT", std::nullopt));
    auto s = a->currentSnapshot();
    EXPECT_EQ(s.status, "Bybit public");
    EXPECT_EQ(s.connection, ConnectionState::connected);

    // The book and ticker first (in parallel), then the trade seed.
    const auto reqs = venue.http.requests();
    ASSERT_GE(reqs.size(), 3);
    EXPECT_EQ((QSet<QString>{reqs[0].path, reqs[1].path}),
              (QSet<QString>{"/v5/market/orderbook", "/v5/market/tickers"}));
    EXPECT_EQ(reqs[2].path, "/v5/market/recent-trade");
    for (const auto &r : reqs.mid(0, 3)) {
        EXPECT_EQ(r.queryValue("category"), "linear");
        EXPECT_EQ(r.queryValue("symbol"), "ETHUSDT");
        EXPECT_FALSE(r.hasHeader("X-BAPI-API-KEY")) << "public requests carry no keys";
        EXPECT_FALSE(r.hasHeader("X-BAPI-SIGN"));
    }
    EXPECT_EQ(venue.requests("/v5/market/orderbook").front().queryValue("limit"), "50");
    EXPECT_EQ(venue.requests("/v5/market/recent-trade").front().queryValue("limit"), "80");
    EXPECT_EQ(venue.testnetHttp.requestCount(), 0);

    ASSERT_EQ(s.book.bids.size(), 3u);
    EXPECT_EQ(s.book.bids[0], (BookLevel{65000, 1}));
    EXPECT_EQ(s.book.asks[0], (BookLevel{65000.5, 1.5}));
    EXPECT_EQ(s.ticker.mark, 65000.2);
    EXPECT_EQ(s.ticker.nextFunding, 1700028800.0);

    // The venue lists the newest first; the tape holds the oldest first and `last` follows it.
    ASSERT_EQ(s.trades.size(), 5u);
    EXPECT_EQ(s.trades.front().id, "bb-t1");
    EXPECT_EQ(s.trades.back().id, "bb-t5");
    EXPECT_EQ(s.ticker.last, 65005);

    ASSERT_TRUE(spinUntil([&] { return venue.subscriptions().size() == 1; }));
    EXPECT_EQ(venue.subscriptions()[0],
              json::parse(R"({"op":"subscribe","args":["orderbook.50.ETHUSDT","tickers.ETHUSDT","publicTrade.ETHUSDT"]})"));
    EXPECT_EQ(venue.ws.openedUrls().value(0).path(), "/v5/public/linear");

    // The public poll refreshes the book from REST.
    const int before = venue.requests("/v5/market/orderbook").size();
    EXPECT_TRUE(spinUntil([&] { return venue.requests("/v5/market/orderbook").size() >= before + 2; }));
}

TEST_F(BybitAdapter, RefusedConnectsLeaveNoStreamOrPoll)
{
    for (bool emptyKey : {false, true}) {
        SCOPED_TRACE(emptyKey ? "empty key" : "empty secret");
        auto a = make();
        Credentials c = keys();
        (emptyKey ? c.apiKey : c.apiSecret).clear();
        try {
            await(a->connect("BTCUSDT", c));
            ADD_FAILURE() << "no error";
        } catch (const ExchangeError &e) {
            EXPECT_EQ(e, ExchangeError::missingCredentials());
        }
        EXPECT_EQ(a->currentSnapshot().status, "Bybit idle");
        EXPECT_EQ(a->currentSnapshot().connection, ConnectionState::disconnected);
        EXPECT_EQ(venue.http.requestCount(), 0);
    }
    {
        SCOPED_TRACE("book request fails");
        venue.fail("/v5/market/orderbook", FakeReply::json("oops", 500));
        auto a = make();
        EXPECT_EQ(errorText([&] { await(a->connect("BTCUSDT", std::nullopt)); }), "HTTP 500");
        EXPECT_EQ(a->currentSnapshot().status, "Bybit connecting\u2026");
        EXPECT_EQ(a->currentSnapshot().connection, ConnectionState::connecting);
        waitPeriods(fast().reconnect); // several reconnect and poll periods
        EXPECT_EQ(venue.ws.totalConnections(), 0);
        EXPECT_EQ(venue.requests("/v5/market/orderbook").size(), 1);
    }
    {
        SCOPED_TRACE("key check refused");
        venue.requireSignature("OTHERKEY", "OTHERSECRET");
        auto a = make();
        EXPECT_EQ(errorText([&] { await(a->connect("BTCUSDT", keys())); }), "API key is invalid.");
        auto s = a->currentSnapshot();
        EXPECT_EQ(s.status, "Bybit connecting\u2026");
        EXPECT_EQ(s.connection, ConnectionState::connecting);
        // The stream opened before the key check is closed again, and nothing polls.
        const int wallet = venue.requests("/v5/account/wallet-balance").size();
        EXPECT_TRUE(spinUntil([&] { return venue.ws.connectionCount() == 0; }));
        waitPeriods(fast().reconnect); // several reconnect and poll periods
        EXPECT_EQ(venue.ws.connectionCount(), 0);
        EXPECT_LE(venue.ws.totalConnections(), 1);
        EXPECT_EQ(venue.requests("/v5/account/wallet-balance").size(), wallet);
        EXPECT_EQ(a->currentSnapshot().status, "Bybit connecting\u2026");
    }
}

TEST_F(BybitAdapter, HedgeModeAccountStaysDisconnectedAndIsSentNoOrder)
{
    venue.hedgeMode = true;
    venue.requireSignature(keys().apiKey, keys().apiSecret);
    auto a = make();
    try {
        await(a->connect("BTCUSDT", keys()));
        ADD_FAILURE() << "connected to a hedge-mode account";
    } catch (const ExchangeError &e) {
        EXPECT_EQ(e.kind(), ExchangeError::Kind::rejected);
        EXPECT_TRUE(e.description().startsWith("The Bybit account is in hedge mode")) << e.description().toStdString();
        EXPECT_TRUE(e.description().contains("Position Mode")) << "where to switch it";
    }
    auto s = a->currentSnapshot();
    EXPECT_EQ(s.connection, ConnectionState::disconnected);
    EXPECT_TRUE(s.status.startsWith("The Bybit account is in hedge mode")) << s.status.toStdString();
    ASSERT_EQ(venue.requests("/v5/position/list").size(), 1);
    EXPECT_EQ(venue.requests("/v5/position/list")[0].rawQuery, "category=linear&symbol=BTCUSDT");

    // Nothing runs on behind the refusal: the stream is closed, nothing polls, no order went out,
    // and the account's setting was never touched.
    EXPECT_TRUE(spinUntil([&] { return venue.ws.connectionCount() == 0; }));
    waitPeriods(fast().reconnect);
    EXPECT_LE(venue.ws.totalConnections(), 1);
    EXPECT_EQ(venue.requests("/v5/account/wallet-balance").size(), 1);
    EXPECT_EQ(venue.requests("/v5/position/list").size(), 1);
    EXPECT_TRUE(venue.requests("/v5/order/create").isEmpty());
    EXPECT_TRUE(venue.requests("/v5/position/switch-mode").isEmpty());
    EXPECT_EQ(a->currentSnapshot().connection, ConnectionState::disconnected);
    EXPECT_EQ(a->currentSnapshot().status, s.status) << "nothing later covers the refusal";
}

TEST_F(BybitAdapter, TradeSeedFailureDoesNotFailConnect)
{
    venue.fail("/v5/market/recent-trade", FakeReply::json(R"({"retCode":10006,"retMsg":"Too many visits!"})"));
    venue.pushOnSubscribe = false;
    auto a = make();
    await(a->connect("BTCUSDT", std::nullopt));
    EXPECT_EQ(a->currentSnapshot().status, "Bybit public");
    EXPECT_TRUE(a->currentSnapshot().trades.empty());
}

TEST_F(BybitAdapter, SignedRequestsCarryTheSignatureOfExactlyWhatIsSent)
{
    auto a = live();
    EXPECT_EQ(a->currentSnapshot().status, "Bybit mainnet");
    auto verify = [](const RecordedRequest &r, const QByteArray &payload) {
        const QByteArray ts = r.header("X-BAPI-TIMESTAMP");
        EXPECT_EQ(r.header("X-BAPI-API-KEY"), "BYBITKEY0001");
        EXPECT_EQ(r.header("X-BAPI-RECV-WINDOW"), "5000");
        EXPECT_EQ(r.header("X-Referer"), "2");
        EXPECT_EQ(QString::fromLatin1(r.header("X-BAPI-SIGN")),
                  LiveCrypto::hmacHex("BYBITSECRET0002", QString::fromUtf8(ts + "BYBITKEY0001" + "5000" + payload)));
        // The headers go out in this order.
        QList<QByteArray> order;
        for (const auto &[name, value] : r.headers)
            if (name.startsWith("X-BAPI") || name == "X-Referer")
                order << name;
        EXPECT_EQ(order, (QList<QByteArray>{"X-BAPI-API-KEY", "X-BAPI-TIMESTAMP", "X-BAPI-RECV-WINDOW",
                                            "X-BAPI-SIGN", "X-Referer"}));
    };
    const auto wallet = venue.requests("/v5/account/wallet-balance").front();
    EXPECT_EQ(wallet.rawQuery, "accountType=UNIFIED");
    verify(wallet, wallet.rawQuery);
    // The position mode is read at connect; the poll then lists the account's positions.
    const auto mode = venue.requests("/v5/position/list").front();
    EXPECT_EQ(mode.rawQuery, "category=linear&symbol=BTCUSDT");
    verify(mode, mode.rawQuery);
    ASSERT_TRUE(spinUntil([&] { return venue.requests("/v5/position/list").size() >= 2; }));
    const auto positions = venue.requests("/v5/position/list")[1];
    EXPECT_EQ(positions.rawQuery, "category=linear&settleCoin=USDT");
    verify(positions, positions.rawQuery);

    OrderRequest r;
    r.symbol = "BTCUSDT";
    r.side = Side::sell;
    r.type = OrderType::limit;
    r.qty = 0.5;
    r.price = 65000.5;
    r.takeProfit = 60000;
    r.clientId = "VD7Q2M9XK4B1T8C3N6P0R5S2";
    await(a->place(r));
    const auto post = venue.requests("/v5/order/create").front();
    EXPECT_EQ(post.body,
              R"({"category":"linear","orderLinkId":"VD7Q2M9XK4B1T8C3N6P0R5S2","orderType":"Limit","price":"65000.5","qty":"0.5","reduceOnly":false,"side":"Sell","slOrderType":"Market","symbol":"BTCUSDT","takeProfit":"60000","timeInForce":"GTC","tpOrderType":"Market","tpTriggerBy":"MarkPrice","tpslMode":"Full"})");
    EXPECT_EQ(post.header("Content-Type"), "application/json");
    verify(post, post.body);
}

TEST_F(BybitAdapter, ErrorTextsNeverCarryKeysOrSignatures)
{
    // A wrong secret: Bybit answers with the signed text, key included, in its message.
    venue.requireSignature(keys().apiKey, "THE-RIGHT-SECRET");
    auto a = make();
    const QString text = errorText([&] { await(a->connect("BTCUSDT", keys())); });
    EXPECT_TRUE(text.startsWith("error sign!")) << text.toStdString();
    const auto sent = venue.requests("/v5/account/wallet-balance").front();
    for (const QString &secret : {keys().apiKey, keys().apiSecret, QString::fromLatin1(sent.header("X-BAPI-SIGN"))})
        EXPECT_FALSE(text.contains(secret)) << text.toStdString();
}

TEST_F(BybitAdapter, TestnetKeysUseTestnetHostsForEverything)
{
    venue.requireSignature(keys().apiKey, keys().apiSecret);
    auto a = make();
    await(a->connect("BTCUSDT", keys(true)));
    EXPECT_EQ(a->currentSnapshot().status, "Bybit testnet");
    EXPECT_EQ(venue.http.requestCount(), 0);
    EXPECT_GE(venue.testnetHttp.requestCount("/v5/market/tickers"), 1);
    EXPECT_GE(venue.testnetHttp.requestCount("/v5/account/wallet-balance"), 1);
    EXPECT_TRUE(spinUntil([&] { return venue.testnetWs.totalConnections() == 1; }));
    EXPECT_EQ(venue.ws.totalConnections(), 0);
}

TEST_F(BybitAdapter, StreamKeepsTheWholeBookAndFeedsTickerAndTape)
{
    venue.pushOnSubscribe = false;
    LivePeriods slowPoll = fast();
    slowPoll.poll = 60s; // the public poll would lay the REST book over the stream's
    auto a = make(slowPoll);
    await(a->connect("BTCUSDT", std::nullopt));
    ASSERT_TRUE(spinUntil([&] { return venue.subscriptions().size() == 1; }));

    std::vector<FakeBybit::Level> bids, asks;
    for (int i = 0; i < 50; ++i) {
        bids.push_back({1000.0 - i, 1.0 + i});
        asks.push_back({1001.0 + i, 1.0 + i});
    }
    venue.push(FakeBybit::bookMessage("BTCUSDT", true, bids, asks, 10));
    // Delete the 10 best bids and change one ask: the levels below the shown 24 come forward.
    std::vector<FakeBybit::Level> gone;
    for (int i = 0; i < 10; ++i)
        gone.push_back({1000.0 - i, 0});
    venue.push(FakeBybit::bookMessage("BTCUSDT", false, gone, {{1001.0, 0}, {1002.0, 9}}, 11));
    // A ticker message with one key changes one field only.
    venue.push(FakeBybit::tickerMessage("BTCUSDT", {{"symbol", "BTCUSDT"}, {"lastPrice", "999.5"}}));
    // Messages for another symbol never touch this book. (Sent before the trades the test waits
    // for: one socket delivers in order, so it has been read by then.)
    venue.push(FakeBybit::bookMessage("ETHUSDT", true, {{1, 1}}, {{2, 2}}, 1));
    venue.push(FakeBybit::tradeMessage("BTCUSDT", json::array({{{"T", 1700000000001LL}, {"s", "BTCUSDT"}, {"S", "Buy"},
                                                               {"v", "0.5"}, {"p", "1000.5"}, {"i", "abc-1"}},
                                                              {{"T", 1700000000002LL}, {"S", "Sell"}, {"v", "0.25"},
                                                               {"p", "1000"}}})));

    ASSERT_TRUE(spinUntil([&] {
        auto s = a->currentSnapshot();
        return !s.trades.empty() && s.trades.back().id.startsWith("bb-1700000000002");
    }));
    auto s = a->currentSnapshot();
    ASSERT_EQ(s.book.bids.size(), 24u);
    EXPECT_EQ(s.book.bids.front(), (BookLevel{990, 11}));
    EXPECT_EQ(s.book.bids.back(), (BookLevel{967, 34}));
    ASSERT_EQ(s.book.asks.size(), 24u);
    EXPECT_EQ(s.book.asks[0], (BookLevel{1002, 9}));
    EXPECT_EQ(s.book.asks[1], (BookLevel{1003, 3}));
    EXPECT_EQ(s.ticker.mark, 65000.2) << "untouched by a partial ticker";
    EXPECT_EQ(s.ticker.last, 1000) << "the last trade sets it after the ticker's 999.5";
    const auto &t = s.trades;
    ASSERT_GE(t.size(), 2u);
    EXPECT_EQ(t[t.size() - 2].id, "bb-abc-1");
    EXPECT_TRUE(t[t.size() - 2].isBuy);
    EXPECT_EQ(t.back().id, "bb-1700000000002-1000-0.25");
    EXPECT_DOUBLE_EQ(t.back().ts, 1700000000.002);
}

TEST_F(BybitAdapter, DroppedSocketReconnectsResubscribesAndDataFlows)
{
    auto a = make();
    await(a->connect("BTCUSDT", std::nullopt));
    ASSERT_TRUE(spinUntil([&] { return venue.subscriptions().size() == 1 && venue.ws.connectionCount() == 1; }));
    // Pings go out on the injected period.
    EXPECT_TRUE(spinUntil([&] { return venue.ws.received().contains(R"({"op":"ping"})"); }));

    venue.ws.drop();
    ASSERT_TRUE(spinUntil([&] { return a->currentSnapshot().status == "Bybit WS reconnecting"; }));
    ASSERT_TRUE(spinUntil([&] { return venue.ws.totalConnections() == 2 && venue.subscriptions().size() == 2; }));
    EXPECT_EQ(venue.ws.openedUrls()[1], venue.ws.openedUrls()[0]);
    EXPECT_EQ(venue.subscriptions()[1], venue.subscriptions()[0]);

    venue.push(FakeBybit::tradeMessage("BTCUSDT", json::array({{{"T", 1}, {"S", "Buy"}, {"v", "1"}, {"p", "70000"}, {"i", "after"}}})));
    ASSERT_TRUE(spinUntil([&] { return a->currentSnapshot().trades.back().id == "bb-after"; }));
    auto s = a->currentSnapshot();
    EXPECT_EQ(s.connection, ConnectionState::connected);
    EXPECT_EQ(s.status, "Bybit WS reconnecting") << "the text stays until the next connect or disconnect";
    EXPECT_EQ(venue.ws.connectionCount(), 1);
}

TEST_F(BybitAdapter, DisconnectDuringTheReconnectPauseOpensNothing)
{
    LivePeriods t = fast();
    t.reconnect = 300ms;
    auto a = make(t);
    await(a->connect("BTCUSDT", std::nullopt));
    ASSERT_TRUE(spinUntil([&] { return venue.ws.connectionCount() == 1; }));
    venue.ws.drop();
    ASSERT_TRUE(spinUntil([&] { return a->currentSnapshot().status == "Bybit WS reconnecting"; }));
    await(a->disconnect());
    waitPeriods(t.poll, 2); // a request already on the wire lands
    const int polls = venue.requests("/v5/market/orderbook").size();
    waitPeriods(t.reconnect, 2);
    EXPECT_EQ(venue.ws.totalConnections(), 1);
    EXPECT_EQ(venue.requests("/v5/market/orderbook").size(), polls);
    EXPECT_EQ(a->currentSnapshot().status, "Bybit disconnected");
    EXPECT_EQ(a->currentSnapshot().connection, ConnectionState::disconnected);
}

TEST_F(BybitAdapter, DisconnectClosesWithGoingAwayAndStopsThePoll)
{
    auto a = make();
    await(a->connect("BTCUSDT", std::nullopt));
    // The subscription goes out once the adapter sees the socket open: a socket it still sees as
    // opening is cut off, not closed with a code.
    ASSERT_TRUE(spinUntil([&] { return venue.ws.connectionCount() == 1 && venue.subscriptions().size() == 1; }));
    await(a->disconnect());
    ASSERT_TRUE(spinUntil([&] { return !venue.ws.closeCodes().isEmpty(); }));
    EXPECT_EQ(venue.ws.closeCodes().front(), 1001);
    // A request already on the wire when the poll was cancelled may still land; none after it.
    waitPeriods(fast().poll, 2);
    const int polls = venue.http.requestCount();
    waitPeriods(fast().reconnect, 3);
    EXPECT_EQ(venue.http.requestCount(), polls);
    await(a->disconnect());
    EXPECT_EQ(a->currentSnapshot().status, "Bybit disconnected");
    EXPECT_FALSE(a->currentSnapshot().book.bids.empty()) << "the book stays";
}

TEST_F(BybitAdapter, AccountRefreshReadsWalletPositionsAndOrders)
{
    venue.positionList = json::parse(R"([
        {"symbol":"BTCUSDT","side":"Sell","size":"0.5","avgPrice":"65000","markPrice":"64900","leverage":"10",
         "positionIM":"3250","liqPrice":"80000","unrealisedPnl":"50","curRealisedPnl":"-1","takeProfit":"0","stopLoss":"66000"},
        {"symbol":"ETHUSDT","side":"Buy","size":"0","avgPrice":"3000"}])");
    venue.orderList = json::parse(R"([
        {"orderId":"o1","orderLinkId":"","symbol":"BTCUSDT","side":"Buy","orderType":"Limit","qty":"0.1",
         "cumExecQty":"0","price":"64000","reduceOnly":false,"takeProfit":"0","stopLoss":"0","createdTime":"1700000000000"}])");
    auto a = live();
    ASSERT_TRUE(spinUntil([&] { return a->currentSnapshot().orders.size() == 1; }));
    auto s = a->currentSnapshot();
    EXPECT_EQ(s.balance.equity, 10000.5);
    EXPECT_EQ(s.balance.available, 9000.25);
    EXPECT_EQ(s.balance.usedMargin, 1000);
    EXPECT_EQ(s.balance.upnl, 12.5);
    ASSERT_EQ(s.positions.size(), 1u) << "size 0 is dropped";
    EXPECT_EQ(s.positions[0].id, "BTCUSDT-sell");
    EXPECT_FALSE(s.positions[0].takeProfit);
    EXPECT_EQ(s.positions[0].stopLoss, 66000);
    EXPECT_EQ(s.orders[0].id, "o1");
    EXPECT_EQ(s.orders[0].type, OrderType::limit);
    EXPECT_FALSE(s.orders[0].takeProfit);
    EXPECT_FALSE(s.orders[0].stopLoss);

    // A portfolio-margin account leaves the coin's position margin empty: the account's initial
    // margin stands in for it.
    venue.walletList[0]["coin"][0]["totalPositionIM"] = "";
    venue.walletList[0]["totalInitialMargin"] = "2500.5";
    ASSERT_TRUE(spinUntil([&] { return a->currentSnapshot().balance.usedMargin == 2500.5; }));

    // An empty wallet list keeps the balance while positions and orders are still replaced.
    venue.walletList = json::array();
    venue.positionList = json::array();
    ASSERT_TRUE(spinUntil([&] { return a->currentSnapshot().positions.empty(); }));
    EXPECT_EQ(a->currentSnapshot().balance.equity, 10000.5);
}

TEST_F(BybitAdapter, TheConnectedContractsPositionComesFirstWithItsVenueExits)
{
    // The account holds two contracts; the venue lists the other one first.
    venue.positionList = json::parse(R"([
        {"symbol":"ETHUSDT","side":"Buy","size":"2","avgPrice":"3000","positionIM":"600","takeProfit":"0.00","stopLoss":"2900.00"},
        {"symbol":"BTCUSDT","side":"Buy","size":"0.1","avgPrice":"65000","tradeMode":0,"positionIM":"650.5",
         "takeProfit":"70000.00","stopLoss":"64000.00"}])");
    auto a = live();
    ASSERT_TRUE(spinUntil([&] { return a->currentSnapshot().positions.size() == 2; }));
    const auto s = a->currentSnapshot();
    EXPECT_EQ(s.positions[0].symbol, "BTCUSDT") << "the contract on the screen first";
    EXPECT_EQ(s.positions[0].stopLoss, 64000.0);
    EXPECT_EQ(s.positions[0].takeProfit, 70000.0);
    EXPECT_DOUBLE_EQ(s.positions[0].margin, 650.5) << "a cross position's initial margin";
    EXPECT_EQ(s.positions[1].symbol, "ETHUSDT");
    EXPECT_EQ(s.positions[1].stopLoss, 2900.0);
    EXPECT_FALSE(s.positions[1].takeProfit) << "0.00 is no take-profit";

    // Moving the stop amends the position's exit in place: one trading-stop request for the
    // connected contract, nothing cancelled or placed.
    const auto cancels = venue.requests("/v5/order/cancel").size();
    const auto creates = venue.requests("/v5/order/create").size();
    await(a->setTPSL("BTCUSDT", std::nullopt, 64500));
    EXPECT_EQ(venue.lastBody("/v5/position/trading-stop")["symbol"], "BTCUSDT");
    EXPECT_EQ(venue.lastBody("/v5/position/trading-stop")["stopLoss"], "64500");
    EXPECT_FALSE(venue.lastBody("/v5/position/trading-stop").contains("takeProfit"));
    EXPECT_EQ(venue.requests("/v5/order/cancel").size(), cancels);
    EXPECT_EQ(venue.requests("/v5/order/create").size(), creates);
}

TEST_F(BybitAdapter, AnOlderAccountPassNeverOverwritesANewerOne)
{
    LivePeriods slow = fast();
    slow.poll = 60s; // only the calls under test refresh
    venue.positionList = json::parse(R"([{"symbol":"BTCUSDT","side":"Sell","size":"0.5","avgPrice":"65000"}])");
    auto a = live(slow);
    ASSERT_TRUE(spinUntil([&] { return a->currentSnapshot().positions.size() == 1; }));

    // The refresh after a cancel has its position read held at the venue, answering the old
    // position of 0.5 ...
    const json documentedRow = FakeBybit::documented("position_list.json")["result"]["list"][0];
    const json old = FakeBybit::asDocumented(
        documentedRow, json::parse(R"({"symbol":"BTCUSDT","side":"Sell","size":"0.5","avgPrice":"65000"})"));
    const auto release = makeToken();
    const auto readsBefore = venue.requests("/v5/position/list").size();
    venue.fail("/v5/position/list",
               FakeReply::json(QByteArray::fromStdString(
                                   FakeBybit::ok({{"category", "linear"}, {"list", json::array({old})}}).dump()))
                   .heldUntil(release));
    bool done = false;
    auto olderPass = [&]() -> QCoro::Task<void> {
        co_await a->cancel("o1", "BTCUSDT");
        done = true;
    };
    auto task = olderPass();
    ASSERT_TRUE(spinUntil([&] { return venue.requests("/v5/position/list").size() > readsBefore; }));

    // ... while a newer pass (after a cancel-all) reads the position grown to 0.7.
    venue.positionList = json::parse(R"([{"symbol":"BTCUSDT","side":"Sell","size":"0.7","avgPrice":"65000"}])");
    await(a->cancelAll("BTCUSDT"));
    ASSERT_EQ(a->currentSnapshot().positions.size(), 1u);
    EXPECT_DOUBLE_EQ(a->currentSnapshot().positions[0].qty, 0.7);

    // The older answers arrive last and are dropped.
    release->cancel();
    ASSERT_TRUE(spinUntil([&] { return done; }));
    drainEvents();
    ASSERT_EQ(a->currentSnapshot().positions.size(), 1u);
    EXPECT_DOUBLE_EQ(a->currentSnapshot().positions[0].qty, 0.7);
}

TEST_F(BybitAdapter, TradingCallsSendTheirBodiesAndSucceedOnceAccepted)
{
    auto a = live();
    OrderRequest buy;
    buy.symbol = "BTCUSDT";
    buy.side = Side::buy;
    buy.type = OrderType::market;
    buy.qty = 0.01;
    venue.nextOrderId = "9001";
    Order o = await(a->place(buy));
    EXPECT_EQ(o.id, "9001");
    EXPECT_EQ(o.status, OrderStatus::new_);
    EXPECT_EQ(o.qty, 0.01);
    EXPECT_EQ(o.price, 0);
    json sent = venue.lastBody("/v5/order/create");
    EXPECT_EQ(sent.value("orderLinkId", std::string()), o.clientId.toStdString());
    sent.erase("orderLinkId");
    EXPECT_EQ(sent, json::parse(R"({"category":"linear","orderType":"Market","qty":"0.01","reduceOnly":false,"side":"Buy","symbol":"BTCUSDT","timeInForce":"IOC"})"));

    // Accepted by the venue but the refresh after it fails: still a success, never a re-send.
    venue.nextOrderId = "9002";
    venue.fail("/v5/order/realtime", FakeReply::json("down", 503), 3);
    EXPECT_EQ(await(a->place(buy)).id, "9002");
    venue.fail("/v5/position/list", FakeReply::json("down", 503), 3);
    EXPECT_NO_THROW(await(a->cancel("9002", "BTCUSDT")));
    venue.fail("/v5/account/wallet-balance", FakeReply::json("down", 503), 3);
    EXPECT_NO_THROW(await(a->setTPSL("BTCUSDT", 70000, std::nullopt)));
    venue.clearFailures();

    EXPECT_EQ(venue.lastBody("/v5/order/cancel"), json::parse(R"({"category":"linear","orderId":"9002","symbol":"BTCUSDT"})"));
    EXPECT_EQ(venue.lastBody("/v5/position/trading-stop"),
              json::parse(R"({"category":"linear","positionIdx":0,"slTriggerBy":"MarkPrice","symbol":"BTCUSDT","takeProfit":"70000","tpTriggerBy":"MarkPrice","tpslMode":"Full"})"));
    await(a->cancelAll("BTCUSDT"));
    EXPECT_EQ(venue.lastBody("/v5/order/cancel-all"), json::parse(R"({"category":"linear","symbol":"BTCUSDT"})"));

    // A refusal by the venue is still a failure.
    venue.fail("/v5/order/create", FakeReply::json(R"({"retCode":110007,"retMsg":"Insufficient balance"})"));
    EXPECT_EQ(errorText([&] { await(a->place(buy)); }), "Insufficient balance");
    // A reply without an order id gives "unknown".
    venue.fail("/v5/order/create", FakeReply::json(R"({"retCode":0,"result":{}})"));
    EXPECT_EQ(await(a->place(buy)).id, "unknown");
}

TEST_F(BybitAdapter, TradingStopCarriesThePositionIndexTheVenueRequires)
{
    // The venue refuses a trading-stop body without "positionIdx" (the old shape).
    auto probe = LiveRuntime::create(QStringLiteral("probe"));
    LiveRequest old = LiveRequest::get(VenueEndpoints::join(venue.http.baseUrl(), QStringLiteral("/v5/position/trading-stop")));
    old.method = "POST";
    old.body = R"({"category":"linear","symbol":"BTCUSDT","tpslMode":"Full","stopLoss":"60000","slTriggerBy":"MarkPrice"})";
    const QByteArray refused = await(probe->data(old));
    EXPECT_EQ(json::parse(refused.toStdString())["retCode"], 10001);

    // The adapter's body is accepted, for a stop-loss moved again and again.
    auto a = live();
    for (double stop : {60000.0, 60100.0, 60200.0})
        EXPECT_NO_THROW(await(a->setTPSL("BTCUSDT", std::nullopt, stop))) << stop;
    const json body = venue.lastBody("/v5/position/trading-stop");
    EXPECT_EQ(body["positionIdx"], 0);
    EXPECT_EQ(body["tpslMode"], "Full");
    EXPECT_EQ(body["stopLoss"], "60200");
}

TEST_F(BybitAdapter, ClosePositionSendsReduceOnlyOppositeMarketOrder)
{
    auto a = live();
    const int before = venue.requests("/v5/order/create").size();
    EXPECT_EQ(errorText([&] { await(a->closePosition("BTCUSDT")); }), "No Bybit position");
    EXPECT_EQ(venue.requests("/v5/order/create").size(), before) << "nothing is sent";

    venue.positionList = json::parse(R"([{"symbol":"BTCUSDT","side":"Sell","size":"0.5","avgPrice":"65000"}])");
    ASSERT_TRUE(spinUntil([&] { return a->currentSnapshot().positions.size() == 1; }));
    await(a->closePosition("BTCUSDT"));
    json sent = venue.lastBody("/v5/order/create");
    EXPECT_EQ(sent.value("orderLinkId", std::string()).size(), 24u) << "the closing order carries a client id too";
    sent.erase("orderLinkId");
    EXPECT_EQ(sent, json::parse(R"({"category":"linear","orderType":"Market","qty":"0.5","reduceOnly":true,"side":"Buy","symbol":"BTCUSDT","timeInForce":"IOC"})"));
    EXPECT_EQ(errorText([&] { await(a->closePosition("ETHUSDT")); }), "No Bybit position");
}

// The close is sized from the position as the venue lists it when the close goes, not from the
// last poll: a fill the poll has not read yet is closed with the rest, a position it has not read
// yet can be closed, and a read that fails sends nothing.
TEST_F(BybitAdapter, TheCloseIsSizedFromAFreshReadOfThePosition)
{
    LivePeriods slowPoll = fast();
    slowPoll.poll = 60s; // the last poll stays what the snapshot shows
    venue.positionList = json::parse(R"([{"symbol":"BTCUSDT","side":"Buy","size":"0.5","avgPrice":"65000"}])");
    auto a = live(slowPoll);
    ASSERT_TRUE(spinUntil([&] { return a->currentSnapshot().positions.size() == 1; }));

    // A second buy filled since: the venue holds 0.8, the snapshot still 0.5.
    venue.positionList = json::parse(R"([{"symbol":"BTCUSDT","side":"Buy","size":"0.8","avgPrice":"65100"}])");
    ASSERT_EQ(a->currentSnapshot().positions.front().qty, 0.5);
    await(a->closePosition("BTCUSDT"));
    const json sent = venue.lastBody("/v5/order/create");
    EXPECT_EQ(sent["qty"], "0.8");
    EXPECT_EQ(sent["side"], "Sell");
    EXPECT_EQ(sent["reduceOnly"], true);

    // The fresh read cannot be made: nothing goes out, and the failure is the close's.
    const auto sentBefore = venue.requests("/v5/order/create").size();
    venue.fail("/v5/position/list", FakeReply::json(R"({"retCode":10016,"retMsg":"Server error.","result":{}})"));
    EXPECT_FALSE(errorText([&] { await(a->closePosition("BTCUSDT")); }).isEmpty());
    EXPECT_EQ(venue.requests("/v5/order/create").size(), sentBefore);
}

TEST_F(BybitAdapter, FailedPollsAreDroppedAndTheNextOneRuns)
{
    venue.pushOnSubscribe = false;
    auto a = make();
    await(a->connect("BTCUSDT", std::nullopt));
    const auto before = a->currentSnapshot();
    venue.failAlways("/v5/market/tickers", FakeReply::json("busy", 503));
    const int n = venue.requests("/v5/market/tickers").size();
    ASSERT_TRUE(spinUntil([&] { return venue.requests("/v5/market/tickers").size() >= n + 3; }));
    auto s = a->currentSnapshot();
    EXPECT_EQ(s.status, "Bybit public");
    EXPECT_EQ(s.connection, ConnectionState::connected);
    EXPECT_EQ(s.book.bids, before.book.bids) << "a failed refresh applies nothing";
}

TEST_F(BybitAdapter, RestBookWithAnEmptySideKeepsThatSideAndStampsTheBook)
{
    venue.pushOnSubscribe = false;
    auto a = make();
    await(a->connect("BTCUSDT", std::nullopt));
    const auto before = a->currentSnapshot();
    ASSERT_EQ(before.book.bids.size(), 3u);
    drainEvents();
    venue.bids.clear();
    venue.asks = {{70000, 4}};
    ASSERT_TRUE(spinUntil([&] { return a->currentSnapshot().book.asks.size() == 1; }));
    const auto s = a->currentSnapshot();
    EXPECT_EQ(s.book.asks[0], (BookLevel{70000, 4}));
    EXPECT_EQ(s.book.bids, before.book.bids) << "an empty side is no picture of that side";
    EXPECT_GT(s.book.ts, before.book.ts);
}

TEST_F(BybitAdapter, TradingWithoutKeysGoesUnsignedAndReturnsTheVenuesRefusal)
{
    venue.requireSignature(keys().apiKey, keys().apiSecret);
    venue.pushOnSubscribe = false;
    auto a = make();
    await(a->connect("BTCUSDT", std::nullopt));
    EXPECT_EQ(errorText([&] { await(a->cancelAll("BTCUSDT")); }), "API key is invalid.");
    const auto sent = venue.requests("/v5/order/cancel-all");
    ASSERT_EQ(sent.size(), 1);
    for (const char *h : {"X-BAPI-API-KEY", "X-BAPI-TIMESTAMP", "X-BAPI-RECV-WINDOW", "X-BAPI-SIGN", "X-Referer"})
        EXPECT_FALSE(sent[0].hasHeader(h)) << h;
    EXPECT_TRUE(venue.requests("/v5/position/list").isEmpty()) << "a refused write is not followed by a refresh";
}

TEST_F(BybitAdapter, StreamTapeKeepsTheNewest250AndIgnoresRepliesAndJunk)
{
    auto a = make();
    json rows = json::array();
    for (int i = 0; i < 250; ++i)
        rows.push_back({{"T", 1700000000000LL + i}, {"S", "Buy"}, {"v", "1"}, {"p", std::to_string(100 + i)},
                        {"i", "old" + std::to_string(i)}});
    a->handleStreamMessage(FakeBybit::tradeMessage("BTCUSDT", rows).toUtf8());
    ASSERT_EQ(a->currentSnapshot().trades.size(), 250u);

    // Replies to the subscription and to pings, texts that are not JSON, JSON that is not an
    // object, and a book delta before any book snapshot: none of them changes the snapshot.
    const auto before = a->currentSnapshot();
    const char *ignored[] = {
        R"({"success":true,"ret_msg":"pong","conn_id":"x","op":"ping"})",
        R"({"success":true,"ret_msg":"","conn_id":"x","op":"subscribe"})",
        "not json", "[1,2,3]", "", "\xff\xfe",
        R"({"topic":"orderbook.50.BTCUSDT","type":"delta","data":{"b":[["1","1"]],"a":[],"u":5}})",
        R"({"topic":"kline.1.BTCUSDT","data":[{"close":"1"}]})",
    };
    for (const char *frame : ignored) {
        a->handleStreamMessage(QByteArray(frame));
        const auto s = a->currentSnapshot();
        EXPECT_EQ(s.trades, before.trades) << frame;
        EXPECT_EQ(s.book, before.book) << frame;
        EXPECT_EQ(s.ticker, before.ticker) << frame;
    }
    // Deeply nested input is dropped without exhausting the stack.
    a->handleStreamMessage(QByteArray(200000, '[') + QByteArray(200000, ']'));
    a->handleStreamMessage(QByteArray(R"({"topic":"tickers.BTCUSDT","data":)") + QByteArray(200000, '['));

    a->handleStreamMessage(FakeBybit::tradeMessage("BTCUSDT", json::array({
        {{"T", 1}, {"S", "Sell"}, {"v", "1"}, {"p", "1"}, {"i", "n1"}},
        {{"T", 2}, {"S", "Sell"}, {"v", "0"}, {"p", "2"}, {"i", "zero"}},
        {{"T", 3}, {"S", "Sell"}, {"v", "1"}, {"p", "3"}, {"i", "n2"}},
        {{"T", 4}, {"S", "Sell"}, {"v", "1"}, {"p", "4"}, {"i", "n3"}}})).toUtf8());
    const auto s = a->currentSnapshot();
    ASSERT_EQ(s.trades.size(), 250u);
    EXPECT_EQ(s.trades.front().id, "bb-old3") << "the three oldest are gone";
    EXPECT_EQ(s.trades.back().id, "bb-n3");
    EXPECT_EQ(s.trades[247].id, "bb-n1") << "a row of quantity 0 is no trade";
    EXPECT_EQ(s.ticker.last, 4) << "the batch's last trade";
}

TEST_F(BybitAdapter, BinaryFramesAreReadAsTextAndNeverInflated)
{
    venue.pushOnSubscribe = false;
    LivePeriods slowPoll = fast();
    slowPoll.poll = 60s;
    auto a = make(slowPoll);
    await(a->connect("BTCUSDT", std::nullopt));
    ASSERT_TRUE(spinUntil([&] { return venue.subscriptions().size() == 1; }));
    const QByteArray compressed = FakeBybit::tradeMessage(
        "BTCUSDT", json::array({{{"T", 1}, {"S", "Buy"}, {"v", "1"}, {"p", "5"}, {"i", "deflated"}}})).toUtf8();
    venue.ws.sendBinary(FakeWsServer::deflateRaw(compressed));
    venue.ws.sendBinary(FakeBybit::tradeMessage(
        "BTCUSDT", json::array({{{"T", 2}, {"S", "Buy"}, {"v", "1"}, {"p", "6"}, {"i", "plain"}}})).toUtf8());
    ASSERT_TRUE(spinUntil([&] {
        auto s = a->currentSnapshot();
        return !s.trades.empty() && s.trades.back().id == "bb-plain";
    }));
    for (const auto &t : a->currentSnapshot().trades)
        EXPECT_NE(t.id, "bb-deflated");
}

// Every order carries a client id made by the desk, as "orderLinkId": at most 36 letters, digits,
// "-" or "_". An order whose answer is lost is found again by it.
TEST_F(BybitAdapter, EveryOrderCarriesTheDesksClientIdWithinTheVenuesRules)
{
    auto a = live();
    OrderRequest r;
    r.symbol = "BTCUSDT";
    r.side = Side::buy;
    r.type = OrderType::market;
    r.qty = 0.01;
    const Order first = await(a->place(r));
    const QString sent = QString::fromStdString(venue.lastBody("/v5/order/create").value("orderLinkId", std::string()));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{1,36}$")).match(sent).hasMatch()) << sent.toStdString();
    EXPECT_EQ(first.clientId, sent);
    EXPECT_NE(await(a->place(r)).clientId, first.clientId) << "every order has an id of its own";

    // The desk's own id goes out unchanged and comes back on the order.
    r.clientId = "VD7Q2M9XK4B1T8C3N6P0R5S2";
    EXPECT_EQ(await(a->place(r)).clientId, r.clientId);
    EXPECT_EQ(venue.lastBody("/v5/order/create")["orderLinkId"], "VD7Q2M9XK4B1T8C3N6P0R5S2");

    // An id the venue would not take is refused before anything is sent.
    const int sentBefore = venue.requests("/v5/order/create").size();
    for (const QString &bad : {QStringLiteral("VD.7Q2M9"), QString(37, u'A')}) {
        r.clientId = bad;
        try {
            await(a->place(r));
            ADD_FAILURE() << "sent: " << bad.toStdString();
        } catch (const ExchangeError &e) {
            EXPECT_EQ(e.kind(), ExchangeError::Kind::rejected) << bad.toStdString();
        }
    }
    EXPECT_EQ(venue.requests("/v5/order/create").size(), sentBefore);

    // Open orders read from the venue carry their client id.
    venue.orderList = json::parse(R"([{"orderId":"o-1","orderLinkId":"VD7Q2M9XK4B1T8C3N6P0R5S2","symbol":"BTCUSDT"}])");
    ASSERT_TRUE(spinUntil([&] { return a->currentSnapshot().orders.size() == 1; }));
    EXPECT_EQ(a->currentSnapshot().orders[0].clientId, "VD7Q2M9XK4B1T8C3N6P0R5S2");
}

// An order is looked up by its client id among the open and recent orders, then in the order
// history (where the venue keeps closed orders after a restart of its service); neither listing
// it means the venue has no such order. Nothing is written.
TEST_F(BybitAdapter, FindOrderAsksTheOpenOrdersThenTheHistoryByClientId)
{
    auto a = live();
    const std::string id = "VD7Q2M9XK4B1T8C3N6P0R5S2";
    const auto lookups = [&](const char *path) {
        QList<RecordedRequest> out;
        for (const RecordedRequest &r : venue.requests(QString::fromLatin1(path)))
            if (!r.queryValue("orderLinkId").isEmpty())
                out << r;
        return out;
    };
    const int creates = venue.requests("/v5/order/create").size();

    venue.orderList = json::array({{{"orderId", "o-other"}, {"orderLinkId", "other-id"}, {"symbol", "BTCUSDT"}},
                                   {{"orderId", "o-filled"}, {"orderLinkId", id}, {"symbol", "BTCUSDT"}, {"side", "Sell"},
                                    {"orderType", "Market"}, {"qty", "0.5"}, {"cumExecQty", "0.5"}, {"orderStatus", "Filled"}}});
    std::optional<Order> found = await(a->findOrder(QString::fromStdString(id), "BTCUSDT"));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->id, "o-filled");
    EXPECT_EQ(found->clientId, QString::fromStdString(id));
    EXPECT_EQ(found->status, OrderStatus::filled);
    EXPECT_EQ(found->filledQty, 0.5);
    EXPECT_EQ(found->side, Side::sell);
    ASSERT_EQ(lookups("/v5/order/realtime").size(), 1);
    EXPECT_EQ(lookups("/v5/order/realtime")[0].rawQuery, "category=linear&orderLinkId=VD7Q2M9XK4B1T8C3N6P0R5S2&symbol=BTCUSDT");
    EXPECT_TRUE(lookups("/v5/order/history").isEmpty()) << "found among the open and recent orders";

    // Kept only in the history: cancelled there without a fill.
    venue.orderList = json::array();
    venue.historyList = json::array({{{"orderId", "o-old"}, {"orderLinkId", id}, {"symbol", "BTCUSDT"},
                                      {"orderStatus", "Cancelled"}, {"cumExecQty", "0.000"}}});
    found = await(a->findOrder(QString::fromStdString(id), "BTCUSDT"));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->id, "o-old");
    EXPECT_EQ(found->status, OrderStatus::cancelled);
    EXPECT_EQ(lookups("/v5/order/history").back().rawQuery, "category=linear&orderLinkId=VD7Q2M9XK4B1T8C3N6P0R5S2&symbol=BTCUSDT");

    // Neither lists it (empty lists, or the venue's "Order does not exist"): no such order.
    venue.historyList = json::array();
    EXPECT_EQ(await(a->findOrder(QString::fromStdString(id), "BTCUSDT")), std::nullopt);
    // The same answer with an HTTP error status is the same answer.
    for (const int status : {200, 400}) {
        for (const char *path : {"/v5/order/realtime", "/v5/order/history"})
            venue.failAlways(QString::fromLatin1(path),
                             FakeReply::json(FakeBybit::refusal(110001, "Order does not exist"), status));
        EXPECT_EQ(await(a->findOrder(QString::fromStdString(id), "BTCUSDT")), std::nullopt) << status;
        venue.clearFailures();
    }

    // A venue that cannot be asked is no answer.
    venue.failAlways("/v5/order/realtime", FakeReply::html("<h1>bad gateway</h1>", 502));
    EXPECT_EQ(errorText([&] { await(a->findOrder(QString::fromStdString(id), "BTCUSDT")); }), "HTTP 502");
    venue.clearFailures();
    EXPECT_EQ(venue.requests("/v5/order/create").size(), creates) << "a lookup writes nothing";
}

// A reply carrying the venue's own code is its refusal, whatever the HTTP status; the venue's
// time-out and server error leave a write's outcome unknown (the order may stand), never a read's;
// a failure with no venue answer is a network failure, or unknown for a write the server failed.
TEST_F(BybitAdapter, VenueAnswersAreRefusalsAndUndecidedWritesAreUnknown)
{
    LivePeriods slow = fast();
    slow.poll = 1h; // the lookups' path is not read by the poll meanwhile
    auto a = live(slow);
    OrderRequest r;
    r.symbol = "BTCUSDT";
    r.side = Side::buy;
    r.type = OrderType::market;
    r.qty = 0.01;
    using K = ExchangeError::Kind;
    struct Case {
        const char *name;
        QString path;
        FakeReply reply;
        std::function<void()> call;
        K kind;
        QString text;
    };
    const auto place = [&] { await(a->place(r)); };
    const auto cancel = [&] { await(a->cancel("o-1", "BTCUSDT")); };
    const auto find = [&] { await(a->findOrder("VD7Q2M9XK4B1T8C3N6P0R5S2", "BTCUSDT")); };
    const std::vector<Case> cases{
        {"400 with the venue's code", "/v5/order/create", FakeReply::json(FakeBybit::refusal(10001, "Request parameter error"), 400),
         place, K::api, "Request parameter error"},
        {"401 with the venue's code", "/v5/order/create", FakeReply::json(FakeBybit::refusal(10003, "API key is invalid."), 401),
         place, K::api, "API key is invalid."},
        {"403 without it", "/v5/order/create", FakeReply::html("access too frequent", 403), place, K::network, "HTTP 403"},
        {"server time-out", "/v5/order/create", FakeReply::json(FakeBybit::refusal(10000, "Server Timeout")), place,
         K::outcomeUnknown, "Server Timeout"},
        {"server error with an error status", "/v5/order/create", FakeReply::json(FakeBybit::refusal(10016, "Server error."), 503),
         place, K::outcomeUnknown, "Server error."},
        {"bad gateway", "/v5/order/create", FakeReply::html("<h1>bad gateway</h1>", 502), place, K::outcomeUnknown, "HTTP 502"},
        {"cancel timed out", "/v5/order/cancel", FakeReply::json(FakeBybit::refusal(10000, "Server Timeout")), cancel,
         K::outcomeUnknown, "Server Timeout"},
        {"lookup timed out", "/v5/order/realtime", FakeReply::json(FakeBybit::refusal(10000, "Server Timeout")), find, K::api,
         "Server Timeout"},
        {"lookup refused with a status", "/v5/order/realtime", FakeReply::json(FakeBybit::refusal(10003, "API key is invalid."), 401),
         find, K::api, "API key is invalid."},
        {"lookup without an answer", "/v5/order/realtime", FakeReply::html("<h1>down</h1>", 503), find, K::network, "HTTP 503"},
    };
    for (const Case &c : cases) {
        venue.failAlways(c.path, c.reply);
        const int before = venue.requests(c.path).size();
        try {
            c.call();
            ADD_FAILURE() << c.name << ": no error";
        } catch (const ExchangeError &e) {
            EXPECT_EQ(e.kind(), c.kind) << c.name;
            EXPECT_EQ(e.payload(), c.text) << c.name;
        }
        EXPECT_EQ(venue.requests(c.path).size(), before + 1) << c.name << ": sent once, never again";
        venue.clearFailures();
    }
}

namespace {

// A market buy of 0.01 BTCUSDT, the order the code tests send.
OrderRequest marketBuy()
{
    OrderRequest r;
    r.symbol = "BTCUSDT";
    r.side = Side::buy;
    r.type = OrderType::market;
    r.qty = 0.01;
    return r;
}

// The venue's documented refusal with its code written as `spelling`.
QByteArray spelled(int code, const std::string &message, const json &spelling)
{
    json reply = json::parse(FakeBybit::refusal(code, message).toStdString());
    reply["retCode"] = spelling;
    return QByteArray::fromStdString(reply.dump());
}

} // namespace

// A venue code is read one way however it is written (10000, "10000", 10000.0) and at any HTTP
// status: the venue's time-out and server error leave a write unknown, its other codes refuse
// it, its "Order does not exist" is a look-up's answer.
TEST_F(BybitAdapter, AVenueCodeReadsAlikeHoweverWrittenAndAtAnyStatus)
{
    LivePeriods slow = fast();
    slow.poll = 1h; // the look-ups' paths are not read by the poll meanwhile
    auto a = live(slow);
    const OrderRequest r = marketBuy();
    using K = ExchangeError::Kind;
    for (const int status : {200, 400, 503}) {
        for (const auto &spelling : {std::string("number"), std::string("text"), std::string("fraction")}) {
            const auto as = [&](int code) -> json {
                if (spelling == "text")
                    return std::to_string(code);
                if (spelling == "fraction")
                    return double(code);
                return code;
            };
            SCOPED_TRACE(std::to_string(status) + " " + spelling);
            const struct {
                QString path;
                QByteArray body;
                std::function<void()> call;
                K kind;
                QString text;
            } writes[] = {
                {"/v5/order/create", spelled(10000, "Server Timeout", as(10000)), [&] { await(a->place(r)); },
                 K::outcomeUnknown, "Server Timeout"},
                {"/v5/order/create", spelled(10016, "Server error.", as(10016)), [&] { await(a->place(r)); },
                 K::outcomeUnknown, "Server error."},
                {"/v5/order/cancel", spelled(10000, "Server Timeout", as(10000)),
                 [&] { await(a->cancel("o-1", "BTCUSDT")); }, K::outcomeUnknown, "Server Timeout"},
                {"/v5/order/create", spelled(110007, "Available balance is insufficient", as(110007)),
                 [&] { await(a->place(r)); }, K::api, "Available balance is insufficient"},
            };
            for (const auto &w : writes) {
                venue.fail(w.path, FakeReply::json(w.body, status));
                try {
                    w.call();
                    ADD_FAILURE() << w.body.toStdString() << ": no error";
                } catch (const ExchangeError &e) {
                    EXPECT_EQ(e.kind(), w.kind) << w.body.toStdString();
                    EXPECT_EQ(e.payload(), w.text);
                }
            }
            if (status == 503)
                continue; // a look-up's answer comes at 200 or 400
            for (const char *path : {"/v5/order/realtime", "/v5/order/history"})
                venue.failAlways(QString::fromLatin1(path),
                                 FakeReply::json(spelled(110001, "Order does not exist", as(110001)), status));
            EXPECT_EQ(await(a->findOrder("VD7Q2M9XK4B1T8C3N6P0R5S2", "BTCUSDT")), std::nullopt);
            venue.clearFailures();
        }
    }
    // And a success is a success however its zero is written.
    json created = FakeBybit::documented("order_create.json");
    created["retCode"] = "0";
    venue.fail("/v5/order/create", FakeReply::json(QByteArray::fromStdString(created.dump())));
    EXPECT_EQ(await(a->place(r)).id, QString::fromStdString(created["result"]["orderId"].get<std::string>()));
}

// A code is one text however it comes: "+10000" or " 10000" is not the venue's time-out, and
// " 110001" or "+110001" not its "Order does not exist", at 200 as at an error status.
TEST_F(BybitAdapter, AnOddlyWrittenCodeMeansTheSameAtEveryStatus)
{
    LivePeriods slow = fast();
    slow.poll = 1h; // the look-ups' paths are not read by the poll meanwhile
    auto a = live(slow);
    const OrderRequest r = marketBuy();
    const struct {
        QStringList paths;
        QByteArray body;
        std::function<void()> call;
    } cases[] = {
        {{"/v5/order/create"}, spelled(10000, "Server Timeout", "+10000"), [&] { await(a->place(r)); }},
        {{"/v5/order/cancel"}, spelled(10000, "Server Timeout", " 10000"), [&] { await(a->cancel("o-1", "BTCUSDT")); }},
        {{"/v5/order/realtime", "/v5/order/history"}, spelled(110001, "Order does not exist", " 110001"),
         [&] { await(a->findOrder("VD7Q2M9XK4B1T8C3N6P0R5S2", "BTCUSDT")); }},
        {{"/v5/order/realtime", "/v5/order/history"}, spelled(110001, "Order does not exist", "+110001"),
         [&] { await(a->findOrder("VD7Q2M9XK4B1T8C3N6P0R5S2", "BTCUSDT")); }},
    };
    for (const auto &c : cases) {
        for (const int status : {200, 400, 404}) {
            SCOPED_TRACE(c.body.toStdString() + " at " + std::to_string(status));
            for (const QString &path : c.paths)
                venue.failAlways(path, FakeReply::json(c.body, status));
            // The venue's answer with a code of its own: its refusal, the same at every status.
            try {
                c.call();
                ADD_FAILURE() << "no error";
            } catch (const ExchangeError &e) {
                EXPECT_EQ(e.kind(), ExchangeError::Kind::api);
                EXPECT_EQ(e.payload(), QString::fromStdString(json::parse(c.body.toStdString())["retMsg"].get<std::string>()));
            }
            venue.clearFailures();
        }
    }
}

// "Not modified" (34040) answers a trading-stop whose exits already stand as asked: the call has
// what it asked for, at 200 as at an error status.
TEST_F(BybitAdapter, ATradingStopAlreadyStandingIsTakenAsSet)
{
    venue.positionList = json::parse(R"([{"symbol":"BTCUSDT","side":"Buy","size":"0.1","avgPrice":"65000","positionIM":"650.5",
                                          "takeProfit":"70000.00","stopLoss":"64000.00"}])");
    auto a = live();
    ASSERT_TRUE(spinUntil([&] { return a->currentSnapshot().positions.size() == 1; }));
    const QByteArray notModified = FakeBybit::refusal(
        34040, "Not modified. Indicates you already set this TP/SL value or you didn't pass a required parameter");
    for (const int status : {200, 400}) {
        venue.fail("/v5/position/trading-stop", FakeReply::json(notModified, status));
        const int before = venue.requests("/v5/position/trading-stop").size();
        EXPECT_NO_THROW(await(a->setTPSL("BTCUSDT", std::nullopt, 64000))) << status;
        EXPECT_EQ(venue.requests("/v5/position/trading-stop").size(), before + 1) << "asked once, never again";
        EXPECT_EQ(a->currentSnapshot().positions.at(0).stopLoss, 64000.0);
    }
    // Any other code of the venue's is still its refusal.
    venue.fail("/v5/position/trading-stop", FakeReply::json(FakeBybit::refusal(10001, "Request parameter error")));
    EXPECT_EQ(errorText([&] { await(a->setTPSL("BTCUSDT", std::nullopt, 64000)); }), "Request parameter error");
}

TEST_F(BybitAdapter, SignedRequestsCarryTheDesksReceiveWindowAndTheSettleWindowFollowsIt)
{
    LivePeriods t = fast();
    t.receiveWindow = 1234ms;
    t.listingLag = 20ms;
    auto a = live(t); // the fake checks every signature, the window's text included
    EXPECT_EQ(a->settleWindow(), 1254ms);
    OrderRequest r;
    r.symbol = "BTCUSDT";
    r.side = Side::buy;
    r.type = OrderType::market;
    r.qty = 0.01;
    await(a->place(r));
    await(a->cancel("o-1", "BTCUSDT"));
    for (const char *path : {"/v5/order/create", "/v5/order/cancel", "/v5/account/wallet-balance"}) {
        const auto sent = venue.requests(QString::fromLatin1(path));
        ASSERT_FALSE(sent.isEmpty()) << path;
        for (const RecordedRequest &req : sent) {
            EXPECT_EQ(req.header("X-BAPI-RECV-WINDOW"), "1234") << path;
            const QByteArray payload = req.method == "GET" ? req.rawQuery : req.body;
            EXPECT_EQ(QString::fromLatin1(req.header("X-BAPI-SIGN")),
                      LiveCrypto::hmacHex("BYBITSECRET0002",
                                          QString::fromUtf8(req.header("X-BAPI-TIMESTAMP") + "BYBITKEY0001" + "1234" + payload)))
                << path;
        }
    }
    // Left to the venue's defaults: its 5000 ms window and the desk's allowance for its look-ups.
    EXPECT_EQ(make()->settleWindow(), bybit::kDefaultRecvWindow + bybit::kListingLag);
    EXPECT_EQ(make()->settleWindow(), 15000ms);
}
