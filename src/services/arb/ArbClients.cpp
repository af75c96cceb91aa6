#include "services/arb/ArbClients.h"

#include "services/PublicRest.h"

#include <algorithm>
#include <array>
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

// A venue that reads each side in one list under the per-request policy: the perpetuals' list,
// then the spot list (its address taken once the first is over), a failed list leaving its side
// empty. Nothing when `cancel` fires in between.
QCoro::Task<std::optional<std::pair<ArbPerps, ArbSpots>>>
eachListOrEmpty(QUrl perpUrl, PerpReader readPerps, std::function<QUrl()> spotUrlOf, SpotReader readSpots,
                QSet<QString> wanted, ClockPtr clk, ArbHTTP::Options options, CancelTokenPtr cancel)
{
    std::function<ArbPerps(const ArbJson &)> perpsOf = [readPerps, wanted, clk](const ArbJson &j) {
        return readPerps(j, wanted, clk->now());
    };
    ArbPerps perps = (co_await settle(ArbHTTP::getConverted<ArbPerps>(std::move(perpUrl), ArbHTTP::Kind::object,
                                                                      perpsOf, options)))
                         .value_or(ArbPerps{});
    if (cancelled(cancel))
        co_return std::nullopt;
    std::function<ArbSpots(const ArbJson &)> spotsOf = [readSpots, wanted, clk](const ArbJson &j) {
        return readSpots(j, wanted, clk->now());
    };
    ArbSpots spots = (co_await settle(ArbHTTP::getConverted<ArbSpots>(spotUrlOf(), ArbHTTP::Kind::object, spotsOf,
                                                                      options)))
                         .value_or(ArbSpots{});
    if (cancelled(cancel))
        co_return std::nullopt;
    co_return std::make_pair(std::move(perps), std::move(spots));
}

// Rows of `value` when it is an array of objects only; no rows otherwise.
const ArbJson &rowsOf(const ArbJson *value)
{
    static const ArbJson none = ArbJson::array();
    const ArbJson *list = ArbRead::objectList(value);
    return list ? *list : none;
}

QUrl spotUrl(const VenueEndpoints &e, const QString &path, const QString &query = {})
{
    return VenueEndpoints::join(e.spotRest.isEmpty() ? e.rest : e.spotRest, path, query);
}

// ---------------------------------------------------------------- shared row reading
//
// Every venue's lists are read the same way: find the rows, key each row by its symbol, keep the
// wanted ones, fill a quote from named fields. What differs between venues is data: each venue's
// PerpFields and SpotFields stand beside its readers below.

using Rows = std::vector<const ArbJson *>;
// Alternative field names, most current first; unused places stay empty.
using Names = std::array<std::string_view, 4>;

// Where a reply keeps its rows.
using RowFinder = Rows (*)(const ArbJson &reply);
// A row's key, or nothing for a row that is not a USDT market of the list's kind.
using RowKey = std::optional<QString> (*)(const ArbJson &row);

// The top-level array itself; elements that are not objects are skipped one by one.
Rows topLevelRows(const ArbJson &reply)
{
    Rows out;
    if (!reply.is_array())
        return out;
    out.reserve(reply.size());
    for (const ArbJson &row : reply)
        if (row.is_object())
            out.push_back(&row);
    return out;
}

Rows listRows(const ArbJson &list)
{
    Rows out;
    out.reserve(list.size());
    for (const ArbJson &row : list)
        out.push_back(&row);
    return out;
}

// "data": an array of objects only, else no rows.
Rows dataRows(const ArbJson &reply) { return listRows(rowsOf(field(reply, "data"))); }

// "result"."list": an array of objects only, else no rows.
Rows resultListRows(const ArbJson &reply)
{
    const ArbJson *result = field(reply, "result");
    return listRows(rowsOf(result && result->is_object() ? field(*result, "list") : nullptr));
}

// "data" as a list, or as the single object BingX also answers where a list is usual.
Rows listOrSingleRows(const ArbJson &reply)
{
    const ArbJson *data = field(reply, "data");
    if (const ArbJson *list = ArbRead::objectList(data))
        return listRows(*list);
    if (data && data->is_object())
        return Rows{data};
    return {};
}

std::optional<QString> upperSymbol(const ArbJson &row) { return str(row, "symbol").toUpper(); }

std::optional<QString> normalizedSymbol(const ArbJson &row) { return ArbSymbol::normalized(str(row, "symbol")); }

// "BTC-USDT-SWAP" -> "BTCUSDT"; other instruments are not perpetuals of this list.
std::optional<QString> swapInstrument(const ArbJson &row)
{
    const QString instId = str(row, "instId");
    if (!instId.endsWith(QStringLiteral("-USDT-SWAP")))
        return std::nullopt;
    return ArbSymbol::normalized(instId);
}

