// The ledger of the desk's own orders on its own: events in, state and what is owed out. No
// network, no loop, no desk model.

#include "app/OrderLedger.h"

#include <gtest/gtest.h>

using namespace vellandor;

namespace {

using Phase = OrderLedger::Phase;
using Placement = OrderLedger::Placement;
using Kind = OrderLedger::Line::Kind;

const QString kAccount = QStringLiteral("bybit:live");

LedgerView onContract(const QString &symbol = QStringLiteral("BTCUSDT"), bool every = false)
{
    LedgerView v;
    v.live = true;
    v.venue = ExchangeID::bybit;
    v.account = kAccount;
    v.symbol = symbol;
    v.readsEveryContract = every;
    return v;
}

OrderLedger::Own own(const QString &clientId, Side side, OrderType type, double qty = 0.01)
{
    OrderLedger::Own o;
    o.venue = ExchangeID::bybit;
    o.account = kAccount;
    o.request.clientId = clientId;
    o.request.symbol = QStringLiteral("BTCUSDT");
    o.request.side = side;
    o.request.type = type;
    o.request.qty = qty;
    if (type == OrderType::limit)
        o.request.price = 99;
    o.route.instrument.symbol = QStringLiteral("BTCUSDT");
    o.settleSeconds = 5;
    return o;
}

Order venue(const OrderLedger::Own &o, OrderStatus status, double filled)
{
    Order v = Order::accepted(o.request, QStringLiteral("V-") + o.request.clientId, o.request.clientId, 0);
    v.status = status;
    v.filledQty = filled;
    return v;
}

Position longOf(double qty)
{
    Position p;
    p.symbol = QStringLiteral("BTCUSDT");
    p.side = Side::buy;
    p.qty = qty;
    return p;
}

bool hasLine(const OrderLedger::Effects &e, Kind kind)
{
    return std::any_of(e.lines.begin(), e.lines.end(), [&](const OrderLedger::Line &l) { return l.kind == kind; });
}

// Orders sent, reached by a close while on their way, then answered "accepted" (a market order's
// fill is known from that, a limit's is not).
void closedOnTheirWay(OrderLedger &ledger, const std::vector<OrderLedger::Own> &orders)
{
    for (const auto &o : orders)
        ledger.sent(o);
    ASSERT_EQ(ledger.askClose(onContract(), QStringLiteral("BTCUSDT")), int(orders.size()));
    for (const auto &o : orders)
        ledger.answered(o.request.clientId, Placement::placed, venue(o, OrderStatus::new_, 0), 10, 1);
}

} // namespace

// What an answer does to an order, given the trader's word that reached it on its way.
TEST(OrderLedger, AnAnswerMeetsTheTradersWord)
{
    enum class Word { none, cancel, close };
    struct Case {
        const char *name;
        Word word;
        OrderType type;
        bool reduceOnly;
        bool trail;
        Placement outcome;
        OrderStatus status;
        double filled;
        bool handled;          // the caller neither announces nor arms
        bool kept;             // the ledger still holds it
        std::optional<Kind> line;
        bool armed;            // its fill is given what it was sent with
        bool cancelDue;
    };
    const Case cases[] = {
        {"plain market filled", Word::none, OrderType::market, false, false, Placement::placed, OrderStatus::filled, 0.01,
         false, false, {}, false, false},
        {"plain limit rests", Word::none, OrderType::limit, false, false, Placement::placed, OrderStatus::new_, 0, false,
         true, {}, false, false},
        {"cancelled limit rests", Word::cancel, OrderType::limit, false, false, Placement::placed, OrderStatus::new_, 0,
         true, true, {}, false, true},
        {"cancelled market with a trail fills", Word::cancel, OrderType::market, false, true, Placement::placed,
         OrderStatus::filled, 0.01, true, false, Kind::filledBeforeCancel, true, false},
        {"cancelled reduce-only fills", Word::cancel, OrderType::market, true, false, Placement::placed,
         OrderStatus::filled, 0.01, true, false, Kind::reducedBeforeCancel, false, false},
        {"cancelled and lost", Word::cancel, OrderType::market, false, false, Placement::unknown, OrderStatus::new_, 0,
         true, true, {}, false, false},
        {"cancelled and refused", Word::cancel, OrderType::limit, false, false, Placement::refused, OrderStatus::new_, 0,
         true, false, {}, false, false},
        {"closed market fills", Word::close, OrderType::market, false, false, Placement::placed, OrderStatus::filled,
         0.01, true, false, {}, false, false},
        {"closed market with a trail fills", Word::close, OrderType::market, false, true, Placement::placed,
         OrderStatus::filled, 0.01, true, false, {}, true, false},
        {"closed limit answered new", Word::close, OrderType::limit, false, false, Placement::placed, OrderStatus::new_,
         0, true, true, {}, false, false},
        {"closed and lost", Word::close, OrderType::market, false, false, Placement::unknown, OrderStatus::new_, 0, false,
         true, {}, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OrderLedger ledger([] { return QStringLiteral("close-1"); });
        OrderLedger::Own o = own(QStringLiteral("a"), Side::buy, c.type);
        o.request.reduceOnly = c.reduceOnly;
        if (c.trail)
            o.request.trailingSLOffset = 3;
        ledger.sent(o);
        if (c.word == Word::cancel) {
            EXPECT_EQ(ledger.askCancel(onContract(), std::nullopt, {}).asked, 1);
        }
        if (c.word == Word::close) {
            EXPECT_EQ(ledger.askClose(onContract(), QStringLiteral("BTCUSDT")), c.reduceOnly ? 0 : 1);
        }
        const auto answer = ledger.answered(QStringLiteral("a"), c.outcome, venue(o, c.status, c.filled), 10, 1);
        EXPECT_EQ(answer.handled, c.handled);
        EXPECT_EQ(ledger.find(QStringLiteral("a")) != nullptr, c.kept);
        if (c.line)
            EXPECT_TRUE(hasLine(answer.effects, *c.line));
        else
            EXPECT_TRUE(answer.effects.lines.empty());
        EXPECT_EQ(answer.effects.arm.size(), c.armed ? 1u : 0u);
        EXPECT_EQ(ledger.cancelsDue(onContract()).size(), c.cancelDue ? 1u : 0u);
    }
}

// A close reaches a limit on its way; the venue answers "accepted" and fills it on arrival, never
// listing it. Once the venue's window has passed the order is gone from the reads: a look-up tells
// what it filled, and exactly that is closed, from a read made after.
TEST(OrderLedger, AMarketableLimitTheCloseReachedIsClosedWhenItFilledUnlisted)
{
    OrderLedger ledger([] { return QStringLiteral("close-1"); });
    const auto o = own(QStringLiteral("a"), Side::buy, OrderType::limit);
    ledger.sent(o);
    ASSERT_EQ(ledger.askClose(onContract(), QStringLiteral("BTCUSDT")), 1);
    ledger.answered(QStringLiteral("a"), Placement::placed, venue(o, OrderStatus::new_, 0), 10, 1);
    ledger.read(onContract(), {}, 12, 2); // inside the window: nothing known yet
    EXPECT_EQ(ledger.find(QStringLiteral("a"))->phase, Phase::placed);
    ledger.read(onContract(), {}, 16, 3);
    ASSERT_NE(ledger.find(QStringLiteral("a")), nullptr);
    EXPECT_EQ(ledger.find(QStringLiteral("a"))->phase, Phase::gone);
    const auto asked = ledger.lookupsToStart(onContract(), 4);
    ASSERT_EQ(asked, std::vector<QString>{QStringLiteral("a")});
    OrderLedger::Lookup found;
    found.found = venue(o, OrderStatus::filled, 0.01);
    found.askedLateEnough = true;
    ledger.lookedUp(QStringLiteral("a"), found, true, 16, 3, 3);
    EXPECT_EQ(ledger.find(QStringLiteral("a")), nullptr);
    ASSERT_EQ(ledger.reaches().size(), 1u);
    EXPECT_TRUE(ledger.closesDue(onContract(), {longOf(0.01)}, 4).empty()); // one read after it may be stale
    const auto due = ledger.closesDue(onContract(), {longOf(0.01)}, 5);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due.front().side, Side::sell);
    EXPECT_NEAR(due.front().qty, 0.01, 1e-12);
    const auto done = ledger.closeAnswered(onContract(), due.front().clientId, due.front().qty, std::nullopt, {}, 6);
    EXPECT_TRUE(hasLine(done, Kind::closedWhenFilled));
    EXPECT_TRUE(ledger.empty());
}

