#pragma once
// Helpers for tests that drive the Qt event loop.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QCoro/QCoroTask>

#include <exception>
#include <optional>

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

namespace detail {
// QCoro 0.8's waitFor never returns when the task throws, so tests capture the outcome here.
template <typename T>
QCoro::Task<void> captureOutcome(QCoro::Task<T> task, std::optional<T> *value, std::exception_ptr *error,
                                 bool *done)
{
    try {
        value->emplace(co_await std::move(task));
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
}
inline QCoro::Task<void> captureOutcome(QCoro::Task<void> task, std::exception_ptr *error, bool *done)
{
    try {
        co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
}
} // namespace detail

// Awaits a task from plain test code (runs the event loop); rethrows its exception.
template <typename T> T await(QCoro::Task<T> &&task)
{
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    auto runner = detail::captureOutcome<T>(std::move(task), &value, &error, &done);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (error)
        std::rethrow_exception(error);
    return std::move(*value);
}
inline void await(QCoro::Task<void> &&task)
{
    std::exception_ptr error;
    bool done = false;
    auto runner = detail::captureOutcome(std::move(task), &error, &done);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (error)
        std::rethrow_exception(error);
}

} // namespace vellandor::test
