// Writes (POST, PUT, DELETE) go out exactly once, whatever the connection does.

#include "platform/Http.h"

#include "fakes/FakeHttpServer.h"
#include "platform/ExchangeError.h"
#include "TestSupport.h"

#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QProcess>
#include <QSslKey>
#include <QSslServer>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>

using namespace vellandor;
using namespace vellandor::test;
using namespace std::chrono_literals;

namespace {

// What a scripted server does once it has read a whole request: write these pieces (gapMs
// apart), then close its side or keep the connection open.
struct Script {
    QList<QByteArray> pieces;
    bool close = true;
    bool reset = false; // abort (RST) instead of an orderly close
    int gapMs = 0;
};

// A raw HTTP/1.1 server on 127.0.0.1 that answers byte for byte from scripts, so the client
// meets replies (and drops) no real server library would produce on demand.
class ScriptedServer {
public:
    ScriptedServer()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] { accept(); });
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
    }

    ~ScriptedServer()
    {
        for (const QPointer<QTcpSocket> &s : m_sockets)
            if (s)
                s->abort();
    }

    void push(Script script) { m_scripts.push_back(std::move(script)); }

    QUrl url(const char *pathAndQuery) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(QLatin1String(pathAndQuery)));
    }

    int connections() const { return m_connections; }
    const QList<QByteArray> &requests() const { return m_requests; }

private:
    void accept()
    {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            ++m_connections;
            m_sockets.push_back(socket);
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                *buffer += socket->readAll();
                const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
                if (headEnd < 0)
                    return;
                qsizetype length = 0;
                for (const QByteArray &line : buffer->left(headEnd).split('\n')) {
                    const QByteArray l = line.trimmed();
                    if (l.toLower().startsWith("content-length:"))
                        length = l.mid(15).trimmed().toLongLong();
                }
                if (buffer->size() < headEnd + 4 + length)
                    return;
                m_requests.push_back(buffer->left(headEnd + 4 + length));
                buffer->remove(0, headEnd + 4 + length);
                Script script = m_scripts.empty() ? Script{} : m_scripts.front();
                if (!m_scripts.empty())
                    m_scripts.pop_front();
                play(socket, std::move(script), 0);
            });
        }
    }

    static void play(QPointer<QTcpSocket> socket, Script script, int next)
    {
        if (!socket)
            return;
        if (next < script.pieces.size()) {
            socket->write(script.pieces[next]);
            socket->flush();
            if (script.gapMs > 0 && next + 1 < script.pieces.size()) {
                QTimer::singleShot(script.gapMs, socket, [socket, script, next] { play(socket, script, next + 1); });
                return;
            }
            play(socket, std::move(script), next + 1);
            return;
        }
        if (script.reset)
            socket->abort();
        else if (script.close)
            socket->disconnectFromHost();
    }

    QTcpServer m_server;
    std::deque<Script> m_scripts;
    QList<QByteArray> m_requests;
    QList<QPointer<QTcpSocket>> m_sockets;
    int m_connections = 0;
};

HttpRequest write(HttpMethod method, QUrl url, QByteArray body = {})
{
    HttpRequest r;
    r.method = method;
    r.url = std::move(url);
    r.body = std::move(body);
    r.timeout = 30000ms;
    return r;
}

// Runs a request to completion and returns its error text (empty on success). A failure after
// the request went out is an unknown outcome (`sent`), one before it a network error.
std::string failureText(HttpRequest r, bool sent = false)
{
    try {
        test::await(Http::request(std::move(r)));
    } catch (const ExchangeError &e) {
        EXPECT_EQ(e.kind(), sent ? ExchangeError::Kind::outcomeUnknown : ExchangeError::Kind::network);
        return e.description().toStdString();
    }
    return {};
}

void expectNoUrlIn(const std::string &text)
{
    for (const char *part : {"deadbeef", "127.0.0.1", "http"})
        EXPECT_EQ(text.find(part), std::string::npos) << text;
}

} // namespace

