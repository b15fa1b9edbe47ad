// Row, day and week totals and the straight / overtime / other split shown while typing.
#include <gtest/gtest.h>

#include "timesheet/week.h"

namespace timesheet {
namespace {

// A week panel built row by row: the job and its seven hours texts.
struct Row {
  std::string job;
  std::array<std::string, kDays> hours;
};

WeekGrid Grid(std::initializer_list<Row> rows) {
  WeekGrid g;
  int i = 0;
  for (const Row& r : rows) {
    g.jobs[i] = r.job;
    g.hours[i] = r.hours;
    ++i;
  }
  return g;
}

// What the labels show once every box has been left: all day captions filled.
WeekSplit Split(const WeekGrid& g, int threshold) {
  std::array<std::string, kDays> captions;
  for (int d = 0; d < kDays; ++d) captions[d] = DayTotal(g, d);
  return WeekTotals(captions, g, threshold);
}

TEST(Totals, RowAndDayTotals) {
  WeekGrid g = Grid({{"Adams:Kitchen", {"7.5", "", "", "", "", "", ""}}});
  EXPECT_EQ(RowTotal(g, 0), "7.5");
  EXPECT_EQ(RowTotal(g, 1), "0");
  g.hours[0][1] = "7.5";
  EXPECT_EQ(DayTotal(g, 0), "7.5");
  EXPECT_EQ(DayTotal(g, 1), "7.5");
  EXPECT_EQ(Split(g, 40).total, "15");
  g = Grid({{"A:B", {"0.1", "", "", "", "", "", ""}}, {"A:C", {"0.2", "", "", "", "", "", ""}}});
  EXPECT_EQ(DayTotal(g, 0), "0.3");
}

TEST(Totals, VacationRowIsOtherAndNotOvertime) {
  const WeekGrid g = Grid({{"Vacation", {"8", "", "", "", "", "", ""}}, {"Adams:Kitchen", {"8", "8", "8", "8", "8", "", ""}}});
  const WeekSplit s = Split(g, 40);
  EXPECT_EQ(s.total, "48");
  EXPECT_EQ(s.other, "8");
  EXPECT_EQ(s.straight, "40");
  EXPECT_EQ(s.overtime, "");
}

TEST(Totals, OvertimeAboveTheThreshold) {
  const WeekGrid g = Grid({{"Adams:Kitchen", {"9", "9", "9", "9", "9", "", ""}},
                           {"Office:Holiday party", {"", "", "", "", "", "2.5", ""}}});
  const WeekSplit s = Split(g, 40);
  EXPECT_EQ(s.total, "47.5");
  EXPECT_EQ(s.other, "2.5");
  EXPECT_EQ(s.straight, "40");
  EXPECT_EQ(s.overtime, "5");
}

TEST(Totals, OnlyOtherHoursLeaveStraightEmpty) {
  const WeekSplit s = Split(Grid({{"Holiday", {"8", "", "", "", "", "", ""}}}), 40);
  EXPECT_EQ(s.total, "8");
  EXPECT_EQ(s.other, "8");
  EXPECT_EQ(s.straight, "");
  EXPECT_EQ(s.overtime, "");
  EXPECT_EQ(Split(WeekGrid{}, 40).straight, "");
  EXPECT_EQ(Split(WeekGrid{}, 40).total, "0");
}

TEST(Totals, ExactlyOnTheThresholdIsStraight) {
  const WeekSplit s = Split(Grid({{"A:B", {"7.1", "7.1", "8.9", "8.9", "8", "", ""}}}), 40);
  EXPECT_EQ(s.total, "40");
  EXPECT_EQ(s.straight, "40");
  EXPECT_EQ(s.overtime, "");
}

TEST(Totals, OtherStopsAtTheFirstRowWithoutAJob) {
  // The vacation row below the gap is counted in the total but not as other hours.
  const WeekGrid g = Grid({{"A:B", {"40", "", "", "", "", "", ""}}, {"", {"", "", "", "", "", "", ""}},
                           {"Vacation", {"8", "", "", "", "", "", ""}}});
  const WeekSplit s = Split(g, 40);
  EXPECT_EQ(s.other, "0");
  EXPECT_EQ(s.total, "48");
  EXPECT_EQ(s.overtime, "8");
  // Lower-case words do not mark vacation rows.
  EXPECT_EQ(OtherHours(Grid({{"vacation", {"8", "", "", "", "", "", ""}}})), "0");
}

TEST(Totals, TextThatIsNoNumberCountsAsZero) {
  const WeekGrid g = Grid({{"A:B", {"abc", "7.5", "-3", "1e2", ".", " 2 ", ""}}});
  EXPECT_EQ(RowTotal(g, 0), "9.5");
  EXPECT_EQ(DayTotal(g, 0), "0");
}

TEST(Totals, RecomputeUsesTheCaptionsOfTheOtherColumns) {
  WeekGrid g = Grid({{"A:B", {"8", "8", "", "", "", "", ""}}});
  // Column 1 has not been left yet: its caption is still empty.
  const std::array<std::string, kDays> captions{"8", "", "", "", "", "", ""};
  const Recomputed r = RecomputeTotals(g, 0, 0, captions, 40);
  EXPECT_EQ(r.row_total, "16");
  EXPECT_EQ(r.day_total, "8");
  EXPECT_EQ(r.split.total, "8");
  const Recomputed r2 = RecomputeTotals(g, 0, 1, captions, 40);
  EXPECT_EQ(r2.split.total, "16");
  EXPECT_EQ(r2.split.straight, "16");
}

}  // namespace
}  // namespace timesheet
