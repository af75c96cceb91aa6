#pragma once
// Texts for prices, quantities and money amounts on screen.

#include "models/Records.h"
#include <QString>

namespace vellandor::Fmt {

// To the instrument's price precision, full stop, no grouping, whatever the locale.
QString price(double value, const Instrument &instrument);
// To max(qtyPrecision, decimals of qtyStep), full stop, no grouping.
QString qty(double value, const Instrument &instrument);
// Two decimals in the user's system locale; `withSign` puts "+" before zero and gains.
QString usd(double value, bool withSign);

} // namespace vellandor::Fmt
