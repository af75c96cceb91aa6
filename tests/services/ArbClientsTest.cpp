#include "services/arb/ArbClients.h"

#include "fakes/binance/FakeBinance.h"
#include "fakes/bingx/FakeBingX.h"
#include "fakes/bitget/FakeBitget.h"
#include "fakes/bybit/FakeBybit.h"
#include "fakes/FakeArbRoutes.h"
#include "fakes/okx/FakeOKX.h"
#include "platform/ExchangeError.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QThread>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

using namespace vellandor;
using namespace vellandor::test;
using namespace std::chrono_literals;

namespace {

constexpr Date t0 = 1'700'000'000.0;
const QSet<QString> all;

ArbJson js(const char *text) { return ArbJson::parse(text); }

QSet<QString> wants(std::initializer_list<const char *> symbols)
{
    QSet<QString> out;
    for (const char *s : symbols)
        out.insert(QString::fromLatin1(s));
    return out;
}

template <typename Map> QStringList keysOf(const Map &map)
{
    QStringList out;
    for (const auto &[key, value] : map)
        out << key;
    return out;
}

ExchangeError errorOf(std::function<void()> call)
{
    try {
        call();
    } catch (const ExchangeError &e) {
        return e;
    } catch (const std::exception &e) {
        ADD_FAILURE() << "other error: " << e.what();
        return ExchangeError::api(QStringLiteral("other"));
    }
    ADD_FAILURE() << "no error";
    return ExchangeError::api(QStringLiteral("none"));
}

QUrl at(const FakeHttpServer &server, const char *path)
{
    return VenueEndpoints::join(server.baseUrl(), QString::fromLatin1(path));
}

const QStringList everything;

} // namespace

// ---------------------------------------------------------------- shared rules

TEST(ArbSymbolRules, NormalisedFormAndAcceptance)
{
    struct N {
        const char *in, *out;
    } normal[] = {{"BTC-USDT-SWAP", "BTCUSDT"}, {"BTC-USDT", "BTCUSDT"}, {"eth-usdt", "ETH-USDT"},
                  {"BTCUSDT", "BTCUSDT"},       {"", ""}};
    for (const auto &c : normal)
        EXPECT_EQ(ArbSymbol::normalized(QString::fromLatin1(c.in)), QString::fromLatin1(c.out)) << c.in;

    struct A {
        const char *key;
        QSet<QString> wanted;
        bool want;
    } accept[] = {
        {"USDT", all, false},          {"BTCUSDC", all, false},     {"XUSDT", all, true},
        {"BTCUSDT", wants({"ETHUSDT"}), false}, {"BTC-USDT-SWAP", wants({"BTCUSDT"}), true},
        {"btcusdt", all, true},        {"BTCUSDT_250627", all, false}, {"", all, false},
    };
    for (const auto &c : accept)
        EXPECT_EQ(ArbSymbol::accepts(QString::fromLatin1(c.key), c.wanted), c.want) << c.key;

    EXPECT_EQ(ArbSymbol::wantedSet({QStringLiteral("btcusdt"), QStringLiteral("BTCUSDT"), QStringLiteral(" eth")}),
              wants({"BTCUSDT", " ETH"}));
}

TEST(ArbHttpHelpers, StatusKindUrlAndTimeOutFailures)
{
    FakeHttpServer server;
    server.setReply("GET", QStringLiteral("/busy"), FakeReply::withStatus(503, "down"));
    server.setReply("GET", QStringLiteral("/array"), FakeReply::json("[]"));
    server.setReply("GET", QStringLiteral("/object"), FakeReply::json(R"({"a":1})"));
    server.setReply("GET", QStringLiteral("/text"), FakeReply::json("<html>"));
    server.setReply("GET", QStringLiteral("/hang"), FakeReply::hanging());

    const auto busy = errorOf([&] { test::await(ArbHTTP::getObject(at(server, "/busy"))); });
    EXPECT_EQ(busy.kind(), ExchangeError::Kind::network);
    EXPECT_EQ(busy.payload(), "Arb HTTP 503");
    EXPECT_EQ(errorOf([&] { test::await(ArbHTTP::getObject(at(server, "/array"))); }), ExchangeError::decoding());
    EXPECT_EQ(errorOf([&] { test::await(ArbHTTP::getArray(at(server, "/object"))); }), ExchangeError::decoding());
    EXPECT_EQ(errorOf([&] { test::await(ArbHTTP::getObject(at(server, "/text"))); }), ExchangeError::decoding());
    EXPECT_EQ(errorOf([&] { test::await(ArbHTTP::getObject(QUrl(QStringLiteral("no-host")))); }),
              ExchangeError::network(QStringLiteral("Bad URL")));
    ArbHTTP::Options quick;
    quick.timeout = 300ms;
    EXPECT_EQ(errorOf([&] { test::await(ArbHTTP::getObject(at(server, "/hang"), quick)); }),
              ExchangeError::network(QString::fromLatin1(Http::timedOutText)));

    EXPECT_EQ(test::await(ArbHTTP::getObject(at(server, "/object"))), js(R"({"a":1})"));
    EXPECT_EQ(test::await(ArbHTTP::getArray(at(server, "/array"))), ArbJson::array());
    // Requests are plain GETs with no query of their own.
    EXPECT_EQ(server.requests(QStringLiteral("/object")).front().method, "GET");

    // A reply far above the worker threshold is parsed off the GUI thread, errors included.
    QByteArray big = "[";
    for (int i = 0; i < 4000; ++i)
        big += QByteArray(i ? "," : "") + R"({"symbol":"S)" + QByteArray::number(i) + R"(USDT","markPrice":"1.5"})";
    big += "]";
    server.setReply("GET", QStringLiteral("/big"), FakeReply::json(big));
    EXPECT_EQ(test::await(ArbHTTP::getArray(at(server, "/big"))).size(), 4000u);
    EXPECT_EQ(errorOf([&] { test::await(ArbHTTP::getObject(at(server, "/big"))); }), ExchangeError::decoding());
}

