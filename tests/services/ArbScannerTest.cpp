// The opportunity scanner: each strategy from hand-made quotes, the filters, the ranking rule
// around its tolerance, and a randomized run over many snapshot sets.
#include "services/arb/ArbScanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

using namespace vellandor;

namespace {

constexpr Date kNow = 1'700'000'000.0;
constexpr double W = 365.0 / 7.0;

ArbPerpQuote perp(const QString &symbol, double price, std::optional<double> funding, Date at = kNow,
                  std::optional<Date> next = std::nullopt)
{
    ArbPerpQuote q;
    q.symbol = symbol;
    q.mark = price;
    q.index = price;
    q.last = price;
    q.funding = funding;
    q.nextFunding = next;
    q.updatedAt = at;
    return q;
}

ArbSpotQuote spot(const QString &symbol, double bid, double ask, double last = 0, Date at = kNow)
{
    ArbSpotQuote q;
    q.symbol = symbol;
    q.bid = bid;
    q.ask = ask;
    q.last = last;
    q.updatedAt = at;
    return q;
}

// Snapshots built venue by venue.
struct Market {
    ArbSnapshotMap map;
    Market &perpAt(ExchangeID venue, ArbPerpQuote q)
    {
        auto &s = map[venue];
        s.venue = venue;
        s.perps[q.symbol] = q;
        return *this;
    }
    Market &spotAt(ExchangeID venue, ArbSpotQuote q)
    {
        auto &s = map[venue];
        s.venue = venue;
        s.spots[q.symbol] = q;
        return *this;
    }
};

ArbScanConfig defaults()
{
    ArbScanConfig c;
    c.minNetApr = 0.05;
    c.minBasisBps = 8;
    c.minFundingSpreadBps = 1.5;
    c.feeRatePerLeg = 0.0004;
    c.slipBps = 2;
    c.maxDataAge = 90;
    c.fundingIntervalHours = 8;
    return c;
}

const std::vector<ExchangeID> kAll{ExchangeID::binance, ExchangeID::bybit, ExchangeID::okx, ExchangeID::bitget,
                                   ExchangeID::bingx};
const QStringList kBTC{QStringLiteral("BTCUSDT")};

std::vector<ArbOpportunity> scan(const Market &m, const ArbScanConfig &c = defaults(), const QStringList &symbols = kBTC)
{
    return ArbScanner::scan(m.map, symbols, kAll, c, kNow);
}

std::vector<ArbOpportunity> ofKind(const std::vector<ArbOpportunity> &list, ArbStrategyKind kind)
{
    std::vector<ArbOpportunity> out;
    std::copy_if(list.begin(), list.end(), std::back_inserter(out), [&](const auto &o) { return o.kind == kind; });
    return out;
}

QStringList legIDs(const ArbOpportunity &o)
{
    QStringList ids;
    for (const auto &l : o.legs)
        ids << l.id;
    return ids;
}

} // namespace

