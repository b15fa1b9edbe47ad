/*
 * Does its calendar work by turning a date into a count of days from 1970-01-01 and back, so that
 * stepping over month ends and leap days needs no special cases. WeekEndingList writes the dates
 * to choose from as text, ParseWeekEnding reads such a text back, and DayDateCaptions and
 * FirstMonday count back from a week-ending date. ParseWeekEnding checks its result; LongDate
 * expects a valid date, because it indexes the month names unchecked.
 */
#include "timesheet/dates.h"

#include <time.h>

#include "text/numbers.h"

namespace timesheet {
namespace {

constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
constexpr const char* kWeekdays[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

std::string Number(int n) { return kvtext::FormatInt(n); }

std::string TwoDigits(int n) {
  std::string s(2, '0');
  s[0] = static_cast<char>('0' + (n / 10) % 10);
  s[1] = static_cast<char>('0' + n % 10);
  return s;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    const auto lx = (x >= 'A' && x <= 'Z') ? x + 32 : x;
    const auto ly = (y >= 'A' && y <= 'Z') ? y + 32 : y;
    if (lx != ly) return false;
  }
  return true;
}

std::optional<int> ReadDigits(std::string_view t, std::size_t min, std::size_t max) {
  if (t.size() < min || t.size() > max) return std::nullopt;
  int v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

bool IsValidDate(const Date& d) {
  return d.year >= 1 && d.year <= 9999 && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
         d.day <= DaysInMonth(d.year, d.month);
}

// Days from civil, for the proleptic Gregorian calendar (era arithmetic).
long DaysFromCivil(const Date& d) {
  // Years are counted from March, which puts the leap day last and moves January and February into
  // the year before: 2024-02-29 gives y 2023, mp 11 and doy 365.
  const long y = d.year - (d.month <= 2 ? 1 : 0);
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yoe = y - era * 400;
  const long mp = (d.month + 9) % 12;
  const long doy = (153 * mp + 2) / 5 + d.day - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

Date CivilFromDays(long z) {
  z += 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const long doe = z - era * 146097;
  // Takes the leap days out before dividing by 365: the last day of an era, 146096, becomes 145999
  // and gives year 399, not 400.
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  return Date{year, month, day};
}

Date AddDays(const Date& d, long days) { return CivilFromDays(DaysFromCivil(d) + days); }

int IsoWeekday(const Date& d) {
  // 1970-01-01 was a Thursday (4).
  const long z = DaysFromCivil(d);
  // Adding 7 keeps the remainder from going negative before 1970: 1969-12-31 is day -1, and (-1 +
  // 7 + 3) % 7 is 2, a Wednesday.
  const long w = ((z % 7) + 7 + 3) % 7;  // 0 Monday
  return static_cast<int>(w) + 1;
}

Date Today() {
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  return Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

std::string LongDate(const Date& d) {
  return std::string(kWeekdays[IsoWeekday(d) - 1]) + " " + kMonths[d.month - 1] + " " + Number(d.day) + ", " +
         Number(d.year);
}

std::string IsoDate(const Date& d) {
  std::string year = Number(d.year);
  if (year.size() < 4) year.insert(0, 4 - year.size(), '0');
  return year + "-" + TwoDigits(d.month) + "-" + TwoDigits(d.day);
}

std::string MonthDay(const Date& d) { return Number(d.month) + "/" + Number(d.day); }

std::vector<std::string> WeekEndingList(const Date& today, int pay_period) {
  std::vector<std::string> out;
  // Goes back to the last Sunday before today: 3 days from a Wednesday, but a full 7 from a
  // Sunday.
  Date d = AddDays(today, -IsoWeekday(today));
  // A pay_period of 2 puts the entries 14 days apart; 0 repeats one date four times, and a
  // negative value steps forward.
  const long step = static_cast<long>(pay_period) * 7;
  for (int i = 0; i < 4; ++i) {
    out.push_back(LongDate(d));
    d = AddDays(d, -step);
  }
  return out;
}

std::optional<Date> ParseWeekEnding(std::string_view text) {
  // Four words separated by blanks are needed, as LongDate writes them; the weekday word is not
  // compared with the date, and anything after the fourth is ignored.
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size() && words.size() < 4) {
    while (i < text.size() && text[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ') ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  if (words.size() < 4) return std::nullopt;

  int month = 0;
  for (int m = 0; m < 12; ++m) {
    const std::string_view name = kMonths[m];
    if (EqualsNoCase(words[1], name) || EqualsNoCase(words[1], name.substr(0, 3))) month = m + 1;
  }
  if (month == 0) return std::nullopt;
  std::string_view day_word = words[2];
  if (!day_word.empty() && day_word.back() == ',') day_word.remove_suffix(1);
  const auto day = ReadDigits(day_word, 1, 2);
  const auto year = ReadDigits(words[3], 4, 4);
  if (!day || !year || *year < 1000) return std::nullopt;
  const Date d{*year, month, *day};
  if (!IsValidDate(d)) return std::nullopt;
  return d;
}

DayDates DayDateCaptions(const Date& week_ending) {
  DayDates out;
  // Index 0 is the last day of its week and higher indexes run backwards: for 12/20, week2 holds
  // 12/20 to 12/14 and week1 12/13 to 12/7.
  for (int i = 0; i < 7; ++i) {
    out.week2[i] = MonthDay(AddDays(week_ending, -i));
    out.week1[i] = MonthDay(AddDays(week_ending, -7 - i));
  }
  return out;
}

// Thirteen days before a Sunday is the Monday that opens the two weeks; another weekday would not
// land on a Monday.
Date FirstMonday(const Date& week_ending) { return AddDays(week_ending, -13); }

}  // namespace timesheet
