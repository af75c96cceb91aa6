#pragma once
// Helpers for tests that drive the Qt event loop.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QCoro/QCoroTask>

namespace vellandor::test {

// Runs the event loop until `done()` holds or `limitMs` of wall-clock time pass.
// Returns done(). Use for conditions that background loops make true.
template <typename Pred> bool spinUntil(Pred done, int limitMs = 3000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// Runs the event loop for `ms` milliseconds.
inline void spinFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Awaits a task from plain test code (a nested event loop); rethrows its exception.
template <typename T> T await(QCoro::Task<T> &&task) { return QCoro::waitFor(std::move(task)); }
inline void await(QCoro::Task<void> &&task) { QCoro::waitFor(std::move(task)); }

} // namespace vellandor::test
