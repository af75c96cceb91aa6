#include "fakes/FakeWsServer.h"

#include <QHostAddress>
#include <QWebSocket>

#include <gtest/gtest.h>
#include <zlib.h>

namespace vellandor::test {

FakeWsServer::FakeWsServer(QObject *parent)
    : QObject(parent), m_server(QStringLiteral("fake-venue"), QWebSocketServer::NonSecureMode)
{
    QObject::connect(&m_server, &QWebSocketServer::newConnection, this, &FakeWsServer::onNewConnection);
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        ADD_FAILURE() << "fake WebSocket server could not listen";
}

FakeWsServer::~FakeWsServer()
{
    for (QWebSocket *c : m_clients) {
        c->disconnect(this);
        c->abort();
        c->deleteLater();
    }
    m_clients.clear();
    m_server.close();
}

quint16 FakeWsServer::port() const { return m_server.serverPort(); }

QUrl FakeWsServer::url(const QString &path) const
{
    QUrl u;
    u.setScheme(QStringLiteral("ws"));
    u.setHost(QStringLiteral("127.0.0.1"));
    u.setPort(port());
    u.setPath(path);
    return u;
}

void FakeWsServer::onNewConnection()
{
    while (QWebSocket *c = m_server.nextPendingConnection()) {
        m_clients.push_back(c);
        m_openedUrls.push_back(c->requestUrl());
        ++m_totalConnections;
        QObject::connect(c, &QWebSocket::textMessageReceived, this, [this, c](const QString &text) {
            m_received.push_back(text);
            emit textReceived(text);
            if (m_autoReply)
                if (auto answer = m_autoReply(text))
                    c->sendTextMessage(*answer);
        });
        QObject::connect(c, &QWebSocket::disconnected, this, [this, c] {
            m_closeCodes.push_back(int(c->closeCode()));
            m_clients.removeAll(c);
            c->deleteLater();
        });
        emit clientConnected();
    }
}

QList<QWebSocket *> FakeWsServer::targets(int client) const
{
    if (client < 0)
        return m_clients;
    if (client < m_clients.size())
        return {m_clients[client]};
    return {};
}

int FakeWsServer::connectionCount(const QString &path) const
{
    int n = 0;
    for (QWebSocket *c : m_clients)
        if (c->requestUrl().path() == path)
            ++n;
    return n;
}

int FakeWsServer::totalConnections(const QString &path) const
{
    int n = 0;
    for (const QUrl &u : m_openedUrls)
        if (u.path() == path)
            ++n;
    return n;
}

void FakeWsServer::sendText(const QString &path, const QString &text)
{
    for (QWebSocket *c : m_clients)
        if (c->requestUrl().path() == path)
            c->sendTextMessage(text);
}

void FakeWsServer::drop(const QString &path)
{
    const QList<QWebSocket *> clients = m_clients;
    for (QWebSocket *c : clients)
        if (c->requestUrl().path() == path)
            c->abort();
}

void FakeWsServer::sendText(const QString &text, int client)
{
    for (QWebSocket *c : targets(client))
        c->sendTextMessage(text);
}

void FakeWsServer::sendBinary(const QByteArray &data, int client)
{
    for (QWebSocket *c : targets(client))
        c->sendBinaryMessage(data);
}

void FakeWsServer::drop(int client)
{
    for (QWebSocket *c : targets(client))
        c->abort();
}

void FakeWsServer::closeClients(int code)
{
    for (QWebSocket *c : targets(-1))
        c->close(QWebSocketProtocol::CloseCode(code));
}

namespace {

QByteArray compress(const QByteArray &data, int windowBits)
{
    z_stream zs{};
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    QByteArray out(qsizetype(deflateBound(&zs, uLong(data.size())) + 32), Qt::Uninitialized);
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    zs.avail_in = uInt(data.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(qsizetype(zs.total_out));
    deflateEnd(&zs);
    return out;
}

} // namespace

QByteArray FakeWsServer::deflateRaw(const QByteArray &data) { return compress(data, -15); }
QByteArray FakeWsServer::zlibCompress(const QByteArray &data) { return compress(data, 15); }
QByteArray FakeWsServer::gzipCompress(const QByteArray &data) { return compress(data, 15 + 16); }

} // namespace vellandor::test
