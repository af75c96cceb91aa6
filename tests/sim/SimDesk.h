#pragma once
// A seeded trader driving a headless live desk against simulated venues, with the money checked
// after every step and once everything has settled.
//
// A run is a list of steps (what the trader does, plus the faults the venues will inject, as steps
// of their own). generate() draws such a list from a seed; run() replays one exactly, on a manual
// clock with the desk's loops idle, one account read at a time; shrink() drops steps while the
// same check still fails; describe() writes a list that a test pastes as it is.

#include "sim/SimVenue.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace vellandor::sim {

enum class Act {
    market,     // side, a: lots
    limit,      // side, a: lots, b: ticks from the touch, away from the market (below 0: marketable)
    ladder,     // side, a: lots, b: levels
    trigger,    // side, a: lots, b: ticks from the mark (buy above, sell below)
    cancelBids, // Z
    cancelAsks, // V
    cancelAll,  // X
    cancelRow,  // a: row of the Orders tab (listed orders, then the desk's unsettled ones)
    closeFlat,  // C / F (a: 1: pressed twice, the second while the first is on its way)
    closeRow,   // a: row of the Positions tab
    trailSL,    // a: 1 on, 0 off
    trailTP,    // a: 1 on, 0 off
    stopText,   // side the stop is for, a: ticks from the mark (0: cleared)
    tpText,     // side the take-profit is for, a: ticks from the mark (0: cleared)
    reduceOnly, // a: 1 the ticket's reduce-only ticked, 0 cleared
    confirmLive,// a: 1 live orders wait for the trader's confirmation, 0 they go at once
    confirm,    // the trader confirms the live order waiting for it
    ladderTick, // side, a: lots, b: levels; Trail SL toggled as soon as the first level leaves
    drop,       // the current venue's connection drops with its calls in flight
    attach,     // Attach TP/SL to position
    contract,   // a: 0 BTCUSDT, 1 ETHUSDT, 2 SOLUSDT
    venue,      // a: ExchangeID
    mode,       // a: 1 live, 0 paper
    halt,       // the account loses beyond the daily limit: the next read trips the halt
    resume,     // the trader resumes
    move,       // a: ticks the current contract's mark moves
    wait,       // a: seconds pass (a write that lands late lands first)
    fault,      // a: Fault, b: SimOp: the next such call on the current venue goes wrong
    release,    // every held call answers
    settle,     // everything answers, the desk visits every venue it left; settled checks run
};

struct Step {
    Act act = Act::wait;
    int side = 0; // 0 buy, 1 sell
    int a = 0;
    int b = 0;
};

struct Failure {
    int step = -1; // the step after which it showed (steps.size(): the final settling)
    QString invariant;
    QString detail;
};

struct RunStats {
    int steps = 0;
    int faults = 0;
    int requests = 0;
    // A digest of every request, fill and line in order: two runs that differ anywhere differ here.
    QString digest;
};

struct RunResult {
    std::optional<Failure> failure;
    RunStats stats;
};

// Prints every step, request and line of the runs that follow to stderr (a replay by hand).
void setTrace(bool on);
// Checks the runs that follow do not hold the desk to (by name): a long run looking past a fault
// already found, for the next one. Never used by the tests.
void setIgnored(std::set<QString> invariants);

// `count` steps drawn from `seed` (the first one picks the venue, then live mode).
std::vector<Step> generate(std::uint64_t seed, int count);
// Replays `steps` on a fresh desk and fresh venues (`seed` drives the venues' partial fills).
RunResult run(std::uint64_t seed, const std::vector<Step> &steps);
// The shortest list found by dropping steps that still fails the same invariant.
std::vector<Step> shrink(std::uint64_t seed, std::vector<Step> steps, const Failure &failure);
// The steps as C++ a test pastes: `{Act::market, 0, 3, 0}, // market buy 3 lots` one per line.
QString describe(const std::vector<Step> &steps);
QString describe(const Step &step);

} // namespace vellandor::sim
