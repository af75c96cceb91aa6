// Keys on the real desk: the application object's main window with its menu bar, the key sheet
// and the settings window, keys typed as the window system delivers them. Text fields keep every
// key, open menus and drop-down lists own theirs, the key sheet opens ready for typing, labels
// show outside text as written, and closing the main window ends the application.

#include "DeskAppSupport.h"
#include "ShellTestSupport.h"
#include "app/HotkeyCases.h"
#include "views/shell/KeyFilter.h"
#include "views/kit/Controls.h"
#include "views/kit/Theme.h"
#include "views/shell/BrinmoralApp.h"
#include "views/shell/SheetBinding.h"
#include "views/shell/TradingDeskView.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QCheckBox>
#include <QStyle>
#include <QWindow>

using namespace vellandor;
using namespace vellandor::test;

namespace {

// The application object over fakes, shown and started in live mode on a connected fake venue
// with one resting order a side, and no confirmation before live orders.
struct LiveShell {
    Desk d;
    std::unique_ptr<BrinmoralApp> app;
    AppModel *m = nullptr;
    FakeExchangePtr venue;
    int calls = 0;

    LiveShell()
    {
        darkLook();
        d.saveKeys(ExchangeID::bybit);
        BrinmoralAppServices s;
        s.model = d.services();
        s.keychain = d.keychain;
        s.settings = d.settings;
        app = std::make_unique<BrinmoralApp>(s);
        app->show();
        EXPECT_TRUE(QTest::qWaitForWindowActive(app->mainWindow()));
        m = &app->model();
        AppModel &model = *m;
        goLive(model, d);
        venue = d.last();
        venue->state().ticker.last = 95000;
        venue->state().book = OrderBook{{lvl(94999, 1)}, {lvl(95001, 1)}, 0};
        venue->state().orders = {venueOrder("bid-1", Side::buy, 94000), venueOrder("ask-1", Side::sell, 96000)};
        EXPECT_TRUE(spinUntil([&] { return model.orders().size() == 2 && !model.book().bids.empty(); }));
        model.setOrderType(OrderType::limit);
        model.setLimitPrice(95000);
        model.setQty(0.01);
        calls = tradingCalls(*venue);
    }

    int newCalls() const { return tradingCalls(*venue) - calls; }
    // Lets every started order task reach the venue before counting.
    void settle() const
    {
        passesOf(venue, 3);
        drainEvents();
    }
};

// Every key of the hotkey map, Escape last, as characters for a text field.
QString hotkeyText()
{
    QString out;
    for (const HotkeyCase &c : hotkeyCases())
        if (c.ascii)
            out.append(QLatin1Char(c.ascii));
    return out;
}

// Types through the window system into `window`, as a keyboard would: shortcut override first,
// then the key press to the window's focus widget or its open popup.
void typeInto(QWidget *window, const QString &text)
{
    for (QChar ch : text)
        QTest::keyClick(window->windowHandle(), ch.toLatin1());
}

void pressKey(QWidget *window, Qt::Key key)
{
    QTest::keyClick(window->windowHandle(), key);
}

// A key held down as an X server delivers it: the press, then for every repeat a release and a
// press stamped with the same server time and no repeat flag (Qt flags them only when it finds the
// press already queued behind the release, which a busy machine defeats), then the last release.
// Each press goes through the window to its focus widget, shortcut override first. The events
// carry the server's key code, as X events do.
void holdKey(QWidget *window, int key, const QString &text, int repeats)
{
    static quint64 serverTime = 1'000'000; // milliseconds, as the server counts them
    const quint32 keyCode = quint32(key & 0xff) + 8;
    QWindow *handle = window->windowHandle();
    const auto deliver = [&](QEvent::Type type, quint64 at) {
        if (type == QEvent::KeyPress) {
            QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : window;
            QKeyEvent override(QEvent::ShortcutOverride, key, Qt::NoModifier, keyCode, 0, 0, text);
            override.setTimestamp(at);
            QApplication::sendEvent(target, &override);
        }
        QKeyEvent event(type, key, Qt::NoModifier, keyCode, 0, 0, text);
        event.setTimestamp(at);
        QApplication::sendEvent(handle, &event);
    };
    serverTime += 1000;
    deliver(QEvent::KeyPress, serverTime);
    serverTime += 600; // the server's delay before the first repeat
    for (int i = 0; i < repeats; ++i) {
        deliver(QEvent::KeyRelease, serverTime);
        QCoreApplication::processEvents(); // the release handled before its press arrives
        deliver(QEvent::KeyPress, serverTime);
        serverTime += 33;
    }
    deliver(QEvent::KeyRelease, serverTime);
}

int keyOf(char ascii)
{
    return QChar::fromLatin1(ascii).toUpper().unicode(); // Qt's key codes of printable ASCII
}

bool focusOn(QWidget *widget)
{
    widget->activateWindow();
    widget->setFocus(Qt::OtherFocusReason);
    return spinUntil([&] { return QApplication::focusWidget() == widget; });
}

} // namespace

