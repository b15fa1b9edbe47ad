// Vendor credits: a vendor and a date are required, the purchase lines follow them, and the
// record carries the credit amount where a bill has the amount due, then its payment lines.
#include <gtest/gtest.h>

#include "kvfc1/errors.h"
#include "transactions_testing.h"

namespace {

using kvcom::Bstr;
using kvcom::ComPtr;
using namespace kvfc1;
using namespace kvfc1_lists_test;
using namespace kvfc1_transactions_test;

// The tests cover both directions of a vendor credit. Add and query requests are appended to a
// message set, verified and, for the add, compared with the exact text written; records are placed
// in an answer, parsed and read back through typed lists. CreditRet supplies the common part of
// each record, so a test states only the elements it is about.
const VersionPair kV10{1, 0};

TEST(VendorCreditAdd, AVendorAndADateComeBeforeTheLines) {
  auto set = NewSet(1, 0);
  ComPtr<IVendorCreditAdd> credit;
  ASSERT_EQ(set->AppendVendorCreditAddRq(credit.GetAddressOf()), S_OK);
  auto line = Appended(Get(credit.Get(), &IVendorCreditAdd::get_ExpenseLineAddList).Get());
  // The line is filled before the vendor and the date, yet the expected text puts it after both:
  // position comes from the request's layout, not from the order of the calls.
  SetRef(Get(line.Get(), &IExpenseLineAdd::get_AccountRef).Get(), u"Job Expenses");
  ASSERT_EQ(Get(line.Get(), &IExpenseLineAdd::get_Amount)->SetValue(25), S_OK);
  SetRef(Get(credit.Get(), &IVendorCreditAdd::get_VendorRef).Get(), u"Timberloft Lumber");
  // The vendor is set by now and the line is complete, so the date is the one thing left to
  // report.
  EXPECT_EQ(VerifySet(set.Get()).text,
            "VendorCreditAdd\r\nTxnDate: required field is missing\r\nEnd of VendorCreditAdd\r\n") << "lines do not stand for a date";

  // Day number 37690 is 2003-03-10, counted from 1899-12-30.
  ASSERT_EQ(Get(credit.Get(), &IVendorCreditAdd::get_TxnDate)->SetValue(37690.0), S_OK);
  const Verdict v = VerifySet(set.Get());
  EXPECT_TRUE(v.ok) << v.text;
  EXPECT_EQ(RequestLines(set.Get()),
            "<VendorCreditAddRq requestID = \"0\">\r\n<VendorCreditAdd>\r\n"
            "<VendorRef>\r\n<FullName>Timberloft Lumber</FullName>\r\n</VendorRef>\r\n<TxnDate>2003-03-10</TxnDate>\r\n"
            "<ExpenseLineAdd>\r\n<AccountRef>\r\n<FullName>Job Expenses</FullName>\r\n</AccountRef>\r\n"
            "<Amount>25.00</Amount>\r\n</ExpenseLineAdd>\r\n</VendorCreditAdd>\r\n</VendorCreditAddRq>\r\n");
}

TEST(VendorCreditAdd, LimitsBindWhatTheClientSetsAndAnEmptyQueryPasses) {
  // Pairs of rows close in on a limit: a reference number of 20 characters passes and 21 fails, a
  // vendor's full name of 41 passes and 42 fails.
  ExpectLimits(MakerOf<CVendorCreditAdd, IVendorCreditAdd>(&kV10),
               {
                   {"RefNumber", Chars(1), Chars(20), S_OK},
                   {"RefNumber", Chars(1), Chars(21), KV_E_TOO_LONG},
                   {"Memo", Chars(1), Chars(4096), KV_E_TOO_LONG},
                   {"VendorRef/FullName", Chars(1), Chars(41), S_OK},
                   {"VendorRef/FullName", Chars(1), Chars(42), KV_E_TOO_LONG},
               });
  auto set = NewSet(1, 0);
  ComPtr<IVendorCreditQuery> query;
  // Nothing is set on the query, so unlike the add request it has no field that verification
  // insists on.
  ASSERT_EQ(set->AppendVendorCreditQueryRq(query.GetAddressOf()), S_OK);
  EXPECT_TRUE(VerifySet(set.Get()).ok);
}

// Builds a record with `more` placed directly after the credit amount, as its last children.
// Whatever a test passes is therefore judged at that position, and an empty text would give the
// record without extras.
std::string CreditRet(const std::string& more) {
  return "<VendorCreditRet>\r\n<TxnID>E-1047286800</TxnID>\r\n<TimeCreated>2003-03-10T09:00:00</TimeCreated>\r\n"
         "<TimeModified>2003-03-10T09:00:00</TimeModified>\r\n<EditSequence>1047286800</EditSequence>\r\n"
         "<TxnNumber>14</TxnNumber>\r\n<VendorRef>\r\n<FullName>Timberloft Lumber</FullName>\r\n</VendorRef>\r\n"
         "<TxnDate>2003-03-10</TxnDate>\r\n<CreditAmount>25.00</CreditAmount>\r\n" +
         more + "</VendorCreditRet>\r\n";
}

TEST(VendorCreditRet, PaymentLinesAreReadInDocumentOrder) {
  const std::string payments =
      "<OpenAmount>5.00</OpenAmount>\r\n"
      "<PaymentLineRet>\r\n<TxnID>F-1</TxnID>\r\n<TxnType>Check</TxnType>\r\n<AppliedAmount>15.00</AppliedAmount>\r\n"
      "</PaymentLineRet>\r\n"
      "<PaymentLineRet>\r\n<TxnID>F-2</TxnID>\r\n<TxnType>Check</TxnType>\r\n<AppliedAmount>5.00</AppliedAmount>\r\n"
      "</PaymentLineRet>\r\n";
  const Parsed p = ParseResponses(Answer("VendorCreditQueryRs", CreditRet(payments)), 1, 0);
  ASSERT_EQ(p.hr, S_OK) << p.error;
  auto credits = DetailAt<IVendorCreditRetList>(p.set.Get(), 0);
  ASSERT_EQ(CountOf(credits.Get()), 1);
  auto credit = ElementAt(credits.Get(), 0);
  double amount = 0;
  // The text 25.00 comes back as a number, and 25 is exact in a double, so plain equality is
  // enough.
  ASSERT_EQ(Get(credit.Get(), &IVendorCreditRet::get_CreditAmount)->GetValue(&amount), S_OK);
  EXPECT_EQ(amount, 25.0);
  auto lines = Get(credit.Get(), &IVendorCreditRet::get_PaymentLineRetList);
  ASSERT_EQ(CountOf(lines.Get()), 2);
  Bstr id;
  // Indexes start at 0, so element 1 is the second payment line, F-2; getting F-1 here would mean
  // the order was lost.
  ASSERT_EQ(Get(ElementAt(lines.Get(), 1).Get(), &IPaymentLineRet::get_TxnID)->GetValue(id.Out()), S_OK);
  EXPECT_EQ(id, u"F-2");
}

TEST(VendorCreditRet, ADueDateFailsTheWholeParse) {
  // The helper returns "<parsed>" when the answer is accepted, so the comparison fails if the due
  // date is let through. The expected error names the record, the element and its content.
  EXPECT_EQ(ParseFailureOf("VendorCreditAddRs", CreditRet("<DueDate>2003-04-10</DueDate>\r\n")),
            ParseError(UnexpectedElement("VendorCreditRet", "DueDate", "2003-04-10")));
}

}  // namespace
