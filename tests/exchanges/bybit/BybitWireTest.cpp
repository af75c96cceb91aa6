// Reading and writing Bybit's shapes: numbers, reply checks, order bodies, signatures, account
// entries and the stream's whole book.

#include "exchanges/bybit/BybitWire.h"
#include "platform/ExchangeError.h"

#include <gtest/gtest.h>

using namespace vellandor;
using namespace vellandor::bybit;

namespace {

json J(const char *text) { return json::parse(text); }

OrderRequest request(Side side, OrderType type, double qty, std::optional<double> price = std::nullopt)
{
    OrderRequest r;
    r.symbol = "BTCUSDT";
    r.side = side;
    r.type = type;
    r.qty = qty;
    r.price = price;
    return r;
}

} // namespace

TEST(BybitWire, NumberReaderTakesNumbersAndWholeNumericTextsOnly)
{
    json v = J(R"({"a":"0.01","b":7,"c":"","d":"abc","e":"1.5x","f":null,"g":[1],"h":"1e400",
                  "i":" 1","j":"-2.5e-3","k":true})");
    EXPECT_EQ(dbl(v, "a"), 0.01);
    EXPECT_EQ(dbl(v, "b"), 7.0);
    for (const char *k : {"c", "d", "e", "f", "g", "h", "i", "k", "missing"})
        EXPECT_FALSE(dbl(v, k).has_value()) << k;
    EXPECT_EQ(dbl(v, "j"), -0.0025);
}

TEST(BybitWire, StringifyWritesShortDecimalText)
{
    const std::pair<double, const char *> cases[] = {
        {0.01, "0.01"}, {65000, "65000"}, {0.123456789, "0.123456789"}, {0.000000001, "0.000000001"},
        {65000.5, "65000.5"}, {0, "0"}, {-0.0, "0"}, {-1.25, "-1.25"}};
    for (auto [v, want] : cases)
        EXPECT_EQ(stringify(v), want) << v;
}

TEST(BybitWire, ReplyCheckTable)
{
    struct Case {
        int status;
        const char *body;
        std::optional<ExchangeError> error; // none: the object comes back
        bool write = false;
    };
    const Case cases[] = {
        {200, R"({"retCode":0,"retMsg":"whatever","result":{}})", std::nullopt},
        {399, R"({"retCode":0})", std::nullopt},
        // The venue's own code and message are its refusal, whatever the status.
        {400, R"({"retCode":10001,"retMsg":"bad"})", ExchangeError::api("bad")},
        {400, R"({"retCode":10001,"retMsg":"bad"})", ExchangeError::api("bad"), true},
        {403, "<html>forbidden</html>", ExchangeError::network("HTTP 403")},
        {500, "<html>oops</html>", ExchangeError::network("HTTP 500")},
        {500, "<html>oops</html>", ExchangeError::outcomeUnknown("HTTP 500"), true},
        // The venue's time-out and server error leave a write undecided, not a read.
        {200, R"({"retCode":10000,"retMsg":"Server Timeout"})", ExchangeError::outcomeUnknown("Server Timeout"), true},
        {200, R"({"retCode":10016,"retMsg":"Server error."})", ExchangeError::outcomeUnknown("Server error."), true},
        {504, R"({"retCode":10000,"retMsg":"Server Timeout"})", ExchangeError::outcomeUnknown("Server Timeout"), true},
        {200, R"({"retCode":10000,"retMsg":"Server Timeout"})", ExchangeError::api("Server Timeout")},
        {200, R"({"retCode":110001,"retMsg":"Order does not exist"})", ExchangeError::api("Order does not exist"), true},
        {200, R"({"retCode":10001,"retMsg":"params error"})", ExchangeError::api("params error")},
        {200, R"({"retCode":10001})", ExchangeError::api("Bybit error 10001")},
        {200, R"({"retCode":10001,"retMsg":5})", ExchangeError::api("Bybit error 10001")},
        {200, R"({})", ExchangeError::api("Bybit error -1")},
        // A code is read one way however it is written: "0" and 0.0 are the success code, as a
        // code written as text is anywhere else.
        {200, R"({"retCode":"0"})", std::nullopt},
        {200, R"({"retCode":0.0})", std::nullopt},
        {200, R"({"retCode":"10000","retMsg":"Server Timeout"})", ExchangeError::outcomeUnknown("Server Timeout"), true},
        {200, R"({"retCode":"abc","retMsg":"odd"})", ExchangeError::api("odd")},
        {200, R"([1,2])", ExchangeError::decoding()},
        {200, "not json", ExchangeError::decoding()},
        {200, "", ExchangeError::decoding()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.body) + (c.write ? " (write)" : " (read)"));
        if (!c.error) {
            EXPECT_TRUE(checkReply(c.status, c.body, c.write).is_object());
            continue;
        }
        try {
            checkReply(c.status, c.body, c.write);
            ADD_FAILURE() << "no error";
        } catch (const ExchangeError &e) {
            EXPECT_EQ(e, *c.error) << e.description().toStdString();
        }
    }
}

