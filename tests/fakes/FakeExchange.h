#pragma once
// A scripted venue adapter for desk-model tests: no network at all.
//
// - The snapshot is whatever the test puts in `state()`; the fake also keeps it roughly honest:
//   a placed limit order rests in `orders`, cancels remove orders, a close removes positions,
//   setTPSL writes the first position's exits, connect and disconnect move `connection`.
// - Every call is recorded, in order, with its arguments.
// - Errors can be injected per operation: once (a queue) or on every call.
// - Gates hold an operation open: `hold(op)` makes later calls of that operation wait until
//   `release(op)`, so a test can interleave other work while one call is in flight.

#include "models/ExchangeServing.h"
#include "platform/Tasks.h"

#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <vector>

namespace vellandor::test {

class FakeExchange : public ExchangeServing, public std::enable_shared_from_this<FakeExchange> {
public:
    enum class Op { connect, disconnect, place, cancel, cancelAll, closePosition, setTPSL, snapshot, findOrder };

    struct Call {
        Op op;
        QString symbol;
        std::optional<Credentials> credentials;
        OrderRequest request;
        QString orderId; // cancel: the order id; findOrder: the client id
        std::optional<double> takeProfit;
        std::optional<double> stopLoss;
    };

    explicit FakeExchange(ExchangeID id = ExchangeID::bybit) : m_id(id) {}

    // ---- ExchangeServing ----
    ExchangeID id() const override { return m_id; }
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
    // The order placed with that client id as the fake holds it (a resting limit new, a market
    // order filled, a cancelled one cancelled), or the scripted answer; nothing for an id never
    // placed.
    QCoro::Task<std::optional<Order>> findOrder(QString clientId, QString symbol) override;
    std::chrono::milliseconds settleWindow() const override { return m_settleWindow; }
    bool readsEveryContract() const override { return m_readsEveryContract; }

    // ---- Script ----
    // How long the fake says a lost write may still be taken (none unless a test sets one).
    void setSettleWindow(std::chrono::milliseconds window) { m_settleWindow = window; }
    // Whether its reads speak for every contract (the scripted state is the whole account), or,
    // as on venues whose reads list only the contract on screen, for the connected one alone.
    void setReadsEveryContract(bool every) { m_readsEveryContract = every; }
    // Whether snapshots say their account was read. By default the scripted state counts as read
    // once the fake has served a snapshot while connected; a test sets it unread to show a
    // connection whose first account read has not answered yet.
    void setAccountUnread(bool unread) { m_accountUnread = unread; }
    EngineSnapshot &state() { return m_state; }
    void setState(EngineSnapshot s) { m_state = std::move(s); }

    // The next call of `op` throws `error` (queued: one per call).
    template <typename E> void failNext(Op op, E error) { m_failOnce[op].push_back(std::make_exception_ptr(error)); }
    // The next call of `op` succeeds (queued with failNext, to script "ok, then fail").
    void succeedNext(Op op) { m_failOnce[op].push_back(nullptr); }
    // Every call of `op` throws `error` until cleared.
    template <typename E> void failAlways(Op op, E error) { m_failAlways[op] = std::make_exception_ptr(error); }
    void clearFailures() { m_failOnce.clear(); m_failAlways.clear(); }
    // The next call of `op` does what it does (a place rests or fills its order, a cancel removes
    // it), then throws `error`: a write whose answer was lost after the venue acted on it.
    template <typename E> void failNextAfterActing(Op op, E error)
    {
        m_failAfterActing[op].push_back(std::make_exception_ptr(error));
    }
    // What findOrder answers for `clientId` from now on (nothing: the venue has no such order).
    void setLookup(const QString &clientId, std::optional<Order> answer) { m_lookups[clientId] = std::move(answer); }
    // Every order placed through the fake, by client id, as findOrder reports it.
    const std::map<QString, Order> &known() const { return m_known; }
    // The next place takes its order but not the exits asked with it: the order comes back
    // without them, `why` in its exitRefusal (queued: one per call).
    void refuseExitsNext(const QString &why) { m_exitRefusals.push_back(why); }
    // The next place's order ends as `status` with `filledQty` filled (a market order cut short,
    // the rest taken off the book: cancelled with part filled): a look-up says so, and so does the
    // answer unless `inAnswer` is false (a venue that answers ids only) (queued: one per call).
    void answerNext(OrderStatus status, double filledQty, bool inAnswer = true)
    {
        m_answers.push_back({status, filledQty, inAnswer});
    }

    // Later calls of `op` wait until release(op). Calls already waiting stay held until then.
    void hold(Op op);
    void release(Op op);
    int waiting(Op op) const;

    // ---- Record ----
    const std::vector<Call> &calls() const { return m_calls; }
    std::vector<Call> callsOf(Op op) const;
    int count(Op op) const;
    bool isConnected() const { return m_state.connection == ConnectionState::connected; }

private:
    QCoro::Task<void> gateAndFail(Op op);
    void failIfActedOn(Op op);

    ExchangeID m_id;
    EngineSnapshot m_state;
    std::vector<Call> m_calls;
    std::map<Op, std::deque<std::exception_ptr>> m_failOnce;
    std::map<Op, std::exception_ptr> m_failAlways;
    std::map<Op, std::deque<std::exception_ptr>> m_failAfterActing;
    std::map<QString, std::optional<Order>> m_lookups;
    std::map<QString, Order> m_known;
    std::map<Op, CancelTokenPtr> m_gates; // a held op waits for its token's cancel
    std::map<Op, int> m_waiting;
    int m_nextId = 1;
    std::chrono::milliseconds m_settleWindow{0};
    bool m_readsEveryContract = true;
    std::deque<QString> m_exitRefusals;
    struct Answer {
        OrderStatus status;
        double filledQty;
        bool inAnswer;
    };
    std::deque<Answer> m_answers;
    bool m_accountUnread = false;
};

using FakeExchangePtr = std::shared_ptr<FakeExchange>;

} // namespace vellandor::test
