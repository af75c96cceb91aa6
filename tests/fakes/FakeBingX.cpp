#include "fakes/FakeBingX.h"

#include "exchanges/BingXWire.h"

namespace vellandor::test {

namespace {
// Two book rows [[p1, q1], [p2, q2]] (spelled out: braces alone would make an object).
nlohmann::json row(const std::string &p1, const std::string &q1, const std::string &p2, const std::string &q2)
{
    using J = nlohmann::json;
    return J::array({J::array({p1, q1}), J::array({p2, q2})});
}
} // namespace

FakeBingX::FakeBingX() = default;

VenueEndpoints FakeBingX::endpoints() const
{
    return VenueEndpoints::loopback(ExchangeID::bingx, http.port(), ws.port());
}

QByteArray FakeBingX::ok(const Json &data)
{
    return QByteArray::fromStdString(Json{{"code", 0}, {"msg", ""}, {"data", data}}.dump());
}

QByteArray FakeBingX::refusal(const Json &code, const QString &msg)
{
    return QByteArray::fromStdString(Json{{"code", code}, {"msg", msg.toStdString()}}.dump());
}

void FakeBingX::scriptPublic(double mid)
{
    const std::string bid = std::to_string(mid - 0.5), ask = std::to_string(mid + 0.5);
    http.setReply("GET", bingx::depthPath,
                  FakeReply::json(ok({{"bids", row(bid, "1.5", std::to_string(mid - 1), "2")},
                                      {"asks", row(ask, "1.25", std::to_string(mid + 1), "3")}})));
    http.setReply("GET", bingx::premiumPath,
                  FakeReply::json(ok({{"symbol", "BTC-USDT"},
                                      {"markPrice", std::to_string(mid)},
                                      {"indexPrice", std::to_string(mid - 2)},
                                      {"lastFundingRate", "0.0002"}})));
    http.setReply("GET", bingx::tickerPath,
                  FakeReply::json(ok({{"symbol", "BTC-USDT"},
                                      {"lastPrice", std::to_string(mid)},
                                      {"openPrice", std::to_string(mid / 1.05)},
                                      {"highPrice", std::to_string(mid + 500)},
                                      {"lowPrice", std::to_string(mid - 500)},
                                      {"volume", "1234.5"}})));
    Json trades = Json::array();
    for (int id = 3; id >= 1; --id)
        trades.push_back({{"id", std::to_string(id)},
                          {"price", std::to_string(mid)},
                          {"qty", "0.01"},
                          {"m", id % 2 == 0},
                          {"time", 1'700'000'000'000LL + id}});
    http.setReply("GET", bingx::tradesPath, FakeReply::json(ok(trades)));
}

void FakeBingX::scriptAccount(const Json &balance, const Json &positions, const Json &orders)
{
    http.setReply("GET", bingx::balancePath, FakeReply::json(ok(balance)));
    http.setReply("GET", bingx::positionsPath, FakeReply::json(ok(positions)));
    http.setReply("GET", bingx::openOrdersPath, FakeReply::json(ok({{"orders", orders}})));
}

void FakeBingX::scriptOrderAccepted(const QString &orderId)
{
    http.setReply("POST", bingx::orderPath,
                  FakeReply::json(ok({{"order", {{"orderId", orderId.toStdString()}, {"symbol", "BTC-USDT"}}}})));
}

void FakeBingX::pushGzip(const QString &text) { ws.sendBinary(FakeWsServer::gzipCompress(text.toUtf8())); }

void FakeBingX::pushDeflate(const QString &text) { ws.sendBinary(FakeWsServer::deflateRaw(text.toUtf8())); }

QString FakeBingX::tradeMessage(int first, int count, double tsMs)
{
    Json data = Json::array();
    for (int i = 0; i < count; ++i)
        data.push_back({{"t", std::to_string(first + i)},
                        {"p", std::to_string(65000.0 + first + i)},
                        {"q", "0.001"},
                        {"m", false},
                        {"T", tsMs + i},
                        {"s", "BTC-USDT"}});
    return QString::fromStdString(Json{{"code", 0}, {"dataType", "BTC-USDT@trade"}, {"data", data}}.dump());
}

QString FakeBingX::depthMessage(double bid, double ask)
{
    Json data = {{"bids", Json::array({Json::array({std::to_string(bid), "1"})})},
                 {"asks", Json::array({Json::array({std::to_string(ask), "2"})})}};
    return QString::fromStdString(
        Json{{"code", 0}, {"dataType", "BTC-USDT@depth20@500ms"}, {"data", data}}.dump());
}

} // namespace vellandor::test
