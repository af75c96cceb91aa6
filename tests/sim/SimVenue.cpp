#include "sim/SimVenue.h"

#include <QCoro/QCoroSignal>

#include <algorithm>
#include <cmath>

namespace vellandor::sim {

QString faultName(Fault f)
{
    switch (f) {
    case Fault::refuse: return QStringLiteral("refuse");
    case Fault::lostBefore: return QStringLiteral("lostBefore");
    case Fault::lostAfter: return QStringLiteral("lostAfter");
    case Fault::holdReply: return QStringLiteral("holdReply");
    case Fault::holdRequest: return QStringLiteral("holdRequest");
    case Fault::readFails: return QStringLiteral("readFails");
    case Fault::staleRead: return QStringLiteral("staleRead");
    }
    return {};
}

QString opName(SimOp op)
{
    switch (op) {
    case SimOp::place: return QStringLiteral("place");
    case SimOp::cancel: return QStringLiteral("cancel");
    case SimOp::cancelAll: return QStringLiteral("cancelAll");
    case SimOp::closePosition: return QStringLiteral("closePosition");
    case SimOp::setTPSL: return QStringLiteral("setTPSL");
    case SimOp::findOrder: return QStringLiteral("findOrder");
    case SimOp::snapshot: return QStringLiteral("snapshot");
    }
    return {};
}

bool readsEveryContract(ExchangeID venue)
{
    // Positions: Bybit's position list takes a settle coin and answers for every contract of it
    // (v5 position/list with settleCoin=USDT), Bitget's all-position by product type. Binance's,
    // BingX's and OKX's readers of this desk ask for the contract on screen (positionRisk,
    // openOrders, user/positions with a symbol). Open orders: see SimWorld::read.
    return venue == ExchangeID::bybit || venue == ExchangeID::bitget;
}

namespace {

// The venues' own refusals, each from its error-code page: order not found, a reduce-only order
// with nothing to reduce, a client id already used. Bybit: error codes page (110001 "Order does
// not exist", 110017 "current position is zero, cannot fix reduce-only order qty", 110072
// "OrderLinkedID is duplicate"); Binance USD-M error codes (-2011 "Unknown order sent.", -2022
// "ReduceOnly Order is rejected.", -4116 "ClientOrderId is duplicated."); OKX error codes (51603
// "Order does not exist", 51169 "Order failed because you don't have any positions in this
// direction for this contract", 51016 "Duplicated clOrdId"); Bitget (40109, as the fixture
// error-order-not-found.json); BingX 80016 "Order does not exist" (business error codes). Where a
// venue's page was not read for a case, the refusal only stands for "the venue refused with a
// code of its own", which the desk reads alike (ExchangeError::api).
QString refusalText(ExchangeID venue, const char *what)
{
    const QString kind = QString::fromLatin1(what);
    const bool notFound = kind == QLatin1String("notFound");
    const bool noPosition = kind == QLatin1String("noPosition");
    switch (venue) {
    case ExchangeID::bybit:
        return notFound ? QStringLiteral("110001 Order does not exist")
               : noPosition ? QStringLiteral("110017 current position is zero, cannot fix reduce-only order qty")
                            : QStringLiteral("110072 OrderLinkedID is duplicate");
    case ExchangeID::binance:
        return notFound ? QStringLiteral("-2011 Unknown order sent.")
               : noPosition ? QStringLiteral("-2022 ReduceOnly Order is rejected.")
                            : QStringLiteral("-4116 ClientOrderId is duplicated.");
    case ExchangeID::okx:
        return notFound ? QStringLiteral("51603 Order does not exist")
               : noPosition ? QStringLiteral("51169 Order failed because you don't have any positions in this direction for this contract")
                            : QStringLiteral("51016 Duplicated clOrdId");
    case ExchangeID::bitget:
        return notFound ? QStringLiteral("40109 The data of the order cannot be found, please confirm the order number")
                        : QStringLiteral("40109 refused");
    case ExchangeID::bingx:
        return notFound ? QStringLiteral("80016 Order does not exist") : QStringLiteral("80016 refused");
    }
    return QStringLiteral("refused");
}

} // namespace

SimWorld::SimWorld(ExchangeID venue, std::uint64_t seed) : m_venue(venue), m_rng(seed * 0x9E3779B97F4A7C15ULL + 1)
{
    m_markets[QStringLiteral("BTCUSDT")] = {95000.0, 0.1, 0.001};
    m_markets[QStringLiteral("ETHUSDT")] = {3180.0, 0.01, 0.01};
    m_markets[QStringLiteral("SOLUSDT")] = {178.5, 0.01, 0.1};
}

double SimWorld::chance()
{
    // splitmix64: the world's own draws (partial fills), seeded with the run.
    std::uint64_t z = (m_rng += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    return double(z >> 11) / double(1ULL << 53);
}

SimMarket &SimWorld::market(const QString &symbol)
{
    auto it = m_markets.find(symbol);
    if (it == m_markets.end())
        it = m_markets.emplace(symbol, SimMarket{100.0, 0.01, 0.01}).first;
    return it->second;
}

SimPosition SimWorld::position(const QString &symbol) const
{
    auto it = m_positions.find(symbol);
    return it == m_positions.end() ? SimPosition{} : it->second;
}

const SimOrder *SimWorld::orderByClientId(const QString &clientId) const
{
    for (const SimOrder &o : m_orders)
        if (o.clientId == clientId)
            return &o;
    return nullptr;
}

const SimOrder *SimWorld::orderById(const QString &id) const
{
    for (const SimOrder &o : m_orders)
        if (o.id == id)
            return &o;
    return nullptr;
}

int SimWorld::armedCount() const
{
    int n = 0;
    for (const auto &[op, q] : m_armed)
        n += int(q.size());
    return n;
}

std::optional<Fault> SimWorld::takeFault(SimOp op)
{
    auto it = m_armed.find(op);
    if (it == m_armed.end() || it->second.empty())
        return std::nullopt;
    const Fault f = it->second.front();
    it->second.pop_front();
    ++m_faultsInjected;
    return f;
}

SimRequest &SimWorld::log(SimRequest r)
{
    r.seq = ++m_seq;
    m_requests.push_back(std::move(r));
    return m_requests.back();
}

CancelTokenPtr SimWorld::hold()
{
    CancelTokenPtr gate = makeToken();
    m_held.push_back(gate);
    return gate;
}

int SimWorld::release()
{
    // Calls held while releasing wait for the next release.
    std::vector<CancelTokenPtr> gates;
    gates.swap(m_held);
    for (const CancelTokenPtr &g : gates)
        g->cancel();
    return int(gates.size());
}

ExchangeError SimWorld::refusal(const char *what) const
{
    return ExchangeError::api(refusalText(m_venue, what));
}

Order SimWorld::toOrder(const SimOrder &o) const
{
    Order out;
    out.id = o.id;
    out.clientId = o.clientId;
    out.symbol = o.symbol;
    out.side = o.side;
    out.type = o.type;
    const double step = m_markets.at(o.symbol).step;
    out.qty = double(o.lots) * step;
    out.filledQty = double(o.filled) * step;
    out.price = o.price;
    out.status = o.status;
    out.reduceOnly = o.reduceOnly;
    out.takeProfit = o.takeProfit;
    out.stopLoss = o.stopLoss;
    out.createdAt = double(o.actedSeq);
    return out;
}

void SimWorld::fill(SimOrder &o, qint64 lots, double price)
{
    SimPosition &p = m_positions[o.symbol];
    qint64 delta = o.side == Side::buy ? lots : -lots;
    if (o.reduceOnly) {
        // A reduce-only order only cuts the position on its other side, never past flat: the part
        // beyond it is cut (Bybit create-order "reduceOnly"; Binance and OKX likewise refuse
        // to let it open the other side).
        const bool reduces = (p.lots > 0 && delta < 0) || (p.lots < 0 && delta > 0);
        if (!reduces)
            delta = 0;
        else if (std::llabs(delta) > std::llabs(p.lots))
            delta = -p.lots;
    }
    const qint64 taken = std::llabs(delta);
    if (taken == 0) {
        // Nothing left to reduce: the rest of the order goes.
        o.status = o.filled > 0 ? OrderStatus::filled : OrderStatus::cancelled;
        return;
    }
    const qint64 before = p.lots;
    const qint64 after = before + delta;
    if (before == 0 || (before > 0) != (after > 0) || after == 0) {
        if (after != 0 && (before == 0 || (before > 0) != (after > 0)))
            p.entry = price; // opened, or turned to the other side
    } else if (std::llabs(after) > std::llabs(before)) {
        p.entry = (p.entry * double(std::llabs(before)) + price * double(taken)) / double(std::llabs(after));
    }
    p.lots = after;
    if (after == 0) {
        // A flat contract holds no position-wide exits (Bybit position/trading-stop: they belong
        // to the position).
        p.takeProfit.reset();
        p.stopLoss.reset();
        p.entry = 0;
    } else if (!o.reduceOnly && (o.takeProfit || o.stopLoss)) {
        // Exits asked with an opening order stand for the whole position once it fills (Bybit
        // create-order with tpslMode Full).
        if (o.takeProfit)
            p.takeProfit = o.takeProfit;
        if (o.stopLoss) {
            p.stopLoss = o.stopLoss;
            p.stopSetAt = m_seq + 1;
            p.stopSetByRestingFill = !m_arriving;
        }
    }
    o.filled += taken;
    o.status = o.filled >= o.lots ? OrderStatus::filled : OrderStatus::partial;
    if (o.reduceOnly && taken < lots && o.status == OrderStatus::partial)
        o.status = OrderStatus::filled; // cut: nothing more to reduce
    m_fills.push_back({++m_seq, o.id, o.clientId, o.symbol, delta, o.reduceOnly, o.sentSeq, m_arriving});
}

Order SimWorld::actPlace(const OrderRequest &request, quint64 sentSeq)
{
    SimMarket &m = market(request.symbol);
    if (!request.clientId.isEmpty() && orderByClientId(request.clientId))
        throw refusal("duplicate");
    const qint64 lots = lotsOf(request.symbol, request.qty);
    if (lots < 1)
        throw ExchangeError::api(QStringLiteral("10001 qty"));
    if (request.reduceOnly) {
        const qint64 held = position(request.symbol).lots;
        const bool reduces = (held > 0 && request.side == Side::sell) || (held < 0 && request.side == Side::buy);
        if (!reduces)
            throw refusal("noPosition");
    }
    SimOrder o;
    o.id = QStringLiteral("S%1-%2").arg(int(m_venue)).arg(m_nextOrder++);
    o.clientId = request.clientId;
    o.symbol = request.symbol;
    o.side = request.side;
    o.type = request.type == OrderType::limit ? OrderType::limit : OrderType::market;
    o.lots = lots;
    o.price = request.price.value_or(0);
    o.reduceOnly = request.reduceOnly;
    o.takeProfit = request.takeProfit;
    o.stopLoss = request.stopLoss;
    o.sentSeq = sentSeq;
    o.actedSeq = ++m_seq;
    m_orders.push_back(o);
    SimOrder &held = m_orders.back();
    const Order accepted = toOrder(held);
    m_arriving = true;
    if (held.type == OrderType::market) {
        fill(held, held.lots, held.side == Side::buy ? m.ask() : m.bid());
        if (held.working())
            held.status = OrderStatus::filled;
    } else {
        const bool marketable = held.side == Side::buy ? held.price >= m.ask() : held.price <= m.bid();
        if (marketable) {
            // A marketable limit fills on arrival, at times only in part (the touch's size); the
            // rest rests at its price.
            const qint64 now = chance() < 0.3 && held.lots > 1 ? held.lots / 2 : held.lots;
            fill(held, now, held.side == Side::buy ? m.ask() : m.bid());
        }
    }
    m_arriving = false;
    fireExits(request.symbol);
    if (onActed)
        onActed();
    // The venue answers "accepted" with the order as it was taken; what it did next shows in the
    // next read (Bybit and OKX answer only ids; Binance's NEW status).
    return accepted;
}

void SimWorld::actCancel(const QString &orderId, const QString &symbol)
{
    for (SimOrder &o : m_orders) {
        if (o.id != orderId || o.symbol != symbol)
            continue;
        if (!o.working())
            throw refusal("notFound");
        o.status = OrderStatus::cancelled;
        o.cancelledAt = m_seq;
        if (onActed)
            onActed();
        return;
    }
    throw refusal("notFound");
}

int SimWorld::cancelledSince(quint64 seq) const
{
    return int(std::count_if(m_orders.begin(), m_orders.end(),
                             [&](const SimOrder &o) { return o.cancelledAt > 0 && o.cancelledAt >= seq; }));
}

void SimWorld::actCancelAll(const QString &symbol)
{
    for (SimOrder &o : m_orders)
        if (o.symbol == symbol && o.working()) {
            o.status = OrderStatus::cancelled;
            o.cancelledAt = m_seq;
        }
    if (onActed)
        onActed();
}

void SimWorld::actClosePosition(const QString &symbol)
{
    SimPosition &p = m_positions[symbol];
    if (p.lots == 0)
        throw refusal("noPosition");
    SimOrder o;
    o.id = QStringLiteral("S%1-%2").arg(int(m_venue)).arg(m_nextOrder++);
    o.symbol = symbol;
    o.side = p.lots > 0 ? Side::sell : Side::buy;
    o.lots = std::llabs(p.lots);
    o.reduceOnly = true;
    o.actedSeq = ++m_seq;
    m_orders.push_back(o);
    SimMarket &m = market(symbol);
    fill(m_orders.back(), m_orders.back().lots, o.side == Side::buy ? m.ask() : m.bid());
    if (onActed)
        onActed();
}

void SimWorld::actSetTPSL(const QString &symbol, std::optional<double> tp, std::optional<double> sl)
{
    SimPosition &p = m_positions[symbol];
    // Bybit position/trading-stop: "can not set tp/sl/ts for zero position" (10001).
    if (p.lots == 0)
        throw ExchangeError::api(QStringLiteral("10001 can not set tp/sl/ts for zero position"));
    if (tp)
        p.takeProfit = tp;
    if (sl) {
        p.stopLoss = sl;
        p.stopSetAt = m_seq;
        p.stopSetByRestingFill = false;
    }
    fireExits(symbol);
    if (onActed)
        onActed();
}

std::optional<Order> SimWorld::lookUp(const QString &clientId, const QString &symbol) const
{
    for (const SimOrder &o : m_orders)
        if (o.clientId == clientId && o.symbol == symbol)
            return toOrder(o);
    return std::nullopt;
}

EngineSnapshot SimWorld::read(const QString &symbol) const
{
    EngineSnapshot s;
    const bool all = readsEveryContract(m_venue);
    if (auto it = m_markets.find(symbol); it != m_markets.end()) {
        const SimMarket &m = it->second;
        s.ticker.last = m.mark;
        s.ticker.mark = m.mark;
        s.book.bids = {{m.bid(), 100}};
        s.book.asks = {{m.ask(), 100}};
    }
    for (const auto &[sym, p] : m_positions) {
        if (p.lots == 0 || (!all && sym != symbol))
            continue;
        Position pos;
        pos.symbol = sym;
        pos.side = p.lots > 0 ? Side::buy : Side::sell;
        pos.qty = double(std::llabs(p.lots)) * m_markets.at(sym).step;
        pos.entry = p.entry;
        pos.mark = m_markets.at(sym).mark;
        pos.leverage = 10;
        pos.takeProfit = p.takeProfit;
        pos.stopLoss = p.stopLoss;
        s.positions.push_back(pos);
    }
    // Bitget's open orders are asked for by symbol (orders-pending with the symbol on screen):
    // only Bybit's list every contract's.
    for (const SimOrder &o : m_orders)
        if (o.working() && (m_venue == ExchangeID::bybit || o.symbol == symbol))
            s.orders.push_back(toOrder(o));
    s.balance = Balance{QStringLiteral("USDT"), m_equity, m_equity, 0, 0, 0};
    s.connection = ConnectionState::connected;
    s.accountRead = true;
    return s;
}

void SimWorld::matchResting(const QString &symbol)
{
    SimMarket &m = market(symbol);
    for (std::size_t i = 0; i < m_orders.size(); ++i) {
        SimOrder &o = m_orders[i];
        if (o.symbol != symbol || !o.working() || o.type != OrderType::limit)
            continue;
        const bool crossed = o.side == Side::buy ? m.ask() <= o.price : m.bid() >= o.price;
        if (!crossed)
            continue;
        const qint64 left = o.lots - o.filled;
        const qint64 now = chance() < 0.3 && left > 1 ? left / 2 : left;
        fill(o, now, o.price);
    }
}

void SimWorld::fireExits(const QString &symbol)
{
    SimPosition &p = m_positions[symbol];
    if (p.lots == 0)
        return;
    const double mark = market(symbol).mark;
    const bool isLong = p.lots > 0;
    const bool stopHit = p.stopLoss && (isLong ? mark <= *p.stopLoss : mark >= *p.stopLoss);
    const bool tpHit = p.takeProfit && (isLong ? mark >= *p.takeProfit : mark <= *p.takeProfit);
    if (!stopHit && !tpHit)
        return;
    // Position-wide exits close the whole position at the mark when it reaches them (Bybit
    // position/trading-stop, tpslMode Full; triggerBy MarkPrice).
    SimOrder o;
    o.id = QStringLiteral("S%1-%2").arg(int(m_venue)).arg(m_nextOrder++);
    o.symbol = symbol;
    o.side = isLong ? Side::sell : Side::buy;
    o.lots = std::llabs(p.lots);
    o.reduceOnly = true;
    o.actedSeq = ++m_seq;
    m_orders.push_back(o);
    m_exitsFired.push_back({m_seq, symbol, stopHit});
    fill(m_orders.back(), m_orders.back().lots, mark);
}

void SimWorld::move(const QString &symbol, int ticks)
{
    SimMarket &m = market(symbol);
    m.mark = std::max(m.tick * 10, std::round((m.mark + ticks * m.tick) / m.tick) * m.tick);
    matchResting(symbol);
    fireExits(symbol);
    if (onActed)
        onActed();
}

void SimWorld::rematch()
{
    for (const auto &[sym, m] : m_markets) {
        matchResting(sym);
        fireExits(sym);
    }
}

// ---- SimVenue ---------------------------------------------------------------------------------

// A network never answers within the call: the request leaves, and its answer comes on a later
// turn of the event loop. A posted event, not a timer, so the order of turns replays exactly.
static QCoro::Task<void> nextTurn()
{
    const CancelTokenPtr turn = makeToken();
    QMetaObject::invokeMethod(turn.get(), [turn] { turn->cancel(); }, Qt::QueuedConnection);
    co_await qCoro(turn.get(), &CancelToken::cancelled);
}

// Counts a call as answered on every way out of it.
struct SimAnswerGuard {
    SimWorld *world;
    ~SimAnswerGuard() { world->noteAnswer(); }
};

QCoro::Task<void> SimVenue::connect(QString symbol, std::optional<Credentials> credentials)
{
    auto self = shared_from_this();
    m_symbol = symbol;
    m_keys = credentials.has_value();
    m_connected = true;
    m_connection = m_world->nextConnection();
    co_return;
}

QCoro::Task<void> SimVenue::disconnect()
{
    m_connected = false;
    co_return;
}

QCoro::Task<void> SimVenue::write(SimOp op, SimRequest request, std::function<void()> act)
{
    auto self = shared_from_this();
    auto world = m_world;
    request.op = op;
    request.connection = m_connection;
    request.connectedSymbol = m_symbol;
    request.connectionLive = live();
    request.fault = world->takeFault(op);
    const SimRequest &logged = world->log(request);
    const std::optional<Fault> fault = logged.fault;
    if (world->onWrite)
        world->onWrite(logged);
    world->noteCall();
    const SimAnswerGuard answer{world.get()};
    co_await nextTurn();
    if (fault == Fault::refuse)
        throw world->refusal("notFound");
    if (fault == Fault::lostBefore)
        throw ExchangeError::network(QStringLiteral("connection reset"));
    if (fault == Fault::holdRequest) {
        const CancelTokenPtr gate = world->hold();
        co_await qCoro(gate.get(), &CancelToken::cancelled);
    }
    act();
    if (fault == Fault::lostAfter)
        throw ExchangeError::outcomeUnknown(QStringLiteral("timed out"));
    if (fault == Fault::holdReply) {
        const CancelTokenPtr gate = world->hold();
        co_await qCoro(gate.get(), &CancelToken::cancelled);
    }
}

QCoro::Task<Order> SimVenue::place(OrderRequest request)
{
    auto self = shared_from_this();
    auto world = m_world;
    SimRequest r;
    r.symbol = request.symbol;
    r.order = request;
    std::optional<Order> answer;
    const quint64 seq = world->seq() + 1; // the number log() gives it
    const std::function<void()> act = [&] { answer = world->actPlace(request, seq); };
    co_await write(SimOp::place, r, act);
    co_return *answer;
}

QCoro::Task<void> SimVenue::cancel(QString orderId, QString symbol)
{
    auto self = shared_from_this();
    auto world = m_world;
    SimRequest r;
    r.symbol = symbol;
    r.orderId = orderId;
    const std::function<void()> act = [&] { world->actCancel(orderId, symbol); };
    co_await write(SimOp::cancel, r, act);
}

QCoro::Task<void> SimVenue::cancelAll(QString symbol)
{
    auto self = shared_from_this();
    auto world = m_world;
    SimRequest r;
    r.symbol = symbol;
    const std::function<void()> act = [&] { world->actCancelAll(symbol); };
    co_await write(SimOp::cancelAll, r, act);
}

QCoro::Task<void> SimVenue::closePosition(QString symbol)
{
    auto self = shared_from_this();
    auto world = m_world;
    SimRequest r;
    r.symbol = symbol;
    const std::function<void()> act = [&] { world->actClosePosition(symbol); };
    co_await write(SimOp::closePosition, r, act);
}

QCoro::Task<void> SimVenue::setTPSL(QString symbol, std::optional<double> takeProfit, std::optional<double> stopLoss)
{
    auto self = shared_from_this();
    auto world = m_world;
    SimRequest r;
    r.symbol = symbol;
    r.takeProfit = takeProfit;
    r.stopLoss = stopLoss;
    const std::function<void()> act = [&] { world->actSetTPSL(symbol, takeProfit, stopLoss); };
    co_await write(SimOp::setTPSL, r, act);
}

QCoro::Task<EngineSnapshot> SimVenue::snapshot()
{
    auto self = shared_from_this();
    auto world = m_world;
    EngineSnapshot s;
    if (!m_connected)
        co_return s;
    if (!m_keys) {
        // A public feed: the market only.
        s = world->read(m_symbol);
        s.positions.clear();
        s.orders.clear();
        s.balance = {};
        s.accountRead = false;
        co_return s;
    }
    const std::optional<Fault> fault = world->takeFault(SimOp::snapshot);
    {
        world->noteCall();
        const SimAnswerGuard answer{world.get()};
        co_await nextTurn();
    }
    s = world->read(m_symbol);
    const quint64 takenAt = world->seq();
    if (fault == Fault::staleRead) {
        // Read now, answered after whatever the venue does until the next release.
        world->noteCall();
        const CancelTokenPtr gate = world->hold();
        co_await qCoro(gate.get(), &CancelToken::cancelled);
        world->noteAnswer();
    }
    world->readAnswered(takenAt);
    co_return s;
}

QCoro::Task<std::optional<Order>> SimVenue::findOrder(QString clientId, QString symbol)
{
    auto self = shared_from_this();
    auto world = m_world;
    const std::optional<Fault> fault = world->takeFault(SimOp::findOrder);
    world->noteCall();
    const SimAnswerGuard answer{world.get()};
    co_await nextTurn();
    if (fault == Fault::readFails || fault == Fault::lostBefore)
        throw ExchangeError::network(QStringLiteral("connection reset"));
    if (fault == Fault::refuse)
        throw world->refusal("notFound");
    if (fault == Fault::holdReply || fault == Fault::holdRequest || fault == Fault::staleRead) {
        // Asked now (the answer is as the venue held it then), answered at the next release.
        std::optional<Order> found = world->lookUp(clientId, symbol);
        const CancelTokenPtr gate = world->hold();
        co_await qCoro(gate.get(), &CancelToken::cancelled);
        co_return found;
    }
    co_return world->lookUp(clientId, symbol);
}

} // namespace vellandor::sim
