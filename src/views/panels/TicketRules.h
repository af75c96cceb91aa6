#pragma once
// The order ticket's plain rules: how many digits its quantity shows, what each order type
// selects, and the quantity guard. No widgets.

#include "models/Records.h"

#include <QLocale>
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

// How the ticket reads a typed price or quantity (trimmed, not empty): a plain decimal number with
// a full stop, as the ticket writes it. Where `locale` groups thousands with a comma ("95,200" in
// English) a number grouped that way reads as its value (95200); a first group starting with 0
// ("0,005", "00,250") is never grouping. Any other comma or separator is
// refused with `numberFormatKey` (it could be a decimal comma), anything else with
// `notNumberKey`. The value may be 0 or negative; the field's range decides.
struct TicketReading {
    std::optional<double> value;
    QString refusalKey; // a message key when there is no value
};
inline const QString notNumberKey = QStringLiteral("error.notNumber");
inline const QString numberFormatKey = QStringLiteral("ticket.numberFormat");
TicketReading readTicketNumber(const QString &text, const QLocale &locale);

} // namespace vellandor
