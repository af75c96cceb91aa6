// The shared look and controls: the trading colours, the number font, the icons, the titled card,
// the side badge, the banner, the controlled segmented control, stepper and number field, and the
// row that stacks its controls when they do not fit side by side.

#include "app/DeskFixture.h"
#include "views/kit/Controls.h"
#include "views/kit/FitRow.h"
#include "views/kit/Theme.h"

#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace vellandor;
using namespace vellandor::test;

TEST(Kit, PaletteHoldsTheFiveColours)
{
    EXPECT_EQ(Palette::bid(), QColor::fromRgbF(0.196f, 0.843f, 0.294f));
    EXPECT_EQ(Palette::ask(), QColor::fromRgbF(1.0f, 0.271f, 0.227f));
    EXPECT_EQ(Palette::bidFill().rgb(), Palette::bid().rgb());
    EXPECT_NEAR(Palette::bidFill().alphaF(), 0.16, 0.005);
    EXPECT_EQ(Palette::askFill().rgb(), Palette::ask().rgb());
    EXPECT_NEAR(Palette::askFill().alphaF(), 0.16, 0.005);
    EXPECT_EQ(Palette::line().rgb(), QColor(Qt::white).rgb());
    EXPECT_NEAR(Palette::line().alphaF(), 0.08, 0.005);
    // Built once: the same object every time.
    EXPECT_EQ(&Palette::bid(), &Palette::bid());
    EXPECT_NEAR(Theme::secondary().alphaF(), Theme::secondaryAlpha, 0.005);
    EXPECT_NEAR(Theme::tertiary().alphaF(), Theme::tertiaryAlpha, 0.005);
    EXPECT_LT(Theme::tertiaryAlpha, Theme::secondaryAlpha);
}

TEST(Kit, MonoFontHasFixedWidthDigits)
{
    const QFont f = Theme::mono(11, QFont::Medium);
    EXPECT_EQ(f.pixelSize(), 11);
    EXPECT_TRUE(QFontInfo(f).fixedPitch());
    const QFontMetrics fm(f);
    EXPECT_EQ(fm.horizontalAdvance(QStringLiteral("1111.11")), fm.horizontalAdvance(QStringLiteral("8888.88")));
    // CJK text finds a glyph through the fallback families.
    EXPECT_TRUE(fm.inFontUcs4(U'A'));
    const QFont sans = Theme::sans(10, QFont::DemiBold);
    EXPECT_EQ(sans.pixelSize(), 10);
    EXPECT_EQ(sans.weight(), QFont::DemiBold);
}

TEST(Kit, IconsRenderTintedAndUnknownNamesGiveNothing)
{
    const QStringList names{QStringLiteral("chevron.down"), QStringLiteral("chevron.up.chevron.down"),
                            QStringLiteral("plus"), QStringLiteral("minus"), QStringLiteral("arrow.clockwise"),
                            QStringLiteral("rectangle.split.2x1"), QStringLiteral("star"),
                            QStringLiteral("star.fill"), QStringLiteral("star.slash"),
                            QStringLiteral("chart.line.uptrend.xyaxis"), QStringLiteral("safari"),
                            QStringLiteral("xmark"), QStringLiteral("keyboard"), QStringLiteral("key"),
                            QStringLiteral("gear"), QStringLiteral("checkmark"), QStringLiteral("tray")};
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(hasIcon(name));
        const QImage img = icon(name, Palette::ask()).pixmap(32, 32).toImage();
        ASSERT_FALSE(img.isNull());
        // Some pixels are drawn, and every drawn pixel has the tint's hue.
        int drawn = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QColor c = img.pixelColor(x, y);
                if (c.alpha() > 200) {
                    ++drawn;
                    // (premultiplied storage rounds a channel by a step or two)
                    EXPECT_NEAR(c.red(), Palette::ask().red(), 3);
                    EXPECT_NEAR(c.green(), Palette::ask().green(), 3);
                    EXPECT_NEAR(c.blue(), Palette::ask().blue(), 3);
                }
            }
        EXPECT_GT(drawn, 10);
    }
    EXPECT_FALSE(hasIcon(QStringLiteral("no.such.icon")));
    EXPECT_TRUE(icon(QStringLiteral("no.such.icon")).isNull());
}

