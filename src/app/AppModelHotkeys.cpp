// The hotkey map: single keys drive the desk. Keys held with Ctrl, Alt or Meta are never
// hotkeys, so Ctrl+S or Ctrl+C reach the menus and text fields and never sell or flatten.

#include "app/AppModel.h"

#include <optional>

namespace vellandor {

namespace {

enum class HotkeyAction {
    marketBuy, marketSell, joinBid, joinAsk, takeAsk, takeBid, closeFlat, cancelAll, cancelBids,
    cancelAsks, armTrigger, ladderBuy, ladderSell, preset, priceDown, priceUp, qtyHalf, qtyDouble,
    showSheet,
};

struct Hotkey {
    HotkeyAction action;
    int preset = 0;
};

std::optional<Hotkey> lookup(const KeyPress &press)
{
    if (press.modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return std::nullopt;
    if (press.text.size() == 1) {
        const QChar c = press.text.front();
        switch (c.toLower().unicode()) {
        case 'b': return Hotkey{HotkeyAction::marketBuy};
        case 's': return Hotkey{HotkeyAction::marketSell};
        case 'q': return Hotkey{HotkeyAction::joinBid};
        case 'w': return Hotkey{HotkeyAction::joinAsk};
        case 'e': return Hotkey{HotkeyAction::takeAsk};
        case 'r': return Hotkey{HotkeyAction::takeBid};
        case 'c':
        case 'f': return Hotkey{HotkeyAction::closeFlat};
        case 'x': return Hotkey{HotkeyAction::cancelAll};
        case 'z': return Hotkey{HotkeyAction::cancelBids};
        case 'v': return Hotkey{HotkeyAction::cancelAsks};
        case 't': return Hotkey{HotkeyAction::armTrigger};
        case 'l': return Hotkey{HotkeyAction::ladderBuy};
        case 'k': return Hotkey{HotkeyAction::ladderSell};
        case '1':
        case '2':
        case '3':
        case '4':
        case '5': return Hotkey{HotkeyAction::preset, c.unicode() - '1'};
        case '[': return Hotkey{HotkeyAction::priceDown};
        case ']': return Hotkey{HotkeyAction::priceUp};
        case '-': return Hotkey{HotkeyAction::qtyHalf};
        case '=':
        case '+': return Hotkey{HotkeyAction::qtyDouble};
        case '?': return Hotkey{HotkeyAction::showSheet};
        default: break;
        }
    }
    if (press.key == Qt::Key_Escape)
        return Hotkey{HotkeyAction::cancelAll};
    return std::nullopt;
}

// Stepping the limit price or the quantity may follow a held key; every other key acts once per
// physical press, so a held key never sends, closes or cancels more than once.
bool repeats(HotkeyAction action)
{
    switch (action) {
    case HotkeyAction::priceDown:
    case HotkeyAction::priceUp:
    case HotkeyAction::qtyHalf:
    case HotkeyAction::qtyDouble: return true;
    default: return false;
    }
}

} // namespace

bool AppModel::isHotkey(const KeyPress &press) const
{
    return lookup(press).has_value();
}

bool AppModel::handleKey(const KeyPress &press)
{
    const std::optional<Hotkey> hotkey = lookup(press);
    if (!hotkey)
        return false;
    if (press.autoRepeat && !repeats(hotkey->action))
        return true; // the held key's repeats are swallowed: nothing acts, nothing else sees them
    switch (hotkey->action) {
    case HotkeyAction::marketBuy: market(Side::buy); break;
    case HotkeyAction::marketSell: market(Side::sell); break;
    case HotkeyAction::joinBid: join(Side::buy); break;
    case HotkeyAction::joinAsk: join(Side::sell); break;
    case HotkeyAction::takeAsk: take(Side::buy); break;
    case HotkeyAction::takeBid: take(Side::sell); break;
    case HotkeyAction::closeFlat: closeFlat(); break;
    case HotkeyAction::cancelAll: cancelAllOrders(); break;
    case HotkeyAction::cancelBids: cancelBidOrders(); break;
    case HotkeyAction::cancelAsks: cancelAskOrders(); break;
    case HotkeyAction::armTrigger: setOrderType(OrderType::trigger); break;
    case HotkeyAction::ladderBuy: placeLadder(Side::buy); break;
    case HotkeyAction::ladderSell: placeLadder(Side::sell); break;
    case HotkeyAction::preset: applyPreset(hotkey->preset); break;
    case HotkeyAction::priceDown: bumpPrice(-1); break;
    case HotkeyAction::priceUp: bumpPrice(1); break;
    case HotkeyAction::qtyHalf: bumpQty(0.5); break;
    case HotkeyAction::qtyDouble: bumpQty(2); break;
    case HotkeyAction::showSheet: setShowHotkeys(true); break;
    }
    return true;
}

void AppModel::installHotkeys()
{
    const KeyMonitorPtr monitor = m_services.keyMonitor;
    if (!monitor || monitor->isInstalled())
        return;
    QPointer<AppModel> self(this);
    monitor->install([self](const KeyPress &press, bool act) {
        if (!self)
            return false; // a model that is gone lets every key through
        return act ? self->handleKey(press) : self->isHotkey(press);
    });
}

void AppModel::removeHotkeys()
{
    if (m_services.keyMonitor)
        m_services.keyMonitor->remove();
}

} // namespace vellandor
