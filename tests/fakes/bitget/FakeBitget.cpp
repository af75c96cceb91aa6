#include "fakes/bitget/FakeBitget.h"

#include "services/LiveCrypto.h"

namespace vellandor::test {

namespace {
std::string s(const QString &text) { return text.toStdString(); }
} // namespace

FakeBitget::FakeBitget()
{
    setData(orderbookPath, Json{{"bids", Json::array()}, {"asks", Json::array()}, {"ts", "1700000000000"}});
    setData(tickerPath, Json::array({Json{{"symbol", "BTCUSDT"}, {"lastPr", "65000"}, {"markPrice", "65001"},
                                          {"high24h", "66000"}, {"low24h", "64000"}, {"baseVolume", "1000"},
                                          {"change24h", "0.01"}}}));
    setData(fillsPath, Json::array());
    setData(accountsPath, Json::array({Json{{"marginCoin", "USDT"}, {"accountEquity", "1000"},
                                            {"crossedMaxAvailable", "900"}, {"unrealizedPL", "0"},
                                            {"locked", "0"}}}));
    setData(positionsPath, Json::array());
    setData(ordersPath, Json{{"entrustedList", nullptr}, {"endId", nullptr}});
    setData(placePath, Json{{"orderId", "1001"}, {"clientOid", "bg-client-1"}});
    setData(cancelPath, Json{{"orderId", "1001"}, {"clientOid", ""}});
    setData(cancelAllPath, Json{{"successList", Json::array()}, {"failureList", Json::array()}});
    setData(closePath, Json{{"successList", Json::array()}, {"failureList", Json::array()}});
    setData(tpslPath, Json{{"orderId", "2001"}, {"clientOid", ""}});

    // The venue's heartbeat: a plain "ping" is answered by a plain "pong".
    ws.setAutoReply([](const QString &text) -> std::optional<QString> {
        if (text == bitget::pingText)
            return bitget::pongText;
        return std::nullopt;
    });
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