TEST(Kit, PanelHeaderUpperCasesTitleAndShowsTrailingOnlyWhenGiven)
{
    Panel panel(QStringLiteral("Dom"));
    panel.resize(240, 160);
    EXPECT_EQ(panel.findChild<QLabel *>(QStringLiteral("panelTitle"))->text(), QStringLiteral("DOM"));
    auto *trailing = panel.findChild<QLabel *>(QStringLiteral("panelTrailing"));
    EXPECT_TRUE(trailing->isHidden());
    panel.setTrailing(QStringLiteral("0.5"));
    EXPECT_FALSE(trailing->isHidden());
    EXPECT_EQ(trailing->text(), QStringLiteral("0.5"));
    EXPECT_TRUE(QFontInfo(trailing->font()).fixedPitch());
    // CJK titles are unchanged by upper-casing.
    panel.setTitle(QStringLiteral("订单簿"));
    EXPECT_EQ(panel.titleLabel()->text(), QStringLiteral("订单簿"));
    panel.setTitle(QStringLiteral("Стакан"));
    EXPECT_EQ(panel.titleLabel()->text(), QStringLiteral("СТАКАН"));

    // A body that paints opaque to its corners still shows a rounded card with the line stroke.
    auto *filler = new QWidget;
    filler->setAutoFillBackground(true);
    QPalette fp = filler->palette();
    fp.setColor(QPalette::Window, Qt::red);
    filler->setPalette(fp);
    panel.setBody(filler);
    panel.show();
    const QImage img = panel.grab().toImage();
    EXPECT_EQ(img.pixelColor(0, img.height() - 1).rgb(), Theme::window().rgb()); // clipped corner
    EXPECT_EQ(img.pixelColor(img.width() / 2, img.height() - 20).rgb(), QColor(Qt::red).rgb());
    panel.setTrailing({});
    EXPECT_TRUE(trailing->isHidden());
    EXPECT_TRUE(panel.trailing().isEmpty());
}

TEST(Kit, SideTagReadsLongShortInModelLanguageAndFollowsIt)
{
    Desk desk;
    AppModel &m = desk.build();
    m.setLanguage(AppLanguage::en);
    SideTag sell(m, Side::sell);
    SideTag buy(m, Side::buy);
    EXPECT_EQ(sell.text(), QStringLiteral("SHORT"));
    EXPECT_EQ(buy.text(), QStringLiteral("LONG"));
    sell.resize(sell.sizeHint());
    const QImage img = sell.grab().toImage();
    // The fill is the ask fill over nothing: its colour has the ask hue.
    const QColor bg = img.pixelColor(2, img.height() / 2);
    EXPECT_GT(bg.red(), bg.green());
    m.setLanguage(AppLanguage::ru);
    EXPECT_EQ(sell.text(), m.t(QStringLiteral("side.short")).toUpper());
    EXPECT_NE(sell.text(), QStringLiteral("SHORT"));
}

TEST(Kit, BannerColoursByKindAndDismissRunsTheAction)
{
    int closed = 0;
    Banner banner(QStringLiteral("Order rejected"), Banner::Kind::error, QStringLiteral("Dismiss"), [&] { ++closed; });
    banner.resize(400, 40);
    EXPECT_EQ(Banner::background(Banner::Kind::error).rgb(), Palette::ask().rgb());
    EXPECT_NEAR(Banner::background(Banner::Kind::error).alphaF(), 0.9, 0.005);
    EXPECT_EQ(Banner::background(Banner::Kind::ok).rgb(), Palette::bid().rgb());
    EXPECT_NEAR(Banner::background(Banner::Kind::ok).alphaF(), 0.85, 0.005);
    EXPECT_EQ(banner.findChild<QLabel *>(QStringLiteral("bannerText"))->palette().color(QPalette::WindowText),
              Theme::white());
    QTest::mouseClick(banner.dismissButton(), Qt::LeftButton);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(Banner::placement({800, 600}, 36), QRect(24, 44, 752, 36));
}

