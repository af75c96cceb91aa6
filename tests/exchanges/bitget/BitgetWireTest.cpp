// Bitget wire forms: signing, headers, the reply-code table, bodies and the readers.

#include "exchanges/bitget/BitgetWire.h"
#include "fakes/FakeHttpServer.h"
#include "platform/ExchangeError.h"

#include <gtest/gtest.h>
#include <limits>
#include <set>

using namespace vellandor;
using bitget::Json;

namespace {

// Test credentials with fixed texts, so that whole header lists can be compared value by value.
// The demo flag goes into testnet, which is what adds the "paptrading" header in signedHeaders and
// publicHeaders.
Credentials creds(bool demo = false)
{
    Credentials c;
    c.apiKey = "key-1";
    c.apiSecret = "topsecret";
    c.passphrase = "pass-1";
    c.testnet = demo;
    return c;
}

// Collects an object's keys so that a body can be compared with an exact key set. Such a
// comparison fails on an extra key as well as on a missing one, which field-by-field checks would
// not notice.
std::set<std::string> keysOf(const Json &object)
{
    std::set<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it)
        out.insert(it.key());
    return out;
}

} // namespace

TEST(BitgetWire, GetAndPostPrehashAndBase64Signature)
{
    // Reference signatures computed with openssl (HMAC-SHA256, Base64).
    const QString getQuery = bitget::queryText({{"productType", "USDT-FUTURES"}});
    // The text carries its own leading "?", so the prehash can append it straight after the path
    // without adding a separator.
    EXPECT_EQ(getQuery, "?productType=USDT-FUTURES");
    const QString getPre = bitget::prehash("1700000000123", "GET", "/api/v2/mix/account/accounts", getQuery, {});
    // The signed text is timestamp, method, path, query and body, joined without separators. The
    // last argument is the body, which is empty for this GET, so the text ends with the query.
    EXPECT_EQ(getPre, "1700000000123GET/api/v2/mix/account/accounts?productType=USDT-FUTURES");
    EXPECT_EQ(bitget::signature("topsecret", getPre), "FvzZnzWW2/ey97J+JUq0S+irW+u5a+oI1Fq50ypBvjB=");

    const QByteArray body = bitget::bodyBytes(bitget::cancelBody("BTCUSDT", "42"));
    // The body is compared as bytes and not as parsed JSON because these very bytes go into the
    // signature: another key order or one added space would give another signature for the same
    // object.
    EXPECT_EQ(body, R"({"orderId":"42","productType":"USDT-FUTURES","symbol":"BTCUSDT"})");
    const QString postPre = bitget::prehash("1700000000123", "POST", "/api/v2/mix/order/cancel-order",
                                            bitget::queryText({}), body);
    // With no parameters queryText gives an empty text, not a lone "?", so the body follows the
    // path directly in the signed text.
    EXPECT_EQ(postPre, "1700000000123POST/api/v2/mix/order/cancel-order" + QString::fromUtf8(body));
    EXPECT_EQ(bitget::signature("topsecret", postPre), "E5PaCO/1HPgfYPjUMVzrDJdmoFixRveYG2nRb0upPVR=");
}

TEST(BitgetWire, QueryTextSortsKeysAndTimestampTruncates)
{
    // The parameters are passed with productType first and come out with marginCoin first: the
    // order is that of the keys, not that of the call.
    EXPECT_EQ(bitget::queryText({{"productType", "USDT-FUTURES"}, {"marginCoin", "USDT"}}),
              "?marginCoin=USDT&productType=USDT-FUTURES");
    EXPECT_EQ(bitget::queryText({}), "");
    // 1700000000.1239 seconds is 1700000000123.9 milliseconds. Cutting the fraction gives ...123,
    // where rounding would give ...124.
    EXPECT_EQ(bitget::timestampText(1700000000.1239), "1700000000123");
}

TEST(BitgetWire, SignedHeaderSetAndOrder)
{
    using H = bitget::Headers;
    const H live = bitget::signedHeaders(creds(false), "SIG", "123");
    // The headers are a sequence of pairs, so this comparison fixes their order as well as their
    // names and values.
    EXPECT_EQ(live, (H{{"Content-Type", "application/json"},
                       {"locale", "en-US"},
                       {"ACCESS-KEY", "key-1"},
                       {"ACCESS-SIGN", "SIG"},
                       {"ACCESS-TIMESTAMP", "123"},
                       {"ACCESS-PASSPHRASE", "pass-1"}}));
    const H demo = bitget::signedHeaders(creds(true), "SIG", "123");
    // The demo header is expected at the back, after the six headers of a live request, so their
    // positions are the same on both kinds of account. The count is asserted first because back()
    // needs a list that is not empty.
    ASSERT_EQ(demo.size(), 7u);
    EXPECT_EQ(demo.back(), (std::pair<QByteArray, QByteArray>{"paptrading", "1"}));

    Credentials noPass = creds();
    noPass.passphrase.reset();
    // Index 5 is ACCESS-PASSPHRASE. Without a passphrase the header stays in the list with an
    // empty value; it is not left out, which would make this index run past the end.
    EXPECT_EQ(bitget::signedHeaders(noPass, "S", "1")[5].second, "");

    // Public requests carry no key, signature or timestamp. No credentials and live credentials
    // both give an empty list, and a demo account adds only the header that marks it as demo.
    EXPECT_TRUE(bitget::publicHeaders(std::nullopt).empty());
    EXPECT_TRUE(bitget::publicHeaders(creds(false)).empty());
    EXPECT_EQ(bitget::publicHeaders(creds(true)), (H{{"paptrading", "1"}}));
}

