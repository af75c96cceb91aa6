// The simulation's fixed seeds: each draws a trader, runs it against the simulated venues with
// faults, and checks the money after every step and once everything has settled. A failure prints
// the seed, the step, the broken check and the shortest list of steps that still breaks it, ready
// to paste into SimCasesTest.cpp.
#include "sim/SimDesk.h"

#include <gtest/gtest.h>

namespace vellandor::sim {
namespace {

QString report(std::uint64_t seed, const std::vector<Step> &steps, const Failure &f)
{
    const std::vector<Step> shortest = shrink(seed, steps, f);
    const RunResult again = run(seed, shortest);
    const Failure &g = again.failure ? *again.failure : f;
    return QStringLiteral("seed %1, step %2: %3: %4\nshortest (%5 steps; at step %6: %7):\n%8")
        .arg(seed)
        .arg(f.step)
        .arg(f.invariant, f.detail)
        .arg(shortest.size())
        .arg(g.step)
        .arg(g.detail, describe(shortest));
}

// Runs each seed of `seeds`, `steps` steps each; the first failure is shrunk (shrinking replays the
// run many times), the others are named by seed and check.
void runSeeds(const std::vector<std::uint64_t> &seeds, int steps)
{
    bool shrunk = false;
    for (const std::uint64_t seed : seeds) {
        const std::vector<Step> trader = generate(seed, steps);
        const RunResult r = run(seed, trader);
        if (!r.failure)
            continue;
        if (!shrunk)
            ADD_FAILURE() << report(seed, trader, *r.failure).toStdString();
        else
            ADD_FAILURE() << QStringLiteral("seed %1, step %2: %3: %4")
                                 .arg(seed)
                                 .arg(r.failure->step)
                                 .arg(r.failure->invariant, r.failure->detail)
                                 .toStdString();
        shrunk = true;
    }
}

// A fixed set of seeds, eight thousand steps with some 2,700 requests and 1,400 faults (the cases
// in SimCasesTest.cpp and SimFindingsTest.cpp are the shortest failures such runs found).
TEST(SimSeeds, FixedSeedsKeepTheMoneyRight)
{
    runSeeds({28, 75, 78, 222, 229, 246, 275, 287, 372, 436, 550, 598, 722, 731, 824, 874,
              1089, 1328, 1341, 1403, 1458, 1518, 1637, 1728, 1823, 1825, 1886, 1889, 1991, 2032, 2042, 2096},
             250);
}

// A failure is only worth its seed if the seed replays it: the same steps give the same requests,
// fills and answers, step for step.
TEST(SimSeeds, SameSeedReplaysTheSameRun)
{
    for (std::uint64_t seed : {222u, 1089u, 1889u}) {
        const std::vector<Step> trader = generate(seed, 150);
        const RunResult a = run(seed, trader);
        const RunResult b = run(seed, trader);
        EXPECT_GT(a.stats.requests, 20) << "seed " << seed << " hardly trades";
        EXPECT_GT(a.stats.faults, 5) << "seed " << seed;
        EXPECT_EQ(a.stats.digest, b.stats.digest) << "seed " << seed;
        EXPECT_EQ(a.failure.has_value(), b.failure.has_value()) << "seed " << seed;
        if (a.failure && b.failure) {
            EXPECT_EQ(a.failure->step, b.failure->step);
            EXPECT_EQ(a.failure->detail, b.failure->detail);
        }
    }
}

} // namespace
} // namespace vellandor::sim
