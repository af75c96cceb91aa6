#include "fakes/binance/FakeBinance.h"

#include "services/LiveCrypto.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QRegularExpression>

namespace vellandor::test {

const QByteArray FakeBinance::depth = R"({"lastUpdateId":1027024,"E":1700000000000,"T":1700000000000,
"bids":[["65000.10","1.500"],["65000.00","0.250"]],"asks":[["65000.20","0.750"],["65000.30","2.000"]]})";

const QByteArray FakeBinance::premiumIndex = R"({"symbol":"BTCUSDT","markPrice":"65001.50000000",
"indexPrice":"64999.90000000","estimatedSettlePrice":"65000.1","lastFundingRate":"0.00010000",
"interestRate":"0.00010000","nextFundingTime":1700028800000,"time":1700000000000})";

const QByteArray FakeBinance::ticker24h = R"({"symbol":"BTCUSDT","priceChange":"975.00","priceChangePercent":"1.500",
"weightedAvgPrice":"64500.00","lastPrice":"65000.40","lastQty":"0.010","openPrice":"64025.40","highPrice":"65500.00",
"lowPrice":"63800.00","volume":"123456.789","quoteVolume":"7900000000.00","openTime":1699913600000,
"closeTime":1700000000000,"firstId":1,"lastId":2,"count":2})";

const QByteArray FakeBinance::aggTrades = R"([
{"a":26129,"p":"65000.00","q":"0.004","f":100,"l":105,"T":1699999999000,"m":true},
{"a":26130,"p":"65000.10","q":"0.010","f":106,"l":106,"T":1699999999500,"m":false},
{"a":26131,"p":"0","q":"0.010","f":107,"l":107,"T":1699999999600,"m":false}])";

const QByteArray FakeBinance::refusedConditionalType =
    R"({"code":-4120,"msg":"Order type not supported for this endpoint. Please use the Algo Order API endpoints instead."})";

const QByteArray FakeBinance::refusedSecondClosePosition =
    R"({"code":-4130,"msg":"An open stop or take profit order with GTE and closePosition in the direction is existing."})";

const QByteArray FakeBinance::refusedPositionSide =
    R"({"code":-4061,"msg":"Order's position side does not match user's setting."})";

const QString FakeBinance::publicRoute = QStringLiteral("/public/stream");
const QString FakeBinance::marketRoute = QStringLiteral("/market/stream");

QByteArray FakeBinance::unknownOrder() { return fixture(QStringLiteral("venues/binance/error_unknownOrder.json")); }
QByteArray FakeBinance::noSuchOrder() { return fixture(QStringLiteral("venues/binance/error_noSuchOrder.json")); }
QByteArray FakeBinance::backendTimeout() { return fixture(QStringLiteral("venues/binance/error_timeout.json")); }

namespace {

using nlohmann::json;

json arrayOf(const std::vector<json> &rows)
{
    json out = json::array();
    for (const auto &row : rows)
        out.push_back(row);
    return out;
}

FakeReply jsonReply(const json &value, int status = 200)
{
    return FakeReply::json(QByteArray::fromStdString(value.dump()), status);
}

// The documented example (an array: its first row) with `values` put in; a key the example does
// not have is a fault of the fake.
json withValues(json example, const json &values)
{
    json &target = example.is_array() ? example[0] : example;
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (!target.contains(it.key()))
            ADD_FAILURE() << "the documented Binance reply has no field " << it.key();
        target[it.key()] = it.value();
    }
    return example;
}

json orderRow(const json &values)
{
    // The documented open order is a trailing stop; a plain order carries neither of the two
    // trailing fields ("only returned for TRAILING_STOP_MARKET").
    json row = FakeBinance::documented(QStringLiteral("openOrders.json"), values)[0];
    if (row.value("type", std::string()) != "TRAILING_STOP_MARKET") {
        row.erase("activatePrice");
        row.erase("priceRate");
    }
    return row;
}

