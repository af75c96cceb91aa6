// The hotkey map, headless: key presses handed to the model through a scripted key monitor.

#include "HotkeyCases.h"

using namespace vellandor;
using namespace vellandor::test;

namespace {

class ScriptedKeyMonitor : public KeyMonitor {
public:
    void install(Handler handler) override { m_handler = std::move(handler); ++installs; }
    void remove() override { m_handler = {}; ++removals; }
    bool isInstalled() const override { return bool(m_handler); }
    bool press(const KeyPress &p, bool act = true) { return m_handler && m_handler(p, act); }

    int installs = 0;
    int removals = 0;

private:
    Handler m_handler;
};

KeyPress typed(char ascii, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    return {QString(QChar::fromLatin1(ascii)), 0, mods};
}

} // namespace

TEST(AppModelHotkeys, EachKeyActsExactlyOnce)
{
    for (const HotkeyCase &c : hotkeyCases()) {
        SCOPED_TRACE(c.ascii ? std::string(1, c.ascii) : std::string("Escape"));
        Desk d;
        auto monitor = std::make_shared<ScriptedKeyMonitor>();
        d.keyMonitor = monitor;
        AppModel &m = buildHotkeyDesk(d);
        auto f = d.last();
        const Before was = before(m);
        const int calls = tradingCalls(*f);
        const KeyPress p = c.ascii ? typed(c.ascii) : KeyPress{QString(QChar(0x1b)), c.key, Qt::NoModifier};
        EXPECT_TRUE(monitor->press(p, false)); // asking acts on nothing
        drainEvents();
        EXPECT_EQ(tradingCalls(*f), calls);
        EXPECT_TRUE(monitor->press(p));
        spinUntil([&] { return tradingCalls(*f) >= calls + c.venueCalls; });
        drainEvents(); // room for a second, wrong call
        EXPECT_EQ(tradingCalls(*f) - calls, c.venueCalls);
        c.check(was, m, *f);
        EXPECT_FALSE(m.lastError());
    }
}

TEST(AppModelHotkeys, ModifiedAndUnlistedKeysPassOn)
{
    Desk d;
    auto monitor = std::make_shared<ScriptedKeyMonitor>();
    d.keyMonitor = monitor;
    AppModel &m = buildHotkeyDesk(d);
    auto f = d.last();
    const int calls = tradingCalls(*f);
    const double qty = m.qty();
    struct Case {
        const char *name;
        KeyPress press;
    } passing[] = {
        {"Ctrl+S", typed('s', Qt::ControlModifier)},
        {"Ctrl+C", typed('c', Qt::ControlModifier)},
        {"Ctrl+Shift+S", typed('S', Qt::ControlModifier | Qt::ShiftModifier)},
        {"Alt+B", typed('b', Qt::AltModifier)},
        {"Meta+X", typed('x', Qt::MetaModifier)},
        {"Ctrl+1", typed('1', Qt::ControlModifier)},
        {"Ctrl+Escape", {QString(QChar(0x1b)), Qt::Key_Escape, Qt::ControlModifier}},
        {"Shift+1", typed('!', Qt::ShiftModifier)},
        {"Return", {QStringLiteral("\r"), Qt::Key_Return, Qt::NoModifier}},
        {"no text", {QString(), Qt::Key_F5, Qt::NoModifier}},
        {"two characters", {QStringLiteral("bb"), Qt::Key_B, Qt::NoModifier}},
    };
    for (const auto &c : passing) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(m.isHotkey(c.press));
        EXPECT_FALSE(monitor->press(c.press));
    }
    drainEvents();
    EXPECT_EQ(tradingCalls(*f), calls);
    EXPECT_EQ(m.qty(), qty);
    EXPECT_EQ(m.orderType(), OrderType::market);

    // Shift counts only through its character; the keypad's digits are digits.
    EXPECT_TRUE(monitor->press(typed('+', Qt::ShiftModifier)));
    EXPECT_DOUBLE_EQ(m.qty(), qty * 2);
    EXPECT_TRUE(monitor->press(typed('1', Qt::KeypadModifier)));
    EXPECT_EQ(m.qty(), m.sizePresets().at(0));
    EXPECT_TRUE(monitor->press(typed('B', Qt::ShiftModifier)));
    ASSERT_TRUE(spinUntil([&] { return f->count(Op::place) == 1; }));
}

TEST(AppModelHotkeys, StartInstallsOnceStopRemovesAndAGoneModelPassesEverything)
{
    Desk d;
    auto monitor = std::make_shared<ScriptedKeyMonitor>();
    d.keyMonitor = monitor;
    AppModel &m = d.build();
    EXPECT_FALSE(monitor->isInstalled()); // construction installs nothing
    m.start();
    m.start();
    EXPECT_EQ(monitor->installs, 1);
    EXPECT_TRUE(monitor->press(typed('?')));
    EXPECT_TRUE(m.showHotkeys());
    m.stop();
    EXPECT_FALSE(monitor->isInstalled());
    m.start();
    EXPECT_EQ(monitor->installs, 2);

    // A handler that outlives its model lets keys through.
    KeyMonitor::Handler kept;
    struct Keep : KeyMonitor {
        KeyMonitor::Handler &out;
        explicit Keep(KeyMonitor::Handler &o) : out(o) {}
        void install(Handler h) override { out = std::move(h); }
        void remove() override {}
        bool isInstalled() const override { return false; }
    };
    Desk other;
    other.keyMonitor = std::make_shared<Keep>(kept);
    other.build().start();
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept(typed('?'), true));
    other.model->stop();
    other.model.reset();
    EXPECT_FALSE(kept(typed('b'), true));
    EXPECT_FALSE(kept(typed('b'), false));
}
