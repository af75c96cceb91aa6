// The live runtime: locked snapshot, poll, socket loop (reconnect, ping, inflation), REST errors.
#include "exchanges/LiveRuntime.h"
#include "TestSupport.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>
#include <gtest/gtest.h>

#include <algorithm>
#include <zlib.h>

using namespace vellandor;
using namespace vellandor::test;
using namespace std::chrono_literals;

namespace {

// A bare loopback WebSocket venue: records every connection's URL and every frame, pushes frames
// to the newest client and drops it on demand.
class LoopbackWs {
public:
    LoopbackWs()
    {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QWebSocketServer::newConnection, &server, [this] {
            while (auto *client = server.nextPendingConnection()) {
                clients.push_back(client);
                urls.push_back(client->requestUrl());
                QObject::connect(client, &QWebSocket::textMessageReceived, client,
                                 [this](const QString &t) { frames.push_back(t); });
                QObject::connect(client, &QWebSocket::disconnected, client, [this, client] {
                    closeCodes.push_back(client->closeCode());
                });
            }
        });
    }
    ~LoopbackWs()
    {
        for (auto *client : clients) {
            QObject::disconnect(client, nullptr, nullptr, nullptr);
            delete client;
        }
    }
    QUrl url(const QString &pathAndQuery = QStringLiteral("/stream?streams=a/b")) const
    {
        return QUrl(QStringLiteral("ws://127.0.0.1:%1%2").arg(server.serverPort()).arg(pathAndQuery));
    }
    QWebSocket *last() const { return clients.empty() ? nullptr : clients.back(); }
    void dropLast() { if (last()) last()->abort(); }

    QWebSocketServer server{QStringLiteral("fake"), QWebSocketServer::NonSecureMode};
    std::vector<QWebSocket *> clients;
    std::vector<QUrl> urls;
    std::vector<QString> frames;
    std::vector<QWebSocketProtocol::CloseCode> closeCodes;
};

// A bare loopback HTTP server answering every request with one scripted status and body.
class LoopbackHttp {
public:
    LoopbackHttp()
    {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            while (auto *c = server.nextPendingConnection()) {
                QObject::connect(c, &QTcpSocket::readyRead, c, [this, c] {
                    request += c->readAll();
                    if (!request.contains("\r\n\r\n"))
                        return;
                    QByteArray reply = "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Length: "
                                       + QByteArray::number(body.size())
                                       + "\r\nConnection: close\r\n\r\n" + body;
                    c->write(reply);
                    c->disconnectFromHost();
                });
            }
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/x?signature=abc").arg(server.serverPort())); }
    QTcpServer server;
    int status = 200;
    QByteArray body;
    QByteArray request;
};

QByteArray deflateWith(const QByteArray &text, int windowBits)
{
    z_stream zs{};
    deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&zs, uLong(text.size())) + 32), '\0');
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.constData()));
    zs.avail_in = uInt(text.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(qsizetype(zs.total_out));
    deflateEnd(&zs);
    return out;
}

LiveSocketOptions opts(bool gunzip, QString ping, std::function<void()> onOpen = {},
                       std::function<void(const QByteArray &)> onMessage = {})
{
    LiveSocketOptions o;
    o.gunzip = gunzip;
    o.ping = std::move(ping);
    o.onOpen = std::move(onOpen);
    o.onMessage = std::move(onMessage);
    return o;
}

LivePeriods fast() { return {.poll = 10ms, .ping = 40ms, .reconnect = 60ms}; }

TradePrint print(int n) { return {QStringLiteral("bn-%1").arg(n), 100.0 + n, 1, true, double(n)}; }

} // namespace

