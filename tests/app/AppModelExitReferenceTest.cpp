// The ticket's exit check compares a stop or take-profit with the price the order would trade at:
// a market buy meets the best ask and a market sell the best bid, the mark stands in while the
// book is empty, and the last trade (which can lag: on the simulated book it moves only with the
// trader's own fills) only when neither exists.

#include "DeskFixture.h"

using namespace vellandor;
using namespace vellandor::test;

TEST(AppModelExitReference, AMarketOrdersExitsAreCheckedAgainstThePriceItWouldMeet)
{
    struct Case {
        const char *name;
        bool book;
        Side side;
        double stop;
        std::optional<double> refusedAt; // the price named in the refusal; none: it goes out
    };
    // Bid 95,253.7, ask 95,254.2 / 95,254.7, mark 95,253.9, last trade 95,252.9 (stale).
    const Case cases[] = {
        {"buy above a stale last", true, Side::buy, 95253.2, std::nullopt},
        {"buy stop at the ask", true, Side::buy, 95254.2, 95254.2},
        {"sell stop below the bid", true, Side::sell, 95253.5, 95253.7},
        {"sell stop above the bid", true, Side::sell, 95254.0, std::nullopt},
        {"empty book: buy below the mark", false, Side::buy, 95253.5, std::nullopt},
        {"empty book: buy above the mark", false, Side::buy, 95254.0, 95253.9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Desk d;
        const bool withBook = c.book;
        d.prepare = [withBook](FakeExchange &f) {
            if (withBook) {
                f.state().book.bids = {lvl(95253.7, 1)};
                f.state().book.asks = {lvl(95254.2, 1), lvl(95254.7, 1)};
            }
            f.state().ticker.last = 95252.9;
            f.state().ticker.mark = 95253.9;
        };
        AppModel &m = d.buildLive();
        auto f = d.last();
        ASSERT_TRUE(spinUntil([&] { return m.ticker().mark == 95253.9 && m.book().asks.empty() != withBook; }));
        m.setConfirmLive(false);
        m.setStopLossText(QString::number(c.stop, 'f', 1));
        m.market(c.side);
        ASSERT_TRUE(spinUntil([&] { return m.lastError().has_value() || f->count(Op::place) > 0; }));
        drainEvents(10);
        if (c.refusedAt) {
            EXPECT_EQ(m.lastError(), m.t(QStringLiteral("error.exitWrongSide"),
                                         {m.t(QStringLiteral("ticket.sl")), Fmt::price(c.stop, m.instrument()),
                                          Fmt::price(*c.refusedAt, m.instrument())}));
            EXPECT_EQ(f->count(Op::place), 0);
        } else {
            EXPECT_FALSE(m.lastError()) << m.lastError().value_or(QString()).toStdString();
            ASSERT_EQ(f->count(Op::place), 1);
            ASSERT_TRUE(f->callsOf(Op::place).front().request.stopLoss);
            EXPECT_DOUBLE_EQ(*f->callsOf(Op::place).front().request.stopLoss, c.stop);
        }
    }
}
