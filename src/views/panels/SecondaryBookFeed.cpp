#include "views/panels/SecondaryBookFeed.h"

#include "services/VenueEndpoints.h"

#include <QPointer>

namespace vellandor {

SecondaryBookFeed::SecondaryBookFeed(QString symbol, Fetch fetch, std::chrono::milliseconds period, ClockPtr clock,
                                     QObject *parent)
    : QObject(parent)
    , m_symbol(std::move(symbol))
    , m_fetch(std::move(fetch))
    , m_period(period)
    , m_clock(clock ? std::move(clock) : Clock::system())
{
    if (!m_fetch)
        m_fetch = [](ExchangeID venue, QString sym, CancelTokenPtr token) {
            return TickerBook::fetchBook(venue, std::move(sym), VenueEndpoints::defaults(venue), std::move(token));
        };
    const Date now = m_clock->now();
    m_book.ts = now;
    m_ticker = Ticker::idle(now);
}

SecondaryBookFeed::~SecondaryBookFeed()
{
    m_slot.cancel();
}

void SecondaryBookFeed::start(ExchangeID venue)
{
    m_slot.cancel();
    m_loading = true;
    m_error.reset();
    m_failure = nullptr;
    m_venue = venue;
    emit changed();
    QPointer<SecondaryBookFeed> self(this);
    m_slot.start([self, venue](CancelTokenPtr token) -> QCoro::Task<void> {
        if (self)
            co_await self->loop(venue, token);
    });
}

void SecondaryBookFeed::stop()
{
    m_slot.cancel();
}

QCoro::Task<void> SecondaryBookFeed::loop(ExchangeID venue, CancelTokenPtr token)
{
    QPointer<SecondaryBookFeed> self(this);
    // Copies: the window may go while a fetch is in flight.
    const Fetch fetch = m_fetch;
    const QString symbol = m_symbol;
    const auto period = m_period;
    while (!token->isCancelled()) {
        std::optional<TickerBook::BookAndTicker> fetched;
        std::exception_ptr failure;
        try {
            fetched = co_await fetch(venue, symbol, token);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self || token->isCancelled())
            co_return;
        if (fetched) {
            m_book = std::move(fetched->book);
            m_ticker = fetched->ticker;
            m_bookVenue = venue;
            m_error.reset();
            m_failure = nullptr;
        } else {
            m_error = exceptionText(failure);
            m_failure = failure;
        }
        m_loading = false;
        emit changed();
        co_await sleepFor(period, token);
        if (!self)
            co_return;
    }
}

} // namespace vellandor
