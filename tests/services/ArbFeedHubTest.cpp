#include "services/arb/ArbFeedHub.h"

#include "fakes/binance/FakeBinance.h"
#include "fakes/bingx/FakeBingX.h"
#include "fakes/bitget/FakeBitget.h"
#include "fakes/bybit/FakeBybit.h"
#include "fakes/FakeArbRoutes.h"
#include "fakes/okx/FakeOKX.h"
#include "TestSupport.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using namespace vellandor;
using namespace vellandor::test;
using namespace std::chrono_literals;

namespace {

constexpr Date t0 = 1'700'000'000.0;

// A client that takes `duration` per cycle and then publishes what `fill` puts in.
class StubClient : public ArbPublicServing {
public:
    StubClient(ExchangeID venue, ClockPtr clock, std::chrono::milliseconds duration, const QElapsedTimer *timer)
        : m_venue(venue), m_clock(std::move(clock)), m_duration(duration), m_timer(timer)
    {
        m_snap.venue = venue;
        m_snap.updatedAt = m_clock->now();
    }
    ExchangeID venue() const override { return m_venue; }
    ArbVenueSnapshot snapshot() const override
    {
        std::lock_guard guard(m_lock);
        return m_snap;
    }
    QCoro::Task<void> connect(QStringList symbols, CancelTokenPtr cancel) override
    {
        ++calls;
        asked = symbols;
        starts.push_back(m_timer->elapsed());
        maxActive = std::max(maxActive, ++active);
        const bool full = co_await sleepFor(m_duration, cancel);
        --active;
        if (!full) {
            sawCancel = true;
            co_return;
        }
        if (calls == throwOnCall)
            throw std::runtime_error("quote cache corrupted");
        ArbVenueSnapshot next = snapshot();
        if (fill)
            fill(next);
        next.updatedAt = m_clock->now();
        std::lock_guard guard(m_lock);
        m_snap = std::move(next);
    }

    std::function<void(ArbVenueSnapshot &)> fill;
    int throwOnCall = 0; // this call throws what a client should never throw
    int calls = 0;
    int active = 0;
    int maxActive = 0;
    bool sawCancel = false;
    QStringList asked;
    std::vector<qint64> starts;

private:
    ExchangeID m_venue;
    ClockPtr m_clock;
    std::chrono::milliseconds m_duration;
    const QElapsedTimer *m_timer;
    mutable std::mutex m_lock;
    ArbVenueSnapshot m_snap;
};

// Builds stub clients and keeps them for inspection.
struct StubFactory {
    QElapsedTimer timer;
    ClockPtr clock;
    std::map<ExchangeID, std::chrono::milliseconds> durations;
    std::chrono::milliseconds duration = 10ms;
    std::vector<std::shared_ptr<StubClient>> made;

    explicit StubFactory(ClockPtr c) : clock(std::move(c)) { timer.start(); }

    ArbFeedHub::Options options(std::chrono::milliseconds pause)
    {
        ArbFeedHub::Options o;
        o.pause = pause;
        o.clock = clock;
        o.makeClient = [this](ExchangeID venue) {
            auto it = durations.find(venue);
            auto client = std::make_shared<StubClient>(venue, clock, it != durations.end() ? it->second : duration, &timer);
            made.push_back(client);
            return client;
        };
        return o;
    }
    std::shared_ptr<StubClient> last(ExchangeID venue) const
    {
        for (auto it = made.rbegin(); it != made.rend(); ++it)
            if ((*it)->venue() == venue)
                return *it;
        return {};
    }
};

ArbPerpQuote perp(const char *symbol, double mark, double last, double index, std::optional<double> funding, Date at)
{
    return ArbPerpQuote{QString::fromLatin1(symbol), mark, index, last, funding, std::nullopt, at};
}

std::vector<ExchangeID> venuesOf(const std::vector<ArbMatrixCell> &cells)
{
    std::vector<ExchangeID> out;
    for (const auto &c : cells)
        if (out.empty() || out.back() != c.venue)
            out.push_back(c.venue);
    return out;
}

QStringList symbolsOf(const std::vector<ArbMatrixCell> &cells, ExchangeID venue)
{
    QStringList out;
    for (const auto &c : cells)
        if (c.venue == venue)
            out << c.symbol;
    return out;
}

} // namespace

