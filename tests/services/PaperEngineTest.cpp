#include "services/PaperEngine.h"

#include <gtest/gtest.h>
#include <cmath>
#include <map>

using namespace vellandor;

namespace {

const Instrument &btc() { static const Instrument i = Instrument::named(QStringLiteral("BTCUSDT"), {}); return i; }
const Instrument &eth() { static const Instrument i = Instrument::named(QStringLiteral("ETHUSDT"), {}); return i; }

OrderRequest request(Side side, OrderType type, double qty, std::optional<double> price = std::nullopt,
                     const QString &symbol = QStringLiteral("BTCUSDT"))
{
    OrderRequest r;
    r.symbol = symbol;
    r.side = side;
    r.type = type;
    r.qty = qty;
    r.price = price;
    return r;
}

OrderRequest market(Side side, double qty) { return request(side, OrderType::market, qty); }

class PaperEngineTest : public ::testing::Test {
protected:
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<PaperEngine> e = make(10000);

    std::unique_ptr<PaperEngine> make(double equity, std::uint64_t seed = 7)
    {
        return std::make_unique<PaperEngine>(btc(), equity, std::make_shared<RandomSource>(seed), clock);
    }

    // One public feed pass with the given sides and (optionally) a mark and last price.
    void feed(std::vector<BookLevel> bids, std::vector<BookLevel> asks, double mark = 0, double last = 0)
    {
        OrderBook b;
        b.bids = std::move(bids);
        b.asks = std::move(asks);
        b.ts = clock->now();
        Ticker t;
        t.mark = mark;
        t.last = last;
        e->applyMarket(b, t);
    }

    // Opens a position of `qty` at `px` with one market order against a one-level book.
    void open(Side side, double qty, double px, OrderRequest r = {})
    {
        if (side == Side::buy)
            feed({{px - 1, 10}}, {{px, qty}});
        else
            feed({{px, qty}}, {{px + 1, 10}});
        r.symbol = QStringLiteral("BTCUSDT");
        r.side = side;
        r.type = OrderType::market;
        r.qty = qty;
        const Order o = e->place(r);
        ASSERT_EQ(o.status, OrderStatus::filled);
    }

    Position pos(const QString &symbol = QStringLiteral("BTCUSDT"))
    {
        auto p = e->position(symbol);
        EXPECT_TRUE(p.has_value()) << symbol.toStdString();
        return p.value_or(Position{});
    }

