#pragma once
// The order ticket's plain rules: how many digits its quantity shows, what each order type
// selects, and the quantity guard. No widgets.

#include "models/Records.h"

#include <QString>

namespace vellandor {

// Fraction digits of the quantity field: max(qtyPrecision, the step's decimals), as Fmt::qty.
int ticketQtyDigits(const Instrument &instrument);

// What the order type selects: the price section's caption key (empty: no price section), whether
// the trigger hint shows, and the keys of the buy and sell buttons' first lines.
struct TicketTypeKeys {
    QString priceCaption;
    bool triggerHint = false;
    QString buy;
    QString sell;
};
TicketTypeKeys ticketTypeKeys(OrderType type);

// The quantity guard: the value the ticket writes back into the model for `qty`, when it must.
// Zero, negative, infinite or not a number gives the instrument's default quantity; a positive
// finite value, however small, passes. A default that is itself unusable is not written (that
// would only feed the guard again).
std::optional<double> guardedQty(double qty, const Instrument &instrument);

} // namespace vellandor
