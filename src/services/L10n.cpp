#include "services/L10n.h"
#include "services/L10nTables.h"

#include "platform/Http.h"
#include "platform/NumberText.h"
#include "platform/Settings.h"

#include <algorithm>
#include <cmath>

namespace vellandor {

QString nativeName(AppLanguage lang)
{
    switch (lang) {
    case AppLanguage::zhHans: return QStringLiteral("简体中文");
    case AppLanguage::zhHant: return QStringLiteral("繁體中文");
    case AppLanguage::en: return QStringLiteral("English");
    case AppLanguage::ja: return QStringLiteral("日本語");
    case AppLanguage::ko: return QStringLiteral("한국어");
    case AppLanguage::ru: return QStringLiteral("Русский");
    }
    return QStringLiteral("English");
}

QString localeName(AppLanguage lang)
{
    switch (lang) {
    case AppLanguage::zhHans: return QStringLiteral("zh_CN");
    case AppLanguage::zhHant: return QStringLiteral("zh_TW");
    case AppLanguage::en: return QStringLiteral("en_US");
    case AppLanguage::ja: return QStringLiteral("ja_JP");
    case AppLanguage::ko: return QStringLiteral("ko_KR");
    case AppLanguage::ru: return QStringLiteral("ru_RU");
    }
    return QStringLiteral("en_US");
}

QLocale locale(AppLanguage lang)
{
    // Built once; QLocale is implicitly shared and safe to copy from any thread.
    static const std::array<QLocale, 6> locales = [] {
        std::array<QLocale, 6> out;
        for (AppLanguage l : allCases<AppLanguage>())
            out[static_cast<std::size_t>(l)] = QLocale(localeName(l));
        return out;
    }();
    return locales[static_cast<std::size_t>(lang)];
}

namespace AppLanguageUtil {

AppLanguage loadPersisted(const SettingsStore &store)
{
    if (auto stored = store.stringValue(QString::fromLatin1(settingKey)))
        if (auto lang = fromRaw<AppLanguage>(*stored))
            return *lang;
    return resolveSystem();
}

AppLanguage loadPersisted()
{
    return loadPersisted(*SettingsStore::standard());
}

AppLanguage resolveSystem(const QLocale &systemLocale)
{
    // The identifier spells out language, script and territory ("zh_Hant_TW"), so a locale that
    // only implies its script through its territory still reads right.
    QString code = QLocale::languageToCode(systemLocale.language());
    if (code.isEmpty() || systemLocale.language() == QLocale::C)
        code = QStringLiteral("en");
    QString identifier = code;
    if (systemLocale.script() != QLocale::AnyScript)
        identifier += QLatin1Char('_') + QLocale::scriptToCode(systemLocale.script());
    if (systemLocale.territory() != QLocale::AnyTerritory)
        identifier += QLatin1Char('_') + QLocale::territoryToCode(systemLocale.territory());

    if (code == QLatin1String("zh")) {
        for (const char *mark : {"Hant", "TW", "HK", "MO"})
            if (identifier.contains(QLatin1String(mark), Qt::CaseSensitive))
                return AppLanguage::zhHant;
        return AppLanguage::zhHans;
    }
    if (code == QLatin1String("ja"))
        return AppLanguage::ja;
    if (code == QLatin1String("ko"))
        return AppLanguage::ko;
    if (code == QLatin1String("ru"))
        return AppLanguage::ru;
    return AppLanguage::en;
}

AppLanguage resolveSystem()
{
    return resolveSystem(QLocale::system());
}

} // namespace AppLanguageUtil

namespace L10n {

namespace {

constexpr qsizetype kMaxArgs = 5;
constexpr int kMaxWidth = 64;
constexpr int kMaxPrecision = 20;

struct Tables {
    std::array<QHash<QString, QString>, 6> byLanguage; // indexed by AppLanguage
    QStringList keyOrder;
};

const Tables &tables()
{
    // Built once on first use; a function-local static is initialised exactly once even when
    // two threads ask at the same time, and nothing writes to it afterwards.
    static const Tables built = [] {
        Tables t;
        const auto rows = detail::messageRows();
        t.keyOrder.reserve(static_cast<qsizetype>(rows.size()));
        for (auto &table : t.byLanguage)
            table.reserve(static_cast<qsizetype>(rows.size()));
        for (const auto &row : rows) {
            const QString key = QString::fromUtf8(row.key);
            t.keyOrder.append(key);
            const std::array<std::pair<AppLanguage, const char *>, 6> texts{{
                {AppLanguage::zhHans, row.zhHans},
                {AppLanguage::zhHant, row.zhHant},
                {AppLanguage::en, row.en},
                {AppLanguage::ja, row.ja},
                {AppLanguage::ko, row.ko},
                {AppLanguage::ru, row.ru},
            }};
            for (const auto &[lang, text] : texts)
                if (text) // a null text leaves the key to the fallback
                    t.byLanguage[static_cast<std::size_t>(lang)].insert(key, QString::fromUtf8(text));
        }
        return t;
    }();
    return built;
}

const QHash<QString, QString> &tableOf(AppLanguage lang)
{
    return tables().byLanguage[static_cast<std::size_t>(lang)];
}

enum class Conv { text, integer, hexLower, hexUpper, fixed, exponent, exponentUpper, general, generalUpper };

struct Directive {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool zero = false;
    int width = 0;
    int precision = -1;
    Conv conv = Conv::text;
};

// Reads a run of decimal digits; values above `cap` stick at cap + 1 so they never overflow.
int readNumber(const QString &text, qsizetype &i, int cap)
{
    int value = 0;
    while (i < text.size() && text[i].isDigit() && text[i].unicode() < 128) {
        value = std::min(cap + 1, value * 10 + (text[i].unicode() - '0'));
        ++i;
    }
    return value;
}

std::optional<Conv> convFor(QChar c)
{
    switch (c.unicode()) {
    case '@': case 's': case 'S': return Conv::text;
    case 'd': case 'i': case 'u': case 'D': case 'U': return Conv::integer;
    case 'x': return Conv::hexLower;
    case 'X': return Conv::hexUpper;
    case 'f': case 'F': return Conv::fixed;
    case 'e': return Conv::exponent;
    case 'E': return Conv::exponentUpper;
    case 'g': return Conv::general;
    case 'G': return Conv::generalUpper;
    default: return std::nullopt;
    }
}

// A text argument that reads as a number, for a numeric placeholder.
std::optional<double> numberIn(const QString &text)
{
    auto v = parseNumber(text.trimmed());
    return v;
}

std::optional<qint64> wholeOf(double v)
{
    // Beyond ±2^63 a double no longer fits; those print as the double they are.
    if (!std::isfinite(v) || std::fabs(v) >= 9.2e18)
        return std::nullopt;
    return static_cast<qint64>(std::llround(v));
}

QString signed_(QString digits, bool negative, const Directive &dv, const QLocale &loc)
{
    QString sign;
    if (negative)
        sign = QStringLiteral("-");
    else if (dv.plus)
        sign = loc.positiveSign();
    else if (dv.space)
        sign = QStringLiteral(" ");
    const qsizetype total = sign.size() + digits.size();
    if (dv.zero && !dv.left && dv.width > total)
        digits.prepend(QString(dv.width - total, QLatin1Char('0')));
    return sign + digits;
}

QString integerText(qint64 v, const Directive &dv, const QLocale &loc)
{
    const bool negative = v < 0;
    const quint64 magnitude = negative ? quint64(0) - static_cast<quint64>(v) : static_cast<quint64>(v);
    QString digits;
    if (dv.conv == Conv::hexLower || dv.conv == Conv::hexUpper) {
        digits = QString::number(magnitude, 16);
        if (dv.conv == Conv::hexUpper)
            digits = digits.toUpper();
    } else {
        digits = QString::number(magnitude);
    }
    if (dv.precision > digits.size())
        digits.prepend(QString(dv.precision - digits.size(), QLatin1Char('0')));
    return signed_(digits, negative, dv, loc);
}

QString doubleText(double v, const Directive &dv, const QLocale &loc)
{
    const int precision = dv.precision < 0 ? 6 : dv.precision;
    char format = 'f';
    switch (dv.conv) {
    case Conv::exponent: format = 'e'; break;
    case Conv::exponentUpper: format = 'E'; break;
    case Conv::general: format = 'g'; break;
    case Conv::generalUpper: format = 'G'; break;
    default: break;
    }
    if (std::isnan(v))
        return signed_(QStringLiteral("nan"), false, Directive{}, loc);
    QString digits = loc.toString(std::fabs(v), format, precision);
    if (std::isinf(v))
        digits = QStringLiteral("inf");
    // A value that rounds to zero at this precision has no sign: -0.00001 with "%.2f" is "0.00",
    // never "-0.00".
    const bool shownNonZero = std::isinf(v) || std::any_of(digits.cbegin(), digits.cend(), [](QChar c) {
        return c.digitValue() > 0;
    });
    const bool negative = std::signbit(v) && v != 0.0 && shownNonZero;
    return signed_(digits, negative, dv, loc);
}

QString render(const Arg &arg, const Directive &dv, const QLocale &loc)
{
    const auto &value = arg.value();
    switch (dv.conv) {
    case Conv::text: {
        QString text;
        if (const auto *s = std::get_if<QString>(&value))
            text = *s;
        else if (const auto *i = std::get_if<qint64>(&value))
            text = QString::number(*i);
        else
            text = shortestText(std::get<double>(value));
        if (dv.precision >= 0 && dv.precision < text.size())
            text.truncate(dv.precision);
        return text;
    }
    case Conv::integer:
    case Conv::hexLower:
    case Conv::hexUpper: {
        if (const auto *i = std::get_if<qint64>(&value))
            return integerText(*i, dv, loc);
        std::optional<double> d;
        if (const auto *s = std::get_if<QString>(&value)) {
            bool ok = false;
            const qint64 whole = s->trimmed().toLongLong(&ok);
            if (ok)
                return integerText(whole, dv, loc);
            d = numberIn(*s);
            if (!d)
                return *s;
        } else {
            d = std::get<double>(value);
        }
        if (auto whole = wholeOf(*d))
            return integerText(*whole, dv, loc);
        Directive asDouble = dv;
        asDouble.conv = Conv::fixed;
        asDouble.precision = 0;
        return doubleText(*d, asDouble, loc);
    }
    default: {
        if (const auto *d = std::get_if<double>(&value))
            return doubleText(*d, dv, loc);
        if (const auto *i = std::get_if<qint64>(&value))
            return doubleText(static_cast<double>(*i), dv, loc);
        const QString &s = std::get<QString>(value);
        if (auto d = numberIn(s))
            return doubleText(*d, dv, loc);
        return s;
    }
    }
}

QString padded(QString text, const Directive &dv)
{
    if (dv.width > text.size()) {
        const QString fill(dv.width - text.size(), QLatin1Char(' '));
        text = dv.left ? text + fill : fill + text;
    }
    return text;
}

} // namespace

QString format(const QString &text, const QLocale &baseLocale, std::span<const Arg> args)
{
    if (args.size() > static_cast<std::size_t>(kMaxArgs))
        args = args.first(static_cast<std::size_t>(kMaxArgs));
    QLocale loc = baseLocale;
    loc.setNumberOptions(loc.numberOptions() | QLocale::OmitGroupSeparator);

    QString out;
    out.reserve(text.size() + 16);
    qsizetype sequential = 0;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        const QChar c = text[i];
        if (c != QLatin1Char('%')) {
            out += c;
            ++i;
            continue;
        }
        const qsizetype start = i;
        qsizetype j = i + 1;
        if (j < n && text[j] == QLatin1Char('%')) {
            out += QLatin1Char('%');
            i = j + 1;
            continue;
        }

        // Optional position "N$".
        int position = -1;
        {
            qsizetype k = j;
            const int digits = readNumber(text, k, 99);
            if (k > j && k < n && text[k] == QLatin1Char('$')) {
                position = digits;
                j = k + 1;
            }
        }
        Directive dv;
        for (; j < n; ++j) {
            const char16_t f = text[j].unicode();
            if (f == '-') dv.left = true;
            else if (f == '+') dv.plus = true;
            else if (f == ' ') dv.space = true;
            else if (f == '0') dv.zero = true;
            else if (f == '#') {}
            else break;
        }
        dv.width = std::min(kMaxWidth, readNumber(text, j, kMaxWidth));
        if (j < n && text[j] == QLatin1Char('.')) {
            ++j;
            dv.precision = std::min(kMaxPrecision, readNumber(text, j, kMaxPrecision));
        }
        while (j < n && QStringView(u"hlqLzjt").contains(text[j]))
            ++j;
        if (j >= n) { // ran off the end: not a placeholder
            out += QStringView(text).mid(start);
            break;
        }
        const auto conv = convFor(text[j]);
        const QStringView verbatim = QStringView(text).mid(start, j - start + 1);
        i = j + 1;
        if (!conv) {
            out += verbatim;
            continue;
        }
        dv.conv = *conv;

        qsizetype index = -1;
        if (position >= 0)
            index = position >= 1 ? position - 1 : -1;
        else
            index = sequential++;
        if (index < 0 || index >= static_cast<qsizetype>(args.size())) {
            out += verbatim;
            continue;
        }
        out += padded(render(args[static_cast<std::size_t>(index)], dv, loc), dv);
    }
    return out;
}

QString format(const QString &text, const QLocale &loc, std::initializer_list<Arg> args)
{
    return format(text, loc, std::span<const Arg>(args.begin(), args.size()));
}

QString lookup(const QString &key, const QHash<QString, QString> &own, const QHash<QString, QString> &english)
{
    if (auto it = own.constFind(key); it != own.constEnd())
        return *it;
    if (auto it = english.constFind(key); it != english.constEnd())
        return *it;
    return key;
}

QString t(const QString &key, AppLanguage lang, std::span<const Arg> args)
{
    const QString text = lookup(key, tableOf(lang), tableOf(AppLanguage::en));
    if (args.empty())
        return text;
    return format(text, locale(lang), args);
}

QString t(const QString &key, AppLanguage lang, std::initializer_list<Arg> args)
{
    return t(key, lang, std::span<const Arg>(args.begin(), args.size()));
}

const QStringList &keys()
{
    return tables().keyOrder;
}

QString rawText(const QString &key, AppLanguage lang)
{
    return tableOf(lang).value(key);
}

std::optional<QString> transportKey(const QString &text)
{
    static const std::pair<const char *, const char *> known[] = {
        {Http::timedOutText, "net.timedOut"},     {Http::refusedText, "net.refused"},
        {Http::closedText, "net.closed"},         {Http::hostNotFoundText, "net.hostNotFound"},
        {Http::tlsText, "net.tls"},               {Http::networkText, "net.failed"},
    };
    for (const auto &[fixed, key] : known)
        if (text == QLatin1String(fixed))
            return QString::fromLatin1(key);
    return std::nullopt;
}

} // namespace L10n

} // namespace vellandor
