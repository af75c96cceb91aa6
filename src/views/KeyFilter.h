#pragma once
// The desk's application-wide key monitor: one event filter on the QApplication that hands every
// key press to the hotkey handler before any window, menu, dialog or shortcut sees it, and lets
// keys through untouched while a text field has the focus.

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

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Handler m_handler;
    bool m_installed = false;
};

} // namespace vellandor
