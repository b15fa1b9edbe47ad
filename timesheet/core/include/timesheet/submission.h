// Submit: the hours check, the capture of both weeks, the overtime plan of each week
// (the cell at which the week passes the threshold becomes two entries) and the sending
// of every entry, one after the other.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "timesheet/dates.h"
#include "timesheet/decimal.h"
#include "timesheet/request.h"
#include "timesheet/sender.h"
#include "timesheet/ui.h"
#include "timesheet/week.h"

namespace timesheet {

/// The two week panels and the week-ending date that the day dates show (empty until a
/// week-ending choice succeeded; the form keeps it beside its lblDate captions).
struct Sheet {
  WeekGrid week1;
  WeekGrid week2;
  std::optional<Date> week_ending;
};

/// The first hours text that would be sent but is not an hours number, as the message of
/// the "Error" box: "Invalid hours '<text>' in Week <1|2>, <Customer:Job>, <Mon..Sun>."
/// Rows are those above the first row without a job, in both weeks, vacation and holiday
/// rows included; the text is quoted as typed. Empty when every text is good.
std::optional<std::string> CheckHours(const Sheet& sheet);

struct CapturedCell {
  std::string duration;  // HoursToDuration of the text ("" for an empty box)
  std::string date;      // "yyyy-mm-dd"
  std::string hours;     // the box's text
};
struct CapturedRow {
  std::string job;
  std::array<CapturedCell, kDays> days;  // Monday to Sunday
};
using CapturedWeek = std::vector<CapturedRow>;

/// The rows above the first row without a job, dated from `monday`. Assumes CheckHours
/// passed (a bad text gets an empty duration and is then skipped).
CapturedWeek CaptureWeek(const WeekGrid& week, const Date& monday);

/// The entries of one captured week in sending order, with a fresh overtime state: row by
/// row, Monday to Sunday, vacation and holiday rows under their own payroll item and not
/// counted, "Hourly Regular Rate" while the running total is at most the threshold,
/// "Overtime Hourly Rate" above it, and the crossing cell split in two.
std::vector<TimeEntry> PlanWeek(const CapturedWeek& week, const std::string& employee, int overtime_threshold);

inline constexpr char kPayrollRegular[] = "Hourly Regular Rate";
inline constexpr char kPayrollOvertime[] = "Overtime Hourly Rate";
inline constexpr char kPayrollVacation[] = "Vacation";
inline constexpr char kPayrollHoliday[] = "Holiday";
inline constexpr char kServiceItem[] = "Direct Labor";

/// What Submit asks of the main form.
class SubmitView : public MessageSink {
 public:
  /// First panel of sbr1.
  virtual void SetStatus(std::string_view text) = 0;
  /// The hourglass pointer on (true) or back to the default (false).
  virtual void SetBusy(bool busy) = 0;
  /// Moves the keyboard focus to cmbWeekEnd.
  virtual void FocusWeekEnding() = 0;
};

enum class SubmitOutcome {
  NoWeekEnding,  // "Entry Error" box shown, nothing sent
  InvalidHours,  // "Error" box with the check's message, nothing sent
  Failed,        // "Error" box with the failure's description; entries before it stay sent
  Sent,          // every entry sent, status "Ready."
};

struct SubmitResult {
  SubmitOutcome outcome = SubmitOutcome::Sent;
  int entries_sent = 0;
  std::optional<Failure> failure;
};

/// The whole Submit handler. `employee` and `overtime_threshold` come from the settings.
SubmitResult Submit(const Sheet& sheet, const std::string& employee, int overtime_threshold, EntrySender& sender,
                    SubmitView& view);

}  // namespace timesheet
