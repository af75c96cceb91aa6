// The arbitrage model: its refresh (universe, matrix, scan, fingerprint, selection, books), the
// loop and its stop, opening and closing paper books, venue toggles, refusals of bad numbers,
// every message in the six languages, and one run against the five fake venues.
#include "TestSupport.h"
#include "app/ArbModel.h"
#include "platform/Http.h"
#include "fakes/binance/FakeBinance.h"
#include "fakes/bingx/FakeBingX.h"
#include "fakes/bitget/FakeBitget.h"
#include "fakes/bybit/FakeBybit.h"
#include "fakes/okx/FakeOKX.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <mutex>
#include <stdexcept>

using namespace vellandor;
using namespace vellandor::test;
using namespace std::chrono_literals;

namespace {

constexpr Date kT0 = 1'700'000'000.0;

// Quotes the scripted clients publish, by venue; counts every poll cycle per venue.
struct Script {
    std::map<ExchangeID, ArbVenueSnapshot> quotes;
    std::map<ExchangeID, int> connects;
    std::map<ExchangeID, std::exception_ptr> failures; // what each venue's poll throws, if anything
    int clientsMade = 0;

    void perp(ExchangeID venue, const QString &symbol, double price, std::optional<double> funding, Date at = kT0)
    {
        ArbPerpQuote q;
        q.symbol = symbol;
        q.mark = q.index = q.last = price;
        q.funding = funding;
        q.updatedAt = at;
        quotes[venue].venue = venue;
        quotes[venue].perps[symbol] = q;
    }
    void spot(ExchangeID venue, const QString &symbol, double mid, Date at = kT0)
    {
        ArbSpotQuote q;
        q.symbol = symbol;
        q.bid = q.ask = q.last = mid;
        q.updatedAt = at;
        quotes[venue].venue = venue;
        quotes[venue].spots[symbol] = q;
    }
};

class ScriptedClient : public ArbPublicServing {
public:
    ScriptedClient(ExchangeID venue, std::shared_ptr<Script> script) : m_venue(venue), m_script(std::move(script)) {}
    ExchangeID venue() const override { return m_venue; }
    QCoro::Task<void> connect(QStringList, CancelTokenPtr) override
    {
        ++m_script->connects[m_venue];
        if (const auto it = m_script->failures.find(m_venue); it != m_script->failures.end() && it->second)
            std::rethrow_exception(it->second);
        co_return;
    }
    ArbVenueSnapshot snapshot() const override
    {
        auto it = m_script->quotes.find(m_venue);
        if (it != m_script->quotes.end())
            return it->second;
        ArbVenueSnapshot empty;
        empty.venue = m_venue;
        return empty;
    }

private:
    ExchangeID m_venue;
    std::shared_ptr<Script> m_script;
};

// Watches the model's scans: the thread each runs on, and a gate that holds the next scan on a
// worker until the test lets it go.
struct ScanProbe {
    std::mutex mutex;
    int onGui = 0;
    int onWorker = 0;
    std::atomic<bool> holdNext{false};
    std::atomic<int> throwNext{0}; // scans still to fail the way no scan should
    QSemaphore entered, release;
    // Read once on the GUI thread: a scan left on a worker may still run while the test binary
    // tears the application down.
    QThread *const guiThread = QCoreApplication::instance()->thread();

    void operator()()
    {
        if (throwNext.fetch_sub(1) > 0)
            throw std::runtime_error("scan table corrupted");
        const bool gui = QThread::currentThread() == guiThread;
        {
            std::lock_guard lock(mutex);
            ++(gui ? onGui : onWorker);
        }
        if (!gui && holdNext.exchange(false)) {
            // The pool may start another scan meanwhile, even with a single thread.
            QThreadPool::globalInstance()->releaseThread();
            entered.release();
            release.tryAcquire(1, 60000);
            QThreadPool::globalInstance()->reserveThread();
        }
    }
    std::pair<int, int> counts()
    {
        std::lock_guard lock(mutex);
        return {onGui, onWorker};
    }
};

struct Arb {
    QTemporaryDir dir;
    SettingsPtr settings = std::make_shared<SettingsStore>(dir.filePath(QStringLiteral("settings.ini")));
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(kT0);
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::shared_ptr<ScanProbe> probe = std::make_shared<ScanProbe>();
    std::unique_ptr<ArbModel> model;

