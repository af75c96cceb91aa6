#pragma once
// Key presses as the desk's hotkey map sees them, and the application-wide key monitor that
// feeds them in. The map itself is headless (it lives in the desk model); the monitor that
// watches a real window system lives with the views.

#include <Qt>
#include <QString>

#include <functional>
#include <memory>

namespace vellandor {

struct KeyPress {
    QString text;                    // the characters the key produced (Shift applied)
    int key = 0;                     // Qt::Key
    Qt::KeyboardModifiers modifiers; // as pressed
    bool autoRepeat = false;         // the key is still held: a repeat, as the monitor tells it
};

class KeyMonitor {
public:
    // Asked for every key press outside text fields. Returns whether the press is a hotkey; acts
    // on it only when `act` is true (false: the monitor only asks whether to claim the key
    // before menu shortcuts see it).
    using Handler = std::function<bool(const KeyPress &press, bool act)>;

    virtual ~KeyMonitor() = default;
    // Starts handing key presses to `handler`, replacing any handler installed before.
    virtual void install(Handler handler) = 0;
    // Stops; key presses pass on untouched afterwards.
    virtual void remove() = 0;
    virtual bool isInstalled() const = 0;
};

using KeyMonitorPtr = std::shared_ptr<KeyMonitor>;

} // namespace vellandor
