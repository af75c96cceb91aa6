// scratch (not committed)
#include "sim/SimDesk.h"
#include <gtest/gtest.h>
namespace vellandor::sim {
static void go(const char *name, std::uint64_t seed, const std::vector<Step> &steps)
{
    setTrace(qEnvironmentVariableIsSet("T"));
    const RunResult r = run(seed, steps);
    fprintf(stderr, "%s: %s\n", name, r.failure ? qPrintable(QStringLiteral("step %1: %2: %3").arg(r.failure->step).arg(r.failure->invariant, r.failure->detail)) : "held");
}
TEST(SimScratch, Three)
{
    go("3 unread account taken as flat", 1, {
        {Act::market, 0, 5, 0},
        {Act::fault, 0, 2, 0},   // lostAfter
        {Act::market, 0, 3, 0},
        {Act::fault, 0, 5, 5},   // findOrder readFails
        {Act::fault, 0, 0, 3},   // closePosition refuse
        {Act::closeFlat, 0, 0, 0},
        {Act::fault, 0, 5, 5},   // findOrder readFails
        {Act::mode, 0, 0, 0},
        {Act::fault, 0, 5, 6},   // snapshot readFails
        {Act::fault, 0, 5, 6},   // snapshot readFails
        {Act::mode, 0, 1, 0},
        {Act::wait, 0, 1, 0},
    });
}
}
