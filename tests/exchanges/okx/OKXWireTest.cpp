// OKX wire forms: symbols, contract counts, signing text, bodies and the reply readers.

#include "exchanges/okx/OKXWire.h"
#include "services/LiveCrypto.h"
#include "services/TickerBook.h"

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

TEST(OKXWire, OrderSizesLieOnTheVenuesLotGrid)
{
    using Fault = OrderSize::Fault;
    const ContractSpec btc{0.01, 1, 1, 0};       // whole contracts of 0.01 BTC
    const ContractSpec eth{0.1, 0.1, 0.1, 1};    // tenths of a contract of 0.1 ETH
    const ContractSpec pepe{10000000, 0.01, 0.01, 2};
    struct Case { double qty; ContractSpec spec; Fault fault; const char *sz; };
    const Case cases[] = {
        {0.15, eth, Fault::none, "1.5"},   {0.14, eth, Fault::none, "1.4"},  {0.35, eth, Fault::none, "3.5"},
        {0.01, eth, Fault::none, "0.1"},   {12.3, eth, Fault::none, "123"},  {0.3, eth, Fault::none, "3"},
        {0.015, eth, Fault::offGrid, ""},  // 0.15 contracts: never rounded to 0.1 or 0.2
        {0.001, eth, Fault::belowMinimum, ""},
        {0.02, btc, Fault::none, "2"},     {7, btc, Fault::none, "700"},
        {0.015, btc, Fault::offGrid, ""},  {0.004, btc, Fault::belowMinimum, ""},
        {100000, pepe, Fault::none, "0.01"}, {1234500000, pepe, Fault::none, "123.45"},
        {0, btc, Fault::unusable, ""},     {-0.05, btc, Fault::unusable, ""},
        {NAN, btc, Fault::unusable, ""},   {INFINITY, btc, Fault::unusable, ""},
        {1e300, ContractSpec{1e-300, 1, 0, 0}, Fault::unusable, ""},
        {1, ContractSpec{0, 1, 0, 0}, Fault::unusable, ""},
    };
    for (const auto &c : cases) {
        const OrderSize size = orderSize(c.qty, c.spec);
        EXPECT_EQ(size.fault, c.fault) << c.qty << " / " << c.spec.ctVal;
        EXPECT_EQ(size.sz, QString::fromLatin1(c.sz)) << c.qty << " / " << c.spec.ctVal;
    }
    // A minimum above one lot.
    EXPECT_EQ(orderSize(0.02, ContractSpec{0.01, 1, 3, 0}).fault, Fault::belowMinimum);
    EXPECT_EQ(orderSize(0.03, ContractSpec{0.01, 1, 3, 0}).sz, "3");
}

