#pragma once
// The interface between the desk model and one venue. Every live adapter implements it.
//
// Adapters are reference types held through std::shared_ptr; a running operation keeps its
// adapter alive (adapters derive from std::enable_shared_from_this). Every operation is a
// coroutine on the GUI thread's event loop; arguments are taken by value so they live in the
// coroutine frame. Failures are thrown as ExchangeError.

#include "platform/ExchangeError.h"
#include "models/Records.h"

#include <QCoro/QCoroTask>
#include <chrono>
#include <memory>
#include <optional>

namespace vellandor {

class ExchangeServing {
public:
    virtual ~ExchangeServing() = default;

    virtual ExchangeID id() const = 0;
    virtual bool supportsLive() const = 0;
    // Absent credentials: public market data only.
    virtual QCoro::Task<void> connect(QString symbol, std::optional<Credentials> credentials) = 0;
    // Never throws.
    virtual QCoro::Task<void> disconnect() = 0;
    virtual QCoro::Task<Order> place(OrderRequest request) = 0;
    virtual QCoro::Task<void> cancel(QString orderId, QString symbol) = 0;
    virtual QCoro::Task<void> cancelAll(QString symbol) = 0;
    virtual QCoro::Task<void> closePosition(QString symbol) = 0;
    virtual QCoro::Task<void> setTPSL(QString symbol, std::optional<double> takeProfit,
                                      std::optional<double> stopLoss) = 0;
    // One consistent copy of the adapter's state. Never throws, never waits on the network.
    virtual QCoro::Task<EngineSnapshot> snapshot() = 0;
    // Asks the venue for the order this desk sent on `symbol` with the client order id `clientId`
    // (an order whose reply was lost). The order as the venue holds it now (working, filled,
    // cancelled or refused), or nothing when the venue answers that it has no order with that id.
    // Throws when the venue cannot be asked or its answer cannot be read. Sends no write, with
    // one exception: an order found placed gets what its lost answer would have brought, through
    // the same path, on a venue that sends an order's exits only after its answer (Binance): those
    // exits are sent then, once, and the order returned names any that could not be set
    // (exitRefusal).
    virtual QCoro::Task<std::optional<Order>> findOrder(QString clientId, QString symbol) = 0;
    // How long after a write left the desk the venue may still carry it out and not list it yet:
    // the receive window this adapter signs into every write plus the lag the venue documents
    // for its order look-ups. A look-up that finds nothing before that has passed proves nothing.
    virtual std::chrono::milliseconds settleWindow() const { return std::chrono::milliseconds{15000}; }
    // Whether an account read lists the orders and positions of every contract of the account, or
    // only those of the contract the connection was made for: a read speaks only of what it
    // lists, so an order of another contract is no news there.
    virtual bool readsEveryContract() const { return false; }
};

using ExchangePtr = std::shared_ptr<ExchangeServing>;

} // namespace vellandor
