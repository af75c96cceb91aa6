// The market panels over a paper desk: what they show for the model's state and what a click,
// a button or a control does to the model. Grabs with a full book and a busy tape are saved as
// PNGs in the build folder (tests/grabs/) for eyes.

#include "app/DeskFixture.h"
#include "services/Fmt.h"
#include "views/kit/Controls.h"
#include "views/kit/Theme.h"
#include "views/panels/DOMView.h"
#include "views/panels/DomBookView.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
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
