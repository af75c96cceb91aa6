#pragma once
// The live adapter for Binance USD-M (USDT-margined) perpetual futures.
//
// Unsigned and signed REST calls (HMAC-SHA256 over the sorted query, the "X-MBX-APIKEY" header,
// no body even for POST and DELETE), the combined public streams (subscriptions in the URL, no
// ping; one socket per routed category), the one-second poll of book, premium index, 24 h ticker and (with keys) the account,
// and every trading operation in one-way mode with separate protective stop orders (an account in
// hedge mode is not connected). Take-profit
// and stop-loss orders are conditional orders of the venue's algo service ("/fapi/v1/algoOrder"):
// the plain order endpoint refuses those types. Open algo orders are listed next to the plain ones.
// Every order carries a client id of the desk's ("newClientOrderId", "clientAlgoId"), so that one
// whose answer was lost can be asked for by it; a reply with the venue's code is a refusal, except
// the venue's own time-outs (its -1006 and -1007, its 408, its 503 "Unknown error"), which leave
// a write unknown. An order the venue took whose take-profit or stop-loss it then refused comes
// back placed, saying so; one whose answer was lost gets its exits when a look-up finds it placed.
// Credentials with the testnet flag select the demo trading hosts (REST and streams).
//
// All connection state lives in the shared LiveRuntime `m_rt`.

#include "exchanges/LiveRuntime.h"
#include "exchanges/binance/BinanceWire.h"
#include "models/ExchangeServing.h"
#include "services/VenueEndpoints.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <exception>
#include <optional>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace vellandor {

