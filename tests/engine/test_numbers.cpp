/*
 * Checks the number and text helpers in base/numbers.h against tables of inputs and exact expected
 * results. read_decimal and read_integer skip leading blanks, take an optional sign, stop at the
 * first character that does not fit, read junk or empty text as 0, and handle overflow. One test
 * switches the C locale to one with a decimal comma, checks that reading and format_c still use a
 * point, then restores "C".
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

#include "base/numbers.h"

using namespace dozaru;

namespace {

struct DecimalCase {
    const char* text;
    double value;
};

TEST(Numbers, DecimalsReadLikeTheHeaderRulesSay) {
    // "12,5" reads 12 because the comma ends the number, "1e" and "1e+" keep 1 because an exponent
    // without digits is dropped, "1e999" overflows to HUGE_VAL, and "0x10", "inf" and "nan" read
    // as 0.
    const DecimalCase cases[] = {
        {"1.5", 1.5},        {"  \t-2.25e2xyz", -225.0}, {"+7", 7.0},       {".5", 0.5},
        {"5.", 5.0},         {"1e", 1.0},                {"1e+", 1.0},      {"3E-2", 0.03},
        {"", 0.0},           {"abc", 0.0},               {"-", 0.0},        {".", 0.0},
        {"0x10", 0.0},       {"inf", 0.0},               {"nan", 0.0},      {"12,5", 12.0},
        {"\r\n 42\r", 42.0}, {"1e999", HUGE_VAL},        {"- 1", 0.0},
    };
    for (const auto& c : cases) EXPECT_EQ(read_decimal(c.text), c.value) << '"' << c.text << '"';
}

TEST(Numbers, IntegersStopAtPointAndSaturate) {
    // "1e3" gives 1 because reading stops at the first non-digit, and values outside int32 clamp
    // to 2147483647 or -2147483648.
    const std::pair<const char*, std::int32_t> cases[] = {
        {"524288", 524288}, {"  -17abc", -17},          {"+3", 3},   {"2.9", 2},
        {"", 0},            {"x1", 0},                  {"1e3", 1},  {"99999999999", 2147483647},
        {"-99999999999", -2147483647 - 1}, {"\t 0040", 40},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(read_integer(text), value) << '"' << text << '"';
}

TEST(Numbers, ReadingAndFormattingIgnoreTheProcessLocale) {
    // Any locale with a decimal comma will do; setup.sh makes de_DE.UTF-8.
    const char* locales[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"};
    const char* chosen = nullptr;
    for (const char* name : locales)
        if (std::setlocale(LC_ALL, name) != nullptr) {
            chosen = name;
            break;
        }
    if (chosen == nullptr) GTEST_SKIP() << "no locale with a decimal comma is installed";
    EXPECT_EQ(read_decimal("1.5"), 1.5);
    EXPECT_EQ(format_c("%f", 100.0), "100.000000");
    std::setlocale(LC_ALL, "C");
}

TEST(Numbers, CaseIsIgnoredForLettersOnly) {
    EXPECT_TRUE(equals_ignoring_case("-COMPRESS", "-compress"));
    EXPECT_TRUE(starts_with_ignoring_case("\\Z Scale: 5", "\\z scale:"));
    EXPECT_FALSE(starts_with_ignoring_case("\\z", "\\z scale:"));
    EXPECT_FALSE(equals_ignoring_case("[", "{"));  // differ by 0x20 but are no letters
}

}  // namespace
