#pragma once
// The desk's application-wide key monitor: one event filter on the QApplication that sees every
// key press before any window, menu, dialog or shortcut does, and is the one place that decides
// where a key goes: to a text field being edited, to an open popup (a menu or a drop-down list),
// or to the hotkey handler. No bare key ever reaches the shortcut map while it is installed, so
// a menu item's shortcut never acts on its own behind the handler.
//
// It also tells a held key from a new press. An X server repeats a held key as a release and a
// press stamped with the same server time; Qt flags them as repeats only when it finds the press
// already queued behind the release, which a busy machine defeats. The filter reads the pair
// itself, so a key that sends, closes or cancels acts once however long it is held.

#include "platform/KeyMonitor.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <map>
#include <optional>
#include <utility>

class QKeyEvent;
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
    // The disabled field (a text field or a stepper) `widget` belongs to, if any: a click on it
    // puts the keyboard nowhere, so what is typed next was meant for it.
    static QWidget *disabledFieldAt(QWidget *widget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // What the filter remembers of one physical key.
    struct KeyTrack {
        bool down = false;
        bool pressSeen = false;
        bool releaseSeen = false;
        quint64 pressedAt = 0;  // the window system's time of the last press
        quint64 releasedAt = 0; // and of the last release
        bool held = false;      // the last press was the key still held
        const void *press = nullptr; // that press event, seen again on its way to the focus widget
    };
    // Whether `key`, a press, is the key still held down; remembers the press.
    bool heldDown(const QKeyEvent *key);
    void noteRelease(const QKeyEvent *key);
    // Right after a click on a disabled field: a key that would type a number there is swallowed
    // (it must not pick a size preset or halve the quantity) and the field says again why it is off.
    bool swallowedForDisabledField(const QKeyEvent *key);
    void noteMousePress(QObject *watched, QEvent *event);
    void showOffReasonLater();

    Handler m_handler;
    bool m_installed = false;
    std::map<quint64, KeyTrack> m_keys;
    QPointer<QWidget> m_offField; // the disabled field clicked last, until the next click or focus
    QString m_offReason;
    QPoint m_offAt;
    std::optional<std::pair<quint64, QPoint>> m_lastPress; // time and place of the last click
};

} // namespace vellandor
