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

OrderRequest AppModel::marketRequest(QString clientId, QString symbol, Side side, double qty, bool reduceOnly)
{
    OrderRequest r;
    r.clientId = std::move(clientId);
    r.symbol = std::move(symbol);
    r.side = side;
    r.type = OrderType::market;
    r.qty = qty;
    r.reduceOnly = reduceOnly;
    return r;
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
    // Recorded before it leaves, so a cancel or a close pressed while it is on its way reaches
    // it. When it left and how long the venue may still take it after that: a lost reply is
    // settled as "not placed" only by a look-up made once that time has passed.
    {
        OwnOrder own;
        own.venue = route.venue;
        const auto credentials = loadCredentials(route.venue);
        own.account = liveRiskAccount(route.venue, credentials && credentials->testnet);
        own.request = request;
        own.route = route;
        own.trigger = std::move(firedTrigger);
        own.sentAt = now();
        own.settleSeconds = std::max(0.0, double(adapter->settleWindow().count()) / 1000.0);
        m_ownOrders.push_back(std::move(own));
    }
    const QString clientId = request.clientId;
    try {
        result.order = co_await adapter->place(request);
        result.outcome = Placement::placed;
    } catch (...) {
        result.failure = std::current_exception();
    }
    if (result.failure) {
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
    }
    if (!self)
        co_return result;
    OwnOrder *own = ownOrder(clientId);
    if (!own)
        co_return result;
    result.cancelAsked = own->cancelAsked;
    result.closeAsked = own->closeAsked;
    switch (result.outcome) {
    case Placement::unknown:
        // Kept until an account read or a look-up by its client id settles it; nothing is sent
        // again for it meanwhile.
        own->state = OwnState::unknown;
        unknownOrdersMoved();
        break;
    case Placement::placed:
        own->state = OwnState::placed;
        own->orderId = result.order.id;
        own->placedAt = now();
        ownOrderPlaced(clientId, result.order);
        break;
    case Placement::refused:
    case Placement::notSent: {
        // Never at the venue: nothing to cancel or close. A trigger the trader cancelled meanwhile
        // stays cancelled (the caller puts back only one that was not).
        const bool shown = own->cancelAsked;
        std::erase_if(m_ownOrders, [&](const OwnOrder &o) { return o.request.clientId == clientId; });
        if (shown)
            unknownOrdersMoved();
        break;
    }
    }
    co_return result;
}

std::vector<OrderRequest> AppModel::unknownOrders() const
{
    std::vector<OrderRequest> out;
    for (const OwnOrder &o : m_ownOrders)
        if (o.state == OwnState::unknown)
            out.push_back(o.request);
    return out;
}

std::vector<AppModel::UnknownOrderState> AppModel::unknownOrderStates() const
{
    std::vector<UnknownOrderState> out;
    for (const OwnOrder &o : m_ownOrders) {
        // An order on its way or placed is shown by the account read once the venue lists it; only
        // one the trader asked to cancel before that is shown meanwhile, with that word.
        if (o.state != OwnState::unknown && !o.cancelAsked)
            continue;
        UnknownOrderState state;
        state.venue = o.venue;
        state.request = o.request;
        state.lookupFailure = o.failedLookups >= lookupFailuresShown ? o.lookupFailure : std::nullopt;
        state.unknown = o.state == OwnState::unknown;
        state.checked = o.venue == m_exchange && m_mode == TradingMode::live && o.account == riskAccount();
        state.cancelAsked = o.cancelAsked;
        out.push_back(std::move(state));
    }
    return out;
}

AppModel::OwnOrder *AppModel::ownOrder(const QString &clientId)
{
    const auto it = std::find_if(m_ownOrders.begin(), m_ownOrders.end(),
                                 [&](const OwnOrder &o) { return o.request.clientId == clientId; });
    return it == m_ownOrders.end() ? nullptr : &*it;
}

