// The real forms against the request-processor stand-in and KVFC1, both registered in the
// test program's private registry: start-up on both roads, the totals, the week-ending
// choice and Submit, whose documents are checked in the stand-in's journal.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QMenu>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QScreen>
#include <QStatusBar>
#include <QTest>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "about_form.h"
#include "com/activation.h"
#include "employee_form.h"
#include "form1.h"
#include "kvxmlrp_testing/standin.h"
#include "program.h"
#include "qt_driver.h"
#include "splash_form.h"
#include "testing/leak_check.h"
#include "testing/module_export.h"
#include "timesheet/request.h"
#include "timesheet/sender.h"
#include "timesheet/texts.h"

namespace {

using formstest::BoxAnswerer;
using formstest::SeenBox;
using kvxmlrp::journal::Record;
using timesheet::TimeEntry;
using timesheet::forms::Form1;
using timesheet::forms::Program;

// KVFC1 and the stand-in must be back to no live object after every test.
long Kvfc1Locks() {
  // The export is looked up once and kept for later calls. DllCanUnloadNow answers S_OK when
  // nothing is alive, so the result is a yes or no (1 or 0), not a number of objects; a module
  // without the export counts as 0.
  static auto can_unload = kvtest::ModuleExport<HRESULT (*)()>(KVFC1_PATH, "DllCanUnloadNow");
  return can_unload && can_unload() != S_OK ? 1 : 0;
}
long StandInLocks() {
  static auto can_unload = kvtest::ModuleExport<HRESULT (*)()>(KVXMLRP_STANDIN_MODULE, "DllCanUnloadNow");
  return can_unload && can_unload() != S_OK ? 1 : 0;
}

// Runs once before the first test: the Qt application must exist before a widget is made, and the
// two lock functions are handed over here so that they are watched from the first test on.
class QtEnvironment : public testing::Environment {
  void SetUp() override {
    formstest::EnsureApplication();
    kvtest::WatchLockCount("KVFC1", &Kvfc1Locks);
    kvtest::WatchLockCount("kvxmlrp", &StandInLocks);
  }
};
// The variable exists for its initializer, which registers the environment before main starts the
// tests. GoogleTest takes ownership of the object, so nothing here deletes it.
[[maybe_unused]] testing::Environment* const kQt = testing::AddGlobalTestEnvironment(new QtEnvironment);

// Binary mode keeps the \r\n line ends that the tests search for. A file that cannot be opened
// reads as an empty string, so a search in it fails with an ordinary test message.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> Items(const QComboBox* box) {
  std::vector<std::string> items;
  for (int i = 0; i < box->count(); ++i) items.push_back(box->itemText(i).toStdString());
  return items;
}

std::string Text(const QLabel* label) { return label->text().toStdString(); }

// The documents that reached the stand-in's ProcessRequest, in order.
std::vector<std::string> SentDocuments(const std::vector<Record>& journal) {
  // Start-up sends its list queries through ProcessRequest too, so the call name alone is not
  // enough; the text TimeTrackingAddRq picks out the time entries. A request whose call failed is
  // still in the journal and counts here.
  std::vector<std::string> documents;
  for (const auto& r : journal)
    if (r.call == "ProcessRequest" && r.Get("request").find("TimeTrackingAddRq") != std::string::npos)
      documents.push_back(r.Get("request"));
  return documents;
}

// Keeps just the names, in journal order, so that a whole run of calls can be compared with one
// list.
std::vector<std::string> Calls(const std::vector<Record>& journal) {
  std::vector<std::string> calls;
  for (const auto& r : journal) calls.push_back(r.call);
  return calls;
}

// The expected XML comes from BuildTimeRequest, so a test spells out the values of its entries and
// their order, not the layout of the document.
std::vector<std::string> Documents(const std::vector<TimeEntry>& entries) {
  std::vector<std::string> documents;
  for (const auto& e : entries) documents.push_back(timesheet::BuildTimeRequest(e));
  return documents;
}

// The parameters are not in the order of TimeEntry's members: the employee is the second member
// but comes last here, so that it can have a default. It must match the name that StartMain writes
// to the settings.
TimeEntry Entry(std::string date, std::string job, std::string duration, std::string item,
                std::string employee = "Smith, John") {
  return TimeEntry{std::move(date), std::move(employee), std::move(job), std::move(duration), std::move(item)};
}

// The pay items expected for job hours up to the overtime threshold and beyond it. A vacation row
// is expected under the item "Vacation" instead.
constexpr char kRegular[] = "Hourly Regular Rate";
constexpr char kOvertime[] = "Overtime Hourly Rate";

// Sends through the real request processor, but makes the stand-in fail one call from the
// `at`-th entry on (entries counted from 1): a failure part way through a submission.
class FailFromEntry : public timesheet::EntrySender {
 public:
  // Keeps a reference to the company, which must outlive the sender; the fixture's company_ does.
  // `at` counts from 1, so 3 lets two entries through first.
  FailFromEntry(kvxmlrp_testing::StandInCompany& company, int at, std::string call, std::string description)
      : company_(company), at_(at), call_(std::move(call)), description_(std::move(description)) {}
  std::optional<timesheet::Failure> Send(const std::string& request_xml) override {
    // The failure is set before the entry is passed on, so this very entry meets it. With at_ = 3
    // the first two calls leave the company alone and the third sets the failure; the comparison
    // is true once, so it is not set again.
    if (++count_ == at_) company_.InjectFailure(call_, "0x80040408", description_);
    return real_.Send(request_xml);
  }

 private:
  kvxmlrp_testing::StandInCompany& company_;
  int at_;
  std::string call_;
  std::string description_;
  int count_ = 0;
  timesheet::RequestProcessorSender real_;
};

