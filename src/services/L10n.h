#pragma once
// Interface languages and the message tables.
//
// Every visible text is looked up by a dotted key:
//
//     L10n::t("flash.flat", AppLanguage::en, {QStringLiteral("BTCUSDT")})    // "Flattened BTCUSDT"
//     L10n::t("ui.symbolCount", lang, {12, 340})                              // "Showing 12 of 340"
//     L10n::t("arb.metric.score", AppLanguage::ru, {0.75})                    // "оценка 0,75"
//     L10n::t("status.riskHalt", lang)                                        // no arguments: text as stored
//
// Arguments are L10n::Arg values, built implicitly from QString, const char * (UTF-8), any integer
// type and float/double. Lookup falls back from the language's table to the English one, then to
// the key itself. Only the first five arguments are used.
//
// Placeholders are printf-style and checked against the arguments at run time, never trusted:
//   %@ %s               text               %d %i %u (with h, l, ll, q, z, j, t)  integer
//   %f %F %.Nf          double, decimal mark of the language's locale, no grouping
//   %%                  a percent sign     %N$…  positional (N from 1 to 5), e.g. %5$@, %2$.1f
//   flags "-+ 0#" and a width are honoured (width and precision capped).
// A placeholder whose argument has another type prints it converted (integer <-> double, a
// number as text, a text that reads as a number as that number, any other text unchanged). A
// placeholder without an argument (missing, beyond the fifth, position 0) and a malformed or
// unknown placeholder are kept verbatim in the output, so a fault shows instead of vanishing.

#include "models/Enums.h"

#include <QHash>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <array>
#include <initializer_list>
#include <limits>
#include <optional>
#include <span>
#include <type_traits>
#include <variant>

namespace vellandor {

class SettingsStore;

enum class AppLanguage { zhHans, zhHant, en, ja, ko, ru };

template <> struct EnumInfo<AppLanguage> {
    static constexpr std::size_t count = 6;
    static constexpr std::array<std::pair<AppLanguage, const char *>, 6> entries{{
        {AppLanguage::zhHans, "zh-Hans"},
        {AppLanguage::zhHant, "zh-Hant"},
        {AppLanguage::en, "en"},
        {AppLanguage::ja, "ja"},
        {AppLanguage::ko, "ko"},
        {AppLanguage::ru, "ru"},
    }};
};

// The language's name in itself ("简体中文", "English", "Русский", ...).
QString nativeName(AppLanguage lang);
// The locale identifier messages are formatted in ("zh_CN", "zh_TW", "en_US", "ja_JP", "ko_KR", "ru_RU").
QString localeName(AppLanguage lang);
QLocale locale(AppLanguage lang);

namespace AppLanguageUtil {

// The settings key that holds the chosen language's raw value.
inline constexpr const char *settingKey = "vellandor.language";

// The stored language when the setting holds one of the six raw values, otherwise the system's.
AppLanguage loadPersisted(const SettingsStore &store);
AppLanguage loadPersisted(); // the standard user settings store
// Chinese goes to Traditional when the locale names Hant, TW, HK or MO, else Simplified;
// Japanese, Korean and Russian map to themselves; everything else is English.
AppLanguage resolveSystem(const QLocale &systemLocale);
AppLanguage resolveSystem(); // QLocale::system()

} // namespace AppLanguageUtil

namespace L10n {

// One format argument: a text, an integer or a double.
class Arg {
public:
    using Value = std::variant<QString, qint64, double>;

    Arg(const QString &text) : m_value(text) {}
    Arg(QStringView text) : m_value(text.toString()) {}
    Arg(QLatin1StringView text) : m_value(QString(text)) {}
    Arg(const char *utf8) : m_value(QString::fromUtf8(utf8)) {}
    template <typename T>
        requires std::is_integral_v<T>
    Arg(T value) : m_value(static_cast<qint64>(value))
    {
        if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(qint64))
            if (value > static_cast<T>(std::numeric_limits<qint64>::max()))
                m_value = static_cast<double>(value); // keeps the magnitude rather than wrapping
    }
    Arg(double value) : m_value(value) {}
    Arg(float value) : m_value(static_cast<double>(value)) {}

    const Value &value() const { return m_value; }

private:
    Value m_value;
};

// The text of `key` in `lang` (falling back to English, then to the key), formatted with the
// first five of `args` in the language's locale. Without arguments the text comes back as stored.
QString t(const QString &key, AppLanguage lang, std::initializer_list<Arg> args = {});
QString t(const QString &key, AppLanguage lang, std::span<const Arg> args);

// The formatter behind t(): `text` with the first five of `args`, numbers in `loc`.
QString format(const QString &text, const QLocale &loc, std::span<const Arg> args);
QString format(const QString &text, const QLocale &loc, std::initializer_list<Arg> args);

// The lookup chain over explicit tables: `own`'s entry, else `english`'s, else the key.
QString lookup(const QString &key, const QHash<QString, QString> &own, const QHash<QString, QString> &english);

// Every key, in table order (the English table's order; every table holds the same keys).
const QStringList &keys();
// The stored text of `key` in `lang`'s own table, without fallback; null when the table lacks it.
QString rawText(const QString &key, AppLanguage lang);

// The message key of one of the transport's fixed failure texts ("Host not found", Http.h), so
// that it reads in the trader's language; nothing for any other text.
std::optional<QString> transportKey(const QString &text);

} // namespace L10n

} // namespace vellandor