bool AppModel::onOwnAccount(const OwnOrder &o) const
{
    return m_mode == TradingMode::live && o.venue == m_exchange && o.account == riskAccount();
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
    const QString what = t(QStringLiteral("order.describe"),
                           {sideText, Fmt::qty(request.qty, route.instrument), request.symbol});
    if (order.exitRefusal) {
        // The order stands without the exits asked with it: the trader must not take them for set.
        QStringList missing;
        if (request.takeProfit)
            missing << t(QStringLiteral("col.tp")) + QLatin1Char(' ') + Fmt::price(*request.takeProfit, route.instrument);
        if (request.stopLoss)
            missing << t(QStringLiteral("col.sl")) + QLatin1Char(' ') + Fmt::price(*request.stopLoss, route.instrument);
        setLastError(t(QStringLiteral("error.exitsRefused"),
                       {what, missing.isEmpty() ? QStringLiteral("—") : missing.join(QStringLiteral(" · ")),
                        *order.exitRefusal}));
        return;
    }
    // Sent with a trail, placed after the desk left its route: the trail was not armed for another
    // market, so nothing trails what it opens, and the trader must not take it for trailed.
    if ((request.trailingTPOffset || request.trailingSLOffset) && !routeHolds(route))
        setLastError(t(QStringLiteral("error.placedUntrailed"), {what, route.instrument.symbol, displayName(route.venue)}));
}

void AppModel::orderPlaced(const Route &route, const OrderRequest &request, const Order &order,
                           const std::optional<Order> &trigger)
{
    armPlacedOrder(route, request);
    announcePlacedOrder(route, request, order, trigger);
}

// ---- The record of the desk's own orders ----------------------------------------------------

void AppModel::unknownOrdersMoved()
{
    emit unknownOrdersChanged();
    updateStatus();
}

void AppModel::ownOrderPlaced(const QString &clientId, const Order &order)
{
    OwnOrder *own = ownOrder(clientId);
    if (!own)
        return;
    const bool wasShown = own->state == OwnState::unknown || own->cancelAsked;
    own->state = OwnState::placed;
    if (!order.id.isEmpty())
        own->orderId = order.id;
    if (own->placedAt == 0)
        own->placedAt = now();
    // What it opened so far: a market order all of it (the venue may answer before it reports the
    // fill), a resting one what it has filled.
    const bool marketOrder = own->request.type == OrderType::market || order.type == OrderType::market;
    const double opened = order.filledQty > 1e-12 ? order.filledQty : marketOrder ? own->request.qty : 0.0;
    const bool rests = !marketOrder && working(order);
    const QString sideText = t(QStringLiteral("side.") + rawValue(own->request.side));
    const QString what = t(QStringLiteral("order.describe"),
                           {sideText, Fmt::qty(own->request.qty, own->route.instrument), own->request.symbol});
    const bool closeAsked = own->closeAsked && opened > 0;
    if (closeAsked) {
        // The trader closed this contract while it was on its way: what it opened goes too.
        CloseReach reach;
        reach.clientId = nextClientId();
        reach.venue = own->venue;
        reach.account = own->account;
        reach.symbol = own->request.symbol;
        reach.side = own->request.side == Side::buy ? Side::sell : Side::buy;
        reach.qty = opened;
        reach.what = what;
        reach.madeOnRead = m_accountReads;
        m_closeReaches.push_back(std::move(reach));
        own->closeAsked = false; // a rest that fills later is not chased
    }
    const bool cancelAsked = own->cancelAsked;
    // Done for the record once it no longer rests (a market order has traded); one the trader
    // cancelled that still rests is cancelled now, never announced as working.
    if (!rests)
        std::erase_if(m_ownOrders, [&](const OwnOrder &o) { return o.request.clientId == clientId; });
    else if (cancelAsked)
        keepOwnCancels();
    // The cancel came too late for what had already filled: that stands as a position, unless
    // the close that reached it takes it away.
    if (cancelAsked && opened > 0 && !closeAsked)
        setLastError(t(QStringLiteral("error.filledBeforeCancel"), {what}));
    if (wasShown)
        unknownOrdersMoved();
    keepCloseReaches();
}

