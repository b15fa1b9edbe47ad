// Calendar dates of the time sheet: the week-ending list, the reading of a chosen (or
// typed) week-ending date and the day dates under the columns. Day and month names are
// English whatever the locale.
#pragma once

#include <array>
#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace timesheet {

/// A date of the proleptic Gregorian calendar (years 1 to 9999 are written and read).
struct Date {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;    // 1..31
  friend auto operator<=>(const Date&, const Date&) = default;
};

bool IsValidDate(const Date& d);
/// Days since 1970-01-01 and back.
long DaysFromCivil(const Date& d);
Date CivilFromDays(long days);
Date AddDays(const Date& d, long days);
/// Monday 1 to Sunday 7.
int IsoWeekday(const Date& d);

/// Today's local date (time zone of the process, not its locale).
Date Today();

/// "Sunday December 14, 2003": weekday, blank, month, blank, day without a leading zero,
/// ", ", four-digit year.
std::string LongDate(const Date& d);
/// "2003-12-01"
std::string IsoDate(const Date& d);
/// "12/1"
std::string MonthDay(const Date& d);

/// The four entries of the week-ending list: the last Sunday before `today` (on a Sunday,
/// the one a week earlier), then back one pay period (`pay_period` weeks) per entry.
std::vector<std::string> WeekEndingList(const Date& today, int pay_period);

/// Reads the text of the week-ending box: split at blanks, the second, third and fourth
/// words ("December 14, 2003") read as a date: an English month name (full or its first
/// three letters, any letter case), the day (a comma after it is optional) and a four-digit
/// year (1000 to 9999). Empty for anything else, the empty text included; the first word
/// and any words after the fourth are not looked at, and the date is taken as a Sunday
/// whatever it is.
std::optional<Date> ParseWeekEnding(std::string_view text);

/// The day-date captions of both weeks for the week-ending date `e`, in the labels' index
/// order: index 0 stands under Sunday, 6 under Monday. week2[i] = e - i days,
/// week1[i] = e - 7 - i days, each as "m/d".
struct DayDates {
  std::array<std::string, 7> week1;  // lblDate
  std::array<std::string, 7> week2;  // lblDate2
};
DayDates DayDateCaptions(const Date& week_ending);

/// Monday of week 1: the week-ending date minus 13 days.
Date FirstMonday(const Date& week_ending);

}  // namespace timesheet
