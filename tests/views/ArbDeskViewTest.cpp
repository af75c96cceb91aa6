// The arbitrage window over its own model: matrix cells, colours and stale tint; the opportunity
// list with its kind filter, its selection kept across refreshes and the detail card; opening and
// closing a paper book from the window; the toolbar's fields and switches; the banner; the
// model's life tied to the window's showing (no more requests at the fake venues once closed);
// and the desk's language followed at once.

#include "DeskAppSupport.h"
#include "app/DeskFixture.h"
#include "fakes/binance/FakeBinance.h"
#include "fakes/bingx/FakeBingX.h"
#include "fakes/bitget/FakeBitget.h"
#include "fakes/bybit/FakeBybit.h"
#include "fakes/okx/FakeOKX.h"
#include "views/arb/ArbBookPanel.h"
#include "views/arb/ArbDeskView.h"
#include "views/arb/ArbMatrixPanel.h"
#include "views/arb/ArbOpportunityPanel.h"
#include "views/arb/ArbToolbar.h"
#include "views/arb/ArbViewText.h"
#include "views/kit/Controls.h"
#include "views/kit/Theme.h"
#include "views/shell/BrinmoralApp.h"
#include "views/shell/TradingDeskView.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QTableView>
#include <QTest>
#include <QThread>
#include <QTcpServer>
#include <QToolButton>
#include <QVBoxLayout>

#include <atomic>
#include <cmath>

using namespace vellandor;
using namespace vellandor::test;
using namespace std::chrono_literals;

namespace {

constexpr Date kT0 = 1'700'000'000.0;

// Quotes the scripted clients publish, by venue.
struct Script {
    std::map<ExchangeID, ArbVenueSnapshot> quotes;
    int connects = 0;

    void perp(ExchangeID venue, const QString &symbol, double price, std::optional<double> funding, Date at)
    {
        ArbPerpQuote q;
        q.symbol = symbol;
        q.mark = q.index = q.last = price;
        q.funding = funding;
        q.updatedAt = at;
        quotes[venue].venue = venue;
        quotes[venue].perps[symbol] = q;
    }
    void spot(ExchangeID venue, const QString &symbol, double mid, Date at)
    {
        ArbSpotQuote q;
        q.symbol = symbol;
        q.bid = mid * (1 - 0.00001);
        q.ask = mid * (1 + 0.00001);
        q.last = mid;
        q.updatedAt = at;
        quotes[venue].venue = venue;
        quotes[venue].spots[symbol] = q;
    }

    // A market that looks like a real afternoon: twelve majors on five venues, funding from
    // -0.02 % to +0.06 % per interval, spot a few basis points under the perpetual, BingX's
    // quotes of three symbols two minutes old, Bitget without DOGE spot. `drift` moves every
    // price and rate a little, as the next poll cycle would.
    void market(double drift = 0)
    {
        struct Coin {
            const char *symbol;
            double price;
            double funding;
            double basisBps;
        };
        static const Coin coins[] = {
            {"BTCUSDT", 97250.5, 0.00031, 14.2}, {"ETHUSDT", 3452.18, 0.00018, 9.1},  {"SOLUSDT", 195.42, 0.00042, 21.5},
            {"XRPUSDT", 2.3512, -0.00012, -6.3}, {"DOGEUSDT", 0.39184, 0.00055, 18.9}, {"BNBUSDT", 705.3, 0.00009, 3.2},
            {"ADAUSDT", 1.0523, -0.00021, -11.4}, {"AVAXUSDT", 41.07, 0.00026, 12.8}, {"LINKUSDT", 24.51, 0.00011, 4.4},
            {"TONUSDT", 5.612, -0.00004, -2.1},  {"SUIUSDT", 4.418, 0.00062, 25.3},   {"PEPEUSDT", 0.0000205, 0.00038, 16.0},
        };
        const ExchangeID venues[] = {ExchangeID::binance, ExchangeID::bybit, ExchangeID::okx, ExchangeID::bitget,
                                     ExchangeID::bingx};
        for (std::size_t c = 0; c < std::size(coins); ++c) {
            const Coin &coin = coins[c];
            for (std::size_t v = 0; v < std::size(venues); ++v) {
                const ExchangeID venue = venues[v];
                const double offset = (double(v) - 2.0) * 0.00007 + drift * 0.00001 * double(c % 3);
                const double price = coin.price * (1 + 0.0002 * double(v) + drift * 0.0003);
                const bool stale = venue == ExchangeID::bingx && c % 4 == 1;
                const Date at = stale ? kT0 - 120 : kT0 - 5;
                perp(venue, QString::fromLatin1(coin.symbol), price, coin.funding + offset, at);
                if (!(venue == ExchangeID::bitget && QLatin1String(coin.symbol) == QLatin1String("DOGEUSDT")))
                    spot(venue, QString::fromLatin1(coin.symbol), price / (1 + (coin.basisBps + double(v)) / 1e4), at);
            }
        }
    }
};

class ScriptedClient : public ArbPublicServing {
public:
    ScriptedClient(ExchangeID venue, std::shared_ptr<Script> script) : m_venue(venue), m_script(std::move(script)) {}
    ExchangeID venue() const override { return m_venue; }
    QCoro::Task<void> connect(QStringList, CancelTokenPtr) override
    {
        ++m_script->connects;
        co_return;
    }
    ArbVenueSnapshot snapshot() const override
    {
        auto it = m_script->quotes.find(m_venue);
        if (it != m_script->quotes.end())
            return it->second;
        ArbVenueSnapshot empty;
        empty.venue = m_venue;
        return empty;
    }

private:
    ExchangeID m_venue;
    std::shared_ptr<Script> m_script;
};

void installTheme()
{
    static bool themed = false;
    if (!themed) {
        Theme::installDarkPalette(*qobject_cast<QApplication *>(QCoreApplication::instance()));
        themed = true;
    }
}

void saveGrab(QWidget &w, const QString &name)
{
    const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(name);
    EXPECT_TRUE(w.grab().save(path)) << path.toStdString();
}

// Where the model's scans run.
struct ScanThreads {
    std::atomic<int> onGui{0}, onWorker{0};
    void operator()()
    {
        ++(QThread::currentThread() == QCoreApplication::instance()->thread() ? onGui : onWorker);
    }
};

// The window over a desk model (English) and scripted venues; the model's own loop and the hub
// pause for an hour after their first pass, so every later refresh is the test's.
struct ArbWindow {
    Desk desk;
    AppModel *app = nullptr;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(kT0);
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::shared_ptr<ScanThreads> scans = std::make_shared<ScanThreads>();
    std::unique_ptr<ArbDeskView> view;