TEST(BitgetWire, ResponseCodeTable)
{
    // One reply body and what checkCode must make of it. The message is compared only for refused
    // replies, so the accepted rows leave it empty.
    struct Case {
        const char *body;
        bool ok;
        const char *message;
    };
    // The code may be written as text or as a number, and each spelling of zero passes. A missing
    // code, null and false are refused: false must not slip through as the number 0. A refused
    // reply without "msg" gives an empty message.
    const Case cases[] = {
        {R"({"code":"00000","msg":"success","data":{}})", true, ""},
        {R"({"code":"0","data":{}})", true, ""},
        {R"({"code":0})", true, ""},
        {R"({"code":"40762","msg":"The order amount exceeds the balance"})", false,
         "The order amount exceeds the balance"},
        {R"({"code":40001,"msg":"bad"})", false, "bad"},
        {R"({"msg":"no code"})", false, "no code"},
        {R"({"data":[]})", false, ""},
        // A code is read one way however it is written: zeros are the number 0.
        {R"({"code":"000000","msg":"six zeros"})", true, ""},
        {R"({"code":0.0})", true, ""},
        {R"({"code":"0.0"})", true, ""},
        {R"({"code":40001.0,"msg":"bad"})", false, "bad"},
        {R"({"code":false,"msg":"not a code"})", false, "not a code"},
        {R"({"code":null})", false, ""},
    };
    for (const Case &c : cases) {
        // Puts the body into the text of a failure, since all rows share the same lines of checks.
        SCOPED_TRACE(c.body);
        const Json reply = bitget::replyObject(c.body);
        if (c.ok) {
            EXPECT_NO_THROW(bitget::checkCode(reply));
            continue;
        }
        try {
            bitget::checkCode(reply);
            // Reached only when checkCode returned without throwing. Without this line a wrongly
            // accepted reply would pass the row, because the comparison sits in the catch block.
            ADD_FAILURE() << "accepted";
        } catch (const ExchangeError &e) {
            // The whole error is compared with one built by ExchangeError::api, so an error that
            // differs from an API error with the same message fails too.
            EXPECT_EQ(e, ExchangeError::api(c.message));
        }
    }
    // "[1,2]" and "\"text\"" are valid JSON but not objects. They are refused like broken text,
    // here in replyObject, so that checkCode is handed an object to look up its code in.
    for (const char *bad : {"not json", "[1,2]", "\"text\"", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(bitget::replyObject(bad), ExchangeError);
    }
}

TEST(BitgetWire, PlaceOrderKeysAreExact)
{
    // Price and trailing offset are set on purpose although neither may reach the body. The
    // comparison below is with the complete object, so either of them showing up as a key would
    // fail it.
    OrderRequest market;
    market.symbol = "BTCUSDT";
    market.side = Side::sell;
    market.type = OrderType::market;
    market.qty = 0.012;
    market.price = 65000; // a market order never carries its price
    market.trailingTPOffset = 50;
    const Json m = bitget::placeBody(market);
    EXPECT_EQ(m, Json::parse(R"({"symbol":"BTCUSDT","productType":"USDT-FUTURES","marginMode":"crossed",
        "marginCoin":"USDT","size":"0.012","side":"sell","orderType":"market","force":"ioc","reduceOnly":"NO"})"));

    // Copied from the market order, so it keeps the symbol, the quantity of 0.012 and the trailing
    // offset. The exact key set below therefore also shows that a limit order does not send the
    // offset.
    OrderRequest limit = market;
    limit.side = Side::buy;
    limit.type = OrderType::limit;
    limit.price = 64999.5;
    limit.takeProfit = 70000;
    limit.stopLoss = 60000.25;
    limit.clientId = "VDQ8W2E4R6T1Y3U5I7O9P0A2";
    const Json l = bitget::placeBody(limit);
    EXPECT_EQ(keysOf(l), (std::set<std::string>{"symbol", "productType", "marginMode", "marginCoin", "size", "side",
                                                "orderType", "force", "reduceOnly", "price", "clientOid",
                                                "presetStopSurplusPrice", "presetStopLossPrice"}));
    EXPECT_EQ(l["orderType"], "limit");
    // The type decides how long the order may stand: a market order goes out as "ioc" above, a
    // limit order as "gtc".
    EXPECT_EQ(l["force"], "gtc");
    EXPECT_EQ(l["reduceOnly"], "NO");
    EXPECT_EQ(l["price"], "64999.5");
    EXPECT_EQ(l["clientOid"], "VDQ8W2E4R6T1Y3U5I7O9P0A2");
    // Prices are written as text in their shortest form: 70000 has no trailing ".0", while
    // 60000.25 keeps both decimals.
    EXPECT_EQ(l["presetStopSurplusPrice"], "70000");
    EXPECT_EQ(l["presetStopLossPrice"], "60000.25");

    // A reduce-only order carries no preset exits, on both kinds of account (the unified account
    // refuses it whole, 25612 "Only opening orders are allowed to have preset take-profit and
    // stop-loss").
    OrderRequest closing = limit;
    // The copy still holds the take-profit of 70000 and the stop-loss of 60000.25, so their
    // absence from the body below is the work of the reduce-only flag alone.
    closing.reduceOnly = true;
    const Json c = bitget::placeBody(closing);
    EXPECT_EQ(c["reduceOnly"], "YES");
    EXPECT_FALSE(c.contains("presetStopSurplusPrice") || c.contains("presetStopLossPrice")) << c.dump();
    const Json u = bitget::unifiedPlaceBody(closing);
    // The two kinds of account spell the flag differently: "YES" and "NO" in the Classic body,
    // "yes" in the unified one.
    EXPECT_EQ(u["reduceOnly"], "yes");
    EXPECT_EQ(u["clientOid"], "VDQ8W2E4R6T1Y3U5I7O9P0A2");
    for (const char *key : {"takeProfit", "stopLoss", "tpTriggerBy", "slTriggerBy", "tpOrderType", "slOrderType"})
        EXPECT_FALSE(u.contains(key)) << key;
    // The counterpart of the loop above: the same order without the reduce-only flag does carry
    // its take-profit. This check has to stand before the next line, which changes limit itself.
    EXPECT_TRUE(bitget::unifiedPlaceBody(limit).contains("takeProfit"));
    // From here on limit is reduce-only, and the copies made from it below inherit the flag.
    limit.reduceOnly = true;

    OrderRequest noPrice = limit;
    // A limit order whose price is not set leaves the key out of the body; it does not send a null
    // or a zero price.
    noPrice.price.reset();
    EXPECT_FALSE(bitget::placeBody(noPrice).contains("price"));
    OrderRequest trigger = limit;
    trigger.type = OrderType::trigger;
    const Json t = bitget::placeBody(trigger);
    EXPECT_EQ(t["orderType"], "limit");
    EXPECT_EQ(t["force"], "gtc");
    EXPECT_FALSE(t.contains("price"));
}

TEST(BitgetWire, TradingBodies)
{
    // Cancelling all orders names the margin coin and closing positions does not. Both are
    // compared as complete objects, so a key moved from one body to the other fails.
    EXPECT_EQ(bitget::cancelAllBody("ETHUSDT"),
              Json::parse(R"({"symbol":"ETHUSDT","productType":"USDT-FUTURES","marginCoin":"USDT"})"));
    EXPECT_EQ(bitget::closePositionsBody("ETHUSDT"),
              Json::parse(R"({"symbol":"ETHUSDT","productType":"USDT-FUTURES"})"));
    // The side given is written as holdSide, in the words "buy" and "sell" and not "long" and
    // "short". The trigger price is text like the other prices, and the plan is triggered by the
    // mark price.
    EXPECT_EQ(bitget::tpslBody("BTCUSDT", "pos_loss", 59000.5, Side::sell),
              Json::parse(R"({"marginCoin":"USDT","productType":"USDT-FUTURES","symbol":"BTCUSDT",
                 "planType":"pos_loss","triggerPrice":"59000.5","triggerType":"mark_price","holdSide":"sell"})"));
    // One message asks for all three channels. Parsing it makes the key order irrelevant, but
    // "args" is an array, so the order of the channels still counts.
    const Json sub = Json::parse(bitget::subscription("SOLUSDT").toStdString());
    EXPECT_EQ(sub, Json::parse(R"({"op":"subscribe","args":[
        {"instType":"USDT-FUTURES","channel":"books15","instId":"SOLUSDT"},
        {"instType":"USDT-FUTURES","channel":"ticker","instId":"SOLUSDT"},
        {"instType":"USDT-FUTURES","channel":"trade","instId":"SOLUSDT"}]})"));
}

