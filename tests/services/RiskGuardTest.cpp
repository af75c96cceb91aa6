#include "services/RiskGuard.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <limits>

using namespace vellandor;

namespace {

// A guard on a fresh settings file and a manual clock.
struct Fixture {
    QTemporaryDir dir;
    SettingsPtr settings = std::make_shared<SettingsStore>(dir.filePath(QStringLiteral("settings.ini")));
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();

    std::unique_ptr<RiskGuard> make() { return std::make_unique<RiskGuard>(settings, clock); }
    // A guard tracking from `start` with the given limits.
    std::unique_ptr<RiskGuard> tracking(double start, double limit = 200, qint64 streak = 3)
    {
        auto g = make();
        g->setDailyLossLimit(limit);
        g->setMaxConsecutiveLosses(streak);
        g->resetSession(start);
        return g;
    }
};

} // namespace

TEST(RiskGuard, SettingsAtConstruction)
{
    struct Case {
        std::function<void(SettingsStore &)> stored;
        bool enabled;
        double limit;
        qint64 streak;
    };
    const Case cases[] = {
        {[](SettingsStore &) {}, true, 200, 3},
        {[](SettingsStore &s) { s.setBool(RiskGuard::enabledKey, false); }, false, 200, 3},
        {[](SettingsStore &s) { s.setDouble(RiskGuard::dailyLossKey, 350.5); }, true, 350.5, 3},
        {[](SettingsStore &s) { s.setDouble(RiskGuard::dailyLossKey, 0); }, true, 200, 3},
        {[](SettingsStore &s) { s.setDouble(RiskGuard::dailyLossKey, -5); }, true, 200, 3},
        {[](SettingsStore &s) { s.setDouble(RiskGuard::dailyLossKey, 1e308); }, true, 200, 3},
        {[](SettingsStore &s) { s.setString(RiskGuard::dailyLossKey, QStringLiteral("inf")); }, true, 200, 3},
        {[](SettingsStore &s) { s.setString(RiskGuard::dailyLossKey, QStringLiteral("nan")); }, true, 200, 3},
        {[](SettingsStore &s) { s.setInt(RiskGuard::maxLossesKey, 0); }, true, 200, 3},
        {[](SettingsStore &s) { s.setInt(RiskGuard::maxLossesKey, 1); }, true, 200, 1},
        {[](SettingsStore &s) { s.setString(RiskGuard::enabledKey, QStringLiteral("false")); }, true, 200, 3},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        Fixture f;
        cases[i].stored(*f.settings);
        auto g = f.make();
        EXPECT_EQ(g->enabled(), cases[i].enabled) << "case " << i;
        EXPECT_EQ(g->dailyLossLimit(), cases[i].limit) << "case " << i;
        EXPECT_EQ(g->maxConsecutiveLosses(), cases[i].streak) << "case " << i;
        EXPECT_FALSE(g->halted());
        EXPECT_FALSE(g->haltReasonKey());
        EXPECT_EQ(g->dayKey(), QStringLiteral("2023-11-14"));
        // Construction writes nothing back.
        if (i == 0) {
            EXPECT_FALSE(f.settings->contains(RiskGuard::enabledKey));
            EXPECT_FALSE(f.settings->contains(RiskGuard::dailyLossKey));
        }
    }
}