TEST(ArbFeedHubSetup, ConfigureFiltersVenuesAndSymbols)
{
    ArbFeedHub hub;
    EXPECT_EQ(hub.venues(), ArbFeedHub::supportedVenues());
    EXPECT_EQ(hub.symbols(), ArbFeedHub::defaultSymbols());
    EXPECT_EQ(ArbFeedHub::supportedVenues(), (std::vector<ExchangeID>{ExchangeID::binance, ExchangeID::bybit,
                                                                      ExchangeID::okx, ExchangeID::bitget,
                                                                      ExchangeID::bingx}));
    EXPECT_EQ(ArbFeedHub::defaultSymbols().size(), 10);
    EXPECT_FALSE(hub.isRunning());

    hub.configure(std::vector<ExchangeID>(6, ExchangeID::okx), {QStringLiteral("btcusdt"), QString()});
    EXPECT_EQ(hub.venues(), std::vector<ExchangeID>(5, ExchangeID::okx));
    EXPECT_EQ(hub.symbols(), QStringList{QStringLiteral("BTCUSDT")});
    hub.configure({ExchangeID::bingx, ExchangeID::binance}, {});
    EXPECT_EQ(hub.venues(), (std::vector<ExchangeID>{ExchangeID::bingx, ExchangeID::binance}));
    EXPECT_TRUE(hub.symbols().isEmpty());
}