TEST(BitgetWire, PositionRows)
{
    // The size is written with a minus sign. The quantity is expected as the plain amount 0.5, and
    // the direction comes from holdSide alone: "short" gives Side::sell.
    const auto p = bitget::parsePosition(Json::parse(R"({"symbol":"BTCUSDT","holdSide":"short","total":"-0.5",
        "openPriceAvg":"65000","markPrice":"64000","leverage":"20","marginSize":"1600","liquidationPrice":"70000",
        "unrealizedPL":"500","achievedProfits":"12.5","takeProfit":"0","stopLoss":"66000"})"));
    // Asserted, so the test stops here when the row was not read, before the empty result is
    // dereferenced.
    ASSERT_TRUE(p);
    // The id is made of symbol and side, which keeps a long and a short of the same contract
    // apart.
    EXPECT_EQ(p->id, "BTCUSDT-sell");
    EXPECT_EQ(p->side, Side::sell);
    EXPECT_DOUBLE_EQ(p->qty, 0.5);
    EXPECT_DOUBLE_EQ(p->entry, 65000);
    EXPECT_DOUBLE_EQ(p->mark, 64000);
    EXPECT_EQ(p->leverage, 20);
    EXPECT_DOUBLE_EQ(p->margin, 1600);
    EXPECT_DOUBLE_EQ(p->liqPrice, 70000);
    EXPECT_DOUBLE_EQ(p->upnl, 500);
    EXPECT_DOUBLE_EQ(p->realized, 12.5);
    EXPECT_FALSE(p->takeProfit) << "a take-profit of 0 is none";
    EXPECT_EQ(p->stopLoss, 66000);

    // A row and what it must read as. An empty side means that the row is no position at all;
    // quantity and leverage are then not compared.
    struct Case {
        const char *row;
        std::optional<Side> side;
        double qty;
        int leverage;
    };
    // "available" stands in for the size only when "total" is missing: a total of "0" with 3
    // available is no position. A missing holdSide reads as a long. Leverage is cut to a whole
    // number, "7.9" to 7, and is 1 when missing or, like "1e300", too large for an int, where a
    // plain conversion would be undefined.
    const Case cases[] = {
        {R"({"symbol":"X","holdSide":"sell","total":"1"})", Side::sell, 1, 1},
        {R"({"symbol":"X","holdSide":"long","total":"2","leverage":"7.9"})", Side::buy, 2, 7},
        {R"({"symbol":"X","holdSide":"SHORT","available":"3"})", Side::sell, 3, 1},
        {R"({"symbol":"X","holdSide":"long","total":"0","available":"3"})", std::nullopt, 0, 0},
        {R"({"symbol":"X","holdSide":"long"})", std::nullopt, 0, 0},
        {R"({"symbol":"X","total":"1","leverage":"1e300"})", Side::buy, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.row);
        const auto got = bitget::parsePosition(Json::parse(c.row));
        // Both sides must agree on whether there is a position. After that, a result that is
        // present also means that c.side is set, so both can be dereferenced below.
        ASSERT_EQ(got.has_value(), c.side.has_value());
        if (!got)
            continue;
        EXPECT_EQ(got->side, *c.side);
        EXPECT_DOUBLE_EQ(got->qty, c.qty);
        EXPECT_EQ(got->leverage, c.leverage);
    }
}

TEST(BitgetWire, OrderListsAndRows)
{
    // The first row is full, with side and flag in unusual letter case and the filled amount under
    // "accBaseVolume". The second has almost nothing beyond its id, and must still be listed, not
    // dropped.
    const auto orders = bitget::parseOrders(Json::parse(R"({"code":"00000","data":{"entrustedList":[
        {"orderId":"1001","clientOid":"c1","symbol":"BTCUSDT","side":"SELL","orderType":"limit","size":"0.5",
         "accBaseVolume":"0.1","price":"66000","reduceOnly":"yes","cTime":"1700000000500"},
        {"orderId":"1002","side":"buy","orderType":"market"}]}})"));
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[0].id, "1001");
    EXPECT_EQ(orders[0].clientId, "c1");
    EXPECT_EQ(orders[0].side, Side::sell);
    EXPECT_EQ(orders[0].type, OrderType::limit);
    EXPECT_DOUBLE_EQ(orders[0].qty, 0.5);
    EXPECT_DOUBLE_EQ(orders[0].filledQty, 0.1);
    EXPECT_DOUBLE_EQ(orders[0].price, 66000);
    EXPECT_TRUE(orders[0].reduceOnly);
    // Times arrive as milliseconds in text and are kept in seconds: 1700000000500 becomes
    // 1700000000.5.
    EXPECT_DOUBLE_EQ(orders[0].createdAt, 1700000000.5);
    // The row has no status and reads as new although 0.1 of 0.5 is filled: the filled amount
    // alone does not make an order partial.
    EXPECT_EQ(orders[0].status, OrderStatus::new_);
    EXPECT_EQ(orders[1].type, OrderType::market);
    // A row without a creation time reads 0, not the time of reading.
    EXPECT_EQ(orders[1].createdAt, 0);

    // A null list, an empty list and null data all mean no orders and must not throw. The last
    // line of this group has the rows directly in "data", without "entrustedList", and is read as
    // well.
    EXPECT_TRUE(bitget::parseOrders(Json::parse(R"({"data":{"entrustedList":null}})")).empty());
    EXPECT_TRUE(bitget::parseOrders(Json::parse(R"({"data":{"entrustedList":[]}})")).empty());
    EXPECT_TRUE(bitget::parseOrders(Json::parse(R"({"data":null})")).empty());
    EXPECT_EQ(bitget::parseOrders(Json::parse(R"({"data":[{"orderId":"7"}]})")).size(), 1u);
}

TEST(BitgetWire, AccountRowChoiceAndBalance)
{
    // The reply is held in a named variable because accountRow returns a pointer to a row. Inside
    // a temporary reply that row would be gone before the checks below read it.
    const Json usdtReply = Json::parse(
        R"({"data":[{"marginCoin":"USDC","accountEquity":"5"},{"marginCoin":"USDT","accountEquity":"900"}]})");
    const Json *usdt = bitget::accountRow(usdtReply);
    ASSERT_TRUE(usdt);
    EXPECT_EQ((*usdt)["accountEquity"], "900");
    // No row is for USDT here, so the first one is taken. The USDT row wins only where there is
    // one, as in the reply above, where it stands second.
    const Json firstReply = Json::parse(R"({"data":[{"marginCoin":"BTC","accountEquity":"1"},{}]})");
    const Json *first = bitget::accountRow(firstReply);
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["marginCoin"], "BTC");
    // Temporaries will do in these two calls, because only the null result is looked at and no row
    // is read through it.
    EXPECT_FALSE(bitget::accountRow(Json::parse(R"({"data":[]})")));
    EXPECT_FALSE(bitget::accountRow(Json::parse(R"({"data":{}})")));

    // Each figure starts with its own value other than zero, so the checks can tell a figure that
    // was kept from one that was overwritten.
    Balance b;
    b.equity = 100;
    b.available = 50;
    b.upnl = 7;
    b.usedMargin = 9;
    b.sessionPnl = 3;
    bitget::applyAccount(b, Json::parse(R"({"available":"40"})"));
    EXPECT_EQ(b.equity, 100) << "a missing equity keeps the old one";
    EXPECT_EQ(b.available, 40);
    // Missing figures are not treated alike: equity keeps its old 100, but the open profit falls
    // from 7 to 0.
    EXPECT_EQ(b.upnl, 0);
    EXPECT_EQ(b.sessionPnl, 3);
    // "locked" is what pending closes hold, not margin: used margin is left to the positions.
    bitget::applyAccount(b, Json::parse(
        R"({"accountEquity":"1000.5","crossedMaxAvailable":"800","available":"1","unrealizedPL":"-2","locked":"3"})"));
    // Available is 800, from "crossedMaxAvailable", and not the 1 of "available", which was read
    // in the call above only because the former was missing. Used margin stays 9 and session
    // profit stays 3, as the row sets neither.
    EXPECT_EQ(b, (Balance{"USDT", 1000.5, 800, 9, -2, 3}));

    // The USDT row is read wherever it stands in the list.
    const Json listReply = Json::parse(
        R"({"data":[{"marginCoin":"BTC","accountEquity":"1"},{"marginCoin":"USDT","accountEquity":"3000"}]})");
    const Json *listed = bitget::accountRow(listReply);
    ASSERT_TRUE(listed);
    EXPECT_EQ((*listed)["accountEquity"], "3000");

    std::vector<Position> held(3);
    held[0].margin = 100.5;
    // One NaN would turn the whole sum into NaN. It is skipped instead, so the total is 100.5 + 20
    // = 120.5.
    held[1].margin = std::numeric_limits<double>::quiet_NaN();
    held[2].margin = 20;
    EXPECT_DOUBLE_EQ(bitget::usedMargin(held), 120.5);
    EXPECT_EQ(bitget::usedMargin({}), 0);
}

