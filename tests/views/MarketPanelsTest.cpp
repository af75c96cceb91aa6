// The market panels over a paper desk: what they show for the model's state and what a click,
// a button or a control does to the model. Grabs with a full book and a busy tape are saved as
// PNGs in the build folder (tests/grabs/) for eyes.

#include "app/DeskFixture.h"
#include "services/Fmt.h"
#include "views/kit/Controls.h"
#include "views/kit/Theme.h"
#include "views/panels/ChartCanvas.h"
#include "views/panels/DOMView.h"
#include "views/panels/FlowPanel.h"
#include "views/panels/LadderPanel.h"
#include "views/panels/OrderTicketView.h"
#include "views/panels/TicketRules.h"

#include <QApplication>
#include <QCoro/QCoroSignal>
#include <QCheckBox>
#include <QLineEdit>
#include <QToolButton>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace vellandor;
using namespace vellandor::test;

namespace {

// The desk's dark look, once for the whole run.
struct DarkLook {
    DarkLook() { Theme::installDarkPalette(*static_cast<QApplication *>(QCoreApplication::instance())); }
};
void useDarkLook() { static DarkLook look; }

// 40 levels a side around `mid`, one tick apart, with uneven quantities.
OrderBook fullBook(double mid = 95250.05, double tick = 0.1, int depth = 40)
{
    OrderBook b;
    for (int i = 0; i < depth; ++i) {
        const double q = 0.05 + std::fmod(i * 0.377 + 0.19, 2.4) + (i % 7 == 3 ? 3.1 : 0);
        b.bids.push_back({mid - tick / 2 - i * tick, q});
        b.asks.push_back({mid + tick / 2 + i * tick, q * 0.8 + (i % 5 == 1 ? 1.7 : 0)});
    }
    return b;
}

// 28 footprint levels around `centre`, highest first, busier near the middle.
std::vector<ClusterLevel> busyClusters(double centre = 95250.0, double tick = 0.1, int count = 28)
{
    std::vector<ClusterLevel> out;
    for (int i = 0; i < count; ++i) {
        const int k = count / 2 - i;
        const double weight = 1.0 / (1 + std::abs(k) * 0.35);
        out.push_back({centre + k * tick, std::fmod(i * 0.731, 1.9) * weight * 2.2,
                       std::fmod(i * 0.517 + 0.4, 2.1) * weight * 2.0});
    }
    out[5] = {out[5].price, 0, 0}; // a level without trades
    return out;
}

// `n` prints, newest first, one per 0.4 s, alternating in runs.
std::vector<TradePrint> busyTape(int n = 150, double price = 95250.0)
{
    std::vector<TradePrint> out;
    for (int i = 0; i < n; ++i)
        out.push_back({QStringLiteral("t%1").arg(n - i), price + std::fmod(i * 0.3, 1.2) - 0.6,
                       0.001 + std::fmod(i * 0.0137, 0.6), (i / 3) % 2 == 0, 1'700'000'000.0 - i * 0.4});
    return out;
}

Ticker lastAt(double last)
{
    Ticker t;
    t.last = last;
    return t;
}

void saveGrab(QWidget &w, const QString &name)
{
    // Let pending layout requests (a new language, a shown section) settle first.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
    const QString dir = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("grabs"));
    QDir().mkpath(dir);
    EXPECT_TRUE(w.grab().save(QDir(dir).filePath(name + QStringLiteral(".png"))));
}

void clickAt(QWidget *w, const QPoint &pos) { QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, pos); }

// Paints `w` now, as the screen shows it: a click lands on what was painted last.
void paintNow(QWidget &w)
{
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.window()));
    w.repaint();
}

// The orders of `now` whose ids `before` lacks.
std::vector<Order> newOrders(const std::vector<Order> &before, const std::vector<Order> &now)
{
    std::vector<Order> out;
    for (const Order &o : now)
        if (std::none_of(before.begin(), before.end(), [&](const Order &b) { return b.id == o.id; }))
            out.push_back(o);
    return out;
}

template <typename T> T *child(QWidget &root, const char *name)
{
    T *c = root.findChild<T *>(QString::fromLatin1(name));
    EXPECT_TRUE(c) << name;
    return c;
}

} // namespace

// ---- Depth of market -----------------------------------------------------------------------

TEST(DOMViewTest, ShowsTheBestLevelsAroundTheMidRow)
{
    useDarkLook();
    Desk d;
    AppModel &m = d.build();
    m.setBook(fullBook());
    m.setTicker(lastAt(95250.1));
    DOMView view(m);
    view.resize(300, 620);
    view.show();

    DOMBookView *book = child<DOMBookView>(view, "domBook");
    const DOMFrame &f = book->frame();
    ASSERT_EQ(f.asks.size(), 12u);
    ASSERT_EQ(f.bids.size(), 12u);
    EXPECT_EQ(f.asks.back().price, QStringLiteral("95250.1")); // best ask next to the mid row
    EXPECT_EQ(f.asks.front().price, QStringLiteral("95251.2"));
    EXPECT_EQ(f.bids.front().price, QStringLiteral("95250.0")); // best bid next to the mid row
    EXPECT_EQ(f.midPrice, QStringLiteral("95250.1"));
    EXPECT_EQ(f.midLine, QStringLiteral("last · mid 95250.1")); // 95250.05 to one decimal
    EXPECT_EQ(f.bidCaption, QStringLiteral("Bid qty"));
    EXPECT_EQ(view.panel()->trailing(), QStringLiteral("spr 0.1"));
    EXPECT_EQ(book->liftButton()->text(), QStringLiteral("Lift"));
    EXPECT_EQ(book->hitButton()->text(), QStringLiteral("Hit"));
    // Rows sit in order: asks above the mid row, bids below, none overlapping.
    EXPECT_LT(book->askRowRect(11).bottom(), book->midRowRect().top());
    EXPECT_LT(book->midRowRect().bottom(), book->bidRowRect(0).top());
    EXPECT_LE(book->bidRowRect(11).bottom(), book->height());
    // The largest shown level of each side fills its cell.
    double topAsk = 0, topBid = 0;
    for (const auto &r : f.asks)
        topAsk = std::max(topAsk, r.askFraction);
    for (const auto &r : f.bids)
        topBid = std::max(topBid, r.bidFraction);
    EXPECT_DOUBLE_EQ(topAsk, 1);
    EXPECT_DOUBLE_EQ(topBid, 1);
    saveGrab(view, QStringLiteral("dom"));

    // The model's news redraws it: an empty book leaves captions and the mid row; the mid and the
    // spread it cannot have read show a dash, never a zero.
    m.setBook(OrderBook{});
    EXPECT_TRUE(book->frame().asks.empty());
    EXPECT_TRUE(book->frame().bids.empty());
    EXPECT_EQ(book->frame().midLine, QStringLiteral("last · mid —"));
    EXPECT_EQ(view.panel()->trailing(), QStringLiteral("spr —"));
    m.setTicker(Ticker{});
    EXPECT_EQ(book->frame().midPrice, QStringLiteral("—"));
    saveGrab(view, QStringLiteral("dom-empty"));

    m.setLanguage(AppLanguage::ru);
    EXPECT_EQ(book->liftButton()->text(), L10n::t(QStringLiteral("dom.lift"), AppLanguage::ru));
    EXPECT_EQ(book->frame().askCaption, L10n::t(QStringLiteral("dom.askQty"), AppLanguage::ru));
}

TEST(DOMViewTest, TakeButtonsLeaveTheMidPriceWholeInANarrowPane)
{
    // At the pane's minimum width, in the language with the longest button labels, the take
    // buttons stay clear of the last price between them.
    useDarkLook();
    Desk d;
    AppModel &m = d.build();
    m.setBook(fullBook());
    m.setTicker(lastAt(95250.1));
    for (AppLanguage language : {AppLanguage::en, AppLanguage::ru}) {
        m.setLanguage(language);
        DOMView view(m);
        view.resize(250, 620);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        auto *lift = child<QPushButton>(view, "domLift");
        auto *hit = child<QPushButton>(view, "domHit");
        const int gap = hit->geometry().left() - lift->geometry().right() - 1;
        const QFontMetrics big(PanelFonts::get().mono16Bold);
        EXPECT_GE(gap, big.horizontalAdvance(QStringLiteral("95250.1")) + 8) << int(language);
        EXPECT_GE(lift->width(), lift->fontMetrics().horizontalAdvance(lift->text()) + 8);
        EXPECT_GE(hit->width(), hit->fontMetrics().horizontalAdvance(hit->text()) + 8);
        saveGrab(view, QStringLiteral("dom-250-%1").arg(int(language)));
    }
}

TEST(DOMViewTest, ClicksFollowOneClick)
{
    Desk d;
    AppModel &m = d.build(); // the paper engine's own book: bids rest below, asks above
    ASSERT_FALSE(m.book().bids.empty());
    ASSERT_FALSE(m.book().asks.empty());
    DOMView view(m);
    view.resize(300, 620);
    view.show();
    DOMBookView *book = child<DOMBookView>(view, "domBook");

    struct Case {
        bool oneClick;
        Side row;
        OrderType before;
        bool sends;
        OrderType after;
    };
    const Case cases[] = {
        {true, Side::buy, OrderType::market, true, OrderType::limit},
        {true, Side::sell, OrderType::market, true, OrderType::limit},
        {true, Side::buy, OrderType::trigger, true, OrderType::trigger},
        {false, Side::buy, OrderType::market, false, OrderType::limit},
        {false, Side::sell, OrderType::trigger, false, OrderType::trigger},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "one-click " << c.oneClick << ", " << rawValue(c.row).toStdString()
                                        << " row, " << rawValue(c.before).toStdString());
        m.setOneClick(c.oneClick);
        m.setOrderType(c.before);
        m.setLimitPrice(0);
        const auto before = m.orders();
        const auto orders = before.size();
        paintNow(*book);
        const auto &rows = c.row == Side::sell ? book->shownFrame().asks : book->shownFrame().bids;
        ASSERT_GE(rows.size(), 3u);
        const int index = c.row == Side::sell ? int(rows.size()) - 3 : 2; // third level from the mid
        const double price = rows[std::size_t(index)].row.price;
        clickAt(book, (c.row == Side::sell ? book->askRowRect(index) : book->bidRowRect(index)).center());
        EXPECT_DOUBLE_EQ(m.limitPrice(), roundToTick(price, m.instrument().tickSize));
        EXPECT_EQ(m.orderType(), c.after);
        if (c.sends) {
            ASSERT_TRUE(spinUntil([&] { return m.orders().size() == orders + 1; }, 20000));
            const auto sent = newOrders(before, m.orders());
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].side, c.row);
            EXPECT_DOUBLE_EQ(sent[0].price, m.limitPrice());
            EXPECT_EQ(sent[0].type, c.after);
        }
        spinFor(20);
        EXPECT_EQ(m.orders().size(), orders + (c.sends ? 1 : 0)); // exactly one, or none
    }

    // Lift and Hit send market orders whatever one-click says.
    m.setOneClick(false);
    const auto fills = m.fills().size();
    book->liftButton()->click();
    ASSERT_TRUE(spinUntil([&] { return m.fills().size() == fills + 1; }, 20000));
    EXPECT_EQ(m.fills().front().side, Side::buy);
    book->hitButton()->click();
    ASSERT_TRUE(spinUntil([&] { return m.fills().size() == fills + 2; }, 20000));
    EXPECT_EQ(m.fills().front().side, Side::sell);
}

