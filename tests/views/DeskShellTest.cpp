// The desk window and the application object on the offscreen platform: the panes and the
// blotter's height, the chart arrangements, the live-order confirmation, the banner, the sheets'
// flags, the menus and their shortcuts, the depth windows, start-up and window restoration.

#include "DeskAppSupport.h"
#include "ShellTestSupport.h"
#include "app/HotkeyCases.h"
#include "services/L10n.h"
#include "views/shell/KeyFilter.h"
#include "views/kit/Theme.h"
#include "views/shell/BrinmoralApp.h"
#include "views/shell/DeskLayout.h"
#include "views/shell/SheetBinding.h"
#include "views/shell/TradingDeskView.h"
#include "views/panels/ChartPanel.h"
#include "views/panels/LadderPanel.h"
#include "views/panels/OrderTicketView.h"
#include "views/panels/SecondaryDOMView.h"

#include <QScreen>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMessageBox>
#include <QSplitter>
#include <QToolButton>

using namespace vellandor;
using namespace vellandor::test;

namespace {

// A desk window over a headless model.
struct DeskWindow {
    Desk d;
    AppModel *m = nullptr;
    std::unique_ptr<TradingDeskView> view;

    explicit DeskWindow(bool live = false, bool keyFilter = false)
    {
        darkLook();
        if (keyFilter)
            d.keyMonitor = std::make_shared<KeyFilter>();
        m = live ? &d.buildLive() : &d.build();
        view = std::make_unique<TradingDeskView>(*m, d.keychain, DeskWindowActions{});
        view->resize(1440, 860);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    ~DeskWindow()
    {
        view.reset();
        if (d.keyMonitor)
            d.keyMonitor->remove();
    }
};

// The application object over fakes, with its own key filter.
struct Shell {
    Desk d;
    std::unique_ptr<BrinmoralApp> app;

    Shell() { darkLook(); }
    BrinmoralApp &build()
    {
        BrinmoralAppServices s;
        s.model = d.services();
        s.keychain = d.keychain;
        s.settings = d.settings;
        // Depth windows read a book made up here, never a venue.
        s.depthBook = [](ExchangeID, QString, CancelTokenPtr) -> QCoro::Task<TickerBook::BookAndTicker> {
            TickerBook::BookAndTicker out;
            out.book = OrderBook{{lvl(2999.5, 3)}, {lvl(3000.5, 2)}, 0};
            co_return out;
        };
        app = std::make_unique<BrinmoralApp>(s);
        return *app;
    }
    AppModel &m() { return app->model(); }
    // Shown and started, in live mode on a connected fake with one resting order a side.
    AppModel &liveHotkeyDesk()
    {
        d.saveKeys(ExchangeID::bybit);
        build();
        app->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(app->mainWindow()));
        AppModel &model = m();
        goLive(model, d);
        auto f = d.last();
        f->state().ticker.last = 95000;
        f->state().book = OrderBook{{lvl(94999, 1)}, {lvl(95001, 1)}, 0};
        f->state().orders = {venueOrder("bid-1", Side::buy, 94000), venueOrder("ask-1", Side::sell, 96000)};
        EXPECT_TRUE(spinUntil([&] { return model.orders().size() == 2 && !model.book().bids.empty(); }));
        model.setLimitPrice(95000);
        model.setQty(0.01);
        return model;
    }
};

QWidget *namedTopLevel(const QString &name)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible())
            return w;
    return nullptr;
}

} // namespace

// ---- Layout ------------------------------------------------------------------------------------

TEST(DeskLayout, BlotterIsAThirdOfTheWorkAreaAndAtLeast160)
{
    const std::pair<int, int> table[] = {{420, 160}, {479, 160}, {480, 160}, {483, 161}, {600, 200}, {1000, 333}};
    for (auto [height, blotter] : table)
        EXPECT_EQ(DeskLayout::blotterHeight(height), blotter) << height;
    // Where what stands above needs more than two thirds, the blotter gives up to its minimum.
    struct Above {
        int height, above, blotter;
    } needs[] = {{634, 300, 211}, {634, 423, 211}, {634, 460, 174}, {634, 600, 160}, {1000, 400, 333}, {420, 0, 160}};
    for (const Above &n : needs)
        EXPECT_EQ(DeskLayout::blotterHeight(n.height, n.above), n.blotter) << n.height << " " << n.above;

    DeskWindow w;
    QWidget *area = w.view->workArea();
    const int chrome = w.view->height() - area->height();
    // The panels' own minimum heights keep this work area above 560, so 420 is checked above only.
    for (auto [height, blotter] : {std::pair{600, 200}, {800, 266}, {1000, 333}}) {
        w.view->resize(1440, height + chrome);
        ASSERT_TRUE(spinUntil([&] { return area->height() == height && w.view->blotter()->height() == blotter; }))
            << "work area " << area->height() << ", blotter " << w.view->blotter()->height();
    }
}

