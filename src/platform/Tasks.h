#pragma once
// Cooperative cancellation for coroutine loops on the GUI thread's event loop.
//
// A CancelToken is cancelled once and then stays cancelled; waiters learn of it through the
// cancelled() signal. Every loop checks its token after each co_await. TaskSlot owns at most one
// running loop; TaskSlots is a named set of them that an owner cancels as a whole when it stops.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace vellandor {

class CancelToken : public QObject {
    Q_OBJECT
public:
    CancelToken() = default;
    bool isCancelled() const { return m_cancelled; }
    void cancel();

signals:
    void cancelled();

private:
    bool m_cancelled = false;
};

using CancelTokenPtr = std::shared_ptr<CancelToken>;

inline CancelTokenPtr makeToken() { return std::make_shared<CancelToken>(); }

// Thrown by helpers that cannot finish because their token was cancelled.
struct Cancelled : std::exception {
    const char *what() const noexcept override { return "cancelled"; }
};

// Pauses for `duration` on the event loop (a precise single-shot timer). Ends early when the
// token is cancelled. Returns true when the full pause elapsed, false when it was cut short.
QCoro::Task<bool> sleepFor(std::chrono::milliseconds duration, CancelTokenPtr token);

// Starts a coroutine that nobody awaits. Any exception escaping the body is caught and handed
// to onError with its text, so a detached action never swallows a failure.
using ErrorSink = std::function<void(const std::exception_ptr &)>;
void detach(std::function<QCoro::Task<void>()> body, ErrorSink onError);

// Text of an exception pointer: what() for std::exception, a fixed text otherwise. A failure a
// worker thread passed on (QtConcurrent wraps it) gives the text of the worker's own exception.
QString exceptionText(const std::exception_ptr &error);

// One pass of a long-running loop, run so that the loop outlives it: a failure other than
// cancellation goes to `onError` (unless `token` was cancelled meanwhile) and the call returns as
// if the pass had ended, so the loop goes on at its next period. Cancellation propagates.
QCoro::Task<void> survivePass(std::function<QCoro::Task<void>()> pass, CancelTokenPtr token, ErrorSink onError);

// One slot for one long-running loop.
class TaskSlot {
public:
    using Body = std::function<QCoro::Task<void>(CancelTokenPtr)>;
    TaskSlot() = default;
    TaskSlot(const TaskSlot &) = delete;
    TaskSlot &operator=(const TaskSlot &) = delete;
    ~TaskSlot() { cancel(); }

    // Cancels the loop in this slot, then starts `body` with a fresh token.
    void start(Body body, ErrorSink onError = {});
    using ErrorSink = vellandor::ErrorSink;
    void cancel();
    bool isRunning() const { return m_token && !m_token->isCancelled() && m_running && *m_running; }
    CancelTokenPtr token() const { return m_token; }

private:
    CancelTokenPtr m_token;
    std::shared_ptr<bool> m_running;
};

class TaskSlots {
public:
    void start(const QString &name, TaskSlot::Body body, TaskSlot::ErrorSink onError = {})
    { m_slots[name].start(std::move(body), std::move(onError)); }
    void cancel(const QString &name);
    void cancelAll();
    bool isRunning(const QString &name) const;

private:
    std::map<QString, TaskSlot> m_slots;
};

// Runs child tasks side by side. The first child to fail cancels the others' shared token; once
// every child has ended, the first failure is rethrown. A cancelled parent token cancels the
// children too.
using ChildBody = std::function<QCoro::Task<void>(CancelTokenPtr)>;
QCoro::Task<void> runChildren(std::vector<ChildBody> children, CancelTokenPtr parent = {});

} // namespace vellandor
