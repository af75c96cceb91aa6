#include "fakes/okx/FakeOKX.h"

#include <QStringList>
#include <algorithm>

namespace vellandor::test {

namespace {

QByteArray bytes(const nlohmann::json &j)
{
    const std::string s = j.dump();
    return QByteArray(s.data(), qsizetype(s.size()));
}

// The venue's answer to an order it refuses outright: a generic "msg", the reason per entry.
QByteArray entryRefusal(const char *sCode, const char *sMsg)
{
    return bytes({{"code", "1"}, {"msg", "All operations failed"},
                  {"data", nlohmann::json::array({{{"ordId", ""}, {"algoId", ""}, {"sCode", sCode}, {"sMsg", sMsg}}})}});
}

bool hasPositionSide(const RecordedRequest &r)
{
    const nlohmann::json body = nlohmann::json::parse(r.body.toStdString(), nullptr, false);
    return body.is_object() && body.contains("posSide") && body["posSide"].is_string() &&
           !body["posSide"].get<std::string>().empty();
}

} // namespace

FakeOKX::FakeOKX()
{
    setInstrument({{"instId", "BTC-USDT-SWAP"}, {"ctVal", "0.01"}, {"ctValCcy", "BTC"}});
    setBook({{"bids", {{"65000.1", "12", "0", "3"}, {"65000", "4", "0", "1"}}},
             {"asks", {{"65000.2", "7", "0", "2"}, {"65000.5", "9", "0", "1"}}},
             {"ts", "1714566896789"}});
    setTicker({{"instId", "BTC-USDT-SWAP"}, {"last", "65000.2"}, {"open24h", "64000"},
               {"high24h", "65500"}, {"low24h", "63800"}, {"vol24h", "123456"}});
    setMark({{"instId", "BTC-USDT-SWAP"}, {"markPx", "65000.3"}, {"idxPx", "64999.9"}});
    setFunding({{"instId", "BTC-USDT-SWAP"}, {"fundingRate", "0.0001"},
                {"fundingTime", "1714579200000"}, {"nextFundingTime", "1714608000000"}});
    setTrades(Json::array({
        {{"tradeId", "103"}, {"px", "65000.2"}, {"sz", "2"}, {"side", "buy"}, {"ts", "1714566896003"}},
        {{"tradeId", "102"}, {"px", "65000.1"}, {"sz", "1"}, {"side", "sell"}, {"ts", "1714566896002"}},
        {{"tradeId", "101"}, {"px", "65000"}, {"sz", "5"}, {"side", "buy"}, {"ts", "1714566896001"}},
    }));
    setBalanceDetails(Json::array({{{"ccy", "USDT"}, {"eq", "1000.5"}, {"availBal", "900.25"}, {"upl", "1.5"}}}));
    setPositions(Json::array());
    setOrders(Json::array());
    acceptOrders();
    const FakeReply accepted = FakeReply::json(ok(Json::array({{{"sCode", "0"}, {"sMsg", ""}}})));
    http.setReply("POST", "/api/v5/trade/cancel-order", accepted);
    http.setReply("POST", "/api/v5/trade/close-position", accepted);
    http.setReply("POST", "/api/v5/trade/order-algo", accepted);
    setPositionMode(positionMode);
    http.setHandler("POST", "/api/v5/trade/order-algo", [this](const RecordedRequest &r) {
        if (positionMode == QStringLiteral("long_short_mode") && !hasPositionSide(r))
            return FakeReply::json(entryRefusal("51000", "Parameter posSide error"));
        const Json body = Json::parse(r.body.toStdString(), nullptr, false);
        const auto has = [&body](const char *key) {
            return body.is_object() && body.contains(key) && body[key].is_string() && !body[key].get<std::string>().empty();
        };
        if (!has("side"))
            return FakeReply::json(refusal(QStringLiteral("51000"), QStringLiteral("Parameter side error")));
        if (!has("sz") && !has("closeFraction"))
            return FakeReply::json(refusal(QStringLiteral("51000"), QStringLiteral("Parameter sz error")));
        const std::string ordType = body.value("ordType", std::string());
        const std::string instId = body.value("instId", std::string());
        const std::string fraction = has("closeFraction") ? body["closeFraction"].get<std::string>() : std::string();
        if (fraction == "1")
            for (const Json &held : algoOrders)
                if (held.value("closeFraction", "") == "1" && held.value("instId", "") == instId)
                    return FakeReply::json(bytes({{"code", "1"}, {"msg", ""},
                                                  {"data", Json::array({{{"algoId", ""}, {"sCode", "51088"},
                                                                         {"sMsg", "You can only place 1 TP/SL order to close an entire position"}}})}}));
        Json order = {{"algoId", std::to_string(7000 + nextAlgoId++)}, {"ordType", ordType}, {"side", body["side"]},
                      {"instId", instId}, {"closeFraction", fraction}};
        // The trigger price type the venue acts on: the last trade unless the order names another.
        for (const char *leg : {"tpTriggerPxType", "slTriggerPxType"})
            order[leg] = has(leg) ? body[leg].get<std::string>() : std::string("last");
        const bool both = body.contains("tpTriggerPx") && body.contains("slTriggerPx");
        if (body.contains("slTriggerPx"))
            order["slTriggerPx"] = body["slTriggerPx"];
        if (body.contains("tpTriggerPx") && !(both && ordType == "conditional"))
            order["tpTriggerPx"] = body["tpTriggerPx"];
        algoOrders.push_back(order);
        return FakeReply::json(ok(Json::array({{{"algoId", order["algoId"]}, {"sCode", "0"}, {"sMsg", ""}}})));
    });
    http.setHandler("GET", "/api/v5/trade/orders-algo-pending", [this](const RecordedRequest &r) {
        const QStringList types = r.queryValue(QStringLiteral("ordType")).split(QLatin1Char(','));
        const std::string instId = r.queryValue(QStringLiteral("instId")).toStdString();
        Json rows = Json::array();
        for (const Json &held : algoOrders) {
            if (!types.contains(QString::fromStdString(held.value("ordType", ""))) ||
                (!instId.empty() && held.value("instId", "") != instId))
                continue;
            Json row = held;
            row["state"] = "live";
            for (const char *leg : {"tpTriggerPx", "slTriggerPx"})
                if (!row.contains(leg))
                    row[leg] = ""; // the venue lists an absent leg as ""
            rows.push_back(row);
        }
        return FakeReply::json(ok(rows));
    });
    http.setHandler("POST", "/api/v5/trade/cancel-algos", [this](const RecordedRequest &r) {
        const Json body = Json::parse(r.body.toStdString(), nullptr, false);
        if (!body.is_array() || body.empty())
            return FakeReply::json(refusal(QStringLiteral("51000"), QStringLiteral("Parameter algoId error")));
        Json results = Json::array();
        int refused = 0;
        for (const Json &entry : body) {
            const std::string id = entry.is_object() ? entry.value("algoId", std::string()) : std::string();
            const std::string instId = entry.is_object() ? entry.value("instId", std::string()) : std::string();
            auto it = std::find_if(algoOrders.begin(), algoOrders.end(), [&](const Json &held) {
                return held.value("algoId", "") == id && held.value("instId", "") == instId;
            });
            if (it == algoOrders.end()) {
                ++refused;
                results.push_back({{"algoId", id}, {"sCode", "51400"}, {"sMsg", "Cancellation failed as the order does not exist"}});
                continue;
            }
            algoOrders.erase(it);
            results.push_back({{"algoId", id}, {"sCode", "0"}, {"sMsg", ""}});
        }
        const std::string code = refused == 0 ? "0" : refused == int(body.size()) ? "1" : "2";
        return FakeReply::json(bytes({{"code", code}, {"msg", ""}, {"data", results}}));
    });
    ws.setAutoReply([](const QString &text) -> std::optional<QString> {
        if (text == QStringLiteral("ping"))
            return QStringLiteral("pong");
        return std::nullopt;
    });
}

VenueEndpoints FakeOKX::endpoints() const
{
    VenueEndpoints e = VenueEndpoints::loopback(ExchangeID::okx, http.port(), ws.port());
    e.demoStream = ws.url(QStringLiteral("/demo"));
    return e;
}

QByteArray FakeOKX::ok(const Json &data)
{
    return bytes({{"code", "0"}, {"msg", ""}, {"data", data}});
}

QByteArray FakeOKX::refusal(const QString &code, const QString &msg)
{
    return bytes({{"code", code.toStdString()}, {"msg", msg.toStdString()}, {"data", Json::array()}});
}

void FakeOKX::setInstrument(const Json &instrument)
{
    http.setReply("GET", "/api/v5/public/instruments", FakeReply::json(ok(Json::array({instrument}))));
}

void FakeOKX::setBook(const Json &book)
{
    http.setReply("GET", "/api/v5/market/books", FakeReply::json(ok(Json::array({book}))));
}

void FakeOKX::setTicker(const Json &ticker)
{
    http.setReply("GET", "/api/v5/market/ticker", FakeReply::json(ok(Json::array({ticker}))));
}

void FakeOKX::setMark(const Json &mark)
{
    http.setReply("GET", "/api/v5/public/mark-price", FakeReply::json(ok(Json::array({mark}))));
}

void FakeOKX::setFunding(const Json &funding)
{
    http.setReply("GET", "/api/v5/public/funding-rate", FakeReply::json(ok(Json::array({funding}))));
}

void FakeOKX::setTrades(const Json &rows)
{
    http.setReply("GET", "/api/v5/market/trades", FakeReply::json(ok(rows)));
}

void FakeOKX::setBalanceDetails(const Json &details)
{
    http.setReply("GET", "/api/v5/account/balance",
                  FakeReply::json(ok(Json::array({{{"totalEq", "1000"}, {"details", details}}}))));
}

void FakeOKX::setPositions(const Json &rows)
{
    http.setReply("GET", "/api/v5/account/positions", FakeReply::json(ok(rows)));
}

void FakeOKX::setOrders(const Json &rows)
{
    http.setReply("GET", "/api/v5/trade/orders-pending", FakeReply::json(ok(rows)));
}

void FakeOKX::setReply(const QByteArray &method, const QString &path, FakeReply reply)
{
    http.setReply(method, path, std::move(reply));
}

void FakeOKX::acceptOrders(const QString &ordId)
{
    http.setReply("POST", "/api/v5/trade/order",
                  FakeReply::json(ok(Json::array({{{"ordId", ordId.toStdString()},
                                                   {"clOrdId", ""},
                                                   {"sCode", "0"},
                                                   {"sMsg", "Order placed"}}}))));
}

void FakeOKX::setPositionMode(const QString &posMode)
{
    positionMode = posMode;
    // The adapter never sends a position side, so in long/short mode every order is refused.
    if (posMode == QStringLiteral("long_short_mode"))
        http.setReply("POST", "/api/v5/trade/order", FakeReply::json(entryRefusal("51000", "Parameter posSide error")));
    http.setReply("GET", "/api/v5/account/config",
                  FakeReply::json(ok(Json::array({{{"uid", "44705892343619584"},
                                                   {"acctLv", "2"},
                                                   {"posMode", posMode.toStdString()},
                                                   {"autoLoan", false},
                                                   {"greeksType", "PA"},
                                                   {"level", "Lv1"}}}))));
}

void FakeOKX::push(const QString &channel, const Json &data, const QString &instId)
{
    const Json message{{"arg", {{"channel", channel.toStdString()}, {"instId", instId.toStdString()}}},
                       {"data", data}};
    ws.sendText(QString::fromUtf8(bytes(message)));
}

QList<nlohmann::json> FakeOKX::subscriptions() const
{
    QList<Json> out;
    for (const QString &text : ws.received()) {
        const Json j = Json::parse(text.toStdString(), nullptr, false);
        if (j.is_object() && j.value("op", "") == "subscribe")
            out.push_back(j);
    }
    return out;
}

} // namespace vellandor::test
