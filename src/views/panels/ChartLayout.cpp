#include "views/panels/ChartLayout.h"

#include <algorithm>
#include <cmath>

namespace vellandor {

namespace {
constexpr double minSpanFloor = 1e-12;
} // namespace

ChartLayout::ChartLayout(std::span<const Candle> candles, std::optional<double> lastPrice, double tickSize,
                         QSizeF size, double padTop, double padBottom, double padLeft, double padRight)
    : m_candles(candles)
    , m_lastPrice(lastPrice && *lastPrice > 0 ? lastPrice : std::nullopt)
    , m_tickSize(tickSize)
    , m_size(size)
    , m_padTop(padTop)
    , m_padBottom(padBottom)
    , m_padLeft(padLeft)
    , m_padRight(padRight)
{
    m_raw = computeRawBounds();
    m_scale = computeScale();
}

double ChartLayout::plotWidth() const
{
    return std::max(m_size.width() - m_padLeft - m_padRight, 1.0);
}

double ChartLayout::plotHeight() const
{
    return std::max(m_size.height() - m_padTop - m_padBottom, 1.0);
}

QRectF ChartLayout::plotRect() const
{
    return {m_padLeft, m_padTop, plotWidth(), plotHeight()};
}

ChartLayout::Range ChartLayout::computeRawBounds() const
{
    double lo = 0;
    double hi = 1;
    if (!m_candles.empty()) {
        lo = m_candles.front().low;
        hi = m_candles.front().high;
        for (const Candle &c : m_candles) {
            lo = std::min(lo, c.low);
            hi = std::max(hi, c.high);
        }
    }
    if (m_lastPrice && *m_lastPrice > 0) {
        const double last = *m_lastPrice;
        // Near the data the last price joins the range; a far-off print (a stale or foreign
        // ticker) would squash the candles into a line, so it is left out.
        const double band = hi - lo > 0 ? 0.35 * (hi - lo) : std::max(0.002 * last, 20 * m_tickSize);
        if (lo - band <= last && last <= hi + band) {
            lo = std::min(lo, last);
            hi = std::max(hi, last);
        }
    }
    return {std::min(lo, hi), std::max(lo, hi)};
}

ChartLayout::Range ChartLayout::computeScale() const
{
    double lo = m_raw.lo;
    double hi = m_raw.hi;
    const double mid = (lo + hi) / 2;
    double span = hi - lo;
    const double minSpan = std::max({24 * m_tickSize, 0.0008 * std::abs(mid), 1e-8});
    if (span < minSpan) {
        lo = mid - minSpan / 2;
        hi = mid + minSpan / 2;
        span = minSpan;
    }
    const double margin = 0.06 * span;
    return {lo - margin, hi + margin};
}

double ChartLayout::y(double price) const
{
    const double span = std::max(m_scale.hi - m_scale.lo, minSpanFloor);
    return m_padTop + (m_scale.hi - price) / span * plotHeight();
}

double ChartLayout::slot() const
{
    return plotWidth() / static_cast<double>(std::max<std::size_t>(m_candles.size(), 1));
}

double ChartLayout::x(int index) const
{
    return m_padLeft + (index + 0.5) * slot();
}

std::optional<double> ChartLayout::priceAtY(double yPos) const
{
    double t = (yPos - m_padTop) / plotHeight();
    if (std::isnan(t) || t < -0.05 || t > 1.05)
        return std::nullopt;
    t = std::clamp(t, 0.0, 1.0);
    return m_scale.hi - std::max(m_scale.hi - m_scale.lo, minSpanFloor) * t;
}

bool ChartLayout::inRange(double price) const
{
    return m_scale.lo <= price + 1e-12 && m_scale.hi >= price - 1e-12;
}

} // namespace vellandor
