// Week-ending dates and day dates.
#include <gtest/gtest.h>

#include "timesheet/dates.h"

namespace timesheet {
namespace {

// The second argument counts weeks: 2 steps back 14 days each time, from December 14 to November
// 30. December 17, 2003 is a Wednesday, so the list starts three days earlier.
TEST(WeekEndingList, StartsAtTheLastSundayAndStepsBackOnePayPeriod) {
  EXPECT_EQ(WeekEndingList(Date{2003, 12, 17}, 2),
            (std::vector<std::string>{"Sunday December 14, 2003", "Sunday November 30, 2003",
                                      "Sunday November 16, 2003", "Sunday November 2, 2003"}));
  // On a Sunday the list starts a week earlier.
  EXPECT_EQ(WeekEndingList(Date{2003, 12, 14}, 2).front(), "Sunday December 7, 2003");
  // From a Monday, the list starts at the day before.
  EXPECT_EQ(WeekEndingList(Date{2003, 12, 15}, 1),
            (std::vector<std::string>{"Sunday December 14, 2003", "Sunday December 7, 2003",
                                      "Sunday November 30, 2003", "Sunday November 23, 2003"}));
  // A pay period of 0 repeats the Sunday; a negative one goes forward.
  EXPECT_EQ(WeekEndingList(Date{2003, 12, 17}, 0)[3], "Sunday December 14, 2003");
  // One week forward from December 14.
  EXPECT_EQ(WeekEndingList(Date{2003, 12, 17}, -1)[1], "Sunday December 21, 2003");
  // The last Sunday before March 3, 2004 is the leap day.
  EXPECT_EQ(WeekEndingList(Date{2004, 3, 3}, 1)[0], "Sunday February 29, 2004");
}

// The captions run backward from the week-ending day: index 0 is Sunday and index 6 is Monday, the
// reverse of the columns that CaptureWeek fills.
TEST(WeekEnding, ChoiceGivesTheDayDatesOfBothWeeks) {
  const auto e = ParseWeekEnding("Sunday December 14, 2003");
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, (Date{2003, 12, 14}));
  const DayDates dates = DayDateCaptions(*e);
  EXPECT_EQ(dates.week2[6], "12/8");  // week 2's Monday
  EXPECT_EQ(dates.week2[0], "12/14");
  EXPECT_EQ(dates.week1[6], "12/1");
  EXPECT_EQ(dates.week1[0], "12/7");
  // The first Monday lies 13 days before the chosen Sunday: December 14 less 13 is December 1.
  EXPECT_EQ(IsoDate(FirstMonday(*e)), "2003-12-01");
}

TEST(WeekEnding, AcrossTheTurnOfTheYear) {
  const auto e = ParseWeekEnding("Sunday January 4, 2004");
  ASSERT_TRUE(e);
  // January 4 less 13 days falls in the old year.
  EXPECT_EQ(IsoDate(FirstMonday(*e)), "2003-12-22");
  const DayDates dates = DayDateCaptions(*e);
  EXPECT_EQ(dates.week1[6], "12/22");
  // Index 3 is Thursday, three days before Sunday, January 4.
  EXPECT_EQ(dates.week2[3], "1/1");
}

// Month names may be short and in any case, commas may be missing and text after the year is
// ignored. A day that the month does not have, a two-digit year, a month given as a number or a
// semicolon gives no date.
TEST(WeekEnding, TypedTexts) {
  struct Case {
    const char* text;
    std::optional<Date> date;
  };
  const Case cases[] = {
      {"Sunday December 14, 2003", Date{2003, 12, 14}},
      {"x dec 14 2003", Date{2003, 12, 14}},           // the first word is not looked at
      {"  Sunday   DECEMBER  14,  2003  and more", Date{2003, 12, 14}},
      {"Sunday February 29, 2004", Date{2004, 2, 29}},
      {"", std::nullopt},
      {"Sunday", std::nullopt},
      {"Sunday December 14,", std::nullopt},
      {"Sunday Smarch 14, 2003", std::nullopt},
      {"Sunday February 29, 2003", std::nullopt},
      {"Sunday December 32, 2003", std::nullopt},
      {"Sunday December 14, 03", std::nullopt},
      {"Sunday December 14; 2003", std::nullopt},
      {"Sunday 12 14 2003", std::nullopt},
      {"Sunday December 0, 2003", std::nullopt},
  };
  // The text is added to the message because all cases fail at this same line.
  for (const auto& c : cases) EXPECT_EQ(ParseWeekEnding(c.text), c.date) << "'" << c.text << "'";
}

TEST(Dates, CalendarArithmetic) {
  // Weekdays run from Monday as 1 to Sunday as 7.
  EXPECT_EQ(IsoWeekday(Date{2003, 12, 14}), 7);
  EXPECT_EQ(IsoWeekday(Date{2003, 12, 15}), 1);
  EXPECT_EQ(IsoWeekday(Date{1970, 1, 1}), 4);
  EXPECT_EQ(AddDays(Date{2000, 2, 28}, 1), (Date{2000, 2, 29}));
  // 1900 is divisible by 100 but not by 400, so it has no February 29, while 2000 has one.
  EXPECT_EQ(AddDays(Date{1900, 2, 28}, 1), (Date{1900, 3, 1}));
  // A round trip through the day count must give the same date at the end of the four-digit years.
  EXPECT_EQ(CivilFromDays(DaysFromCivil(Date{9999, 12, 31})), (Date{9999, 12, 31}));
  EXPECT_EQ(LongDate(Date{2026, 12, 16}), "Wednesday December 16, 2026");
  // MonthDay writes no leading zeros, while IsoDate pads month and day to two digits.
  EXPECT_EQ(MonthDay(Date{2026, 1, 5}), "1/5");
  EXPECT_EQ(IsoDate(Date{2026, 1, 5}), "2026-01-05");
}

}  // namespace
}  // namespace timesheet