TEST(ArbHttpHelpers, OneHungVenueCannotHoldACycleForLong)
{
    // Every request of the feed is limited to 10 s, not the transport's 60 s.
    EXPECT_EQ(ArbHTTP::Options{}.timeout, 10s);
    EXPECT_EQ(BinanceArbPublicClient().requestTimeout(), 10s);
    EXPECT_EQ(OKXArbPublicClient().requestTimeout(), 10s);

    // A hung list ends in the time-out and the cycle still publishes what it has (OKX).
    FakeOKX okx;
    ArbRoutes routes(okx.http);
    FakeOKX::scriptArb(routes);
    routes.setReply(QStringLiteral("spotTickers"), FakeReply::hanging());
    auto clock = std::make_shared<ManualClock>(t0);
    OKXArbPublicClient client(okx.endpoints(), clock);
    client.setRequestTimeout(300ms);
    clock->advance(5);
    test::await(client.connect(everything));
    const auto snap = client.snapshot();
    EXPECT_EQ(snap.perps.size(), 3u);
    EXPECT_TRUE(snap.spots.empty());
    EXPECT_EQ(snap.updatedAt, t0 + 5);
}

TEST(ArbHttpHelpers, ClientsUseTheRealPublicHostsByDefault)
{
    EXPECT_EQ(BinanceArbPublicClient().endpoints().rest.host(), "fapi.binance.com");
    EXPECT_EQ(BinanceArbPublicClient().endpoints().spotRest.host(), "api.binance.com");
    EXPECT_EQ(BybitArbPublicClient().endpoints().spotRest.host(), "api.bybit.com");
    EXPECT_EQ(OKXArbPublicClient().endpoints().rest.host(), "www.okx.com");
    EXPECT_EQ(BitgetArbPublicClient().endpoints().spotRest.host(), "api.bitget.com");
    EXPECT_EQ(BingXArbPublicClient().endpoints().spotRest.host(), "open-api.bingx.com");
    // A loopback venue serves spot on the same fake.
    const auto loop = VenueEndpoints::loopback(ExchangeID::binance, 4321);
    EXPECT_EQ(loop.spotRest, loop.rest);
}

// ---------------------------------------------------------------- Binance

TEST(BinanceArbClient, ReadsPremiumIndexAndBookTickers)
{
    const ArbJson premium = js(R"([
        {"symbol":"btcusdt","markPrice":"65000.5","indexPrice":"64999","lastFundingRate":"0.00010000","nextFundingTime":1700028800000},
        {"symbol":"ETHUSDT","markPrice":"bad","indexPrice":3400,"nextFundingTime":0},
        {"symbol":"BTCUSDT_250627","markPrice":"66000","lastFundingRate":"0.0001"},
        5,
        {"symbol":"USDT","markPrice":"1"}])");
    const auto perps = BinanceArbPublicClient::readPremiumIndex(premium, all, t0);
    ASSERT_EQ(keysOf(perps), QStringList({"BTCUSDT", "ETHUSDT"}));
    EXPECT_EQ(perps.at("BTCUSDT"), (ArbPerpQuote{"BTCUSDT", 65000.5, 64999, 65000.5, 0.0001, 1700028800.0, t0}));
    // An unreadable mark is 0; no rate is an unknown rate; a next time of 0 is none.
    EXPECT_EQ(perps.at("ETHUSDT"), (ArbPerpQuote{"ETHUSDT", 0, 3400, 0, std::nullopt, std::nullopt, t0}));
    EXPECT_EQ(keysOf(BinanceArbPublicClient::readPremiumIndex(premium, wants({"BTCUSDT"}), t0)),
              QStringList({"BTCUSDT"}));

    const ArbJson book = js(R"([
        {"symbol":"BTCUSDT","bidPrice":"99","askPrice":"101"},
        {"symbol":"ETHUSDT","bidPrice":"0","askPrice":"101"},
        {"symbol":"SOLUSDT","bidPrice":"99","askPrice":"0.00000000"},
        {"symbol":"ETHBTC","bidPrice":"0.05","askPrice":"0.06"}])");
    const auto spots = BinanceArbPublicClient::readBookTickers(book, all, t0);
    ASSERT_EQ(keysOf(spots), QStringList({"BTCUSDT", "ETHUSDT", "SOLUSDT"}));
    EXPECT_EQ(spots.at("BTCUSDT").last, 100);
    EXPECT_EQ(spots.at("ETHUSDT").last, 0);
    EXPECT_EQ(spots.at("SOLUSDT").last, 99);
}

TEST(BinanceArbClient, CyclePublishesBothListsOrNothing)
{
    FakeBinance binance;
    ArbRoutes routes(binance.rest);
    FakeBinance::scriptArb(routes);
    auto clock = std::make_shared<ManualClock>(t0);
    BinanceArbPublicClient client(binance.endpoints(), clock);
    EXPECT_EQ(client.snapshot(), (ArbVenueSnapshot{ExchangeID::binance, {}, {}, t0}));

    clock->advance(1);
    test::await(client.connect(everything));
    const ArbVenueSnapshot first = client.snapshot();
    EXPECT_EQ(keysOf(first.perps), QStringList({"BTCUSDT", "ETHUSDT", "SOLUSDT"}));
    EXPECT_EQ(keysOf(first.spots), QStringList({"BTCUSDT", "ETHUSDT", "SOLUSDT", "XRPUSDT"}));
    EXPECT_EQ(first.updatedAt, t0 + 1);
    EXPECT_EQ(first.perps.at("ETHUSDT").funding, -0.000025);
    EXPECT_EQ(routes.requests(QStringLiteral("premiumIndex")).front().rawQuery, QByteArray());
    EXPECT_EQ(routes.count(QStringLiteral("bookTicker")), 1);

    // The spot list failing drops the futures list that did arrive.
    clock->advance(1);
    routes.enqueue(QStringLiteral("bookTicker"), FakeReply::withStatus(503));
    test::await(client.connect(everything));
    EXPECT_EQ(client.snapshot(), first);

    // The futures list failing first cancels the spot request still in flight (it would hang
    // for the full minute otherwise).
    client.setRequestTimeout(60s);
    routes.enqueue(QStringLiteral("premiumIndex"), FakeReply::withStatus(500));
    routes.enqueue(QStringLiteral("bookTicker"), FakeReply::hanging());
    bool done = false;
    detach([&]() -> QCoro::Task<void> { co_await client.connect(everything); done = true; }, {});
    EXPECT_TRUE(spinUntil([&] { return done; }, 30000));
    EXPECT_EQ(client.snapshot(), first);
    EXPECT_TRUE(spinUntil([&] { return binance.rest.pendingAnswers() == 0; }, 30000));

    // A narrower wanted set; lower-case asks match.
    test::await(client.connect({QStringLiteral("solusdt")}));
    EXPECT_EQ(keysOf(client.snapshot().perps), QStringList({"SOLUSDT"}));
}

