#pragma once
// The live adapter for BingX USDT-margined perpetual swaps (REST v2, public swap-market stream).
//
// All changing state lives in the runtime: credentials, symbol, the published snapshot (under
// its mutex), the poll and the socket. The adapter decides what to request and how to read the
// venue's replies (see BingXWire.h); without credentials it is the paper desk's public feed.
//
// Orders and exits go only to the contract the adapter is connected to: a call naming another
// symbol is refused before anything is sent. Once the venue has accepted a trading call, the
// call succeeds even if the refresh that follows fails (the next poll shows the result).

#include "exchanges/bingx/BingXWire.h"
#include "exchanges/LiveRuntime.h"
#include "models/ExchangeServing.h"
#include "services/VenueEndpoints.h"

#include <memory>

namespace vellandor {

class BingXLiveExchange : public ExchangeServing,
                          public std::enable_shared_from_this<BingXLiveExchange> {
public:
    static inline const QString idleStatus = QStringLiteral("BingX idle");

    // Must be owned by a std::shared_ptr (use create() or std::make_shared).
    explicit BingXLiveExchange(VenueEndpoints endpoints = VenueEndpoints::defaults(ExchangeID::bingx),
                               LivePeriods periods = {}, ClockPtr clock = Clock::system());
    ~BingXLiveExchange() override;
    BingXLiveExchange(const BingXLiveExchange &) = delete;
    BingXLiveExchange &operator=(const BingXLiveExchange &) = delete;
    static std::shared_ptr<BingXLiveExchange>
    create(VenueEndpoints endpoints = VenueEndpoints::defaults(ExchangeID::bingx), LivePeriods periods = {},
           ClockPtr clock = Clock::system());

    ExchangeID id() const override { return ExchangeID::bingx; }
    bool supportsLive() const override { return true; }
    QCoro::Task<void> connect(QString symbol, std::optional<Credentials> credentials) override;
    // Also ends every public read still waiting for its turn: none is sent after the disconnect.
    QCoro::Task<void> disconnect() override;
    QCoro::Task<Order> place(OrderRequest request) override;
    QCoro::Task<void> cancel(QString orderId, QString symbol) override;
    QCoro::Task<void> cancelAll(QString symbol) override;
    QCoro::Task<void> closePosition(QString symbol) override;
    QCoro::Task<void> setTPSL(QString symbol, std::optional<double> takeProfit,
                              std::optional<double> stopLoss) override;
    QCoro::Task<EngineSnapshot> snapshot() override { co_return m_rt->snapshot(); }
    // The order sent with "clientOrderId" `clientId` on `symbol` (GET /openApi/swap/v2/trade/order,
    // any status); nothing when the venue answers that it holds no such order.
    QCoro::Task<std::optional<Order>> findOrder(QString clientId, QString symbol) override;
    // The receive window every signed request carries ("recvWindow": the runtime's
    // `receiveWindow`, at most the venue's 5000 ms) plus the look-up lag (`listingLag`, else
    // bingx::listingLag).
    std::chrono::milliseconds settleWindow() const override;

    // The stream address: the public stream host with "/swap-market".
    QUrl streamUrl() const;
    const std::shared_ptr<LiveRuntime> &runtime() const { return m_rt; }
    const VenueEndpoints &endpoints() const { return m_endpoints; }

private:
    using Json = bingx::Json;
    using Params = bingx::Params;

    // A signed call: the reply object once its "code" says success, or is one the caller reads as
    // an answer (`answers`, such as "no such order"). A write answered with one of the venue's
    // undecided codes is an unknown outcome.
    QCoro::Task<Json> signedCall(QByteArray method, QString path, Params params, QStringList answers = {});
    QCoro::Task<Json> unsignedCall(QString path, Params params);
    QCoro::Task<void> refreshPublic();
    QCoro::Task<void> refreshAccount();
    QCoro::Task<void> refresh();
    QCoro::Task<void> seedTrades();
    void startSocket();
    void handleWS(const QByteArray &text);
    // After a close: cancels the stop-loss and take-profit orders the contract (`symbolOnly`)
    // still lists, each with its own request; what could not be read or cancelled, each named,
    // empty when all went.
    QCoro::Task<QStringList> cancelLeftoverExits(Params symbolOnly);
    // Throws rejected unless `deskSym` is the connected contract.
    void requireConnectedSymbol(const QString &deskSym) const;
    bool demo() const;

    VenueEndpoints m_endpoints;
    std::shared_ptr<LiveRuntime> m_rt;
    // The public reads of the current connection wait their turn in the process-wide pacing
    // (the watchlist, depth windows and arbitrage feed read the same endpoints) under this token:
    // a new connect or a disconnect cancels it, so a read still waiting is never sent.
    CancelTokenPtr m_publicReads = makeToken();
};

} // namespace vellandor
