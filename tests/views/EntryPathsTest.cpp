// Every way an order leaves the desk window, in the states that used to send a price the trader
// never saw: an empty chart, the moment after a contract or venue change (the new feed not yet
// answering), a typed price or quantity the ticket refused, a contract whose tick cannot round.
// Through the real main window with its menu bar and key filter, on a paper desk fed by a fake
// public venue. Each case either sends nothing and the banner says why, or sends an order of the
// contract on screen at a price on its tick, near that contract's own market.

#include "DeskAppSupport.h"
#include "ShellTestSupport.h"
#include "app/DeskFixture.h"
#include "services/Fmt.h"
#include "views/kit/Controls.h"
#include "views/panels/ChartCanvas.h"
#include "views/panels/DOMView.h"
#include "views/panels/FlowPanel.h"
#include "views/panels/LadderPanel.h"
#include "views/panels/LadderRows.h"
#include "views/panels/OrderTicketView.h"
#include "views/shell/BrinmoralApp.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <cmath>
#include <set>

using namespace vellandor;
using namespace vellandor::test;

namespace {

constexpr int kWait = 30000;

const Instrument kBtc = Instrument::named(QStringLiteral("BTCUSDT"), Instrument::catalog());
const Instrument kEth = Instrument::named(QStringLiteral("ETHUSDT"), Instrument::catalog());

// The market each fake venue quotes: BTC at 95000 on Bybit, 95100 on OKX; ETH near 3000.
double marketOf(ExchangeID venue, const QString &symbol)
{
    if (symbol == kEth.symbol)
        return 3000;
    return venue == ExchangeID::okx ? 95100 : 95000;
}

OrderBook bookAround(double mid)
{
    OrderBook b;
    for (int i = 0; i < 12; ++i) {
        b.bids.push_back({mid - 0.1 * (i + 1), 0.5 + i * 0.1});
        b.asks.push_back({mid + 0.1 * (i + 1), 0.4 + i * 0.1});
    }
    return b;
}

std::vector<Candle> candlesAround(double base)
{
    std::vector<Candle> out;
    for (int i = 0; i < 60; ++i) {
        Candle c;
        c.openTime = 1'700'000'000'000.0 + i * 60'000.0;
        c.open = base + std::sin(i * 0.3) * base * 0.0006;
        c.close = base + std::sin(i * 0.3 + 0.3) * base * 0.0006;
        c.high = std::max(c.open, c.close) + base * 0.0002;
        c.low = std::min(c.open, c.close) - base * 0.0002;
        c.volume = 10 + i % 7;
        out.push_back(c);
    }
    return out;
}

// The application over a paper desk whose public feed is a fake venue. Once ready, every feed
// built later (a contract or venue change) holds its first answer: the moment "right after".
struct EntryDesk {
    Desk d;
    std::unique_ptr<BrinmoralApp> app;
    bool holdNewFeeds = false;

    // `trades`: the venue's prints, for the footprint.
    explicit EntryDesk(std::vector<TradePrint> trades = {})
    {
        darkLook();
        d.prepare = [this, trades](FakeExchange &f) {
            f.state().ticker.last = marketOf(f.id(), kBtc.symbol);
            f.state().book = bookAround(marketOf(f.id(), kBtc.symbol));
            f.state().trades = trades;
            if (holdNewFeeds)
                f.hold(FakeExchange::Op::snapshot);
        };
        d.fetchCandles = [](ExchangeID venue, QString symbol, ChartInterval, int, CancelTokenPtr)
            -> QCoro::Task<std::vector<Candle>> { co_return candlesAround(marketOf(venue, symbol)); };
        BrinmoralAppServices s = appServicesOf(d);
        app = std::make_unique<BrinmoralApp>(s);
        app->show();
        app->mainWindow()->resize(1440, 900);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(app->mainWindow()));
        AppModel &model = m();
        EXPECT_TRUE(spinUntil([&] { return model.connection() == ConnectionState::connected && !model.book().bids.empty(); }, kWait));
        if (!model.chartExpanded())
            model.toggleChartExpanded();
        EXPECT_TRUE(spinUntil([&] { return !model.candles().empty() && !model.candlesLoading(); }, kWait));
        // The rearranged trading area shows its panes once the event loop has run.
        EXPECT_TRUE(spinUntil([&] { return shown("chartCanvas") && shown("ladderCanvas") && shown("domBook"); }, kWait));
        model.setOneClick(true);
        model.setOrderType(OrderType::limit);
        model.setLimitPrice(94990);
        model.setQty(0.01);
        QApplication::processEvents();
        holdNewFeeds = true;
    }
    ~EntryDesk() { app.reset(); }

