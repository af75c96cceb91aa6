// The desk's shell pieces over a model with fakes: the status bar, the contract and language
// pickers, the toolbar and the blotter. Each shows the model's state, follows a change made
// elsewhere at once, and reaches the model only through its operations.

#include "app/DeskFixture.h"
#include "services/Fmt.h"
#include "services/L10n.h"
#include "services/RiskGuard.h"
#include "views/kit/Controls.h"
#include "views/kit/Theme.h"
#include "views/shell/BlotterRows.h"
#include "views/shell/Pickers.h"
#include "views/shell/PositionsPanel.h"
#include "views/shell/StatusBar.h"
#include "views/shell/ToolbarBar.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace vellandor;
using namespace vellandor::test;
using Tab = AppModel::BlotterTab;

namespace {

// A desk model with the dark look installed once for the whole binary.
struct ShellDesk : Desk {
    ShellDesk()
    {
        static bool themed = false;
        if (!themed) {
            Theme::installDarkPalette(*qobject_cast<QApplication *>(QCoreApplication::instance()));
            themed = true;
        }
    }
    AppModel &make()
    {
        AppModel &m = build();
        m.setLanguage(AppLanguage::en);
        return m;
    }
};

QString labelText(QWidget &w, const char *name)
{
    auto *l = w.findChild<QLabel *>(QString::fromLatin1(name));
    return l ? l->text() : QStringLiteral("<missing %1>").arg(QLatin1String(name));
}

QColor labelColor(QWidget &w, const char *name)
{
    auto *l = w.findChild<QLabel *>(QString::fromLatin1(name));
    return l ? l->palette().color(QPalette::WindowText) : QColor();
}

QStringList headers(QTableView *view)
{
    QStringList out;
    for (int c = 0; c < view->model()->columnCount(); ++c)
        out << view->model()->headerData(c, Qt::Horizontal).toString();
    return out;
}

QString cell(QTableView *view, int row, int column)
{
    return view->model()->index(row, column).data().toString();
}

void saveGrab(QWidget &w, const QString &name)
{
    const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(name);
    EXPECT_TRUE(w.grab().save(path)) << path.toStdString();
}

Instrument contract(const char *symbol, double tick, int pricePrecision, double step, int qtyPrecision)
{
    Instrument i;
    i.symbol = QString::fromLatin1(symbol);
    i.tickSize = tick;
    i.pricePrecision = pricePrecision;
    i.qtyStep = step;
    i.qtyPrecision = qtyPrecision;
    i.defaultQty = step;
    i.paperStart = 1;
    return i;
}

Position position(const char *symbol, Side side, double qty, double entry, double mark, double upnl)
{
    Position p;
    p.id = QString::fromLatin1(symbol);
    p.symbol = p.id;
    p.side = side;
    p.qty = qty;
    p.entry = entry;
    p.mark = mark;
    p.upnl = upnl;
    p.liqPrice = side == Side::buy ? entry * 0.9 : entry * 1.1;
    p.leverage = 10;
    return p;
}

} // namespace

// ---- Status bar ------------------------------------------------------------------------------

TEST(StatusBar, FiguresAndTheirColoursBySign)
{
    ShellDesk d;
    AppModel &m = d.make();
    StatusBar bar(m);
    struct Case {
        double equity, available, upnl, session;
        QColor upnlColour, sessionColour;
    };
    const QColor bid = Palette::bid(), ask = Palette::ask(), zero = Theme::secondary();
    const Case cases[] = {
        {10000, 9000, 0, 0, zero, zero},          // zero is neither: 0.00 in the neutral colour
        {10000, 9000, -12.5, 3.25, ask, bid},     // a loss in the ask colour
        {1234567.891, 0, 5, -0.01, bid, ask},
        {-0.001, 9000, -0.004, -0.0049, zero, zero}, // reads zero: no minus, no red
        {std::nan(""), std::nan(""), 0, 0, zero, zero}, // no number: 0.00
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.upnl);
        Balance b;
        b.equity = c.equity;
        b.available = c.available;
        b.upnl = c.upnl;
        b.sessionPnl = c.session;
        m.setBalance(b);
        EXPECT_EQ(labelText(bar, "equity"), QStringLiteral("Eq ") + StatusBar::twoDecimals(c.equity));
        EXPECT_EQ(labelText(bar, "available"), QStringLiteral("Avbl ") + StatusBar::twoDecimals(c.available));
        EXPECT_EQ(labelText(bar, "upnl"), QStringLiteral("uPnL ") + Fmt::usd(c.upnl, true));
        EXPECT_EQ(labelText(bar, "session"), QStringLiteral("Session ") + Fmt::usd(c.session, true));
        EXPECT_EQ(labelColor(bar, "upnl"), c.upnlColour);
        EXPECT_EQ(labelColor(bar, "session"), c.sessionColour);
        EXPECT_FALSE(labelText(bar, "equity").contains(QStringLiteral("-0.00")));
        EXPECT_EQ(labelColor(bar, "equity"), Theme::secondary());
    }
    EXPECT_EQ(StatusBar::twoDecimals(std::nan("")), QStringLiteral("0.00"));
    EXPECT_EQ(StatusBar::twoDecimals(INFINITY), QStringLiteral("0.00"));
    EXPECT_TRUE(Fmt::usd(0.01, true).startsWith(QLatin1Char('+')));
    EXPECT_FALSE(Fmt::usd(0, true).startsWith(QLatin1Char('+')));

    // The status line is the model's, unchanged.
    m.setStatus(QStringLiteral("Paper · Bybit · BTCUSDT  (simulated book)"));
    EXPECT_EQ(labelText(bar, "statusText"), m.status());
}

TEST(StatusBar, RiskBadgeAppearsWithAHaltAndResumeClearsIt)
{
    ShellDesk d;
    AppModel &m = d.make();
    StatusBar bar(m);
    bar.show();
    auto *halt = bar.findChild<QPushButton *>(QStringLiteral("riskHalt"));
    auto *text = bar.findChild<QLabel *>(QStringLiteral("riskText"));
    ASSERT_TRUE(halt && text);
    m.risk().setEnabled(true);
    EXPECT_TRUE(halt->isHidden());
    EXPECT_FALSE(text->isHidden());
    EXPECT_EQ(text->text(), m.t(QStringLiteral("status.riskOk"), {Fmt::usd(0, true), 0}));
    EXPECT_TRUE(text->text().endsWith(QStringLiteral("· L0")));

    m.risk().setHaltReason(RiskGuard::HaltReason::streak);
    m.risk().setHalted(true);
    EXPECT_FALSE(halt->isHidden());
    EXPECT_TRUE(text->isHidden());
    EXPECT_EQ(halt->text(), QStringLiteral("RISK HALT"));
    EXPECT_EQ(halt->toolTip(), QStringLiteral("consecutive loss limit hit"));
    m.risk().setHaltReason(std::nullopt);
    EXPECT_EQ(halt->toolTip(), QStringLiteral("daily loss limit hit")); // no reason: the daily text

    QTest::mouseClick(halt, Qt::LeftButton);
    EXPECT_FALSE(m.risk().halted());
    EXPECT_TRUE(halt->isHidden());
    EXPECT_FALSE(text->isHidden());
    EXPECT_EQ(m.lastFlash(), m.t(QStringLiteral("flash.riskResume")));

    m.risk().setEnabled(false);
    EXPECT_TRUE(halt->isHidden());
    EXPECT_TRUE(text->isHidden());
}

