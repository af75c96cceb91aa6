// A refresh of the arbitrage window on the GUI thread with 5 venues × 300 symbols in the matrix,
// 100 opportunities (one selected) and 20 books: what the views do with the model's change
// signals; the same followed by the event loop's repaint of what changed (the goal: under 4 ms);
// the same followed by a repaint of the whole window into an image (the worst case); each part's
// repaint alone; the model's whole synchronous refresh pass (scan included) with the views
// attached; and the toolbar's Refresh as clicked, whose scan runs on a worker: only its GUI-thread
// part is counted. Measures only, asserts nothing.

#include "app/AppModel.h"
#include "app/ArbModel.h"
#include "platform/Settings.h"
#include "views/arb/ArbBookPanel.h"
#include "views/arb/ArbDeskView.h"
#include "views/arb/ArbMatrixPanel.h"
#include "views/arb/ArbOpportunityPanel.h"
#include "views/arb/ArbToolbar.h"
#include "views/kit/Theme.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThreadPool>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>

using namespace vellandor;
using namespace std::chrono_literals;

namespace {

constexpr Date kNow = 1'700'000'000.0;

// Every venue quotes every symbol; `seed` moves prices and rates as a later poll cycle would.
ArbSnapshotMap market(unsigned seed)
{
    ArbSnapshotMap out;
    std::mt19937_64 base(42), move(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    for (ExchangeID venue : ArbFeedHub::supportedVenues()) {
        ArbVenueSnapshot &snap = out[venue];
        snap.venue = venue;
        snap.updatedAt = kNow;
        for (int i = 0; i < 300; ++i) {
            const QString s = QStringLiteral("C%1USDT").arg(i, 3, 10, QLatin1Char('0'));
            const double price = 1 + unit(base) * 1000;
            const double wiggle = 1 + (unit(move) - 0.5) * 0.0004;
            ArbPerpQuote p;
            p.symbol = s;
            p.mark = price * (1 + (unit(base) - 0.5) * 0.003) * wiggle;
            p.index = price;
            p.last = p.mark;
            p.funding = (unit(base) - 0.3) * 0.0008 + (unit(move) - 0.5) * 0.00002;
            p.updatedAt = kNow - unit(base) * (i % 17 == 0 ? 200 : 10); // a few stale
            snap.perps.emplace(s, p);
            ArbSpotQuote q;
            q.symbol = s;
            q.bid = price * 0.9999;
            q.ask = price * 1.0001;
            q.last = price;
            q.updatedAt = p.updatedAt;
            snap.spots.emplace(s, q);
        }
    }
    return out;
}

class BenchClient : public ArbPublicServing {
public:
    BenchClient(ExchangeID venue, std::shared_ptr<const ArbSnapshotMap *> current) : m_venue(venue), m_current(current) {}
    ExchangeID venue() const override { return m_venue; }
    QCoro::Task<void> connect(QStringList, CancelTokenPtr) override { co_return; }
    ArbVenueSnapshot snapshot() const override { return (*m_current)->at(m_venue); }

private:
    ExchangeID m_venue;
    std::shared_ptr<const ArbSnapshotMap *> m_current;
};

struct Window {
    QTemporaryDir dir;
    std::unique_ptr<AppModel> app;
    ArbSnapshotMap a = market(1), b = market(2);
    std::shared_ptr<const ArbSnapshotMap *> current = std::make_shared<const ArbSnapshotMap *>(&a);
    std::unique_ptr<ArbDeskView> view;
    // Two states of what a refresh hands the views.
    std::vector<ArbMatrixCell> matrix[2];
    std::vector<ArbOpportunity> opps[2];

    Window()
    {
        AppModelServices as;
        as.settings = std::make_shared<SettingsStore>(dir.filePath(QStringLiteral("settings.ini")));
        app = std::make_unique<AppModel>(as);
        app->setLanguage(AppLanguage::en);
        ArbModelServices s;
        s.settings = as.settings;
        s.clock = std::make_shared<ManualClock>(kNow);
        s.refreshPeriod = 3600s;
        s.hub.pause = 3600s;
        auto cur = current;
        s.hub.makeClient = [cur](ExchangeID v) { return std::make_shared<BenchClient>(v, cur); };
        view = std::make_unique<ArbDeskView>(*app, std::move(s));
        view->resize(1180, 760);
        view->show();
        ArbModel &m = view->model();
        while (m.hub().cyclesCompleted() < 1)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

        // 20 books, 4 of them open (the guard allows 8 open at a time).
        m.refresh();
        const auto list = m.opportunities();
        std::size_t next = 0;
        for (int batch : {8, 8, 4}) {
            if (m.openBookCount() > 0)
                m.closeAll();
            for (int i = 0; i < batch && next < list.size(); ++i)
                m.open(list[next++]);
        }
        for (int k = 0; k < 2; ++k) {
            *current = k ? &b : &a;
            m.refresh();
            matrix[k] = m.matrix();
            opps[k] = m.opportunities();
            if (opps[k].size() > 100)
                opps[k].resize(100);
        }
        m.setSelectedOpportunityID(opps[0][3].id);
        m.setSelectedOpportunity(opps[0][3]);
        QCoreApplication::processEvents();
    }

    // The signals of one refresh, as the model sends them.
    void handOver(int k, Date at)
    {
        ArbModel &m = view->model();
        m.setMatrix(matrix[k]);
        m.setOpportunities(opps[k]);
        m.setSelectedOpportunity(opps[k][3]);
        emit m.booksChanged();
        m.setLastRefresh(at);
    }
};

// Built once and never destroyed: it must not outlive the application object at exit.
Window &window()
{
    static Window *w = new Window;
    return *w;
}

void BM_ArbWindowRefresh_Views(benchmark::State &state)
{
    Window &w = window();
    int k = 0;
    Date at = kNow;
    for (auto _ : state) {
        k ^= 1;
        w.handOver(k, at += 1);
    }
    state.counters["books"] = double(w.view->model().books().size());
    state.counters["opportunities"] = double(w.view->model().opportunities().size());
    state.counters["cells"] = double(w.view->model().matrix().size());
}
BENCHMARK(BM_ArbWindowRefresh_Views)->Unit(benchmark::kMillisecond);

void BM_ArbWindowRefresh_ViewsAndRepaint(benchmark::State &state)
{
    Window &w = window();
    QImage image(w.view->size(), QImage::Format_ARGB32_Premultiplied);
    int k = 0;
    Date at = kNow;
    for (auto _ : state) {
        k ^= 1;
        w.handOver(k, at += 1);
        w.view->render(&image);
        benchmark::DoNotOptimize(image.bits());
    }
}
BENCHMARK(BM_ArbWindowRefresh_ViewsAndRepaint)->Unit(benchmark::kMillisecond);

// What the window does on screen after a refresh: the views' updates, then the repaint of what
// changed into the window's (offscreen) backing store, as the event loop does it.
void BM_ArbWindowRefresh_ViewsAndScreenUpdate(benchmark::State &state)
{
    Window &w = window();
    int k = 0;
    Date at = kNow;
    for (auto _ : state) {
        k ^= 1;
        w.handOver(k, at += 1);
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_ArbWindowRefresh_ViewsAndScreenUpdate)->Unit(benchmark::kMillisecond);

// The model's whole synchronous pass on the GUI thread (its loop and the toolbar's Refresh scan on
// a worker instead), views attached.
void BM_ArbWindowRefresh_WholeModelPass(benchmark::State &state)
{
    Window &w = window();
    int k = 0;
    for (auto _ : state) {
        k ^= 1;
        *w.current = k ? &w.b : &w.a;
        w.view->model().refresh();
    }
    state.counters["opportunities"] = double(w.view->model().opportunities().size());
}
BENCHMARK(BM_ArbWindowRefresh_WholeModelPass)->Unit(benchmark::kMillisecond);

// The toolbar's Refresh as clicked: the click (snapshot copies, universe, matrix and the views
// following it) and, once the worker's scan is back, the event loop applying it (opportunities,
// selection, books marked, the views following, and the repaint of what changed). The scan's
// time on its worker is not counted: the GUI thread is idle then. The time per click is the
// sum of both blocks; the counters give each block's mean and its worst, and (landed_ms) the
// part of applying that ends with the model's `refreshed`, before the repaint.
void BM_ArbToolbarRefresh_GuiThread(benchmark::State &state)
{
    Window &w = window();
    ArbModel &m = w.view->model();
    QPushButton *button = w.view->toolbar()->refreshButton();
    int landed = 0;
    QElapsedTimer timer;
    qint64 landedAt = 0;
    const auto counting = QObject::connect(&m, &ArbModel::refreshed, [&] {
        ++landed;
        landedAt = timer.nsecsElapsed();
    });
    QCoreApplication::processEvents();
    int k = 0;
    double clickSum = 0, clickWorst = 0, applySum = 0, applyWorst = 0, landSum = 0;
    for (auto _ : state) {
        k ^= 1;
        *w.current = k ? &w.b : &w.a;
        const int before = landed;
        timer.start();
        button->click();
        const double click = double(timer.nsecsElapsed()) / 1e9;
        QThreadPool::globalInstance()->waitForDone(); // the scan, off the GUI thread
        timer.start();
        while (landed == before)
            QCoreApplication::processEvents();
        const double apply = double(timer.nsecsElapsed()) / 1e9;
        landSum += double(landedAt) / 1e9;
        state.SetIterationTime(click + apply);
        clickSum += click;
        applySum += apply;
        clickWorst = std::max(clickWorst, click);
        applyWorst = std::max(applyWorst, apply);
    }
    QObject::disconnect(counting);
    const double n = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["click_ms"] = clickSum / n * 1e3;
    state.counters["click_worst_ms"] = clickWorst * 1e3;
    state.counters["apply_ms"] = applySum / n * 1e3;
    state.counters["apply_worst_ms"] = applyWorst * 1e3;
    state.counters["landed_ms"] = landSum / n * 1e3;
    state.counters["opportunities"] = double(m.opportunities().size());
}
BENCHMARK(BM_ArbToolbarRefresh_GuiThread)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

namespace {

// Where the repaint time goes: each part of the window rendered alone after a refresh.
void BM_ArbWindowRefresh_PartRepaint(benchmark::State &state)
{
    Window &w = window();
    QWidget *parts[] = {w.view->toolbar(), w.view->matrixPanel(), w.view->opportunityPanel(), w.view->bookPanel()};
    static const char *const names[] = {"toolbar", "matrix", "opportunities", "books"};
    QWidget *part = parts[state.range(0)];
    QImage image(part->size(), QImage::Format_ARGB32_Premultiplied);
    int k = 0;
    Date at = kNow;
    for (auto _ : state) {
        k ^= 1;
        w.handOver(k, at += 1);
        part->render(&image);
        benchmark::DoNotOptimize(image.bits());
    }
    state.SetLabel(names[state.range(0)]);
}
BENCHMARK(BM_ArbWindowRefresh_PartRepaint)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

} // namespace
