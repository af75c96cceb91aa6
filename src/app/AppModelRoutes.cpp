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
    route.generation = m_marketGeneration;
    if (m_mode == TradingMode::live)
        route.adapter = tradingAdapter();
    return route;
}

bool AppModel::routeHolds(const Route &route) const
{
    if (route.venue != m_exchange || route.mode != m_mode || route.instrument.symbol != m_instrument.symbol
        || route.instrument.tickSize != m_instrument.tickSize || route.instrument.qtyStep != m_instrument.qtyStep)
        return false;
    // Left and come back is left: what was decided there was decided for the market as it was.
    if (route.generation != m_marketGeneration)
        return false;
    // Live: the connection the route was taken on (none: still none, so nothing can be sent).
    return route.mode != TradingMode::live || route.adapter.lock() == tradingAdapter();
}

std::optional<QString> AppModel::mayNotSend(const Route &route, bool reduceOnly) const
{
    if (!routeHolds(route)) {
        const bool sameMarket = route.venue == m_exchange && route.mode == m_mode
                                && route.instrument.symbol == m_instrument.symbol
                                && route.generation == m_marketGeneration;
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
    // When it left and how long the venue may still take it after that: a lost reply is settled
    // as "not placed" only by a look-up made once that time has passed.
    const Date sentAt = now();
    const double settleSeconds = std::max(0.0, double(adapter->settleWindow().count()) / 1000.0);
    const auto credentials = loadCredentials(route.venue);
    const QString account = liveRiskAccount(route.venue, credentials && credentials->testnet);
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
    if (result.outcome == Placement::unknown && self) {
        UnknownOrder unknown;
        unknown.venue = route.venue;
        unknown.account = account;
        unknown.request = request;
        unknown.route = route;
        unknown.trigger = std::move(firedTrigger);
        unknown.sentAt = sentAt;
        unknown.settleSeconds = settleSeconds;
        m_unknownOrders.push_back(std::move(unknown));
        unknownOrdersMoved();
    }
    co_return result;
}

std::vector<OrderRequest> AppModel::unknownOrders() const
{
    std::vector<OrderRequest> out;
    for (const UnknownOrder &u : m_unknownOrders)
        out.push_back(u.request);
    return out;
}

std::vector<AppModel::UnknownOrderState> AppModel::unknownOrderStates() const
{
    std::vector<UnknownOrderState> out;
    for (const UnknownOrder &u : m_unknownOrders)
        out.push_back({u.venue, u.request,
                       u.failedLookups >= lookupFailuresShown ? u.lookupFailure : std::nullopt});
    return out;
}

// ---- What an order gets once the venue has it -----------------------------------------------

void AppModel::armPlacedOrder(const Route &route, const OrderRequest &request)
{
    // The trailing exits belong to the position of the route that took the order; once the desk
    // has left that route they would trail another position. They start from the position's own
    // entry once the order has filled.
    if (routeHolds(route) && (request.trailingTPOffset || request.trailingSLOffset))
        armLiveTrail(route.market(), request.trailingTPOffset, request.trailingSLOffset, std::nullopt);
}

void AppModel::announcePlacedOrder(const Route &route, const OrderRequest &request, const Order &order,
                                   const std::optional<Order> &trigger)
{
    const QString sideText = t(QStringLiteral("side.") + rawValue(trigger ? trigger->side : order.side));
    if (trigger)
        flash(t(QStringLiteral("flash.triggerFired"), {sideText, Fmt::price(trigger->price, route.instrument)}));
    else
        flash(t(QStringLiteral("flash.live"), {sideText, order.id}));
    if (!order.exitRefusal)
        return;
    // The order stands without the exits asked with it: the trader must not take them for set.
    QStringList missing;
    if (request.takeProfit)
        missing << t(QStringLiteral("col.tp")) + QLatin1Char(' ') + Fmt::price(*request.takeProfit, route.instrument);
    if (request.stopLoss)
        missing << t(QStringLiteral("col.sl")) + QLatin1Char(' ') + Fmt::price(*request.stopLoss, route.instrument);
    const QString what = t(QStringLiteral("order.describe"),
                           {sideText, Fmt::qty(request.qty, route.instrument), request.symbol});
    setLastError(t(QStringLiteral("error.exitsRefused"),
                   {what, missing.isEmpty() ? QStringLiteral("—") : missing.join(QStringLiteral(" · ")),
                    *order.exitRefusal}));
}

void AppModel::orderPlaced(const Route &route, const OrderRequest &request, const Order &order,
                           const std::optional<Order> &trigger)
{
    armPlacedOrder(route, request);
    announcePlacedOrder(route, request, order, trigger);
}

// ---- Orders whose reply was lost ------------------------------------------------------------

void AppModel::unknownOrdersMoved()
{
    emit unknownOrdersChanged();
    updateStatus();
}

void AppModel::settleUnknownOrders()
{
    if (m_unknownOrders.empty())
        return;
    const ExchangePtr adapter = tradingAdapter();
    if (!adapter)
        return;
    ++m_settlePasses;
    // Only the account the order went to can tell about it (a venue's demo account is another).
    const QString account = riskAccount();
    const auto ours = [&](const UnknownOrder &u) { return u.venue == m_exchange && u.account == account; };
    // Orders the account read lists by their client id are at the venue.
    std::vector<std::pair<QString, Order>> listed;
    for (const UnknownOrder &u : m_unknownOrders) {
        if (!ours(u))
            continue;
        for (const Order &o : m_orders)
            if (!o.clientId.isEmpty() && o.clientId == u.request.clientId)
                listed.push_back({u.request.clientId, o});
    }
    for (const auto &[clientId, order] : listed)
        settleUnknownOrder(clientId, order);
    // The rest are asked for by their client id: one look-up in flight each, a few per pass, the
    // one asked longest ago first. Chosen before any is started, since an answer may come at once
    // and settle (remove) its order.
    std::vector<const UnknownOrder *> askable;
    for (const UnknownOrder &u : m_unknownOrders)
        if (ours(u) && !u.lookingUp)
            askable.push_back(&u);
    std::stable_sort(askable.begin(), askable.end(),
                     [](const UnknownOrder *a, const UnknownOrder *b) { return a->askedOnPass < b->askedOnPass; });
    if (askable.size() > std::size_t(lookupsPerPass))
        askable.resize(std::size_t(lookupsPerPass));
    QStringList asking;
    for (const UnknownOrder *u : askable)
        asking << u->request.clientId;
    for (UnknownOrder &u : m_unknownOrders)
        if (asking.contains(u.request.clientId)) {
            u.lookingUp = true;
            u.askedOnPass = m_settlePasses;
        }
    for (const QString &clientId : asking) {
        QPointer<AppModel> self(this);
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
    // Only an answer to a question asked once the venue can no longer take the order proves that
    // it never will; one asked before may miss an order the venue has not listed yet.
    const bool askedLateEnough = now() >= it->sentAt + it->settleSeconds;
    std::optional<Order> found;
    std::exception_ptr failure;
    try {
        found = co_await adapter->findOrder(clientId, symbol);
    } catch (...) {
        // Not asked, or no answer: the order stays unknown and is asked for again on a later pass.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    it = holding();
    if (it == m_unknownOrders.end())
        co_return; // an account read settled it meanwhile
    it->lookingUp = false;
    if (failure) {
        const bool shownBefore = it->failedLookups >= lookupFailuresShown;
        ++it->failedLookups;
        const QString why = localizeError(failure);
        const bool changed = it->failedLookups >= lookupFailuresShown && (!shownBefore || it->lookupFailure != why);
        it->lookupFailure = why;
        if (changed)
            unknownOrdersMoved();
        co_return;
    }
    if (it->failedLookups > 0) {
        const bool wasShown = it->failedLookups >= lookupFailuresShown;
        it->failedLookups = 0;
        it->lookupFailure.reset();
        if (wasShown)
            unknownOrdersMoved();
    }
    if (found || askedLateEnough)
        settleUnknownOrder(clientId, found);
    // Otherwise nothing is known yet: still unknown, asked again on a later pass.
}

void AppModel::settleUnknownOrder(const QString &clientId, std::optional<Order> found)
{
    const auto it = std::find_if(m_unknownOrders.begin(), m_unknownOrders.end(),
                                 [&](const UnknownOrder &u) { return u.request.clientId == clientId; });
    if (it == m_unknownOrders.end())
        return;
    const UnknownOrder order = *it;
    m_unknownOrders.erase(it);
    unknownOrdersMoved();
    const OrderRequest &r = order.request;
    const QString sideText = t(QStringLiteral("side.") + rawValue(r.side));
    // An order the venue cancelled or refused without filling any of it never traded.
    const bool placed = found
                        && !((found->status == OrderStatus::cancelled || found->status == OrderStatus::rejected)
                             && !(found->filledQty > 1e-12));
    if (placed) {
        // Exactly what an order placed at once gets: its trail, its confirmation.
        orderPlaced(order.route, r, *found, order.trigger);
        return;
    }
    const QString what = t(QStringLiteral("order.describe"), {sideText, Fmt::qty(r.qty, order.route.instrument), r.symbol});
    if (found) {
        // At the venue, but refused or cancelled there: it did not trade, and is not sent again.
        setLastError(t(QStringLiteral("error.orderNotPlacedAtVenue"), {what}));
        return;
    }
    // The venue never had it: nothing traded. A fired trigger goes back to wait as it would after
    // any send that did not leave, but only on the route it fired on: once the desk has left that
    // market (even to come back) or its connection, the trigger is gone and the trader told.
    if (order.trigger && !routeHolds(order.route)) {
        setLastError(t(QStringLiteral("error.triggerDropped"),
                       {what, Fmt::price(order.trigger->price, order.route.instrument)}));
        return;
    }
    if (order.trigger) {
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
