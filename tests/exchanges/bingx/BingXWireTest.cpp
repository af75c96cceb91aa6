// The BingX wire forms: signing, the reply check, bodies, and the stream and account readers.

#include "exchanges/bingx/BingXWire.h"

#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QUrlQuery>
#include <gtest/gtest.h>

#include <set>

using namespace vellandor;
using namespace vellandor::bingx;

namespace {

Json J(const char *text) { return Json::parse(text); }

QString expectedMac(const QString &secret, const QString &message)
{
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(message.toUtf8(), secret.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QByteArray header(const LiveRequest &r, const QByteArray &name)
{
    for (const auto &[n, v] : r.headers)
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    return {};
}

VenueEndpoints hosts()
{
    VenueEndpoints e = VenueEndpoints::loopback(ExchangeID::bingx, 1111, 2222);
    e.demoRest = QUrl(QStringLiteral("http://127.0.0.2:3333"));
    return e;
}

} // namespace

TEST(BingXWire, SymbolsBothWays)
{
    EXPECT_EQ(venueSymbol("BTCUSDT"), "BTC-USDT");
    EXPECT_EQ(venueSymbol("ETHUSDT"), "ETH-USDT");
    EXPECT_EQ(deskSymbol("BTC-USDT"), "BTCUSDT");
    EXPECT_EQ(deskSymbol("SOL-USDT-SWAP"), "SOLUSDT");
    EXPECT_EQ(deskSymbol(venueSymbol("SOLUSDT")), "SOLUSDT");
}

TEST(BingXWire, SignedPayloadIsSortedWithValidSignatureLast)
{
    const Params params{{"symbol", "BTC-USDT"}, {"timestamp", "1"}, {"recvWindow", "9"}};
    const QString payload = signedPayload(params, "s3cret", 1700000000123);
    const QString unsignedPart = "recvWindow=5000&symbol=BTC-USDT&timestamp=1700000000123";
    ASSERT_TRUE(payload.startsWith(unsignedPart + "&signature=")) << payload.toStdString();
    const QString sig = payload.mid(unsignedPart.size() + int(strlen("&signature=")));
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{64}$").match(sig).hasMatch());
    EXPECT_EQ(sig, expectedMac("s3cret", unsignedPart));
}

TEST(BingXWire, SignedGetAndDeleteUseTheQueryPostTheFormBody)
{
    Credentials c{"KEY", "SECRET", std::nullopt, false};
    const Params params{{"symbol", "BTC-USDT"}, {"orderId", "42"}};
    const QString payload = signedPayload(params, "SECRET", 1700000000000);
    for (const QByteArray &method : {QByteArray("GET"), QByteArray("DELETE")}) {
        const LiveRequest r = signedRequest(hosts(), method, orderPath, params, c, 1700000000000);
        EXPECT_EQ(r.method, method);
        EXPECT_EQ(r.url.host(), "127.0.0.1");
        EXPECT_EQ(r.url.path(), orderPath);
        EXPECT_EQ(r.url.query(QUrl::FullyEncoded), payload);
        EXPECT_TRUE(r.body.isEmpty());
        EXPECT_EQ(header(r, "X-BX-APIKEY"), "KEY");
        EXPECT_TRUE(header(r, "Content-Type").isEmpty());
    }
    const LiveRequest post = signedRequest(hosts(), "POST", orderPath, params, c, 1700000000000);
    EXPECT_FALSE(post.url.hasQuery());
    EXPECT_EQ(QString::fromUtf8(post.body), payload);
    EXPECT_EQ(header(post, "Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(header(post, "X-BX-APIKEY"), "KEY");

    c.testnet = true;
    EXPECT_EQ(signedRequest(hosts(), "GET", balancePath, {}, c, 1).url.host(), "127.0.0.2");
    EXPECT_EQ(unsignedRequest(hosts(), true, "GET", depthPath, {}, 1).url.host(), "127.0.0.2");
}

TEST(BingXWire, UnsignedRequestEncodesItsQuery)
{
    const LiveRequest r = unsignedRequest(hosts(), false, "GET", depthPath,
                                          {{"symbol", "BTC-USDT"}, {"limit", "20"}, {"timestamp", "stale"}}, 1700000000123);
    const QUrlQuery q(r.url);
    EXPECT_EQ(q.queryItemValue("symbol"), "BTC-USDT");
    EXPECT_EQ(q.queryItemValue("limit"), "20");
    // The venue requires the time of the request on public reads as well.
    EXPECT_EQ(q.queryItemValue("timestamp"), "1700000000123");
    EXPECT_TRUE(r.headers.empty());
}

TEST(BingXWire, ReplyCodeTable)
{
    struct Case {
        const char *body;
        bool fails;
        ExchangeError::Kind kind;
        const char *message;
    };
    const Case cases[] = {
        {R"({"code":0,"msg":"","data":{}})", false, {}, ""},
        {R"({"code":"0","data":{}})", false, {}, ""},
        {R"({"data":{}})", false, {}, ""},
        {R"({"code":100001,"msg":"Signature verification failed"})", true, ExchangeError::Kind::api, "Signature verification failed"},
        // A code that arrives as text other than "0" is a refusal too.
        {R"({"code":"100001","msg":"Signature verification failed"})", true, ExchangeError::Kind::api, "Signature verification failed"},
        {R"({"code":"","msg":"odd"})", true, ExchangeError::Kind::api, "odd"},
        // One reading of a code however it is written: 0.0 is success, 80012.0 the code 80012.
        {R"({"code":0.0,"data":{}})", false, {}, ""},
        {R"({"code":80012.0})", true, ExchangeError::Kind::api, "BingX error 80012"},
        {R"({"code":80012})", true, ExchangeError::Kind::api, "BingX error 80012"},
        {R"([1,2])", true, ExchangeError::Kind::decoding, ""},
        {"<html>busy</html>", true, ExchangeError::Kind::decoding, ""},
        // The venue's internal error is a refusal of a read; a write's outcome it leaves unknown.
        {R"({"code":109500,"msg":"Internal server error"})", true, ExchangeError::Kind::api, "Internal server error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        try {
            const Json reply = checkReply(c.body);
            EXPECT_FALSE(c.fails);
            EXPECT_TRUE(reply.is_object());
        } catch (const ExchangeError &e) {
            EXPECT_TRUE(c.fails);
            EXPECT_EQ(e.kind(), c.kind);
            EXPECT_EQ(e.payload(), QString::fromUtf8(c.message));
        }
    }
    // For a write: the undecided code is unknown, every other code still a refusal.
    const auto writeError = [](const char *body) {
        try {
            checkReply(body, true);
        } catch (const ExchangeError &e) {
            return e;
        }
        return ExchangeError::notImplemented(QStringLiteral("no error"));
    };
    EXPECT_EQ(writeError(R"({"code":109500,"msg":"Internal server error"})"),
              ExchangeError::outcomeUnknown("Internal server error"));
    EXPECT_EQ(writeError(R"({"code":"109500","msg":"Internal server error"})"),
              ExchangeError::outcomeUnknown("Internal server error"));
    EXPECT_EQ(writeError(R"({"code":101204,"msg":"Insufficient margin"})"), ExchangeError::api("Insufficient margin"));
    EXPECT_EQ(writeError(R"({"code":100500,"msg":"System busy"})"), ExchangeError::api("System busy"));
}

// The venue keeps client ids in lower case: the desk's ids go out lower-cased and are read back
// in the desk's spelling; other ids stay as the venue gives them.
TEST(BingXWire, ClientIdsGoOutInTheVenuesCaseAndComeBackInTheDesks)
{
    EXPECT_EQ(venueClientId("VD7Q2M9XK4B1T8C3N6P0R5S2"), "vd7q2m9xk4b1t8c3n6p0r5s2");
    EXPECT_EQ(deskClientId("vd7q2m9xk4b1t8c3n6p0r5s2"), "VD7Q2M9XK4B1T8C3N6P0R5S2");
    for (const char *other : {"", "abc-1", "vd7q2m9xk4b1t8c3n6p0r5s", "vd7q2m9xk4b1t8c3n6p0r5s2x", "vd7q2m9xk4b1t8c3n6p0r5s_"})
        EXPECT_EQ(deskClientId(QString::fromLatin1(other)), QString::fromLatin1(other)) << other;

    OrderRequest r;
    r.qty = 0.01;
    r.clientId = "VD7Q2M9XK4B1T8C3N6P0R5S2";
    EXPECT_EQ(orderParams(r, "BTC-USDT").at("clientOrderId"), "vd7q2m9xk4b1t8c3n6p0r5s2");
    r.clientId = QString(41, u'a');
    EXPECT_THROW(orderParams(r, "BTC-USDT"), ExchangeError) << "longer than the venue takes";
    r.clientId.clear();
    EXPECT_FALSE(orderParams(r, "BTC-USDT").count("clientOrderId"));

    EXPECT_EQ(orderQuery("BTC-USDT", "VD7Q2M9XK4B1T8C3N6P0R5S2"),
              (Params{{"symbol", "BTC-USDT"}, {"clientOrderId", "vd7q2m9xk4b1t8c3n6p0r5s2"}}));
    EXPECT_EQ(parseOrder(J(R"({"orderId":"1","clientOrderId":"vd7q2m9xk4b1t8c3n6p0r5s2"})")).clientId,
              "VD7Q2M9XK4B1T8C3N6P0R5S2");
}

TEST(BingXWire, OrderStatuses)
{
    const std::pair<const char *, OrderStatus> cases[] = {
        {"NEW", OrderStatus::new_},          {"PARTIALLY_FILLED", OrderStatus::partial},
        {"FILLED", OrderStatus::filled},     {"CANCELED", OrderStatus::cancelled},
        {"CANCELLED", OrderStatus::cancelled}, {"EXPIRED", OrderStatus::cancelled},
        {"", OrderStatus::new_},             {"PENDING", OrderStatus::new_}};
    for (const auto &[text, status] : cases) {
        EXPECT_EQ(orderStatus(QString::fromLatin1(text)), status) << text;
        EXPECT_EQ(parseOrder(Json{{"status", text}}).status, status) << text;
    }
}

TEST(BingXWire, ExitTextsAreExactJoinedText)
{
    EXPECT_EQ(exitText("TAKE_PROFIT_MARKET", 70000),
              R"({"type":"TAKE_PROFIT_MARKET","stopPrice":70000,"workingType":"MARK_PRICE"})");
    EXPECT_EQ(exitText("STOP_MARKET", 64000.5),
              R"({"type":"STOP_MARKET","stopPrice":64000.5,"workingType":"MARK_PRICE"})");
}

TEST(BingXWire, OrderParameterTable)
{
    OrderRequest market;
    market.symbol = "BTCUSDT";
    market.qty = 0.01;
    market.reduceOnly = true;
    EXPECT_EQ(orderParams(market, "BTC-USDT"),
              (Params{{"symbol", "BTC-USDT"}, {"side", "BUY"}, {"positionSide", "BOTH"}, {"type", "MARKET"},
                      {"quantity", "0.01"}, {"reduceOnly", "true"}}));

    OrderRequest limit;
    limit.side = Side::sell;
    limit.type = OrderType::limit;
    limit.qty = 0.5;
    limit.price = 65000.5;
    limit.takeProfit = 60000;
    limit.stopLoss = 66000.25;
    EXPECT_EQ(orderParams(limit, "BTC-USDT"),
              (Params{{"symbol", "BTC-USDT"}, {"side", "SELL"}, {"positionSide", "BOTH"}, {"type", "LIMIT"},
                      {"quantity", "0.5"}, {"price", "65000.5"}, {"timeInForce", "GTC"},
                      {"takeProfit", R"({"type":"TAKE_PROFIT_MARKET","stopPrice":60000,"workingType":"MARK_PRICE"})"},
                      {"stopLoss", R"({"type":"STOP_MARKET","stopPrice":66000.25,"workingType":"MARK_PRICE"})"}}));

    OrderRequest noPrice = limit;
    noPrice.price.reset();
    noPrice.takeProfit.reset();
    noPrice.stopLoss.reset();
    const Params np = orderParams(noPrice, "BTC-USDT");
    EXPECT_FALSE(np.count("price"));
    EXPECT_FALSE(np.count("timeInForce"));

    OrderRequest trigger = limit;
    trigger.type = OrderType::trigger;
    const Params tp = orderParams(trigger, "BTC-USDT");
    EXPECT_EQ(tp.at("type"), "LIMIT");
    EXPECT_FALSE(tp.count("price"));
    EXPECT_FALSE(tp.count("timeInForce"));
}

TEST(BingXWire, UnusableNumbersAreRefusedBeforeSending)
{
    OrderRequest r;
    r.qty = std::nan("");
    EXPECT_THROW(orderParams(r, "BTC-USDT"), ExchangeError);
    r.qty = 0;
    EXPECT_THROW(orderParams(r, "BTC-USDT"), ExchangeError);
    r.qty = 1;
    r.type = OrderType::limit;
    r.price = std::numeric_limits<double>::infinity();
    EXPECT_THROW(orderParams(r, "BTC-USDT"), ExchangeError);
    r.price = 1;
    r.stopLoss = -5;
    EXPECT_THROW(orderParams(r, "BTC-USDT"), ExchangeError);
}

TEST(BingXWire, ThreeSubscriptions)
{
    const QStringList subs = subscriptions("BTC-USDT");
    ASSERT_EQ(subs.size(), 3);
    const char *types[] = {"BTC-USDT@depth20@500ms", "BTC-USDT@ticker", "BTC-USDT@trade"};
    std::set<std::string> ids;
    for (int i = 0; i < 3; ++i) {
        const Json m = Json::parse(subs[i].toStdString());
        EXPECT_EQ(m.size(), 3u);
        EXPECT_EQ(m["reqType"], "sub");
        EXPECT_EQ(m["dataType"], types[i]);
        const QString id = QString::fromStdString(m["id"].get<std::string>());
        EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$").match(id).hasMatch());
        ids.insert(id.toStdString());
    }
    EXPECT_EQ(ids.size(), 3u);
}

TEST(BingXWire, PlacedOrderTakesTheVenueId)
{
    OrderRequest r;
    r.symbol = "BTCUSDT";
    r.type = OrderType::limit;
    r.qty = 0.2;
    r.price = 64000;
    r.takeProfit = 70000;
    const Order o = placedOrder(r, J(R"({"code":0,"data":{"orderID":"A","orderId":"B","clientOrderId":"c"}})"), 99);
    EXPECT_EQ(o.id, "A");
    EXPECT_EQ(o.clientId, "c");
    // A reply without the client id: the request's; one that echoes the desk's id lower-cased:
    // the desk's spelling.
    r.clientId = "VD7Q2M9XK4B1T8C3N6P0R5S2";
    EXPECT_EQ(placedOrder(r, J(R"({"code":0,"data":{"order":{"orderId":1}}})"), 0).clientId, r.clientId);
    EXPECT_EQ(placedOrder(r, J(R"({"code":0,"data":{"order":{"orderId":1,"clientOrderId":"vd7q2m9xk4b1t8c3n6p0r5s2"}}})"), 0).clientId,
              r.clientId);
    EXPECT_EQ(o.price, 64000);
    EXPECT_EQ(o.takeProfit, 70000);
    EXPECT_EQ(o.status, OrderStatus::new_);
    EXPECT_EQ(o.createdAt, 99);
    // The venue nests the new order as data.order, with a numeric id.
    EXPECT_EQ(placedOrder(r, J(R"({"code":0,"data":{"order":{"orderId":1735950529123456789}}})"), 0).id,
              "1735950529123456789");
}

TEST(BingXWire, PublicMergeFallbacks)
{
    EngineSnapshot s;
    s.book.asks = {{70000, 1}};
    s.book.ts = 5;
    mergePublic(s, J(R"({"data":{"bids":[["64999.5","1"]],"asks":[]}})"),
                J(R"({"data":{"markPrice":"65000","indexPrice":"64990","lastFundingRate":"0.0003"}})"),
                J(R"({"data":[{"lastPrice":"0","openPrice":"60000","highPrice":"66000","l":"59000","v":"12"}]})"),
                QStringLiteral("BTC-USDT"));
    EXPECT_EQ(s.book.bids, (std::vector<BookLevel>{{64999.5, 1}}));
    EXPECT_EQ(s.book.asks, (std::vector<BookLevel>{{70000, 1}})); // empty side kept
    EXPECT_EQ(s.book.ts, 5);
    EXPECT_EQ(s.ticker.mark, 65000);
    EXPECT_EQ(s.ticker.index, 64990);
    EXPECT_DOUBLE_EQ(s.ticker.funding, 0.0003);
    EXPECT_EQ(s.ticker.last, 65000); // last 0 -> the mark
    EXPECT_EQ(s.ticker.high24h, 66000);
    EXPECT_EQ(s.ticker.low24h, 59000);
    EXPECT_EQ(s.ticker.volume24h, 12);

    struct Case {
        const char *ticker;
        double change;
    };
    for (const Case &c : {Case{R"({"data":{"openPrice":"60000","lastPrice":"63000"}})", 0.05},
                          Case{R"({"data":{"lastPrice":"63000","priceChangePercent":"5"}})", 0.05},
                          Case{R"({"o":"100","c":"90"})", -0.1},
                          Case{R"({"data":{"P":"-2.5"}})", -0.025}}) {
        EngineSnapshot t;
        mergePublic(t, J("{}"), J("{}"), J(c.ticker), QStringLiteral("BTC-USDT"));
        EXPECT_NEAR(t.ticker.change24h, c.change, 1e-12) << c.ticker;
    }
}

TEST(BingXWire, TickerFallbackKeys)
{
    struct Case {
        const char *json;
        double last, high, low, volume;
    };
    // REST: the first key present is read; an unreadable one keeps the old value (here 1).
    for (const Case &c : {Case{R"({"c":"10","h":"12","l":"8","v":"5"})", 10, 12, 8, 5},
                          Case{R"({"close":"11","highPrice":"13","lowPrice":"7","volume":"6"})", 11, 13, 7, 6},
                          Case{R"({"lastPrice":"x","c":"99","highPrice":null,"h":"50"})", 1, 1, 1, 1}}) {
        EngineSnapshot s;
        s.ticker = {1, 1, 1, 1, 1, 1, 0, 0, 0};
        mergePublic(s, J("{}"), J("{}"), J(c.json), QStringLiteral("BTC-USDT"));
        EXPECT_EQ(s.ticker.last, c.last) << c.json;
        EXPECT_EQ(s.ticker.high24h, c.high) << c.json;
        EXPECT_EQ(s.ticker.low24h, c.low) << c.json;
        EXPECT_EQ(s.ticker.volume24h, c.volume) << c.json;
    }
    // Stream: its own key order.
    for (const Case &c : {Case{R"({"lastPrice":"10","high":"12","lowPrice":"8","volume":"5"})", 10, 12, 8, 5},
                          Case{R"({"close":"11","highPrice":"13","low":"7","v":"6"})", 11, 13, 7, 6},
                          Case{R"({"c":"bad","lastPrice":"3"})", 1, 1, 1, 1}}) {
        Ticker t{1, 1, 1, 1, 1, 1, 0, 0, 0};
        mergeStreamTicker(t, J(c.json));
        EXPECT_EQ(t.last, c.last) << c.json;
        EXPECT_EQ(t.high24h, c.high) << c.json;
        EXPECT_EQ(t.low24h, c.low) << c.json;
        EXPECT_EQ(t.volume24h, c.volume) << c.json;
    }
}

TEST(BingXWire, RestTradesSeedOldestFirst)
{
    // The side comes from the buyer-maker flag the venue returns; a row without one is left
    // out rather than shown as a buy.
    const auto prints = seedTrades(J(R"({"data":[
        {"id":"3","price":"65002","qty":"0.1","isBuyerMaker":true,"time":1700000000300},
        {"tradeId":"2","p":"65001","q":"0.2","isBuyerMaker":"false"},
        {"id":"x","price":"0","qty":"1","isBuyerMaker":false},
        {"id":"4","price":"65003","qty":"0.1","m":true},
        {"id":"5","price":"65003","qty":"0.1","isBuyerMaker":"yes"},
        {"price":"65000","volume":"0.3","buyerMaker":false}]})"));
    ASSERT_EQ(prints.size(), 3u);
    EXPECT_TRUE(prints[0].id.startsWith("bx-"));
    EXPECT_EQ(prints[0].id.size(), 3 + 36); // a fresh UUID when the venue gives no id
    EXPECT_EQ(prints[0].ts, 0);
    EXPECT_TRUE(prints[0].isBuy);
    EXPECT_EQ(prints[1].id, "bx-2");
    EXPECT_TRUE(prints[1].isBuy); // the flag as text
    EXPECT_EQ(prints[2].id, "bx-3");
    EXPECT_FALSE(prints[2].isBuy); // buyer was the maker: the aggressor sold
    EXPECT_DOUBLE_EQ(prints[2].ts, 1700000000.3);
    EXPECT_TRUE(seedTrades(J(R"({"data":{"x":1}})")).empty());
}

TEST(BingXWire, StreamTradeReader)
{
    const double now = 1700000009999;
    auto t = streamTrade(J(R"({"p":"65000","q":"0.002","m":true,"T":1700000000123})"), now);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->id, "bx-1700000000123-65000.0-0.002");
    EXPECT_FALSE(t->isBuy);
    EXPECT_DOUBLE_EQ(t->ts, 1700000000.123);

    t = streamTrade(J(R"({"t":123,"p":65000,"q":0.002,"m":"true","T":1700000000})"), now);
    EXPECT_EQ(t->id, "bx-123");
    EXPECT_FALSE(t->isBuy);                // maker flag as text
    EXPECT_DOUBLE_EQ(t->ts, 1700000000.0); // seconds stay seconds

    t = streamTrade(J(R"({"tradeId":"9","price":"1","qty":"2","m":true,"side":"buy"})"), now);
    EXPECT_TRUE(t->isBuy); // an explicit side beats the maker flag
    EXPECT_DOUBLE_EQ(t->ts, now / 1000.0);
    t = streamTrade(J(R"({"t":"1","p":"1","q":"2","side":"SELL"})"), now);
    EXPECT_FALSE(t->isBuy);
    t = streamTrade(J(R"({"t":"1","p":"1","q":"2"})"), now);
    EXPECT_TRUE(t->isBuy); // no maker flag: the buyer took

    EXPECT_FALSE(streamTrade(J(R"({"t":"1","p":"0","q":"2"})"), now));
    EXPECT_FALSE(streamTrade(J(R"({"t":"1","p":"1"})"), now));
}

TEST(BingXWire, StreamMessages)
{
    auto m = readStream(R"({"dataType":"BTC-USDT@trade","data":{"t":"5","p":"65010","q":"0.1"}})", 0);
    EXPECT_EQ(m.kind, StreamMessage::Kind::trades);
    ASSERT_EQ(m.trades.size(), 1u);
    EXPECT_EQ(m.trades[0].id, "bx-5");

    m = readStream(R"({"dataType":"BTC-USDT@trade","data":[{"t":"1","p":"0","q":"1"}]})", 0);
    EXPECT_EQ(m.kind, StreamMessage::Kind::trades);
    EXPECT_TRUE(m.trades.empty());

    m = readStream(R"({"dataType":"BTC-USDT@depth20@500ms","data":{"b":[["1","2"]],"asks":[["3","4"]]}})", 0);
    EXPECT_EQ(m.kind, StreamMessage::Kind::depth);
    EXPECT_EQ(m.bids, (std::vector<BookLevel>{{1, 2}}));
    EXPECT_EQ(m.asks, (std::vector<BookLevel>{{3, 4}}));

    m = readStream(R"({"dataType":"BTC-USDT@ticker","data":{"c":"0","h":"9","o":"8","P":"1"}})", 0);
    ASSERT_EQ(m.kind, StreamMessage::Kind::ticker);
    Ticker t;
    t.last = 5;
    t.mark = 7;
    mergeStreamTicker(t, m.tickerPayload);
    EXPECT_EQ(t.last, 0); // any readable last is taken, 0 included
    EXPECT_EQ(t.high24h, 9);
    EXPECT_EQ(t.mark, 7);
    EXPECT_DOUBLE_EQ(t.change24h, 0.01); // last 0: the percent field

    for (const char *text : {"Ping", "not json", "[1]", R"({"id":"x","code":0,"dataType":""})"})
        EXPECT_EQ(readStream(text, 0).kind, StreamMessage::Kind::ignored) << text;
    EXPECT_TRUE(isServerPing("Ping"));
    EXPECT_FALSE(isServerPing("Pong"));
}

TEST(BingXWire, PositionReader)
{
    auto p = parsePosition(J(R"({"symbol":"BTC-USDT","positionAmt":"-0.5","avgPrice":"65000","leverage":"20.9","markPrice":"64000"})"));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->side, Side::sell);
    EXPECT_EQ(p->qty, 0.5);
    EXPECT_EQ(p->id, "BTC-USDT-sell");
    EXPECT_EQ(p->symbol, "BTCUSDT");
    EXPECT_EQ(p->leverage, 20);
    EXPECT_EQ(p->entry, 65000);

    p = parsePosition(J(R"({"symbol":"BTC-USDT","positionSide":"short","availableAmt":"0.3","entryPrice":"1"})"));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->side, Side::sell); // a short with a positive amount
    EXPECT_EQ(p->qty, 0.3);
    EXPECT_EQ(p->leverage, 1);
    EXPECT_EQ(p->entry, 1);