// ---------------------------------------------------------------- Bybit

TEST(BybitArbClient, ReadsLinearAndSpotTickers)
{
    const ArbJson linear = js(R"({"retCode":0,"result":{"category":"linear","list":[
        {"symbol":"BTCUSDT","markPrice":"65020","indexPrice":"65001","lastPrice":"65019.5","fundingRate":"0.0001","nextFundingTime":"1700028800000"},
        {"symbol":"ethusdt","markPrice":"3402.5","indexPrice":"3400.5","fundingRate":"-0.00005","nextFundingTime":"0"},
        {"symbol":"SOLUSDT","markPrice":"60.2","lastPrice":"x","nextFundingTime":""},
        {"symbol":"BTCPERP","markPrice":"65019"},
        {"symbol":"BTC-27DEC24","markPrice":"66510"}]}})");
    const auto perps = BybitArbPublicClient::readLinear(linear, all, t0);
    ASSERT_EQ(keysOf(perps), QStringList({"BTCUSDT", "ETHUSDT", "SOLUSDT"}));
    EXPECT_EQ(perps.at("BTCUSDT"), (ArbPerpQuote{"BTCUSDT", 65020, 65001, 65019.5, 0.0001, 1700028800.0, t0}));
    EXPECT_EQ(perps.at("ETHUSDT"), (ArbPerpQuote{"ETHUSDT", 3402.5, 3400.5, 3402.5, -0.00005, std::nullopt, t0}));
    EXPECT_EQ(perps.at("SOLUSDT"), (ArbPerpQuote{"SOLUSDT", 60.2, 0, 60.2, std::nullopt, std::nullopt, t0}));

    const ArbJson spot = js(R"({"result":{"list":[
        {"symbol":"BTCUSDT","bid1Price":"65000","ask1Price":"65001","lastPrice":"65000.5"},
        {"symbol":"ETHUSDT","bid1Price":"3400","ask1Price":"3400.2"},
        {"symbol":"ETHBTC","bid1Price":"0.05","ask1Price":"0.06","lastPrice":"0.05"}]}})");
    const auto spots = BybitArbPublicClient::readSpot(spot, all, t0);
    ASSERT_EQ(keysOf(spots), QStringList({"BTCUSDT", "ETHUSDT"}));
    EXPECT_EQ(spots.at("BTCUSDT"), (ArbSpotQuote{"BTCUSDT", 65000, 65001, 65000.5, t0}));
    EXPECT_EQ(spots.at("ETHUSDT").last, 0);

    // Lists that are missing or hold a non-object count as empty.
    for (const char *reply : {R"({})", R"({"result":[]})", R"({"result":{}})", R"({"result":{"list":{}}})",
                              R"({"result":{"list":[{"symbol":"BTCUSDT"},1]}})"})
        EXPECT_TRUE(BybitArbPublicClient::readSpot(js(reply), all, t0).empty()) << reply;
}

TEST(BybitArbClient, CyclePoliciesOnTheFake)
{
    FakeBybit bybit;
    ArbRoutes routes(bybit.http);
    FakeBybit::scriptArb(routes);
    auto clock = std::make_shared<ManualClock>(t0);
    BybitArbPublicClient client(bybit.endpoints(), clock);
    test::await(client.connect(everything));
    const ArbVenueSnapshot full = client.snapshot();
    EXPECT_EQ(keysOf(full.perps), QStringList({"BTCUSDT", "ETHUSDT", "SOLUSDT"}));
    EXPECT_EQ(keysOf(full.spots), QStringList({"BTCUSDT", "ETHUSDT", "SOLUSDT"}));
    EXPECT_EQ(routes.requests(QStringLiteral("linear")).front().rawQuery, "category=linear");
    EXPECT_EQ(routes.requests(QStringLiteral("spot")).front().rawQuery, "category=spot");

    // The linear request failing publishes nothing, though the spot list arrived.
    clock->advance(4);
    routes.enqueue(QStringLiteral("linear"), FakeReply::withStatus(502));
    test::await(client.connect(everything));
    EXPECT_EQ(client.snapshot(), full);

    // An answer without the list structure is no failure: that side is published empty.
    routes.enqueue(QStringLiteral("linear"), FakeReply::json(R"({"retCode":0,"result":{}})"));
    test::await(client.connect(everything));
    const auto snap = client.snapshot();
    EXPECT_TRUE(snap.perps.empty());
    EXPECT_EQ(snap.spots.size(), 3u);
    EXPECT_EQ(snap.updatedAt, t0 + 4);
}

// ---------------------------------------------------------------- OKX

