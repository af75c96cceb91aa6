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
    case Fault::landsLate: return QStringLiteral("landsLate");
    case Fault::halfFails: return QStringLiteral("halfFails");
    case Fault::thinBook: return QStringLiteral("thinBook");
    case Fault::refuseLate: return QStringLiteral("refuseLate");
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
    case SimOp::connect: return QStringLiteral("connect");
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

SimStyle SimStyle::of(ExchangeID venue)
{
    SimStyle s;
    if (venue == ExchangeID::binance) {
        // USD-M futures pages: a position's take-profit and stop-loss are close-position
        // STOP_MARKET / TAKE_PROFIT_MARKET orders of the algo service (New Algo Order,
        // closePosition "Close-All"), listed apart (Current All Algo Open Orders) and kept until
        // they trigger or are cancelled, whatever the position does; New Order answers with the
        // order's status and executedQty, and takes "newClientOrderId: A unique id among open
        // orders"; Query Order no longer finds an order "CANCELED or EXPIRED AND ... NO filled
        // trade AND created time + 3 days < current time".
        s.separateExits = true;
        s.answersCarryFills = true;
        s.clientIdsUniqueAmongOpenOnly = true;
        s.forgetsCancelledAfter = 3 * 86400.0;
    }
    return s;
}

namespace {

// The venues' own refusals, each from its error-code page: order not found, a reduce-only order
// with nothing to reduce, a client id already used, a stop the mark has already passed. Bybit:
// error codes page (110001 "Order does not exist", 110017 "current position is zero, cannot fix
// reduce-only order qty", 110072 "OrderLinkedID is duplicate", 10001 for a parameter the venue
// refuses); Binance USD-M error codes (-2011 "Unknown order sent.", -2022 "ReduceOnly Order is
// rejected.", -4116 "ClientOrderId is duplicated.", -2021 "Order would immediately trigger.");
// OKX error codes (51603 "Order does not exist", 51169 "Order failed because you don't have any
// positions in this direction for this contract", 51016 "Duplicated clOrdId"); Bitget (40109, as
// the fixture error-order-not-found.json); BingX 80016 "Order does not exist" (business error
// codes). Where a venue's page was not read for a case, the refusal only stands for "the venue
// refused with a code of its own", which the desk reads alike (ExchangeError::api).
QString refusalText(ExchangeID venue, const char *what)
{
    const QString kind = QString::fromLatin1(what);
    const bool notFound = kind == QLatin1String("notFound");
    const bool noPosition = kind == QLatin1String("noPosition");
    const bool trigger = kind == QLatin1String("wouldTrigger");
    switch (venue) {
    case ExchangeID::bybit:
        return notFound ? QStringLiteral("110001 Order does not exist")
               : noPosition ? QStringLiteral("110017 current position is zero, cannot fix reduce-only order qty")
               : trigger ? QStringLiteral("10001 the stop loss is on the wrong side of the price")
                         : QStringLiteral("110072 OrderLinkedID is duplicate");
    case ExchangeID::binance:
        return notFound ? QStringLiteral("-2011 Unknown order sent.")
               : noPosition ? QStringLiteral("-2022 ReduceOnly Order is rejected.")
               : trigger ? QStringLiteral("-2021 Order would immediately trigger.")
                         : QStringLiteral("-4116 ClientOrderId is duplicated.");
    case ExchangeID::okx:
        return notFound ? QStringLiteral("51603 Order does not exist")
               : noPosition ? QStringLiteral("51169 Order failed because you don't have any positions in this direction for this contract")
               : trigger ? QStringLiteral("51053 refused: the stop is on the wrong side of the price")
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

SimWorld::SimWorld(ExchangeID venue, std::uint64_t seed)
    : m_venue(venue), m_style(SimStyle::of(venue)), m_rng(seed * 0x9E3779B97F4A7C15ULL + 1)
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

qint64 SimWorld::partOf(qint64 lots)
{
    // Any part of it, never none and never all.
    if (lots < 2)
        return lots;
    return 1 + std::min<qint64>(lots - 2, qint64(chance() * double(lots - 1)));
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

std::optional<double> SimWorld::stopOf(const QString &symbol) const
{
    const SimPosition p = position(symbol);
    if (!m_style.separateExits)
        return p.stopLoss;
    if (p.lots == 0)
        return std::nullopt;
    // The tightest standing close-position stop of the closing side fires first.
    const Side closing = p.lots > 0 ? Side::sell : Side::buy;
    std::optional<double> best;
    for (const SimOrder &o : m_orders)
        if (o.exit && o.working() && o.exitIsStop && o.symbol == symbol && o.side == closing)
            if (!best || (p.lots > 0 ? o.trigger > *best : o.trigger < *best))
                best = o.trigger;
    return best;
}

std::optional<double> SimWorld::takeProfitOf(const QString &symbol) const
{
    const SimPosition p = position(symbol);
    if (!m_style.separateExits)
        return p.takeProfit;
    if (p.lots == 0)
        return std::nullopt;
    const Side closing = p.lots > 0 ? Side::sell : Side::buy;
    std::optional<double> best;
    for (const SimOrder &o : m_orders)
        if (o.exit && o.working() && !o.exitIsStop && o.symbol == symbol && o.side == closing)
            if (!best || (p.lots > 0 ? o.trigger < *best : o.trigger > *best))
                best = o.trigger;
    return best;
}

const SimOrder *SimWorld::orderByClientId(const QString &clientId) const
{
    // The newest first: on a venue that takes a client id again once its order is done, the id
    // names the later order.
    for (auto it = m_orders.rbegin(); it != m_orders.rend(); ++it)
        if (it->clientId == clientId && !it->exit)
            return &*it;
    return nullptr;
}

const SimOrder *SimWorld::orderById(const QString &id) const
{
    for (const SimOrder &o : m_orders)
        if (o.id == id)
            return &o;
    return nullptr;
}

int SimWorld::ordersWithClientId(const QString &clientId) const
{
    return int(std::count_if(m_orders.begin(), m_orders.end(),
                             [&](const SimOrder &o) { return !o.exit && o.clientId == clientId; }));
}

const SimRequest *SimWorld::request(quint64 seq) const
{
    const auto it = std::lower_bound(m_requests.begin(), m_requests.end(), seq,
                                     [](const SimRequest &r, quint64 s) { return r.seq < s; });
    return it != m_requests.end() && it->seq == seq ? &*it : nullptr;
}

SimRequest &SimWorld::requestMut(quint64 seq)
{
    return const_cast<SimRequest &>(*request(seq));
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
    r.sentAt = now();
    r.step = m_step;
    m_requests.push_back(std::move(r));
    return m_requests.back();
}

std::shared_ptr<SimWorld::Gate> SimWorld::hold()
{
    auto gate = std::make_shared<Gate>();
    m_held.push_back(gate);
    return gate;
}

int SimWorld::release()
{
    // Calls held while releasing wait for the next release.
    std::vector<std::shared_ptr<Gate>> gates;
    gates.swap(m_held);
    for (const auto &g : gates)
        g->token->cancel();
    return int(gates.size());
}

int SimWorld::drop()
{
    std::vector<std::shared_ptr<Gate>> gates;
    gates.swap(m_held);
    for (const auto &g : gates) {
        g->dropped = true;
        g->token->cancel();
    }
    return int(gates.size());
}

void SimWorld::timePassed()
{
    // Each lands as the venue takes it: whatever stands when it arrives.
    std::vector<std::function<void()>> late;
    late.swap(m_late);
    for (const auto &land : late)
        land();
    if (!late.empty())
        rematch();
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
    if (o.exit) {
        // A close-position order as the adapter lists it: no quantity, its trigger as its exit.
        out.type = OrderType::limit;
        out.qty = 0;
        out.price = 0;
        out.reduceOnly = true;
        out.takeProfit.reset();
        out.stopLoss.reset();
        (o.exitIsStop ? out.stopLoss : out.takeProfit) = o.trigger;
    }
    out.createdAt = double(o.actedSeq);
    return out;
}

SimOrder &SimWorld::newOrder(const QString &symbol, Side side, qint64 lots)
{
    SimOrder o;
    o.id = QStringLiteral("S%1-%2").arg(int(m_venue)).arg(m_nextOrder++);
    o.symbol = symbol;
    o.side = side;
    o.lots = lots;
    o.actedSeq = ++m_seq;
    m_orders.push_back(o);
    return m_orders.back();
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
        o.endedAtTime = now();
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
        // to the position). Separate close-position orders stay (see SimStyle).
        p.takeProfit.reset();
        p.stopLoss.reset();
        p.entry = 0;
    } else if (!m_style.separateExits && !o.reduceOnly && (o.takeProfit || o.stopLoss)) {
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
    m_fills.push_back({++m_seq, o.id, o.clientId, o.symbol, delta, o.reduceOnly, o.sentSeq, m_arriving, o.venueClose});
}

bool SimWorld::wrongSide(const QString &symbol, Side closing, bool stop, double trigger) const
{
    // A stop of a long (closing side sell) below the mark, its take-profit above; a short's the
    // other way. One on the wrong side would trigger at once: the venues refuse it.
    const double mark = m_markets.at(symbol).mark;
    const bool closesLong = closing == Side::sell;
    if (stop)
        return closesLong ? !(trigger < mark) : !(trigger > mark);
    return closesLong ? !(trigger > mark) : !(trigger < mark);
}

Order SimWorld::actPlace(const OrderRequest &request, quint64 sentSeq, bool thin, bool venueClose)
{
    SimMarket &m = market(request.symbol);
    if (!request.clientId.isEmpty()) {
        const SimOrder *same = orderByClientId(request.clientId);
        if (same && (!m_style.clientIdsUniqueAmongOpenOnly || same->working()))
            throw refusal("duplicate");
    }
    const qint64 lots = lotsOf(request.symbol, request.qty);
    if (lots < 1)
        throw ExchangeError::api(QStringLiteral("10001 qty"));
    if (request.reduceOnly) {
        const qint64 held = position(request.symbol).lots;
        const bool reduces = (held > 0 && request.side == Side::sell) || (held < 0 && request.side == Side::buy);
        if (!reduces)
            throw refusal("noPosition");
    }
    if (!m_style.separateExits && !request.reduceOnly) {
        // Exits sent with the order are checked against the price as it arrives (Bybit
        // create-order: a stop-loss of a buy below, of a sell above).
        const Side closing = request.side == Side::buy ? Side::sell : Side::buy;
        if ((request.stopLoss && wrongSide(request.symbol, closing, true, *request.stopLoss))
            || (request.takeProfit && wrongSide(request.symbol, closing, false, *request.takeProfit)))
            throw refusal("wouldTrigger");
    }
    SimOrder &held = newOrder(request.symbol, request.side, lots);
    held.clientId = request.clientId;
    held.type = request.type == OrderType::limit ? OrderType::limit : OrderType::market;
    held.price = request.price.value_or(0);
    held.reduceOnly = request.reduceOnly;
    held.takeProfit = request.takeProfit;
    held.stopLoss = request.stopLoss;
    held.sentSeq = sentSeq;
    held.venueClose = venueClose;
    const std::size_t at = m_orders.size() - 1;
    Order accepted = toOrder(held);
    m_arriving = true;
    if (held.type == OrderType::market) {
        // The touch is deep enough, unless the book is thin: then what it holds fills and the
        // rest of a market order expires (an IOC remainder taken off the book).
        const qint64 now = thin ? partOf(held.lots) : held.lots;
        fill(m_orders[at], now, held.side == Side::buy ? m.ask() : m.bid());
        if (m_orders[at].working()) {
            m_orders[at].status = m_orders[at].filled > 0 && thin ? OrderStatus::cancelled : OrderStatus::filled;
            m_orders[at].endedAtTime = this->now();
        }
    } else {
        const bool marketable = held.side == Side::buy ? held.price >= m.ask() : held.price <= m.bid();
        if (marketable) {
            // A marketable limit fills on arrival, at times only in part (the touch's size); the
            // rest rests at its price.
            const qint64 now = thin || chance() < 0.3 ? partOf(held.lots) : held.lots;
            fill(m_orders[at], now, held.side == Side::buy ? m.ask() : m.bid());
        }
    }
    m_arriving = false;
    if (m_style.answersCarryFills)
        accepted.filledQty = double(m_orders[at].filled) * m.step;
    fireExits(request.symbol);
    if (onActed)
        onActed();
    // The venue answers "accepted" with the order as it was taken (Bybit and OKX answer only ids;
    // Binance also what it filled on arrival); what it did next shows in the next read.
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
        o.endedAtTime = now();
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

void SimWorld::cancelExit(SimOrder &exit)
{
    exit.status = OrderStatus::cancelled;
    exit.cancelledAt = m_seq;
    exit.endedAtTime = now();
}

std::vector<SimOrder *> SimWorld::standingExits(const QString &symbol, Side closing, bool stop)
{
    std::vector<SimOrder *> out;
    for (SimOrder &o : m_orders)
        if (o.exit && o.working() && o.symbol == symbol && o.side == closing && o.exitIsStop == stop)
            out.push_back(&o);
    return out;
}

void SimWorld::placeExit(const QString &symbol, Side closing, bool stop, double trigger, const QString &of)
{
    if (wrongSide(symbol, closing, stop, trigger))
        throw refusal("wouldTrigger");
    SimOrder &e = newOrder(symbol, closing, 0);
    e.type = OrderType::limit;
    e.reduceOnly = true;
    e.exit = true;
    e.exitIsStop = stop;
    e.trigger = trigger;
    e.exitOf = of;
    e.clientId = QStringLiteral("exit-%1").arg(e.id);
    if (stop)
        e.stopLoss = trigger;
    else
        e.takeProfit = trigger;
    if (!of.isEmpty())
        m_exitsSentFor.insert(of);
}

void SimWorld::actCancelEach(const QString &symbol, bool half)
{
    int listed = 0;
    int failed = 0;
    for (SimOrder &o : m_orders) {
        if (!(o.symbol == symbol && o.working() && !o.exit))
            continue;
        ++listed;
        if (half && failed == 0) {
            ++failed;
            continue;
        }
        o.status = OrderStatus::cancelled;
        o.cancelledAt = m_seq;
        o.endedAtTime = now();
    }
    if (onActed)
        onActed();
    if (failed > 0) {
        m_partial = true;
        throw ExchangeError::api(QStringLiteral("OKX did not cancel %1 of %2 orders").arg(failed).arg(listed));
    }
}

void SimWorld::actCancelAll(const QString &symbol, bool half)
{
    // Binance's cancel-all is two requests (Cancel All Open Orders leaves the algo service's
    // orders standing; each is cancelled after it): the second part can fail alone.
    for (SimOrder &o : m_orders)
        if (o.symbol == symbol && o.working() && !o.exit) {
            o.status = OrderStatus::cancelled;
            o.cancelledAt = m_seq;
            o.endedAtTime = now();
        }
    if (m_style.separateExits) {
        if (half) {
            if (onActed)
                onActed();
            m_partial = true;
            throw ExchangeError::api(
                QStringLiteral("Binance cancelled the open orders, but cancelling its take-profit and stop-loss orders failed (-1008 Request throttled)"));
        }
        for (SimOrder &o : m_orders)
            if (o.symbol == symbol && o.working() && o.exit)
                cancelExit(o);
    }
    if (onActed)
        onActed();
}

void SimWorld::actClosePosition(const QString &symbol, bool thin, bool half)
{
    SimPosition &p = m_positions[symbol];
    if (p.lots == 0) {
        if (m_style.separateExits)
            throw ExchangeError::rejected(QStringLiteral("No Binance position"));
        throw refusal("noPosition");
    }
    SimOrder &o = newOrder(symbol, p.lots > 0 ? Side::sell : Side::buy, std::llabs(p.lots));
    o.reduceOnly = true;
    o.venueClose = true;
    const std::size_t at = m_orders.size() - 1;
    SimMarket &m = market(symbol);
    const qint64 lots = thin ? partOf(o.lots) : o.lots;
    fill(m_orders[at], lots, o.side == Side::buy ? m.ask() : m.bid());
    if (m_orders[at].working()) {
        m_orders[at].status = OrderStatus::cancelled;
        m_orders[at].endedAtTime = now();
    }
    if (m_style.separateExits) {
        // With the position gone its close-position orders would act on the next one: the
        // adapter cancels each of them after the close, every one whatever befalls another, and
        // names the ones it could not.
        bool missed = false;
        bool first = true;
        for (SimOrder &e : m_orders) {
            if (!(e.exit && e.working() && e.symbol == symbol))
                continue;
            if (half && first) {
                missed = true;
                first = false;
                continue;
            }
            first = false;
            cancelExit(e);
        }
        if (missed) {
            if (onActed)
                onActed();
            m_partial = true;
            throw ExchangeError::api(
                QStringLiteral("Binance position closed, but cancelling its take-profit and stop-loss orders failed (-1008 Request throttled)"));
        }
    }
    if (onActed)
        onActed();
}

void SimWorld::actSetTPSL(const QString &symbol, std::optional<double> tp, std::optional<double> sl, bool half,
                          std::optional<Side> cachedSide)
{
    SimPosition &p = m_positions[symbol];
    if (!m_style.separateExits) {
        // Bybit position/trading-stop: "can not set tp/sl/ts for zero position" (10001), and a
        // stop on the wrong side of the price is refused.
        if (p.lots == 0)
            throw ExchangeError::api(QStringLiteral("10001 can not set tp/sl/ts for zero position"));
        const Side closing = p.lots > 0 ? Side::sell : Side::buy;
        if ((sl && wrongSide(symbol, closing, true, *sl)) || (tp && wrongSide(symbol, closing, false, *tp)))
            throw refusal("wouldTrigger");
        if (half)
            throw refusal("notFound");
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
        return;
    }
    // Binance: each kind asked replaces the standing close-position order of its kind on the
    // closing side, cancel first then place (the venue refuses a second one of a kind in one
    // direction); an earlier one at the asked price is kept; a refused new one has the earlier
    // put back at its price. A half failure cancels the earlier one and has both the new one and
    // the earlier one's return refused: the position is left without that exit, and said so.
    // The closing side of the position the adapter last read (the venue's may have turned since).
    const Side held = cachedSide.value_or(p.lots >= 0 ? Side::buy : Side::sell);
    const Side closing = held == Side::buy ? Side::sell : Side::buy;
    bool changed = false;
    for (const auto &[price, stop] : {std::pair{tp, false}, std::pair{sl, true}}) {
        if (!price)
            continue;
        std::vector<SimOrder *> earlier = standingExits(symbol, closing, stop);
        if (std::any_of(earlier.begin(), earlier.end(), [&](const SimOrder *e) {
                return std::abs(e->trigger - *price) < market(symbol).tick / 2;
            }))
            continue;
        std::optional<double> before;
        for (SimOrder *e : earlier) {
            before = e->trigger;
            cancelExit(*e);
            changed = true;
        }
        const QString name = stop ? QStringLiteral("stop-loss") : QStringLiteral("take-profit");
        try {
            if (half)
                throw ExchangeError::api(QStringLiteral("-1008 Request throttled"));
            placeExit(symbol, closing, stop, *price, {});
            changed = true;
            continue;
        } catch (const ExchangeError &e) {
            if (!changed) {
                if (onActed)
                    onActed();
                throw;
            }
            QString text = QStringLiteral("Binance cancelled the earlier %1, but the new one failed (%2)").arg(name, e.payload());
            if (before && !half) {
                try {
                    placeExit(symbol, closing, stop, *before, {});
                    text += QStringLiteral(". The earlier one was put back at %1").arg(*before);
                } catch (const ExchangeError &) {
                    text += QStringLiteral(". The earlier one could not be put back");
                }
            } else if (before) {
                text += QStringLiteral(". The earlier one could not be put back");
            }
            if (onActed)
                onActed();
            m_partial = true;
            throw ExchangeError::api(text);
        }
    }
    if (onActed)
        onActed();
}

std::optional<QString> SimWorld::placeOrderExits(const OrderRequest &r, bool foundLate, bool filled, bool half)
{
    // Binance New Order carries no exits: the adapter sends them after the order's answer, each
    // replacing the standing close-position order of its kind (as a stop change does), the
    // take-profit first; a refused one stops the sequence. One found late (its answer lost) gets
    // them at once while it works unfilled (they stand on the flat account and act on the position
    // it opens), once it has filled only while a position stands on its side, and never looser
    // than what stands.
    if (r.reduceOnly || (!r.takeProfit && !r.stopLoss))
        return std::nullopt;
    const Side closing = r.side == Side::buy ? Side::sell : Side::buy;
    if (foundLate && filled) {
        const SimPosition p = position(r.symbol);
        if (p.lots == 0 || (p.lots > 0) != (r.side == Side::buy))
            return QStringLiteral("Binance order placed, but its exits not sent: the account holds no position on the order's side.");
    }
    std::optional<QString> missing;
    for (const auto &[price, stop] : {std::pair{r.takeProfit, false}, std::pair{r.stopLoss, true}}) {
        if (!price)
            continue;
        std::vector<SimOrder *> earlier = standingExits(r.symbol, closing, stop);
        const double tick = market(r.symbol).tick;
        if (std::any_of(earlier.begin(), earlier.end(), [&](const SimOrder *e) { return std::abs(e->trigger - *price) < tick / 2; })) {
            m_exitsSentFor.insert(r.clientId); // the one asked for stands already
            continue;
        }
        if (foundLate && !earlier.empty()) {
            // A standing take-profit is kept whatever its price; a standing stop at least as tight.
            const bool closesLong = closing == Side::sell;
            const bool held = !stop || std::any_of(earlier.begin(), earlier.end(), [&](const SimOrder *e) {
                return closesLong ? e->trigger >= *price : e->trigger <= *price;
            });
            if (held) {
                missing = missing.value_or(QString()) + QStringLiteral("The position's own %1 was kept. ").arg(stop ? "stop-loss" : "take-profit");
                continue;
            }
        }
        std::optional<double> before;
        for (SimOrder *e : earlier) {
            before = e->trigger;
            cancelExit(*e);
        }
        const QString name = stop ? QStringLiteral("stop-loss") : QStringLiteral("take-profit");
        try {
            if (half)
                throw ExchangeError::api(QStringLiteral("-1008 Request throttled"));
            placeExit(r.symbol, closing, stop, *price, r.clientId);
        } catch (const ExchangeError &e) {
            QString text = QStringLiteral("Binance order placed, but its %1 %2").arg(name, e.payload());
            if (before && !half) {
                try {
                    placeExit(r.symbol, closing, stop, *before, {});
                } catch (const ExchangeError &) {
                }
            }
            if (!stop && r.stopLoss)
                text += QStringLiteral(" (its stop-loss was not sent)");
            return missing.value_or(QString()) + text;
        }
    }
    return missing;
}

std::optional<OrderRequest> SimWorld::takeExitsForLookUp(const QString &clientId)
{
    const auto it = m_exitsAwaitingOrder.find(clientId);
    if (it == m_exitsAwaitingOrder.end())
        return std::nullopt;
    OrderRequest r = it->second;
    m_exitsAwaitingOrder.erase(it);
    return r;
}

std::optional<Order> SimWorld::lookUp(const QString &clientId, const QString &symbol) const
{
    const SimOrder *o = orderByClientId(clientId);
    if (!o || o->symbol != symbol)
        return std::nullopt;
    if (m_style.forgetsCancelledAfter > 0 && o->status == OrderStatus::cancelled && o->filled == 0
        && now() - o->endedAtTime > m_style.forgetsCancelledAfter)
        return std::nullopt;
    return toOrder(*o);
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
        pos.takeProfit = takeProfitOf(sym);
        pos.stopLoss = stopOf(sym);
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
        if (o.symbol != symbol || !o.working() || o.type != OrderType::limit || o.exit)
            continue;
        const bool crossed = o.side == Side::buy ? m.ask() <= o.price : m.bid() >= o.price;
        if (!crossed)
            continue;
        const qint64 left = o.lots - o.filled;
        const qint64 now = chance() < 0.3 ? partOf(left) : left;
        fill(m_orders[i], now, m_orders[i].price);
    }
}

void SimWorld::fireExits(const QString &symbol)
{
    const double mark = market(symbol).mark;
    if (m_style.separateExits) {
        // Each close-position order triggers on the mark on its own; it closes the position it
        // finds on its side, whichever that is, or finds none and expires.
        for (std::size_t i = 0; i < m_orders.size(); ++i) {
            SimOrder &e = m_orders[i];
            if (!e.exit || !e.working() || e.symbol != symbol)
                continue;
            const bool closesLong = e.side == Side::sell;
            const bool hit = e.exitIsStop ? (closesLong ? mark <= e.trigger : mark >= e.trigger)
                                          : (closesLong ? mark >= e.trigger : mark <= e.trigger);
            if (!hit)
                continue;
            e.status = OrderStatus::filled;
            e.endedAtTime = now();
            e.firedAt = m_seq + 1;
            const bool stop = e.exitIsStop;
            const SimPosition p = position(symbol);
            const bool onItsSide = closesLong ? p.lots > 0 : p.lots < 0;
            if (!onItsSide) {
                m_exitsFired.push_back({++m_seq, symbol, stop, 0});
                continue;
            }
            SimOrder &o = newOrder(symbol, e.side, std::llabs(p.lots));
            o.reduceOnly = true;
            o.venueClose = true;
            m_exitsFired.push_back({m_seq, symbol, stop, std::llabs(p.lots)});
            fill(m_orders.back(), m_orders.back().lots, mark);
        }
        return;
    }
    SimPosition &p = m_positions[symbol];
    if (p.lots == 0)
        return;
    const bool isLong = p.lots > 0;
    const bool stopHit = p.stopLoss && (isLong ? mark <= *p.stopLoss : mark >= *p.stopLoss);
    const bool tpHit = p.takeProfit && (isLong ? mark >= *p.takeProfit : mark <= *p.takeProfit);
    if (!stopHit && !tpHit)
        return;
    // Position-wide exits close the whole position at the mark when it reaches them (Bybit
    // position/trading-stop, tpslMode Full; triggerBy MarkPrice).
    const qint64 lots = std::llabs(p.lots);
    SimOrder &o = newOrder(symbol, isLong ? Side::sell : Side::buy, lots);
    o.reduceOnly = true;
    o.venueClose = true;
    m_exitsFired.push_back({m_seq, symbol, stopHit, lots});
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
    m_connection = m_world->nextConnection();
    if (m_keys && m_world->takeFault(SimOp::connect)) {
        // The connection fails: the adapter is never connected, and the desk is told.
        throw ExchangeError::network(QStringLiteral("connection refused"));
    }
    m_connected = true;
    co_return;
}

QCoro::Task<void> SimVenue::disconnect()
{
    m_connected = false;
    co_return;
}

QCoro::Task<void> SimVenue::write(SimOp op, SimRequest request, std::optional<Fault> fault, std::function<void()> act)
{
    auto self = shared_from_this();
    auto world = m_world;
    request.op = op;
    request.connection = m_connection;
    request.connectedSymbol = m_symbol;
    request.connectionLive = live();
    request.fault = fault;
    const quint64 seq = world->log(request).seq;
    if (world->onWrite)
        world->onWrite(*world->request(seq));
    world->noteCall();
    const SimAnswerGuard answer{world.get()};
    co_await nextTurn();
    const auto lost = [&] {
        SimRequest &r = world->requestMut(seq);
        r.answered = true;
        r.answerLost = true;
    };
    if (fault == Fault::refuseLate) {
        const auto gate = world->hold();
        co_await qCoro(gate->token.get(), &CancelToken::cancelled);
    }
    if (fault == Fault::refuse || fault == Fault::refuseLate) {
        const ExchangeError e = world->refusal("notFound");
        SimRequest &r = world->requestMut(seq);
        r.answered = true;
        r.refusal = e.payload();
        r.refusedStep = world->step();
        if (const SimOrder *o = world->orderById(r.orderId); o && op == SimOp::cancel)
            r.targetWorked = o->working();
        throw e;
    }
    if (fault == Fault::lostBefore) {
        world->requestMut(seq).answered = true;
        world->requestMut(seq).refusal = QStringLiteral("connection reset");
        throw ExchangeError::network(QStringLiteral("connection reset"));
    }
    if (fault == Fault::holdRequest) {
        const auto gate = world->hold();
        co_await qCoro(gate->token.get(), &CancelToken::cancelled);
        if (gate->dropped) {
            lost();
            throw ExchangeError::outcomeUnknown(QStringLiteral("connection dropped"));
        }
    }
    if (fault == Fault::landsLate) {
        // Answered "unknown" now; the venue takes it when time next passes.
        world->deferLate([world, seq, act] {
            try {
                act();
                world->requestMut(seq).acted = true;
                world->requestMut(seq).actedSeq = world->seq();
            } catch (const ExchangeError &) {
                world->requestMut(seq).acted = world->takePartial();
            }
        });
        lost();
        throw ExchangeError::outcomeUnknown(QStringLiteral("timed out"));
    }
    try {
        act();
    } catch (const ExchangeError &e) {
        SimRequest &r = world->requestMut(seq);
        r.acted = world->takePartial();
        r.answered = true;
        r.refusal = e.payload();
        throw;
    }
    world->requestMut(seq).acted = true;
    world->requestMut(seq).actedSeq = world->seq();
    if (fault == Fault::lostAfter) {
        lost();
        throw ExchangeError::outcomeUnknown(QStringLiteral("timed out"));
    }
    if (fault == Fault::holdReply) {
        const auto gate = world->hold();
        co_await qCoro(gate->token.get(), &CancelToken::cancelled);
        if (gate->dropped) {
            lost();
            throw ExchangeError::outcomeUnknown(QStringLiteral("connection dropped"));
        }
    }
    world->requestMut(seq).answered = true;
}

namespace {

// The write faults write() itself applies; the others are the act's own (a thin book, a half
// failure).
std::optional<Fault> writeFault(std::optional<Fault> f)
{
    if (f == Fault::thinBook || f == Fault::halfFails || f == Fault::readFails || f == Fault::staleRead)
        return std::nullopt;
    return f;
}

} // namespace

QCoro::Task<Order> SimVenue::place(OrderRequest request)
{
    auto self = shared_from_this();
    auto world = m_world;
    const std::optional<Fault> fault = world->takeFault(SimOp::place);
    SimRequest r;
    r.symbol = request.symbol;
    r.order = request;
    auto answer = std::make_shared<std::optional<Order>>();
    const quint64 seq = world->seq() + 1; // the number log() gives it
    const bool thin = fault == Fault::thinBook;
    const std::function<void()> act = [world, request, seq, thin, answer] { *answer = world->actPlace(request, seq, thin); };
    const bool exits = world->style().separateExits && !request.reduceOnly && (request.takeProfit || request.stopLoss);
    try {
        co_await write(SimOp::place, r, writeFault(fault), act);
    } catch (const ExchangeError &e) {
        // The answer is lost, not the order: its exits wait for a look-up that finds it placed.
        if (exits && e.kind() == ExchangeError::Kind::outcomeUnknown)
            world->keepExitsForLookUp(request);
        throw;
    }
    Order order = **answer;
    world->requestMut(seq).answerFilled = order.filledQty > 0;
    if (exits)
        order.exitRefusal = world->placeOrderExits(request, false, false, fault == Fault::halfFails);
    if (order.exitRefusal || exits)
        if (world->onActed)
            world->onActed();
    co_return order;
}

QCoro::Task<void> SimVenue::cancel(QString orderId, QString symbol)
{
    auto self = shared_from_this();
    auto world = m_world;
    const std::optional<Fault> fault = world->takeFault(SimOp::cancel);
    SimRequest r;
    r.symbol = symbol;
    r.orderId = orderId;
    // (Named before the co_await: GCC 12 mishandles temporaries with captures inside one.)
    const std::function<void()> act = [world, orderId, symbol] { world->actCancel(orderId, symbol); };
    co_await write(SimOp::cancel, r, writeFault(fault), act);
    world->noteCancelAnswered(orderId);
}

QCoro::Task<void> SimVenue::cancelAll(QString symbol)
{
    auto self = shared_from_this();
    auto world = m_world;
    const std::optional<Fault> fault = world->takeFault(SimOp::cancelAll);
    SimRequest r;
    r.symbol = symbol;
    const bool half = fault == Fault::halfFails;
    std::function<void()> act = [world, symbol, half] { world->actCancelAll(symbol, half); };
    if (m_id == ExchangeID::okx) {
        // OKX has no cancel-all of a contract: the adapter lists the contract's working orders as
        // the venue holds them when the call goes (Get order list) and cancels each with its own
        // request (Cancel order); one answered "has been filled, canceled or does not exist" is
        // gone, any other refusal is named.
        act = [world, symbol, half] { world->actCancelEach(symbol, half); };
    }
    co_await write(SimOp::cancelAll, r, writeFault(fault), act);
}

QCoro::Task<void> SimVenue::closePosition(QString symbol)
{
    auto self = shared_from_this();
    auto world = m_world;
    const std::optional<Fault> fault = world->takeFault(SimOp::closePosition);
    SimRequest r;
    r.symbol = symbol;
    const bool half = fault == Fault::halfFails;
    std::function<void()> act = [world, symbol, half] { world->actClosePosition(symbol, false, half); };
    // Bybit's adapter closes with a reduce-only market order sized from a fresh read of the
    // position (Get Position Info, then Place Order): the same as the venue's own close here.
    co_await write(SimOp::closePosition, r, writeFault(fault), act);
}

QCoro::Task<void> SimVenue::setTPSL(QString symbol, std::optional<double> takeProfit, std::optional<double> stopLoss)
{
    auto self = shared_from_this();
    auto world = m_world;
    const std::optional<Fault> fault = world->takeFault(SimOp::setTPSL);
    SimRequest r;
    r.symbol = symbol;
    r.takeProfit = takeProfit;
    r.stopLoss = stopLoss;
    const bool half = fault == Fault::halfFails;
    // Every adapter but Bybit's (one trading-stop request on the position as it stands) works its
    // exits out from the position its last account read listed, and sends nothing without one.
    std::optional<Side> cachedSide;
    if (m_id != ExchangeID::bybit) {
        if (m_lastRead)
            for (const Position &p : m_lastRead->positions)
                if (p.symbol == symbol && p.qty > 0)
                    cachedSide = p.side;
        if (!cachedSide)
            throw ExchangeError::rejected(QStringLiteral("No %1 position").arg(displayName(m_id)));
    }
    const std::function<void()> act = [world, symbol, takeProfit, stopLoss, half, cachedSide] {
        world->actSetTPSL(symbol, takeProfit, stopLoss, half, cachedSide);
    };
    co_await write(SimOp::setTPSL, r, writeFault(fault), act);
}

QCoro::Task<EngineSnapshot> SimVenue::snapshot()
{
    auto self = shared_from_this();
    auto world = m_world;
    EngineSnapshot s;
    if (!m_connected)
        co_return s;
    // The adapter's clock, as the live adapters tell it: when the copy was handed out, and (after
    // it) when a read was asked. A read that fails hands out the last one again, number and all.
    const Date handedAt = Date(++m_ticks);
    s.takenAt = handedAt;
    if (!m_keys) {
        // A public feed: the market only.
        s = world->read(m_symbol);
        s.positions.clear();
        s.orders.clear();
        s.balance = {};
        s.accountRead = false;
        s.takenAt = handedAt;
        co_return s;
    }
    const std::optional<Fault> fault = world->takeFault(SimOp::snapshot);
    {
        world->noteCall();
        const SimAnswerGuard answer{world.get()};
        co_await nextTurn();
    }
    // What the adapter holds when its account read fails: the last read of this connection (the
    // market keeps coming on its own stream), or no account at all on a connection not read yet.
    const auto cached = [&] {
        EngineSnapshot fresh = world->read(m_symbol);
        if (!m_lastRead) {
            fresh.positions.clear();
            fresh.orders.clear();
            fresh.balance = {};
            fresh.accountRead = false;
            fresh.takenAt = handedAt;
            return fresh;
        }
        EngineSnapshot old = *m_lastRead;
        old.ticker = fresh.ticker;
        old.book = fresh.book;
        old.takenAt = handedAt;
        return old;
    };
    if (fault == Fault::readFails)
        co_return cached();
    s = world->read(m_symbol);
    s.takenAt = handedAt;
    s.accountPass = ++m_passes;
    s.accountReadAskedAt = Date(++m_ticks);
    const quint64 takenAt = world->seq();
    if (fault == Fault::staleRead) {
        // Read now, answered after whatever the venue does until the next release.
        world->noteCall();
        const auto gate = world->hold();
        co_await qCoro(gate->token.get(), &CancelToken::cancelled);
        world->noteAnswer();
        if (gate->dropped)
            co_return cached();
    }
    world->readAnswered(takenAt);
    if (takenAt >= m_lastReadAt) {
        m_lastRead = s;
        m_lastReadAt = takenAt;
    }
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
    std::optional<Order> found = world->lookUp(clientId, symbol);
    if (fault == Fault::holdReply || fault == Fault::holdRequest || fault == Fault::staleRead) {
        // Asked now (the answer is as the venue held it then), answered at the next release.
        const auto gate = world->hold();
        co_await qCoro(gate->token.get(), &CancelToken::cancelled);
        if (gate->dropped)
            throw ExchangeError::network(QStringLiteral("connection dropped"));
    }
    if (found && world->style().separateExits) {
        // An order whose answer was lost gets, once found placed, the exits its answer would
        // have brought, through the same path, once (forgotten before the first is sent); one
        // the venue cancelled or refused without a fill opened nothing to protect.
        if (const auto promised = world->takeExitsForLookUp(clientId)) {
            const bool opened = !((found->status == OrderStatus::cancelled || found->status == OrderStatus::rejected)
                                  && !(found->filledQty > 0));
            if (opened) {
                found->takeProfit = promised->takeProfit;
                found->stopLoss = promised->stopLoss;
                found->exitRefusal = world->placeOrderExits(*promised, true, found->filledQty > 0, false);
                if (world->onActed)
                    world->onActed();
            }
        }
    }
    co_return found;
}

} // namespace vellandor::sim
