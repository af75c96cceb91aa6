// Paper execution of arbitrage books: fills with slippage and fees, marks, closes, the open
// guard, orphans flattened on an injected clock, and prices taken only from each leg's own
// venue and market.
#include "services/arb/ArbExecution.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vellandor;

namespace {

constexpr Date kT0 = 1'700'000'000.0;

ArbLegSpec legSpec(ExchangeID venue, ArbMarket market, Side side, const QString &symbol = QStringLiteral("BTCUSDT"))
{
    ArbLegSpec s;
    s.venue = venue;
    s.market = market;
    s.symbol = symbol;
    s.side = side;
    s.id = rawValue(venue) + "-" + rawValue(market) + "-" + symbol + "-" + rawValue(side);
    s.qtyHint = 0;
    return s;
}

ArbOpportunity opportunity(std::vector<ArbLegSpec> legs)
{
    ArbOpportunity o;
    o.kind = ArbStrategyKind::cashAndCarry;
    o.symbol = QStringLiteral("BTCUSDT");
    o.legs = std::move(legs);
    o.id = ArbOpportunity::stableID(o.kind, o.symbol, o.legs);
    o.basisBps = 12;
    o.fundingSpreadBps = 1;
    return o;
}

struct Quotes {
    ArbSnapshotMap map;
    Quotes &perp(ExchangeID venue, double mark, double last = 0, double index = 0)
    {
        auto &s = map[venue];
        s.venue = venue;
        ArbPerpQuote q;
        q.symbol = QStringLiteral("BTCUSDT");
        q.mark = mark;
        q.last = last;
        q.index = index;
        q.funding = 0.0001;
        q.updatedAt = kT0;
        s.perps[q.symbol] = q;
        return *this;
    }
    Quotes &spot(ExchangeID venue, double bid, double ask, double last = 0)
    {
        auto &s = map[venue];
        s.venue = venue;
        ArbSpotQuote q;
        q.symbol = QStringLiteral("BTCUSDT");
        q.bid = bid;
        q.ask = ask;
        q.last = last;
        q.updatedAt = kT0;
        s.spots[q.symbol] = q;
        return *this;
    }
    Quotes &dropPerp(ExchangeID venue)
    {
        map[venue].perps.clear();
        return *this;
    }
};

struct Fixture {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(kT0);
    ArbLegStateMachine machine{clock};
    PaperArbExecutor &paper = machine.paper();
};

const ArbLegSpec kSpotBuy = legSpec(ExchangeID::binance, ArbMarket::spot, Side::buy);
const ArbLegSpec kPerpSell = legSpec(ExchangeID::binance, ArbMarket::perp, Side::sell);

} // namespace

TEST(ArbExecution, FillsWithSlippageAndFee)
{
    Fixture f;
    Quotes q;
    q.spot(ExchangeID::binance, 99.99, 100.01).perp(ExchangeID::binance, 100);
    ArbBook book = ArbBook::make(opportunity({kSpotBuy, kPerpSell}), 500, QStringLiteral("BOOK-book"), kT0);
    const ArbBook out = f.paper.open(book, q.map);
    EXPECT_EQ(out, book);
    EXPECT_EQ(book.phase, ArbBookPhase::open);
    ASSERT_TRUE(book.openedAt.has_value());
    EXPECT_EQ(*book.openedAt, kT0);
    const ArbLegRuntime &buy = book.legs[0];
    EXPECT_EQ(buy.phase, ArbLegPhase::filled);
    EXPECT_NEAR(buy.fillPrice, 100.02, 1e-12);
    EXPECT_NEAR(buy.fillQty, 500 / 100.02, 1e-12);
    EXPECT_NEAR(buy.fee, 0.2, 1e-12);
    EXPECT_NEAR(book.legs[1].fillPrice, 99.98, 1e-12);
    EXPECT_NEAR(book.legs[1].fee, 0.2, 1e-12);
    EXPECT_FALSE(book.orphanReason.has_value());
}

