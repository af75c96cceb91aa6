#pragma once
// The values every part of the arbitrage desk passes around: the quotes the feed gathers per
// venue, the cells of the funding and basis matrix, the scanner's thresholds, scanned
// opportunities with their legs, and paper arbitrage books with the state of each leg.
//
// Units, throughout the arbitrage desk:
// - prices in USDT per unit of the base asset; a price of 0 or less counts as missing;
// - funding rates as fractions per funding interval (0.0001 is 0.01 % per interval);
// - basis and spreads in basis points (1 bp = 0.0001 of the price);
// - APRs as fractions per year (0.05 is 5 % a year);
// - notional, fees and profit and loss in USDT;
// - symbols as venue keys in the venue-neutral form, base asset plus "USDT" ("BTCUSDT");
// - times as Date (seconds since 1970).
//
// A funding rate is optional: a rate the feed has not fetched yet (OKX fills its rates over
// many cycles) is unknown, and unknown is never the same as a real rate of 0.

#include "models/Enums.h"
#include "platform/Clock.h"

#include <QString>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace vellandor {

// Enumerations with text raw values; rawValue()/fromRaw()/allCases() of Enums.h apply.
enum class ArbMarket { spot, perp };
enum class ArbStrategyKind { fundingCarry, cashAndCarry, crossFunding, fundingBasisCombo };
enum class ArbLegPhase { planned, sent, filled, failed, cancelled };
enum class ArbBookPhase { planned, leg1Sent, leg1Filled, leg2Sent, open, reducing, flat, orphan };

template <> struct EnumInfo<ArbMarket> {
    static constexpr std::size_t count = 2;
    static constexpr std::array<std::pair<ArbMarket, const char *>, count> entries{
        {{ArbMarket::spot, "spot"}, {ArbMarket::perp, "perp"}}};
};
template <> struct EnumInfo<ArbStrategyKind> {
    static constexpr std::size_t count = 4;
    static constexpr std::array<std::pair<ArbStrategyKind, const char *>, count> entries{
        {{ArbStrategyKind::fundingCarry, "fundingCarry"},
         {ArbStrategyKind::cashAndCarry, "cashAndCarry"},
         {ArbStrategyKind::crossFunding, "crossFunding"},
         {ArbStrategyKind::fundingBasisCombo, "fundingBasisCombo"}}};
};
template <> struct EnumInfo<ArbLegPhase> {
    static constexpr std::size_t count = 5;
    static constexpr std::array<std::pair<ArbLegPhase, const char *>, count> entries{
        {{ArbLegPhase::planned, "planned"},
         {ArbLegPhase::sent, "sent"},
         {ArbLegPhase::filled, "filled"},
         {ArbLegPhase::failed, "failed"},
         {ArbLegPhase::cancelled, "cancelled"}}};
};
template <> struct EnumInfo<ArbBookPhase> {
    static constexpr std::size_t count = 8;
    static constexpr std::array<std::pair<ArbBookPhase, const char *>, count> entries{
        {{ArbBookPhase::planned, "planned"},
         {ArbBookPhase::leg1Sent, "leg1Sent"},
         {ArbBookPhase::leg1Filled, "leg1Filled"},
         {ArbBookPhase::leg2Sent, "leg2Sent"},
         {ArbBookPhase::open, "open"},
         {ArbBookPhase::reducing, "reducing"},
         {ArbBookPhase::flat, "flat"},
         {ArbBookPhase::orphan, "orphan"}}};
};

// Message keys of the texts that name a case: "arb.market.spot", "arb.kind.crossFunding",
// "arb.phase.leg1Sent". Leg phases have no text.
QString textKey(ArbMarket market);
QString textKey(ArbStrategyKind kind);
QString textKey(ArbBookPhase phase);

// A funding rate as the arbitrage views show it: "%+.4f%%" of the rate in percent ("+0.0100%"
// for 0.0001), and "—" while the rate is unknown.
QString fundingText(std::optional<double> rate);

// One venue's quote of one perpetual contract.
struct ArbPerpQuote {
    QString symbol;                   // venue key
    double mark = 0;                  // mark price
    double index = 0;                 // index price
    double last = 0;                  // last traded price
    std::optional<double> funding;    // current rate per interval; absent while unknown
    std::optional<Date> nextFunding;  // next settlement, when the venue gives it
    Date updatedAt = 0;               // when the client took the quote

    bool operator==(const ArbPerpQuote &) const = default;

    // The price a perpetual is traded and compared at: mark when above 0, else last when above
    // 0, else index whatever its value.
    double referencePrice() const;
};

// One venue's quote of one spot pair.
struct ArbSpotQuote {
    QString symbol; // venue key
    double bid = 0;
    double ask = 0;
    double last = 0;
    Date updatedAt = 0;

    bool operator==(const ArbSpotQuote &) const = default;

    // (bid + ask) / 2 when both are above 0, else last whatever its value.
    double mid() const;
};

