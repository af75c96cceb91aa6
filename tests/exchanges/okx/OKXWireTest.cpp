// OKX wire forms: symbols, contract counts, signing text, bodies and the reply readers.

#include "exchanges/okx/OKXWire.h"

#include <QTimeZone>
#include <gtest/gtest.h>
#include <cmath>

using namespace vellandor;
using namespace vellandor::okx;

TEST(OKXWire, SymbolFormsBothWays)
{
    EXPECT_EQ(instId("BTCUSDT"), "BTC-USDT-SWAP");
    EXPECT_EQ(instId("ETHUSDT"), "ETH-USDT-SWAP");
    EXPECT_EQ(deskSymbol("BTC-USDT-SWAP"), "BTCUSDT");
    EXPECT_EQ(deskSymbol("SOL-USDT"), "SOLUSDT");
    for (const char *s : {"BTCUSDT", "ETHUSDT", "SOLUSDT", "1000PEPEUSDT"})
        EXPECT_EQ(deskSymbol(instId(s)), s);
}

TEST(OKXWire, ContractCountRoundsHalfAwayAndRefusesBelowOne)
{
    struct Case { double qty, ctVal; std::optional<long long> expected; };
    const Case cases[] = {
        {0.015, 0.01, 2},  {0.025, 0.01, 3}, {0.01, 0.01, 1},    {0.005, 0.01, 1},
        {0.35, 0.1, 4},    // 3.4999999999999996 in binary, still half away from zero
        {0.014, 0.01, 1},  {7, 1, 7},
        {0.004, 0.01, std::nullopt}, // refused, never enlarged to one contract
        {0, 0.01, std::nullopt},     {-0.05, 0.01, std::nullopt},
        {NAN, 0.01, std::nullopt},   {INFINITY, 0.01, std::nullopt},
        {1, 0, std::nullopt},        {1e300, 1e-300, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(contractCount(c.qty, c.ctVal), c.expected) << c.qty << " / " << c.ctVal;
}

TEST(OKXWire, ContractValueLookupAndFallback)
{
    EXPECT_EQ(contractValueFrom(Json::parse(R"({"data":[{"ctVal":"0.1"}]})")), 0.1);
    EXPECT_EQ(contractValueFrom(Json::parse(R"({"data":[{"ctVal":"0"}]})")), std::nullopt);
    EXPECT_EQ(contractValueFrom(Json::parse(R"({"code":"51001","data":[]})")), std::nullopt);
    EXPECT_EQ(contractValueFrom(Json::parse(R"({"data":{"ctVal":"1"}})")), std::nullopt);
    EXPECT_EQ(fallbackContractValue("BTCUSDT"), 0.01);
    EXPECT_EQ(fallbackContractValue("ETHUSDT"), 0.1);
    EXPECT_EQ(fallbackContractValue("SOLUSDT"), 1.0);
}

TEST(OKXWire, TimestampIsUtcWithMilliseconds)
{
    const QDateTime utc(QDate(2024, 5, 1), QTime(12, 34, 56, 789), QTimeZone::utc());
    EXPECT_EQ(isoTimestamp(utc), "2024-05-01T12:34:56.789Z");
    // The same instant given in another zone still prints in UTC with "Z".
    EXPECT_EQ(isoTimestamp(utc.toTimeZone(QTimeZone(9 * 3600))), "2024-05-01T12:34:56.789Z");
    const QDateTime whole(QDate(2024, 1, 2), QTime(3, 4, 5, 0), QTimeZone::utc());
    EXPECT_EQ(isoTimestamp(whole), "2024-01-02T03:04:05.000Z");
}

TEST(OKXWire, PrehashAndBase64Signature)
{
    const QString q = queryText({{"instType", "SWAP"}, {"instId", "BTC-USDT-SWAP"}});
    EXPECT_EQ(q, "?instId=BTC-USDT-SWAP&instType=SWAP");
    EXPECT_EQ(queryText({}), "");
    const QString pre = prehash("2024-05-01T12:34:56.789Z", "GET", "/api/v5/account/positions", q, "");
    EXPECT_EQ(pre, "2024-05-01T12:34:56.789ZGET/api/v5/account/positions?instId=BTC-USDT-SWAP&instType=SWAP");
    // Known answer computed independently.
    EXPECT_EQ(signature("okx-secret", pre), "IM9udD0HwRh67YDjVnRLrx1LadScxVqwrSqxZUAyzIY=");
}

TEST(OKXWire, BodyBytesAreCompactWithSortedKeys)
{
    Json body{{"sz", "1"}, {"instId", "BTC-USDT-SWAP"},
              {"attachAlgoOrds", Json::array({Json{{"tpTriggerPx", "1"}, {"slOrdPx", "-1"}}})}};
    EXPECT_EQ(bodyBytes(body),
              R"({"attachAlgoOrds":[{"slOrdPx":"-1","tpTriggerPx":"1"}],"instId":"BTC-USDT-SWAP","sz":"1"})");
}

TEST(OKXWire, OrderBodyTable)
{
    auto req = [](OrderType type, std::optional<double> price) {
        OrderRequest r;
        r.symbol = "BTCUSDT";
        r.type = type;
        r.price = price;
        r.qty = 0.02;
        return r;
    };
    // Market: no price even when one is given.
    Json m = orderBody(req(OrderType::market, 65000), "BTC-USDT-SWAP", 2);
    EXPECT_EQ(m, Json::parse(R"({"instId":"BTC-USDT-SWAP","tdMode":"cross","side":"buy","ordType":"market","sz":"2"})"));
    // Limit carries its price as decimal text.
    Json l = orderBody(req(OrderType::limit, 65000.5), "BTC-USDT-SWAP", 3);
    EXPECT_EQ(l["ordType"], "limit");
    EXPECT_EQ(l["px"], "65000.5");
    EXPECT_EQ(l["sz"], "3");
    // A trigger request goes out as a limit without a price.
    Json t = orderBody(req(OrderType::trigger, 64000), "BTC-USDT-SWAP", 1);
    EXPECT_EQ(t["ordType"], "limit");
    EXPECT_FALSE(t.contains("px"));

    OrderRequest r = req(OrderType::market, std::nullopt);
    r.side = Side::sell;
    r.reduceOnly = true;
    r.takeProfit = 60000;
    Json tp = orderBody(r, "BTC-USDT-SWAP", 1);
    EXPECT_EQ(tp["side"], "sell");
    EXPECT_EQ(tp["reduceOnly"], true);
    EXPECT_EQ(tp["attachAlgoOrds"],
              Json::parse(R"([{"tpTriggerPx":"60000","tpOrdPx":"-1","tpTriggerPxType":"mark"}])"));
    r.stopLoss = 70000.25;
    r.takeProfit.reset();
    r.reduceOnly = false;
    Json sl = orderBody(r, "BTC-USDT-SWAP", 1);
    EXPECT_FALSE(sl.contains("reduceOnly"));
    EXPECT_EQ(sl["attachAlgoOrds"],
              Json::parse(R"([{"slTriggerPx":"70000.25","slOrdPx":"-1","slTriggerPxType":"mark"}])"));
    r.stopLoss.reset();
    EXPECT_FALSE(orderBody(r, "BTC-USDT-SWAP", 1).contains("attachAlgoOrds"));
}

TEST(OKXWire, ExitBodies)
{
    EXPECT_EQ(tpslBody("ETH-USDT-SWAP", Side::buy, std::nullopt, 4100),
              Json::parse(R"({"instId":"ETH-USDT-SWAP","tdMode":"cross","side":"buy","ordType":"conditional",
                "closeFraction":"1","reduceOnly":true,"slTriggerPx":"4100","slOrdPx":"-1","slTriggerPxType":"mark"})"));
    // Both exits of a long: one "oco" order, so that both act.
    EXPECT_EQ(tpslBody("ETH-USDT-SWAP", Side::sell, 4000, 3000.5),
              Json::parse(R"({"instId":"ETH-USDT-SWAP","tdMode":"cross","side":"sell","ordType":"oco",
                "closeFraction":"1","reduceOnly":true,"tpTriggerPx":"4000","tpOrdPx":"-1","tpTriggerPxType":"mark",
                "slTriggerPx":"3000.5","slOrdPx":"-1","slTriggerPxType":"mark"})"));
    EXPECT_EQ(closePositionBody("BTC-USDT-SWAP"),
              Json::parse(R"({"instId":"BTC-USDT-SWAP","mgnMode":"cross","autoCxl":true})"));
    Json sub = subscription("BTC-USDT-SWAP");
    ASSERT_EQ(sub["args"].size(), 5u);
    const char *channels[] = {"books5", "tickers", "mark-price", "funding-rate", "trades"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(sub["args"][i]["channel"], channels[i]);
        EXPECT_EQ(sub["args"][i]["instId"], "BTC-USDT-SWAP");
    }
    EXPECT_EQ(sub["op"], "subscribe");
}

TEST(OKXWire, TradeRows)
{
    auto t = parseTrade(Json::parse(R"({"tradeId":"242720720","px":"65000.1","sz":"300","side":"SELL","ts":"1714566896789"})"), 0.01);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->id, "ok-242720720");
    EXPECT_EQ(t->price, 65000.1);
    EXPECT_DOUBLE_EQ(t->qty, 3); // 300 contracts of 0.01 BTC
    EXPECT_FALSE(t->isBuy);
    EXPECT_DOUBLE_EQ(t->ts, 1714566896.789);
    auto numericId = parseTrade(Json::parse(R"({"tradeId":12,"px":1,"sz":1,"side":"buy"})"), 1);
    ASSERT_TRUE(numericId);
    EXPECT_EQ(numericId->id, "ok-12");
    EXPECT_TRUE(numericId->isBuy);
    EXPECT_EQ(numericId->ts, 0); // no ts: 1970
    EXPECT_FALSE(parseTrade(Json::parse(R"({"tradeId":"1","px":"1","sz":"0"})"), 1));
    EXPECT_FALSE(parseTrade(Json::parse(R"({"tradeId":"1","sz":"1"})"), 1));
    EXPECT_FALSE(parseTrade(Json::parse(R"({"tradeId":"1","px":"nan","sz":"1"})"), 1));
    EXPECT_FALSE(parseTrade(Json::parse("[1,2]"), 1));
}

TEST(OKXWire, PositionRows)
{
    auto p = parsePosition(Json::parse(R"({"instId":"BTC-USDT-SWAP","pos":"-3","avgPx":"65000","markPx":"64900",
        "lever":"2.5","margin":"97.5","liqPx":"90000","upl":"3","realizedPnl":"-0.4","tpTriggerPx":"","slTriggerPx":"66000"})"), 0.01);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->id, "BTC-USDT-SWAP");
    EXPECT_EQ(p->symbol, "BTCUSDT");
    EXPECT_EQ(p->side, Side::sell);
    EXPECT_DOUBLE_EQ(p->qty, 0.03);
    EXPECT_EQ(p->entry, 65000);
    EXPECT_EQ(p->mark, 64900);
    EXPECT_EQ(p->leverage, 2);
    EXPECT_EQ(p->liqPrice, 90000);
    EXPECT_EQ(p->realized, -0.4);
    EXPECT_FALSE(p->takeProfit);
    EXPECT_EQ(p->stopLoss, 66000);
    EXPECT_FALSE(p->trailingTPOffset || p->trailingSLOffset || p->trailExtreme);

    auto bare = parsePosition(Json::parse(R"({"instId":"ETH-USDT-SWAP","pos":"5","tpTriggerPx":"0"})"), 0.1);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->side, Side::buy);
    EXPECT_DOUBLE_EQ(bare->qty, 0.5);
    EXPECT_EQ(bare->leverage, 1);
    EXPECT_FALSE(bare->takeProfit);
    EXPECT_EQ(parsePosition(Json::parse(R"({"instId":"x","pos":"0"})"), 1), std::nullopt);
    EXPECT_EQ(parsePosition(Json::parse(R"({"instId":"x","pos":""})"), 1), std::nullopt);
    EXPECT_EQ(parsePosition(Json::parse(R"({"pos":"1","lever":"1e30"})"), 1)->leverage, 1);
}

