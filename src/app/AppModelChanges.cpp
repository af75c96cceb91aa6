// Venue, contract and mode changes, and the per-venue contract list with its cache and the
// built-in fallback.

#include "app/AppModel.h"

#include "services/FlowBook.h"
#include "services/PaperEngine.h"
#include "services/RiskGuard.h"

#include <algorithm>

namespace vellandor {

void AppModel::clearLocalDeskState()
{
    // The desk leaves its market: no route taken on it holds again, even if the desk comes back.
    ++m_marketGeneration;
    m_liveTriggers.clear();
    m_liveTriggerPrevRef = 0;
    // A live trail belongs to the position of the market it was armed for, which the desk leaves:
    // it ends, and the ticket's switches stop showing it on.
    // An order still on its way or lost that was sent with a trail would have armed it here: it
    // will not be trailed once placed, so the switches no longer show a trail either.
    MarketRef trailed = m_liveTrailMarket;
    const std::optional<MarketRef> pendingTrail = m_ledger.pendingTrail(m_marketGeneration - 1);
    if (trailed.symbol.isEmpty() && pendingTrail)
        trailed = *pendingTrail;
    if (m_liveTrailTPOffset || m_liveTrailSLOffset || pendingTrail)
        endLiveTrail(t(QStringLiteral("error.trailEnded"), {trailed.symbol, displayName(trailed.venue)}));
    else
        endLiveTrail({});
    setCandles({});
    // A switch still on reads on over whatever position the next market holds: said once it is read
    // (and again on coming back, whatever was said there before).
    m_trailSwitchesUnsaid = true;
    m_untrailedSaidFor.reset();
    // A held live order belongs to the venue, contract and route it was entered for.
    setPendingLiveConfirm(std::nullopt);
    // Whether each of the desk's own orders can be checked follows the venue and mode shown.
    if (!m_ledger.empty())
        unknownOrdersMoved();
}

void AppModel::clearMarketState()
{
    m_bookMarket = {};
    setBook({});
    setTicker(Ticker{});
    m_flowBook->reset();
    syncFlow();
}

void AppModel::resetShownAccount()
{
    m_liveAnswered = false;
    setLiveAccountUnread(m_mode == TradingMode::live);
    clearMarketState();
    if (m_mode == TradingMode::paper) {
        pullPaper(); // the paper account is on hand: it shows at once
    } else {
        // Until the venue's own account read arrives (apply), live mode has nothing to show.
        setPositions({});
        setOrders({});
        setBalance(Balance{});
        setFills({});
        // The contract's watchlist row followed the book just dropped; the next quote poll or
        // the venue's own book fills it again.
        if (m_watchQuotes.erase(m_instrument.symbol) > 0)
            emit watchQuotesChanged();
    }
    syncLiveNotConnected();
}

void AppModel::syncLiveNotConnected()
{
    setLiveNotConnected(m_mode == TradingMode::live
                        && (!m_liveAnswered || m_connection == ConnectionState::error));
}

void AppModel::changeExchange(ExchangeID venue)
{
    if (venue == m_exchange)
        return;
    // The list on hand is the leaving venue's (the built-in one when none came yet).
    if (!m_instrumentsVenue)
        m_instrumentsVenue = m_exchange;
    setExchange(venue);
    setLastError(std::nullopt);
    clearLocalDeskState();
    // Another venue is another account: the guard follows that account's own day.
    if (m_mode == TradingMode::live)
        followRiskAccount(riskAccount());
    // The same symbol on another venue is another market: the paper engine must not fill from,
    // and the desk must not show or click, the old venue's book until the new one arrives.
    m_paper->forgetMarket();
    // The old venue's adapter and its pump stop now, not when the new venue's contract list has
    // come: until then nothing may trade through the old one or show its book under the new
    // venue's name. A reconnection still under way gives way too.
    ++m_connectGeneration;
    m_slots.cancel(tickTaskSlot);
    m_slots.cancel(livePumpSlot);
    m_linkedAdapter.reset();
    dropAdapter(std::exchange(m_live, nullptr));
    setConnection(ConnectionState::connecting);
    clearMarketState();
    if (m_mode == TradingMode::live)
        resetShownAccount(); // another venue is another account
    loadWatchlist();
    startWatchQuotePoll();
    refreshKeyFlag();
    QPointer<AppModel> self(this);
    runAction([self, venue]() -> QCoro::Task<void> {
        if (!self)
            co_return;
        co_await self->rereadKeys(); // the flag from the keyring as it is now, not as it was
        if (!self || self->exchange() != venue)
            co_return;
        co_await self->refreshInstruments(venue);
        if (!self || self->exchange() != venue)
            co_return; // a later venue change has its own reconnection
        co_await self->reconnectCurrent();
    });
    updateStatus();
}

void AppModel::changeSymbol(const Instrument &target)
{
    if (target.symbol == m_instrument.symbol && target.tickSize == m_instrument.tickSize)
        return;
    applyInstrument(target, true);
    clearLocalDeskState();
    clearMarketState();
    if (m_mode == TradingMode::paper)
        pullPaper();
    QPointer<AppModel> self(this);
    runAction([self]() -> QCoro::Task<void> {
        if (self)
            co_await self->reconnectCurrent();
    });
    updateStatus();
}

void AppModel::changeMode(TradingMode newMode)
{
    // The newest request wins, even one for the mode already shown over a live switch still
    // reading the keyring.
    const quint64 request = ++m_modeRequest;
    if (newMode == m_mode)
        return;
    setLastError(std::nullopt);
    if (newMode == TradingMode::live && m_services.keychain) {
        // The keyring is asked afresh: keys added, or a collection unlocked, since the last read
        // count now, and a read that failed then is not taken for "no keys".
        QPointer<AppModel> self(this);
        runAction([self, request]() -> QCoro::Task<void> {
            if (!self)
                co_return;
            const std::optional<QString> cannotLook = co_await self->rereadKeys();
            if (!self || request != self->m_modeRequest || self->m_mode == TradingMode::live)
                co_return; // a later mode change has its own answer
            if (!self->m_hasKeysForSelection) {
                // The prompt says there are no keys; it must not when the keyring could not be asked.
                if (cannotLook)
                    self->setLastError(*cannotLook);
                else
                    self->setShowMissingKeys(true);
                co_return;
            }
            self->applyModeChange(TradingMode::live);
        });
        return;
    }
    if (newMode == TradingMode::live) {
        refreshKeyFlag();
        if (!m_hasKeysForSelection) {
            setShowMissingKeys(true);
            return;
        }
    }
    applyModeChange(newMode);
}

void AppModel::applyModeChange(TradingMode newMode)
{
    setMode(newMode);
    // A live period may have changed the contract while the paper engine kept its own; back in
    // paper mode the engine must trade the contract whose public book it is about to be fed.
    if (newMode == TradingMode::paper && !(m_paper->instrument() == m_instrument))
        m_paper->setInstrument(m_instrument);
    clearLocalDeskState();
    // The paper wallet and the venue's wallet are different accounts: the guard follows the day of
    // the one the desk now trades, a halt of either standing for as long as that day.
    followRiskAccount(riskAccount());
    resetShownAccount();
    QPointer<AppModel> self(this);
    runAction([self]() -> QCoro::Task<void> {
        if (self)
            co_await self->reconnectCurrent();
    });
    updateStatus();
}

void AppModel::openKeysFromMissingPrompt()
{
    setShowMissingKeys(false);
    setShowKeys(true);
}

void AppModel::reloadInstruments()
{
    m_instrumentCache.erase(m_exchange);
    QPointer<AppModel> self(this);
    runAction([self]() -> QCoro::Task<void> {
        if (self)
            co_await self->refreshInstruments(self->exchange());
    });
}

QCoro::Task<void> AppModel::refreshInstruments(ExchangeID venue)
{
    QPointer<AppModel> self(this);
    if (auto it = m_instrumentCache.find(venue); it != m_instrumentCache.end() && !it->second.empty()) {
        applyInstrumentList(it->second, m_instrument.symbol);
        co_return;
    }
    ++m_instrumentFetches;
    setInstrumentsLoading(true);
    std::vector<Instrument> list;
    std::exception_ptr failure;
    try {
        // A copy: the fetch may be a coroutine lambda, which must outlive its run.
        const auto fetch = m_services.fetchInstruments;
        list = co_await fetch(venue);
        if (list.empty())
            throw ExchangeError::api(QStringLiteral("Empty instrument list"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    --m_instrumentFetches;
    if (!failure)
        m_instrumentCache[venue] = list;
    // A list for a venue that is no longer selected must not replace the current one.
    if (venue == m_exchange) {
        if (!failure) {
            applyInstrumentList(list, m_instrument.symbol);
        } else {
            if (m_instrumentCache.find(venue) == m_instrumentCache.end())
                applyInstrumentList(Instrument::catalog(), m_instrument.symbol);
            setStatus(t(QStringLiteral("error.instruments"), {displayName(venue), localizeError(failure)}));
        }
    }
    setInstrumentsLoading(m_instrumentFetches > 0);
}

void AppModel::applyInstrumentList(const std::vector<Instrument> &list, const QString &preferred)
{
    setInstruments(list);
    m_instrumentsVenue = m_exchange;
    const Instrument chosen = Instrument::named(preferred, list);
    applyInstrument(chosen, chosen.symbol != m_instrument.symbol || m_qty <= 0);
}

void AppModel::applyInstrument(const Instrument &target, bool resetQty)
{
    // The ticket's take-profit and stop-loss are prices of the contract they were typed for: on
    // another contract they would send an order with a stop thousands of ticks away (no stop at
    // all) or refuse every order on one side. They go with the contract, as the limit price does.
    if (target.symbol != m_instrument.symbol) {
        setTakeProfitText({});
        setStopLossText({});
    }
    setInstrument(target);
    setSizePresets(target.sizePresetValues(5));
    if (resetQty) {
        setQty(std::max(target.qtyStep, target.defaultQty));
        setLimitPrice(0);
    } else {
        const double q = m_qty > 0 ? m_qty : target.defaultQty;
        setQty(roundToStep(q, target.qtyStep));
    }
    if (m_mode == TradingMode::paper)
        m_paper->setInstrument(target);
}

} // namespace vellandor
