#include "views/shell/KeyFilter.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTextEdit>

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
        m_installed = true;
    }
}

void KeyFilter::remove()
{
    if (m_installed && qApp)
        qApp->removeEventFilter(this);
    m_installed = false;
    m_handler = {};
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

namespace {

// A key held with Ctrl, Alt or Meta is a command for the menus and fields (Ctrl+K, Ctrl+C),
// never a hotkey; every other key is the filter's to place.
bool isBare(const QKeyEvent *key)
{
    return !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

} // namespace

bool KeyFilter::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if ((type != QEvent::KeyPress && type != QEvent::ShortcutOverride) || !m_handler)
        return QObject::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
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
        if (!owned && !m_handler({key->text(), key->key(), key->modifiers(), key->isAutoRepeat()}, false))
            return false;
        event->accept();
        return true;
    }
    if (owned)
        return false;
    const KeyPress press{key->text(), key->key(), key->modifiers(), key->isAutoRepeat()};
    // The handler may remove this filter (a hotkey that stops the desk): keep it alive.
    const Handler handler = m_handler;
    return handler(press, true);
}

} // namespace vellandor
