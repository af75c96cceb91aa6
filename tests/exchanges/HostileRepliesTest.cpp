// Replies no venue sends but anyone on the wire could: nesting deep enough to exhaust the stack
// of a recursive copy, and figures at the edges of a double. Every reader refuses or tames them;
// none crashes the desk or lets a figure that is not finite through.

#include "exchanges/binance/BinanceWire.h"
#include "exchanges/bingx/BingXWire.h"
#include "exchanges/bitget/BitgetWire.h"
#include "exchanges/bybit/BybitWire.h"
#include "exchanges/LiveRuntime.h"
#include "exchanges/okx/OKXWire.h"
#include "models/ArbRecords.h"
#include "services/arb/ArbFeedHub.h"
#include "services/arb/ArbPublicServing.h"
#include "services/LiveCrypto.h"
#include "services/PublicRest.h"
#include "services/TickerBook.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

using namespace vellandor;
using Json = LiveCrypto::Json;

namespace {

constexpr int deep = 200'000;

// Arrays in arrays, objects in objects, and an ordinary reply shape with the nesting one level
// inside its first data row, where readers copy or walk rows.
QByteArray deepArrays() { return QByteArray(deep, '[') + QByteArray(deep, ']'); }
QByteArray deepObjects()
{
    QByteArray out;
    out.reserve(deep * 6 + 1);
    for (int i = 0; i < deep; ++i)
        out += "{\"a\":";
    out += '1';
    out += QByteArray(deep, '}');
    return out;
}
QByteArray deepInData()
{
    return R"({"code":"0","retCode":0,"arg":{"channel":"tickers","instId":"BTC-USDT-SWAP"},)"
           R"("topic":"tickers.BTCUSDT","stream":"btcusdt@ticker","action":"snapshot","dataType":"BTC-USDT@ticker",)"
           R"("data":[{"instId":"BTC-USDT-SWAP","last":"1","x":)"
        + deepArrays() + "}]}";
}

bool isDecodingError(const std::function<void()> &read)
{
    try {
        read();
    } catch (const ExchangeError &e) {
        return e.kind() == ExchangeError::Kind::decoding;
    }
    return false;
}

} // namespace

TEST(HostileReplies, DeepNestingIsRefusedBeforeAnyReaderWalksIt)
{
    const struct Body {
        const char *name;
        QByteArray bytes;
    } bodies[] = {{"arrays", deepArrays()}, {"objects", deepObjects()}, {"inside a data row", deepInData()}};

    const struct Reader {
        const char *name;
        std::function<void(const QByteArray &)> read;
    } restReaders[] = {
        {"Binance", [](const QByteArray &b) { binance::replyObject(b); }},
        {"Bybit", [](const QByteArray &b) { bybit::checkReply(200, b); }},
        {"OKX, Bitget and the fetchers' shared reader",
         [](const QByteArray &b) {
             if (!LiveCrypto::parse(b))
                 throw ExchangeError::decoding();
         }},
        {"Bitget", [](const QByteArray &b) { bitget::replyObject(b); }},
        {"BingX", [](const QByteArray &b) { bingx::checkReply(b); }},
        {"public fetchers", [](const QByteArray &b) { PublicRest::parseAs(b, PublicRest::Kind::object); }},
        {"arbitrage quotes", [](const QByteArray &b) { ArbHTTP::parse(b, ArbHTTP::Kind::object); }},
    };
    for (const Body &body : bodies) {
        SCOPED_TRACE(body.name);
        for (const Reader &reader : restReaders)
            EXPECT_TRUE(isDecodingError([&] { reader.read(body.bytes); })) << reader.name;

        // A refused error body still gives the status's own text.
        const auto status = httpStatusError(502, body.bytes);
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, ExchangeError::network(QStringLiteral("HTTP 502")));

        // Stream frames of that depth read as nothing, like any unreadable frame.
        const binance::StreamUpdate b = binance::parseStream(body.bytes, 0);
        EXPECT_FALSE(b.book || b.ticker || b.mark || b.trade);
        EXPECT_EQ(bitget::parseStream(body.bytes, 0).kind, bitget::StreamUpdate::Kind::none);
        EXPECT_EQ(bingx::readStream(QString::fromUtf8(body.bytes), 0).kind, bingx::StreamMessage::Kind::ignored);
    }
}

