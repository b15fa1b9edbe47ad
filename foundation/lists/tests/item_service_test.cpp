// Service, non-inventory and other-charge items: the additions and modifications with their
// nested choices (ORSalesPurchase, and ORPrice inside SalesOrPurchase) as they are written and
// verified, and the records as the response reader fills them, with ortype at every level.
#include <gtest/gtest.h>

#include <functional>

#include "kvfc1/errors.h"
#include "kvfc1/response_registry.h"
#include "lists_testing.h"

namespace {

using kvcom::ComPtr;
using namespace kvfc1;
using namespace kvfc1_lists_test;

// Runs the same checks over three item kinds with typed tests and then looks closer at the service
// item. On the writing side, fetching a choice's alternative creates it and changes ortype, while
// its data decides what is verified and written. On the reading side, the Feed helpers play the
// response reader and the getters give null for what was not fed. Verification text grows from the
// inside out, each level wrapping its child's findings, so expected texts are built with nested
// Wrapped calls.
const VersionPair kV10{1, 0};

// The wrapper a parent puts around the text of a failing aggregate child.
std::string Wrapped(const std::string& tag, const std::string& inner) {
  // inner has to end with its own line break, because none is added before the closing line.
  // Wrapped("ORPrice", kMultiple) gives three lines: "ORPrice:", the finding, and "End of
  // ORPrice".
  return tag + ":\r\n" + inner + "End of " + tag + "\r\n";
}
const std::string kMultiple = "OR object has multiple values\r\n";

// Returns -1 when the object is null, after recording the failure. No price expected in these
// tests is negative, so the comparison at the call fails as well.
double PriceOf(IKVPriceType* value) {
  double out = -1;
  EXPECT_NE(value, nullptr);
  if (value) {
    EXPECT_EQ(value->GetValue(&out), S_OK);
  }
  return out;
}

// The getter is passed as a member pointer, from which both the interface and its enumeration are
// deduced. One helper thus serves the sales choice, its modification twin and the price choice,
// which have unrelated enumerations.
template <class I, class E>
E OrTypeOf(I* choice, HRESULT (I::*ortype)(E*)) {
  E out = static_cast<E>(-2);
  EXPECT_NE(choice, nullptr);
  if (choice) {
    EXPECT_EQ((choice->*ortype)(&out), S_OK);
  }
  return out;
}

// A read-only detail object made by the response registry for a response element.
template <class I>
ComPtr<I> Detail(const char* response, bool expect_list) {
  // owned is released on return; the interface obtained through As keeps its own reference, so the
  // object lives on in out. If the registry gave nothing, the result is null, and callers test it
  // before use.
  const ComPtr<IKVBase> owned = RegistryDetail(response, expect_list, &kV10);
  ComPtr<I> out;
  if (owned) {
    EXPECT_EQ(owned.As(&out), S_OK) << response;
  }
  return out;
}

// A SalesOrPurchase element of a response, as the reader hands it to a record.
void FeedSalesOrPurchase(SAXParseable* record, const char* price_tag, const std::string& price) {
  // The ASSERT macros return from this helper but not from the test that called it, which is why
  // such helpers must return void and why a failure here is followed by further ones in the
  // caller.
  SAXParseable* detail = record->HandleAggregate(Tag("SalesOrPurchase"));
  ASSERT_NE(detail, nullptr);
  Element(detail, "Desc", "Labor on site");
  // The tag decides the price alternative: Price or PricePercent, both fed directly into the
  // SalesOrPurchase element.
  Element(detail, price_tag, price);
  SAXParseable* account = detail->HandleAggregate(Tag("AccountRef"));
  ASSERT_NE(account, nullptr);
  Element(account, "FullName", "Construction Income");
}

// Fills the other alternative, with its two accounts and a vendor. PurchaseDesc is left out on
// purpose of a later check, which expects its getter to give null.
void FeedSalesAndPurchase(SAXParseable* record) {
  SAXParseable* detail = record->HandleAggregate(Tag("SalesAndPurchase"));
  ASSERT_NE(detail, nullptr);
  Element(detail, "SalesDesc", "Teak garden bench");
  Element(detail, "SalesPrice", "249.00");
  Element(detail->HandleAggregate(Tag("IncomeAccountRef")), "FullName", "Construction Income");
  Element(detail, "PurchaseCost", "160.00");
  Element(detail->HandleAggregate(Tag("ExpenseAccountRef")), "FullName", "Cost of Goods Sold");
  // The two escaped bytes are the UTF-8 form of one letter, so the vendor name also shows that
  // text beyond ASCII survives reading and TextOf.
  Element(detail->HandleAggregate(Tag("PrefVendorRef")), "FullName", "Gr\xC3\xBCnwald Nursery");
}

// ---- the three kinds alike ------------------------------------------------------------------------

struct ServiceKind {
  using Add = CItemServiceAdd;
  using AddI = IItemServiceAdd;
  using Mod = CItemServiceMod;
  using ModI = IItemServiceMod;
  using RetI = IItemServiceRet;
  using ListI = IItemServiceRetList;
  // The stem from which the tests build the tags: with "Add", "Rq" and the like added it gives
  // ItemServiceAdd or ItemServiceAddRq. It must match the names of the classes listed above it.
  static constexpr const char* kName = "ItemService";
  // The type number the kind's record must report about itself. It differs for each of the three
  // kinds.
  static constexpr SHORT kRetType = 247;
};
struct NonInventoryKind {
  using Add = CItemNonInventoryAdd;
  using AddI = IItemNonInventoryAdd;
  using Mod = CItemNonInventoryMod;
  using ModI = IItemNonInventoryMod;
  using RetI = IItemNonInventoryRet;
  using ListI = IItemNonInventoryRetList;
  static constexpr const char* kName = "ItemNonInventory";
  static constexpr SHORT kRetType = 192;
};
struct OtherChargeKind {
  using Add = CItemOtherChargeAdd;
  using AddI = IItemOtherChargeAdd;
  using Mod = CItemOtherChargeMod;
  using ModI = IItemOtherChargeMod;
  using RetI = IItemOtherChargeRet;
  using ListI = IItemOtherChargeRetList;
  static constexpr const char* kName = "ItemOtherCharge";
  static constexpr SHORT kRetType = 217;
};

// gtest creates the suite once for each kind in Kinds. The fixture depends on the template
// parameter, so the tests have to reach Name through this->.
template <class K>
struct SalesItemKinds : testing::Test {
  static std::string Name(const char* suffix) { return std::string(K::kName) + suffix; }
};
using Kinds = testing::Types<ServiceKind, NonInventoryKind, OtherChargeKind>;
TYPED_TEST_SUITE(SalesItemKinds, Kinds);

TYPED_TEST(SalesItemKinds, AdditionWritesSalesOrPurchaseWithThePriceInside) {
  using K = TypeParam;
  auto add = Make<typename K::Add, typename K::AddI>(true, &kV10);
  SetText(Get(add.Get(), &K::AddI::get_Name).Get(), u"Direct Labor");
  SetText(Get(Get(add.Get(), &K::AddI::get_SalesTaxCodeRef).Get(), &IKVBaseRef::get_FullName).Get(), u"Non");
  // The choice and the detail are created by these getters. From here on add owns them, so values
  // set through them become part of what is written.
  auto choice = Get(add.Get(), &K::AddI::get_ORSalesPurchase);
  auto detail = Get(choice.Get(), &IORSalesPurchase::get_SalesOrPurchase);
  // Set out of document order: the table decides the order.
  SetText(Get(Get(detail.Get(), &ISalesOrPurchase::get_AccountRef).Get(), &IKVBaseRef::get_FullName).Get(),
          u"Construction Income");
  ASSERT_EQ(Get(Get(detail.Get(), &ISalesOrPurchase::get_ORPrice).Get(), &IORPrice::get_Price)->SetValue(45), S_OK);
  SetText(Get(detail.Get(), &ISalesOrPurchase::get_Desc).Get(), u"Labor on site");

  const Verdict v = VerifyOf(add.Get());
  EXPECT_TRUE(v.ok) << v.text;
  const std::string add_name = this->Name("Add");
  // The temporary string behind c_str() lives until the end of the whole statement, so the pointer
  // stays valid while Written uses it.
  EXPECT_EQ(Written(add.Get(), (add_name + "Rq").c_str()),
            "<" + add_name + "Rq>\r\n<" + add_name + ">\r\n" +
                "<Name>Direct Labor</Name>\r\n"
                "<SalesTaxCodeRef>\r\n<FullName>Non</FullName>\r\n</SalesTaxCodeRef>\r\n"
                "<SalesOrPurchase>\r\n"
                "<Desc>Labor on site</Desc>\r\n"
                "<Price>45.00</Price>\r\n"
                "<AccountRef>\r\n<FullName>Construction Income</FullName>\r\n</AccountRef>\r\n"
                "</SalesOrPurchase>\r\n"
                "</" + add_name + ">\r\n</" + add_name + "Rq>\r\n");
}

// Unlike the addition, a modification may leave out the name and the sales details. The test goes
// from empty, through identity alone, to a single account, and verifies at each stage.
TYPED_TEST(SalesItemKinds, ModificationNeedsOnlyItsIdentityAndHasItsOwnDetails) {
  using K = TypeParam;
  auto mod = Make<typename K::Mod, typename K::ModI>(true, &kV10);
  // Both missing identity fields are reported in one pass. No finding appears for the sales
  // choice, which an addition would require.
  const Verdict empty = VerifyOf(mod.Get());
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.text, "ListID: required field is missing\r\nEditSequence: required field is missing\r\n");

