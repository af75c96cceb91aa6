// Where an action's requests go and what the desk keeps true at the venue: the route an action
// takes when it starts and the one check before each of its requests, live orders whose reply was
// lost, and the risk halt kept against every account read.

#include "app/AppModel.h"

#include "services/Fmt.h"
#include "services/PaperEngine.h"
#include "services/RiskGuard.h"

#include <algorithm>

namespace vellandor {

namespace {

bool working(const Order &o)
{
    return o.status == OrderStatus::new_ || o.status == OrderStatus::partial;
}

} // namespace

// ---- Routes ---------------------------------------------------------------------------------

AppModel::Route AppModel::takeRoute() const
{
    Route route;
    route.venue = m_exchange;
    route.mode = m_mode;
    route.instrument = m_instrument;
    if (m_mode == TradingMode::live)
        route.adapter = tradingAdapter();
    return route;
}

bool AppModel::routeHolds(const Route &route) const
{
    if (route.venue != m_exchange || route.mode != m_mode || route.instrument.symbol != m_instrument.symbol
        || route.instrument.tickSize != m_instrument.tickSize || route.instrument.qtyStep != m_instrument.qtyStep)
        return false;
    // Live: the connection the route was taken on (none: still none, so nothing can be sent).
    return route.mode != TradingMode::live || route.adapter.lock() == tradingAdapter();
}

std::optional<QString> AppModel::mayNotSend(const Route &route, bool reduceOnly) const
{
    if (!routeHolds(route)) {
        const bool sameMarket = route.venue == m_exchange && route.mode == m_mode
                                && route.instrument.symbol == m_instrument.symbol;
        if (sameMarket && route.mode == TradingMode::live)
            return t(QStringLiteral("error.routeConnection"), {displayName(route.venue)});
        return t(QStringLiteral("error.routeGone"), {route.instrument.symbol, displayName(route.venue)});
    }
    if (m_risk->enabled() && m_risk->halted() && !reduceOnly)
        return riskHaltText();
    return std::nullopt;
}

QString AppModel::nextClientId() const
{
    return newClientOrderId(*m_random);
}

QCoro::Task<AppModel::PlaceResult> AppModel::placeOnRoute(Route route, OrderRequest request,
                                                          std::optional<Order> firedTrigger)
{
    QPointer<AppModel> self(this);
    PlaceResult result;
    if (request.clientId.isEmpty())
        request.clientId = nextClientId();
    const ExchangePtr adapter = route.adapter.lock();
    if (!adapter) {
        result.failure = std::make_exception_ptr(notConnected());
        co_return result;
    }
    try {
        result.order = co_await adapter->place(request);
        result.outcome = Placement::placed;
        co_return result;
    } catch (...) {
        result.failure = std::current_exception();
    }
    try {
        std::rethrow_exception(result.failure);
    } catch (const ExchangeError &e) {
        switch (e.kind()) {
        case ExchangeError::Kind::api:
        case ExchangeError::Kind::rejected:
            result.outcome = Placement::refused;
            break;
        case ExchangeError::Kind::network:
        case ExchangeError::Kind::notImplemented:
        case ExchangeError::Kind::missingCredentials:
            result.outcome = Placement::notSent;
            break;
        case ExchangeError::Kind::outcomeUnknown:
        case ExchangeError::Kind::decoding:
            result.outcome = Placement::unknown;
            break;
        }
    } catch (...) {
        // A failure of no known kind may have come after the order went out.
        result.outcome = Placement::unknown;
    }
    if (result.outcome == Placement::unknown && self)
        m_unknownOrders.push_back({route.venue, request, std::move(firedTrigger), false});
    co_return result;
}

std::vector<OrderRequest> AppModel::unknownOrders() const
{
    std::vector<OrderRequest> out;
    for (const UnknownOrder &u : m_unknownOrders)
        out.push_back(u.request);
    return out;
}

// ---- Orders whose reply was lost ------------------------------------------------------------

void AppModel::settleUnknownOrders()
{
    if (m_unknownOrders.empty())
        return;
    const ExchangePtr adapter = tradingAdapter();
    if (!adapter)
        return;
    // Orders the account read lists by their client id are at the venue.
    std::vector<std::pair<QString, Order>> listed;
    for (const UnknownOrder &u : m_unknownOrders) {
        if (u.venue != m_exchange)
            continue;
        for (const Order &o : m_orders)
            if (!o.clientId.isEmpty() && o.clientId == u.request.clientId)
                listed.push_back({u.request.clientId, o});
    }
    for (const auto &[clientId, order] : listed)
        settleUnknownOrder(clientId, order);
    // The rest are asked for by their client id, one lookup in flight each.
    for (UnknownOrder &u : m_unknownOrders) {
        if (u.venue != m_exchange || u.lookingUp)
            continue;
        u.lookingUp = true;
        QPointer<AppModel> self(this);
        const QString clientId = u.request.clientId;
        runAction([self, adapter, clientId]() -> QCoro::Task<void> {
            if (self)
                co_await self->lookUpUnknownOrder(adapter, clientId);
        });
    }
}

QCoro::Task<void> AppModel::lookUpUnknownOrder(ExchangePtr adapter, QString clientId)
{
    QPointer<AppModel> self(this);
    const auto holding = [this, &clientId] {
        return std::find_if(m_unknownOrders.begin(), m_unknownOrders.end(),
                            [&](const UnknownOrder &u) { return u.request.clientId == clientId; });
    };
    auto it = holding();
    if (it == m_unknownOrders.end())
        co_return;
    const QString symbol = it->request.symbol;
    std::optional<Order> found;
    bool answered = false;
    try {
        found = co_await adapter->findOrder(clientId, symbol);
        answered = true;
    } catch (...) {
        // Not asked, or no answer: the order stays unknown and is asked for again on a later pass.
    }
    if (!self)
        co_return;
    it = holding();
    if (it == m_unknownOrders.end())
        co_return; // an account read settled it meanwhile
    it->lookingUp = false;
    if (answered)
        settleUnknownOrder(clientId, found);
}

void AppModel::settleUnknownOrder(const QString &clientId, std::optional<Order> found)
{
    const auto it = std::find_if(m_unknownOrders.begin(), m_unknownOrders.end(),
                                 [&](const UnknownOrder &u) { return u.request.clientId == clientId; });
    if (it == m_unknownOrders.end())
        return;
    const UnknownOrder order = *it;
    m_unknownOrders.erase(it);
    const OrderRequest &r = order.request;
    const QString sideText = t(QStringLiteral("side.") + rawValue(r.side));
    // An order the venue cancelled or refused without filling any of it never traded.
    const bool traded = found
                        && !((found->status == OrderStatus::cancelled || found->status == OrderStatus::rejected)
                             && !(found->filledQty > 1e-12));
    if (traded) {
        if (order.trigger)
            flash(t(QStringLiteral("flash.triggerFired"), {sideText, Fmt::price(order.trigger->price, m_instrument)}));
        else
            flash(t(QStringLiteral("flash.live"), {sideText, found->id}));
        return;
    }
    const QString what = t(QStringLiteral("order.describe"), {sideText, Fmt::qty(r.qty, m_instrument), r.symbol});
    if (found) {
        // At the venue, but refused or cancelled there: it did not trade, and is not sent again.
        setLastError(t(QStringLiteral("error.orderNotPlacedAtVenue"), {what}));
        return;
    }
    // The venue never had it: nothing traded. A fired trigger goes back to wait as it would after
    // any send that did not leave, while the desk is still on its market.
    if (order.trigger && m_mode == TradingMode::live && m_exchange == order.venue
        && m_instrument.symbol == order.trigger->symbol) {
        m_liveTriggers.push_back(*order.trigger);
        mergeLiveOrders();
    }
    setLastError(t(QStringLiteral("error.orderNotPlaced"), {what}));
}

// ---- The halt -------------------------------------------------------------------------------

int AppModel::keepHalt(std::vector<Order> &venueCancels)
{
    if (!(m_risk->enabled() && m_risk->halted()))
        return 0;
    // Local triggers that open are dropped; reduce-only ones only take exposure away and stay.
    const auto before = m_liveTriggers.size();
    std::erase_if(m_liveTriggers, [](const Order &o) { return !o.reduceOnly; });
    int cancelled = int(before - m_liveTriggers.size());
    if (m_mode == TradingMode::paper) {
        bool any = false;
        for (const Order &o : m_paper->snapshot().orders) {
            if (o.reduceOnly || !working(o))
                continue;
            try {
                m_paper->cancel(o.id);
                ++cancelled;
                any = true;
            } catch (const std::exception &) {
                // Already gone from the engine (filled or cancelled): nothing left to stop.
            }
        }
        if (any) {
            const EngineSnapshot snap = m_paper->snapshot();
            setOrders(snap.orders);
            setBalance(snap.balance);
        }
        return cancelled;
    }
    const ExchangePtr adapter = tradingAdapter();
    if (!adapter)
        return cancelled;
    // Every cancel is marked in flight before the first goes: an answer may come back at once,
    // with an account read that runs this again.
    for (const Order &o : m_orders) {
        if (o.type == OrderType::trigger || o.reduceOnly || !working(o) || m_haltCancels.count(o.id))
            continue;
        m_haltCancels.insert(o.id);
        if (m_haltTripCancels >= 0)
            ++m_haltTripCancels;
        venueCancels.push_back(o);
    }
    return cancelled;
}

void AppModel::startHaltCancels(const std::vector<Order> &orders)
{
    const ExchangePtr adapter = tradingAdapter();
    for (const Order &order : orders) {
        QPointer<AppModel> self(this);
        if (!adapter) {
            m_haltCancels.erase(order.id);
            continue;
        }
        runAction([self, adapter, order]() -> QCoro::Task<void> {
            if (self)
                co_await self->haltCancel(adapter, order);
        });
    }
}

QCoro::Task<void> AppModel::haltCancel(ExchangePtr adapter, Order order)
{
    QPointer<AppModel> self(this);
    const QString symbol = order.symbol.isEmpty() ? m_instrument.symbol : order.symbol;
    // Counted with the trip that found it, when that trip's cancels are still being told.
    const bool ofTrip = m_haltTripCancels > 0;
    std::exception_ptr failure;
    try {
        co_await adapter->cancel(order.id, symbol);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    bool stillWorking = false;
    if (failure) {
        // A refused cancel of an order that has gone meanwhile (filled, or cancelled by the trader's
        // own cancel-all) leaves nothing that could still fill.
        const EngineSnapshot snap = co_await adapter->snapshot();
        if (!self)
            co_return;
        stillWorking = std::any_of(snap.orders.begin(), snap.orders.end(),
                                   [&](const Order &o) { return o.id == order.id && working(o); });
    }
    m_haltCancels.erase(order.id);
    const QString reason = t(m_risk->haltReasonKey().value_or(QStringLiteral("risk.haltDaily")));
    if (stillWorking && m_risk->halted() && adapter == tradingAdapter())
        setLastError(t(QStringLiteral("error.riskHaltCancel"), {reason, localizeError(failure)}));
    if (ofTrip && !failure)
        ++m_haltTripCancelled;
    if (ofTrip && m_haltTripCancels > 0 && --m_haltTripCancels == 0) {
        // The trip's cancels are all answered: the banner says what they did, unless one was
        // refused and its line stands.
        m_haltTripCancels = -1;
        if (!m_lastError && m_risk->halted())
            flashHalt(t(QStringLiteral("flash.riskHaltCancelled"), {reason, m_haltTripCancelled}));
    } else if (!ofTrip && !failure && m_risk->halted()) {
        // An opening order that reached the venue after the halt: cancelled as soon as it showed.
        flashHalt(t(QStringLiteral("flash.riskHaltCancelled"), {reason, 1}));
    }
    if (!failure && adapter == tradingAdapter())
        co_await pullLive();
}

} // namespace vellandor
