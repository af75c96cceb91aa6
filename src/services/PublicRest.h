#pragma once
// The shared GET routine of the public market-data fetchers (contract lists, candles, tickers,
// books): URL check, one GET, a status check with the caller's error prefix, JSON parsing with a
// check of the top-level kind, and parsing big bodies on a worker thread.

#include "platform/Http.h"
#include "services/LiveCrypto.h"
#include "services/VenueEndpoints.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>
#include <functional>
#include <optional>

namespace vellandor::PublicRest {

using Json = LiveCrypto::Json;

struct GetOptions {
    QString statusPrefix = QStringLiteral("HTTP "); // "HTTP 403", "Kline HTTP 503", "Ticker HTTP 429"
    int highestGoodStatus = 299;                    // statuses above this fail
    HttpHeaders headers;
    std::chrono::milliseconds timeout = HttpRequest::defaultTimeout;
    CancelTokenPtr cancel;
};

// GETs `url` and returns the body; a rate-limited endpoint first waits its turn in
// EndpointPacing::shared() (while waiting, a cancel ends the call and nothing is sent). Throws
// ExchangeError::network("Bad URL") for a URL without scheme or host,
// ExchangeError::network(prefix + status) for a status outside 200..highest, and whatever the
// HTTP client throws (transport failure, Cancelled).
QCoro::Task<QByteArray> getBody(QUrl url, GetOptions options);

// The body as a JSON document of the expected top-level kind; ExchangeError::decoding
// otherwise (a body that is not JSON included).
enum class Kind { object, array };
Json parseAs(const QByteArray &body, Kind kind);

// Bodies above this size are parsed on a worker thread: a full contract list takes well over
// a millisecond to read.
inline constexpr qsizetype offThreadBytes = 32 * 1024;

// Runs `work` on a worker (QtConcurrent) when `bytes` is above offThreadBytes, inline otherwise,
// and returns its result. `work` must not throw: report failures in its result.
template <typename R>
QCoro::Task<R> parseMaybeOffThread(qsizetype bytes, std::function<R()> work);

// A desk symbol percent-encoded with the characters allowed in a URL query left as they are.
QString queryEncoded(const QString &text);

// "BTCUSDT" -> "BTC" (every "USDT" removed).
QString baseOf(const QString &deskSymbol);

// "timestamp=<whole milliseconds of now>": BingX refuses a public read without it.
QString timestampQuery(double nowSeconds);

} // namespace vellandor::PublicRest

namespace vellandor::PublicRest {

template <typename R>
QCoro::Task<R> parseMaybeOffThread(qsizetype bytes, std::function<R()> work)
{
    if (bytes <= offThreadBytes)
        co_return work();
    co_return co_await QtConcurrent::run(std::move(work));
}

} // namespace vellandor::PublicRest