TEST(LiveRuntime, StartsIdleAndTheSnapshotReadResetsNothing)
{
    auto clock = std::make_shared<ManualClock>(1'700'000'000.0);
    auto rt = LiveRuntime::create(QStringLiteral("OKX idle"), fast(), clock);
    auto s = rt->snapshot();
    EXPECT_EQ(s.connection, ConnectionState::disconnected);
    EXPECT_EQ(s.status, QStringLiteral("OKX idle"));
    EXPECT_DOUBLE_EQ(s.ticker.funding, 0.0001);
    EXPECT_DOUBLE_EQ(s.ticker.nextFunding, 1'700'000'000.0 + 28'800);
    EXPECT_EQ(s.balance.currency, QStringLiteral("USDT"));
    EXPECT_TRUE(s.book.bids.empty() && s.trades.empty());
    EXPECT_EQ(rt->symbol(), QStringLiteral("BTCUSDT"));
    EXPECT_FALSE(rt->credentials().has_value());

    rt->appendTrades({print(1), print(2)});
    EXPECT_EQ(rt->snapshot().trades, rt->snapshot().trades);
    EXPECT_EQ(rt->snapshot().trades.size(), 2u);
}

// Trading calls go through only between a finished connect and the next connect, refusal or
// disconnect; a stream that reconnects meanwhile changes nothing of that.
TEST(LiveRuntime, TradingNeedsAFinishedConnect)
{
    auto rt = LiveRuntime::create(QStringLiteral("OKX idle"), fast());
    const ExchangeError notConnected = ExchangeError::rejected(QStringLiteral("Not connected: nothing was sent."));
    const auto refusal = [&]() -> std::optional<ExchangeError> {
        try {
            rt->requireConnected();
        } catch (const ExchangeError &e) {
            return e;
        }
        return std::nullopt;
    };
    struct Step {
        const char *name;
        std::function<void()> act;
        bool linked;
    };
    const Step steps[] = {
        {"idle", [] {}, false},
        {"connecting", [&] { rt->beginConnect(QStringLiteral("OKX"), QStringLiteral("BTCUSDT"), std::nullopt); }, false},
        {"linked", [&] { rt->markLinked(QStringLiteral("OKX"), std::nullopt); }, true},
        {"stream reconnecting", [&] { rt->update([](EngineSnapshot &s) { s.connection = ConnectionState::connecting; }); }, true},
        {"stream open again", [&] { rt->update(markConnected); }, true},
        {"disconnected", [&] { rt->shutDown(QStringLiteral("OKX")); }, false},
        {"connecting again", [&] { rt->markConnecting(QStringLiteral("OKX")); }, false},
        {"linked again", [&] { rt->markLinked(QStringLiteral("OKX"), std::nullopt); }, true},
        {"new connect", [&] { rt->markConnecting(QStringLiteral("OKX")); }, false},
        {"refused", [&] { rt->refused(ExchangeError::rejected(QStringLiteral("hedge mode"))); }, false},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        EXPECT_EQ(rt->linked(), step.linked);
        EXPECT_EQ(refusal(), step.linked ? std::nullopt : std::optional<ExchangeError>(notConnected));
    }
}

TEST(LiveRuntime, AppendTradesKeepsTheNewestInOrder)
{
    auto rt = LiveRuntime::create(QStringLiteral("x"), fast());
    rt->update([](EngineSnapshot &s) { s.status = QStringLiteral("marked"); });
    rt->appendTrades({}, 250);
    EXPECT_TRUE(rt->snapshot().trades.empty());

    std::vector<TradePrint> first;
    for (int i = 0; i < 249; ++i)
        first.push_back(print(i));
    rt->appendTrades(first, 250);
    rt->appendTrades({print(1000), print(1001), print(1002)}, 250);
    const auto trades = rt->snapshot().trades;
    ASSERT_EQ(trades.size(), 250u);
    EXPECT_EQ(trades.front().id, QStringLiteral("bn-2")); // the oldest two are gone
    EXPECT_EQ(trades[247].id, QStringLiteral("bn-1000"));
    EXPECT_EQ(trades.back().id, QStringLiteral("bn-1002"));
}

TEST(LiveRuntime, BookUpdateAndConnectedMark)
{
    EngineSnapshot s;
    applyBook(s, {{10, 1}}, {{11, 2}}, 5.0);
    applyBook(s, {}, {{12, 3}}, 6.0);
    EXPECT_EQ(s.book.bids, (std::vector<BookLevel>{{10, 1}})); // empty side keeps the old one
    EXPECT_EQ(s.book.asks, (std::vector<BookLevel>{{12, 3}}));
    EXPECT_DOUBLE_EQ(s.book.ts, 6.0);

    const std::pair<ConnectionState, ConnectionState> table[] = {
        {ConnectionState::disconnected, ConnectionState::connected},
        {ConnectionState::connecting, ConnectionState::connected},
        {ConnectionState::connected, ConnectionState::connected},
        {ConnectionState::error, ConnectionState::error},
    };
    for (auto [from, to] : table) {
        s.connection = from;
        s.status = QStringLiteral("kept");
        markConnected(s);
        EXPECT_EQ(s.connection, to) << rawValue(from).toStdString();
        EXPECT_EQ(s.status, QStringLiteral("kept"));
    }
}

// A stream book built from deltas takes the book only once the frame gave it a whole one.
TEST(LiveRuntime, StreamBookOwnershipFollowsWhatTheFrameReports)
{
    auto rt = LiveRuntime::create(QStringLiteral("x"));
    rt->updateStreamBook([](EngineSnapshot &) { return false; });
    EXPECT_FALSE(rt->streamOwnsBook());
    rt->updateFromRest([](EngineSnapshot &s) { s.book.bids = {{1, 1}}; });
    EXPECT_EQ(rt->snapshot().book.bids, (std::vector<BookLevel>{{1, 1}}));
    rt->updateStreamBook([](EngineSnapshot &s) {
        s.book.bids = {{2, 2}};
        return true;
    });
    EXPECT_TRUE(rt->streamOwnsBook());
    rt->updateFromRest([](EngineSnapshot &s) { s.book.bids = {{3, 3}}; });
    EXPECT_EQ(rt->snapshot().book.bids, (std::vector<BookLevel>{{2, 2}}));
}

TEST(LiveRuntime, QueryItemsArePercentEncodedInTheUrl)
{
    QUrl url(QStringLiteral("https://h/p"));
    url.setQuery(makeQueryItems({{QStringLiteral("symbol"), QStringLiteral("BTC-USDT")},
                                 {QStringLiteral("x"), QStringLiteral("a b&c=d")}}));
    EXPECT_EQ(url.toEncoded(), QByteArray("https://h/p?symbol=BTC-USDT&x=a%20b%26c%3Dd"));
}

TEST(LiveRuntime, InflatesEveryWrapperAndRefusesGarbage)
{
    const QByteArray json = R"({"arg":{"channel":"books"},"data":[1,2,3]})";
    EXPECT_EQ(inflateFrame(deflateWith(json, -MAX_WBITS)), json);     // raw DEFLATE
    EXPECT_EQ(inflateFrame(deflateWith(json, MAX_WBITS)), json);      // zlib
    EXPECT_EQ(inflateFrame(deflateWith(json, 16 + MAX_WBITS)), json); // gzip
    EXPECT_FALSE(inflateFrame(QByteArray()).has_value());
    EXPECT_FALSE(inflateFrame(QByteArray("\xff\xfe\xfd not compressed", 18)).has_value());
    QByteArray truncated = deflateWith(json, 16 + MAX_WBITS);
    truncated.chop(12);
    EXPECT_FALSE(inflateFrame(truncated).has_value());
}

namespace {

ExchangeError::Kind errorKindOf(const std::shared_ptr<LiveRuntime> &rt, const LiveRequest &request)
{
    try {
        await(rt->data(request));
    } catch (const ExchangeError &e) {
        return e.kind();
    }
    ADD_FAILURE() << "no ExchangeError thrown";
    return ExchangeError::Kind::notImplemented;
}

} // namespace

TEST(LiveRuntime, HttpStatusErrorTable)
{
    // A body with the venue's own code is its refusal whatever the status; without one, a read's
    // failure is a network error and a write's server-side failure an unknown outcome.
    using K = ExchangeError::Kind;
    struct Case { int status; QByteArray body; bool write; std::optional<QString> text; K kind; };
    const Case cases[] = {
        {429, R"({"code":-1003,"msg":"Too many requests"})", false, QStringLiteral("Too many requests"), K::api},
        {400, R"({"code":-2019,"msg":"Margin is insufficient."})", true, QStringLiteral("Margin is insufficient."), K::api},
        {418, R"({"retCode":10006,"retMsg":"IP banned"})", false, QStringLiteral("IP banned"), K::api},
        {400, R"({"code":"51008","msg":"Order failed. Insufficient balance"})", true,
         QStringLiteral("Order failed. Insufficient balance"), K::api},
        {503, R"({"code":-1001,"msg":"Internal error; unable to process your request. Please try again."})", true,
         QStringLiteral("Internal error; unable to process your request. Please try again."), K::api},
        {400, R"({"msg":42,"retMsg":"second choice"})", false, QStringLiteral("second choice"), K::network},
        // The venue's own "does not mean that the request was successful or failed".
        {400, R"({"code":"50004","msg":"Endpoint request timeout."})", true, QStringLiteral("Endpoint request timeout."),
         K::outcomeUnknown},
        {400, R"({"code":"50004","msg":"Endpoint request timeout."})", false, QStringLiteral("Endpoint request timeout."),
         K::api},
        {500, "<html><body>Bad gateway</body></html>", false, QStringLiteral("HTTP 500"), K::network},
        {502, "<html><body>Bad gateway</body></html>", true, QStringLiteral("HTTP 502"), K::outcomeUnknown},
        {403, "<html>WAF</html>", true, QStringLiteral("HTTP 403"), K::network},
        {404, R"(["msg"])", false, QStringLiteral("HTTP 404"), K::network},
        {399, R"({"msg":"not an error"})", true, std::nullopt, K::network},
        {200, R"({"code":-2019,"msg":"Margin is insufficient."})", true, std::nullopt, K::network},
    };
    for (const auto &c : cases) {
        const auto error = httpStatusError(c.status, c.body, c.write, {QStringLiteral("50004")});
        ASSERT_EQ(error.has_value(), c.text.has_value()) << c.status;
        if (error) {
            EXPECT_EQ(error->kind(), c.kind) << c.status << " " << c.body.constData();
            EXPECT_EQ(error->payload(), *c.text);
        }
    }
}

TEST(LiveRuntime, DataReturnsBodiesAndMapsFailures)
{
    LoopbackHttp http;
    auto rt = LiveRuntime::create(QStringLiteral("x"), fast());

    http.body = R"({"code":-2019,"msg":"Margin is insufficient."})";
    LiveRequest request = LiveRequest::get(http.url());
    request.method = "DELETE";
    request.headers = {{"X-MBX-APIKEY", "key"}};
    EXPECT_EQ(await(rt->data(request)), http.body); // a 200 venue error is the adapter's to read
    EXPECT_TRUE(http.request.startsWith("DELETE /x?signature=abc HTTP/1.1"));
    EXPECT_TRUE(http.request.contains("X-MBX-APIKEY: key"));

    http.status = 429;
    http.body = R"({"code":-1003,"msg":"Way too many requests"})";
    try {
        await(rt->data(LiveRequest::get(http.url())));
        FAIL() << "429 must throw";
    } catch (const ExchangeError &e) {
        EXPECT_EQ(e, ExchangeError::api(QStringLiteral("Way too many requests")));
    }
    // A code the adapter reads as an answer (a look-up's "no such order") comes back as it came;
    // any other code still throws.
    http.status = 400;
    http.body = R"({"code":-2013,"msg":"Order does not exist."})";
    LiveRequest lookup = LiveRequest::get(http.url());
    lookup.answerCodes = {QStringLiteral("-2013")};
    EXPECT_EQ(await(rt->data(lookup)), http.body);
    lookup.answerCodes = {QStringLiteral("-2011")};
    try {
        await(rt->data(lookup));
        FAIL() << "an answer not asked for must throw";
    } catch (const ExchangeError &e) {
        EXPECT_EQ(e, ExchangeError::api(QStringLiteral("Order does not exist.")));
    }
    http.status = 429;

    // A venue that keeps its error bodies on such statuses from the trader names the status only.
    LiveRequest plain = LiveRequest::get(http.url());
    plain.statusOnly = true;
    try {
        await(rt->data(plain));
        FAIL() << "429 must throw";
    } catch (const ExchangeError &e) {
        EXPECT_EQ(e, ExchangeError::network(QStringLiteral("HTTP 429")));
    }

    // A transport failure carries a fixed text, never the signed address.
    const quint16 port = http.server.serverPort();
    http.server.close();
    try {
        await(rt->data(LiveRequest::get(QUrl(QStringLiteral("http://127.0.0.1:%1/x?signature=secret").arg(port)))));
        FAIL() << "refused connection must throw";
    } catch (const ExchangeError &e) {
        EXPECT_EQ(e.kind(), ExchangeError::Kind::network);
        EXPECT_FALSE(e.payload().contains(QStringLiteral("secret")));
        EXPECT_FALSE(e.payload().contains(QStringLiteral("127.0.0.1")));
    }
}

TEST(LiveRuntime, AVenuesDocumentedStatusUnknownAnswersBeatItsCodes)
{
    // What a venue documents as "status unknown" (a status, or a message) leaves a write unknown
    // whatever code sits next to it; what it documents as a failure at a 5xx is a failure; a read
    // is never unknown. Everything else reads as before (a code is a refusal).
    using K = ExchangeError::Kind;
    WriteAnswers answers;
    answers.undecidedCodes = {QStringLiteral("-1007")};
    answers.undecidedStatuses = {504};
    answers.undecidedMessages = {QStringLiteral("Unknown error, please check your request or try again later.")};
    answers.failedMessages = {QStringLiteral("Service Unavailable.")};
    struct Case {
        const char *name;
        int status;
        QByteArray body;
        bool write;
        K kind;
        QString text;
    };
    const Case cases[] = {
        {"504 with a code", 504, R"({"code":109500,"msg":"Internal server error"})", true, K::outcomeUnknown,
         QStringLiteral("Internal server error")},
        {"504 with a page", 504, "<html>Gateway Time-out</html>", true, K::outcomeUnknown, QStringLiteral("HTTP 504")},
        {"504 on a read", 504, R"({"code":109500,"msg":"Internal server error"})", false, K::api,
         QStringLiteral("Internal server error")},
        {"unknown message with a code", 503, R"({"code":-1121,"msg":"Unknown error, please check your request or try again later."})",
         true, K::outcomeUnknown, QStringLiteral("Unknown error, please check your request or try again later.")},
        {"unknown message as text", 503, "Unknown error, please check your request or try again later.", true,
         K::outcomeUnknown, QStringLiteral("HTTP 503")},
        {"documented failure without a code", 503, R"({"msg":"Service Unavailable."})", true, K::network,
         QStringLiteral("Service Unavailable.")},
        {"documented failure as text", 503, "Service Unavailable.", true, K::network, QStringLiteral("Service Unavailable.")},
        {"documented failure with a code", 503, R"({"code":-1121,"msg":"Service Unavailable."})", true, K::api,
         QStringLiteral("Service Unavailable.")},
        {"undocumented 5xx", 503, R"({"msg":"Something else"})", true, K::outcomeUnknown, QStringLiteral("Something else")},
        {"undecided code at 400", 400, R"({"code":"-1007","msg":"Timeout"})", true, K::outcomeUnknown, QStringLiteral("Timeout")},
        {"other code at 503", 503, R"({"code":-2019,"msg":"Margin is insufficient."})", true, K::api,
         QStringLiteral("Margin is insufficient.")},
    };
    for (const auto &c : cases) {
        const auto error = httpStatusError(c.status, c.body, c.write, answers);
        ASSERT_TRUE(error.has_value()) << c.name;
        EXPECT_EQ(error->kind(), c.kind) << c.name;
        EXPECT_EQ(error->payload(), c.text) << c.name;
    }
    EXPECT_FALSE(httpStatusError(200, R"({"code":-1121,"msg":"Unknown error, please check your request or try again later."})",
                                 true, answers));

    // The request's own fields reach it: a write answered 504 is unknown, even for a venue that
    // names its error statuses alone, and even when its code is one the caller reads as an answer.
    LoopbackHttp http;
    auto rt = LiveRuntime::create(QStringLiteral("x"), fast());
    http.status = 504;
    http.body = R"({"code":109421,"msg":"The specified order does not exist"})";
    LiveRequest write = LiveRequest::get(http.url());
    write.method = "POST";
    write.undecidedStatuses = {504};
    write.statusOnly = true;
    write.secrets = {QStringLiteral("specified")};
    try {
        await(rt->data(write));
        FAIL() << "504 must throw";
    } catch (const ExchangeError &e) {
        EXPECT_EQ(e.kind(), K::outcomeUnknown);
        EXPECT_EQ(e.payload(), QStringLiteral("The *** order does not exist")) << "secrets masked";
    }
    http.status = 503;
    http.body = R"({"code":-1121,"msg":"Unknown error, please check your request or try again later."})";
    LiveRequest unknown = LiveRequest::get(http.url());
    unknown.method = "DELETE";
    unknown.undecidedMessages = answers.undecidedMessages;
    EXPECT_EQ(errorKindOf(rt, unknown), K::outcomeUnknown);
    http.body = "Service Unavailable.";
    unknown.failedMessages = answers.failedMessages;
    EXPECT_EQ(errorKindOf(rt, unknown), K::network);
}

TEST(LiveRuntime, PollRunsAgainAfterErrorsAndStopsOnDisconnect)
{
    auto rt = LiveRuntime::create(QStringLiteral("Binance idle"), fast());
    int runs = 0;
    rt->startPoll([&runs]() -> QCoro::Task<void> {
        ++runs;
        throw ExchangeError::network(QStringLiteral("down"));
        co_return;
    });
    EXPECT_EQ(runs, 1); // the first run starts at once
    ASSERT_TRUE(spinUntil([&] { return runs >= 4; }));
    EXPECT_EQ(rt->snapshot().status, QStringLiteral("Binance idle"));
    EXPECT_TRUE(rt->pollRunning());

    // A new poll replaces the old one.
    int second = 0;
    rt->startPoll([&second]() -> QCoro::Task<void> { ++second; co_return; });
    const int frozen = runs;
    ASSERT_TRUE(spinUntil([&] { return second >= 3; }));
    EXPECT_EQ(runs, frozen);

    rt->disconnectIO();
    const int stopped = second;
    waitPeriods(fast().poll);
    EXPECT_EQ(second, stopped);
    EXPECT_FALSE(rt->pollRunning());
}

TEST(LiveRuntime, PollEndsWhenTheRuntimeIsGone)
{
    int runs = 0;
    {
        auto rt = LiveRuntime::create(QStringLiteral("x"), fast());
        rt->startPoll([&runs]() -> QCoro::Task<void> { ++runs; co_return; });
    }
    waitPeriods(fast().poll);
    EXPECT_EQ(runs, 1);
}

TEST(LiveRuntime, ReconnectsToTheSameUrlAndRunsOnOpenAgain)
{
    LoopbackWs ws;
    auto rt = LiveRuntime::create(QStringLiteral("x"), fast());
    int opens = 0;
    std::vector<QByteArray> messages;
    rt->update([](EngineSnapshot &s) { s.connection = ConnectionState::connecting; });
    rt->startWS(ws.url(), opts(false, {}, [&] { ++opens; rt->sendText(QStringLiteral("sub")); },
                                [&](const QByteArray &m) { messages.push_back(m); }));
    ASSERT_TRUE(spinUntil([&] { return opens == 1 && ws.frames.size() == 1; }));
    EXPECT_EQ(rt->snapshot().connection, ConnectionState::connected);

    ws.last()->sendTextMessage(QStringLiteral(R"({"n":1})"));
    ASSERT_TRUE(spinUntil([&] { return messages.size() == 1; }));
    EXPECT_EQ(messages[0], QByteArray(R"({"n":1})"));

    ws.dropLast();
    ASSERT_TRUE(spinUntil([&] { return rt->snapshot().status == QStringLiteral("WS reconnecting"); }));
    EXPECT_EQ(rt->snapshot().connection, ConnectionState::connecting);
    ASSERT_TRUE(spinUntil([&] { return opens == 2 && ws.clients.size() == 2 && ws.frames.size() == 2; }));
    EXPECT_EQ(ws.urls[1], ws.urls[0]);
    EXPECT_EQ(ws.urls[1].query(), QStringLiteral("streams=a/b"));
    EXPECT_EQ(rt->snapshot().connection, ConnectionState::connected);
    EXPECT_EQ(rt->snapshot().status, QStringLiteral("WS reconnecting")); // the adapter rewrites it

    // Data flows again on the new socket.
    ws.last()->sendTextMessage(QStringLiteral(R"({"n":2})"));
    ASSERT_TRUE(spinUntil([&] { return messages.size() == 2; }));

    rt->disconnectIO();
    ASSERT_TRUE(spinUntil([&] { return ws.closeCodes.size() == 2; }));
    EXPECT_EQ(ws.closeCodes.back(), QWebSocketProtocol::CloseCodeGoingAway);
}

TEST(LiveRuntime, DisconnectDuringTheReconnectPauseOpensNothing)
{
    LoopbackWs ws;
    auto rt = LiveRuntime::create(QStringLiteral("x"), fast());
    rt->startWS(ws.url(), opts(false, {}));
    ASSERT_TRUE(spinUntil([&] { return ws.clients.size() == 1 && rt->socketOpen(); }));
    ws.dropLast();
    ASSERT_TRUE(spinUntil([&] { return rt->snapshot().status == QStringLiteral("WS reconnecting"); }));
    rt->disconnectIO();
    waitPeriods(fast().reconnect);
    EXPECT_EQ(ws.clients.size(), 1u);
}

TEST(LiveRuntime, RetriesAnUnreachableHostWithoutLimit)
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    auto rt = LiveRuntime::create(QStringLiteral("x"), {.poll = 10ms, .ping = 40ms, .reconnect = 20ms});
    rt->startWS(QUrl(QStringLiteral("ws://127.0.0.1:%1/stream").arg(port)), opts(false, {}));
    ASSERT_TRUE(spinUntil([&] { return rt->snapshot().status == QStringLiteral("WS reconnecting"); }));

    // The venue comes back on that port: the next attempt gets through.
    QWebSocketServer server(QStringLiteral("late"), QWebSocketServer::NonSecureMode);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, port));
    ASSERT_TRUE(spinUntil([&] { return rt->socketOpen(); }));
    EXPECT_EQ(rt->snapshot().connection, ConnectionState::connected);
    rt->disconnectIO();
}

