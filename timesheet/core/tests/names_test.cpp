// The one list load: the query sent, the statuses, the name list and the trapped failures.
#include <gtest/gtest.h>

#include "kelvara_support.h"
#include "timesheet/names.h"

namespace timesheet {
namespace {

using namespace testing_support;
using kvcom::ComPtr;

// An empty full_name leaves the FullName element out, so the record arrives without its key. An
// element that is present but blank is another case and has to be written by hand, as the
// empty-key test does.
std::string Customer(const std::string& id, const std::string& full_name) {
  return "<CustomerRet><ListID>" + id + "</ListID><Name>x</Name>" +
         (full_name.empty() ? "" : "<FullName>" + full_name + "</FullName>") + "</CustomerRet>";
}

// The document without blanks and line breaks, to compare what the foundation classes write.
std::string Squeezed(std::string text) {
  // Blanks inside tags go as well, so <CustomerQueryRq requestID="0"> turns into
  // <CustomerQueryRqrequestID="0">. Expected texts have to be written in that joined form. Tabs
  // stay.
  std::erase_if(text, [](char c) { return c == ' ' || c == '\r' || c == '\n'; });
  return text;
}

// The children go in as raw XML, so each test decides which name elements exist at all. The loader
// treats a missing element and an empty one differently.
std::string Employee(const std::string& id, const std::string& children) {
  return "<EmployeeRet><ListID>" + id + "</ListID>" + children + "</EmployeeRet>";
}

// Runs the list load against a ScriptedManager laid over the real session manager, with an answer
// text chosen by the test. The order in a test is Script, then Query().RunQuery, then
// ProcessResults, and after that the names, the boxes in sink_ and the log text are compared.
class ListLoad : public KelvaraFixture {
 protected:
  void SetUp() override {
    KelvaraFixture::SetUp();
    // A fatal failure in SetUp makes the test framework skip the test body, so Script does not get
    // a null manager. TearDown still runs in that case and has to cope with members that were not
    // set.
    ASSERT_EQ(CoCreateInstance(CLSID_KVSessionManager, nullptr, CLSCTX_INPROC_SERVER,
                               IID_PPV_ARGS(real_.GetAddressOf())),
              S_OK);
    folder_ = TestFolder("names");
    // Tests compare the whole log text, so the time in each line has to be predictable, and ts.log
    // must hold no line from an earlier test.
    log_ = Log(folder_ + "/ts.log", FixedTime);
  }
  void TearDown() override {
    // The query goes first because the check below counts the references still held on the
    // scripted manager. The count has to be 0 once the query is gone. The scripted manager is then
    // destroyed before real_, which it was built on.
    query_.reset();
    // Null when SetUp stopped early or the test did not call Script.
    if (scripted_) {
      EXPECT_EQ(scripted_->References(), 0u) << "the list load kept the session manager";
    }
    scripted_.reset();
    real_.Reset();
    KelvaraFixture::TearDown();
  }
  // Made on the first call and returned again afterwards, so RunQuery, ProcessResults and Names
  // within a test work on one state. Waiting until then also means that it gets the log_ assigned
  // in SetUp. After query_.reset() the next call makes a fresh one.
  RecordQuery& Query() {
    if (!query_) query_ = std::make_unique<RecordQuery>(sink_, log_);
    return *query_;
  }
  std::string LogText() const { return ReadFile(folder_ + "/ts.log"); }

  ComPtr<IKVSessionManager> real_;
  std::unique_ptr<ScriptedManager> scripted_;
  std::string folder_;
  Log log_;
  RecordingSink sink_;
  std::unique_ptr<RecordQuery> query_;

