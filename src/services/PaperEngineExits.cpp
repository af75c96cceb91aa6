// Protective exits of the paper engine (take-profit, stop-loss, trailing exits, liquidation)
// and the two position operations the desk calls directly.

#include "services/PaperEngine.h"

#include <algorithm>
#include <cmath>

namespace vellandor {

namespace {

std::optional<double> usableLevel(const std::optional<double> &v)
{
    if (v && std::isfinite(*v) && *v > 0)
        return v;
    return std::nullopt;
}

// The closing order asks for the position rounded UP to a whole step: `place` rounds to the
// nearest step, which for a position that is not a whole number of steps (a venue's book with
// finer quantities, or a step changed by a new contract list) would leave a remainder open.
// The reduce-only cap then fills exactly the position.
OrderRequest flattening(const Position &p, double qtyStep)
{
    const double step = std::max(qtyStep, 1e-12);
    OrderRequest r;
    r.symbol = p.symbol;
    r.side = p.side == Side::buy ? Side::sell : Side::buy;
    r.type = OrderType::market;
    r.qty = std::ceil(p.qty / step - 1e-9) * step;
    r.reduceOnly = true;
    r.timeInForce = QStringLiteral("GTC");
    return r;
}

} // namespace

void PaperEngine::checkProtectiveStops()
{
    const QString &symbol = m_instrument.symbol;
    if (!hasMarketFor(symbol))
        return;
    const double r = m_ticker.mark > 0 ? m_ticker.mark : m_mid;

    std::vector<QString> exits;
    for (auto &p : m_positions) {
        if (p.symbol != symbol)
            continue;
        const bool isLong = p.side == Side::buy;

        if (p.trailingSLOffset && *p.trailingSLOffset > 0) {
            const double off = *p.trailingSLOffset;
            const double e = p.trailExtreme.value_or(r);
            p.trailExtreme = isLong ? std::max(e, r) : std::min(e, r);
            const double candidate = toTick(isLong ? r - off : r + off);
            // The stop only ever moves in the position's favour.
            if (!p.stopLoss || (isLong ? candidate > *p.stopLoss : candidate < *p.stopLoss))
                p.stopLoss = candidate;
        }

        bool trailingTPFired = false;
        if (p.trailingTPOffset && *p.trailingTPOffset > 0) {
            const double off = *p.trailingTPOffset;
            const double e = p.trailExtreme.value_or(r);
            const double x = isLong ? std::max(e, r) : std::min(e, r);
            p.trailExtreme = x;
            trailingTPFired = isLong ? (x > p.entry && r <= x - off) : (x < p.entry && x + off <= r);
        }

        bool exit = trailingTPFired;
        if (!p.trailingTPOffset && p.takeProfit)
            exit = exit || (isLong ? r >= *p.takeProfit : r <= *p.takeProfit);
        if (p.stopLoss)
            exit = exit || (isLong ? r <= *p.stopLoss : r >= *p.stopLoss);
        if (p.liqPrice > 0)
            exit = exit || (isLong ? r <= p.liqPrice : r >= p.liqPrice);
        if (exit)
            exits.push_back(p.symbol);
    }

    for (const auto &s : exits) {
        const auto p = position(s);
        if (!p || !(p->qty > 0))
            continue;
        try {
            place(flattening(*p, m_instrument.qtyStep)); // fills at book prices; an empty book retries next pass
        } catch (const ExchangeError &) {
        }
    }
}

Order PaperEngine::closePosition(const QString &symbol)
{
    const auto p = position(symbol);
    if (!p || !(p->qty > 0))
        throw ExchangeError::rejected(QStringLiteral("No position"));
    // Another contract has no book here; its last mark is the only price the desk has for it,
    // and leaving the position open until its contract is shown again would trap it.
    if (!hasMarketFor(symbol) && p->mark > 0)
        return closeAtMark(*p);
    return place(flattening(*p, m_instrument.qtyStep));
}

Order PaperEngine::closeAtMark(const Position &p)
{
    Order o;
    o.id = QStringLiteral("P-") + m_rng->uuid().left(8);
    o.clientId = m_rng->uuid();
    o.symbol = p.symbol;
    o.side = p.side == Side::buy ? Side::sell : Side::buy;
    o.type = OrderType::market;
    o.reduceOnly = true;
    o.qty = p.qty;
    o.filledQty = p.qty;
    o.createdAt = now();
    applyFill(o, p.qty, p.mark, false);
    o.status = OrderStatus::filled;
    markToMarket();
    return o;
}

void PaperEngine::setTPSL(const QString &symbol, std::optional<double> takeProfit, std::optional<double> stopLoss,
                          std::optional<double> trailingTPOffset, std::optional<double> trailingSLOffset)
{
    Position *p = findPosition(symbol);
    if (!p)
        throw ExchangeError::rejected(QStringLiteral("No position"));

    const auto tp = usableLevel(takeProfit);
    const auto sl = usableLevel(stopLoss);
    const std::optional<double> standingStop = p->stopLoss;
    p->takeProfit = tp ? std::optional<double>(toTick(*tp)) : std::nullopt;
    p->stopLoss = sl ? std::optional<double>(toTick(*sl)) : std::nullopt;
    p->trailingTPOffset = usableLevel(trailingTPOffset);
    p->trailingSLOffset = usableLevel(trailingSLOffset);

    // A position of another symbol has no market here: its own last mark is the reference.
    const double r = hasMarketFor(symbol) ? (m_ticker.mark > 0 ? m_ticker.mark : m_mid) : p->mark;
    if (p->trailingSLOffset) {
        // The trail starts from the tightest of its own level, the stop typed with it and the stop
        // already standing: arming again after a run-up and a pull-back never hands back what the
        // trail won, whether the stop is worked out here or typed. A typed stop below the trail's
        // level would be moved up to it by the next pass anyway.
        p->trailExtreme = r;
        const bool isLong = p->side == Side::buy;
        const double off = *p->trailingSLOffset;
        double start = toTick(isLong ? r - off : r + off);
        for (const auto &stop : {p->stopLoss, standingStop})
            if (stop && (isLong ? *stop > start : *stop < start))
                start = *stop;
        p->stopLoss = start;
    } else if (p->trailingTPOffset) {
        p->trailExtreme = r;
    } else {
        p->trailExtreme.reset();
    }
}

void PaperEngine::stopTrailing(const QString &symbol, bool takeProfit, bool stopLoss)
{
    auto stop = [&](std::optional<double> &tp, std::optional<double> &sl) {
        if (takeProfit)
            tp.reset();
        if (stopLoss)
            sl.reset();
    };
    for (Position &p : m_positions) {
        if (p.symbol != symbol)
            continue;
        stop(p.trailingTPOffset, p.trailingSLOffset);
        if (!p.trailingTPOffset && !p.trailingSLOffset)
            p.trailExtreme.reset();
    }
    for (Trail &t : m_orderTrail) {
        const auto order = std::find_if(m_orders.begin(), m_orders.end(), [&](const Order &o) { return o.id == t.orderId; });
        if (order != m_orders.end() && order->symbol == symbol)
            stop(t.tp, t.sl);
    }
}

} // namespace vellandor