// A host that takes the connection but never answers the handshake: with an open limit the
// socket counts as failed, shows the venue's reconnect text and is tried again.
TEST(LiveRuntime, AnOpenThatNeverCompletesIsRetriedAfterItsLimit)
{
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    std::vector<QTcpSocket *> held;
    QObject::connect(&silent, &QTcpServer::newConnection, &silent, [&] {
        while (auto *c = silent.nextPendingConnection())
            held.push_back(c);
    });
    auto rt = LiveRuntime::create(QStringLiteral("x"), {.poll = 10ms, .ping = 40ms, .reconnect = 20ms});
    LiveSocketOptions o = opts(false, {});
    o.openLimit = 60ms;
    o.reconnectStatus = QStringLiteral("Venue WS reconnecting");
    rt->startWS(QUrl(QStringLiteral("ws://127.0.0.1:%1/stream").arg(silent.serverPort())), std::move(o));
    ASSERT_TRUE(spinUntil([&] { return rt->snapshot().status == QStringLiteral("Venue WS reconnecting"); }));
    EXPECT_EQ(rt->snapshot().connection, ConnectionState::connecting);
    ASSERT_TRUE(spinUntil([&] { return held.size() >= 2; }));
    EXPECT_FALSE(rt->socketOpen());
    rt->disconnectIO();
}

