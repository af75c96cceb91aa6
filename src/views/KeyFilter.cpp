#include "views/KeyFilter.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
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

bool KeyFilter::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if ((type != QEvent::KeyPress && type != QEvent::ShortcutOverride) || !m_handler)
        return QObject::eventFilter(watched, event);
    // While a text field is being edited every key is the field's, Escape included.
    if (isTextField(QApplication::focusWidget()) || isTextField(qobject_cast<QWidget *>(watched)))
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    const KeyPress press{key->text(), key->key(), key->modifiers()};
    if (type == QEvent::ShortcutOverride) {
        // A hotkey claims its key before the shortcut map, so a menu action with the same bare
        // key never fires as well; the key press that follows is acted on once, below.
        if (!m_handler(press, false))
            return false;
        event->accept();
        return true;
    }
    // The handler may remove this filter (a hotkey that stops the desk): keep it alive.
    const Handler handler = m_handler;
    return handler(press, true);
}

} // namespace vellandor