    ArbWindow()
    {
        installTheme();
        app = &desk.build();
        app->setLanguage(AppLanguage::en);
        ArbModelServices s;
        s.settings = desk.settings;
        s.clock = clock;
        s.refreshPeriod = 3600s;
        s.hub.pause = 3600s;
        s.onScan = [st = scans] { (*st)(); };
        auto sc = script;
        s.hub.makeClient = [sc](ExchangeID venue) { return std::make_shared<ScriptedClient>(venue, sc); };
        view = std::make_unique<ArbDeskView>(*app, std::move(s));
        view->resize(1180, 760);
    }
    ~ArbWindow()
    {
        view.reset();
        spinFor(5);
    }

    ArbModel &m() { return view->model(); }
    ArbToolbar &toolbar() { return *view->toolbar(); }
    ArbMatrixCanvas &canvas() { return *view->matrixPanel()->canvas(); }
    ArbOpportunityPanel &opps() { return *view->opportunityPanel(); }
    ArbBookPanel &books() { return *view->bookPanel(); }

    // Shows the window with the market loaded and one refresh done.
    void showWithMarket()
    {
        script->market();
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        ASSERT_TRUE(m().isRunning());
        ASSERT_TRUE(spinUntil([&] { return m().hub().cyclesCompleted() >= 1; }, 30000));
        m().refresh();
        ASSERT_FALSE(m().symbols().isEmpty());
        ASSERT_FALSE(m().opportunities().empty());
    }

    // Clicks the opportunity row with `id`.
    void clickRow(const QString &id)
    {
        const int row = opps().rows()->indexOfKey(id);
        ASSERT_GE(row, 0) << qPrintable(id);
        QListView *list = opps().list();
        const QModelIndex index = opps().rows()->index(row, 0);
        list->scrollTo(index);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
    }
};

ArbMatrixCell cell(ExchangeID venue, const char *symbol, std::optional<double> funding, double basis, bool fresh)
{
    ArbMatrixCell c;
    c.venue = venue;
    c.symbol = QString::fromLatin1(symbol);
    c.funding = funding;
    c.basisBps = basis;
    c.fresh = fresh;
    return c;
}

ArbBook book(const char *id, ArbBookPhase phase, double notional = 500, double upnl = 0, double rpnl = 0)
{
    ArbBook b;
    b.id = QString::fromLatin1(id);
    b.opportunity.symbol = QStringLiteral("ETHUSDT");
    b.opportunity.kind = ArbStrategyKind::crossFunding;
    b.phase = phase;
    b.notional = notional;
    b.unrealizedPnL = upnl;
    b.realizedPnL = rpnl;
    return b;
}

QStringList rowIDs(const ArbOppListModel &rows)
{
    QStringList out;
    for (const ArbOpportunity &o : rows.rows())
        out << o.id;
    return out;
}

double redness(const QImage &image, const QRect &area)
{
    double sum = 0;
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            sum += c.red() - c.green();
            ++n;
        }
    return n ? sum / n : 0;
}

} // namespace

// ---- Plain computation -------------------------------------------------------------------------

TEST(ArbViewText, MatrixCellLooks)
{
    struct Case {
        std::optional<double> funding;
        double basis;
        bool fresh;
        const char *fundingText;
        QColor fundingColor;
        const char *basisText;
        QColor basisColor;
    };
    const Case cases[] = {
        {0.0001, 3.24, true, "+0.0100%", Palette::bid(), "+3.2 bp", Theme::secondary()},
        {0.0, 8.0, true, "0.0000%", Theme::secondary(), "+8.0 bp", Theme::text()},
        {-0.0000000001, -0.04, true, "0.0000%", Theme::secondary(), "0.0 bp", Theme::secondary()},
        {-0.00005, -8.0, true, "-0.0050%", Palette::ask(), "-8.0 bp", Theme::text()},
        {0.0003, 7.99, false, "+0.0300%", Palette::bid(), "+8.0 bp", Theme::secondary()},
        {std::nullopt, 0.0, false, "\u2014", Theme::tertiary(), "0.0 bp", Theme::secondary()},
    };
    for (const Case &c : cases) {
        const auto look = arbview::cellLook(cell(ExchangeID::okx, "BTCUSDT", c.funding, c.basis, c.fresh));
        EXPECT_EQ(look.funding, QString::fromUtf8(c.fundingText));
        EXPECT_EQ(look.fundingColor, c.fundingColor) << c.fundingText;
        EXPECT_EQ(look.basis, QString::fromLatin1(c.basisText));
        EXPECT_EQ(look.basisColor, c.basisColor) << c.basis;
        // Stale: red tint and dimmed; fresh: clear and full.
        EXPECT_EQ(look.opacity, c.fresh ? 1.0 : 0.55);
        EXPECT_EQ(look.background.alpha(), c.fresh ? 0 : qRound(0.08 * 255));
        if (!c.fresh) {
            EXPECT_EQ(look.background.rgb(), Palette::ask().rgb());
        }
    }
    EXPECT_EQ(arbview::cellTooltip(cell(ExchangeID::binance, "BTCUSDT", 0.0001, 3.24, true), AppLanguage::en),
              QStringLiteral("Binance BTCUSDT · fund +0.0100% · basis 3.2 bp"));
    // The figures keep their full stop in a language whose locale writes a comma.
    EXPECT_EQ(arbview::cellTooltip(cell(ExchangeID::okx, "USDTUSDT", -0.00005, -12.34, false), AppLanguage::ru),
              QStringLiteral("OKX USDTUSDT · фандинг -0.0050% · базис -12.3 б.п."));
}

TEST(ArbViewText, LabelsFiguresAndPaneSplit)
{
    EXPECT_EQ(arbview::symbolLabel("BTCUSDT"), "BTC");
    EXPECT_EQ(arbview::symbolLabel("USDTUSDT"), "");
    EXPECT_EQ(arbview::symbolLabel("1000PEPEUSDT"), "1000PEPE");
    EXPECT_EQ(arbview::notionalText(1234.56), "1235");
    EXPECT_EQ(arbview::pnlText(0), "0.00");
    EXPECT_EQ(arbview::pnlText(-0.004), "0.00");
    EXPECT_EQ(arbview::pnlText(-1.234), "-1.23");
    EXPECT_EQ(arbview::signColor(0, 2), Theme::secondary());
    EXPECT_EQ(arbview::signColor(-0.004, 2), Theme::secondary());
    EXPECT_EQ(arbview::signColor(0.01, 2), Palette::bid());
    EXPECT_EQ(arbview::signColor(-1.234, 2), Palette::ask());
    EXPECT_EQ(arbview::phaseColor(ArbBookPhase::orphan), Palette::ask());
    EXPECT_EQ(arbview::phaseColor(ArbBookPhase::reducing), Theme::text());

    ArbOpportunity o;
    o.netApr = 0.1234;
    o.score = 0.456;
    o.grossApr = 0.2;
    o.basisBps = 3.24;
    o.fundingSpreadBps = 1.05;
    EXPECT_EQ(arbview::netText(o, AppLanguage::en), "net 12%");
    EXPECT_EQ(arbview::scoreText(o, AppLanguage::en), "score 0.46");
    EXPECT_EQ(arbview::scoreText(o, AppLanguage::ru), "оценка 0,46"); // numbers in texts follow the locale
    EXPECT_EQ(arbview::detailText(o, AppLanguage::en), "gross 20% · basis 3.2 bp · Δfund 1.1 bp");

    const std::pair<int, int> heights[] = {{600, 200}, {422, 140}, {423, 141}, {300, 140}, {0, 140}, {1000, 333}};
    for (auto [pane, book] : heights)
        EXPECT_EQ(arbview::bookPanelHeight(pane), book) << pane;

    const QDateTime at(QDate(2026, 3, 14), QTime(14, 3, 7));
    const Date date = double(at.toMSecsSinceEpoch()) / 1000.0;
    for (AppLanguage lang : allCases<AppLanguage>())
        EXPECT_EQ(ArbClock::string(date, locale(lang)), "14:03:07") << rawValue(lang).toStdString();

    EXPECT_EQ(ArbToolbar::notionalDecimals(500), 0);
    EXPECT_EQ(ArbToolbar::notionalDecimals(512.5), 1);
    EXPECT_EQ(ArbToolbar::notionalDecimals(0.125), 3);
}

