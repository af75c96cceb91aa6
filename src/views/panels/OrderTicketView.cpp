#include "views/panels/OrderTicketView.h"

#include "app/AppModel.h"
#include "services/Fmt.h"
#include "views/kit/Controls.h"
#include "views/kit/FitRow.h"
#include "views/kit/Theme.h"
#include "views/panels/PanelPaint.h"
#include "views/panels/TicketRules.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStyleOptionButton>
#include <QVBoxLayout>

#include <cmath>
#include <functional>
#include <limits>

namespace vellandor {

// ---- The two order buttons -------------------------------------------------------------------

TicketSideButton::TicketSideButton(const QColor &tint, QWidget *parent) : QPushButton(parent), m_tint(tint)
{
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed); // the two share their row equally
    // It sends on the click alone: with the keyboard it would send again on a Space or Return.
    setFocusPolicy(Qt::NoFocus);
    setAutoDefault(false);
}

void TicketSideButton::setLines(const QString &title, const QString &detail)
{
    if (title == m_title && detail == m_detail)
        return;
    const bool retitled = title != m_title;
    m_title = title;
    m_detail = detail;
    setText(title + QLatin1Char('\n') + detail); // for accessibility and tests; painted below
    if (retitled) {
        // Room for the whole title in its own font: a long translation widens the ticket rather
        // than shrink or cut the word the trader acts on.
        const QFontMetrics big(PanelFonts::get().sans13Bold);
        setMinimumWidth(std::max(80, big.horizontalAdvance(m_title) + 10));
    }
    update();
}

QSize TicketSideButton::sizeHint() const { return {120, 48}; }
QSize TicketSideButton::minimumSizeHint() const { return {80, 48}; }

void TicketSideButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    QColor fill = m_tint;
    if (!isEnabled())
        fill = Theme::withAlpha(m_tint, 0.35);
    else if (isDown())
        fill = m_tint.darker(125);
    else if (underMouse())
        fill = m_tint.lighter(110);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
    const PanelFonts &fonts = PanelFonts::get();
    const QFontMetrics big(fonts.sans13Bold), small(fonts.sans10);
    const int total = big.height() + small.height();
    const int top = (height() - total) / 2;
    p.setPen(Theme::white());
    // A long title (some languages) steps its font down to fit the button rather than be cut.
    QFont titleFont = fonts.sans13Bold;
    if (big.horizontalAdvance(m_title) > width() - 8) {
        titleFont.setPixelSize(QFontInfo(titleFont).pixelSize());
        while (titleFont.pixelSize() > 9 && QFontMetrics(titleFont).horizontalAdvance(m_title) > width() - 8)
            titleFont.setPixelSize(titleFont.pixelSize() - 1);
    }
    p.setFont(titleFont);
    p.drawText(QRect(4, top, width() - 8, big.height()), Qt::AlignCenter, m_title);
    p.setFont(fonts.sans10);
    p.drawText(QRect(4, top + big.height(), width() - 8, small.height()), Qt::AlignCenter,
               small.elidedText(m_detail, Qt::ElideRight, width() - 8));
    if (hasFocus()) {
        p.setPen(QPen(Theme::accent(), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 7, 7);
    }
}

// ---- Ticket ----------------------------------------------------------------------------------

namespace {

// A push button that keeps a long caption (a long translation) inside its share of a row: it
// steps its font down to 9 px first and shortens the caption with an ellipsis only after that,
// with the whole caption as its tooltip.
class FittingButton : public QPushButton {
public:
    // The order, cancel and ladder buttons act on the click alone: they never take the keyboard,
    // so a Space or Return pressed after a click never sends again.
    explicit FittingButton(QWidget *parent = nullptr) : QPushButton(parent)
    {
        setFocusPolicy(Qt::NoFocus);
        setAutoDefault(false);
    }
    // `tip` is the caption's long form (the menu's wording), when the button shows a short one.
    void setCaption(const QString &caption, const QString &tip = {})
    {
        m_caption = caption;
        setToolTip(tip.isEmpty() ? caption : tip);
        fit();
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QPushButton::resizeEvent(event);
        fit();
    }

private:
    void fit()
    {
        if (m_base.pixelSize() <= 0) { // the platform's button font, once, in pixels
            m_base = font();
            m_base.setPixelSize(QFontInfo(m_base).pixelSize());
        }
        const int room = std::max(0, width() - 10);
        QFont f = m_base;
        for (int px = m_base.pixelSize(); px > 9 && QFontMetrics(f).horizontalAdvance(m_caption) > room; --px)
            f.setPixelSize(px - 1);
        if (f != font())
            setFont(f);
        const QFontMetrics fm(f);
        const QString shown =
            fm.horizontalAdvance(m_caption) <= room ? m_caption : fm.elidedText(m_caption, Qt::ElideRight, room);
        if (shown != text())
            setText(shown);
    }
    QString m_caption;
    QFont m_base;
};

// The keys of an exit field (take profit, stop loss), whose text the model keeps as typed: Return
// takes it and hands the keyboard back to the desk; Escape puts back the text the field held when
// the keyboard came to it (or at the last Return) and hands the keyboard back too.
class ExitFieldKeys : public QObject {
public:
    ExitFieldKeys(QLineEdit *field, std::function<void(const QString &)> putBack)
        : QObject(field), m_field(field), m_putBack(std::move(putBack))
    {
        field->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_field)
            return false;
        if (event->type() == QEvent::FocusIn) {
            m_taken = m_field->text();
        } else if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                m_taken = m_field->text();
                m_field->clearFocus(); // leaving the field finishes the edit (the tick snap)
                return true;
            }
            if (key == Qt::Key_Escape) {
                if (m_field->text() != m_taken) {
                    m_field->setText(m_taken);
                    m_putBack(m_taken);
                }
                m_field->clearFocus();
                return true;
            }
        }
        return false;
    }