    AppModel &m() { return app->model(); }
    QWidget *window() { return app->mainWindow(); }
    bool shown(const char *name)
    {
        for (QWidget *w : window()->findChildren<QWidget *>(QString::fromLatin1(name)))
            if (w->isVisible())
                return true;
        return false;
    }
    // The shown widget of that name (a rearranged trading area may leave a hidden one behind).
    template <typename T> T *named(const char *name)
    {
        spinUntil([&] { return shown(name); }, kWait);
        for (T *w : window()->findChildren<T *>(QString::fromLatin1(name)))
            if (w->isVisible())
                return w;
        ADD_FAILURE() << "no shown " << name << ": " << window()->findChildren<T *>(QString::fromLatin1(name)).size() << " / "
                      << window()->findChildren<QWidget *>(QString::fromLatin1(name)).size();
        return nullptr;
    }

    // Types `text` into a ticket field and presses Return; the focus then leaves the field.
    void type(const char *field, const char *text)
    {
        auto *f = named<NumberField>(field);
        f->setFocus();
        f->selectAll();
        QTest::keyClicks(f, QString::fromUtf8(text));
        QTest::keyClick(f, Qt::Key_Return);
        f->clearFocus();
        QApplication::processEvents();
    }
};

// ---- the table ---------------------------------------------------------------------------------

enum class Path { domClick, ladderClick, chartRelease, ticketBuy, ticketSell, joinKey, liftKey, hitKey, buyKey, sellKey };
enum class State { emptyChart, afterContractChange, afterVenueChange, refusedPrice, refusedQty, tickZero };
// What a case must do: send nothing and say why; send an order of the contract on screen; send
// nothing at all because there is nothing to click (a ladder without a grid); or either of the
// first two (a chart that may already hold the new contract's own candles).
enum class Expect { refused, sent, nothingToClick, refusedOrSent };

const char *name(Path p)
{
    static const char *names[] = {"DOM click", "ladder click", "chart release", "ticket Buy", "ticket Sell",
                                  "join key q", "lift key e", "hit key r", "market key b", "market key s"};
    return names[int(p)];
}
const char *name(State s)
{
    static const char *names[] = {"empty chart", "after a contract change", "after a venue change",
                                  "after a refused typed price", "after a refused typed quantity", "tick 0"};
    return names[int(s)];
}

Expect expected(Path p, State s)
{
    const bool ticket = p == Path::ticketBuy || p == Path::ticketSell;
    const bool market = p == Path::liftKey || p == Path::hitKey || p == Path::buyKey || p == Path::sellKey;
    switch (s) {
    case State::emptyChart:
        return p == Path::chartRelease ? Expect::refused : Expect::sent;
    case State::afterContractChange:
    case State::afterVenueChange:
        // The new feed has not answered: no book, no price to click, join or fill at. The chart
        // may already show the new contract's own candles. A typed ticket price is the trader's
        // own and on screen: it goes out on a venue change (the contract stays), and is reset
        // with the contract.
        if (p == Path::chartRelease)
            return Expect::refusedOrSent;
        if (ticket)
            return s == State::afterVenueChange ? Expect::sent : Expect::refused;
        return Expect::refused;
    case State::refusedPrice:
        return ticket ? Expect::refused : Expect::sent; // a click or a join brings a price of its own
    case State::refusedQty:
        return Expect::refused;
    case State::tickZero:
        if (p == Path::ladderClick)
            return Expect::nothingToClick;
        return market ? Expect::refusedOrSent : Expect::refused;
    }
    return Expect::refused;
}

// Every order and fill the paper engine holds, by id.
std::set<QString> engineIds(const AppModel &m)
{
    std::set<QString> ids;
    for (const Order &o : m.paperEngine().workingOrders())
        ids.insert(o.id);
    for (const Fill &f : m.paperEngine().fills())
        ids.insert(f.id);
    return ids;
}