TEST(ArbViewText, MatrixRowsFollowEnabledVenues)
{
    const std::vector<ArbMatrixCell> matrix = {
        cell(ExchangeID::binance, "BTCUSDT", 0.0001, 1, true), cell(ExchangeID::binance, "ETHUSDT", 0.0002, 2, true),
        cell(ExchangeID::okx, "BTCUSDT", 0.0003, 3, true),     cell(ExchangeID::bybit, "ETHUSDT", 0.0004, 4, true),
        cell(ExchangeID::bingx, "BTCUSDT", 0.0005, 5, true),   cell(ExchangeID::okx, "XRPUSDT", 0.0006, 6, true),
    };
    // OKX switched on last: its column is the last one; BingX is off; XRP is not in the universe.
    const auto rows = arbview::matrixRows({"BTCUSDT", "ETHUSDT", "SOLUSDT"}, matrix,
                                          {ExchangeID::binance, ExchangeID::bybit, ExchangeID::okx});
    ASSERT_EQ(rows.size(), 3u);
    auto venues = [](const std::vector<ArbMatrixCell> &cells) {
        std::vector<ExchangeID> out;
        for (const auto &c : cells)
            out.push_back(c.venue);
        return out;
    };
    EXPECT_EQ(venues(rows[0]), (std::vector<ExchangeID>{ExchangeID::binance, ExchangeID::okx}));
    EXPECT_EQ(venues(rows[1]), (std::vector<ExchangeID>{ExchangeID::binance, ExchangeID::bybit}));
    EXPECT_TRUE(rows[2].empty());
    EXPECT_EQ(rows[0][1].basisBps, 3);

    arbview::MatrixGeometry g;
    const int w = 440;
    const QRect first = g.cellRect(0, 0, 2, w), second = g.cellRect(0, 1, 2, w);
    EXPECT_EQ(first.left(), 8 + 88);
    EXPECT_EQ(second.right(), w - 8 - 1);
    EXPECT_EQ(first.width() + second.width(), w - 2 * 8 - 88);
    EXPECT_EQ(g.cellAt(second.center() + QPoint(0, g.rowHeight()), 2, {2, 1}, w), std::make_pair(1, 0)); // one wide cell
    EXPECT_EQ(g.cellAt(second.center() + QPoint(0, 2 * g.rowHeight()), 2, {2, 1}, w), std::nullopt); // no third row
    EXPECT_EQ(g.cellAt(g.cellRect(1, 0, 1, w).center(), 2, {2, 1}, w), std::make_pair(1, 0));
    EXPECT_EQ(g.cellAt(QPoint(20, 10), 2, {2, 1}, w), std::nullopt); // the symbol column
}

// Rows come, go and move by key: never a reset, and persistent indexes follow their rows.
TEST(ArbViewText, KeyedRowsUpdateWithoutReset)
{
    installTheme();
    Desk desk;
    desk.build();
    ArbModelServices s;
    s.settings = desk.settings;
    ArbModel arb(s);
    ArbBookTableModel rows(arb);
    QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy resets(&rows, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&rows, &QAbstractItemModel::dataChanged);

    auto ids = [&] {
        QStringList out;
        for (const ArbBook &b : rows.rows())
            out << b.id;
        return out;
    };
    const std::vector<std::vector<const char *>> steps = {
        {"a", "b", "c", "d"}, {"e", "a", "b", "c", "d"}, {"d", "c", "b", "a"}, {"c", "x", "a"}, {}, {"q", "r"},
    };
    rows.apply({book("a", ArbBookPhase::open), book("b", ArbBookPhase::open)});
    QPersistentModelIndex b(rows.index(1, 0));
    for (const auto &step : steps) {
        std::vector<ArbBook> next;
        for (const char *id : step)
            next.push_back(book(id, ArbBookPhase::open));
        rows.apply(next);
        QStringList want;
        for (const char *id : step)
            want << QString::fromLatin1(id);
        EXPECT_EQ(ids(), want);
        if (b.isValid()) {
            EXPECT_EQ(rows.rowAt(b.row())->id, "b");
        }
    }
    EXPECT_EQ(resets.count(), 0);
    // A changed figure of a kept row is one dataChanged of that row.
    rows.apply({book("q", ArbBookPhase::open), book("r", ArbBookPhase::open)});
    changed.clear();
    rows.apply({book("q", ArbBookPhase::open), book("r", ArbBookPhase::open, 500, 3.5)});
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 1);
    EXPECT_EQ(changed[0][1].value<QModelIndex>().row(), 1);
}

// ---- The matrix ----------------------------------------------------------------------------

