// The close's reckoning on the running desk: what C owes and sends when the last read is not all
// the desk knows, when a later C is refused, when the account is not read yet, when a close's own
// answer is lost or says only part filled, and when the entries it reached opened nothing. The
// desk model against a scripted venue; the ledger decides what is owed.

#include "DeskFixture.h"

using namespace vellandor;
using namespace vellandor::test;

namespace {

const QString timedOut = QStringLiteral("Request timed out");
const QString closedToo = QStringLiteral("is closed too");
const QString tryingAgain = QStringLiteral("trying again");

struct Lines {
    QStringList seen;
    QMetaObject::Connection flashes, errors;
    explicit Lines(AppModel &m)
    {
        flashes = QObject::connect(&m, &AppModel::lastFlashChanged, &m, [this, &m] {
            if (m.lastFlash())
                seen << *m.lastFlash();
        });
        errors = QObject::connect(&m, &AppModel::lastErrorChanged, &m, [this, &m] {
            if (m.lastError())
                seen << *m.lastError();
        });
    }
    ~Lines()
    {
        QObject::disconnect(flashes);
        QObject::disconnect(errors);
    }
    bool any(const QString &part) const
    {
        return std::any_of(seen.begin(), seen.end(), [&](const QString &s) { return s.contains(part); });
    }
    std::string all() const { return seen.join(QStringLiteral(" | ")).toStdString(); }
};

std::vector<double> reduceOnlySells(const FakeExchangePtr &f)
{
    std::vector<double> sizes;
    for (const auto &c : f->callsOf(Op::place))
        if (c.request.reduceOnly && c.request.side == Side::sell)
            sizes.push_back(c.request.qty);
    return sizes;
}

Position longOf(double qty)
{
    Position p = venuePosition(Side::buy, 100);
    p.qty = qty;
    return p;
}

// A market buy on its way (held at the venue's door), then C: nothing is held yet, so the close
// waits for its fill.
void closeABuyOnItsWay(AppModel &m, const FakeExchangePtr &f)
{
    f->hold(Op::place);
    m.market(Side::buy);
    ASSERT_TRUE(spinUntil([&] { return f->waiting(Op::place) == 1; }));
    m.closeFlat();
    ASSERT_TRUE(spinUntil([&] { return m.lastFlash() && m.lastFlash()->contains(QStringLiteral("position yet")); }));
}

// The buy closeABuyOnItsWay() held is answered (filled) while the reads are held: the close of
// what it opened is owed and waits for reads to size it.
void fillItWhileTheReadsWait(AppModel &m, const FakeExchangePtr &f)
{
    f->hold(Op::snapshot);
    f->release(Op::place);
    ASSERT_TRUE(spinUntil([&] { return m.orderLedger().reaches().size() == 1; }));
}

} // namespace

// A market buy fills (its answer says so) while the next read is slow; a second buy is on its way;
// C. The last read shows no position, but the desk was told of a fill since: the venue's close
// goes, and "No position" is not said.
TEST(AppModelCloseReckoning, CloseSendsTheVenuesCloseForAFillNoReadShowsYet)
{
    Desk d;
    AppModel &m = liveAt(d, 100);
    auto f = d.last();
    f->hold(Op::snapshot);
    m.market(Side::buy);
    ASSERT_TRUE(spinUntil([&] { return f->count(Op::place) == 1 && m.orderLedger().orders().empty(); }));
    f->state().positions = {venuePosition(Side::buy, 100)}; // the venue holds it; no read shows it yet
    f->hold(Op::place);
    m.market(Side::buy);
    ASSERT_TRUE(spinUntil([&] { return f->waiting(Op::place) == 1; }));
    Lines lines(m);
    m.closeFlat();
    ASSERT_TRUE(spinUntil([&] { return f->count(Op::closePosition) == 1; })) << lines.all();
    EXPECT_FALSE(lines.any(QStringLiteral("position yet"))) << lines.all();
    f->release(Op::place);
    f->release(Op::snapshot);
    ASSERT_TRUE(spinUntil([&] { return lines.any(QStringLiteral("Flattened BTCUSDT")); })) << lines.all();
}