TEST(OKXWire, OrderRows)
{
    Order o = parseOrder(Json::parse(R"({"ordId":"77","clOrdId":"c1","instId":"BTC-USDT-SWAP","side":"sell",
        "ordType":"post_only","sz":"5","accFillSz":"2","px":"65000.5","reduceOnly":"true","cTime":"1714566896000"})"), 0.1);
    EXPECT_EQ(o.id, "77");
    EXPECT_EQ(o.clientId, "c1");
    EXPECT_EQ(o.symbol, "BTCUSDT");
    EXPECT_EQ(o.side, Side::sell);
    EXPECT_EQ(o.type, OrderType::limit);
    EXPECT_DOUBLE_EQ(o.qty, 0.5);
    EXPECT_DOUBLE_EQ(o.filledQty, 0.2);
    EXPECT_EQ(o.price, 65000.5);
    EXPECT_TRUE(o.reduceOnly);
    EXPECT_EQ(o.status, OrderStatus::new_);
    EXPECT_EQ(o.createdAt, 1714566896.0);
    Order m = parseOrder(Json::parse(R"({"ordType":"market","side":"Sell","reduceOnly":"false"})"), 0.01);
    EXPECT_EQ(m.type, OrderType::market);
    EXPECT_EQ(m.side, Side::buy); // only exactly "sell" is a sell
    EXPECT_EQ(m.price, 0);
    EXPECT_FALSE(m.reduceOnly);
    EXPECT_EQ(m.createdAt, 0);
    EXPECT_FALSE(m.takeProfit || m.stopLoss);
}