    void expectRejected(const std::function<void()> &f, const QString &text)
    {
        try {
            f();
            ADD_FAILURE() << "no refusal, expected " << text.toStdString();
        } catch (const ExchangeError &err) {
            EXPECT_EQ(err.kind(), ExchangeError::Kind::rejected);
            EXPECT_EQ(err.payload(), text);
        }
    }
};

// ---- simulated market ------------------------------------------------------------------------

TEST_F(PaperEngineTest, SimulatedBookAroundTheMid)
{
    // Find a seed whose first drawn spread is two ticks.
    for (std::uint64_t seed = 1; seed < 50; ++seed) {
        auto engine = make(10000, seed);
        const auto &b = engine->book();
        ASSERT_EQ(b.bids.size(), 18u);
        ASSERT_EQ(b.asks.size(), 18u);
        if (std::abs(b.asks[0].price - b.bids[0].price - 0.2) > 1e-9)
            continue;
        EXPECT_NEAR(b.bids[0].price, 95249.9, 1e-9);
        EXPECT_NEAR(b.asks[0].price, 95250.1, 1e-9);
        EXPECT_NEAR(b.bids[17].price, 95249.9 - 1.7, 1e-9);
        for (size_t i = 1; i < 18; ++i) {
            EXPECT_NEAR(b.bids[i - 1].price - b.bids[i].price, 0.1, 1e-9);
            EXPECT_NEAR(b.asks[i].price - b.asks[i - 1].price, 0.1, 1e-9);
            EXPECT_GE(b.bids[i].qty, 0.001);
        }
        EXPECT_GT(b.bids[0].qty, 0.3);
        EXPECT_FALSE(engine->usingLiveMarket());
        EXPECT_EQ(engine->ticker().last, 95250.0);
        EXPECT_EQ(engine->snapshot().status, QString::fromUtf8("Paper matching engine · simulated book"));
        return;
    }
    FAIL() << "no seed drew a two-tick spread";
}

// The index is a price like the mark, or none: a new engine, before its first pass has marked
// anything, shows no index rather than 0.02 % of the price (which read as a basis of +499,900 %).
TEST_F(PaperEngineTest, TheIndexIsNeverAFractionOfThePrice)
{
    const auto indexBesideMark = [](const Ticker &t) {
        return t.index == 0 || (t.mark > 0 && std::abs(t.index - t.mark) / t.mark < 0.001);
    };
    auto fresh = make(10000);
    EXPECT_TRUE(indexBesideMark(fresh->ticker())) << fresh->ticker().index << " beside " << fresh->ticker().mark;
    fresh->tick();
    EXPECT_GT(fresh->ticker().index, 0);
    EXPECT_TRUE(indexBesideMark(fresh->ticker())) << fresh->ticker().index << " beside " << fresh->ticker().mark;
    fresh->reset(btc(), 5000);
    EXPECT_TRUE(indexBesideMark(fresh->ticker())) << fresh->ticker().index << " beside " << fresh->ticker().mark;
}

TEST_F(PaperEngineTest, MidIsHeldAtTenTicks)
{
    Instrument tiny = btc();
    tiny.symbol = QStringLiteral("TINYUSDT");
    tiny.paperStart = 1.0;
    PaperEngine engine(tiny, 10000, std::make_shared<RandomSource>(3), clock);
    bool atFloor = false;
    for (int i = 0; i < 3000; ++i) {
        engine.tick();
        ASSERT_GE(engine.mid(), 1.0 - 1e-9);
        atFloor = atFloor || std::abs(engine.mid() - 1.0) < 1e-9;
    }
    EXPECT_TRUE(atFloor);
}

TEST_F(PaperEngineTest, SameSeedReplaysExactly)
{
    auto run = [&](std::uint64_t seed) {
        auto c = std::make_shared<ManualClock>();
        PaperEngine engine(btc(), 10000, std::make_shared<RandomSource>(seed), c);
        RandomSource dice(seed + 1);
        for (int i = 0; i < 400; ++i) {
            c->advance(0.18);
            engine.tick();
            if (dice.chance(0.2)) {
                auto r = request(dice.chance(0.5) ? Side::buy : Side::sell,
                                 dice.chance(0.5) ? OrderType::market : OrderType::limit, 0.01,
                                 engine.mid() + dice.uniform(-3, 3));
                try { engine.place(r); } catch (const ExchangeError &) {}
            }
        }
        return engine.snapshot();
    };
    const auto a = run(11), b = run(11);
    EXPECT_EQ(a.book, b.book);
    EXPECT_EQ(a.ticker, b.ticker);
    EXPECT_EQ(a.positions, b.positions);
    EXPECT_EQ(a.orders, b.orders);
    EXPECT_EQ(a.fills, b.fills);
    EXPECT_EQ(a.balance, b.balance);
    EXPECT_FALSE(a.fills.empty());
    EXPECT_NE(run(12).book, a.book);
}

TEST_F(PaperEngineTest, InstrumentChangeRestartsThePricePath)
{
    open(Side::buy, 0.01, 95000); // gives the engine a BTC last price
    e->tick();
    const double btcLast = e->ticker().last;
    e->setInstrument(eth());
    EXPECT_EQ(e->mid(), 3180.0);
    EXPECT_EQ(e->ticker().last, btcLast);
    EXPECT_NEAR(e->book().mid(), 3180.0, 0.011);
    EXPECT_EQ(e->high(), 3180.0);
    e->tick();
    EXPECT_EQ(e->ticker().last, btcLast);
    EXPECT_LT(e->high(), 3300.0) << "the BTC last price must not become ETH's 24h high";
    EXPECT_LT(std::abs(e->ticker().change24h), 0.1);

    // The first ETH fill gives ETH its own last price.
    const Order ethFill = e->place(request(Side::buy, OrderType::market, 0.1, std::nullopt, QStringLiteral("ETHUSDT")));
    ASSERT_EQ(ethFill.status, OrderStatus::filled);
    EXPECT_EQ(e->ticker().last, e->fills().back().price);
    EXPECT_NEAR(e->ticker().last, 3180.0, 5.0);
    EXPECT_EQ(e->currentLast(), e->ticker().last);

    // Same symbol with another tick size keeps the market.
    const double mid = e->mid();
    Instrument finer = eth();
    finer.tickSize = 0.001;
    e->setInstrument(finer);
    EXPECT_EQ(e->mid(), mid);
}

TEST_F(PaperEngineTest, ResetStartsANewSession)
{
    open(Side::buy, 0.01, 95000);
    e->place(request(Side::buy, OrderType::limit, 0.01, 90000));
    e->setLeverage(5);
    feed({{94999.9, 5}}, {{95000.1, 5}}, 95000, 95000.5);
    const Ticker before = e->ticker();
    e->reset(eth(), 2000);
    EXPECT_TRUE(e->usingLiveMarket());
    EXPECT_EQ(e->ticker().last, before.last);
    EXPECT_EQ(e->ticker().mark, before.mark);
    EXPECT_TRUE(e->positions().empty());
    EXPECT_TRUE(e->workingOrders().empty());
    EXPECT_TRUE(e->fills().empty());
    EXPECT_EQ(e->sessionPnl(), 0.0);
    EXPECT_EQ(e->balance().equity, 2000.0);
    EXPECT_EQ(e->balance().available, 2000.0);
    EXPECT_EQ(e->instrument().symbol, QStringLiteral("ETHUSDT"));
    EXPECT_EQ(e->mid(), 3180.0);
    EXPECT_EQ(e->leverage(), 5);
    EXPECT_EQ(e->volume(), 0.0);
}

// ---- public feed -----------------------------------------------------------------------------

TEST_F(PaperEngineTest, FeedReplacesOnlyNonEmptySidesAndCopiesUsableTicker)
{
    feed({{99, 1}}, {{101, 1}}, 100.5, 100.2);
    EXPECT_TRUE(e->usingLiveMarket());
    EXPECT_EQ(e->mid(), 100.0);
    EXPECT_EQ(e->ticker().last, 100.2);
    EXPECT_EQ(e->snapshot().status, QString::fromUtf8("Paper matching · live public book"));

    // An empty ask side keeps the previous asks; bad levels are dropped.
    OrderBook b;
    b.bids = {{std::nan(""), 3}, {98, 2}, {97, 0}};
    Ticker t;
    t.last = std::numeric_limits<double>::infinity();
    t.high24h = 120;
    t.low24h = 80;
    t.change24h = 0.05;
    t.funding = std::nan("");
    e->applyMarket(b, t);
    ASSERT_EQ(e->book().bids.size(), 1u);
    EXPECT_EQ(e->book().bids[0], (BookLevel{98, 2}));
    EXPECT_EQ(e->book().asks[0], (BookLevel{101, 1}));
    EXPECT_EQ(e->ticker().last, 100.2);
    EXPECT_EQ(e->ticker().high24h, 120.0);
    EXPECT_EQ(e->ticker().low24h, 80.0);
    EXPECT_EQ(e->ticker().change24h, 0.05);
    EXPECT_EQ(e->ticker().funding, 0.0) << "copied from the first pass, not the unreadable one";
    EXPECT_EQ(e->high(), 95250.0); // widened by the feed's high, never narrowed
    EXPECT_EQ(e->low(), 80.0);
    EXPECT_EQ(e->ticker().mark, 99.5); // marking uses the book's mid
}

// ---- order entry and matching ----------------------------------------------------------------

TEST_F(PaperEngineTest, MarketOrderWalksTheBookAndDropsTheRemainder)
{
    feed({{99, 5}}, {{100, 0.4}, {101, 0.3}});
    const Order o = e->place(market(Side::buy, 1.0));
    EXPECT_EQ(o.status, OrderStatus::partial);
    EXPECT_EQ(o.message, QString::fromUtf8("Partial — remainder cancelled (market)"));
    EXPECT_NEAR(o.filledQty, 0.7, 1e-12);
    ASSERT_EQ(e->fills().size(), 1u);
    EXPECT_NEAR(e->fills()[0].price, 100.428571428571, 1e-9);
    EXPECT_FALSE(e->fills()[0].isMaker);
    EXPECT_TRUE(e->book().asks.empty());
    EXPECT_NEAR(pos().qty, 0.7, 1e-12);
    EXPECT_TRUE(e->workingOrders().empty());
    EXPECT_TRUE(o.id.startsWith(QStringLiteral("P-")));
    EXPECT_EQ(o.id.size(), 10);
    EXPECT_EQ(o.clientId.size(), 36);
    for (const QString &text : {o.id.mid(2), o.clientId.left(8), e->fills()[0].id.left(8)})
        for (QChar ch : text)
            EXPECT_TRUE((ch >= u'0' && ch <= u'9') || (ch >= u'A' && ch <= u'F')) << text.toStdString();
    EXPECT_NE(o.clientId.left(8), o.id.mid(2)) << "the client id is another UUID";
    EXPECT_EQ(e->fills()[0].id.size(), 36);

    // Nothing left on the ask side: the next market buy finds no liquidity.
    const Order none = e->place(market(Side::buy, 0.1));
    EXPECT_EQ(none.status, OrderStatus::rejected);
    EXPECT_EQ(none.message, QStringLiteral("No liquidity"));
    EXPECT_EQ(e->fills().size(), 1u);
}

struct CrossCase {
    const char *name;
    Side side;
    double price, qty;
    std::vector<BookLevel> opposite;
    double takerQty, takerPrice;
    double restingQty; // 0: nothing rests
    std::vector<BookLevel> bookAfter;
};

TEST_F(PaperEngineTest, CrossingLimitTakesOnlyLevelsWithinItsPrice)
{
    const CrossCase cases[] = {
        {"whole at once", Side::buy, 105, 0.5, {{100, 0.4}, {101, 0.3}}, 0.5, 100.2, 0, {{101, 0.2}}},
        {"rest beyond limit", Side::buy, 100.5, 1.0, {{100, 0.1}, {200, 1.0}}, 0.1, 100, 0.9, {{200, 1.0}}},
        {"sell mirror", Side::sell, 99.5, 1.0, {{100, 0.3}, {99.5, 0.2}, {99, 5}}, 0.5, 99.8, 0.5, {{99, 5}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        e = make(10000);
        if (c.side == Side::buy)
            feed({{50, 1}}, c.opposite);
        else
            feed(c.opposite, {{300, 1}});
        const Order o = e->place(request(c.side, OrderType::limit, c.qty, c.price));
        ASSERT_EQ(e->fills().size(), 1u);
        EXPECT_NEAR(e->fills()[0].qty, c.takerQty, 1e-12);
        EXPECT_NEAR(e->fills()[0].price, c.takerPrice, 1e-9);
        EXPECT_FALSE(e->fills()[0].isMaker);
        const auto &after = c.side == Side::buy ? e->book().asks : e->book().bids;
        ASSERT_EQ(after.size(), c.bookAfter.size());
        for (size_t i = 0; i < after.size(); ++i) {
            EXPECT_EQ(after[i].price, c.bookAfter[i].price);
            EXPECT_NEAR(after[i].qty, c.bookAfter[i].qty, 1e-12);
        }
        if (c.restingQty == 0) {
            EXPECT_EQ(o.status, OrderStatus::filled);
            EXPECT_TRUE(e->workingOrders().empty());
        } else {
            EXPECT_EQ(o.status, OrderStatus::partial);
            ASSERT_EQ(e->workingOrders().size(), 1u);
            const Order &w = e->workingOrders()[0];
            EXPECT_EQ(w.price, c.price);
            EXPECT_NEAR(w.qty - w.filledQty, c.restingQty, 1e-12);
            // It never fills worse than its limit.
            for (const auto &f : e->fills())
                EXPECT_TRUE(c.side == Side::buy ? f.price <= c.price : f.price >= c.price);
        }
    }
}

// A price the ticket rounded to the tick and the same price read from the venue's book differ in
// their last binary digits (64000.1 rounded on a 0.1 tick is 64000.100000000006): they are one
// price. A sell at the best bid, a buy at the best ask, and a trigger at either, trade at once.
TEST_F(PaperEngineTest, APriceRoundedToTheTickMeetsTheSamePriceFromTheBook)
{
    const double bid = QByteArray("64000.1").toDouble();
    const double ask = QByteArray("64000.2").toDouble();
    ASSERT_NE(roundToTick(bid, 0.1), bid) << "the case needs a price whose rounding differs";
    struct Case {
        const char *name;
        Side side;
        OrderType type;
        double price;
        double fillPrice;
    };
    const Case cases[] = {
        {"sell limit at the bid", Side::sell, OrderType::limit, roundToTick(bid, 0.1), bid},
        {"buy limit at the ask", Side::buy, OrderType::limit, roundToTick(ask, 0.1), ask},
        {"buy trigger at the bid", Side::buy, OrderType::trigger, roundToTick(bid, 0.1), ask},
        {"sell trigger at the ask", Side::sell, OrderType::trigger, roundToTick(ask, 0.1), bid},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        e = make(100000);
        feed({{bid, 1}}, {{ask, 1}});
        e->place(request(c.side, c.type, 0.1, c.price));
        ASSERT_EQ(e->fills().size(), 1u);
        EXPECT_NEAR(e->fills()[0].price, c.fillPrice, 1e-6);
        EXPECT_TRUE(e->workingOrders().empty());
    }
}

TEST_F(PaperEngineTest, RestingRemainderFillsAsMakerAtItsTurn)
{
    feed({{99.5, 1}}, {{100, 0.1}, {200, 1.0}});
    e->place(request(Side::buy, OrderType::limit, 1.0, 100.5));
    feed({}, {{100.5, 0.01}});
    EXPECT_TRUE(e->workingOrders().empty());
    ASSERT_EQ(e->fills().size(), 2u);
    EXPECT_NEAR(e->fills()[1].qty, 0.9, 1e-12);
    EXPECT_TRUE(e->fills()[1].isMaker);
    EXPECT_NEAR(pos().qty, 1.0, 1e-12);
    EXPECT_NEAR(pos().entry, (0.1 * 100 + 0.9 * 100.5), 1e-9);
}

TEST_F(PaperEngineTest, RestingLimitFillsWholeAsMakerWhenReached)
{
    feed({{98, 1}}, {{100, 1}});
    const Order o = e->place(request(Side::buy, OrderType::limit, 1.0, 99));
    EXPECT_EQ(o.status, OrderStatus::new_);
    ASSERT_EQ(e->workingOrders().size(), 1u);
    feed({}, {{99, 0.05}});
    EXPECT_TRUE(e->workingOrders().empty());
    ASSERT_EQ(e->fills().size(), 1u);
    const Fill &f = e->fills()[0];
    EXPECT_EQ(f.qty, 1.0);
    EXPECT_EQ(f.price, 99.0);
    EXPECT_TRUE(f.isMaker);
    EXPECT_NEAR(f.fee, 99 * 0.0002, 1e-12);
    EXPECT_EQ(e->book().asks[0].qty, 0.05) << "a maker fill leaves the book alone";
    EXPECT_EQ(e->ticker().last, 99.0);
}

TEST_F(PaperEngineTest, LimitWithoutPriceUsesLastRoundedToTick)
{
    feed({{98, 1}}, {{102, 1}}, 0, 100.04);
    const Order o = e->place(request(Side::buy, OrderType::limit, 0.1));
    EXPECT_EQ(o.price, 100.0);
    EXPECT_EQ(o.status, OrderStatus::new_);
}

TEST_F(PaperEngineTest, TriggerInsideTheSpreadFiresAtPlacement)
{
    feed({{99, 1}}, {{101, 1}});
    const Order o = e->place(request(Side::buy, OrderType::trigger, 0.5, 100));
    EXPECT_EQ(o.status, OrderStatus::new_);
    EXPECT_TRUE(e->workingOrders().empty());
    ASSERT_EQ(e->fills().size(), 1u);
    EXPECT_EQ(e->fills()[0].price, 101.0);
    EXPECT_EQ(e->fills()[0].orderId, o.id);
}

TEST_F(PaperEngineTest, TriggerFiresWhenTheReferenceCrossesIt)
{
    struct Case { Side side; double from, to; double fillPrice; };
    const Case cases[] = {
        {Side::buy, 98, 101, 101.1},  {Side::sell, 98, 101, 100.9},
        {Side::buy, 102, 99, 99.1},   {Side::sell, 102, 99, 98.9},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.side) << " " << c.from << "->" << c.to);
        e = make(10000);
        feed({{c.from - 0.1, 5}}, {{c.from + 0.1, 5}}, 0, c.from);
        e->place(request(c.side, OrderType::trigger, 0.2, 100));
        ASSERT_EQ(e->workingOrders().size(), 1u) << "not touched yet";
        EXPECT_EQ(e->prevTriggerRef(), c.from);
        feed({{c.to - 0.1, 5}}, {{c.to + 0.1, 5}}, 0, c.to);
        EXPECT_TRUE(e->workingOrders().empty());
        ASSERT_EQ(e->fills().size(), 1u);
        EXPECT_NEAR(e->fills()[0].price, c.fillPrice, 1e-9);
    }
}

TEST_F(PaperEngineTest, EntryRefusals)
{
    feed({{99, 1}}, {{101, 1}});
    expectRejected([&] { e->place(request(Side::buy, OrderType::trigger, 0.1, 0.0)); },
                   QStringLiteral("Trigger price required"));
    expectRejected([&] { e->place(request(Side::buy, OrderType::limit, 0.1, std::nan(""))); },
                   QStringLiteral("Invalid price"));
    EXPECT_TRUE(e->workingOrders().empty());
    EXPECT_TRUE(e->fills().empty());

    const Order tiny = e->place(request(Side::buy, OrderType::limit, 0.0004, 90));
    EXPECT_EQ(tiny.qty, 0.001);

    for (double step : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        Instrument broken = btc();
        broken.qtyStep = step;
        e->reset(broken, 10000);
        expectRejected([&] { e->place(market(Side::buy, 1)); }, QStringLiteral("Quantity too small"));
    }
}

TEST_F(PaperEngineTest, MarginCheckAndReduceOnlyBypass)
{
    e = make(10);
    // A short of 0.001 at 95250 uses 9.525 of the 10.
    open(Side::sell, 0.001, 95250);
    feed({{95249.9, 5}}, {{95250.1, 5}});
    expectRejected([&] { e->place(market(Side::buy, 0.01)); }, QStringLiteral("Insufficient margin"));
    EXPECT_EQ(e->fills().size(), 1u);
    auto r = market(Side::buy, 0.01);
    r.reduceOnly = true;
    const Order o = e->place(r);
    EXPECT_EQ(o.status, OrderStatus::filled);
    EXPECT_EQ(o.qty, 0.001) << "a reduce-only order is trimmed to the position";
    EXPECT_TRUE(e->positions().empty());
}

// 50 bought at 100 at 1x on 10,000 (5,000 of margin), then the price falls to 60: equity is
// about 8,000 with 5,000 tied up, so about 3,000 is free. The open loss is not free money: an
// order that opens or adds is margined against what is left, while the part of an order that
// only closes the position needs none.
TEST_F(PaperEngineTest, MarginIsCheckedAgainstEquityLessTheMarginInUse)
{
    const double fee = 50 * 100 * PaperEngine::takerFee;
    const auto losingLong = [&] {
        e = make(10000);
        e->setLeverage(1);
        open(Side::buy, 50, 100);
        feed({{59.9, 500}}, {{60.1, 500}}, 60);
    };
    losingLong();
    const Balance b = e->balance();
    EXPECT_NEAR(b.equity, 10000 - fee - 2000, 1e-6);
    EXPECT_NEAR(b.usedMargin, 5000, 1e-9);
    EXPECT_NEAR(b.available, b.equity - b.usedMargin, 1e-9);
    EXPECT_NEAR(b.available, 3000 - fee, 1e-6);

    struct Case {
        const char *what;
        Side side;
        OrderType type;
        double qty;
        std::optional<double> price;
        bool reduceOnly;
        bool accepted;
    };
    const Case cases[] = {
        {"70 more at market needs 4,200", Side::buy, OrderType::market, 70, {}, false, false},
        {"70 more resting at 60 needs 4,200", Side::buy, OrderType::limit, 70, 60.0, false, false},
        {"70 more on a trigger at 65 needs 4,550", Side::buy, OrderType::trigger, 70, 65.0, false, false},
        {"49 more resting at 60 needs 2,940", Side::buy, OrderType::limit, 49, 60.0, false, true},
        {"the whole long reduce-only", Side::sell, OrderType::market, 50, {}, true, true},
        {"the whole long by a plain sell", Side::sell, OrderType::market, 50, {}, false, true},
        {"a plain sell turning it into a short of 49 (2,940)", Side::sell, OrderType::market, 99, {}, false, true},
        {"a plain sell turning it into a short of 70 (4,200)", Side::sell, OrderType::market, 120, {}, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        losingLong();
        auto r = request(c.side, c.type, c.qty, c.price);
        r.reduceOnly = c.reduceOnly;
        std::optional<QString> refusal;
        Order o;
        try {
            o = e->place(r);
        } catch (const ExchangeError &err) {
            refusal = err.payload();
        }
        if (!c.accepted) {
            EXPECT_EQ(refusal, QStringLiteral("Insufficient margin"));
            EXPECT_EQ(e->fills().size(), 1u);
            EXPECT_TRUE(e->workingOrders().empty());
            EXPECT_NEAR(pos().qty, 50, 1e-9);
            continue;
        }
        ASSERT_FALSE(refusal) << refusal->toStdString();
        EXPECT_NE(o.status, OrderStatus::rejected);
        // Never more margin in use than the equity holds once the order stands.
        EXPECT_LE(e->balance().usedMargin, e->balance().equity);
    }
}

TEST_F(PaperEngineTest, CancelRefusesUnknownIdsAndCancelsBySide)
{
    feed({{99, 1}}, {{101, 1}});
    auto trailing = request(Side::buy, OrderType::limit, 0.1, 95);
    trailing.trailingSLOffset = 5;
    const Order a = e->place(trailing);
    const Order b = e->place(request(Side::buy, OrderType::trigger, 0.1, 110));
    const Order c = e->place(request(Side::sell, OrderType::limit, 0.1, 105));
    e->cancel(a.id);
    expectRejected([&] { e->cancel(a.id); }, QStringLiteral("Unknown order"));
    e->cancelBySide(Side::buy);
    ASSERT_EQ(e->workingOrders().size(), 1u);
    EXPECT_EQ(e->workingOrders()[0].id, c.id);
    e->cancelAll();
    EXPECT_TRUE(e->workingOrders().empty());
    (void)b;
}

TEST_F(PaperEngineTest, SnapshotOrdering)
{
    feed({{99, 1000}}, {{101, 1000}});
    for (int i = 0; i < 45; ++i) {
        clock->advance(1);
        e->place(market(i % 2 ? Side::sell : Side::buy, 0.01));
    }
    std::vector<QString> ids;
    for (int i = 0; i < 3; ++i) {
        clock->advance(1);
        ids.push_back(e->place(request(Side::buy, OrderType::limit, 0.01, 90 - i)).id);
    }
    const auto s = e->snapshot();
    ASSERT_EQ(s.fills.size(), 40u);
    EXPECT_EQ(s.fills.front(), e->fills().back());
    EXPECT_EQ(s.fills.back(), e->fills()[5]);
    ASSERT_EQ(s.orders.size(), 3u);
    EXPECT_EQ(s.orders[0].id, ids[2]);
    EXPECT_EQ(s.orders[2].id, ids[0]);
    EXPECT_TRUE(s.trades.empty());
    EXPECT_EQ(s.connection, ConnectionState::connected);

    // Positions come sorted by symbol, whatever order they opened in.
    e = make(10000);
    e->setInstrument(eth());
    feed({{3179, 5}}, {{3181, 5}});
    e->place(request(Side::buy, OrderType::market, 0.1, std::nullopt, QStringLiteral("ETHUSDT")));
    e->setInstrument(btc());
    open(Side::sell, 0.01, 95000);
    ASSERT_EQ(e->positions().size(), 2u);
    ASSERT_EQ(e->positions()[0].symbol, QStringLiteral("ETHUSDT"));
    const auto sorted = e->snapshot();
    ASSERT_EQ(sorted.positions.size(), 2u);
    EXPECT_EQ(sorted.positions[0].symbol, QStringLiteral("BTCUSDT"));
    EXPECT_EQ(sorted.positions[1].symbol, QStringLiteral("ETHUSDT"));
}

// One pass runs resting limits, then triggers, then protective exits, then marking.
TEST_F(PaperEngineTest, PassOrderRestingTriggersExitsMarking)
{
    // A resting fill moves the last price, and the trigger check that follows sees it: the
    // reference goes from 100 to 99 and crosses the trigger at 99.5.
    feed({{99.9, 5}}, {{100.1, 5}}, 0, 100);
    e->place(request(Side::buy, OrderType::limit, 0.1, 99));
    const Order trig = e->place(request(Side::sell, OrderType::trigger, 0.1, 99.5));
    ASSERT_EQ(e->workingOrders().size(), 2u);
    feed({{98.9, 5}}, {{99, 5}});
    EXPECT_TRUE(e->workingOrders().empty());
    ASSERT_EQ(e->fills().size(), 2u);
    EXPECT_TRUE(e->fills()[0].isMaker);
    EXPECT_EQ(e->fills()[1].orderId, trig.id);
    EXPECT_FALSE(e->fills()[1].isMaker);

    // A trigger that opens a position whose stop the price is already through is closed by the
    // exits of the same pass (its fill marks the position at the book's mid, 100.5).
    e = make(10000);
    feed({{99.7, 5}}, {{99.9, 5}}, 0, 99.8);
    auto r = request(Side::buy, OrderType::trigger, 0.2, 100);
    r.stopLoss = 100.55;
    e->place(r);
    ASSERT_EQ(e->workingOrders().size(), 1u);
    feed({{100.4, 5}}, {{100.6, 5}}, 0, 100.5);
    EXPECT_TRUE(e->workingOrders().empty());
    ASSERT_EQ(e->fills().size(), 2u) << "the trigger's fill and the stop's exit";
    EXPECT_TRUE(e->positions().empty());
    EXPECT_EQ(e->fills()[1].side, Side::sell);
    EXPECT_EQ(e->fills()[1].price, 100.4) << "the exit fills at the book";
    EXPECT_FALSE(e->fills()[1].isMaker);

    // Without a fill in the pass the exits read the feed's mark (94, through the stop at 95),
    // not the book's mid (96) that the marking sets afterwards.
    e = make(10000);
    OrderRequest withStop;
    withStop.stopLoss = 95;
    open(Side::buy, 1.0, 100, withStop);
    feed({{95.9, 5}}, {{96.1, 5}}, 94);
    EXPECT_TRUE(e->positions().empty());
    EXPECT_EQ(e->fills().back().price, 95.9);
    EXPECT_EQ(e->ticker().mark, 96.0) << "marking comes last";
}

// ---- positions and account -------------------------------------------------------------------

TEST_F(PaperEngineTest, FillsBookIntoPositions)
{
    // Realised profit on a partial reduce.
    open(Side::buy, 1.0, 100);
    const double before = e->sessionPnl();
    feed({{110, 0.4}}, {{111, 1}});
    e->place(market(Side::sell, 0.4));
    EXPECT_NEAR(e->sessionPnl() - before, 4.0 - 0.4 * 110 * PaperEngine::takerFee, 1e-9);
    EXPECT_NEAR(pos().qty, 0.6, 1e-12);
    EXPECT_EQ(pos().entry, 100.0);
    EXPECT_NEAR(pos().realized, 4.0, 1e-9);

    // The mirror: a short 1.0 at 100 bought back 0.4 at 90 realises +4.0.
    e = make(10000);
    open(Side::sell, 1.0, 100);
    const double shortBefore = e->sessionPnl();
    feed({{89, 1}}, {{90, 0.4}});
    e->place(market(Side::buy, 0.4));
    EXPECT_NEAR(e->sessionPnl() - shortBefore, 4.0 - 0.4 * 90 * PaperEngine::takerFee, 1e-9);
    EXPECT_NEAR(pos().qty, 0.6, 1e-12);
    EXPECT_EQ(pos().side, Side::sell);
    EXPECT_EQ(pos().entry, 100.0);

    // Averaging.
    e = make(10000);
    open(Side::buy, 1.0, 100);
    open(Side::buy, 1.0, 110);
    EXPECT_EQ(pos().qty, 2.0);
    EXPECT_NEAR(pos().entry, 105, 1e-9);
}

TEST_F(PaperEngineTest, SellLargerThanLongTurnsItUnlessReduceOnly)
{
    struct Case { bool reduceOnly; double filled; bool shortLeft; };
    for (const Case c : {Case{false, 1.5, true}, Case{true, 1.0, false}}) {
        SCOPED_TRACE(c.reduceOnly);
        e = make(10000);
        open(Side::buy, 1.0, 100);
        const double before = e->sessionPnl();
        feed({{90, 5}}, {{91, 5}});
        auto r = market(Side::sell, 1.5);
        r.reduceOnly = c.reduceOnly;
        r.takeProfit = 80;
        r.stopLoss = 95;
        e->place(r);
        const Fill &f = e->fills().back();
        EXPECT_NEAR(f.qty, c.filled, 1e-12);
        EXPECT_NEAR(f.fee, c.filled * 90 * PaperEngine::takerFee, 1e-12);
        EXPECT_NEAR(e->sessionPnl() - before, -10 - f.fee, 1e-9);
        if (c.shortLeft) {
            const Position p = pos();
            EXPECT_EQ(p.side, Side::sell);
            EXPECT_NEAR(p.qty, 0.5, 1e-12);
            EXPECT_EQ(p.entry, 90.0);
            EXPECT_EQ(p.takeProfit, 80.0);
            EXPECT_EQ(p.stopLoss, 95.0);
            EXPECT_NEAR(p.realized, -10, 1e-9);
        } else {
            EXPECT_TRUE(e->positions().empty());
        }
    }
}

TEST_F(PaperEngineTest, MarkingDerivesTheBalance)
{
    open(Side::buy, 1.0, 100);
    feed({{119.9, 5}}, {{120.1, 5}});
    const Position p = pos();
    EXPECT_EQ(p.mark, 120.0);
    EXPECT_NEAR(p.upnl, 20, 1e-9);
    EXPECT_NEAR(p.margin, 10, 1e-9);
    EXPECT_EQ(p.liqPrice, 90.5);
    const Balance &b = e->balance();
    EXPECT_NEAR(b.equity, 10000 + e->sessionPnl() + 20, 1e-9);
    EXPECT_NEAR(b.sessionPnl, e->sessionPnl() + 20, 1e-9);
    EXPECT_NEAR(b.available, b.equity - 10, 1e-9) << "equity less the margin in use";
    EXPECT_EQ(b.usedMargin, p.margin);

    // Available never goes below 0.
    e = make(10);
    e->setLeverage(1);
    open(Side::buy, 0.1, 100);
    EXPECT_EQ(e->balance().available, 0.0);
}

// ---- protective exits ------------------------------------------------------------------------

TEST_F(PaperEngineTest, LiquidationAtTenTimes)
{
    struct Case { Side side; double mark; bool closed; };
    const Case cases[] = {
        {Side::buy, 90.6, false}, {Side::buy, 90.5, true}, {Side::buy, 80, true},
        {Side::sell, 109.4, false}, {Side::sell, 109.5, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.side) << " mark " << c.mark);
        e = make(10000);
        open(c.side, 1.0, 100);
        EXPECT_EQ(pos().liqPrice, c.side == Side::buy ? 90.5 : 109.5);
        feed({{c.mark - 0.1, 5}}, {{c.mark + 0.1, 5}}, c.mark);
        EXPECT_EQ(e->positions().empty(), c.closed);
        if (c.closed) { // at book prices, not at the liquidation level
            EXPECT_NEAR(e->fills().back().price, c.side == Side::buy ? c.mark - 0.1 : c.mark + 0.1, 1e-9);
        }
    }
}

TEST_F(PaperEngineTest, TrailingStopFollowsTheMarkInFavourOnly)
{
    OrderRequest r;
    r.trailingSLOffset = 50;
    open(Side::buy, 1.0, 1000, r);
    EXPECT_EQ(pos().stopLoss, 950.0);
    EXPECT_EQ(pos().trailingSLOffset, 50.0);
    EXPECT_EQ(pos().trailExtreme, 1000.0);

    struct Step { double mark; std::optional<double> stop; };
    const Step path[] = {{1100, 1050}, {1060, 1050}, {1050, std::nullopt}};
    for (const auto &s : path) {
        SCOPED_TRACE(s.mark);
        feed({{s.mark - 0.1, 5}}, {{s.mark + 0.1, 5}}, s.mark);
        if (s.stop) {
            EXPECT_EQ(pos().stopLoss, *s.stop);
            EXPECT_EQ(pos().trailExtreme, 1100.0);
        } else {
            EXPECT_TRUE(e->positions().empty());
        }
    }
}

// A standing stop with a trailing distance armed, the mark up and down: the stop follows the best
// mark only, never goes back, and never below (long) or above (short) the stop that stood.
TEST_F(PaperEngineTest, TrailingStopNeverLoosensAStandingStop)
{
    struct Step { double mark; std::optional<double> stop; }; // no stop: the stop closed it
    const Step path[] = {{1020, 980}, {1040, 990}, {1030, 990}, {1060, 1010}, {1045, 1010}, {1061, 1011}, {1010, {}}};
    for (const Side side : {Side::buy, Side::sell}) {
        SCOPED_TRACE(side == Side::buy ? "long" : "short");
        const auto at = [side](double v) { return side == Side::buy ? v : 2000.0 - v; };
        e = make(10000);
        OrderRequest r;
        r.stopLoss = at(980);
        r.trailingSLOffset = 50;
        open(side, 1.0, 1000, r);
        EXPECT_EQ(pos().stopLoss, at(980)) << "the standing stop is tighter than 1000 - 50";
        for (const auto &s : path) {
            SCOPED_TRACE(s.mark);
            const double m = at(s.mark);
            feed({{m - 0.1, 5}}, {{m + 0.1, 5}}, m);
            if (!s.stop) {
                EXPECT_TRUE(e->positions().empty());
                continue;
            }
            ASSERT_FALSE(e->positions().empty());
            EXPECT_NEAR(*pos().stopLoss, at(*s.stop), 1e-9);
        }
    }
}

// Attaching exits again with the trailing stop on and no stop typed: the stop the engine works
// out from the trail never loosens the one standing, and trailing goes on from there; a stop the
// trader types stands as typed. A long and its mirror, a short.
TEST_F(PaperEngineTest, ReArmingTheTrailNeverLoosensTheStop)
{
    const QString btcSymbol = QStringLiteral("BTCUSDT");
    for (const Side side : {Side::buy, Side::sell}) {
        SCOPED_TRACE(side == Side::buy ? "long" : "short");
        const auto at = [side](double v) { return side == Side::buy ? v : 200.0 - v; };
        const auto markAt = [&](double v) { feed({{at(v) - 0.1, 5}}, {{at(v) + 0.1, 5}}, at(v)); };
        e = make(10000);
        open(side, 1.0, 100);
        markAt(100);
        e->setTPSL(btcSymbol, std::nullopt, std::nullopt, std::nullopt, 3.0);
        EXPECT_NEAR(*pos().stopLoss, at(97), 1e-9);
        markAt(110);
        EXPECT_NEAR(*pos().stopLoss, at(107), 1e-9);
        markAt(108);
        EXPECT_NEAR(*pos().stopLoss, at(107), 1e-9);

        // Attach again at 108: 108 - 3 would be 105.
        e->setTPSL(btcSymbol, std::nullopt, std::nullopt, std::nullopt, 3.0);
        Position p = pos();
        EXPECT_NEAR(*p.stopLoss, at(107), 1e-9);
        EXPECT_EQ(p.trailingSLOffset, 3.0);
        EXPECT_NEAR(*p.trailExtreme, at(108), 1e-9);
        markAt(109);
        EXPECT_NEAR(*pos().stopLoss, at(107), 1e-9);
        markAt(111);
        EXPECT_NEAR(*pos().stopLoss, at(108), 1e-9) << "still trailing, from the stop that stood";

        // A wider distance works out a looser stop: the standing one stays. A tighter one moves it.
        e->setTPSL(btcSymbol, std::nullopt, std::nullopt, std::nullopt, 5.0);
        EXPECT_NEAR(*pos().stopLoss, at(108), 1e-9);
        e->setTPSL(btcSymbol, std::nullopt, std::nullopt, std::nullopt, 2.0);
        EXPECT_NEAR(*pos().stopLoss, at(109), 1e-9);

        // A stop typed with the trail never loosens the one that stood either.
        e->setTPSL(btcSymbol, std::nullopt, at(104), std::nullopt, 3.0);
        EXPECT_NEAR(*pos().stopLoss, at(109), 1e-9);
        EXPECT_FALSE(e->positions().empty());
    }
}

TEST_F(PaperEngineTest, ShortTrailingExitsMirrorTheLong)
{
    // Trailing stop of a short: starts above the fill, only moves down.
    OrderRequest r;
    r.trailingSLOffset = 50;
    open(Side::sell, 1.0, 1000, r);
    EXPECT_EQ(pos().stopLoss, 1050.0);
    struct Step { double mark; std::optional<double> stop; };
    const Step path[] = {{900, 950}, {940, 950}, {950, std::nullopt}};
    for (const auto &s : path) {
        SCOPED_TRACE(s.mark);
        feed({{s.mark - 0.1, 5}}, {{s.mark + 0.1, 5}}, s.mark);
        if (s.stop) {
            EXPECT_EQ(pos().stopLoss, *s.stop);
            EXPECT_EQ(pos().trailExtreme, 900.0);
        } else {
            EXPECT_TRUE(e->positions().empty());
        }
    }

    // Trailing take-profit of a short: needs the price below entry, then a rise of the offset.
    struct Case { std::vector<double> marks; int closesAt; };
    const Case cases[] = {{{1000, 970, 991}, 2}, {{1000, 970, 989}, -1}, {{1000, 1010, 1030}, -1}};
    for (const auto &c : cases) {
        e = make(10000);
        OrderRequest tp;
        tp.trailingTPOffset = 20;
        open(Side::sell, 1.0, 1000, tp);
        for (int i = 0; i < int(c.marks.size()); ++i) {
            const double m = c.marks[size_t(i)];
            SCOPED_TRACE(testing::Message() << "mark " << m);
            feed({{m - 0.1, 5}}, {{m + 0.1, 5}}, m);
            EXPECT_EQ(e->positions().empty(), c.closesAt >= 0 && i >= c.closesAt);
        }
    }
}

TEST_F(PaperEngineTest, TurnedPositionTakesTheOrdersExitsAndKeepsItsTrailing)
{
    OrderRequest r;
    r.trailingTPOffset = 30;
    r.takeProfit = 150;
    open(Side::buy, 1.0, 100, r);
    feed({{90, 5}}, {{91, 5}});
    auto flip = market(Side::sell, 1.5); // no exits of its own
    e->place(flip);
    const Position p = pos();
    EXPECT_EQ(p.side, Side::sell);
    EXPECT_FALSE(p.takeProfit) << "a turned position takes only the order's take-profit";
    EXPECT_FALSE(p.stopLoss);
    EXPECT_EQ(p.trailingTPOffset, 30.0) << "an offset the order does not replace stays";
    EXPECT_EQ(p.trailExtreme, 90.0) << "trailing restarts at the fill price";

    // A trailing stop kept that way comes with its stop, one distance from the turn's fill.
    e = make(10000);
    OrderRequest stop;
    stop.trailingSLOffset = 4;
    open(Side::buy, 1.0, 100, stop);
    feed({{90, 5}}, {{91, 5}});
    e->place(market(Side::sell, 1.5));
    EXPECT_EQ(pos().side, Side::sell);
    EXPECT_EQ(pos().trailingSLOffset, 4.0);
    EXPECT_EQ(pos().stopLoss, 94.0);
}

// A long of 1.0 at 100 and a sell of 1.5 sent with a trailing stop of 5 and a trailing
// take-profit of 20, filling past the long by each way an order can fill: the short of 0.5 it
// leaves has its stop one distance above its entry and is trailed from there, down to the stop
// that closes it.
TEST_F(PaperEngineTest, AnOrderThatTurnsThePositionGivesTheNewSideItsTrail)
{
    struct Case {
        const char *name;
        std::optional<double> limit;           // none: a market order
        std::vector<BookLevel> bidsWhenSent;   // the book the order meets
        std::vector<BookLevel> bidsLater;      // a later book that fills what rests (empty: none)
        double entry;                          // the short's entry
    };
    const Case cases[] = {
        {"market", std::nullopt, {{90, 5}}, {}, 90},
        {"crossing limit", 90.0, {{90, 5}}, {}, 90},
        {"resting limit reached later", 95.0, {{90, 5}}, {{95, 5}}, 95},
        // Its first fill only reduces the long; the rest fills past it later.
        {"limit that reduces, rests, then turns it", 90.0, {{90, 0.4}}, {{92, 5}}, 92},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        e = make(10000);
        open(Side::buy, 1.0, 100);
        feed(c.bidsWhenSent, {{c.entry + 10, 5}});
        OrderRequest sell = c.limit ? request(Side::sell, OrderType::limit, 1.5, c.limit) : market(Side::sell, 1.5);
        sell.trailingSLOffset = 5;
        sell.trailingTPOffset = 20;
        e->place(sell);
        if (!c.bidsLater.empty()) {
            ASSERT_EQ(e->workingOrders().size(), 1u);
            feed(c.bidsLater, {{c.bidsLater.front().price + 0.2, 5}});
        }
        ASSERT_TRUE(e->workingOrders().empty());
        Position p = pos();
        ASSERT_EQ(p.side, Side::sell);
        EXPECT_NEAR(p.qty, 0.5, 1e-12);
        EXPECT_EQ(p.entry, c.entry);
        EXPECT_EQ(p.stopLoss, c.entry + 5);
        EXPECT_EQ(p.trailingSLOffset, 5.0);
        EXPECT_EQ(p.trailingTPOffset, 20.0);
        EXPECT_EQ(p.trailExtreme, c.entry);

        // Trailed: the stop follows the price down and closes the short when it comes back.
        const double low = c.entry - 10;
        feed({{low - 0.1, 5}}, {{low + 0.1, 5}}, low);
        EXPECT_EQ(pos().stopLoss, low + 5);
        feed({{low + 4.9, 5}}, {{low + 5.1, 5}}, low + 5);
        EXPECT_TRUE(e->positions().empty());
    }
}

TEST_F(PaperEngineTest, TrailingTakeProfitNeedsProfitThenAGiveBack)
{
    struct Case { std::vector<double> marks; int closesAt; };
    const Case cases[] = {{{1000, 1030, 1009}, 2}, {{1000, 990, 970}, -1}, {{1000, 1030, 1011}, -1}};
    for (const auto &c : cases) {
        e = make(10000);
        OrderRequest r;
        r.trailingTPOffset = 20;
        r.takeProfit = 1005; // ignored while a trailing take-profit is set
        open(Side::buy, 1.0, 1000, r);
        for (int i = 0; i < int(c.marks.size()); ++i) {
            SCOPED_TRACE(testing::Message() << "mark " << c.marks[size_t(i)]);
            feed({{c.marks[size_t(i)] - 0.1, 5}}, {{c.marks[size_t(i)] + 0.1, 5}}, c.marks[size_t(i)]);
            EXPECT_EQ(e->positions().empty(), c.closesAt >= 0 && i >= c.closesAt);
        }
    }
}

TEST_F(PaperEngineTest, FixedExitsCloseAtTheBook)
{
    struct Case { Side side; double tp, sl, mark; bool closed; };
    const Case cases[] = {
        {Side::buy, 110, 95, 109.9, false}, {Side::buy, 110, 95, 110, true}, {Side::buy, 110, 95, 95, true},
        {Side::sell, 90, 105, 90.1, false}, {Side::sell, 90, 105, 90, true}, {Side::sell, 90, 105, 105, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.side) << " mark " << c.mark);
        e = make(10000);
        OrderRequest r;
        r.takeProfit = c.tp;
        r.stopLoss = c.sl;
        open(c.side, 1.0, 100, r);
        feed({{c.mark - 0.1, 5}}, {{c.mark + 0.1, 5}}, c.mark);
        EXPECT_EQ(e->positions().empty(), c.closed);
    }
}