    explicit Arb(std::chrono::milliseconds refresh = 3600s, AppLanguage lang = AppLanguage::en)
    {
        settings->setString(QString::fromLatin1(AppLanguageUtil::settingKey), rawValue(lang));
        ArbModelServices s;
        s.settings = settings;
        s.clock = clock;
        s.refreshPeriod = refresh;
        s.hub.pause = 10ms;
        s.onScan = [p = probe] { (*p)(); };
        auto sc = script;
        s.hub.makeClient = [sc](ExchangeID venue) {
            ++sc->clientsMade;
            return std::make_shared<ScriptedClient>(venue, sc);
        };
        model = std::make_unique<ArbModel>(std::move(s));
    }
    ~Arb()
    {
        model->stop();
        model.reset();
        // No scan of this fixture outlives it on the pool.
        QThreadPool::globalInstance()->waitForDone();
        spinFor(5);
    }
    ArbModel &m() { return *model; }
};

ArbLegSpec leg(ExchangeID venue, ArbMarket market, Side side, const QString &symbol = QStringLiteral("BTCUSDT"))
{
    ArbLegSpec s;
    s.id = ArbLegSpec::makeID(venue, market, symbol, side);
    s.venue = venue;
    s.market = market;
    s.symbol = symbol;
    s.side = side;
    return s;
}

ArbOpportunity hand(std::vector<ArbLegSpec> legs, ArbStrategyKind kind = ArbStrategyKind::crossFunding)
{
    ArbOpportunity o;
    o.kind = kind;
    o.symbol = QStringLiteral("BTCUSDT");
    o.legs = std::move(legs);
    o.id = ArbOpportunity::stableID(kind, o.symbol, o.legs);
    return o;
}

const ArbOpportunity kCross = hand({leg(ExchangeID::okx, ArbMarket::perp, Side::buy),
                                    leg(ExchangeID::bybit, ArbMarket::perp, Side::sell)});

// Lets another hub on the same event loop run `cycles` poll cycles: enough turns of the loop
// for anything a stopped model (or a dropped pass) might still do to have happened.
bool otherHubCycles(int cycles)
{
    auto probeScript = std::make_shared<Script>();
    ArbFeedHub::Options o;
    o.pause = 20ms;
    o.makeClient = [probeScript](ExchangeID v) { return std::make_shared<ScriptedClient>(v, probeScript); };
    ArbFeedHub probe(o);
    probe.configure({ExchangeID::okx}, {});
    probe.start();
    const bool ran = spinUntil([&] { return probe.cyclesCompleted() >= cycles; }, 30000);
    probe.stop();
    return ran;
}

} // namespace

TEST(ArbModel, InitialState)
{
    Arb a(3600s, AppLanguage::ja);
    ArbModel &m = a.m();
    EXPECT_EQ(m.language(), AppLanguage::ja);
    EXPECT_EQ(m.enabledVenues(), ArbFeedHub::supportedVenues());
    EXPECT_EQ(m.notional(), 500);
    EXPECT_EQ(m.scanConfig(), ArbScanConfig{});
    EXPECT_FALSE(m.isRunning());
    EXPECT_FALSE(m.symbolsLoading());
    EXPECT_TRUE(m.books().empty());
    EXPECT_FALSE(m.hub().isRunning());
}

TEST(ArbModel, SymbolUniverseOrder)
{
    Script s;
    s.perp(ExchangeID::binance, "ETHUSDT", 1, 0.0002);
    s.perp(ExchangeID::okx, "BTCUSDT", 1, -0.0005); // the largest |funding| anywhere
    s.perp(ExchangeID::binance, "BTCUSDT", 1, 0.0001);
    s.perp(ExchangeID::bybit, "AAAUSDT", 1, 0.0002);       // ties with ETH: alphabetical
    s.perp(ExchangeID::bybit, "ZZZUSDT", 1, 0.0002 + 1e-13); // within 1e-12: a tie too
    s.perp(ExchangeID::bybit, "NEWUSDT", 1, std::nullopt);   // unknown counts as 0
    s.spot(ExchangeID::binance, "SPOTUSDT", 1);               // spot only: not in the universe
    s.perp(ExchangeID::bingx, "OFFUSDT", 1, 0.01);            // venue not enabled
    const std::vector<ExchangeID> venues{ExchangeID::binance, ExchangeID::okx, ExchangeID::bybit};
    EXPECT_EQ(ArbModel::symbolUniverse(s.quotes, venues),
              (QStringList{"BTCUSDT", "AAAUSDT", "ETHUSDT", "ZZZUSDT", "NEWUSDT"}));
    EXPECT_TRUE(ArbModel::symbolUniverse({}, venues).isEmpty());
}