  ASSERT_EQ(Get(mod.Get(), &K::ModI::get_ListID)->SetValue(kvcom::Bstr(u"180000-1041843623")), S_OK);
  SetText(Get(mod.Get(), &K::ModI::get_EditSequence).Get(), u"1041843623");
  // Fetched, but without data: optional throughout, nothing written.
  auto choice = Get(mod.Get(), &K::ModI::get_ORSalesPurchaseMod);
  EXPECT_EQ(OrTypeOf(choice.Get(), &IORSalesPurchaseMod::get_ortype), orspmNA);
  // Fetching the alternative changes ortype from orspmNA to orspmSalesAndPurchaseMod although it
  // holds no data.
  auto both = Get(choice.Get(), &IORSalesPurchaseMod::get_SalesAndPurchaseMod);
  EXPECT_EQ(OrTypeOf(choice.Get(), &IORSalesPurchaseMod::get_ortype), orspmSalesAndPurchaseMod);
  EXPECT_TRUE(VerifyOf(mod.Get()).ok);
  const std::string mod_name = this->Name("Mod");
  const std::string identity = "<ListID>180000-1041843623</ListID>\r\n<EditSequence>1041843623</EditSequence>\r\n";
  // The created but empty choice and detail leave no trace in the output, not even an empty
  // element, so a client may fetch children without changing the request.
  EXPECT_EQ(Written(mod.Get()), "<" + mod_name + ">\r\n" + identity + "</" + mod_name + ">\r\n");