TEST(DeskKeys, TextFieldsOfTheWindowTheKeySheetAndTheSettingsKeepEveryKey)
{
    LiveShell s;
    AppModel &m = *s.m;
    const QString typed = hotkeyText();

    // The ticket's price field in the main window.
    auto *price = child<QLineEdit>(s.app->desk(), "ticketPrice");
    ASSERT_TRUE(price && price->isVisible());
    ASSERT_TRUE(focusOn(price));
    const QString priceBefore = price->text();
    price->clear();
    typeInto(s.app->mainWindow(), typed);
    EXPECT_EQ(price->text(), typed);
    EXPECT_EQ(QApplication::focusWidget(), price);
    // Escape is the field's too: it puts the figure back and hands the keyboard back.
    pressKey(s.app->mainWindow(), Qt::Key_Escape);
    EXPECT_EQ(price->text(), priceBefore);
    EXPECT_NE(QApplication::focusWidget(), price);

    // The key sheet's key field, Escape last: it closes the sheet and cancels nothing.
    m.setShowKeys(true);
    QDialog *sheet = s.app->desk()->keysSheet()->dialog();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    auto *key = child<QLineEdit>(sheet, "keys.apiKey");
    ASSERT_TRUE(focusOn(key));
    typeInto(sheet, typed);
    EXPECT_EQ(key->text(), typed);
    pressKey(sheet, Qt::Key_Escape);

    // The settings window's daily-loss field.
    s.app->openSettings();
    QWidget *settings = s.app->settingsWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(settings));
    auto *loss = child<QLineEdit>(settings, "settings.riskDailyLoss");
    ASSERT_TRUE(focusOn(loss));
    const QString lossBefore = loss->text();
    loss->clear();
    typeInto(settings, typed);
    EXPECT_EQ(loss->text(), typed);
    pressKey(settings, Qt::Key_Escape);
    EXPECT_EQ(loss->text(), lossBefore);

    s.settle();
    EXPECT_EQ(s.newCalls(), 0);
    EXPECT_EQ(m.orders().size(), 2u);
    EXPECT_EQ(m.orderType(), OrderType::limit) << "t never armed the trigger";
    EXPECT_FALSE(m.showHotkeys());
    EXPECT_DOUBLE_EQ(m.qty(), 0.01);
}

TEST(DeskKeys, OpenMenusAndDropDownsOwnTheirKeys)
{
    LiveShell s;
    AppModel &m = *s.m;
    QMainWindow *main = s.app->mainWindow();

    // The Trade menu, opened from the menu bar: "b" places nothing, Escape closes it and
    // cancels nothing; the menu bar then holds the keys until Escape hands them back.
    QMenuBar *bar = main->menuBar();
    QMenu *trade = s.app->tradeMenu();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(trade->menuAction()).center());
    ASSERT_TRUE(spinUntil([&] { return trade->isVisible(); }));
    typeInto(main, QStringLiteral("bx"));
    pressKey(main, Qt::Key_Escape);
    EXPECT_TRUE(spinUntil([&] { return !trade->isVisible(); }));
    pressKey(main, Qt::Key_Escape);
    EXPECT_TRUE(spinUntil([&] { return QApplication::focusWidget() != bar; }));

    // The language picker's list.
    auto *picker = child<QPushButton>(s.app->desk(), "languagePicker");
    auto *languages = child<QMenu>(s.app->desk(), "languageMenu");
    QTest::mouseClick(picker, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return languages->isVisible(); }));
    typeInto(main, QStringLiteral("b"));
    pressKey(main, Qt::Key_Escape);
    EXPECT_TRUE(spinUntil([&] { return !languages->isVisible(); }));
    EXPECT_EQ(m.language(), AppLanguage::en);

    // A combo box's drop-down list in the settings window.
    s.app->openSettings();
    QWidget *settings = s.app->settingsWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(settings));
    auto *combo = child<QComboBox>(settings, "settings.language");
    const int chosen = combo->currentIndex();
    combo->showPopup();
    ASSERT_TRUE(spinUntil([&] { return QApplication::activePopupWidget() != nullptr; }));
    typeInto(settings, QStringLiteral("b"));
    pressKey(settings, Qt::Key_Escape);
    EXPECT_TRUE(spinUntil([&] { return QApplication::activePopupWidget() == nullptr; }));
    EXPECT_EQ(combo->currentIndex(), chosen);
    EXPECT_EQ(m.language(), AppLanguage::en);

    s.settle();
    EXPECT_EQ(s.newCalls(), 0);
    EXPECT_EQ(m.orders().size(), 2u);

    // With every popup closed the desk has its keys again: one press, one cancel of all.
    main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main));
    ASSERT_TRUE(focusOn(s.app->desk()));
    pressKey(main, Qt::Key_Escape);
    ASSERT_TRUE(spinUntil([&] { return s.venue->count(Op::cancelAll) == 1; }));
    s.settle();
    EXPECT_EQ(s.newCalls(), 1);
}

TEST(DeskKeys, AHeldKeySendsClosesOrCancelsOncePerPress)
{
    for (const HotkeyCase &c : hotkeyCases()) {
        if (c.venueCalls == 0)
            continue;
        SCOPED_TRACE(c.ascii ? std::string(1, c.ascii) : std::string("Escape"));
        LiveShell s;
        ASSERT_TRUE(focusOn(s.app->desk()));
        const Before was = before(*s.m);
        if (c.ascii)
            holdKey(s.app->mainWindow(), keyOf(c.ascii), QString(QChar::fromLatin1(c.ascii)), 6);
        else
            holdKey(s.app->mainWindow(), c.key, QString(QChar(0x1b)), 6);
        spinUntil([&] { return s.newCalls() >= c.venueCalls; });
        s.settle();
        EXPECT_EQ(s.newCalls(), c.venueCalls);
        c.check(was, *s.m, *s.venue);
    }
}

