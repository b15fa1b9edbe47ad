// Start-up against the foundation classes and the stand-in, through a recording form layer.
#include <gtest/gtest.h>

#include "kelvara_support.h"
#include "timesheet/startup.h"

namespace timesheet {
namespace {

using namespace testing_support;

// The separator goes in only once the result holds some text, so {"a", "b"} gives "a|b" and an
// empty list gives "". An empty first item leaves no trace, not even a bar.
std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : "|") + i;
  return out;
}

// Turns each form call into one text in events, so that comparing a single vector checks both the
// arguments and the order of calls across different methods. A new override must push a text as
// well, or its calls go unnoticed by the exact comparisons.
class RecordingStartUpView : public StartUpView {
 public:
  void ShowMessage(std::string_view text, std::string_view title, MessageIcon icon) override {
    events.push_back(BoxText(text, title, icon));
  }
  void SetSplashStatus(std::string_view text) override { events.push_back("splash " + std::string(text)); }
  void SetMainStatus(std::string_view text) override { events.push_back("main " + std::string(text)); }
  void ClearDayDates() override { events.push_back("clear dates"); }
  void SetWeekEndings(const std::vector<std::string>& entries) override {
    events.push_back("week endings " + Join(entries));
  }
  void SetJobList(const std::vector<std::string>& jobs) override { events.push_back("jobs " + Join(jobs)); }
  void SetEmployeeName(std::string_view name) override { events.push_back("name " + std::string(name)); }
  void HideSplash() override { events.push_back("hide splash"); }
  void ShowMainForm() override { events.push_back("show Form1"); }
  void SetEmployeeList(const std::vector<std::string>& names) override {
    events.push_back("employees " + Join(names));
  }
  void ShowEmployeeChoice() override { events.push_back("show frmEmployee"); }

  std::vector<std::string> events;
};

class StartUpTest : public KelvaraFixture {
 protected:
  void SetUp() override {
    KelvaraFixture::SetUp();
    folder_ = TestFolder("startup");
  }
  // Members are destroyed only after TearDown has returned, so without the reset the StartUp
  // object would outlive the base fixture's clean-up.
  void TearDown() override {
    startup_.reset();  // releases the session manager
    KelvaraFixture::TearDown();
  }
  // Overtime is passed as text so that a test can write values that are no valid number. Binary
  // mode keeps the \r\n pairs as written on any platform. The stream is a temporary and closes at
  // the end of the statement, so the file is complete before Run reads it. Text in extra belongs
  // to [Other] unless it opens a section of its own.
  void Settings(const std::string& name, const std::string& overtime = "40", const std::string& extra = "") {
    std::ofstream(folder_ + "/settings.ini", std::ios::binary)
        << "[KV File Location]\r\nnamepath=\r\n[Log File]\r\nfile=ts.log\r\n[User]\r\nName=" << name
        << "\r\n[Other]\r\novertime=" << overtime << "\r\npayperiod=2\r\n"
        << extra;
  }
  // Fixes the date at Wednesday, December 17, 2003 and takes the clock from the fixture, so week
  // endings and log lines can be compared literally. The object stays in startup_ after the run
  // because tests read settings() and failure() from it. A second call in the same test replaces
  // it but keeps adding to the same view_.
  StartUpOutcome Run() {
    StartUpOptions options;
    options.program_folder = folder_;
    options.today = [] { return Date{2003, 12, 17}; };
    options.clock = FixedTime;
    startup_ = std::make_unique<StartUp>(view_, options);
    return startup_->Run();
  }
  std::string LogText() const { return ReadFile(folder_ + "/ts.log"); }

  std::string folder_;
  RecordingStartUpView view_;
  std::unique_ptr<StartUp> startup_;
};