  // Every child of the modification's details is optional: an expense account alone is valid.
  SetText(Get(Get(both.Get(), &ISalesAndPurchaseMod::get_ExpenseAccountRef).Get(), &IKVBaseRef::get_FullName).Get(),
          u"Cost of Goods Sold");
  // The same account alone would not do in an addition, where SalesAndPurchase also demands an
  // income account.
  EXPECT_TRUE(VerifyOf(mod.Get()).ok);
  EXPECT_EQ(Written(mod.Get()), "<" + mod_name + ">\r\n" + identity +
                                    "<SalesAndPurchaseMod>\r\n"
                                    "<ExpenseAccountRef>\r\n<FullName>Cost of Goods Sold</FullName>\r\n</ExpenseAccountRef>\r\n"
                                    "</SalesAndPurchaseMod>\r\n</" + mod_name + ">\r\n");
}

TYPED_TEST(SalesItemKinds, RecordReadsTheNestedChoicesWithTheirOrtypes) {
  using K = TypeParam;
  // An addition's response carries one record, so the registry must give the record itself and
  // report that it is no list.
  auto record = Detail<typename K::RetI>((this->Name("AddRs")).c_str(), false);
  ASSERT_TRUE(record);
  EXPECT_EQ(TypeOfObject(record.Get()).name, this->Name("Ret"));
  EXPECT_EQ(TypeOfObject(record.Get()).value, K::kRetType);
  SAXParseable* reader = Reader(record.Get());
  Element(reader, "ListID", "180000-1041843623");
  Element(reader, "Name", "Direct Labor");
  Element(reader, "Sublevel", "0");
  // Feeds the nested element last; from it the record has to build ORSalesPurchase and ORPrice,
  // for which the document has no elements of their own.
  FeedSalesOrPurchase(reader, "Price", "45.00");

  auto choice = Get(record.Get(), &K::RetI::get_ORSalesPurchase);
  ASSERT_TRUE(choice);
  EXPECT_EQ(OrTypeOf(choice.Get(), &IORSalesPurchase::get_ortype), orspSalesOrPurchase);
  // The alternative that was not read is null. Asking for it must not create it, or the check of
  // the other one would lose its meaning.
  EXPECT_FALSE(Get(choice.Get(), &IORSalesPurchase::get_SalesAndPurchase));
  auto detail = Get(choice.Get(), &IORSalesPurchase::get_SalesOrPurchase);
  ASSERT_TRUE(detail);
  EXPECT_EQ(TextOf(Get(detail.Get(), &ISalesOrPurchase::get_Desc).Get()), "Labor on site");
  auto price = Get(detail.Get(), &ISalesOrPurchase::get_ORPrice);
  EXPECT_EQ(OrTypeOf(price.Get(), &IORPrice::get_ortype), orpPrice);
  EXPECT_DOUBLE_EQ(PriceOf(Get(price.Get(), &IORPrice::get_Price).Get()), 45.0);
  // The rule holds one level deeper as well: after Price was read, PricePercent gives null.
  EXPECT_FALSE(Get(price.Get(), &IORPrice::get_PricePercent));
  EXPECT_EQ(TextOf(Get(Get(detail.Get(), &ISalesOrPurchase::get_AccountRef).Get(), &IKVBaseRef::get_FullName).Get()),
            "Construction Income");
  EXPECT_EQ(TextOf(Get(record.Get(), &K::RetI::get_Name).Get()), "Direct Labor");
  // No ParentRef was fed, so the getter gives null and not an empty reference.
  EXPECT_FALSE(Get(record.Get(), &K::RetI::get_ParentRef));
}

