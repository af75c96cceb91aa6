#include "fakes/bingx/FakeBingX.h"

#include "exchanges/bingx/BingXWire.h"

#include <QUrlQuery>

namespace vellandor::test {

namespace {
using J = nlohmann::json;

// Two book rows [[p1, q1], [p2, q2]] (spelled out: braces alone would make an object).
J row(const std::string &p1, const std::string &q1, const std::string &p2, const std::string &q2)
{
    return J::array({J::array({p1, q1}), J::array({p2, q2})});
}

// `base` with the members of `values` written over it: a documented row carrying a test's values.
J overlay(J base, const J &values)
{
    if (values.is_object())
        for (auto it = values.begin(); it != values.end(); ++it)
            base[it.key()] = it.value();
    return base;
}

// Each row of `rows` over the documented row `base`.
J overlayEach(const J &base, const J &rows)
{
    J out = J::array();
    if (rows.is_array())
        for (const J &r : rows)
            out.push_back(overlay(base, r));
    return out;
}
} // namespace

FakeBingX::Json FakeBingX::documented(const QString &name)
{
    const QByteArray bytes = fixture(QStringLiteral("venues/bingx/") + name + QStringLiteral(".json"));
    return Json::parse(bytes.toStdString(), nullptr, false);
}

FakeBingX::Json FakeBingX::documentedPosition(const Json &values)
{
    Json base = documented(QStringLiteral("positions"))["data"][0];
    // A one-way account's position: the side follows the amount unless the test names it.
    if (!values.contains("positionSide")) {
        const std::string amount = values.value("positionAmt", std::string("1"));
        base["positionSide"] = !amount.empty() && amount.front() == '-' ? "SHORT" : "LONG";
    }
    return overlay(std::move(base), values);
}

FakeBingX::Json FakeBingX::documentedOrder(const Json &values)
{
    return overlay(documented(QStringLiteral("openOrders"))["data"]["orders"][0], values);
}

FakeBingX::Json FakeBingX::documentedQueriedOrder(const Json &values)
{
    Json reply = documented(QStringLiteral("queryOrder"));
    reply["data"]["order"] = overlay(reply["data"]["order"], values);
    return reply;
}

FakeBingX::Json FakeBingX::withFailed(Json documentedReply, const std::vector<FailedEntry> &entries)
{
    Json failed = Json::array();
    for (const FailedEntry &e : entries)
        failed.push_back({{"orderId", e.orderId}, {"errorCode", e.errorCode}, {"errorMessage", e.errorMessage}});
    documentedReply["data"]["failed"] = failed;
    return documentedReply;
}

FakeBingX::FakeBingX()
{
    m_started.start();
    QObject::connect(&http, &FakeHttpServer::requestReceived, &http,
                     [this](const RecordedRequest &r) { m_arrivals[r.path].push_back(m_started.elapsed()); });
    http.setGuard([](const RecordedRequest &r) -> std::optional<FakeReply> {
        const bool publicRead = r.method == "GET"
                                && (r.path.startsWith(QStringLiteral("/openApi/swap/v2/quote/"))
                                    || r.path.startsWith(QStringLiteral("/openApi/swap/v3/quote/"))
                                    || r.path.startsWith(QStringLiteral("/openApi/spot/v1/ticker/")));
        if (publicRead && !r.query().hasQueryItem(QStringLiteral("timestamp")))
            return FakeReply::json(missingTimestamp);
        return std::nullopt;
    });
    http.setReply("GET", bingx::positionModePath, FakeReply::json(ok({{"dualSidePosition", "false"}})));
}

QList<qint64> FakeBingX::arrivals(const QString &path) const
{
    const auto it = m_arrivals.find(path);
    return it == m_arrivals.end() ? QList<qint64>{} : it->second;
}

const QByteArray FakeBingX::missingTimestamp = R"({"code":109400,"msg":"timestamp is required"})";

void FakeBingX::setHedgeMode()
{
    http.setReply("GET", bingx::positionModePath, FakeReply::json(ok({{"dualSidePosition", "true"}})));
    http.setReply("POST", bingx::orderPath,
                  FakeReply::json(refusal(109400, QStringLiteral("In the Hedge mode, the 'PositionSide' field can only be set to LONG or SHORT."))));
}

const QByteArray FakeBingX::closeWithQuantity = R"({"code":109400,"msg":"Invalid request parameters."})";
const QByteArray FakeBingX::stopLossExists =
    R"({"code":110406,"msg":"A Stop Loss order already exists for this position. Cancel the existing one first."})";
const QByteArray FakeBingX::takeProfitExists =
    R"({"code":110407,"msg":"A Take Profit order already exists for this position. Cancel the existing one first."})";
const QByteArray FakeBingX::noSuchOrder = R"({"code":109421,"msg":"The specified order does not exist."})";

int FakeBingX::openCount(const QString &type) const
{
    int n = 0;
    for (const auto &row : openOrders)
        if (row.value("type", std::string()) == type.toStdString())
            ++n;
    return n;
}

void FakeBingX::keepOrders()
{
    http.setHandler("POST", bingx::orderPath, [this](const RecordedRequest &r) {
        const QUrlQuery form(QString::fromUtf8(r.body));
        const auto q = [&form](const char *key) { return form.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded); };
        const bool closeAll = q("closePosition") == QStringLiteral("true");
        if (closeAll && !q("quantity").isEmpty())
            return FakeReply::json(closeWithQuantity);
        const QString type = q("type");
        if (closeAll) {
            const bool stop = type == QStringLiteral("STOP_MARKET") || type == QStringLiteral("STOP");
            for (const auto &row : openOrders) {
                const QString standing = QString::fromStdString(row.value("type", std::string()));
                if (row.value("closePosition", std::string()) != "true")
                    continue;
                if (stop && (standing == QStringLiteral("STOP_MARKET") || standing == QStringLiteral("STOP")))
                    return FakeReply::json(stopLossExists);
                if (!stop && standing.startsWith(QStringLiteral("TAKE_PROFIT")))
                    return FakeReply::json(takeProfitExists);
            }
        }
        Json row = documentedOrder({{"orderId", std::to_string(nextOrderId++)},
                    {"symbol", q("symbol").toStdString()},
                    {"side", q("side").toStdString()},
                    {"positionSide", q("positionSide").toStdString()},
                    {"type", type.toStdString()},
                    {"origQty", q("quantity").isEmpty() ? std::string("0") : q("quantity").toStdString()},
                    {"price", q("price").isEmpty() ? std::string("0") : q("price").toStdString()},
                    {"stopPrice", q("stopPrice").toStdString()},
                    {"closePosition", closeAll ? "true" : "false"},
                    {"clientOrderId", q("clientOrderId").toLower().toStdString()},
                    {"status", "NEW"},
                    {"time", 1'700'000'000'000LL}});
        if (type != QStringLiteral("MARKET"))
            openOrders.push_back(row);
        return FakeReply::json(ok({{"order", row}}));
    });
    http.setHandler("GET", bingx::openOrdersPath,
                    [this](const RecordedRequest &) { return FakeReply::json(ok({{"orders", openOrders}})); });
    http.setHandler("DELETE", bingx::orderPath, [this](const RecordedRequest &r) {
        const std::string id = r.queryValue(QStringLiteral("orderId")).toStdString();
        for (auto it = openOrders.begin(); it != openOrders.end(); ++it)
            if (it->value("orderId", std::string()) == id) {
                Json row = *it;
                openOrders.erase(it);
                return FakeReply::json(ok({{"order", row}}));
            }
        return FakeReply::json(noSuchOrder);
    });
    http.setHandler("DELETE", bingx::cancelAllPath, [this](const RecordedRequest &) {
        Json reply = documented(QStringLiteral("cancelAllOpenOrders"));
        reply["data"]["success"] = openOrders;
        openOrders = Json::array();
        return FakeReply::json(QByteArray::fromStdString(reply.dump()));
    });
}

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
    return QByteArray::fromStdString(
        overlay(documented(QStringLiteral("error_rateLimit")), {{"code", code}, {"msg", msg.toStdString()}}).dump());
}