TEST(RiskGuard, SettersWriteEveryTimeButNotifyOnlyOnChange)
{
    Fixture f;
    auto g = f.make();
    QSignalSpy limitSpy(g.get(), &RiskGuard::dailyLossLimitChanged);
    QSignalSpy enabledSpy(g.get(), &RiskGuard::enabledChanged);

    f.settings->remove(RiskGuard::dailyLossKey);
    g->setDailyLossLimit(200); // equal value
    EXPECT_EQ(limitSpy.count(), 0);
    EXPECT_EQ(f.settings->doubleValue(RiskGuard::dailyLossKey), 200.0);

    g->setDailyLossLimit(150);
    EXPECT_EQ(limitSpy.count(), 1);
    g->setDailyLossLimit(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(g->dailyLossLimit(), 150);
    EXPECT_EQ(f.settings->doubleValue(RiskGuard::dailyLossKey), 150.0);

    g->setEnabled(true);
    EXPECT_EQ(enabledSpy.count(), 0);
    EXPECT_EQ(f.settings->boolValue(RiskGuard::enabledKey), true);
    g->setEnabled(false);
    g->setMaxConsecutiveLosses(0); // stored unchanged, switches the check off for now
    EXPECT_EQ(enabledSpy.count(), 1);
    EXPECT_EQ(f.settings->intValue(RiskGuard::maxLossesKey), 0);

    // The next start reads them back, with the out-of-range streak replaced.
    auto next = f.make();
    EXPECT_FALSE(next->enabled());
    EXPECT_EQ(next->dailyLossLimit(), 150);
    EXPECT_EQ(next->maxConsecutiveLosses(), 3);
}

TEST(RiskGuard, StepTable)
{
    struct Case {
        double next;
        qint64 streakAfter; // starting from a streak of 1
    };
    const Case cases[] = {{99.5, 2}, {100.5, 0}, {99.51, 1}, {100.49, 1}, {100, 1}, {90, 2}, {120, 0}};
    for (const auto &c : cases) {
        Fixture f;
        auto g = f.tracking(1000, 0, 0);
        g->observe(1000.5);
        g->observe(100.5);  // a loss: streak 1
        g->observe(100);    // exactly -0.5 on the way: streak 2, then a gain resets
        g->observe(101);
        g->observe(100);    // streak 1 from 101
        ASSERT_EQ(g->consecutiveLosses(), 1);
        g->observe(c.next);
        EXPECT_EQ(g->consecutiveLosses(), c.streakAfter) << "step to " << c.next;
        EXPECT_EQ(g->lastWallet(), c.next);
    }
}

TEST(RiskGuard, DailyLimitAtEqualityAndOneCentAbove)
{
    Fixture f;
    auto g = f.tracking(10000);
    EXPECT_FALSE(g->observe(9800.01));
    EXPECT_FALSE(g->halted());
    EXPECT_DOUBLE_EQ(g->dayRealizedPnL(), 9800.01 - 10000);

    auto h = f.tracking(10000);
    EXPECT_TRUE(h->observe(9800));
    EXPECT_EQ(h->haltReason(), RiskGuard::HaltReason::daily);
    EXPECT_EQ(h->haltReasonKey(), QStringLiteral("risk.haltDaily"));
}

TEST(RiskGuard, StreakHaltsOnTheThirdLossAndAGainResetsIt)
{
    Fixture f;
    auto g = f.tracking(10000);
    QSignalSpy haltedSpy(g.get(), &RiskGuard::haltedChanged);
    EXPECT_FALSE(g->observe(9999));
    EXPECT_FALSE(g->observe(9998));
    EXPECT_FALSE(g->observe(9998.5)); // +0.5 clears
    EXPECT_EQ(g->consecutiveLosses(), 0);
    g->observe(9997);
    g->observe(9996);
    EXPECT_TRUE(g->observe(9995));
    EXPECT_EQ(g->haltReasonKey(), QStringLiteral("risk.haltStreak"));
    EXPECT_EQ(haltedSpy.count(), 1);
}

TEST(RiskGuard, BothLimitsInOneObservationGiveTheDailyReason)
{
    Fixture f;
    auto g = f.tracking(10000, 200, 1);
    EXPECT_TRUE(g->observe(9700));
    EXPECT_EQ(g->haltReason(), RiskGuard::HaltReason::daily);
}

TEST(RiskGuard, HaltKeepsItsFirstReason)
{
    Fixture f;
    auto g = f.tracking(10000, 200, 2);
    g->observe(9990);
    EXPECT_TRUE(g->observe(9980));
    EXPECT_EQ(g->haltReason(), RiskGuard::HaltReason::streak);
    QSignalSpy reasonSpy(g.get(), &RiskGuard::haltReasonChanged);
    EXPECT_TRUE(g->observe(9000)); // the daily limit too, later
    EXPECT_TRUE(g->observe(9500)); // and a gain
    EXPECT_EQ(g->haltReason(), RiskGuard::HaltReason::streak);
    EXPECT_EQ(reasonSpy.count(), 0);
    // Tracking goes on while halted.
    EXPECT_DOUBLE_EQ(g->dayRealizedPnL(), -500);
    EXPECT_EQ(g->consecutiveLosses(), 0);

    g->resume();
    EXPECT_FALSE(g->halted());
    EXPECT_FALSE(g->haltReasonKey());
}

TEST(RiskGuard, DisabledGuardFreezesTrackingButReportsTheHalt)
{
    Fixture f;
    auto g = f.tracking(10000);
    EXPECT_TRUE(g->observe(9700));
    g->setEnabled(false);
    f.clock->advance(86400 * 2); // even a new day is not rolled while disabled
    EXPECT_TRUE(g->observe(12000));
    EXPECT_EQ(g->lastWallet(), 9700.0);
    EXPECT_EQ(g->dayKey(), QStringLiteral("2023-11-14"));

    Fixture f2;
    auto off = f2.make();
    off->setEnabled(false);
    EXPECT_FALSE(off->observe(10));
    EXPECT_FALSE(off->dayStartWallet());
}

TEST(RiskGuard, NonFiniteWalletsAreIgnored)
{
    Fixture f;
    auto g = f.tracking(10000);
    g->observe(9990);
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
        EXPECT_FALSE(g->observe(bad));
        EXPECT_EQ(g->lastWallet(), 9990.0);
        EXPECT_EQ(g->consecutiveLosses(), 1);
        EXPECT_DOUBLE_EQ(g->dayRealizedPnL(), -10);
    }
}

