#include "platform/Http.h"

#include "fakes/FakeHttpServer.h"
#include "platform/ExchangeError.h"
#include "TestSupport.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QTcpServer>
#include <gtest/gtest.h>

using namespace vellandor;
using namespace vellandor::test;
using namespace std::chrono_literals;

namespace {

QUrl at(const FakeHttpServer &server, const char *path, const char *query = nullptr)
{
    QUrl url = server.baseUrl();
    url.setPath(QString::fromLatin1(path));
    if (query)
        url.setQuery(QString::fromLatin1(query));
    return url;
}

// Runs a request to completion and returns its network error text (empty on success).
QString failureText(HttpRequest r)
{
    try {
        test::await(Http::request(std::move(r)));
    } catch (const ExchangeError &e) {
        EXPECT_EQ(e.kind(), ExchangeError::Kind::network);
        return e.description();
    }
    return {};
}

} // namespace

TEST(Http, SendsMethodHeadersBodyAndRawQuery)
{
    FakeHttpServer server;
    server.setReply("POST", "/api/v1/order", FakeReply::json(R"({"ok":true})"));
    HttpRequest r;
    r.method = HttpMethod::post;
    r.url = at(server, "/api/v1/order", "symbol=BTCUSDT&qty=0.01&signature=abc");
    r.headers = {{"X-KEY", "k1"}, {"Content-Type", "application/json"}};
    r.body = R"({"a":1})";
    const HttpResponse resp = test::await(Http::request(r));
    EXPECT_EQ(resp.status, 200);
    EXPECT_EQ(resp.body, QByteArray(R"({"ok":true})"));
    EXPECT_EQ(resp.header("content-type"), QByteArray("application/json"));
    ASSERT_EQ(server.requestCount(), 1);
    const RecordedRequest got = server.requests().front();
    EXPECT_EQ(got.method, QByteArray("POST"));
    EXPECT_EQ(got.path, QStringLiteral("/api/v1/order"));
    EXPECT_EQ(got.rawQuery, QByteArray("symbol=BTCUSDT&qty=0.01&signature=abc"));
    EXPECT_EQ(got.header("x-key"), QByteArray("k1"));
    EXPECT_EQ(got.body, QByteArray(R"({"a":1})"));

    for (auto [method, name] : {std::pair{HttpMethod::del, "DELETE"}, std::pair{HttpMethod::put, "PUT"},
                                std::pair{HttpMethod::get, "GET"}}) {
        HttpRequest m;
        m.method = method;
        m.url = at(server, "/m");
        test::await(Http::request(m));
        EXPECT_EQ(server.requests().back().method, QByteArray(name));
    }
}

TEST(Http, ErrorStatusesAreReturnedWithTheirBodies)
{
    FakeHttpServer server;
    server.setReply("GET", "/403", FakeReply::json(R"({"code":-2015,"msg":"Invalid API-key"})", 403));
    server.setReply("GET", "/503", FakeReply::html("<html>down</html>", 503));
    server.setReply("GET", "/429", FakeReply::withStatus(429));
    server.setReply("GET", "/400", FakeReply::json(R"({"msg":"bad"})", 400));
    for (auto [path, status] : {std::pair{"/403", 403}, std::pair{"/503", 503}, std::pair{"/429", 429},
                                std::pair{"/400", 400}, std::pair{"/unscripted", 404}}) {
        const HttpResponse resp = test::await(Http::get(at(server, path)));
        EXPECT_EQ(resp.status, status) << path;
        EXPECT_FALSE(resp.ok());
    }
    EXPECT_EQ(test::await(Http::get(at(server, "/403"))).body,
              QByteArray(R"({"code":-2015,"msg":"Invalid API-key"})"));
    EXPECT_EQ(test::await(Http::get(at(server, "/503"))).body, QByteArray("<html>down</html>"));
}

