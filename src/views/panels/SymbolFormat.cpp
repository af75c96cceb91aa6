#include "views/panels/SymbolFormat.h"

#include <algorithm>
#include <cmath>

namespace vellandor {

int priceDecimals(double price)
{
    if (!std::isfinite(price))
        return 2;
    for (int d = 0; d < 8; ++d) {
        const double scaled = price * std::pow(10.0, d);
        if (std::abs(scaled - std::round(scaled)) < 1e-6 * std::max(1.0, std::abs(scaled)))
            return d;
    }
    return 8;
}

Instrument formatInstrument(const QString &symbol, const std::optional<Instrument> &listed, double sample)
{
    if (listed)
        return *listed;
    Instrument own;
    own.symbol = symbol;
    own.pricePrecision = priceDecimals(sample);
    own.qtyPrecision = 3;
    return own;
}

} // namespace vellandor