private:
    QLineEdit *m_field;
    std::function<void(const QString &)> m_putBack;
    QString m_taken;
};

QPushButton *button(QWidget *parent, const char *name)
{
    auto *b = new QPushButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    // The ticket's buttons send, close, step or reset: they act on the click alone, so a Space or
    // Return pressed later never presses one again.
    b->setFocusPolicy(Qt::NoFocus);
    b->setAutoDefault(false);
    return b;
}

QLabel *hintLabel(QWidget *parent, const char *name)
{
    auto *l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setWordWrap(true);
    l->setFont(PanelFonts::get().sans10);
    setTextColor(*l, Theme::tertiary());
    l->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return l;
}

QLabel *errorLabel(QWidget *parent, const char *name)
{
    auto *l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setTextFormat(Qt::PlainText); // may quote what the trader typed
    l->setWordWrap(true);
    l->setFont(PanelFonts::get().sans10);
    setTextColor(*l, Palette::ask());
    l->hide();
    return l;
}

void showError(QLabel *label, const QString &message)
{
    label->setText(message);
    label->setVisible(!message.isEmpty());
}

// A line under a row of steppers that says why a number typed into one of them was refused.
QLabel *stepperErrorLine(QWidget *parent, const char *name, std::initializer_list<Stepper *> steppers)
{
    QLabel *line = errorLabel(parent, name);
    for (Stepper *stepper : steppers)
        QObject::connect(stepper, &Stepper::errorChanged, line, [line](const QString &e) { showError(line, e); });
    return line;
}

// The text fields' shared look.
void monoField(QLineEdit *field) { field->setFont(PanelFonts::get().mono13Medium); }

} // namespace

QWidget *OrderTicketView::labeled(QLabel *&caption, QWidget *content)
{
    auto *box = new QWidget(m_content);
    auto *v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);
    caption = new QLabel(box);
    QFont f = PanelFonts::get().sans9;
    f.setWeight(QFont::DemiBold);
    caption->setFont(f);
    setTextColor(*caption, Theme::secondary());
    v->addWidget(caption);
    content->setParent(box);
    v->addWidget(content);
    return box;
}