TEST(ArbModel, RefreshBuildsMatrixScanAndKeepsSelection)
{
    Arb a;
    ArbModel &m = a.m();
    a.script->perp(ExchangeID::bybit, "BTCUSDT", 100, 0.0003);
    a.script->perp(ExchangeID::okx, "BTCUSDT", 100, 0.0001);
    a.script->perp(ExchangeID::okx, "ETHUSDT", 10, 0.00001);

    // Stopped: no clients, so a refresh empties everything; with no quote it stamps no time.
    m.refresh();
    EXPECT_TRUE(m.symbols().isEmpty());
    EXPECT_TRUE(m.matrix().empty());
    EXPECT_TRUE(m.opportunities().empty());
    EXPECT_FALSE(m.lastRefresh());

    m.start();
    EXPECT_TRUE(m.isRunning());
    EXPECT_EQ(a.script->clientsMade, 5);
    m.refresh();
    EXPECT_EQ(m.lastRefresh(), kT0); // quotes arrived
    EXPECT_FALSE(m.symbolsLoading());
    EXPECT_EQ(m.symbols(), (QStringList{"BTCUSDT", "ETHUSDT"}));
    EXPECT_EQ(m.matrix(), m.hub().matrix(m.symbols()));
    EXPECT_EQ(m.matrix().size(), 10u);
    const auto cells = m.cells("BTCUSDT");
    ASSERT_EQ(cells.size(), 5u);
    EXPECT_EQ(cells[1].venue, ExchangeID::bybit);
    ASSERT_EQ(m.opportunities().size(), 3u);
    EXPECT_EQ(m.opportunities()[1].id, kCross.id);
    m.setKindFilter(ArbStrategyKind::crossFunding);
    EXPECT_EQ(m.filteredOpportunities().size(), 1u);
    m.setKindFilter(std::nullopt);

    // A change below the fingerprint's rounding keeps the list, but the selection takes the
    // fresh copy.
    m.setSelectedOpportunityID(kCross.id);
    m.refresh();
    ASSERT_TRUE(m.selectedOpportunity().has_value());
    const double before = m.selectedOpportunity()->netApr;
    QSignalSpy listChanged(&m, &ArbModel::opportunitiesChanged);
    a.script->perp(ExchangeID::bybit, "BTCUSDT", 100, 0.0003 + 1e-9);
    m.refresh();
    EXPECT_EQ(listChanged.count(), 0);
    EXPECT_GT(m.selectedOpportunity()->netApr, before);
    EXPECT_EQ(m.opportunities()[1].netApr, before);
    // A move of a whole percent of net return replaces the list.
    a.script->perp(ExchangeID::bybit, "BTCUSDT", 100, 0.00035);
    m.refresh();
    EXPECT_EQ(listChanged.count(), 1);

    // The selected opportunity leaves the scan: the last copy and the id stay.
    a.script->perp(ExchangeID::bybit, "BTCUSDT", 100, 0.0001);
    m.refresh();
    EXPECT_EQ(m.selectedOpportunityID(), kCross.id);
    ASSERT_TRUE(m.selectedOpportunity().has_value());
    EXPECT_EQ(m.selectedOpportunity()->id, kCross.id);
    EXPECT_TRUE(std::none_of(m.opportunities().begin(), m.opportunities().end(),
                             [](const ArbOpportunity &o) { return o.id == kCross.id; }));

    // Books notify on every refresh.
    QSignalSpy books(&m, &ArbModel::booksChanged);
    m.refresh();
    EXPECT_EQ(books.count(), 1);
}

TEST(ArbModel, LoopRefreshesEverySecondAndStopEndsEverything)
{
    Arb a(20ms);
    ArbModel &m = a.m();
    QSignalSpy refreshed(&m, &ArbModel::refreshed);

    // Stopped while the first pass's scan is on its worker (unless it was quick enough to land
    // before start() returned): that pass never lands afterwards.
    m.start();
    const int landed = int(refreshed.count());
    m.stop();
    ASSERT_TRUE(otherHubCycles(10));
    EXPECT_EQ(refreshed.count(), landed);

    m.start();
    EXPECT_EQ(a.script->clientsMade, 10);
    ASSERT_TRUE(spinUntil([&] { return refreshed.count() >= landed + 1; }, 30000));
    EXPECT_TRUE(m.symbolsLoading()) << "no quotes yet";
    m.start(); // a second start changes nothing
    EXPECT_EQ(a.script->clientsMade, 10);
    a.script->perp(ExchangeID::binance, "BTCUSDT", 100, 0.0003);
    ASSERT_TRUE(spinUntil([&] { return refreshed.count() >= 4 && a.script->connects[ExchangeID::binance] >= 3; }, 30000));
    EXPECT_FALSE(m.symbolsLoading());
    EXPECT_EQ(m.symbols(), QStringList{"BTCUSDT"});
    EXPECT_EQ(m.opportunities().size(), 1u);

    m.stop();
    EXPECT_FALSE(m.isRunning());
    EXPECT_FALSE(m.hub().isRunning());
    EXPECT_TRUE(m.hub().snapshots().empty());
    const int refreshes = int(refreshed.count());
    const int polls = a.script->connects[ExchangeID::binance];
    ASSERT_TRUE(otherHubCycles(10));
    EXPECT_EQ(refreshed.count(), refreshes);
    EXPECT_EQ(a.script->connects[ExchangeID::binance], polls);
    // Lists stay as they were.
    EXPECT_EQ(m.symbols(), QStringList{"BTCUSDT"});
    EXPECT_EQ(m.opportunities().size(), 1u);

    // A new start makes fresh clients and a fresh loop.
    m.start();
    EXPECT_EQ(a.script->clientsMade, 15);
    ASSERT_TRUE(spinUntil([&] { return refreshed.count() >= refreshes + 3; }, 30000));
}

