#include "services/LiveCrypto.h"

#include "platform/ExchangeError.h"

#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <string>

namespace vellandor::LiveCrypto {

bool withinDepth(std::string_view text, int limit)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > limit)
                return false;
            break;
        case ']':
        case '}':
            --depth;
            break;
        default:
            break;
        }
    }
    return true;
}

std::optional<Json> parse(const QByteArray &body)
{
    const std::string_view text(body.constData(), std::size_t(body.size()));
    if (!withinDepth(text))
        return std::nullopt;
    Json doc = Json::parse(text.begin(), text.end(), nullptr, false);
    if (doc.is_discarded())
        return std::nullopt;
    return doc;
}

std::optional<double> changeRatio(double last, double open)
{
    if (!(open > 0) || !std::isfinite(open) || !std::isfinite(last))
        return std::nullopt;
    const double ratio = (last - open) / open;
    if (!std::isfinite(ratio))
        return std::nullopt;
    return ratio;
}

namespace {
std::optional<double> finiteOrNothing(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}
} // namespace

std::optional<double> finiteProduct(double a, double b) { return finiteOrNothing(a * b); }

std::optional<double> finiteQuotient(double a, double b)
{
    if (b == 0)
        return std::nullopt;
    return finiteOrNothing(a / b);
}

std::optional<double> finiteMean(double a, double b)
{
    // Halving first keeps two huge figures from overflowing but loses the last bit of two
    // subnormal ones (the mean of 4.9e-324 with itself would be 0): halve first only when the
    // sum overflows.
    const double sum = a + b;
    return finiteOrNothing(std::isfinite(sum) ? sum / 2 : a / 2 + b / 2);
}

std::optional<double> finiteSum(double a, double b) { return finiteOrNothing(a + b); }