// C reaches a buy on its way; it fills; before the close of what it opened goes, C again, which the
// venue refuses. What the first C owed stands: the long is closed once the reads size it.
TEST(AppModelCloseReckoning, ARefusedLaterCloseKeepsWhatTheEarlierCloseOwed)
{
    Desk d;
    AppModel &m = liveAt(d, 100);
    auto f = d.last();
    closeABuyOnItsWay(m, f);
    fillItWhileTheReadsWait(m, f);
    Lines lines(m);
    f->failNext(Op::closePosition, ExchangeError::api(QStringLiteral("System busy")));
    m.closeFlat();
    ASSERT_TRUE(spinUntil([&] { return lines.any(QStringLiteral("System busy")); })) << lines.all();
    EXPECT_EQ(f->count(Op::closePosition), 1);
    EXPECT_EQ(m.orderLedger().reaches().size(), 1u) << "the refused close dropped what the first one owed";
    f->state().positions = {venuePosition(Side::buy, 100)};
    f->release(Op::snapshot);
    ASSERT_TRUE(spinUntil([&] { return reduceOnlySells(f).size() == 1; })) << lines.all();
    EXPECT_NEAR(reduceOnlySells(f).front(), 0.01, 1e-12);
}

// A close is owed (its order refused for now) and a lost bid the same C reached waits for its
// look-up. The desk leaves and comes back (paper mode, another venue, another contract); the new
// connection has not read the account when the look-up finds the bid filled. Its empty lists are
// no flat account: both closes stay owed and go once the account is read.
TEST(AppModelCloseReckoning, NothingOwedEndsOnAnAccountNotReadYet)
{
    enum class Away { paper, venue, contract };
    for (const Away away : {Away::paper, Away::venue, Away::contract}) {
        SCOPED_TRACE(int(away));
        Desk d;
        AppModel &m = liveAt(d, 100);
        auto f = d.last();
        f->setSettleWindow(std::chrono::minutes(1)); // the bid's look-ups here never settle it
        f->failNext(Op::place, ExchangeError::outcomeUnknown(timedOut));
        m.setLimitPrice(101);
        m.limit(Side::buy);
        ASSERT_TRUE(spinUntil([&] { return m.orderLedger().unknownCount() == 1; }));
        OrderRequest bid = f->callsOf(Op::place).front().request;
        f->hold(Op::place);
        m.market(Side::buy);
        ASSERT_TRUE(spinUntil([&] { return f->waiting(Op::place) == 1; }));
        m.closeFlat();
        ASSERT_TRUE(spinUntil([&] { return m.lastFlash() && m.lastFlash()->contains(QStringLiteral("2 order(s)")); }));
        fillItWhileTheReadsWait(m, f);
        Lines lines(m);
        f->failAlways(Op::place, ExchangeError::api(QStringLiteral("System busy")));
        f->state().positions = {venuePosition(Side::buy, 100)};
        f->release(Op::snapshot);
        ASSERT_TRUE(spinUntil([&] { return lines.any(tryingAgain); })) << lines.all();

        // Every connection from here on: the venue holds both fills, the bid is found filled, and
        // the account is not read yet.
        Order filledBid = Order::accepted(bid, QStringLiteral("V-bid"), bid.clientId, 1);
        filledBid.status = OrderStatus::filled;
        filledBid.filledQty = bid.qty;
        d.prepare = [filledBid](FakeExchange &x) {
            x.state().balance = Balance{QStringLiteral("USDT"), 1000, 1000, 0, 0, 0};
            touch(x.shared_from_this(), 100);
            x.state().positions = {longOf(0.02)};
            x.setLookup(filledBid.clientId, filledBid);
            x.setAccountUnread(true);
        };
        const std::size_t before = d.adapters.size();
        switch (away) {
        case Away::paper:
            m.changeMode(TradingMode::paper);
            ASSERT_TRUE(spinUntil([&] { return m.mode() == TradingMode::paper; }));
            m.changeMode(TradingMode::live);
            break;
        case Away::venue:
            m.changeExchange(ExchangeID::okx);
            ASSERT_TRUE(spinUntil([&] { return m.exchange() == ExchangeID::okx; }));
            m.changeExchange(ExchangeID::bybit);
            break;
        case Away::contract:
            m.changeSymbol(Instrument::named(QStringLiteral("ETHUSDT"), Instrument::catalog()));
            ASSERT_TRUE(spinUntil([&] { return d.adapters.size() > before && d.last()->isConnected(); }));
            m.changeSymbol(Instrument::named(QStringLiteral("BTCUSDT"), Instrument::catalog()));
            break;
        }
        ASSERT_TRUE(spinUntil([&] {
            return m.mode() == TradingMode::live && m.exchange() == ExchangeID::bybit
                   && m.instrument().symbol == QStringLiteral("BTCUSDT") && m.liveAdapter() == d.last()
                   && d.last() != f && m.connection() == ConnectionState::connected;
        }));
        auto back = d.last();
        ASSERT_TRUE(spinUntil([&] { return m.orderLedger().find(bid.clientId) == nullptr; })) << lines.all();
        passesOf(back, 4);
        EXPECT_EQ(m.orderLedger().reaches().size(), 2u) << "an unread account was taken for flat: " << lines.all();
        EXPECT_TRUE(reduceOnlySells(back).empty());
        back->setAccountUnread(false);
        ASSERT_TRUE(spinUntil([&] { return reduceOnlySells(back).size() == 2; })) << lines.all();
        EXPECT_NEAR(reduceOnlySells(back)[0] + reduceOnlySells(back)[1], 0.02, 1e-12);
    }
}

