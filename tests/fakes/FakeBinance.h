#pragma once
// A fake Binance USD-M venue on 127.0.0.1: a mainnet and a demo REST server, a mainnet and a
// testnet stream server, each answering in Binance's documented shapes. Every path the adapter
// uses has a standing reply; tests override single replies through the servers.

#include "exchanges/VenueEndpoints.h"
#include "fakes/FakeArbRoutes.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/FakeWsServer.h"

namespace vellandor::test {

class FakeBinance {
public:
    FakeBinance();

    // rest / demoRest / publicStream / demoStream pointing at the four servers.
    VenueEndpoints endpoints() const;

    // Installs the standing replies on one REST server (both get them at construction).
    static void script(FakeHttpServer &server);

    // Whether a recorded signed request carries "…&signature=<hex>" last, with the signature
    // the HMAC-SHA256 (hex) of everything before it under `secret`.
    static bool signatureValid(const RecordedRequest &request, const QString &secret);
    // The signed query without its signature, as (key, value) pairs in sent order.
    static QList<std::pair<QString, QString>> signedPairs(const RecordedRequest &request);

    // Stream frames in the combined-stream wrapper.
    static QString depthFrame(const QString &bids, const QString &asks);
    static QString tradeFrame(qint64 id, const QString &price, const QString &qty, bool maker);

    static const QByteArray depth, premiumIndex, ticker24h, aggTrades, account, positionRisk,
        openOrders, orderReply, cancelReply, cancelAllReply;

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
