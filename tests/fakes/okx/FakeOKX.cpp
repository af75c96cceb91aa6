#include "fakes/okx/FakeOKX.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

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

const nlohmann::json &firstRow(const nlohmann::json &reply) { return reply.at("data").at(0); }

// The documented rows, given the values of a USDT swap (BTC-USDT-SWAP, cross margin, one-way):
// the pages' own examples show a spot pair or a margin position.
nlohmann::json swapInstrument()
{
    return FakeOKX::withValues(firstRow(FakeOKX::documented("instruments.json")),
                               {{"instType", "SWAP"}, {"instId", "BTC-USDT-SWAP"}, {"instFamily", "BTC-USDT"},
                                {"uly", "BTC-USDT"}, {"baseCcy", ""}, {"quoteCcy", ""}, {"settleCcy", "USDT"},
                                {"ctVal", "0.01"}, {"ctValCcy", "BTC"}, {"ctMult", "1"}, {"ctType", "linear"},
                                {"lotSz", "1"}, {"minSz", "1"}, {"tickSz", "0.1"}, {"lever", "100"},
                                {"openType", ""}, {"contTdSwTime", ""}, {"tradeQuoteCcyList", nlohmann::json::array()}});
}

nlohmann::json swapPosition()
{
    return FakeOKX::withValues(firstRow(FakeOKX::documented("positions.json")),
                               {{"instType", "SWAP"}, {"instId", "BTC-USDT-SWAP"}, {"mgnMode", "cross"},
                                {"ccy", "USDT"}, {"posCcy", ""}, {"availPos", ""}, {"liab", ""}, {"liabCcy", ""},
                                {"margin", ""}, {"imr", "650.003"}, {"pos", "1"}, {"avgPx", "65000"},
                                {"markPx", "65000.3"}, {"lever", "1"}, {"liqPx", ""}, {"upl", "0.003"},
                                {"realizedPnl", "0"}, {"closeOrderAlgo", nlohmann::json::array()}});
}

nlohmann::json swapOrder()
{
    return FakeOKX::withValues(firstRow(FakeOKX::documented("orders_pending.json")),
                               {{"instType", "SWAP"}, {"instId", "BTC-USDT-SWAP"}, {"tdMode", "cross"},
                                {"feeCcy", "USDT"}, {"ordType", "limit"}, {"px", "64000"}, {"sz", "1"}});
}

// The pending-list row of an algo order the fake holds.
nlohmann::json pendingAlgoRow(const nlohmann::json &held)
{
    nlohmann::json row = FakeOKX::withValues(firstRow(FakeOKX::documented("orders_algo_pending.json")),
                                             {{"instType", "SWAP"}, {"tdMode", "cross"}, {"sz", ""}, {"tgtCcy", ""},
                                              {"reduceOnly", "true"}, {"tpOrdPx", ""}, {"tpTriggerPx", ""},
                                              {"tpTriggerPxType", ""}, {"last", ""}});
    for (const char *key : {"algoId", "ordType", "side", "instId", "closeFraction", "tpTriggerPx", "slTriggerPx",
                            "tpTriggerPxType", "slTriggerPxType", "sz", "cTime"})
        if (held.contains(key))
            row[key] = held[key];
    if (!row["tpTriggerPx"].get<std::string>().empty())
        row["tpOrdPx"] = "-1";
    if (!row["slTriggerPx"].get<std::string>().empty())
        row["slOrdPx"] = "-1";
    return row;
}