TEST(Kit, SegmentedControlOnlyMovesWhenItsOwnerSaysSo)
{
    SegmentedControl seg({QStringLiteral("Paper"), QStringLiteral("Live")});
    seg.resize(seg.sizeHint());
    seg.setCurrentIndex(0);
    QSignalSpy spy(&seg, &SegmentedControl::activated);
    QTest::mouseClick(&seg, Qt::LeftButton, {}, seg.segmentRect(1).center());
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 1);
    EXPECT_EQ(seg.currentIndex(), 0); // a refused choice leaves the control on the real state
    seg.setCurrentIndex(1);
    EXPECT_EQ(seg.currentIndex(), 1);
    seg.setTitles({QStringLiteral("纸面"), QStringLiteral("实盘")});
    EXPECT_EQ(seg.currentIndex(), 1);
    EXPECT_EQ(seg.titles().at(0), QStringLiteral("纸面"));
}

TEST(Kit, SegmentedControlGivesALongTitleRoomBeforeCuttingIt)
{
    SegmentedControl seg(QStringList{QStringLiteral("Footprint"), QStringLiteral("Delta"), QStringLiteral("Volume")});
    const QFontMetrics fm(seg.font());
    auto segmentsTile = [&] {
        for (int i = 1; i < seg.count(); ++i)
            EXPECT_EQ(seg.segmentRect(i).left(), seg.segmentRect(i - 1).right() + 1) << i;
        EXPECT_EQ(seg.segmentRect(0).left(), 2);
        EXPECT_EQ(seg.segmentRect(seg.count() - 1).right(), seg.width() - 3);
    };
    // Wide: equal segments.
    seg.resize(360, 28);
    segmentsTile();
    EXPECT_LE(std::abs(seg.segmentRect(0).width() - seg.segmentRect(1).width()), 1);
    // Too narrow for equal thirds but wide enough for the titles: every title whole.
    const int titles = fm.horizontalAdvance(QStringLiteral("Footprint")) + fm.horizontalAdvance(QStringLiteral("Delta"))
                       + fm.horizontalAdvance(QStringLiteral("Volume"));
    seg.resize(titles + 3 * 8 + 4 + 6, 28);
    ASSERT_LT((seg.width() - 4) / 3, fm.horizontalAdvance(QStringLiteral("Footprint")) + 8);
    segmentsTile();
    for (int i = 0; i < seg.count(); ++i)
        EXPECT_GE(seg.segmentRect(i).width() - 6, fm.horizontalAdvance(seg.titles()[i])) << i;
    // A click lands on the segment drawn there.
    QSignalSpy activated(&seg, &SegmentedControl::activated);
    QTest::mouseClick(&seg, Qt::LeftButton, {}, QPoint(seg.segmentRect(0).right() - 2, 10));
    ASSERT_EQ(activated.size(), 1);
    EXPECT_EQ(activated.front().front().toInt(), 0);
}

