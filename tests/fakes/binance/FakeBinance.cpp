#include "fakes/binance/FakeBinance.h"

#include "services/LiveCrypto.h"

#include <algorithm>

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

const QByteArray FakeBinance::account = R"({"feeTier":0,"canTrade":true,"totalInitialMargin":"32.50",
"totalMaintMargin":"1.2","totalWalletBalance":"1000.00","totalUnrealizedProfit":"1.206",
"totalMarginBalance":"1001.206","availableBalance":"968.70","maxWithdrawAmount":"968.70","assets":[],"positions":[]})";

const QByteArray FakeBinance::positionRisk = R"([
{"symbol":"BTCUSDT","positionAmt":"0.012","entryPrice":"65000.0","markPrice":"65100.5","unRealizedProfit":"1.206",
"liquidationPrice":"50000","leverage":"20","maxNotionalValue":"25000000","marginType":"cross","isolatedMargin":"0.00000000",
"isAutoAddMargin":"false","positionSide":"BOTH","notional":"781.2","isolatedWallet":"0","updateTime":1700000000000},
{"symbol":"BTCUSDT","positionAmt":"0.000","entryPrice":"0.0","markPrice":"65100.5","positionSide":"LONG"}])";

const QByteArray FakeBinance::openOrders = R"([
{"orderId":8389765519,"clientOrderId":"web_a1","symbol":"BTCUSDT","side":"BUY","type":"LIMIT","origQty":"0.010",
"executedQty":"0","price":"60000","stopPrice":"0","reduceOnly":false,"status":"NEW","timeInForce":"GTC","time":1700000000123},
{"orderId":8389765520,"clientOrderId":"web_a2","symbol":"BTCUSDT","side":"SELL","type":"LIMIT","origQty":"0.012",
"executedQty":"0","price":"70000","stopPrice":"0","reduceOnly":true,"closePosition":false,"status":"NEW","timeInForce":"GTC",
"time":1700000000456}])";

const QByteArray FakeBinance::refusedConditionalType =
    R"({"code":-4120,"msg":"Order type not supported for this endpoint. Please use the Algo Order API endpoints instead."})";

const QByteArray FakeBinance::refusedSecondClosePosition =
    R"({"code":-4130,"msg":"An open stop or take profit order with GTE and closePosition in the direction is existing."})";

const QByteArray FakeBinance::refusedPositionSide =
    R"({"code":-4061,"msg":"Order's position side does not match user's setting."})";

const QString FakeBinance::publicRoute = QStringLiteral("/public/stream");
const QString FakeBinance::marketRoute = QStringLiteral("/market/stream");
const QString FakeBinance::testnetRoute = QStringLiteral("/stream");

const QByteArray FakeBinance::unknownOrder = R"({"code":-2011,"msg":"Unknown order sent."})";

const QByteArray FakeBinance::orderReply = R"({"orderId":8389765600,"clientOrderId":"x-auto-1","symbol":"BTCUSDT",
"side":"BUY","type":"MARKET","origQty":"0.012","executedQty":"0.012","status":"FILLED","price":"0","avgPrice":"65000.2",
"positionSide":"BOTH","reduceOnly":false,"updateTime":1700000000500})";

const QByteArray FakeBinance::cancelReply = R"({"orderId":8389765519,"symbol":"BTCUSDT","status":"CANCELED"})";

const QByteArray FakeBinance::cancelAllReply = R"({"code":200,"msg":"The operation of cancel all open order is done."})";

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

bool isConditional(const QString &type)
{
    static const QStringList types = {QStringLiteral("STOP"), QStringLiteral("STOP_MARKET"), QStringLiteral("TAKE_PROFIT"),
                                      QStringLiteral("TAKE_PROFIT_MARKET"), QStringLiteral("TRAILING_STOP_MARKET")};
    return types.contains(type);
}

} // namespace

FakeBinance::FakeBinance()
{
    for (const auto &row : json::parse(openOrders.toStdString()))
        plainOrders.push_back(row);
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
    server.setReply("GET", QStringLiteral("/fapi/v2/account"), FakeReply::json(account));
    server.setReply("GET", QStringLiteral("/fapi/v2/positionRisk"), FakeReply::json(positionRisk));
    server.setReply("GET", QStringLiteral("/fapi/v1/openOrders"), FakeReply::json(openOrders));
    server.setReply("POST", QStringLiteral("/fapi/v1/order"), FakeReply::json(orderReply));
    server.setReply("DELETE", QStringLiteral("/fapi/v1/order"), FakeReply::json(cancelReply));
    server.setReply("DELETE", QStringLiteral("/fapi/v1/allOpenOrders"), FakeReply::json(cancelAllReply));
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
        json reply = json::parse(orderReply.toStdString());
        if (type == QStringLiteral("LIMIT")) {
            const qint64 id = nextOrderId++;
            json row = {{"orderId", id},
                        {"clientOrderId", "x-fake-" + std::to_string(id)},
                        {"symbol", r.queryValue(QStringLiteral("symbol")).toStdString()},
                        {"side", r.queryValue(QStringLiteral("side")).toStdString()},
                        {"type", "LIMIT"},
                        {"origQty", r.queryValue(QStringLiteral("quantity")).toStdString()},
                        {"executedQty", "0"},
                        {"price", r.queryValue(QStringLiteral("price")).toStdString()},
                        {"reduceOnly", r.queryValue(QStringLiteral("reduceOnly")) == QStringLiteral("true")},
                        {"status", "NEW"},
                        {"time", 1700000000000LL}};
            plainOrders.push_back(row);
            reply = row;
        }
        return jsonReply(reply);
    });
    server.setHandler("DELETE", QStringLiteral("/fapi/v1/order"), [this](const RecordedRequest &r) {
        const QString id = r.queryValue(QStringLiteral("orderId"));
        std::erase_if(plainOrders, [&](const json &row) { return QString::number(row.value("orderId", 0LL)) == id; });
        return FakeReply::json(cancelReply);
    });
    server.setHandler("DELETE", QStringLiteral("/fapi/v1/allOpenOrders"), [this](const RecordedRequest &) {
        plainOrders.clear(); // the algo service's orders are not touched
        return FakeReply::json(cancelAllReply);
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
        const bool closeAll = q("closePosition") == QStringLiteral("true");
        if (closeAll && !q("quantity").isEmpty())
            return FakeReply::json(R"({"code":-1106,"msg":"Parameter 'quantity' sent when not required."})", 400);
        if (closeAll)
            for (const auto &row : algoOrders)
                if (row.value("closePosition", false) && row.value("orderType", std::string()) == q("type").toStdString()
                    && row.value("side", std::string()) == q("side").toStdString())
                    return FakeReply::json(refusedSecondClosePosition, 400);
        const qint64 id = nextAlgoId++;
        json row = {{"algoId", id},
                    {"clientAlgoId", "fake" + std::to_string(id)},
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
        algoOrders.push_back(row);
        return jsonReply(row);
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
            return FakeReply::json(unknownOrder, 400);
        json reply = {{"algoId", (*it)["algoId"]}, {"clientAlgoId", (*it)["clientAlgoId"]}, {"code", "200"}, {"msg", "success"}};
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