TEST(OKXWire, ContractValueLookupAndFallback)
{
    const QString btc = QStringLiteral("BTC-USDT-SWAP");
    EXPECT_EQ(contractValueFrom(Json::parse(R"({"data":[{"instId":"BTC-USDT-SWAP","ctVal":"0.1"}]})"), btc), 0.1);
    EXPECT_EQ(contractValueFrom(Json::parse(R"({"data":[{"instId":"BTC-USDT-SWAP","ctVal":"0"}]})"), btc), std::nullopt);
    // Another contract's row never answers for this one.
    EXPECT_EQ(contractValueFrom(Json::parse(R"({"data":[{"instId":"ETH-USDT-SWAP","ctVal":"0.1"}]})"), btc), std::nullopt);
    EXPECT_EQ(contractValueFrom(Json::parse(R"({"code":"51001","data":[]})"), btc), std::nullopt);
    EXPECT_EQ(contractValueFrom(Json::parse(R"({"data":{"instId":"BTC-USDT-SWAP","ctVal":"1"}})"), btc), std::nullopt);
    EXPECT_EQ(fallbackContractValue("BTCUSDT"), 0.01);
    EXPECT_EQ(fallbackContractValue("ETHUSDT"), 0.1);
    EXPECT_EQ(fallbackContractValue("SOLUSDT"), 1.0);

    // The spec needs the lot as well as the contract value.
    const auto spec = contractSpecFrom(
        Json::parse(R"({"data":[{"instId":"ETH-USDT-SWAP"},{"instId":"BTC-USDT-SWAP","ctVal":"0.01","lotSz":"0.1","minSz":"0.2"}]})"), btc);
    ASSERT_TRUE(spec);
    EXPECT_EQ(*spec, (ContractSpec{0.01, 0.1, 0.2, 1}));
    EXPECT_EQ(contractSpecFrom(Json::parse(R"({"data":[{"instId":"BTC-USDT-SWAP","ctVal":"0.01"}]})"), btc), std::nullopt);
    EXPECT_EQ(contractSpecFrom(Json::parse(R"({"data":[{"instId":"BTC-USDT-SWAP","ctVal":"0.01","lotSz":"0"}]})"), btc), std::nullopt);
    EXPECT_EQ(contractSpecFrom(Json::parse(R"({"data":[{"instId":"BTC-USDT-SWAP","ctVal":"1e999","lotSz":"1"}]})"), btc), std::nullopt);
    const auto noMinimum = contractSpecFrom(Json::parse(R"({"data":[{"instId":"BTC-USDT-SWAP","ctVal":"10","lotSz":"0.001"}]})"), btc);
    ASSERT_TRUE(noMinimum);
    EXPECT_EQ(*noMinimum, (ContractSpec{10, 0.001, 0, 3}));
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
    Json m = orderBody(req(OrderType::market, 65000), "BTC-USDT-SWAP", "2");
    EXPECT_EQ(m, Json::parse(R"({"instId":"BTC-USDT-SWAP","tdMode":"cross","side":"buy","ordType":"market","sz":"2"})"));
    // Limit carries its price as decimal text.
    Json l = orderBody(req(OrderType::limit, 65000.5), "BTC-USDT-SWAP", "0.3");
    EXPECT_EQ(l["ordType"], "limit");
    EXPECT_EQ(l["px"], "65000.5");
    EXPECT_EQ(l["sz"], "0.3");
    // A trigger request goes out as a limit without a price.
    Json t = orderBody(req(OrderType::trigger, 64000), "BTC-USDT-SWAP", "1");
    EXPECT_EQ(t["ordType"], "limit");
    EXPECT_FALSE(t.contains("px"));

    OrderRequest r = req(OrderType::market, std::nullopt);
    r.side = Side::sell;
    r.takeProfit = 60000;
    Json tp = orderBody(r, "BTC-USDT-SWAP", "1");
    EXPECT_EQ(tp["side"], "sell");
    EXPECT_FALSE(tp.contains("reduceOnly"));
    EXPECT_EQ(tp["attachAlgoOrds"],
              Json::parse(R"([{"tpTriggerPx":"60000","tpOrdPx":"-1","tpTriggerPxType":"mark"}])"));
    // A reduce-only order carries no exits: the venue refuses it whole in one-way mode (51333).
    r.reduceOnly = true;
    r.stopLoss = 61000;
    Json closing = orderBody(r, "BTC-USDT-SWAP", "1");
    EXPECT_EQ(closing["reduceOnly"], true);
    EXPECT_FALSE(closing.contains("attachAlgoOrds"));
    r.stopLoss.reset();
    // The desk's client id rides as "clOrdId".
    r.clientId = QStringLiteral("VDABCDEFGHIJKLMNOPQRSTUV");
    EXPECT_EQ(orderBody(r, "BTC-USDT-SWAP", "1")["clOrdId"], "VDABCDEFGHIJKLMNOPQRSTUV");
    EXPECT_FALSE(orderBody(req(OrderType::market, std::nullopt), "BTC-USDT-SWAP", "1").contains("clOrdId"));
    r.clientId.clear();
    r.stopLoss = 70000.25;
    r.takeProfit.reset();
    r.reduceOnly = false;
    Json sl = orderBody(r, "BTC-USDT-SWAP", "1");
    EXPECT_FALSE(sl.contains("reduceOnly"));
    EXPECT_EQ(sl["attachAlgoOrds"],
              Json::parse(R"([{"slTriggerPx":"70000.25","slOrdPx":"-1","slTriggerPxType":"mark"}])"));
    r.stopLoss.reset();
    EXPECT_FALSE(orderBody(r, "BTC-USDT-SWAP", "1").contains("attachAlgoOrds"));
}