TEST_F(StartUpTest, NormalRunLoadsTheCustomerJobList) {
  Settings("Smith, John");
  ASSERT_EQ(Run(), StartUpOutcome::MainForm);
  // The last Sunday before December 17 is the 14th, and payperiod=2 steps back two weeks at a
  // time: December 14, November 30, November 16, November 2. The main form shows last, after the
  // splash is hidden and the status reads Ready.
  EXPECT_EQ(view_.events,
            (std::vector<std::string>{
                "splash Connecting to Kelvara", "main Connecting to Kelvara", "clear dates",
                "week endings Sunday December 14, 2003|Sunday November 30, 2003|Sunday November 16, 2003|Sunday "
                "November 2, 2003",
                "splash Retreiving Job Information",
                "jobs Adams:Kitchen|Adams:Patio|Baker:Deck|Baker:Deck:Railing|Bob's Diner:Patio & "
                "Deck|Caf\xC3\xA9:Patio|Smith & Sons:Hedges|Holiday|Vacation|Zimmer:Garage",
                "name Smith, John", "hide splash", "main Ready.", "show Form1"}));
  const auto journal = company_.Journal();
  // Asserted rather than expected, because the lines below index the journal by position: 0 is
  // OpenConnection, 1 is BeginSession and 2 is ProcessRequest.
  ASSERT_EQ(Calls(), (std::vector<std::string>{"OpenConnection", "BeginSession", "ProcessRequest", "EndSession",
                                               "CloseConnection"}));
  EXPECT_EQ(journal[0].Get("appID"), "7771");
  EXPECT_EQ(journal[0].Get("appName"), "Crewhours");
  EXPECT_EQ(journal[1].Get("companyFile"), "");
  EXPECT_EQ(journal[1].Get("openMode"), "2");
  EXPECT_NE(journal[2].Get("request").find("<ActiveStatus>All</ActiveStatus>"), std::string::npos);
  // The log counts 16 inserted records while the job list above has ten entries, so the two
  // figures need not match.
  EXPECT_EQ(LogText(), LogLine("Connected to Kelvara") + LogLine("16 Customer records inserted into database.") +
                           LogLine("Disconnected from Kelvara"));
  EXPECT_EQ(startup_->settings().employee_name, "Smith, John");
  EXPECT_EQ(startup_->settings().overtime_threshold, 40);
}

// An empty Name in the settings leads to the employee choice instead of the main form, with one
// employee query in place of the customer query. Six records are logged but five names listed,
// since the record without any name is counted and then left out of the list.
TEST_F(StartUpTest, FirstRunLoadsTheEmployeeListAndStoresTheChoice) {
  Settings("");
  ASSERT_EQ(Run(), StartUpOutcome::EmployeeChoice);
  // Stops the test here if events are missing, as the next lines index up to 4.
  ASSERT_EQ(view_.events.size(), 5u);
  EXPECT_EQ(view_.events[2], "splash Retreiving Employee Information");
  // Every non-empty name: the worker without first and last name gives none.
  EXPECT_EQ(view_.events[3], "employees Smith, John|M\xC3\xBCller, Anna|O'Neil, Pat|Jones|, Bob");
  EXPECT_EQ(view_.events[4], "show frmEmployee");
  EXPECT_EQ(Calls(), (std::vector<std::string>{"OpenConnection", "BeginSession", "ProcessRequest", "EndSession",
                                               "CloseConnection"}));
  EXPECT_NE(company_.Journal()[2].Get("request").find("<EmployeeQueryRq requestID = \"0\">"), std::string::npos)
      << company_.Journal()[2].Get("request");
  // The inactive employee is not among the records the query returns.
  EXPECT_EQ(LogText(), LogLine("Connected to Kelvara") + LogLine("6 Employee records inserted into database.") +
                           LogLine("Disconnected from Kelvara"));

  // The choice is checked by reading settings.ini again from disk, not through the settings object
  // in memory.
  EXPECT_TRUE(StoreEmployeeName(startup_->settings(), "Smith, John"));
  EXPECT_EQ(ReadIni(folder_ + "/settings.ini", "User", "Name"), "Smith, John");
}

// The four values fail in three ways: "forty" and the empty text are no numbers, 40000 is a number
// but too large, and -8 is read but refused as negative. In each case the two status texts come
// first and the error box is the last event.
TEST_F(StartUpTest, BadSettingsStopBeforeAnyCallToKelvara) {
  struct Case {
    const char* overtime;
    const char* text;
  };
  for (const Case& c : {Case{"forty", "Run-time error '13':\r\n\r\nType mismatch"},
                        Case{"", "Run-time error '13':\r\n\r\nType mismatch"},
                        Case{"40000", "Run-time error '6':\r\n\r\nOverflow"},
                        Case{"-8", "Run-time error '380':\r\n\r\nInvalid overtime setting: the weekly hours before "
                                   "overtime cannot be negative."}}) {
    // The view is shared by the passes of the loop, so old events must go before each run. The
    // settings file is simply overwritten.
    view_.events.clear();
    Settings("Smith, John", c.overtime);
    EXPECT_EQ(Run(), StartUpOutcome::Failed) << c.overtime;
    EXPECT_EQ(view_.events, (std::vector<std::string>{"splash Connecting to Kelvara", "main Connecting to Kelvara",
                                                      std::string("box[Crewhours,crit] ") + c.text}));
    EXPECT_TRUE(Calls().empty()) << c.overtime;
  }
}