TEST(DeskLayout, PanesKeepTheirWidthsAndStartAtTheirIdealSizes)
{
    DeskWindow w;
    QSplitter *panes = w.view->panes();
    ASSERT_EQ(panes->count(), 4);
    const DeskLayout::PaneWidth widths[] = {DeskLayout::watchlistPane, DeskLayout::flowPane, DeskLayout::domPane};
    ASSERT_TRUE(spinUntil([&] { return panes->sizes().at(0) == 200; }));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(panes->widget(i)->minimumWidth(), widths[i].minimum) << i;
        EXPECT_EQ(panes->widget(i)->maximumWidth(), widths[i].maximum) << i;
        EXPECT_EQ(panes->sizes().at(i), widths[i].ideal) << i;
    }
    // The work area takes what the window gives beyond the three panes.
    w.view->resize(1700, 860);
    ASSERT_TRUE(spinUntil([&] { return panes->widget(3)->width() > 800; }));
    EXPECT_LE(panes->sizes().at(0), 240);
    saveGrab(w.view.get(), QStringLiteral("desk-window"));
}

TEST(DeskLayout, ChartSwitchMovesOnlyTheChartAndStartsFromIdealSizes)
{
    DeskWindow w;
    w.view->resize(1800, 860);
    QPointer<QSplitter> area = w.view->tradingArea();
    ASSERT_TRUE(area);
    EXPECT_EQ(area->objectName(), QStringLiteral("desk-chart-off"));
    // The widgets a switch must keep: rebuilding them costs a frame and drops the ticket's state.
    QPointer<QWidget> chart = w.view->findChild<ChartPanel *>();
    QPointer<QWidget> ladder = w.view->findChild<LadderPanel *>();
    QPointer<QWidget> ticket = w.view->findChild<OrderTicketView *>();
    ASSERT_TRUE(chart && ladder && ticket);
    auto *split = area->findChild<QSplitter *>(QStringLiteral("desk.ladderTicket"));
    ASSERT_NE(split, nullptr);
    auto ticketWidth = [&] { return split->sizes().at(1); };
    ASSERT_TRUE(spinUntil([&] { return ticketWidth() == DeskLayout::ticketPane.ideal; }));
    // The trader drags the ticket wider.
    split->setSizes({split->width() - 400, 400});
    ASSERT_EQ(ticketWidth(), 400);

    w.m->setChartExpanded(true);
    ASSERT_TRUE(spinUntil([&] { return area->objectName() == QStringLiteral("desk-chart-on") && area->count() == 2; }));
    EXPECT_EQ(w.view->tradingArea(), area.data());
    EXPECT_EQ(area->widget(0), chart.data());
    ASSERT_TRUE(spinUntil([&] { return area->sizes().at(0) == DeskLayout::expandedChartIdeal; }));
    EXPECT_EQ(chart->minimumHeight(), DeskLayout::expandedChartMinimum);
    ASSERT_TRUE(spinUntil([&] { return ticketWidth() == DeskLayout::ticketPane.ideal; }));
    saveGrab(w.view.get(), QStringLiteral("desk-chart-expanded"));

    split->setSizes({split->width() - 400, 400});
    w.m->setChartExpanded(false);
    ASSERT_TRUE(spinUntil([&] { return area->objectName() == QStringLiteral("desk-chart-off") && area->count() == 1; }));
    ASSERT_TRUE(spinUntil([&] { return ticketWidth() == DeskLayout::ticketPane.ideal; }));
    // Neither switch made new panels.
    EXPECT_TRUE(chart && ladder && ticket);
    EXPECT_EQ(w.view->findChild<LadderPanel *>(), ladder.data());
    EXPECT_EQ(w.view->findChild<OrderTicketView *>(), ticket.data());
    EXPECT_EQ(w.view->findChildren<ChartPanel *>().size(), 1);
    EXPECT_TRUE(ladder->isVisible() && ticket->isVisible() && chart->isVisible());

    // Compact: the chart keeps its own height while the window grows.
    ASSERT_EQ(w.view->workArea()->layout()->itemAt(0)->widget(), chart.data());
    ASSERT_TRUE(spinUntil([&] { return chart->height() < DeskLayout::expandedChartMinimum; }));
    const int chartHeight = chart->height();
    w.view->resize(1440, 1000);
    ASSERT_TRUE(spinUntil([&] { return w.view->blotter()->height() == DeskLayout::blotterHeight(w.view->workArea()->height()); }));
    EXPECT_EQ(chart->height(), chartHeight);
    saveGrab(w.view.get(), QStringLiteral("desk-chart-compact"));
}