TEST(Kit, StepperStaysInsideItsBounds)
{
    Stepper st(1, 125, 1);
    st.setSuffix(QStringLiteral("x"));
    st.setValue(124);
    QSignalSpy spy(&st, &Stepper::valueEdited);
    QTest::mouseClick(st.incrementButton(), Qt::LeftButton);
    EXPECT_EQ(st.value(), 125);
    EXPECT_EQ(st.text(), QStringLiteral("125x"));
    EXPECT_FALSE(st.incrementButton()->isEnabled());
    QTest::keyClick(&st, Qt::Key_Up); // at the top: no change, no signal
    EXPECT_EQ(spy.count(), 1);
    st.setValue(500);
    EXPECT_EQ(st.value(), 125);
    st.setValue(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(st.value(), 125);
    st.setValue(-3);
    EXPECT_EQ(st.value(), 1);

    // A fractional step does not drift.
    Stepper frac(0, 1, 0.1);
    frac.setDecimals(1);
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(&frac, Qt::Key_Up);
    EXPECT_DOUBLE_EQ(frac.value(), 0.3);
    EXPECT_EQ(frac.text(), QStringLiteral("0.3"));
}

TEST(Kit, StepperTakesATypedNumberAsAFieldDoes)
{
    struct Case {
        const char *typed;
        double value;       // the stepper's value afterwards
        const char *error;  // the refusal shown, empty when taken
    };
    const Case cases[] = {
        {"50", 50, ""},
        {" 500 ", 500, ""},
        {"1", 1, ""},
        {"abc", 20, "Enter a number"},
        {"nan", 20, "Enter a number"},
        {"", 20, "Enter a number"},
        {"501", 20, "Enter a number from 1 to 500"},
        {"0", 20, "Enter a number from 1 to 500"},
        {"2.5", 20, "Enter a number from 1 to 500"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        QWidget window;
        auto *l = new QHBoxLayout(&window);
        auto *st = new Stepper(1, 500, 1, &window);
        st->setLabelFormat([](double v) { return QStringLiteral("%1 ticks").arg(int(v)); });
        st->setValue(20);
        l->addWidget(st);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        QSignalSpy edited(st, &Stepper::valueEdited);
        QSignalSpy errors(st, &Stepper::errorChanged);
        QLineEdit *field = st->field();
        st->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), field);
        EXPECT_EQ(field->text(), QStringLiteral("20")); // the bare figure, selected, for typing
        EXPECT_EQ(field->selectedText(), QStringLiteral("20"));
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, QString::fromUtf8(c.typed));
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(st->value(), c.value);
        EXPECT_EQ(st->error(), QString::fromUtf8(c.error));
        EXPECT_EQ(edited.size(), *c.error ? 0 : 1);
        if (*c.error) {
            // The refused text stays for correction, the keyboard with it; Escape puts the value
            // back and hands the keyboard back.
            EXPECT_EQ(field->text(), QString::fromUtf8(c.typed));
            EXPECT_EQ(field->toolTip(), QString::fromUtf8(c.error));
            EXPECT_EQ(errors.last().front().toString(), QString::fromUtf8(c.error));
            EXPECT_EQ(QApplication::focusWidget(), field);
            QTest::keyClick(field, Qt::Key_Escape);
            EXPECT_TRUE(st->error().isEmpty());
            EXPECT_EQ(st->value(), 20);
            EXPECT_EQ(field->text(), QStringLiteral("20 ticks"));
            EXPECT_NE(QApplication::focusWidget(), field);
        }
    }

    // Up and Down step in the field; leaving it shows the whole label again.
    QWidget window;
    auto *l = new QHBoxLayout(&window);
    auto *st = new Stepper(1, 125, 1, &window);
    st->setSuffix(QStringLiteral("x"));
    st->setValue(10);
    auto *other = new QPushButton(QStringLiteral("other"), &window);
    l->addWidget(st);
    l->addWidget(other);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    st->setFocus();
    QTest::keyClick(st->field(), Qt::Key_Up);
    QTest::keyClick(st->field(), Qt::Key_Up);
    QTest::keyClick(st->field(), Qt::Key_Down);
    EXPECT_EQ(st->value(), 11);
    EXPECT_EQ(st->field()->text(), QStringLiteral("11"));
    // Typed and left without Return: taken as a field takes it.
    st->field()->selectAll();
    QTest::keyClicks(st->field(), QStringLiteral("40"));
    other->setFocus();
    EXPECT_EQ(st->value(), 40);
    EXPECT_EQ(st->field()->text(), QStringLiteral("40x"));
}

TEST(Kit, StepperValueIsNeverCutWhenItsRowIsNarrow)
{
    // A stepper beside a stretching check box in a narrow row, with a long label of the value:
    // what the label shows is never cut (a centred label squeezed below its text loses both ends,
    // "30 ticks" reading "0 tick"); short of room it shows the bare figure, the whole label as tip.
    QWidget row;
    auto *l = new QHBoxLayout(&row);
    auto *toggle = new QCheckBox(QStringLiteral("トレール損切り"), &row);
    auto *stepper = new Stepper(1, 500, 1, &row);
    stepper->setLabelFormat([](double v) { return QStringLiteral("%1 ティック").arg(int(v)); });
    stepper->setValue(30);
    l->addWidget(toggle, 1);
    l->addWidget(stepper);
    auto *label = stepper->findChild<QLineEdit *>(QStringLiteral("stepperValue"));
    ASSERT_NE(label, nullptr);
    const int whole = label->fontMetrics().horizontalAdvance(QStringLiteral("30 ティック"));
    row.resize(toggle->sizeHint().width() + 2 * stepper->decrementButton()->sizeHint().width() + whole, 40);
    row.show();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    ASSERT_LT(label->width(), whole); // the row is short of room for the whole label
    EXPECT_EQ(label->text(), QStringLiteral("30"));
    EXPECT_EQ(label->toolTip(), QStringLiteral("30 ティック"));
    EXPECT_EQ(stepper->text(), QStringLiteral("30 ティック"));
    EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()));
    stepper->setValue(500);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_EQ(label->text(), QStringLiteral("500"));
    EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()));
    // With room the whole label shows again.
    row.resize(row.width() + 200, 40);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_EQ(label->text(), QStringLiteral("500 ティック"));
    EXPECT_TRUE(label->toolTip().isEmpty());
}

