#include "services/TickerBook.h"

#include "platform/ExchangeError.h"
#include "services/BingXQuotes.h"
#include "services/PublicRest.h"

#include <QSet>

#include <cmath>
#include <exception>
#include <memory>
#include <mutex>
#include <set>

namespace vellandor::TickerBook {

namespace {

using LiveCrypto::dbl;
using LiveCrypto::field;
using LiveCrypto::str;

const Json &emptyObject()
{
    static const Json empty = Json::object();
    return empty;
}

// The number of `key`, or of `fallback` only when `key` is absent; 0 when it does not read.
std::optional<double> numberOr(const Json &obj, std::string_view key, std::string_view fallback = {})
{
    if (const Json *v = field(obj, key))
        return dbl(v);
    if (!fallback.empty())
        return dbl(field(obj, fallback));
    return std::nullopt;
}

double changeFrom(double last, std::optional<double> open)
{
    if (open && *open > 0 && last > 0)
        return LiveCrypto::changeRatio(last, *open).value_or(0);
    return 0;
}

const Json *objectList(const Json *value)
{
    if (!value || !value->is_array())
        return nullptr;
    for (const Json &e : *value)
        if (!e.is_object())
            return nullptr;
    return value;
}

// data[0] of a non-empty array of objects.
const Json *firstOfObjects(const Json *data)
{
    const Json *list = objectList(data);
    return list && !list->empty() ? &list->front() : nullptr;
}

PublicRest::GetOptions tickerOptions(CancelTokenPtr cancel, std::chrono::milliseconds timeout)
{
    PublicRest::GetOptions options;
    options.timeout = timeout;
    options.statusPrefix = QStringLiteral("Ticker HTTP ");
    options.cancel = std::move(cancel);
    return options;
}

QCoro::Task<Json> getObject(QUrl url, CancelTokenPtr cancel, std::chrono::milliseconds timeout)
{
    const QByteArray body = co_await PublicRest::getBody(std::move(url), tickerOptions(std::move(cancel), timeout));
    co_return PublicRest::parseAs(body, PublicRest::Kind::object);
}

QUrl bulkUrl(ExchangeID exchange, const VenueEndpoints &e)
{
    switch (exchange) {
    case ExchangeID::binance:
        return e.restUrl(QStringLiteral("/fapi/v1/ticker/24hr"));
    case ExchangeID::bybit:
        return e.restUrl(QStringLiteral("/v5/market/tickers"), QStringLiteral("category=linear"));
    case ExchangeID::bitget:
        return e.restUrl(QStringLiteral("/api/v2/mix/market/tickers"), QStringLiteral("productType=USDT-FUTURES"));
    case ExchangeID::bingx:
        // Without a symbol the venue lists every contract: one read of a per-address limit of one
        // a second, where a read per watched symbol would spend several at once.
        return e.restUrl(QStringLiteral("/openApi/swap/v2/quote/ticker"),
                         PublicRest::timestampQuery(Clock::system()->now()));
    default:
        return {};
    }
}

QUrl singleUrl(ExchangeID exchange, const QString &symbol, const VenueEndpoints &e)
{
    if (exchange == ExchangeID::okx)
        return e.restUrl(QStringLiteral("/api/v5/market/ticker"),
                         QStringLiteral("instId=") + PublicRest::queryEncoded(okxSymbol(symbol)));
    return e.restUrl(QStringLiteral("/openApi/swap/v2/quote/ticker"),
                     QStringLiteral("symbol=") + PublicRest::queryEncoded(bingxSymbol(symbol)) + QLatin1Char('&')
                         + PublicRest::timestampQuery(Clock::system()->now()));
}

struct BulkParsed {
    std::map<QString, WatchQuote> quotes;
    std::exception_ptr error;
};

QCoro::Task<std::map<QString, WatchQuote>> fetchBulk(ExchangeID exchange, std::set<QString> wanted,
                                                     VenueEndpoints endpoints, CancelTokenPtr cancel,
                                                     std::chrono::milliseconds timeout)
{
    const QByteArray body = co_await PublicRest::getBody(bulkUrl(exchange, endpoints), tickerOptions(std::move(cancel), timeout));
    // Binance and Bybit list every contract: a few hundred kilobytes, parsed off the GUI thread.
    // (Captures by copy: moving init-captures out of a coroutine frame is miscompiled by GCC 12.)
    std::function<BulkParsed()> work = [exchange, wanted, body] {
            BulkParsed out;
            try {
                const Json reply = PublicRest::parseAs(body, exchange == ExchangeID::binance ? PublicRest::Kind::array
                                                                                             : PublicRest::Kind::object);
                out.quotes = readBulk(exchange, reply, wanted);
            } catch (...) {
                out.error = std::current_exception();
            }
            return out;
        };
    BulkParsed parsed = co_await PublicRest::parseMaybeOffThread<BulkParsed>(body.size(), std::move(work));
    if (parsed.error)
        std::rethrow_exception(parsed.error);
    co_return std::move(parsed.quotes);
}

QCoro::Task<std::map<QString, WatchQuote>> fetchEach(ExchangeID exchange, std::set<QString> wanted,
                                                     VenueEndpoints endpoints, CancelTokenPtr cancel,
                                                     std::chrono::milliseconds timeout)
{
    auto quotes = std::make_shared<std::map<QString, WatchQuote>>();
    std::vector<ChildBody> children;
    children.reserve(wanted.size());
    for (const QString &symbol : wanted) {
        children.push_back([exchange, symbol, endpoints, quotes, timeout](CancelTokenPtr token) -> QCoro::Task<void> {
            const Json reply = co_await getObject(singleUrl(exchange, symbol, endpoints), token, timeout);
            if (token->isCancelled())
                throw Cancelled();
            if (auto quote = readSingle(exchange, reply))
                (*quotes)[symbol] = *quote;
        });
    }
    co_await runChildren(std::move(children), cancel);
    co_return std::move(*quotes);
}

// OKX counts a swap's book sizes in contracts; the contract value ("ctVal") turns them into coins.
// It is read once per venue host and contract: it does not change while the contract trades.
QCoro::Task<double> okxContractValue(QString symbol, VenueEndpoints e, CancelTokenPtr cancel,
                                     std::chrono::milliseconds timeout)
{
    static std::mutex lock;
    static std::map<QString, double> known;
    const QString instId = okxSymbol(symbol);
    const QString key = e.rest.toString() + QLatin1Char(' ') + instId;
    {
        std::lock_guard guard(lock);
        if (auto it = known.find(key); it != known.end())
            co_return it->second;
    }
    const Json reply = co_await getObject(
        e.restUrl(QStringLiteral("/api/v5/public/instruments"),
                  QStringLiteral("instType=SWAP&instId=") + PublicRest::queryEncoded(instId)),
        std::move(cancel), timeout);
    const std::optional<double> value = readOkxContractValue(reply, instId);
    // Without it the sizes would be wrong by the contract's factor: no book is better.
    if (!value)
        throw ExchangeError::decoding();
    std::lock_guard guard(lock);
    known[key] = *value;
    co_return *value;
}

BookAndTicker emptyBookAndTicker(Date now)
{
    BookAndTicker out;
    out.book.ts = now;
    out.ticker = Ticker::idle(now);
    out.ticker.funding = 0.0001;
    out.ticker.nextFunding = now + 28800;
    return out;
}

} // namespace

QString okxSymbol(const QString &deskSymbol) { return PublicRest::baseOf(deskSymbol) + QStringLiteral("-USDT-SWAP"); }
QString bingxSymbol(const QString &deskSymbol) { return PublicRest::baseOf(deskSymbol) + QStringLiteral("-USDT"); }

std::optional<double> readOkxContractValue(const Json &instruments, const QString &instId)
{
    const Json *list = objectList(field(instruments, "data"));
    if (!list)
        return std::nullopt;
    for (const Json &row : *list) {
        if (str(field(row, "instId")) != instId)
            continue;
        const auto value = dbl(field(row, "ctVal"));
        if (value && std::isfinite(*value) && *value > 0)
            return value;
        return std::nullopt;
    }
    return std::nullopt;
}

const Json &unwrapData(const Json &reply)
{
    const Json *data = field(reply, "data");
    if (const Json *first = firstOfObjects(data))
        return *first;
    if (data && data->is_object())
        return *data;
    return reply;
}

std::map<QString, WatchQuote> readBulk(ExchangeID exchange, const Json &reply, const std::set<QString> &wanted)
{
    std::map<QString, WatchQuote> out;
    const Json *items = nullptr;
    switch (exchange) {
    case ExchangeID::binance:
        items = reply.is_array() ? &reply : nullptr;
        break;
    case ExchangeID::bybit:
        items = objectList(field(field(reply, "result"), "list"));
        break;
    case ExchangeID::bitget:
        items = objectList(field(reply, "data"));
        break;
    case ExchangeID::bingx: {
        // "data" is the list of every contract, or one object.
        const Json *data = field(reply, "data");
        items = objectList(data);
        if (!items && data && data->is_object()) {
            if (const auto q = readSingle(exchange, reply)) {
                const QString symbol = str(field(*data, "symbol")).remove(QLatin1Char('-')).toUpper();
                if (wanted.count(symbol))
                    out[symbol] = *q;
            }
        }
        break;
    }
    default:
        break;
    }
    if (!items)
        return out;
    for (const Json &item : *items) {
        if (!item.is_object())
            continue;
        const Json *symbolValue = field(item, "symbol");
        QString symbol = symbolValue && (symbolValue->is_string() || symbolValue->is_number_integer())
                             ? str(symbolValue).toUpper()
                             : QString();
        if (exchange == ExchangeID::bingx) {
            // "BTC-USDT" is the desk's BTCUSDT; other settlements are not.
            if (!symbol.endsWith(QStringLiteral("-USDT")))
                continue;
            symbol.remove(QLatin1Char('-'));
        }
        if (!wanted.count(symbol))
            continue;
        WatchQuote q;
        switch (exchange) {
        case ExchangeID::binance:
            q.last = dbl(item, "lastPrice").value_or(0);
            q.change24h = dbl(item, "priceChangePercent").value_or(0) / 100.0;
            q.bid = dbl(item, "bidPrice").value_or(0);
            q.ask = dbl(item, "askPrice").value_or(0);
            break;
        case ExchangeID::bybit:
            q.last = dbl(item, "lastPrice").value_or(0);
            q.change24h = dbl(item, "price24hPcnt").value_or(0);
            q.bid = dbl(item, "bid1Price").value_or(0);
            q.ask = dbl(item, "ask1Price").value_or(0);
            break;
        case ExchangeID::bingx:
            q.last = dbl(item, "lastPrice").value_or(0);
            q.change24h = BingXQuotes::change24h(item, {"priceChangePercent"}, {"openPrice"}, {"lastPrice"}).value_or(0);
            q.bid = dbl(item, "bidPrice").value_or(0);
            q.ask = dbl(item, "askPrice").value_or(0);
            break;
        default:
            q.last = dbl(item, "lastPr").value_or(0);
            q.change24h = dbl(item, "change24h").value_or(0);
            q.bid = dbl(item, "bidPr").value_or(0);
            q.ask = dbl(item, "askPr").value_or(0);
            break;
        }
        out[symbol] = q;
    }
    return out;
}

std::optional<WatchQuote> readSingle(ExchangeID exchange, const Json &reply)
{
    const Json *data = field(reply, "data");
    WatchQuote q;
    if (exchange == ExchangeID::okx) {
        const Json *item = firstOfObjects(data);
        if (!item)
            return std::nullopt;
        q.last = dbl(*item, "last").value_or(0);
        q.change24h = changeFrom(q.last, dbl(*item, "open24h"));
        q.bid = dbl(*item, "bidPx").value_or(0);
        q.ask = dbl(*item, "askPx").value_or(0);
        return q;
    }
    const Json *item = firstOfObjects(data);
    if (!item && data && data->is_object())
        item = data;
    if (!item)
        return std::nullopt;
    q.last = numberOr(*item, "lastPrice", "c").value_or(0);
    q.change24h = BingXQuotes::change24h(*item, {"priceChangePercent", "P"}, {"openPrice", "o"}, {"lastPrice", "c"})
                      .value_or(0);
    q.bid = numberOr(*item, "bidPrice", "b").value_or(0);
    q.ask = numberOr(*item, "askPrice", "a").value_or(0);
    return q;
}

BookAndTicker readBook(ExchangeID exchange, const Json &depth, const Json &tickerReply, Date now,
                       double contractValue)
{
    BookAndTicker out = emptyBookAndTicker(now);
    const Json *book = &emptyObject();
    const Json *ticker = &emptyObject();
    std::string_view bidKey = "bids", askKey = "asks";
    switch (exchange) {
    case ExchangeID::binance:
        book = &depth;
        ticker = &tickerReply;
        break;
    case ExchangeID::bybit: {
        if (const Json *r = field(depth, "result"); r && r->is_object())
            book = r;
        if (field(*book, "b") || !field(*book, "bids"))
            bidKey = "b";
        if (field(*book, "a") || !field(*book, "asks"))
            askKey = "a";
        if (const Json *t = firstOfObjects(field(field(tickerReply, "result"), "list")))
            ticker = t;
        break;
    }
    case ExchangeID::okx:
        if (const Json *b = firstOfObjects(field(depth, "data")))
            book = b;
        if (const Json *t = firstOfObjects(field(tickerReply, "data")))
            ticker = t;
        break;
    case ExchangeID::bitget: {
        if (const Json *d = field(depth, "data"); d && d->is_object())
            book = d;
        const Json *data = field(tickerReply, "data");
        if (const Json *t = firstOfObjects(data))
            ticker = t;
        else if (data && data->is_object())
            ticker = data;
        break;
    }
    case ExchangeID::bingx:
        if (const Json *d = field(depth, "data"); d && d->is_object())
            book = d;
        else
            book = &depth;
        ticker = &unwrapData(tickerReply);
        break;
    }
    if (!book->is_object())
        book = &emptyObject();
    if (!ticker->is_object())
        ticker = &emptyObject();

    if (exchange == ExchangeID::bingx) {
        // BingX writes rows as [price, quantity] or as {"p", "v"} objects.
        out.book.bids = BingXQuotes::levels(field(*book, bidKey), bookRows);
        out.book.asks = BingXQuotes::levels(field(*book, askKey), bookRows);
    } else {
        out.book.bids = LiveCrypto::levels(field(*book, bidKey), bookRows);
        out.book.asks = LiveCrypto::levels(field(*book, askKey), bookRows);
    }
    if (exchange == ExchangeID::okx)
        for (auto *side : {&out.book.bids, &out.book.asks}) {
            // Contracts to coins; a level whose size in coins is not finite is dropped.
            std::vector<BookLevel> coins;
            for (BookLevel level : *side)
                if (const auto qty = LiveCrypto::finiteProduct(level.qty, contractValue)) {
                    level.qty = *qty;
                    coins.push_back(level);
                }
            *side = std::move(coins);
        }

    Ticker &t = out.ticker;
    switch (exchange) {
    case ExchangeID::binance:
        t.last = dbl(*ticker, "lastPrice").value_or(0);
        t.mark = t.last;
        t.change24h = dbl(*ticker, "priceChangePercent").value_or(0) / 100.0;
        break;
    case ExchangeID::bybit:
        t.last = dbl(*ticker, "lastPrice").value_or(0);
        t.mark = dbl(*ticker, "markPrice").value_or(t.last);
        t.change24h = dbl(*ticker, "price24hPcnt").value_or(0);
        break;
    case ExchangeID::okx:
        t.last = dbl(*ticker, "last").value_or(0);
        t.mark = t.last;
        t.change24h = changeFrom(t.last, dbl(*ticker, "open24h"));
        break;
    case ExchangeID::bitget:
        t.last = dbl(*ticker, "lastPr").value_or(0);
        t.mark = dbl(*ticker, "markPrice").value_or(t.last);
        t.change24h = dbl(*ticker, "change24h").value_or(0);
        break;
    case ExchangeID::bingx:
        t.last = numberOr(*ticker, "lastPrice", "c").value_or(0);
        t.mark = t.last;
        t.change24h = BingXQuotes::change24h(*ticker, {"priceChangePercent", "P"}, {"openPrice", "o"}, {"lastPrice", "c"})
                          .value_or(0);
        break;
    }
    return out;
}

QCoro::Task<std::map<QString, WatchQuote>> fetch(ExchangeID exchange, QStringList symbols, VenueEndpoints endpoints,
                                                 CancelTokenPtr cancel, std::chrono::milliseconds timeout)
{
    std::set<QString> wanted;
    for (const QString &s : symbols)
        wanted.insert(s.toUpper());
    if (wanted.empty())
        co_return std::map<QString, WatchQuote>{};
    if (exchange == ExchangeID::okx)
        co_return co_await fetchEach(exchange, std::move(wanted), std::move(endpoints), std::move(cancel), timeout);
    co_return co_await fetchBulk(exchange, std::move(wanted), std::move(endpoints), std::move(cancel), timeout);
}

QCoro::Task<std::map<QString, WatchQuote>> fetch(ExchangeID exchange, QStringList symbols)
{
    co_return co_await fetch(exchange, std::move(symbols), VenueEndpoints::defaults(exchange));
}

QCoro::Task<BookAndTicker> fetchBook(ExchangeID exchange, QString symbol, VenueEndpoints e, CancelTokenPtr cancel,
                                     ClockPtr clock, std::chrono::milliseconds timeout)
{
    if (!clock)
        clock = Clock::system();
    QUrl depthUrl, tickerUrl;
    switch (exchange) {
    case ExchangeID::binance:
        depthUrl = e.restUrl(QStringLiteral("/fapi/v1/depth"), QStringLiteral("symbol=%1&limit=20").arg(symbol));
        tickerUrl = e.restUrl(QStringLiteral("/fapi/v1/ticker/24hr"), QStringLiteral("symbol=") + symbol);
        break;
    case ExchangeID::bybit:
        depthUrl = e.restUrl(QStringLiteral("/v5/market/orderbook"),
                             QStringLiteral("category=linear&symbol=%1&limit=25").arg(symbol));
        tickerUrl = e.restUrl(QStringLiteral("/v5/market/tickers"), QStringLiteral("category=linear&symbol=") + symbol);
        break;
    case ExchangeID::okx: {
        const QString id = PublicRest::queryEncoded(okxSymbol(symbol));
        depthUrl = e.restUrl(QStringLiteral("/api/v5/market/books"), QStringLiteral("instId=%1&sz=20").arg(id));
        tickerUrl = e.restUrl(QStringLiteral("/api/v5/market/ticker"), QStringLiteral("instId=") + id);
        break;
    }
    case ExchangeID::bitget:
        depthUrl = e.restUrl(QStringLiteral("/api/v2/mix/market/merge-depth"),
                             QStringLiteral("productType=USDT-FUTURES&symbol=%1&limit=15").arg(symbol));
        tickerUrl = e.restUrl(QStringLiteral("/api/v2/mix/market/ticker"),
                              QStringLiteral("productType=USDT-FUTURES&symbol=") + symbol);
        break;
    case ExchangeID::bingx: {
        const QString id = PublicRest::queryEncoded(bingxSymbol(symbol));
        const QString stamp = PublicRest::timestampQuery(clock->now());
        depthUrl = e.restUrl(QStringLiteral("/openApi/swap/v2/quote/depth"),
                             QStringLiteral("symbol=%1&limit=20&%2").arg(id, stamp));
        tickerUrl = e.restUrl(QStringLiteral("/openApi/swap/v2/quote/ticker"), QStringLiteral("symbol=%1&%2").arg(id, stamp));
        break;
    }
    }

    // Two child tokens, each following the caller's.
    auto depthToken = makeToken();
    auto tickerToken = makeToken();
    QMetaObject::Connection link1, link2;
    if (cancel) {
        if (cancel->isCancelled())
            throw Cancelled();
        link1 = QObject::connect(cancel.get(), &CancelToken::cancelled, depthToken.get(), &CancelToken::cancel);
        link2 = QObject::connect(cancel.get(), &CancelToken::cancelled, tickerToken.get(), &CancelToken::cancel);
    }
    // Both start now (tasks run eagerly up to their first suspension).
    QCoro::Task<Json> depthTask = getObject(depthUrl, depthToken, timeout);
    QCoro::Task<Json> tickerTask = getObject(tickerUrl, tickerToken, timeout);

    Json depth;
    std::exception_ptr depthError;
    try {
        depth = co_await std::move(depthTask);
    } catch (...) {
        depthError = std::current_exception();
    }
    if (depthError) {
        tickerToken->cancel();
        try {
            co_await std::move(tickerTask);
        } catch (...) {
        }
        QObject::disconnect(link1);
        QObject::disconnect(link2);
        std::rethrow_exception(depthError);
    }
    Json ticker;
    std::exception_ptr tickerError;
    try {
        ticker = co_await std::move(tickerTask);
    } catch (...) {
        tickerError = std::current_exception();
    }
    QObject::disconnect(link1);
    QObject::disconnect(link2);
    if (tickerError)
        std::rethrow_exception(tickerError);
    double contractValue = 1;
    if (exchange == ExchangeID::okx)
        contractValue = co_await okxContractValue(symbol, e, cancel, timeout);
    co_return readBook(exchange, depth, ticker, clock->now(), contractValue);
}

QCoro::Task<BookAndTicker> fetchBook(ExchangeID exchange, QString symbol)
{
    co_return co_await fetchBook(exchange, std::move(symbol), VenueEndpoints::defaults(exchange));
}

} // namespace vellandor::TickerBook