TEST(DeskKeys, EachPhysicalPressOfAHeldKeyActsAgain)
{
    LiveShell s;
    ASSERT_TRUE(focusOn(s.app->desk()));
    for (int press = 1; press <= 3; ++press) {
        holdKey(s.app->mainWindow(), Qt::Key_B, QStringLiteral("b"), 4);
        EXPECT_TRUE(spinUntil([&] { return s.venue->count(Op::place) >= press; }));
    }
    s.settle();
    EXPECT_EQ(s.venue->count(Op::place), 3);
    for (const OrderRequest &r : placed(*s.venue)) {
        EXPECT_EQ(r.side, Side::buy);
        EXPECT_EQ(r.type, OrderType::market);
        EXPECT_DOUBLE_EQ(r.qty, 0.01);
    }
}

TEST(DeskKeys, HeldStepKeysRepeat)
{
    LiveShell s;
    AppModel &m = *s.m;
    ASSERT_TRUE(focusOn(s.app->desk()));
    const double tick = m.instrument().tickSize;
    holdKey(s.app->mainWindow(), Qt::Key_BracketLeft, QStringLiteral("["), 3);
    EXPECT_DOUBLE_EQ(m.limitPrice(), 95000 - 4 * tick);
    holdKey(s.app->mainWindow(), Qt::Key_BracketRight, QStringLiteral("]"), 5);
    EXPECT_DOUBLE_EQ(m.limitPrice(), 95000 + 2 * tick);
    holdKey(s.app->mainWindow(), Qt::Key_Equal, QStringLiteral("="), 2);
    EXPECT_DOUBLE_EQ(m.qty(), 0.08);
    holdKey(s.app->mainWindow(), Qt::Key_Minus, QStringLiteral("-"), 1);
    EXPECT_DOUBLE_EQ(m.qty(), 0.02);
    s.settle();
    EXPECT_EQ(s.newCalls(), 0);
}

TEST(DeskKeys, AStepperTakesTypedDigitsAndReturnHandsTheKeyboardBack)
{
    LiveShell s;
    AppModel &m = *s.m;
    m.setTrailTPEnabled(true);
    m.setTrailSLEnabled(true);
    s.app->openSettings();
    QWidget *settings = s.app->settingsWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(settings));
    struct Case {
        QWidget *window;
        const char *name;
        const char *typed;
        const char *errorLine;
        std::function<double()> value;
        Qt::Key cancelKey; // pressed once the figure is taken: it cancels all at once
    };
    QWidget *main = s.app->mainWindow();
    const Case cases[] = {
        {main, "ticketLeverage", "20", "ticketLeverageError", [&] { return double(m.leverage()); }, Qt::Key_X},
        {main, "ticketTrailTPTicks", "50", "ticketTrailError", [&] { return double(m.trailTPTicks()); }, Qt::Key_Escape},
        {main, "ticketTrailSLTicks", "45", "ticketTrailError", [&] { return double(m.trailSLTicks()); }, Qt::Key_X},
        {main, "ticketLadderLevels", "7", "ticketLadderError", [&] { return double(m.ladderLevels()); }, Qt::Key_X},
        {main, "ticketLadderTicks", "13", "ticketLadderError", [&] { return double(m.ladderTicks()); }, Qt::Key_Escape},
        {settings, "settings.leverage", "15", "settings.leverageError", [&] { return double(m.leverage()); }, Qt::Key_X},
        {settings, "settings.riskMaxLosses", "5", "settings.riskMaxLossesError",
         [&] { return double(m.risk().maxConsecutiveLosses()); }, Qt::Key_Escape},
    };
    int cancels = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(c.window));
        auto *stepper = child<Stepper>(c.window, c.name);
        ASSERT_TRUE(stepper && stepper->isEnabled());
        const double was = c.value();
        // A click on the figure puts the keyboard in it, as in any field.
        QTest::mouseClick(stepper->field(), Qt::LeftButton, {}, stepper->field()->rect().center());
        ASSERT_TRUE(spinUntil([&] { return QApplication::focusWidget() == stepper->field(); }));
        // Letters and Escape are the field's: refused with the line saying why, then put back,
        // the keyboard staying for correction.
        stepper->field()->selectAll();
        typeInto(c.window, QStringLiteral("bsx"));
        pressKey(c.window, Qt::Key_Return);
        auto *line = child<QLabel>(c.window, c.errorLine);
        EXPECT_TRUE(line->isVisible());
        EXPECT_EQ(line->text(), m.t(QStringLiteral("error.notNumber")));
        EXPECT_EQ(QApplication::focusWidget(), stepper->field());
        // Escape puts the value back and hands the keyboard back (it cancels nothing itself).
        pressKey(c.window, Qt::Key_Escape);
        EXPECT_FALSE(line->isVisible());
        EXPECT_NE(QApplication::focusWidget(), stepper->field());
        EXPECT_EQ(c.value(), was);
        EXPECT_EQ(s.venue->count(Op::cancelAll), cancels);
        // Digits and Return: the figure is taken and the keyboard goes back to the desk.
        QTest::mouseClick(stepper->field(), Qt::LeftButton, {}, stepper->field()->rect().center());
        ASSERT_TRUE(spinUntil([&] { return QApplication::focusWidget() == stepper->field(); }));
        stepper->field()->selectAll();
        typeInto(c.window, QString::fromLatin1(c.typed));
        pressKey(c.window, Qt::Key_Return);
        EXPECT_EQ(c.value(), QString::fromLatin1(c.typed).toDouble()) << stepper->error().toStdString();
        EXPECT_EQ(stepper->value(), QString::fromLatin1(c.typed).toDouble());
        EXPECT_NE(QApplication::focusWidget(), stepper->field());
        EXPECT_FALSE(KeyFilter::isTextField(QApplication::focusWidget()));
        // So the next x or Escape cancels the working orders.
        pressKey(c.window, c.cancelKey);
        ++cancels;
        EXPECT_TRUE(spinUntil([&] { return s.venue->count(Op::cancelAll) == cancels; }));
        EXPECT_EQ(c.value(), QString::fromLatin1(c.typed).toDouble());
    }
    s.settle();
    EXPECT_EQ(s.newCalls(), cancels);
    EXPECT_DOUBLE_EQ(m.qty(), 0.01) << "no digit reached the size presets";
}

