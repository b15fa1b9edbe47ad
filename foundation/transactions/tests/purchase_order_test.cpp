// Purchase orders: only the line list is required (no vendor, no date), the line choice between
// an item line with its rate choice and a group line, and the received quantity of a returned
// line, handed out only from kvXML 1.1 but read at every version.
#include <gtest/gtest.h>

#include "kvfc1/errors.h"
#include "transactions_testing.h"

namespace {

using kvcom::Bstr;
using kvcom::ComPtr;
using namespace kvfc1;
using namespace kvfc1_lists_test;
using namespace kvfc1_transactions_test;

// Requests in these tests are built at 1.0, and the response tests choose their own version. A
// request test fills an object through its getters, verifies it and compares the text written. A
// response test wraps a record in an answer, parses it and walks the objects that come out.
const VersionPair kV10{1, 0};

// GoogleTest builds a new fixture for each test, so add starts out empty every time. Tests that
// need several orders replace add themselves. The true flag makes the object as a request's own;
// LineReadAt below passes false to get one as the reader makes it.
struct PurchaseOrderAddFixture : testing::Test {
  ComPtr<IPurchaseOrderAdd> add = Make<CPurchaseOrderAdd, IPurchaseOrderAdd>(true, &kV10);

  // More than a plain accessor: the first fetch brings the list into being, which changes what
  // verification reports. Later calls reach the same list, so a line appended through one call is
  // seen through the next.
  ComPtr<IORPurchaseOrderLineAddList> Lines() { return Get(add.Get(), &IPurchaseOrderAdd::get_ORPurchaseOrderLineAddList); }
};

// Goes through three states of the list in turn: never fetched, fetched but empty, and holding one
// line.
TEST_F(PurchaseOrderAddFixture, OnlyTheLinesAreRequired) {
  // A vendor and a date are filled in first to show that neither makes up for missing lines.
  SetRef(Get(add.Get(), &IPurchaseOrderAdd::get_VendorRef).Get(), u"Timberloft Lumber");
  ASSERT_EQ(Get(add.Get(), &IPurchaseOrderAdd::get_TxnDate)->SetValue(37681.0), S_OK);
  // The list has not been fetched yet, so it is reported as a missing member in a single line,
  // without the heading and the "End of" line that an existing list gets.
  EXPECT_EQ(VerifyOf(add.Get()).text, "ORPurchaseOrderLineAddList: required list is empty\r\n");
  // Called for its effect alone: the fetch creates the list, and the next verification then looks
  // inside it and finds it empty.
  Lines();
  EXPECT_EQ(VerifyOf(add.Get()).text,
            "ORPurchaseOrderLineAddList:\r\nList is empty \r\nEnd of ORPurchaseOrderLineAddList\r\n");

  // No vendor and no date: a line with only an item passes.
  add = Make<CPurchaseOrderAdd, IPurchaseOrderAdd>(true, &kV10);
  // The order was just replaced, so the vendor and date set above are gone and this line is its
  // whole content.
  auto line = Get(Appended(Lines().Get()).Get(), &IORPurchaseOrderLineAdd::get_PurchaseOrderLineAdd);
  SetRef(Get(line.Get(), &IPurchaseOrderLineAdd::get_ItemRef).Get(), u"Lumber:Decking");
  const Verdict v = VerifyOf(add.Get());
  EXPECT_TRUE(v.ok) << v.text;
  // Neither the list nor the choice object leaves an element of its own: the line stands directly
  // inside the order.
  EXPECT_EQ(Written(add.Get()), "<PurchaseOrderAdd>\r\n<PurchaseOrderLineAdd>\r\n<ItemRef>\r\n"
                                "<FullName>Lumber:Decking</FullName>\r\n</ItemRef>\r\n</PurchaseOrderLineAdd>\r\n"
                                "</PurchaseOrderAdd>\r\n");
}

// Builds one list element per case, filling the alternatives named by a bit mask, and compares the
// whole verification text. An empty expected text means that the order must verify.
TEST_F(PurchaseOrderAddFixture, EachLineChoiceHoldsOneLineWithData) {
  // A fault inside the list is reported between these two pieces. The index is 0 because each case
  // appends a single element.
  const std::string head = "ORPurchaseOrderLineAddList:\r\nelement(0) - ";
  const std::string tail = "End of ORPurchaseOrderLineAddList\r\n";
  // The values are bits so that a case can combine them. kGroupRef counts only together with
  // kGroup, since the loop sets the reference inside the group branch.
  enum : unsigned { kItem = 1, kGroup = 2, kGroupRef = 4 };
  // The five cases are masks 0, 7, 2, 6 and 1. With 7 both alternatives hold data and the choice
  // is refused; with 2 the group has a quantity but no ItemGroupRef, so the fault is reported one
  // level deeper, under the group's own heading.
  const struct {
    unsigned made;
    std::string text;
  } cases[] = {
      {0, head + "Required object is empty\r\n" + tail},
      {kItem | kGroup | kGroupRef, head + "OR object has multiple values\r\n" + tail},
      {kGroup, head + "PurchaseOrderLineGroupAdd:\r\nItemGroupRef: required field is missing\r\n"
                      "End of PurchaseOrderLineGroupAdd\r\n" + tail},
      {kGroup | kGroupRef, ""},
      {kItem, ""},
  };
  for (const auto& c : cases) {
    // A failure prints the mask as a number, such as 6 for a group with its reference.
    SCOPED_TRACE(c.made);
    // A fresh order for each case, otherwise the lines of earlier cases would stay in the list and
    // shift the element index.
    add = Make<CPurchaseOrderAdd, IPurchaseOrderAdd>(true, &kV10);
    // The element is appended even for mask 0, which is what yields "Required object is empty"
    // instead of the message for an empty list.
    auto choice = Appended(Lines().Get());
    if (c.made & kItem) {
      // A quantity alone is enough data for an item line: the case with only kItem verifies
      // without an ItemRef.
      ASSERT_EQ(Get(Get(choice.Get(), &IORPurchaseOrderLineAdd::get_PurchaseOrderLineAdd).Get(),
                    &IPurchaseOrderLineAdd::get_Quantity)
                    ->SetValue(4),
                S_OK);
    }
    if (c.made & kGroup) {
      auto group = Get(choice.Get(), &IORPurchaseOrderLineAdd::get_PurchaseOrderLineGroupAdd);
      // The quantity gives the group some data, so in the case without a reference the complaint
      // is about the missing ItemGroupRef and not about an empty object.
      ASSERT_EQ(Get(group.Get(), &IPurchaseOrderLineGroupAdd::get_Quantity)->SetValue(1), S_OK);
      if (c.made & kGroupRef) SetRef(Get(group.Get(), &IPurchaseOrderLineGroupAdd::get_ItemGroupRef).Get(), u"Deck Kit");
    }
    const Verdict v = VerifyOf(add.Get());
    // The flag and the text are checked separately, so a refusal without a message fails here, and
    // so does a message on an order that passes.
    EXPECT_EQ(v.ok, c.text.empty());
    EXPECT_EQ(v.text, c.text);
  }
}

// The fields are set in the order amount, rate, quantity, customer, and must come out as quantity,
// rate, amount, customer. The written order therefore does not depend on the calls.
TEST_F(PurchaseOrderAddFixture, TheRateChoiceStandsBetweenQuantityAndClass) {
  auto line = Get(Appended(Lines().Get()).Get(), &IORPurchaseOrderLineAdd::get_PurchaseOrderLineAdd);
  ASSERT_EQ(Get(line.Get(), &IPurchaseOrderLineAdd::get_Amount)->SetValue(30), S_OK);
  // The percentage is reached through the rate choice, yet it is written as a plain RatePercent
  // element of the line. Here 15 becomes "15.0", while the amount 30 becomes "30.00" and the
  // quantity 2 stays "2".
  ASSERT_EQ(Get(Get(line.Get(), &IPurchaseOrderLineAdd::get_ORRate).Get(), &IORRate::get_RatePercent)->SetValue(15),
            S_OK);
  ASSERT_EQ(Get(line.Get(), &IPurchaseOrderLineAdd::get_Quantity)->SetValue(2), S_OK);
  SetRef(Get(line.Get(), &IPurchaseOrderLineAdd::get_CustomerRef).Get(), u"Abercrombie, Kristy");
  EXPECT_TRUE(VerifyOf(add.Get()).ok);
  // Writing the list by itself gives just its lines, without the surrounding PurchaseOrderAdd
  // element.
  EXPECT_EQ(Written(Lines().Get()), "<PurchaseOrderLineAdd>\r\n<Quantity>2</Quantity>\r\n<RatePercent>15.0</RatePercent>\r\n"
                                    "<Amount>30.00</Amount>\r\n<CustomerRef>\r\n<FullName>Abercrombie, Kristy</FullName>\r\n"
                                    "</CustomerRef>\r\n</PurchaseOrderLineAdd>\r\n");
}

// Each row gives the path of a field, two texts and the result that belongs to the second, longer
// one. Paired rows pin the exact boundary: FOB takes 13 characters and refuses 14, VendorMsg takes
// 99 and refuses 100.
TEST(PurchaseOrderAdd, LimitsBindWhatTheClientSets) {
  ExpectLimits(MakerOf<CPurchaseOrderAdd, IPurchaseOrderAdd>(&kV10),
               {
                   {"RefNumber", Chars(1), Chars(12), KV_E_TOO_LONG},
                   {"FOB", Chars(1), Chars(13), S_OK},
                   {"FOB", Chars(1), Chars(14), KV_E_TOO_LONG},
                   {"VendorMsg", Chars(1), Chars(99), S_OK},
                   {"VendorMsg", Chars(1), Chars(100), KV_E_TOO_LONG},
                   {"Memo", Chars(1), Chars(4096), KV_E_TOO_LONG},
                   {"VendorRef/FullName", Chars(1), Chars(41), S_OK},
                   {"VendorRef/FullName", Chars(1), Chars(42), KV_E_TOO_LONG},
                   {"ShipToEntityRef/FullName", Chars(1), Chars(210), KV_E_TOO_LONG},
                   {"TermsRef/FullName", Chars(1), Chars(32), KV_E_TOO_LONG},
                   {"ShipMethodRef/FullName", Chars(1), Chars(15), S_OK},
                   {"ShipMethodRef/FullName", Chars(1), Chars(16), KV_E_TOO_LONG},
               });
  // The group line is made on its own here, so its paths start at the line and not at the order.
  // Its item group name has the boundary 31 to 32.
  ExpectLimits(MakerOf<CPurchaseOrderLineGroupAdd, IPurchaseOrderLineGroupAdd>(&kV10),
               {
                   {"ItemGroupRef/FullName", Chars(1), Chars(31), S_OK},
                   {"ItemGroupRef/FullName", Chars(1), Chars(32), KV_E_TOO_LONG},
                   {"Desc", Chars(1), Chars(4096), KV_E_TOO_LONG},
               });
}

// Puts an addition and a query into one set and compares the complete request text, including the
// numbering.
TEST(PurchaseOrderRequests, AreWrittenAtVersion10) {
  auto set = NewSet(1, 0);
  ComPtr<IPurchaseOrderAdd> add;
  ASSERT_EQ(set->AppendPurchaseOrderAddRq(add.GetAddressOf()), S_OK);
  // The ship address is filled before the vendor address but is written after it.
  SetText(Get(Get(add.Get(), &IPurchaseOrderAdd::get_ShipAddress).Get(), &IAddress::get_City).Get(), u"Bayshore");
  SetText(Get(Get(add.Get(), &IPurchaseOrderAdd::get_VendorAddress).Get(), &IAddress::get_City).Get(), u"Middlefield");
  // Day 37690 of the automation date count, which is written as 2003-03-10.
  ASSERT_EQ(Get(add.Get(), &IPurchaseOrderAdd::get_ExpectedDate)->SetValue(37690.0), S_OK);
  auto group = Get(Appended(Get(add.Get(), &IPurchaseOrderAdd::get_ORPurchaseOrderLineAddList).Get()).Get(),
                   &IORPurchaseOrderLineAdd::get_PurchaseOrderLineGroupAdd);
  SetRef(Get(group.Get(), &IPurchaseOrderLineGroupAdd::get_ItemGroupRef).Get(), u"Deck Kit");
  ComPtr<IPurchaseOrderQuery> query;
  ASSERT_EQ(set->AppendPurchaseOrderQueryRq(query.GetAddressOf()), S_OK);
  // A false value counts as set: it is written as 0 and not left out.
  ASSERT_EQ(Get(query.Get(), &IPurchaseOrderQuery::get_IncludeLineItems)->SetValue(VARIANT_FALSE), S_OK);

  const Verdict v = VerifySet(set.Get());
  EXPECT_TRUE(v.ok) << v.text;
  // Request numbers start at 0 and follow the order of the Append calls, so the addition is 0 and
  // the query 1. The vendor and the transaction date were never set and leave no trace.
  EXPECT_EQ(RequestLines(set.Get()),
            "<PurchaseOrderAddRq requestID = \"0\">\r\n<PurchaseOrderAdd>\r\n"
            "<VendorAddress>\r\n<City>Middlefield</City>\r\n</VendorAddress>\r\n"
            "<ShipAddress>\r\n<City>Bayshore</City>\r\n</ShipAddress>\r\n"
            "<ExpectedDate>2003-03-10</ExpectedDate>\r\n"
            "<PurchaseOrderLineGroupAdd>\r\n<ItemGroupRef>\r\n<FullName>Deck Kit</FullName>\r\n</ItemGroupRef>\r\n"
            "</PurchaseOrderLineGroupAdd>\r\n</PurchaseOrderAdd>\r\n</PurchaseOrderAddRq>\r\n"
            "<PurchaseOrderQueryRq requestID = \"1\">\r\n<IncludeLineItems>0</IncludeLineItems>\r\n"
            "</PurchaseOrderQueryRq>\r\n");
}

// ---- records --------------------------------------------------------------------------------------

const char kOrderRet[] =
    "<PurchaseOrderRet>\r\n<TxnID>A-1046505600</TxnID>\r\n<TimeCreated>2003-03-01T09:00:00</TimeCreated>\r\n"
    "<TimeModified>2003-03-01T09:00:00</TimeModified>\r\n<EditSequence>1046505600</EditSequence>\r\n"
    "<TxnNumber>10</TxnNumber>\r\n<VendorRef>\r\n<FullName>Timberloft Lumber</FullName>\r\n</VendorRef>\r\n"
    "<TxnDate>2003-03-01</TxnDate>\r\n<VendorAddress>\r\n<City>Middlefield</City>\r\n</VendorAddress>\r\n"
    "<TotalAmount>410.00</TotalAmount>\r\n"
    "<PurchaseOrderLineGroupRet>\r\n<ItemGroupRef>\r\n<FullName>Deck Kit</FullName>\r\n</ItemGroupRef>\r\n"
    "<IsPrintItemsInGroup>0</IsPrintItemsInGroup>\r\n<TotalAmount>350.00</TotalAmount>\r\n"
    "<PurchaseOrderLineRet>\r\n<TxnLineID>A-1</TxnLineID>\r\n<Amount>300.00</Amount>\r\n</PurchaseOrderLineRet>\r\n"
    "<PurchaseOrderLineRet>\r\n<TxnLineID>A-2</TxnLineID>\r\n<Amount>50.00</Amount>\r\n</PurchaseOrderLineRet>\r\n"
    "</PurchaseOrderLineGroupRet>\r\n"
    "<PurchaseOrderLineRet>\r\n<TxnLineID>A-3</TxnLineID>\r\n<ItemRef>\r\n<FullName>Lumber:Decking</FullName>\r\n"
    "</ItemRef>\r\n<Quantity>5</Quantity>\r\n<Rate>12.00</Rate>\r\n<Amount>60.00</Amount>\r\n"
    "<ReceivedQuantity>3</ReceivedQuantity>\r\n</PurchaseOrderLineRet>\r\n"
    "</PurchaseOrderRet>\r\n";

// Reads kOrderRet as the answer to a query and checks how its flat run of line elements is sorted
// into choices and nested lists.
TEST(PurchaseOrderRet, GroupLinesHoldTheirItemLinesAndEachChoiceReportsItsKind) {
  const Parsed p = ParseResponses(Answer("PurchaseOrderQueryRs", kOrderRet), 1, 1);
  ASSERT_EQ(p.hr, S_OK) << p.error;
  // A query's detail is a list of orders, even when it holds one. The answer to an addition, used
  // in LineReadAt, has the order itself as its detail.
  auto orders = DetailAt<IPurchaseOrderRetList>(p.set.Get(), 0);
  ASSERT_EQ(CountOf(orders.Get()), 1);
  auto order = ElementAt(orders.Get(), 0);
  EXPECT_EQ(TextOf(Get(Get(order.Get(), &IPurchaseOrderRet::get_VendorAddress).Get(), &IAddress::get_City).Get()),
            "Middlefield");
  auto lines = Get(order.Get(), &IPurchaseOrderRet::get_ORPurchaseOrderLineRetList);
  // The record has three PurchaseOrderLineRet elements, but two of them lie inside the group and
  // belong to its own list. At the top there remain the group and one item line, in document
  // order.
  ASSERT_EQ(CountOf(lines.Get()), 2);
  EXPECT_EQ(OrTypeOf<ENORPurchaseOrderLineRet>(ElementAt(lines.Get(), 0).Get()), orpolrPurchaseOrderLineGroupRet);
  EXPECT_EQ(OrTypeOf<ENORPurchaseOrderLineRet>(ElementAt(lines.Get(), 1).Get()), orpolrPurchaseOrderLineRet);
  auto group = Get(ElementAt(lines.Get(), 0).Get(), &IORPurchaseOrderLineRet::get_PurchaseOrderLineGroupRet);
  auto group_lines = Get(group.Get(), &IPurchaseOrderLineGroupRet::get_PurchaseOrderLineRetList);
  ASSERT_EQ(CountOf(group_lines.Get()), 2);
  // A list that came from a response cannot be extended by the client.
  EXPECT_TRUE(AppendsNothing(group_lines.Get()));
  auto line = Get(ElementAt(lines.Get(), 1).Get(), &IORPurchaseOrderLineRet::get_PurchaseOrderLineRet);
  // The record holds a bare Rate element; the reader has to place it in the line's rate choice and
  // mark which alternative it was.
  EXPECT_EQ(OrTypeOf<ENORRate>(Get(line.Get(), &IPurchaseOrderLineRet::get_ORRate).Get()), orrRate);
}

// The item line of kOrderRet as a client reads it at major.minor: through the session manager
// where it reads that version, else (2.0) fed to a line made as the reader makes it.
ComPtr<IPurchaseOrderLineRet> LineReadAt(const VersionPair& version) {
  if (version.major_version == 2) {
    // Only the two quantities that the test reads are fed in, with the same values as in
    // kOrderRet: 5 ordered and 3 received.
    auto line = Make<CPurchaseOrderLineRet, IPurchaseOrderLineRet>(false, &version);
    Element(Reader(line.Get()), "Quantity", "5");
    Element(Reader(line.Get()), "ReceivedQuantity", "3");
    return line;
  }
  const Parsed p = ParseResponses(Answer("PurchaseOrderAddRs", kOrderRet), version.major_version, version.minor_version);
  // A non-fatal check, because GoogleTest's fatal assertions can only be used in functions
  // returning void. The tests on the next lines then keep a failed parse from being dereferenced.
  EXPECT_EQ(p.hr, S_OK) << p.error;
  auto order = p.set ? DetailAt<IPurchaseOrderRet>(p.set.Get(), 0) : nullptr;
  // The empty pointer is caught by the caller's ASSERT_TRUE, which ends the test there.
  if (!order) return {};
  // Index 1 is the item line; index 0 is the group, whose lines have no received quantity.
  return Get(ElementAt(Get(order.Get(), &IPurchaseOrderRet::get_ORPurchaseOrderLineRetList).Get(), 1).Get(),
             &IORPurchaseOrderLineRet::get_PurchaseOrderLineRet);
}

// At 1.0 the same record parses without error although it contains ReceivedQuantity, and the
// refusal comes only from the getter.
TEST(PurchaseOrderRet, TheReceivedQuantityIsReadAlwaysButHandedOutFromVersion11) {
  const struct {
    VersionPair version;
    HRESULT expected;
  } cases[] = {{{1, 0}, KV_E_NOT_IN_VERSION}, {{1, 1}, S_OK}, {{2, 0}, S_OK}};
  for (const auto& c : cases) {
    // Shows the version as one number: 10, 11 or 20.
    SCOPED_TRACE(c.version.major_version * 10 + c.version.minor_version);
    auto line = LineReadAt(c.version);
    ASSERT_TRUE(line);
    // Clears the thread's error information, so that a description left by an earlier call is not
    // taken for one set by the getter.
    SetErrorInfo(0, nullptr);
    // Starts as a code that no case expects, so a helper that never stored its result would be
    // noticed.
    HRESULT hr = E_FAIL;
    auto received = GatedGet(line.Get(), &IPurchaseOrderLineRet::get_ReceivedQuantity, &hr);
    EXPECT_EQ(hr, c.expected);
    if (FAILED(hr)) {
      EXPECT_TRUE(kvcom::TakeErrorDescription().empty()) << "the refusal sets no error information";
    } else {
      ASSERT_TRUE(received);
      double quantity = 0;
      ASSERT_EQ(received->GetValue(&quantity), S_OK);
      EXPECT_EQ(quantity, 3.0);
    }
    // The line's other getters answer at every version.
    double quantity = 0;
    ASSERT_EQ(Get(line.Get(), &IPurchaseOrderLineRet::get_Quantity)->GetValue(&quantity), S_OK);
    EXPECT_EQ(quantity, 5.0);
  }
}

// The record is sound up to SalesTaxCodeRef, which is not a child of a purchase order line. That
// one element is enough to fail the parse, and the error names both the line and the element.
TEST(PurchaseOrderRet, AnElementOfAnotherFamilyFailsTheWholeParse) {
  const std::string record =
      "<PurchaseOrderRet>\r\n<PurchaseOrderLineRet>\r\n<TxnLineID>A-3</TxnLineID>\r\n"
      "<SalesTaxCodeRef>\r\n<FullName>Tax</FullName>\r\n</SalesTaxCodeRef>\r\n</PurchaseOrderLineRet>\r\n"
      "</PurchaseOrderRet>\r\n";
  EXPECT_EQ(ParseFailureOf("PurchaseOrderAddRs", record),
            ParseError(UnexpectedAggregate("PurchaseOrderLineRet", "SalesTaxCodeRef")));
}

}  // namespace
