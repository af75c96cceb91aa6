// The candle feed of the expanded chart: one load at each start, a reload after every pause,
// results for another venue, contract or interval dropped, and the open candle painted from the
// market after every pull.

#include "app/AppModel.h"

#include "services/CandleBook.h"
#include "services/VenueEndpoints.h"

namespace vellandor {

namespace {

// The public candle fetcher, for a model given none.
auto candleFetcher(const decltype(AppModelServices::fetchCandles) &given)
{
    if (given)
        return given;
    return decltype(AppModelServices::fetchCandles)(
        [](ExchangeID venue, QString symbol, ChartInterval interval, int limit, CancelTokenPtr cancel) {
            return CandleBook::fetch(venue, std::move(symbol), interval, limit, VenueEndpoints::defaults(venue),
                                     std::move(cancel));
        });
}

} // namespace

void AppModel::toggleChartExpanded()
{
    m_chartExpanded = !m_chartExpanded;
    emit chartExpandedChanged();
    if (m_chartExpanded) {
        startCandleFeed(m_candles.empty());
        return;
    }
    m_slots.cancel(candleTaskSlot);
    m_slots.cancel(candlePollSlot);
    ++m_candleGeneration; // the cancelled load leaves the flag alone
    setCandlesLoading(false);
}

void AppModel::reloadCandles()
{
    if (m_chartExpanded)
        startCandleFeed(true);
}

void AppModel::startCandleFeed(bool force)
{
    if (!m_chartExpanded)
        return;
    m_slots.cancel(candleTaskSlot);
    m_slots.cancel(candlePollSlot);
    const ExchangeID venue = m_exchange;
    const QString symbol = m_instrument.symbol;
    const ChartInterval interval = m_chartInterval;
    const quint64 generation = ++m_candleGeneration;
    const auto fetch = candleFetcher(m_services.fetchCandles);
    setCandlesLoading(true);
    QPointer<AppModel> self(this);

    m_slots.start(
        candleTaskSlot,
        [self, venue, symbol, interval, force, generation, fetch](CancelTokenPtr token) -> QCoro::Task<void> {
            std::optional<std::vector<Candle>> result;
            std::exception_ptr failure;
            try {
                result = co_await fetch(venue, symbol, interval, candleLimit, token);
            } catch (...) {
                failure = std::current_exception();
            }
            if (!self)
                co_return;
            if (!token->isCancelled()) {
                if (result) {
                    if (self->m_exchange == venue && self->m_instrument.symbol == symbol
                        && self->m_chartInterval == interval) {
                        self->setCandles(*result);
                        self->paintLiveCandle();
                    }
                } else if (force || self->m_candles.empty()) {
                    self->setLastError(self->t(QStringLiteral("error.candles"), {self->localizeError(failure)}));
                }
            }
            // A load superseded by a newer start leaves the flag to the newer one.
            if (self->m_candleGeneration == generation)
                self->setCandlesLoading(false);
        },
        errorSink());

    const auto pause = m_periods.candles;
    m_slots.start(
        candlePollSlot,
        [self, pause, fetch, sink = errorSink()](CancelTokenPtr token) -> QCoro::Task<void> {
            // Anything but a failed reload (which is silent) is shown; the poll goes on. (Named
            // before the co_await: GCC 12 mishandles temporaries with captures inside one.)
            const std::function<QCoro::Task<void>()> reload = [self, fetch, token]() -> QCoro::Task<void> {
                if (!self)
                    co_return;
                const ExchangeID venue = self->m_exchange;
                const QString symbol = self->m_instrument.symbol;
                const ChartInterval interval = self->m_chartInterval;
                std::optional<std::vector<Candle>> result;
                try {
                    result = co_await fetch(venue, symbol, interval, candleLimit, token);
                } catch (const std::exception &) {
                    // A failed reload is silent; the next one follows after the pause.
                }
                if (!self || token->isCancelled())
                    co_return;
                if (result && self->m_exchange == venue && self->m_instrument.symbol == symbol
                    && self->m_chartInterval == interval) {
                    self->setCandles(*result);
                    self->paintLiveCandle();
                }
            };
            while (self && !token->isCancelled()) {
                co_await sleepFor(pause, token);
                if (!self || token->isCancelled())
                    break;
                co_await survivePass(reload, token, sink);
            }
        },
        errorSink());
}

void AppModel::paintLiveCandle()
{
    if (!m_chartExpanded || m_candles.empty())
        return;
    const double price = m_ticker.last > 0 ? m_ticker.last : m_ticker.mark;
    if (!(price > 0))
        return;
    CandleBook::applyLive(price, 0, m_candles, m_chartInterval, now());
    emit candlesChanged();
}

} // namespace vellandor
