#pragma once
// The hotkey map as a table of cases, shared by the headless map test and the key-filter test:
// a live desk on a fake venue (one resting bid and one resting ask, no confirmation), a key,
// and what one press of it must have done — exactly once.

#include "DeskFixture.h"

namespace vellandor::test {

// The ticket fields before the press, for the checks that compare.
struct Before {
    double limitPrice = 0;
    double qty = 0;
};

struct HotkeyCase {
    char ascii;          // the character typed (0: a key without text)
    int key;             // Qt::Key for keys without text
    int venueCalls;      // trading calls the press must cause at the venue
    std::function<void(const Before &before, const AppModel &m, const FakeExchange &f)> check;
};

inline const std::vector<Op> &tradingOps()
{
    static const std::vector<Op> ops{Op::place, Op::cancel, Op::cancelAll, Op::closePosition, Op::setTPSL};
    return ops;
}

inline int tradingCalls(const FakeExchange &f)
{
    int n = 0;
    for (Op op : tradingOps())
        n += f.count(op);
    return n;
}

// A live desk ready for hotkeys: best bid 94999, best ask 95001, one resting order a side.
inline AppModel &buildHotkeyDesk(Desk &d)
{
    AppModel &m = d.buildLive();
    m.setConfirmLive(false);
    auto f = d.last();
    f->state().ticker.last = 95000;
    f->state().book = OrderBook{{lvl(94999, 1)}, {lvl(95001, 1)}, 0};
    f->state().orders = {venueOrder("bid-1", Side::buy, 94000), venueOrder("ask-1", Side::sell, 96000)};
    EXPECT_TRUE(spinUntil([&] { return m.orders().size() == 2 && !m.book().bids.empty(); }));
    m.setLimitPrice(95000);
    m.setQty(0.01);
    return m;
}

inline std::vector<OrderRequest> placed(const FakeExchange &f)
{
    std::vector<OrderRequest> out;
    for (const auto &c : f.callsOf(Op::place))
        out.push_back(c.request);
    return out;
}

inline void expectOnePlace(const FakeExchange &f, Side side, OrderType type, std::optional<double> price = {})
{
    const auto p = placed(f);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].side, side);
    EXPECT_EQ(p[0].type, type);
    if (price) {
        EXPECT_EQ(p[0].price, price);
    }
}

inline std::vector<HotkeyCase> hotkeyCases()
{
    using B = const Before &;
    using M = const AppModel &;
    using F = const FakeExchange &;
    auto market = [](Side side) { return [side](B, M, F f) { expectOnePlace(f, side, OrderType::market); }; };
    auto join = [](Side side, double price) {
        return [side, price](B, M m, F f) {
            expectOnePlace(f, side, OrderType::limit, price);
            EXPECT_EQ(m.orderType(), OrderType::limit);
        };
    };
    auto close = [](B, M, F f) { EXPECT_EQ(f.count(Op::closePosition), 1); };
    auto cancelAll = [](B, M, F f) { EXPECT_EQ(f.count(Op::cancelAll), 1); };
    auto cancelOne = [](const char *id) {
        return [id](B, M, F f) {
            ASSERT_EQ(f.count(Op::cancel), 1);
            EXPECT_EQ(f.callsOf(Op::cancel)[0].orderId, QString::fromLatin1(id));
        };
    };
    auto ladder = [](Side side) {
        return [side](B, M m, F f) {
            const auto p = placed(f);
            ASSERT_EQ(int(p.size()), m.ladderLevels());
            for (const auto &r : p) {
                EXPECT_EQ(r.side, side);
                EXPECT_EQ(r.type, OrderType::limit);
            }
        };
    };
    auto preset = [](int i) { return [i](B, M m, F) { EXPECT_EQ(m.qty(), m.sizePresets().at(i)); }; };
    auto price = [](double ticks) {
        return [ticks](B before, M m, F) {
            EXPECT_DOUBLE_EQ(m.limitPrice(), before.limitPrice + ticks * m.instrument().tickSize);
        };
    };
    auto qty = [](double times) { return [times](B before, M m, F) { EXPECT_DOUBLE_EQ(m.qty(), before.qty * times); }; };
    const int levels = 5;
    return {
        {'b', 0, 1, market(Side::buy)},          {'B', 0, 1, market(Side::buy)},
        {'s', 0, 1, market(Side::sell)},         {'S', 0, 1, market(Side::sell)},
        {'q', 0, 1, join(Side::buy, 94999)},     {'w', 0, 1, join(Side::sell, 95001)},
        {'e', 0, 1, market(Side::buy)},          {'r', 0, 1, market(Side::sell)},
        {'c', 0, 1, close},                      {'f', 0, 1, close},
        {'x', 0, 1, cancelAll},                  {0, Qt::Key_Escape, 1, cancelAll},
        {'z', 0, 1, cancelOne("bid-1")},         {'v', 0, 1, cancelOne("ask-1")},
        {'t', 0, 0, [](B, M m, F) { EXPECT_EQ(m.orderType(), OrderType::trigger); }},
        {'l', 0, levels, ladder(Side::buy)},     {'k', 0, levels, ladder(Side::sell)},
        {'1', 0, 0, preset(0)}, {'2', 0, 0, preset(1)}, {'3', 0, 0, preset(2)}, {'4', 0, 0, preset(3)},
        {'5', 0, 0, preset(4)},
        {'[', 0, 0, price(-1)},                  {']', 0, 0, price(1)},
        {'-', 0, 0, qty(0.5)},                   {'=', 0, 0, qty(2)}, {'+', 0, 0, qty(2)},
        {'?', 0, 0, [](B, M m, F) { EXPECT_TRUE(m.showHotkeys()); }},
    };
}

} // namespace vellandor::test

namespace vellandor::test {
inline Before before(const AppModel &m) { return {m.limitPrice(), m.qty()}; }
} // namespace vellandor::test
