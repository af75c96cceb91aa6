#include "fakes/FakeExchange.h"

#include <QCoro/QCoroSignal>
#include <algorithm>

namespace vellandor::test {

void FakeExchange::hold(Op op)
{
    auto &gate = m_gates[op];
    if (!gate || gate->isCancelled())
        gate = makeToken();
}

void FakeExchange::release(Op op)
{
    auto it = m_gates.find(op);
    if (it == m_gates.end())
        return;
    CancelTokenPtr gate = it->second;
    m_gates.erase(it);
    if (gate)
        gate->cancel();
}

int FakeExchange::waiting(Op op) const
{
    auto it = m_waiting.find(op);
    return it == m_waiting.end() ? 0 : it->second;
}

std::vector<FakeExchange::Call> FakeExchange::callsOf(Op op) const
{
    std::vector<Call> out;
    for (const Call &c : m_calls)
        if (c.op == op)
            out.push_back(c);
    return out;
}

int FakeExchange::count(Op op) const
{
    return int(std::count_if(m_calls.begin(), m_calls.end(), [op](const Call &c) { return c.op == op; }));
}

QCoro::Task<void> FakeExchange::gateAndFail(Op op)
{
    auto self = shared_from_this();
    auto it = m_gates.find(op);
    if (it != m_gates.end() && it->second && !it->second->isCancelled()) {
        CancelTokenPtr gate = it->second;
        ++m_waiting[op];
        co_await qCoro(gate.get(), &CancelToken::cancelled);
        --m_waiting[op];
    }
    if (auto f = m_failOnce.find(op); f != m_failOnce.end() && !f->second.empty()) {
        auto error = f->second.front();
        f->second.pop_front();
        if (error)
            std::rethrow_exception(error);
        co_return;
    }
    if (auto f = m_failAlways.find(op); f != m_failAlways.end() && f->second)
        std::rethrow_exception(f->second);
}

void FakeExchange::failIfActedOn(Op op)
{
    auto f = m_failAfterActing.find(op);
    if (f == m_failAfterActing.end() || f->second.empty())
        return;
    auto error = f->second.front();
    f->second.pop_front();
    std::rethrow_exception(error);
}

QCoro::Task<void> FakeExchange::connect(QString symbol, std::optional<Credentials> credentials)
{
    auto self = shared_from_this();
    m_calls.push_back({Op::connect, symbol, credentials, {}, {}, {}, {}});
    m_state.connection = ConnectionState::connecting;
    try {
        co_await gateAndFail(Op::connect);
    } catch (...) {
        m_state.connection = ConnectionState::error;
        throw;
    }
    m_state.connection = ConnectionState::connected;
}

QCoro::Task<void> FakeExchange::disconnect()
{
    auto self = shared_from_this();
    m_calls.push_back({Op::disconnect, {}, {}, {}, {}, {}, {}});
    try {
        co_await gateAndFail(Op::disconnect);
    } catch (...) {
        // disconnect never throws
    }
    m_state.connection = ConnectionState::disconnected;
}

QCoro::Task<Order> FakeExchange::place(OrderRequest request)
{
    auto self = shared_from_this();
    m_calls.push_back({Op::place, request.symbol, {}, request, {}, {}, {}});
    co_await gateAndFail(Op::place);
    Order o;
    o.id = QStringLiteral("V-%1").arg(m_nextId++);
    o.symbol = request.symbol;
    o.side = request.side;
    o.type = request.type;
    o.qty = request.qty;
    o.price = request.price.value_or(0);
    o.reduceOnly = request.reduceOnly;
    o.takeProfit = request.takeProfit;
    o.stopLoss = request.stopLoss;
    o.clientId = request.clientId;
    o.status = OrderStatus::new_;
    if (!m_exitRefusals.empty()) {
        o.exitRefusal = m_exitRefusals.front();
        m_exitRefusals.pop_front();
        o.takeProfit.reset();
        o.stopLoss.reset();
    }
    if (request.type == OrderType::limit)
        m_state.orders.push_back(o);
    if (!o.clientId.isEmpty()) {
        Order held = o;
        if (request.type != OrderType::limit) {
            held.status = OrderStatus::filled;
            held.filledQty = held.qty;
        }
        m_known[o.clientId] = held;
    }
    if (!m_answers.empty()) {
        const Answer ended = m_answers.front();
        m_answers.pop_front();
        Order record = o;
        record.status = ended.status;
        record.filledQty = ended.filledQty;
        if (!o.clientId.isEmpty())
            m_known[o.clientId] = record;
        if (ended.inAnswer)
            o = record;
    }
    failIfActedOn(Op::place);
    co_return o;
}

QCoro::Task<void> FakeExchange::cancel(QString orderId, QString symbol)
{
    auto self = shared_from_this();
    m_calls.push_back({Op::cancel, symbol, {}, {}, orderId, {}, {}});
    co_await gateAndFail(Op::cancel);
    std::erase_if(m_state.orders, [&](const Order &o) { return o.id == orderId; });
    for (auto &[clientId, order] : m_known)
        if (order.id == orderId && order.status == OrderStatus::new_)
            order.status = OrderStatus::cancelled;
    failIfActedOn(Op::cancel);
}

QCoro::Task<void> FakeExchange::cancelAll(QString symbol)
{
    auto self = shared_from_this();
    m_calls.push_back({Op::cancelAll, symbol, {}, {}, {}, {}, {}});
    co_await gateAndFail(Op::cancelAll);
    std::erase_if(m_state.orders, [&](const Order &o) { return o.symbol == symbol; });
}

QCoro::Task<void> FakeExchange::closePosition(QString symbol)
{
    auto self = shared_from_this();
    m_calls.push_back({Op::closePosition, symbol, {}, {}, {}, {}, {}});
    co_await gateAndFail(Op::closePosition);
    std::erase_if(m_state.positions, [&](const Position &p) { return p.symbol == symbol; });
}

QCoro::Task<void> FakeExchange::setTPSL(QString symbol, std::optional<double> takeProfit,
                                        std::optional<double> stopLoss)
{
    auto self = shared_from_this();
    m_calls.push_back({Op::setTPSL, symbol, {}, {}, {}, takeProfit, stopLoss});
    co_await gateAndFail(Op::setTPSL);
    for (Position &p : m_state.positions) {
        if (p.symbol != symbol)
            continue;
        if (takeProfit)
            p.takeProfit = takeProfit;
        if (stopLoss)
            p.stopLoss = stopLoss;
        break;
    }
}

QCoro::Task<EngineSnapshot> FakeExchange::snapshot()
{
    auto self = shared_from_this();
    m_calls.push_back({Op::snapshot, {}, {}, {}, {}, {}, {}});
    co_await gateAndFail(Op::snapshot);
    // A copy: QCoro's return_value moves from a non-const lvalue, which would empty the script.
    // Once connected, the scripted account counts as read from then on (a later drop of the
    // connection leaves what was read), unless the test holds it unread.
    if (!m_accountUnread && m_state.connection == ConnectionState::connected)
        m_state.accountRead = true;
    EngineSnapshot copy = m_state;
    if (m_accountUnread)
        copy.accountRead = false;
    co_return copy;
}

QCoro::Task<std::optional<Order>> FakeExchange::findOrder(QString clientId, QString symbol)
{
    auto self = shared_from_this();
    m_calls.push_back({Op::findOrder, symbol, {}, {}, clientId, {}, {}});
    co_await gateAndFail(Op::findOrder);
    if (auto it = m_lookups.find(clientId); it != m_lookups.end())
        co_return it->second;
    if (auto it = m_known.find(clientId); it != m_known.end()) {
        Order copy = it->second;
        co_return copy;
    }
    co_return std::nullopt;
}

} // namespace vellandor::test
