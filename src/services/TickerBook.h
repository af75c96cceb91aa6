#pragma once
// Public market data for the watchlist and the secondary depth-of-market windows: quotes for
// several symbols of one venue at once, and the book and a small ticker of one symbol. No state.

#include "models/Records.h"
#include "platform/Clock.h"
#include "platform/Http.h"
#include "platform/Tasks.h"
#include "services/LiveCrypto.h"
#include "services/VenueEndpoints.h"

#include <QStringList>
#include <QCoro/QCoroTask>

#include <map>
#include <optional>
#include <set>
#include <utility>

namespace vellandor::TickerBook {

using Json = LiveCrypto::Json;

// Rows read per book side.
inline constexpr std::size_t bookRows = 20;

// Quotes of the wanted symbols (upper-cased, duplicates collapse), keyed by the upper-cased
// symbol; a symbol the venue does not report has no entry. An empty list sends nothing.
// Binance, Bybit, Bitget and BingX: one request for all. OKX: one request per symbol, all at
// once; the first failure cancels the others and fails the call. Errors: ExchangeError network
// ("Bad URL", "Ticker HTTP <code>"), decoding, or the HTTP client's own error.
QCoro::Task<std::map<QString, WatchQuote>> fetch(ExchangeID exchange, QStringList symbols, VenueEndpoints endpoints,
                                                 CancelTokenPtr cancel = {},
                                                 std::chrono::milliseconds timeout = HttpRequest::defaultTimeout);
QCoro::Task<std::map<QString, WatchQuote>> fetch(ExchangeID exchange, QStringList symbols);

struct BookAndTicker {
    OrderBook book;
    Ticker ticker;
};

// The order book and ticker of one symbol: both requests at once, the depth awaited first.
// A failed depth request cancels the ticker request and its error is thrown; a failed ticker
// request fails the call too. OKX also needs the contract's value (read once per host and
// contract, then remembered); without it the call fails rather than show contracts as coins.
QCoro::Task<BookAndTicker> fetchBook(ExchangeID exchange, QString symbol, VenueEndpoints endpoints,
                                     CancelTokenPtr cancel = {}, ClockPtr clock = {},
                                     std::chrono::milliseconds timeout = HttpRequest::defaultTimeout);
QCoro::Task<BookAndTicker> fetchBook(ExchangeID exchange, QString symbol);

// Readers (pure, testable, usable on any thread).
// Quotes from one bulk reply (Binance, Bybit, Bitget, BingX) for the wanted upper-cased symbols
// (BingX's "BTC-USDT" is BTCUSDT).
std::map<QString, WatchQuote> readBulk(ExchangeID exchange, const Json &reply, const std::set<QString> &wanted);
// One quote from a per-symbol reply (OKX, BingX); nothing when the reply carries no item.
std::optional<WatchQuote> readSingle(ExchangeID exchange, const Json &reply);
// Book and ticker from the two replies of fetchBook. OKX book sizes are contracts: they are
// multiplied by `contractValue` (the swap's "ctVal"), so the book reads in coins like the others.
BookAndTicker readBook(ExchangeID exchange, const Json &depth, const Json &ticker, Date now,
                       double contractValue = 1);
// The "ctVal" of `instId` in an OKX instruments reply, when it reads as a finite number above 0.
std::optional<double> readOkxContractValue(const Json &instruments, const QString &instId);
// BingX's data unwrap: data[0] when data is a non-empty array of objects, else data when it is
// an object, else the reply itself.
const Json &unwrapData(const Json &reply);

// Venue symbols: "BTCUSDT" -> "BTC-USDT-SWAP" (OKX), "BTC-USDT" (BingX).
QString okxSymbol(const QString &deskSymbol);
QString bingxSymbol(const QString &deskSymbol);

} // namespace vellandor::TickerBook
