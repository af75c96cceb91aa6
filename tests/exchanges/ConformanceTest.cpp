// What every live adapter promises the desk model, checked against each venue's fake: the idle
// snapshot, the public connect, the status texts, the close code 1001 on disconnect, the
// trade-id prefix and the 250-trade cap.
//
// One row per venue. A row names the venue, its trade-id prefix and how to build its fixture:
// the fake's loopback hosts, the fake scripted for a public connect, and trades pushed on the
// fake's stream. Adding a venue is adding a fixture class and a row.
//
// The adapters come from the factory, as the desk gets them. Only the disconnect check builds its
// adapter directly, with a reconnect pause of milliseconds, so that waiting a few pauses shows
// the closed stream is not reopened.

#include "exchanges/BinanceLiveExchange.h"
#include "exchanges/BingXLiveExchange.h"
#include "exchanges/BitgetLiveExchange.h"
#include "exchanges/BybitLiveExchange.h"
#include "exchanges/ExchangeFactory.h"
#include "exchanges/OKXLiveExchange.h"
#include "fakes/FakeBinance.h"
#include "fakes/FakeBingX.h"
#include "fakes/FakeBitget.h"
#include "fakes/FakeBybit.h"
#include "fakes/FakeOKX.h"
#include "fakes/FakeWsServer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

using namespace vellandor;
using namespace vellandor::test;
using namespace std::chrono_literals;

