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
TEST(SimScratch, One)
{
    go("1 told fill", 1, {
        {Act::venue, 0, 0, 0},
        {Act::fault, 0, 6, 6},  // next snapshot: staleRead
        {Act::fault, 0, 6, 6},  // next snapshot: staleRead
        {Act::market, 0, 5, 0},
        {Act::fault, 0, 3, 0},  // next place: holdReply
        {Act::market, 0, 3, 0},
        {Act::closeFlat, 0, 0, 0},
    });
}
TEST(SimScratch, Two)
{
    go("2 second C refused", 1, {
        {Act::fault, 0, 4, 0},  // next place: holdRequest
        {Act::market, 0, 5, 0},
        {Act::closeFlat, 0, 0, 0},
        {Act::fault, 0, 6, 6},  // next snapshot: staleRead
        {Act::fault, 0, 0, 3},  // next closePosition: refuse
        {Act::release, 0, 0, 0},
        {Act::closeFlat, 0, 0, 0},
    });
}
TEST(SimScratch, Six)
{
    go("6 reckoning never ends", 1, {
        {Act::fault, 0, 4, 0},  // next place: holdRequest
        {Act::limit, 0, 5, 3},
        {Act::closeFlat, 0, 0, 0},
        {Act::release, 0, 0, 0},
        {Act::cancelBids, 0, 0, 0},
        {Act::limit, 0, 4, 2},
        {Act::wait, 0, 6, 0},
    });
}
TEST(SimScratch, SixB)
{
    go("6a refused entry", 1, {
        {Act::fault, 0, 10, 0},
        {Act::market, 0, 5, 0},
        {Act::closeFlat, 0, 0, 0},
        {Act::release, 0, 0, 0},
        {Act::market, 0, 4, 0},
    });
    go("6b second C", 1, {
        {Act::fault, 0, 4, 0},
        {Act::market, 0, 5, 0},
        {Act::closeFlat, 0, 0, 0},
        {Act::closeFlat, 0, 0, 0},
        {Act::release, 0, 0, 0},
        {Act::market, 0, 4, 0},
    });
    go("6c never placed", 1, {
        {Act::fault, 0, 4, 0},
        {Act::market, 0, 5, 0},
        {Act::closeFlat, 0, 0, 0},
        {Act::drop, 0, 0, 0},
        {Act::wait, 0, 7, 0},
        {Act::market, 0, 4, 0},
    });
    go("6d cancelled unfilled", 1, {
        {Act::fault, 0, 4, 0},
        {Act::limit, 0, 5, 3},
        {Act::closeFlat, 0, 0, 0},
        {Act::cancelBids, 0, 0, 0},
        {Act::release, 0, 0, 0},
        {Act::market, 0, 4, 0},
    });
}
TEST(SimScratch, Eight)
{
    go("8 exits settled by listing", 1, {
        {Act::venue, 0, 0, 0},
        {Act::stopText, 0, 30, 0},
        {Act::fault, 0, 2, 0},  // next place: lostAfter
        {Act::fault, 0, 5, 5}, {Act::fault, 0, 5, 5}, {Act::fault, 0, 5, 5}, {Act::fault, 0, 5, 5}, {Act::fault, 0, 5, 5},
        {Act::limit, 0, 5, 3},
        {Act::wait, 0, 1, 0}, {Act::wait, 0, 1, 0}, {Act::wait, 0, 1, 0}, {Act::wait, 0, 1, 0}, {Act::wait, 0, 1, 0},
        {Act::move, 0, -6, 0},
    });
}
TEST(SimScratch, Fourteen)
{
    go("14 halt cancel refused after venue change", 1, {
        {Act::limit, 0, 5, 3},
        {Act::fault, 0, 10, 1},  // next cancel: refuseLate
        {Act::halt, 0, 0, 0},
        {Act::venue, 0, 0, 0},
        {Act::release, 0, 0, 0},
    });
}
}
