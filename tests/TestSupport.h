#pragma once
// Helpers for tests that drive the Qt event loop.

#include "platform/ExchangeError.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <optional>
#include <ostream>

namespace vellandor {
// Failed expectations on an exchange error print its kind and text, not its bytes.
inline void PrintTo(const ExchangeError &error, std::ostream *os)
{
    static const char *const kinds[] = {"notImplemented", "api", "network", "rejected",
                                        "missingCredentials", "decoding", "outcomeUnknown"};
    *os << "ExchangeError::" << kinds[int(error.kind())] << "(\"" << error.description().toStdString() << "\")";
}
} // namespace vellandor

namespace vellandor::test {

// How long a wait for something that must happen may take before the test fails: generous,
// because a test passes on a busy 2-core machine or it is wrong. A wait ends as soon as its
// condition holds, so the limit costs nothing when things work.
inline constexpr int waitLimitMs = 30000;

// Runs the event loop until `done()` holds or `limitMs` of wall-clock time pass.
// Returns done(). Use for conditions that background loops make true.
template <typename Pred> bool spinUntil(Pred done, int limitMs = waitLimitMs)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// Runs `passes` passes of the event loop, however long they take: every event posted (and every
// zero-time timer started) by in-process work is delivered within a pass or two of its cause.
// This is how a test shows that something did NOT happen after in-process work (a fake that
// answers at once): it counts passes instead of sleeping a wall-clock time. Work that waits on a
// socket or a timer with a period needs spinUntil on what it does instead.
inline void drainEvents(int passes = 50)
{
    for (int i = 0; i < passes; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Runs the event loop until `n` pauses of `period` have passed one after another, on a chain of
// single-shot precise timers like the ones the code's own loops use. Qt fires due timers in
// deadline order, so every timer the code under test started before this call with a period of
// at most `period` has fired (and its pass ran) by then, however slow the machine. This is how a
// test shows that a periodic loop (a poll, a reconnect, a ping) did NOT run again: it counts that
// loop's periods instead of guessing a wall-clock time.
inline void waitPeriods(std::chrono::milliseconds period, int n = 3)
{
    int left = n;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (--left > 0)
            timer.start(period);
    });
    timer.start(period);
    while (left > 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    drainEvents(10);
}

// Runs the event loop for `ms` milliseconds. Pacing only (letting periodic loops run while a
// test changes their input): never as the wait before an assertion.
inline void spinFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Awaits a task from plain test code (a nested event loop); rethrows its exception.
// (QCoro::waitFor alone never returns when the task throws, so the exception is caught in a
// wrapper coroutine and rethrown here.)
namespace detail {
template <typename T>
QCoro::Task<std::optional<T>> catching(QCoro::Task<T> task, std::exception_ptr *error)
{
    try {
        co_return co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
    co_return std::nullopt;
}
inline QCoro::Task<bool> catchingVoid(QCoro::Task<void> task, std::exception_ptr *error)
{
    try {
        co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
    co_return true;
}
} // namespace detail

template <typename T> T await(QCoro::Task<T> &&task)
{
    std::exception_ptr error;
    std::optional<T> result = QCoro::waitFor(detail::catching<T>(std::move(task), &error));
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}
inline void await(QCoro::Task<void> &&task)
{
    std::exception_ptr error;
    QCoro::waitFor(detail::catchingVoid(std::move(task), &error));
    if (error)
        std::rethrow_exception(error);
}

} // namespace vellandor::test
