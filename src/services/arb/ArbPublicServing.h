#pragma once
// What every venue's public arbitrage quote client shares: the interface the feed hub polls,
// the JSON GET helpers, the symbol rules, and a base class holding the locked snapshot.
//
// A client performs one poll cycle per connect() call: it fetches the venue's bulk lists, turns
// the rows into quotes and publishes them in one step under its lock. connect() never fails;
// each client absorbs failed requests under its own policy (whole cycle dropped, or the failed
// side published empty). No keys are used anywhere in the arbitrage feed.

#include "models/ArbRecords.h"
#include "platform/Clock.h"
#include "platform/Http.h"
#include "platform/Tasks.h"
#include "services/LiveCrypto.h"
#include "services/VenueEndpoints.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>

namespace vellandor {

using ArbJson = LiveCrypto::Json;

// The interface of one venue's public quote client. Clients are shared by reference.
class ArbPublicServing {
public:
    virtual ~ArbPublicServing() = default;
    // The served venue.
    virtual ExchangeID venue() const = 0;
    // One poll cycle for `symbols` (empty = every symbol); never throws. A cancelled token ends
    // the cycle early without publishing.
    virtual QCoro::Task<void> connect(QStringList symbols, CancelTokenPtr cancel = {}) = 0;
    // Nothing stays open between cycles: does nothing.
    virtual void disconnect() {}
    // A copy of the last published snapshot, taken under the client's lock.
    virtual ArbVenueSnapshot snapshot() const = 0;
};

// The symbol rules of the quote clients.
namespace ArbSymbol {
// The symbols upper-cased, as a set; empty means every symbol is wanted.
QSet<QString> wantedSet(const QStringList &symbols);
// "-USDT-SWAP" -> "USDT", then "-USDT" -> "USDT" (literal, case-sensitive), then upper-cased.
QString normalized(const QString &s);
// The normalised key ends with "USDT", is longer than 4 characters, and is wanted (or the
// wanted set is empty).
bool accepts(const QString &key, const QSet<QString> &wanted);
} // namespace ArbSymbol

// The JSON GET helpers of the quote clients.
namespace ArbHTTP {

// One venue request must not hold the hub's 4 s cycle for the transport's 60 s default.
inline constexpr std::chrono::milliseconds requestTimeout{10000};

struct Options {
    std::chrono::milliseconds timeout = requestTimeout;
    CancelTokenPtr cancel;
};

enum class Kind { object, array };

// GETs `url` and returns the body; a rate-limited endpoint first waits its turn in
// EndpointPacing::shared() (while waiting, a cancel ends the call and nothing is sent).
// ExchangeError::network("Bad URL") when the URL has no scheme or host;
// ExchangeError::network("Arb HTTP <status>") for a status outside 200..299; the transport's fixed
// texts (ExchangeError::network) and Cancelled pass through.
QCoro::Task<QByteArray> getBody(QUrl url, Options options = {});

// The body as JSON of the expected top-level kind. ExchangeError::decoding for a body that is
// not JSON or whose top level is of the other kind.
ArbJson parse(const QByteArray &body, Kind kind);

// The body parsed as a JSON object / array (big bodies are parsed off the GUI thread).
QCoro::Task<ArbJson> getObject(QUrl url, Options options = {});
QCoro::Task<ArbJson> getArray(QUrl url, Options options = {});

// Fetches `url`, parses the body as `kind` and hands it to `convert`, parse and conversion on a
// worker thread when the body is large. Errors as getBody() and parse(); whatever `convert`
// throws is rethrown on the caller's side.
template <typename R>
QCoro::Task<R> getConverted(QUrl url, Kind kind, std::function<R(const ArbJson &)> convert, Options options = {});

// Runs `work` on a worker when `bytes` is large, inline otherwise; an exception thrown by
// `work` is rethrown to the awaiting caller.
template <typename R>
QCoro::Task<R> runMaybeOffThread(qsizetype bytes, std::function<R()> work);

} // namespace ArbHTTP

// Shared reading rules of the clients.
namespace ArbRead {
// The rows of `value` when it is an array whose every element is an object; else nullptr.
const ArbJson *objectList(const ArbJson *value);
// An epoch-milliseconds time as a Date when it reads as a number > 0; else nothing.
std::optional<Date> epochMs(const ArbJson *value);
// dbl() of the value, or `fallback` when it is missing or unreadable.
double number(const ArbJson &row, std::string_view key, double fallback = 0);
} // namespace ArbRead

// Common state of every client: the venue, its hosts, the clock and the snapshot under a lock.
class ArbQuoteClient : public ArbPublicServing {
public:
    ExchangeID venue() const override { return m_venue; }
    ArbVenueSnapshot snapshot() const override;
    const VenueEndpoints &endpoints() const { return m_endpoints; }
    // Time-out of each request (ArbHTTP::requestTimeout unless changed).
    std::chrono::milliseconds requestTimeout() const { return m_timeout; }
    void setRequestTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }

protected:
    ArbQuoteClient(ExchangeID venue, VenueEndpoints endpoints, ClockPtr clock);
    Date now() const { return m_clock->now(); }
    const ClockPtr &clock() const { return m_clock; }
    ArbHTTP::Options requestOptions(const CancelTokenPtr &cancel) const;
    // Replaces both maps and stamps the snapshot now, in one critical section.
    void publish(std::map<QString, ArbPerpQuote> perps, std::map<QString, ArbSpotQuote> spots);
    // One cycle's two lists, or nothing when the cycle publishes nothing.
    using Lists = std::optional<std::pair<std::map<QString, ArbPerpQuote>, std::map<QString, ArbSpotQuote>>>;
    // Awaits `reading` and publishes its lists, unless it gave nothing or `cancel` fired.
    QCoro::Task<void> publishWhenRead(QCoro::Task<Lists> reading, CancelTokenPtr cancel);

private:
    const ExchangeID m_venue;
    const VenueEndpoints m_endpoints;
    const ClockPtr m_clock;
    std::chrono::milliseconds m_timeout = ArbHTTP::requestTimeout;
    mutable std::mutex m_lock;
    ArbVenueSnapshot m_snap;
};

} // namespace vellandor

