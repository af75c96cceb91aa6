#pragma once
// A busy Bybit on 127.0.0.1 for the soak and start-up programs: the public linear stream (book
// deltas, trades and tickers at a set rate) and the public REST paths the desk polls (book,
// tickers, recent trades, contract list, candles), in Bybit's own shapes. It runs on its own
// thread with its own event loop, so the GUI thread it serves carries only the desk's work, and
// it keeps no record of what it served: its memory stays flat however long it runs.

#include "services/VenueEndpoints.h"

#include <QObject>
#include <QThread>

#include <memory>

namespace vellandor::soak {

class LoopbackVenue;

class LoopbackBybit {
public:
    // `framesPerSecond` book deltas and as many trade frames a second (0: no stream pushes;
    // snapshots on subscribe and the REST answers only).
    explicit LoopbackBybit(int framesPerSecond);
    ~LoopbackBybit();
    LoopbackBybit(const LoopbackBybit &) = delete;
    LoopbackBybit &operator=(const LoopbackBybit &) = delete;

    // Every host of the venue (REST, stream, demo) on this loopback server.
    VenueEndpoints endpoints() const { return m_endpoints; }

    // Frames pushed and REST requests answered so far (any thread).
    quint64 framesSent() const;
    quint64 requestsAnswered() const;

private:
    QThread m_thread;
    LoopbackVenue *m_venue = nullptr; // lives on m_thread
    VenueEndpoints m_endpoints;
};

} // namespace vellandor::soak
