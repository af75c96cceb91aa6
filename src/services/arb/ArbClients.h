#pragma once
// The five venues' public arbitrage quote clients. Each takes its hosts from the venue's
// VenueEndpoints (the real hosts by default) and uses no keys. The readers are pure and run on
// any thread; connect() runs them off the GUI thread for large replies.

#include "services/arb/ArbPublicServing.h"

#include <map>
#include <optional>
#include <vector>

namespace vellandor {

using ArbPerps = std::map<QString, ArbPerpQuote>;
using ArbSpots = std::map<QString, ArbSpotQuote>;

// Binance: USD-M premium index (futures host) and spot book tickers (spot host). Whole-cycle
// failure policy: either request failing publishes nothing.
class BinanceArbPublicClient : public ArbQuoteClient {
public:
    explicit BinanceArbPublicClient(VenueEndpoints endpoints = VenueEndpoints::defaults(ExchangeID::binance),
                                    ClockPtr clock = {});
    QCoro::Task<void> connect(QStringList symbols, CancelTokenPtr cancel = {}) override;

    // Rows of GET /fapi/v1/premiumIndex and GET /api/v3/ticker/bookTicker (JSON arrays).
    static ArbPerps readPremiumIndex(const ArbJson &rows, const QSet<QString> &wanted, Date now);
    static ArbSpots readBookTickers(const ArbJson &rows, const QSet<QString> &wanted, Date now);
};

// Bybit v5: linear and spot tickers. Whole-cycle failure policy.
class BybitArbPublicClient : public ArbQuoteClient {
public:
    explicit BybitArbPublicClient(VenueEndpoints endpoints = VenueEndpoints::defaults(ExchangeID::bybit),
                                  ClockPtr clock = {});
    QCoro::Task<void> connect(QStringList symbols, CancelTokenPtr cancel = {}) override;

    // Replies of /v5/market/tickers?category=linear and ?category=spot (rows at result.list).
    static ArbPerps readLinear(const ArbJson &reply, const QSet<QString> &wanted, Date now);
    static ArbSpots readSpot(const ArbJson &reply, const QSet<QString> &wanted, Date now);
};

// OKX: mark prices and spot tickers in bulk, funding rates one perpetual at a time in a rolling
// window of 40 per cycle, cached and applied while at most 180 s old. Per-request failure
// policy: a failed list publishes that side empty.
class OKXArbPublicClient : public ArbQuoteClient {
public:
    static constexpr int fundingWindow = 40;
    static constexpr double fundingMaxAge = 180;

    struct FundingEntry {
        std::optional<double> rate; // absent when the answer carried no readable rate
        std::optional<Date> next;
        Date at = 0;                // when the answer was taken
        bool operator==(const FundingEntry &) const = default;
    };
    struct FundingAnswer {
        std::optional<double> rate;
        std::optional<Date> next;
        bool operator==(const FundingAnswer &) const = default;
    };

    explicit OKXArbPublicClient(VenueEndpoints endpoints = VenueEndpoints::defaults(ExchangeID::okx),
                                ClockPtr clock = {});
    QCoro::Task<void> connect(QStringList symbols, CancelTokenPtr cancel = {}) override;

    // Replies of /api/v5/public/mark-price?instType=SWAP and /api/v5/market/tickers?instType=SPOT.
    static ArbPerps readMarkPrices(const ArbJson &reply, const QSet<QString> &wanted, Date now);
    static ArbSpots readSpotTickers(const ArbJson &reply, const QSet<QString> &wanted, Date now);
    // The first row of a /api/v5/public/funding-rate reply; nothing without rows.
    static std::optional<FundingAnswer> readFunding(const ArbJson &reply);
    // "BTCUSDT" -> "BTC-USDT-SWAP".
    static QString fundingInstId(const QString &key);
    // The next window over the sorted keys: `fundingWindow` picks from keys[cursor mod n],
    // advancing the cursor by one per pick; no picks and no move when there are no keys.
    static std::vector<QString> pickWindow(const std::vector<QString> &sortedKeys, long long &cursor);
    // Sets the cached rates of at most fundingMaxAge seconds onto the quotes.
    static void applyCache(ArbPerps &perps, const std::map<QString, FundingEntry> &cache, Date now);

    const std::map<QString, FundingEntry> &fundingCache() const { return m_fundingCache; }
    long long fundingCursor() const { return m_fundingCursor; }

private:
    std::map<QString, FundingEntry> m_fundingCache;
    long long m_fundingCursor = 0;
};

// Bitget v2: USDT-FUTURES tickers, current funding rates and spot tickers. Whole-cycle policy.
class BitgetArbPublicClient : public ArbQuoteClient {
public:
    struct Funding {
        std::optional<double> rate;
        std::optional<Date> next;
    };
    explicit BitgetArbPublicClient(VenueEndpoints endpoints = VenueEndpoints::defaults(ExchangeID::bitget),
                                   ClockPtr clock = {});
    QCoro::Task<void> connect(QStringList symbols, CancelTokenPtr cancel = {}) override;

    static std::map<QString, Funding> readFundingRates(const ArbJson &reply, const QSet<QString> &wanted);
    static ArbPerps readTickers(const ArbJson &reply, const std::map<QString, Funding> &funding,
                                const QSet<QString> &wanted, Date now);
    static ArbSpots readSpotTickers(const ArbJson &reply, const QSet<QString> &wanted, Date now);
};

// BingX: swap premium index, then spot 24 h tickers. Per-request policy.
class BingXArbPublicClient : public ArbQuoteClient {
public:
    explicit BingXArbPublicClient(VenueEndpoints endpoints = VenueEndpoints::defaults(ExchangeID::bingx),
                                  ClockPtr clock = {});
    QCoro::Task<void> connect(QStringList symbols, CancelTokenPtr cancel = {}) override;

    static ArbPerps readPremiumIndex(const ArbJson &reply, const QSet<QString> &wanted, Date now);
    static ArbSpots readSpotTickers(const ArbJson &reply, const QSet<QString> &wanted, Date now);
};

} // namespace vellandor
