// The application-wide key filter with real widgets on the offscreen platform: hotkeys reach the
// desk from any non-text widget, text fields keep their keys (no bare-key shortcut fires behind
// them), modified keys and menu shortcuts stay with the menus, and a bare-key menu shortcut never
// doubles a hotkey.

#include "app/HotkeyCases.h"
#include "views/shell/KeyFilter.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>

using namespace vellandor;
using namespace vellandor::test;

namespace {

// A desk window stand-in: a button, text fields of every kind and a non-editable combo box.
struct Window {
    QWidget w;
    QPushButton *button = new QPushButton(QStringLiteral("Buy"));
    QLineEdit *line = new QLineEdit;
    QSpinBox *spin = new QSpinBox;
    QComboBox *editableCombo = new QComboBox;
    QComboBox *plainCombo = new QComboBox;
    QPlainTextEdit *text = new QPlainTextEdit;

    Window()
    {
        auto *layout = new QVBoxLayout(&w);
        for (QWidget *child : std::initializer_list<QWidget *>{button, line, spin, editableCombo, plainCombo, text})
            layout->addWidget(child);
        spin->setRange(0, 100000);
        editableCombo->setEditable(true);
        plainCombo->addItems({QStringLiteral("1m"), QStringLiteral("5m")});
        w.show();
        w.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
    }

    // Gives `widget` the focus and returns it (the widget the key events go to).
    QWidget *focus(QWidget *widget)
    {
        widget->setFocus();
        EXPECT_TRUE(spinUntil([&] { return QApplication::focusWidget() == widget; }));
        return widget;
    }
};

void click(QWidget *target, const HotkeyCase &c)
{
    if (c.ascii)
        QTest::keyClick(target, c.ascii);
    else
        QTest::keyClick(target, Qt::Key(c.key));
}

struct FilteredDesk {
    Desk d;
    std::shared_ptr<KeyFilter> filter = std::make_shared<KeyFilter>();
    AppModel *m = nullptr;
    FakeExchangePtr venue;
    int calls = 0;

    FilteredDesk()
    {
        d.keyMonitor = filter;
        m = &buildHotkeyDesk(d);
        venue = d.last();
        calls = tradingCalls(*venue);
    }
    int newCalls() const { return tradingCalls(*venue) - calls; }
};

} // namespace

TEST(KeyFilter, EachKeyOfTheMapActsOnceFromAnyNonTextWidget)
{
    for (const HotkeyCase &c : hotkeyCases()) {
        SCOPED_TRACE(c.ascii ? std::string(1, c.ascii) : std::string("Escape"));
        FilteredDesk fd;
        Window win;
        // A window action on the same bare key must not fire as well.
        QAction shadow(QStringLiteral("Shadow"));
        int shadowed = 0;
        if (c.ascii)
            shadow.setShortcut(QKeySequence(QString(QChar::fromLatin1(c.ascii))));
        QObject::connect(&shadow, &QAction::triggered, [&] { ++shadowed; });
        win.w.addAction(&shadow);
        const Before was = before(*fd.m);
        click(win.focus(win.plainCombo), c);
        spinUntil([&] { return fd.newCalls() >= c.venueCalls; });
        drainEvents();
        EXPECT_EQ(fd.newCalls(), c.venueCalls);
        EXPECT_EQ(shadowed, 0);
        EXPECT_EQ(win.plainCombo->currentIndex(), 0);
        c.check(was, *fd.m, *fd.venue);
    }
}

