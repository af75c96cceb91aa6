// Screens that do not pretend: live mode without an answer from its venue on the real main window,
// the banner of a risk halt and its language, and the contract picker without the venue's list.

#include "DeskAppSupport.h"
#include "ShellTestSupport.h"
#include "platform/Http.h"
#include "services/L10n.h"
#include "views/kit/Theme.h"
#include "views/panels/ChartCanvas.h"
#include "views/panels/DOMView.h"
#include "views/panels/LadderPanel.h"
#include "views/shell/BrinmoralApp.h"
#include "views/shell/Pickers.h"
#include "views/shell/PositionsPanel.h"
#include "views/shell/StatusBar.h"
#include "views/shell/ToolbarBar.h"
#include "views/shell/TradingDeskView.h"

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTableView>

using namespace vellandor;
using namespace vellandor::test;
using Tab = AppModel::BlotterTab;

namespace {

void bookAndLast(FakeExchange &f)
{
    f.state().book = OrderBook{{lvl(95000, 1), lvl(94999, 2)}, {lvl(95001, 1), lvl(95002, 2)}, 0};
    f.state().ticker.last = 95000.5;
}

// What the main window shows of the account and the book, as the trader would read it.
struct Screen {
    BrinmoralApp &app;
    TradingDeskView *desk() const { return app.desk(); }
    DOMBookView *dom() const { return child<DOMBookView>(desk(), "domBook"); }
    LadderCanvas *ladder() const { return child<LadderCanvas>(desk(), "ladderCanvas"); }
    QLabel *bar(const char *name) const { return child<QLabel>(child<StatusBar>(desk(), "statusBar"), name); }
    PositionsPanel *blotter() const { return child<PositionsPanel>(desk(), "blotter"); }
    ToolbarBar *toolbar() const { return app.mainWindow()->findChild<ToolbarBar *>(); }
};

} // namespace

