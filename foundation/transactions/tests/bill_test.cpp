// Bills: the addition's required children and limits, the query with its own choice and
// filter written directly into the request element, and the records of both answers.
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

// Version 1.0, the same pair as the 1, 0 given to ParseResponses further down. Make takes its
// address, so it is a namespace-scope constant that lasts for the whole run rather than a local.
const VersionPair kV10{1, 0};

// A new object per call, so NewBill() used as a temporary inside an expectation shares no state
// with the bill a test goes on to fill.
ComPtr<IBillAdd> NewBill() { return Make<CBillAdd, IBillAdd>(true, &kV10); }
ComPtr<IBillQuery> NewQuery() { return Make<CBillQuery, IBillQuery>(true, &kV10); }

// ---- the addition ---------------------------------------------------------------------------------

TEST(BillAdd, AVendorAndADateMakeABillAndAreItsOnlyRequiredChildren) {
  // On an untouched bill neither child exists yet, and both get the same one-line message, in
  // table order: VendorRef, then TxnDate.
  EXPECT_EQ(VerifyOf(NewBill().Get()).text,
            "VendorRef: required field is missing\r\nTxnDate: required field is missing\r\n");
  auto bill = NewBill();
  // These two calls are made for their side effect: on a writable object the getter makes the
  // child. From then on the aggregate VendorRef is reported as a block saying it is empty, while
  // the plain value TxnDate is still simply missing.
  ASSERT_TRUE(Get(bill.Get(), &IBillAdd::get_VendorRef));
  ASSERT_TRUE(Get(bill.Get(), &IBillAdd::get_TxnDate));
  EXPECT_EQ(VerifyOf(bill.Get()).text,
            "VendorRef:\r\nRequired object is empty\r\nEnd of VendorRef\r\nTxnDate: required field is missing\r\n");

  // Dates travel as automation dates, a count of days from 1899-12-30 whose fraction would be the
  // time of day.
  ASSERT_EQ(Get(bill.Get(), &IBillAdd::get_TxnDate)->SetValue(37631.0), S_OK);  // 2003-01-10
  SetRef(Get(bill.Get(), &IBillAdd::get_VendorRef).Get(), u"Timberloft Lumber");
  // Made and left empty: neither written nor verified.
  ASSERT_TRUE(Get(bill.Get(), &IBillAdd::get_ExpenseLineAddList));
  // A line list, a choice and a reference stand for the three kinds of optional child here.
  // Touching them must leave the bill as valid, and its text as short, as if they had not been
  // asked for.
  ASSERT_TRUE(Get(bill.Get(), &IBillAdd::get_ORItemLineAddList));
  ASSERT_TRUE(Get(bill.Get(), &IBillAdd::get_TermsRef));
  EXPECT_TRUE(VerifyOf(bill.Get()).ok);
  // The second argument names a request element put around the object's own element. Without it,
  // as in the next test, the text starts at BillAdd.
  EXPECT_EQ(Written(bill.Get(), "BillAddRq"),
            "<BillAddRq>\r\n<BillAdd>\r\n<VendorRef>\r\n<FullName>Timberloft Lumber</FullName>\r\n</VendorRef>\r\n"
            "<TxnDate>2003-01-10</TxnDate>\r\n</BillAdd>\r\n</BillAddRq>\r\n");
}

// The children are set in exactly the reverse of the order expected in the text, Memo first and
// VendorRef last, so a writer that followed the order of the calls would fail here.
TEST(BillAdd, EveryValueIsWrittenInTableOrder) {
  auto bill = NewBill();
  // The character U+00E9 is 233 in decimal, so it leaves as the numeric reference &#233; and the
  // text stays plain ASCII.
  SetText(Get(bill.Get(), &IBillAdd::get_Memo).Get(), u"Caf\u00e9 chairs");
  SetRef(Get(bill.Get(), &IBillAdd::get_TermsRef).Get(), u"Net 30");
  SetText(Get(bill.Get(), &IBillAdd::get_RefNumber).Get(), u"B-17");
  // 37661 is 30 days after the 37631 used for TxnDate, which takes 2003-01-10 to 2003-02-09.
  ASSERT_EQ(Get(bill.Get(), &IBillAdd::get_DueDate)->SetValue(37661.0), S_OK);
  ASSERT_EQ(Get(bill.Get(), &IBillAdd::get_TxnDate)->SetValue(37631.0), S_OK);
  // The vendor is named by its ListID this time, and the reference then writes that one child and
  // no FullName.
  ASSERT_EQ(Get(Get(bill.Get(), &IBillAdd::get_VendorRef).Get(), &IKVBaseRef::get_ListID)->SetValue(Bstr(u"40000-1")),
            S_OK);
  EXPECT_EQ(Written(bill.Get()),
            "<BillAdd>\r\n<VendorRef>\r\n<ListID>40000-1</ListID>\r\n</VendorRef>\r\n<TxnDate>2003-01-10</TxnDate>\r\n"
            "<DueDate>2003-02-09</DueDate>\r\n<RefNumber>B-17</RefNumber>\r\n"
            "<TermsRef>\r\n<FullName>Net 30</FullName>\r\n</TermsRef>\r\n<Memo>Caf&#233; chairs</Memo>\r\n</BillAdd>\r\n");
}