TEST(ArbScanner, FundingCarryUnhedgedAndHedged)
{
    // One venue paying +0.01 % per 8 h, no spot: gross 0.1095, cost 0.0006 × W.
    Market m;
    m.perpAt(ExchangeID::binance, perp("BTCUSDT", 100, 0.0001, kNow, kNow + 3600));
    auto list = scan(m);
    ASSERT_EQ(list.size(), 1u);
    const ArbOpportunity &o = list[0];
    EXPECT_EQ(o.kind, ArbStrategyKind::fundingCarry);
    EXPECT_NEAR(o.grossApr, 0.1095, 1e-12);
    EXPECT_NEAR(o.netApr, 0.1095 - 0.0006 * W, 1e-12);
    EXPECT_NEAR(o.netApr, 0.0782142857, 1e-9);
    EXPECT_NEAR(o.score, 0.55 * o.netApr, 1e-12);
    EXPECT_EQ(legIDs(o), QStringList{"binance-perp-BTCUSDT-sell"});
    EXPECT_EQ(o.legs[0].side, Side::sell);
    EXPECT_EQ(o.legs[0].qtyHint, 0);
    EXPECT_EQ(o.note, QStringLiteral("Binance fund +0.0100%"));
    EXPECT_EQ(o.id, QStringLiteral("fundingCarry-BTCUSDT-binance-perp-BTCUSDT-sell"));
    EXPECT_EQ(o.fundingSpreadBps, 0.0001 * 10000);
    EXPECT_EQ(o.basisBps, 0);
    ASSERT_TRUE(o.nextEventAt.has_value());
    EXPECT_EQ(*o.nextEventAt, kNow + 3600);
    EXPECT_EQ(o.staleAt, kNow + 30);

    // A spot on the same venue hedges it: two legs, double cost, net 0.0469 < 0.05: dropped.
    m.spotAt(ExchangeID::binance, spot("BTCUSDT", 100, 100));
    EXPECT_TRUE(scan(m).empty());
    auto lower = defaults();
    lower.minNetApr = 0.04;
    list = ofKind(scan(m, lower), ArbStrategyKind::fundingCarry);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_NEAR(list[0].netApr, 0.1095 - 0.0012 * W, 1e-12);
    EXPECT_NEAR(list[0].score, 0.9 * list[0].netApr, 1e-12);
    EXPECT_EQ(legIDs(list[0]), (QStringList{"binance-perp-BTCUSDT-sell", "binance-spot-BTCUSDT-buy"}));

    // A negative rate buys the perpetual and sells the spot.
    Market neg;
    neg.perpAt(ExchangeID::bybit, perp("BTCUSDT", 100, -0.0002)).spotAt(ExchangeID::bybit, spot("BTCUSDT", 99.99, 100.01));
    list = ofKind(scan(neg), ArbStrategyKind::fundingCarry);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(legIDs(list[0]), (QStringList{"bybit-perp-BTCUSDT-buy", "bybit-spot-BTCUSDT-sell"}));
    EXPECT_DOUBLE_EQ(list[0].fundingSpreadBps, -2);
    EXPECT_EQ(list[0].note, QStringLiteral("Bybit fund -0.0200%"));
}

TEST(ArbScanner, CashAndCarry)
{
    // Perp 100.12 over spot 100: 12 bp of basis, short the dear perpetual, long spot.
    Market m;
    m.perpAt(ExchangeID::okx, perp("BTCUSDT", 100.12, 0.0001, kNow, kNow + 60)).spotAt(ExchangeID::okx, spot("BTCUSDT", 99.9, 100.1));
    auto list = ofKind(scan(m), ArbStrategyKind::cashAndCarry);
    ASSERT_EQ(list.size(), 1u);
    const ArbOpportunity &o = list[0];
    const double basis = 0.12 / 100 * 10000;
    EXPECT_NEAR(o.basisBps, basis, 1e-9);
    EXPECT_NEAR(o.netApr, basis / 10000 * W + 0.1095 - 0.0012 * W, 1e-12);
    EXPECT_NEAR(o.grossApr, basis / 10000 * W + 0.1095, 1e-12);
    EXPECT_NEAR(o.score, 0.85 * o.netApr - 0.0001 * basis, 1e-12);
    EXPECT_EQ(legIDs(o), (QStringList{"okx-spot-BTCUSDT-buy", "okx-perp-BTCUSDT-sell"}));
    EXPECT_EQ(o.note, QStringLiteral("OKX basis 12.0 bps"));
    EXPECT_NEAR(o.fundingSpreadBps, 1, 1e-12);

    // Perp below spot with positive funding: long the perpetual pays funding, so it counts against.
    Market under;
    under.perpAt(ExchangeID::okx, perp("BTCUSDT", 99.8766, 0.0001)).spotAt(ExchangeID::okx, spot("BTCUSDT", 100, 100));
    list = ofKind(scan(under), ArbStrategyKind::cashAndCarry);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(legIDs(list[0]), (QStringList{"okx-spot-BTCUSDT-sell", "okx-perp-BTCUSDT-buy"}));
    EXPECT_NEAR(list[0].netApr, 12.34 / 10000 * W - 0.1095 - 0.0012 * W, 1e-9);
    EXPECT_EQ(list[0].note, QStringLiteral("OKX basis -12.3 bps"));

    // Below the net minimum but with 10 bp of basis (≥ 8): kept by the basis rule.
    Market thin;
    thin.perpAt(ExchangeID::bitget, perp("BTCUSDT", 100.1, 0)).spotAt(ExchangeID::bitget, spot("BTCUSDT", 100, 100));
    list = scan(thin);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].kind, ArbStrategyKind::cashAndCarry);
    EXPECT_LT(list[0].netApr, 0);

    // 7 bp is below the basis threshold: nothing.
    Market small;
    small.perpAt(ExchangeID::bitget, perp("BTCUSDT", 100.07, 0)).spotAt(ExchangeID::bitget, spot("BTCUSDT", 100, 100));
    EXPECT_TRUE(ofKind(scan(small), ArbStrategyKind::cashAndCarry).empty());
}

