// The ticket's exits on the real desk window: the attach button belongs to the position of the
// contract on screen, typed take-profit and stop-loss prices are put on the tick in the fields
// and in what goes out, and the banner keeps a risk halt's notice over the confirmation of the
// order that tripped it.

#include "DeskAppSupport.h"
#include "ShellTestSupport.h"
#include "app/HotkeyCases.h"
#include "views/panels/OrderTicketView.h"
#include "views/shell/BrinmoralApp.h"
#include "views/shell/TradingDeskView.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace vellandor;
using namespace vellandor::test;

namespace {

Position btcLong()
{
    Position p;
    p.symbol = QStringLiteral("BTCUSDT");
    p.side = Side::buy;
    p.qty = 0.01;
    p.entry = 95000;
    p.mark = 95000;
    return p;
}

// The application over fakes, shown, in live mode on a connected venue that holds a BTC long
// (every venue connection the desk opens sees the same account), sending without the alert.
struct LiveDesk {
    Desk d;
    std::unique_ptr<BrinmoralApp> app;
    AppModel *m = nullptr;

    LiveDesk()
    {
        darkLook();
        d.saveKeys(ExchangeID::bybit);
        d.prepare = [](FakeExchange &f) {
            f.state().positions = {btcLong()};
            f.state().ticker.last = 95000;
            f.state().ticker.mark = 95000;
            f.state().book = OrderBook{{lvl(94999.9, 1)}, {lvl(95000.1, 1)}, 0};
        };
        app = std::make_unique<BrinmoralApp>(appServicesOf(d));
        app->show();
        EXPECT_TRUE(QTest::qWaitForWindowActive(app->mainWindow()));
        m = &app->model();
        goLive(*m, d);
        EXPECT_TRUE(spinUntil([&] { return m->currentPosition().has_value() && m->ticker().last == 95000; }));
    }

    int setTPSLCalls() const
    {
        int n = 0;
        for (const auto &f : d.adapters)
            n += f->count(Op::setTPSL);
        return n;
    }
};

bool focusOn(QWidget *widget)
{
    widget->activateWindow();
    widget->setFocus(Qt::OtherFocusReason);
    return spinUntil([&] { return QApplication::focusWidget() == widget; });
}

void typeInto(QWidget *window, const QString &text)
{
    for (QChar ch : text)
        QTest::keyClick(window->windowHandle(), ch.toLatin1());
}

} // namespace

// With the BTC long open and the desk switched to ETH, the attach button is off, neither a click
// nor its key reaches any venue; back on BTC it is on again and acts on that position.
TEST(DeskExits, AttachBelongsToThePositionOfTheContractOnScreen)
{
    LiveDesk s;
    AppModel &m = *s.m;
    QWidget *desk = s.app->desk();
    auto *attach = child<QPushButton>(desk, "ticketAttach");
    ASSERT_TRUE(spinUntil([&] { return attach->isEnabled(); }));
    ASSERT_TRUE(focusOn(attach)); // held by the keyboard when the contract changes
    m.setTakeProfitText(QStringLiteral("4000"));

    m.changeSymbol(Instrument::named(QStringLiteral("ETHUSDT"), Instrument::catalog()));
    ASSERT_TRUE(spinUntil([&] {
        return m.instrument().symbol == QStringLiteral("ETHUSDT") && m.liveAdapter() == s.d.last()
               && m.isLoopRunning(AppModel::livePumpSlot) && m.positions().size() == 1;
    }));
    passesOf(s.d.last());
    EXPECT_EQ(m.positions().front().symbol, QStringLiteral("BTCUSDT")) << "the other contract's position is open";
    EXPECT_FALSE(attach->isEnabled());
    saveGrab(child<QWidget>(desk, "ticketView"), QStringLiteral("ticket-attach-other-contract"));

    QTest::mouseClick(attach, Qt::LeftButton);
    QTest::keyClick(s.app->mainWindow()->windowHandle(), Qt::Key_Space);
    passesOf(s.d.last());
    drainEvents();
    EXPECT_EQ(s.setTPSLCalls(), 0);
    EXPECT_FALSE(m.lastFlash() && *m.lastFlash() == m.t(QStringLiteral("flash.tpsl")));

    // Back on the contract of the position: the button acts on it, and only on it. (The typed
    // prices went with the contract they were typed for: they are typed again.)
    m.changeSymbol(Instrument::named(QStringLiteral("BTCUSDT"), Instrument::catalog()));
    ASSERT_TRUE(spinUntil([&] { return attach->isEnabled() && m.liveAdapter() == s.d.last(); }));
    EXPECT_TRUE(m.takeProfitText().isEmpty());
    m.setTakeProfitText(QStringLiteral("96000"));
    QTest::mouseClick(attach, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return s.setTPSLCalls() == 1; }));
    const auto call = s.d.last()->callsOf(Op::setTPSL).front();
    EXPECT_EQ(call.symbol, QStringLiteral("BTCUSDT"));
    EXPECT_EQ(call.takeProfit, 96000.0);
}