TEST(BitgetWire, EveryRequestNamesTheLiveContractsAndRepliesReadUnderTheDesksNames)
{
    // A demo account (the "paptrading" header) names the same product, coin and contracts as a
    // live one, so no body or reader depends on the kind of account.
    OrderRequest r;
    // Only symbol and quantity are set; the side and type stay at their defaults, since the check
    // is about the names that each request carries.
    r.symbol = "BTCUSDT";
    r.qty = 0.01;
    const Json place = bitget::placeBody(r);
    EXPECT_EQ(place["symbol"], "BTCUSDT");
    EXPECT_EQ(place["productType"], "USDT-FUTURES");
    EXPECT_EQ(place["marginCoin"], "USDT");
    EXPECT_EQ(bitget::cancelBody("BTCUSDT", "9"),
              Json::parse(R"({"symbol":"BTCUSDT","productType":"USDT-FUTURES","orderId":"9"})"));
    EXPECT_EQ(bitget::cancelAllBody("BTCUSDT"),
              Json::parse(R"({"symbol":"BTCUSDT","productType":"USDT-FUTURES","marginCoin":"USDT"})"));
    EXPECT_EQ(bitget::closePositionsBody("BTCUSDT"), Json::parse(R"({"symbol":"BTCUSDT","productType":"USDT-FUTURES"})"));
    const Json plan = bitget::tpslBody("BTCUSDT", "pos_loss", 59000, Side::buy);
    EXPECT_EQ(plan["symbol"], "BTCUSDT");
    EXPECT_EQ(plan["productType"], "USDT-FUTURES");
    EXPECT_EQ(plan["marginCoin"], "USDT");
    const Json move = bitget::modifyTpslBody("BTCUSDT", "5", 59100);
    EXPECT_EQ(move["symbol"], "BTCUSDT");
    EXPECT_EQ(move["productType"], "USDT-FUTURES");
    // The symbol is given in lower case and must leave in upper case. The order is looked up by
    // the client's own id, not by the one the venue gave.
    EXPECT_EQ(bitget::orderDetailQuery("btcusdt", "VD1"),
              (bitget::Params{{"symbol", "BTCUSDT"}, {"productType", "USDT-FUTURES"}, {"clientOid", "VD1"}}));
    EXPECT_EQ(Json::parse(bitget::subscription("BTCUSDT").toStdString()),
              Json::parse(R"({"op":"subscribe","args":[{"instType":"USDT-FUTURES","channel":"books15","instId":"BTCUSDT"},
                  {"instType":"USDT-FUTURES","channel":"ticker","instId":"BTCUSDT"},
                  {"instType":"USDT-FUTURES","channel":"trade","instId":"BTCUSDT"}]})"));

    // Names come back upper-cased as they are: a contract beginning with "S" and ending in
    // "SUSDT" ("SYSUSDT") is that contract.
    EXPECT_EQ(bitget::deskSymbol("ethusdt"), "ETHUSDT") << "the venue's examples write symbols in lower case too";
    EXPECT_EQ(bitget::deskSymbol("SYSUSDT"), "SYSUSDT");
    EXPECT_EQ(bitget::parsePositions(Json::parse(R"({"data":[{"symbol":"SYSUSDT","total":"5"}]})"))[0].symbol,
              "SYSUSDT");
    const auto positions = bitget::parsePositions(Json::parse(R"({"data":[{"marginCoin":"USDT",
        "symbol":"btcusdt","holdSide":"long","total":"0.01"}]})"));
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_EQ(positions[0].symbol, "BTCUSDT");
    // The id is built from the upper-cased symbol, so a position keeps the same id however the
    // venue writes the contract.
    EXPECT_EQ(positions[0].id, "BTCUSDT-buy");
    EXPECT_EQ(bitget::parseOrder(Json::parse(R"({"orderId":"1","symbol":"btcusdt"})")).symbol, "BTCUSDT");
    const auto plans = bitget::positionPlans(Json::parse(R"({"data":{"entrustedList":[
        {"orderId":"7","symbol":"BTCUSDT","planType":"pos_loss"}]}})"), "BTCUSDT");
    // The result maps a plan type to the ids of its orders. The count is asserted first because
    // at() throws when the type is missing.
    ASSERT_EQ(plans.count("pos_loss"), 1u);
    EXPECT_EQ(plans.at("pos_loss"), std::vector<QString>{"7"});
}

TEST(BitgetWire, RestTickerBookAndSeed)
{
    // The snapshot starts with values that a REST poll must either replace (the bids and the
    // 24-hour change) or leave alone (the book's time stamp and the funding).
    EngineSnapshot s;
    s.book.ts = 42;
    s.book.bids = {{1, 1}};
    s.ticker.funding = 0.0001;
    s.ticker.change24h = 0.5;
    bitget::applyPublic(s, Json::parse(R"({"data":{"bids":[["100","2"],["99","3"]],"asks":[]}})"),
                        Json::parse(R"({"data":[{"lastPr":"101","open24h":"100","markPrice":"100.5",
                            "high24h":"110","low24h":"90","baseVolume":"1234","indexPrice":"77","fundingRate":"0.3"}]})"));
    EXPECT_EQ(s.book.bids, (std::vector<BookLevel>{{100, 2}, {99, 3}}));
    EXPECT_TRUE(s.book.asks.empty());
    EXPECT_EQ(s.book.ts, 42) << "a REST book never stamps the book";
    // The change is worked out from the opening price as a fraction: (101 - 100) / 100 = 0.01, not
    // 1 percent written as 1.
    EXPECT_DOUBLE_EQ(s.ticker.change24h, 0.01);
    EXPECT_EQ(s.ticker.mark, 100.5);
    EXPECT_EQ(s.ticker.volume24h, 1234);
    EXPECT_EQ(s.ticker.index, 0) << "index and funding come from the stream only";
    EXPECT_EQ(s.ticker.funding, 0.0001);

    // The book reply is an empty object and the ticker data is a single object, not a list. Both
    // are accepted. Working out a change from an opening price of 0 would divide by zero.
    bitget::applyPublic(s, Json::object(), Json::parse(R"({"data":{"lastPr":"102","open24h":"0"}})"));
    EXPECT_DOUBLE_EQ(s.ticker.change24h, 0.01) << "an opening price of 0 keeps the old change";
    EXPECT_EQ(s.ticker.last, 102);

    // The rows stand newest first and come out the other way round. The row priced 0 is dropped,
    // so four rows give three trades. "baseVolume" serves as the size where "size" is missing, and
    // "Buy" is read regardless of case.
    const auto seeded = bitget::seedTrades(Json::parse(R"({"data":[
        {"tradeId":"3","price":"10","size":"1","side":"Buy","ts":"1700000003000"},
        {"tradeId":"2","price":"10","baseVolume":"2","side":"sell","ts":"1700000002000"},
        {"tradeId":"x","price":"0","size":"1"},
        {"price":"11","size":"4"}]})"));
    ASSERT_EQ(seeded.size(), 3u);
    // The row without a tradeId is left with the bare prefix as its id, and without a time it gets
    // ts 0. It still counts as a trade because it has a price and a size.
    EXPECT_EQ(seeded[0].id, "bg-");
    EXPECT_EQ(seeded[0].ts, 0);
    EXPECT_EQ(seeded[1].id, "bg-2");
    EXPECT_EQ(seeded[1].qty, 2);
    EXPECT_FALSE(seeded[1].isBuy);
    EXPECT_EQ(seeded[2].id, "bg-3");
    EXPECT_TRUE(seeded[2].isBuy);
    EXPECT_EQ(seeded[2].ts, 1700000003);
}

