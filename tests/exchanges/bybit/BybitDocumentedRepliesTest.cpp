// Every documented Bybit reply example (tests/fixtures/venues/bybit) through the reader that reads
// it, checked against the values written in the example.
#include "exchanges/bybit/BybitWire.h"
#include "fakes/FakeHttpServer.h"
#include "platform/ExchangeError.h"

#include <gtest/gtest.h>

using namespace vellandor;
using namespace vellandor::test;
using nlohmann::json;

namespace {

QByteArray documented(const char *file) { return fixture(QStringLiteral("venues/bybit/") + QString::fromLatin1(file)); }

} // namespace

TEST(BybitDocumentedReplies, AccountRepliesReadAsDocumented)
{
    // Every example passes the reply check (retCode 0).
    json replies[7];
    const char *files[] = {"wallet_balance.json", "position_list.json", "order_realtime.json", "order_create.json",
                           "order_cancel.json",   "order_cancel_all.json", "trading_stop.json"};
    for (int i = 0; i < 7; ++i)
        ASSERT_NO_THROW(replies[i] = bybit::checkReply(200, documented(files[i]))) << files[i];

    // The wallet: account totals; no USDT coin in the example, so the used margin is the
    // account's initial margin.
    Balance balance;
    ASSERT_TRUE(bybit::applyWallet(balance, replies[0]));
    EXPECT_DOUBLE_EQ(balance.equity, 3.31216591);
    EXPECT_DOUBLE_EQ(balance.available, 3.00326056);
    EXPECT_DOUBLE_EQ(balance.usedMargin, 0);
    EXPECT_DOUBLE_EQ(balance.upnl, 0);

    // The position (a cross one, "tradeMode" 0): its margin is "positionIM", its exits sit on the
    // position and read "0.00" when none is set.
    const json &entry = replies[1]["result"]["list"][0];
    ASSERT_EQ(entry["tradeMode"], 0);
    const auto p = bybit::parsePosition(entry);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->id, QStringLiteral("BTCUSD-sell"));
    EXPECT_EQ(p->side, Side::sell);
    EXPECT_DOUBLE_EQ(p->qty, 300);
    EXPECT_DOUBLE_EQ(p->entry, 27464.50441675);
    EXPECT_DOUBLE_EQ(p->mark, 28224.50);
    EXPECT_EQ(p->leverage, 10);
    EXPECT_DOUBLE_EQ(p->margin, 0.00010923);
    EXPECT_GT(p->margin, 0);
    EXPECT_DOUBLE_EQ(p->liqPrice, 0); // "" when there is none
    EXPECT_DOUBLE_EQ(p->upnl, -0.00029413);
    EXPECT_DOUBLE_EQ(p->realized, 0.00013123);
    EXPECT_FALSE(p->takeProfit.has_value());
    EXPECT_FALSE(p->stopLoss.has_value());
    // The same row with exits set shows them.
    json withExits = entry;
    withExits["takeProfit"] = "26000.00";
    withExits["stopLoss"] = "29000.00";
    EXPECT_EQ(bybit::parsePosition(withExits)->takeProfit, 26000.0);
    EXPECT_EQ(bybit::parsePosition(withExits)->stopLoss, 29000.0);

    // The open order.
    const Order o = bybit::parseOrder(replies[2]["result"]["list"][0]);
    EXPECT_EQ(o.id, QStringLiteral("fd4300ae-7847-404e-b947-b46980a4d140"));
    EXPECT_EQ(o.clientId, QStringLiteral("test-000005"));
    EXPECT_EQ(o.symbol, QStringLiteral("ETHUSDT"));
    EXPECT_EQ(o.side, Side::buy);
    EXPECT_EQ(o.type, OrderType::limit);
    EXPECT_DOUBLE_EQ(o.qty, 0.10);
    EXPECT_DOUBLE_EQ(o.filledQty, 0);
    EXPECT_DOUBLE_EQ(o.price, 1600);
    EXPECT_FALSE(o.reduceOnly);
    EXPECT_EQ(o.takeProfit, 2500.0);
    EXPECT_EQ(o.stopLoss, 1500.0);
    EXPECT_DOUBLE_EQ(o.createdAt, 1'684'738'540.559);
    EXPECT_EQ(o.status, OrderStatus::new_); // "New"

    // The write replies carry the ids the adapter reads.
    EXPECT_EQ(bybit::text(replies[3]["result"], "orderId"), std::optional<std::string>("1321003749386327552"));
    EXPECT_EQ(bybit::text(replies[3]["result"], "orderLinkId"), std::optional<std::string>("spot-test-postonly"));
    EXPECT_EQ(bybit::text(replies[4]["result"], "orderId"), std::optional<std::string>("c6f055d9-7f21-4079-913d-e6523a9cfffa"));
    EXPECT_EQ(replies[5]["result"]["list"].size(), 2u);
    EXPECT_TRUE(replies[6]["result"].empty());
}

// The replies an order look-up reads: the open-order example (a query that names the client id
// gets the same shape), the order history, and the venue's error shape.
TEST(BybitDocumentedReplies, OrderLookupRepliesReadAsDocumented)
{
    const json history = bybit::checkReply(200, documented("order_history.json"));
    const Order o = bybit::parseOrder(history["result"]["list"][0]);
    EXPECT_EQ(o.id, QStringLiteral("14bad3a1-6454-43d8-bcf2-5345896cf74d"));
    EXPECT_EQ(o.clientId, QStringLiteral("YLxaWKMiHU"));
    EXPECT_EQ(o.symbol, QStringLiteral("BTCUSDT"));
    EXPECT_EQ(o.side, Side::buy);
    EXPECT_EQ(o.type, OrderType::limit);
    EXPECT_DOUBLE_EQ(o.qty, 0.003);
    EXPECT_DOUBLE_EQ(o.filledQty, 0);
    EXPECT_DOUBLE_EQ(o.price, 26864.40);
    EXPECT_EQ(o.status, OrderStatus::cancelled); // "Cancelled", nothing filled: it never traded
    EXPECT_DOUBLE_EQ(o.createdAt, 1'684'476'068.369);

    // The error shape: "retCode" and "retMsg", no result.
    const QByteArray error = documented("error_reply.json");
    EXPECT_EQ(bybit::retCode(json::parse(error.toStdString())), QStringLiteral("182120"));
    for (bool write : {false, true}) {
        try {
            bybit::checkReply(200, error, write);
            ADD_FAILURE() << "no error";
        } catch (const ExchangeError &e) {
            EXPECT_EQ(e, ExchangeError::api("Please use the repay and no-convert-repay API."));
        }
    }
}