TEST(ArbScanner, CrossFunding)
{
    // Bybit pays 3 bp, OKX 1 bp, same price: short Bybit, long OKX.
    Market m;
    m.perpAt(ExchangeID::bybit, perp("BTCUSDT", 100, 0.0003, kNow, kNow + 900))
        .perpAt(ExchangeID::okx, perp("BTCUSDT", 100, 0.0001, kNow, kNow + 600));
    auto list = scan(m);
    auto xf = ofKind(list, ArbStrategyKind::crossFunding);
    ASSERT_EQ(xf.size(), 1u);
    const ArbOpportunity &o = xf[0];
    EXPECT_EQ(legIDs(o), (QStringList{"okx-perp-BTCUSDT-buy", "bybit-perp-BTCUSDT-sell"}));
    EXPECT_NEAR(o.fundingSpreadBps, 2, 1e-9);
    EXPECT_NEAR(o.grossApr, 3 * 0.0002 * 365, 1e-12);
    EXPECT_NEAR(o.netApr, 0.219 - 0.0012 * W, 1e-12);
    EXPECT_NEAR(o.score, 0.8 * o.netApr, 1e-12);
    EXPECT_EQ(o.note, QString::fromUtf8("Bybit\u2212OKX Δfund"));
    EXPECT_EQ(*o.nextEventAt, kNow + 600);
    EXPECT_EQ(o.id, QStringLiteral("crossFunding-BTCUSDT-okx-perp-BTCUSDT-buy|bybit-perp-BTCUSDT-sell"));

    // Both carries and the cross trade, best net first.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].id, QStringLiteral("fundingCarry-BTCUSDT-bybit-perp-BTCUSDT-sell"));
    EXPECT_EQ(list[1].kind, ArbStrategyKind::crossFunding);
    EXPECT_EQ(list[2].id, QStringLiteral("fundingCarry-BTCUSDT-okx-perp-BTCUSDT-sell"));

    // A price gap is charged 365/3 times a year: 2 bp of gap take 0.0002 × 365/3 off the net,
    // 10 bp take enough to drop it.
    Market gap;
    gap.perpAt(ExchangeID::bybit, perp("BTCUSDT", 100.02, 0.0003)).perpAt(ExchangeID::okx, perp("BTCUSDT", 100, 0.0001));
    xf = ofKind(scan(gap), ArbStrategyKind::crossFunding);
    ASSERT_EQ(xf.size(), 1u);
    EXPECT_NEAR(xf[0].basisBps, 2, 1e-9);
    EXPECT_NEAR(xf[0].netApr, 0.219 - 0.0012 * W - 0.0002 * 365 / 3, 1e-12);
    EXPECT_NEAR(xf[0].score, 0.8 * xf[0].netApr - 0.002 * 2, 1e-12);
    gap.perpAt(ExchangeID::bybit, perp("BTCUSDT", 100.1, 0.0003));
    EXPECT_TRUE(ofKind(scan(gap), ArbStrategyKind::crossFunding).empty());

    // A net of about 0.03 passes the builder's half threshold but not the final filter.
    Market weak;
    const double d = (0.03 + 0.0012 * W) / 1095;
    weak.perpAt(ExchangeID::bybit, perp("BTCUSDT", 100, d)).perpAt(ExchangeID::okx, perp("BTCUSDT", 100, 1e-12));
    auto c = defaults();
    c.minFundingSpreadBps = 0.5;
    EXPECT_TRUE(ofKind(scan(weak, c), ArbStrategyKind::crossFunding).empty());
    c.minNetApr = 0.029;
    EXPECT_EQ(ofKind(scan(weak, c), ArbStrategyKind::crossFunding).size(), 1u);
}

