// The whole desk window after one pump pass: the application object's main window (toolbar,
// watchlist, flow, depth, expanded chart, ladder and ticket, blotter, status bar) over a model
// whose feed holds a full 50-level book and a busy tape (250 trades, 25 new every pass), with a
// position, resting orders and fills in the blotter.
//
// BM_DeskWindowRender: one pump pass, then the whole window rendered into an offscreen image
//   (every widget painted, as on a first paint or an expose). Target: under 4 ms.
// BM_DeskWindowRepaint: one pump pass, then the window's own repaint of what that pass changed
//   (the update request of the offscreen window, as the event loop runs it). Its "paints"
//   counter is how many widgets a pass repaints; VELLANDOR_BENCH_PAINTS=1 lists them (class,
//   name, painted size) for the last pass.
// BM_DeskPumpPass: the pump pass alone (model setters and the views' reactions, no painting).
// VELLANDOR_BENCH_BREAKDOWN=1 (2: by widget name) prints after BM_DeskWindowRender what each
// kind of widget costs in a whole-window render.

#include "app/AppModel.h"
#include "services/KeychainStore.h"
#include "views/shell/BrinmoralApp.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QPaintEvent>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

namespace vellandor {

struct AppModelProbe {
    static void pumpPass(AppModel &m) { m.pullPaperMarket(); }
};

namespace {

// A public feed whose snapshot is a 50-level book and a rolling window of 250 trades, 25 of
// them new at every pass, with the touch moving now and then.
class BusyFeed : public ExchangeServing {
public:
    BusyFeed()
    {
        m_snap.connection = ConnectionState::connected;
        for (int i = 0; i < 250; ++i)
            addTrade();
        fillBook();
    }
    ExchangeID id() const override { return ExchangeID::bybit; }
    bool supportsLive() const override { return true; }
    QCoro::Task<void> connect(QString, std::optional<Credentials>) override { co_return; }
    QCoro::Task<void> disconnect() override { co_return; }
    QCoro::Task<Order> place(OrderRequest) override { co_return Order{}; }
    QCoro::Task<void> cancel(QString, QString) override { co_return; }
    QCoro::Task<void> cancelAll(QString) override { co_return; }
    QCoro::Task<void> closePosition(QString) override { co_return; }
    QCoro::Task<void> setTPSL(QString, std::optional<double>, std::optional<double>) override { co_return; }
    QCoro::Task<std::optional<Order>> findOrder(QString, QString) override { co_return std::nullopt; }
    QCoro::Task<EngineSnapshot> snapshot() override
    {
        for (int i = 0; i < 25; ++i)
            addTrade();
        ++m_pass;
        fillBook();
        EngineSnapshot copy = m_snap;
        co_return copy;
    }

private:
    double touch() const { return 95000.0 + double((m_pass / 4) % 6) * 0.1; }
    void fillBook()
    {
        m_snap.book.bids.clear();
        m_snap.book.asks.clear();
        const double bid = touch();
        for (int i = 0; i < 50; ++i) {
            m_snap.book.bids.push_back({bid - i * 0.1, 0.05 + std::fmod((i + m_pass) * 0.377, 2.4)});
            m_snap.book.asks.push_back({bid + 0.1 + i * 0.1, 0.05 + std::fmod((i + 2 * m_pass) * 0.291, 2.2)});
        }
        m_snap.ticker.last = bid + 0.1;
        m_snap.ticker.mark = bid + 0.05;
        m_snap.ticker.index = bid;
        m_snap.ticker.high24h = 96100;
        m_snap.ticker.low24h = 93900;
        m_snap.ticker.volume24h = 12345.6;
        m_snap.ticker.change24h = 0.0123;
        m_snap.ticker.funding = 0.0001;
    }
    void addTrade()
    {
        const double px = touch() + double(m_next % 8) * 0.1 - 0.4;
        m_snap.trades.push_back({QString::number(m_next), px, 0.01 * double(1 + m_next % 7), m_next % 3 != 0,
                                 1'700'000'000.0 + double(m_next) * 0.05});
        ++m_next;
        if (m_snap.trades.size() > 250)
            m_snap.trades.erase(m_snap.trades.begin());
    }
    EngineSnapshot m_snap;
    qint64 m_next = 0;
    int m_pass = 0;
};

// The application object on the busy feed, shown offscreen, settled, with the chart expanded and
// a position, resting orders and fills in place.
struct BusyWindow {
    QTemporaryDir dir;
    std::unique_ptr<BrinmoralApp> app;

    BusyWindow()
    {
        BrinmoralAppServices s;
        s.settings = std::make_shared<SettingsStore>(dir.filePath(QStringLiteral("s.ini")));
        s.keychain = std::make_shared<KeychainStore>(std::make_shared<MemorySecretStore>());
        s.model.random = std::make_shared<RandomSource>(1);
        s.model.adapterFactory = [](ExchangeID) -> ExchangePtr { return std::make_shared<BusyFeed>(); };
        s.model.fetchInstruments = [](ExchangeID) -> QCoro::Task<std::vector<Instrument>> {
            co_return Instrument::catalog();
        };
        s.model.fetchWatchQuotes = [](ExchangeID, QStringList symbols, CancelTokenPtr) -> QCoro::Task<WatchQuoteMap> {
            WatchQuoteMap quotes;
            double price = 95000;
            for (const QString &symbol : symbols) {
                quotes[symbol] = WatchQuote{price, 0.0123, price - 0.1, price};
                price /= 7.3;
            }
            co_return quotes;
        };
        s.model.fetchCandles = [](ExchangeID, QString, ChartInterval, int limit,
                                  CancelTokenPtr) -> QCoro::Task<std::vector<Candle>> {
            std::vector<Candle> candles;
            const double now = std::floor(double(QDateTime::currentSecsSinceEpoch()) / 60.0) * 60.0;
            double close = 95000;
            for (int i = limit - 1; i >= 0; --i) {
                const double open = close + std::sin(i * 0.7) * 25.0;
                candles.push_back({now - i * 60.0, open, std::max(open, close) + 9, std::min(open, close) - 9, close,
                                   10.0 + i % 17});
                close = open;
            }
            std::reverse(candles.begin(), candles.end());
            co_return candles;
        };
        app = std::make_unique<BrinmoralApp>(s);
        app->show();
        settle(600);
        AppModel &m = app->model();
        if (!m.chartExpanded())
            m.toggleChartExpanded(); // as the chart's own button does: it loads the candles too
        settle(200);
        m.market(Side::buy);
        settle(300);
        m.join(Side::buy);
        m.join(Side::sell);
        settle(300);
        m.setBlotterTab(AppModel::BlotterTab::orders);
        settle(200);
    }

    static void settle(int ms)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    AppModel &model() { return app->model(); }
    QWidget &window() { return *app->mainWindow(); }
};

// What each kind of widget costs when the whole window renders: the time from each widget's
// paint event to the next one (its own painting and Qt's work around it), summed per class over
// many renders, dearest first.
class PaintClock : public QObject {
public:
    explicit PaintClock(QWidget *window, bool byName = false) : m_window(window), m_byName(byName) {}
    void run(int rounds)
    {
        QImage img(m_window->size(), QImage::Format_ARGB32_Premultiplied);
        qApp->installEventFilter(this);
        QElapsedTimer all;
        all.start();
        for (int i = 0; i < rounds; ++i) {
            m_clock.start();
            m_render.start();
            m_window->render(&img);
            close();
        }
        const double totalUs = double(all.nsecsElapsed()) / 1000.0 / rounds;
        qApp->removeEventFilter(this);
        for (QLineEdit *e : m_window->findChildren<QLineEdit *>()) {
            if (!e->isVisible()) continue;
            QElapsedTimer t; t.start();
            for (int i = 0; i < rounds; ++i) e->render(&img);
            std::printf("alone %s %s: %.1f us\n", e->metaObject()->className(), qPrintable(e->objectName()), double(t.nsecsElapsed()) / 1000.0 / rounds);
        }
        std::vector<std::pair<QByteArray, std::pair<double, int>>> sorted(m_costs.begin(), m_costs.end());
        std::sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.second.first > b.second.first; });
        std::printf("whole window: %.0f us a render, of it before the first paint event %.0f us\n", totalUs,
                    m_lead / rounds);
        for (const auto &[name, cost] : sorted)
            std::printf("  %8.1f us  %5.1f x %s\n", cost.first / rounds, double(cost.second) / rounds, name.constData());
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            if (m_open.isEmpty())
                m_lead += double(m_render.nsecsElapsed()) / 1000.0;
            if (qEnvironmentVariableIntValue("VELLANDOR_BENCH_BREAKDOWN") > 2)
                std::printf("    %7.1f %s %s %dx%d\n", double(m_clock.nsecsElapsed()) / 1000.0, watched->metaObject()->className(), qPrintable(watched->objectName()), static_cast<QPaintEvent *>(event)->rect().width(), static_cast<QPaintEvent *>(event)->rect().height());
            close();
            m_open = QByteArray(watched->metaObject()->className()) + (m_byName ? " " + watched->objectName().toLatin1() : QByteArray());
            m_clock.start();
        }
        return false;
    }

private:
    void close()
    {
        if (m_open.isEmpty())
            return;
        auto &cost = m_costs[m_open];
        cost.first += double(m_clock.nsecsElapsed()) / 1000.0;
        ++cost.second;
        m_open.clear();
    }
    QWidget *m_window;
    bool m_byName;
    QElapsedTimer m_clock, m_render;
    QByteArray m_open;
    double m_lead = 0;
    std::map<QByteArray, std::pair<double, int>> m_costs;
};

void BM_DeskWindowRender(benchmark::State &state)
{
    BusyWindow desk;
    QWidget &w = desk.window();
    QImage img(w.size(), QImage::Format_ARGB32_Premultiplied);
    w.render(&img); // glyph caches warm
    for (auto _ : state) {
        AppModelProbe::pumpPass(desk.model());
        w.render(&img);
        benchmark::DoNotOptimize(img.bits());
    }
    state.counters["width"] = w.width();
    state.counters["height"] = w.height();
    if (qEnvironmentVariableIntValue("VELLANDOR_BENCH_BREAKDOWN"))
        PaintClock(&w, qEnvironmentVariableIntValue("VELLANDOR_BENCH_BREAKDOWN") > 1).run(200);
    if (const char *out = std::getenv("VELLANDOR_BENCH_GRAB"))
        img.save(QString::fromLocal8Bit(out));
}
BENCHMARK(BM_DeskWindowRender)->Unit(benchmark::kMillisecond);

// Counts the paint events of the widgets of one window, and keeps the last pass's list.
class PaintCensus : public QObject {
public:
    explicit PaintCensus(QWidget *window) : m_window(window) { qApp->installEventFilter(this); }
    ~PaintCensus() override { qApp->removeEventFilter(this); }
    void startPass() { m_pass.clear(); }
    quint64 total = 0;
    void print() const
    {
        std::printf("widgets painted in the last pass: %zu\n", m_pass.size());
        for (const QByteArray &line : m_pass)
            std::printf("  %s\n", line.constData());
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()
            && static_cast<QWidget *>(watched)->window() == m_window) {
            ++total;
            const QRect r = static_cast<QPaintEvent *>(event)->rect();
            m_pass.push_back(QByteArray(watched->metaObject()->className()) + ' ' + watched->objectName().toLatin1()
                             + ' ' + QByteArray::number(r.width()) + 'x' + QByteArray::number(r.height()));
        }
        return false;
    }

private:
    QWidget *m_window;
    std::vector<QByteArray> m_pass;
};

void BM_DeskWindowRepaint(benchmark::State &state)
{
    BusyWindow desk;
    PaintCensus census(&desk.window());
    quint64 passes = 0;
    for (auto _ : state) {
        census.startPass();
        AppModelProbe::pumpPass(desk.model());
        // The update request the pass posted, painted into the window's offscreen backing store.
        QCoreApplication::sendPostedEvents();
        ++passes;
    }
    state.counters["paints"] = passes ? double(census.total) / double(passes) : 0.0;
    if (qEnvironmentVariableIntValue("VELLANDOR_BENCH_PAINTS"))
        census.print();
}
BENCHMARK(BM_DeskWindowRepaint)->Unit(benchmark::kMillisecond);

void BM_DeskPumpPass(benchmark::State &state)
{
    BusyWindow desk;
    for (auto _ : state) {
        AppModelProbe::pumpPass(desk.model());
        state.PauseTiming();
        QCoreApplication::sendPostedEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DeskPumpPass)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace vellandor