// A switch and a stepper with a long label: side by side while both fit whole (the spare width
// to the stretching switch), one under the other, each at the full width, once they do not; the
// column in the parent layout grows by the second line, so nothing below is covered.
TEST(Kit, FitRowStacksItsControlsWhenTheyDoNotFitWhole)
{
    QWidget host;
    auto *column = new QVBoxLayout(&host);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *row = new FitRow;
    row->setSpacing(8);
    auto *toggle = new QCheckBox(QStringLiteral("Трейл SL"), &host);
    auto *stepper = new Stepper(1, 20, 1, &host);
    stepper->setLabelFormat([](double v) { return QStringLiteral("Шаг в тиках: %1").arg(int(v)); });
    stepper->setValue(2);
    row->addWidget(toggle, 1);
    row->addWidget(stepper);
    column->addLayout(row);
    auto *below = new QLabel(QStringLiteral("below"), &host);
    column->addWidget(below);
    column->addStretch(1);
    const int together = toggle->sizeHint().width() + 8 + stepper->sizeHint().width();
    host.show();

    struct Case {
        int width;
        bool stacked;
    } cases[] = {{together + 60, false}, {together, false}, {together - 1, true}, {stepper->sizeHint().width(), true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.width);
        host.resize(c.width, 200);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        EXPECT_EQ(row->stacksAt(c.width), c.stacked);
        // Every control at least as wide as it asks, inside the row, never on the line below.
        EXPECT_GE(stepper->width(), stepper->sizeHint().width());
        EXPECT_GE(toggle->width(), toggle->sizeHint().width());
        for (QWidget *w : std::initializer_list<QWidget *>{toggle, stepper})
            EXPECT_TRUE(host.rect().contains(w->geometry())) << w->metaObject()->className();
        EXPECT_GE(below->y(), std::max(toggle->geometry().bottom(), stepper->geometry().bottom()));
        EXPECT_EQ(stepper->field()->text(), QStringLiteral("Шаг в тиках: 2"));
        if (c.stacked) {
            EXPECT_EQ(stepper->y(), toggle->geometry().bottom() + 1 + 8);
            EXPECT_EQ(stepper->width(), c.width);
            EXPECT_EQ(toggle->width(), c.width);
        } else {
            // One line: each starts above the other's lower edge.
            EXPECT_LT(stepper->y(), toggle->geometry().bottom());
            EXPECT_LT(toggle->y(), stepper->geometry().bottom());
            EXPECT_EQ(stepper->width(), stepper->sizeHint().width()); // the spare room is the switch's
            EXPECT_EQ(stepper->geometry().right(), c.width - 1);
        }
    }
    // A control that is hidden takes no room: the other fits alone on one line.
    toggle->hide();
    host.resize(stepper->sizeHint().width(), 200);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_FALSE(row->stacksAt(host.width()));
    EXPECT_EQ(stepper->y(), 0);
}

