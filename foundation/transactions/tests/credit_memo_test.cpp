// Credit memos: the addition with its line choices written and verified, the linked-transaction
// getters that exist only from kvXML 1.1, and records with lines, line groups and linked
// transactions read through the session manager at 1.0 and 1.1.
#include <gtest/gtest.h>

#include <functional>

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

// Version 1.1 for the memos built without a request set. The tests that go through a set give
// their version as numbers instead.
const VersionPair kV11{1, 1};

// ---- the addition -------------------------------------------------------------------------------------

TEST(CreditMemoAdd, IsWrittenWithItsLinesInListOrder) {
  // The addition is written at 1.0, so nothing used in this test may depend on 1.1.
  auto set = NewSet(1, 0);
  ComPtr<ICreditMemoAdd> add;
  ASSERT_EQ(set->AppendCreditMemoAddRq(add.GetAddressOf()), S_OK);
  // The list holds choices, and each choice becomes either a line or a line group. The group is
  // appended first here and must come first in the document, although the two kinds are mixed in
  // one list.
  auto lines = Get(add.Get(), &ICreditMemoAdd::get_ORCreditMemoLineAddList);
  // Fetching an alternative through its getter is what selects it; there is no separate call that
  // sets the kind of the choice.
  auto group = Get(Appended(lines.Get()).Get(), &IORCreditMemoLineAdd::get_CreditMemoLineGroupAdd);
  SetRef(Get(group.Get(), &ICreditMemoLineGroupAdd::get_ItemGroupRef).Get(), u"Patio Set");
  ASSERT_EQ(Get(group.Get(), &ICreditMemoLineGroupAdd::get_ServiceDate)->SetValue(37631.0), S_OK);  // 2003-01-10
  auto line = Get(Appended(lines.Get()).Get(), &IORCreditMemoLineAdd::get_CreditMemoLineAdd);
  // The tax code, the rate, the item and the quantity are set out of order on purpose. The
  // expected line has the item, the quantity, the rate and then the tax code.
  SetRef(Get(line.Get(), &ICreditMemoLineAdd::get_SalesTaxCodeRef).Get(), u"Non");
  // The rate is a choice too, and fetching RatePercent selects the percentage. The choice adds no
  // element of its own, and the percentage 10 is written as 10.0 while the quantity 2 stays 2.
  ASSERT_EQ(Get(Get(line.Get(), &ICreditMemoLineAdd::get_ORRate).Get(), &IORRate::get_RatePercent)->SetValue(10), S_OK);
  SetRef(Get(line.Get(), &ICreditMemoLineAdd::get_ItemRef).Get(), u"Pruning");
  ASSERT_EQ(Get(line.Get(), &ICreditMemoLineAdd::get_Quantity)->SetValue(2), S_OK);
  // The number, the customer and the print flag are set after the lines but written before them.
  // List order governs the lines among themselves, and the fields around them keep their fixed
  // places.
  SetText(Get(add.Get(), &ICreditMemoAdd::get_PONumber).Get(), u"PO-7");
  SetRef(Get(add.Get(), &ICreditMemoAdd::get_CustomerRef).Get(), u"Abercrombie, Kristy");
  ASSERT_EQ(Get(add.Get(), &ICreditMemoAdd::get_IsToBePrinted)->SetValue(VARIANT_FALSE), S_OK);

  const Verdict v = VerifySet(set.Get());
  EXPECT_TRUE(v.ok) << v.text;
  EXPECT_EQ(RequestLines(set.Get()),
            "<CreditMemoAddRq requestID = \"0\">\r\n"
            "<CreditMemoAdd>\r\n"
            "<CustomerRef>\r\n<FullName>Abercrombie, Kristy</FullName>\r\n</CustomerRef>\r\n"
            "<PONumber>PO-7</PONumber>\r\n"
            "<IsToBePrinted>0</IsToBePrinted>\r\n"
            "<CreditMemoLineGroupAdd>\r\n"
            "<ItemGroupRef>\r\n<FullName>Patio Set</FullName>\r\n</ItemGroupRef>\r\n"
            "<ServiceDate>2003-01-10</ServiceDate>\r\n"
            "</CreditMemoLineGroupAdd>\r\n"
            "<CreditMemoLineAdd>\r\n"
            "<ItemRef>\r\n<FullName>Pruning</FullName>\r\n</ItemRef>\r\n"
            "<Quantity>2</Quantity>\r\n"
            "<RatePercent>10.0</RatePercent>\r\n"
            "<SalesTaxCodeRef>\r\n<FullName>Non</FullName>\r\n</SalesTaxCodeRef>\r\n"
            "</CreditMemoLineAdd>\r\n"
            "</CreditMemoAdd>\r\n"
            "</CreditMemoAddRq>\r\n");
}

