// Numbers in texts: the same digits as C's printf in the C locale, and a point under a German
// locale, where printf writes a comma.
#include "base/NumberFormat.h"

#include "support/GermanLocale.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

using namespace spulwerk;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

struct FixedCase {
    double value;
    int decimals;
    const char* text;
};

TEST(NumberFormat, FixedDecimalCases) {
    const FixedCase cases[] = {
        {2.0, 1, "2.0"},    {12.44, 1, "12.4"}, {2.05, 1, "2.0"}, // 2.05 is stored as 2.04999…
        {0.125, 2, "0.12"}, {-0.04, 1, "-0.0"}, {1234567.891, 3, "1234567.891"}, // no grouping
        {3.7, 0, "4"},      {2.5, -2, "2"},     {1e20, 1, "100000000000000000000.0"},
        {inf, 1, "inf"},    {-inf, 3, "-inf"},  {std::nan(""), 1, "nan"},
    };
    for (const FixedCase& c : cases)
        EXPECT_EQ(fixedDecimal(c.value, c.decimals), c.text) << c.value << ", " << c.decimals;
    EXPECT_EQ(fixedDecimal(DBL_MAX, 2).size(), 309u + 3u);
}

TEST(NumberFormat, FixedDecimalRoundsLikePrintfInTheCLocale) {
    ASSERT_EQ(std::string(std::setlocale(LC_NUMERIC, nullptr)), "C");
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> exponent(-8, 12);
    std::uniform_int_distribution<int> decimals(0, 6);
    for (int i = 0; i < 5000; ++i) {
        const double value = (i % 2 ? -1 : 1) * std::pow(10.0, exponent(random));
        const int n = decimals(random);
        char expected[512];
        std::snprintf(expected, sizeof expected, "%.*f", n, value);
        ASSERT_EQ(fixedDecimal(value, n), expected) << value << ", " << n;
    }
}

TEST(NumberFormat, ShortestDecimalReadsBackAndShowsItIsANumber) {
    const std::pair<double, const char*> cases[] = {
        {2, "2.0"},
        {-3, "-3.0"},
        {0.1, "0.1"},
        {1e21, "1e+21"},
        {inf, "inf"},
        {1.5e-7, "1.5e-07"},
        {1.0 / 3, "0.3333333333333333"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(shortestDecimal(value), text) << value;
}

TEST(NumberFormat, KeepsThePointUnderAGermanLocale) {
    const test::GermanLocale& german = test::germanLocale();
    if (!german.available)
        GTEST_SKIP() << german.reason;
    ASSERT_TRUE(std::setlocale(LC_ALL, test::germanLocaleName));
    char printed[32];
    std::snprintf(printed, sizeof printed, "%.1f", 2.5);
    const std::string printfText = printed;
    const std::string fixed = fixedDecimal(2.5, 1), shortest = shortestDecimal(1234.5);
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(printfText, "2,5"); // the locale is in effect
    EXPECT_EQ(fixed, "2.5");
    EXPECT_EQ(shortest, "1234.5");
}

} // namespace