TEST(LiveRuntime, SendsTheTextPingEveryPeriodAndNoneWhenEmpty)
{
    LoopbackWs ws;
    auto rt = LiveRuntime::create(QStringLiteral("x"), fast());
    rt->startWS(ws.url(), opts(false, QStringLiteral("ping")));
    ASSERT_TRUE(spinUntil([&] { return rt->socketOpen(); }));
    EXPECT_TRUE(ws.frames.empty()); // the first ping waits one period
    ASSERT_TRUE(spinUntil([&] { return ws.frames.size() >= 3; }));
    for (const auto &f : ws.frames)
        EXPECT_EQ(f, QStringLiteral("ping"));
    rt->disconnectIO();

    LoopbackWs quiet;
    auto silent = LiveRuntime::create(QStringLiteral("x"), fast());
    silent->startWS(quiet.url(), opts(false, {}));
    ASSERT_TRUE(spinUntil([&] { return silent->socketOpen(); }));
    waitPeriods(fast().ping);
    EXPECT_TRUE(quiet.frames.empty());
}

TEST(LiveRuntime, BinaryFramesAreInflatedOrDropped)
{
    LoopbackWs ws;
    auto rt = LiveRuntime::create(QStringLiteral("x"), fast());
    std::vector<QByteArray> got;
    rt->startWS(ws.url(), opts(true, {}, {}, [&](const QByteArray &m) { got.push_back(m); }));
    ASSERT_TRUE(spinUntil([&] { return rt->socketOpen() && ws.last(); }));
    const QByteArray json = R"({"dataType":"BTC-USDT@depth20","data":{}})";
    ws.last()->sendBinaryMessage(deflateWith(json, -MAX_WBITS));
    ws.last()->sendBinaryMessage(deflateWith(json, MAX_WBITS));
    ws.last()->sendBinaryMessage(deflateWith(json, 16 + MAX_WBITS));
    ws.last()->sendBinaryMessage(QByteArray("\xff\xfe\x80\x81", 4)); // neither inflates nor UTF-8
    ws.last()->sendBinaryMessage(QByteArray("Pong"));                 // plain UTF-8 passes as is
    ws.last()->sendTextMessage(QStringLiteral("end"));
    ASSERT_TRUE(spinUntil([&] { return !got.empty() && got.back() == "end"; }));
    EXPECT_EQ(got, (std::vector<QByteArray>{json, json, json, "Pong", "end"}));
    rt->disconnectIO();

    LoopbackWs plain;
    auto raw = LiveRuntime::create(QStringLiteral("x"), fast());
    std::vector<QByteArray> seen;
    raw->startWS(plain.url(), opts(false, {}, {}, [&](const QByteArray &m) { seen.push_back(m); }));
    ASSERT_TRUE(spinUntil([&] { return raw->socketOpen() && plain.last(); }));
    plain.last()->sendBinaryMessage(QByteArray(R"({"a":1})"));
    plain.last()->sendBinaryMessage(deflateWith(json, -MAX_WBITS)); // not inflated: not UTF-8
    plain.last()->sendTextMessage(QStringLiteral("end"));
    ASSERT_TRUE(spinUntil([&] { return !seen.empty() && seen.back() == "end"; }));
    EXPECT_EQ(seen, (std::vector<QByteArray>{R"({"a":1})", "end"}));
}

