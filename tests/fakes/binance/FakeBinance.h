#pragma once
// A fake Binance USD-M venue on 127.0.0.1: a mainnet and a demo REST server, a mainnet and a
// testnet stream server, each answering in Binance's documented shapes. Every path the adapter
// uses has a standing reply; tests override single replies through the servers (a queued reply
// or a handler of their own comes first).
//
// Open orders are kept as the venue keeps them: plain orders (POST/DELETE /fapi/v1/order,
// DELETE /fapi/v1/allOpenOrders, GET /fapi/v1/openOrders) and, apart from them, the algo
// service's conditional orders (POST/DELETE /fapi/v1/algoOrder, GET /fapi/v1/openAlgoOrders).
// Like the venue since its conditional orders moved to the algo service, the plain endpoint
// refuses stop and take-profit types with -4120, and the algo service refuses a second
// close-position order of the same type and side with -4130.
//
// Every order keeps the client id it was sent with ("newClientOrderId", "clientAlgoId"; one the
// venue's rule refuses is answered with -4015), or one the fake makes; GET /fapi/v1/order finds a
// plain order by "origClientOrderId" or "orderId", open or done (filled market orders, cancelled
// ones), and answers "Order does not exist." (-2013, HTTP 400) for any other.

#include "fakes/FakeArbRoutes.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/FakeWsServer.h"
#include "services/VenueEndpoints.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

#include <QStringList>

namespace vellandor::test {

class FakeBinance {
public:
    FakeBinance();

    // rest / demoRest / publicStream / demoStream pointing at the four servers.
    VenueEndpoints endpoints() const;

    // Installs the standing replies and the order handlers on one REST server (both get them at
    // construction; they share one set of open orders).
    void script(FakeHttpServer &server);

    // Whether a recorded signed request carries "…&signature=<hex>" last, with the signature
    // the HMAC-SHA256 (hex) of everything before it under `secret`.
    static bool signatureValid(const RecordedRequest &request, const QString &secret);
    // The signed query without its signature, as (key, value) pairs in sent order.
    static QList<std::pair<QString, QString>> signedPairs(const RecordedRequest &request);

    // The stream routes, mainnet and demo alike: the book under "/public", the other market
    // streams under "/market" (each as a combined stream).
    static const QString publicRoute, marketRoute;

    // Stream frames in the combined-stream wrapper.
    static QString depthFrame(const QString &bids, const QString &asks);
    static QString tradeFrame(qint64 id, const QString &price, const QString &qty, bool maker);

    // The venue's refusals of the old shapes.
    static const QByteArray refusedConditionalType, refusedSecondClosePosition;
    // The venue's error replies in its documented error shape: "Unknown order sent." (-2011, the
    // answer to a cancel of an order it no longer holds open), "Order does not exist." (-2013) and
    // its own time-out, whose outcome it does not know (-1007).
    static QByteArray unknownOrder();
    static QByteArray noSuchOrder();
    static QByteArray backendTimeout();

    // The account's position mode, as GET /fapi/v1/positionSide/dual reports it
    // ("dualSidePosition"). In hedge mode the venue wants "positionSide" LONG or SHORT on every
    // order and refuses BOTH (or none) with -4061; in one-way mode it refuses LONG and SHORT.
    bool hedgeMode = false;
    static const QByteArray refusedPositionSide;
    bool sideFitsMode(const RecordedRequest &request) const;

    static const QByteArray depth, premiumIndex, ticker24h, aggTrades;

    // The account's replies, each the venue's documented example (tests/fixtures/venues/binance)
    // with the values of the account the tests hold: a cross long of 0.012 BTCUSDT at 65000 with
    // 20x leverage, two resting limit orders. No field the venue does not document is added.
    static QByteArray account();      // GET /fapi/v2/account (its "positions" carry the margin)
    static QByteArray positionRisk(); // GET /fapi/v2/positionRisk (no exits: those are algo orders)
    // The same read of a flat account: the documented one-way example as the page gives it (its
    // BTCUSDT row reads "positionAmt" 0.000).
    static QByteArray flatPositionRisk();
    // The same read of a cross short of 0.012 BTCUSDT at 65000 (20x), the mirror of the long.
    static QByteArray shortPositionRisk();
    static QByteArray orderReply();   // POST /fapi/v1/order (a filled market order)
    static QByteArray queryReply(const nlohmann::json &values); // GET /fapi/v1/order
    static QByteArray cancelReply();  // DELETE /fapi/v1/order
    static QByteArray cancelAllReply(); // DELETE /fapi/v1/allOpenOrders
    // A documented example, its values replaced by `values` (every key must be one the example
    // has: the fake never sends a field the venue does not document).
    static nlohmann::json documented(const QString &file, const nlohmann::json &values = nlohmann::json::object());
    // A row of the documented algo order list (GET /fapi/v1/openAlgoOrders) with `values`.
    static nlohmann::json algoRow(const nlohmann::json &values);

    // What the venue holds now (rows in the venue's reply shapes).
    std::vector<nlohmann::json> plainOrders;
    std::vector<nlohmann::json> algoOrders;
    // Plain orders no longer open (filled market orders, cancelled ones), as an order query
    // reads them.
    std::vector<nlohmann::json> doneOrders;
    // A plain order, open or done, by its client id; nothing when the venue never had it.
    std::optional<nlohmann::json> orderByClientId(const QString &clientId) const;
    // Conditional orders of the algo service for `type` ("STOP_MARKET", ...) on the symbol.
    int algoCount(const QString &type) const;
    // When set, the next plain order is carried out as usual (kept, a market order filled) but
    // answered with this reply instead: the venue took it and its answer never came (its
    // time-out, -1007, in the documented error shape).
    std::optional<FakeReply> answerNextOrderWith;
    qint64 nextOrderId = 8389766000;
    qint64 nextAlgoId = 2148600;

    FakeHttpServer rest;
    FakeHttpServer demoRest;
    FakeWsServer stream;
    FakeWsServer demoStream;

    // Arbitrage feed: the public quote lists, answered from tests/fixtures/binance/arb_*.json.
    // Routes "premiumIndex" (GET /fapi/v1/premiumIndex, every perpetual) and "bookTicker"
    // (GET /api/v3/ticker/bookTicker, spot; the spot host is the same fake).
    // Installed on demand: `ArbRoutes routes(<REST server>); FakeBinance::scriptArb(routes);`.
    static void scriptArb(ArbRoutes &routes);
};

} // namespace vellandor::test