TEST(BillAdd, LimitsBindWhatTheClientSets) {
  // A row gives the path from the root object, a short value, the value at the boundary and the
  // result expected for it. Limits come in pairs: a RefNumber of 20 characters is accepted and one
  // of 21 is refused. A factory is passed instead of an object, so the helper can start from a
  // fresh one.
  ExpectLimits([] { return ComPtr<IDispatch>(NewBill().Get()); },
               {
                   {"RefNumber", Chars(1), Chars(20), S_OK},
                   {"RefNumber", Chars(1), Chars(21), KV_E_TOO_LONG},
                   {"Memo", Chars(1), Chars(4095), S_OK},
                   {"Memo", Chars(1), Chars(4096), KV_E_TOO_LONG},
                   {"VendorRef/FullName", Chars(1), Chars(41), S_OK},
                   {"VendorRef/FullName", Chars(1), Chars(42), KV_E_TOO_LONG},
                   {"TermsRef/FullName", Chars(1), Chars(31), S_OK},
                   {"TermsRef/FullName", Chars(1), Chars(32), KV_E_TOO_LONG},
               });
  // For a list the limit applies to the entry being added, 36 characters for a TxnID, while a
  // RefNumber entry of 500 is accepted. A number past its range and an enum value past its range
  // have different error codes: 100000000 gives KV_E_OUT_OF_RANGE, and 3 or -1 as PaidStatus gives
  // KV_E_ENUM_RANGE.
  ExpectLimits([] { return ComPtr<IDispatch>(NewQuery().Get()); },
               {
                   {"ORBillQuery/TxnIDList", Chars(1), Chars(36), S_OK},
                   {"ORBillQuery/TxnIDList", Chars(1), Chars(37), KV_E_TOO_LONG},
                   {"ORBillQuery/RefNumberList", Chars(1), Chars(500), S_OK},
                   {"ORBillQuery/BillFilter/MaxReturned", Variant::I4(1), Variant::I4(99999999), S_OK},
                   {"ORBillQuery/BillFilter/MaxReturned", Variant::I4(1), Variant::I4(100000000), KV_E_OUT_OF_RANGE},
                   {"ORBillQuery/BillFilter/PaidStatus", Variant::I4(psAll), Variant::I4(psNotPaidOnly), S_OK},
                   {"ORBillQuery/BillFilter/PaidStatus", Variant::I4(psAll), Variant::I4(3), KV_E_ENUM_RANGE},
                   {"ORBillQuery/BillFilter/PaidStatus", Variant::I4(psAll), Variant::I4(-1), KV_E_ENUM_RANGE},
               });
}

// ---- the query ------------------------------------------------------------------------------------