TEST(ArbScanner, FundingBasisCombo)
{
    // Spot on Binance, highest funding on Bybit, lowest on OKX: three legs.
    Market m;
    m.spotAt(ExchangeID::binance, spot("BTCUSDT", 100, 100))
        .perpAt(ExchangeID::bybit, perp("BTCUSDT", 100.1, 0.0003, kNow, kNow + 120))
        .perpAt(ExchangeID::okx, perp("BTCUSDT", 100, -0.0001));
    auto combos = ofKind(scan(m), ArbStrategyKind::fundingBasisCombo);
    ASSERT_EQ(combos.size(), 1u);
    const ArbOpportunity &o = combos[0];
    EXPECT_EQ(legIDs(o), (QStringList{"binance-spot-BTCUSDT-buy", "bybit-perp-BTCUSDT-sell", "okx-perp-BTCUSDT-buy"}));
    EXPECT_NEAR(o.basisBps, 10, 1e-9);
    EXPECT_NEAR(o.fundingSpreadBps, 4, 1e-9);
    const double gross = 1095 * (0.0003 + 0.0002) + 0.001 * W;
    EXPECT_NEAR(o.grossApr, gross, 1e-12);
    EXPECT_NEAR(o.netApr, gross - 0.0018 * W, 1e-12);
    EXPECT_NEAR(o.score, 0.75 * o.netApr - 0.06, 1e-12);
    EXPECT_EQ(o.note, QStringLiteral("combo 3 legs"));
    EXPECT_EQ(*o.nextEventAt, kNow + 120);

    // The lowest funding on the spot venue: two legs (still credited half the spread).
    Market two;
    two.spotAt(ExchangeID::binance, spot("BTCUSDT", 100, 100))
        .perpAt(ExchangeID::binance, perp("BTCUSDT", 100, -0.0001))
        .perpAt(ExchangeID::bybit, perp("BTCUSDT", 100.1, 0.0003));
    combos = ofKind(scan(two), ArbStrategyKind::fundingBasisCombo);
    ASSERT_EQ(combos.size(), 1u);
    EXPECT_EQ(legIDs(combos[0]), (QStringList{"binance-spot-BTCUSDT-buy", "bybit-perp-BTCUSDT-sell"}));
    EXPECT_NEAR(combos[0].netApr, gross - 0.0012 * W, 1e-12);
    EXPECT_EQ(combos[0].note, QStringLiteral("combo 2 legs"));

    // The spot side is the highest mid; equal mids keep the first venue.
    Market mids;
    mids.spotAt(ExchangeID::binance, spot("BTCUSDT", 99.9, 99.9))
        .spotAt(ExchangeID::okx, spot("BTCUSDT", 100, 100))
        .spotAt(ExchangeID::bitget, spot("BTCUSDT", 100, 100))
        .perpAt(ExchangeID::bybit, perp("BTCUSDT", 100.1, 0.0003));
    combos = ofKind(scan(mids), ArbStrategyKind::fundingBasisCombo);
    ASSERT_EQ(combos.size(), 1u);
    EXPECT_EQ(combos[0].legs[0].id, QStringLiteral("okx-spot-BTCUSDT-buy"));
}

