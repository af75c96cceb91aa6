// The market panels over a paper desk: what they show for the model's state and what a click,
// a button or a control does to the model. Grabs with a full book and a busy tape are saved as
// PNGs in the build folder (tests/grabs/) for eyes.

#include "app/DeskFixture.h"
#include "services/Fmt.h"
#include "views/kit/Controls.h"
#include "views/kit/Theme.h"
#include "views/panels/DOMView.h"
#include "views/panels/DomBookView.h"
#include "views/panels/LadderPanel.h"

#include <QApplication>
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

Ticker lastAt(double last)
{
    Ticker t;
    t.last = last;
    return t;
}

void saveGrab(QWidget &w, const QString &name)
{
    const QString dir = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("grabs"));
    QDir().mkpath(dir);
    EXPECT_TRUE(w.grab().save(QDir(dir).filePath(name + QStringLiteral(".png"))));
}

void clickAt(QWidget *w, const QPoint &pos) { QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, pos); }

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

    DomBookView *book = child<DomBookView>(view, "domBook");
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

    // The model's news redraws it: an empty book leaves captions and the mid row, zero prices.
    m.setBook(OrderBook{});
    EXPECT_TRUE(book->frame().asks.empty());
    EXPECT_TRUE(book->frame().bids.empty());
    EXPECT_EQ(book->frame().midLine, QStringLiteral("last · mid 0.0"));
    EXPECT_EQ(view.panel()->trailing(), QStringLiteral("spr 0.0"));
    saveGrab(view, QStringLiteral("dom-empty"));

    m.setLanguage(AppLanguage::ru);
    EXPECT_EQ(book->liftButton()->text(), L10n::t(QStringLiteral("dom.lift"), AppLanguage::ru));
    EXPECT_EQ(book->frame().askCaption, L10n::t(QStringLiteral("dom.askQty"), AppLanguage::ru));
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
    DomBookView *book = child<DomBookView>(view, "domBook");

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
        const auto &rows = c.row == Side::sell ? book->frame().asks : book->frame().bids;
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

// The depth block paints from any source: a per-symbol window feeds it its own book, one shared
// scale and no take buttons, and hears which level was clicked.
TEST(DOMViewTest, DepthBlockPaintsFromAnySource)
{
    OrderBook b;
    b.asks = {{101, 5}, {102, 1}};
    b.bids = {{100, 8}};
    Instrument sol = Instrument::catalog()[2];
    DomBookView view(DomBookView::Options{false, 15});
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
    EXPECT_FALSE(view.liftButton());
    ASSERT_EQ(view.frame().asks.size(), 2u);
    EXPECT_EQ(view.frame().asks.front().price, QStringLiteral("102.00"));
    EXPECT_DOUBLE_EQ(view.frame().asks.back().askFraction, 5.0 / 8.0); // one scale for both sides
    EXPECT_DOUBLE_EQ(view.frame().bids.front().bidFraction, 1);
    EXPECT_EQ(view.frame().midPrice, QStringLiteral("100.50"));

    std::vector<std::pair<double, Side>> clicks;
    QObject::connect(&view, &DomBookView::priceClicked, [&](double p, Side s) { clicks.emplace_back(p, s); });
    clickAt(&view, view.askRowRect(0).center());
    clickAt(&view, view.bidRowRect(0).center());
    clickAt(&view, view.bidRowRect(0).adjusted(0, 0, 0, 0).topLeft() + QPoint(2, 2)); // the empty part of the row
    clickAt(&view, view.midRowRect().center());                                       // not a level
    ASSERT_EQ(clicks.size(), 3u);
    EXPECT_EQ(clicks[0], std::make_pair(102.0, Side::sell));
    EXPECT_EQ(clicks[1], std::make_pair(100.0, Side::buy));
    EXPECT_EQ(clicks[2], std::make_pair(100.0, Side::buy));

    // News from the source shows at the next paint, not before it is told.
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
        EXPECT_EQ(r.askText.isEmpty(), i > ladderHalfSpan) << i;
        EXPECT_EQ(r.bidText.isEmpty(), i <= ladderHalfSpan) << i;
    }
    EXPECT_EQ(f.rows[ladderHalfSpan].askText, Fmt::qty(m.book().asks[0].qty, m.instrument()));
    EXPECT_EQ(f.rows[ladderHalfSpan + 1].bidText, Fmt::qty(m.book().bids[0].qty, m.instrument()));
    EXPECT_EQ(panel.panel()->trailing(), QStringLiteral("click = send"));
    EXPECT_EQ(panel.captions(), (QStringList{"Buy", "Bid", "Price", "Ask", "Sell"}));
    // The list starts at its first, highest row.
    EXPECT_EQ(panel.scrollArea()->verticalScrollBar()->value(), 0);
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
        EXPECT_TRUE(r.bidText.isEmpty()); // 100.01 lies between two rows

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
        ASSERT_EQ(canvas->frame().rows[std::size_t(row100)].price, QStringLiteral("100.00"));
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
    const auto orders = m.orders().size();
    clickAt(canvas, canvas->rowRect(row100).center());
    spinFor(20);
    EXPECT_EQ(m.orders().size(), orders);
    EXPECT_EQ(m.limitPrice(), 0);
}

// An instrument whose tick cannot lay out a grid (not loaded yet) shows no rows and sends nothing.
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
        panel.onTrade(95250, Side::buy);         // and a stale row's click
        spinFor(20);
        EXPECT_EQ(m.orders().size(), orders);
        EXPECT_EQ(m.limitPrice(), 0);
    }
}
