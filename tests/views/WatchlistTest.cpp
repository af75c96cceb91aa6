// The watchlist panel on the offscreen platform over a desk with fake feeds: rows, colours and
// dashes, add and remove, refresh, switching the desk to a listed contract only, the request
// for a secondary window, and live mode without its venue.

#include "app/DeskFixture.h"
#include "app/FeedFakes.h"
#include "services/Fmt.h"
#include "views/kit/Theme.h"
#include "views/panels/WatchlistPanel.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace vellandor;
using namespace vellandor::test;

namespace {

constexpr int kWait = 30000;

QString grabPath(const QString &name)
{
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/grabs");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

void darkLook()
{
    static const bool themed = [] {
        Theme::installDarkPalette(*qApp);
        return true;
    }();
    (void)themed;
}

const Instrument kDoge{QStringLiteral("DOGEUSDT"), 0.00001, 1, 0, 5, 100, 0.12};

struct WatchDesk {
    Desk desk;
    std::shared_ptr<QuoteFetch> quotes = std::make_shared<QuoteFetch>();
    AppModel *model = nullptr;
    QStringList opened; // what the panel asked the application for
    std::unique_ptr<WatchlistPanel> panel;

    // `listRefused`: the venue's contract list cannot be read at all.
    explicit WatchDesk(QStringList watched, bool listRefused = false)
    {
        darkLook();
        useFeeds(desk, quotes, nullptr);
        if (listRefused)
            desk.fetch = [](ExchangeID) -> QCoro::Task<std::vector<Instrument>> {
                throw ExchangeError::api(QStringLiteral("HTTP 503"));
                co_return std::vector<Instrument>{};
            };
        model = &desk.build();
        // The venue's list is asked for (as the desk does at start): its answer, or its refusal,
        // is in before the rows are clicked.
        int asked = 0;
        QObject::connect(model, &AppModel::instrumentsLoadingChanged, [&] { ++asked; });
        model->reloadInstruments();
        EXPECT_TRUE(spinUntil([&] { return asked >= 2 && !model->instrumentsLoading(); }));
        QObject::disconnect(model, &AppModel::instrumentsLoadingChanged, nullptr, nullptr);
        if (!listRefused) {
            std::vector<Instrument> list = Instrument::catalog();
            list.push_back(kDoge);
            model->setInstruments(list);
        }
        model->setWatchlist(watched);
        panel = std::make_unique<WatchlistPanel>(*model, [this](const QString &s) { opened << s; });
        panel->resize(220, 360);
        panel->show();
    }
    AppModel &m() { return *model; }
    template <typename T> T *child(const char *name) { return panel->findChild<T *>(QString::fromLatin1(name)); }
    template <typename T> T *inRow(const QString &symbol, const char *name)
    {
        QWidget *row = panel->row(symbol);
        return row ? row->findChild<T *>(QString::fromLatin1(name)) : nullptr;
    }
    QString text(const QString &symbol, const char *name) { return inRow<QLabel>(symbol, name)->text(); }
    QColor colour(const QString &symbol, const char *name)
    {
        return inRow<QLabel>(symbol, name)->palette().color(QPalette::WindowText);
    }
};

const QString btc = QStringLiteral("BTCUSDT");
const QString eth = QStringLiteral("ETHUSDT");
const QString sol = QStringLiteral("SOLUSDT");
const QString doge = QStringLiteral("DOGEUSDT");
const QString pepe = QStringLiteral("PEPEUSDT");

} // namespace

TEST(WatchlistPanelTest, EmptyListShowsTheHintAndAllowsAdding)
{
    WatchDesk d({});
    EXPECT_EQ(d.panel->panel()->title(), QStringLiteral("Watchlist"));
    EXPECT_EQ(d.panel->panel()->trailing(), QStringLiteral("0"));
    auto *hint = d.child<QLabel>("watchEmpty");
    EXPECT_TRUE(hint->isVisible());
    EXPECT_EQ(hint->text(), QStringLiteral("No symbols — add from the picker ★"));
    auto *add = d.child<QToolButton>("watchAdd");
    EXPECT_TRUE(add->isEnabled());
    EXPECT_EQ(add->text(), QStringLiteral("Add"));

    QTest::mouseClick(add, Qt::LeftButton);
    EXPECT_EQ(d.m().watchlist(), QStringList{btc});
    EXPECT_FALSE(hint->isVisible());
    EXPECT_EQ(d.panel->panel()->trailing(), QStringLiteral("1"));
    EXPECT_FALSE(add->isEnabled()); // the current symbol is listed now
}

TEST(WatchlistPanelTest, RowsShowQuotesWithTheirColoursAndDashes)
{
    WatchDesk d({btc, eth, sol, doge, pepe});
    WatchQuoteMap q;
    q[btc] = WatchQuote{95123.4, 0.0231, 95123.3, 95123.5};
    q[eth] = WatchQuote{3180.25, -0.0123, 0, 0};
    q[sol] = WatchQuote{0, 0, 0, 0};             // the venue gave no last price
    q[doge] = WatchQuote{0.12345, 0, 0, 0};      // zero change
    q[pepe] = WatchQuote{0.0000123, 0.051, 0, 0}; // not listed on the venue
    d.m().setWatchQuotes(q);
    EXPECT_EQ(d.panel->rowSymbols(), (QStringList{btc, eth, sol, doge, pepe}));
    EXPECT_EQ(d.panel->panel()->trailing(), QStringLiteral("5"));

    struct RowCase {
        QString symbol;
        QString last;
        QColor lastColour;
        QString change;
        QColor changeColour;
    };
    const std::vector<RowCase> cases = {
        {btc, "95123.4", Theme::secondary(), "+2.31%", Palette::bid()},
        {eth, "3180.25", Theme::secondary(), "-1.23%", Palette::ask()},
        {sol, "—", Theme::tertiary(), "0.00%", Theme::secondary()},
        {doge, "0.12345", Theme::secondary(), "0.00%", Theme::secondary()},
        {pepe, "0.0000123", Theme::secondary(), "+5.10%", Palette::bid()},
    };
    for (const RowCase &c : cases) {
        SCOPED_TRACE(c.symbol.toStdString());
        EXPECT_EQ(d.text(c.symbol, "watchSymbol"), c.symbol);
        EXPECT_EQ(d.text(c.symbol, "watchLast"), c.last);
        EXPECT_EQ(d.colour(c.symbol, "watchLast"), c.lastColour);
        EXPECT_EQ(d.text(c.symbol, "watchChange"), c.change);
        EXPECT_EQ(d.colour(c.symbol, "watchChange"), c.changeColour);
    }
    // A symbol without any quote: dashes, the change in the bid colour.
    d.m().setWatchQuotes({{btc, q[btc]}});
    EXPECT_EQ(d.text(eth, "watchLast"), QStringLiteral("—"));
    EXPECT_EQ(d.colour(eth, "watchLast"), Theme::tertiary());
    EXPECT_EQ(d.text(eth, "watchChange"), QStringLiteral("—"));
    EXPECT_EQ(d.colour(eth, "watchChange"), Palette::bid());

    // The current contract's row is highlighted with a bold symbol in the accent colour.
    EXPECT_TRUE(d.panel->row(btc)->property("current").toBool());
    EXPECT_FALSE(d.panel->row(eth)->property("current").toBool());
    EXPECT_EQ(d.colour(btc, "watchSymbol"), Theme::accent());
    EXPECT_EQ(d.inRow<QLabel>(btc, "watchSymbol")->font().weight(), QFont::Bold);
    EXPECT_EQ(d.colour(eth, "watchSymbol"), Theme::text());
    EXPECT_FALSE(d.child<QToolButton>("watchAdd")->isEnabled());

    d.m().setWatchQuotes(q);
    d.m().setLanguage(AppLanguage::zhHans);
    EXPECT_EQ(d.inRow<QToolButton>(eth, "watchOpen")->toolTip(), QStringLiteral("打开副深度窗口"));
    d.m().setLanguage(AppLanguage::en);
    EXPECT_EQ(d.inRow<QToolButton>(eth, "watchRemove")->toolTip(), QStringLiteral("Remove from watchlist"));
    ASSERT_TRUE(d.panel->grab().save(grabPath(QStringLiteral("watchlist.png"))));
}

TEST(WatchlistPanelTest, RemoveKeepsTheOrderAndTheDeskStaysOnItsSymbol)
{
    WatchDesk d({sol, btc, eth, doge});
    QTest::mouseClick(d.inRow<QToolButton>(eth, "watchRemove"), Qt::LeftButton);
    EXPECT_EQ(d.m().watchlist(), (QStringList{sol, btc, doge}));
    EXPECT_EQ(d.panel->rowSymbols(), (QStringList{sol, btc, doge}));
    EXPECT_FALSE(d.panel->row(eth));

    // Removing the current symbol: the desk stays on it and Add comes back.
    auto *add = d.child<QToolButton>("watchAdd");
    EXPECT_FALSE(add->isEnabled());
    QTest::mouseClick(d.inRow<QToolButton>(btc, "watchRemove"), Qt::LeftButton);
    EXPECT_EQ(d.panel->rowSymbols(), (QStringList{sol, doge}));
    EXPECT_EQ(d.m().instrument().symbol, btc);
    EXPECT_TRUE(add->isEnabled());
}

TEST(WatchlistPanelTest, RefreshIsDisabledWhileQuotesLoad)
{
    WatchDesk d({btc, eth});
    d.quotes->reply(WatchQuoteMap{{eth, WatchQuote{3200, 0.01, 0, 0}}}, 300);
    auto *refresh = d.child<QToolButton>("watchRefresh");
    EXPECT_TRUE(refresh->isEnabled());
    QTest::mouseClick(refresh, Qt::LeftButton);
    EXPECT_TRUE(d.m().watchQuotesLoading());
    EXPECT_FALSE(refresh->isEnabled());
    ASSERT_TRUE(spinUntil([&] { return !d.m().watchQuotesLoading(); }, kWait));
    EXPECT_TRUE(refresh->isEnabled());
    EXPECT_EQ(d.text(eth, "watchLast"), QStringLiteral("3200.00"));
}

TEST(WatchlistPanelTest, FocusSwitchesToTheListedContractOnlyAndOpenLeavesTheDeskAlone)
{
    WatchDesk d({btc, doge, pepe});
    AppModel &m = d.m();

    // The open-window button asks the application and nothing else.
    QTest::mouseClick(d.inRow<QToolButton>(doge, "watchOpen"), Qt::LeftButton);
    EXPECT_EQ(d.opened, QStringList{doge});
    EXPECT_EQ(m.instrument().symbol, btc);

    // Focus: the venue's own DOGE contract, with its tick and precision.
    QWidget *focus = d.inRow<QWidget>(doge, "watchFocus");
    QTest::mouseClick(focus, Qt::LeftButton, {}, QPoint(focus->width() - 3, focus->height() / 2));
    EXPECT_EQ(m.instrument(), kDoge);
    EXPECT_TRUE(d.panel->row(doge)->property("current").toBool());
    EXPECT_FALSE(d.panel->row(btc)->property("current").toBool());

    // Not listed on the venue: the desk stays and the banner says why; no stand-in contract.
    focus = d.inRow<QWidget>(pepe, "watchFocus");
    QTest::mouseClick(focus, Qt::LeftButton, {}, focus->rect().center());
    EXPECT_EQ(m.instrument(), kDoge);
    ASSERT_TRUE(m.lastError());
    EXPECT_EQ(*m.lastError(), QStringLiteral("PEPEUSDT is not listed on Bybit"));
    EXPECT_TRUE(m.orders().empty());
}

TEST(WatchlistPanelTest, AContractIsNotListedOnlyWhenTheVenuesListWasRead)
{
    WatchDesk d({btc, doge}, true);
    AppModel &m = d.m();
    ASSERT_TRUE(spinUntil([&] { return !m.instrumentsLoading(); }, kWait));
    QWidget *focus = d.inRow<QWidget>(doge, "watchFocus");
    QTest::mouseClick(focus, Qt::LeftButton, {}, focus->rect().center());
    ASSERT_TRUE(m.lastError());
    EXPECT_EQ(*m.lastError(), QStringLiteral("DOGEUSDT cannot be checked: the Bybit contract list could not be read"));
    EXPECT_EQ(m.instrument().symbol, btc);
    m.setLanguage(AppLanguage::ru);
    EXPECT_EQ(m.unlistedText(doge), QStringLiteral("Не удалось проверить DOGEUSDT: список контрактов Bybit не загружен"));

    // Once the list is read and lacks it, it is not listed.
    WatchDesk read({btc, pepe});
    ASSERT_TRUE(spinUntil([&] { return !read.m().instrumentsLoading(); }, kWait));
    QWidget *pepeFocus = read.inRow<QWidget>(pepe, "watchFocus");
    QTest::mouseClick(pepeFocus, Qt::LeftButton, {}, pepeFocus->rect().center());
    ASSERT_TRUE(read.m().lastError());
    EXPECT_EQ(*read.m().lastError(), QStringLiteral("PEPEUSDT is not listed on Bybit"));
}

// Live, and the venue cannot be reached: every row shows dashes, though a moment before the paper
// desk's simulated book priced two of them (shown then, as the paper desk's own); once the venue
// answers, the rows show its figures.
TEST(WatchlistPanelTest, LiveWithoutItsVenueShowsDashesNotThePaperDesksPrices)
{
    darkLook();
    Desk desk;
    desk.saveKeys(ExchangeID::bybit);
    auto quotes = std::make_shared<QuoteFetch>();
    quotes->standing = QuoteFetch::Reply{std::nullopt, QStringLiteral("Ticker HTTP 503")};
    useFeeds(desk, quotes, nullptr);
    desk.prepare = [](FakeExchange &f) {
        f.failAlways(Op::connect, ExchangeError::network(QStringLiteral("Host not found")));
    };
    AppModel &m = desk.build();
    m.setLanguage(AppLanguage::en);
    m.setWatchlist({btc, eth, sol});
    WatchlistPanel panel(m, {});
    panel.resize(220, 360);
    panel.show();
    auto label = [&](const QString &symbol, const char *name) {
        return panel.row(symbol)->findChild<QLabel *>(QString::fromLatin1(name));
    };
    const QString dash = QStringLiteral("—");
    m.start();

    // Paper on the simulated book: ETH priced, then the desk back on BTC, priced too.
    const Instrument ethContract = Instrument::named(eth, Instrument::catalog());
    m.changeSymbol(ethContract);
    ASSERT_TRUE(spinUntil([&] { return label(eth, "watchLast")->text() != dash; }, kWait));
    m.changeSymbol(Instrument::named(btc, Instrument::catalog()));
    ASSERT_TRUE(spinUntil([&] { return m.ticker().last > 0 && label(btc, "watchLast")->text() != dash; }, kWait));
    EXPECT_EQ(label(btc, "watchLast")->text(), Fmt::price(m.watchQuotes().at(btc).last, m.instrument()));
    EXPECT_NE(label(eth, "watchLast")->text(), dash);
    ASSERT_TRUE(panel.grab().save(grabPath(QStringLiteral("watchlist-paper-simulated.png"))));

    m.changeMode(TradingMode::live);
    ASSERT_TRUE(spinUntil([&] { return m.mode() == TradingMode::live && m.connection() == ConnectionState::error; }, kWait));
    for (const QString &symbol : {btc, eth, sol}) {
        SCOPED_TRACE(symbol.toStdString());
        EXPECT_EQ(label(symbol, "watchLast")->text(), dash);
        EXPECT_EQ(label(symbol, "watchLast")->palette().color(QPalette::WindowText), Theme::tertiary());
        EXPECT_EQ(label(symbol, "watchChange")->text(), dash);
    }
    ASSERT_TRUE(panel.grab().save(grabPath(QStringLiteral("watchlist-live-not-connected.png"))));

    // The venue answers on the next connection: its book for the contract on screen, its public
    // quotes for the others.
    desk.prepare = [](FakeExchange &f) {
        f.state().ticker.last = 3301.25;
        f.state().ticker.change24h = 0.015;
        f.state().book = OrderBook{{lvl(3301.2, 1)}, {lvl(3301.3, 1)}, 0};
    };
    quotes->standing = QuoteFetch::Reply{WatchQuoteMap{{btc, WatchQuote{95010.5, -0.02, 95010, 95011}}}};
    m.changeSymbol(ethContract);
    ASSERT_TRUE(spinUntil([&] { return label(eth, "watchLast")->text() == QStringLiteral("3301.25"); }, kWait));
    ASSERT_TRUE(spinUntil([&] { return label(btc, "watchLast")->text() == QStringLiteral("95010.5"); }, kWait));
    EXPECT_EQ(label(eth, "watchChange")->text(), QStringLiteral("+1.50%"));
    EXPECT_EQ(label(btc, "watchChange")->text(), QStringLiteral("-2.00%"));
    EXPECT_EQ(label(sol, "watchLast")->text(), dash); // the venue gave nothing for it
}
