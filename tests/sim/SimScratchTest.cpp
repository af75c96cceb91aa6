// scratch (not committed)
#include "sim/SimDesk.h"
#include <gtest/gtest.h>
namespace vellandor::sim {
TEST(SimScratch, Replay)
{
    setTrace(true);
    setIgnored({QStringLiteral("trail switches"), QStringLiteral("untrailed stop moved"), QStringLiteral("cancelled twice"), QStringLiteral("switch reads on untrailed"), QStringLiteral("order sent twice"), QStringLiteral("cancel not asked"), QStringLiteral("line contradicts the account")});
    const RunResult r = run(558, {
    {Act::fault, 0, 7, 0}, // next place: landsLate
    {Act::market, 0, 5, 0}, // market buy 5 lots
    {Act::closeFlat, 0, 0, 0}, // C
    {Act::fault, 0, 0, 0}, // next place: refuse
    {Act::wait, 0, 5, 0}, // 5 s pass
    {Act::fault, 0, 3, 5}, // next findOrder: holdReply
    {Act::wait, 0, 7, 0}, // 7 s pass
    {Act::trigger, 0, 5, 1}, // trigger buy 5 lots, 1 ticks off the mark
    {Act::closeFlat, 0, 0, 0}, // C
    });
    if (r.failure) fprintf(stderr, "FAIL step %d: %s: %s\n", r.failure->step, qPrintable(r.failure->invariant), qPrintable(r.failure->detail));
}
}
