// Live mode's desk-side logic: local trigger orders that go out as market orders when the
// market reaches them, and trailing exits on the open position.

#include "app/AppModel.h"

#include "services/Fmt.h"
#include "services/PaperEngine.h"
#include "services/RiskGuard.h"

#include <algorithm>
#include <cmath>

namespace vellandor {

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
        const double slack = priceSlack(q);
        const bool touch = bid > 0 && ask > 0 && bid <= q + slack && ask >= q - slack;
        const bool cross = prev > 0 && ref > 0 && ((prev < q && q <= ref) || (ref <= q && q < prev));
        (touch || cross ? fired : waiting).push_back(o);
    }
    // Fired orders leave the list before anything is sent, so none goes out twice.
    m_liveTriggers = std::move(waiting);
    if (ref > 0)
        m_liveTriggerPrevRef = ref;

    // The route this pass fires on. A venue, contract or mode change during an earlier send
    // clears the local triggers; whatever this pass still holds belongs to the route that is gone
    // and must neither reach the new one nor come back into its list.
    const Route route = takeRoute();
    const ExchangePtr passAdapter = route.adapter.lock();
    // Every trigger fired on this pass is an action of its side from now on: a cancel of its side
    // (Z, V, X, the halt) or of its row while an earlier one's order is on its way stops it.
    struct Firing {
        QPointer<AppModel> model;
        std::vector<OrderLedger::ActionId> ids;
        ~Firing()
        {
            if (model)
                for (const OrderLedger::ActionId id : ids)
                    model->m_ledger.endAction(id);
        }
    } firing{self, {}};
    for (const Order &o : fired)
        firing.ids.push_back(m_ledger.beginAction(o.side, o.id));
    for (std::size_t i = 0; i < fired.size(); ++i) {
        const Order &o = fired[i];
        if (o.symbol != route.instrument.symbol)
            continue;
        if (!m_ledger.mayContinue(firing.ids[i]))
            continue; // cancelled before its order went: it never goes, and never waits again
        if (!passAdapter) {
            // Nothing was sent: keep the trigger and say why.
            setLastError(localizeError(notConnected()));
            m_liveTriggers.push_back(o);
            continue;
        }
        if (const auto refused = mayNotSend(route, o.reduceOnly)) {
            setLastError(*refused);
            // A halt drops a trigger that would open; a route that is gone takes the rest with it.
            if (!routeHolds(route))
                break;
            continue;
        }
        m_ledger.sentAll(firing.ids[i]);
        OrderRequest r = marketRequest(o.clientId, o.symbol, o.side, o.qty, o.reduceOnly);
        r.takeProfit = o.takeProfit;
        r.stopLoss = o.stopLoss;
        // The trail as the ticket's switches stand when it fires: a switch ticked since it was
        // armed reads on, so what it opens is trailed; one turned off trails nothing.
        r.trailingTPOffset = trailTPOffset();
        r.trailingSLOffset = trailSLOffset();
        const PlaceResult result = co_await placeOnRoute(route, r, o);
        if (!self)
            co_return;
        // Cancelled (with its side, or its row) while its order was on its way: it never waits
        // again, whatever the send's outcome, and the ledger deals with an order that went.
        if (result.handled())
            continue;
        const QString sideText = t(QStringLiteral("side.") + rawValue(o.side));
        switch (result.outcome) {
        case Placement::placed:
            orderPlaced(route, r, result.order, o);
            break;
        case Placement::refused:
            // Refused by the venue: it would only be refused again on every touch.
            showError(result.failure);
            break;
        case Placement::notSent:
            // Nothing left the desk: the trigger waits again, while its route holds.
            showError(result.failure);
            if (routeHolds(route))
                m_liveTriggers.push_back(o);
            break;
        case Placement::unknown:
            // It may have been filled: never fired again until its order is settled.
            setLastError(t(QStringLiteral("error.orderUnknown"),
                           {t(QStringLiteral("order.describe"), {sideText, Fmt::qty(o.qty, route.instrument), o.symbol})}));
            break;
        }
    }
    // Whatever became of the fired orders (sent, refused, dropped), the account may have moved:
    // the trailing pass that follows must see it.
    if (!fired.empty() && passAdapter && m_live == passAdapter) {
        const quint64 readStartedAt = m_ledger.readStamp();
        const EngineSnapshot snap = co_await passAdapter->snapshot();
        if (self && m_live == passAdapter)
            apply(snap, readStartedAt);
    }
}

