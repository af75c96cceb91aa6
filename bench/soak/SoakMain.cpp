// The whole-desk soak: the desk window with every panel, offscreen, on the real Bybit adapter and
// the real public fetchers pointed at a busy loopback Bybit, with the paper desk trading a few
// orders a minute through the model. Every report period it prints the resident memory and the
// GUI thread's lateness; at the end the growth after the first minute and the lateness over the
// whole run.
//
//   vellandor_soak [--duration=600|10m] [--fps=100] [--orders=4] [--report=30]
//
// --duration  how long to run (seconds, or minutes with an "m"); default 10 minutes
// --fps       book deltas a second the venue streams, with as many trade frames and a ticker
//             every tenth frame; default 100
// --orders    paper actions a minute (market, join, ladder, cancel, close in turn); default 4
// --report    seconds between reports; default 30
// --trace=MS  prints every event the GUI thread spends more than MS ms on (receiver and type)
//
// The lateness is reported over the whole run and again from 5 s on, without the start-up
// (the first frame, the venue's first snapshot), which vellandor_startup measures.
//
// The GUI-thread probe is a 1 ms precise timer on the GUI thread; how much later than 1 ms each
// firing comes after the one before is the lateness (a stall of the event loop shows as one
// late firing of the stall's length). Each lateness is also split by the GUI thread's own CPU
// time over that gap: on a machine shared with other work, a late firing with little CPU time
// is the thread waiting for a core, not the desk being busy. Goals: resident memory under 150 MB, growth after the
// first minute under 5 MB over 10 minutes, lateness p99.9 under 8 ms and max under 16 ms.

#include "LoopbackBybit.h"
#include "LoopbackDesk.h"

#include "app/AppModel.h"
#include "services/RiskGuard.h"
#include "views/kit/Theme.h"
#include "views/shell/BrinmoralApp.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPaintEvent>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

using namespace vellandor;
using namespace std::chrono;

namespace {

struct Options {
    int seconds = 600;
    int fps = 100;
    int ordersPerMinute = 4;
    int reportSeconds = 30;
    int traceMs = 0;
};

bool parse(int argc, char **argv, Options &o)
{
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        const QString value = arg.section(u'=', 1);
        bool ok = false;
        if (arg.startsWith(QLatin1String("--duration="))) {
            const bool minutes = value.endsWith(u'm');
            o.seconds = (minutes ? value.chopped(1) : value).toInt(&ok) * (minutes ? 60 : 1);
        } else if (arg.startsWith(QLatin1String("--fps="))) {
            o.fps = value.toInt(&ok);
        } else if (arg.startsWith(QLatin1String("--orders="))) {
            o.ordersPerMinute = value.toInt(&ok);
        } else if (arg.startsWith(QLatin1String("--report="))) {
            o.reportSeconds = value.toInt(&ok);
        } else if (arg.startsWith(QLatin1String("--trace="))) {
            o.traceMs = value.toInt(&ok);
        }
        if (!ok || o.seconds <= 0 || o.fps < 0 || o.ordersPerMinute < 0 || o.reportSeconds <= 0) {
            std::fprintf(stderr, "usage: %s [--duration=SECONDS|MINUTESm] [--fps=N] [--orders=N] [--report=SECONDS] [--trace=MS]\n",
                         argv[0]);
            return false;
        }
    }
    return true;
}

long long threadCpuUs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<long long>(ts.tv_sec) * 1'000'000LL + ts.tv_nsec / 1000;
}