TYPED_TEST(SalesItemKinds, QueryAnswerIsAListOfRecordsAndTheQueryWritesItsChoice) {
  using K = TypeParam;
  auto list = Detail<typename K::ListI>((this->Name("QueryRs")).c_str(), true);
  ASSERT_TRUE(list);
  // The two records take different branches, a percentage in SalesOrPurchase for the first and
  // SalesAndPurchase for the second, so that mixing up the entries would show in their ortypes.
  for (int i = 0; i < 2; ++i) {
    SAXParseable* record = Reader(list.Get())->HandleAggregate(Tag(this->Name("Ret")));
    ASSERT_NE(record, nullptr);
    if (i == 0) FeedSalesOrPurchase(record, "PricePercent", "12.5");
    if (i == 1) FeedSalesAndPurchase(record);
  }
  LONG count = 0;
  ASSERT_EQ(list->Count(&count), S_OK);
  ASSERT_EQ(count, 2);
  ComPtr<typename K::RetI> first, second;
  ASSERT_EQ(list->GetAt(0, first.GetAddressOf()), S_OK);
  ASSERT_EQ(list->GetAt(1, second.GetAddressOf()), S_OK);
  auto first_price = Get(Get(Get(first.Get(), &K::RetI::get_ORSalesPurchase).Get(),
                             &IORSalesPurchase::get_SalesOrPurchase).Get(),
                         &ISalesOrPurchase::get_ORPrice);
  // The price choice is reached through three getters in a row. Each temporary pointer lives to
  // the end of the statement, which keeps the inner calls valid.
  EXPECT_EQ(OrTypeOf(first_price.Get(), &IORPrice::get_ortype), orpPricePercent);
  EXPECT_EQ(OrTypeOf(Get(second.Get(), &K::RetI::get_ORSalesPurchase).Get(), &IORSalesPurchase::get_ortype),
            orspSalesAndPurchase);
}

// ---- the addition's verification -------------------------------------------------------------------

TEST(ItemServiceAdd, FindingsFollowWhatTheDetailsHold) {
  auto add = Make<CItemServiceAdd, IItemServiceAdd>(true, &kV10);
  SetText(Get(add.Get(), &IItemServiceAdd::get_Name).Get(), u"Design");
  // While the choice has not been fetched it does not exist, so it is reported as a missing field,
  // without a wrapper.
  Verdict v = VerifyOf(add.Get());
  EXPECT_FALSE(v.ok);
  EXPECT_EQ(v.text, "ORSalesPurchase: required field is missing\r\n");

  // Merely fetching the required choice changes the finding: it now exists but holds nothing, so
  // the text becomes "Required object is empty" inside the choice's wrapper. It fails either way.
  auto choice = Get(add.Get(), &IItemServiceAdd::get_ORSalesPurchase);
  v = VerifyOf(add.Get());
  EXPECT_FALSE(v.ok);
  EXPECT_EQ(v.text, Wrapped("ORSalesPurchase", "Required object is empty\r\n"));

  // An account reference is the least a SalesOrPurchase needs. Its ListID alone is enough, and
  // neither a price nor a description is required.
  auto detail = Get(choice.Get(), &IORSalesPurchase::get_SalesOrPurchase);
  ASSERT_EQ(Get(Get(detail.Get(), &ISalesOrPurchase::get_AccountRef).Get(), &IKVBaseRef::get_ListID)
                ->SetValue(kvcom::Bstr(u"210000-1041843632")),
            S_OK);
  v = VerifyOf(add.Get());
  EXPECT_TRUE(v.ok) << v.text;
  EXPECT_EQ(Written(add.Get()),
            "<ItemServiceAdd>\r\n<Name>Design</Name>\r\n"
            "<SalesOrPurchase>\r\n<AccountRef>\r\n<ListID>210000-1041843632</ListID>\r\n</AccountRef>\r\n"
            "</SalesOrPurchase>\r\n</ItemServiceAdd>\r\n");

  auto missing_name = Make<CItemServiceAdd, IItemServiceAdd>(true, &kV10);
  // SetEmpty does not count as giving a value, so the required name is still reported as missing,
  // next to the missing choice.
  ASSERT_EQ(Get(missing_name.Get(), &IItemServiceAdd::get_Name)->SetEmpty(), S_OK);
  EXPECT_EQ(VerifyOf(missing_name.Get()).text,
            "Name: required field is missing\r\nORSalesPurchase: required field is missing\r\n");
}

// One way to fill the choice wrongly: a label for the trace, the function that does the filling,
// and the complete verification text it must lead to.
struct DetailCase {
  const char* what;
  std::function<void(IORSalesPurchase*)> fill;
  std::string text;
};