const Json *field(const Json &object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const Json *field(const Json *object, std::string_view key)
{
    return object ? field(*object, key) : nullptr;
}

namespace {

// 2^63 as a double: whole doubles in [-2^63, 2^63) fit a signed 64-bit integer.
constexpr double twoTo63 = 9223372036854775808.0;

QString integerText(qint64 v) { return QString::number(v); }

// strtod in the C locale, for the texts std::from_chars does not settle (under- and overflow).
double strtodC(const std::string &text, char **end)
{
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return strtod_l(text.c_str(), end, cLocale);
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

} // namespace

std::optional<double> parseDecimal(std::string_view text)
{
    if (text.empty() || isSpace(text.front()))
        return std::nullopt;
    const char *first = text.data();
    const char *last = text.data() + text.size();
    bool negative = false;
    if (*first == '+' || *first == '-') {
        negative = *first == '-';
        ++first;
    }
    if (first == last || *first == '+' || *first == '-')
        return std::nullopt;
    double value = 0;
    std::from_chars_result res;
    if (last - first > 2 && first[0] == '0' && (first[1] == 'x' || first[1] == 'X')) {
        // from_chars takes its own minus sign; strtod allows none after "0x" ("0x-5" is not -5).
        if (first[2] == '+' || first[2] == '-')
            return std::nullopt;
        res = std::from_chars(first + 2, last, value, std::chars_format::hex);
    }
    else
        res = std::from_chars(first, last, value, std::chars_format::general);
    if (res.ec == std::errc::result_out_of_range) {
        // Overflow is not finite; underflow reads as the tiny value strtod gives.
        std::string copy(text);
        char *end = nullptr;
        value = strtodC(copy, &end);
        if (end != copy.c_str() + copy.size() || !std::isfinite(value))
            return std::nullopt;
        return value;
    }
    if (res.ec != std::errc() || res.ptr != last)
        return std::nullopt;
    if (negative)
        value = -value;
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}

QString str(const Json *value)
{
    if (!value)
        return {};
    switch (value->type()) {
    case Json::value_t::string:
        return QString::fromStdString(value->get_ref<const std::string &>());
    case Json::value_t::number_integer:
        return integerText(value->get<qint64>());
    case Json::value_t::number_unsigned: {
        const auto u = value->get<std::uint64_t>();
        if (u <= std::uint64_t(std::numeric_limits<qint64>::max()))
            return integerText(qint64(u));
        return stringify(double(u));
    }
    case Json::value_t::number_float: {
        const double d = value->get<double>();
        if (std::isfinite(d) && std::trunc(d) == d && d >= -twoTo63 && d < twoTo63)
            return integerText(qint64(d));
        return stringify(d);
    }
    case Json::value_t::boolean:
        return value->get<bool>() ? QStringLiteral("1") : QStringLiteral("0");
    default:
        return {};
    }
}

std::optional<double> dbl(const Json *value)
{
    if (!value)
        return std::nullopt;
    switch (value->type()) {
    case Json::value_t::number_integer:
        return double(value->get<qint64>());
    case Json::value_t::number_unsigned:
        return double(value->get<std::uint64_t>());
    case Json::value_t::number_float: {
        const double d = value->get<double>();
        if (!std::isfinite(d))
            return std::nullopt;
        return d;
    }
    case Json::value_t::boolean:
        return value->get<bool>() ? 1.0 : 0.0;
    case Json::value_t::string:
        return parseDecimal(value->get_ref<const std::string &>());
    default:
        return std::nullopt;
    }
}

std::vector<BookLevel> levels(const Json *value, std::size_t maxRows)
{
    std::vector<BookLevel> out;
    if (!value || !value->is_array())
        return out;
    for (const Json &row : *value)
        if (!row.is_array())
            return out;
    const std::size_t count = std::min(value->size(), maxRows);
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const Json &row = (*value)[i];
        if (row.size() < 2)
            continue;
        const auto price = dbl(&row[0]);
        const auto qty = dbl(&row[1]);
        if (!price || !qty)
            continue;
        out.push_back(BookLevel{*price, *qty});
    }
    return out;
}

QString query(const std::map<QString, QString> &params)
{
    // QString orders by UTF-16 code unit, which equals code-point order for every key below
    // the surrogate range (all venue keys are ASCII).
    QString out;
    for (const auto &[key, value] : params) {
        if (!out.isEmpty())
            out += QLatin1Char('&');
        out += key;
        out += QLatin1Char('=');
        out += value;
    }
    return out;
}

QByteArray hmacSha256(const QString &secret, const QString &message)
{
    return QMessageAuthenticationCode::hash(message.toUtf8(), secret.toUtf8(), QCryptographicHash::Sha256);
}

QString hexDigits(const QByteArray &bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    QString out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += QLatin1Char(digits[b >> 4]);
        out += QLatin1Char(digits[b & 0xF]);
    }
    return out;
}

QString hmacHex(const QString &secret, const QString &message)
{
    return hexDigits(hmacSha256(secret, message));
}

QString hmacBase64(const QString &secret, const QString &message)
{
    return QString::fromLatin1(hmacSha256(secret, message).toBase64());
}

void requireSendableOrder(const OrderRequest &request)
{
    const auto sendable = [](double v) { return std::isfinite(v) && v > 0 && v <= maxOrderNumber; };
    const auto refuse = [](const char *field) {
        throw ExchangeError::rejected(
            QStringLiteral("Order not sent: its %1 must be a finite number above 0.").arg(QLatin1String(field)));
    };
    if (!sendable(request.qty))
        refuse("quantity");
    if (request.price && !sendable(*request.price))
        refuse("price");
    if (request.takeProfit && !sendable(*request.takeProfit))
        refuse("take-profit");
    if (request.stopLoss && !sendable(*request.stopLoss))
        refuse("stop-loss");
}

