#pragma once
// The desk's adapter for Bybit's v5 linear (USDT-margined perpetual) contracts.
//
// Bybit keeps its own connection machinery rather than the shared live runtime: one snapshot
// under one std::mutex (held for one copy or one merge, never across a co_await), one public
// stream with its ping and reconnect, one poll (public without keys, private with keys), and
// its own request signer. Without credentials it is the paper desk's public feed.

#include "exchanges/bybit/BybitWire.h"
#include "models/ExchangeServing.h"
#include "platform/Clock.h"
#include "platform/Http.h"
#include "platform/Tasks.h"
#include "services/VenueEndpoints.h"

#include <chrono>
#include <memory>
#include <mutex>

namespace vellandor {

class WebSocketClient;

// Every period is a pause after the previous step ended; tests shorten them.
struct BybitTimings {
    std::chrono::milliseconds ping{15000};       // text ping on the stream
    std::chrono::milliseconds reconnect{2000};   // pause after a stream failure
    std::chrono::milliseconds poll{1000};        // pause after each refresh
    std::chrono::milliseconds streamOpen{15000}; // limit for one socket open
};

class BybitLiveExchange : public ExchangeServing, public std::enable_shared_from_this<BybitLiveExchange> {
public:
    using Timings = BybitTimings;

    static constexpr const char *streamPath = "/v5/public/linear";

    explicit BybitLiveExchange(VenueEndpoints endpoints = VenueEndpoints::defaults(ExchangeID::bybit),
                               Timings timings = Timings(), ClockPtr clock = Clock::system());
    ~BybitLiveExchange() override;

    ExchangeID id() const override { return ExchangeID::bybit; }
    bool supportsLive() const override { return true; }
    // The hosts this adapter talks to.
    const VenueEndpoints &endpoints() const { return m_endpoints; }

    QCoro::Task<void> connect(QString symbol, std::optional<Credentials> credentials) override;
    QCoro::Task<void> disconnect() override;
    QCoro::Task<Order> place(OrderRequest request) override;
    QCoro::Task<void> cancel(QString orderId, QString symbol) override;
    QCoro::Task<void> cancelAll(QString symbol) override;
    QCoro::Task<void> closePosition(QString symbol) override;
    QCoro::Task<void> setTPSL(QString symbol, std::optional<double> takeProfit,
                              std::optional<double> stopLoss) override;
    QCoro::Task<EngineSnapshot> snapshot() override;

    // The same copy, for callers outside a coroutine.
    EngineSnapshot currentSnapshot() const;

    // Applies one stream message (UTF-8 JSON). Anything malformed is dropped. Public so the
    // benchmark and the malformed-input tests can drive it without a socket.
    void handleStreamMessage(const QByteArray &utf8);

private:
    using Params = std::vector<std::pair<std::string, std::string>>;

    bool useTestnet() const { return m_credentials && m_credentials->testnet; }
    qint64 nowMs() const;

    QCoro::Task<bybit::json> publicGET(QString path, Params query, CancelTokenPtr cancel = {});
    QCoro::Task<bybit::json> signedGET(QString path, Params query, CancelTokenPtr cancel = {});
    QCoro::Task<bybit::json> signedPOST(QString path, bybit::json body);
    // Signs (when credentials are present), sends and checks one request. Error texts are
    // cleaned of the key, the secret and the signature.
    QCoro::Task<bybit::json> send(HttpRequest request, QByteArray payload);

    QCoro::Task<void> refreshPublic(CancelTokenPtr cancel = {});
    QCoro::Task<void> refreshPrivate(CancelTokenPtr cancel = {});
    QCoro::Task<void> seedTrades();

    void startPublicSocket();
    void startPoll(bool priv);
    void closeStream();
    void appendTrades(std::vector<TradePrint> trades); // call with m_lock held

    static QCoro::Task<void> readLoop(std::weak_ptr<BybitLiveExchange> weak, std::shared_ptr<WebSocketClient> ws,
                                      QUrl url, QString subscription, Timings timings, CancelTokenPtr token);
    static QCoro::Task<void> pingLoop(std::weak_ptr<BybitLiveExchange> weak, std::shared_ptr<WebSocketClient> ws,
                                      std::chrono::milliseconds period, CancelTokenPtr token);
    static QCoro::Task<void> pollLoop(std::weak_ptr<BybitLiveExchange> weak, bool priv,
                                      std::chrono::milliseconds period, CancelTokenPtr token);

    const VenueEndpoints m_endpoints;
    const Timings m_timings;
    const ClockPtr m_clock;

    // Written by connect and disconnect only, outside the lock.
    std::optional<Credentials> m_credentials;
    QString m_symbol = QStringLiteral("BTCUSDT");
    std::string m_symbolText = "BTCUSDT"; // the same, for matching stream topics
    std::uint64_t m_generation = 0; // bumped by disconnect, so a connect in flight stops

    mutable std::mutex m_lock; // guards m_snapshot and m_streamBook
    EngineSnapshot m_snapshot;
    bybit::StreamBook m_streamBook;

    std::shared_ptr<WebSocketClient> m_ws;
    TaskSlot m_pump;
    TaskSlot m_poll;
};

} // namespace vellandor
