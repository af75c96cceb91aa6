#include "views/shell/SheetBinding.h"

namespace vellandor {

SheetBinding::SheetBinding(QWidget *host, std::function<bool()> flag, std::function<void()> clear, Factory make,
                           QObject *parent)
    : QObject(parent), m_host(host), m_flag(std::move(flag)), m_clear(std::move(clear)), m_make(std::move(make))
{
}

SheetBinding::~SheetBinding()
{
    if (m_dialog) {
        m_dialog->disconnect(this);
        delete m_dialog.data();
    }
}

void SheetBinding::sync()
{
    const bool wanted = m_flag();
    if (wanted && !m_dialog) {
        QDialog *dialog = m_make(m_host);
        m_dialog = dialog;
        dialog->setWindowModality(Qt::WindowModal);
        dialog->setAttribute(Qt::WA_DeleteOnClose, false);
        connect(dialog, &QDialog::finished, this, [this, dialog] {
            // The dialog is gone from the screen: forget it first, so clearing the flag finds
            // nothing left to close.
            if (m_dialog == dialog)
                m_dialog = nullptr;
            dialog->deleteLater();
            m_clear();
        });
        dialog->open();
    } else if (!wanted && m_dialog) {
        m_dialog->reject(); // finished() forgets it; the flag is already false
    }
}

} // namespace vellandor
