// Repainting the desk's shell: the blotter with 50 positions, 200 orders and 200 fills, and the
// toolbar and status bar after a model change, each into an offscreen image.
#include "app/AppModel.h"
#include "platform/Settings.h"
#include "views/kit/Theme.h"
#include "views/shell/PositionsPanel.h"
#include "views/shell/StatusBar.h"
#include "views/shell/ToolbarBar.h"

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>

using namespace vellandor;

namespace {

struct ShellFixture {
    QTemporaryDir dir;
    std::unique_ptr<AppModel> model;

    ShellFixture()
    {
        AppModelServices s;
        s.settings = std::make_shared<SettingsStore>(dir.filePath(QStringLiteral("settings.ini")));
        model = std::make_unique<AppModel>(s);
        AppModel &m = *model;
        m.setLanguage(AppLanguage::en);
        const char *symbols[] = {"BTCUSDT", "ETHUSDT", "SOLUSDT"};
        std::vector<Position> positions;
        for (int i = 0; i < 50; ++i) {
            Position p;
            p.symbol = QString::fromLatin1(symbols[i % 3]) + (i < 3 ? QString() : QString::number(i));
            p.id = p.symbol;
            p.side = i % 2 ? Side::sell : Side::buy;
            p.qty = 0.01 * (i + 1);
            p.entry = 95000 + i * 3.5;
            p.mark = 95100 + i;
            p.liqPrice = 86000 + i;
            p.upnl = (i % 3 - 1) * 12.5;
            p.realized = i * 0.75;
            if (i % 4 == 0)
                p.trailingTPOffset = 150;
            if (i % 5 == 0)
                p.stopLoss = 94000;
            positions.push_back(p);
        }
        std::vector<Order> orders;
        for (int i = 0; i < 200; ++i) {
            Order o;
            o.id = QStringLiteral("P-%1").arg(0x10000 + i * 977, 0, 16);
            o.symbol = QString::fromLatin1(symbols[i % 3]);
            o.side = i % 2 ? Side::sell : Side::buy;
            o.type = i % 7 ? OrderType::limit : OrderType::trigger;
            o.qty = 0.001 * (i + 1);
            o.price = 95000 - i * 0.5;
            orders.push_back(o);
        }
        std::vector<Fill> fills;
        for (int i = 0; i < 200; ++i) {
            Fill f;
            f.id = QString::number(i);
            f.symbol = QString::fromLatin1(symbols[i % 3]);
            f.side = i % 2 ? Side::sell : Side::buy;
            f.qty = 0.002 * (i + 1);
            f.price = 95000 + i * 0.25;
            f.fee = 0.038 * (i + 1);
            f.isMaker = i % 3 == 0;
            f.ts = 1'700'000'000.0 + i;
            fills.push_back(f);
        }
        m.setPositions(positions);
        m.setOrders(orders);
        m.setFills(fills);
        Balance b;
        b.equity = 10412.37;
        b.available = 8820.15;
        b.upnl = 38.4;
        b.sessionPnl = -21.75;
        m.setBalance(b);
    }
};

void renderInto(QWidget &w, QImage &img)
{
    w.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
}

void BM_BlotterRepaint(benchmark::State &state)
{
    ShellFixture fx;
    fx.model->setBlotterTab(AppModel::BlotterTab(state.range(0)));
    PositionsPanel blotter(*fx.model);
    blotter.resize(1100, 300);
    blotter.show();
    QImage img(blotter.size(), QImage::Format_ARGB32_Premultiplied);
    renderInto(blotter, img); // lays out once
    for (auto _ : state) {
        renderInto(blotter, img);
        benchmark::DoNotOptimize(img.constBits());
    }
}
BENCHMARK(BM_BlotterRepaint)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

// A new ticker and balance reach the toolbar and the status bar, which are then repainted.
void BM_ToolbarAndStatusAfterChange(benchmark::State &state)
{
    ShellFixture fx;
    ToolbarBar bar(*fx.model);
    StatusBar status(*fx.model);
    bar.resize(1640, bar.sizeHint().height());
    status.resize(1640, status.sizeHint().height());
    bar.show();
    status.show();
    QImage barImg(bar.size(), QImage::Format_ARGB32_Premultiplied);
    QImage statusImg(status.size(), QImage::Format_ARGB32_Premultiplied);
    renderInto(bar, barImg);
    renderInto(status, statusImg);
    int tick = 0;
    for (auto _ : state) {
        Ticker t = fx.model->ticker();
        t.last = 95250.1 + (tick % 10) * 0.1;
        t.mark = t.last - 1.2;
        t.index = t.last - 15;
        t.change24h = 0.0123 * ((tick % 3) - 1);
        fx.model->setTicker(t);
        Balance b = fx.model->balance();
        b.upnl = (tick % 7) - 3.5;
        fx.model->setBalance(b);
        ++tick;
        renderInto(bar, barImg);
        renderInto(status, statusImg);
        benchmark::DoNotOptimize(barImg.constBits());
        benchmark::DoNotOptimize(statusImg.constBits());
    }
}
BENCHMARK(BM_ToolbarAndStatusAfterChange)->Unit(benchmark::kMicrosecond);

// The whole budget: one model change, then toolbar, status bar and the blotter's positions.
void BM_ShellFrame(benchmark::State &state)
{
    ShellFixture fx;
    ToolbarBar bar(*fx.model);
    StatusBar status(*fx.model);
    PositionsPanel blotter(*fx.model);
    bar.resize(1640, bar.sizeHint().height());
    status.resize(1640, status.sizeHint().height());
    blotter.resize(1100, 300);
    bar.show();
    status.show();
    blotter.show();
    QImage barImg(bar.size(), QImage::Format_ARGB32_Premultiplied);
    QImage statusImg(status.size(), QImage::Format_ARGB32_Premultiplied);
    QImage blotterImg(blotter.size(), QImage::Format_ARGB32_Premultiplied);
    renderInto(bar, barImg);
    renderInto(status, statusImg);
    renderInto(blotter, blotterImg);
    int tick = 0;
    for (auto _ : state) {
        Ticker t = fx.model->ticker();
        t.last = 95250.1 + (tick % 10) * 0.1;
        t.mark = t.last - 1.2;
        fx.model->setTicker(t);
        Balance b = fx.model->balance();
        b.upnl = (tick % 7) - 3.5;
        fx.model->setBalance(b);
        ++tick;
        renderInto(bar, barImg);
        renderInto(status, statusImg);
        renderInto(blotter, blotterImg);
        benchmark::DoNotOptimize(blotterImg.constBits());
    }
}
BENCHMARK(BM_ShellFrame)->Unit(benchmark::kMicrosecond);

} // namespace
