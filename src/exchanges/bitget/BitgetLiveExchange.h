#pragma once
// The desk's connection to Bitget's USDT-margined perpetuals (v2 "mix" REST, product
// "USDT-FUTURES", v2 public stream). Without credentials it is the paper desk's public feed;
// with credentials it also trades a live or demo account (demo is chosen by the "paptrading"
// header on the same host; the demo account's requests name the same product, margin coin and
// contracts as a live one's). A Unified Trading Account's key is refused by the Classic endpoints (code 40085):
// the connect learns so from that refusal and trades the account through the unified (/api/v3)
// endpoints instead, with the same operations.
//
// Connection state lives in the shared LiveRuntime; this class decides what to request and how
// to read Bitget's JSON (see BitgetWire.h for the pure wire forms).

#include "exchanges/bitget/BitgetWire.h"
#include "exchanges/LiveRuntime.h"
#include "models/ExchangeServing.h"
#include "services/VenueEndpoints.h"

#include <QStringList>

#include <memory>

namespace vellandor {

class BitgetLiveExchange final : public ExchangeServing,
                                 public std::enable_shared_from_this<BitgetLiveExchange> {
public:
    // Build through std::make_shared (operations keep the adapter alive while they run).
    explicit BitgetLiveExchange(VenueEndpoints endpoints = VenueEndpoints::defaults(ExchangeID::bitget),
                                LivePeriods periods = {}, ClockPtr clock = Clock::system());
    ~BitgetLiveExchange() override;

    ExchangeID id() const override { return ExchangeID::bitget; }
    bool supportsLive() const override { return true; }

    QCoro::Task<void> connect(QString symbol, std::optional<Credentials> credentials) override;
    QCoro::Task<void> disconnect() override { m_rt->shutDown(QStringLiteral("Bitget")); co_return; }
    QCoro::Task<Order> place(OrderRequest request) override;
    QCoro::Task<void> cancel(QString orderId, QString symbol) override;
    QCoro::Task<void> cancelAll(QString symbol) override;
    QCoro::Task<void> closePosition(QString symbol) override;
    QCoro::Task<void> setTPSL(QString symbol, std::optional<double> takeProfit,
                              std::optional<double> stopLoss) override;
    QCoro::Task<EngineSnapshot> snapshot() override { co_return m_rt->snapshot(); }
    // The order sent with "clientOid" `clientId`: Classic GET /api/v2/mix/order/detail (the
    // contract, the product, the client id), unified GET /api/v3/trade/order-info; nothing when the
    // venue answers it holds no such order.
    QCoro::Task<std::optional<Order>> findOrder(QString clientId, QString symbol) override;
    // The venue takes no receive window on its REST writes; a signed write may be taken until its
    // time stamp expires (bitget::signedTimestampLife), and its order look-up may lag behind by
    // LivePeriods::listingLag (else bitget::orderListingLag).
    std::chrono::milliseconds settleWindow() const override;

    const QString product = bitget::product;
    const VenueEndpoints &endpoints() const { return m_endpoints; }
    const std::shared_ptr<LiveRuntime> &runtime() const { return m_rt; }

private:
    using Json = bitget::Json;

    // Public REST read: the top-level JSON object of the reply ("code" is not examined).
    QCoro::Task<Json> unsignedGet(QString path, bitget::Params query);
    // Signed REST call: the reply object once its "code" says success, or is one the caller
    // reads as an answer (`answers`, such as "no such order").
    QCoro::Task<Json> signedCall(QByteArray method, QString path, bitget::Params query,
                                 std::optional<Json> body, QStringList answers = {});
    QCoro::Task<Json> signedPost(QString path, Json body);
    QCoro::Task<void> refreshPublic();
    QCoro::Task<void> seedTrades();
    void startSocket();
    void handleWS(const QByteArray &text);
    // One position plan at `price`: the standing plan `standingId` moved there, or (with none) a
    // new plan of `planType`.
    QCoro::Task<void> sendPositionPlan(QString symbol, QString planType, double price, Side holdSide,
                                       QString standingId);
    // Public data, then (with credentials) balance, positions and open orders.
    QCoro::Task<void> refresh();
    // Whether the connected account is a demo account: its requests name the demo market.
    bool demo() const;
    // The unified account's refresh and position exits (see connect).
    QCoro::Task<void> refreshUnified();
    QCoro::Task<void> setUnifiedTPSL(QString symbol, Side holdSide, double positionQty,
                                     std::optional<double> takeProfit, std::optional<double> stopLoss);
    // A close-all or cancel-all: the entries the venue lists as not done fail the call, naming
    // them, once the account has been read again. With `goneIsDone` (a cancel) an entry the venue
    // says does not exist is no failure: nothing of it is left standing.
    QCoro::Task<void> bulkCall(QString path, Json body, QString failurePrefix, bool goneIsDone = false);
    // After a close: cancels the position exits the contract still lists, each with its own
    // request; what could not be read or cancelled, each named ("cancelling its stop-loss at 60000
    // was refused: ..."), empty when all went.
    QCoro::Task<QStringList> cancelLeftoverExits(QString symbol);

    VenueEndpoints m_endpoints;
    std::shared_ptr<LiveRuntime> m_rt;
    // Set at each keyed connect: the key's account is a Unified Trading Account.
    bool m_unified = false;
};

} // namespace vellandor