// Each case builds a memo of its own and compares the whole verdict text, so the wording, the
// order and the nesting of the messages are all fixed here.
TEST(CreditMemoAdd, VerificationNamesEachFailureInRegistrationOrder) {
  using Build = std::function<void(ICreditMemoAdd*)>;
  const auto customer = [](ICreditMemoAdd* add) {
    SetRef(Get(add, &ICreditMemoAdd::get_CustomerRef).Get(), u"Abercrombie, Kristy");
  };
  // Each call appends a new choice. A case that calls this first has a good line at element 0, and
  // the choice it appends next is element 1.
  const auto item_line = [](ICreditMemoAdd* add) {
    auto line = Appended(Get(add, &ICreditMemoAdd::get_ORCreditMemoLineAddList).Get());
    SetRef(Get(Get(line.Get(), &IORCreditMemoLineAdd::get_CreditMemoLineAdd).Get(), &ICreditMemoLineAdd::get_ItemRef).Get(),
           u"Pruning");
  };
  // An empty text stands for a memo that must verify. The builders that capture by reference use
  // customer and item_line, so those two have to be declared before the table and live until the
  // loop has ended.
  const struct {
    const char* name;
    Build build;
    std::string text;
  } cases[] = {
      {"no customer, no lines", [](ICreditMemoAdd* add) { Get(add, &ICreditMemoAdd::get_Memo); },
       "CustomerRef: required field is missing\r\nORCreditMemoLineAddList: required list is empty\r\n"},
      {"a customer only", customer, "ORCreditMemoLineAddList: required list is empty\r\n"},
      {"the line list fetched and left empty",
       [&](ICreditMemoAdd* add) {
         customer(add);
         // The fetched list exists but has no elements. The message becomes a block named after
         // the list instead of the one-line complaint about a required list, and the space after
         // "List is empty" is part of the expected text.
         Get(add, &ICreditMemoAdd::get_ORCreditMemoLineAddList);
       },
       "ORCreditMemoLineAddList:\r\nList is empty \r\nEnd of ORCreditMemoLineAddList\r\n"},
      {"one item line",
       [&](ICreditMemoAdd* add) {
         customer(add);
         item_line(add);
       },
       ""},
      {"a line choice with no alternative",
       [&](ICreditMemoAdd* add) {
         customer(add);
         item_line(add);
         // The appended choice is left without either alternative. The good line before it makes
         // this element 1, which shows that the elements are counted from 0 and that the good one
         // is passed over in silence.
         Appended(Get(add, &ICreditMemoAdd::get_ORCreditMemoLineAddList).Get());
       },
       "ORCreditMemoLineAddList:\r\nelement(1) - Required object is empty\r\nEnd of ORCreditMemoLineAddList\r\n"},
      {"a line choice with data in both alternatives",
       [&](ICreditMemoAdd* add) {
         customer(add);
         item_line(add);
         // Both getters are called on the same choice and both alternatives receive data. Making
         // the second does not discard the first, so verification finds two values where one is
         // allowed.
         auto choice = Appended(Get(add, &ICreditMemoAdd::get_ORCreditMemoLineAddList).Get());
         auto group = Get(choice.Get(), &IORCreditMemoLineAdd::get_CreditMemoLineGroupAdd);
         SetRef(Get(group.Get(), &ICreditMemoLineGroupAdd::get_ItemGroupRef).Get(), u"Patio Set");
         auto line = Get(choice.Get(), &IORCreditMemoLineAdd::get_CreditMemoLineAdd);
         // An amount alone is enough for the line to count as holding data. The complaint is about
         // the choice itself, and the missing item of this line is not mentioned.
         ASSERT_EQ(Get(line.Get(), &ICreditMemoLineAdd::get_Amount)->SetValue(5), S_OK);
         // The alternative made second is the one ortype reports.
         EXPECT_EQ(OrTypeOf<ENORCreditMemoLineAdd>(choice.Get()), orcmlaCreditMemoLineAdd);
       },
       "ORCreditMemoLineAddList:\r\nelement(1) - OR object has multiple values\r\nEnd of ORCreditMemoLineAddList\r\n"},
      {"a group line with data but no item group",
       [&](ICreditMemoAdd* add) {
         customer(add);
         auto choice = Appended(Get(add, &ICreditMemoAdd::get_ORCreditMemoLineAddList).Get());
         // The description gives the group some data, so the choice counts as filled and
         // verification goes on into the group, where the item group is missing. The blocks close
         // from the inside out: first the group, then the list.
         SetText(Get(Get(choice.Get(), &IORCreditMemoLineAdd::get_CreditMemoLineGroupAdd).Get(),
                     &ICreditMemoLineGroupAdd::get_Desc)
                     .Get(),
                 u"Patio");
       },
       "ORCreditMemoLineAddList:\r\nelement(0) - CreditMemoLineGroupAdd:\r\nItemGroupRef: required field is missing\r\n"
       "End of CreditMemoLineGroupAdd\r\nEnd of ORCreditMemoLineAddList\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new memo for each case keeps the element numbers in the messages starting at 0.
    auto add = Make<CCreditMemoAdd, ICreditMemoAdd>(true, &kV11);
    c.build(add.Get());
    const Verdict v = VerifyOf(add.Get());
    // The flag and the text are checked against each other: a memo that fails must say why, and
    // one that passes must say nothing.
    EXPECT_EQ(v.ok, c.text.empty());
    EXPECT_EQ(v.text, c.text);
  }
}

TEST(CreditMemoAdd, AFreshLineChoiceHasNoAlternative) {
  auto add = Make<CCreditMemoAdd, ICreditMemoAdd>(true, &kV11);
  auto choice = Appended(Get(add.Get(), &ICreditMemoAdd::get_ORCreditMemoLineAddList).Get());
  ASSERT_TRUE(choice);
  // Appending a choice selects nothing, so the type starts at orcmlaNA.
  EXPECT_EQ(OrTypeOf<ENORCreditMemoLineAdd>(choice.Get()), orcmlaNA);
  // The getter is called for its effect alone. No data is set in the group, and the type changes
  // all the same.
  Get(choice.Get(), &IORCreditMemoLineAdd::get_CreditMemoLineGroupAdd);
  EXPECT_EQ(OrTypeOf<ENORCreditMemoLineAdd>(choice.Get()), orcmlaCreditMemoLineGroupAdd);
}

// Memo is tested on both sides of its limit, with 4095 characters taken and 4096 refused, and so
// is the ship method name, with 15 and 16. The other rows give the refused length only.
TEST(CreditMemoAdd, LimitsBindWhatTheClientSets) {
  ExpectLimits(MakerOf<CCreditMemoAdd, ICreditMemoAdd>(&kV11),
               {
                   {"Memo", Chars(1), Chars(4095), S_OK},
                   {"Memo", Chars(1), Chars(4096), KV_E_TOO_LONG},
                   {"RefNumber", Chars(1), Chars(12), KV_E_TOO_LONG},
                   {"PONumber", Chars(1), Chars(26), KV_E_TOO_LONG},
                   {"TermsRef/FullName", Chars(1), Chars(32), KV_E_TOO_LONG},
                   {"ShipMethodRef/FullName", Chars(1), Chars(15), S_OK},
                   {"ShipMethodRef/FullName", Chars(1), Chars(16), KV_E_TOO_LONG},
               });
}

// ---- the version gate -------------------------------------------------------------------------------

TEST(CreditMemoQuery, LinkedTransactionsAreAskedForFromVersion11) {
  struct Case {
    SHORT major, minor;
    HRESULT expected;
  };
  // Version 2.0 has a smaller minor number than 1.1 and must still pass, which catches a gate that
  // compares the minor number by itself.
  for (const Case& c : {Case{1, 0, KV_E_NOT_IN_VERSION}, Case{1, 1, S_OK}, Case{2, 0, S_OK}}) {
    SCOPED_TRACE(c.major * 10 + c.minor);
    auto set = NewSet(c.major, c.minor);
    ComPtr<ICreditMemoQuery> query;
    ASSERT_EQ(set->AppendCreditMemoQueryRq(query.GetAddressOf()), S_OK);
    ASSERT_EQ(Get(query.Get(), &ICreditMemoQuery::get_IncludeLineItems)->SetValue(VARIANT_TRUE), S_OK);
    // Error information is kept per thread and could be left over from an earlier call. Clearing
    // it means that a description found afterwards comes from the getter.
    SetErrorInfo(0, nullptr);
    // The result starts as a failure that no case expects, so a call that never stored its result
    // could not pass.
    HRESULT hr = E_FAIL;
    ComPtr<IKVBoolType> linked = GatedGet(query.Get(), &ICreditMemoQuery::get_IncludeLinkedTxns, &hr);
    EXPECT_EQ(hr, c.expected);
    if (FAILED(c.expected)) {
      // The refusal is the bare result code, with no error description beside it.
      EXPECT_TRUE(kvcom::TakeErrorDescription().empty());
      // A refused getter must not create the flag behind the client's back: the request is still
      // written with the line items alone.
      EXPECT_EQ(RequestLines(set.Get()),
                "<CreditMemoQueryRq requestID = \"0\">\r\n<IncludeLineItems>1</IncludeLineItems>\r\n</CreditMemoQueryRq>\r\n");
      // The checks that follow need the object, which a refused call does not hand out.
      continue;
    }
    ASSERT_TRUE(linked);
    ASSERT_EQ(linked->SetValue(VARIANT_TRUE), S_OK);
    EXPECT_EQ(RequestLines(set.Get()),
              "<CreditMemoQueryRq requestID = \"0\">\r\n<IncludeLineItems>1</IncludeLineItems>\r\n"
              "<IncludeLinkedTxns>1</IncludeLinkedTxns>\r\n</CreditMemoQueryRq>\r\n");
  }
}

// ---- responses --------------------------------------------------------------------------------------

const char kCreditMemoRet[] =
    "<CreditMemoRet>\r\n"
    "<TxnID>3B-1041843684</TxnID>\r\n<TimeCreated>2003-01-10T11:00:00</TimeCreated>\r\n"
    "<TimeModified>2003-01-10T11:00:00</TimeModified>\r\n<EditSequence>1041843690</EditSequence>\r\n"
    "<TxnNumber>44</TxnNumber>\r\n"
    "<CustomerRef>\r\n<FullName>Abercrombie, Kristy</FullName>\r\n</CustomerRef>\r\n"
    "<TxnDate>2003-01-10</TxnDate>\r\n<RefNumber>CM-4</RefNumber>\r\n"
    "<ShipAddress>\r\n<Addr1>4 Oak Lane</Addr1>\r\n</ShipAddress>\r\n"
    "<TotalAmount>-64.00</TotalAmount>\r\n"
    "<LinkedTxn>\r\n<TxnID>2A-1041843684</TxnID>\r\n<TxnType>Invoice</TxnType>\r\n<TxnDate>2003-01-06</TxnDate>\r\n"
    "<Amount>-4.00</Amount>\r\n</LinkedTxn>\r\n"
    "<LinkedTxn>\r\n<TxnID>5A-1041843700</TxnID>\r\n<TxnType>ReceivePayment</TxnType>\r\n<TxnDate>2003-01-12</TxnDate>\r\n"
    "<Amount>-2.00</Amount>\r\n</LinkedTxn>\r\n"
    "<CreditMemoLineRet>\r\n<TxnLineID>3C-1</TxnLineID>\r\n<ItemRef>\r\n<FullName>Pruning</FullName>\r\n</ItemRef>\r\n"
    "<Rate>12.00</Rate>\r\n<Amount>24.00</Amount>\r\n<ServiceDate>2003-01-09</ServiceDate>\r\n</CreditMemoLineRet>\r\n"
    "<CreditMemoLineGroupRet>\r\n<ItemGroupRef>\r\n<FullName>Patio Set</FullName>\r\n</ItemGroupRef>\r\n"
    "<IsPrintItemsInGroup>1</IsPrintItemsInGroup>\r\n<TotalAmount>30.00</TotalAmount>\r\n"
    "<CreditMemoLineRet>\r\n<TxnLineID>3D-1</TxnLineID>\r\n<Amount>10.00</Amount>\r\n</CreditMemoLineRet>\r\n"
    "<CreditMemoLineRet>\r\n<TxnLineID>3E-1</TxnLineID>\r\n<RatePercent>5</RatePercent>\r\n</CreditMemoLineRet>\r\n"
    "</CreditMemoLineGroupRet>\r\n"
    "<CreditMemoLineRet>\r\n<TxnLineID>3F-1</TxnLineID>\r\n<Amount>10.00</Amount>\r\n</CreditMemoLineRet>\r\n"
    "</CreditMemoRet>\r\n";

// The same text is parsed at 1.0 and at 1.1. The linked transactions in it do not make the parse
// fail at 1.0; the version matters later, when the client asks for them.
TEST(CreditMemoRet, LinesGroupsAndLinkedTransactionsAreReadAtBothVersions) {
  for (const SHORT minor : {0, 1}) {
    SCOPED_TRACE(minor);
    const Parsed p = ParseResponses(Answer("CreditMemoAddRs", kCreditMemoRet), 1, minor);
    ASSERT_EQ(p.hr, S_OK) << p.error;
    auto memo = DetailAt<ICreditMemoRet>(p.set.Get(), 0);
    ASSERT_TRUE(memo);
    EXPECT_EQ(TypeOfObject(memo.Get()).value, otCreditMemoRet);
    EXPECT_EQ(TextOf(Get(Get(memo.Get(), &ICreditMemoRet::get_ShipAddress).Get(), &IAddress::get_Addr1).Get()), "4 Oak Lane");

    auto lines = Get(memo.Get(), &ICreditMemoRet::get_ORCreditMemoLineRetList);
    // The record has a line, a group and another line at its top level, which makes three. The two
    // lines inside the group belong to the group and are not counted here.
    ASSERT_EQ(CountOf(lines.Get()), 3);
    EXPECT_EQ(OrTypeOf<ENORCreditMemoLineRet>(ElementAt(lines.Get(), 0).Get()), orcmlrCreditMemoLineRet);
    EXPECT_EQ(OrTypeOf<ENORCreditMemoLineRet>(ElementAt(lines.Get(), 1).Get()), orcmlrCreditMemoLineGroupRet);
    EXPECT_EQ(OrTypeOf<ENORCreditMemoLineRet>(ElementAt(lines.Get(), 2).Get()), orcmlrCreditMemoLineRet);
    auto first = Get(ElementAt(lines.Get(), 0).Get(), &IORCreditMemoLineRet::get_CreditMemoLineRet);
    // The first line carries a Rate element, so its rate choice reports the plain rate. The second
    // line of the group has a RatePercent and reports the other alternative.
    EXPECT_EQ(OrTypeOf<ENORRate>(Get(first.Get(), &ICreditMemoLineRet::get_ORRate).Get()), orrRate);
    auto group = Get(ElementAt(lines.Get(), 1).Get(), &IORCreditMemoLineRet::get_CreditMemoLineGroupRet);
    // Inside a group the list holds lines directly and not choices, so its elements lead straight
    // to the rate.
    auto group_lines = Get(group.Get(), &ICreditMemoLineGroupRet::get_CreditMemoLineRetList);
    ASSERT_EQ(CountOf(group_lines.Get()), 2);
    EXPECT_EQ(OrTypeOf<ENORRate>(Get(ElementAt(group_lines.Get(), 1).Get(), &ICreditMemoLineRet::get_ORRate).Get()),
              orrRatePercent);

    // Read with the rest at both versions, but handed out only from 1.1.
    HRESULT hr = E_FAIL;
    ComPtr<ILinkedTxnList> linked = GatedGet(memo.Get(), &ICreditMemoRet::get_LinkedTxnList, &hr);
    EXPECT_EQ(hr, minor == 0 ? KV_E_NOT_IN_VERSION : S_OK);
    if (minor == 0) continue;
    // The LinkedTxn elements stand directly in the record with no element around them, and the two
    // are gathered into one list.
    ASSERT_EQ(CountOf(linked.Get()), 2);
    // The start value is a valid type but not the expected one. It is also the type of the first
    // linked transaction, so reading the wrong element would show as well.
    ENTxnType type = ttInvoice;
    ASSERT_EQ(Get(ElementAt(linked.Get(), 1).Get(), &ILinkedTxn::get_TxnType)->GetValue(&type), S_OK);
    EXPECT_EQ(type, ttReceivePayment);
  }
}

TEST(CreditMemoRet, AQueryAnswerHoldsOneRecordPerElementAndAnEmptyOneNone) {
  // The same record is given twice to get two list entries. The second response is a single closed
  // tag with status 1, the answer to a query that found nothing.
  const Parsed p = ParseResponses(Answer("CreditMemoQueryRs", std::string(kCreditMemoRet) + kCreditMemoRet) +
                                      "<CreditMemoQueryRs requestID=\"1\" statusCode=\"1\" statusSeverity=\"Info\" "
                                      "statusMessage=\"A query request did not find a matching object\"/>\r\n",
                                  1, 1);
  ASSERT_EQ(p.hr, S_OK) << p.error;
  auto memos = DetailAt<ICreditMemoRetList>(p.set.Get(), 0);
  ASSERT_EQ(CountOf(memos.Get()), 2);
  EXPECT_EQ(TypeOfObject(memos.Get()).name, "CreditMemoRetList");
  EXPECT_TRUE(AppendsNothing(memos.Get()));
  // The start value of -1 cannot be mistaken for the status 1 that is read from the response.
  LONG status = -1;
  // An answer without records has no detail, so the client gets null and not an empty list. The
  // status can still be read and tells why.
  EXPECT_FALSE(DetailAt<ICreditMemoRetList>(p.set.Get(), 1, &status));
  EXPECT_EQ(status, 1);
}

// The foreign element sits in a line inside the record. The error names the line as its parent and
// not the memo, and the memo around it is not handed out in part.
TEST(CreditMemoRet, AnElementOfAnotherFamilyFailsTheWholeParse) {
  const std::string foreign = "<CreditMemoRet>\r\n<CreditMemoLineRet>\r\n<TxnLineID>1</TxnLineID>\r\n"
                              "<MarkupRate>2.00</MarkupRate>\r\n</CreditMemoLineRet>\r\n</CreditMemoRet>\r\n";
  EXPECT_EQ(ParseFailureOf("CreditMemoQueryRs", foreign), ParseError(UnexpectedElement("CreditMemoLineRet", "MarkupRate", "2.00")));
}

}  // namespace