TEST(OKXWire, BalanceComesFromTheUsdtDetailOnly)
{
    auto detail = usdtDetail(Json::parse(R"({"data":[{"details":[{"ccy":"BTC","eq":"2"},{"ccy":"USDT","eq":"1000","availBal":"800","upl":"-5"}]}]})"));
    ASSERT_TRUE(detail);
    Balance b;
    b.sessionPnl = 7;
    b.usedMargin = 3;
    applyBalanceDetail(b, *detail);
    EXPECT_EQ(b.equity, 1000);
    EXPECT_EQ(b.available, 800);
    EXPECT_EQ(b.upnl, -5);
    EXPECT_EQ(b.sessionPnl, 7);
    EXPECT_EQ(b.usedMargin, 3);
    // Another coin alone never passes for USDT.
    EXPECT_FALSE(usdtDetail(Json::parse(R"({"data":[{"details":[{"ccy":"BTC","eq":"2"}]}]})")));
    EXPECT_FALSE(usdtDetail(Json::parse(R"({"data":[{"details":[]}]})")));
    EXPECT_FALSE(usdtDetail(Json::parse(R"({"data":[]})")));
    // Missing eq keeps the equity; missing upl reads 0.
    applyBalanceDetail(b, Json::parse(R"({"ccy":"USDT","availBal":"10"})"));
    EXPECT_EQ(b.equity, 1000);
    EXPECT_EQ(b.available, 10);
    EXPECT_EQ(b.upnl, 0);
}