json limitOrder(qint64 id, const std::string &clientId, const std::string &side, const std::string &qty,
                const std::string &price, bool reduceOnly, qint64 time)
{
    return orderRow({{"orderId", id}, {"clientOrderId", clientId}, {"symbol", "BTCUSDT"}, {"side", side},
                     {"type", "LIMIT"}, {"origType", "LIMIT"}, {"origQty", qty}, {"executedQty", "0"},
                     {"cumQuote", "0"}, {"price", price}, {"stopPrice", "0"}, {"reduceOnly", reduceOnly},
                     {"positionSide", "BOTH"}, {"status", "NEW"}, {"timeInForce", "GTC"}, {"time", time},
                     {"updateTime", time}});
}

// The venue's rule for "newClientOrderId" and "clientAlgoId" (New Order, New Algo Order pages).
bool clientIdFits(const QString &id)
{
    static const QRegularExpression rule(QStringLiteral("^[\\.A-Z\\:/a-z0-9_-]{1,36}$"));
    return rule.match(id).hasMatch();
}

// "Client order id is not valid." (-4015, the error code page).
const QByteArray invalidClientId = R"({"code":-4015,"msg":"Client order id is not valid."})";

} // namespace

json FakeBinance::documented(const QString &file, const json &values)
{
    return withValues(json::parse(fixture(QStringLiteral("venues/binance/") + file).toStdString()), values);
}

json FakeBinance::algoRow(const json &values) { return documented(QStringLiteral("openAlgoOrders.json"), values)[0]; }

QByteArray FakeBinance::account()
{
    json reply = documented(QStringLiteral("account.json"),
                            {{"multiAssetsMargin", false}, {"totalInitialMargin", "32.50"}, {"totalMaintMargin", "1.2"},
                             {"totalWalletBalance", "1000.00"}, {"totalUnrealizedProfit", "1.206"},
                             {"totalMarginBalance", "1001.206"}, {"totalPositionInitialMargin", "39.06"},
                             {"totalCrossWalletBalance", "1000.00"}, {"totalCrossUnPnl", "1.206"},
                             {"availableBalance", "968.70"}, {"maxWithdrawAmount", "968.70"}});
    reply["positions"][0] = withValues(reply["positions"][0],
                                       {{"symbol", "BTCUSDT"}, {"initialMargin", "39.06"}, {"maintMargin", "3.12"},
                                        {"unrealizedProfit", "1.206"}, {"positionInitialMargin", "39.06"},
                                        {"leverage", "20"}, {"isolated", false}, {"entryPrice", "65000.0"},
                                        {"maxNotional", "25000000"}, {"positionAmt", "0.012"},
                                        {"updateTime", 1700000000000LL}});
    return QByteArray::fromStdString(reply.dump());
}

QByteArray FakeBinance::positionRisk()
{
    // One-way mode: one row per contract, the cross position's "isolatedMargin" 0.
    return QByteArray::fromStdString(
        documented(QStringLiteral("positionRisk_oneway.json"),
                   {{"symbol", "BTCUSDT"}, {"positionAmt", "0.012"}, {"entryPrice", "65000.0"},
                    {"breakEvenPrice", "65026.0"}, {"markPrice", "65100.5"}, {"unRealizedProfit", "1.206"},
                    {"liquidationPrice", "50000"}, {"leverage", "20"}, {"maxNotionalValue", "25000000"},
                    {"marginType", "cross"}, {"isolatedMargin", "0.00000000"}, {"notional", "781.206"},
                    {"isolatedWallet", "0"}, {"updateTime", 1700000000000LL}})
            .dump());
}

QByteArray FakeBinance::flatPositionRisk()
{
    return QByteArray::fromStdString(documented(QStringLiteral("positionRisk_oneway.json")).dump());
}

QByteArray FakeBinance::shortPositionRisk()
{
    return QByteArray::fromStdString(
        documented(QStringLiteral("positionRisk_oneway.json"),
                   {{"symbol", "BTCUSDT"}, {"positionAmt", "-0.012"}, {"entryPrice", "65000.0"},
                    {"breakEvenPrice", "64974.0"}, {"markPrice", "65100.5"}, {"unRealizedProfit", "-1.206"},
                    {"liquidationPrice", "80000"}, {"leverage", "20"}, {"maxNotionalValue", "25000000"},
                    {"marginType", "cross"}, {"isolatedMargin", "0.00000000"}, {"notional", "-781.206"},
                    {"isolatedWallet", "0"}, {"updateTime", 1700000000000LL}})
            .dump());
}

