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