TEST(OKXWire, ExitBodies)
{
    EXPECT_EQ(tpslBody("ETH-USDT-SWAP", Side::buy, std::nullopt, 4100),
              Json::parse(R"({"instId":"ETH-USDT-SWAP","tdMode":"cross","side":"buy","ordType":"conditional",
                "closeFraction":"1","reduceOnly":true,"cxlOnClosePos":true,"slTriggerPx":"4100","slOrdPx":"-1",
                "slTriggerPxType":"mark"})"));
    // Both exits of a long: one "oco" order, so that both act.
    EXPECT_EQ(tpslBody("ETH-USDT-SWAP", Side::sell, 4000, 3000.5),
              Json::parse(R"({"instId":"ETH-USDT-SWAP","tdMode":"cross","side":"sell","ordType":"oco",
                "closeFraction":"1","reduceOnly":true,"cxlOnClosePos":true,"tpTriggerPx":"4000","tpOrdPx":"-1",
                "tpTriggerPxType":"mark","slTriggerPx":"3000.5","slOrdPx":"-1","slTriggerPxType":"mark"})"));
    // Moving a standing exit names it and sends only the legs given.
    EXPECT_EQ(amendAlgoBody("ETH-USDT-SWAP", "7001", std::nullopt, 3100.5),
              Json::parse(R"({"instId":"ETH-USDT-SWAP","algoId":"7001","newSlTriggerPx":"3100.5","newSlOrdPx":"-1",
                "newSlTriggerPxType":"mark"})"));
    EXPECT_EQ(amendAlgoBody("ETH-USDT-SWAP", "7001", 4000, 3000),
              Json::parse(R"({"instId":"ETH-USDT-SWAP","algoId":"7001","newTpTriggerPx":"4000","newTpOrdPx":"-1",
                "newTpTriggerPxType":"mark","newSlTriggerPx":"3000","newSlOrdPx":"-1","newSlTriggerPxType":"mark"})"));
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
    // A cross short whose exits stand at the venue as a close-position algo order.
    auto p = parsePosition(Json::parse(R"({"instId":"BTC-USDT-SWAP","mgnMode":"cross","pos":"-3","avgPx":"65000",
        "markPx":"64900","lever":"2.5","margin":"","imr":"97.5","liqPx":"90000","upl":"3","realizedPnl":"-0.4",
        "closeOrderAlgo":[{"algoId":"123","slTriggerPx":"66000","slTriggerPxType":"mark","tpTriggerPx":"",
        "tpTriggerPxType":"","closeFraction":"1"}]})"), 0.01);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->id, "BTC-USDT-SWAP");
    EXPECT_EQ(p->symbol, "BTCUSDT");
    EXPECT_EQ(p->side, Side::sell);
    EXPECT_DOUBLE_EQ(p->qty, 0.03);
    EXPECT_EQ(p->entry, 65000);
    EXPECT_EQ(p->mark, 64900);
    EXPECT_EQ(p->leverage, 2);
    EXPECT_EQ(p->margin, 97.5);
    EXPECT_EQ(p->liqPrice, 90000);
    EXPECT_EQ(p->realized, -0.4);
    EXPECT_FALSE(p->takeProfit);
    EXPECT_EQ(p->stopLoss, 66000);
    EXPECT_FALSE(p->trailingTPOffset || p->trailingSLOffset || p->trailExtreme);

    auto bare = parsePosition(Json::parse(R"({"instId":"ETH-USDT-SWAP","pos":"5","closeOrderAlgo":[]})"), 0.1);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->side, Side::buy);
    EXPECT_DOUBLE_EQ(bare->qty, 0.5);
    EXPECT_EQ(bare->leverage, 1);
    EXPECT_FALSE(bare->takeProfit || bare->stopLoss);
    EXPECT_EQ(parsePosition(Json::parse(R"({"instId":"x","pos":"0"})"), 1), std::nullopt);
    EXPECT_EQ(parsePosition(Json::parse(R"({"instId":"x","pos":""})"), 1), std::nullopt);
    EXPECT_EQ(parsePosition(Json::parse(R"({"pos":"1","lever":"1e30"})"), 1)->leverage, 1);

    // Margin: "margin" for isolated, "imr" for cross, whichever is filled when the mode is absent.
    struct Margin { const char *row; double expected; };
    const Margin margins[] = {
        {R"({"pos":"1","mgnMode":"isolated","margin":"12.5","imr":""})", 12.5},
        {R"({"pos":"1","mgnMode":"cross","margin":"","imr":"40.25"})", 40.25},
        {R"({"pos":"1","mgnMode":"cross","margin":"3","imr":""})", 0},
        {R"({"pos":"1","imr":"7"})", 7},
        {R"({"pos":"1","margin":"8"})", 8},
    };
    for (const auto &m : margins)
        EXPECT_EQ(parsePosition(Json::parse(m.row), 1)->margin, m.expected) << m.row;

    // Both legs of an "oco" exit; a top-level trigger price (which the venue does not send on a
    // position) is no exit.
    auto both = parsePosition(Json::parse(R"({"pos":"2","slTriggerPx":"1","tpTriggerPx":"2",
        "closeOrderAlgo":[{"algoId":"9","tpTriggerPx":"70000","slTriggerPx":"60000","closeFraction":"1"}]})"), 1);
    EXPECT_EQ(both->takeProfit, 70000);
    EXPECT_EQ(both->stopLoss, 60000);
    auto none = parsePosition(Json::parse(R"({"pos":"2","slTriggerPx":"1","tpTriggerPx":"2"})"), 1);
    EXPECT_FALSE(none->takeProfit || none->stopLoss);
}

