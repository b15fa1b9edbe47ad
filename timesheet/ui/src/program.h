// The program's forms and its start-up: the splash form's load handler runs start-up
// through them, and every way of ending the program ends up in one place.
#pragma once

#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "about_form.h"
#include "timesheet/sender.h"
#include "timesheet/startup.h"
#include "version_info.h"

namespace timesheet::forms {

class EmployeeForm;
class Form1;
class SplashForm;

struct ProgramOptions {
  StartUpOptions startup;
  /// Ends the program with an exit code; by default every window disappears and the event
  /// loop ends at once. Tests record the call instead.
  std::function<void(int)> end;
  /// Where Submit sends its documents (the request processor when null).
  EntrySender* sender = nullptr;
};

class Program : public StartUpView {
 public:
  explicit Program(ProgramOptions options = {});
  ~Program() override;
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  /// The splash form's load handler: its texts, the splash on the screen with the pending
  /// events let through once, then start-up. Failed: the error box was shown and the
  /// program is to end.
  StartUpOutcome Start();

  SplashForm* splash() const { return splash_.get(); }
  Form1* form1() const { return form1_.get(); }
  /// Made when start-up offers the name choice.
  EmployeeForm* employee() const { return employee_.get(); }
  /// Open while the user has it open.
  AboutForm* about() const { return about_.data(); }
  const StartUp& startup() const { return startup_; }

  bool ended() const { return ended_; }
  int exit_code() const { return exit_code_; }

  // StartUpView
  void ShowMessage(std::string_view text, std::string_view title, MessageIcon icon) override;
  void SetSplashStatus(std::string_view text) override;
  void SetMainStatus(std::string_view text) override;
  void ClearDayDates() override;
  void SetWeekEndings(const std::vector<std::string>& entries) override;
  void SetJobList(const std::vector<std::string>& jobs) override;
  void SetEmployeeName(std::string_view name) override;
  void HideSplash() override;
  void ShowMainForm() override;
  void SetEmployeeList(const std::vector<std::string>& names) override;
  void ShowEmployeeChoice() override;

 private:
  void End(int code);
  void ShowAbout();
  void OnNameChosen(const std::string& name);
  EmployeeForm& Employee();

  ProgramOptions options_;
  VersionInfo version_;
  std::unique_ptr<SplashForm> splash_;
  std::unique_ptr<Form1> form1_;
  std::unique_ptr<EmployeeForm> employee_;
  QPointer<AboutForm> about_;
  StartUp startup_;
  bool ended_ = false;
  int exit_code_ = 0;
};

}  // namespace timesheet::forms