OrderTicketView::OrderTicketView(AppModel &model, QWidget *parent) : QWidget(parent), m_model(model)
{
    setObjectName(QStringLiteral("ticketView"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);
    m_panel = new Panel(QString(), this);
    m_panel->setObjectName(QStringLiteral("ticketCard"));
    outer->addWidget(m_panel);
    m_panel->bodyLayout()->setContentsMargins(0, 0, 0, 0);

    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("ticketContent"));
    m_scroll = rowScrollArea(m_content, m_panel->body());
    m_scroll->setObjectName(QStringLiteral("ticketScroll"));
    m_panel->bodyLayout()->addWidget(m_scroll);
    auto *col = new QVBoxLayout(m_content);
    col->setContentsMargins(12, 12, 12, 12);
    col->setSpacing(12);
    const PanelFonts &fonts = PanelFonts::get();

    // 1. Order type.
    auto *typeRow = new QHBoxLayout;
    typeRow->setSpacing(8);
    m_typeLabel = new QLabel(m_content);
    m_typeLabel->setObjectName(QStringLiteral("ticketTypeLabel"));
    m_typeLabel->setFont(fonts.sans10);
    setTextColor(*m_typeLabel, Theme::secondary());
    m_type = new SegmentedControl(m_content);
    m_type->setObjectName(QStringLiteral("ticketType"));
    typeRow->addWidget(m_typeLabel);
    typeRow->addWidget(m_type, 1);
    col->addLayout(typeRow);
    connect(m_type, &SegmentedControl::activated, this, [this](int index) {
        const auto types = allCases<OrderType>();
        if (index >= 0 && index < int(types.size()))
            m_model.setOrderType(types[std::size_t(index)]);
        syncType();
    });

    // 2. Quantity and leverage.
    auto *qtyRow = new QHBoxLayout;
    qtyRow->setSpacing(8);
    m_qty = new NumberField;
    m_qty->setObjectName(QStringLiteral("ticketQty"));
    monoField(m_qty);
    m_leverage = new Stepper(1, 125, 1);
    m_leverage->setObjectName(QStringLiteral("ticketLeverage"));
    m_leverage->setSuffix(QStringLiteral("x"));
    m_leverage->setFixedWidth(110);
    qtyRow->addWidget(labeled(m_qtyCaption, m_qty), 1);
    qtyRow->addWidget(labeled(m_levCaption, m_leverage), 0, Qt::AlignBottom);
    col->addLayout(qtyRow);
    m_qtyError = errorLabel(m_content, "ticketQtyError");
    col->addWidget(m_qtyError);
    col->addWidget(stepperErrorLine(m_content, "ticketLeverageError", {m_leverage}));
    m_qty->setReader([this](const QString &text) { return readNumber(text); });
    // A quantity the order could not carry as shown (below one step once rounded, or beyond what
    // the contract or the account allows) is refused in the field, never rounded into another.
    m_qty->setValueCheck([this](double v) { return v > 0 ? m_model.qtyRefusal(v).value_or(QString()) : QString(); });
    connect(m_qty, &NumberField::valueEdited, this, [this](double v) {
        // Stored on the step, as it is sent; the guard puts the default back for 0 or less.
        m_model.setQty(v > 0 ? roundToStep(v, m_model.instrument().qtyStep) : v);
        syncQty();
    });
    // While the field refuses its text the model sends no order with a quantity (it says why).
    connect(m_qty, &NumberField::errorChanged, this, [this](const QString &e) {
        showError(m_qtyError, e);
        m_model.setQtyEntryError(e);
        syncType(); // the order buttons show no quantity while none would be sent
    });
    connect(m_leverage, &Stepper::valueEdited, this, [this](double v) {
        m_model.setLeverage(int(std::lround(v)));
        m_leverage->setValue(m_model.leverage());
    });

    // 3. Presets.
    m_presetRow = new QWidget(m_content);
    m_presetRow->setObjectName(QStringLiteral("ticketPresets"));
    m_presetLayout = new QHBoxLayout(m_presetRow);
    m_presetLayout->setContentsMargins(0, 0, 0, 0);
    m_presetLayout->setSpacing(6);
    col->addWidget(m_presetRow);

    // 4. Price section (limit and trigger only).
    m_priceSection = new QWidget(m_content);
    m_priceSection->setObjectName(QStringLiteral("ticketPriceSection"));
    auto *priceCol = new QVBoxLayout(m_priceSection);
    priceCol->setContentsMargins(0, 0, 0, 0);
    priceCol->setSpacing(8);
    auto *priceBox = new QWidget;
    auto *priceRow = new QHBoxLayout(priceBox);
    priceRow->setContentsMargins(0, 0, 0, 0);
    priceRow->setSpacing(6);
    m_price = new NumberField(priceBox);
    m_price->setObjectName(QStringLiteral("ticketPrice"));
    monoField(m_price);
    // Only a finite price above 0 reaches the model: "inf" or "-5" must never turn the order into
    // something else (a limit without a price trades at the book).
    m_price->setRange(std::numeric_limits<double>::denorm_min(), std::nullopt);
    m_priceDown = button(priceBox, "ticketPriceDown");
    m_priceDown->setText(QStringLiteral("-"));
    m_priceUp = button(priceBox, "ticketPriceUp");
    m_priceUp->setText(QStringLiteral("+"));
    for (QPushButton *b : {m_priceDown, m_priceUp})
        b->setFixedWidth(34);
    priceRow->addWidget(m_price, 1);
    priceRow->addWidget(m_priceDown);
    priceRow->addWidget(m_priceUp);
    QWidget *priceLabeled = labeled(m_priceCaption, priceBox);
    priceLabeled->setParent(m_priceSection);
    priceCol->addWidget(priceLabeled);
    m_priceError = errorLabel(m_priceSection, "ticketPriceError");
    priceCol->addWidget(m_priceError);
    col->addWidget(m_priceSection);
    // The order buttons, the cancels and the close come right after the price (placed there
    // below): what sends and what stops an order stays on screen in the shortest desk window,
    // with the exits and the ladder under them. The trigger's hint goes under the buttons, so
    // that it never pushes them out of a short ticket.
    const int actionsAt = col->count();
    m_price->setReader([this](const QString &text) { return readNumber(text); });
    connect(m_price, &NumberField::valueEdited, this, [this](double v) {
        // Stored on the tick, as the order carries it, so the field, the chart's limit line and
        // the order agree.
        if (std::isfinite(v) && v > 0)
            m_model.setLimitPrice(roundToTick(v, m_model.instrument().tickSize));
        syncPrice();
    });
    // While the field refuses its text the limit and trigger buttons send nothing (the model says
    // why): its last good price is no longer on screen.
    connect(m_price, &NumberField::errorChanged, this, [this](const QString &e) {
        showError(m_priceError, e);
        m_model.setPriceEntryError(e);
    });
    connect(m_priceDown, &QPushButton::clicked, this, [this] { m_model.bumpPrice(-1); });
    connect(m_priceUp, &QPushButton::clicked, this, [this] { m_model.bumpPrice(1); });

    // 5. Reduce only.
    m_reduceOnly = new CheckBox(m_content);
    m_reduceOnly->setFocusPolicy(Qt::NoFocus); // toggled by a click only, never by Space
    m_reduceOnly->setObjectName(QStringLiteral("ticketReduceOnly"));
    col->addWidget(m_reduceOnly);
    connect(m_reduceOnly, &QCheckBox::clicked, this, [this](bool on) {
        m_model.setReduceOnly(on);
        syncExits();
    });

    // 6. Take profit and stop loss, kept exactly as typed.
    auto *exits = new QHBoxLayout;
    exits->setSpacing(8);
    m_tp = new QLineEdit;
    m_tp->setObjectName(QStringLiteral("ticketTP"));
    m_tp->setPlaceholderText(QStringLiteral("TP"));
    m_sl = new QLineEdit;
    m_sl->setObjectName(QStringLiteral("ticketSL"));
    m_sl->setPlaceholderText(QStringLiteral("SL"));
    monoField(m_tp);
    monoField(m_sl);
    exits->addWidget(labeled(m_tpCaption, m_tp), 1);
    exits->addWidget(labeled(m_slCaption, m_sl), 1);
    col->addLayout(exits);
    connect(m_tp, &QLineEdit::textEdited, this, [this](const QString &t) { m_model.setTakeProfitText(t); });
    connect(m_sl, &QLineEdit::textEdited, this, [this](const QString &t) { m_model.setStopLossText(t); });
    // A price typed between ticks goes onto the tick once the field is left, as the limit price
    // does: the field then shows the price that goes out.
    for (QLineEdit *field : {m_tp, m_sl})
        connect(field, &QLineEdit::editingFinished, this, [this] { m_model.snapExitsToTick(); });
    new ExitFieldKeys(m_tp, [this](const QString &t) { m_model.setTakeProfitText(t); });
    new ExitFieldKeys(m_sl, [this](const QString &t) { m_model.setStopLossText(t); });

    // 7 and 8. Trailing exits.
    auto trailRow = [&](QCheckBox *&toggle, Stepper *&ticks, const char *toggleName, const char *ticksName) {
        auto *row = new FitRow; // the stepper goes under its switch where both do not fit whole
        row->setSpacing(8);
        toggle = new CheckBox(m_content);
        toggle->setFocusPolicy(Qt::NoFocus); // a trail starts or stops on a click only
        toggle->setObjectName(QString::fromLatin1(toggleName));
        ticks = new Stepper(1, 500, 1, m_content);
        ticks->setObjectName(QString::fromLatin1(ticksName));
        row->addWidget(toggle, 1);
        row->addWidget(ticks);
        col->addLayout(row);
    };
    trailRow(m_trailTP, m_trailTPTicks, "ticketTrailTP", "ticketTrailTPTicks");
    trailRow(m_trailSL, m_trailSLTicks, "ticketTrailSL", "ticketTrailSLTicks");
    col->addWidget(stepperErrorLine(m_content, "ticketTrailError", {m_trailTPTicks, m_trailSLTicks}));
    connect(m_trailTP, &QCheckBox::clicked, this, [this](bool on) {
        m_model.setTrailTPEnabled(on);
        syncExits();
    });
    connect(m_trailSL, &QCheckBox::clicked, this, [this](bool on) {
        m_model.setTrailSLEnabled(on);
        syncExits();
    });
    connect(m_trailTPTicks, &Stepper::valueEdited, this, [this](double v) {
        m_model.setTrailTPTicks(int(std::lround(v)));
        syncExits();
    });
    connect(m_trailSLTicks, &Stepper::valueEdited, this, [this](double v) {
        m_model.setTrailSLTicks(int(std::lround(v)));
        syncExits();
    });

    // 9. Attach exits to the position.
    m_attach = button(m_content, "ticketAttach");
    col->addWidget(m_attach);
    connect(m_attach, &QPushButton::clicked, this, [this] { m_model.applyTPSL(); });

    // 10. Buy and sell: the action follows the order type at the moment of the press.
    auto *sides = new QHBoxLayout;
    sides->setSpacing(8);
    m_buy = new TicketSideButton(Palette::bid(), m_content);
    m_buy->setObjectName(QStringLiteral("ticketBuy"));
    m_sell = new TicketSideButton(Palette::ask(), m_content);
    m_sell->setObjectName(QStringLiteral("ticketSell"));
    sides->addWidget(m_buy, 1);
    sides->addWidget(m_sell, 1);
    col->insertLayout(actionsAt, sides);
    m_triggerHint = hintLabel(m_content, "ticketTriggerHint");
    col->insertWidget(actionsAt + 1, m_triggerHint);
    // Every order takes what the quantity and price fields show, whoever sends it (these buttons,
    // a book, ladder, flow or chart click, a hotkey): the model asks for a field still being
    // typed in first.
    m_model.setEntryCommit([this](bool price) {
        m_qty->commitIfEdited();
        if (price)
            m_price->commitIfEdited();
    });
    auto send = [this](Side side) {
        switch (m_model.orderType()) {
        case OrderType::market:
            m_model.market(side);
            break;
        case OrderType::limit:
            m_model.limit(side);
            break;
        case OrderType::trigger:
            m_model.trigger(side);
            break;
        }
    };
    connect(m_buy, &QPushButton::clicked, this, [send] { send(Side::buy); });
    connect(m_sell, &QPushButton::clicked, this, [send] { send(Side::sell); });

    // 11 and 12. Cancels and close.
    auto *cancels = new QHBoxLayout;
    cancels->setSpacing(8);
    for (auto [slot, name] : {std::pair{&m_cancelBids, "ticketCancelBids"}, std::pair{&m_cancelAsks, "ticketCancelAsks"},
                              std::pair{&m_cancelAll, "ticketCancelAll"}}) {
        *slot = new FittingButton(m_content);
        (*slot)->setObjectName(QString::fromLatin1(name));
    }
    for (QPushButton *b : {m_cancelBids, m_cancelAsks, m_cancelAll}) {
        b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed); // three equal shares of the row
        cancels->addWidget(b, 1);
    }
    tintButton(*m_cancelAll, Palette::ask()); // destructive
    col->insertLayout(actionsAt + 2, cancels);
    m_close = button(m_content, "ticketClose");
    tintButton(*m_close, Palette::ask());
    col->insertWidget(actionsAt + 3, m_close);
    connect(m_cancelBids, &QPushButton::clicked, this, [this] { m_model.cancelBidOrders(); });
    connect(m_cancelAsks, &QPushButton::clicked, this, [this] { m_model.cancelAskOrders(); });
    connect(m_cancelAll, &QPushButton::clicked, this, [this] { m_model.cancelAllOrders(); });
    connect(m_close, &QPushButton::clicked, this, [this] { m_model.closeFlat(); });

    // 13 to 17. Ladder.
    auto *divider = new QWidget(m_content);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette dp = divider->palette();
    dp.setColor(QPalette::Window, Theme::separator());
    divider->setPalette(dp);
    col->addWidget(divider);
    m_ladderCaption = new QLabel(m_content);
    m_ladderCaption->setObjectName(QStringLiteral("ticketLadderCaption"));
    m_ladderCaption->setFont(fonts.sans10Semibold);
    setTextColor(*m_ladderCaption, Theme::secondary());
    col->addWidget(m_ladderCaption);
    auto *ladderSteps = new FitRow; // one under the other where the two labels do not fit side by side
    ladderSteps->setSpacing(8);
    m_ladderLevels = new Stepper(1, 12, 1, m_content);
    m_ladderLevels->setObjectName(QStringLiteral("ticketLadderLevels"));
    m_ladderTicks = new Stepper(1, 20, 1, m_content);
    m_ladderTicks->setObjectName(QStringLiteral("ticketLadderTicks"));
    ladderSteps->addWidget(m_ladderLevels, 1);
    ladderSteps->addWidget(m_ladderTicks, 1);
    col->addLayout(ladderSteps);
    col->addWidget(stepperErrorLine(m_content, "ticketLadderError", {m_ladderLevels, m_ladderTicks}));
    connect(m_ladderLevels, &Stepper::valueEdited, this, [this](double v) {
        m_model.setLadderLevels(int(std::lround(v)));
        syncLadder();
    });
    connect(m_ladderTicks, &Stepper::valueEdited, this, [this](double v) {
        m_model.setLadderTicks(int(std::lround(v)));
        syncLadder();
    });
    auto *ladderButtons = new QHBoxLayout;
    ladderButtons->setSpacing(8);
    // Fitting, in equal shares: a long translation must not push the row past a narrow ticket.
    m_buyLadder = new FittingButton(m_content);
    m_buyLadder->setObjectName(QStringLiteral("ticketBuyLadder"));
    m_sellLadder = new FittingButton(m_content);
    m_sellLadder->setObjectName(QStringLiteral("ticketSellLadder"));
    for (QPushButton *b : {m_buyLadder, m_sellLadder})
        b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    tintButton(*m_buyLadder, Palette::bid());
    tintButton(*m_sellLadder, Palette::ask());
    ladderButtons->addWidget(m_buyLadder, 1);
    ladderButtons->addWidget(m_sellLadder, 1);
    col->addLayout(ladderButtons);
    connect(m_buyLadder, &QPushButton::clicked, this, [this] { m_model.placeLadder(Side::buy); });
    connect(m_sellLadder, &QPushButton::clicked, this, [this] { m_model.placeLadder(Side::sell); });
    m_ladderHint = hintLabel(m_content, "ticketLadderHint");
    col->addWidget(m_ladderHint);

    // 18. Paper reset.
    m_resetPaper = button(m_content, "ticketResetPaper");
    col->addWidget(m_resetPaper);
    connect(m_resetPaper, &QPushButton::clicked, this, [this] { m_model.resetPaper(); });
    col->addStretch(1);

    // The model's news.
    connect(&m_model, &AppModel::orderTypeChanged, this, &OrderTicketView::syncType);
    connect(&m_model, &AppModel::qtyChanged, this, &OrderTicketView::guardQty);
    connect(&m_model, &AppModel::leverageChanged, this, [this] {
        m_leverage->setValue(m_model.leverage());
        recheckQtyBound(); // what the equity margins follows the leverage
    });
    connect(&m_model, &AppModel::sizePresetsChanged, this, &OrderTicketView::rebuildPresets);
    connect(&m_model, &AppModel::limitPriceChanged, this, &OrderTicketView::syncPrice);
    for (auto signal : {&AppModel::reduceOnlyChanged, &AppModel::takeProfitTextChanged,
                        &AppModel::stopLossTextChanged, &AppModel::trailTPEnabledChanged,
                        &AppModel::trailSLEnabledChanged, &AppModel::trailTPTicksChanged,
                        &AppModel::trailSLTicksChanged, &AppModel::positionsChanged})
        connect(&m_model, signal, this, &OrderTicketView::syncExits);
    // The quantity's bound depends on reduce-only (the position's size instead of the margin).
    connect(&m_model, &AppModel::reduceOnlyChanged, this, &OrderTicketView::recheckQtyBound);
    for (auto signal : {&AppModel::ladderLevelsChanged, &AppModel::ladderTicksChanged})
        connect(&m_model, signal, this, &OrderTicketView::syncLadder);
    connect(&m_model, &AppModel::modeChanged, this, &OrderTicketView::syncMode);
    connect(&m_model, &AppModel::instrumentChanged, this, [this] {
        syncQty();
        syncPrice();
        rebuildPresets();
        syncLadder();
        syncExits();
    });
    connect(&m_model, &AppModel::languageChanged, this, &OrderTicketView::retranslate);
    retranslate();
    // The order buttons move with the rows above them (the price row of a limit, a caption in
    // another script); the scrolled area moves and resizes with the panel.
    for (QWidget *w : std::initializer_list<QWidget *>{m_buy, m_scroll})
        w->installEventFilter(this);
}