void FakeBingX::scriptPublic(double mid)
{
    const std::string bid = std::to_string(mid - 0.5), ask = std::to_string(mid + 0.5);
    Json depth = documented(QStringLiteral("depth"));
    depth["data"]["bids"] = row(bid, "1.5", std::to_string(mid - 1), "2");
    depth["data"]["asks"] = row(ask, "1.25", std::to_string(mid + 1), "3");
    http.setReply("GET", bingx::depthPath, FakeReply::json(QByteArray::fromStdString(depth.dump())));

    Json premium = documented(QStringLiteral("premiumIndex_object"));
    premium["data"]["markPrice"] = std::to_string(mid);
    premium["data"]["indexPrice"] = std::to_string(mid - 2);
    premium["data"]["lastFundingRate"] = "0.0002";
    premium["data"]["nextFundingTime"] = nextFundingMs;
    http.setReply("GET", bingx::premiumPath, FakeReply::json(QByteArray::fromStdString(premium.dump())));

    Json ticker = documented(QStringLiteral("ticker_object"));
    ticker["data"]["lastPrice"] = std::to_string(mid);
    ticker["data"]["openPrice"] = std::to_string(mid / 1.05);
    ticker["data"]["priceChangePercent"] = "5";
    ticker["data"]["highPrice"] = std::to_string(mid + 500);
    ticker["data"]["lowPrice"] = std::to_string(mid - 500);
    ticker["data"]["volume"] = "1234.5";
    http.setReply("GET", bingx::tickerPath, FakeReply::json(QByteArray::fromStdString(ticker.dump())));

    // Three recent trades, newest first as the venue lists them; the documented rows carry no id.
    Json trades = documented(QStringLiteral("trades"));
    const Json base = trades["data"][0];
    trades["data"] = Json::array();
    for (int n = 3; n >= 1; --n)
        trades["data"].push_back(overlay(base, {{"price", std::to_string(mid + n)},
                                                {"qty", "0.01"},
                                                {"isBuyerMaker", n % 2 == 0},
                                                {"time", 1'700'000'000'000LL + n}}));
    http.setReply("GET", bingx::tradesPath, FakeReply::json(QByteArray::fromStdString(trades.dump())));
    http.setReply("POST", bingx::closeAllPath, FakeReply::json(fixture(QStringLiteral("venues/bingx/closeAllPositions.json"))));
}

