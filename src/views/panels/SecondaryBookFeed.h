#pragma once
// The book and ticker of one symbol for a secondary depth window, polled from the public REST
// interface of one venue while the window is shown. Its copies are the window's own and never
// reach the desk model. No widgets: the window shows what this holds and tests drive it alone.

#include "models/Records.h"
#include "platform/Clock.h"
#include "platform/Tasks.h"
#include "services/TickerBook.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

namespace vellandor {

class SecondaryBookFeed : public QObject {
    Q_OBJECT
public:
    // One fetch of the book and ticker of a symbol on a venue; throws on failure.
    using Fetch = std::function<QCoro::Task<TickerBook::BookAndTicker>(ExchangeID, QString, CancelTokenPtr)>;
    static constexpr std::chrono::milliseconds defaultPeriod{700};

    // An empty `fetch` reads the venues' real hosts; a null clock is the system clock.
    explicit SecondaryBookFeed(QString symbol, Fetch fetch = {}, std::chrono::milliseconds period = defaultPeriod,
                               ClockPtr clock = {}, QObject *parent = nullptr);
    ~SecondaryBookFeed() override;

    // Restarts the loop on `venue`: the previous loop is cancelled, the book and ticker on
    // screen stay until the new loop's first success replaces them.
    void start(ExchangeID venue);
    // Cancels the loop; the shown state stays.
    void stop();
    bool isRunning() const { return m_slot.isRunning(); }

    const QString &symbol() const { return m_symbol; }
    const OrderBook &book() const { return m_book; }
    const Ticker &ticker() const { return m_ticker; }
    // A loop was started and no outcome has arrived since.
    bool loading() const { return m_loading; }
    // The text of the last failed fetch, until the next start or success.
    const std::optional<QString> &error() const { return m_error; }
    // That failure itself (null while error() is empty), for a reader that words it in the
    // trader's language.
    const std::exception_ptr &failure() const { return m_failure; }
    // The venue the shown book came from; absent before the first success.
    std::optional<ExchangeID> bookVenue() const { return m_bookVenue; }
    // The venue of the running (or last) loop.
    std::optional<ExchangeID> venue() const { return m_venue; }

signals:
    void changed();

private:
    QCoro::Task<void> loop(ExchangeID venue, CancelTokenPtr token);

    QString m_symbol;
    Fetch m_fetch;
    std::chrono::milliseconds m_period;
    ClockPtr m_clock;
    OrderBook m_book;
    Ticker m_ticker;
    bool m_loading = true;
    std::optional<QString> m_error;
    std::exception_ptr m_failure;
    std::optional<ExchangeID> m_bookVenue;
    std::optional<ExchangeID> m_venue;
    TaskSlot m_slot;
};

} // namespace vellandor
