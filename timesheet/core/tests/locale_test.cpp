// The forms' toolkit sets the process locale: dates, numbers and durations must not follow it.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "timesheet/dates.h"
#include "timesheet/decimal.h"
#include "timesheet/log.h"
#include "timesheet/settings.h"

namespace timesheet {
namespace {

// Runs a test under a locale with a decimal comma and puts the old locale back afterwards.
class UnderAForeignLocale : public testing::Test {
 protected:
  void SetUp() override {
    // Kept as a string of its own, because later setlocale calls may overwrite the text returned
    // here.
    previous_ = std::setlocale(LC_ALL, nullptr);
    // Locale names differ between systems, so the first one that can be set is used.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE", "fr_FR"})
      if (std::setlocale(LC_ALL, name)) return;
    GTEST_SKIP() << "no German or French locale is installed";
  }
  void TearDown() override { std::setlocale(LC_ALL, previous_.c_str()); }
  std::string previous_;
};

TEST_F(UnderAForeignLocale, TextsStayEnglishAndNumbersKeepTheirPoint) {
  // Without a different decimal point, the checks below would prove nothing.
  ASSERT_STRNE(std::localeconv()->decimal_point, ".");
  EXPECT_EQ(WeekEndingList(Date{2003, 12, 17}, 2)[0], "Sunday December 14, 2003");
  EXPECT_EQ(ParseWeekEnding("Sunday March 7, 2004"), (Date{2004, 3, 7}));
  EXPECT_EQ(HoursToDuration("7.33"), "PT7H19.8M");
  EXPECT_EQ(ParseHours("7,5"), std::nullopt);
  EXPECT_EQ((*ParseHours("1234.5") + *ParseHours("0.25")).ToGeneral(), "1234.75");
  std::int16_t n = 0;
  EXPECT_FALSE(ParseWholeNumber("40.5", &n));
  // The whole part read before the point is stored even though the call reports failure.
  EXPECT_EQ(n, 40);
  EXPECT_EQ(FormatLogLine(LocalTime{2026, 12, 16, 14, 5, 9}, "x"), "12-16-26 14:05:09 - x\r\n");
}

}  // namespace
}  // namespace timesheet
