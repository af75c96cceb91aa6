// Every BingX reply example of the venue's own documentation (tests/fixtures/venues/bingx, see
// SOURCES.md there) read by the reader that reads it, with the values written in the example.

#include "exchanges/bingx/BingXWire.h"
#include "fakes/bingx/FakeBingX.h"
#include "services/CandleBook.h"
#include "services/TickerBook.h"
#include "services/arb/ArbClients.h"

#include <gtest/gtest.h>

using namespace vellandor;
using namespace vellandor::bingx;
using vellandor::test::FakeBingX;

namespace {

Json doc(const char *name) { return FakeBingX::documented(QString::fromLatin1(name)); }

} // namespace

TEST(BingXDocumentedReplies, PremiumIndexAsObjectAndAsList)
{
    // The list carries every contract: the connected one's row is read, whichever its place.
    struct Case {
        const char *file, *symbol;
        double mark, index, funding;
    };
    for (const Case &c : {Case{"premiumIndex_object", "BTC-USDT", 16884.5, 16886.9, 0.0001},
                          Case{"premiumIndex_list", "BTC-USDT", 16884.5, 16886.9, 0.0001},
                          Case{"premiumIndex_list", "ETH-USDT", 1220.94, 1220.68, -0.0001}}) {
        EngineSnapshot s;
        mergePublic(s, Json::object(), doc(c.file), Json::object(), QString::fromLatin1(c.symbol));
        EXPECT_EQ(s.ticker.mark, c.mark) << c.file << ' ' << c.symbol;
        EXPECT_EQ(s.ticker.index, c.index) << c.file << ' ' << c.symbol;
        EXPECT_DOUBLE_EQ(s.ticker.funding, c.funding) << c.file << ' ' << c.symbol;
        EXPECT_EQ(s.ticker.nextFunding, 1672041600.0) << c.file << ' ' << c.symbol; // 2022-12-26 08:00 UTC
    }
    // A list without the contract, or an object of another contract, changes nothing.
    for (const char *symbol : {"SOL-USDT", "ETH-USDT"}) {
        EngineSnapshot s;
        s.ticker.mark = 7;
        s.ticker.nextFunding = 9;
        mergePublic(s, Json::object(), doc(std::string_view(symbol) == "SOL-USDT" ? "premiumIndex_list" : "premiumIndex_object"),
                    Json::object(), QString::fromLatin1(symbol));
        EXPECT_EQ(s.ticker.mark, 7) << symbol;
        EXPECT_EQ(s.ticker.nextFunding, 9) << symbol;
    }
    // The arbitrage feed reads the same list.
    const ArbPerps perps = BingXArbPublicClient::readPremiumIndex(doc("premiumIndex_list"), {QStringLiteral("ETHUSDT")}, 5);
    ASSERT_EQ(perps.count(QStringLiteral("ETHUSDT")), 1u);
    EXPECT_EQ(perps.at(QStringLiteral("ETHUSDT")).mark, 1220.94);
    EXPECT_EQ(perps.at(QStringLiteral("ETHUSDT")).nextFunding, 1672041600.0);
}

TEST(BingXDocumentedReplies, TickerChangeIsTheVenuesPercentage)
{
    // "priceChangePercent" 0.31 where (last - open) / open would give 0.29 %.
    EngineSnapshot s;
    mergePublic(s, Json::object(), Json::object(), doc("ticker_object"), QStringLiteral("BTC-USDT"));
    EXPECT_EQ(s.ticker.last, 16880.5);
    EXPECT_EQ(s.ticker.high24h, 16897.5);
    EXPECT_EQ(s.ticker.low24h, 16726.0);
    EXPECT_EQ(s.ticker.volume24h, 245870.1692);
    EXPECT_DOUBLE_EQ(s.ticker.change24h, 0.0031);

    // The watchlist and depth windows read the same figure.
    const auto single = TickerBook::readSingle(ExchangeID::bingx, doc("ticker_object"));
    ASSERT_TRUE(single);
    EXPECT_EQ(single->last, 16880.5);
    EXPECT_DOUBLE_EQ(single->change24h, 0.0031);
    EXPECT_DOUBLE_EQ(TickerBook::readBook(ExchangeID::bingx, doc("depth"), doc("ticker_object"), 0).ticker.change24h, 0.0031);

    // The list of every contract (asked without a symbol), as the watchlist reads it.
    const auto quotes = TickerBook::readBulk(ExchangeID::bingx, doc("ticker_list"), {"QNTUSDT", "VETUSDT"});
    ASSERT_EQ(quotes.size(), 2u);
    EXPECT_EQ(quotes.at("QNTUSDT").last, 106.39);
    EXPECT_DOUBLE_EQ(quotes.at("QNTUSDT").change24h, 0.0038);
    EXPECT_EQ(quotes.at("VETUSDT").last, 0.01612);
    EXPECT_DOUBLE_EQ(quotes.at("VETUSDT").change24h, -0.0062);
}