TEST(KeyFilter, FocusedTextFieldKeepsEveryKey)
{
    FilteredDesk fd;
    Window win;
    // Window actions on bare keys must not fire from a field either (QLineEdit lets Escape go).
    QAction escape(QStringLiteral("Escape")), letter(QStringLiteral("Letter"));
    escape.setShortcut(QKeySequence(Qt::Key_Escape));
    letter.setShortcut(QKeySequence(Qt::Key_B));
    int fired = 0;
    QObject::connect(&escape, &QAction::triggered, [&] { ++fired; });
    QObject::connect(&letter, &QAction::triggered, [&] { ++fired; });
    win.w.addAction(&escape);
    win.w.addAction(&letter);
    const double qty = fd.m->qty();
    QTest::keyClicks(win.focus(win.line), QStringLiteral("b1x"));
    QTest::keyClick(win.line, Qt::Key_Escape);
    EXPECT_EQ(win.line->text(), QStringLiteral("b1x"));
    win.focus(win.spin);
    win.spin->selectAll();
    QTest::keyClicks(win.spin, QStringLiteral("12"));
    QTest::keyClick(win.spin, Qt::Key_Escape);
    EXPECT_EQ(win.spin->value(), 12);
    QTest::keyClicks(win.focus(win.editableCombo), QStringLiteral("sol"));
    EXPECT_EQ(win.editableCombo->currentText(), QStringLiteral("sol"));
    QTest::keyClicks(win.focus(win.text), QStringLiteral("c?"));
    EXPECT_EQ(win.text->toPlainText(), QStringLiteral("c?"));
    drainEvents();
    EXPECT_EQ(fd.newCalls(), 0);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(fd.m->qty(), qty);
    EXPECT_FALSE(fd.m->showHotkeys());

    // Focus back on a button: the same keys are hotkeys again.
    QTest::keyClick(win.focus(win.button), 'b');
    ASSERT_TRUE(spinUntil([&] { return fd.venue->count(Op::place) == 1; }));
}

