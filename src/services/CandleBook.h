#pragma once
// Candles for the chart: one fetcher per venue reading the most recent klines of a perpetual
// from the venue's public REST interface (oldest first), and applyLive, which paints the open
// candle from live prices between fetches. No state of its own.

#include "models/Records.h"
#include "platform/Http.h"
#include "platform/Tasks.h"
#include "services/LiveCrypto.h"
#include "services/VenueEndpoints.h"

#include <QCoro/QCoroTask>

#include <vector>

namespace vellandor::CandleBook {

using Json = LiveCrypto::Json;

// applyLive never lets a list grow past this.
inline constexpr std::size_t maxCandles = 200;

// The `limit` newest candles of `symbol`, oldest first. Throws ExchangeError (network "Bad URL"
// or "Kline HTTP <code>", decoding for a top level of the wrong kind or a body that is not
// JSON) or the HTTP client's own error. No time-out of its own: the client's default applies.
QCoro::Task<std::vector<Candle>> fetch(ExchangeID exchange, QString symbol, ChartInterval interval, int limit,
                                       VenueEndpoints endpoints, CancelTokenPtr cancel = {},
                                       std::chrono::milliseconds timeout = HttpRequest::defaultTimeout);
QCoro::Task<std::vector<Candle>> fetch(ExchangeID exchange, QString symbol, ChartInterval interval, int limit);

// The venue's own name of an interval ("1m", "1H", "60", ...).
QString intervalValue(ExchangeID exchange, ChartInterval interval);
// The request URL (host from `endpoints`, path and query as the venue wants them).
QUrl requestUrl(ExchangeID exchange, const QString &symbol, ChartInterval interval, int limit,
                const VenueEndpoints &endpoints);
// Converts a parsed reply (already of the right top-level kind) into candles, oldest first.
std::vector<Candle> read(ExchangeID exchange, const Json &reply);

// Paints the newest candle with `price` at time `now` (seconds since 1970): updates the candle
// of the current bucket, or appends a new one (at most 200 kept). A price at or below zero
// changes nothing; a negative volume delta adds nothing. A bucket that is not later than the
// newest candle (the local clock behind the venue's) updates the newest candle instead of
// appending, so the list stays ordered and no open time repeats.
void applyLive(double price, double volumeDelta, std::vector<Candle> &candles, ChartInterval interval, Date now);
void applyLive(double price, double volumeDelta, std::vector<Candle> &candles, ChartInterval interval);

} // namespace vellandor::CandleBook