// ---- Live-order confirmation -------------------------------------------------------------------

TEST(LiveConfirmation, ShowsTheOrderInTheDesksLanguage)
{
    DeskWindow w(true);
    w.m->setConfirmLive(true);
    w.m->setQty(0.01);
    w.m->market(Side::buy);
    ASSERT_TRUE(spinUntil([&] { return w.view->confirmation() != nullptr; }));
    QMessageBox *box = w.view->confirmation();
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Confirm live order"));
    EXPECT_EQ(box->text(),
              QStringLiteral("Buy 0.010 BTCUSDT Market on Bybit. Keys stay in the system keyring; this hits the live API."));
    EXPECT_EQ(box->escapeButton(), box->findChild<QAbstractButton *>(QStringLiteral("confirm.cancel")));
    EXPECT_EQ(box->buttonRole(box->findChild<QAbstractButton *>(QStringLiteral("confirm.send"))),
              QMessageBox::DestructiveRole);
    w.m->setLanguage(AppLanguage::ru);
    EXPECT_TRUE(box->text().startsWith(L10n::t(QStringLiteral("side.buy"), AppLanguage::ru)));
    EXPECT_TRUE(box->text().contains(QStringLiteral("Bybit")));
}

TEST(LiveConfirmation, SendSendsOnceAndEveryOtherWayOutSendsNothing)
{
    DeskWindow w(true);
    w.m->setConfirmLive(true);
    const FakeExchangePtr venue = w.d.last();

    // Send: exactly one order, however often the button is pressed.
    w.m->market(Side::buy);
    ASSERT_TRUE(spinUntil([&] { return w.view->confirmation() != nullptr; }));
    QMessageBox *box = w.view->confirmation();
    auto *send = box->findChild<QAbstractButton *>(QStringLiteral("confirm.send"));
    QTest::mouseClick(send, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return venue->count(Op::place) == 1; }));
    EXPECT_FALSE(w.m->pendingLiveConfirm().has_value());
    EXPECT_EQ(w.view->confirmation(), nullptr);
    w.m->confirmPendingLive(); // a second press finds nothing pending
    passesOf(venue, 3);
    EXPECT_EQ(venue->count(Op::place), 1);

    // Cancel, the window's close, and a request cleared elsewhere: nothing goes out.
    const std::function<void(QMessageBox *)> ways[] = {
        [](QMessageBox *b) { QTest::mouseClick(b->findChild<QAbstractButton *>(QStringLiteral("confirm.cancel")), Qt::LeftButton); },
        [](QMessageBox *b) { b->close(); },
        [&](QMessageBox *) { w.m->setPendingLiveConfirm(std::nullopt); },
    };
    for (const auto &way : ways) {
        w.m->market(Side::sell);
        ASSERT_TRUE(spinUntil([&] { return w.view->confirmation() != nullptr; }));
        way(w.view->confirmation());
        ASSERT_TRUE(spinUntil([&] { return w.view->confirmation() == nullptr; }));
        EXPECT_FALSE(w.m->pendingLiveConfirm().has_value());
        passesOf(venue, 3);
        EXPECT_EQ(venue->count(Op::place), 1);
    }
}

