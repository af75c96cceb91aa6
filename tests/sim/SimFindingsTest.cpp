// Faults of the desk the widened simulation found by itself (seeded traders against venues that
// answer as their pages say), each kept as the shortest steps that broke a check on the desk as it
// was when found; each holds since its mend. A comment says what the desk did wrong; the seed is
// the one the steps came from (it drives only the venues' own draws).

#include "sim/SimExpect.h"

namespace vellandor::sim {
namespace {

// ---- Closes ------------------------------------------------------------------------------------

// C says "No position yet" and sends no close while the answer of a filled market buy (Binance
// answers with what it filled) has told the desk of a long that no read shows yet: the long stays.
TEST(SimFindings, CloseTakesAFillAnAnswerToldOf)
{
    expectHolds(1, {
        {Act::venue, 0, 0, 0},  // Binance
        {Act::fault, 0, 6, 6},  // next snapshot: staleRead
        {Act::fault, 0, 6, 6},  // next snapshot: staleRead
        {Act::market, 0, 5, 0}, // market buy 5 lots
        {Act::fault, 0, 3, 0},  // next place: holdReply
        {Act::market, 0, 3, 0}, // market buy 3 lots
        {Act::closeFlat, 0, 0, 0}, // C
    });
}

// A later close of the contract that the venue refuses drops what an earlier C still owed for an
// entry it reached: the entry's long stays open and no line says so.
TEST(SimFindings, ARefusedLaterCloseKeepsWhatAnEarlierCloseOwed)
{
    expectHolds(10417, {
        {Act::fault, 0, 7, 0},  // next place: landsLate
        {Act::limit, 0, 8, 3},  // limit buy 8 lots, 3 ticks off the touch
        {Act::fault, 0, 10, 3}, // next closePosition: refuseLate
        {Act::closeFlat, 0, 0, 0}, // C
        {Act::move, 0, -11, 0}, // price -11 ticks
        {Act::wait, 0, 1, 0},   // 1 s pass
        {Act::closeRow, 0, 3, 0}, // Close position row 3
    });
}

// The close of an entry whose answer was lost, looked up before it reached the venue, is sent again
// under the same client id inside the venue's window; Binance takes the repeat as a second order.
TEST(SimFindings, ALostCloseIsNotSentAgainInsideTheVenuesWindow)
{
    expectHolds(1239, {
        {Act::venue, 0, 0, 0},  // Binance
        {Act::fault, 0, 3, 0},  // next place: holdReply
        {Act::market, 1, 2, 0}, // market sell 2 lots
        {Act::ladder, 1, 22, 2}, // ladder sell 22 lots, 2 levels
        {Act::move, 0, 6, 0},   // price 6 ticks
        {Act::fault, 0, 0, 3},  // next closePosition: refuse
        {Act::tpText, 1, 54, 0}, // take-profit 54 ticks for a sell
        {Act::closeFlat, 0, 0, 0}, // C
        {Act::fault, 0, 7, 0},  // next place: landsLate
        {Act::release, 0, 0, 0}, // held answers come
        {Act::limit, 0, 5, -3}, // limit buy 5 lots, -3 ticks off the touch
        {Act::wait, 0, 5, 0},   // 5 s pass
    });
}

// The same on Bybit, where the repeat is refused as a duplicate: it is sent all the same.
TEST(SimFindings, ALostCloseWhoseLookUpFailedIsNotSentAgain)
{
    expectHolds(242, {
        {Act::fault, 0, 5, 5},  // next findOrder: readFails
        {Act::market, 0, 7, 0}, // market buy 7 lots
        {Act::fault, 0, 3, 0},  // next place: holdReply
        {Act::fault, 0, 0, 3},  // next closePosition: refuse
        {Act::market, 0, 7, 0}, // market buy 7 lots
        {Act::fault, 0, 2, 0},  // next place: lostAfter
        {Act::closeFlat, 0, 0, 0}, // C
    });
}

// The reduce-only close of what an entry opened fills in part on a thin book (the rest expires):
// the desk says "what it opened … is closed too" and lets the rest stand.
TEST(SimFindings, ACloseFilledInPartIsNotSaidDone)
{
    expectHolds(1278, {
        {Act::fault, 0, 7, 0},  // next place: landsLate
        {Act::market, 1, 5, 0}, // market sell 5 lots
        {Act::closeFlat, 0, 0, 0}, // C
        {Act::fault, 0, 9, 0},  // next place: thinBook
    });
}

// A close whose entry was reached again by a second C keeps its reckoning for ever: every later
// order of the contract is counted against it.
TEST(SimFindings, ACloseReachedAgainByASecondCloseEndsItsReckoning)
{
    expectHolds(10000, {
        {Act::fault, 0, 4, 0},  // next place: holdRequest
        {Act::market, 0, 3, 0}, // market buy 3 lots
        {Act::closeFlat, 0, 1, 0}, // C, and C again at once
        {Act::market, 1, 8, 0}, // market sell 8 lots
    });
}

// The same when the entry the close reached was refused by the venue.
TEST(SimFindings, ACloseWhoseEntryWasRefusedEndsItsReckoning)
{
    expectHolds(1, {
        {Act::fault, 0, 10, 0}, // next place: refuseLate
        {Act::market, 0, 5, 0}, // market buy 5 lots
        {Act::closeFlat, 0, 0, 0}, // C
        {Act::release, 0, 0, 0}, // held answers come
        {Act::market, 0, 4, 0}, // market buy 4 lots
    });
}

// ---- Exits and the trail -----------------------------------------------------------------------

// A Binance bid sent with a stop whose answer was lost and whose look-ups kept failing is settled
// by the listing: its stop is never sent and no line says so.
TEST(SimFindings, AnOrderSettledByItsListingGetsItsExitsOrSaysSo)
{
    expectHolds(1, {
        {Act::venue, 0, 0, 0},  // Binance
        {Act::stopText, 0, 30, 0}, // stop-loss 30 ticks for a buy
        {Act::fault, 0, 2, 0},  // next place: lostAfter
        {Act::fault, 0, 5, 5},  // next findOrder: readFails
        {Act::fault, 0, 5, 5},  // next findOrder: readFails
        {Act::fault, 0, 5, 5},  // next findOrder: readFails
        {Act::fault, 0, 5, 5},  // next findOrder: readFails
        {Act::fault, 0, 5, 5},  // next findOrder: readFails
        {Act::limit, 0, 5, 3},  // limit buy 5 lots, 3 ticks off the touch
        {Act::wait, 0, 1, 0},   // 1 s pass
        {Act::wait, 0, 1, 0},   // 1 s pass
        {Act::wait, 0, 1, 0},   // 1 s pass
        {Act::wait, 0, 1, 0},   // 1 s pass
        {Act::wait, 0, 1, 0},   // 1 s pass
        {Act::move, 0, -6, 0},  // price -6 ticks
    });
}

// A Binance buy with a take-profit answered after the halt tripped fills: the venue refuses its
// take-profit (the mark has passed it), and the line that would say so is never said.
TEST(SimFindings, ExitsAFillLacksAreSaidWhateverSettledIt)
{
    expectHolds(3006, {
        {Act::venue, 0, 0, 0},  // Binance
        {Act::fault, 0, 3, 0},  // next place: holdReply
        {Act::tpText, 0, 35, 0}, // take-profit 35 ticks for a buy
        {Act::market, 0, 9, 0}, // market buy 9 lots
        {Act::move, 0, 54, 0},  // price 54 ticks
        {Act::halt, 0, 0, 0},   // loss beyond the daily limit
    });
}

// A resting bid sent with Trail SL moves the stop of a long opened without a trail (the switch
// said it applies to the next order) before the bid has filled anything.
TEST(SimFindings, ARestingBidWithTheTrailLeavesAnUntrailedPositionsStop)
{
    expectHolds(11, {
        {Act::market, 0, 3, 0}, // market buy 3 lots
        {Act::trailSL, 0, 1, 0}, // Trail SL on
        {Act::limit, 0, 6, 4},  // limit buy 6 lots, 4 ticks off the touch
    });
}

// Trail SL ticked while a ladder sends: the levels sent after the tick go without the trail while
// the switch reads on.
TEST(SimFindings, LadderLevelsCarryTheTrailTickedWhileTheLadderSends)
{
    expectHolds(1, {
        {Act::venue, 0, 0, 0},  // Binance
        {Act::ladderTick, 1, 20, 4}, // ladder sell 20 lots, 4 levels, Trail SL toggled as it sends
    });
}

// Trail SL ticked in live mode over a long, then a look at paper: back live the switch reads on over
// the long nothing trails, and no line says it applies to the next order.
TEST(SimFindings, TheTrailSwitchSaysItAppliesToTheNextOrderBackLive)
{
    expectHolds(37, {
        {Act::market, 0, 6, 0}, // market buy 6 lots
        {Act::trailSL, 0, 1, 0}, // Trail SL on
        {Act::mode, 0, 0, 0},   // paper
    });
}

// ---- The halt and cancels ----------------------------------------------------------------------

// A ladder level the venue lists before its answer comes: the halt cancels it from the listing,
// then cancels it again once its answer names it; the venue refuses the second and the desk keeps
// trying.
TEST(SimFindings, AnOrderListedBeforeItsAnswerIsCancelledOnceUnderTheHalt)
{
    expectHolds(61, {
        {Act::fault, 0, 3, 0},  // next place: holdReply
        {Act::ladder, 0, 24, 4}, // ladder buy 24 lots, 4 levels
        {Act::halt, 0, 0, 0},   // loss beyond the daily limit
    });
}

// A resting sell the halt cancelled is cancelled again from a read taken before that cancel.
TEST(SimFindings, TheHaltNeverCancelsAnOrderTwiceFromAnOldRead)
{
    expectHolds(21, {
        {Act::limit, 1, 2, 4},  // limit sell 2 lots, 4 ticks off the touch
        {Act::fault, 0, 6, 6},  // next snapshot: staleRead
        {Act::halt, 0, 0, 0},   // loss beyond the daily limit
        {Act::market, 1, 6, 0}, // market sell 6 lots
    });
}

// A bid on its way when the halt trips, and the trader resumes: the venue then takes the bid and
// the desk cancels it for a halt that no longer stands.
TEST(SimFindings, AResumeWithdrawsTheHaltsCancels)
{
    expectHolds(230, {
        {Act::fault, 0, 3, 0},  // next place: holdReply
        {Act::limit, 0, 9, 2},  // limit buy 9 lots, 2 ticks off the touch
        {Act::halt, 0, 0, 0},   // loss beyond the daily limit
        {Act::resume, 0, 0, 0}, // resume
    });
}

// The same with a ladder level whose write lands late.
TEST(SimFindings, AResumeWithdrawsTheHaltsCancelOfALateLevel)
{
    expectHolds(3109, {
        {Act::fault, 0, 7, 0},  // next place: landsLate
        {Act::ladder, 1, 26, 2}, // ladder sell 26 lots, 2 levels
        {Act::halt, 0, 0, 0},   // loss beyond the daily limit
        {Act::resume, 0, 0, 0}, // resume
    });
}

// The halt's cancel of a resting bid is taken by the venue and its answer lost: the halt line says
// "opening orders cancelled: 0".
TEST(SimFindings, TheHaltCountsTheBidItsLostCancelTook)
{
    expectHolds(145, {
        {Act::limit, 0, 8, 3},  // limit buy 8 lots, 3 ticks off the touch
        {Act::fault, 0, 2, 1},  // next cancel: lostAfter
        {Act::halt, 0, 0, 0},   // loss beyond the daily limit
    });
}

// The halt's cancel of a Bybit bid is refused after the trader moved to Binance: no line names it,
// and the bid works on under Bybit's halt.
TEST(SimFindings, AHaltCancelRefusedAfterAVenueChangeIsNamed)
{
    expectHolds(1, {
        {Act::limit, 0, 5, 3},  // limit buy 5 lots, 3 ticks off the touch
        {Act::fault, 0, 10, 1}, // next cancel: refuseLate
        {Act::halt, 0, 0, 0},   // loss beyond the daily limit
        {Act::venue, 0, 0, 0},  // Binance
        {Act::release, 0, 0, 0}, // held answers come
    });
}

// The halt's cancel of a ladder level whose write landed late is refused, and no line says so.
TEST(SimFindings, AHaltCancelRefusedIsNamed)
{
    expectHolds(10014, {
        {Act::fault, 0, 7, 0},  // next place: landsLate
        {Act::ladder, 0, 23, 4}, // ladder buy 23 lots, 4 levels
        {Act::fault, 0, 0, 1},  // next cancel: refuse
        {Act::halt, 0, 0, 0},   // loss beyond the daily limit
    });
}

// ---- Beyond the listed faults ------------------------------------------------------------------

// An account read that fails leaves the adapter's last read, which the desk takes for a read asked
// now: taken before the buy C reached had landed, it shows the contract flat, and the close owed
// for that buy ended on it. A snapshot now says which read its account comes from and when that
// read was asked; the same read handed out again is no new read.
TEST(SimFindings, ACloseOwedNeverEndsOnAReadTheAdapterCouldNotMake)
{
    expectHolds(20078, {
        {Act::fault, 0, 4, 0},  // next place: holdRequest
        {Act::market, 0, 5, 0}, // market buy 5 lots
        {Act::fault, 0, 6, 6},  // next snapshot: staleRead
        {Act::closeFlat, 0, 0, 0}, // C
        {Act::fault, 0, 5, 6},  // next snapshot: readFails
    });
}

// X on OKX: the adapter cancels only the orders its last read listed and answers success; a ladder
// placed since (no read has shown it yet) rests, while the desk says "Cancelled all".
TEST(SimFindings, CancelAllOnOKXReachesOrdersNotListedYet)
{
    expectHolds(20607, {
        {Act::venue, 0, 1, 0},  // OKX
        {Act::fault, 0, 6, 6},  // next snapshot: staleRead
        {Act::fault, 0, 6, 6},  // next snapshot: staleRead
        {Act::ladder, 1, 30, 4}, // ladder sell 30 lots, 4 levels
        {Act::cancelAll, 0, 0, 0}, // X
    });
}

// X's cancel-all is refused after the trader moved to another venue: the one-by-one cancels are
// not sent (the line says so) but the refusal itself is never named, and the ask rests.
TEST(SimFindings, ACancelAllRefusedAfterAVenueChangeIsNamed)
{
    expectHolds(20330, {
        {Act::limit, 1, 1, 5},  // limit sell 1 lots, 5 ticks off the touch
        {Act::fault, 0, 10, 2}, // next cancelAll: refuseLate
        {Act::cancelAll, 0, 0, 0}, // X
        {Act::venue, 0, 4, 0},  // BingX
    });
}

} // namespace
} // namespace vellandor::sim
