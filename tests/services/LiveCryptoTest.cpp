#include "services/LiveCrypto.h"

#include <QMessageAuthenticationCode>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vellandor;
using LiveCrypto::Json;

namespace {

Json j(const char *text) { return Json::parse(text); }

} // namespace

TEST(LiveCryptoStr, Table)
{
    struct Case { const char *json; const char *want; };
    const Case cases[] = {
        {R"("BTC-USDT")", "BTC-USDT"},
        {R"("  spaced  ")", "  spaced  "},   // strings pass unchanged
        {"42", "42"},
        {"-7", "-7"},
        {"1234567890123456789", "1234567890123456789"},   // 19 digits, exact
        {"-9223372036854775808", "-9223372036854775808"},
        {"9223372036854775807", "9223372036854775807"},
        {"3.0", "3"},
        {"2.50", "2.5"},
        {"0.1", "0.1"},
        {"1.5", "1.5"},
        {"0.00000001", "0.00000001"},
        {"0.000000004", "0"},
        {"true", "1"},
        {"false", "0"},
        {"null", ""},
        {"[1]", ""},
        {"{}", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LiveCrypto::str(j(c.json)).toStdString(), c.want) << c.json;
    EXPECT_EQ(LiveCrypto::str(nullptr), QString());
    EXPECT_EQ(LiveCrypto::str(j(R"({"a":1})"), "b"), QString());
    EXPECT_EQ(LiveCrypto::str(j(R"({"orderId":8389765904829104512})"), "orderId"),
              QStringLiteral("8389765904829104512"));
}

TEST(LiveCryptoDbl, Table)
{
    struct Case { const char *json; std::optional<double> want; };
    const Case cases[] = {
        {R"("1e-3")", 0.001},
        {R"("12")", 12.0},
        {R"("-2.5")", -2.5},
        {R"("+4")", 4.0},
        {R"(".5")", 0.5},
        {R"("0x10")", 16.0},
        {R"("-0x10")", -16.0},
        {R"("0x-5")", std::nullopt},      // no second sign after the hexadecimal prefix
        {R"("-0x+5")", std::nullopt},
        {R"(" 12")", std::nullopt},
        {R"("12 ")", std::nullopt},
        {R"("\t12")", std::nullopt},
        {R"("12,5")", std::nullopt},
        {R"("")", std::nullopt},
        {R"("abc")", std::nullopt},
        {R"("+-5")", std::nullopt},
        {R"("inf")", std::nullopt},       // non-finite text is unreadable
        {R"("-Infinity")", std::nullopt},
        {R"("nan")", std::nullopt},
        {R"("1e999")", std::nullopt},
        {"7", 7.0},
        {"-3", -3.0},
        {"0.25", 0.25},
        {"true", 1.0},
        {"false", 0.0},
        {"null", std::nullopt},
        {"[1]", std::nullopt},
        {"{}", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LiveCrypto::dbl(j(c.json)), c.want) << c.json;
    EXPECT_EQ(LiveCrypto::dbl(nullptr), std::nullopt);
    // Beyond 2^53 an integer becomes the nearest double.
    EXPECT_EQ(LiveCrypto::dbl(j("9007199254740993")), 9007199254740992.0);
    // Underflow reads as a (tiny) finite value, as strtod gives it.
    auto tiny = LiveCrypto::dbl(j(R"("1e-400")"));
    ASSERT_TRUE(tiny.has_value());
    EXPECT_EQ(*tiny, 0.0);
    // A double that is not finite (built in code, never parsed) is unreadable too.
    EXPECT_EQ(LiveCrypto::dbl(Json(std::numeric_limits<double>::infinity())), std::nullopt);
}

TEST(LiveCryptoLevels, RowsCapSkipsAndShapes)
{
    auto rows = [](int n, int firstBad) {
        Json a = Json::array();
        for (int i = 0; i < n; ++i) {
            if (i < firstBad)
                a.push_back(Json::array({std::to_string(100 + i)})); // no quantity
            else
                a.push_back(Json::array({std::to_string(100 + i), "1.5"}));
        }
        return a;
    };
    EXPECT_EQ(LiveCrypto::levels(rows(30, 0)).size(), 24u);
    // Skipped rows are not refilled from rows past the 24th.
    auto partial = LiveCrypto::levels(rows(30, 5));
    ASSERT_EQ(partial.size(), 19u);
    EXPECT_EQ(partial.front().price, 105);
    EXPECT_EQ(partial.back().price, 123);

    EXPECT_TRUE(LiveCrypto::levels(j(R"([["1","2"],{"p":1}])")).empty());
    // A non-row element beyond the 24th still empties the result.
    Json late = rows(25, 0);
    late.push_back("x");
    EXPECT_TRUE(LiveCrypto::levels(late).empty());
    EXPECT_TRUE(LiveCrypto::levels(j(R"("95000")")).empty());
    EXPECT_TRUE(LiveCrypto::levels(nullptr).empty());

    auto mixed = LiveCrypto::levels(j(R"([[95000.5, 2], ["95000.1","12","0","3"], ["x","1"], ["1","-1"]])"));
    ASSERT_EQ(mixed.size(), 3u);
    EXPECT_EQ(mixed[0], (BookLevel{95000.5, 2}));
    EXPECT_EQ(mixed[1], (BookLevel{95000.1, 12}));
    EXPECT_EQ(mixed[2], (BookLevel{1, -1})); // no sign test
}

TEST(LiveCryptoQuery, SortedUnencoded)
{
    EXPECT_EQ(LiveCrypto::query({{"symbol", "BTCUSDT"}, {"side", "BUY"}, {"quantity", "0.01"}}),
              QStringLiteral("quantity=0.01&side=BUY&symbol=BTCUSDT"));
    EXPECT_EQ(LiveCrypto::query({{"b", "2"}, {"a", "x y"}}), QStringLiteral("a=x y&b=2"));
    EXPECT_EQ(LiveCrypto::query({{"timestamp", "1"}, {"timeInForce", "GTC"}, {"recvWindow", "5000"},
                                 {"reduceOnly", "true"}}),
              QStringLiteral("recvWindow=5000&reduceOnly=true&timeInForce=GTC&timestamp=1"));
    EXPECT_EQ(LiveCrypto::query({}), QString());
}

TEST(LiveCryptoHmac, Rfc4231Vectors)
{
    struct Case { QByteArray key; QByteArray data; const char *mac; };
    const Case cases[] = {
        {QByteArray(20, '\x0b'), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {QByteArray(20, '\xaa'), QByteArray(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {QByteArray(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    };
    for (const auto &c : cases) {
        // Keys and data given as Latin-1 bytes: pass them as bytes through the raw primitive.
        const QByteArray mac = QMessageAuthenticationCode::hash(c.data, c.key, QCryptographicHash::Sha256);
        EXPECT_EQ(LiveCrypto::hexDigits(mac).toStdString(), c.mac);
    }
    // The string forms sign the UTF-8 bytes.
    EXPECT_EQ(LiveCrypto::hmacHex(QStringLiteral("Jefe"), QStringLiteral("what do ya want for nothing?")),
              QStringLiteral("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"));
    EXPECT_EQ(LiveCrypto::hmacBase64(QStringLiteral("Jefe"), QStringLiteral("what do ya want for nothing?")),
              QStringLiteral("W9zBRr9gdU5qBCQmCJV1x1oAPwidJzmDnexYuWTsOEM="));
    EXPECT_EQ(LiveCrypto::hmacHex({}, {}).size(), 64);
    EXPECT_EQ(LiveCrypto::hmacHex({}, {}),
              QStringLiteral("b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"));
}

TEST(LiveCryptoStringify, Table)
{
    struct Case { double value; const char *want; };
    const Case cases[] = {
        {95250, "95250"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.3"},
        {12.5, "12.5"},
        {100.10, "100.1"},
        {-2.5, "-2.5"},
        {0, "0"},
        {0.000123456789, "0.00012346"},
        {1e-9, "0"},
        {-1e-9, "-0"},
        {-0.0, "-0"},
        {0.12345678, "0.12345678"},
        {1e20, "100000000000000000000"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LiveCrypto::stringify(c.value).toStdString(), c.want) << c.value;
}

TEST(LiveCryptoOrderText, FifteenSignificantDigitsFixedNotation)
{
    struct Case { double value; const char *want; };
    const Case cases[] = {
        {95250, "95250"},
        {95250.199999999997, "95250.2"},
        {0.1 + 0.2, "0.3"},
        {6.25e-7, "0.000000625"},
        {1.23e-10, "0.000000000123"},
        {1e-10, "0.0000000001"},
        {0.000123456789, "0.000123456789"},
        {0.12345678901234567, "0.123456789012346"},
        {123456789.123456789, "123456789.123457"},
        {999999.99999999999, "1000000"},
        {9.999999999999999e-5, "0.0001"},
        {1e20, "100000000000000000000"},
        {1e15, "1000000000000000"},
        {-2.5, "-2.5"},
        {-1e-9, "-0.000000001"},
        {0, "0"},
        {-0.0, "0"},
        {100.10, "100.1"},
        {5e-324, "0."
                 "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
                 "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
                 "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
                 "00000000000000000000000000000"
                 "494065645841247"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {std::numeric_limits<double>::infinity(), "inf"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(LiveCrypto::orderTextStd(c.value), c.want) << c.value;
        EXPECT_EQ(LiveCrypto::orderText(c.value).toStdString(), c.want) << c.value;
    }
}

TEST(LiveCryptoParse, RejectsMalformed)
{
    EXPECT_FALSE(LiveCrypto::parse("{\"a\":").has_value());
    EXPECT_FALSE(LiveCrypto::parse("<html>").has_value());
    auto ok = LiveCrypto::parse(R"({"id":12345678901234567890, "n": 18446744073709551615})");
    ASSERT_TRUE(ok.has_value());
    // Beyond int64 but within uint64: falls back to the floating value's text.
    EXPECT_EQ(LiveCrypto::str(*ok, "n"), QStringLiteral("18446744073709551616"));
}

TEST(LiveCryptoScrub, MasksEverySecretWholeEvenWhenOneHoldsAnother)
{
    using vellandor::LiveCrypto::scrub;
    // A short passphrase inside the signature: masking it first would leave the rest of the
    // signature on screen.
    EXPECT_EQ(scrub(QStringLiteral("bad sign 9fabc12e key K1 pass abc"),
                    {QStringLiteral("K1"), QStringLiteral("abc"), QStringLiteral("9fabc12e"), QString()}),
              QStringLiteral("bad sign *** key *** pass ***"));
    EXPECT_EQ(scrub(QStringLiteral("no secret here"), {QString(), QStringLiteral("zz")}),
              QStringLiteral("no secret here"));
}

// A venue may echo the signed request as it went over the wire: every encoded form of a secret
// is masked as well as the plain one.
TEST(LiveCryptoScrub, MasksPercentEncodedAndUrlSafeForms)
{
    using vellandor::LiveCrypto::scrub;
    const QString pass = QStringLiteral("Pa ss/w+rd=9");
    const QString sign = QStringLiteral("q+7/xY==");
    const QString key = QStringLiteral("K\u00e9y1");
    const struct {
        const char *echo;
    } cases[] = {
        {"OK-ACCESS-PASSPHRASE=Pa%20ss%2Fw%2Brd%3D9"},   // every special character encoded
        {"OK-ACCESS-PASSPHRASE=Pa%20ss%2fw%2brd%3d9"},   // lowercase hex
        {"OK-ACCESS-PASSPHRASE=Pa+ss%2Fw%2Brd%3D9"},     // form encoding: a space as "+"
        {"OK-ACCESS-PASSPHRASE=Pa%20ss/w%2Brd=9"},       // only some characters encoded
        {"OK-ACCESS-PASSPHRASE=Pa ss\\/w+rd=9"},       // JSON's escaped slash
        {"OK-ACCESS-PASSPHRASE=%50%61%20ss/w+rd=9"},     // even plain letters encoded
        {"ACCESS-SIGN=q%2B7%2FxY%3D%3D"},                 // the signature percent-encoded
        {"ACCESS-SIGN=q-7_xY"},                           // URL-safe Base64 without padding
        {"ACCESS-SIGN=q-7_xY%3D%3D"},                     // URL-safe Base64, padding encoded
        {"X-KEY=K%C3%A9y1"},                              // UTF-8 bytes encoded
    };
    for (const auto &c : cases) {
        const QString echo = QString::fromUtf8(c.echo);
        const QString out = scrub(echo, {pass, sign, key});
        EXPECT_TRUE(out.endsWith(QStringLiteral("=***"))) << c.echo << " -> " << out.toStdString();
    }
    // Text that only looks like part of a secret stays.
    EXPECT_EQ(scrub(QStringLiteral("Pa ss/w+rd=8 q-7_xZ"), {pass, sign}), QStringLiteral("Pa ss/w+rd=8 q-7_xZ"));
}

// Finite venue figures that overflow when combined give nothing, never an infinity.
TEST(LiveCryptoFinite, CombinedFiguresAreFiniteOrNothing)
{
    using namespace vellandor::LiveCrypto;
    constexpr double huge = 1.7e308;
    constexpr double subnormal = 4.9e-324;
    EXPECT_EQ(finiteProduct(100, 0.01), 1.0);
    EXPECT_EQ(finiteProduct(1e306, 1000), std::nullopt);
    EXPECT_EQ(finiteProduct(huge, subnormal), huge * subnormal);
    EXPECT_EQ(finiteQuotient(1, 0.01), 100.0);
    EXPECT_EQ(finiteQuotient(100, subnormal), std::nullopt);
    EXPECT_EQ(finiteQuotient(1, 0), std::nullopt);
    EXPECT_EQ(finiteMean(94000, 94002), 94001.0);
    EXPECT_EQ(finiteMean(huge, huge), huge);
    EXPECT_EQ(finiteMean(-huge, huge), 0.0);
    EXPECT_EQ(finiteMean(subnormal, subnormal), subnormal);
    EXPECT_EQ(finiteMean(std::numeric_limits<double>::max(), std::numeric_limits<double>::max()),
              std::numeric_limits<double>::max());
    EXPECT_EQ(finiteSum(huge, 1e306), huge + 1e306);
    EXPECT_EQ(finiteSum(huge, huge), std::nullopt);
    EXPECT_EQ(finiteSum(subnormal, subnormal), 2 * subnormal);
    EXPECT_EQ(finiteMean(std::numeric_limits<double>::infinity(), 1), std::nullopt);
}
