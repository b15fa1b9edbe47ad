// Sales receipts: an addition needs nothing but its lines, line choices verified and written, and
// records with lines and line groups read through the session manager.
#include <gtest/gtest.h>

#include "kvfc1/errors.h"
#include "transactions_testing.h"

namespace {

using kvcom::ComPtr;
using kvcom::Variant;
using namespace kvfc1;
using namespace kvfc1_lists_test;
using namespace kvfc1_transactions_test;

// Objects in this file receive this version by address, so it stands at namespace scope and
// outlives each object made with it.
const VersionPair kV10{1, 0};

// Googletest builds a new fixture for each test, so each starts from an empty addition. The object
// is made directly, without a message set, so these tests can verify it without a request around
// it.
struct SalesReceiptFixture : testing::Test {
  ComPtr<ISalesReceiptAdd> add = Make<CSalesReceiptAdd, ISalesReceiptAdd>(true, &kV10);
  // Each call grows the addition's own line list by one element and returns that element. The
  // element is a choice with no alternative taken yet; asking it for one of its alternatives is
  // what decides whether it becomes a line or a group.
  ComPtr<IORSalesReceiptLineAdd> AppendLine() {
    return Appended(Get(add.Get(), &ISalesReceiptAdd::get_ORSalesReceiptLineAddList).Get());
  }
};

// Verification is run twice on the same object, before and after a line exists, so the line is
// what turns the verdict from failed to passed.
TEST_F(SalesReceiptFixture, NeedsNoCustomerButALine) {
  // A header field alone is not enough: the line list is the one required child.
  SetRef(Get(add.Get(), &ISalesReceiptAdd::get_DepositToAccountRef).Get(), u"Undeposited Funds");
  // The whole text is compared, not searched for a part. A required customer would add a message
  // of its own and break the equality, which is how this line shows that CustomerRef may stay
  // unset.
  EXPECT_EQ(VerifyOf(add.Get()).text, "ORSalesReceiptLineAddList: required list is empty\r\n");

  // The list now has one element, but its type still reads as orsrlaNA because neither alternative
  // has been asked for.
  auto choice = AppendLine();
  EXPECT_EQ(OrTypeOf<ENORSalesReceiptLineAdd>(choice.Get()), orsrlaNA);
  auto line = Get(choice.Get(), &IORSalesReceiptLineAdd::get_SalesReceiptLineAdd);
  SetRef(Get(line.Get(), &ISalesReceiptLineAdd::get_ItemRef).Get(), u"Pruning");
  // The line holds an item and nothing else, neither rate nor amount, and that is enough for the
  // addition to pass.
  const Verdict v = VerifyOf(add.Get());
  EXPECT_TRUE(v.ok) << v.text;
  EXPECT_EQ(OrTypeOf<ENORSalesReceiptLineAdd>(choice.Get()), orsrlaSalesReceiptLineAdd);
}

// ItemGroupRef is required inside a group line only, so the error has to come from within the list
// element and carry the path to it.
TEST_F(SalesReceiptFixture, AGroupLineWithDataNeedsItsItemGroup) {
  auto choice = AppendLine();
  auto group = Get(choice.Get(), &IORSalesReceiptLineAdd::get_SalesReceiptLineGroupAdd);
  // The type has already changed although no field of the group is set: the getter call alone
  // picks the alternative.
  EXPECT_EQ(OrTypeOf<ENORSalesReceiptLineAdd>(choice.Get()), orsrlaSalesReceiptLineGroupAdd);
  // The description gives the group some data while leaving its required reference out, so the
  // report is about the missing field and not about an empty group.
  SetText(Get(group.Get(), &ISalesReceiptLineGroupAdd::get_Desc).Get(), u"Patio");
  // The report is nested: the list opens, the element is named by its zero-based position and its
  // chosen alternative, the field error follows, and each opened level is closed by its "End of"
  // line.
  EXPECT_EQ(VerifyOf(add.Get()).text,
            "ORSalesReceiptLineAddList:\r\nelement(0) - SalesReceiptLineGroupAdd:\r\n"
            "ItemGroupRef: required field is missing\r\nEnd of SalesReceiptLineGroupAdd\r\n"
            "End of ORSalesReceiptLineAddList\r\n");
}

// Fields are set here in a different order from the expected text, so the comparison also proves
// that the writer follows its own field order and not the order of the calls.
TEST(SalesReceiptAdd, IsWrittenWithItsPaymentFieldsAndLines) {
  auto set = NewSet(1, 0);
  ComPtr<ISalesReceiptAdd> add;
  // The addition handed back already belongs to the set, so what is filled in below is what gets
  // verified and written. As the first request in the set it is written with requestID "0".
  ASSERT_EQ(set->AppendSalesReceiptAddRq(add.GetAddressOf()), S_OK);
  SetRef(Get(add.Get(), &ISalesReceiptAdd::get_DepositToAccountRef).Get(), u"Undeposited Funds");
  SetText(Get(add.Get(), &ISalesReceiptAdd::get_CheckNumber).Get(), u"1044");
  SetRef(Get(add.Get(), &ISalesReceiptAdd::get_PaymentMethodRef).Get(), u"Check");
  auto lines = Get(add.Get(), &ISalesReceiptAdd::get_ORSalesReceiptLineAddList);
  auto line = Get(Appended(lines.Get()).Get(), &IORSalesReceiptLineAdd::get_SalesReceiptLineAdd);
  // The value counts days from 1899-12-30, as an OLE date does. It is set first on the line but
  // written last, after ItemRef and Rate.
  ASSERT_EQ(Get(line.Get(), &ISalesReceiptLineAdd::get_ServiceDate)->SetValue(37631.0), S_OK);  // 2003-01-10
  // Rate is reached through the ORRate choice, which leaves no element of its own in the text. The
  // whole number 35 is written with two decimals, as 35.00.
  ASSERT_EQ(Get(Get(line.Get(), &ISalesReceiptLineAdd::get_ORRate).Get(), &IORRate::get_Rate)->SetValue(35), S_OK);
  SetRef(Get(line.Get(), &ISalesReceiptLineAdd::get_ItemRef).Get(), u"Pruning");
  // Appended after the plain line, so it is written after it: elements of the list keep the order
  // in which they were appended.
  auto group = Get(Appended(lines.Get()).Get(), &IORSalesReceiptLineAdd::get_SalesReceiptLineGroupAdd);
  SetRef(Get(group.Get(), &ISalesReceiptLineGroupAdd::get_ItemGroupRef).Get(), u"Patio Set");

  const Verdict v = VerifySet(set.Get());
  EXPECT_TRUE(v.ok) << v.text;
  EXPECT_EQ(RequestLines(set.Get()),
            "<SalesReceiptAddRq requestID = \"0\">\r\n"
            "<SalesReceiptAdd>\r\n"
            "<CheckNumber>1044</CheckNumber>\r\n"
            "<PaymentMethodRef>\r\n<FullName>Check</FullName>\r\n</PaymentMethodRef>\r\n"
            "<DepositToAccountRef>\r\n<FullName>Undeposited Funds</FullName>\r\n</DepositToAccountRef>\r\n"
            "<SalesReceiptLineAdd>\r\n"
            "<ItemRef>\r\n<FullName>Pruning</FullName>\r\n</ItemRef>\r\n"
            "<Rate>35.00</Rate>\r\n"
            "<ServiceDate>2003-01-10</ServiceDate>\r\n"
            "</SalesReceiptLineAdd>\r\n"
            "<SalesReceiptLineGroupAdd>\r\n"
            "<ItemGroupRef>\r\n<FullName>Patio Set</FullName>\r\n</ItemGroupRef>\r\n"
            "</SalesReceiptLineGroupAdd>\r\n"
            "</SalesReceiptAdd>\r\n"
            "</SalesReceiptAddRq>\r\n");
}

// The code in each row is the result expected for its last length: a check number of 25 characters
// is accepted and one of 26 is refused. The other three rows test the refusal alone, so they do
// not show that one character less would pass. A slash in a path steps into a reference.
TEST(SalesReceiptAdd, LimitsBindWhatTheClientSets) {
  ExpectLimits(MakerOf<CSalesReceiptAdd, ISalesReceiptAdd>(&kV10),
               {
                   {"CheckNumber", Chars(1), Chars(25), S_OK},
                   {"CheckNumber", Chars(1), Chars(26), KV_E_TOO_LONG},
                   {"DepositToAccountRef/FullName", Chars(1), Chars(160), KV_E_TOO_LONG},
                   {"PaymentMethodRef/FullName", Chars(1), Chars(32), KV_E_TOO_LONG},
                   {"FOB", Chars(1), Chars(14), KV_E_TOO_LONG},
               });
}

// ---- responses --------------------------------------------------------------------------------------

const char kSalesReceiptRet[] =
    "<SalesReceiptRet>\r\n"
    "<TxnID>6A-1041843720</TxnID>\r\n<TimeCreated>2003-01-14T15:20:00</TimeCreated>\r\n"
    "<TimeModified>2003-01-14T15:20:00</TimeModified>\r\n<EditSequence>1041843720</EditSequence>\r\n"
    "<TxnNumber>40</TxnNumber>\r\n<TxnDate>2003-01-14</TxnDate>\r\n"
    "<CheckNumber>1044</CheckNumber>\r\n"
    "<DepositToAccountRef>\r\n<FullName>Undeposited Funds</FullName>\r\n</DepositToAccountRef>\r\n"
    "<SalesReceiptLineRet>\r\n<TxnLineID>6B-1</TxnLineID>\r\n<Rate>35.00</Rate>\r\n<Amount>35.00</Amount>\r\n"
    "</SalesReceiptLineRet>\r\n"
    "<SalesReceiptLineGroupRet>\r\n<ItemGroupRef>\r\n<FullName>Patio Set</FullName>\r\n</ItemGroupRef>\r\n"
    "<IsPrintItemsInGroup>0</IsPrintItemsInGroup>\r\n<TotalAmount>70.00</TotalAmount>\r\n"
    "<SalesReceiptLineRet>\r\n<TxnLineID>6C-1</TxnLineID>\r\n<Amount>30.00</Amount>\r\n</SalesReceiptLineRet>\r\n"
    "<SalesReceiptLineRet>\r\n<TxnLineID>6D-1</TxnLineID>\r\n<Amount>40.00</Amount>\r\n</SalesReceiptLineRet>\r\n"
    "</SalesReceiptLineGroupRet>\r\n"
    "</SalesReceiptRet>\r\n";

// The record has no CustomerRef, one plain line and one group with two lines of its own, so both
// the absent field and the nesting are tested.
TEST(SalesReceiptRet, ARecordWithoutACustomerIsReadWithItsLinesAndGroups) {
  const Parsed p = ParseResponses(Answer("SalesReceiptQueryRs", kSalesReceiptRet), 1, 0);
  ASSERT_EQ(p.hr, S_OK) << p.error;
  // The answer to a query holds a list of records even when there is one, while the answer to an
  // addition, tested below, holds the record itself.
  auto receipts = DetailAt<ISalesReceiptRetList>(p.set.Get(), 0);
  ASSERT_EQ(CountOf(receipts.Get()), 1);
  auto receipt = ElementAt(receipts.Get(), 0);
  // A field absent from the response gives a null pointer here. On the request side the same kind
  // of getter creates the child instead.
  EXPECT_FALSE(Get(receipt.Get(), &ISalesReceiptRet::get_CustomerRef));
  EXPECT_EQ(TextOf(Get(receipt.Get(), &ISalesReceiptRet::get_CheckNumber).Get()), "1044");
  EXPECT_EQ(TextOf(Get(Get(receipt.Get(), &ISalesReceiptRet::get_DepositToAccountRef).Get(), &IKVBaseRef::get_FullName).Get()),
            "Undeposited Funds");

  auto lines = Get(receipt.Get(), &ISalesReceiptRet::get_ORSalesReceiptLineRetList);
  // The record text has three SalesReceiptLineRet elements, but two of them sit inside the group.
  // The outer list therefore counts two entries: the plain line and the group.
  ASSERT_EQ(CountOf(lines.Get()), 2);
  EXPECT_EQ(OrTypeOf<ENORSalesReceiptLineRet>(ElementAt(lines.Get(), 0).Get()), orsrlrSalesReceiptLineRet);
  auto group_choice = ElementAt(lines.Get(), 1);
  EXPECT_EQ(OrTypeOf<ENORSalesReceiptLineRet>(group_choice.Get()), orsrlrSalesReceiptLineGroupRet);
  // On a read choice the other alternative is not made.
  EXPECT_FALSE(Get(group_choice.Get(), &IORSalesReceiptLineRet::get_SalesReceiptLineRet));
  auto group = Get(group_choice.Get(), &IORSalesReceiptLineRet::get_SalesReceiptLineGroupRet);
  // The group keeps its lines in a separate list with its own positions, so index 1 below is the
  // group's second line, 6D-1, with an amount of 40.00.
  auto group_lines = Get(group.Get(), &ISalesReceiptLineGroupRet::get_SalesReceiptLineRetList);
  ASSERT_EQ(CountOf(group_lines.Get()), 2);
  double amount = 0;
  ASSERT_EQ(Get(ElementAt(group_lines.Get(), 1).Get(), &ISalesReceiptLineRet::get_Amount)->GetValue(&amount), S_OK);
  EXPECT_EQ(amount, 40.0);
  // A list filled from a response does not grow when a client appends to it.
  EXPECT_TRUE(AppendsNothing(group_lines.Get()));
}

// The same record text is parsed as in the test above, but under the addition's response name, and
// the detail is then a single record instead of a list.
TEST(SalesReceiptRet, AnAdditionsAnswerHoldsOneRecordAndAForeignElementFailsTheParse) {
  const Parsed p = ParseResponses(Answer("SalesReceiptAddRs", kSalesReceiptRet), 1, 1);
  ASSERT_EQ(p.hr, S_OK) << p.error;
  auto receipt = DetailAt<ISalesReceiptRet>(p.set.Get(), 0);
  ASSERT_TRUE(receipt);
  EXPECT_EQ(TypeOfObject(receipt.Get()).value, otSalesReceiptRet);

  // The foreign element is well formed and has a child of its own, so it is reported as an
  // aggregate, by its parent's name and its own. One undeclared element is enough to fail the
  // parse.
  const std::string foreign = "<SalesReceiptRet>\r\n<InvoiceLineRet>\r\n<TxnLineID>1</TxnLineID>\r\n</InvoiceLineRet>\r\n"
                              "</SalesReceiptRet>\r\n";
  EXPECT_EQ(ParseFailureOf("SalesReceiptAddRs", foreign), ParseError(UnexpectedAggregate("SalesReceiptRet", "InvoiceLineRet")));
}

}  // namespace