TEST_F(PaperEngineTest, ExitWithoutLiquidityRetriesNextPass)
{
    OrderRequest r;
    r.stopLoss = 95;
    open(Side::buy, 1.0, 100, r);
    // Empty the bids, then drop the mark below the stop.
    feed({{99, 0.5}}, {{100.5, 5}});
    auto other = market(Side::sell, 0.5);
    other.reduceOnly = true;
    e->place(other);
    ASSERT_TRUE(e->book().bids.empty());
    feed({}, {{94.5, 5}}, 94);
    EXPECT_NEAR(pos().qty, 0.5, 1e-12);
    feed({{93.9, 5}}, {}, 94);
    EXPECT_TRUE(e->positions().empty());
}

// ---- position operations ---------------------------------------------------------------------

TEST_F(PaperEngineTest, ClosePosition)
{
    expectRejected([&] { e->closePosition(QStringLiteral("BTCUSDT")); }, QStringLiteral("No position"));
    open(Side::buy, 1.0, 100);
    feed({{99, 0.4}}, {{101, 1}});
    const Order part = e->closePosition(QStringLiteral("BTCUSDT")); // only 0.4 bid: the rest stays
    EXPECT_EQ(part.status, OrderStatus::partial);
    EXPECT_TRUE(part.reduceOnly);
    EXPECT_EQ(part.side, Side::sell);
    EXPECT_NEAR(pos().qty, 0.6, 1e-12);
    Order none;
    EXPECT_NO_THROW(none = e->closePosition(QStringLiteral("BTCUSDT"))); // no liquidity is not a refusal
    EXPECT_EQ(none.status, OrderStatus::rejected);
    EXPECT_EQ(none.message, QStringLiteral("No liquidity"));
    EXPECT_NEAR(pos().qty, 0.6, 1e-12);
    feed({{99, 5}}, {});
    EXPECT_EQ(e->closePosition(QStringLiteral("BTCUSDT")).status, OrderStatus::filled);
    EXPECT_TRUE(e->positions().empty());
}