// Keys stored, Live, and the venue cannot be reached: no row of the paper book in the depth
// block or the ladder, no paper equity in the status bar, no paper fill or position in the
// blotter; each says the desk is not connected, and a click where a level was copies nothing.
TEST(DeskScreens, LiveWithAVenueThatCannotBeReachedShowsNoPaperDataAndSaysItIsNotConnected)
{
    darkLook();
    Desk d;
    d.saveKeys(ExchangeID::bybit);
    d.prepare = bookAndLast;
    BrinmoralApp app(appServicesOf(d));
    app.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app.mainWindow()));
    AppModel &m = app.model();
    m.setLanguage(AppLanguage::en);
    Screen s{app};
    ASSERT_TRUE(spinUntil([&] { return m.connection() == ConnectionState::connected && !m.book().bids.empty(); }));
    m.market(Side::buy);
    ASSERT_TRUE(spinUntil([&] { return !m.fills().empty(); }));
    QCoreApplication::processEvents();
    ASSERT_FALSE(s.dom()->frame().bids.empty());
    ASSERT_FALSE(s.ladder()->frame().rows.empty());
    EXPECT_TRUE(s.bar("equity")->isVisible());
    const QPoint bidRow = s.dom()->bidRowRect(0).center();
    const int midRow = ladderHalfSpan;

    d.prepare = [](FakeExchange &f) {
        f.failAlways(Op::connect, ExchangeError::network(QString::fromLatin1(Http::hostNotFoundText)));
    };
    m.changeMode(TradingMode::live);
    ASSERT_TRUE(spinUntil([&] { return m.mode() == TradingMode::live && m.connection() == ConnectionState::error; }));
    spinFor(50);

    const QString notConnected = QStringLiteral("Not connected to Bybit");
    const DOMFrame &dom = s.dom()->frame();
    EXPECT_TRUE(dom.bids.empty());
    EXPECT_TRUE(dom.asks.empty());
    EXPECT_EQ(dom.notice, notConnected);
    EXPECT_EQ(dom.midPrice, QStringLiteral("—"));
    EXPECT_FALSE(s.dom()->liftButton()->isEnabled());
    EXPECT_FALSE(s.dom()->hitButton()->isEnabled());
    EXPECT_TRUE(s.ladder()->frame().rows.empty());
    EXPECT_EQ(s.ladder()->frame().notice, notConnected);
    for (const char *figure : {"equity", "available", "upnl", "session"})
        EXPECT_FALSE(s.bar(figure)->isVisible()) << figure;
    EXPECT_TRUE(s.bar("notConnected")->isVisible());
    EXPECT_EQ(s.bar("notConnected")->text(), notConnected);
    EXPECT_EQ(s.bar("statusText")->text(), QStringLiteral("Host not found"));
    EXPECT_EQ(s.bar("riskText")->text(), QStringLiteral("Risk — · L—")) << "no account read: no risk day either";
    // The toolbar's figures were never read from this venue: dashes, never 0.0 or +0.0000%.
    for (const char *chip : {"last", "mark", "change", "funding"}) {
        EXPECT_EQ(s.toolbar()->chip(QString::fromLatin1(chip))->value(), QStringLiteral("—")) << chip;
        EXPECT_EQ(s.toolbar()->chip(QString::fromLatin1(chip))->color() == Palette::ask(), false) << chip;
    }
    EXPECT_TRUE(s.toolbar()->chip(QStringLiteral("basis"))->isHidden());
    // Nor were any trades: the flow totals are dashes too.
    for (const char *total : {"flowBuy", "flowSell"})
        EXPECT_TRUE(child<QLabel>(s.desk(), total)->text().endsWith(QStringLiteral("—"))) << total;
    for (Tab tab : {Tab::positions, Tab::orders, Tab::fills, Tab::balances}) {
        m.setBlotterTab(tab);
        QCoreApplication::processEvents();
        EXPECT_EQ(s.blotter()->table(tab)->model()->rowCount(), 0) << int(tab);
        EXPECT_TRUE(s.blotter()->emptyLabel(tab)->isVisible()) << int(tab);
        EXPECT_EQ(s.blotter()->emptyLabel(tab)->text(), notConnected) << int(tab);
    }
    m.setBlotterTab(Tab::fills);
    saveGrab(app.mainWindow(), QStringLiteral("live-not-connected-en"));

    // Where a bid level was, and on the ladder's middle row: nothing is copied or sent.
    const double price = m.limitPrice();
    const OrderType type = m.orderType();
    m.setLastError(std::nullopt);
    QTest::mouseClick(s.dom(), Qt::LeftButton, {}, bidRow);
    QTest::mouseClick(s.ladder(), Qt::LeftButton, {}, s.ladder()->buyButtonRect(midRow).center());
    drainEvents(10);
    EXPECT_EQ(m.limitPrice(), price);
    EXPECT_EQ(m.orderType(), type);
    EXPECT_FALSE(m.pendingLiveConfirm());
    for (const FakeExchangePtr &a : d.adapters)
        EXPECT_EQ(a->count(Op::place), 0);

    // In each of the six languages: the venue's failure ("Host not found") and every line in the
    // language, the banner's refusal of a join included.
    m.join(Side::buy);
    ASSERT_EQ(app.desk()->banner()->text(), QStringLiteral("Not sent — Bybit is not connected: Host not found"));
    for (AppLanguage lang : allCases<AppLanguage>()) {
        SCOPED_TRACE(rawValue(lang).toStdString());
        m.setLanguage(lang);
        QCoreApplication::processEvents();
        const QString line = L10n::t(QStringLiteral("live.notConnected"), lang, {QStringLiteral("Bybit")});
        EXPECT_EQ(s.bar("statusText")->text(), L10n::t(QStringLiteral("net.hostNotFound"), lang));
        EXPECT_EQ(s.bar("notConnected")->text(), line);
        EXPECT_EQ(s.dom()->frame().notice, line);
        EXPECT_EQ(s.ladder()->frame().notice, line);
        EXPECT_EQ(s.blotter()->emptyLabel(Tab::fills)->text(), line);
        const QString failure = L10n::t(QStringLiteral("net.hostNotFound"), lang);
        EXPECT_EQ(app.desk()->banner()->text(), L10n::t(QStringLiteral("error.notConnectedFailed"), lang,
                                                        {QStringLiteral("Bybit"), failure}));
        saveGrab(app.mainWindow(), QStringLiteral("live-not-connected-") + rawValue(lang));
    }
    m.setLanguage(AppLanguage::en);

    // Paper again: the paper account and its book are back.
    m.changeMode(TradingMode::paper);
    ASSERT_TRUE(spinUntil([&] { return !m.book().bids.empty(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(s.bar("equity")->isVisible());
    EXPECT_FALSE(s.bar("notConnected")->isVisible());
    EXPECT_TRUE(spinUntil([&] { return s.toolbar()->chip(QStringLiteral("last"))->value() != QStringLiteral("—"); }));
    EXPECT_EQ(s.toolbar()->chip(QStringLiteral("funding"))->value().endsWith(QLatin1Char('%')), true);
    EXPECT_FALSE(s.dom()->frame().bids.empty());
    EXPECT_TRUE(s.dom()->frame().notice.isEmpty());
    EXPECT_EQ(s.blotter()->table(Tab::fills)->model()->rowCount(), 1);
}

// A risk halt is announced in the error colour whichever limit tripped it, and its notice follows
// a language switch while it stands.
// Live and connected, but the venue has not answered with its account yet: its wallet is not
// known, so the status bar and the balances show dashes, never a wallet of 0; once the account is
// read its figures show.
TEST(DeskScreens, AnAccountNotReadYetShowsDashesNotAWalletOfZero)
{
    darkLook();
    Desk d;
    d.saveKeys(ExchangeID::bybit);
    d.prepare = [](FakeExchange &f) {
        bookAndLast(f);
        f.state().balance.equity = 9988;
        f.state().balance.available = 9000;
    };
    BrinmoralApp app(appServicesOf(d));
    app.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app.mainWindow()));
    AppModel &m = app.model();
    m.setLanguage(AppLanguage::en);
    Screen s{app};
    ASSERT_TRUE(spinUntil([&] { return m.connection() == ConnectionState::connected && !d.adapters.empty(); }));

    const auto adaptersBefore = d.adapters.size();
    d.prepare = [](FakeExchange &f) {
        bookAndLast(f);
        f.state().balance.equity = 9988;
        f.state().balance.available = 9000;
        f.setAccountUnread(true);
    };
    m.changeMode(TradingMode::live);
    ASSERT_TRUE(spinUntil([&] {
        return m.mode() == TradingMode::live && d.adapters.size() > adaptersBefore && !m.liveNotConnected();
    }));
    passesOf(d.adapters.back());
    QCoreApplication::processEvents();
    EXPECT_TRUE(m.liveAccountUnread());
    EXPECT_EQ(s.bar("equity")->text(), L10n::t(QStringLiteral("status.eq"), AppLanguage::en, {QStringLiteral("—")}));
    EXPECT_EQ(s.bar("available")->text(),
              L10n::t(QStringLiteral("status.avbl"), AppLanguage::en, {QStringLiteral("—")}));
    m.setBlotterTab(Tab::balances);
    QCoreApplication::processEvents();
    const QAbstractItemModel *balances = s.blotter()->table(Tab::balances)->model();
    ASSERT_GT(balances->rowCount(), 0);
    EXPECT_EQ(balances->index(0, 1).data().toString(), QStringLiteral("—"));
    // The risk day is counted from account reads: none yet, so neither a result nor a streak.
    ASSERT_TRUE(s.bar("riskText")->isVisible());
    EXPECT_EQ(s.bar("riskText")->text(), QStringLiteral("Risk — · L—"));
    saveGrab(app.mainWindow(), QStringLiteral("live-account-unread"));

    d.adapters.back()->setAccountUnread(false);
    ASSERT_TRUE(spinUntil([&] { return !m.liveAccountUnread(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(s.bar("equity")->text().contains(QStringLiteral("9,988.00")) || s.bar("equity")->text().contains(QStringLiteral("9988.00")))
        << s.bar("equity")->text().toStdString();
    EXPECT_NE(balances->index(0, 1).data().toString(), QStringLiteral("—"));
    EXPECT_FALSE(s.bar("riskText")->text().contains(QStringLiteral("—"))) << s.bar("riskText")->text().toStdString();

    // Another contract connects anew, and that connection has not read the account yet: like a
    // venue's adapter its snapshot holds a wallet of 0, which is shown as unknown, not as 0.00.
    d.prepare = [](FakeExchange &f) {
        bookAndLast(f);
        f.setAccountUnread(true);
    };
    const auto adaptersAtChange = d.adapters.size();
    m.changeSymbol(Instrument::catalog()[1]);
    ASSERT_TRUE(spinUntil([&] {
        return d.adapters.size() > adaptersAtChange && m.liveAdapter() == d.adapters.back()
               && m.connection() == ConnectionState::connected && m.isLoopRunning(AppModel::livePumpSlot);
    }));
    passesOf(d.adapters.back());
    QCoreApplication::processEvents();
    ASSERT_EQ(m.balance().equity, 0) << "the new connection's snapshot is not read from the account";
    EXPECT_TRUE(s.bar("equity")->isVisible());
    EXPECT_EQ(s.bar("equity")->text(), QStringLiteral("Eq —"));
    EXPECT_EQ(s.bar("available")->text(), QStringLiteral("Avbl —"));
    EXPECT_EQ(s.bar("riskText")->text(), QStringLiteral("Risk — · L—"));
    EXPECT_EQ(balances->index(0, 1).data().toString(), QStringLiteral("—"));
    saveGrab(app.mainWindow(), QStringLiteral("live-account-unread-contract"));
}

TEST(DeskScreens, BothHaltsShowAsErrorsAndFollowTheLanguage)
{
    darkLook();
    for (const bool streak : {false, true}) {
        SCOPED_TRACE(streak ? "streak" : "daily");
        Desk d;
        d.periods.flash = std::chrono::milliseconds(5000);
        AppModel &m = d.build();
        m.setLanguage(AppLanguage::en);
        TradingDeskView view(m, d.keychain, DeskWindowActions{});
        view.resize(1440, 860);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        if (streak) {
            m.risk().setDailyLossLimit(1e6);
            m.risk().setMaxConsecutiveLosses(1);
            m.setQty(1);
            m.market(Side::buy);
        } else {
            m.market(Side::buy);
            m.risk().setDailyLossLimit(1e-6);
            m.setReduceOnly(true);
            m.setQty(0.001);
            m.market(Side::sell);
        }
        ASSERT_TRUE(m.risk().halted());
        const QString reasonKey = streak ? QStringLiteral("risk.haltStreak") : QStringLiteral("risk.haltDaily");
        Banner *banner = view.banner();
        ASSERT_TRUE(banner->isVisible());
        EXPECT_EQ(banner->text(), m.t(QStringLiteral("flash.riskHalt"), {m.t(reasonKey)}));
        EXPECT_EQ(banner->kind(), Banner::Kind::error);
        const QColor shown = banner->grab().toImage().pixelColor(4, 4);
        EXPECT_GT(shown.red(), shown.green()) << "red, never the green of a success";
        saveGrab(&view, QStringLiteral("desk-halt-") + (streak ? QStringLiteral("streak") : QStringLiteral("daily")));

        m.setLanguage(AppLanguage::ja);
        EXPECT_EQ(banner->text(), L10n::t(QStringLiteral("flash.riskHalt"), AppLanguage::ja,
                                          {L10n::t(reasonKey, AppLanguage::ja)}));
        EXPECT_EQ(banner->kind(), Banner::Kind::error);
        saveGrab(&view, QStringLiteral("desk-halt-ja-") + (streak ? QStringLiteral("streak") : QStringLiteral("daily")));

        // Lifting it is good news, in green.
        m.resumeRisk();
        EXPECT_EQ(banner->kind(), Banner::Kind::ok);
        EXPECT_EQ(banner->text(), L10n::t(QStringLiteral("flash.riskResume"), AppLanguage::ja));
    }
}

// Without the venue's contract list the picker says so, and a contract removed from the
// watchlist can be put back by typing it: the built-in list does not offer it.
TEST(DeskScreens, ContractPickerWithoutTheVenuesListSaysSoAndTakesATypedContract)
{
    darkLook();
    Desk d;
    bool offline = true;
    d.fetch = [&offline](ExchangeID) -> QCoro::Task<std::vector<Instrument>> {
        if (offline)
            throw ExchangeError::network(QString::fromLatin1(Http::hostNotFoundText));
        co_return Instrument::catalog();
    };
    AppModel &m = d.build();
    m.setLanguage(AppLanguage::en);
    m.start();
    ASSERT_TRUE(spinUntil([&] { return !m.instrumentsLoading() && m.connection() == ConnectionState::connected; }));
    ASSERT_EQ(m.instruments().size(), Instrument::catalog().size());
    ASSERT_TRUE(m.watchlist().contains(QStringLiteral("XRPUSDT")));
    m.removeWatch(QStringLiteral("XRPUSDT"));

    SymbolPicker picker(m);
    picker.resize(168, 28);
    picker.show();
    QTest::mouseClick(&picker, Qt::LeftButton);
    SymbolPopup *popup = picker.popup();
    ASSERT_TRUE(popup->isVisible());
    EXPECT_TRUE(popup->unreadLabel()->isVisible());
    EXPECT_EQ(popup->unreadLabel()->text(),
              QStringLiteral("The Bybit contract list could not be read: only the built-in contracts are listed. "
                             "Reload to try again."));
    EXPECT_FALSE(popup->watchTypedButton()->isVisible()) << "nothing typed yet";
    QTest::keyClicks(popup->search(), QStringLiteral("xrp"));
    EXPECT_EQ(popup->list()->model()->rowCount(), 0);
    ASSERT_TRUE(popup->watchTypedButton()->isVisible());
    EXPECT_EQ(popup->watchTypedButton()->text(), QStringLiteral("Add XRPUSDT to the watchlist"));
    saveGrab(popup, QStringLiteral("picker-list-unread"));
    QTest::mouseClick(popup->watchTypedButton(), Qt::LeftButton);
    EXPECT_TRUE(m.watchlist().contains(QStringLiteral("XRPUSDT")));
    EXPECT_FALSE(popup->watchTypedButton()->isVisible()) << "already on the watchlist";
    // A listed contract has its own star; text that is no symbol offers nothing.
    popup->search()->setText(QStringLiteral("ETH"));
    EXPECT_FALSE(popup->watchTypedButton()->isVisible());
    popup->search()->setText(QStringLiteral("x y"));
    EXPECT_FALSE(popup->watchTypedButton()->isVisible());
    m.setLanguage(AppLanguage::ja);
    EXPECT_EQ(popup->unreadLabel()->text(),
              L10n::t(QStringLiteral("picker.listUnread"), AppLanguage::ja, {QStringLiteral("Bybit")}));
    popup->hide();

    // With the venue's own list read there is nothing to say and nothing typed is offered.
    offline = false;
    m.reloadInstruments();
    ASSERT_TRUE(spinUntil([&] { return m.instrumentListRead() && !m.instrumentsLoading(); }));
    QTest::mouseClick(&picker, Qt::LeftButton);
    EXPECT_FALSE(popup->unreadLabel()->isVisible());
    QTest::keyClicks(popup->search(), QStringLiteral("doge"));
    m.removeWatch(QStringLiteral("DOGEUSDT"));
    EXPECT_FALSE(popup->watchTypedButton()->isVisible());
    popup->hide();
}

// Every banner on screen follows a language switch: the model's own refusals (no position to
// close) and the ones a view raises (a click on a chart without prices) are made again in the
// new language, as the halt notice is.
TEST(DeskScreens, BannersFollowTheLanguage)
{
    darkLook();
    Desk d;
    AppModel &m = d.build();
    m.setLanguage(AppLanguage::en);
    TradingDeskView view(m, d.keychain, DeskWindowActions{});
    view.resize(1440, 860);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    Banner *banner = view.banner();
    const QString symbol = m.instrument().symbol;
    struct Case {
        const char *what;
        std::function<void()> raise;
        QString key;
        std::vector<L10n::Arg> args;
    };
    const Case cases[] = {
        {"close without a position", [&] { m.closeFlat(); }, QStringLiteral("error.noPosition"), {}},
        {"a chart click without prices",
         [&] {
             if (!m.chartExpanded())
                 m.toggleChartExpanded();
             auto *chart = view.findChild<ChartCanvas *>();
             ASSERT_TRUE(chart && spinUntil([&] { return chart->isVisible() && !m.candlesLoading(); }));
             m.setCandles({});
             chart->repaint();
             QTest::mouseClick(chart, Qt::LeftButton, {}, chart->rect().center());
         },
         QStringLiteral("error.noChartPrices"), {symbol}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        m.setLanguage(AppLanguage::en);
        m.setLastError(std::nullopt);
        c.raise();
        ASSERT_TRUE(spinUntil([&] { return banner->isVisible() && m.lastError(); }));
        EXPECT_EQ(banner->text(), L10n::t(c.key, AppLanguage::en, std::span<const L10n::Arg>(c.args)));
        for (AppLanguage lang : {AppLanguage::ru, AppLanguage::ja, AppLanguage::zhHant}) {
            m.setLanguage(lang);
            QCoreApplication::processEvents();
            EXPECT_EQ(banner->text(), L10n::t(c.key, lang, std::span<const L10n::Arg>(c.args)))
                << rawValue(lang).toStdString();
        }
        saveGrab(&view, QStringLiteral("banner-follows-language-") + QString::number(&c - cases));
    }
    m.setLanguage(AppLanguage::en);
}