// A close owes what the entries it reached opened and the position still holds of them once what
// the trader opened after the close is set aside: never the trader's later buy.
TEST(OrderLedger, ACloseNeverTakesWhatTheTraderOpenedAfterIt)
{
    struct Case {
        const char *name;
        double held;       // the long the read shows
        double owed;       // what the close of the lost buy sends
    };
    // The lost buy (0.01) and the later buy (0.01): the lost one filled before the close (the close
    // took it; the read holds only the later buy), or after it (the read holds both).
    const Case cases[] = {
        {"filled before the close", 0.01, 0},
        {"filled after the close", 0.02, 0.01},
        {"the later buy not filled yet either", 0.0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OrderLedger ledger([] { return QStringLiteral("close-1"); });
        const auto lost = own(QStringLiteral("lost"), Side::buy, OrderType::market);
        ledger.sent(lost);
        ledger.answered(QStringLiteral("lost"), Placement::unknown, {}, 10, 1);
        ASSERT_EQ(ledger.askClose(onContract(), QStringLiteral("BTCUSDT")), 1);
        const auto later = own(QStringLiteral("later"), Side::buy, OrderType::market);
        ledger.sent(later);
        ledger.answered(QStringLiteral("later"), Placement::placed, venue(later, OrderStatus::new_, 0), 11, 2);
        EXPECT_NEAR(ledger.openedSince(1, Side::buy), 0.01, 1e-12);
        OrderLedger::Lookup found;
        found.found = venue(lost, OrderStatus::filled, 0.01);
        found.askedLateEnough = true;
        ledger.lookedUp(QStringLiteral("lost"), found, true, 12, 3, 3);
        ASSERT_EQ(ledger.reaches().size(), 1u);
        std::vector<Position> positions;
        if (c.held > 0)
            positions.push_back(longOf(c.held));
        double sent = 0;
        for (quint64 read = 4; read < 10 && !ledger.reaches().empty(); ++read)
            for (const auto &r : ledger.closesDue(onContract(), positions, read)) {
                sent += r.qty;
                ledger.closeAnswered(onContract(), r.clientId, r.qty, std::nullopt, positions, read);
            }
        EXPECT_NEAR(sent, c.owed, 1e-12);
        EXPECT_TRUE(ledger.reaches().empty()); // settled either way: closed, or seen closed
    }
}

// Two entries the close reached both filled; one position holds them. Their closes are sized
// against it together: never more than it holds, and the second waits for a read that shows what
// the first took.
TEST(OrderLedger, EntriesOwedAtOnceShareOnePosition)
{
    int made = 0;
    OrderLedger ledger([&] { return QStringLiteral("close-%1").arg(++made); });
    closedOnTheirWay(ledger, {own(QStringLiteral("a"), Side::buy, OrderType::market, 0.009),
                              own(QStringLiteral("b"), Side::buy, OrderType::market, 0.004)});
    ASSERT_EQ(ledger.reaches().size(), 2u);
    // The close took b (it filled before it): the position holds a's 0.009 only.
    const std::vector<Position> held{longOf(0.009)};
    const auto due = ledger.closesDue(onContract(), held, 3);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_NEAR(due.front().qty, 0.009, 1e-12);
    EXPECT_TRUE(ledger.closesDue(onContract(), held, 4).empty()); // one close of the contract at a time
    ledger.closeAnswered(onContract(), due.front().clientId, due.front().qty, std::nullopt, {}, 4);
    // The same read again says nothing of what that close took; later reads show the contract flat.
    const quint64 before = ledger.readStamp() - 1;
    EXPECT_TRUE(ledger.closesDue(onContract(), held, 9, nullptr, before).empty());
    for (quint64 read = 6; read < 60 && !ledger.reaches().empty(); ++read)
        EXPECT_TRUE(ledger.closesDue(onContract(), {}, read).empty());
    EXPECT_TRUE(ledger.reaches().empty());
}

// The trader's close of the whole contract, once the venue takes it, takes whatever stands of
// entries an earlier close reached: nothing is owed for them any more, whether their fill was known
// or not yet. While it is on its way they are held (not sent).
TEST(OrderLedger, ALaterCloseOfTheContractEndsWhatAnEarlierOneOwed)
{
    OrderLedger ledger([] { return QStringLiteral("close-1"); });
    const auto unlisted = own(QStringLiteral("unlisted"), Side::sell, OrderType::limit);
    closedOnTheirWay(ledger, {own(QStringLiteral("filled"), Side::buy, OrderType::market), unlisted});
    ASSERT_EQ(ledger.reaches().size(), 1u);
    ledger.askClose(onContract(), QStringLiteral("BTCUSDT"));
    const quint64 closing = ledger.closingAll(onContract(), QStringLiteral("BTCUSDT"));
    EXPECT_TRUE(ledger.closesDue(onContract(), {longOf(0.01)}, 9).empty());
    ledger.closingAllAnswered(closing, true, 9);
    EXPECT_TRUE(ledger.reaches().empty());
    // The unlisted limit turns out filled: the later close took it.
    ledger.read(onContract(), {}, 20, 2);
    OrderLedger::Lookup found;
    found.found = venue(unlisted, OrderStatus::filled, 0.01);
    found.askedLateEnough = true;
    ledger.lookedUp(QStringLiteral("unlisted"), found, true, 20, 2, 3);
    EXPECT_TRUE(ledger.reaches().empty());
}

// A read asked before the desk knew an order placed, answered after, does not list it: that says
// nothing of it. Only a read asked later can show it gone.
TEST(OrderLedger, AReadAskedBeforeAnOrderWasKnownSaysNothingOfIt)
{
    OrderLedger ledger;
    const auto bid = own(QStringLiteral("bid"), Side::buy, OrderType::limit);
    const quint64 askedBefore = ledger.readStamp();
    ledger.sent(bid);
    ledger.answered(QStringLiteral("bid"), Placement::placed, venue(bid, OrderStatus::new_, 0), 10, 1);
    const quint64 askedAfter = ledger.readStamp();
    ledger.read(onContract(), {venue(bid, OrderStatus::new_, 0)}, 11, 2, askedAfter);
    ASSERT_TRUE(ledger.find(QStringLiteral("bid"))->listed);
    ledger.read(onContract(), {}, 30, 3, askedBefore);
    ASSERT_NE(ledger.find(QStringLiteral("bid")), nullptr);
    EXPECT_EQ(ledger.find(QStringLiteral("bid"))->phase, Phase::placed);
    ledger.read(onContract(), {}, 31, 4, ledger.readStamp());
    EXPECT_EQ(ledger.find(QStringLiteral("bid")), nullptr); // gone for good, nothing owed for it
}

// An entry the close reached filled; a limit of the trader's, not listed at the close, may have
// opened what stands after it or before it. The desk never sells what may be the trader's: it
// lets the entry go with a line saying what it left open, and arms that part as any fill.
TEST(OrderLedger, AnEntryPartThatMayBeTheTradersIsLeftOpenAndSaid)
{
    OrderLedger ledger([] { return QStringLiteral("close-1"); });
    const auto limit = own(QStringLiteral("limit"), Side::buy, OrderType::limit, 0.007);
    ledger.sent(limit);
    ledger.answered(QStringLiteral("limit"), Placement::placed, venue(limit, OrderStatus::new_, 0), 10, 1);
    auto entry = own(QStringLiteral("entry"), Side::buy, OrderType::market, 0.002);
    entry.request.trailingSLOffset = 3;
    ledger.sent(entry);
    ASSERT_EQ(ledger.askClose(onContract(), QStringLiteral("BTCUSDT")), 1);
    ledger.answered(QStringLiteral("entry"), Placement::placed, venue(entry, OrderStatus::new_, 0), 11, 1);
    const std::vector<Position> held{longOf(0.002)};
    OrderLedger::Effects letGo;
    for (quint64 read = 2; read < 80 && !ledger.reaches().empty(); ++read)
        EXPECT_TRUE(ledger.closesDue(onContract(), held, read, &letGo).empty());
    EXPECT_TRUE(ledger.reaches().empty());
    ASSERT_EQ(letGo.lines.size(), 1u);
    EXPECT_EQ(letGo.lines.front().kind, Kind::leftAfterClose);
    EXPECT_NEAR(letGo.lines.front().qty, 0.002, 1e-12);
    ASSERT_EQ(letGo.arm.size(), 1u);
    EXPECT_EQ(letGo.arm.front().request.clientId, QStringLiteral("entry"));
}

// A flat contract, read after the entry's fill was known, ends what the close owed at once, even
// while a limit of the trader's is not known yet: whatever took the entry's part (a stop at the
// venue, the trader's own orders), a long opened after it is the trader's.
TEST(OrderLedger, AFlatReadEndsWhatTheCloseOwed)
{
    OrderLedger ledger([] { return QStringLiteral("close-1"); });
    const auto limit = own(QStringLiteral("limit"), Side::buy, OrderType::limit, 0.007);
    ledger.sent(limit);
    ledger.answered(QStringLiteral("limit"), Placement::placed, venue(limit, OrderStatus::new_, 0), 10, 1);
    closedOnTheirWay(ledger, {own(QStringLiteral("entry"), Side::buy, OrderType::market, 0.002)});
    ASSERT_EQ(ledger.reaches().size(), 1u);
    EXPECT_TRUE(ledger.closesDue(onContract(), {}, 3).empty());
    EXPECT_TRUE(ledger.reaches().empty());
    EXPECT_TRUE(ledger.closesDue(onContract(), {longOf(0.002)}, 4).empty());
}

// The exits of a position change at the venue when an order sent with them fills, or a stop change
// is answered: while such an order is not known placed they may change at any time, and a read
// asked before the change shows the position's old exits.
TEST(OrderLedger, AReadAskedBeforeTheExitsChangedDoesNotShowThem)
{
    OrderLedger ledger;
    const QString btc = QStringLiteral("BTCUSDT");
    EXPECT_EQ(ledger.exitsSeenAt(ExchangeID::bybit, kAccount, btc), 0u);
    auto guarded = own(QStringLiteral("guarded"), Side::buy, OrderType::market);
    guarded.request.stopLoss = 94'000;
    const auto bare = own(QStringLiteral("bare"), Side::buy, OrderType::market);
    const quint64 before = ledger.readStamp();
    ledger.sent(bare);
    ledger.sent(guarded);
    EXPECT_TRUE(ledger.exitsPending(ExchangeID::bybit, kAccount, btc));
    EXPECT_FALSE(ledger.exitsPending(ExchangeID::bybit, kAccount, QStringLiteral("ETHUSDT")));
    EXPECT_FALSE(ledger.exitsPending(ExchangeID::okx, kAccount, btc));
    ledger.answered(QStringLiteral("bare"), Placement::placed, venue(bare, OrderStatus::filled, 0.01), 10, 1);
    EXPECT_EQ(ledger.exitsSeenAt(ExchangeID::bybit, kAccount, btc), 0u); // no exits: nothing changed
    ledger.answered(QStringLiteral("guarded"), Placement::placed, venue(guarded, OrderStatus::filled, 0.01), 10, 1);
    EXPECT_FALSE(ledger.exitsPending(ExchangeID::bybit, kAccount, btc));
    const quint64 placed = ledger.exitsSeenAt(ExchangeID::bybit, kAccount, btc);
    EXPECT_GT(placed, before);
    EXPECT_LE(placed, ledger.readStamp()); // a read asked from now on shows them
    // Once done and gone from the record, what it set is still newer than a read asked before.
    ledger.read(onContract(), {}, 20, 2, ledger.readStamp());
    EXPECT_TRUE(ledger.orders().empty());
    EXPECT_EQ(ledger.exitsSeenAt(ExchangeID::bybit, kAccount, btc), placed);
    const quint64 asked = ledger.readStamp();
    ledger.exitsChanged(ExchangeID::bybit, kAccount, btc);
    EXPECT_GT(ledger.exitsSeenAt(ExchangeID::bybit, kAccount, btc), asked);
}

// A read speaks only of what it covers: on a venue whose reads list only the contract on screen, a
// look at another contract says nothing of a BTCUSDT order or of what is owed there.
TEST(OrderLedger, AReadOfAnotherContractIsNoNews)
{
    OrderLedger ledger([] { return QStringLiteral("close-1"); });
    const auto bid = own(QStringLiteral("bid"), Side::buy, OrderType::limit);
    ledger.sent(bid);
    ledger.askCancel(onContract(), Side::buy, {});
    ledger.answered(QStringLiteral("bid"), Placement::placed, venue(bid, OrderStatus::new_, 0), 10, 1);
    auto due = ledger.cancelsDue(onContract());
    ASSERT_EQ(due.size(), 1u);
    ledger.cancelAnswered(onContract(), QStringLiteral("bid"), QStringLiteral("busy"), true, 11);
    // On ETHUSDT: no cancel goes (the connection does not reach BTCUSDT), and its reads drop nothing.
    const LedgerView eth = onContract(QStringLiteral("ETHUSDT"));
    EXPECT_TRUE(ledger.cancelsDue(eth).empty());
    ledger.read(eth, {}, 100, 5);
    ASSERT_NE(ledger.find(QStringLiteral("bid")), nullptr);
    EXPECT_EQ(ledger.find(QStringLiteral("bid"))->phase, Phase::placed);
    // The same venue reading every contract does speak of it.
    EXPECT_EQ(ledger.cancelsDue(onContract(QStringLiteral("ETHUSDT"), true)).size(), 1u);
    // Back on BTCUSDT the cancel goes, and its success ends it.
    const auto done = ledger.cancelAnswered(onContract(), QStringLiteral("bid"), std::nullopt, false, 101);
    EXPECT_TRUE(hasLine(done, Kind::cancelledWhenKnown));
    EXPECT_TRUE(ledger.empty());
}

// Actions still sending: a cancel of their side ends them, one that has sent everything is not
// "stopped", and a trigger's row stops that trigger alone.
TEST(OrderLedger, ActionsEndAtTheCancelOfTheirSide)
{
    OrderLedger ledger;
    const auto ladder = ledger.beginAction(Side::buy);
    const auto sent = ledger.beginAction(Side::buy);
    ledger.sentAll(sent);
    const auto trigger = ledger.beginAction(Side::buy, QStringLiteral("T-1"));
    const auto other = ledger.beginAction(Side::buy, QStringLiteral("T-2"));
    const auto asks = ledger.beginAction(Side::sell);
    EXPECT_TRUE(ledger.stopTrigger(QStringLiteral("T-1")));
    EXPECT_FALSE(ledger.mayContinue(trigger));
    EXPECT_TRUE(ledger.mayContinue(other));
    EXPECT_TRUE(ledger.stopActions(Side::buy)); // the ladder still had levels to send
    EXPECT_FALSE(ledger.mayContinue(ladder));
    EXPECT_FALSE(ledger.mayContinue(other));
    EXPECT_TRUE(ledger.mayContinue(asks));
    ledger.endAction(ladder);
    EXPECT_FALSE(ledger.stopActions(Side::buy)); // only a ladder that had sent all is left
    const auto late = ledger.beginAction(Side::buy);
    EXPECT_TRUE(ledger.mayContinue(late)); // a new action after the key goes
}

// A row's cancel reaches a lost live order from anywhere (paper mode, another venue): it is kept
// and sent once the order is known and reachable.
TEST(OrderLedger, ARowCancelFromAnywhereIsKept)
{
    OrderLedger ledger;
    const auto bid = own(QStringLiteral("bid"), Side::buy, OrderType::limit);
    ledger.sent(bid);
    ledger.answered(QStringLiteral("bid"), Placement::unknown, {}, 10, 1);
    LedgerView paper;
    const auto row = ledger.askCancelRow(paper, QStringLiteral("bid"));
    EXPECT_TRUE(row.found);
    EXPECT_TRUE(row.now.id.isEmpty());
    EXPECT_TRUE(ledger.find(QStringLiteral("bid"))->cancelAsked);
    // Back live, the venue lists it: it is placed, never announced, and its cancel is due.
    const auto listed = ledger.listedUnknown(onContract(), {venue(bid, OrderStatus::new_, 0)}, 3);
    ASSERT_EQ(listed.size(), 1u);
    OrderLedger::Lookup seen;
    seen.found = listed.front().second;
    seen.askedLateEnough = true;
    const auto effects = ledger.lookedUp(QStringLiteral("bid"), seen, true, 20, 2, 3);
    EXPECT_TRUE(effects.announce.empty());
    EXPECT_EQ(ledger.cancelsDue(onContract()).size(), 1u);
}

// The close's reckoning, a row per line of README's "Orders and the risk halt" that states it.
TEST(OrderLedger, TheClosesReckoningLineByLine)
{
    const QString btc = QStringLiteral("BTCUSDT");
    const std::vector<Position> flat;
    const auto ids = [] {
        auto made = std::make_shared<int>(0);
        return [made] { return QStringLiteral("close-%1").arg(++*made); };
    };
    const auto unread = [] {
        LedgerView v = onContract();
        v.unread = true;
        return v;
    };
    // A market buy the close reached, filled: 0.01 is owed, sized from read 3 on.
    const auto owing = [](OrderLedger &ledger) {
        closedOnTheirWay(ledger, {own(QStringLiteral("entry"), Side::buy, OrderType::market)});
        ASSERT_EQ(ledger.reaches().size(), 1u);
    };
    struct Row {
        const char *line;
        std::function<void()> check;
    };
    const Row rows[] = {
        {"What the desk knows of a position is the last read that covers it together with every fill "
         "it was told of since; an account not read since a connection was made is unknown, never "
         "flat: nothing owed ends on it",
         [&] {
             OrderLedger ledger(ids());
             const quint64 before = ledger.readStamp();
             const auto fill = own(QStringLiteral("fill"), Side::buy, OrderType::market);
             ledger.sent(fill);
             ledger.answered(QStringLiteral("fill"), Placement::placed, venue(fill, OrderStatus::new_, 0), 10, 1);
             EXPECT_TRUE(ledger.mayHold(onContract(), btc, flat, before)); // the read was asked before the fill
             EXPECT_FALSE(ledger.mayHold(onContract(), btc, flat, ledger.readStamp()));
             owing(ledger);
             for (quint64 read = 3; read < 60; ++read)
                 EXPECT_TRUE(ledger.closesDue(unread(), flat, read).empty());
             ASSERT_EQ(ledger.reaches().size(), 1u);
             EXPECT_TRUE(ledger.mayHold(unread(), btc, flat, ledger.readStamp()));
             // Its close refused while the account is unread: still owed, and said.
             const auto due = ledger.closesDue(onContract(), {longOf(0.01)}, 60);
             ASSERT_EQ(due.size(), 1u);
             const auto refused = ledger.closeAnswered(unread(), due.front().clientId, due.front().qty,
                                                       QStringLiteral("busy"), flat, 61);
             EXPECT_TRUE(hasLine(refused, Kind::closeWhenFilledFailed));
             ASSERT_EQ(ledger.reaches().size(), 1u);
             // A read of this connection that shows the contract flat ends it.
             EXPECT_TRUE(ledger.closesDue(onContract(), flat, 62).empty());
             EXPECT_TRUE(ledger.reaches().empty());
         }},
        {"C sends the venue's close whenever anything may be held on the contract: a listed position, "
         "a fill told of since that read, or an account not read yet; \"No position\" only when none",
         [&] {
             OrderLedger ledger(ids());
             const quint64 now = ledger.readStamp();
             EXPECT_FALSE(ledger.mayHold(onContract(), btc, flat, now));
             EXPECT_TRUE(ledger.mayHold(onContract(), btc, {longOf(0.01)}, now));
             EXPECT_TRUE(ledger.mayHold(unread(), btc, flat, now));
             // A connection whose reads list only another contract says nothing of this one.
             EXPECT_TRUE(ledger.mayHold(onContract(QStringLiteral("ETHUSDT")), btc, flat, now));
             // A fill of another contract, or a reduce-only fill, holds nothing here.
             auto eth = own(QStringLiteral("eth"), Side::buy, OrderType::market);
             eth.request.symbol = QStringLiteral("ETHUSDT");
             auto cut = own(QStringLiteral("cut"), Side::sell, OrderType::market);
             cut.request.reduceOnly = true;
             for (const auto &o : {eth, cut}) {
                 ledger.sent(o);
                 ledger.answered(o.request.clientId, Placement::placed, venue(o, OrderStatus::new_, 0), 10, 1);
             }
             EXPECT_FALSE(ledger.mayHold(onContract(), btc, flat, now));
         }},
        {"A later C, F or Close adds to what is owed and never erases it: taken, its close took whatever "
         "stood; refused or lost, all of it stays owed, and what the trader opens after it is set aside",
         [&] {
             OrderLedger ledger(ids());
             owing(ledger);
             const quint64 refused = ledger.closingAll(onContract(), btc);
             EXPECT_TRUE(ledger.closesDue(onContract(), {longOf(0.01)}, 5).empty()); // held meanwhile
             ledger.closingAllAnswered(refused, false, 5);
             ASSERT_EQ(ledger.reaches().size(), 1u);
             const auto later = own(QStringLiteral("later"), Side::buy, OrderType::market);
             ledger.sent(later);
             ledger.answered(QStringLiteral("later"), Placement::placed, venue(later, OrderStatus::new_, 0), 11, 5);
             EXPECT_TRUE(ledger.closesDue(onContract(), {longOf(0.02)}, 6).empty()); // a read after the refusal sizes it
             const auto due = ledger.closesDue(onContract(), {longOf(0.02)}, 7);
             ASSERT_EQ(due.size(), 1u);
             EXPECT_NEAR(due.front().qty, 0.01, 1e-12); // never the trader's later buy
             ledger.closeAnswered(onContract(), due.front().clientId, venue(later, OrderStatus::filled, 0.01),
                                  {longOf(0.01)}, 8);
             EXPECT_TRUE(ledger.reaches().empty());

             OrderLedger taken(ids());
             owing(taken);
             taken.closingAllAnswered(taken.closingAll(onContract(), btc), true, 5);
             EXPECT_TRUE(taken.reaches().empty());
             EXPECT_TRUE(taken.closesDue(onContract(), {longOf(0.01)}, 9).empty());
         }},
        {"A close's answer, or its own record where the answer does not say what it filled, is read as "
         "any order's: filled in part with the rest taken off the book, the rest stays owed and is "
         "closed again; \"closed too\" is said only once it is",
         [&] {
             const auto order = [](OrderStatus status, double filled) {
                 Order o;
                 o.status = status;
                 o.filledQty = filled;
                 return o;
             };
             EXPECT_NEAR(OrderLedger::closedBy(order(OrderStatus::cancelled, 0.004), 0.01), 0.004, 1e-12);
             EXPECT_NEAR(OrderLedger::closedBy(order(OrderStatus::new_, 0.004), 0.01), 0.004, 1e-12);
             EXPECT_NEAR(OrderLedger::closedBy(order(OrderStatus::filled, 0.02), 0.01), 0.01, 1e-12);
             EXPECT_NEAR(OrderLedger::closedBy(order(OrderStatus::cancelled, 0), 0.01), 0.0, 1e-12);
             EXPECT_NEAR(OrderLedger::closedBy(order(OrderStatus::new_, 0), 0.01), 0.01, 1e-12); // taken, no figure
             OrderLedger ledger(ids());
             owing(ledger);
             const auto due = ledger.closesDue(onContract(), {longOf(0.01)}, 3);
             ASSERT_EQ(due.size(), 1u);
             const auto part = ledger.closeAnswered(onContract(), due.front().clientId,
                                                    order(OrderStatus::cancelled, 0.004), {longOf(0.006)}, 4);
             EXPECT_FALSE(hasLine(part, Kind::closedWhenFilled));
             ASSERT_EQ(ledger.reaches().size(), 1u);
             EXPECT_NEAR(ledger.reaches().front().qty, 0.006, 1e-12);
             EXPECT_NE(ledger.reaches().front().clientId, due.front().clientId); // its id cannot go again
             const auto rest = ledger.closesDue(onContract(), {longOf(0.006)}, 6);
             ASSERT_EQ(rest.size(), 1u);
             EXPECT_NEAR(rest.front().qty, 0.006, 1e-12);
             const auto done = ledger.closeAnswered(onContract(), rest.front().clientId, order(OrderStatus::new_, 0),
                                                    flat, 7);
             EXPECT_TRUE(hasLine(done, Kind::closedWhenFilled));
             EXPECT_TRUE(ledger.empty());
         }},
        {"A close whose answer was lost is unknown until the venue can no longer take it, never sent "
         "again meanwhile; a look-up after the window settles it (found: what it filled counts; not "
         "found: it goes again, and the line says so)",
         [&] {
             for (const bool found : {true, false}) {
                 SCOPED_TRACE(found ? "found" : "not found");
                 OrderLedger ledger(ids());
                 owing(ledger);
                 const auto due = ledger.closesDue(onContract(), {longOf(0.01)}, 3);
                 ASSERT_EQ(due.size(), 1u);
                 ledger.closeLost(due.front().clientId, QStringLiteral("Request timed out"), 100, 5);
                 for (quint64 read = 4; read < 50; ++read)
                     EXPECT_TRUE(ledger.closesDue(onContract(), {longOf(0.01)}, read).empty());
                 ASSERT_EQ(ledger.closeLookupsToStart(onContract()).size(), 1u);
                 EXPECT_TRUE(ledger.closeLookupsToStart(onContract()).empty()); // one look-up in flight
                 OrderLedger::Lookup early; // nothing yet, inside the window
                 EXPECT_TRUE(ledger.closeLookedUp(onContract(), due.front().clientId, early, {longOf(0.01)}, 50)
                                 .lines.empty());
                 ASSERT_EQ(ledger.reaches().size(), 1u);
                 EXPECT_TRUE(ledger.reaches().front().unknown);
                 ASSERT_EQ(ledger.closeLookupsToStart(onContract()).size(), 1u);
                 OrderLedger::Lookup late;
                 late.askedLateEnough = true;
                 if (found) {
                     Order filled;
                     filled.status = OrderStatus::filled;
                     filled.filledQty = 0.01;
                     late.found = filled;
                 }
                 const auto settled = ledger.closeLookedUp(onContract(), due.front().clientId, late, {longOf(0.01)}, 51);
                 if (found) {
                     EXPECT_TRUE(hasLine(settled, Kind::closedWhenFilled));
                     EXPECT_TRUE(ledger.empty());
                     continue;
                 }
                 ASSERT_TRUE(hasLine(settled, Kind::closeWhenFilledFailed));
                 EXPECT_EQ(settled.lines.front().why, QStringLiteral("Request timed out"));
                 const auto again = ledger.closesDue(onContract(), {longOf(0.01)}, 53);
                 ASSERT_EQ(again.size(), 1u);
                 EXPECT_EQ(again.front().clientId, due.front().clientId); // never taken: the same order
             }
         }},
        {"A close's reckoning ends when nothing reckons against it: an entry that opened nothing "
         "(refused, never sent, never placed, cancelled unfilled, or reached again by a later close) "
         "ends it, and the contract's later orders are no longer counted against it",
         [&] {
             enum class Entry { refused, notSent, notPlaced, cancelledUnfilled, reachedAgain };
             for (const Entry e : {Entry::refused, Entry::notSent, Entry::notPlaced, Entry::cancelledUnfilled,
                                   Entry::reachedAgain}) {
                 SCOPED_TRACE(int(e));
                 OrderLedger ledger(ids());
                 const auto entry = own(QStringLiteral("entry"), Side::buy,
                                        e == Entry::cancelledUnfilled ? OrderType::limit : OrderType::market);
                 ledger.sent(entry);
                 ASSERT_EQ(ledger.askClose(onContract(), btc), 1);
                 OrderLedger::Lookup late;
                 late.askedLateEnough = true;
                 switch (e) {
                 case Entry::refused:
                     ledger.answered(QStringLiteral("entry"), Placement::refused, {}, 10, 1);
                     break;
                 case Entry::notSent:
                     ledger.answered(QStringLiteral("entry"), Placement::notSent, {}, 10, 1);
                     break;
                 case Entry::notPlaced:
                     ledger.answered(QStringLiteral("entry"), Placement::unknown, {}, 10, 1);
                     ledger.lookedUp(QStringLiteral("entry"), late, true, 20, 2, 3);
                     break;
                 case Entry::cancelledUnfilled:
                     ledger.askCancel(onContract(), Side::buy, {});
                     ledger.answered(QStringLiteral("entry"), Placement::placed, venue(entry, OrderStatus::new_, 0), 10, 1);
                     ASSERT_EQ(ledger.cancelsDue(onContract()).size(), 1u);
                     ledger.cancelAnswered(onContract(), QStringLiteral("entry"), std::nullopt, false, 11);
                     late.found = venue(entry, OrderStatus::cancelled, 0);
                     ledger.lookedUp(QStringLiteral("entry"), late, true, 20, 2, 3);
                     break;
                 case Entry::reachedAgain: {
                     ASSERT_EQ(ledger.askClose(onContract(), btc), 1);
                     ledger.answered(QStringLiteral("entry"), Placement::placed, venue(entry, OrderStatus::new_, 0), 10, 1);
                     const auto due = ledger.closesDue(onContract(), {longOf(0.01)}, 3);
                     ASSERT_EQ(due.size(), 1u);
                     ledger.closeAnswered(onContract(), due.front().clientId, due.front().qty, std::nullopt, flat, 4);
                     break;
                 }
                 }
                 ASSERT_TRUE(ledger.empty());
                 // The trader's bid rests, is listed, then leaves the listing: done, not held for a
                 // look-up as though a close still counted what it filled.
                 const auto later = own(QStringLiteral("later"), Side::buy, OrderType::limit);
                 ledger.sent(later);
                 ledger.answered(QStringLiteral("later"), Placement::placed, venue(later, OrderStatus::new_, 0), 30, 5);
                 ledger.read(onContract(), {venue(later, OrderStatus::new_, 0)}, 31, 6, ledger.readStamp());
                 ledger.read(onContract(), {}, 32, 7, ledger.readStamp());
                 EXPECT_EQ(ledger.find(QStringLiteral("later")), nullptr);
                 EXPECT_TRUE(ledger.lookupsToStart(onContract(), 4).empty());
             }
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.line);
        row.check();
    }
}

// Whose cancel reaches an order and when it goes: the trader's key reaches one gone from the
// listing while its look-up is out; the halt's pass leaves to the ledger an order it holds by
// client id (one cancel, not two); a resume withdraws the halt's cancels that have not gone, and
// never the trader's own.
TEST(OrderLedger, EveryCancelReachesItsOrderOnceAndTheHaltsOnlyWhileItStands)
{
    enum class Step {
        keyWhileGone,
        keyListedByClientId,
        cancelAllTook,
        cancelAllLeft,
        keptAway,
        keyAfterTheFill,
        haltListedByClientId,
        haltResumed,
        haltThenKeyResumed,
        haltInFlightResumed,
    };
    struct Case {
        const char *name;
        Step step;
        int cancelsDue;       // cancels the ledger sends once the order is known working
        bool announced;       // it works on as sent: announced, not handled
        std::optional<Kind> line = std::nullopt;
    };
    const Case cases[] = {
        {"a key reaches an order gone from the listing", Step::keyWhileGone, 1, false},
        {"a key leaves an order listed by its client id to the ledger", Step::keyListedByClientId, 1, false},
        {"a cancel-all that took it: no cancel of the ledger's", Step::cancelAllTook, 0, false},
        {"a cancel-all that left it working: the ledger's cancel goes", Step::cancelAllLeft, 1, false},
        {"a key's cancel kept while the desk is away, sent back there", Step::keptAway, 1, false},
        {"a key after the fill: the exits the venue refused are named", Step::keyAfterTheFill, 0, false,
         Kind::exitsRefusedLate},
        {"the halt leaves an order listed by its client id to the ledger", Step::haltListedByClientId, 1, false},
        {"a resume withdraws the halt's cancel", Step::haltResumed, 0, true},
        {"a resume keeps the trader's cancel", Step::haltThenKeyResumed, 1, false},
        {"a resume keeps a cancel already gone", Step::haltInFlightResumed, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OrderLedger ledger;
        auto bid = own(QStringLiteral("bid"), Side::buy, OrderType::limit);
        bid.request.trailingSLOffset = 3; // what it fills matters: gone from the listing, it is looked up
        ledger.sent(bid);
        Order listed = venue(bid, OrderStatus::new_, 0);
        int due = 0;
        bool announced = false;
        OrderLedger::Effects said;
        switch (c.step) {
        case Step::keyWhileGone: {
            ledger.answered(QStringLiteral("bid"), Placement::placed, listed, 10, 1);
            ledger.read(onContract(), {listed}, 11, 2);
            ledger.read(onContract(), {}, 12, 3); // one read misses it
            ASSERT_EQ(ledger.find(QStringLiteral("bid"))->phase, Phase::gone);
            ASSERT_EQ(ledger.lookupsToStart(onContract(), 4).size(), 1u);
            EXPECT_EQ(ledger.askCancel(onContract(), Side::buy, {}).asked, 1);
            OrderLedger::Lookup working;
            working.found = listed;
            EXPECT_TRUE(ledger.lookedUp(QStringLiteral("bid"), working, true, 13, 3, 3).keep);
            due = int(ledger.cancelsDue(onContract()).size());
            break;
        }
        case Step::keyListedByClientId:
        case Step::cancelAllTook:
        case Step::cancelAllLeft: {
            Order early = listed;
            early.id = QStringLiteral("V-early"); // the venue's id, not known to the desk yet
            EXPECT_FALSE(ledger.cancelsOnceKnown(early));
            EXPECT_EQ(ledger.askCancel(onContract(), std::nullopt, {}).asked, 1);
            EXPECT_TRUE(ledger.cancelsOnceKnown(early));
            if (c.step != Step::keyListedByClientId)
                ledger.cancelAllTaken(onContract(), {early}, {});
            EXPECT_TRUE(ledger.answered(QStringLiteral("bid"), Placement::placed, listed, 10, 1).handled);
            EXPECT_FALSE(ledger.cancelsOnceKnown(early)); // known placed: its id is the ledger's now
            if (c.step == Step::keyListedByClientId) {
                due = int(ledger.cancelsDue(onContract()).size());
                break;
            }
            EXPECT_TRUE(ledger.cancelsDue(onContract()).empty()); // what the cancel-all did is not known yet
            ledger.read(onContract(), c.step == Step::cancelAllLeft ? std::vector<Order>{listed} : std::vector<Order>{},
                        11, 2, ledger.readStamp());
            due = int(ledger.cancelsDue(onContract()).size());
            break;
        }
        case Step::keptAway: {
            ledger.answered(QStringLiteral("bid"), Placement::placed, listed, 10, 1);
            ledger.read(onContract(), {listed}, 11, 2);
            ledger.keepCancels({{listed.id, QStringLiteral("BTCUSDT")}});
            EXPECT_TRUE(ledger.cancelsDue(onContract(QStringLiteral("ETHUSDT"))).empty()); // away: kept
            due = int(ledger.cancelsDue(onContract()).size());
            break;
        }
        case Step::keyAfterTheFill: {
            auto buy = own(QStringLiteral("buy"), Side::buy, OrderType::market);
            buy.request.takeProfit = 110;
            ledger.sent(buy);
            ledger.askCancel(onContract(), Side::buy, {});
            ledger.answered(QStringLiteral("bid"), Placement::refused, {}, 10, 1);
            Order filled = venue(buy, OrderStatus::filled, 0.01);
            filled.exitRefusal = QStringLiteral("Order would immediately trigger");
            said = ledger.answered(QStringLiteral("buy"), Placement::placed, filled, 10, 1).effects;
            EXPECT_TRUE(hasLine(said, Kind::filledBeforeCancel));
            due = int(ledger.cancelsDue(onContract()).size());
            break;
        }
        case Step::haltListedByClientId: {
            EXPECT_TRUE(ledger.askHaltCancels(onContract()));
            Order early = listed;
            early.id = QStringLiteral("V-early"); // the venue's id, not known to the desk yet
            EXPECT_TRUE(ledger.cancelling(early));
            EXPECT_FALSE(ledger.cancelling(early.id));
            const auto answer = ledger.answered(QStringLiteral("bid"), Placement::placed, listed, 10, 1);
            EXPECT_TRUE(answer.handled);
            due = int(ledger.cancelsDue(onContract()).size());
            break;
        }
        case Step::haltResumed:
        case Step::haltThenKeyResumed: {
            EXPECT_TRUE(ledger.askHaltCancels(onContract()));
            if (c.step == Step::haltThenKeyResumed)
                ledger.askCancel(onContract(), Side::buy, {});
            ledger.withdrawHaltCancels(kAccount);
            const auto answer = ledger.answered(QStringLiteral("bid"), Placement::placed, listed, 10, 1);
            announced = !answer.handled;
            due = int(ledger.cancelsDue(onContract()).size());
            break;
        }
        case Step::haltInFlightResumed: {
            ledger.askHaltCancels(onContract());
            ledger.answered(QStringLiteral("bid"), Placement::placed, listed, 10, 1);
            ASSERT_EQ(ledger.cancelsDue(onContract()).size(), 1u);
            const auto withdrawn = ledger.withdrawHaltCancels(kAccount);
            EXPECT_TRUE(withdrawn.announce.empty());
            EXPECT_TRUE(ledger.find(QStringLiteral("bid"))->cancelAsked);
            due = int(ledger.cancelsDue(onContract()).size()); // one in flight already: none more
            break;
        }
        }
        EXPECT_EQ(due, c.cancelsDue);
        EXPECT_EQ(announced, c.announced);
        if (c.line) {
            EXPECT_TRUE(hasLine(said, *c.line));
        }
    }
}

// A lost order sent with exits that the listing settles while the venue cannot be asked: a listing
// does not tell whether a venue that sends exits only after the order's answer has sent them, so the
// line names them, and the order is looked up until the venue answers for them (set, or refused and
// said why), then no more.
TEST(OrderLedger, ExitsOfAnOrderTheListingSettledAreLookedUpOrNamed)
{
    struct Case {
        const char *name;
        std::optional<QString> refusal; // what the look-up that finds it says of its exits
        Kind later;
    };
    const Case cases[] = {
        {"the look-up brings its stop", std::nullopt, Kind::exitsSet},
        {"the look-up says its stop was refused", QStringLiteral("no position on its side"), Kind::exitsRefusedLate},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OrderLedger ledger;
        auto bid = own(QStringLiteral("bid"), Side::buy, OrderType::limit);
        bid.request.stopLoss = 95;
        ledger.sent(bid);
        ledger.answered(QStringLiteral("bid"), Placement::unknown, {}, 10, 1);
        const Order listed = venue(bid, OrderStatus::new_, 0);
        // Its look-ups fail: the listing settles it.
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(ledger.lookupsToStart(onContract(), 4).size(), 1u);
            OrderLedger::Lookup failed;
            failed.failure = QStringLiteral("Network error");
            ledger.lookedUp(QStringLiteral("bid"), failed, true, 11, 2, 3);
        }
        const auto settling = ledger.listedUnknown(onContract(), {listed}, 3);
        ASSERT_EQ(settling.size(), 1u);
        OrderLedger::Lookup byListing;
        byListing.found = settling.front().second;
        byListing.askedLateEnough = true;
        byListing.listing = true;
        const auto settled = ledger.lookedUp(QStringLiteral("bid"), byListing, true, 12, 3, 3);
        EXPECT_EQ(settled.announce.size(), 1u);
        ASSERT_EQ(ledger.find(QStringLiteral("bid"))->phase, Phase::placed);
        ASSERT_TRUE(hasLine(settled, Kind::exitsUnconfirmed));
        EXPECT_EQ(settled.lines.front().why, QStringLiteral("Network error"));
        EXPECT_EQ(ledger.lookupsToStart(onContract(), 4).size(), 1u);
        OrderLedger::Lookup found;
        found.found = listed;
        found.found->exitRefusal = c.refusal;
        const auto later = ledger.lookedUp(QStringLiteral("bid"), found, true, 13, 4, 3);
        ASSERT_TRUE(hasLine(later, c.later));
        EXPECT_EQ(later.lines.front().warns, c.refusal.has_value());
        EXPECT_EQ(ledger.find(QStringLiteral("bid"))->phase, Phase::placed);
        EXPECT_TRUE(ledger.lookupsToStart(onContract(), 4).empty());
    }
}

// A resting order sent with a trail gets it at its fill, however the fill is first seen: filling in
// the listing, gone from it and found filled, or listed as done at once.
TEST(OrderLedger, ARestingOrderSentWithATrailIsArmedAtItsFill)
{
    enum class Seen { fillingListed, goneThenFound, listedDone };
    for (const Seen seen : {Seen::fillingListed, Seen::goneThenFound, Seen::listedDone}) {
        SCOPED_TRACE(int(seen));
        OrderLedger ledger;
        auto bid = own(QStringLiteral("bid"), Side::buy, OrderType::limit);
        bid.request.trailingSLOffset = 3;
        ledger.sent(bid);
        const auto answer = ledger.answered(QStringLiteral("bid"), Placement::placed, venue(bid, OrderStatus::new_, 0), 10, 1);
        EXPECT_TRUE(answer.effects.arm.empty()); // nothing filled yet: the caller decides at the answer
        OrderLedger::Effects filled;
        switch (seen) {
        case Seen::fillingListed:
            ledger.read(onContract(), {venue(bid, OrderStatus::new_, 0)}, 11, 2);
            filled = ledger.read(onContract(), {venue(bid, OrderStatus::partial, 0.004)}, 12, 3);
            break;
        case Seen::goneThenFound: {
            ledger.read(onContract(), {venue(bid, OrderStatus::new_, 0)}, 11, 2);
            ledger.read(onContract(), {}, 12, 3);
            ASSERT_EQ(ledger.lookupsToStart(onContract(), 4).size(), 1u);
            OrderLedger::Lookup found;
            found.found = venue(bid, OrderStatus::filled, 0.01);
            found.askedLateEnough = true;
            filled = ledger.lookedUp(QStringLiteral("bid"), found, true, 13, 3, 3);
            break;
        }
        case Seen::listedDone:
            filled = ledger.read(onContract(), {venue(bid, OrderStatus::filled, 0.01)}, 11, 2);
            break;
        }
        ASSERT_EQ(filled.arm.size(), 1u);
        EXPECT_EQ(filled.arm.front().request.clientId, QStringLiteral("bid"));
    }
}