QByteArray FakeBinance::orderReply()
{
    return QByteArray::fromStdString(
        documented(QStringLiteral("order_new.json"),
                   {{"clientOrderId", "x-auto-1"}, {"cumQty", "0.012"}, {"cumQuote", "780.0"}, {"executedQty", "0.012"},
                    {"orderId", 8389765600LL}, {"avgPrice", "65000.0"}, {"origQty", "0.012"}, {"side", "BUY"},
                    {"positionSide", "BOTH"}, {"status", "FILLED"}, {"timeInForce", "GTC"}, {"type", "MARKET"},
                    {"origType", "MARKET"}, {"updateTime", 1700000000500LL}, {"goodTillDate", 0}})
            .dump());
}

QByteArray FakeBinance::queryReply(const json &values)
{
    // The documented order is a trailing stop; other types carry neither trailing field.
    json reply = documented(QStringLiteral("order_query.json"), values);
    if (reply.value("type", std::string()) != "TRAILING_STOP_MARKET") {
        reply.erase("activatePrice");
        reply.erase("priceRate");
    }
    return QByteArray::fromStdString(reply.dump());
}

std::optional<json> FakeBinance::orderByClientId(const QString &clientId) const
{
    for (const auto *list : {&plainOrders, &doneOrders})
        for (const auto &row : *list)
            if (QString::fromStdString(row.value("clientOrderId", std::string())) == clientId)
                return row;
    return std::nullopt;
}

QByteArray FakeBinance::cancelReply()
{
    // The documented example cancels a trailing stop; a limit order's reply has no trailing fields.
    json reply = documented(QStringLiteral("order_cancel.json"),
                   {{"clientOrderId", "web_a1"}, {"orderId", 8389765519LL}, {"origQty", "0.010"}, {"price", "60000"},
                    {"side", "BUY"}, {"positionSide", "BOTH"}, {"stopPrice", "0"}, {"type", "LIMIT"},
                    {"origType", "LIMIT"}});
    reply.erase("activatePrice");
    reply.erase("priceRate");
    return QByteArray::fromStdString(reply.dump());
}

QByteArray FakeBinance::cancelAllReply() { return fixture(QStringLiteral("venues/binance/allOpenOrders_cancel.json")); }

namespace {

bool isConditional(const QString &type)
{
    static const QStringList types = {QStringLiteral("STOP"), QStringLiteral("STOP_MARKET"), QStringLiteral("TAKE_PROFIT"),
                                      QStringLiteral("TAKE_PROFIT_MARKET"), QStringLiteral("TRAILING_STOP_MARKET")};
    return types.contains(type);
}

} // namespace

FakeBinance::FakeBinance()
{
    plainOrders.push_back(limitOrder(8389765519, "web_a1", "BUY", "0.010", "60000", false, 1700000000123));
    plainOrders.push_back(limitOrder(8389765520, "web_a2", "SELL", "0.012", "70000", true, 1700000000456));
    script(rest);
    script(demoRest);
}

bool FakeBinance::sideFitsMode(const RecordedRequest &r) const
{
    const QString side = r.queryValue(QStringLiteral("positionSide"));
    const bool net = side.isEmpty() || side == QStringLiteral("BOTH");
    return hedgeMode != net;
}

int FakeBinance::algoCount(const QString &type) const
{
    int n = 0;
    for (const auto &row : algoOrders)
        if (QString::fromStdString(row.value("orderType", std::string())) == type)
            ++n;
    return n;
}