TEST(BitgetWire, StreamMessages)
{
    using K = bitget::StreamUpdate::Kind;
    // The time of arrival is handed to the parser instead of being read from a clock, so the
    // stamps checked below are exact. It is in seconds.
    const Date now = 1700000100;

    // The heartbeat answer is plain text and not JSON. It gives an empty update, as broken text,
    // event replies and channels that are not handled do; none of them may throw.
    EXPECT_EQ(bitget::parseStream("pong", now).kind, K::none);
    EXPECT_EQ(bitget::parseStream("not json", now).kind, K::none);
    EXPECT_EQ(bitget::parseStream(R"({"event":"subscribe","arg":{"channel":"ticker"}})", now).kind, K::none);
    EXPECT_EQ(bitget::parseStream(R"({"event":"error","code":30001})", now).kind, K::none);
    EXPECT_EQ(bitget::parseStream(R"({"arg":{"channel":"candle1m"},"data":[{}]})", now).kind, K::none);

    EngineSnapshot s;
    // Asks are set beforehand because the push below has bids only, which shows that each side of
    // the book is replaced separately.
    s.book.asks = {{200, 1}};
    auto book = bitget::parseStream(R"({"action":"snapshot","arg":{"instType":"USDT-FUTURES","channel":"books15",
        "instId":"BTCUSDT"},"data":[{"bids":[["100","1"]],"asks":[],"ts":"1"}]})", now);
    ASSERT_EQ(book.kind, K::book);
    bitget::applyStream(s, book, now);
    EXPECT_EQ(s.book.bids, (std::vector<BookLevel>{{100, 1}}));
    EXPECT_EQ(s.book.asks, (std::vector<BookLevel>{{200, 1}})) << "empty asks keep the old asks";
    // The book is stamped with the time of arrival; the push's own "ts" of 1 is not used.
    EXPECT_EQ(s.book.ts, now);
    // A book push without data changes no levels but still moves the stamp on, from now to now +
    // 1.
    bitget::applyStream(s, bitget::parseStream(R"({"arg":{"channel":"books15"}})", now + 1), now + 1);
    EXPECT_EQ(s.book.bids.size(), 1u);
    EXPECT_EQ(s.book.ts, now + 1);

    bitget::applyStream(s, bitget::parseStream(R"({"arg":{"channel":"ticker"},"data":[{"lastPr":"101",
        "markPrice":"101.5","indexPrice":"101.2","fundingRate":"0.0002","change24h":"0.03","open24h":"1"}]})", now), now);
    EXPECT_EQ(s.ticker.last, 101);
    EXPECT_EQ(s.ticker.index, 101.2);
    EXPECT_EQ(s.ticker.funding, 0.0002);
    // The change written in the push is taken as it is. Worked out from last price and opening
    // price, as the REST reader does, it would be (101 - 1) / 1 = 100.
    EXPECT_EQ(s.ticker.change24h, 0.03);

    // Covers the gaps a trade row may have: no tradeId, "qty" in place of "size", an empty tradeId
    // without a time, and a size of 0. The last row is dropped, so four rows give three trades.
    const auto trades = bitget::parseStream(R"({"arg":{"channel":"trade"},"data":[
        {"tradeId":"t1","price":"100","size":"1","side":"buy","ts":"1700000000000"},
        {"price":"100.25","qty":"2","side":"sell","ts":"1700000001000"},
        {"tradeId":"","price":"99.5","size":"3","side":"SELL"},
        {"tradeId":"t4","price":"99","size":"0"}]})", now);
    ASSERT_EQ(trades.kind, K::trades);
    ASSERT_EQ(trades.trades.size(), 3u);
    EXPECT_EQ(trades.trades[0].id, "bg-t1");
    EXPECT_TRUE(trades.trades[0].isBuy);
    // Without a tradeId the id is built from the time text and the price, so two such trades with
    // different times or prices do not share an id.
    EXPECT_EQ(trades.trades[1].id, "bg-1700000001000-100.25");
    EXPECT_EQ(trades.trades[1].qty, 2);
    // Time and tradeId are both missing, so nothing stands between the two dashes. The arrival
    // time fills ts but does not go into the id.
    EXPECT_EQ(trades.trades[2].id, "bg--99.5");
    EXPECT_EQ(trades.trades[2].ts, now);
    bitget::applyStream(s, trades, now);
    // The last price follows the last trade of the list, here the third at 99.5, so the order in
    // which parseStream returns the trades matters.
    EXPECT_EQ(s.ticker.last, 99.5);

    // A single object in "data" is read like a list of one, and a push without data gives no
    // trades.
    const auto single = bitget::parseStream(R"({"arg":{"channel":"trade"},"data":{"tradeId":"9","price":"5","size":"1"}})", now);
    ASSERT_EQ(single.trades.size(), 1u);
    EXPECT_EQ(single.trades[0].id, "bg-9");
    EXPECT_TRUE(bitget::parseStream(R"({"arg":{"channel":"trade"}})", now).trades.empty());
}

// Every documented example reply (tests/fixtures/venues/bitget/) through the reader that reads
// it, with the values written in the example.
TEST(BitgetDocumentedReplies, EveryExampleReadsAsWritten)
{
    // Reads an example file and parses it. A file that is not valid JSON makes parse throw, which
    // fails the test at once.
    const auto documented = [](const char *name) {
        return Json::parse(test::fixture(QStringLiteral("venues/bitget/") + QString::fromUtf8(name)).toStdString());
    };

    // An isolated long whose exits the venue holds on the position.
    const auto isolated = bitget::parsePositions(documented("all-position.json"));
    ASSERT_EQ(isolated.size(), 1u);
    const Position &p = isolated[0];
    EXPECT_EQ(p.id, "BTCUSDT-buy");
    EXPECT_EQ(p.side, Side::buy);
    EXPECT_DOUBLE_EQ(p.qty, 0.01);
    EXPECT_DOUBLE_EQ(p.entry, 25000);
    EXPECT_DOUBLE_EQ(p.mark, 25100);
    EXPECT_EQ(p.leverage, 20);
    EXPECT_DOUBLE_EQ(p.margin, 9.6695050093373343);
    EXPECT_DOUBLE_EQ(p.liqPrice, 24144.1124161806977798);
    EXPECT_DOUBLE_EQ(p.upnl, 1);
    EXPECT_DOUBLE_EQ(p.realized, 0);
    // The example's exits of 3 and 2 lie far from its entry price of 25000 and are read as
    // written: the reader does not weigh them against the price.
    EXPECT_EQ(p.takeProfit, 3);
    EXPECT_EQ(p.stopLoss, 2);

    // A cross short without exits (empty texts): its margin is there all the same.
    const auto cross = bitget::parsePositions(documented("all-position-crossed.json"));
    ASSERT_EQ(cross.size(), 1u);
    const Position &c = cross[0];
    EXPECT_EQ(c.id, "BTCUSDT-sell");
    EXPECT_DOUBLE_EQ(c.qty, 0.0155);
    EXPECT_DOUBLE_EQ(c.entry, 88505.233333333333);
    EXPECT_DOUBLE_EQ(c.mark, 93203.4);
    EXPECT_EQ(c.leverage, 14);
    // The figure agrees with the position's other values: 0.0155 * 93203.4 / 14 is about 103.1895,
    // that is size times mark price over leverage.
    EXPECT_DOUBLE_EQ(c.margin, 103.1894785714285715);
    EXPECT_GT(c.margin, 0);
    EXPECT_DOUBLE_EQ(c.upnl, -72.8215833333333385);
    EXPECT_DOUBLE_EQ(c.realized, 8.605233333333333);
    EXPECT_FALSE(c.takeProfit);
    EXPECT_FALSE(c.stopLoss);
    EXPECT_DOUBLE_EQ(bitget::usedMargin(cross), 103.1894785714285715);

    // The single account: its position mode and balance figures.
    const Json account = documented("single-account.json");
    EXPECT_NO_THROW(bitget::checkCode(account));
    EXPECT_TRUE(bitget::hedgeMode(account));
    Balance b;
    b.upnl = 5;
    // Here "data" is the account row itself and not a list, so it is passed on without going
    // through accountRow.
    bitget::applyAccount(b, account["data"]);
    EXPECT_DOUBLE_EQ(b.equity, 13178.86110692);
    EXPECT_DOUBLE_EQ(b.available, 13168.86110692);
    EXPECT_EQ(b.upnl, 23) << "an empty unrealizedPL: the cross and isolated figures";
    // Figures whose sum passes the largest double read 0, never an infinite figure.
    Json extreme = account["data"];
    // The two figures are finite one by one, but 1e308 + 1.5e308 = 2.5e308 is beyond the largest
    // double, about 1.8e308. The check therefore has to be made on the sum. "unrealizedPL" is
    // still empty in this copy, so the sum is what gets used.
    extreme["crossedUnrealizedPL"] = "1e308";
    extreme["isolatedUnrealizedPL"] = "1.5e308";
    bitget::applyAccount(b, extreme);
    EXPECT_EQ(b.upnl, 0);
    Position huge = c;
    huge.margin = 1e308;
    // The same limit holds for margins: twice 1e308 overflows and reads 0, while a single one is
    // still a valid figure and is kept by the next line.
    EXPECT_EQ(bitget::usedMargin({huge, huge}), 0);
    EXPECT_EQ(bitget::usedMargin({huge}), 1e308);

    // The contract list names the contract and coin every request carries, live and demo alike.
    const Json contracts = documented("contracts.json");
    // A reference into contracts, which therefore has to stay a named variable for as long as the
    // row is read.
    const Json &contract = contracts["data"][0];
    OrderRequest order;
    order.symbol = "BTCUSDT";
    order.qty = 0.01;
    const Json placed = bitget::placeBody(order);
    // Compared with what placeBody really writes, not with a literal, so a change of the request's
    // names that leaves the documented contract behind fails here.
    EXPECT_EQ(contract["symbol"], placed["symbol"]);
    EXPECT_EQ(bitget::deskSymbol(QString::fromStdString(contract["symbol"].get<std::string>())), "BTCUSDT");
    EXPECT_EQ(contract["supportMarginCoins"][0], placed["marginCoin"]);
}

