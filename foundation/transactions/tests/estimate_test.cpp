// Estimates: lines with a rate choice and a markup choice (written last), the requests written at
// kvXML 1.0 (no getter of the family is version-gated), and records with lines and line groups
// read through the session manager.
#include <gtest/gtest.h>

#include "kvfc1/errors.h"
#include "transactions_testing.h"

namespace {

using kvcom::Bstr;
using kvcom::ComPtr;
using namespace kvfc1;
using namespace kvfc1_lists_test;
using namespace kvfc1_transactions_test;

// Make takes a pointer to the version, so the pair is a constant with static lifetime that
// outlasts each object a test makes with it.
const VersionPair kV10{1, 0};

// Both choices of a line are independent: one alternative of ORRate and one of ORMarkupRate may
// stand together, but two of the same choice fail. Five combinations are built from the table,
// verified, and written when they pass.
TEST(EstimateLineAdd, EachRateChoiceTakesOneAlternativeAndTheMarkupIsWrittenLast) {
  // The values are bits, so a case can combine them: kRate | kMarkupRatePercent is 1 + 8 = 9, and
  // kMarkupRate | kMarkupRatePercent is 12.
  enum : unsigned { kRate = 1, kRatePercent = 2, kMarkupRate = 4, kMarkupRatePercent = 8, };
  // The report opens and closes a block for each level from the list down to the choice at fault.
  // The index is 0 because each case appends a single line.
  const std::string multiple_rate =
      "OREstimateLineAddList:\r\nelement(0) - EstimateLineAdd:\r\nORRate:\r\nOR object has multiple values\r\n"
      "End of ORRate\r\nEnd of EstimateLineAdd\r\nEnd of OREstimateLineAddList\r\n";
  const std::string multiple_markup =
      "OREstimateLineAddList:\r\nelement(0) - EstimateLineAdd:\r\nORMarkupRate:\r\nOR object has multiple values\r\n"
      "End of ORMarkupRate\r\nEnd of EstimateLineAdd\r\nEnd of OREstimateLineAddList\r\n";
  const struct {
    unsigned set;
    std::string text;     // what verification reports; empty when the estimate verifies
    std::string written;  // what the line writes between Quantity and its end tag, when valid
  } cases[] = {
      {kRate | kMarkupRatePercent, "",
       "<Rate>10.00</Rate>\r\n<SalesTaxCodeRef>\r\n<FullName>Tax</FullName>\r\n</SalesTaxCodeRef>\r\n"
       "<MarkupRatePercent>15.0</MarkupRatePercent>\r\n"},
      {kRatePercent | kMarkupRate, "",
       "<RatePercent>5.0</RatePercent>\r\n<SalesTaxCodeRef>\r\n<FullName>Tax</FullName>\r\n</SalesTaxCodeRef>\r\n"
       "<MarkupRate>2.50</MarkupRate>\r\n"},
      {kRate, "",
       "<Rate>10.00</Rate>\r\n<SalesTaxCodeRef>\r\n<FullName>Tax</FullName>\r\n</SalesTaxCodeRef>\r\n"},
      {kMarkupRate | kMarkupRatePercent, multiple_markup, ""},
      {kRate | kRatePercent | kMarkupRate, multiple_rate, ""},
  };
  // The trace prints the bits as a decimal number, so a failure marked 7 belongs to the case kRate
  // | kRatePercent | kMarkupRate.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    // A new estimate for each case keeps values of one case out of the next. The customer is
    // filled in because verification requires it, which leaves the choices as the sole source of
    // failures.
    auto add = Make<CEstimateAdd, IEstimateAdd>(true, &kV10);
    SetRef(Get(add.Get(), &IEstimateAdd::get_CustomerRef).Get(), u"Abercrombie, Kristy");
    auto lines = Get(add.Get(), &IEstimateAdd::get_OREstimateLineAddList);
    auto line = Get(Appended(lines.Get()).Get(), &IOREstimateLineAdd::get_EstimateLineAdd);
    // The markup first and the tax code last: the document follows the table.
    auto markup = Get(line.Get(), &IEstimateLineAdd::get_ORMarkupRate);
    // These are separate ifs and not an else chain, because the failing cases need both
    // alternatives of one choice set. With 12, MarkupRate and MarkupRatePercent both hold a value.
    if (c.set & kMarkupRate) {
      ASSERT_EQ(Get(markup.Get(), &IORMarkupRate::get_MarkupRate)->SetValue(2.5), S_OK);
    }
    if (c.set & kMarkupRatePercent) {
      ASSERT_EQ(Get(markup.Get(), &IORMarkupRate::get_MarkupRatePercent)->SetValue(15), S_OK);
    }
    auto rate = Get(line.Get(), &IEstimateLineAdd::get_ORRate);
    // In the case with bits 7 both rates and one markup are set. The expected report names ORRate
    // alone, so the valid markup beside it adds no text.
    if (c.set & kRate) {
      ASSERT_EQ(Get(rate.Get(), &IORRate::get_Rate)->SetValue(10), S_OK);
    }
    if (c.set & kRatePercent) {
      ASSERT_EQ(Get(rate.Get(), &IORRate::get_RatePercent)->SetValue(5), S_OK);
    }
    // Quantity is set after the rates and the markup, yet it is expected first inside the line,
    // since the order of the calls has no effect on the order of the tags.
    ASSERT_EQ(Get(line.Get(), &IEstimateLineAdd::get_Quantity)->SetValue(2), S_OK);
    SetRef(Get(line.Get(), &IEstimateLineAdd::get_SalesTaxCodeRef).Get(), u"Tax");

    const Verdict v = VerifyOf(add.Get());
    // A passing verdict and an empty report must go together, so the expected flag is derived from
    // the text and not kept as a column of its own.
    EXPECT_EQ(v.ok, c.text.empty());
    EXPECT_EQ(v.text, c.text);
    if (v.ok) {
      // Numbers are written in the format of their type: the 10 set as Rate appears as 10.00 and
      // 2.5 as 2.50, while the percentages 5 and 15 appear as 5.0 and 15.0.
      EXPECT_EQ(Written(lines.Get()), "<EstimateLineAdd>\r\n<Quantity>2</Quantity>\r\n" + c.written + "</EstimateLineAdd>\r\n");
    }
  }
}

