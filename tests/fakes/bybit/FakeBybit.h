#pragma once
// A fake Bybit v5 venue on 127.0.0.1: REST (market data, account, trading) on a FakeHttpServer
// and the public linear stream on a FakeWsServer, in Bybit's own shapes. A second pair of
// servers stands in for the testnet hosts. It answers from a small state the test sets (book,
// ticker, trades, wallet, positions, orders), checks signatures when told the key pair, and
// answers the stream's subscribe and ping like the venue. Any path can be made to fail.

#include "fakes/FakeArbRoutes.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/FakeWsServer.h"
#include "services/VenueEndpoints.h"

#include <nlohmann/json.hpp>

#include <QObject>
#include <optional>
#include <vector>

namespace vellandor::test {

class FakeBybit : public QObject {
    Q_OBJECT
public:
    using json = nlohmann::json;
    struct Level {
        double price;
        double qty;
    };

    FakeBybit();
    ~FakeBybit() override;

    FakeHttpServer http;        // mainnet REST
    FakeWsServer ws;            // mainnet public stream
    FakeHttpServer testnetHttp; // testnet REST
    FakeWsServer testnetWs;     // testnet public stream

    // Bybit endpoints pointing at this fake.
    VenueEndpoints endpoints() const;

    // --- State served over REST ---
    std::vector<Level> bids{{65000.0, 1.0}, {64999.5, 2.0}, {64999.0, 3.0}};
    std::vector<Level> asks{{65000.5, 1.5}, {65001.0, 2.5}, {65001.5, 3.5}};
    json tickerRow;      // one "/v5/market/tickers" list row
    json recentTrades;   // "/v5/market/recent-trade" rows, newest first
    // The account lists as the test sets them: each row holds values of the venue's documented
    // row (tests/fixtures/venues/bybit), and is answered as that documented row with these values
    // in it; a key the documented row lacks fails the test.
    json walletList;     // "/v5/account/wallet-balance" result.list
    json positionList;   // "/v5/position/list" result.list (asked by settle coin)
    // The account holds its contracts in hedge (both-side) position mode: a position list asked
    // by symbol answers the buy (positionIdx 1) and sell (2) sides, and an order without one of
    // those indexes is refused as the venue does. Otherwise one-way (positionIdx 0).
    bool hedgeMode = false;
    // "/v5/order/realtime" result.list. Asked by "orderLinkId", the venue answers the rows with
    // that client id (the list holds open and recently closed orders alike, as the venue keeps
    // them); otherwise every row.
    json orderList;
    // "/v5/order/history" result.list, answered likewise by "orderLinkId".
    json historyList;
    // The id of the next order created; the reply echoes the body's "orderLinkId".
    QString nextOrderId = QStringLiteral("ord-1");

    // When set, signed paths check X-BAPI-SIGN and answer a wrong one as Bybit does, echoing
    // the signed text (key included) in retMsg.
    void requireSignature(const QString &apiKey, const QString &apiSecret);

    // The next `count` requests to `path` (either host) get `reply` instead of the venue's answer.
    void fail(const QString &path, FakeReply reply, int count = 1);
    // Every request to `path` gets `reply` until cleared.
    void failAlways(const QString &path, FakeReply reply);
    void clearFailures();

    // Requests to `path` on both hosts, in arrival order.
    QList<RecordedRequest> requests(const QString &path) const;
    // Parsed JSON body of the last POST to `path` (null when none).
    json lastBody(const QString &path) const;

    // --- Stream ---
    // Whether a subscribe is answered with a book snapshot and a ticker (default true).
    bool pushOnSubscribe = true;
    static QString bookMessage(const QString &symbol, bool snapshot, const std::vector<Level> &bids,
                               const std::vector<Level> &asks, long long update = 2);
    static QString tickerMessage(const QString &symbol, const json &data);
    static QString tradeMessage(const QString &symbol, const json &rows);
    // Sends to every open client of the mainnet stream.
    void push(const QString &message) { ws.sendText(message); }
    // Subscription frames received (either host), parsed.
    std::vector<json> subscriptions() const;

    static json levelsJson(const std::vector<Level> &levels);
    // The documented reply in tests/fixtures/venues/bybit/<file>.
    static json documented(const QString &file);
    // `values` laid over `documentedRow`: the documented row with these values.
    static json asDocumented(const json &documentedRow, const json &values);
    static json ok(json result);
    // The venue's error reply (error_reply.json) with this code and text.
    static QByteArray refusal(int retCode, const std::string &retMsg);

    // Arbitrage feed: the public quote lists, answered from tests/fixtures/bybit/arb_*.json.
    // Routes "linear" and "spot" (GET /v5/market/tickers?category=linear / =spot).
    // Installed on demand: `ArbRoutes routes(<REST server>); FakeBybit::scriptArb(routes);`.
    static void scriptArb(ArbRoutes &routes);

private:
    FakeReply answer(const RecordedRequest &request, bool testnet);
    std::optional<FakeReply> failure(const QString &path);
    void onStreamText(FakeWsServer &server, const QString &text);

    std::optional<std::pair<QString, QString>> m_keys;
    std::map<QString, std::pair<FakeReply, int>> m_failures; // count < 0: always
    std::vector<json> m_subscriptions;
    QList<RecordedRequest> m_requests;
};

} // namespace vellandor::test
