#pragma once
// The rows of the one-click price ladder: 33 prices one tick apart around the tick-rounded centre
// of the book, each with the bid and ask quantity resting at exactly that price. Plain values.

#include "models/Records.h"

#include <optional>
#include <vector>

namespace vellandor {

struct LadderRow {
    double id = 0;    // equal to price: the row's identity
    double price = 0; // a multiple of the tick
    double bid = 0;   // bid quantity at that price, 0 when none
    double ask = 0;   // ask quantity at that price, 0 when none
    bool isMid = false;
    bool operator==(const LadderRow &) const = default;
};

inline constexpr int ladderHalfSpan = 16; // rows above and below the centre
inline constexpr int ladderRowCount = 2 * ladderHalfSpan + 1;
inline constexpr double ladderMinScale = 0.001;

// Whether `tick` can lay out a price grid: a finite number above 0.
bool usableTick(double tick);

// The grid index of `price` on ticks of `tick`: llround(price / tick). Nothing when the tick is not
// usable, the price is not finite or the index would not fit exactly in a double (beyond 2^53).
std::optional<long long> tickIndex(double price, double tick);

// The tick index of a price that lies on the grid: within a hundred-thousandth of a tick of it,
// far above the error of a decimal price read as a double and far below half a tick, so a price
// between two rows has no index. Nothing otherwise.
std::optional<long long> gridIndex(double price, double tick);

// The ladder's centre, rounded to the tick: the book's mid when above 0, else `last` when above 0,
// else the instrument's paper start. Nothing when the tick is not usable or no such price is a
// finite number above 0.
std::optional<double> ladderCentre(const OrderBook &book, double last, const Instrument &instrument);

// The rows, highest price first. A book level lands on the row of its grid index, so a price read
// from a venue's decimal text finds its row without comparing doubles; a price listed twice on
// one side shows the sum. Levels between two rows or more than 16 ticks away show nowhere. No rows when
// there is no centre; rows at or below a price of 0 are left out.
std::vector<LadderRow> ladderRows(const OrderBook &book, double last, const Instrument &instrument);

// The depth bar scale: the largest bid or ask of the rows, never below 0.001.
double ladderScale(const std::vector<LadderRow> &rows);

} // namespace vellandor