TEST(HostileReplies, DepthLimitCountsBracketsOutsideStringsOnly)
{
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(LiveCrypto::parse(QByteArray::fromStdString(nested(LiveCrypto::maxDepth))));
    EXPECT_FALSE(LiveCrypto::parse(QByteArray::fromStdString(nested(LiveCrypto::maxDepth + 1))));
    // Brackets and escaped quotes inside strings are text, not nesting.
    const std::string text = R"({"note":"[[[[{{{{\"[[[[","rows":[["1","2"]]})";
    const std::string many = "[\"" + std::string(1000, '[') + "\"]";
    EXPECT_TRUE(LiveCrypto::parse(QByteArray::fromStdString(text)));
    EXPECT_TRUE(LiveCrypto::parse(QByteArray::fromStdString(many)));
    EXPECT_TRUE(LiveCrypto::withinDepth(many, 1));
    EXPECT_FALSE(LiveCrypto::withinDepth("[[", 1));
}

// A 24 h change from an open that is all but zero, and quotes near the largest double: nothing
// that reaches the desk is infinite or NaN.
TEST(HostileReplies, ExtremeFiguresNeverBecomeInfinite)
{
    const char *opens[] = {R"(1e-310)", R"("1e-310")", R"(5e-324)", R"(1e-300)"};
    const char *lasts[] = {R"("100")", R"("1e308")"};
    for (const char *open : opens) {
        for (const char *last : lasts) {
            const std::string o = open, l = last;
            SCOPED_TRACE("open " + o + ", last " + l);
            const auto finiteTicker = [](const Ticker &t) {
                return std::isfinite(t.change24h) && std::isfinite(t.last);
            };

            EngineSnapshot s;
            okx::applyPublic(s, Json::object(), Json::parse(R"({"last":)" + l + R"(,"open24h":)" + o + "}"),
                             Json::object(), Json::object(), 0.01);
            EXPECT_TRUE(finiteTicker(s.ticker)) << "OKX poll " << s.ticker.change24h;
            s = {};
            okx::applyStream(s, QStringLiteral("tickers"), Json::parse(R"({"last":)" + l + R"(,"open24h":)" + o + "}"),
                             0, 0.01);
            EXPECT_TRUE(finiteTicker(s.ticker)) << "OKX stream " << s.ticker.change24h;
            s = {};
            bitget::applyPublic(s, Json::object(),
                                Json::parse(R"({"data":[{"lastPr":)" + l + R"(,"open24h":)" + o + "}]}"));
            EXPECT_TRUE(finiteTicker(s.ticker)) << "Bitget poll " << s.ticker.change24h;
            Ticker t;
            bingx::mergeStreamTicker(t, Json::parse(R"({"c":)" + l + R"(,"o":)" + o + "}"));
            EXPECT_TRUE(finiteTicker(t)) << "BingX stream " << t.change24h;
            s = {};
            binance::applyPublic(s, Json::object(), Json::object(),
                                 Json::parse(R"({"lastPrice":)" + l + R"(,"openPrice":)" + o + "}"));
            EXPECT_TRUE(finiteTicker(s.ticker)) << "Binance poll " << s.ticker.change24h;

            const auto okxQuote = TickerBook::readSingle(
                ExchangeID::okx, Json::parse(R"({"data":[{"last":)" + l + R"(,"open24h":)" + o + "}]}"));
            ASSERT_TRUE(okxQuote);
            EXPECT_TRUE(std::isfinite(okxQuote->change24h)) << "OKX watch quote";
            const auto bingxQuote = TickerBook::readSingle(
                ExchangeID::bingx, Json::parse(R"({"data":{"lastPrice":)" + l + R"(,"openPrice":)" + o + "}}"));
            ASSERT_TRUE(bingxQuote);
            EXPECT_TRUE(std::isfinite(bingxQuote->change24h)) << "BingX watch quote";
            for (const ExchangeID venue : {ExchangeID::okx, ExchangeID::bingx}) {
                const Json ticker = Json::parse(R"({"last":)" + l + R"(,"open24h":)" + o + R"(,"lastPrice":)" + l
                                                + R"(,"openPrice":)" + o + "}");
                const auto book = TickerBook::readBook(venue, Json::object(), ticker, 0);
                EXPECT_TRUE(finiteTicker(book.ticker)) << "book fetcher of " << displayName(venue).toStdString();
            }
        }
    }

    // Mids and basis of quotes near the largest double.
    const double huge = 1.7e308;
    OrderBook book;
    book.bids = {{huge, 1}};
    book.asks = {{huge, 1}};
    EXPECT_DOUBLE_EQ(book.mid(), huge);
    const ArbSpotQuote spot{QStringLiteral("BTCUSDT"), huge, huge, 0, 0};
    EXPECT_DOUBLE_EQ(spot.mid(), huge);
    const ArbSpotQuote tiny{QStringLiteral("BTCUSDT"), 1e-300, 1e-300, 0, 0};
    const ArbPerpQuote perp{QStringLiteral("BTCUSDT"), 1e308, 0, 0, 0.0001, std::nullopt, 0};
    for (const ArbSpotQuote *quote : {&spot, &tiny}) {
        const ArbMatrixCell cell = ArbFeedHub::makeCell(ExchangeID::okx, QStringLiteral("BTCUSDT"), &perp, quote, 0);
        EXPECT_TRUE(std::isfinite(cell.basisBps)) << cell.basisBps;
        EXPECT_TRUE(std::isfinite(cell.spotMid));
    }
    // A plain ratio stays exact.
    EXPECT_DOUBLE_EQ(LiveCrypto::changeRatio(110, 100).value_or(0), 0.1);
    EXPECT_FALSE(LiveCrypto::changeRatio(100, 5e-324));
    EXPECT_FALSE(LiveCrypto::changeRatio(100, 0));
}
