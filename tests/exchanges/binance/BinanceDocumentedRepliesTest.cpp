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

    // The account example (single-asset mode): equity, available, used margin and open P&L as
    // written. Its one position row is flat, so the total initial margin is the figure.
    Balance balance;
    binance::applyAccount(balance, account, oneWay);
    EXPECT_DOUBLE_EQ(balance.equity, 23.72469206);
    EXPECT_DOUBLE_EQ(balance.available, 23.72469206);
    EXPECT_DOUBLE_EQ(balance.usedMargin, 0);
    EXPECT_DOUBLE_EQ(balance.upnl, 0);
    EXPECT_EQ(binance::positionInitialMargin(account, QStringLiteral("BTCUSDT"), QStringLiteral("BOTH")), 0.0);
    EXPECT_FALSE(binance::positionInitialMargin(account, QStringLiteral("ETHUSDT"), QStringLiteral("BOTH")).has_value());

    // The Query Order example: the order as the venue holds it, its status read.
    const Order queried = binance::parseOrder(documented("order_query.json"));
    EXPECT_EQ(queried.id, QStringLiteral("1573346959"));
    EXPECT_EQ(queried.clientId, QStringLiteral("abc"));
    EXPECT_EQ(queried.symbol, QStringLiteral("BTCUSDT"));
    EXPECT_EQ(queried.side, Side::buy);
    EXPECT_EQ(queried.status, OrderStatus::new_);
    EXPECT_DOUBLE_EQ(queried.qty, 0.40);
    EXPECT_DOUBLE_EQ(queried.filledQty, 0);
    EXPECT_DOUBLE_EQ(queried.createdAt, 1'579'276'756.075);
    struct StatusCase {
        const char *text;
        OrderStatus status;
    };
    for (const StatusCase &c : {StatusCase{"NEW", OrderStatus::new_}, StatusCase{"PARTIALLY_FILLED", OrderStatus::partial},
                                StatusCase{"FILLED", OrderStatus::filled}, StatusCase{"CANCELED", OrderStatus::cancelled},
                                StatusCase{"EXPIRED", OrderStatus::cancelled},
                                StatusCase{"EXPIRED_IN_MATCH", OrderStatus::cancelled},
                                StatusCase{"REJECTED", OrderStatus::rejected}}) {
        json row = documented("order_query.json");
        row["status"] = c.text;
        EXPECT_EQ(binance::parseOrder(row).status, c.status) << c.text;
    }

    // Write replies and cancel replies are no refusals ("code" 200, as a number or a text).
    for (const char *file : {"order_new.json", "order_cancel.json", "order_query.json", "algoOrder_new.json",
                             "algoOrder_cancel.json", "allOpenOrders_cancel.json"})
        EXPECT_NO_THROW(binance::checkRefusal(fixture(QStringLiteral("venues/binance/") + QString::fromLatin1(file)), {}, true))
            << file;
    // The error payloads: "Order does not exist." is a refusal; the venue's own time-out leaves a
    // write unknown, and is a refusal of a read.
    const QByteArray noSuchOrder = fixture(QStringLiteral("venues/binance/error_noSuchOrder.json"));
    const QByteArray timeout = fixture(QStringLiteral("venues/binance/error_timeout.json"));
    EXPECT_EQ(binance::refusalCode(json::parse(noSuchOrder.toStdString())), binance::orderNotFoundCode);
    const auto thrown = [](const QByteArray &body, bool write) {
        try {
            binance::checkRefusal(body, {}, write);
        } catch (const ExchangeError &e) {
            return e;
        }
        return ExchangeError::notImplemented(QStringLiteral("nothing thrown"));
    };
    EXPECT_EQ(thrown(noSuchOrder, false), ExchangeError::api(QStringLiteral("Order does not exist.")));
    const QString timeoutText = QStringLiteral(
        "Timeout waiting for response from backend server. Send status unknown; execution status unknown.");
    EXPECT_EQ(thrown(timeout, true), ExchangeError::outcomeUnknown(timeoutText));
    EXPECT_EQ(thrown(timeout, false), ExchangeError::api(timeoutText));
}

TEST(BinanceDocumentedReplies, AnIsolatedPositionHoldsItsOwnMarginAndCountsInUsedMargin)
{
    // The documented account (single-asset mode) and one-way position replies, whose BTCUSDT row
    // is an isolated one, made a long of 0.010 (values changed, fields as documented). The
    // account's "totalInitialMargin" is "useless with isolated positions": left at the example's
    // 0, it must not be the used margin.
    json account = documented("account.json");
    ASSERT_EQ(account["positions"][0]["isolated"], true);
    account["positions"][0]["positionAmt"] = "0.010";
    account["positions"][0]["initialMargin"] = "6.50000000";
    account["positions"][0]["positionInitialMargin"] = "6.50000000";
    account["positions"][0]["openOrderInitialMargin"] = "1.25000000";
    // A cross short of ETHUSDT next to it: a row of the same documented shape.
    json cross = account["positions"][0];
    cross["symbol"] = "ETHUSDT";
    cross["isolated"] = false;
    cross["positionAmt"] = "-0.5";
    cross["initialMargin"] = "20.50000000";
    cross["positionInitialMargin"] = "20.00000000";
    cross["openOrderInitialMargin"] = "0.50000000";
    account["positions"].push_back(cross);

    json risk = documented("positionRisk_oneway.json");
    ASSERT_EQ(risk[0]["marginType"], "isolated");
    risk[0]["positionAmt"] = "0.010";
    risk[0]["entryPrice"] = "65000.0";
    risk[0]["markPrice"] = "65100.0";
    risk[0]["unRealizedProfit"] = "1.00000000";
    risk[0]["isolatedMargin"] = "7.50000000";
    risk[0]["isolatedWallet"] = "6.5";

    // The position shows the margin it holds, not the account's initial margin of it.
    const auto lists = binance::readAccountLists(account, risk, json::array(), json::array());
    ASSERT_EQ(lists.positions.size(), 1u);
    EXPECT_DOUBLE_EQ(lists.positions[0].margin, 7.5);

    struct Case {
        const char *name;
        json account, risk;
        double used;
    };
    json allCross = account;
    allCross["positions"][0]["isolated"] = false;
    allCross["totalInitialMargin"] = "28.25000000";
    json huge = account;
    huge["positions"][1]["initialMargin"] = "1e308";
    json twoHuge = huge;
    twoHuge["positions"].push_back(huge["positions"][1]);
    const Case cases[] = {
        // the cross row's position and open orders, the isolated position's own margin and its
        // open orders
        {"isolated, its positionRisk row read", account, risk, 20.5 + 7.5 + 1.25},
        // another contract's isolated position (no positionRisk row): the account's figure of it
        {"isolated, no positionRisk row", account, json::array(), 20.5 + 6.5 + 1.25},
        {"all cross: the account's total", allCross, risk, 28.25},
        {"a sum past the largest double", twoHuge, risk, 0},
    };
    for (const Case &c : cases) {
        Balance balance;
        binance::applyAccount(balance, c.account, c.risk);
        EXPECT_DOUBLE_EQ(balance.usedMargin, c.used) << c.name;
        EXPECT_DOUBLE_EQ(binance::usedMargin(c.account, c.risk), c.used) << c.name;
    }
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