    p = parsePosition(J(R"({"symbol":"ETH-USDT","positionAmt":"2","leverage":1e300})"));
    EXPECT_EQ(p->side, Side::buy);
    EXPECT_EQ(p->id, "ETH-USDT-buy");
    EXPECT_EQ(p->leverage, 1);

    EXPECT_FALSE(parsePosition(J(R"({"symbol":"BTC-USDT","positionAmt":"0"})")));
    EXPECT_FALSE(parsePosition(J(R"({"symbol":"BTC-USDT","positionAmt":"x","availableAmt":"1"})")));
}

TEST(BingXWire, OrderReader)
{
    const Order o = parseOrder(J(R"({"orderId":1,"orderID":"2","clientOrderId":"c","symbol":"BTC-USDT","side":"sell",
        "type":"market","origQty":"0.3","executedQty":"0.1","price":"65000","reduceOnly":"true","time":1700000000000})"));
    EXPECT_EQ(o.id, "1");
    EXPECT_EQ(o.symbol, "BTCUSDT");
    EXPECT_EQ(o.side, Side::sell);
    EXPECT_EQ(o.type, OrderType::market);
    EXPECT_EQ(o.qty, 0.3);
    EXPECT_EQ(o.filledQty, 0.1);
    EXPECT_TRUE(o.reduceOnly);
    EXPECT_EQ(o.createdAt, 1700000000);
    const Order p = parseOrder(J(R"({"orderID":"2","quantity":"4","reduceOnly":true,"type":"LIMIT"})"));
    EXPECT_EQ(p.id, "2");
    EXPECT_EQ(p.qty, 4);
    EXPECT_FALSE(p.reduceOnly); // only the text "true" counts
    EXPECT_EQ(p.type, OrderType::limit);
}

