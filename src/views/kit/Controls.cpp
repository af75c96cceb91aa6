#include "views/kit/Controls.h"

#include "platform/NumberText.h"
#include "services/L10n.h"
#include "views/kit/Theme.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>
#include <QToolButton>
#include <QHelpEvent>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <vector>

namespace vellandor {

// --- SegmentedControl ------------------------------------------------------------------------

namespace {
constexpr int kSegPadX = 12;
constexpr int kSegHeight = 24;
constexpr int kSegTitlePad = 8;   // a title's segment is this much wider than the title
constexpr int kSegTitleInset = 6; // a title is shortened to its segment less this
constexpr int kSegMinTitlePx = 9;
} // namespace

SegmentedControl::SegmentedControl(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::TabFocus);
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    QWidget::setFont(Theme::sans(12, QFont::Medium));
}

SegmentedControl::SegmentedControl(const QStringList &titles, QWidget *parent) : SegmentedControl(parent)
{
    setTitles(titles);
}

void SegmentedControl::setTitles(const QStringList &titles)
{
    if (titles == m_titles)
        return;
    m_titles = titles;
    if (m_current >= count())
        m_current = -1;
    updateGeometry();
    update();
}

void SegmentedControl::setTitle(int index, const QString &title)
{
    if (index < 0 || index >= count() || m_titles[index] == title)
        return;
    m_titles[index] = title;
    updateGeometry();
    update();
}

void SegmentedControl::setCurrentIndex(int index)
{
    if (index < -1 || index >= count())
        index = -1;
    if (index == m_current)
        return;
    m_current = index;
    update();
}

void SegmentedControl::setFont(const QFont &font)
{
    QWidget::setFont(font);
    updateGeometry();
    update();
}

QSize SegmentedControl::sizeHint() const
{
    const QFontMetrics fm(font());
    int widest = 0;
    for (const QString &t : m_titles)
        widest = std::max(widest, fm.horizontalAdvance(t));
    const int w = count() * (widest + 2 * kSegPadX) + 4;
    return {std::max(w, 40), std::max(kSegHeight, fm.height() + 8)};
}

QSize SegmentedControl::minimumSizeHint() const
{
    // Room for every title at the smallest size the titles step down to (see titleFont).
    QFont smallest = font();
    smallest.setPixelSize(std::min(kSegMinTitlePx, QFontInfo(font()).pixelSize()));
    const QFontMetrics fm(smallest);
    int total = 4;
    for (const QString &t : m_titles)
        total += fm.horizontalAdvance(t) + kSegTitlePad;
    return {total, std::max(kSegHeight, QFontMetrics(font()).height() + 8)};
}

QFont SegmentedControl::titleFont() const
{
    // A narrow control steps its titles down a pixel at a time, to kSegMinTitlePx, before any
    // title is shortened.
    QFont f = font();
    const int room = width() - 4;
    const auto need = [this](const QFont &candidate) {
        const QFontMetrics fm(candidate);
        int total = 0;
        for (const QString &t : m_titles)
            total += fm.horizontalAdvance(t) + kSegTitlePad;
        return total;
    };
    for (int px = QFontInfo(f).pixelSize(); px > kSegMinTitlePx && need(f) > room; --px)
        f.setPixelSize(px - 1);
    return f;
}

QString SegmentedControl::shownTitle(int index) const
{
    if (index < 0 || index >= count())
        return {};
    const QFontMetrics fm(titleFont());
    return fm.elidedText(m_titles[index], Qt::ElideRight, segmentRect(index).width() - kSegTitleInset);
}

bool SegmentedControl::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        // A shortened title shows whole in its tooltip.
        auto *help = static_cast<QHelpEvent *>(event);
        const int i = indexAt(help->pos());
        if (i >= 0 && shownTitle(i) != m_titles[i])
            QToolTip::showText(help->globalPos(), m_titles[i], this);
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