TEST(OKXArbClient, ReadsMarkPricesSpotTickersAndFundingAnswers)
{
    const ArbJson marks = js(R"({"code":"0","data":[
        {"instId":"BTC-USDT-SWAP","markPx":"65030.1"},
        {"instId":"ETH-USDT-SWAP","markPx":"3403.3","idxPx":"3401"},
        {"instId":"BTC-USD-SWAP","markPx":"65031"},
        {"instId":"BTC-USDC-SWAP","markPx":"65029"},
        {"instId":"btc-usdt-swap","markPx":"1"}]})");
    const auto perps = OKXArbPublicClient::readMarkPrices(marks, all, t0);
    ASSERT_EQ(keysOf(perps), QStringList({"BTCUSDT", "ETHUSDT"}));
    // Funding stays unknown until a funding answer arrives.
    EXPECT_EQ(perps.at("BTCUSDT"), (ArbPerpQuote{"BTCUSDT", 65030.1, 65030.1, 65030.1, std::nullopt, std::nullopt, t0}));
    EXPECT_EQ(perps.at("ETHUSDT").index, 3401);

    const ArbJson spot = js(R"({"data":[
        {"instId":"BTC-USDT","bidPx":"65005","askPx":"65006","last":"65005.5"},
        {"instId":"ETH-BTC","bidPx":"0.05"},{"instId":"BTC-USDC","bidPx":"1"},
        {"instId":"BTC-USDT-SWAP","bidPx":"1"}]})");
    EXPECT_EQ(OKXArbPublicClient::readSpotTickers(spot, all, t0),
              (ArbSpots{{"BTCUSDT", ArbSpotQuote{"BTCUSDT", 65005, 65006, 65005.5, t0}}}));
    EXPECT_TRUE(OKXArbPublicClient::readSpotTickers(js(R"({"data":[{"instId":"BTC-USDT"},2]})"), all, t0).empty());

    using A = OKXArbPublicClient::FundingAnswer;
    struct F {
        const char *reply;
        std::optional<A> want;
    } answers[] = {
        {R"({"data":[{"fundingRate":"0.0003","fundingTime":"1700028800000","nextFundingTime":"1700057600000"}]})",
         A{0.0003, 1700028800.0}},
        {R"({"data":[{"fundingRate":"0.0003","fundingTime":"0","nextFundingTime":"1700057600000"}]})",
         A{0.0003, 1700057600.0}},
        {R"({"data":[{"fundingTime":"1700028800000"}]})", A{std::nullopt, 1700028800.0}},
        {R"({"data":[]})", std::nullopt},
        {R"({"code":"51001","msg":"Instrument ID does not exist"})", std::nullopt},
    };
    for (const auto &c : answers)
        EXPECT_EQ(OKXArbPublicClient::readFunding(js(c.reply)), c.want) << c.reply;
    EXPECT_EQ(OKXArbPublicClient::fundingInstId(QStringLiteral("BTCUSDT")), "BTC-USDT-SWAP");
}

TEST(OKXArbClient, FundingWindowRollsOverTheSortedKeys)
{
    const std::vector<QString> abc{"A", "B", "C"};
    long long cursor = 0;
    const auto picks = OKXArbPublicClient::pickWindow(abc, cursor);
    ASSERT_EQ(picks.size(), 40u);
    EXPECT_EQ(std::count(picks.begin(), picks.end(), "A"), 14);
    EXPECT_EQ(std::count(picks.begin(), picks.end(), "B"), 13);
    EXPECT_EQ(std::count(picks.begin(), picks.end(), "C"), 13);
    EXPECT_EQ(picks[0], "A");
    EXPECT_EQ(picks[1], "B");
    EXPECT_EQ(picks[3], "A");
    EXPECT_EQ(cursor, 40);
    EXPECT_EQ(OKXArbPublicClient::pickWindow(abc, cursor).front(), "B");

    std::vector<QString> hundred;
    for (int i = 0; i < 100; ++i)
        hundred.push_back(QStringLiteral("K%1").arg(i, 3, 10, QLatin1Char('0')));
    cursor = 0;
    EXPECT_EQ(OKXArbPublicClient::pickWindow(hundred, cursor).back(), "K039");
    EXPECT_EQ(OKXArbPublicClient::pickWindow(hundred, cursor).front(), "K040");
    const auto third = OKXArbPublicClient::pickWindow(hundred, cursor);
    EXPECT_EQ(third.front(), "K080");
    EXPECT_EQ(third[19], "K099");
    EXPECT_EQ(third[20], "K000");
    EXPECT_EQ(third.back(), "K019");

    cursor = 7;
    EXPECT_TRUE(OKXArbPublicClient::pickWindow({}, cursor).empty());
    EXPECT_EQ(cursor, 7);
}

TEST(OKXArbClient, CachedRatesApplyUpTo180Seconds)
{
    ArbPerps perps{{"BTCUSDT", ArbPerpQuote{"BTCUSDT", 1, 1, 1, std::nullopt, std::nullopt, t0}},
                   {"ETHUSDT", ArbPerpQuote{"ETHUSDT", 1, 1, 1, std::nullopt, std::nullopt, t0}},
                   {"SOLUSDT", ArbPerpQuote{"SOLUSDT", 1, 1, 1, std::nullopt, std::nullopt, t0}}};
    const std::map<QString, OKXArbPublicClient::FundingEntry> cache{
        {"BTCUSDT", {0.0001, t0 + 3600, t0 - 180}},   // exactly 180 s old: applies
        {"ETHUSDT", {0.0002, t0 + 3600, t0 - 180.5}}, // too old
        {"XRPUSDT", {0.0003, std::nullopt, t0}},      // no quote this cycle
    };
    OKXArbPublicClient::applyCache(perps, cache, t0);
    EXPECT_EQ(perps.at("BTCUSDT").funding, 0.0001);
    EXPECT_EQ(perps.at("BTCUSDT").nextFunding, t0 + 3600);
    EXPECT_EQ(perps.at("ETHUSDT").funding, std::nullopt);
    EXPECT_EQ(perps.at("SOLUSDT").funding, std::nullopt);
    EXPECT_EQ(perps.count("XRPUSDT"), 0u);
}

