// One week panel of the main form as texts, and the totals the form shows while hours are
// typed: row totals, day totals, the week total and its split into straight time,
// overtime and other (vacation and holiday) hours. Every number is written in the general
// number form (Decimal::ToGeneral). A box whose text is not an hours number counts as 0
// in every total (the totals never fail).
#pragma once

#include <array>
#include <string>

namespace timesheet {

inline constexpr int kRows = 8;
inline constexpr int kDays = 7;  // 0 Monday .. 6 Sunday

struct WeekGrid {
  std::array<std::string, kRows> jobs;                             // cmbJobs / cmbJobs2 texts
  std::array<std::array<std::string, kDays>, kRows> hours;         // hours[row][day]: Text1..7 / Text8..14
};

/// Whether a job text marks a vacation or holiday row (exact, case-sensitive substrings).
bool IsVacationJob(const std::string& job);
bool IsHolidayJob(const std::string& job);

/// The row total label (lblJobTotal / lblJobTotal2): sum of the row's seven boxes; "0"
/// when they are all empty.
std::string RowTotal(const WeekGrid& week, int row);

/// The day total label (lblDayTotal / lblDayTotal2): sum of the column's eight boxes.
std::string DayTotal(const WeekGrid& week, int day);

/// The other label: the row totals of the vacation and holiday rows above the first row
/// without a job.
std::string OtherHours(const WeekGrid& week);

struct WeekSplit {
  std::string other;     // lblOther / lblOther2
  std::string total;     // lblTotal / lblTotal2
  std::string straight;  // lblStraight / lblStraight2 ("" when there is none)
  std::string overtime;  // lblOvertime / lblOvertime2 ("" when there is none)
};

/// The week's split: total = the sum of the day total captions (empty ones skipped);
/// x = total - other; x at most the threshold: no overtime and straight total - other (""
/// when total is at most other); above it: overtime x - threshold, straight the threshold.
WeekSplit WeekTotals(const std::array<std::string, kDays>& day_total_captions, const WeekGrid& week,
                     int overtime_threshold);

/// What the form does when the focus leaves the hours box of `row`, `day`: the labels to
/// set (the row's total, the column's total, then the split from the day captions with the
/// new column total in place).
struct Recomputed {
  std::string row_total;
  std::string day_total;
  WeekSplit split;
};
Recomputed RecomputeTotals(const WeekGrid& week, int row, int day,
                           const std::array<std::string, kDays>& day_total_captions, int overtime_threshold);

}  // namespace timesheet
