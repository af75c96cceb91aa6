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

// Whether a write that failed may have reached the venue all the same (its answer was lost), as
// an order's placement reads it.
bool AppModel::answerLost(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ExchangeError &e) {
        return e.kind() == ExchangeError::Kind::outcomeUnknown || e.kind() == ExchangeError::Kind::decoding;
    } catch (...) {
        return true;
    }
}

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
        OrderLedger::Own own;
        own.venue = route.venue;
        const auto credentials = loadCredentials(route.venue);
        own.account = liveRiskAccount(route.venue, credentials && credentials->testnet);
        own.request = request;
        own.route = route;
        own.trigger = std::move(firedTrigger);
        own.sentAt = now();
        own.settleSeconds = std::max(0.0, double(adapter->settleWindow().count()) / 1000.0);
        m_ledger.sent(std::move(own));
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
    if (!self || !m_ledger.find(clientId))
        co_return result;
    OrderLedger::Answer answer = m_ledger.answered(clientId, result.outcome, result.order, now(), m_accountReads);
    result.cancelAsked = answer.cancelAsked;
    result.closeAsked = answer.closeAsked;
    result.ledgerHandles = answer.handled;
    perform(std::move(answer.effects));
    co_return result;
}

std::vector<OrderRequest> AppModel::unknownOrders() const
{
    std::vector<OrderRequest> out;
    for (const OrderLedger::Own &o : m_ledger.orders())
        if (o.phase == OrderLedger::Phase::unknown)
            out.push_back(o.request);
    return out;
}

std::vector<AppModel::UnknownOrderState> AppModel::unknownOrderStates() const
{
    std::vector<UnknownOrderState> out;
    for (const OrderLedger::Own &o : m_ledger.orders()) {
        // An order on its way or placed is shown by the account read once the venue lists it; only
        // one the trader asked to cancel before that is shown meanwhile, with that word.
        if (o.phase != OrderLedger::Phase::unknown && !o.cancelAsked)
            continue;
        UnknownOrderState state;
        state.venue = o.venue;
        state.request = o.request;
        state.lookupFailure = o.failedLookups >= lookupFailuresShown ? o.lookupFailure : std::nullopt;
        state.unknown = o.phase == OrderLedger::Phase::unknown;
        state.checked = m_mode == TradingMode::live && o.venue == m_exchange && o.account == riskAccount();
        state.cancelAsked = o.cancelAsked;
        out.push_back(std::move(state));
    }
    return out;
}

LedgerView AppModel::ledgerView() const
{
    LedgerView view;
    const ExchangePtr adapter = tradingAdapter();
    view.live = m_mode == TradingMode::live && adapter != nullptr;
    view.venue = m_exchange;
    view.account = riskAccount();
    view.symbol = m_liveMarket.symbol.isEmpty() ? m_instrument.symbol : m_liveMarket.symbol;
    view.readsEveryContract = adapter && adapter->readsEveryContract();
    view.unread = view.live && m_liveAccountUnread;
    return view;
}

// ---- What an order gets once the venue has it -----------------------------------------------

bool AppModel::openedAtOnce(const OrderRequest &request, const Order &order)
{
    return request.type == OrderType::market || order.type == OrderType::market || order.filledQty > 0
           || order.status == OrderStatus::filled;
}

void AppModel::armPlacedOrder(const Route &route, const OrderRequest &request, bool opened, bool guards)
{
    // The trailing exits belong to the position of the route that took the order; once the desk
    // has left that route they would trail another position. They start from the position's own
    // entry once the order has filled.
    // A reduce-only order opens nothing: its trail legs have no position of their own to guard.
    if (!routeHolds(route) || request.reduceOnly || !(request.trailingTPOffset || request.trailingSLOffset))
        return;
    // Armed now, they would trail at once a position the order did not open: one the trader was
    // told Trail SL does not trail, one a fill the desk has not read yet (or another order filling
    // first) opens while the account reads flat, or, with the trail already running, the other
    // side's position a resting order of this side would turn. An order that rests gets them at its
    // fill, as in paper.
    if (!opened)
        return;
    armLiveTrail(route.market(), request.trailingTPOffset, request.trailingSLOffset, std::nullopt);
    if (guards && m_liveTrailMarket == route.market() && (m_liveTrailTPOffset || m_liveTrailSLOffset))
        guardTrailSide(request.side, request.trailingTPOffset.has_value(), request.trailingSLOffset.has_value());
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
        sayUntrailed(route, request);
}