bool OrderTicketView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize)
        measureOrderButtons();
    return QWidget::eventFilter(watched, event);
}

void OrderTicketView::measureOrderButtons()
{
    if (m_scroll->height() <= 0 || m_buy->height() <= 0)
        return; // not laid out yet
    int reach = m_buy->geometry().bottom() + 1; // in the scrolled content, whatever its scroll
    for (QLabel *line : m_content->findChildren<QLabel *>()) {
        if (!line->objectName().endsWith(QLatin1String("Error")) || !line->isVisibleTo(m_content))
            continue;
        if (line->mapTo(m_content, QPoint(0, 0)).y() > m_buy->y())
            continue;
        const QLayout *holder = line->parentWidget()->layout();
        reach -= line->height() + (holder ? std::max(holder->spacing(), 0) : 0);
    }
    // The panel's title and frame above and below the scrolled area, and a little air.
    const int above = m_scroll->mapTo(this, QPoint(0, 0)).y();
    const int below = height() - above - m_scroll->height();
    reach += above + std::max(below, 0) + 4;
    if (reach == m_orderButtonsReach)
        return;
    m_orderButtonsReach = reach;
    updateGeometry();
}

QSize OrderTicketView::minimumSizeHint() const
{
    QSize s = QWidget::minimumSizeHint();
    s.setHeight(std::max(s.height(), m_orderButtonsReach));
    return s;
}