TEST(BillQuery, TheFilterIsWrittenIntoTheRequestElementWithThePaidStatusLast) {
  // IncludeLineItems is set first and MaxReturned last, the opposite of the order in which they
  // must be written.
  auto query = NewQuery();
  ASSERT_EQ(Get(query.Get(), &IBillQuery::get_IncludeLineItems)->SetValue(VARIANT_TRUE), S_OK);
  auto choice = Get(query.Get(), &IBillQuery::get_ORBillQuery);
  auto filter = Get(choice.Get(), &IORBillQuery::get_BillFilter);
  ASSERT_EQ(Get(filter.Get(), &IBillFilter::get_PaidStatus)->SetValue(psNotPaidOnly), S_OK);
  ASSERT_EQ(Get(filter.Get(), &IBillFilter::get_MaxReturned)->SetValue(10), S_OK);
  // The client does not select an alternative. The type follows from where the data is, here in
  // the filter.
  EXPECT_EQ(OrTypeOf<ENORBillQuery>(choice.Get()), orbqBillFilter);
  EXPECT_TRUE(VerifyOf(query.Get()).ok);
  // Neither ORBillQuery nor BillFilter has an element of its own in the text: their children stand
  // directly in BillQueryRq, ahead of the query's own IncludeLineItems.
  EXPECT_EQ(Written(query.Get(), "BillQueryRq"),
            "<BillQueryRq>\r\n<MaxReturned>10</MaxReturned>\r\n<PaidStatus>NotPaidOnly</PaidStatus>\r\n"
            "<IncludeLineItems>1</IncludeLineItems>\r\n</BillQueryRq>\r\n");

  // The shared filters stand between the two.
  auto entity = Get(Get(filter.Get(), &IBillFilter::get_EntityFilter).Get(), &IEntityFilter::get_OREntityFilter);
  // EntityFilter does write its element, unlike BillFilter, and an entry of FullNameList becomes a
  // FullName element inside it.
  ASSERT_EQ(Get(entity.Get(), &IOREntityFilter::get_FullNameList)->Add(Bstr(u"Timberloft Lumber")), S_OK);
  auto account = Get(Get(filter.Get(), &IBillFilter::get_AccountFilter).Get(), &IAccountFilter::get_ORAccountFilter);
  SetText(Get(account.Get(), &IORAccountFilter::get_FullNameWithChildren).Get(), u"Utilities");
  // The dates are filled after the entity and the account but must be written before both. The
  // date range choice between them and the filter adds no element.
  auto dates = Get(Get(filter.Get(), &IBillFilter::get_ORDateRangeFilter).Get(),
                   &IORDateRangeFilter::get_ModifiedDateRangeFilter);
  ASSERT_EQ(Get(dates.Get(), &IModifiedDateRangeFilter::get_FromModifiedDate)->SetValue(37631.0), S_OK);
  EXPECT_EQ(Written(query.Get(), "BillQueryRq"),
            "<BillQueryRq>\r\n<MaxReturned>10</MaxReturned>\r\n"
            "<ModifiedDateRangeFilter>\r\n<FromModifiedDate>2003-01-10</FromModifiedDate>\r\n</ModifiedDateRangeFilter>\r\n"
            "<EntityFilter>\r\n<FullName>Timberloft Lumber</FullName>\r\n</EntityFilter>\r\n"
            "<AccountFilter>\r\n<FullNameWithChildren>Utilities</FullNameWithChildren>\r\n</AccountFilter>\r\n"
            "<PaidStatus>NotPaidOnly</PaidStatus>\r\n<IncludeLineItems>1</IncludeLineItems>\r\n</BillQueryRq>\r\n");
}

TEST(BillQuery, TheChoiceHoldsOneAlternativeWithData) {
  EXPECT_TRUE(VerifyOf(NewQuery().Get()).ok) << "an empty query asks for every bill";
  EXPECT_EQ(Written(NewQuery().Get(), "BillQueryRq"), "<BillQueryRq>\r\n</BillQueryRq>\r\n");

  auto query = NewQuery();
  auto choice = Get(query.Get(), &IBillQuery::get_ORBillQuery);
  // With no data in any alternative the choice reports orbqNA, which verifies just as the empty
  // query above does.
  EXPECT_EQ(OrTypeOf<ENORBillQuery>(choice.Get()), orbqNA);
  // The filter is made now but left empty, so it must not count as a second alternative while the
  // IDs are being added. It gets its data further down.
  auto filter = Get(choice.Get(), &IORBillQuery::get_BillFilter);
  auto ids = Get(choice.Get(), &IORBillQuery::get_TxnIDList);
  ASSERT_EQ(ids->Add(Bstr(u"7A-1041843684")), S_OK);
  ASSERT_EQ(ids->Add(Bstr(u"7F-1041843684")), S_OK);
  EXPECT_EQ(OrTypeOf<ENORBillQuery>(choice.Get()), orbqTxnID);
  EXPECT_TRUE(VerifyOf(query.Get()).ok);
  EXPECT_EQ(Written(query.Get(), "BillQueryRq"),
            "<BillQueryRq>\r\n<TxnID>7A-1041843684</TxnID>\r\n<TxnID>7F-1041843684</TxnID>\r\n</BillQueryRq>\r\n");

  // One value in the filter is enough to give the choice two alternatives with data, the IDs and
  // the filter. The setter itself still succeeds; the conflict comes out when the query is
  // verified.
  ASSERT_EQ(Get(filter.Get(), &IBillFilter::get_MaxReturned)->SetValue(5), S_OK);
  EXPECT_EQ(VerifyOf(query.Get()).text, "ORBillQuery:\r\nOR object has multiple values\r\nEnd of ORBillQuery\r\n");

  auto by_number = NewQuery();
  auto numbers = Get(Get(by_number.Get(), &IBillQuery::get_ORBillQuery).Get(), &IORBillQuery::get_RefNumberList);
  // 300 characters are far past the 20 allowed for the RefNumber of an addition; the query's list
  // has no such limit.
  ASSERT_EQ(numbers->Add(Bstr(std::u16string(300, u'7'))), S_OK);
  EXPECT_TRUE(VerifyOf(by_number.Get()).ok);
}

