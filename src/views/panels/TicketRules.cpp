#include "views/panels/TicketRules.h"

#include <algorithm>
#include <cmath>

namespace vellandor {

int ticketQtyDigits(const Instrument &instrument)
{
    return std::max(instrument.qtyPrecision, stepDecimals(instrument.qtyStep));
}

TicketTypeKeys ticketTypeKeys(OrderType type)
{
    switch (type) {
    case OrderType::market:
        return {{}, false, QStringLiteral("ticket.buyMkt"), QStringLiteral("ticket.sellMkt")};
    case OrderType::limit:
        return {QStringLiteral("ticket.limit"), false, QStringLiteral("ticket.buyLmt"), QStringLiteral("ticket.sellLmt")};
    case OrderType::trigger:
        return {QStringLiteral("ticket.trigger"), true, QStringLiteral("ticket.buyTrg"), QStringLiteral("ticket.sellTrg")};
    }
    return {};
}

std::optional<double> guardedQty(double qty, const Instrument &instrument)
{
    if (std::isfinite(qty) && qty > 0)
        return std::nullopt;
    const double fallback = instrument.defaultQty;
    if (!std::isfinite(fallback) || !(fallback > 0))
        return std::nullopt;
    return fallback;
}

} // namespace vellandor
