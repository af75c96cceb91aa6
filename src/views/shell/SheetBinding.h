#pragma once
// One window-modal dialog kept on screen while a flag of the desk model is true. The dialog is
// built afresh each time the flag turns true, so its state starts over; closing it by any means
// (its own buttons, the window's close button, Escape when no hotkey takes the key) clears the
// flag, and clearing the flag elsewhere closes it.

#include <QDialog>
#include <QObject>
#include <QPointer>

#include <functional>

namespace vellandor {

class SheetBinding : public QObject {
    Q_OBJECT
public:
    using Factory = std::function<QDialog *(QWidget *parent)>;

    // `flag` reads the model's flag, `clear` sets it to false; call sync() on every change of
    // the flag (the owner connects the model's signal).
    SheetBinding(QWidget *host, std::function<bool()> flag, std::function<void()> clear, Factory make,
                 QObject *parent = nullptr);
    ~SheetBinding() override;

    // Opens or closes the dialog to match the flag.
    void sync();
    // The dialog on screen, or null.
    QDialog *dialog() const { return m_dialog; }

private:
    QPointer<QWidget> m_host;
    std::function<bool()> m_flag;
    std::function<void()> m_clear;
    Factory m_make;
    QPointer<QDialog> m_dialog;
};

} // namespace vellandor
