#include "views/panels/DOMRows.h"

#include "services/Fmt.h"

#include <algorithm>
#include <cmath>

namespace vellandor {

QString shownPriceOrDash(double price, const Instrument &instrument)
{
    if (!std::isfinite(price) || !(price > 0))
        return QStringLiteral("—");
    return Fmt::price(price, instrument);
}

QString shownSpread(const OrderBook &book, const Instrument &instrument)
{
    if (book.bids.empty() || book.asks.empty())
        return QStringLiteral("—");
    return Fmt::price(book.spread(), instrument);
}

double barFraction(double qty, double maxQty)
{
    if (!(qty > 0) || !(maxQty > 0) || !std::isfinite(maxQty))
        return 0;
    return std::min(qty / maxQty, 1.0);
}

double largestQty(std::span<const BookLevel> levels, double floor)
{
    if (levels.empty())
        return 1;
    double top = 0;
    for (const BookLevel &l : levels)
        if (std::isfinite(l.qty))
            top = std::max(top, l.qty);
    return std::max(top, floor);
}

DOMBlocks domBlocks(const OrderBook &book, DOMScale scale, int depth)
{
    const std::size_t cap = std::size_t(std::max(depth, 0));
    const std::span<const BookLevel> asks(book.asks.data(), std::min(cap, book.asks.size()));
    const std::span<const BookLevel> bids(book.bids.data(), std::min(cap, book.bids.size()));

    DOMBlocks out;
    if (scale == DOMScale::perSide) {
        out.askScale = largestQty(asks, domMinScale);
        out.bidScale = largestQty(bids, domMinScale);
    } else {
        double shared = 1;
        if (!asks.empty() || !bids.empty()) {
            double top = 0;
            for (const auto side : {asks, bids})
                for (const BookLevel &l : side)
                    if (std::isfinite(l.qty))
                        top = std::max(top, l.qty);
            shared = std::max(top, domMinScale);
        }
        out.askScale = out.bidScale = shared;
    }

    out.asks.reserve(asks.size());
    for (auto it = asks.rbegin(); it != asks.rend(); ++it)
        out.asks.push_back(DOMRow{std::nullopt, it->price, it->qty, out.askScale});
    out.bids.reserve(bids.size());
    for (const BookLevel &l : bids)
        out.bids.push_back(DOMRow{l.qty, l.price, std::nullopt, out.bidScale});
    return out;
}

std::vector<DOMPaintRow> domPaintRows(const std::vector<DOMRow> &rows, const Instrument &spec)
{
    const PanelFonts &fonts = PanelFonts::get();
    std::vector<DOMPaintRow> out;
    out.reserve(rows.size());
    for (const DOMRow &r : rows) {
        DOMPaintRow p{r, fonts.face11Semibold.figure(Fmt::price(r.price, spec)), {}, {}, 0, 0};
        if (r.bidQty) {
            p.bidText = fonts.face11Medium.figure(Fmt::qty(*r.bidQty, spec));
            p.bidFraction = barFraction(*r.bidQty, r.maxQty);
        }
        if (r.askQty) {
            p.askText = fonts.face11Medium.figure(Fmt::qty(*r.askQty, spec));
            p.askFraction = barFraction(*r.askQty, r.maxQty);
        }
        out.push_back(std::move(p));
    }
    return out;
}

} // namespace vellandor
