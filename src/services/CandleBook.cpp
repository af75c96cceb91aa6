#include "services/CandleBook.h"

#include "platform/ExchangeError.h"
#include "platform/Clock.h"
#include "services/PublicRest.h"

#include <algorithm>
#include <cmath>

namespace vellandor::CandleBook {

namespace {

using LiveCrypto::dbl;
using LiveCrypto::field;

enum class TimeUnit { milliseconds, automatic };

double openTime(double raw, TimeUnit unit)
{
    if (unit == TimeUnit::milliseconds || raw > 1e10)
        return raw / 1000.0;
    return raw;
}

bool isArrayOf(const Json *value, bool (Json::*test)() const noexcept)
{
    if (!value || !value->is_array())
        return false;
    for (const Json &e : *value)
        if (!(e.*test)())
            return false;
    return true;
}

// Rows [time, open, high, low, close, ..., volume at `volumeAt`, ...]; a row too short or with a
// field that does not read is dropped.
std::vector<Candle> rows(const Json *list, TimeUnit unit, std::size_t volumeAt = 5)
{
    std::vector<Candle> out;
    if (!isArrayOf(list, &Json::is_array))
        return out;
    out.reserve(list->size());
    for (const Json &row : *list) {
        if (row.size() <= volumeAt)
            continue;
        double v[6];
        bool ok = true;
        for (std::size_t i = 0; i < 6 && ok; ++i) {
            const auto d = dbl(row[i == 5 ? volumeAt : i]);
            ok = d.has_value();
            v[i] = d.value_or(0);
        }
        if (!ok)
            continue;
        out.push_back(Candle{openTime(v[0], unit), v[1], v[2], v[3], v[4], v[5]});
    }
    return out;
}

// The first of `keys` present in the object (whatever its value), read as a number.
std::optional<double> firstPresent(const Json &obj, std::initializer_list<std::string_view> keys)
{
    for (auto key : keys)
        if (const Json *v = field(obj, key))
            return dbl(v);
    return std::nullopt;
}

std::vector<Candle> bingxObjects(const Json &list)
{
    std::vector<Candle> out;
    out.reserve(list.size());
    for (const Json &o : list) {
        const auto t = firstPresent(o, {"time", "openTime", "t"});
        const auto open = firstPresent(o, {"open", "o"});
        const auto high = firstPresent(o, {"high", "h"});
        const auto low = firstPresent(o, {"low", "l"});
        const auto close = firstPresent(o, {"close", "c"});
        const auto volume = firstPresent(o, {"volume", "v"});
        if (!t || !open || !high || !low || !close || !volume)
            continue;
        out.push_back(Candle{openTime(*t, TimeUnit::automatic), *open, *high, *low, *close, *volume});
    }
    return out;
}

void byOpenTime(std::vector<Candle> &c)
{
    std::stable_sort(c.begin(), c.end(), [](const Candle &a, const Candle &b) { return a.openTime < b.openTime; });
}

double bucketSeconds(ChartInterval interval) { return double(seconds(interval)); }

} // namespace

QString intervalValue(ExchangeID exchange, ChartInterval interval)
{
    switch (exchange) {
    case ExchangeID::bybit:
        switch (interval) {
        case ChartInterval::m1: return QStringLiteral("1");
        case ChartInterval::m5: return QStringLiteral("5");
        case ChartInterval::m15: return QStringLiteral("15");
        case ChartInterval::h1: return QStringLiteral("60");
        }
        break;
    case ExchangeID::okx:
    case ExchangeID::bitget:
        if (interval == ChartInterval::h1)
            return QStringLiteral("1H");
        break;
    case ExchangeID::binance:
    case ExchangeID::bingx:
        break;
    }
    return rawValue(interval); // "1m", "5m", "15m", "1h"
}

QUrl requestUrl(ExchangeID exchange, const QString &symbol, ChartInterval interval, int limit,
                const VenueEndpoints &endpoints)
{
    const QString iv = intervalValue(exchange, interval);
    const QString lim = QString::number(limit);
    switch (exchange) {
    case ExchangeID::binance:
        return endpoints.restUrl(QStringLiteral("/fapi/v1/klines"),
                                 QStringLiteral("symbol=%1&interval=%2&limit=%3").arg(symbol, iv, lim));
    case ExchangeID::okx:
        return endpoints.restUrl(QStringLiteral("/api/v5/market/candles"),
                                 QStringLiteral("instId=%1&bar=%2&limit=%3")
                                     .arg(PublicRest::queryEncoded(PublicRest::baseOf(symbol) + QStringLiteral("-USDT-SWAP")), iv, lim));
    case ExchangeID::bybit:
        return endpoints.restUrl(QStringLiteral("/v5/market/kline"),
                                 QStringLiteral("category=linear&symbol=%1&interval=%2&limit=%3").arg(symbol, iv, lim));
    case ExchangeID::bitget:
        return endpoints.restUrl(QStringLiteral("/api/v2/mix/market/candles"),
                                 QStringLiteral("productType=USDT-FUTURES&symbol=%1&granularity=%2&limit=%3")
                                     .arg(symbol, iv, lim));
    case ExchangeID::bingx:
        return endpoints.restUrl(QStringLiteral("/openApi/swap/v3/quote/klines"),
                                 QStringLiteral("symbol=%1&interval=%2&limit=%3&%4")
                                     .arg(PublicRest::queryEncoded(PublicRest::baseOf(symbol) + QStringLiteral("-USDT")), iv, lim,
                                          PublicRest::timestampQuery(Clock::system()->now())));
    }
    return {};
}

std::vector<Candle> read(ExchangeID exchange, const Json &reply)
{
    std::vector<Candle> out;
    switch (exchange) {
    case ExchangeID::binance:
        return rows(&reply, TimeUnit::milliseconds);
    case ExchangeID::okx:
        // A swap's "vol" (index 5) counts contracts; "volCcy" (index 6) is the same volume in the
        // base currency, the desk's unit.
        out = rows(field(reply, "data"), TimeUnit::milliseconds, 6);
        std::reverse(out.begin(), out.end());
        return out;
    case ExchangeID::bybit:
        out = rows(field(field(reply, "result"), "list"), TimeUnit::automatic);
        std::reverse(out.begin(), out.end());
        return out;
    case ExchangeID::bitget:
        out = rows(field(reply, "data"), TimeUnit::automatic);
        byOpenTime(out);
        return out;
    case ExchangeID::bingx: {
        const Json *data = field(reply, "data");
        if (isArrayOf(data, &Json::is_object))
            out = bingxObjects(*data);
        else if (data && data->is_object())
            // Asked without a start and an end, the venue answers the latest candle as one object.
            out = bingxObjects(Json::array({*data}));
        else
            out = rows(data, TimeUnit::automatic);
        byOpenTime(out);
        return out;
    }
    }
    return out;
}

QCoro::Task<std::vector<Candle>> fetch(ExchangeID exchange, QString symbol, ChartInterval interval, int limit,
                                       VenueEndpoints endpoints, CancelTokenPtr cancel,
                                       std::chrono::milliseconds timeout)
{
    PublicRest::GetOptions options;
    options.statusPrefix = QStringLiteral("Kline HTTP ");
    options.cancel = std::move(cancel);
    options.timeout = timeout;
    const QByteArray body = co_await PublicRest::getBody(requestUrl(exchange, symbol, interval, limit, endpoints),
                                                         std::move(options));
    const Json reply = PublicRest::parseAs(body, exchange == ExchangeID::binance ? PublicRest::Kind::array
                                                                                 : PublicRest::Kind::object);
    if (exchange == ExchangeID::binance && !isArrayOf(&reply, &Json::is_array))
        throw ExchangeError::decoding();
    co_return read(exchange, reply);
}

QCoro::Task<std::vector<Candle>> fetch(ExchangeID exchange, QString symbol, ChartInterval interval, int limit)
{
    co_return co_await fetch(exchange, std::move(symbol), interval, limit, VenueEndpoints::defaults(exchange));
}

void applyLive(double price, double volumeDelta, std::vector<Candle> &candles, ChartInterval interval, Date now)
{
    if (!(price > 0) || !std::isfinite(price))
        return;
    const double s = bucketSeconds(interval);
    const double bucketStart = std::floor(now / s) * s;
    const double v = volumeDelta >= 0 && std::isfinite(volumeDelta) ? volumeDelta : 0;
    if (candles.empty()) {
        candles.push_back(Candle{bucketStart, price, price, price, price, v});
        return;
    }
    Candle &last = candles.back();
    // The current bucket, or one that is not later than the newest candle (the local clock
    // lags the venue's): paint the newest candle rather than append out of order.
    if (std::fabs(last.openTime - bucketStart) < 0.5 || bucketStart < last.openTime) {
        // A trade whose size would sum the candle's volume past the largest double is dropped:
        // the candle never shows an infinite volume.
        const std::optional<double> volume = LiveCrypto::finiteSum(last.volume, v);
        if (!volume)
            return;
        if (last.high <= price)
            last.high = price;
        if (price < last.low)
            last.low = price;
        last.close = price;
        last.volume = *volume;
        return;
    }
    const Candle next{bucketStart, last.close, std::max(last.close, price), std::min(last.close, price), price, v};
    if (candles.size() >= maxCandles)
        candles.erase(candles.begin(), candles.begin() + std::ptrdiff_t(candles.size() - maxCandles + 1));
    candles.push_back(next);
}

void applyLive(double price, double volumeDelta, std::vector<Candle> &candles, ChartInterval interval)
{
    applyLive(price, volumeDelta, candles, interval, Clock::system()->now());
}

} // namespace vellandor::CandleBook
