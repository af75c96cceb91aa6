// The simulation's fixed seeds: each draws a trader, runs it against the simulated venues with
// faults, and checks the money after every step and once everything has settled. A failure prints
// the seed, the step, the broken check and the shortest list of steps that still breaks it, ready
// to paste into SimCasesTest.cpp.
//
// This file also builds the simulation itself into sim_tests (the long runner under bench/ builds
// the same sources).
#include "sim/SimDesk.cpp"
#include "sim/SimVenue.cpp"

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

void runSeeds(std::uint64_t first, int count, int steps)
{
    for (std::uint64_t seed = first; seed < first + std::uint64_t(count); ++seed) {
        const std::vector<Step> trader = generate(seed, steps);
        const RunResult r = run(seed, trader);
        if (r.failure)
            ADD_FAILURE() << report(seed, trader, *r.failure).toStdString();
    }
}

TEST(SimSeeds, FixedSeedsKeepTheMoneyRight)
{
    runSeeds(1, 4, 120);
}

} // namespace
} // namespace vellandor::sim
namespace vellandor::sim {
TEST(SimDebug, Stats)
{
    const int first = qEnvironmentVariableIntValue("SIM_FIRST");
    const int count = qEnvironmentVariableIntValue("SIM_COUNT");
    const int len = qEnvironmentVariableIntValue("SIM_STEPS");
    setTrace(qEnvironmentVariableIntValue("SIM_TRACE"));
    for (int seed = first; seed < first + count; ++seed) {
        const auto steps = generate(seed, len);
        const RunResult r = run(seed, steps);
        printf("seed %d steps %d faults %d requests %d fail %s\n", seed, r.stats.steps, r.stats.faults, r.stats.requests,
               r.failure ? qPrintable(QString::number(r.failure->step) + QStringLiteral(" ") + r.failure->invariant + QStringLiteral(": ") + r.failure->detail) : "none");
        fflush(stdout);
    }
}
}