class BinanceLiveExchange : public ExchangeServing,
                            public std::enable_shared_from_this<BinanceLiveExchange> {
public:
    explicit BinanceLiveExchange(VenueEndpoints endpoints = VenueEndpoints::defaults(ExchangeID::binance),
                                 LivePeriods periods = LivePeriods{}, ClockPtr clock = Clock::system());

    ExchangeID id() const override { return ExchangeID::binance; }
    bool supportsLive() const override { return true; }
    // The hosts this adapter talks to.
    const VenueEndpoints &endpoints() const { return m_endpoints; }
    QCoro::Task<void> connect(QString symbol, std::optional<Credentials> credentials) override;
    QCoro::Task<void> disconnect() override { m_rt->shutDown(QStringLiteral("Binance")); co_return; }
    QCoro::Task<Order> place(OrderRequest request) override;
    QCoro::Task<void> cancel(QString orderId, QString symbol) override;
    QCoro::Task<void> cancelAll(QString symbol) override;
    QCoro::Task<void> closePosition(QString symbol) override;
    QCoro::Task<void> setTPSL(QString symbol, std::optional<double> takeProfit,
                              std::optional<double> stopLoss) override;
    QCoro::Task<EngineSnapshot> snapshot() override { co_return m_rt->snapshot(); }
    // The plain order sent with "newClientOrderId" `clientId`: GET /fapi/v1/order with
    // "origClientOrderId". The venue's "Order does not exist." (-2013) is nothing. An order this
    // adapter placed with exits and whose answer was lost gets those exits when it is first found
    // placed, as place() sends them: a working one with nothing filled at once, a filled one only
    // for a position that stands on its side then, and never in place of an exit that guards at
    // least as well (placeOrderExits); the order returned names any it did not set (exitRefusal).
    QCoro::Task<std::optional<Order>> findOrder(QString clientId, QString symbol) override;
    // The receive window every signed request carries ("recvWindow", the runtime's
    // `receiveWindow`) plus the look-up lag (`listingLag`, else binance::listingLag).
    std::chrono::milliseconds settleWindow() const override;

    // The stream addresses of the connected symbol and credentials, one socket each (see
    // binance::streamUrls).
    std::vector<QUrl> wsURLs() const;
    // One stream message (UTF-8 JSON). Anything unreadable is dropped.
    void handleWS(const QByteArray &text);

    const std::shared_ptr<LiveRuntime> &runtime() const { return m_rt; }

private:
    bool demo() const;
    QUrl restUrl(const QString &path) const;
    QCoro::Task<nlohmann::json> unsignedRequest(QByteArray method, QString path, LiveParams params,
                                                bool wantArray);
    // A signed request's reply body. A refusal throws (see binance::checkRefusal), except one whose
    // code is in `answers`: that reply is the caller's to read, whatever its HTTP status.
    QCoro::Task<QByteArray> signedData(QByteArray method, QString path, LiveParams params,
                                       std::vector<QString> answers = {});
    QCoro::Task<nlohmann::json> signedObject(QByteArray method, QString path, LiveParams params);
    // A signed reply as JSON of any shape (lists are checked by their readers).
    QCoro::Task<nlohmann::json> signedBody(QByteArray method, QString path, LiveParams params);
    QCoro::Task<void> refresh();
    QCoro::Task<void> refreshPublic();
    QCoro::Task<void> refreshAccount();
    QCoro::Task<void> seedTrades();
    // The take-profit and stop-loss asked with `r`, an order the venue has placed, each replacing
    // the standing close-position order of its kind. Nothing when all went (or none was asked);
    // else why the order stands without them. For an order found late (`found`: its answer was
    // lost and a look-up found it as given) they never go out in place of an exit that guards at
    // least as well (a stop at least as tight, any take-profit); one still working with nothing
    // filled gets them as an answered one does, one that has filled only for a position standing
    // on its side, as read now.
    QCoro::Task<std::optional<QString>> placeOrderExits(OrderRequest r, std::optional<Order> found = std::nullopt);
    // The open position of `symbol` as the venue reads it now (positionRisk); nothing when flat.
    QCoro::Task<std::optional<Position>> heldPosition(QString symbol);
    // Places one close-position conditional order under a client id of its own; returns its algo id.
    QCoro::Task<QString> protective(QString symbol, Side side, QString type, double stop);
    // The open algo orders of `symbol` as the venue lists them now.
    QCoro::Task<nlohmann::json> openAlgoOrders(QString symbol);
    // Cancels one algo order. With `goneIsDone` the venue's "Unknown order sent." (the order
    // triggered or was cancelled elsewhere) is no failure: the order no longer stands.
    QCoro::Task<void> cancelAlgoOrder(QString algoId, bool goneIsDone = false);
    // Cancels every open algo order of `symbol` that `match` selects (all when it is empty), each
    // with its own request, every one tried whatever became of the others; one the venue no longer
    // holds counts as cancelled. What could not be read or cancelled, each named ("cancelling its
    // stop-loss at 64000 was refused: …"); empty when all went.
    QCoro::Task<QStringList> cancelAlgoOrders(QString symbol, std::function<bool(const nlohmann::json &)> match);
    bool isAlgoOrder(const QString &id) const;
    void startSocket();

public:
    // One standing close-position exit: its algo id and trigger price (0 when unreadable).
    struct StandingExit {
        QString id;
        double trigger = 0;
    };
    // One kind of close-position exit a call asks for, with the standing ones of its kind on the
    // same (closing) side: one already at the asked price is kept, the others make way for it.
    struct ExitKind {
        QString name; // "take-profit" or "stop-loss", for the messages
        QString type; // "TAKE_PROFIT_MARKET" or "STOP_MARKET"
        double price = 0;
        std::vector<StandingExit> earlier;
        bool kept = false;
    };
    // Where a replacement stopped. Kinds before `index` went through (placed or kept).
    struct ExitFailure {
        std::size_t index = 0;
        bool atCancel = false; // cancelling an earlier exit failed: it still stands, nothing new was sent
        std::exception_ptr error;
        bool cancelled = false;             // an earlier exit was cancelled before the new one failed
        std::optional<double> earlierPrice; // the earlier exit that was put back (or tried)
        std::exception_ptr restoreError;    // putting it back failed
    };

private:
    // Replaces the asked exits kind by kind (the venue refuses a second close-position order of a
    // type in one direction): the earlier ones cancelled, then the new one placed; a new one that
    // fails after a cancel puts the earlier one back at its price. Nothing when all went through.
    QCoro::Task<std::optional<ExitFailure>> replaceCloseExits(QString symbol, Side exitSide, std::vector<ExitKind> kinds);

    const std::shared_ptr<LiveRuntime> m_rt;
    const VenueEndpoints m_endpoints;
    // Ids of the algo orders of the last account read, and of those placed since: cancel() sends
    // those to the algo endpoint.
    mutable std::mutex m_algoLock;
    std::set<QString> m_algoIds;
    // Orders sent with exits whose answer was lost, by client id: their exits wait for a look-up
    // that finds the order placed. Kept for the whole process, not per adapter: the desk connects
    // anew on every contract change, and the look-up that settles the order may go through the
    // adapter of the next connection. Client ids are the desk's own random ones, so no two
    // orders share an entry.
    static inline std::mutex m_exitLock;
    static inline std::map<QString, OrderRequest> m_exitsAwaitingOrder;
};

} // namespace vellandor