namespace {

// Short periods so the poll and reconnects run in milliseconds.
LivePeriods fastPeriods()
{
    LivePeriods p;
    p.poll = 50ms;
    p.ping = 60s;
    p.reconnect = 50ms;
    return p;
}

BybitTimings fastBybitTimings()
{
    BybitTimings t;
    t.poll = 50ms;
    t.ping = 60s;
    t.reconnect = 50ms;
    return t;
}

class VenueFixture {
public:
    virtual ~VenueFixture() = default;
    // The fake's loopback hosts.
    virtual VenueEndpoints endpoints() const = 0;
    // A new, unconnected adapter on the fake's hosts with millisecond poll and reconnect pauses.
    virtual ExchangePtr makeFastAdapter() = 0;
    // Scripts the fake so that a connect without credentials succeeds.
    virtual void scriptPublicConnect() = 0;
    // Pushes trades with the numeric ids first .. first + count - 1, oldest first, on the stream.
    virtual void pushTrades(int first, int count) = 0;
    // The fake's stream server.
    virtual FakeWsServer &stream() = 0;
    // True once the adapter's stream is ready to receive pushed trades.
    virtual bool streamReady() { return stream().connectionCount() > 0; }
    // Sockets one public connect opens (a venue routing its streams by category needs more).
    virtual int streamSockets() const { return 1; }
};

struct VenueRow {
    ExchangeID venue;
    QString tradePrefix;
    std::function<std::unique_ptr<VenueFixture>()> make;
};

// ---- BingX ----

class BingXFixture : public VenueFixture {
public:
    VenueEndpoints endpoints() const override { return fake.endpoints(); }
    ExchangePtr makeFastAdapter() override { return BingXLiveExchange::create(fake.endpoints(), fastPeriods()); }
    void scriptPublicConnect() override { fake.scriptPublic(); }
    void pushTrades(int first, int count) override
    {
        // In frames of up to 50 trades, gzip-compressed as the venue sends them.
        for (int done = 0; done < count; done += 50)
            fake.pushGzip(FakeBingX::tradeMessage(first + done, std::min(50, count - done)));
    }
    FakeWsServer &stream() override { return fake.ws; }
    // The three subscriptions have arrived.
    bool streamReady() override { return fake.ws.connectionCount() > 0 && fake.ws.received().size() >= 3; }

private:
    FakeBingX fake;
};

// ---- Binance ----

class BinanceFixture : public VenueFixture {
public:
    VenueEndpoints endpoints() const override { return fake.endpoints(); }
    ExchangePtr makeFastAdapter() override { return std::make_shared<BinanceLiveExchange>(fake.endpoints(), fastPeriods()); }
    void scriptPublicConnect() override {} // the fake's standing replies serve a public connect
    void pushTrades(int first, int count) override
    {
        for (int id = first; id < first + count; ++id)
            fake.stream.sendText(FakeBinance::marketRoute,
                                 FakeBinance::tradeFrame(id, QStringLiteral("65000.5"), QStringLiteral("0.01"), false));
    }
    FakeWsServer &stream() override { return fake.stream; }
    // Mainnet: the book on the "/public" route, trades, ticker and mark price on "/market".
    bool streamReady() override
    {
        return fake.stream.connectionCount(FakeBinance::publicRoute) == 1
               && fake.stream.connectionCount(FakeBinance::marketRoute) == 1;
    }
    int streamSockets() const override { return 2; }

private:
    FakeBinance fake;
};

// ---- Bitget ----

class BitgetFixture : public VenueFixture {
public:
    VenueEndpoints endpoints() const override { return fake.endpoints(); }
    ExchangePtr makeFastAdapter() override { return std::make_shared<BitgetLiveExchange>(fake.endpoints(), fastPeriods()); }
    void scriptPublicConnect() override {} // the fake's standing replies serve a public connect
    void pushTrades(int first, int count) override
    {
        for (int done = 0; done < count; done += 50) {
            FakeBitget::Json rows = FakeBitget::Json::array();
            for (int id = first + done; id < first + std::min(count, done + 50); ++id)
                rows.push_back({{"tradeId", std::to_string(id)},
                                {"price", "65000.5"},
                                {"size", "0.01"},
                                {"side", "buy"},
                                {"ts", std::to_string(1'700'000'000'000LL + id)}});
            fake.pushTrades(rows);
        }
    }
    FakeWsServer &stream() override { return fake.ws; }
    // The subscription has arrived.
    bool streamReady() override { return fake.ws.connectionCount() > 0 && !fake.streamFramesWithoutPings().isEmpty(); }

private:
    FakeBitget fake;
};

// ---- OKX ----

class OKXFixture : public VenueFixture {
public:
    VenueEndpoints endpoints() const override { return fake.endpoints(); }
    ExchangePtr makeFastAdapter() override { return std::make_shared<OKXLiveExchange>(fake.endpoints(), fastPeriods()); }
    void scriptPublicConnect() override {} // the fake's standing replies serve a public connect
    void pushTrades(int first, int count) override
    {
        for (int done = 0; done < count; done += 50) {
            FakeOKX::Json rows = FakeOKX::Json::array();
            for (int id = first + done; id < first + std::min(count, done + 50); ++id)
                rows.push_back({{"instId", "BTC-USDT-SWAP"},
                                {"tradeId", std::to_string(id)},
                                {"px", "65000.5"},
                                {"sz", "1"},
                                {"side", "buy"},
                                {"ts", std::to_string(1'700'000'000'000LL + id)}});
            fake.push(QStringLiteral("trades"), rows);
        }
    }
    FakeWsServer &stream() override { return fake.ws; }
    // The subscription has arrived.
    bool streamReady() override { return fake.ws.connectionCount() > 0 && !fake.subscriptions().isEmpty(); }

private:
    FakeOKX fake;
};

// ---- Bybit ----

class BybitFixture : public VenueFixture {
public:
    VenueEndpoints endpoints() const override { return fake.endpoints(); }
    ExchangePtr makeFastAdapter() override
    {
        return std::make_shared<BybitLiveExchange>(fake.endpoints(), fastBybitTimings());
    }
    void scriptPublicConnect() override {} // the fake's standing replies serve a public connect
    void pushTrades(int first, int count) override
    {
        for (int done = 0; done < count; done += 50) {
            FakeBybit::json rows = FakeBybit::json::array();
            for (int id = first + done; id < first + std::min(count, done + 50); ++id)
                rows.push_back({{"T", 1'700'000'000'000LL + id},
                                {"s", "BTCUSDT"},
                                {"S", "Buy"},
                                {"v", "0.01"},
                                {"p", "65000.5"},
                                {"i", std::to_string(id)}});
            fake.push(FakeBybit::tradeMessage(QStringLiteral("BTCUSDT"), rows));
        }
    }
    FakeWsServer &stream() override { return fake.ws; }
    // The subscription has arrived.
    bool streamReady() override { return fake.ws.connectionCount() > 0 && !fake.subscriptions().empty(); }

private:
    FakeBybit fake;
};

std::vector<VenueRow> venueRows()
{
    return {
        {ExchangeID::binance, QStringLiteral("bn-"), [] { return std::make_unique<BinanceFixture>(); }},
        {ExchangeID::okx, QStringLiteral("ok-"), [] { return std::make_unique<OKXFixture>(); }},
        {ExchangeID::bybit, QStringLiteral("bb-"), [] { return std::make_unique<BybitFixture>(); }},
        {ExchangeID::bitget, QStringLiteral("bg-"), [] { return std::make_unique<BitgetFixture>(); }},
        {ExchangeID::bingx, QStringLiteral("bx-"), [] { return std::make_unique<BingXFixture>(); }},
    };
}

// Failures name the venue rather than dumping the row's bytes.
void PrintTo(const VenueRow &row, std::ostream *os) { *os << displayName(row.venue).toStdString(); }

class Conformance : public ::testing::TestWithParam<VenueRow> {
protected:
    void SetUp() override
    {
        fixture = GetParam().make();
        adapter = ExchangeFactory::liveAdapter(GetParam().venue, fixture->endpoints());
        ASSERT_TRUE(adapter);
    }
    void TearDown() override
    {
        if (adapter)
            await(adapter->disconnect());
        adapter.reset();
        spinFor(20);
    }
    EngineSnapshot snap() { return await(adapter->snapshot()); }
    QString name() const { return displayName(GetParam().venue); }
    void connectPublic()
    {
        fixture->scriptPublicConnect();
        await(adapter->connect(QStringLiteral("BTCUSDT"), std::nullopt));
        ASSERT_TRUE(spinUntil([&] { return fixture->streamReady(); }));
    }