// The unified account's documented examples through the readers that read them.
TEST(BitgetDocumentedReplies, UnifiedAccountExamplesReadAsWritten)
{
    const auto documented = [](const char *name) {
        return Json::parse(test::fixture(QStringLiteral("venues/bitget/") + QString::fromUtf8(name)).toStdString());
    };

    EXPECT_FALSE(bitget::unifiedHedgeMode(documented("uta-settings.json")));

    Balance b;
    b.upnl = 5;
    // Works on the whole reply, unlike applyAccount, which takes one row. The open profit starts
    // at 5 and must end at 0, so it is overwritten and not kept.
    bitget::applyUnifiedAssets(b, documented("uta-assets.json"));
    EXPECT_DOUBLE_EQ(b.equity, 11.13921165);
    EXPECT_DOUBLE_EQ(b.available, 6.19300826) << "the USDT asset's available, not another coin's";
    EXPECT_EQ(b.upnl, 0);

    // Exits come in a reply of their own on the unified account. They are read first because
    // unifiedPositions takes them as its second argument and puts them on the matching positions.
    const auto exits = bitget::unifiedExits(documented("uta-unfilled-strategy-orders.json"));
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0].orderId, "111111111111111111");
    EXPECT_EQ(exits[0].symbol, "BTCUSDT");
    EXPECT_EQ(exits[0].posSide, "long");
    EXPECT_EQ(exits[0].qty, "0.01");
    EXPECT_EQ(exits[0].takeProfit, 110000);
    EXPECT_EQ(exits[0].stopLoss, 90000);
    EXPECT_EQ(exits[0].tpTriggerBy, "market");

    // The documented long, with the documented exit standing on it; a short of the same contract
    // does not take the long's exits.
    Json positions = documented("uta-current-position.json");
    // A copy and not a reference: push_back below may move the list's elements, and the changes to
    // side and liquidation price must not touch the long.
    Json shortRow = positions["data"]["list"][0];
    shortRow["posSide"] = "short";
    shortRow["liquidationPrice"] = "-1";
    positions["data"]["list"].push_back(shortRow);
    const auto read = bitget::unifiedPositions(positions, exits);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].id, "BTCUSDT-buy");
    EXPECT_DOUBLE_EQ(read[0].qty, 119.2068);
    EXPECT_DOUBLE_EQ(read[0].entry, 108674);
    EXPECT_DOUBLE_EQ(read[0].mark, 118097);
    EXPECT_EQ(read[0].leverage, 3);
    EXPECT_DOUBLE_EQ(read[0].margin, 4701531.84941582);
    EXPECT_DOUBLE_EQ(read[0].liqPrice, 43099.9);
    EXPECT_DOUBLE_EQ(read[0].upnl, 1124573.04243999);
    EXPECT_DOUBLE_EQ(read[0].realized, 0);
    // The exit's own quantity is 0.01 while the position holds 119.2068, and it is still shown on
    // the position. The quantity does not have to match; the short below shows that the side does.
    EXPECT_EQ(read[0].takeProfit, 110000);
    EXPECT_EQ(read[0].stopLoss, 90000);
    EXPECT_EQ(read[1].id, "BTCUSDT-sell");
    EXPECT_FALSE(read[1].takeProfit);
    EXPECT_FALSE(read[1].stopLoss);
    EXPECT_EQ(read[1].liqPrice, 0) << "no liquidation: none shown";

    const auto orders = bitget::unifiedOrders(documented("uta-unfilled-orders.json"));
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0].id, "111111111111111111");
    EXPECT_EQ(orders[0].clientId, "111111111111111111");
    EXPECT_EQ(orders[0].symbol, "BTCUSDT");
    EXPECT_EQ(orders[0].side, Side::buy);
    EXPECT_EQ(orders[0].type, OrderType::limit);
    EXPECT_DOUBLE_EQ(orders[0].price, 45000);
    EXPECT_DOUBLE_EQ(orders[0].qty, 0.01);
    EXPECT_EQ(orders[0].filledQty, 0);
    EXPECT_EQ(orders[0].status, OrderStatus::new_);
    EXPECT_FALSE(orders[0].reduceOnly);
    EXPECT_DOUBLE_EQ(orders[0].createdAt, 1730186725.663);

    // Trading replies: codes that pass, and the bulk calls' per-entry failures.
    for (const char *name : {"uta-place-order.json", "uta-cancel-order.json", "uta-place-strategy-order.json",
                             "uta-modify-strategy-order.json", "uta-cancel-symbol-order.json"})
        EXPECT_NO_THROW(bitget::checkCode(documented(name))) << name;
    // This same reply passes checkCode in the loop above, although one of its entries failed. A
    // passing code is therefore not enough for a bulk call; the entries have to be read as well.
    // Each failure is given as the id with the reason in brackets.
    EXPECT_EQ(bitget::listedFailures(documented("uta-cancel-symbol-order.json")),
              std::vector<QString>{"111111111111111111 (notExisted)"});
    EXPECT_EQ(bitget::listedFailures(documented("uta-close-positions.json")),
              std::vector<QString>{"111111111111111111 (notExisted)"});
    Json allWent = documented("uta-close-positions.json");
    // Only the entry's code is emptied, and the entry no longer counts as a failure: the code
    // decides, not the entry's presence in the list.
    allWent["data"]["list"][0]["code"] = "";
    EXPECT_TRUE(bitget::listedFailures(allWent).empty());

    // A Classic account's bulk replies list what was not done apart from what was.
    EXPECT_EQ(bitget::listedFailures(documented("cancel-all-orders.json")), std::vector<QString>{"232 (notExistend)"});
    // For a cancel, an entry the venue says does not exist is gone, not left standing.
    for (const char *name : {"cancel-all-orders.json", "cancel-plan-order.json", "uta-cancel-symbol-order.json"})
        EXPECT_TRUE(bitget::listedFailures(documented(name), true).empty()) << name;
    // The second argument forgives only entries that do not exist, whether the venue writes
    // "notExisted" or "notExistend". Any other reason, such as "xxx" here, is reported with and
    // without it.
    EXPECT_EQ(bitget::listedFailures(documented("close-positions.json"), true), std::vector<QString>{"1234 (xxx)"});
    EXPECT_EQ(bitget::listedFailures(documented("close-positions.json")), std::vector<QString>{"1234 (xxx)"});
    Json noneFailed = documented("close-positions.json");
    noneFailed["data"]["failureList"] = Json::array();
    EXPECT_TRUE(bitget::listedFailures(noneFailed).empty());
}

