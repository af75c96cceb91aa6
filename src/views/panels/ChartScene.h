#pragma once
// What the candle chart draws over its candles and what a release on it does, as plain
// functions over a ChartLayout: the horizontal price lines (last, the position's entry and exits,
// the ticket's limit) and the click-to-price rule. No widgets; tests call them with tables.

#include "models/Records.h"
#include "views/panels/ChartLayout.h"

#include <optional>
#include <span>
#include <vector>

namespace vellandor {

enum class ChartLineKind { last, entry, takeProfit, stopLoss, limit };

struct ChartPriceLine {
    ChartLineKind kind = ChartLineKind::last;
    double price = 0;
    bool operator==(const ChartPriceLine &) const = default;
};

// The price the chart treats as current: the layout's last price (the ticker's, when above 0),
// else the newest candle's close; absent with neither.
std::optional<double> chartReference(const ChartLayout &layout);

// The position whose lines the chart draws: the first one on `symbol`. A position on another
// contract is never drawn on this chart, whatever its place in the list.
const Position *chartPosition(std::span<const Position> positions, const QString &symbol);

// The price lines to draw, in drawing order (last, entry, take-profit, stop-loss, limit), each
// only when its price lies in the displayed range. Nothing at all without candles. A limit price
// that is not above 0 is no line.
std::vector<ChartPriceLine> chartPriceLines(const ChartLayout &layout, std::span<const Position> positions,
                                            const QString &symbol, double limitPrice);

// A release on the chart at height `y`: the price there rounded to the tick (half away from
// zero), and with one-click on the side of the order it sends: sell at or above the reference
// price, buy below. Absent when the height lies outside the plot's tolerance, and whenever the
// chart has no price scale of its own: no candles (they are cleared on every venue, contract and
// mode change), a tick that cannot round, or a rounded price that is not above 0.
struct ChartRelease {
    double price = 0;
    std::optional<Side> side;
    bool operator==(const ChartRelease &) const = default;
};
std::optional<ChartRelease> chartRelease(const ChartLayout &layout, double y, bool oneClick);

} // namespace vellandor
