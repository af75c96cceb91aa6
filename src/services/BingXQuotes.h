#pragma once
// BingX public replies as the venue documents them, read the same way wherever the desk meets
// them: the adapter's poll and stream, the watchlist and depth windows, the arbitrage feed.
//
// - Book rows come as [price, quantity] pairs or as {"p": price, "v": quantity} objects.
// - The premium index answers "data" as one object or as a list of every contract's row.
// - "priceChangePercent" is a percentage ("0.31" is 0.31 %), the spot list writes it with "%".
// - "nextFundingTime" is the next settlement in milliseconds since 1970.

#include "models/Records.h"
#include "services/LiveCrypto.h"

#include <QString>

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

namespace vellandor::BingXQuotes {

using Json = LiveCrypto::Json;

// The value of the first of `keys` that `row` has (BingX names one figure differently in its REST
// replies and its stream); nothing when it has none.
const Json *firstPresent(const Json &row, std::initializer_list<std::string_view> keys);

// Levels of one book side from its first `maxRows` rows, in the venue's order. Each row is a
// [price, quantity, ...] array or a {"p", "v"} object; a row whose price is not a finite number
// above 0 or whose quantity is not a finite number of at least 0 is skipped, as is anything else.
std::vector<BookLevel> levels(const Json *rows, std::size_t maxRows = LiveCrypto::maxLevels);

// A percentage as a fraction: "0.31" (or "0.31%", or the number 0.31) gives 0.0031. Nothing when
// the value does not read as a finite number.
std::optional<double> percentFraction(const Json *value);

// The 24-hour change as a fraction: the first of `percentKeys` present in `row`, when it reads;
// otherwise (last - open) / open when both are above 0. Nothing when neither applies.
std::optional<double> change24h(const Json &row, std::initializer_list<std::string_view> percentKeys,
                                std::initializer_list<std::string_view> openKeys,
                                std::initializer_list<std::string_view> lastKeys);

// The row of `venueSymbol` ("BTC-USDT") in a premium-index reply: "data" when it is an object
// whose "symbol" is absent or equal; else the object of the "data" list whose "symbol" is equal.
// Nothing otherwise.
const Json *premiumRow(const Json &reply, const QString &venueSymbol);

// "nextFundingTime" of a premium-index row, in seconds since 1970; nothing unless it reads as a
// finite number above 0.
std::optional<Date> nextFunding(const Json &row);

} // namespace vellandor::BingXQuotes
