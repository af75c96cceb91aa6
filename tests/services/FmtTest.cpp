#include "platform/NumberText.h"
#include "services/Fmt.h"

#include <QLocale>
#include <gtest/gtest.h>
#include <clocale>

using namespace vellandor;

namespace {
const Instrument &btc() { return Instrument::catalog()[0]; }
const Instrument &eth() { return Instrument::catalog()[1]; }
const Instrument &sol() { return Instrument::catalog()[2]; }

// Puts a decimal-comma locale in place for the C library and Qt, as a Russian or German user
// environment would, and restores the previous one.
struct CommaLocale {
    QLocale previous = QLocale();
    CommaLocale()
    {
        std::setlocale(LC_ALL, "de_DE.UTF-8");
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }
    ~CommaLocale()
    {
        std::setlocale(LC_ALL, "C");
        QLocale::setDefault(previous);
    }
};
} // namespace

TEST(Fmt, PriceAndQuantityTable)
{
    struct Case { QString text, expected; };
    const Instrument fineStep{"X", 0.1, 0.0005, 0, 1, 1, 1};
    const Instrument wholeStep{"Y", 0.1, 1, 2, 1, 1, 1};
    const Case cases[] = {
        {Fmt::price(95250, btc()), "95250.0"},
        {Fmt::price(3180.5, eth()), "3180.50"},
        {Fmt::price(-12.25, eth()), "-12.25"},
        {Fmt::price(1234567.89, btc()), "1234567.9"},
        {Fmt::qty(0.01, btc()), "0.010"},
        {Fmt::qty(3, sol()), "3.0"},
        {Fmt::qty(1.5, fineStep), "1.5000"},
        {Fmt::qty(7, wholeStep), "7.00"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.text, c.expected);
}

TEST(Fmt, PricesIgnoreADecimalCommaLocale)
{
    CommaLocale comma;
    EXPECT_EQ(Fmt::price(3180.5, eth()), "3180.50");
    EXPECT_EQ(Fmt::qty(0.01, btc()), "0.010");
}

TEST(Fmt, MoneyFollowsTheSystemLocale)
{
    // QLocale::system() follows the environment; the money text itself is built by moneyText,
    // which the English and German cases pin down.
    EXPECT_EQ(moneyText(1234.5, QLocale(QLocale::English, QLocale::UnitedStates), true), "+1,234.50");
    EXPECT_EQ(moneyText(-12, QLocale(QLocale::English, QLocale::UnitedStates), true), "-12.00");
    EXPECT_EQ(moneyText(0, QLocale(QLocale::English, QLocale::UnitedStates), false), "0.00");
    EXPECT_EQ(moneyText(0, QLocale(QLocale::English, QLocale::UnitedStates), true), "0.00");
    EXPECT_EQ(moneyText(-0.001, QLocale(QLocale::English, QLocale::UnitedStates), false), "0.00");
    EXPECT_EQ(moneyText(1234.5, QLocale(QLocale::German, QLocale::Germany), false), "1.234,50");
    EXPECT_EQ(moneyText(NAN, QLocale::c(), false), "0.00");
    EXPECT_FALSE(Fmt::usd(10, false).isEmpty());
}

// Whatever reads zero at the shown precision is zero: no minus, no plus, and no sign for the
// views to colour by.
TEST(Fmt, WhatRoundsToZeroShowsAsZero)
{
    struct Case {
        double value;
        int decimals;
        const char *percent;
        int sign;
    };
    const Case cases[] = {
        {-0.004, 2, "0.00%", 0},
        {-0.0049999, 2, "0.00%", 0},
        {-1e-12, 2, "0.00%", 0},
        {-0.0, 2, "0.00%", 0},
        {0.0, 2, "0.00%", 0},
        {0.004, 2, "0.00%", 0},
        {-0.00004, 4, "0.0000%", 0},
        {-0.00005001, 4, "-0.0001%", -1},
        {-0.006, 2, "-0.01%", -1},
        {0.006, 2, "+0.01%", 1},
        {-1.234, 2, "-1.23%", -1},
        {std::nan(""), 2, "0.00%", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(Fmt::signedPercent(c.value, c.decimals), QString::fromLatin1(c.percent));
        EXPECT_EQ(Fmt::shownSign(c.value, c.decimals), c.sign);
    }
    const QLocale en(QLocale::English, QLocale::UnitedStates), de(QLocale::German, QLocale::Germany);
    for (double tiny : {-0.004, -0.0049, -1e-9, -0.0, 0.0, 0.004}) {
        SCOPED_TRACE(tiny);
        EXPECT_EQ(moneyText(tiny, en, true), "0.00");
        EXPECT_EQ(moneyText(tiny, en, false), "0.00");
        EXPECT_EQ(moneyText(tiny, de, true), "0,00");
    }
    EXPECT_EQ(moneyText(-0.006, en, true), "-0.01");
    EXPECT_EQ(moneyText(0.006, en, true), "+0.01");
}