void AppModel::settleUnknownOrders()
{
    if (std::none_of(m_ownOrders.begin(), m_ownOrders.end(),
                     [](const OwnOrder &o) { return o.state == OwnState::unknown; }))
        return;
    const ExchangePtr adapter = tradingAdapter();
    if (!adapter)
        return;
    ++m_settlePasses;
    // Only the account the order went to can tell about it (a venue's demo account is another).
    const auto askable = [&](const OwnOrder &o) { return o.state == OwnState::unknown && onOwnAccount(o); };
    // Orders the account read lists by their client id are at the venue. One sent with exits is
    // settled by its look-up instead while the venue answers them: a venue that sends an order's
    // exits only after its answer (Binance) sends them when a look-up finds the order.
    std::vector<std::pair<QString, Order>> listed;
    for (const OwnOrder &u : m_ownOrders) {
        if (!askable(u))
            continue;
        if ((u.request.takeProfit || u.request.stopLoss) && u.failedLookups < lookupFailuresShown)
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
    std::vector<const OwnOrder *> chosen;
    for (const OwnOrder &u : m_ownOrders)
        if (askable(u) && !u.lookingUp)
            chosen.push_back(&u);
    std::stable_sort(chosen.begin(), chosen.end(),
                     [](const OwnOrder *a, const OwnOrder *b) { return a->askedOnPass < b->askedOnPass; });
    if (chosen.size() > std::size_t(lookupsPerPass))
        chosen.resize(std::size_t(lookupsPerPass));
    QStringList asking;
    for (const OwnOrder *u : chosen)
        asking << u->request.clientId;
    for (OwnOrder &u : m_ownOrders)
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
    const OwnOrder *asked = ownOrder(clientId);
    if (!asked || asked->state != OwnState::unknown)
        co_return;
    const QString symbol = asked->request.symbol;
    // Only an answer to a question asked once the venue can no longer take the order proves that
    // it never will; one asked before may miss an order the venue has not listed yet.
    const bool askedLateEnough = now() >= asked->sentAt + asked->settleSeconds;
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
    OwnOrder *it = ownOrder(clientId);
    if (!it || it->state != OwnState::unknown)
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
    const OwnOrder *own = ownOrder(clientId);
    if (!own || own->state != OwnState::unknown)
        return;
    const OwnOrder order = *own;
    const OrderRequest &r = order.request;
    const QString sideText = t(QStringLiteral("side.") + rawValue(r.side));
    // An order the venue cancelled or refused without filling any of it never traded.
    const bool placed = found
                        && !((found->status == OrderStatus::cancelled || found->status == OrderStatus::rejected)
                             && !(found->filledQty > 1e-12));
    if (placed) {
        // Exactly what an order placed at once gets (its trail, its confirmation), unless the
        // trader cancelled it or closed its contract meanwhile: then the record says what it does.
        if (!order.cancelAsked && !order.closeAsked)
            orderPlaced(order.route, r, *found, order.trigger);
        ownOrderPlaced(clientId, *found);
        return;
    }
    std::erase_if(m_ownOrders, [&](const OwnOrder &o) { return o.request.clientId == clientId; });
    unknownOrdersMoved();
    const QString what = t(QStringLiteral("order.describe"), {sideText, Fmt::qty(r.qty, order.route.instrument), r.symbol});
    if (found) {
        // At the venue, but refused or cancelled there: it did not trade, and is not sent again.
        setLastError(t(QStringLiteral("error.orderNotPlacedAtVenue"), {what}));
        return;
    }
    // The venue never had it: nothing traded. A fired trigger goes back to wait as it would after
    // any send that did not leave, but only on the route it fired on and only when the trader has
    // not cancelled it meanwhile: once the desk has left that market (even to come back) or its
    // connection, the trigger is gone and the trader told.
    if (order.trigger && order.cancelAsked) {
        setLastError(t(QStringLiteral("error.orderNotPlacedCancelled"), {what}));
        return;
    }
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

void AppModel::followOwnOrders()
{
    bool moved = false;
    const Date at = now();
    std::erase_if(m_ownOrders, [&](OwnOrder &o) {
        if (o.state != OwnState::placed || !onOwnAccount(o))
            return false;
        const auto listed = std::find_if(m_orders.begin(), m_orders.end(), [&](const Order &v) {
            return v.type != OrderType::trigger && ((!o.orderId.isEmpty() && v.id == o.orderId)
                                                    || (!v.clientId.isEmpty() && v.clientId == o.request.clientId));
        });
        if (listed != m_orders.end() && working(*listed)) {
            if (o.orderId.isEmpty())
                o.orderId = listed->id;
            o.listed = true;
            return false;
        }
        // Listed before and gone now, or never listed once the venue's window has passed: done
        // (filled or cancelled) at the venue.
        const bool done = o.listed || listed != m_orders.end() || at >= o.placedAt + o.settleSeconds;
        if (done && !o.cancelInFlight) {
            moved = moved || o.cancelAsked;
            return true;
        }
        return false;
    });
    if (moved)
        unknownOrdersMoved();
    keepOwnCancels();
    keepCloseReaches();
}

int AppModel::askOwnCancels(std::optional<Side> side, const QString &onlySymbol, std::vector<ListedOrder> &placed)
{
    int asked = 0;
    for (OwnOrder &o : m_ownOrders) {
        if (!onOwnAccount(o) || (side && o.request.side != *side)
            || (!onlySymbol.isEmpty() && o.request.symbol != onlySymbol))
            continue;
        if (o.state == OwnState::placed) {
            // At the venue by its id but maybe not listed yet: cancelled with the listed ones.
            if (!o.orderId.isEmpty() && !o.cancelAsked)
                placed.push_back({o.orderId, o.request.symbol});
            continue;
        }
        // On its way or lost: cancelled the moment it is known, and its trigger goes with it.
        o.cancelAsked = true;
        ++asked;
    }
    if (asked > 0)
        unknownOrdersMoved();
    return asked;
}

void AppModel::keepOwnCancels()
{
    const ExchangePtr adapter = tradingAdapter();
    if (!adapter)
        return;
    QStringList sending;
    for (OwnOrder &o : m_ownOrders) {
        if (!o.cancelAsked || o.state != OwnState::placed || o.orderId.isEmpty() || o.cancelInFlight
            || !onOwnAccount(o))
            continue;
        o.cancelInFlight = true; // marked before the first goes: an answer may come at once
        sending << o.request.clientId;
    }
    for (const QString &clientId : sending) {
        QPointer<AppModel> self(this);
        runAction([self, adapter, clientId]() -> QCoro::Task<void> {
            if (self)
                co_await self->ownCancel(adapter, clientId);
        });
    }
}

QCoro::Task<void> AppModel::ownCancel(ExchangePtr adapter, QString clientId)
{
    QPointer<AppModel> self(this);
    const OwnOrder *own = ownOrder(clientId);
    if (!own)
        co_return;
    const QString orderId = own->orderId;
    const QString what = t(QStringLiteral("order.describe"),
                           {t(QStringLiteral("side.") + rawValue(own->request.side)),
                            Fmt::qty(own->request.qty, own->route.instrument), own->request.symbol});
    const CancelFailure result = co_await cancelRequest(adapter, orderId, own->request.symbol);
    if (!self)
        co_return;
    OwnOrder *it = ownOrder(clientId);
    if (!it)
        co_return;
    it->cancelInFlight = false;
    if (!result.error) {
        std::erase_if(m_ownOrders, [&](const OwnOrder &o) { return o.request.clientId == clientId; });
        unknownOrdersMoved();
        flash(t(QStringLiteral("flash.cancelledWhenKnown"), {what}));
        if (adapter == tradingAdapter())
            co_await pullLive();
        co_return;
    }
    // Refused: once the venue can list it and the account shows it no longer working, it has
    // filled or gone; otherwise it is tried again on a later account read.
    const bool listedWorking = std::any_of(m_orders.begin(), m_orders.end(),
                                           [&](const Order &o) { return o.id == orderId && working(o); });
    if (!listedWorking && now() >= it->placedAt + it->settleSeconds) {
        std::erase_if(m_ownOrders, [&](const OwnOrder &o) { return o.request.clientId == clientId; });
        unknownOrdersMoved();
        setLastError(t(QStringLiteral("error.cancelWhenKnownGone"), {what, localizeError(result.error)}));
        co_return;
    }
    setLastError(t(QStringLiteral("error.cancelWhenKnownFailed"), {what, localizeError(result.error)}));
}

int AppModel::askOwnCloses(const QString &symbol)
{
    int reached = 0;
    for (OwnOrder &o : m_ownOrders) {
        if (!onOwnAccount(o) || o.request.symbol != symbol || o.request.reduceOnly || o.state == OwnState::placed)
            continue;
        o.closeAsked = true;
        ++reached;
    }
    return reached;
}

void AppModel::keepCloseReaches()
{
    const ExchangePtr adapter = tradingAdapter();
    if (!adapter)
        return;
    for (CloseReach &r : m_closeReaches) {
        if (r.inFlight || r.venue != m_exchange || r.account != riskAccount())
            continue;
        r.inFlight = true;
        QPointer<AppModel> self(this);
        const CloseReach reach = r;
        runAction([self, adapter, reach]() -> QCoro::Task<void> {
            if (self)
                co_await self->reachClose(adapter, reach);
        });
    }
}

QCoro::Task<void> AppModel::reachClose(ExchangePtr adapter, CloseReach reach)
{
    QPointer<AppModel> self(this);
    // What the entry opened, and no more: a reduce-only market order of its size, so an order the
    // trader sent after the close is left as it is.
    const OrderRequest close = marketRequest(reach.clientId, reach.symbol, reach.side, reach.qty, true);
    std::exception_ptr failure;
    try {
        co_await adapter->place(close);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    const auto it = std::find_if(m_closeReaches.begin(), m_closeReaches.end(),
                                 [&](const CloseReach &r) { return r.clientId == reach.clientId; });
    if (it == m_closeReaches.end())
        co_return;
    it->inFlight = false;
    if (!failure) {
        m_closeReaches.erase(it);
        if (adapter == tradingAdapter())
            co_await pullLive();
        if (self)
            flash(t(QStringLiteral("flash.closedWhenFilled"), {reach.what, reach.symbol}));
        co_return;
    }
    // Refused: tried again on a later account read while the position stands; once a read made
    // after it was asked shows none, there is nothing left to close.
    const bool stands = std::any_of(m_positions.begin(), m_positions.end(),
                                    [&](const Position &p) { return p.symbol == reach.symbol && p.qty > 0; });
    if (!stands && m_accountReads > it->madeOnRead) {
        m_closeReaches.erase(it);
        co_return;
    }
    setLastError(t(QStringLiteral("error.closeWhenFilledFailed"), {reach.what, reach.symbol, localizeError(failure)}));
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
    // The desk's own opening orders on their way or lost: cancelled the moment the venue has them,
    // never announced as working (the record sends those cancels, so the listing below leaves
    // them alone).
    bool asked = false;
    for (OwnOrder &o : m_ownOrders) {
        if (o.request.reduceOnly || o.state == OwnState::placed || o.cancelAsked || !onOwnAccount(o))
            continue;
        o.cancelAsked = true;
        asked = true;
    }
    if (asked)
        unknownOrdersMoved();
    const auto cancelledByRecord = [&](const Order &listed) {
        return std::any_of(m_ownOrders.begin(), m_ownOrders.end(), [&](const OwnOrder &o) {
            return o.cancelAsked && !o.orderId.isEmpty() && o.orderId == listed.id;
        });
    };
    // Every cancel is marked in flight before the first goes: an answer may come back at once,
    // with an account read that runs this again.
    for (const Order &o : m_orders) {
        if (o.type == OrderType::trigger || o.reduceOnly || !working(o) || m_haltCancels.count(o.id)
            || cancelledByRecord(o))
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
