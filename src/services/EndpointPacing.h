#pragma once
// One pacing for every public read of a rate-limited venue endpoint, whoever sends it.
//
// BingX limits each public market endpoint to one request per second per IP address, and
// answers repeated excess with a ban of the address. The adapter's poll, the watchlist, the depth
// windows, the candle reader, the contract list and the arbitrage feed each read some of those
// endpoints on their own schedule; a pause inside any one of them cannot keep them apart. So every
// one of those reads passes through this process-wide table first: per endpoint (scheme, host,
// port and path) the time the last request left, and a read leaves only once the endpoint's
// interval has passed since then.
//
// Waiting happens on the event loop (a precise single-shot timer per waiting read), never by
// blocking a thread. A waiting read whose token is cancelled ends with Cancelled and is never
// sent. Nothing is queued beyond the reads that are waiting right now: each waits in its own
// coroutine, so the waiting reads are bounded by the senders' own loops (each sends its next read
// of an endpoint only after the previous one ended).
//
// Endpoints with no documented limit (every other venue's, and BingX's signed account calls)
// pass at once and leave no trace in the table.

#include "platform/Tasks.h"

#include <QString>
#include <QUrl>
#include <QCoro/QCoroTask>

#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace vellandor {

class EndpointPacing {
public:
    using Interval = std::chrono::milliseconds;
    using Instant = std::chrono::steady_clock::time_point;

    // The pacing every sender in the process shares.
    static EndpointPacing &shared();

    // BingX's documented least interval between two reads of `path` from one address, for the
    // public market endpoints the desk reads (one read per second each); nothing for any other
    // path.
    static std::optional<Interval> documentedInterval(const QString &path);

    // Waits on the event loop until a request to `url`'s endpoint may leave, and takes that turn
    // (the next read of the endpoint waits a whole interval from now). Returns at once for an
    // endpoint without a limit. True when the read had to wait. Throws Cancelled (and takes no
    // turn) when `cancel` fires first.
    QCoro::Task<bool> awaitTurn(QUrl url, CancelTokenPtr cancel);

    // awaitTurn, then `url` as it should leave: after a wait, a "timestamp" query value (BingX's
    // public reads carry the time they were made, checked against a receive window) moved on by
    // the time waited, so the window counts from the moment the request leaves. A read that did
    // not wait leaves exactly as built.
    QCoro::Task<QUrl> paced(QUrl url, CancelTokenPtr cancel);

    // Sets the next turn at `url`'s limited endpoint to `when` (later or sooner than it was): no
    // read of it leaves before then. A read already waiting checks again when its own wait ends,
    // so a later turn holds it on and a sooner one lets it go at its old time. Holds an endpoint
    // quiet for as long as a caller needs (a venue's back-off, a test that must know a read
    // waits), whatever the machine's speed. Does nothing for an endpoint without a limit.
    void holdUntil(const QUrl &url, Instant when);

    // Reads waiting for their turn right now at `url`'s endpoint.
    int waiting(const QUrl &url) const;
    // The times the last turns at `url`'s endpoint were given, oldest first (the last 64).
    std::vector<Instant> turnsGiven(const QUrl &url) const;

    // Added to every documented interval: two requests that leave a second apart can arrive
    // closer than that (the first one late on a new connection, the second on a warm one), and the
    // venue counts arrivals.
    static constexpr Interval jitterMargin{100};

private:
    // An endpoint: scheme, host and port, and the path.
    using Key = std::pair<QString, QString>;
    static Key keyOf(const QUrl &url);

    std::map<Key, Instant> m_nextTurn;
    std::map<Key, int> m_waiting;
    std::map<Key, std::deque<Instant>> m_given;
};

} // namespace vellandor