void AppModel::sayUntrailed(const Route &route, const OrderRequest &request)
{
    const QString what = t(QStringLiteral("order.describe"),
                           {t(QStringLiteral("side.") + rawValue(request.side)), Fmt::qty(request.qty, route.instrument),
                            request.symbol});
    setLastError(t(QStringLiteral("error.placedUntrailed"), {what, route.instrument.symbol, displayName(route.venue)}));
    // Back on its market, a switch the trader turned on meanwhile would read on over a position
    // nothing trails: the legs the order was sent with go off.
    if (m_mode == TradingMode::live && currentMarket() == route.market()) {
        if (m_liveTrailMarket != route.market()) {
            if (request.trailingTPOffset)
                setTrailTPEnabled(false);
            if (request.trailingSLOffset)
                setTrailSLEnabled(false);
        }
        return;
    }
    // Said while the desk is away from that market (another contract, venue or paper mode): the
    // same holds once it is back there.
    m_untrailedAway.push_back({route.market(), request.trailingTPOffset.has_value(), request.trailingSLOffset.has_value()});
}

void AppModel::untrailedOnReturn()
{
    if (m_mode != TradingMode::live || m_untrailedAway.empty())
        return;
    const MarketRef here = currentMarket();
    for (auto it = m_untrailedAway.begin(); it != m_untrailedAway.end();) {
        if (it->market != here) {
            ++it;
            continue;
        }
        if (m_liveTrailMarket != here) {
            if (it->takeProfit)
                setTrailTPEnabled(false);
            if (it->stopLoss)
                setTrailSLEnabled(false);
        }
        it = m_untrailedAway.erase(it);
    }
}

void AppModel::orderPlaced(const Route &route, const OrderRequest &request, const Order &order,
                           const std::optional<Order> &trigger)
{
    armPlacedOrder(route, request, openedAtOnce(request, order));
    announcePlacedOrder(route, request, order, trigger);
}

// ---- The ledger's effects -------------------------------------------------------------------

QString AppModel::ledgerLineText(const OrderLedger::Line &line) const
{
    using Kind = OrderLedger::Line::Kind;
    const OrderRequest &r = line.request;
    const QString what = t(QStringLiteral("order.describe"),
                           {t(QStringLiteral("side.") + rawValue(r.side)), Fmt::qty(r.qty, line.instrument), r.symbol});
    switch (line.kind) {
    case Kind::cancelledWhenKnown:
        return t(QStringLiteral("flash.cancelledWhenKnown"), {what});
    case Kind::filledBeforeCancel:
    case Kind::reducedBeforeCancel:
        // Said of the order alone: by the time it is known, the position it went into may have
        // been closed or turned by what came after.
        return t(QStringLiteral("error.filledBeforeCancel"), {what});
    case Kind::cancelWhenKnownFailed:
        return t(QStringLiteral("error.cancelWhenKnownFailed"), {what, line.why});
    case Kind::cancelWhenKnownGone:
        return t(QStringLiteral("error.cancelWhenKnownGone"), {what, line.why});
    case Kind::restsAfterClose:
        return t(QStringLiteral("error.restsAfterClose"), {what, r.symbol});
    case Kind::closedWhenFilled:
        return t(QStringLiteral("flash.closedWhenFilled"), {what, r.symbol});
    case Kind::closeWhenFilledFailed:
        return t(QStringLiteral("error.closeWhenFilledFailed"), {what, r.symbol, line.why});
    case Kind::leftAfterClose:
        return t(QStringLiteral("error.leftAfterClose"), {what, r.symbol, Fmt::qty(line.qty, line.instrument)});
    case Kind::notPlaced:
        return t(QStringLiteral("error.orderNotPlaced"), {what});
    case Kind::notPlacedAtVenue:
        return t(QStringLiteral("error.orderNotPlacedAtVenue"), {what});
    case Kind::notPlacedCancelled:
        return t(QStringLiteral("error.orderNotPlacedCancelled"), {what});
    case Kind::triggerDropped:
        return t(QStringLiteral("error.triggerDropped"),
                 {what, Fmt::price(line.trigger ? line.trigger->price : 0.0, line.instrument)});
    case Kind::exitsUnconfirmed:
    case Kind::exitsSet:
    case Kind::exitsRefusedLate: {
        QStringList exits;
        if (r.takeProfit)
            exits << t(QStringLiteral("col.tp")) + QLatin1Char(' ') + Fmt::price(*r.takeProfit, line.instrument);
        if (r.stopLoss)
            exits << t(QStringLiteral("col.sl")) + QLatin1Char(' ') + Fmt::price(*r.stopLoss, line.instrument);
        const QString named = exits.isEmpty() ? QStringLiteral("—") : exits.join(QStringLiteral(" · "));
        if (line.kind == Kind::exitsSet)
            return t(QStringLiteral("flash.exitsSet"), {what, named});
        return t(line.kind == Kind::exitsUnconfirmed ? QStringLiteral("error.exitsUnconfirmed")
                                                     : QStringLiteral("error.exitsRefused"),
                 {what, named, line.why});
    }
    }
    return what;
}