// A trading button acts on the click alone: it never keeps the keyboard, so a Space or Return
// pressed afterwards (the pointer gone elsewhere) never presses it again.
TEST(DeskKeys, SpaceAndReturnAfterAClickOnATradingButtonSendNothing)
{
    LiveShell s;
    AppModel &m = *s.m;
    QWidget *main = s.app->mainWindow();
    QWidget *desk = s.app->desk();
    ASSERT_TRUE(focusOn(desk));
    struct Case {
        OrderType type;
        const char *button;
        Op op;
    };
    const Case cases[] = {
        {OrderType::market, "ticketBuy", Op::place},
        {OrderType::limit, "ticketBuy", Op::place},
        {OrderType::limit, "ticketSell", Op::place},
        {OrderType::limit, "ticketCancelAll", Op::cancelAll},
        {OrderType::limit, "ticketBuyLadder", Op::place},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.button) + " " + rawValue(c.type).toStdString());
        m.setOrderType(c.type);
        auto *button = child<QAbstractButton>(desk, c.button);
        ASSERT_TRUE(button && button->isVisible() && button->isEnabled());
        const int before = s.venue->count(c.op);
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        ASSERT_TRUE(spinUntil([&] { return s.venue->count(c.op) > before; }));
        s.settle();
        const int once = s.venue->count(c.op);
        QTest::mouseMove(desk, QPoint(2, 2)); // the pointer leaves the button
        EXPECT_NE(QApplication::focusWidget(), button);
        pressKey(main, Qt::Key_Space);
        pressKey(main, Qt::Key_Return);
        pressKey(main, Qt::Key_Enter);
        s.settle();
        EXPECT_EQ(s.venue->count(c.op), once) << "a key pressed the button again";
    }
    // No button or check box of the desk window takes the keyboard on a click: the ticket's, the
    // depth's, the toolbar's, the status bar's and the banner's act on the click only.
    QStringList keeping;
    for (QAbstractButton *b : main->findChildren<QAbstractButton *>())
        if (b->focusPolicy() != Qt::NoFocus)
            keeping << b->objectName() + QLatin1Char('/') + QString::fromLatin1(b->metaObject()->className());
    EXPECT_TRUE(keeping.isEmpty()) << keeping.join(QStringLiteral(", ")).toStdString();
}

// A figure typed into a field and taken with Return hands the keyboard back: the desk's next x or
// Escape cancels the working orders and lands in no field. A refused figure keeps the keyboard for
// correction, with its line.
TEST(DeskKeys, ReturnInANumberFieldTakesTheFigureAndHandsTheKeyboardBack)
{
    LiveShell s;
    AppModel &m = *s.m;
    QWidget *main = s.app->mainWindow();
    QWidget *desk = s.app->desk();
    struct Case {
        const char *field;
        const char *typed;
        std::function<bool()> taken;
        const char *refused; // a text the field refuses, or null
        const char *errorLine;
        Qt::Key cancelKey;
    };
    const Case cases[] = {
        {"ticketQty", "0.02", [&] { return m.qty() == 0.02; }, "abc", "ticketQtyError", Qt::Key_X},
        {"ticketPrice", "95010", [&] { return m.limitPrice() == 95010; }, "-5", "ticketPriceError", Qt::Key_Escape},
        {"ticketTP", "96000", [&] { return m.takeProfitText().startsWith(QStringLiteral("96000")); }, nullptr, nullptr,
         Qt::Key_X},
        {"ticketSL", "94000", [&] { return m.stopLossText().startsWith(QStringLiteral("94000")); }, nullptr, nullptr,
         Qt::Key_Escape},
    };
    int cancels = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.field);
        auto *field = child<QLineEdit>(desk, c.field);
        ASSERT_TRUE(field && field->isVisible() && field->isEnabled());
        QTest::mouseClick(field, Qt::LeftButton, {}, field->rect().center());
        ASSERT_TRUE(spinUntil([&] { return QApplication::focusWidget() == field; }));
        if (c.refused) {
            field->selectAll();
            typeInto(main, QString::fromLatin1(c.refused));
            pressKey(main, Qt::Key_Return);
            EXPECT_EQ(QApplication::focusWidget(), field) << "a refused figure let the keyboard go";
            EXPECT_TRUE(child<QLabel>(desk, c.errorLine)->isVisible());
        }
        field->selectAll();
        typeInto(main, QString::fromLatin1(c.typed));
        pressKey(main, Qt::Key_Return);
        EXPECT_TRUE(c.taken());
        EXPECT_NE(QApplication::focusWidget(), field);
        EXPECT_FALSE(KeyFilter::isTextField(QApplication::focusWidget()));
        if (c.errorLine) {
            EXPECT_FALSE(child<QLabel>(desk, c.errorLine)->isVisible());
        }
        const QString shown = field->text();
        pressKey(main, c.cancelKey);
        ++cancels;
        EXPECT_TRUE(spinUntil([&] { return s.venue->count(Op::cancelAll) == cancels; }));
        EXPECT_EQ(field->text(), shown) << "the key went into the field";
    }
    EXPECT_EQ(child<QLineEdit>(desk, "ticketQty")->text(), QStringLiteral("0.020"));
    s.settle();
    EXPECT_EQ(s.newCalls(), cancels);
}

