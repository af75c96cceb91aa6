#pragma once
// The desk window's sizes as plain numbers and functions, so tests check them with tables.

#include <algorithm>
#include <cmath>

namespace vellandor::DeskLayout {

struct PaneWidth {
    int minimum;
    int ideal;
    int maximum; // 0: no maximum
};

// The side-by-side panes: watchlist, flow, depth of market; the work area takes the rest.
inline constexpr PaneWidth watchlistPane{170, 200, 240};
inline constexpr PaneWidth flowPane{240, 280, 340};
inline constexpr PaneWidth domPane{250, 300, 380};
// The ladder and ticket below the chart.
inline constexpr PaneWidth ladderPane{300, 420, 0};
inline constexpr PaneWidth ticketPane{280, 340, 420};
// The chart above the ladder and ticket while expanded.
inline constexpr int expandedChartMinimum = 180;
inline constexpr int expandedChartIdeal = 260;
// The blotter never gets less than this.
inline constexpr int blotterMinimum = 160;

// The blotter's height in a work area `height` points high: a third, at least 160.
inline int blotterHeight(int height)
{
    return std::max(height / 3, blotterMinimum);
}

// The same, where what stands above the blotter needs `above` points to show its controls (the
// chart at its minimum and the ticket down to its order buttons): the blotter gives up to its
// 160-point minimum rather than push the ticket's Buy and Sell out of a short window.
inline int blotterHeight(int height, int above)
{
    return std::max(std::min(height / 3, height - above), blotterMinimum);
}

} // namespace vellandor::DeskLayout
