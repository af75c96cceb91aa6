#include "fakes/bitget/FakeBitget.h"

#include "services/LiveCrypto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

namespace vellandor::test {

namespace {
std::string s(const QString &text) { return text.toStdString(); }

// A documented reply's "data".
FakeBitget::Json documented(const char *name)
{
    return FakeBitget::documentedReply(QString::fromUtf8(name))["data"];
}

// A documented reply's "data" with the list under `key` emptied: the standing reply of a read
// that finds nothing (no orders, no positions, nothing failed).
FakeBitget::Json documentedEmptied(const char *name, const char *key)
{
    FakeBitget::Json data = documented(name);
    data[key] = FakeBitget::Json::array();
    return data;
}
} // namespace

FakeBitget::FakeBitget()
{
    // Every standing reply is the venue's documented example; only lists the desk reads as the
    // account's own (orders, plans) stand empty.
    setData(depthPath, documented("merge-depth.json"));
    setData(fundRatePath, documented("current-fund-rate.json"));
    setData(tickerPath, documented("ticker.json"));
    setData(fillsPath, documented("fills.json"));
    // The account list as documented; the single account in one-way mode (the desk trades no
    // other).
    setData(accountsPath, documented("accounts.json"));
    setData(accountPath, documentedAccount());
    setData(positionsPath, Json::array());
    setData(ordersPath, documentedEmptied("orders-pending.json", "entrustedList"));
    setData(placePath, documented("place-order.json"));
    setData(cancelPath, documented("cancel-order.json"));
    // Cancel-all and close-all: what went through stands, nothing failed.
    setData(cancelAllPath, documentedEmptied("cancel-all-orders.json", "failureList"));
    setData(closePath, documentedEmptied("close-positions.json", "failureList"));
    setData(tpslPath, documented("place-tpsl-order.json"));
    setData(modifyTpslPath, documented("modify-tpsl-order.json"));
    setData(planPendingPath, documentedEmptied("orders-plan-pending.json", "entrustedList"));
    setData(cancelPlanPath, documentedEmptied("cancel-plan-order.json", "failureList"));

    // The order look-up answers the orders the venue holds, as documented; any other id is one it
    // holds no order under.
    http.setHandler("GET", orderDetailPath, [this](const RecordedRequest &r) {
        if (unifiedAccount)
            return FakeReply::json(unifiedAccountRefusal());
        const auto held = heldOrders.find(r.queryValue(QStringLiteral("clientOid")).toStdString());
        if (held == heldOrders.end())
            return FakeReply::json(fixture(QStringLiteral("venues/bitget/error-order-not-found.json")));
        Json reply = documentedReply(QStringLiteral("order-detail.json"));
        reply["data"] = held->second;
        return FakeReply::json(QByteArray::fromStdString(reply.dump()));
    });

    for (const QString &path : {uSettingsPath, uAssetsPath, uPositionsPath, uOrdersPath, uExitsPath, uPlacePath,
                                uCancelPath, uCancelAllPath, uClosePath, uPlaceExitPath, uModifyExitPath,
                                uCancelExitPath, uOrderInfoPath})
        refuse(path, QStringLiteral("25245"), QStringLiteral("The account is not the unified account mode"));

    // The venue's heartbeat: a plain "ping" is answered by a plain "pong".
    ws.setAutoReply([](const QString &text) -> std::optional<QString> {
        if (text == bitget::pingText)
            return bitget::pongText;
        return std::nullopt;
    });
}

QByteArray FakeBitget::unifiedAccountRefusal()
{
    const Json reply{{"code", "40085"},
                     {"msg", "You are in Unified Account mode, and the Classic Account API is not supported"},
                     {"requestTime", 1700000000000LL},
                     {"data", nullptr}};
    return QByteArray::fromStdString(reply.dump());
}

const QByteArray FakeBitget::unilateralRefusal =
    R"({"code":"40774","msg":"The order type for unilateral position must also be the unilateral position type.","data":null})";

FakeBitget::Json FakeBitget::documentedReply(const QString &name)
{
    return Json::parse(fixture(QStringLiteral("venues/bitget/") + name).toStdString());
}

FakeBitget::Json FakeBitget::documentedAccount()
{
    Json account = documentedReply(QStringLiteral("single-account.json"))["data"];
    account["posMode"] = "one_way_mode";
    return account;
}

void FakeBitget::setUnifiedAccount()
{
    unifiedAccount = true;
    // A reduce-only order with preset exits is refused whole, whatever a test scripted (25612).
    http.setGuard([](const RecordedRequest &r) -> std::optional<FakeReply> {
        if (r.method != "POST" || r.path != uPlacePath)
            return std::nullopt;
        const Json body = Json::parse(r.body.toStdString(), nullptr, false);
        if (!body.is_object() || body.value("reduceOnly", std::string()) != "yes"
            || !(body.contains("takeProfit") || body.contains("stopLoss")))
            return std::nullopt;
        const Json refusal{{"code", "25612"},
                           {"msg", "Only opening orders are allowed to have preset take-profit and stop-loss"},
                           {"requestTime", 1700000000000LL},
                           {"data", nullptr}};
        return FakeReply::json(QByteArray::fromStdString(refusal.dump()));
    });
    for (const QString &path : {accountsPath, accountPath, positionsPath, ordersPath, placePath, cancelPath,
                                cancelAllPath, closePath, tpslPath, modifyTpslPath, planPendingPath, cancelPlanPath})
        http.setReply("", path, FakeReply::json(unifiedAccountRefusal()));
    http.setHandler("GET", uOrderInfoPath, [this](const RecordedRequest &r) {
        const auto held = heldOrders.find(r.queryValue(QStringLiteral("clientOid")).toStdString());
        if (held == heldOrders.end())
            return FakeReply::json(fixture(QStringLiteral("venues/bitget/uta-error-order-not-found.json")));
        Json reply = documentedReply(QStringLiteral("uta-order-info.json"));
        reply["data"] = held->second;
        return FakeReply::json(QByteArray::fromStdString(reply.dump()));
    });
    setData(uSettingsPath, documented("uta-settings.json"));
    setData(uAssetsPath, documented("uta-assets.json"));
    setData(uPositionsPath, documentedEmptied("uta-current-position.json", "list"));
    setData(uOrdersPath, documentedEmptied("uta-unfilled-orders.json", "list"));
    setData(uExitsPath, Json::array());
    setData(uPlacePath, documented("uta-place-order.json"));
    setData(uCancelPath, documented("uta-cancel-order.json"));
    setData(uCancelAllPath, documentedEmptied("uta-cancel-symbol-order.json", "list"));
    setData(uClosePath, documentedEmptied("uta-close-positions.json", "list"));
    setData(uPlaceExitPath, documented("uta-place-strategy-order.json"));
    setData(uModifyExitPath, documented("uta-modify-strategy-order.json"));
    setData(uCancelExitPath, documented("uta-cancel-strategy-order.json"));
}

void FakeBitget::keepStrategyOrders()
{
    // Each kept exit has the documented row's fields.
    const Json documentedRow = documentedReply(QStringLiteral("uta-unfilled-strategy-orders.json"))["data"][0];
    const auto setLeg = [](Json &row, const Json &body, const char *price, const char *trigger, const char *type) {
        if (!body.contains(price))
            return;
        row[price] = body[price];
        row[trigger] = body.value(trigger, std::string("market"));
        row[type] = body.value(type, std::string("market"));
        // A limit leg closes at its limit price; a market leg has none.
        const std::string limit = std::string(price) == "takeProfit" ? "tpLimitPrice" : "slLimitPrice";
        row[limit] = row[type] == "limit" ? body.value(limit, std::string()) : std::string();
    };
    http.setHandler("POST", uPlaceExitPath, [this, documentedRow, setLeg](const RecordedRequest &r) {
        const Json body = Json::parse(r.body.toStdString(), nullptr, false);
        const std::string id = std::to_string(nextStrategyId++);
        Json row = documentedRow;
        row["orderId"] = id;
        row["clientOid"] = id;
        row["symbol"] = body.value("symbol", std::string());
        row["qty"] = body.value("qty", std::string());
        row["posSide"] = body.value("posSide", std::string());
        for (const char *key : {"takeProfit", "stopLoss", "tpLimitPrice", "slLimitPrice"})
            row[key] = "";
        setLeg(row, body, "takeProfit", "tpTriggerBy", "tpOrderType");
        setLeg(row, body, "stopLoss", "slTriggerBy", "slOrderType");
        strategyOrders.push_back(row);
        return FakeReply::json(success(Json{{"clientOid", id}, {"orderId", id}}));
    });
    http.setHandler("POST", uModifyExitPath, [this, setLeg](const RecordedRequest &r) {
        const Json body = Json::parse(r.body.toStdString(), nullptr, false);
        const std::string id = body.value("orderId", std::string());
        for (Json &row : strategyOrders)
            if (row.value("orderId", std::string()) == id) {
                setLeg(row, body, "takeProfit", "tpTriggerBy", "tpOrderType");
                setLeg(row, body, "stopLoss", "slTriggerBy", "slOrderType");
                return FakeReply::json(success(Json{{"clientOid", id}, {"orderId", id}}));
            }
        const Json refusal{{"code", "25204"}, {"msg", "Order does not exist"}, {"requestTime", 1700000000000LL},
                           {"data", nullptr}};
        return FakeReply::json(QByteArray::fromStdString(refusal.dump()));
    });
    http.setHandler("POST", uCancelExitPath, [this](const RecordedRequest &r) {
        const Json body = Json::parse(r.body.toStdString(), nullptr, false);
        const std::string id = body.value("orderId", std::string());
        for (auto it = strategyOrders.begin(); it != strategyOrders.end(); ++it)
            if (it->value("orderId", std::string()) == id) {
                strategyOrders.erase(it);
                return FakeReply::json(fixture(QStringLiteral("venues/bitget/uta-cancel-strategy-order.json")));
            }
        const Json refusal{{"code", "25204"}, {"msg", "Order does not exist"}, {"requestTime", 1700000000000LL},
                           {"data", nullptr}};
        return FakeReply::json(QByteArray::fromStdString(refusal.dump()));
    });
    http.setHandler("GET", uExitsPath, [this](const RecordedRequest &) {
        return FakeReply::json(success(strategyOrders));
    });
}

void FakeBitget::setHedgeMode()
{
    Json account = documentedAccount();
    account["posMode"] = "hedge_mode";
    setData(accountPath, account);
    http.setReply("", placePath, FakeReply::json(unilateralRefusal));
    http.setReply("", tpslPath, FakeReply::json(unilateralRefusal));
}

void FakeBitget::keepPlans()
{
    // Each kept plan has the documented row's fields, with what the request set.
    const Json documentedRow = documentedReply(QStringLiteral("orders-plan-pending.json"))["data"]["entrustedList"][0];
    http.setHandler("POST", tpslPath, [this, documentedRow](const RecordedRequest &r) {
        const Json body = Json::parse(r.body.toStdString(), nullptr, false);
        const std::string id = std::to_string(nextPlanId++);
        Json row = documentedRow;
        row["orderId"] = id;
        row["clientOid"] = id;
        row["symbol"] = body.value("symbol", std::string());
        row["planType"] = body.value("planType", std::string());
        row["triggerPrice"] = body.value("triggerPrice", std::string());
        row["triggerType"] = body.value("triggerType", std::string());
        row["side"] = body.value("holdSide", std::string());
        row["posSide"] = "net";
        row["posMode"] = "one_way_mode";
        row["marginCoin"] = body.value("marginCoin", std::string());
        row["size"] = "";
        row["planStatus"] = "live";
        for (const char *key : {"price", "executePrice", "stopSurplusExecutePrice", "stopSurplusTriggerPrice",
                                "stopSurplusTriggerType", "stopLossExecutePrice", "stopLossTriggerPrice",
                                "stopLossTriggerType"})
            row[key] = "";
        plans.push_back(row);
        return FakeReply::json(success(Json{{"orderId", id}, {"clientOid", id}}));
    });
    http.setHandler("POST", modifyTpslPath, [this](const RecordedRequest &r) {
        const Json body = Json::parse(r.body.toStdString(), nullptr, false);
        const std::string id = body.value("orderId", std::string());
        for (Json &plan : plans)
            if (plan.value("orderId", std::string()) == id) {
                plan["triggerPrice"] = body.value("triggerPrice", std::string());
                plan["triggerType"] = body.value("triggerType", std::string());
                return FakeReply::json(success(Json{{"orderId", id}, {"clientOid", plan.value("clientOid", std::string())}}));
            }
        const Json refusal{{"code", "40109"},
                           {"msg", "The data of the order cannot be found, please confirm the order number"},
                           {"data", nullptr}};
        return FakeReply::json(QByteArray::fromStdString(refusal.dump()));
    });
    http.setHandler("POST", cancelPlanPath, [this](const RecordedRequest &r) {
        const Json body = Json::parse(r.body.toStdString(), nullptr, false);
        Json reply = documented("cancel-plan-order.json");
        reply["successList"] = Json::array();
        reply["failureList"] = Json::array();
        const Json ids = body.is_object() ? body.value("orderIdList", Json::array()) : Json::array();
        for (const Json &entry : ids) {
            const std::string id = entry.is_object() ? entry.value("orderId", std::string()) : std::string();
            const auto it = std::find_if(plans.begin(), plans.end(), [&id](const Json &plan) {
                return plan.value("orderId", std::string()) == id;
            });
            if (it == plans.end()) {
                reply["failureList"].push_back({{"orderId", id}, {"clientOid", ""}, {"errorMsg", "notExistend"}});
                continue;
            }
            reply["successList"].push_back({{"orderId", id}, {"clientOid", it->value("clientOid", std::string())}});
            plans.erase(it);
        }
        return FakeReply::json(success(reply));
    });
    http.setHandler("GET", planPendingPath, [this](const RecordedRequest &r) {
        Json listed = Json::array();
        const std::string symbol = r.queryValue(QStringLiteral("symbol")).toUpper().toStdString();
        for (const Json &plan : plans)
            if (symbol.empty() || plan.value("symbol", std::string()) == symbol)
                listed.push_back(plan);
        return FakeReply::json(success(Json{{"entrustedList", listed}, {"endId", nullptr}}));
    });
}

int FakeBitget::planCount(const QString &planType) const
{
    int n = 0;
    for (const Json &plan : plans)
        n += plan.value("planType", std::string()) == planType.toStdString() ? 1 : 0;
    return n;
}

VenueEndpoints FakeBitget::endpoints() const
{
    VenueEndpoints e = VenueEndpoints::loopback(ExchangeID::bitget, http.port(), ws.port());
    e.demoStream = ws.url(demoStreamPrefix);
    return e;
}

void FakeBitget::holdOrder(const QString &clientId, const Json &values)
{
    // The kind of account decides which page's row the order has.
    Json row = unifiedAccount ? documentedReply(QStringLiteral("uta-order-info.json"))["data"]
                       : documentedReply(QStringLiteral("order-detail.json"))["data"];
    row["clientOid"] = clientId.toStdString();
    for (const auto &[key, value] : values.items()) {
        EXPECT_TRUE(row.contains(key)) << "Bitget documents no \"" << key << "\" here";
        row[key] = value;
    }
    heldOrders[clientId.toStdString()] = row;
}

QByteArray FakeBitget::success(const Json &data)
{
    const Json reply{{"code", "00000"}, {"msg", "success"}, {"requestTime", 1700000000000LL}, {"data", data}};
    return QByteArray::fromStdString(reply.dump());
}

void FakeBitget::setData(const QString &path, Json data)
{
    http.setReply("", path, FakeReply::json(success(data)));
}

void FakeBitget::refuse(const QString &path, const QString &code, const QString &msg)
{
    const Json reply{{"code", s(code)}, {"msg", s(msg)}, {"requestTime", 1700000000000LL}, {"data", nullptr}};
    http.setReply("", path, FakeReply::json(QByteArray::fromStdString(reply.dump())));
}

void FakeBitget::enqueueData(const QString &path, Json data)
{
    http.enqueue("", path, FakeReply::json(success(data)));
}

namespace {
// A documented push message of the stream with the fake's own rows and channel.
QString pushMessage(const char *name, const QString &channel, FakeBitget::Json data)
{
    FakeBitget::Json msg = FakeBitget::documentedReply(QString::fromUtf8(name));
    msg["arg"]["channel"] = channel.toStdString();
    msg["data"] = std::move(data);
    return QString::fromStdString(msg.dump());
}
} // namespace

void FakeBitget::pushBook(const Json &bids, const Json &asks, const QString &channel)
{
    Json row = documentedReply(QStringLiteral("stream-books.json"))["data"][0];
    row["bids"] = bids;
    row["asks"] = asks;
    ws.sendText(pushMessage("stream-books.json", channel, Json::array({row})));
}

void FakeBitget::pushTicker(const Json &row)
{
    ws.sendText(pushMessage("stream-ticker.json", QStringLiteral("ticker"), Json::array({row})));
}

void FakeBitget::pushTrades(const Json &rows)
{
    ws.sendText(pushMessage("stream-trade.json", QStringLiteral("trade"), rows));
}

namespace {
// A documented push of the unified account's stream with the fake's own rows and topic.
QString unifiedPush(const char *name, const QString &topic, FakeBitget::Json data)
{
    FakeBitget::Json msg = FakeBitget::documentedReply(QString::fromUtf8(name));
    msg["arg"]["instType"] = "usdt-futures";
    msg["arg"]["topic"] = topic.toStdString();
    msg["data"] = std::move(data);
    return QString::fromStdString(msg.dump());
}
} // namespace

void FakeBitget::pushUnifiedBook(const Json &bids, const Json &asks)
{
    Json row = documentedReply(QStringLiteral("uta-stream-books.json"))["data"][0];
    row["b"] = bids;
    row["a"] = asks;
    ws.sendText(unifiedPush("uta-stream-books.json", QStringLiteral("books50"), Json::array({row})));
}

void FakeBitget::pushUnifiedTicker(const Json &values)
{
    // The page's example is a spot row; a futures row adds the fields its futures table lists.
    Json row = documentedReply(QStringLiteral("uta-stream-ticker.json"))["data"][0];
    static const char *const futuresFields[] = {"indexPrice", "markPrice", "fundingRate", "nextFundingTime", "openInterest"};
    for (const auto &[key, value] : values.items()) {
        const bool futures = std::find(std::begin(futuresFields), std::end(futuresFields), key) != std::end(futuresFields);
        EXPECT_TRUE(row.contains(key) || futures) << "Bitget documents no \"" << key << "\" here";
        row[key] = value;
    }
    ws.sendText(unifiedPush("uta-stream-ticker.json", QStringLiteral("ticker"), Json::array({row})));
}

void FakeBitget::pushUnifiedTrades(const Json &rows)
{
    ws.sendText(unifiedPush("uta-stream-trade.json", QStringLiteral("publicTrade"), rows));
}

QList<QString> FakeBitget::streamFramesWithoutPings() const
{
    QList<QString> out;
    for (const QString &frame : ws.received())
        if (frame != bitget::pingText)
            out.push_back(frame);
    return out;
}

int FakeBitget::pingsReceived() const
{
    int n = 0;
    for (const QString &frame : ws.received())
        n += frame == bitget::pingText ? 1 : 0;
    return n;
}

bool FakeBitget::signatureValid(const RecordedRequest &request, const QString &secret)
{
    const QString query = request.rawQuery.isEmpty() ? QString() : QLatin1Char('?') + QString::fromUtf8(request.rawQuery);
    // Rebuilt by hand from what arrived on the wire, not through the adapter's own helpers.
    const QString pre = QString::fromUtf8(request.header("ACCESS-TIMESTAMP")) + QString::fromLatin1(request.method)
                        + request.path + query + QString::fromUtf8(request.body);
    return !request.header("ACCESS-SIGN").isEmpty()
           && LiveCrypto::hmacBase64(secret, pre).toUtf8() == request.header("ACCESS-SIGN");
}

} // namespace vellandor::test