TEST(BingXDocumentedReplies, DepthInBothRowForms)
{
    // REST: [price, quantity] rows.
    EngineSnapshot s;
    mergePublic(s, doc("depth"), Json::object(), Json::object(), QStringLiteral("BTC-USDT"));
    ASSERT_EQ(s.book.bids.size(), 5u);
    ASSERT_EQ(s.book.asks.size(), 5u);
    EXPECT_EQ(s.book.bids.front(), (BookLevel{16880.5, 1083739}));
    EXPECT_EQ(s.book.asks.front(), (BookLevel{16881.0, 1518457}));
    EXPECT_EQ(s.book.asks.back(), (BookLevel{16883.0, 948166}));
    const auto book = TickerBook::readBook(ExchangeID::bingx, doc("depth"), doc("ticker_object"), 0).book;
    EXPECT_EQ(book.bids, s.book.bids);

    // Stream: {"p", "v"} objects, numbers unquoted.
    const StreamMessage m = readStream(QString::fromStdString(doc("ws_depth_objects").dump()), 0);
    ASSERT_EQ(m.kind, StreamMessage::Kind::depth);
    ASSERT_EQ(m.asks.size(), 6u);
    ASSERT_EQ(m.bids.size(), 6u);
    EXPECT_EQ(m.asks.front(), (BookLevel{5319.94, 0.05483456}));
    EXPECT_EQ(m.bids[2], (BookLevel{5320.39, 1.16307999}));
    // The depth window reads that form too.
    EXPECT_EQ(TickerBook::readBook(ExchangeID::bingx, doc("ws_depth_objects"), Json::object(), 0).book.asks.front(),
              (BookLevel{5319.94, 0.05483456}));
}

TEST(BingXDocumentedReplies, RecentTradesOldestFirst)
{
    const auto prints = seedTrades(doc("trades"));
    ASSERT_EQ(prints.size(), 2u);
    EXPECT_EQ(prints[0].price, 16884.0);
    EXPECT_EQ(prints[0].qty, 1.9190);
    EXPECT_TRUE(prints[0].isBuy); // "isBuyerMaker" false: the buyer took
    EXPECT_EQ(prints[1].price, 16885.0);
    EXPECT_FALSE(prints[1].isBuy);
    EXPECT_EQ(prints[1].ts, 1672025549.368);
}

TEST(BingXDocumentedReplies, KlinesAsRowsAndAsTheLatestObject)
{
    const auto rows = CandleBook::read(ExchangeID::bingx, doc("klines_list"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].openTime, 1666583700.0);
    EXPECT_EQ(rows[0].open, 19396.8);
    EXPECT_EQ(rows[1].close, 19379.0);
    EXPECT_EQ(rows[1].volume, 167.44);

    // Asked without a start and an end, the venue answers the latest candle alone.
    const auto latest = CandleBook::read(ExchangeID::bingx, doc("klines_latest_object"));
    ASSERT_EQ(latest.size(), 1u);
    EXPECT_EQ(latest[0].openTime, 1672026300.0);
    EXPECT_EQ(latest[0].open, 16879.5);
    EXPECT_EQ(latest[0].high, 16880.0);
    EXPECT_EQ(latest[0].low, 16876.5);
    EXPECT_EQ(latest[0].close, 16877.0);
    EXPECT_EQ(latest[0].volume, 428.44);
}