TEST(ArbDeskView, MatrixShowsCellsWithColoursStaleTintAndKeepsItsScroll)
{
    ArbWindow w;
    ArbMatrixPanel *panel = w.view->matrixPanel();
    // Before the window shows: no pairs, and the body waits for them.
    EXPECT_EQ(panel->trailing(), "0 pairs");
    EXPECT_EQ(panel->loadingText()->text(), "Loading pairs…");
    EXPECT_TRUE(panel->loadingText()->isVisibleTo(panel));

    w.showWithMarket();
    EXPECT_EQ(panel->trailing(), "12 pairs");
    EXPECT_EQ(panel->header()->columns(), (QStringList{"Symbol", "Binance", "Bybit", "OKX", "Bitget", "BingX"}));
    ArbMatrixCanvas &canvas = w.canvas();
    const auto &rows = canvas.rows();
    ASSERT_EQ(rows.size(), 12u);
    EXPECT_EQ(w.m().symbols().front(), "SUIUSDT"); // the largest funding first
    for (const auto &row : rows)
        EXPECT_EQ(row.size(), 5u);

    // A stale cell (BingX, ETH) is tinted red; the fresh one beside it is not.
    const int eth = int(w.m().symbols().indexOf("ETHUSDT"));
    ASSERT_GE(eth, 0);
    ASSERT_FALSE(rows[std::size_t(eth)][4].fresh);
    ASSERT_TRUE(rows[std::size_t(eth)][3].fresh);
    canvas.scrollToRow(eth);
    QApplication::processEvents();
    const QImage image = canvas.viewport()->grab().toImage();
    auto padding = [&](int column) {
        const QRect r = canvas.cellRect(eth, column);
        return QRect(r.right() - 6, r.top() + 1, 4, r.height() - 2); // right of the text
    };
    EXPECT_GT(redness(image, padding(4)), redness(image, padding(3)) + 4);
    // The tooltip repeats the cell's figures.
    const ArbMatrixCell ethBingx = rows[std::size_t(eth)][4];
    EXPECT_EQ(canvas.tooltipAt(canvas.cellRect(eth, 4).center()),
              QStringLiteral("BingX ETHUSDT · fund %1 · basis %2 bp")
                  .arg(fundingText(ethBingx.funding), QString::asprintf("%.1f", ethBingx.basisBps)));
    EXPECT_EQ(canvas.tooltipAt(QPoint(20, canvas.cellRect(eth, 0).center().y())), QString()); // symbol column

    // A refresh with moved quotes changes the figures but not the scroll position.
    canvas.resize(canvas.width(), 200);
    canvas.scrollToRow(5);
    const int scroll = canvas.verticalScrollBar()->value();
    ASSERT_GT(scroll, 0);
    QSignalSpy matrixChanged(&w.m(), &ArbModel::matrixChanged);
    w.script->market(1.0);
    w.m().refresh();
    ASSERT_EQ(matrixChanged.count(), 1);
    EXPECT_EQ(canvas.verticalScrollBar()->value(), scroll);
    EXPECT_NE(canvas.rows()[std::size_t(eth)][4].mark, ethBingx.mark);

    // A venue switched off leaves its column at once.
    QTest::mouseClick(w.toolbar().venueSwitch(ExchangeID::okx), Qt::LeftButton);
    EXPECT_EQ(panel->header()->columns(), (QStringList{"Symbol", "Binance", "Bybit", "Bitget", "BingX"}));
    EXPECT_EQ(canvas.rows()[0].size(), 4u);
    saveGrab(*panel, QStringLiteral("arb-matrix.png"));
}

// ---- Opportunities -------------------------------------------------------------------------

TEST(ArbDeskView, KindFilterShowsOnlyThatKindAndTheEmptyState)
{
    ArbWindow w;
    w.showWithMarket();
    ArbOpportunityPanel &panel = w.opps();
    const int all = int(w.m().opportunities().size());
    EXPECT_EQ(panel.rows()->rowCount(), all);
    EXPECT_EQ(panel.trailing(), QString::number(all));
    EXPECT_EQ(panel.kindPicker()->titles(), (QStringList{"All", "Funding", "Basis", "X-Fund", "Combo"}));

    std::map<ArbStrategyKind, int> perKind;
    for (const ArbOpportunity &o : w.m().opportunities())
        ++perKind[o.kind];
    ASSERT_GE(perKind.size(), 2u) << "the market should give more than one kind";
    for (ArbStrategyKind kind : allCases<ArbStrategyKind>()) {
        const int segment = ArbOpportunityPanel::segmentOf(kind);
        QTest::mouseClick(panel.kindPicker(), Qt::LeftButton, {}, panel.kindPicker()->segmentRect(segment).center());
        EXPECT_EQ(w.m().kindFilter(), kind);
        EXPECT_EQ(panel.kindPicker()->currentIndex(), segment);
        EXPECT_EQ(panel.rows()->rowCount(), perKind[kind]) << rawValue(kind).toStdString();
        EXPECT_EQ(panel.trailing(), QString::number(perKind[kind]));
        for (const ArbOpportunity &o : panel.rows()->rows())
            EXPECT_EQ(o.kind, kind);
        EXPECT_EQ(panel.showsEmptyState(), perKind[kind] == 0);
    }
    QTest::mouseClick(panel.kindPicker(), Qt::LeftButton, {}, panel.kindPicker()->segmentRect(0).center());
    EXPECT_EQ(w.m().kindFilter(), std::nullopt);
    EXPECT_EQ(panel.rows()->rowCount(), all);

    // A filter that hides the selected opportunity keeps its card; Dismiss then leaves the
    // empty state when the filter has nothing.
    const ArbOpportunity first = w.m().opportunities().front();
    w.clickRow(first.id);
    std::optional<ArbStrategyKind> other;
    for (ArbStrategyKind kind : allCases<ArbStrategyKind>())
        if (kind != first.kind && perKind[kind] == 0)
            other = kind;
    if (other) {
        w.m().setKindFilter(other);
        EXPECT_EQ(panel.rows()->rowCount(), 0);
        EXPECT_FALSE(panel.showsEmptyState());
        EXPECT_TRUE(panel.detail()->isVisible());
        QTest::mouseClick(panel.detail()->dismissButton(), Qt::LeftButton);
        EXPECT_EQ(w.m().selectedOpportunityID(), std::nullopt);
        EXPECT_TRUE(panel.showsEmptyState());
        EXPECT_EQ(panel.emptyState()->title(), "No opportunities");
    }
}