// ---- Pickers ---------------------------------------------------------------------------------

TEST(SymbolPicker, FilterTrimsUpperCasesAndKeepsListOrder)
{
    const std::vector<Instrument> list = {contract("BTCUSDT", 0.1, 1, 0.001, 3), contract("ETHUSDT", 0.01, 2, 0.01, 2),
                                          contract("ETHFIUSDT", 0.001, 3, 0.1, 1), contract("SOLUSDT", 0.01, 2, 0.1, 1)};
    struct Case {
        const char *query;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"", {0, 1, 2, 3}}, {"  eth\n", {1, 2}}, {"usdt", {0, 1, 2, 3}}, {"xyz", {}}, {"sol", {3}}, {"   ", {0, 1, 2, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(filterInstruments(list, QString::fromUtf8(c.query)), c.expected);
    }
}

TEST(SymbolPicker, ListCountStarsAndPicking)
{
    ShellDesk d;
    AppModel &m = d.make();
    std::vector<Instrument> many{Instrument::named(QStringLiteral("ETHUSDT"), Instrument::catalog())};
    for (int i = 0; i < 1000; ++i)
        many.push_back(contract(QStringLiteral("C%1USDT").arg(i, 4, 10, QLatin1Char('0')).toLatin1().constData(), 0.01,
                                2, 1, 0));
    m.setInstruments(many);
    SymbolPicker picker(m);
    picker.resize(168, 28);
    EXPECT_EQ(picker.symbolText(), QStringLiteral("BTCUSDT"));
    EXPECT_EQ(picker.toolTip(), QStringLiteral("1001 USDT perpetuals from this exchange"));
    SymbolPopup *popup = picker.popup();
    QTest::mouseClick(&picker, Qt::LeftButton);
    ASSERT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->list()->model()->rowCount(), 400);
    EXPECT_EQ(popup->countLabel()->text(), QStringLiteral("Showing 1001 of 1001"));
    EXPECT_EQ(popup->rowDelegate()->starTip(), QStringLiteral("Toggle watchlist"));
    EXPECT_EQ(popup->search()->placeholderText(), QStringLiteral("Search contracts"));
    EXPECT_EQ(popup->reloadButton()->toolTip(), QStringLiteral("Reload contract list"));

    QTest::keyClicks(popup->search(), QStringLiteral("zzz"));
    EXPECT_EQ(popup->list()->model()->rowCount(), 0);
    EXPECT_EQ(popup->countLabel()->text(), QStringLiteral("Showing 0 of 1001"));
    popup->search()->setText(QStringLiteral(" eth "));
    ASSERT_EQ(popup->list()->model()->rowCount(), 1);

    // The star adds the symbol to the watchlist and takes it off again; the row follows.
    m.setWatchlist({});
    const QModelIndex row = popup->list()->model()->index(0, 0);
    EXPECT_FALSE(row.data(InstrumentListModel::WatchedRole).toBool());
    // (a click on the star, not on the row)
    QTest::mouseClick(popup->list()->viewport(), Qt::LeftButton, {},
                      SymbolRowDelegate::starRect(popup->list()->visualRect(row)).center());
    EXPECT_TRUE(m.watchlist().contains(QStringLiteral("ETHUSDT")));
    EXPECT_EQ(m.instrument().symbol, QStringLiteral("BTCUSDT"));
    EXPECT_TRUE(popup->isVisible());
    EXPECT_TRUE(popup->list()->model()->index(0, 0).data(InstrumentListModel::WatchedRole).toBool());
    popup->toggleStar(0);
    EXPECT_FALSE(m.watchlist().contains(QStringLiteral("ETHUSDT")));

    // Return picks the highlighted row: the contract changes once and the popup closes.
    QSignalSpy changed(&m, &AppModel::instrumentChanged);
    QTest::keyClick(popup->search(), Qt::Key_Return);
    EXPECT_EQ(m.instrument().symbol, QStringLiteral("ETHUSDT"));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(picker.symbolText(), QStringLiteral("ETHUSDT"));
    EXPECT_EQ(popup->search()->text(), QStringLiteral(" eth ")); // kept until the button opens it again

    // Opening again starts with an empty search and the current contract checked; picking the
    // current contract closes and changes nothing.
    QTest::mouseClick(&picker, Qt::LeftButton);
    ASSERT_TRUE(popup->isVisible());
    EXPECT_TRUE(popup->search()->text().isEmpty());
    const QModelIndex current = popup->list()->currentIndex();
    ASSERT_TRUE(current.isValid());
    EXPECT_EQ(current.data().toString(), QStringLiteral("ETHUSDT"));
    EXPECT_TRUE(current.data(InstrumentListModel::CurrentRole).toBool());
    popup->pick(current.row());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(popup->isVisible());

    // Arrows move the highlight; Escape closes without a change.
    QTest::mouseClick(&picker, Qt::LeftButton);
    popup->search()->setText(QStringLiteral("C000"));
    ASSERT_EQ(popup->list()->model()->rowCount(), 10);
    QTest::keyClick(popup->search(), Qt::Key_Down);
    QTest::keyClick(popup->search(), Qt::Key_Down);
    EXPECT_EQ(popup->list()->currentIndex().row(), 2);
    QTest::keyClick(popup->search(), Qt::Key_Up);
    EXPECT_EQ(popup->list()->currentIndex().row(), 1);
    QTest::keyClick(popup->search(), Qt::Key_Escape);
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(changed.count(), 1);

    // A click on a row's symbol picks it.
    QTest::mouseClick(&picker, Qt::LeftButton);
    popup->search()->setText(QStringLiteral("C0007"));
    ASSERT_EQ(popup->list()->model()->rowCount(), 1);
    QTest::mouseClick(popup->list()->viewport(), Qt::LeftButton, {},
                      popup->list()->visualRect(popup->list()->model()->index(0, 0)).center() - QPoint(60, 0));
    EXPECT_EQ(m.instrument().symbol, QStringLiteral("C0007USDT"));
    EXPECT_FALSE(popup->isVisible());
}

