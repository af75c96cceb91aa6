// What an order was sent with follows it as sent: its exits however it was settled (or the line
// names what it lacks), its trail from its fill and not before, each ladder level the switches as
// they stand when it goes, and a switch that reads on over a position nothing trails says so. The
// desk model against scripted venues.

#include "DeskFixture.h"

using namespace vellandor;
using namespace vellandor::test;

namespace {

const QString timedOut = QStringLiteral("Request timed out");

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

QString switchLine(const AppModel &m)
{
    return m.t(QStringLiteral("error.trailSwitchNext"),
               {m.t(QStringLiteral("ticket.trailSL")), m.t(QStringLiteral("ticket.attachTPSL")), QStringLiteral("BTCUSDT")});
}

Order filledAs(const OrderRequest &request, const QString &id)
{
    Order o = Order::accepted(request, id, request.clientId, 1);
    o.status = OrderStatus::filled;
    o.filledQty = o.qty;
    return o;
}

} // namespace

// A Binance bid sent with a stop; its answer is lost and its look-ups keep failing, so the listing
// settles it. Binance sends an order's exits only once it has the order's answer or a look-up
// finds it, and its listing does not show them: the line names the stop it lacks, and once the
// venue answers a look-up the stop goes out as sent (the desk says so).
TEST(AppModelAsSent, ABidSettledByTheListingGetsItsExitsOrTheLineNamesThem)
{
    Desk d;
    d.saveKeys(ExchangeID::binance);
    AppModel &m = liveAt(d, 100);
    m.changeExchange(ExchangeID::binance);
    ASSERT_TRUE(spinUntil([&] {
        return m.exchange() == ExchangeID::binance && m.liveAdapter() && m.liveAdapter() == d.last()
               && m.connection() == ConnectionState::connected && !m.liveAccountUnread();
    }));
    auto f = d.last();
    f->setSettleWindow(60s);
    f->failAlways(Op::findOrder, ExchangeError::network(QStringLiteral("Network error")));
    m.setStopLossText(QStringLiteral("95"));
    // It rests at the venue; its answer is lost, and the read lists the order without its stop.
    f->hold(Op::snapshot);
    f->failNextAfterActing(Op::place, ExchangeError::outcomeUnknown(timedOut));
    m.setLimitPrice(99);
    m.limit(Side::buy);
    ASSERT_TRUE(spinUntil([&] { return m.unknownOrders().size() == 1; }));
    ASSERT_EQ(f->state().orders.size(), 1u);
    f->state().orders.front().stopLoss.reset();
    Lines lines(m);
    f->release(Op::snapshot);
    ASSERT_TRUE(spinUntil([&] { return m.unknownOrders().empty(); })) << lines.all();
    EXPECT_TRUE(lines.any(QStringLiteral("Live Buy"))) << lines.all();
    EXPECT_TRUE(lines.any(QStringLiteral("SL 95.0"))) << lines.all();
    EXPECT_TRUE(lines.any(QStringLiteral("Network error"))) << lines.all();
    // The venue answers again: the look-up that finds the bid brings its stop (Binance sends it then).
    const OrderRequest sent = f->callsOf(Op::place).front().request;
    Order found = Order::accepted(sent, f->state().orders.front().id, sent.clientId, 1);
    f->clearFailures();
    f->setLookup(sent.clientId, found);
    const int lookUps = f->count(Op::findOrder);
    ASSERT_TRUE(spinUntil([&] { return f->count(Op::findOrder) > lookUps; })) << lines.all();
    ASSERT_TRUE(spinUntil([&] { return lines.any(QStringLiteral("exits are set")); })) << lines.all();
    passesOf(f, 2);
    const int settled = f->count(Op::findOrder);
    passesOf(f, 4);
    EXPECT_EQ(f->count(Op::findOrder), settled) << "looked up again once its exits were known";
    EXPECT_EQ(f->count(Op::place), 1);
}

// A long stands untrailed; Trail SL is ticked (the line says it applies to the next order). A bid
// resting below with the trail, or a buy trigger waiting above, moves nothing of the long's stop
// while the price runs: the trail starts at the order's fill, live as in paper.
TEST(AppModelAsSent, ARestingOrderSentWithTheTrailLeavesTheStandingPositionAlone)
{
    for (const bool trigger : {false, true}) {
        SCOPED_TRACE(trigger ? "trigger" : "resting bid");
        Desk d;
        AppModel &m = liveAt(d, 100);
        auto f = d.last();
        f->state().positions = {venuePosition(Side::buy, 100)};
        passesOf(f);
        m.setTrailSLEnabled(true);
        EXPECT_EQ(m.lastError(), switchLine(m));
        m.setLimitPrice(trigger ? 106 : 98);
        trigger ? m.trigger(Side::buy) : m.limit(Side::buy);
        ASSERT_TRUE(spinUntil([&] { return trigger ? m.liveTriggers().size() == 1 : f->state().orders.size() == 1; }));
        for (const double mark : {102.0, 104.0, 105.0}) {
            setMark(f, mark);
            passesOf(f, 3);
        }
        EXPECT_TRUE(stopsAsked(f).empty()) << "the long's stop moved before the order filled";
        EXPECT_FALSE(f->state().positions.front().stopLoss.has_value());
        if (trigger)
            continue;
        // The bid fills (the long doubles at 101 average): from its fill on, the position is trailed.
        const OrderRequest bid = f->callsOf(Op::place).front().request;
        f->setLookup(bid.clientId, filledAs(bid, f->state().orders.front().id));
        f->state().orders.clear();
        f->state().positions.front().qty = 0.02;
        f->state().positions.front().entry = 101;
        ASSERT_TRUE(spinUntil([&] { return !stopsAsked(f).empty(); }));
        EXPECT_NEAR(stopsAsked(f).front(), 102.0, 1e-9); // the best price since the fill, less 3.0
    }
}

