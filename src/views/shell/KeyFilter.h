#pragma once
// The desk's application-wide key monitor: one event filter on the QApplication that sees every
// key press before any window, menu, dialog or shortcut does, and is the one place that decides
// where a key goes: to a text field being edited, to an open popup (a menu or a drop-down list),
// or to the hotkey handler. No bare key ever reaches the shortcut map while it is installed, so
// a menu item's shortcut never acts on its own behind the handler.

#include "platform/KeyMonitor.h"

#include <QObject>

class QWidget;

namespace vellandor {

class KeyFilter : public QObject, public KeyMonitor {
    Q_OBJECT
public:
    explicit KeyFilter(QObject *parent = nullptr);
    ~KeyFilter() override;

    void install(Handler handler) override;
    void remove() override;
    bool isInstalled() const override { return m_installed; }

    // Whether typing into `widget` must reach it (line edits, spin boxes, editable combo boxes,
    // text editors).
    static bool isTextField(const QWidget *widget);
    // Whether an open menu, drop-down list or other popup, or a menu bar being walked with the
    // keyboard, owns the keys now.
    static bool popupOwnsKeys();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Handler m_handler;
    bool m_installed = false;
};

} // namespace vellandor
