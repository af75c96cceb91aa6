// Closing the position, cancelling orders, ladders, and take-profit, stop-loss and trailing
// exits on the open position, in paper and live mode.

#include "app/AppModel.h"

#include "platform/NumberText.h"
#include "services/Fmt.h"
#include "services/PaperEngine.h"
#include "services/RiskGuard.h"

#include <QCoro/QCoroSignal>

#include <algorithm>
#include <cmath>

namespace vellandor {

namespace {

// Opens the stop-change gate for as long as it lives, so every way out of a request closes it.
struct StopRequestGate {
    CancelTokenPtr token = makeToken();
    StopRequestGate() = default;
    StopRequestGate(const StopRequestGate &) = delete;
    StopRequestGate &operator=(const StopRequestGate &) = delete;
    ~StopRequestGate() { token->cancel(); }
};

// The tighter of two stops of a position on `side`: the higher for a long, the lower for a short.
std::optional<double> tighterStop(Side side, std::optional<double> a, std::optional<double> b)
{
    if (!a)
        return b;
    if (!b)
        return a;
    return side == Side::buy ? std::max(*a, *b) : std::min(*a, *b);
}

} // namespace

// ---- The current contract's position and exits on the right side ------------------------------

std::optional<Position> AppModel::currentPosition() const
{
    for (const Position &p : m_positions)
        if (p.symbol == m_instrument.symbol && p.qty > 0)
            return p;
    return std::nullopt;
}

void AppModel::forgetTrailedPosition()
{
    m_liveTrailSide.reset();
    m_liveTrailAskedStop.reset();
}

std::optional<double> AppModel::standingStop(const Position &position) const
{
    const bool isLong = position.side == Side::buy;
    std::optional<double> stop = position.stopLoss;
    if (stop && !(std::isfinite(*stop) && *stop > 0))
        stop.reset();
    if (m_liveTrailAskedStop && (!stop || (isLong ? *m_liveTrailAskedStop > *stop : *m_liveTrailAskedStop < *stop)))
        stop = m_liveTrailAskedStop;
    return stop;
}

bool AppModel::tightensStandingStop(const Position &position, double stop) const
{
    const std::optional<double> standing = standingStop(position);
    if (!standing)
        return true;
    const double gain = position.side == Side::buy ? stop - *standing : *standing - stop;
    return gain > 0.5 * m_instrument.tickSize;
}

QCoro::Task<void> AppModel::awaitStopRequest()
{
    QPointer<AppModel> self(this);
    while (self && stopRequestInFlight()) {
        const CancelTokenPtr gate = m_liveStopRequest;
        co_await qCoro(gate.get(), &CancelToken::cancelled);
    }
}

bool AppModel::readOlderThanExits(const QString &symbol) const
{
    return m_positionsReadAt < m_ledger.exitsSeenAt(m_exchange, riskAccount(), symbol);
}

bool AppModel::exitsMayHaveChanged(const QString &symbol) const
{
    return readOlderThanExits(symbol) || m_ledger.exitsPending(m_exchange, riskAccount(), symbol);
}

bool AppModel::trailStopMissing(const Position &position) const
{
    if (!m_liveTrailAskedStop || m_accountReads <= m_liveTrailStopRead)
        return false;
    std::optional<double> shown = position.stopLoss;
    if (!shown || !(std::isfinite(*shown) && *shown > 0))
        return true;
    const double gap = position.side == Side::buy ? *m_liveTrailAskedStop - *shown : *shown - *m_liveTrailAskedStop;
    return gap > 0.5 * m_instrument.tickSize;
}

QCoro::Task<std::optional<double>> AppModel::requestStopChange(ExchangePtr adapter, QString symbol,
                                                               std::optional<double> takeProfit,
                                                               std::optional<double> stopLoss, bool deskStop)
{
    QPointer<AppModel> self(this);
    // Checked right before the request, against the newest stop the venue took: a stop worked out
    // before a wait never undoes a tighter one taken meanwhile.
    if (deskStop && stopLoss && m_liveTrailAskedStop && m_liveTrailSide) {
        const double gain = *m_liveTrailSide == Side::buy ? *stopLoss - *m_liveTrailAskedStop
                                                          : *m_liveTrailAskedStop - *stopLoss;
        if (gain < -0.5 * m_instrument.tickSize) {
            stopLoss.reset();
            if (!takeProfit)
                co_return std::nullopt; // nothing left to ask for
        }
    }
    {
        StopRequestGate gate; // closed on the way out, also when the venue refuses
        m_liveStopRequest = gate.token;
        // Answered or not, the venue may hold other exits now: a read asked before this does not
        // show them, and the trail decides nothing from it.
        struct ExitsChanged {
            QPointer<AppModel> model;
            ExchangeID venue;
            QString account, symbol;
            ~ExitsChanged()
            {
                if (model)
                    model->m_ledger.exitsChanged(venue, account, symbol);
            }
        } changed{self, adapter->id(), riskAccount(), symbol};
        co_await adapter->setTPSL(symbol, takeProfit, stopLoss);
    }
    if (!self)
        co_return stopLoss;
    // The venue took it: the trail never goes back past it, and a later account read that no
    // longer shows it means it is gone.
    if (stopLoss && adapter == tradingAdapter() && m_liveTrailMarket == MarketRef{m_exchange, symbol}) {
        m_liveTrailAskedStop = stopLoss;
        m_liveTrailStopRead = m_accountReads;
    }
    co_return stopLoss;
}

void AppModel::armLiveTrail(const MarketRef &market, std::optional<double> tpOffset, std::optional<double> slOffset,
                            std::optional<double> startPrice)
{
    // A leg whose switch the trader has turned off since (an order still on its way, a trigger
    // that fires later) stays off: the switch shows what trails.
    if (!m_trailTPEnabled)
        tpOffset.reset();
    if (!m_trailSLEnabled)
        slOffset.reset();
    if (!tpOffset && !slOffset)
        return;
    // Another order for the same market keeps the legs already trailing it: a leg ends only by its
    // switch (or the market's change), never by an order sent while that switch was off.
    if (m_liveTrailMarket == market) {
        if (!tpOffset && m_trailTPEnabled)
            tpOffset = m_liveTrailTPOffset;
        if (!slOffset && m_trailSLEnabled)
            slOffset = m_liveTrailSLOffset;
    }
    const std::optional<Position> held = currentPosition();
    const bool samePosition = m_liveTrailMarket == market && held && m_liveTrailSide == held->side;
    if (m_liveTrailMarket != market) {
        forgetTrailedPosition();
        m_liveTrailExtreme.reset();
    }
    m_liveTrailMarket = market;
    m_liveTrailTPOffset = tpOffset;
    m_liveTrailSLOffset = slOffset;
    if (startPrice && *startPrice > 0) {
        // From the price now; the position's best price so far stays the best.
        const bool isLong = held ? held->side == Side::buy : true;
        if (samePosition && m_liveTrailExtreme)
            m_liveTrailExtreme = isLong ? std::max(*m_liveTrailExtreme, *startPrice)
                                        : std::min(*m_liveTrailExtreme, *startPrice);
        else
            m_liveTrailExtreme = startPrice;
        m_liveTrailFromEntry = false;
        return;
    }
    if (!samePosition) {
        m_liveTrailExtreme.reset();
        m_liveTrailFromEntry = true;
    }
    // Armed by an order sent while the desk's own close of the trailed position waits for its
    // read: what that order opens is trailed once the old position is seen gone.
    if (m_trailClosing)
        m_trailClosing->rearmed = true;
}

void AppModel::guardTrailSide(Side side, bool takeProfit, bool stopLoss)
{
    const int s = side == Side::buy ? 0 : 1;
    if (takeProfit)
        m_liveTrailGuards[0][s] = true;
    if (stopLoss)
        m_liveTrailGuards[1][s] = true;
    m_liveTrailGuardsAt[s] = m_ledger.tick();
}

bool AppModel::trailGuards(Side side, bool takeProfit) const
{
    return m_liveTrailGuards[takeProfit ? 0 : 1][side == Side::buy ? 0 : 1];
}

bool AppModel::liveLegTrails(Side side, bool takeProfit) const
{
    return m_liveTrailMarket == currentMarket()
           && (takeProfit ? m_liveTrailTPOffset : m_liveTrailSLOffset).has_value() && trailGuards(side, takeProfit);
}

void AppModel::forgetTrailGuards()
{
    for (auto &leg : m_liveTrailGuards)
        leg[0] = leg[1] = false;
}

void AppModel::endLiveTrail(const QString &why)
{
    forgetTrailGuards();
    const bool shown = m_trailTPEnabled || m_trailSLEnabled;
    m_liveTrailTPOffset.reset();
    m_liveTrailSLOffset.reset();
    m_liveTrailExtreme.reset();
    m_liveTrailMarket = {};
    m_liveTrailFromEntry = false;
    if (m_trailClosing)
        m_ledger.forgetMark(m_trailClosing->mark);
    m_trailClosing.reset();
    forgetTrailedPosition();
    if (!shown || why.isEmpty())
        return;
    // The switches went off with the live trail: a paper position's own trail is no part of it.
    m_liveTrailEnding = true;
    setTrailTPEnabled(false);
    setTrailSLEnabled(false);
    m_liveTrailEnding = false;
    setLastError(why);
}

std::optional<QString> AppModel::wrongSideExit(Side side, std::optional<double> takeProfit,
                                               std::optional<double> stopLoss, double reference) const
{
    if (!std::isfinite(reference) || !(reference > 0))
        return std::nullopt;
    const bool up = side == Side::buy;
    // Compared as the tick makes them: a take-profit that rounds onto the price fires at once too.
    auto wrong = [&](const std::optional<double> &price, bool above) {
        if (!price || !std::isfinite(*price) || !(*price > 0))
            return false;
        const double level = roundTick(*price);
        return above ? !(level > reference) : !(level < reference);
    };
    auto refusal = [&](const char *field, double price) {
        return t(QStringLiteral("error.exitWrongSide"), {t(QString::fromUtf8(field)), Fmt::price(price, m_instrument),
                                                         Fmt::price(reference, m_instrument)});
    };
    if (wrong(takeProfit, up))
        return refusal("ticket.tp", *takeProfit);
    if (wrong(stopLoss, !up))
        return refusal("ticket.sl", *stopLoss);
    return std::nullopt;
}

std::optional<QString> AppModel::attachedExitRefusal(Side side, OrderType type, std::optional<double> price) const
{
    const std::optional<double> tp = exitOnTick(m_takeProfitText);
    const std::optional<double> sl = exitOnTick(m_stopLossText);
    if (!tp && !sl)
        return std::nullopt;
    // Compared with the price the order would trade at: a resting order's own price; a market
    // order's the best price it meets (the ask for a buy, the bid for a sell), the mark while that
    // side of the book is empty, the last trade only when there is neither. The last trade can lag
    // the book (on the simulated book it moves only with the trader's own fills).
    if (type != OrderType::market && price)
        return wrongSideExit(side, tp, sl, roundTick(*price));
    double reference = 0;
    if (bookOnScreen()) {
        const std::vector<BookLevel> &levels = side == Side::buy ? m_book.asks : m_book.bids;
        if (!levels.empty() && std::isfinite(levels.front().price) && levels.front().price > 0)
            reference = levels.front().price;
    }
    if (!(reference > 0))
        reference = std::isfinite(m_ticker.mark) && m_ticker.mark > 0 ? m_ticker.mark : m_ticker.last;
    return wrongSideExit(side, tp, sl, reference);
}

// ---- Public actions -------------------------------------------------------------------------

void AppModel::closeFlat()
{
    QPointer<AppModel> self(this);
    runAction([self]() -> QCoro::Task<void> {
        if (self)
            co_await self->closePosition();
    });
}

void AppModel::cancelAllOrders()
{
    QPointer<AppModel> self(this);
    runAction([self]() -> QCoro::Task<void> {
        if (self)
            co_await self->cancelAll();
    });
}

void AppModel::cancelBidOrders()
{
    QPointer<AppModel> self(this);
    runAction([self]() -> QCoro::Task<void> {
        if (self)
            co_await self->cancelBySide(Side::buy);
    });
}

void AppModel::cancelAskOrders()
{
    QPointer<AppModel> self(this);
    runAction([self]() -> QCoro::Task<void> {
        if (self)
            co_await self->cancelBySide(Side::sell);
    });
}

void AppModel::cancelOne(const QString &orderId)
{
    QPointer<AppModel> self(this);
    runAction([self, orderId]() -> QCoro::Task<void> {
        if (self)
            co_await self->cancelOneBody(orderId);
    });
}

void AppModel::closePositionOf(const QString &symbol)
{
    QPointer<AppModel> self(this);
    runAction([self, symbol]() -> QCoro::Task<void> {
        if (self)
            co_await self->closePositionOn(symbol);
    });
}

void AppModel::cancelOrderOf(const QString &orderId, const QString &symbol)
{
    QPointer<AppModel> self(this);
    runAction([self, orderId, symbol]() -> QCoro::Task<void> {
        if (self)
            co_await self->cancelOneOn(orderId, symbol);
    });
}

void AppModel::placeLadder(Side side)
{
    commitEntry(false);
    if (!m_qtyEntryError.isEmpty()) { // its last good quantity is no longer on screen
        setLastError(t(QStringLiteral("error.fieldRefused"), {t(QStringLiteral("ticket.qty")), m_qtyEntryError}));
        return;
    }
    QPointer<AppModel> self(this);
    runAction([self, side]() -> QCoro::Task<void> {
        if (self)
            co_await self->ladder(side);
    });
}

void AppModel::applyTPSL()
{
    QPointer<AppModel> self(this);
    runAction([self]() -> QCoro::Task<void> {
        if (self)
            co_await self->pushTPSL();
    });
}

QCoro::Task<void> AppModel::runOnAdapter(std::function<QCoro::Task<void>(ExchangePtr)> call, QString doneText)
{
    QPointer<AppModel> self(this);
    const ExchangePtr adapter = tradingAdapter();
    if (!adapter) {
        setLastError(localizeError(notConnected()));
        co_return;
    }
    try {
        co_await call(adapter);
    } catch (const std::exception &e) {
        if (self)
            self->setLastError(self->localizeError(e));
        co_return;
    }
    if (!self)
        co_return;
    co_await pullLive();
    if (self)
        flash(doneText);
}

// ---- Close and cancel -----------------------------------------------------------------------

QCoro::Task<void> AppModel::closePosition()
{
    co_await closePositionOn(m_instrument.symbol);
}

QCoro::Task<void> AppModel::closePositionOn(QString symbol)
{
    if (m_mode == TradingMode::paper) {
        Order order;
        try {
            order = m_paper->closePosition(symbol);
        } catch (const std::exception &e) {
            setLastError(localizeError(e));
            co_return;
        }
        pullPaper();
        // The closing order can find no book ("No liquidity") or only part of what it needs:
        // only a full close is "flat".
        if (order.status == OrderStatus::rejected) {
            setLastError(order.message.value_or(t(QStringLiteral("status.rejected"))));
            co_return;
        }
        if (order.status == OrderStatus::partial) {
            flash(partialFillText(order));
            co_return;
        }
        flash(t(QStringLiteral("flash.flat"), {symbol}));
        co_return;
    }
    // The close reaches this contract's entries still on their way or unknown: what they open
    // once filled is closed too. "No position" is said only when nothing is on its way and
    // nothing may be held: no position the last read lists, no fill told of since that read.
    QPointer<AppModel> self(this);
    const LedgerView view = ledgerView();
    const int reached = m_ledger.askClose(view, symbol);
    const bool held = m_ledger.mayHold(view, symbol, m_positions, m_positionsReadAt);
    if (reached > 0 && !held) {
        flash(t(QStringLiteral("flash.closeWaits"), {symbol, reached}));
        co_return;
    }
    // (GCC 12 cannot build string literals inside a co_await expression: locals first.)
    QString done = t(QStringLiteral("flash.flat"), {symbol});
    if (reached > 0)
        done += QStringLiteral(" · ") + t(QStringLiteral("flash.closeReached"), {reached});
    const ExchangePtr adapter = tradingAdapter();
    if (!adapter) {
        setLastError(localizeError(notConnected()));
        co_return;
    }
    // What an earlier close still owes is held while this one is on its way: taken, it takes
    // that too; refused or lost, all of it stays owed.
    const quint64 closing = m_ledger.closingAll(view, symbol);
    const quint64 closeSentAt = m_ledger.tick();
    const quint64 sentBefore = m_ledger.sendSeq();
    std::exception_ptr failure;
    try {
        co_await adapter->closePosition(symbol);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    perform(m_ledger.closingAllAnswered(closing, !failure, m_accountReads));
    if (failure) {
        setLastError(localizeError(failure));
        co_return;
    }
    // The venue took the close of the whole position: what the trail guarded is gone. A later
    // position is trailed only when an order sent with the trail opens it (its own fill arms it).
    // What the orders standing then had filled went with it: only what they fill after it guards.
    m_ledger.closeTaken(view, symbol, closeSentAt, sentBefore);
    if (m_liveTrailMarket == MarketRef{adapter->id(), symbol})
        forgetTrailGuards();
    co_await pullLive();
    if (self)
        flash(done);
}

QCoro::Task<AppModel::CancelFailure> AppModel::cancelRequest(ExchangePtr adapter, QString orderId, QString symbol)
{
    m_ledger.cancelSent(ledgerView(), symbol, orderId);
    QPointer<AppModel> self(this);
    m_cancelsOut.insert(orderId);
    CancelFailure result;
    try {
        co_await adapter->cancel(orderId, symbol);
    } catch (...) {
        result.error = std::current_exception();
    }
    if (self) {
        m_cancelsOut.erase(m_cancelsOut.find(orderId));
        // Taken: known the moment it is answered, not once the slower cancels sent beside it are.
        if (!result.error)
            noteCancelTaken(orderId);
        cancelAnswered(orderId, symbol, !result.error);
    }
    co_return result;
}

void AppModel::cancelAnswered(const QString &venueId, const QString &symbol, bool taken)
{
    if (m_cancelAgain.erase(venueId) == 0 || taken || m_cancelsOut.count(venueId) > 0)
        return;
    QPointer<AppModel> self(this);
    runAction([self, venueId, symbol]() -> QCoro::Task<void> {
        if (self)
            co_await self->cancelOneOn(venueId, symbol);
    });
}

bool AppModel::cancelGoneOrGoing(const QString &venueId) const
{
    return m_cancelsOut.count(venueId) > 0 || m_haltCancels.count(venueId) > 0 || m_ledger.cancelGoing(venueId)
           || m_ledger.cancelTaken(venueId);
}

void AppModel::noteCancelTaken(const QString &venueId)
{
    // The listing may show one of the desk's own orders whose answer has not come yet: its record
    // learns of this cancel, so the answer brings no second one.
    m_ledger.cancelTakenByListing(listedClientId(venueId), venueId);
}

QString AppModel::listedClientId(const QString &venueId) const
{
    QString clientId;
    for (const Order &o : m_orders)
        if (o.id == venueId)
            clientId = o.clientId;
    return clientId;
}

QCoro::Task<AppModel::CancelOutcome> AppModel::cancelEach(ExchangePtr adapter, std::vector<ListedOrder> orders)
{
    // Every request starts now, side by side: a refused one, or one whose answer is slow or lost,
    // holds up none of the others. Their answers are then collected in list order.
    std::vector<QCoro::Task<CancelFailure>> requests;
    requests.reserve(orders.size());
    for (const ListedOrder &o : orders)
        requests.push_back(cancelRequest(adapter, o.id, o.symbol));
    CancelOutcome outcome;
    outcome.asked = int(orders.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const CancelFailure result = co_await std::move(requests[i]);
        if (result.error)
            outcome.failed.push_back({orders[i].id, result.error});
        else
            ++outcome.cancelled;
    }
    co_return outcome;
}

QCoro::Task<std::optional<AppModel::CancelOutcome>> AppModel::cancelListed(Route route,
                                                                           std::vector<ListedOrder> orders)
{
    QPointer<AppModel> self(this);
    // The orders belong to the connection that listed them: after a change, none goes through
    // another.
    if (const auto gone = mayNotSend(route, true)) { // a cancel only takes exposure away
        setLastError(*gone);
        co_return std::nullopt;
    }
    const ExchangePtr adapter = route.adapter.lock();
    if (!adapter)
        co_return std::nullopt;
    const CancelOutcome outcome = co_await cancelEach(adapter, std::move(orders));
    if (!self)
        co_return std::nullopt;
    co_await pullLive();
    if (!self)
        co_return std::nullopt;
    co_return outcome;
}

QString AppModel::notCancelledText(const CancelOutcome &outcome) const
{
    QStringList named;
    for (const auto &[id, failure] : outcome.failed)
        named.push_back(id + QStringLiteral(" (") + localizeError(failure) + QLatin1Char(')'));
    return named.join(QStringLiteral("; "));
}

std::vector<AppModel::ListedOrder> AppModel::listedVenueOrders(std::optional<Side> side,
                                                               const QString &onlySymbol) const
{
    // The venue's working orders as last read, with the contract each rests on; the type test
    // keeps local triggers away from the venue.
    std::vector<ListedOrder> listed;
    for (const Order &o : m_orders) {
        if (o.type == OrderType::trigger || (side && o.side != *side))
            continue;
        if (o.status != OrderStatus::new_ && o.status != OrderStatus::partial)
            continue;
        if (cancelGoneOrGoing(o.id)) // its cancel went already; listed by a read asked before it
            continue;
        const QString symbol = o.symbol.isEmpty() ? m_instrument.symbol : o.symbol;
        if (!onlySymbol.isEmpty() && symbol != onlySymbol)
            continue;
        listed.push_back({o.id, symbol});
    }
    return listed;
}

QString AppModel::cancelReachText(int asked, bool ladderStopped) const
{
    QString text;
    if (asked > 0)
        text += QStringLiteral(" · ") + t(QStringLiteral("cancel.askedOnTheWay"), {asked});
    if (ladderStopped)
        text += QStringLiteral(" · ") + t(QStringLiteral("cancel.ladderStopped"));
    return text;
}

bool AppModel::stopSendingOn(std::optional<Side> side)
{
    // An action still sending on that side (a ladder, triggers fired on one pass) sends nothing
    // after the key; true when one still had something to send.
    return m_ledger.stopActions(side);
}

int AppModel::leftToLedger(std::vector<ListedOrder> &listed, bool drop) const
{
    const auto ledgerCancels = [&](const ListedOrder &l) {
        return std::any_of(m_orders.begin(), m_orders.end(),
                           [&](const Order &o) { return o.id == l.id && m_ledger.cancelsOnceKnown(o); });
    };
    const int count = int(std::count_if(listed.begin(), listed.end(), ledgerCancels));
    if (drop)
        std::erase_if(listed, ledgerCancels);
    return count;
}

void AppModel::addPlacedOrders(std::vector<ListedOrder> &listed, const std::vector<ListedOrder> &placed)
{
    for (const ListedOrder &p : placed)
        if (std::none_of(listed.begin(), listed.end(), [&](const ListedOrder &l) { return l.id == p.id; }))
            listed.push_back(p);
}

QCoro::Task<void> AppModel::cancelAll()
{
    QPointer<AppModel> self(this);
    if (m_mode == TradingMode::paper) {
        if (m_paper->workingOrders().empty()) {
            setLastError(t(QStringLiteral("cancel.noOrders")));
            co_return;
        }
        m_paper->cancelAll();
        pullPaper();
        flash(t(QStringLiteral("flash.cancelAll")));
        co_return;
    }
    // Local triggers go first, whatever happens at the venue, and so does every action still
    // sending.
    m_liveTriggers.clear();
    mergeLiveOrders();
    const bool ladderStopped = stopSendingOn(std::nullopt);
    const Route route = takeRoute();
    const QString symbol = route.instrument.symbol;
    // The desk's own orders of the contract the venue has not shown yet: on their way or lost,
    // cancelled the moment they are known; placed and not listed yet, cancelled with the rest.
    // Taken before the wait, with what the venue lists now: if the venue refuses its one cancel-all
    // request (which also takes orders not listed yet), each order listed is cancelled on its own
    // instead.
    std::vector<ListedOrder> listed = listedVenueOrders(std::nullopt, symbol);
    std::vector<Order> listedNow;
    for (const Order &o : m_orders)
        if (std::any_of(listed.begin(), listed.end(), [&](const ListedOrder &l) { return l.id == o.id; }))
            listedNow.push_back(o);
    const int askedBefore = leftToLedger(listed, false);
    const LedgerView keyView = ledgerView();
    std::vector<ListedOrder> placed;
    const int asked = askOwnCancels(std::nullopt, symbol, placed) + askedBefore;
    const QString reach = cancelReachText(asked, ladderStopped);
    const ExchangePtr adapter = route.adapter.lock();
    if (!adapter) {
        setLastError(localizeError(notConnected()));
        co_return;
    }
    std::vector<ListedOrder> unlisted;
    for (const ListedOrder &p : placed)
        if (std::none_of(listed.begin(), listed.end(), [&](const ListedOrder &l) { return l.id == p.id; }))
            unlisted.push_back(p);
    // The ledger cancels its own orders listed before their answer itself, once it knows them placed.
    leftToLedger(listed, true);
    addPlacedOrders(listed, placed);
    std::exception_ptr refusal;
    m_ledger.cancelSent(keyView, symbol, {});
    try {
        co_await adapter->cancelAll(symbol);
    } catch (...) {
        refusal = std::current_exception();
    }
    if (!self)
        co_return;
    if (!refusal) {
        // Whether it took the desk's orders the venue may not have listed yet is known only from a
        // later read: the ledger cancels those still listed working then, and no other twice.
        m_ledger.cancelAllTaken(keyView, listedNow, unlisted);
        co_await pullLive();
        if (self)
            flash(t(QStringLiteral("flash.cancelAll")) + reach);
        co_return;
    }
    if (listed.empty()) {
        setLastError(localizeError(refusal) + reach);
        co_return;
    }
    if (const auto gone = mayNotSend(route, true)) {
        // The desk left before the cancels one by one could go: the refusal is named, and the
        // desk's own orders among them keep their cancel for when it is back there.
        m_ledger.keepCancels(listed);
        unknownOrdersMoved();
        setLastError(localizeError(refusal) + QStringLiteral(" · ") + *gone + reach);
        co_return;
    }
    // Those whose cancel went meanwhile (a key's or a row's while this waited), or that the account
    // no longer lists working, are not cancelled again.
    const std::vector<ListedOrder> stillListed = listedVenueOrders(std::nullopt, symbol);
    std::erase_if(listed, [&](const ListedOrder &l) {
        return std::none_of(stillListed.begin(), stillListed.end(), [&](const ListedOrder &s) { return s.id == l.id; });
    });
    const std::optional<CancelOutcome> each = co_await cancelListed(route, listed);
    if (!each)
        co_return;
    const CancelOutcome &outcome = *each;
    // Said as a warning even when every listed order went: orders the venue had not listed yet
    // may still work.
    const QString why = localizeError(refusal);
    if (outcome.failed.empty())
        setLastError(t(QStringLiteral("error.cancelAllRefused"), {why, outcome.cancelled, outcome.asked}) + reach);
    else
        setLastError(t(QStringLiteral("error.cancelAllRefusedSome"),
                       {why, outcome.cancelled, outcome.asked, notCancelledText(outcome)})
                     + reach);
}

QCoro::Task<void> AppModel::cancelBySide(Side side)
{
    QPointer<AppModel> self(this);
    const bool bids = side == Side::buy;
    const QString doneText = t(bids ? QStringLiteral("flash.cancelBid") : QStringLiteral("flash.cancelAsk"));
    const QString nothingText = t(bids ? QStringLiteral("cancel.noBids") : QStringLiteral("cancel.noAsks"));
    if (m_mode == TradingMode::paper) {
        const auto &working = m_paper->workingOrders();
        const bool any = std::any_of(working.begin(), working.end(), [side](const Order &o) { return o.side == side; });
        if (!any) {
            setLastError(nothingText);
            co_return;
        }
        m_paper->cancelBySide(side);
        pullPaper();
        flash(doneText);
        co_return;
    }
    const std::size_t triggersBefore = m_liveTriggers.size();
    std::erase_if(m_liveTriggers, [side](const Order &o) { return o.side == side; });
    const bool triggersCancelled = m_liveTriggers.size() != triggersBefore;
    const bool ladderStopped = stopSendingOn(side);
    // Taken before the first wait, with the contract they rest on: the listed ones, the desk's own
    // placed and not listed yet, and those on their way or lost (cancelled once known).
    std::vector<ListedOrder> listed = listedVenueOrders(side, {});
    const int askedBefore = leftToLedger(listed, false);
    std::vector<ListedOrder> placed;
    const int asked = askOwnCancels(side, {}, placed) + askedBefore;
    // One order, one cancel: those the ledger cancels once it knows them placed are left to it.
    leftToLedger(listed, true);
    addPlacedOrders(listed, placed);
    const QString reach = cancelReachText(asked, ladderStopped);
    mergeLiveOrders();
    const Route route = takeRoute();
    const ExchangePtr adapter = route.adapter.lock();
    if (!adapter) {
        // The desk's own triggers are gone; the venue's orders, listed or not, cannot be reached.
        setLastError(localizeError(notConnected()));
        co_return;
    }
    if (listed.empty()) {
        if (triggersCancelled || asked > 0 || ladderStopped)
            flash(doneText + reach);
        else
            setLastError(nothingText);
        co_return;
    }
    const std::optional<CancelOutcome> each = co_await cancelListed(route, listed);
    if (!each)
        co_return;
    const CancelOutcome &outcome = *each;
    if (!outcome.failed.empty()) {
        setLastError(t(QStringLiteral("error.cancelsFailed"),
                       {outcome.cancelled, outcome.asked, notCancelledText(outcome)})
                     + reach);
        co_return;
    }
    flash(doneText + reach);
}

QCoro::Task<void> AppModel::cancelOneBody(QString orderId)
{
    co_await cancelOneOn(orderId, m_instrument.symbol);
}

QCoro::Task<void> AppModel::cancelOneOn(QString orderId, QString symbol)
{
    // One of the desk's own live orders the venue has not shown yet (its row carries the client
    // id), or the trigger whose order is on its way: the ledger keeps the cancel, in any mode and
    // on any venue, and it is sent the moment the venue has the order and the desk reaches it.
    const OrderLedger::RowCancel row = m_ledger.askCancelRow(ledgerView(), orderId);
    if (row.found && row.now.id.isEmpty()) {
        unknownOrdersMoved();
        const QString what = t(QStringLiteral("order.describe"),
                               {t(QStringLiteral("side.") + rawValue(row.request.side)),
                                Fmt::qty(row.request.qty, row.instrument), row.request.symbol});
        flash(t(QStringLiteral("flash.cancelAsked"), {what}));
        co_return;
    }
    if (m_mode == TradingMode::paper) {
        try {
            m_paper->cancel(orderId);
        } catch (const std::exception &e) {
            setLastError(localizeError(e));
            co_return;
        }
        pullPaper();
        flash(t(QStringLiteral("flash.cancelled"), {orderId}));
        co_return;
    }
    const bool local = std::any_of(m_liveTriggers.begin(), m_liveTriggers.end(),
                                   [&](const Order &o) { return o.id == orderId; });
    // A trigger that fired on this pass and whose order has not gone yet never goes.
    if (local || m_ledger.stopTrigger(orderId)) {
        std::erase_if(m_liveTriggers, [&](const Order &o) { return o.id == orderId; });
        mergeLiveOrders();
        flash(t(QStringLiteral("flash.cancelled"), {orderId}));
        co_return;
    }
    QString venueId = orderId;
    if (row.found) {
        venueId = row.now.id; // at the venue already: cancelled by its id
        symbol = row.now.symbol;
    }
    const QString done = t(QStringLiteral("flash.cancelled"), {orderId});
    // Its cancel was taken already; the row stands only until the next read. A second cancel
    // would be refused and read as a failure.
    if (m_ledger.cancelTaken(venueId)) {
        flash(done);
        co_return;
    }
    // One cancel of it is on its way already (a key's, a row's or the halt's): its answer is said,
    // and if the venue refuses it this press sends another.
    if (m_cancelsOut.count(venueId) > 0 || m_haltCancels.count(venueId) > 0) {
        m_cancelAgain.insert(venueId);
        co_return;
    }
    if (cancelGoneOrGoing(venueId))
        co_return;
    QPointer<AppModel> self(this);
    const ExchangePtr adapter = tradingAdapter();
    if (!adapter) {
        setLastError(localizeError(notConnected()));
        co_return;
    }
    const QString clientId = listedClientId(venueId);
    const CancelFailure result = co_await cancelRequest(adapter, venueId, symbol);
    if (!self)
        co_return;
    // A failure names the order it leaves working, so a refusal worded as an earlier one is still
    // told apart from it.
    const auto notCancelled = [&](const std::exception_ptr &error) {
        CancelOutcome one;
        one.asked = 1;
        one.failed.push_back({venueId, error});
        setLastError(t(QStringLiteral("error.cancelsFailed"), {0, 1, notCancelledText(one)}));
    };
    if (result.error && answerLost(result.error)) {
        // Its answer lost: the venue's record of the order says whether it went. One that still
        // works (or cannot be looked up) is said not cancelled, so the trader does not take it
        // for gone.
        std::optional<Order> found;
        if (!clientId.isEmpty() && adapter == tradingAdapter()) {
            try {
                found = co_await adapter->findOrder(clientId, symbol);
            } catch (...) {
                // Not known either way.
            }
            if (!self)
                co_return;
        }
        if (!found || found->status == OrderStatus::new_ || found->status == OrderStatus::partial) {
            notCancelled(result.error);
            co_return;
        }
        if (found->status != OrderStatus::cancelled) {
            setLastError(localizeError(result.error));
            co_return;
        }
    } else if (result.error) {
        notCancelled(result.error);
        co_return;
    }
    if (adapter != tradingAdapter())
        co_return;
    co_await pullLive();
    if (self)
        flash(done);
}

// ---- Ladder ---------------------------------------------------------------------------------

QCoro::Task<void> AppModel::ladder(Side side)
{
    QPointer<AppModel> self(this);
    if (riskRefuses(m_reduceOnly))
        co_return;
    // The whole ladder is worked out now, on the market it starts on: every level goes there with
    // the size and prices of this moment, or is not sent.
    const Route route = takeRoute();
    if (route.mode == TradingMode::live && !route.adapter.lock()) {
        setLastError(localizeError(notConnected()));
        co_return;
    }
    // Each level carries the ticket's quantity: it holds to the ticket's bound like any order.
    if (const auto tooLarge = qtyAboveBound(m_qty)) {
        setLastError(t(QStringLiteral("error.fieldRefused"), {t(QStringLiteral("ticket.qty")), *tooLarge}));
        co_return;
    }
    const double mid = m_book.mid();
    const double reference = mid > 0 ? mid : m_ticker.last;
    if (!(reference > 0)) {
        setLastError(t(QStringLiteral("error.noBookPrice"), {m_instrument.symbol}));
        co_return;
    }
    const int levels = m_ladderLevels;
    std::vector<OrderRequest> orders;
    for (int i = 1; i <= levels; ++i) {
        const double offset = double(i * m_ladderTicks) * m_instrument.tickSize;
        OrderRequest r;
        r.clientId = nextClientId();
        r.symbol = m_instrument.symbol;
        r.side = side;
        r.type = OrderType::limit;
        r.qty = roundStep(m_qty);
        r.price = roundTick(side == Side::buy ? reference - offset : reference + offset);
        r.reduceOnly = m_reduceOnly;
        r.timeInForce = QStringLiteral("GTC");
        // Each level carries the ticket's trail as every order does: a fill that opens or turns
        // the position is trailed while the switch reads on.
        r.trailingTPOffset = trailTPOffset();
        r.trailingSLOffset = trailSLOffset();
        orders.push_back(std::move(r));
    }
    // A cancel key of its side ends it: nothing goes after the key (the levels sent are cancelled
    // with the rest, and the key's line says the ladder stopped).
    struct Sending {
        QPointer<AppModel> model;
        OrderLedger::ActionId id;
        ~Sending()
        {
            if (model)
                model->m_ledger.endAction(id);
        }
    } sending{self, m_ledger.beginAction(side)};
    bool failed = false;
    bool stopped = false;
    for (std::size_t i = 0; i < orders.size(); ++i) {
        OrderRequest &r = orders[i];
        // The trail as the switches stand when this level goes (a switch ticked mid-ladder is
        // carried by the levels after it); the route holds, so the tick is the ladder's.
        r.trailingTPOffset = trailTPOffset();
        r.trailingSLOffset = trailSLOffset();
        if (!m_ledger.mayContinue(sending.id)) {
            stopped = true;
            break;
        }
        // Right before each level: still on the ladder's market and connection, and no halt.
        if (const auto refused = mayNotSend(route, r.reduceOnly)) {
            setLastError(*refused);
            failed = true;
            break;
        }
        // The last level leaves now: a cancel from here on stops nothing of this ladder.
        if (i + 1 == orders.size())
            m_ledger.sentAll(sending.id);
        if (route.mode == TradingMode::paper) {
            try {
                m_paper->place(r);
            } catch (const std::exception &e) {
                setLastError(localizeError(e));
                failed = true;
                break;
            }
            continue;
        }
        const PlaceResult result = co_await placeOnRoute(route, r);
        if (!self)
            co_return;
        // Reached on its way by the trader's cancel (or the halt's): the ledger cancels it, and the
        // next level's checks end the ladder and say why.
        if (result.handled())
            continue;
        if (result.outcome == Placement::placed) {
            armPlacedOrder(route, r, openedAtOnce(r, result.order));
            // Answered after the desk left the ladder's market: nothing trails what it opens.
            if ((r.trailingTPOffset || r.trailingSLOffset) && !routeHolds(route))
                sayUntrailed(route, r);
            continue;
        }
        if (result.outcome == Placement::unknown)
            setLastError(t(QStringLiteral("error.orderUnknown"),
                           {t(QStringLiteral("order.describe"),
                              {t(QStringLiteral("side.") + rawValue(side)), Fmt::qty(r.qty, route.instrument), r.symbol})}));
        else
            setLastError(localizeError(result.failure));
        failed = true;
        break;
    }
    // The orders already placed show at once, on the route that placed them.
    if (routeHolds(route)) {
        if (route.mode == TradingMode::live) {
            co_await pullLive();
            if (!self)
                co_return;
        } else {
            pullPaper();
        }
    }
    if (!failed && !stopped && m_ledger.mayContinue(sending.id))
        flash(t(QStringLiteral("flash.ladder"), {t(QStringLiteral("side.") + rawValue(side)), levels}));
}

// ---- Take-profit, stop-loss and trailing on the position ------------------------------------

QCoro::Task<void> AppModel::pushTPSL()
{
    QPointer<AppModel> self(this);
    if (const auto unreadable = unreadableExitField()) {
        setLastError(*unreadable);
        co_return;
    }
    // The exits of this contract's position only; an open position of another contract is never
    // touched, and without one nothing is armed or sent.
    const std::optional<Position> position = currentPosition();
    if (!position) {
        if (m_mode == TradingMode::live && !tradingAdapter())
            setLastError(localizeError(notConnected()));
        else
            setLastError(localizeError(ExchangeError::rejected(QStringLiteral("No position"))));
        co_return;
    }
    // On the tick, as a limit price goes out, and the fields show it.
    snapExitsToTick();
    const std::optional<double> tp = exitOnTick(m_takeProfitText);
    const std::optional<double> sl = exitOnTick(m_stopLossText);
    const std::optional<double> trailTP = trailTPOffset();
    const std::optional<double> trailSL = trailSLOffset();
    const QString doneText = t((trailTP || trailSL) ? QStringLiteral("flash.trailing") : QStringLiteral("flash.tpsl"));
    // With the trailing stop on, the trail starts from the tightest of its own level, a stop typed
    // with it and the stop standing: Attach never loosens the stop. A typed stop that loses to what
    // stands is not used, and the line says so rather than only that the trail was updated.
    const std::optional<double> typedStop = trailSL && sl && *sl > 0 ? sl : std::nullopt;
    const Instrument instrument = m_instrument;
    const Side side = position->side;
    const auto attachedText = [typedStop, instrument, side, doneText, this](std::optional<double> stands) {
        if (typedStop && stands) {
            const double looser = side == Side::buy ? *stands - *typedStop : *typedStop - *stands;
            if (looser > 0.5 * instrument.tickSize)
                return t(QStringLiteral("flash.trailTypedStopLooser"),
                         {Fmt::price(*typedStop, instrument), Fmt::price(*stands, instrument)});
        }
        return doneText;
    };
    // They trigger on the mark (the last without one).
    const double reference = m_ticker.mark > 0 ? m_ticker.mark : m_ticker.last;
    if (const auto wrong = wrongSideExit(position->side, tp, sl, reference)) {
        setLastError(*wrong);
        co_return;
    }

    if (m_mode == TradingMode::paper) {
        try {
            m_paper->setTPSL(m_instrument.symbol, tp, sl, trailTP, trailSL);
        } catch (const std::exception &e) {
            setLastError(localizeError(e));
            co_return;
        }
        pullPaper();
        // The engine started the trail from the tightest stop; the one it holds now is what stands.
        const std::optional<Position> held = m_paper->position(instrument.symbol);
        flash(attachedText(held ? held->stopLoss : std::nullopt));
        co_return;
    }

    const Route route = takeRoute();
    const ExchangePtr adapter = route.adapter.lock();
    if (!adapter) {
        setLastError(localizeError(notConnected()));
        co_return;
    }
    // The trail is this position's from now on. Without any price yet there is no best price to
    // trail from: an extreme of 0 would read as a short in profit and close it on the first tick;
    // the trailing pass seeds it instead.
    if (trailTP || trailSL) {
        armLiveTrail(route.market(), trailTP, trailSL, reference > 0 ? std::optional<double>(reference) : std::nullopt);
        guardTrailSide(position->side, trailTP.has_value(), trailSL.has_value());
        if (m_liveTrailSide != position->side) {
            forgetTrailedPosition();
            m_liveTrailSide = position->side;
        }
    } else {
        m_liveTrailTPOffset.reset();
        m_liveTrailSLOffset.reset();
    }
    const std::optional<double> takeToSend = trailTP ? std::nullopt : tp;

    // The stop the trail starts from must be the one standing now: when the position's exits may
    // have changed since the last read (a stop taken meanwhile, an order sent with exits that may
    // have filled), the account is read again first, so a stop set after this Attach was pressed
    // is never replaced by a looser one. A read that answers late may be older than a change made
    // while it was on its way: it is read again then, a few times at most.
    for (int reads = 0;; ++reads) {
        // One stop change at a time: a trailing move still on its way goes first.
        co_await awaitStopRequest();
        if (!self)
            co_return;
        if (const auto refused = mayNotSend(route, true)) {
            setLastError(*refused); // the route this was meant for is gone; its local state went with it
            co_return;
        }
        const QString &symbol = route.instrument.symbol;
        if (!trailSL || reads == 3 || !(reads == 0 ? exitsMayHaveChanged(symbol) : readOlderThanExits(symbol)))
            break;
        const quint64 readStartedAt = m_ledger.readStamp();
        std::exception_ptr readFailure;
        EngineSnapshot snap;
        try {
            snap = co_await adapter->snapshot();
        } catch (...) {
            readFailure = std::current_exception();
        }
        if (!self)
            co_return;
        if (readFailure) {
            setLastError(localizeError(readFailure));
            co_return;
        }
        if (routeHolds(route) && m_live == adapter && snap.accountRead)
            apply(snap, readStartedAt);
    }
    // The position it was pressed for closed or turned while it waited: exits worked out for that
    // side are not the position's now (a long's stop from a short's, looser than the one standing).
    if (const std::optional<Position> standing = currentPosition(); !standing || standing->side != side) {
        setLastError(t(QStringLiteral("error.attachPositionChanged"), {route.instrument.symbol}));
        co_return;
    }
    // Worked out after the wait, from the trail's best price and the stop standing at that moment
    // (at the venue, or last taken from this desk, also by a move that was on its way). The trail
    // starts from the tightest of its own level, the typed stop and the standing one; when that is
    // the standing stop, nothing is sent for the stop and the venue keeps it.
    std::optional<double> stopToSend = sl;
    std::optional<double> start;
    const bool deskStop = trailSL.has_value();
    if (deskStop) {
        std::optional<double> level;
        // The trader switched the trailing stop off during the wait: it works out no stop.
        if (m_liveTrailSLOffset && m_liveTrailExtreme && *m_liveTrailExtreme > 0)
            level = roundTick(side == Side::buy ? *m_liveTrailExtreme - *trailSL : *m_liveTrailExtreme + *trailSL);
        const std::optional<Position> now = currentPosition();
        const Position held = now && now->side == side ? *now : *position;
        start = tighterStop(side, tighterStop(side, typedStop, level), standingStop(held));
        stopToSend = start && tightensStandingStop(held, *start) ? start : std::nullopt;
    }
    std::exception_ptr failure;
    std::optional<double> sent;
    try {
        sent = co_await requestStopChange(adapter, route.instrument.symbol, takeToSend, stopToSend, deskStop);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        setLastError(localizeError(failure));
        co_return;
    }
    // Without the trailing stop the typed stop stands as typed, looser or not: it is now the stop
    // the venue last took from this desk.
    if (sent && !deskStop && routeHolds(route) && m_liveTrailSide == position->side) {
        m_liveTrailAskedStop = sent;
        m_liveTrailStopRead = m_accountReads;
    }
    // What stands after it: the stop sent, or the one kept; a tighter one taken meanwhile wins.
    std::optional<double> stands;
    if (deskStop)
        stands = tighterStop(side, sent ? sent : start, m_liveTrailSide == side ? m_liveTrailAskedStop : std::nullopt);
    co_await pullLive();
    if (self)
        flash(attachedText(stands));
}

} // namespace vellandor
