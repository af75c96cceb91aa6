#include "services/InstrumentDirectory.h"

#include "platform/ExchangeError.h"
#include "platform/Clock.h"
#include "services/PublicRest.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

namespace vellandor::InstrumentDirectory {

namespace {

using LiveCrypto::dbl;
using LiveCrypto::field;
using LiveCrypto::str;

const QStringList &priority()
{
    static const QStringList list = {
        QStringLiteral("BTCUSDT"), QStringLiteral("ETHUSDT"), QStringLiteral("SOLUSDT"), QStringLiteral("XRPUSDT"),
        QStringLiteral("DOGEUSDT"), QStringLiteral("BNBUSDT"), QStringLiteral("ADAUSDT"), QStringLiteral("AVAXUSDT")};
    return list;
}

// Precisions beyond this read as nonsense: the contract is skipped rather than given a tick
// of 10^-300 or a step of 10^300.
constexpr double maxPrecision = 18;

// A precision or status field: the number truncated toward zero. Nothing when absent or
// unreadable; `bad` set when it reads but is out of any sane range.
std::optional<int> integerField(const Json &obj, std::string_view key, bool &bad)
{
    const auto v = dbl(obj, key);
    if (!v)
        return std::nullopt;
    const double t = std::trunc(*v);
    if (std::fabs(t) > maxPrecision) {
        bad = true;
        return std::nullopt;
    }
    return int(t);
}

// A list of objects, or nothing when the value is not an array of objects only.
const Json *objectList(const Json *value)
{
    if (!value || !value->is_array())
        return nullptr;
    for (const Json &e : *value)
        if (!e.is_object())
            return nullptr;
    return value;
}

bool isWholeNonZero(const Json *value)
{
    if (!value)
        return false;
    if (value->is_number_unsigned())
        return value->get<std::uint64_t>() != 0;
    if (value->is_number_integer())
        return value->get<std::int64_t>() != 0;
    if (value->is_number_float()) {
        const double d = value->get<double>();
        return std::isfinite(d) && std::trunc(d) == d && d != 0;
    }
    return false;
}

double paperStartFor(const QString &symbol)
{
    for (const auto &i : Instrument::catalog())
        if (i.symbol == symbol)
            return i.paperStart;
    return 100;
}

struct Raw {
    double t, s, m;
    std::optional<int> P, Q;
};

std::optional<Instrument> record(const QString &symbol, const Raw &raw)
{
    // A product of two huge venue numbers (OKX lot x contract value, Bitget 10^-P x end step)
    // can overflow: a contract with an infinite tick or step is skipped, never traded on.
    if (!std::isfinite(raw.t) || !std::isfinite(raw.s) || !std::isfinite(raw.m))
        return std::nullopt;
    Instrument i;
    i.symbol = symbol;
    i.tickSize = raw.t < 1e-12 ? 1e-12 : raw.t;
    i.qtyStep = raw.s < 1e-12 ? 1e-12 : raw.s;
    i.pricePrecision = std::max(raw.P.value_or(0), stepDecimals(raw.t));
    i.qtyPrecision = std::max(raw.Q.value_or(0), stepDecimals(i.qtyStep));
    i.pricePrecision = std::max(i.pricePrecision, 0);
    i.qtyPrecision = std::max(i.qtyPrecision, 0);
    i.defaultQty = std::max({i.qtyStep, raw.s, raw.m});
    i.paperStart = paperStartFor(symbol);
    return i;
}

QString deskFromDashed(QString s)
{
    s.replace(QStringLiteral("-USDT-SWAP"), QStringLiteral("USDT"));
    s.replace(QStringLiteral("-USDT"), QStringLiteral("USDT"));
    return s;
}

double pow10neg(int p) { return std::pow(10.0, -double(p)); }

std::optional<Instrument> binanceContract(const Json &c)
{
    const QString symbol = str(c, "symbol");
    if (str(c, "contractType") != QLatin1String("PERPETUAL") || str(c, "quoteAsset") != QLatin1String("USDT")
        || str(c, "status") != QLatin1String("TRADING") || symbol.isEmpty())
        return std::nullopt;
    const Json *priceFilter = nullptr;
    const Json *lotSize = nullptr;
    if (const Json *filters = objectList(field(c, "filters"))) {
        for (const Json &f : *filters) {
            const QString type = str(f, "filterType");
            if (!priceFilter && type == QLatin1String("PRICE_FILTER"))
                priceFilter = &f;
            if (!lotSize && type == QLatin1String("LOT_SIZE"))
                lotSize = &f;
        }
    }
    Raw raw;
    raw.t = dbl(field(priceFilter, "tickSize")).value_or(0.01);
    raw.s = dbl(field(lotSize, "stepSize")).value_or(0.001);
    raw.m = dbl(field(lotSize, "minQty")).value_or(raw.s);
    bool bad = false;
    raw.P = integerField(c, "pricePrecision", bad);
    raw.Q = integerField(c, "quantityPrecision", bad);
    if (bad)
        return std::nullopt;
    return record(symbol, raw);
}

std::optional<Instrument> okxContract(const Json &c)
{
    const QString instId = str(c, "instId");
    if (str(c, "state") != QLatin1String("live") || str(c, "settleCcy") != QLatin1String("USDT")
        || !instId.endsWith(QLatin1String("-USDT-SWAP")))
        return std::nullopt;
    const double lot = dbl(c, "lotSz").value_or(1);
    const double ctVal = dbl(c, "ctVal").value_or(1);
    Raw raw;
    raw.t = dbl(c, "tickSz").value_or(0.01);
    raw.s = lot * ctVal;
    raw.m = dbl(c, "minSz").value_or(lot) * ctVal;
    return record(deskFromDashed(instId), raw);
}

std::optional<Instrument> bybitContract(const Json &c)
{
    const QString symbol = str(c, "symbol");
    const QString contractType = str(c, "contractType");
    if (str(c, "status") != QLatin1String("Trading") || str(c, "quoteCoin") != QLatin1String("USDT")
        || !(contractType.isEmpty() || contractType.contains(QLatin1String("Perpetual"))) || symbol.isEmpty()
        || !symbol.endsWith(QLatin1String("USDT")) || symbol.contains(QLatin1Char('/')))
        return std::nullopt;
    const Json *priceFilter = field(c, "priceFilter");
    const Json *lot = field(c, "lotSizeFilter");
    Raw raw;
    raw.t = dbl(field(priceFilter, "tickSize")).value_or(0.01);
    auto step = dbl(field(lot, "qtyStep"));
    if (!step)
        step = dbl(field(lot, "basePrecision"));
    raw.s = step.value_or(0.001);
    raw.m = dbl(field(lot, "minOrderQty")).value_or(raw.s);
    return record(symbol, raw);
}

std::optional<Instrument> bitgetContract(const Json &c)
{
    const QString symbol = str(c, "symbol");
    const QString status = str(c, "symbolStatus").toLower();
    if (!(status == QLatin1String("normal") || status.isEmpty()) || !symbol.endsWith(QLatin1String("USDT")))
        return std::nullopt;
    bool bad = false;
    const int P = integerField(c, "pricePlace", bad).value_or(2);
    const int Q = integerField(c, "volumePlace", bad).value_or(3);
    if (bad)
        return std::nullopt;
    Raw raw;
    raw.P = P;
    raw.Q = Q;
    raw.t = pow10neg(P) * dbl(c, "priceEndStep").value_or(1);
    auto step = dbl(c, "sizeMultiplier");
    if (!step)
        step = dbl(c, "minTradeNum");
    raw.s = step.value_or(pow10neg(Q));
    raw.m = dbl(c, "minTradeNum").value_or(raw.s);
    return record(symbol, raw);
}

std::optional<Instrument> bingxContract(const Json &c)
{
    if (const auto status = dbl(c, "status")) {
        const double t = std::trunc(*status);
        if (t != 1)
            return std::nullopt;
    }
    const QString open = str(c, "apiStateOpen").toLower();
    const QString symbol = str(c, "symbol");
    if (!(open == QLatin1String("true") || open.isEmpty()) || !symbol.contains(QLatin1String("USDT")))
        return std::nullopt;
    bool bad = false;
    const int P = integerField(c, "pricePrecision", bad).value_or(2);
    const int Q = integerField(c, "quantityPrecision", bad).value_or(3);
    if (bad)
        return std::nullopt;
    Raw raw;
    raw.P = P;
    raw.Q = Q;
    raw.t = pow10neg(P);
    auto step = dbl(c, "size");
    if (!step)
        step = dbl(c, "tradeMinQuantity");
    raw.s = step.value_or(pow10neg(Q));
    raw.m = dbl(c, "tradeMinQuantity").value_or(raw.s);
    return record(deskFromDashed(symbol), raw);
}

template <typename F> std::vector<Instrument> accept(const Json *list, F contract)
{
    std::vector<Instrument> out;
    if (const Json *objects = objectList(list)) {
        out.reserve(objects->size());
        for (const Json &c : *objects)
            if (auto i = contract(c))
                out.push_back(std::move(*i));
    }
    return out;
}

QUrl listUrl(ExchangeID exchange, const VenueEndpoints &endpoints, const QString &cursor = {})
{
    switch (exchange) {
    case ExchangeID::binance:
        return endpoints.restUrl(QStringLiteral("/fapi/v1/exchangeInfo"));
    case ExchangeID::okx:
        return endpoints.restUrl(QStringLiteral("/api/v5/public/instruments"), QStringLiteral("instType=SWAP"));
    case ExchangeID::bybit: {
        QString query = QStringLiteral("category=linear&limit=1000");
        if (!cursor.isEmpty())
            query += QStringLiteral("&cursor=") + PublicRest::queryEncoded(cursor);
        return endpoints.restUrl(QStringLiteral("/v5/market/instruments-info"), query);
    }
    case ExchangeID::bitget:
        return endpoints.restUrl(QStringLiteral("/api/v2/mix/market/contracts"), QStringLiteral("productType=USDT-FUTURES"));
    case ExchangeID::bingx:
        return endpoints.restUrl(QStringLiteral("/openApi/swap/v2/quote/contracts"),
                                 PublicRest::timestampQuery(Clock::system()->now()));
    }
    return {};
}

QCoro::Task<Parsed> getPage(ExchangeID exchange, QUrl url, CancelTokenPtr cancel, std::chrono::milliseconds timeout)
{
    PublicRest::GetOptions options;
    options.statusPrefix = QStringLiteral("HTTP ");
    options.highestGoodStatus = 399;
    options.headers = {{"User-Agent", userAgent}};
    options.timeout = timeout;
    options.cancel = std::move(cancel);
    QByteArray body = co_await PublicRest::getBody(std::move(url), std::move(options));
    // The body is captured by copy (shared data, no deep copy): init-captures that move out of a
    // coroutine frame are miscompiled by GCC 12.
    std::function<Parsed()> work = [exchange, body] { return parseBody(exchange, body); };
    Parsed parsed = co_await PublicRest::parseMaybeOffThread<Parsed>(body.size(), std::move(work));
    co_return parsed;
}

} // namespace

BybitPage readBybitPage(const Json &reply)
{
    if (isWholeNonZero(field(reply, "retCode")))
        throw ExchangeError::api(str(reply, "retMsg"));
    BybitPage page;
    const Json *result = field(reply, "result");
    const Json *list = field(result, "list");
    page.listEmpty = !list || !list->is_array() || list->empty();
    page.contracts = accept(list, bybitContract);
    page.cursor = str(field(result, "nextPageCursor"));
    return page;
}

std::vector<Instrument> read(ExchangeID exchange, const Json &reply)
{
    switch (exchange) {
    case ExchangeID::binance:
        return accept(field(reply, "symbols"), binanceContract);
    case ExchangeID::okx:
        return accept(field(reply, "data"), okxContract);
    case ExchangeID::bybit:
        return readBybitPage(reply).contracts;
    case ExchangeID::bitget: {
        const QString code = str(reply, "code");
        if (!code.isEmpty() && code != QLatin1String("00000") && code != QLatin1String("0"))
            throw ExchangeError::api(str(reply, "msg"));
        return accept(field(reply, "data"), bitgetContract);
    }
    case ExchangeID::bingx:
        if (isWholeNonZero(field(reply, "code")))
            throw ExchangeError::api(str(reply, "msg"));
        return accept(field(reply, "data"), bingxContract);
    }
    return {};
}

Parsed parseBody(ExchangeID exchange, const QByteArray &body)
{
    Parsed out;
    try {
        const Json reply = PublicRest::parseAs(body, PublicRest::Kind::object);
        if (exchange == ExchangeID::bybit)
            out.page = readBybitPage(reply);
        else
            out.page.contracts = read(exchange, reply);
    } catch (...) {
        out.error = std::current_exception();
    }
    return out;
}

std::vector<Instrument> sort(std::vector<Instrument> list)
{
    std::vector<Instrument> unique;
    unique.reserve(list.size());
    std::set<QString> seen;
    for (auto &i : list)
        if (seen.insert(i.symbol).second)
            unique.push_back(std::move(i));
    auto rank = [](const QString &symbol) {
        const qsizetype r = priority().indexOf(symbol);
        return r < 0 ? priority().size() : r;
    };
    std::stable_sort(unique.begin(), unique.end(), [&](const Instrument &a, const Instrument &b) {
        const auto ra = rank(a.symbol);
        const auto rb = rank(b.symbol);
        if (ra != rb)
            return ra < rb;
        return a.symbol < b.symbol;
    });
    return unique;
}

QCoro::Task<std::vector<Instrument>> fetch(ExchangeID exchange, VenueEndpoints endpoints, CancelTokenPtr cancel,
                                           std::chrono::milliseconds timeout)
{
    std::vector<Instrument> all;
    if (exchange != ExchangeID::bybit) {
        Parsed parsed = co_await getPage(exchange, listUrl(exchange, endpoints), cancel, timeout);
        if (parsed.error)
            std::rethrow_exception(parsed.error);
        all = std::move(parsed.page.contracts);
    } else {
        QString cursor;
        for (int page = 0; page < bybitMaxPages; ++page) {
            Parsed parsed = co_await getPage(exchange, listUrl(exchange, endpoints, cursor), cancel, timeout);
            if (parsed.error)
                std::rethrow_exception(parsed.error);
            for (auto &i : parsed.page.contracts)
                all.push_back(std::move(i));
            cursor = parsed.page.cursor;
            if (cursor.isEmpty() || parsed.page.listEmpty)
                break;
        }
    }
    co_return sort(std::move(all));
}

QCoro::Task<std::vector<Instrument>> fetch(ExchangeID exchange)
{
    co_return co_await fetch(exchange, VenueEndpoints::defaults(exchange));
}

} // namespace vellandor::InstrumentDirectory