// The Classic account's, trading calls' and public reads' documented examples through the readers
// that read them, with the values written in each example.
TEST(BitgetDocumentedReplies, ClassicAndMarketExamplesReadAsWritten)
{
    const auto documented = [](const char *name) {
        return Json::parse(test::fixture(QStringLiteral("venues/bitget/") + QString::fromUtf8(name)).toStdString());
    };

    // The account list: "unrealizedPL" is empty and the open P&L is given by margin mode.
    const Json accounts = documented("accounts.json");
    EXPECT_NO_THROW(bitget::checkCode(accounts));
    // The row points into accounts, which has to outlive it; the row is read again further down to
    // make the changed copy.
    const Json *row = bitget::accountRow(accounts);
    ASSERT_TRUE(row);
    Balance b;
    bitget::applyAccount(b, *row);
    EXPECT_DOUBLE_EQ(b.equity, 10582.90265771);
    EXPECT_DOUBLE_EQ(b.available, 10580.56434289) << "free to open on cross margin";
    EXPECT_DOUBLE_EQ(b.upnl, 23);
    // A copy, because the row is const. The figures by margin mode stay in it, so -4.5 instead of
    // their sum of 23 shows that a written total goes before them.
    Json whole = (*row);
    whole["unrealizedPL"] = "-4.5";
    bitget::applyAccount(b, whole);
    EXPECT_DOUBLE_EQ(b.upnl, -4.5) << "a written unrealizedPL is the account's";

    // A pending order partly filled: its filled amount is "baseVolume".
    const auto orders = bitget::parseOrders(documented("orders-pending.json"));
    ASSERT_EQ(orders.size(), 1u);
    const Order &o = orders[0];
    EXPECT_EQ(o.id, "123");
    EXPECT_EQ(o.clientId, "12321");
    EXPECT_EQ(o.symbol, "ETHUSDT");
    EXPECT_EQ(o.side, Side::buy);
    EXPECT_EQ(o.type, OrderType::limit);
    EXPECT_DOUBLE_EQ(o.qty, 100);
    EXPECT_DOUBLE_EQ(o.filledQty, 12.1);
    EXPECT_DOUBLE_EQ(o.price, 1900);
    EXPECT_EQ(o.status, OrderStatus::partial);
    EXPECT_FALSE(o.reduceOnly);
    // 1627293504612 milliseconds, kept as seconds with the fraction.
    EXPECT_DOUBLE_EQ(o.createdAt, 1627293504.612);
    // The example is read afresh and only its status and filled amount are changed, so the
    // different result can come from nothing else.
    Json live = documented("orders-pending.json");
    live["data"]["entrustedList"][0]["status"] = "live";
    live["data"]["entrustedList"][0]["baseVolume"] = "0";
    const auto waiting = bitget::parseOrders(live);
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].status, OrderStatus::new_);
    EXPECT_EQ(waiting[0].filledQty, 0);

    // Pending plans: the documented row is an ordinary trigger order, never a position exit; the
    // same row as a position take-profit is found by its contract.
    Json plans = documented("orders-plan-pending.json");
    EXPECT_TRUE(bitget::positionPlans(plans, "ETHUSDT").empty());
    // Only the plan type is changed. The row is then found for ETHUSDT but not for BTCUSDT, so
    // both type and contract have to match.
    plans["data"]["entrustedList"][0]["planType"] = "pos_profit";
    const auto standing = bitget::positionPlans(plans, "ETHUSDT");
    ASSERT_EQ(standing.count("pos_profit"), 1u);
    EXPECT_EQ(standing.at("pos_profit"), (std::vector<QString>{"123"}));
    EXPECT_TRUE(bitget::positionPlans(plans, "BTCUSDT").empty());

    // The trading calls answer success with the order's ids.
    for (const auto &[name, id] : {std::pair{"place-order.json", "121211212122"}, std::pair{"cancel-order.json", "123"},
                                   std::pair{"place-tpsl-order.json", "121212121212"},
                                   std::pair{"modify-tpsl-order.json", "121212121212"}}) {
        SCOPED_TRACE(name);
        const Json reply = documented(name);
        EXPECT_NO_THROW(bitget::checkCode(reply));
        // checkCode says only that the call was accepted; the id needed for a later cancel or
        // change is read from "data".
        EXPECT_EQ(LiveCrypto::str(reply["data"], "orderId"), id);
    }

    // A liquidation price of 0 or less is the venue's "none".
    Json position = documented("all-position.json");
    position["data"][0]["liquidationPrice"] = "-3.2";
    const auto unliquidable = bitget::parsePositions(position);
    ASSERT_EQ(unliquidable.size(), 1u);
    EXPECT_EQ(unliquidable[0].liqPrice, 0);

    // Book (levels written as numbers) and ticker of one poll.
    EngineSnapshot s;
    // The two examples belong to different price levels, about 26347 in the book and 1829 in the
    // ticker. Each reply is read by itself and neither is checked against the other.
    bitget::applyPublic(s, documented("merge-depth.json"), documented("ticker.json"));
    EXPECT_EQ(s.book.bids, (std::vector<BookLevel>{{26346.5, 0.16}, {26346.0, 0.32}}));
    EXPECT_EQ(s.book.asks, (std::vector<BookLevel>{{26347.5, 0.25}, {26348.0, 0.16}}));
    EXPECT_DOUBLE_EQ(s.ticker.last, 1829.3);
    EXPECT_DOUBLE_EQ(s.ticker.mark, 1829);
    EXPECT_EQ(s.ticker.change24h, 0);
    EXPECT_EQ(s.ticker.volume24h, 0);

    // Funding has its own reply on REST, and applyPublic leaves it alone. It is written into the
    // same ticker, where the time of the next funding is kept in seconds.
    bitget::applyFunding(s.ticker, documented("current-fund-rate.json"));
    EXPECT_DOUBLE_EQ(s.ticker.funding, 0.000068);
    EXPECT_DOUBLE_EQ(s.ticker.nextFunding, 1743062400.0);

    // The venue lists fills newest first; the seed is oldest first.
    const auto fills = bitget::seedTrades(documented("fills.json"));
    ASSERT_EQ(fills.size(), 2u);
    // The ids show the turn: the trade listed last in the reply, "2", comes out first.
    EXPECT_EQ(fills[0].id, "bg-2");
    EXPECT_DOUBLE_EQ(fills[0].price, 30007.0);
    EXPECT_DOUBLE_EQ(fills[0].qty, 0.0166);
    EXPECT_TRUE(fills[0].isBuy);
    EXPECT_DOUBLE_EQ(fills[0].ts, 1627116600.875);
    EXPECT_EQ(fills[1].id, "bg-1");
    EXPECT_DOUBLE_EQ(fills[1].price, 29990.5);
    EXPECT_FALSE(fills[1].isBuy);
}