// The close of what an entry opened is sent and its answer lost; the look-up made at once cannot
// tell. It is unknown until the venue can no longer take it: never sent again meanwhile and not
// said to have failed. A later look-up finds it taken (then it is closed), or, made after the
// venue's window, finds nothing (then it goes again, and the line says so).
TEST(AppModelCloseReckoning, ACloseWhoseAnswerWasLostIsNeverSentAgainInsideTheWindow)
{
    for (const bool taken : {true, false}) {
        SCOPED_TRACE(taken ? "the venue took it" : "the venue never had it");
        Desk d;
        AppModel &m = liveAt(d, 100);
        auto f = d.last();
        f->setSettleWindow(std::chrono::milliseconds(500));
        closeABuyOnItsWay(m, f);
        fillItWhileTheReadsWait(m, f);
        Lines lines(m);
        f->state().positions = {venuePosition(Side::buy, 100)};
        if (taken) {
            f->failNextAfterActing(Op::place, ExchangeError::outcomeUnknown(timedOut));
            f->failNext(Op::findOrder, ExchangeError::outcomeUnknown(timedOut));
        } else {
            f->failNext(Op::place, ExchangeError::outcomeUnknown(timedOut));
        }
        f->release(Op::snapshot);
        ASSERT_TRUE(spinUntil([&] { return reduceOnlySells(f).size() == 1; })) << lines.all();
        if (taken) {
            ASSERT_TRUE(spinUntil([&] { return lines.any(closedToo); })) << lines.all();
            f->state().positions.clear();
            passesOf(f, 6);
            EXPECT_EQ(reduceOnlySells(f).size(), 1u) << "the close was sent twice";
            EXPECT_FALSE(lines.any(tryingAgain)) << lines.all();
            EXPECT_TRUE(m.orderLedger().empty());
            continue;
        }
        passesOf(f, 8);
        EXPECT_EQ(reduceOnlySells(f).size(), 1u) << "sent again while the venue may still take it";
        EXPECT_FALSE(lines.any(tryingAgain)) << lines.all();
        EXPECT_FALSE(lines.any(closedToo)) << lines.all();
        ASSERT_EQ(m.orderLedger().reaches().size(), 1u);
        d.clock->advance(0.6);
        ASSERT_TRUE(spinUntil([&] { return reduceOnlySells(f).size() == 2; })) << lines.all();
        EXPECT_TRUE(lines.any(tryingAgain)) << lines.all();
        f->state().positions.clear();
        ASSERT_TRUE(spinUntil([&] { return lines.any(closedToo); })) << lines.all();
        passesOf(f, 4);
        EXPECT_EQ(reduceOnlySells(f).size(), 2u);
    }
}

