#pragma once
// Geometry of the candle chart: from the candles, the last price, the tick size and the size of
// the drawing area it fixes the displayed price range and the plot rectangle, and maps prices to
// heights, candle indexes to horizontal centres and heights back to prices. The chart panel
// builds one per repaint and shares it between the painting and the pointer handling, so both
// agree on which price sits at which height. No widgets, no state beyond its inputs.

#include "models/Records.h"

#include <QRectF>
#include <QSizeF>

#include <optional>
#include <span>

namespace vellandor {

class ChartLayout {
public:
    struct Range {
        double lo = 0;
        double hi = 0;
        bool operator==(const Range &) const = default;
    };

    static constexpr double defaultPadTop = 8;
    static constexpr double defaultPadBottom = 28; // the volume bars live in this band
    static constexpr double defaultPadLeft = 4;
    static constexpr double defaultPadRight = 64; // the price labels live in this band

    // `candles` oldest first; the layout keeps a view of them, so they must outlive it.
    // `lastPrice` is taken only when above 0.
    ChartLayout(std::span<const Candle> candles, std::optional<double> lastPrice, double tickSize, QSizeF size,
                double padTop = defaultPadTop, double padBottom = defaultPadBottom,
                double padLeft = defaultPadLeft, double padRight = defaultPadRight);

    std::span<const Candle> candles() const { return m_candles; }
    std::optional<double> lastPrice() const { return m_lastPrice; }
    double tickSize() const { return m_tickSize; }
    QSizeF size() const { return m_size; }
    double padTop() const { return m_padTop; }
    double padBottom() const { return m_padBottom; }
    double padLeft() const { return m_padLeft; }
    double padRight() const { return m_padRight; }

    // Never below 1, so no mapping divides by zero however small the area.
    double plotWidth() const;
    double plotHeight() const;
    QRectF plotRect() const; // left padLeft, top padTop, plotWidth x plotHeight

    // The data's price range, the last price folded in when it lies near it.
    Range rawBounds() const { return m_raw; }
    // The displayed range (lo = min, hi = max): a minimum span and a 6 % margin on each side.
    Range scale() const { return m_scale; }

    // Height of a price: the scale's max at padTop, its min at the plot's bottom edge.
    double y(double price) const;
    // Horizontal centre of candle `index` (0-based, oldest leftmost) among the layout's candles.
    double x(int index) const;
    // Width of one candle's slot.
    double slot() const;
    // The price at a height; absent more than 5 % of the plot height outside the plot, or for a
    // height that is not a number. Within that tolerance the result is clamped to the scale.
    std::optional<double> priceAtY(double y) const;
    // Whether a horizontal line at `price` falls within the displayed range.
    bool inRange(double price) const;

private:
    Range computeRawBounds() const;
    Range computeScale() const;

    std::span<const Candle> m_candles;
    std::optional<double> m_lastPrice;
    double m_tickSize;
    QSizeF m_size;
    double m_padTop;
    double m_padBottom;
    double m_padLeft;
    double m_padRight;
    Range m_raw;
    Range m_scale;
};

} // namespace vellandor
