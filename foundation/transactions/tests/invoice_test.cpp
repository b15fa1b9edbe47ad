// Invoices: the message set's four transaction requests written line for line, the line
// choices on the request side, the version-gated getters, and response documents with lines,
// line groups, rates and linked transactions read through the session manager.
#include <gtest/gtest.h>

#include "com/errorinfo.h"
#include "kvfc1/errors.h"
#include "transactions_testing.h"

namespace {

using kvcom::Bstr;
using kvcom::ComPtr;
using kvcom::Variant;
using namespace kvfc1;
using namespace kvfc1_lists_test;
using namespace kvfc1_transactions_test;

const VersionPair kV10{1, 0};
const VersionPair kV11{1, 1};

// ---- requests -------------------------------------------------------------------------------------

TEST(TransactionMessageSet, EachKindIsWrittenLineForLine) {
  // The set must be at 1.1 because the invoice query below asks for IncludeLinkedTxns, and that
  // getter refuses at 1.0.
  auto set = NewSet(1, 1);
  ComPtr<ITimeTrackingAdd> time;
  ASSERT_EQ(set->AppendTimeTrackingAddRq(time.GetAddressOf()), S_OK);
  // An automation date counts days from 1899-12-30, so 37622 is 2003-01-01 and 37631 is nine days
  // later. The fraction is zero, and the field is written as a date without a time.
  ASSERT_EQ(Get(time.Get(), &ITimeTrackingAdd::get_TxnDate)->SetValue(37631.0), S_OK);  // 2003-01-10
  SetRef(Get(time.Get(), &ITimeTrackingAdd::get_EntityRef).Get(), u"Dan T. Miller");
  SetRef(Get(time.Get(), &ITimeTrackingAdd::get_CustomerRef).Get(), u"Abercrombie, Kristy:Remodel");
  // The duration is given in minutes and written in hours and minutes: 30 becomes PT0H30M.
  ASSERT_EQ(Get(time.Get(), &ITimeTrackingAdd::get_Duration)->SetValue(30), S_OK);
  ASSERT_EQ(Get(time.Get(), &ITimeTrackingAdd::get_IsBillable)->SetValue(VARIANT_TRUE), S_OK);

  ComPtr<ITimeTrackingQuery> time_query;
  ASSERT_EQ(set->AppendTimeTrackingQueryRq(time_query.GetAddressOf()), S_OK);
  // The ID list is one alternative of the query's choice. Its entry is written as a bare TxnID
  // under the request.
  auto ids = Get(Get(time_query.Get(), &ITimeTrackingQuery::get_ORTimeTrackingTxnQuery).Get(),
                 &IORTimeTrackingTxnQuery::get_TxnIDList);
  ASSERT_EQ(ids->Add(Bstr(u"1A-1041843684")), S_OK);

  ComPtr<IInvoiceAdd> invoice;
  ASSERT_EQ(set->AppendInvoiceAddRq(invoice.GetAddressOf()), S_OK);
  SetRef(Get(invoice.Get(), &IInvoiceAdd::get_CustomerRef).Get(), u"Abercrombie, Kristy");
  SetText(Get(invoice.Get(), &IInvoiceAdd::get_RefNumber).Get(), u"71");
  SetText(Get(Get(invoice.Get(), &IInvoiceAdd::get_BillAddress).Get(), &IAddress::get_City).Get(), u"Bayshore");
  auto lines = Get(invoice.Get(), &IInvoiceAdd::get_ORInvoiceLineAddList);
  // Each appended element is a choice of its own, so one list can hold a plain line and then a
  // line group, and they are written in the order they were appended.
  ComPtr<IORInvoiceLineAdd> first;
  ASSERT_EQ(lines->Append(first.GetAddressOf()), S_OK);
  auto line = Get(first.Get(), &IORInvoiceLineAdd::get_InvoiceLineAdd);
  SetRef(Get(line.Get(), &IInvoiceLineAdd::get_ItemRef).Get(), u"Pruning");
  // The amount agrees with quantity times rate, 2 * 38.5 = 77. It is set before both but is
  // written after them.
  ASSERT_EQ(Get(line.Get(), &IInvoiceLineAdd::get_Amount)->SetValue(77), S_OK);
  ASSERT_EQ(Get(Get(line.Get(), &IInvoiceLineAdd::get_ORRate).Get(), &IORRate::get_Rate)->SetValue(38.5), S_OK);
  ASSERT_EQ(Get(line.Get(), &IInvoiceLineAdd::get_Quantity)->SetValue(2), S_OK);
  ComPtr<IORInvoiceLineAdd> second;
  ASSERT_EQ(lines->Append(second.GetAddressOf()), S_OK);
  auto group = Get(second.Get(), &IORInvoiceLineAdd::get_InvoiceLineGroupAdd);
  SetRef(Get(group.Get(), &IInvoiceLineGroupAdd::get_ItemGroupRef).Get(), u"Patio Set");
  ASSERT_EQ(Get(group.Get(), &IInvoiceLineGroupAdd::get_Quantity)->SetValue(1), S_OK);

  ComPtr<IInvoiceQuery> invoice_query;
  ASSERT_EQ(set->AppendInvoiceQueryRq(invoice_query.GetAddressOf()), S_OK);
  // Linked transactions are asked for before line items here, while the document has
  // IncludeLineItems first, so the order of calls must not show.
  ASSERT_EQ(Get(invoice_query.Get(), &IInvoiceQuery::get_IncludeLinkedTxns)->SetValue(VARIANT_TRUE), S_OK);
  ASSERT_EQ(Get(invoice_query.Get(), &IInvoiceQuery::get_IncludeLineItems)->SetValue(VARIANT_TRUE), S_OK);
  // The filter is reached through the query's choice, and neither level leaves a tag: MaxReturned,
  // the number range and PaidStatus stand directly in InvoiceQueryRq.
  auto filter = Get(Get(invoice_query.Get(), &IInvoiceQuery::get_ORInvoiceQuery).Get(), &IORInvoiceQuery::get_InvoiceFilter);
  ASSERT_EQ(Get(filter.Get(), &IInvoiceFilter::get_PaidStatus)->SetValue(psNotPaidOnly), S_OK);
  // Just the lower bound is filled in. The upper bound of the range is left unset and must produce
  // neither an error nor an element.
  auto range = Get(Get(filter.Get(), &IInvoiceFilter::get_ORRefNumberFilter).Get(), &IORRefNumberFilter::get_RefNumberRangeFilter);
  SetText(Get(range.Get(), &IRefNumberRangeFilter::get_FromRefNumber).Get(), u"70");
  // MaxReturned is set last but heads the request, another member whose place comes from the
  // schema and not from the calls.
  ASSERT_EQ(Get(filter.Get(), &IInvoiceFilter::get_MaxReturned)->SetValue(5), S_OK);

  const Verdict v = VerifySet(set.Get());
  EXPECT_TRUE(v.ok) << v.text;
  // The comparison covers the whole document, so it pins the request numbers 0 to 3, the order of
  // members and the format of each value at once. A change to any writer used here shows up as a
  // difference.
  EXPECT_EQ(Document(set.Get()), DocumentHead(1) +
                                     "<KVXML>\r\n<KVXMLMsgsRq onError = \"continueOnError\">\r\n"
                                     "<TimeTrackingAddRq requestID = \"0\">\r\n"
                                     "<TimeTrackingAdd>\r\n"
                                     "<TxnDate>2003-01-10</TxnDate>\r\n"
                                     "<EntityRef>\r\n<FullName>Dan T. Miller</FullName>\r\n</EntityRef>\r\n"
                                     "<CustomerRef>\r\n<FullName>Abercrombie, Kristy:Remodel</FullName>\r\n</CustomerRef>\r\n"
                                     "<Duration>PT0H30M</Duration>\r\n"
                                     "<IsBillable>1</IsBillable>\r\n"
                                     "</TimeTrackingAdd>\r\n"
                                     "</TimeTrackingAddRq>\r\n"
                                     "<TimeTrackingQueryRq requestID = \"1\">\r\n"
                                     "<TxnID>1A-1041843684</TxnID>\r\n"
                                     "</TimeTrackingQueryRq>\r\n"
                                     "<InvoiceAddRq requestID = \"2\">\r\n"
                                     "<InvoiceAdd>\r\n"
                                     "<CustomerRef>\r\n<FullName>Abercrombie, Kristy</FullName>\r\n</CustomerRef>\r\n"
                                     "<RefNumber>71</RefNumber>\r\n"
                                     "<BillAddress>\r\n<City>Bayshore</City>\r\n</BillAddress>\r\n"
                                     "<InvoiceLineAdd>\r\n"
                                     "<ItemRef>\r\n<FullName>Pruning</FullName>\r\n</ItemRef>\r\n"
                                     "<Quantity>2</Quantity>\r\n"
                                     "<Rate>38.50</Rate>\r\n"
                                     "<Amount>77.00</Amount>\r\n"
                                     "</InvoiceLineAdd>\r\n"
                                     "<InvoiceLineGroupAdd>\r\n"
                                     "<ItemGroupRef>\r\n<FullName>Patio Set</FullName>\r\n</ItemGroupRef>\r\n"
                                     "<Quantity>1</Quantity>\r\n"
                                     "</InvoiceLineGroupAdd>\r\n"
                                     "</InvoiceAdd>\r\n"
                                     "</InvoiceAddRq>\r\n"
                                     "<InvoiceQueryRq requestID = \"3\">\r\n"
                                     "<MaxReturned>5</MaxReturned>\r\n"
                                     "<RefNumberRangeFilter>\r\n<FromRefNumber>70</FromRefNumber>\r\n</RefNumberRangeFilter>\r\n"
                                     "<PaidStatus>NotPaidOnly</PaidStatus>\r\n"
                                     "<IncludeLineItems>1</IncludeLineItems>\r\n"
                                     "<IncludeLinkedTxns>1</IncludeLinkedTxns>\r\n"
                                     "</InvoiceQueryRq>\r\n"
                                     "</KVXMLMsgsRq>\r\n</KVXML>\r\n");
}

// Two requests fail for different reasons in one set, which shows that the report covers both and
// leads down to the exact member in each.
TEST(TransactionMessageSet, VerificationFindsADeepFilterFailureAndAnORWithTwoValues) {
  auto set = NewSet(1, 0);
  ComPtr<IInvoiceQuery> query;
  ASSERT_EQ(set->AppendInvoiceQueryRq(query.GetAddressOf()), S_OK);
  auto choice = Get(query.Get(), &IInvoiceQuery::get_ORInvoiceQuery);
  // The walk goes from the query's choice through the filter and the number choice to
  // RefNumberFilter, and each of these levels appears by name in the report.
  auto match = Get(Get(Get(choice.Get(), &IORInvoiceQuery::get_InvoiceFilter).Get(), &IInvoiceFilter::get_ORRefNumberFilter).Get(),
                   &IORRefNumberFilter::get_RefNumberFilter);
  // A number without a match criterion leaves the filter half filled. Once the filter holds data,
  // its required members count, so the missing MatchCriterion is an error.
  SetText(Get(match.Get(), &IRefNumberFilter::get_RefNumber).Get(), u"71");
  ComPtr<IInvoiceAdd> add;
  ASSERT_EQ(set->AppendInvoiceAddRq(add.GetAddressOf()), S_OK);
  SetRef(Get(add.Get(), &IInvoiceAdd::get_CustomerRef).Get(), u"Abercrombie, Kristy");
  ComPtr<IORInvoiceLineAdd> line;
  ASSERT_EQ(Get(add.Get(), &IInvoiceAdd::get_ORInvoiceLineAddList)->Append(line.GetAddressOf()), S_OK);
  // The line gets both a Rate and a RatePercent. Setting the second does not clear the first, so
  // the conflict stays until verification finds it.
  auto rate = Get(Get(line.Get(), &IORInvoiceLineAdd::get_InvoiceLineAdd).Get(), &IInvoiceLineAdd::get_ORRate);
  ASSERT_EQ(Get(rate.Get(), &IORRate::get_Rate)->SetValue(10), S_OK);
  ASSERT_EQ(Get(rate.Get(), &IORRate::get_RatePercent)->SetValue(5), S_OK);

  const Verdict v = VerifySet(set.Get());
  EXPECT_FALSE(v.ok);
  // The failure in Request[0] does not end the pass, and Request[1] is still examined. The blocks
  // close in the reverse order of their opening, with the failure itself in the innermost one.
  EXPECT_EQ(v.text,
            "Request[0]: InvoiceQueryRq\r\nInvoiceQuery\r\n"
            "ORInvoiceQuery:\r\nInvoiceFilter:\r\nORRefNumberFilter:\r\nRefNumberFilter:\r\n"
            "MatchCriterion: required field is missing\r\nEnd of RefNumberFilter\r\nEnd of ORRefNumberFilter\r\n"
            "End of InvoiceFilter\r\nEnd of ORInvoiceQuery\r\nEnd of InvoiceQuery\r\n"
            "Request[1]: InvoiceAddRq\r\nInvoiceAdd\r\n"
            "ORInvoiceLineAddList:\r\nelement(0) - InvoiceLineAdd:\r\nORRate:\r\n"
            "OR object has multiple values\r\nEnd of ORRate\r\nEnd of InvoiceLineAdd\r\nEnd of ORInvoiceLineAddList\r\n"
            "End of InvoiceAdd\r\n");
  // The set refuses to send what does not verify.
  kvcom::ComPtr<IMsgSetResponse> response;
  EXPECT_EQ(NewManager()->DoRequests(set.Get(), response.GetAddressOf()), KV_E_NO_SESSION);
  // COM keeps error information per thread, so the description is taken here. Left in place, it
  // could reach a later test that expects none.
  kvcom::TakeErrorDescription();
}

// Googletest builds a new fixture for each test, so each one starts with its own invoice at 1.1, a
// customer set and a line list that was fetched but is still empty.
struct InvoiceAddFixture : testing::Test {
  ComPtr<IInvoiceAdd> add = Make<CInvoiceAdd, IInvoiceAdd>(true, &kV11);
  // Members are initialised in the order of their declaration, and this one is taken from add, so
  // it has to stay below it. Fetching the list here also changes what verification says about an
  // empty one.
  ComPtr<IORInvoiceLineAddList> lines = Get(add.Get(), &IInvoiceAdd::get_ORInvoiceLineAddList);

