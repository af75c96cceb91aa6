// What the desk shows of an account and its market while live mode has no answer from its venue:
// nothing of the paper account or of another venue, and that it is not connected.

#include "app/DeskFixture.h"
#include "platform/Http.h"

using namespace vellandor;
using namespace vellandor::test;

namespace {

// A venue with a book, a last trade, and (for a live account) a wallet and a position.
void venueWithAccount(FakeExchange &f, double equity)
{
    f.state().book = OrderBook{{lvl(95000, 1)}, {lvl(95001, 1)}, 0};
    f.state().ticker.last = 95000.5;
    f.state().balance = Balance{QStringLiteral("USDT"), equity, equity, 0, 0, 0};
    Position p;
    p.symbol = QStringLiteral("BTCUSDT");
    p.side = Side::buy;
    p.qty = 0.02;
    p.entry = 94000;
    p.mark = 95000;
    f.state().positions = {p};
}

// Nothing of any account or market stands on the desk.
void expectNothingShown(const AppModel &m)
{
    EXPECT_TRUE(m.liveNotConnected());
    EXPECT_TRUE(m.book().bids.empty());
    EXPECT_TRUE(m.book().asks.empty());
    EXPECT_EQ(m.ticker().last, 0);
    EXPECT_TRUE(m.bookMarket().symbol.isEmpty()) << "no book is stamped as the market on screen";
    EXPECT_TRUE(m.positions().empty());
    EXPECT_TRUE(m.orders().empty());
    EXPECT_TRUE(m.fills().empty());
    EXPECT_EQ(m.balance(), Balance{});
    EXPECT_TRUE(m.tape().empty());
    EXPECT_FALSE(m.watchQuotes().count(m.instrument().symbol)) << "no quote of the dropped book in the watchlist";
}

} // namespace

// Keys stored, Live, and the venue cannot be reached: the paper desk's book, equity, position
// and fills are not shown as the live account's, then or on later passes; the desk says why in
// the trader's language. Back in paper mode the paper account is there at once.
TEST(AppModelShownAccount, LiveWithAVenueThatCannotBeReachedShowsNothingOfThePaperAccount)
{
    Desk d;
    d.saveKeys(ExchangeID::bybit);
    d.prepare = [](FakeExchange &f) { venueWithAccount(f, 0); };
    AppModel &m = d.build();
    m.start();
    ASSERT_TRUE(spinUntil([&] { return m.connection() == ConnectionState::connected && m.book().mid() > 0; }));
    m.market(Side::buy); // a paper fill and a paper position
    ASSERT_TRUE(spinUntil([&] { return !m.fills().empty() && !m.positions().empty(); }));
    const std::vector<Fill> paperFills = m.fills();
    const double paperEquity = m.balance().equity;
    ASSERT_GT(paperEquity, 0);
    EXPECT_FALSE(m.liveNotConnected());

    d.prepare = [](FakeExchange &f) {
        f.failAlways(Op::connect, ExchangeError::network(QString::fromLatin1(Http::hostNotFoundText)));
    };
    m.changeMode(TradingMode::live);
    ASSERT_TRUE(spinUntil([&] { return m.mode() == TradingMode::live && m.connection() == ConnectionState::error; }));
    expectNothingShown(m);
    EXPECT_EQ(m.lastError(), QStringLiteral("Host not found"));
    EXPECT_EQ(m.status(), QStringLiteral("Host not found"));
    EXPECT_EQ(m.notConnectedText(), QStringLiteral("Not connected to Bybit"));
    drainEvents(20);
    expectNothingShown(m);
    // A join has no book to take a price from: it says the desk is not connected.
    m.join(Side::buy);
    EXPECT_EQ(m.lastError(), m.t(QStringLiteral("error.notConnectedFailed"), {QStringLiteral("Bybit"),
                                                                             QStringLiteral("Host not found")}));

    // The venue's failure, the refusal that names it and the line are the trader's language's.
    m.setLanguage(AppLanguage::ru);
    EXPECT_EQ(m.status(), QStringLiteral("Узел не найден"));
    EXPECT_EQ(m.lastError(), L10n::t(QStringLiteral("error.notConnectedFailed"), AppLanguage::ru,
                                     {QStringLiteral("Bybit"), QStringLiteral("Узел не найден")}));
    EXPECT_EQ(m.notConnectedText(), QStringLiteral("Нет подключения к Bybit"));

    // Paper again: its own account at once, before its feed has reconnected.
    m.changeMode(TradingMode::paper);
    EXPECT_FALSE(m.liveNotConnected());
    EXPECT_EQ(m.fills(), paperFills);
    EXPECT_FALSE(m.positions().empty());
    EXPECT_NEAR(m.balance().equity, paperEquity, 1); // the paper wallet, marked again
}