TEST(OKXArbClient, CyclesFillTheFundingWindowAndAgeTheCache)
{
    FakeOKX okx;
    ArbRoutes routes(okx.http);
    FakeOKX::scriptArb(routes);
    auto clock = std::make_shared<ManualClock>(t0);
    OKXArbPublicClient client(okx.endpoints(), clock);

    // Three perpetuals: the window of 40 asks for each of them again and again.
    test::await(client.connect(everything));
    auto snap = client.snapshot();
    ASSERT_EQ(keysOf(snap.perps), QStringList({"BTCUSDT", "ETHUSDT", "SOLUSDT"}));
    for (const auto &[key, quote] : snap.perps) {
        EXPECT_EQ(quote.funding, 0.00008) << key.toStdString();
        EXPECT_EQ(quote.nextFunding, 1700028800.0);
    }
    const auto asked = routes.requests(QStringLiteral("fundingRate"));
    EXPECT_EQ(asked.size(), 40);
    EXPECT_EQ(asked.front().rawQuery, "instId=BTC-USDT-SWAP");
    EXPECT_EQ(client.fundingCursor(), 40);
    EXPECT_EQ(keysOf(snap.spots), QStringList({"BTCUSDT", "ETHUSDT", "SOLUSDT"}));

    // Fifty perpetuals: the first cycle reaches forty; the other ten stay unknown (not 0).
    OKXArbPublicClient wide(okx.endpoints(), clock);
    ArbJson rows = ArbJson::array();
    for (int i = 0; i < 50; ++i)
        rows.push_back({{"instId", QStringLiteral("C%1-USDT-SWAP").arg(i, 2, 10, QLatin1Char('0')).toStdString()},
                        {"markPx", "1.5"}});
    routes.setReply(QStringLiteral("markPrice"),
                    FakeReply::json(QByteArray::fromStdString(ArbJson{{"code", "0"}, {"data", rows}}.dump())));
    test::await(wide.connect(everything));
    snap = wide.snapshot();
    ASSERT_EQ(snap.perps.size(), 50u);
    EXPECT_EQ(snap.perps.at("C39USDT").funding, 0.00008);
    EXPECT_EQ(snap.perps.at("C40USDT").funding, std::nullopt);
    EXPECT_EQ(snap.perps.at("C49USDT").nextFunding, std::nullopt);

    // The second cycle (cursor 40) covers the rest.
    clock->advance(10);
    test::await(wide.connect(everything));
    snap = wide.snapshot();
    for (const auto &[key, quote] : snap.perps)
        EXPECT_EQ(quote.funding, 0.00008) << key.toStdString();

    // Funding answers fail from now on: cached rates stand in for 180 s, then become unknown.
    routes.setReply(QStringLiteral("fundingRate"), FakeReply::withStatus(429));
    clock->advance(175);
    test::await(wide.connect(everything));
    EXPECT_EQ(wide.snapshot().perps.at("C45USDT").funding, 0.00008);      // fetched 175 s ago
    EXPECT_EQ(wide.snapshot().perps.at("C35USDT").funding, std::nullopt); // fetched 185 s ago
    clock->advance(6);
    test::await(wide.connect(everything));
    for (const auto &[key, quote] : wide.snapshot().perps)
        EXPECT_EQ(quote.funding, std::nullopt) << key.toStdString();
    EXPECT_EQ(wide.fundingCache().size(), 50u); // entries stay, they only stop applying
}

TEST(OKXArbClient, AFailedListEmptiesOnlyItsSide)
{
    FakeOKX okx;
    ArbRoutes routes(okx.http);
    FakeOKX::scriptArb(routes);
    auto clock = std::make_shared<ManualClock>(t0);
    OKXArbPublicClient client(okx.endpoints(), clock);
    test::await(client.connect(everything));

    clock->advance(4);
    routes.enqueue(QStringLiteral("markPrice"), FakeReply::withStatus(500));
    const int fundingBefore = routes.count(QStringLiteral("fundingRate"));
    test::await(client.connect(everything));
    auto snap = client.snapshot();
    EXPECT_TRUE(snap.perps.empty());
    EXPECT_EQ(snap.spots.size(), 3u);
    EXPECT_EQ(snap.updatedAt, t0 + 4);
    EXPECT_EQ(routes.count(QStringLiteral("fundingRate")), fundingBefore); // no picks without keys
    EXPECT_EQ(client.fundingCursor(), 40);

    routes.enqueue(QStringLiteral("spotTickers"), FakeReply::json("[]")); // wrong kind
    test::await(client.connect(everything));
    snap = client.snapshot();
    EXPECT_EQ(snap.perps.size(), 3u);
    EXPECT_TRUE(snap.spots.empty());
    EXPECT_EQ(snap.perps.at("ETHUSDT").funding, 0.00008); // cache from the first cycle
}

// ---------------------------------------------------------------- Bitget

TEST(BitgetArbClient, FundingListOverridesTickerRates)
{
    const ArbJson rates = js(R"({"data":[
        {"symbol":"BTCUSDT","fundingRate":"0.0003","nextFundingTime":"1735689600000"},
        {"symbol":"ETHUSDT","fundingRate":"n/a","settleTime":"1735689600000"},
        {"symbol":"SOLUSDT","fundingRate":"0.0002","nextUpdate":"0","fundingTime":"1735718400000"},
        {"fundingRate":"0.5"}]})");
    const auto funding = BitgetArbPublicClient::readFundingRates(rates, all);
    ASSERT_EQ(funding.size(), 3u);
    // The venue's field today is "nextUpdate"; it wins over the older names.
    const auto today = BitgetArbPublicClient::readFundingRates(
        js(R"({"data":[{"symbol":"BTCUSDT","fundingRate":"0.0001","fundingRateInterval":"4",
                        "nextUpdate":"1735704000000","nextFundingTime":"1735689600000"}]})"), all);
    EXPECT_EQ(today.at("BTCUSDT").next, 1735704000.0);
    const ArbJson tickers = js(R"({"data":[
        {"symbol":"BTCUSDT","lastPr":"65040","markPrice":"65041","indexPrice":"65000.5","fundingRate":"0.0001"},
        {"symbol":"ETHUSDT","markPrice":"3404","fundingRate":"0.0001"},
        {"symbol":"SOLUSDT","markPrice":"60.3","lastPr":"60.29"},
        {"symbol":"PEPEUSDT","markPrice":"0.0000012","fundingRate":"0.00005","nextFundingTime":"1735689600000"},
        {"symbol":"USDT","markPrice":"1"}]})");
    const auto perps = BitgetArbPublicClient::readTickers(tickers, funding, all, t0);
    ASSERT_EQ(keysOf(perps), QStringList({"BTCUSDT", "ETHUSDT", "PEPEUSDT", "SOLUSDT"}));
    EXPECT_EQ(perps.at("BTCUSDT"), (ArbPerpQuote{"BTCUSDT", 65041, 65000.5, 65040, 0.0003, 1735689600.0, t0}));
    // The funding list's unreadable rate is unknown, and the ticker's own rate is not used.
    EXPECT_EQ(perps.at("ETHUSDT").funding, std::nullopt);
    EXPECT_EQ(perps.at("ETHUSDT").nextFunding, std::nullopt) << "the list's time is \"nextUpdate\"";
    EXPECT_EQ(perps.at("ETHUSDT").last, 3404); // no lastPr: the mark
    EXPECT_EQ(perps.at("SOLUSDT").nextFunding, std::nullopt) << "a past settlement is not the next";
    // Without a funding row the ticker's own rate and time apply.
    EXPECT_EQ(perps.at("PEPEUSDT").funding, 0.00005);
    EXPECT_EQ(perps.at("PEPEUSDT").nextFunding, 1735689600.0);

    const auto only = BitgetArbPublicClient::readTickers(tickers, funding, wants({"BTCUSDT"}), t0);
    EXPECT_EQ(keysOf(only), QStringList({"BTCUSDT"}));
    const ArbJson spot = js(R"({"data":[{"symbol":"BTCUSDT","bidPr":"65010","askPr":"65012","lastPr":"65011"},
                                        {"symbol":"BGBBTC","bidPr":"1"}]})");
    EXPECT_EQ(BitgetArbPublicClient::readSpotTickers(spot, all, t0),
              (ArbSpots{{"BTCUSDT", ArbSpotQuote{"BTCUSDT", 65010, 65012, 65011, t0}}}));
}