// A position that is not a whole number of steps (a finer step earlier, or a venue book with
// finer quantities) is still closed in one go, by the close action and by a protective exit.
TEST_F(PaperEngineTest, ClosingLeavesNoRemainderOffTheStep)
{
    for (const bool byStop : {false, true}) {
        SCOPED_TRACE(byStop);
        e = make(10000);
        Instrument finer = btc();
        finer.qtyStep = 0.0001;
        e->setInstrument(finer);
        OrderRequest r;
        if (byStop)
            r.stopLoss = 95;
        open(Side::buy, 0.0123, 100, r);
        e->setInstrument(btc()); // same symbol, step 0.001: 0.0123 rounds to 0.012
        if (byStop) {
            feed({{93.9, 5}}, {{94.1, 5}}, 94);
        } else {
            feed({{99.9, 5}}, {{100.1, 5}});
            const Order o = e->closePosition(QStringLiteral("BTCUSDT"));
            EXPECT_EQ(o.status, OrderStatus::filled);
        }
        EXPECT_TRUE(e->positions().empty());
        EXPECT_NEAR(e->fills().back().qty, 0.0123, 1e-12) << "never more than the position";
    }
}

TEST_F(PaperEngineTest, SetTPSL)
{
    expectRejected([&] { e->setTPSL(QStringLiteral("BTCUSDT"), 1, 1, 1, 1); }, QStringLiteral("No position"));
    open(Side::buy, 1.0, 100);
    feed({{119.9, 5}}, {{120.1, 5}}, 120);

    e->setTPSL(QStringLiteral("BTCUSDT"), 130.04, std::nullopt, std::nullopt, 10);
    Position p = pos();
    EXPECT_EQ(p.takeProfit, 130.0);
    EXPECT_EQ(p.trailingSLOffset, 10.0);
    EXPECT_EQ(p.trailExtreme, 120.0);
    EXPECT_EQ(p.stopLoss, 110.0) << "derived from the mark and the trailing distance";

    e->setTPSL(QStringLiteral("BTCUSDT"), std::nullopt, std::nullopt, 5, std::nullopt);
    p = pos();
    EXPECT_FALSE(p.takeProfit || p.stopLoss || p.trailingSLOffset);
    EXPECT_EQ(p.trailingTPOffset, 5.0);
    EXPECT_EQ(p.trailExtreme, 120.0);

    e->setTPSL(QStringLiteral("BTCUSDT"), std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    p = pos();
    EXPECT_FALSE(p.takeProfit || p.stopLoss || p.trailingTPOffset || p.trailingSLOffset || p.trailExtreme);
    EXPECT_EQ(e->fills().size(), 1u);
}

// Attaching with a trailing stop, at a mark of 120 with a distance of 10 (the trail's own level
// 110 for a long, 130 for a short): the stop starts from the tightest of that level, the stop
// typed with it and the stop standing. Without the trail a typed stop stands as typed.
TEST_F(PaperEngineTest, AttachingTheTrailStartsFromTheTightestStop)
{
    struct Case {
        const char *name;
        std::optional<double> standing, typed; // as for a long; mirrored about 120 for a short
        std::optional<double> distance;
        double stop;
    };
    const Case cases[] = {
        {"the trail's level", std::nullopt, std::nullopt, 10, 110},
        {"a typed stop tighter than the level", std::nullopt, 112, 10, 112},
        {"a typed stop looser than the level", std::nullopt, 105, 10, 110},
        {"the standing stop above the level", 115, std::nullopt, 10, 115},
        {"a typed stop looser than the standing one", 115, 104, 10, 115},
        {"a typed stop tighter than the standing one", 115, 117, 10, 117},
        {"a typed stop between the standing stop and the level", 105, 108, 10, 110},
        {"no trail: the typed stop as typed", 115, 104, std::nullopt, 104},
    };
    const QString btcSymbol = QStringLiteral("BTCUSDT");
    for (const Side side : {Side::buy, Side::sell}) {
        const auto at = [side](double v) { return side == Side::buy ? v : 240.0 - v; };
        const auto atOpt = [&](const std::optional<double> &v) { return v ? std::optional<double>(at(*v)) : v; };
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << (side == Side::buy ? "long: " : "short: ") << c.name);
            e = make(10000);
            open(side, 1.0, 120);
            feed({{119.9, 5}}, {{120.1, 5}}, 120);
            e->setTPSL(btcSymbol, std::nullopt, atOpt(c.standing), std::nullopt, std::nullopt);
            e->setTPSL(btcSymbol, std::nullopt, atOpt(c.typed), std::nullopt, c.distance);
            const Position p = pos();
            EXPECT_NEAR(p.stopLoss.value_or(0), at(c.stop), 1e-9);
            EXPECT_EQ(p.trailingSLOffset, c.distance);
        }
    }
}

