#pragma once
// The arbitrage feed: one public quote client per enabled venue, polled in cycles, with copies
// of their snapshots and the venue-by-symbol funding and basis matrix for the window.
//
// Lives on the GUI thread; the arbitrage model owns exactly one and is its only user. Each
// cycle runs every client's connect() side by side and ends when all have returned; the loop
// then pauses (4 s unless injected), so the period is the slowest venue's cycle plus the pause.
// A client absorbs its failed requests: stale data shows only through the cells' `fresh` flag.
// A client that throws all the same does not stop polling: lastError names its venue and the
// failure until a cycle passes without one, and the next cycle asks it again.

#include "models/ArbRecords.h"
#include "platform/Clock.h"
#include "platform/Tasks.h"
#include "services/arb/ArbPublicServing.h"
#include "services/VenueEndpoints.h"

#include <QObject>
#include <QStringList>

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace vellandor {

class ArbFeedHub : public QObject {
    Q_OBJECT
public:
    using ClientFactory = std::function<std::shared_ptr<ArbPublicServing>(ExchangeID)>;

    struct Options {
        // Pause after each poll cycle.
        std::chrono::milliseconds pause{4000};
        // Hosts per venue; a venue not listed uses its real hosts.
        std::map<ExchangeID, VenueEndpoints> endpoints;
        // Source of "now" for the clients' quotes and the matrix's freshness (system clock if null).
        ClockPtr clock;
        // Builds a venue's client; the default builds the venue's public client on `endpoints`.
        ClientFactory makeClient;
        // Time-out of each request of the built-in clients (ArbHTTP::requestTimeout unless set).
        std::chrono::milliseconds requestTimeout = ArbHTTP::requestTimeout;
    };

    // A cell is fresh while its perpetual quote is younger than this.
    static constexpr double freshSeconds = 60;

    explicit ArbFeedHub(QObject *parent = nullptr);
    explicit ArbFeedHub(Options options, QObject *parent = nullptr);
    ~ArbFeedHub() override;

    // binance, bybit, okx, bitget, bingx: the default venues and the filter of configure().
    static const std::vector<ExchangeID> &supportedVenues();
    // The ten majors the hub asks for until configured otherwise.
    static const QStringList &defaultSymbols();

    // Venues not supported are dropped (order and repeats kept), at most five kept; symbols are
    // upper-cased, empty ones dropped. A running loop keeps its lists until the next start();
    // matrix() follows the new venues at once.
    void configure(const std::vector<ExchangeID> &venues, const QStringList &symbols);

    // (Re)starts polling with fresh clients: all previous quotes and caches are dropped.
    void start();
    // Cancels the loop and drops every client with its quotes. lastError() keeps its value.
    // (lastError() is cleared by start() and by a cycle in which no client threw.)
    void stop();

    // One snapshot copy per client (a client that has not published yet gives its empty one);
    // empty while stopped.
    std::map<ExchangeID, ArbVenueSnapshot> snapshots() const;
    // The matrix cells: venue by venue in venues() order (venues with a client only), within a
    // venue the given symbols, or when none are given the sorted union of all perpetual keys.
    std::vector<ArbMatrixCell> matrix(const std::optional<QStringList> &symbols = std::nullopt) const;

    const std::vector<ExchangeID> &venues() const { return m_venues; }
    const QStringList &symbols() const { return m_symbols; }
    bool isRunning() const { return m_running; }
    const std::optional<QString> &lastError() const { return m_lastError; }
    // The failure behind lastError(), for a reader that words it in the trader's language.
    struct Failure {
        ExchangeID venue = ExchangeID::binance;
        std::exception_ptr error;
    };
    const std::optional<Failure> &lastFailure() const { return m_lastFailure; }
    // Cycles completed since construction (every client of the cycle has returned).
    int cyclesCompleted() const { return m_cycles; }

    // One matrix cell from a venue's quotes of one symbol (either may be absent).
    static ArbMatrixCell makeCell(ExchangeID venue, const QString &symbol, const ArbPerpQuote *perp,
                                  const ArbSpotQuote *spot, Date now);

signals:
    // A poll cycle has ended: every client's connect() has returned.
    void cycleFinished(int cycle);

private:
    std::shared_ptr<ArbPublicServing> makeClient(ExchangeID venue) const;
    QCoro::Task<void> pollLoop(CancelTokenPtr token, QStringList symbols);

    Options m_options;
    std::vector<ExchangeID> m_venues;
    QStringList m_symbols;
    std::map<ExchangeID, std::shared_ptr<ArbPublicServing>> m_clients;
    TaskSlot m_pollTask;
    std::optional<QString> m_lastError;
    std::optional<Failure> m_lastFailure;
    bool m_running = false;
    int m_cycles = 0;
};

} // namespace vellandor
