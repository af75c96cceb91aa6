#include "fakes/bitget/FakeBitget.h"

#include "services/LiveCrypto.h"

namespace vellandor::test {

namespace {
std::string s(const QString &text) { return text.toStdString(); }
} // namespace

FakeBitget::FakeBitget()
{
    setData(depthPath, Json{{"bids", Json::array()}, {"asks", Json::array()}, {"ts", "1700000000000"},
                            {"scale", "0.1"}, {"precision", "scale0"}, {"isMaxPrecision", "NO"}});
    setData(fundRatePath, Json::array({Json{{"symbol", "BTCUSDT"}, {"fundingRate", "0.0001"},
                                            {"fundingRateInterval", "8"}, {"nextUpdate", "1700028800000"},
                                            {"minFundingRate", "-0.003"}, {"maxFundingRate", "0.003"}}}));
    setData(tickerPath, Json::array({Json{{"symbol", "BTCUSDT"}, {"lastPr", "65000"}, {"markPrice", "65001"},
                                          {"high24h", "66000"}, {"low24h", "64000"}, {"baseVolume", "1000"},
                                          {"change24h", "0.01"}}}));
    setData(fillsPath, Json::array());
    // The account as the venue documents it (one-way mode: the desk trades no other). The
    // account list's rows are the same account object.
    setData(accountsPath, Json::array({documentedAccount()}));
    setData(accountPath, documentedAccount());
    setData(positionsPath, Json::array());
    setData(ordersPath, Json{{"entrustedList", nullptr}, {"endId", nullptr}});
    setData(placePath, Json{{"orderId", "1001"}, {"clientOid", "bg-client-1"}});
    setData(cancelPath, Json{{"orderId", "1001"}, {"clientOid", ""}});
    setData(cancelAllPath, Json{{"successList", Json::array()}, {"failureList", Json::array()}});
    setData(closePath, Json{{"successList", Json::array()}, {"failureList", Json::array()}});
    setData(tpslPath, Json{{"orderId", "2001"}, {"clientOid", ""}});
    setData(modifyTpslPath, Json{{"orderId", "2001"}, {"clientOid", ""}});
    setData(planPendingPath, Json{{"entrustedList", Json::array()}, {"endId", nullptr}});

    for (const QString &path : {uSettingsPath, uAssetsPath, uPositionsPath, uOrdersPath, uExitsPath, uPlacePath,
                                uCancelPath, uCancelAllPath, uClosePath, uPlaceExitPath, uModifyExitPath})
        refuse(path, QStringLiteral("25245"), QStringLiteral("The account is not the unified account mode"));

    // The venue's heartbeat: a plain "ping" is answered by a plain "pong".
    ws.setAutoReply([](const QString &text) -> std::optional<QString> {
        if (text == bitget::pingText)
            return bitget::pongText;
        return std::nullopt;
    });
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
    for (const QString &path : {accountsPath, accountPath, positionsPath, ordersPath, placePath, cancelPath,
                                cancelAllPath, closePath, tpslPath, modifyTpslPath, planPendingPath})
        refuse(path, QStringLiteral("40085"),
               QStringLiteral("You are in Unified Account mode, and the Classic Account API is not supported"));
    const auto documented = [](const char *name) { return documentedReply(QString::fromUtf8(name))["data"]; };
    setData(uSettingsPath, documented("uta-settings.json"));
    setData(uAssetsPath, documented("uta-assets.json"));
    Json positions = documented("uta-current-position.json");
    positions["list"] = Json::array();
    setData(uPositionsPath, positions);
    Json orders = documented("uta-unfilled-orders.json");
    orders["list"] = Json::array();
    setData(uOrdersPath, orders);
    setData(uExitsPath, Json::array());
    setData(uPlacePath, documented("uta-place-order.json"));
    setData(uCancelPath, documented("uta-cancel-order.json"));
    Json noneFailed = documented("uta-cancel-symbol-order.json");
    noneFailed["list"] = Json::array();
    setData(uCancelAllPath, noneFailed);
    setData(uClosePath, noneFailed);
    setData(uPlaceExitPath, documented("uta-place-strategy-order.json"));
    setData(uModifyExitPath, documented("uta-modify-strategy-order.json"));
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
    http.setHandler("POST", tpslPath, [this](const RecordedRequest &r) {
        const Json body = Json::parse(r.body.toStdString(), nullptr, false);
        const std::string id = std::to_string(nextPlanId++);
        plans.push_back(Json{{"orderId", id},
                             {"clientOid", ""},
                             {"symbol", body.value("symbol", std::string())},
                             {"planType", body.value("planType", std::string())},
                             {"triggerPrice", body.value("triggerPrice", std::string())},
                             {"triggerType", body.value("triggerType", std::string())},
                             {"holdSide", body.value("holdSide", std::string())},
                             {"size", ""},
                             {"planStatus", "live"}});
        return FakeReply::json(success(Json{{"orderId", id}, {"clientOid", ""}}));
    });
    http.setHandler("POST", modifyTpslPath, [this](const RecordedRequest &r) {
        const Json body = Json::parse(r.body.toStdString(), nullptr, false);
        const std::string id = body.value("orderId", std::string());
        for (Json &plan : plans)
            if (plan.value("orderId", std::string()) == id) {
                plan["triggerPrice"] = body.value("triggerPrice", std::string());
                plan["triggerType"] = body.value("triggerType", std::string());
                return FakeReply::json(success(Json{{"orderId", id}, {"clientOid", ""}}));
            }
        const Json refusal{{"code", "40109"},
                           {"msg", "The data of the order cannot be found, please confirm the order number"},
                           {"data", nullptr}};
        return FakeReply::json(QByteArray::fromStdString(refusal.dump()));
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
    return VenueEndpoints::loopback(ExchangeID::bitget, http.port(), ws.port());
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

void FakeBitget::pushBook(const Json &bids, const Json &asks, const QString &channel)
{
    const Json msg{{"action", "snapshot"},
                   {"arg", {{"instType", "USDT-FUTURES"}, {"channel", s(channel)}, {"instId", "BTCUSDT"}}},
                   {"data", Json::array({Json{{"bids", bids}, {"asks", asks}, {"ts", "1700000000000"}}})},
                   {"ts", 1700000000000LL}};
    ws.sendText(QString::fromStdString(msg.dump()));
}

void FakeBitget::pushTicker(const Json &row)
{
    const Json msg{{"action", "snapshot"},
                   {"arg", {{"instType", "USDT-FUTURES"}, {"channel", "ticker"}, {"instId", "BTCUSDT"}}},
                   {"data", Json::array({row})},
                   {"ts", 1700000000000LL}};
    ws.sendText(QString::fromStdString(msg.dump()));
}

void FakeBitget::pushTrades(const Json &rows)
{
    const Json msg{{"action", "update"},
                   {"arg", {{"instType", "USDT-FUTURES"}, {"channel", "trade"}, {"instId", "BTCUSDT"}}},
                   {"data", rows},
                   {"ts", 1700000000000LL}};
    ws.sendText(QString::fromStdString(msg.dump()));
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
