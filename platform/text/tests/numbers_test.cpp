/*
 * Checks conversion between numbers and text, in both directions, with tables of hand-picked
 * inputs, random round trips and comparison with snprintf. Most tests walk a table of cases and
 * name the current case in a trace, so a failure inside the loop shows its input. Strict parsers
 * yield an empty optional for bad text, while the prefix readers yield a value and the count of
 * characters used. The last test repeats a selection of these checks under a German locale, then
 * puts the process-wide locale back, because the snprintf comparison requires "C".
 */
#include "text/numbers.h"
#include "text/utf.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <locale>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using kvtext::FormatFixed;
using kvtext::FormatGeneral;
using kvtext::FormatShortest;
using kvtext::ParseDouble;
using kvtext::ParseInt;
using kvtext::ParseInt32;
using kvtext::ReadDoublePrefix;
using kvtext::ReadLongPrefix;

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();

TEST(Numbers, FormatInt) {
  EXPECT_EQ(kvtext::FormatInt(0), "0");
  EXPECT_EQ(kvtext::FormatInt(-42), "-42");
  EXPECT_EQ(kvtext::FormatInt(1234567), "1234567");
  EXPECT_EQ(kvtext::FormatInt(kInt64Max), "9223372036854775807");
  // The magnitude of the minimum is one more than the maximum, so it can't be negated within 64
  // signed bits; this case catches a formatter that negates first and prints digits after.
  EXPECT_EQ(kvtext::FormatInt(kInt64Min), "-9223372036854775808");
  std::string out = "n=";
  // The append form must leave what the string already holds in place, hence the non-empty start.
  kvtext::AppendInt(-7, out);
  EXPECT_EQ(out, "n=-7");
}

// Shared by the fixed and general tables, where precision differs in meaning: digits after the
// point for FormatFixed, significant digits for FormatGeneral. 123.456 with precision 0 gives
// "123" in the first, and with precision 4 gives "123.5" in the second.
struct FormatCase {
  double value;
  int precision;
  std::string expected;
};

