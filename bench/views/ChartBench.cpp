// Paint cost of the expanded candle chart: 200 candles with volume, four price lines (last,
// entry, take-profit, stop-loss) and the crosshair with its tag, at 900 x 300, into an image.
#include "views/panels/ChartCanvas.h"
#include "views/panels/ChartLayout.h"
#include "views/panels/ChartScene.h"

#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

#include <cmath>

using namespace vellandor;

namespace {

std::vector<Candle> candles(int n)
{
    std::vector<Candle> out;
    double price = 95250;
    for (int i = 0; i < n; ++i) {
        Candle c;
        c.openTime = 1'700'000'000'000.0 + i * 60'000.0;
        c.open = price;
        c.close = std::round((price + std::sin(i * 0.21) * 18 + std::cos(i * 0.057) * 9) * 10) / 10;
        c.high = std::max(c.open, c.close) + 3 + (i * 31 % 7);
        c.low = std::min(c.open, c.close) - 3 - (i * 17 % 5);
        c.volume = 20 + (i * 53 % 40);
        out.push_back(c);
        price = c.close;
    }
    return out;
}

} // namespace

static void BM_ChartPaintExpanded(benchmark::State &state)
{
    const std::vector<Candle> data = candles(200);
    const Instrument btc = Instrument::catalog().front();
    Position pos;
    pos.symbol = btc.symbol;
    pos.qty = 0.05;
    pos.entry = data[150].close;
    pos.takeProfit = pos.entry + 40;
    pos.stopLoss = pos.entry - 30;
    const std::vector<Position> positions = {pos};
    QImage image(900, 300, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    std::size_t lineCount = 0;
    for (auto _ : state) {
        const ChartLayout layout(data, data.back().close, btc.tickSize, QSizeF(900, 300));
        const std::vector<ChartPriceLine> lines = chartPriceLines(layout, positions, btc.symbol, 0);
        lineCount = lines.size();
        const double hoverY = 120;
        QPainter p(&image);
        paintChart(p, ChartFrame{layout, lines, btc, hoverY, layout.priceAtY(hoverY)});
        p.end();
        benchmark::DoNotOptimize(image.bits());
    }
    state.counters["lines"] = double(lineCount);
}
BENCHMARK(BM_ChartPaintExpanded)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