// Escape in a field puts the figure it had back and hands the keyboard back, cancelling nothing;
// the next Escape (or x) cancels as anywhere else on the desk.
TEST(DeskKeys, EscapeInAFieldPutsTheFigureBackThenTheNextEscapeCancels)
{
    LiveShell s;
    AppModel &m = *s.m;
    QWidget *main = s.app->mainWindow();
    QWidget *desk = s.app->desk();
    m.setTakeProfitText(QStringLiteral("96500"));
    struct Case {
        QWidget *field; // what takes the keyboard
        const char *typed;
        std::function<QString()> figure; // what the model holds
        Qt::Key nextKey;
    };
    auto *leverage = child<Stepper>(desk, "ticketLeverage");
    const Case cases[] = {
        {child<QLineEdit>(desk, "ticketQty"), "0.5", [&] { return QString::number(m.qty()); }, Qt::Key_Escape},
        {child<QLineEdit>(desk, "ticketPrice"), "abc", [&] { return QString::number(m.limitPrice()); }, Qt::Key_X},
        {child<QLineEdit>(desk, "ticketTP"), "97000", [&] { return m.takeProfitText(); }, Qt::Key_Escape},
        {leverage->field(), "33", [&] { return QString::number(m.leverage()); }, Qt::Key_Escape},
    };
    int cancels = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.field->objectName().toStdString());
        auto *edit = qobject_cast<QLineEdit *>(c.field);
        ASSERT_TRUE(edit);
        QTest::mouseClick(c.field, Qt::LeftButton, {}, c.field->rect().center());
        ASSERT_TRUE(spinUntil([&] { return QApplication::focusWidget() == c.field; }));
        drainEvents();
        const QString textBefore = edit->text();
        const QString figureBefore = c.figure();
        edit->selectAll();
        typeInto(main, QString::fromLatin1(c.typed));
        ASSERT_NE(edit->text(), textBefore);
        pressKey(main, Qt::Key_Escape);
        s.settle();
        EXPECT_EQ(s.venue->count(Op::cancelAll), cancels) << "Escape in the field cancelled";
        EXPECT_NE(QApplication::focusWidget(), c.field);
        EXPECT_FALSE(KeyFilter::isTextField(QApplication::focusWidget()));
        EXPECT_EQ(c.figure(), figureBefore);
        EXPECT_TRUE(edit->text() == textBefore || c.field == leverage->field()) << edit->text().toStdString();
        EXPECT_FALSE(edit->text().endsWith(QString::fromLatin1(c.typed))) << "the typed figure stayed";
        pressKey(main, c.nextKey);
        ++cancels;
        EXPECT_TRUE(spinUntil([&] { return s.venue->count(Op::cancelAll) == cancels; }));
    }
    EXPECT_EQ(leverage->text(), QString::number(m.leverage()) + QStringLiteral("x"));
    s.settle();
    EXPECT_EQ(s.newCalls(), cancels);
}

