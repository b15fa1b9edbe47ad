// Items through the message set, the response reader and the request-processor stand-in: the
// request documents exactly as a set writes them, response documents read into typed records
// with their nested choices, and every item query answered from the demo company.
#include <gtest/gtest.h>

// The message set, the response reader and the stand-in come with the server library and the
// stand-in's test support; a program built without them has nothing to run here.

#include <map>
#include <string>
#include <vector>

#include "com/activation.h"
#include "com/errorinfo.h"
#include "kvfc1/classes.h"
#include "kvxmlrp_testing/standin.h"
#include "lists_testing.h"
#include "msgset.h"
#include "responses.h"
#include "session_manager.h"

namespace {

using kvcom::Bstr;
using kvcom::ComPtr;

// Calls a COM getter through a member pointer and hands back its result as an owning pointer, so
// calls can be nested to walk down a record. In Get(Get(a, x).Get(), y) the inner temporary lives
// until the full expression ends, which keeps the raw pointer passed outward valid. A null object
// records a test failure and gives an empty pointer. A getter that succeeds with null also gives
// an empty pointer, but without a failure, and the tests below use that to check for absent
// children.
template <class Object, class I>
ComPtr<I> Get(Object* object, HRESULT (Object::*getter)(I**)) {
  I* raw = nullptr;
  EXPECT_NE(object, nullptr);
  if (object) {
    // The inner parentheses are needed because a call binds tighter than the member-pointer
    // operator.
    EXPECT_EQ((object->*getter)(&raw), S_OK);
  }
  // The getter's result already carries a reference for the caller, so it is adopted here and
  // released when the ComPtr goes.
  return kvcom::Adopt(raw);
}

// Returns void because the ASSERT macros leave the function with a plain return. A failure here
// ends only this helper; the calling test is marked failed but runs on.
void SetText(IKVStringType* value, std::u16string_view text) {
  ASSERT_NE(value, nullptr);
  ASSERT_EQ(value->SetValue(Bstr(text)), S_OK);
}

std::string TextOf(IKVStringType* value) {
  Bstr text;
  if (!value || FAILED(value->GetValue(text.Out()))) return "<none>";
  return text.Utf8();
}

using kvfc1_lists_test::Document;
using kvfc1_lists_test::NewSet;
using kvfc1_lists_test::VerifySet;
const std::string kHead10 = kvfc1_lists_test::DocumentHead(0);

// The detail of the index-th response, as interface I.
template <class I>
ComPtr<I> DetailAt(IMsgSetResponse* set, LONG index) {
  // Responses are found by position, so the index is the place of the answer in the document,
  // counted from 0. Callers must use the order in which they appended requests or wrote the
  // response text.
  ComPtr<IResponseList> responses;
  EXPECT_EQ(set->get_ResponseList(responses.GetAddressOf()), S_OK);
  ComPtr<IResponse> response;
  // A missing list or response ends in an empty pointer, not a fatal failure, because ASSERT
  // cannot be used in a function that returns a value. Callers therefore test the result before
  // using it.
  if (!responses || FAILED(responses->GetAt(index, response.GetAddressOf())) || !response) return {};
  // Starts at -1 so that a getter which writes nothing is not mistaken for status 0.
  LONG code = -1;
  EXPECT_EQ(response->get_StatusCode(&code), S_OK);
  EXPECT_EQ(code, 0) << "response " << index;
  ComPtr<IKVBase> detail;
  EXPECT_EQ(response->get_Detail(detail.GetAddressOf()), S_OK);
  ComPtr<I> out;
  if (detail) {
    EXPECT_EQ(detail.As(&out), S_OK);
  }
  return out;
}

// ---- requests through the message set ---------------------------------------------------------

TEST(ItemMessageSet, ServiceDiscountAndItemQueryInOneDocument) {
  auto set = NewSet(1, 0);
  ComPtr<IItemServiceAdd> service;
  // Requests are numbered in the order they are appended: the service item becomes requestID 0,
  // the discount 1 and the query 2.
  ASSERT_EQ(set->AppendItemServiceAddRq(service.GetAddressOf()), S_OK);
  SetText(Get(service.Get(), &IItemServiceAdd::get_Name).Get(), u"Pruning");
  // ORSalesPurchase and ORPrice are choice objects that exist in the object model only. Setting a
  // value below one of them picks the alternative, and the expected document shows SalesOrPurchase
  // and Price with no element for the choice around them.
  auto sales = Get(Get(service.Get(), &IItemServiceAdd::get_ORSalesPurchase).Get(), &IORSalesPurchase::get_SalesOrPurchase);
  SetText(Get(sales.Get(), &ISalesOrPurchase::get_Desc).Get(), u"Pruning, per hour");
  // A price is written with two decimals, so 38.5 comes out as 38.50, while the discount's
  // percentage of 7.5 further down keeps its single decimal.
  ASSERT_EQ(Get(Get(sales.Get(), &ISalesOrPurchase::get_ORPrice).Get(), &IORPrice::get_Price)->SetValue(38.5), S_OK);
  SetText(Get(Get(sales.Get(), &ISalesOrPurchase::get_AccountRef).Get(), &IKVBaseRef::get_FullName).Get(),
          u"Construction Income");

  ComPtr<IItemDiscountAdd> discount;
  ASSERT_EQ(set->AppendItemDiscountAddRq(discount.GetAddressOf()), S_OK);
  // U+00E9 is 233 in decimal, and the writer puts it out as the character reference &#233; so the
  // expected text stays plain ASCII.
  SetText(Get(discount.Get(), &IItemDiscountAdd::get_Name).Get(), u"Caf\u00e9 Discount");
  ASSERT_EQ(Get(Get(discount.Get(), &IItemDiscountAdd::get_ORDiscountRate).Get(),
                &IORDiscountRate::get_DiscountRatePercent)
                ->SetValue(7.5),
            S_OK);
  ComPtr<IItemQuery> query;
  // Nothing is set on the query, yet its opening and closing tags must still be written.
  ASSERT_EQ(set->AppendItemQueryRq(query.GetAddressOf()), S_OK);

  // The comparison covers the whole text, including the CRLF line ends and the blanks around the
  // equals signs in attributes, so a change in the writer's layout fails here even if the XML
  // means the same.
  EXPECT_EQ(Document(set.Get()), kHead10 +
                                     "<KVXML>\r\n<KVXMLMsgsRq onError = \"continueOnError\">\r\n"
                                     "<ItemServiceAddRq requestID = \"0\">\r\n"
                                     "<ItemServiceAdd>\r\n"
                                     "<Name>Pruning</Name>\r\n"
                                     "<SalesOrPurchase>\r\n"
                                     "<Desc>Pruning, per hour</Desc>\r\n"
                                     "<Price>38.50</Price>\r\n"
                                     "<AccountRef>\r\n<FullName>Construction Income</FullName>\r\n</AccountRef>\r\n"
                                     "</SalesOrPurchase>\r\n"
                                     "</ItemServiceAdd>\r\n"
                                     "</ItemServiceAddRq>\r\n"
                                     "<ItemDiscountAddRq requestID = \"1\">\r\n"
                                     "<ItemDiscountAdd>\r\n"
                                     "<Name>Caf&#233; Discount</Name>\r\n"
                                     "<DiscountRatePercent>7.5</DiscountRatePercent>\r\n"
                                     "</ItemDiscountAdd>\r\n"
                                     "</ItemDiscountAddRq>\r\n"
                                     "<ItemQueryRq requestID = \"2\">\r\n"
                                     "</ItemQueryRq>\r\n"
                                     "</KVXMLMsgsRq>\r\n</KVXML>\r\n");
  // Verification is a separate step from writing; this shows that the same set, with its empty
  // query, also passes it.
  const kvfc1_lists_test::Verdict v = VerifySet(set.Get());
  EXPECT_TRUE(v.ok) << v.text;
}

// The set is verified twice, before and after a single change, so the finding can come from
// nothing but the second price alternative.
TEST(ItemMessageSet, VerificationNamesTheRequestAndThePathToTheFinding) {
  auto set = NewSet(1, 0);
  ComPtr<IItemQuery> query;  // valid when empty: the finding is the second request's
  ASSERT_EQ(set->AppendItemQueryRq(query.GetAddressOf()), S_OK);
  ComPtr<IItemNonInventoryAdd> add;
  ASSERT_EQ(set->AppendItemNonInventoryAddRq(add.GetAddressOf()), S_OK);
  SetText(Get(add.Get(), &IItemNonInventoryAdd::get_Name).Get(), u"Mulch");
  auto sales = Get(Get(add.Get(), &IItemNonInventoryAdd::get_ORSalesPurchase).Get(), &IORSalesPurchase::get_SalesOrPurchase);
  SetText(Get(Get(sales.Get(), &ISalesOrPurchase::get_AccountRef).Get(), &IKVBaseRef::get_FullName).Get(), u"Income");
  auto price = Get(sales.Get(), &ISalesOrPurchase::get_ORPrice);
  // With Price alone the choice has one value and the whole set verifies.
  ASSERT_EQ(Get(price.Get(), &IORPrice::get_Price)->SetValue(32), S_OK);
  EXPECT_TRUE(VerifySet(set.Get()).ok);
  // Setting PricePercent does not clear Price. The choice now holds both alternatives, which is
  // the state that verification must report.
  ASSERT_EQ(Get(price.Get(), &IORPrice::get_PricePercent)->SetValue(5), S_OK);
  const kvfc1_lists_test::Verdict v = VerifySet(set.Get());
  EXPECT_FALSE(v.ok);
  // The path opens from the outside in and closes from the inside out. Request[1] counts from 0,
  // so it names the second request, and the choice objects appear in the path although they are
  // never written as elements.
  EXPECT_EQ(v.text,
            "Request[1]: ItemNonInventoryAddRq\r\n"
            "ItemNonInventoryAdd\r\n"
            "ORSalesPurchase:\r\nSalesOrPurchase:\r\nORPrice:\r\nOR object has multiple values\r\n"
            "End of ORPrice\r\nEnd of SalesOrPurchase\r\nEnd of ORSalesPurchase\r\n"
            "End of ItemNonInventoryAdd\r\n");
}

// ---- response documents ------------------------------------------------------------------------

struct Parsed {
  // Starts as a failure, so a Parsed that was never filled in cannot pass for a document that was
  // read.
  HRESULT hr = E_FAIL;
  ComPtr<IMsgSetResponse> set;
  std::u16string error;
};
// Wraps the given response elements in the XML declaration and the two outer elements, then reads
// the result. Callers pass just what belongs inside KVXMLMsgsRs and get the outcome back as a
// value, so documents that are meant to fail go the same way as good ones.
Parsed Parse(const std::u16string& responses) {
  const std::u16string document = u"<?xml version=\"1.0\" ?>\r\n<KVXML>\r\n<KVXMLMsgsRs>\r\n" + responses +
                                  u"</KVXMLMsgsRs>\r\n</KVXML>\r\n";
  Parsed p;
  p.hr = kvfc1_lists_test::ReadResponse(Bstr(document), p.set.GetAddressOf(), 1, 0);
  // The description is fetched straight after the failed call, before other calls can replace it.
  // On success the field stays empty.
  if (FAILED(p.hr)) p.error = kvcom::TakeErrorDescription();
  return p;
}

// This record prices the item by PricePercent, so that reading it has to select the second price
// alternative instead of the plain Price.
const std::u16string kServiceRet =
    u"<ItemServiceRet><ListID>180000-1041843623</ListID><Name>Direct Labor</Name><FullName>Direct Labor</FullName>"
    u"<IsActive>true</IsActive><Sublevel>0</Sublevel>"
    u"<SalesOrPurchase><Desc>Labor on site</Desc><PricePercent>15</PricePercent>"
    u"<AccountRef><FullName>Construction Income</FullName></AccountRef></SalesOrPurchase></ItemServiceRet>\r\n";
const std::u16string kInventoryRet =
    u"<ItemInventoryRet><ListID>5D0000-1041843692</ListID><Name>Rose Bush</Name>"
    u"<IncomeAccountRef><FullName>Construction Income</FullName></IncomeAccountRef>"
    u"<QuantityOnHand>40</QuantityOnHand><AverageCost>9.25</AverageCost></ItemInventoryRet>\r\n";

// Two records of different kinds in one answer must land in one list, in document order, each
// wrapped in a choice that tells its kind. The test then follows the service record through its
// two inner choices down to a number.
TEST(ItemResponses, AnItemQueryAnswerFillsOneListOfTwoChoices) {
  const Parsed p = Parse(u"<ItemQueryRs requestID=\"0\" statusCode=\"0\" statusSeverity=\"Info\" statusMessage=\"OK\">\r\n" +
                         kServiceRet + kInventoryRet + u"</ItemQueryRs>\r\n");
  ASSERT_EQ(p.hr, S_OK) << Bstr(p.error).Utf8();
  auto list = DetailAt<IORItemRetList>(p.set.Get(), 0);
  ASSERT_TRUE(list);
  LONG count = 0;
  ASSERT_EQ(list->Count(&count), S_OK);
  ASSERT_EQ(count, 2);
  ComPtr<IORItemRet> service_choice, inventory_choice;
  ASSERT_EQ(list->GetAt(0, service_choice.GetAddressOf()), S_OK);
  ASSERT_EQ(list->GetAt(1, inventory_choice.GetAddressOf()), S_OK);

  // Starting from the NA value means a getter that leaves its output untouched cannot match the
  // expected kind.
  ENORItemRet kind = orirNA;
  ASSERT_EQ(service_choice->get_ortype(&kind), S_OK);
  EXPECT_EQ(kind, orirItemServiceRet);
  auto service = Get(service_choice.Get(), &IORItemRet::get_ItemServiceRet);
  auto sales_choice = Get(service.Get(), &IItemServiceRet::get_ORSalesPurchase);
  ENORSalesPurchase sales_kind = orspNA;
  ASSERT_EQ(sales_choice->get_ortype(&sales_kind), S_OK);
  EXPECT_EQ(sales_kind, orspSalesOrPurchase);
  auto sales = Get(sales_choice.Get(), &IORSalesPurchase::get_SalesOrPurchase);
  auto price = Get(sales.Get(), &ISalesOrPurchase::get_ORPrice);
  ENORPrice price_kind = orpNA;
  ASSERT_EQ(price->get_ortype(&price_kind), S_OK);
  // The reader picked this alternative because a PricePercent element stood in the record; no
  // element for ORPrice exists in the text.
  EXPECT_EQ(price_kind, orpPricePercent);
  double percent = 0;
  ASSERT_EQ(Get(price.Get(), &IORPrice::get_PricePercent)->GetValue(&percent), S_OK);
  EXPECT_DOUBLE_EQ(percent, 15.0);
  EXPECT_EQ(TextOf(Get(Get(sales.Get(), &ISalesOrPurchase::get_AccountRef).Get(), &IKVBaseRef::get_FullName).Get()),
            "Construction Income");

  // The variable still holds the service kind from the first record, so the next check also proves
  // that it was overwritten.
  ASSERT_EQ(inventory_choice->get_ortype(&kind), S_OK);
  EXPECT_EQ(kind, orirItemInventoryRet);
  // An alternative that was not chosen is reported as success with a null pointer. Code that reads
  // a choice has to check its type, or the pointer, first.
  EXPECT_FALSE(Get(inventory_choice.Get(), &IORItemRet::get_ItemServiceRet));
  auto inventory = Get(inventory_choice.Get(), &IORItemRet::get_ItemInventoryRet);
  double cost = 0;
  ASSERT_EQ(Get(inventory.Get(), &IItemInventoryRet::get_AverageCost)->GetValue(&cost), S_OK);
  EXPECT_DOUBLE_EQ(cost, 9.25);
}

TEST(ItemResponses, RecordsOfAdditionsAndForeignRecordsInTheItemList) {
  const Parsed p = Parse(
      u"<ItemDiscountAddRs requestID=\"0\" statusCode=\"0\" statusSeverity=\"Info\" statusMessage=\"OK\">"
      u"<ItemDiscountRet><Name>Loyalty Discount</Name><DiscountRatePercent>10.0</DiscountRatePercent>"
      u"<AccountRef><FullName>Construction Income</FullName></AccountRef></ItemDiscountRet></ItemDiscountAddRs>\r\n"
      u"<ItemSalesTaxGroupModRs requestID=\"1\" statusCode=\"0\" statusSeverity=\"Info\" statusMessage=\"OK\">"
      u"<ItemSalesTaxGroupRet><Name>County &amp; City</Name>"
      u"<ItemSalesTaxRef><FullName>Lane County</FullName></ItemSalesTaxRef>"
      u"<ItemSalesTaxRef><FullName>Springfield City</FullName></ItemSalesTaxRef>"
      u"</ItemSalesTaxGroupRet></ItemSalesTaxGroupModRs>\r\n");
  ASSERT_EQ(p.hr, S_OK) << Bstr(p.error).Utf8();
  // The answer to an addition has a single record as its detail, not a list, so the record's
  // interface is asked for directly.
  auto discount = DetailAt<IItemDiscountRet>(p.set.Get(), 0);
  ASSERT_TRUE(discount);
  auto rate = Get(discount.Get(), &IItemDiscountRet::get_ORDiscountRate);
  ENORDiscountRate which = ordrNA;
  ASSERT_EQ(rate->get_ortype(&which), S_OK);
  EXPECT_EQ(which, ordrDiscountRatePercent);
  EXPECT_FALSE(Get(rate.Get(), &IORDiscountRate::get_DiscountRate));
  auto group = DetailAt<IItemSalesTaxGroupRet>(p.set.Get(), 1);
  ASSERT_TRUE(group);
  // The entity &amp; in the document must arrive as a plain ampersand.
  EXPECT_EQ(TextOf(Get(group.Get(), &IItemSalesTaxGroupRet::get_Name).Get()), "County & City");
  auto refs = Get(group.Get(), &IItemSalesTaxGroupRet::get_ItemSalesTaxRefList);
  LONG count = 0;
  // The two ItemSalesTaxRef elements stand side by side in the text with no element around them;
  // the reader gathers them into one list of 2.
  ASSERT_EQ(refs->Count(&count), S_OK);
  EXPECT_EQ(count, 2);

  // A customer among the items fails the whole document with the choice's text.
  const Parsed foreign = Parse(u"<ItemQueryRs requestID=\"0\" statusCode=\"0\" statusSeverity=\"Info\" statusMessage=\"OK\">" +
                               kServiceRet + u"<CustomerRet><Name>Adams</Name></CustomerRet>\r\n</ItemQueryRs>\r\n");
  // The service record before the customer is valid, but it does not survive: the call fails and
  // the set stays empty, so callers never see a half-read document.
  EXPECT_EQ(foreign.hr, kvfc1::KV_E_PARSE);
  EXPECT_FALSE(foreign.set);
  // The tag number is looked up at run time, which keeps this check right if the tag table is
  // renumbered. Only this part of the message is searched for, because the full error text may
  // carry more around it.
  const std::string expected = "class ORItemRet got unexpected agg tag id " +
                               std::to_string(kvfc1::FindTagId("CustomerRet")) + " (CustomerRet).";
  EXPECT_NE(Bstr(foreign.error).Utf8().find(expected), std::string::npos) << Bstr(foreign.error).Utf8();
}

// ---- the stand-in ------------------------------------------------------------------------------

class ItemStandIn : public kvfc1_lists_test::StandInSession {};

// Every item of every status: an All filter on a list query's choice.
void AskForAll(IORListQuery* choice) {
  auto filter = Get(choice, &IORListQuery::get_ListFilter);
  ASSERT_EQ(Get(filter.Get(), &IListFilter::get_ActiveStatus)->SetValue(asAll), S_OK);
}

// Gives -1 for a null list without recording a failure. Since -1 equals no expected count, the
// comparison at the call site fails there, and a loop bounded by it does not run.
template <class List>
LONG CountOf(List* list) {
  LONG count = -1;
  if (list) {
    EXPECT_EQ(list->Count(&count), S_OK);
  }
  return count;
}

// One request set carries twelve queries, and their order ties everything together: the n-th query
// is answered by response n, is compared with per_kind[n], and for the first ten must also match
// the numeric value of the kind in ENORItemRet.
TEST_F(ItemStandIn, EveryItemQueryIsAnsweredFromTheCompanyFile) {
  ComPtr<IMsgSetRequest> set = NewQuerySet(1, 0);
  // One query per kind, in the order of the item query's alternatives, then the item query.
#define KV_ITEM_QUERY(Kind)                                                  {                                                                          ComPtr<I##Kind##Query> q;                                                ASSERT_EQ(set->Append##Kind##QueryRq(q.GetAddressOf()), S_OK);           AskForAll(Get(q.Get(), &I##Kind##Query::get_ORListQuery).Get());        }
  // Adding or moving a line here shifts the response indexes used further down, so both have to be
  // changed together.
  KV_ITEM_QUERY(ItemService)
  KV_ITEM_QUERY(ItemNonInventory)
  KV_ITEM_QUERY(ItemOtherCharge)
  KV_ITEM_QUERY(ItemInventory)
  KV_ITEM_QUERY(ItemSubtotal)
  KV_ITEM_QUERY(ItemDiscount)
  KV_ITEM_QUERY(ItemPayment)
  KV_ITEM_QUERY(ItemSalesTax)
  KV_ITEM_QUERY(ItemSalesTaxGroup)
  KV_ITEM_QUERY(ItemGroup)
  KV_ITEM_QUERY(Item)
#undef KV_ITEM_QUERY
  ComPtr<IItemQuery> active_only;
  // This is request 11 and has no filter, to be compared with request 10, which asks for every
  // status.
  ASSERT_EQ(set->AppendItemQueryRq(active_only.GetAddressOf()), S_OK);

  auto response = Send(set.Get());
  ASSERT_TRUE(response);
  // The entries follow the order of the queries above, for example 3 at index 2 for other charges.
  // They add up to 18, the total expected from the general item query.
  const LONG per_kind[] = {2, 2, 3, 2, 2, 2, 1, 2, 1, 1};
  EXPECT_EQ(CountOf(DetailAt<IItemServiceRetList>(response.Get(), 0).Get()), per_kind[0]);
  EXPECT_EQ(CountOf(DetailAt<IItemNonInventoryRetList>(response.Get(), 1).Get()), per_kind[1]);
  EXPECT_EQ(CountOf(DetailAt<IItemOtherChargeRetList>(response.Get(), 2).Get()), per_kind[2]);
  EXPECT_EQ(CountOf(DetailAt<IItemInventoryRetList>(response.Get(), 3).Get()), per_kind[3]);
  EXPECT_EQ(CountOf(DetailAt<IItemSubtotalRetList>(response.Get(), 4).Get()), per_kind[4]);
  EXPECT_EQ(CountOf(DetailAt<IItemDiscountRetList>(response.Get(), 5).Get()), per_kind[5]);
  EXPECT_EQ(CountOf(DetailAt<IItemPaymentRetList>(response.Get(), 6).Get()), per_kind[6]);
  EXPECT_EQ(CountOf(DetailAt<IItemSalesTaxRetList>(response.Get(), 7).Get()), per_kind[7]);
  EXPECT_EQ(CountOf(DetailAt<IItemSalesTaxGroupRetList>(response.Get(), 8).Get()), per_kind[8]);
  EXPECT_EQ(CountOf(DetailAt<IItemGroupRetList>(response.Get(), 9).Get()), per_kind[9]);

  // The item query answers with every item, each choice naming its kind.
  auto items = DetailAt<IORItemRetList>(response.Get(), 10);
  ASSERT_TRUE(items);
  // Indexing a map creates missing entries as 0, so a kind that never came back is compared as 0
  // and not skipped.
  std::map<int, LONG> kinds;
  LONG total = 0;
  for (LONG i = 0; i < CountOf(items.Get()); ++i) {
    ComPtr<IORItemRet> item;
    ASSERT_EQ(items->GetAt(i, item.GetAddressOf()), S_OK);
    ENORItemRet kind = orirNA;
    ASSERT_EQ(item->get_ortype(&kind), S_OK);
    ++kinds[kind];
    ++total;
  }
  // The loop index serves as the enum value, which holds only while the ten kinds are numbered 0
  // to 9 in the order of the queries.
  for (int k = 0; k < 10; ++k) EXPECT_EQ(kinds[k], per_kind[k]) << "alternative " << k;
  // The ten counts already make 18, so an item of some further kind would pass the loop and show
  // up here as 19.
  EXPECT_EQ(total, 18);
  // Without a filter only the active ones: an other-charge item and a discount are inactive.
  EXPECT_EQ(CountOf(DetailAt<IORItemRetList>(response.Get(), 11).Get()), 16);
}

// Four items of four different kinds are fetched by name, and each is followed down to a detail
// that is nested in its own way.
TEST_F(ItemStandIn, TheRecordsCarryTheirNestedDetails) {
  ComPtr<IMsgSetRequest> set = NewQuerySet(1, 0);
  ComPtr<IItemQuery> query;
  ASSERT_EQ(set->AppendItemQueryRq(query.GetAddressOf()), S_OK);
  // The name list is another alternative of the same choice that AskForAll fills with a filter;
  // here that filter is left alone.
  auto names = Get(Get(query.Get(), &IItemQuery::get_ORListQuery).Get(), &IORListQuery::get_FullNameList);
  for (const char16_t* name : {u"Direct Labor", u"Garden Bench", u"Loyalty Discount", u"Rose Bed Package"}) {
    ASSERT_EQ(names->Add(Bstr(name)), S_OK);
  }
  auto response = Send(set.Get());
  ASSERT_TRUE(response);
  auto items = DetailAt<IORItemRetList>(response.Get(), 0);
  ASSERT_EQ(CountOf(items.Get()), 4);
  // Keyed by kind so that the checks do not depend on the order in which the items come back.
  std::map<ENORItemRet, ComPtr<IORItemRet>> by_kind;
  for (LONG i = 0; i < 4; ++i) {
    ComPtr<IORItemRet> item;
    ASSERT_EQ(items->GetAt(i, item.GetAddressOf()), S_OK);
    ENORItemRet kind = orirNA;
    ASSERT_EQ(item->get_ortype(&kind), S_OK);
    by_kind[kind] = item;
  }
  // Two items of one kind would overwrite each other and leave fewer than 4 entries. The check
  // also protects the lookups below, where a missing key would give an empty pointer.
  ASSERT_EQ(by_kind.size(), 4u);

  // Service item > ORSalesPurchase > SalesOrPurchase > ORPrice > Price.
  auto service = Get(by_kind[orirItemServiceRet].Get(), &IORItemRet::get_ItemServiceRet);
  auto sales_choice = Get(service.Get(), &IItemServiceRet::get_ORSalesPurchase);
  ENORSalesPurchase sales_kind = orspNA;
  ASSERT_EQ(sales_choice->get_ortype(&sales_kind), S_OK);
  EXPECT_EQ(sales_kind, orspSalesOrPurchase);
  auto price = Get(Get(sales_choice.Get(), &IORSalesPurchase::get_SalesOrPurchase).Get(), &ISalesOrPurchase::get_ORPrice);
  ENORPrice price_kind = orpNA;
  ASSERT_EQ(price->get_ortype(&price_kind), S_OK);
  EXPECT_EQ(price_kind, orpPrice);
  double value = 0;
  ASSERT_EQ(Get(price.Get(), &IORPrice::get_Price)->GetValue(&value), S_OK);
  EXPECT_DOUBLE_EQ(value, 45.0);

  // Non-inventory item sold and bought, with a vendor whose name is not ASCII.
  auto bench = Get(by_kind[orirItemNonInventoryRet].Get(), &IORItemRet::get_ItemNonInventoryRet);
  auto bench_choice = Get(bench.Get(), &IItemNonInventoryRet::get_ORSalesPurchase);
  // The variable is reused and still holds orspSalesOrPurchase, so the check shows that this item
  // really reports the other alternative.
  ASSERT_EQ(bench_choice->get_ortype(&sales_kind), S_OK);
  EXPECT_EQ(sales_kind, orspSalesAndPurchase);
  auto both = Get(bench_choice.Get(), &IORSalesPurchase::get_SalesAndPurchase);
  // The bytes C3 BC are the UTF-8 form of the letter u with two dots. The letter after the escape
  // is not a hex digit; if it were, the compiler would take it as part of the escape.
  EXPECT_EQ(TextOf(Get(Get(both.Get(), &ISalesAndPurchase::get_PrefVendorRef).Get(), &IKVBaseRef::get_FullName).Get()),
            "Gr\xC3\xBCnwald Nursery");

  auto discount = Get(by_kind[orirItemDiscountRet].Get(), &IORItemRet::get_ItemDiscountRet);
  auto rate = Get(discount.Get(), &IItemDiscountRet::get_ORDiscountRate);
  ENORDiscountRate rate_kind = ordrNA;
  ASSERT_EQ(rate->get_ortype(&rate_kind), S_OK);
  EXPECT_EQ(rate_kind, ordrDiscountRatePercent);

  auto group = Get(by_kind[orirItemGroupRet].Get(), &IORItemRet::get_ItemGroupRet);
  auto lines = Get(group.Get(), &IItemGroupRet::get_ItemGroupLineList);
  // The count is asserted before the first line is fetched. That line must be Rose Bush, so the
  // order of the group's lines is checked as well as their number.
  ASSERT_EQ(CountOf(lines.Get()), 3);
  ComPtr<IItemGroupLine> first;
  ASSERT_EQ(lines->GetAt(0, first.GetAddressOf()), S_OK);
  EXPECT_EQ(TextOf(Get(Get(first.Get(), &IItemGroupLine::get_ItemRef).Get(), &IKVBaseRef::get_FullName).Get()),
            "Rose Bush");
}

}  // namespace