void AppModel::perform(OrderLedger::Effects effects)
{
    for (const OrderLedger::Own &o : effects.announce) {
        Order order = Order::accepted(o.request, o.orderId, o.request.clientId, o.placedAt);
        order.exitRefusal = o.exitRefusal;
        order.filledQty = o.filled;
        orderPlaced(o.route, o.request, order, o.trigger);
    }
    for (const OrderLedger::Own &o : effects.arm) {
        // A fill the trader's cancel came too late for gets what it was sent with, as any fill.
        // One that may have filled only before the trader's close of the contract went was taken
        // by that close: it guards no side, or the next position (opened without the trail) would
        // be trailed.
        armPlacedOrder(o.route, o.request, true, o.guards);
        // (What a close reached is closed: no line that nothing trails it.)
        if ((o.request.trailingTPOffset || o.request.trailingSLOffset) && !routeHolds(o.route) && !o.closeAsked)
            sayUntrailed(o.route, o.request);
    }
    if (!effects.rearm.empty()) {
        for (Order &trigger : effects.rearm)
            m_liveTriggers.push_back(std::move(trigger));
        mergeLiveOrders();
    }
    for (const OrderLedger::Line &line : effects.lines) {
        if (line.warns)
            setLastError(ledgerLineText(line));
        else
            flash(ledgerLineText(line));
    }
    if (effects.rowsMoved)
        unknownOrdersMoved();
    if (effects.keep) {
        keepOwnCancels();
        keepCloseReaches();
    }
}

void AppModel::unknownOrdersMoved()
{
    emit unknownOrdersChanged();
    updateStatus();
}

void AppModel::settleUnknownOrders()
{
    const LedgerView view = ledgerView();
    if (!view.live)
        return;
    // Orders the account read lists by their client id are at the venue: settled by that listing.
    for (const auto &[clientId, order] : m_ledger.listedUnknown(view, m_orders, lookupFailuresShown)) {
        const OrderLedger::Own *own = m_ledger.find(clientId);
        if (!own)
            continue;
        OrderLedger::Lookup listed;
        listed.found = order;
        listed.askedLateEnough = true;
        listed.listing = true;
        perform(m_ledger.lookedUp(clientId, listed, routeHolds(own->route), now(), m_accountReads,
                                  lookupFailuresShown));
    }
    // The rest are asked for by their client id.
    const ExchangePtr adapter = tradingAdapter();
    for (const QString &clientId : m_ledger.lookupsToStart(view, lookupsPerPass)) {
        QPointer<AppModel> self(this);
        runAction([self, adapter, clientId]() -> QCoro::Task<void> {
            if (self)
                co_await self->lookUpUnknownOrder(adapter, clientId);
        });
    }
    // So are the desk's own closes whose answers were lost.
    for (const OrderLedger::ListedRef &close : m_ledger.closeLookupsToStart(view)) {
        QPointer<AppModel> self(this);
        runAction([self, adapter, close]() -> QCoro::Task<void> {
            if (self)
                co_await self->lookUpLostClose(adapter, close.id, close.symbol);
        });
    }
}