QRect SegmentedControl::segmentRect(int index) const
{
    if (index < 0 || index >= count())
        return {};
    const QRect inner = rect().adjusted(2, 2, -2, -2);
    const double w = double(inner.width()) / count();
    // Equal segments while every title fits one; otherwise each segment gets its own title's
    // width and an equal part of what is left, so a long title is not cut while a short one has
    // room to spare.
    const QFontMetrics fm(titleFont());
    std::vector<int> need(static_cast<std::size_t>(count()));
    int total = 0;
    for (int i = 0; i < count(); ++i)
        total += need[std::size_t(i)] = fm.horizontalAdvance(m_titles[i]) + kSegTitlePad;
    const int widest = *std::max_element(need.begin(), need.end());
    if (widest <= int(w) || total > inner.width()) {
        const int x0 = inner.left() + int(std::round(index * w));
        const int x1 = inner.left() + int(std::round((index + 1) * w));
        return {x0, inner.top(), x1 - x0, inner.height()};
    }
    const double share = double(inner.width() - total) / count();
    double x = inner.left();
    for (int i = 0; i < index; ++i)
        x += need[std::size_t(i)] + share;
    const int x0 = int(std::round(x));
    const int x1 = index == count() - 1 ? inner.right() + 1 : int(std::round(x + need[std::size_t(index)] + share));
    return {x0, inner.top(), x1 - x0, inner.height()};
}

int SegmentedControl::indexAt(const QPoint &pos) const
{
    for (int i = 0; i < count(); ++i)
        if (segmentRect(i).contains(pos))
            return i;
    return -1;
}

void SegmentedControl::paintEvent(QPaintEvent *)
{
    // The face changes only with its titles and state: drawn once per state, then copied.
    QString key = QStringLiteral("segmented|%1|%2|%3|%4|%5|")
                      .arg(m_current)
                      .arg(isEnabled() ? m_hover : -1)
                      .arg(int(isEnabled()))
                      .arg(int(hasFocus()))
                      .arg(titleFont().key());
    key += m_titles.join(QChar(0x1f));
    QPainter painter(this);
    Theme::paintCached(painter, rect(), key, [this](QPainter &p, const QRect &area) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setFont(titleFont());
        const QRectF outer = QRectF(area).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(Palette::line(), 1));
        p.setBrush(Theme::withAlpha(Theme::control(), isEnabled() ? 1.0 : 0.5));
        p.drawRoundedRect(outer, 6, 6);
        for (int i = 0; i < count(); ++i) {
            const QRect r = segmentRect(i);
            if (i == m_current) {
                p.setPen(Qt::NoPen);
                p.setBrush(Theme::controlHover().lighter(125));
                p.drawRoundedRect(QRectF(r), 5, 5);
            } else if (i == m_hover && isEnabled()) {
                p.setPen(Qt::NoPen);
                p.setBrush(Theme::controlHover());
                p.drawRoundedRect(QRectF(r), 5, 5);
            }
            if (i > 0 && i != m_current && i - 1 != m_current) {
                p.setPen(QPen(Theme::separator(), 1));
                p.drawLine(QPointF(r.left() + 0.5, r.top() + 5), QPointF(r.left() + 0.5, r.bottom() - 4));
            }
            QColor tc = i == m_current ? Theme::text() : Theme::secondary();
            if (!isEnabled())
                tc = Theme::tertiary();
            p.setPen(tc);
            p.drawText(r, Qt::AlignCenter, shownTitle(i));
        }
        if (hasFocus() && m_current >= 0) {
            p.setPen(QPen(Theme::withAlpha(Theme::accent(), 0.7), 1));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(outer, 6, 6);
        }
    });
}

void SegmentedControl::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    const int i = indexAt(event->position().toPoint());
    if (i >= 0)
        emit activated(i);
}

void SegmentedControl::mouseMoveEvent(QMouseEvent *event)
{
    const int i = indexAt(event->position().toPoint());
    if (i != m_hover) {
        m_hover = i;
        update();
    }
}

void SegmentedControl::leaveEvent(QEvent *)
{
    if (m_hover != -1) {
        m_hover = -1;
        update();
    }
}

void SegmentedControl::keyPressEvent(QKeyEvent *event)
{
    if (count() == 0)
        return QWidget::keyPressEvent(event);
    if (event->key() == Qt::Key_Left && m_current > 0)
        emit activated(m_current - 1);
    else if (event->key() == Qt::Key_Right && m_current < count() - 1)
        emit activated(m_current + 1);
    else
        QWidget::keyPressEvent(event);
}

// --- Stepper ---------------------------------------------------------------------------------