TEST(RiskGuard, FirstObservationAfterLocalMidnightStartsANewDay)
{
    Fixture f;
    // Midnight in Berlin (UTC+1 in November) is 23:00 UTC: 1700002800.
    f.clock->setTimeZone(QTimeZone("Europe/Berlin"));
    f.clock->set(1700002800.0 - 600);
    auto g = f.tracking(10000, 200, 2);
    EXPECT_EQ(g->dayKey(), QStringLiteral("2023-11-14"));
    g->observe(9990);
    EXPECT_TRUE(g->observe(9980)); // streak halt
    f.clock->set(1700002800.0 - 1);
    g->observe(9985);
    EXPECT_EQ(g->dayKey(), QStringLiteral("2023-11-14"));
    EXPECT_TRUE(g->halted());

    f.clock->set(1700002800.0);
    QSignalSpy haltedSpy(g.get(), &RiskGuard::haltedChanged);
    EXPECT_FALSE(g->observe(9970));
    EXPECT_EQ(g->dayKey(), QStringLiteral("2023-11-15"));
    EXPECT_EQ(g->dayStartWallet(), 9970.0);
    EXPECT_EQ(g->lastWallet(), 9970.0);
    EXPECT_EQ(g->dayRealizedPnL(), 0);
    EXPECT_EQ(g->consecutiveLosses(), 0);
    EXPECT_FALSE(g->haltReasonKey());
    EXPECT_EQ(haltedSpy.count(), 1);

    // The same instant in UTC is still the 14th: the clock's zone decides the day.
    Fixture utc;
    utc.clock->set(1700002800.0);
    EXPECT_EQ(utc.make()->dayKey(), QStringLiteral("2023-11-14"));
}

TEST(RiskGuard, ResetSessionWithoutWalletTakesTheNextObservationAsDayStart)
{
    Fixture f;
    auto g = f.tracking(10000);
    g->observe(9700);
    ASSERT_TRUE(g->halted());
    g->resetSession(std::nullopt);
    EXPECT_FALSE(g->halted());
    EXPECT_FALSE(g->dayStartWallet());
    EXPECT_FALSE(g->observe(5000));
    EXPECT_EQ(g->dayStartWallet(), 5000.0);
    EXPECT_EQ(g->dayRealizedPnL(), 0);
    EXPECT_TRUE(g->observe(4700)); // -300 from the new start, limit 200
}
