// The risk day is counted from the account as the venue reports it: a live adapter's snapshot whose
// account read has not answered yet (right after a connect) is no observation of the wallet. The
// desk drives Bybit's real adapter against its fake venue; the account read is held at the venue
// (its open-order list does not answer) so the adapter is connected but has not read the account.

#include "DeskFixture.h"
#include "exchanges/bybit/BybitLiveExchange.h"
#include "fakes/bybit/FakeBybit.h"

using namespace vellandor;
using namespace vellandor::test;
using json = nlohmann::json;

namespace {

// Holds every account read at the venue until released: the open-order list (one of the three
// reads of each pass, and none of the connect's checks) answers, as the venue would with no
// order open, only once the test lets it.
class HeldAccountRead {
public:
    explicit HeldAccountRead(FakeBybit &fake) : m_fake(fake)
    {
        const json empty = FakeBybit::ok({{"category", "linear"}, {"list", json::array()}, {"nextPageCursor", ""}});
        m_fake.failAlways(QStringLiteral("/v5/order/realtime"),
                          FakeReply::json(QByteArray::fromStdString(empty.dump())).heldUntil(m_gate));
    }
    void release()
    {
        m_fake.clearFailures();
        m_gate->cancel();
    }

private:
    FakeBybit &m_fake;
    CancelTokenPtr m_gate = makeToken();
};

} // namespace

TEST(AppModelAccountRead, TheDayStartsAtTheWalletReadAndAReturnTheSameDayDoesNotHalt)
{
    FakeBybit fake;
    fake.pushOnSubscribe = false;
    // The fake's wallet: equity 10,000.5 with 12.5 unrealised, so the wallet is 9,988.
    const double wallet = 9988.0;

    Desk d;
    d.saveKeys(ExchangeID::bybit);
    AppModelServices s = d.services();
    int adapters = 0;
    s.adapterFactory = [&fake, &adapters](ExchangeID) -> ExchangePtr {
        ++adapters;
        return std::make_shared<BybitLiveExchange>(fake.endpoints(), fastPeriods());
    };
    d.model = std::make_unique<AppModel>(s);
    AppModel &m = *d.model;
    m.start();
    ASSERT_TRUE(spinUntil([&] { return m.connection() == ConnectionState::connected; }, 30000));
    RiskGuard &risk = m.risk();
    ASSERT_TRUE(risk.enabled());
    ASSERT_DOUBLE_EQ(risk.dailyLossLimit(), 200);

    const auto liveAndShown = [&] {
        return m.mode() == TradingMode::live && m.connection() == ConnectionState::connected && m.liveAdapter()
               && m.isLoopRunning(AppModel::livePumpSlot) && !m.liveNotConnected();
    };

    // First connection of the day: the adapter is connected and its snapshot applied, but the
    // account has not answered yet. Its wallet of 0 starts no day.
    {
        HeldAccountRead held(fake);
        m.changeMode(TradingMode::live);
        ASSERT_TRUE(spinUntil(liveAndShown, 30000)) << m.status().toStdString();
        drainEvents(50);
        EXPECT_FALSE(risk.dayStartWallet()) << "a snapshot not read from the account started the day at "
                                            << risk.dayStartWallet().value_or(-1);
        EXPECT_DOUBLE_EQ(risk.dayRealizedPnL(), 0);
        EXPECT_FALSE(risk.halted());
        held.release();
    }
    ASSERT_TRUE(spinUntil([&] { return m.balance().equity == 10000.5; }, 30000));
    ASSERT_TRUE(spinUntil([&] { return risk.dayStartWallet().has_value(); }, 30000));
    EXPECT_DOUBLE_EQ(*risk.dayStartWallet(), wallet);
    EXPECT_DOUBLE_EQ(risk.dayRealizedPnL(), 0);
    EXPECT_FALSE(risk.halted());

    // A look at paper, then back to live the same day, the account read held again: the day kept
    // for this account is not measured against a wallet of 0 (a false halt of the whole wallet).
    m.changeMode(TradingMode::paper);
    ASSERT_TRUE(spinUntil([&] { return m.mode() == TradingMode::paper && m.connection() == ConnectionState::connected; },
                          30000));
    const int adaptersBefore = adapters;
    {
        HeldAccountRead held(fake);
        m.changeMode(TradingMode::live);
        ASSERT_TRUE(spinUntil([&] { return adapters > adaptersBefore && liveAndShown(); }, 30000));
        drainEvents(50);
        EXPECT_FALSE(risk.halted()) << "day result " << risk.dayRealizedPnL();
        EXPECT_DOUBLE_EQ(*risk.dayStartWallet(), wallet);
        EXPECT_DOUBLE_EQ(risk.dayRealizedPnL(), 0);
        held.release();
    }
    ASSERT_TRUE(spinUntil([&] { return m.balance().equity == 10000.5; }, 30000));
    const int reads = int(fake.requests(QStringLiteral("/v5/account/wallet-balance")).size());
    ASSERT_TRUE(spinUntil([&] { return int(fake.requests(QStringLiteral("/v5/account/wallet-balance")).size()) >= reads + 3; },
                          30000));
    EXPECT_FALSE(risk.halted());
    EXPECT_DOUBLE_EQ(*risk.dayStartWallet(), wallet);
    EXPECT_DOUBLE_EQ(risk.dayRealizedPnL(), 0);
    EXPECT_FALSE(m.lastFlash().has_value() && m.flashWarns());
    EXPECT_EQ(m.escapedFailures(), 0);
}