namespace {

QToolButton *stepButton(const QString &iconName, const QString &objectName, QWidget *parent)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(objectName);
    b->setIcon(icon(iconName, Theme::text()));
    b->setIconSize({10, 10});
    b->setAutoRepeat(true);
    b->setFixedSize(22, 22);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

} // namespace

namespace {

// The stepper's value field asks for the width of its whole label even while it shows only the
// figure, so the layout gives the room back as soon as there is some. Flat on the control's
// face like a label; a red outline while a typed text stands refused, the accent while typing.
class StepperLabel : public QLineEdit {
public:
    explicit StepperLabel(QWidget *parent) : QLineEdit(parent)
    {
        setFrame(false);
        QPalette p = palette();
        p.setColor(QPalette::Base, Qt::transparent);
        setPalette(p);
    }
    QString whole;
    QSize sizeHint() const override
    {
        const QSize s = QLineEdit::sizeHint();
        return {std::max(fontMetrics().horizontalAdvance(text()), fontMetrics().horizontalAdvance(whole)) + 10,
                s.height()};
    }
    QSize minimumSizeHint() const override { return {minimumWidth(), QLineEdit::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QLineEdit::paintEvent(event);
        const bool invalid = property("invalid").toBool();
        if (!invalid && !hasFocus())
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(invalid ? Palette::ask() : Theme::withAlpha(Theme::accent(), 0.7), invalid ? 1.5 : 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 3, 3);
    }
};

} // namespace

bool setTextIfChanged(QLabel *label, const QString &text)
{
    if (!label || label->text() == text)
        return false;
    label->setText(text);
    return true;
}

bool setTextIfChanged(QAbstractButton *button, const QString &text)
{
    if (!button || button->text() == text)
        return false;
    button->setText(text);
    return true;
}

bool setTextIfChanged(QLineEdit *edit, const QString &text)
{
    if (!edit || edit->text() == text)
        return false;
    edit->setText(text);
    return true;
}

Stepper::Stepper(double minimum, double maximum, double step, QWidget *parent)
    : QWidget(parent), m_min(std::min(minimum, maximum)), m_max(std::max(minimum, maximum)),
      m_step(step > 0 ? step : 1), m_value(m_min)
{
    auto *l = new QHBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(4);
    m_minus = stepButton(QStringLiteral("minus"), QStringLiteral("stepperDown"), this);
    m_plus = stepButton(QStringLiteral("plus"), QStringLiteral("stepperUp"), this);
    m_label = new StepperLabel(this);
    m_label->setObjectName(QStringLiteral("stepperValue"));
    m_label->setFont(Theme::mono(12, QFont::Medium));
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setMinimumWidth(36);
    m_label->setFocusPolicy(Qt::StrongFocus);
    m_label->installEventFilter(this);
    setFocusPolicy(Qt::StrongFocus);
    setFocusProxy(m_label);
    m_invalidMessage = L10n::t(QStringLiteral("error.notNumber"), AppLanguage::en);
    m_rangeMessage = L10n::t(QStringLiteral("error.outOfRange"), AppLanguage::en);
    l->addWidget(m_minus);
    l->addWidget(m_label, 1);
    l->addWidget(m_plus);
    connect(m_minus, &QToolButton::clicked, this, [this] { stepBy(-1); });
    connect(m_plus, &QToolButton::clicked, this, [this] { stepBy(1); });
    connect(m_label, &QLineEdit::textEdited, this, [this] {
        // Typing again takes the error away until the next check.
        m_typing = true;
        setError({});
    });
    refresh();
}

void Stepper::setRange(double minimum, double maximum)
{
    m_min = std::min(minimum, maximum);
    m_max = std::max(minimum, maximum);
    m_value = std::clamp(m_value, m_min, m_max);
    refresh();
}

void Stepper::setStep(double step)
{
    if (step > 0 && std::isfinite(step))
        m_step = step;
}

void Stepper::setDecimals(int decimals)
{
    m_decimals = std::clamp(decimals, 0, 12);
    refresh();
}

void Stepper::setSuffix(const QString &suffix)
{
    m_suffix = suffix;
    refresh();
}

void Stepper::setValue(double value)
{
    if (!std::isfinite(value))
        return;
    m_value = std::clamp(value, m_min, m_max);
    if (!m_label->hasFocus())
        setError({});
    refresh();
    // In the field the figure follows the value, unless the trader is typing another.
    if (m_label->hasFocus() && !m_typing && m_error.isEmpty())
        showFigure();
}

QString Stepper::text() const
{
    return m_fullText;
}

void Stepper::fitLabel()
{
    // While the trader types, or a refused text waits for correction, the field keeps its text.
    if (m_label->hasFocus() || !m_error.isEmpty())
        return;
    // The whole label where it fits, else the bare figure, with the whole label as its tip.
    const int room = m_label->contentsRect().width() - 6; // the line edit's own text margins
    const bool fits = m_label->fontMetrics().horizontalAdvance(m_fullText) <= room;
    setTextIfChanged(m_label, fits ? m_fullText : m_shortText);
    m_label->setCursorPosition(0);
    m_fitTip = fits ? QString() : m_fullText;
    applyTips();
}

void Stepper::applyTips()
{
    const QString off = isEnabled() ? QString() : m_offReason;
    const QString tip = !m_error.isEmpty() ? m_error : !off.isEmpty() ? off : m_fitTip;
    if (m_label->toolTip() != tip)
        m_label->setToolTip(tip);
    for (QWidget *w : std::initializer_list<QWidget *>{this, m_minus, m_plus})
        if (w->toolTip() != off)
            w->setToolTip(off);
}

void Stepper::setOffReason(const QString &reason)
{
    if (reason == m_offReason)
        return;
    m_offReason = reason;
    applyTips();
}

void Stepper::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        applyTips();
}