// "BTC-USDT" -> "BTCUSDT"; anything else (swaps included) is not a spot pair of this list.
std::optional<QString> spotInstrument(const ArbJson &row)
{
    const QString instId = str(row, "instId");
    if (!instId.endsWith(QStringLiteral("-USDT")) || instId.contains(QStringLiteral("SWAP")))
        return std::nullopt;
    return QString(instId).remove(QLatin1Char('-')).toUpper();
}

// Calls `take(key, row)` for every row of `reply` whose key is wanted.
template <typename Take>
void forEachWanted(const ArbJson &reply, RowFinder rows, RowKey keyOf, const QSet<QString> &wanted, Take &&take)
{
    for (const ArbJson *row : rows(reply)) {
        std::optional<QString> key = keyOf(*row);
        if (!key || !ArbSymbol::accepts(*key, wanted))
            continue;
        take(std::move(*key), *row);
    }
}

// The first of `names` that reads as a rate.
std::optional<double> firstRate(const ArbJson &row, Names names)
{
    for (std::string_view name : names) {
        if (name.empty())
            break;
        if (auto rate = dbl(row, name))
            return rate;
    }
    return std::nullopt;
}

// The first of `names` that reads as an epoch-milliseconds time.
std::optional<Date> firstTime(const ArbJson &row, Names names)
{
    for (std::string_view name : names) {
        if (name.empty())
            break;
        if (auto at = ArbRead::epochMs(field(row, name)))
            return at;
    }
    return std::nullopt;
}

// The first of `names` present in the row (even when it does not read, then 0); 0 without any.
double firstPresent(const ArbJson &row, Names names)
{
    for (std::string_view name : names) {
        if (name.empty())
            break;
        if (const ArbJson *v = field(row, name))
            return dbl(v).value_or(0);
    }
    return 0;
}

// How one venue's perpetual rows read.
struct PerpFields {
    RowFinder rows;
    RowKey key;
    std::string_view mark;
    std::string_view index;
    bool indexFallsBackToMark = false;
    std::string_view last; // empty: the mark stands for the last price; else the mark when unreadable
    Names funding{};       // the first that reads; none when empty
    Names nextFunding{};   // the first that reads; none when empty
};

// How one venue's spot rows read: each price from the first of its names present in the row.
struct SpotFields {
    RowFinder rows;
    RowKey key;
    Names bid;
    Names ask;
    Names last{}; // empty: the mid of a two-sided book, else the bid
};

// `adjust(key, quote)` may correct a quote before it is kept.
template <typename Adjust>
ArbPerps readPerps(const ArbJson &reply, const PerpFields &f, const QSet<QString> &wanted, Date now, Adjust &&adjust)
{
    ArbPerps out;
    forEachWanted(reply, f.rows, f.key, wanted, [&](QString key, const ArbJson &row) {
        ArbPerpQuote q;
        q.symbol = key;
        q.mark = ArbRead::number(row, f.mark);
        q.index = ArbRead::number(row, f.index, f.indexFallsBackToMark ? q.mark : 0.0);
        q.last = f.last.empty() ? q.mark : ArbRead::number(row, f.last, q.mark);
        q.funding = firstRate(row, f.funding);
        q.nextFunding = firstTime(row, f.nextFunding);
        q.updatedAt = now;
        adjust(key, q);
        out.insert_or_assign(std::move(key), std::move(q));
    });
    return out;
}

ArbPerps readPerps(const ArbJson &reply, const PerpFields &f, const QSet<QString> &wanted, Date now)
{
    return readPerps(reply, f, wanted, now, [](const QString &, ArbPerpQuote &) {});
}

ArbSpots readSpots(const ArbJson &reply, const SpotFields &f, const QSet<QString> &wanted, Date now)
{
    ArbSpots out;
    forEachWanted(reply, f.rows, f.key, wanted, [&](QString key, const ArbJson &row) {
        ArbSpotQuote q;
        q.symbol = key;
        q.bid = firstPresent(row, f.bid);
        q.ask = firstPresent(row, f.ask);
        if (f.last[0].empty()) {
            // (bid + ask) / 2 of two quotes near the largest double overflows: the mean is
            // taken without overflowing, and a quote whose mid is still not finite is dropped.
            if (q.bid > 0 && q.ask > 0) {
                const std::optional<double> mid = LiveCrypto::finiteMean(q.bid, q.ask);
                if (!mid)
                    return;
                q.last = *mid;
            } else {
                q.last = q.bid;
            }
        } else {
            q.last = firstPresent(row, f.last);
        }
        q.updatedAt = now;
        out.insert_or_assign(std::move(key), std::move(q));
    });
    return out;
}

} // namespace