TEST(ArbModel, ALoopPassOvertakenByTheRefreshButtonIsDropped)
{
    Arb a; // the loop's second pass is an hour away
    ArbModel &m = a.m();
    a.script->perp(ExchangeID::binance, "BTCUSDT", 100, 0.0003);
    m.start(); // the loop's first pass scans these quotes on a worker (or has already landed)
    a.script->perp(ExchangeID::binance, "BTCUSDT", 100, 0.0006);
    m.refresh(); // the button's pass lands at once with the newer quotes
    ASSERT_EQ(m.opportunities().size(), 1u);
    EXPECT_DOUBLE_EQ(m.opportunities()[0].fundingSpreadBps, 6);
    // Whenever the loop's pass comes back, it must not put the older quotes' scan back.
    ASSERT_TRUE(otherHubCycles(10));
    ASSERT_EQ(m.opportunities().size(), 1u);
    EXPECT_DOUBLE_EQ(m.opportunities()[0].fundingSpreadBps, 6);
}

// The refresh button's pass: snapshot copies, universe and matrix at once, the scan on a worker,
// the result applied when it comes back; one overtaken by a later pass (or cut off by a stop)
// never applies its older quotes.
TEST(ArbModel, RequestedRefreshScansOnAWorkerAndNeverLandsOlderQuotes)
{
    Arb a;
    ArbModel &m = a.m();
    ScanProbe &probe = *a.probe;
    QSignalSpy refreshed(&m, &ArbModel::refreshed);

    // Stopped: the pass still runs, over no quotes (a scan back before the model awaits it
    // lands at once).
    m.requestRefresh();
    ASSERT_TRUE(spinUntil([&] { return refreshed.count() == 1; }, 30000));
    EXPECT_EQ(m.refreshesPending(), 0);
    EXPECT_FALSE(m.lastRefresh()); // no quote, no time
    EXPECT_EQ(probe.counts(), std::make_pair(0, 1));

    a.script->perp(ExchangeID::binance, "BTCUSDT", 100, 0.0003);
    m.start();
    ASSERT_TRUE(spinUntil([&] { return refreshed.count() == 2; }, 30000)); // the loop's first pass
    ASSERT_EQ(m.opportunities().size(), 1u);
    ASSERT_DOUBLE_EQ(m.opportunities()[0].fundingSpreadBps, 3);

    enum class Later { requested, synchronous, stop };
    struct Case {
        Later later;
        double older, newer;
    };
    for (const Case c : {Case{Later::requested, 4, 5}, Case{Later::synchronous, 7, 8}, Case{Later::stop, 9, 10}}) {
        SCOPED_TRACE(int(c.later));
        const auto [gui0, worker0] = probe.counts();
        // Pass A scans the older quotes and is held on its worker.
        a.script->perp(ExchangeID::binance, "BTCUSDT", 100, c.older / 1e4);
        probe.holdNext = true;
        m.requestRefresh();
        ASSERT_TRUE(probe.entered.tryAcquire(1, 30000));
        // Its light part is already in place; its scan is not.
        EXPECT_EQ(m.matrix(), m.hub().matrix(m.symbols()));
        const std::vector<ArbOpportunity> before = m.opportunities();
        const int landed = int(refreshed.count());

        a.script->perp(ExchangeID::binance, "BTCUSDT", 100, c.newer / 1e4);
        switch (c.later) {
        case Later::requested:
            m.requestRefresh();
            ASSERT_TRUE(spinUntil([&] { return refreshed.count() == landed + 1; }, 30000));
            break;
        case Later::synchronous:
            m.refresh();
            EXPECT_EQ(refreshed.count(), landed + 1);
            break;
        case Later::stop:
            m.stop();
            break;
        }
        const double expected = c.later == Later::stop ? before[0].fundingSpreadBps : c.newer;
        ASSERT_EQ(m.opportunities().size(), 1u);
        EXPECT_DOUBLE_EQ(m.opportunities()[0].fundingSpreadBps, expected);
        const int afterLater = int(refreshed.count());

        // A comes back last: it lands nothing.
        probe.release.release();
        ASSERT_TRUE(spinUntil([&] { return m.refreshesPending() == 0; }, 30000));
        EXPECT_EQ(refreshed.count(), afterLater);
        ASSERT_EQ(m.opportunities().size(), 1u);
        EXPECT_DOUBLE_EQ(m.opportunities()[0].fundingSpreadBps, expected);
        // Only the synchronous pass scanned on the GUI thread.
        const auto [gui1, worker1] = probe.counts();
        EXPECT_EQ(gui1 - gui0, c.later == Later::synchronous ? 1 : 0);
        EXPECT_EQ(worker1 - worker0, c.later == Later::requested ? 2 : 1);
    }
}

