// A recording main form and week panels built from rows, for the tests of Submit.
#pragma once

#include <string>
#include <vector>

#include "timesheet/submission.h"

namespace timesheet::testing_support {

struct Row {
  std::string job;
  std::array<std::string, kDays> hours;
};

inline WeekGrid Grid(std::initializer_list<Row> rows) {
  WeekGrid g;
  int i = 0;
  for (const Row& r : rows) {
    g.jobs[i] = r.job;
    g.hours[i] = r.hours;
    ++i;
  }
  return g;
}

// Every call of the form, in order, as one text each.
class RecordingView : public SubmitView {
 public:
  void ShowMessage(std::string_view text, std::string_view title, MessageIcon icon) override {
    const char* kind = icon == MessageIcon::Information ? "info" : icon == MessageIcon::Exclamation ? "excl" : "crit";
    events.push_back("box[" + std::string(title) + "," + kind + "] " + std::string(text));
  }
  void SetStatus(std::string_view text) override { events.push_back("status " + std::string(text)); }
  void SetBusy(bool busy) override { events.push_back(busy ? "busy" : "idle"); }
  void FocusWeekEnding() override { events.push_back("focus cmbWeekEnd"); }

  std::vector<std::string> events;
};

}  // namespace timesheet::testing_support
