#include "views/shell/KeyFilter.h"

#include "views/kit/Controls.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>
#include <QToolTip>

namespace vellandor {

KeyFilter::KeyFilter(QObject *parent) : QObject(parent) {}

KeyFilter::~KeyFilter()
{
    remove();
}

void KeyFilter::install(Handler handler)
{
    m_handler = std::move(handler);
    if (!m_installed && qApp) {
        qApp->installEventFilter(this);
        // The keyboard went somewhere: what is typed next is no longer meant for a disabled
        // field clicked before.
        connect(qApp, &QApplication::focusChanged, this, [this] { m_offField.clear(); });
        m_installed = true;
    }
}

void KeyFilter::remove()
{
    if (m_installed && qApp) {
        qApp->removeEventFilter(this);
        disconnect(qApp, &QApplication::focusChanged, this, nullptr);
    }
    m_installed = false;
    m_handler = {};
    m_keys.clear();
    m_offField.clear();
}

bool KeyFilter::isTextField(const QWidget *widget)
{
    if (!widget)
        return false;
    if (qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget)
        || qobject_cast<const QTextEdit *>(widget) || qobject_cast<const QPlainTextEdit *>(widget))
        return true;
    if (const auto *combo = qobject_cast<const QComboBox *>(widget))
        return combo->isEditable();
    // The viewport of a text editor, or the inner editor of a spin box or combo box.
    return isTextField(widget->parentWidget()) && !widget->isWindow();
}

bool KeyFilter::popupOwnsKeys()
{
    if (QApplication::activePopupWidget())
        return true;
    const QWidget *focus = QApplication::focusWidget();
    return qobject_cast<const QMenuBar *>(focus) || qobject_cast<const QMenu *>(focus);
}

QWidget *KeyFilter::disabledFieldAt(QWidget *widget)
{
    for (QWidget *w = widget; w; w = w->parentWidget()) {
        if (isTextField(w) || qobject_cast<Stepper *>(w)) {
            // The outermost part of the field: a stepper holds a line edit of its own.
            QWidget *field = w;
            for (QWidget *up = w->parentWidget(); up && !up->isWindow(); up = up->parentWidget())
                if (qobject_cast<Stepper *>(up) || (isTextField(up) && !isTextField(up->parentWidget())))
                    field = up;
            return field->isEnabled() ? nullptr : field;
        }
        if (w->isWindow())
            break;
    }
    return nullptr;
}

namespace {

// A key held with Ctrl, Alt or Meta is a command for the menus and fields (Ctrl+K, Ctrl+C),
// never a hotkey; every other key is the filter's to place.
bool isBare(const QKeyEvent *key)
{
    return !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

// The one physical key an event belongs to: the window system's key code where there is one (a
// held B stays that key when Shift changes the character), else Qt's key.
quint64 physicalKey(const QKeyEvent *key)
{
    if (const quint32 code = key->nativeScanCode())
        return (quint64(1) << 32) | code;
    return quint64(quint32(key->key()));
}

// A character a number is typed with.
bool typesANumber(const QKeyEvent *key)
{
    if (key->text().size() != 1)
        return false;
    const QChar c = key->text().front();
    return c.isDigit() || c == QLatin1Char('.') || c == QLatin1Char(',') || c == QLatin1Char('-')
           || c == QLatin1Char('+');
}

} // namespace

bool KeyFilter::heldDown(const QKeyEvent *key)
{
    KeyTrack &k = m_keys[physicalKey(key)];
    const quint64 at = key->timestamp();
    // A press the platform flags as a repeat is the key still held, whatever its time stamp and
    // wherever it lies: a new event may sit at the address of the last press, stamped alike (0
    // when the platform gives no time), and must not pass for that press seen again.
    if (key->isAutoRepeat()) {
        k.held = true;
        k.down = true;
        k.pressSeen = true;
        k.pressedAt = at;
        k.press = key;
        return true;
    }
    // The same press again, on its way from the window to the focus widget and its parents.
    if (k.down && k.press == key && k.pressedAt == at)
        return k.held;
    // A release and a press stamped with one time are the window system repeating a held key. A
    // press and a release stamped alike, or a tick apart, are a tap (no hand lifts a key within the
    // clock's resolution; synthetic clicks do, and a moment's gap may fall either side of a tick),
    // so a press right after such a release is a new one: the window system repeats a key only
    // after its delay, and then at its rate, both many ticks long. Time 0 is no time at all.
    const bool repeatPair = !k.down && k.releaseSeen && at != 0 && at == k.releasedAt
                            && !(k.pressSeen && k.releasedAt <= k.pressedAt + 1);
    k.held = repeatPair;
    k.down = true;
    k.pressSeen = true;
    k.pressedAt = at;
    k.press = key;
    return k.held;
}

void KeyFilter::noteRelease(const QKeyEvent *key)
{
    KeyTrack &k = m_keys[physicalKey(key)];
    k.down = false;
    k.releaseSeen = true;
    k.releasedAt = key->timestamp();
    k.press = nullptr;
}

void KeyFilter::noteMousePress(QObject *watched, QEvent *event)
{
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget)
        return; // the window's copy of the press; its widget sees it next
    auto *mouse = static_cast<QMouseEvent *>(event);
    const QPoint at = mouse->globalPosition().toPoint();
    // A press the widget under the pointer leaves travels up its parents as copies, stamped with
    // the same time: only the first one counts.
    const quint64 stamp = mouse->timestamp();
    if (m_lastPress && m_lastPress->first == stamp && m_lastPress->second == at)
        return;
    m_lastPress = {stamp, at};
    m_offField.clear();
    QWidget *field = disabledFieldAt(widget);
    if (!field)
        return;
    m_offField = field;
    m_offAt = at;
    m_offReason.clear();
    for (QWidget *w = widget; w && m_offReason.isEmpty(); w = w == field ? nullptr : w->parentWidget())
        m_offReason = w->toolTip();
}

