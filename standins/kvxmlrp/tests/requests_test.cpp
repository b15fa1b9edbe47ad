// Answering request documents from the demo company: list queries with their filters,
// time-tracking additions and their checks, unsupported requests, the onError rule and the
// form of the response document.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "company.h"
#include "requests.h"
#include "answering.h"
#include "support.h"
#include "text/utf.h"

namespace {

using kvxmlrp::Company;
using kvxmlrp::Kind;
using kvxmlrp_test::Attr;
using kvxmlrp_test::ChildText;
using kvxmlrp_test::FoundationRequest;
using kvxmlrp_test::Names;
using kvxmlrp_test::Response;

namespace status = kvxmlrp::status;
using kvxmlrp_test::Answering;

// Runs whole request documents against the demo company and checks both the parsed answer and,
// where the form matters, its raw text. Query takes a single request element, while Answer takes a
// complete document, such as one built by FoundationRequest or TimeSheetRequest. Additions work on
// the fixture's company_ and call save_, so tests of storing compare the number of time entries
// and saves_ with what the demo company starts with. A refused or failed addition must leave the
// entries as they were. Status codes separate the outcomes: 0 and 1 for answered queries, 3000 and
// above for errors.
TEST_F(Answering, CustomerQueryForAllGivesEveryCustomerAndJobInOrder) {
  const Response r = Query("<CustomerQueryRq requestID = \"0\">\r\n<ActiveStatus>All</ActiveStatus>\r\n</CustomerQueryRq>");
  ASSERT_EQ(r.Responses().size(), 1u);
  const auto& rs = r.At(0);
  EXPECT_EQ(rs.name, "CustomerQueryRs");
  EXPECT_EQ(Attr(rs, "requestID"), "0");
  EXPECT_EQ(Attr(rs, "statusCode"), "0");
  EXPECT_EQ(Attr(rs, "statusSeverity"), "Info");
  EXPECT_EQ(Attr(rs, "statusMessage"), "Status OK");
  // Jobs follow their customer, but the list is not purely alphabetical: Holiday and Vacation
  // stand between Smith & Sons and Zimmer. The expected order is thus the company's own, and
  // inactive Zimmer is included because All was asked for.
  EXPECT_EQ(Names(rs), (std::vector<std::string>{"Adams", "Adams:Kitchen", "Adams:Patio", "Baker", "Baker:Deck",
                                                  "Baker:Deck:Railing", "Bob's Diner", "Bob's Diner:Patio & Deck",
                                                  "Caf\xc3\xa9", "Caf\xc3\xa9:Patio", "Smith & Sons",
                                                  "Smith & Sons:Hedges", "Holiday", "Vacation", "Zimmer",
                                                  "Zimmer:Garage"}));
}

TEST_F(Answering, CustomerRecordsCarryTheirFieldsInDocumentOrder) {
  // The names are asked for in the opposite order to the company's. The answer must follow the
  // company, so Adams is the first child and the railing job the second.
  const Response r = Query("<CustomerQueryRq requestID = \"0\">\r\n<FullName>Baker:Deck:Railing</FullName>\r\n"
                           "<FullName>Adams</FullName>\r\n</CustomerQueryRq>");
  const auto& rs = r.At(0);
  ASSERT_EQ(rs.children.size(), 2u);
  const auto& adams = rs.children[0];
  std::vector<std::string> order;
  for (const auto& c : adams.children) order.push_back(c.name);
  // Adams is a top-level customer, so its record has no ParentRef; a child without a value is left
  // out rather than written empty.
  EXPECT_EQ(order, (std::vector<std::string>{"ListID", "TimeCreated", "TimeModified", "EditSequence", "Name",
                                              "FullName", "IsActive", "Sublevel", "FirstName", "LastName",
                                              "BillAddress", "Phone", "TotalBalance"}));
  EXPECT_EQ(ChildText(adams, "Sublevel"), "0");
  EXPECT_EQ(ChildText(*adams.Child("BillAddress"), "City"), "Springfield");
  const auto& railing = rs.children[1];
  EXPECT_EQ(ChildText(railing, "Name"), "Railing");
  // Sublevel counts the parents above a job: Baker:Deck:Railing has two colons and so is at 2,
  // while Adams is at 0.
  EXPECT_EQ(ChildText(railing, "Sublevel"), "2");
  // Stops the test here if the reference is missing, because the next lines dereference the
  // pointer.
  ASSERT_NE(railing.Child("ParentRef"), nullptr);
  EXPECT_EQ(ChildText(*railing.Child("ParentRef"), "FullName"), "Baker:Deck");
  EXPECT_EQ(ChildText(*railing.Child("ParentRef"), "ListID"), "50000-1041843604");
}

// Each case sets one kind of filter and lists the full names expected, in company order. Where
// ActiveStatus is not given, inactive records are left out unless the query names a record by
// ListID.
TEST_F(Answering, ListQueriesFilterAsAsked) {
  struct Case {
    const char* what;
    std::string content;
    std::vector<std::string> names;
  };
  // Name filters look at the full name and ignore letter case. StartsWith "b" finds Baker:Deck
  // although the job itself is called Deck, and EndsWith "deck" leaves out Baker:Deck:Railing.
  // Both ends of a date range count, so the range from 2003-02-10 to 2003-02-10 still finds a job
  // modified that day. In the name range, Café sorts after the upper end "Caf" and drops out, as
  // Baker does below "Bob".
  const Case cases[] = {
      {"nothing set: active records only", "",
       {"Adams", "Adams:Kitchen", "Adams:Patio", "Baker", "Baker:Deck", "Baker:Deck:Railing", "Bob's Diner",
        "Bob's Diner:Patio & Deck", "Caf\xc3\xa9", "Caf\xc3\xa9:Patio", "Smith & Sons", "Smith & Sons:Hedges",
        "Holiday", "Vacation"}},
      {"ActiveOnly", "<ActiveStatus>ActiveOnly</ActiveStatus>",
       {"Adams", "Adams:Kitchen", "Adams:Patio", "Baker", "Baker:Deck", "Baker:Deck:Railing", "Bob's Diner",
        "Bob's Diner:Patio & Deck", "Caf\xc3\xa9", "Caf\xc3\xa9:Patio", "Smith & Sons", "Smith & Sons:Hedges",
        "Holiday", "Vacation"}},
      {"InactiveOnly", "<ActiveStatus>InactiveOnly</ActiveStatus>", {"Zimmer", "Zimmer:Garage"}},
      {"by ListID, inactive too", "<ListID>100000-1041843615</ListID>", {"Zimmer:Garage"}},
      {"by full name in any letter case", "<FullName>CAF&#233;:patio</FullName>", {"Caf\xc3\xa9:Patio"}},
      {"MaxReturned", "<MaxReturned>2</MaxReturned>", {"Adams", "Adams:Kitchen"}},
      {"modified since", "<ActiveStatus>All</ActiveStatus><FromModifiedDate>2003-02-01</FromModifiedDate>",
       {"Adams:Patio", "Zimmer", "Zimmer:Garage"}},
      {"modified until", "<FromModifiedDate>2003-02-10</FromModifiedDate><ToModifiedDate>2003-02-10</ToModifiedDate>",
       {"Adams:Patio"}},
      {"name starts with", "<NameFilter><MatchCriterion>StartsWith</MatchCriterion><Name>b</Name></NameFilter>",
       {"Baker", "Baker:Deck", "Baker:Deck:Railing", "Bob's Diner", "Bob's Diner:Patio & Deck"}},
      {"name contains", "<NameFilter><MatchCriterion>Contains</MatchCriterion><Name>PATIO</Name></NameFilter>",
       {"Adams:Patio", "Bob's Diner:Patio & Deck", "Caf\xc3\xa9:Patio"}},
      {"name ends with", "<NameFilter><MatchCriterion>EndsWith</MatchCriterion><Name>deck</Name></NameFilter>",
       {"Baker:Deck", "Bob's Diner:Patio & Deck"}},
      {"name range", "<NameRangeFilter><FromName>Bob</FromName><ToName>Caf</ToName></NameRangeFilter>",
       {"Bob's Diner", "Bob's Diner:Patio & Deck"}},
      {"balance above", "<TotalBalanceFilter><Operator>GreaterThan</Operator><Amount>300</Amount></TotalBalanceFilter>",
       {"Adams", "Bob's Diner"}},
  };
  for (const auto& c : cases) {
    // Names the case in the output of a failure, since all cases share the same assertions.
    SCOPED_TRACE(c.what);
    const Response r = Query("<CustomerQueryRq requestID = \"4\">" + c.content + "</CustomerQueryRq>");
    EXPECT_EQ(Attr(r.At(0), "statusCode"), "0");
    EXPECT_EQ(Names(r.At(0)), c.names);
  }
}

// Names are held as "Last, First", with the parts in fields of their own. Jones has only a last
// name, Bob only a first name and Temp Worker neither; Names puts "<absent>" in such places so
// that the lists stay aligned.
TEST_F(Answering, EmployeeQueryGivesActiveEmployeesWithTheirNameParts) {
  const Response r = Query("<EmployeeQueryRq requestID = \"0\">\r\n</EmployeeQueryRq>");
  const auto& rs = r.At(0);
  EXPECT_EQ(rs.name, "EmployeeQueryRs");
  EXPECT_EQ(Names(rs, "Name"), (std::vector<std::string>{"Smith, John", "M\xc3\xbcller, Anna", "O'Neil, Pat", "Jones",
                                                          "Bob", "Temp Worker"}));
  EXPECT_EQ(Names(rs, "FirstName"), (std::vector<std::string>{"John", "Anna", "Pat", "<absent>", "Bob", "<absent>"}));
  EXPECT_EQ(Names(rs, "LastName"),
            (std::vector<std::string>{"Smith", "M\xc3\xbcller", "O'Neil", "Jones", "<absent>", "<absent>"}));
  EXPECT_EQ(ChildText(rs.children[0], "EmployeeType"), "Regular");
  EXPECT_EQ(rs.children[0].Child("FullName"), nullptr);  // employee records have none

  const Response all = Query("<EmployeeQueryRq requestID = \"0\"><ActiveStatus>All</ActiveStatus></EmployeeQueryRq>");
  // Six are active, so All adds exactly one inactive employee.
  EXPECT_EQ(all.At(0).children.size(), 7u);
}

// Five requests travel in one document, and the answers are read by position, so the answer at
// index n belongs to the request at index n.
TEST_F(Answering, OtherKindsTheCompanyHoldsCanBeQueried) {
  const Response r = Answer(FoundationRequest({
      "<ItemServiceQueryRq requestID = \"0\"/>",
      "<PayrollItemWageQueryRq requestID = \"1\"/>",
      "<EntityQueryRq requestID = \"2\"><ActiveStatus>InactiveOnly</ActiveStatus></EntityQueryRq>",
      "<ItemQueryRq requestID = \"3\"><FullName>Design</FullName></ItemQueryRq>",
      "<TimeTrackingQueryRq requestID = \"4\"/>",
  }));
  ASSERT_EQ(r.Responses().size(), 5u);
  EXPECT_EQ(Names(r.At(0)), (std::vector<std::string>{"Direct Labor", "Design"}));
  const auto& labor = r.At(0).children[0];
  ASSERT_NE(labor.Child("SalesOrPurchase"), nullptr);
  EXPECT_EQ(ChildText(*labor.Child("SalesOrPurchase"), "Price"), "45.00");
  EXPECT_EQ(Names(r.At(1), "Name"), (std::vector<std::string>{"Hourly Regular Rate", "Overtime Hourly Rate", "Vacation",
                                                               "Holiday", "Office Salary"}));
  // Index 4 is Office Salary, the last of the names checked just above.
  EXPECT_EQ(ChildText(r.At(1).children[4], "WageType"), "Salary");
  std::vector<std::string> kinds;
  for (const auto& rec : r.At(2).children) kinds.push_back(rec.name);
  // A query over several kinds answers each record under its own kind's name. The two customers
  // are Zimmer and Zimmer:Garage.
  EXPECT_EQ(kinds, (std::vector<std::string>{"CustomerRet", "CustomerRet", "EmployeeRet", "OtherNameRet", "VendorRet"}));
  // A general item query also names the specific kind of record it found, here a service item. The
  // at call fails the test cleanly if nothing was found.
  EXPECT_EQ(r.At(3).children.at(0).name, "ItemServiceRet");
  ASSERT_EQ(r.At(4).children.size(), kvxmlrp_test::kDemoTimeEntries);
  EXPECT_EQ(ChildText(*r.At(4).children[0].Child("EntityRef"), "FullName"), "Smith, John");
}

// Finding nothing is reported with severity Info, not Error, which is why it does not stop a
// request set run with stopOnError.
TEST_F(Answering, AQueryThatFindsNothingIsStatusOneAndAnEmptyElement) {
  const Response r = Query("<CustomerQueryRq requestID = \"0\"><FullName>Nobody</FullName></CustomerQueryRq>");
  const auto& rs = r.At(0);
  EXPECT_EQ(Attr(rs, "statusCode"), "1");
  EXPECT_EQ(Attr(rs, "statusSeverity"), "Info");
  EXPECT_TRUE(rs.children.empty());
  // The raw text is searched here because attribute order and the short closing form cannot be
  // seen in the parsed answer.
  EXPECT_NE(r.text.find("<CustomerQueryRs requestID=\"0\" statusCode=\"1\" statusSeverity=\"Info\" statusMessage=\""),
            std::string::npos);
  EXPECT_NE(r.text.find("\"/>\r\n"), std::string::npos) << r.text;
}

// The statuses are the same for each case, so the message has to tell them apart. Fixed words such
// as All are matched exactly, hence "all" is refused, although record names match in any letter
// case. Dates must exist in the calendar, which 2003-02-30 does not.
TEST_F(Answering, MalformedQueriesGetAnErrorStatusNamingTheProblem) {
  struct Case {
    std::string content, message;
  };
  const Case cases[] = {
      {"<ListID>1</ListID><FullName>Adams</FullName>", "never by two of them"},
      {"<ActiveStatus>all</ActiveStatus>", "\"all\" is not a valid ActiveStatus"},
      {"<MaxReturned>-1</MaxReturned>", "\"-1\" is not a valid MaxReturned"},
      {"<FromModifiedDate>2003-02-30</FromModifiedDate>", "not a valid FromModifiedDate"},
      {"<Colour>red</Colour>", "unexpected element \"Colour\""},
      {"<NameFilter><Name>x</Name></NameFilter>", "NameFilter needs MatchCriterion and Name"},
      {"<ActiveStatus><All/></ActiveStatus>", "ActiveStatus must hold a value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    const Response r = Query("<CustomerQueryRq requestID = \"0\">" + c.content + "</CustomerQueryRq>");
    EXPECT_EQ(Attr(r.At(0), "statusCode"), "3000");
    EXPECT_EQ(Attr(r.At(0), "statusSeverity"), "Error");
    // The expected text is only a part of the message, so the wording around it may change without
    // breaking the test.
    EXPECT_NE(Attr(r.At(0), "statusMessage").find(c.message), std::string::npos) << Attr(r.At(0), "statusMessage");
  }
  // The balance filter belongs to customers only.
  const Response r = Query(
      "<EmployeeQueryRq requestID = \"0\"><TotalBalanceFilter><Operator>Equal</Operator><Amount>0</Amount>"
      "</TotalBalanceFilter></EmployeeQueryRq>");
  EXPECT_EQ(Attr(r.At(0), "statusCode"), "3000");
}

// Works on the raw text, since parsing would turn the escapes back into characters and hide how
// they were written.
TEST_F(Answering, TextIsEscapedAndNonAsciiWrittenAsCharacterReferences) {
  const Response r = Query("<CustomerQueryRq requestID = \"0\"><FullName>Smith &amp; Sons</FullName>"
                           "<FullName>Caf&#233;</FullName></CustomerQueryRq>");
  EXPECT_NE(r.text.find("<FullName>Smith &amp; Sons</FullName>"), std::string::npos);
  EXPECT_NE(r.text.find("<CompanyName>Smith &amp; Sons &lt;Landscaping&gt;</CompanyName>"), std::string::npos);
  EXPECT_NE(r.text.find("<FullName>Caf&#233;</FullName>"), std::string::npos);
  EXPECT_NE(r.text.find("&#171; jardin &#187;"), std::string::npos);
  // The loop variable must be unsigned: where char is signed, a byte such as 0xC3 would be
  // negative and pass the comparison with 0x80.
  for (unsigned char c : r.text) ASSERT_LT(c, 0x80) << "the response is not pure ASCII";
  // Calling rfind with position 0 tries the very start only, so a result of 0 means the text
  // begins with this prefix.
  EXPECT_EQ(r.text.rfind("<?xml version=\"1.0\" ?>\r\n<KVXML>\r\n  <KVXMLMsgsRs>\r\n", 0), 0u) << r.text;
}

// Follows one entry all the way: the answer's attributes, the record's children and their order,
// then the save and the stored transaction.
TEST_F(Answering, TimeSheetEntryIsStoredAndAnsweredWithTheRecord) {
  const Response r = Answer(kvxmlrp_test::TimeSheetRequest("2003-12-01", "Smith, John", "Adams:Kitchen", "PT7H30M",
                                                            "Hourly Regular Rate"));
  ASSERT_EQ(r.Responses().size(), 1u);
  const auto& rs = r.At(0);
  EXPECT_EQ(rs.name, "TimeTrackingAddRs");
  EXPECT_EQ(Attr(rs, "requestID"), "");  // echoed as the time sheet sent it
  EXPECT_EQ(Attr(rs, "statusCode"), "0");
  ASSERT_EQ(rs.children.size(), 1u);
  const auto& ret = rs.children[0];
  EXPECT_EQ(ret.name, "TimeTrackingRet");
  std::vector<std::string> order;
  for (const auto& c : ret.children) order.push_back(c.name);
  EXPECT_EQ(order, (std::vector<std::string>{"TxnID", "TimeCreated", "TimeModified", "EditSequence", "TxnNumber",
                                              "TxnDate", "EntityRef", "CustomerRef", "ItemServiceRef", "Duration",
                                              "PayrollItemWageRef", "IsBillable", "IsBilled"}));
  EXPECT_EQ(ChildText(ret, "TxnNumber"), "17");  // counted across every kind
  // The identifier joins the transaction number in hexadecimal with the creation time in Unix
  // seconds: 17 is 0x11, and 1070645400 is 2003-12-05T17:30:00 in UTC, the TimeCreated checked
  // next. A change to the numbering or the fixture's clock changes this value.
  EXPECT_EQ(ChildText(ret, "TxnID"), "11-1070645400");
  EXPECT_EQ(ChildText(ret, "TimeCreated"), "2003-12-05T17:30:00");
  // The working day comes from the request and is independent of the day of creation, 2003-12-05.
  EXPECT_EQ(ChildText(ret, "TxnDate"), "2003-12-01");
  EXPECT_EQ(ChildText(ret, "Duration"), "PT7H30M");
  EXPECT_EQ(ChildText(*ret.Child("EntityRef"), "ListID"), "110000-1041843616");
  EXPECT_EQ(ChildText(*ret.Child("CustomerRef"), "FullName"), "Adams:Kitchen");
  EXPECT_EQ(ChildText(*ret.Child("PayrollItemWageRef"), "ListID"), "1A0000-1041843625");
  EXPECT_EQ(saves_, 1);
  // Guards the call to back on the next line and shows that exactly one entry was added; new
  // entries go to the end.
  ASSERT_EQ(company_.Transactions("TimeTrackingRet").size(), kvxmlrp_test::kDemoTimeEntries + 1);
  EXPECT_EQ(company_.Transactions("TimeTrackingRet").back()->Value("TxnDate"), "2003-12-01");
}

// A reference may be given by name or by identifier, and the stored record holds the company's own
// data in either case.
TEST_F(Answering, ReferencesAreMatchedByNameInAnyCaseOrByListID) {
  const Response r = Answer(kvxmlrp_test::TimeSheetRequest("2003-12-01", "m\xc3\xbcLLER, anna", "Bob's Diner:Patio & Deck",
                                                            "PT8H", "VACATION"));
  const auto& ret = r.At(0).children.at(0);
  // The stored names are the company's spelling.
  EXPECT_EQ(ChildText(*ret.Child("EntityRef"), "FullName"), "M\xc3\xbcller, Anna");
  EXPECT_EQ(ChildText(*ret.Child("CustomerRef"), "FullName"), "Bob's Diner:Patio & Deck");
  EXPECT_EQ(ChildText(*ret.Child("PayrollItemWageRef"), "FullName"), "Vacation");

  // Only the employee is given, and by ListID alone; the answer must still carry the full name.
  // Leaving out the customer is allowed and leaves no CustomerRef in the record.
  const Response by_id = Query(
      "<TimeTrackingAddRq requestID = \"7\"><TimeTrackingAdd><TxnDate>2003-12-02</TxnDate>"
      "<EntityRef><ListID>140000-1041843619</ListID></EntityRef><Duration>PT1H</Duration><Notes>a &lt;b&gt;</Notes>"
      "<IsBillable>0</IsBillable></TimeTrackingAdd></TimeTrackingAddRq>");
  EXPECT_EQ(Attr(by_id.At(0), "statusCode"), "0");
  const auto& rec = by_id.At(0).children.at(0);
  EXPECT_EQ(ChildText(*rec.Child("EntityRef"), "FullName"), "Jones");
  // The escapes of the request are undone on reading and applied again on writing, so the parsed
  // answer has the plain characters.
  EXPECT_EQ(ChildText(rec, "Notes"), "a <b>");
  // The request said 0; flags are written in the answer as words.
  EXPECT_EQ(ChildText(rec, "IsBillable"), "false");
  EXPECT_EQ(rec.Child("CustomerRef"), nullptr);
}

// References are checked before anything is stored. The last case has three unknown names, and all
// of them appear in a single message, separated by semicolons. ", Bob" is also refused: the comma
// is part of the name, so it does not match the employee Bob.
TEST_F(Answering, AdditionNamingUnknownRecordsIsRejectedAndNotStored) {
  struct Case {
    std::string employee, job, payroll, message;
  };
  const Case cases[] = {
      {"Smith, John", "Adams:Kitchen", "Double Time", "TimeTrackingAdd names an unknown payroll item \"Double Time\"."},
      {", Bob", "Adams:Kitchen", "Hourly Regular Rate", "an unknown employee \", Bob\""},
      {"Smith, John", "Adams:Garden", "Hourly Regular Rate", "an unknown customer:job \"Adams:Garden\""},
      {"Nobody", "Nowhere", "Nothing",
       "an unknown employee \"Nobody\"; an unknown customer:job \"Nowhere\"; an unknown payroll item \"Nothing\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const Response r = Answer(kvxmlrp_test::TimeSheetRequest("2003-12-01", c.employee, c.job, "PT1H", c.payroll));
    const auto& rs = r.At(0);
    // Unknown references have a status of their own, distinct from the 3000 given for values that
    // cannot be read.
    EXPECT_EQ(Attr(rs, "statusCode"), "3140");
    EXPECT_EQ(Attr(rs, "statusSeverity"), "Error");
    EXPECT_NE(Attr(rs, "statusMessage").find(c.message), std::string::npos) << Attr(rs, "statusMessage");
    EXPECT_TRUE(rs.children.empty());
  }
  // Neither the save function nor the list of entries may have been touched by a rejected
  // addition.
  EXPECT_EQ(saves_, 0);
  EXPECT_EQ(company_.Transactions("TimeTrackingRet").size(), kvxmlrp_test::kDemoTimeEntries);
}

// Bad values are refused with 3000 and the offending element is named. A duration needs digits
// before each unit and at least one unit, so PTH30M and PT fail.
TEST_F(Answering, AdditionWithMalformedValuesIsRejected) {
  struct Case {
    std::string date, duration, message;
  };
  // PT7.5H30M is refused because hours with a fraction are followed by minutes, while a fraction
  // in the last part, as in PT7H19.8M, is accepted below. Dates have to be written year first, so
  // 12/01/2003 is refused.
  const Case cases[] = {
      {"2003-12-01", "PTH30M", "\"PTH30M\" is not a valid Duration"},  // hours text ".5"
      {"2003-12-01", "7.5", "is not a valid Duration"},
      {"2003-12-01", "PT", "is not a valid Duration"},
      {"2003-12-01", "PT7.5H30M", "is not a valid Duration"},
      {"2003-02-30", "PT1H", "\"2003-02-30\" is not a valid TxnDate"},
      {"12/01/2003", "PT1H", "is not a valid TxnDate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const Response r = Answer(
        kvxmlrp_test::TimeSheetRequest(c.date, "Smith, John", "Adams:Kitchen", c.duration, "Hourly Regular Rate"));
    EXPECT_EQ(Attr(r.At(0), "statusCode"), "3000");
    EXPECT_NE(Attr(r.At(0), "statusMessage").find(c.message), std::string::npos) << Attr(r.At(0), "statusMessage");
  }
  // The durations the time sheet writes for fractions of hours are accepted.
  for (const char* d : {"PT7H", "PT7H30M", "PT7H19.8M", "PT0H45M", "PT30M", "PT1H2M3.5S"}) {
    // Vacation is both a customer and a payroll item; each reference is looked up in its own list,
    // so the shared name causes no confusion.
    const Response r =
        Answer(kvxmlrp_test::TimeSheetRequest("2003-12-01", "Jones", "Vacation", d, "Vacation"));
    EXPECT_EQ(Attr(r.At(0), "statusCode"), "0") << d;
  }
  const Response missing = Query("<TimeTrackingAddRq requestID = \"0\"><TimeTrackingAdd><TxnDate>2003-12-01</TxnDate>"
                                 "<Duration>PT1H</Duration></TimeTrackingAdd></TimeTrackingAddRq>");
  EXPECT_NE(Attr(missing.At(0), "statusMessage").find("EntityRef is missing"), std::string::npos);
  // A repeated element is an error in itself; neither of the two dates is quietly chosen.
  const Response twice = Query(
      "<TimeTrackingAddRq requestID = \"0\"><TimeTrackingAdd><TxnDate>2003-12-01</TxnDate><TxnDate>2003-12-02</TxnDate>"
      "</TimeTrackingAdd></TimeTrackingAddRq>");
  EXPECT_NE(Attr(twice.At(0), "statusMessage").find("TxnDate is given twice"), std::string::npos);
}

// If saving fails, the new entry must be removed from memory again. Otherwise later queries would
// show an entry that was never written, and a later save could write it after the client had been
// told it failed.
TEST_F(Answering, AnAdditionThatCannotBeWrittenIsReportedAndForgotten) {
  // The replacement has to be in place before Answer runs, because saving happens while the
  // addition is being answered.
  save_ = [] { throw kvxmlrp::CompanyError("disk full"); };
  const Response r = Answer(
      kvxmlrp_test::TimeSheetRequest("2003-12-01", "Smith, John", "Adams:Kitchen", "PT1H", "Hourly Regular Rate"));
  EXPECT_EQ(Attr(r.At(0), "statusCode"), "3170");
  EXPECT_NE(Attr(r.At(0), "statusMessage").find("disk full"), std::string::npos);
  EXPECT_EQ(company_.Transactions("TimeTrackingRet").size(), kvxmlrp_test::kDemoTimeEntries);
}

// Both cases alter the demo text so that the next number or identifier cannot be used.
// 9223372036854775807 is the largest signed 64-bit value, so counting one further would overflow.
// In the other case an existing entry already has the identifier that number 17 would get at the
// fixture's time.
TEST_F(Answering, AnAdditionNeverRepeatsATransactionNumberOrIdentifier) {
  // Company files are outside input: numbers at the top of the range, identifiers of any form.
  const std::string demo = kvxmlrp_test::ReadText(kvxmlrp_test::DemoCompanyPath());
  struct Case {
    std::string from, to;
  } const cases[] = {
      {"<TxnNumber>6</TxnNumber>", "<TxnNumber>9223372036854775807</TxnNumber>"},
      {"<TxnID>1-1041930000</TxnID>", "<TxnID>11-1070645400</TxnID>"},  // what the next entry would be called
  };
  for (const Case& c : cases) {
    std::string text = demo;
    const auto at = text.find(c.from);
    // Without a match, replace would be called with npos and throw; this check reports a changed
    // demo file more clearly.
    ASSERT_NE(at, std::string::npos);
    text.replace(at, c.from.size(), c.to);
    // Each case starts from a freshly parsed company, so the altered number of the first does not
    // carry over into the second.
    company_ = Company::Parse(text);
    saves_ = 0;
    const Response r = Answer(
        kvxmlrp_test::TimeSheetRequest("2003-12-01", "Smith, John", "Adams:Kitchen", "PT1H", "Hourly Regular Rate"));
    // The same status as for a failed save, but here saves_ stays at 0: the refusal comes before
    // any attempt to write.
    EXPECT_EQ(Attr(r.At(0), "statusCode"), "3170") << c.to;
    EXPECT_EQ(company_.Transactions("TimeTrackingRet").size(), kvxmlrp_test::kDemoTimeEntries) << c.to;
    EXPECT_EQ(saves_, 0) << c.to;
  }
}

// An unsupported request still gets an answer under its own name, with the ending Rq changed to
// Rs, and the message quotes the request's name.
TEST_F(Answering, OtherRequestsAreAnsweredAsNotSupported) {
  const Response r = Query("<CustomerAddRq requestID = \"0\"><CustomerAdd><Name>New</Name></CustomerAdd></CustomerAddRq>");
  EXPECT_EQ(r.At(0).name, "CustomerAddRs");
  EXPECT_EQ(Attr(r.At(0), "statusCode"), "3250");
  EXPECT_EQ(Attr(r.At(0), "statusSeverity"), "Error");
  EXPECT_EQ(Attr(r.At(0), "statusMessage"), "CustomerAddRq is not supported by the stand-in.");
  const Response mod = Query("<VendorModRq requestID = \"1\"/>");
  EXPECT_EQ(Attr(mod.At(0), "statusCode"), "3250");
  EXPECT_EQ(Attr(mod.At(0), "statusMessage"), "VendorModRq is not supported by the stand-in.");
}

// The first request fails because it is not supported, and the second would succeed. With
// stopOnError or rollbackOnError the failed request is answered and the second is not, giving one
// answer instead of two.
TEST_F(Answering, StopOnErrorLeavesTheRestUnansweredContinueOnErrorAnswersAll) {
  const std::vector<std::string> requests = {"<VendorModRq requestID = \"0\"/>",
                                             "<EmployeeQueryRq requestID = \"1\"/>"};
  const Response stop = Answer(FoundationRequest(requests, "stopOnError"));
  ASSERT_EQ(stop.Responses().size(), 1u);
  const Response rollback = Answer(FoundationRequest(requests, "rollbackOnError"));
  ASSERT_EQ(rollback.Responses().size(), 1u);
  const Response go_on = Answer(FoundationRequest(requests, "continueOnError"));
  ASSERT_EQ(go_on.Responses().size(), 2u);
  EXPECT_EQ(Attr(go_on.At(1), "requestID"), "1");
  EXPECT_EQ(Attr(go_on.At(1), "statusCode"), "0");
  // A query that finds nothing is no failure.
  const Response none = Answer(FoundationRequest(
      {"<CustomerQueryRq requestID = \"0\"><FullName>x</FullName></CustomerQueryRq>", requests[1]}, "stopOnError"));
  // The first query has status 1, which does not count as an error, so the second is answered even
  // under stopOnError.
  EXPECT_EQ(none.Responses().size(), 2u);
}

// The cases are, in turn: a wrong root, no message set, two message sets, a child that is no
// request, an unknown onError value and a document type naming another root.
TEST_F(Answering, DocumentsThatAreNoRequestSetAreRefused) {
  const char* cases[] = {
      "<KVXMLMsgsRq/>",
      "<KVXML/>",
      "<KVXML><KVXMLMsgsRq/><KVXMLMsgsRq/></KVXML>",
      "<KVXML><KVXMLMsgsRq><Customer/></KVXMLMsgsRq></KVXML>",
      "<KVXML><KVXMLMsgsRq onError=\"ignore\"/></KVXML>",
      "<!DOCTYPE HTML SYSTEM 'html.dtd'><KVXML><KVXMLMsgsRq/></KVXML>",
  };
  for (const char* c : cases) {
    // Parsing stands outside EXPECT_THROW, so each text must first pass as XML; the refusal has to
    // come from ReadRequestSet. The parser takes UTF-16, hence the conversion.
    const auto doc = kvxmlrp::ParseXmlUtf16(kvtext::Utf8ToUtf16(c), kvxmlrp::Doctype::kExternalOnly);
    EXPECT_THROW(kvxmlrp::ReadRequestSet(doc), kvxmlrp::RequestError) << c;
  }
  // An empty message set is answered with an empty one.
  const Response r = Answer(FoundationRequest({}));
  EXPECT_TRUE(r.Responses().empty());
}

// A name of 300 characters is far longer than the 199 allowed for the whole message. The cut must
// therefore fall within the quoted name and leave the words before it, which say what kind of
// record was unknown.
TEST_F(Answering, LongNamesAreCutSoThatMessagesStayReadable) {
  const std::string long_name(300, 'x');
  const Response r =
      Answer(kvxmlrp_test::TimeSheetRequest("2003-12-01", "Smith, John", "Adams:Kitchen", "PT1H", long_name));
  const std::string message = Attr(r.At(0), "statusMessage");
  EXPECT_LE(message.size(), 199u);
  EXPECT_NE(message.find("payroll item \"xxx"), std::string::npos);
}

}  // namespace
