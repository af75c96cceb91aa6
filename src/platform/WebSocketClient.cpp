#include "platform/WebSocketClient.h"

#include "models/ExchangeError.h"

#include <QThreadPool>
#include <QTimer>
#include <QCoro/QCoroSignal>
#if QT_CONFIG(ssl)
#include <QSslConfiguration>
#include <QSslSocket>
#endif

#include <mutex>
#include <zlib.h>

namespace vellandor {

void WebSocketClient::warmUpTls()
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

WebSocketClient::WebSocketClient(QObject *parent) : QObject(parent)
{
    QObject::connect(&m_socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
        enqueue({false, text.toUtf8()});
        emit textReceived(text);
    });
    QObject::connect(&m_socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray &data) {
        enqueue({true, data});
        emit binaryReceived(data);
    });
    QObject::connect(&m_socket, &QWebSocket::pong, this,
                     [this](quint64 elapsed, const QByteArray &) { emit pongReceived(elapsed); });
    QObject::connect(&m_socket, &QWebSocket::connected, this, &WebSocketClient::opened);
    QObject::connect(&m_socket, &QWebSocket::disconnected, this, [this] {
        wakeReaders();
        emit closed();
    });
}

WebSocketClient::~WebSocketClient()
{
    // A reader still waiting in next() wakes here and sees the end of the stream.
    m_destroying = true;
    m_socket.disconnect(this);
    wakeReaders();
    m_socket.abort();
}

bool WebSocketClient::isOpen() const { return m_socket.state() == QAbstractSocket::ConnectedState; }

void WebSocketClient::enqueue(Message message)
{
    m_queue.push_back(std::move(message));
    wakeReaders();
}

void WebSocketClient::wakeReaders()
{
    auto wake = std::exchange(m_wake, makeToken());
    wake->cancel();
}

QCoro::Task<void> WebSocketClient::open(QUrl url, std::chrono::milliseconds timeout, CancelTokenPtr cancel)
{
    if (cancel && cancel->isCancelled())
        throw Cancelled();
    if (m_socket.state() != QAbstractSocket::UnconnectedState)
        m_socket.abort();
    m_queue.clear();

    QPointer<WebSocketClient> self(this);
    CancelToken wake;
    bool timedOut = false;
    bool failed = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &wake, [&] {
        timedOut = true;
        wake.cancel();
    });
    QObject::connect(&m_socket, &QWebSocket::connected, &wake, &CancelToken::cancel);
    QObject::connect(&m_socket, &QWebSocket::disconnected, &wake, [&] {
        failed = true;
        wake.cancel();
    });
    QObject::connect(&m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), &wake, [&] {
        failed = true;
        wake.cancel();
    });
    if (cancel)
        QObject::connect(cancel.get(), &CancelToken::cancelled, &wake, &CancelToken::cancel);
    timer.start(timeout.count() > 0 ? timeout : defaultOpenTimeout);
    m_socket.open(url);
    if (m_socket.state() != QAbstractSocket::ConnectedState)
        co_await qCoro(&wake, &CancelToken::cancelled);
    if (!self || m_destroying)
        throw Cancelled();
    if (cancel && cancel->isCancelled()) {
        m_socket.abort();
        throw Cancelled();
    }
    if (m_socket.state() == QAbstractSocket::ConnectedState)
        co_return;
    m_socket.abort();
    throw ExchangeError::network(QString::fromLatin1(timedOut && !failed ? openTimedOutText : openFailedText));
}

void WebSocketClient::sendText(const QString &text) { m_socket.sendTextMessage(text); }
void WebSocketClient::sendBinary(const QByteArray &data) { m_socket.sendBinaryMessage(data); }
void WebSocketClient::ping(const QByteArray &payload) { m_socket.ping(payload); }

void WebSocketClient::close(QWebSocketProtocol::CloseCode code)
{
    if (m_socket.state() != QAbstractSocket::UnconnectedState)
        m_socket.close(code);
    wakeReaders();
}

QCoro::Task<std::optional<WebSocketClient::Message>> WebSocketClient::next(CancelTokenPtr cancel)
{
    QPointer<WebSocketClient> self(this);
    while (true) {
        if (!self || m_destroying || (cancel && cancel->isCancelled()))
            co_return std::nullopt;
        if (!m_queue.empty()) {
            Message m = std::move(m_queue.front());
            m_queue.pop_front();
            co_return m;
        }
        const auto state = m_socket.state();
        if (state == QAbstractSocket::UnconnectedState || state == QAbstractSocket::ClosingState)
            co_return std::nullopt;
        CancelTokenPtr wake = m_wake; // held here: the token outlives this wait
        QMetaObject::Connection link;
        if (cancel)
            link = QObject::connect(cancel.get(), &CancelToken::cancelled, wake.get(), &CancelToken::cancel);
        co_await qCoro(wake.get(), &CancelToken::cancelled);
        QObject::disconnect(link);
    }
}

std::optional<QByteArray> WebSocketClient::inflate(const QByteArray &data)
{
    auto run = [&](int windowBits) -> std::optional<QByteArray> {
        z_stream zs{};
        if (inflateInit2(&zs, windowBits) != Z_OK)
            return std::nullopt;
        zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
        zs.avail_in = uInt(data.size());
        QByteArray out;
        char buf[16384];
        int rc = Z_OK;
        do {
            zs.next_out = reinterpret_cast<Bytef *>(buf);
            zs.avail_out = sizeof buf;
            rc = ::inflate(&zs, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END) {
                inflateEnd(&zs);
                return std::nullopt;
            }
            out.append(buf, qsizetype(sizeof buf - zs.avail_out));
            if (out.size() > maxInflated) { // a small frame must not balloon into gigabytes
                inflateEnd(&zs);
                return std::nullopt;
            }
        } while (rc != Z_STREAM_END && (zs.avail_in > 0 || zs.avail_out == 0));
        inflateEnd(&zs);
        // A stream cut short (no end marker) is still usable for raw DEFLATE frames that
        // venues send without a final block flag; accept what was produced when input is used up.
        if (rc != Z_STREAM_END && zs.avail_in != 0)
            return std::nullopt;
        return out;
    };
    if (data.isEmpty())
        return std::nullopt;
    if (auto out = run(15 + 32)) // zlib or gzip, detected from the header
        return out;
    return run(-15);             // raw DEFLATE
}

} // namespace vellandor
