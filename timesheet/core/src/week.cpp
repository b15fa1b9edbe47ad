/*
 * Computes a week's totals as texts: by row, by day, and split into straight, overtime and other
 * hours, where other means vacation and holiday. Sums are kept as Decimal and become text at the
 * end. After a change to one cell, RecomputeTotals renews that row and day, then takes the week's
 * total from the day captions rather than from the grid.
 */
#include "timesheet/week.h"

#include "timesheet/decimal.h"

namespace timesheet {
namespace {

// A text that is no hours number counts as zero, so a total can still be formed around it.
Decimal Hours(const std::string& text) { return ParseHours(text).value_or(Decimal()); }

Decimal RowSum(const WeekGrid& week, int row) {
  Decimal sum;
  for (const std::string& text : week.hours[row])
    if (!text.empty()) sum += Hours(text);
  return sum;
}

Decimal OtherSum(const WeekGrid& week) {
  Decimal other;
  for (int row = 0; row < kRows; ++row) {
    const std::string& job = week.jobs[row];
    if (job.empty()) break;
    if (IsVacationJob(job) || IsHolidayJob(job)) other += RowSum(week, row);
  }
  return other;
}

// A caption that the form wrote in the general number form.
Decimal Caption(const std::string& text) { return Decimal::Parse(text).value_or(Decimal()); }

}  // namespace

// The word may stand anywhere in the job name, but its case must match.
bool IsVacationJob(const std::string& job) { return job.find("Vacation") != std::string::npos; }
bool IsHolidayJob(const std::string& job) { return job.find("Holiday") != std::string::npos; }

std::string RowTotal(const WeekGrid& week, int row) { return RowSum(week, row).ToGeneral(); }

std::string DayTotal(const WeekGrid& week, int day) {
  Decimal sum;
  // Vacation and holiday rows are included here, which is why WeekTotals subtracts the other hours
  // again.
  for (int row = 0; row < kRows; ++row)
    if (!week.hours[row][day].empty()) sum += Hours(week.hours[row][day]);
  return sum.ToGeneral();
}

std::string OtherHours(const WeekGrid& week) { return OtherSum(week).ToGeneral(); }

// Only hours beyond the other hours count toward the threshold. With a total of 50, other 8 and a
// threshold of 40, x is 42: straight 40, overtime 2. With a total of 44, x is 36: straight 36, and
// overtime is left unset.
WeekSplit WeekTotals(const std::array<std::string, kDays>& day_total_captions, const WeekGrid& week,
                     int overtime_threshold) {
  WeekSplit split;
  const Decimal other = OtherSum(week);
  split.other = other.ToGeneral();
  Decimal total;
  for (const std::string& caption : day_total_captions)
    if (!caption.empty()) total += Caption(caption);
  split.total = total.ToGeneral();
  const Decimal threshold = Decimal::FromWhole(overtime_threshold);
  const Decimal x = total - other;
  if (x <= threshold) {
    // The straight label takes the total as its text reads back.
    if (total > other) split.straight = (Caption(split.total) - other).ToGeneral();
  } else {
    split.overtime = (x - threshold).ToGeneral();
    split.straight = threshold.ToGeneral();
  }
  return split;
}

Recomputed RecomputeTotals(const WeekGrid& week, int row, int day,
                           const std::array<std::string, kDays>& day_total_captions, int overtime_threshold) {
  Recomputed r;
  r.row_total = RowTotal(week, row);
  r.day_total = DayTotal(week, day);
  std::array<std::string, kDays> captions = day_total_captions;
  // The new day total must be in place before WeekTotals adds the captions up. The caller's array
  // stays as it was.
  captions[day] = r.day_total;
  r.split = WeekTotals(captions, week, overtime_threshold);
  return r;
}

}  // namespace timesheet
