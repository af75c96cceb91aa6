// The adapter factory: a fresh, idle adapter of the right class per call, talking to the hosts it
// was given (the venue's real hosts when none are given). One row per venue.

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
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

using namespace vellandor;
using namespace vellandor::test;

namespace {

// Sockets one public connect opens: Binance's mainnet streams come on two routed connections.
int streamSockets(ExchangeID venue) { return venue == ExchangeID::binance ? 2 : 1; }

// One venue's fake, seen the same way for every venue.
class LoopbackVenue {
public:
    virtual ~LoopbackVenue() = default;
    virtual VenueEndpoints endpoints() const = 0;
    // Scripts the fake so that a connect without credentials succeeds.
    virtual void scriptPublic() {}
    virtual int restRequests() const = 0;
    virtual FakeWsServer &stream() = 0;
};

template <typename Fake> class Loopback : public LoopbackVenue {
public:
    using RestOf = std::function<const FakeHttpServer &(const Fake &)>;
    using StreamOf = std::function<FakeWsServer &(Fake &)>;
    Loopback(RestOf rest, StreamOf stream, std::function<void(Fake &)> script = {})
        : m_rest(std::move(rest)), m_stream(std::move(stream)), m_script(std::move(script))
    {
    }
    VenueEndpoints endpoints() const override { return fake.endpoints(); }
    void scriptPublic() override
    {
        if (m_script)
            m_script(fake);
    }
    int restRequests() const override { return m_rest(fake).requestCount(); }
    FakeWsServer &stream() override { return m_stream(fake); }

    Fake fake;

private:
    RestOf m_rest;
    StreamOf m_stream;
    std::function<void(Fake &)> m_script;
};

struct FactoryRow {
    ExchangeID venue;
    QString realRestHost;
    // The hosts of a built adapter, read through its concrete class (nothing when the factory
    // built some other class).
    std::function<std::optional<VenueEndpoints>(const ExchangePtr &)> hostsOf;
    std::function<std::unique_ptr<LoopbackVenue>()> loopback;
};

template <typename Adapter> std::optional<VenueEndpoints> hostsAs(const ExchangePtr &adapter)
{
    if (auto *concrete = dynamic_cast<const Adapter *>(adapter.get()))
        return concrete->endpoints();
    return std::nullopt;
}

std::vector<FactoryRow> factoryRows()
{
    return {
        {ExchangeID::binance, QStringLiteral("fapi.binance.com"), hostsAs<BinanceLiveExchange>,
         [] {
             return std::make_unique<Loopback<FakeBinance>>([](const FakeBinance &f) -> const FakeHttpServer & { return f.rest; },
                                                            [](FakeBinance &f) -> FakeWsServer & { return f.stream; });
         }},
        {ExchangeID::okx, QStringLiteral("www.okx.com"), hostsAs<OKXLiveExchange>,
         [] {
             return std::make_unique<Loopback<FakeOKX>>([](const FakeOKX &f) -> const FakeHttpServer & { return f.http; },
                                                        [](FakeOKX &f) -> FakeWsServer & { return f.ws; });
         }},
        {ExchangeID::bybit, QStringLiteral("api.bybit.com"), hostsAs<BybitLiveExchange>,
         [] {
             return std::make_unique<Loopback<FakeBybit>>([](const FakeBybit &f) -> const FakeHttpServer & { return f.http; },
                                                          [](FakeBybit &f) -> FakeWsServer & { return f.ws; });
         }},
        {ExchangeID::bitget, QStringLiteral("api.bitget.com"), hostsAs<BitgetLiveExchange>,
         [] {
             return std::make_unique<Loopback<FakeBitget>>([](const FakeBitget &f) -> const FakeHttpServer & { return f.http; },
                                                           [](FakeBitget &f) -> FakeWsServer & { return f.ws; });
         }},
        {ExchangeID::bingx, QStringLiteral("open-api.bingx.com"), hostsAs<BingXLiveExchange>,
         [] {
             return std::make_unique<Loopback<FakeBingX>>([](const FakeBingX &f) -> const FakeHttpServer & { return f.http; },
                                                          [](FakeBingX &f) -> FakeWsServer & { return f.ws; },
                                                          [](FakeBingX &f) { f.scriptPublic(); });
         }},
    };
}

// Failures name the venue rather than dumping the row's bytes.
void PrintTo(const FactoryRow &row, std::ostream *os) { *os << displayName(row.venue).toStdString(); }

class ExchangeFactoryVenue : public ::testing::TestWithParam<FactoryRow> {
protected:
    QString name() const { return displayName(GetParam().venue); }
    EngineSnapshot snap(const ExchangePtr &adapter) { return await(adapter->snapshot()); }