TEST(HttpWrite, ConnectionLostBeforeTheWholeReplyIsNeverResent)
{
    struct Case {
        const char *name;
        HttpMethod method;
        Script script;
    };
    const Case cases[] = {
        {"POST, closed without an answer", HttpMethod::post, Script{}},
        {"POST, reset without an answer", HttpMethod::post, Script{{}, true, true, 0}},
        {"PUT, closed without an answer", HttpMethod::put, Script{}},
        {"DELETE, closed without an answer", HttpMethod::del, Script{}},
        {"POST, closed halfway through the head", HttpMethod::post, Script{{"HTTP/1.1 200 OK\r\nContent-Ty"}}},
        {"POST, closed short of its Content-Length", HttpMethod::post,
         Script{{"HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n{\"orderId\":"}}},
        {"POST, closed before the last chunk", HttpMethod::post,
         Script{{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n{\"a\"\r\n"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server;
        server.push(c.script);
        const std::string text = failureText(
            write(c.method, server.url("/fapi/v1/order?symbol=BTCUSDT&signature=deadbeefsecret"), "qty=0.01"), true);
        EXPECT_EQ(text, std::string("Connection closed"));
        expectNoUrlIn(text);
        // Enough loop passes for a resend, which would follow the close at once, to have arrived.
        drainEvents(200);
        EXPECT_EQ(server.requests().size(), 1);
        EXPECT_EQ(server.connections(), 1);
    }
}

TEST(HttpWrite, RepliesAreReadWhateverTheirFraming)
{
    struct Case {
        const char *name;
        Script script;
        int status;
        QByteArray body;
    };
    const Case cases[] = {
        {"Content-Length, connection kept open", Script{{"HTTP/1.1 200 OK\r\nContent-Length: 11\r\nX-Id: 7\r\n\r\n{\"ok\":true}"}, false},
         200, R"({"ok":true})"},
        {"Content-Length in pieces", Script{{"HTTP/1.1 201 Created\r\nX-Id: 7\r\nContent-Le", "ngth: 11\r\n\r\n{\"ok\"", ":true}"}, false, false, 20},
         201, R"({"ok":true})"},
        {"chunked with an extension and a trailer",
         Script{{"HTTP/1.1 200 OK\r\nX-Id: 7\r\nTransfer-Encoding: chunked\r\n\r\n5;name=x\r\n{\"ok\"\r\n",
                 "A\r\n:true,\"n\":\r\n", "1\r\n1\r\n1\r\n}\r\n0\r\nX-Trailer: t\r\n\r\n"},
                false, false, 20},
         200, R"({"ok":true,"n":1})"},
        {"body until the server closes", Script{{"HTTP/1.1 200 OK\r\nX-Id: 7\r\n\r\n[1,", "2]"}, true, false, 20}, 200, "[1,2]"},
        {"no content", Script{{"HTTP/1.1 204 No Content\r\nX-Id: 7\r\n\r\n"}, false}, 204, ""},
        {"an interim 100 before the answer",
         Script{{"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nX-Id: 7\r\nContent-Length: 2\r\n\r\n{}"}, false}, 200, "{}"},
        {"bare line feeds and no reason phrase", Script{{"HTTP/1.1 202\nX-Id: 7\nContent-Length: 2\n\n{}"}, false}, 202, "{}"},
        {"4xx with a JSON body",
         Script{{"HTTP/1.1 400 Bad Request\r\nX-Id: 7\r\nContent-Length: 32\r\n\r\n{\"code\":-1102,\"msg\":\"bad qty 0\"}"}},
         400, R"({"code":-1102,"msg":"bad qty 0"})"},
        {"a redirect is returned, not followed",
         Script{{"HTTP/1.1 307 Temporary Redirect\r\nX-Id: 7\r\nLocation: /other\r\nContent-Length: 0\r\n\r\n"}}, 307, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server;
        server.push(c.script);
        const HttpResponse resp = test::await(Http::request(write(HttpMethod::post, server.url("/order"), "a=1")));
        EXPECT_EQ(resp.status, c.status);
        EXPECT_EQ(resp.body, c.body);
        EXPECT_EQ(resp.header("x-id"), QByteArray("7"));
        EXPECT_EQ(server.requests().size(), 1);
    }
}

TEST(HttpWrite, RepeatedReplyHeadersAreJoined)
{
    ScriptedServer server;
    server.push(Script{{"HTTP/1.1 200 OK\r\nX-Used: 1\r\nx-used: 2\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nhello"}});
    const HttpResponse resp = test::await(Http::request(write(HttpMethod::post, server.url("/o"))));
    EXPECT_EQ(resp.header("X-Used"), QByteArray("1, 2"));
    EXPECT_EQ(resp.body, QByteArray("hello"));
}

TEST(HttpWrite, AMalformedReplyLeavesTheWritesOutcomeUnknown)
{
    const QByteArray replies[] = {
        "<html>not http</html>\r\n\r\n",
        "HTTP/1.1 2x0 OK\r\nContent-Length: 0\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 2, 3\r\n\r\n{}",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}XX0\r\n\r\n",
        "HTTP/1.1 200 OK\r\nno colon here\r\n\r\n",
    };
    for (const QByteArray &reply : replies) {
        SCOPED_TRACE(reply.toStdString());
        ScriptedServer server;
        server.push(Script{{reply}, false});
        EXPECT_EQ(failureText(write(HttpMethod::post, server.url("/o?signature=deadbeef")), true),
                  std::string("Network error"));
        EXPECT_EQ(server.requests().size(), 1);
    }
}

TEST(HttpWrite, SendsTheRequestOnceOnItsOwnClosingConnection)
{
    FakeHttpServer server;
    server.setReply("POST", "/api/v1/order", FakeReply::json(R"({"orderId":1})"));
    server.setReply("DELETE", "/api/v1/order", FakeReply::json(R"({"code":-2011,"msg":"Unknown order sent."})", 400));

    HttpRequest post = write(HttpMethod::post, QUrl(server.baseUrl().toString() + "/api/v1/order?symbol=BTCUSDT&qty=0.01&sig=a%2Bb"),
                             R"({"a":1})");
    post.headers = {{"X-KEY", "k1"}, {"Content-Type", "application/json"}, {"Accept-Encoding", "gzip"}};
    const HttpResponse placed = test::await(Http::request(post));
    EXPECT_EQ(placed.status, 200);
    EXPECT_EQ(placed.body, QByteArray(R"({"orderId":1})"));
    EXPECT_EQ(placed.header("content-type"), QByteArray("application/json"));

    // A 4xx comes back as a response with its body, not as an exception.
    HttpRequest del = write(HttpMethod::del, QUrl(server.baseUrl().toString() + "/api/v1/order?orderId=9"));
    const HttpResponse refused = test::await(Http::request(del));
    EXPECT_EQ(refused.status, 400);
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused.body, QByteArray(R"({"code":-2011,"msg":"Unknown order sent."})"));

    ASSERT_EQ(server.requestCount(), 2);
    const RecordedRequest got = server.requests().front();
    EXPECT_EQ(got.method, QByteArray("POST"));
    EXPECT_EQ(got.path, QStringLiteral("/api/v1/order"));
    EXPECT_EQ(got.rawQuery, QByteArray("symbol=BTCUSDT&qty=0.01&sig=a%2Bb"));
    EXPECT_EQ(got.header("x-key"), QByteArray("k1"));
    EXPECT_EQ(got.header("content-type"), QByteArray("application/json"));
    EXPECT_EQ(got.header("content-length"), QByteArray("7"));
    EXPECT_EQ(got.header("host"), QByteArray("127.0.0.1:") + QByteArray::number(server.port()));
    EXPECT_EQ(got.header("connection"), QByteArray("close"));
    // Nothing the client could not read back is offered, whatever the caller asked for.
    EXPECT_EQ(got.header("accept-encoding"), QByteArray("identity"));
    EXPECT_EQ(got.body, QByteArray(R"({"a":1})"));

    const RecordedRequest gone = server.requests().back();
    EXPECT_EQ(gone.method, QByteArray("DELETE"));
    EXPECT_EQ(gone.rawQuery, QByteArray("orderId=9"));
    EXPECT_TRUE(gone.body.isEmpty());
    // Every write closed its connection behind it.
    EXPECT_TRUE(spinUntil([&] { return server.openConnections() == 0; }));

    // An empty POST still states its length and type, as Qt's stack did.
    test::await(Http::request(write(HttpMethod::post, QUrl(server.baseUrl().toString() + "/api/v1/order"))));
    EXPECT_EQ(server.requests().back().header("content-length"), QByteArray("0"));
    EXPECT_EQ(server.requests().back().header("content-type"), QByteArray("application/x-www-form-urlencoded"));

    // A GET next to the writes still goes through the shared access manager as before.
    server.setReply("GET", "/api/v1/time", FakeReply::json(R"({"serverTime":1})"));
    EXPECT_EQ(test::await(Http::get(QUrl(server.baseUrl().toString() + "/api/v1/time"))).body,
              QByteArray(R"({"serverTime":1})"));
}

TEST(HttpWrite, AHeaderThatCouldSmuggleAnotherIsNeverSent)
{
    FakeHttpServer server;
    HttpRequest r = write(HttpMethod::post, QUrl(server.baseUrl().toString() + "/o"), "a=1");
    r.headers = {{"X-SIGN", "abc\r\nX-Other: 1"}};
    EXPECT_EQ(failureText(r), std::string("Network error"));
    r.headers = {{"X SIGN", "abc"}};
    EXPECT_EQ(failureText(r), std::string("Network error"));
    drainEvents();
    EXPECT_EQ(server.requestCount(), 0);
}

TEST(HttpWrite, TimeoutAndCancelAbortTheConnection)
{
    FakeHttpServer server;
    server.setReply("POST", "/hang", FakeReply::hanging());
    const QUrl hang(server.baseUrl().toString() + "/hang?signature=deadbeefsecret");

    HttpRequest timed = write(HttpMethod::post, hang, "a=1");
    timed.timeout = 150ms;
    const std::string text = failureText(timed, true);
    EXPECT_EQ(text, std::string("Request timed out"));
    expectNoUrlIn(text);
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_TRUE(spinUntil([&] { return server.pendingAnswers() == 0 && server.openConnections() == 0; }));

    auto token = makeToken();
    HttpRequest r = write(HttpMethod::del, hang);
    server.setReply("DELETE", "/hang", FakeReply::hanging());
    r.cancel = token;
    bool cancelled = false;
    bool finished = false;
    detach(
        [&]() -> QCoro::Task<void> {
            try {
                co_await Http::request(r);
            } catch (const Cancelled &) {
                cancelled = true;
            }
            finished = true;
        },
        {});
    ASSERT_TRUE(spinUntil([&] { return server.pendingAnswers() == 1; }));
    token->cancel();
    ASSERT_TRUE(spinUntil([&] { return finished; }));
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(spinUntil([&] { return server.openConnections() == 0; }));
    EXPECT_EQ(server.requestCount(), 2);

    // An already-cancelled token sends nothing.
    EXPECT_THROW(test::await(Http::request(r)), Cancelled);
    drainEvents();
    EXPECT_EQ(server.requestCount(), 2);
}

TEST(HttpWrite, RefusedAndUnreachableTargetsHaveFixedTexts)
{
    quint16 freePort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        freePort = probe.serverPort();
    }
    const std::string refused = failureText(write(
        HttpMethod::post, QUrl(QStringLiteral("http://127.0.0.1:%1/o?signature=deadbeefsecret").arg(freePort)), "a=1"));
    EXPECT_EQ(refused, std::string("Connection refused"));
    expectNoUrlIn(refused);

    // A scheme this client does not speak is refused before anything is sent.
    EXPECT_EQ(failureText(write(HttpMethod::post, QUrl(QStringLiteral("ftp://127.0.0.1/o")))), std::string("Network error"));
}

TEST(HttpWrite, AnUntrustedCertificateStopsTheWriteBeforeItIsSent)
{
    // A TLS server on 127.0.0.1 with a freshly made self-signed certificate: the client must
    // refuse it, so the request never reaches the server.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString keyPath = dir.filePath(QStringLiteral("key.pem"));
    const QString certPath = dir.filePath(QStringLiteral("cert.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                   QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), certPath});
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        GTEST_SKIP() << "no openssl to make a test certificate";
    QFile keyFile(keyPath);
    QFile certFile(certPath);
    ASSERT_TRUE(keyFile.open(QIODevice::ReadOnly) && certFile.open(QIODevice::ReadOnly));
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
    conf.setLocalCertificate(QSslCertificate(certFile.readAll()));
    ASSERT_FALSE(conf.localCertificate().isNull());

    QSslServer server;
    server.setSslConfiguration(conf);
    int encrypted = 0;
    QByteArray received;
    QObject::connect(&server, &QSslServer::pendingConnectionAvailable, &server, [&] {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            auto *tls = static_cast<QSslSocket *>(socket);
            if (tls->isEncrypted())
                ++encrypted;
            QObject::connect(tls, &QSslSocket::readyRead, tls, [&received, tls] { received += tls->readAll(); });
        }
    });
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));

    const QUrl url(QStringLiteral("https://127.0.0.1:%1/order?signature=deadbeefsecret").arg(server.serverPort()));
    const std::string text = failureText(write(HttpMethod::post, url, "qty=1"));
    EXPECT_EQ(text, std::string("Secure connection failed"));
    expectNoUrlIn(text);
    drainEvents(200);
    EXPECT_EQ(encrypted, 0);
    EXPECT_TRUE(received.isEmpty());
}