// Lateness of a 1 ms precise timer, in 10 µs buckets up to one second (the last bucket holds
// everything later). The buckets are allocated once, before the first memory reading.
class StallProbe {
public:
    StallProbe()
        : m_all(kBuckets + 1), m_window(kBuckets + 1), m_own(kBuckets + 1), m_steady(kBuckets + 1),
          m_steadyOwn(kBuckets + 1)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { fired(); });
    }
    void start()
    {
        m_last = steady_clock::now();
        m_lastCpu = threadCpuUs();
        m_timer.start();
    }

    struct Figures {
        double p999Ms = 0;
        double maxMs = 0;
        double over8 = 0; // share of firings later than 8 ms
        quint64 samples = 0;
    };
    Figures total() const { return figures(m_all, m_maxUs); }
    // The part of each lateness the GUI thread spent on the CPU.
    Figures own() const { return figures(m_own, m_ownMaxUs); }
    // The same once the desk is running: from markSteady() on (the first frame and the start-up
    // of the streams are the start-up tool's to measure).
    void markSteady() { m_isSteady = true; }
    Figures steady() const { return figures(m_steady, m_steadyMaxUs); }
    Figures steadyOwn() const { return figures(m_steadyOwn, m_steadyOwnMaxUs); }
    // The figures since the last call, then a fresh window.
    Figures takeWindow()
    {
        Figures f = figures(m_window, m_windowMaxUs);
        std::fill(m_window.begin(), m_window.end(), 0);
        m_windowMaxUs = 0;
        return f;
    }

private:
    static constexpr int kBucketUs = 10;
    static constexpr int kBuckets = 100'000;

    void fired()
    {
        const auto now = steady_clock::now();
        const long long lateUs = std::max<long long>(0, duration_cast<microseconds>(now - m_last).count() - 1000);
        m_last = now;
        const long long cpu = threadCpuUs();
        const long long ownUs = std::min(lateUs, cpu - m_lastCpu);
        m_lastCpu = cpu;
        ++m_own[std::min<long long>(ownUs / kBucketUs, kBuckets)];
        m_ownMaxUs = std::max(m_ownMaxUs, ownUs);
        const std::size_t bucket = std::min<long long>(lateUs / kBucketUs, kBuckets);
        ++m_all[bucket];
        ++m_window[bucket];
        m_maxUs = std::max(m_maxUs, lateUs);
        m_windowMaxUs = std::max(m_windowMaxUs, lateUs);
        if (m_isSteady) {
            ++m_steady[bucket];
            ++m_steadyOwn[std::min<long long>(ownUs / kBucketUs, kBuckets)];
            m_steadyMaxUs = std::max(m_steadyMaxUs, lateUs);
            m_steadyOwnMaxUs = std::max(m_steadyOwnMaxUs, ownUs);
        }
    }

    static Figures figures(const std::vector<quint32> &hist, long long maxUs)
    {
        Figures f;
        for (quint32 n : hist)
            f.samples += n;
        if (!f.samples)
            return f;
        const quint64 rank = f.samples - f.samples / 1000; // the 99.9th percentile's sample
        quint64 seen = 0, over8 = 0;
        bool found = false;
        for (std::size_t i = 0; i < hist.size(); ++i) {
            seen += hist[i];
            if (!found && seen >= rank) {
                f.p999Ms = double((i + 1) * kBucketUs) / 1000.0;
                found = true;
            }
            if (i * kBucketUs >= 8000)
                over8 += hist[i];
        }
        f.maxMs = double(maxUs) / 1000.0;
        f.over8 = double(over8) / double(f.samples);
        return f;
    }

    QTimer m_timer;
    steady_clock::time_point m_last;
    std::vector<quint32> m_all, m_window, m_own, m_steady, m_steadyOwn;
    long long m_maxUs = 0, m_windowMaxUs = 0, m_ownMaxUs = 0, m_lastCpu = 0;
    long long m_steadyMaxUs = 0, m_steadyOwnMaxUs = 0;
    bool m_isSteady = false;
};