bool Stepper::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_label)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Resize: fitLabel(); break;
    case QEvent::FocusIn:
        m_typing = false;
        showFigure();
        // A click places the cursor after the focus came: the figure is selected again after
        // it, so what is typed replaces it.
        if (static_cast<QFocusEvent *>(event)->reason() == Qt::MouseFocusReason)
            QMetaObject::invokeMethod(this, [this] {
                if (m_label->hasFocus() && !m_typing && !m_label->hasSelectedText())
                    m_label->selectAll();
            }, Qt::QueuedConnection);
        break;
    case QEvent::FocusOut:
        // Leaving the field checks what was typed; a refused text stays for correction.
        commit();
        m_typing = false;
        fitLabel();
        break;
    case QEvent::KeyPress: {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
            setError({});
            stepBy(key->key() == Qt::Key_Up ? 1 : -1);
            showFigure();
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            // Puts the value back and hands the keyboard back: this Escape cancels nothing (the
            // field takes it), the next one is the desk's again.
            setError({});
            m_typing = false;
            showFigure();
            m_label->clearFocus();
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            commit(); // taken here: the key goes no further (no default button of a window)
            // The figure is taken: the keyboard goes back to the desk, whose keys act again (the
            // next x cancels). A refused text keeps it, for correction.
            if (m_error.isEmpty())
                m_label->clearFocus();
            return true;
        }
        break;
    }
    default: break;
    }
    return QWidget::eventFilter(watched, event);
}

QString Stepper::figureText() const
{
    return fixedText(m_value, m_decimals);
}

void Stepper::showFigure()
{
    setTextIfChanged(m_label, figureText());
    m_label->selectAll();
}

void Stepper::commit()
{
    const QString typed = m_label->text().trimmed();
    if (typed == m_fullText || typed == m_shortText || typed == figureText()) {
        setError({}); // the value as shown: nothing typed
        return;
    }
    const std::optional<double> v = NumberField::parse(typed);
    if (!v) {
        setError(m_invalidMessage);
        return;
    }
    const double scale = std::pow(10.0, m_decimals);
    const double rounded = std::round(*v * scale) / scale;
    if (rounded < m_min || rounded > m_max || std::abs(rounded - *v) > 1e-9 * std::max(1.0, std::abs(*v))) {
        QString message = m_rangeMessage;
        for (double bound : {m_min, m_max})
            if (const qsizetype at = message.indexOf(QLatin1String("%@")); at >= 0)
                message.replace(at, 2, fixedText(bound, m_decimals));
        setError(message);
        return;
    }
    setError({});
    m_typing = false;
    const bool changed = rounded != m_value;
    m_value = rounded;
    refresh();
    if (m_label->hasFocus())
        showFigure();
    if (changed)
        emit valueEdited(m_value);
}