TEST(ArbExecution, OpenMarkCloseRealisesToTheCent)
{
    Fixture f;
    Quotes q;
    q.spot(ExchangeID::binance, 100, 100).perp(ExchangeID::binance, 100.12);
    ArbBook book = ArbBook::make(opportunity({kSpotBuy, kPerpSell}), 500, QStringLiteral("BOOK-book"), kT0);
    f.paper.open(book, q.map);
    ASSERT_EQ(book.phase, ArbBookPhase::open);

    // Spot up to 101, perpetual up to 101.05.
    q.spot(ExchangeID::binance, 101, 101).perp(ExchangeID::binance, 101.05);
    f.paper.markToMarket(book, q.map);
    EXPECT_NEAR(book.unrealizedPnL, 0.15, 0.005);
    f.clock->advance(60);
    f.paper.close(book, q.map);
    EXPECT_EQ(book.phase, ArbBookPhase::flat);
    EXPECT_NEAR(book.realizedPnL, -0.25, 0.005); // gain 0.15 less exit fees 0.40
    EXPECT_EQ(book.unrealizedPnL, 0);
    EXPECT_EQ(*book.closedAt, kT0 + 60);
    for (const auto &leg : book.legs)
        EXPECT_EQ(leg.phase, ArbLegPhase::cancelled);
    // Entry fees stay on the legs.
    EXPECT_NEAR(book.legs[0].fee, 0.2, 1e-9);

    // A flat book never changes again; neither does a planned one.
    const ArbBook flat = book;
    f.paper.close(book, q.map);
    f.paper.markToMarket(book, q.map);
    EXPECT_EQ(book, flat);
    ArbBook planned = ArbBook::make(opportunity({kSpotBuy}), 500, QStringLiteral("BOOK-planned"), kT0);
    const ArbBook before = planned;
    f.paper.close(planned, q.map);
    EXPECT_EQ(planned, before);
}

TEST(ArbExecution, ImmediateCloseLosesSlippageAndExitFees)
{
    Fixture f;
    Quotes q;
    q.spot(ExchangeID::binance, 100, 100).perp(ExchangeID::binance, 100.12);
    ArbBook book = ArbBook::make(opportunity({kSpotBuy, kPerpSell}), 500, QStringLiteral("BOOK-book"), kT0);
    f.paper.open(book, q.map);
    f.paper.close(book, q.map);
    EXPECT_NEAR(book.realizedPnL, -0.60, 0.005);
}

TEST(ArbExecution, LegsPricedOnlyAtTheirOwnVenueAndMarket)
{
    struct Case {
        const char *name;
        std::function<void(Quotes &)> quotes;
        std::optional<double> price; // of the Binance perpetual sell leg
    };
    const Case cases[] = {
        {"mark", [](Quotes &q) { q.perp(ExchangeID::binance, 101, 102, 103); }, 101},
        {"last when mark is 0", [](Quotes &q) { q.perp(ExchangeID::binance, 0, 102, 103); }, 102},
        {"index when mark and last are 0", [](Quotes &q) { q.perp(ExchangeID::binance, 0, 0, 103); }, 103},
        {"nothing when all are 0, whatever the spot and other venues say",
         [](Quotes &q) {
             q.perp(ExchangeID::binance, 0, 0, 0).spot(ExchangeID::binance, 100, 100).perp(ExchangeID::okx, 100);
         },
         std::nullopt},
        {"nothing without the venue's perpetual",
         [](Quotes &q) { q.spot(ExchangeID::binance, 100, 100).perp(ExchangeID::okx, 100); }, std::nullopt},
    };
    for (const Case &c : cases) {
        Quotes q;
        c.quotes(q);
        EXPECT_EQ(PaperArbExecutor::markPrice(kPerpSell, q.map), c.price) << c.name;
        Fixture f;
        EXPECT_EQ(f.machine.paperPrice(kPerpSell, q.map), c.price) << c.name;
    }
    // A spot quote with bid 0 is priced at its last, not at half a mid.
    Quotes half;
    half.spot(ExchangeID::binance, 0, 100, 99);
    EXPECT_EQ(PaperArbExecutor::markPrice(kSpotBuy, half.map), 99.0);
}