void OrderTicketView::retranslate()
{
    const auto t = [this](const char *key) { return m_model.t(QString::fromLatin1(key)); };
    m_typeLabel->setText(t("ticket.type"));
    QStringList types;
    for (OrderType type : allCases<OrderType>())
        types << m_model.t(QStringLiteral("order.") + rawValue(type));
    m_type->setTitles(types);
    m_qtyCaption->setText(t("ticket.qty").toUpper());
    m_qty->setPlaceholderText(t("ticket.qty"));
    m_qty->setInvalidMessage(t("error.notNumber"));
    m_levCaption->setText(t("ticket.lev").toUpper());
    for (Stepper *stepper : {m_leverage, m_trailTPTicks, m_trailSLTicks, m_ladderLevels, m_ladderTicks}) {
        stepper->setInvalidMessage(t("error.notNumber"));
        stepper->setRangeMessage(t("error.outOfRange"));
    }
    m_price->setPlaceholderText(t("ticket.price"));
    m_price->setInvalidMessage(t("ticket.priceInvalid")); // an empty field
    m_price->setRangeMessage(t("ticket.priceInvalid"));
    m_triggerHint->setText(t("ticket.triggerHint"));
    m_reduceOnly->setText(t("ticket.reduceOnly"));
    m_tpCaption->setText(t("ticket.tp").toUpper());
    m_slCaption->setText(t("ticket.sl").toUpper());
    m_trailTP->setText(t("ticket.trailTP"));
    m_trailSL->setText(t("ticket.trailSL"));
    // Said while they are off, and when one is clicked then.
    m_trailTPTicks->setOffReason(t("ticket.trailTPOff"));
    m_trailSLTicks->setOffReason(t("ticket.trailSLOff"));
    const auto ticksLabel = [this](double v) {
        return m_model.t(QStringLiteral("ticket.trailTicks"), {int(std::lround(v))});
    };
    m_trailTPTicks->setLabelFormat(ticksLabel);
    m_trailSLTicks->setLabelFormat(ticksLabel);
    m_attach->setText(t("ticket.attachTPSL"));
    // Three to a row in the narrowest ticket: the short forms, the menu's words as their tips.
    static_cast<FittingButton *>(m_cancelBids)->setCaption(t("ticket.cancelBids"), t("trade.cancelBid"));
    static_cast<FittingButton *>(m_cancelAsks)->setCaption(t("ticket.cancelAsks"), t("trade.cancelAsk"));
    static_cast<FittingButton *>(m_cancelAll)->setCaption(t("ticket.cancelAll"), t("trade.cancelAll"));
    m_close->setText(t("ticket.close"));
    m_ladderCaption->setText(t("ticket.ladder"));
    m_ladderLevels->setLabelFormat(
        [this](double v) { return m_model.t(QStringLiteral("ticket.levels"), {int(std::lround(v))}); });
    m_ladderTicks->setLabelFormat(
        [this](double v) { return m_model.t(QStringLiteral("ticket.ticks"), {int(std::lround(v))}); });
    static_cast<FittingButton *>(m_buyLadder)->setCaption(t("ticket.buyLadder"));
    static_cast<FittingButton *>(m_sellLadder)->setCaption(t("ticket.sellLadder"));
    m_resetPaper->setText(t("ticket.resetPaper"));
    m_leverage->setValue(m_model.leverage());
    syncType();
    syncQty();
    syncPrice();
    syncExits();
    rebuildPresets();
    syncLadder();
    syncMode();
}