// ---- mended faults ---------------------------------------------------------------------------

TEST_F(PaperEngineTest, OtherSymbolsAreNeverMatchedOrLiquidatedAtTheCurrentPrice)
{
    // Simulated book: a BTC long, a BTC resting buy and a BTC trigger, then the desk moves to ETH.
    e->tick();
    const double btcMid = e->mid();
    e->place(market(Side::buy, 0.05));
    e->place(request(Side::buy, OrderType::limit, 0.01, btcMid - 500));
    e->place(request(Side::sell, OrderType::trigger, 0.01, btcMid - 700));
    const Position before = pos();
    e->setInstrument(eth());
    for (int i = 0; i < 300; ++i)
        e->tick();
    const Position after = pos();
    EXPECT_EQ(after.mark, before.mark);
    EXPECT_EQ(after.qty, before.qty);
    EXPECT_EQ(e->workingOrders().size(), 2u);
    EXPECT_NEAR(e->balance().equity, 10000 + e->sessionPnl() + before.upnl, 1e-9);
    EXPECT_EQ(e->fills().size(), 1u);

    // A market order for a symbol without a book here finds no liquidity.
    const Order o = e->place(market(Side::sell, 0.01));
    EXPECT_EQ(o.status, OrderStatus::rejected);

    // Back on BTC the position is marked again.
    e->setInstrument(btc());
    e->tick();
    EXPECT_EQ(pos().mark, e->ticker().mark);
}

