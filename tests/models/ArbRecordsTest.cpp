#include "models/ArbRecords.h"

#include "services/L10n.h"

#include <gtest/gtest.h>

#include <set>

using namespace vellandor;

namespace {

ArbLegSpec leg(ExchangeID venue, ArbMarket market, const char *symbol, Side side)
{
    const QString s = QString::fromLatin1(symbol);
    return ArbLegSpec{ArbLegSpec::makeID(venue, market, s, side), venue, market, s, side, 0};
}

} // namespace

TEST(ArbRecords, EnumerationsRawValuesAndTextKeys)
{
    EXPECT_EQ(rawValue(ArbMarket::perp), "perp");
    EXPECT_EQ(textKey(ArbMarket::spot), "arb.market.spot");
    EXPECT_EQ(textKey(ArbStrategyKind::cashAndCarry), "arb.kind.cashAndCarry");
    EXPECT_EQ(textKey(ArbBookPhase::leg1Sent), "arb.phase.leg1Sent");
    EXPECT_EQ(fromRaw<ArbLegPhase>(QStringLiteral("cancelled")), ArbLegPhase::cancelled);
    EXPECT_FALSE(fromRaw<ArbBookPhase>(QStringLiteral("Open")).has_value());
    const auto kinds = allCases<ArbStrategyKind>();
    ASSERT_EQ(kinds.size(), 4u);
    EXPECT_EQ(kinds.front(), ArbStrategyKind::fundingCarry);
    EXPECT_EQ(kinds.back(), ArbStrategyKind::fundingBasisCombo);
    // Every raw value maps back to its case (the raw values double as persisted keys).
    for (ArbBookPhase p : allCases<ArbBookPhase>())
        EXPECT_EQ(fromRaw<ArbBookPhase>(rawValue(p)), p);

    // Every case that names itself in a text has that text in every language.
    QStringList keys;
    for (ArbMarket m : allCases<ArbMarket>())
        keys << textKey(m);
    for (ArbStrategyKind k : allCases<ArbStrategyKind>())
        keys << textKey(k);
    for (ArbBookPhase p : allCases<ArbBookPhase>())
        keys << textKey(p);
    for (const QString &key : keys)
        for (AppLanguage lang : {AppLanguage::en, AppLanguage::zhHans, AppLanguage::ru})
            EXPECT_NE(L10n::t(key, lang), key) << key.toStdString();
    EXPECT_EQ(L10n::t(textKey(ArbStrategyKind::crossFunding), AppLanguage::en), "X-Fund");
}

TEST(ArbRecords, StableIdJoinsKindSymbolAndLegIds)
{
    const auto buy = leg(ExchangeID::binance, ArbMarket::perp, "btcusdt", Side::buy);
    const auto sell = leg(ExchangeID::okx, ArbMarket::perp, "BTCUSDT", Side::sell);
    EXPECT_EQ(sell.id, "okx-perp-BTCUSDT-sell");
    EXPECT_EQ(buy.id, "binance-perp-BTCUSDT-buy"); // the leg id upper-cases its symbol
    EXPECT_EQ(ArbOpportunity::stableID(ArbStrategyKind::crossFunding, QStringLiteral("btcusdt"), {buy, sell}),
              "crossFunding-BTCUSDT-binance-perp-BTCUSDT-buy|okx-perp-BTCUSDT-sell");
    // Another order is another id; leg ids are copied unchanged.
    EXPECT_EQ(ArbOpportunity::stableID(ArbStrategyKind::crossFunding, QStringLiteral("BTCUSDT"), {sell, buy}),
              "crossFunding-BTCUSDT-okx-perp-BTCUSDT-sell|binance-perp-BTCUSDT-buy");
    ArbLegSpec odd = buy;
    odd.id = QStringLiteral("x-lower");
    EXPECT_EQ(ArbOpportunity::stableID(ArbStrategyKind::fundingCarry, QStringLiteral("eth"), {odd}),
              "fundingCarry-ETH-x-lower");
    EXPECT_EQ(ArbOpportunity::stableID(ArbStrategyKind::fundingCarry, QStringLiteral("BTCUSDT"), {}),
              "fundingCarry-BTCUSDT-");
}