TEST(ArbScanner, FiltersFreshnessBlacklistUnknownFunding)
{
    auto one = [](ArbPerpQuote q) {
        Market m;
        m.perpAt(ExchangeID::binance, q);
        return scan(m).size();
    };
    // Exactly maxDataAge old is used, a millisecond more is not; a future stamp counts as fresh.
    EXPECT_EQ(one(perp("BTCUSDT", 100, 0.0001, kNow - 90)), 1u);
    EXPECT_EQ(one(perp("BTCUSDT", 100, 0.0001, kNow - 90.001)), 0u);
    EXPECT_EQ(one(perp("BTCUSDT", 100, 0.0001, kNow + 500)), 1u);
    // Zero, unknown and non-numeric rates give no carry.
    EXPECT_EQ(one(perp("BTCUSDT", 100, 0)), 0u);
    EXPECT_EQ(one(perp("BTCUSDT", 100, std::nullopt)), 0u);
    EXPECT_EQ(one(perp("BTCUSDT", 100, std::numeric_limits<double>::quiet_NaN())), 0u);
    EXPECT_EQ(one(perp("BTCUSDT", 100, std::numeric_limits<double>::infinity())), 0u);

    // A spot with bid, ask and last all 0 is ignored, so no hedge leg and no basis trade.
    Market zero;
    zero.perpAt(ExchangeID::binance, perp("BTCUSDT", 100.5, 0.0001)).spotAt(ExchangeID::binance, spot("BTCUSDT", 0, 0, 0));
    auto list = scan(zero);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].legs.size(), 1u);

    // Blacklist: exact and case-sensitive.
    Market m;
    m.perpAt(ExchangeID::binance, perp("BTCUSDT", 100, 0.0003)).perpAt(ExchangeID::okx, perp("BTCUSDT", 100, 0.0001));
    auto c = defaults();
    c.blacklist.insert(QStringLiteral("btcusdt"));
    EXPECT_FALSE(scan(m, c).empty());
    c.blacklist.insert(QStringLiteral("BTCUSDT"));
    EXPECT_TRUE(scan(m, c).empty());

    // A rate not fetched yet takes no part anywhere: no cross trade, no basis trade, no combo
    // against it, though its prices are there.
    Market unknown;
    unknown.perpAt(ExchangeID::binance, perp("BTCUSDT", 100.2, 0.0004))
        .perpAt(ExchangeID::okx, perp("BTCUSDT", 100.5, std::nullopt))
        .spotAt(ExchangeID::okx, spot("BTCUSDT", 100, 100));
    list = scan(unknown);
    for (const auto &o : list)
        for (const auto &l : o.legs)
            EXPECT_FALSE(l.id.startsWith(QLatin1String("okx-perp"))) << qPrintable(o.id);
    EXPECT_TRUE(ofKind(list, ArbStrategyKind::crossFunding).empty());
    EXPECT_TRUE(ofKind(list, ArbStrategyKind::cashAndCarry).empty());

    // A venue that is not scanned contributes nothing; symbols come out upper-cased.
    Market lower;
    lower.perpAt(ExchangeID::bingx, perp("ethusdt", 100, 0.0003));
    EXPECT_TRUE(ArbScanner::scan(lower.map, {"ethusdt"}, {ExchangeID::binance}, defaults(), kNow).empty());
    list = ArbScanner::scan(lower.map, {"ethusdt"}, kAll, defaults(), kNow);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].symbol, QStringLiteral("ETHUSDT"));
    EXPECT_EQ(list[0].id, QStringLiteral("fundingCarry-ETHUSDT-bingx-perp-ETHUSDT-sell"));
}

