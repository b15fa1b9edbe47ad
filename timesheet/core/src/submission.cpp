/*
 * Checks a two-week sheet of hours texts, turns it into time entries and sends them one by one
 * through an EntrySender. Submit drives the run: it checks both weeks first, then captures, plans
 * and sends week 1 before it touches week 2. A send that fails in week 2 therefore leaves week 1's
 * entries sent, and entries_sent tells how many went out. The SubmitView gets the status texts,
 * the busy state and the messages along the way.
 */
#include "timesheet/submission.h"

#include <new>

#include "timesheet/texts.h"

namespace timesheet {
namespace {

constexpr const char* kDayNames[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

std::optional<std::string> CheckWeek(const WeekGrid& week, int number) {
  for (int row = 0; row < kRows; ++row) {
    // The first row without a job ends the week. CaptureWeek stops at the same row, so hours below
    // it are neither checked nor sent.
    if (week.jobs[row].empty()) break;
    for (int day = 0; day < kDays; ++day) {
      const std::string& text = week.hours[row][day];
      if (!text.empty() && !ParseHours(text))
        return "Invalid hours '" + text + "' in Week " + (number == 1 ? "1" : "2") + ", " + week.jobs[row] + ", " +
               kDayNames[day] + ".";
    }
  }
  return std::nullopt;
}

// Sends the entries in order; the first failure ends it.
std::optional<Failure> SendAll(const std::vector<TimeEntry>& entries, EntrySender& sender, int& sent) {
  for (const TimeEntry& entry : entries) {
    if (auto failure = sender.Send(BuildTimeRequest(entry))) return failure;
    // Counted only after a successful send, so on failure the count excludes the failed entry. The
    // caller's counter runs on from week 1 into week 2.
    ++sent;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> CheckHours(const Sheet& sheet) {
  if (auto message = CheckWeek(sheet.week1, 1)) return message;
  return CheckWeek(sheet.week2, 2);
}

CapturedWeek CaptureWeek(const WeekGrid& week, const Date& monday) {
  CapturedWeek captured;
  for (int row = 0; row < kRows; ++row) {
    if (week.jobs[row].empty()) break;
    CapturedRow r;
    r.job = week.jobs[row];
    for (int day = 0; day < kDays; ++day) {
      CapturedCell& cell = r.days[day];
      cell.hours = week.hours[row][day];
      // A text that gives no duration is stored as an empty one, which PlanWeek skips.
      cell.duration = HoursToDuration(cell.hours).value_or(std::string());
      // Column 0 is Monday: with a Monday of 2003-12-01, column 6 gets 2003-12-07.
      cell.date = IsoDate(AddDays(monday, day));
    }
    captured.push_back(std::move(r));
  }
  return captured;
}

// Hours add up row by row, and by day within a row, so overtime falls on the later rows, not the
// later days. With a threshold of 40 and five cells of 9, the totals run 9, 18, 27, 36, 45: the
// fifth cell becomes 4 regular and 5 overtime hours, and later ordinary cells are all overtime.
std::vector<TimeEntry> PlanWeek(const CapturedWeek& week, const std::string& employee, int overtime_threshold) {
  std::vector<TimeEntry> entries;
  const Decimal threshold = Decimal::FromWhole(overtime_threshold);
  Decimal run_total;
  bool split_done = false;
  for (const CapturedRow& row : week) {
    // Reset for each row, because the kind of job belongs to the row.
    bool regular = true;
    std::string payroll_item;
    for (const CapturedCell& cell : row.days) {
      if (cell.duration.empty()) continue;
      TimeEntry entry{cell.date, employee, row.job, cell.duration, {}};
      const Decimal hours = ParseHours(cell.hours).value_or(Decimal());
      // Vacation and holiday hours stay out of run_total, so they never use up the threshold. A
      // job naming both counts as vacation.
      if (IsVacationJob(row.job)) {
        payroll_item = kPayrollVacation;
        regular = false;
      } else if (IsHolidayJob(row.job)) {
        payroll_item = kPayrollHoliday;
        regular = false;
      } else {
        run_total += hours;
      }
      // A week of exactly the threshold is still all regular.
      if (run_total <= threshold) {
        if (regular) payroll_item = kPayrollRegular;
        entry.payroll_item = payroll_item;
        entries.push_back(std::move(entry));
      } else if (!split_done) {
        // The cell at which the week passes the threshold: the hours up to it are regular.
        const Decimal overtime_part = run_total - threshold;
        const Decimal regular_part = hours - overtime_part;
        // Copied before entry changes, so both parts keep the same date, employee and job.
        TimeEntry first = entry;
        first.payroll_item = kPayrollRegular;
        first.duration = HoursToDuration(regular_part.ToGeneral()).value_or(std::string());
        entries.push_back(std::move(first));
        payroll_item = kPayrollOvertime;
        entry.payroll_item = payroll_item;
        entry.duration = HoursToDuration(overtime_part.ToGeneral()).value_or(std::string());
        entries.push_back(std::move(entry));
        split_done = true;
      } else {
        // Vacation and holiday rows keep their own payroll item even after the threshold is
        // passed.
        if (regular) payroll_item = kPayrollOvertime;
        entry.payroll_item = payroll_item;
        entries.push_back(std::move(entry));
      }
    }
  }
  return entries;
}

SubmitResult Submit(const Sheet& sheet, const std::string& employee, int overtime_threshold, EntrySender& sender,
                    SubmitView& view) {
  SubmitResult result;
  if (!sheet.week_ending) {
    view.ShowMessage(kNoWeekEndingMessage, kTitleEntryError, MessageIcon::Information);
    view.FocusWeekEnding();
    result.outcome = SubmitOutcome::NoWeekEnding;
    return result;
  }
  view.SetBusy(true);
  view.SetStatus(kStatusPreparing);

  // Ends the busy state before the message is shown. It returns a copy of result, so the failure
  // must be stored there before the call.
  auto fail = [&](SubmitOutcome outcome, const std::string& message) {
    view.SetStatus(kStatusReady);
    view.SetBusy(false);
    view.ShowMessage(message, kTitleError, MessageIcon::Exclamation);
    result.outcome = outcome;
    return result;
  };

  try {
    // Nothing goes out unless every hours text that would be sent is a number.
    if (auto message = CheckHours(sheet)) return fail(SubmitOutcome::InvalidHours, *message);

    Date monday = FirstMonday(*sheet.week_ending);
    const WeekGrid* weeks[] = {&sheet.week1, &sheet.week2};
    // Each week gets its own PlanWeek call, so the overtime count starts again at zero in week 2.
    for (int w = 0; w < 2; ++w) {
      if (w == 1) {
        view.SetStatus(kStatusPreparing);
        monday = AddDays(monday, 7);
      }
      const CapturedWeek captured = CaptureWeek(*weeks[w], monday);
      view.SetStatus(kStatusSending);
      if (auto failure = SendAll(PlanWeek(captured, employee, overtime_threshold), sender, result.entries_sent)) {
        result.failure = failure;
        return fail(SubmitOutcome::Failed, failure->description);
      }
    }
  } catch (const std::bad_alloc&) {
    // Entries sent before memory ran out stay counted in entries_sent.
    result.failure = Failure{7, "Out of memory"};
    return fail(SubmitOutcome::Failed, result.failure->description);
  }
  view.SetBusy(false);
  view.SetStatus(kStatusReady);
  result.outcome = SubmitOutcome::Sent;
  return result;
}

}  // namespace timesheet