TEST(OKXWire, OrderRows)
{
    const auto o = parseOrder(Json::parse(R"({"ordId":"77","clOrdId":"c1","instId":"BTC-USDT-SWAP","side":"sell",
        "ordType":"post_only","sz":"5","accFillSz":"2","px":"65000.5","reduceOnly":"true","cTime":"1714566896000"})"), 0.1);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->id, "77");
    EXPECT_EQ(o->clientId, "c1");
    EXPECT_EQ(o->symbol, "BTCUSDT");
    EXPECT_EQ(o->side, Side::sell);
    EXPECT_EQ(o->type, OrderType::limit);
    EXPECT_DOUBLE_EQ(o->qty, 0.5);
    EXPECT_DOUBLE_EQ(o->filledQty, 0.2);
    EXPECT_EQ(o->price, 65000.5);
    EXPECT_TRUE(o->reduceOnly);
    EXPECT_EQ(o->status, OrderStatus::new_);
    EXPECT_EQ(o->createdAt, 1714566896.0);
    const auto m = parseOrder(Json::parse(R"({"ordType":"market","side":"Sell","reduceOnly":"false"})"), 0.01);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->type, OrderType::market);
    EXPECT_EQ(m->side, Side::buy); // only exactly "sell" is a sell
    EXPECT_EQ(m->price, 0);
    EXPECT_FALSE(m->reduceOnly);
    EXPECT_EQ(m->createdAt, 0);
    EXPECT_FALSE(m->takeProfit || m->stopLoss);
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

