// Live mode's desk-side logic: local trigger orders that go out as market orders when the
// market reaches them, and trailing exits on the open position.

#include "app/AppModel.h"

#include "services/Fmt.h"
#include "services/RiskGuard.h"

#include <algorithm>
#include <cmath>

namespace vellandor {

namespace {

// Only a transport failure leaves a fired trigger unsent for sure-enough reasons to try again;
// a refusal (by the venue or the adapter) would only be refused again on every pass.
bool isTransportFailure(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ExchangeError &e) {
        return e.kind() == ExchangeError::Kind::network;
    } catch (...) {
        return true; // the transport's own error
    }
}

} // namespace

QCoro::Task<void> AppModel::evaluateLiveTriggers()
{
    QPointer<AppModel> self(this);
    const double ref = m_ticker.last > 0 ? m_ticker.last : m_ticker.mark;
    if (m_liveTriggers.empty()) {
        if (ref > 0)
            m_liveTriggerPrevRef = ref;
        co_return;
    }
    const double bid = m_book.bids.empty() ? 0.0 : m_book.bids.front().price;
    const double ask = m_book.asks.empty() ? 0.0 : m_book.asks.front().price;
    const double prev = m_liveTriggerPrevRef;
    std::vector<Order> fired, waiting;
    for (const Order &o : m_liveTriggers) {
        const double q = o.price;
        const bool touch = bid > 0 && ask > 0 && bid <= q + 1e-12 && ask >= q - 1e-12;
        const bool cross = prev > 0 && ref > 0 && ((prev < q && q <= ref) || (ref <= q && q < prev));
        (touch || cross ? fired : waiting).push_back(o);
    }
    // Fired orders leave the list before anything is sent, so none goes out twice.
    m_liveTriggers = std::move(waiting);
    if (ref > 0)
        m_liveTriggerPrevRef = ref;

    // The route this pass fired on. A venue, contract or mode change during an earlier send
    // clears the local triggers; whatever this pass still holds belongs to the route that is
    // gone and must neither reach the new one nor come back into its list.
    const ExchangePtr passAdapter = m_live;
    const ExchangeID passExchange = m_exchange;
    auto routeHolds = [&](const Order &o) {
        return m_mode == TradingMode::live && m_exchange == passExchange && m_live == passAdapter
               && m_instrument.symbol == o.symbol;
    };
    for (const Order &o : fired) {
        if (!routeHolds(o))
            continue;
        OrderRequest r;
        r.symbol = o.symbol;
        r.side = o.side;
        r.type = OrderType::market;
        r.qty = o.qty;
        r.reduceOnly = o.reduceOnly;
        r.takeProfit = o.takeProfit;
        r.stopLoss = o.stopLoss;
        r.trailingTPOffset = m_liveTrailTPOffset;
        r.trailingSLOffset = m_liveTrailSLOffset;
        r.timeInForce = QStringLiteral("GTC");
        if (riskRefuses(o.reduceOnly))
            continue;
        const ExchangePtr adapter = tradingAdapter();
        if (!adapter) {
            // Nothing was sent: keep the trigger and say why.
            setLastError(localizeError(notConnected()));
            m_liveTriggers.push_back(o);
            continue;
        }
        std::exception_ptr failure;
        try {
            co_await adapter->place(r);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        if (failure) {
            showError(failure);
            if (isTransportFailure(failure) && routeHolds(o))
                m_liveTriggers.push_back(o);
            continue;
        }
        flash(t(QStringLiteral("flash.triggerFired"),
                {t(QStringLiteral("side.") + rawValue(o.side)), Fmt::price(o.price, m_instrument)}));
    }
    // Whatever became of the fired orders (sent, refused, dropped), the account may have moved:
    // the trailing pass that follows must see it.
    if (!fired.empty() && passAdapter && m_live == passAdapter) {
        const EngineSnapshot snap = co_await passAdapter->snapshot();
        if (self && m_live == passAdapter)
            apply(snap);
    }
}

QCoro::Task<void> AppModel::evaluateLiveTrailing()
{
    QPointer<AppModel> self(this);
    // Only the shown contract's position is trailed: an account lists its other contracts too.
    const std::optional<Position> current = currentPosition();
    if (!current) {
        // The trailed position is gone: its best price and its stop go with it, so a later
        // position trails from its own prices (the distances stay armed for it).
        if (m_liveTrailSide) {
            forgetTrailedPosition();
            m_liveTrailExtreme.reset();
        }
        co_return;
    }
    const Position pos = *current;
    const double p = m_ticker.mark > 0 ? m_ticker.mark : m_ticker.last;
    if (!(p > 0))
        co_return;
    const bool isLong = pos.side == Side::buy;
    if (m_liveTrailSide != pos.side) {
        // A position turned to the other side is another position: the old best price and stop
        // would put the new one's stop beyond its price.
        if (m_liveTrailSide)
            m_liveTrailExtreme.reset();
        forgetTrailedPosition();
        m_liveTrailSide = pos.side;
    }
    auto moveExtreme = [&] {
        const double e = m_liveTrailExtreme.value_or(p);
        m_liveTrailExtreme = isLong ? std::max(e, p) : std::min(e, p);
    };

    // The stop follows the best price reached, one distance behind, and only ever tightens: it
    // never goes back past the venue's stop or the last one the venue took from this desk, and
    // never onto the far side of the price (the venue would refuse it or fire it at once).
    std::optional<double> newStop;
    const bool trailStop = m_liveTrailSLOffset && *m_liveTrailSLOffset > 0;
    if (trailStop) {
        const double d = *m_liveTrailSLOffset;
        moveExtreme();
        const double candidate = roundTick(isLong ? *m_liveTrailExtreme - d : *m_liveTrailExtreme + d);
        const bool improves = tightensStandingStop(pos, candidate);
        const bool rightSide = isLong ? candidate < p : candidate > p;
        if (std::isfinite(candidate) && candidate > 0 && improves && rightSide)
            newStop = candidate;
    }

    if (m_liveTrailTPOffset && *m_liveTrailTPOffset > 0) {
        const double g = *m_liveTrailTPOffset;
        moveExtreme();
        const double extreme = *m_liveTrailExtreme;
        const bool exit = isLong ? (extreme > pos.entry && p <= extreme - g) : (extreme < pos.entry && p >= extreme + g);
        if (exit) {
            // Cleared before the wait, so an overlapping pass cannot close the position twice.
            const auto savedTP = m_liveTrailTPOffset;
            const auto savedSL = m_liveTrailSLOffset;
            const auto savedExtreme = m_liveTrailExtreme;
            m_liveTrailTPOffset.reset();
            m_liveTrailSLOffset.reset();
            m_liveTrailExtreme.reset();
            const ExchangePtr adapter = tradingAdapter();
            const ExchangeID exitExchange = m_exchange;
            const QString exitSymbol = m_instrument.symbol;
            auto restore = [&] {
                // A failed close keeps the trailing state, unless something armed a new one or a
                // venue, contract or mode change cleared it for another account meanwhile.
                const bool sameRoute = m_mode == TradingMode::live && m_exchange == exitExchange
                                       && m_instrument.symbol == exitSymbol && m_live == adapter;
                if (sameRoute && !m_liveTrailTPOffset && !m_liveTrailSLOffset && !m_liveTrailExtreme) {
                    m_liveTrailTPOffset = savedTP;
                    m_liveTrailSLOffset = savedSL;
                    m_liveTrailExtreme = savedExtreme;
                }
            };
            if (!adapter) {
                restore();
                setLastError(localizeError(notConnected()));
                co_return;
            }
            std::exception_ptr failure;
            try {
                co_await adapter->closePosition(m_instrument.symbol);
            } catch (...) {
                failure = std::current_exception();
            }
            if (!self)
                co_return;
            if (failure) {
                restore();
                showError(failure);
                co_return;
            }
            flash(t(QStringLiteral("flash.trailing")));
            co_return;
        }
    }

    if (!newStop)
        co_return;
    const ExchangePtr adapter = tradingAdapter();
    // One stop change at a time: while one is on its way, a later pass compares again once the
    // venue has answered.
    if (!adapter || stopRequestInFlight())
        co_return;
    const QString symbol = m_instrument.symbol;
    std::exception_ptr failure;
    try {
        co_await requestStopChange(adapter, symbol, pos.takeProfit, newStop);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    const bool sameRoute = m_live == adapter && m_instrument.symbol == symbol && m_liveTrailSide == pos.side;
    // Retried on the next pass while the stop still improves; the trader sees that the stop at
    // the venue has not followed meanwhile.
    if (failure) {
        if (m_live == adapter)
            showError(failure);
        co_return;
    }
    if (sameRoute)
        m_liveTrailAskedStop = newStop;
}

} // namespace vellandor