TEST(OKXWire, PublicReadsApplyTogether)
{
    EngineSnapshot s;
    s.book.ts = 5;
    s.ticker.nextFunding = 9;
    s.book.asks = {{70000, 1}};
    applyPublic(s, Json::parse(R"({"bids":[["65000","300","0","1"],["64999","1","0","1"]],"asks":[]})"),
                Json::parse(R"({"last":"101","open24h":"100","high24h":"110","low24h":"90","vol24h":"1234"})"),
                Json::parse(R"({"idxPx":"100.5"})"), Json::parse(R"({"fundingRate":"0.0002","fundingTime":"0"})"), 0.01);
    ASSERT_EQ(s.book.bids.size(), 2u);
    // Sizes in coins: contracts times the contract value.
    EXPECT_DOUBLE_EQ(s.book.bids[0].qty, 3);
    EXPECT_DOUBLE_EQ(s.book.bids[1].qty, 0.01);
    EXPECT_EQ(s.book.asks, (std::vector<BookLevel>{{70000, 1}})); // empty side kept
    EXPECT_EQ(s.book.ts, 5);                                      // REST leaves the stamp
    EXPECT_EQ(s.ticker.last, 101);
    EXPECT_EQ(s.ticker.mark, 101); // no markPx: the ticker's last
    EXPECT_EQ(s.ticker.index, 100.5);
    EXPECT_EQ(s.ticker.funding, 0.0002);
    EXPECT_EQ(s.ticker.nextFunding, 9); // fundingTime 0, no nextFundingTime: unchanged
    EXPECT_DOUBLE_EQ(s.ticker.change24h, 0.01);
    EXPECT_DOUBLE_EQ(s.ticker.volume24h, 12.34); // no "volCcy24h": "vol24h" contracts in coins

    applyPublic(s, Json::object(), Json::parse(R"({"open24h":"0","vol24h":"1234","volCcy24h":"12.5"})"),
                Json::parse(R"({"markPx":"99"})"), Json::parse(R"({"nextFundingTime":"1714570000000"})"), 0.01);
    EXPECT_EQ(s.ticker.volume24h, 12.5); // the venue's own figure in coins first
    EXPECT_EQ(s.ticker.mark, 99);
    EXPECT_EQ(s.ticker.nextFunding, 1714570000.0);
    EXPECT_DOUBLE_EQ(s.ticker.change24h, 0.01); // open24h 0 leaves the change
}

