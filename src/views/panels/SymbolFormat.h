#pragma once
// The contract a panel formats a watched or windowed symbol with: the venue's listed one, else a
// stand-in carrying the symbol itself and as many decimals as its own price shows. A symbol the
// venue does not list is never written with another contract's precision.

#include "models/Records.h"

#include <vector>

namespace vellandor {

// Decimals that show `price` without losing digits (at most 8).
int priceDecimals(double price);

// The contract of `symbol` in `listed` (exactly), else the stand-in for a price like `sample`.
Instrument formatInstrument(const QString &symbol, const std::optional<Instrument> &listed, double sample);

} // namespace vellandor