TEST(ItemServiceAdd, FailingDetailsAreReportedInsideTheirWrappers) {
  auto account = [](IKVBaseRef* ref) { SetText(Get(ref, &IKVBaseRef::get_FullName).Get(), u"Income"); };
  // Gives the detail its required account, so that a case reports just the fault it adds. The
  // detail is returned so that the price case can go on from there.
  auto sales_or_purchase = [&](IORSalesPurchase* c) {
    auto d = Get(c, &IORSalesPurchase::get_SalesOrPurchase);
    account(Get(d.Get(), &ISalesOrPurchase::get_AccountRef).Get());
    return d;
  };
  // The functions capture the two helpers above by reference, which is sound because the cases are
  // used and destroyed within this test.
  const DetailCase cases[] = {
      {"both alternatives",
       [&](IORSalesPurchase* c) {
         // Both alternatives are complete in themselves, so the one finding left is that the
         // choice holds two. The conflict is reported directly in the choice, with no detail's
         // wrapper inside.
         sales_or_purchase(c);
         auto d = Get(c, &IORSalesPurchase::get_SalesAndPurchase);
         account(Get(d.Get(), &ISalesAndPurchase::get_IncomeAccountRef).Get());
         account(Get(d.Get(), &ISalesAndPurchase::get_ExpenseAccountRef).Get());
       },
       Wrapped("ORSalesPurchase", kMultiple)},
      {"SalesOrPurchase without its account",
       [&](IORSalesPurchase* c) {
         SetText(Get(Get(c, &IORSalesPurchase::get_SalesOrPurchase).Get(), &ISalesOrPurchase::get_Desc).Get(), u"x");
       },
       Wrapped("ORSalesPurchase", Wrapped("SalesOrPurchase", "AccountRef: required field is missing\r\n"))},
      {"SalesAndPurchase without its accounts",
       [&](IORSalesPurchase* c) {
         auto d = Get(c, &IORSalesPurchase::get_SalesAndPurchase);
         // A cost and a vendor make the detail non-empty but do not replace the accounts. Both
         // missing accounts are listed together, income before expense.
         ASSERT_EQ(Get(d.Get(), &ISalesAndPurchase::get_PurchaseCost)->SetValue(160), S_OK);
         account(Get(d.Get(), &ISalesAndPurchase::get_PrefVendorRef).Get());
       },
       Wrapped("ORSalesPurchase", Wrapped("SalesAndPurchase", "IncomeAccountRef: required field is missing\r\n"
                                                              "ExpenseAccountRef: required field is missing\r\n"))},
      {"Price and PricePercent",
       [&](IORSalesPurchase* c) {
         // Starts from a valid detail and then sets both prices. The finding comes from the third
         // level, so its text stands inside three wrappers: ORPrice, SalesOrPurchase and
         // ORSalesPurchase.
         auto d = sales_or_purchase(c);
         auto price = Get(d.Get(), &ISalesOrPurchase::get_ORPrice);
         ASSERT_EQ(Get(price.Get(), &IORPrice::get_Price)->SetValue(45), S_OK);
         ASSERT_EQ(Get(price.Get(), &IORPrice::get_PricePercent)->SetValue(10), S_OK);
       },
       Wrapped("ORSalesPurchase", Wrapped("SalesOrPurchase", Wrapped("ORPrice", kMultiple)))},
  };
  for (const DetailCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a new addition with a valid name, so no finding can carry over from the case
    // before.
    auto add = Make<CItemServiceAdd, IItemServiceAdd>(true, &kV10);
    SetText(Get(add.Get(), &IItemServiceAdd::get_Name).Get(), u"Design");
    c.fill(Get(add.Get(), &IItemServiceAdd::get_ORSalesPurchase).Get());
    const Verdict v = VerifyOf(add.Get());
    EXPECT_FALSE(v.ok);
    EXPECT_EQ(v.text, c.text);
  }
}