TEST(BingXDocumentedReplies, AccountBalancePositionsAndOpenOrders)
{
    const AccountCycle c = readAccount(doc("balance"), doc("positions"), doc("openOrders"));
    EngineSnapshot s;
    applyAccount(s, c);
    EXPECT_EQ(s.balance.equity, 15.6128);
    EXPECT_EQ(s.balance.available, 15.6128);
    EXPECT_EQ(s.balance.usedMargin, 0);

    ASSERT_EQ(s.positions.size(), 1u);
    const Position &p = s.positions[0];
    EXPECT_EQ(p.symbol, "BNBUSDT");
    EXPECT_EQ(p.side, Side::sell);
    EXPECT_EQ(p.qty, 0.20);
    EXPECT_EQ(p.entry, 246.43);
    EXPECT_EQ(p.leverage, 5);
    EXPECT_EQ(p.margin, 9.7914); // "initialMargin"
    EXPECT_EQ(p.liqPrice, 294.17);
    EXPECT_EQ(p.upnl, -0.0653);
    EXPECT_EQ(p.realized, -0.0251);
    EXPECT_FALSE(p.stopLoss); // the documented orders are another contract's
    EXPECT_FALSE(p.takeProfit);

    // The same position held on cross margin still shows its initial margin.
    Json cross = doc("positions");
    cross["data"][0]["isolated"] = false;
    const AccountCycle crossCycle = readAccount(doc("balance"), cross, doc("openOrders"));
    ASSERT_EQ(crossCycle.positions.size(), 1u);
    EXPECT_GT(crossCycle.positions[0].margin, 0);
    EXPECT_EQ(crossCycle.positions[0].margin, 9.7914);

    ASSERT_EQ(s.orders.size(), 2u);
    EXPECT_EQ(s.orders[0].id, "1597783850786750464");
    EXPECT_EQ(s.orders[0].symbol, "LINKUSDT");
    EXPECT_EQ(s.orders[0].side, Side::buy);
    EXPECT_EQ(s.orders[0].qty, 5.0);
    EXPECT_EQ(s.orders[0].price, 5.0);
    EXPECT_EQ(s.orders[1].id, "1597783835095859200");
    EXPECT_EQ(s.orders[1].price, 9.0);
    EXPECT_EQ(s.orders[1].createdAt, 1669776326.0);
}

TEST(BingXDocumentedReplies, CloseAllAndCancelAllFailedLists)
{
    EXPECT_FALSE(failedEntries(doc("closeAllPositions"))); // "failed": null
    EXPECT_FALSE(failedEntries(doc("cancelAllOpenOrders")));
    // No failed list is printed; the page's table names the fields of an entry.
    const Json failed = FakeBingX::withFailed(doc("cancelAllOpenOrders"), {{111111, 80012, "service unavailable"},
                                                                            {222222, 80016, ""}});
    EXPECT_EQ(failedEntries(failed), QStringLiteral("111111 (service unavailable), 222222 (80016)"));
}

TEST(BingXDocumentedReplies, PositionExitsAreTheOpenExitOrdersOfTheClosingSide)
{
    // The documented open-order row, with the values of a take-profit or stop on BTC-USDT.
    const auto order = [](const char *type, const char *side, const char *trigger, const char *symbol = "BTC-USDT",
                          const char *positionSide = "BOTH") {
        return FakeBingX::documentedOrder(
            {{"type", type}, {"side", side}, {"stopPrice", trigger}, {"symbol", symbol}, {"positionSide", positionSide}});
    };
    struct Case {
        const char *name;
        const char *amount;
        std::vector<Json> orders;
        std::optional<double> takeProfit, stopLoss;
    };
    const std::vector<Case> cases{
        {"long: its sell stop and take-profit", "0.3",
         {order("STOP_MARKET", "SELL", "63000"), order("TAKE_PROFIT_MARKET", "SELL", "70000")}, 70000, 63000},
        {"long: of two stops the higher, of two take-profits the lower", "0.3",
         {order("STOP_MARKET", "SELL", "62000"), order("STOP", "SELL", "63000"), order("TAKE_PROFIT", "SELL", "71000"),
          order("TAKE_PROFIT_MARKET", "SELL", "70000")},
         70000, 63000},
        {"long: a buy stop, another contract's stop, a short's stop and an empty trigger are not its exits", "0.3",
         {order("STOP_MARKET", "BUY", "66000"), order("STOP_MARKET", "SELL", "3000", "ETH-USDT"),
          order("STOP_MARKET", "SELL", "64000", "BTC-USDT", "SHORT"), order("STOP_MARKET", "SELL", ""),
          order("LIMIT", "SELL", "64500")},
         std::nullopt, std::nullopt},
        {"short: its buy stops, the lower one", "-0.3",
         {order("STOP_MARKET", "BUY", "67000"), order("STOP_MARKET", "BUY", "66500"),
          order("TAKE_PROFIT_MARKET", "BUY", "60000")},
         60000, 66500},
    };
    for (const Case &c : cases) {
        Json positions = doc("positions");
        positions["data"] = Json::array({FakeBingX::documentedPosition({{"symbol", "BTC-USDT"}, {"positionAmt", c.amount}})});
        Json orders = doc("openOrders");
        orders["data"]["orders"] = Json(c.orders);
        const AccountCycle cycle = readAccount(doc("balance"), positions, orders);
        ASSERT_EQ(cycle.positions.size(), 1u) << c.name;
        EXPECT_EQ(cycle.positions[0].takeProfit, c.takeProfit) << c.name;
        EXPECT_EQ(cycle.positions[0].stopLoss, c.stopLoss) << c.name;
    }
}

