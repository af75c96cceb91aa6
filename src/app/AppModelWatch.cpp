// The per-venue watchlist, its persisted form and the watch-quote poll; the current contract's
// row follows the live market between polls.
//
// In live mode the rows show only what the live venue gave: while the desk is not connected to
// it (`liveNotConnected`) there are no quotes at all, so nothing the paper desk showed (its
// simulated book above all) carries over into live mode as if the venue had said it.

#include "app/AppModel.h"

#include "services/TickerBook.h"
#include "services/VenueEndpoints.h"

namespace vellandor {

QString AppModel::watchlistKey(ExchangeID venue)
{
    return QStringLiteral("vellandor.watchlist.") + rawValue(venue);
}

QStringList AppModel::defaultWatchlist()
{
    return {QStringLiteral("BTCUSDT"), QStringLiteral("ETHUSDT"), QStringLiteral("SOLUSDT"),
            QStringLiteral("XRPUSDT"), QStringLiteral("DOGEUSDT")};
}

void AppModel::loadWatchlist()
{
    // A value of another type reads as absent; an empty list counts as unusable too.
    const std::optional<QStringList> stored = m_services.settings->stringListValue(watchlistKey(m_exchange));
    if (stored && !stored->isEmpty()) {
        QStringList upper;
        upper.reserve(stored->size());
        for (const QString &s : *stored)
            upper.push_back(s.toUpper());
        setWatchlist(upper);
        return; // the stored texts stay as they are until the next add or remove
    }
    setWatchlist(defaultWatchlist());
    persistWatchlist();
}

void AppModel::persistWatchlist()
{
    m_services.settings->setStringList(watchlistKey(m_exchange), m_watchlist);
}

void AppModel::addWatch(const QString &symbol)
{
    const QString s = symbol.toUpper();
    if (s.isEmpty() || m_watchlist.contains(s))
        return;
    m_watchlist.push_back(s);
    emit watchlistChanged();
    persistWatchlist();
    fetchWatchQuotesOnce();
}

void AppModel::removeWatch(const QString &symbol)
{
    const QString s = symbol.toUpper();
    if (m_watchlist.removeAll(s) > 0)
        emit watchlistChanged();
    if (m_watchQuotes.erase(s) > 0)
        emit watchQuotesChanged();
    persistWatchlist();
}

void AppModel::reloadWatchQuotes()
{
    fetchWatchQuotesOnce();
}

void AppModel::fetchWatchQuotesOnce()
{
    QPointer<AppModel> self(this);
    const CancelTokenPtr lifetime = m_lifetime;
    runAction([self, lifetime]() -> QCoro::Task<void> {
        if (self)
            co_await self->refreshWatchQuotes(lifetime);
    });
}

QCoro::Task<void> AppModel::refreshWatchQuotes(CancelTokenPtr token)
{
    const QStringList symbols = m_watchlist;
    // Live without an answer from the venue: nothing on hand is its word, not even what the
    // paper desk showed a moment ago; the first refresh after it answers fills the rows.
    if (symbols.isEmpty() || m_liveNotConnected) {
        setWatchQuotes({});
        co_return;
    }
    setWatchQuotesLoading(true);
    const ExchangeID venue = m_exchange;
    QPointer<AppModel> self(this);
    auto fetch = m_services.fetchWatchQuotes;
    if (!fetch)
        fetch = [](ExchangeID v, QStringList list, CancelTokenPtr cancel) {
            return TickerBook::fetch(v, std::move(list), VenueEndpoints::defaults(v), std::move(cancel));
        };
    std::optional<WatchQuoteMap> result;
    try {
        result = co_await fetch(venue, symbols, token);
    } catch (const std::exception &) {
        // A failed refresh never reaches the trader: the previous quotes stay.
    }
    if (!self)
        co_return;
    if (result && m_exchange == venue && !m_liveNotConnected)
        setWatchQuotes(*result);
    setWatchQuotesLoading(false);
}

void AppModel::startWatchQuotePoll()
{
    // Live mode losing or finding its venue refreshes at once: the rows go blank the moment the
    // desk is not connected, and fill as soon as the venue answers, not at the next pause.
    QObject::connect(this, &AppModel::liveNotConnectedChanged, this, &AppModel::reloadWatchQuotes,
                     Qt::UniqueConnection);
    QPointer<AppModel> self(this);
    const auto pause = m_periods.watch;
    m_slots.start(
        watchPollSlot,
        [self, pause, sink = errorSink()](CancelTokenPtr token) -> QCoro::Task<void> {
            // A failed refresh is silent; anything else is shown, and the poll goes on.
            const std::function<QCoro::Task<void>()> pass = [self, token]() -> QCoro::Task<void> {
                if (self)
                    co_await self->refreshWatchQuotes(token);
            };
            co_await survivePass(pass, token, sink);
            while (self && !token->isCancelled()) {
                co_await sleepFor(pause, token);
                if (!self || token->isCancelled())
                    break;
                co_await survivePass(pass, token, sink);
            }
        },
        errorSink());
}

void AppModel::syncWatchQuoteFromMain()
{
    const QString sym = m_instrument.symbol;
    // Live, before the venue has answered (or once its connection failed), the figures on hand
    // are not its word: the paper engine's simulated book must not become the venue's quote.
    if (!m_watchlist.contains(sym) || m_liveNotConnected)
        return;
    auto it = m_watchQuotes.find(sym);
    WatchQuote q = it != m_watchQuotes.end() ? it->second : WatchQuote{};
    if (m_ticker.last > 0)
        q.last = m_ticker.last;
    if (m_ticker.change24h != 0)
        q.change24h = m_ticker.change24h;
    if (!m_book.bids.empty() && m_book.bids.front().price > 0)
        q.bid = m_book.bids.front().price;
    if (!m_book.asks.empty() && m_book.asks.front().price > 0)
        q.ask = m_book.asks.front().price;
    m_watchQuotes[sym] = q;
    emit watchQuotesChanged();
}

} // namespace vellandor