// Separates ortype from data: no value is set anywhere in this test, and ortype still moves each
// time a getter creates an alternative.
TEST(ItemServiceAdd, OrtypeNamesTheAlternativeMadeLast) {
  auto add = Make<CItemServiceAdd, IItemServiceAdd>(true, &kV10);
  auto choice = Get(add.Get(), &IItemServiceAdd::get_ORSalesPurchase);
  EXPECT_EQ(OrTypeOf(choice.Get(), &IORSalesPurchase::get_ortype), orspNA);
  // The result is dropped because the call matters for its effect: it creates the alternative
  // inside the choice, which keeps it.
  Get(choice.Get(), &IORSalesPurchase::get_SalesAndPurchase);
  EXPECT_EQ(OrTypeOf(choice.Get(), &IORSalesPurchase::get_ortype), orspSalesAndPurchase);
  auto detail = Get(choice.Get(), &IORSalesPurchase::get_SalesOrPurchase);
  EXPECT_EQ(OrTypeOf(choice.Get(), &IORSalesPurchase::get_ortype), orspSalesOrPurchase);
  Get(choice.Get(), &IORSalesPurchase::get_SalesAndPurchase);  // exists already: no change
  EXPECT_EQ(OrTypeOf(choice.Get(), &IORSalesPurchase::get_ortype), orspSalesOrPurchase);

  // One level down, the price choice keeps its own.
  auto price = Get(detail.Get(), &ISalesOrPurchase::get_ORPrice);
  EXPECT_EQ(OrTypeOf(price.Get(), &IORPrice::get_ortype), orpNA);
  // Creating a price alternative changes just the price choice. The check after it confirms that
  // the sales choice above still names SalesOrPurchase.
  Get(price.Get(), &IORPrice::get_PricePercent);
  EXPECT_EQ(OrTypeOf(price.Get(), &IORPrice::get_ortype), orpPricePercent);
  EXPECT_EQ(OrTypeOf(choice.Get(), &IORSalesPurchase::get_ortype), orspSalesOrPurchase);
}

TEST(ItemServiceAdd, ThePriceChoiceWritesOnlyItsAlternativesElement) {
  struct Case {
    bool percent;
    const char* element;
  };
  // One round per price alternative. The amount 45 is written with two decimals as 45.00, while
  // the percentage 12.5 keeps its one decimal.
  for (const Case c : {Case{false, "<Price>45.00</Price>\r\n"}, Case{true, "<PricePercent>12.5</PricePercent>\r\n"}}) {
    // The detail is made on its own, without an item around it, and is still written with its own
    // element name.
    auto detail = Make<CSalesOrPurchase, ISalesOrPurchase>(true, &kV10);
    SetText(Get(detail.Get(), &ISalesOrPurchase::get_Desc).Get(), u"Labor");
    auto price = Get(detail.Get(), &ISalesOrPurchase::get_ORPrice);
    if (c.percent) {
      ASSERT_EQ(Get(price.Get(), &IORPrice::get_PricePercent)->SetValue(12.5), S_OK);
    } else {
      ASSERT_EQ(Get(price.Get(), &IORPrice::get_Price)->SetValue(45), S_OK);
    }
    SetText(Get(Get(detail.Get(), &ISalesOrPurchase::get_AccountRef).Get(), &IKVBaseRef::get_FullName).Get(), u"Income");
    // The price stands between the description and the account whichever alternative is set, and
    // no ORPrice element appears around it.
    EXPECT_EQ(Written(detail.Get()), std::string("<SalesOrPurchase>\r\n<Desc>Labor</Desc>\r\n") + c.element +
                                         "<AccountRef>\r\n<FullName>Income</FullName>\r\n</AccountRef>\r\n"
                                         "</SalesOrPurchase>\r\n");
  }
}

