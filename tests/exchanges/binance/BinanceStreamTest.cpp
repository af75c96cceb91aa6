// Binance stream messages and account rows, read without a network.
#include "exchanges/binance/BinanceLiveExchange.h"
#include "exchanges/binance/BinanceWire.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <cmath>

using namespace vellandor;

namespace {

std::shared_ptr<ManualClock> makeClock() { return std::make_shared<ManualClock>(1'700'000'000.0); }

std::shared_ptr<BinanceLiveExchange> adapter(std::shared_ptr<ManualClock> clock = makeClock())
{
    return std::make_shared<BinanceLiveExchange>(VenueEndpoints::defaults(ExchangeID::binance), LivePeriods{}, clock);
}

EngineSnapshot snap(const std::shared_ptr<BinanceLiveExchange> &a) { return a->runtime()->snapshot(); }

const QByteArray kDepth = R"({"stream":"btcusdt@depth20@100ms","data":{"e":"depthUpdate","E":1700000000100,"T":1700000000099,"s":"BTCUSDT","U":1,"u":2,"pu":0,"b":[["65000.10","1.500"],["65000.00","0.25"]],"a":[["65000.20","0.75"],["65000.30","2"]]}})";
const QByteArray kMark = R"({"stream":"btcusdt@markPrice@1s","data":{"e":"markPriceUpdate","E":1700000000000,"s":"BTCUSDT","p":"65001.50","i":"64999.90","P":"65010.00","r":"0.00012","T":1700028800000}})";
const QByteArray kTicker = R"({"stream":"btcusdt@ticker","data":{"e":"24hrTicker","E":1700000000000,"s":"BTCUSDT","p":"975.00","P":"1.500","w":"64500","c":"65000.40","Q":"0.010","o":"64025.40","h":"65500.00","l":"63800.00","v":"123456.789","q":"7900000000"}})";
const QByteArray kTrade = R"({"stream":"btcusdt@aggTrade","data":{"e":"aggTrade","E":1700000000200,"s":"BTCUSDT","a":26129,"p":"65000.50","q":"0.002","f":100,"l":105,"T":1700000000150,"m":true}})";

} // namespace

TEST(BinanceStream, DepthReplacesTheSidesItCarries)
{
    auto clock = makeClock();
    auto a = adapter(clock);
    a->handleWS(kDepth);
    auto s = snap(a);
    EXPECT_EQ(s.book.bids, (std::vector<BookLevel>{{65000.10, 1.5}, {65000.00, 0.25}}));
    EXPECT_EQ(s.book.asks, (std::vector<BookLevel>{{65000.20, 0.75}, {65000.30, 2}}));

    // An empty side keeps the old one; the update still stamps the book.
    clock->advance(5);
    a->handleWS(R"({"stream":"btcusdt@depth20@100ms","data":{"b":[],"a":[["65001","1"]]}})");
    s = snap(a);
    EXPECT_EQ(s.book.bids.size(), 2u);
    EXPECT_EQ(s.book.asks, (std::vector<BookLevel>{{65001, 1}}));
    EXPECT_DOUBLE_EQ(s.book.ts, 1'700'000'005.0);

    // A plain object with "bids"/"asks" (no stream name) is a book too.
    a->handleWS(R"({"lastUpdateId":1,"bids":[["1","2"]],"asks":[["3","4"]]})");
    EXPECT_EQ(snap(a).book.bids, (std::vector<BookLevel>{{1, 2}}));
}

TEST(BinanceStream, MarkPriceAndTickerFields)
{
    auto a = adapter();
    a->handleWS(kMark);
    a->handleWS(kTicker);
    auto t = snap(a).ticker;
    EXPECT_DOUBLE_EQ(t.mark, 65001.50);
    EXPECT_DOUBLE_EQ(t.index, 64999.90);
    EXPECT_DOUBLE_EQ(t.funding, 0.00012);
    EXPECT_DOUBLE_EQ(t.nextFunding, 1'700'028'800.0);
    EXPECT_DOUBLE_EQ(t.last, 65000.40);
    EXPECT_DOUBLE_EQ(t.high24h, 65500);
    EXPECT_DOUBLE_EQ(t.low24h, 63800);
    EXPECT_DOUBLE_EQ(t.volume24h, 123456.789);
    EXPECT_DOUBLE_EQ(t.change24h, 0.015); // percent in, fraction out

    // Missing or unreadable fields keep what was there; a zero funding time is no time.
    a->handleWS(R"({"stream":"btcusdt@markPrice@1s","data":{"p":"oops","r":null,"T":0}})");
    a->handleWS(R"({"stream":"btcusdt@ticker","data":{"c":"65010"}})");
    t = snap(a).ticker;
    EXPECT_DOUBLE_EQ(t.mark, 65001.50);
    EXPECT_DOUBLE_EQ(t.funding, 0.00012);
    EXPECT_DOUBLE_EQ(t.nextFunding, 1'700'028'800.0);
    EXPECT_DOUBLE_EQ(t.last, 65010);
    EXPECT_DOUBLE_EQ(t.change24h, 0.015);
}

TEST(BinanceStream, AggregateTradesTable)
{
    struct Case {
        const char *name;
        QByteArray message;
        std::optional<TradePrint> print; // nothing: ignored
    };
    const Case cases[] = {
        {"maker flag set: the aggressor sold", kTrade,
         TradePrint{QStringLiteral("bn-26129"), 65000.5, 0.002, false, 1'700'000'000.150}},
        {"maker flag clear: a buy",
         R"({"stream":"btcusdt@aggTrade","data":{"a":7,"p":"10","q":"1","T":1700000001000,"m":false}})",
         TradePrint{QStringLiteral("bn-7"), 10, 1, true, 1'700'000'001.0}},
        {"maker flag missing: a buy",
         R"({"stream":"btcusdt@aggTrade","data":{"a":8,"p":"10","q":"1","T":1700000001000}})",
         TradePrint{QStringLiteral("bn-8"), 10, 1, true, 1'700'000'001.0}},
        {"maker flag as text",
         R"({"data":{"e":"aggTrade","a":"9","p":10,"q":1,"T":1700000001000,"m":"true"}})",
         TradePrint{QStringLiteral("bn-9"), 10, 1, false, 1'700'000'001.0}},
        {"no trade id: time, price and quantity",
         R"({"stream":"btcusdt@aggTrade","data":{"p":"65000.5","q":"0.002","T":1700000002000}})",
         TradePrint{QStringLiteral("bn-1700000002000-65000.5-0.002"), 65000.5, 0.002, true, 1'700'000'002.0}},
        {"no time: now", R"({"stream":"btcusdt@aggTrade","data":{"a":10,"p":"1","q":"1"}})",
         TradePrint{QStringLiteral("bn-10"), 1, 1, true, 1'700'000'000.0}},
        {"price 0 is ignored", R"({"stream":"btcusdt@aggTrade","data":{"a":11,"p":"0","q":"1"}})", std::nullopt},
        {"quantity 0 is ignored", R"({"stream":"btcusdt@aggTrade","data":{"a":12,"p":"5","q":"0"}})", std::nullopt},
        {"quantity missing is ignored", R"({"stream":"btcusdt@aggTrade","data":{"a":13,"p":"5"}})", std::nullopt},
    };
    for (const auto &c : cases) {
        auto a = adapter();
        a->runtime()->update([](EngineSnapshot &s) { s.ticker.last = 42; });
        a->handleWS(c.message);
        const auto s = snap(a);
        if (c.print) {
            ASSERT_EQ(s.trades.size(), 1u) << c.name;
            EXPECT_EQ(s.trades[0], *c.print) << c.name;
            EXPECT_DOUBLE_EQ(s.ticker.last, c.print->price) << c.name;
        } else {
            EXPECT_TRUE(s.trades.empty()) << c.name;
            EXPECT_DOUBLE_EQ(s.ticker.last, 42) << c.name;
        }
    }
}

TEST(BinanceStream, TradesKeepTheNewest250)
{
    auto a = adapter();
    for (int i = 0; i < 300; ++i)
        a->handleWS(QStringLiteral(R"({"stream":"btcusdt@aggTrade","data":{"a":%1,"p":"1","q":"1","T":1}})")
                        .arg(i)
                        .toUtf8());
    const auto trades = snap(a).trades;
    ASSERT_EQ(trades.size(), 250u);
    EXPECT_EQ(trades.front().id, QStringLiteral("bn-50"));
    EXPECT_EQ(trades.back().id, QStringLiteral("bn-299"));
}

TEST(BinanceStream, UnreadableMessagesAreDropped)
{
    auto a = adapter();
    a->handleWS(kDepth);
    const auto before = snap(a);
    for (const char *bad : {"", "not json", "[1,2,3]", "42", "null", R"({"stream":5,"data":[1]})",
                            R"({"stream":"x@depth20","data":{"b":"oops","a":{"x":1}}})"}) {
        a->handleWS(QByteArray(bad));
        const auto after = snap(a);
        EXPECT_EQ(after.book.bids, before.book.bids) << bad;
        EXPECT_EQ(after.book.asks, before.book.asks) << bad;
        EXPECT_EQ(after.ticker, before.ticker) << bad;
        EXPECT_TRUE(after.trades.empty()) << bad;
    }
}

// Thousands of mutated copies of real messages: no crash, and the snapshot stays sane (finite
// prices, capped tape, "bn-" ids).
TEST(BinanceStream, MutatedMessagesNeverCorruptTheSnapshot)
{
    auto a = adapter();
    RandomSource random(20240607);
    const std::vector<QByteArray> seeds = {kDepth, kMark, kTicker, kTrade};
    const std::vector<std::string> junk = {"null", "true", "[]", "{}", "\"\"", "\"nan\"", "\"inf\"", "1e400",
                                           "-1e308", "18446744073709551616", "[[\"1\"]]", "[[1,2,3]]",
                                           "\"-0\"", "\"1e999\"", "[[\"nan\",\"1\"]]"};
    int handled = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string m = seeds[std::size_t(random.integer(0, std::int64_t(seeds.size()) - 1))].toStdString();
        const int edits = int(random.integer(1, 4));
        for (int e = 0; e < edits && !m.empty(); ++e) {
            const auto at = std::size_t(random.integer(0, std::int64_t(m.size()) - 1));
            switch (random.integer(0, 4)) {
            case 0: m[at] = char(random.integer(0, 255)); break;           // flip a byte
            case 1: m.erase(at, std::size_t(random.integer(1, 12))); break; // cut a piece
            case 2: m.resize(at); break;                                    // truncate
            case 3: {                                                       // swap a value for junk
                const auto colon = m.find(':', at);
                if (colon == std::string::npos)
                    break;
                const auto end = m.find_first_of(",}", colon + 1);
                if (end == std::string::npos)
                    break;
                m.replace(colon + 1, end - colon - 1,
                          junk[std::size_t(random.integer(0, std::int64_t(junk.size()) - 1))]);
                break;
            }
            default: m.insert(at, junk[std::size_t(random.integer(0, std::int64_t(junk.size()) - 1))]);
            }
        }
        a->handleWS(QByteArray::fromStdString(m));
        ++handled;
    }
    EXPECT_EQ(handled, 3000);
    const auto s = snap(a);
    EXPECT_LE(s.trades.size(), 250u);
    const auto finite = [](const BookLevel &l) { return std::isfinite(l.price) && std::isfinite(l.qty); };
    EXPECT_TRUE(std::all_of(s.book.bids.begin(), s.book.bids.end(), finite));
    EXPECT_TRUE(std::all_of(s.book.asks.begin(), s.book.asks.end(), finite));
    EXPECT_LE(s.book.bids.size(), 24u);
    for (const auto &t : s.trades) {
        EXPECT_TRUE(t.id.startsWith(QStringLiteral("bn-")));
        EXPECT_TRUE(std::isfinite(t.price) && t.price > 0 && std::isfinite(t.qty) && t.qty > 0);
    }
    for (double v : {s.ticker.last, s.ticker.mark, s.ticker.index, s.ticker.high24h, s.ticker.low24h,
                     s.ticker.volume24h, s.ticker.change24h, s.ticker.funding, s.ticker.nextFunding})
        EXPECT_TRUE(std::isfinite(v));
}

TEST(BinanceAccountRows, PositionRowsTable)
{
    using nlohmann::json;
    const auto long_ = binance::parsePosition(json::parse(R"({
        "symbol":"BTCUSDT","positionAmt":"0.012","entryPrice":"65000.0","markPrice":"65100.5",
        "unRealizedProfit":"1.206","liquidationPrice":"50000","leverage":"20","isolatedMargin":"0",
        "positionSide":"BOTH"})"));
    ASSERT_TRUE(long_.has_value());
    EXPECT_EQ(long_->id, QStringLiteral("BTCUSDT-buy"));
    EXPECT_EQ(long_->side, Side::buy);
    EXPECT_DOUBLE_EQ(long_->qty, 0.012);
    EXPECT_DOUBLE_EQ(long_->entry, 65000);
    EXPECT_DOUBLE_EQ(long_->mark, 65100.5);
    EXPECT_DOUBLE_EQ(long_->upnl, 1.206);
    EXPECT_DOUBLE_EQ(long_->liqPrice, 50000);
    EXPECT_EQ(long_->leverage, 20);
    // The venue's position row holds no exits; they come from the open algo orders.
    EXPECT_FALSE(long_->takeProfit.has_value());
    EXPECT_FALSE(long_->stopLoss.has_value());
    EXPECT_FALSE(long_->trailExtreme.has_value());

    const auto short_ = binance::parsePosition(json::parse(R"({"symbol":"ETHUSDT","positionAmt":"-0.5"})"));
    ASSERT_TRUE(short_.has_value());
    EXPECT_EQ(short_->id, QStringLiteral("ETHUSDT-sell"));
    EXPECT_EQ(short_->side, Side::sell);
    EXPECT_DOUBLE_EQ(short_->qty, 0.5);
    EXPECT_EQ(short_->leverage, 1); // absent
    EXPECT_DOUBLE_EQ(short_->entry, 0);

    EXPECT_FALSE(binance::parsePosition(json::parse(R"({"symbol":"X","positionAmt":"0"})")));
    EXPECT_FALSE(binance::parsePosition(json::parse(R"({"symbol":"X"})")));
    for (const char *leverage : {R"("1e300")", R"("-5")", R"("nan")", "1e308"}) {
        const auto p = binance::parsePosition(
            json::parse(std::string(R"({"symbol":"X","positionAmt":"1","leverage":)") + leverage + "}"));
        ASSERT_TRUE(p.has_value());
        EXPECT_EQ(p->leverage, 1) << leverage;
    }
    EXPECT_EQ(binance::parsePosition(json::parse(R"({"symbol":"X","positionAmt":"1","leverage":"12.9"})"))->leverage, 12);
}

TEST(BinanceAccountRows, OrderRowsTable)
{
    using nlohmann::json;
    const Order stop = binance::parseOrder(json::parse(R"({
        "orderId":8389765519,"clientOrderId":"web_x","symbol":"BTCUSDT","side":"sell","type":"STOP_MARKET",
        "origQty":"0.010","executedQty":"0.004","price":"0","stopPrice":"64000","reduceOnly":true,"time":1700000000123})"));
    EXPECT_EQ(stop.id, QStringLiteral("8389765519"));
    EXPECT_EQ(stop.clientId, QStringLiteral("web_x"));
    EXPECT_EQ(stop.side, Side::sell);
    EXPECT_EQ(stop.type, OrderType::limit); // stops are listed as limit orders at their "price"
    EXPECT_DOUBLE_EQ(stop.price, 0);
    EXPECT_DOUBLE_EQ(stop.qty, 0.01);
    EXPECT_DOUBLE_EQ(stop.filledQty, 0.004);
    EXPECT_TRUE(stop.reduceOnly);
    EXPECT_EQ(stop.status, OrderStatus::new_);
    EXPECT_DOUBLE_EQ(stop.createdAt, 1'700'000'000.123);

    const Order market = binance::parseOrder(json::parse(R"({"type":"market","side":"BUY","reduceOnly":"true"})"));
    EXPECT_EQ(market.type, OrderType::market);
    EXPECT_EQ(market.side, Side::buy);
    EXPECT_FALSE(market.reduceOnly); // only a real boolean counts
    EXPECT_DOUBLE_EQ(market.createdAt, 0);
}

TEST(BinanceAccountRows, AlgoOrderRowsTable)
{
    using nlohmann::json;
    // The documented row of GET /fapi/v1/openAlgoOrders.
    const Order tp = binance::parseAlgoOrder(json::parse(R"({
        "algoId":2148627,"clientAlgoId":"MRumok0dkhrP4kCm12AHaB","algoType":"CONDITIONAL","orderType":"TAKE_PROFIT",
        "symbol":"BNBUSDT","side":"SELL","positionSide":"BOTH","timeInForce":"GTC","quantity":"0.01","algoStatus":"NEW",
        "actualOrderId":"","actualPrice":"0.00000","triggerPrice":"750.000","price":"750.000","workingType":"CONTRACT_PRICE",
        "closePosition":false,"priceProtect":false,"reduceOnly":false,"createTime":1750514941540})"));
    EXPECT_EQ(tp.id, QStringLiteral("2148627"));
    EXPECT_EQ(tp.clientId, QStringLiteral("MRumok0dkhrP4kCm12AHaB"));
    EXPECT_EQ(tp.side, Side::sell);
    EXPECT_EQ(tp.type, OrderType::limit);
    EXPECT_DOUBLE_EQ(tp.qty, 0.01);
    EXPECT_DOUBLE_EQ(tp.price, 750);
    EXPECT_EQ(tp.takeProfit, 750.0);
    EXPECT_FALSE(tp.stopLoss.has_value());
    EXPECT_FALSE(tp.reduceOnly);
    EXPECT_DOUBLE_EQ(tp.createdAt, 1'750'514'941.540);

    const Order sl = binance::parseAlgoOrder(json::parse(R"({
        "algoId":7,"orderType":"STOP_MARKET","side":"BUY","quantity":"0","triggerPrice":"64000","closePosition":true})"));
    EXPECT_EQ(sl.stopLoss, 64000.0);
    EXPECT_FALSE(sl.takeProfit.has_value());
    EXPECT_TRUE(sl.reduceOnly); // close-position
    EXPECT_EQ(sl.side, Side::buy);

    const Order bare = binance::parseAlgoOrder(json::parse(R"({"algoId":8,"triggerPrice":"0"})"));
    EXPECT_FALSE(bare.takeProfit.has_value());
    EXPECT_FALSE(bare.stopLoss.has_value());
}