TEST(BingXDocumentedReplies, TheTickerRowIsTheContractsOwn)
{
    // The list of every contract: the connected contract's row, never the first one.
    Json list = doc("ticker_list");
    list["data"][1]["symbol"] = "BTC-USDT";
    EngineSnapshot s;
    mergePublic(s, Json::object(), Json::object(), list, QStringLiteral("BTC-USDT"));
    EXPECT_EQ(s.ticker.last, 0.01612);
    EXPECT_DOUBLE_EQ(s.ticker.change24h, -0.0062);
    // A row of another contract only: nothing of it is taken.
    EngineSnapshot other;
    other.ticker.high24h = 3;
    mergePublic(other, Json::object(), Json::object(), doc("ticker_object"), QStringLiteral("ETH-USDT"));
    EXPECT_EQ(other.ticker.high24h, 3);
    EXPECT_EQ(other.ticker.change24h, 0);
}

// The replies of a new order and of an order look-up, and the venue's error shape.
TEST(BingXDocumentedReplies, PlaceQueryOrderAndErrorReplies)
{
    OrderRequest r;
    r.symbol = "BTCUSDT";
    r.type = OrderType::limit;
    r.qty = 1;
    r.price = 16000;
    r.clientId = "VD7Q2M9XK4B1T8C3N6P0R5S2";
    // The printed reply names no client id: the order keeps the one it was sent with.
    const Order placed = placedOrder(r, checkReply(QByteArray::fromStdString(doc("order").dump()), true), 5);
    EXPECT_EQ(placed.id, QStringLiteral("1590973236294713344"));
    EXPECT_EQ(placed.clientId, r.clientId);

    const std::optional<Order> queried = queriedOrder(doc("queryOrder"));
    ASSERT_TRUE(queried.has_value());
    EXPECT_EQ(queried->id, QStringLiteral("1597597642269917184"));
    EXPECT_EQ(queried->symbol, QStringLiteral("BTCUSDT"));
    EXPECT_EQ(queried->side, Side::sell);
    EXPECT_EQ(queried->type, OrderType::limit); // TAKE_PROFIT_MARKET: any type but MARKET
    EXPECT_DOUBLE_EQ(queried->qty, 1);
    EXPECT_DOUBLE_EQ(queried->filledQty, 0);
    EXPECT_EQ(queried->status, OrderStatus::filled);
    EXPECT_DOUBLE_EQ(queried->createdAt, 1669731935.0);
    // With the client id the venue keeps: the desk's spelling.
    EXPECT_EQ(queriedOrder(FakeBingX::documentedQueriedOrder({{"clientOrderId", "vd7q2m9xk4b1t8c3n6p0r5s2"}}))->clientId,
              QStringLiteral("VD7Q2M9XK4B1T8C3N6P0R5S2"));
    // A reply without an order holds none.
    EXPECT_FALSE(queriedOrder(doc("balance")).has_value());

    // The error shape: "code", "msg", "data" null.
    const QByteArray error = QByteArray::fromStdString(doc("error_rateLimit").dump());
    EXPECT_EQ(codeText(doc("error_rateLimit")), QStringLiteral("100410"));
    for (bool write : {false, true}) {
        try {
            checkReply(error, write);
            ADD_FAILURE() << "no error";
        } catch (const ExchangeError &e) {
            EXPECT_EQ(e, ExchangeError::api(QStringLiteral("Request rate limit exceeded...")));
        }
    }
}