namespace {

// "%2f" or "%2F" for the byte 0x2f.
QString percentByte(unsigned char byte)
{
    static const char hex[] = "0123456789abcdef";
    const QChar hi = QLatin1Char(hex[byte >> 4]), lo = QLatin1Char(hex[byte & 0xf]);
    QString out = QStringLiteral("%");
    for (const QChar digit : {hi, lo})
        out += digit.isLetter() ? QStringLiteral("[%1%2]").arg(digit, digit.toUpper()) : QString(digit);
    return out;
}

// A pattern that matches `secret` written plainly or in any of the encodings a venue's echo of
// the request may use, character by character (so partly encoded forms match too).
QString secretPattern(const QString &secret)
{
    QString pattern;
    // The "=" padding at the end of a Base64 text is left off by the URL-safe form.
    qsizetype end = secret.size();
    while (end > 0 && secret[end - 1] == QLatin1Char('='))
        --end;
    for (qsizetype i = 0; i < secret.size(); ++i) {
        const QString ch = secret.mid(i, 1);
        QStringList forms{QRegularExpression::escape(ch)};
        QString encoded;
        for (const char byte : ch.toUtf8())
            encoded += percentByte(static_cast<unsigned char>(byte));
        forms << encoded;
        if (ch == QLatin1String(" "))
            forms << QStringLiteral("\\+");
        if (ch == QLatin1String("+"))
            forms << QStringLiteral("-") << percentByte('-');
        if (ch == QLatin1String("/"))
            forms << QStringLiteral("_") << percentByte('_') << QStringLiteral("\\\\/");
        QString group = QStringLiteral("(?:") + forms.join(QLatin1Char('|')) + QLatin1Char(')');
        if (i >= end)
            group += QLatin1Char('?');
        pattern += group;
    }
    return pattern;
}

} // namespace

QString scrub(QString text, std::vector<QString> secrets)
{
    std::stable_sort(secrets.begin(), secrets.end(),
                     [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &secret : secrets) {
        if (secret.isEmpty())
            continue;
        text.replace(secret, QStringLiteral("***"));
        text.replace(QRegularExpression(secretPattern(secret)), QStringLiteral("***"));
    }
    return text;
}

std::string stringifyStd(double value)
{
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 8);
    if (res.ec != std::errc())
        return "0";
    std::string text(buf, res.ptr);
    if (text.find('.') != std::string::npos) {
        while (!text.empty() && text.back() == '0')
            text.pop_back();
        if (!text.empty() && text.back() == '.')
            text.pop_back();
    }
    return text;
}

QString stringify(double value)
{
    return QString::fromStdString(stringifyStd(value));
}

std::string orderTextStd(double value)
{
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    if (value == 0)
        return "0";
    // Round once, to 15 significant digits, in scientific form ("d.dddddddddddddde±x"); the
    // fixed text is then laid out from those digits, so no second rounding can creep in.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific, 14);
    if (res.ec != std::errc())
        return "0";
    const std::string_view sci(buf, std::size_t(res.ptr - buf));
    const std::size_t e = sci.find('e');
    if (e == std::string_view::npos)
        return "0";
    std::string digits;
    for (const char c : sci.substr(0, e))
        if (c != '.')
            digits.push_back(c);
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    int exponent = 0;
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);

    std::string text = value < 0 ? "-" : "";
    const int whole = exponent + 1; // digits before the point
    if (whole <= 0) {
        text += "0.";
        text.append(std::size_t(-whole), '0');
        text += digits;
    } else if (std::size_t(whole) >= digits.size()) {
        text += digits;
        text.append(std::size_t(whole) - digits.size(), '0');
    } else {
        text.append(digits, 0, std::size_t(whole));
        text += '.';
        text.append(digits, std::size_t(whole));
    }
    return text;
}

QString orderText(double value) { return QString::fromStdString(orderTextStd(value)); }

QString exitPrices(std::optional<double> takeProfit, std::optional<double> stopLoss)
{
    QStringList legs;
    if (takeProfit)
        legs << QStringLiteral("take-profit at ") + orderText(*takeProfit);
    if (stopLoss)
        legs << QStringLiteral("stop-loss at ") + orderText(*stopLoss);
    return legs.join(QStringLiteral(" and "));
}

} // namespace vellandor::LiveCrypto
