#pragma once
// What a depth-of-market block shows: the best levels of each side around a mid row, each with
// the scale of its quantity bar, and the texts each row paints. Plain values, no widgets, so tests call them with tables and
// every depth view (the desk's own and the per-symbol windows) shares one rule.

#include "models/Records.h"
#include "views/panels/PanelPaint.h"

#include <QString>

#include <optional>
#include <span>
#include <vector>

namespace vellandor {

// A price the block shows (the last trade, the mid, the spread), or "—" while none was read: no
// trade yet, a book with one side or none. Never a 0 that reads like a price.
QString shownPriceOrDash(double price, const Instrument &instrument);
// The spread of a two-sided book, or "—".
QString shownSpread(const OrderBook &book, const Instrument &instrument);

// One level of a depth block. A row built from a book carries exactly one of the two
// quantities; a missing quantity leaves its cell empty.
struct DOMRow {
    std::optional<double> bidQty;
    double price = 0;
    std::optional<double> askQty;
    double maxQty = 1; // the quantity that fills a whole cell; kept above 0
    bool operator==(const DOMRow &) const = default;

    // The price is drawn in the ask colour when the row holds an ask quantity.
    bool pricedAsAsk() const { return askQty.has_value(); }
};

// How the two blocks scale their bars: each side by its own largest level (the desk's view), or
// both by the largest level of either side (the per-symbol windows).
enum class DOMScale { perSide, shared };

struct DOMBlocks {
    std::vector<DOMRow> asks; // highest shown ask first, best ask last (next to the mid row)
    std::vector<DOMRow> bids; // best bid first (next to the mid row)
    double askScale = 1;
    double bidScale = 1;
    bool operator==(const DOMBlocks &) const = default;
};

inline constexpr int domDepth = 12;
inline constexpr double domMinScale = 0.001;

// The share of a cell a bar of `qty` fills at `maxQty`: min(qty / maxQty, 1); 0 for a quantity
// that is not above 0 or not a number, or a scale that is not a finite number above 0.
double barFraction(double qty, double maxQty);

// The largest quantity of `levels`, 1 when there is none, never below `floor`. Quantities that
// are not finite numbers take no part.
double largestQty(std::span<const BookLevel> levels, double floor);

// The first `depth` levels of each side of `book`: asks reversed (best ask at the bottom), bids
// in their own order, with one scale per side or one shared scale.
DOMBlocks domBlocks(const OrderBook &book, DOMScale scale = DOMScale::perSide, int depth = domDepth);

// One row with its texts ready to draw.
struct DOMPaintRow {
    DOMRow row;
    Figure price;
    Figure bidText; // empty without a bid quantity
    Figure askText; // empty without an ask quantity
    double bidFraction = 0;
    double askFraction = 0;
};

// Everything the block paints, rebuilt only when its source has news.
struct DOMFrame {
    std::vector<DOMPaintRow> asks; // top to bottom
    std::vector<DOMPaintRow> bids; // top to bottom
    QString bidCaption, priceCaption, askCaption;
    QString midPrice; // the large line of the mid row
    QString midLine;  // the small line under it
    // Said over the empty book in place of rows (live mode without an answer from its venue);
    // empty while the rows are the book's.
    QString notice;
    // The venue and contract whose book the rows show; a click carries it. None: a book of no
    // known venue, whose clicks the owner refuses.
    std::optional<MarketRef> market;
};

// The paint rows of `blocks`, prices and quantities written for `spec`.
std::vector<DOMPaintRow> domPaintRows(const std::vector<DOMRow> &rows, const Instrument &spec);

} // namespace vellandor
