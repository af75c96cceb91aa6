#include "platform/Tasks.h"
#include "TestSupport.h"

#include <QCoro/QCoroTask>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace vellandor;
using namespace std::chrono_literals;

using vellandor::test::spinUntil;
using vellandor::test::waitPeriods;

TEST(Tasks, SleepEndsEarlyOnCancel)
{
    auto token = makeToken();
    std::optional<bool> result;
    detach([&]() -> QCoro::Task<void> { result = co_await sleepFor(10s, token); }, {});
    QTimer::singleShot(10, [&] { token->cancel(); });
    ASSERT_TRUE(spinUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(*result);

    std::optional<bool> full;
    detach([&]() -> QCoro::Task<void> { full = co_await sleepFor(5ms, makeToken()); }, {});
    ASSERT_TRUE(spinUntil([&] { return full.has_value(); }));
    EXPECT_TRUE(*full);
}

TEST(Tasks, SlotStartCancelsThePreviousLoopAndStopCancelsAll)
{
    TaskSlots taskSlots;
    int firstPasses = 0, secondPasses = 0;
    bool firstEnded = false;
    taskSlots.start("pump", [&](CancelTokenPtr token) -> QCoro::Task<void> {
        while (co_await sleepFor(1ms, token))
            ++firstPasses;
        firstEnded = true;
    });
    ASSERT_TRUE(spinUntil([&] { return firstPasses >= 2; }));
    taskSlots.start("pump", [&](CancelTokenPtr token) -> QCoro::Task<void> {
        while (co_await sleepFor(1ms, token))
            ++secondPasses;
    });
    ASSERT_TRUE(spinUntil([&] { return firstEnded && secondPasses >= 2; }));
    const int frozen = firstPasses;
    EXPECT_TRUE(taskSlots.isRunning("pump"));
    taskSlots.cancelAll();
    waitPeriods(5ms); // several periods of the 1 ms loops
    EXPECT_EQ(firstPasses, frozen);
    EXPECT_FALSE(taskSlots.isRunning("pump"));
}

TEST(Tasks, DetachedFailureReachesTheErrorSink)
{
    QString seen;
    detach([]() -> QCoro::Task<void> {
        co_await sleepFor(1ms, {});
        throw std::runtime_error("boom");
    }, [&](const std::exception_ptr &e) { seen = exceptionText(e); });
    ASSERT_TRUE(spinUntil([&] { return !seen.isEmpty(); }));
    EXPECT_EQ(seen, "boom");
}

TEST(Tasks, FirstChildFailureCancelsTheOthersThenRethrows)
{
    bool slowCancelled = false, finished = false;
    QString error;
    detach([&]() -> QCoro::Task<void> {
        std::vector<ChildBody> kids;
        kids.push_back([&](CancelTokenPtr t) -> QCoro::Task<void> {
            const bool full = co_await sleepFor(10s, t);
            slowCancelled = !full;
        });
        kids.push_back([](CancelTokenPtr t) -> QCoro::Task<void> {
            co_await sleepFor(2ms, t);
            throw std::runtime_error("child failed");
        });
        try {
            co_await runChildren(std::move(kids));
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
        finished = true;
    }, {});
    ASSERT_TRUE(spinUntil([&] { return finished; }));
    EXPECT_TRUE(slowCancelled);
    EXPECT_EQ(error, "child failed");
}

TEST(Tasks, ChildrenAllSucceed)
{
    int sum = 0;
    bool finished = false;
    detach([&]() -> QCoro::Task<void> {
        std::vector<ChildBody> kids;
        for (int i = 1; i <= 3; ++i)
            kids.push_back([&sum, i](CancelTokenPtr t) -> QCoro::Task<void> {
                co_await sleepFor(std::chrono::milliseconds(i), t);
                sum += i;
            });
        co_await runChildren(std::move(kids));
        finished = true;
    }, {});
    ASSERT_TRUE(spinUntil([&] { return finished; }));
    EXPECT_EQ(sum, 6);
}
