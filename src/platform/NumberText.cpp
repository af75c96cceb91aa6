#include "platform/NumberText.h"

#include <charconv>
#include <cmath>

namespace vellandor {

std::string fixedString(double value, int decimals)
{
    if (decimals < 0)
        decimals = 0;
    if (decimals > 30)
        decimals = 30;
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (res.ec != std::errc())
        return "0";
    return std::string(buf, res.ptr);
}

QString fixedText(double value, int decimals)
{
    return QString::fromStdString(fixedString(value, decimals));
}

int shownSign(double value, int decimals)
{
    if (!std::isfinite(value))
        return 0;
    // The text decides: what prints as all zeros is zero, whatever rounding printed it.
    for (char c : fixedString(std::abs(value), decimals))
        if (c >= '1' && c <= '9')
            return value < 0 ? -1 : 1;
    return 0;
}

QString signedFixedText(double value, int decimals)
{
    const int sign = shownSign(value, decimals);
    if (sign == 0)
        return fixedText(0.0, decimals);
    return (sign > 0 ? QStringLiteral("+") : QString()) + fixedText(value, decimals);
}

std::string shortestString(double value)
{
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    if (res.ec != std::errc())
        return "0";
    return std::string(buf, res.ptr);
}

QString shortestText(double value)
{
    return QString::fromStdString(shortestString(value));
}

std::optional<double> parseNumber(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    const char *first = text.data();
    const char *last = text.data() + text.size();
    if (*first == '+') {
        ++first;
        // from_chars reads its own minus sign: "+-5" is no number.
        if (first != last && *first == '-')
            return std::nullopt;
    }
    if (first == last)
        return std::nullopt;
    double value = 0;
    auto res = std::from_chars(first, last, value);
    if (res.ec == std::errc::result_out_of_range) {
        // Overflow reads as infinity, underflow as zero, like strtod.
        return std::nullopt;
    }
    if (res.ec != std::errc() || res.ptr != last)
        return std::nullopt;
    return value;
}

std::optional<double> parseNumber(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    return parseNumber(std::string_view(utf8.constData(), size_t(utf8.size())));
}

QString moneyText(double value, const QLocale &locale, bool withPlus)
{
    if (!std::isfinite(value))
        return QStringLiteral("0.00");
    QString text = locale.toString(value, 'f', 2);
    if (text.isEmpty())
        return QStringLiteral("0.00");
    // What prints as zero is zero: a tiny negative never reads "-0.00", and zero takes no sign.
    const QString zero = locale.toString(0.0, 'f', 2);
    if (text.startsWith(locale.negativeSign()) && text.mid(locale.negativeSign().size()) == zero)
        return zero;
    if (text == zero)
        return zero;
    if (withPlus && !text.startsWith(locale.negativeSign()))
        text.prepend(QLatin1Char('+'));
    return text;
}

} // namespace vellandor
