#include "services/FlowBook.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <set>

using namespace vellandor;

namespace {

TradePrint print(const QString &id, double price, double qty, bool isBuy)
{
    return TradePrint{id, price, qty, isBuy, 0};
}

// `count` buys of 1 at 100 with ids "<prefix><first>" ... in order.
std::vector<TradePrint> run(int first, int count, const QString &prefix = QStringLiteral("t"))
{
    std::vector<TradePrint> out;
    for (int i = first; i < first + count; ++i)
        out.push_back(print(prefix + QString::number(i), 100, 1, true));
    return out;
}

} // namespace

TEST(FlowBook, NewPrintsGoToTheTapeNewestFirstAndSumPerSide)
{
    FlowBook book;
    EXPECT_TRUE(book.ingest({print("a", 100, 1, true), print("b", 100.1, 2, false), print("c", 100.2, 0.5, true)}, 0.1));
    ASSERT_EQ(book.tape().size(), 3u);
    EXPECT_EQ(book.tape()[0].id, "c");
    EXPECT_EQ(book.tape()[2].id, "a");
    EXPECT_DOUBLE_EQ(book.sessionBuy(), 1.5);
    EXPECT_DOUBLE_EQ(book.sessionSell(), 2);
}

TEST(FlowBook, EmptyOrAlreadySeenBatchChangesNothing)
{
    FlowBook book;
    const auto batch = std::vector{print("a", 100, 1, true), print("b", 99.9, 2, false)};
    book.ingest(batch, 0.1);
    const auto tape = book.tape();
    const auto clusters = book.clusters();

    EXPECT_FALSE(book.ingest({}, 0.1));
    // The same prints again, last one at another price: the window must not move either.
    auto again = batch;
    EXPECT_FALSE(book.ingest(again, 0.1));
    EXPECT_EQ(book.tape(), tape);
    EXPECT_EQ(book.clusters(), clusters);
    EXPECT_DOUBLE_EQ(book.sessionBuy(), 1);
    EXPECT_DOUBLE_EQ(book.sessionSell(), 2);
    EXPECT_EQ(book.volumeAt(100), (std::pair{1.0, 0.0}));
}

TEST(FlowBook, TapeKeepsTheNewest150)
{
    FlowBook book;
    book.ingest(run(0, 150), 0.1);
    ASSERT_EQ(book.tape().size(), 150u);
    EXPECT_EQ(book.tape().back().id, "t0");
    book.ingest(run(150, 1), 0.1);
    ASSERT_EQ(book.tape().size(), 150u);
    EXPECT_EQ(book.tape().front().id, "t150");
    EXPECT_EQ(book.tape().back().id, "t1");
    // Volumes are not capped with the tape.
    EXPECT_DOUBLE_EQ(book.sessionBuy(), 151);
}

// Buckets are keyed by the tick index: every print lands in the row that shows its price.
TEST(FlowBook, PrintsLandInTheRowOfTheirPriceAtAwkwardTicks)
{
    struct Case {
        double tick;
        double price;
        double row; // the row price that must show the print
    };
    const Case cases[] = {
        {0.1, 901.4, 901.4},   {0.1, 901.44, 901.4},   {0.1, 901.46, 901.5}, {0.1, 100.04, 100.0},
        {0.1, 99.96, 100.0},   {0.01, 0.29, 0.29},     {0.001, 2.675, 2.675},
        {0.5, 63000.25, 63000.5}, {0.0001, 0.1003, 0.1003}, {0.05, 0.35, 0.35}, {1e-7, 0.0000123, 0.0000123},
    };
    for (const auto &c : cases) {
        FlowBook book;
        book.ingest({print("x", c.price, 0.7, true)}, c.tick);
        ASSERT_EQ(book.clusters().size(), 28u) << c.tick << " " << c.price;
        int hits = 0;
        for (const auto &row : book.clusters()) {
            if (row.buyQty > 0) {
                ++hits;
                EXPECT_NEAR(row.price, c.row, c.tick / 1000) << "tick " << c.tick << " price " << c.price;
                EXPECT_DOUBLE_EQ(row.buyQty, 0.7);
            }
        }
        EXPECT_EQ(hits, 1) << "tick " << c.tick << " price " << c.price;
    }
}