TEST(ArbExecution, MissingPricesMakeOrphans)
{
    Fixture f;
    // First leg without its own price (other venues and markets have one): nothing fills.
    Quotes q;
    q.perp(ExchangeID::binance, 100).perp(ExchangeID::okx, 100).spot(ExchangeID::okx, 100, 100);
    ArbBook first = ArbBook::make(opportunity({kSpotBuy, kPerpSell}), 500, QStringLiteral("BOOK-first"), kT0);
    f.paper.open(first, q.map);
    EXPECT_EQ(first.phase, ArbBookPhase::orphan);
    EXPECT_EQ(first.orphanReason, QStringLiteral("leg1_fail"));
    EXPECT_EQ(first.legs[0].phase, ArbLegPhase::failed);
    EXPECT_EQ(first.legs[1].phase, ArbLegPhase::planned);
    EXPECT_FALSE(first.openedAt.has_value());

    // Second of three without a price: filled, failed, filled.
    const ArbLegSpec okxBuy = legSpec(ExchangeID::okx, ArbMarket::perp, Side::buy);
    const ArbLegSpec bybitSell = legSpec(ExchangeID::bybit, ArbMarket::perp, Side::sell);
    Quotes three;
    three.spot(ExchangeID::binance, 100, 100).perp(ExchangeID::okx, 100).spot(ExchangeID::bybit, 100, 100);
    ArbBook partial = ArbBook::make(opportunity({kSpotBuy, bybitSell, okxBuy}), 500, QStringLiteral("BOOK-partial"), kT0);
    f.paper.open(partial, three.map);
    EXPECT_EQ(partial.phase, ArbBookPhase::orphan);
    EXPECT_EQ(partial.orphanReason, QStringLiteral("partial_legs"));
    EXPECT_EQ(partial.legs[0].phase, ArbLegPhase::filled);
    EXPECT_EQ(partial.legs[1].phase, ArbLegPhase::failed);
    EXPECT_EQ(partial.legs[1].fillPrice, 0);
    EXPECT_EQ(partial.legs[2].phase, ArbLegPhase::filled);

    // No legs at all.
    ArbBook none = ArbBook::make(opportunity({}), 500, QStringLiteral("BOOK-none"), kT0);
    f.paper.open(none, three.map);
    EXPECT_EQ(none.phase, ArbBookPhase::orphan);
    EXPECT_EQ(none.orphanReason, QStringLiteral("no_legs"));
}

TEST(ArbExecution, LegKeepsItsLastMarkWhenItsPriceGoes)
{
    Fixture f;
    Quotes q;
    q.spot(ExchangeID::binance, 100, 100).perp(ExchangeID::binance, 100).perp(ExchangeID::okx, 50);
    ArbBook book = ArbBook::make(opportunity({kSpotBuy, kPerpSell}), 500, QStringLiteral("BOOK-book"), kT0);
    f.paper.open(book, q.map);
    q.perp(ExchangeID::binance, 99);
    f.paper.markToMarket(book, q.map);
    const double marked = book.unrealizedPnL;
    const double qty = book.legs[1].fillQty;
    const double entry = book.legs[1].fillPrice;
    EXPECT_NEAR(book.legs[1].fillQty * (entry - 99) + book.legs[0].fillQty * (100 - 100.02), marked, 1e-9);

    // The perpetual's quote disappears; the spot on the venue and OKX's perpetual are no stand-ins.
    q.dropPerp(ExchangeID::binance);
    f.paper.markToMarket(book, q.map);
    EXPECT_DOUBLE_EQ(book.unrealizedPnL, marked);
    ASSERT_TRUE(f.paper.lastMark(book.id, book.legs[1].id).has_value());
    f.paper.close(book, q.map);
    const double spotLeg = book.legs[0].fillQty * (100 - 100.02) - 100 * book.legs[0].fillQty * 0.0004;
    const double perpLeg = qty * (entry - 99) - 99 * qty * 0.0004;
    EXPECT_NEAR(book.realizedPnL, spotLeg + perpLeg, 1e-9);
    EXPECT_FALSE(f.paper.lastMark(book.id, book.legs[1].id).has_value());

    // Never marked and never priced since: the fill price is the exit.
    Quotes gone;
    ArbBook other = ArbBook::make(opportunity({kPerpSell}), 500, QStringLiteral("BOOK-other"), kT0);
    PaperArbExecutor fresh(f.clock);
    Quotes once;
    once.perp(ExchangeID::binance, 100);
    fresh.open(other, once.map);
    ArbBook copy = other;
    PaperArbExecutor stranger(f.clock); // knows no marks of this book
    stranger.close(copy, gone.map);
    EXPECT_NEAR(copy.realizedPnL, -std::abs(copy.legs[0].fillPrice * copy.legs[0].fillQty) * 0.0004, 1e-9);
}

