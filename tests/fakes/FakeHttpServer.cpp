#include "fakes/FakeHttpServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

namespace vellandor::test {

QByteArray RecordedRequest::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

bool RecordedRequest::hasHeader(const QByteArray &name) const
{
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QString RecordedRequest::queryValue(const QString &key) const
{
    return query().queryItemValue(key, QUrl::FullyDecoded);
}

FakeReply FakeReply::json(QByteArray body, int status)
{
    FakeReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

FakeReply FakeReply::html(QByteArray body, int status)
{
    FakeReply r;
    r.status = status;
    r.body = std::move(body);
    r.contentType = "text/html";
    return r;
}

FakeReply FakeReply::withStatus(int status, QByteArray body)
{
    return json(std::move(body), status);
}

FakeReply FakeReply::hanging()
{
    FakeReply r;
    r.hang = true;
    return r;
}

FakeReply FakeReply::dropped()
{
    FakeReply r;
    r.drop = true;
    return r;
}

QString fixturePath(const QString &relative)
{
    // The build names the fixture folder by its absolute path, so a test binary finds its
    // fixtures from any working directory (ccache rewrites __FILE__ to a relative path).
    const QDir fixtures(QString::fromUtf8(VELLANDOR_TEST_FIXTURES));
    return QDir::cleanPath(fixtures.absoluteFilePath(relative));
}

QByteArray fixture(const QString &relative)
{
    QFile f(fixturePath(relative));
    if (!f.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "missing fixture " << relative.toStdString();
        return {};
    }
    return f.readAll();
}

struct FakeHttpServer::Connection {
    QByteArray buffer;
    bool busy = false; // one request at a time per connection, like HTTP/1.1 without pipelining
};

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 418: return "I'm a teapot";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
    }
}

} // namespace

FakeHttpServer::FakeHttpServer(QObject *parent) : QObject(parent)
{
    QObject::connect(&m_server, &QTcpServer::newConnection, this, &FakeHttpServer::onNewConnection);
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        ADD_FAILURE() << "fake HTTP server could not listen";
}

FakeHttpServer::~FakeHttpServer()
{
    for (auto &[socket, conn] : m_connections) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    m_connections.clear();
}

quint16 FakeHttpServer::port() const { return m_server.serverPort(); }

QUrl FakeHttpServer::baseUrl() const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port());
    return url;
}

void FakeHttpServer::enqueue(const QByteArray &method, const QString &path, FakeReply reply)
{
    m_queues[{method, path}].push_back(std::move(reply));
}

void FakeHttpServer::setReply(const QByteArray &method, const QString &path, FakeReply reply)
{
    m_standing[{method, path}] = std::move(reply);
}

void FakeHttpServer::setHandler(const QByteArray &method, const QString &path, Handler handler)
{
    m_handlers[{method, path}] = std::move(handler);
}

void FakeHttpServer::clearScripts()
{
    m_queues.clear();
    m_handlers.clear();
    m_standing.clear();
}

QList<RecordedRequest> FakeHttpServer::requests(const QString &path) const
{
    QList<RecordedRequest> out;
    for (const auto &r : m_requests)
        if (r.path == path)
            out.push_back(r);
    return out;
}

int FakeHttpServer::openConnections() const
{
    int n = 0;
    for (const auto &[socket, conn] : m_connections)
        if (socket->state() == QAbstractSocket::ConnectedState)
            ++n;
    return n;
}

void FakeHttpServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        m_connections[socket] = std::make_shared<Connection>();
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { process(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            if (auto it = m_connections.find(socket); it != m_connections.end() && it->second->busy) {
                // The client gave up on an answer still pending (a hang, or a delay).
                it->second->busy = false;
                --m_pendingAnswers;
            }
            m_connections.erase(socket);
            socket->deleteLater();
        });
    }
}