// A live desk that changes venue shows nothing of the old venue's account while the new one
// connects; the new account shows once it has answered.
TEST(AppModelShownAccount, AVenueChangeInLiveModeShowsNothingOfTheOldVenueUntilTheNewOneAnswers)
{
    Desk d;
    d.saveKeys(ExchangeID::bybit);
    d.saveKeys(ExchangeID::okx);
    d.prepare = [](FakeExchange &f) { venueWithAccount(f, 1000); };
    AppModel &m = d.buildLive();
    ASSERT_TRUE(spinUntil([&] { return m.balance().equity == 1000 && !m.book().bids.empty(); }));
    EXPECT_FALSE(m.liveNotConnected());
    EXPECT_EQ(m.positions().size(), 1u);

    d.prepare = [](FakeExchange &f) {
        venueWithAccount(f, 500);
        f.hold(Op::connect);
    };
    m.changeExchange(ExchangeID::okx);
    expectNothingShown(m);
    ASSERT_TRUE(spinUntil([&] { return d.last()->id() == ExchangeID::okx && d.last()->waiting(Op::connect) == 1; }));
    EXPECT_EQ(m.notConnectedText(), QStringLiteral("Connecting OKX…"));
    drainEvents(20);
    expectNothingShown(m);

    d.last()->release(Op::connect);
    ASSERT_TRUE(spinUntil([&] { return m.balance().equity == 500; }));
    EXPECT_FALSE(m.liveNotConnected());
    EXPECT_FALSE(m.book().bids.empty());
    EXPECT_EQ(m.bookMarket(), (MarketRef{ExchangeID::okx, QStringLiteral("BTCUSDT")}));
}

// A live account that answered and then lost its connection (a later reconnection failed) is not
// shown as if it were live: the desk says it is not connected until the venue answers again.
TEST(AppModelShownAccount, AFailedReconnectionOfAnAnsweredAccountSaysItIsNotConnected)
{
    Desk d;
    d.saveKeys(ExchangeID::bybit);
    d.prepare = [](FakeExchange &f) { venueWithAccount(f, 1000); };
    AppModel &m = d.buildLive();
    ASSERT_TRUE(spinUntil([&] { return m.balance().equity == 1000; }));
    EXPECT_FALSE(m.liveNotConnected());
    d.prepare = [](FakeExchange &f) {
        f.failAlways(Op::connect, ExchangeError::network(QString::fromLatin1(Http::timedOutText)));
    };
    m.changeSymbol(Instrument::catalog()[1]);
    ASSERT_TRUE(spinUntil([&] { return m.connection() == ConnectionState::error; }));
    EXPECT_TRUE(m.liveNotConnected());
    EXPECT_EQ(m.lastError(), QStringLiteral("Request timed out"));
    EXPECT_EQ(m.notConnectedText(), QStringLiteral("Not connected to Bybit"));
}

// Every path that connects the live desk anew (another contract, another venue, paper and back)
// starts without the account: until the new connection's own read answers, the account is
// unread (its figures show a dash), never the new adapter's empty snapshot taken for a wallet of
// 0, and the risk day is not measured against it.
TEST(AppModelShownAccount, EveryNewLiveConnectionHoldsTheAccountUnreadUntilItsOwnReadAnswers)
{
    struct Path {
        const char *name;
        std::function<void(Desk &, AppModel &)> connectAnew;
    };
    const Path paths[] = {
        {"contract", [](Desk &, AppModel &m) { m.changeSymbol(Instrument::catalog()[1]); }},
        {"venue", [](Desk &, AppModel &m) { m.changeExchange(ExchangeID::okx); }},
        {"mode",
         [](Desk &d, AppModel &m) {
             const auto before = d.adapters.size();
             m.changeMode(TradingMode::paper);
             ASSERT_TRUE(spinUntil([&] {
                 return m.mode() == TradingMode::paper && d.adapters.size() > before
                        && m.connection() == ConnectionState::connected;
             }));
             m.changeMode(TradingMode::live);
         }},
    };
    for (const Path &path : paths) {
        SCOPED_TRACE(path.name);
        Desk d;
        d.saveKeys(ExchangeID::bybit);
        d.saveKeys(ExchangeID::okx);
        d.prepare = [](FakeExchange &f) { venueWithAccount(f, 1000); };
        AppModel &m = d.buildLive();
        ASSERT_TRUE(spinUntil([&] { return m.balance().equity == 1000 && !m.liveAccountUnread(); }));
        ASSERT_EQ(m.risk().dayStartWallet(), 1000.0);

        // The new connection's adapter answers with its market but not yet with the account:
        // like a venue's adapter, its snapshot then holds a wallet of 0 and no position.
        d.prepare = [](FakeExchange &f) {
            venueWithAccount(f, 0);
            f.state().positions.clear();
            f.setAccountUnread(true);
        };
        const auto before = d.adapters.size();
        ASSERT_NO_FATAL_FAILURE(path.connectAnew(d, m));
        ASSERT_TRUE(spinUntil([&] {
            return m.mode() == TradingMode::live && d.adapters.size() > before && m.liveAdapter() == d.last()
                   && m.connection() == ConnectionState::connected && m.isLoopRunning(AppModel::livePumpSlot);
        }));
        passesOf(d.last());
        EXPECT_TRUE(m.liveAccountUnread()) << "a wallet of " << m.balance().equity << " shown as read";
        EXPECT_FALSE(m.liveNotConnected());
        EXPECT_NE(m.risk().dayStartWallet(), std::optional<double>(0.0));
        EXPECT_FALSE(m.risk().halted());

        // Its own read answers: the account shows.
        d.last()->state().balance = Balance{QStringLiteral("USDT"), 990, 990, 0, 0, 0};
        d.last()->setAccountUnread(false);
        EXPECT_TRUE(spinUntil([&] { return !m.liveAccountUnread() && m.balance().equity == 990; }));
    }
}