void FakeBinance::script(FakeHttpServer &server)
{
    server.setReply("GET", QStringLiteral("/fapi/v1/depth"), FakeReply::json(depth));
    server.setReply("GET", QStringLiteral("/fapi/v1/premiumIndex"), FakeReply::json(premiumIndex));
    server.setReply("GET", QStringLiteral("/fapi/v1/ticker/24hr"), FakeReply::json(ticker24h));
    server.setReply("GET", QStringLiteral("/fapi/v1/aggTrades"), FakeReply::json(aggTrades));
    server.setReply("GET", QStringLiteral("/fapi/v2/account"), FakeReply::json(account()));
    server.setReply("GET", QStringLiteral("/fapi/v2/positionRisk"), FakeReply::json(positionRisk()));
    server.setReply("POST", QStringLiteral("/fapi/v1/order"), FakeReply::json(orderReply()));
    server.setReply("DELETE", QStringLiteral("/fapi/v1/order"), FakeReply::json(cancelReply()));
    server.setReply("DELETE", QStringLiteral("/fapi/v1/allOpenOrders"), FakeReply::json(cancelAllReply()));
    server.setHandler("GET", QStringLiteral("/fapi/v1/positionSide/dual"), [this](const RecordedRequest &) {
        return jsonReply(json{{"dualSidePosition", hedgeMode}});
    });

    // Orders as the venue keeps them.
    server.setHandler("GET", QStringLiteral("/fapi/v1/openOrders"),
                      [this](const RecordedRequest &) { return jsonReply(arrayOf(plainOrders)); });
    server.setHandler("POST", QStringLiteral("/fapi/v1/order"), [this](const RecordedRequest &r) {
        if (!sideFitsMode(r))
            return FakeReply::json(refusedPositionSide, 400);
        const QString type = r.queryValue(QStringLiteral("type"));
        if (isConditional(type))
            return FakeReply::json(refusedConditionalType, 400);
        const QString sentId = r.queryValue(QStringLiteral("newClientOrderId"));
        if (r.rawQuery.contains("newClientOrderId=") && !clientIdFits(sentId))
            return FakeReply::json(invalidClientId, 400);
        const qint64 id = nextOrderId++;
        const std::string clientId = sentId.isEmpty() ? "x-fake-" + std::to_string(id) : sentId.toStdString();
        const std::string symbol = r.queryValue(QStringLiteral("symbol")).toStdString();
        const std::string side = r.queryValue(QStringLiteral("side")).toStdString();
        const std::string qty = r.queryValue(QStringLiteral("quantity")).toStdString();
        const bool reduceOnly = r.queryValue(QStringLiteral("reduceOnly")) == QStringLiteral("true");
        json reply = json::parse(orderReply().toStdString());
        if (type == QStringLiteral("LIMIT")) {
            json row = limitOrder(id, clientId, side, qty, r.queryValue(QStringLiteral("price")).toStdString(), reduceOnly,
                                  1700000000000LL);
            row["symbol"] = symbol;
            plainOrders.push_back(row);
            // The new-order reply has no "time" (its documented fields; the list has them).
            reply = withValues(reply, {{"orderId", id}, {"clientOrderId", clientId}, {"symbol", symbol}, {"side", side},
                                       {"type", "LIMIT"}, {"origType", "LIMIT"}, {"origQty", qty}, {"executedQty", "0"},
                                       {"cumQty", "0"}, {"cumQuote", "0"}, {"avgPrice", "0.00000"},
                                       {"price", row["price"]}, {"reduceOnly", reduceOnly}, {"status", "NEW"}});
        } else {
            // A market order fills at once: it is done, and found by a query as filled.
            reply = withValues(reply, {{"orderId", id}, {"clientOrderId", clientId}, {"symbol", symbol}, {"side", side},
                                       {"origQty", qty}, {"executedQty", qty}, {"cumQty", qty},
                                       {"reduceOnly", reduceOnly}});
            json row = orderRow({{"orderId", id}, {"clientOrderId", clientId}, {"symbol", symbol}, {"side", side},
                                 {"type", "MARKET"}, {"origType", "MARKET"}, {"origQty", qty}, {"executedQty", qty},
                                 {"avgPrice", reply["avgPrice"]}, {"cumQuote", reply["cumQuote"]}, {"price", "0"},
                                 {"stopPrice", "0"}, {"reduceOnly", reduceOnly}, {"positionSide", "BOTH"},
                                 {"status", "FILLED"}, {"timeInForce", "GTC"}, {"time", 1700000000500LL},
                                 {"updateTime", 1700000000500LL}});
            doneOrders.push_back(row);
        }
        if (answerNextOrderWith) {
            const FakeReply lost = *answerNextOrderWith;
            answerNextOrderWith.reset();
            return lost;
        }
        return jsonReply(reply);
    });
    server.setHandler("GET", QStringLiteral("/fapi/v1/order"), [this](const RecordedRequest &r) {
        const QString clientId = r.queryValue(QStringLiteral("origClientOrderId"));
        const QString orderId = r.queryValue(QStringLiteral("orderId"));
        std::optional<json> found = clientId.isEmpty() ? std::nullopt : orderByClientId(clientId);
        for (const auto *list : {&plainOrders, &doneOrders})
            for (const auto &row : *list)
                if (!found && !orderId.isEmpty() && QString::number(row.value("orderId", 0LL)) == orderId)
                    found = row;
        if (!found)
            return FakeReply::json(noSuchOrder(), 400);
        return FakeReply::json(queryReply(*found));
    });
    const auto markCancelled = [this](json row) {
        row["status"] = "CANCELED";
        doneOrders.push_back(std::move(row));
    };
    server.setHandler("DELETE", QStringLiteral("/fapi/v1/order"), [this, markCancelled](const RecordedRequest &r) {
        const QString id = r.queryValue(QStringLiteral("orderId"));
        for (const auto &row : plainOrders)
            if (QString::number(row.value("orderId", 0LL)) == id)
                markCancelled(row);
        std::erase_if(plainOrders, [&](const json &row) { return QString::number(row.value("orderId", 0LL)) == id; });
        return FakeReply::json(cancelReply());
    });
    server.setHandler("DELETE", QStringLiteral("/fapi/v1/allOpenOrders"), [this, markCancelled](const RecordedRequest &) {
        for (const auto &row : plainOrders)
            markCancelled(row);
        plainOrders.clear(); // the algo service's orders are not touched
        return FakeReply::json(cancelAllReply());
    });

    server.setHandler("POST", QStringLiteral("/fapi/v1/algoOrder"), [this](const RecordedRequest &r) {
        const auto q = [&r](const char *key) { return r.queryValue(QString::fromLatin1(key)); };
        if (!sideFitsMode(r))
            return FakeReply::json(refusedPositionSide, 400);
        if (q("algoType") != QStringLiteral("CONDITIONAL"))
            return FakeReply::json(R"({"code":-1102,"msg":"Mandatory parameter 'algoType' was not sent, was empty/null, or malformed."})", 400);
        if (!isConditional(q("type")))
            return FakeReply::json(R"({"code":-1116,"msg":"Invalid orderType."})", 400);
        if (q("type") != QStringLiteral("TRAILING_STOP_MARKET") && q("triggerPrice").isEmpty())
            return FakeReply::json(R"({"code":-1102,"msg":"Mandatory parameter 'triggerPrice' was not sent, was empty/null, or malformed."})", 400);
        if (r.rawQuery.contains("clientAlgoId=") && !clientIdFits(q("clientAlgoId")))
            return FakeReply::json(invalidClientId, 400);
        const bool closeAll = q("closePosition") == QStringLiteral("true");
        if (closeAll && !q("quantity").isEmpty())
            return FakeReply::json(R"({"code":-1106,"msg":"Parameter 'quantity' sent when not required."})", 400);
        if (closeAll)
            for (const auto &row : algoOrders)
                if (row.value("closePosition", false) && row.value("orderType", std::string()) == q("type").toStdString()
                    && row.value("side", std::string()) == q("side").toStdString())
                    return FakeReply::json(refusedSecondClosePosition, 400);
        const qint64 id = nextAlgoId++;
        const json values = {
            {"algoId", id},
            {"clientAlgoId", q("clientAlgoId").isEmpty() ? "fake" + std::to_string(id) : q("clientAlgoId").toStdString()},
            {"algoType", "CONDITIONAL"},
            {"orderType", q("type").toStdString()},
            {"symbol", q("symbol").toStdString()},
            {"side", q("side").toStdString()},
            {"positionSide", q("positionSide").isEmpty() ? std::string("BOTH") : q("positionSide").toStdString()},
            {"timeInForce", "GTC"},
            {"quantity", q("quantity").isEmpty() ? std::string("0") : q("quantity").toStdString()},
            {"algoStatus", "NEW"},
            {"triggerPrice", q("triggerPrice").toStdString()},
            {"price", "0"},
            {"workingType", q("workingType").isEmpty() ? std::string("CONTRACT_PRICE") : q("workingType").toStdString()},
            {"closePosition", closeAll},
            {"priceProtect", false},
            {"reduceOnly", q("reduceOnly") == QStringLiteral("true")},
            {"createTime", 1700000000000LL + id},
            {"updateTime", 1700000000000LL + id},
            {"triggerTime", 0}};
        const json row = algoRow(values);
        algoOrders.push_back(row);
        return jsonReply(documented(QStringLiteral("algoOrder_new.json"), values));
    });
    server.setHandler("GET", QStringLiteral("/fapi/v1/openAlgoOrders"), [this](const RecordedRequest &r) {
        const std::string symbol = r.queryValue(QStringLiteral("symbol")).toStdString();
        json rows = json::array();
        for (const auto &row : algoOrders)
            if (symbol.empty() || row.value("symbol", std::string()) == symbol)
                rows.push_back(row);
        return jsonReply(rows);
    });
    server.setHandler("DELETE", QStringLiteral("/fapi/v1/algoOrder"), [this](const RecordedRequest &r) {
        const QString id = r.queryValue(QStringLiteral("algoId"));
        const auto it = std::find_if(algoOrders.begin(), algoOrders.end(), [&](const json &row) {
            return QString::number(row.value("algoId", 0LL)) == id;
        });
        if (id.isEmpty() || it == algoOrders.end())
            return FakeReply::json(unknownOrder(), 400);
        const json reply = documented(QStringLiteral("algoOrder_cancel.json"),
                                      {{"algoId", (*it)["algoId"]}, {"clientAlgoId", (*it)["clientAlgoId"]}});
        algoOrders.erase(it);
        return jsonReply(reply);
    });
}

