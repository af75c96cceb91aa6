#pragma once
// The desk's adapter for Bybit's v5 linear (USDT-margined perpetual) contracts.
//
// All connection state lives in its LiveRuntime: the locked snapshot, credentials, symbol, the
// public stream (with its `{"op":"ping"}` and reconnect) and the poll (public without keys,
// private with keys). The adapter decides what to request, signs it, and reads Bybit's replies
// through BybitWire. The stream's book is kept whole from snapshots and deltas (a
// bybit::StreamBook, guarded by the runtime's lock) and published at the shown depth. Without
// credentials it is the paper desk's public feed.

#include "exchanges/LiveRuntime.h"
#include "exchanges/bybit/BybitWire.h"
#include "models/ExchangeServing.h"
#include "platform/Clock.h"
#include "services/VenueEndpoints.h"

#include <chrono>
#include <cstdint>
#include <memory>

namespace vellandor {

class BybitLiveExchange : public ExchangeServing, public std::enable_shared_from_this<BybitLiveExchange> {
public:
    static constexpr const char *streamPath = "/v5/public/linear";
    // A stream handshake that takes longer than this counts as a failed open.
    static constexpr std::chrono::milliseconds streamOpenLimit{15000};

    explicit BybitLiveExchange(VenueEndpoints endpoints = VenueEndpoints::defaults(ExchangeID::bybit),
                               LivePeriods periods = {}, ClockPtr clock = Clock::system());
    ~BybitLiveExchange() override;

    ExchangeID id() const override { return ExchangeID::bybit; }
    bool supportsLive() const override { return true; }
    // The hosts this adapter talks to.
    const VenueEndpoints &endpoints() const { return m_endpoints; }
    const std::shared_ptr<LiveRuntime> &runtime() const { return m_rt; }

    QCoro::Task<void> connect(QString symbol, std::optional<Credentials> credentials) override;
    QCoro::Task<void> disconnect() override;
    QCoro::Task<Order> place(OrderRequest request) override;
    QCoro::Task<void> cancel(QString orderId, QString symbol) override;
    QCoro::Task<void> cancelAll(QString symbol) override;
    QCoro::Task<void> closePosition(QString symbol) override;
    QCoro::Task<void> setTPSL(QString symbol, std::optional<double> takeProfit,
                              std::optional<double> stopLoss) override;
    QCoro::Task<EngineSnapshot> snapshot() override;
    // The order sent with "orderLinkId" `clientId` on `symbol`: GET /v5/order/realtime, then
    // GET /v5/order/history; nothing when neither lists it (or the venue answers 110001).
    QCoro::Task<std::optional<Order>> findOrder(QString clientId, QString symbol) override;
    // The receive window every signed request carries ("X-BAPI-RECV-WINDOW", the runtime's
    // `receiveWindow`) plus the look-up lag (`listingLag`, else bybit::kListingLag).
    std::chrono::milliseconds settleWindow() const override;
    // Its account read lists positions and orders by settle coin: every USDT contract at once.
    bool readsEveryContract() const override { return true; }

    // The same copy, for callers outside a coroutine.
    EngineSnapshot currentSnapshot() const { return m_rt->snapshot(); }

    // Applies one stream message (UTF-8 JSON). Anything malformed is dropped. Public so the
    // benchmark and the malformed-input tests can drive it without a socket.
    void handleStreamMessage(const QByteArray &utf8);

private:
    using Params = std::vector<std::pair<std::string, std::string>>;

    bool useTestnet() const;
    qint64 nowMs() const;

    QCoro::Task<bybit::json> publicGET(QString path, Params query);
    // `answer`: a "retCode" returned as a reply instead of thrown (such as "no such order").
    QCoro::Task<bybit::json> signedGET(QString path, Params query, std::optional<QString> answer = std::nullopt);
    QCoro::Task<bybit::json> signedPOST(QString path, bybit::json body, std::optional<QString> answer = std::nullopt);
    // Signs (when credentials are present), sends and checks one request. Error texts are
    // cleaned of the key, the secret and the signature. A write answered with one of the venue's
    // undecided codes is an unknown outcome.
    QCoro::Task<bybit::json> send(LiveRequest request, QByteArray payload,
                                  std::optional<QString> answer = std::nullopt);

    QCoro::Task<void> refreshPublic();
    QCoro::Task<void> refreshPrivate();
    QCoro::Task<void> seedTrades();
    // True when the connected contract is held in hedge (both-side) position mode.
    QCoro::Task<bool> hedgeMode();
    // The position `symbol` holds at the venue as it reads now (Get Position Info for the
    // contract); nothing when it holds none. A read that fails or cannot be read throws.
    QCoro::Task<std::optional<Position>> heldPosition(QString symbol);

    void startPublicSocket();
    // Appends the trades to the tape and lets `ticker.last` follow the newest.
    void appendTrades(std::vector<TradePrint> trades);

    const VenueEndpoints m_endpoints;
    const std::shared_ptr<LiveRuntime> m_rt;
    std::string m_symbolText = "BTCUSDT"; // the runtime's symbol, for matching stream topics
    std::uint64_t m_generation = 0;       // bumped by disconnect, so a connect in flight stops
    bybit::StreamBook m_streamBook; // touched only inside the runtime's lock
};

} // namespace vellandor