// The venue's documented lists (tests/fixtures/venues/bitget/) with the values written in them.
TEST(BitgetArbClient, DocumentedListsReadAsWritten)
{
    const auto documented = [](const char *name) {
        return ArbJson::parse(fixture(QStringLiteral("venues/bitget/") + QString::fromUtf8(name)).toStdString());
    };
    const auto funding = BitgetArbPublicClient::readFundingRates(documented("current-fund-rate.json"), all);
    ASSERT_EQ(funding.size(), 1u);
    EXPECT_EQ(funding.at("BTCUSDT").rate, 0.000068);
    EXPECT_EQ(funding.at("BTCUSDT").next, 1743062400.0);

    // The example lists coin-margined contracts; under USDT names (changed here) they read with
    // the example's prices. The contract the funding list names takes its rate and time from
    // there; the other keeps its ticker's own rate.
    ArbJson tickers = documented("tickers.json");
    tickers["data"][0]["symbol"] = "BTCUSDT";
    tickers["data"][1]["symbol"] = "ETHUSDT";
    const auto perps = BitgetArbPublicClient::readTickers(tickers, funding, all, t0);
    ASSERT_EQ(keysOf(perps), QStringList({"BTCUSDT", "ETHUSDT"}));
    EXPECT_EQ(perps.at("BTCUSDT"), (ArbPerpQuote{"BTCUSDT", 12345, 29132.353333, 29904.5, 0.000068, 1743062400.0, t0}));
    EXPECT_EQ(perps.at("ETHUSDT"), (ArbPerpQuote{"ETHUSDT", 1234, 1822.15, 1829.3, 0, std::nullopt, t0}));

    EXPECT_EQ(BitgetArbPublicClient::readSpotTickers(documented("spot-tickers.json"), all, t0),
              (ArbSpots{{"BTCUSDT", ArbSpotQuote{"BTCUSDT", 0, 0, 34413.1, t0}}}));
}

TEST(BitgetArbClient, AnyFailedListKeepsThePreviousSnapshot)
{
    FakeBitget bitget;
    ArbRoutes routes(bitget.http);
    FakeBitget::scriptArb(routes);
    auto clock = std::make_shared<ManualClock>(t0);
    BitgetArbPublicClient client(bitget.endpoints(), clock);
    test::await(client.connect(everything));
    const auto first = client.snapshot();
    EXPECT_EQ(keysOf(first.perps), QStringList({"BTCUSDT", "ETHUSDT", "PEPEUSDT", "SOLUSDT"}));
    EXPECT_EQ(first.perps.at("BTCUSDT").funding, 0.00012);
    EXPECT_EQ(keysOf(first.spots), QStringList({"BTCUSDT", "ETHUSDT", "SOLUSDT"}));
    EXPECT_EQ(routes.requests(QStringLiteral("fundRate")).front().rawQuery, "productType=USDT-FUTURES");

    for (const char *route : {"tickers", "fundRate", "spotTickers"}) {
        SCOPED_TRACE(route);
        clock->advance(4);
        routes.enqueue(QString::fromLatin1(route), FakeReply::withStatus(500));
        test::await(client.connect(everything));
        EXPECT_EQ(client.snapshot(), first);
    }
    // The first list failing cancels the two still in flight (they would hang for a minute).
    client.setRequestTimeout(60s);
    routes.enqueue(QStringLiteral("tickers"), FakeReply::withStatus(500));
    routes.enqueue(QStringLiteral("fundRate"), FakeReply::hanging());
    routes.enqueue(QStringLiteral("spotTickers"), FakeReply::hanging());
    bool done = false;
    detach([&]() -> QCoro::Task<void> { co_await client.connect(everything); done = true; }, {});
    EXPECT_TRUE(spinUntil([&] { return done; }, 30000));
    EXPECT_EQ(client.snapshot(), first);
    EXPECT_TRUE(spinUntil([&] { return bitget.http.pendingAnswers() == 0; }, 30000));

    // A list without rows is no failure: it replaces its side.
    routes.enqueue(QStringLiteral("spotTickers"), FakeReply::json(R"({"code":"00000","data":null})"));
    test::await(client.connect(everything));
    EXPECT_TRUE(client.snapshot().spots.empty());
    EXPECT_EQ(client.snapshot().perps.size(), 4u);
}

// Notes every thread that reads the time; the clients read it while they turn rows into quotes.
class ThreadNotingClock : public Clock {
public:
    Date now() const override
    {
        std::lock_guard guard(m_lock);
        m_threads.insert(QThread::currentThread());
        return t0;
    }
    bool readOffThread(const QThread *gui) const
    {
        std::lock_guard guard(m_lock);
        return std::any_of(m_threads.begin(), m_threads.end(), [gui](const QThread *t) { return t != gui; });
    }

private:
    mutable std::mutex m_lock;
    mutable std::set<QThread *> m_threads;
};