// A depth row carries the venue and contract its book came from, not the desk's market at draw
// time: a book shown after a venue change but before the new venue's feed is no price of it.
TEST(DOMViewTest, RowsCarryTheMarketTheirBookCameFrom)
{
    Desk d;
    const CancelTokenPtr listGate = makeToken();
    d.fetch = [listGate](ExchangeID venue) -> QCoro::Task<std::vector<Instrument>> {
        if (venue == ExchangeID::okx && !listGate->isCancelled())
            co_await qCoro(listGate.get(), &CancelToken::cancelled);
        co_return Instrument::catalog();
    };
    AppModel &m = d.build();
    DOMView view(m);
    view.resize(300, 620);
    view.show();
    DOMBookView *book = child<DOMBookView>(view, "domBook");
    EXPECT_EQ(book->frame().market, m.currentMarket());
    const OrderBook oldBook = m.book();
    ASSERT_FALSE(oldBook.bids.empty());

    m.changeExchange(ExchangeID::okx); // OKX's contract list is held back
    // The old venue's book shown under the new venue's name (as a late feed would): its rows are
    // the old market's, and a click on one arms and sends nothing.
    m.setBook(oldBook);
    ASSERT_FALSE(book->frame().bids.empty());
    EXPECT_NE(book->frame().market, m.currentMarket());
    paintNow(*book); // on screen under the new venue's name
    m.setOneClick(true);
    m.setLimitPrice(0);
    m.setLastError(std::nullopt);
    const auto orders = m.orders().size();
    clickAt(book, book->bidRowRect(2).center());
    drainEvents();
    EXPECT_EQ(m.limitPrice(), 0);
    EXPECT_EQ(m.orders().size(), orders);
    EXPECT_EQ(m.lastError(), m.t(QStringLiteral("error.noBookPrice"), {m.instrument().symbol}));

    listGate->cancel();
    ASSERT_TRUE(spinUntil([&] { return d.last() && d.last()->id() == ExchangeID::okx && m.connection() == ConnectionState::connected; }));
}

// The depth block paints from any source: a per-symbol window feeds it its own book, one shared
// scale and no take buttons, and hears which level was clicked.
TEST(DOMViewTest, DepthBlockPaintsFromAnySource)
{
    OrderBook b;
    b.asks = {{101, 5}, {102, 1}};
    b.bids = {{100, 8}};
    Instrument sol = Instrument::catalog()[2];
    DOMBookView view(DOMBookView::Options{false, 15});
    view.setSource([&] {
        const DOMBlocks blocks = domBlocks(b, DOMScale::shared);
        DOMFrame f;
        f.asks = domPaintRows(blocks.asks, sol);
        f.bids = domPaintRows(blocks.bids, sol);
        f.midPrice = Fmt::price(b.mid(), sol);
        return f;
    });
    view.resize(300, view.sizeHint().height());
    view.show();
    paintNow(view);
    EXPECT_FALSE(view.liftButton());
    ASSERT_EQ(view.frame().asks.size(), 2u);
    EXPECT_EQ(view.frame().asks.front().price, QStringLiteral("102.00"));
    EXPECT_DOUBLE_EQ(view.frame().asks.back().askFraction, 5.0 / 8.0); // one scale for both sides
    EXPECT_DOUBLE_EQ(view.frame().bids.front().bidFraction, 1);
    EXPECT_EQ(view.frame().midPrice, QStringLiteral("100.50"));

    std::vector<std::pair<double, Side>> clicks;
    QObject::connect(&view, &DOMBookView::priceClicked, [&](double p, Side s) { clicks.emplace_back(p, s); });
    clickAt(&view, view.askRowRect(0).center());
    clickAt(&view, view.bidRowRect(0).center());
    clickAt(&view, view.bidRowRect(0).adjusted(0, 0, 0, 0).topLeft() + QPoint(2, 2)); // the empty part of the row
    clickAt(&view, view.midRowRect().center());                                       // not a level
    ASSERT_EQ(clicks.size(), 3u);
    EXPECT_EQ(clicks[0], std::make_pair(102.0, Side::sell));
    EXPECT_EQ(clicks[1], std::make_pair(100.0, Side::buy));
    EXPECT_EQ(clicks[2], std::make_pair(100.0, Side::buy));

    // A new book between press and release: the click keeps the price that was pressed.
    const QPoint top = view.askRowRect(0).center();
    QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, top);
    b.asks = {{101, 5}, {102.5, 1}};
    view.invalidate();
    QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, top);
    ASSERT_EQ(clicks.size(), 4u);
    EXPECT_EQ(clicks[3], std::make_pair(102.0, Side::sell));

    // News from the source shows at the next paint, not before it is told.
    paintNow(view);
    b.bids.push_back({99, 1});
    EXPECT_EQ(view.frame().bids.size(), 1u);
    view.invalidate();
    EXPECT_EQ(view.frame().bids.size(), 2u);
}

// ---- Price ladder --------------------------------------------------------------------------

TEST(LadderPanelTest, RowsAroundTheMidWithTheBook)
{
    useDarkLook();
    Desk d;
    AppModel &m = d.build();
    m.setBook(fullBook());
    m.setTicker(lastAt(95250.1));
    LadderPanel panel(m);
    panel.resize(420, 520);
    panel.show();

    LadderCanvas *canvas = child<LadderCanvas>(panel, "ladderCanvas");
    const LadderFrame &f = canvas->frame();
    ASSERT_EQ(f.rows.size(), std::size_t(ladderRowCount));
    // Mid 95250.05 rounds half away from zero to 95250.1, the best ask.
    EXPECT_EQ(f.rows.front().price, QStringLiteral("95251.7"));
    EXPECT_EQ(f.rows[ladderHalfSpan].price, QStringLiteral("95250.1"));
    EXPECT_TRUE(f.rows[ladderHalfSpan].row.isMid);
    EXPECT_EQ(f.rows.back().price, QStringLiteral("95248.5"));
    // Every row carries the book's level at its price: asks from the mid row up, bids below.
    for (int i = 0; i < ladderRowCount; ++i) {
        const auto &r = f.rows[std::size_t(i)];
        EXPECT_EQ(r.askText.text.isEmpty(), i > ladderHalfSpan) << i;
        EXPECT_EQ(r.bidText.text.isEmpty(), i <= ladderHalfSpan) << i;
    }
    EXPECT_EQ(f.rows[ladderHalfSpan].askText, Fmt::qty(m.book().asks[0].qty, m.instrument()));
    EXPECT_EQ(f.rows[ladderHalfSpan + 1].bidText, Fmt::qty(m.book().bids[0].qty, m.instrument()));
    EXPECT_EQ(panel.panel()->trailing(), QStringLiteral("click = send"));
    EXPECT_EQ(panel.captions(), (QStringList{"Buy", "Bid", "Price", "Ask", "Sell"}));
    // Where the list starts: MidRowSitsInTheMiddleUntilTheTraderScrolls.
    saveGrab(panel, QStringLiteral("ladder"));

    // Mid 100.03 on a tick of 0.05: centred on 100.05, from 100.85 down to 99.25.
    Instrument fine = m.instrument();
    fine.tickSize = 0.05;
    fine.pricePrecision = 2;
    m.setInstrument(fine);
    OrderBook narrow;
    narrow.bids = {{100.01, 1}};
    narrow.asks = {{100.05, 2}};
    m.setBook(narrow);
    const LadderFrame &g = canvas->frame();
    ASSERT_EQ(g.rows.size(), std::size_t(ladderRowCount));
    EXPECT_EQ(g.rows.front().price, QStringLiteral("100.85"));
    EXPECT_EQ(g.rows.back().price, QStringLiteral("99.25"));
    EXPECT_EQ(g.rows[ladderHalfSpan].price, QStringLiteral("100.05"));
    EXPECT_EQ(g.rows[ladderHalfSpan].askText, QStringLiteral("2.000"));
    for (const auto &r : g.rows)
        EXPECT_TRUE(r.bidText.text.isEmpty()); // 100.01 lies between two rows

    m.setOneClick(false);
    EXPECT_EQ(panel.panel()->trailing(), QStringLiteral("click = arm"));
}

TEST(LadderPanelTest, ButtonsSendOrArm)
{
    Desk d;
    AppModel &m = d.build(); // the paper engine trades near 95,250: a buy at 100 rests
    Instrument fine = m.instrument();
    fine.tickSize = 0.05;
    fine.pricePrecision = 2;
    m.setInstrument(fine);
    OrderBook narrow;
    narrow.bids = {{100.01, 1}};
    narrow.asks = {{100.05, 2}};
    m.setBook(narrow);
    LadderPanel panel(m);
    panel.resize(420, 900);
    panel.show();
    LadderCanvas *canvas = child<LadderCanvas>(panel, "ladderCanvas");
    int row100 = -1;
    for (int i = 0; i < int(canvas->frame().rows.size()); ++i)
        if (canvas->frame().rows[std::size_t(i)].price == QLatin1String("100.00"))
            row100 = i;
    ASSERT_GE(row100, 0);

    struct Case {
        bool oneClick;
        bool buyButton;
        OrderType before;
        bool sends;
        OrderType after;
    };
    const Case cases[] = {
        {true, true, OrderType::market, true, OrderType::limit},
        {true, true, OrderType::trigger, true, OrderType::trigger},
        {false, false, OrderType::market, false, OrderType::limit},
        {false, false, OrderType::trigger, false, OrderType::limit}, // armed as a limit even from trigger
        {false, true, OrderType::trigger, false, OrderType::limit},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "one-click " << c.oneClick << (c.buyButton ? ", B" : ", S") << " on "
                                        << rawValue(c.before).toStdString());
        m.setOneClick(c.oneClick);
        m.setOrderType(c.before);
        m.setLimitPrice(0);
        m.setBook(narrow); // each order pulls the engine's own book into the model
        paintNow(*canvas);
        ASSERT_EQ(canvas->shownFrame().rows[std::size_t(row100)].price, QStringLiteral("100.00"));
        const auto before = m.orders();
        clickAt(canvas, (c.buyButton ? canvas->buyButtonRect(row100) : canvas->sellButtonRect(row100)).center());
        EXPECT_DOUBLE_EQ(m.limitPrice(), 100.0);
        EXPECT_EQ(m.orderType(), c.after);
        if (c.sends) {
            ASSERT_TRUE(spinUntil([&] { return m.orders().size() == before.size() + 1; }, 20000));
            const auto sent = newOrders(before, m.orders());
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].side, Side::buy);
            EXPECT_DOUBLE_EQ(sent[0].price, 100.0);
            EXPECT_EQ(sent[0].type, c.after);
        }
        spinFor(20);
        EXPECT_EQ(m.orders().size(), before.size() + (c.sends ? 1 : 0));
    }
    // A click beside the buttons (on the quantity cells) trades nothing.
    m.setOneClick(true);
    m.setLimitPrice(0);
    m.setBook(narrow);
    paintNow(*canvas);
    const auto orders = m.orders().size();
    clickAt(canvas, canvas->rowRect(row100).center());
    spinFor(20);
    EXPECT_EQ(m.orders().size(), orders);
    EXPECT_EQ(m.limitPrice(), 0);
}

