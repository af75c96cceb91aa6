// The Orders tab keeps an order whose reply was lost in sight as a row of its own until the desk
// has settled it, over a live desk model on a scripted venue.

#include "ShellTestSupport.h"
#include "app/DeskFixture.h"
#include "views/kit/Theme.h"
#include "views/shell/PositionsPanel.h"

#include <QApplication>
#include <QTableView>

using namespace vellandor;
using namespace vellandor::test;
using Tab = AppModel::BlotterTab;

namespace {

QString cell(QTableView *t, int row, int column)
{
    return t->model()->index(row, column).data().toString();
}

AppModel &liveDesk(Desk &d)
{
    static bool themed = false;
    if (!themed) {
        Theme::installDarkPalette(*qobject_cast<QApplication *>(QCoreApplication::instance()));
        themed = true;
    }
    d.prepare = [](FakeExchange &f) {
        f.state().balance = Balance{QStringLiteral("USDT"), 1000, 1000, 0, 0, 0};
        f.state().ticker.last = 100;
        f.state().ticker.mark = 100;
        f.state().book.bids = {lvl(99.9, 1)};
        f.state().book.asks = {lvl(100.1, 1)};
    };
    AppModel &m = d.buildLive();
    m.setLanguage(AppLanguage::en);
    m.setConfirmLive(false);
    return m;
}

} // namespace

// The row shows side, size, price and "unknown — checking"; its cancel (by the client id it
// carries) marks it "cancel asked" without sending anything while the venue has not shown it; it
// outlives later flashes, says so when the venue cannot be asked, and goes once it is settled.
TEST(BlotterUnknownOrders, AnUnknownOrderIsARowUntilSettled)
{
    Desk d;
    AppModel &m = liveDesk(d);
    auto f = d.last();
    PositionsPanel panel(m);
    m.setBlotterTab(Tab::orders);
    QTableView *t = panel.table(Tab::orders);
    f->hold(Op::findOrder);
    f->failNext(Op::place, ExchangeError::outcomeUnknown(QStringLiteral("Request timed out")));
    m.setLimitPrice(95);
    m.limit(Side::sell);
    ASSERT_TRUE(spinUntil([&] { return f->waiting(Op::findOrder) == 1; }));
    ASSERT_EQ(t->model()->rowCount(), 1);
    EXPECT_EQ(cell(t, 0, 0), f->callsOf(Op::place).front().request.clientId);
    EXPECT_EQ(cell(t, 0, 1), QStringLiteral("BTCUSDT"));
    EXPECT_EQ(t->model()->index(0, 2).data(BlotterTableModel::SideRole).toInt(), int(Side::sell));
    EXPECT_EQ(cell(t, 0, 3), QStringLiteral("Limit"));
    EXPECT_EQ(cell(t, 0, 4), QStringLiteral("0.010"));
    EXPECT_EQ(cell(t, 0, 5), QStringLiteral("95.0"));
    EXPECT_EQ(cell(t, 0, 6), QStringLiteral("unknown — checking"));
    panel.resize(900, 220);
    saveGrab(&panel, QStringLiteral("blotter-unknown-order"));
    ASSERT_TRUE(t->model()->index(0, 7).data(BlotterTableModel::ActionRole).toBool());
    qobject_cast<BlotterTableModel *>(t->model())->act(0);
    ASSERT_TRUE(spinUntil([&] { return cell(t, 0, 6) == QStringLiteral("unknown — cancel asked"); }))
        << cell(t, 0, 6).toStdString();
    EXPECT_EQ(m.lastFlash(), QStringLiteral("Cancel asked for Sell 0.010 BTCUSDT: cancelled once the venue has it"));
    EXPECT_EQ(f->count(Op::cancel), 0);
    saveGrab(&panel, QStringLiteral("blotter-unknown-order-cancel-asked"));

    m.cancelAllOrders();
    ASSERT_TRUE(spinUntil([&] { return m.lastFlash() && m.lastFlash()->startsWith(QStringLiteral("Cancelled all")); }));
    ASSERT_EQ(t->model()->rowCount(), 1);
    EXPECT_EQ(cell(t, 0, 6), QStringLiteral("unknown — cancel asked"));

    // The venue cannot be asked: the row says so and stays.
    f->failAlways(Op::findOrder, ExchangeError::network(QStringLiteral("Network error")));
    f->release(Op::findOrder);
    ASSERT_TRUE(spinUntil([&] { return cell(t, 0, 6).startsWith(QStringLiteral("unknown — cannot ask the venue: ")); }))
        << cell(t, 0, 6).toStdString();
    ASSERT_EQ(t->model()->rowCount(), 1);

    // Answered at last: the venue has no such order, and the row goes.
    f->clearFailures();
    ASSERT_TRUE(spinUntil([&] { return t->model()->rowCount() == 0; }));
    EXPECT_EQ(m.lastError(), QStringLiteral("Sell 0.010 BTCUSDT was not placed: the venue has no such order"));
}

// Away from the venue the order went to, nothing checks it, and its row says so instead of
// "checking".
TEST(BlotterUnknownOrders, AnOrderOfAVenueLeftSaysItIsNotChecked)
{
    Desk d;
    d.saveKeys(ExchangeID::binance);
    AppModel &m = liveDesk(d);
    auto f = d.last();
    PositionsPanel panel(m);
    m.setBlotterTab(Tab::orders);
    QTableView *t = panel.table(Tab::orders);
    f->setSettleWindow(std::chrono::seconds(60));
    f->failNext(Op::place, ExchangeError::outcomeUnknown(QStringLiteral("Request timed out")));
    m.setLimitPrice(95);
    m.limit(Side::sell);
    ASSERT_TRUE(spinUntil([&] { return t->model()->rowCount() == 1; }));
    EXPECT_EQ(cell(t, 0, 6), QStringLiteral("unknown — checking"));
    m.changeExchange(ExchangeID::binance);
    ASSERT_TRUE(spinUntil([&] { return cell(t, 0, 6) == QStringLiteral("unknown — not checked while away from Bybit"); }))
        << cell(t, 0, 6).toStdString();
    ASSERT_TRUE(spinUntil([&] { return m.liveAdapter() && d.last()->id() == ExchangeID::binance && d.last()->isConnected(); }));
    EXPECT_EQ(t->model()->rowCount(), 1);
    EXPECT_EQ(cell(t, 0, 6), QStringLiteral("unknown — not checked while away from Bybit"));
    panel.resize(900, 220);
    saveGrab(&panel, QStringLiteral("blotter-unknown-order-away"));
}
