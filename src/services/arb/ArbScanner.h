#pragma once
// The opportunity scanner of the arbitrage desk: turns every venue's latest quotes into a
// ranked list of opportunities of four kinds (funding carry, cash and carry, cross-venue
// funding, and the spot-plus-two-perpetuals combination).
//
// Stateless and pure: the result depends only on the arguments and the time passed in (the
// overload without a time takes the system clock once). It works on value copies and touches no
// shared state, so it may run on any thread.
//
// Unusable data simply produces nothing: a venue without a snapshot, a stale or missing quote, a
// price that is not above 0, a funding rate that is unknown (not fetched yet), 0 or not a number.
// Nothing the scanner returns carries a non-finite figure.

#include "models/ArbRecords.h"

#include <QString>
#include <QStringList>
#include <map>
#include <vector>

namespace vellandor {

// The feed hub's snapshot copies, one per venue.
using ArbSnapshotMap = std::map<ExchangeID, ArbVenueSnapshot>;

namespace ArbScanner {

// Ranked opportunities of every symbol, in the ranking order below. Never fails.
std::vector<ArbOpportunity> scan(const ArbSnapshotMap &snapshots, const QStringList &symbols,
                                 const std::vector<ExchangeID> &venues, const ArbScanConfig &config);
std::vector<ArbOpportunity> scan(const ArbSnapshotMap &snapshots, const QStringList &symbols,
                                 const std::vector<ExchangeID> &venues, const ArbScanConfig &config, Date now);

// Orders `list` in place: higher net return first; net returns within 1e-9 of each other are
// ordered by higher score; otherwise the order of generation (the list's order on entry) holds.
//
// "Within 1e-9" is not transitive, so it cannot serve as a sort comparator. The list is first
// ordered by net return, then cut into runs whose neighbours lie within the tolerance; each run
// is ordered by score, then by position on entry. That is a strict total order on the keys
// (run, -score, position), and it gives the pairwise rule exactly wherever every member of a run
// lies within the tolerance of every other. Entries whose net return or score is not a number
// go last, in their order on entry.
void rank(std::vector<ArbOpportunity> &list);

inline constexpr double rankTolerance = 1e-9;
inline constexpr double weeksPerYear = 365.0 / 7.0;

// Shared quantities of the builders.
double fundingApr(double rate, double intervalHours); // 24 / H * rate * 365, 0 when H is not > 0
double tradingCost(int legs, const ArbScanConfig &config); // legs * (fee + slippage) * weeks a year

} // namespace ArbScanner

} // namespace vellandor
