// Copying the paper engine, the live adapter and the flow book into the model, and the three
// loops that repeat it: the paper pump, the simulated-book fallback and the live pump.

#include "app/AppModel.h"

#include "services/FlowBook.h"
#include "services/PaperEngine.h"

#include <algorithm>

namespace vellandor {

void AppModel::pullPaper()
{
    EngineSnapshot snap = m_paper->snapshot();
    // After a symbol change the engine keeps the previous symbol's last trade until this one
    // trades. The desk must neither show it nor seed the ticket or a trigger from it: it takes
    // the mid of this symbol's own book instead, or nothing while that book has not arrived.
    if (snap.ticker.last > 0 && !(m_paper->currentLast() > 0)) {
        const bool ownBook = m_paper->hasMarketFor(m_paper->instrument().symbol);
        snap.ticker.last = ownBook && m_paper->mid() > 0 ? m_paper->mid() : 0;
    }
    // Likewise its book: until this contract's own book arrives the engine still holds the one it
    // had, and a click or a join must never price this contract from it.
    if (!m_paper->hasMarketFor(m_paper->instrument().symbol))
        snap.book = {};
    // The engine's market is the contract it trades, fed by the current venue's feed only (it
    // forgets the old venue's at a venue change, and no other adapter's snapshot reaches it).
    m_bookMarket = {m_exchange, m_paper->instrument().symbol};
    setTicker(snap.ticker);
    setBook(snap.book);
    setPositions(snap.positions);
    setOrders(snap.orders);
    setBalance(snap.balance);
    setFills(snap.fills);
    paintLiveCandle();
    // The paper wallet is the paper account's: while the desk trades a venue's account (a pass
    // that was under way when the mode changed), it is no observation of that account.
    evaluateRisk(m_mode == TradingMode::paper);
    syncWatchQuoteFromMain();
    if (m_limitPrice == 0 && snap.ticker.last > 0)
        setLimitPrice(roundTick(snap.ticker.last));
    updateStatus();
}

std::optional<quint64> AppModel::newAccountRead(const EngineSnapshot &snap, quint64 pullStamp)
{
    if (!snap.accountRead)
        return std::nullopt;
    // An adapter that does not number its reads reads the account when it is asked.
    if (snap.accountPass == 0)
        return pullStamp;
    AccountReadsSeen &seen = m_readsSeen;
    if (seen.adapter.lock() != m_live)
        seen = AccountReadsSeen{m_live, 0, {}};
    // Pulls answer in any order when one waits; kept in the order they were handed out.
    const auto at = std::upper_bound(seen.pulls.begin(), seen.pulls.end(), snap.takenAt,
                                     [](Date t, const std::pair<Date, quint64> &p) { return t < p.first; });
    seen.pulls.insert(at, {snap.takenAt, pullStamp});
    // Dropping the oldest only ever makes a later read's stamp older (or none): never one the read
    // cannot speak for.
    constexpr std::size_t keptPulls = 256;
    while (seen.pulls.size() > keptPulls)
        seen.pulls.pop_front();
    if (snap.accountPass <= seen.pass)
        return std::nullopt;
    seen.pass = snap.accountPass;
    // The latest pull handed out strictly before the read was asked (in the same tick it may have
    // come after). A read asked before every pull kept speaks for nothing the ledger holds.
    while (seen.pulls.size() > 1 && seen.pulls[1].first < snap.accountReadAskedAt)
        seen.pulls.pop_front();
    if (!seen.pulls.empty() && seen.pulls.front().first < snap.accountReadAskedAt)
        return seen.pulls.front().second;
    return quint64{0};
}

void AppModel::apply(const EngineSnapshot &snap, quint64 readStartedAt)
{
    // Stamped before the setters notify: a view redrawing on bookChanged reads the stamp of the
    // data it draws.
    m_bookMarket = m_liveMarket;
    // Only a snapshot the adapter filled from the venue's account is a read of it: before that its
    // wallet of 0 and its empty lists say nothing about the account.
    // A read older than the one already shown (answered after it) would put an account back that
    // has since moved on: only its market is taken.
    const bool olderAccount = snap.accountRead && snap.accountPass != 0 && m_readsSeen.adapter.lock() == m_live
                              && snap.accountPass < m_readsSeen.pass;
    const std::optional<quint64> newRead = newAccountRead(snap, readStartedAt);
    if (newRead) {
        ++m_accountReads;
        m_positionsReadAt = *newRead;
    }
    if (snap.accountRead) {
        untrailedOnReturn();
        setLiveAccountUnread(false);
    }
    // The venue has answered: what the desk shows is its account now.
    if (m_mode == TradingMode::live && !m_liveAnswered) {
        m_liveAnswered = true;
        syncLiveNotConnected();
    }
    setTicker(snap.ticker);
    setBook(snap.book);
    if (!olderAccount) {
        setPositions(snap.positions);
        setOrders(snap.orders);
        setBalance(snap.balance);
        setFills(snap.fills);
    }
    setConnection(snap.connection);
    paintLiveCandle();
    evaluateRisk(snap.accountRead && !olderAccount);
    settleUnknownOrders();
    // The desk's own orders against what the account lists now (only a read of it can tell).
    if (newRead)
        perform(m_ledger.read(ledgerView(), m_orders, now(), m_accountReads, *newRead, &snap.positions));
    if (snap.accountRead && m_mode == TradingMode::live && m_trailSwitchesUnsaid)
        sayTrailSwitchesOnArrival();
    else if (newRead && m_mode == TradingMode::live)
        sayUntrailedUnderSwitch();
    syncWatchQuoteFromMain();
}

QCoro::Task<void> AppModel::pullPaperMarket()
{
    QPointer<AppModel> self(this);
    m_paper->setLeverage(m_leverage);
    if (const ExchangePtr adapter = m_live) {
        const EngineSnapshot snap = co_await adapter->snapshot();
        // A snapshot of an adapter that was replaced meanwhile belongs to another feed, and one that
        // answers after a switch to live mode would put the paper desk's market on the live screen.
        if (!self || m_live != adapter || m_mode != TradingMode::paper)
            co_return;
        const bool hasMarket = !snap.book.bids.empty() || snap.ticker.last > 0 || !snap.book.asks.empty()
                               || snap.ticker.mark > 0;
        if (hasMarket)
            m_paper->applyMarket(snap.book, snap.ticker);
        m_flowBook->ingest(snap.trades, m_instrument.tickSize);
        syncFlow();
        pullPaper();
        if (snap.connection == ConnectionState::connected || snap.connection == ConnectionState::connecting)
            setConnection(snap.connection);
    } else {
        m_paper->tick();
        pullPaper();
    }
}

QCoro::Task<void> AppModel::pullLive()
{
    QPointer<AppModel> self(this);
    // In paper mode the adapter is the paper desk's public feed: its empty account must never
    // reach the model or the risk guard (a live action that returns after a switch to paper).
    // Nor may an adapter still connecting, or one whose connect failed: its idle snapshot is no
    // account.
    const ExchangePtr adapter = tradingAdapter();
    if (!adapter)
        co_return;
    const quint64 readStartedAt = m_ledger.readStamp();
    const EngineSnapshot snap = co_await adapter->snapshot();
    if (!self || m_live != adapter || m_mode != TradingMode::live)
        co_return;
    apply(snap, readStartedAt);
    m_flowBook->ingest(snap.trades, m_instrument.tickSize);
    syncFlow();
    co_await evaluateLiveTriggers();
    // A fired trigger awaits the venue; a change of route meanwhile gives the trailing state to
    // another position, which this pass must not trail.
    if (!self || m_live != adapter || m_mode != TradingMode::live)
        co_return;
    // The trail compares the position with its stop: a snapshot whose account was not read yet
    // (no positions in it) tells nothing about either.
    if (snap.accountRead)
        co_await evaluateLiveTrailing();
    if (!self)
        co_return;
    mergeLiveOrders();
    updateStatus();
}

void AppModel::mergeLiveOrders()
{
    std::vector<Order> merged;
    merged.reserve(m_orders.size() + m_liveTriggers.size());
    for (const Order &o : m_orders)
        if (o.type != OrderType::trigger)
            merged.push_back(o);
    merged.insert(merged.end(), m_liveTriggers.begin(), m_liveTriggers.end());
    std::stable_sort(merged.begin(), merged.end(),
                     [](const Order &a, const Order &b) { return a.createdAt > b.createdAt; });
    setOrders(merged);
}

void AppModel::syncFlow()
{
    setTape(m_flowBook->tape());
    setClusters(m_flowBook->clusters());
    setFlowBuy(m_flowBook->sessionBuy());
    setFlowSell(m_flowBook->sessionSell());
    setFlowDelta(m_flowBook->sessionBuy() - m_flowBook->sessionSell());
}

void AppModel::resetFlow()
{
    m_flowBook->reset();
    syncFlow();
}

void AppModel::startPaperPump()
{
    startPump(TradingMode::paper, m_periods.paperPump, &AppModel::pullPaperMarket);
}

void AppModel::startLivePump()
{
    startPump(TradingMode::live, m_periods.livePump, &AppModel::pullLive);
}

void AppModel::startPump(TradingMode mode, std::chrono::milliseconds pause, QCoro::Task<void> (AppModel::*pass)())
{
    m_slots.cancel(tickTaskSlot);
    QPointer<AppModel> self(this);
    // A pass that fails shows its failure on the banner; the pump goes on at its next period.
    m_slots.start(
        livePumpSlot,
        [self, mode, pause, pass, sink = errorSink()](CancelTokenPtr token) -> QCoro::Task<void> {
            // (Named before the co_await: GCC 12 mishandles temporaries with captures inside one.)
            const std::function<QCoro::Task<void>()> once = [self, pass]() -> QCoro::Task<void> {
                if (self)
                    co_await (self.data()->*pass)();
            };
            while (!token->isCancelled() && self && self->mode() == mode) {
                co_await survivePass(once, token, sink);
                if (token->isCancelled() || !self)
                    break;
                co_await sleepFor(pause, token);
            }
        },
        errorSink());
}

void AppModel::startSimulatedTickFallback()
{
    QPointer<AppModel> self(this);
    const auto pause = m_periods.paperPump;
    m_slots.start(
        tickTaskSlot,
        [self, pause, sink = errorSink()](CancelTokenPtr token) -> QCoro::Task<void> {
            while (!token->isCancelled() && self && self->mode() == TradingMode::paper && !self->m_live) {
                try {
                    self->m_paper->setLeverage(self->m_leverage);
                    self->m_paper->tick();
                    self->pullPaper();
                } catch (...) {
                    sink(std::current_exception()); // shown; the next tick follows the pause
                }
                co_await sleepFor(pause, token);
            }
        },
        errorSink());
}

} // namespace vellandor
