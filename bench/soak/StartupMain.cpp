// Start-up to first paint: the time from starting a desk process to the first paint of its main
// window, offscreen. The program starts itself as the desk (the same application object, look
// and main window as the shipped binary, with the venue hosts on a loopback Bybit served by this
// parent) several times, and reads when each child painted its main window first. Times are on
// the system-wide monotonic clock, so the child's readings compare with the parent's start time.
//
//   vellandor_startup [--runs=5]
//
// Goal: under one second from process start to the first painted frame.

#include "LoopbackBybit.h"
#include "LoopbackDesk.h"

#include "views/kit/Theme.h"
#include "views/shell/BrinmoralApp.h"

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace vellandor;

namespace {

long long monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
}

// Notes the first paint event of any widget of the main window, then the end of that frame.
class FirstPaint : public QObject {
public:
    FirstPaint(QWidget *window, long long mainNs) : m_window(window), m_mainNs(mainNs) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_paintNs && event->type() == QEvent::Paint && watched->isWidgetType()
            && static_cast<QWidget *>(watched)->window() == m_window) {
            m_paintNs = monotonicNs();
            // Queued: runs once every widget of this frame has painted and the frame is flushed.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    std::printf("%lld %lld %lld\n", m_mainNs, m_paintNs, monotonicNs());
                    std::fflush(stdout);
                    QCoreApplication::quit();
                },
                Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget *m_window;
    long long m_mainNs;
    long long m_paintNs = 0;
};

int child(int argc, char **argv, long long mainNs, quint16 httpPort, quint16 wsPort)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vellandor-startup"));
    Theme::installDarkPalette(app);
    QTemporaryDir dir;
    BrinmoralApp desk(soak::loopbackServices(VenueEndpoints::loopback(ExchangeID::bybit, httpPort, wsPort), dir.path()));
    FirstPaint probe(desk.mainWindow(), mainNs);
    app.installEventFilter(&probe);
    desk.show();
    QTimer::singleShot(20'000, &app, [] {
        std::fprintf(stderr, "no paint of the main window within 20 s\n");
        QCoreApplication::exit(1);
    });
    return app.exec();
}

double ms(long long ns) { return double(ns) / 1e6; }

} // namespace

int main(int argc, char **argv)
{
    const long long mainNs = monotonicNs();
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--child" && i + 2 < argc)
            return child(argc, argv, mainNs, quint16(QByteArray(argv[i + 1]).toUInt()),
                         quint16(QByteArray(argv[i + 2]).toUInt()));
        if (arg.startsWith("--runs="))
            runs = std::max(1, arg.mid(7).toInt());
    }

    QCoreApplication app(argc, argv);
    soak::LoopbackBybit venue(100);
    const VenueEndpoints hosts = venue.endpoints();
    std::vector<double> firstPaint;
    for (int run = 1; run <= runs; ++run) {
        QProcess desk;
        desk.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const long long startNs = monotonicNs();
        desk.start(QCoreApplication::applicationFilePath(),
                   {QStringLiteral("--child"), QString::number(hosts.rest.port()),
                    QString::number(hosts.publicStream.port())});
        if (!desk.waitForFinished(60'000) || desk.exitCode() != 0) {
            std::fprintf(stderr, "run %d: the desk did not paint and quit\n", run);
            return 1;
        }
        const QList<QByteArray> times = desk.readAllStandardOutput().trimmed().split(' ');
        if (times.size() != 3) {
            std::fprintf(stderr, "run %d: unreadable report\n", run);
            return 1;
        }
        const long long childMain = times[0].toLongLong(), paint = times[1].toLongLong(), frame = times[2].toLongLong();
        std::printf("run %d: start->main %.1f ms, main->first paint %.1f ms, start->first paint %.1f ms, "
                    "start->frame done %.1f ms\n",
                    run, ms(childMain - startNs), ms(paint - childMain), ms(paint - startNs), ms(frame - startNs));
        firstPaint.push_back(ms(frame - startNs));
    }
    std::sort(firstPaint.begin(), firstPaint.end());
    std::printf("result: process start to first painted frame: median %.1f ms, max %.1f ms over %d runs\n",
                firstPaint[firstPaint.size() / 2], firstPaint.back(), runs);
    return 0;
}
