// The shortest failures the seeded simulation found, each kept as the steps it printed and the seed
// it ran with (the seed drives only the venues' partial fills). Each replays a fresh desk against
// fresh simulated venues and expects every check to hold, after every step and once settled.
//
// The first failed on the desk before its orders' lives were kept in one ledger: the record lost
// the trader's word through lost and late answers. The later ones came from the long runs after.

#include "sim/SimExpect.h"

namespace vellandor::sim {
namespace {

// Two triggers fire on one pass; the first one's order is answered late, so the second waits on
// it. Z comes meanwhile: the second trigger's order must not go out after it. (It also failed while
// Z cancelled a bid listed before its answer twice: from the listing, then once its answer named it.)
TEST(SimCases, TriggerFiredOnTheSamePassIsNotSentAfterZ)
{
    expectHolds(128, {
        {Act::fault, 0, 2, 0},  // next place: lostAfter
        {Act::fault, 0, 3, 0},  // next place: holdReply
        {Act::fault, 0, 0, 0},  // next place: refuse
        {Act::fault, 0, 3, 0},  // next place: holdReply
        {Act::market, 0, 8, 0}, // market buy 8 lots
        {Act::trigger, 0, 1, 4}, // trigger buy 1 lots, 4 ticks off the mark
        {Act::trigger, 0, 7, 6}, // trigger buy 7 lots, 6 ticks off the mark
        {Act::limit, 0, 8, -1}, // limit buy 8 lots, -1 ticks off the touch
        {Act::ladder, 0, 28, 2}, // ladder buy 28 lots, 2 levels
        {Act::move, 0, 27, 0},  // price 27 ticks
        {Act::cancelBids, 0, 0, 0}, // Z
    });
}

// A passive limit sell still on its way when C finds no position ("closed once filled"); the
// price runs through it meanwhile, so it fills as it arrives, answered "accepted" and never listed
// as working. What it opened must be closed.
TEST(SimCases, CloseReachesALimitThatFillsOnArrival)
{
    expectHolds(51, {
        {Act::fault, 0, 4, 0},  // next place: holdRequest
        {Act::limit, 1, 7, 1},  // limit sell 7 lots, 1 ticks off the touch
        {Act::move, 0, 12, 0},  // price 12 ticks
        {Act::closeFlat, 0, 0, 0}, // C
    });
}

// A marketable limit buy whose answer is lost and a market buy answered late both fill before C,
// whose close takes them; the trader then buys again. The desk's later look-ups find the two
// filled and close "what they opened", which the close already took: the new buy is sold.
TEST(SimCases, CloseDoesNotSellWhatTheTraderBoughtAfterIt)
{
    expectHolds(5, {
        {Act::fault, 0, 2, 0},  // next place: lostAfter
        {Act::fault, 0, 3, 0},  // next place: holdReply
        {Act::limit, 0, 9, -3}, // limit buy 9 lots, -3 ticks off the touch
        {Act::market, 0, 6, 0}, // market buy 6 lots
        {Act::closeFlat, 0, 0, 0}, // C
        {Act::limit, 0, 5, 3},  // limit buy 5 lots, 3 ticks off the touch
        {Act::move, 0, -5, 0},  // price -5 ticks
    });
}

// On BingX (its reads cover the contract on screen) a limit sell on its way gets X's "cancel
// asked"; the desk leaves for another venue and contract before the venue has it. Back on BingX,
// the order rests there: what the other account's reads did not list was taken as done.
TEST(SimCases, CancelAskedSurvivesALookAtAnotherAccount)
{
    expectHolds(99, {
        {Act::venue, 0, 4, 0},  // BingX
        {Act::fault, 0, 4, 0},  // next place: holdRequest
        {Act::limit, 1, 7, -1}, // limit sell 7 lots, -1 ticks off the touch
        {Act::cancelAll, 0, 0, 0}, // X
        {Act::venue, 0, 2, 0},  // Bybit
        {Act::contract, 0, 2, 0}, // SOLUSDT
    });
}

// A market buy answered late, then a market sell that flattens the contract; Z reaches the buy on
// its way. When its answer comes the line must not say "the position stands": the account is flat.
TEST(SimCases, FilledBeforeCancelLineFollowsTheAccount)
{
    expectHolds(107, {
        {Act::fault, 0, 3, 0},  // next place: holdReply
        {Act::market, 0, 7, 0}, // market buy 7 lots
        {Act::market, 1, 7, 0}, // market sell 7 lots
        {Act::cancelBids, 0, 0, 0}, // Z
    });
}

// The same line after the venue's own stop closed the position while the buy's answer was held.
TEST(SimCases, FilledBeforeCancelLineAfterTheStopFired)
{
    expectHolds(48, {
        {Act::fault, 0, 3, 0},  // next place: holdReply
        {Act::stopText, 0, 10, 0}, // stop-loss 10 ticks for a buy
        {Act::trigger, 0, 7, 1}, // trigger buy 7 lots, 1 ticks off the mark
        {Act::cancelAll, 0, 0, 0}, // X
        {Act::move, 0, -7, 0},  // price -7 ticks
        {Act::move, 0, -5, 0},  // price -5 ticks
    });
}

// With Trail SL on, a market buy is on its way when the halt trips; the halt reaches it, but it
// fills as it arrives. The position it opened must get its stop or its trail, or the switch must
// read off with a line saying so.
TEST(SimCases, FillTheHaltDidNotStopIsNotLeftBare)
{
    expectHolds(8, {
        {Act::fault, 0, 4, 0},  // next place: holdRequest
        {Act::trailSL, 0, 1, 0}, // Trail SL on
        {Act::market, 0, 8, 0}, // market buy 8 lots
        {Act::halt, 0, 0, 0},   // loss beyond the daily limit
    });
}

// The same with Z: the buy had filled before the cancel reached it, and the position stands bare.
// (Composed from the simulation's steps, not drawn from a seed.)
TEST(SimCases, FillTheCancelDidNotStopIsNotLeftBare)
{
    expectHolds(1, {
        {Act::trailSL, 0, 1, 0}, // Trail SL on
        {Act::fault, 0, 3, 0},  // next place: holdReply
        {Act::market, 0, 3, 0}, // market buy 3 lots
        {Act::cancelBids, 0, 0, 0}, // Z
        {Act::release, 0, 0, 0}, // held answers come
    });
}

// A marketable limit buy on its way when C comes fills half as it arrives and rests the rest: the
// half it filled must be closed. (The shortest of seed 264's failure.)
TEST(SimCases, CloseReachesAPartFilledOnArrival)
{
    expectHolds(264, {
        {Act::fault, 0, 4, 0},  // next place: holdRequest
        {Act::limit, 0, 4, -3}, // limit buy 4 lots, -3 ticks off the touch
        {Act::closeFlat, 0, 0, 0}, // C
    });
}

// A limit buy whose answer is lost and that no read has listed yet; in paper mode the trader
// cancels its row on the Orders tab. Back live, it must not rest at the venue. (Composed from the
// simulation's steps: the read after the buy is held until the desk has left live mode.)
TEST(SimCases, RowCancelInPaperOfALostLiveOrderHolds)
{
    expectHolds(1, {
        {Act::fault, 0, 6, 6},  // next snapshot: staleRead
        {Act::fault, 0, 2, 0},  // next place: lostAfter
        {Act::limit, 0, 3, 4},  // limit buy 3 lots, 4 ticks off the touch
        {Act::mode, 0, 0, 0},   // paper
        {Act::cancelRow, 0, 0, 0}, // cancel order row 0
        {Act::mode, 0, 1, 0},   // live
    });
}

// The same runs without their faults hold on the desk as it is: what breaks is the fault, not the
// trader's steps or the checks.
TEST(SimCases, TheFailingCasesHoldWithoutFaults)
{
    expectHolds(51, {
        {Act::limit, 1, 7, 1},
        {Act::move, 0, 12, 0},
        {Act::closeFlat, 0, 0, 0},
    });
    expectHolds(5, {
        {Act::limit, 0, 9, -3},
        {Act::market, 0, 6, 0},
        {Act::closeFlat, 0, 0, 0},
        {Act::limit, 0, 5, 3},
        {Act::move, 0, -5, 0},
    });
    expectHolds(99, {
        {Act::venue, 0, 4, 0},
        {Act::limit, 1, 7, -1},
        {Act::cancelAll, 0, 0, 0},
        {Act::venue, 0, 2, 0},
        {Act::contract, 0, 2, 0},
    });
    expectHolds(107, {
        {Act::market, 0, 7, 0},
        {Act::market, 1, 7, 0},
        {Act::cancelBids, 0, 0, 0},
    });
}

// A stale read sizes the close of a late sell down; the rest stays owed and is closed from a later read.
TEST(SimCases, ACloseSizedDownByAStaleReadKeepsTheRestOwed)
{
    expectHolds(334, {
        {Act::fault, 0, 3, 0}, // next place: holdReply
        {Act::fault, 0, 4, 0}, // next place: holdRequest
        {Act::limit, 1, 1, -1}, // limit sell 1 lots, -1 ticks off the touch
        {Act::fault, 0, 6, 6}, // next snapshot: staleRead
        {Act::market, 1, 9, 0}, // market sell 9 lots
        {Act::closeFlat, 0, 0, 0}, // C
        {Act::limit, 1, 6, 0}, // limit sell 6 lots, 0 ticks off the touch
    });
}

// X takes a resting buy the trader sent after C; a late buy the close reached is still closed.
TEST(SimCases, ACloseReckonsAnOrderTheCancelAllTook)
{
    expectHolds(1350, {
        {Act::fault, 0, 4, 0}, // next place: holdRequest
        {Act::market, 0, 2, 0}, // market buy 2 lots
        {Act::closeFlat, 0, 0, 0}, // C
        {Act::limit, 0, 8, 1}, // limit buy 8 lots, 1 ticks off the touch
        {Act::cancelAll, 0, 0, 0}, // X
    });
}

// On Binance (reads cover the contract on screen) a sell that C and V reached fills while the desk looks at ETHUSDT; back on BTCUSDT what it opened is closed.
TEST(SimCases, WhatACloseOwesOnBinanceWaitsForItsContract)
{
    expectHolds(1296, {
        {Act::venue, 0, 0, 0}, // Binance
        {Act::fault, 0, 4, 0}, // next place: holdRequest
        {Act::limit, 1, 5, -3}, // limit sell 5 lots, -3 ticks off the touch
        {Act::closeFlat, 0, 0, 0}, // C
        {Act::contract, 0, 1, 0}, // ETHUSDT
        {Act::limit, 0, 9, -1}, // limit buy 9 lots, -1 ticks off the touch
        {Act::move, 0, -5, 0}, // price -5 ticks
        {Act::cancelAsks, 0, 0, 0}, // V
    });
}

// A read taken before the close shows the old position; the close of a late buy waits for reads after it.
TEST(SimCases, AStaleReadNeverSizesACloseFromBeforeTheClose)
{
    expectHolds(1255, {
        {Act::fault, 0, 3, 0}, // next place: holdReply
        {Act::market, 0, 9, 0}, // market buy 9 lots
        {Act::fault, 0, 6, 6}, // next snapshot: staleRead
        {Act::limit, 0, 6, -2}, // limit buy 6 lots, -2 ticks off the touch
        {Act::closeFlat, 0, 0, 0}, // C
        {Act::market, 0, 1, 0}, // market buy 1 lots
    });
}

// A sell the close reached rests and fills part before its answer comes; closing that part keeps the rule.
TEST(SimCases, WhatARestingEntryFilledBeforeItsAnswerMayBeClosed)
{
    expectHolds(1904, {
        {Act::fault, 0, 3, 0}, // next place: holdReply
        {Act::limit, 1, 9, 0}, // limit sell 9 lots, 0 ticks off the touch
        {Act::closeFlat, 0, 0, 0}, // C
        {Act::move, 0, 53, 0}, // price 53 ticks
    });
}

// A sell on its way at the close lands after the trader bought again: a reduce-only close cannot take back what it netted.
TEST(SimCases, ALateSellNettedIntoTheTradersLongIsNotBoughtBack)
{
    expectHolds(1808, {
        {Act::fault, 0, 4, 0}, // next place: holdRequest
        {Act::market, 1, 4, 0}, // market sell 4 lots
        {Act::market, 0, 2, 0}, // market buy 2 lots
        {Act::closeRow, 0, 1, 0}, // Close position row 1
        {Act::market, 0, 4, 0}, // market buy 4 lots
    });
}

// With Trail SL on, the halt reaches a marketable sell on its way; its cancel is refused; what it filled is trailed.
TEST(SimCases, AFillTheHaltsRefusedCancelCameTooLateForIsTrailed)
{
    expectHolds(415, {
        {Act::venue, 0, 3, 0}, // Bitget
        {Act::trailSL, 0, 1, 0}, // Trail SL on
        {Act::fault, 0, 4, 0}, // next place: holdRequest
        {Act::limit, 1, 6, -3}, // limit sell 6 lots, -3 ticks off the touch
        {Act::fault, 0, 0, 1}, // next cancel: refuse
        {Act::cancelAll, 0, 0, 0}, // X
    });
}

// Trail SL on, a buy ladder, a look at ETHUSDT (the switch goes off), the trader ticks it on again; a level then fills on BTCUSDT: the line says nothing trails it and the switch goes off.
TEST(SimCases, ALadderLevelFillingAfterALookAwayIsNotLeftBare)
{
    expectHolds(2177, {
        {Act::trailSL, 0, 1, 0}, // Trail SL on
        {Act::ladder, 0, 21, 4}, // ladder buy 21 lots, 4 levels
        {Act::contract, 0, 1, 0}, // ETHUSDT
        {Act::trailSL, 0, 1, 0}, // Trail SL on
        {Act::contract, 0, 0, 0}, // BTCUSDT
        {Act::move, 0, -4, 0}, // price -4 ticks
    });
}

// A sell on its way at C lands, then the resting buy of the trader fills over it: nothing the trader opened is sold back.
TEST(SimCases, ATradersBuyAfterALateSellIsNotSold)
{
    expectHolds(765, {
        {Act::limit, 0, 5, 3}, // limit buy 5 lots, 3 ticks off the touch
        {Act::fault, 0, 4, 0}, // next place: holdRequest
        {Act::market, 1, 5, 0}, // market sell 5 lots
        {Act::closeFlat, 0, 0, 0}, // C
        {Act::release, 0, 0, 0}, // held answers come
        {Act::move, 0, -10, 0}, // price -10 ticks
    });
}

// A buy on its way at C and a sell the trader sent after it, both held on their way.
TEST(SimCases, ALateBuyTheCloseReachedAndALaterSell)
{
    expectHolds(2600, {
        {Act::fault, 0, 4, 0}, // next place: holdRequest
        {Act::limit, 0, 6, -3}, // limit buy 6 lots, -3 ticks off the touch
        {Act::closeFlat, 0, 0, 0}, // C
        {Act::fault, 0, 4, 0}, // next place: holdRequest
        {Act::market, 1, 8, 0}, // market sell 8 lots
    });
}

// A ladder on its way at C on SOLUSDT, then a look at BTCUSDT.
TEST(SimCases, ALadderTheCloseReachedThenALookAway)
{
    expectHolds(759, {
        {Act::contract, 0, 2, 0}, // SOLUSDT
        {Act::fault, 0, 4, 0}, // next place: holdRequest
        {Act::ladder, 0, 24, 2}, // ladder buy 24 lots, 2 levels
        {Act::closeFlat, 0, 0, 0}, // C
        {Act::move, 0, -6, 0}, // price -6 ticks
        {Act::fault, 0, 4, 0}, // next place: holdRequest
        {Act::market, 1, 3, 0}, // market sell 3 lots
        {Act::contract, 0, 0, 0}, // BTCUSDT
    });
}

// Trail SL on and a buy ladder whose first answer is held; the desk goes to paper, the trader ticks
// Trail SL there, the ladder fills at the venue; back in live the fill is said untrailed and the
// switch goes off, instead of reading on over a bare long.
TEST(SimCases, ALadderAnsweredAfterTheDeskLeftIsNotLeftBare)
{
    expectHolds(8256, {
        {Act::trailSL, 0, 1, 0}, // Trail SL on
        {Act::fault, 0, 3, 0}, // next place: holdReply
        {Act::ladder, 0, 30, 2}, // ladder buy 30 lots, 2 levels
        {Act::mode, 0, 0, 0}, // paper
        {Act::trailSL, 0, 1, 0}, // Trail SL on
        {Act::move, 0, -12, 0}, // price -12 ticks
        {Act::mode, 0, 1, 0}, // live
    });
}

// The same with a market buy whose answer comes while the desk is in paper mode: the line is said
// there, and the switch goes off once the desk is back live on that contract.
TEST(SimCases, AFillSaidUntrailedInPaperModeTurnsTheSwitchOffBackLive)
{
    expectHolds(73822, {
        {Act::trailSL, 0, 1, 0}, // Trail SL on
        {Act::fault, 0, 4, 0}, // next place: holdRequest
        {Act::market, 0, 6, 0}, // market buy 6 lots
        {Act::mode, 0, 0, 0}, // paper
        {Act::trailSL, 0, 1, 0}, // Trail SL on
        {Act::release, 0, 0, 0}, // held answers come
        {Act::mode, 0, 1, 0}, // live
    });
}

// A marketable order of the trader's that the venue took before the close but had not listed yet
// counts, for the close's reckoning, as perhaps opened after it: the venue's answers cannot tell.
// The desk never sells what may be the trader's; it lets the entry's part go with a line that says
// how much it left open, and arms that part's exits as it would for any fill.
TEST(SimCases, AnEntryPartThatMayBeTheTradersIsLeftOpenAndSaid)
{
    expectHolds(493, {
        {Act::limit, 0, 7, -3}, // limit buy 7 lots, -3 ticks off the touch
        {Act::fault, 0, 4, 0}, // next place: holdRequest
        {Act::market, 0, 2, 0}, // market buy 2 lots
        {Act::closeFlat, 0, 0, 0}, // C
    });
}

// Reads asked before the entry's fill was known and answered after the close: the close of the
// entry is sized only from a read asked after it was known.
TEST(SimCases, AnEntrysCloseIsSizedOnlyFromAReadAskedAfterItFilled)
{
    expectHolds(708, {
        {Act::fault, 0, 6, 6}, // next snapshot: staleRead
        {Act::fault, 0, 3, 0}, // next place: holdReply
        {Act::fault, 0, 6, 6}, // next snapshot: staleRead
        {Act::market, 0, 7, 0}, // market buy 7 lots
        {Act::trigger, 1, 5, 5}, // trigger sell 5 lots, 5 ticks off the mark
        {Act::limit, 0, 8, 5}, // limit buy 8 lots, 5 ticks off the touch
        {Act::move, 0, -2, 0}, // price -2 ticks
        {Act::closeFlat, 0, 0, 0}, // C
        {Act::move, 0, -5, 0}, // price -5 ticks
    });
}

TEST(SimCases, TheCloseReckoningHoldsSeed2175)
{
    expectHolds(2175, {
        {Act::limit, 1, 6, -1}, // limit sell 6 lots, -1 ticks off the touch
        {Act::move, 0, 12, 0}, // price 12 ticks
        {Act::move, 0, -9, 0}, // price -9 ticks
        {Act::contract, 0, 2, 0}, // SOLUSDT
        {Act::limit, 1, 2, -2}, // limit sell 2 lots, -2 ticks off the touch
        {Act::fault, 0, 4, 0}, // next place: holdRequest
        {Act::market, 1, 1, 0}, // market sell 1 lots
        {Act::closeFlat, 0, 0, 0}, // C
    });
}

TEST(SimCases, TheCloseReckoningHoldsSeed2674)
{
    expectHolds(2674, {
        {Act::fault, 0, 4, 0}, // next place: holdRequest
        {Act::ladder, 0, 20, 2}, // ladder buy 20 lots, 2 levels
        {Act::move, 0, -12, 0}, // price -12 ticks
        {Act::limit, 0, 1, -3}, // limit buy 1 lots, -3 ticks off the touch
        {Act::closeFlat, 0, 0, 0}, // C
    });
}

TEST(SimCases, TheCloseReckoningHoldsSeed2840)
{
    expectHolds(2840, {
        {Act::fault, 0, 2, 0}, // next place: lostAfter
        {Act::trigger, 1, 9, 6}, // trigger sell 9 lots, 6 ticks off the mark
        {Act::fault, 0, 3, 5}, // next findOrder: holdReply
        {Act::fault, 0, 4, 0}, // next place: holdRequest
        {Act::move, 0, -11, 0}, // price -11 ticks
        {Act::trigger, 1, 9, 1}, // trigger sell 9 lots, 1 ticks off the mark
        {Act::closeRow, 0, 0, 0}, // Close position row 0
        {Act::market, 1, 9, 0}, // market sell 9 lots
    });
}


// Two entries on their way at the close, one filled before it (the close took it) and one after;
// both are owed from one read of one position. Sized one by one against that read, they would
// both count the same lots and sell the trader's later sell back.
TEST(SimCases, TwoEntriesOwedAtOnceNeverCountTheSameLotsTwice)
{
    expectHolds(4964, {
        {Act::fault, 0, 4, 0}, // next place: holdRequest
        {Act::fault, 0, 3, 0}, // next place: holdReply
        {Act::market, 1, 9, 0}, // market sell 9 lots
        {Act::market, 1, 4, 0}, // market sell 4 lots
        {Act::closeRow, 0, 2, 0}, // Close position row 2
        {Act::market, 1, 2, 0}, // market sell 2 lots
    });
}

// The close of an entry is taken by the venue and its answer lost. Sent again under its client id
// it is refused as a duplicate, for ever; the venue's record of that id says it went.
// Disabled until the halt cancels an order it listed before its answer only once.
TEST(SimCases, AnEntrysCloseWhoseAnswerWasLostIsLookedUpNotResentForEver)
{
    expectHolds(11950, {
        {Act::fault, 0, 4, 0}, // next place: holdRequest
        {Act::market, 0, 7, 0}, // market buy 7 lots
        {Act::closeFlat, 0, 0, 0}, // C
        {Act::fault, 0, 3, 0}, // next place: holdReply
        {Act::fault, 0, 2, 0}, // next place: lostAfter
        {Act::limit, 0, 3, 2}, // limit buy 3 lots, 2 ticks off the touch
        {Act::halt, 0, 0, 0}, // loss beyond the daily limit
    });
}

// An entry the first close reached fills, the trader sells through it and closes again: the second
// close took whatever stood of the entry, so the first one's owed close must not sell the trader's
// buy after it.
TEST(SimCases, ALaterCloseTakesWhatAnEarlierCloseStillOwed)
{
    expectHolds(10346, {
        {Act::fault, 0, 4, 0}, // next place: holdRequest
        {Act::market, 0, 3, 0}, // market buy 3 lots
        {Act::closeFlat, 0, 0, 0}, // C
        {Act::release, 0, 0, 0}, // held answers come
        {Act::limit, 1, 5, -3}, // limit sell 5 lots, -3 ticks off the touch
        {Act::closeRow, 0, 0, 0}, // Close position row 0
        {Act::market, 0, 3, 0}, // market buy 3 lots
    });
}

// The same with an entry the venue has taken but not listed: the later close takes what it filled.
TEST(SimCases, ALaterCloseTakesAnEntryTheVenueHadTakenUnlisted)
{
    expectHolds(5162, {
        {Act::fault, 0, 4, 0}, // next place: holdRequest
        {Act::limit, 1, 7, -3}, // limit sell 7 lots, -3 ticks off the touch
        {Act::closeFlat, 0, 0, 0}, // C
        {Act::release, 0, 0, 0}, // held answers come
        {Act::market, 0, 7, 0}, // market buy 7 lots
        {Act::closeFlat, 0, 0, 0}, // C
        {Act::market, 1, 4, 0}, // market sell 4 lots
    });
}

// A read asked before a resting order was placed, answered after: it does not list the order, which
// is no sign the order is gone. Taken for one, the order left the desk's record, and its fill
// after the close was sold as the close's.
TEST(SimCases, AReadAskedBeforeAnOrderWasPlacedDoesNotEndIt)
{
    expectHolds(11939, {
        {Act::fault, 0, 6, 6}, // next snapshot: staleRead
        {Act::market, 0, 4, 0}, // market buy 4 lots
        {Act::limit, 1, 2, 2}, // limit sell 2 lots, 2 ticks off the touch
        {Act::release, 0, 0, 0}, // held answers come
        {Act::fault, 0, 3, 0}, // next place: holdReply
        {Act::market, 1, 5, 0}, // market sell 5 lots
        {Act::closeFlat, 0, 0, 0}, // C
        {Act::move, 0, 80, 0}, // price 80 ticks
    });
}

// A stale read sized the entry's close from the position before the close.
TEST(SimCases, AStaleReadNeverSizesAnEntrysClose)
{
    expectHolds(13536, {
        {Act::fault, 0, 3, 0}, // next place: holdReply
        {Act::market, 0, 7, 0}, // market buy 7 lots
        {Act::fault, 0, 6, 6}, // next snapshot: staleRead
        {Act::fault, 0, 6, 6}, // next snapshot: staleRead
        {Act::wait, 0, 1, 0}, // 1 s pass
        {Act::move, 0, -9, 0}, // price -9 ticks
        {Act::closeFlat, 0, 0, 0}, // C
        {Act::trigger, 0, 5, 6}, // trigger buy 5 lots, 6 ticks off the mark
    });
}

// An entry sent with Trail SL that the close reached, left open because it may be the trader's:
// what stands of it is trailed, as any fill of it would be.
TEST(SimCases, WhatIsLeftOpenOfAnEntrySentWithATrailIsTrailed)
{
    expectHolds(8806, {
        {Act::fault, 0, 2, 0}, // next place: lostAfter
        {Act::limit, 0, 5, -1}, // limit buy 5 lots, -1 ticks off the touch
        {Act::move, 0, -8, 0}, // price -8 ticks
        {Act::trailSL, 0, 1, 0}, // Trail SL on
        {Act::fault, 0, 4, 0}, // next place: holdRequest
        {Act::market, 0, 1, 0}, // market buy 1 lots
        {Act::closeFlat, 0, 0, 0}, // C
    });
}

// The same after a halt, with the look-ups of the entry failing for a while: what is left open is
// trailed once the look-up tells what the entry filled.
// Disabled until a resume withdraws the halt's cancels (the desk cancels the filled entry for a
// halt that no longer stands, and keeps trying).
TEST(SimCases, WhatIsLeftOpenAfterSlowLookUpsIsTrailedToo)
{
    expectHolds(15476, {
        {Act::fault, 0, 4, 0}, // next place: holdRequest
        {Act::fault, 0, 6, 6}, // next snapshot: staleRead
        {Act::halt, 0, 0, 0}, // loss beyond the daily limit
        {Act::ladder, 0, 20, 4}, // ladder buy 20 lots, 4 levels
        {Act::move, 0, -10, 0}, // price -10 ticks
        {Act::release, 0, 0, 0}, // held answers come
        {Act::fault, 0, 4, 0}, // next place: holdRequest
        {Act::fault, 0, 3, 5}, // next findOrder: holdReply
        {Act::fault, 0, 5, 5}, // next findOrder: readFails
        {Act::trailSL, 0, 1, 0}, // Trail SL on
        {Act::fault, 0, 5, 5}, // next findOrder: readFails
        {Act::resume, 0, 0, 0}, // resume
        {Act::limit, 0, 9, -3}, // limit buy 9 lots, -3 ticks off the touch
        {Act::closeFlat, 0, 0, 0}, // C
    });
}

// Orders sent with Trail SL before the desk left the contract fill after it came back, and the desk
// says nothing trails them; a Trail SL switch the trader turns on after that line is for the next
// order, not a claim that they are trailed.
TEST(SimCases, OrdersSentBeforeTheDeskLeftThatFillAfterItCameBack)
{
    expectHolds(15363, {
        {Act::trailSL, 0, 1, 0}, // Trail SL on
        {Act::move, 0, -19, 0}, // price -19 ticks
        {Act::limit, 1, 8, -3}, // limit sell 8 lots, -3 ticks off the touch
        {Act::move, 0, 6, 0}, // price 6 ticks
        {Act::ladder, 1, 21, 4}, // ladder sell 21 lots, 4 levels
        {Act::limit, 1, 5, 0}, // limit sell 5 lots, 0 ticks off the touch
        {Act::contract, 0, 2, 0}, // SOLUSDT
        {Act::limit, 0, 9, -3}, // limit buy 9 lots, -3 ticks off the touch
        {Act::contract, 0, 0, 0}, // BTCUSDT
        {Act::trailTP, 0, 1, 0}, // Trail TP on
        {Act::closeFlat, 0, 0, 0}, // C
        {Act::ladder, 1, 23, 2}, // ladder sell 23 lots, 2 levels
        {Act::move, 0, 9, 0}, // price 9 ticks
        {Act::trailSL, 0, 1, 0}, // Trail SL on
        {Act::move, 0, -3, 0}, // price -3 ticks
    });
}

// The position-wide stop the trader's order set fires and flattens the contract while an entry's
// close is still owed; the trader then sells again. A flat read ends what was owed: what stands
// later was opened later, and the old close must not buy it back.
TEST(SimCases, AStopAtTheVenueThatFlattenedTheContractEndsWhatTheCloseOwed)
{
    expectHolds(30198, {
        {Act::fault, 0, 3, 0}, // next place: holdReply
        {Act::fault, 0, 2, 0}, // next place: lostAfter
        {Act::stopText, 1, 37, 0}, // stop-loss 37 ticks for a sell
        {Act::fault, 0, 3, 0}, // next place: holdReply
        {Act::market, 1, 2, 0}, // market sell 2 lots
        {Act::ladder, 0, 21, 2}, // ladder buy 21 lots, 2 levels
        {Act::closeFlat, 0, 0, 0}, // C
        {Act::release, 0, 0, 0}, // held answers come
        {Act::market, 1, 2, 0}, // market sell 2 lots
        {Act::move, 0, -11, 0}, // price -11 ticks
        {Act::closeFlat, 0, 0, 0}, // C
        {Act::market, 1, 1, 0}, // market sell 1 lots
    });
}

TEST(SimCases, AStopAtTheVenueThatFlattenedTheContractEndsWhatTheCloseOwedSeed30682)
{
    expectHolds(30682, {
        {Act::fault, 0, 3, 0}, // next place: holdReply
        {Act::fault, 0, 2, 0}, // next place: lostAfter
        {Act::fault, 0, 3, 0}, // next place: holdReply
        {Act::market, 0, 5, 0}, // market buy 5 lots
        {Act::closeFlat, 0, 0, 0}, // C
        {Act::stopText, 1, 37, 0}, // stop-loss 37 ticks for a sell
        {Act::limit, 1, 4, 1}, // limit sell 4 lots, 1 ticks off the touch
        {Act::release, 0, 0, 0}, // held answers come
        {Act::limit, 1, 1, 0}, // limit sell 1 lots, 0 ticks off the touch
        {Act::move, 0, 80, 0}, // price 80 ticks
        {Act::closeFlat, 0, 0, 0}, // C
        {Act::trigger, 0, 8, 6}, // trigger buy 8 lots, 6 ticks off the mark
        {Act::move, 0, 12, 0}, // price 12 ticks
    });
}

// The trader's limit sent after the close fills part on arrival and is then cancelled by the halt.
// Its fill, never seen in a read, counts in the close's reckoning: it is looked up, not taken as
// nothing, or the close of an entry sells it.
TEST(SimCases, ACancelledOrderThatFilledPartCountsInTheClosesReckoning)
{
    expectHolds(48263, {
        {Act::venue, 0, 1, 0}, // OKX
        {Act::fault, 0, 2, 0}, // next place: lostAfter
        {Act::fault, 0, 3, 5}, // next findOrder: holdReply
        {Act::market, 0, 1, 0}, // market buy 1 lots
        {Act::fault, 0, 4, 0}, // next place: holdRequest
        {Act::closeRow, 0, 3, 0}, // Close position row 3
        {Act::limit, 0, 6, 2}, // limit buy 6 lots, 2 ticks off the touch
        {Act::move, 0, -21, 0}, // price -21 ticks
        {Act::halt, 0, 0, 0}, // loss beyond the daily limit
    });
}

// An entry's close is refused and looked up (the look-up answer held) when the trader presses C: the
// trader's close took the entry's part, so that close is not sent again once its look-up answers,
// or it sells the trader's next buy.
TEST(SimCases, AnEntrysCloseOnItsWayAtTheNextCloseIsNotSentAgain)
{
    expectHolds(1856, {
        {Act::fault, 0, 3, 5}, // next findOrder: holdReply
        {Act::fault, 0, 3, 0}, // next place: holdReply
        {Act::fault, 0, 4, 0}, // next place: holdRequest
        {Act::fault, 0, 1, 0}, // next place: lostBefore
        {Act::fault, 0, 4, 0}, // next place: holdRequest
        {Act::ladder, 0, 23, 3}, // ladder buy 23 lots, 3 levels
        {Act::trigger, 0, 1, 1}, // trigger buy 1 lots, 1 ticks off the mark
        {Act::trigger, 1, 6, 2}, // trigger sell 6 lots, 2 ticks off the mark
        {Act::move, 0, -2, 0}, // price -2 ticks
        {Act::move, 0, -9, 0}, // price -9 ticks
        {Act::market, 0, 3, 0}, // market buy 3 lots
        {Act::closeRow, 0, 2, 0}, // Close position row 2
        {Act::move, 0, 7, 0}, // price 7 ticks
        {Act::release, 0, 0, 0}, // held answers come
        {Act::fault, 0, 0, 0}, // next place: refuse
        {Act::move, 0, 1, 0}, // price 1 ticks
        {Act::closeFlat, 0, 0, 0}, // C
        {Act::market, 0, 4, 0}, // market buy 4 lots
    });
}

// Cases where the check itself miscounted, kept so it stays right: a trader's order that nets an
// entry the desk had not closed yet; an earlier entry's close held on its way that lands after the
// next close; buys that only reduce a short opened with a trail.
TEST(SimCases, TheTradersOrderNettingAnEntryNotClosedYet)
{
    expectHolds(7550, {
        {Act::fault, 0, 4, 0}, // next place: holdRequest
        {Act::market, 1, 7, 0}, // market sell 7 lots
        {Act::closeFlat, 0, 0, 0}, // C
        {Act::release, 0, 0, 0}, // held answers come
        {Act::market, 0, 3, 0}, // market buy 3 lots
        {Act::market, 0, 2, 0}, // market buy 2 lots
        {Act::trigger, 1, 6, 1}, // trigger sell 6 lots, 1 ticks off the mark
    });
}

TEST(SimCases, AnEarlierEntrysCloseLandingAfterTheNextClose)
{
    expectHolds(8586, {
        {Act::move, 0, -4, 0}, // price -4 ticks
        {Act::fault, 0, 4, 0}, // next place: holdRequest
        {Act::market, 0, 3, 0}, // market buy 3 lots
        {Act::limit, 1, 4, 3}, // limit sell 4 lots, 3 ticks off the touch
        {Act::move, 0, 5, 0}, // price 5 ticks
        {Act::closeRow, 0, 3, 0}, // Close position row 3
        {Act::release, 0, 0, 0}, // held answers come
        {Act::fault, 0, 4, 0}, // next place: holdRequest
        {Act::release, 0, 0, 0}, // held answers come
        {Act::closeFlat, 0, 0, 0}, // C
        {Act::market, 0, 1, 0}, // market buy 1 lots
    });
}

// The trail's own close of the contract, armed and done within one pass after the trader's close.
TEST(SimCases, TheTrailsCloseAfterTheTradersClose)
{
    expectHolds(47882, {
        {Act::fault, 0, 1, 0}, // next place: lostBefore
        {Act::fault, 0, 4, 0}, // next place: holdRequest
        {Act::closeFlat, 0, 0, 0}, // C
        {Act::fault, 0, 3, 5}, // next findOrder: holdReply
        {Act::fault, 0, 2, 0}, // next place: lostAfter
        {Act::trailTP, 0, 1, 0}, // Trail TP on
        {Act::limit, 0, 9, -3}, // limit buy 9 lots, -3 ticks off the touch
        {Act::ladder, 0, 34, 2}, // ladder buy 34 lots, 2 levels
        {Act::market, 0, 7, 0}, // market buy 7 lots
        {Act::fault, 0, 6, 6}, // next snapshot: staleRead
        {Act::move, 0, -55, 0}, // price -55 ticks
    });
}

TEST(SimCases, BuysThatOnlyReduceATrailedShortOpenNothing)
{
    expectHolds(9416, {
        {Act::trailSL, 0, 1, 0}, // Trail SL on
        {Act::venue, 0, 4, 0}, // BingX
        {Act::ladder, 1, 22, 4}, // ladder sell 22 lots, 4 levels
        {Act::trailSL, 0, 0, 0}, // Trail SL off
        {Act::ladder, 0, 23, 4}, // ladder buy 23 lots, 4 levels
        {Act::move, 0, 10, 0}, // price 10 ticks
        {Act::move, 0, -12, 0}, // price -12 ticks
        {Act::trailSL, 0, 1, 0}, // Trail SL on
        {Act::move, 0, -8, 0}, // price -8 ticks
    });
}

// The stops below were loosened by the desk before its trail and Attach waited for a read that
// shows the position's exits as they stand.

// A buy sent with a typed stop fills and the venue sets that stop on the position; the read the
// trail then works from was asked before the fill, shows no stop, and the trail put its own,
// looser one over the trader's.
TEST(SimCases, TheTrailNeverReplacesTheStopAnOrderWasSentWith)
{
    expectHolds(155, {
        {Act::trigger, 0, 3, 1}, // trigger buy 3 lots, 1 ticks off the mark
        {Act::trailSL, 0, 1, 0}, // Trail SL on
        {Act::stopText, 0, 5, 0}, // stop-loss 5 ticks for a buy
        {Act::fault, 0, 6, 6}, // next snapshot: staleRead
        {Act::cancelAll, 0, 0, 0}, // X
        {Act::market, 0, 2, 0}, // market buy 2 lots
    });
}

// A read asked while the trailed short stood answers after its stop fired and a long opened with a
// stop of its own: the trail took the old short for the position and put its stop back, looser for
// the long.
TEST(SimCases, ATrailNeverActsOnAReadAskedBeforeItsStopWasTaken)
{
    expectHolds(1059, {
        {Act::trailSL, 0, 1, 0}, // Trail SL on
        {Act::fault, 0, 6, 6}, // next snapshot: staleRead
        {Act::market, 1, 8, 0}, // market sell 8 lots
        {Act::move, 0, 65, 0}, // price 65 ticks
        {Act::market, 0, 6, 0}, // market buy 6 lots
    });
}

// A buy sent with a typed stop loses its answer: it filled, and its stop stands at the venue. The
// trail moved meanwhile from a read that did not show it.
TEST(SimCases, TheTrailWaitsWhileAnOrderSentWithAStopIsUnknown)
{
    expectHolds(875, {
        {Act::trailSL, 0, 1, 0}, // Trail SL on
        {Act::fault, 0, 5, 5}, // next findOrder: readFails
        {Act::limit, 0, 4, 1}, // limit buy 4 lots, 1 ticks off the touch
        {Act::move, 0, -80, 0}, // price -80 ticks
        {Act::fault, 0, 6, 6}, // next snapshot: staleRead
        {Act::stopText, 0, 18, 0}, // stop-loss 18 ticks for a buy
        {Act::closeFlat, 0, 0, 0}, // C
        {Act::fault, 0, 2, 0}, // next place: lostAfter
        {Act::market, 0, 1, 0}, // market buy 1 lots
    });
}

// Attach waits behind a stop change held on its way; meanwhile the trader sells with a typed stop,
// which the venue sets on the short. Attach then started the trail from the stop it had last read,
// looser than the trader's later one.
TEST(SimCases, AnAttachThatWaitedNeverLoosensAStopSetMeanwhile)
{
    expectHolds(9482, {
        {Act::trailSL, 0, 1, 0}, // Trail SL on
        {Act::limit, 1, 3, -2}, // limit sell 3 lots, -2 ticks off the touch
        {Act::move, 0, 12, 0}, // price 12 ticks
        {Act::market, 0, 7, 0}, // market buy 7 lots
        {Act::limit, 1, 5, 1}, // limit sell 5 lots, 1 ticks off the touch
        {Act::fault, 0, 3, 4}, // next setTPSL: holdReply
        {Act::move, 0, 6, 0}, // price 6 ticks
        {Act::move, 0, -11, 0}, // price -11 ticks
        {Act::attach, 0, 0, 0}, // Attach TP/SL
        {Act::stopText, 1, 7, 0}, // stop-loss 7 ticks for a sell
        {Act::fault, 0, 6, 6}, // next snapshot: staleRead
        {Act::limit, 0, 7, 0}, // limit buy 7 lots, 0 ticks off the touch
        {Act::market, 1, 5, 0}, // market sell 5 lots
    });
}

// Attach reads the account again before it starts the trail, but that read was held and answered
// after the trader's next buy set a tighter stop: one late read is read again.
TEST(SimCases, AnAttachReadsAgainWhenItsReadIsOlderThanAStopSetMeanwhile)
{
    expectHolds(15267, {
        {Act::stopText, 1, 29, 0}, // stop-loss 29 ticks for a sell
        {Act::move, 0, 78, 0}, // price 78 ticks
        {Act::fault, 0, 3, 0}, // next place: holdReply
        {Act::trailSL, 0, 1, 0}, // Trail SL on
        {Act::market, 0, 3, 0}, // market buy 3 lots
        {Act::fault, 0, 6, 6}, // next snapshot: staleRead
        {Act::attach, 0, 0, 0}, // Attach TP/SL
        {Act::stopText, 0, 14, 0}, // stop-loss 14 ticks for a buy
        {Act::market, 0, 3, 0}, // market buy 3 lots
    });
}

// ---- The checks' own cases: each held the desk to more than its rules ask ----------------------

// With Trail SL on, two bids with the trail; the first is on its way at C, the second rests and
// fills; the trader turns the switch off and on again over the long. The desk's close takes back
// the first bid's fill; what stands was opened before the switch went on again, which then applies
// to the next order. The bare-position check once counted the lots the desk's close took back as
// the newest still standing (the steps of seed 3018782 of the long run, shrunk on Bybit); it now
// takes a desk's close from the entry it closes.
TEST(SimCases, TheDesksCloseOfAnEntryLeavesTheRestAsBefore)
{
    expectHolds(3018782, {
        {Act::trailSL, 0, 1, 0}, // Trail SL on
        {Act::fault, 0, 4, 0},  // next place: holdRequest
        {Act::limit, 0, 2, 2},  // limit buy 2 lots, 2 ticks off the touch
        {Act::limit, 0, 4, 4},  // limit buy 4 lots, 4 ticks off the touch
        {Act::trailSL, 0, 0, 0}, // Trail SL off
        {Act::closeFlat, 0, 0, 0}, // C
        {Act::move, 0, -28, 0}, // price -28 ticks
        {Act::trailSL, 0, 1, 0}, // Trail SL on
    });
}

// Keys pressed while the desk's connection is refused: it says it is not connected and sends
// nothing, so what a close or a row's cancel would have taken stays, as the trader was told.
TEST(SimCases, KeysPressedWhileNotConnectedAreSaidNotSent)
{
    expectHolds(69, {
        {Act::limit, 0, 4, -2}, // limit buy 4 lots, -2 ticks off the touch
        {Act::contract, 0, 1, 0}, // ETHUSDT
        {Act::fault, 0, 5, 7},  // next connect: readFails
        {Act::contract, 0, 0, 0}, // BTCUSDT
        {Act::closeFlat, 0, 0, 0}, // C
    });
    expectHolds(1025, {
        {Act::fault, 0, 5, 7},  // next connect: readFails
        {Act::fault, 0, 3, 0},  // next place: holdReply
        {Act::ladder, 0, 31, 4}, // ladder buy 31 lots, 4 levels
        {Act::contract, 0, 2, 0}, // SOLUSDT
        {Act::cancelRow, 0, 0, 0}, // cancel order row 0
    });
}

// On Binance a position's stop is a close-position order the account lists: Z takes a short's
// stop as it takes any bid, and the short then stands without one by the trader's own word.
TEST(SimCases, AStopTheTradersCancelTookLeavesNoBarePosition)
{
    expectHolds(479, {
        {Act::venue, 0, 0, 0},  // Binance
        {Act::fault, 0, 4, 0},  // next place: holdRequest
        {Act::stopText, 0, 38, 0}, // stop-loss 38 ticks for a buy
        {Act::move, 0, -62, 0}, // price -62 ticks
        {Act::market, 1, 7, 0}, // market sell 7 lots
        {Act::trailSL, 0, 1, 0}, // Trail SL on
        {Act::release, 0, 0, 0}, // held answers come
        {Act::cancelBids, 0, 0, 0}, // Z
    });
}

// On Binance a buy with a take-profit already standing at that price: the exit it asked for
// stands, nothing is sent for it, and nothing is missing.
TEST(SimCases, AnExitAlreadyStandingCountsAsSent)
{
    expectHolds(64, {
        {Act::venue, 0, 0, 0},  // Binance
        {Act::tpText, 0, 29, 0}, // take-profit 29 ticks for a buy
        {Act::limit, 0, 6, 4},  // limit buy 6 lots, 4 ticks off the touch
        {Act::trigger, 0, 4, 5}, // trigger buy 4 lots, 5 ticks off the mark
        {Act::move, 0, 12, 0},  // price 12 ticks
    });
}

// A stop the venue refused (the mark had passed it) and the desk named: the position stands
// without it by the venue's word, said to the trader, though Trail SL reads on for the next order.
TEST(SimCases, AStopTheVenueRefusedAndTheDeskNamedIsNoBarePosition)
{
    expectHolds(287, {
        {Act::venue, 0, 0, 0},  // Binance
        {Act::stopText, 0, 16, 0}, // stop-loss 16 ticks for a buy
        {Act::fault, 0, 7, 0},  // next place: landsLate
        {Act::limit, 0, 7, 4},  // limit buy 7 lots, 4 ticks off the touch
        {Act::trailSL, 0, 1, 0}, // Trail SL on
        {Act::move, 0, -55, 0}, // price -55 ticks
    });
}

// A resting sell sent with a trail leaves the listing in a stale read while its look-ups fail; the
// halt trips and its own pass cancels the sell through the listing. The order gone from the
// listing is the reads' and its look-up's to settle, not a cancel the halt owes: nothing is left
// "cancel asked" once the venues answer again.
TEST(SimCases, AnOrderGoneFromTheListingIsNoCancelTheHaltOwes)
{
    expectHolds(64224, {
        {Act::trailSL, 0, 1, 0}, // Trail SL on
        {Act::limit, 1, 8, 2}, // limit sell 8 lots, 2 ticks off the touch
        {Act::fault, 0, 3, 5}, // next findOrder: holdReply
        {Act::limit, 1, 3, -3}, // limit sell 3 lots, -3 ticks off the touch
        {Act::mode, 0, 0, 0}, // paper
        {Act::move, 0, -8, 0}, // price -8 ticks
        {Act::fault, 0, 0, 1}, // next cancel: refuse
        {Act::fault, 0, 5, 5}, // next findOrder: readFails
        {Act::fault, 0, 6, 6}, // next snapshot: staleRead
        {Act::fault, 0, 5, 5}, // next findOrder: readFails
        {Act::fault, 0, 5, 5}, // next findOrder: readFails
        {Act::move, 0, 7, 0}, // price 7 ticks
        {Act::fault, 0, 0, 1}, // next cancel: refuse
        {Act::fault, 0, 6, 6}, // next snapshot: staleRead
        {Act::fault, 0, 6, 6}, // next snapshot: staleRead
        {Act::fault, 0, 6, 6}, // next snapshot: staleRead
        {Act::fault, 0, 5, 5}, // next findOrder: readFails
        {Act::halt, 0, 0, 0}, // loss beyond the daily limit
    });
}

// Trail SL on, a ladder level lost and listed, the switch off while it fills and on again (it
// applies to the next order); a market buy with the trail on its way when C comes, whose close of
// the contract the venue refuses. The buy is closed once filled, and the level's long stands: the
// buy gave its trail as any fill does, so the switch does not read on over a long nothing guards.
TEST(SimCases, AFillACloseReachedGivesItsTrailToWhatStandsBesideIt)
{
    expectHolds(25830, {
        {Act::fault, 0, 2, 0}, // next place: lostAfter
        {Act::trailSL, 0, 1, 0}, // Trail SL on
        {Act::fault, 0, 3, 0}, // next place: holdReply
        {Act::ladder, 0, 22, 4}, // ladder buy 22 lots, 4 levels
        {Act::trailSL, 0, 0, 0}, // Trail SL off
        {Act::move, 0, -11, 0}, // price -11 ticks
        {Act::trailSL, 0, 1, 0}, // Trail SL on
        {Act::market, 0, 6, 0}, // market buy 6 lots
        {Act::fault, 0, 0, 3}, // next closePosition: refuse
        {Act::closeFlat, 0, 0, 0}, // C
    });
}

// A short trailed by a sell filled after Trail SL was ticked; the trail's move is on its way when
// the trader attaches, and a fired buy turns the short into a long before the attach can go. The
// attach worked out a short's stop; sent for the long it would loosen the stop standing. It sends
// nothing and says why.
TEST(SimCases, AnAttachThatWaitedSendsNothingForAPositionThatTurned)
{
    expectHolds(118681, {
        {Act::venue, 0, 3, 0}, // Bitget
        {Act::ladder, 1, 23, 3}, // ladder sell 23 lots, 3 levels
        {Act::fault, 0, 4, 4}, // next setTPSL: holdRequest
        {Act::move, 0, 9, 0}, // price 9 ticks
        {Act::fault, 0, 6, 6}, // next snapshot: staleRead
        {Act::limit, 1, 9, -3}, // limit sell 9 lots, -3 ticks off the touch
        {Act::trailSL, 0, 1, 0}, // Trail SL on
        {Act::limit, 1, 2, 0}, // limit sell 2 lots, 0 ticks off the touch
        {Act::closeFlat, 0, 0, 0}, // C
        {Act::move, 0, 6, 0}, // price 6 ticks
        {Act::attach, 0, 0, 0}, // Attach TP/SL
        {Act::move, 0, 49, 0}, // price 49 ticks
        {Act::trigger, 0, 8, 1}, // trigger buy 8 lots, 1 ticks off the mark
    });
}

// A sell on its way (its answer held) that V reached, cancelled by its row once the venue listed it:
// when its answer comes, no second cancel goes.
TEST(SimCases, AnOrderCancelledByItsRowBeforeItsAnswerIsNotCancelledAgain)
{
    expectHolds(5000042, {
        {Act::trigger, 0, 1, 6}, // trigger buy 1 lots, 6 ticks off the mark
        {Act::fault, 0, 3, 0}, // next place: holdReply
        {Act::limit, 1, 4, 4}, // limit sell 4 lots, 4 ticks off the touch
        {Act::cancelAsks, 0, 0, 0}, // V
        {Act::limit, 1, 4, 4}, // limit sell 4 lots, 4 ticks off the touch
        {Act::cancelRow, 0, 2, 0}, // cancel order row 2
    });
}

// A bid whose answer was lost, cancelled by Z once known; X's cancel-all refused, its cancels one by
// one leave out the bid whose cancel the venue already took.
TEST(SimCases, ACancelAllRefusedDoesNotCancelAgainWhatZTook)
{
    expectHolds(29, {
        {Act::fault, 0, 2, 0}, // next place: lostAfter
        {Act::fault, 0, 0, 2}, // next cancelAll: refuse
        {Act::limit, 0, 5, -1}, // limit buy 5 lots, -1 ticks off the touch
        {Act::cancelBids, 0, 0, 0}, // Z
        {Act::cancelAll, 0, 0, 0}, // X
    });
}

// The trail's stop change refused after the desk moved to another venue: the line names it there.
TEST(SimCases, ATrailStopRefusedAfterTheDeskLeftIsNamed)
{
    expectHolds(5000185, {
        {Act::fault, 0, 10, 4}, // next setTPSL: refuseLate
        {Act::trailSL, 0, 1, 0}, // Trail SL on
        {Act::ladder, 1, 24, 4}, // ladder sell 24 lots, 4 levels
        {Act::move, 0, 4, 0}, // price 4 ticks
        {Act::venue, 0, 1, 0}, // OKX
    });
}

// A market buy whose answer is held, then a ladder whose later levels carry Trail SL: the account
// reads flat as the levels rest, and the trail arms only at their fill, never over the buy's long.
TEST(SimCases, ARestingLevelWithTheTrailArmsNothingWhileTheAccountReadsFlat)
{
    expectHolds(39, {
        {Act::fault, 0, 3, 0}, // next place: holdReply
        {Act::fault, 0, 6, 6}, // next snapshot: staleRead
        {Act::market, 0, 4, 0}, // market buy 4 lots
        {Act::ladderTick, 0, 20, 4}, // ladder buy 20 lots, 4 levels, Trail SL toggled as it sends
    });
}

// A resting sell with the trail that X cancelled leaves the listing: the short an untrailed sell
// opened is no fill of it, and is not trailed.
TEST(SimCases, ARestingOrderWithTheTrailCancelledByXTrailsNothing)
{
    expectHolds(72, {
        {Act::market, 1, 2, 0}, // market sell 2 lots
        {Act::trailSL, 0, 1, 0}, // Trail SL on
        {Act::limit, 1, 9, -1}, // limit sell 9 lots, -1 ticks off the touch
        {Act::cancelAll, 0, 0, 0}, // X
    });
}

// The same for ladder levels the halt cancelled.
TEST(SimCases, LevelsWithTheTrailTheHaltCancelledTrailNothing)
{
    expectHolds(260, {
        {Act::market, 1, 8, 0}, // market sell 8 lots
        {Act::trailSL, 0, 1, 0}, // Trail SL on
        {Act::ladder, 1, 20, 3}, // ladder sell 20 lots, 3 levels
        {Act::halt, 0, 0, 0}, // loss beyond the daily limit
    });
}

// A reduce-only buy sent with Trail SL opens nothing: the short it reduces stays untrailed.
TEST(SimCases, AReduceOnlyOrderWithTheTrailArmsNothing)
{
    expectHolds(142, {
        {Act::limit, 1, 7, 0}, // limit sell 7 lots, 0 ticks off the touch
        {Act::move, 0, 4, 0}, // price 4 ticks
        {Act::reduceOnly, 0, 1, 0}, // reduce-only on
        {Act::trailSL, 0, 1, 0}, // Trail SL on
        {Act::market, 0, 3, 0}, // market buy 3 lots
    });
}

// A trailed long turned short by ladder levels sent with Trail TP but not Trail SL: the stop leg
// does not follow the short.
TEST(SimCases, APositionTurnedByOrdersWithoutTheStopTrailIsNotStopTrailed)
{
    expectHolds(33, {
        {Act::trailTP, 0, 1, 0}, // Trail TP on
        {Act::ladder, 1, 32, 4}, // ladder sell 32 lots, 4 levels
        {Act::trailSL, 0, 1, 0}, // Trail SL on
        {Act::market, 0, 4, 0}, // market buy 4 lots
        {Act::move, 0, 9, 0}, // price 9 ticks
    });
}

// A trailed long closed by C; ladder levels sent before Trail SL then open a long: not trailed.
TEST(SimCases, AfterTheCloseALongOpenedWithoutTheTrailIsNotTrailed)
{
    expectHolds(68, {
        {Act::move, 0, -1, 0}, // price -1 ticks
        {Act::ladderTick, 0, 20, 4}, // ladder buy 20 lots, 4 levels, Trail SL toggled as it sends
        {Act::market, 0, 7, 0}, // market buy 7 lots
        {Act::closeFlat, 0, 0, 0}, // C
        {Act::move, 0, -5, 0}, // price -5 ticks
    });
}

// X's cancel-all refused late, Z pressed meanwhile: the bids Z cancelled are not cancelled again by
// X's cancels one by one.
TEST(SimCases, ACancelAllRefusedLateLeavesWhatZCancelledAlone)
{
    expectHolds(203, {
        {Act::ladderTick, 0, 21, 4}, // ladder buy 21 lots, 4 levels, Trail SL toggled as it sends
        {Act::fault, 0, 10, 2}, // next cancelAll: refuseLate
        {Act::cancelAll, 0, 0, 0}, // X
        {Act::cancelBids, 0, 0, 0}, // Z
    });
}

// Ladder levels placed and not listed yet, cancelled by Z; a stale read shows none of them: the
// row of one is not cancelled a second time.
TEST(SimCases, ALevelZCancelledIsNotCancelledAgainByItsRowAfterAStaleRead)
{
    expectHolds(361, {
        {Act::fault, 0, 7, 0}, // next place: landsLate
        {Act::fault, 0, 4, 0}, // next place: holdRequest
        {Act::market, 1, 5, 0}, // market sell 5 lots
        {Act::trigger, 0, 8, 4}, // trigger buy 8 lots, 4 ticks off the mark
        {Act::move, 0, 11, 0}, // price 11 ticks
        {Act::fault, 0, 6, 6}, // next snapshot: staleRead
        {Act::ladder, 0, 23, 3}, // ladder buy 23 lots, 3 levels
        {Act::cancelBids, 0, 0, 0}, // Z
        {Act::limit, 1, 1, 1}, // limit sell 1 lots, 1 ticks off the touch
        {Act::cancelRow, 0, 5, 0}, // cancel order row 5
    });
}

// A row's cancel pressed again while the first is on its way: the first refused, the second goes.
TEST(SimCases, ARowCancelPressedAgainGoesWhenTheFirstIsRefused)
{
    expectHolds(308, {
        {Act::venue, 0, 3, 0}, // Bitget
        {Act::limit, 1, 6, 0}, // limit sell 6 lots, 0 ticks off the touch
        {Act::contract, 0, 2, 0}, // SOLUSDT
        {Act::cancelAsks, 0, 0, 0}, // V
        {Act::limit, 1, 4, 1}, // limit sell 4 lots, 1 ticks off the touch
        {Act::move, 0, -10, 0}, // price -10 ticks
        {Act::fault, 0, 7, 0}, // next place: landsLate
        {Act::trigger, 0, 2, 5}, // trigger buy 2 lots, 5 ticks off the mark
        {Act::move, 0, 12, 0}, // price 12 ticks
        {Act::fault, 0, 10, 1}, // next cancel: refuseLate
        {Act::cancelRow, 0, 3, 0}, // cancel order row 3
        {Act::cancelRow, 0, 0, 0}, // cancel order row 0
    });
}

// A halt trip whose cancel of one ladder level is answered "unknown" and lands later: the level
// still works when the desk asks, its cancel goes again for the trip, and the trip's count says
// every order its cancels took.
TEST(SimCases, AHaltCancelTriedAgainCountsForTheTrip)
{
    expectHolds(116323, {
        {Act::ladder, 1, 20, 3}, // ladder sell 20 lots, 3 levels
        {Act::fault, 0, 7, 1}, // next cancel: landsLate
        {Act::halt, 0, 0, 0}, // loss beyond the daily limit
    });
}

// A ladder level answered "unknown" when the halt trips, landing later; the halt ends with the risk
// day: its cancel no longer stands, and the level is not cancelled after it.
TEST(SimCases, TheHaltsCancelsEndWithItsDay)
{
    expectHolds(108746, {
        {Act::fault, 0, 7, 0}, // next place: landsLate
        {Act::ladderTick, 0, 21, 3}, // ladder buy 21 lots, 3 levels, Trail SL toggled as it sends
        {Act::halt, 0, 0, 0}, // loss beyond the daily limit
        {Act::wait, 0, 345600, 0}, // 345600 s pass
    });
}

// Z's first cancel refused late while the others are taken at once; Z again on a stale listing:
// the bids already cancelled are not cancelled a second time.
TEST(SimCases, ACancelTakenIsKnownBeforeTheSlowerOnesBesideIt)
{
    expectHolds(101681, {
        {Act::ladder, 0, 21, 3}, // ladder buy 21 lots, 3 levels
        {Act::fault, 0, 6, 6}, // next snapshot: staleRead
        {Act::fault, 0, 10, 1}, // next cancel: refuseLate
        {Act::cancelBids, 0, 0, 0}, // Z
        {Act::cancelBids, 0, 0, 0}, // Z
    });
}


// The trail already running (armed by a market sell whose answer was lost): a resting ladder
// bid sent with it does not guard the long side before it fills, so the long a bid sent without
// the trail opened keeps its stop.
TEST(SimCases, ARestingOrderWithTheTrailRunningGuardsNothingBeforeItFills)
{
    expectHolds(100200, {
        {Act::limit, 0, 7, 3}, // limit buy 7 lots, 3 ticks off the touch
        {Act::move, 0, 8, 0}, // price 8 ticks
        {Act::move, 0, -8, 0}, // price -8 ticks
        {Act::trailSL, 0, 1, 0}, // Trail SL on
        {Act::fault, 0, 2, 0}, // next place: lostAfter
        {Act::market, 1, 3, 0}, // market sell 3 lots
        {Act::move, 0, -10, 0}, // price -10 ticks
        {Act::ladder, 0, 31, 2}, // ladder buy 31 lots, 2 levels
    });
}

// A ladder level sent with the trail leaves the listing before C; its look-up answers after C
// was taken: what it filled went with the close, and the long that bids sent without the trail
// open afterwards is not trailed.
TEST(SimCases, AFillThatWentWithTheTradersCloseGuardsNothing)
{
    expectHolds(101838, {
        {Act::limit, 0, 4, 0}, // limit buy 4 lots, 0 ticks off the touch
        {Act::ladderTick, 0, 31, 3}, // ladder buy 31 lots, 3 levels, Trail SL toggled as it sends
        {Act::move, 0, -6, 0}, // price -6 ticks
        {Act::closeFlat, 0, 0, 0}, // C
    });
}

// A marketable bid sent with the trail fills at once (Bybit's answer says nothing of it) and is
// never listed; the row's close takes it; its look-up answers later: it guards nothing then.
TEST(SimCases, AFillNeverListedBeforeTheCloseGuardsNothing)
{
    expectHolds(102954, {
        {Act::limit, 0, 9, 0}, // limit buy 9 lots, 0 ticks off the touch
        {Act::trailSL, 0, 1, 0}, // Trail SL on
        {Act::limit, 0, 6, -3}, // limit buy 6 lots, -3 ticks off the touch
        {Act::closeRow, 0, 0, 0}, // Close position row 0
        {Act::move, 0, -10, 0}, // price -10 ticks
    });
}

// A market buy sent with the trail fills part and flattens the trailed short; the read asked
// right after it shows the account flat: both sides' guards end there, and the short the
// untrailed ladder opens later is not trailed.
TEST(SimCases, AFlatReadAskedRightAfterTheGuardEndsIt)
{
    expectHolds(101876, {
        {Act::ladder, 1, 25, 2}, // ladder sell 25 lots, 2 levels
        {Act::trailSL, 0, 1, 0}, // Trail SL on
        {Act::trigger, 1, 2, 1}, // trigger sell 2 lots, 1 ticks off the mark
        {Act::market, 0, 3, 0}, // market buy 3 lots
        {Act::move, 0, 10, 0}, // price 10 ticks
    });
}

// Ladder levels sent with the trail fill into the trailed long and the account reads flat before
// their look-ups answer: what they filled opened nothing that stands, and the short the levels
// sent without the trail open next is not trailed.
TEST(SimCases, AFillReadFlatAfterItGuardsNothing)
{
    expectHolds(104527, {
        {Act::trailSL, 0, 1, 0}, // Trail SL on
        {Act::market, 0, 2, 0}, // market buy 2 lots
        {Act::ladderTick, 1, 29, 4}, // ladder sell 29 lots, 4 levels, Trail SL toggled as it sends
        {Act::ladderTick, 1, 31, 3}, // ladder sell 31 lots, 3 levels, Trail SL toggled as it sends
        {Act::move, 0, 9, 0}, // price 9 ticks
    });
}

// A trailed long is turned short by asks some of which were sent with the trail: the read shows
// what of them only reduced the long, and the short that untrailed asks opened is left alone.
TEST(SimCases, ATrailedFillThatOnlyReducedTheOtherSideGuardsNothing)
{
    expectHolds(103788, {
        {Act::limit, 1, 8, 2}, // limit sell 8 lots, 2 ticks off the touch
        {Act::ladderTick, 1, 20, 4}, // ladder sell 20 lots, 4 levels, Trail SL toggled as it sends
        {Act::limit, 0, 5, -3}, // limit buy 5 lots, -3 ticks off the touch
        {Act::settle, 0, 0, 0}, // settle
        {Act::move, 0, 17, 0}, // price 17 ticks
    });
}

// A market sell sent with the trail only reduces a long (held, then answered): once a read asked
// after it shows the long still standing, the short side is no longer guarded.
TEST(SimCases, AMarketOrderThatOnlyReducedGuardsNothingOnceRead)
{
    expectHolds(100464, {
        {Act::fault, 0, 4, 0}, // next place: holdRequest
        {Act::market, 0, 3, 0}, // market buy 3 lots
        {Act::trailSL, 0, 1, 0}, // Trail SL on
        {Act::ladder, 0, 23, 3}, // ladder buy 23 lots, 3 levels
        {Act::market, 1, 1, 0}, // market sell 1 lots
        {Act::move, 0, -7, 0}, // price -7 ticks
    });
}

// An ask whose answer is held when the halt trips: its record cancels it once known, and the
// halt's pass over a listing read before that cancel's answer leaves it to the record.
TEST(SimCases, TheHaltLeavesToTheRecordAnOrderItCancels)
{
    expectHolds(103536, {
        {Act::fault, 0, 3, 0}, // next place: holdReply
        {Act::limit, 1, 1, -2}, // limit sell 1 lots, -2 ticks off the touch
        {Act::halt, 0, 0, 0}, // loss beyond the daily limit
        {Act::fault, 0, 5, 6}, // next snapshot: readFails
    });
}

// The halt's cancel of a bid is held, then taken; X's cancel-all is refused late and its
// cancels one by one leave out the bid the halt's cancel took.
TEST(SimCases, ACancelTheHaltSawTakenIsNotSentAgainByX)
{
    expectHolds(109900, {
        {Act::fault, 0, 10, 2}, // next cancelAll: refuseLate
        {Act::limit, 0, 4, 0}, // limit buy 4 lots, 0 ticks off the touch
        {Act::fault, 0, 4, 1}, // next cancel: holdRequest
        {Act::halt, 0, 0, 0}, // loss beyond the daily limit
        {Act::cancelAll, 0, 0, 0}, // X
    });
}

// A row's cancel is held and the connection drops: the venue never had it; the order's record
// there says it still works, and the line says it was not cancelled.
TEST(SimCases, ARowCancelLostWithTheConnectionIsSaidNotCancelled)
{
    expectHolds(101677, {
        {Act::limit, 1, 7, 4}, // limit sell 7 lots, 4 ticks off the touch
        {Act::fault, 0, 4, 1}, // next cancel: holdRequest
        {Act::cancelRow, 0, 5, 0}, // cancel order row 5
        {Act::drop, 0, 0, 0}, // the connection drops
    });
}

// A lost ask the halt cancels once known; the trader moves to Bitget and the halt's day ends
// while away: back on Bybit, the halt no longer stands and neither does its cancel.
TEST(SimCases, AHaltThatEndedWhileAwayTakesItsCancelsWithIt)
{
    expectHolds(109630, {
        {Act::fault, 0, 7, 0}, // next place: landsLate
        {Act::limit, 1, 1, 2}, // limit sell 1 lots, 2 ticks off the touch
        {Act::halt, 0, 0, 0}, // loss beyond the daily limit
        {Act::venue, 0, 3, 0}, // Bitget
        {Act::wait, 0, 345600, 0}, // 345600 s pass
    });
}

// The halt's cancel of a bid is held; the trader resumes and presses the bid's row: once the
// halt's cancel is lost with the connection, the row's own cancel goes and its answer is said.
TEST(SimCases, ARowPressedWhileTheHaltsCancelIsOutSendsItsOwnIfThatFails)
{
    expectHolds(101316, {
        {Act::fault, 0, 4, 1}, // next cancel: holdRequest
        {Act::ladder, 0, 30, 3}, // ladder buy 30 lots, 3 levels
        {Act::halt, 0, 0, 0}, // loss beyond the daily limit
        {Act::resume, 0, 0, 0}, // resume
        {Act::cancelRow, 0, 0, 0}, // cancel order row 0
        {Act::drop, 0, 0, 0}, // the connection drops
    });
}

// A Binance ladder level listed before its held answer; the row's cancel takes it; days pass and
// the connection drops: the look-up finds nothing (Binance forgets a cancelled order that never
// traded), yet the venue listed it, so it is said not to have traded, never "not placed".
TEST(SimCases, AnOrderTheVenueListedIsNeverSaidNotPlaced)
{
    expectHolds(112691, {
        {Act::venue, 0, 0, 0}, // Binance
        {Act::fault, 0, 3, 1}, // next cancel: holdReply
        {Act::fault, 0, 3, 0}, // next place: holdReply
        {Act::ladderTick, 1, 27, 2}, // ladder sell 27 lots, 2 levels, Trail SL toggled as it sends
        {Act::cancelRow, 0, 3, 0}, // cancel order row 3
        {Act::wait, 0, 345600, 0}, // 345600 s pass
        {Act::drop, 0, 0, 0}, // the connection drops
    });
}

// A row's cancel refused in the very words of X's refusal still on screen: the line names the
// order it leaves working, so the trader does not take the old words for the row's answer.
TEST(SimCases, ARowCancelRefusedNamesTheOrderItLeavesWorking)
{
    expectHolds(112864, {
        {Act::fault, 0, 10, 2}, // next cancelAll: refuseLate
        {Act::cancelAll, 0, 0, 0}, // X
        {Act::ladder, 0, 34, 3}, // ladder buy 34 lots, 3 levels
        {Act::fault, 0, 10, 1}, // next cancel: refuseLate
        {Act::settle, 0, 0, 0}, // settle
        {Act::cancelRow, 0, 0, 0}, // cancel order row 0
    });
}

// The halt's cancel of a ladder level (answered late) is on its way when the trader resumes; the
// venue refuses it after: the halt stands no more, so it is not tried again.
TEST(SimCases, AHaltCancelRefusedAfterTheResumeIsNotTriedAgain)
{
    expectHolds(300435, {
        {Act::fault, 0, 2, 0}, // next place: lostAfter
        {Act::fault, 0, 3, 0}, // next place: holdReply
        {Act::fault, 0, 1, 1}, // next cancel: lostBefore
        {Act::market, 1, 1, 0}, // market sell 1 lots
        {Act::ladder, 1, 34, 4}, // ladder sell 34 lots, 4 levels
        {Act::fault, 0, 10, 1}, // next cancel: refuseLate
        {Act::halt, 0, 0, 0}, // loss beyond the daily limit
        {Act::contract, 0, 1, 0}, // ETHUSDT
        {Act::release, 0, 0, 0}, // held answers come
        {Act::resume, 0, 0, 0}, // resume
    });
}

} // namespace
} // namespace vellandor::sim