// Prices typed finer than the 0.1 tick: leaving the field puts the text on the tick, and the
// order sent from the ticket's button carries exactly what the fields show, also when the press
// comes while a field still holds the keyboard.
TEST(DeskExits, TypedExitsAreShownAndSentOnTheTick)
{
    LiveDesk s;
    AppModel &m = *s.m;
    QWidget *desk = s.app->desk();
    QWidget *window = s.app->mainWindow();
    auto *tp = child<QLineEdit>(desk, "ticketTP");
    auto *sl = child<QLineEdit>(desk, "ticketSL");

    ASSERT_TRUE(focusOn(tp));
    typeInto(window, QStringLiteral("95100.123"));
    EXPECT_EQ(tp->text(), QStringLiteral("95100.123")) << "kept as typed while the trader types";
    QTest::keyClick(window->windowHandle(), Qt::Key_Tab);
    ASSERT_TRUE(spinUntil([&] { return QApplication::focusWidget() != tp; }));
    EXPECT_EQ(tp->text(), QStringLiteral("95100.1"));
    EXPECT_EQ(m.takeProfitText(), QStringLiteral("95100.1"));

    // The stop typed last, still being edited when the order goes (a press that takes no focus).
    ASSERT_TRUE(focusOn(sl));
    typeInto(window, QStringLiteral("94900.06"));
    m.setOrderType(OrderType::market);
    const int placed = s.d.last()->count(Op::place);
    m.market(Side::buy);
    ASSERT_TRUE(spinUntil([&] { return s.d.last()->count(Op::place) == placed + 1; }));
    const OrderRequest sent = s.d.last()->callsOf(Op::place).back().request;
    ASSERT_TRUE(sent.takeProfit && sent.stopLoss);
    EXPECT_NEAR(*sent.takeProfit, 95100.1, 1e-9);
    EXPECT_NEAR(*sent.stopLoss, 94900.1, 1e-9);
    EXPECT_EQ(sl->text(), QStringLiteral("94900.1"));
    saveGrab(child<QWidget>(desk, "ticketView"), QStringLiteral("ticket-exits-on-tick"));

    // Attached to the position: the same prices.
    QTest::mouseClick(child<QPushButton>(desk, "ticketAttach"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return s.setTPSLCalls() == 1; }));
    const auto call = s.d.last()->callsOf(Op::setTPSL).front();
    EXPECT_NEAR(call.takeProfit.value_or(0), 95100.1, 1e-9);
    EXPECT_NEAR(call.stopLoss.value_or(0), 94900.1, 1e-9);
}

// Paper: the ticket's sell button sends a reduce-only order whose fee trips the daily-loss halt.
// The banner shows the halt, not the order's line; that follows once the notice has gone.
TEST(DeskExits, TheBannerKeepsTheHaltNoticeOverTheOrderThatTrippedIt)
{
    Desk d;
    darkLook();
    BrinmoralApp app(appServicesOf(d));
    app.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(app.mainWindow()));
    AppModel &m = app.model();
    ASSERT_TRUE(spinUntil([&] { return m.ticker().last > 0; }));
    m.market(Side::buy);
    ASSERT_TRUE(m.currentPosition());
    ASSERT_FALSE(m.risk().halted());
    m.setReduceOnly(true);
    m.setQty(0.001);
    m.risk().setDailyLossLimit(1e-6); // the fees paid are beyond it: the next pass over the engine halts
    click(app.desk(), "ticketSell");
    ASSERT_TRUE(m.risk().halted());
    auto *banner = child<QLabel>(app.desk(), "bannerText");
    const QString halt = m.t(QStringLiteral("flash.riskHalt"), {m.t(QStringLiteral("risk.haltDaily"))});
    EXPECT_TRUE(spinUntil([&] { return banner->isVisible() && banner->text() == halt; }))
        << banner->text().toStdString();
    saveGrab(app.mainWindow(), QStringLiteral("halt-notice-paper"));
    const QString order = m.t(QStringLiteral("flash.order"), {m.t(QStringLiteral("side.sell")),
                                                              Fmt::qty(0.001, m.instrument()),
                                                              m.t(QStringLiteral("order.market"))});
    EXPECT_TRUE(spinUntil([&] { return banner->isVisible() && banner->text() == order; }, 20000))
        << banner->text().toStdString();
}