TEST(LiveConfirmation, EscapeReachesTheDeskBeforeTheAlertAndTheSheets)
{
    DeskWindow w(true, true);
    w.m->start(); // installs the key filter
    w.m->setConfirmLive(true);
    const FakeExchangePtr venue = w.d.last();
    w.m->market(Side::buy);
    ASSERT_TRUE(spinUntil([&] { return w.view->confirmation() != nullptr; }));
    QMessageBox *box = w.view->confirmation();
    QTest::keyClick(box, Qt::Key_Escape);
    ASSERT_TRUE(spinUntil([&] { return venue->count(Op::cancelAll) == 1; }));
    EXPECT_EQ(w.view->confirmation(), box) << "the alert stays open";
    EXPECT_TRUE(w.m->pendingLiveConfirm().has_value());
    EXPECT_EQ(venue->count(Op::place), 0);
    w.m->setPendingLiveConfirm(std::nullopt);

    // The hotkey sheet has no text field: Escape cancels there too and the sheet stays.
    w.m->setShowHotkeys(true);
    QDialog *sheet = w.view->hotkeysSheet()->dialog();
    ASSERT_NE(sheet, nullptr);
    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_TRUE(spinUntil([&] { return venue->count(Op::cancelAll) == 2; }));
    EXPECT_TRUE(w.m->showHotkeys());
    EXPECT_EQ(w.view->hotkeysSheet()->dialog(), sheet);
}

// ---- Banner and sheets -------------------------------------------------------------------------

TEST(DeskBanner, ErrorCoversTheConfirmationUntilDismissed)
{
    DeskWindow w;
    Banner *banner = w.view->banner();
    EXPECT_FALSE(banner->isVisible());
    w.m->setLastFlash(QStringLiteral("Order sent"));
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->kind(), Banner::Kind::ok);
    w.m->setLastError(QStringLiteral("Rejected by venue"));
    EXPECT_EQ(banner->kind(), Banner::Kind::error);
    EXPECT_EQ(banner->text(), QStringLiteral("Rejected by venue"));
    EXPECT_EQ(banner->geometry(), Banner::placement(w.view->size(), banner->height()));
    saveGrab(w.view.get(), QStringLiteral("desk-banner-error"));

    QTest::mouseClick(banner->dismissButton(), Qt::LeftButton);
    EXPECT_FALSE(w.m->lastError().has_value());
    EXPECT_EQ(w.m->lastFlash(), QStringLiteral("Order sent"));
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->kind(), Banner::Kind::ok);
    EXPECT_EQ(banner->text(), QStringLiteral("Order sent"));
    QTest::mouseClick(banner->dismissButton(), Qt::LeftButton);
    EXPECT_FALSE(w.m->lastFlash().has_value());
    EXPECT_FALSE(banner->isVisible());
}