// An algo request's per-entry answer as the venue documents it.
nlohmann::json algoEntry(const std::string &algoId, const char *sCode, const char *sMsg)
{
    return FakeOKX::withValues(firstRow(FakeOKX::documented("order_algo.json")),
                               {{"algoClOrdId", ""}, {"algoId", algoId}, {"sCode", sCode}, {"sMsg", sMsg}});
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
    instrument = swapInstrument();
    setInstrument(Json::object());
    setBook({{"bids", {{"65000.1", "12", "0", "3"}, {"65000", "4", "0", "1"}}},
             {"asks", {{"65000.2", "7", "0", "2"}, {"65000.5", "9", "0", "1"}}},
             {"ts", "1714566896789"}});
    setTicker({{"last", "65000.2"}, {"open24h", "64000"}, {"high24h", "65500"}, {"low24h", "63800"},
               {"vol24h", "123456"}, {"volCcy24h", "1234.56"}});
    setMark(Json::object());
    setFunding({{"fundingRate", "0.0001"}, {"fundingTime", "1714579200000"}, {"nextFundingTime", "1714608000000"}});
    setTrades(Json::array({
        {{"tradeId", "103"}, {"px", "65000.2"}, {"sz", "2"}, {"side", "buy"}, {"ts", "1714566896003"}},
        {{"tradeId", "102"}, {"px", "65000.1"}, {"sz", "1"}, {"side", "sell"}, {"ts", "1714566896002"}},
        {{"tradeId", "101"}, {"px", "65000"}, {"sz", "5"}, {"side", "buy"}, {"ts", "1714566896001"}},
    }));
    setBalanceDetails(Json::array({{{"ccy", "USDT"}, {"eq", "1000.5"}, {"availBal", "900.25"}, {"upl", "1.5"}}}));
    setPositions(Json::array());
    setOrders(Json::array());
    acceptOrders();
    {
        Json cancelled = documented("cancel_order.json");
        cancelled["data"][0]["clOrdId"] = "";
        http.setReply("POST", "/api/v5/trade/cancel-order", FakeReply::json(bytes(cancelled)));
    }
    // Closing takes the contract's position held in the margin mode named ("mgnMode", cross or
    // isolated) away, and with it the exits placed tied to it ("cxlOnClosePos" true with
    // "reduceOnly" true); every other algo order stays, as documented. With no position of the
    // contract in that mode the venue answers "Position doesn't exist." (51023).
    http.setHandler("POST", "/api/v5/trade/close-position", [this](const RecordedRequest &r) {
        if (closeReply)
            return *closeReply;
        const Json body = Json::parse(r.body.toStdString(), nullptr, false);
        const std::string instId = body.is_object() ? body.value("instId", std::string()) : std::string();
        const std::string mode = body.is_object() ? body.value("mgnMode", std::string()) : std::string();
        const auto held = [&](const Json &row) {
            return row.value("instId", "") == instId && row.value("mgnMode", "") == mode && row.value("pos", "0") != "0";
        };
        if (std::none_of(positionRows.begin(), positionRows.end(), held))
            return FakeReply::json(fixture(QStringLiteral("venues/okx/error_position_not_exist.json")));
        positionRows.erase(std::remove_if(positionRows.begin(), positionRows.end(), held), positionRows.end());
        const auto of = [&instId](const Json &row) { return row.value("instId", "") == instId; };
        algoOrders.erase(std::remove_if(algoOrders.begin(), algoOrders.end(),
                                        [&of](const Json &held) { return of(held) && held.value("cxlOnClosePos", false); }),
                         algoOrders.end());
        return FakeReply::json(bytes(documented("close_position.json")));
    });
    // An order off the instrument's lot grid is refused whatever a test scripted (51121).
    http.setGuard([this](const RecordedRequest &r) -> std::optional<FakeReply> {
        if (r.method != "POST" || r.path != QStringLiteral("/api/v5/trade/order"))
            return std::nullopt;
        const Json body = Json::parse(r.body.toStdString(), nullptr, false);
        const double lot = std::strtod(instrument.value("lotSz", std::string("1")).c_str(), nullptr);
        const std::string sz = body.is_object() ? body.value("sz", std::string()) : std::string();
        char *end = nullptr;
        const double size = std::strtod(sz.c_str(), &end);
        const double lots = size / lot;
        if (sz.empty() || *end != '\0' || !(size > 0) || !(lot > 0) ||
            std::abs(lots - std::round(lots)) > 1e-9 * std::max(1.0, lots))
            return FakeReply::json(entryRefusal("51121", "Order quantity must be a multiple of the lot size."));
        return std::nullopt;
    });
    http.setHandler("GET", "/api/v5/trade/orders-pending", [this](const RecordedRequest &r) {
        if (ordersReply)
            return *ordersReply;
        const std::string instId = r.queryValue(QStringLiteral("instId")).toStdString();
        const std::string after = r.queryValue(QStringLiteral("after")).toStdString();
        Json rows = Json::array();
        bool past = after.empty();
        for (const Json &row : orderRows) {
            if (!past) {
                past = row.value("ordId", "") == after;
                continue;
            }
            if (instId.empty() || row.value("instId", "") == instId)
                rows.push_back(row);
            if (rows.size() == 100)
                break;
        }
        Json reply = documented("orders_pending.json");
        reply["data"] = rows;
        return FakeReply::json(bytes(reply));
    });
    http.setHandler("GET", "/api/v5/account/positions", [this](const RecordedRequest &) {
        if (positionsReply)
            return *positionsReply;
        Json rows = Json::array();
        for (Json row : positionRows) {
            if (row["closeOrderAlgo"].empty())
                for (const Json &held : algoOrders) {
                    if (held.value("closeFraction", "") != "1" || held.value("instId", "") != row.value("instId", ""))
                        continue;
                    Json exit = {{"algoId", held["algoId"]}, {"closeFraction", "1"}};
                    for (const char *leg : {"tp", "sl"}) {
                        const std::string px = std::string(leg) + "TriggerPx";
                        const std::string type = std::string(leg) + "TriggerPxType";
                        const bool has = held.contains(px);
                        exit[px] = has ? held[px] : Json("");
                        exit[type] = has ? held.value(type, std::string("last")) : std::string();
                    }
                    row["closeOrderAlgo"].push_back(exit);
                }
            rows.push_back(row);
        }
        return FakeReply::json(ok(rows));
    });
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
                                                  {"data", Json::array({algoEntry("", "51088",
                                                                         "You can only place 1 TP/SL order to close an entire position")})}}));
        Json order = {{"algoId", std::to_string(7000 + nextAlgoId++)}, {"ordType", ordType}, {"side", body["side"]},
                      {"instId", instId}, {"closeFraction", fraction}};
        // Tied to the position only together with reduce-only, as the venue documents.
        const auto isTrue = [&body](const char *key) {
            return body.is_object() && body.contains(key) && body[key].is_boolean() && body[key].get<bool>();
        };
        order["cxlOnClosePos"] = isTrue("cxlOnClosePos") && isTrue("reduceOnly");
        // The trigger price type the venue acts on: the last trade unless the order names another.
        for (const char *leg : {"tpTriggerPxType", "slTriggerPxType"})
            order[leg] = has(leg) ? body[leg].get<std::string>() : std::string("last");
        const bool both = body.contains("tpTriggerPx") && body.contains("slTriggerPx");
        if (body.contains("slTriggerPx"))
            order["slTriggerPx"] = body["slTriggerPx"];
        if (body.contains("tpTriggerPx") && !(both && ordType == "conditional"))
            order["tpTriggerPx"] = body["tpTriggerPx"];
        algoOrders.push_back(order);
        return FakeReply::json(ok(Json::array({algoEntry(order["algoId"].get<std::string>(), "0", "")})));
    });
    http.setHandler("GET", "/api/v5/trade/orders-algo-pending", [this](const RecordedRequest &r) {
        const QStringList types = r.queryValue(QStringLiteral("ordType")).split(QLatin1Char(','));
        const std::string instId = r.queryValue(QStringLiteral("instId")).toStdString();
        Json rows = Json::array();
        for (const Json &held : algoOrders) {
            if (!types.contains(QString::fromStdString(held.value("ordType", ""))) ||
                (!instId.empty() && held.value("instId", "") != instId))
                continue;
            const Json row = pendingAlgoRow(held);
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
                results.push_back(algoEntry(id, "51400", "Order cancellation failed as the order has been filled, canceled or does not exist."));
                continue;
            }
            algoOrders.erase(it);
            results.push_back(algoEntry(id, "0", ""));
        }
        const std::string code = refused == 0 ? "0" : refused == int(body.size()) ? "1" : "2";
        return FakeReply::json(bytes({{"code", code}, {"msg", ""}, {"data", results}}));
    });
    http.setHandler("POST", "/api/v5/trade/amend-algos", [this](const RecordedRequest &r) {
        const Json body = Json::parse(r.body.toStdString(), nullptr, false);
        const std::string id = body.is_object() ? body.value("algoId", std::string()) : std::string();
        const std::string instId = body.is_object() ? body.value("instId", std::string()) : std::string();
        auto it = std::find_if(algoOrders.begin(), algoOrders.end(), [&](const Json &held) {
            return held.value("algoId", "") == id && held.value("instId", "") == instId;
        });
        if (it == algoOrders.end())
            return FakeReply::json(bytes({{"code", "1"}, {"msg", ""},
                                          {"data", Json::array({algoEntry(id, "51603", "Order does not exist")})}}));
        for (const char *leg : {"Tp", "Sl"}) {
            const std::string lower = leg == std::string("Tp") ? "tp" : "sl";
            const std::string px = std::string("new") + leg + "TriggerPx";
            const std::string type = std::string("new") + leg + "TriggerPxType";
            if (!body.contains(px))
                continue;
            (*it)[lower + "TriggerPx"] = body[px];
            (*it)[lower + "TriggerPxType"] = body.value(type, std::string("last"));
        }
        Json reply = documented("amend_algos.json");
        reply["data"][0]["algoId"] = id;
        reply["data"][0]["algoClOrdId"] = "";
        reply["data"][0]["reqId"] = "";
        return FakeReply::json(bytes(reply));
    });
    http.setHandler("GET", "/api/v5/trade/order", [this](const RecordedRequest &r) {
        if (orderLookupReply)
            return *orderLookupReply;
        const auto held = heldOrders.find(r.queryValue(QStringLiteral("clOrdId")).toStdString());
        if (held == heldOrders.end() || held->second.value("instId", "") != r.queryValue(QStringLiteral("instId")).toStdString())
            return FakeReply::json(bytes(documented(QStringLiteral("error_order_not_exist.json"))));
        Json reply = documented(QStringLiteral("order_details.json"));
        reply["data"] = Json::array({held->second});
        return FakeReply::json(bytes(reply));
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

FakeOKX::Json FakeOKX::documented(const QString &file)
{
    const QByteArray text = fixture(QStringLiteral("venues/okx/") + file);
    return Json::parse(text.toStdString(), nullptr, false);
}

FakeOKX::Json FakeOKX::withValues(Json base, const Json &values)
{
    for (const auto &[key, value] : values.items()) {
        EXPECT_TRUE(base.contains(key)) << "OKX documents no \"" << key << "\" here";
        base[key] = value;
    }
    return base;
}

void FakeOKX::setInstrument(const Json &values)
{
    instrument = withValues(instrument.is_object() ? instrument : swapInstrument(), values);
    Json reply = documented("instruments.json");
    reply["data"] = Json::array({instrument});
    http.setReply("GET", "/api/v5/public/instruments", FakeReply::json(bytes(reply)));
}

void FakeOKX::setBook(const Json &values)
{
    Json reply = documented("books.json");
    reply["data"][0] = withValues(reply["data"][0], values);
    http.setReply("GET", "/api/v5/market/books", FakeReply::json(bytes(reply)));
}

void FakeOKX::setTicker(const Json &values)
{
    Json reply = documented("ticker.json");
    reply["data"][0] = withValues(reply["data"][0], Json{{"instId", "BTC-USDT-SWAP"}});
    reply["data"][0] = withValues(reply["data"][0], values);
    http.setReply("GET", "/api/v5/market/ticker", FakeReply::json(bytes(reply)));
}

void FakeOKX::setMark(const Json &values)
{
    Json reply = documented("mark_price.json");
    reply["data"][0] = withValues(reply["data"][0], Json{{"markPx", "65000.3"}});
    reply["data"][0] = withValues(reply["data"][0], values);
    http.setReply("GET", "/api/v5/public/mark-price", FakeReply::json(bytes(reply)));
}

void FakeOKX::setFunding(const Json &values)
{
    Json reply = documented("funding_rate.json");
    reply["data"][0] = withValues(reply["data"][0], values);
    http.setReply("GET", "/api/v5/public/funding-rate", FakeReply::json(bytes(reply)));
}

void FakeOKX::setTrades(const Json &rows)
{
    Json reply = documented("trades.json");
    const Json row = withValues(reply["data"][0], Json{{"instId", "BTC-USDT-SWAP"}});
    reply["data"] = Json::array();
    for (const Json &values : rows)
        reply["data"].push_back(withValues(row, values));
    http.setReply("GET", "/api/v5/market/trades", FakeReply::json(bytes(reply)));
}

void FakeOKX::setBalanceDetails(const Json &details)
{
    Json reply = documented("balance.json");
    const Json detail = reply["data"][0]["details"][0];
    reply["data"][0]["details"] = Json::array();
    for (const Json &values : details)
        reply["data"][0]["details"].push_back(withValues(detail, values));
    http.setReply("GET", "/api/v5/account/balance", FakeReply::json(bytes(reply)));
}

void FakeOKX::setPositions(const Json &rows)
{
    positionsReply.reset();
    positionRows = Json::array();
    for (const Json &values : rows)
        positionRows.push_back(withValues(swapPosition(), values));
}

void FakeOKX::setOrders(const Json &rows)
{
    ordersReply.reset();
    orderRows = Json::array();
    for (const Json &values : rows)
        orderRows.push_back(withValues(swapOrder(), values));
}

QByteArray FakeOKX::cancelRefusal(const QString &ordId, const QString &sCode, const QString &sMsg)
{
    Json reply = documented("cancel_order.json");
    reply["code"] = "1";
    reply["msg"] = "Operation failed.";
    reply["data"][0] = withValues(reply["data"][0], {{"clOrdId", ""}, {"ordId", ordId.toStdString()},
                                                     {"sCode", sCode.toStdString()}, {"sMsg", sMsg.toStdString()}});
    return bytes(reply);
}

QByteArray FakeOKX::cancelOfOrderGone(const QString &ordId)
{
    return cancelRefusal(ordId, QStringLiteral("51400"),
                         QStringLiteral("Order cancellation failed as the order has been filled, canceled or does not exist."));
}

void FakeOKX::holdOrder(const QString &clientId, const Json &values)
{
    const Json documentedRow = firstRow(documented(QStringLiteral("order_details.json")));
    Json row = withValues(documentedRow, {{"instType", "SWAP"}, {"instId", "BTC-USDT-SWAP"}, {"tdMode", "cross"},
                                          {"tgtCcy", ""}, {"feeCcy", "USDT"}, {"clOrdId", clientId.toStdString()}});
    heldOrders[clientId.toStdString()] = withValues(row, values);
}

void FakeOKX::fill(const RecordedRequest &order)
{
    const Json body = Json::parse(order.body.toStdString(), nullptr, false);
    if (!body.is_object() || !body.contains("attachAlgoOrds") || body["attachAlgoOrds"].empty())
        return;
    const Json &attached = body["attachAlgoOrds"][0];
    const bool both = attached.contains("tpTriggerPx") && attached.contains("slTriggerPx");
    Json held = {{"algoId", std::to_string(7000 + nextAlgoId++)},
                 {"ordType", both ? "oco" : "conditional"},
                 {"side", body.value("side", std::string()) == "buy" ? "sell" : "buy"},
                 {"instId", body.value("instId", std::string())},
                 {"closeFraction", ""},
                 {"sz", body.value("sz", std::string())},
                 {"cTime", std::to_string(1714566900000LL + nextAlgoId)}};
    for (const char *leg : {"tp", "sl"}) {
        const std::string px = std::string(leg) + "TriggerPx";
        const std::string type = std::string(leg) + "TriggerPxType";
        if (attached.contains(px)) {
            held[px] = attached[px];
            held[type] = attached.value(type, std::string("last"));
        }
    }
    algoOrders.push_back(held);
}

void FakeOKX::setReply(const QByteArray &method, const QString &path, FakeReply reply)
{
    if (method == "GET" && path == QStringLiteral("/api/v5/account/positions"))
        positionsReply = std::move(reply);
    else if (method == "GET" && path == QStringLiteral("/api/v5/trade/orders-pending"))
        ordersReply = std::move(reply);
    else if (method == "GET" && path == QStringLiteral("/api/v5/trade/order"))
        orderLookupReply = std::move(reply);
    else if (method == "POST" && path == QStringLiteral("/api/v5/trade/close-position"))
        closeReply = std::move(reply);
    else
        http.setReply(method, path, std::move(reply));
}

void FakeOKX::acceptOrders(const QString &ordId)
{
    Json reply = documented("place_order.json");
    reply["data"][0]["ordId"] = ordId.toStdString();
    reply["data"][0]["clOrdId"] = "";
    http.setReply("POST", "/api/v5/trade/order", FakeReply::json(bytes(reply)));
}

void FakeOKX::setPositionMode(const QString &posMode)
{
    positionMode = posMode;
    // The adapter never sends a position side, so in long/short mode every order is refused.
    if (posMode == QStringLiteral("long_short_mode"))
        http.setReply("POST", "/api/v5/trade/order", FakeReply::json(entryRefusal("51000", "Parameter posSide error")));
    Json config = documented("account_config.json");
    config["data"][0]["posMode"] = posMode.toStdString();
    http.setReply("GET", "/api/v5/account/config", FakeReply::json(bytes(config)));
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
