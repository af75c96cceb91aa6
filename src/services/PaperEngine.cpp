#include "services/PaperEngine.h"

#include <algorithm>
#include <cmath>

namespace vellandor {

namespace {

constexpr double kEps = 1e-12;

bool usable(double v) { return std::isfinite(v) && v > 0; }

// A take-profit, stop-loss or trailing distance is only meaningful as a finite price above 0;
// anything else (NaN, infinity, 0, negative) means "none".
std::optional<double> usable(const std::optional<double> &v)
{
    if (v && usable(*v))
        return v;
    return std::nullopt;
}

double dir(Side side) { return side == Side::buy ? 1.0 : -1.0; }

// Drops levels a venue should never send (non-finite or non-positive figures), so one bad row
// cannot poison a fill price or the mark.
std::vector<BookLevel> cleanSide(const std::vector<BookLevel> &side)
{
    std::vector<BookLevel> out;
    out.reserve(side.size());
    for (const auto &l : side)
        if (usable(l.price) && usable(l.qty))
            out.push_back(l);
    return out;
}

} // namespace

PaperEngine::PaperEngine(const Instrument &instrument, double startingEquity, RandomPtr rng, ClockPtr clock)
    : m_rng(rng ? std::move(rng) : std::make_shared<RandomSource>())
    , m_clock(clock ? std::move(clock) : Clock::system())
{
    m_book.ts = now();
    m_ticker = Ticker::idle(now());
    m_balance.currency = QStringLiteral("USDT");
    m_balance.equity = m_balance.available = startingEquity;
    m_startEquity = startingEquity;
    m_instrument = instrument;
    m_mid = m_high = m_low = m_dayOpen = instrument.paperStart;
    rebuildBook();
    refreshTicker();
}

void PaperEngine::reset(const Instrument &instrument, double startingEquity)
{
    m_instrument = instrument;
    m_startEquity = startingEquity;
    m_mid = m_high = m_low = m_dayOpen = instrument.paperStart;
    m_volume = 0;
    m_positions.clear();
    m_orders.clear();
    m_orderTrail.clear();
    m_fills.clear();
    m_prevTriggerRef = 0;
    m_sessionPnl = 0;
    m_balance = Balance{};
    m_balance.equity = m_balance.available = startingEquity;
    rebuildBook();
    refreshTicker();
}

void PaperEngine::setInstrument(const Instrument &instrument)
{
    const bool sameSymbol = instrument.symbol == m_instrument.symbol;
    m_instrument = instrument;
    if (sameSymbol)
        return;
    m_mid = m_high = m_low = m_dayOpen = instrument.paperStart;
    // The previous reference price belongs to another market; crossing it would fire triggers
    // of the new symbol for no reason.
    m_prevTriggerRef = 0;
    // Likewise the mark: a protective pass must never test this symbol's positions against
    // the previous symbol's price. The simulated book gives a fresh mark at once; a public
    // feed gives one with its next pass.
    m_ticker.mark = 0;
    if (!m_usingLiveMarket) {
        rebuildBook();
        markToMarket();
        refreshTicker();
    }
}

// ---- market ----------------------------------------------------------------------------------

void PaperEngine::forgetMarket()
{
    if (!m_usingLiveMarket)
        return; // the simulated book belongs to no venue
    m_bookSymbol.clear();
    m_lastSymbol.clear();
    m_prevTriggerRef = 0;
    m_ticker.mark = 0;
}

bool PaperEngine::hasMarketFor(const QString &symbol) const
{
    return symbol == m_instrument.symbol && m_bookSymbol == m_instrument.symbol;
}

double PaperEngine::currentLast() const
{
    return m_lastSymbol == m_instrument.symbol && m_ticker.last > 0 ? m_ticker.last : 0;
}

void PaperEngine::tick()
{
    m_usingLiveMarket = false;
    static constexpr int jumps[] = {-12, -8, 8, 12};
    static constexpr int steps[] = {-2, -1, -1, 0, 0, 0, 0, 1, 1, 2};
    int ticks;
    if (m_rng->uniform(0.0, 1.0) < 0.04)
        ticks = jumps[m_rng->integer(0, 3)];
    else
        ticks = steps[m_rng->integer(0, 9)];
    const double t = m_instrument.tickSize;
    m_mid = toTick(std::max(m_mid + ticks * t, 10 * t));

    rebuildBook();
    matchResting();
    checkTriggers();
    checkProtectiveStops();
    markToMarket();
    refreshTicker();
}

void PaperEngine::rebuildBook()
{
    const double t = m_instrument.tickSize;
    const double spread = double(m_rng->integer(1, 2)) * t;
    const double bestBid = toTick(m_mid - spread / 2);
    const double bestAsk = toTick(bestBid + spread);
    m_book.bids.resize(bookDepth);
    m_book.asks.resize(bookDepth);
    for (int i = 0; i < bookDepth; ++i) {
        const double base = 0.35 / (i + 1) + m_rng->uniform(0.02, 0.25);
        m_book.bids[size_t(i)] = {toTick(bestBid - i * t), toStep(base)};
        m_book.asks[size_t(i)] = {toTick(bestAsk + i * t), toStep(base * m_rng->uniform(0.7, 1.3))};
    }
    m_book.ts = now();
    m_bookSymbol = m_instrument.symbol;
}

void PaperEngine::refreshTicker()
{
    if (m_ticker.last == 0) {
        m_ticker.last = m_mid;
        m_lastSymbol = m_instrument.symbol;
    }
    // A last price left over from another symbol must not skew this symbol's figures.
    const double last = currentLast() > 0 ? currentLast() : m_mid;
    // The index follows the mark; without a mark yet (a new engine, before its first pass) there
    // is no index either, rather than one of a fraction of the price.
    m_ticker.index = m_ticker.mark > 0 ? 0.9998 * m_ticker.mark + 0.0002 * last : 0;
    m_ticker.high24h = m_high;
    m_ticker.low24h = m_low;
    m_ticker.volume24h = m_volume;
    m_ticker.change24h = m_dayOpen != 0 ? (last - m_dayOpen) / m_dayOpen : 0;
    m_ticker.funding = 0.0001;
}

void PaperEngine::applyMarket(const OrderBook &book, const Ticker &t)
{
    m_usingLiveMarket = true;

    auto bids = cleanSide(book.bids);
    auto asks = cleanSide(book.asks);
    if (!bids.empty() || !asks.empty()) {
        // After a symbol change the side that did not arrive still shows the old symbol.
        if (m_bookSymbol != m_instrument.symbol) {
            m_book.bids.clear();
            m_book.asks.clear();
            m_bookSymbol = m_instrument.symbol;
        }
        if (!bids.empty())
            m_book.bids = std::move(bids);
        if (!asks.empty())
            m_book.asks = std::move(asks);
        m_book.ts = book.ts;
    }
    if (m_bookSymbol == m_instrument.symbol && m_book.mid() > 0)
        m_mid = m_book.mid();

    if (usable(t.last)) {
        m_ticker.last = t.last;
        m_lastSymbol = m_instrument.symbol;
    }
    if (usable(t.mark))
        m_ticker.mark = t.mark;
    if (usable(t.index))
        m_ticker.index = t.index;
    if (usable(t.high24h)) {
        m_ticker.high24h = t.high24h;
        m_high = std::max(m_high, t.high24h);
    }
    if (usable(t.low24h)) {
        m_ticker.low24h = t.low24h;
        if (m_low == 0 || t.low24h < m_low)
            m_low = t.low24h;
    }
    const bool changeReadable = std::isfinite(t.change24h);
    if (usable(t.volume24h)) {
        m_ticker.volume24h = t.volume24h;
        if (changeReadable)
            m_ticker.change24h = t.change24h;
    } else if (changeReadable && (usable(t.high24h) || t.change24h != 0)) {
        m_ticker.change24h = t.change24h;
    }
    if (std::isfinite(t.funding) && (usable(t.mark) || t.funding != 0))
        m_ticker.funding = t.funding;

    matchResting();
    checkTriggers();
    checkProtectiveStops();
    markToMarket();
}

// ---- orders ----------------------------------------------------------------------------------

Position *PaperEngine::findPosition(const QString &symbol)
{
    for (auto &p : m_positions)
        if (p.symbol == symbol)
            return &p;
    return nullptr;
}

std::optional<Position> PaperEngine::position(const QString &symbol) const
{
    for (const auto &p : m_positions)
        if (p.symbol == symbol)
            return p;
    return std::nullopt;
}

double PaperEngine::reducible(const QString &symbol, Side side) const
{
    for (const auto &p : m_positions)
        if (p.symbol == symbol)
            return p.side != side && p.qty > kEps ? p.qty : 0;
    return 0;
}

std::optional<PaperEngine::Trail> PaperEngine::takeTrail(const QString &orderId)
{
    for (auto it = m_orderTrail.begin(); it != m_orderTrail.end(); ++it) {
        if (it->orderId == orderId) {
            Trail t = std::move(*it);
            m_orderTrail.erase(it);
            return t;
        }
    }
    return std::nullopt;
}

void PaperEngine::dropTrail(const QString &orderId) { (void)takeTrail(orderId); }

Order PaperEngine::place(const OrderRequest &r)
{
    // Every refusal is decided before anything changes.
    const double qty = toStep(r.qty);
    if (!(qty > 0) || !std::isfinite(qty)) // only an unusable quantity step gets here
        throw ExchangeError::rejected(QStringLiteral("Quantity too small"));
    if (r.price && !std::isfinite(*r.price))
        throw ExchangeError::rejected(QStringLiteral("Invalid price"));
    if (r.reduceOnly && reducible(r.symbol, r.side) <= kEps)
        throw ExchangeError::rejected(QStringLiteral("Reduce-only: no position to reduce"));
    if (!r.reduceOnly) {
        // Only what the order opens or adds needs margin: the part that closes the position
        // (one net position per contract) frees margin rather than using it. Otherwise a plain
        // sell of a losing long could be refused for the very loss it would stop.
        const double opening = std::max(qty - reducible(r.symbol, r.side), 0.0);
        const double reference = r.price ? *r.price : m_ticker.mark;
        if (m_balance.available + 1e-9 < reference * opening / std::max(m_leverage, 1))
            throw ExchangeError::rejected(QStringLiteral("Insufficient margin"));
    }
    double px = 0;
    if (r.type != OrderType::market) {
        // Without a price the order takes the last trade of its own contract (or, for the
        // current contract before its first trade, the engine's price). A last left over from
        // the contract traded before would price it in another market: a limit buy of ETH at
        // BTC's last would sweep the whole ETH book.
        double last = 0;
        if (m_lastSymbol == r.symbol && m_ticker.last > 0)
            last = m_ticker.last;
        else if (hasMarketFor(r.symbol))
            last = m_mid;
        px = toTick(r.price ? *r.price : last);
        if (r.type == OrderType::trigger && !(px > 0))
            throw ExchangeError::rejected(QStringLiteral("Trigger price required"));
        // Only a contract with no price here at all gets this far (another contract's order
        // without a price): a limit at 0 would sell at any price once that contract is current.
        if (r.type == OrderType::limit && !r.price && !(px > 0))
            throw ExchangeError::rejected(QStringLiteral("Invalid price"));
    }

    Order o;
    o.id = QStringLiteral("P-") + m_rng->uuid().left(8);
    o.clientId = m_rng->uuid();
    o.symbol = r.symbol;
    o.side = r.side;
    o.type = r.type;
    o.reduceOnly = r.reduceOnly;
    o.takeProfit = usable(r.takeProfit);
    o.stopLoss = usable(r.stopLoss);
    o.qty = qty;
    o.price = r.price ? *r.price : 0;
    o.createdAt = now();

    const auto tpOff = usable(r.trailingTPOffset);
    const auto slOff = usable(r.trailingSLOffset);
    if (tpOff || slOff)
        m_orderTrail.push_back({o.id, tpOff, slOff});

    switch (r.type) {
    case OrderType::market: {
        const double filled = fillTaking(o, std::nullopt);
        dropTrail(o.id); // nothing of it rests
        if (filled <= 0) {
            o.status = OrderStatus::rejected;
            o.message = QStringLiteral("No liquidity");
        } else if (o.qty - o.filledQty <= kEps) {
            o.status = OrderStatus::filled;
        } else {
            o.status = OrderStatus::partial;
            o.message = QString::fromUtf8("Partial — remainder cancelled (market)");
        }
        break;
    }
    case OrderType::limit: {
        o.price = px;
        bool crossing = false;
        if (hasMarketFor(o.symbol)) {
            const auto &bids = m_book.bids;
            const auto &asks = m_book.asks;
            crossing = o.side == Side::sell
                           ? (!bids.empty() && bids.front().price > 0 && px <= bids.front().price + priceSlack(px))
                           : (!asks.empty() && asks.front().price > 0 && px + priceSlack(px) >= asks.front().price);
        }
        if (crossing) {
            // Takes only what is at or better than its own price; the rest rests at that price.
            const double filled = fillTaking(o, px);
            if (o.qty - o.filledQty <= kEps) {
                o.status = OrderStatus::filled;
                dropTrail(o.id);
                break;
            }
            if (filled > 0)
                o.status = OrderStatus::partial;
        }
        m_orders.push_back(o);
        break;
    }
    case OrderType::trigger:
        o.price = px;
        m_orders.push_back(o);
        checkTriggers();
        break;
    }

    markToMarket();
    return o;
}

double PaperEngine::fillTaking(Order &o, std::optional<double> limit)
{
    double remaining = std::max(o.qty - o.filledQty, 0.0);
    if (o.reduceOnly) {
        // A reduce-only order never takes more than the position it reduces.
        const double cap = reducible(o.symbol, o.side);
        if (remaining > cap) {
            remaining = cap;
            o.qty = o.filledQty + cap;
        }
    }
    if (remaining <= kEps || !hasMarketFor(o.symbol))
        return 0;

    const bool buy = o.side == Side::buy;
    auto &side = buy ? m_book.asks : m_book.bids;
    double filled = 0, notional = 0;
    for (auto &level : side) {
        if (remaining <= kEps)
            break;
        if (limit && (buy ? level.price > *limit + priceSlack(*limit) : level.price < *limit - priceSlack(*limit)))
            break;
        const double take = std::min(level.qty, remaining);
        level.qty -= take;
        remaining -= take;
        filled += take;
        notional += take * level.price;
    }
    side.erase(std::remove_if(side.begin(), side.end(), [](const BookLevel &l) { return l.qty <= kEps; }),
               side.end());
    if (filled <= 0)
        return 0;

    const double average = notional / filled;
    o.filledQty += filled;
    applyFill(o, filled, average, false);
    m_ticker.last = average;
    m_lastSymbol = o.symbol;
    m_volume += filled;
    return filled;
}

void PaperEngine::matchResting()
{
    const QString &symbol = m_instrument.symbol;
    if (!hasMarketFor(symbol))
        return;
    const double bestBid = m_book.bids.empty() ? 0 : m_book.bids.front().price;
    const double bestAsk = m_book.asks.empty() ? 0 : m_book.asks.front().price;
    for (size_t i = 0; i < m_orders.size();) {
        const Order &o = m_orders[i];
        if (o.type != OrderType::limit || o.symbol != symbol) {
            ++i;
            continue;
        }
        const bool fills = o.side == Side::buy ? (bestAsk > 0 && o.price + priceSlack(o.price) >= bestAsk)
                                               : (bestBid > 0 && bestBid >= o.price - priceSlack(o.price));
        if (!fills) {
            ++i;
            continue;
        }
        Order order = o;
        m_orders.erase(m_orders.begin() + std::ptrdiff_t(i));
        double qty = std::max(order.qty - order.filledQty, 0.0);
        if (order.reduceOnly)
            qty = std::min(qty, reducible(order.symbol, order.side)); // nothing left: dropped
        if (qty > kEps) {
            const double px = order.side == Side::buy ? bestAsk : bestBid;
            order.filledQty += qty;
            order.status = OrderStatus::filled;
            applyFill(order, qty, px, true);
            m_ticker.last = px;
            m_lastSymbol = order.symbol;
            m_volume += qty;
        }
        dropTrail(order.id);
    }
}

void PaperEngine::checkTriggers()
{
    const QString &symbol = m_instrument.symbol;
    if (!hasMarketFor(symbol))
        return;
    const double bestBid = m_book.bids.empty() ? 0 : m_book.bids.front().price;
    const double bestAsk = m_book.asks.empty() ? 0 : m_book.asks.front().price;
    const bool both = bestBid > 0 && bestAsk > 0;
    const double last = currentLast();
    const double reference = last > 0 ? last : (m_ticker.mark > 0 ? m_ticker.mark : m_mid);
    const double prev = m_prevTriggerRef;

    for (size_t i = 0; i < m_orders.size();) {
        const Order &o = m_orders[i];
        if (o.type != OrderType::trigger || o.symbol != symbol) {
            ++i;
            continue;
        }
        const double p = o.price;
        const bool touch = both && bestBid <= p + priceSlack(p) && bestAsk >= p - priceSlack(p);
        const bool cross = prev > 0 && reference > 0 && ((prev < p && p <= reference) || (reference <= p && p < prev));
        if (!touch && !cross) {
            ++i;
            continue;
        }
        Order fired = o;
        m_orders.erase(m_orders.begin() + std::ptrdiff_t(i));
        fired.type = OrderType::market;
        fired.price = 0;
        fillTaking(fired, std::nullopt); // no liquidity: dropped without a trace
        dropTrail(fired.id);
    }
    if (reference > 0)
        m_prevTriggerRef = reference;
}

// ---- fills and marking -----------------------------------------------------------------------

void PaperEngine::applyFill(const Order &o, double q, double px, bool maker)
{
    const double fee = std::abs(q * px * (maker ? makerFee : takerFee));
    m_balance.available -= fee;
    m_sessionPnl -= fee;

    Fill f;
    f.id = m_rng->uuid();
    f.orderId = o.id;
    f.symbol = o.symbol;
    f.side = o.side;
    f.qty = q;
    f.price = px;
    f.fee = fee;
    f.isMaker = maker;
    f.ts = now();
    m_fills.push_back(std::move(f));

    // The order's trailing legs go to the position a fill of it opens, grows or turns. A fill that
    // only reduces the position leaves them with the order: the rest of a limit that first took
    // part of a long and fills past it later still turns it into a trailed short. (The order
    // ends with its last fill, and its legs with it.)
    Position *p = findPosition(o.symbol);

    if (!p || p->qty <= 0) {
        if (o.reduceOnly)
            return;
        if (p)
            std::erase_if(m_positions, [&](const Position &x) { return x.symbol == o.symbol; });
        Position n;
        n.id = o.symbol;
        n.symbol = o.symbol;
        n.side = o.side;
        n.qty = q;
        n.entry = px;
        n.mark = px;
        n.leverage = m_leverage;
        mergeExits(n, o, takeTrail(o.id), px, false);
        m_positions.push_back(std::move(n));
        markToMarket();
        return;
    }

    if (p->side == o.side) {
        if (o.reduceOnly)
            return;
        const double newQty = p->qty + q;
        p->entry = (q * px + p->entry * p->qty) / newQty;
        p->qty = newQty;
        p->leverage = m_leverage;
        mergeExits(*p, o, takeTrail(o.id), px, false);
        markToMarket();
        return;
    }

    const double closed = std::min(q, p->qty);
    const double pnl = (px - p->entry) * closed * dir(p->side);
    m_sessionPnl += pnl;
    m_balance.available += pnl;
    p->realized += pnl;
    p->qty -= closed;
    const double excess = q - closed;

    if (p->qty <= kEps && (o.reduceOnly || excess <= kEps)) {
        std::erase_if(m_positions, [&](const Position &x) { return x.symbol == o.symbol; });
    } else if (p->qty <= kEps) {
        p->side = o.side;
        p->qty = excess;
        p->entry = px;
        p->leverage = m_leverage;
        mergeExits(*p, o, takeTrail(o.id), px, true);
    } else {
        p->leverage = m_leverage;
    }
    markToMarket();
}

void PaperEngine::mergeExits(Position &p, const Order &o, const std::optional<Trail> &trail, double px, bool turned)
{
    if (turned) {
        p.takeProfit = o.takeProfit;
        p.stopLoss = o.stopLoss;
    } else {
        if (o.takeProfit)
            p.takeProfit = o.takeProfit;
        if (o.stopLoss)
            p.stopLoss = o.stopLoss;
    }
    if (trail && trail->tp && *trail->tp > 0)
        p.trailingTPOffset = trail->tp;
    if (trail && trail->sl && *trail->sl > 0)
        p.trailingSLOffset = trail->sl;
    // A trailed position always has its stop, one distance from the fill: also a turned one that
    // keeps the offset it trailed with before.
    if (p.trailingSLOffset && !p.stopLoss) {
        const double off = *p.trailingSLOffset;
        p.stopLoss = toTick(p.side == Side::buy ? px - off : px + off);
    }
    if (p.trailingTPOffset || p.trailingSLOffset)
        p.trailExtreme = px;
}

void PaperEngine::markToMarket()
{
    const bool current = m_bookSymbol == m_instrument.symbol;
    const double bookMid = current ? m_book.mid() : 0;
    const double m = bookMid > 0 ? bookMid : m_mid;
    m_ticker.mark = m;

    double margin = 0, upnl = 0;
    for (auto &p : m_positions) {
        // Only the current symbol has a market here; others keep their last mark.
        if (current && p.symbol == m_instrument.symbol) {
            const double lev = double(std::max(p.leverage, 1));
            p.liqPrice = toTick(p.side == Side::buy ? p.entry * (1 - 1 / lev + 0.005)
                                                    : p.entry * (1 + 1 / lev - 0.005));
            p.margin = p.qty * p.entry / lev;
            p.upnl = dir(p.side) * (m - p.entry) * p.qty;
            p.mark = m;
        }
        margin += p.margin;
        upnl += p.upnl;
    }
    m_balance.usedMargin = margin;
    m_balance.upnl = upnl;
    m_balance.sessionPnl = m_sessionPnl + upnl;
    m_balance.equity = m_startEquity + m_sessionPnl + upnl;
    // Free is what the equity holds beyond the margin in use: an open loss is money the account
    // no longer has, so it is never lent out again as margin (as no venue would).
    m_balance.available = std::max(m_balance.equity - margin, 0.0);

    const double last = currentLast();
    const double u = last > 0 ? last : m;
    m_high = std::max(m_high, u);
    m_low = std::min(m_low, u);
}

// ---- cancels and snapshot --------------------------------------------------------------------

void PaperEngine::cancel(const QString &orderId)
{
    auto it = std::find_if(m_orders.begin(), m_orders.end(), [&](const Order &o) { return o.id == orderId; });
    if (it == m_orders.end())
        throw ExchangeError::rejected(QStringLiteral("Unknown order"));
    m_orders.erase(it);
    dropTrail(orderId);
}

void PaperEngine::cancelBySide(Side side)
{
    for (auto it = m_orders.begin(); it != m_orders.end();) {
        if (it->side == side) {
            dropTrail(it->id);
            it = m_orders.erase(it);
        } else {
            ++it;
        }
    }
}

void PaperEngine::cancelAll()
{
    m_orders.clear();
    m_orderTrail.clear();
}

EngineSnapshot PaperEngine::snapshot()
{
    markToMarket();
    EngineSnapshot s;
    s.ticker = m_ticker;
    s.book = m_book;
    s.positions = m_positions;
    std::stable_sort(s.positions.begin(), s.positions.end(),
                     [](const Position &a, const Position &b) { return a.symbol < b.symbol; });
    s.orders = m_orders;
    std::stable_sort(s.orders.begin(), s.orders.end(),
                     [](const Order &a, const Order &b) { return a.createdAt > b.createdAt; });
    s.balance = m_balance;
    const size_t n = std::min<size_t>(m_fills.size(), 40);
    s.fills.assign(m_fills.rbegin(), m_fills.rbegin() + std::ptrdiff_t(n));
    s.connection = ConnectionState::connected;
    s.status = m_usingLiveMarket ? QString::fromUtf8("Paper matching · live public book")
                                 : QString::fromUtf8("Paper matching engine · simulated book");
    return s;
}

} // namespace vellandor
