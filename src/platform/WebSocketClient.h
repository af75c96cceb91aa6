#pragma once
// A thin helper over QWebSocket for venue streams: an awaitable open with a time-out, text and
// binary messages as signals and as an awaitable queue, and a close with 1001 ("going away").
// Reconnect loops, pings and subscriptions belong to the adapters that use it.

#include "platform/Tasks.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QWebSocket>
#include <QCoro/QCoroTask>

#include <chrono>
#include <deque>
#include <optional>

namespace vellandor {

class WebSocketClient : public QObject {
    Q_OBJECT
public:
    struct Message {
        bool binary = false;
        QByteArray data; // UTF-8 for text frames
        QString text() const { return QString::fromUtf8(data); }
    };

    static constexpr std::chrono::milliseconds defaultOpenTimeout{15000};
    static constexpr const char *openTimedOutText = "WebSocket connect timed out";
    static constexpr const char *openFailedText = "WebSocket connect failed";

    explicit WebSocketClient(QObject *parent = nullptr);
    ~WebSocketClient() override;

    // Starts loading the TLS library and its default configuration on a pool thread, once per
    // process. Every socket's construction needs them, and the first one would otherwise load
    // them on the event loop's thread (tens of milliseconds: a frozen frame). A socket made
    // while the warm-up still runs waits for it, no longer than it would have taken anyway.
    static void warmUpTls();

    // Opens the socket (closing any earlier one first). Throws ExchangeError::network with a
    // fixed text on failure or time-out, Cancelled when the token is cancelled meanwhile.
    QCoro::Task<void> open(QUrl url, std::chrono::milliseconds timeout = defaultOpenTimeout,
                           CancelTokenPtr cancel = {});
    bool isOpen() const;

    void sendText(const QString &text);
    void sendBinary(const QByteArray &data);
    void ping(const QByteArray &payload = {});
    // Closes with 1001 unless told otherwise; queued messages stay readable.
    void close(QWebSocketProtocol::CloseCode code = QWebSocketProtocol::CloseCodeGoingAway);

    // The next received message, oldest first. Nothing once the socket is closed and the queue
    // is drained, or when the token is cancelled.
    QCoro::Task<std::optional<Message>> next(CancelTokenPtr cancel = {});
    std::size_t pending() const { return m_queue.size(); }

    // Inflates a compressed binary frame: zlib or gzip wrapping (detected), else raw DEFLATE.
    // Nothing when the bytes are none of these, or when they inflate beyond maxInflated.
    static constexpr qsizetype maxInflated = 64 * 1024 * 1024;
    static std::optional<QByteArray> inflate(const QByteArray &data);

    QWebSocket &socket() { return m_socket; }

signals:
    void textReceived(const QString &text);
    void binaryReceived(const QByteArray &data);
    void pongReceived(quint64 elapsedMs);
    void opened();
    void closed();

private:
    void enqueue(Message message);
    void wakeReaders();

    QWebSocket m_socket;
    std::deque<Message> m_queue;
    CancelTokenPtr m_wake = makeToken();
    bool m_destroying = false;
};

} // namespace vellandor
