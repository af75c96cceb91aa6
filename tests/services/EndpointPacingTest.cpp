// The shared pacing of rate-limited venue endpoints: which endpoints it limits, that turns are
// kept per endpoint (host, port and path), and that a read stamped before its wait leaves with a
// stamp moved on by the wait.

#include "services/EndpointPacing.h"
#include "TestSupport.h"

#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace vellandor;
using namespace vellandor::test;
using namespace std::chrono_literals;

TEST(EndpointPacing, LimitsBingXPublicMarketReadsOnly)
{
    struct Case {
        const char *path;
        bool limited;
    };
    const Case cases[] = {
        {"/openApi/swap/v2/quote/depth", true},
        {"/openApi/swap/v2/quote/trades", true},
        {"/openApi/swap/v2/quote/premiumIndex", true},
        {"/openApi/swap/v2/quote/ticker", true},
        {"/openApi/swap/v3/quote/klines", true},
        {"/openApi/swap/v2/quote/contracts", true},
        {"/openApi/spot/v1/ticker/24hr", true},
        // BingX's signed account calls, and other venues' public reads, are not paced here.
        {"/openApi/swap/v2/user/balance", false},
        {"/openApi/swap/v2/trade/order", false},
        {"/openApi/swap/v2/quote/depth/", false},
        {"/fapi/v1/depth", false},
        {"/api/v5/market/books", false},
        {"/v5/market/tickers", false},
        {"/api/v2/mix/market/merge-depth", false},
    };
    for (const Case &c : cases) {
        const auto interval = EndpointPacing::documentedInterval(QString::fromLatin1(c.path));
        EXPECT_EQ(interval.has_value(), c.limited) << c.path;
        if (interval) {
            EXPECT_EQ(*interval, 1000ms) << c.path;
        }
    }
}

namespace {

// The address a read of `url` leaves with.
QString sent(EndpointPacing &pacing, const QUrl &url) { return await(pacing.paced(url, {})).toString(); }

} // namespace

TEST(EndpointPacing, TurnsAreKeptPerEndpointAndAWaitMovesTheStampOn)
{
    EndpointPacing pacing;
    const QUrl first(QStringLiteral("http://127.0.0.1:7001/openApi/swap/v2/quote/ticker?symbol=BTC-USDT&timestamp=1000"));
    // The first read of an endpoint leaves at once, exactly as built.
    EXPECT_EQ(sent(pacing, first), first.toString());
    // Another path, another port, another host: each has its own turn.
    for (const char *other : {"http://127.0.0.1:7001/openApi/swap/v2/quote/depth?symbol=BTC-USDT&timestamp=1000",
                              "http://127.0.0.1:7002/openApi/swap/v2/quote/ticker?symbol=BTC-USDT&timestamp=1000",
                              "http://localhost:7001/openApi/swap/v2/quote/ticker?symbol=BTC-USDT&timestamp=1000"}) {
        const QUrl url{QString::fromLatin1(other)};
        EXPECT_EQ(sent(pacing, url), url.toString()) << other;
    }
    // An endpoint without a limit never waits, however often it is read.
    const QUrl unlimited(QStringLiteral("http://127.0.0.1:7001/fapi/v1/depth?symbol=BTCUSDT&timestamp=1000"));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(sent(pacing, unlimited), unlimited.toString());

    // The second read of the same endpoint waits its turn; its stamp is moved on by the wait and
    // the rest of the query leaves as built.
    QElapsedTimer waited;
    waited.start();
    const QUrl second = await(pacing.paced(
        QUrl(QStringLiteral("http://127.0.0.1:7001/openApi/swap/v2/quote/ticker?symbol=A%2BB&timestamp=1000&x=1")), {}));
    const qint64 elapsed = waited.elapsed();
    EXPECT_GE(elapsed, 900);
    const QUrlQuery query(second);
    const qint64 stamp = query.queryItemValue(QStringLiteral("timestamp")).toLongLong();
    EXPECT_GE(stamp, 1000 + 900);
    EXPECT_LE(stamp, 1000 + elapsed);
    EXPECT_EQ(second.query(QUrl::FullyEncoded),
              QStringLiteral("symbol=A%2BB&timestamp=%1&x=1").arg(stamp));
    EXPECT_EQ(second.path(), QStringLiteral("/openApi/swap/v2/quote/ticker"));
}