TEST(EstimateRequests, AreWrittenAtVersion10) {
  auto set = NewSet(1, 0);
  ComPtr<IEstimateAdd> add;
  // The addition is appended before the query, which gives it requestID 0 and the query requestID
  // 1 in the document below.
  ASSERT_EQ(set->AppendEstimateAddRq(add.GetAddressOf()), S_OK);
  SetRef(Get(add.Get(), &IEstimateAdd::get_CustomerRef).Get(), u"Abercrombie, Kristy");
  SetText(Get(add.Get(), &IEstimateAdd::get_RefNumber).Get(), u"E-12");
  SetText(Get(Get(add.Get(), &IEstimateAdd::get_BillAddress).Get(), &IAddress::get_City).Get(), u"Bayshore");
  auto lines = Get(add.Get(), &IEstimateAdd::get_OREstimateLineAddList);
  // Asking the new element for its group alternative makes it a line group. The choice itself has
  // no tag, so EstimateLineGroupAdd stands directly inside EstimateAdd.
  auto group = Get(Appended(lines.Get()).Get(), &IOREstimateLineAdd::get_EstimateLineGroupAdd);
  ASSERT_EQ(Get(group.Get(), &IEstimateLineGroupAdd::get_Quantity)->SetValue(3), S_OK);
  SetRef(Get(group.Get(), &IEstimateLineGroupAdd::get_ItemGroupRef).Get(), u"Patio Set");
  ComPtr<IEstimateQuery> query;
  ASSERT_EQ(set->AppendEstimateQueryRq(query.GetAddressOf()), S_OK);
  // Taking RefNumberList selects that alternative of ORTxnQuery. The number is written as a plain
  // RefNumber element under the request, with no tag for the choice or the list.
  ASSERT_EQ(Get(Get(query.Get(), &IEstimateQuery::get_ORTxnQuery).Get(), &IORTxnQuery::get_RefNumberList)->Add(Bstr(u"E-12")),
            S_OK);
  // VARIANT_TRUE is -1 in COM, but a true value is written as 1.
  ASSERT_EQ(Get(query.Get(), &IEstimateQuery::get_IncludeLineItems)->SetValue(VARIANT_TRUE), S_OK);

  // Verification runs first and prints its report on failure, which says more about a missing
  // field than a mismatch in the long document would.
  const Verdict v = VerifySet(set.Get());
  EXPECT_TRUE(v.ok) << v.text;
  EXPECT_EQ(Document(set.Get()), DocumentHead(0) +
                                     "<KVXML>\r\n<KVXMLMsgsRq onError = \"continueOnError\">\r\n"
                                     "<EstimateAddRq requestID = \"0\">\r\n"
                                     "<EstimateAdd>\r\n"
                                     "<CustomerRef>\r\n<FullName>Abercrombie, Kristy</FullName>\r\n</CustomerRef>\r\n"
                                     "<RefNumber>E-12</RefNumber>\r\n"
                                     "<BillAddress>\r\n<City>Bayshore</City>\r\n</BillAddress>\r\n"
                                     "<EstimateLineGroupAdd>\r\n"
                                     "<ItemGroupRef>\r\n<FullName>Patio Set</FullName>\r\n</ItemGroupRef>\r\n"
                                     "<Quantity>3</Quantity>\r\n"
                                     "</EstimateLineGroupAdd>\r\n"
                                     "</EstimateAdd>\r\n"
                                     "</EstimateAddRq>\r\n"
                                     "<EstimateQueryRq requestID = \"1\">\r\n"
                                     "<RefNumber>E-12</RefNumber>\r\n"
                                     "<IncludeLineItems>1</IncludeLineItems>\r\n"
                                     "</EstimateQueryRq>\r\n"
                                     "</KVXMLMsgsRq>\r\n</KVXML>\r\n");
}