TEST(OKXWire, ContractScalingNeverGivesANonFiniteFigure)
{
    // Hostile sizes on large and tiny contracts, through every reader that multiplies a venue
    // size by the contract value: a figure that is not finite drops its level, print, order or
    // position; everything that is kept is finite.
    struct Case { const char *size; double ctVal; bool kept; };
    const Case cases[] = {
        {"1e306", 1000, false}, {"1.7e308", 2, false}, {"1e300", 1e10, false},
        {"5e-324", 1000, true}, {"1e-310", 0.01, true}, {"3", 5e-324, true}, {"12", 0.01, true},
    };
    for (const auto &c : cases) {
        const std::string size = c.size;
        SCOPED_TRACE(size + " x " + std::to_string(c.ctVal));
        const Json rows = Json::parse(R"([["65000.1",")" + size + R"(","0","1"],["65000","1","0","1"]])");
        const auto levels = coinLevels(rows, c.ctVal);
        ASSERT_EQ(levels.size(), c.kept ? 2u : 1u);
        for (const BookLevel &l : levels)
            EXPECT_TRUE(std::isfinite(l.qty) && std::isfinite(l.price));

        const Json ticker = Json::parse(R"({"last":"65000","vol24h":")" + size + R"("})");
        const auto volume = coinVolume24h(ticker, c.ctVal);
        EXPECT_EQ(volume.has_value(), c.kept);
        if (volume) {
            EXPECT_TRUE(std::isfinite(*volume));
        }

        const Json trade = Json::parse(R"({"tradeId":"1","px":"65000","sz":")" + size + R"(","side":"buy","ts":"1"})");
        if (const auto print = parseTrade(trade, c.ctVal)) {
            EXPECT_TRUE(std::isfinite(print->qty) && print->qty > 0);
        } else {
            EXPECT_FALSE(c.kept && LiveCrypto::finiteProduct(std::stod(size), c.ctVal).value_or(0) > 0);
        }

        const auto position = parsePosition(Json::parse(R"({"instId":"BTC-USDT-SWAP","pos":"-)" + size + R"("})"), c.ctVal);
        EXPECT_EQ(position.has_value(), c.kept);
        if (position) {
            EXPECT_TRUE(std::isfinite(position->qty));
        }

        const auto order = parseOrder(Json::parse(R"({"ordId":"1","sz":")" + size + R"(","accFillSz":")" + size + R"("})"), c.ctVal);
        EXPECT_EQ(order.has_value(), c.kept);
        if (order) {
            EXPECT_TRUE(std::isfinite(order->qty) && std::isfinite(order->filledQty));
        }

        // The poll, the stream and the single-symbol fetcher.
        EngineSnapshot s;
        applyPublic(s, Json{{"bids", rows}, {"asks", rows}}, ticker, Json::object(), Json::object(), c.ctVal);
        applyStream(s, QStringLiteral("books5"), Json{{"bids", rows}, {"asks", rows}}, 1, c.ctVal);
        applyStream(s, QStringLiteral("tickers"), ticker, 1, c.ctVal);
        for (const auto *side : {&s.book.bids, &s.book.asks})
            for (const BookLevel &l : *side)
                EXPECT_TRUE(std::isfinite(l.qty));
        EXPECT_TRUE(std::isfinite(s.ticker.volume24h));
        for (const TradePrint &p : streamTrades(Json{{"data", Json::array({trade})}}, c.ctVal))
            EXPECT_TRUE(std::isfinite(p.qty));
        const auto fetched = TickerBook::readBook(ExchangeID::okx, Json{{"data", Json::array({Json{{"bids", rows}, {"asks", rows}}})}},
                                                  Json{{"data", Json::array({ticker})}}, 0, c.ctVal);
        EXPECT_EQ(fetched.book.bids.size(), c.kept ? 2u : 1u);
        for (const auto *side : {&fetched.book.bids, &fetched.book.asks})
            for (const BookLevel &l : *side)
                EXPECT_TRUE(std::isfinite(l.qty));
    }
}

TEST(OKXWire, UsedMarginStaysAFigure)
{
    // Margins of 1e308 each: the sum would pass the largest double. The figure reads 0 (none
    // that can be shown), never an infinite one; unreadable or empty margins count nothing.
    const auto reply = [](const char *rows) { return Json::parse(std::string(R"({"code":"0","data":)") + rows + "}"); };
    struct Case { const char *rows; const char *accountImr; double expected; };
    const Case cases[] = {
        {R"([{"pos":"1","mgnMode":"isolated","margin":"1e308"},{"pos":"1","mgnMode":"isolated","margin":"1e308"}])", "", 0},
        {R"([{"pos":"1","mgnMode":"isolated","margin":"1e308"}])", "1e308", 0},
        {R"([{"pos":"1","mgnMode":"isolated","margin":"inf"},{"pos":"1","mgnMode":"cross","imr":"nan"}])", "", 0},
        {R"([{"pos":"1","mgnMode":"isolated","margin":"5"},{"pos":"0","mgnMode":"isolated","margin":"7"}])", "", 5},
        {R"([{"pos":"1","mgnMode":"cross","imr":"3"}])", "-1", 0},
    };
    for (const Case &c : cases) {
        const double used = usedMargin(reply(c.rows), Json{{"ccy", "USDT"}, {"imr", c.accountImr}});
        EXPECT_TRUE(std::isfinite(used)) << c.rows;
        EXPECT_EQ(used, c.expected) << c.rows << " / " << c.accountImr;
    }
    EXPECT_EQ(usedMargin(reply(R"([{"pos":"1","mgnMode":"cross","imr":"3"}])"), std::nullopt), 3);
}