TEST_F(StartUpTest, AFailingSessionCallEndsStartUp) {
  Settings("Smith, John");
  company_.InjectFailure("BeginSession", "0x80041004", "The company file cannot be opened.");
  EXPECT_EQ(Run(), StartUpOutcome::Failed);
  // The box shows the code as a signed 32-bit number: 0x80041004 is 2147749892, and less
  // 4294967296 that gives -2147217404.
  EXPECT_EQ(view_.events.back(), "box[Crewhours,crit] Run-time error '-2147217404':\r\n\r\nThe company file cannot be opened.");
  EXPECT_EQ(view_.events.size(), 3u);
  EXPECT_EQ(startup_->failure().number, -2147217404);
  // After a failed BeginSession neither EndSession nor CloseConnection follows, and the log has no
  // "Connected" line either.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"OpenConnection", "BeginSession"}));
  EXPECT_EQ(LogText(), "");
}

// CloseConnection is the last call of the session, so the job query has already succeeded here.
// Its failure still ends the run, which requires the connection to be closed before the main form
// is shown.
TEST_F(StartUpTest, AFailingCloseConnectionEndsStartUpBeforeTheMainFormShows) {
  Settings("Smith, John");
  company_.InjectFailure("CloseConnection", "0x80040408", "Kelvara is busy.");
  EXPECT_EQ(Run(), StartUpOutcome::Failed);
  EXPECT_EQ(view_.events.back(), "box[Crewhours,crit] Run-time error '-2147220472':\r\n\r\nKelvara is busy.");
  EXPECT_EQ(std::count(view_.events.begin(), view_.events.end(), "show Form1"), 0);
}

// Unlike a failure of the session calls, a failed query gives a box titled Error and the run
// carries on to the main form with an empty list.
TEST_F(StartUpTest, AFailingListQueryIsReportedAndStartUpGoesOn) {
  Settings("Smith, John");
  company_.InjectFailure("ProcessRequest", "0x80040408", "Kelvara is busy.");
  ASSERT_EQ(Run(), StartUpOutcome::MainForm);
  EXPECT_NE(std::find(view_.events.begin(), view_.events.end(), "box[Error,crit] Error: -2147220472\r\nKelvara is busy."),
            view_.events.end());
  // Joining an empty list gives "", so the event is the bare word with its trailing blank.
  EXPECT_NE(std::find(view_.events.begin(), view_.events.end(), "jobs "), view_.events.end());
  EXPECT_EQ(view_.events.back(), "show Form1");
  EXPECT_EQ(LogText(), LogLine("Connected to Kelvara") + LogLine("-2147220472 Kelvara is busy. ") +
                           LogLine("0 Customer records inserted into database.") +
                           LogLine("Disconnected from Kelvara"));
}

// Writes its own settings file because the Settings helper puts ts.log in each file it writes.
TEST_F(StartUpTest, WithoutALogFileNameNothingIsLoggedAndStartUpGoesOn) {
  std::ofstream(folder_ + "/settings.ini", std::ios::binary)
      << "[Log File]\r\nfile=\r\n[User]\r\nName=Smith, John\r\n[Other]\r\novertime=40\r\npayperiod=2\r\n";
  EXPECT_EQ(Run(), StartUpOutcome::MainForm);
  // The one entry in the folder is settings.ini itself, so a log file under whatever name would
  // make the count 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), std::filesystem::directory_iterator()), 1);
}

TEST_F(StartUpTest, WithoutTheFoundationClassesStartUpFails) {
  Settings("Smith, John");
  kvcom::RegisterServerModule(KVFC1_PATH, false);
  EXPECT_EQ(Run(), StartUpOutcome::Failed);
  ASSERT_EQ(view_.events.size(), 3u);
  // A search with rfind from position 0 can match only at the start, so this tests the prefix. The
  // number after the minus sign and the message text are left open.
  EXPECT_EQ(view_.events[2].rfind("box[Crewhours,crit] Run-time error '-", 0), 0u) << view_.events[2];
  EXPECT_TRUE(Calls().empty());
  // Registers the module again, undoing the change made at the start of the test.
  ASSERT_EQ(kvcom::RegisterServerModule(KVFC1_PATH, true), S_OK);
}

}  // namespace
}  // namespace timesheet