// The application with an optional tracer of long events on the GUI thread.
class TracingApplication : public QApplication {
public:
    using QApplication::QApplication;
    int traceUs = 0;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (!traceUs)
            return QApplication::notify(receiver, event);
        if (m_depth > 0)
            return QApplication::notify(receiver, event);
        const int type = int(event->type());
        const QByteArray what = QByteArray(receiver->metaObject()->className()) + ' ' + receiver->objectName().toLatin1();
        m_paints.clear();
        m_open = {};
        ++m_depth;
        const auto start = steady_clock::now();
        const long long cpu = threadCpuUs();
        const bool done = QApplication::notify(receiver, event);
        const long long us = duration_cast<microseconds>(steady_clock::now() - start).count();
        const long long cpuUs = threadCpuUs() - cpu;
        --m_depth;
        closePaint();
        if (us >= traceUs) {
            std::printf("  trace: %.2f ms (cpu %.2f ms) event %d to %s\n", double(us) / 1000.0, double(cpuUs) / 1000.0,
                        type, what.constData());
            std::sort(m_paints.begin(), m_paints.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
            long long paintUs = 0;
            for (const auto &p : m_paints)
                paintUs += p.first;
            std::printf("    %zu paints, %.2f ms in paint events:", m_paints.size(), double(paintUs) / 1000.0);
            for (std::size_t i = 0; i < std::min<std::size_t>(8, m_paints.size()); ++i)
                std::printf(" [%.2f %s]", double(m_paints[i].first) / 1000.0, m_paints[i].second.constData());
            std::printf("\n");
        }
        return done;
    }

    // Paint events reach the application's filters on their way (paint events are not always
    // sent through notify()); one paint lasts until the next begins or the frame ends.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (traceUs && m_depth > 0 && event->type() == QEvent::Paint) {
            closePaint();
            const QRect r = static_cast<QPaintEvent *>(event)->rect();
            m_open = {steady_clock::now(), QByteArray(watched->metaObject()->className()) + ' '
                                               + watched->objectName().toLatin1() + ' '
                                               + QByteArray::number(r.width()) + 'x' + QByteArray::number(r.height())};
        }
        return QApplication::eventFilter(watched, event);
    }

private:
    void closePaint()
    {
        if (m_open.second.isEmpty())
            return;
        m_paints.push_back({duration_cast<microseconds>(steady_clock::now() - m_open.first).count(), m_open.second});
        m_open = {};
    }

    std::pair<steady_clock::time_point, QByteArray> m_open;
    int m_depth = 0;
    std::vector<std::pair<long long, QByteArray>> m_paints;
};