TEST(ArbScanner, ZeroFundingIntervalLeavesOnlyBasis)
{
    Market m;
    m.perpAt(ExchangeID::binance, perp("BTCUSDT", 100.3, 0.0005))
        .spotAt(ExchangeID::binance, spot("BTCUSDT", 100, 100))
        .perpAt(ExchangeID::okx, perp("BTCUSDT", 100.3, -0.0005));
    auto c = defaults();
    c.fundingIntervalHours = 0;
    const auto list = scan(m, c);
    EXPECT_TRUE(ofKind(list, ArbStrategyKind::fundingCarry).empty());
    EXPECT_TRUE(ofKind(list, ArbStrategyKind::crossFunding).empty());
    const auto cc = ofKind(list, ArbStrategyKind::cashAndCarry);
    ASSERT_EQ(cc.size(), 1u);
    EXPECT_NEAR(cc[0].netApr, 0.003 * W - 0.0012 * W, 1e-9);
}

namespace {

ArbOpportunity opp(const QString &id, double net, double score)
{
    ArbOpportunity o;
    o.id = id;
    o.netApr = net;
    o.score = score;
    return o;
}

QStringList ids(const std::vector<ArbOpportunity> &list)
{
    QStringList out;
    for (const auto &o : list)
        out << o.id;
    return out;
}

} // namespace

TEST(ArbScanner, RankingAroundTheTolerance)
{
    struct Case {
        const char *name;
        double netA, scoreA, netB, scoreB;
        QStringList expected; // a is generated first
    };
    const Case cases[] = {
        {"clearly higher net first", 0.10, 0.0, 0.20, 1.0, {"b", "a"}},
        {"1e-10 apart: score decides", 0.1, 0.5, 0.1 + 1e-10, 0.1, {"a", "b"}},
        {"5e-10 apart: score decides", 0.1 + 5e-10, 0.1, 0.1, 0.5, {"b", "a"}},
        {"2e-9 apart: net decides", 0.1, 0.9, 0.1 + 2e-9, 0.1, {"b", "a"}},
        {"equal nets, higher score first", 0.3, 0.1, 0.3, 0.2, {"b", "a"}},
        {"equal nets and scores: generation order", 0.3, 0.2, 0.3, 0.2, {"a", "b"}},
        {"1e-10 apart, equal scores: generation order", 0.3 + 1e-10, 0.2, 0.3, 0.2, {"a", "b"}},
    };
    for (const Case &c : cases) {
        std::vector<ArbOpportunity> list{opp("a", c.netA, c.scoreA), opp("b", c.netB, c.scoreB)};
        ArbScanner::rank(list);
        EXPECT_EQ(ids(list), c.expected) << c.name;
    }

    // A pair within the tolerance is ordered by score wherever it sits on the number line: no
    // quantisation boundary splits it.
    for (int k = 0; k < 2000; ++k) {
        const double base = 0.05 + k * 3.7e-10;
        std::vector<ArbOpportunity> list{opp("a", base, 0.1), opp("b", base + 1e-10, 0.05), opp("c", base - 5e-9, 9)};
        ArbScanner::rank(list);
        ASSERT_EQ(ids(list), (QStringList{"a", "b", "c"})) << k;
    }

    // Values not numbers go last in their order; everything else is kept.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<ArbOpportunity> list{opp("n1", nan, 1), opp("x", 0.1, 0), opp("n2", 0.5, nan), opp("y", 0.2, 0)};
    ArbScanner::rank(list);
    EXPECT_EQ(ids(list), (QStringList{"y", "x", "n1", "n2"}));
}

namespace {

// Adjacent entries of a ranked list: either the first has the higher net by more than the
// tolerance, or the two lie in one run and the first has the score at least as high.
void expectRanked(const std::vector<ArbOpportunity> &list)
{
    for (std::size_t i = 1; i < list.size(); ++i) {
        const auto &a = list[i - 1];
        const auto &b = list[i];
        ASSERT_TRUE(a.netApr - b.netApr > ArbScanner::rankTolerance || a.score >= b.score)
            << a.netApr << " " << a.score << " / " << b.netApr << " " << b.score;
        ASSERT_GE(a.netApr, b.netApr - 1e-6);
    }
}

} // namespace

