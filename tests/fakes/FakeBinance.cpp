#include "fakes/FakeBinance.h"

#include "exchanges/LiveCrypto.h"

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
{"orderId":8389765520,"clientOrderId":"web_a2","symbol":"BTCUSDT","side":"SELL","type":"STOP_MARKET","origQty":"0",
"executedQty":"0","price":"0","stopPrice":"64000","reduceOnly":true,"closePosition":true,"status":"NEW","time":1700000000456}])";

const QByteArray FakeBinance::orderReply = R"({"orderId":8389765600,"clientOrderId":"x-auto-1","symbol":"BTCUSDT",
"side":"BUY","type":"MARKET","origQty":"0.012","executedQty":"0.012","status":"FILLED","price":"0","avgPrice":"65000.2",
"positionSide":"BOTH","reduceOnly":false,"updateTime":1700000000500})";

const QByteArray FakeBinance::cancelReply = R"({"orderId":8389765519,"symbol":"BTCUSDT","status":"CANCELED"})";

const QByteArray FakeBinance::cancelAllReply = R"({"code":200,"msg":"The operation of cancel all open order is done."})";

FakeBinance::FakeBinance()
{
    script(rest);
    script(demoRest);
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
