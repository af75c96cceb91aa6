#pragma once
// A fake Bitget on 127.0.0.1: the v2 "mix" REST paths the adapter uses, answered in Bitget's
// shapes ({"code":"00000","msg":"success","data":...}), and the v2 public stream, which answers
// the plain "ping" keep-alive with "pong" and can push books, tickers and trades.
//
// Every path has a standing success reply, the venue's documented example of that page
// (tests/fixtures/venues/bitget/): its book, ticker, funding rate and fills, the documented USDT
// account (one-way mode), no positions, no pending orders or plans, the documented order ids of
// the trading calls and no failures listed by cancel-all and close-all. Tests replace any of them
// with setData(), refuse(), or the underlying FakeHttpServer's own scripts.

#include "exchanges/bitget/BitgetWire.h"
#include "fakes/FakeArbRoutes.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/FakeWsServer.h"
#include "services/VenueEndpoints.h"

#include <QString>

#include <map>
#include <string>

namespace vellandor::test {

class FakeBitget {
public:
    using Json = bitget::Json;

    static inline const QString depthPath = QStringLiteral("/api/v2/mix/market/merge-depth");
    static inline const QString fundRatePath = QStringLiteral("/api/v2/mix/market/current-fund-rate");
    static inline const QString tickerPath = QStringLiteral("/api/v2/mix/market/ticker");
    static inline const QString fillsPath = QStringLiteral("/api/v2/mix/market/fills");
    static inline const QString accountsPath = QStringLiteral("/api/v2/mix/account/accounts");
    static inline const QString accountPath = QStringLiteral("/api/v2/mix/account/account");
    static inline const QString positionsPath = QStringLiteral("/api/v2/mix/position/all-position");
    static inline const QString ordersPath = QStringLiteral("/api/v2/mix/order/orders-pending");
    static inline const QString placePath = QStringLiteral("/api/v2/mix/order/place-order");
    static inline const QString cancelPath = QStringLiteral("/api/v2/mix/order/cancel-order");
    static inline const QString cancelAllPath = QStringLiteral("/api/v2/mix/order/cancel-all-orders");
    static inline const QString closePath = QStringLiteral("/api/v2/mix/order/close-positions");
    static inline const QString tpslPath = QStringLiteral("/api/v2/mix/order/place-tpsl-order");
    static inline const QString modifyTpslPath = QStringLiteral("/api/v2/mix/order/modify-tpsl-order");
    static inline const QString planPendingPath = QStringLiteral("/api/v2/mix/order/orders-plan-pending");
    static inline const QString cancelPlanPath = QStringLiteral("/api/v2/mix/order/cancel-plan-order");
    static inline const QString orderDetailPath = QStringLiteral("/api/v2/mix/order/detail");
    static inline const QString streamPath = QStringLiteral("/v2/ws/public");
    // The demo service's stream host is told apart by this path prefix.
    static inline const QString demoStreamPrefix = QStringLiteral("/demo");
    static inline const QString unifiedStreamPath = QStringLiteral("/v3/ws/public");
    // A Unified Trading Account's own endpoints.
    static inline const QString uSettingsPath = QStringLiteral("/api/v3/account/settings");
    static inline const QString uAssetsPath = QStringLiteral("/api/v3/account/assets");
    static inline const QString uPositionsPath = QStringLiteral("/api/v3/position/current-position");
    static inline const QString uOrdersPath = QStringLiteral("/api/v3/trade/unfilled-orders");
    static inline const QString uExitsPath = QStringLiteral("/api/v3/trade/unfilled-strategy-orders");
    static inline const QString uPlacePath = QStringLiteral("/api/v3/trade/place-order");
    static inline const QString uCancelPath = QStringLiteral("/api/v3/trade/cancel-order");
    static inline const QString uCancelAllPath = QStringLiteral("/api/v3/trade/cancel-symbol-order");
    static inline const QString uClosePath = QStringLiteral("/api/v3/trade/close-positions");
    static inline const QString uPlaceExitPath = QStringLiteral("/api/v3/trade/place-strategy-order");
    static inline const QString uModifyExitPath = QStringLiteral("/api/v3/trade/modify-strategy-order");
    static inline const QString uCancelExitPath = QStringLiteral("/api/v3/trade/cancel-strategy-order");
    static inline const QString uOrderInfoPath = QStringLiteral("/api/v3/trade/order-info");

    FakeBitget();

    FakeHttpServer http;
    FakeWsServer ws;