OrderTicketView::~OrderTicketView()
{
    m_model.setEntryCommit({});
    // The fields are deleted after this body, by QWidget's destructor; a field that holds the
    // keyboard then loses it and checks its text. Its reader and signals lead back into this
    // view, which by then is no longer whole: the fields neither read nor tell anything from here.
    for (NumberField *field : findChildren<NumberField *>()) {
        field->blockSignals(true);
        field->setReader({});
        field->setValueCheck({});
    }
}

void OrderTicketView::syncType()
{
    const OrderType type = m_model.orderType();
    m_type->setCurrentIndex(int(type));
    const TicketTypeKeys keys = ticketTypeKeys(type);
    m_priceSection->setVisible(!keys.priceCaption.isEmpty());
    if (!keys.priceCaption.isEmpty())
        m_priceCaption->setText(m_model.t(keys.priceCaption).toUpper());
    m_triggerHint->setVisible(keys.triggerHint);
    // The quantity the order carries (rounded as it is sent), or none while the field refuses.
    const QString qtyText = m_model.qtyEntryError().isEmpty() ? Fmt::orderQty(m_model.qty(), m_model.instrument())
                                                              : QStringLiteral("—");
    const QString detail = qtyText + QLatin1Char(' ') + m_model.instrument().symbol;
    m_buy->setLines(m_model.t(keys.buy), detail);
    m_sell->setLines(m_model.t(keys.sell), detail);
}