TEST(Numbers, FormatFixedRoundsTheExactBinaryValue) {
  const std::vector<FormatCase> cases = {
      {7.5, 1, "7.5"},
      {7.5, 2, "7.50"},
      {123.456, 0, "123"},
      {0.125, 2, "0.12"},   // exactly half: to even, as the C library
      {0.375, 2, "0.38"},
      {2.675, 2, "2.67"},   // stored just below 2.675
      {1.005, 2, "1.00"},   // stored just below 1.005
      {1.015, 2, "1.01"},
      {0.5, 0, "0"},
      {1.5, 0, "2"},
      {2.5, 0, "2"},
      {-0.0, 2, "-0.00"},
      {-0.004, 2, "-0.00"},
      {-1.25, 1, "-1.2"},
      {1e-7, 3, "0.000"},
      {0.1, 20, "0.10000000000000000555"},
      {1e20, 2, "100000000000000000000.00"},
      {1.0 / 3, -1, "0.333333"},  // a negative precision means the default, as printf
      {HUGE_VAL, 2, "inf"},
      {-HUGE_VAL, 2, "-inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(FormatFixed(c.value, c.precision), c.expected);
  }
  const std::string max = FormatFixed(DBL_MAX, 1);
  // DBL_MAX has 309 digits before the point; the point and one decimal make 311, so index 309 is
  // where ".0" begins.
  EXPECT_EQ(max.size(), 311u);
  EXPECT_EQ(max.substr(0, 17), "17976931348623157");
  EXPECT_EQ(max.substr(309), ".0");

  std::string out = "x=";
  kvtext::AppendFixed(2.5, 3, out);
  EXPECT_EQ(out, "x=2.500");
}

// With %g the exponent form is used when the decimal exponent is below -4 or not below the
// precision. At precision 6, 100000 has exponent 5 and stays plain, while 1000000 has exponent 6
// and becomes "1e+06". Trailing zeros are dropped, and a negative precision falls back to six
// digits.
TEST(Numbers, FormatGeneralMatchesPercentG) {
  const std::vector<FormatCase> cases = {
      {0.1 + 0.2, 15, "0.3"},
      {1e20, 15, "1e+20"},
      {123456789012345678.0, 15, "1.23456789012346e+17"},
      {1.0 / 3, 17, "0.33333333333333331"},
      {0.0, 6, "0"},
      {-0.0, 6, "-0"},
      {100000, 6, "100000"},
      {1000000, 6, "1e+06"},
      {0.0001, 6, "0.0001"},
      {0.00001, 6, "1e-05"},
      {123.456, 4, "123.5"},
      {7.5, 6, "7.5"},
      {2.5, 1, "2"},
      {1.5, 0, "2"},  // a precision of 0 counts as 1
      {1e-300, 3, "1e-300"},
      {1234.5, -1, "1234.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(FormatGeneral(c.value, c.precision), c.expected);
  }
}

// The shortest text is the one with the fewest digits that still reads back as the same double:
// 0.1 needs one digit, but 0.1 + 0.2 needs seventeen. The table also pins the switch of notation,
// between 1e16 and 1e17 at the top and between 0.0001 and 0.00001 at the bottom.
TEST(Numbers, FormatShortestReadsBackAndKeepsPlainNotationForUsualMagnitudes) {
  const std::vector<std::pair<double, std::string>> cases = {
      {0.0, "0"},
      {-0.0, "-0"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-2.5, "-2.5"},
      {100000, "100000"},
      {1e16, "10000000000000000"},
      {1e17, "1e+17"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1.5e300, "1.5e+300"},
      {5e-324, "5e-324"},
      {DBL_MAX, "1.7976931348623157e+308"},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(expected);
    EXPECT_EQ(FormatShortest(value), expected);
  }

  // The fixed seed makes every run test the same values, so a failure can be repeated.
  std::mt19937_64 random(20240611);
  for (int i = 0; i < 20000; ++i) {
    double value;
    const std::uint64_t bits = random();
    std::memcpy(&value, &bits, sizeof value);
    // Arbitrary bits can form an infinity or a NaN, which ParseDouble rejects, so these can't make
    // the round trip.
    if (!std::isfinite(value)) continue;
    const std::string text = FormatShortest(value);
    const auto back = ParseDouble(text);
    ASSERT_TRUE(back.has_value()) << text;
    // Comparing bytes is stricter than ==, which would accept 0.0 for -0.0.
    ASSERT_EQ(std::memcmp(&*back, &value, sizeof value), 0) << text;
  }
}

// The C library in the "C" locale is the reference the formatters promise to match; compare
// with it over random values, both arbitrary bit patterns and everyday amounts.
TEST(Numbers, FormattersAgreeWithTheCLibraryInTheCLocale) {
  // snprintf takes its decimal point from the process locale, so the reference is only valid while
  // that is "C".
  ASSERT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
  std::mt19937_64 random(7);
  std::uniform_int_distribution<int> cents(-10'000'000, 10'000'000);
  // The longest "%.*f" text here has a sign, 309 digits, a point and 7 decimals, 318 characters in
  // all, so nothing is cut short.
  std::vector<char> buffer(1024);
  for (int i = 0; i < 20000; ++i) {
    double value;
    if (i % 2 == 0) {
      const std::uint64_t bits = random();
      std::memcpy(&value, &bits, sizeof value);
      if (!std::isfinite(value)) continue;
    } else {
      // Gives values from -10000 to 10000 in steps of 0.001. Many have more decimals than are
      // asked for, and some are exact ties, such as 2.5 at zero decimals.
      value = cents(random) / 1000.0;
    }
    const int decimals = static_cast<int>(random() % 8);
    // Starts at 1 because %g treats 0 as 1; 17 significant digits are enough to tell any two
    // doubles apart.
    const int digits = 1 + static_cast<int>(random() % 17);
    std::snprintf(buffer.data(), buffer.size(), "%.*f", decimals, value);
    ASSERT_EQ(FormatFixed(value, decimals), buffer.data());
    std::snprintf(buffer.data(), buffer.size(), "%.*g", digits, value);
    ASSERT_EQ(FormatGeneral(value, digits), buffer.data());
  }
}

// Above 2^53 = 9007199254740992 doubles are two apart, so the odd integers in the table are exact
// ties. 9007199254740993 goes down to ...992 and 9007199254740995 up to ...996, each time to the
// neighbour with the even significand.
TEST(Numbers, ParseDoubleAcceptsDecimalNumbersCorrectlyRounded) {
  const std::vector<std::pair<std::string, double>> cases = {
      {"0", 0.0},
      {"12.", 12.0},
      {".5", 0.5},
      {"-0.5", -0.5},
      {"+1.25", 1.25},
      {"1e3", 1000.0},
      {"1E-2", 0.01},
      {"12.e1", 120.0},
      {"007", 7.0},
      {"0.1", 0.1},
      {"0.30000000000000004", 0.1 + 0.2},
      {"0.1000000000000000055511151231257827021181583404541015625", 0.1},
      {"9007199254740993", 9007199254740992.0},  // halfway: to even
      {"9007199254740995", 9007199254740996.0},
      {"1.7976931348623157e308", DBL_MAX},
      {"2.2250738585072014e-308", DBL_MIN},
      {"4.9e-324", 4.9406564584124654e-324},
      {"1e-400", 0.0},  // below the smallest double: the nearest double is zero
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    const auto got = ParseDouble(text);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, expected);
  }
  const auto negative_zero = ParseDouble("-1e-400");
  ASSERT_TRUE(negative_zero.has_value());
  EXPECT_EQ(*negative_zero, 0.0);
  // The equality above holds for either zero, so the sign needs its own check.
  EXPECT_TRUE(std::signbit(*negative_zero));
}

// The whole text must be a number: surrounding spaces and trailing characters fail. Overflow such
// as 1e400 is rejected, unlike underflow, which gives zero.
TEST(Numbers, ParseDoubleRejectsEverythingElse) {
  for (const char* text : {"", " 1", "1 ", "1,5", "0x10", "+", "-", ".", "-.", "e5", "1e", "1e+",
                           "+-1", "--1", "1.2.3", "1e5.0", "inf", "-inf", "nan", "infinity",
                           "1e400", "-1e400", "1_000", "\xD9\xA1"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseDouble(text).has_value());
  }
  // The explicit length keeps the NUL inside the string; built from a plain literal, the text
  // would end after "1" and be valid.
  EXPECT_FALSE(ParseDouble(std::string("1\0", 2)).has_value());
}

TEST(Numbers, ParseIntTakesOnlyWholeIntegersInRange) {
  const std::vector<std::pair<std::string, std::int64_t>> good = {
      {"0", 0}, {"-0", 0}, {"+7", 7}, {"-42", -42}, {"0042", 42},
      {"9223372036854775807", kInt64Max}, {"-9223372036854775808", kInt64Min}};
  for (const auto& [text, expected] : good) {
    SCOPED_TRACE(text);
    // An empty optional never equals a value, so this also fails when the parse is refused.
    EXPECT_EQ(ParseInt(text), expected);
  }
  for (const char* text : {"", "+", "-", " 1", "1 ", "+-1", "-+1", "1.0", "1e3", "0x10", "1,000",
                           "9223372036854775808", "-9223372036854775809"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseInt(text).has_value());
  }
  EXPECT_EQ(ParseInt32("2147483647"), 2147483647);
  EXPECT_EQ(ParseInt32("-2147483648"), std::numeric_limits<std::int32_t>::min());
  EXPECT_FALSE(ParseInt32("2147483648").has_value());
  EXPECT_FALSE(ParseInt32("-2147483649").has_value());
}

// One layout for both prefix readers, so integer results are held as doubles too. The consumed
// count includes leading whitespace and the sign, and is 0 when no number is found: "  42abc"
// gives 42 and 4.
struct PrefixCase {
  std::string text;
  double value;
  std::size_t consumed;
};

TEST(Numbers, ReadLongPrefixBehavesLikeStrtol) {
  const std::vector<PrefixCase> cases = {
      {"42", 42, 2},
      {"  42abc", 42, 4},
      {"\t\n\v\f\r-17", -17, 8},
      {"+5", 5, 2},
      {"12.7", 12, 2},
      {"0x10", 0, 1},
      {"1e3", 1, 1},
      {"", 0, 0},
      {"   ", 0, 0},
      {"abc", 0, 0},
      {"-", 0, 0},
      {"+ 5", 0, 0},
      {"99999999999999999999", static_cast<double>(kInt64Max), 20},
      {"-99999999999999999999", static_cast<double>(kInt64Min), 21},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    // No case expects 99, so a reader that leaves the count unwritten is caught.
    std::size_t consumed = 99;
    const std::int64_t value = ReadLongPrefix(c.text, &consumed);
    EXPECT_EQ(static_cast<double>(value), c.value);
    EXPECT_EQ(consumed, c.consumed);
  }
  // The table compares as doubles, where the 64-bit maximum rounds to 2^63 and its near neighbours
  // look the same. These checks compare integers exactly, at the limits and one past them, where
  // the result is clamped.
  EXPECT_EQ(ReadLongPrefix("9223372036854775807"), kInt64Max);
  EXPECT_EQ(ReadLongPrefix("-9223372036854775808"), kInt64Min);
  EXPECT_EQ(ReadLongPrefix("9223372036854775808"), kInt64Max);
  EXPECT_EQ(ReadLongPrefix("-9223372036854775809"), kInt64Min);
}

// An exponent counts only if it has digits: for "1e+" the reader goes back to the end of "1" and
// reports 1 consumed, whereas "1e5x" uses 3.
TEST(Numbers, ReadDoublePrefixBehavesLikeAtofWithoutTheLocale) {
  const std::vector<PrefixCase> cases = {
      {"3.5", 3.5, 3},
      {"  3.5kg", 3.5, 5},
      {"\v\f\r 7", 7, 5},
      {"-.5", -0.5, 3},
      {"+.5e1", 5, 5},
      {"12.e1x", 120, 5},
      {"1e", 1, 1},
      {"1e+", 1, 1},
      {"1e5x", 1e5, 3},
      {"1,5", 1, 1},  // a comma is never a decimal point
      {"0x10", 0, 1},  // no hexadecimal numbers
      {"1.2.3", 1.2, 3},
      {".", 0, 0},
      {"-", 0, 0},
      {"", 0, 0},
      {"abc", 0, 0},
      {"inf", 0, 0},  // no infinities or NaNs either
      {"nan", 0, 0},
      {"1e999", HUGE_VAL, 5},  // overflow gives HUGE_VAL, as strtod
      {"-1e999", -HUGE_VAL, 6},
      {"1e-999", 0, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    std::size_t consumed = 99;
    EXPECT_EQ(ReadDoublePrefix(c.text, &consumed), c.value);
    EXPECT_EQ(consumed, c.consumed);
  }
  EXPECT_EQ(ReadDoublePrefix("0.1"), 0.1);
}

// Restores the "C" locale however the test ends.
class CLocaleGuard {
 public:
  CLocaleGuard() = default;
  // A copy would reset the locale at its own destruction, possibly while the test still needs the
  // German one.
  CLocaleGuard(const CLocaleGuard&) = delete;
  CLocaleGuard& operator=(const CLocaleGuard&) = delete;
  ~CLocaleGuard() {
    // The C++ global locale and the C library locale are both changed by the test, so both are
    // reset.
    std::locale::global(std::locale::classic());
    std::setlocale(LC_ALL, "C");
  }
};

TEST(Numbers, GermanProcessLocaleChangesNothing) {
  // Declared before the first locale change, since GTEST_SKIP returns from the function and the
  // destructor must run on that path too.
  CLocaleGuard guard;
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  try {
    // Setting the C locale doesn't change the C++ global one, which streams created later pick up;
    // an unknown name throws runtime_error.
    std::locale::global(std::locale("de_DE.UTF-8"));
  } catch (const std::runtime_error&) {
    GTEST_SKIP() << "de_DE.UTF-8 is not available to the C++ library";
  }
  // Make sure the locale really is in force, or the checks below would prove nothing.
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 7.5);
  ASSERT_STREQ(probe, "7,5");

  EXPECT_EQ(FormatFixed(7.5, 1), "7.5");
  EXPECT_EQ(FormatFixed(1234567.891, 2), "1234567.89");
  EXPECT_EQ(FormatGeneral(1234.5, 6), "1234.5");
  EXPECT_EQ(FormatGeneral(1e20, 15), "1e+20");
  EXPECT_EQ(FormatShortest(0.25), "0.25");
  EXPECT_EQ(kvtext::FormatInt(1234567), "1234567");
  EXPECT_EQ(ParseDouble("7.5"), 7.5);
  EXPECT_FALSE(ParseDouble("7,5").has_value());
  EXPECT_EQ(ParseInt("1234567"), 1234567);
  EXPECT_FALSE(ParseInt("1.234.567").has_value());
  std::size_t consumed = 0;
  // The space and "7" are consumed, and reading stops at the comma although it is the decimal
  // point of the active locale.
  EXPECT_EQ(ReadDoublePrefix(" 7,5", &consumed), 7.0);
  EXPECT_EQ(consumed, 2u);
  // The point groups thousands in German, so a reader that followed the locale could return 1234
  // here.
  EXPECT_EQ(ReadLongPrefix(" 1.234", &consumed), 1);
  EXPECT_EQ(consumed, 2u);
  EXPECT_TRUE(kvtext::EqualsIgnoreAsciiCase("SECTION", "section"));
}

}  // namespace
