#pragma once
// Scripted stand-ins for the public market-data fetchers the desk model polls: every call is
// recorded; replies come from a queue (a value or an error, each after an optional delay) and
// fall back to a standing reply when the queue is empty. A delay ignores the caller's
// cancellation, so a late reply really arrives and the model's own checks must drop it.

#include "app/AppModel.h"
#include "platform/ExchangeError.h"

#include <deque>
#include <memory>

namespace vellandor::test {

template <typename Result, typename Call>
class ScriptedFetch : public std::enable_shared_from_this<ScriptedFetch<Result, Call>> {
public:
    struct Reply {
        std::optional<Result> value; // absent: fail with `error`
        QString error = QStringLiteral("Kline HTTP 503");
        int delayMs = 0;
    };

    std::vector<Call> calls;
    std::deque<Reply> queue;
    // Per queued reply: when set, the reply waits until that token is cancelled (released).
    std::deque<CancelTokenPtr> gates;
    Reply standing{Result{}};
    int inFlight = 0;

    void reply(Result value, int delayMs = 0)
    {
        queue.push_back(Reply{std::move(value), {}, delayMs});
        gates.push_back(nullptr);
    }
    void fail(QString error, int delayMs = 0)
    {
        queue.push_back(Reply{std::nullopt, std::move(error), delayMs});
        gates.push_back(nullptr);
    }
    // A reply held until the returned token is cancelled: lands exactly when the test says.
    CancelTokenPtr replyHeld(Result value)
    {
        auto gate = makeToken();
        queue.push_back(Reply{std::move(value), {}, 0});
        gates.push_back(gate);
        return gate;
    }

    QCoro::Task<Result> run(Call call)
    {
        const auto keep = this->shared_from_this(); // a late reply may outlive the test's handle
        calls.push_back(std::move(call));
        Reply r = standing;
        CancelTokenPtr gate;
        if (!queue.empty()) {
            r = queue.front();
            queue.pop_front();
            gate = gates.front();
            gates.pop_front();
        }
        ++inFlight;
        if (r.delayMs > 0)
            co_await sleepFor(std::chrono::milliseconds(r.delayMs), makeToken());
        if (gate && !gate->isCancelled())
            co_await sleepFor(std::chrono::hours(24), gate);
        --inFlight;
        if (!r.value)
            throw ExchangeError::network(r.error);
        co_return *r.value;
    }
};

struct QuoteCall {
    ExchangeID venue;
    QStringList symbols;
};
using QuoteFetch = ScriptedFetch<WatchQuoteMap, QuoteCall>;

struct CandleCall {
    ExchangeID venue;
    QString symbol;
    ChartInterval interval;
    int limit;
};
using CandleFetch = ScriptedFetch<std::vector<Candle>, CandleCall>;

// Wires shared fakes into a desk (the fakes outlive the model through the shared pointers).
template <typename DeskT> void useFeeds(DeskT &d, std::shared_ptr<QuoteFetch> quotes, std::shared_ptr<CandleFetch> candles)
{
    if (quotes)
        d.fetchQuotes = [quotes](ExchangeID venue, QStringList symbols, CancelTokenPtr) {
            return quotes->run(QuoteCall{venue, std::move(symbols)});
        };
    if (candles)
        d.fetchCandles = [candles](ExchangeID venue, QString symbol, ChartInterval interval, int limit, CancelTokenPtr) {
            return candles->run(CandleCall{venue, std::move(symbol), interval, limit});
        };
}

} // namespace vellandor::test
