// Paint cost of the market panels with a full market: 40 levels a side, 250 trades on the tape
// and 60 cluster levels. Each pass rebuilds the panel's frame from the model (as after a pump
// pass) and renders into an offscreen image at the ideal size. The *Rows benchmarks render the
// painted widget that a model change repaints (the rows); the *Panel ones the whole panel with
// its card, captions and controls (a first paint or a resize). Target: under 1 ms median.

#include "app/AppModel.h"
#include "services/KeychainStore.h"
#include "views/panels/DOMView.h"
#include "views/panels/FlowPanel.h"
#include "views/panels/LadderPanel.h"

#include <QCoreApplication>
#include <QImage>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cmath>

using namespace vellandor;

namespace {

struct BusyDesk {
    QTemporaryDir dir;
    std::unique_ptr<AppModel> model;

    BusyDesk()
    {
        AppModelServices s;
        s.settings = std::make_shared<SettingsStore>(dir.filePath(QStringLiteral("s.ini")));
        s.keychain = std::make_shared<KeychainStore>(std::make_shared<MemorySecretStore>());
        s.clock = std::make_shared<ManualClock>();
        s.random = std::make_shared<RandomSource>(1);
        s.adapterFactory = [](ExchangeID) -> ExchangePtr { return nullptr; };
        model = std::make_unique<AppModel>(s); // never started: nothing connects
        AppModel &m = *model;
        OrderBook book;
        for (int i = 0; i < 40; ++i) {
            book.bids.push_back({95250.0 - i * 0.1, 0.05 + std::fmod(i * 0.377, 2.4)});
            book.asks.push_back({95250.1 + i * 0.1, 0.05 + std::fmod(i * 0.291, 2.2)});
        }
        m.setBook(book);
        Ticker t;
        t.last = 95250.1;
        m.setTicker(t);
        std::vector<TradePrint> tape;
        for (int i = 0; i < 250; ++i)
            tape.push_back({QString::number(i), 95250.0 + std::fmod(i * 0.3, 1.2) - 0.6, 0.001 + std::fmod(i * 0.0137, 0.6),
                            (i / 3) % 2 == 0, 1'700'000'000.0 - i * 0.4});
        m.setTape(tape);
        std::vector<ClusterLevel> clusters;
        for (int i = 0; i < 60; ++i)
            clusters.push_back({95253.0 - i * 0.1, std::fmod(i * 0.731, 1.9), std::fmod(i * 0.517 + 0.4, 2.1)});
        m.setClusters(clusters);
        m.setFlowBuy(120.5);
        m.setFlowSell(98.25);
        m.setFlowDelta(22.25);
    }
};

template <typename Widget, typename Invalidate>
void renderLoop(benchmark::State &state, Widget &w, QSize size, Invalidate invalidate)
{
    w.resize(size);
    w.ensurePolished();
    // Without an event loop the layouts must be settled by hand, or children keep stale sizes.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::sendPostedEvents();
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::black);
    w.render(&img); // lay out and warm the glyph caches once
    for (auto _ : state) {
        invalidate();
        w.render(&img);
        benchmark::DoNotOptimize(img.bits());
    }
}

void BM_DOMRows(benchmark::State &state)
{
    BusyDesk desk;
    DOMView view(*desk.model);
    DOMBookView &book = *view.book();
    renderLoop(state, book, QSize(282, book.sizeHint().height()), [&] { book.invalidate(); });
}
BENCHMARK(BM_DOMRows)->Unit(benchmark::kMicrosecond);

void BM_DOMPanel(benchmark::State &state)
{
    BusyDesk desk;
    DOMView view(*desk.model);
    renderLoop(state, view, QSize(300, view.sizeHint().height()), [&] { view.book()->invalidate(); });
}
BENCHMARK(BM_DOMPanel)->Unit(benchmark::kMicrosecond);

void BM_LadderRows(benchmark::State &state)
{
    BusyDesk desk;
    LadderPanel panel(*desk.model);
    LadderCanvas &canvas = *panel.canvas();
    renderLoop(state, canvas, canvas.sizeHint(), [&] { canvas.invalidate(); });
}
BENCHMARK(BM_LadderRows)->Unit(benchmark::kMicrosecond);

void BM_LadderPanel(benchmark::State &state)
{
    BusyDesk desk;
    LadderPanel panel(*desk.model);
    renderLoop(state, panel, QSize(420, 520), [&] { panel.canvas()->invalidate(); });
}
BENCHMARK(BM_LadderPanel)->Unit(benchmark::kMicrosecond);

void BM_FlowRows(benchmark::State &state)
{
    BusyDesk desk;
    FlowPanel panel(*desk.model);
    panel.resize(280, 640);
    for (int i = 0; i < 3; ++i)
        QCoreApplication::sendPostedEvents();
    QImage clusters(QSize(264, 220), QImage::Format_ARGB32_Premultiplied);
    QImage tape(QSize(264, 160), QImage::Format_ARGB32_Premultiplied);
    // What the two scroll areas show: the visible part of each list.
    const QRegion clusterView(QRect(0, 0, 264, 220)), tapeView(QRect(0, 0, 264, 160));
    panel.clusters()->resize(264, panel.clusters()->minimumHeight());
    panel.tape()->resize(264, panel.tape()->minimumHeight());
    for (auto _ : state) {
        panel.clusters()->invalidate();
        panel.tape()->invalidate();
        panel.clusters()->render(&clusters, QPoint(), clusterView);
        panel.tape()->render(&tape, QPoint(), tapeView);
        benchmark::DoNotOptimize(clusters.bits());
        benchmark::DoNotOptimize(tape.bits());
    }
}
BENCHMARK(BM_FlowRows)->Unit(benchmark::kMicrosecond);

void BM_FlowPanel(benchmark::State &state)
{
    BusyDesk desk;
    FlowPanel panel(*desk.model);
    renderLoop(state, panel, QSize(280, 640), [&] {
        panel.clusters()->invalidate();
        panel.tape()->invalidate();
    });
}
BENCHMARK(BM_FlowPanel)->Unit(benchmark::kMicrosecond);

} // namespace
