#include "platform/NumberText.h"
#include "platform/Settings.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cmath>

using namespace vellandor;

TEST(Settings, ValuesKeepTheirTypeAndWrongTypeReadsAsAbsent)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("s.ini");
    {
        SettingsStore s(path);
        s.setBool("b", true);
        s.setInt("i", 42);
        s.setDouble("d", 0.1 + 0.2);
        s.setString("s", "zh-Hant");
        s.setStringList("l", {"BTCUSDT", "ETH,USDT", ""});
        s.setDouble("inf", INFINITY);
        s.sync();
    }
    SettingsStore s(path); // a fresh reader sees what the file holds
    EXPECT_EQ(s.boolValue("b"), true);
    EXPECT_EQ(s.intValue("i"), 42);
    EXPECT_EQ(s.doubleValue("d"), 0.1 + 0.2);
    EXPECT_EQ(s.stringValue("s"), "zh-Hant");
    EXPECT_EQ(s.stringListValue("l"), (QStringList{"BTCUSDT", "ETH,USDT", ""}));

    EXPECT_EQ(s.intValue("b"), std::nullopt);
    EXPECT_EQ(s.stringValue("i"), std::nullopt);
    EXPECT_EQ(s.boolValue("s"), std::nullopt);
    EXPECT_EQ(s.stringListValue("s"), std::nullopt);
    EXPECT_EQ(s.doubleValue("i"), std::nullopt);
    EXPECT_EQ(s.doubleValue("inf"), std::nullopt);
    EXPECT_EQ(s.boolValue("missing"), std::nullopt);
    s.remove("b");
    EXPECT_FALSE(s.contains("b"));
}

TEST(Settings, HandEditedValuesWithoutATagReadAsAbsent)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("s.ini");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[General]\nflag=true\ncount=3\n");
    f.close();
    SettingsStore s(path);
    EXPECT_EQ(s.boolValue("flag"), std::nullopt);
    EXPECT_EQ(s.intValue("count"), std::nullopt);
}

TEST(NumberText, LocaleFreeParseAndPrint)
{
    struct Case { const char *text; std::optional<double> value; };
    const Case cases[] = {
        {"95250.1", 95250.1}, {"-0.5", -0.5}, {"+2", 2}, {"1e-7", 1e-7}, {"", std::nullopt},
        {" 1", std::nullopt}, {"1,5", std::nullopt}, {"abc", std::nullopt}, {"1.5x", std::nullopt},
        {"+-5", std::nullopt}, {"--5", std::nullopt}, {"+", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parseNumber(std::string_view(c.text)), c.value) << c.text;
    EXPECT_EQ(fixedText(1.005, 2), "1.00"); // the binary value is just below 1.005
    EXPECT_EQ(fixedText(-3.5, 0), "-4");
    EXPECT_EQ(shortestText(0.1 + 0.2), "0.30000000000000004");
    EXPECT_EQ(shortestText(95250), "95250");
}
