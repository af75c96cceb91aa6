#pragma once
// The drawing surface of the candle chart: candles, volume bars, price lines, the price grid and
// the crosshair with its price tag, all painted in one widget; a press and drag shows the
// crosshair and a release prices the ticket (or sends at once with one-click trading on).

#include "models/Records.h"
#include "views/panels/ChartLayout.h"
#include "views/panels/ChartScene.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <span>
#include <vector>

class QPainter;

namespace vellandor {

class AppModel;

// Everything one frame of the chart shows. The painting reads nothing else.
struct ChartFrame {
    const ChartLayout &layout;
    std::span<const ChartPriceLine> lines;
    const Instrument &instrument; // formats the labels
    std::optional<double> hoverY;
    std::optional<double> hoverPrice;
};

// Paints one frame into an area of the layout's size, origin at the top left.
void paintChart(QPainter &painter, const ChartFrame &frame);

class ChartCanvas : public QWidget {
    Q_OBJECT
public:
    explicit ChartCanvas(AppModel &model, QWidget *parent = nullptr);

    std::optional<double> hoverY() const { return m_hoverY; }
    std::optional<double> hoverPrice() const { return m_hoverPrice; }
    // The layout of the current model state at the widget's size.
    ChartLayout layout() const;
    // The layout last painted, over the candles it painted: what a press, drag or release reads
    // its price from. Absent before the first paint.
    const std::optional<ChartLayout> &shownLayout() const { return m_shown; }

    QSize sizeHint() const override { return {600, 260}; }
    QSize minimumSizeHint() const override { return {200, 140}; }

    // Paints what lies behind the canvas (in its own coordinates, within the given rect). With
    // it the canvas is opaque: a repaint of the chart leaves the widgets behind it alone.
    using Backdrop = std::function<void(QPainter &, const QRect &)>;
    void setBackdrop(Backdrop backdrop);

signals:
    void hoverChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void setHover(std::optional<double> y, std::optional<double> price);

    AppModel &m_model;
    std::optional<double> m_hoverY;
    std::optional<double> m_hoverPrice;
    bool m_pressed = false;
    Backdrop m_backdrop;
    MarketRef m_pressedOn; // the market the chart showed at the press; the release carries it
    // What the last paint drew: its own copy of the candles (the model's may have moved on), the
    // layout over them and the market they were drawn for. The pointer maps heights to prices
    // with this layout, so a click takes the price at that height on screen, never one of a
    // scale laid out since.
    std::vector<Candle> m_shownCandles;
    std::optional<ChartLayout> m_shown;
    MarketRef m_shownMarket;
};

} // namespace vellandor