// A snapshot not read from the account (an adapter that reconnected and has not answered yet) holds
// no positions: the trail does not take that as its position gone, so it keeps its best price and
// the stop the venue took, and no risk observation is made of its wallet of 0.
TEST(AppModelAccountRead, AnUnreadSnapshotNeitherEndsTheTrailedPositionNorMovesTheDay)
{
    Desk d;
    d.prepare = [](FakeExchange &f) {
        Position p;
        p.symbol = QStringLiteral("BTCUSDT");
        p.side = Side::buy;
        p.qty = 0.01;
        p.entry = 100;
        f.state().positions = {p};
        f.state().balance.equity = 5000;
        f.state().ticker.last = f.state().ticker.mark = 100;
    };
    AppModel &m = d.buildLive();
    auto f = d.last();
    passesOf(f);
    ASSERT_EQ(m.risk().dayStartWallet(), 5000.0);
    m.setTrailSLEnabled(true);
    m.applyTPSL();
    ASSERT_TRUE(spinUntil([&] { return m.lastFlash() == QStringLiteral("Trailing exit updated"); }));
    f->state().ticker.last = f->state().ticker.mark = 104;
    ASSERT_TRUE(spinUntil([&] { return f->state().positions.front().stopLoss == 101.0; }));
    passesOf(f);

    // Unread: empty account lists, a wallet of 0.
    const EngineSnapshot held = f->state();
    f->setAccountUnread(true);
    f->state().positions.clear();
    f->state().balance = Balance{};
    passesOf(f, 6);
    EXPECT_EQ(m.liveTrailExtreme(), 104.0);
    EXPECT_EQ(m.liveTrailAskedStop(), 101.0);
    EXPECT_EQ(m.risk().dayStartWallet(), 5000.0);
    EXPECT_DOUBLE_EQ(m.risk().dayRealizedPnL(), 0);
    EXPECT_FALSE(m.risk().halted());

    // Read again: the trail goes on from where it was; nothing was asked meanwhile.
    const int asked = f->count(Op::setTPSL);
    f->state().positions = held.positions;
    f->state().balance = held.balance;
    f->setAccountUnread(false);
    passesOf(f, 4);
    EXPECT_EQ(f->count(Op::setTPSL), asked);
    EXPECT_EQ(m.liveTrailExtreme(), 104.0);
    EXPECT_EQ(f->count(Op::closePosition), 0);
}
