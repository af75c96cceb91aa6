#pragma once
// A fake OKX on 127.0.0.1: the v5 REST endpoints the live adapter uses, answered in OKX's
// shapes ({"code":"0","msg":"","data":[...]}) from the replies OKX documents (the examples kept
// under tests/fixtures/venues/okx/), and the public stream (subscriptions recorded, channel
// pushes). Tests change the values of the documented objects, never their fields: a field the
// documented reply does not carry fails the test. Demo stream connections arrive under the path
// prefix "/demo", so tests can tell the two stream hosts apart.

#include "fakes/FakeArbRoutes.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/FakeWsServer.h"
#include "services/VenueEndpoints.h"

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>

namespace vellandor::test {

class FakeOKX {
public:
    using Json = nlohmann::json;

    FakeOKX();

    FakeHttpServer http;
    FakeWsServer ws;

    // REST at the fake HTTP server (live and demo alike: OKX picks demo by header); the live
    // stream at ws://127.0.0.1:<port>, the demo stream at ws://127.0.0.1:<port>/demo.
    VenueEndpoints endpoints() const;

    // {"code":"0","msg":"","data":data}
    static QByteArray ok(const Json &data);
    // {"code":code,"msg":msg,"data":[]}
    static QByteArray refusal(const QString &code, const QString &msg);
    // The answer to a cancel-order the venue refuses: the documented cancel reply under the error
    // code page's code 1 ("Operation failed."), the reason in its entry ("sCode", "sMsg").
    static QByteArray cancelRefusal(const QString &ordId, const QString &sCode, const QString &sMsg);
    // 51400, the error code page's answer to a cancel of an order that "has been filled, canceled
    // or does not exist".
    static QByteArray cancelOfOrderGone(const QString &ordId);

    // The documented reply of an endpoint ("positions.json" under tests/fixtures/venues/okx/).
    static Json documented(const QString &file);
    // `base` with the values of `values` (an object); each key must be one `base` has.
    static Json withValues(Json base, const Json &values);

    // Standing replies (GET), each replacing the previous one; each object is the documented
    // one (for BTC-USDT-SWAP) with these values.
    void setInstrument(const Json &values); // one row of /public/instruments
    void setBook(const Json &values);
    void setTicker(const Json &values);
    void setMark(const Json &values);
    void setFunding(const Json &values);
    void setTrades(const Json &rows); // newest first, as the venue lists them
    void setBalanceDetails(const Json &details);
    // Positions as the venue lists them: each row's "closeOrderAlgo" lists the close-position
    // exits (closeFraction "1") the fake holds for its contract, unless the row names its own.
    void setPositions(const Json &rows);
    // The working orders GET /api/v5/trade/orders-pending lists (each the documented row, for
    // BTC-USDT-SWAP, with these values), newest first as the venue lists them. Asked with an
    // "instId", the venue answers that contract's orders only; it answers up to 100 a page, and
    // "after" (an order id) asks for those listed after that order.
    void setOrders(const Json &rows);
    Json orderRows = Json::array();
    std::optional<FakeReply> ordersReply; // a scripted reply standing in for the rows
    // Any reply for a path and method (statuses, refusals, delays); it stands until the path's
    // own setter is called again. A reply set for close-position stands in for the close below.
    void setReply(const QByteArray &method, const QString &path, FakeReply reply);
    // POST /api/v5/trade/close-position closes the contract's position held in the margin mode
    // the close names ("mgnMode") as the venue does: its row leaves the positions list, and so do
    // the algo orders placed tied to it ("cxlOnClosePos" true with "reduceOnly" true: "canceled
    // when the position is fully closed"); every other algo order stays ("will not be
    // affected"). Answered as documented; with no position of the contract in that mode,
    // "Position doesn't exist." (51023, error_position_not_exist.json).
    std::optional<FakeReply> closeReply;
    // POST /api/v5/trade/order accepted with this order id. An order whose "sz" is not a
    // multiple of the instrument's "lotSz" is refused (sCode 51121), as the venue documents.
    void acceptOrders(const QString &ordId = QStringLiteral("312269865356374016"));
    // The account's position mode as GET /api/v5/account/config reports it ("posMode"):
    // "net_mode" (the default) or "long_short_mode". In long/short mode the venue wants a
    // "posSide" on every order: an order or algo order without one is refused as the venue does
    // (code "1", sCode 51000 "Parameter posSide error"); switching to it replaces the standing
    // order reply with that refusal.
    void setPositionMode(const QString &posMode);
    QString positionMode = QStringLiteral("net_mode");

    // GET /api/v5/trade/order by "clOrdId": the order the venue holds under that client id (the
    // documented order-details row, for BTC-USDT-SWAP, with these values), else the venue's
    // documented "Order does not exist" (51603). A reply set with setReply() answers instead.
    void holdOrder(const QString &clientId, const Json &values);
    std::map<std::string, Json> heldOrders;
    std::optional<FakeReply> orderLookupReply;

    // The venue fills the order `order` (a recorded POST /api/v5/trade/order): the TP/SL it
    // attached ("attachAlgoOrds") become one sized algo order of the closing side, as the venue
    // holds them once the order has filled ("closeFraction" "", "sz" the order's size; "oco"
    // with both legs, else "conditional").
    void fill(const RecordedRequest &order);

    // Pushes one channel message {"arg":{"channel","instId"},"data":data} to every client.
    void push(const QString &channel, const Json &data,
              const QString &instId = QStringLiteral("BTC-USDT-SWAP"));
    // Algo orders the venue holds, as it would act on them: POST /api/v5/trade/order-algo is
    // refused (51000, "Parameter side error" / "Parameter sz error") without a side or without
    // a size or close fraction; a "conditional" order carrying both a take-profit and a
    // stop-loss keeps only its stop-loss, as the venue documents; "oco" keeps both. Like the
    // venue, it holds one close-position exit (closeFraction "1") per contract and refuses a
    // second one (code "1", sCode 51088 "You can only place 1 TP/SL order to close an entire
    // position"). GET /api/v5/trade/orders-algo-pending lists them by ordType (and instId);
    // POST /api/v5/trade/cancel-algos removes them, answering each entry (51400 "has been
    // filled, canceled or does not exist" for one it does not hold); POST
    // /api/v5/trade/amend-algos moves a held order's legs in place ("newTpTriggerPx",
    // "newSlTriggerPx" and their types; 51603 for an unknown one). Each entry holds "algoId",
    // "ordType", "side", "instId", "closeFraction", "cxlOnClosePos" (whether it goes with the
    // position) and the acting "tpTriggerPx" / "slTriggerPx" (a sized one "sz" and "cTime" too).
    Json algoOrders = Json::array();
    int nextAlgoId = 0;

    // Rows of GET /api/v5/account/positions (the setPositions rows).
    Json positionRows = Json::array();
    std::optional<FakeReply> positionsReply; // a scripted reply standing in for the rows
    Json instrument;                         // the standing instrument row

    // Subscription frames received so far (parsed), in arrival order.
    QList<Json> subscriptions() const;

    // Arbitrage feed: the public quote lists, answered from tests/fixtures/okx/arb_*.json.
    // Routes "markPrice" (GET /api/v5/public/mark-price), "spotTickers"
    // (GET /api/v5/market/tickers?instType=SPOT) and "fundingRate" (GET /api/v5/public/funding-rate,
    // the fixture's row with the requested instId).
    // Installed on demand: `ArbRoutes routes(<REST server>); FakeOKX::scriptArb(routes);`.
    static void scriptArb(ArbRoutes &routes);
};

} // namespace vellandor::test