// An instrument whose tick cannot lay out a grid (not loaded yet) shows no rows and sends nothing.
TEST(LadderPanelTest, EveryColumnFitsDownToThePanesMinimum)
{
    // Full button and price widths while the quantity cells have room; narrower panes take the
    // room from the buttons, then the price, and never cut a column off.
    for (int width : {LadderColumns::minimumWidth, 250, 262, 284, 300, 368, 420, 640}) {
        SCOPED_TRACE(width);
        const LadderColumns c = LadderColumns::forWidth(width);
        const QList<QRect> cols = {c.buy, c.bid, c.price, c.ask, c.sell};
        EXPECT_EQ(c.buy.left(), LadderColumns::margin);
        for (int i = 1; i < cols.size(); ++i)
            EXPECT_EQ(cols[i].left(), cols[i - 1].right() + 1 + LadderColumns::spacing);
        EXPECT_LE(c.sell.right() + 1, width - LadderColumns::margin);
        EXPECT_GE(c.bid.width(), LadderColumns::minCellWidth);
        EXPECT_LE(std::abs(c.bid.width() - c.ask.width()), 1);
        EXPECT_EQ(c.buy.width(), c.sell.width());
        EXPECT_GE(c.buy.width(), LadderColumns::minButtonWidth);
        EXPECT_GE(c.price.width(), LadderColumns::minPriceWidth);
        if (width >= 368) {
            EXPECT_EQ(c.buy.width(), LadderColumns::buttonWidth);
            EXPECT_EQ(c.price.width(), LadderColumns::priceWidth);
        }
    }

    // The panel at the desk's minimum ladder width: the rows are no wider than the visible area,
    // so the S buttons and the asks are on screen, and a six-figure quantity fits its cell.
    useDarkLook();
    Desk d;
    AppModel &m = d.build();
    m.setBook(fullBook());
    m.setTicker(lastAt(95250.1));
    LadderPanel panel(m);
    panel.resize(300, 520);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    LadderCanvas *canvas = panel.canvas();
    EXPECT_LE(canvas->width(), panel.scrollArea()->viewport()->width());
    EXPECT_LE(canvas->sellButtonRect(0).right(), canvas->width() - 1);
    const LadderColumns c = LadderColumns::forWidth(canvas->width());
    const QFontMetrics qty(PanelFonts::get().mono11Medium);
    EXPECT_LE(qty.horizontalAdvance(QStringLiteral("12.345")) + 4, c.ask.width());
    const QFontMetrics price(PanelFonts::get().mono12Bold);
    EXPECT_LE(price.horizontalAdvance(QStringLiteral("95250.1")), c.price.width());
    saveGrab(panel, QStringLiteral("ladder-300"));
}

TEST(LadderPanelTest, MidRowSitsInTheMiddleUntilTheTraderScrolls)
{
    Desk d;
    AppModel &m = d.build();
    m.setBook(fullBook());
    LadderPanel panel(m);
    panel.resize(420, 520);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    QScrollArea *scroll = panel.scrollArea();
    auto midOffset = [&] {
        const QRect mid = panel.canvas()->rowRect(ladderHalfSpan);
        return mid.center().y() - scroll->verticalScrollBar()->value() - scroll->viewport()->height() / 2;
    };
    ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0); // 33 rows do not fit
    EXPECT_LE(std::abs(midOffset()), LadderCanvas::rowHeight);
    // The pane grows: still in the middle. The price moving does not scroll.
    panel.resize(420, 700);
    ASSERT_TRUE(spinUntil([&] { return std::abs(midOffset()) <= LadderCanvas::rowHeight; }));
    const int value = scroll->verticalScrollBar()->value();
    m.setBook(fullBook(95262.05));
    EXPECT_EQ(scroll->verticalScrollBar()->value(), value);
    // Once the trader scrolls, the list stays where they put it.
    scroll->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
    panel.resize(420, 560);
    QCoreApplication::processEvents();
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 0);
}