TEST(BitgetArbClient, AFullSizeListIsReadOffTheGuiThread)
{
    // A venue's whole lists (hundreds of perpetuals, thousands of spot pairs) must not be turned
    // into quotes on the GUI thread.
    ArbJson tickers = ArbJson::array();
    ArbJson spot = ArbJson::array();
    for (int i = 0; i < 2000; ++i) {
        const std::string symbol = "C" + std::to_string(1000 + i) + "USDT";
        if (i < 600)
            tickers.push_back({{"symbol", symbol}, {"markPrice", "1.5"}, {"indexPrice", "1.5"}, {"lastPr", "1.5"},
                               {"fundingRate", "0.0001"}});
        spot.push_back({{"symbol", symbol}, {"bidPr", "1.4"}, {"askPr", "1.6"}, {"lastPr", "1.5"}});
    }
    const auto reply = [](const ArbJson &rows) {
        return FakeReply::json(QByteArray::fromStdString(ArbJson{{"code", "00000"}, {"data", rows}}.dump()));
    };
    FakeBitget bitget;
    ArbRoutes routes(bitget.http);
    FakeBitget::scriptArb(routes);
    routes.setReply(QStringLiteral("tickers"), reply(tickers));
    routes.setReply(QStringLiteral("fundRate"), reply(ArbJson::array()));
    routes.setReply(QStringLiteral("spotTickers"), reply(spot));
    auto clock = std::make_shared<ThreadNotingClock>();
    BitgetArbPublicClient client(bitget.endpoints(), clock);
    test::await(client.connect(everything));
    EXPECT_EQ(client.snapshot().perps.size(), 600u);
    EXPECT_EQ(client.snapshot().spots.size(), 2000u);
    EXPECT_TRUE(clock->readOffThread(QThread::currentThread()));
}

// ---------------------------------------------------------------- BingX

TEST(BingXArbClient, ReadsPremiumIndexAndSpotTickers)
{
    const ArbJson premium = js(R"({"code":0,"data":[
        {"symbol":"BTC-USDT","markPrice":"65050","indexPrice":"65001","lastFundingRate":"0.00005","fundingRate":"0.9","nextFundingTime":1700028800000},
        {"symbol":"ETH-USDT","markPrice":"3405","lastFundingRate":"","fundingRate":"0.00002"},
        {"symbol":"SOL-USDT","markPrice":"60.35"},
        {"symbol":"BTC-USDC","markPrice":"1"}]})");
    const auto perps = BingXArbPublicClient::readPremiumIndex(premium, all, t0);
    ASSERT_EQ(keysOf(perps), QStringList({"BTCUSDT", "ETHUSDT", "SOLUSDT"}));
    EXPECT_EQ(perps.at("BTCUSDT"), (ArbPerpQuote{"BTCUSDT", 65050, 65001, 65050, 0.00005, 1700028800.0, t0}));
    EXPECT_EQ(perps.at("ETHUSDT").funding, 0.00002);
    EXPECT_EQ(perps.at("SOLUSDT").funding, std::nullopt);
    EXPECT_EQ(keysOf(BingXArbPublicClient::readPremiumIndex(premium, wants({"ETHUSDT"}), t0)),
              QStringList({"ETHUSDT"}));
    // One object in place of a list is the only row.
    const auto single = BingXArbPublicClient::readPremiumIndex(
        js(R"({"data":{"symbol":"BTC-USDT","markPrice":"65050"}})"), all, t0);
    EXPECT_EQ(keysOf(single), QStringList({"BTCUSDT"}));
    EXPECT_TRUE(BingXArbPublicClient::readPremiumIndex(js(R"({"data":"x"})"), all, t0).empty());

    const ArbJson spot = js(R"({"data":[
        {"symbol":"BTC-USDT","b":"65020","a":"65022","c":"65021"},
        {"symbol":"ETH-USDT","bidPrice":"","b":"3403","askPrice":"3403.4","close":"3403.2"},
        {"symbol":"ETH-BTC","bidPrice":"0.05"}]})");
    const auto spots = BingXArbPublicClient::readSpotTickers(spot, all, t0);
    ASSERT_EQ(keysOf(spots), QStringList({"BTCUSDT", "ETHUSDT"}));
    EXPECT_EQ(spots.at("BTCUSDT"), (ArbSpotQuote{"BTCUSDT", 65020, 65022, 65021, t0}));
    EXPECT_EQ(spots.at("ETHUSDT"), (ArbSpotQuote{"ETHUSDT", 0, 3403.4, 3403.2, t0}));
}

TEST(BingXArbClient, AFailedListEmptiesOnlyItsSide)
{
    FakeBingX bingx;
    ArbRoutes routes(bingx.http);
    FakeBingX::scriptArb(routes);
    auto clock = std::make_shared<ManualClock>(t0);
    BingXArbPublicClient client(bingx.endpoints(), clock);
    test::await(client.connect(everything));
    EXPECT_EQ(client.snapshot().spots.size(), 3u);
    // Both lists carry the time of the request, without which the venue refuses them.
    const QString stamp = QString::number(qint64(t0 * 1000));
    EXPECT_EQ(routes.requests(QStringLiteral("premiumIndex")).front().queryValue("timestamp"), stamp);
    EXPECT_EQ(routes.requests(QStringLiteral("spot24hr")).front().queryValue("timestamp"), stamp);

    clock->advance(4);
    routes.enqueue(QStringLiteral("spot24hr"), FakeReply::withStatus(503));
    test::await(client.connect(everything));
    auto snap = client.snapshot();
    EXPECT_EQ(keysOf(snap.perps), QStringList({"BTCUSDT", "ETHUSDT", "SOLUSDT"}));
    EXPECT_TRUE(snap.spots.empty());
    EXPECT_EQ(snap.updatedAt, t0 + 4);

    routes.enqueue(QStringLiteral("premiumIndex"), FakeReply::json("<html>busy</html>")); // not JSON
    test::await(client.connect(everything));
    snap = client.snapshot();
    EXPECT_TRUE(snap.perps.empty());
    EXPECT_EQ(snap.spots.size(), 3u);
}

// ---------------------------------------------------------------- extreme figures

