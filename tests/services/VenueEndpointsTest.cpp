#include "services/VenueEndpoints.h"

#include <gtest/gtest.h>

using namespace vellandor;

TEST(VenueEndpoints, DefaultsAreSecureRealHostsAndLoopbackIsLocal)
{
    for (ExchangeID id : allCases<ExchangeID>()) {
        const auto e = VenueEndpoints::defaults(id);
        EXPECT_EQ(e.venue, id);
        for (const QUrl &u : {e.rest, e.demoRest})
            EXPECT_EQ(u.scheme(), QStringLiteral("https")) << rawValue(id).toStdString();
        for (const QUrl &u : {e.publicStream, e.demoStream, e.privateStream, e.demoPrivateStream})
            EXPECT_EQ(u.scheme(), QStringLiteral("wss")) << rawValue(id).toStdString();

        const auto l = VenueEndpoints::loopback(id, 8123, 9123);
        for (const QUrl &u : {l.rest, l.demoRest}) {
            EXPECT_EQ(u.toString(), QStringLiteral("http://127.0.0.1:8123"));
        }
        for (const QUrl &u : {l.publicStream, l.demoStream, l.privateStream, l.demoPrivateStream})
            EXPECT_EQ(u.toString(), QStringLiteral("ws://127.0.0.1:9123"));
    }
    EXPECT_EQ(VenueEndpoints::defaults(ExchangeID::binance).rest.host(), QStringLiteral("fapi.binance.com"));
    // Demo trading's own hosts, as the venue's General Info names them.
    EXPECT_EQ(VenueEndpoints::defaults(ExchangeID::binance).demoRest, QUrl(QStringLiteral("https://demo-fapi.binance.com")));
    EXPECT_EQ(VenueEndpoints::defaults(ExchangeID::binance).demoStream, QUrl(QStringLiteral("wss://demo-fstream.binance.com")));
    EXPECT_EQ(VenueEndpoints::defaults(ExchangeID::okx).publicStream.port(), 8443);
}

TEST(VenueEndpoints, JoinKeepsTheRawQuery)
{
    const auto e = VenueEndpoints::loopback(ExchangeID::bybit, 8000);
    EXPECT_EQ(e.restUrl(QStringLiteral("/v5/market/tickers"), QStringLiteral("category=linear&symbol=BTCUSDT"))
                  .toString(QUrl::FullyEncoded),
              QStringLiteral("http://127.0.0.1:8000/v5/market/tickers?category=linear&symbol=BTCUSDT"));
    QUrl withSlash(QStringLiteral("https://host.example/api/"));
    EXPECT_EQ(VenueEndpoints::join(withSlash, QStringLiteral("/x"), QStringLiteral("a=%2B1")).toString(QUrl::FullyEncoded),
              QStringLiteral("https://host.example/api/x?a=%2B1"));
}
