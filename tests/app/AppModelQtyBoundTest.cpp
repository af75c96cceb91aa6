// The ticket's quantity bound: what the account's equity could margin at the leverage set, on the
// step; a reduce-only ticket is bound by the open position whatever the leverage.

#include "DeskFixture.h"

using namespace vellandor;
using namespace vellandor::test;

// 10,000 of paper equity with BTC at 95,000. A bound taken at 125x whatever the leverage said
// "at most 13.157" at 10x and let 5 through, and the engine then refused the order for margin.
TEST(AppModelQtyBound, FollowsTheLeverageSet)
{
    Desk d;
    AppModel &m = d.buildPaperAt(95000);
    ASSERT_DOUBLE_EQ(m.balance().equity, 10000);
    const Instrument btc = m.instrument();
    const auto atMost = [&](const QString &figure) { return m.t(QStringLiteral("ticket.qtyAtMost"), {figure}); };

    struct Case {
        int leverage;
        const char *most;
        bool fiveFits;
    };
    const Case cases[] = {{1, "0.105", false}, {10, "1.052", false}, {20, "2.105", false}, {125, "13.157", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.leverage);
        m.setLeverage(c.leverage);
        const QString most = QString::fromLatin1(c.most);
        EXPECT_EQ(Fmt::orderQty(m.maxOrderQty(), btc), most);
        EXPECT_FALSE(m.qtyRefusal(most.toDouble()));
        EXPECT_EQ(m.qtyRefusal(most.toDouble() + 0.001), atMost(most));
        EXPECT_EQ(m.qtyRefusal(5), c.fiveFits ? std::nullopt : std::optional<QString>(atMost(most)));
    }

    // The bound at 10x is what the paper engine margins at 10x: it goes out and fills.
    m.setLeverage(10);
    m.setQty(1.052);
    m.market(Side::buy);
    EXPECT_FALSE(m.lastError()) << m.lastError().value_or(QString()).toStdString();
    ASSERT_EQ(m.positions().size(), 1u);
    EXPECT_DOUBLE_EQ(m.positions().front().qty, 1.052);

    // Reduce-only: the position's size, whatever the leverage.
    m.setReduceOnly(true);
    for (const int leverage : {1, 10, 125}) {
        m.setLeverage(leverage);
        EXPECT_DOUBLE_EQ(m.maxOrderQty(), 1.052) << leverage;
    }
}

// 10 USDT of equity with the price at 100: the ticket allows 0.1 at 1x and 1.0 at 10x. The bound
// holds however the quantity is set: = never steps past it, a preset above it is refused, and a
// figure above it (set before the bound moved) sends nothing from a book click, B or a ladder.
TEST(AppModelQtyBound, EveryWayOfSettingTheQuantityHoldsToTheBound)
{
    const auto press = [](AppModel &m, char c) {
        KeyPress k;
        k.text = QString(QChar::fromLatin1(c));
        return m.handleKey(k);
    };
    for (const int leverage : {1, 10}) {
        SCOPED_TRACE(leverage);
        Desk d;
        d.prepare = [](FakeExchange &f) {
            f.state().balance.equity = 10;
            f.state().book.bids = {lvl(99.9, 5)};
            f.state().book.asks = {lvl(100.1, 5)};
            f.state().ticker.last = 100;
            f.state().ticker.mark = 100;
        };
        AppModel &m = d.buildLive();
        auto f = d.last();
        ASSERT_TRUE(spinUntil([&] { return m.balance().equity == 10 && m.ticker().last == 100; }));
        m.setConfirmLive(false);
        m.setLeverage(leverage);
        const Instrument btc = m.instrument();
        const double bound = 0.1 * leverage;
        ASSERT_DOUBLE_EQ(m.maxOrderQty(), bound);
        const QString atMost = m.t(QStringLiteral("ticket.qtyAtMost"), {Fmt::orderQty(bound, btc)});
        const auto placedAbove = [&] {
            int n = 0;
            for (const auto &c : f->callsOf(Op::place))
                n += c.request.qty > bound + 1e-12 ? 1 : 0;
            return n;
        };

        // = from 0.01: doubles while it fits, then stays, saying why.
        m.setQty(0.01);
        for (int i = 0; i < 8; ++i)
            ASSERT_TRUE(press(m, '='));
        EXPECT_LE(m.qty(), bound + 1e-12);
        EXPECT_GT(2 * m.qty(), bound);
        EXPECT_EQ(m.lastError(), m.t(QStringLiteral("error.qtyKept"), {Fmt::orderQty(m.qty(), btc), atMost}));
        const double stepped = m.qty();
        ASSERT_TRUE(press(m, 'b'));
        ASSERT_TRUE(spinUntil([&] { return f->count(Op::place) == 1; }));
        EXPECT_DOUBLE_EQ(f->callsOf(Op::place).back().request.qty, stepped);

        // Presets: the bound itself is taken, anything above it refused.
        m.setSizePresets({bound / 2, bound, bound + 0.001, 20 * bound, 0.01});
        ASSERT_TRUE(press(m, '2'));
        EXPECT_DOUBLE_EQ(m.qty(), bound);
        for (const char preset : {'3', '4'}) {
            m.setLastError(std::nullopt);
            ASSERT_TRUE(press(m, preset));
            EXPECT_DOUBLE_EQ(m.qty(), bound) << preset;
            EXPECT_EQ(m.lastError(), m.t(QStringLiteral("error.qtyKept"), {Fmt::orderQty(bound, btc), atMost})) << preset;
        }

        // A figure above the bound already in the ticket: nothing goes out, by any way of sending.
        m.setQty(3 * bound);
        const QString notSent = m.t(QStringLiteral("error.fieldRefused"), {m.t(QStringLiteral("ticket.qty")), atMost});
        const int placedBefore = f->count(Op::place);
        const std::vector<std::pair<const char *, std::function<void()>>> sends = {
            {"book click", [&] { m.setPriceFromBook(99.9, Side::buy); }},
            {"B", [&] { press(m, 'b'); }},
            {"ladder", [&] { press(m, 'l'); }},
        };
        for (const auto &[name, send] : sends) {
            m.setLastError(std::nullopt);
            send();
            ASSERT_TRUE(spinUntil([&] { return m.lastError().has_value(); })) << name;
            EXPECT_EQ(m.lastError(), notSent) << name;
        }
        drainEvents(20);
        EXPECT_EQ(f->count(Op::place), placedBefore);
        EXPECT_EQ(placedAbove(), 0);
    }
}