TEST(ArbDeskView, SelectionAndScrollSurviveRefreshes)
{
    ArbWindow w;
    w.showWithMarket();
    ArbOpportunityPanel &panel = w.opps();
    QListView *list = panel.list();
    QSignalSpy resets(panel.rows(), &QAbstractItemModel::modelReset);
    ASSERT_GE(panel.rows()->rowCount(), 6);

    // Pick a row down the list, scrolled into view.
    const ArbOpportunity picked = panel.rows()->rows()[5];
    w.clickRow(picked.id);
    EXPECT_EQ(w.m().selectedOpportunityID(), picked.id);
    ASSERT_TRUE(w.m().selectedOpportunity());
    EXPECT_EQ(w.m().selectedOpportunity()->id, picked.id);
    EXPECT_TRUE(panel.detail()->isVisible());
    EXPECT_EQ(panel.detail()->legCount(), int(picked.legs.size()));
    const QStringList leg0 = panel.detail()->legTexts(0);
    ASSERT_EQ(leg0.size(), 4);
    EXPECT_EQ(leg0[0], displayName(picked.legs[0].venue));
    EXPECT_EQ(leg0[1], picked.legs[0].market == ArbMarket::spot ? "Spot" : "Perp");
    EXPECT_EQ(leg0[2], picked.legs[0].side == Side::buy ? "Buy" : "Sell");
    EXPECT_EQ(leg0[3], picked.legs[0].symbol);
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() / 2 + 1);
    const int scroll = list->verticalScrollBar()->value();

    // The next cycles move every figure: the list changes by key, the picked row keeps its place
    // among the ids, its card shows the fresh figures, nothing resets.
    QSignalSpy oppsChanged(&w.m(), &ArbModel::opportunitiesChanged);
    for (double drift : {1.0, 2.0, 3.0}) {
        w.script->market(drift);
        w.m().refresh();
    }
    ASSERT_GE(oppsChanged.count(), 1);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(list->verticalScrollBar()->value(), scroll);
    EXPECT_EQ(w.m().selectedOpportunityID(), picked.id);
    const int row = panel.rows()->indexOfKey(picked.id);
    ASSERT_GE(row, 0);
    EXPECT_EQ(rowIDs(*panel.rows()), [&] {
        QStringList ids;
        for (const ArbOpportunity &o : w.m().filteredOpportunities())
            ids << o.id;
        return ids;
    }());
    ASSERT_TRUE(w.m().selectedOpportunity());
    EXPECT_NE(w.m().selectedOpportunity()->netApr, picked.netApr);
    EXPECT_EQ(panel.detail()->metrics()->text(), arbview::detailText(*w.m().selectedOpportunity(), AppLanguage::en));

    // The highlight is painted from the model's selection: the picked row differs from its
    // neighbour, and clicking another row moves it.
    const QModelIndex picked_ = panel.rows()->index(row, 0);
    const QModelIndex other = panel.rows()->index(row == 0 ? 1 : row - 1, 0);
    QApplication::processEvents();
    list->scrollTo(picked_, QAbstractItemView::PositionAtCenter);
    ASSERT_TRUE(spinUntil([&] {
        return list->viewport()->rect().contains(list->visualRect(picked_))
               && list->viewport()->rect().contains(list->visualRect(other));
    }, 30000)) << list->viewport()->height() << " " << list->visualRect(picked_).y() << " " << list->visualRect(other).y();
    auto shade = [&](const QModelIndex &i) {
        const QImage img = list->viewport()->grab().toImage();
        const QRect r = list->visualRect(i);
        return img.pixelColor(r.left() + 12, r.top() + 3);
    };
    EXPECT_NE(shade(picked_), shade(other));
    const QString otherID = panel.rows()->rowAt(other.row())->id;
    w.clickRow(otherID);
    EXPECT_EQ(w.m().selectedOpportunityID(), otherID);
}

// ---- Books ---------------------------------------------------------------------------------

TEST(ArbDeskView, OpenThenCloseABookFromTheWindow)
{
    ArbWindow w;
    w.showWithMarket();
    ArbBookPanel &books = w.books();
    EXPECT_TRUE(books.showsEmptyText());
    EXPECT_EQ(books.emptyText()->text(), "No open arb books");
    EXPECT_EQ(books.trailing(), "0");
    EXPECT_FALSE(w.toolbar().closeAllButton()->isEnabled());

    const ArbOpportunity opp = w.m().opportunities().front();
    w.clickRow(opp.id);
    QSignalSpy booksChanged(&w.m(), &ArbModel::booksChanged);
    QTest::mouseClick(w.opps().detail()->openButton(), Qt::LeftButton);
    ASSERT_EQ(booksChanged.count(), 1);
    ASSERT_EQ(w.m().books().size(), 1u) << qPrintable(w.m().lastError().value_or(QString()));
    const ArbBook opened = w.m().books().front();
    EXPECT_EQ(opened.phase, ArbBookPhase::open);
    EXPECT_EQ(w.view->banner()->text(), w.m().t("arb.flash.opened", opp.symbol, w.m().t(textKey(opp.kind))));
    EXPECT_EQ(w.view->banner()->kind(), Banner::Kind::ok);
    EXPECT_TRUE(w.view->banner()->isVisible());
    EXPECT_EQ(w.m().selectedOpportunityID(), opp.id); // the card stays

    EXPECT_FALSE(books.showsEmptyText());
    EXPECT_EQ(books.trailing(), "1");
    EXPECT_TRUE(w.toolbar().closeAllButton()->isEnabled());
    QTableView *table = books.table();
    ASSERT_EQ(table->model()->rowCount(), 1);
    EXPECT_EQ(table->model()->index(0, ArbBookTableModel::symbol).data().toString(), opp.symbol);
    EXPECT_EQ(table->model()->index(0, ArbBookTableModel::phase).data().toString(), "Open");
    EXPECT_EQ(table->model()->index(0, ArbBookTableModel::notional).data().toString(), "500");
    QPushButton *close = books.closeButton(opened.id);
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->text(), "Close");
    EXPECT_TRUE(close->isVisible());

    QTest::mouseClick(close, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return w.m().books().front().phase == ArbBookPhase::flat; }, 30000));
    EXPECT_EQ(booksChanged.count(), 2); // one open, one close
    EXPECT_EQ(w.m().books().size(), 1u);
    EXPECT_EQ(w.view->banner()->text(), QStringLiteral("Closed %1").arg(opp.symbol));
    EXPECT_EQ(books.closeButton(opened.id), nullptr);
    EXPECT_TRUE(table->findChildren<QPushButton *>(QStringLiteral("closeBook"), Qt::FindChildrenRecursively).empty()
                || !table->findChild<QPushButton *>(QStringLiteral("closeBook"))->isVisibleTo(table));
    EXPECT_EQ(table->model()->index(0, ArbBookTableModel::action).data().toString(), "\u2014");
    EXPECT_EQ(table->model()->index(0, ArbBookTableModel::phase).data().toString(), "Flat");
    EXPECT_EQ(books.trailing(), "0");
    EXPECT_FALSE(w.toolbar().closeAllButton()->isEnabled());

    // The banner's dismiss clears the confirmation.
    QTest::mouseClick(w.view->banner()->dismissButton(), Qt::LeftButton);
    EXPECT_EQ(w.m().lastFlash(), std::nullopt);
    EXPECT_FALSE(w.view->banner()->isVisible());
}

