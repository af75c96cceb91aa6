#pragma once
// A fake BingX on loopback: the REST server answers in BingX's shapes ({"code":0,"msg":"",
// "data":...}) and the stream speaks the swap-market form, pushing gzip-compressed frames as
// the venue does. Built once and reused by every BingX test and by the conformance table.

#include "fakes/FakeArbRoutes.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/FakeWsServer.h"
#include "services/VenueEndpoints.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

namespace vellandor::test {

class FakeBingX {
public:
    using Json = nlohmann::json;

    // Like the venue, refuses a public read that carries no "timestamp" (missingTimestamp), and
    // answers the position-mode read with one-way mode.
    FakeBingX();
    static const QByteArray missingTimestamp;

    // The account in dual-side (hedge) position mode: the position-mode read says so, and every
    // order with "positionSide" "BOTH" is refused (109400).
    void setHedgeMode();

    FakeHttpServer http;
    FakeWsServer ws;

    // When each request to `path` arrived, in milliseconds on one monotonic clock started with
    // the fake, oldest first: the venue counts its per-address limits by arrival.
    QList<qint64> arrivals(const QString &path) const;

    // REST and stream on loopback; the demo REST host is the same server.
    VenueEndpoints endpoints() const;

    // {"code":0,"msg":"","data":<data>}
    static QByteArray ok(const Json &data);
    // The venue's documented error reply (error_rateLimit.json) with this code and text.
    static QByteArray refusal(const Json &code, const QString &msg);

    // A documented example reply, tests/fixtures/venues/bingx/<name>.json.
    static Json documented(const QString &name);
    // The documented position row (and open-order row) with a test's values written over it. A
    // position whose values name no "positionSide" is LONG, or SHORT for a negative amount.
    static Json documentedPosition(const Json &values);
    static Json documentedOrder(const Json &values);
    // The documented Query Order reply (queryOrder.json), its order with a test's values.
    static Json documentedQueriedOrder(const Json &values);
    // A reply of close-all or cancel-all (`documentedReply`, whose "failed" is null) with these
    // failed entries, each of the fields the page's table names: "orderId", "errorCode",
    // "errorMessage". No failed example is printed.
    struct FailedEntry {
        long long orderId;
        long long errorCode;
        std::string errorMessage;
    };
    static Json withFailed(Json documentedReply, const std::vector<FailedEntry> &entries);

    // Standing public replies for BTC-USDT-shaped requests, each the documented example with
    // these values: a two-level book around `mid`; mark `mid`, index `mid` - 2, funding 0.0002,
    // next funding at `nextFundingMs`; a 24-hour ticker with last `mid`, open `mid` / 1.05 and
    // "priceChangePercent" 5; three recent trades at `mid` + 3, + 2, + 1 (newest first, without
    // ids as documented); and the documented close-all reply.
    void scriptPublic(double mid = 65000.0);
    qint64 nextFundingMs = 1'700'006'400'000LL;
    // Standing account replies: the documented balance (values from balance["balance"]),
    // positions (each row over the documented one) and open orders (data.orders, each row over
    // the documented one).
    void scriptAccount(const Json &balance, const Json &positions, const Json &orders);
    // Standing reply of the new-order endpoint: the documented one with this order id.
    void scriptOrderAccepted(const QString &orderId);

    // From now on keeps open orders as the venue does (handlers, ahead of the standing replies):
    // new orders (POST; a client id kept in lower case, as the venue keeps it), the open-order
    // list, cancel one and cancel all. Like the venue it
    // refuses a close-position order that also carries a quantity (109400), and a second
    // close-position stop-loss or take-profit while one stands (110406, 110407).
    void keepOrders();
    Json openOrders = Json::array();
    // Open orders of `type` ("STOP_MARKET", "TAKE_PROFIT_MARKET", ...).
    int openCount(const QString &type) const;
    qint64 nextOrderId = 900;
    static const QByteArray closeWithQuantity, stopLossExists, takeProfitExists, noSuchOrder;

    // Stream frames as the venue sends them (gzip), or wrapped otherwise for decode tests.
    void pushGzip(const QString &text);
    void pushDeflate(const QString &text);
    // A trade message with `count` trades, ids first..first+count-1, prices rising from 65000.
    static QString tradeMessage(int first, int count, double tsMs = 1'700'000'000'000.0);
    static QString depthMessage(double bid, double ask);

    // Arbitrage feed: the public quote lists, answered from tests/fixtures/bingx/arb_*.json.
    // Routes "premiumIndex" (GET /openApi/swap/v2/quote/premiumIndex) and "spot24hr"
    // (GET /openApi/spot/v1/ticker/24hr).
    // Installed on demand: `ArbRoutes routes(<REST server>); FakeBingX::scriptArb(routes);`.
    static void scriptArb(ArbRoutes &routes);

private:
    QElapsedTimer m_started;
    std::map<QString, QList<qint64>> m_arrivals;
};

} // namespace vellandor::test
