#include "platform/Http.h"

#include "platform/ExchangeError.h"
#include "platform/OneShotHttp.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QCoro/QCoroSignal>
#if QT_CONFIG(ssl)
#include <QSslConfiguration>
#include <QSslSocket>
#endif

#include <memory>
#include <mutex>
#include <utility>

namespace vellandor {

QByteArray HttpResponse::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

namespace Http {

namespace {
// The main thread's manager. It owns Qt's network thread, so it must go (and that thread be
// joined) before the application object does: a manager left to the exit handlers races with a
// thread still delivering its events. The application deletes it on aboutToQuit; a test main,
// which never runs exec(), calls shutdown() itself.
QNetworkAccessManager *mainManager = nullptr;
} // namespace

QNetworkAccessManager &manager()
{
    thread_local QPointer<QNetworkAccessManager> nam;
    if (nam)
        return *nam;
    auto *app = QCoreApplication::instance();
    const bool onMainThread = !app || QThread::currentThread() == app->thread();
    if (onMainThread) {
        if (!mainManager) {
            mainManager = new QNetworkAccessManager;
            if (app)
                QObject::connect(app, &QCoreApplication::aboutToQuit, mainManager, [] { shutdown(); });
        }
        nam = mainManager;
    } else {
        nam = new QNetworkAccessManager;
        QObject::connect(QThread::currentThread(), &QThread::finished, nam.data(), &QObject::deleteLater);
    }
    return *nam;
}

void shutdown()
{
    // Deleting the manager aborts and deletes its replies and stops and joins its thread.
    delete std::exchange(mainManager, nullptr);
}

namespace {

// Owns a reply that its manager may delete first (shutdown() deletes the manager with its
// replies), so the pointer is guarded.
class OwnedReply {
public:
    explicit OwnedReply(QNetworkReply *reply) : reply_(reply) {}
    OwnedReply(const OwnedReply &) = delete;
    OwnedReply &operator=(const OwnedReply &) = delete;
    ~OwnedReply()
    {
        if (!reply_)
            return;
        // Our own connections went with their context objects; Qt's internal ones must stay,
        // since abort() reaches the network thread through them.
        if (reply_->isRunning())
            reply_->abort();
        reply_->deleteLater();
    }
    QNetworkReply *get() const { return reply_.data(); }
    QNetworkReply *operator->() const { return reply_.data(); }
    explicit operator bool() const { return !reply_.isNull(); }

private:
    QPointer<QNetworkReply> reply_;
};

const char *transportText(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return refusedText;
    case QNetworkReply::RemoteHostClosedError:
        return closedText;
    case QNetworkReply::HostNotFoundError:
        return hostNotFoundText;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError: // Qt's own transfer time-out aborts this way
        return timedOutText;
    case QNetworkReply::SslHandshakeFailedError:
        return tlsText;
    default:
        return networkText;
    }
}

// Errors of the connection itself (and proxies), as opposed to those Qt derives from a status.
bool isTransportError(QNetworkReply::NetworkError error)
{
    return error != QNetworkReply::NoError && int(error) < 200;
}

// Only reads reach Qt's own client (writes go through OneShotHttp).
QNetworkReply *send(QNetworkAccessManager &nam, const HttpRequest &r, const QNetworkRequest &req)
{
    if (r.body.isEmpty())
        return nam.get(req);
    return nam.sendCustomRequest(req, "GET", r.body);
}

bool isTokenChar(char c)
{
    if (c >= 'a' && c <= 'z')
        return true;
    if (c >= 'A' && c <= 'Z')
        return true;
    if (c >= '0' && c <= '9')
        return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

} // namespace

bool isValidHeader(const QByteArray &name, const QByteArray &value)
{
    if (name.isEmpty())
        return false;
    for (char c : name)
        if (!isTokenChar(c))
            return false;
    // A line break in a value would let it smuggle further headers or a second request.
    for (char c : value)
        if (c == '\r' || c == '\n' || c == '\0')
            return false;
    return true;
}

QCoro::Task<HttpResponse> request(HttpRequest r)
{
    // Qt resends a request whose connection closes before the answer; for a write that could
    // place an order twice, so writes go out once on their own connection.
    if (r.method != HttpMethod::get)
        co_return co_await OneShotHttp::request(std::move(r));
    if (r.cancel && r.cancel->isCancelled())
        throw Cancelled();
    const auto timeout = r.timeout.count() > 0 ? r.timeout : HttpRequest::defaultTimeout;

    // Qt's client writes raw header values as given, line breaks included.
    for (const auto &[name, value] : r.headers)
        if (!isValidHeader(name, value))
            throw ExchangeError::network(QString::fromLatin1(networkText));

    QNetworkRequest req(r.url);
    bool hasContentType = false;
    for (const auto &[name, value] : r.headers) {
        req.setRawHeader(name, value);
        if (name.compare("Content-Type", Qt::CaseInsensitive) == 0)
            hasContentType = true;
    }
    if (!hasContentType && !r.body.isEmpty())
        req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);

    OwnedReply reply(send(manager(), r, req));

    // The reply's end, the time-out and the token all wake the same one-shot event.
    CancelToken wake;
    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &wake, [&] {
        timedOut = true;
        wake.cancel();
    });
    QObject::connect(reply.get(), &QNetworkReply::finished, &wake, &CancelToken::cancel);
    if (r.cancel)
        QObject::connect(r.cancel.get(), &CancelToken::cancelled, &wake, &CancelToken::cancel);
    timer.start(timeout);
    if (!reply->isFinished())
        co_await qCoro(&wake, &CancelToken::cancelled);
    timer.stop();

    if (r.cancel && r.cancel->isCancelled())
        throw Cancelled(); // the owner aborts the reply
    if (!reply) // the manager went with it (the application is quitting)
        throw ExchangeError::network(QString::fromLatin1(closedText));
    if (timedOut && !reply->isFinished())
        throw ExchangeError::network(QString::fromLatin1(timedOutText));

    const auto error = reply->error();
    const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusAttr.isValid() ? statusAttr.toInt() : 0;
    if (isTransportError(error) || status <= 0)
        throw ExchangeError::network(QString::fromLatin1(
            error == QNetworkReply::NoError ? networkText : transportText(error)));

    HttpResponse out;
    out.status = status;
    out.headers = reply->rawHeaderPairs();
    out.body = reply->readAll();
    co_return out;
}

QCoro::Task<HttpResponse> get(QUrl url, HttpHeaders headers, std::chrono::milliseconds timeout,
                              CancelTokenPtr cancel)
{
    HttpRequest r;
    r.url = std::move(url);
    r.headers = std::move(headers);
    r.timeout = timeout;
    r.cancel = std::move(cancel);
    co_return co_await request(std::move(r));
}

void warmUpTls()
{
#if QT_CONFIG(ssl)
    static std::once_flag once;
    std::call_once(once, [] {
        // The global pool: the application waits for it before it ends.
        QThreadPool::globalInstance()->start([] {
            if (QSslSocket::supportsSsl())
                (void)QSslConfiguration::defaultConfiguration();
        });
    });
#endif
}

} // namespace Http
} // namespace vellandor
