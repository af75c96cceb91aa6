// The adapter factory: a fresh, idle adapter per call, talking to the hosts it was given.

#include "exchanges/ExchangeFactory.h"
#include "fakes/FakeBybit.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace vellandor;
using namespace vellandor::test;

TEST(ExchangeFactory, BybitAdaptersAreFreshIdleAndIndependent)
{
    FakeBybit venue;
    auto first = ExchangeFactory::liveAdapter(ExchangeID::bybit, venue.endpoints());
    auto second = ExchangeFactory::liveAdapter(ExchangeID::bybit, venue.endpoints());
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->id(), ExchangeID::bybit);
    EXPECT_TRUE(first->supportsLive());
    auto idle = await(second->snapshot());
    EXPECT_EQ(idle.status, "Bybit idle");
    EXPECT_EQ(idle.connection, ConnectionState::disconnected);

    // Connecting one (to the injected hosts) leaves the other as it was.
    await(first->connect("BTCUSDT", std::nullopt));
    EXPECT_EQ(await(first->snapshot()).status, "Bybit public");
    EXPECT_GE(venue.http.requestCount(), 3);
    auto other = await(second->snapshot());
    EXPECT_EQ(other.status, "Bybit idle");
    EXPECT_TRUE(other.book.bids.empty());
    await(first->disconnect());
    EXPECT_EQ(await(second->snapshot()).status, "Bybit idle");
}

TEST(ExchangeFactory, DefaultsToTheRealBybitHosts)
{
    // Building an adapter opens nothing, so the real hosts are never contacted here.
    auto adapter = ExchangeFactory::liveAdapter(ExchangeID::bybit);
    ASSERT_TRUE(adapter);
    EXPECT_EQ(await(adapter->snapshot()).status, "Bybit idle");
    EXPECT_EQ(VenueEndpoints::defaults(ExchangeID::bybit).rest.host(), "api.bybit.com");
}