QCoro::Task<void> AppModel::evaluateLiveTrailing()
{
    QPointer<AppModel> self(this);
    // The trail is the position's: it acts only on the market it was armed for (a change of venue,
    // contract or mode ends it), and only the shown contract's position is trailed.
    if (!m_liveTrailTPOffset && !m_liveTrailSLOffset)
        co_return;
    if (m_liveTrailMarket != currentMarket())
        co_return;
    // The position's exits changed after this read was asked (a stop the venue took, an order
    // sent with exits that may have filled): it shows the position as it was, and a move worked
    // out from it could replace a tighter stop with a looser one, or take a stop for missing. The
    // next read decides.
    if (readOlderThanExits(m_liveTrailMarket.symbol))
        co_return;
    const std::optional<Position> current = currentPosition();
    // The desk's own close was accepted: what the desk lists may still be the position from before
    // it, so nothing is decided until a read made after it.
    if (m_trailClosing && !trailCloseObserved())
        co_return;
    // What the position holds of the one the desk closed: all of it but what the trader opened
    // after that close, which is the trader's and never a remainder of the old one.
    double openedAfter = 0;
    double ofOld = current ? current->qty : 0.0;
    if (m_trailClosing && current) {
        const bool oldLong = m_liveTrailSide ? *m_liveTrailSide == Side::buy : current->side == Side::buy;
        openedAfter = m_ledger.openedSince(m_trailClosing->mark, oldLong ? Side::buy : Side::sell);
        const double before = (current->side == Side::buy ? current->qty : -current->qty) - openedAfter;
        ofOld = oldLong ? std::max(0.0, before) : std::max(0.0, -before);
    }
    bool remainder = false;
    if (m_trailClosing && (!current || ofOld <= m_instrument.qtyStep / 2)) {
        // Gone: the trail has done its work. A position opened after the close by an order sent
        // with a trail is trailed from its own entry; otherwise the switches no longer show one.
        const QString done = m_trailClosing->stopLevel
                                 ? t(QStringLiteral("flash.trailStopClosed"),
                                     {Fmt::price(*m_trailClosing->stopLevel, m_instrument), m_instrument.symbol})
                                 : t(QStringLiteral("flash.trailing"));
        if (current && m_trailClosing->rearmed) {
            m_ledger.forgetMark(m_trailClosing->mark);
            m_trailClosing.reset();
            forgetTrailedPosition();
            m_liveTrailExtreme.reset();
            m_liveTrailFromEntry = true;
            flash(done);
            co_return;
        }
        endLiveTrail({});
        setTrailTPEnabled(false);
        setTrailSLEnabled(false);
        flash(done);
        co_return;
    }
    if (m_trailClosing && !m_trailClosing->remainderSaid) {
        // Still listed after the close: part of it stands (a close that did not fill whole, or a
        // fill after the read the close was sized from). The trail goes on guarding it below.
        m_trailClosing->remainderSaid = true;
        remainder = true;
    }
    if (!current) {
        // The trailed position is gone: its best price and its stop go with it, so a later
        // position trails from its own entry (the distances stay armed for it).
        if (m_liveTrailSide) {
            forgetTrailedPosition();
            m_liveTrailExtreme.reset();
            m_liveTrailFromEntry = true;
        }
        // Once a read asked after the trail last took a side shows it gone, and no fill told of
        // since may hold it, the sides it guarded go with it: a later position is trailed only when
        // an order sent with the trail opens it.
        // (A read stamped with the guard's own tick was asked after it.)
        if (m_positionsReadAt >= std::max(m_liveTrailGuardsAt[0], m_liveTrailGuardsAt[1])
            && !m_ledger.mayHold(ledgerView(), m_liveTrailMarket.symbol, m_positions, m_positionsReadAt))
            forgetTrailGuards();
        co_return;
    }
    // Likewise the other side's guard, once a read asked after it shows the position on this side
    // and no fill told of since: what the order sent with the trail filled there only reduced this
    // position (or was closed), and a later turn by orders sent without the trail is not trailed.
    const int other = current->side == Side::buy ? 1 : 0;
    if ((m_liveTrailGuards[0][other] || m_liveTrailGuards[1][other]) && m_positionsReadAt >= m_liveTrailGuardsAt[other]
        && !m_ledger.fillToldSince(ledgerView(), m_liveTrailMarket.symbol, m_positionsReadAt))
        m_liveTrailGuards[0][other] = m_liveTrailGuards[1][other] = false;
    const Position pos = *current;
    const double p = m_ticker.mark > 0 ? m_ticker.mark : m_ticker.last;
    if (!(p > 0))
        co_return;
    const bool isLong = pos.side == Side::buy;
    // A position the trail does not guard (turned by orders sent without it, or opened by them
    // after flat) is left as it stands; an order sent with the trail that fills on its side arms it.
    const bool guardsStop = trailGuards(pos.side, false);
    const bool guardsTake = trailGuards(pos.side, true);
    if (!guardsStop && !guardsTake)
        co_return;
    if (m_liveTrailSide != pos.side) {
        // A position turned to the other side is another position: the old best price and stop
        // would put the new one's stop beyond its price. It trails from its own entry.
        if (m_liveTrailSide) {
            m_liveTrailExtreme.reset();
            m_liveTrailFromEntry = true;
        }
        forgetTrailedPosition();
        m_liveTrailSide = pos.side;
    }
    // A trail armed by an order starts where the position started: its entry, the fill of a
    // resting order, never the price the order was sent at.
    if (m_liveTrailFromEntry && !m_liveTrailExtreme && std::isfinite(pos.entry) && pos.entry > 0) {
        m_liveTrailExtreme = pos.entry;
        m_liveTrailFromEntry = false;
    }
    auto moveExtreme = [&] {
        const double e = m_liveTrailExtreme.value_or(p);
        m_liveTrailExtreme = isLong ? std::max(e, p) : std::min(e, p);
    };

    // The stop follows the best price reached, one distance behind, and only ever tightens: it
    // never goes back past the venue's stop or the last one the venue took from this desk, and
    // never onto the far side of the price (the venue would refuse it or fire it at once). While
    // the trail is on, its stop stands at the venue: one the venue no longer shows is put back.
    std::optional<double> newStop;
    // The level of the stop the trail needs and the venue does not hold, once the price has passed
    // it: no stop can be put back there (it would sit on the far side of the price), and the
    // stop's condition is met, so the position is closed as the stop would have closed it.
    std::optional<double> passedLevel;
    const bool trailStop = guardsStop && m_liveTrailSLOffset && *m_liveTrailSLOffset > 0;
    if (trailStop) {
        const double d = *m_liveTrailSLOffset;
        moveExtreme();
        const double candidate = roundTick(isLong ? *m_liveTrailExtreme - d : *m_liveTrailExtreme + d);
        const auto rightSide = [&](double stop) { return std::isfinite(stop) && stop > 0 && (isLong ? stop < p : stop > p); };
        if (rightSide(candidate) && tightensStandingStop(pos, candidate))
            newStop = candidate;
        else if (trailStopMissing(pos))
            (rightSide(*m_liveTrailAskedStop) ? newStop : passedLevel) = m_liveTrailAskedStop;
    }
    // The trailing take-profit: the position was in profit at its best price and the price has
    // come back from it by the distance.
    bool takeExit = false;
    if (!passedLevel && guardsTake && m_liveTrailTPOffset && *m_liveTrailTPOffset > 0) {
        const double g = *m_liveTrailTPOffset;
        moveExtreme();
        const double extreme = *m_liveTrailExtreme;
        takeExit = isLong ? (extreme > pos.entry && p <= extreme - g) : (extreme < pos.entry && p >= extreme + g);
    }
    if (remainder) {
        const QString qty = Fmt::qty(ofOld, m_instrument);
        const bool again = passedLevel || takeExit;
        flash(t(again ? QStringLiteral("flash.trailCloseAgain") : QStringLiteral("flash.trailCloseGuarded"),
                {qty, pos.symbol}));
    }

    const Route route = takeRoute();
    if (passedLevel || takeExit) {
        // One close at a time, and none while a stop change is on its way (its answer may put the
        // stop back). It runs beside the pump, whose passes go on meanwhile; the trail's state
        // stays as it is until a read shows the position gone.
        if (m_trailCloseInFlight || stopRequestInFlight() || !route.adapter.lock())
            co_return;
        m_trailCloseInFlight = true;
        const std::optional<double> level = passedLevel;
        // With what the trader opened after an earlier close in the position, only the old
        // position's part is closed.
        const std::optional<double> part = openedAfter != 0 ? std::optional<double>(ofOld) : std::nullopt;
        runAction([self, route, level, part]() -> QCoro::Task<void> {
            if (self)
                co_await self->closeBareTrail(route, level, part);
        });
        co_return;
    }

    if (!newStop)
        co_return;
    // An order sent with exits may fill at any moment and set its stop on the position: a move
    // now could replace that stop with a looser one. The trail moves again once it is known.
    if (m_ledger.exitsPending(m_exchange, riskAccount(), pos.symbol))
        co_return;
    const ExchangePtr adapter = route.adapter.lock();
    // One stop change at a time: while one is on its way, a later pass compares again once the
    // venue has answered.
    if (!adapter || stopRequestInFlight())
        co_return;
    std::exception_ptr failure;
    try {
        co_await requestStopChange(adapter, route.instrument.symbol, pos.takeProfit, newStop, true);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Tried again on the next pass while the stop still improves or is missing; the trader sees
    // that the stop at the venue has not followed meanwhile.
    if (failure && routeHolds(route)) {
        showError(failure);
    } else if (failure) {
        // The desk has left since: the trail no longer tries again there, and the trader must
        // know the stop at that venue did not follow.
        setLastError(t(QStringLiteral("error.trailStopAway"),
                       {Fmt::price(*newStop, route.instrument), route.instrument.symbol,
                        displayName(route.market().venue), localizeError(failure)}));
    }
}

QCoro::Task<void> AppModel::closeBareTrail(Route route, std::optional<double> level, std::optional<double> qty)
{
    QPointer<AppModel> self(this);
    // Whatever way this ends, the next pass may close again if the position still stands.
    struct InFlight {
        QPointer<AppModel> model;
        ~InFlight()
        {
            if (model)
                model->m_trailCloseInFlight = false;
        }
    } inFlight{self};
    const ExchangePtr adapter = route.adapter.lock();
    if (!adapter)
        co_return;
    if (const auto refused = mayNotSend(route, true)) { // a close only takes exposure away
        setLastError(*refused);
        co_return;
    }
    const QString levelText = level ? Fmt::price(*level, route.instrument) : QString();
    const QString symbol = route.instrument.symbol;
    const std::optional<Side> trailedSide = m_liveTrailSide;
    // Everything the desk sends after this point was sent after the close.
    const quint64 mark = m_ledger.markClose(ledgerView(), symbol);
    std::exception_ptr failure;
    try {
        if (qty && trailedSide)
            co_await adapter->place(marketRequest(nextClientId(), symbol,
                                                  *trailedSide == Side::buy ? Side::sell : Side::buy, *qty, true));
        else
            co_await adapter->closePosition(symbol);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!routeHolds(route)) {
        m_ledger.forgetMark(mark);
        co_return;
    }
    if (failure) {
        m_ledger.forgetMark(mark);
        // Said, and tried again on a later pass while the exit's condition holds.
        if (level)
            setLastError(t(QStringLiteral("error.trailStopClose"), {levelText, symbol, localizeError(failure)}));
        else
            showError(failure);
        co_return;
    }
    // Accepted is not closed: the close may not fill whole, and a fill the venue listed after the
    // read this close was sized from stays open. The trail guards until a read shows it gone;
    // a leg the trader switched off meanwhile guards nothing any more.
    if (level ? !m_liveTrailSLOffset : !m_liveTrailTPOffset) {
        m_ledger.forgetMark(mark);
        co_return;
    }
    // A close again of what is left keeps the first close's mark: what the trader opened after
    // that one is the trader's still.
    TrailClosing closing{level, m_accountReads, false, mark, false};
    if (m_trailClosing) {
        m_ledger.forgetMark(mark);
        closing.mark = m_trailClosing->mark;
        closing.rearmed = m_trailClosing->rearmed;
    }
    m_trailClosing = closing;
}

void AppModel::sayTrailSwitchesOnArrival()
{
    m_trailSwitchesUnsaid = false;
    // As when the trader ticks it here: a leg on that trails nothing of the position standing says
    // that it applies to the next order and to the attach.
    if (m_trailSLEnabled)
        trailSwitchChanged(false);
    if (m_trailTPEnabled)
        trailSwitchChanged(true);
}

void AppModel::sayUntrailedUnderSwitch()
{
    const std::optional<Position> held = currentPosition();
    if (!held) {
        m_untrailedSaidFor.reset();
        return;
    }
    if (m_untrailedSaidFor && *m_untrailedSaidFor == std::make_pair(currentMarket(), held->side))
        return;
    // An order sent with the trail still on its way may be what opened it: its answer arms it.
    if (m_ledger.pendingTrail(m_marketGeneration))
        return;
    const auto untrailed = [&](bool takeProfit) {
        return (takeProfit ? m_trailTPEnabled : m_trailSLEnabled) && !liveLegTrails(held->side, takeProfit);
    };
    if (untrailed(false))
        trailSwitchChanged(false);
    else if (untrailed(true))
        trailSwitchChanged(true);
}

void AppModel::trailSwitchChanged(bool takeProfit)
{
    const bool on = takeProfit ? m_trailTPEnabled : m_trailSLEnabled;
    if (!on) {
        // The leg stops now; the stop standing at the venue (or on the paper position) stays where
        // it is, and nothing moves it or closes the position for this leg any more.
        if (takeProfit)
            m_liveTrailTPOffset.reset();
        else
            m_liveTrailSLOffset.reset();
        if (m_trailClosing && m_trailClosing->stopLevel.has_value() != takeProfit) {
            m_ledger.forgetMark(m_trailClosing->mark);
            m_trailClosing.reset();
        }
        if (m_mode == TradingMode::paper && !m_liveTrailEnding) {
            m_paper->stopTrailing(m_instrument.symbol, takeProfit, !takeProfit);
            pullPaper();
        }
        return;
    }
    // Switching on arms nothing by itself: the trail goes with the next order, or onto the open
    // position when the trader attaches it. With that position open and this leg not trailing it,
    // the switch would otherwise read on while nothing trails.
    const std::optional<Position> held = currentPosition();
    if (!held)
        return;
    bool trailing = false;
    if (m_mode == TradingMode::paper)
        trailing = (takeProfit ? held->trailingTPOffset : held->trailingSLOffset).has_value();
    else
        trailing = liveLegTrails(held->side, takeProfit);
    if (trailing)
        return;
    if (m_mode == TradingMode::live)
        m_untrailedSaidFor = std::make_pair(currentMarket(), held->side);
    setLastError(t(QStringLiteral("error.trailSwitchNext"),
                   {t(takeProfit ? QStringLiteral("ticket.trailTP") : QStringLiteral("ticket.trailSL")),
                    t(QStringLiteral("ticket.attachTPSL")), held->symbol}));
}

} // namespace vellandor