TEST(DeskSheets, ClosingEachSheetByAnyMeansClearsItsFlag)
{
    DeskWindow w;
    struct Case {
        const char *name;
        SheetBinding *binding;
        std::function<void(bool)> set;
        std::function<bool()> get;
        const char *closeButton;
    };
    const Case cases[] = {
        {"keys", w.view->keysSheet(), [&](bool v) { w.m->setShowKeys(v); }, [&] { return w.m->showKeys(); }, "keys.closeButton"},
        {"hotkeys", w.view->hotkeysSheet(), [&](bool v) { w.m->setShowHotkeys(v); }, [&] { return w.m->showHotkeys(); }, "hotkeys.close"},
        {"missing", w.view->missingKeysSheet(), [&](bool v) { w.m->setShowMissingKeys(v); }, [&] { return w.m->showMissingKeys(); }, "missing.cancel"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::function<void(QDialog *)> ways[] = {
            [&](QDialog *dialog) { click(dialog, c.closeButton); },
            [](QDialog *dialog) { dialog->close(); }, // the window's own close
            [&](QDialog *) { c.set(false); },         // the model clears the flag
        };
        for (const auto &way : ways) {
            c.set(true);
            QPointer<QDialog> dialog = c.binding->dialog();
            ASSERT_TRUE(dialog);
            EXPECT_TRUE(dialog->isVisible());
            EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
            c.set(true); // asking again changes nothing
            EXPECT_EQ(c.binding->dialog(), dialog.data());
            way(dialog);
            EXPECT_FALSE(c.get());
            ASSERT_TRUE(spinUntil([&] {
                flushDeletes();
                return !dialog;
            }));
            EXPECT_EQ(c.binding->dialog(), nullptr);
        }
    }
    // "Add keys" moves from the prompt to the key sheet.
    w.m->setShowMissingKeys(true);
    click(w.view->missingKeysSheet()->dialog(), "missing.addKeys");
    ASSERT_TRUE(spinUntil([&] { return w.view->keysSheet()->dialog() && !w.view->missingKeysSheet()->dialog(); }));
    EXPECT_TRUE(w.m->showKeys());
    saveGrab(w.view->keysSheet()->dialog(), QStringLiteral("desk-keys-sheet"));
}

// ---- Application object ------------------------------------------------------------------------

TEST(BrinmoralApp, MainWindowStartsTheDeskOnceOnFirstShow)
{
    Shell s;
    BrinmoralApp &app = s.build();
    QMainWindow *main = app.mainWindow();
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Vellandor"));
    EXPECT_EQ(main->minimumSize(), QSize(1280, 720));
    EXPECT_FALSE(s.m().didStart());
    app.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
    // Its default size, held within the screen it opens on (never below its minimum): the
    // offscreen screen is smaller than the default.
    const QSize screen = main->screen()->availableGeometry().size();
    EXPECT_EQ(main->size(), QSize(1440, 900).boundedTo(screen).expandedTo(QSize(1280, 720)));
    EXPECT_LT(main->size().width(), 1440) << "the offscreen screen is " << screen.width() << " wide";
    EXPECT_TRUE(s.m().didStart());
    EXPECT_TRUE(app.keyFilter().isInstalled());
    EXPECT_EQ(s.m().startupTasksBegun(), 1);
    main->hide();
    main->show();
    spinFor(50);
    EXPECT_EQ(s.m().startupTasksBegun(), 1);
    ASSERT_TRUE(spinUntil([&] { return s.d.last() != nullptr; }));
    EXPECT_EQ(s.d.adapters.size(), 1u) << "one connection, not two";
}

TEST(BrinmoralApp, MenusFollowTheLanguageWhileTheTitleStays)
{
    Shell s;
    BrinmoralApp &app = s.build();
    app.show();
    const QStringList tradeKeys{"trade.marketBuy", "trade.marketSell", "trade.joinBid", "trade.joinAsk",
                                "trade.liftOffer", "trade.hitBid", "trade.closePosition", "trade.cancelAll",
                                "trade.cancelBid", "trade.cancelAsk", "trade.buyLadder", "trade.sellLadder",
                                "trade.hotkeys"};
    const QStringList accountKeys{"account.apiKeys", "account.resetPaper", "account.settings"};
    auto labels = [](QMenu *menu) {
        QStringList out;
        for (QAction *a : menu->actions())
            if (!a->isSeparator())
                out.append(a->objectName());
        return out;
    };
    EXPECT_EQ(labels(app.tradeMenu()), tradeKeys);
    EXPECT_EQ(labels(app.accountMenu()), accountKeys);
    // The toolbar's arbitrage button reaches the application's window.
    click(app.desk(), "arbButton");
    ASSERT_NE(app.arbWindow(), nullptr);
    EXPECT_TRUE(app.arbWindow()->isVisible());
    EXPECT_EQ(app.arbWindow()->size(), BrinmoralApp::arbDefault);
    click(app.desk(), "arbButton");
    EXPECT_EQ(namedTopLevel(QStringLiteral("arb-desk")), app.arbWindow());
    for (AppLanguage lang : {AppLanguage::ja, AppLanguage::en}) {
        s.m().setLanguage(lang);
        EXPECT_EQ(app.tradeMenu()->title(), L10n::t(QStringLiteral("menu.trade"), lang));
        EXPECT_EQ(app.accountMenu()->title(), L10n::t(QStringLiteral("menu.account"), lang));
        for (const QString &key : tradeKeys + accountKeys)
            EXPECT_EQ(app.action(key)->text().section(QLatin1Char('\t'), 0, 0), L10n::t(key, lang)) << key.toStdString();
        EXPECT_EQ(app.mainWindow()->windowTitle(), QStringLiteral("Vellandor"));
        EXPECT_EQ(app.mainWindow()->locale().name(), localeName(lang));
        EXPECT_EQ(app.arbWindow()->windowTitle(), L10n::t(QStringLiteral("arb.title"), lang));
    }
    EXPECT_EQ(app.action(QStringLiteral("account.settings"))->text(), QStringLiteral("Settings…"));
}

TEST(BrinmoralApp, ShortcutsOfTheMenus)
{
    Shell s;
    BrinmoralApp &app = s.build();
    app.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app.mainWindow()));
    // The Trade items name their bare keys (the key filter acts on them; see DeskKeysTest); the
    // Account items carry real shortcuts with a modifier.
    const std::pair<const char *, QKeySequence> table[] = {
        {"account.apiKeys", QKeySequence(Qt::CTRL | Qt::Key_K)},
        {"account.resetPaper", QKeySequence()},
        {"account.settings", QKeySequence(Qt::CTRL | Qt::Key_Comma)},
    };
    for (auto [key, shortcut] : table)
        EXPECT_EQ(app.action(QString::fromLatin1(key))->shortcut(), shortcut) << key;
    EXPECT_EQ(BrinmoralApp::hint(app.action(QStringLiteral("trade.hotkeys"))), QKeySequence(Qt::Key_Question));
    EXPECT_EQ(app.accountMenu()->actions().last(), app.action(QStringLiteral("account.settings")));

    // A plain slash is no command; Shift+/ (the question mark) opens the hotkey sheet.
    QTest::keyClick(app.mainWindow(), Qt::Key_Slash); // delivered at once, shortcuts included
    EXPECT_FALSE(s.m().showHotkeys());
    QTest::keyClick(app.mainWindow(), Qt::Key_Question, Qt::ShiftModifier);
    ASSERT_TRUE(spinUntil([&] { return app.desk()->hotkeysSheet()->dialog() != nullptr; }));
    app.desk()->hotkeysSheet()->dialog()->close();
    EXPECT_FALSE(s.m().showHotkeys());

    // Ctrl+K opens the key sheet (bare K is the sell ladder); asking again changes nothing.
    QTest::keyClick(app.mainWindow(), Qt::Key_K, Qt::ControlModifier);
    ASSERT_TRUE(spinUntil([&] { return app.desk()->keysSheet()->dialog() != nullptr; }));
    QDialog *sheet = app.desk()->keysSheet()->dialog();
    app.action(QStringLiteral("account.apiKeys"))->trigger();
    EXPECT_EQ(app.desk()->keysSheet()->dialog(), sheet);
    sheet->close();
    EXPECT_EQ(s.d.last() ? s.d.last()->count(Op::place) : 0, 0);

    // Ctrl+, opens the one settings window and brings it forward when asked again.
    QTest::keyClick(app.mainWindow(), Qt::Key_Comma, Qt::ControlModifier);
    ASSERT_TRUE(spinUntil([&] { return app.settingsWindow() && app.settingsWindow()->isVisible(); }));
    QWidget *settings = app.settingsWindow();
    EXPECT_EQ(settings->windowTitle(), QStringLiteral("Settings"));
    app.action(QStringLiteral("account.settings"))->trigger();
    EXPECT_EQ(app.settingsWindow(), settings);
    saveGrab(settings, QStringLiteral("settings-window"));
    // Its own close button closes it (Escape there cancels orders, by design).
    click(settings, "settings.close");
    EXPECT_FALSE(settings->isVisible());
    app.action(QStringLiteral("account.settings"))->trigger();
    EXPECT_TRUE(app.settingsWindow()->isVisible());
}