double mb(long kib) { return double(kib) / 1024.0; }

} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!parse(argc, argv, options))
        return 2;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TracingApplication app(argc, argv);
    app.traceUs = options.traceMs * 1000;
    if (app.traceUs)
        app.installEventFilter(&app);
    QCoreApplication::setApplicationName(QStringLiteral("vellandor-soak"));
    Theme::installDarkPalette(app);

    QTemporaryDir dir;
    soak::LoopbackBybit venue(options.fps);
    StallProbe probe;
    std::printf("soak: %d s, %d book deltas/s and %d trade frames/s from 127.0.0.1 (Bybit), %d paper actions/min\n",
                options.seconds, options.fps, options.fps, options.ordersPerMinute);
    std::fflush(stdout);

    auto desk = std::make_unique<BrinmoralApp>(soak::loopbackServices(venue.endpoints(), dir.path()));
    AppModel &model = desk->model();
    quint64 bookPasses = 0, tapePasses = 0;
    QObject::connect(&model, &AppModel::bookChanged, [&] { ++bookPasses; });
    QObject::connect(&model, &AppModel::tapeChanged, [&] { ++tapePasses; });
    desk->show();
    if (!model.chartExpanded())
        model.toggleChartExpanded(); // as the chart's own button does: it loads the candles too

    QElapsedTimer clock;
    clock.start();
    probe.start();
    constexpr int steadyAfterMs = 5000;
    QTimer::singleShot(steadyAfterMs, &app, [&probe] { probe.markSteady(); });

    // The trader: one paper action per period, in turn; the chart and the blotter tab change
    // now and then as a trader would change them.
    int step = 0;
    QTimer trader;
    const std::vector<std::pair<const char *, std::function<void()>>> actions = {
        {"market buy", [&] { model.market(Side::buy); }},
        {"join ask", [&] { model.join(Side::sell); }},
        {"market sell", [&] { model.market(Side::sell); }},
        {"join bid", [&] { model.join(Side::buy); }},
        {"buy ladder", [&] { model.placeLadder(Side::buy); }},
        {"cancel all", [&] { model.cancelAllOrders(); }},
        {"market buy", [&] { model.market(Side::buy); }},
        {"close", [&] { model.closeFlat(); }},
    };
    if (options.ordersPerMinute > 0) {
        trader.setInterval(60'000 / options.ordersPerMinute);
        QObject::connect(&trader, &QTimer::timeout, [&] {
            const auto &[name, act] = actions[std::size_t(step) % actions.size()];
            // A losing streak halts the desk's risk guard; the trader looks and resumes, so the
            // soak keeps trading for its whole length.
            if (model.risk().halted())
                model.resumeRisk();
            act();
            if (step % 8 == 7)
                model.toggleChartExpanded();
            model.setBlotterTab(AppModel::BlotterTab(step % 4));
            ++step;
            Q_UNUSED(name);
        });
        trader.start();
    }

    long rssAtMinute = 0;
    long rssFirst = 0;
    QTimer reporter;
    reporter.setInterval(options.reportSeconds * 1000);
    QObject::connect(&reporter, &QTimer::timeout, [&] {
        const long rss = soak::residentKiB();
        const qint64 s = (clock.elapsed() + 500) / 1000;
        if (!rssFirst)
            rssFirst = rss;
        if (!rssAtMinute && s >= 60)
            rssAtMinute = rss;
        const StallProbe::Figures w = probe.takeWindow();
        std::printf("t=%4llds  rss %.1f MB  lateness p99.9 %.2f ms max %.2f ms  | venue frames %llu, "
                    "REST %llu | model book %llu tape %llu, %zu positions, %zu orders, %zu fills, tape %zu%s\n",
                    static_cast<long long>(s), mb(rss), w.p999Ms, w.maxMs,
                    static_cast<unsigned long long>(venue.framesSent()),
                    static_cast<unsigned long long>(venue.requestsAnswered()),
                    static_cast<unsigned long long>(bookPasses), static_cast<unsigned long long>(tapePasses),
                    model.positions().size(), model.orders().size(), model.fills().size(), model.tape().size(),
                    model.lastError() ? qPrintable(QStringLiteral("  [error: ") + *model.lastError() + u']') : "");
        std::fflush(stdout);
    });
    reporter.start();

    QTimer::singleShot(options.seconds * 1000 + 200, &app, &QCoreApplication::quit);
    app.exec();

    const long rssEnd = soak::residentKiB();
    const long rssPeak = soak::residentKiB("VmHWM:");
    const StallProbe::Figures all = probe.total();
    std::printf("\nresult: rss at end %.1f MB (peak %.1f MB); at the first report %.1f MB\n", mb(rssEnd), mb(rssPeak),
                mb(rssFirst));
    if (rssAtMinute)
        std::printf("result: growth after the first minute %+.1f MB (%.1f MB at 1 min -> %.1f MB at %d s)\n",
                    mb(rssEnd - rssAtMinute), mb(rssAtMinute), mb(rssEnd), options.seconds);
    std::printf("result: GUI-thread lateness p99.9 %.2f ms, max %.2f ms, %.4f %% over 8 ms (%llu firings)\n",
                all.p999Ms, all.maxMs, all.over8 * 100.0, static_cast<unsigned long long>(all.samples));
    const StallProbe::Figures own = probe.own();
    std::printf("result: of which the GUI thread on the CPU: p99.9 %.2f ms, max %.2f ms (the rest is waiting for a core)\n",
                own.p999Ms, own.maxMs);
    const StallProbe::Figures steady = probe.steady(), steadyOwn = probe.steadyOwn();
    std::printf("result: from 5 s on (start-up and first frame left out): lateness p99.9 %.2f ms, max %.2f ms; "
                "the GUI thread on the CPU: p99.9 %.2f ms, max %.2f ms\n",
                steady.p999Ms, steady.maxMs, steadyOwn.p999Ms, steadyOwn.maxMs);
    std::printf("result: venue sent %llu frames, answered %llu requests; the model took %llu book and %llu tape changes\n",
                static_cast<unsigned long long>(venue.framesSent()),
                static_cast<unsigned long long>(venue.requestsAnswered()),
                static_cast<unsigned long long>(bookPasses), static_cast<unsigned long long>(tapePasses));
    std::fflush(stdout);
    desk.reset();
    return 0;
}
