/*
 * Turns calendar parts, once range-checked, into an OLE date by subtracting two day counts and
 * adding the time of day as a fraction.
 */
#include "cert_ole_date.h"

namespace kvrlaclient {

namespace {

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The table is indexed unchecked, so month must already be 1 to 12; the caller tests that before
  // the day.
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1 January 1970 of a Gregorian date (H. Hinnant's days_from_civil).
long DaysFromCivil(int year, int month, int day) {
  // Years are counted from March, which puts the leap day last.
  const int y = month <= 2 ? year - 1 : year;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int year_of_era = y - era * 400;
  const int day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return static_cast<long>(era) * 146097 + day_of_era - 719468;
}

}  // namespace

bool CertOleDateFromParts(int year, int month, int day, int hour, int minute, int second, double& date) {
  if (year < 1901 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
      hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
    return false;
  // 1 January 1970 at 06:00 gives 0 - (-25569) = 25569 days plus 21600 / 86400, so 25569.25.
  const long days = DaysFromCivil(year, month, day) - DaysFromCivil(1899, 12, 30);
  date = static_cast<double>(days) + (hour * 3600 + minute * 60 + second) / 86400.0;
  return true;
}

}  // namespace kvrlaclient