    // REST and stream origins pointing at this fake; the demo stream host at the path prefix
    // demoStreamPrefix of the same server.
    VenueEndpoints endpoints() const;

    // The standing reply of `path`: success with `data`.
    void setData(const QString &path, Json data);
    // The standing reply of `path`: a refusal with `code` and `msg` (HTTP 200, as Bitget does).
    void refuse(const QString &path, const QString &code, const QString &msg);
    // One success reply with `data`, consumed by the next request to `path`.
    void enqueueData(const QString &path, Json data);

    // A documented reply of tests/fixtures/venues/bitget/ (the whole reply object).
    static Json documentedReply(const QString &name);
    // The documented account object (single-account.json's "data"), in one-way mode.
    static Json documentedAccount();

    // The key's account is a Classic one until this is called: the unified endpoints refuse it
    // (25245). A Unified Trading Account's key: every Classic account and trading request is
    // refused with 40085, as the venue does, and the unified endpoints answer their documented
    // examples (settings in one-way mode, the documented assets, no positions, orders or exits, an
    // order id for every trading call). A reduce-only order carrying preset exits is refused
    // whole, as the venue documents (25612).
    void setUnifiedAccount();
    bool unifiedAccount = false;
    static QByteArray unifiedAccountRefusal();
    // A unified account's position exits kept as the venue does (handlers, ahead of the standing
    // replies): every place-strategy-order adds an exit beside those that stand, modify-strategy-
    // order moves the legs it names on the exit it names (an unknown id is refused, 25204),
    // cancel-strategy-order takes the exit it names away (an unknown id is refused, 25204), and
    // unfilled-strategy-orders lists them in the documented row form ("" for a leg not held).
    void keepStrategyOrders();
    Json strategyOrders = Json::array();
    qint64 nextStrategyId = 5000;

    // The account in hedge (two-sided) position mode: the single-account read says
    // "hedge_mode", and the venue refuses every one-way order (40774).
    void setHedgeMode();
    static const QByteArray unilateralRefusal;

    // From now on keeps position plans as the venue does (handlers, ahead of the standing
    // replies): every place-tpsl-order adds a plan beside those that stand, modify-tpsl-order
    // moves the plan it names (an unknown id is refused, 40109), cancel-plan-order takes the plans
    // of its "orderIdList" away (an unknown one listed under "failureList" with the documented
    // "notExistend"), and orders-plan-pending lists them.
    void keepPlans();
    Json plans = Json::array();
    // Standing plans of `planType` ("pos_profit", "pos_loss").
    int planCount(const QString &planType) const;
    qint64 nextPlanId = 3000;

    // The order the venue holds under each client id, for the order look-up (Classic
    // order/detail, unified order-info): the documented detail row with these values. Any other
    // id gets the venue's "no such order" (Classic 40109, unified 25204).
    void holdOrder(const QString &clientId, const Json &values);
    std::map<std::string, Json> heldOrders;

    // Stream pushes (to every client).
    void pushBook(const Json &bids, const Json &asks, const QString &channel = QStringLiteral("books15"));
    void pushTicker(const Json &row);
    void pushTrades(const Json &rows);
    // The unified account's v3 stream pushes: a "books50" depth with "b"/"a" rows, a futures
    // ticker row, public trades ("p", "v", "S", "T", "i").
    void pushUnifiedBook(const Json &bids, const Json &asks);
    void pushUnifiedTicker(const Json &values);
    void pushUnifiedTrades(const Json &rows);
    // Text frames the clients sent, the plain pings left out.
    QList<QString> streamFramesWithoutPings() const;
    int pingsReceived() const;

    // Whether a recorded signed request carries a valid signature for `secret`: the pre-hash is
    // rebuilt from its own ACCESS-TIMESTAMP, method, path, raw query and body.
    static bool signatureValid(const RecordedRequest &request, const QString &secret);

    static QByteArray success(const Json &data);

    // Arbitrage feed: the public quote lists, answered from tests/fixtures/bitget/arb_*.json.
    // Routes "tickers" (GET /api/v2/mix/market/tickers), "fundRate"
    // (GET /api/v2/mix/market/current-fund-rate) and "spotTickers" (GET /api/v2/spot/market/tickers).
    // Installed on demand: `ArbRoutes routes(<REST server>); FakeBitget::scriptArb(routes);`.
    static void scriptArb(ArbRoutes &routes);
};

} // namespace vellandor::test