// Limits apply on SetValue, and where it matters both sides of the border are tried. References
// share one interface but have different limits, which depend on the child they stand for.
TEST(ItemServiceAdd, LimitsOfItsChildren) {
  auto add = Make<CItemServiceAdd, IItemServiceAdd>(true, &kV10);
  auto name = Get(add.Get(), &IItemServiceAdd::get_Name);
  EXPECT_EQ(name->SetValue(kvcom::Bstr(std::u16string(31, u'n'))), S_OK);
  // 31 characters are accepted and 32 refused. The earlier valid value plays no part in the check.
  EXPECT_EQ(name->SetValue(kvcom::Bstr(std::u16string(32, u'n'))), KV_E_TOO_LONG);
  auto tax = Get(Get(add.Get(), &IItemServiceAdd::get_SalesTaxCodeRef).Get(), &IKVBaseRef::get_FullName);
  EXPECT_EQ(tax->SetValue(kvcom::Bstr(u"Non")), S_OK);
  // A sales-tax code holds three characters at most: "Non" passes and "Nont", with four, does not.
  EXPECT_EQ(tax->SetValue(kvcom::Bstr(u"Nont")), KV_E_TOO_LONG);
  auto parent = Get(Get(add.Get(), &IItemServiceAdd::get_ParentRef).Get(), &IKVBaseRef::get_FullName);
  // A parent's full name may be far longer than the 31 characters of an item's own name, so the
  // two limits must not be merged.
  EXPECT_EQ(parent->SetValue(kvcom::Bstr(std::u16string(2000, u'p'))), S_OK);

  auto choice = Get(add.Get(), &IItemServiceAdd::get_ORSalesPurchase);
  auto one = Get(choice.Get(), &IORSalesPurchase::get_SalesOrPurchase);
  auto desc = Get(one.Get(), &ISalesOrPurchase::get_Desc);
  EXPECT_EQ(desc->SetValue(kvcom::Bstr(std::u16string(4095, u'd'))), S_OK);
  // The border for the description lies between 4095 and 4096 characters.
  EXPECT_EQ(desc->SetValue(kvcom::Bstr(std::u16string(4096, u'd'))), KV_E_TOO_LONG);
  auto account = Get(Get(one.Get(), &ISalesOrPurchase::get_AccountRef).Get(), &IKVBaseRef::get_FullName);
  EXPECT_EQ(account->SetValue(kvcom::Bstr(std::u16string(159, u'a'))), S_OK);
  // An account's name takes up to 159 characters; one more is refused.
  EXPECT_EQ(account->SetValue(kvcom::Bstr(std::u16string(160, u'a'))), KV_E_TOO_LONG);
  // This creates the second alternative beside the first, which would matter for an addition with
  // data in both. Here just the limits are of interest, and nothing is verified or written.
  auto both = Get(choice.Get(), &IORSalesPurchase::get_SalesAndPurchase);
  auto vendor = Get(Get(both.Get(), &ISalesAndPurchase::get_PrefVendorRef).Get(), &IKVBaseRef::get_FullName);
  EXPECT_EQ(vendor->SetValue(kvcom::Bstr(std::u16string(41, u'v'))), S_OK);
  // The vendor's border lies between 41 and 42 characters, unlike the account's in the same
  // detail.
  EXPECT_EQ(vendor->SetValue(kvcom::Bstr(std::u16string(42, u'v'))), KV_E_TOO_LONG);

  // The modification's twins keep the same limits.
  auto mod_detail = Make<CSalesAndPurchaseMod, ISalesAndPurchaseMod>(true, &kV10);
  auto purchase = Get(mod_detail.Get(), &ISalesAndPurchaseMod::get_PurchaseDesc);
  EXPECT_EQ(purchase->SetValue(kvcom::Bstr(std::u16string(4096, u'd'))), KV_E_TOO_LONG);
  auto mod_vendor = Get(Get(mod_detail.Get(), &ISalesAndPurchaseMod::get_PrefVendorRef).Get(), &IKVBaseRef::get_FullName);
  EXPECT_EQ(mod_vendor->SetValue(kvcom::Bstr(std::u16string(42, u'v'))), KV_E_TOO_LONG);
}

TEST(ItemServiceMod, PriceAndPricePercentTogetherFailInsideTheModDetails) {
  auto mod = Make<CItemServiceMod, IItemServiceMod>(true, &kV10);
  ASSERT_EQ(Get(mod.Get(), &IItemServiceMod::get_ListID)->SetValue(kvcom::Bstr(u"180000-1041843623")), S_OK);
  SetText(Get(mod.Get(), &IItemServiceMod::get_EditSequence).Get(), u"1041843623");
  auto choice = Get(mod.Get(), &IItemServiceMod::get_ORSalesPurchaseMod);
  auto detail = Get(choice.Get(), &IORSalesPurchaseMod::get_SalesOrPurchaseMod);
  EXPECT_EQ(OrTypeOf(choice.Get(), &IORSalesPurchaseMod::get_ortype), orspmSalesOrPurchaseMod);
  auto price = Get(detail.Get(), &ISalesOrPurchaseMod::get_ORPrice);
  // A price with no account is valid here, whereas an addition would report the missing
  // AccountRef.
  ASSERT_EQ(Get(price.Get(), &IORPrice::get_Price)->SetValue(50), S_OK);
  EXPECT_TRUE(VerifyOf(mod.Get()).ok) << "no account needed in a modification";
  EXPECT_EQ(Written(mod.Get()),
            "<ItemServiceMod>\r\n<ListID>180000-1041843623</ListID>\r\n<EditSequence>1041843623</EditSequence>\r\n"
            "<SalesOrPurchaseMod>\r\n<Price>50.00</Price>\r\n</SalesOrPurchaseMod>\r\n</ItemServiceMod>\r\n");
  // Uses the price choice already held by mod, so the valid modification turns invalid through
  // this one value.
  ASSERT_EQ(Get(price.Get(), &IORPrice::get_PricePercent)->SetValue(5), S_OK);
  const Verdict v = VerifyOf(mod.Get());
  EXPECT_FALSE(v.ok);
  // The wrappers carry the modification's names at the two outer levels, but the innermost is
  // plain ORPrice, because both kinds of detail use the same price choice.
  EXPECT_EQ(v.text, Wrapped("ORSalesPurchaseMod", Wrapped("SalesOrPurchaseMod", Wrapped("ORPrice", kMultiple))));
}

// ---- the record ----------------------------------------------------------------------------------

