#pragma once
// Number text that ignores the process locale (Qt sets it from the environment, so printf-style
// formatting could print a decimal comma). Venue strings, Fmt and JSON go through here.

#include <QLocale>
#include <QString>
#include <optional>
#include <string>
#include <string_view>

namespace vellandor {

// Fixed notation with `decimals` digits after a full stop; "-" for negatives; no grouping.
QString fixedText(double value, int decimals);
std::string fixedString(double value, int decimals);

// The sign `value` shows with `decimals` decimals: -1, +1, or 0 when it prints as zero (and for
// what is no number). Figures are coloured by this, not by the raw value, so one that reads zero
// never shows as a loss or a gain.
int shownSign(double value, int decimals);
// Fixed notation with a sign: "+1.23", "-1.23", and a plain "0.00" for whatever prints as zero.
QString signedFixedText(double value, int decimals);

// Shortest text that reads back as the same double ("95250.1", "1e-07").
QString shortestText(double value);
std::string shortestString(double value);

// Parses a whole decimal number (optional sign, digits, full stop, exponent). Surrounding
// spaces are not accepted. Returns nothing for anything else; may return inf/nan for such texts
// (callers that need a finite number check it).
std::optional<double> parseNumber(std::string_view text);
std::optional<double> parseNumber(const QString &text);

// Money amount with exactly two decimals in `locale`; `withPlus` puts "+" before gains. What
// rounds to zero reads as the locale's plain zero ("0.00"): never "-0.00" nor "+0.00".
QString moneyText(double value, const QLocale &locale, bool withPlus);

} // namespace vellandor