TEST(ArbDeskView, BookRowsByPhase)
{
    installTheme();
    Desk desk;
    desk.build();
    ArbModelServices s;
    s.settings = desk.settings;
    ArbModel arb(s);
    arb.syncLanguage(AppLanguage::en);
    ArbBookTableModel rows(arb);
    struct Case {
        ArbBookPhase phase;
        const char *text;
        bool closable;
    };
    const Case cases[] = {
        {ArbBookPhase::planned, "Planned", false},   {ArbBookPhase::leg1Sent, "Leg1 sent", false},
        {ArbBookPhase::leg1Filled, "Leg1 filled", false}, {ArbBookPhase::leg2Sent, "Leg2 sent", false},
        {ArbBookPhase::open, "Open", true},          {ArbBookPhase::reducing, "Reducing", false},
        {ArbBookPhase::flat, "Flat", false},         {ArbBookPhase::orphan, "Orphan", true},
    };
    std::vector<ArbBook> list;
    for (const Case &c : cases)
        list.push_back(book(qPrintable(rawValue(c.phase)), c.phase, 1234.56, -1.234, -1.234));
    rows.apply(list);
    for (int r = 0; r < int(std::size(cases)); ++r) {
        const Case &c = cases[r];
        EXPECT_EQ(rows.index(r, ArbBookTableModel::phase).data().toString(), c.text);
        EXPECT_EQ(rows.index(r, ArbBookTableModel::phase).data(Qt::ForegroundRole).value<QColor>(),
                  c.phase == ArbBookPhase::orphan ? Palette::ask() : Theme::text());
        EXPECT_EQ(rows.index(r, ArbBookTableModel::action).data().toString(), c.closable ? "" : "\u2014");
        EXPECT_EQ(arbview::closable(c.phase), c.closable);
        EXPECT_EQ(rows.index(r, ArbBookTableModel::kind).data().toString(), "X-Fund");
        EXPECT_EQ(rows.index(r, ArbBookTableModel::notional).data().toString(), "1235");
        EXPECT_EQ(rows.index(r, ArbBookTableModel::upnl).data().toString(), "-1.23");
        EXPECT_EQ(rows.index(r, ArbBookTableModel::upnl).data(Qt::ForegroundRole).value<QColor>(), Palette::ask());
        EXPECT_EQ(rows.index(r, ArbBookTableModel::rpnl).data().toString(), "-1.23");
        EXPECT_EQ(rows.index(r, ArbBookTableModel::rpnl).data(Qt::ForegroundRole).value<QColor>(), Theme::text());
    }
    QStringList headers;
    for (int c = 0; c < rows.columnCount(); ++c)
        headers << rows.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    EXPECT_EQ(headers, (QStringList{"Symbol", "Strategy", "Phase", "Notional", "uPnL", "rPnL", "Action"}));
}

// ---- Toolbar -------------------------------------------------------------------------------

TEST(ArbDeskView, ToolbarFieldsRefuseBadNumbersWithTheModelsMessage)
{
    ArbWindow w;
    w.showWithMarket();
    ArbToolbar &bar = w.toolbar();
    NumberField *notional = bar.notionalField();
    NumberField *rate = bar.minAprField();
    EXPECT_EQ(notional->text(), "500");
    EXPECT_EQ(rate->text(), "5.0");

    auto type = [](NumberField *field, const char *text) {
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, QString::fromLatin1(text));
        QTest::keyClick(field, Qt::Key_Return);
    };
    const QString notionalMessage = "Notional must be a number above 0";
    for (const char *bad : {"abc", "nan", "1e999", ""}) {
        w.m().setLastError(std::nullopt);
        type(notional, bad);
        EXPECT_EQ(w.m().notional(), 500) << bad;
        EXPECT_EQ(notional->error(), notionalMessage) << bad;
        EXPECT_EQ(w.m().lastError(), notionalMessage) << bad;
        EXPECT_EQ(w.view->banner()->text(), notionalMessage);
        EXPECT_EQ(w.view->banner()->kind(), Banner::Kind::error);
    }
    for (const char *refused : {"0", "-20"}) {
        w.m().setLastError(std::nullopt);
        type(notional, refused);
        EXPECT_EQ(w.m().notional(), 500) << refused;
        EXPECT_EQ(w.m().lastError(), notionalMessage) << refused;
        EXPECT_EQ(notional->text(), "500"); // the model's value again
    }
    type(notional, "20");
    EXPECT_EQ(w.m().notional(), 20); // no bound here: the open applies its own minimum
    EXPECT_FALSE(notional->hasError());
    // A money field: grouped like every other amount, read back with or without the grouping.
    notional->setMoneyLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    w.m().setNotional(5000);
    EXPECT_EQ(notional->text(), "5,000");
    type(notional, "7,500");
    EXPECT_EQ(w.m().notional(), 7500);
    EXPECT_EQ(notional->text(), "7,500");
    type(notional, "12500.5");
    EXPECT_EQ(w.m().notional(), 12500.5);
    EXPECT_EQ(notional->text(), "12,500.5");
    type(notional, "1e4");
    EXPECT_EQ(w.m().notional(), 12500.5);
    EXPECT_TRUE(notional->hasError());
    notional->setMoneyLocale(QLocale::system());
    w.m().setNotional(20);

    struct RateCase {
        const char *typed;
        double stored;
        const char *shown;
    };
    for (const RateCase &c : {RateCase{"7.5", 0.075, "7.5"}, RateCase{"12", 0.12, "12.0"}, RateCase{"-2", 0, "0.0"}}) {
        type(rate, c.typed);
        EXPECT_NEAR(w.m().scanConfig().minNetApr, c.stored, 1e-12) << c.typed;
        EXPECT_EQ(rate->text(), c.shown);
    }
    w.m().setLastError(std::nullopt);
    type(rate, "x");
    EXPECT_EQ(w.m().scanConfig().minNetApr, 0);
    EXPECT_EQ(w.m().lastError(), "Min APR must be a number");

    // Venue switches: the last one off leaves Binance on at once.
    for (ExchangeID v : {ExchangeID::bybit, ExchangeID::okx, ExchangeID::bitget, ExchangeID::bingx})
        QTest::mouseClick(bar.venueSwitch(v), Qt::LeftButton);
    EXPECT_EQ(w.m().enabledVenues(), std::vector<ExchangeID>{ExchangeID::binance});
    QTest::mouseClick(bar.venueSwitch(ExchangeID::binance), Qt::LeftButton);
    EXPECT_EQ(w.m().enabledVenues(), std::vector<ExchangeID>{ExchangeID::binance});
    EXPECT_TRUE(bar.venueSwitch(ExchangeID::binance)->isChecked());
    QTest::mouseClick(bar.venueSwitch(ExchangeID::okx), Qt::LeftButton);
    EXPECT_EQ(w.m().enabledVenues(), (std::vector<ExchangeID>{ExchangeID::binance, ExchangeID::okx}));

    // Refresh time and running state.
    EXPECT_TRUE(bar.refreshTime()->isVisible());
    EXPECT_EQ(bar.refreshTime()->text(), "Updated " + ArbClock::string(kT0, locale(AppLanguage::en)));
    EXPECT_EQ(bar.statusText()->text(), "Scanning");
    EXPECT_EQ(bar.statusDotColor(), Palette::bid());
    // Refresh runs one more pass whose scan stays off the GUI thread; it shows when it lands.
    w.clock->advance(3);
    const int guiScans = w.scans->onGui, workerScans = w.scans->onWorker;
    QTest::mouseClick(bar.refreshButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return w.m().refreshesPending() == 0 && w.m().lastRefresh() == kT0 + 3; }, 30000));
    EXPECT_EQ(bar.refreshTime()->text(), "Updated " + ArbClock::string(kT0 + 3, locale(AppLanguage::en)));
    EXPECT_EQ(w.scans->onGui, guiScans);
    EXPECT_GE(w.scans->onWorker, workerScans + 1);
}

// ---- Lifecycle -----------------------------------------------------------------------------