// ---------------------------------------------------------------- Binance

BinanceArbPublicClient::BinanceArbPublicClient(VenueEndpoints endpoints, ClockPtr clock)
    : ArbQuoteClient(ExchangeID::binance, std::move(endpoints), std::move(clock))
{
}

namespace {
const PerpFields binancePerps{topLevelRows, upperSymbol, "markPrice", "indexPrice", false, {},
                              {"lastFundingRate"}, {"nextFundingTime"}};
} // namespace

ArbPerps BinanceArbPublicClient::readPremiumIndex(const ArbJson &rows, const QSet<QString> &wanted, Date now)
{
    return readPerps(rows, binancePerps, wanted, now);
}

namespace {
const SpotFields binanceSpots{topLevelRows, upperSymbol, {"bidPrice"}, {"askPrice"}};
} // namespace

ArbSpots BinanceArbPublicClient::readBookTickers(const ArbJson &rows, const QSet<QString> &wanted, Date now)
{
    return readSpots(rows, binanceSpots, wanted, now);
}

QCoro::Task<void> BinanceArbPublicClient::connect(QStringList symbols, CancelTokenPtr cancel)
{
    auto group = childToken(cancel);
    auto reading = bothListsOrNothing(endpoints().restUrl(QStringLiteral("/fapi/v1/premiumIndex")), &readPremiumIndex,
                                      spotUrl(endpoints(), QStringLiteral("/api/v3/ticker/bookTicker")),
                                      &readBookTickers, ArbHTTP::Kind::array, ArbSymbol::wantedSet(symbols), clock(),
                                      requestOptions(group), group);
    co_await publishWhenRead(std::move(reading), cancel);
}

// ---------------------------------------------------------------- Bybit

BybitArbPublicClient::BybitArbPublicClient(VenueEndpoints endpoints, ClockPtr clock)
    : ArbQuoteClient(ExchangeID::bybit, std::move(endpoints), std::move(clock))
{
}

namespace {
const PerpFields bybitPerps{resultListRows, upperSymbol, "markPrice", "indexPrice", false, "lastPrice",
                            {"fundingRate"}, {"nextFundingTime"}};
} // namespace

ArbPerps BybitArbPublicClient::readLinear(const ArbJson &reply, const QSet<QString> &wanted, Date now)
{
    return readPerps(reply, bybitPerps, wanted, now);
}

namespace {
const SpotFields bybitSpots{resultListRows, upperSymbol, {"bid1Price"}, {"ask1Price"}, {"lastPrice"}};
} // namespace

ArbSpots BybitArbPublicClient::readSpot(const ArbJson &reply, const QSet<QString> &wanted, Date now)
{
    return readSpots(reply, bybitSpots, wanted, now);
}

QCoro::Task<void> BybitArbPublicClient::connect(QStringList symbols, CancelTokenPtr cancel)
{
    const QString tickers = QStringLiteral("/v5/market/tickers");
    auto group = childToken(cancel);
    auto reading = bothListsOrNothing(endpoints().restUrl(tickers, QStringLiteral("category=linear")), &readLinear,
                                      spotUrl(endpoints(), tickers, QStringLiteral("category=spot")), &readSpot,
                                      ArbHTTP::Kind::object, ArbSymbol::wantedSet(symbols), clock(),
                                      requestOptions(group), group);
    co_await publishWhenRead(std::move(reading), cancel);
}

// ---------------------------------------------------------------- OKX

OKXArbPublicClient::OKXArbPublicClient(VenueEndpoints endpoints, ClockPtr clock)
    : ArbQuoteClient(ExchangeID::okx, std::move(endpoints), std::move(clock))
{
}

namespace {
// Funding stays unknown until the rolling cache holds a recent rate.
const PerpFields okxPerps{dataRows, swapInstrument, "markPx", "idxPx", true, {}};
} // namespace

ArbPerps OKXArbPublicClient::readMarkPrices(const ArbJson &reply, const QSet<QString> &wanted, Date now)
{
    return readPerps(reply, okxPerps, wanted, now);
}

namespace {
const SpotFields okxSpots{dataRows, spotInstrument, {"bidPx"}, {"askPx"}, {"last"}};
} // namespace

ArbSpots OKXArbPublicClient::readSpotTickers(const ArbJson &reply, const QSet<QString> &wanted, Date now)
{
    return readSpots(reply, okxSpots, wanted, now);
}