TEST(DeskKeys, DigitsTypedAfterAClickOnADisabledFieldChangeNoSize)
{
    LiveShell s;
    AppModel &m = *s.m;
    QWidget *main = s.app->mainWindow();
    QWidget *desk = s.app->desk();
    m.setTrailSLEnabled(false);
    auto *trailTP = child<Stepper>(desk, "ticketTrailTPTicks");
    auto *trailSL = child<Stepper>(desk, "ticketTrailSLTicks");
    auto *tp = child<QLineEdit>(desk, "ticketTP");
    struct Case {
        const char *what;
        std::function<void()> arrange;
        QWidget *clicked;
        QPoint at;
        const char *typed;
        const char *reason;
    };
    const Case cases[] = {
        {"the trailing take-profit stepper while Trail TP is off", [&] { m.setTrailTPEnabled(false); },
         trailTP->field(), trailTP->field()->rect().center(), "50", "ticket.trailTPOff"},
        {"the trailing stop-loss stepper's minus while Trail SL is off", [&] { m.setTrailSLEnabled(false); },
         trailSL->decrementButton(), trailSL->decrementButton()->rect().center(), "3-", "ticket.trailSLOff"},
        {"the take-profit field while Trail TP is on", [&] { m.setTrailTPEnabled(true); }, tp, QPoint(8, 8), "12.5",
         "ticket.tpOffTrail"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        ASSERT_TRUE(spinUntil([&] { return !c.clicked->isEnabled(); }));
        ASSERT_TRUE(focusOn(desk));
        const int presetsBefore = s.newCalls();
        QTest::mouseClick(c.clicked, Qt::LeftButton, {}, c.at);
        // The field says why it is off, at once, in the desk's language.
        EXPECT_TRUE(spinUntil([&] { return QToolTip::isVisible(); }));
        EXPECT_EQ(QToolTip::text(), m.t(QString::fromLatin1(c.reason)));
        typeInto(main, QString::fromLatin1(c.typed));
        drainEvents();
        EXPECT_DOUBLE_EQ(m.qty(), 0.01) << "a digit picked a size preset or stepped the size";
        EXPECT_EQ(s.newCalls(), presetsBefore);
        // Any other key has the desk's meaning again: x cancels, and digits after it are presets.
        typeInto(main, QStringLiteral("x"));
        EXPECT_TRUE(spinUntil([&] { return s.newCalls() == presetsBefore + 1; }));
        typeInto(main, QStringLiteral("2"));
        EXPECT_DOUBLE_EQ(m.qty(), m.sizePresets().at(1));
        m.setQty(0.01);
    }
    saveGrab(main, QStringLiteral("disabled-field-clicked"));
    // Each says why in every language.
    for (AppLanguage language : allCases<AppLanguage>()) {
        m.setLanguage(language);
        EXPECT_EQ(trailSL->field()->toolTip(), m.t(QStringLiteral("ticket.trailSLOff")));
        EXPECT_EQ(tp->toolTip(), m.t(QStringLiteral("ticket.tpOffTrail")));
        EXPECT_FALSE(tp->toolTip().isEmpty());
    }
    m.setLanguage(AppLanguage::en);
    // An enabled field says nothing of the sort.
    m.setTrailTPEnabled(false);
    m.setTrailSLEnabled(true);
    EXPECT_TRUE(spinUntil([&] { return tp->isEnabled() && trailSL->isEnabled(); }));
    EXPECT_TRUE(tp->toolTip().isEmpty());
    EXPECT_NE(trailSL->field()->toolTip(), m.t(QStringLiteral("ticket.trailSLOff")));
}

TEST(DeskKeys, ACheckBoxTakesClicksOnItsBoxAndCaptionOnly)
{
    LiveShell s;
    AppModel &m = *s.m;
    QWidget *desk = s.app->desk();
    QWidget *main = s.app->mainWindow();
    // The trader types a price and, still in the field, clicks right of "Reduce only"; then b.
    auto *price = child<QLineEdit>(desk, "ticketPrice");
    ASSERT_TRUE(focusOn(price));
    price->selectAll();
    typeInto(main, QStringLiteral("95010"));
    auto *reduceOnly = child<QCheckBox>(desk, "ticketReduceOnly");
    const int captionEnd = reduceOnly->style()->pixelMetric(QStyle::PM_IndicatorWidth)
                           + reduceOnly->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing)
                           + reduceOnly->fontMetrics().horizontalAdvance(reduceOnly->text());
    ASSERT_GT(reduceOnly->width(), captionEnd + 40) << "the row leaves no room right of the caption";
    QTest::mouseClick(reduceOnly, Qt::LeftButton, {}, QPoint(captionEnd + 30, reduceOnly->height() / 2));
    EXPECT_FALSE(m.reduceOnly());
    EXPECT_EQ(QApplication::focusWidget(), price);
    typeInto(main, QStringLiteral("b"));
    s.settle();
    EXPECT_EQ(s.newCalls(), 0);
    EXPECT_EQ(price->text(), QStringLiteral("95010b"));
    price->setText(QStringLiteral("95010"));

    // Every check box of the desk, its sheets and windows: the empty rest of its row is
    // background; the box and the caption toggle it.
    m.setShowKeys(true);
    ASSERT_TRUE(spinUntil([&] { return s.app->desk()->keysSheet()->dialog() != nullptr; }));
    QWidget *keys = s.app->desk()->keysSheet()->dialog();
    s.app->openSettings();
    std::vector<QCheckBox *> boxes;
    for (QWidget *window : {main, keys, s.app->settingsWindow()}) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        for (QCheckBox *box : window->findChildren<QCheckBox *>())
            if (box->isVisible())
                boxes.push_back(box);
    }
    EXPECT_GE(boxes.size(), 8u);
    int roomy = 0;
    for (QCheckBox *box : boxes) {
        SCOPED_TRACE(box->objectName().toStdString() + " " + box->text().toStdString());
        box->window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(box->window()));
        const int end = box->style()->pixelMetric(QStyle::PM_IndicatorWidth)
                        + box->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing)
                        + box->fontMetrics().horizontalAdvance(box->text());
        const bool was = box->isChecked();
        if (box->width() > end + 12) {
            ++roomy;
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() - 4, box->height() / 2));
            EXPECT_EQ(box->isChecked(), was) << "a click right of the caption toggled it";
        }
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(end - 4, box->height() / 2));
        EXPECT_NE(box->isChecked(), was) << "a click on the caption did not toggle it";
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(4, box->height() / 2));
        EXPECT_EQ(box->isChecked(), was) << "a click on the box did not toggle it back";
    }
    EXPECT_GE(roomy, 3);
    s.settle();
    EXPECT_EQ(s.newCalls(), 0);
}

TEST(DeskKeys, ABareAltTapLeavesTheDeskKeysWorking)
{
    LiveShell s;
    QMainWindow *main = s.app->mainWindow();
    ASSERT_TRUE(focusOn(s.app->desk()));
    pressKey(main, Qt::Key_Alt);
    drainEvents();
    EXPECT_NE(QApplication::focusWidget(), main->menuBar());
    typeInto(main, QStringLiteral("x"));
    EXPECT_TRUE(spinUntil([&] { return s.venue->count(Op::cancelAll) == 1; }));
    s.settle();
    EXPECT_EQ(s.newCalls(), 1);
}