TEST(KeyFilter, ModifiedKeysReachTheirShortcutsAndTradeNothing)
{
    FilteredDesk fd;
    Window win;
    QAction save(QStringLiteral("Save")), copy(QStringLiteral("Copy"));
    save.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    copy.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    int saved = 0, copied = 0;
    QObject::connect(&save, &QAction::triggered, [&] { ++saved; });
    QObject::connect(&copy, &QAction::triggered, [&] { ++copied; });
    win.w.addAction(&save);
    win.w.addAction(&copy);
    QWidget *target = win.focus(win.button);
    QTest::keyClick(target, Qt::Key_S, Qt::ControlModifier);
    QTest::keyClick(target, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(target, Qt::Key_B, Qt::AltModifier);
    QTest::keyClick(target, Qt::Key_X, Qt::MetaModifier);
    drainEvents();
    EXPECT_EQ(saved, 1);
    EXPECT_EQ(copied, 1);
    EXPECT_EQ(fd.newCalls(), 0);
    EXPECT_FALSE(fd.m->lastFlash());
}

TEST(KeyFilter, BareKeyMenuActionDoesNotDoubleTheHotkey)
{
    FilteredDesk fd;
    Window win;
    // A menu command "Market buy" on the bare key B, doing what the hotkey does.
    QAction buy(QStringLiteral("Market buy"));
    buy.setShortcut(QKeySequence(Qt::Key_B));
    QObject::connect(&buy, &QAction::triggered, fd.m, [&] { fd.m->market(Side::buy); });
    win.w.addAction(&buy);
    QTest::keyClick(win.focus(win.button), 'b');
    ASSERT_TRUE(spinUntil([&] { return fd.venue->count(Op::place) >= 1; }));
    drainEvents();
    EXPECT_EQ(fd.venue->count(Op::place), 1);
}

TEST(KeyFilter, EscapeCancelsAllWorkingOrdersEvenInADialog)
{
    FilteredDesk fd;
    Window win;
    // A local trigger order and the venue's resting orders all go.
    fd.m->setOrderType(OrderType::trigger);
    fd.m->setLimitPrice(97000);
    fd.m->trigger(Side::buy);
    ASSERT_TRUE(spinUntil([&] { return fd.m->liveTriggers().size() == 1; }));
    QDialog sheet(&win.w);
    sheet.show();
    sheet.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    QTest::keyClick(&sheet, Qt::Key_Escape);
    ASSERT_TRUE(spinUntil([&] { return fd.venue->count(Op::cancelAll) == 1; }));
    EXPECT_TRUE(fd.m->liveTriggers().empty());
    EXPECT_TRUE(sheet.isVisible()); // the sheet stays open: Escape belonged to the desk
    drainEvents();
    EXPECT_EQ(fd.newCalls(), 1);
}

// Key events as window systems deliver them, in the orders that tell a held key from new presses.
// A held key acts once (only the steps repeat), every physical press acts, whatever the timing.
TEST(KeyFilter, AHeldKeyIsToldFromNewPressesByTheEventsThemselves)
{
    struct Key {
        QEvent::Type type;
        char ch;
        quint64 at;         // the window system's time
        bool flagged = false; // marked as a repeat by Qt
    };
    const auto P = QEvent::KeyPress;
    const auto R = QEvent::KeyRelease;
    struct Case {
        const char *what;
        std::vector<Key> keys;
        int places;     // market orders
        int cancels;    // cancel-alls
        int ticksDown;  // steps of "["
    };
    const Case cases[] = {
        {"X repeats: releases and presses stamped alike, no flag",
         {{P, 'b', 100}, {R, 'b', 700}, {P, 'b', 700}, {R, 'b', 733}, {P, 'b', 733}, {R, 'b', 766}, {P, 'b', 766},
          {R, 'b', 800}},
         1, 0, 0},
        {"repeats Qt found and flagged",
         {{P, 'b', 100}, {R, 'b', 700, true}, {P, 'b', 700, true}, {R, 'b', 733, true}, {P, 'b', 733, true},
          {R, 'b', 800}},
         1, 0, 0},
        {"repeats the platform flagged, presses only and without a time (each at the last press's address)",
         {{P, 'b', 0}, {P, 'b', 0, true}, {P, 'b', 0, true}, {P, 'b', 0, true}, {R, 'b', 0}},
         1, 0, 0},
        {"flagged repeats of x stamped like its press",
         {{P, 'x', 500}, {P, 'x', 500, true}, {P, 'x', 500, true}, {R, 'x', 600}},
         0, 1, 0},
        {"two taps, each stamped alike (a fast synthetic typist)",
         {{P, 'b', 100}, {R, 'b', 100}, {P, 'b', 100}, {R, 'b', 100}},
         2, 0, 0},
        {"two taps without a time", {{P, 'b', 0}, {R, 'b', 0}, {P, 'b', 0}, {R, 'b', 0}}, 2, 0, 0},
        {"two taps, the first's press and release either side of a tick and the next press on it (a fast "
         "synthetic typist)",
         {{P, 'x', 100}, {R, 'x', 101}, {P, 'x', 101}, {R, 'x', 101}},
         0, 2, 0},
        {"two quick taps", {{P, 'b', 100}, {R, 'b', 180}, {P, 'b', 260}, {R, 'b', 330}}, 2, 0, 0},
        {"x tapped while b is held",
         {{P, 'b', 100}, {P, 'x', 300}, {R, 'x', 380}, {R, 'b', 700}, {P, 'b', 700}, {R, 'b', 733}, {P, 'b', 733},
          {R, 'b', 800}, {P, 'x', 900}, {R, 'x', 950}},
         1, 2, 0},
        {"[ held steps on every repeat",
         {{P, '[', 100}, {R, '[', 700}, {P, '[', 700}, {R, '[', 733}, {P, '[', 733}, {R, '[', 766}, {P, '[', 766},
          {R, '[', 790}},
         0, 0, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FilteredDesk fd;
        Window win;
        const double price = fd.m->limitPrice();
        QWidget *focus = win.focus(win.button);
        for (const Key &k : c.keys) {
            const int code = QChar::fromLatin1(k.ch).toUpper().unicode(); // Qt's key codes of printable ASCII
            const QString text(QChar::fromLatin1(k.ch));
            const quint32 scan = quint32(code & 0xff) + 8;
            if (k.type == P) {
                QKeyEvent override(QEvent::ShortcutOverride, code, Qt::NoModifier, scan, 0, 0, text, k.flagged);
                override.setTimestamp(k.at);
                QApplication::sendEvent(focus, &override);
            }
            QKeyEvent event(k.type, code, Qt::NoModifier, scan, 0, 0, text, k.flagged);
            event.setTimestamp(k.at);
            QApplication::sendEvent(win.w.windowHandle(), &event);
        }
        spinUntil([&] { return fd.venue->count(Op::place) >= c.places && fd.venue->count(Op::cancelAll) >= c.cancels; });
        drainEvents();
        EXPECT_EQ(fd.venue->count(Op::place), c.places);
        EXPECT_EQ(fd.venue->count(Op::cancelAll), c.cancels);
        EXPECT_DOUBLE_EQ(fd.m->limitPrice(), price - c.ticksDown * fd.m->instrument().tickSize);
    }
}

TEST(KeyFilter, StoppedDeskLetsKeysThrough)
{
    FilteredDesk fd;
    Window win;
    EXPECT_TRUE(fd.filter->isInstalled());
    fd.m->stop();
    EXPECT_FALSE(fd.filter->isInstalled());
    QTest::keyClick(win.focus(win.button), 'b');
    QTest::keyClick(win.button, Qt::Key_Escape);
    drainEvents();
    EXPECT_EQ(fd.newCalls(), 0);
}
