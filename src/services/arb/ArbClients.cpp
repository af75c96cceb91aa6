#include "services/arb/ArbClients.h"

#include "services/PublicRest.h"

#include <algorithm>
#include <memory>

namespace vellandor {

namespace {

using LiveCrypto::dbl;
using LiveCrypto::field;
using LiveCrypto::str;

// Awaits a task and reports its outcome instead of throwing.
template <typename R> QCoro::Task<std::optional<R>> settle(QCoro::Task<R> task)
{
    try {
        co_return co_await std::move(task);
    } catch (...) {
        co_return std::nullopt;
    }
}

// A token that follows `parent` (cancelled with it) and can be cancelled on its own.
CancelTokenPtr childToken(const CancelTokenPtr &parent)
{
    auto token = makeToken();
    if (parent) {
        if (parent->isCancelled())
            token->cancel();
        else
            QObject::connect(parent.get(), &CancelToken::cancelled, token.get(), &CancelToken::cancel);
    }
    return token;
}

bool cancelled(const CancelTokenPtr &token) { return token && token->isCancelled(); }

// Two lists under the whole-cycle policy: both requests start together, the first is awaited
// first; either failing cancels the other and yields nothing.
template <typename A, typename B>
QCoro::Task<std::optional<std::pair<A, B>>> bothOrNothing(QCoro::Task<A> first, QCoro::Task<B> second,
                                                          CancelTokenPtr group)
{
    std::optional<A> a = co_await settle(std::move(first));
    if (!a) {
        group->cancel();
        co_await settle(std::move(second));
        co_return std::nullopt;
    }
    std::optional<B> b = co_await settle(std::move(second));
    if (!b)
        co_return std::nullopt;
    co_return std::make_pair(std::move(*a), std::move(*b));
}

using PerpReader = ArbPerps (*)(const ArbJson &, const QSet<QString> &, Date);
using SpotReader = ArbSpots (*)(const ArbJson &, const QSet<QString> &, Date);

// A venue that reads each side in one list: both lists fetched together under bothOrNothing,
// each converted (with the clock's time as it arrives) by its reader.
QCoro::Task<std::optional<std::pair<ArbPerps, ArbSpots>>>
bothListsOrNothing(QUrl perpUrl, PerpReader readPerps, QUrl spotUrl, SpotReader readSpots, ArbHTTP::Kind kind,
                   QSet<QString> wanted, ClockPtr clk, ArbHTTP::Options options, CancelTokenPtr group)
{
    std::function<ArbPerps(const ArbJson &)> perps = [readPerps, wanted, clk](const ArbJson &j) {
        return readPerps(j, wanted, clk->now());
    };
    std::function<ArbSpots(const ArbJson &)> spots = [readSpots, wanted, clk](const ArbJson &j) {
        return readSpots(j, wanted, clk->now());
    };
    auto perpTask = ArbHTTP::getConverted<ArbPerps>(std::move(perpUrl), kind, perps, options);
    auto spotTask = ArbHTTP::getConverted<ArbSpots>(std::move(spotUrl), kind, spots, options);
    co_return co_await bothOrNothing(std::move(perpTask), std::move(spotTask), std::move(group));
}

// Rows of `value` when it is an array of objects only; no rows otherwise.
const ArbJson &rowsOf(const ArbJson *value)
{
    static const ArbJson none = ArbJson::array();
    const ArbJson *list = ArbRead::objectList(value);
    return list ? *list : none;
}

// BingX also answers a single object where a list is usual.
std::vector<const ArbJson *> bingxRows(const ArbJson &reply)
{
    std::vector<const ArbJson *> out;
    const ArbJson *data = field(reply, "data");
    if (const ArbJson *list = ArbRead::objectList(data)) {
        out.reserve(list->size());
        for (const ArbJson &row : *list)
            out.push_back(&row);
    } else if (data && data->is_object()) {
        out.push_back(data);
    }
    return out;
}

QUrl spotUrl(const VenueEndpoints &e, const QString &path, const QString &query = {})
{
    return VenueEndpoints::join(e.spotRest.isEmpty() ? e.rest : e.spotRest, path, query);
}

} // namespace

// ---------------------------------------------------------------- Binance

BinanceArbPublicClient::BinanceArbPublicClient(VenueEndpoints endpoints, ClockPtr clock)
    : ArbQuoteClient(ExchangeID::binance, std::move(endpoints), std::move(clock))
{
}

ArbPerps BinanceArbPublicClient::readPremiumIndex(const ArbJson &rows, const QSet<QString> &wanted, Date now)
{
    ArbPerps out;
    if (!rows.is_array())
        return out;
    for (const ArbJson &row : rows) {
        if (!row.is_object())
            continue;
        const QString key = str(row, "symbol").toUpper();
        if (!ArbSymbol::accepts(key, wanted))
            continue;
        ArbPerpQuote q;
        q.symbol = key;
        q.mark = ArbRead::number(row, "markPrice");
        q.index = ArbRead::number(row, "indexPrice");
        q.last = q.mark;
        q.funding = dbl(row, "lastFundingRate");
        q.nextFunding = ArbRead::epochMs(field(row, "nextFundingTime"));
        q.updatedAt = now;
        out.insert_or_assign(key, std::move(q));
    }
    return out;
}

ArbSpots BinanceArbPublicClient::readBookTickers(const ArbJson &rows, const QSet<QString> &wanted, Date now)
{
    ArbSpots out;
    if (!rows.is_array())
        return out;
    for (const ArbJson &row : rows) {
        if (!row.is_object())
            continue;
        const QString key = str(row, "symbol").toUpper();
        if (!ArbSymbol::accepts(key, wanted))
            continue;
        ArbSpotQuote q;
        q.symbol = key;
        q.bid = ArbRead::number(row, "bidPrice");
        q.ask = ArbRead::number(row, "askPrice");
        q.last = q.bid > 0 && q.ask > 0 ? (q.bid + q.ask) / 2 : q.bid;
        q.updatedAt = now;
        out.insert_or_assign(key, std::move(q));
    }
    return out;
}

QCoro::Task<void> BinanceArbPublicClient::connect(QStringList symbols, CancelTokenPtr cancel)
{
    auto group = childToken(cancel);
    QUrl perps = endpoints().restUrl(QStringLiteral("/fapi/v1/premiumIndex"));
    QUrl spots = spotUrl(endpoints(), QStringLiteral("/api/v3/ticker/bookTicker"));
    auto result = co_await bothListsOrNothing(std::move(perps), &readPremiumIndex, std::move(spots), &readBookTickers,
                                              ArbHTTP::Kind::array, ArbSymbol::wantedSet(symbols), clock(),
                                              requestOptions(group), group);
    if (!result || cancelled(cancel))
        co_return;
    publish(std::move(result->first), std::move(result->second));
}

// ---------------------------------------------------------------- Bybit

BybitArbPublicClient::BybitArbPublicClient(VenueEndpoints endpoints, ClockPtr clock)
    : ArbQuoteClient(ExchangeID::bybit, std::move(endpoints), std::move(clock))
{
}

namespace {
const ArbJson &bybitRows(const ArbJson &reply)
{
    const ArbJson *result = field(reply, "result");
    return rowsOf(result && result->is_object() ? field(*result, "list") : nullptr);
}
} // namespace

ArbPerps BybitArbPublicClient::readLinear(const ArbJson &reply, const QSet<QString> &wanted, Date now)
{
    ArbPerps out;
    for (const ArbJson &row : bybitRows(reply)) {
        const QString key = str(row, "symbol").toUpper();
        if (!ArbSymbol::accepts(key, wanted))
            continue;
        ArbPerpQuote q;
        q.symbol = key;
        q.mark = ArbRead::number(row, "markPrice");
        q.index = ArbRead::number(row, "indexPrice");
        q.last = ArbRead::number(row, "lastPrice", q.mark);
        q.funding = dbl(row, "fundingRate");
        q.nextFunding = ArbRead::epochMs(field(row, "nextFundingTime"));
        q.updatedAt = now;
        out.insert_or_assign(key, std::move(q));
    }
    return out;
}

ArbSpots BybitArbPublicClient::readSpot(const ArbJson &reply, const QSet<QString> &wanted, Date now)
{
    ArbSpots out;
    for (const ArbJson &row : bybitRows(reply)) {
        const QString key = str(row, "symbol").toUpper();
        if (!ArbSymbol::accepts(key, wanted))
            continue;
        ArbSpotQuote q;
        q.symbol = key;
        q.bid = ArbRead::number(row, "bid1Price");
        q.ask = ArbRead::number(row, "ask1Price");
        q.last = ArbRead::number(row, "lastPrice");
        q.updatedAt = now;
        out.insert_or_assign(key, std::move(q));
    }
    return out;
}

QCoro::Task<void> BybitArbPublicClient::connect(QStringList symbols, CancelTokenPtr cancel)
{
    auto group = childToken(cancel);
    const QString path = QStringLiteral("/v5/market/tickers");
    QUrl perps = endpoints().restUrl(path, QStringLiteral("category=linear"));
    QUrl spots = spotUrl(endpoints(), path, QStringLiteral("category=spot"));
    auto result = co_await bothListsOrNothing(std::move(perps), &readLinear, std::move(spots), &readSpot,
                                              ArbHTTP::Kind::object, ArbSymbol::wantedSet(symbols), clock(),
                                              requestOptions(group), group);
    if (!result || cancelled(cancel))
        co_return;
    publish(std::move(result->first), std::move(result->second));
}

// ---------------------------------------------------------------- OKX

OKXArbPublicClient::OKXArbPublicClient(VenueEndpoints endpoints, ClockPtr clock)
    : ArbQuoteClient(ExchangeID::okx, std::move(endpoints), std::move(clock))
{
}

ArbPerps OKXArbPublicClient::readMarkPrices(const ArbJson &reply, const QSet<QString> &wanted, Date now)
{
    ArbPerps out;
    for (const ArbJson &row : rowsOf(field(reply, "data"))) {
        const QString instId = str(row, "instId");
        if (!instId.endsWith(QStringLiteral("-USDT-SWAP")))
            continue;
        const QString key = ArbSymbol::normalized(instId);
        if (!ArbSymbol::accepts(key, wanted))
            continue;
        ArbPerpQuote q;
        q.symbol = key;
        q.mark = ArbRead::number(row, "markPx");
        q.index = ArbRead::number(row, "idxPx", q.mark);
        q.last = q.mark;
        q.updatedAt = now; // funding stays unknown until the cache holds a recent rate
        out.insert_or_assign(key, std::move(q));
    }
    return out;
}

ArbSpots OKXArbPublicClient::readSpotTickers(const ArbJson &reply, const QSet<QString> &wanted, Date now)
{
    ArbSpots out;
    for (const ArbJson &row : rowsOf(field(reply, "data"))) {
        const QString instId = str(row, "instId");
        if (!instId.endsWith(QStringLiteral("-USDT")) || instId.contains(QStringLiteral("SWAP")))
            continue;
        const QString key = QString(instId).remove(QLatin1Char('-')).toUpper();
        if (!ArbSymbol::accepts(key, wanted))
            continue;
        ArbSpotQuote q;
        q.symbol = key;
        q.bid = ArbRead::number(row, "bidPx");
        q.ask = ArbRead::number(row, "askPx");
        q.last = ArbRead::number(row, "last");
        q.updatedAt = now;
        out.insert_or_assign(key, std::move(q));
    }
    return out;
}

std::optional<OKXArbPublicClient::FundingAnswer> OKXArbPublicClient::readFunding(const ArbJson &reply)
{
    const ArbJson &rows = rowsOf(field(reply, "data"));
    if (rows.empty())
        return std::nullopt;
    const ArbJson &row = rows.front();
    FundingAnswer answer;
    answer.rate = dbl(row, "fundingRate");
    answer.next = ArbRead::epochMs(field(row, "fundingTime"));
    if (!answer.next)
        answer.next = ArbRead::epochMs(field(row, "nextFundingTime"));
    return answer;
}

QString OKXArbPublicClient::fundingInstId(const QString &key)
{
    return QString(key).remove(QStringLiteral("USDT")) + QStringLiteral("-USDT-SWAP");
}

std::vector<QString> OKXArbPublicClient::pickWindow(const std::vector<QString> &sortedKeys, long long &cursor)
{
    std::vector<QString> picks;
    const long long n = static_cast<long long>(sortedKeys.size());
    if (n == 0)
        return picks;
    picks.reserve(fundingWindow);
    for (int i = 0; i < fundingWindow; ++i) {
        picks.push_back(sortedKeys[std::size_t(((cursor % n) + n) % n)]);
        ++cursor;
    }
    return picks;
}

void OKXArbPublicClient::applyCache(ArbPerps &perps, const std::map<QString, FundingEntry> &cache, Date now)
{
    for (const auto &[key, entry] : cache) {
        auto it = perps.find(key);
        if (it == perps.end() || now - entry.at > fundingMaxAge)
            continue;
        it->second.funding = entry.rate;
        it->second.nextFunding = entry.next;
    }
}

QCoro::Task<void> OKXArbPublicClient::connect(QStringList symbols, CancelTokenPtr cancel)
{
    const QSet<QString> wanted = ArbSymbol::wantedSet(symbols);
    const ClockPtr clk = clock();
    const ArbHTTP::Options options = requestOptions(cancel);

    // Per-request policy: a failed list leaves its side empty for this cycle.
    std::function<ArbPerps(const ArbJson &)> perpsOf = [wanted, clk](const ArbJson &j) {
        return readMarkPrices(j, wanted, clk->now());
    };
    ArbPerps perps = (co_await settle(ArbHTTP::getConverted<ArbPerps>(
                                         endpoints().restUrl(QStringLiteral("/api/v5/public/mark-price"),
                                                             QStringLiteral("instType=SWAP")),
                                         ArbHTTP::Kind::object, perpsOf, options)))
                         .value_or(ArbPerps{});
    if (cancelled(cancel))
        co_return;
    std::function<ArbSpots(const ArbJson &)> spotsOf = [wanted, clk](const ArbJson &j) {
        return readSpotTickers(j, wanted, clk->now());
    };
    ArbSpots spots = (co_await settle(ArbHTTP::getConverted<ArbSpots>(
                                         spotUrl(endpoints(), QStringLiteral("/api/v5/market/tickers"),
                                                 QStringLiteral("instType=SPOT")),
                                         ArbHTTP::Kind::object, spotsOf, options)))
                         .value_or(ArbSpots{});
    if (cancelled(cancel))
        co_return;

    // The rolling funding window: all picks in flight at once; answers are taken in the order
    // they complete and written into the cache by this task alone.
    std::vector<QString> keys;
    keys.reserve(perps.size());
    for (const auto &[key, quote] : perps)
        keys.push_back(key); // std::map keeps them sorted
    const std::vector<QString> picks = pickWindow(keys, m_fundingCursor);
    struct Taken {
        QString key;
        FundingAnswer answer;
        Date at;
    };
    auto taken = std::make_shared<std::vector<Taken>>();
    std::vector<ChildBody> children;
    children.reserve(picks.size());
    const VenueEndpoints hosts = endpoints();
    const auto timeout = requestTimeout();
    for (const QString &key : picks) {
        const QUrl url = hosts.restUrl(QStringLiteral("/api/v5/public/funding-rate"),
                                       QStringLiteral("instId=") + PublicRest::queryEncoded(fundingInstId(key)));
        children.push_back([url, key, taken, clk, timeout](CancelTokenPtr token) -> QCoro::Task<void> {
            ArbHTTP::Options o;
            o.timeout = timeout;
            o.cancel = token;
            std::function<std::optional<FundingAnswer>(const ArbJson &)> read = &OKXArbPublicClient::readFunding;
            auto answer = co_await settle(ArbHTTP::getConverted<std::optional<FundingAnswer>>(
                url, ArbHTTP::Kind::object, read, o));
            if (answer && *answer)
                taken->push_back(Taken{key, **answer, clk->now()});
        });
    }
    try {
        co_await runChildren(std::move(children), cancel);
    } catch (...) {
        co_return; // only cancellation reaches here: children absorb their own failures
    }
    for (const Taken &t : *taken)
        m_fundingCache[t.key] = FundingEntry{t.answer.rate, t.answer.next, t.at};

    applyCache(perps, m_fundingCache, clk->now());
    publish(std::move(perps), std::move(spots));
}

// ---------------------------------------------------------------- Bitget

BitgetArbPublicClient::BitgetArbPublicClient(VenueEndpoints endpoints, ClockPtr clock)
    : ArbQuoteClient(ExchangeID::bitget, std::move(endpoints), std::move(clock))
{
}

std::map<QString, BitgetArbPublicClient::Funding> BitgetArbPublicClient::readFundingRates(const ArbJson &reply,
                                                                                          const QSet<QString> &wanted)
{
    std::map<QString, Funding> out;
    for (const ArbJson &row : rowsOf(field(reply, "data"))) {
        const QString key = str(row, "symbol").toUpper();
        if (!ArbSymbol::accepts(key, wanted))
            continue;
        Funding f;
        f.rate = dbl(row, "fundingRate");
        // "nextUpdate" is the venue's field today; the older names stay readable.
        for (const char *name : {"nextUpdate", "settleTime", "nextFundingTime", "fundingTime"})
            if ((f.next = ArbRead::epochMs(field(row, name))))
                break;
        out.insert_or_assign(key, f);
    }
    return out;
}

ArbPerps BitgetArbPublicClient::readTickers(const ArbJson &reply, const std::map<QString, Funding> &funding,
                                            const QSet<QString> &wanted, Date now)
{
    ArbPerps out;
    for (const ArbJson &row : rowsOf(field(reply, "data"))) {
        const QString key = str(row, "symbol").toUpper();
        if (!ArbSymbol::accepts(key, wanted))
            continue;
        ArbPerpQuote q;
        q.symbol = key;
        q.mark = ArbRead::number(row, "markPrice");
        q.index = ArbRead::number(row, "indexPrice");
        q.last = ArbRead::number(row, "lastPr", q.mark);
        if (auto f = funding.find(key); f != funding.end()) {
            // The funding list is authoritative even when its rate does not read.
            q.funding = f->second.rate;
            q.nextFunding = f->second.next;
        } else {
            q.funding = dbl(row, "fundingRate");
            q.nextFunding = ArbRead::epochMs(field(row, "nextFundingTime"));
        }
        q.updatedAt = now;
        out.insert_or_assign(key, std::move(q));
    }
    return out;
}

ArbSpots BitgetArbPublicClient::readSpotTickers(const ArbJson &reply, const QSet<QString> &wanted, Date now)
{
    ArbSpots out;
    for (const ArbJson &row : rowsOf(field(reply, "data"))) {
        const QString key = str(row, "symbol").toUpper();
        if (!ArbSymbol::accepts(key, wanted))
            continue;
        ArbSpotQuote q;
        q.symbol = key;
        q.bid = ArbRead::number(row, "bidPr");
        q.ask = ArbRead::number(row, "askPr");
        q.last = ArbRead::number(row, "lastPr");
        q.updatedAt = now;
        out.insert_or_assign(key, std::move(q));
    }
    return out;
}

QCoro::Task<void> BitgetArbPublicClient::connect(QStringList symbols, CancelTokenPtr cancel)
{
    const QSet<QString> wanted = ArbSymbol::wantedSet(symbols);
    auto group = childToken(cancel);
    const ArbHTTP::Options options = requestOptions(group);
    std::function<ArbJson(const ArbJson &)> keep = [](const ArbJson &j) { return j; };
    // All three start together and are awaited in order; the first failure drops the cycle.
    auto tickers = ArbHTTP::getConverted<ArbJson>(
        endpoints().restUrl(QStringLiteral("/api/v2/mix/market/tickers"), QStringLiteral("productType=USDT-FUTURES")),
        ArbHTTP::Kind::object, keep, options);
    auto rates = ArbHTTP::getConverted<ArbJson>(
        endpoints().restUrl(QStringLiteral("/api/v2/mix/market/current-fund-rate"),
                            QStringLiteral("productType=USDT-FUTURES")),
        ArbHTTP::Kind::object, keep, options);
    auto spot = ArbHTTP::getConverted<ArbJson>(spotUrl(endpoints(), QStringLiteral("/api/v2/spot/market/tickers")),
                                               ArbHTTP::Kind::object, keep, options);
    // (No co_await inside a conditional expression: GCC 12 mishandles the temporaries.)
    std::optional<ArbJson> t = co_await settle(std::move(tickers));
    std::optional<ArbJson> r, s;
    if (t)
        r = co_await settle(std::move(rates));
    if (r)
        s = co_await settle(std::move(spot));
    if (!s) {
        group->cancel();
        if (!t)
            co_await settle(std::move(rates));
        if (!r)
            co_await settle(std::move(spot));
        co_return;
    }
    if (cancelled(cancel))
        co_return;
    // Reading the rows of the three lists together is the large part: off the GUI thread.
    const ClockPtr clk = clock();
    auto replies = std::make_shared<std::array<ArbJson, 3>>(
        std::array<ArbJson, 3>{std::move(*t), std::move(*r), std::move(*s)});
    std::function<std::pair<ArbPerps, ArbSpots>()> work = [replies, wanted, clk] {
        const Date now = clk->now();
        const auto funding = readFundingRates((*replies)[1], wanted);
        auto quotes = std::make_pair(readTickers((*replies)[0], funding, wanted, now),
                                     readSpotTickers((*replies)[2], wanted, now));
        *replies = {}; // the large documents are freed here, not on the GUI thread
        return quotes;
    };
    // The lists' size in rows decides, not the replies' few top-level keys.
    std::size_t rows = 0;
    for (const ArbJson &reply : *replies)
        if (const ArbJson *data = field(reply, "data"); data && data->is_array())
            rows += data->size();
    auto quotes = co_await ArbHTTP::runMaybeOffThread<std::pair<ArbPerps, ArbSpots>>(qsizetype(rows) * 128,
                                                                                      std::move(work));
    if (cancelled(cancel))
        co_return;
    publish(std::move(quotes.first), std::move(quotes.second));
}

// ---------------------------------------------------------------- BingX

BingXArbPublicClient::BingXArbPublicClient(VenueEndpoints endpoints, ClockPtr clock)
    : ArbQuoteClient(ExchangeID::bingx, std::move(endpoints), std::move(clock))
{
}

ArbPerps BingXArbPublicClient::readPremiumIndex(const ArbJson &reply, const QSet<QString> &wanted, Date now)
{
    ArbPerps out;
    for (const ArbJson *row : bingxRows(reply)) {
        const QString key = ArbSymbol::normalized(str(*row, "symbol"));
        if (!ArbSymbol::accepts(key, wanted))
            continue;
        ArbPerpQuote q;
        q.symbol = key;
        q.mark = ArbRead::number(*row, "markPrice");
        q.index = ArbRead::number(*row, "indexPrice");
        q.last = q.mark;
        q.funding = dbl(*row, "lastFundingRate");
        if (!q.funding)
            q.funding = dbl(*row, "fundingRate");
        q.nextFunding = ArbRead::epochMs(field(*row, "nextFundingTime"));
        q.updatedAt = now;
        out.insert_or_assign(key, std::move(q));
    }
    return out;
}

ArbSpots BingXArbPublicClient::readSpotTickers(const ArbJson &reply, const QSet<QString> &wanted, Date now)
{
    // The named field when present (even when it does not read), else the short one.
    auto pick = [](const ArbJson &row, std::initializer_list<std::string_view> names) {
        for (std::string_view name : names)
            if (const ArbJson *v = field(row, name))
                return dbl(v).value_or(0);
        return 0.0;
    };
    ArbSpots out;
    for (const ArbJson *row : bingxRows(reply)) {
        const QString key = ArbSymbol::normalized(str(*row, "symbol"));
        if (!ArbSymbol::accepts(key, wanted))
            continue;
        ArbSpotQuote q;
        q.symbol = key;
        q.bid = pick(*row, {"bidPrice", "b"});
        q.ask = pick(*row, {"askPrice", "a"});
        q.last = pick(*row, {"lastPrice", "c", "close"});
        q.updatedAt = now;
        out.insert_or_assign(key, std::move(q));
    }
    return out;
}

QCoro::Task<void> BingXArbPublicClient::connect(QStringList symbols, CancelTokenPtr cancel)
{
    const QSet<QString> wanted = ArbSymbol::wantedSet(symbols);
    const ClockPtr clk = clock();
    const ArbHTTP::Options options = requestOptions(cancel);
    std::function<ArbPerps(const ArbJson &)> perpsOf = [wanted, clk](const ArbJson &j) {
        return readPremiumIndex(j, wanted, clk->now());
    };
    ArbPerps perps = (co_await settle(ArbHTTP::getConverted<ArbPerps>(
                                         endpoints().restUrl(QStringLiteral("/openApi/swap/v2/quote/premiumIndex"),
                                                             PublicRest::timestampQuery(clk->now())),
                                         ArbHTTP::Kind::object, perpsOf, options)))
                         .value_or(ArbPerps{});
    if (cancelled(cancel))
        co_return;
    std::function<ArbSpots(const ArbJson &)> spotsOf = [wanted, clk](const ArbJson &j) {
        return readSpotTickers(j, wanted, clk->now());
    };
    ArbSpots spots = (co_await settle(ArbHTTP::getConverted<ArbSpots>(
                                         spotUrl(endpoints(), QStringLiteral("/openApi/spot/v1/ticker/24hr"),
                                                 PublicRest::timestampQuery(clk->now())),
                                         ArbHTTP::Kind::object, spotsOf, options)))
                         .value_or(ArbSpots{});
    if (cancelled(cancel))
        co_return;
    publish(std::move(perps), std::move(spots));
}

} // namespace vellandor