    void expectIdle(const ExchangePtr &adapter, Date builtAt)
    {
        const EngineSnapshot s = snap(adapter);
        EXPECT_EQ(s.connection, ConnectionState::disconnected);
        EXPECT_EQ(s.status, name() + QStringLiteral(" idle"));
        EXPECT_EQ(s.ticker.last, 0);
        EXPECT_DOUBLE_EQ(s.ticker.funding, 0.0001);
        EXPECT_NEAR(s.ticker.nextFunding, builtAt + 28800, 5);
        EXPECT_TRUE(s.book.bids.empty() && s.book.asks.empty());
        EXPECT_TRUE(s.trades.empty() && s.positions.empty() && s.orders.empty() && s.fills.empty());
        EXPECT_EQ(s.balance, Balance{});
    }
};

} // namespace

TEST(ExchangeFactory, CoversEveryVenue)
{
    std::vector<ExchangeID> rows;
    for (const FactoryRow &row : factoryRows())
        rows.push_back(row.venue);
    const auto venues = allCases<ExchangeID>();
    EXPECT_EQ(rows, std::vector<ExchangeID>(venues.begin(), venues.end()));
}

TEST_P(ExchangeFactoryVenue, BuildsAnIdleAdapterOfTheVenueOnItsRealHosts)
{
    const FactoryRow &row = GetParam();
    const Date now = SystemClock().now();
    // Building opens nothing, so the real hosts are never contacted here.
    auto adapter = ExchangeFactory::liveAdapter(row.venue);
    ASSERT_TRUE(adapter);
    EXPECT_EQ(adapter->id(), row.venue);
    EXPECT_TRUE(adapter->supportsLive());
    const auto hosts = row.hostsOf(adapter);
    ASSERT_TRUE(hosts) << "the factory built another venue's class";
    EXPECT_EQ(*hosts, VenueEndpoints::defaults(row.venue));
    EXPECT_EQ(hosts->venue, row.venue);
    EXPECT_EQ(hosts->rest.host(), row.realRestHost);
    EXPECT_EQ(hosts->rest.scheme(), QStringLiteral("https"));
    EXPECT_EQ(hosts->publicStream.scheme(), QStringLiteral("wss"));
    expectIdle(adapter, now);
    // Reading resets nothing.
    EXPECT_EQ(snap(adapter).status, name() + QStringLiteral(" idle"));
}

TEST_P(ExchangeFactoryVenue, EveryCallGivesAFreshAdapterThatSharesNothing)
{
    const FactoryRow &row = GetParam();
    auto venue = row.loopback();
    venue->scriptPublic();
    const Date now = SystemClock().now();
    auto first = ExchangeFactory::liveAdapter(row.venue, venue->endpoints());
    auto second = ExchangeFactory::liveAdapter(row.venue, venue->endpoints());
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    EXPECT_EQ(row.hostsOf(first), venue->endpoints());
    EXPECT_EQ(venue->restRequests(), 0);
    EXPECT_EQ(venue->stream().totalConnections(), 0);

    // Connecting one (to the injected hosts) leaves the other as it was.
    await(first->connect(QStringLiteral("BTCUSDT"), std::nullopt));
    EXPECT_EQ(snap(first).status, name() + QStringLiteral(" public"));
    EXPECT_GT(venue->restRequests(), 0);
    const int sockets = streamSockets(row.venue);
    ASSERT_TRUE(spinUntil([&] { return venue->stream().connectionCount() == sockets; }));
    expectIdle(second, now);

    await(first->disconnect());
    EXPECT_EQ(snap(first).status, name() + QStringLiteral(" disconnected"));
    expectIdle(second, now);
    EXPECT_EQ(venue->stream().totalConnections(), sockets);
}

INSTANTIATE_TEST_SUITE_P(Venues, ExchangeFactoryVenue, ::testing::ValuesIn(factoryRows()),
                         [](const ::testing::TestParamInfo<FactoryRow> &info) {
                             return displayName(info.param.venue).toStdString();
                         });
