// Cancels of several orders: one request per order, all on their way at once, so a refused or
// lost cancel holds up none of the others; each failure is named, and a key that could not act
// says why instead of flashing a success.

#include "DeskFixture.h"

using namespace vellandor;
using namespace vellandor::test;

namespace {

std::vector<QString> cancelledIds(const FakeExchange &f)
{
    std::vector<QString> out;
    for (const auto &c : f.callsOf(Op::cancel))
        out.push_back(c.orderId);
    return out;
}

KeyPress key(char c)
{
    KeyPress k;
    k.text = QString(QChar::fromLatin1(c));
    return k;
}

} // namespace

// Three bids working; the first cancel is refused (it had just filled) or its reply is lost.
TEST(AppModelCancelEach, ThreeBidsWithTheFirstCancelFailingAllAreAskedTwoCancelledOneNamed)
{
    struct Case {
        const char *name;
        ExchangeError error;
        bool venueActed; // the venue cancelled it and only the answer was lost
    };
    const Case cases[] = {
        {"refused", ExchangeError::rejected(QStringLiteral("Order already filled")), false},
        {"answer lost", ExchangeError::network(QStringLiteral("Request timed out")), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Desk d;
        d.prepare = [](FakeExchange &f) {
            f.state().orders = {venueOrder("B1", Side::buy, 90, 5), venueOrder("B2", Side::buy, 89, 4),
                                venueOrder("S1", Side::sell, 110, 3), venueOrder("B3", Side::buy, 88, 2)};
        };
        AppModel &m = d.buildLive();
        auto f = d.last();
        ASSERT_TRUE(spinUntil([&] { return m.orders().size() == 4u; }));

        // Held at the venue: all three are on their way together, none waits for another.
        f->hold(Op::cancel);
        if (c.venueActed)
            f->failNextAfterActing(Op::cancel, c.error);
        else
            f->failNext(Op::cancel, c.error);
        m.setLastFlash(std::nullopt);
        ASSERT_TRUE(m.handleKey(key('z')));
        ASSERT_TRUE(spinUntil([&] { return f->waiting(Op::cancel) == 3; })) << f->count(Op::cancel);
        EXPECT_EQ(cancelledIds(*f), (std::vector<QString>{QStringLiteral("B1"), QStringLiteral("B2"), QStringLiteral("B3")}));
        f->release(Op::cancel);

        const QString why = m.localizeError(std::make_exception_ptr(c.error));
        const QString said = m.t(QStringLiteral("error.cancelsFailed"), {2, 3, QStringLiteral("B1 (") + why + QLatin1Char(')')});
        ASSERT_TRUE(spinUntil([&] { return m.lastError() == said; })) << m.lastError().value_or(QString()).toStdString();
        EXPECT_FALSE(m.lastFlash()) << m.lastFlash()->toStdString();
        EXPECT_EQ(f->count(Op::cancel), 3);
        // The other two are gone; the ask stays.
        std::vector<QString> left;
        for (const Order &o : f->state().orders)
            left.push_back(o.id);
        EXPECT_EQ(left, c.venueActed ? std::vector<QString>{QStringLiteral("S1")}
                                     : (std::vector<QString>{QStringLiteral("B1"), QStringLiteral("S1")}));
        drainEvents(20);
        EXPECT_EQ(f->count(Op::cancel), 3); // nothing asked twice
        EXPECT_EQ(m.escapedFailures(), 0);
    }
}

// X: the venue's one cancel-all request goes first (it also takes orders not listed yet); refused,
// each listed order of the contract is cancelled on its own, and what could not be is named.
TEST(AppModelCancelEach, ARefusedCancelAllFallsBackToOneCancelPerListedOrder)
{
    Desk d;
    d.prepare = [](FakeExchange &f) {
        Order eth = venueOrder("E1", Side::buy, 3000, 1);
        eth.symbol = QStringLiteral("ETHUSDT");
        f.state().orders = {venueOrder("B1", Side::buy, 90, 5), venueOrder("S1", Side::sell, 110, 3), eth};
    };
    AppModel &m = d.buildLive();
    auto f = d.last();
    ASSERT_TRUE(spinUntil([&] { return m.orders().size() == 3u; }));
    f->failNext(Op::cancelAll, ExchangeError::rejected(QStringLiteral("Too many visits")));
    f->failNext(Op::cancel, ExchangeError::rejected(QStringLiteral("Order does not exist")));
    m.cancelAllOrders();
    const QString said = m.t(QStringLiteral("error.cancelAllRefusedSome"),
                             {QStringLiteral("Too many visits"), 1, 2, QStringLiteral("B1 (Order does not exist)")});
    ASSERT_TRUE(spinUntil([&] { return m.lastError() == said; })) << m.lastError().value_or(QString()).toStdString();
    EXPECT_EQ(f->count(Op::cancelAll), 1);
    EXPECT_EQ(cancelledIds(*f), (std::vector<QString>{QStringLiteral("B1"), QStringLiteral("S1")}));
    for (const auto &call : f->callsOf(Op::cancel))
        EXPECT_EQ(call.symbol, QStringLiteral("BTCUSDT"));

    // Accepted: one request, the flash says so.
    m.cancelAllOrders();
    ASSERT_TRUE(spinUntil([&] { return m.lastFlash() == QStringLiteral("Cancelled all"); }));
    EXPECT_EQ(f->count(Op::cancelAll), 2);
    EXPECT_EQ(f->count(Op::cancel), 2);
}

// Live and not connected, no orders known: Z, V, L and K each say why nothing was done (never a
// success). Connected with nothing working on that side: Z and V say so and ask the venue nothing.
TEST(AppModelCancelEach, KeysThatCouldNotActSayWhy)
{
    {
        Desk d;
        d.saveKeys(ExchangeID::bybit);
        d.factoryGivesNothing = true;
        AppModel &m = d.build();
        m.start();
        m.changeMode(TradingMode::live);
        ASSERT_TRUE(spinUntil([&] { return m.connection() == ConnectionState::error; }));
        ASSERT_TRUE(m.orders().empty());
        for (const char c : {'z', 'v', 'l', 'k'}) {
            SCOPED_TRACE(c);
            m.setLastError(std::nullopt);
            m.setLastFlash(std::nullopt);
            ASSERT_TRUE(m.handleKey(key(c)));
            drainEvents(20);
            EXPECT_EQ(m.lastError(), QStringLiteral("Not connected"));
            EXPECT_FALSE(m.lastFlash()) << m.lastFlash()->toStdString();
        }
    }
    {
        Desk d;
        d.prepare = [](FakeExchange &f) { f.state().orders = {venueOrder("S1", Side::sell, 110, 3)}; };
        AppModel &m = d.buildLive();
        auto f = d.last();
        ASSERT_TRUE(spinUntil([&] { return m.orders().size() == 1u; }));
        m.setLastFlash(std::nullopt);
        ASSERT_TRUE(m.handleKey(key('z')));
        drainEvents(20);
        EXPECT_EQ(m.lastError(), m.t(QStringLiteral("cancel.noBids")));
        EXPECT_FALSE(m.lastFlash());
        EXPECT_EQ(f->count(Op::cancel), 0);
        ASSERT_TRUE(m.handleKey(key('v')));
        ASSERT_TRUE(spinUntil([&] { return m.lastFlash() == QStringLiteral("Cancelled asks"); }));
        EXPECT_EQ(f->count(Op::cancel), 1);
        ASSERT_TRUE(m.handleKey(key('v')));
        ASSERT_TRUE(spinUntil([&] { return m.lastError() == m.t(QStringLiteral("cancel.noAsks")); }));
        EXPECT_EQ(f->count(Op::cancel), 1);
    }
}
