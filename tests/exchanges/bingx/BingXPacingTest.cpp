// BingX's public endpoints are limited per address, whichever part of the desk reads them: the
// adapter's poll, the watchlist, a depth window, the chart and the arbitrage feed reading the fake at once
// must reach it no faster than the venue allows on each endpoint; a read still waiting for its
// turn when its owner goes is never sent.

#include "exchanges/bingx/BingXLiveExchange.h"
#include "fakes/bingx/FakeBingX.h"
#include "services/CandleBook.h"
#include "services/EndpointPacing.h"
#include "services/TickerBook.h"
#include "services/arb/ArbClients.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>

using namespace vellandor;
using namespace vellandor::test;
using namespace std::chrono_literals;

namespace {

LivePeriods fastPeriods()
{
    LivePeriods p;
    p.poll = 40ms; // far below the venue's limit: only the shared pacing keeps the reads apart
    p.ping = 60s;
    p.reconnect = 50ms;
    return p;
}


// Runs `read` again and again, with no pause of its own, until `stop` is cancelled; counts the
// reads that completed (failed ones too).
void readWithoutPause(std::function<QCoro::Task<void>(CancelTokenPtr)> read, CancelTokenPtr stop,
                      std::shared_ptr<int> done)
{
    detach(
        [read = std::move(read), stop, done]() -> QCoro::Task<void> {
            while (!stop->isCancelled()) {
                try {
                    co_await read(stop);
                } catch (...) {
                }
                ++*done;
                // One pass of the loop so a refused read cannot spin without yielding.
                co_await sleepFor(0ms, stop);
            }
        },
        {});
}

// The closest two turns come, in milliseconds (a large number for fewer than two).
qint64 closestGap(const std::vector<EndpointPacing::Instant> &turns)
{
    qint64 least = std::numeric_limits<qint64>::max();
    for (std::size_t i = 1; i < turns.size(); ++i)
        least = std::min<qint64>(
            least, std::chrono::duration_cast<std::chrono::milliseconds>(turns[i] - turns[i - 1]).count());
    return least;
}

} // namespace

TEST(BingXPacing, EverySenderSharesOneTurnPerEndpoint)
{
    FakeBingX fake;
    fake.scriptPublic();
    const QString klinesPath = QStringLiteral("/openApi/swap/v3/quote/klines");
    fake.http.setReply("GET", klinesPath, FakeReply::json(fixture(QStringLiteral("venues/bingx/klines_list.json"))));
    const VenueEndpoints hosts = fake.endpoints();
    auto clock = std::make_shared<ManualClock>(1700000000.5);

    // The trading adapter, public (its poll reads depth, premium index and, with no stream book,
    // the 24-hour ticker).
    auto adapter = BingXLiveExchange::create(hosts, fastPeriods(), clock);
    await(adapter->connect("BTCUSDT", std::nullopt));

    auto stop = makeToken();
    auto watchlistReads = std::make_shared<int>(0);
    auto depthWindowReads = std::make_shared<int>(0);
    auto arbReads = std::make_shared<int>(0);
    // The watchlist: the all-contracts ticker.
    readWithoutPause(
        [hosts](CancelTokenPtr token) -> QCoro::Task<void> {
            // (The list is built outside the co_await: GCC mishandles braced lists inside one.)
            const QStringList watched{QStringLiteral("BTCUSDT"), QStringLiteral("ETHUSDT")};
            co_await TickerBook::fetch(ExchangeID::bingx, watched, hosts, token);
        },
        stop, watchlistReads);
    // A depth window: depth and ticker of one contract.
    readWithoutPause(
        [hosts, clock](CancelTokenPtr token) -> QCoro::Task<void> {
            co_await TickerBook::fetchBook(ExchangeID::bingx, QStringLiteral("BTCUSDT"), hosts, token, clock);
        },
        stop, depthWindowReads);
    // The arbitrage feed: the premium index of every contract.
    auto arb = std::make_shared<BingXArbPublicClient>(hosts, clock);
    readWithoutPause(
        [arb](CancelTokenPtr token) -> QCoro::Task<void> {
            const QStringList watched{QStringLiteral("BTCUSDT")};
            co_await arb->connect(watched, token);
        },
        stop, arbReads);

    // The chart's candle reader.
    auto candleReads = std::make_shared<int>(0);
    readWithoutPause(
        [hosts](CancelTokenPtr token) -> QCoro::Task<void> {
            co_await CandleBook::fetch(ExchangeID::bingx, QStringLiteral("BTCUSDT"), ChartInterval::m1, 120, hosts,
                                       token);
        },
        stop, candleReads);

    const QStringList limited{bingx::depthPath, bingx::tickerPath, bingx::premiumPath, klinesPath};
    const bool enough = spinUntil([&] {
        for (const QString &path : limited)
            if (fake.arrivals(path).size() < 5)
                return false;
        return *watchlistReads > 0 && *depthWindowReads > 0 && *arbReads > 0 && *candleReads > 0
               && adapter->runtime()->pollPasses() > 0;
    });
    stop->cancel();
    await(adapter->disconnect());
    drainEvents();
    ASSERT_TRUE(enough) << "depth " << fake.arrivals(bingx::depthPath).size() << ", ticker "
                        << fake.arrivals(bingx::tickerPath).size() << ", premium index "
                        << fake.arrivals(bingx::premiumPath).size() << ", candles "
                        << fake.arrivals(klinesPath).size() << "; reads: watchlist " << *watchlistReads
                        << ", depth window " << *depthWindowReads << ", arbitrage " << *arbReads << ", candles "
                        << *candleReads << ", poll "
                        << adapter->runtime()->pollPasses();

    // Every read the venue saw left on a turn of the shared pacing (none went round it), and the
    // turns lie the documented second apart and a little more. (Arrival times at the fake are not
    // compared: on a loaded machine the fake can note one arrival late and the next on time.)
    const qint64 documented =
        std::chrono::duration_cast<std::chrono::milliseconds>(*EndpointPacing::documentedInterval(bingx::depthPath))
            .count();
    for (const QString &path : limited) {
        SCOPED_TRACE(path.toStdString());
        const auto turns = EndpointPacing::shared().turnsGiven(hosts.restUrl(path));
        EXPECT_GE(closestGap(turns), documented + EndpointPacing::jitterMargin.count());
        EXPECT_LE(fake.arrivals(path).size(), qsizetype(turns.size()));
        EXPECT_GE(fake.arrivals(path).size(), 5);
    }
}