void runCase(Path path, State state)
{
    SCOPED_TRACE(std::string(name(path)) + ", " + name(state));
    EntryDesk e;
    AppModel &m = e.m();
    auto *dom = e.named<DOMBookView>("domBook");
    auto *ladder = e.named<LadderCanvas>("ladderCanvas");
    auto *chart = e.named<ChartCanvas>("chartCanvas");
    ASSERT_TRUE(dom && ladder && chart);

    // A press lands before the change and its release after it (the race a click can lose).
    QWidget *pressed = nullptr;
    QPoint at;
    switch (path) {
    case Path::domClick:
        pressed = dom;
        at = dom->bidRowRect(2).center();
        break;
    case Path::ladderClick:
        pressed = ladder;
        at = ladder->buyButtonRect(ladderHalfSpan + 3).center();
        break;
    case Path::chartRelease:
        pressed = chart;
        at = QPoint(chart->width() / 2, int(chart->layout().y(94990)));
        break;
    default:
        break;
    }
    if (state == State::tickZero) {
        Instrument broken = m.instrument();
        broken.tickSize = 0;
        m.setInstrument(broken);
        QApplication::processEvents();
    }
    if (pressed)
        QTest::mousePress(pressed, Qt::LeftButton, {}, at);

    const std::set<QString> before = engineIds(m);
    switch (state) {
    case State::emptyChart:
        m.setCandles({});
        // What this case proves is a release on a chart painted empty: painted now, so a busy
        // machine that has not run the queued repaint yet does not leave the old candles on screen
        // (a release there acts, rightly, on the price they showed).
        chart->repaint();
        break;
    case State::afterContractChange:
        m.changeSymbol(kEth);
        break;
    case State::afterVenueChange:
        m.changeExchange(ExchangeID::okx);
        break;
    case State::refusedPrice:
        e.type("ticketPrice", "abc");
        ASSERT_FALSE(e.named<NumberField>("ticketPrice")->error().isEmpty());
        break;
    case State::refusedQty:
        e.type("ticketQty", "abc");
        ASSERT_FALSE(e.named<NumberField>("ticketQty")->error().isEmpty());
        break;
    case State::tickZero:
        break;
    }
    QApplication::processEvents();
    m.setLastError(std::nullopt);

    QWidget *window = e.window();
    switch (path) {
    case Path::domClick:
    case Path::ladderClick:
    case Path::chartRelease:
        QTest::mouseRelease(pressed, Qt::LeftButton, {}, at);
        break;
    case Path::ticketBuy:
        QTest::mouseClick(e.named<TicketSideButton>("ticketBuy"), Qt::LeftButton);
        break;
    case Path::ticketSell:
        QTest::mouseClick(e.named<TicketSideButton>("ticketSell"), Qt::LeftButton);
        break;
    case Path::joinKey: QTest::keyClick(window, 'q'); break;
    case Path::liftKey: QTest::keyClick(window, 'e'); break;
    case Path::hitKey: QTest::keyClick(window, 'r'); break;
    case Path::buyKey: QTest::keyClick(window, 'b'); break;
    case Path::sellKey: QTest::keyClick(window, 's'); break;
    }

    const auto fresh = [&] {
        std::vector<std::pair<QString, double>> out; // symbol, price
        for (const Order &o : m.paperEngine().workingOrders())
            if (!before.count(o.id))
                out.emplace_back(o.symbol, o.price);
        for (const Fill &f : m.paperEngine().fills())
            if (!before.count(f.id))
                out.emplace_back(f.symbol, f.price);
        return out;
    };
    const Expect want = expected(path, state);
    if (want != Expect::nothingToClick)
        spinUntil([&] { return !fresh().empty() || m.lastError().has_value(); }, kWait);
    spinFor(40);
    const auto sent = fresh();

    if (!sent.empty()) {
        EXPECT_NE(want, Expect::refused) << "sent: " << sent.front().first.toStdString() << " @ " << sent.front().second;
        EXPECT_NE(want, Expect::nothingToClick);
        const double tick = m.instrument().tickSize;
        const double market = marketOf(m.exchange(), m.instrument().symbol);
        for (const auto &[symbol, price] : sent) {
            EXPECT_EQ(symbol, m.instrument().symbol);
            if (price == 0 && want == Expect::refusedOrSent)
                continue; // a market order on a contract without a tick carries no price to test
            EXPECT_GT(price, 0);
            if (usableIncrement(tick)) {
                EXPECT_NEAR(price / tick, std::round(price / tick), 1e-6) << price << " is off the tick";
            }
            EXPECT_NEAR(price / market, 1.0, 0.01) << price << " is not a price of " << m.instrument().symbol.toStdString()
                                                  << " on " << displayName(m.exchange()).toStdString();
        }
    } else {
        EXPECT_NE(want, Expect::sent) << (m.lastError() ? m.lastError()->toStdString() : std::string("(no line)"));
        if (want != Expect::nothingToClick) {
            EXPECT_TRUE(m.lastError().has_value()) << "nothing sent, and no line says why";
            if (m.lastError()) {
                EXPECT_FALSE(m.lastError()->isEmpty());
            }
        }
    }
}

void runState(State state)
{
    for (Path path : {Path::domClick, Path::ladderClick, Path::chartRelease, Path::ticketBuy, Path::ticketSell,
                      Path::joinKey, Path::liftKey, Path::hitKey, Path::buyKey, Path::sellKey})
        runCase(path, state);
}

} // namespace

