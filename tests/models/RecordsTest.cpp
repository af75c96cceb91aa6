#include "platform/ExchangeError.h"
#include "models/Records.h"

#include <QUrl>
#include <gtest/gtest.h>
#include <cmath>
#include <limits>

using namespace vellandor;

namespace {
Instrument inst(const char *sym, double tick, double step, int qp, int pp, double def)
{
    return Instrument{QString::fromLatin1(sym), tick, step, qp, pp, def, 100};
}
} // namespace

TEST(Instrument, CatalogAndLookupFallback)
{
    ASSERT_EQ(Instrument::catalog().size(), 3u);
    EXPECT_EQ(Instrument::catalog()[0].symbol, "BTCUSDT");
    EXPECT_EQ(Instrument::catalog()[2].paperStart, 178.5);

    const std::vector<Instrument> alts = {inst("XRPUSDT", 0.0001, 1, 0, 4, 10), inst("ADAUSDT", 0.0001, 1, 0, 4, 10)};
    struct Case { const char *symbol; std::vector<Instrument> list; const char *expected; };
    const Case cases[] = {
        {"ETHUSDT", {}, "ETHUSDT"},
        {"DOGEUSDT", {}, "BTCUSDT"},
        {"DOGEUSDT", alts, "XRPUSDT"},
        {"ADAUSDT", alts, "ADAUSDT"},
        {"SOLUSDT", alts, "SOLUSDT"}, // not in the list, but in the catalog
        {"btcusdt", {}, "BTCUSDT"},   // exact text only: falls through to the catalog's first
    };
    for (const auto &c : cases)
        EXPECT_EQ(Instrument::named(QString::fromLatin1(c.symbol), c.list).symbol, c.expected) << c.symbol;
}

TEST(Instrument, SizePresets)
{
    const auto &btc = Instrument::catalog()[0];
    const auto &sol = Instrument::catalog()[2];
    const std::vector<double> btcExpected = {0.01, 0.02, 0.05, 0.1, 0.2};
    const auto btcPresets = btc.sizePresetValues(5);
    ASSERT_EQ(btcPresets.size(), 5u);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_NEAR(btcPresets[i], btcExpected[i], 1e-12);

    EXPECT_EQ(sol.sizePresetValues(7), (std::vector<double>{1, 2, 5, 10, 20, 20, 20}));
    EXPECT_EQ(inst("X", 0.1, 0.5, 1, 1, 0).sizePresetValues(5), (std::vector<double>{0.5, 1, 2.5, 5, 10}));
    EXPECT_TRUE(btc.sizePresetValues(0).empty());
    // A default that is not finite collapses to one step.
    const auto nanDefault = inst("X", 0.1, 0.5, 1, 1, std::numeric_limits<double>::infinity()).sizePresetValues(2);
    EXPECT_EQ(nanDefault, (std::vector<double>{0.5, 0.5}));
}

TEST(Rounding, TickAndStep)
{
    EXPECT_DOUBLE_EQ(roundToTick(100.125, 0.25), 100.25); // halves away from zero
    EXPECT_DOUBLE_EQ(roundToTick(-100.125, 0.25), -100.25);
    EXPECT_DOUBLE_EQ(roundToTick(901.44, 0.1), 901.4);
    EXPECT_DOUBLE_EQ(roundToTick(123.456, 0), 123.456);
    EXPECT_TRUE(std::isnan(roundToTick(NAN, 0.1)));
    EXPECT_DOUBLE_EQ(roundToStep(0.0004, 0.001), 0.001); // never below one step
    EXPECT_DOUBLE_EQ(roundToStep(0.0125, 0.001), 0.013);
    EXPECT_DOUBLE_EQ(roundToStep(NAN, 0.01), 0.01);
    EXPECT_DOUBLE_EQ(roundToStep(-5, 0.01), 0.01);
    EXPECT_DOUBLE_EQ(roundToStep(1, 0), 1);
    struct D { double step; int decimals; };
    for (auto d : {D{0.001, 3}, D{0.0005, 4}, D{0.25, 1}, D{1e-20, 12}, D{1, 0}, D{5, 0}, D{0, 0}, D{-0.1, 0}})
        EXPECT_EQ(stepDecimals(d.step), d.decimals) << d.step;
    // Decimals a multiple needs, down to the finest ticks.
    for (auto d : {D{0.25, 2}, D{0.001, 3}, D{5, 0}, D{1e-9, 9}, D{1e-10, 10}, D{5e-10, 10}, D{2.5e-9, 10},
                   D{1e-11, 11}, D{0, 0}})
        EXPECT_EQ(exactDecimals(d.step), d.decimals) << d.step;
}