TEST(BingXWire, AccountCycle)
{
    const Json positions = J(R"({"data":[{"symbol":"BTC-USDT","positionAmt":"0.3"},{"symbol":"BTC-USDT","positionAmt":"0"}]})");
    const Json orderArray = J(R"([{"orderId":"7","symbol":"BTC-USDT"},{"orderId":"8","symbol":"BTC-USDT"}])");
    const AccountCycle nested = readAccount(J(R"({"data":{"balance":{"equity":"1200","availableMargin":"900","usedMargin":"300","unrealizedProfit":"5"}}})"),
                                            positions, Json{{"data", {{"orders", orderArray}}}});
    const AccountCycle bare = readAccount(J(R"({"data":[{"balance":"1000"}]})"), positions, Json{{"data", orderArray}});
    ASSERT_EQ(nested.orders.size(), 2u);
    EXPECT_EQ(nested.orders, bare.orders);
    EXPECT_EQ(nested.positions.size(), 1u);

    EngineSnapshot s;
    s.balance.usedMargin = 50;
    s.balance.available = 10;
    applyAccount(s, bare);
    EXPECT_EQ(s.balance.equity, 1000);
    EXPECT_EQ(s.balance.available, 10); // kept
    EXPECT_EQ(s.balance.usedMargin, 0);
    EXPECT_EQ(s.balance.currency, "USDT");
    applyAccount(s, nested);
    EXPECT_EQ(s.balance.equity, 1200);
    EXPECT_EQ(s.balance.available, 900);
    EXPECT_EQ(s.balance.usedMargin, 300);
    EXPECT_EQ(s.balance.upnl, 5);

    const AccountCycle none = readAccount(J(R"({"data":"x"})"), J("{}"), J(R"({"data":{"orders":5}})"));
    EngineSnapshot kept = s;
    applyAccount(kept, none);
    EXPECT_EQ(kept.balance, s.balance);
    EXPECT_TRUE(kept.positions.empty());
    EXPECT_TRUE(kept.orders.empty());
}

TEST(BingXWire, PositionLookUpByEitherForm)
{
    Position p;
    p.symbol = "BTCUSDT";
    Position q;
    q.symbol = "ETH-USDT";
    const std::vector<Position> list{p, q};
    EXPECT_EQ(findPosition(list, "BTCUSDT")->symbol, "BTCUSDT");
    EXPECT_EQ(findPosition(list, "ETHUSDT")->symbol, "ETH-USDT");
    EXPECT_FALSE(findPosition(list, "SOLUSDT"));
}