    std::unique_ptr<VenueFixture> fixture;
    ExchangePtr adapter;
};

} // namespace

TEST_P(Conformance, BuiltAdapterIsIdle)
{
    const Date now = SystemClock().now();
    EXPECT_EQ(adapter->id(), GetParam().venue);
    EXPECT_TRUE(adapter->supportsLive());
    const EngineSnapshot s = snap();
    EXPECT_EQ(s.connection, ConnectionState::disconnected);
    EXPECT_EQ(s.status, name() + QStringLiteral(" idle"));
    EXPECT_EQ(s.ticker.last, 0);
    EXPECT_DOUBLE_EQ(s.ticker.funding, 0.0001);
    EXPECT_NEAR(s.ticker.nextFunding, now + 28800, 5);
    EXPECT_TRUE(s.book.bids.empty() && s.book.asks.empty());
    EXPECT_TRUE(s.trades.empty() && s.positions.empty() && s.orders.empty() && s.fills.empty());
    EXPECT_EQ(s.balance, Balance{});
    EXPECT_EQ(fixture->stream().totalConnections(), 0);
    // Reading resets nothing.
    EXPECT_EQ(snap().status, s.status);
}

TEST_P(Conformance, PublicConnectAndDisconnectWithCloseCode1001)
{
    adapter = fixture->makeFastAdapter();
    connectPublic();
    EngineSnapshot s = snap();
    EXPECT_EQ(s.connection, ConnectionState::connected);
    EXPECT_EQ(s.status, name() + QStringLiteral(" public"));

    await(adapter->disconnect());
    s = snap();
    EXPECT_EQ(s.connection, ConnectionState::disconnected);
    EXPECT_EQ(s.status, name() + QStringLiteral(" disconnected"));
    const int sockets = fixture->streamSockets();
    ASSERT_TRUE(spinUntil([&] { return fixture->stream().closeCodes().size() == sockets; }, 30000));
    for (int code : fixture->stream().closeCodes())
        EXPECT_EQ(code, 1001);
    spinFor(150); // several reconnect periods: a disconnected adapter stays closed
    EXPECT_EQ(fixture->stream().connectionCount(), 0);
    EXPECT_EQ(fixture->stream().totalConnections(), sockets);
}

TEST_P(Conformance, TradeIdsCarryTheVenuePrefixAndTheTapeKeepsTheNewest250)
{
    connectPublic();
    EXPECT_EQ(snap().status, name() + QStringLiteral(" public"));
    const QString prefix = GetParam().tradePrefix;
    fixture->pushTrades(1000, 260);
    ASSERT_TRUE(spinUntil([&] {
        const auto t = snap().trades;
        return !t.empty() && t.back().id == prefix + QStringLiteral("1259");
    }));
    const auto trades = snap().trades;
    ASSERT_EQ(trades.size(), 250u);
    EXPECT_EQ(trades.front().id, prefix + QStringLiteral("1010")); // the oldest ten are gone
    for (std::size_t i = 0; i < trades.size(); ++i)
        EXPECT_EQ(trades[i].id, prefix + QString::number(1010 + int(i)));
}

INSTANTIATE_TEST_SUITE_P(Venues, Conformance, ::testing::ValuesIn(venueRows()),
                         [](const ::testing::TestParamInfo<VenueRow> &info) {
                             return displayName(info.param.venue).toStdString();
                         });
