#pragma once
// Texts for prices, quantities and money amounts on screen.

#include "models/Records.h"
#include <QString>

namespace vellandor::Fmt {

// To the instrument's price precision, full stop, no grouping, whatever the locale.
QString price(double value, const Instrument &instrument);
// To max(qtyPrecision, decimals of qtyStep), full stop, no grouping.
QString qty(double value, const Instrument &instrument);
// What an order carries, written as the order ticket shows it: the price rounded to the tick and
// the quantity rounded to the step, both half away from zero exactly as the desk rounds the order
// it sends, with as many digits as the rounded figure needs (never fewer than the instrument's
// precision). The field shows the very number the order will carry.
QString orderPrice(double value, const Instrument &instrument);
QString orderQty(double value, const Instrument &instrument);
// Two decimals in the user's system locale; `withSign` puts "+" before gains. An amount that
// rounds to zero reads "0.00", signed or not: never "-0.00" nor "+0.00".
QString usd(double value, bool withSign);

// `percent` (already times 100) with `decimals` decimals, a full stop and "%": "+1.23%",
// "-1.23%", and "0.00%" for whatever rounds to zero.
QString signedPercent(double percent, int decimals);
// The sign a figure shows at `decimals` decimals (0 when it reads zero): what views colour by.
int shownSign(double value, int decimals);

} // namespace vellandor::Fmt