// A pass that fails, on the loop or from the refresh button, is shown on the banner; the loop goes
// on at its next period and the requested pass stops counting as pending.
TEST(ArbModel, AFailedRefreshIsShownAndTheLoopGoesOn)
{
    Arb a(20ms);
    a.script->perp(ExchangeID::binance, QStringLiteral("BTCUSDT"), 100, 0.0001);
    QSignalSpy refreshed(&a.m(), &ArbModel::refreshed);
    a.probe->throwNext = 1;
    a.m().start();
    ASSERT_TRUE(spinUntil([&] { return a.m().lastError().has_value(); }));
    EXPECT_EQ(a.m().lastError(), QStringLiteral("Arbitrage refresh failed: scan table corrupted"));
    const int before = int(refreshed.count());
    ASSERT_TRUE(spinUntil([&] { return refreshed.count() >= before + 2; })); // later periods run

    a.m().setLastError(std::nullopt);
    a.m().stop();
    a.probe->throwNext = 1;
    a.m().requestRefresh();
    ASSERT_TRUE(spinUntil([&] { return a.m().refreshesPending() == 0; }));
    EXPECT_EQ(a.m().lastError(), QStringLiteral("Arbitrage refresh failed: scan table corrupted"));
}

TEST(ArbModel, OpenSizesFillsAndReports)
{
    Arb a;
    ArbModel &m = a.m();
    a.script->perp(ExchangeID::okx, "BTCUSDT", 100, 0.0001);
    a.script->perp(ExchangeID::bybit, "BTCUSDT", 200, 0.0003);

    // Stopped: no quotes at all.
    m.open(kCross);
    EXPECT_EQ(m.lastError(), QStringLiteral("No arb quotes yet — wait for the matrix to refresh"));
    EXPECT_TRUE(m.books().empty());

    m.start();
    ASSERT_TRUE(m.setNotional(10));
    EXPECT_EQ(m.notional(), 10);
    m.open(kCross);
    ASSERT_EQ(m.books().size(), 1u);
    const ArbBook &book = m.books()[0];
    EXPECT_EQ(book.phase, ArbBookPhase::open);
    EXPECT_EQ(book.notional, 50) << "never below 50 per leg";
    EXPECT_DOUBLE_EQ(book.legs[0].spec.qtyHint, 0.5);
    EXPECT_DOUBLE_EQ(book.legs[1].spec.qtyHint, 0.25);
    EXPECT_EQ(book.id.size(), 36);
    EXPECT_EQ(book.id, book.id.toUpper());
    EXPECT_EQ(m.lastFlash(), QStringLiteral("Opened BTCUSDT · X-Fund"));
    // The earlier error stays until dismissed.
    EXPECT_EQ(m.lastError(), QStringLiteral("No arb quotes yet — wait for the matrix to refresh"));
    m.setLastError(std::nullopt);

    // First leg without its own price (another venue has one): no book.
    const ArbOpportunity noFirst = hand({leg(ExchangeID::bitget, ArbMarket::perp, Side::buy),
                                         leg(ExchangeID::bybit, ArbMarket::perp, Side::sell)});
    m.open(noFirst);
    EXPECT_EQ(m.books().size(), 1u);
    EXPECT_EQ(m.lastError(), QStringLiteral("Could not open: missing price for first leg"));

    // Second leg without a price: an orphan book, flattened at the first refresh > 15 s later.
    const ArbOpportunity noSecond = hand({leg(ExchangeID::okx, ArbMarket::perp, Side::buy),
                                          leg(ExchangeID::okx, ArbMarket::spot, Side::sell)});
    m.open(noSecond);
    ASSERT_EQ(m.books().size(), 2u);
    EXPECT_EQ(m.books()[0].phase, ArbBookPhase::orphan);
    EXPECT_EQ(m.lastError(), QStringLiteral("Could not open: a hedge leg had no price"));
    EXPECT_EQ(m.openBooks().size(), 2u);
    a.clock->advance(15);
    m.refresh();
    EXPECT_EQ(m.books()[0].phase, ArbBookPhase::orphan);
    a.clock->advance(0.5);
    m.refresh();
    EXPECT_EQ(m.books()[0].phase, ArbBookPhase::flat);
    EXPECT_EQ(m.openBooks().size(), 1u);
}