void Stepper::setError(const QString &message)
{
    if (message == m_error)
        return;
    m_error = message;
    applyTips();
    m_label->setProperty("invalid", !message.isEmpty());
    m_label->update();
    if (message.isEmpty())
        fitLabel();
    emit errorChanged(message);
}

void Stepper::stepBy(int steps)
{
    // Step from the value as shown, so repeated presses of a fractional step do not drift.
    double next = m_value + steps * m_step;
    const double scale = std::pow(10.0, m_decimals);
    next = std::round(next * scale) / scale;
    next = std::clamp(next, m_min, m_max);
    if (next == m_value)
        return;
    m_value = next;
    refresh();
    if (m_label->hasFocus()) {
        // A step while typing replaces the typed text with the stepped value.
        m_typing = false;
        setError({});
        showFigure();
    }
    emit valueEdited(m_value);
}

void Stepper::setLabelFormat(std::function<QString(double)> format)
{
    m_format = std::move(format);
    refresh();
}

void Stepper::refresh()
{
    const QString full = m_format ? m_format(m_value) : fixedText(m_value, m_decimals) + m_suffix;
    const QString figure = fixedText(m_value, m_decimals) + (m_format ? QString() : m_suffix);
    // The owner sets the value again on every change of the model, mostly to the same value: the
    // same texts ask for no new layout (and so no repaint of the row).
    if (full != m_fullText || figure != m_shortText || m_fullText.isEmpty()) {
        m_fullText = full;
        m_shortText = figure;
        static_cast<StepperLabel *>(m_label)->whole = m_fullText;
        m_label->updateGeometry();
        // Never narrower than the figure itself: a squeezed centred label cuts both ends, and
        // "30 ticks" would read "0 tick".
        m_label->setMinimumWidth(std::max(36, m_label->fontMetrics().horizontalAdvance(m_shortText) + 10));
    }
    fitLabel();
    m_minus->setEnabled(m_value > m_min);
    m_plus->setEnabled(m_value < m_max);
}

void Stepper::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Right)
        stepBy(1);
    else if (event->key() == Qt::Key_Down || event->key() == Qt::Key_Left)
        stepBy(-1);
    else
        QWidget::keyPressEvent(event);
}

void Stepper::wheelEvent(QWheelEvent *event)
{
    const int dy = event->angleDelta().y();
    if (dy != 0)
        stepBy(dy > 0 ? 1 : -1);
    event->accept();
}

// --- CheckBox --------------------------------------------------------------------------------

CheckBox::CheckBox(QWidget *parent) : CheckBox(QString(), parent) {}

CheckBox::CheckBox(const QString &text, QWidget *parent) : QCheckBox(text, parent)
{
    // A click gives it the keyboard only on the box or caption (mousePressEvent); the rest of its
    // row leaves the keyboard where it was.
    setFocusPolicy(Qt::TabFocus);
}

QRect CheckBox::clickRect() const
{
    QStyleOptionButton opt;
    initStyleOption(&opt);
    const QRect box = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &opt, this);
    QRect caption;
    if (!text().isEmpty()) {
        const QRect contents = style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, this);
        const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), Qt::AlignLeft | Qt::AlignVCenter);
        caption = style()->itemTextRect(fontMetrics(), contents, int(align | Qt::TextShowMnemonic), isEnabled(), text());
    }
    // The full height of the row, and the few points between the box and its caption.
    const QRect both = box.united(caption);
    return QRect(both.left(), 0, both.width(), height()).adjusted(-2, 0, 2, 0).intersected(rect());
}

bool CheckBox::hitButton(const QPoint &pos) const
{
    return clickRect().contains(pos);
}

void CheckBox::mousePressEvent(QMouseEvent *event)
{
    if (!hitButton(event->position().toPoint())) {
        event->ignore(); // background: goes to what lies behind
        return;
    }
    // A box that takes no keyboard (one that trades) keeps it where it was.
    if (event->button() == Qt::LeftButton && focusPolicy() != Qt::NoFocus)
        setFocus(Qt::MouseFocusReason);
    QCheckBox::mousePressEvent(event);
}

// --- NumberField -----------------------------------------------------------------------------

