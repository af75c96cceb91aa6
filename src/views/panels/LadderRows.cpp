#include "views/panels/LadderRows.h"

#include <algorithm>
#include <cmath>

namespace vellandor {

namespace {
constexpr double exactIntegerLimit = 9007199254740992.0; // 2^53

bool positivePrice(double p) { return std::isfinite(p) && p > 0; }

// Adds every level of one side onto the row whose tick index it holds.
template <typename Pick>
void spread(const std::vector<BookLevel> &levels, double tick, long long top, std::vector<LadderRow> &rows,
            const std::vector<long long> &indexOfRow, Pick pick)
{
    for (const BookLevel &l : levels) {
        if (!std::isfinite(l.qty))
            continue;
        const auto index = gridIndex(l.price, tick);
        if (!index || *index > top || *index < top - (ladderRowCount - 1))
            continue;
        const std::size_t slot = std::size_t(top - *index);
        // Rows at or below a price of 0 are left out, so the slot may hold no row.
        if (slot < indexOfRow.size() && indexOfRow[slot] >= 0)
            pick(rows[std::size_t(indexOfRow[slot])]) += l.qty;
    }
}
} // namespace

bool usableTick(double tick) { return std::isfinite(tick) && tick > 0; }

std::optional<long long> tickIndex(double price, double tick)
{
    if (!usableTick(tick) || !std::isfinite(price))
        return std::nullopt;
    const double q = price / tick;
    if (!std::isfinite(q) || std::fabs(q) >= exactIntegerLimit)
        return std::nullopt;
    return std::llround(q);
}

std::optional<long long> gridIndex(double price, double tick)
{
    const auto index = tickIndex(price, tick);
    if (!index || std::fabs(price / tick - double(*index)) > 1e-5)
        return std::nullopt;
    return index;
}

std::optional<double> ladderCentre(const OrderBook &book, double last, const Instrument &instrument)
{
    const double tick = instrument.tickSize;
    if (!usableTick(tick))
        return std::nullopt;
    const double mid = book.mid();
    const double raw = positivePrice(mid) ? mid : positivePrice(last) ? last : instrument.paperStart;
    if (!positivePrice(raw))
        return std::nullopt;
    const auto index = tickIndex(raw, tick);
    if (!index)
        return std::nullopt;
    return double(*index) * tick;
}

std::vector<LadderRow> ladderRows(const OrderBook &book, double last, const Instrument &instrument)
{
    std::vector<LadderRow> rows;
    const auto centre = ladderCentre(book, last, instrument);
    if (!centre)
        return rows;
    const double tick = instrument.tickSize;
    const long long centreIndex = *tickIndex(*centre, tick);
    const long long top = centreIndex + ladderHalfSpan;
    if (double(top) >= exactIntegerLimit)
        return rows;

    rows.reserve(ladderRowCount);
    std::vector<long long> indexOfRow(ladderRowCount, -1); // grid slot (0 = top) -> row
    for (int n = ladderHalfSpan; n >= -ladderHalfSpan; --n) {
        const double price = double(centreIndex + n) * tick;
        if (!(price > 0))
            continue;
        indexOfRow[std::size_t(ladderHalfSpan - n)] = static_cast<long long>(rows.size());
        rows.push_back(LadderRow{price, price, 0, 0, n == 0});
    }
    spread(book.bids, tick, top, rows, indexOfRow, [](LadderRow &r) -> double & { return r.bid; });
    spread(book.asks, tick, top, rows, indexOfRow, [](LadderRow &r) -> double & { return r.ask; });
    return rows;
}

double ladderScale(const std::vector<LadderRow> &rows)
{
    double top = ladderMinScale;
    for (const LadderRow &r : rows)
        top = std::max({top, r.bid, r.ask});
    return top;
}

} // namespace vellandor