TEST(ArbFeedHubMatrix, CellsFromQuotes)
{
    const Date now = t0;
    const ArbSpotQuote spot{QStringLiteral("BTCUSDT"), 0, 101, 100, now};
    struct Case {
        const char *name;
        std::optional<ArbPerpQuote> perp;
        std::optional<ArbSpotQuote> spot;
        ArbMatrixCell want;
    } cases[] = {
        {"no quotes at all", std::nullopt, std::nullopt,
         {ExchangeID::okx, "BTCUSDT", std::nullopt, 0, 0, 0, std::nullopt, false}},
        {"index when mark and last are 0; spot last when the bid is 0", perp("BTCUSDT", 0, 0, 5, 0.0001, now), spot,
         {ExchangeID::okx, "BTCUSDT", 0.0001, (5.0 - 100) / 100 * 10000, 5, 100, std::nullopt, true}},
        {"p 101 against m 100 is 100 bp", perp("BTCUSDT", 101, 0, 0, -0.0002, now - 59.9), spot,
         {ExchangeID::okx, "BTCUSDT", -0.0002, 100, 101, 100, std::nullopt, true}},
        {"exactly 60 s old is stale", perp("BTCUSDT", 101, 0, 0, 0.0, now - 60), spot,
         {ExchangeID::okx, "BTCUSDT", 0.0, 100, 101, 100, std::nullopt, false}},
        {"unknown funding stays unknown", perp("BTCUSDT", 101, 0, 0, std::nullopt, now), std::nullopt,
         {ExchangeID::okx, "BTCUSDT", std::nullopt, 0, 101, 0, std::nullopt, true}},
        {"spot without perpetual: no basis, never fresh", std::nullopt, spot,
         {ExchangeID::okx, "BTCUSDT", std::nullopt, 0, 0, 100, std::nullopt, false}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ArbMatrixCell cell = ArbFeedHub::makeCell(ExchangeID::okx, QStringLiteral("BTCUSDT"),
                                                        c.perp ? &*c.perp : nullptr, c.spot ? &*c.spot : nullptr, now);
        EXPECT_EQ(cell, c.want);
    }
}

TEST(ArbFeedHubMatrix, FollowsVenueOrderAndUnionOfPerpetuals)
{
    auto clock = std::make_shared<ManualClock>(t0);
    StubFactory stubs(clock);
    ArbFeedHub hub(stubs.options(20ms));
    hub.configure({ExchangeID::okx, ExchangeID::binance}, {});
    hub.start();

    // Before any cycle is published: one empty snapshot per venue and no perpetual keys.
    auto snaps = hub.snapshots();
    ASSERT_EQ(snaps.size(), 2u);
    EXPECT_EQ(snaps.at(ExchangeID::okx), (ArbVenueSnapshot{ExchangeID::okx, {}, {}, t0}));
    EXPECT_TRUE(hub.matrix().empty());
    const auto empty = hub.matrix(QStringList{QStringLiteral("BTCUSDT")});
    ASSERT_EQ(empty.size(), 2u);
    EXPECT_EQ(empty[0], (ArbMatrixCell{ExchangeID::okx, "BTCUSDT", std::nullopt, 0, 0, 0, std::nullopt, false}));

    stubs.last(ExchangeID::okx)->fill = [](ArbVenueSnapshot &s) {
        s.perps["SOLUSDT"] = perp("SOLUSDT", 60, 0, 0, 0.0001, t0);
        s.perps["BTCUSDT"] = perp("BTCUSDT", 65000, 0, 0, std::nullopt, t0);
        s.spots["BTCUSDT"] = ArbSpotQuote{QStringLiteral("BTCUSDT"), 64990, 65010, 0, t0};
    };
    stubs.last(ExchangeID::binance)->fill = [](ArbVenueSnapshot &s) {
        s.perps["ADAUSDT"] = perp("ADAUSDT", 0.4, 0, 0, 0.0003, t0 - 61);
    };
    const int before = hub.cyclesCompleted();
    ASSERT_TRUE(spinUntil([&] { return hub.cyclesCompleted() >= before + 2; }, 30000));

    auto cells = hub.matrix();
    EXPECT_EQ(venuesOf(cells), (std::vector<ExchangeID>{ExchangeID::okx, ExchangeID::binance}));
    EXPECT_EQ(symbolsOf(cells, ExchangeID::binance), QStringList({"ADAUSDT", "BTCUSDT", "SOLUSDT"}));
    ASSERT_EQ(cells.size(), 6u);
    EXPECT_EQ(cells[1], (ArbMatrixCell{ExchangeID::okx, "BTCUSDT", std::nullopt, 0, 65000, 65000, std::nullopt, true}));
    EXPECT_EQ(cells[3].id(), "binance-ADAUSDT");
    EXPECT_FALSE(cells[3].fresh);              // a stale quote
    EXPECT_EQ(cells[3].funding, 0.0003);       // still shows its last rate
    EXPECT_EQ(cells[4].funding, std::nullopt); // the venue lacks the symbol

    // The matrix follows a new venue list at once; the running clients stay.
    hub.configure({ExchangeID::binance}, {});
    EXPECT_EQ(venuesOf(hub.matrix()), std::vector<ExchangeID>{ExchangeID::binance});
    EXPECT_EQ(hub.snapshots().size(), 2u);
    // Given symbols are used as given, venue by venue.
    cells = hub.matrix(QStringList{QStringLiteral("SOLUSDT"), QStringLiteral("solusdt")});
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(cells[1].symbol, "solusdt");
}

TEST(ArbFeedHubLoop, CyclesWaitForTheSlowestClientThenPause)
{
    auto clock = std::make_shared<ManualClock>(t0);
    StubFactory stubs(clock);
    stubs.durations[ExchangeID::okx] = 200ms;
    stubs.durations[ExchangeID::binance] = 5ms;
    ArbFeedHub hub(stubs.options(150ms));
    hub.configure({ExchangeID::binance, ExchangeID::okx}, {QStringLiteral("ethusdt")});

    // At every cycle's end each client has been called exactly once per cycle (one loop only,
    // even after a second start()).
    std::vector<std::pair<int, int>> callsAtEnd;
    QObject::connect(&hub, &ArbFeedHub::cycleFinished, [&](int) {
        callsAtEnd.emplace_back(stubs.last(ExchangeID::binance)->calls, stubs.last(ExchangeID::okx)->calls);
    });
    hub.start();
    const auto firstBinance = stubs.last(ExchangeID::binance);
    hub.start();
    EXPECT_EQ(stubs.made.size(), 4u);
    EXPECT_TRUE(spinUntil([&] { return firstBinance->sawCancel; }, 30000)); // the first loop's cycle ended
    ASSERT_TRUE(spinUntil([&] { return hub.cyclesCompleted() >= 4; }, 30000));
    hub.stop();

    for (std::size_t i = 0; i < callsAtEnd.size(); ++i)
        EXPECT_EQ(callsAtEnd[i], std::make_pair(int(i) + 1, int(i) + 1)) << "cycle " << i + 1;
    const auto fast = stubs.made[2];
    const auto slow = stubs.made[3];
    ASSERT_GE(fast->starts.size(), 4u);
    for (std::size_t i = 1; i < fast->starts.size(); ++i)
        EXPECT_GE(fast->starts[i] - fast->starts[i - 1], 200 + 150 - 2) << "between cycles " << i << " and " << i + 1;
    EXPECT_EQ(fast->maxActive, 1);
    EXPECT_EQ(slow->maxActive, 1);
    EXPECT_EQ(fast->asked, QStringList{QStringLiteral("ETHUSDT")});
}

// A client that throws all the same neither ends the polling nor its neighbours' cycle: the hub
// names the failure until a cycle passes without one, and asks the client again.
TEST(ArbFeedHubLoop, AClientThatThrowsIsShownAndPolledAgain)
{
    auto clock = std::make_shared<ManualClock>(t0);
    StubFactory stubs(clock);
    ArbFeedHub hub(stubs.options(10ms));
    hub.configure({ExchangeID::okx, ExchangeID::binance}, {});
    std::vector<std::optional<QString>> errorAtEnd;
    bool neighbourCutShort = false;
    QObject::connect(&hub, &ArbFeedHub::cycleFinished, [&](int) {
        errorAtEnd.push_back(hub.lastError());
        neighbourCutShort = neighbourCutShort || stubs.last(ExchangeID::binance)->sawCancel;
    });
    hub.start();
    const auto okx = stubs.last(ExchangeID::okx);
    const auto binance = stubs.last(ExchangeID::binance);
    okx->throwOnCall = 1;
    binance->fill = [](ArbVenueSnapshot &s) {
        s.perps[QStringLiteral("BTCUSDT")] = ArbPerpQuote{QStringLiteral("BTCUSDT"), 100, 0, 0, 0.0001, std::nullopt, t0};
    };
    ASSERT_TRUE(spinUntil([&] { return hub.cyclesCompleted() >= 3; }, 30000));
    hub.stop();

    ASSERT_GE(errorAtEnd.size(), 3u);
    EXPECT_EQ(errorAtEnd[0], QStringLiteral("OKX: quote cache corrupted"));
    EXPECT_EQ(errorAtEnd[1], std::nullopt); // the next cycle went through
    EXPECT_GE(okx->calls, 3);
    EXPECT_FALSE(neighbourCutShort);
    EXPECT_GE(binance->calls, 3);
}

TEST(ArbFeedHubLoop, StopCancelsTheCycleAndDropsEveryClient)
{
    auto clock = std::make_shared<ManualClock>(t0);
    StubFactory stubs(clock);
    stubs.duration = 3600s; // a cycle that never ends by itself
    ArbFeedHub hub(stubs.options(10ms));
    hub.configure({ExchangeID::bybit, ExchangeID::bingx}, {});
    hub.start();
    EXPECT_TRUE(hub.isRunning());
    std::weak_ptr<StubClient> bybit = stubs.last(ExchangeID::bybit);
    stubs.made.clear();
    ASSERT_EQ(bybit.lock()->calls, 1);
    EXPECT_TRUE(hub.lastError() == std::nullopt);

    hub.stop();
    EXPECT_FALSE(hub.isRunning());
    EXPECT_TRUE(hub.snapshots().empty());
    EXPECT_TRUE(hub.matrix(QStringList{QStringLiteral("BTCUSDT")}).empty());
    // The cycle in flight sees the cancellation and its client is released.
    EXPECT_TRUE(spinUntil([&] { return bybit.expired(); }, 30000));
    EXPECT_EQ(hub.cyclesCompleted(), 0);
}

TEST(ArbFeedHubLoop, DestroyingTheHubEndsItsLoop)
{
    auto clock = std::make_shared<ManualClock>(t0);
    StubFactory stubs(clock);
    std::weak_ptr<StubClient> client;
    {
        ArbFeedHub hub(stubs.options(10ms));
        hub.configure({ExchangeID::okx}, {});
        hub.start();
        ASSERT_TRUE(spinUntil([&] { return hub.cyclesCompleted() >= 1; }, 30000));
        client = stubs.last(ExchangeID::okx);
        stubs.made.clear();
    }
    EXPECT_TRUE(spinUntil([&] { return client.expired(); }, 30000));
}

// ---------------------------------------------------------------- against the five fake venues

namespace {

struct FiveVenues {
    FakeBinance binance;
    FakeBybit bybit;
    FakeOKX okx;
    FakeBitget bitget;
    FakeBingX bingx;
    ArbRoutes binanceRoutes{binance.rest};
    ArbRoutes bybitRoutes{bybit.http};
    ArbRoutes okxRoutes{okx.http};
    ArbRoutes bitgetRoutes{bitget.http};
    ArbRoutes bingxRoutes{bingx.http};

    FiveVenues()
    {
        FakeBinance::scriptArb(binanceRoutes);
        FakeBybit::scriptArb(bybitRoutes);
        FakeOKX::scriptArb(okxRoutes);
        FakeBitget::scriptArb(bitgetRoutes);
        FakeBingX::scriptArb(bingxRoutes);
    }

    ArbFeedHub::Options options(std::chrono::milliseconds pause)
    {
        ArbFeedHub::Options o;
        o.pause = pause;
        o.endpoints = {{ExchangeID::binance, binance.endpoints()},
                       {ExchangeID::bybit, bybit.endpoints()},
                       {ExchangeID::okx, okx.endpoints()},
                       {ExchangeID::bitget, bitget.endpoints()},
                       {ExchangeID::bingx, bingx.endpoints()}};
        return o;
    }
};

} // namespace

TEST(ArbFeedHubVenues, FillsTheMatrixFromAllFiveFakes)
{
    FiveVenues fakes;
    ArbFeedHub hub(fakes.options(50ms));
    hub.configure(ArbFeedHub::supportedVenues(), {});
    hub.start();
    ASSERT_TRUE(spinUntil([&] { return hub.cyclesCompleted() >= 3; }, 60000));

    const Date next = 1700028800.0;
    struct Want {
        ExchangeID venue;
        const char *symbol;
        std::optional<double> funding;
        double mark, spotMid;
        std::optional<Date> nextFunding;
    } wants[] = {
        {ExchangeID::binance, "BTCUSDT", 0.0001, 65010.5, (64990.0 + 64992.0) / 2, next},
        {ExchangeID::binance, "ETHUSDT", -0.000025, 3401.2, (3399.0 + 3399.4) / 2, next},
        {ExchangeID::binance, "SOLUSDT", 0.0003, 60.15, (60.01 + 60.03) / 2, next},
        {ExchangeID::bybit, "BTCUSDT", 0.0001, 65020, (65000.0 + 65001.0) / 2, next},
        {ExchangeID::bybit, "ETHUSDT", -0.00005, 3402.5, (3400.0 + 3400.2) / 2, next},
        {ExchangeID::bybit, "SOLUSDT", 0.0002, 60.2, (60.05 + 60.07) / 2, next},
        {ExchangeID::okx, "BTCUSDT", 0.00008, 65030.1, (65005.0 + 65006.0) / 2, next},
        {ExchangeID::okx, "ETHUSDT", 0.00008, 3403.3, (3401.0 + 3401.2) / 2, next},
        {ExchangeID::okx, "SOLUSDT", 0.00008, 60.25, (60.08 + 60.10) / 2, next},
        {ExchangeID::bitget, "BTCUSDT", 0.00012, 65041, (65010.0 + 65012.0) / 2, next},
        {ExchangeID::bitget, "ETHUSDT", -0.00001, 3404, (3402.0 + 3402.4) / 2, next},
        {ExchangeID::bitget, "SOLUSDT", 0.00015, 60.3, (60.11 + 60.13) / 2, next},
        {ExchangeID::bingx, "BTCUSDT", 0.00005, 65050, (65020.0 + 65022.0) / 2, next},
        {ExchangeID::bingx, "ETHUSDT", 0.00002, 3405, (3403.0 + 3403.4) / 2, next},
        {ExchangeID::bingx, "SOLUSDT", -0.0001, 60.35, (60.14 + 60.16) / 2, next},
    };
    const auto cells = hub.matrix(QStringList{"BTCUSDT", "ETHUSDT", "SOLUSDT"});
    ASSERT_EQ(cells.size(), std::size(wants));
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const Want &w = wants[i];
        const ArbMatrixCell &c = cells[i];
        SCOPED_TRACE(c.id().toStdString());
        EXPECT_EQ(c.venue, w.venue);
        EXPECT_EQ(c.symbol, QString::fromLatin1(w.symbol));
        EXPECT_EQ(c.funding, w.funding);
        EXPECT_DOUBLE_EQ(c.mark, w.mark);
        EXPECT_DOUBLE_EQ(c.spotMid, w.spotMid);
        EXPECT_DOUBLE_EQ(c.basisBps, (w.mark - w.spotMid) / w.spotMid * 10000);
        EXPECT_EQ(c.nextFunding, w.nextFunding);
        EXPECT_TRUE(c.fresh);
    }

    // Without symbols: the union of every venue's perpetuals, sorted; a venue without the
    // symbol gives an empty, stale cell with unknown funding.
    const auto all = hub.matrix();
    EXPECT_EQ(symbolsOf(all, ExchangeID::binance), QStringList({"BTCUSDT", "ETHUSDT", "PEPEUSDT", "SOLUSDT"}));
    ASSERT_EQ(all.size(), 20u);
    EXPECT_EQ(all[2], (ArbMatrixCell{ExchangeID::binance, "PEPEUSDT", std::nullopt, 0, 0, 0, std::nullopt, false}));
    EXPECT_EQ(hub.lastError(), std::nullopt);
    hub.stop();
}