TEST(LiveRuntime, OpeningKeepsAnErrorStateUntilTheFirstFrame)
{
    LoopbackWs ws;
    auto rt = LiveRuntime::create(QStringLiteral("x"), fast());
    rt->update([](EngineSnapshot &s) { s.connection = ConnectionState::error; });
    rt->startWS(ws.url(), opts(false, {}));
    ASSERT_TRUE(spinUntil([&] { return rt->socketOpen() && ws.last(); }));
    EXPECT_EQ(rt->snapshot().connection, ConnectionState::error);
    ws.last()->sendTextMessage(QStringLiteral("{}"));
    ASSERT_TRUE(spinUntil([&] { return rt->snapshot().connection == ConnectionState::connected; }));
}

TEST(LiveRuntime, DroppingTheRuntimeClosesTheSocket)
{
    LoopbackWs ws;
    auto rt = LiveRuntime::create(QStringLiteral("x"), fast());
    rt->startWS(ws.url(), opts(false, QStringLiteral("ping")));
    ASSERT_TRUE(spinUntil([&] { return rt->socketOpen(); }));
    rt.reset();
    ASSERT_TRUE(spinUntil([&] { return ws.closeCodes.size() == 1; }));
    waitPeriods(fast().reconnect);
    EXPECT_EQ(ws.clients.size(), 1u); // no reconnect after the owner is gone
    EXPECT_TRUE(ws.frames.empty() || ws.frames.size() <= 2);
}