// The public stream's documented pushes: a book, a ticker, and trades listed newest first.
TEST(BitgetDocumentedReplies, StreamPushesReadAsWritten)
{
    // Returns the raw bytes, not parsed JSON, because parseStream takes a message as it arrives
    // and does its own parsing.
    const auto documented = [](const char *name) {
        return test::fixture(QStringLiteral("venues/bitget/") + QString::fromUtf8(name));
    };
    using K = bitget::StreamUpdate::Kind;
    const Date now = 1700000000;
    EngineSnapshot s;

    const auto book = bitget::parseStream(documented("stream-books.json"), now);
    ASSERT_EQ(book.kind, K::book);
    // The levels are checked on the update itself, before it is applied to a snapshot, so this
    // tests the parser alone.
    EXPECT_EQ(book.bids, (std::vector<BookLevel>{{27000.0, 2.71}, {26999.5, 1.46}}));
    EXPECT_EQ(book.asks, (std::vector<BookLevel>{{27000.5, 8.76}, {27001.0, 0.4}}));

    const auto ticker = bitget::parseStream(documented("stream-ticker.json"), now);
    ASSERT_EQ(ticker.kind, K::ticker);
    bitget::applyStream(s, ticker, now);
    EXPECT_DOUBLE_EQ(s.ticker.last, 27000.5);
    EXPECT_DOUBLE_EQ(s.ticker.mark, 27000.0);
    EXPECT_DOUBLE_EQ(s.ticker.index, 25702.4);
    EXPECT_DOUBLE_EQ(s.ticker.high24h, 30668.5);
    EXPECT_DOUBLE_EQ(s.ticker.low24h, 26999.0);
    EXPECT_DOUBLE_EQ(s.ticker.volume24h, 368.9);
    EXPECT_DOUBLE_EQ(s.ticker.funding, 0.00001);
    // The stream's change is already a fraction, as in the snapshot, so it is not divided by 100.
    EXPECT_DOUBLE_EQ(s.ticker.change24h, -0.00002);

    // Kept oldest first: the latest trade is the last one and sets the last price.
    const auto trades = bitget::parseStream(documented("stream-trade.json"), now);
    ASSERT_EQ(trades.kind, K::trades);
    ASSERT_EQ(trades.trades.size(), 2u);
    EXPECT_DOUBLE_EQ(trades.trades[0].ts, 1695716759.514);
    EXPECT_DOUBLE_EQ(trades.trades[0].price, 27000.0);
    EXPECT_FALSE(trades.trades[0].isBuy);
    EXPECT_DOUBLE_EQ(trades.trades[1].ts, 1695716760.565);
    EXPECT_DOUBLE_EQ(trades.trades[1].price, 27000.5);
    EXPECT_TRUE(trades.trades[1].isBuy);
    EXPECT_DOUBLE_EQ(trades.trades[1].qty, 0.001);
    EXPECT_EQ(trades.trades[1].id, "bg-1111111111");
    // The ticker push above has already left 27000.5 here. Without this reset the check below
    // would pass even if the trades did not set the last price at all.
    s.ticker.last = 0;
    bitget::applyStream(s, trades, now);
    EXPECT_DOUBLE_EQ(s.ticker.last, 27000.5);
}

// The unified account's v3 stream pushes and the order look-ups, as the pages write them.
TEST(BitgetDocumentedReplies, UnifiedStreamAndOrderLookupExamplesReadAsWritten)
{
    // Two helpers for two kinds of reader: stream messages are passed on as bytes, while the order
    // look-ups take parsed JSON.
    const auto bytes = [](const char *name) { return test::fixture(QStringLiteral("venues/bitget/") + QString::fromUtf8(name)); };
    const auto documented = [&](const char *name) { return Json::parse(bytes(name).toStdString()); };
    using K = bitget::StreamUpdate::Kind;
    const Date now = 1700000000;
    EngineSnapshot s;

    // The same parseStream reads the v3 pushes of the unified account and the earlier ones, and it
    // returns the same kinds of update.
    const auto book = bitget::parseStream(bytes("uta-stream-books.json"), now);
    ASSERT_EQ(book.kind, K::book);
    EXPECT_EQ(book.bids, (std::vector<BookLevel>{{99756.6, 0.0128}}));
    EXPECT_EQ(book.asks, (std::vector<BookLevel>{{99756.7, 23.9774}}));

    // The page's example ticker is a spot row: last price, the day's range, volume and change.
    const auto ticker = bitget::parseStream(bytes("uta-stream-ticker.json"), now);
    ASSERT_EQ(ticker.kind, K::ticker);
    bitget::applyStream(s, ticker, now);
    EXPECT_DOUBLE_EQ(s.ticker.last, 100000);
    EXPECT_DOUBLE_EQ(s.ticker.high24h, 100000);
    EXPECT_DOUBLE_EQ(s.ticker.low24h, 98200);
    EXPECT_DOUBLE_EQ(s.ticker.volume24h, 37.722858);
    EXPECT_DOUBLE_EQ(s.ticker.change24h, 0.01833);

    const auto trades = bitget::parseStream(bytes("uta-stream-trade.json"), now);
    ASSERT_EQ(trades.kind, K::trades);
    ASSERT_EQ(trades.trades.size(), 1u);
    EXPECT_EQ(trades.trades[0].id, "bg-1260903622036942849");
    EXPECT_DOUBLE_EQ(trades.trades[0].price, 100000);
    EXPECT_DOUBLE_EQ(trades.trades[0].qty, 0.00118);
    EXPECT_TRUE(trades.trades[0].isBuy);
    EXPECT_DOUBLE_EQ(trades.trades[0].ts, 1736348770.627);

    // Classic order detail: the example writes its status as "state" (the table says "status").
    const auto detail = bitget::orderDetail(documented("order-detail.json"));
    // The look-up may come back empty, as it does for the error reply further down, so it is
    // asserted before the fields are read.
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->id, "123456");
    EXPECT_EQ(detail->clientId, "77777");
    EXPECT_EQ(detail->symbol, "ETHUSDT");
    EXPECT_EQ(detail->status, OrderStatus::filled);
    EXPECT_EQ(detail->type, OrderType::limit);
    EXPECT_EQ(detail->side, Side::buy);
    EXPECT_DOUBLE_EQ(detail->qty, 2);
    EXPECT_DOUBLE_EQ(detail->filledQty, 2);
    EXPECT_DOUBLE_EQ(detail->price, 1900);
    EXPECT_TRUE(detail->reduceOnly);
    EXPECT_DOUBLE_EQ(detail->createdAt, 1627300098.776);

    // Unified order info (the page's example is a filled spot market order).
    const auto info = bitget::unifiedOrderInfo(documented("uta-order-info.json"));
    // As with the Classic detail, an empty result stops the test here, before it is dereferenced.
    ASSERT_TRUE(info);
    EXPECT_EQ(info->id, "111111111111111111");
    EXPECT_EQ(info->clientId, "111111111111111111");
    EXPECT_EQ(info->status, OrderStatus::filled);
    EXPECT_EQ(info->type, OrderType::market);
    EXPECT_DOUBLE_EQ(info->filledQty, 0.0372);
    EXPECT_DOUBLE_EQ(info->createdAt, 1730295766.596);

    // "No such order" and the rate limit, in the venue's error shape.
    const Json missing = documented("error-order-not-found.json");
    // The argument selects the kind of account, false for Classic and true for unified. An order
    // that is not known is recognised by its code, not by the message text.
    EXPECT_TRUE(bitget::orderNotFoundCodes(false).contains(bitget::codeText(missing)));
    // On the error reply the reader returns nothing and does not throw, so a caller can still look
    // at the code to learn why.
    EXPECT_FALSE(bitget::orderDetail(missing));
    const Json utaMissing = documented("uta-error-order-not-found.json");
    EXPECT_TRUE(bitget::orderNotFoundCodes(true).contains(bitget::codeText(utaMissing)));
    // The two kinds of account have separate code sets: the Classic code for an unknown order does
    // not count as one on the unified account, so the flag must fit the account that was asked.
    EXPECT_FALSE(bitget::orderNotFoundCodes(true).contains(bitget::codeText(missing)));
    // A rate limit reply throws and does not come back as an empty result, so it cannot be taken
    // for an order that does not exist.
    EXPECT_THROW(bitget::checkCode(documented("error-rate-limit.json")), ExchangeError);
}
