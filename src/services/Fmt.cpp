#include "services/Fmt.h"
#include "platform/NumberText.h"

#include <QLocale>
#include <algorithm>

namespace vellandor::Fmt {

QString price(double value, const Instrument &spec)
{
    return fixedText(value, spec.pricePrecision);
}

QString qty(double value, const Instrument &spec)
{
    return fixedText(value, std::max(spec.qtyPrecision, stepDecimals(spec.qtyStep)));
}

QString usd(double value, bool withSign)
{
    return moneyText(value, QLocale::system(), withSign);
}

} // namespace vellandor::Fmt