TEST(LadderPanelTest, NoTickNoRowsNoOrders)
{
    Desk d;
    AppModel &m = d.build();
    LadderPanel panel(m);
    panel.resize(420, 900);
    panel.show();
    ASSERT_EQ(panel.canvas()->frame().rows.size(), std::size_t(ladderRowCount));
    for (double tick : {0.0, -0.1, std::nan(""), std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(tick);
        Instrument broken = m.instrument();
        broken.tickSize = tick;
        m.setInstrument(broken);
        EXPECT_TRUE(panel.canvas()->frame().rows.empty());
        m.setOneClick(true);
        m.setLimitPrice(0);
        const auto orders = m.orders().size();
        clickAt(panel.canvas(), QPoint(10, 10)); // where the top row's B would be
        m.setLastError(std::nullopt);
        panel.onTrade(95250, Side::buy, m.currentMarket()); // and a stale row's click
        spinFor(20);
        EXPECT_EQ(m.orders().size(), orders);
        EXPECT_EQ(m.limitPrice(), 0);
        EXPECT_EQ(m.lastError(), m.t(QStringLiteral("error.noTick"), {broken.symbol})); // and says why
    }
}

// ---- Flow panel ----------------------------------------------------------------------------

TEST(FlowPanelTest, ShowsTotalsClustersAndTheNewestPrints)
{
    useDarkLook();
    Desk d;
    AppModel &m = d.build();
    m.setClusters(busyClusters());
    m.setTape(busyTape(150));
    m.setFlowBuy(12.345);
    m.setFlowSell(15.5);
    m.setFlowDelta(12.345 - 15.5);
    FlowPanel panel(m);
    panel.resize(280, 640);
    panel.show();

    EXPECT_EQ(panel.panel()->trailing(), QStringLiteral("Δ -3.155"));
    EXPECT_EQ(child<QLabel>(panel, "flowBuy")->text(), QStringLiteral("Buy 12.345"));
    EXPECT_EQ(child<QLabel>(panel, "flowSell")->text(), QStringLiteral("Sell 15.500"));
    EXPECT_EQ(child<QLabel>(panel, "flowTapeCount")->text(), QStringLiteral("150 prints"));
    EXPECT_EQ(child<QPushButton>(panel, "flowReset")->text(), QStringLiteral("Reset"));
    EXPECT_EQ(panel.modePicker()->titles(), (QStringList{"Footprint", "Delta", "Volume"}));
    EXPECT_EQ(panel.modePicker()->currentIndex(), 0);
    ASSERT_EQ(panel.clusters()->frame().rows.size(), 28u);
    EXPECT_EQ(panel.clusters()->frame().rows.front().price, Fmt::price(m.clusters().front().price, m.instrument()));
    const auto &idle = panel.clusters()->frame().rows[5].cells; // only its price
    EXPECT_TRUE(idle.leftLabel.isEmpty() && idle.rightLabel.isEmpty());
    EXPECT_EQ(idle.leftFraction + idle.rightFraction, 0);
    // The newest 80 prints, newest at the top.
    ASSERT_EQ(panel.tape()->rows().size(), 80u);
    EXPECT_EQ(panel.tape()->rows().front().price, Fmt::price(m.tape().front().price, m.instrument()));
    EXPECT_EQ(panel.tape()->rows().front().row.side, QStringLiteral("Buy"));
    EXPECT_EQ(panel.tape()->rows()[3].row.side, QStringLiteral("Sell"));
    EXPECT_EQ(panel.tape()->rows().back().qty, Fmt::qty(m.tape()[79].qty, m.instrument()));
    saveGrab(panel, QStringLiteral("flow-footprint"));

    // The picker writes the mode and the rows follow it with the same scales.
    SegmentedControl *picker = child<SegmentedControl>(panel, "flowMode");
    const ClusterScales scales = panel.clusters()->frame().scales;
    clickAt(picker, picker->segmentRect(1).center());
    EXPECT_EQ(m.clusterMode(), ClusterMode::delta);
    EXPECT_EQ(picker->currentIndex(), 1);
    EXPECT_EQ(panel.clusters()->frame().scales, scales);
    EXPECT_EQ(panel.clusters()->frame().rows[7].cells,
              clusterCells(m.clusters()[7], ClusterMode::delta, scales, m.instrument()));
    saveGrab(panel, QStringLiteral("flow-delta"));
    m.setClusterMode(ClusterMode::volume); // a hotkey or menu: the picker follows
    EXPECT_EQ(picker->currentIndex(), 2);
    EXPECT_EQ(panel.clusters()->frame().rows[7].cells,
              clusterCells(m.clusters()[7], ClusterMode::volume, scales, m.instrument()));
    saveGrab(panel, QStringLiteral("flow-volume"));
    m.setLanguage(AppLanguage::zhHans);
    EXPECT_EQ(panel.tape()->rows().front().row.side, L10n::t(QStringLiteral("side.buy"), AppLanguage::zhHans));
    saveGrab(panel, QStringLiteral("flow-zh"));
    m.setLanguage(AppLanguage::en);

    // Reset empties the lists and zeroes the totals in one go.
    child<QPushButton>(panel, "flowReset")->click();
    EXPECT_TRUE(panel.clusters()->frame().rows.empty());
    EXPECT_TRUE(panel.tape()->rows().empty());
    EXPECT_EQ(child<QLabel>(panel, "flowTapeCount")->text(), QStringLiteral("0 prints"));
    EXPECT_EQ(child<QLabel>(panel, "flowBuy")->text(), QStringLiteral("Buy 0.000"));
    EXPECT_EQ(child<QLabel>(panel, "flowSell")->text(), QStringLiteral("Sell 0.000"));
    EXPECT_EQ(panel.panel()->trailing(), QStringLiteral("Δ 0.000"));
    saveGrab(panel, QStringLiteral("flow-empty"));
}

// The tape keeps the rows it laid out and lays out only new prints: whatever came since (new
// prints on top, old ones dropped at the bottom, a print repeated, a new language), what it
// shows is what a fresh layout of the same tape shows.
TEST(FlowPanelTest, TapeAfterNewPrintsShowsWhatAFreshLayoutShows)
{
    Desk d;
    AppModel &m = d.build();
    m.setTape(busyTape(150));
    FlowPanel panel(m);
    panel.resize(280, 640);
    panel.show();
    ASSERT_EQ(panel.tape()->rows().size(), 80u);

    const auto expectFresh = [&](const char *step) {
        SCOPED_TRACE(step);
        const QLocale locale = QLocale::system();
        const QString buy = m.t(QStringLiteral("side.buy")), sell = m.t(QStringLiteral("side.sell"));
        const TapeFrame fresh = tapeFrame(tapeRows(m.tape(), m.instrument(), buy, sell, tapeTimeFormat(locale), locale,
                                                   QTimeZone::systemTimeZone()),
                                          buy, sell);
        const auto &shown = panel.tape()->rows();
        ASSERT_EQ(shown.size(), fresh.rows.size());
        for (std::size_t i = 0; i < shown.size(); ++i) {
            EXPECT_EQ(shown[i].row, fresh.rows[i].row) << i;
            for (auto [a, b] : {std::pair{&shown[i].time, &fresh.rows[i].time},
                                std::pair{&shown[i].qty, &fresh.rows[i].qty},
                                std::pair{&shown[i].price, &fresh.rows[i].price}}) {
                EXPECT_EQ(a->text, b->text) << i;
                EXPECT_EQ(a->width, b->width) << i;
                EXPECT_EQ(a->run.glyphIndexes(), b->run.glyphIndexes()) << i;
            }
        }
    };

    // Five new prints on top, the oldest five gone.
    std::vector<TradePrint> tape = m.tape();
    tape.resize(145);
    for (int k = 0; k < 5; ++k)
        tape.insert(tape.begin(), TradePrint{QStringLiteral("n%1").arg(k), 95300.0 + k * 0.7, 0.25 + k * 0.01,
                                             k % 2 == 0, 1'700'000'001.0 + k * 0.4});
    m.setTape(tape);
    expectFresh("new prints on top");

    // The same top print again, then the tape with its top rows only (nothing to match below).
    tape.insert(tape.begin(), tape.front());
    m.setTape(tape);
    expectFresh("a repeated print");
    tape.resize(3);
    m.setTape(tape);
    expectFresh("fewer rows");

    m.setTape(busyTape(150, 101.5));
    m.setLanguage(AppLanguage::ru);
    expectFresh("another tape in another language");
    m.setLanguage(AppLanguage::en);
}

TEST(FlowPanelTest, ClusterClicksFollowOneClickAndTheDominantSide)
{
    Desk d;
    AppModel &m = d.build(); // the paper engine trades near 95,250
    // A buy below the market and a sell above it both rest, so each shows as one new order.
    m.setClusters({{99000.0, 1, 2}, {91000.0, 1, 1}, {90000.0, 3, 1}, {89000.0, 0, 0}});
    FlowPanel panel(m);
    panel.resize(280, 640);
    panel.show();
    ClusterCanvas *rows = panel.clusters();
    ASSERT_EQ(rows->frame().rows.size(), 4u);

    struct Case {
        int row;
        bool oneClick;
        std::optional<Side> sends;
    };
    const Case cases[] = {
        {0, true, Side::sell}, // sellers dominated
        {2, true, Side::buy},  // buyers dominated
        {3, true, Side::buy},  // no trades: buys
        {0, false, std::nullopt},
        {2, false, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << c.row << ", one-click " << c.oneClick);
        m.setOneClick(c.oneClick);
        m.setOrderType(OrderType::market);
        m.setLimitPrice(0);
        const auto before = m.orders();
        const double price = m.clusters()[std::size_t(c.row)].price;
        paintNow(*rows);
        clickAt(rows, rows->rowRect(c.row).center());
        EXPECT_DOUBLE_EQ(m.limitPrice(), price);
        EXPECT_EQ(m.orderType(), OrderType::limit);
        if (c.sends) {
            ASSERT_TRUE(spinUntil([&] { return m.orders().size() == before.size() + 1; }, 20000));
            const auto sent = newOrders(before, m.orders());
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].side, *c.sends);
            EXPECT_DOUBLE_EQ(sent[0].price, price);
        }
        spinFor(20);
        EXPECT_EQ(m.orders().size(), before.size() + (c.sends ? 1 : 0));
    }
    // 91000 (buy 1, sell 1) buys too.
    m.setOneClick(true);
    paintNow(*rows);
    const auto before = m.orders();
    clickAt(rows, rows->rowRect(1).center());
    ASSERT_TRUE(spinUntil([&] { return m.orders().size() == before.size() + 1; }, 20000));
    EXPECT_EQ(newOrders(before, m.orders()).at(0).side, Side::buy);
}

// A footprint press captures the venue, contract and price it was drawn for: a contract change
// before the release (the new contract's trades filling the same row) sends nothing and says why.
// A click that lands after a contract change but before the new rows are painted is a click on
// the old contract's rows the trader still sees: it is refused, never priced on rows not yet shown.
TEST(LadderPanelTest, AClickBeforeTheNewContractsRowsArePaintedSendsNothing)
{
    Desk d;
    AppModel &m = d.build();
    m.setOneClick(true);
    LadderPanel panel(m);
    panel.resize(420, 900);
    panel.show();
    LadderCanvas *canvas = child<LadderCanvas>(panel, "ladderCanvas");
    ASSERT_TRUE(spinUntil([&] { return canvas->frame().rows.size() > 10; }));
    (void)canvas->grab(); // the BTC rows are on screen
    const QPoint at = canvas->buyButtonRect(int(canvas->frame().rows.size()) / 2).center();

    m.changeSymbol(Instrument::named(QStringLiteral("ETHUSDT"), Instrument::catalog()));
    OrderBook eth;
    eth.bids = {{3179.5, 1}};
    eth.asks = {{3180.0, 1}};
    m.setBook(eth);
    const auto orders = m.orders().size();
    const auto fills = m.fills().size();
    m.setLastError(std::nullopt);
    clickAt(canvas, at);
    drainEvents();
    EXPECT_EQ(m.lastError(), m.t(QStringLiteral("error.staleMarket"), {QStringLiteral("BTCUSDT"), QStringLiteral("Bybit")}));
    EXPECT_EQ(m.orders().size(), orders);
    EXPECT_EQ(m.fills().size(), fills);

    // Once the new rows are on screen a click trades the new contract at the row's price.
    (void)canvas->grab();
    m.setOneClick(false);
    clickAt(canvas, at);
    EXPECT_EQ(canvas->frame().market, m.currentMarket());
    EXPECT_EQ(m.orderType(), OrderType::limit);
    EXPECT_GT(m.limitPrice(), 3000);
    EXPECT_LT(m.limitPrice(), 3400); // an ETH row's price, never the BTC row's that stood there
}

TEST(FlowPanelTest, AReleaseAfterAContractChangeSendsNothing)
{
    Desk d;
    AppModel &m = d.build();
    m.setClusters(busyClusters());
    FlowPanel panel(m);
    panel.resize(280, 640);
    panel.show();
    ClusterCanvas *rows = panel.clusters();
    ASSERT_EQ(rows->frame().market, m.currentMarket());
    m.setOneClick(true);
    m.setLimitPrice(0);
    paintNow(*rows); // the BTC levels on screen
    const QPoint at = rows->rowRect(3).center();
    QTest::mousePress(rows, Qt::LeftButton, Qt::NoModifier, at);

    d.prepare = [](FakeExchange &f) {
        f.state().trades = {TradePrint{QStringLiteral("e1"), 3180.0, 1.5, true, 1'700'000'000.0},
                            TradePrint{QStringLiteral("e2"), 3179.5, 0.5, false, 1'700'000'001.0}};
    };
    m.changeSymbol(Instrument::named(QStringLiteral("ETHUSDT"), Instrument::catalog()));
    ASSERT_TRUE(spinUntil([&] { return rows->frame().rows.size() > 4; }));
    ASSERT_EQ(rows->frame().market, m.currentMarket());
    const auto orders = m.orders().size();
    const auto fills = m.fills().size();
    const double limitPrice = m.limitPrice(); // the new contract's own, or none yet
    m.setLastError(std::nullopt);
    QTest::mouseRelease(rows, Qt::LeftButton, Qt::NoModifier, at);
    drainEvents();
    EXPECT_EQ(m.lastError(), m.t(QStringLiteral("error.staleMarket"), {QStringLiteral("BTCUSDT"), QStringLiteral("Bybit")}));
    EXPECT_EQ(m.limitPrice(), limitPrice);
    EXPECT_EQ(m.orders().size(), orders);
    EXPECT_EQ(m.fills().size(), fills);

    // A press and release on the new contract's rows prices the ticket there.
    m.setOneClick(false);
    paintNow(*rows);
    const double price = rows->shownFrame().rows[3].level.price;
    clickAt(rows, at);
    EXPECT_DOUBLE_EQ(m.limitPrice(), roundToTick(price, m.instrument().tickSize));
}

// Without a usable tick the cluster list shows nothing and a click sends nothing.
TEST(FlowPanelTest, NoTickNoClustersNoOrders)
{
    Desk d;
    AppModel &m = d.build();
    m.setClusters(busyClusters());
    FlowPanel panel(m);
    panel.resize(280, 640);
    panel.show();
    ASSERT_EQ(panel.clusters()->frame().rows.size(), 28u);
    for (double tick : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(tick);
        Instrument broken = m.instrument();
        broken.tickSize = tick;
        m.setInstrument(broken);
        EXPECT_TRUE(panel.clusters()->frame().rows.empty());
        m.setOneClick(true);
        m.setLimitPrice(0);
        const auto orders = m.orders().size();
        clickAt(panel.clusters(), QPoint(20, 8));
        panel.onLevel(m.clusters().front(), m.currentMarket()); // a row painted before the change
        spinFor(20);
        EXPECT_EQ(m.orders().size(), orders);
        EXPECT_EQ(m.limitPrice(), 0);
    }
}

// ---- Order ticket --------------------------------------------------------------------------

namespace {

// Types `text` into a number field and presses Return.
void enter(NumberField *field, const QString &text)
{
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
}

QStringList presetTexts(const OrderTicketView &view)
{
    QStringList out;
    for (QPushButton *b : view.presetButtons())
        out << b->text();
    return out;
}

} // namespace

TEST(OrderTicketTest, DefaultsOfAPaperDesk)
{
    useDarkLook();
    Desk d;
    AppModel &m = d.build();
    ASSERT_EQ(m.instrument().symbol, QStringLiteral("BTCUSDT"));
    OrderTicketView view(m);
    view.resize(340, 900);
    view.show();

    EXPECT_EQ(view.panel()->trailing(), QStringLiteral("Paper"));
    EXPECT_EQ(child<NumberField>(view, "ticketQty")->text(), QStringLiteral("0.010"));
    EXPECT_EQ(child<Stepper>(view, "ticketLeverage")->text(), QStringLiteral("10x"));
    EXPECT_EQ(presetTexts(view), (QStringList{"0.010", "0.020", "0.050", "0.100", "0.200"}));
    EXPECT_FALSE(child<QWidget>(view, "ticketPriceSection")->isVisibleTo(&view));
    auto *buy = child<TicketSideButton>(view, "ticketBuy");
    auto *sell = child<TicketSideButton>(view, "ticketSell");
    EXPECT_EQ(buy->title(), QStringLiteral("BUY MKT"));
    EXPECT_EQ(buy->detail(), QStringLiteral("0.010 BTCUSDT"));
    EXPECT_EQ(sell->title(), QStringLiteral("SELL MKT"));
    EXPECT_EQ(child<Stepper>(view, "ticketTrailTPTicks")->text(), QStringLiteral("20 ticks"));
    EXPECT_EQ(child<Stepper>(view, "ticketTrailSLTicks")->text(), QStringLiteral("30 ticks"));
    EXPECT_FALSE(child<Stepper>(view, "ticketTrailTPTicks")->isEnabled());
    EXPECT_FALSE(child<Stepper>(view, "ticketTrailSLTicks")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(view, "ticketAttach")->isEnabled());
    EXPECT_EQ(child<Stepper>(view, "ticketLadderLevels")->text(), QStringLiteral("Levels 5"));
    EXPECT_EQ(child<Stepper>(view, "ticketLadderTicks")->text(), QStringLiteral("Ticks 2"));
    EXPECT_EQ(child<QLabel>(view, "ticketLadderHint")->text(),
              QStringLiteral("Places 5 limits, each 2 ticks from mid, size 0.010."));
    EXPECT_TRUE(child<QPushButton>(view, "ticketResetPaper")->isVisibleTo(&view));
    EXPECT_EQ(child<QPushButton>(view, "ticketCancelAll")->text(), QStringLiteral("Cancel All"));
    saveGrab(view, QStringLiteral("ticket-market"));

    // Live mode: the header says so and the paper reset goes.
    m.setMode(TradingMode::live);
    EXPECT_EQ(view.panel()->trailing(), QStringLiteral("Live"));
    EXPECT_FALSE(child<QPushButton>(view, "ticketResetPaper")->isVisibleTo(&view));
    m.setMode(TradingMode::paper);
    EXPECT_TRUE(child<QPushButton>(view, "ticketResetPaper")->isVisibleTo(&view));

    // Every text follows the language at once.
    m.setLanguage(AppLanguage::ru);
    EXPECT_EQ(child<QPushButton>(view, "ticketCancelAll")->toolTip(), L10n::t(QStringLiteral("trade.cancelAll"), AppLanguage::ru));
    EXPECT_EQ(child<Stepper>(view, "ticketLadderLevels")->text(),
              L10n::t(QStringLiteral("ticket.levels"), AppLanguage::ru, {5}));
    EXPECT_EQ(view.panel()->trailing(), L10n::t(QStringLiteral("mode.paper"), AppLanguage::ru));
    saveGrab(view, QStringLiteral("ticket-ru"));
    m.setLanguage(AppLanguage::ja);
    saveGrab(view, QStringLiteral("ticket-ja"));
}

TEST(OrderTicketTest, OrderTypeSelectsPriceSectionAndLabels)
{
    useDarkLook();
    Desk d;
    AppModel &m = d.build();
    m.setLimitPrice(95250.3);
    OrderTicketView view(m);
    view.resize(340, 900);
    view.show();
    auto *picker = child<SegmentedControl>(view, "ticketType");
    EXPECT_EQ(picker->titles(), (QStringList{"Market", "Limit", "Trigger"}));
    struct Case {
        int segment;
        OrderType type;
        bool priceSection;
        const char *caption;
        bool hint;
        const char *buy;
        const char *sell;
    };
    const Case cases[] = {
        {1, OrderType::limit, true, "LIMIT", false, "BUY LMT", "SELL LMT"},
        {2, OrderType::trigger, true, "TRIGGER", true, "BUY TRG", "SELL TRG"},
        {0, OrderType::market, false, "", false, "BUY MKT", "SELL MKT"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.buy);
        clickAt(picker, picker->segmentRect(c.segment).center());
        EXPECT_EQ(m.orderType(), c.type);
        EXPECT_EQ(picker->currentIndex(), c.segment);
        EXPECT_EQ(child<QWidget>(view, "ticketPriceSection")->isVisibleTo(&view), c.priceSection);
        EXPECT_EQ(child<QLabel>(view, "ticketTriggerHint")->isVisibleTo(&view), c.hint);
        if (c.priceSection) {
            EXPECT_EQ(child<NumberField>(view, "ticketPrice")->text(), QStringLiteral("95250.3"));
            auto *section = child<QWidget>(view, "ticketPriceSection");
            bool captioned = false;
            for (QLabel *l : section->findChildren<QLabel *>())
                captioned = captioned || l->text() == QLatin1String(c.caption);
            EXPECT_TRUE(captioned);
        }
        EXPECT_EQ(child<TicketSideButton>(view, "ticketBuy")->title(), QLatin1String(c.buy));
        EXPECT_EQ(child<TicketSideButton>(view, "ticketSell")->title(), QLatin1String(c.sell));
        if (c.type == OrderType::trigger)
            saveGrab(view, QStringLiteral("ticket-trigger"));
    }
    // The model's own switches (a click on a price) show at once.
    m.setPriceFromBook(95000.04, std::nullopt);
    EXPECT_EQ(picker->currentIndex(), 1);
    EXPECT_EQ(child<NumberField>(view, "ticketPrice")->text(), QStringLiteral("95000.0"));
}

// A typed price must be a finite number above 0; anything else is refused with a line saying what
// is wrong and never reaches the model, so "inf" cannot turn a limit order into one priced from
// the book. While the field refuses, Buy and Sell send nothing: the last good price is no longer
// on screen.
TEST(OrderTicketTest, PriceFieldRefusesWhatIsNotAPrice)
{
    Desk d;
    AppModel &m = d.build();
    m.setOrderType(OrderType::limit);
    m.setLimitPrice(1000);
    OrderTicketView view(m);
    view.resize(340, 900);
    view.show();
    auto *field = child<NumberField>(view, "ticketPrice");
    auto *error = child<QLabel>(view, "ticketPriceError");
    const QString aboveZero = QStringLiteral("Enter a price above 0");
    const QString notNumber = QStringLiteral("Enter a number");
    const QString format = m.t(QStringLiteral("ticket.numberFormat"));
    const std::pair<const char *, QString> refused[] = {
        {"inf", notNumber}, {"-inf", notNumber}, {"nan", notNumber}, {"1e999", notNumber}, {"abc", notNumber},
        {"0", aboveZero},   {"-5", aboveZero},   {"1,5", format},    {"95,20", format},    {"9,5200", format},
    };
    for (const auto &[text, why] : refused) {
        SCOPED_TRACE(text);
        enter(field, QString::fromLatin1(text));
        EXPECT_EQ(m.limitPrice(), 1000);
        EXPECT_EQ(m.orderType(), OrderType::limit);
        EXPECT_TRUE(error->isVisibleTo(&view));
        EXPECT_EQ(error->text(), why);
        EXPECT_EQ(m.priceEntryError(), why);
        // Buy and Sell with the refused text on screen send nothing, and the banner says why.
        const auto before = m.orders().size();
        const auto fills = m.fills().size();
        for (const char *button : {"ticketBuy", "ticketSell"}) {
            m.setLastError(std::nullopt);
            child<TicketSideButton>(view, button)->click();
            ASSERT_TRUE(m.lastError());
            EXPECT_EQ(*m.lastError(), m.t(QStringLiteral("error.fieldRefused"), {m.t(QStringLiteral("ticket.limit")), why}));
        }
        spinFor(20);
        EXPECT_EQ(m.orders().size(), before);
        EXPECT_EQ(m.fills().size(), fills);
    }
    // An emptied field is refused too.
    field->setFocus();
    field->clear();
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(error->text(), aboveZero);
    EXPECT_EQ(m.priceEntryError(), aboveZero);

    // In English a comma groups thousands: "95,200" is 95200, and shows as such.
    enter(field, QStringLiteral("95,200"));
    EXPECT_DOUBLE_EQ(m.limitPrice(), 95200);
    EXPECT_EQ(field->text(), QStringLiteral("95200.0"));
    EXPECT_FALSE(error->isVisibleTo(&view));
    EXPECT_TRUE(m.priceEntryError().isEmpty());
    // In Russian a comma is the decimal mark: the same text is refused, the line names the format.
    m.setLanguage(AppLanguage::ru);
    enter(field, QStringLiteral("95,200"));
    EXPECT_DOUBLE_EQ(m.limitPrice(), 95200);
    EXPECT_EQ(error->text(), L10n::t(QStringLiteral("ticket.numberFormat"), AppLanguage::ru));
    m.setLanguage(AppLanguage::en);

    enter(field, QStringLiteral("1234.5"));
    EXPECT_DOUBLE_EQ(m.limitPrice(), 1234.5);
    EXPECT_FALSE(error->isVisibleTo(&view));
    EXPECT_EQ(field->text(), QStringLiteral("1234.5"));
    // The - and + buttons move it by a tick.
    child<QPushButton>(view, "ticketPriceUp")->click();
    EXPECT_NEAR(m.limitPrice(), 1234.6, 1e-9);
    child<QPushButton>(view, "ticketPriceDown")->click();
    child<QPushButton>(view, "ticketPriceDown")->click();
    EXPECT_NEAR(m.limitPrice(), 1234.4, 1e-9);
    EXPECT_EQ(field->text(), QStringLiteral("1234.4"));
}

TEST(OrderTicketTest, QuantityGuardAndFollowing)
{
    Desk d;
    AppModel &m = d.build();
    OrderTicketView view(m);
    view.resize(340, 900);
    view.show();
    auto *field = child<NumberField>(view, "ticketQty");
    const double fallback = m.instrument().defaultQty;

    struct Case {
        const char *typed;
        double want;
        const char *shown;
        bool error;
    };
    const Case cases[] = {
        {"0.05", 0.05, "0.050", false}, {"0", fallback, "0.010", false},   {"0.2", 0.2, "0.200", false},
        {"-3", fallback, "0.010", false},
        // Below one step once rounded: refused, never shown as "0.000" and sent as another size.
        {"0.0001", fallback, "0.0001", true}, {"abc", fallback, "abc", true}, {"inf", fallback, "inf", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        enter(field, QString::fromLatin1(c.typed));
        EXPECT_DOUBLE_EQ(m.qty(), c.want);
        EXPECT_EQ(field->text(), QLatin1String(c.shown));
        EXPECT_EQ(child<QLabel>(view, "ticketQtyError")->isVisibleTo(&view), c.error);
    }
    // Whoever changes the quantity, the guard holds and everything showing it follows together.
    m.setQty(-1);
    EXPECT_DOUBLE_EQ(m.qty(), fallback);
    m.setQty(std::nan(""));
    EXPECT_DOUBLE_EQ(m.qty(), fallback);
    m.applyPreset(3);
    EXPECT_EQ(field->text(), QStringLiteral("0.100"));
    EXPECT_EQ(child<TicketSideButton>(view, "ticketBuy")->detail(), QStringLiteral("0.100 BTCUSDT"));
    EXPECT_EQ(child<TicketSideButton>(view, "ticketSell")->detail(), QStringLiteral("0.100 BTCUSDT"));
    EXPECT_TRUE(child<QLabel>(view, "ticketLadderHint")->text().endsWith(QStringLiteral("size 0.100.")));
    view.presetButtons()[1]->click();
    EXPECT_DOUBLE_EQ(m.qty(), 0.02);

    // A new instrument: its digits and symbol everywhere.
    const Instrument eth = Instrument::catalog()[1]; // step 0.01, price digits 2
    m.setInstrument(eth);
    m.setSizePresets(eth.sizePresetValues(5));
    m.setQty(0.1);
    m.setLimitPrice(3180.5);
    m.setOrderType(OrderType::limit);
    EXPECT_EQ(field->text(), QStringLiteral("0.10"));
    EXPECT_EQ(child<NumberField>(view, "ticketPrice")->text(), QStringLiteral("3180.50"));
    EXPECT_EQ(child<TicketSideButton>(view, "ticketBuy")->detail(), QStringLiteral("0.10 ETHUSDT"));
    EXPECT_EQ(presetTexts(view).front(), QStringLiteral("0.10"));
}

TEST(OrderTicketTest, SteppersStopAtTheirBounds)
{
    Desk d;
    AppModel &m = d.build();
    OrderTicketView view(m);
    view.resize(340, 900);
    view.show();
    m.setTrailTPEnabled(true);
    m.setTrailSLEnabled(true);
    struct Case {
        const char *name;
        int low, high;
        std::function<int()> read;
        std::function<void(int)> write;
    };
    const std::vector<Case> cases = {
        {"ticketLeverage", 1, 125, [&] { return m.leverage(); }, [&](int v) { m.setLeverage(v); }},
        {"ticketTrailTPTicks", 1, 500, [&] { return m.trailTPTicks(); }, [&](int v) { m.setTrailTPTicks(v); }},
        {"ticketTrailSLTicks", 1, 500, [&] { return m.trailSLTicks(); }, [&](int v) { m.setTrailSLTicks(v); }},
        {"ticketLadderLevels", 1, 12, [&] { return m.ladderLevels(); }, [&](int v) { m.setLadderLevels(v); }},
        {"ticketLadderTicks", 1, 20, [&] { return m.ladderTicks(); }, [&](int v) { m.setLadderTicks(v); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto *stepper = child<Stepper>(view, c.name);
        ASSERT_TRUE(stepper->isEnabled());
        c.write(c.high - 1);
        stepper->incrementButton()->click();
        stepper->incrementButton()->click();
        EXPECT_EQ(c.read(), c.high);
        EXPECT_FALSE(stepper->incrementButton()->isEnabled());
        c.write(c.low + 1);
        stepper->decrementButton()->click();
        stepper->decrementButton()->click();
        EXPECT_EQ(c.read(), c.low);
        EXPECT_FALSE(stepper->decrementButton()->isEnabled());
    }
}

TEST(OrderTicketTest, TrailingTogglesAndAttach)
{
    Desk d;
    AppModel &m = d.build();
    m.setTakeProfitText(QStringLiteral("96000"));
    OrderTicketView view(m);
    view.resize(340, 900);
    view.show();
    auto *tp = child<QLineEdit>(view, "ticketTP");
    auto *sl = child<QLineEdit>(view, "ticketSL");
    EXPECT_EQ(tp->text(), QStringLiteral("96000"));
    QTest::keyClicks(sl, QStringLiteral("94000.5"));
    EXPECT_EQ(m.stopLossText(), QStringLiteral("94000.5")); // stored as typed

    child<QCheckBox>(view, "ticketTrailTP")->click();
    EXPECT_TRUE(m.trailTPEnabled());
    EXPECT_FALSE(tp->isEnabled());
    EXPECT_EQ(tp->text(), QStringLiteral("96000")); // greyed out, text kept
    EXPECT_TRUE(child<Stepper>(view, "ticketTrailTPTicks")->isEnabled());
    EXPECT_FALSE(child<Stepper>(view, "ticketTrailSLTicks")->isEnabled());
    child<QCheckBox>(view, "ticketTrailSL")->click();
    EXPECT_TRUE(m.trailSLEnabled());
    EXPECT_TRUE(sl->isEnabled());
    EXPECT_TRUE(child<Stepper>(view, "ticketTrailSLTicks")->isEnabled());
    child<QCheckBox>(view, "ticketTrailTP")->click();
    EXPECT_TRUE(tp->isEnabled());
    EXPECT_FALSE(child<Stepper>(view, "ticketTrailTPTicks")->isEnabled());
    child<QCheckBox>(view, "ticketReduceOnly")->click();
    EXPECT_TRUE(m.reduceOnly());

    // Attach is there exactly while the desk holds a position.
    auto *attach = child<QPushButton>(view, "ticketAttach");
    EXPECT_FALSE(attach->isEnabled());
    Position p;
    p.symbol = QStringLiteral("BTCUSDT");
    p.qty = 0.01;
    m.setPositions({p});
    EXPECT_TRUE(attach->isEnabled());
    m.setPositions({});
    EXPECT_FALSE(attach->isEnabled());
}

TEST(OrderTicketTest, ButtonsCallTheModel)
{
    Desk d;
    AppModel &m = d.build();
    OrderTicketView view(m);
    view.resize(340, 900);
    view.show();
    const auto fills = m.fills().size();
    child<TicketSideButton>(view, "ticketBuy")->click(); // market
    ASSERT_TRUE(spinUntil([&] { return m.fills().size() == fills + 1; }, 20000));
    EXPECT_EQ(m.fills().front().side, Side::buy);
    EXPECT_EQ(m.positions().size(), 1u);
    EXPECT_TRUE(child<QPushButton>(view, "ticketAttach")->isEnabled());

    // A limit sell at the typed price.
    m.setOrderType(OrderType::limit);
    enter(child<NumberField>(view, "ticketPrice"), QStringLiteral("99000"));
    auto before = m.orders();
    child<TicketSideButton>(view, "ticketSell")->click();
    ASSERT_TRUE(spinUntil([&] { return m.orders().size() == before.size() + 1; }, 20000));
    EXPECT_EQ(newOrders(before, m.orders()).at(0).side, Side::sell);
    EXPECT_DOUBLE_EQ(newOrders(before, m.orders()).at(0).price, 99000);

    // The ladder places its levels; cancel all takes every working order away.
    before = m.orders();
    child<QPushButton>(view, "ticketBuyLadder")->click();
    ASSERT_TRUE(spinUntil([&] { return m.orders().size() == before.size() + 5; }, 20000));
    child<QPushButton>(view, "ticketCancelAll")->click();
    ASSERT_TRUE(spinUntil([&] { return m.orders().empty(); }, 20000));

    child<QPushButton>(view, "ticketClose")->click();
    ASSERT_TRUE(spinUntil([&] { return m.positions().empty(); }, 20000));
    EXPECT_FALSE(child<QPushButton>(view, "ticketAttach")->isEnabled());
    child<QPushButton>(view, "ticketResetPaper")->click();
    EXPECT_EQ(m.lastFlash(), m.t(QStringLiteral("flash.paperReset")));
}

// What the ticket shows is what the order carries: both round half away from zero to the tick and
// the step with one function, so a half-tick or half-step input never shows one figure and sends
// another. A quantity the order could not carry as shown is refused in the field and sends nothing.
TEST(OrderTicketTest, ShownPriceAndQuantityAreTheOnesSent)
{
    Desk d;
    AppModel &m = d.buildLive();
    m.setConfirmLive(false);
    const FakeExchangePtr venue = d.last();
    OrderTicketView view(m);
    view.resize(340, 900);
    view.show();
    m.setOrderType(OrderType::limit);
    auto *price = child<NumberField>(view, "ticketPrice");
    auto *qty = child<NumberField>(view, "ticketQty");
    auto *buy = child<TicketSideButton>(view, "ticketBuy");

    const Instrument btc = Instrument::catalog()[0]; // tick 0.1, step 0.001
    const Instrument quarter{QStringLiteral("QTRUSDT"), 0.25, 0.25, 1, 1, 1, 100};
    struct Case {
        const Instrument &instrument;
        const char *typedPrice;
        const char *typedQty;
        const char *shownPrice;
        const char *shownQty;
    };
    const Case cases[] = {
        {btc, "95250.25", "0.0135", "95250.3", "0.014"},
        {btc, "95250.35", "0.0125", "95250.4", "0.013"},
        {btc, "95250.05", "0.0105", "95250.1", "0.011"},
        {btc, "95250.15", "0.0005", "95250.2", "0.001"},
        {btc, "95,200", "0.0015", "95200.0", "0.002"},
        {quarter, "100.125", "0.375", "100.25", "0.50"},
        {quarter, "100.375", "1.125", "100.50", "1.25"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.typedPrice) + " / " + c.typedQty);
        m.setInstrument(c.instrument);
        enter(price, QString::fromLatin1(c.typedPrice));
        enter(qty, QString::fromLatin1(c.typedQty));
        EXPECT_EQ(price->text(), QLatin1String(c.shownPrice));
        EXPECT_EQ(qty->text(), QLatin1String(c.shownQty));
        EXPECT_EQ(buy->detail(), QLatin1String(c.shownQty) + QLatin1Char(' ') + c.instrument.symbol);
        const int placed = venue->count(Op::place);
        buy->click();
        ASSERT_TRUE(spinUntil([&] { return venue->count(Op::place) == placed + 1; }, 20000));
        const OrderRequest sent = venue->callsOf(Op::place).back().request;
        EXPECT_EQ(sent.symbol, c.instrument.symbol);
        ASSERT_TRUE(sent.price);
        EXPECT_EQ(Fmt::orderPrice(*sent.price, c.instrument), price->text());
        EXPECT_NEAR(*sent.price, QString::fromLatin1(c.shownPrice).toDouble(), 1e-9);
        EXPECT_NEAR(sent.qty, QString::fromLatin1(c.shownQty).toDouble(), 1e-12);
    }

    // Below one step, or beyond what the contract or the account allows: refused in the field
    // with a line, the button shows no quantity, and nothing goes out.
    m.setInstrument(btc);
    m.setQty(0.01);
    const std::pair<const char *, QString> refused[] = {
        {"0.0001", QStringLiteral("Enter a quantity of at least 0.001")},
        {"0.0004", QStringLiteral("Enter a quantity of at least 0.001")},
        {"1e308", m.t(QStringLiteral("ticket.qtyAtMost"), {Fmt::orderQty(m.maxOrderQty(), btc)})},
        {"1000000000", m.t(QStringLiteral("ticket.qtyAtMost"), {Fmt::orderQty(m.maxOrderQty(), btc)})},
    };
    for (const auto &[text, why] : refused) {
        SCOPED_TRACE(text);
        enter(qty, QString::fromLatin1(text));
        EXPECT_DOUBLE_EQ(m.qty(), 0.01);
        EXPECT_EQ(child<QLabel>(view, "ticketQtyError")->text(), why);
        EXPECT_EQ(m.qtyEntryError(), why);
        EXPECT_EQ(buy->detail(), QStringLiteral("— BTCUSDT"));
        const int placed = venue->count(Op::place);
        m.setLastError(std::nullopt);
        buy->click();
        m.market(Side::buy); // the market hotkeys' action: no quantity to send either
        spinFor(30);
        EXPECT_EQ(venue->count(Op::place), placed);
        ASSERT_TRUE(m.lastError());
        EXPECT_EQ(*m.lastError(), m.t(QStringLiteral("error.fieldRefused"), {m.t(QStringLiteral("ticket.qty")), why}));
    }
    // The bound is what the equity could margin at the leverage set, on the step.
    EXPECT_GT(m.maxOrderQty(), 0.001);
    // A good quantity again: the field, the button and the order agree once more.
    enter(qty, QStringLiteral("0.02"));
    EXPECT_TRUE(m.qtyEntryError().isEmpty());
    EXPECT_EQ(buy->detail(), QStringLiteral("0.020 BTCUSDT"));
}

// A reduce-only quantity is bounded by the open position's size, not by what equity could margin:
// long 1 BTC on an equity of 715 (which margins about 0.94 BTC at 125x), 1.0 and 0.95 reduce-only
// pass, more than the position does not; without reduce-only the margin bound stands. The leverage
// set does not move the reduce-only bound.
TEST(OrderTicketTest, ReduceOnlyQuantityIsBoundByThePosition)
{
    Desk d;
    d.prepare = [](FakeExchange &f) {
        Position p;
        p.id = QStringLiteral("P1");
        p.symbol = QStringLiteral("BTCUSDT");
        p.side = Side::buy;
        p.qty = 1.0;
        p.entry = 95000;
        p.mark = 95000;
        f.state().positions = {p};
        f.state().balance = Balance{QStringLiteral("USDT"), 715, 715, 0, 0, 0};
        f.state().ticker.last = 95000;
        f.state().ticker.mark = 95000;
    };
    AppModel &m = d.buildLive();
    ASSERT_TRUE(spinUntil([&] { return !m.positions().empty() && m.balance().equity == 715 && m.ticker().last > 0; }));
    m.setConfirmLive(false);
    m.setLeverage(125);
    OrderTicketView view(m);
    view.resize(340, 900);
    view.show();
    auto *field = child<NumberField>(view, "ticketQty");
    auto *error = child<QLabel>(view, "ticketQtyError");
    const Instrument btc = m.instrument();

    struct Case {
        bool reduceOnly;
        const char *typed;
        std::optional<QString> refusal;
    };
    const QString marginBound = m.t(QStringLiteral("ticket.qtyAtMost"), {Fmt::orderQty(0.940, btc)});
    const QString positionBound = m.t(QStringLiteral("ticket.qtyAtMost"), {Fmt::orderQty(1.0, btc)});
    const Case cases[] = {
        {false, "0.95", marginBound}, {false, "1.0", marginBound}, {false, "0.5", std::nullopt},
        {true, "0.95", std::nullopt}, {true, "1.0", std::nullopt}, {true, "1.001", positionBound},
        {true, "2", positionBound},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.typed) + (c.reduceOnly ? " reduce-only" : ""));
        m.setReduceOnly(c.reduceOnly);
        m.setQty(0.01);
        enter(field, QString::fromLatin1(c.typed));
        EXPECT_EQ(m.qtyRefusal(QString::fromLatin1(c.typed).toDouble()), c.refusal);
        EXPECT_EQ(error->isVisibleTo(&view), c.refusal.has_value());
        EXPECT_DOUBLE_EQ(m.qty(), c.refusal ? 0.01 : QString::fromLatin1(c.typed).toDouble());
    }

    m.setReduceOnly(true);
    for (const int leverage : {1, 10, 125}) {
        m.setLeverage(leverage);
        EXPECT_DOUBLE_EQ(m.maxOrderQty(), 1.0) << leverage;
    }
    m.setLeverage(125);

    // Typed before the switch: refused by the margin, then taken once reduce-only is on, and the
    // whole position goes out reduce-only.
    m.setReduceOnly(false);
    enter(field, QStringLiteral("1.0"));
    ASSERT_TRUE(error->isVisibleTo(&view));
    m.setReduceOnly(true);
    EXPECT_FALSE(error->isVisibleTo(&view));
    EXPECT_DOUBLE_EQ(m.qty(), 1.0);
    const FakeExchangePtr venue = d.last();
    m.market(Side::sell);
    ASSERT_TRUE(spinUntil([&] { return venue->count(Op::place) == 1; }));
    const OrderRequest sent = venue->callsOf(Op::place).back().request;
    EXPECT_DOUBLE_EQ(sent.qty, 1.0);
    EXPECT_TRUE(sent.reduceOnly);
}

// The quantity's bound follows the leverage set: 10,000 of equity at 95,000 margins 13.157 BTC at
// 125x but only 1.052 at 10x. At 10x the field refuses 5 (which the engine would refuse for
// margin), and when the leverage moves the line follows at once, either way.
TEST(OrderTicketTest, QuantityBoundFollowsTheLeverage)
{
    Desk d;
    AppModel &m = d.buildPaperAt(95000);
    ASSERT_DOUBLE_EQ(m.balance().equity, 10000);
    OrderTicketView view(m);
    view.resize(340, 900);
    view.show();
    auto *qty = child<NumberField>(view, "ticketQty");
    auto *line = child<QLabel>(view, "ticketQtyError");
    auto *leverage = child<Stepper>(view, "ticketLeverage");
    auto *buy = child<TicketSideButton>(view, "ticketBuy");
    const Instrument btc = m.instrument();
    const auto atMost = [&](const char *figure) {
        return m.t(QStringLiteral("ticket.qtyAtMost"), {QString::fromLatin1(figure)});
    };
    // The trader types the leverage into the ticket's own stepper.
    const auto setLeverage = [&](int value) {
        leverage->field()->setFocus();
        leverage->field()->selectAll();
        QTest::keyClicks(leverage->field(), QString::number(value));
        QTest::keyClick(leverage->field(), Qt::Key_Return);
        ASSERT_EQ(m.leverage(), value);
    };

    setLeverage(125);
    EXPECT_EQ(Fmt::orderQty(m.maxOrderQty(), btc), QStringLiteral("13.157"));
    enter(qty, QStringLiteral("5"));
    EXPECT_FALSE(line->isVisibleTo(&view));
    EXPECT_DOUBLE_EQ(m.qty(), 5);

    // Down to 10x: 5 no longer fits, and the field says so without being touched.
    setLeverage(10);
    EXPECT_EQ(Fmt::orderQty(m.maxOrderQty(), btc), QStringLiteral("1.052"));
    EXPECT_TRUE(line->isVisibleTo(&view));
    EXPECT_EQ(line->text(), atMost("1.052"));
    EXPECT_EQ(m.qtyEntryError(), atMost("1.052"));
    EXPECT_EQ(buy->detail(), QStringLiteral("— BTCUSDT"));
    saveGrab(view, QStringLiteral("ticket-bound-10x"));
    m.market(Side::buy);
    EXPECT_TRUE(m.positions().empty()) << "nothing goes out while the field refuses";

    // Back up to 125x: the typed 5 fits again and stands.
    setLeverage(125);
    EXPECT_FALSE(line->isVisibleTo(&view));
    EXPECT_TRUE(m.qtyEntryError().isEmpty());
    EXPECT_DOUBLE_EQ(m.qty(), 5);
    EXPECT_EQ(buy->detail(), QStringLiteral("5.000 BTCUSDT"));

    // At 10x the bound itself goes out and the paper engine takes it; one step more is refused.
    setLeverage(10);
    enter(qty, QStringLiteral("1.053"));
    EXPECT_EQ(line->text(), atMost("1.052"));
    enter(qty, QStringLiteral("1.052"));
    EXPECT_FALSE(line->isVisibleTo(&view));
    m.setLastError(std::nullopt);
    m.market(Side::buy);
    EXPECT_FALSE(m.lastError()) << m.lastError().value_or(QString()).toStdString();
    ASSERT_EQ(m.positions().size(), 1u);
    EXPECT_DOUBLE_EQ(m.positions().front().qty, 1.052);
}

// A ticket closed while its focused field holds refused text: the field loses the keyboard as the
// ticket comes apart and must not read or report through the half-destroyed view.
TEST(OrderTicketTest, ClosingWithARefusedFieldInFocusReadsNothingMore)
{
    Desk d;
    AppModel &m = d.build();
    m.setOrderType(OrderType::limit);
    m.setLimitPrice(1000);
    const double qty = m.qty();
    {
        auto view = std::make_unique<OrderTicketView>(m);
        view->show();
        QApplication::setActiveWindow(view.get());
        for (const char *name : {"ticketQty", "ticketPrice"}) {
            auto *field = child<NumberField>(*view, name);
            field->setFocus();
            ASSERT_TRUE(spinUntil([&] { return field->hasFocus(); }));
            field->setText(QStringLiteral("0,005"));
        }
        view.reset();
    }
    EXPECT_DOUBLE_EQ(m.qty(), qty);
    EXPECT_DOUBLE_EQ(m.limitPrice(), 1000);
}

TEST(OrderTicketTest, Rules)
{
    struct Digits {
        double step;
        int precision, want;
    };
    const Digits digits[] = {{0.001, 3, 3}, {0.5, 0, 1}, {0.25, 0, 1}, {0.25, 2, 2}, {1, 0, 0}, {10, 0, 0}, {1e-15, 0, 12}};
    for (const Digits &c : digits) {
        Instrument i;
        i.qtyStep = c.step;
        i.qtyPrecision = c.precision;
        EXPECT_EQ(ticketQtyDigits(i), c.want) << c.step;
    }
    Instrument i = Instrument::catalog().front();
    EXPECT_EQ(guardedQty(0, i), 0.01);
    EXPECT_EQ(guardedQty(-1, i), 0.01);
    EXPECT_EQ(guardedQty(std::numeric_limits<double>::infinity(), i), 0.01);
    EXPECT_EQ(guardedQty(std::nan(""), i), 0.01);
    EXPECT_EQ(guardedQty(1e-9, i), std::nullopt);
    i.defaultQty = std::nan(""); // an unusable default is not written (it would feed the guard again)
    EXPECT_EQ(guardedQty(0, i), std::nullopt);
}

// A comma is thousands grouping only where the language groups with one, and only when its first
// group does not start with 0: "0,005" is a decimal comma's 0.005, never 5.
TEST(OrderTicketTest, CommaReadsAsGroupingOnlyWhereItCanBeGrouping)
{
    struct Reading {
        const char *text;
        std::optional<double> value; // nothing: refused with the line that names the format
    };
    const Reading readings[] = {
        {"0,005", std::nullopt},  {"0,015", std::nullopt},     {"00,250", std::nullopt},
        {"-0,005", std::nullopt}, {"0,005.5", std::nullopt},   {"000,001", std::nullopt},
        {"95,200", 95200},        {"1,234,567.5", 1234567.5},  {"-1,000", -1000},
        {"9,5200", std::nullopt}, {"95,2", std::nullopt},      {"0.005", 0.005},
    };
    for (AppLanguage lang : {AppLanguage::en, AppLanguage::zhHans, AppLanguage::zhHant, AppLanguage::ja, AppLanguage::ko}) {
        for (const Reading &r : readings) {
            SCOPED_TRACE(rawValue(lang).toStdString() + " " + r.text);
            const TicketReading got = readTicketNumber(QString::fromLatin1(r.text), vellandor::locale(lang));
            EXPECT_EQ(got.value, r.value);
            if (!r.value) {
                EXPECT_EQ(got.refusalKey, numberFormatKey);
            }
        }
    }

    // In the field: the text is refused with that line, the quantity stays, and Buy sends nothing.
    Desk d;
    AppModel &m = d.build();
    OrderTicketView view(m);
    view.resize(340, 900);
    view.show();
    auto *field = child<NumberField>(view, "ticketQty");
    for (AppLanguage lang : {AppLanguage::en, AppLanguage::zhHans, AppLanguage::ja, AppLanguage::ko}) {
        m.setLanguage(lang);
        for (const char *text : {"0,005", "0,015", "00,250"}) {
            SCOPED_TRACE(rawValue(lang).toStdString() + " " + text);
            m.setQty(0.01);
            enter(field, QString::fromLatin1(text));
            EXPECT_DOUBLE_EQ(m.qty(), 0.01);
            EXPECT_EQ(child<QLabel>(view, "ticketQtyError")->text(), m.t(numberFormatKey));
            const auto fills = m.fills().size();
            child<TicketSideButton>(view, "ticketBuy")->click();
            spinFor(20);
            EXPECT_EQ(m.fills().size(), fills);
        }
    }
    enter(field, QStringLiteral("0.01")); // the view is not torn down over a refused text
}

// ---- Fit at the narrowest pane -----------------------------------------------------------------

namespace {

// What does not fit in `root` as laid out now: a visible child reaching past its parent's left or
// right edge (scrolled content wider than its viewport included), a one-line label whose text is
// wider than the label, or a segment whose title is shortened.
QStringList misfits(QWidget &root)
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
    QStringList out;
    const auto name = [](const QWidget *w) {
        return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
    };
    for (QWidget *w : root.findChildren<QWidget *>()) {
        if (!w->isVisibleTo(&root) || w->isWindow() || !w->parentWidget())
            continue;
        const QRect g = w->geometry();
        if (g.left() < 0 || g.right() >= w->parentWidget()->width())
            out << QStringLiteral("%1 [%2..%3] in %4 of width %5")
                       .arg(name(w)).arg(g.left()).arg(g.right()).arg(name(w->parentWidget()))
                       .arg(w->parentWidget()->width());
        if (auto *l = qobject_cast<QLabel *>(w); l && !l->wordWrap() && !l->text().isEmpty() &&
                                                 l->textFormat() != Qt::RichText) {
            const int need = l->fontMetrics().horizontalAdvance(l->text());
            if (need > l->contentsRect().width())
                out << QStringLiteral("%1 \"%2\" needs %3, has %4").arg(name(l), l->text()).arg(need)
                           .arg(l->contentsRect().width());
        }
        if (auto *s = qobject_cast<SegmentedControl *>(w)) {
            for (int i = 0; i < s->count(); ++i)
                if (s->shownTitle(i) != s->titles()[i])
                    out << QStringLiteral("%1 segment \"%2\" cut").arg(name(s), s->titles()[i]);
        }
    }
    return out;
}

} // namespace

TEST(PanelFitTest, TicketAndFlowFitTheirNarrowestPaneInEveryLanguage)
{
    useDarkLook();
    Desk d;
    AppModel &m = d.build();
    m.setClusters(busyClusters());
    m.setTape(busyTape(40));
    // In the desk a pane is held at its minimum whatever its content asks for: hosted here the
    // same way, not as windows (a window never gets narrower than its layout's minimum).
    QWidget host;
    host.resize(600, 1100);
    OrderTicketView ticket(m, &host);
    ticket.setGeometry(0, 0, 280, 1100);
    FlowPanel flow(m, &host);
    flow.setGeometry(300, 0, 240, 640);
    host.show();
    for (OrderType type : allCases<OrderType>()) {
        m.setOrderType(type);
        for (AppLanguage lang : allCases<AppLanguage>()) {
            m.setLanguage(lang);
            m.setFlowBuy(0);
            m.setFlowSell(0);
            const QString tag = QStringLiteral("%1/%2").arg(rawValue(type), rawValue(lang));
            ASSERT_EQ(ticket.width(), 280);
            ASSERT_EQ(flow.width(), 240);
            const QStringList ticketMisfits = misfits(ticket), flowMisfits = misfits(flow);
            EXPECT_TRUE(ticketMisfits.isEmpty()) << "ticket " << tag.toStdString() << ": "
                                                 << ticketMisfits.join(QStringLiteral("; ")).toStdString();
            EXPECT_TRUE(flowMisfits.isEmpty()) << "flow " << tag.toStdString() << ": "
                                               << flowMisfits.join(QStringLiteral("; ")).toStdString();
            // The figures themselves are never shortened, whatever happens to their captions.
            for (QPushButton *preset : ticket.presetButtons())
                EXPECT_LE(preset->fontMetrics().horizontalAdvance(preset->text()), preset->width() - 4)
                    << tag.toStdString();
            for (const char *total : {"flowBuy", "flowSell"}) {
                const QString text = child<QLabel>(flow, total)->text();
                EXPECT_TRUE(text.endsWith(QStringLiteral("0.000"))) << tag.toStdString() << " " << text.toStdString();
            }
            if (type == OrderType::trigger) {
                saveGrab(ticket, QStringLiteral("fit-ticket-") + rawValue(lang));
                saveGrab(flow, QStringLiteral("fit-flow-") + rawValue(lang));
            }
        }
    }
}

// ---- A click lands on the rows on screen ------------------------------------------------------

// The book moves between a paint and the press on it (the new rows wait for the next paint): the
// order carries the price of the row on screen, never the one laid out since under the pointer.
TEST(PaintedClicksTest, LadderButtonsSendThePaintedRowsPriceWhileTheBookMoves)
{
    Desk d;
    AppModel &m = d.build(); // the paper engine trades near 95,250: buys 1+ below rest, sells above
    m.setOneClick(true);
    LadderPanel panel(m);
    panel.resize(420, 900);
    panel.show();
    LadderCanvas *canvas = panel.canvas();
    struct Case {
        double shownMid, newMid;
        int row; // 16 is the mid row
        Side side;
    };
    const Case cases[] = {
        {95250.05, 95250.35, 28, Side::buy},  // the book rises 3 ticks under a buy
        {95250.35, 95249.85, 4, Side::sell},  // falls 5 ticks under a sell
        {95249.85, 95249.75, 30, Side::buy},  // one tick
        {95249.75, 95251.05, 3, Side::sell},  // thirteen
        {95251.05, 95250.55, 27, Side::buy},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << c.row << ", mid " << c.shownMid << " -> " << c.newMid);
        m.setBook(fullBook(c.shownMid));
        paintNow(*canvas);
        ASSERT_EQ(canvas->shownFrame().rows.size(), std::size_t(ladderRowCount));
        const double shown = canvas->shownFrame().rows[std::size_t(c.row)].row.price;
        m.setBook(fullBook(c.newMid)); // repainted at the next pass, not yet
        ASSERT_NE(canvas->frame().rows[std::size_t(c.row)].row.price, shown) << "the rows did not move";
        const auto before = m.orders();
        const QRect button = c.side == Side::buy ? canvas->buyButtonRect(c.row) : canvas->sellButtonRect(c.row);
        clickAt(canvas, button.center());
        EXPECT_DOUBLE_EQ(m.limitPrice(), shown);
        ASSERT_TRUE(spinUntil([&] { return m.orders().size() == before.size() + 1; }, 20000));
        const auto sent = newOrders(before, m.orders());
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].side, c.side);
        EXPECT_DOUBLE_EQ(sent[0].price, shown);
    }
}