NumberField::Reading OrderTicketView::readNumber(const QString &text) const
{
    const TicketReading r = readTicketNumber(text, vellandor::locale(m_model.language()));
    return {r.value, r.value ? QString() : m_model.t(r.refusalKey)};
}

void OrderTicketView::guardQty()
{
    if (const auto fallback = guardedQty(m_model.qty(), m_model.instrument())) {
        m_model.setQty(*fallback); // comes back here with a good value
        return;
    }
    syncQty();
}

void OrderTicketView::recheckQtyBound()
{
    // A refused quantity may fit the new bound, and one the field took may no longer fit: either
    // way the line says what the order could carry now, before a button sends it.
    const double qty = m_model.qty();
    if (m_qty->hasError() || (std::isfinite(qty) && qty > 0 && m_model.qtyRefusal(qty)))
        m_qty->commit();
}

void OrderTicketView::syncQty()
{
    // The very text of the quantity the order carries (one rounding for both).
    const double qty = m_model.qty();
    m_qty->setValueText(std::isfinite(qty) ? Fmt::orderQty(qty, m_model.instrument()) : QString());
    showError(m_qtyError, {});
    syncType(); // the order buttons' second line
    syncLadder();
}

void OrderTicketView::syncPrice()
{
    // The very text of the price the order carries (one rounding for both).
    const double price = m_model.limitPrice();
    m_price->setValueText(std::isfinite(price) && price > 0 ? Fmt::orderPrice(price, m_model.instrument()) : QString());
    showError(m_priceError, {});
}