namespace {

// One venue's two readers, fed rows built from the same figures.
struct ArbVenueReaders {
    const char *venue;
    std::function<ArbSpots(const QString &bid, const QString &ask)> spots;
    std::function<ArbPerps(const QString &price, const QString &rate)> perps;
};

ArbJson filled(QString text, std::initializer_list<std::pair<const char *, QString>> values)
{
    for (const auto &[name, value] : values)
        text.replace(QLatin1String(name), value);
    return ArbJson::parse(text.toStdString());
}

std::vector<ArbVenueReaders> arbVenueReaders()
{
    return {
        {"binance",
         [](const QString &b, const QString &a) {
             return BinanceArbPublicClient::readBookTickers(
                 filled(R"([{"symbol":"BTCUSDT","bidPrice":"BID","askPrice":"ASK"}])", {{"BID", b}, {"ASK", a}}),
                 all, t0);
         },
         [](const QString &p, const QString &r) {
             return BinanceArbPublicClient::readPremiumIndex(
                 filled(R"([{"symbol":"BTCUSDT","markPrice":"PX","indexPrice":"PX","lastFundingRate":"RATE"}])",
                        {{"PX", p}, {"RATE", r}}),
                 all, t0);
         }},
        {"bybit",
         [](const QString &b, const QString &a) {
             return BybitArbPublicClient::readSpot(
                 filled(R"({"result":{"list":[{"symbol":"BTCUSDT","bid1Price":"BID","ask1Price":"ASK","lastPrice":"ASK"}]}})",
                        {{"BID", b}, {"ASK", a}}),
                 all, t0);
         },
         [](const QString &p, const QString &r) {
             return BybitArbPublicClient::readLinear(
                 filled(R"({"result":{"list":[{"symbol":"BTCUSDT","markPrice":"PX","indexPrice":"PX","lastPrice":"PX","fundingRate":"RATE"}]}})",
                        {{"PX", p}, {"RATE", r}}),
                 all, t0);
         }},
        {"okx",
         [](const QString &b, const QString &a) {
             return OKXArbPublicClient::readSpotTickers(
                 filled(R"({"data":[{"instId":"BTC-USDT","bidPx":"BID","askPx":"ASK","last":"BID"}]})",
                        {{"BID", b}, {"ASK", a}}),
                 all, t0);
         },
         [](const QString &p, const QString &) {
             return OKXArbPublicClient::readMarkPrices(
                 filled(R"({"data":[{"instId":"BTC-USDT-SWAP","markPx":"PX","idxPx":"PX"}]})", {{"PX", p}}), all, t0);
         }},
        {"bitget",
         [](const QString &b, const QString &a) {
             return BitgetArbPublicClient::readSpotTickers(
                 filled(R"({"data":[{"symbol":"BTCUSDT","bidPr":"BID","askPr":"ASK","lastPr":"BID"}]})",
                        {{"BID", b}, {"ASK", a}}),
                 all, t0);
         },
         [](const QString &p, const QString &r) {
             return BitgetArbPublicClient::readTickers(
                 filled(R"({"data":[{"symbol":"BTCUSDT","markPrice":"PX","indexPrice":"PX","lastPr":"PX","fundingRate":"RATE"}]})",
                        {{"PX", p}, {"RATE", r}}),
                 {}, all, t0);
         }},
        {"bingx",
         [](const QString &b, const QString &a) {
             return BingXArbPublicClient::readSpotTickers(
                 filled(R"({"data":[{"symbol":"BTC-USDT","bidPrice":"BID","askPrice":"ASK","lastPrice":"ASK"}]})",
                        {{"BID", b}, {"ASK", a}}),
                 all, t0);
         },
         [](const QString &p, const QString &r) {
             return BingXArbPublicClient::readPremiumIndex(
                 filled(R"({"data":[{"symbol":"BTC-USDT","markPrice":"PX","indexPrice":"PX","lastFundingRate":"RATE"}]})",
                        {{"PX", p}, {"RATE", r}}),
                 all, t0);
         }},
    };
}

bool finiteOrAbsent(const std::optional<double> &v) { return !v || std::isfinite(*v); }

} // namespace

TEST(ArbClientsExtremeFigures, EveryQuoteFigureIsFinite)
{
    // Figures each finite as the venue writes them, at the edges of what a double holds.
    const std::pair<const char *, const char *> figures[] = {
        {"1.7e308", "1.7e308"},
        {"1.7976931348623157e308", "1.7976931348623157e308"},
        {"1e306", "1.7e308"},
        {"1e308", "9e307"},
        {"4.9e-324", "4.9e-324"},
        {"2.2250738585072014e-308", "1e-320"},
        {"1e-320", "1.7e308"},
        {"1e309", "1e309"}, // beyond a double: reads as nothing
    };
    for (const ArbVenueReaders &venue : arbVenueReaders()) {
        for (const auto &[low, high] : figures) {
            const QString bid = QString::fromLatin1(low), ask = QString::fromLatin1(high);
            for (const auto &[key, q] : venue.spots(bid, ask)) {
                EXPECT_TRUE(std::isfinite(q.bid) && std::isfinite(q.ask) && std::isfinite(q.last))
                    << venue.venue << " spot " << low << "/" << high << ": " << q.bid << " " << q.ask << " " << q.last;
                EXPECT_TRUE(std::isfinite(q.mid())) << venue.venue << " spot mid " << low << "/" << high;
            }
            for (const auto &[key, q] : venue.perps(bid, ask)) {
                EXPECT_TRUE(std::isfinite(q.mark) && std::isfinite(q.index) && std::isfinite(q.last)
                            && finiteOrAbsent(q.funding))
                    << venue.venue << " perp " << low << "/" << high;
            }
        }
    }
    // The mid of two quotes near the largest double is the quote itself, not infinity.
    const ArbSpots top = arbVenueReaders()[0].spots(QStringLiteral("1.7e308"), QStringLiteral("1.7e308"));
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top.at(QStringLiteral("BTCUSDT")).last, 1.7e308);
    const ArbSpots tiny = arbVenueReaders()[0].spots(QStringLiteral("4.9e-324"), QStringLiteral("4.9e-324"));
    ASSERT_EQ(tiny.size(), 1u);
    EXPECT_GT(tiny.at(QStringLiteral("BTCUSDT")).last, 0);
}