TEST(ArbDeskView, ClosingTheWindowStopsEveryRequestAndOpeningStartsThemAgain)
{
    installTheme();
    FakeBinance binance;
    FakeBybit bybit;
    FakeOKX okx;
    FakeBitget bitget;
    FakeBingX bingx;
    ArbRoutes rb(binance.rest), ry(bybit.http), ro(okx.http), rg(bitget.http), rx(bingx.http);
    FakeBinance::scriptArb(rb);
    FakeBybit::scriptArb(ry);
    FakeOKX::scriptArb(ro);
    FakeBitget::scriptArb(rg);
    FakeBingX::scriptArb(rx);
    auto requests = [&] {
        return binance.rest.requestCount() + bybit.http.requestCount() + okx.http.requestCount()
               + bitget.http.requestCount() + bingx.http.requestCount();
    };
    // Lets a probe hub on the same event loop run `cycles` cycles of 20 ms: plenty of time for a
    // feed polling every 50 ms to have asked again.
    auto probeCycles = [](int cycles) {
        auto script = std::make_shared<Script>();
        ArbFeedHub::Options o;
        o.pause = 20ms;
        o.makeClient = [script](ExchangeID v) { return std::make_shared<ScriptedClient>(v, script); };
        ArbFeedHub probe(o);
        probe.configure({ExchangeID::okx}, {});
        probe.start();
        EXPECT_TRUE(spinUntil([&] { return probe.cyclesCompleted() >= cycles; }, 30000));
        probe.stop();
    };

    Desk desk;
    AppModel &app = desk.build();
    app.setLanguage(AppLanguage::en);
    ArbModelServices s;
    s.settings = desk.settings;
    s.refreshPeriod = 50ms;
    s.hub.pause = 50ms;
    s.hub.endpoints = {{ExchangeID::binance, binance.endpoints()}, {ExchangeID::bybit, bybit.endpoints()},
                       {ExchangeID::okx, okx.endpoints()},         {ExchangeID::bitget, bitget.endpoints()},
                       {ExchangeID::bingx, bingx.endpoints()}};
    auto window = std::make_unique<QWidget>(nullptr, Qt::Window); // as the application hosts it
    auto *layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    auto *view = new ArbDeskView(app, s);
    layout->addWidget(view);
    window->resize(1180, 760);
    EXPECT_FALSE(view->model().isRunning()); // nothing runs before the window shows

    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_TRUE(view->model().isRunning());
    ASSERT_TRUE(spinUntil([&] {
        return !view->model().symbols().isEmpty() && view->model().hub().cyclesCompleted() >= 2
               && bingx.http.requestCount() > 0 && binance.rest.requestCount() > 0;
    }, 30000));
    EXPECT_EQ(view->toolbar()->statusText()->text(), "Scanning");

    window->close();
    EXPECT_FALSE(view->model().isRunning());
    EXPECT_FALSE(view->model().hub().isRunning());
    EXPECT_EQ(view->toolbar()->statusText()->text(), "Stopped");
    EXPECT_EQ(view->toolbar()->statusDotColor(), Theme::gray());
    probeCycles(3); // anything already on the wire lands
    const int before = requests();
    const int refreshes = [&] {
        QSignalSpy spy(&view->model(), &ArbModel::refreshed);
        probeCycles(10);
        return int(spy.count());
    }();
    EXPECT_EQ(requests(), before);
    EXPECT_EQ(refreshes, 0);
    EXPECT_FALSE(view->model().symbols().isEmpty()); // what it showed stays

    window->show();
    EXPECT_TRUE(view->model().isRunning());
    EXPECT_TRUE(spinUntil([&] { return requests() > before; }, 30000));
    window->close();
}

TEST(ArbDeskView, FollowsTheDeskLanguageAndShowsTheErrorBeforeTheConfirmation)
{
    ArbWindow w;
    w.showWithMarket();
    w.m().setLastFlash(QStringLiteral("Closed all arb books"));
    w.m().setLastError(QStringLiteral("No arb quotes yet — wait for the matrix to refresh"));
    Banner *banner = w.view->banner();
    EXPECT_EQ(banner->kind(), Banner::Kind::error);
    EXPECT_EQ(banner->text(), "No arb quotes yet — wait for the matrix to refresh");
    EXPECT_EQ(banner->dismissButton()->text(), "Dismiss");
    EXPECT_EQ(w.view->locale().name(), "en_US");

    for (AppLanguage lang : {AppLanguage::ja, AppLanguage::ru, AppLanguage::zhHant}) {
        w.app->setLanguage(lang);
        EXPECT_EQ(w.m().language(), lang);
        EXPECT_EQ(w.view->locale().name(), localeName(lang));
        EXPECT_EQ(w.view->windowTitle(), L10n::t("arb.title", lang));
        EXPECT_EQ(w.view->findChild<QLabel *>("arbTitle")->text(), L10n::t("arb.title", lang));
        EXPECT_EQ(w.toolbar().statusText()->text(), L10n::t("arb.scanning", lang));
        EXPECT_EQ(w.toolbar().closeAllButton()->text(), L10n::t("arb.closeAll", lang));
        EXPECT_EQ(w.view->matrixPanel()->title(), L10n::t("arb.matrix", lang));
        EXPECT_EQ(w.view->matrixPanel()->trailing(), L10n::t("arb.symbolCount", lang, {12}));
        EXPECT_EQ(w.view->matrixPanel()->header()->columns().front(), L10n::t("arb.col.symbol", lang));
        EXPECT_EQ(w.canvas().tooltipAt(w.canvas().cellRect(0, 0).center()),
                  arbview::cellTooltip(w.canvas().rows()[0][0], lang));
        EXPECT_EQ(w.opps().title(), L10n::t("arb.opps", lang));
        EXPECT_EQ(w.opps().kindPicker()->titles().front(), L10n::t("arb.filter.all", lang));
        EXPECT_EQ(w.books().title(), L10n::t("arb.books", lang));
        EXPECT_EQ(w.books().rows()->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(),
                  L10n::t("arb.col.phase", lang));
        EXPECT_EQ(banner->dismissButton()->text(), L10n::t("ui.dismiss", lang));
        EXPECT_EQ(w.toolbar().notionalField()->text(), "500"); // figures keep their plain form
    }
    w.app->setLanguage(AppLanguage::en);

    // Dismissing the error reveals the confirmation; dismissing that leaves no banner.
    QTest::mouseClick(banner->dismissButton(), Qt::LeftButton);
    EXPECT_EQ(w.m().lastError(), std::nullopt);
    EXPECT_EQ(banner->kind(), Banner::Kind::ok);
    EXPECT_EQ(banner->text(), "Closed all arb books");
    QTest::mouseClick(banner->dismissButton(), Qt::LeftButton);
    EXPECT_FALSE(banner->isVisible());
}

