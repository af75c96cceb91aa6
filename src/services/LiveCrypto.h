#pragma once
// Shared readers and writers for venue payloads: JSON fields as text or numbers, book rows as
// levels, the canonical query string that is both sent and signed, HMAC-SHA256 signatures and
// the decimal text in which prices and quantities go to a venue.
//
// JSON is nlohmann::json: whole numbers that fit 64 bits stay exact integers, so a venue's
// numeric order id reaches str() digit for digit. An optional value is a pointer: nullptr means
// "the key was absent". Everything here is pure and locale-independent; nothing throws.

#include "models/Records.h"

#include <QByteArray>
#include <QString>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vellandor::LiveCrypto {

using Json = nlohmann::json;

// Most book rows read (rows after this are never looked at).
inline constexpr std::size_t maxLevels = 24;

// Deepest nesting of arrays and objects a reply may have. No venue nests more than a handful of
// levels; the JSON library copies and compares documents recursively, so a reply nested far
// deeper (a frame of many thousand brackets) would overflow the stack the first time a reader
// copied part of it. Such a reply is refused before it is parsed.
inline constexpr int maxDepth = 64;

// Whether the JSON text nests arrays and objects at most `limit` deep (brackets inside strings do
// not count). A cheap scan, without recursion, that says nothing about whether the text is valid.
bool withinDepth(std::string_view text, int limit = maxDepth);

// Parses a reply body; nothing when it is not one well-formed JSON document or nests deeper than
// maxDepth. Every reader of a venue's reply parses through here.
std::optional<Json> parse(const QByteArray &body);

// The member `key` of `object`, or nullptr when `object` is not an object or lacks the key.
const Json *field(const Json &object, std::string_view key);
const Json *field(const Json *object, std::string_view key);

// A JSON value as text: strings unchanged, whole numbers that fit 64 bits as their digits,
// other numbers through stringify(), booleans "1"/"0", anything else (absent included) "".
QString str(const Json *value);
inline QString str(const Json &value) { return str(&value); }
inline QString str(const Json &object, std::string_view key) { return str(field(object, key)); }

// A JSON value as a finite number: numbers (booleans as 1/0), or a string that is wholly one
// C-locale floating-point number (no surrounding spaces). Non-finite values read as nothing.
std::optional<double> dbl(const Json *value);
inline std::optional<double> dbl(const Json &value) { return dbl(&value); }
inline std::optional<double> dbl(const Json &object, std::string_view key) { return dbl(field(object, key)); }
// Reads a whole text as dbl() does.
std::optional<double> parseDecimal(std::string_view text);

// The 24h change as a ratio, (last - open) / open; nothing unless `open` is above 0 and the ratio
// is finite (an open that is all but zero, such as a subnormal one, overflows it to infinity).
std::optional<double> changeRatio(double last, double open);

// Figures combined from venue numbers: finite, or nothing. Two finite figures can still give an
// infinite one (a size of 1e306 contracts of 1000 coins, a quotient by a subnormal), and such a
// figure must never reach the screen or an order: every reader that multiplies, divides or
// averages venue numbers goes through these.
std::optional<double> finiteProduct(double a, double b);
std::optional<double> finiteQuotient(double a, double b);
// (a + b) / 2 without overflowing on the way (two quotes of 1.7e308 average to 1.7e308).
std::optional<double> finiteMean(double a, double b);
// a + b: running totals of venue sizes (two prints of 1e308 contracts sum past the largest
// double).
std::optional<double> finiteSum(double a, double b);

// Book rows [[price, qty, ...], ...] as levels in input order: empty unless the value is an
// array of arrays; at most the first 24 rows are read; short or unreadable rows are skipped.
std::vector<BookLevel> levels(const Json *value, std::size_t maxRows = maxLevels);
inline std::vector<BookLevel> levels(const Json &value, std::size_t maxRows = maxLevels)
{ return levels(&value, maxRows); }

// "k1=v1&k2=v2" with keys in code-point order, nothing percent-encoded.
QString query(const std::map<QString, QString> &params);

// HMAC-SHA256 of the UTF-8 message under the UTF-8 secret.
QByteArray hmacSha256(const QString &secret, const QString &message);
// 64 lowercase hexadecimal digits of the MAC.
QString hmacHex(const QString &secret, const QString &message);
// Standard Base64 of the MAC (the form OKX and Bitget sign with).
QString hmacBase64(const QString &secret, const QString &message);
// Every byte as two lowercase hexadecimal digits.
QString hexDigits(const QByteArray &bytes);

// The largest quantity or price an order may carry. No contract comes near it; above it,
// rounding to a tick or step can overflow and a decimal text stops being exact.
inline constexpr double maxOrderNumber = 1e15;

// Refuses an order no venue should receive, before anything is signed or sent, with the same
// error on every venue (ExchangeError::rejected naming the field): a quantity, or a price,
// take-profit or stop-loss that is present, which is not a finite number above 0 and at most
// maxOrderNumber.
void requireSendableOrder(const OrderRequest &request);

// `text` with every occurrence of each non-empty secret replaced by "***", longest secrets first
// (so a secret that holds a shorter one is still masked whole). A venue may echo the signed
// request as it went over the wire, so each secret is found in its encoded forms too: any of its
// characters percent-encoded (either case of hex digit, UTF-8 bytes), a space as "+", a "/" as
// JSON's "\/", and the URL-safe Base64 alphabet ("-" for "+", "_" for "/", the "=" padding
// left off).
QString scrub(QString text, std::vector<QString> secrets);

// "%.8f" in the C locale with trailing zeros and a bare trailing "." removed:
// 95250 -> "95250", 0.000123456789 -> "0.00012346", -0.000000001 -> "-0", never an exponent.
// The text str() gives a fractional JSON number; order values go out through orderText().
QString stringify(double value);
std::string stringifyStd(double value);

// The text in which every order price, trigger price and quantity goes to a venue, on every
// venue. The desk rounds a price to the contract's tick (and a quantity to its step) before it
// reaches an adapter, but the adapter does not know the tick, so the text must carry every
// decimal a tick can have: 8 fixed decimals would send 0.000000625 on a 1e-9 tick as
// "0.00000063". A double holds 15 significant decimal digits exactly, so the value is rounded to
// 15 significant digits (which also drops binary noise: 95250.199999999997 is the tick-rounded
// 95250.2, 0.30000000000000004 is 0.3) and written in fixed notation with trailing zeros and a
// bare trailing "." removed: 6.25e-7 -> "0.000000625", 1.23e-10 -> "0.000000000123",
// 1e20 -> "100000000000000000000". Never an exponent, always "." as the decimal point whatever
// the locale; zero (either sign) is "0", a negative value starts with "-". Not-a-number and the
// infinities write as "nan", "inf" and "-inf" (requireSendableOrder refuses them before any
// text is made).
QString orderText(double value);
// "take-profit at 70000 and stop-loss at 60000": the legs of an exit with their prices, as the
// adapters name them in a refusal.
QString exitPrices(std::optional<double> takeProfit, std::optional<double> stopLoss);
std::string orderTextStd(double value);

} // namespace vellandor::LiveCrypto
