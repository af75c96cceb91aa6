#include "platform/QuitSignals.h"

#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include <csignal>
#include <vector>

using namespace vellandor;

// SIGTERM and SIGINT end the event loop the way closing the window does: exec() returns 0 (and
// aboutToQuit runs). A loop that never ends fails on the guard's status instead of hanging.
TEST(QuitSignals, TermAndIntQuitTheEventLoopWithStatusZero)
{
    for (const int number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(number);
        QuitSignals handlers;
        ASSERT_TRUE(handlers.isInstalled());
        std::vector<int> seen;
        int aboutToQuit = 0;
        QObject::connect(&handlers, &QuitSignals::received, [&](int n) { seen.push_back(n); });
        const auto link = QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                                           [&] { ++aboutToQuit; });
        QTimer::singleShot(0, [number] { ::raise(number); });
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(7); });
        guard.start(30000);
        EXPECT_EQ(QCoreApplication::exec(), 0);
        QObject::disconnect(link);
        EXPECT_EQ(seen, std::vector<int>{number});
        EXPECT_EQ(aboutToQuit, 1);
    }
}

TEST(QuitSignals, OneInstanceAtATimeAndTheOldHandlersComeBack)
{
    struct sigaction before {};
    ::sigaction(SIGTERM, nullptr, &before);
    {
        QuitSignals first;
        ASSERT_TRUE(first.isInstalled());
        QuitSignals second;
        EXPECT_FALSE(second.isInstalled());
    }
    struct sigaction after {};
    ::sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    // Installs again once the first is gone.
    QuitSignals again;
    EXPECT_TRUE(again.isInstalled());
}
