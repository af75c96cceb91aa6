#include "services/Fmt.h"
#include "platform/NumberText.h"

#include <QLocale>
#include <algorithm>

namespace vellandor::Fmt {

QString price(double value, const Instrument &instrument)
{
    return fixedText(value, instrument.pricePrecision);
}

QString qty(double value, const Instrument &instrument)
{
    return fixedText(value, std::max(instrument.qtyPrecision, stepDecimals(instrument.qtyStep)));
}

QString usd(double value, bool withSign)
{
    return moneyText(value, QLocale::system(), withSign);
}

} // namespace vellandor::Fmt
