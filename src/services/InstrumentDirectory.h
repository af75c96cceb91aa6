#pragma once
// Contract lists of the five venues: every USDT-margined perpetual a venue trades, as desk
// instruments ("BTCUSDT") with tick, step, precisions, default quantity and paper start price,
// de-duplicated and ordered for the symbol picker. Public data only; no state.

#include "models/Records.h"
#include "platform/Tasks.h"
#include "services/LiveCrypto.h"
#include "services/VenueEndpoints.h"

#include <QByteArray>
#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <vector>

namespace vellandor::InstrumentDirectory {

using Json = LiveCrypto::Json;

inline constexpr std::chrono::milliseconds requestTimeout{20000};
inline constexpr const char *userAgent = "Vellandor/1.0";
// Bybit's list is read in pages of up to 1000, at most this many pages.
inline constexpr int bybitMaxPages = 20;

// The venue's contract list, sorted. Throws ExchangeError (network "Bad URL" / "HTTP <code>",
// decoding, api with the venue's message), or the HTTP client's own error.
// `timeout` is for tests; the venues get requestTimeout.
QCoro::Task<std::vector<Instrument>> fetch(ExchangeID exchange, VenueEndpoints endpoints,
                                           CancelTokenPtr cancel = {},
                                           std::chrono::milliseconds timeout = requestTimeout);
QCoro::Task<std::vector<Instrument>> fetch(ExchangeID exchange);

// De-duplicates by symbol (first wins) and orders: the priority symbols first (BTC, ETH, SOL,
// XRP, DOGE, BNB, ADA, AVAX), then the rest by symbol.
std::vector<Instrument> sort(std::vector<Instrument> list);

// One reply's accepted contracts in the venue's order. Throws ExchangeError::api for a venue
// error code in the reply (Bybit, Bitget, BingX).
std::vector<Instrument> read(ExchangeID exchange, const Json &reply);

struct BybitPage {
    std::vector<Instrument> contracts;
    QString cursor;        // empty on the last page
    bool listEmpty = true; // the page's list held no elements
};
BybitPage readBybitPage(const Json &reply);

// The whole of one reply body, as parsed off the GUI thread: the contracts (and Bybit's
// cursor) or the error that reading raised.
struct Parsed {
    BybitPage page; // for every venue: the contracts; cursor and listEmpty for Bybit
    std::exception_ptr error;
};
Parsed parseBody(ExchangeID exchange, const QByteArray &body);

} // namespace vellandor::InstrumentDirectory