TEST(ArbModel, OpenLimitAndClosing)
{
    Arb a;
    ArbModel &m = a.m();
    a.script->perp(ExchangeID::okx, "BTCUSDT", 100, 0.0001);
    a.script->perp(ExchangeID::bybit, "BTCUSDT", 100, 0.0003);
    m.start();
    for (int i = 0; i < 8; ++i)
        m.open(kCross);
    ASSERT_EQ(m.openBooks().size(), 8u);
    m.open(kCross);
    EXPECT_EQ(m.books().size(), 8u);
    EXPECT_EQ(m.lastError(), QStringLiteral("Risk blocked: too many open books"));
    // A notional above the guard's limit.
    m.closeBook(m.books()[0].id);
    ASSERT_TRUE(m.setNotional(6000));
    m.open(kCross);
    EXPECT_EQ(m.lastError(), QStringLiteral("Risk blocked: notional above limit"));
    ASSERT_TRUE(m.setNotional(500));

    // Close one at moved quotes: realised by the executor, flash names the symbol.
    a.script->perp(ExchangeID::bybit, "BTCUSDT", 99, 0.0003);
    const QString id = m.books()[1].id;
    m.closeBook(id);
    EXPECT_EQ(m.books()[1].phase, ArbBookPhase::flat);
    EXPECT_GT(m.books()[1].realizedPnL, 0); // short Bybit from 99.98 closed at 99
    EXPECT_EQ(m.lastFlash(), QStringLiteral("Closed BTCUSDT"));
    // Closing a flat book changes nothing but still confirms; an unknown id does nothing.
    const ArbBook flat = m.books()[1];
    m.setLastFlash(std::nullopt);
    m.closeBook(id);
    EXPECT_EQ(m.books()[1], flat);
    EXPECT_EQ(m.lastFlash(), QStringLiteral("Closed BTCUSDT"));
    m.setLastFlash(std::nullopt);
    m.closeBook(QStringLiteral("NO-SUCH-BOOK"));
    EXPECT_FALSE(m.lastFlash().has_value());

    m.closeAll();
    EXPECT_TRUE(m.openBooks().empty());
    EXPECT_EQ(m.books().size(), 8u);
    EXPECT_EQ(m.lastFlash(), QStringLiteral("Closed all arb books"));
    m.setLastFlash(std::nullopt);
    m.closeAll();
    EXPECT_EQ(m.lastFlash(), QStringLiteral("Closed all arb books"));
}

TEST(ArbModel, BadNumbersAreRefusedBeforeAnythingOpensOrScans)
{
    Arb a;
    ArbModel &m = a.m();
    a.script->perp(ExchangeID::okx, "BTCUSDT", 100, 0.0001);
    a.script->perp(ExchangeID::bybit, "BTCUSDT", 100, 0.0003);
    m.start();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (double bad : {nan, inf, -inf, 0.0, -5.0}) {
        m.setLastError(std::nullopt);
        EXPECT_FALSE(m.setNotional(bad)) << bad;
        EXPECT_EQ(m.notional(), 500);
        EXPECT_EQ(m.lastError(), QStringLiteral("Notional must be a number above 0")) << bad;
    }
    for (double bad : {nan, inf, -inf}) {
        m.setLastError(std::nullopt);
        EXPECT_FALSE(m.setMinNetApr(bad)) << bad;
        EXPECT_EQ(m.scanConfig().minNetApr, 0.05);
        EXPECT_EQ(m.lastError(), QStringLiteral("Min APR must be a number")) << bad;
    }
    // The rate field's rule: negatives store 0, 0.075 stays.
    EXPECT_TRUE(m.setMinNetApr(-0.02));
    EXPECT_EQ(m.scanConfig().minNetApr, 0);
    EXPECT_TRUE(m.setMinNetApr(0.075));
    EXPECT_EQ(m.scanConfig().minNetApr, 0.075);
    // Nothing was opened with a bad size.
    m.open(kCross);
    ASSERT_EQ(m.books().size(), 1u);
    for (const auto &l : m.books()[0].legs)
        EXPECT_TRUE(std::isfinite(l.fillQty) && l.fillQty > 0);
}

TEST(ArbModel, VenueToggles)
{
    Arb a;
    ArbModel &m = a.m();
    m.start();
    QSignalSpy venues(&m, &ArbModel::enabledVenuesChanged);
    m.applyVenueToggle(ExchangeID::okx, false);
    EXPECT_EQ(m.enabledVenues(),
              (std::vector<ExchangeID>{ExchangeID::binance, ExchangeID::bybit, ExchangeID::bitget, ExchangeID::bingx}));
    EXPECT_EQ(a.script->clientsMade, 5 + 4) << "the feed restarts with the new list";
    EXPECT_TRUE(m.symbolsLoading());
    // Switched on again: last column.
    a.script->perp(ExchangeID::okx, "BTCUSDT", 100, 0.0001);
    a.script->perp(ExchangeID::binance, "BTCUSDT", 100, 0.0001);
    m.applyVenueToggle(ExchangeID::okx, true);
    m.refresh();
    const auto cells = m.cells("BTCUSDT");
    ASSERT_EQ(cells.size(), 5u);
    EXPECT_EQ(cells.back().venue, ExchangeID::okx);
    // Already on: no change to the list, but the feed restarts.
    const int made = a.script->clientsMade;
    const int changes = int(venues.count());
    m.applyVenueToggle(ExchangeID::okx, true);
    EXPECT_EQ(venues.count(), changes);
    EXPECT_EQ(a.script->clientsMade, made + 5);
    // Off one by one: the last leaves Binance on.
    for (ExchangeID v : ArbFeedHub::supportedVenues())
        m.applyVenueToggle(v, false);
    EXPECT_EQ(m.enabledVenues(), std::vector<ExchangeID>{ExchangeID::binance});
    EXPECT_TRUE(m.hub().isRunning());
    EXPECT_EQ(m.hub().snapshots().size(), 1u);

    // Stopped: the hub is only reconfigured.
    m.stop();
    const int stoppedMade = a.script->clientsMade;
    m.applyVenueToggle(ExchangeID::bybit, true);
    EXPECT_EQ(a.script->clientsMade, stoppedMade);
    EXPECT_EQ(m.hub().venues(), (std::vector<ExchangeID>{ExchangeID::binance, ExchangeID::bybit}));
}