TEST(BingXPacing, AReadWaitingForItsTurnIsNeverSentOnceCancelled)
{
    FakeBingX fake;
    fake.scriptPublic();
    const VenueEndpoints hosts = fake.endpoints();
    const QUrl tickerEndpoint = hosts.restUrl(bingx::tickerPath);
    const QUrl depthEndpoint = hosts.restUrl(bingx::depthPath);
    EndpointPacing &pacing = EndpointPacing::shared();
    // Turns held this far off are never reached while a test runs, however long the machine
    // stalls between a read starting to wait and its cancel; released by setting them to now.
    const auto farOff = [] { return std::chrono::steady_clock::now() + 1h; };
    const auto now = [] { return std::chrono::steady_clock::now(); };

    // A watchlist read that must wait for its turn, cancelled while it waits (the window closed):
    // it ends as cancelled and the venue never sees it.
    pacing.holdUntil(tickerEndpoint, farOff());
    auto closed = makeToken();
    bool cancelledSeen = false;
    bool finished = false;
    detach(
        [&]() -> QCoro::Task<void> {
            try {
                const QStringList watched{QStringLiteral("BTCUSDT")};
                co_await TickerBook::fetch(ExchangeID::bingx, watched, hosts, closed);
            } catch (const Cancelled &) {
                cancelledSeen = true;
            }
            finished = true;
        },
        {});
    ASSERT_TRUE(spinUntil([&] { return pacing.waiting(tickerEndpoint) == 1; }));
    closed->cancel();
    ASSERT_TRUE(spinUntil([&] { return finished; }));
    EXPECT_TRUE(cancelledSeen);
    EXPECT_EQ(pacing.waiting(tickerEndpoint), 0);
    // Once the turn comes, a later read is the only one the venue sees.
    pacing.holdUntil(tickerEndpoint, now());
    await(TickerBook::fetch(ExchangeID::bingx, QStringList{"BTCUSDT"}, hosts));
    drainEvents();
    EXPECT_EQ(fake.http.requestCount(bingx::tickerPath), 1);

    // The adapter's poll waiting for the depth turn when the adapter disconnects: nothing more
    // reaches the venue from it. The turn is held off once the connect (whose own read takes a
    // depth turn) has ended, so the poll's next depth read must wait, however the poll's other
    // reads pace it: left to the documented interval alone, the poll's wait on the ticker turn
    // can outlast the depth interval, and the depth read would never have to wait.
    auto adapter = BingXLiveExchange::create(hosts, fastPeriods(), std::make_shared<ManualClock>(1700000000.5));
    await(adapter->connect("BTCUSDT", std::nullopt));
    pacing.holdUntil(depthEndpoint, farOff());
    ASSERT_TRUE(spinUntil([&] { return pacing.waiting(depthEndpoint) == 1; }));
    const int depthBeforeDisconnect = fake.http.requestCount(bingx::depthPath);
    await(adapter->disconnect());
    drainEvents();
    EXPECT_EQ(pacing.waiting(depthEndpoint), 0);
    EXPECT_EQ(fake.http.requestCount(bingx::depthPath), depthBeforeDisconnect);
    // A depth window's read after the disconnect takes the next turn and is the only one.
    pacing.holdUntil(depthEndpoint, now());
    await(TickerBook::fetchBook(ExchangeID::bingx, QStringLiteral("BTCUSDT"), hosts));
    drainEvents();
    EXPECT_EQ(fake.http.requestCount(bingx::depthPath), depthBeforeDisconnect + 1);
    EXPECT_FALSE(adapter->runtime()->pollRunning());
}