TEST_F(PaperEngineTest, LiveSymbolChangeWaitsForTheNewBook)
{
    open(Side::buy, 1.0, 95000);
    feed({{94999.9, 5}}, {{95000.1, 5}});
    ASSERT_EQ(pos().mark, 95000.0);
    e->setInstrument(eth()); // the BTC book stays until the ETH feed arrives
    const Order o = e->place(request(Side::buy, OrderType::market, 0.01, std::nullopt, QStringLiteral("ETHUSDT")));
    EXPECT_EQ(o.status, OrderStatus::rejected);
    EXPECT_EQ(o.message, QStringLiteral("No liquidity"));
    feed({{3179.99, 5}}, {{3180.01, 5}}, 3180, 3180);
    ASSERT_TRUE(e->position(QStringLiteral("BTCUSDT")).has_value()) << "not liquidated at ETH prices";
    EXPECT_EQ(pos().mark, 95000.0); // its last BTC mark
    const auto s = e->snapshot();
    EXPECT_NEAR(s.balance.equity, 10000 + e->sessionPnl() + pos().upnl, 1e-9);
}

TEST_F(PaperEngineTest, ReduceOnlyNeedsSomethingToReduce)
{
    feed({{99, 5}}, {{101, 5}});
    auto r = market(Side::sell, 1);
    r.reduceOnly = true;
    expectRejected([&] { e->place(r); }, QStringLiteral("Reduce-only: no position to reduce"));
    open(Side::sell, 1.0, 100);
    expectRejected([&] { e->place(r); }, QStringLiteral("Reduce-only: no position to reduce"));
    EXPECT_EQ(e->fills().size(), 1u);

    // A resting reduce-only order whose position closed meanwhile is dropped without a fee.
    feed({{99, 5}}, {{101, 5}});
    auto limit = request(Side::buy, OrderType::limit, 1.0, 95);
    limit.reduceOnly = true;
    e->place(limit);
    e->closePosition(QStringLiteral("BTCUSDT"));
    const size_t fills = e->fills().size();
    const double pnl = e->sessionPnl();
    feed({}, {{95, 5}});
    EXPECT_TRUE(e->workingOrders().empty());
    EXPECT_EQ(e->fills().size(), fills);
    EXPECT_EQ(e->sessionPnl(), pnl);
    EXPECT_TRUE(e->positions().empty());
}