TEST(ArbModel, TheBannerFollowsALanguageChange)
{
    Arb a;
    ArbModel &m = a.m();
    m.syncLanguage(AppLanguage::en);
    m.open(kCross); // no quotes yet: refused, and said
    ASSERT_EQ(m.lastError(), L10n::t(QStringLiteral("arb.err.noQuotes"), AppLanguage::en, {}));
    m.syncLanguage(AppLanguage::ru);
    EXPECT_EQ(m.lastError(), L10n::t(QStringLiteral("arb.err.noQuotes"), AppLanguage::ru, {}));
    m.syncLanguage(AppLanguage::ja);
    EXPECT_EQ(m.lastError(), L10n::t(QStringLiteral("arb.err.noQuotes"), AppLanguage::ja, {}));

    // Dismissed, it stays gone; a text from elsewhere stays as written.
    m.setLastError(std::nullopt);
    m.syncLanguage(AppLanguage::ko);
    EXPECT_FALSE(m.lastError().has_value());
    m.setLastError(QStringLiteral("venue text"));
    m.syncLanguage(AppLanguage::en);
    EXPECT_EQ(m.lastError(), QStringLiteral("venue text"));
}

// A venue whose poll fails at the transport is named on the banner with the failure in the
// trader's language, in each of the six; a change of language while it stands words it again. A
// venue's own words stay as written.
TEST(ArbModel, AVenuesTransportFailureReadsInTheTradersLanguage)
{
    const QString hostNotFound = QString::fromLatin1(Http::hostNotFoundText);
    for (AppLanguage lang : allCases<AppLanguage>()) {
        SCOPED_TRACE(rawValue(lang).toStdString());
        Arb a(20ms, lang);
        ArbModel &m = a.m();
        a.script->perp(ExchangeID::okx, QStringLiteral("BTCUSDT"), 100, 0.0001);
        a.script->failures[ExchangeID::bybit] = std::make_exception_ptr(ExchangeError::network(hostNotFound));
        m.start();
        const QString want = QStringLiteral("Bybit: ") + L10n::t(QStringLiteral("net.hostNotFound"), lang);
        ASSERT_TRUE(spinUntil([&] { return m.lastError() == want; })) << m.lastError().value_or(QString()).toStdString();
        if (lang != AppLanguage::en) {
            EXPECT_FALSE(m.lastError()->contains(hostNotFound));
        }
    }

    Arb a(20ms, AppLanguage::en);
    ArbModel &m = a.m();
    a.script->failures[ExchangeID::bybit] = std::make_exception_ptr(ExchangeError::network(hostNotFound));
    m.start();
    ASSERT_TRUE(spinUntil([&] { return m.lastError() == QStringLiteral("Bybit: Host not found"); }));
    m.stop(); // no later pass sets it again: the switch alone words it anew
    m.syncLanguage(AppLanguage::ko);
    EXPECT_EQ(m.lastError(), QStringLiteral("Bybit: ") + L10n::t(QStringLiteral("net.hostNotFound"), AppLanguage::ko));

    // The same words from the venue itself are not the transport's.
    a.script->failures[ExchangeID::bybit] = std::make_exception_ptr(ExchangeError::rejected(hostNotFound));
    m.start();
    ASSERT_TRUE(spinUntil([&] { return m.lastError() == QStringLiteral("Bybit: Host not found"); }));
}