// A live ladder of three bids; Trail SL is ticked while the first is on its way: the levels sent
// after the tick carry the trail, the first (sent before) does not.
TEST(AppModelAsSent, LadderLevelsCarryTheSwitchesAsTheyStandWhenEachGoes)
{
    Desk d;
    AppModel &m = liveAt(d, 100);
    auto f = d.last();
    m.setLadderLevels(3);
    f->hold(Op::place);
    m.placeLadder(Side::buy);
    ASSERT_TRUE(spinUntil([&] { return f->waiting(Op::place) == 1; }));
    m.setTrailSLEnabled(true);
    f->release(Op::place);
    ASSERT_TRUE(spinUntil([&] { return f->count(Op::place) == 3; }));
    const auto placed = f->callsOf(Op::place);
    EXPECT_FALSE(placed[0].request.trailingSLOffset.has_value());
    for (std::size_t i = 1; i < placed.size(); ++i) {
        ASSERT_TRUE(placed[i].request.trailingSLOffset.has_value()) << "level " << i + 1;
        EXPECT_NEAR(*placed[i].request.trailingSLOffset, *m.trailSLOffset(), 1e-12);
    }
}

// Trail SL ticked in paper mode with no paper position; the desk goes live onto a venue that holds
// a long nothing trails. The switch must not read on silently: the line says it applies to the next
// order, as when it is ticked live over that long, and the long's stop never moves.
TEST(AppModelAsSent, ASwitchTickedInPaperSaysItAppliesToTheNextOrderOverALiveLong)
{
    Desk d;
    d.saveKeys(ExchangeID::bybit);
    d.prepare = [](FakeExchange &f) {
        f.state().balance = Balance{QStringLiteral("USDT"), 1000, 1000, 0, 0, 0};
        touch(f.shared_from_this(), 100);
        f.state().positions = {venuePosition(Side::buy, 100)};
    };
    AppModel &m = d.build();
    m.start();
    ASSERT_TRUE(spinUntil([&] { return m.connection() == ConnectionState::connected && d.last(); }));
    m.setTrailSLEnabled(true);
    ASSERT_FALSE(m.lastError().has_value()); // no paper position: nothing to say
    Lines lines(m);
    m.changeMode(TradingMode::live);
    ASSERT_TRUE(spinUntil([&] {
        return m.mode() == TradingMode::live && m.liveAdapter() == d.last() && !m.positions().empty();
    }));
    auto f = d.last();
    passesOf(f);
    EXPECT_TRUE(!m.trailSLEnabled() || lines.seen.contains(switchLine(m))) << lines.all();
    for (const double mark : {102.0, 104.0, 106.0}) {
        setMark(f, mark);
        passesOf(f, 3);
    }
    EXPECT_TRUE(stopsAsked(f).empty());
}

// A buy sent with a take-profit is on its way when Z comes; it had filled, and the venue took the
// order but refused its take-profit. Not announced (Z reached it), it still names what it lacks.
TEST(AppModelAsSent, ExitsAFillLacksAreNamedWhenACancelCameTooLate)
{
    Desk d;
    AppModel &m = liveAt(d, 100);
    auto f = d.last();
    m.setTakeProfitText(QStringLiteral("110"));
    f->refuseExitsNext(QStringLiteral("Order would immediately trigger"));
    f->hold(Op::place);
    m.market(Side::buy);
    ASSERT_TRUE(spinUntil([&] { return f->waiting(Op::place) == 1; }));
    Lines lines(m);
    m.cancelBidOrders();
    ASSERT_TRUE(spinUntil([&] { return m.lastFlash().has_value(); }));
    f->state().positions = {venuePosition(Side::buy, 100)};
    f->release(Op::place);
    ASSERT_TRUE(spinUntil([&] { return lines.any(QStringLiteral("had filled before the cancel reached it")); }))
        << lines.all();
    ASSERT_TRUE(spinUntil([&] { return lines.any(QStringLiteral("refused its exits (TP 110.0)")); })) << lines.all();
    EXPECT_TRUE(lines.any(QStringLiteral("Order would immediately trigger"))) << lines.all();
}
