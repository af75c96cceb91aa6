#include "views/panels/TicketRules.h"

#include "platform/NumberText.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace vellandor {

int ticketQtyDigits(const Instrument &instrument)
{
    return std::max(instrument.qtyPrecision, stepDecimals(instrument.qtyStep));
}

TicketTypeKeys ticketTypeKeys(OrderType type)
{
    switch (type) {
    case OrderType::market:
        return {{}, false, QStringLiteral("ticket.buyMkt"), QStringLiteral("ticket.sellMkt")};
    case OrderType::limit:
        return {QStringLiteral("ticket.limit"), false, QStringLiteral("ticket.buyLmt"), QStringLiteral("ticket.sellLmt")};
    case OrderType::trigger:
        return {QStringLiteral("ticket.trigger"), true, QStringLiteral("ticket.buyTrg"), QStringLiteral("ticket.sellTrg")};
    }
    return {};
}

std::optional<double> guardedQty(double qty, const Instrument &instrument)
{
    if (std::isfinite(qty) && qty > 0)
        return std::nullopt;
    const double fallback = instrument.defaultQty;
    if (!std::isfinite(fallback) || !(fallback > 0))
        return std::nullopt;
    return fallback;
}

TicketReading readTicketNumber(const QString &text, const QLocale &locale)
{
    const QString trimmed = text.trimmed();
    if (const auto plain = parseNumber(trimmed); plain && std::isfinite(*plain))
        return {plain, {}};
    // Thousands grouped with the locale's own comma: 1 to 3 digits, then groups of exactly 3,
    // then an optional full-stop fraction. "95,2" or "9,5200" are no such number, and neither is
    // a first group that starts with 0: nobody groups "0,005" or "00,250", but a decimal comma
    // writes them, and reading them as 5 or 250 would send a thousand times the quantity.
    static const QRegularExpression grouped(QStringLiteral("^[+-]?[1-9][0-9]{0,2}(,[0-9]{3})+(\\.[0-9]*)?$"));
    if (locale.groupSeparator() == QStringLiteral(",") && grouped.match(trimmed).hasMatch()) {
        const auto value = parseNumber(QString(trimmed).remove(QLatin1Char(',')));
        if (value && std::isfinite(*value))
            return {value, {}};
    }
    static const QRegularExpression separators(QStringLiteral("[0-9][,'\\x{00A0}\\x{202F} ][0-9]"));
    if (separators.match(trimmed).hasMatch())
        return {std::nullopt, numberFormatKey};
    return {std::nullopt, notNumberKey};
}

} // namespace vellandor