std::optional<OKXArbPublicClient::FundingAnswer> OKXArbPublicClient::readFunding(const ArbJson &reply)
{
    const ArbJson &rows = rowsOf(field(reply, "data"));
    if (rows.empty())
        return std::nullopt;
    const ArbJson &row = rows.front();
    return FundingAnswer{firstRate(row, {"fundingRate"}), firstTime(row, {"fundingTime", "nextFundingTime"})};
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
    const VenueEndpoints hosts = endpoints();
    // (Arguments built before the co_await: GCC 12 mishandles temporaries in its expression.)
    std::function<QUrl()> spotsAt = [hosts] {
        return spotUrl(hosts, QStringLiteral("/api/v5/market/tickers"), QStringLiteral("instType=SPOT"));
    };
    auto reading = eachListOrEmpty(hosts.restUrl(QStringLiteral("/api/v5/public/mark-price"),
                                                 QStringLiteral("instType=SWAP")),
                                   &readMarkPrices, std::move(spotsAt), &readSpotTickers, wanted, clk, options, cancel);
    auto lists = co_await std::move(reading);
    if (!lists)
        co_return;
    ArbPerps perps = std::move(lists->first);
    ArbSpots spots = std::move(lists->second);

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
    forEachWanted(reply, dataRows, upperSymbol, wanted, [&out](QString key, const ArbJson &row) {
        // "nextUpdate" is the list's field; "nextFundingTime" is the venue's other name for the
        // same next settlement. ("fundingTime" is never read: the venue uses it for a past one.)
        out.insert_or_assign(std::move(key), Funding{firstRate(row, {"fundingRate"}),
                                                     firstTime(row, {"nextUpdate", "nextFundingTime"})});
    });
    return out;
}

namespace {
const PerpFields bitgetPerps{dataRows, upperSymbol, "markPrice", "indexPrice", false, "lastPr",
                             {"fundingRate"}, {"nextFundingTime"}};
} // namespace

ArbPerps BitgetArbPublicClient::readTickers(const ArbJson &reply, const std::map<QString, Funding> &funding,
                                            const QSet<QString> &wanted, Date now)
{
    return readPerps(reply, bitgetPerps, wanted, now, [&funding](const QString &key, ArbPerpQuote &q) {
        // The funding list is authoritative even when its rate does not read.
        if (auto f = funding.find(key); f != funding.end()) {
            q.funding = f->second.rate;
            q.nextFunding = f->second.next;
        }
    });
}

namespace {
const SpotFields bitgetSpots{dataRows, upperSymbol, {"bidPr"}, {"askPr"}, {"lastPr"}};
} // namespace

ArbSpots BitgetArbPublicClient::readSpotTickers(const ArbJson &reply, const QSet<QString> &wanted, Date now)
{
    return readSpots(reply, bitgetSpots, wanted, now);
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

namespace {
const PerpFields bingxPerps{listOrSingleRows, normalizedSymbol, "markPrice", "indexPrice", false, {},
                            {"lastFundingRate", "fundingRate"}, {"nextFundingTime"}};
} // namespace

ArbPerps BingXArbPublicClient::readPremiumIndex(const ArbJson &reply, const QSet<QString> &wanted, Date now)
{
    return readPerps(reply, bingxPerps, wanted, now);
}

namespace {
// The named field when present (even when it does not read), else the short one.
const SpotFields bingxSpots{listOrSingleRows, normalizedSymbol, {"bidPrice", "b"}, {"askPrice", "a"},
                            {"lastPrice", "c", "close"}};
} // namespace

ArbSpots BingXArbPublicClient::readSpotTickers(const ArbJson &reply, const QSet<QString> &wanted, Date now)
{
    return readSpots(reply, bingxSpots, wanted, now);
}

QCoro::Task<void> BingXArbPublicClient::connect(QStringList symbols, CancelTokenPtr cancel)
{
    const ClockPtr clk = clock();
    const VenueEndpoints hosts = endpoints();
    // (Arguments built before the co_await: GCC 12 mishandles temporaries in its expression.)
    std::function<QUrl()> spotsAt = [hosts, clk] {
        return spotUrl(hosts, QStringLiteral("/openApi/spot/v1/ticker/24hr"), PublicRest::timestampQuery(clk->now()));
    };
    auto reading = eachListOrEmpty(hosts.restUrl(QStringLiteral("/openApi/swap/v2/quote/premiumIndex"),
                                                 PublicRest::timestampQuery(clk->now())),
                                   &readPremiumIndex, std::move(spotsAt), &readSpotTickers,
                                   ArbSymbol::wantedSet(symbols), clk, requestOptions(cancel), cancel);
    co_await publishWhenRead(std::move(reading), cancel);
}

} // namespace vellandor