VenueEndpoints FakeBinance::endpoints() const
{
    VenueEndpoints e = VenueEndpoints::loopback(ExchangeID::binance, rest.port(), stream.port());
    const VenueEndpoints demo = VenueEndpoints::loopback(ExchangeID::binance, demoRest.port(), demoStream.port());
    e.demoRest = demo.rest;
    e.demoStream = demo.publicStream;
    return e;
}

bool FakeBinance::signatureValid(const RecordedRequest &request, const QString &secret)
{
    const QByteArray marker = "&signature=";
    const qsizetype at = request.rawQuery.lastIndexOf(marker);
    if (at < 0)
        return false;
    const QString signedText = QString::fromUtf8(request.rawQuery.left(at));
    const QByteArray signature = request.rawQuery.mid(at + marker.size());
    return signature.size() == 64 && QString::fromLatin1(signature) == LiveCrypto::hmacHex(secret, signedText);
}

QList<std::pair<QString, QString>> FakeBinance::signedPairs(const RecordedRequest &request)
{
    QList<std::pair<QString, QString>> out;
    QByteArray text = request.rawQuery;
    if (const qsizetype at = text.lastIndexOf("&signature="); at >= 0)
        text.truncate(at);
    for (const QByteArray &pair : text.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        out.append({QString::fromUtf8(pair.left(eq)), QString::fromUtf8(pair.mid(eq + 1))});
    }
    return out;
}

QString FakeBinance::depthFrame(const QString &bids, const QString &asks)
{
    return QStringLiteral(R"({"stream":"btcusdt@depth20@100ms","data":{"e":"depthUpdate","E":1700000000100,)"
                          R"("T":1700000000099,"s":"BTCUSDT","U":1,"u":2,"pu":0,"b":%1,"a":%2}})")
        .arg(bids, asks);
}

QString FakeBinance::tradeFrame(qint64 id, const QString &price, const QString &qty, bool maker)
{
    return QStringLiteral(R"({"stream":"btcusdt@aggTrade","data":{"e":"aggTrade","E":1700000000200,"s":"BTCUSDT",)"
                          R"("a":%1,"p":"%2","q":"%3","f":1,"l":1,"T":1700000000150,"m":%4}})")
        .arg(id)
        .arg(price, qty, maker ? QStringLiteral("true") : QStringLiteral("false"));
}

} // namespace vellandor::test
