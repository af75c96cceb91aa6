#pragma once
// OKXLiveExchange: the live adapter for OKX USDT-margined perpetual swaps (v5 interface).
//
// All connection state lives in its LiveRuntime: the locked snapshot, credentials, symbol, the
// public stream and the 1 s poll. The adapter decides what to request and how to read OKX's
// replies. Desk quantities are base units (coins); OKX counts every swap size in contracts (book,
// trades, 24 h volume, orders, positions), so the adapter converts each with the contract value
// it looks up at connect. Accounts in long/short (hedge) position mode are not connected.

#include "exchanges/LiveRuntime.h"
#include "exchanges/okx/OKXWire.h"
#include "models/ExchangeServing.h"
#include "services/VenueEndpoints.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace vellandor {

class OKXLiveExchange final : public ExchangeServing,
                              public std::enable_shared_from_this<OKXLiveExchange> {
public:
    static constexpr int tradeLimit = 250;

    explicit OKXLiveExchange(VenueEndpoints endpoints = VenueEndpoints::defaults(ExchangeID::okx),
                             LivePeriods periods = {}, ClockPtr clock = Clock::system());
    ~OKXLiveExchange() override;

    ExchangeID id() const override { return ExchangeID::okx; }
    bool supportsLive() const override { return true; }

    QCoro::Task<void> connect(QString symbol, std::optional<Credentials> credentials) override;
    QCoro::Task<void> disconnect() override;
    QCoro::Task<Order> place(OrderRequest request) override;
    QCoro::Task<void> cancel(QString orderId, QString symbol) override;
    QCoro::Task<void> cancelAll(QString symbol) override;
    QCoro::Task<void> closePosition(QString symbol) override;
    QCoro::Task<void> setTPSL(QString symbol, std::optional<double> takeProfit,
                              std::optional<double> stopLoss) override;
    QCoro::Task<EngineSnapshot> snapshot() override;
    // GET /api/v5/trade/order by "clOrdId" on the connected contract: the order as the venue
    // holds it, nothing when the venue answers it has no such order (51603).
    QCoro::Task<std::optional<Order>> findOrder(QString clientId, QString symbol) override;
    // The receive window every order carries (its "expTime" deadline, LivePeriods::receiveWindow)
    // plus the lag of the venue's order look-up (LivePeriods::listingLag, else okx::orderListingLag).
    std::chrono::milliseconds settleWindow() const override;

    // Base units per contract of the connected symbol (0.01 until connect looks it up). It may be
    // the symbol's guess for the public feed; orders are sized only by contractSpec().
    double contractValue() const { return m_ctVal.load(); }
    // The venue's sizing of the connected contract, once its instruments list has given it for
    // that very contract; nothing before that, or when it gave none.
    std::optional<okx::ContractSpec> contractSpec() const;
    const VenueEndpoints &endpoints() const { return m_endpoints; }
    const std::shared_ptr<LiveRuntime> &runtime() const { return m_rt; }

    // The full periodic read: public market data, then (with credentials) balance, positions and
    // orders. Public so tests can drive one pass without the poll.
    QCoro::Task<void> refresh();

private:
    using Json = okx::Json;

    // The unsigned GET; the reply's top-level object, its "code" unchecked.
    static QCoro::Task<Json> publicGET(std::shared_ptr<LiveRuntime> rt, VenueEndpoints endpoints,
                                       QString path, LiveParams query);
    // The signed request; the reply's top-level object after its "code" check. A reply whose code
    // is `answer` (a code the caller reads as an answer, such as "no such order") is returned too.
    // A write answered with one of the venue's open-outcome codes (okx::undecidedCodes(), in the
    // reply or one of its entries, at any HTTP status) throws ExchangeError::outcomeUnknown.
    // `expires`: the request carries the venue's "expTime" deadline, the receive window from now.
    static QCoro::Task<Json> signedRequest(std::shared_ptr<LiveRuntime> rt,
                                           VenueEndpoints endpoints, QByteArray method,
                                           QString path, LiveParams query,
                                           std::optional<Json> body, QString answer = {},
                                           bool expires = false);
    QCoro::Task<Json> signedPost(QString path, Json body);

    QCoro::Task<void> refreshPublic();
    QCoro::Task<void> seedTrades();
    void startSocket();
    void handleWS(const QByteArray &text);
    // Every trading call names its contract; only the connected one can be served (its contract
    // value is the only one known, and the refresh reads only its orders and position). Returns
    // that contract's instrument id, or throws a rejection naming both symbols.
    QString requireConnectedSymbol(const QString &symbol) const;
    // The pending exits of one contract, close-position and sized (both order types, read at once).
    QCoro::Task<std::vector<okx::ExitOrder>> exitOrdersOf(QString instrument);
    // Cancels these algo orders of one contract; throws when the venue refuses any of them.
    QCoro::Task<void> cancelAlgos(QString instrument, std::vector<QString> algoIds);
    // Cancels one exit a closed position left, in a request of its own; an exit the venue says no
    // longer stands counts as cancelled.
    QCoro::Task<void> cancelLeftoverExit(QString instrument, QString algoId);
    // The ids of the orders `instrument` has working, as the venue lists them now (Get order list,
    // every page). A list that fails or cannot be read throws.
    QCoro::Task<std::vector<QString>> pendingOrderIds(QString instrument);
    // Cancels one order of a cancel-all, in a request of its own; an order the venue says was
    // filled, cancelled or does not exist (51400) no longer works, which is what the call is for.
    QCoro::Task<void> cancelPendingOrder(QString instrument, QString orderId);
    // Places a close-position exit in margin mode `tdMode`; the venue's per-entry refusal fails
    // the call.
    QCoro::Task<void> placeExit(QString instrument, Side closingSide, std::optional<double> takeProfit,
                                std::optional<double> stopLoss, QString tdMode);
    // The margin mode the connected contract's position is held in, as the last account read
    // listed it; "cross" (the mode the desk's orders open in) when it listed none.
    QString positionMode() const;
    // Moves a standing exit to new prices in place; the venue's per-entry refusal fails the call.
    QCoro::Task<void> amendExit(QString instrument, QString algoId, std::optional<double> takeProfit,
                                std::optional<double> stopLoss);

    VenueEndpoints m_endpoints;
    std::shared_ptr<LiveRuntime> m_rt;
    std::atomic<double> m_ctVal{0.01};
    // The venue's spec and the contract it belongs to, both written by connect.
    mutable std::mutex m_specLock;
    std::optional<okx::ContractSpec> m_spec;
    QString m_specSymbol;
    // The connected contract's position's margin mode as the last account read listed it (empty:
    // none listed). Written by the account read; exits and reduce-only orders go in it.
    mutable std::mutex m_modeLock;
    QString m_positionMode;
};

} // namespace vellandor