QCoro::Task<void> AppModel::lookUpUnknownOrder(ExchangePtr adapter, QString clientId)
{
    QPointer<AppModel> self(this);
    const OrderLedger::Own *asked = m_ledger.find(clientId);
    if (!asked)
        co_return;
    const QString symbol = asked->request.symbol;
    // Only an answer to a question asked once the venue can no longer take the order proves that
    // it never will; one asked before may miss an order the venue has not listed yet.
    const Date since = asked->phase == OrderLedger::Phase::gone ? std::max(asked->sentAt, asked->placedAt) : asked->sentAt;
    OrderLedger::Lookup answer;
    answer.askedLateEnough = now() >= since + asked->settleSeconds;
    std::exception_ptr failure;
    try {
        answer.found = co_await adapter->findOrder(clientId, symbol);
    } catch (...) {
        // Not asked, or no answer: the order stays unknown and is asked for again on a later pass.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    const OrderLedger::Own *it = m_ledger.find(clientId);
    if (!it)
        co_return; // a read settled it meanwhile
    if (failure)
        answer.failure = localizeError(failure);
    perform(m_ledger.lookedUp(clientId, answer, routeHolds(it->route), now(), m_accountReads, lookupFailuresShown));
}

int AppModel::askOwnCancels(std::optional<Side> side, const QString &onlySymbol, std::vector<ListedOrder> &placed)
{
    const OrderLedger::CancelReached reached = m_ledger.askCancel(ledgerView(), side, onlySymbol);
    for (const ListedOrder &p : reached.placed)
        placed.push_back(p);
    if (reached.asked > 0)
        unknownOrdersMoved();
    return reached.asked;
}

void AppModel::keepOwnCancels()
{
    const ExchangePtr adapter = tradingAdapter();
    if (!adapter)
        return;
    for (const auto &[clientId, order] : m_ledger.cancelsDue(ledgerView())) {
        QPointer<AppModel> self(this);
        runAction([self, adapter, clientId, order]() -> QCoro::Task<void> {
            if (self)
                co_await self->ownCancel(adapter, clientId, order);
        });
    }
}

QCoro::Task<void> AppModel::ownCancel(ExchangePtr adapter, QString clientId, ListedOrder order)
{
    QPointer<AppModel> self(this);
    const CancelFailure result = co_await cancelRequest(adapter, order.id, order.symbol);
    if (!self)
        co_return;
    // Only the connection that was asked can tell what its answer means.
    const bool sameConnection = adapter == tradingAdapter();
    const bool listedWorking = std::any_of(m_orders.begin(), m_orders.end(), [&](const Order &o) {
        return o.id == order.id && (o.status == OrderStatus::new_ || o.status == OrderStatus::partial);
    });
    std::optional<QString> failure;
    if (result.error)
        failure = localizeError(result.error);
    LedgerView view = ledgerView();
    if (!sameConnection)
        view.live = false; // the answer stands; what the listing says is another connection's
    // An account this connection has not read yet lists nothing: no news that the order stopped working.
    const bool mayWork = listedWorking || !sameConnection || m_liveAccountUnread;
    perform(m_ledger.cancelAnswered(view, clientId, failure, mayWork, now()));
    if (!result.error && sameConnection)
        co_await pullLive();
}

void AppModel::keepCloseReaches()
{
    const ExchangePtr adapter = tradingAdapter();
    if (!adapter)
        return;
    OrderLedger::Effects said;
    for (OrderLedger::Reach &reach :
         m_ledger.closesDue(ledgerView(), m_positions, m_accountReads, &said, m_positionsReadAt)) {
        QPointer<AppModel> self(this);
        runAction([self, adapter, reach]() -> QCoro::Task<void> {
            if (self)
                co_await self->reachClose(adapter, reach);
        });
    }
    if (!said.lines.empty() || !said.arm.empty())
        perform(std::move(said));
}

QCoro::Task<void> AppModel::reachClose(ExchangePtr adapter, OrderLedger::Reach reach)
{
    QPointer<AppModel> self(this);
    // What the entry opened and the position still holds of it, and no more: a reduce-only market
    // order of that size, so an order the trader sent after the close is left as it is.
    const OrderRequest close = marketRequest(reach.clientId, reach.symbol, reach.side, reach.qty, true);
    const Date sentAt = now();
    const double settleSeconds = std::max(0.0, double(adapter->settleWindow().count()) / 1000.0);
    std::exception_ptr failure;
    std::optional<Order> answer; // read as any order's answer: what it filled, or that only part did
    try {
        answer = co_await adapter->place(close);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        // An answer lost after the venue took the close, or a resend refused as a copy of one it
        // already took: its own record of the client id says whether the close went. Without
        // this the close is resent under the same id, refused as a duplicate, for ever.
        std::optional<Order> found;
        try {
            found = co_await adapter->findOrder(close.clientId, close.symbol);
        } catch (...) {
            // Not known either way.
        }
        if (!self)
            co_return;
        if (found) {
            failure = nullptr;
            answer = found; // what it took; the rest stays owed
        } else if (answerLost(failure)) {
            // The venue may still take it: unknown, never sent again meanwhile, until a look-up
            // made once the venue can no longer take it settles it.
            m_ledger.closeLost(reach.clientId, localizeError(failure), sentAt, settleSeconds);
            co_return;
        }
    }
    if (answer && answer->status == OrderStatus::new_ && !(answer->filledQty > 1e-12)) {
        // Taken, with nothing said of its fill (some venues answer ids only): a market order may
        // still have filled only part, the rest taken off the book (a thin book). Its own record
        // tells; what it did not fill stays owed.
        std::optional<Order> found;
        try {
            found = co_await adapter->findOrder(close.clientId, close.symbol);
        } catch (...) {
            // Not known: taken as filled whole, as a market order the venue took has traded.
        }
        if (!self)
            co_return;
        if (found && !working(*found))
            answer = found;
    }
    std::optional<QString> why;
    if (failure)
        why = localizeError(failure);
    const bool sameConnection = adapter == tradingAdapter();
    LedgerView view = ledgerView();
    if (!sameConnection)
        view.live = false;
    if (!failure && sameConnection) {
        co_await pullLive();
        if (!self)
            co_return;
        view = ledgerView();
    }
    if (answer)
        perform(m_ledger.closeAnswered(view, reach.clientId, *answer, m_positions, m_accountReads));
    else
        perform(m_ledger.closeAnswered(view, reach.clientId, reach.qty, why, m_positions, m_accountReads));
}

QCoro::Task<void> AppModel::lookUpLostClose(ExchangePtr adapter, QString clientId, QString symbol)
{
    QPointer<AppModel> self(this);
    const auto &reaches = m_ledger.reaches();
    const auto lost = std::find_if(reaches.begin(), reaches.end(),
                                   [&](const OrderLedger::Reach &r) { return r.clientId == clientId; });
    if (lost == reaches.end())
        co_return;
    OrderLedger::Lookup answer;
    // Only an answer to a question asked once the venue can no longer take the close proves that
    // it never will.
    answer.askedLateEnough = now() >= lost->sentAt + lost->settleSeconds;
    try {
        answer.found = co_await adapter->findOrder(clientId, symbol);
    } catch (...) {
        answer.failure = localizeError(std::current_exception());
    }
    if (!self)
        co_return;
    LedgerView view = ledgerView();
    if (adapter != tradingAdapter())
        view.live = false;
    perform(m_ledger.closeLookedUp(view, clientId, answer, m_positions, m_accountReads));
}

// ---- The halt -------------------------------------------------------------------------------

int AppModel::keepHalt(std::vector<Order> &venueCancels)
{
    if (!(m_risk->enabled() && m_risk->halted())) {
        m_haltCancelled.clear();
        return 0;
    }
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
    // never announced as working (the ledger sends those cancels, so the listing below leaves
    // them alone).
    if (m_ledger.askHaltCancels(ledgerView()))
        unknownOrdersMoved();
    const auto cancelledByRecord = [&](const Order &listed) { return m_ledger.cancelling(listed); };
    // Only a read asked after a cancel the halt saw taken speaks for that order again (one answered
    // late may have been asked before).
    const auto takenSince = [&](const Order &listed) {
        const auto taken = m_haltCancelled.find(listed.id);
        return taken != m_haltCancelled.end() && m_positionsReadAt < taken->second;
    };
    // Every cancel is marked in flight before the first goes: an answer may come back at once,
    // with an account read that runs this again. One order, one cancel: an order whose cancel
    // another path sent (a key, a row, its record) or saw taken is left to it.
    for (const Order &o : m_orders) {
        if (o.type == OrderType::trigger || o.reduceOnly || !working(o) || cancelledByRecord(o) || takenSince(o)
            || cancelGoneOrGoing(o.id))
            continue;
        m_haltCancels.insert(o.id);
        // A trip's cancel tried again is counted once, for the trip.
        if (m_haltTripCancels >= 0 && m_haltTripRetry.erase(o.id) == 0)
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
    // The account whose halt asked it, and why: its failure is named wherever the desk is by then.
    const QString haltAccount = riskAccount();
    const ExchangeID haltVenue = m_exchange;
    const QString haltReasonKey = m_risk->haltReasonKey().value_or(QStringLiteral("risk.haltDaily"));
    std::exception_ptr failure;
    m_ledger.cancelSent(ledgerView(), symbol, order.id);
    try {
        co_await adapter->cancel(order.id, symbol);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    bool stillWorking = false;
    bool shownGone = false;
    if (failure) {
        // Its answer lost: this cancel may have taken it. The venue's record of the order tells
        // (the adapter's last account read may be older than the cancel), so the halt's line
        // counts what its cancels took.
        std::optional<Order> found;
        if (answerLost(failure) && !order.clientId.isEmpty() && adapter == tradingAdapter()) {
            try {
                found = co_await adapter->findOrder(order.clientId, symbol);
            } catch (...) {
                // Not known either way: the account read decides below.
            }
            if (!self)
                co_return;
        }
        if (found && found->status == OrderStatus::cancelled) {
            failure = nullptr;
        } else if (found) {
            stillWorking = working(*found);
            shownGone = !stillWorking; // filled: nothing left that could fill
        } else {
            // A refused cancel of an order that has gone meanwhile (filled, or cancelled by the
            // trader's own cancel-all) leaves nothing that could still fill.
            const EngineSnapshot snap = co_await adapter->snapshot();
            if (!self)
                co_return;
            stillWorking = std::any_of(snap.orders.begin(), snap.orders.end(),
                                       [&](const Order &o) { return o.id == order.id && working(o); });
            shownGone = !stillWorking && snap.connection == ConnectionState::connected;
        }
    }
    m_haltCancels.erase(order.id);
    // A row pressed while this cancel was on its way sends its own if this one did not go.
    cancelAnswered(order.id, symbol, !failure);
    if (!failure) {
        m_haltCancelled[order.id] = m_ledger.tick();
        // Known taken at once, wherever else a cancel of it may be asked (X, a row, its record).
        noteCancelTaken(order.id);
    }
    const QString reason = t(m_risk->haltReasonKey().value_or(QStringLiteral("risk.haltDaily")));
    const bool here = adapter == tradingAdapter();
    if (stillWorking && m_risk->halted() && here)
        setLastError(t(QStringLiteral("error.riskHaltCancel"), {reason, localizeError(failure)}));
    else if (failure && !shownGone && !here && (riskAccount() != haltAccount || m_risk->halted())) {
        // Answered after the desk left that connection: the order may work on under that account's
        // halt. Said wherever the desk is, naming the venue when the desk has left it; it is
        // cancelled again there once the desk is back.
        const bool sameVenue = m_mode == TradingMode::live && m_exchange == haltVenue;
        setLastError(sameVenue ? t(QStringLiteral("error.riskHaltCancel"), {t(haltReasonKey), localizeError(failure)})
                               : t(QStringLiteral("error.riskHaltCancelAway"),
                                   {displayName(haltVenue), t(haltReasonKey), localizeError(failure)}));
    }
    if (ofTrip && !failure)
        ++m_haltTripCancelled;
    // Failed while the order still works here: the next pass cancels it again, for this trip, and
    // the trip's count waits for that cancel.
    const bool retried = ofTrip && failure && stillWorking && m_risk->halted() && here;
    if (retried)
        m_haltTripRetry.insert(order.id);
    else if (ofTrip && failure)
        m_haltTripFailed = true;
    if (!retried && ofTrip && m_haltTripCancels > 0 && --m_haltTripCancels == 0) {
        // The trip's cancels are all answered: the banner says what they did, unless one failed
        // for good and its line stands.
        m_haltTripCancels = -1;
        m_haltTripRetry.clear();
        if (!m_haltTripFailed && m_risk->halted())
            flashHalt(t(QStringLiteral("flash.riskHaltCancelled"), {reason, m_haltTripCancelled}));
    } else if (!ofTrip && !failure && m_risk->halted()) {
        // An opening order that reached the venue after the halt: cancelled as soon as it showed.
        flashHalt(t(QStringLiteral("flash.riskHaltCancelled"), {reason, 1}));
    }
    if (!failure && adapter == tradingAdapter())
        co_await pullLive();
}

} // namespace vellandor