// A quantity typed into the ticket and not yet taken (the field still holds the keyboard), then a
// click on a book row, the Lift button, a ladder cell, the chart or a footprint row: none of them
// takes the keyboard, so the field is never left, and the order must carry the figure the field
// shows. A figure that does not read sends nothing, and the banner names the field.
TEST(EntryPaths, AClickSendsTheQuantityTheFieldShows)
{
    enum class Click { domRow, lift, ladderCell, chart, footprint };
    struct Case {
        Click click;
        const char *what;
        const char *typed;
        std::optional<double> sent; // none: refused
    };
    const Case cases[] = {
        {Click::domRow, "a DOM row", "0.05", 0.05},        {Click::lift, "the Lift button", "0.05", 0.05},
        {Click::ladderCell, "a ladder cell", "0.05", 0.05}, {Click::chart, "the chart", "0.05", 0.05},
        {Click::footprint, "a footprint row", "0.05", 0.05}, {Click::domRow, "a DOM row", "0.0.5", std::nullopt},
        {Click::lift, "the Lift button", "5e", std::nullopt},
    };
    std::vector<TradePrint> prints;
    for (int i = 0; i < 12; ++i)
        prints.push_back({QStringLiteral("p%1").arg(i), 95000 + 0.1 * (i % 3), 0.2 + 0.1 * i, i % 2 == 0,
                          1'700'000'000.0 + i});
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.what) + " after typing " + c.typed);
        EntryDesk e(prints);
        AppModel &m = e.m();
        auto *qty = e.named<NumberField>("ticketQty");
        auto *dom = e.named<DOMBookView>("domBook");
        auto *ladder = e.named<LadderCanvas>("ladderCanvas");
        auto *chart = e.named<ChartCanvas>("chartCanvas");
        auto *footprint = e.named<ClusterCanvas>("flowClusters");
        ASSERT_TRUE(qty && dom && ladder && chart && footprint);
        ASSERT_TRUE(spinUntil([&] { return !footprint->frame().rows.empty(); }, kWait));
        qty->activateWindow();
        qty->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(spinUntil([&] { return QApplication::focusWidget() == qty; }));
        qty->selectAll();
        QTest::keyClicks(qty, QString::fromLatin1(c.typed));
        ASSERT_EQ(qty->text(), QString::fromLatin1(c.typed));
        ASSERT_DOUBLE_EQ(m.qty(), 0.01) << "taken before the click";
        const std::set<QString> before = engineIds(m);
        m.setLastError(std::nullopt);

        switch (c.click) {
        case Click::domRow: QTest::mouseClick(dom, Qt::LeftButton, {}, dom->bidRowRect(2).center()); break;
        case Click::lift: QTest::mouseClick(e.named<QPushButton>("domLift"), Qt::LeftButton); break;
        case Click::ladderCell:
            QTest::mouseClick(ladder, Qt::LeftButton, {}, ladder->buyButtonRect(ladderHalfSpan + 3).center());
            break;
        case Click::chart:
            QTest::mouseClick(chart, Qt::LeftButton, {}, QPoint(chart->width() / 2, int(chart->layout().y(94990))));
            break;
        case Click::footprint:
            QTest::mouseClick(footprint, Qt::LeftButton, {}, footprint->rowRect(0).center());
            break;
        }
        std::vector<double> sentQty;
        const auto fresh = [&] {
            sentQty.clear();
            for (const Order &o : m.paperEngine().workingOrders())
                if (!before.count(o.id))
                    sentQty.push_back(o.qty);
            for (const Fill &f : m.paperEngine().fills())
                if (!before.count(f.id))
                    sentQty.push_back(f.qty);
            return !sentQty.empty();
        };
        spinUntil([&] { return fresh() || m.lastError().has_value(); }, kWait);
        spinFor(40);
        fresh();
        if (c.sent) {
            ASSERT_FALSE(sentQty.empty()) << (m.lastError() ? m.lastError()->toStdString() : std::string("(no line)"));
            for (double q : sentQty)
                EXPECT_DOUBLE_EQ(q, *c.sent);
            EXPECT_DOUBLE_EQ(m.qty(), *c.sent);
        } else {
            EXPECT_TRUE(sentQty.empty()) << "sent " << sentQty.front();
            ASSERT_TRUE(m.lastError().has_value()) << "nothing sent, and no line says why";
            EXPECT_TRUE(m.lastError()->contains(m.t(QStringLiteral("ticket.qty")))) << m.lastError()->toStdString();
            EXPECT_FALSE(qty->error().isEmpty()) << "the field shows no line";
        }
    }
}

TEST(EntryPaths, EmptyChart) { runState(State::emptyChart); }
TEST(EntryPaths, RightAfterAContractChange) { runState(State::afterContractChange); }
TEST(EntryPaths, RightAfterAVenueChange) { runState(State::afterVenueChange); }
TEST(EntryPaths, AfterARefusedTypedPrice) { runState(State::refusedPrice); }
TEST(EntryPaths, AfterARefusedTypedQuantity) { runState(State::refusedQty); }
TEST(EntryPaths, ContractWithoutAUsableTick) { runState(State::tickZero); }