TEST(DeskKeys, AClickOnABackgroundOrADisabledControlKeepsTheFieldFocused)
{
    LiveShell s;
    AppModel &m = *s.m;
    QWidget *desk = s.app->desk();
    auto *price = child<QLineEdit>(desk, "ticketPrice");
    ASSERT_TRUE(focusOn(price));
    // Empty points: the ticket's content between its controls (its margin and the gaps between
    // rows), the ticket's card around it, and a caption label.
    std::vector<std::pair<QWidget *, QPoint>> spots;
    auto *content = child<QWidget>(desk, "ticketContent");
    auto *card = child<QWidget>(desk, "ticketView");
    spots.emplace_back(content, QPoint(4, 4));
    spots.emplace_back(content, QPoint(content->width() / 2, 5));
    spots.emplace_back(card, QPoint(3, card->height() / 2));
    spots.emplace_back(child<QWidget>(desk, "ticketTypeLabel"), QPoint(2, 2));
    for (auto [host, at] : spots)
        ASSERT_TRUE(host->childAt(at) == nullptr || qobject_cast<QLabel *>(host->childAt(at)))
            << host->objectName().toStdString() << " has a control at the spot";
    ASSERT_FALSE(spots.empty());
    // A disabled control: the trailing stepper while its toggle is off.
    m.setTrailTPEnabled(false);
    auto *trail = child<QWidget>(desk, "ticketTrailTPTicks");
    ASSERT_TRUE(spinUntil([&] { return !trail->isEnabled(); }));
    spots.emplace_back(trail, trail->rect().center());
    for (auto [host, at] : spots) {
        SCOPED_TRACE(host->objectName().toStdString());
        QTest::mouseClick(host, Qt::LeftButton, {}, at);
        EXPECT_EQ(QApplication::focusWidget(), price);
    }
    s.settle();
    EXPECT_EQ(s.newCalls(), 0);
}

TEST(DeskKeys, MenusNameTheHotkeysButOnlyTheKeyFilterActsOnThem)
{
    LiveShell s;
    const std::pair<const char *, QKeySequence> table[] = {
        {"trade.marketBuy", QKeySequence(Qt::Key_B)},     {"trade.marketSell", QKeySequence(Qt::Key_S)},
        {"trade.joinBid", QKeySequence(Qt::Key_Q)},       {"trade.joinAsk", QKeySequence(Qt::Key_W)},
        {"trade.liftOffer", QKeySequence(Qt::Key_E)},     {"trade.hitBid", QKeySequence(Qt::Key_R)},
        {"trade.closePosition", QKeySequence(Qt::Key_C)}, {"trade.cancelAll", QKeySequence(Qt::Key_Escape)},
        {"trade.cancelBid", QKeySequence(Qt::Key_Z)},     {"trade.cancelAsk", QKeySequence(Qt::Key_V)},
        {"trade.buyLadder", QKeySequence(Qt::Key_L)},     {"trade.sellLadder", QKeySequence(Qt::Key_K)},
        {"trade.hotkeys", QKeySequence(Qt::Key_Question)},
    };
    for (auto [name, hint] : table) {
        QAction *action = s.app->action(QString::fromLatin1(name));
        ASSERT_NE(action, nullptr) << name;
        EXPECT_EQ(BrinmoralApp::hint(action), hint) << name;
        // Shown in the menu's shortcut column, never registered as a shortcut of its own.
        EXPECT_EQ(action->text().section(QLatin1Char('\t'), 1), hint.toString(QKeySequence::NativeText)) << name;
        EXPECT_TRUE(action->shortcut().isEmpty()) << name;
    }
    saveGrab(s.app->tradeMenu(), QStringLiteral("trade-menu"));

    // A stopped desk: no hotkey acts, and no menu item acts behind it either.
    s.m->stop();
    ASSERT_TRUE(focusOn(s.app->desk()));
    typeInto(s.app->mainWindow(), QStringLiteral("bsx"));
    pressKey(s.app->mainWindow(), Qt::Key_Escape);
    drainEvents();
    EXPECT_EQ(s.newCalls(), 0);
}

TEST(DeskKeys, KeySheetOpensWithItsKeyFieldFocused)
{
    LiveShell s;
    AppModel &m = *s.m;
    QMainWindow *main = s.app->mainWindow();
    ASSERT_TRUE(focusOn(s.app->desk()));
    QTest::keyClick(main->windowHandle(), Qt::Key_K, Qt::ControlModifier);
    ASSERT_TRUE(spinUntil([&] { return s.app->desk()->keysSheet()->dialog() != nullptr; }));
    QDialog *sheet = s.app->desk()->keysSheet()->dialog();
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    auto *key = child<QLineEdit>(sheet, "keys.apiKey");
    ASSERT_TRUE(spinUntil([&] { return QApplication::focusWidget() == key; }));
    typeInto(sheet, QStringLiteral("bk"));
    EXPECT_EQ(key->text(), QStringLiteral("bk"));

    // After choosing another venue the typing goes on in that venue's key field.
    auto *picker = child<QComboBox>(sheet, "keys.exchange");
    ASSERT_TRUE(focusOn(picker));
    picker->setCurrentIndex(picker->findText(QStringLiteral("OKX")));
    emit picker->activated(picker->currentIndex());
    EXPECT_TRUE(spinUntil([&] { return QApplication::focusWidget() == key; }));
    typeInto(sheet, QStringLiteral("s"));
    EXPECT_EQ(key->text(), QStringLiteral("s"));

    s.settle();
    EXPECT_EQ(s.newCalls(), 0);

    // Outside its fields the sheet leaves the hotkeys working: x cancels all, once.
    ASSERT_TRUE(focusOn(child<QPushButton>(sheet, "keys.closeButton")));
    typeInto(sheet, QStringLiteral("x"));
    ASSERT_TRUE(spinUntil([&] { return s.venue->count(Op::cancelAll) == 1; }));
    s.settle();
    EXPECT_EQ(s.newCalls(), 1);
    EXPECT_TRUE(m.showKeys());
}