// The close of what an entry opened fills half (a thin book); the rest is taken off the book. The
// answer says so, or (on a venue that answers ids only) the close's own record does. The rest stays
// owed and is closed on a later read; "closed too" is said only then.
TEST(AppModelCloseReckoning, ACloseFilledInPartLeavesTheRestOwed)
{
    for (const bool inAnswer : {true, false}) {
        SCOPED_TRACE(inAnswer ? "the answer says what it filled" : "only its record says what it filled");
        Desk d;
        AppModel &m = liveAt(d, 100);
        auto f = d.last();
        closeABuyOnItsWay(m, f);
        fillItWhileTheReadsWait(m, f);
        Lines lines(m);
        f->state().positions = {venuePosition(Side::buy, 100)};
        f->hold(Op::place);
        f->release(Op::snapshot);
        ASSERT_TRUE(spinUntil([&] { return f->waiting(Op::place) == 1; })) << lines.all();
        f->answerNext(OrderStatus::cancelled, 0.005, inAnswer);
        f->state().positions = {longOf(0.005)};
        f->release(Op::place);
        f->hold(Op::place); // the close of the rest waits at the door
        ASSERT_TRUE(spinUntil([&] { return reduceOnlySells(f).size() == 2 && f->waiting(Op::place) == 1; }))
            << lines.all();
        EXPECT_NEAR(reduceOnlySells(f)[1], 0.005, 1e-12);
        EXPECT_FALSE(lines.any(closedToo)) << lines.all();
        f->state().positions.clear();
        f->release(Op::place);
        ASSERT_TRUE(spinUntil([&] { return lines.any(closedToo); })) << lines.all();
        passesOf(f, 4);
        EXPECT_EQ(reduceOnlySells(f).size(), 2u);
        EXPECT_TRUE(m.orderLedger().empty());
    }
}

// An entry a close reached that opened nothing (refused, never sent, never placed, cancelled
// unfilled) or that a second C reached again: the first close's reckoning ends with it. A bid the
// trader rests afterwards and that then leaves the listing is done: it is not held for a look-up
// as though a close still counted it.
TEST(AppModelCloseReckoning, ACloseOfEntriesThatOpenedNothingEndsItsReckoning)
{
    enum class Entry { refused, notSent, notPlaced, cancelledUnfilled, reachedAgain };
    for (const Entry entry : {Entry::refused, Entry::notSent, Entry::notPlaced, Entry::cancelledUnfilled,
                              Entry::reachedAgain}) {
        SCOPED_TRACE(int(entry));
        Desk d;
        AppModel &m = liveAt(d, 100);
        auto f = d.last();
        Lines lines(m);
        f->hold(Op::place);
        if (entry == Entry::cancelledUnfilled) {
            m.setLimitPrice(99);
            m.limit(Side::buy);
        } else {
            m.market(Side::buy);
        }
        ASSERT_TRUE(spinUntil([&] { return f->waiting(Op::place) == 1; }));
        m.closeFlat();
        ASSERT_TRUE(spinUntil([&] { return lines.any(QStringLiteral("position yet")); })) << lines.all();
        switch (entry) {
        case Entry::refused:
            f->failNext(Op::place, ExchangeError::api(QStringLiteral("Insufficient margin")));
            break;
        case Entry::notSent:
            f->failNext(Op::place, ExchangeError::network(QStringLiteral("Connection refused")));
            break;
        case Entry::notPlaced:
            f->failNext(Op::place, ExchangeError::outcomeUnknown(timedOut));
            break;
        case Entry::cancelledUnfilled:
            m.cancelBidOrders();
            ASSERT_TRUE(spinUntil([&] { return lines.any(QStringLiteral("Cancelled bids")); })) << lines.all();
            break;
        case Entry::reachedAgain: {
            const OrderLedger::Own &reached = m.orderLedger().orders().front();
            const quint64 first = reached.closeMark;
            m.closeFlat();
            ASSERT_TRUE(spinUntil([&] { return m.orderLedger().orders().front().closeMark != first; }));
            f->state().positions = {venuePosition(Side::buy, 100)};
            break;
        }
        }
        f->release(Op::place);
        if (entry == Entry::reachedAgain) {
            ASSERT_TRUE(spinUntil([&] { return reduceOnlySells(f).size() == 1; })) << lines.all();
            f->state().positions.clear();
        }
        ASSERT_TRUE(spinUntil([&] { return m.orderLedger().empty(); })) << lines.all();

        // The trader's own bid rests, is listed, then fills at the venue and leaves the listing.
        m.setLimitPrice(98);
        m.limit(Side::buy);
        ASSERT_TRUE(spinUntil([&] { return m.orderLedger().orders().size() == 1 && m.orderLedger().orders().front().listed; }))
            << lines.all();
        const QString later = m.orderLedger().orders().front().request.clientId;
        const int lookups = f->count(Op::findOrder);
        f->state().orders.clear();
        EXPECT_TRUE(spinUntil([&] { return m.orderLedger().find(later) == nullptr; }, 3000))
            << "the bid is still counted against a close that owes nothing";
        EXPECT_EQ(f->count(Op::findOrder), lookups);
    }
}
