#pragma once
// A fake venue stream on 127.0.0.1 with an ephemeral port: records the text frames clients
// send and the URL each client opened, pushes text or compressed binary frames to every client
// or one, drops connections on demand, and reports connection counts and the close codes that
// clients sent.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QWebSocketServer>

#include <functional>
#include <optional>

class QWebSocket;

namespace vellandor::test {

class FakeWsServer : public QObject {
    Q_OBJECT
public:
    explicit FakeWsServer(QObject *parent = nullptr);
    ~FakeWsServer() override;

    quint16 port() const;
    // ws://127.0.0.1:<port><path>
    QUrl url(const QString &path = QStringLiteral("/")) const;

    int connectionCount() const { return int(m_clients.size()); }
    int totalConnections() const { return m_totalConnections; }
    // Path and query that each client opened, in connection order.
    QList<QUrl> openedUrls() const { return m_openedUrls; }
    // Text frames received from all clients, in arrival order.
    QList<QString> received() const { return m_received; }
    void clearReceived() { m_received.clear(); }
    // Close codes of clients that closed (or were closed), in order.
    QList<int> closeCodes() const { return m_closeCodes; }

    // Sends to every client (client < 0) or to the client at that index.
    void sendText(const QString &text, int client = -1);
    void sendBinary(const QByteArray &data, int client = -1);
    // Aborts the TCP connection without a close frame (client < 0: all).
    void drop(int client = -1);

    // The same for the clients that opened `path` (a venue serving several routes on one host).
    int connectionCount(const QString &path) const;
    int totalConnections(const QString &path) const;
    void sendText(const QString &path, const QString &text);
    void drop(const QString &path);
    // Closes with a close frame and the code.
    void closeClients(int code = 1000);

    // Answers each received text frame with the returned text, if any (pings, subscribe acks).
    void setAutoReply(std::function<std::optional<QString>(const QString &)> reply) { m_autoReply = std::move(reply); }

    // Compression helpers for binary frames.
    static QByteArray deflateRaw(const QByteArray &data);
    static QByteArray zlibCompress(const QByteArray &data);
    static QByteArray gzipCompress(const QByteArray &data);

signals:
    void clientConnected();
    void textReceived(const QString &text);

private:
    void onNewConnection();
    QList<QWebSocket *> targets(int client) const;

    QWebSocketServer m_server;
    QList<QWebSocket *> m_clients;
    QList<QUrl> m_openedUrls;
    QList<QString> m_received;
    QList<int> m_closeCodes;
    int m_totalConnections = 0;
    std::function<std::optional<QString>(const QString &)> m_autoReply;
};

} // namespace vellandor::test
