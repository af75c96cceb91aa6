#include "views/panels/ChartScene.h"

#include <cmath>

namespace vellandor {

std::optional<double> chartReference(const ChartLayout &layout)
{
    if (layout.lastPrice())
        return layout.lastPrice();
    if (!layout.candles().empty())
        return layout.candles().back().close;
    return std::nullopt;
}

const Position *chartPosition(std::span<const Position> positions, const QString &symbol)
{
    for (const Position &p : positions)
        if (p.symbol == symbol)
            return &p;
    return nullptr;
}

std::vector<ChartPriceLine> chartPriceLines(const ChartLayout &layout, std::span<const Position> positions,
                                            const QString &symbol, double limitPrice)
{
    std::vector<ChartPriceLine> lines;
    if (layout.candles().empty())
        return lines;
    auto add = [&](ChartLineKind kind, double price) {
        if (std::isfinite(price) && layout.inRange(price))
            lines.push_back({kind, price});
    };
    if (const auto last = chartReference(layout))
        add(ChartLineKind::last, *last);
    if (const Position *p = chartPosition(positions, symbol)) {
        add(ChartLineKind::entry, p->entry);
        if (p->takeProfit)
            add(ChartLineKind::takeProfit, *p->takeProfit);
        if (p->stopLoss)
            add(ChartLineKind::stopLoss, *p->stopLoss);
    }
    if (limitPrice > 0)
        add(ChartLineKind::limit, limitPrice);
    return lines;
}

std::optional<ChartRelease> chartRelease(const ChartLayout &layout, double y, bool oneClick)
{
    // Without candles the scale is a placeholder around 0, not a price of this contract.
    if (layout.candles().empty() || !usableIncrement(layout.tickSize()))
        return std::nullopt;
    const std::optional<double> at = layout.priceAtY(y);
    if (!at)
        return std::nullopt;
    const double price = roundToTick(*at, layout.tickSize());
    if (!std::isfinite(price) || !(price > 0))
        return std::nullopt;
    ChartRelease r{price, std::nullopt};
    if (oneClick) {
        const double reference = chartReference(layout).value_or(price);
        r.side = price >= reference ? Side::sell : Side::buy;
    }
    return r;
}

} // namespace vellandor