// An order without a price takes the last trade of its own contract, never one left over from
// the contract traded before.
TEST_F(PaperEngineTest, PricelessOrdersUseTheirOwnContractsLast)
{
    e->tick();
    e->place(market(Side::buy, 0.01)); // a BTC last price on the simulated book
    e->setInstrument(eth());
    ASSERT_GT(e->ticker().last, 90000.0);
    const double ethMid = e->mid();

    const Order buy = e->place(request(Side::buy, OrderType::limit, 0.1, std::nullopt, QStringLiteral("ETHUSDT")));
    EXPECT_NEAR(buy.price, ethMid, 1.0);
    for (const auto &f : e->fills())
        EXPECT_NE(f.symbol, QStringLiteral("ETHUSDT")) << "a priceless buy must not sweep the ETH book";

    const Order trig = e->place(request(Side::sell, OrderType::trigger, 0.1, std::nullopt, QStringLiteral("ETHUSDT")));
    EXPECT_NEAR(trig.price, ethMid, 1.0);

    // With a last price of its own the contract uses it.
    e->place(request(Side::buy, OrderType::market, 0.1, std::nullopt, QStringLiteral("ETHUSDT")));
    const double ethLast = e->ticker().last;
    const Order again = e->place(request(Side::buy, OrderType::limit, 0.1, std::nullopt, QStringLiteral("ETHUSDT")));
    EXPECT_EQ(again.price, roundToTick(ethLast, eth().tickSize));

    // A contract with no price here at all: refused rather than priced at 0.
    const QString sol = QStringLiteral("SOLUSDT");
    expectRejected([&] { e->place(request(Side::sell, OrderType::limit, 0.1, std::nullopt, sol)); },
                   QStringLiteral("Invalid price"));
    expectRejected([&] { e->place(request(Side::sell, OrderType::trigger, 0.1, std::nullopt, sol)); },
                   QStringLiteral("Trigger price required"));
}

