/*
 * Owns the forms and joins them to start-up. Start shows the splash and runs StartUp, which calls
 * back through the StartUpView methods to fill the forms and to show the main form or the name
 * choice. From then on the forms' callbacks drive the program, and exits from either form meet in
 * End.
 */
#include "program.h"

#include <QApplication>
#include <QCoreApplication>
#include <QWidget>

#include "employee_form.h"
#include "form1.h"
#include "message_box.h"
#include "splash_form.h"
#include "window_place.h"

namespace timesheet::forms {

namespace {

void EndEventLoop(int code) {
  // Hidden, not closed: a close would reach the main form's closeEvent or the name choice's
  // reject, and both call End again.
  for (QWidget* window : QApplication::topLevelWidgets()) window->hide();
  QCoreApplication::exit(code);
}

// Message boxes in front of one window.
class BoxesOver : public MessageSink {
 public:
  explicit BoxesOver(QWidget* owner) : owner_(owner) {}
  void ShowMessage(std::string_view text, std::string_view title, MessageIcon icon) override {
    ShowMessageBox(text, title, icon, owner_);
  }

 private:
  QWidget* owner_;
};

}  // namespace

Program::Program(ProgramOptions options)
    : options_(std::move(options)),
      version_(ReadOwnVersion()),
      splash_(std::make_unique<SplashForm>()),
      form1_(std::make_unique<Form1>()),
      startup_(*this, options_.startup) {
  form1_->SetSender(options_.sender);
  form1_->SetHandlers([this] { End(0); }, [this] { ShowAbout(); });
}

// The about box has no parent to delete it. If the user has already closed it, the QPointer is
// null and the delete does nothing.
Program::~Program() { delete about_.data(); }

StartUpOutcome Program::Start() {
  splash_->SetTexts(version_);
  splash_->show();
  // The one place where pending events run in the middle of a handler: the splash paints.
  QCoreApplication::processEvents();
  return startup_.Run();
}

void Program::End(int code) {
  // The first call wins: a later one changes neither the exit code nor runs the end handler a
  // second time.
  if (ended_) return;
  ended_ = true;
  exit_code_ = code;
  if (options_.end)
    options_.end(code);
  else
    EndEventLoop(code);
}

void Program::ShowMessage(std::string_view text, std::string_view title, MessageIcon icon) {
  // In front of whichever form start-up is showing.
  QWidget* owner = splash_->isVisible() ? static_cast<QWidget*>(splash_.get())
                   : form1_->isVisible() ? static_cast<QWidget*>(form1_.get())
                                         : nullptr;
  ShowMessageBox(text, title, icon, owner);
}

void Program::SetSplashStatus(std::string_view text) { splash_->SetStatus(text); }
void Program::SetMainStatus(std::string_view text) { form1_->SetStatus(text); }
void Program::ClearDayDates() { form1_->ClearDayDates(); }
void Program::SetWeekEndings(const std::vector<std::string>& entries) { form1_->SetWeekEndings(entries); }
void Program::SetJobList(const std::vector<std::string>& jobs) { form1_->SetJobList(jobs); }
void Program::SetEmployeeName(std::string_view name) { form1_->SetEmployeeName(name); }
void Program::HideSplash() { splash_->hide(); }

void Program::ShowMainForm() {
  const Settings& settings = startup_.settings();
  // Handed over before the form shows, since its totals would otherwise be split at a threshold of
  // 0.
  form1_->UseSettings(settings.employee_name, settings.overtime_threshold);
  CenterOnScreen(form1_.get(), form1_->WholeFormSize());
  form1_->show();
}

EmployeeForm& Program::Employee() {
  // Made on first use, so filling the list and showing the form work on the same object in either
  // order.
  if (!employee_)
    employee_ = std::make_unique<EmployeeForm>([this](const std::string& name) { OnNameChosen(name); },
                                               [this] { End(0); });
  return *employee_;
}

void Program::SetEmployeeList(const std::vector<std::string>& names) { Employee().SetNames(names); }

void Program::ShowEmployeeChoice() {
  EmployeeForm& form = Employee();
  form.show();
  form.raise();
}

void Program::OnNameChosen(const std::string& name) {
  BoxesOver boxes(employee_.get());
  EnterEmployeeName(startup_.settings(), startup_.log(), boxes, name);
  // Runs once the boxes are answered, and with code 0 whatever came of the name.
  End(0);
}

void Program::ShowAbout() {
  // Closing the box deletes it and clears the pointer, so the next call builds a new one; while it
  // is open, the same box comes to the front.
  if (!about_) {
    about_ = new AboutForm(version_);
    about_->setAttribute(Qt::WA_DeleteOnClose);
  }
  about_->show();
  about_->raise();
  about_->activateWindow();
}

}  // namespace timesheet::forms