TEST(ArbModel, EveryMessageInEveryLanguage)
{
    for (AppLanguage lang : allCases<AppLanguage>()) {
        Arb a;
        ArbModel &m = a.m();
        QSignalSpy langChanged(&m, &ArbModel::languageChanged);
        m.syncLanguage(lang);
        m.syncLanguage(lang);
        EXPECT_LE(langChanged.count(), 1);
        auto expect = [&](const std::optional<QString> &shown, const char *key, std::initializer_list<L10n::Arg> args) {
            const QString want = L10n::t(QString::fromLatin1(key), lang, args);
            EXPECT_EQ(shown, want) << key << " " << qPrintable(rawValue(lang));
            EXPECT_NE(want, QString::fromLatin1(key));
            if (lang != AppLanguage::en) {
                EXPECT_NE(want, L10n::t(QString::fromLatin1(key), AppLanguage::en, args)) << key;
            }
        };
        m.open(kCross);
        expect(m.lastError(), "arb.err.noQuotes", {});
        m.setNotional(0);
        expect(m.lastError(), "arb.err.notional", {});
        m.setMinNetApr(std::numeric_limits<double>::quiet_NaN());
        expect(m.lastError(), "arb.err.minApr", {});

        a.script->perp(ExchangeID::okx, "BTCUSDT", 100, 0.0001);
        a.script->perp(ExchangeID::bybit, "BTCUSDT", 100, 0.0003);
        m.start();
        const QString kindText = L10n::t("arb.kind.crossFunding", lang);
        m.open(kCross);
        expect(m.lastFlash(), "arb.flash.opened", {"BTCUSDT", kindText});
        m.open(hand({leg(ExchangeID::bitget, ArbMarket::perp, Side::buy)}));
        expect(m.lastError(), "arb.err.orphan", {L10n::t("arb.orphan.leg1_fail", lang)});
        m.open(hand({leg(ExchangeID::okx, ArbMarket::perp, Side::buy), leg(ExchangeID::bitget, ArbMarket::perp, Side::sell)}));
        expect(m.lastError(), "arb.err.orphan", {L10n::t("arb.orphan.partial_legs", lang)});
        m.open(hand({}));
        expect(m.lastError(), "arb.err.orphan", {L10n::t("arb.orphan.no_legs", lang)});
        m.setNotional(6000);
        m.open(kCross);
        expect(m.lastError(), "arb.err.risk", {L10n::t("arb.risk.max_notional", lang)});
        m.setNotional(500);
        m.machine().risk().setHaltOpens(true);
        m.open(kCross);
        expect(m.lastError(), "arb.err.risk", {L10n::t("arb.risk.halted", lang)});
        m.machine().risk().setHaltOpens(false);
        m.machine().risk().setMaxBooks(1);
        m.open(kCross);
        expect(m.lastError(), "arb.err.risk", {L10n::t("arb.risk.max_books", lang)});
        m.machine().risk().setEnforceFundingBlackout(true);
        m.machine().risk().setMaxBooks(8);
        ArbOpportunity soon = kCross;
        soon.nextEventAt = a.clock->now() + 60;
        m.open(soon);
        expect(m.lastError(), "arb.err.risk", {L10n::t("arb.risk.funding_window", lang)});
        m.closeBook(m.books().back().id);
        expect(m.lastFlash(), "arb.flash.closed", {"BTCUSDT"});
        m.closeAll();
        expect(m.lastFlash(), "arb.flash.closedAll", {});
    }
}

TEST(ArbModel, RunsAgainstTheFiveFakeVenues)
{
    FakeBinance binance;
    FakeBybit bybit;
    FakeOKX okx;
    FakeBitget bitget;
    FakeBingX bingx;
    ArbRoutes rb(binance.rest), ry(bybit.http), ro(okx.http), rg(bitget.http), rx(bingx.http);
    FakeBinance::scriptArb(rb);
    FakeBybit::scriptArb(ry);
    FakeOKX::scriptArb(ro);
    FakeBitget::scriptArb(rg);
    FakeBingX::scriptArb(rx);

    QTemporaryDir dir;
    ArbModelServices s;
    s.settings = std::make_shared<SettingsStore>(dir.filePath(QStringLiteral("settings.ini")));
    s.refreshPeriod = 50ms;
    s.hub.pause = 50ms;
    s.hub.endpoints = {{ExchangeID::binance, binance.endpoints()}, {ExchangeID::bybit, bybit.endpoints()},
                       {ExchangeID::okx, okx.endpoints()},         {ExchangeID::bitget, bitget.endpoints()},
                       {ExchangeID::bingx, bingx.endpoints()}};
    ArbModel m(s);
    m.start();
    ASSERT_TRUE(spinUntil([&] {
        if (m.symbolsLoading() || m.symbols().isEmpty())
            return false;
        const auto cells = m.cells(QStringLiteral("BTCUSDT"));
        return cells.size() == 5 && std::all_of(cells.begin(), cells.end(), [](const ArbMatrixCell &c) { return c.mark > 0; });
    }, 30000));
    EXPECT_TRUE(m.symbols().contains(QStringLiteral("BTCUSDT")));
    EXPECT_GT(rb.count(QStringLiteral("premiumIndex")), 0);
    EXPECT_GT(rx.count(QStringLiteral("spot24hr")), 0);

    // A paper book on Binance's perpetual and spot, at the fixture's prices, then closed.
    const ArbOpportunity basis = hand({leg(ExchangeID::binance, ArbMarket::spot, Side::buy),
                                       leg(ExchangeID::binance, ArbMarket::perp, Side::sell)},
                                      ArbStrategyKind::cashAndCarry);
    m.open(basis);
    ASSERT_EQ(m.books().size(), 1u) << qPrintable(m.lastError().value_or(QString()));
    const ArbBook opened = m.books()[0];
    EXPECT_EQ(opened.phase, ArbBookPhase::open);
    EXPECT_NEAR(opened.legs[0].fillPrice, 64991 * 1.0002, 1e-6);
    EXPECT_NEAR(opened.legs[1].fillPrice, 65010.5 * 0.9998, 1e-6);
    EXPECT_EQ(m.lastFlash(), QStringLiteral("Opened BTCUSDT · Basis"));
    m.closeBook(opened.id);
    EXPECT_EQ(m.books()[0].phase, ArbBookPhase::flat);
    EXPECT_LT(m.books()[0].realizedPnL, 0);

    m.stop();
    EXPECT_FALSE(m.hub().isRunning());
}