TEST(BrinmoralApp, EachTradeMenuKeyActsOncePerPress)
{
    for (const HotkeyCase &c : hotkeyCases()) {
        const bool menuKey = c.key == Qt::Key_Escape || (c.ascii && QByteArray("bsqwerczvlk").contains(c.ascii));
        if (!menuKey)
            continue;
        SCOPED_TRACE(c.ascii ? std::string(1, c.ascii) : std::string("Escape"));
        Shell s;
        AppModel &m = s.liveHotkeyDesk();
        const FakeExchangePtr venue = s.d.last();
        const int calls = tradingCalls(*venue);
        const Before was = before(m);
        QWidget *target = s.app->mainWindow();
        if (c.ascii)
            QTest::keyClick(target, c.ascii);
        else
            QTest::keyClick(target, Qt::Key(c.key));
        spinUntil([&] { return tradingCalls(*venue) - calls >= c.venueCalls; });
        passesOf(venue, 3);
        EXPECT_EQ(tradingCalls(*venue) - calls, c.venueCalls);
        c.check(was, m, *venue);
    }
}

TEST(BrinmoralApp, OneDepthWindowPerSymbol)
{
    Shell s;
    BrinmoralApp &app = s.build();
    app.show();
    app.openDepthWindow(QStringLiteral("ETHUSDT"));
    QWidget *eth = app.depthWindow(QStringLiteral("ETHUSDT"));
    ASSERT_NE(eth, nullptr);
    EXPECT_TRUE(eth->isVisible());
    EXPECT_EQ(eth->size(), BrinmoralApp::depthDefault);
    EXPECT_EQ(eth->objectName(), QStringLiteral("secondary-dom"));
    auto *view = eth->findChild<SecondaryDOMView *>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->symbol(), QStringLiteral("ETHUSDT"));
    // Named for its contract and the venue it reads, which follows the desk's venue.
    EXPECT_EQ(eth->windowTitle(), QStringLiteral("ETHUSDT \u00b7 ") + displayName(s.m().exchange()));
    s.m().changeExchange(ExchangeID::okx);
    EXPECT_EQ(eth->windowTitle(), QStringLiteral("ETHUSDT \u00b7 OKX"));
    app.openDepthWindow(QStringLiteral("ETHUSDT"));
    app.openDepthWindow(QStringLiteral("ethusdt"));
    EXPECT_EQ(app.depthWindow(QStringLiteral("ETHUSDT")), eth);
    EXPECT_EQ(app.depthWindowCount(), 1);

    app.openDepthWindow(QString());
    EXPECT_EQ(app.depthWindowCount(), 2);
    QWidget *empty = app.depthWindow(QString());
    ASSERT_NE(empty, nullptr);
    const QList<QLabel *> labels = empty->findChildren<QLabel *>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0]->text(), QStringLiteral("—"));
    EXPECT_GE(labels[0]->minimumWidth(), 280);
    EXPECT_GE(labels[0]->minimumHeight(), 420);

    QPointer<QWidget> gone = eth;
    eth->close();
    ASSERT_TRUE(spinUntil([&] { return !gone; }));
    app.openDepthWindow(QStringLiteral("ETHUSDT"));
    EXPECT_NE(app.depthWindow(QStringLiteral("ETHUSDT")), nullptr);
    EXPECT_EQ(app.depthWindowCount(), 2);
}