// The estimate is repaired step by step, and the report is compared after each step to show which
// complaint goes away and which takes its place.
TEST(EstimateAdd, VerificationWantsACustomerAndLines) {
  auto add = Make<CEstimateAdd, IEstimateAdd>(true, &kV10);
  SetText(Get(add.Get(), &IEstimateAdd::get_Memo).Get(), u"Spring work");
  // Both failures come out of one pass, the customer before the lines, so verification does not
  // stop at the first missing member. The list has not been asked for yet and is reported as a
  // required list.
  EXPECT_EQ(VerifyOf(add.Get()).text,
            "CustomerRef: required field is missing\r\nOREstimateLineAddList: required list is empty\r\n");
  // A line choice with no alternative is empty.
  auto choice = Appended(Get(add.Get(), &IEstimateAdd::get_OREstimateLineAddList).Get());
  // Appending makes the element but picks no alternative, so its type is orelaNA until one of the
  // getters is called.
  EXPECT_EQ(OrTypeOf<ENOREstimateLineAdd>(choice.Get()), orelaNA);
  SetRef(Get(add.Get(), &IEstimateAdd::get_CustomerRef).Get(), u"Abercrombie, Kristy");
  // The customer's complaint is gone, and the list now has an element, so the failure moves from
  // the list to element(0), which still holds no data.
  EXPECT_EQ(VerifyOf(add.Get()).text,
            "OREstimateLineAddList:\r\nelement(0) - Required object is empty\r\nEnd of OREstimateLineAddList\r\n");
}

// ---- responses --------------------------------------------------------------------------------------

const char kEstimateRet[] =
    "<EstimateRet>\r\n"
    "<TxnID>7A-1041843730</TxnID>\r\n<TimeCreated>2003-01-15T08:00:00</TimeCreated>\r\n"
    "<TimeModified>2003-01-15T08:00:00</TimeModified>\r\n<EditSequence>1041843730</EditSequence>\r\n"
    "<TxnNumber>41</TxnNumber>\r\n"
    "<CustomerRef>\r\n<FullName>Abercrombie, Kristy</FullName>\r\n</CustomerRef>\r\n"
    "<TxnDate>2003-01-15</TxnDate>\r\n<RefNumber>E-12</RefNumber>\r\n<TotalAmount>215.00</TotalAmount>\r\n"
    "<EstimateLineGroupRet>\r\n<ItemGroupRef>\r\n<FullName>Patio Set</FullName>\r\n</ItemGroupRef>\r\n"
    "<IsPrintItemsInGroup>1</IsPrintItemsInGroup>\r\n<TotalAmount>140.00</TotalAmount>\r\n"
    "<EstimateLineRet>\r\n<TxnLineID>7B-1</TxnLineID>\r\n<Amount>140.00</Amount>\r\n</EstimateLineRet>\r\n"
    "</EstimateLineGroupRet>\r\n"
    "<EstimateLineRet>\r\n<TxnLineID>7C-1</TxnLineID>\r\n<ItemRef>\r\n<FullName>Pruning</FullName>\r\n</ItemRef>\r\n"
    "<Rate>37.50</Rate>\r\n<Amount>75.00</Amount>\r\n<MarkupRatePercent>20</MarkupRatePercent>\r\n</EstimateLineRet>\r\n"
    "</EstimateRet>\r\n";

