// Speed of the arbitrage desk's once-a-second work: one scan over 5 venues × 300 symbols (the
// goal is under 5 ms; above 2 ms it would have to leave the GUI thread), the symbol universe
// over the same quotes, and the model's whole refresh pass on the GUI thread (snapshot copies,
// universe, matrix, scan, fingerprint, books). Measures only, asserts nothing.

#include "app/ArbModel.h"
#include "services/arb/ArbScanner.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <random>

using namespace vellandor;

namespace {

constexpr Date kNow = 1'700'000'000.0;

struct Universe {
    ArbSnapshotMap snapshots;
    QStringList symbols;
};

// Every venue quotes every symbol's perpetual and spot, with rates and basis spread like a busy
// day's: many cross-venue gaps and basis trades pass the default thresholds.
const Universe &universe()
{
    static const Universe u = [] {
        Universe out;
        std::mt19937_64 rng(42);
        std::uniform_real_distribution<double> unit(0, 1);
        for (int i = 0; i < 300; ++i)
            out.symbols << QStringLiteral("C%1USDT").arg(i, 3, 10, QLatin1Char('0'));
        for (ExchangeID venue : ArbFeedHub::supportedVenues()) {
            ArbVenueSnapshot &snap = out.snapshots[venue];
            snap.venue = venue;
            snap.updatedAt = kNow;
            for (const QString &s : out.symbols) {
                const double base = 1 + unit(rng) * 1000;
                ArbPerpQuote p;
                p.symbol = s;
                p.mark = base * (1 + (unit(rng) - 0.5) * 0.003);
                p.index = base;
                p.last = p.mark;
                p.funding = (unit(rng) - 0.3) * 0.0008;
                p.nextFunding = kNow + 3600;
                p.updatedAt = kNow - unit(rng) * 10;
                snap.perps.emplace(s, p);
                ArbSpotQuote q;
                q.symbol = s;
                q.bid = base * 0.9999;
                q.ask = base * 1.0001;
                q.last = base;
                q.updatedAt = kNow - unit(rng) * 10;
                snap.spots.emplace(s, q);
            }
        }
        return out;
    }();
    return u;
}

void BM_ArbScan_5x300(benchmark::State &state)
{
    const Universe &u = universe();
    const ArbScanConfig config;
    std::size_t found = 0;
    for (auto _ : state) {
        auto list = ArbScanner::scan(u.snapshots, u.symbols, ArbFeedHub::supportedVenues(), config, kNow);
        found = list.size();
        benchmark::DoNotOptimize(list);
    }
    state.counters["opportunities"] = double(found);
}
BENCHMARK(BM_ArbScan_5x300)->Unit(benchmark::kMillisecond);

void BM_ArbSymbolUniverse_5x300(benchmark::State &state)
{
    const Universe &u = universe();
    for (auto _ : state)
        benchmark::DoNotOptimize(ArbModel::symbolUniverse(u.snapshots, ArbFeedHub::supportedVenues()));
}
BENCHMARK(BM_ArbSymbolUniverse_5x300)->Unit(benchmark::kMillisecond);

// A client that serves its venue's share of the universe at once.
class StaticClient : public ArbPublicServing {
public:
    explicit StaticClient(ExchangeID venue) : m_venue(venue) {}
    ExchangeID venue() const override { return m_venue; }
    QCoro::Task<void> connect(QStringList, CancelTokenPtr) override { co_return; }
    ArbVenueSnapshot snapshot() const override { return universe().snapshots.at(m_venue); }

private:
    ExchangeID m_venue;
};

void BM_ArbModelRefresh_5x300(benchmark::State &state)
{
    static int argc = 0;
    static QCoreApplication *app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, nullptr);
    Q_UNUSED(app);
    QTemporaryDir dir;
    ArbModelServices s;
    s.settings = std::make_shared<SettingsStore>(dir.filePath(QStringLiteral("s.ini")));
    s.clock = std::make_shared<ManualClock>(kNow);
    s.refreshPeriod = std::chrono::hours(1);
    s.hub.pause = std::chrono::hours(1);
    s.hub.makeClient = [](ExchangeID v) { return std::make_shared<StaticClient>(v); };
    ArbModel model(s);
    model.start();
    for (auto _ : state)
        model.refresh();
    state.counters["opportunities"] = double(model.opportunities().size());
    model.stop();
}
BENCHMARK(BM_ArbModelRefresh_5x300)->Unit(benchmark::kMillisecond);

// What the refresh loop leaves on the GUI thread besides marking books: the snapshot copies,
// the universe and the matrix (the scan itself runs on a worker).
void BM_ArbRefreshGuiPart_5x300(benchmark::State &state)
{
    static int argc = 0;
    static QCoreApplication *app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, nullptr);
    Q_UNUSED(app);
    ArbFeedHub::Options o;
    o.pause = std::chrono::hours(1);
    o.clock = std::make_shared<ManualClock>(kNow);
    o.makeClient = [](ExchangeID v) { return std::make_shared<StaticClient>(v); };
    ArbFeedHub hub(o);
    hub.configure(ArbFeedHub::supportedVenues(), {});
    hub.start();
    for (auto _ : state) {
        const auto snapshots = hub.snapshots();
        const QStringList symbols = ArbModel::symbolUniverse(snapshots, ArbFeedHub::supportedVenues());
        std::vector<ArbMatrixCell> cells;
        for (ExchangeID venue : hub.venues()) {
            const ArbVenueSnapshot &snap = snapshots.at(venue);
            for (const QString &symbol : symbols) {
                auto p = snap.perps.find(symbol);
                auto q = snap.spots.find(symbol);
                cells.push_back(ArbFeedHub::makeCell(venue, symbol, p != snap.perps.end() ? &p->second : nullptr,
                                                     q != snap.spots.end() ? &q->second : nullptr, kNow));
            }
        }
        benchmark::DoNotOptimize(cells);
    }
    hub.stop();
}
BENCHMARK(BM_ArbRefreshGuiPart_5x300)->Unit(benchmark::kMillisecond);

} // namespace
