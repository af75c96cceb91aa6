#pragma once
// The desk's enumerations. Each has a text raw value that doubles as a persisted key, a message
// key suffix and an identifier; constructing one from any other text yields nothing.

#include <QString>
#include <array>
#include <optional>

namespace vellandor {

enum class ExchangeID { binance, okx, bybit, bitget, bingx };
enum class TradingMode { paper, live };
enum class Side { buy, sell };
enum class OrderType { market, limit, trigger };
enum class OrderStatus { new_, partial, filled, cancelled, rejected };
enum class ConnectionState { disconnected, connecting, connected, error };
enum class ClusterMode { footprint, delta, volume };
enum class ChartInterval { m1, m5, m15, h1 };

template <typename E> struct EnumInfo;

#define VELLANDOR_ENUM_INFO(E, N, ...)                                                             \
    template <> struct EnumInfo<E> {                                                               \
        static constexpr std::size_t count = N;                                                    \
        static constexpr std::array<std::pair<E, const char *>, N> entries{{__VA_ARGS__}};         \
    };

VELLANDOR_ENUM_INFO(ExchangeID, 5, {ExchangeID::binance, "binance"}, {ExchangeID::okx, "okx"},
                    {ExchangeID::bybit, "bybit"}, {ExchangeID::bitget, "bitget"}, {ExchangeID::bingx, "bingx"})
VELLANDOR_ENUM_INFO(TradingMode, 2, {TradingMode::paper, "paper"}, {TradingMode::live, "live"})
VELLANDOR_ENUM_INFO(Side, 2, {Side::buy, "buy"}, {Side::sell, "sell"})
VELLANDOR_ENUM_INFO(OrderType, 3, {OrderType::market, "market"}, {OrderType::limit, "limit"},
                    {OrderType::trigger, "trigger"})
VELLANDOR_ENUM_INFO(OrderStatus, 5, {OrderStatus::new_, "new"}, {OrderStatus::partial, "partial"},
                    {OrderStatus::filled, "filled"}, {OrderStatus::cancelled, "cancelled"},
                    {OrderStatus::rejected, "rejected"})
VELLANDOR_ENUM_INFO(ConnectionState, 4, {ConnectionState::disconnected, "disconnected"},
                    {ConnectionState::connecting, "connecting"}, {ConnectionState::connected, "connected"},
                    {ConnectionState::error, "error"})
VELLANDOR_ENUM_INFO(ClusterMode, 3, {ClusterMode::footprint, "footprint"}, {ClusterMode::delta, "delta"},
                    {ClusterMode::volume, "volume"})
VELLANDOR_ENUM_INFO(ChartInterval, 4, {ChartInterval::m1, "1m"}, {ChartInterval::m5, "5m"},
                    {ChartInterval::m15, "15m"}, {ChartInterval::h1, "1h"})

#undef VELLANDOR_ENUM_INFO

template <typename E> QString rawValue(E value)
{
    for (const auto &[e, text] : EnumInfo<E>::entries)
        if (e == value)
            return QString::fromLatin1(text);
    return {};
}

template <typename E> std::optional<E> fromRaw(const QString &text)
{
    for (const auto &[e, raw] : EnumInfo<E>::entries)
        if (text == QLatin1String(raw))
            return e;
    return std::nullopt;
}

// All cases in declared order.
template <typename E> constexpr std::array<E, EnumInfo<E>::count> allCases()
{
    std::array<E, EnumInfo<E>::count> out{};
    for (std::size_t i = 0; i < EnumInfo<E>::count; ++i)
        out[i] = EnumInfo<E>::entries[i].first;
    return out;
}

inline Side opposite(Side s) { return s == Side::buy ? Side::sell : Side::buy; }

// Facts of a venue.
QString displayName(ExchangeID id);
bool needsPassphrase(ExchangeID id);
QString signupURL(ExchangeID id);
QString apiKeyURL(ExchangeID id);

// Length of a chart interval in seconds.
int seconds(ChartInterval interval);

} // namespace vellandor
