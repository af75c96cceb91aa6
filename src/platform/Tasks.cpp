#include "platform/Tasks.h"

#include <QTimer>
#include <QUnhandledException>
#include <QCoro/QCoroSignal>

namespace vellandor {

void CancelToken::cancel()
{
    if (m_cancelled)
        return;
    m_cancelled = true;
    emit cancelled();
}

QCoro::Task<bool> sleepFor(std::chrono::milliseconds duration, CancelTokenPtr token)
{
    if (token && token->isCancelled())
        co_return false;
    // Both the timer and the token wake the same one-shot event.
    CancelToken wake;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &wake, &CancelToken::cancel);
    if (token)
        QObject::connect(token.get(), &CancelToken::cancelled, &wake, &CancelToken::cancel);
    timer.start(duration);
    co_await qCoro(&wake, &CancelToken::cancelled);
    co_return !(token && token->isCancelled());
}

QString exceptionText(const std::exception_ptr &error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const QUnhandledException &e) {
        if (e.exception())
            return exceptionText(e.exception());
        return QStringLiteral("Unknown error");
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

QCoro::Task<void> survivePass(std::function<QCoro::Task<void>()> pass, CancelTokenPtr token, ErrorSink onError)
{
    std::exception_ptr failure;
    try {
        co_await pass();
    } catch (const Cancelled &) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && onError && !(token && token->isCancelled()))
        onError(failure);
}

namespace {

// The body's callable lives in this frame for as long as its coroutine runs, so lambdas with
// captures stay valid across suspension points.
QCoro::Task<void> runDetached(std::function<QCoro::Task<void>()> body, ErrorSink onError)
{
    try {
        co_await body();
    } catch (const Cancelled &) {
        // a cancelled task ends quietly
    } catch (...) {
        if (onError)
            onError(std::current_exception());
    }
}

QCoro::Task<void> runSlot(TaskSlot::Body body, CancelTokenPtr token, std::shared_ptr<bool> running,
                          ErrorSink onError)
{
    try {
        co_await body(token);
    } catch (const Cancelled &) {
    } catch (...) {
        if (onError && !token->isCancelled())
            onError(std::current_exception());
    }
    *running = false;
}

} // namespace

void detach(std::function<QCoro::Task<void>()> body, ErrorSink onError)
{
    runDetached(std::move(body), std::move(onError));
}

void TaskSlot::start(Body body, ErrorSink onError)
{
    cancel();
    m_token = makeToken();
    m_running = std::make_shared<bool>(true);
    runSlot(std::move(body), m_token, m_running, std::move(onError));
}

void TaskSlot::cancel()
{
    if (m_token)
        m_token->cancel();
}

void TaskSlots::cancel(const QString &name)
{
    auto it = m_slots.find(name);
    if (it != m_slots.end())
        it->second.cancel();
}

void TaskSlots::cancelAll()
{
    for (auto &[name, slot] : m_slots)
        slot.cancel();
}

bool TaskSlots::isRunning(const QString &name) const
{
    auto it = m_slots.find(name);
    return it != m_slots.end() && it->second.isRunning();
}

namespace {

struct ChildGroup {
    CancelTokenPtr token = makeToken();
    std::exception_ptr firstError;
    int remaining = 0;
    std::unique_ptr<QObject> done = std::make_unique<QObject>();
};

QCoro::Task<void> runChild(ChildBody body, std::shared_ptr<ChildGroup> group, QObject *notifier,
                           std::shared_ptr<std::function<void()>> finished)
{
    try {
        co_await body(group->token);
    } catch (...) {
        if (!group->firstError)
            group->firstError = std::current_exception();
        group->token->cancel();
    }
    Q_UNUSED(notifier);
    if (--group->remaining == 0)
        (*finished)();
}

} // namespace

QCoro::Task<void> runChildren(std::vector<ChildBody> children, CancelTokenPtr parent)
{
    if (children.empty())
        co_return;
    auto group = std::make_shared<ChildGroup>();
    group->remaining = int(children.size());
    QMetaObject::Connection parentLink;
    if (parent) {
        if (parent->isCancelled())
            group->token->cancel();
        parentLink = QObject::connect(parent.get(), &CancelToken::cancelled, group->token.get(),
                                      [token = group->token] { token->cancel(); });
    }
    // A one-shot token doubles as the "all children ended" event.
    auto allDone = makeToken();
    auto finished = std::make_shared<std::function<void()>>([allDone] { allDone->cancel(); });
    for (auto &child : children)
        runChild(std::move(child), group, nullptr, finished);
    if (!allDone->isCancelled())
        co_await qCoro(allDone.get(), &CancelToken::cancelled);
    QObject::disconnect(parentLink);
    if (group->firstError)
        std::rethrow_exception(group->firstError);
    if (parent && parent->isCancelled())
        throw Cancelled{};
}

} // namespace vellandor