// ---- template definitions

#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>

namespace vellandor::ArbHTTP {

// Bodies above this size are parsed on a worker thread.
inline constexpr qsizetype offThreadBytes = 32 * 1024;

template <typename R>
QCoro::Task<R> runMaybeOffThread(qsizetype bytes, std::function<R()> work)
{
    struct Outcome {
        std::optional<R> value;
        std::exception_ptr error;
    };
    // Captures by copy: moving init-captures out of a coroutine frame is miscompiled by GCC 12.
    std::function<Outcome()> guarded = [work] {
        Outcome out;
        try {
            out.value.emplace(work());
        } catch (...) {
            out.error = std::current_exception();
        }
        return out;
    };
    // (No co_await inside a conditional expression: GCC 12 mishandles the temporaries.)
    Outcome out;
    if (bytes > offThreadBytes)
        out = co_await QtConcurrent::run(guarded);
    else
        out = guarded();
    if (out.error) {
        const std::exception_ptr error = out.error;
        std::rethrow_exception(error);
    }
    co_return std::move(*out.value);
}

template <typename R>
QCoro::Task<R> getConverted(QUrl url, Kind kind, std::function<R(const ArbJson &)> convert, Options options)
{
    const QByteArray body = co_await getBody(std::move(url), options);
    if (options.cancel && options.cancel->isCancelled())
        throw Cancelled{};
    std::function<R()> work = [body, kind, convert] { return convert(parse(body, kind)); };
    R result = co_await runMaybeOffThread<R>(body.size(), std::move(work));
    if (options.cancel && options.cancel->isCancelled())
        throw Cancelled{};
    co_return result;
}

} // namespace vellandor::ArbHTTP