TEST(LiveRuntime, EachChannelHasItsOwnSocketPingAndReconnect)
{
    // A venue that routes its streams over two addresses: a failure on one channel reopens that
    // one only, with its own subscriptions, while the other keeps its socket.
    LoopbackWs a, b;
    auto rt = LiveRuntime::create(QStringLiteral("x"), fast());
    int opensA = 0, opensB = 0;
    std::vector<QByteArray> messages;
    const auto collect = [&](const QByteArray &m) { messages.push_back(m); };
    rt->startWS(a.url(QStringLiteral("/public/stream?streams=x")),
                opts(false, QStringLiteral("pa"), [&] { ++opensA; rt->sendText(QStringLiteral("subA"), 0); }, collect), 0);
    rt->startWS(b.url(QStringLiteral("/market/stream?streams=y")),
                opts(false, QStringLiteral("pb"), [&] { ++opensB; rt->sendText(QStringLiteral("subB"), 1); }, collect), 1);
    ASSERT_TRUE(spinUntil([&] { return rt->socketOpen(0) && rt->socketOpen(1); }, 30000));
    EXPECT_EQ(rt->socketUrl(1).path(), QStringLiteral("/market/stream"));
    // Each channel pings on its own socket.
    ASSERT_TRUE(spinUntil([&] {
        return std::count(a.frames.begin(), a.frames.end(), QStringLiteral("pa")) >= 2
               && std::count(b.frames.begin(), b.frames.end(), QStringLiteral("pb")) >= 2;
    }, 30000));
    EXPECT_EQ(std::count(a.frames.begin(), a.frames.end(), QStringLiteral("pb")), 0);
    EXPECT_EQ(std::count(b.frames.begin(), b.frames.end(), QStringLiteral("pa")), 0);

    a.dropLast();
    // The resubscription is on its way once onOpen ran: wait until the server has read it.
    ASSERT_TRUE(spinUntil([&] {
        return opensA == 2 && a.clients.size() == 2 && rt->socketOpen(0)
               && std::count(a.frames.begin(), a.frames.end(), QStringLiteral("subA")) >= 2;
    }, 30000));
    EXPECT_EQ(a.urls[1], a.urls[0]);
    EXPECT_EQ(std::count(a.frames.begin(), a.frames.end(), QStringLiteral("subA")), 2);
    EXPECT_EQ(opensB, 1);
    EXPECT_EQ(b.clients.size(), 1u);
    EXPECT_TRUE(b.closeCodes.empty());
    EXPECT_EQ(std::count(b.frames.begin(), b.frames.end(), QStringLiteral("subB")), 1);

    // Both still deliver.
    a.last()->sendTextMessage(QStringLiteral("fromA"));
    b.last()->sendTextMessage(QStringLiteral("fromB"));
    ASSERT_TRUE(spinUntil([&] { return messages.size() == 2; }, 30000));

    rt->disconnectIO();
    ASSERT_TRUE(spinUntil([&] { return a.closeCodes.size() == 2 && b.closeCodes.size() == 1; }, 30000));
    EXPECT_EQ(a.closeCodes.back(), QWebSocketProtocol::CloseCodeGoingAway);
    EXPECT_EQ(b.closeCodes.back(), QWebSocketProtocol::CloseCodeGoingAway);
    EXPECT_FALSE(rt->socketOpen(0) || rt->socketOpen(1));
}