void OrderTicketView::syncExits()
{
    m_reduceOnly->setChecked(m_model.reduceOnly());
    setTextIfChanged(m_tp, m_model.takeProfitText());
    setTextIfChanged(m_sl, m_model.stopLossText());
    m_trailTP->setChecked(m_model.trailTPEnabled());
    m_trailSL->setChecked(m_model.trailSLEnabled());
    m_tp->setEnabled(!m_model.trailTPEnabled()); // keeps its text; the model still reads it
    const QString tpTip = m_model.trailTPEnabled() ? m_model.t(QStringLiteral("ticket.tpOffTrail")) : QString();
    if (m_tp->toolTip() != tpTip)
        m_tp->setToolTip(tpTip); // why it is off, while it is
    m_trailTPTicks->setValue(m_model.trailTPTicks());
    m_trailSLTicks->setValue(m_model.trailSLTicks());
    m_trailTPTicks->setEnabled(m_model.trailTPEnabled());
    m_trailSLTicks->setEnabled(m_model.trailSLEnabled());
    // Only the position of the contract on screen takes these exits; one of another contract
    // never does.
    m_attach->setEnabled(m_model.currentPosition().has_value());
}

void OrderTicketView::syncLadder()
{
    m_ladderLevels->setValue(m_model.ladderLevels());
    m_ladderTicks->setValue(m_model.ladderTicks());
    m_ladderHint->setText(m_model.t(QStringLiteral("ticket.ladderHint"),
                                    {m_model.ladderLevels(), m_model.ladderTicks(),
                                     Fmt::orderQty(m_model.qty(), m_model.instrument())}));
}

void OrderTicketView::syncMode()
{
    const bool paper = m_model.mode() == TradingMode::paper;
    m_panel->setTitle(m_model.t(QStringLiteral("panel.ticket")));
    m_panel->setTrailing(m_model.t(QStringLiteral("mode.") + rawValue(m_model.mode())));
    m_resetPaper->setVisible(paper);
}

void OrderTicketView::rebuildPresets()
{
    const auto &values = m_model.sizePresets();
    while (m_presets.size() > values.size()) {
        delete m_presets.back();
        m_presets.pop_back();
    }
    while (m_presets.size() < values.size()) {
        const int index = int(m_presets.size());
        auto *b = new QPushButton(m_presetRow);
        b->setObjectName(QStringLiteral("ticketPreset%1").arg(index));
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoDefault(false);
        b->setFont(PanelFonts::get().mono10Medium);
        b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed); // equal shares of the row
        // Identified by position: the button applies whatever value sits there when pressed.
        connect(b, &QPushButton::clicked, this, [this, index] { m_model.applyPreset(index); });
        m_presetLayout->addWidget(b, 1);
        m_presets.push_back(b);
    }
    for (std::size_t i = 0; i < values.size(); ++i)
        m_presets[i]->setText(Fmt::qty(values[i], m_model.instrument()));
}

} // namespace vellandor
