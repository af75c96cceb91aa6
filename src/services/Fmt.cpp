#include "services/Fmt.h"
#include "platform/NumberText.h"

#include <QLocale>
#include <algorithm>
#include <cmath>

namespace vellandor::Fmt {

QString price(double value, const Instrument &instrument)
{
    return fixedText(value, instrument.pricePrecision);
}

QString qty(double value, const Instrument &instrument)
{
    return fixedText(value, std::max(instrument.qtyPrecision, stepDecimals(instrument.qtyStep)));
}

QString orderPrice(double value, const Instrument &instrument)
{
    const double rounded = roundToTick(value, instrument.tickSize);
    return fixedText(rounded, std::max(instrument.pricePrecision, exactDecimals(instrument.tickSize)));
}

QString orderQty(double value, const Instrument &instrument)
{
    const double rounded = roundToStep(value, instrument.qtyStep);
    return fixedText(rounded, std::max(instrument.qtyPrecision, exactDecimals(instrument.qtyStep)));
}

QString usd(double value, bool withSign)
{
    return moneyText(value, QLocale::system(), withSign);
}

int shownSign(double value, int decimals)
{
    return vellandor::shownSign(value, decimals);
}

QString signedPercent(double percent, int decimals)
{
    return signedFixedText(percent, decimals) + QLatin1Char('%');
}

} // namespace vellandor::Fmt