TEST(BrinmoralApp, WindowPlaceIsRestoredButNeverTheArbitrageWindow)
{
    Shell s;
    {
        BrinmoralApp &first = s.build();
        first.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(first.mainWindow()));
        first.mainWindow()->resize(1500, 950);
        ASSERT_TRUE(spinUntil([&] { return first.desk()->panes()->sizes().at(0) == 200; }));
        first.desk()->panes()->setSizes({230, 300, 330, 600});
        ASSERT_TRUE(spinUntil([&] { return first.desk()->panes()->sizes().at(0) == 230; }));
        first.openArbWindow();
        ASSERT_NE(first.arbWindow(), nullptr);
        EXPECT_EQ(first.arbWindow()->minimumSize(), BrinmoralApp::arbMinimum);
        first.saveWindowState();
        s.app.reset();
    }
    EXPECT_EQ(namedTopLevel(QStringLiteral("arb-desk")), nullptr);

    BrinmoralApp &second = s.build();
    second.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(second.mainWindow()));
    EXPECT_EQ(second.mainWindow()->size(), QSize(1500, 950));
    ASSERT_TRUE(spinUntil([&] { return second.desk()->panes()->sizes().at(0) == 230; }))
        << second.desk()->panes()->sizes().at(0);
    EXPECT_EQ(second.desk()->panes()->sizes().at(1), 300);
    EXPECT_EQ(second.desk()->panes()->sizes().at(2), 330);
    spinFor(50);
    EXPECT_EQ(second.arbWindow(), nullptr);
    EXPECT_EQ(namedTopLevel(QStringLiteral("arb-desk")), nullptr);
}

