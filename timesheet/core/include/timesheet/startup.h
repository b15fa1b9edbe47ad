// Start-up after the splash is on the screen: settings, the session with Kelvara, the one
// list load, and then either the main form or the first-run name choice. The forms call
// StartUp::Run from the splash form's load handler (after lblVersion and the other splash
// texts are set and the splash has painted once) and act on its outcome.
//
// The caller has COM initialised on its thread (kvcom::ComInit) for the program's life.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "timesheet/dates.h"
#include "timesheet/failure.h"
#include "timesheet/log.h"
#include "timesheet/settings.h"
#include "timesheet/ui.h"

namespace timesheet {

/// What start-up asks of the forms, in the order it asks (see StartUp::Run).
class StartUpView : public MessageSink {
 public:
  /// lblStatus of the splash, then repaint the splash.
  virtual void SetSplashStatus(std::string_view text) = 0;
  /// First panel of the main form's status bar (the main form is loaded, still hidden).
  virtual void SetMainStatus(std::string_view text) = 0;
  /// Clears lblDate(0..6) and lblDate2(0..6).
  virtual void ClearDayDates() = 0;
  /// The list of cmbWeekEnd; nothing selected, empty text.
  virtual void SetWeekEndings(const std::vector<std::string>& entries) = 0;
  /// The same list for all sixteen job boxes (cmbJobs, cmbJobs2).
  virtual void SetJobList(const std::vector<std::string>& jobs) = 0;
  /// lblName of the main form.
  virtual void SetEmployeeName(std::string_view name) = 0;
  virtual void HideSplash() = 0;
  /// Shows Form1 (not modal).
  virtual void ShowMainForm() = 0;
  /// The list of cmbEmployee.
  virtual void SetEmployeeList(const std::vector<std::string>& names) = 0;
  /// Shows frmEmployee (not modal).
  virtual void ShowEmployeeChoice() = 0;
};

struct StartUpOptions {
  /// Folder of settings.ini and base of the log file; ProgramFolder() when empty.
  std::string program_folder;
  /// Today's date for the week-ending list; Today() when empty.
  std::function<Date()> today;
  /// Time stamps of the log; Now() when empty.
  std::function<LocalTime()> clock;
};

enum class StartUpOutcome {
  MainForm,        // normal run: the main form is shown
  EmployeeChoice,  // first run: frmEmployee is shown
  Failed,          // the start-up error box was shown; the program ends
};

/// The message of the start-up error box for a failure: "Run-time error '<n>':" CR LF CR LF
/// <description>. Title kProductTitle, critical icon.
std::string StartupFailureText(const Failure& failure);

/// OK of the first-run name choice: stores `name` as [User] Name, then says so in a box
/// (kNameEnteredMessage, kTitleDataEntryComplete, information icon). When the name was not
/// stored, an error box (kTitleError, critical icon) names the settings file and why, and a
/// log line says the same. The program ends after either box.
void EnterEmployeeName(const Settings& settings, const Log& log, MessageSink& sink, std::string_view name);

class StartUp {
 public:
  StartUp(StartUpView& view, StartUpOptions options = {});
  ~StartUp();
  StartUp(const StartUp&) = delete;
  StartUp& operator=(const StartUp&) = delete;

  /// Steps: status "Connecting to Kelvara" on the splash and the main status bar; settings;
  /// session (KVFC1's session manager by CLSID_KVSessionManager, OpenConnection "7771"
  /// "Crewhours", BeginSession(company file, 2), log "Connected to Kelvara"). Normal run:
  /// ClearDayDates, SetWeekEndings, "Retreiving Job Information", the customer list load,
  /// SetJobList, SetEmployeeName, HideSplash, main status "Ready.", session closed (log
  /// "Disconnected from Kelvara"), ShowMainForm. First run: "Retreiving Employee
  /// Information", the employee list load, SetEmployeeList, ShowEmployeeChoice, session
  /// closed. Any failure outside the list query shows the start-up error box (view's
  /// ShowMessage with StartupFailureText) and gives Failed; nothing after it is done.
  StartUpOutcome Run();

  /// Filled by Run (valid once the settings were read).
  const Settings& settings() const { return settings_; }
  const Log& log() const { return log_; }
  /// The failure that ended start-up (Failed only).
  const Failure& failure() const { return failure_; }

 private:
  struct Impl;
  StartUpView& view_;
  StartUpOptions options_;
  Settings settings_;
  Log log_;
  Failure failure_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace timesheet