NumberField::NumberField(QWidget *parent) : QLineEdit(parent)
{
    setFont(Theme::mono(12, QFont::Medium));
    m_invalidMessage = L10n::t(QStringLiteral("error.notNumber"), AppLanguage::en);
    connect(this, &QLineEdit::textEdited, this, [this] {
        // Typing again takes the error away until the next check.
        if (hasError())
            setError({});
    });
}

void NumberField::setRange(std::optional<double> minimum, std::optional<double> maximum)
{
    m_min = minimum;
    m_max = maximum;
}

void NumberField::setMoneyLocale(const QLocale &locale)
{
    m_money = locale;
}

void NumberField::setValue(std::optional<double> value, int decimals)
{
    QString t;
    if (value && std::isfinite(*value))
        t = m_money ? m_money->toString(*value, 'f', std::clamp(decimals, 0, 2)) : fixedText(*value, decimals);
    setTextIfChanged(this, t);
    m_lastCommitted = t;
    setError({});
}

void NumberField::setValueText(const QString &text)
{
    if (text != this->text())
        setText(text);
    m_lastCommitted = text;
    setError({});
}

std::optional<double> NumberField::parse(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    const auto v = parseNumber(trimmed);
    if (!v || !std::isfinite(*v))
        return std::nullopt;
    return v;
}

std::optional<double> NumberField::read(const QString &text) const
{
    if (!m_money)
        return parse(text);
    QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    // Amounts are typed as digits and marks: no exponent, no "inf" (the locale reads "1e308").
    for (QChar c : t)
        if (c.isLetter())
            return std::nullopt;
    // A locale that groups with a no-break space reads a typed plain space as that space.
    const QString group = m_money->groupSeparator();
    if (group.size() == 1 && group[0].isSpace())
        t.replace(QLatin1Char(' '), group[0]);
    bool ok = false;
    double v = m_money->toDouble(t, &ok);
    if (!ok && m_money->decimalPoint() != QLatin1String(".") && group != QLatin1String(".")) {
        if (const auto plain = parseNumber(text.trimmed())) {
            v = *plain;
            ok = true;
        }
    }
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    v = std::round(v * 100.0) / 100.0; // cents
    return v == 0 ? 0.0 : v;
}

void NumberField::commit()
{
    const QString trimmed = text().trimmed();
    if (trimmed.isEmpty()) {
        if (m_allowEmpty) {
            setError({});
            if (!m_lastCommitted.isEmpty()) {
                m_lastCommitted.clear();
                emit cleared();
            }
        } else {
            setError(m_invalidMessage);
        }
        return;
    }
    std::optional<double> v;
    if (m_reader) {
        const Reading reading = m_reader(trimmed);
        if (!reading.value || !std::isfinite(*reading.value)) {
            setError(reading.refusal.isEmpty() ? m_invalidMessage : reading.refusal);
            return;
        }
        v = reading.value;
    } else {
        v = read(trimmed);
        if (!v) {
            setError(m_invalidMessage);
            return;
        }
    }
    if ((m_min && *v < *m_min) || (m_max && *v > *m_max)) {
        QString msg = m_rangeMessage;
        if (msg.isEmpty())
            msg = L10n::t(QStringLiteral("error.outOfRange"), AppLanguage::en,
                          {m_min ? shortestText(*m_min) : QStringLiteral("−∞"),
                           m_max ? shortestText(*m_max) : QStringLiteral("∞")});
        setError(msg);
        return;
    }
    if (m_check) {
        if (const QString refusal = m_check(*v); !refusal.isEmpty()) {
            setError(refusal);
            return;
        }
    }
    setError({});
    if (trimmed != text())
        setText(trimmed);
    m_lastCommitted = trimmed;
    emit valueEdited(*v);
}

void NumberField::commitIfEdited()
{
    if (text().trimmed() != m_lastCommitted || hasError())
        commit();
}

void NumberField::setError(const QString &message)
{
    if (message == m_error)
        return;
    m_error = message;
    setToolTip(message);
    setProperty("invalid", !message.isEmpty());
    update();
    emit errorChanged(message);
}

void NumberField::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    commitIfEdited();
}