void FakeBingX::scriptAccount(const Json &balance, const Json &positions, const Json &orders)
{
    Json bal = documented(QStringLiteral("balance"));
    bal["data"]["balance"] = overlay(bal["data"]["balance"], balance.value("balance", Json::object()));
    http.setReply("GET", bingx::balancePath, FakeReply::json(QByteArray::fromStdString(bal.dump())));
    Json pos = documented(QStringLiteral("positions"));
    pos["data"] = Json::array();
    if (positions.is_array())
        for (const Json &p : positions)
            pos["data"].push_back(documentedPosition(p));
    http.setReply("GET", bingx::positionsPath, FakeReply::json(QByteArray::fromStdString(pos.dump())));
    Json ord = documented(QStringLiteral("openOrders"));
    ord["data"]["orders"] = overlayEach(ord["data"]["orders"][0], orders);
    http.setReply("GET", bingx::openOrdersPath, FakeReply::json(QByteArray::fromStdString(ord.dump())));
}

void FakeBingX::scriptOrderAccepted(const QString &orderId)
{
    Json reply = documented(QStringLiteral("order"));
    reply["data"]["order"] = overlay(reply["data"]["order"], {{"orderId", orderId.toStdString()}});
    http.setReply("POST", bingx::orderPath, FakeReply::json(QByteArray::fromStdString(reply.dump())));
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