  // The customer is a required field. With it set, the reports in these tests speak of the lines
  // alone.
  void SetUp() override { SetRef(Get(add.Get(), &IInvoiceAdd::get_CustomerRef).Get(), u"Abercrombie, Kristy"); }
  // The check is an EXPECT because a fatal assertion can't be used in a function that returns a
  // value. After a failed Append the caller gets whatever the pointer holds, which may be null.
  ComPtr<IORInvoiceLineAdd> AppendLine() {
    ComPtr<IORInvoiceLineAdd> line;
    EXPECT_EQ(lines->Append(line.GetAddressOf()), S_OK);
    return line;
  }
};

TEST_F(InvoiceAddFixture, ALineListNeedsALineAndEachLineAChoiceWithData) {
  // An empty list has two different reports. The fixture has already fetched this one, which gives
  // a block with "List is empty " including its trailing blank. An invoice whose list was never
  // fetched gives the one-line text checked next.
  EXPECT_EQ(VerifyOf(add.Get()).text, "ORInvoiceLineAddList:\r\nList is empty \r\nEnd of ORInvoiceLineAddList\r\n");
  auto never = Make<CInvoiceAdd, IInvoiceAdd>(true, &kV11);
  SetRef(Get(never.Get(), &IInvoiceAdd::get_CustomerRef).Get(), u"Abercrombie, Kristy");
  EXPECT_EQ(VerifyOf(never.Get()).text, "ORInvoiceLineAddList: required list is empty\r\n");

  auto line = AppendLine();
  ASSERT_TRUE(line);
  // The variable starts with a value other than the expected one, so a getter that returns S_OK
  // without storing anything is caught.
  ENORInvoiceLineAdd which = orilaInvoiceLineAdd;
  ASSERT_EQ(line->get_ortype(&which), S_OK);
  EXPECT_EQ(which, orila1NA);  // constant names are the schema's, not derived
  EXPECT_EQ(orila1NA, -1);
  EXPECT_EQ(orilr1NA, -1);
  // With one element the list is no longer empty, but the element has no alternative with data, so
  // the complaint moves to element(0).
  EXPECT_EQ(VerifyOf(add.Get()).text,
            "ORInvoiceLineAddList:\r\nelement(0) - Required object is empty\r\nEnd of ORInvoiceLineAddList\r\n");
}

// The type of a choice and its data are separate matters: the type follows the alternative made
// last, while verification looks at which alternatives hold data.
TEST_F(InvoiceAddFixture, TheLineChoiceMadeLastCountsAndTwoWithDataFail) {
  auto line = AppendLine();
  auto plain = Get(line.Get(), &IORInvoiceLineAdd::get_InvoiceLineAdd);
  auto group = Get(line.Get(), &IORInvoiceLineAdd::get_InvoiceLineGroupAdd);
  // The plain line exists already, so asking for it again makes nothing new and does not change
  // the type. It stays at the group, which was made second.
  Get(line.Get(), &IORInvoiceLineAdd::get_InvoiceLineAdd);
  ENORInvoiceLineAdd which = orila1NA;
  ASSERT_EQ(line->get_ortype(&which), S_OK);
  EXPECT_EQ(which, orilaInvoiceLineGroupAdd);
  ASSERT_EQ(Get(plain.Get(), &IInvoiceLineAdd::get_Amount)->SetValue(10), S_OK);
  // The type names the group, yet the plain line is the one with data. Verification passes, as an
  // alternative that was made but left empty does not count.
  EXPECT_TRUE(VerifyOf(add.Get()).ok);
  // A group with data needs its item group.
  SetText(Get(group.Get(), &IInvoiceLineGroupAdd::get_Desc).Get(), u"Patio");
  // The description gives the group data, which brings two failures in one report: the group lacks
  // its ItemGroupRef, and the choice now has two alternatives with data. The group's own failure
  // is listed first.
  EXPECT_EQ(VerifyOf(add.Get()).text,
            "ORInvoiceLineAddList:\r\nelement(0) - InvoiceLineGroupAdd:\r\nItemGroupRef: required field is missing\r\n"
            "End of InvoiceLineGroupAdd\r\nOR object has multiple values\r\nEnd of ORInvoiceLineAddList\r\n");
}

TEST_F(InvoiceAddFixture, AnEmptyRateIsNoErrorAndWritesNothing) {
  auto line = Get(AppendLine().Get(), &IORInvoiceLineAdd::get_InvoiceLineAdd);
  ASSERT_EQ(Get(line.Get(), &IInvoiceLineAdd::get_Quantity)->SetValue(3), S_OK);
  // This makes the rate choice and its percentage object but sets no value, the state left behind
  // by a client that only looks at them.
  Get(Get(line.Get(), &IInvoiceLineAdd::get_ORRate).Get(), &IORRate::get_RatePercent);
  EXPECT_TRUE(VerifyOf(add.Get()).ok);
  // Neither object leaves a tag behind. An empty rate choice is allowed, unlike an empty element
  // of the line list, because a line can do without a rate.
  EXPECT_EQ(Written(lines.Get()), "<InvoiceLineAdd>\r\n<Quantity>3</Quantity>\r\n</InvoiceLineAdd>\r\n");
}

TEST_F(InvoiceAddFixture, LimitsBindWhatTheClientSets) {
  // A row holds the path of a member, two values for it and the result expected. The pairs on
  // either side of a limit fix it exactly: a RefNumber of 11 characters is accepted and one of 12
  // is too long, and a sales representative's name passes at 5 and fails at 6.
  ExpectLimits(MakerOf<CInvoiceAdd, IInvoiceAdd>(&kV11),
               {
                   {"RefNumber", Chars(1), Chars(11), S_OK},
                   {"RefNumber", Chars(1), Chars(12), KV_E_TOO_LONG},
                   {"PONumber", Chars(1), Chars(26), KV_E_TOO_LONG},
                   {"FOB", Chars(1), Chars(14), KV_E_TOO_LONG},
                   {"SalesRepRef/FullName", Chars(1), Chars(5), S_OK},
                   {"SalesRepRef/FullName", Chars(1), Chars(6), KV_E_TOO_LONG},
                   {"ShipMethodRef/FullName", Chars(1), Chars(16), KV_E_TOO_LONG},
                   {"CustomerMsgRef/FullName", Chars(1), Chars(102), KV_E_TOO_LONG},
                   {"CustomerSalesTaxCodeRef/FullName", Chars(1), Chars(4), KV_E_TOO_LONG},
                   {"Memo", Chars(1), Chars(4096), KV_E_TOO_LONG},
               });
  // The limit depends on the member and not on the name alone: an entry of RefNumberList may have
  // 500 characters, although the invoice's RefNumber stops at 11. A number outside its bounds
  // gives KV_E_OUT_OF_RANGE instead of KV_E_TOO_LONG.
  ExpectLimits(MakerOf<CInvoiceQuery, IInvoiceQuery>(&kV11),
               {
                   {"ORInvoiceQuery/TxnIDList", Chars(1), Chars(37), KV_E_TOO_LONG},
                   {"ORInvoiceQuery/RefNumberList", Chars(1), Chars(500), S_OK},
                   {"ORInvoiceQuery/InvoiceFilter/MaxReturned", Variant::I4(1), Variant::I4(100000000), KV_E_OUT_OF_RANGE},
               });
}

// ---- the version gate -----------------------------------------------------------------------------

TEST(InvoiceQuery, LinkedTransactionsAreAskedForFromVersion11) {
  struct Case {
    VersionPair version;
    HRESULT expected;
  };
  // The cases check that major and minor are compared as a pair. Version 0.9 has the larger minor
  // number but is below 1.1, and 2.0 has the smaller one but is above it, so a test of the minor
  // number alone would get both wrong.
  for (const Case& c : {Case{{1, 0}, KV_E_NOT_IN_VERSION}, Case{{0, 9}, KV_E_NOT_IN_VERSION}, Case{{1, 1}, S_OK},
                        Case{{2, 0}, S_OK}}) {
    // The trace folds the version into one number: 1.0 shows as 10, 0.9 as 9 and 2.0 as 20.
    SCOPED_TRACE(c.version.major_version * 10 + c.version.minor_version);
    auto query = Make<CInvoiceQuery, IInvoiceQuery>(true, &c.version);
    // This gives the query a child before the gated getter is called, so the refusal can be seen
    // to leave it alone. False is a value like any other and is written as 0.
    ASSERT_EQ(Get(query.Get(), &IInvoiceQuery::get_IncludeLineItems)->SetValue(VARIANT_FALSE), S_OK);
    // The thread's error information is cleared first, so a description found after the call could
    // come from the getter alone.
    SetErrorInfo(0, nullptr);
    // The pointer is a marker that can't be mistaken for null or for a new object. It is compared
    // and never dereferenced.
    IKVBoolType* const untouched = reinterpret_cast<IKVBoolType*>(const_cast<Case*>(&c));
    IKVBoolType* linked = untouched;
    // The getter is called directly because the test needs its result code and the state of the
    // out pointer after a refusal.
    EXPECT_EQ(query->get_IncludeLinkedTxns(&linked), c.expected);
    if (FAILED(c.expected)) {
      // A refused call does not touch the out pointer, not even to set it to null. A caller
      // therefore has to check the result before using it.
      EXPECT_EQ(linked, untouched);
      EXPECT_TRUE(kvcom::TakeErrorDescription().empty());
      // Nothing made: the current child is still the one made before.
      EXPECT_EQ(Written(query.Get(), "InvoiceQueryRq"),
                "<InvoiceQueryRq>\r\n<IncludeLineItems>0</IncludeLineItems>\r\n</InvoiceQueryRq>\r\n");
      continue;
    }
    ASSERT_NE(linked, nullptr);
    ASSERT_EQ(linked->SetValue(VARIANT_TRUE), S_OK);
    // The raw pointer owns the reference that the getter handed out, so it is released by hand.
    // The value is still written afterwards because the query keeps the child alive.
    linked->Release();
    EXPECT_EQ(Written(query.Get(), "InvoiceQueryRq"),
              "<InvoiceQueryRq>\r\n<IncludeLineItems>0</IncludeLineItems>\r\n<IncludeLinkedTxns>1</IncludeLinkedTxns>\r\n"
              "</InvoiceQueryRq>\r\n");
  }
  // Without a version context the getter does not refuse.
  auto free_query = Make<CInvoiceQuery, IInvoiceQuery>(true, nullptr);
  // A null version means that there is nothing to compare with, and the gate lets the call
  // through.
  EXPECT_TRUE(Get(free_query.Get(), &IInvoiceQuery::get_IncludeLinkedTxns));
}

// ---- responses --------------------------------------------------------------------------------------

const char kInvoiceRet[] =
    "<InvoiceRet>\r\n"
    "<TxnID>2A-1041843684</TxnID>\r\n<TimeCreated>2003-01-06T10:01:24</TimeCreated>\r\n"
    "<TimeModified>2003-01-06T10:01:24</TimeModified>\r\n<EditSequence>1041843684</EditSequence>\r\n"
    "<TxnNumber>12</TxnNumber>\r\n"
    "<CustomerRef>\r\n<ListID>10000-1041843684</ListID>\r\n<FullName>Abercrombie, Kristy</FullName>\r\n</CustomerRef>\r\n"
    "<TxnDate>2003-01-06</TxnDate>\r\n<RefNumber>71</RefNumber>\r\n"
    "<BillAddress>\r\n<City>Bayshore</City>\r\n</BillAddress>\r\n"
    "<Subtotal>154.00</Subtotal>\r\n<SalesTaxPercentage>7.75</SalesTaxPercentage>\r\n"
    "<LinkedTxn>\r\n<TxnID>3A-1041843684</TxnID>\r\n<TxnType>ReceivePayment</TxnType>\r\n<TxnDate>2003-01-09</TxnDate>\r\n"
    "<RefNumber>a reference number longer than any limit of a client</RefNumber>\r\n<Amount>-50.00</Amount>\r\n"
    "<TxnLineDetail>\r\n<TxnLineID>4A-1</TxnLineID>\r\n<Amount>-50.00</Amount>\r\n</TxnLineDetail>\r\n</LinkedTxn>\r\n"
    "<LinkedTxn>\r\n<TxnID>3B-1041843684</TxnID>\r\n<TxnType>CreditMemo</TxnType>\r\n<TxnDate>2003-01-10</TxnDate>\r\n"
    "<Amount>-4.00</Amount>\r\n</LinkedTxn>\r\n"
    "<InvoiceLineRet>\r\n<TxnLineID>2B-1</TxnLineID>\r\n<ItemRef>\r\n<FullName>Pruning</FullName>\r\n</ItemRef>\r\n"
    "<Quantity>2</Quantity>\r\n<RatePercent>12.5</RatePercent>\r\n<Amount>77.00</Amount>\r\n</InvoiceLineRet>\r\n"
    "<InvoiceLineGroupRet>\r\n<ItemGroupRef>\r\n<FullName>Patio Set</FullName>\r\n</ItemGroupRef>\r\n"
    "<IsPrintItemsInGroup>0</IsPrintItemsInGroup>\r\n<TotalAmount>70.00</TotalAmount>\r\n"
    "<InvoiceLineRet>\r\n<TxnLineID>2C-1</TxnLineID>\r\n<Rate>30.00</Rate>\r\n</InvoiceLineRet>\r\n"
    "<InvoiceLineRet>\r\n<TxnLineID>2D-1</TxnLineID>\r\n<Amount>40.00</Amount>\r\n</InvoiceLineRet>\r\n"
    "</InvoiceLineGroupRet>\r\n"
    "<InvoiceLineRet>\r\n<TxnLineID>2E-1</TxnLineID>\r\n<Rate>7.00</Rate>\r\n</InvoiceLineRet>\r\n"
    "</InvoiceRet>\r\n";

std::string QueryAnswer(const std::string& records) { return Answer("InvoiceQueryRs", records); }

// The result is null when the response has no invoice list at index 0 or the list gives no first
// element, so callers assert on it before they go on.
ComPtr<IInvoiceRet> FirstInvoice(const Parsed& p) {
  auto list = DetailAt<IInvoiceRetList>(p.set.Get(), 0);
  ComPtr<IInvoiceRet> invoice;
  if (list) {
    EXPECT_EQ(list->GetAt(0, invoice.GetAddressOf()), S_OK);
  }
  return invoice;
}

// The record mixes a line, a group with two lines and another line, and each rate takes a
// different form or is absent. The test follows these shapes through the choices and lists.
TEST(InvoiceRet, LinesAndGroupsAreReadIntoTheirListsWithTheirChoices) {
  const Parsed p = ParseResponses(QueryAnswer(kInvoiceRet), 1, 1);
  ASSERT_EQ(p.hr, S_OK) << p.error;
  auto invoice = FirstInvoice(p);
  ASSERT_TRUE(invoice);
  auto lines = Get(invoice.Get(), &IInvoiceRet::get_ORInvoiceLineRetList);
  LONG count = 0;
  ASSERT_EQ(lines->Count(&count), S_OK);
  // The answer has four InvoiceLineRet elements, but two of them lie inside the group, so the
  // outer list counts line, group and line. The vector and the loop below depend on exactly three.
  ASSERT_EQ(count, 3);
  std::vector<ComPtr<IORInvoiceLineRet>> line(3);
  for (LONG i = 0; i < 3; ++i) ASSERT_EQ(lines->GetAt(i, line[i].GetAddressOf()), S_OK);
  EXPECT_EQ(OrTypeOf<ENORInvoiceLineRet>(line[0].Get()), orilrInvoiceLineRet);
  EXPECT_EQ(OrTypeOf<ENORInvoiceLineRet>(line[1].Get()), orilrInvoiceLineGroupRet);
  EXPECT_EQ(OrTypeOf<ENORInvoiceLineRet>(line[2].Get()), orilrInvoiceLineRet);

  // The rate as a percentage: its choice says so, and the other alternative is not made.
  auto first = Get(line[0].Get(), &IORInvoiceLineRet::get_InvoiceLineRet);
  auto rate = Get(first.Get(), &IInvoiceLineRet::get_ORRate);
  ASSERT_TRUE(rate);
  EXPECT_EQ(OrTypeOf<ENORRate>(rate.Get()), orrRatePercent);
  double percent = 0;
  ASSERT_EQ(Get(rate.Get(), &IORRate::get_RatePercent)->GetValue(&percent), S_OK);
  EXPECT_EQ(percent, 12.5);
  // The answer held a percentage, so the plain rate is null. The type is read again afterwards
  // because asking for the absent alternative must not switch the choice, as making one would on
  // the request side.
  EXPECT_FALSE(Get(rate.Get(), &IORRate::get_Rate));
  EXPECT_EQ(OrTypeOf<ENORRate>(rate.Get()), orrRatePercent);
  EXPECT_FALSE(Get(line[0].Get(), &IORInvoiceLineRet::get_InvoiceLineGroupRet));

  // The group's own lines go to its plain list, not to a list of choices.
  auto group = Get(line[1].Get(), &IORInvoiceLineRet::get_InvoiceLineGroupRet);
  auto group_lines = Get(group.Get(), &IInvoiceLineGroupRet::get_InvoiceLineRetList);
  ASSERT_EQ(group_lines->Count(&count), S_OK);
  EXPECT_EQ(count, 2);
  ComPtr<IInvoiceLineRet> inner;
  ASSERT_EQ(group_lines->GetAt(0, inner.GetAddressOf()), S_OK);
  // The first line of the group has a Rate of 30.00, so its choice differs from the percentage of
  // the first outer line. Lines in a group are parsed with the same rate handling.
  EXPECT_EQ(OrTypeOf<ENORRate>(Get(inner.Get(), &IInvoiceLineRet::get_ORRate).Get()), orrRate);
  EXPECT_EQ(TextOf(Get(Get(group.Get(), &IInvoiceLineGroupRet::get_ItemGroupRef).Get(), &IKVBaseRef::get_FullName).Get()),
            "Patio Set");
  // The pointer starts out as something other than null, so the check shows that Append really
  // clears it. Since the call still returns S_OK, a client learns that nothing was added from the
  // null pointer alone.
  IInvoiceLineRet* none = reinterpret_cast<IInvoiceLineRet*>(&count);
  EXPECT_EQ(group_lines->Append(&none), S_OK);
  EXPECT_EQ(none, nullptr);
}

TEST(InvoiceRet, LinkedTransactionsAreReadAtEveryVersionButHandedOutFrom11) {
  // The same document is parsed at 1.0 and 1.1. The parse must succeed both times, which places
  // the version check in the getter and not in the parser.
  for (const SHORT minor : {0, 1}) {
    SCOPED_TRACE(minor);
    const Parsed p = ParseResponses(QueryAnswer(kInvoiceRet), 1, minor);
    ASSERT_EQ(p.hr, S_OK) << p.error;
    auto invoice = FirstInvoice(p);
    ASSERT_TRUE(invoice);
    // The result starts as a failure that neither version expects, so it has to be overwritten by
    // the call.
    HRESULT hr = E_FAIL;
    ComPtr<ILinkedTxnList> linked = GatedGet(invoice.Get(), &IInvoiceRet::get_LinkedTxnList, &hr);
    EXPECT_EQ(hr, minor == 0 ? KV_E_NOT_IN_VERSION : S_OK);
    // At 1.0 the getter handed out no list, so there is nothing more to look at.
    if (minor == 0) continue;
    LONG count = 0;
    ASSERT_EQ(linked->Count(&count), S_OK);
    ASSERT_EQ(count, 2);
    ComPtr<ILinkedTxn> payment;
    ASSERT_EQ(linked->GetAt(0, payment.GetAddressOf()), S_OK);
    // The start value differs from the type in the answer, so the comparison fails if GetValue
    // stores nothing.
    ENTxnType type = ttInvoice;
    ASSERT_EQ(Get(payment.Get(), &ILinkedTxn::get_TxnType)->GetValue(&type), S_OK);
    EXPECT_EQ(type, ttReceivePayment);
    // The text is far longer than the 11 characters a client may set as an invoice's RefNumber.
    // Limits are not applied to what a response brings in, and the value arrives uncut.
    EXPECT_EQ(TextOf(Get(payment.Get(), &ILinkedTxn::get_RefNumber).Get()),
              "a reference number longer than any limit of a client");
    auto details = Get(payment.Get(), &ILinkedTxn::get_TxnLineDetailList);
    // The first linked transaction has one TxnLineDetail, and count is reused, so it drops from 2
    // to 1 here.
    ASSERT_EQ(details->Count(&count), S_OK);
    EXPECT_EQ(count, 1);
  }
}

// Elements are accepted by their parent, so a tag that is known elsewhere is still an error in the
// wrong place, and the result is a parse failure and not a record with the child left out.
TEST(InvoiceRet, AChildOfAnotherFamilyFailsTheWholeParse) {
  const std::string foreign = "<InvoiceRet>\r\n<TxnID>2A-1</TxnID>\r\n<EstimateLineRet>\r\n<TxnLineID>1</TxnLineID>\r\n"
                              "</EstimateLineRet>\r\n</InvoiceRet>\r\n";
  const Parsed p = ParseResponses(QueryAnswer(foreign), 1, 1);
  EXPECT_EQ(p.hr, KV_E_PARSE);
  // The TxnID before it is a valid child, so the error names the estimate line as the unexpected
  // aggregate within InvoiceRet.
  EXPECT_EQ(p.error, ParseError(UnexpectedAggregate("InvoiceRet", "EstimateLineRet")));
  // A line's tag inside a line is no child of it either.
  const std::string nested = "<InvoiceRet>\r\n<InvoiceLineRet>\r\n<InvoiceLineRet>\r\n<TxnLineID>1</TxnLineID>\r\n</InvoiceLineRet>\r\n"
                             "</InvoiceLineRet>\r\n</InvoiceRet>\r\n";
  const Parsed q = ParseResponses(QueryAnswer(nested), 1, 1);
  EXPECT_EQ(q.hr, KV_E_PARSE);
  // Parent and child have the same name here. The outer line is accepted inside the invoice, and
  // the inner one is what fails.
  EXPECT_EQ(q.error, ParseError(UnexpectedAggregate("InvoiceLineRet", "InvoiceLineRet")));
}

TEST(InvoiceRet, AnAdditionsAnswerHoldsOneRecord) {
  const Parsed p = ParseResponses(Answer("InvoiceAddRs", kInvoiceRet), 1, 1);
  ASSERT_EQ(p.hr, S_OK) << p.error;
  // An addition is answered with the record itself, so the detail is asked for as IInvoiceRet and
  // not as a list, although the record is the same as in the query tests.
  auto invoice = DetailAt<IInvoiceRet>(p.set.Get(), 0);
  ASSERT_TRUE(invoice);
  EXPECT_EQ(TextOf(Get(invoice.Get(), &IInvoiceRet::get_RefNumber).Get()), "71");
  EXPECT_EQ(TypeOfObject(invoice.Get()).value, otInvoiceRet);
}

// ---- through the stand-in ---------------------------------------------------------------------------

class TransactionStandIn : public StandInSession {};

// Two sets are sent in turn: the first adds an invoice and a time entry, and the second looks both
// up by the IDs from the first answer. This shows that the records were kept and not merely
// echoed.
TEST_F(TransactionStandIn, AnInvoiceAndATimeEntryAreAddedAndFoundAgain) {
  auto set = NewQuerySet(1, 1);
  ComPtr<IInvoiceAdd> invoice;
  ASSERT_EQ(set->AppendInvoiceAddRq(invoice.GetAddressOf()), S_OK);
  SetRef(Get(invoice.Get(), &IInvoiceAdd::get_CustomerRef).Get(), u"Adams");
  SetText(Get(invoice.Get(), &IInvoiceAdd::get_RefNumber).Get(), u"T-1");
  ComPtr<IORInvoiceLineAdd> line;
  ASSERT_EQ(Get(invoice.Get(), &IInvoiceAdd::get_ORInvoiceLineAddList)->Append(line.GetAddressOf()), S_OK);
  auto item = Get(line.Get(), &IORInvoiceLineAdd::get_InvoiceLineAdd);
  SetRef(Get(item.Get(), &IInvoiceLineAdd::get_ItemRef).Get(), u"Direct Labor");
  ASSERT_EQ(Get(item.Get(), &IInvoiceLineAdd::get_Amount)->SetValue(25), S_OK);
  ComPtr<ITimeTrackingAdd> time;
  ASSERT_EQ(set->AppendTimeTrackingAddRq(time.GetAddressOf()), S_OK);
  ASSERT_EQ(Get(time.Get(), &ITimeTrackingAdd::get_TxnDate)->SetValue(37631.0), S_OK);
  SetRef(Get(time.Get(), &ITimeTrackingAdd::get_EntityRef).Get(), u"Smith, John");
  SetRef(Get(time.Get(), &ITimeTrackingAdd::get_CustomerRef).Get(), u"Adams:Kitchen");
  // 450 minutes are seven and a half hours. The value is compared at the end, after it has been
  // written as a duration and read back.
  ASSERT_EQ(Get(time.Get(), &ITimeTrackingAdd::get_Duration)->SetValue(450), S_OK);
  // Both additions travel in one message. Their answers are read by position, the invoice at 0 and
  // the time entry at 1, as they were appended.
  auto added = Send(set.Get());
  ASSERT_TRUE(added);
  // The status starts at -1, so the 0 expected for success must come from the response.
  LONG status = -1;
  auto invoice_ret = DetailAt<IInvoiceRet>(added.Get(), 0, &status);
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(invoice_ret);
  auto time_ret = DetailAt<ITimeTrackingRet>(added.Get(), 1, &status);
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(time_ret);
  // The IDs are not known before the additions are answered, so the queries can't be built until
  // these two values are read.
  Bstr invoice_id, time_id;
  ASSERT_EQ(Get(invoice_ret.Get(), &IInvoiceRet::get_TxnID)->GetValue(invoice_id.Out()), S_OK);
  ASSERT_EQ(Get(time_ret.Get(), &ITimeTrackingRet::get_TxnID)->GetValue(time_id.Out()), S_OK);

  // The queries go into a new set, because sending the first one again would repeat its additions.
  auto queries = NewQuerySet(1, 1);
  ComPtr<IInvoiceQuery> invoice_query;
  ASSERT_EQ(queries->AppendInvoiceQueryRq(invoice_query.GetAddressOf()), S_OK);
  ASSERT_EQ(Get(Get(invoice_query.Get(), &IInvoiceQuery::get_ORInvoiceQuery).Get(), &IORInvoiceQuery::get_TxnIDList)
                ->Add(invoice_id),
            S_OK);
  // The answer is asked to include the lines, as the number of lines is checked below.
  ASSERT_EQ(Get(invoice_query.Get(), &IInvoiceQuery::get_IncludeLineItems)->SetValue(VARIANT_TRUE), S_OK);
  ComPtr<ITimeTrackingQuery> time_query;
  ASSERT_EQ(queries->AppendTimeTrackingQueryRq(time_query.GetAddressOf()), S_OK);
  ASSERT_EQ(Get(Get(time_query.Get(), &ITimeTrackingQuery::get_ORTimeTrackingTxnQuery).Get(),
                &IORTimeTrackingTxnQuery::get_TxnIDList)
                ->Add(time_id),
            S_OK);
  auto found = Send(queries.Get());
  ASSERT_TRUE(found);
  // The answers to the queries are lists, while the additions above were answered with single
  // records. The entry wanted is at index 0, since each query names one ID.
  auto invoices = DetailAt<IInvoiceRetList>(found.Get(), 0, &status);
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(invoices);
  ComPtr<IInvoiceRet> again;
  ASSERT_EQ(invoices->GetAt(0, again.GetAddressOf()), S_OK);
  EXPECT_EQ(TextOf(Get(again.Get(), &IInvoiceRet::get_RefNumber).Get()), "T-1");
  LONG lines = 0;
  ASSERT_EQ(Get(again.Get(), &IInvoiceRet::get_ORInvoiceLineRetList)->Count(&lines), S_OK);
  // One line was added, and one comes back with the invoice.
  EXPECT_EQ(lines, 1);
  auto entries = DetailAt<ITimeTrackingRetList>(found.Get(), 1, &status);
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(entries);
  ComPtr<ITimeTrackingRet> entry;
  ASSERT_EQ(entries->GetAt(0, entry.GetAddressOf()), S_OK);
  SHORT minutes = 0;
  ASSERT_EQ(Get(entry.Get(), &ITimeTrackingRet::get_Duration)->GetValue(&minutes), S_OK);
  // The entry returns the same number of minutes that was set, so nothing was lost on the way
  // through the written form.
  EXPECT_EQ(minutes, 450);
}

}  // namespace