void NumberField::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Taken here: the key goes no further (no default button of a window). A figure taken
        // hands the keyboard back to the desk; a refused one keeps it, with its line.
        commit();
        if (!hasError())
            clearFocus();
        event->accept();
        return;
    case Qt::Key_Escape:
        // The figure last taken comes back, and so does the desk's keyboard. The owner keeps
        // that figure already: nothing is emitted.
        if (text() != m_lastCommitted)
            setText(m_lastCommitted);
        setError({});
        clearFocus();
        event->accept();
        return;
    default:
        QLineEdit::keyPressEvent(event);
    }
}

void NumberField::paintEvent(QPaintEvent *event)
{
    QLineEdit::paintEvent(event);
    if (m_error.isEmpty())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Palette::ask(), 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 3, 3);
}

// --- ContentUnavailable ----------------------------------------------------------------------

ContentUnavailable::ContentUnavailable(const QString &iconName, const QString &title, const QString &description,
                                       QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("contentUnavailable"));
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(16, 16, 16, 16);
    l->setSpacing(6);
    l->addStretch(1);
    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("unavailableIcon"));
    m_icon->setAlignment(Qt::AlignCenter);
    if (!iconName.isEmpty())
        m_icon->setPixmap(icon(iconName, Theme::tertiary()).pixmap(28, 28));
    m_icon->setVisible(!iconName.isEmpty());
    m_title = new QLabel(title, this);
    m_title->setObjectName(QStringLiteral("unavailableTitle"));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    m_title->setFont(Theme::sans(13, QFont::DemiBold));
    QPalette tp = m_title->palette();
    tp.setColor(QPalette::WindowText, Theme::secondary());
    m_title->setPalette(tp);
    m_description = new QLabel(description, this);
    m_description->setObjectName(QStringLiteral("unavailableDescription"));
    m_description->setAlignment(Qt::AlignCenter);
    m_description->setWordWrap(true);
    m_description->setFont(Theme::sans(11));
    QPalette dp = m_description->palette();
    dp.setColor(QPalette::WindowText, Theme::tertiary());
    m_description->setPalette(dp);
    m_description->setVisible(!description.isEmpty());
    l->addWidget(m_icon);
    l->addWidget(m_title);
    l->addWidget(m_description);
    l->addStretch(1);
}

void ContentUnavailable::setTitle(const QString &title)
{
    m_title->setText(title);
}

void ContentUnavailable::setDescription(const QString &description)
{
    m_description->setText(description);
    m_description->setVisible(!description.isEmpty());
}

QString ContentUnavailable::title() const
{
    return m_title->text();
}

QString ContentUnavailable::description() const
{
    return m_description->text();
}

// --- Spinner -----------------------------------------------------------------------------------

Spinner::Spinner(int diameter, QWidget *parent)
    : QWidget(parent)
    , m_diameter(diameter)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(width(), height()) - 3;
    const QRectF r((width() - side) / 2, (height() - side) / 2, side, side);
    p.setPen(QPen(Theme::separator(), 2));
    p.drawEllipse(r);
    QPen arc(Theme::secondary(), 2);
    arc.setCapStyle(Qt::RoundCap);
    p.setPen(arc);
    p.drawArc(r, -m_angle * 16, 100 * 16);
}

void Spinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_timer)
        m_timer = startTimer(40);
}

void Spinner::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (m_timer)
        killTimer(m_timer);
    m_timer = 0;
}

void Spinner::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timer)
        return QWidget::timerEvent(event);
    m_angle = (m_angle + 24) % 360;
    update();
}

// --- Badge and StatusDot ---------------------------------------------------------------------

Badge::Badge(QWidget *parent) : QLabel(parent)
{
    setFont(Theme::sans(9, QFont::Bold));
    setContentsMargins(5, 2, 5, 2);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, Theme::accent());
    setPalette(p);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Badge::paintEvent(QPaintEvent *event)
{
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::withAlpha(Theme::accent(), 0.18));
        p.drawRoundedRect(QRectF(rect()), 3, 3);
    }
    QLabel::paintEvent(event);
}

StatusDot::StatusDot(QWidget *parent) : QWidget(parent), m_color(Theme::gray())
{
    setFixedSize(8, 8);
}

void StatusDot::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void StatusDot::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(m_color);
    p.drawEllipse(QRectF(rect()));
}

} // namespace vellandor