TEST_F(PaperEngineTest, UnusableExitPricesAreAbsent)
{
    const double bad[] = {std::nan(""), std::numeric_limits<double>::infinity(), 0, -5};
    for (double v : bad) {
        SCOPED_TRACE(v);
        e = make(10000);
        OrderRequest r;
        r.takeProfit = v;
        r.stopLoss = v;
        r.trailingSLOffset = v;
        open(Side::buy, 1.0, 100, r);
        Position p = pos();
        EXPECT_FALSE(p.takeProfit || p.stopLoss || p.trailingSLOffset || p.trailExtreme);
        e->setTPSL(QStringLiteral("BTCUSDT"), v, v, v, v);
        p = pos();
        EXPECT_FALSE(p.takeProfit || p.stopLoss || p.trailingTPOffset || p.trailingSLOffset || p.trailExtreme);
        feed({{99.9, 5}}, {{100.1, 5}}, 100);
        EXPECT_FALSE(e->positions().empty()) << "no exit fired on a bad level";
    }
}

TEST_F(PaperEngineTest, LeverageBelowOneCountsAsOne)
{
    for (int lev : {0, -3}) {
        SCOPED_TRACE(lev);
        e = make(1000);
        e->setLeverage(lev);
        open(Side::buy, 1.0, 100);
        Position p = pos();
        EXPECT_EQ(p.liqPrice, 0.5);
        EXPECT_EQ(p.margin, 100.0);
        EXPECT_TRUE(std::isfinite(e->balance().available));
        // The margin check divides by 1 too: 20 at 100 needs 2000 of 1000.
        expectRejected([&] { e->place(market(Side::buy, 20)); }, QStringLiteral("Insufficient margin"));
    }
    e = make(10000);
    e->setLeverage(0);
    open(Side::sell, 1.0, 100);
    EXPECT_EQ(pos().liqPrice, 199.5);
}

// ---- property ------------------------------------------------------------------------------

TEST_F(PaperEngineTest, SeededRandomSessionKeepsTheBooksStraight)
{
    auto engine = std::make_unique<PaperEngine>(btc(), 10000, std::make_shared<RandomSource>(2024), clock);
    RandomSource dice(99);
    const QString symbols[] = {QStringLiteral("BTCUSDT"), QStringLiteral("ETHUSDT")};

    auto finite = [](double v) { return std::isfinite(v); };
    auto finiteOpt = [](const std::optional<double> &v) { return !v || std::isfinite(*v); };
    size_t checkedFills = 0;
    std::map<QString, double> net;
    for (int step = 0; step < 10000; ++step) {
        clock->advance(0.18);
        const QString &symbol = engine->instrument().symbol;
        const double mid = engine->mid();
        const double action = dice.uniform(0, 1);
        try {
            if (action < 0.25) {
                const OrderType type = OrderType(dice.integer(0, 2));
                auto r = request(dice.chance(0.5) ? Side::buy : Side::sell, type,
                                 engine->instrument().defaultQty * dice.uniform(0.1, 3), std::nullopt, symbol);
                if (type != OrderType::market)
                    r.price = mid + dice.uniform(-15, 15) * engine->instrument().tickSize;
                r.reduceOnly = dice.chance(0.2);
                if (dice.chance(0.3))
                    r.stopLoss = mid * (dice.chance(0.5) ? 0.99 : 1.01);
                if (dice.chance(0.3))
                    r.takeProfit = mid * (dice.chance(0.5) ? 0.99 : 1.01);
                if (dice.chance(0.2))
                    r.trailingSLOffset = 5 * engine->instrument().tickSize;
                if (dice.chance(0.2))
                    r.trailingTPOffset = 5 * engine->instrument().tickSize;
                engine->place(r);
            } else if (action < 0.30 && !engine->workingOrders().empty()) {
                engine->cancel(engine->workingOrders()[size_t(dice.integer(0, qint64(engine->workingOrders().size()) - 1))].id);
            } else if (action < 0.32) {
                engine->closePosition(symbol);
            } else if (action < 0.34) {
                engine->cancelBySide(dice.chance(0.5) ? Side::buy : Side::sell);
            } else if (action < 0.36) {
                engine->setTPSL(symbol, mid * 1.005, mid * 0.995, std::nullopt,
                                dice.chance(0.5) ? std::optional<double>(mid * 0.002) : std::nullopt);
            } else if (action < 0.365) {
                engine->setInstrument(Instrument::named(symbols[dice.integer(0, 1)], {}));
            } else if (action < 0.37) {
                engine->setLeverage(int(dice.integer(0, 25)));
            }
        } catch (const ExchangeError &err) {
            ASSERT_EQ(err.kind(), ExchangeError::Kind::rejected);
        }
        engine->tick();
        const auto s = engine->snapshot();
        SCOPED_TRACE(step);

        double upnl = 0;
        for (const auto &p : s.positions) {
            ASSERT_TRUE(finite(p.qty) && finite(p.entry) && finite(p.mark) && finite(p.upnl) && finite(p.margin)
                        && finite(p.liqPrice) && finite(p.realized));
            ASSERT_TRUE(finiteOpt(p.takeProfit) && finiteOpt(p.stopLoss) && finiteOpt(p.trailExtreme));
            ASSERT_GT(p.qty, 1e-12);
            upnl += p.upnl;
        }
        ASSERT_TRUE(finite(s.balance.equity) && finite(s.balance.available) && finite(s.balance.usedMargin));
        ASSERT_GE(s.balance.available, 0);
        ASSERT_NEAR(s.balance.equity, engine->startEquity() + engine->sessionPnl() + upnl, 1e-6);
        ASSERT_TRUE(finite(s.ticker.last) && finite(s.ticker.mark) && finite(s.ticker.index)
                    && finite(s.ticker.change24h));

        const auto &fills = engine->fills();
        for (; checkedFills < fills.size(); ++checkedFills) {
            const Fill &f = fills[checkedFills];
            const double rate = f.isMaker ? PaperEngine::makerFee : PaperEngine::takerFee;
            ASSERT_TRUE(finite(f.price) && finite(f.qty) && f.qty > 0);
            ASSERT_NEAR(f.fee, rate * f.qty * f.price, 1e-9 * f.qty * f.price);
            net[f.symbol] += f.side == Side::buy ? f.qty : -f.qty;
        }
        // Every position is exactly the signed sum of its symbol's fills.
        for (const auto &[sym, q] : net) {
            const auto p = engine->position(sym);
            const double held = p ? (p->side == Side::buy ? p->qty : -p->qty) : 0;
            ASSERT_NEAR(held, q, 1e-9) << sym.toStdString();
        }
    }
    EXPECT_GT(engine->fills().size(), 500u);
}

} // namespace