TEST(ItemServiceRet, SalesAndPurchaseIsTheOnlyAlternativeRead) {
  // Made directly and read-only, without the registry, so the test covers the record class alone.
  auto record = Make<CItemServiceRet, IItemServiceRet>(false, &kV10);
  FeedSalesAndPurchase(Reader(record.Get()));
  auto choice = Get(record.Get(), &IItemServiceRet::get_ORSalesPurchase);
  EXPECT_EQ(OrTypeOf(choice.Get(), &IORSalesPurchase::get_ortype), orspSalesAndPurchase);
  // Shows that reading one alternative does not create the other, the mirror image of the
  // SalesOrPurchase check in the typed test.
  EXPECT_FALSE(Get(choice.Get(), &IORSalesPurchase::get_SalesOrPurchase));
  auto detail = Get(choice.Get(), &IORSalesPurchase::get_SalesAndPurchase);
  ASSERT_TRUE(detail);
  EXPECT_EQ(TextOf(Get(detail.Get(), &ISalesAndPurchase::get_SalesDesc).Get()), "Teak garden bench");
  EXPECT_DOUBLE_EQ(PriceOf(Get(detail.Get(), &ISalesAndPurchase::get_SalesPrice).Get()), 249.0);
  EXPECT_DOUBLE_EQ(PriceOf(Get(detail.Get(), &ISalesAndPurchase::get_PurchaseCost).Get()), 160.0);
  EXPECT_EQ(TextOf(Get(Get(detail.Get(), &ISalesAndPurchase::get_PrefVendorRef).Get(), &IKVBaseRef::get_FullName).Get()),
            "Gr\xC3\xBCnwald Nursery");
  // The feeding helper gives no PurchaseDesc, so the getter must return null although its
  // neighbours in the same detail are filled.
  EXPECT_FALSE(Get(detail.Get(), &ISalesAndPurchase::get_PurchaseDesc));
}

// Reading is more lenient than verification: two alternatives that would fail a request are both
// kept, and both can be fetched.
TEST(ItemServiceRet, BothAlternativesParseAndTheLaterOneIsNamed) {
  auto record = Make<CItemServiceRet, IItemServiceRet>(false, &kV10);
  FeedSalesAndPurchase(Reader(record.Get()));
  // Comes second, so it decides ortype, but it does not remove the SalesAndPurchase read before
  // it. Code that goes by ortype alone would miss that one.
  FeedSalesOrPurchase(Reader(record.Get()), "Price", "10");
  auto choice = Get(record.Get(), &IItemServiceRet::get_ORSalesPurchase);
  EXPECT_TRUE(Get(choice.Get(), &IORSalesPurchase::get_SalesAndPurchase));
  EXPECT_TRUE(Get(choice.Get(), &IORSalesPurchase::get_SalesOrPurchase));
  EXPECT_EQ(OrTypeOf(choice.Get(), &IORSalesPurchase::get_ortype), orspSalesOrPurchase);

  // Inside SalesOrPurchase as well: the price read last is named.
  auto detail = Make<CSalesOrPurchase, ISalesOrPurchase>(false, &kV10);
  // The price choice follows the same rule: Price sets ortype first, then PricePercent replaces
  // it.
  Element(Reader(detail.Get()), "Price", "10");
  Element(Reader(detail.Get()), "PricePercent", "5");
  EXPECT_EQ(OrTypeOf(Get(detail.Get(), &ISalesOrPurchase::get_ORPrice).Get(), &IORPrice::get_ortype), orpPricePercent);
}

// Each class accepts just its own children. An element that is valid one level deeper, or in the
// modification's class, must stop the reading with a text naming the class that refused it.
TEST(ItemServiceRet, ElementsOfOtherClassesFailTheRecord) {
  auto record = Make<CItemServiceRet, IItemServiceRet>(false, &kV10);
  EXPECT_EQ(Thrown([&] { Element(Reader(record.Get()), "ItemDesc", "x"); }),
            UnexpectedElement("ItemServiceRet", "ItemDesc", "x"));
  // The modification's details are no part of a record.
  EXPECT_EQ(Thrown([&] { Reader(record.Get())->HandleAggregate(Tag("SalesOrPurchaseMod")); }),
            UnexpectedAggregate("ItemServiceRet", "SalesOrPurchaseMod"));
  // A price stands inside SalesOrPurchase, never directly in the record.
  EXPECT_EQ(Thrown([&] { Element(Reader(record.Get()), "Price", "1"); }), UnexpectedElement("ItemServiceRet", "Price", "1"));
  auto detail = Make<CSalesOrPurchase, ISalesOrPurchase>(false, &kV10);
  // IncomeAccountRef belongs to SalesAndPurchase. The other detail refuses it under its own name,
  // SalesOrPurchase, and not under the name of a record.
  EXPECT_EQ(Thrown([&] { Reader(detail.Get())->HandleAggregate(Tag("IncomeAccountRef")); }),
            UnexpectedAggregate("SalesOrPurchase", "IncomeAccountRef"));
  // None of the refused elements left a half-made choice behind: the getter still gives null, as
  // for a record that was fed nothing.
  EXPECT_FALSE(Get(record.Get(), &IItemServiceRet::get_ORSalesPurchase));
}

}  // namespace