TEST(SymbolPicker, LoadingDisablesReloadAndShowsProgress)
{
    ShellDesk d;
    AppModel &m = d.make();
    SymbolPicker picker(m);
    picker.show();
    QTest::mouseClick(&picker, Qt::LeftButton);
    SymbolPopup *popup = picker.popup();
    m.setInstrumentsLoading(true);
    EXPECT_FALSE(popup->reloadButton()->isEnabled());
    EXPECT_TRUE(picker.isLoadingShown());
    m.setInstrumentsLoading(false);
    EXPECT_TRUE(popup->reloadButton()->isEnabled());
    EXPECT_FALSE(picker.isLoadingShown());
    popup->hide();
}

TEST(LanguagePicker, ChoosingALanguageRelabelsAndMovesTheCheck)
{
    ShellDesk d;
    AppModel &m = d.make();
    LanguagePicker picker(m);
    EXPECT_EQ(picker.languageText(), QStringLiteral("English"));
    EXPECT_EQ(picker.toolTip(), QStringLiteral("Language"));
    QMenu *menu = picker.languageMenu();
    const QStringList names{QStringLiteral("简体中文"), QStringLiteral("繁體中文"), QStringLiteral("English"),
                            QStringLiteral("日本語"), QStringLiteral("한국어"), QStringLiteral("Русский")};
    ASSERT_EQ(menu->actions().size(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(menu->actions()[i]->text(), names[i]);
    EXPECT_TRUE(menu->findChild<QAction *>(QStringLiteral("lang.en"))->isChecked());

    // The language already chosen stores nothing.
    QSignalSpy spy(&m, &AppModel::languageChanged);
    menu->findChild<QAction *>(QStringLiteral("lang.en"))->trigger();
    EXPECT_EQ(spy.count(), 0);

    menu->findChild<QAction *>(QStringLiteral("lang.ru"))->trigger();
    EXPECT_EQ(m.language(), AppLanguage::ru);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(picker.languageText(), QStringLiteral("Русский"));
    EXPECT_TRUE(menu->findChild<QAction *>(QStringLiteral("lang.ru"))->isChecked());
    EXPECT_FALSE(menu->findChild<QAction *>(QStringLiteral("lang.en"))->isChecked());
    EXPECT_EQ(picker.toolTip(), m.t(QStringLiteral("ui.language")));
}

// ---- Toolbar ---------------------------------------------------------------------------------

TEST(Toolbar, ChipValues)
{
    struct Case {
        double value;
        const char *change;
        const char *funding;
    };
    const Case cases[] = {{0, "0.00%", "0.0000%"},
                          {-0.0123, "-1.23%", "-1.2300%"},
                          {0.0001, "+0.01%", "+0.0100%"},
                          {-0.00004, "0.00%", "-0.0040%"},
                          {-0.0000000001, "0.00%", "0.0000%"}};
    for (const Case &c : cases) {
        EXPECT_EQ(toolbar::changeText(c.value), QString::fromLatin1(c.change));
        EXPECT_EQ(toolbar::fundingText(c.value), QString::fromLatin1(c.funding));
    }
    EXPECT_FALSE(toolbar::basisText(100, 0));
    EXPECT_FALSE(toolbar::basisText(0, 100));
    EXPECT_EQ(toolbar::basisText(101, 100), QStringLiteral("+1.00%"));
    EXPECT_EQ(toolbar::basisText(99, 100), QStringLiteral("-1.00%"));
    EXPECT_FALSE(toolbar::basisText(std::nan(""), 100));
}

TEST(Toolbar, ChipsFollowTheTicker)
{
    ShellDesk d;
    AppModel &m = d.make();
    m.setTicker(Ticker::idle(0));
    ToolbarBar bar(m);
    bar.resize(1900, 44);
    bar.show();
    // The starting ticker: no price was read (a price of 0 is none), so the price chips show a
    // dash, never a zero; the paper desk's funding 0.0001; no basis chip.
    EXPECT_EQ(bar.chip(QStringLiteral("last"))->value(), QStringLiteral("—"));
    EXPECT_EQ(bar.chip(QStringLiteral("mark"))->value(), QStringLiteral("—"));
    EXPECT_EQ(bar.chip(QStringLiteral("last"))->label(), QStringLiteral("LAST"));
    EXPECT_EQ(bar.chip(QStringLiteral("funding"))->value(), QStringLiteral("+0.0100%"));
    EXPECT_TRUE(bar.chip(QStringLiteral("basis"))->isHidden());

    Ticker t = m.ticker();
    t.last = 95250.1;
    t.mark = 101;
    t.index = 100;
    t.change24h = -0.0123;
    t.funding = -0.0002;
    m.setTicker(t);
    EXPECT_EQ(bar.chip(QStringLiteral("last"))->value(), QStringLiteral("95250.1"));
    EXPECT_EQ(bar.chip(QStringLiteral("change"))->value(), QStringLiteral("-1.23%"));
    EXPECT_EQ(bar.chip(QStringLiteral("change"))->color(), Palette::ask());
    EXPECT_EQ(bar.chip(QStringLiteral("funding"))->color(), Theme::secondary());
    EXPECT_FALSE(bar.chip(QStringLiteral("basis"))->isHidden());
    EXPECT_EQ(bar.chip(QStringLiteral("basis"))->value(), QStringLiteral("+1.00%"));
    t.change24h = 0;
    t.index = 0;
    m.setTicker(t);
    EXPECT_EQ(bar.chip(QStringLiteral("change"))->color(), Theme::secondary()); // reads zero: neutral
    EXPECT_TRUE(bar.chip(QStringLiteral("basis"))->isHidden());
}

TEST(Toolbar, SwitchesDriveTheModelAndFollowItBack)
{
    ShellDesk d;
    AppModel &m = d.make();
    int arbOpened = 0;
    ToolbarBar bar(m, [&] { ++arbOpened; });
    bar.show();

    // Venue: the picker asks the model; a change made elsewhere shows at once.
    QComboBox *venue = bar.venuePicker();
    ASSERT_EQ(venue->count(), 5);
    EXPECT_EQ(venue->itemText(0), QStringLiteral("Binance"));
    EXPECT_EQ(venue->itemText(4), QStringLiteral("BingX"));
    EXPECT_EQ(venue->currentText(), QStringLiteral("Bybit"));
    QSignalSpy exchangeSpy(&m, &AppModel::exchangeChanged);
    emit venue->activated(1);
    EXPECT_EQ(m.exchange(), ExchangeID::okx);
    emit venue->activated(1); // unchanged venue: nothing
    EXPECT_EQ(exchangeSpy.count(), 1);
    m.changeExchange(ExchangeID::bitget);
    EXPECT_EQ(venue->currentText(), QStringLiteral("Bitget"));

    // Mode: live without keys is refused; the switch reads Paper again at once.
    SegmentedControl *mode = bar.modeSwitch();
    EXPECT_EQ(mode->titles(), QStringList({QStringLiteral("Paper"), QStringLiteral("Live")}));
    EXPECT_EQ(mode->currentIndex(), 0);
    QTest::mouseClick(mode, Qt::LeftButton, {}, mode->segmentRect(1).center());
    EXPECT_EQ(m.mode(), TradingMode::paper);
    EXPECT_TRUE(m.showMissingKeys());
    EXPECT_EQ(mode->currentIndex(), 0);
    // With keys the switch goes through, and a change made elsewhere shows too.
    d.saveKeys(ExchangeID::bitget);
    m.refreshKeyFlag();
    QTest::mouseClick(mode, Qt::LeftButton, {}, mode->segmentRect(1).center());
    EXPECT_EQ(m.mode(), TradingMode::live);
    EXPECT_EQ(mode->currentIndex(), 1);
    m.changeMode(TradingMode::paper);
    EXPECT_EQ(mode->currentIndex(), 0);

    // One-click: two-way.
    QCheckBox *oneClick = bar.oneClickSwitch();
    EXPECT_EQ(oneClick->isChecked(), m.oneClick());
    const bool was = m.oneClick();
    QTest::mouseClick(oneClick, Qt::LeftButton);
    EXPECT_EQ(m.oneClick(), !was);
    m.setOneClick(was);
    EXPECT_EQ(oneClick->isChecked(), was);

    // Keys, hotkeys and the arbitrage window.
    QTest::mouseClick(bar.keysButton(), Qt::LeftButton);
    EXPECT_TRUE(m.showKeys());
    QTest::mouseClick(bar.hotkeysButton(), Qt::LeftButton);
    EXPECT_TRUE(m.showHotkeys());
    QTest::mouseClick(bar.arbButton(), Qt::LeftButton);
    EXPECT_EQ(arbOpened, 1);
    ToolbarBar noArb(m); // no callback yet: the button does nothing, safely
    QTest::mouseClick(noArb.arbButton(), Qt::LeftButton);
    spinFor(5);
}

// The desk window is at least 1280 wide: the row fits it with every chip; only a narrower row
// (a larger desktop font) lets the chips give way, from the basis.
TEST(Toolbar, ChipsGiveWayWhenTheRowIsNarrow)
{
    ShellDesk d;
    AppModel &m = d.make();
    Ticker t = m.ticker();
    t.last = 95250.1;
    t.mark = 95248.7;
    t.index = 95231.2;
    m.setTicker(t);
    ToolbarBar bar(m);
    EXPECT_LE(bar.minimumSizeHint().width(), 1280);
    bar.resize(1900, 44);
    bar.show();
    for (const char *name : {"last", "mark", "change", "funding", "basis"})
        EXPECT_FALSE(bar.isChipCrowdedOut(QString::fromLatin1(name))) << name;
    bar.resize(1280, 44);
    for (const char *name : {"last", "mark", "change", "funding", "basis"})
        EXPECT_FALSE(bar.isChipCrowdedOut(QString::fromLatin1(name))) << name;
    EXPECT_LE(bar.layout()->minimumSize().width(), 1280);
    const int narrow = 1000;
    bar.resize(narrow, 44);
    EXPECT_TRUE(bar.isChipCrowdedOut(QStringLiteral("basis")));
    EXPECT_FALSE(bar.isChipCrowdedOut(QStringLiteral("last")));
    EXPECT_LE(bar.layout()->minimumSize().width(), narrow);
    bar.resize(1900, 44);
    EXPECT_FALSE(bar.isChipCrowdedOut(QStringLiteral("basis")));
    EXPECT_FALSE(bar.isChipCrowdedOut(QStringLiteral("last")));
    saveGrab(bar, QStringLiteral("shell-toolbar-wide.png"));
    bar.resize(1280, 44);
    saveGrab(bar, QStringLiteral("shell-toolbar-1280.png"));
}

TEST(Toolbar, InALongLanguageTheIconButtonsDropTheirTextsBeforeAnythingOverlaps)
{
    ShellDesk d;
    AppModel &m = d.make();
    m.setLanguage(AppLanguage::ru);
    ToolbarBar bar(m);
    bar.resize(1280, 44);
    bar.show();
    auto *keys = bar.findChild<QPushButton *>(QStringLiteral("keysButton"));
    auto *hotkeys = bar.findChild<QPushButton *>(QStringLiteral("hotkeysButton"));
    ASSERT_TRUE(keys && hotkeys);
    EXPECT_LE(bar.layout()->minimumSize().width(), 1280);
    // No two items of the row overlap.
    QList<QRect> items;
    for (int i = 0; i < bar.layout()->count(); ++i) {
        QLayoutItem *item = bar.layout()->itemAt(i);
        if (item->spacerItem() || (item->widget() && item->widget()->isHidden()))
            continue;
        items << item->geometry();
    }
    for (int i = 1; i < items.size(); ++i)
        EXPECT_LT(items[i - 1].right(), items[i].left()) << i;
    EXPECT_TRUE(hotkeys->text().isEmpty());
    EXPECT_EQ(hotkeys->toolTip(), L10n::t(QStringLiteral("ui.hotkeys"), AppLanguage::ru));
    EXPECT_EQ(keys->toolTip(), L10n::t(QStringLiteral("ui.keys"), AppLanguage::ru));
    saveGrab(bar, QStringLiteral("shell-toolbar-ru-1280.png"));
    // With room, or in a shorter language, the texts are back.
    bar.resize(1900, 44);
    EXPECT_EQ(hotkeys->text(), L10n::t(QStringLiteral("ui.hotkeys"), AppLanguage::ru));
    EXPECT_TRUE(hotkeys->toolTip().isEmpty());
    bar.resize(1440, 44);
    m.setLanguage(AppLanguage::en);
    EXPECT_EQ(hotkeys->text(), QStringLiteral("Hotkeys"));
    EXPECT_EQ(keys->text(), QStringLiteral("Keys"));
}

TEST(Toolbar, NoTwoControlsOverlapInTheDeskWindowsOfTheCommonScreens)
{
    // Hosted in a window as the desk does: the row may then be narrower than its own minimum,
    // and a fixed-width control must not spill over its neighbour when it is.
    ShellDesk d;
    AppModel &m = d.make();
    Ticker t = m.ticker();
    t.last = 95250.1;
    t.mark = 95248.7;
    t.index = 95231.2;
    m.setTicker(t);
    m.setConnection(ConnectionState::connected);
    QWidget host;
    host.resize(1440, 60);
    ToolbarBar bar(m, {}, &host);
    host.show();
    for (AppLanguage lang : {AppLanguage::en, AppLanguage::ru}) {
        m.setLanguage(lang);
        // 1280 and 1440: the common screens; 1100: the 1280 row under a larger desktop font.
        for (int width : {1100, 1280, 1440}) {
            bar.setGeometry(0, 0, width, 44);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCoreApplication::processEvents();
            const std::string tag = rawValue(lang).toStdString() + " " + std::to_string(width);
            QList<QWidget *> shown;
            for (QWidget *w : bar.findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
                if (w->isVisibleTo(&bar) && !w->isWindow())
                    shown << w;
            std::sort(shown.begin(), shown.end(), [](QWidget *a, QWidget *b) { return a->x() < b->x(); });
            for (int i = 0; i < shown.size(); ++i) {
                EXPECT_GE(shown[i]->x(), 0) << tag << " " << shown[i]->objectName().toStdString();
                EXPECT_LE(shown[i]->geometry().right(), width - 1) << tag << " " << shown[i]->objectName().toStdString();
                if (i > 0) {
                    EXPECT_LT(shown[i - 1]->geometry().right(), shown[i]->x())
                        << tag << ": " << shown[i - 1]->objectName().toStdString() << " over "
                        << shown[i]->objectName().toStdString();
                }
            }
            auto *conn = bar.findChild<QLabel *>(QStringLiteral("connectionText"));
            // Its words fit, or they give way and the dot tells the state as its tip.
            if (conn->isVisibleTo(&bar)) {
                EXPECT_LE(conn->fontMetrics().horizontalAdvance(conn->text()), conn->contentsRect().width()) << tag;
            }
            EXPECT_EQ(bar.findChild<QWidget *>(QStringLiteral("connectionDot"))->toolTip(),
                      L10n::t(QStringLiteral("conn.connected"), lang)) << tag;
            if (width >= 1280) {
                EXPECT_TRUE(conn->isVisibleTo(&bar)) << tag;
            }
            saveGrab(bar, QStringLiteral("fit-toolbar-%1-%2.png").arg(rawValue(lang)).arg(width));
        }
    }
}

TEST(Toolbar, ConnectionStatesHaveTheirOwnDotAndText)
{
    ShellDesk d;
    AppModel &m = d.make();
    ToolbarBar bar(m);
    struct Case {
        ConnectionState state;
        QColor color;
        const char *text;
    };
    const Case cases[] = {
        {ConnectionState::connecting, Theme::yellow(), "Connecting"},
        {ConnectionState::connected, Palette::bid(), "Connected"},
        {ConnectionState::error, Palette::ask(), "Error"},
        {ConnectionState::disconnected, Theme::gray(), "Disconnected"},
    };
    for (const Case &c : cases) {
        m.setConnection(c.state);
        EXPECT_EQ(bar.connectionDotColor(), c.color) << c.text;
        EXPECT_EQ(bar.connectionText()->text(), QString::fromLatin1(c.text));
    }
}

TEST(Toolbar, ArbWindowIsFoundByNameThenByTitle)
{
    QWidget plain, titled, named, other;
    plain.setWindowTitle(QStringLiteral("Vellandor"));
    titled.setWindowTitle(QStringLiteral("套利台"));
    named.setObjectName(QStringLiteral("window-arb-desk-1"));
    other.setWindowTitle(QStringLiteral("arb lower case"));
    EXPECT_EQ(toolbar::findArbWindow({&plain, &titled, &named}), &named);
    EXPECT_EQ(toolbar::findArbWindow({&plain, &titled}), &titled);
    EXPECT_EQ(toolbar::findArbWindow({&plain, &other}), nullptr); // case-sensitive
    titled.setWindowTitle(QStringLiteral("Arb Desk"));
    EXPECT_EQ(toolbar::findArbWindow({&plain, &titled}), &titled);
}

// ---- Blotter ---------------------------------------------------------------------------------

TEST(Blotter, ProtectionCell)
{
    const Instrument one = contract("XUSDT", 0.1, 1, 0.001, 3);
    struct Case {
        std::optional<double> tp, sl, trailTP, trailSL;
        const char *expected;
    };
    const Case cases[] = {
        {std::nullopt, 950, 15, std::nullopt, "Δ15.0 / 950.0"},
        {std::nullopt, std::nullopt, std::nullopt, 30, "— / ~30.0"},
        {std::nullopt, 962.5, std::nullopt, 30, "— / ~962.5"},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "— / —"},
        {1010, 990, std::nullopt, std::nullopt, "1010.0 / 990.0"},
        {1010, std::nullopt, 5, std::nullopt, "Δ5.0 / —"},
    };
    for (const Case &c : cases) {
        Position p;
        p.takeProfit = c.tp;
        p.stopLoss = c.sl;
        p.trailingTPOffset = c.trailTP;
        p.trailingSLOffset = c.trailSL;
        EXPECT_EQ(blotter::protectionText(p, one), QString::fromUtf8(c.expected));
    }
}

TEST(Blotter, EveryTabsColumnsRowsAndEmptyState)
{
    ShellDesk d;
    AppModel &m = d.make();
    PositionsPanel panel(m);
    panel.resize(1000, 320);
    panel.show();

    EXPECT_EQ(headers(panel.table(Tab::positions)),
              QStringList({"Symbol", "Side", "Qty", "Entry", "Mark", "Liq", "uPnL", "Realized", "TP/SL", "Action"}));
    EXPECT_EQ(headers(panel.table(Tab::orders)), QStringList({"Id", "Symbol", "Side", "Type", "Qty", "Price", "Status", "Action"}));
    EXPECT_EQ(headers(panel.table(Tab::fills)), QStringList({"Time", "Symbol", "Side", "Qty", "Price", "Fee", "Liq"}));
    EXPECT_EQ(headers(panel.table(Tab::balances)), QStringList({"Field", "Value"}));
    EXPECT_EQ(panel.tabs()->titles(), QStringList({"Positions", "Orders", "Fills", "Balances"}));
    EXPECT_EQ(panel.panel()->titleLabel()->text(), QStringLiteral("BLOTTER"));

    // Empty: no rows; orders and fills say so, positions say nothing.
    EXPECT_EQ(panel.table(Tab::positions)->model()->rowCount(), 0);
    EXPECT_TRUE(panel.emptyLabel(Tab::positions)->isHidden());
    EXPECT_TRUE(panel.emptyLabel(Tab::balances)->isHidden());
    EXPECT_FALSE(panel.emptyLabel(Tab::orders)->isHidden());
    EXPECT_EQ(panel.emptyLabel(Tab::orders)->text(), QStringLiteral("No working orders"));
    EXPECT_EQ(panel.emptyLabel(Tab::orders)->palette().color(QPalette::WindowText), Theme::tertiary());
    EXPECT_EQ(panel.emptyLabel(Tab::fills)->text(), QStringLiteral("No fills this session"));

    // The tab control writes the model; a change made elsewhere shows at once.
    QTest::mouseClick(panel.tabs(), Qt::LeftButton, {}, panel.tabs()->segmentRect(1).center());
    EXPECT_EQ(m.blotterTab(), Tab::orders);
    EXPECT_TRUE(panel.table(Tab::orders)->isVisible());
    m.setBlotterTab(Tab::balances);
    EXPECT_EQ(panel.tabs()->currentIndex(), 3);
    EXPECT_TRUE(panel.table(Tab::balances)->isVisible());

    // Balances: nine rows, in order; default leverage 10x, USDT, Paper, the venue's name.
    QTableView *bal = panel.table(Tab::balances);
    ASSERT_EQ(bal->model()->rowCount(), 9);
    const QStringList keys{"Equity", "Available", "Used margin", "Unrealized", "Session PnL", "Currency", "Leverage",
                           "Mode", "Venue"};
    for (int r = 0; r < 9; ++r)
        EXPECT_EQ(cell(bal, r, 0), keys[r]);
    EXPECT_EQ(cell(bal, 5, 1), QStringLiteral("USDT"));
    EXPECT_EQ(cell(bal, 6, 1), QStringLiteral("10x"));
    EXPECT_EQ(cell(bal, 7, 1), QStringLiteral("Paper"));
    EXPECT_EQ(cell(bal, 8, 1), QStringLiteral("Bybit"));
    m.setLeverage(25);
    EXPECT_EQ(cell(bal, 6, 1), QStringLiteral("25x"));

    // Rows appear with the model's snapshot; the empty text goes with the first row.
    Order o = venueOrder("O-1", Side::sell, 95300.5);
    o.type = OrderType::limit;
    m.setOrders({o});
    QTableView *orders = panel.table(Tab::orders);
    ASSERT_EQ(orders->model()->rowCount(), 1);
    EXPECT_TRUE(panel.emptyLabel(Tab::orders)->isHidden());
    EXPECT_EQ(cell(orders, 0, 0), QStringLiteral("O-1"));
    EXPECT_EQ(cell(orders, 0, 1), o.symbol); // whichever contract the desk shows
    EXPECT_EQ(orders->model()->index(0, 2).data(BlotterTableModel::SideTextRole).toString(), QStringLiteral("SHORT"));
    EXPECT_EQ(cell(orders, 0, 3), QStringLiteral("Limit"));
    EXPECT_EQ(cell(orders, 0, 4), QStringLiteral("0.010"));
    EXPECT_EQ(cell(orders, 0, 5), QStringLiteral("95300.5"));
    EXPECT_EQ(cell(orders, 0, 6), QStringLiteral("new"));
    EXPECT_EQ(cell(orders, 0, 7), QStringLiteral("X"));
    // A market order (price 0) reads zero at the contract's precision.
    o.type = OrderType::market;
    o.price = 0;
    m.setOrders({o});
    EXPECT_EQ(cell(orders, 0, 5), QStringLiteral("0.0"));

    Fill f;
    f.id = QStringLiteral("F1");
    f.symbol = QStringLiteral("BTCUSDT");
    f.side = Side::buy;
    f.qty = 0.01;
    f.price = 95250.1;
    f.fee = 0.38;
    f.isMaker = true;
    f.ts = 1'700'000'000.0;
    m.setFills({f});
    QTableView *fills = panel.table(Tab::fills);
    ASSERT_EQ(fills->model()->rowCount(), 1);
    EXPECT_TRUE(panel.emptyLabel(Tab::fills)->isHidden());
    EXPECT_EQ(cell(fills, 0, 0), blotter::timeOfDay(f.ts));
    EXPECT_EQ(cell(fills, 0, 0).count(QLatin1Char(':')), 2); // hours, minutes and seconds
    EXPECT_EQ(cell(fills, 0, 1), QStringLiteral("BTCUSDT"));
    EXPECT_EQ(cell(fills, 0, 4), QStringLiteral("95250.1"));
    EXPECT_EQ(cell(fills, 0, 5), Fmt::usd(0.38, false));
    EXPECT_EQ(cell(fills, 0, 6), QStringLiteral("maker"));
    EXPECT_EQ(fills->model()->index(0, 6).data(Qt::ForegroundRole).value<QColor>(), Theme::secondary());
}

TEST(Blotter, RowsOfAnotherContractUseThatContractsPrecision)
{
    ShellDesk d;
    AppModel &m = d.make();
    std::vector<Instrument> list = Instrument::catalog();
    list.push_back(contract("PEPEUSDT", 0.00000001, 8, 1000, 0));
    m.setInstruments(list);
    Position pepe = position("PEPEUSDT", Side::sell, 5'000'000, 0.00001234, 0.00001201, 1.65);
    Position btc = position("BTCUSDT", Side::buy, 0.015, 95210.4, 95250.1, -12.5);
    Position unknown = position("ZZZUSDT", Side::buy, 3, 0.0000456, 0.0000457, 0);
    m.setPositions({btc, pepe, unknown});
    PositionsPanel panel(m);
    QTableView *t = panel.table(Tab::positions);
    ASSERT_EQ(t->model()->rowCount(), 3);
    EXPECT_EQ(cell(t, 0, 3), QStringLiteral("95210.4"));
    EXPECT_EQ(cell(t, 0, 2), QStringLiteral("0.015"));
    EXPECT_EQ(cell(t, 1, 3), QStringLiteral("0.00001234")); // never 0.0
    EXPECT_EQ(cell(t, 1, 4), QStringLiteral("0.00001201"));
    EXPECT_EQ(cell(t, 1, 2), QStringLiteral("5000000"));
    EXPECT_EQ(cell(t, 2, 3), QStringLiteral("0.0000456")); // a contract nobody lists: all its digits
    // uPnL: signed, semibold, coloured by the sign it shows (zero is neutral).
    EXPECT_EQ(cell(t, 0, 6), Fmt::usd(-12.5, true));
    EXPECT_EQ(t->model()->index(0, 6).data(Qt::ForegroundRole).value<QColor>(), Palette::ask());
    EXPECT_EQ(t->model()->index(1, 6).data(Qt::ForegroundRole).value<QColor>(), Palette::bid());
    EXPECT_EQ(t->model()->index(2, 6).data(Qt::ForegroundRole).value<QColor>(), Theme::secondary());
    EXPECT_EQ(cell(t, 2, 6), Fmt::usd(0, true));
    EXPECT_EQ(t->model()->index(0, 6).data(Qt::FontRole).value<QFont>().weight(), QFont::DemiBold);
    EXPECT_EQ(t->model()->index(0, 5).data(Qt::ForegroundRole).value<QColor>(), Theme::secondary());
    EXPECT_EQ(cell(t, 0, 9), QStringLiteral("Close"));
}

TEST(Blotter, FiguresAndCaptionsShowWholeAtTheDesksWidth)
{
    // The blotter as wide as at the desk's default window: every figure shows in full (nothing
    // elided) and every column is on screen, in English and in Russian; the English captions show
    // whole, the longer Russian ones are shortened rather than push a column off the table.
    ShellDesk d;
    AppModel &m = d.make();
    Position btc = position("BTCUSDT", Side::buy, 0.010, 95244.4, 95244.2, -12.5);
    btc.realized = 3.2;
    m.setPositions({btc, position("ETHUSDT", Side::sell, 12.5, 3412.55, 3410.05, 31.25)});
    PositionsPanel panel(m);
    panel.resize(620, 300);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    for (AppLanguage language : {AppLanguage::en, AppLanguage::ru}) {
        SCOPED_TRACE(int(language));
        m.setLanguage(language);
        QCoreApplication::processEvents();
        QTableView *t = panel.table(Tab::positions);
        QAbstractItemModel *tm = t->model();
        int total = 0;
        for (int c = 0; c < tm->columnCount(); ++c) {
            const int width = t->horizontalHeader()->sectionSize(c);
            total += width;
            const QFontMetrics header(Theme::sans(10, QFont::DemiBold));
            if (language == AppLanguage::en) { // longer captions give way before figures do
                EXPECT_LE(header.horizontalAdvance(tm->headerData(c, Qt::Horizontal).toString()) + 12, width) << c;
            }
            for (int r = 0; r < tm->rowCount(); ++r) {
                const QModelIndex i = tm->index(r, c);
                if (i.data(BlotterTableModel::SideRole).isValid() || i.data(BlotterTableModel::ActionRole).toBool())
                    continue;
                const QFontMetrics fm(i.data(Qt::FontRole).value<QFont>());
                EXPECT_LE(fm.horizontalAdvance(i.data().toString()) + 12, width) << r << "," << c;
            }
        }
        EXPECT_EQ(total, t->viewport()->width()); // all on screen, the spare width shared out
        QDir().mkpath(QCoreApplication::applicationDirPath() + QStringLiteral("/grabs"));
        panel.grab().save(QCoreApplication::applicationDirPath()
                          + QStringLiteral("/grabs/blotter-620-%1.png").arg(int(language)));
    }
}

// Column widths follow every row shown: a row far down a long list that is wider than all the
// rows before it widens its column, and the column narrows again once that row is gone.
TEST(Blotter, ALongerRowAnywhereInTheListWidensItsColumn)
{
    ShellDesk d;
    AppModel &m = d.make();
    PositionsPanel panel(m);
    panel.resize(1100, 300);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    std::vector<Order> orders;
    for (int i = 0; i < 150; ++i)
        orders.push_back(venueOrder(QStringLiteral("O-%1").arg(i), Side::buy, 95000 - i));
    m.setOrders(orders);
    QTableView *t = panel.table(Tab::orders);
    const int before = t->horizontalHeader()->sectionSize(0);
    const QString longId = QStringLiteral("7f3c2a9e-5d41-4b8e-9a6f-0c1d2e3f4a5b");
    const QFontMetrics fm(t->model()->index(0, 0).data(Qt::FontRole).value<QFont>());
    for (int row : {149, 70}) {
        SCOPED_TRACE(row);
        std::vector<Order> longer = orders;
        longer[std::size_t(row)].id = longId;
        m.setOrders(longer);
        ASSERT_EQ(cell(t, row, 0), longId);
        EXPECT_GE(t->horizontalHeader()->sectionSize(0), fm.horizontalAdvance(longId) + 12);
        EXPECT_GT(t->horizontalHeader()->sectionSize(0), before);
    }
    m.setOrders(orders);
    EXPECT_EQ(t->horizontalHeader()->sectionSize(0), before);
}

TEST(Blotter, CloseAndCancelActOnTheRowsOwnContractInPaper)
{
    ShellDesk d;
    AppModel &m = d.make();
    // A long in BTC left behind, then a short and two resting orders in ETH.
    m.market(Side::buy);
    m.changeSymbol(Instrument::named(QStringLiteral("ETHUSDT"), Instrument::catalog()));
    ASSERT_TRUE(spinUntil([&] { return m.book().mid() > 0; }));
    m.market(Side::sell);
    m.setPriceFromBook(m.book().mid() - 50, Side::buy);
    m.setPriceFromBook(m.book().mid() - 60, Side::buy);
    ASSERT_EQ(m.positions().size(), 2u);
    ASSERT_EQ(m.orders().size(), 2u);

    PositionsPanel panel(m);
    panel.resize(1100, 360);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    QTableView *t = panel.table(Tab::positions);
    int btcRow = -1;
    for (int r = 0; r < t->model()->rowCount(); ++r)
        if (cell(t, r, 0) == QStringLiteral("BTCUSDT"))
            btcRow = r;
    ASSERT_GE(btcRow, 0);
    QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, panel.actionRect(Tab::positions, btcRow).center());
    ASSERT_TRUE(spinUntil([&] { return m.positions().size() == 1u; }));
    EXPECT_EQ(m.positions().front().symbol, QStringLiteral("ETHUSDT"));
    EXPECT_EQ(m.lastFlash(), QStringLiteral("Flattened BTCUSDT"));
    EXPECT_EQ(t->model()->rowCount(), 1);

    // X on the second order cancels that order only.
    m.setBlotterTab(Tab::orders);
    QTableView *o = panel.table(Tab::orders);
    ASSERT_EQ(o->model()->rowCount(), 2);
    const QString second = cell(o, 1, 0);
    const QString first = cell(o, 0, 0);
    QTest::mouseClick(o->viewport(), Qt::LeftButton, {}, panel.actionRect(Tab::orders, 1).center());
    ASSERT_TRUE(spinUntil([&] { return m.orders().size() == 1u; }));
    EXPECT_EQ(m.orders().front().id, first);
    EXPECT_EQ(m.lastFlash(), QStringLiteral("Cancelled ") + second);
    // A click beside the button does nothing.
    QTest::mouseClick(o->viewport(), Qt::LeftButton, {},
                      panel.actionRect(Tab::orders, 0).topRight() + QPoint(40, 4));
    spinFor(5);
    EXPECT_EQ(m.orders().size(), 1u);
}

// ---- Language --------------------------------------------------------------------------------

TEST(Shell, ALanguageSwitchChangesEveryTextAtOnce)
{
    ShellDesk d;
    AppModel &m = d.make();
    m.setOrders({});
    ToolbarBar bar(m);
    StatusBar status(m);
    PositionsPanel blotter(m);
    m.setLanguage(AppLanguage::ru);
    auto ru = [&](const char *key) { return L10n::t(QString::fromLatin1(key), AppLanguage::ru); };
    EXPECT_EQ(bar.modeSwitch()->titles(), QStringList({ru("mode.paper"), ru("mode.live")}));
    EXPECT_EQ(bar.keysButton()->text(), ru("ui.keys"));
    EXPECT_EQ(bar.hotkeysButton()->text(), ru("ui.hotkeys"));
    EXPECT_EQ(bar.oneClickSwitch()->text(), ru("ui.oneClick"));
    EXPECT_EQ(bar.chip(QStringLiteral("last"))->label(), ru("ticker.last").toUpper());
    EXPECT_EQ(bar.connectionText()->text(), L10n::t(QStringLiteral("conn.") + rawValue(m.connection()), AppLanguage::ru));
    EXPECT_EQ(bar.venuePicker()->itemText(0), QStringLiteral("Binance")); // venue names stay
    EXPECT_EQ(bar.findChild<QLabel *>(QStringLiteral("title"))->text(), QStringLiteral("Vellandor"));
    EXPECT_EQ(labelText(status, "upnl").section(QLatin1Char(' '), 0, 0),
              ru("status.upnl").section(QLatin1Char(' '), 0, 0));
    EXPECT_EQ(blotter.tabs()->titles().at(0), ru("blotter.positions"));
    EXPECT_EQ(headers(blotter.table(Tab::positions)).at(0), ru("col.symbol"));
    EXPECT_EQ(blotter.emptyLabel(Tab::orders)->text(), ru("empty.orders"));
    EXPECT_EQ(blotter.panel()->titleLabel()->text(), ru("panel.blotter").toUpper());
    EXPECT_EQ(cell(blotter.table(Tab::balances), 0, 0), ru("bal.equity"));
    EXPECT_EQ(cell(blotter.table(Tab::balances), 7, 1), ru("mode.paper"));
}

// ---- Grabs -----------------------------------------------------------------------------------

// Real-looking data in every piece, saved as PNGs beside the test binary for eyes, not for
// comparison.
TEST(Shell, GrabsOfTheDesksShell)
{
    ShellDesk d;
    AppModel &m = d.make();
    std::vector<Instrument> list = Instrument::catalog();
    list.push_back(contract("PEPEUSDT", 0.00000001, 8, 1000, 0));
    m.setInstruments(list);
    Ticker t = m.ticker();
    t.last = 95250.1;
    t.mark = 95248.7;
    t.index = 95231.2;
    t.change24h = 0.0231;
    t.funding = 0.0001;
    m.setTicker(t);
    m.setConnection(ConnectionState::connected);
    m.setStatus(QStringLiteral("Paper · Bybit · BTCUSDT  (live public book)"));
    Balance b;
    b.equity = 10412.37;
    b.available = 8820.15;
    b.usedMargin = 1592.22;
    b.upnl = 38.4;
    b.sessionPnl = -21.75;
    m.setBalance(b);
    Position btc = position("BTCUSDT", Side::buy, 0.015, 95210.4, 95250.1, 0.6);
    btc.trailingTPOffset = 150;
    btc.stopLoss = 94800;
    Position eth = position("ETHUSDT", Side::sell, 1.25, 3412.55, 3420.1, -9.44);
    eth.realized = 12.3;
    eth.takeProfit = 3350;
    Position pepe = position("PEPEUSDT", Side::sell, 5'000'000, 0.00001234, 0.00001201, 1.65);
    m.setPositions({btc, eth, pepe});
    std::vector<Order> orders;
    for (int i = 0; i < 4; ++i) {
        Order o = venueOrder(QStringLiteral("P-%1").arg(0x3fa2c1 + i * 7919, 0, 16), i % 2 ? Side::sell : Side::buy,
                             95200 - i * 25.5);
        o.type = i == 3 ? OrderType::trigger : OrderType::limit;
        orders.push_back(o);
    }
    m.setOrders(orders);

    ToolbarBar bar(m);
    bar.resize(1440, bar.sizeHint().height());
    bar.show();
    saveGrab(bar, QStringLiteral("shell-toolbar.png"));
    StatusBar status(m);
    m.risk().setEnabled(true);
    status.resize(1440, status.sizeHint().height());
    saveGrab(status, QStringLiteral("shell-statusbar.png"));
    m.risk().setHalted(true);
    saveGrab(status, QStringLiteral("shell-statusbar-halt.png"));
    m.risk().resume();

    QWidget host;
    host.setAutoFillBackground(true);
    auto *hl = new QVBoxLayout(&host);
    hl->setContentsMargins(0, 0, 0, 0);
    auto *blotter = new PositionsPanel(m);
    hl->addWidget(blotter);
    host.resize(1100, 300);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    saveGrab(host, QStringLiteral("shell-blotter-positions.png"));
    m.setBlotterTab(Tab::orders);
    saveGrab(host, QStringLiteral("shell-blotter-orders.png"));
    m.setBlotterTab(Tab::fills);
    saveGrab(host, QStringLiteral("shell-blotter-fills-empty.png"));
    m.setBlotterTab(Tab::balances);
    saveGrab(host, QStringLiteral("shell-blotter-balances.png"));

    SymbolPicker picker(m);
    picker.show();
    m.setWatchlist({QStringLiteral("BTCUSDT"), QStringLiteral("SOLUSDT")});
    QTest::mouseClick(&picker, Qt::LeftButton);
    saveGrab(*picker.popup(), QStringLiteral("shell-symbol-picker.png"));
    picker.popup()->hide();
    m.setLanguage(AppLanguage::zhHans);
    bar.resize(1440, bar.sizeHint().height());
    saveGrab(bar, QStringLiteral("shell-toolbar-zh.png"));
}
