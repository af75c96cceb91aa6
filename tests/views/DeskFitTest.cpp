// The whole desk window at the two common screen sizes in every language: every price chip,
// caption and button of the real main window is shown whole, nothing cut off by its row or by the
// window's lower edge. Checked on the laid-out widgets themselves, with a grab of each for eyes.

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
        if (auto *l = qobject_cast<QLabel *>(w)) {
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
            if (qobject_cast<QCheckBox *>(b)) {
                fits = b->width() >= b->sizeHint().width(); // box, gap and the whole text
            } else {
                int room = b->width() - 6;
                if (!b->icon().isNull())
                    room -= b->iconSize().width() + 4;
                fits = textFits(b->fontMetrics(), text, room) && !text.endsWith(QChar(0x2026));
            }
        } else {
            continue;
        }
        if (!fits)
            out.push_back(name(w) + " \"" + text.toStdString() + "\" is cut (" + std::to_string(w->width()) + " wide)");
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

// Whether `w` shows whole inside the ticket's scrolled area as it stands (not scrolled).
bool inTicketView(QWidget *w, QScrollArea *scroll)
{
    const QRect shown = QRect(w->mapTo(scroll->viewport(), QPoint(0, 0)), w->size());
    return scroll->viewport()->rect().contains(shown);
}

} // namespace

TEST(DeskFit, EveryChipCaptionAndButtonShowsWholeAtTheCommonSizesInEveryLanguage)
{
    FitShell s;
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
        for (QSize size : {QSize(1280, 720), QSize(1440, 900)}) {
            for (OrderType type : {OrderType::market, OrderType::limit}) {
                m.setOrderType(type);
                main->resize(size);
                spinFor(30);
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                QCoreApplication::processEvents();
                const std::string tag = rawValue(lang).toStdString() + " " + std::to_string(size.width()) + " "
                                        + rawValue(type).toStdString();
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
                    EXPECT_TRUE(inTicketView(b, scroll)) << tag << " " << name << " below the fold";
                }
                if (type == OrderType::limit && size.width() >= 1440) {
                    for (const char *name : {"ticketCancelBids", "ticketCancelAsks", "ticketCancelAll"}) {
                        auto *b = ticket->findChild<QWidget *>(QString::fromLatin1(name));
                        EXPECT_TRUE(inTicketView(b, scroll)) << tag << " " << name << " cut";
                    }
                }
                saveGrab(main, QStringLiteral("fit-desk-%1-%2-%3")
                                   .arg(rawValue(lang))
                                   .arg(size.width())
                                   .arg(rawValue(type)));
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