TEST(OrderBook, MidAndSpreadWithEmptySides)
{
    struct Case { std::vector<BookLevel> bids, asks; double mid, spread; };
    const Case cases[] = {
        {{{100, 1}}, {}, 0, 0},
        {{}, {{101, 1}}, 0, 0}, // a lone ask is not a spread
        {{{100, 1}}, {{100.5, 1}}, 100.25, 0.5},
        {{}, {}, 0, 0},
        {{{101, 1}}, {{100, 1}}, 100.5, 0}, // crossed book: no negative spread
        {{{0, 1}}, {{100, 1}}, 0, 100},
    };
    for (const auto &c : cases) {
        OrderBook b{c.bids, c.asks, 0};
        EXPECT_DOUBLE_EQ(b.mid(), c.mid);
        EXPECT_DOUBLE_EQ(b.spread(), c.spread);
    }
}

TEST(Records, EnumRawValues)
{
    EXPECT_EQ(fromRaw<ChartInterval>("1m"), ChartInterval::m1);
    EXPECT_EQ(fromRaw<ChartInterval>("m1"), std::nullopt);
    EXPECT_EQ(rawValue(OrderStatus::new_), "new");
    EXPECT_EQ(fromRaw<ExchangeID>("bingx"), ExchangeID::bingx);
    EXPECT_EQ(allCases<ExchangeID>().size(), 5u);
    EXPECT_EQ(allCases<ExchangeID>()[1], ExchangeID::okx);
    EXPECT_EQ(displayName(ExchangeID::bingx), "BingX");
    EXPECT_TRUE(needsPassphrase(ExchangeID::okx));
    EXPECT_FALSE(needsPassphrase(ExchangeID::bybit));
    EXPECT_TRUE(signupURL(ExchangeID::binance).endsWith("/en/register"));
    EXPECT_TRUE(apiKeyURL(ExchangeID::bitget).startsWith("https://"));
    EXPECT_EQ(seconds(ChartInterval::h1), 3600);
    EXPECT_EQ(BookLevel({95250.1, 1}).id(), "95250.1");
    Ticker idle = Ticker::idle(1000);
    EXPECT_EQ(idle.funding, 0.0001);
    EXPECT_EQ(idle.nextFunding, 1000 + 8 * 3600);
    EXPECT_EQ(idle.last, 0);
}

TEST(Records, VenueFacts)
{
    struct Row {
        ExchangeID venue;
        const char *name;
        bool passphrase;
        const char *signupPath;
        const char *apiKeyPath;
    };
    const Row rows[] = {
        {ExchangeID::binance, "Binance", false, "/en/register", "/en/my/settings/api-management"},
        {ExchangeID::okx, "OKX", true, "/account/register", "/account/my-api"},
        {ExchangeID::bybit, "Bybit", false, "/register", "/app/user/api-management"},
        {ExchangeID::bitget, "Bitget", true, "/register", "/account/newapi"},
        {ExchangeID::bingx, "BingX", false, "/en/register", "/en/account/api/"},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(displayName(r.venue), QString::fromLatin1(r.name));
        EXPECT_EQ(needsPassphrase(r.venue), r.passphrase) << r.name;
        const QUrl signup(signupURL(r.venue)), apiKeys(apiKeyURL(r.venue));
        EXPECT_EQ(signup.scheme(), "https") << r.name;
        EXPECT_EQ(signup.path(), QString::fromLatin1(r.signupPath)) << r.name;
        EXPECT_EQ(apiKeys.path(), QString::fromLatin1(r.apiKeyPath)) << r.name;
        EXPECT_EQ(signup.host(), apiKeys.host()) << r.name;
    }
}

TEST(Records, ErrorTexts)
{
    EXPECT_EQ(ExchangeError::rejected("No position").description(), "No position");
    EXPECT_EQ(ExchangeError::decoding().description(), "Unexpected payload from exchange.");
    EXPECT_EQ(ExchangeError::network("Bad URL").description(), "Bad URL");
    EXPECT_EQ(ExchangeError::api("Insufficient margin").kind(), ExchangeError::Kind::api);
    EXPECT_TRUE(ExchangeError::missingCredentials().description().contains("keyring"));
    EXPECT_STREQ(ExchangeError::notImplemented("Not connected").what(), "Not connected");
}

TEST(Records, CredentialsJsonRoundTrip)
{
    Credentials plain{"key", "secret", std::nullopt, true};
    const QByteArray json = plain.toJson();
    EXPECT_FALSE(json.contains("passphrase"));
    EXPECT_EQ(Credentials::fromJson(json), plain);

    Credentials withPass{"k", "s", QStringLiteral("p"), false};
    EXPECT_EQ(Credentials::fromJson(withPass.toJson()), withPass);

    EXPECT_EQ(Credentials::fromJson(R"({"apiKey":"k","apiSecret":"s"})"), std::nullopt);
    EXPECT_EQ(Credentials::fromJson(R"({"apiKey":"k","apiSecret":"s","testnet":false,"passphrase":null})")->passphrase,
              std::nullopt);
    EXPECT_EQ(Credentials::fromJson("not json"), std::nullopt);
    EXPECT_EQ(Credentials::fromJson("[]"), std::nullopt);
}
