// Time tracking: the addition with its required children, limits and the duration's text, the
// query with its choice and entity filter, and the record list a query answer fills.
#include <gtest/gtest.h>

#include "kvfc1/errors.h"
#include "transactions_testing.h"

namespace {

using kvcom::Bstr;
using kvcom::ComPtr;
using kvcom::Variant;
using namespace kvfc1;
using namespace kvfc1_lists_test;
using namespace kvfc1_transactions_test;

// NewAdd passes this by address and then returns, so a local there would be gone while the object
// was still in use; at namespace scope the address stays valid.
const VersionPair kV10{1, 0};

// Each call makes a separate, empty addition, so tests that call it twice share no state between
// the two objects.
ComPtr<ITimeTrackingAdd> NewAdd() { return Make<CTimeTrackingAdd, ITimeTrackingAdd>(true, &kV10); }

// The full text is compared, which fixes three things at once: which children are required, the
// order in which they are reported, and that no other child is.
TEST(TimeTrackingAdd, NothingSetNamesTheThreeRequiredChildrenInOrder) {
  const Verdict v = VerifyOf(NewAdd().Get());
  EXPECT_FALSE(v.ok);
  EXPECT_EQ(v.text,
            "TxnDate: required field is missing\r\nEntityRef: required field is missing\r\n"
            "Duration: required field is missing\r\n");
  // A created but empty reference is verified as a required one, inside its own name.
  auto add = NewAdd();
  // The getter has a side effect this test needs: it creates the reference. That turns the
  // one-line "required field is missing" into a nested report, while the messages for TxnDate and
  // Duration stay as they were.
  ASSERT_TRUE(Get(add.Get(), &ITimeTrackingAdd::get_EntityRef));
  EXPECT_EQ(VerifyOf(add.Get()).text,
            "TxnDate: required field is missing\r\nEntityRef:\r\nRequired object is empty\r\nEnd of EntityRef\r\n"
            "Duration: required field is missing\r\n");
}

// Shows that the three children named as missing above are also sufficient: with them set and
// nothing else, the addition verifies.
TEST(TimeTrackingAdd, TheRequiredThreeAloneAreWrittenInTableOrder) {
  auto add = NewAdd();
  // Set out of order: the document keeps the table's.
  ASSERT_EQ(Get(add.Get(), &ITimeTrackingAdd::get_Duration)->SetValue(450), S_OK);
  // The reference exists from the moment it is asked for, but it counts as filled only once a
  // value such as FullName is set in it.
  SetText(Get(Get(add.Get(), &ITimeTrackingAdd::get_EntityRef).Get(), &IKVBaseRef::get_FullName).Get(),
          u"Dan T. Miller");
  ASSERT_EQ(Get(add.Get(), &ITimeTrackingAdd::get_TxnDate)->SetValue(37631.0), S_OK);  // 2003-01-10
  // Created, never set: not written.
  ASSERT_TRUE(Get(add.Get(), &ITimeTrackingAdd::get_CustomerRef));
  // Like CustomerRef above, a child that exists without a value. Both are optional, so unlike an
  // empty EntityRef they neither fail the verification nor show up in the text.
  ASSERT_TRUE(Get(add.Get(), &ITimeTrackingAdd::get_Notes));
  EXPECT_TRUE(VerifyOf(add.Get()).ok);
  // The duration was set as 450 minutes, 7 * 60 + 30, and is written as PT7H30M. The order is that
  // of the missing-field messages: TxnDate, EntityRef, Duration.
  EXPECT_EQ(Written(add.Get(), "TimeTrackingAddRq"),
            "<TimeTrackingAddRq>\r\n<TimeTrackingAdd>\r\n<TxnDate>2003-01-10</TxnDate>\r\n"
            "<EntityRef>\r\n<FullName>Dan T. Miller</FullName>\r\n</EntityRef>\r\n"
            "<Duration>PT7H30M</Duration>\r\n</TimeTrackingAdd>\r\n</TimeTrackingAddRq>\r\n");
}

// The code in each row is the result expected for its last value. Notes, the wage item, the entity
// name and the duration are tested on both sides of their limit; CustomerRef only where it
// accepts, the remaining rows only where they refuse. Duration is limited by value and not by
// length: 1440 minutes, a full day, passes, and 1441 gives KV_E_OUT_OF_RANGE.
TEST(TimeTrackingAdd, LimitsBindWhatTheClientSets) {
  ExpectLimits([] { return ComPtr<IDispatch>(NewAdd().Get()); },
               {
                   {"Notes", Chars(1), Chars(4095), S_OK},
                   {"Notes", Chars(1), Chars(4096), KV_E_TOO_LONG},
                   {"PayrollItemWageRef/FullName", Chars(1), Chars(31), S_OK},
                   {"PayrollItemWageRef/FullName", Chars(1), Chars(32), KV_E_TOO_LONG},
                   {"EntityRef/FullName", Chars(1), Chars(209), S_OK},
                   {"EntityRef/FullName", Chars(1), Chars(210), KV_E_TOO_LONG},
                   {"CustomerRef/FullName", Chars(1), Chars(209), S_OK},
                   {"ItemServiceRef/FullName", Chars(1), Chars(160), KV_E_TOO_LONG},
                   {"ClassRef/FullName", Chars(1), Chars(160), KV_E_TOO_LONG},
                   {"EntityRef/ListID", Chars(1), Chars(37), KV_E_TOO_LONG},
                   {"Duration", Variant::I2(30), Variant::I2(1440), S_OK},
                   {"Duration", Variant::I2(30), Variant::I2(1441), KV_E_OUT_OF_RANGE},
               });
}

// The time interval's text both ways: what a client sets is written as "PT<h>H<mm>M", and
// what a response holds reads back as the same minutes.
TEST(TimeTrackingAdd, DurationsRoundTripThroughRequestAndResponse) {
  struct Case {
    SHORT minutes;
    const char* text;
  };
  // 450 minutes split into 7 hours and 30 minutes. With 30 minutes the hour part is zero and is
  // still written, as 0H, not left out.
  for (const Case c : {Case{450, "PT7H30M"}, Case{30, "PT0H30M"}}) {
    SCOPED_TRACE(c.text);
    auto add = NewAdd();
    // Duration is the only child set. The addition would not pass verification like this, but it
    // can be written, since writing does not verify first.
    ASSERT_EQ(Get(add.Get(), &ITimeTrackingAdd::get_Duration)->SetValue(c.minutes), S_OK);
    EXPECT_EQ(Written(add.Get()),
              std::string("<TimeTrackingAdd>\r\n<Duration>") + c.text + "</Duration>\r\n</TimeTrackingAdd>\r\n");

    // The same text is now placed in a response, so the reading side is tested against exactly
    // what the writing side produced.
    const Parsed p = ParseResponses(Answer("TimeTrackingAddRs", "<TimeTrackingRet>\r\n<TxnID>1A-1</TxnID>\r\n<Duration>" +
                                                                      std::string(c.text) + "</Duration>\r\n</TimeTrackingRet>\r\n"),
                                    1, 0);
    ASSERT_EQ(p.hr, S_OK) << p.error;
    auto record = DetailAt<ITimeTrackingRet>(p.set.Get(), 0);
    ASSERT_TRUE(record);
    // Neither case expects -1, so the comparison fails if GetValue leaves the variable untouched.
    SHORT minutes = -1;
    ASSERT_EQ(Get(record.Get(), &ITimeTrackingRet::get_Duration)->GetValue(&minutes), S_OK);
    EXPECT_EQ(minutes, c.minutes);
  }
}

// Members are initialised in the order they are declared, and the choice is fetched from the
// query, so the query has to stay first.
struct TimeTrackingQueryFixture : testing::Test {
  ComPtr<ITimeTrackingQuery> query = Make<CTimeTrackingQuery, ITimeTrackingQuery>(true, &kV10);
  ComPtr<IORTimeTrackingTxnQuery> choice = Get(query.Get(), &ITimeTrackingQuery::get_ORTimeTrackingTxnQuery);
};

// The fixture has already created the choice object, yet the request stays bare and verifies: a
// choice with no alternative taken writes nothing and is no error.
TEST_F(TimeTrackingQueryFixture, NothingSetWritesTheBareRequestAndVerifies) {
  EXPECT_EQ(Written(query.Get(), "TimeTrackingQueryRq"), "<TimeTrackingQueryRq>\r\n</TimeTrackingQueryRq>\r\n");
  EXPECT_TRUE(VerifyOf(query.Get()).ok);
  // Starts as a real alternative, so reading ortttqNA afterwards proves that get_ortype wrote it.
  ENORTimeTrackingTxnQuery which = ortttqTxnID;
  ASSERT_EQ(choice->get_ortype(&which), S_OK);
  EXPECT_EQ(which, ortttqNA);
}

// The filter is reached through several objects that exist in the interface only. Setting values
// at three depths shows which levels become elements and which disappear.
TEST_F(TimeTrackingQueryFixture, TheFilterStandsInTheRequestWithoutItsInvisibleLevels) {
  auto filter = Get(choice.Get(), &IORTimeTrackingTxnQuery::get_TimeTrackingTxnFilter);
  ASSERT_EQ(Get(filter.Get(), &ITimeTrackingTxnFilter::get_MaxReturned)->SetValue(10), S_OK);
  // ORDateRangeFilter, ORTxnDateRangeFilter and TxnDateFilter get no element, so FromTxnDate ends
  // up directly inside TxnDateRangeFilter.
  auto range = Get(Get(filter.Get(), &ITimeTrackingTxnFilter::get_ORDateRangeFilter).Get(),
                   &IORDateRangeFilter::get_TxnDateRangeFilter);
  auto dates = Get(Get(range.Get(), &ITxnDateRangeFilter::get_ORTxnDateRangeFilter).Get(),
                   &IORTxnDateRangeFilter::get_TxnDateFilter);
  // Only the start of the range is set. An open end is allowed: the query verifies, and no element
  // is written for the missing date.
  ASSERT_EQ(Get(dates.Get(), &ITxnDateFilter::get_FromTxnDate)->SetValue(37622.0), S_OK);  // 2003-01-01
  auto entity = Get(Get(filter.Get(), &ITimeTrackingTxnFilter::get_TimeTrackingEntityFilter).Get(),
                    &ITimeTrackingEntityFilter::get_ORTimeTrackingEntityFilter);
  auto names = Get(entity.Get(), &IORTimeTrackingEntityFilter::get_FullNameList);
  ASSERT_EQ(names->Add(Bstr(u"Dan T. Miller")), S_OK);
  ASSERT_EQ(names->Add(Bstr(std::u16string(300, u'n'))), S_OK);  // names are not limited
  EXPECT_TRUE(VerifyOf(query.Get()).ok);
  // MaxReturned stands directly under the request because neither the outer choice nor
  // TimeTrackingTxnFilter is written. The name list adds no level either: each name becomes a
  // FullName element of its own, in the order added.
  EXPECT_EQ(Written(query.Get(), "TimeTrackingQueryRq"),
            "<TimeTrackingQueryRq>\r\n<MaxReturned>10</MaxReturned>\r\n"
            "<TxnDateRangeFilter>\r\n<FromTxnDate>2003-01-01</FromTxnDate>\r\n</TxnDateRangeFilter>\r\n"
            "<TimeTrackingEntityFilter>\r\n<FullName>Dan T. Miller</FullName>\r\n<FullName>" +
                std::string(300, 'n') + "</FullName>\r\n</TimeTrackingEntityFilter>\r\n</TimeTrackingQueryRq>\r\n");
}

// Two rules are tested on one choice: which alternative is reported when both lists exist, and
// that filling both fails the verification.
TEST_F(TimeTrackingQueryFixture, EntityNamesComeFirstAndIdentifiersSecond) {
  auto filter = Get(choice.Get(), &IORTimeTrackingTxnQuery::get_TimeTrackingTxnFilter);
  auto entity = Get(Get(filter.Get(), &ITimeTrackingTxnFilter::get_TimeTrackingEntityFilter).Get(),
                    &ITimeTrackingEntityFilter::get_ORTimeTrackingEntityFilter);
  // Identifiers are fetched before names on purpose. The type still reads as orttefFullName, so it
  // follows the fixed order of the alternatives and not the order of the calls.
  auto ids = Get(entity.Get(), &IORTimeTrackingEntityFilter::get_ListIDList);
  auto names = Get(entity.Get(), &IORTimeTrackingEntityFilter::get_FullNameList);
  ENORTimeTrackingEntityFilter which = orttefNA;
  ASSERT_EQ(entity->get_ortype(&which), S_OK);
  EXPECT_EQ(which, orttefFullName);
  EXPECT_EQ(orttefFullName, 0);
  EXPECT_EQ(orttefListID, 1);
  // An identifier that is too long is refused by Add itself, before any verification, whereas the
  // names in the test above took 300 characters.
  EXPECT_EQ(ids->Add(Bstr(std::u16string(37, u'1'))), KV_E_TOO_LONG);
  ASSERT_EQ(ids->Add(Bstr(u"80000001-1041843684")), S_OK);
  // With this both lists hold a value, which is the conflict reported below; each Add succeeds on
  // its own and the clash surfaces only in verification.
  ASSERT_EQ(names->Add(Bstr(u"Dan T. Miller")), S_OK);
  const Verdict v = VerifyOf(query.Get());
  EXPECT_FALSE(v.ok);
  // The report names every level on the way down to the conflict, including ORTimeTrackingTxnQuery
  // and the other levels that have no element in the written request.
  EXPECT_EQ(v.text,
            "ORTimeTrackingTxnQuery:\r\nTimeTrackingTxnFilter:\r\nTimeTrackingEntityFilter:\r\n"
            "ORTimeTrackingEntityFilter:\r\nOR object has multiple values\r\nEnd of ORTimeTrackingEntityFilter\r\n"
            "End of TimeTrackingEntityFilter\r\nEnd of TimeTrackingTxnFilter\r\nEnd of ORTimeTrackingTxnQuery\r\n");
}

// The answer holds four records, three with nothing but an identifier and a last one with notes
// and no identifier, so a record is accepted with most of its fields absent.
TEST(TimeTrackingRetList, AQueryAnswerListsItsRecordsInDocumentOrder) {
  std::string records;
  for (const char* id : {"1A-1", "1B-1", "1C-1"})
    records += std::string("<TimeTrackingRet>\r\n<TxnID>") + id + "</TxnID>\r\n</TimeTrackingRet>\r\n";
  // Length limits bind what a client sets, not what is read: these 5000 characters must come back
  // whole.
  const std::string notes(5000, 'w');  // beyond the 4095 a client may set
  records += "<TimeTrackingRet>\r\n<Notes>" + notes + "</Notes>\r\n<IsBilled>1</IsBilled>\r\n</TimeTrackingRet>\r\n";
  const Parsed p = ParseResponses(Answer("TimeTrackingQueryRs", records), 1, 0);
  ASSERT_EQ(p.hr, S_OK) << p.error;
  auto list = DetailAt<ITimeTrackingRetList>(p.set.Get(), 0);
  ASSERT_TRUE(list);
  LONG count = 0;
  ASSERT_EQ(list->Count(&count), S_OK);
  ASSERT_EQ(count, 4);
  int i = 0;
  // The identifiers are compared in the order they were written into the answer, so a list that
  // kept all records but reordered them would fail.
  for (const char* id : {"1A-1", "1B-1", "1C-1"}) {
    ComPtr<ITimeTrackingRet> record;
    ASSERT_EQ(list->GetAt(i++, record.GetAddressOf()), S_OK);
    Bstr text;
    ASSERT_EQ(Get(record.Get(), &ITimeTrackingRet::get_TxnID)->GetValue(text.Out()), S_OK);
    EXPECT_EQ(text.Utf8(), id);
  }
  ComPtr<ITimeTrackingRet> last;
  ASSERT_EQ(list->GetAt(3, last.GetAddressOf()), S_OK);
  EXPECT_EQ(TextOf(Get(last.Get(), &ITimeTrackingRet::get_Notes).Get()), notes);
  ComPtr<ITimeTrackingRet> none;
  // Four records have the positions 0 to 3. The first position past the end and a negative one
  // both give an error code.
  EXPECT_EQ(list->GetAt(4, none.GetAddressOf()), KV_E_OUT_OF_RANGE);
  EXPECT_EQ(list->GetAt(-1, none.GetAddressOf()), KV_E_OUT_OF_RANGE);
  // Starts as a non-null address that is never followed, so the null expected below can only come
  // from Append. On a list read from a response Append reports S_OK and hands back no element.
  ITimeTrackingRet* appended = reinterpret_cast<ITimeTrackingRet*>(&count);
  EXPECT_EQ(list->Append(&appended), S_OK);
  EXPECT_EQ(appended, nullptr);
}

// The TxnID before the undeclared Memo is valid, but the parse does not stop at a partial result:
// it fails as a whole with KV_E_PARSE.
TEST(TimeTrackingRet, AnUndeclaredChildFailsTheWholeParse) {
  const Parsed p = ParseResponses(
      Answer("TimeTrackingAddRs", "<TimeTrackingRet>\r\n<TxnID>1A-1</TxnID>\r\n<Memo>x</Memo>\r\n</TimeTrackingRet>\r\n"));
  EXPECT_EQ(p.hr, KV_E_PARSE);
  // Memo holds text and no children, so the message gives its value, x, besides the names of the
  // parent and the element.
  EXPECT_EQ(p.error, ParseError(UnexpectedElement("TimeTrackingRet", "Memo", "x")));
}

}  // namespace
