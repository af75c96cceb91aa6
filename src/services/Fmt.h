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
// Two decimals in the user's system locale; `withSign` puts "+" before zero and gains.
QString usd(double value, bool withSign);

} // namespace vellandor::Fmt
