// Group and inventory items: the group's lines (one class and list for requests and records
// alike) as they are appended, verified, written and read; the inventory item's three required
// accounts and the children that only its addition or only its record has.
#include <gtest/gtest.h>

#include "kvfc1/errors.h"
#include "kvfc1/response_registry.h"
#include "lists_testing.h"

namespace {

using kvcom::ComPtr;
using namespace kvfc1;
using namespace kvfc1_lists_test;

// Objects under test are created with the address of this constant; at namespace scope it outlives
// them.
const VersionPair kV10{1, 0};

// Appends a line and returns an owning pointer to the same object that the list holds, so values
// set through it show up when the parent is verified or written. Use it on request lists only: a
// record's list answers Append with success and null, which this helper reports as a failure.
ComPtr<IItemGroupLine> AppendLine(IItemGroupLineList* lines) {
  IItemGroupLine* raw = nullptr;
  EXPECT_EQ(lines->Append(&raw), S_OK);
  EXPECT_NE(raw, nullptr);
  return kvcom::Adopt(raw);
}

// Starts at -1 so that a Count which writes nothing is not read as an empty list.
LONG CountOf(IItemGroupLineList* lines) {
  LONG count = -1;
  EXPECT_EQ(lines->Count(&count), S_OK);
  return count;
}

// A null field records a failure and gives -1, so the caller's comparison fails too instead of the
// test crashing.
double QuantityOf(IKVQuanType* value) {
  double out = -1;
  EXPECT_NE(value, nullptr);
  if (value) {
    EXPECT_EQ(value->GetValue(&out), S_OK);
  }
  return out;
}

// ---- group items -----------------------------------------------------------------------------------

TEST(ItemGroupAdd, LinesAreVerifiedEachAsRequired) {
  // The first argument of Make is true for the request objects in these tests and false for
  // records that are filled by a reader.
  auto add = Make<CItemGroupAdd, IItemGroupAdd>(true, &kV10);
  SetText(Get(add.Get(), &IItemGroupAdd::get_Name).Get(), u"Rose Bed Package");
  // A group without any line is valid. The rule checked below applies to lines that have been
  // appended, not to the presence of lines.
  EXPECT_TRUE(VerifyOf(add.Get()).ok);
  EXPECT_EQ(Written(add.Get(), "ItemGroupAddRq"),
            "<ItemGroupAddRq>\r\n<ItemGroupAdd>\r\n<Name>Rose Bed Package</Name>\r\n</ItemGroupAdd>\r\n</ItemGroupAddRq>\r\n");

  auto lines = Get(add.Get(), &IItemGroupAdd::get_ItemGroupLineList);
  ASSERT_TRUE(lines);
  auto first = AppendLine(lines.Get());
  auto second = AppendLine(lines.Get());
  EXPECT_EQ(CountOf(lines.Get()), 2);
  // The second line gets a quantity and no item, while the first stays empty. This separates the
  // two cases: a quantity alone is enough to make a line count as filled.
  ASSERT_EQ(Get(second.Get(), &IItemGroupLine::get_Quantity)->SetValue(2), S_OK);
  // The list's wrapper: the tag name with "List", the finding under the line's index.
  const std::string first_empty =
      "ItemGroupLineList:\r\nelement(0) - Required object is empty\r\nEnd of ItemGroupLineList\r\n";
  Verdict v = VerifyOf(add.Get());
  EXPECT_FALSE(v.ok);
  // Only element(0) is reported; the line holding just a quantity passes.
  EXPECT_EQ(v.text, first_empty);
  // A reference merely fetched holds nothing yet.
  auto item = Get(first.Get(), &IItemGroupLine::get_ItemRef);
  // Getting the reference creates or exposes an object but sets no value, so the text of the
  // finding must be the same as before.
  v = VerifyOf(add.Get());
  EXPECT_FALSE(v.ok);
  EXPECT_EQ(v.text, first_empty);
  // One name inside the reference fills the reference, and through it the line, so the whole
  // addition now verifies.
  SetText(Get(item.Get(), &IKVBaseRef::get_FullName).Get(), u"Rose Bush");
  v = VerifyOf(add.Get());
  EXPECT_TRUE(v.ok) << v.text;

  ASSERT_EQ(Get(add.Get(), &IItemGroupAdd::get_IsPrintItemsInGroup)->SetValue(VARIANT_TRUE), S_OK);
  // The flag is written as 1, though the record test below feeds it in as "true". The lines follow
  // each other directly, without an element for the list; ItemGroupLineList exists only in the
  // object model and in verification texts.
  EXPECT_EQ(Written(add.Get()),
            "<ItemGroupAdd>\r\n<Name>Rose Bed Package</Name>\r\n<IsPrintItemsInGroup>1</IsPrintItemsInGroup>\r\n"
            "<ItemGroupLine>\r\n<ItemRef>\r\n<FullName>Rose Bush</FullName>\r\n</ItemRef>\r\n</ItemGroupLine>\r\n"
            "<ItemGroupLine>\r\n<Quantity>2</Quantity>\r\n</ItemGroupLine>\r\n"
            "</ItemGroupAdd>\r\n");
  // The line's reference takes an account-length name.
  auto name = Get(item.Get(), &IKVBaseRef::get_FullName);
  // The limit is tested from both sides: 159 characters are accepted and 160 are refused when the
  // value is set, before any verification.
  EXPECT_EQ(name->SetValue(kvcom::Bstr(std::u16string(159, u'i'))), S_OK);
  EXPECT_EQ(name->SetValue(kvcom::Bstr(std::u16string(160, u'i'))), KV_E_TOO_LONG);
}

// The line is filled in before the identity fields, yet those come first in the output, so the
// written order does not depend on the order of the calls.
TEST(ItemGroupMod, IdentityFirstThenTheLines) {
  auto mod = Make<CItemGroupMod, IItemGroupMod>(true, &kV10);
  // The list pointer is a temporary that is released at the end of this statement. The line
  // remains part of the modification, as the written text shows.
  auto line = AppendLine(Get(mod.Get(), &IItemGroupMod::get_ItemGroupLineList).Get());
  ASSERT_EQ(Get(Get(line.Get(), &IItemGroupLine::get_ItemRef).Get(), &IKVBaseRef::get_ListID)
                ->SetValue(kvcom::Bstr(u"580000-1041843687")),
            S_OK);
  // Both missing fields are reported in one pass. The line is already filled and adds nothing to
  // the text.
  EXPECT_EQ(VerifyOf(mod.Get()).text, "ListID: required field is missing\r\nEditSequence: required field is missing\r\n");
  ASSERT_EQ(Get(mod.Get(), &IItemGroupMod::get_ListID)->SetValue(kvcom::Bstr(u"670000-1041843702")), S_OK);
  SetText(Get(mod.Get(), &IItemGroupMod::get_EditSequence).Get(), u"1041843702");
  EXPECT_TRUE(VerifyOf(mod.Get()).ok);
  EXPECT_EQ(Written(mod.Get(), "ItemGroupModRq"),
            "<ItemGroupModRq>\r\n<ItemGroupMod>\r\n<ListID>670000-1041843702</ListID>\r\n"
            "<EditSequence>1041843702</EditSequence>\r\n"
            "<ItemGroupLine>\r\n<ItemRef>\r\n<ListID>580000-1041843687</ListID>\r\n</ItemRef>\r\n</ItemGroupLine>\r\n"
            "</ItemGroupMod>\r\n</ItemGroupModRq>\r\n");
}

// Drives the record's reader by hand, in the way a parser would: an aggregate returns the object
// that takes its children, and plain elements are given to that object.
TEST(ItemGroupRet, EachLineElementAppendsALineInDocumentOrder) {
  IKVBase* raw = nullptr;
  // Starts as true, the opposite of the expected answer, so the check below proves that the call
  // wrote it. An addition is answered with one record, not a list.
  bool is_list = true;
  ASSERT_TRUE(CreateDetailObject(Tag("ItemGroupAddRs"), &raw, &is_list, &kV10));
  ComPtr<IKVBase> detail = kvcom::Adopt(raw);
  EXPECT_FALSE(is_list);
  ComPtr<IItemGroupRet> record;
  ASSERT_EQ(detail.As(&record), S_OK);
  // This is the reading side of the same object, so what it takes in is visible through the
  // record's getters.
  SAXParseable* reader = Reader(record.Get());
  Element(reader, "Name", "Rose Bed Package");
  Element(reader, "IsPrintItemsInGroup", "true");
  const char* items[] = {"Rose Bush", "Mulch", "Direct Labor"};
  for (int i = 0; i < 3; ++i) {
    // Each call with this tag appends a new line and returns it, so the elements that follow
    // belong to that line until the next call.
    SAXParseable* line = reader->HandleAggregate(Tag("ItemGroupLine"));
    ASSERT_NE(line, nullptr);
    Element(line->HandleAggregate(Tag("ItemRef")), "FullName", items[i]);
    // Gives the quantities 6, 4 and 2, a different one for each line, so that swapped lines would
    // be noticed when the same formula is checked below.
    Element(line, "Quantity", std::to_string(6 - 2 * i));
  }
  auto lines = Get(record.Get(), &IItemGroupRet::get_ItemGroupLineList);
  ASSERT_TRUE(lines);
  ASSERT_EQ(CountOf(lines.Get()), 3);
  for (LONG i = 0; i < 3; ++i) {
    ComPtr<IItemGroupLine> line;
    ASSERT_EQ(lines->GetAt(i, line.GetAddressOf()), S_OK);
    EXPECT_EQ(TextOf(Get(Get(line.Get(), &IItemGroupLine::get_ItemRef).Get(), &IKVBaseRef::get_FullName).Get()), items[i]);
    EXPECT_DOUBLE_EQ(QuantityOf(Get(line.Get(), &IItemGroupLine::get_Quantity).Get()), 6.0 - 2 * i);
  }
  VARIANT_BOOL print = VARIANT_FALSE;
  ASSERT_EQ(Get(record.Get(), &IItemGroupRet::get_IsPrintItemsInGroup)->GetValue(&print), S_OK);
  EXPECT_EQ(print, VARIANT_TRUE);
  // The record's list is read-only: Append adds nothing.
  IItemGroupLine* none = reinterpret_cast<IItemGroupLine*>(&print);
  // The output pointer was set to a non-null value beforehand and is never dereferenced. Its
  // turning null proves that Append cleared it. The call still returns S_OK, so callers must check
  // the pointer and not just the result code.
  EXPECT_EQ(lines->Append(&none), S_OK);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(CountOf(lines.Get()), 3);
  // A line holds an item reference and a quantity, nothing else.
  ComPtr<IItemGroupLine> first;
  ASSERT_EQ(lines->GetAt(0, first.GetAddressOf()), S_OK);
  EXPECT_EQ(Thrown([&] { Element(Reader(first.Get()), "Name", "x"); }), UnexpectedElement("ItemGroupLine", "Name", "x"));
}

// A record that read no lines has no list at all, unlike a new addition, whose getter gives a
// usable list at once. Callers must check for null before counting.
TEST(ItemGroupRet, NoLinesNoList) {
  auto record = Make<CItemGroupRet, IItemGroupRet>(false, &kV10);
  Element(Reader(record.Get()), "Name", "Empty Package");
  EXPECT_FALSE(Get(record.Get(), &IItemGroupRet::get_ItemGroupLineList));
  // A group item has no full name, parent or sublevel.
  for (const char* name : {"FullName", "Sublevel"}) {
    // Refused names are thrown as errors, not skipped, so a field that a record does not know
    // stops the reading.
    EXPECT_EQ(Thrown([&] { Element(Reader(record.Get()), name, "1"); }), UnexpectedElement("ItemGroupRet", name, "1"));
  }
  // ParentRef has children of its own and is therefore offered as an aggregate, which has its own
  // error text.
  EXPECT_EQ(Thrown([&] { Reader(record.Get())->HandleAggregate(Tag("ParentRef")); }),
            UnexpectedAggregate("ItemGroupRet", "ParentRef"));
}

// ---- inventory items -------------------------------------------------------------------------------

TEST(ItemInventoryAdd, TheThreeAccountsAreRequiredInTableOrder) {
  auto add = Make<CItemInventoryAdd, IItemInventoryAdd>(true, &kV10);
  SetText(Get(add.Get(), &IItemInventoryAdd::get_Name).Get(), u"Rose Bush");
  Verdict v = VerifyOf(add.Get());
  EXPECT_FALSE(v.ok);
  // Verification goes on after the first finding and lists the three accounts in the order in
  // which they are written, not in the order a caller might fill them.
  EXPECT_EQ(v.text,
            "IncomeAccountRef: required field is missing\r\n"
            "COGSAccountRef: required field is missing\r\n"
            "AssetAccountRef: required field is missing\r\n");

  // Filled out of order; written in table order, quantities and value on hand included.
  ASSERT_EQ(Get(add.Get(), &IItemInventoryAdd::get_QuantityOnHand)->SetValue(40), S_OK);
  SetText(Get(Get(add.Get(), &IItemInventoryAdd::get_AssetAccountRef).Get(), &IKVBaseRef::get_FullName).Get(),
          u"Inventory Asset");
  SetText(Get(Get(add.Get(), &IItemInventoryAdd::get_COGSAccountRef).Get(), &IKVBaseRef::get_FullName).Get(),
          u"Cost of Goods Sold");
  SetText(Get(Get(add.Get(), &IItemInventoryAdd::get_IncomeAccountRef).Get(), &IKVBaseRef::get_FullName).Get(),
          u"Construction Income");
  // Money values get two decimals, so 18.5 becomes 18.50 and 360 becomes 360.00, while the
  // quantity of 40 stays as it is.
  ASSERT_EQ(Get(add.Get(), &IItemInventoryAdd::get_SalesPrice)->SetValue(18.5), S_OK);
  ASSERT_EQ(Get(add.Get(), &IItemInventoryAdd::get_TotalValue)->SetValue(360), S_OK);
  v = VerifyOf(add.Get());
  EXPECT_TRUE(v.ok) << v.text;
  EXPECT_EQ(Written(add.Get()),
            "<ItemInventoryAdd>\r\n<Name>Rose Bush</Name>\r\n<SalesPrice>18.50</SalesPrice>\r\n"
            "<IncomeAccountRef>\r\n<FullName>Construction Income</FullName>\r\n</IncomeAccountRef>\r\n"
            "<COGSAccountRef>\r\n<FullName>Cost of Goods Sold</FullName>\r\n</COGSAccountRef>\r\n"
            "<AssetAccountRef>\r\n<FullName>Inventory Asset</FullName>\r\n</AssetAccountRef>\r\n"
            "<QuantityOnHand>40</QuantityOnHand>\r\n<TotalValue>360.00</TotalValue>\r\n"
            "</ItemInventoryAdd>\r\n");
}

// A required account can fail in two ways. One that was never touched is a missing field; one that
// was fetched and then emptied is an empty object, with a different text.
TEST(ItemInventoryAdd, AnAccountWithoutIdentityFailsAsAReference) {
  auto add = Make<CItemInventoryAdd, IItemInventoryAdd>(true, &kV10);
  SetText(Get(add.Get(), &IItemInventoryAdd::get_Name).Get(), u"Rose Bush");
  // The three getters share one signature, so a single list of member pointers can fill each
  // account in turn.
  for (auto getter : {&IItemInventoryAdd::get_IncomeAccountRef, &IItemInventoryAdd::get_COGSAccountRef,
                      &IItemInventoryAdd::get_AssetAccountRef}) {
    SetText(Get(Get(add.Get(), getter).Get(), &IKVBaseRef::get_FullName).Get(), u"Account");
  }
  // Confirms a valid starting point, so that the finding below can come only from the value
  // removed next.
  ASSERT_TRUE(VerifyOf(add.Get()).ok);
  // Unset clears the name but leaves the reference object in place, and that is why verification
  // enters it and reports it as empty.
  ASSERT_EQ(Get(Get(add.Get(), &IItemInventoryAdd::get_COGSAccountRef).Get(), &IKVBaseRef::get_FullName)->Unset(), S_OK);
  const Verdict v = VerifyOf(add.Get());
  EXPECT_FALSE(v.ok);
  EXPECT_EQ(v.text, "COGSAccountRef:\r\nRequired object is empty\r\nEnd of COGSAccountRef\r\n");
}

// Apart from the identity fields nothing is required here, including the three accounts that an
// addition must have. Members that were not set leave no trace in the output.
TEST(ItemInventoryMod, AllOptionalAndNothingOnHand) {
  auto mod = Make<CItemInventoryMod, IItemInventoryMod>(true, &kV10);
  ASSERT_EQ(Get(mod.Get(), &IItemInventoryMod::get_ListID)->SetValue(kvcom::Bstr(u"5D0000-1041843692")), S_OK);
  SetText(Get(mod.Get(), &IItemInventoryMod::get_EditSequence).Get(), u"1041843692");
  ASSERT_EQ(Get(mod.Get(), &IItemInventoryMod::get_ReorderPoint)->SetValue(12), S_OK);
  EXPECT_TRUE(VerifyOf(mod.Get()).ok);
  EXPECT_EQ(Written(mod.Get()),
            "<ItemInventoryMod>\r\n<ListID>5D0000-1041843692</ListID>\r\n<EditSequence>1041843692</EditSequence>\r\n"
            "<ReorderPoint>12</ReorderPoint>\r\n</ItemInventoryMod>\r\n");
  // Quantity and value on hand are given only when the item is added: the last member is ReorderPoint.
  Late late{mod.Get()};
  // The names are looked up by late binding, because a member that the interface lacks could not
  // be named in C++ without breaking the build.
  for (const char16_t* name : {u"QuantityOnHand", u"TotalValue", u"InventoryDate"}) {
    late.Id(name);
    EXPECT_EQ(late.hr, DISP_E_UNKNOWNNAME);
  }
  // A known name resolves to 18, which shows that the lookups above failed because of the names
  // and not because late binding does not work on this object.
  EXPECT_EQ(late.Id(u"ReorderPoint"), 4 + 14);
}

// The record takes fields that it computes or reports, such as the average cost, and refuses two
// that belong to the addition.
TEST(ItemInventoryRet, ReadsAverageCostAndQuantityOnOrderButNoValueOnHand) {
  auto record = Make<CItemInventoryRet, IItemInventoryRet>(false, &kV10);
  SAXParseable* reader = Reader(record.Get());
  Element(reader, "FullName", "Rose Bush");
  Element(reader, "QuantityOnHand", "40");
  Element(reader, "AverageCost", "9.25");
  Element(reader, "QuantityOnOrder", "12");
  // The account is an aggregate, so its name goes to the object returned here and not to the
  // record itself.
  Element(reader->HandleAggregate(Tag("AssetAccountRef")), "FullName", "Inventory Asset");
  double cost = 0;
  ASSERT_EQ(Get(record.Get(), &IItemInventoryRet::get_AverageCost)->GetValue(&cost), S_OK);
  EXPECT_DOUBLE_EQ(cost, 9.25);
  EXPECT_DOUBLE_EQ(QuantityOf(Get(record.Get(), &IItemInventoryRet::get_QuantityOnOrder).Get()), 12.0);
  EXPECT_DOUBLE_EQ(QuantityOf(Get(record.Get(), &IItemInventoryRet::get_QuantityOnHand).Get()), 40.0);
  EXPECT_EQ(TextOf(Get(Get(record.Get(), &IItemInventoryRet::get_AssetAccountRef).Get(), &IKVBaseRef::get_FullName).Get()),
            "Inventory Asset");
  // An account that was not in the input stays null in the record; it is not an empty reference.
  EXPECT_FALSE(Get(record.Get(), &IItemInventoryRet::get_COGSAccountRef));

  // Each name gets a fresh record, so the state left by the first error cannot influence the
  // second check.
  for (const char* name : {"TotalValue", "InventoryDate"}) {
    auto fresh = Make<CItemInventoryRet, IItemInventoryRet>(false, &kV10);
    EXPECT_EQ(Thrown([&] { Element(Reader(fresh.Get()), name, "1"); }), UnexpectedElement("ItemInventoryRet", name, "1"));
  }
}

// A query is answered with a list even when it holds one record. The flag starts as false here, so
// that true proves it was written.
TEST(ItemInventoryRetList, QueryAnswerAndItsTexts) {
  IKVBase* raw = nullptr;
  bool is_list = false;
  ASSERT_TRUE(CreateDetailObject(Tag("ItemInventoryQueryRs"), &raw, &is_list, &kV10));
  ComPtr<IKVBase> detail = kvcom::Adopt(raw);
  EXPECT_TRUE(is_list);
  EXPECT_EQ(TypeOfObject(detail.Get()).name, "ItemInventoryRetList");
  EXPECT_EQ(TypeOfObject(detail.Get()).value, 447);
  // The list takes records as aggregates: the call adds one and returns it, and the name then goes
  // to that record.
  Element(Reader(detail.Get())->HandleAggregate(Tag("ItemInventoryRet")), "Name", "Rose Bush");
  // The list has no plain fields of its own. Its error text differs from a record's: it names the
  // class and method and gives the tag as a number.
  EXPECT_EQ(Thrown([&] { Element(Reader(detail.Get()), "Name", "x"); }),
            "CItemInventoryRetList::HandleElement unexpected tag = " + std::to_string(Tag("Name")) + " with value x.");
  ComPtr<IItemInventoryRetList> list;
  ASSERT_EQ(detail.As(&list), S_OK);
  LONG count = 0;
  ASSERT_EQ(list->Count(&count), S_OK);
  // The refused element added nothing, so the count is still the one record read before it.
  EXPECT_EQ(count, 1);
  // The group's query answers with its own list.
  ASSERT_TRUE(CreateDetailObject(Tag("ItemGroupQueryRs"), &raw, &is_list, &kV10));
  // The raw pointer can be reused because the first object was already adopted and is owned by
  // detail.
  ComPtr<IKVBase> groups = kvcom::Adopt(raw);
  EXPECT_EQ(TypeOfObject(groups.Get()).name, "ItemGroupRetList");
}

// An empty query is valid and writes just its request element, so no choice has to be made before
// sending it.
TEST(ItemQueries, GroupAndInventoryQueriesWriteOnlyTheirChoice) {
  auto group = Make<CItemGroupQuery, IItemGroupQuery>(true, &kV10);
  EXPECT_EQ(Written(group.Get(), "ItemGroupQueryRq"), "<ItemGroupQueryRq>\r\n</ItemGroupQueryRq>\r\n");
  EXPECT_TRUE(VerifyOf(group.Get()).ok);
  auto inventory = Make<CItemInventoryQuery, IItemInventoryQuery>(true, &kV10);
  auto filter = Get(Get(inventory.Get(), &IItemInventoryQuery::get_ORListQuery).Get(), &IORListQuery::get_ListFilter);
  ASSERT_EQ(Get(filter.Get(), &IListFilter::get_MaxReturned)->SetValue(5), S_OK);
  // MaxReturned stands directly under the request. Neither the choice nor the filter through which
  // it was set appears as an element.
  EXPECT_EQ(Written(inventory.Get(), "ItemInventoryQueryRq"),
            "<ItemInventoryQueryRq>\r\n<MaxReturned>5</MaxReturned>\r\n</ItemInventoryQueryRq>\r\n");
}

}  // namespace
