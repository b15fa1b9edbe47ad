// The item query: the request written and verified, and its answer, one list of OR records
// that each hold the record of one item in the element of its own kind.
#include <gtest/gtest.h>

#include <cstring>

#include "kvfc1/errors.h"
#include "kvfc1/response_registry.h"
#include "lists_testing.h"

namespace {

using kvcom::ComPtr;
using namespace kvfc1;
using namespace kvfc1_lists_test;

// Feeds records of different item kinds into the answer object for ItemQueryRs and reads them back
// through a list whose entries are choices. The fixture makes a new answer for each of its tests
// and holds it twice: detail takes the parsed input, and list is the typed view of the same
// object. Each record element adds one entry, and the entry's ortype tells which getter gives the
// record. The last test goes the other way and checks the text and verification of the query
// itself.
const VersionPair kV10{1, 0};

// The alternatives in their fixed order: ortype is the position.
const char* const kAlternatives[] = {"ItemServiceRet",  "ItemNonInventoryRet", "ItemOtherChargeRet", "ItemInventoryRet",
                                     "ItemSubtotalRet", "ItemDiscountRet",     "ItemPaymentRet",     "ItemSalesTaxRet",
                                     "ItemSalesTaxGroupRet", "ItemGroupRet"};

// detail and list refer to one object, so what Record feeds in through detail is visible at once
// to Count and At through list.
struct ItemQueryAnswer : testing::Test {
  // The ASSERT lines matter here: gtest does not run the test body after a fatal failure in SetUp,
  // so the tests can use detail and list without checking them.
  void SetUp() override {
    IKVBase* raw = nullptr;
    bool is_list = false;
    ASSERT_TRUE(CreateDetailObject(Tag("ItemQueryRs"), &raw, &is_list, &kV10));
    detail = kvcom::Adopt(raw);
    EXPECT_TRUE(is_list);
    ASSERT_EQ(detail.As(&list), S_OK);
  }
  // Feeds the start of one record element and returns the parser for its content. An unknown tag
  // throws out of this call, which the failure test relies on.
  SAXParseable* Record(const char* tag) { return Reader(detail.Get())->HandleAggregate(Tag(tag)); }
  LONG Count() {
    LONG count = -1;
    EXPECT_EQ(list->Count(&count), S_OK);
    return count;
  }
  // A failing index is recorded without stopping the test.
  ComPtr<IORItemRet> At(LONG index) {
    ComPtr<IORItemRet> item;
    EXPECT_EQ(list->GetAt(index, item.GetAddressOf()), S_OK);
    return item;
  }
  static ENORItemRet Which(IORItemRet* item) {
    // Starts at -2, outside the positions 0 to 9, so a getter that returned S_OK without writing
    // its result would be noticed.
    ENORItemRet out = static_cast<ENORItemRet>(-2);
    EXPECT_EQ(item->get_ortype(&out), S_OK);
    return out;
  }

