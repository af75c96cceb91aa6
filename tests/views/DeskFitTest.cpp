// The whole desk window at the two common screen sizes in every language, with the chart shown and
// hidden: every price chip, caption, button, stepper and segment title of the real main window is
// shown whole, nothing cut off by its row or by the window's lower edge, and the ticket's Buy and
// Sell are in view. Checked on the laid-out widgets themselves, with a grab of each for eyes.

#include "DeskAppSupport.h"
#include "ShellTestSupport.h"
#include "app/DeskFixture.h"
#include "services/L10n.h"
#include "views/kit/Controls.h"
#include "views/panels/DOMView.h"
#include "views/panels/OrderTicketView.h"
#include "views/panels/PanelPaint.h"
#include "views/shell/PositionsPanel.h"
#include "views/shell/BrinmoralApp.h"
#include "views/shell/ToolbarBar.h"
#include "views/shell/TradingDeskView.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QHeaderView>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QTableView>

using namespace vellandor;
using namespace vellandor::test;

namespace {

struct FitShell {
    Desk d;
    std::unique_ptr<BrinmoralApp> app;

    FitShell()
    {
        darkLook();
        BrinmoralAppServices s = appServicesOf(d);
        d.prepare = [](FakeExchange &f) {
            // Wide figures: every chip shows, the basis too, at their longest plausible widths.
            f.state().ticker.last = 104250.1;
            f.state().ticker.mark = 104248.7;
            f.state().ticker.index = 104231.2;
            f.state().ticker.change24h = -0.1234;
            f.state().ticker.funding = -0.000125;
            f.state().book = OrderBook{{lvl(104249.9, 12.5)}, {lvl(104250.1, 3.25)}, 0};
        };
        app = std::make_unique<BrinmoralApp>(s);
    }
    AppModel &m() { return app->model(); }
};

// What is wrong with one widget's place, or nothing.
std::string clipOf(const QWidget *w, const QWidget *top)
{
    // Inside every ancestor up to the window (a scrolled area's content is judged by its
    // viewport, which is what the trader sees).
    QRect r = w->rect();
    const QWidget *child = w;
    for (const QWidget *p = w->parentWidget(); p && child != top; child = p, p = p->parentWidget()) {
        r.translate(child->pos());
        if (!p->rect().contains(r))
            return "cut by " + p->objectName().toStdString() + " (" + p->metaObject()->className() + ")";
    }
    return {};
}

// Whether a text shows whole in a widget of that width.
bool textFits(const QFontMetrics &fm, const QString &text, int room)
{
    return fm.horizontalAdvance(text) <= room;
}

// The width a button needs for its whole caption (and icon): its size hint, less the floor the
// style puts under a push button's width (80 px with a caption, however short), which is a look,
// not a need.
int neededWidth(const QAbstractButton *b)
{
    auto *push = qobject_cast<const QPushButton *>(b);
    if (!push)
        return b->sizeHint().width();
    QStyleOptionButton opt;
    opt.initFrom(push);
    opt.text = push->text();
    opt.icon = push->icon();
    opt.iconSize = push->iconSize();
    if (push->isFlat())
        opt.features |= QStyleOptionButton::Flat;
    int content = push->fontMetrics().size(Qt::TextShowMnemonic, push->text()).width();
    if (!push->icon().isNull())
        content += push->iconSize().width() + 4;
    constexpr int wide = 1000; // far above the floor: what the style adds around the content
    const int frame = push->style()->sizeFromContents(QStyle::CT_PushButton, &opt, QSize(wide, 20), push).width() - wide;
    return content + frame;
}

std::vector<std::string> problemsOf(QMainWindow *main)
{
    std::vector<std::string> out;
    QWidget *top = main->centralWidget();
    auto name = [](const QWidget *w) {
        return std::string(w->metaObject()->className()) + " " + w->objectName().toStdString();
    };
    for (QWidget *w : top->findChildren<QWidget *>()) {
        if (!w->isVisibleTo(main) || w->isWindow() || w->width() <= 0)
            continue;
        QString text;
        bool fits = true;
        if (auto *stepper = qobject_cast<Stepper *>(w)) {
            // Its whole label ("Ticks 2", not the bare "2") and both buttons.
            text = stepper->field()->text();
            fits = stepper->width() >= stepper->sizeHint().width();
        } else if (auto *segments = qobject_cast<SegmentedControl *>(w)) {
            for (int i = 0; i < segments->count(); ++i)
                if (segments->shownTitle(i) != segments->titles().at(i))
                    out.push_back(name(w) + " \"" + segments->titles().at(i).toStdString() + "\" shows as \""
                                  + segments->shownTitle(i).toStdString() + "\"");
            continue;
        } else if (auto *l = qobject_cast<QLabel *>(w)) {
            text = l->text();
            if (text.isEmpty() || l->wordWrap() || Qt::mightBeRichText(text))
                continue;
            fits = textFits(l->fontMetrics(), text, l->contentsRect().width() - 2 * l->margin());
        } else if (auto *b = qobject_cast<QAbstractButton *>(w)) {
            text = b->text();
            // An icon alone says what it does through its tip.
            if (text.isEmpty() && !b->icon().isNull() && b->toolTip().isEmpty() && qobject_cast<QPushButton *>(b))
                out.push_back(name(w) + " shows its icon alone with no tip");
            // The ticket's side buttons: the title line whole in its own font, never shrunk.
            if (b->objectName() == QLatin1String("ticketBuy") || b->objectName() == QLatin1String("ticketSell")) {
                const QString title = text.section(QLatin1Char('\n'), 0, 0);
                const int need = QFontMetrics(PanelFonts::get().sans13Bold).horizontalAdvance(title);
                if (need > b->width() - 8)
                    out.push_back(name(w) + " \"" + title.toStdString() + "\" needs " + std::to_string(need)
                                  + " px, has " + std::to_string(b->width() - 8));
            }
            if (text.isEmpty() || text.contains(QLatin1Char('\n')))
                continue;
            if (b->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored) {
                // A button given its share of a row fits its caption to that share itself.
                int room = b->width() - 6;
                if (!b->icon().isNull())
                    room -= b->iconSize().width() + 4;
                fits = textFits(b->fontMetrics(), text, room) && !text.endsWith(QChar(0x2026));
            } else {
                // Box or icon, gap and the whole caption, as the control asks for them.
                fits = b->width() >= neededWidth(b) && !text.endsWith(QChar(0x2026));
            }
        } else {
            continue;
        }
        if (!fits)
            out.push_back(name(w) + " \"" + text.toStdString() + "\" is cut (" + std::to_string(w->width())
                          + " wide)");
        // Scrolled contents are judged by where they are shown, below.
        bool scrolled = false;
        for (QWidget *p = w->parentWidget(); p && p != top; p = p->parentWidget())
            if (qobject_cast<QAbstractScrollArea *>(p))
                scrolled = true;
        if (!scrolled) {
            const std::string clip = clipOf(w, top);
            if (!clip.empty())
                out.push_back(name(w) + " \"" + text.toStdString() + "\" " + clip);
        }
    }
    return out;
}

// Whether `w` shows whole inside the ticket's scrolled area as it stands (not scrolled), and
// inside the window.
bool inTicketView(QWidget *w, QScrollArea *scroll)
{
    const QRect shown = QRect(w->mapTo(scroll->viewport(), QPoint(0, 0)), w->size());
    const QWidget *window = w->window();
    const QRect inWindow = QRect(w->mapTo(window, QPoint(0, 0)), w->size());
    return scroll->viewport()->rect().contains(shown) && window->rect().contains(inWindow);
}

// Lets queued arrangements (the chart's place, the panes' ideal sizes) and layouts settle.
void settle()
{
    for (int i = 0; i < 3; ++i) {
        spinFor(20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

} // namespace

// Every control whole in every language, at the smallest and a common larger window, with the
// chart shown and hidden, after a trip to a live venue that cannot be reached and back (the
// toolbar's figures and connection words change width on the way): labels, buttons, check boxes,
// steppers and segment titles get the room their whole text asks for, and the ticket's Buy and
// Sell are on screen without scrolling, whatever the order type.
TEST(DeskFit, EveryControlShowsWholeInEveryLanguageSizeAndChartArrangement)
{
    FitShell s;
    s.d.saveKeys(ExchangeID::bybit);
    const auto reachable = s.d.prepare;
    s.app->show();
    QMainWindow *main = s.app->mainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
    AppModel &m = s.m();
    ASSERT_TRUE(spinUntil([&] { return m.ticker().index > 0 && m.connection() == ConnectionState::connected; }));
    auto *bar = main->findChild<ToolbarBar *>();
    auto *ticket = main->findChild<OrderTicketView *>();
    ASSERT_TRUE(bar && ticket);
    auto *scroll = ticket->findChild<QScrollArea *>(QStringLiteral("ticketScroll"));
    ASSERT_TRUE(scroll);
    for (AppLanguage lang : allCases<AppLanguage>()) {
        m.setLanguage(lang);
        for (QSize size : {BrinmoralApp::mainMinimum, QSize(1440, 900)}) {
            main->resize(size);
            m.setChartExpanded(false);
            m.setOrderType(OrderType::market);
            settle();
            // Live, where the venue cannot be reached: dashes and "Error"; then paper again.
            s.d.prepare = [](FakeExchange &f) {
                f.failAlways(Op::connect, ExchangeError::network(QStringLiteral("Host not found")));
            };
            m.changeMode(TradingMode::live);
            ASSERT_TRUE(spinUntil([&] { return m.mode() == TradingMode::live && m.connection() == ConnectionState::error; }));
            settle();
            s.d.prepare = reachable;
            m.changeMode(TradingMode::paper);
            ASSERT_TRUE(spinUntil([&] {
                return m.mode() == TradingMode::paper && m.connection() == ConnectionState::connected
                       && m.ticker().index > 0;
            }));
            for (bool chart : {false, true}) {
                m.setChartExpanded(chart);
                for (OrderType type : allCases<OrderType>()) {
                    m.setOrderType(type);
                    settle();
                    const std::string tag = rawValue(lang).toStdString() + " " + std::to_string(size.width())
                                            + (chart ? " chart " : " ") + rawValue(type).toStdString();
                    ASSERT_EQ(main->size(), size) << tag;
                    for (const char *chip : {"last", "mark", "change", "funding", "basis"}) {
                        TickerChip *c = bar->chip(QString::fromLatin1(chip));
                        EXPECT_TRUE(c->isVisibleTo(main)) << tag << " chip " << chip;
                    }
                    for (const std::string &p : problemsOf(main))
                        ADD_FAILURE() << tag << ": " << p;
                    for (DOMBookView *book : main->findChildren<DOMBookView *>())
                        EXPECT_TRUE(book->midLineShowsWhole()) << tag << " the depth's mid line is cut";
                    for (const char *name : {"ticketBuy", "ticketSell"}) {
                        auto *b = ticket->findChild<QWidget *>(QString::fromLatin1(name));
                        EXPECT_TRUE(inTicketView(b, scroll)) << tag << " " << name << " out of view";
                    }
                    if (type == OrderType::limit && size.width() >= 1440 && !chart) {
                        for (const char *name : {"ticketCancelBids", "ticketCancelAsks", "ticketCancelAll"}) {
                            auto *b = ticket->findChild<QWidget *>(QString::fromLatin1(name));
                            EXPECT_TRUE(inTicketView(b, scroll)) << tag << " " << name << " cut";
                        }
                    }
                    const QString grab = QStringLiteral("fit-desk-%1-%2%3-%4")
                                             .arg(rawValue(lang))
                                             .arg(size.width())
                                             .arg(chart ? QStringLiteral("-chart") : QString())
                                             .arg(rawValue(type));
                    saveGrab(main, grab);
                    if (type == OrderType::limit) {
                        // The toolbar and the ticket's whole content (its ladder section scrolled
                        // out of the window), for eyes.
                        saveGrab(bar, grab + QStringLiteral("-toolbar"));
                        saveGrab(scroll->widget(), grab + QStringLiteral("-ticket"));
                    }
                }
            }
        }
    }
}

// The blotter's column captions, with the exit column filled with its widest kind of text (a
// trailing take-profit distance and a trailed stop price) and every figure at a plausible width:
// in every language, at both sizes, each caption is painted whole (on one line or two, never
// shortened), and the positions table, its Close button included, fits its pane without scrolling.
TEST(DeskFit, BlotterCaptionsShowWholeWithEveryColumnFilled)
{
    FitShell s;
    s.d.saveKeys(ExchangeID::bybit);
    s.app->show();
    QMainWindow *main = s.app->mainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
    AppModel &m = s.m();
    goLive(m, s.d);
    Position p;
    p.id = QStringLiteral("BTCUSDT");
    p.symbol = QStringLiteral("BTCUSDT");
    p.qty = 12.345;
    p.entry = 104250.1;
    p.mark = 104248.7;
    p.leverage = 20;
    p.liqPrice = 95012.4;
    p.upnl = -1234.56;
    p.realized = -987.65;
    p.trailingTPOffset = 2.0;
    p.stopLoss = 95247.7;
    p.trailingSLOffset = 50;
    s.d.last()->state().positions = {p};
    s.d.last()->state().orders = {venueOrder(QStringLiteral("1234567890123"), Side::sell, 104999.5)};
    ASSERT_TRUE(spinUntil([&] { return m.positions().size() == 1 && m.orders().size() == 1; }));
    auto *blotter = main->findChild<PositionsPanel *>();
    ASSERT_TRUE(blotter);
    using Tab = AppModel::BlotterTab;
    for (AppLanguage lang : allCases<AppLanguage>()) {
        m.setLanguage(lang);
        for (QSize size : {QSize(1280, 720), QSize(1440, 900)}) {
            main->resize(size);
            for (Tab tab : {Tab::positions, Tab::orders, Tab::fills}) {
                m.setBlotterTab(tab);
                spinFor(30);
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                QCoreApplication::processEvents();
                const std::string tag = rawValue(lang).toStdString() + " " + std::to_string(size.width()) + " tab "
                                        + std::to_string(int(tab));
                QTableView *table = blotter->table(tab);
                ASSERT_TRUE(table && table->isVisible()) << tag;
                QHeaderView *header = table->horizontalHeader();
                const QFontMetrics fm(QFont(Theme::sans(10, QFont::DemiBold)));
                for (int c = 0; c < header->count(); ++c) {
                    const QString caption = table->model()->headerData(c, Qt::Horizontal).toString();
                    const QSize room = blotter->captionRoom(tab, c);
                    const QStringList lines = PositionsPanel::captionLines(caption, room.width(), room.height());
                    for (const QString &line : lines)
                        EXPECT_TRUE(!line.endsWith(QChar(0x2026)) && fm.horizontalAdvance(line) <= room.width())
                            << tag << " caption \"" << caption.toStdString() << "\" shows as \""
                            << lines.join(QLatin1Char('|')).toStdString() << "\" in " << room.width() << " px";
                }
                if (tab == Tab::positions) {
                    // The positions table fits its pane whole: no column runs past the right edge
                    // (a table that scrolls sideways cuts the Close button to "Clos"), and the
                    // Close button fits inside its own column.
                    int total = 0;
                    for (int c = 0; c < header->count(); ++c)
                        total += header->sectionSize(c);
                    EXPECT_LE(total, table->viewport()->width()) << tag << " the table scrolls sideways";
                    const int action = header->count() - 1;
                    const QRect button = blotter->actionRect(tab, 0);
                    const QString close = table->model()->index(0, action).data().toString();
                    const int needed = QFontMetrics(Theme::sans(11, QFont::Medium)).horizontalAdvance(close);
                    EXPECT_GE(button.width(), needed + 8) << tag << " \"" << close.toStdString() << "\"";
                    EXPECT_GE(button.left(), header->sectionViewportPosition(action)) << tag;
                    EXPECT_LE(button.right(), header->sectionViewportPosition(action) + header->sectionSize(action) - 1)
                        << tag << " the Close button runs past its column";
                    EXPECT_LE(button.right(), table->viewport()->width() - 1) << tag << " the Close button is cut";
                    EXPECT_EQ(table->horizontalScrollBar()->maximum(), 0) << tag;
                }
                saveGrab(blotter, QStringLiteral("fit-blotter-%1-%2-%3").arg(rawValue(lang)).arg(size.width()).arg(int(tab)));
            }
        }
    }
}