TEST(PaintedClicksTest, DepthRowsSendThePaintedLevelsPriceWhileTheBookMoves)
{
    Desk d;
    AppModel &m = d.build();
    m.setOneClick(true);
    DOMView view(m);
    view.resize(300, 620);
    view.show();
    DOMBookView *book = view.book();
    struct Case {
        double shownMid, newMid;
        Side side;
        int level; // from the best, 0 the best
    };
    const Case cases[] = {
        {95250.05, 95250.35, Side::buy, 9},
        {95250.35, 95249.85, Side::sell, 10},
        {95249.85, 95249.75, Side::buy, 11},
        {95249.75, 95251.05, Side::sell, 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << rawValue(c.side).toStdString() << " level " << c.level << ", mid "
                                        << c.shownMid << " -> " << c.newMid);
        m.setBook(fullBook(c.shownMid));
        paintNow(*book);
        const auto &rows = c.side == Side::sell ? book->shownFrame().asks : book->shownFrame().bids;
        ASSERT_EQ(rows.size(), 12u);
        // Asks are listed top down, the best at the bottom next to the mid row.
        const int index = c.side == Side::sell ? int(rows.size()) - 1 - c.level : c.level;
        const double shown = rows[std::size_t(index)].row.price;
        const QRect at = c.side == Side::sell ? book->askRowRect(index) : book->bidRowRect(index);
        m.setBook(fullBook(c.newMid));
        const auto &now = c.side == Side::sell ? book->frame().asks : book->frame().bids;
        ASSERT_NE(now[std::size_t(index)].row.price, shown) << "the levels did not move";
        const auto before = m.orders();
        clickAt(book, at.center());
        EXPECT_DOUBLE_EQ(m.limitPrice(), roundToTick(shown, m.instrument().tickSize));
        ASSERT_TRUE(spinUntil([&] { return m.orders().size() == before.size() + 1; }, 20000));
        const auto sent = newOrders(before, m.orders());
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].side, c.side);
        EXPECT_DOUBLE_EQ(sent[0].price, roundToTick(shown, m.instrument().tickSize));
    }
}