void KeyFilter::showOffReasonLater()
{
    // Once the click or key has gone by: a tooltip hides itself on every click and key.
    QTimer::singleShot(0, this, [this] {
        if (m_offField && !m_offReason.isEmpty())
            QToolTip::showText(m_offAt, m_offReason, m_offField);
    });
}

bool KeyFilter::swallowedForDisabledField(const QKeyEvent *key)
{
    if (!m_offField)
        return false;
    switch (key->key()) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_CapsLock:
        return false; // on the way to a character ("+" needs Shift)
    default:
        break;
    }
    if (!typesANumber(key)) {
        m_offField.clear(); // another key: the trader has moved on
        return false;
    }
    return true;
}

bool KeyFilter::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (!m_handler)
        return QObject::eventFilter(watched, event);
    if (type == QEvent::MouseButtonPress) {
        noteMousePress(watched, event);
        return QObject::eventFilter(watched, event);
    }
    if (type == QEvent::MouseButtonRelease && m_offField) {
        showOffReasonLater(); // the clicked field says why it is off
        return QObject::eventFilter(watched, event);
    }
    if (type == QEvent::KeyRelease) {
        auto *key = static_cast<QKeyEvent *>(event);
        noteRelease(key);
        if (m_offField && typesANumber(key))
            showOffReasonLater(); // and again when what is typed for it goes nowhere
        return QObject::eventFilter(watched, event);
    }
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride)
        return QObject::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    const bool held = type == QEvent::KeyPress && heldDown(key);
    // While a text field is being edited every key is the field's, Escape included; while a
    // menu or a drop-down list is open every key is the popup's (Escape closes it).
    const bool owned = popupOwnsKeys() || isTextField(QApplication::focusWidget())
                       || isTextField(qobject_cast<QWidget *>(watched));
    if (type == QEvent::ShortcutOverride && (key->key() == Qt::Key_Alt || key->key() == Qt::Key_Meta)
        && !popupOwnsKeys()) {
        // A bare Alt would arm the menu bar, whose release then takes the keyboard with nothing
        // on screen to show it, and the desk's next key would go nowhere. Claimed here, it never
        // arms it; Alt with a letter is another key and still reaches the menus.
        event->accept();
        return true;
    }
    if (type == QEvent::ShortcutOverride) {
        // Claiming the override sends the key on as a plain key press and keeps it out of the
        // shortcut map: a bare key typed into a field or a popup, or a hotkey anywhere else, never
        // fires a menu item or other shortcut bound to the same key as well.
        if (!isBare(key))
            return false;
        const bool forOffField = !owned && m_offField && typesANumber(key);
        if (!owned && !forOffField && !m_handler({key->text(), key->key(), key->modifiers(), key->isAutoRepeat()}, false))
            return false;
        event->accept();
        return true;
    }
    if (owned)
        return false;
    if (isBare(key) && swallowedForDisabledField(key))
        return true;
    const KeyPress press{key->text(), key->key(), key->modifiers(), held};
    // The handler may remove this filter (a hotkey that stops the desk): keep it alive.
    const Handler handler = m_handler;
    return handler(press, true);
}

} // namespace vellandor
