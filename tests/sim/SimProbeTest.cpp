#include "sim/SimDesk.h"
#include <gtest/gtest.h>
namespace vellandor::sim {
namespace {
void probe(std::uint64_t seed, const std::vector<Step> &steps){ setTrace(qEnvironmentVariableIsSet("VELLANDOR_SIM_TRACE")); const RunResult r = run(seed, steps); EXPECT_FALSE(r.failure) << (r.failure ? (r.failure->invariant + QStringLiteral(": ") + r.failure->detail).toStdString() : std::string()); }
}
/* after the close of BTCUSDT on Bybit (step 3) the position holds 0 lots; the trader opened 1 after it */
TEST(SimProbe, C0_51) { probe(51, {
    {Act::fault, 0, 4, 0}, // next place: holdRequest
    {Act::limit, 1, 7, 1}, // limit sell 7 lots, 1 ticks off the touch
    {Act::move, 0, 12, 0}, // price 12 ticks
    {Act::closeFlat, 0, 0, 0}, // C
    {Act::market, 0, 1, 0}, // market buy 1 lots
}); }
/* after the close of BTCUSDT on Bybit (step 2) the position holds -4 lots; the trader opened -5 after it */
TEST(SimProbe, C1_92) { probe(92, {
    {Act::fault, 0, 4, 0}, // next place: holdRequest
    {Act::market, 0, 1, 0}, // market buy 1 lots
    {Act::closeFlat, 0, 0, 0}, // C
    {Act::market, 1, 5, 0}, // market sell 5 lots
}); }
/* after the close of ETHUSDT on Bybit (step 5) the position holds 0 lots; the trader opened -3 after it */
TEST(SimProbe, C2_117) { probe(117, {
    {Act::fault, 0, 0, 0}, // next place: refuse
    {Act::contract, 0, 1, 0}, // ETHUSDT
    {Act::fault, 0, 4, 0}, // next place: holdRequest
    {Act::trigger, 1, 3, 1}, // trigger sell 3 lots, 1 ticks off the mark
    {Act::limit, 1, 7, -1}, // limit sell 7 lots, -1 ticks off the touch
    {Act::closeFlat, 0, 0, 0}, // C
    {Act::contract, 0, 0, 0}, // BTCUSDT
    {Act::release, 0, 0, 0}, // held answers come
    {Act::mode, 0, 0, 0}, // paper
    {Act::contract, 0, 1, 0}, // ETHUSDT
    {Act::move, 0, 11, 0}, // price 11 ticks
}); }
/* after the close of BTCUSDT on Bybit (step 4) the position holds 0 lots; the trader opened -7 after it */
TEST(SimProbe, C3_168) { probe(168, {
    {Act::move, 0, 6, 0}, // price 6 ticks
    {Act::fault, 0, 3, 0}, // next place: holdReply
    {Act::move, 0, 12, 0}, // price 12 ticks
    {Act::limit, 1, 7, -2}, // limit sell 7 lots, -2 ticks off the touch
    {Act::closeFlat, 0, 0, 0}, // C
    {Act::move, 0, 10, 0}, // price 10 ticks
}); }
/* after the close of BTCUSDT on Bybit (step 2) the position holds 0 lots; the trader opened -8 after it */
TEST(SimProbe, C4_185) { probe(185, {
    {Act::fault, 0, 3, 0}, // next place: holdReply
    {Act::limit, 1, 8, -2}, // limit sell 8 lots, -2 ticks off the touch
    {Act::closeFlat, 0, 0, 0}, // C
    {Act::move, 0, 2, 0}, // price 2 ticks
}); }
/* after the close of BTCUSDT on Bybit (step 6) the position holds 0 lots; the trader opened -3 after it */
TEST(SimProbe, C5_264) { probe(264, {
    {Act::fault, 0, 0, 0}, // next place: refuse
    {Act::fault, 0, 2, 0}, // next place: lostAfter
    {Act::fault, 0, 3, 0}, // next place: holdReply
    {Act::limit, 0, 9, -1}, // limit buy 9 lots, -1 ticks off the touch
    {Act::market, 0, 8, 0}, // market buy 8 lots
    {Act::limit, 1, 7, -1}, // limit sell 7 lots, -1 ticks off the touch
    {Act::closeFlat, 0, 0, 0}, // C
    {Act::move, 0, 8, 0}, // price 8 ticks
}); }
/* after the close of BTCUSDT on Bybit (step 4) the position holds 0 lots; the trader opened -6 after it */
TEST(SimProbe, C6_327) { probe(327, {
    {Act::fault, 0, 4, 3}, // next closePosition: holdRequest
    {Act::move, 0, 11, 0}, // price 11 ticks
    {Act::limit, 1, 4, -2}, // limit sell 4 lots, -2 ticks off the touch
    {Act::closeRow, 0, 1, 0}, // Close position row 1
    {Act::closeRow, 0, 3, 0}, // Close position row 3
    {Act::limit, 1, 6, -3}, // limit sell 6 lots, -3 ticks off the touch
}); }
/* after the close of BTCUSDT on Bybit (step 2) the position holds 0 lots; the trader opened 1 after it */
TEST(SimProbe, C7_330) { probe(330, {
    {Act::fault, 0, 3, 0}, // next place: holdReply
    {Act::limit, 0, 1, 0}, // limit buy 1 lots, 0 ticks off the touch
    {Act::closeFlat, 0, 0, 0}, // C
    {Act::move, 0, -12, 0}, // price -12 ticks
}); }
/* after the close of BTCUSDT on Bybit (step 5) the position holds -6 lots; the trader opened 0 after it */
TEST(SimProbe, C8_334) { probe(334, {
    {Act::fault, 0, 3, 0}, // next place: holdReply
    {Act::fault, 0, 4, 0}, // next place: holdRequest
    {Act::limit, 1, 1, -1}, // limit sell 1 lots, -1 ticks off the touch
    {Act::fault, 0, 6, 6}, // next snapshot: staleRead
    {Act::market, 1, 9, 0}, // market sell 9 lots
    {Act::closeFlat, 0, 0, 0}, // C
    {Act::limit, 1, 6, 0}, // limit sell 6 lots, 0 ticks off the touch
}); }
/* after the close of BTCUSDT on Bybit (step 10) the position holds -4 lots; the trader opened 0 after it */
TEST(SimProbe, C9_339) { probe(339, {
    {Act::fault, 0, 1, 0}, // next place: lostBefore
    {Act::fault, 0, 2, 0}, // next place: lostAfter
    {Act::ladder, 1, 22, 3}, // ladder sell 22 lots, 3 levels
    {Act::fault, 0, 4, 0}, // next place: holdRequest
    {Act::limit, 0, 8, -1}, // limit buy 8 lots, -1 ticks off the touch
    {Act::cancelAll, 0, 0, 0}, // X
    {Act::limit, 1, 8, -2}, // limit sell 8 lots, -2 ticks off the touch
    {Act::limit, 0, 4, 0}, // limit buy 4 lots, 0 ticks off the touch
    {Act::move, 0, -12, 0}, // price -12 ticks
    {Act::move, 0, 12, 0}, // price 12 ticks
    {Act::closeFlat, 0, 0, 0}, // C
    {Act::cancelAll, 0, 0, 0}, // X
    {Act::move, 0, 8, 0}, // price 8 ticks
}); }
/* after the close of BTCUSDT on Bybit (step 2) the position holds 0 lots; the trader opened 3 after it */
TEST(SimProbe, C10_346) { probe(346, {
    {Act::fault, 0, 4, 0}, // next place: holdRequest
    {Act::limit, 0, 3, -1}, // limit buy 3 lots, -1 ticks off the touch
    {Act::closeFlat, 0, 0, 0}, // C
    {Act::mode, 0, 0, 0}, // paper
    {Act::release, 0, 0, 0}, // held answers come
    {Act::move, 0, -51, 0}, // price -51 ticks
}); }
/* after the close of BTCUSDT on Bybit (step 2) the position holds 0 lots; the trader opened -5 after it */
TEST(SimProbe, C11_361) { probe(361, {
    {Act::fault, 0, 4, 3}, // next closePosition: holdRequest
    {Act::closeFlat, 0, 0, 0}, // C
    {Act::closeFlat, 0, 0, 0}, // C
    {Act::market, 1, 5, 0}, // market sell 5 lots
}); }
/* BTCUSDT on Bybit holds -20 lots opened with a stop or trail: no stop at the venue, no trail, yet the Trail SL switch reads on */
TEST(SimProbe, C12_378) { probe(378, {
    {Act::fault, 0, 1, 0}, // next place: lostBefore
    {Act::trailTP, 0, 1, 0}, // Trail TP on
    {Act::fault, 0, 2, 0}, // next place: lostAfter
    {Act::fault, 0, 3, 0}, // next place: holdReply
    {Act::limit, 0, 2, 3}, // limit buy 2 lots, 3 ticks off the touch
    {Act::fault, 0, 6, 6}, // next snapshot: staleRead
    {Act::ladder, 1, 29, 2}, // ladder sell 29 lots, 2 levels
    {Act::move, 0, 28, 0}, // price 28 ticks
    {Act::ladder, 0, 30, 2}, // ladder buy 30 lots, 2 levels
    {Act::trigger, 1, 6, 2}, // trigger sell 6 lots, 2 ticks off the mark
    {Act::trailSL, 0, 1, 0}, // Trail SL on
}); }
/* BTCUSDT on Bitget holds -3 lots opened with a stop or trail: no stop at the venue, no trail, yet the Trail SL switch reads on */
TEST(SimProbe, C13_415) { probe(415, {
    {Act::venue, 0, 3, 0}, // Bitget
    {Act::trailSL, 0, 1, 0}, // Trail SL on
    {Act::fault, 0, 4, 0}, // next place: holdRequest
    {Act::limit, 1, 6, -3}, // limit sell 6 lots, -3 ticks off the touch
    {Act::halt, 0, 0, 0}, // loss beyond the daily limit
}); }
/* after the close of BTCUSDT on Bybit (step 3) the position holds 81 lots; the trader opened 86 after it */
TEST(SimProbe, C14_516) { probe(516, {
    {Act::fault, 0, 3, 0}, // next place: holdReply
    {Act::market, 0, 5, 0}, // market buy 5 lots
    {Act::ladder, 0, 29, 4}, // ladder buy 29 lots, 4 levels
    {Act::closeRow, 0, 3, 0}, // Close position row 3
    {Act::move, 0, -11, 0}, // price -11 ticks
}); }
/* after the close of BTCUSDT on Bybit (step 3) the position holds 0 lots; the trader opened -3 after it */
TEST(SimProbe, C15_532) { probe(532, {
    {Act::fault, 0, 3, 0}, // next place: holdReply
    {Act::trigger, 1, 8, 1}, // trigger sell 8 lots, 1 ticks off the mark
    {Act::trigger, 1, 4, 6}, // trigger sell 4 lots, 6 ticks off the mark
    {Act::closeFlat, 0, 0, 0}, // C
    {Act::ladder, 0, 27, 4}, // ladder buy 27 lots, 4 levels
    {Act::market, 1, 3, 0}, // market sell 3 lots
    {Act::cancelAll, 0, 0, 0}, // X
}); }
/* after the close of BTCUSDT on Bybit (step 2) the position holds 0 lots; the trader opened -8 after it */
TEST(SimProbe, C16_553) { probe(553, {
    {Act::fault, 0, 4, 3}, // next closePosition: holdRequest
    {Act::closeFlat, 0, 0, 0}, // C
    {Act::closeFlat, 0, 0, 0}, // C
    {Act::limit, 1, 8, -3}, // limit sell 8 lots, -3 ticks off the touch
}); }
/* after the close of BTCUSDT on Bybit (step 3) the position holds 0 lots; the trader opened -3 after it */
TEST(SimProbe, C17_604) { probe(604, {
    {Act::fault, 0, 4, 0}, // next place: holdRequest
    {Act::limit, 1, 3, 0}, // limit sell 3 lots, 0 ticks off the touch
    {Act::market, 1, 9, 0}, // market sell 9 lots
    {Act::closeRow, 0, 1, 0}, // Close position row 1
    {Act::mode, 0, 0, 0}, // paper
    {Act::settle, 0, 0, 0}, // settle
    {Act::move, 0, 8, 0}, // price 8 ticks
}); }
/* after the close of BTCUSDT on Bybit (st */
TEST(SimProbe, C18_664) { probe(664, {
}); }
/* after the close of BTCUSDT on Bybit (step 3) the position holds 0 lots; the trader opened 8 after it */
TEST(SimProbe, C19_708) { probe(708, {
    {Act::fault, 0, 3, 0}, // next place: holdReply
    {Act::limit, 0, 8, 5}, // limit buy 8 lots, 5 ticks off the touch
    {Act::move, 0, -2, 0}, // price -2 ticks
    {Act::closeFlat, 0, 0, 0}, // C
    {Act::move, 0, -5, 0}, // price -5 ticks
}); }
/* after the close of BTCUSDT on Bybit (step 5) the position holds 0 lots; the trader opened 3 after it */
TEST(SimProbe, C20_718) { probe(718, {
    {Act::move, 0, -46, 0}, // price -46 ticks
    {Act::fault, 0, 2, 0}, // next place: lostAfter
    {Act::fault, 0, 3, 5}, // next findOrder: holdReply
    {Act::stopText, 0, 15, 0}, // stop-loss 15 ticks for a buy
    {Act::limit, 0, 3, -2}, // limit buy 3 lots, -2 ticks off the touch
    {Act::closeFlat, 0, 0, 0}, // C
    {Act::move, 0, -11, 0}, // price -11 ticks
}); }
/* after the close of BTCUSDT on Bybit (step 4) the position holds 60 lots; the trader opened 72 after it */
TEST(SimProbe, C21_723) { probe(723, {
    {Act::fault, 0, 2, 0}, // next place: lostAfter
    {Act::fault, 0, 3, 0}, // next place: holdReply
    {Act::market, 1, 7, 0}, // market sell 7 lots
    {Act::ladder, 0, 24, 4}, // ladder buy 24 lots, 4 levels
    {Act::closeFlat, 0, 0, 0}, // C
    {Act::move, 0, -12, 0}, // price -12 ticks
}); }
/* after the close of BTCUSDT on Bybit (step 3) the position holds -2 lots; the trader opened 0 after it */
TEST(SimProbe, C22_759) { probe(759, {
    {Act::fault, 0, 4, 0}, // next place: holdRequest
    {Act::limit, 1, 4, -3}, // limit sell 4 lots, -3 ticks off the touch
    {Act::cancelAsks, 0, 0, 0}, // V
    {Act::closeFlat, 0, 0, 0}, // C
}); }
/* after the close of BTCUSDT on Bybit (step 3) the position holds 0 lots; the trader opened 5 after it */
TEST(SimProbe, C23_765) { probe(765, {
    {Act::limit, 0, 5, 3}, // limit buy 5 lots, 3 ticks off the touch
    {Act::fault, 0, 4, 0}, // next place: holdRequest
    {Act::market, 1, 5, 0}, // market sell 5 lots
    {Act::closeFlat, 0, 0, 0}, // C
    {Act::move, 0, -10, 0}, // price -10 ticks
}); }
/* after the close of BTCUSDT on Bybit (step 2) the position holds 0 lots; the trader opened -2 after it */
TEST(SimProbe, C24_875) { probe(875, {
    {Act::fault, 0, 3, 0}, // next place: holdReply
    {Act::limit, 1, 4, -1}, // limit sell 4 lots, -1 ticks off the touch
    {Act::closeFlat, 0, 0, 0}, // C
    {Act::move, 0, 4, 0}, // price 4 ticks
}); }
/* after the close of BTCUSDT on Bybit (step 3) the position holds -2 lots; the trader opened 0 after it */
TEST(SimProbe, C25_953) { probe(953, {
    {Act::fault, 0, 4, 0}, // next place: holdRequest
    {Act::limit, 1, 4, 4}, // limit sell 4 lots, 4 ticks off the touch
    {Act::move, 0, 29, 0}, // price 29 ticks
    {Act::closeFlat, 0, 0, 0}, // C
    {Act::cancelAll, 0, 0, 0}, // X
}); }
/* after the close of BTCUSDT on OKX (step 4) the position holds 0 lots; the trader opened -3 after it */
TEST(SimProbe, C26_978) { probe(978, {
    {Act::venue, 0, 1, 0}, // OKX
    {Act::fault, 0, 3, 0}, // next place: holdReply
    {Act::limit, 1, 5, 4}, // limit sell 5 lots, 4 ticks off the touch
    {Act::move, 0, 11, 0}, // price 11 ticks
    {Act::closeFlat, 0, 0, 0}, // C
    {Act::wait, 0, 5, 0}, // 5 s pass
}); }
/* after the close of BTCUSDT on Bybit (step 4) the position holds 0 lots; the trader opened -4 after it */
TEST(SimProbe, C27_997) { probe(997, {
    {Act::fault, 0, 4, 3}, // next closePosition: holdRequest
    {Act::closeFlat, 0, 0, 0}, // C
    {Act::market, 0, 7, 0}, // market buy 7 lots
    {Act::limit, 1, 9, 3}, // limit sell 9 lots, 3 ticks off the touch
    {Act::closeRow, 0, 2, 0}, // Close position row 2
    {Act::move, 0, 6, 0}, // price 6 ticks
}); }
/* after the close of BTCUSDT on Bybit (step 4) the position holds 0 lots; the trader opened -3 after it */
TEST(SimProbe, C28_1027) { probe(1027, {
    {Act::fault, 0, 0, 0}, // next place: refuse
    {Act::fault, 0, 3, 0}, // next place: holdReply
    {Act::market, 0, 4, 0}, // market buy 4 lots
    {Act::limit, 1, 6, 0}, // limit sell 6 lots, 0 ticks off the touch
    {Act::closeFlat, 0, 0, 0}, // C
    {Act::move, 0, 12, 0}, // price 12 ticks
}); }
/* after the close of BTCUSDT on Bybit (step 5) the position holds -7 lots; the trader opened -8 after it */
TEST(SimProbe, C29_1036) { probe(1036, {
    {Act::fault, 0, 2, 0}, // next place: lostAfter
    {Act::fault, 0, 5, 5}, // next findOrder: readFails
    {Act::fault, 0, 3, 0}, // next place: holdReply
    {Act::market, 1, 4, 0}, // market sell 4 lots
    {Act::fault, 0, 3, 0}, // next place: holdReply
    {Act::closeRow, 0, 2, 0}, // Close position row 2
    {Act::market, 1, 8, 0}, // market sell 8 lots
    {Act::limit, 0, 1, 3}, // limit buy 1 lots, 3 ticks off the touch
}); }
/* after the close of BTCUSDT on Bybit (step 3) the position holds 0 lots; the trader opened 1 after it */
TEST(SimProbe, C30_1042) { probe(1042, {
    {Act::limit, 0, 1, -1}, // limit buy 1 lots, -1 ticks off the touch
    {Act::fault, 0, 4, 0}, // next place: holdRequest
    {Act::market, 1, 9, 0}, // market sell 9 lots
    {Act::closeFlat, 0, 0, 0}, // C
    {Act::move, 0, -7, 0}, // price -7 ticks
}); }
/* after the close of BTCUSDT on Bybit (step 2) the position holds 1 lots; the trader opened 7 after it */
TEST(SimProbe, C31_1091) { probe(1091, {
    {Act::fault, 0, 4, 0}, // next place: holdRequest
    {Act::market, 1, 6, 0}, // market sell 6 lots
    {Act::closeFlat, 0, 0, 0}, //
}); }
/* after the close of BTCUSDT on Bybit (step 2) the position holds 0 lots; the trader opened -1 after it */
TEST(SimProbe, C32_1140) { probe(1140, {
    {Act::fault, 0, 3, 0}, // next place: holdReply
    {Act::limit, 1, 3, 4}, // limit sell 3 lots, 4 ticks off the touch
    {Act::closeFlat, 0, 0, 0}, // C
    {Act::move, 0, 11, 0}, // price 11 ticks
}); }
/* after the close of BTCUSDT on Bybit (step 2) the position holds 0 lots; the trader opened 6 after it */
TEST(SimProbe, C33_1152) { probe(1152, {
    {Act::fault, 0, 4, 0}, // next place: holdRequest
    {Act::market, 1, 6, 0}, // market sell 6 lots
    {Act::closeFlat, 0, 0, 0}, // C
    {Act::market, 0, 6, 0}, // market buy 6 lots
}); }
/* after the close of BTCUSDT on Bybit (step 4) the position holds 20 lots; the trader opened 23 after it */
TEST(SimProbe, C34_1189) { probe(1189, {
    {Act::fault, 0, 3, 0}, // next place: holdReply
    {Act::ladder, 0, 20, 3}, // ladder buy 20 lots, 3 levels
    {Act::limit, 0, 6, 2}, // limit buy 6 lots, 2 ticks off the touch
    {Act::move, 0, -7, 0}, // price -7 ticks
    {Act::closeFlat, 0, 0, 0}, // C
    {Act::wait, 0, 5, 0}, // 5 s pass
}); }
/* after the close of BTCUSDT on Bybit (step 2) the position holds 0 lots; the trader opened 8 after it */
TEST(SimProbe, C35_1218) { probe(1218, {
    {Act::fault, 0, 3, 0}, // next place: holdReply
    {Act::limit, 0, 8, 0}, // limit buy 8 lots, 0 ticks off the touch
    {Act::closeFlat, 0, 0, 0}, // C
    {Act::move, 0, -2, 0}, // price -2 ticks
}); }
/* after the close of BTCUSDT on Bybit (step 4) the position holds 0 lots; the trader opened 1 after it */
TEST(SimProbe, C36_1255) { probe(1255, {
    {Act::fault, 0, 3, 0}, // next place: holdReply
    {Act::market, 0, 9, 0}, // market buy 9 lots
    {Act::fault, 0, 6, 6}, // next snapshot: staleRead
    {Act::limit, 0, 6, -2}, // limit buy 6 lots, -2 ticks off the touch
    {Act::closeFlat, 0, 0, 0}, // C
    {Act::market, 0, 1, 0}, // market buy 1 lots
}); }
/* after the close of BTCUSDT on Binance (step 3) the position holds -2 lots; the trader opened 0 after it */
TEST(SimProbe, C37_1296) { probe(1296, {
    {Act::venue, 0, 0, 0}, // Binance
    {Act::fault, 0, 4, 0}, // next place: holdRequest
    {Act::limit, 1, 5, -3}, // limit sell 5 lots, -3 ticks off the touch
    {Act::closeFlat, 0, 0, 0}, // C
    {Act::contract, 0, 1, 0}, // ETHUSDT
    {Act::limit, 0, 9, -1}, // limit buy 9 lots, -1 ticks off the touch
    {Act::move, 0, -5, 0}, // price -5 ticks
    {Act::cancelAsks, 0, 0, 0}, // V
}); }
/* after the close of BTCUSDT on Bybit (step 3) the position holds 0 lots; the trader opened 7 after it */
TEST(SimProbe, C38_1313) { probe(1313, {
    {Act::fault, 0, 4, 3}, // next closePosition: holdRequest
    {Act::market, 0, 3, 0}, // market buy 3 lots
    {Act::closeFlat, 0, 0, 0}, // C
    {Act::closeRow, 0, 2, 0}, // Close position row 2
    {Act::market, 0, 7, 0}, // market buy 7 lots
}); }
/* after the close of BTCUSDT on Bybit (step 3) the position holds 0 lots; the trader opened -1 after it */
TEST(SimProbe, C39_1333) { probe(1333, {
    {Act::market, 0, 7, 0}, // market buy 7 lots
    {Act::fault, 0, 4, 3}, // next closePosition: holdRequest
    {Act::closeRow, 0, 1, 0}, // Close position row 1
    {Act::closeFlat, 0, 0, 0}, // C
    {Act::market, 1, 1, 0}, // market sell 1 lots
}); }
/* after the close of BTCUSDT on Bybit (step 2) the position holds 0 lots; the trader opened 1 after it */
TEST(SimProbe, C40_1344) { probe(1344, {
    {Act::fault, 0, 3, 0}, // next place: holdReply
    {Act::limit, 0, 4, -2}, // limit buy 4 lots, -2 ticks off the touch
    {Act::closeRow, 0, 2, 0}, // Close position row 2
    {Act::move, 0, -12, 0}, // price -12 ticks
}); }
/* after the close of BTCUSDT on Bybit (step 2) the position holds 2 lots; the trader opened 0 after it */
TEST(SimProbe, C41_1350) { probe(1350, {
    {Act::fault, 0, 4, 0}, // next place: holdRequest
    {Act::market, 0, 2, 0}, // market buy 2 lots
    {Act::closeFlat, 0, 0, 0}, // C
    {Act::limit, 0, 8, 1}, // limit buy 8 lots, 1 ticks off the touch
    {Act::cancelAll, 0, 0, 0}, // X
}); }
/* after the close of BTCUSDT on Bybit (step 3) the position holds -14 lots; the trader opened 0 after it */
TEST(SimProbe, C42_1351) { probe(1351, {
    {Act::fault, 0, 4, 0}, // next place: holdRequest
    {Act::ladder, 1, 29, 4}, // ladder sell 29 lots, 4 levels
    {Act::move, 0, 9, 0}, // price 9 ticks
    {Act::closeFlat, 0, 0, 0}, // C
    {Act::halt, 0, 0, 0}, // loss beyond the daily limit
}); }
/* after the close of BTCUSDT on Bybit (step 2) the position holds 1 lots; the trader opened 2 after it */
TEST(SimProbe, C43_1377) { probe(1377, {
    {Act::fault, 0, 4, 0}, // next place: holdRequest
    {Act::market, 1, 1, 0}, // market sell 1 lots
    {Act::closeFlat, 0, 0, 0}, // C
    {Act::market, 0, 2, 0}, // market buy 2 lots
}); }
/* after the close of BTCUSDT on Bybit (step 2) the position holds 0 lots; the trader opened 2 after it */
TEST(SimProbe, C44_1378) { probe(1378, {
    {Act::fault, 0, 4, 0}, // next place: holdRequest
    {Act::market, 1, 9, 0}, // market sell 9 lots
    {Act::closeFlat, 0, 0, 0}, // C
    {Act::market, 0, 2, 0}, // market buy 2 lots
}); }
/* after the close of BTCUSDT on Bybit (step 3) the position holds -1 lots; the trader opened 0 after it */
TEST(SimProbe, C45_1392) { probe(1392, {
    {Act::fault, 0, 4, 0}, // next place: holdRequest
    {Act::limit, 1, 3, 5}, // limit sell 3 lots, 5 ticks off the touch
    {Act::cancelAll, 0, 0, 0}, // X
    {Act::closeFlat, 0, 0, 0}, // C
    {Act::move, 0, 6, 0}, // price 6 ticks
    {Act::move, 0, 5, 0}, // price 5 ticks
}); }
/* after the close of BTCUSDT on Bybit (step 2) the position holds 0 lots; the trader opened 4 after it */
TEST(SimProbe, C46_1421) { probe(1421, {
    {Act::fault, 0, 3, 0}, // next place: holdReply
    {Act::limit, 0, 9, 5}, // limit buy 9 lots, 5 ticks off the touch
    {Act::closeFlat, 0, 0, 0}, // C
    {Act::move, 0, -9, 0}, // price -9 ticks
}); }
/* after the close of BTCUSDT on Bybit (step 3) the position holds -79 lots; the trader opened -81 after it */
TEST(SimProbe, C47_1470) { probe(1470, {
    {Act::fault, 0, 4, 0}, // next place: holdRequest
    {Act::market, 0, 2, 0}, // market buy 2 lots
    {Act::ladder, 1, 27, 3}, // ladder sell 27 lots, 3 levels
    {Act::closeFlat, 0, 0, 0}, // C
    {Act::move, 0, 25, 0}, // price 25 ticks
}); }
/* after the close of BTCUSDT on Bybit (step 3) the position holds -33 lots; the trader opened -44 after it */
TEST(SimProbe, C48_1490) { probe(1490, {
    {Act::fault, 0, 3, 0}, // next place: holdReply
    {Act::ladder, 1, 22, 3}, // ladder sell 22 lots, 3 levels
    {Act::move, 0, 4, 0}, // price 4 ticks
    {Act::closeRow, 0, 3, 0}, // Close position row 3
    {Act::move, 0, 42, 0}, // price 42 ticks
}); }
/* after the close of BTCUSDT on Bybit (step 3) the position holds 25 lots; the trader opened 24 after it */
TEST(SimProbe, C49_1493) { probe(1493, {
    {Act::fault, 0, 4, 0}, // next place: holdRequest
    {Act::ladder, 0, 25, 2}, // ladder buy 25 lots, 2 levels
    {Act::limit, 1, 1, 3}, // limit sell 1 lots, 3 ticks off the touch
    {Act::closeFlat, 0, 0, 0}, // C
    {Act::move, 0, 11, 0}, // price 11 ticks
    {Act::move, 0, -74, 0}, // price -74 ticks
}); }
/* after the close of BTCUSDT on Bybit (step 3) the position holds 4 lots; the trader opened 0 after it */
TEST(SimProbe, C50_1508) { probe(1508, {
    {Act::fault, 0, 4, 0}, // next place: holdRequest
    {Act::limit, 0, 8, 4}, // limit buy 8 lots, 4 ticks off the touch
    {Act::halt, 0, 0, 0}, // loss beyond the daily limit
    {Act::closeFlat, 0, 0, 0}, // C
    {Act::move, 0, -62, 0}, // price -62 ticks
}); }
/* after the close of BTCUSDT on Bybit (step 2) the position holds 0 lots; the trader opened 3 after it */
TEST(SimProbe, C51_1537) { probe(1537, {
    {Act::fault, 0, 3, 0}, // next place: holdReply
    {Act::limit, 0, 3, -1}, // limit buy 3 lots, -1 ticks off the touch
    {Act::closeFlat, 0, 0, 0}, // C
    {Act::move, 0, -72, 0}, // price -72 ticks
}); }
/* after the close of BTCUSDT on BingX (step 4) the position holds 28 lots; the trader opened 42 after it */
TEST(SimProbe, C52_1543) { probe(1543, {
    {Act::venue, 0, 4, 0}, // BingX
    {Act::fault, 0, 3, 0}, // next place: holdReply
    {Act::ladder, 0, 28, 2}, // ladder buy 28 lots, 2 levels
    {Act::move, 0, -5, 0}, // price -5 ticks
    {Act::closeFlat, 0, 0, 0}, // C
    {Act::wait, 0, 5, 0}, // 5 s pass
}); }
/* after the close of BTCUSDT on Bybit (step 2) the position holds 0 lots; the trader opened 1 after it */
TEST(SimProbe, C53_1554) { probe(1554, {
    {Act::fault, 0, 3, 0}, // next place: holdReply
    {Act::limit, 0, 3, -1}, // limit buy 3 lots, -1 ticks off the touch
    {Act::closeFlat, 0, 0, 0}, // C
    {Act::move, 0, -2, 0}, // price -2 ticks
}); }
/* after the close of BTCUSDT on Bybit (step 3) the position holds 0 lots; the trader opened - */
TEST(SimProbe, C54_1557) { probe(1557, {
}); }
/* after the close of BTCUSDT on Bybit (step 8) the position holds 0 lots; the trader opened 1 after it */
TEST(SimProbe, C55_1566) { probe(1566, {
    {Act::fault, 0, 1, 0}, // next place: lostBefore
    {Act::fault, 0, 3, 0}, // next place: holdReply
    {Act::fault, 0, 2, 0}, // next place: lostAfter
    {Act::fault, 0, 3, 0}, // next place: holdReply
    {Act::ladder, 0, 22, 3}, // ladder buy 22 lots, 3 levels
    {Act::ladder, 1, 23, 3}, // ladder sell 23 lots, 3 levels
    {Act::fault, 0, 3, 5}, // next findOrder: holdReply
    {Act::market, 0, 6, 0}, // market buy 6 lots
    {Act::closeFlat, 0, 0, 0}, // C
    {Act::market, 0, 1, 0}, // market buy 1 lots
}); }
/* after the close of BTCUSDT on Bybit (step 4) the position holds 0 lots; the trader opened 9 after it */
TEST(SimProbe, C56_1592) { probe(1592, {
    {Act::stopText, 0, 23, 0}, // stop-loss 23 ticks for a buy
    {Act::fault, 0, 5, 5}, // next findOrder: readFails
    {Act::fault, 0, 2, 0}, // next place: lostAfter
    {Act::limit, 0, 9, 2}, // limit buy 9 lots, 2 ticks off the touch
    {Act::closeFlat, 0, 0, 0}, // C
    {Act::move, 0, -4, 0}, // price -4 ticks
}); }
/* after the close of BTCUSDT on Bybit (step 11) the position holds 4 lots; the trader opened 0 after it */
TEST(SimProbe, C57_1611) { probe(1611, {
    {Act::fault, 0, 3, 0}, // next place: holdReply
    {Act::fault, 0, 4, 0}, // next place: holdRequest
    {Act::fault, 0, 3, 0}, // next place: holdReply
    {Act::fault, 0, 3, 3}, // next closePosition: holdReply
    {Act::fault, 0, 4, 0}, // next place: holdRequest
    {Act::ladder, 1, 31, 3}, // ladder sell 31 lots, 3 levels
    {Act::market, 0, 4, 0}, // market buy 4 lots
    {Act::market, 0, 7, 0}, // market buy 7 lots
    {Act::cancelAsks, 0, 0, 0}, // V
    {Act::ladder, 0, 32, 3}, // ladder buy 32 lots, 3 levels
    {Act::fault, 0, 6, 6}, // next snapshot: staleRead
    {Act::closeRow, 0, 2, 0}, // Close position row 2
}); }
/* after the close of BTCUSDT on Bybit (step 2) the position holds 1 lots; the trader opened 0 after it */
TEST(SimProbe, C58_1680) { probe(1680, {
    {Act::fault, 0, 4, 0}, // next place: holdRequest
    {Act::limit, 0, 2, -3}, // limit buy 2 lots, -3 ticks off the touch
    {Act::closeFlat, 0, 0, 0}, // C
    {Act::halt, 0, 0, 0}, // loss beyond the daily limit
}); }
/* after the close of BTCUSDT on Bybit (step 5) the position holds 0 lots; the trader opened 5 after it */
TEST(SimProbe, C59_1722) { probe(1722, {
    {Act::fault, 0, 3, 5}, // next findOrder: holdReply
    {Act::fault, 0, 2, 0}, // next place: lostAfter
    {Act::fault, 0, 2, 0}, // next place: lostAfter
    {Act::limit, 0, 9, -2}, // limit buy 9 lots, -2 ticks off the touch
    {Act::market, 0, 7, 0}, // market buy 7 lots
    {Act::closeFlat, 0, 0, 0}, // C
    {Act::wait, 0, 4, 0}, // 4 s pass
}); }
/* after the close of BTCUSDT on Bybit (step 2) the position holds 0 lots; the trader opened 6 after it */
TEST(SimProbe, C60_1775) { probe(1775, {
    {Act::fault, 0, 3, 0}, // next place: holdReply
    {Act::limit, 0, 6, 5}, // limit buy 6 lots, 5 ticks off the touch
    {Act::closeFlat, 0, 0, 0}, // C
    {Act::move, 0, -10, 0}, // price -10 ticks
}); }
/* after the close of BTCUSDT on Bybit (step 4) the position holds -2 lots; the trader opened 0 after it */
TEST(SimProbe, C61_1801) { probe(1801, {
    {Act::limit, 1, 1, 2}, // limit sell 1 lots, 2 ticks off the touch
    {Act::fault, 0, 4, 0}, // next place: holdRequest
    {Act::move, 0, 68, 0}, // price 68 ticks
    {Act::limit, 1, 4, 0}, // limit sell 4 lots, 0 ticks off the touch
    {Act::closeRow, 0, 0, 0}, // Close position row 0
    {Act::cancelAll, 0, 0, 0}, // X
    {Act::move, 0, 7, 0}, // price 7 ticks
}); }
/* after the close of BTCUSDT on Bybit (step 3) the position holds 0 lots; the trader opened 4 after it */
TEST(SimProbe, C62_1808) { probe(1808, {
    {Act::fault, 0, 4, 0}, // next place: holdRequest
    {Act::market, 1, 4, 0}, // market sell 4 lots
    {Act::market, 0, 2, 0}, // market buy 2 lots
    {Act::closeRow, 0, 1, 0}, // Close position row 1
    {Act::market, 0, 4, 0}, // market buy 4 lots
}); }
/* after the close of BTCUSDT on Bybit (step 2) the position holds 0 lots; the trader opened 4 after it */
TEST(SimProbe, C63_1837) { probe(1837, {
    {Act::fault, 0, 4, 3}, // next closePosition: holdRequest
    {Act::closeFlat, 0, 0, 0}, // C
    {Act::closeFlat, 0, 0, 0}, // C
    {Act::market, 0, 4, 0}, // market buy 4 lots
}); }
/* after the close of BTCUSDT on Bybit (step 2) the position holds 0 lots; the trader opened -4 after it */
TEST(SimProbe, C64_1904) { probe(1904, {
    {Act::fault, 0, 3, 0}, // next place: holdReply
    {Act::limit, 1, 9, 0}, // limit sell 9 lots, 0 ticks off the touch
    {Act::closeFlat, 0, 0, 0}, // C
    {Act::move, 0, 53, 0}, // price 53 ticks
}); }
}