// A click that waits in the queue, as a click made while a handler holds the thread does.
void PostClick(QWidget* w) {
  // The middle of the widget, in its own and in screen coordinates, since a mouse event carries
  // both.
  const QPointF at(w->width() / 2.0, w->height() / 2.0);
  const QPointF global = w->mapToGlobal(at);
  // The queue takes ownership of a posted event and deletes it after delivery, so it has to come
  // from new. The fifth argument is the state of the buttons after the event: the left one is down
  // after the press.
  QCoreApplication::postEvent(
      w, new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
  // Posted second and therefore delivered second. No button is down any more after the release,
  // hence NoButton for the state while LeftButton names the one that changed.
  QCoreApplication::postEvent(
      w, new QMouseEvent(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}

// Gives each test its own program folder, a registered KVFC1 and a company with an empty start,
// then runs a Program whose clock, folder, sender and end are under the test's control. A test
// writes the settings, calls Start or StartMain, works the forms with real key and mouse events,
// and looks at the boxes, the journal, the files and the end codes.
class Forms : public testing::Test {
 protected:
  // The ASSERTs end the set-up at the first failure, and GoogleTest then skips the test body but
  // still calls TearDown.
  void SetUp() override {
    ASSERT_TRUE(company_.Ready());
    ASSERT_EQ(kvcom::RegisterServerModule(KVFC1_PATH, true), S_OK);
    // mkdtemp replaces the six X in place, which is why it gets the string's own writable buffer.
    // folder_ is set afterwards, so it never holds the bare pattern.
    std::string pattern = kvtest::TempFolder() + "/program.XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  // The program goes first, while KVFC1 is still registered and its folder still exists. The
  // error_code overload keeps a folder that cannot be deleted from throwing out of the tear-down.
  void TearDown() override {
    program_.reset();
    kvcom::RegisterServerModule(KVFC1_PATH, false);
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  // Replaces the whole file. The defaults give a threshold of 40 hours and a pay period of 2; an
  // empty name is what makes a first run. The stream is a temporary, so the file is flushed and
  // closed before the function returns.
  void WriteSettings(const std::string& name, const std::string& overtime = "40",
                     const std::string& payperiod = "2") {
    std::ofstream(folder_ + "/settings.ini", std::ios::binary)
        << "[KV File Location]\r\nnamepath=\r\n[Log File]\r\nfile=timesheet.log\r\n[User]\r\nName=" << name
        << "\r\n[Other]\r\novertime=" << overtime << "\r\npayperiod=" << payperiod << "\r\n";
  }

  // Start-up on a Wednesday, 17 December 2003.
  timesheet::StartUpOutcome Start(timesheet::EntrySender* sender = nullptr) {
    // The fixed date makes the list of week endings the same on any day the tests run. The end
    // callback writes down the exit code where a real run would stop, so the test can go on and
    // look at what happened.
    timesheet::forms::ProgramOptions options;
    options.startup.program_folder = folder_;
    options.startup.today = [] { return timesheet::Date{2003, 12, 17}; };
    options.end = [this](int code) { end_codes_.push_back(code); };
    options.sender = sender;
    // The new Program is built before the old one is released by the assignment. A test that
    // starts twice therefore calls program_.reset() first, so that two programs are never alive
    // together.
    program_ = std::make_unique<Program>(std::move(options));
    return program_->Start();
  }

  // A normal run with the main form active.
  Form1* StartMain(timesheet::EntrySender* sender = nullptr) {
    // The name must be there, or start-up stops at the name choice. A null result means that
    // start-up took another road or the window did not become active, so callers check it before
    // they touch the form.
    WriteSettings("Smith, John");
    if (Start(sender) != timesheet::StartUpOutcome::MainForm) return nullptr;
    Form1* form = program_->form1();
    if (!formstest::Activate(form)) return nullptr;
    return form;
  }

  // Types one row of a week: the job, then hours from Monday on ("" leaves a day empty).
  void FillRow(Form1* form, int week, int row, const QString& job, const std::vector<QString>& hours) {
    // Focus drives the totals: a box's hours are taken over when the focus leaves it. Moving on to
    // the next box settles the one before, and the last step, to the week-ending box, settles the
    // final one. An empty string skips its day and does not clear hours already typed there; days
    // beyond the end of the list are left alone too.
    formstest::TypeInto(form->JobBox(week, row), job);
    for (std::size_t d = 0; d < hours.size(); ++d)
      if (!hours[d].isEmpty()) formstest::TypeInto(form->HoursBox(week, row, static_cast<int>(d)), hours[d]);
    formstest::FocusOn(form->WeekEndBox());
  }

  // A typed date is read when the focus leaves the box, so the focus moves on to Submit. Without
  // that step the day labels would still show the earlier choice.
  void ChooseWeekEnding(Form1* form, const QString& text) {
    formstest::TypeInto(form->WeekEndBox(), text);
    formstest::FocusOn(form->SubmitButton());
  }

  // The click is delivered directly, not queued, so the Submit handler has run to its end, message
  // boxes included, when this returns.
  void ClickSubmit(Form1* form) { QTest::mouseClick(form->SubmitButton(), Qt::LeftButton); }

  std::string Settings() const { return ReadFile(folder_ + "/settings.ini"); }
  std::string LogText() const { return ReadFile(folder_ + "/timesheet.log"); }

  // Members are built from top to bottom and destroyed in reverse, so COM is ready before the
  // company and the program use it and is closed after both are gone.
  kvcom::ComInit com_;
  kvxmlrp_testing::StandInCompany company_{KVXMLRP_STANDIN_MODULE, KVXMLRP_STANDIN_DEMO};
  std::string folder_;
  // One exit code for each time the program asked to end; empty means that it is still running.
  std::vector<int> end_codes_;
  // Answers the message boxes, which would otherwise wait for a user and hold up the test, and
  // keeps the title, text and icon of each.
  BoxAnswerer boxes_;
  // Declared last, so it is destroyed before the boxes, the end codes and the company that it
  // works with, even if TearDown did not get that far.
  std::unique_ptr<Program> program_;
};

// ---- start-up ----

TEST_F(Forms, SplashShowsTheProgramsOwnVersionInformation) {
  // A stored name takes start-up past the name choice to the main form. The labels can still be
  // read once the splash is hidden, and lblStatus then holds the last step that start-up reported.
  WriteSettings("Smith, John");
  ASSERT_EQ(Start(), timesheet::StartUpOutcome::MainForm);
  auto* splash = program_->splash();
  EXPECT_EQ(Text(splash->Label("lblVersion")), "Version 1.0.0");
  EXPECT_EQ(Text(splash->Label("lblProductName")), "Crewhours");
  EXPECT_EQ(Text(splash->Label("lblCopyright")), "Copyright (C) Orvane");
  EXPECT_EQ(Text(splash->Label("lblCompany")), "Orvane");
  EXPECT_EQ(Text(splash->Label("lblStatus")), "Retreiving Job Information");
  EXPECT_FALSE(splash->isVisible()) << "the splash is hidden once the main form is up";
  EXPECT_TRUE(program_->form1()->isVisible());
  EXPECT_TRUE(boxes_.boxes().empty());
}

TEST_F(Forms, FirstRunOffersTheEmployeesAndStoresTheChosenName) {
  // With an empty name start-up stops at the name choice. The main form exists already but stays
  // hidden.
  WriteSettings("");
  ASSERT_EQ(Start(), timesheet::StartUpOutcome::EmployeeChoice);
  EXPECT_EQ(Text(program_->splash()->Label("lblStatus")), "Retreiving Employee Information");
  EXPECT_TRUE(program_->splash()->isVisible()) << "the splash stays behind the name choice";
  EXPECT_FALSE(program_->form1()->isVisible());

  auto* choice = program_->employee();
  ASSERT_NE(choice, nullptr);
  EXPECT_TRUE(choice->isVisible());
  EXPECT_FALSE(choice->isModal());
  EXPECT_EQ(choice->windowTitle().toStdString(), "Please select your name");
  EXPECT_EQ(choice->findChild<QLabel*>("Label1")->text().toStdString(),
            "Please select your name from the list and click OK.");
  EXPECT_EQ(choice->cmdOK()->text().toStdString(), "OK");
  EXPECT_EQ(choice->cmdCancel()->text().toStdString(), "Cancel");
  // Every non-empty "Last, First" of the demo company, in the company's order; the record
  // without either name offers nothing.
  const auto names = Items(choice->cmbEmployee());
  ASSERT_GE(names.size(), 5u);
  EXPECT_EQ(names[0], "Smith, John");
  EXPECT_EQ(names[1], "M\xC3\xBCller, Anna");
  EXPECT_EQ(names[2], "O'Neil, Pat");
  EXPECT_EQ(names[3], "Jones");
  EXPECT_EQ(names[4], ", Bob");
  for (const auto& n : names) EXPECT_FALSE(n.empty());
  EXPECT_TRUE(choice->cmbEmployee()->currentText().isEmpty());

  ASSERT_TRUE(formstest::Activate(choice));
  // Entry 1 is the name with an umlaut, so the search in the settings below also shows that the
  // name is written as UTF-8.
  choice->cmbEmployee()->setCurrentIndex(1);
  QTest::mouseClick(choice->cmdOK(), Qt::LeftButton);

  ASSERT_EQ(boxes_.boxes().size(), 1u);
  EXPECT_EQ(boxes_.boxes()[0].title, "Data Entry Complete");
  EXPECT_EQ(boxes_.boxes()[0].text, "Your name has been entered, please restart to use.");
  EXPECT_EQ(boxes_.boxes()[0].icon, QMessageBox::Information);
  EXPECT_NE(Settings().find("Name=M\xC3\xBCller, Anna"), std::string::npos) << Settings();
  // The box asks for a restart, so the program ends with code 0 and does not go on to the main
  // form.
  EXPECT_EQ(end_codes_, std::vector<int>{0});
  EXPECT_NE(LogText().find("Connected to Kelvara\r\n"), std::string::npos);
  EXPECT_NE(LogText().find("Disconnected from Kelvara\r\n"), std::string::npos);
  // The one query of the run was the employee query; no customer query went out.
  int employee_queries = 0, customer_queries = 0;
  // Each comparison adds 1 when the text is found and 0 when not. The whole journal is read, so a
  // customer query at any point of the run would show.
  for (const auto& r : company_.Journal()) {
    employee_queries += r.Get("request").find("<EmployeeQueryRq") != std::string::npos;
    customer_queries += r.Get("request").find("<CustomerQueryRq") != std::string::npos;
  }
  EXPECT_EQ(employee_queries, 1);
  EXPECT_EQ(customer_queries, 0);
}

TEST_F(Forms, FirstRunTypedNameIsStoredAsTyped) {
  WriteSettings("");
  ASSERT_EQ(Start(), timesheet::StartUpOutcome::EmployeeChoice);
  auto* choice = program_->employee();
  ASSERT_TRUE(formstest::Activate(choice));
  // "Smi" is the beginning of "Smith, John", the first name on offer, so a box that completes what
  // is typed would store the longer name. The \r\n in the search below matters: without it
  // "Name=Smith, John" would match as well.
  formstest::TypeInto(choice->cmbEmployee(), "Smi");
  QTest::mouseClick(choice->cmdOK(), Qt::LeftButton);
  // No completion from the list: the name is what was typed.
  EXPECT_NE(Settings().find("Name=Smi\r\n"), std::string::npos) << Settings();
  EXPECT_EQ(end_codes_, std::vector<int>{0});
}

// A name that could not be stored is not "entered": the box says so, names the settings file
// and why, the log keeps a line of it, and the program ends as after the name was entered.
TEST_F(Forms, FirstRunNameNotStoredIsReportedAsAnError) {
  WriteSettings("");
  // Kept for comparison: after the failed attempt the file must be the same byte for byte.
  const std::string before = Settings();
  ASSERT_EQ(Start(), timesheet::StartUpOutcome::EmployeeChoice);
  const std::string settings = folder_ + "/settings.ini";
  // Whatever stands at the lock's path in place of a lock file: the lock cannot be had.
  ASSERT_TRUE(std::filesystem::create_directory(settings + ".lock"));
  auto* choice = program_->employee();
  ASSERT_TRUE(formstest::Activate(choice));
  choice->cmbEmployee()->setCurrentIndex(0);
  QTest::mouseClick(choice->cmdOK(), Qt::LeftButton);

  // The same reason is expected in the box, followed by a full stop, and in the log line, followed
  // by a line end.
  const std::string why = "the lock file " + settings + ".lock cannot be taken: it is not a regular file";
  ASSERT_EQ(boxes_.boxes().size(), 1u);
  EXPECT_EQ(boxes_.boxes()[0].title, "Error");
  EXPECT_EQ(boxes_.boxes()[0].text,
            "Your name could not be stored in the settings file " + settings + ":\r\n" + why + ".");
  EXPECT_EQ(boxes_.boxes()[0].icon, QMessageBox::Critical);
  EXPECT_EQ(Settings(), before);
  EXPECT_EQ(end_codes_, std::vector<int>{0});
  EXPECT_NE(LogText().find(" - Name not stored in " + settings + ": " + why + "\r\n"), std::string::npos) << LogText();
}

TEST_F(Forms, FirstRunLeftWithoutOkWritesNothing) {
  // The three ways to leave the form share one test body. The lambdas capture nothing, so each one
  // converts to the plain function pointer, which also fixes the type of `f`.
  struct Way {
    const char* name;
    void (*leave)(timesheet::forms::EmployeeForm*);
  };
  const Way ways[] = {
      {"Cancel", [](auto* f) { QTest::mouseClick(f->cmdCancel(), Qt::LeftButton); }},
      {"Escape", [](auto* f) { QTest::keyClick(f, Qt::Key_Escape); }},
      {"close box", [](auto* f) { f->close(); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    end_codes_.clear();
    WriteSettings("");
    ASSERT_EQ(Start(), timesheet::StartUpOutcome::EmployeeChoice);
    auto* choice = program_->employee();
    ASSERT_TRUE(formstest::Activate(choice));
    // A name is chosen but not confirmed; with nothing chosen, an unchanged file would prove
    // little.
    choice->cmbEmployee()->setCurrentIndex(0);
    way.leave(choice);
    EXPECT_EQ(end_codes_, std::vector<int>{0});
    // The line end directly after the equals sign shows that the name is still empty.
    EXPECT_NE(Settings().find("Name=\r\n"), std::string::npos) << Settings();
    EXPECT_TRUE(boxes_.boxes().empty());
    // Releases this pass's program before the next pass writes new settings and starts another.
    program_.reset();
  }
}

TEST_F(Forms, StartUpFailureShowsTheRunTimeErrorBeforeAnyCallToKelvara) {
  // The threshold is a word, not a number, so reading the settings fails. The box carries the
  // program's name as its title, unlike the "Error" boxes for failed queries, and the empty
  // journal shows that the settings are read before the first query.
  WriteSettings("Smith, John", "forty");
  EXPECT_EQ(Start(), timesheet::StartUpOutcome::Failed);
  ASSERT_EQ(boxes_.boxes().size(), 1u);
  EXPECT_EQ(boxes_.boxes()[0].title, "Crewhours");
  EXPECT_EQ(boxes_.boxes()[0].text, "Run-time error '13':\r\n\r\nType mismatch");
  EXPECT_EQ(boxes_.boxes()[0].icon, QMessageBox::Critical);
  EXPECT_TRUE(company_.Journal().empty()) << "no call reached the request processor";
  EXPECT_FALSE(program_->form1()->isVisible());
}

TEST_F(Forms, AFailingListQueryIsReportedAndStartUpGoesOn) {
  // Set before Start, so that the job list query of start-up meets it. The outcome is still
  // MainForm: a failed query is reported, not fatal.
  company_.InjectFailure("ProcessRequest", "0x80040408", "The company file is busy.");
  WriteSettings("Smith, John");
  ASSERT_EQ(Start(), timesheet::StartUpOutcome::MainForm);
  ASSERT_EQ(boxes_.boxes().size(), 1u);
  EXPECT_EQ(boxes_.boxes()[0].title, "Error");
  // The number is 0x80040408 read as a signed 32-bit value: 2147746824 - 4294967296 = -2147220472.
  EXPECT_EQ(boxes_.boxes()[0].text, "Error: -2147220472\r\nThe company file is busy.");
  EXPECT_EQ(boxes_.boxes()[0].icon, QMessageBox::Critical);
  // The main form comes up with empty job lists.
  Form1* form = program_->form1();
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(form->JobBox(1, 0)->count(), 0);
  // The week endings are worked out from the date, so the failed query does not empty this list.
  EXPECT_EQ(form->WeekEndBox()->count(), 4);
  EXPECT_NE(LogText().find(" - -2147220472 The company file is busy. \r\n"), std::string::npos) << LogText();
}

// ---- the main form ----

TEST_F(Forms, NormalRunFillsTheMainForm) {
  Form1* form = StartMain();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->windowTitle().toStdString(), "TimeSheet v1.0");
  EXPECT_EQ(Text(form->NameLabel()), "Smith, John");
  EXPECT_EQ(form->StatusText().toStdString(), "Ready.");
  // The last Sunday before Wednesday the 17th is the 14th; the other three go back 14 days at a
  // time: November 30, 16 and 2.
  EXPECT_EQ(Items(form->WeekEndBox()),
            (std::vector<std::string>{"Sunday December 14, 2003", "Sunday November 30, 2003",
                                      "Sunday November 16, 2003", "Sunday November 2, 2003"}));
  EXPECT_TRUE(form->WeekEndBox()->currentText().isEmpty());
  EXPECT_TRUE(form->WeekEndBox()->isEditable());

  // Customer:job names and the vacation and holiday names, never a customer alone; inactive
  // records too. Every one of the sixteen boxes offers the same list and starts empty.
  const std::vector<std::string> jobs = Items(form->JobBox(1, 0));
  // Ten names, although the log below counts 16 customer records: the list leaves out customers
  // that stand alone. A job below a job, such as Baker:Deck:Railing, is offered with its full
  // path.
  EXPECT_EQ(jobs, (std::vector<std::string>{"Adams:Kitchen", "Adams:Patio", "Baker:Deck", "Baker:Deck:Railing",
                                            "Bob's Diner:Patio & Deck", "Caf\xC3\xA9:Patio", "Smith & Sons:Hedges",
                                            "Holiday", "Vacation", "Zimmer:Garage"}));
  for (int week = 1; week <= 2; ++week)
    for (int row = 0; row < timesheet::kRows; ++row) {
      EXPECT_EQ(Items(form->JobBox(week, row)), jobs) << week << "/" << row;
      EXPECT_TRUE(form->JobBox(week, row)->currentText().isEmpty());
      EXPECT_TRUE(form->JobBox(week, row)->isEditable());
    }
  for (int week = 1; week <= 2; ++week) {
    // Before anything is typed the labels are blank, not "0".
    for (int i = 0; i < timesheet::kDays; ++i) {
      EXPECT_TRUE(form->DayDateLabel(week, i)->text().isEmpty());
      EXPECT_TRUE(form->DayTotalLabel(week, i)->text().isEmpty());
    }
    for (QLabel* l : {form->TotalLabel(week), form->StraightLabel(week), form->OvertimeLabel(week),
                      form->OtherLabel(week)})
      EXPECT_TRUE(l->text().isEmpty());
  }
  const std::string log = LogText();
  EXPECT_NE(log.find(" - Connected to Kelvara\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" - 16 Customer records inserted into database.\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" - Disconnected from Kelvara\r\n"), std::string::npos) << log;
}

TEST_F(Forms, CaptionsMenusAndStatusBarAreThoseOfTheTimeSheet) {
  Form1* form = StartMain();
  ASSERT_NE(form, nullptr);
  // Finds a label by its object name, so these names are part of what the test fixes, next to the
  // captions.
  auto caption = [&](const char* name) { return form->findChild<QLabel*>(name)->text().toStdString(); };
  EXPECT_EQ(caption("lblNameCaption"), "Name:");
  EXPECT_EQ(caption("lblWeekEndCaption"), "Weeks Ending");
  EXPECT_EQ(form->findChild<QGroupBox*>("Frame1")->title().toStdString(), " Week 1 ");
  EXPECT_EQ(form->findChild<QGroupBox*>("Frame2")->title().toStdString(), " Week 2 ");
  // The controls of week 2 have the names of week 1 with a 2 at the end: lblCaptionMon and
  // lblCaptionMon2. The captions themselves are the same for both weeks.
  for (const char* sfx : {"", "2"}) {
    const std::string s(sfx);
    EXPECT_EQ(caption(("lblCaptionJob" + s).c_str()), "Customer:Job");
    const char* days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    for (const char* d : days) EXPECT_EQ(caption(("lblCaption" + std::string(d) + s).c_str()), d);
    EXPECT_EQ(caption(("lblCaptionTotal" + s).c_str()), "Total");
    EXPECT_EQ(caption(("lblCaptionTotals" + s).c_str()), "Totals");
    EXPECT_EQ(caption(("lblCaptionStraight" + s).c_str()), "Straight:");
    EXPECT_EQ(caption(("lblCaptionOvertime" + s).c_str()), "Overtime:");
    EXPECT_EQ(caption(("lblCaptionOther" + s).c_str()), "Other:");
  }
  EXPECT_EQ(form->SubmitButton()->objectName().toStdString(), "cmdSubmit");
  EXPECT_EQ(form->SubmitButton()->text().toStdString(), "Submit");
  EXPECT_NE(form->findChild<QStatusBar*>("sbr1"), nullptr);
  auto* file = form->findChild<QMenu*>("mnuFile");
  auto* help = form->findChild<QMenu*>("mnuHelp");
  ASSERT_TRUE(file && help);
  EXPECT_EQ(file->title().toStdString(), "File");
  EXPECT_EQ(help->title().toStdString(), "Help");
  EXPECT_EQ(form->findChild<QAction*>("mnuExit")->text().toStdString(), "Exit");
  EXPECT_EQ(form->findChild<QAction*>("mnuAbout")->text().toStdString(), "About");
}

TEST_F(Forms, TabMovesRowByRowFromTheJobToSunday) {
  Form1* form = StartMain();
  ASSERT_NE(form, nullptr);
  // The box just before the first job box in the Tab order, so the first Tab must land on week 1,
  // row 0.
  formstest::FocusOn(form->WeekEndBox());
  std::vector<QWidget*> expected;
  // Two weeks of eight rows, each with a job and seven days, make 128 stops; Submit is number 129.
  for (int week = 1; week <= 2; ++week)
    for (int row = 0; row < timesheet::kRows; ++row) {
      expected.push_back(form->JobBox(week, row));
      for (int day = 0; day < timesheet::kDays; ++day) expected.push_back(form->HoursBox(week, row, day));
    }
  expected.push_back(form->SubmitButton());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // The key goes to whatever has the focus now, as on a real keyboard, so each step starts from
    // where the last one ended.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* focus = QApplication::focusWidget();
    // An editable combo box hands its focus to its line edit.
    if (focus && focus->parentWidget() && qobject_cast<QComboBox*>(focus->parentWidget()))
      focus = focus->parentWidget();
    // Stops at the first wrong stop, since the steps after it would be off as well.
    ASSERT_EQ(focus, expected[i]) << "step " << i << ": " << (focus ? focus->objectName().toStdString() : "none");
  }
}

TEST_F(Forms, TotalsFollowTheHoursAsTheFocusLeavesEachBox) {
  Form1* form = StartMain();
  ASSERT_NE(form, nullptr);
  // Makes sure that the test means something: under this locale the C library's number functions
  // expect a comma, yet "7.5" must be read and shown with a point.
  ASSERT_STREQ(localeconv()->decimal_point, ",") << "the forms run under a locale that writes 7,5";
  // One box of 7.5: the row, the day and the week show it; no overtime.
  formstest::TypeInto(form->JobBox(1, 0), "Adams:Kitchen");
  formstest::TypeInto(form->HoursBox(1, 0, 0), "7.5");
  // Leaving the box brings the totals up to date; until then the typed text has no effect on them.
  formstest::FocusOn(form->HoursBox(1, 0, 1));
  EXPECT_EQ(Text(form->RowTotalLabel(1, 0)), "7.5");
  EXPECT_EQ(Text(form->DayTotalLabel(1, 0)), "7.5");
  EXPECT_EQ(Text(form->TotalLabel(1)), "7.5");
  EXPECT_EQ(Text(form->StraightLabel(1)), "7.5");
  EXPECT_EQ(Text(form->OvertimeLabel(1)), "");
  formstest::TypeInto(form->HoursBox(1, 0, 1), "7.5");
  formstest::FocusOn(form->SubmitButton());
  EXPECT_EQ(Text(form->DayTotalLabel(1, 1)), "7.5");
  EXPECT_EQ(Text(form->TotalLabel(1)), "15");

  // A vacation row of 8 and 40 regular hours: straight 40, other 8, no overtime.
  FillRow(form, 2, 0, "Vacation", {"8"});
  // 48 hours in all less 8 of vacation leaves 40, which is exactly the threshold and not yet
  // overtime, so that label stays blank.
  FillRow(form, 2, 1, "Adams:Kitchen", {"8", "8", "8", "8", "8"});
  EXPECT_EQ(Text(form->RowTotalLabel(2, 0)), "8");
  EXPECT_EQ(Text(form->RowTotalLabel(2, 1)), "40");
  EXPECT_EQ(Text(form->DayTotalLabel(2, 0)), "16");
  EXPECT_EQ(Text(form->TotalLabel(2)), "48");
  EXPECT_EQ(Text(form->OtherLabel(2)), "8");
  EXPECT_EQ(Text(form->StraightLabel(2)), "40");
  EXPECT_EQ(Text(form->OvertimeLabel(2)), "");
  // Two more hours pass the threshold.
  formstest::TypeInto(form->HoursBox(2, 1, 5), "2");
  formstest::FocusOn(form->SubmitButton());
  EXPECT_EQ(Text(form->TotalLabel(2)), "50");
  EXPECT_EQ(Text(form->StraightLabel(2)), "40");
  EXPECT_EQ(Text(form->OvertimeLabel(2)), "2");
  // Week 1 did not move.
  EXPECT_EQ(Text(form->TotalLabel(1)), "15");
  // Text that is no number counts as nothing and the program carries on.
  formstest::TypeInto(form->HoursBox(2, 1, 6), "abc");
  formstest::FocusOn(form->SubmitButton());
  EXPECT_EQ(Text(form->RowTotalLabel(2, 1)), "42");
  EXPECT_EQ(Text(form->TotalLabel(2)), "50");
  EXPECT_TRUE(boxes_.boxes().empty());
  // Exact sums: 0.1 + 0.2 is 0.3.
  FillRow(form, 1, 1, "Baker:Deck", {"", "", "0.1", "0.2"});
  EXPECT_EQ(Text(form->RowTotalLabel(1, 1)), "0.3");
}

TEST_F(Forms, WeekEndingChoiceDatesBothWeeks) {
  Form1* form = StartMain();
  ASSERT_NE(form, nullptr);
  // Picking the first entry of the list with the keyboard.
  formstest::FocusOn(form->WeekEndBox());
  // Nothing is chosen at first, so one Down takes the first entry, without typing and without
  // leaving the box.
  QTest::keyClick(form->WeekEndBox(), Qt::Key_Down);
  ASSERT_EQ(form->WeekEndBox()->currentText().toStdString(), "Sunday December 14, 2003");
  // The date labels count back from the week's end: index 0 is Sunday and 6 is Monday. The hours
  // boxes and day totals run the other way, with 0 for Monday. Week 2 ends on the chosen date and
  // week 1 seven days earlier, so the sheet covers 12/1 to 12/14.
  EXPECT_EQ(Text(form->DayDateLabel(2, 6)), "12/8");
  EXPECT_EQ(Text(form->DayDateLabel(2, 0)), "12/14");
  EXPECT_EQ(Text(form->DayDateLabel(1, 6)), "12/1");
  EXPECT_EQ(Text(form->DayDateLabel(1, 0)), "12/7");
  // A typed date is read when the focus leaves the box, whatever its first word.
  ChooseWeekEnding(form, "Sunday January 4, 2004");
  EXPECT_EQ(Text(form->DayDateLabel(1, 6)), "12/22");
  EXPECT_EQ(Text(form->DayDateLabel(2, 0)), "1/4");
  // Text that is no date clears the dates of both weeks; a date chosen again brings them back.
  for (const char* typed : {"next week", "December 14 2003", "Sunday 2003-12-14", "Sunday Smarch 14, 2003"}) {
    // A good date comes first in each pass, so that there are dates to clear; otherwise the blank
    // labels of the pass before would satisfy the test.
    ChooseWeekEnding(form, "Sunday January 4, 2004");
    ASSERT_EQ(Text(form->DayDateLabel(2, 0)), "1/4");
    ChooseWeekEnding(form, typed);
    for (int week = 1; week <= 2; ++week)
      for (int i = 0; i < timesheet::kDays; ++i) EXPECT_EQ(Text(form->DayDateLabel(week, i)), "") << typed;
  }
  EXPECT_TRUE(boxes_.boxes().empty());
}

TEST_F(Forms, SubmitAfterATypedTextThatIsNoDateSendsNothing) {
  Form1* form = StartMain();
  ASSERT_NE(form, nullptr);
  // A good date is chosen first and then replaced. If Submit still used the earlier date, the
  // valid row of 8 hours would go out.
  ChooseWeekEnding(form, "Sunday December 14, 2003");
  FillRow(form, 1, 0, "Adams:Kitchen", {"8"});
  ChooseWeekEnding(form, "December 21 2003");
  // Start-up has already left calls in the journal, so the size is compared with this figure and
  // not with zero.
  const std::size_t calls_before = company_.Journal().size();
  ClickSubmit(form);
  ASSERT_EQ(boxes_.boxes().size(), 1u);
  EXPECT_EQ(boxes_.boxes()[0].title, "Entry Error");
  EXPECT_EQ(boxes_.boxes()[0].text, "Please choose a 'Weeks Ending' date");
  EXPECT_EQ(company_.Journal().size(), calls_before);
  ASSERT_TRUE(form->LastSubmit());
  EXPECT_EQ(form->LastSubmit()->outcome, timesheet::SubmitOutcome::NoWeekEnding);
}

TEST_F(Forms, TheMainFormFitsTheScreenAndScrollsToWhatItCannotShow) {
  // A font half as large again, as a 150% setting gives, on the small offscreen screen.
  const QFont normal = QApplication::font();
  // The font belongs to the whole application, so it must be put back for the other tests. A
  // destructor does that even when an ASSERT leaves the test early.
  struct Restore {
    QFont font;
    ~Restore() { QApplication::setFont(font); }
  } restore{normal};
  QFont large = normal;
  large.setPointSizeF(normal.pointSizeF() * 1.5);
  // Set before the form is made, so that its layout and its first size are worked out with the
  // larger font.
  QApplication::setFont(large);
  Form1* form = StartMain();
  ASSERT_NE(form, nullptr);
  // The scroll area takes no focus of its own: the form starts in the week-ending box.
  EXPECT_EQ(form->focusWidget(), form->WeekEndBox());
  const QRect area = form->screen()->availableGeometry();
  // Without this condition the form would simply fit, and the checks on scrolling below would
  // prove nothing.
  ASSERT_LT(area.height(), form->WholeFormSize().height()) << "the screen must be too small for the form";
  EXPECT_TRUE(area.contains(form->frameGeometry()))
      << form->frameGeometry().width() << "x" << form->frameGeometry().height() << " on " << area.width() << "x"
      << area.height();
  // The status bar stays in the window; week 2's totals and Submit are scrolled to.
  const QRect panel(form->StatusPanel()->mapTo(form, QPoint(0, 0)), form->StatusPanel()->size());
  EXPECT_TRUE(form->rect().contains(panel));
  auto* scroll = form->findChild<QScrollArea*>(QStringLiteral("scrollForm"));
  ASSERT_NE(scroll, nullptr);
  for (QWidget* control : std::initializer_list<QWidget*>{form->SubmitButton(), form->TotalLabel(2),
                                                          form->OtherLabel(2), form->NameLabel()}) {
    scroll->ensureWidgetVisible(control);
    // Lets the scrolling and any layout work take effect before positions are measured.
    QApplication::processEvents();
    const QRect shown(control->mapTo(scroll->viewport(), QPoint(0, 0)), control->size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(shown)) << control->objectName().toStdString();
  }
  // The keyboard reaches Submit too: the view follows the focus.
  scroll->verticalScrollBar()->setValue(0);
  // Back at the top, the last hours box of week 2 takes the focus; Submit is the next stop in the
  // Tab order, so one Tab must bring it into view.
  formstest::FocusOn(form->HoursBox(2, 7, 6));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), form->SubmitButton());
  const QRect submit(form->SubmitButton()->mapTo(scroll->viewport(), QPoint(0, 0)), form->SubmitButton()->size());
  EXPECT_TRUE(scroll->viewport()->rect().contains(submit));
}

// ---- Submit ----

TEST_F(Forms, SubmitWithoutAWeekEndingSendsNothing) {
  Form1* form = StartMain();
  ASSERT_NE(form, nullptr);
  // The hours are valid, so the missing date is the one thing that can stop this submission.
  FillRow(form, 1, 0, "Adams:Kitchen", {"8"});
  const std::size_t calls_before = company_.Journal().size();
  ClickSubmit(form);
  ASSERT_EQ(boxes_.boxes().size(), 1u);
  EXPECT_EQ(boxes_.boxes()[0].title, "Entry Error");
  EXPECT_EQ(boxes_.boxes()[0].text, "Please choose a 'Weeks Ending' date");
  EXPECT_EQ(boxes_.boxes()[0].icon, QMessageBox::Information);
  EXPECT_EQ(company_.Journal().size(), calls_before);
  // Gives events still in the queue a chance to run, so that the focus is looked at in its final
  // place.
  QApplication::processEvents();
  QWidget* focus = form->focusWidget();
  // An editable combo box may pass the focus to its line edit, so the box itself or a direct child
  // of it is accepted. The form's own focus widget is asked, which does not depend on the window
  // being active.
  EXPECT_TRUE(focus == form->WeekEndBox() || (focus && focus->parentWidget() == form->WeekEndBox()))
      << (focus ? focus->objectName().toStdString() : "none") << " / "
      << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "the pointer was not changed";
  ASSERT_TRUE(form->LastSubmit());
  EXPECT_EQ(form->LastSubmit()->outcome, timesheet::SubmitOutcome::NoWeekEnding);
}

// Sends through the real request processor and notes what the form shows at each entry.
class Watching : public timesheet::EntrySender {
 public:
  std::optional<timesheet::Failure> Send(const std::string& request_xml) override {
    // Null while no override is set; that is noted as "pointer", as is an override with another
    // shape.
    const QCursor* cursor = QGuiApplication::overrideCursor();
    seen.push_back((form ? form->StatusText().toStdString() : "") + "|" +
                   (cursor && cursor->shape() == Qt::WaitCursor ? "hourglass" : "pointer"));
    return real_.Send(request_xml);
  }
  // Set by the test after StartMain, because the sender must be handed over before the form
  // exists. Until then the status part of a note is empty.
  Form1* form = nullptr;
  // One "status|pointer" text for each entry, noted before the entry goes out.
  std::vector<std::string> seen;

 private:
  timesheet::RequestProcessorSender real_;
};

TEST_F(Forms, SubmitSendsEveryEntryInOrderWithTheCrossingCellSplit) {
  Watching watching;
  Form1* form = StartMain(&watching);
  ASSERT_NE(form, nullptr);
  watching.form = form;
  ChooseWeekEnding(form, "Sunday December 14, 2003");
  // Five days of 9 hours make 45. Monday to Thursday take 36, so Friday's 9 cross the threshold of
  // 40 and are sent as two entries, 4 regular and 5 overtime.
  FillRow(form, 1, 0, "Adams:Kitchen", {"9", "9", "9", "9", "9"});
  FillRow(form, 1, 1, "Vacation", {"", "", "", "", "", "8"});
  // Row 2 has no job: row 3 is not sent.
  FillRow(form, 1, 3, "Baker:Deck", {"5"});
  // 0.33 of an hour is 19.8 minutes, so 7.33 becomes PT7H19.8M, and .5 without a leading zero
  // becomes PT0H30M. Week 2 counts towards its own threshold, so both are regular although week 1
  // went over.
  FillRow(form, 2, 0, "Bob's Diner:Patio & Deck", {"7.33", ".5"});
  const std::size_t calls_before = company_.Journal().size();
  ClickSubmit(form);

  EXPECT_TRUE(boxes_.boxes().empty()) << boxes_.boxes()[0].text;
  EXPECT_EQ(form->StatusText().toStdString(), "Ready.");
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "the hourglass is gone";
  const auto all = company_.Journal();
  // Cuts off the calls of start-up, so that what is left is the work of this Submit alone.
  const std::vector<Record> journal(all.begin() + static_cast<long>(calls_before), all.end());
  const std::vector<TimeEntry> expected = {
      Entry("2003-12-01", "Adams:Kitchen", "PT9H", kRegular),
      Entry("2003-12-02", "Adams:Kitchen", "PT9H", kRegular),
      Entry("2003-12-03", "Adams:Kitchen", "PT9H", kRegular),
      Entry("2003-12-04", "Adams:Kitchen", "PT9H", kRegular),
      Entry("2003-12-05", "Adams:Kitchen", "PT4H", kRegular),
      Entry("2003-12-05", "Adams:Kitchen", "PT5H", kOvertime),
      Entry("2003-12-06", "Vacation", "PT8H", "Vacation"),
      Entry("2003-12-08", "Bob's Diner:Patio & Deck", "PT7H19.8M", kRegular),
      Entry("2003-12-09", "Bob's Diner:Patio & Deck", "PT0H30M", kRegular),
  };
  EXPECT_EQ(SentDocuments(journal), Documents(expected));
  // Each entry is its own whole cycle with a new processor object.
  std::vector<std::string> cycle = {"OpenConnection", "BeginSession", "ProcessRequest", "EndSession",
                                    "CloseConnection"};
  std::vector<std::string> calls;
  // Nine entries, so the five calls of a cycle are expected nine times in a row: 45 calls, with no
  // connection shared between entries.
  for (std::size_t i = 0; i < expected.size(); ++i) calls.insert(calls.end(), cycle.begin(), cycle.end());
  EXPECT_EQ(Calls(journal), calls);
  for (const auto& r : journal) {
    EXPECT_EQ(r.Get("result"), "0x00000000") << r.call;
    if (r.call == "OpenConnection") {
      EXPECT_EQ(r.Get("appID"), "7771");
      EXPECT_EQ(r.Get("appName"), "Crewhours");
    }
    if (r.call == "BeginSession") {
      EXPECT_EQ(r.Get("companyFile"), "");
      EXPECT_EQ(r.Get("openMode"), "2");
    }
    if (r.call == "ProcessRequest") {
      // A call can succeed and still bring back a refusal inside the answer, so the status in the
      // response is checked in addition to the result of the call.
      const auto status = timesheet::ReadAnswerStatus(r.Get("response"));
      ASSERT_TRUE(status);
      EXPECT_EQ(status->code, "0") << status->message;
    }
  }
  ASSERT_TRUE(form->LastSubmit());
  EXPECT_EQ(form->LastSubmit()->outcome, timesheet::SubmitOutcome::Sent);
  // While the entries went out: the hourglass and the sending status.
  EXPECT_EQ(watching.seen, std::vector<std::string>(expected.size(), "Sending data to Kelvara ...|hourglass"));

  // The sheet stays as it was (its totals count row 3 too); a second Submit sends every
  // entry again.
  EXPECT_EQ(Text(form->TotalLabel(1)), "58");
  ClickSubmit(form);
  // This reads the journal from its beginning, hence twice the nine entries.
  EXPECT_EQ(SentDocuments(company_.Journal()).size(), 2 * expected.size());
}

TEST_F(Forms, InvalidHoursStopSubmitBeforeAnythingIsSent) {
  Form1* form = StartMain();
  ASSERT_NE(form, nullptr);
  ChooseWeekEnding(form, "Sunday December 14, 2003");
  FillRow(form, 1, 0, "Adams:Kitchen", {"8"});
  // The bad text stands in the last day of week 2, after a valid entry in week 1. That nothing at
  // all is sent shows that the hours are checked as a whole before the first entry goes out. Index
  // 6 of the hours is Sunday, as the message says.
  FillRow(form, 2, 0, "Vacation", {"", "", "", "", "", "", "eight"});
  const std::size_t calls_before = company_.Journal().size();
  ClickSubmit(form);
  ASSERT_EQ(boxes_.boxes().size(), 1u);
  EXPECT_EQ(boxes_.boxes()[0].title, "Error");
  EXPECT_EQ(boxes_.boxes()[0].text, "Invalid hours 'eight' in Week 2, Vacation, Sun.");
  EXPECT_EQ(company_.Journal().size(), calls_before);
  EXPECT_EQ(form->StatusText().toStdString(), "Ready.");
}

TEST_F(Forms, ProcessorFailurePartWayKeepsWhatWasSent) {
  struct Case {
    const char* call;
    std::vector<std::string> failed_cycle;  // the calls of the failing entry
  };
  const Case cases[] = {
      {"ProcessRequest", {"OpenConnection", "BeginSession", "ProcessRequest"}},
      {"BeginSession", {"OpenConnection", "BeginSession"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    // Takes back the failure of the pass before. It has to come before StartMain, whose own
    // queries would otherwise meet it.
    company_.InjectFailure("", "", "");
    // The program keeps a pointer to this sender, so program_ is reset at the end of the pass,
    // while the sender is still alive.
    FailFromEntry sender(company_, 3, c.call, "The company file is in use.");
    Form1* form = StartMain(&sender);
    ASSERT_NE(form, nullptr);
    ChooseWeekEnding(form, "Sunday December 14, 2003");
    // Five entries in all, of which the third fails: Monday and Tuesday are accepted, Wednesday is
    // not, and Thursday and week 2 are never tried.
    FillRow(form, 1, 0, "Adams:Kitchen", {"8", "8", "8", "8"});
    FillRow(form, 2, 0, "Adams:Patio", {"8"});
    const std::size_t calls_before = company_.Journal().size();
    ClickSubmit(form);

    ASSERT_EQ(boxes_.boxes().size(), 1u);
    EXPECT_EQ(boxes_.boxes()[0].title, "Error");
    EXPECT_EQ(boxes_.boxes()[0].text, "The company file is in use.");
    // A warning here, whereas a failed list query at start-up shows the critical icon.
    EXPECT_EQ(boxes_.boxes()[0].icon, QMessageBox::Warning);
    EXPECT_EQ(form->StatusText().toStdString(), "Ready.");
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    const auto all = company_.Journal();
    const std::vector<Record> journal(all.begin() + static_cast<long>(calls_before), all.end());
    // Two whole entries, then the failing one stops at the failed call; nothing after it.
    std::vector<std::string> calls;
    for (int i = 0; i < 2; ++i)
      calls.insert(calls.end(), {"OpenConnection", "BeginSession", "ProcessRequest", "EndSession", "CloseConnection"});
    calls.insert(calls.end(), c.failed_cycle.begin(), c.failed_cycle.end());
    EXPECT_EQ(Calls(journal), calls);
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.back().Get("result"), "0x80040408");
    // A failed ProcessRequest is still in the journal with its document, so three are found. When
    // BeginSession fails the third document is never handed over, which leaves two.
    EXPECT_EQ(SentDocuments(journal).size(), std::string(c.call) == "ProcessRequest" ? 3u : 2u);
    ASSERT_TRUE(form->LastSubmit());
    EXPECT_EQ(form->LastSubmit()->outcome, timesheet::SubmitOutcome::Failed);
    // Counts the entries that were accepted, so it is 2 in both cases, even when three documents
    // are in the journal.
    EXPECT_EQ(form->LastSubmit()->entries_sent, 2);
    program_.reset();
    // The next pass again expects exactly one box.
    boxes_.Clear();
  }
}

TEST_F(Forms, EntryTheStandInRejectsStopsTheSubmission) {
  Form1* form = StartMain();
  ASSERT_NE(form, nullptr);
  ChooseWeekEnding(form, "Sunday December 14, 2003");
  FillRow(form, 1, 0, "Adams:Kitchen", {"8"});
  // The job box takes any typed text, so a job that the company does not have gets as far as the
  // processor. It has two days, so the test also shows that the second is not tried after the
  // first is refused.
  FillRow(form, 1, 1, "Nowhere:Job", {"8", "8"});
  FillRow(form, 2, 0, "Adams:Kitchen", {"8"});
  const std::size_t calls_before = company_.Journal().size();
  ClickSubmit(form);

  const auto all = company_.Journal();
  const std::vector<Record> journal(all.begin() + static_cast<long>(calls_before), all.end());
  const auto documents = SentDocuments(journal);
  ASSERT_EQ(documents.size(), 2u) << "the accepted entry, then the rejected one; nothing after it";
  EXPECT_NE(documents[1].find("<FullName>Nowhere:Job</FullName>"), std::string::npos);
  std::optional<timesheet::AnswerStatus> rejected;
  // Each answer overwrites the one before, so what remains is the status of the last request, the
  // refused one.
  for (const auto& r : journal)
    if (r.call == "ProcessRequest") rejected = timesheet::ReadAnswerStatus(r.Get("response"));
  ASSERT_TRUE(rejected);
  EXPECT_EQ(rejected->severity, "Error");
  ASSERT_EQ(boxes_.boxes().size(), 1u);
  EXPECT_EQ(boxes_.boxes()[0].title, "Error");
  // The user sees the processor's own message, not a text made up by the form.
  EXPECT_EQ(boxes_.boxes()[0].text, rejected->message);
  EXPECT_NE(boxes_.boxes()[0].text.find("Nowhere:Job"), std::string::npos);
  EXPECT_EQ(form->StatusText().toStdString(), "Ready.");
  ASSERT_TRUE(form->LastSubmit());
  EXPECT_EQ(form->LastSubmit()->outcome, timesheet::SubmitOutcome::Failed);
  EXPECT_EQ(form->LastSubmit()->entries_sent, 1);
}

TEST_F(Forms, ClicksQueuedWhileSubmitRunsAreDropped) {
  QPushButton* submit = nullptr;
  struct Clicker : timesheet::EntrySender {
    // Points to the test's variable and not to the button, which does not exist yet when the
    // sender is handed to StartMain. The variable is filled in before Submit is clicked.
    QPushButton** button;
    int count = 0;
    timesheet::RequestProcessorSender real;
    std::optional<timesheet::Failure> Send(const std::string& xml) override {
      // Both clicks are posted during the first entry, while the Submit handler holds the thread,
      // so they cannot be delivered until it lets events through or returns.
      if (++count == 1)
        for (int i = 0; i < 2; ++i) PostClick(*button);
      return real.Send(xml);
    }
  } clicker;
  clicker.button = &submit;
  Form1* form = StartMain(&clicker);
  ASSERT_NE(form, nullptr);
  submit = form->SubmitButton();
  ChooseWeekEnding(form, "Sunday December 14, 2003");
  FillRow(form, 1, 0, "Adams:Kitchen", {"8", "8"});
  const std::size_t before = SentDocuments(company_.Journal()).size();
  ClickSubmit(form);
  // Would deliver any click still waiting. One submission has two entries, so three submissions
  // would have sent six.
  QApplication::processEvents();
  EXPECT_EQ(SentDocuments(company_.Journal()).size(), before + 2) << "one submission, not three";

  // The same clicks given after the handler do reach the button.
  PostClick(submit);
  QApplication::processEvents();
  EXPECT_EQ(SentDocuments(company_.Journal()).size(), before + 4);
}

TEST_F(Forms, AClosedWindowWaitsForSubmitToFinishThenEndsTheProgram) {
  // The close box is clicked while the first entry goes out, and that entry fails.
  struct Closer : timesheet::EntrySender {
    // Set after StartMain, since the form does not exist when the sender is handed over.
    QWidget* form = nullptr;
    std::optional<timesheet::Failure> Send(const std::string&) override {
      // Posted, not sent, so the close request waits in the queue as a click on the close box
      // would. The queue owns the event and deletes it.
      QCoreApplication::postEvent(form, new QCloseEvent);
      // Fails without calling the processor at all. The number is 0x80040408 as a signed value.
      return timesheet::Failure{-2147220472, "The company file is in use."};
    }
  } closer;
  Form1* form = StartMain(&closer);
  ASSERT_NE(form, nullptr);
  closer.form = form;
  std::vector<std::size_t> ends_at_box;
  // Notes, for each box, how often the program had asked to end by then. A single 0 means one box,
  // shown before any end.
  boxes_.on_box = [&](QMessageBox*) { ends_at_box.push_back(end_codes_.size()); };
  ChooseWeekEnding(form, "Sunday December 14, 2003");
  FillRow(form, 1, 0, "Adams:Kitchen", {"8"});
  ClickSubmit(form);
  EXPECT_EQ(ends_at_box, (std::vector<std::size_t>{0})) << "the failure is shown while the program still runs";
  EXPECT_TRUE(end_codes_.empty()) << "nothing ends inside the handler";
  // The handler has returned, so the waiting close request can now be carried out, and it ends the
  // program once.
  QApplication::processEvents();
  EXPECT_EQ(end_codes_.size(), 1u) << "the close is carried out once Submit is done";
}

// ---- menus and the about box ----

TEST_F(Forms, AboutBoxShowsTheVersionAndOpensTheMakersPage) {
  // In place before the first click, so that the addresses are collected here and no browser
  // opens.
  formstest::UrlRecorder urls;
  Form1* form = StartMain();
  ASSERT_NE(form, nullptr);
  form->findChild<QAction*>("mnuAbout")->trigger();
  auto* about = program_->about();
  ASSERT_NE(about, nullptr);
  EXPECT_TRUE(about->isVisible());
  EXPECT_FALSE(about->isModal());
  EXPECT_EQ(about->windowTitle().toStdString(), "About Crewhours");
  EXPECT_EQ(Text(about->Label("lblTitle")), "Crewhours");
  EXPECT_EQ(Text(about->Label("lblVersion")), "Version 1.0.0");
  EXPECT_EQ(Text(about->Label("Label1")), "http://www.orvane.invalid/");
  EXPECT_FALSE(about->Label("lblDisclaimer")->text().isEmpty());
  EXPECT_FALSE(about->Label("Picture1")->pixmap().toImage().isNull());
  EXPECT_EQ(about->cmdOK()->text().toStdString(), "OK");

  // The address, the disclaimer and the picture each act as a link, so three clicks give three
  // addresses.
  for (const char* clickable : {"Label1", "lblDisclaimer", "Picture1"})
    QTest::mouseClick(about->Label(clickable), Qt::LeftButton);
  ASSERT_EQ(urls.urls().size(), 3u);
  for (const QUrl& url : urls.urls()) EXPECT_EQ(url.toString().toStdString(), "http://www.orvane.invalid/");
  EXPECT_TRUE(about->isVisible()) << "the about box stays open";
  // Pressed on the address but let go elsewhere: no click.
  QTest::mousePress(about->Label("Label1"), Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
  // The release goes to the same label but lies far outside it, which is how a user takes back a
  // click; the count stays at 3.
  QTest::mouseRelease(about->Label("Label1"), Qt::LeftButton, Qt::NoModifier, QPoint(-200, -200));
  EXPECT_EQ(urls.urls().size(), 3u);

  // A second About brings the same box forward.
  form->findChild<QAction*>("mnuAbout")->trigger();
  EXPECT_EQ(program_->about(), about);
  QTest::mouseClick(about->cmdOK(), Qt::LeftButton);
  // A widget deleted with deleteLater goes away when its DeferredDelete event is delivered.
  // Sending those events here makes that happen now; `about` must not be used after this line.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(program_->about(), nullptr) << "OK unloads the about box";
  // Closing the about box is no reason for the program to end, unlike closing the main form.
  EXPECT_TRUE(end_codes_.empty());
}

TEST_F(Forms, ExitAndClosingTheMainFormEndTheProgram) {
  {
    Form1* form = StartMain();
    ASSERT_NE(form, nullptr);
    form->findChild<QAction*>("mnuExit")->trigger();
    EXPECT_EQ(end_codes_, std::vector<int>{0});
  }
  // The second half needs a fresh program and an empty list, or the code 0 of the first half would
  // be counted again.
  program_.reset();
  end_codes_.clear();
  {
    Form1* form = StartMain();
    ASSERT_NE(form, nullptr);
    // The close box must end the program in the same way as the menu: one request, with code 0.
    form->close();
    EXPECT_EQ(end_codes_, std::vector<int>{0});
  }
}

}  // namespace