  // Destroys the manager of an earlier call, so a query that ran against that one should be reset
  // before Script is called again, as the loop over the empty-key cases does.
  void Script(const std::string& answer) {
    scripted_ = std::make_unique<ScriptedManager>(real_.Get());
    scripted_->answer = answer;
  }
};

TEST_F(ListLoad, CustomerQueryAsksForActiveAndInactiveRecords) {
  Script(Answer("CustomerQueryRs", 0, "Info", "Status OK",
                Customer("1", "Adams") + Customer("2", "Adams:Kitchen") + Customer("3", "Baker")));
  EXPECT_TRUE(Query().RunQuery(scripted_.get(), QueryType::Customer));
  ASSERT_EQ(scripted_->sent.size(), 1u);
  // The comparison uses the squeezed text, while the failure message below prints the document as
  // it was sent.
  const std::string sent = Squeezed(scripted_->sent[0]);
  EXPECT_NE(sent.find("KVXMLKVD1.0"), std::string::npos) << sent;
  EXPECT_NE(sent.find("<KVXMLMsgsRqonError=\"continueOnError\"><CustomerQueryRqrequestID=\"0\">"
                      "<ActiveStatus>All</ActiveStatus></CustomerQueryRq></KVXMLMsgsRq>"),
            std::string::npos)
      << scripted_->sent[0];

  EXPECT_EQ(Query().ResultCount(), 3u);
  // ProcessResults returns false here although all three records were stored, and the other tests
  // expect false too. Its return value says nothing about success; the names, NameIndex and the
  // log do.
  EXPECT_FALSE(Query().ProcessResults());
  EXPECT_EQ(Query().Names()[0], "Adams");
  EXPECT_EQ(Query().Names()[1], "Adams:Kitchen");
  EXPECT_EQ(Query().Names()[2], "Baker");
  // The name list has a fixed size of 1001 slots, 0 to 1000, and unused slots hold empty strings.
  // After three records slots 0 to 2 are filled and NameIndex is 3, the first free slot.
  EXPECT_EQ(Query().Names()[3], "");
  EXPECT_EQ(Query().Names().size(), 1001u);
  EXPECT_EQ(Query().NameIndex(), 3);
  EXPECT_EQ(LogText(), LogLine("3 Customer records inserted into database."));
  EXPECT_TRUE(sink_.boxes.empty());
}

TEST_F(ListLoad, EmployeeNamesAreLastCommaFirst) {
  // The six records cover both names, first only, last only, neither, and one of the two present
  // but empty. The text "(empty)" is a marker that the hook below replaces with a real empty
  // state.
  Script(Answer("EmployeeQueryRs", 0, "Info", "Status OK",
                Employee("1", "<FirstName>Ann</FirstName><LastName>Smith</LastName>") +
                    Employee("2", "<FirstName>Bob</FirstName>") + Employee("3", "<LastName>Jones</LastName>") +
                    Employee("4", "") + Employee("5", "<FirstName>Ann</FirstName><LastName>(empty)</LastName>") +
                    Employee("6", "<FirstName>(empty)</FirstName><LastName>Solo</LastName>")));
  // Name elements that were present but empty: the records hold the values in their empty state.
  scripted_->after_read = [](IMsgSetResponse* response) {
    // Walks from the response to the typed record list. The detail comes back as the general base
    // interface, so As has to query it for the employee list. A failed ASSERT leaves this lambda
    // only; the test itself goes on.
    ComPtr<IResponseList> list;
    ComPtr<IResponse> first;
    ComPtr<IKVBase> detail;
    ComPtr<IEmployeeRetList> records;
    ASSERT_EQ(response->get_ResponseList(list.GetAddressOf()), S_OK);
    ASSERT_EQ(list->GetAt(0, first.GetAddressOf()), S_OK);
    ASSERT_EQ(first->get_Detail(detail.GetAddressOf()), S_OK);
    ASSERT_EQ(detail.As(&records), S_OK);
    LONG count = 0;
    records->Count(&count);
    for (LONG i = 0; i < count; ++i) {
      ComPtr<IEmployeeRet> record;
      records->GetAt(i, record.GetAddressOf());
      // Both getters have the same signature, so one loop body serves the first and the last name
      // through member pointers.
      for (auto getter : {&IEmployeeRet::get_FirstName, &IEmployeeRet::get_LastName}) {
        ComPtr<IKVStringType> value;
        ((*record).*getter)(value.GetAddressOf());
        // A record without the element may hand back no value object, hence the null check before
        // its text is read.
        kvcom::Bstr text;
        if (value && SUCCEEDED(value->GetValue(text.Out())) && text.Utf8() == "(empty)") {
          // The emptied value has to be the record's own object, not a copy. Otherwise names[4]
          // below would read "(empty), Ann" instead of ", Ann".
          ASSERT_EQ(value->SetEmpty(), S_OK);
        }
      }
    }
  };
  EXPECT_TRUE(Query().RunQuery(scripted_.get(), QueryType::Employee));
  // Unlike the customer query, the employee query carries no ActiveStatus element, so the request
  // element is empty.
  EXPECT_NE(Squeezed(scripted_->sent[0])
                .find("<KVXMLMsgsRqonError=\"continueOnError\"><EmployeeQueryRqrequestID=\"0\"></EmployeeQueryRq>"),
            std::string::npos)
      << scripted_->sent[0];
  EXPECT_FALSE(Query().ProcessResults());
  const auto& names = Query().Names();
  // The comma depends on whether the first name element is present, not on its text. Without one
  // the result is the bare last name, "Jones"; with an empty one it is "Solo, ". A missing or
  // empty last name leaves the part before the comma blank, as in ", Bob".
  EXPECT_EQ(names[0], "Smith, Ann");
  EXPECT_EQ(names[1], ", Bob");
  EXPECT_EQ(names[2], "Jones");
  EXPECT_EQ(names[3], "");
  // A name element that is present but empty gives an empty part.
  EXPECT_EQ(names[4], ", Ann");
  EXPECT_EQ(names[5], "Solo, ");
  // Record 4 has no name at all but still takes slot 3 and counts, so the index is 6.
  // EmployeeChoices then leaves that blank slot out and keeps the order of the rest.
  EXPECT_EQ(Query().NameIndex(), 6);
  EXPECT_EQ(LogText(), LogLine("6 Employee records inserted into database."));
  EXPECT_EQ(EmployeeChoices(names), (std::vector<std::string>{"Smith, Ann", ", Bob", "Jones", ", Ann", "Solo, "}));
}

TEST_F(ListLoad, StatusOneIsOnlyALogLine) {
  Script(Answer("EmployeeQueryRs", 1, "Info", "A query request did not find a matching object", ""));
  // RunQuery returns false for status 1 although nothing went wrong; the empty sink_ tells this
  // apart from a real error. ProcessResults may still be called and logs a count of 0.
  EXPECT_FALSE(Query().RunQuery(scripted_.get(), QueryType::Employee));
  EXPECT_FALSE(Query().HasResults());
  EXPECT_TRUE(sink_.boxes.empty());
  EXPECT_FALSE(Query().ProcessResults());
  EXPECT_EQ(Query().NameIndex(), 0);
  EXPECT_TRUE(EmployeeChoices(Query().Names()).empty());
  EXPECT_EQ(LogText(), LogLine("No records found for Employee") + LogLine("0 Employee records inserted into database."));
}

TEST_F(ListLoad, StatusZeroWithoutARecordListIsReported) {
  // An element without content carries no list, so its count cannot be read.
  Script(Answer("CustomerQueryRs", 0, "Info", "Status OK", ""));
  // The same error reaches the user and the log in different forms: the box puts the text on a
  // second line, the log puts it after the number. The log line ends in a blank because the extra
  // text that would follow it is empty.
  EXPECT_FALSE(Query().RunQuery(scripted_.get(), QueryType::Customer));
  EXPECT_EQ(sink_.boxes, (std::vector<std::string>{"box[Error,crit] Error: 91\r\nObject variable not set"}));
  // HasResults is true although RunQuery failed, so it cannot serve as a sign of success.
  // ResultCount is 0 here.
  EXPECT_TRUE(Query().HasResults());
  EXPECT_EQ(Query().ResultCount(), 0u);
  EXPECT_FALSE(Query().ProcessResults());
  EXPECT_EQ(LogText(), LogLine("91 Object variable not set ") + LogLine("0 Customer records inserted into database."));
}

TEST_F(ListLoad, AnEmptyKeyFailsTheQueryAndTheEarlierRecordsStay) {
  // The two lists use different keys. The customer case has a blank FullName, the employee case a
  // blank ListID with a valid last name, and both end in the same error number.
  struct Case {
    QueryType type;
    std::string answer;
  } const cases[] = {
      {QueryType::Customer,
       Answer("CustomerQueryRs", 0, "Info", "Status OK",
              Customer("1", "Adams") + "<CustomerRet><ListID>2</ListID><Name>x</Name><FullName></FullName></CustomerRet>")},
      {QueryType::Employee, Answer("EmployeeQueryRs", 0, "Info", "Status OK",
                                   Employee("1", "<LastName>Smith</LastName>") + Employee("", "<LastName>Jones</LastName>"))},
  };
  for (const Case& c : cases) {
    sink_.boxes.clear();
    Script(c.answer);
    EXPECT_FALSE(Query().RunQuery(scripted_.get(), c.type));
    ASSERT_EQ(sink_.boxes.size(), 1u);
    // Just the start of the box text is compared, which fixes the number and leaves the
    // description open.
    EXPECT_EQ(sink_.boxes[0].rfind("box[Error,crit] Error: -2147220730\r\n", 0), 0u) << sink_.boxes[0];
    EXPECT_EQ(Query().ResultCount(), 1u);
    // The next case needs a count that starts at 0, and the old query has to be gone before Script
    // replaces its manager.
    query_.reset();
  }
}

TEST_F(ListLoad, OtherStatusesAreShownNotLogged) {
  // The entity in the answer is decoded on the way: the box shows "busy & locked". This path
  // writes no log line, the reverse of status 1.
  Script(Answer("CustomerQueryRs", 3000, "Error", "The company file is busy &amp; locked.", ""));
  EXPECT_FALSE(Query().RunQuery(scripted_.get(), QueryType::Customer));
  EXPECT_EQ(sink_.boxes, (std::vector<std::string>{
                             "box[Message from Kelvara,excl] Error occured.  Status Code = 3000, Status Message = The "
                             "company file is busy & locked., Status Severity = Error"}));
  EXPECT_EQ(LogText(), "");
  EXPECT_FALSE(Query().HasResults());
}

TEST_F(ListLoad, ADuplicateKeyIsReportedAndTheEarlierRecordsStay) {
  // Record 3 has its own ListID, yet "ADAMS" collides with "Adams", so customers are keyed by
  // FullName without regard to case. Loading stops there, and "Cole" is not added even though its
  // key is free.
  Script(Answer("CustomerQueryRs", 0, "Info", "Status OK",
                Customer("1", "Adams") + Customer("2", "Baker") + Customer("3", "ADAMS") + Customer("4", "Cole")));
  EXPECT_FALSE(Query().RunQuery(scripted_.get(), QueryType::Customer));
  EXPECT_EQ(sink_.boxes, (std::vector<std::string>{
                             "box[Error,crit] Error: 457\r\nThis key is already associated with an element of this "
                             "collection"}));
  EXPECT_FALSE(Query().ProcessResults());
  EXPECT_EQ(Query().Names()[0], "Adams");
  EXPECT_EQ(Query().Names()[1], "Baker");
  EXPECT_EQ(Query().Names()[2], "");
  EXPECT_EQ(LogText(), LogLine("457 This key is already associated with an element of this collection ") +
                           LogLine("2 Customer records inserted into database."));
}

TEST_F(ListLoad, ARecordWithoutItsKeyIsReported) {
  // A missing FullName gives error 91, not the error of a blank one. The record before it stays,
  // so NameIndex ends at 1.
  Script(Answer("CustomerQueryRs", 0, "Info", "Status OK", Customer("1", "Adams") + Customer("2", "")));
  EXPECT_FALSE(Query().RunQuery(scripted_.get(), QueryType::Customer));
  ASSERT_EQ(sink_.boxes.size(), 1u);
  EXPECT_EQ(sink_.boxes[0].rfind("box[Error,crit] Error: 91\r\n", 0), 0u) << sink_.boxes[0];
  EXPECT_FALSE(Query().ProcessResults());
  EXPECT_EQ(Query().NameIndex(), 1);
}

TEST_F(ListLoad, AFailingCallIsReportedWithItsCodeAndDescription) {
  Script("");
  // The call goes on to the real manager, so the empty answer given to Script plays no part.
  // Script is still needed because it creates the wrapper.
  scripted_->pass_through = true;  // the real manager has no session
  EXPECT_FALSE(Query().RunQuery(scripted_.get(), QueryType::Employee));
  // The number is the HRESULT 0x8004040C read as a signed 32-bit value: -2147221504 for 0x80040000
  // plus 1036 for 0x40C.
  EXPECT_EQ(sink_.boxes, (std::vector<std::string>{
                             "box[Error,crit] Error: -2147220468\r\nBeginSession method has not been called or it did "
                             "not succeed."}));
  EXPECT_EQ(LogText(), LogLine("-2147220468 BeginSession method has not been called or it did not succeed. "));
  EXPECT_FALSE(Query().ProcessResults());
  EXPECT_EQ(Query().NameIndex(), 0);
}

TEST_F(ListLoad, AnUnreadableAnswerIsReported) {
  // Both elements lack their end tags, so the answer cannot be parsed and no status can be read
  // from it.
  Script("<KVXML><KVXMLMsgsRs>");
  EXPECT_FALSE(Query().RunQuery(scripted_.get(), QueryType::Customer));
  ASSERT_EQ(sink_.boxes.size(), 1u);
  EXPECT_EQ(sink_.boxes[0].rfind("box[Error,crit] Error: -2147220735\r\n", 0), 0u) << sink_.boxes[0];
}

TEST_F(ListLoad, RecordsBeyondTheLastSlotAreCountedButNotStored) {
  std::string records;
  // The names run from "C:0" to "C:1002" and have to differ, since a repeated name would stop the
  // load with a duplicate-key error.
  for (int i = 0; i < 1003; ++i) records += Customer(kvtext::FormatInt(i), "C:" + kvtext::FormatInt(i));
  Script(Answer("CustomerQueryRs", 0, "Info", "Status OK", records));
  EXPECT_TRUE(Query().RunQuery(scripted_.get(), QueryType::Customer));
  EXPECT_FALSE(Query().ProcessResults());
  EXPECT_EQ(Query().Names().size(), 1001u);
  // Record 1000 takes the last slot. Records 1001 and 1002 find none and are counted without being
  // stored.
  EXPECT_EQ(Query().Names()[1000], "C:1000");
  // NameIndex can exceed the size of the list, here 1003 against 1001, so it must not be used as a
  // loop bound over Names() without a check.
  EXPECT_EQ(Query().NameIndex(), 1003);
  EXPECT_EQ(LogText(), LogLine("1003 Customer records inserted into database."));
}

TEST(NameLists, JobChoicesAreCustomerJobsAndVacationAndHolidayNames) {
  // Slot 5 stays blank on purpose: the scan has to skip it and still find slot 6.
  std::vector<std::string> names(kNameSlots);
  names[0] = "Adams";
  names[1] = "Adams:Kitchen";
  names[2] = "Vacation";
  names[3] = "holiday pay";
  names[4] = "Office:Holiday party";
  names[6] = "Paid Holiday";
  // A name is kept when it contains a colon, "Vacation" or "Holiday". The match respects case, so
  // "holiday pay" is dropped, and it may lie anywhere, so "Paid Holiday" stays. "Office:Holiday
  // party" meets two conditions and still appears once.
  EXPECT_EQ(JobChoices(names),
            (std::vector<std::string>{"Adams:Kitchen", "Vacation", "Office:Holiday party", "Paid Holiday"}));
}

TEST(ReportError, RegistryTextsShowOnlyTheExtraText) {
  const std::string folder = kvtest::TempFolder() + "/report-error";
  std::filesystem::create_directories(folder);
  const Log log(folder + "/ts.log", FixedTime);
  RecordingSink sink;
  ReportError(sink, log, "-2147220468", "BeginSession method has not been called or it did not succeed.", "");
  // The word "registry" in the description switches the output: the box shows the number and the
  // extra text, here empty, and the log gets just "Registry Error".
  ReportError(sink, log, "5", "Cannot read the registry key", "");
  // The capital R does not match, so this is an ordinary error. Its extra text "more" goes to the
  // log and is not shown in the box.
  ReportError(sink, log, "6", "The Registry is gone", "more");
  EXPECT_EQ(sink.boxes,
            (std::vector<std::string>{
                "box[Error,crit] Error: -2147220468\r\nBeginSession method has not been called or it did not succeed.",
                "box[Error,crit] Error: 5\r\n", "box[Error,crit] Error: 6\r\nThe Registry is gone"}));
  EXPECT_EQ(ReadFile(folder + "/ts.log"),
            LogLine("-2147220468 BeginSession method has not been called or it did not succeed. ") +
                LogLine("Registry Error") + LogLine("6 The Registry is gone more"));
}

}  // namespace
}  // namespace timesheet
