// Replacing and connecting the one venue adapter: a public feed for the paper engine (with the
// simulated book as its fallback) or a signed live connection.
//
// Reconnections may overlap (a second change while the first still awaits its adapter). Each
// takes a generation number; only the newest one installs an adapter and starts a loop, and
// every adapter it replaces or abandons is disconnected.

#include "app/AppModel.h"

#include "services/KeychainStore.h"
#include "services/PaperEngine.h"
#include "services/RiskGuard.h"

namespace vellandor {

QCoro::Task<void> AppModel::reconnectCurrent()
{
    const quint64 generation = ++m_connectGeneration;
    if (m_mode == TradingMode::live)
        co_await reconnectIfLive(generation);
    else
        co_await reconnectPaperFeed(generation);
}

QCoro::Task<bool> AppModel::releaseAdapterForReconnect(quint64 generation)
{
    QPointer<AppModel> self(this);
    m_slots.cancel(tickTaskSlot);
    m_slots.cancel(livePumpSlot);
    m_linkedAdapter.reset();
    if (ExchangePtr old = std::exchange(m_live, nullptr)) {
        co_await old->disconnect();
        if (!self || superseded(generation))
            co_return false;
    }
    setConnection(ConnectionState::connecting);
    setStatus(t(QStringLiteral("status.connecting"), {displayName(m_exchange)}));
    co_return true;
}

QCoro::Task<void> AppModel::reconnectPaperFeed(quint64 generation)
{
    QPointer<AppModel> self(this);
    const bool released = co_await releaseAdapterForReconnect(generation);
    if (!released || !self)
        co_return;
    const ExchangePtr adapter = m_services.adapterFactory ? m_services.adapterFactory(m_exchange) : nullptr;
    m_live = adapter;
    m_liveMarket = currentMarket();
    bool connected = false;
    if (adapter) {
        try {
            co_await adapter->connect(m_instrument.symbol, std::nullopt);
            connected = true;
        } catch (...) {
        }
    }
    if (!self) {
        if (connected)
            dropAdapter(adapter);
        co_return;
    }
    if (superseded(generation)) {
        // A newer reconnection or a stop owns the desk now; this adapter must not keep a socket
        // open (a stop's disconnect may have come before the connect finished).
        if (connected)
            dropAdapter(adapter);
        co_return;
    }
    if (connected) {
        setConnection(ConnectionState::connected);
        startPaperPump();
        if (m_chartExpanded)
            startCandleFeed(true);
        co_await pullPaperMarket();
        if (!self || superseded(generation))
            co_return;
        updateStatus();
        co_return;
    }
    // The public feed failed: drop the adapter and trade on the simulated book.
    m_live = nullptr;
    setConnection(ConnectionState::connected);
    startSimulatedTickFallback();
    if (m_chartExpanded)
        startCandleFeed(true);
    pullPaper();
    updateStatus();
}

QCoro::Task<void> AppModel::reconnectIfLive(quint64 generation)
{
    QPointer<AppModel> self(this);
    if (m_mode != TradingMode::live)
        co_return;
    const bool released = co_await releaseAdapterForReconnect(generation);
    if (!released || !self)
        co_return;
    // Every live connection starts without its account: until its own read answers, the wallet
    // and the risk day are unknown (a dash), never the last connection's figures nor a wallet of 0.
    setLiveAccountUnread(true);
    std::optional<Credentials> creds;
    try {
        // Read afresh on every attempt: a keyring locked at the last read may be open now.
        if (m_services.keychain)
            creds = co_await m_services.keychain->loadFresh(m_exchange);
    } catch (const std::exception &e) {
        if (!self || superseded(generation))
            co_return;
        // The keyring is unavailable or its item unreadable: say so rather than "no keys".
        m_live = nullptr;
        setConnection(ConnectionState::error);
        const QString text = localizeError(e);
        setLastError(text);
        setStatus(text);
        co_return;
    }
    if (!self || superseded(generation))
        co_return;
    if (!creds || creds->apiKey.isEmpty() || creds->apiSecret.isEmpty()) {
        m_live = nullptr;
        setConnection(ConnectionState::error);
        const QString text = localizeError(ExchangeError::missingCredentials());
        setLastError(text);
        setStatus(text);
        co_return;
    }
    // The keys read afresh name the account (demo or real) the guard follows.
    followRiskAccount(liveRiskAccount(m_exchange, creds->testnet));
    const ExchangePtr adapter = m_services.adapterFactory ? m_services.adapterFactory(m_exchange) : nullptr;
    if (!adapter) {
        setConnection(ConnectionState::error);
        const QString text = localizeError(ExchangeError::notImplemented(QStringLiteral("Not connected")));
        setLastError(text);
        setStatus(text);
        co_return;
    }
    m_live = adapter;
    m_liveMarket = currentMarket();
    std::exception_ptr failure;
    try {
        co_await adapter->connect(m_instrument.symbol, creds);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        if (!failure)
            dropAdapter(adapter);
        co_return;
    }
    if (superseded(generation)) {
        if (m_live != adapter || !failure)
            dropAdapter(adapter);
        co_return;
    }
    if (failure) {
        // The adapter stays held, unconnected and never traded through; the next reconnection
        // disconnects it.
        setConnection(ConnectionState::error);
        const QString text = localizeError(failure);
        setLastError(text);
        setStatus(text);
        co_return;
    }
    m_linkedAdapter = adapter;
    setConnection(ConnectionState::connected);
    startLivePump();
    if (m_chartExpanded)
        startCandleFeed(true);
    co_await pullLive();
    if (!self || superseded(generation))
        co_return;
    updateStatus();
}

} // namespace vellandor