// The footprint's levels slide with new prints and the chart's scale with new candles: a click
// arms the level, or the height's price, that was on screen.
TEST(PaintedClicksTest, FootprintAndChartArmThePaintedPrice)
{
    Desk d;
    AppModel &m = d.build();
    m.setOneClick(false);
    FlowPanel flow(m);
    flow.resize(280, 640);
    flow.show();
    ClusterCanvas *rows = flow.clusters();
    for (const auto &[shownCentre, newCentre] : {std::pair{95250.0, 95250.4}, std::pair{95250.4, 95249.7}}) {
        SCOPED_TRACE(testing::Message() << "footprint " << shownCentre << " -> " << newCentre);
        m.setClusters(busyClusters(shownCentre));
        paintNow(*rows);
        const double shown = rows->shownFrame().rows.at(6).level.price;
        m.setClusters(busyClusters(newCentre));
        ASSERT_NE(rows->frame().rows.at(6).level.price, shown);
        clickAt(rows, rows->rowRect(6).center());
        EXPECT_DOUBLE_EQ(m.limitPrice(), roundToTick(shown, m.instrument().tickSize));
    }

    ChartCanvas chart(m);
    chart.resize(600, 300);
    chart.show();
    auto candlesAround = [](double centre) {
        std::vector<Candle> out;
        for (int i = 0; i < 40; ++i) {
            const double mid = centre + std::sin(i * 0.4) * 6;
            out.push_back(Candle{1'700'000'000.0 + i * 60, mid - 1, mid + 4, mid - 3, mid + 2, double(1 + i % 5)});
        }
        return out;
    };
    for (const auto &[shownCentre, newCentre] : {std::pair{95250.0, 95290.0}, std::pair{95290.0, 95230.0}}) {
        SCOPED_TRACE(testing::Message() << "chart " << shownCentre << " -> " << newCentre);
        m.setCandles(candlesAround(shownCentre));
        paintNow(chart);
        ASSERT_TRUE(chart.shownLayout());
        const int y = 90;
        const double shown = roundToTick(*chart.shownLayout()->priceAtY(y), m.instrument().tickSize);
        m.setCandles(candlesAround(newCentre));
        ASSERT_NE(roundToTick(*chart.layout().priceAtY(y), m.instrument().tickSize), shown);
        QTest::mouseClick(&chart, Qt::LeftButton, {}, QPoint(300, y));
        EXPECT_DOUBLE_EQ(m.limitPrice(), shown);
    }
}