TEST(EstimateRet, LinesGroupsAndBothRateChoicesAreReadAtVersion10) {
  // The record is wrapped as the answer to a query and parsed with version 1.0, the lowest version
  // at which these getters are exercised here.
  const Parsed p = ParseResponses(Answer("EstimateQueryRs", kEstimateRet), 1, 0);
  ASSERT_EQ(p.hr, S_OK) << p.error;
  // The detail of a query's answer is a list even when it carries a single record, so the estimate
  // has to be taken from index 0.
  auto estimates = DetailAt<IEstimateRetList>(p.set.Get(), 0);
  ASSERT_EQ(CountOf(estimates.Get()), 1);
  auto estimate = ElementAt(estimates.Get(), 0);
  double total = 0;
  ASSERT_EQ(Get(estimate.Get(), &IEstimateRet::get_TotalAmount)->GetValue(&total), S_OK);
  EXPECT_EQ(total, 215.0);

  auto lines = Get(estimate.Get(), &IEstimateRet::get_OREstimateLineRetList);
  // The record has two EstimateLineRet elements and one group, but the count is 2: the line inside
  // the group belongs to the group's own list and is not counted here.
  ASSERT_EQ(CountOf(lines.Get()), 2);
  // The list keeps the order of the document, where the group comes before the plain line.
  EXPECT_EQ(OrTypeOf<ENOREstimateLineRet>(ElementAt(lines.Get(), 0).Get()), orelrEstimateLineGroupRet);
  EXPECT_EQ(OrTypeOf<ENOREstimateLineRet>(ElementAt(lines.Get(), 1).Get()), orelrEstimateLineRet);
  auto group = Get(ElementAt(lines.Get(), 0).Get(), &IOREstimateLineRet::get_EstimateLineGroupRet);
  auto group_lines = Get(group.Get(), &IEstimateLineGroupRet::get_EstimateLineRetList);
  ASSERT_EQ(CountOf(group_lines.Get()), 1);
  // A list that was read from a response must not grow when a client calls Append on it.
  EXPECT_TRUE(AppendsNothing(group_lines.Get()));

  auto line = Get(ElementAt(lines.Get(), 1).Get(), &IOREstimateLineRet::get_EstimateLineRet);
  EXPECT_EQ(OrTypeOf<ENORRate>(Get(line.Get(), &IEstimateLineRet::get_ORRate).Get()), orrRate);
  auto markup = Get(line.Get(), &IEstimateLineRet::get_ORMarkupRate);
  ASSERT_TRUE(markup);
  EXPECT_EQ(OrTypeOf<ENORMarkupRate>(markup.Get()), ormrMarkupRatePercent);
  double percent = 0;
  ASSERT_EQ(Get(markup.Get(), &IORMarkupRate::get_MarkupRatePercent)->GetValue(&percent), S_OK);
  EXPECT_EQ(percent, 20.0);
  // The alternative that was not in the answer comes back as null. On the request side the same
  // getter makes the object, so code reading a response has to test the pointer.
  EXPECT_FALSE(Get(markup.Get(), &IORMarkupRate::get_MarkupRate));
}

// The record used for the query is parsed again as the answer to an addition, where the detail is
// the record itself. A second record shows that one unknown element rejects the response.
TEST(EstimateRet, AnAdditionsAnswerHoldsOneRecordAndAServiceDateFailsTheParse) {
  const Parsed p = ParseResponses(Answer("EstimateAddRs", kEstimateRet), 1, 1);
  ASSERT_EQ(p.hr, S_OK) << p.error;
  auto estimate = DetailAt<IEstimateRet>(p.set.Get(), 0);
  ASSERT_TRUE(estimate);
  EXPECT_EQ(TypeOfObject(estimate.Get()).value, otEstimateRet);

  // Estimate lines have no service date.
  const std::string dated = "<EstimateRet>\r\n<EstimateLineRet>\r\n<TxnLineID>7C-1</TxnLineID>\r\n"
                            "<ServiceDate>2003-01-15</ServiceDate>\r\n</EstimateLineRet>\r\n</EstimateRet>\r\n";
  // TxnLineID is valid in a line, so the failure comes from ServiceDate alone. The expected error
  // carries the parent, the element and its text.
  EXPECT_EQ(ParseFailureOf("EstimateAddRs", dated), ParseError(UnexpectedElement("EstimateLineRet", "ServiceDate", "2003-01-15")));
}

}  // namespace
