#pragma once
// A fake venue REST server on 127.0.0.1 with an ephemeral port.
//
// It records every request exactly as it arrived (method, path, raw query, headers, body) and
// answers from scripted replies: a queue per (method, path) consumed one reply per request, a
// handler function, or a standing reply; anything unscripted gets 404. Replies can be delayed,
// can hang (never answered) or can drop the connection, all without blocking the event loop.
// It speaks plain HTTP/1.1 over QTcpServer so the raw query reaches the test byte for byte.

#include "platform/Http.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QUrl>
#include <QUrlQuery>

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <utility>

class QTcpSocket;

namespace vellandor::test {

struct RecordedRequest {
    QByteArray method;
    QString path;        // without the query
    QByteArray rawQuery; // as sent, without "?"
    HttpHeaders headers; // names as sent
    QByteArray body;

    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
    // Decoded value of one query key (empty when absent).
    QString queryValue(const QString &key) const;
    QUrlQuery query() const { return QUrlQuery(QString::fromUtf8(rawQuery)); }
};

struct FakeReply {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    HttpHeaders headers;
    int delayMs = 0;
    bool hang = false; // never answer (the client must time out or cancel)
    bool drop = false; // close the connection without an answer
    CancelTokenPtr gate; // when set, the answer waits until the token is cancelled (released)

    static FakeReply json(QByteArray body, int status = 200);
    static FakeReply html(QByteArray body, int status);
    static FakeReply withStatus(int status, QByteArray body = {});
    static FakeReply hanging();
    static FakeReply dropped();
    FakeReply delayed(int ms) const
    {
        FakeReply r = *this;
        r.delayMs = ms;
        return r;
    }
    // Answered exactly when the test cancels `release` (before any delay).
    FakeReply heldUntil(CancelTokenPtr release) const
    {
        FakeReply r = *this;
        r.gate = std::move(release);
        return r;
    }
};

// Absolute path of a file under tests/fixtures/ ("binance/exchangeInfo.json").
QString fixturePath(const QString &relative);
// Its bytes; an empty array (and a test failure) when it cannot be read.
QByteArray fixture(const QString &relative);

class FakeHttpServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<FakeReply(const RecordedRequest &)>;

    explicit FakeHttpServer(QObject *parent = nullptr);
    ~FakeHttpServer() override;

    quint16 port() const;
    // http://127.0.0.1:<port>
    QUrl baseUrl() const;

    // Method "" matches any method. Lookup order per request: the queue (one reply consumed
    // per request), then a handler, then the standing reply, then 404.
    void enqueue(const QByteArray &method, const QString &path, FakeReply reply);
    void setReply(const QByteArray &method, const QString &path, FakeReply reply);
    void setHandler(const QByteArray &method, const QString &path, Handler handler);
    // Consulted before every script: a venue's refusal of a request form it no longer accepts
    // (a missing parameter), whatever a test scripted for the path. Nothing lets the scripts answer.
    using Guard = std::function<std::optional<FakeReply>(const RecordedRequest &)>;
    void setGuard(Guard guard) { m_guard = std::move(guard); }
    void clearScripts();

    QList<RecordedRequest> requests() const { return m_requests; }
    QList<RecordedRequest> requests(const QString &path) const;
    int requestCount() const { return int(m_requests.size()); }
    int requestCount(const QString &path) const { return int(requests(path).size()); }
    void clearRequests() { m_requests.clear(); }
    // Connections currently open (a hung request keeps its connection open until the client
    // gives up).
    int openConnections() const;
    // Requests whose answer is pending (delayed or hanging) on a connection the client still
    // holds open: it drops to zero when clients abort what they no longer wait for.
    int pendingAnswers() const { return m_pendingAnswers; }

signals:
    void requestReceived(const vellandor::test::RecordedRequest &request);

private:
    struct Connection;
    void onNewConnection();
    void process(QTcpSocket *socket);
    FakeReply replyFor(const RecordedRequest &request);
    void answer(QTcpSocket *socket, const FakeReply &reply, bool closeAfter);

    QTcpServer m_server;
    QList<RecordedRequest> m_requests;
    std::map<std::pair<QByteArray, QString>, std::deque<FakeReply>> m_queues;
    std::map<std::pair<QByteArray, QString>, Handler> m_handlers;
    std::map<std::pair<QByteArray, QString>, FakeReply> m_standing;
    Guard m_guard;
    std::map<QTcpSocket *, std::shared_ptr<Connection>> m_connections;
    int m_pendingAnswers = 0;
};

} // namespace vellandor::test
