#include "platform/WebSocketClient.h"

#include "fakes/FakeWsServer.h"
#include "models/ExchangeError.h"
#include "TestSupport.h"

#include <QHostAddress>
#include <QTcpServer>
#include <gtest/gtest.h>

using namespace vellandor;
using namespace vellandor::test;
using namespace std::chrono_literals;

TEST(WebSocketClient, RoundTripCompressedFramesAndCloseCode)
{
    FakeWsServer server;
    server.setAutoReply([](const QString &text) -> std::optional<QString> {
        if (text == QStringLiteral("ping"))
            return QStringLiteral("pong");
        return std::nullopt;
    });
    WebSocketClient client;
    QUrl url = server.url(QStringLiteral("/stream"));
    url.setQuery(QStringLiteral("streams=btcusdt@depth20@100ms/btcusdt@aggTrade"));
    test::await(client.open(url, 30000ms));
    ASSERT_TRUE(client.isOpen());
    ASSERT_TRUE(spinUntil([&] { return server.connectionCount() == 1; }));
    EXPECT_EQ(server.openedUrls().front().path(), QStringLiteral("/stream"));
    EXPECT_EQ(server.openedUrls().front().query(), QStringLiteral("streams=btcusdt@depth20@100ms/btcusdt@aggTrade"));

    client.sendText(QStringLiteral("ping"));
    auto pong = test::await(client.next());
    ASSERT_TRUE(pong.has_value());
    EXPECT_FALSE(pong->binary);
    EXPECT_EQ(pong->text(), QStringLiteral("pong"));
    EXPECT_EQ(server.received(), QList<QString>{QStringLiteral("ping")});

    const QByteArray payload = R"({"arg":{"channel":"books5"},"data":[1,2,3]})";
    server.sendBinary(FakeWsServer::deflateRaw(payload));
    server.sendBinary(FakeWsServer::zlibCompress(payload));
    server.sendBinary(FakeWsServer::gzipCompress(payload));
    for (int i = 0; i < 3; ++i) {
        auto m = test::await(client.next());
        ASSERT_TRUE(m.has_value());
        EXPECT_TRUE(m->binary);
        EXPECT_EQ(WebSocketClient::inflate(m->data), std::optional<QByteArray>(payload)) << i;
    }
    EXPECT_EQ(WebSocketClient::inflate("not compressed at all"), std::nullopt);
    // A compression bomb (a few kilobytes that inflate past the cap) is refused, not expanded.
    const QByteArray bomb = FakeWsServer::deflateRaw(QByteArray(WebSocketClient::maxInflated + 1, ' '));
    EXPECT_LT(bomb.size(), 1024 * 1024);
    EXPECT_EQ(WebSocketClient::inflate(bomb), std::nullopt);
    EXPECT_EQ(WebSocketClient::inflate(FakeWsServer::gzipCompress(QByteArray(WebSocketClient::maxInflated + 1, ' '))),
              std::nullopt);

    client.close();
    ASSERT_TRUE(spinUntil([&] { return server.closeCodes().size() == 1; }));
    EXPECT_EQ(server.closeCodes().front(), 1001);
    EXPECT_EQ(test::await(client.next()), std::nullopt);
}

TEST(WebSocketClient, ServerDropEndsTheReaderAndFailuresAreFixedTexts)
{
    FakeWsServer server;
    WebSocketClient client;
    test::await(client.open(server.url(), 30000ms));
    ASSERT_TRUE(spinUntil([&] { return server.connectionCount() == 1; }));
    bool ended = false;
    detach(
        [&]() -> QCoro::Task<void> {
            while (co_await client.next()) {
            }
            ended = true;
        },
        {});
    server.drop();
    EXPECT_TRUE(spinUntil([&] { return ended; }));

    quint16 freePort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        freePort = probe.serverPort();
    }
    try {
        test::await(client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/x?sign=secret").arg(freePort)), 2000ms));
        FAIL() << "open should fail";
    } catch (const ExchangeError &e) {
        EXPECT_EQ(e.description(), QStringLiteral("WebSocket connect failed"));
    }

    // A cancelled reader returns nothing.
    test::await(client.open(server.url(), 30000ms));
    auto token = makeToken();
    std::optional<std::optional<WebSocketClient::Message>> got;
    detach([&]() -> QCoro::Task<void> { got = co_await client.next(token); }, {});
    drainEvents();
    EXPECT_FALSE(got.has_value());
    token->cancel();
    ASSERT_TRUE(spinUntil([&] { return got.has_value(); }));
    EXPECT_EQ(*got, std::nullopt);
}