TEST(DeskKeys, LabelsShowOutsideTextAsWritten)
{
    LiveShell s;
    AppModel &m = *s.m;
    const QString markup = QStringLiteral("<b>x</b>");
    auto showsAsWritten = [&](QLabel *label) {
        if (!label)
            return false;
        // Plain text: the label's width is that of the eight characters, tags included.
        return label->textFormat() == Qt::PlainText && label->text().contains(markup)
               && label->sizeHint().width() >= label->fontMetrics().horizontalAdvance(markup);
    };

    m.setLastError(markup);
    auto *banner = child<QLabel>(s.app->desk(), "bannerText");
    ASSERT_TRUE(spinUntil([&] { return banner->isVisible(); }));
    EXPECT_TRUE(showsAsWritten(banner));
    saveGrab(s.app->mainWindow(), QStringLiteral("banner-markup"));

    m.setStatus(markup);
    EXPECT_TRUE(showsAsWritten(child<QLabel>(s.app->desk(), "statusText")));

    m.setShowKeys(true);
    QDialog *sheet = s.app->desk()->keysSheet()->dialog();
    ASSERT_NE(sheet, nullptr);
    for (QLabel *label : sheet->findChildren<QLabel *>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
}

TEST(DeskKeys, ClosingTheMainWindowQuitsAndStopsTheFeeds)
{
    LiveShell s;
    AppModel &m = *s.m;
    ASSERT_TRUE(s.app->keyFilter().isInstalled());
    // The application's own loop runs, as in the real program; a guard ends it if nothing does.
    bool quitByGuard = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        quitByGuard = true;
        QCoreApplication::quit();
    });
    guard.start(60000);
    QTimer::singleShot(0, s.app->mainWindow(), [&] { s.app->mainWindow()->close(); });
    QApplication::exec();
    EXPECT_FALSE(quitByGuard) << "closing the main window did not quit";
    EXPECT_FALSE(m.didStart());
    EXPECT_FALSE(s.app->keyFilter().isInstalled());
    for (const QString &slot : {AppModel::tickTaskSlot, AppModel::livePumpSlot, AppModel::candleTaskSlot,
                                AppModel::candlePollSlot, AppModel::watchPollSlot})
        EXPECT_FALSE(m.isLoopRunning(slot)) << slot.toStdString();
    EXPECT_TRUE(spinUntil([&] { return s.venue->count(Op::disconnect) >= 1; }));
}

TEST(DeskHalt, AHaltCancelsTheWorkingOpeningOrdersAtTheVenueAndTheBannerSaysSo)
{
    LiveShell s;
    AppModel &m = *s.m;
    s.venue->state().balance = Balance{QStringLiteral("USDT"), 1000, 1000, 0, 0, 0};
    ASSERT_TRUE(spinUntil([&] { return m.risk().lastWallet() == 1000.0; }));
    m.risk().resetSession(1000); // the day starts at this balance
    s.venue->state().balance.equity = 700; // a 300 loss against the 200 limit
    ASSERT_TRUE(spinUntil([&] { return s.venue->count(Op::cancel) == 2; }));
    auto *banner = child<QLabel>(s.app->desk(), "bannerText");
    const QString said = QStringLiteral("Risk halt: daily loss limit hit · opening orders cancelled: 2");
    EXPECT_TRUE(spinUntil([&] { return banner->isVisible() && banner->text() == said; })) << banner->text().toStdString();
    EXPECT_TRUE(spinUntil([&] { return m.orders().empty(); }));
    saveGrab(s.app->mainWindow(), QStringLiteral("halt-cancelled-live"));
}

TEST(DeskHalt, APaperHaltCancelsTheRestingLimitBeforeItCanFill)
{
    Desk d;
    darkLook();
    BrinmoralApp app(appServicesOf(d));
    app.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(app.mainWindow()));
    AppModel &m = app.model();
    ASSERT_TRUE(spinUntil([&] { return m.ticker().last > 0; }));
    const double last = m.ticker().last;
    m.setLimitPrice(roundToTick(last * 0.9, m.instrument().tickSize));
    m.limit(Side::buy);
    ASSERT_TRUE(spinUntil([&] { return m.orders().size() == 1; }));
    m.market(Side::buy); // its fee is a loss beyond the tiny limit below
    m.risk().setDailyLossLimit(1e-6);
    ASSERT_TRUE(spinUntil([&] { return m.risk().halted(); }));
    EXPECT_TRUE(m.orders().empty());
    auto *banner = child<QLabel>(app.desk(), "bannerText");
    EXPECT_TRUE(spinUntil([&] {
        return banner->isVisible()
               && banner->text() == QStringLiteral("Risk halt: daily loss limit hit · opening orders cancelled: 1");
    })) << banner->text().toStdString();
}