TEST(OKXWire, StreamChannels)
{
    EngineSnapshot s;
    s.book.asks = {{70000, 1}};
    Json books = Json::parse(R"({"arg":{"channel":"books5","instId":"BTC-USDT-SWAP"},"data":[{"bids":[["65000","200","0","1"]],"asks":[]}]})");
    applyStream(s, streamChannel(books), firstData(books), 42, 0.01);
    EXPECT_EQ(s.book.bids, (std::vector<BookLevel>{{65000, 2}})); // 200 contracts of 0.01
    EXPECT_EQ(s.book.asks, (std::vector<BookLevel>{{70000, 1}}));
    EXPECT_EQ(s.book.ts, 42);

    applyStream(s, "tickers", Json::parse(R"({"last":"101","open24h":"100","vol24h":"500"})"), 0, 0.1);
    EXPECT_EQ(s.ticker.last, 101);
    EXPECT_DOUBLE_EQ(s.ticker.volume24h, 50);
    applyStream(s, "tickers", Json::parse(R"({"vol24h":"500","volCcy24h":"49.5"})"), 0, 0.1);
    EXPECT_EQ(s.ticker.volume24h, 49.5);
    EXPECT_DOUBLE_EQ(s.ticker.change24h, 0.01);
    applyStream(s, "tickers", Json::parse(R"({"last":"200","open24h":"0"})"), 0, 1);
    EXPECT_DOUBLE_EQ(s.ticker.change24h, 0.01);

    s.ticker.mark = 7;
    applyStream(s, "mark-price", Json::parse(R"({"idxPx":"100"})"), 0, 1);
    EXPECT_EQ(s.ticker.mark, 7); // no markPx on the stream: unchanged
    EXPECT_EQ(s.ticker.index, 100);

    s.ticker.nextFunding = 3;
    applyStream(s, "funding-rate", Json::parse(R"({"fundingRate":"-0.0001"})"), 0, 1);
    EXPECT_EQ(s.ticker.funding, -0.0001);
    EXPECT_EQ(s.ticker.nextFunding, 3);
    applyStream(s, "funding-rate", Json::parse(R"({"nextFundingTime":"1714570000000"})"), 0, 1);
    EXPECT_EQ(s.ticker.nextFunding, 1714570000.0);

    const EngineSnapshot before = s;
    applyStream(s, "candle1m", Json::parse(R"({"last":"1"})"), 99, 1);
    EXPECT_EQ(s.ticker, before.ticker);
    EXPECT_EQ(s.book, before.book);
    EXPECT_EQ(streamChannel(Json::parse(R"({"event":"subscribe"})")), "");
    EXPECT_EQ(streamChannel(Json::parse(R"({"arg":{"channel":5}})")), "");
}

TEST(OKXWire, OnlyLongShortModeReadsAsHedge)
{
    EXPECT_TRUE(hedgeMode(Json::parse(R"({"code":"0","data":[{"posMode":"long_short_mode","acctLv":"2"}]})")));
    EXPECT_FALSE(hedgeMode(Json::parse(R"({"code":"0","data":[{"posMode":"net_mode","acctLv":"2"}]})")));
    EXPECT_FALSE(hedgeMode(Json::parse(R"({"code":"0","data":[]})")));
    EXPECT_FALSE(hedgeMode(Json::parse(R"({"data":[{"posMode":1}]})")));
}