TEST(FlowBook, RowPricesAreTheDecimalPricesOfTheGrid)
{
    FlowBook book;
    book.ingest({print("a", 900, 1, false), print("b", 901.4, 2, true)}, 0.1);
    bool found = false;
    for (const auto &row : book.clusters())
        if (row.price == 901.4) {
            found = true;
            EXPECT_DOUBLE_EQ(row.buyQty, 2);
        }
    EXPECT_TRUE(found);
}

TEST(FlowBook, BuyAndSellNearOneLevelShareItsBucket)
{
    FlowBook book;
    book.ingest({print("b", 100.04, 0.5, true), print("s", 99.96, 0.2, false)}, 0.1);
    EXPECT_EQ(book.volumeAt(100.0), (std::pair{0.5, 0.2}));
}

TEST(FlowBook, ClusterWindowRunsFrom14TicksAboveTo13Below)
{
    FlowBook book;
    book.ingest({print("b", 100.04, 0.5, true), print("s", 99.96, 0.2, false), print("c", 100.04, 1, false)}, 0.1);
    const auto &rows = book.clusters();
    ASSERT_EQ(rows.size(), 28u);
    EXPECT_DOUBLE_EQ(rows.front().price, 101.4);
    EXPECT_DOUBLE_EQ(rows.back().price, 98.7);
    for (std::size_t i = 1; i < rows.size(); ++i)
        EXPECT_NEAR(rows[i - 1].price - rows[i].price, 0.1, 1e-9);
    EXPECT_EQ(rows[14].price, 100.0);
    EXPECT_DOUBLE_EQ(rows[14].buyQty, 0.5);
    EXPECT_DOUBLE_EQ(rows[14].sellQty, 1.2);
}

TEST(FlowBook, WindowFollowsTheLastPrintOfTheBatchEvenWhenSeen)
{
    FlowBook book;
    book.ingest({print("a", 200, 1, true)}, 1);
    book.ingest({print("b", 100, 1, true), print("a", 200, 1, true)}, 1);
    EXPECT_DOUBLE_EQ(book.clusters().front().price, 214);
}

TEST(FlowBook, PriceZeroCentresOnTheHighestBucket)
{
    FlowBook book;
    book.ingest({print("a", 50, 1, true), print("b", 70, 1, false), print("z", 0, 1, true)}, 1);
    ASSERT_EQ(book.clusters().size(), 28u);
    EXPECT_DOUBLE_EQ(book.clusters().front().price, 84);
    EXPECT_DOUBLE_EQ(book.clusters()[14].sellQty, 1);

    FlowBook empty;
    empty.ingest({print("z", 0, 1, true)}, 1);
    // The zero print has a bucket at 0, which is no price to centre on.
    EXPECT_TRUE(empty.clusters().empty());
    EXPECT_DOUBLE_EQ(empty.sessionBuy(), 1);
}

TEST(FlowBook, UnreadableNumbersAndTicksDoNotPoisonTheTotals)
{
    FlowBook book;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    book.ingest({print("n", nan, 1, true), print("q", 100, nan, true), print("i", 100, inf, false),
                 print("ok", 100, 2, true)},
                0.1);
    EXPECT_DOUBLE_EQ(book.sessionBuy(), 2);
    EXPECT_DOUBLE_EQ(book.sessionSell(), 0);
    EXPECT_EQ(book.tape().size(), 1u);

    // A tick of 0, negative or NaN falls back to the finest grid instead of dividing by it.
    for (double tick : {0.0, -1.0, nan}) {
        FlowBook b;
        b.ingest({print("a", 100, 1, true)}, tick);
        EXPECT_EQ(b.clusters().size(), 28u);
        EXPECT_EQ(b.volumeAt(100), (std::pair{1.0, 0.0}));
    }
}