  ComPtr<IKVBase> detail;
  ComPtr<IORItemRetList> list;
};

TEST_F(ItemQueryAnswer, OneListOfChoicesWithNestedChoicesInside) {
  SAXParseable* service = Record("ItemServiceRet");
  ASSERT_NE(service, nullptr);
  Element(service, "Name", "Direct Labor");
  SAXParseable* sales = service->HandleAggregate(Tag("SalesOrPurchase"));
  ASSERT_NE(sales, nullptr);
  // Price is fed straight into SalesOrPurchase; ORPrice is a level of the object model and has no
  // element in the document.
  Element(sales, "Price", "45.00");
  Element(sales->HandleAggregate(Tag("AccountRef")), "FullName", "Construction Income");
  SAXParseable* inventory = Record("ItemInventoryRet");
  ASSERT_NE(inventory, nullptr);
  Element(inventory, "Name", "Rose Bush");
  Element(inventory, "QuantityOnHand", "40");
  // A second service record must become a third entry. It neither joins the first one nor is
  // grouped with it.
  Element(Record("ItemServiceRet"), "Name", "Design");

  ASSERT_EQ(Count(), 3);
  auto first = At(0), second = At(1), third = At(2);
  EXPECT_EQ(Which(first.Get()), orirItemServiceRet);
  EXPECT_EQ(Which(second.Get()), orirItemInventoryRet);
  EXPECT_EQ(Which(third.Get()), orirItemServiceRet);

  // Every level names its own alternative: item kind > ORSalesPurchase > ORPrice.
  auto record = Get(first.Get(), &IORItemRet::get_ItemServiceRet);
  ASSERT_TRUE(record);
  auto choice = Get(record.Get(), &IItemServiceRet::get_ORSalesPurchase);
  ENORSalesPurchase sales_type = orspNA;
  ASSERT_EQ(choice->get_ortype(&sales_type), S_OK);
  EXPECT_EQ(sales_type, orspSalesOrPurchase);
  auto price = Get(Get(choice.Get(), &IORSalesPurchase::get_SalesOrPurchase).Get(), &ISalesOrPurchase::get_ORPrice);
  ENORPrice price_type = orpNA;
  ASSERT_EQ(price->get_ortype(&price_type), S_OK);
  EXPECT_EQ(price_type, orpPrice);
  double value = 0;
  ASSERT_EQ(Get(price.Get(), &IORPrice::get_Price)->GetValue(&value), S_OK);
  EXPECT_DOUBLE_EQ(value, 45.0);

  // Only the alternative read is there.
  EXPECT_TRUE(Get(second.Get(), &IORItemRet::get_ItemInventoryRet));
  // Asking an entry for a kind it does not hold gives null, so ortype or a null test has to come
  // before use.
  EXPECT_FALSE(Get(second.Get(), &IORItemRet::get_ItemServiceRet));
  EXPECT_EQ(TextOf(Get(Get(second.Get(), &IORItemRet::get_ItemInventoryRet).Get(), &IItemInventoryRet::get_Name).Get()),
            "Rose Bush");
  EXPECT_EQ(TextOf(Get(Get(third.Get(), &IORItemRet::get_ItemServiceRet).Get(), &IItemServiceRet::get_Name).Get()),
            "Design");
  EXPECT_EQ(TypeOfObject(list.Get()).name, "ORItemRetList");
  EXPECT_EQ(TypeOfObject(list.Get()).value, 430);
  EXPECT_EQ(TypeOfObject(first.Get()).name, "ORItemRet");
}

TEST_F(ItemQueryAnswer, EveryKindIsTheAlternativeAtItsFixedPosition) {
  // In reverse, so that the list's order follows the document and not the alternatives'.
  for (int i = 9; i >= 0; --i) ASSERT_NE(Record(kAlternatives[i]), nullptr) << kAlternatives[i];
  ASSERT_EQ(Count(), 10);
  // The records were fed from position 9 down to 0, so entry k holds kind 9 - k: entry 0 is
  // ItemGroupRet with ortype 9, and entry 9 is ItemServiceRet with ortype 0.
  for (LONG k = 0; k < 10; ++k) {
    const int expected = 9 - static_cast<int>(k);
    const char* kind = kAlternatives[expected];
    SCOPED_TRACE(kind);
    auto item = At(k);
    EXPECT_EQ(Which(item.Get()), static_cast<ENORItemRet>(expected));
    // Late-bound: the getter named as the kind gives the record; the others give nothing.
    Late late{item.Get()};
    // Each entry is asked for all ten names. A kind that is not held still answers S_OK, with no
    // object, so the result code alone does not show presence. The names are plain ASCII, which is
    // why widening them character by character is enough.
    for (const char* other : kAlternatives) {
      ComPtr<IDispatch> record = late.Object(std::u16string(other, other + std::strlen(other)));
      EXPECT_EQ(late.hr, S_OK);
      EXPECT_EQ(static_cast<bool>(record), std::strcmp(other, kind) == 0) << other;
    }
    kvcom::Variant which = late.Get(u"ortype");
    EXPECT_EQ(which->lVal, expected);
    ComPtr<IDispatch> record = late.Object(std::u16string(kind, kind + std::strlen(kind)));
    ASSERT_TRUE(record);
    // The late-bound result is a bare IDispatch; asking it for IKVBase allows its type name to be
    // compared with the kind.
    ComPtr<IKVBase> base;
    ASSERT_EQ(record.As(&base), S_OK);
    EXPECT_EQ(TypeOfObject(base.Get()).name, kind);
  }
}

// Failures on the list carry the name of the choice, ORItemRet, and not the name of the list
// class. Payroll items are refused just like customers, since neither is among the ten kinds.
TEST_F(ItemQueryAnswer, RecordsOfOtherListsAndSimpleElementsFailWithTheChoicesName) {
  EXPECT_EQ(Thrown([&] { Record("CustomerRet"); }), UnexpectedAggregate("ORItemRet", "CustomerRet"));
  EXPECT_EQ(Thrown([&] { Record("PayrollItemWageRet"); }), UnexpectedAggregate("ORItemRet", "PayrollItemWageRet"));
  EXPECT_EQ(Thrown([&] { Element(Reader(detail.Get()), "Name", "x"); }), UnexpectedElement("ORItemRet", "Name", "x"));
  // The OR choice's own name is no element of the document either.
  EXPECT_EQ(Thrown([&] { Record("ORItemRet"); }), UnexpectedAggregate("ORItemRet", "ORItemRet"));
}

TEST_F(ItemQueryAnswer, AppendOnTheAnswerAddsNothing) {
  ASSERT_NE(Record("ItemGroupRet"), nullptr);
  // Starts from a non-null pointer that is never followed, so the null afterwards shows that
  // Append wrote it.
  IORItemRet* none = reinterpret_cast<IORItemRet*>(this);
  EXPECT_EQ(list->Append(&none), S_OK);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(Count(), 1);
  ComPtr<IORItemRet> beyond;
  // With one entry, index 1 is the first beyond the end and must be refused.
  EXPECT_EQ(list->GetAt(1, beyond.GetAddressOf()), KV_E_OUT_OF_RANGE);
}

TEST(ItemQuery, WritesOnlyTheContentOfItsChoice) {
  auto query = Make<CItemQuery, IItemQuery>(true, &kV10);
  EXPECT_EQ(Written(query.Get(), "ItemQueryRq"), "<ItemQueryRq>\r\n</ItemQueryRq>\r\n");
  EXPECT_TRUE(VerifyOf(query.Get()).ok);
  auto choice = Get(query.Get(), &IItemQuery::get_ORListQuery);
  auto names = Get(choice.Get(), &IORListQuery::get_FullNameList);
  // Each name becomes its own FullName element, in the order added, directly in the request and
  // with nothing written for the choice.
  ASSERT_EQ(names->Add(kvcom::Bstr(u"Rose Bush")), S_OK);
  ASSERT_EQ(names->Add(kvcom::Bstr(u"County & City")), S_OK);
  EXPECT_TRUE(VerifyOf(query.Get()).ok);
  EXPECT_EQ(Written(query.Get(), "ItemQueryRq"),
            "<ItemQueryRq>\r\n<FullName>Rose Bush</FullName>\r\n<FullName>County &amp; City</FullName>\r\n"
            "</ItemQueryRq>\r\n");
  // Adding an ID while names are still held fills a second alternative, so a query that was valid
  // a moment ago now fails. The names would have to go before IDs can be used.
  ASSERT_EQ(Get(choice.Get(), &IORListQuery::get_ListIDList)->Add(kvcom::Bstr(u"5D0000-1041843692")), S_OK);
  const Verdict v = VerifyOf(query.Get());
  EXPECT_FALSE(v.ok);
  EXPECT_EQ(v.text, "ORListQuery:\r\nOR object has multiple values\r\nEnd of ORListQuery\r\n");
}

}  // namespace