TEST(ArbScanner, RankingRandomNearTies)
{
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<int> size(0, 60), step(0, 12), pick(0, 9);
    for (int round = 0; round < 2000; ++round) {
        std::vector<ArbOpportunity> list;
        const int n = size(rng);
        for (int i = 0; i < n; ++i)
            list.push_back(opp(QString::number(i), 0.1 + step(rng) * 0.6e-9, pick(rng) * 0.01));
        auto ranked = list;
        ArbScanner::rank(ranked);
        ASSERT_EQ(ranked.size(), list.size());
        expectRanked(ranked);
        // A permutation: every id once.
        QStringList a = ids(list), b = ids(ranked);
        a.sort();
        b.sort();
        ASSERT_EQ(a, b);
    }
}

TEST(ArbScanner, RandomSnapshotsNeverYieldNaNOrDisorder)
{
    std::mt19937_64 rng(20261216);
    std::uniform_real_distribution<double> unit(0, 1);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const QStringList symbols{"BTCUSDT", "ETHUSDT", "SOLUSDT", "btcusdt"};
    // Mostly sensible numbers, with zeros, negatives, huge, tiny and non-finite values mixed in.
    auto price = [&](double around) {
        const double r = unit(rng);
        if (r < 0.04) return 0.0;
        if (r < 0.06) return -around;
        if (r < 0.07) return nan;
        if (r < 0.08) return inf;
        if (r < 0.09) return 1e300;
        if (r < 0.10) return 1e-300;
        return around * (1 + (unit(rng) - 0.5) * 0.01);
    };
    auto rate = [&]() -> std::optional<double> {
        const double r = unit(rng);
        if (r < 0.1) return std::nullopt;
        if (r < 0.15) return 0.0;
        if (r < 0.16) return nan;
        if (r < 0.17) return -inf;
        if (r < 0.30) return 0.0001; // equal rates on several venues make exact and near ties
        if (r < 0.40) return 0.0001 + 1e-13;
        return (unit(rng) - 0.4) * 0.002;
    };
    std::size_t produced = 0;
    for (int round = 0; round < 10000; ++round) {
        Market m;
        for (ExchangeID venue : kAll) {
            if (unit(rng) < 0.2)
                continue;
            for (const QString &s : symbols) {
                const double base = s.startsWith(QLatin1String("ETH")) ? 3000 : 100;
                if (unit(rng) < 0.8) {
                    auto q = perp(s, price(base), rate(), kNow - unit(rng) * 120);
                    q.last = price(base);
                    q.index = price(base);
                    if (unit(rng) < 0.5)
                        q.nextFunding = kNow + unit(rng) * 28800;
                    m.perpAt(venue, q);
                }
                if (unit(rng) < 0.7)
                    m.spotAt(venue, spot(s, price(base), price(base), price(base), kNow - unit(rng) * 120));
            }
        }
        auto c = defaults();
        if (unit(rng) < 0.2) {
            c.minNetApr = unit(rng) < 0.5 ? -1 : 0;
            c.minBasisBps = unit(rng) * 10;
            c.minFundingSpreadBps = 0;
            c.fundingIntervalHours = unit(rng) < 0.3 ? 0 : 1 + unit(rng) * 8;
        }
        const auto list = ArbScanner::scan(m.map, symbols, kAll, c, kNow);
        produced += list.size();
        for (const auto &o : list) {
            ASSERT_TRUE(std::isfinite(o.netApr) && std::isfinite(o.grossApr) && std::isfinite(o.score)
                        && std::isfinite(o.basisBps) && std::isfinite(o.fundingSpreadBps))
                << qPrintable(o.id);
            ASSERT_FALSE(o.legs.empty());
            ASSERT_EQ(o.id, ArbOpportunity::stableID(o.kind, o.symbol, o.legs));
            for (const auto &l : o.legs)
                ASSERT_EQ(l.id, ArbLegSpec::makeID(l.venue, l.market, l.symbol, l.side));
        }
        expectRanked(list);
    }
    EXPECT_GT(produced, 10000u); // the run exercised the builders, not only the filters
}