// An adapter hands over its newest 250 prints on every pass. After the seen set is trimmed none
// of them may be counted again.
TEST(FlowBook, NoRecountAfterTheSeenSetIsTrimmed)
{
    FlowBook book;
    std::vector<TradePrint> adapter;
    double counted = 0;
    for (int i = 0; i < 5000; ++i) {
        adapter.push_back(print(QStringLiteral("id%1").arg(i), 100 + (i % 7) * 0.1, 1, i % 2 == 0));
        if (adapter.size() > 250)
            adapter.erase(adapter.begin());
        counted += 1;
        book.ingest(adapter, 0.1);
        // Repeated passes with nothing new, as between two trades.
        if (i % 97 == 0) {
            EXPECT_FALSE(book.ingest(adapter, 0.1));
        }
    }
    EXPECT_DOUBLE_EQ(book.sessionBuy() + book.sessionSell(), counted);
    EXPECT_LE(book.seenCount(), FlowBook::seenLimit);
    double bucketTotal = 0;
    for (int k = 0; k < 7; ++k) {
        auto [b, s] = book.volumeAt(100 + k * 0.1);
        bucketTotal += b + s;
    }
    EXPECT_DOUBLE_EQ(bucketTotal, counted);

    // One large batch beyond the cap: its own ids survive the trim.
    FlowBook big;
    const auto batch = run(0, 4500);
    big.ingest(batch, 0.1);
    EXPECT_FALSE(big.ingest(batch, 0.1));
    EXPECT_DOUBLE_EQ(big.sessionBuy(), 4500);
}

TEST(FlowBook, ResetForgetsEverything)
{
    FlowBook book;
    const auto batch = std::vector{print("a", 100, 1, true), print("b", 100, 2, false)};
    book.ingest(batch, 0.1);
    book.reset();
    EXPECT_TRUE(book.tape().empty());
    EXPECT_TRUE(book.clusters().empty());
    EXPECT_EQ(book.sessionBuy(), 0);
    EXPECT_EQ(book.volumeAt(100), (std::pair{0.0, 0.0}));
    EXPECT_TRUE(book.ingest(batch, 0.1));
    EXPECT_DOUBLE_EQ(book.sessionBuy(), 1);
    EXPECT_DOUBLE_EQ(book.sessionSell(), 2);
}

TEST(FlowBook, ChangedTickMovesVolumesOntoTheNewGrid)
{
    FlowBook book;
    book.ingest({print("a", 100.1, 1, true), print("b", 100.4, 2, true)}, 0.1);
    book.ingest({print("c", 100, 1, false)}, 0.5);
    EXPECT_EQ(book.volumeAt(100.0), (std::pair{1.0, 1.0}));
    EXPECT_EQ(book.volumeAt(100.5), (std::pair{2.0, 0.0}));
}

TEST(FlowBook, SizesThatWouldSumPastTheLargestDoubleAreDropped)
{
    // Every print is finite on its own; what it would add to a total is not.
    const double huge = 1.7e308;
    FlowBook book;
    book.ingest({print("a", 100, huge, true), print("b", 100, huge, true), print("c", 100.1, huge, false),
                 print("d", 100.1, huge, false), print("e", 100, 4.9e-324, true), print("f", 100.2, 1e306, true),
                 print("g", 100.3, 1e307, true)},
                0.1);
    EXPECT_TRUE(std::isfinite(book.sessionBuy()));
    EXPECT_DOUBLE_EQ(book.sessionBuy(), huge + 1e306);
    EXPECT_DOUBLE_EQ(book.sessionSell(), huge);
    // "b", "d" and "g" would push a total past the largest double and are left out; sizes that
    // still fit ("e", a subnormal, and "f") are summed as ever.
    std::set<QString> taped;
    for (const TradePrint &p : book.tape())
        taped.insert(p.id);
    EXPECT_EQ(taped, (std::set<QString>{"a", "c", "e", "f"}));
    for (const ClusterLevel &row : book.clusters()) {
        EXPECT_TRUE(std::isfinite(row.buyQty)) << row.price;
        EXPECT_TRUE(std::isfinite(row.sellQty)) << row.price;
    }

    // A coarser grid that would merge two huge levels into one leaves the merge out (a negative
    // size in between keeps the session total finite).
    FlowBook other;
    other.ingest({print("x", 100.1, huge, true), print("y", 100.6, -huge, true), print("w", 100.2, huge, true)}, 0.1);
    ASSERT_EQ(other.tape().size(), 3u);
    other.ingest({print("v", 100.3, 1, false)}, 0.5);
    for (const ClusterLevel &row : other.clusters()) {
        EXPECT_TRUE(std::isfinite(row.buyQty)) << row.price;
        EXPECT_TRUE(std::isfinite(row.sellQty)) << row.price;
    }
    const auto [buy, sell] = other.volumeAt(100.0);
    EXPECT_TRUE(std::isfinite(buy) && std::isfinite(sell));
}