TEST(ArbFeedHubVenues, AHungVenueDoesNotHoldTheCycles)
{
    FiveVenues fakes;
    auto options = fakes.options(20ms);
    options.requestTimeout = 300ms;
    ArbFeedHub hub(options);
    hub.configure({ExchangeID::binance, ExchangeID::bingx}, {});
    hub.start();
    ASSERT_TRUE(spinUntil([&] { return hub.cyclesCompleted() >= 1; }, 60000));
    const ArbVenueSnapshot before = hub.snapshots().at(ExchangeID::binance);

    fakes.binanceRoutes.setReply(QStringLiteral("bookTicker"), FakeReply::hanging());
    fakes.bingxRoutes.setReply(QStringLiteral("spot24hr"), FakeReply::hanging());
    const int at = hub.cyclesCompleted();
    ASSERT_TRUE(spinUntil([&] { return hub.cyclesCompleted() >= at + 2; }, 60000));
    const auto snaps = hub.snapshots();
    EXPECT_EQ(snaps.at(ExchangeID::binance), before); // whole cycle dropped: the old quotes stay
    EXPECT_EQ(snaps.at(ExchangeID::bingx).perps.size(), 3u);
    EXPECT_TRUE(snaps.at(ExchangeID::bingx).spots.empty()); // that side published empty
    hub.stop();
}