TEST(BybitWire, OrderBodyTable)
{
    struct Case {
        const char *name;
        OrderRequest request;
        const char *body;
    };
    OrderRequest marketBuy = request(Side::buy, OrderType::market, 0.01);
    OrderRequest limitSell = request(Side::sell, OrderType::limit, 0.5, 65000.5);
    OrderRequest reduce = marketBuy;
    reduce.reduceOnly = true;
    reduce.price = 1; // a market order never sends a price
    OrderRequest withStop = limitSell;
    withStop.stopLoss = 64000;
    withStop.trailingSLOffset = 10; // trailing stays with the desk
    OrderRequest withBoth = marketBuy;
    withBoth.takeProfit = 70000;
    withBoth.stopLoss = 60000.25;
    // A scale-out with the ticket's exits still filled: the venue refuses exits on a reduce-only
    // order, so they stay off it (the position keeps its own).
    OrderRequest scaleOut = request(Side::sell, OrderType::market, 0.01);
    scaleOut.reduceOnly = true;
    scaleOut.takeProfit = 70000;
    scaleOut.stopLoss = 60000;
    OrderRequest withClientId = marketBuy;
    withClientId.clientId = "VD7Q2M9XK4B1T8C3N6P0R5S2";
    const Case cases[] = {
        {"client id", withClientId,
         R"({"category":"linear","orderLinkId":"VD7Q2M9XK4B1T8C3N6P0R5S2","orderType":"Market","qty":"0.01","reduceOnly":false,"side":"Buy","symbol":"BTCUSDT","timeInForce":"IOC"})"},
        {"market", marketBuy,
         R"({"category":"linear","orderType":"Market","qty":"0.01","reduceOnly":false,"side":"Buy","symbol":"BTCUSDT","timeInForce":"IOC"})"},
        {"limit", limitSell,
         R"({"category":"linear","orderType":"Limit","price":"65000.5","qty":"0.5","reduceOnly":false,"side":"Sell","symbol":"BTCUSDT","timeInForce":"GTC"})"},
        {"reduce-only", reduce,
         R"({"category":"linear","orderType":"Market","qty":"0.01","reduceOnly":true,"side":"Buy","symbol":"BTCUSDT","timeInForce":"IOC"})"},
        {"stop only", withStop,
         R"({"category":"linear","orderType":"Limit","price":"65000.5","qty":"0.5","reduceOnly":false,"side":"Sell","slOrderType":"Market","slTriggerBy":"MarkPrice","stopLoss":"64000","symbol":"BTCUSDT","timeInForce":"GTC","tpOrderType":"Market","tpslMode":"Full"})"},
        {"both exits", withBoth,
         R"({"category":"linear","orderType":"Market","qty":"0.01","reduceOnly":false,"side":"Buy","slOrderType":"Market","slTriggerBy":"MarkPrice","stopLoss":"60000.25","symbol":"BTCUSDT","takeProfit":"70000","timeInForce":"IOC","tpOrderType":"Market","tpTriggerBy":"MarkPrice","tpslMode":"Full"})"},
        {"reduce-only with the ticket's exits", scaleOut,
         R"({"category":"linear","orderType":"Market","qty":"0.01","reduceOnly":true,"side":"Sell","symbol":"BTCUSDT","timeInForce":"IOC"})"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(compactSorted(orderBody(c.request)), c.body) << c.name;

    EXPECT_EQ(compactSorted(stopBody("BTCUSDT", 70000, std::nullopt)),
              R"({"category":"linear","positionIdx":0,"slTriggerBy":"MarkPrice","symbol":"BTCUSDT","takeProfit":"70000","tpTriggerBy":"MarkPrice","tpslMode":"Full"})");
}

TEST(BybitWire, SignatureOverTimestampKeyWindowAndPayload)
{
    Credentials c;
    c.apiKey = "KEY123";
    c.apiSecret = "SECRET456";
    const QByteArray query = QByteArray::fromStdString(sortedQuery({{"settleCoin", "USDT"}, {"category", "linear"}}));
    EXPECT_EQ(query, "category=linear&settleCoin=USDT");
    auto s = signRequest(c, 1700000000123, query);
    EXPECT_EQ(s.timestamp, "1700000000123");
    // Known HMAC-SHA256 of the pre-sign text, computed independently.
    EXPECT_EQ(s.signature, hmacSha256Hex("SECRET456", "1700000000123KEY1235000category=linear&settleCoin=USDT"));
    EXPECT_EQ(hmacSha256Hex("key", "The quick brown fox jumps over the lazy dog"),
              "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");
    ASSERT_EQ(s.headers.size(), 5u);
    const char *names[] = {"X-BAPI-API-KEY", "X-BAPI-TIMESTAMP", "X-BAPI-RECV-WINDOW", "X-BAPI-SIGN", "X-Referer"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(s.headers[i].first, names[i]);
    EXPECT_EQ(s.headers[2].second, "5000");
    EXPECT_EQ(s.headers[4].second, "2");
}

TEST(BybitWire, ScrubRemovesSecretsFromTexts)
{
    EXPECT_EQ(scrub("error sign! origin_string[17KEY1235000x] sig abcd", {"KEY123", "abcd", ""}),
              "error sign! origin_string[17***5000x] sig ***");
}

TEST(BybitWire, PositionEntries)
{
    EXPECT_FALSE(parsePosition(J(R"({"symbol":"BTCUSDT","size":"0","side":"Buy"})")));
    EXPECT_FALSE(parsePosition(J(R"({"symbol":"BTCUSDT","side":"Buy"})")));
    auto p = parsePosition(J(R"({"symbol":"BTCUSDT","size":"0.5","side":"Sell","avgPrice":"65000",
        "markPrice":"65100","leverage":"12.5","positionIM":"3000","liqPrice":"80000",
        "unrealisedPnl":"-50","curRealisedPnl":"1.5","takeProfit":"0","stopLoss":"70000"})"));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->id, "BTCUSDT-sell");
    EXPECT_EQ(p->side, Side::sell);
    EXPECT_EQ(p->qty, 0.5);
    EXPECT_EQ(p->entry, 65000);
    EXPECT_EQ(p->mark, 65100);
    EXPECT_EQ(p->leverage, 12);
    EXPECT_EQ(p->margin, 3000);
    EXPECT_EQ(p->liqPrice, 80000);
    EXPECT_EQ(p->upnl, -50);
    EXPECT_EQ(p->realized, 1.5);
    EXPECT_FALSE(p->takeProfit) << "Bybit's \"0\" means no take-profit";
    EXPECT_EQ(p->stopLoss, 70000);

    const std::pair<const char *, int> leverages[] = {
        {R"("10")", 10}, {R"("12.5")", 12}, {"null", 1}, {R"("1e400")", 1}, {R"("nan")", 1}, {"1e12", 1}};
    for (auto [lev, want] : leverages) {
        auto q = parsePosition(J((std::string(R"({"size":"-1","leverage":)") + lev + "}").c_str()));
        ASSERT_TRUE(q);
        EXPECT_EQ(q->leverage, want) << lev;
        EXPECT_EQ(q->qty, 1);
        EXPECT_EQ(q->side, Side::buy);
        EXPECT_EQ(q->id, "-buy");
    }
}

TEST(BybitWire, OrderEntries)
{
    auto o = parseOrder(J(R"({"orderId":"o1","orderLinkId":"c1","symbol":"ETHUSDT","side":"Sell",
        "orderType":"Market","qty":"2","cumExecQty":"0.5","price":"3000","reduceOnly":true,
        "takeProfit":"0","stopLoss":"3500","createdTime":"1700000000000"})"));
    EXPECT_EQ(o.id, "o1");
    EXPECT_EQ(o.clientId, "c1");
    EXPECT_EQ(o.side, Side::sell);
    EXPECT_EQ(o.type, OrderType::market);
    EXPECT_EQ(o.qty, 2);
    EXPECT_EQ(o.filledQty, 0.5);
    EXPECT_EQ(o.price, 3000);
    EXPECT_TRUE(o.reduceOnly);
    EXPECT_FALSE(o.takeProfit);
    EXPECT_EQ(o.stopLoss, 3500);
    EXPECT_EQ(o.createdAt, 1700000000.0);
    EXPECT_EQ(o.status, OrderStatus::new_);

    auto bare = parseOrder(J(R"({"orderType":"Limit","reduceOnly":"true"})"));
    EXPECT_EQ(bare.type, OrderType::limit);
    EXPECT_FALSE(bare.reduceOnly);
    EXPECT_EQ(bare.id.size(), 36) << "a generated id";
    EXPECT_EQ(bare.createdAt, 0);
    EXPECT_EQ(parseOrder(J("{}")).type, OrderType::limit);

    // The venue's order statuses.
    const std::pair<const char *, OrderStatus> statuses[] = {
        {"New", OrderStatus::new_},          {"Untriggered", OrderStatus::new_},
        {"Triggered", OrderStatus::new_},    {"PartiallyFilled", OrderStatus::partial},
        {"Filled", OrderStatus::filled},     {"Cancelled", OrderStatus::cancelled},
        {"Deactivated", OrderStatus::cancelled}, {"PartiallyFilledCanceled", OrderStatus::cancelled},
        {"Rejected", OrderStatus::rejected}, {"SomethingNew", OrderStatus::new_}};
    for (const auto &[text, status] : statuses)
        EXPECT_EQ(parseOrder(json{{"orderStatus", text}}).status, status) << text;
}

TEST(BybitWire, ClientIdsWithinTheVenuesRules)
{
    for (const char *ok : {"VD7Q2M9XK4B1T8C3N6P0R5S2", "a", "usdt-test_01", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"})
        EXPECT_TRUE(sendableClientId(QString::fromLatin1(ok))) << ok;
    for (const char *bad : {"", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789X", "VD.1", "VD 1", "VD&1", "VD/1"})
        EXPECT_FALSE(sendableClientId(QString::fromLatin1(bad))) << bad;
    EXPECT_FALSE(sendableClientId(QStringLiteral("VDÄ1")));
}

// The used margin is the USDT coin's position margin; a portfolio-margin account leaves that
// field empty and the account-wide initial margin stands in for it.
TEST(BybitWire, WalletUsedMarginTable)
{
    struct Case {
        const char *name;
        const char *entry;
        double usedMargin;
    };
    const Case cases[] = {
        {"coin field", R"({"totalInitialMargin":"1100","coin":[{"coin":"BTC","totalPositionIM":"7"},{"coin":"USDT","totalPositionIM":"1000"}]})", 1000},
        {"portfolio margin", R"({"totalInitialMargin":"2500.5","coin":[{"coin":"USDT","totalPositionIM":""}]})", 2500.5},
        {"no USDT coin", R"({"totalInitialMargin":"42","coin":[{"coin":"USDC","totalPositionIM":"3"}]})", 42},
        {"no coin list", R"({"totalInitialMargin":"9.5"})", 9.5},
        {"neither", R"({"totalInitialMargin":"","coin":[{"coin":"USDT","totalPositionIM":""}]})", 0},
    };
    for (const auto &c : cases) {
        Balance b;
        b.usedMargin = 123;
        json entry = J(c.entry);
        entry["totalEquity"] = "10";
        ASSERT_TRUE(applyWallet(b, json{{"result", {{"list", json::array({entry})}}}})) << c.name;
        EXPECT_EQ(b.usedMargin, c.usedMargin) << c.name;
        EXPECT_EQ(b.equity, 10) << c.name;
    }
}

TEST(BybitWire, TradeRows)
{
    auto rest = restTrade(J(R"({"execId":"e1","price":"65000.5","size":"0.01","side":"Buy","time":"1700000000123"})"));
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->id, "bb-e1");
    EXPECT_TRUE(rest->isBuy);
    EXPECT_DOUBLE_EQ(rest->ts, 1700000000.123);
    EXPECT_FALSE(restTrade(J(R"({"price":"1","size":"0"})")));
    auto noId = restTrade(J(R"({"price":"1","size":"2","side":"Sell"})"));
    ASSERT_TRUE(noId);
    EXPECT_TRUE(noId->id.startsWith("bb-"));
    EXPECT_EQ(noId->id.size(), 3 + 36);
    EXPECT_EQ(noId->ts, 0);

    auto s = streamTrade(J(R"({"T":1700000000456,"p":"65000.10","v":"0.020","S":"Sell"})"), 5);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->id, "bb-1700000000456-65000.1-0.02");
    EXPECT_FALSE(s->isBuy);
    auto noTime = streamTrade(J(R"({"i":"x9","p":"1","v":"1","S":"Buy"})"), 42);
    ASSERT_TRUE(noTime);
    EXPECT_EQ(noTime->id, "bb-x9");
    EXPECT_EQ(noTime->ts, 42);
    EXPECT_FALSE(streamTrade(J(R"({"p":"-1","v":"1"})"), 0));
}

TEST(BybitWire, TickerUpdateChangesOnlyReadableKeys)
{
    Ticker t = Ticker::idle(100);
    Ticker before = t;
    applyTicker(t, J(R"({"lastPrice":"65000","nextFundingTime":"0","markPrice":"x"})"));
    EXPECT_EQ(t.last, 65000);
    EXPECT_EQ(t.mark, before.mark);
    EXPECT_EQ(t.nextFunding, before.nextFunding);
    applyTicker(t, J(R"({"price24hPcnt":"0.0123","fundingRate":"-0.0001","nextFundingTime":"1700000000000",
        "highPrice24h":"1","lowPrice24h":"0.5","volume24h":"9","indexPrice":"2","markPrice":"3"})"));
    EXPECT_EQ(t.change24h, 0.0123);
    EXPECT_EQ(t.funding, -0.0001);
    EXPECT_EQ(t.nextFunding, 1700000000.0);
    EXPECT_EQ(t.high24h, 1);
    EXPECT_EQ(t.low24h, 0.5);
    EXPECT_EQ(t.volume24h, 9);
    EXPECT_EQ(t.index, 2);
    EXPECT_EQ(t.mark, 3);
}

TEST(BybitWire, LevelsReadTextRowsOnly)
{
    json rows = J(R"([["100","1"],["99",2],["x","1"],["98"],["97","0"],["0","1"],["96","-1"],"bad",["95","1.5","extra"]])");
    auto levels = parseLevels(&rows);
    ASSERT_EQ(levels.size(), 3u);
    EXPECT_EQ(levels[0], (BookLevel{100, 1}));
    EXPECT_EQ(levels[1], (BookLevel{97, 0}));
    EXPECT_EQ(levels[2], (BookLevel{95, 1.5}));
    json many = json::array();
    for (int i = 0; i < 50; ++i)
        many.push_back({std::to_string(100 - i), "1"});
    EXPECT_EQ(parseLevels(&many).size(), 24u);
    EXPECT_EQ(parseLevels(&many, 1000).size(), 50u);
    json obj = J(R"({"a":1})");
    EXPECT_TRUE(parseLevels(&obj).empty());
    EXPECT_TRUE(parseLevels(nullptr).empty());
}

TEST(BybitWire, StreamBookKeepsWholeBookAndCutsOnlyWhenPublished)
{
    StreamBook book;
    // A delta before any snapshot cannot be placed.
    EXPECT_FALSE(book.apply(false, {{100, 1}}, {}));
    EXPECT_FALSE(book.ready());

    std::vector<BookLevel> bids, asks;
    for (int i = 0; i < 50; ++i) {
        bids.push_back({1000.0 - i, 1});
        asks.push_back({1001.0 + i, 1});
    }
    ASSERT_TRUE(book.apply(true, bids, asks));
    OrderBook shown;
    book.publish(shown);
    ASSERT_EQ(shown.bids.size(), 24u);
    EXPECT_EQ(shown.bids.front().price, 1000);
    EXPECT_EQ(shown.bids.back().price, 977);

    // Delete the ten best bids: levels 25..34 that were cut from the shown book come back.
    std::vector<BookLevel> dels;
    for (int i = 0; i < 10; ++i)
        dels.push_back({1000.0 - i, 0});
    book.apply(false, dels, {{1001, 0}, {1000.5, 3}, {1002, 7}});
    book.publish(shown);
    ASSERT_EQ(shown.bids.size(), 24u);
    EXPECT_EQ(shown.bids.front().price, 990);
    EXPECT_EQ(shown.bids.back().price, 967);
    EXPECT_EQ(shown.asks[0], (BookLevel{1000.5, 3}));
    EXPECT_EQ(shown.asks[1], (BookLevel{1002, 7}));
    EXPECT_EQ(shown.asks[2], (BookLevel{1003, 1}));
    // Deleting a level that is not there changes nothing; inserting between keeps the order.
    book.apply(false, {{500, 0}, {989.5, 2}}, {});
    book.publish(shown);
    EXPECT_EQ(shown.bids[0].price, 990);
    EXPECT_EQ(shown.bids[1], (BookLevel{989.5, 2}));
    // A snapshot resets the book.
    book.apply(true, {{10, 1}}, {{11, 1}});
    book.publish(shown);
    EXPECT_EQ(shown.bids, (std::vector<BookLevel>{{10, 1}}));
    EXPECT_EQ(shown.asks, (std::vector<BookLevel>{{11, 1}}));
}

TEST(BybitWire, StreamBookSideStaysBounded)
{
    StreamBook book;
    book.apply(true, {}, {});
    for (int i = 0; i < int(StreamBook::kMaxLevels) + 100; ++i)
        book.apply(false, {{double(i + 1), 1}}, {});
    EXPECT_EQ(book.bids().size(), StreamBook::kMaxLevels);
    EXPECT_EQ(book.bids().front().price, double(StreamBook::kMaxLevels + 100));
}