TEST(ArbExecution, GuardRefusesInOrder)
{
    auto clock = std::make_shared<ManualClock>(kT0);
    ArbRiskGuard g(clock);
    QSignalSpy reasons(&g, &ArbRiskGuard::haltReasonChanged);
    struct Case {
        const char *name;
        std::function<void(ArbRiskGuard &)> setup;
        double notional;
        int open;
        std::optional<Date> next;
        std::optional<QString> reason;
    };
    const Case cases[] = {
        {"allowed", [](ArbRiskGuard &) {}, 500, 0, std::nullopt, std::nullopt},
        {"exactly the limit", [](ArbRiskGuard &) {}, 5000, 7, std::nullopt, std::nullopt},
        {"above the limit", [](ArbRiskGuard &) {}, 5000.01, 0, std::nullopt, QStringLiteral("max_notional")},
        {"not a number", [](ArbRiskGuard &) {}, std::numeric_limits<double>::quiet_NaN(), 0, std::nullopt,
         QStringLiteral("max_notional")},
        {"eight open before the notional", [](ArbRiskGuard &) {}, 9999, 8, std::nullopt, QStringLiteral("max_books")},
        {"halted even with nothing open", [](ArbRiskGuard &r) { r.setHaltOpens(true); }, 500, 0, std::nullopt,
         QStringLiteral("halted")},
        {"window off: settlement in 2 min passes", [](ArbRiskGuard &) {}, 500, 0, kT0 + 120, std::nullopt},
        {"window on: 2 min away", [](ArbRiskGuard &r) { r.setEnforceFundingBlackout(true); }, 500, 0, kT0 + 120,
         QStringLiteral("funding_window")},
        {"window on: 5 min away", [](ArbRiskGuard &r) { r.setEnforceFundingBlackout(true); }, 500, 0, kT0 + 300,
         std::nullopt},
        {"window on: settlement past", [](ArbRiskGuard &r) { r.setEnforceFundingBlackout(true); }, 500, 0, kT0 - 60,
         std::nullopt},
        {"window of 60 min still ends at 30", [](ArbRiskGuard &r) {
             r.setEnforceFundingBlackout(true);
             r.setFundingBlackoutMinutes(60);
         }, 500, 0, kT0 + 45 * 60, std::nullopt},
    };
    for (const Case &c : cases) {
        ArbRiskGuard guard(clock);
        c.setup(guard);
        EXPECT_EQ(guard.allowsOpen(c.notional, c.open, c.next), !c.reason.has_value()) << c.name;
        EXPECT_EQ(guard.haltReason(), c.reason) << c.name;
    }
    // A success clears the reason of an earlier refusal, and notifies only when it held one.
    EXPECT_FALSE(g.allowsOpen(6000, 0, std::nullopt));
    EXPECT_EQ(reasons.count(), 1);
    EXPECT_TRUE(g.allowsOpen(100, 0, std::nullopt));
    EXPECT_FALSE(g.haltReason().has_value());
    EXPECT_EQ(reasons.count(), 2);
    EXPECT_TRUE(g.allowsOpen(100, 0, std::nullopt));
    EXPECT_EQ(reasons.count(), 2);
}

TEST(ArbExecution, TickMarksAndFlattensOrphansAfterFifteenSeconds)
{
    Fixture f;
    Quotes q;
    q.spot(ExchangeID::binance, 100, 100);
    std::vector<ArbBook> books;
    books.push_back(ArbBook::make(opportunity({kSpotBuy, kPerpSell}), 500, QStringLiteral("B1"), kT0));
    f.paper.open(books[0], q.map);
    ASSERT_EQ(books[0].phase, ArbBookPhase::orphan);
    const Date filledAt = books[0].legs[0].updatedAt;

    q.spot(ExchangeID::binance, 102, 102);
    f.clock->set(filledAt + 15);
    f.machine.tick(books, q.map);
    EXPECT_EQ(books[0].phase, ArbBookPhase::orphan) << "exactly 15 s is not yet too long";
    EXPECT_NEAR(books[0].unrealizedPnL, books[0].legs[0].fillQty * (102 - 100.02), 1e-9);

    f.clock->set(filledAt + 15.001);
    f.machine.tick(books, q.map);
    EXPECT_EQ(books[0].phase, ArbBookPhase::flat);
    EXPECT_EQ(books[0].closedAt, filledAt + 15.001);
    EXPECT_EQ(books[0].unrealizedPnL, 0);
    EXPECT_NEAR(books[0].realizedPnL, books[0].legs[0].fillQty * (102 - 100.02 - 102 * 0.0004), 1e-9);
    EXPECT_EQ(books[0].legs[1].phase, ArbLegPhase::failed);

    // An open book is only marked, however old.
    books.push_back(ArbBook::make(opportunity({kSpotBuy}), 500, QStringLiteral("B2"), kT0));
    f.paper.open(books[1], q.map);
    f.clock->advance(3600);
    f.machine.tick(books, q.map);
    EXPECT_EQ(books[1].phase, ArbBookPhase::open);
}