// ---- the records ----------------------------------------------------------------------------------

std::string BillRet(const std::string& id, const std::string& more = "") {
  // The extra text goes in after AmountDue, as the record's last children, so it must consist of
  // whole elements that may stand there.
  return "<BillRet>\r\n<TxnID>" + id + "</TxnID>\r\n<TimeCreated>2003-01-06T10:01:24</TimeCreated>\r\n"
         "<TimeModified>2003-01-06T10:01:24</TimeModified>\r\n<EditSequence>1041843684</EditSequence>\r\n"
         "<TxnNumber>31</TxnNumber>\r\n<VendorRef>\r\n<FullName>Timberloft Lumber</FullName>\r\n</VendorRef>\r\n"
         "<TxnDate>2003-01-06</TxnDate>\r\n<AmountDue>310.00</AmountDue>\r\n" + more + "</BillRet>\r\n";
}

TEST(BillRet, AQueryAnswerListsItsRecordsInDocumentOrder) {
  const Parsed p = ParseResponses(Answer("BillQueryRs", BillRet("7A-1") + BillRet("7B-1", "<RefNumber>" + std::string(40, 'r') +
                                                                                              "</RefNumber>\r\n") +
                                                            BillRet("7C-1")),
                                  1, 0);
  ASSERT_EQ(p.hr, S_OK) << p.error;
  // The detail of a query's answer is a list, whereas the answer to an addition, in the next test,
  // gives the record itself.
  auto bills = DetailAt<IBillRetList>(p.set.Get(), 0);
  ASSERT_TRUE(bills);
  EXPECT_EQ(TypeOfObject(bills.Get()).name, "BillRetList");
  LONG count = 0;
  ASSERT_EQ(bills->Count(&count), S_OK);
  ASSERT_EQ(count, 3);
  // The index picks the letter: 0 gives 7A-1, 1 gives 7B-1 and 2 gives 7C-1, so a list in another
  // order would fail.
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IBillRet> bill;
    ASSERT_EQ(bills->GetAt(i, bill.GetAddressOf()), S_OK);
    Bstr id;
    ASSERT_EQ(Get(bill.Get(), &IBillRet::get_TxnID)->GetValue(id.Out()), S_OK);
    EXPECT_EQ(id.Utf8(), std::string("7") + static_cast<char>('A' + i) + "-1");
  }
  ComPtr<IBillRet> second;
  ASSERT_EQ(bills->GetAt(1, second.GetAddressOf()), S_OK);
  EXPECT_EQ(TextOf(Get(second.Get(), &IBillRet::get_RefNumber).Get()), std::string(40, 'r')) << "no limit when read";
  ComPtr<IBillRet> none;
  // Valid indexes run from 0 to count - 1, so 3 is the first one past the end of three records.
  EXPECT_EQ(bills->GetAt(3, none.GetAddressOf()), KV_E_OUT_OF_RANGE);
  EXPECT_EQ(bills->GetAt(-1, none.GetAddressOf()), KV_E_OUT_OF_RANGE);
}

TEST(BillRet, AnAdditionsAnswerHoldsOneRecordAndAbsentListsAreNoObjects) {
  const Parsed p = ParseResponses(Answer("BillAddRs", BillRet("7A-1", "<OpenAmount>310.00</OpenAmount>\r\n")), 1, 0);
  ASSERT_EQ(p.hr, S_OK) << p.error;
  auto bill = DetailAt<IBillRet>(p.set.Get(), 0);
  ASSERT_TRUE(bill);
  EXPECT_EQ(TypeOfObject(bill.Get()).value, otBillRet);
  double open = 0;
  ASSERT_EQ(Get(bill.Get(), &IBillRet::get_OpenAmount)->GetValue(&open), S_OK);
  EXPECT_EQ(open, 310);
  // On a record that was read, the getter of an absent child succeeds and gives a null pointer. On
  // an addition the same kind of getter makes the child, so code that reads records has to test
  // the pointer first.
  EXPECT_FALSE(Get(bill.Get(), &IBillRet::get_PaymentLineRetList));
  EXPECT_FALSE(Get(bill.Get(), &IBillRet::get_ExpenseLineRetList));
  EXPECT_FALSE(Get(bill.Get(), &IBillRet::get_ORItemLineRetList));
  EXPECT_FALSE(Get(bill.Get(), &IBillRet::get_TermsRef));
}

}  // namespace