// The whole window with a market, a selection, two books (one closed) and a confirmation: for eyes.
TEST(ArbDeskView, GrabOfTheWholeWindow)
{
    ArbWindow w;
    w.showWithMarket();
    const auto opps = w.m().opportunities();
    w.clickRow(opps[0].id);
    w.m().open(opps[0]);
    w.m().open(opps[1]);
    ASSERT_EQ(w.m().books().size(), 2u) << qPrintable(w.m().lastError().value_or(QString()));
    w.m().closeBook(w.m().books().back().id);
    w.script->market(2.0);
    w.m().refresh();
    // The right pane splits as the window does: the book table is a third of it.
    QWidget *right = w.view->split()->widget(1);
    EXPECT_EQ(w.books().height(), arbview::bookPanelHeight(right->height()));
    EXPECT_EQ(w.view->matrixPanel()->width(), ArbDeskView::matrixIdealWidth);
    w.m().setLastFlash(std::nullopt); // the panels' titles in view
    QApplication::processEvents();
    saveGrab(*w.view, QStringLiteral("arb-desk.png"));
}

// The desk's toolbar button opens the window in the running application: the desk's own model's
// language, titled in it, the window's model running while it is open and gone with it.
TEST(ArbDeskView, TheDesksArbitrageButtonOpensIt)
{
    installTheme();
    Desk d;
    auto script = std::make_shared<Script>();
    script->market();
    QPointer<ArbDeskView> made;
    int built = 0;
    BrinmoralAppServices s = appServicesOf(d);
    s.arbDesk = [&](AppModel &model) -> QWidget * {
        ++built;
        ArbModelServices as;
        as.settings = d.settings;
        as.clock = std::make_shared<ManualClock>(kT0);
        as.refreshPeriod = 3600s;
        as.hub.pause = 3600s;
        as.hub.makeClient = [script](ExchangeID v) { return std::make_shared<ScriptedClient>(v, script); };
        made = new ArbDeskView(model, std::move(as));
        return made;
    };
    auto app = std::make_unique<BrinmoralApp>(s);
    app->model().setLanguage(AppLanguage::ko);
    app->show();
    EXPECT_EQ(built, 0); // never opened at launch

    auto *button = app->desk()->findChild<QPushButton *>(QStringLiteral("arbButton"));
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(built, 1);
    ASSERT_TRUE(made);
    QWidget *window = app->arbWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(made->isVisible());
    EXPECT_EQ(made->window(), window);
    EXPECT_EQ(window->windowTitle(), L10n::t(QStringLiteral("arb.title"), AppLanguage::ko));
    EXPECT_TRUE(made->model().isRunning());
    EXPECT_EQ(made->model().language(), AppLanguage::ko);
    QTest::mouseClick(button, Qt::LeftButton); // brings the same window forward
    EXPECT_EQ(built, 1);

    window->close(); // deleted with its content and model
    EXPECT_TRUE(spinUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return made.isNull();
    }, 30000));
    QTest::mouseClick(button, Qt::LeftButton); // a new window with a new model
    EXPECT_EQ(built, 2);
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->model().isRunning());
    EXPECT_TRUE(made->model().books().empty());
    app.reset();
    spinFor(5);
}

TEST(ArbDeskView, WithNoVenueAnsweringItNamesThemAndIsNotGreen)
{
    installTheme();
    // Every venue's host on a loopback port nobody listens on: each request is refused.
    quint16 refused = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        refused = probe.serverPort();
    }
    Desk desk;
    AppModel &app = desk.build();
    app.setLanguage(AppLanguage::en);
    ArbModelServices s;
    s.settings = desk.settings;
    s.refreshPeriod = 50ms;
    s.hub.pause = 50ms;
    for (ExchangeID venue : ArbFeedHub::supportedVenues())
        s.hub.endpoints[venue] = VenueEndpoints::loopback(venue, refused, refused);
    ArbDeskView view(app, s);
    view.resize(1180, 760);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ArbModel &m = view.model();
    // Until a cycle has finished nothing is known: waiting is what it says.
    const QString silent = QStringLiteral("No answer from Binance, Bybit, OKX, Bitget, BingX");
    ASSERT_TRUE(spinUntil([&] { return view.toolbar()->statusText()->text() == silent; }, 30000))
        << view.toolbar()->statusText()->text().toStdString();
    EXPECT_EQ(view.toolbar()->statusDotColor(), Palette::ask());
    QLabel *loading = view.matrixPanel()->loadingText();
    EXPECT_TRUE(loading->isVisible());
    EXPECT_EQ(loading->text(), silent);
    EXPECT_FALSE(loading->text().contains(QStringLiteral("Loading")));
    // No quote arrives, so no update time is shown, then or later.
    EXPECT_FALSE(m.lastRefresh());
    EXPECT_TRUE(view.toolbar()->refreshTime()->isHidden());
    const int passes = m.hub().cyclesCompleted();
    ASSERT_TRUE(spinUntil([&] { return m.hub().cyclesCompleted() >= passes + 3; }, 30000));
    EXPECT_FALSE(m.lastRefresh());
    EXPECT_TRUE(view.toolbar()->refreshTime()->isHidden());
    saveGrab(view, QStringLiteral("arb-no-venue-answers.png"));

    // One venue switched off: the line names the rest.
    m.applyVenueToggle(ExchangeID::bingx, false);
    ASSERT_TRUE(spinUntil([&] {
        return view.toolbar()->statusText()->text() == QStringLiteral("No answer from Binance, Bybit, OKX, Bitget");
    }, 30000));
    view.close();
}

TEST(ArbModelStatus, SomeVenuesSilentAreNamedWhileTheOthersScan)
{
    installTheme();
    ArbWindow w;
    // Only Binance and OKX publish: the other three give nothing.
    w.script->perp(ExchangeID::binance, QStringLiteral("BTCUSDT"), 97000, 0.0001, kT0 - 5);
    w.script->perp(ExchangeID::okx, QStringLiteral("BTCUSDT"), 97010, 0.0002, kT0 - 5);
    w.view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.view.get()));
    ASSERT_TRUE(spinUntil([&] { return w.m().hub().cyclesCompleted() >= 1; }, 30000));
    w.m().refresh();
    EXPECT_EQ(w.m().unreachableVenues(), (std::vector<ExchangeID>{ExchangeID::bybit, ExchangeID::bitget, ExchangeID::bingx}));
    EXPECT_EQ(w.toolbar().statusText()->text(), QStringLiteral("Scanning · no answer from Bybit, Bitget, BingX"));
    EXPECT_EQ(w.toolbar().statusDotColor(), Theme::yellow());
    EXPECT_TRUE(w.m().lastRefresh().has_value());
    // A quote older than a minute is no answer either.
    w.clock->advance(120);
    w.m().refresh();
    EXPECT_EQ(w.toolbar().statusText()->text(),
              QStringLiteral("No answer from Binance, Bybit, OKX, Bitget, BingX"));
    EXPECT_EQ(w.toolbar().statusDotColor(), Palette::ask());
    // Quotes again: scanning, green.
    w.script->market();
    for (auto &[venue, snap] : w.script->quotes)
        for (auto &[key, q] : snap.perps)
            q.updatedAt = kT0 + 119;
    w.m().refresh();
    EXPECT_EQ(w.toolbar().statusText()->text(), QStringLiteral("Scanning"));
    EXPECT_EQ(w.toolbar().statusDotColor(), Palette::bid());
}
