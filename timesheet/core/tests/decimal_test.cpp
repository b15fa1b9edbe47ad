// Hours as exact decimals: the duration texts, the general number form and the limits.
#include <gtest/gtest.h>

#include "timesheet/decimal.h"

namespace timesheet {
namespace {

// An hours text as typed and the duration it must give.
struct DurationCase {
  const char* hours;
  const char* duration;
};

class Durations : public testing::TestWithParam<DurationCase> {};

// The fraction of an hour becomes decimal minutes without rounding: 7.33 gives 0.33 times 60,
// which is 19.8 minutes.
TEST_P(Durations, AreWrittenExactly) {
  const auto& c = GetParam();
  const auto duration = HoursToDuration(c.hours);
  // Must stop the test here, since the next line reads the value.
  ASSERT_TRUE(duration) << c.hours;
  EXPECT_EQ(*duration, c.duration) << "hours '" << c.hours << "'";
}

// The minutes part follows the digits typed, not the value: "7.0" gives 0M, while "7." and "7"
// style whole hours give none. Leading zeros stay, as in PT007H30M. Blank text succeeds with an
// empty duration, which is different from being refused.
INSTANTIATE_TEST_SUITE_P(
    Table, Durations,
    testing::Values(DurationCase{"7.33", "PT7H19.8M"}, DurationCase{"7.5", "PT7H30M"}, DurationCase{".5", "PT0H30M"},
                    DurationCase{"7.", "PT7H"}, DurationCase{"8", "PT8H"}, DurationCase{"7.25", "PT7H15M"},
                    DurationCase{"7.0", "PT7H0M"}, DurationCase{"", ""}, DurationCase{"  ", ""}, DurationCase{"0", "PT0H"},
                    DurationCase{" 7.5 ", "PT7H30M"}, DurationCase{"0.1", "PT0H6M"},
                    DurationCase{"7.333333333", "PT7H19.99999998M"}, DurationCase{"007.5", "PT007H30M"},
                    DurationCase{"7.50", "PT7H30M"}, DurationCase{"0.01", "PT0H0.6M"},
                    DurationCase{"999999.999999999", "PT999999H59.99999994M"}));

// Besides malformed texts, this covers the limits: "1234567" has seven whole digits where six are
// allowed, and "1.0000000001" has ten decimals where nine are.
TEST(Durations, RefuseWhatIsNoHoursNumber) {
  for (const char* text : {"abc", "7.5.1", "-1", "1e3", ".", "7,5", "+7", "7 .5", "1234567", "1.0000000001",
                           "0x10", "\xC2\xBD"})
    EXPECT_FALSE(HoursToDuration(text)) << "'" << text << "'";
}

// HasHoursForm looks at the shape alone, while ParseHours also applies the size limits, so the
// 20-digit number passes the first and fails the second.
TEST(Hours, GrammarAndLimits) {
  EXPECT_TRUE(HasHoursForm(" .5 "));
  EXPECT_TRUE(HasHoursForm("7."));
  EXPECT_TRUE(HasHoursForm("12345678901234567890"));  // the form, whatever its size
  EXPECT_FALSE(HasHoursForm(""));
  EXPECT_FALSE(HasHoursForm("1..2"));
  EXPECT_FALSE(HasHoursForm("-1"));
  // A unit is a billionth of an hour, so the largest hours text gives fifteen nines.
  EXPECT_EQ(ParseHours("999999.999999999")->Units(), 999'999'999'999'999);
  EXPECT_FALSE(ParseHours("1000000"));
  EXPECT_EQ(ParseHours("0001000.5000000000000"), Decimal::FromUnits(1000'500'000'000));  // zeros do not count
  EXPECT_FALSE(ParseHours("12345678901234567890"));
}

TEST(Decimal, GeneralNumberForm) {
  EXPECT_EQ(Decimal().ToGeneral(), "0");
  EXPECT_EQ(Decimal::FromWhole(40).ToGeneral(), "40");
  EXPECT_EQ(ParseHours("7.50")->ToGeneral(), "7.5");
  EXPECT_EQ((*ParseHours("0.1") + *ParseHours("0.2")).ToGeneral(), "0.3");
  EXPECT_EQ((Decimal() - *ParseHours(".5")).ToGeneral(), "-0.5");
  EXPECT_EQ(Decimal::FromUnits(1).ToGeneral(), "0.000000001");
  // At most 15 significant digits, rounded half away from zero.
  EXPECT_EQ(Decimal::FromUnits(123'456'789'123'456'789).ToGeneral(), "123456789.123457");
  // Nine whole digits leave room for six decimals. These 500 units are 0.0000005, exactly half of
  // the last place, and round up; 499 units round down, and the zeros left over are dropped.
  EXPECT_EQ(Decimal::FromUnits(100'000'000'000'000'500).ToGeneral(), "100000000.000001");
  EXPECT_EQ(Decimal::FromUnits(100'000'000'000'000'499).ToGeneral(), "100000000");
  // The sign does not change the rounding: the digits match those of the positive case.
  EXPECT_EQ(Decimal::FromUnits(-123'456'789'123'456'789).ToGeneral(), "-123456789.123457");
}

TEST(Decimal, SumsStayExact) {
  // In binary floating point this sum minus 40 is not 0.1.
  Decimal total;
  // The five texts add up to 40.1.
  for (const char* h : {"7.1", "7.1", "8.9", "8.9", "8.1"}) total += *ParseHours(h);
  EXPECT_EQ(total - Decimal::FromWhole(40), *ParseHours("0.1"));
  EXPECT_EQ((total - Decimal::FromWhole(40)).ToGeneral(), "0.1");
}

// Unlike ParseHours, Parse takes a minus sign and up to nine whole digits, but no spaces around
// the number.
TEST(Decimal, ParseReadsSignedPlainNumbers) {
  EXPECT_EQ(Decimal::Parse("-7.25"), Decimal() - *ParseHours("7.25"));
  EXPECT_EQ(Decimal::Parse("999999999.999999999")->Units(), Decimal::kMaxUnits);
  EXPECT_FALSE(Decimal::Parse("1000000000"));
  EXPECT_FALSE(Decimal::Parse(" 1"));
  EXPECT_FALSE(Decimal::Parse("--1"));
  EXPECT_FALSE(Decimal::Parse("-"));
}

}  // namespace
}  // namespace timesheet