TEST(Kit, NumberFieldRefusesWhatIsNotAFiniteNumber)
{
    struct Case {
        const char *text;
        std::optional<double> value; // nothing: refused
    };
    const Case cases[] = {
        {"42", 42.0},     {"  0.25 ", 0.25}, {"-3.5", -3.5}, {"1e3", 1000.0},
        {"nan", {}},      {"NaN", {}},       {"inf", {}},    {"-inf", {}},
        {"1e999", {}},    {"abc", {}},       {"12abc", {}},  {"1,5", {}},
        {"0x10", {}},     {"", {}},          {"   ", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        NumberField field;
        field.setInvalidMessage(QStringLiteral("Enter a number"));
        QSignalSpy values(&field, &NumberField::valueEdited);
        field.setText(QString::fromUtf8(c.text));
        QTest::keyClick(&field, Qt::Key_Return);
        if (c.value) {
            ASSERT_EQ(values.count(), 1);
            EXPECT_DOUBLE_EQ(values.at(0).at(0).toDouble(), *c.value);
            EXPECT_FALSE(field.hasError());
            EXPECT_EQ(field.text(), QString::fromUtf8(c.text).trimmed());
        } else {
            EXPECT_EQ(values.count(), 0);
            EXPECT_EQ(field.error(), QStringLiteral("Enter a number"));
            EXPECT_EQ(field.toolTip(), QStringLiteral("Enter a number"));
            EXPECT_EQ(field.text(), QString::fromUtf8(c.text)); // kept for correction
        }
    }
}

TEST(Kit, NumberFieldRangeEmptyAndRecovery)
{
    NumberField field;
    field.setRange(0.0, 100.0);
    field.setAllowEmpty(true);
    QSignalSpy values(&field, &NumberField::valueEdited);
    QSignalSpy cleared(&field, &NumberField::cleared);
    field.setValue(5.0, 2);
    EXPECT_EQ(field.text(), QStringLiteral("5.00"));

    field.setText(QStringLiteral("150"));
    field.commit();
    EXPECT_EQ(values.count(), 0);
    EXPECT_EQ(field.error(), QStringLiteral("Enter a number from 0 to 100"));
    // Typing again clears the error; a good number goes through.
    QTest::keyClick(&field, Qt::Key_Backspace);
    EXPECT_FALSE(field.hasError());
    field.setText(QStringLiteral("15"));
    field.commit();
    ASSERT_EQ(values.count(), 1);
    EXPECT_DOUBLE_EQ(values.at(0).at(0).toDouble(), 15.0);

    field.setText(QStringLiteral("  "));
    field.commit();
    EXPECT_EQ(cleared.count(), 1);
    EXPECT_FALSE(field.hasError());
    EXPECT_EQ(NumberField::parse(QStringLiteral(" 7 ")), 7.0);
    EXPECT_FALSE(NumberField::parse(QStringLiteral("inf")));
}

// Return that takes the figure hands the keyboard back; a refused one keeps it for correction.
// Escape puts the figure last taken back, emits nothing and hands the keyboard back.
TEST(Kit, NumberFieldHandsTheKeyboardBackOnReturnAndEscape)
{
    struct Case {
        const char *typed;
        Qt::Key key;
        const char *shown;  // the text afterwards
        int edits;          // valueEdited emitted
        bool keepsKeyboard;
    };
    const Case cases[] = {
        {"0.02", Qt::Key_Return, "0.02", 1, false},
        {"0.02", Qt::Key_Enter, "0.02", 1, false},
        {"abc", Qt::Key_Return, "abc", 0, true},
        {"-1", Qt::Key_Return, "-1", 0, true},
        {"0.5", Qt::Key_Escape, "0.010", 0, false},
        {"abc", Qt::Key_Escape, "0.010", 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " " + std::to_string(int(c.key)));
        QWidget window;
        auto *l = new QHBoxLayout(&window);
        auto *field = new NumberField(&window);
        field->setRange(0.001, 100);
        field->setValue(0.01, 3);
        auto *other = new QPushButton(QStringLiteral("other"), &window);
        other->setFocusPolicy(Qt::NoFocus);
        l->addWidget(field);
        l->addWidget(other);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        field->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), field);
        QSignalSpy edited(field, &NumberField::valueEdited);
        field->selectAll();
        QTest::keyClicks(field, QString::fromLatin1(c.typed));
        QTest::keyClick(field, c.key);
        EXPECT_EQ(field->text(), QString::fromLatin1(c.shown));
        EXPECT_EQ(edited.size(), c.edits);
        EXPECT_EQ(QApplication::focusWidget() == field, c.keepsKeyboard);
        EXPECT_EQ(field->hasError(), c.keepsKeyboard);
        if (c.keepsKeyboard) {
            // Escape then leaves the refused text for the figure last taken.
            QTest::keyClick(field, Qt::Key_Escape);
            EXPECT_EQ(field->text(), QStringLiteral("0.010"));
            EXPECT_FALSE(field->hasError());
            EXPECT_NE(QApplication::focusWidget(), field);
            EXPECT_EQ(edited.size(), 0);
        }
    }
}

TEST(Kit, ContentUnavailableShowsTitleAndDescription)
{
    ContentUnavailable cu(QStringLiteral("tray"), QStringLiteral("No data"), QStringLiteral("Try again later"));
    EXPECT_EQ(cu.title(), QStringLiteral("No data"));
    EXPECT_EQ(cu.description(), QStringLiteral("Try again later"));
    cu.setDescription({});
    EXPECT_TRUE(cu.findChild<QLabel *>(QStringLiteral("unavailableDescription"))->isHidden());
}