TEST(Http, TransportFailuresHaveFixedTextsWithoutTheUrl)
{
    FakeHttpServer server;
    server.setReply("GET", "/hang", FakeReply::hanging());
    server.setReply("GET", "/drop", FakeReply::dropped());

    HttpRequest hang;
    hang.url = at(server, "/hang", "apiKey=k&signature=deadbeefsecret");
    hang.timeout = 150ms;
     const QString timedOut = failureText(hang); 
    EXPECT_EQ(timedOut, QStringLiteral("Request timed out"));

    HttpRequest drop;
    drop.url = at(server, "/drop", "signature=deadbeefsecret");
    const QString dropped = failureText(drop); 
    EXPECT_FALSE(dropped.isEmpty());

    // A port nobody listens on.
    quint16 freePort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        freePort = probe.serverPort();
    }
    HttpRequest refused;
    refused.url = QUrl(QStringLiteral("http://127.0.0.1:%1/x?signature=deadbeefsecret").arg(freePort));
    const QString refusedText = failureText(refused);
    EXPECT_EQ(refusedText, QStringLiteral("Connection refused"));

    for (const QString &text : {timedOut, dropped, refusedText}) {
        EXPECT_FALSE(text.contains(QStringLiteral("deadbeef"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("127.0.0.1"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("http"))) << text.toStdString();
    }
}

TEST(Http, AReadWithAHeaderThatCouldSmuggleAnotherIsNeverSent)
{
    // An API key pasted with a line break goes into a header: the read must not carry it as a
    // second header (or as the end of the header block), whatever the value holds.
    FakeHttpServer server;
    server.setReply("GET", "/p", FakeReply::json("{}"));
    for (const QByteArray &value : {QByteArray("k1\r\nX-Injected: yes"), QByteArray("k1\nX-Injected: yes"),
                                    QByteArray("k1\rX-Injected: yes"), QByteArray("k1\0", 3)}) {
        HttpRequest r;
        r.url = at(server, "/p");
        r.headers = {{"X-KEY", value}};
        EXPECT_EQ(failureText(r), QStringLiteral("Network error")) << value.toStdString();
    }
    HttpRequest badName;
    badName.url = at(server, "/p");
    badName.headers = {{"X KEY", "k1"}};
    EXPECT_EQ(failureText(badName), QStringLiteral("Network error"));
    drainEvents();
    EXPECT_EQ(server.requestCount(), 0);
}

// The application deletes the shared manager (and with it Qt's network thread) before it goes; a
// request still waiting then ends with a fixed error instead of touching a deleted reply, and the
// next request gets a fresh manager.
TEST(Http, ShutdownDeletesTheManagerUnderARequestInFlight)
{
    FakeHttpServer server;
    server.setReply("GET", "/hang", FakeReply::hanging());
    server.setReply("GET", "/ok", FakeReply::json("[1]"));
    QPointer<QNetworkAccessManager> before(&Http::manager());
    HttpRequest hang;
    hang.url = at(server, "/hang");
    hang.timeout = 200ms;
    std::optional<QString> text;
    detach([&]() -> QCoro::Task<void> {
        try {
            co_await Http::request(hang);
            text = QStringLiteral("<no error>");
        } catch (const ExchangeError &e) {
            text = e.description();
        }
    }, {});
    ASSERT_TRUE(spinUntil([&] { return server.pendingAnswers() == 1; }));
    Http::shutdown();
    EXPECT_TRUE(before.isNull());
    ASSERT_TRUE(spinUntil([&] { return text.has_value(); }));
    EXPECT_EQ(*text, QStringLiteral("Connection closed"));
    EXPECT_EQ(test::await(Http::get(at(server, "/ok"))).body, QByteArray("[1]"));
}

TEST(Http, UnstatedTimeoutIsTheSixtySecondDefault)
{
    static_assert(HttpRequest::defaultTimeout == std::chrono::seconds(60));
    HttpRequest r;
    EXPECT_EQ(r.timeout, std::chrono::milliseconds(60000));
    // A zero or negative time-out does not mean "wait forever".
    FakeHttpServer server;
    server.setReply("GET", "/slow", FakeReply::json("{}").delayed(100));
    r.url = at(server, "/slow");
    r.timeout = 0ms;
    EXPECT_EQ(test::await(Http::request(r)).status, 200);
}

TEST(Http, DelayedReplyWithinTimeoutArrives)
{
    FakeHttpServer server;
    server.setReply("GET", "/slow", FakeReply::json(R"([1])").delayed(80));
    HttpRequest r;
    r.url = at(server, "/slow");
    r.timeout = 30000ms;
    EXPECT_EQ(test::await(Http::request(r)).body, QByteArray("[1]"));
}

TEST(Http, CancelAbortsTheReplyAndThrowsCancelled)
{
    FakeHttpServer server;
    server.setReply("GET", "/hang", FakeReply::hanging());
    auto token = makeToken();
    HttpRequest r;
    r.url = at(server, "/hang");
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
    EXPECT_EQ(server.openConnections(), 1);
    token->cancel();
    ASSERT_TRUE(spinUntil([&] { return finished; }));
    EXPECT_TRUE(cancelled);
    // The aborted reply closes its connection.
    EXPECT_TRUE(spinUntil([&] { return server.openConnections() == 0; }));

    // An already-cancelled token sends nothing.
    const int before = server.requestCount();
    EXPECT_THROW(test::await(Http::request(r)), Cancelled);
    drainEvents();
    EXPECT_EQ(server.requestCount(), before);
}

TEST(FakeHttpServer, QueuesHandlersAndStandingReplies)
{
    FakeHttpServer server;
    server.setReply("GET", "/p", FakeReply::json("standing"));
    server.enqueue("GET", "/p", FakeReply::json("first"));
    server.enqueue("", "/p", FakeReply::json("second", 201));
    server.setHandler("GET", "/h", [](const RecordedRequest &req) {
        return FakeReply::json(req.queryValue(QStringLiteral("cursor")).toUtf8());
    });
    EXPECT_EQ(test::await(Http::get(at(server, "/p"))).body, QByteArray("first"));
    const auto second = test::await(Http::get(at(server, "/p")));
    EXPECT_EQ(second.body, QByteArray("second"));
    EXPECT_EQ(second.status, 201);
    EXPECT_EQ(test::await(Http::get(at(server, "/p"))).body, QByteArray("standing"));
    EXPECT_EQ(test::await(Http::get(at(server, "/h", "cursor=a%3D1"))).body, QByteArray("a=1"));
    EXPECT_EQ(server.requests(QStringLiteral("/p")).size(), 3);
    EXPECT_EQ(server.requests().back().rawQuery, QByteArray("cursor=a%3D1"));
}
