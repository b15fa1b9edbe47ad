// Discount, payment, sales-tax, sales-tax-group and subtotal items: the discount's rate choice
// as it is written and read, the sales-tax group's reference list, the subtotal record's
// unlimited texts, and the five record lists with their own texts.
#include <gtest/gtest.h>

#include "kvfc1/errors.h"
#include "kvfc1/response_registry.h"
#include "lists_testing.h"

namespace {

using kvcom::ComPtr;
using namespace kvfc1;
using namespace kvfc1_lists_test;

// Drives the item objects from outside in two roles. Objects made with true are filled through
// their getters, then verified and written, and the output is compared as exact text, line ends
// and element order included. Objects made with false are fed elements through Reader and read
// back through the same kind of getters, which then give null for what was not read. Failed reads
// are checked through the text of the exception they throw. The last test takes its objects from
// CreateDetailObject by response tag instead of making them directly.
const VersionPair kV10{1, 0};

// Asks the choice which alternative it names. EXPECT_NE does not leave the function, so the null
// check below it is what prevents the call through a null pointer; the caller then gets the start
// value -2 along with the recorded failure.
ENORDiscountRate RateType(IORDiscountRate* choice) {
  ENORDiscountRate out = static_cast<ENORDiscountRate>(-2);
  EXPECT_NE(choice, nullptr);
  if (choice) {
    EXPECT_EQ(choice->get_ortype(&out), S_OK);
  }
  return out;
}

// The limit is handed out as text, not as a number, so callers compare it with strings such as
// "31".
std::string MaxLengthOf(IKVStringType* value) {
  kvcom::Bstr max;
  EXPECT_EQ(value->GetMaxLength(max.Out()), S_OK);
  return max.Utf8();
}

// ---- discount items ---------------------------------------------------------------------------------

TEST(ItemDiscountAdd, ThePercentageStandsBetweenTheTaxCodeAndTheAccount) {
  auto add = Make<CItemDiscountAdd, IItemDiscountAdd>(true, &kV10);
  SetText(Get(add.Get(), &IItemDiscountAdd::get_Name).Get(), u"Loyalty Discount");
  // This one choice object is kept for the whole test. Values set through it later show up when
  // add is verified or written, so the getter hands out the child that add itself holds.
  auto rate = Get(add.Get(), &IItemDiscountAdd::get_ORDiscountRate);
  EXPECT_EQ(RateType(rate.Get()), ordrNA);
  // The percentage 10 is written as 10.0, with one decimal, while the amount 30 in the
  // modification test comes out as 30.00.
  ASSERT_EQ(Get(rate.Get(), &IORDiscountRate::get_DiscountRatePercent)->SetValue(10), S_OK);
  EXPECT_EQ(RateType(rate.Get()), ordrDiscountRatePercent);
  EXPECT_TRUE(VerifyOf(add.Get()).ok);
  EXPECT_EQ(Written(add.Get(), "ItemDiscountAddRq"),
            "<ItemDiscountAddRq>\r\n<ItemDiscountAdd>\r\n<Name>Loyalty Discount</Name>\r\n"
            "<DiscountRatePercent>10.0</DiscountRatePercent>\r\n</ItemDiscountAdd>\r\n</ItemDiscountAddRq>\r\n");

  // The account is set before the tax code, yet the tax code is written first and the account
  // last, with the percentage between them. The output order belongs to the class and does not
  // follow the calls.
  SetText(Get(Get(add.Get(), &IItemDiscountAdd::get_AccountRef).Get(), &IKVBaseRef::get_FullName).Get(),
          u"Construction Income");
  SetText(Get(Get(add.Get(), &IItemDiscountAdd::get_SalesTaxCodeRef).Get(), &IKVBaseRef::get_FullName).Get(), u"Non");
  EXPECT_EQ(Written(add.Get()),
            "<ItemDiscountAdd>\r\n<Name>Loyalty Discount</Name>\r\n"
            "<SalesTaxCodeRef>\r\n<FullName>Non</FullName>\r\n</SalesTaxCodeRef>\r\n"
            "<DiscountRatePercent>10.0</DiscountRatePercent>\r\n"
            "<AccountRef>\r\n<FullName>Construction Income</FullName>\r\n</AccountRef>\r\n"
            "</ItemDiscountAdd>\r\n");

  // An amount as well: the choice holds two alternatives.
  ASSERT_EQ(Get(rate.Get(), &IORDiscountRate::get_DiscountRate)->SetValue(25), S_OK);
  // The percentage is still held, but ortype already names the amount, which was fetched later. It
  // can therefore not tell whether the choice is valid; verification finds the conflict.
  EXPECT_EQ(RateType(rate.Get()), ordrDiscountRate);
  const Verdict v = VerifyOf(add.Get());
  EXPECT_FALSE(v.ok);
  EXPECT_EQ(v.text, "ORDiscountRate:\r\nOR object has multiple values\r\nEnd of ORDiscountRate\r\n");
}

// An empty modification leaves out its own element altogether, so just the request wrapper
// remains. Verification still runs on it and lists both identity fields in one text, one finding
// per line.
TEST(ItemDiscountMod, NothingSetWritesNothingAndMissesItsIdentity) {
  auto mod = Make<CItemDiscountMod, IItemDiscountMod>(true, &kV10);
  EXPECT_EQ(Written(mod.Get(), "ItemDiscountModRq"), "<ItemDiscountModRq>\r\n</ItemDiscountModRq>\r\n");
  const Verdict v = VerifyOf(mod.Get());
  EXPECT_FALSE(v.ok);
  EXPECT_EQ(v.text, "ListID: required field is missing\r\nEditSequence: required field is missing\r\n");

  ASSERT_EQ(Get(mod.Get(), &IItemDiscountMod::get_ListID)->SetValue(kvcom::Bstr(u"620000-1041843697")), S_OK);
  SetText(Get(mod.Get(), &IItemDiscountMod::get_EditSequence).Get(), u"1041843697");
  // Sets an amount but no name: the two identity fields are enough for verification to pass, and
  // the output holds exactly the three elements that were set.
  ASSERT_EQ(Get(Get(mod.Get(), &IItemDiscountMod::get_ORDiscountRate).Get(), &IORDiscountRate::get_DiscountRate)
                ->SetValue(30),
            S_OK);
  EXPECT_TRUE(VerifyOf(mod.Get()).ok);
  EXPECT_EQ(Written(mod.Get()),
            "<ItemDiscountMod>\r\n<ListID>620000-1041843697</ListID>\r\n<EditSequence>1041843697</EditSequence>\r\n"
            "<DiscountRate>30.00</DiscountRate>\r\n</ItemDiscountMod>\r\n");
}

// The document has no element for the choice itself. The rate elements stand directly in the
// record, and the record's reader puts them into ORDiscountRate.
TEST(ItemDiscountRet, TheRateChoiceIsReadFromTheRecordsOwnElements) {
  struct Case {
    std::vector<const char*> elements;  // read in this order
    ENORDiscountRate expected;
  };
  // The single-element cases show each alternative alone. The two-element cases feed both in
  // either order and expect the last one read: DiscountRate followed by DiscountRatePercent gives
  // ordrDiscountRatePercent, and the reverse gives ordrDiscountRate.
  const Case cases[] = {
      {{"DiscountRate"}, ordrDiscountRate},
      {{"DiscountRatePercent"}, ordrDiscountRatePercent},
      {{"DiscountRate", "DiscountRatePercent"}, ordrDiscountRatePercent},
      {{"DiscountRatePercent", "DiscountRate"}, ordrDiscountRate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elements.back());
    auto record = Make<CItemDiscountRet, IItemDiscountRet>(false, &kV10);
    SAXParseable* reader = Reader(record.Get());
    Element(reader, "Name", "Spring Special");
    for (const char* name : c.elements) Element(reader, name, "25.00");
    // HandleAggregate returns the parser of the nested element, so FullName goes to the account
    // reference and not to the record.
    Element(reader->HandleAggregate(Tag("AccountRef")), "FullName", "Construction Income");
    auto rate = Get(record.Get(), &IItemDiscountRet::get_ORDiscountRate);
    ASSERT_TRUE(rate);
    EXPECT_EQ(RateType(rate.Get()), c.expected);
    // With two elements both alternatives must be present. With one, just the expected one is: for
    // DiscountRatePercent alone the size is 1 and expected is not ordrDiscountRate, so amount_read
    // is false and percent_read is true.
    const bool amount_read = c.elements.size() == 2 || c.expected == ordrDiscountRate;
    const bool percent_read = c.elements.size() == 2 || c.expected == ordrDiscountRatePercent;
    // On a record, asking for an alternative that was not read gives null and does not create it,
    // unlike the same getter on an addition.
    EXPECT_EQ(static_cast<bool>(Get(rate.Get(), &IORDiscountRate::get_DiscountRate)), amount_read);
    EXPECT_EQ(static_cast<bool>(Get(rate.Get(), &IORDiscountRate::get_DiscountRatePercent)), percent_read);
  }

  auto record = Make<CItemDiscountRet, IItemDiscountRet>(false, &kV10);
  Element(Reader(record.Get()), "DiscountRate", "25.00");
  double amount = 0;
  ASSERT_EQ(Get(Get(record.Get(), &IItemDiscountRet::get_ORDiscountRate).Get(), &IORDiscountRate::get_DiscountRate)
                ->GetValue(&amount),
            S_OK);
  EXPECT_DOUBLE_EQ(amount, 25.0);

  // When neither rate element was read, the choice itself is null, so client code has to test it
  // before asking for ortype.
  auto without = Make<CItemDiscountRet, IItemDiscountRet>(false, &kV10);
  Element(Reader(without.Get()), "Name", "No Rate");
  EXPECT_FALSE(Get(without.Get(), &IItemDiscountRet::get_ORDiscountRate));
}

// The range is checked on SetValue even though the field belongs to a record that was read: 4 is
// accepted and 5 is refused. The element is fed first because a record's getter gives null for a
// field that was not read.
TEST(ItemDiscountRet, SublevelAboveFourIsRefused) {
  auto record = Make<CItemDiscountRet, IItemDiscountRet>(false, &kV10);
  Element(Reader(record.Get()), "Sublevel", "2");
  auto sublevel = Get(record.Get(), &IItemDiscountRet::get_Sublevel);
  EXPECT_EQ(sublevel->SetValue(4), S_OK);
  EXPECT_EQ(sublevel->SetValue(5), KV_E_OUT_OF_RANGE);
}

// ---- payment and sales-tax items ----------------------------------------------------------------------

TEST(ItemPaymentAdd, WritesItsReferences) {
  // The payment method is set before the deposit account but is written after it, again in the
  // class's own order.
  auto add = Make<CItemPaymentAdd, IItemPaymentAdd>(true, &kV10);
  SetText(Get(add.Get(), &IItemPaymentAdd::get_Name).Get(), u"Deposit");
  SetText(Get(Get(add.Get(), &IItemPaymentAdd::get_PaymentMethodRef).Get(), &IKVBaseRef::get_FullName).Get(), u"Check");
  SetText(Get(Get(add.Get(), &IItemPaymentAdd::get_DepositToAccountRef).Get(), &IKVBaseRef::get_FullName).Get(),
          u"Checking");
  EXPECT_TRUE(VerifyOf(add.Get()).ok);
  EXPECT_EQ(Written(add.Get()),
            "<ItemPaymentAdd>\r\n<Name>Deposit</Name>\r\n"
            "<DepositToAccountRef>\r\n<FullName>Checking</FullName>\r\n</DepositToAccountRef>\r\n"
            "<PaymentMethodRef>\r\n<FullName>Check</FullName>\r\n</PaymentMethodRef>\r\n</ItemPaymentAdd>\r\n");
  auto method = Get(Get(add.Get(), &IItemPaymentAdd::get_PaymentMethodRef).Get(), &IKVBaseRef::get_FullName);
  // The limit is enforced when the value is set, not left to verification. 32 characters are too
  // many for a payment method's name.
  EXPECT_EQ(method->SetValue(kvcom::Bstr(std::u16string(32, u'm'))), KV_E_TOO_LONG);
}

// Unknown input fails by an exception whose text names the record and the element. For a simple
// element the text is built with the value as well, for an aggregate with the name alone.
TEST(ItemPaymentRet, AnElementItDoesNotAcceptFailsTheRecord) {
  auto record = Make<CItemPaymentRet, IItemPaymentRet>(false, &kV10);
  Element(Reader(record.Get()), "ItemDesc", "Advance deposit on a job");
  EXPECT_EQ(Thrown([&] { Element(Reader(record.Get()), "FullName", "Deposit"); }),
            UnexpectedElement("ItemPaymentRet", "FullName", "Deposit"));
  EXPECT_EQ(Thrown([&] { Reader(record.Get())->HandleAggregate(Tag("AccountRef")); }),
            UnexpectedAggregate("ItemPaymentRet", "AccountRef"));
  // The description read before the two failures is still there, so a refused element does not
  // undo what the record already holds.
  EXPECT_EQ(TextOf(Get(record.Get(), &IItemPaymentRet::get_ItemDesc).Get()), "Advance deposit on a job");
}

// Covers both directions with rates that a double holds exactly: 1.5 is written without padding as
// 1.5, and the text 0.75 is read back as a number.
TEST(ItemSalesTax, AdditionAndRecord) {
  auto add = Make<CItemSalesTaxAdd, IItemSalesTaxAdd>(true, &kV10);
  SetText(Get(add.Get(), &IItemSalesTaxAdd::get_Name).Get(), u"Lane County");
  ASSERT_EQ(Get(add.Get(), &IItemSalesTaxAdd::get_TaxRate)->SetValue(1.5), S_OK);
  SetText(Get(Get(add.Get(), &IItemSalesTaxAdd::get_TaxVendorRef).Get(), &IKVBaseRef::get_FullName).Get(),
          u"State Revenue Office");
  EXPECT_EQ(Written(add.Get()),
            "<ItemSalesTaxAdd>\r\n<Name>Lane County</Name>\r\n<TaxRate>1.5</TaxRate>\r\n"
            "<TaxVendorRef>\r\n<FullName>State Revenue Office</FullName>\r\n</TaxVendorRef>\r\n</ItemSalesTaxAdd>\r\n");

  auto record = Make<CItemSalesTaxRet, IItemSalesTaxRet>(false, &kV10);
  Element(Reader(record.Get()), "TaxRate", "0.75");
  // The vendor is identified by its ListID here, while the addition above used FullName. A
  // reference takes either.
  Element(Reader(record.Get())->HandleAggregate(Tag("TaxVendorRef")), "ListID", "4B0000-1041843674");
  double rate = 0;
  ASSERT_EQ(Get(record.Get(), &IItemSalesTaxRet::get_TaxRate)->GetValue(&rate), S_OK);
  EXPECT_DOUBLE_EQ(rate, 0.75);
  kvcom::Bstr id;
  ASSERT_EQ(Get(Get(record.Get(), &IItemSalesTaxRet::get_TaxVendorRef).Get(), &IKVBaseRef::get_ListID)->GetValue(id.Out()),
            S_OK);
  EXPECT_EQ(id.Utf8(), "4B0000-1041843674");
}

// ---- sales-tax groups ----------------------------------------------------------------------------------

TEST(ItemSalesTaxGroupAdd, ReferencesAreWrittenOneElementEach) {
  auto add = Make<CItemSalesTaxGroupAdd, IItemSalesTaxGroupAdd>(true, &kV10);
  SetText(Get(add.Get(), &IItemSalesTaxGroupAdd::get_Name).Get(), u"County & City");
  auto refs = Get(add.Get(), &IItemSalesTaxGroupAdd::get_ItemSalesTaxRefList);
  ASSERT_TRUE(refs);
  // Fetching the list is not enough to write anything: while it is empty, the group holds just its
  // name. The ampersand in the name is escaped on output.
  EXPECT_EQ(Written(add.Get()), "<ItemSalesTaxGroupAdd>\r\n<Name>County &amp; City</Name>\r\n</ItemSalesTaxGroupAdd>\r\n");
  for (const char16_t* name : {u"Lane County", u"Springfield City"}) {
    IKVBaseRef* raw = nullptr;
    // Append creates the reference and puts it into the list before it has a value. Filling it
    // afterwards through the returned pointer is what makes the name appear in the written group.
    ASSERT_EQ(refs->Append(&raw), S_OK);
    ComPtr<IKVBaseRef> ref = kvcom::Adopt(raw);
    auto full_name = Get(ref.Get(), &IKVBaseRef::get_FullName);
    // The refusal leaves the reference usable, since the valid name set next is accepted and
    // written.
    EXPECT_EQ(full_name->SetValue(kvcom::Bstr(std::u16string(32, u'x'))), KV_E_TOO_LONG);
    SetText(full_name.Get(), name);
  }
  EXPECT_TRUE(VerifyOf(add.Get()).ok);
  // The references stand directly in the group, in the order they were appended, with no element
  // around them for the list.
  EXPECT_EQ(Written(add.Get(), "ItemSalesTaxGroupAddRq"),
            "<ItemSalesTaxGroupAddRq>\r\n<ItemSalesTaxGroupAdd>\r\n<Name>County &amp; City</Name>\r\n"
            "<ItemSalesTaxRef>\r\n<FullName>Lane County</FullName>\r\n</ItemSalesTaxRef>\r\n"
            "<ItemSalesTaxRef>\r\n<FullName>Springfield City</FullName>\r\n</ItemSalesTaxRef>\r\n"
            "</ItemSalesTaxGroupAdd>\r\n</ItemSalesTaxGroupAddRq>\r\n");
}

// The repeated tag must create a new reference each time instead of reusing the previous one, so
// three elements have to give a count of 3.
TEST(ItemSalesTaxGroupRet, EachReferenceElementAppendsOneReference) {
  auto record = Make<CItemSalesTaxGroupRet, IItemSalesTaxGroupRet>(false, &kV10);
  SAXParseable* reader = Reader(record.Get());
  Element(reader, "Name", "Three Taxes");
  const char* names[] = {"Lane County", "Springfield City", "Transit District"};
  for (const char* name : names) Element(reader->HandleAggregate(Tag("ItemSalesTaxRef")), "FullName", name);
  // The record's reader still takes simple elements after nested ones; the references had parsers
  // of their own.
  Element(reader, "ItemDesc", "after the references");
  auto refs = Get(record.Get(), &IItemSalesTaxGroupRet::get_ItemSalesTaxRefList);
  ASSERT_TRUE(refs);
  LONG count = 0;
  ASSERT_EQ(refs->Count(&count), S_OK);
  ASSERT_EQ(count, 3);
  // Indexes start at 0 and follow the document, so 0 is Lane County and 2 is Transit District.
  for (LONG i = 0; i < 3; ++i) {
    ComPtr<IKVBaseRef> ref;
    ASSERT_EQ(refs->GetAt(i, ref.GetAddressOf()), S_OK);
    EXPECT_EQ(TextOf(Get(ref.Get(), &IKVBaseRef::get_FullName).Get()), names[i]);
  }
  // The record's list takes no additions from the client.
  IKVBaseRef* none = reinterpret_cast<IKVBaseRef*>(&count);
  // The pointer starts as a non-null value that is never followed, which proves that Append clears
  // it. The call reports S_OK although nothing was created, so a client has to test the pointer
  // and not just the result code.
  EXPECT_EQ(refs->Append(&none), S_OK);
  EXPECT_EQ(none, nullptr);
  // The list has no simple elements of its own.
  EXPECT_EQ(Thrown([&] { Element(Reader(refs.Get()), "FullName", "x"); }),
            "CKVBaseRefList::HandleElement unexpected tag = " + std::to_string(Tag("FullName")) + " with value x.");
}

// ---- subtotal items --------------------------------------------------------------------------------------

TEST(ItemSubtotal, TheRecordPutsNoMaximumOnItsTexts) {
  auto add = Make<CItemSubtotalAdd, IItemSubtotalAdd>(true, &kV10);
  // The addition limits its name to 31 characters and its description to 4095. The same two
  // getters on the record below report a different limit text.
  EXPECT_EQ(MaxLengthOf(Get(add.Get(), &IItemSubtotalAdd::get_Name).Get()), "31");
  EXPECT_EQ(MaxLengthOf(Get(add.Get(), &IItemSubtotalAdd::get_ItemDesc).Get()), "4095");
  EXPECT_EQ(VerifyOf(add.Get()).text, "Name: required field is missing\r\n");

  auto record = Make<CItemSubtotalRet, IItemSubtotalRet>(false, &kV10);
  // 300 characters are far beyond the addition's 31, and the record must keep them whole instead
  // of cutting or refusing them.
  const std::string long_name(300, 'n');
  Element(Reader(record.Get()), "Name", long_name);
  Element(Reader(record.Get()), "ItemDesc", "Subtotal of the lines above");
  auto name = Get(record.Get(), &IItemSubtotalRet::get_Name);
  auto desc = Get(record.Get(), &IItemSubtotalRet::get_ItemDesc);
  EXPECT_EQ(TextOf(name.Get()), long_name);
  EXPECT_EQ(MaxLengthOf(name.Get()), "");
  EXPECT_EQ(MaxLengthOf(desc.Get()), "");
  // Setting follows the record's rule too: 5000 characters exceed the addition's 4095 and are
  // accepted.
  EXPECT_EQ(desc->SetValue(kvcom::Bstr(std::u16string(5000, u'd'))), S_OK);
  // Nothing of a record's aggregates: the subtotal has none.
  EXPECT_EQ(Thrown([&] { Reader(record.Get())->HandleAggregate(Tag("ParentRef")); }),
            UnexpectedAggregate("ItemSubtotalRet", "ParentRef"));
}

// A query without any condition is valid, and its request element is still written, just with
// nothing inside.
TEST(ItemSubtotalQuery, NothingSetWritesNothingInsideTheRequest) {
  auto query = Make<CItemSubtotalQuery, IItemSubtotalQuery>(true, &kV10);
  EXPECT_EQ(Written(query.Get(), "ItemSubtotalQueryRq"), "<ItemSubtotalQueryRq>\r\n</ItemSubtotalQueryRq>\r\n");
  EXPECT_TRUE(VerifyOf(query.Get()).ok);
}

// ---- the five record lists -------------------------------------------------------------------------------

TEST(ItemOtherRetLists, EachQueryAnswerHasItsOwnListAndTexts) {
  // One row per record kind: the response tag to look up, the record tag the list accepts, and the
  // name and type number the list must report about itself.
  struct Case {
    const char* response;
    const char* record;
    const char* list_name;
    SHORT list_type;
  };
  const Case cases[] = {
      {"ItemDiscountQueryRs", "ItemDiscountRet", "ItemDiscountRetList", 446},
      {"ItemPaymentQueryRs", "ItemPaymentRet", "ItemPaymentRetList", 392},
      {"ItemSalesTaxQueryRs", "ItemSalesTaxRet", "ItemSalesTaxRetList", 396},
      {"ItemSalesTaxGroupQueryRs", "ItemSalesTaxGroupRet", "ItemSalesTaxGroupRetList", 416},
      {"ItemSubtotalQueryRs", "ItemSubtotalRet", "ItemSubtotalRetList", 405},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.response);
    IKVBase* raw = nullptr;
    bool is_list = false;
    ASSERT_TRUE(CreateDetailObject(Tag(c.response), &raw, &is_list, &kV10));
    // The registry returns a raw pointer, and Adopt takes it over at once so that a later ASSERT
    // cannot leave the object unreleased.
    ComPtr<IKVBase> list = kvcom::Adopt(raw);
    EXPECT_TRUE(is_list);
    EXPECT_EQ(TypeOfObject(list.Get()).name, c.list_name);
    EXPECT_EQ(TypeOfObject(list.Get()).value, c.list_type);
    // Handing the record's tag to the list returns the parser of the new record, and the record's
    // own elements go there.
    SAXParseable* record = Reader(list.Get())->HandleAggregate(Tag(c.record));
    ASSERT_NE(record, nullptr);
    Element(record, "Name", "One");
    // A simple element sent to the list itself must fail with that list's class name, for example
    // CItemDiscountRetList, which shows that each list has its own text and not a shared one.
    EXPECT_EQ(Thrown([&] { Element(Reader(list.Get()), "Name", "x"); }),
              "C" + std::string(c.list_name) + "::HandleElement unexpected tag = " + std::to_string(Tag("Name")) +
                  " with value x.");

    // The record kinds' additions and modifications answer with one record.
    const std::string kind = std::string(c.record).substr(0, std::string(c.record).size() - 3);
    // Cutting the last 3 characters takes "Ret" off the record name: ItemDiscountRet has 15, so
    // ItemDiscount remains and gives ItemDiscountAddRs and ItemDiscountModRs.
    for (const std::string& rs : {kind + "AddRs", kind + "ModRs"}) {
      // raw and is_list are reused from the list above. raw may be overwritten because list
      // already owns that object, and is_list was true, so the check for false below proves that
      // the call sets it.
      ASSERT_TRUE(CreateDetailObject(Tag(rs), &raw, &is_list, &kV10)) << rs;
      ComPtr<IKVBase> one = kvcom::Adopt(raw);
      EXPECT_FALSE(is_list);
      EXPECT_EQ(TypeOfObject(one.Get()).name, c.record);
    }
  }
}

}  // namespace
