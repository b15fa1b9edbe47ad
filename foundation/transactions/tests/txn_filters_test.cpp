// The transaction query filters: the query choice shared by the transaction queries, the
// generic filter and its parts, written without their invisible levels and verified with
// texts that still name them.
#include <gtest/gtest.h>

#include "kvfc1/errors.h"
#include "lists_testing.h"

namespace {

using kvcom::Bstr;
using kvcom::ComPtr;
using kvcom::Variant;
using namespace kvfc1;
using namespace kvfc1_lists_test;

// These tests build a transaction query's choice object through its getters, then check three
// things: which alternative it reports, what verification says and what text is written. Calling a
// getter is itself an action, since it creates a missing child and makes that alternative the
// reported one. Data enters only through SetValue, Add or SetText, and only data decides what is
// written and whether two alternatives clash. So a test can pick an alternative, leave it empty,
// and still verify and write cleanly.
const VersionPair kV11{1, 1};

// The choice stands in a transaction query's request element, as a query writes it.
struct TxnQueryFixture : testing::Test {
  ComPtr<IORTxnQuery> choice = Make<CORTxnQuery, IORTxnQuery>(true, &kV11);

  // The variable starts at ortqTxnFilter rather than ortqNA, so a test that expects ortqNA also
  // proves that get_ortype wrote its result.
  ENORTxnQuery Which() {
    ENORTxnQuery which = ortqTxnFilter;
    EXPECT_EQ(choice->get_ortype(&which), S_OK);
    return which;
  }
  // The first call creates the filter and so switches the choice to ortqTxnFilter, even if the
  // test never puts a value in it.
  ComPtr<ITxnFilter> Filter() { return Get(choice.Get(), &IORTxnQuery::get_TxnFilter); }
  // The caller supplies the element name, here that of the charge query, one of the queries that
  // share this choice.
  std::string Request() { return Written(choice.Get(), "ChargeQueryRq"); }
};

TEST_F(TxnQueryFixture, TheChoiceMadeLastCountsNotTheOneHoldingData) {
  EXPECT_EQ(Which(), ortqNA);
  EXPECT_EQ(Request(), "<ChargeQueryRq>\r\n</ChargeQueryRq>\r\n");
  EXPECT_TRUE(VerifyOf(choice.Get()).ok);
  auto refs = Get(choice.Get(), &IORTxnQuery::get_RefNumberList);
  EXPECT_EQ(Which(), ortqRefNumber);
  // Making the id list second moves ortype from ortqRefNumber to ortqTxnID, although neither list
  // holds anything yet.
  auto ids = Get(choice.Get(), &IORTxnQuery::get_TxnIDList);
  EXPECT_EQ(Which(), ortqTxnID);
  ASSERT_EQ(refs->Add(Bstr(u"71")), S_OK);
  ASSERT_EQ(refs->Add(Bstr(std::u16string(100, u'7'))), S_OK);  // reference numbers are not limited
  EXPECT_TRUE(Get(choice.Get(), &IORTxnQuery::get_RefNumberList));  // the child exists: no change
  EXPECT_EQ(Which(), ortqTxnID);
  // Verification passes although ortype says ortqTxnID and the data is in the reference numbers:
  // it counts filled alternatives, and here there is one. The text below is likewise written from
  // the filled list, not from the reported one.
  EXPECT_TRUE(VerifyOf(choice.Get()).ok);
  EXPECT_EQ(Request(), "<ChargeQueryRq>\r\n<RefNumber>71</RefNumber>\r\n<RefNumber>" + std::string(100, '7') +
                           "</RefNumber>\r\n</ChargeQueryRq>\r\n");
  EXPECT_EQ(ids->Add(Bstr(std::u16string(37, u'1'))), KV_E_TOO_LONG);
  // The first accepted id gives the choice a second filled alternative, which turns the verdict
  // from passing to failing.
  ASSERT_EQ(ids->Add(Bstr(u"1A-1041843684")), S_OK);
  const Verdict v = VerifyOf(choice.Get());
  EXPECT_FALSE(v.ok);
  EXPECT_EQ(v.text, "OR object has multiple values\r\n");
}

TEST_F(TxnQueryFixture, AnEmptyFilterIsNeitherWrittenNorAFailure) {
  auto filter = Filter();
  // The returned pointer is dropped on purpose; the call matters only because it makes the child,
  // leaving an empty level inside the filter.
  Get(filter.Get(), &ITxnFilter::get_EntityFilter);
  Get(Get(filter.Get(), &ITxnFilter::get_ORRefNumberFilter).Get(), &IORRefNumberFilter::get_RefNumberFilter);
  EXPECT_EQ(Which(), ortqTxnFilter);
  EXPECT_EQ(Request(), "<ChargeQueryRq>\r\n</ChargeQueryRq>\r\n");
  EXPECT_TRUE(VerifyOf(choice.Get()).ok);
}

// The charge query example: three parts of the filter, in the filter's order, and none of
// the levels that have no tag.
TEST_F(TxnQueryFixture, FilterPartsStandInTheirOrderWithoutTheirInvisibleLevels) {
  auto filter = Filter();
  auto entity = Get(Get(filter.Get(), &ITxnFilter::get_EntityFilter).Get(), &IEntityFilter::get_OREntityFilter);
  // The parts are set in the order entity, dates, maximum, and the later date before the earlier
  // one. The expected text has maximum, dates, entity and From before To, so the order of the
  // calls can't leak into the output unnoticed.
  ASSERT_EQ(Get(entity.Get(), &IOREntityFilter::get_FullNameList)->Add(Bstr(u"Abercrombie, Kristy")), S_OK);
  auto dates = Get(Get(Get(Get(filter.Get(), &ITxnFilter::get_ORDateRangeFilter).Get(),
                           &IORDateRangeFilter::get_TxnDateRangeFilter).Get(),
                       &ITxnDateRangeFilter::get_ORTxnDateRangeFilter).Get(),
                   &IORTxnDateRangeFilter::get_TxnDateFilter);
  // Dates are day numbers counted from 1899-12-30, so 37287 - 37257 = 30 days separates the two
  // ends of January.
  ASSERT_EQ(Get(dates.Get(), &ITxnDateFilter::get_ToTxnDate)->SetValue(37287.0), S_OK);    // 2002-01-31
  ASSERT_EQ(Get(dates.Get(), &ITxnDateFilter::get_FromTxnDate)->SetValue(37257.0), S_OK);  // 2002-01-01
  ASSERT_EQ(Get(filter.Get(), &ITxnFilter::get_MaxReturned)->SetValue(25), S_OK);
  EXPECT_TRUE(VerifyOf(choice.Get()).ok);
  EXPECT_EQ(Request(),
            "<ChargeQueryRq>\r\n<MaxReturned>25</MaxReturned>\r\n"
            "<TxnDateRangeFilter>\r\n<FromTxnDate>2002-01-01</FromTxnDate>\r\n<ToTxnDate>2002-01-31</ToTxnDate>\r\n"
            "</TxnDateRangeFilter>\r\n<EntityFilter>\r\n<FullName>Abercrombie, Kristy</FullName>\r\n</EntityFilter>\r\n"
            "</ChargeQueryRq>\r\n");
}

TEST_F(TxnQueryFixture, DateRangesOfEachForm) {
  struct Case {
    const char* name;
    std::function<void(ITxnFilter*)> fill;
    const char* written;
  };
  // Walks down to the choice between dates and a macro, creating each level on the way. The
  // modified dates have no such inner choice, so their case below goes to its range filter
  // directly.
  const auto range = [](ITxnFilter* filter) {
    return Get(Get(Get(filter, &ITxnFilter::get_ORDateRangeFilter).Get(), &IORDateRangeFilter::get_TxnDateRangeFilter)
                   .Get(),
               &ITxnDateRangeFilter::get_ORTxnDateRangeFilter);
  };
  const std::vector<Case> cases = {
      {"from date alone",
       [&](ITxnFilter* f) {
         ASSERT_EQ(Get(Get(range(f).Get(), &IORTxnDateRangeFilter::get_TxnDateFilter).Get(), &ITxnDateFilter::get_FromTxnDate)
                       ->SetValue(37257.0),
                   S_OK);
       },
       "<TxnDateRangeFilter>\r\n<FromTxnDate>2002-01-01</FromTxnDate>\r\n</TxnDateRangeFilter>\r\n"},
      {"date macro",
       [&](ITxnFilter* f) {
         auto macro = Get(range(f).Get(), &IORTxnDateRangeFilter::get_DateMacro);
         // The refused value comes first, so the case also shows that a failed SetValue does not
         // stop a valid one from being set and written afterwards.
         EXPECT_EQ(macro->SetValue(static_cast<ENDateMacro>(8)), KV_E_ENUM_RANGE);
         ASSERT_EQ(macro->SetValue(dmLastMonth), S_OK);
       },
       "<TxnDateRangeFilter>\r\n<DateMacro>LastMonth</DateMacro>\r\n</TxnDateRangeFilter>\r\n"},
      {"modified dates",
       [&](ITxnFilter* f) {
         auto modified = Get(Get(f, &ITxnFilter::get_ORDateRangeFilter).Get(), &IORDateRangeFilter::get_ModifiedDateRangeFilter);
         ASSERT_EQ(Get(modified.Get(), &IModifiedDateRangeFilter::get_ToModifiedDate)->SetValue(37287.0), S_OK);
       },
       "<ModifiedDateRangeFilter>\r\n<ToModifiedDate>2002-01-31</ToModifiedDate>\r\n</ModifiedDateRangeFilter>\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own object. On a shared one the from date of the first case would still
    // be filled when the second sets the macro, and verification would find two values in one
    // choice.
    auto fresh = Make<CORTxnQuery, IORTxnQuery>(true, &kV11);
    // The temporary pointer to the filter lives until the end of this statement, so the raw
    // pointer handed to fill stays valid for the whole call.
    c.fill(Get(fresh.Get(), &IORTxnQuery::get_TxnFilter).Get());
    EXPECT_TRUE(VerifyOf(fresh.Get()).ok);
    EXPECT_EQ(Written(fresh.Get(), "ChargeQueryRq"), std::string("<ChargeQueryRq>\r\n") + c.written + "</ChargeQueryRq>\r\n");
  }
}

// A deep failure names every level from the inside out, those without a tag too.
TEST_F(TxnQueryFixture, AMissingMatchCriterionIsWrappedByEveryLevel) {
  auto match = Get(Get(Filter().Get(), &ITxnFilter::get_ORRefNumberFilter).Get(), &IORRefNumberFilter::get_RefNumberFilter);
  // This text is what makes the criterion required: the same levels without any data pass in the
  // empty filter test above.
  SetText(Get(match.Get(), &IRefNumberFilter::get_RefNumber).Get(), u"71");
  const Verdict v = VerifyOf(choice.Get());
  EXPECT_FALSE(v.ok);
  EXPECT_EQ(v.text,
            "TxnFilter:\r\nORRefNumberFilter:\r\nRefNumberFilter:\r\nMatchCriterion: required field is missing\r\n"
            "End of RefNumberFilter\r\nEnd of ORRefNumberFilter\r\nEnd of TxnFilter\r\n");
}

TEST_F(TxnQueryFixture, EntityAndAccountChoicesTakeOneFormOnly) {
  auto accounts = Get(Get(Filter().Get(), &ITxnFilter::get_AccountFilter).Get(), &IAccountFilter::get_ORAccountFilter);
  auto names = Get(accounts.Get(), &IORAccountFilter::get_FullNameList);
  EXPECT_EQ(names->Add(Bstr(std::u16string(160, u'a'))), KV_E_TOO_LONG);
  ASSERT_EQ(names->Add(Bstr(std::u16string(159, u'a'))), S_OK);
  auto subtree = Get(accounts.Get(), &IORAccountFilter::get_FullNameWithChildren);
  // The account's subtree name has the same limit as its list of names, 159 characters, unlike the
  // entity's subtree name further down.
  EXPECT_EQ(subtree->SetValue(Bstr(std::u16string(160, u'a'))), KV_E_TOO_LONG);
  // With the list already holding one name, this second form fills the choice twice. The fault
  // lies in the innermost choice, so the report wraps it in three levels, where the same fault in
  // the query choice itself has none.
  SetText(subtree.Get(), u"Checking");
  ENORAccountFilter which = orafNA;
  ASSERT_EQ(accounts->get_ortype(&which), S_OK);
  EXPECT_EQ(which, orafFullNameWithChildren);
  EXPECT_EQ(VerifyOf(choice.Get()).text,
            "TxnFilter:\r\nAccountFilter:\r\nORAccountFilter:\r\nOR object has multiple values\r\n"
            "End of ORAccountFilter\r\nEnd of AccountFilter\r\nEnd of TxnFilter\r\n");
  // An entity's name and the name of a subtree have no limit.
  auto entity = Make<COREntityFilter, IOREntityFilter>(true, &kV11);
  // Both forms are filled on one object here, which is harmless because only the results of the
  // setters are checked and the object is never verified.
  EXPECT_EQ(Get(entity.Get(), &IOREntityFilter::get_FullNameList)->Add(Bstr(std::u16string(5000, u'e'))), S_OK);
  EXPECT_EQ(Get(entity.Get(), &IOREntityFilter::get_FullNameWithChildren)->SetValue(Bstr(std::u16string(5000, u'e'))), S_OK);
}

TEST_F(TxnQueryFixture, MaxReturnedTakesEightDigits) {
  // The paths start at the query choice, so the filter is passed through on the way to the value.
  // 99999999 is accepted and 100000000, one more, is refused, while -3 passes: the limit bounds
  // large numbers and does not demand a positive one.
  ExpectLimits([] { return ComPtr<IDispatch>(Make<CORTxnQuery, IORTxnQuery>(true, &kV11).Get()); },
               {
                   {"TxnFilter/MaxReturned", Variant::I4(5), Variant::I4(99999999), S_OK},
                   {"TxnFilter/MaxReturned", Variant::I4(5), Variant::I4(100000000), KV_E_OUT_OF_RANGE},
                   {"TxnFilter/MaxReturned", Variant::I4(5), Variant::I4(-3), S_OK},
               });
  auto max = Get(Filter().Get(), &ITxnFilter::get_MaxReturned);
  ASSERT_EQ(max->SetValue(99999999), S_OK);
  EXPECT_EQ(Request(), "<ChargeQueryRq>\r\n<MaxReturned>99999999</MaxReturned>\r\n</ChargeQueryRq>\r\n");
}

TEST(TxnFilterChoices, EveryChoiceHasItsEnum) {
  // Compiled callers hold these numbers rather than the names, so renumbering an alternative would
  // change what they see.
  EXPECT_EQ(ortqRefNumber, 1);
  EXPECT_EQ(ordrfTxnDateRangeFilter, 1);
  EXPECT_EQ(ortdrfDateMacro, 1);
  EXPECT_EQ(orefFullNameWithChildren, 1);
  EXPECT_EQ(orafFullName, 0);
  EXPECT_EQ(orrnfRefNumberRangeFilter, 1);
  // ortype of each reports the alternative whose getter ran last, value and list alternatives alike.
  auto range = Make<CORTxnDateRangeFilter, IORTxnDateRangeFilter>(true, &kV11);
  Get(range.Get(), &IORTxnDateRangeFilter::get_DateMacro);
  ENORTxnDateRangeFilter which = ortdrfNA;
  ASSERT_EQ(range->get_ortype(&which), S_OK);
  EXPECT_EQ(which, ortdrfDateMacro);
  // This getter runs for the first time and therefore moves the choice on. A repeated call for an
  // existing child would not, as the first test shows for the query choice.
  Get(range.Get(), &IORTxnDateRangeFilter::get_TxnDateFilter);
  ASSERT_EQ(range->get_ortype(&which), S_OK);
  EXPECT_EQ(which, ortdrfTxnDateFilter);
}

}  // namespace
