// Every documented Binance reply example (tests/fixtures/venues/binance) through the reader that
// reads it, checked against the values written in the example.
#include "exchanges/binance/BinanceWire.h"
#include "fakes/FakeHttpServer.h"

#include <gtest/gtest.h>

using namespace vellandor;
using namespace vellandor::test;
using nlohmann::json;

namespace {

json documented(const char *file)
{
    return json::parse(fixture(QStringLiteral("venues/binance/") + QString::fromLatin1(file)).toStdString());
}

} // namespace

TEST(BinanceDocumentedReplies, PositionsAccountAndOrdersReadAsDocumented)
{
    const json account = documented("account.json");
    const json oneWay = documented("positionRisk_oneway.json");
    const json hedge = documented("positionRisk_hedge.json");
    const json algo = documented("openAlgoOrders.json");
    const json orders = documented("openOrders.json");

    // The one-way example is a flat row: no position.
    EXPECT_FALSE(binance::parsePosition(oneWay[0]).has_value());

    // The hedge-mode example's cross long of 0.001 (its short side is flat).
    binance::AccountLists lists = binance::readAccountLists(account, hedge, orders, algo);
    ASSERT_EQ(lists.positions.size(), 1u);
    const Position &p = lists.positions[0];
    EXPECT_EQ(p.id, QStringLiteral("BTCUSDT-buy"));
    EXPECT_DOUBLE_EQ(p.qty, 0.001);
    EXPECT_DOUBLE_EQ(p.entry, 22185.2);
    EXPECT_DOUBLE_EQ(p.mark, 21123.05052574);
    EXPECT_DOUBLE_EQ(p.upnl, -1.06214947);
    EXPECT_DOUBLE_EQ(p.liqPrice, 19731.45529116);
    EXPECT_EQ(p.leverage, 4);
    // The account example's row is the one-way (BOTH) side of BTCUSDT: not this LONG side, whose
    // margin is then the row's own "isolatedMargin".
    EXPECT_DOUBLE_EQ(p.margin, 0);
    // No stop or take-profit: the documented algo order is a BNBUSDT take-profit that does not
    // close a position.
    EXPECT_FALSE(p.takeProfit.has_value());
    EXPECT_FALSE(p.stopLoss.has_value());

    // The documented open order (a trailing stop) and algo order, listed in that order.
    ASSERT_EQ(lists.orders.size(), 2u);
    const Order &plain = lists.orders[0];
    EXPECT_EQ(plain.id, QStringLiteral("1917641"));
    EXPECT_EQ(plain.clientId, QStringLiteral("abc"));
    EXPECT_EQ(plain.symbol, QStringLiteral("BTCUSDT"));
    EXPECT_EQ(plain.side, Side::buy);
    EXPECT_EQ(plain.type, OrderType::limit);
    EXPECT_DOUBLE_EQ(plain.qty, 0.40);
    EXPECT_DOUBLE_EQ(plain.filledQty, 0);
    EXPECT_DOUBLE_EQ(plain.price, 0);
    EXPECT_FALSE(plain.reduceOnly);
    EXPECT_DOUBLE_EQ(plain.createdAt, 1'579'276'756.075);
    const Order &conditional = lists.orders[1];
    EXPECT_EQ(conditional.id, QStringLiteral("2148627"));
    EXPECT_EQ(conditional.clientId, QStringLiteral("MRumok0dkhrP4kCm12AHaB"));
    EXPECT_EQ(conditional.symbol, QStringLiteral("BNBUSDT"));
    EXPECT_EQ(conditional.side, Side::sell);
    EXPECT_DOUBLE_EQ(conditional.qty, 0.01);
    EXPECT_DOUBLE_EQ(conditional.price, 750);
    EXPECT_EQ(conditional.takeProfit, 750.0);
    EXPECT_FALSE(conditional.reduceOnly);
    EXPECT_DOUBLE_EQ(conditional.createdAt, 1'750'514'941.540);
    ASSERT_TRUE(lists.algoIds.has_value());
    EXPECT_EQ(*lists.algoIds, (std::set<QString>{QStringLiteral("2148627")}));

    // The account example: equity, available, used margin and open P&L as written.
    Balance balance;
    binance::applyAccount(balance, account);
    EXPECT_DOUBLE_EQ(balance.equity, 126.72469206);
    EXPECT_DOUBLE_EQ(balance.available, 126.72469206);
    EXPECT_DOUBLE_EQ(balance.usedMargin, 0);
    EXPECT_DOUBLE_EQ(balance.upnl, 0);
    EXPECT_EQ(binance::positionInitialMargin(account, QStringLiteral("BTCUSDT"), QStringLiteral("BOTH")), 0.0);
    EXPECT_FALSE(binance::positionInitialMargin(account, QStringLiteral("ETHUSDT"), QStringLiteral("BOTH")).has_value());

    // Write replies and cancel replies are no refusals ("code" 200, as a number or a text).
    for (const char *file : {"order_new.json", "order_cancel.json", "algoOrder_new.json", "algoOrder_cancel.json",
                             "allOpenOrders_cancel.json"})
        EXPECT_NO_THROW(binance::checkRefusal(fixture(QStringLiteral("venues/binance/") + QString::fromLatin1(file)), {}))
            << file;
}

TEST(BinanceDocumentedReplies, ACrossPositionShowsItsInitialMarginAndTheVenuesExits)
{
    // The documented hedge-mode cross long, with the account's row for that side and the
    // documented algo order made the long's close-position exits (values changed, fields as
    // documented).
    json account = documented("account.json");
    account["positions"][0]["positionSide"] = "LONG";
    account["positions"][0]["positionAmt"] = "0.001";
    account["positions"][0]["positionInitialMargin"] = "5.28076263";
    const json hedge = documented("positionRisk_hedge.json");
    ASSERT_EQ(hedge[0]["marginType"], "cross");
    ASSERT_EQ(hedge[0]["isolatedMargin"], "0.00000000");

    json algo = json::array();
    const json row = documented("openAlgoOrders.json")[0];
    const auto exit = [&row](const char *type, const char *side, const char *trigger) {
        json r = row;
        r["symbol"] = "BTCUSDT";
        r["orderType"] = type;
        r["side"] = side;
        r["triggerPrice"] = trigger;
        r["closePosition"] = true;
        return r;
    };
    algo.push_back(exit("TAKE_PROFIT_MARKET", "SELL", "25000.0"));
    algo.push_back(exit("STOP_MARKET", "SELL", "20500.0"));
    algo.push_back(exit("STOP_MARKET", "SELL", "20800.0")); // two stops: the tighter one fires first
    algo.push_back(exit("STOP_MARKET", "BUY", "23000.0"));  // the other direction's
    json partial = exit("STOP_MARKET", "SELL", "21000.0");
    partial["closePosition"] = false; // closes part of the position only
    algo.push_back(partial);

    const auto lists = binance::readAccountLists(account, hedge, json::array(), algo);
    ASSERT_EQ(lists.positions.size(), 1u);
    EXPECT_DOUBLE_EQ(lists.positions[0].margin, 5.28076263);
    EXPECT_GT(lists.positions[0].margin, 0);
    EXPECT_EQ(lists.positions[0].takeProfit, 25000.0);
    EXPECT_EQ(lists.positions[0].stopLoss, 20800.0);

    // A short's exits are buys: its stop is the lowest buy stop.
    json shortRow = hedge[0];
    shortRow["positionAmt"] = "-0.001";
    shortRow["positionSide"] = "SHORT";
    const auto shortLists = binance::readAccountLists(account, json::array({shortRow}), json::array(), algo);
    ASSERT_EQ(shortLists.positions.size(), 1u);
    EXPECT_EQ(shortLists.positions[0].stopLoss, 23000.0);
    EXPECT_FALSE(shortLists.positions[0].takeProfit.has_value());
    EXPECT_DOUBLE_EQ(shortLists.positions[0].margin, 0) << "the account's LONG row is not this side";
}