// Everything one venue client holds after its last published poll cycle.
struct ArbVenueSnapshot {
    ExchangeID venue = ExchangeID::binance;
    std::map<QString, ArbPerpQuote> perps; // by venue key
    std::map<QString, ArbSpotQuote> spots; // by venue key
    Date updatedAt = 0;                    // when the snapshot was published

    bool operator==(const ArbVenueSnapshot &) const = default;
};

// One venue-by-symbol cell of the funding and basis matrix.
struct ArbMatrixCell {
    ExchangeID venue = ExchangeID::binance;
    QString symbol;
    std::optional<double> funding;   // the perpetual's rate; absent without a perpetual or while unknown
    double basisBps = 0;             // perpetual price against spot price, bp; 0 unless both prices > 0
    double mark = 0;                 // the perpetual price the cell uses (referencePrice)
    double spotMid = 0;              // the spot price the cell uses (mid)
    std::optional<Date> nextFunding;
    bool fresh = false;              // the perpetual quote is less than 60 s old

    bool operator==(const ArbMatrixCell &) const = default;

    // venue raw value + "-" + symbol as stored: "okx-BTCUSDT".
    QString id() const;
};

// The scanner's thresholds and cost model (defaults are the arbitrage model's).
struct ArbScanConfig {
    double minNetApr = 0.05;           // fraction per year
    double minBasisBps = 8;            // bp
    double minFundingSpreadBps = 1.5;  // bp
    double feeRatePerLeg = 0.0004;     // fraction of notional per fill
    double slipBps = 2;                // bp per fill
    double maxDataAge = 90;            // seconds
    double fundingIntervalHours = 8;   // hours between settlements
    std::set<QString> blacklist;       // symbols the scanner skips

    bool operator==(const ArbScanConfig &) const = default;
};

// One leg of an opportunity.
struct ArbLegSpec {
    QString id; // "okx-perp-BTCUSDT-sell": venue, market, upper-cased symbol, side
    ExchangeID venue = ExchangeID::binance;
    ArbMarket market = ArbMarket::perp;
    QString symbol;
    Side side = Side::buy;
    double qtyHint = 0; // base-asset quantity; 0 from the scanner

    bool operator==(const ArbLegSpec &) const = default;

    // The id a leg of these fields carries.
    static QString makeID(ExchangeID venue, ArbMarket market, const QString &symbol, Side side);
};

// One opportunity found by the scanner.
struct ArbOpportunity {
    QString id; // stableID(kind, symbol, legs)
    ArbStrategyKind kind = ArbStrategyKind::fundingCarry;
    QString symbol;
    std::vector<ArbLegSpec> legs; // execution order: the first leg is filled first
    double grossApr = 0;
    double netApr = 0;
    double basisBps = 0;
    double fundingSpreadBps = 0;
    std::optional<Date> nextEventAt;
    double score = 0;
    Date staleAt = 0;
    QString note;

    bool operator==(const ArbOpportunity &) const = default;

    // kind raw value + "-" + upper-cased symbol + "-" + the leg ids joined by "|".
    static QString stableID(ArbStrategyKind kind, const QString &symbol, const std::vector<ArbLegSpec> &legs);
};

// The state of one leg of a book.
struct ArbLegRuntime {
    QString id; // equals spec.id
    ArbLegSpec spec;
    ArbLegPhase phase = ArbLegPhase::planned;
    double fillPrice = 0; // slippage included; 0 until filled
    double fillQty = 0;   // base asset; 0 until filled
    double fee = 0;       // entry fee, USDT; 0 until filled
    Date updatedAt = 0;   // creation, then fill time

    bool operator==(const ArbLegRuntime &) const = default;
};

// One paper arbitrage position opened from an opportunity.
struct ArbBook {
    QString id; // upper-case 36-character UUID text
    ArbOpportunity opportunity;
    ArbBookPhase phase = ArbBookPhase::planned;
    std::vector<ArbLegRuntime> legs;
    double entryBasisBps = 0;
    double entryFundingSpreadBps = 0;
    double notional = 0; // USDT per leg
    double realizedPnL = 0;
    double unrealizedPnL = 0;
    std::optional<Date> openedAt;
    std::optional<Date> closedAt;
    std::optional<QString> orphanReason; // "no_legs", "leg1_fail" or "partial_legs"

    bool operator==(const ArbBook &) const = default;

    // A planned book for `opportunity`: one planned leg per leg spec, all stamped `now`, no
    // fills, no PnL, neither opened nor closed.
    static ArbBook make(const ArbOpportunity &opportunity, double notional, QString id, Date now);
    // The same with a fresh UUID and the system clock's now.
    static ArbBook make(const ArbOpportunity &opportunity, double notional);
};

// Why an open attempt was refused: a reason code.
struct ArbOpenError {
    QString reason;
    bool operator==(const ArbOpenError &) const = default;
};

} // namespace vellandor
