// Paint cost of the shared pieces every panel is framed with.
#include "views/kit/Controls.h"
#include "views/kit/Theme.h"

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>

using namespace vellandor;

static void BM_PanelRender(benchmark::State &state)
{
    Panel panel(QStringLiteral("Depth"));
    panel.setTrailing(QStringLiteral("0.1"));
    panel.bodyLayout()->addWidget(new QLabel(QStringLiteral("body")));
    panel.resize(300, 400);
    panel.ensurePolished();
    QImage img(panel.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        panel.render(&img);
        benchmark::DoNotOptimize(img.bits());
    }
}
BENCHMARK(BM_PanelRender)->Unit(benchmark::kMicrosecond);

static void BM_SegmentedRender(benchmark::State &state)
{
    SegmentedControl seg({QStringLiteral("Positions"), QStringLiteral("Orders"), QStringLiteral("Fills"),
                          QStringLiteral("Balances")});
    seg.setCurrentIndex(1);
    seg.resize(seg.sizeHint());
    QImage img(seg.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        seg.render(&img);
        benchmark::DoNotOptimize(img.bits());
    }
}
BENCHMARK(BM_SegmentedRender)->Unit(benchmark::kMicrosecond);

static void BM_EmptyWidgetRender(benchmark::State &state)
{
    QWidget w;
    w.resize(int(state.range(0)), int(state.range(1)));
    QImage img(w.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        w.render(&img);
        benchmark::DoNotOptimize(img.bits());
    }
}
BENCHMARK(BM_EmptyWidgetRender)->Args({300, 24})->Args({1100, 300})->Unit(benchmark::kMicrosecond);

static void BM_ImageFill(benchmark::State &state)
{
    QImage img(1100, 300, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter p(&img);
        p.fillRect(img.rect(), Theme::card());
        benchmark::DoNotOptimize(img.bits());
    }
}
BENCHMARK(BM_ImageFill)->Unit(benchmark::kMicrosecond);