TEST(ArbRecords, MatrixCellIdentityIgnoresNumbers)
{
    ArbMatrixCell a{ExchangeID::okx, QStringLiteral("BTCUSDT"), 0.0001, 3, 65000, 64990, std::nullopt, true};
    ArbMatrixCell b = a;
    b.funding = std::nullopt;
    b.basisBps = -2;
    EXPECT_EQ(a.id(), "okx-BTCUSDT");
    EXPECT_EQ(a.id(), b.id());
    EXPECT_NE(a, b);
    // An unknown rate is not a rate of 0.
    b = a;
    b.funding = 0.0;
    ArbMatrixCell c = a;
    c.funding = std::nullopt;
    EXPECT_NE(b, c);
}

TEST(ArbRecords, NewBookIsPlannedWithOnePlannedLegPerSpec)
{
    ArbOpportunity opp;
    opp.kind = ArbStrategyKind::cashAndCarry;
    opp.symbol = QStringLiteral("BTCUSDT");
    opp.legs = {leg(ExchangeID::bybit, ArbMarket::spot, "BTCUSDT", Side::buy),
                leg(ExchangeID::bybit, ArbMarket::perp, "BTCUSDT", Side::sell)};
    opp.id = ArbOpportunity::stableID(opp.kind, opp.symbol, opp.legs);
    opp.basisBps = 12.5;
    opp.fundingSpreadBps = 1.25;

    const ArbBook book = ArbBook::make(opp, 1000, QStringLiteral("ID-1"), 1'700'000'000.5);
    EXPECT_EQ(book.id, "ID-1");
    EXPECT_EQ(book.phase, ArbBookPhase::planned);
    EXPECT_EQ(book.opportunity, opp);
    ASSERT_EQ(book.legs.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(book.legs[i].id, opp.legs[i].id);
        EXPECT_EQ(book.legs[i].spec, opp.legs[i]);
        EXPECT_EQ(book.legs[i].phase, ArbLegPhase::planned);
        EXPECT_EQ(book.legs[i].fillPrice, 0);
        EXPECT_EQ(book.legs[i].fillQty, 0);
        EXPECT_EQ(book.legs[i].fee, 0);
        EXPECT_EQ(book.legs[i].updatedAt, 1'700'000'000.5);
    }
    EXPECT_EQ(book.entryBasisBps, 12.5);
    EXPECT_EQ(book.entryFundingSpreadBps, 1.25);
    EXPECT_EQ(book.notional, 1000);
    EXPECT_EQ(book.realizedPnL, 0);
    EXPECT_FALSE(book.openedAt || book.closedAt || book.orphanReason);

    // The UUID form: 36 characters, upper-case hexadecimal and hyphens; a fresh one each time.
    const ArbBook fresh = ArbBook::make(opp, 10);
    EXPECT_EQ(fresh.id.size(), 36);
    EXPECT_EQ(fresh.id, fresh.id.toUpper());
    EXPECT_NE(fresh.id, ArbBook::make(opp, 10).id);
    EXPECT_EQ(fresh.legs[0].updatedAt, fresh.legs[1].updatedAt);

    ArbOpportunity none = opp;
    none.legs.clear();
    EXPECT_TRUE(ArbBook::make(none, 10).legs.empty());
}

TEST(ArbRecords, ReferencePriceAndSpotMidFallBack)
{
    struct PerpCase {
        double mark, last, index, want;
    } perps[] = {{101, 99, 98, 101}, {0, 99, 98, 99}, {0, 0, 5, 5}, {-1, -2, -3, -3}};
    for (const auto &c : perps)
        EXPECT_EQ((ArbPerpQuote{QString(), c.mark, c.index, c.last, std::nullopt, std::nullopt, 0}.referencePrice()),
                  c.want);
    struct SpotCase {
        double bid, ask, last, want;
    } spots[] = {{99, 101, 7, 100}, {0, 101, 100, 100}, {99, 0, 100, 100}, {0, 0, 0, 0}};
    for (const auto &c : spots)
        EXPECT_EQ((ArbSpotQuote{QString(), c.bid, c.ask, c.last, 0}.mid()), c.want);
}

TEST(ArbRecords, FundingTextShowsUnknownAsDash)
{
    EXPECT_EQ(fundingText(0.0001), "+0.0100%");
    EXPECT_EQ(fundingText(-0.000025), "-0.0025%");
    EXPECT_EQ(fundingText(0.0), "0.0000%");
    EXPECT_EQ(fundingText(-0.0000000004), "0.0000%");
    EXPECT_EQ(fundingText(std::nullopt), QString(QChar(0x2014)));
}
