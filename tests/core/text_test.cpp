/*
 * These tests pin down the text and number helpers on their edge cases: trimming, strict integer
 * parsing, decimal formatting, rounding and character counting. Trimming and parsing run from
 * tables in which each row is a test of its own, and the rest are direct calls. The helpers are
 * called without fixture or database, so the tests do not depend on each other.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "text.h"

namespace qalvex {
namespace {

struct TrimCase {
  const char* input;
  const char* expected;
};
class TrimTest : public ::testing::TestWithParam<TrimCase> {};
TEST_P(TrimTest, RemovesUnicodeWhiteSpaceAtBothEnds) { EXPECT_EQ(trim(GetParam().input), GetParam().expected); }
static const TrimCase kTrimCases[] = {
    {"  abc  ", "abc"},
    {"\t\n\r\v\fabc", "abc"},
    {"\u00A0مورد\u00A0", "مورد"},         // no-break space
    {"\u3000\u2003x y\u2028\u205F", "x y"}, // ideographic, em space, line separator
    {"\u0085a\u1680", "a"},
    {"\u200Ba\u200B", "\u200Ba\u200B"},     // zero-width space is not White_Space
    {"   ", ""},
    {"", ""},
    {"a b", "a b"},
    {"\xff a \xff", "\xff a \xff"},         // stray bytes are kept
};
INSTANTIATE_TEST_SUITE_P(Text, TrimTest, ::testing::ValuesIn(kTrimCases));

struct IntCase {
  const char* text;
  // An empty optional means refused, which keeps bad text distinct from a valid 0.
  std::optional<std::int64_t> expected;
};
class IntTextTest : public ::testing::TestWithParam<IntCase> {};
TEST_P(IntTextTest, Parses) { EXPECT_EQ(parse_int_text(GetParam().text), GetParam().expected); }
// The whole text must be one integer in ASCII digits with an optional sign. Values one past either
// 64-bit limit are refused, not capped.
static const IntCase kIntCases[] = {
    {"60", 60},
    {"+7", 7},
    {"-5", -5},
    {"007", 7},
    {"9223372036854775807", INT64_MAX},
    {"-9223372036854775808", INT64_MIN},
    {"9223372036854775808", std::nullopt},
    {"-9223372036854775809", std::nullopt},
    {"60.0", std::nullopt},
    {" 60", std::nullopt},
    {"60 ", std::nullopt},
    {"", std::nullopt},
    {"+", std::nullopt},
    {"-", std::nullopt},
    {"1e3", std::nullopt},
    {"٦٠", std::nullopt},
};
INSTANTIATE_TEST_SUITE_P(Text, IntTextTest, ::testing::ValuesIn(kIntCases));

TEST(Fmt2, NearestToExactBinaryValueTiesToEven) {
  EXPECT_EQ(fmt2(3), "3.00");
  EXPECT_EQ(fmt2(2.5), "2.50");
  EXPECT_EQ(fmt2(1.005), "1.00");  // 1.00499999999999989...
  EXPECT_EQ(fmt2(0.125), "0.12");  // exact tie goes to even
  // Also an exact tie, between 0.37 and 0.38; the even last digit is 8, so this one goes up.
  EXPECT_EQ(fmt2(0.375), "0.38");
  EXPECT_EQ(fmt2(1234567.891), "1234567.89");
  EXPECT_EQ(fmt2(-0.5), "-0.50");
}

TEST(ShortestDecimal, RoundTripsWithoutExponentOrTrailingZero) {
  EXPECT_EQ(shortest_decimal(7), "7");
  EXPECT_EQ(shortest_decimal(2.5), "2.5");
  // The sum is not the double nearest to 0.3, so 17 digits are needed to read back the same value.
  EXPECT_EQ(shortest_decimal(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(shortest_decimal(1e21), "1000000000000000000000");
  EXPECT_EQ(shortest_decimal(0.0001), "0.0001");
  EXPECT_EQ(shortest_decimal(-3.25), "-3.25");
}

TEST(Round3, HalvesAwayFromZero) {
  EXPECT_DOUBLE_EQ(round3(0.0005), 0.001);
  EXPECT_DOUBLE_EQ(round3(-0.0005), -0.001);
  EXPECT_DOUBLE_EQ(round3(0.0004), 0.0);
  // Plain rounding of -0.0004 would give negative zero, which can print as "-0"; the result must
  // be positive zero.
  EXPECT_FALSE(std::signbit(round3(-0.0004)));
  EXPECT_DOUBLE_EQ(round3(2.3456), 2.346);
}

TEST(CodePoints, CountsCharactersNotBytes) {
  EXPECT_EQ(code_points("abcd"), 4u);
  // Four letters in eight bytes of UTF-8; the two emoji below also take eight bytes but count as
  // 2.
  EXPECT_EQ(code_points("كلمة"), 4u);
  EXPECT_EQ(code_points("😀😀"), 2u);
}

}  // namespace
}  // namespace qalvex