FakeReply FakeHttpServer::replyFor(const RecordedRequest &request)
{
    if (m_guard)
        if (auto refusal = m_guard(request))
            return *refusal;
    for (const QByteArray &method : {request.method, QByteArray()}) {
        const auto key = std::make_pair(method, request.path);
        if (auto it = m_queues.find(key); it != m_queues.end() && !it->second.empty()) {
            FakeReply r = std::move(it->second.front());
            it->second.pop_front();
            return r;
        }
    }
    for (const QByteArray &method : {request.method, QByteArray()}) {
        if (auto it = m_handlers.find({method, request.path}); it != m_handlers.end())
            return it->second(request);
    }
    for (const QByteArray &method : {request.method, QByteArray()}) {
        if (auto it = m_standing.find({method, request.path}); it != m_standing.end())
            return it->second;
    }
    return FakeReply::json(R"({"error":"not scripted"})", 404);
}

void FakeHttpServer::process(QTcpSocket *socket)
{
    auto found = m_connections.find(socket);
    if (found == m_connections.end())
        return;
    std::shared_ptr<Connection> conn = found->second;
    conn->buffer += socket->readAll();
    if (conn->busy)
        return;
    const qsizetype headerEnd = conn->buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;
    const QList<QByteArray> lines = conn->buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    RecordedRequest req;
    req.method = requestLine.value(0);
    const QByteArray target = requestLine.value(1);
    const qsizetype q = target.indexOf('?');
    req.path = QString::fromUtf8(q < 0 ? target : target.left(q));
    req.rawQuery = q < 0 ? QByteArray() : target.mid(q + 1);
    qsizetype contentLength = 0;
    bool closeAfter = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        req.headers.push_back({name, value});
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
            contentLength = value.toLongLong();
        if (name.compare("Connection", Qt::CaseInsensitive) == 0 && value.toLower() == "close")
            closeAfter = true;
    }
    const qsizetype total = headerEnd + 4 + contentLength;
    if (conn->buffer.size() < total)
        return; // wait for the rest of the body
    req.body = conn->buffer.mid(headerEnd + 4, contentLength);
    conn->buffer.remove(0, total);

    m_requests.push_back(req);
    emit requestReceived(req);
    const FakeReply reply = replyFor(req);
    if (reply.drop) {
        socket->abort();
        return;
    }
    if (reply.hang) {
        conn->busy = true;
        ++m_pendingAnswers;
        return;
    }
    if (reply.delayMs > 0 || (reply.gate && !reply.gate->isCancelled())) {
        conn->busy = true;
        ++m_pendingAnswers;
        QPointer<QTcpSocket> guard(socket);
        auto later = [this, guard, reply, closeAfter, conn] {
            if (!conn->busy)
                return; // the client closed the connection meanwhile
            --m_pendingAnswers;
            conn->busy = false;
            if (!guard || guard->state() != QAbstractSocket::ConnectedState)
                return;
            answer(guard, reply, closeAfter);
            if (!conn->buffer.isEmpty())
                process(guard);
        };
        if (reply.gate && !reply.gate->isCancelled())
            QObject::connect(reply.gate.get(), &CancelToken::cancelled, this,
                             [this, later, delay = reply.delayMs] {
                                 if (delay > 0)
                                     QTimer::singleShot(delay, this, later);
                                 else
                                     later();
                             }, Qt::SingleShotConnection);
        else
            QTimer::singleShot(reply.delayMs, this, later);
        return;
    }
    answer(socket, reply, closeAfter);
    if (!conn->buffer.isEmpty())
        process(socket);
}

void FakeHttpServer::answer(QTcpSocket *socket, const FakeReply &reply, bool closeAfter)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    if (!reply.contentType.isEmpty())
        out += "Content-Type: " + reply.contentType + "\r\n";
    for (const auto &[name, value] : reply.headers)
        out += name + ": " + value + "\r\n";
    out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    out += closeAfter ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
    out += "\r\n";
    out += reply.body;
    socket->write(out);
    if (closeAfter)
        socket->disconnectFromHost();
}

} // namespace vellandor::test
