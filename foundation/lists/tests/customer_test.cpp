// Customer records: the requests as they are written and verified, the record and its list as
// the response reader fills them.
#include <gtest/gtest.h>

#include "kvfc1/errors.h"
#include "kvfc1/response_registry.h"
#include "lists_testing.h"

namespace {

using kvcom::ComPtr;
using namespace kvfc1;
using namespace kvfc1_lists_test;

// Given to the objects whose test names a version. Some tests below leave it out and rely on the
// default arguments of Make.
const VersionPair kV11{1, 1};

// ---- the query --------------------------------------------------------------------------------

struct CustomerQueryFixture : testing::Test {
  // The test library builds a new fixture for each test, so what one test sets does not reach
  // another. The query has to be declared before the choice, because members are initialised in
  // this order and the choice is fetched from the query.
  ComPtr<ICustomerQuery> query = Make<CCustomerQuery, ICustomerQuery>(true, &kV11);
  ComPtr<IORCustomerListQuery> choice = Get(query.Get(), &ICustomerQuery::get_ORCustomerListQuery);
};

TEST_F(CustomerQueryFixture, ActiveStatusAllIsTheOnlyElementOfTheRequest) {
  // Children of a request can be fetched before anything is set in them, unlike those of a record
  // made for reading. What is set here appears in the text of the query, so the getters hand out
  // the parts of the query itself and not copies.
  auto filter = Get(choice.Get(), &IORCustomerListQuery::get_CustomerListFilter);
  auto status = Get(filter.Get(), &ICustomerListFilter::get_ActiveStatus);
  ASSERT_EQ(status->SetValue(asAll), S_OK);
  // Neither the choice nor the filter writes a tag of its own; the status stands directly inside
  // the request element.
  EXPECT_EQ(Written(query.Get(), "CustomerQueryRq"),
            "<CustomerQueryRq>\r\n<ActiveStatus>All</ActiveStatus>\r\n</CustomerQueryRq>\r\n");
  // No caller ever selects an alternative. The choice reports the one that holds data, and the
  // variable starts on the constant for none so that the answer must have been written.
  ENORCustomerListQuery which = orclqNA;
  ASSERT_EQ(choice->get_ortype(&which), S_OK);
  EXPECT_EQ(which, orclqCustomerListFilter);
  EXPECT_TRUE(VerifyOf(query.Get()).ok);
}

TEST_F(CustomerQueryFixture, NothingSetWritesNothingAndIsValid) {
  // The fixture has already fetched the choice, so this also shows that fetching a child does not
  // count as setting it. The request element itself is left to the message set, which is why the
  // text is quite empty.
  EXPECT_EQ(Written(query.Get()), "");
  const Verdict v = VerifyOf(query.Get());
  EXPECT_TRUE(v.ok);
  EXPECT_EQ(v.text, "");
}

TEST_F(CustomerQueryFixture, FullNamesAreWrittenInTheOrderAdded) {
  // The list writes one FullName element for each entry. The first name sorts after the second, so
  // a list that sorted its entries would fail the comparison.
  auto names = Get(choice.Get(), &IORCustomerListQuery::get_FullNameList);
  ASSERT_EQ(names->Add(kvcom::Bstr(u"Zeta:Job 1")), S_OK);
  // The accented letter is U+00E9, decimal 233, and is written as a numeric reference, which keeps
  // the document in plain ASCII. The ampersand becomes its named entity.
  ASSERT_EQ(names->Add(kvcom::Bstr(u"Caf\u00e9 & Co")), S_OK);
  EXPECT_EQ(Written(query.Get(), "CustomerQueryRq"),
            "<CustomerQueryRq>\r\n<FullName>Zeta:Job 1</FullName>\r\n<FullName>Caf&#233; &amp; Co</FullName>\r\n"
            "</CustomerQueryRq>\r\n");
}

TEST_F(CustomerQueryFixture, TwoAlternativesWithDataFailWrappedInTheChoicesName) {
  // The first alternative gets its data here and the filter gets its own below. Nothing stops the
  // second one from being set; the conflict is found only when the query is verified.
  ASSERT_EQ(Get(choice.Get(), &IORCustomerListQuery::get_ListIDList)->Add(kvcom::Bstr(u"80000001-1234567890")), S_OK);
  auto filter = Get(choice.Get(), &IORCustomerListQuery::get_CustomerListFilter);
  // Eight nines is the largest number accepted; the next line tries the number after it and is
  // refused.
  ASSERT_EQ(Get(filter.Get(), &ICustomerListFilter::get_MaxReturned)->SetValue(99999999), S_OK);
  EXPECT_EQ(Get(filter.Get(), &ICustomerListFilter::get_MaxReturned)->SetValue(100000000), KV_E_OUT_OF_RANGE);
  const Verdict v = VerifyOf(query.Get());
  EXPECT_FALSE(v.ok);
  // An error inside a choice is wrapped between a line with the name of the choice and a closing
  // line, so a nested error can be traced to its place.
  EXPECT_EQ(v.text, "ORCustomerListQuery:\r\nOR object has multiple values\r\nEnd of ORCustomerListQuery\r\n");
}

// ---- addition and modification ------------------------------------------------------------------

TEST(CustomerAdd, WithoutNameFailsVerification) {
  auto add = Make<CCustomerAdd, ICustomerAdd>(true, &kV11);
  // One optional value is set, so the object is not empty and the missing name counts as an error.
  ASSERT_EQ(Get(add.Get(), &ICustomerAdd::get_IsActive)->SetValue(VARIANT_TRUE), S_OK);
  const Verdict v = VerifyOf(add.Get());
  EXPECT_FALSE(v.ok);
  EXPECT_EQ(v.text, "Name: required field is missing\r\n");
  // Set empty is present in the document but still missing.
  ASSERT_EQ(Get(add.Get(), &ICustomerAdd::get_Name)->SetEmpty(), S_OK);
  // The message is the same for a name that was not set and for one that was set empty, so a
  // caller cannot tell the two apart from this text.
  EXPECT_EQ(VerifyOf(add.Get()).text, "Name: required field is missing\r\n");
}

TEST(CustomerAdd, WritesChildrenInTableOrderWithTheirOwnTags) {
  auto add = Make<CCustomerAdd, ICustomerAdd>(true, &kV11);
  // Set out of order: the document follows the table.
  SetText(Get(Get(add.Get(), &ICustomerAdd::get_ShipAddress).Get(), &IAddress::get_City).Get(), u"Bayshore");
  SetText(Get(Get(add.Get(), &ICustomerAdd::get_ParentRef).Get(), &IKVBaseRef::get_FullName).Get(), u"Parent");
  SetText(Get(add.Get(), &ICustomerAdd::get_Name).Get(), u"Kristy");
  ASSERT_EQ(Get(add.Get(), &ICustomerAdd::get_JobStatus)->SetValue(jsAwarded), S_OK);
  ASSERT_EQ(Get(add.Get(), &ICustomerAdd::get_DeliveryMethod)->SetValue(dmEmail), S_OK);
  EXPECT_TRUE(VerifyOf(add.Get()).ok);
  // The calls above ran in the order address, parent, name, but the name comes first in the text.
  // The reference and the address are written under the tag of their place in the record,
  // ParentRef and ShipAddress, and not under the name of their own type.
  EXPECT_EQ(Written(add.Get(), "CustomerAddRq"),
            "<CustomerAddRq>\r\n"
            "<CustomerAdd>\r\n"
            "<Name>Kristy</Name>\r\n"
            "<ParentRef>\r\n<FullName>Parent</FullName>\r\n</ParentRef>\r\n"
            "<ShipAddress>\r\n<City>Bayshore</City>\r\n</ShipAddress>\r\n"
            "<JobStatus>Awarded</JobStatus>\r\n"
            "<DeliveryMethod>Email</DeliveryMethod>\r\n"
            "</CustomerAdd>\r\n"
            "</CustomerAddRq>\r\n");
}

TEST(CustomerAdd, LimitsOfItsChildren) {
  auto add = Make<CCustomerAdd, ICustomerAdd>();
  auto name = Get(add.Get(), &ICustomerAdd::get_Name);
  // The tests of a limit come in pairs, the longest text that is accepted and one character more:
  // 41 and 42 for the name, 4095 and 4096 for the notes.
  EXPECT_EQ(name->SetValue(kvcom::Bstr(std::u16string(41, u'n'))), S_OK);
  EXPECT_EQ(name->SetValue(kvcom::Bstr(std::u16string(42, u'n'))), KV_E_TOO_LONG);
  auto notes = Get(add.Get(), &ICustomerAdd::get_Notes);
  EXPECT_EQ(notes->SetValue(kvcom::Bstr(std::u16string(4095, u'n'))), S_OK);
  EXPECT_EQ(notes->SetValue(kvcom::Bstr(std::u16string(4096, u'n'))), KV_E_TOO_LONG);
  // The suffix has no such pair; a text far longer than the name may be is simply accepted.
  EXPECT_EQ(Get(add.Get(), &ICustomerAdd::get_Suffix)->SetValue(kvcom::Bstr(std::u16string(500, u's'))), S_OK);
  auto parent = Get(Get(add.Get(), &ICustomerAdd::get_ParentRef).Get(), &IKVBaseRef::get_FullName);
  EXPECT_EQ(parent->SetValue(kvcom::Bstr(std::u16string(1000, u'p'))), S_OK);
  // The same interface as the parent reference above, which took 1000 characters, but here the
  // name ends at 3. The limit belongs to the child of CustomerAdd and not to the reference type.
  auto sales_tax = Get(Get(add.Get(), &ICustomerAdd::get_SalesTaxCodeRef).Get(), &IKVBaseRef::get_FullName);
  EXPECT_EQ(sales_tax->SetValue(kvcom::Bstr(u"Tax")), S_OK);
  EXPECT_EQ(sales_tax->SetValue(kvcom::Bstr(u"Taxx")), KV_E_TOO_LONG);
}

TEST(CustomerMod, NotesAndAppendNotesTogetherFail) {
  auto mod = Make<CCustomerMod, ICustomerMod>(true, &kV11);
  ASSERT_EQ(Get(mod.Get(), &ICustomerMod::get_ListID)->SetValue(kvcom::Bstr(u"80000001-1234567890")), S_OK);
  SetText(Get(mod.Get(), &ICustomerMod::get_EditSequence).Get(), u"1234567890123456");
  // 16 digits were accepted and the 17th is refused. The document written at the end still has the
  // 16 digits, so a refused value leaves the earlier one in place.
  EXPECT_EQ(Get(mod.Get(), &ICustomerMod::get_EditSequence)->SetValue(kvcom::Bstr(std::u16string(17, u'1'))),
            KV_E_TOO_LONG);
  auto notes = Get(mod.Get(), &ICustomerMod::get_ORNotes);
  SetText(Get(notes.Get(), &IORNotes::get_Notes).Get(), u"new");
  // With one alternative filled the modification is valid, so the failure further down comes from
  // the second one alone.
  EXPECT_TRUE(VerifyOf(mod.Get()).ok);
  SetText(Get(notes.Get(), &IORNotes::get_AppendNotes).Get(), u"more");
  // Verification only reports; it does not remove or change anything. The text written afterwards
  // still contains both alternatives, so a caller must look at the verdict before sending.
  const Verdict v = VerifyOf(mod.Get());
  EXPECT_FALSE(v.ok);
  EXPECT_EQ(v.text, "ORNotes:\r\nOR object has multiple values\r\nEnd of ORNotes\r\n");
  // The choice has no tag of its own: both alternatives stand in CustomerMod.
  EXPECT_EQ(Written(mod.Get()),
            "<CustomerMod>\r\n<ListID>80000001-1234567890</ListID>\r\n<EditSequence>1234567890123456</EditSequence>\r\n"
            "<Notes>new</Notes>\r\n<AppendNotes>more</AppendNotes>\r\n</CustomerMod>\r\n");
}

TEST(CustomerMod, IdentifiesTheRecord) {
  auto mod = Make<CCustomerMod, ICustomerMod>(true, &kV11);
  SetText(Get(mod.Get(), &ICustomerMod::get_Name).Get(), u"Renamed");
  // A new name alone does not say which record is meant. Both missing fields are reported in a
  // single pass, so the check does not stop at the first error.
  const Verdict v = VerifyOf(mod.Get());
  EXPECT_FALSE(v.ok);
  EXPECT_EQ(v.text, "ListID: required field is missing\r\nEditSequence: required field is missing\r\n");
}

// ---- the record and the list --------------------------------------------------------------------

TEST(CustomerRet, FilledThroughItsHandlers) {
  auto record = Make<CCustomerRet, ICustomerRet>(false, &kV11);
  // The record is filled through the interface that the response reader uses, one call for each
  // element, without any document being parsed.
  SAXParseable* reader = Reader(record.Get());
  Element(reader, "ListID", "80000001-1234567890");
  Element(reader, "FullName", "Abercrombie, Kristy:Family Room");
  Element(reader, "Sublevel", "1");
  Element(reader, "Balance", "12.50");
  // From here on there are several readers. What is fed to the one for the address goes into the
  // address, while the one for the record stays usable for further children.
  SAXParseable* address = reader->HandleAggregate(Tag("ShipAddress"));
  ASSERT_NE(address, nullptr);
  Element(address, "Addr1", "5647 Cypress Hill Rd");
  SAXParseable* parent = reader->HandleAggregate(Tag("ParentRef"));
  ASSERT_NE(parent, nullptr);
  // The same tag that was fed to the record above. As it goes to the reader of the parent
  // reference, it must not overwrite the full name of the customer, and the checks below compare
  // both.
  Element(parent, "FullName", "Abercrombie, Kristy");

  auto full_name = Get(record.Get(), &ICustomerRet::get_FullName);
  EXPECT_EQ(TextOf(full_name.Get()), "Abercrombie, Kristy:Family Room");
  kvcom::Bstr max;
  ASSERT_EQ(full_name->GetMaxLength(max.Out()), S_OK);
  EXPECT_EQ(max.Utf8(), "209");
  LONG sublevel = 0;
  // The value arrives as the text "1" and is handed out as a number.
  ASSERT_EQ(Get(record.Get(), &ICustomerRet::get_Sublevel)->GetValue(&sublevel), S_OK);
  EXPECT_EQ(sublevel, 1);
  EXPECT_EQ(TextOf(Get(Get(record.Get(), &ICustomerRet::get_ShipAddress).Get(), &IAddress::get_Addr1).Get()),
            "5647 Cypress Hill Rd");
  EXPECT_EQ(TextOf(Get(Get(record.Get(), &ICustomerRet::get_ParentRef).Get(), &IKVBaseRef::get_FullName).Get()),
            "Abercrombie, Kristy");
  // What the response did not carry stays missing, every time.
  for (int i = 0; i < 2; ++i) {
    // A pointer that is not null and is not followed, used only to show that the getter itself
    // writes null. The getter is called directly, because its result code matters too: a missing
    // child is a success and not an error.
    IAddress* bill = reinterpret_cast<IAddress*>(&i);
    EXPECT_EQ(record->get_BillAddress(&bill), S_OK);
    EXPECT_EQ(bill, nullptr);
  }
  // A value handed out by a read-only record can still be changed by the client.
  SetText(full_name.Get(), u"Changed");
  EXPECT_EQ(TextOf(full_name.Get()), "Changed");
}

TEST(CustomerRet, RepeatedElementsKeepTheLastText) {
  auto record = Make<CCustomerRet, ICustomerRet>(false);
  SAXParseable* reader = Reader(record.Get());
  Element(reader, "Name", "first");
  Element(reader, "Name", "second");
  // A plain value keeps what was read last; a second element of the same name is not an error.
  EXPECT_EQ(TextOf(Get(record.Get(), &ICustomerRet::get_Name).Get()), "second");
  SAXParseable* first = reader->HandleAggregate(Tag("BillAddress"));
  Element(first, "City", "Middlefield");
  // Asking for the same address again gives back the reader from before and no second object, so
  // the city fed below replaces the first one.
  SAXParseable* again = reader->HandleAggregate(Tag("BillAddress"));
  EXPECT_EQ(again, first);  // the same address object
  Element(again, "City", "Bayshore");
  EXPECT_EQ(TextOf(Get(Get(record.Get(), &ICustomerRet::get_BillAddress).Get(), &IAddress::get_City).Get()), "Bayshore");
}

TEST(CustomerRet, UndeclaredElementsFailWithTheBaseTexts) {
  auto record = Make<CCustomerRet, ICustomerRet>(false);
  SAXParseable* reader = Reader(record.Get());
  // The handlers report an unknown tag by throwing, and the helper returns the text of what was
  // thrown. The same reader is used again in the following checks, so a failure does not make the
  // record unusable.
  EXPECT_EQ(Thrown([&] { Element(reader, "SSN", "123-45-6789"); }), UnexpectedElement("CustomerRet", "SSN", "123-45-6789"));
  EXPECT_EQ(Thrown([&] { reader->HandleAggregate(Tag("EmployeeAddress")); }),
            UnexpectedAggregate("CustomerRet", "EmployeeAddress"));
  // ORNotes belongs to the modification; the record carries Notes as a plain value.
  EXPECT_EQ(Thrown([&] { Element(reader, "AppendNotes", "x"); }), UnexpectedElement("CustomerRet", "AppendNotes", "x"));
  // The record takes no attributes. This text gives the tag as a number instead of a name, and a
  // null value is shown as words.
  EXPECT_EQ(Thrown([&] { reader->HandleAttribute(Tag("requestID"), nullptr); }),
            "class CustomerRet got unexpected attrib = " + std::to_string(Tag("requestID")) + " with value Unknown value.");
  // The failed elements created nothing; the record is still read-only outside reading.
  EXPECT_FALSE(Get(record.Get(), &ICustomerRet::get_Notes));
}

TEST(CustomerRetList, QueryResponseMakesOneRecordPerElement) {
  IKVBase* detail = nullptr;
  // Starts as false, because this time a list is expected and the flag has to be written as true.
  bool is_list = false;
  ASSERT_TRUE(CreateDetailObject(Tag("CustomerQueryRs"), &detail, &is_list, &kV11));
  ComPtr<IKVBase> owned = kvcom::Adopt(detail);
  EXPECT_TRUE(is_list);
  ComPtr<ICustomerRetList> list;
  // The factory returns the base interface. The typed list is asked for separately and is the same
  // object that the reader fills below.
  ASSERT_EQ(detail->QueryInterface(kvcom::IidOf<ICustomerRetList>(), reinterpret_cast<void**>(list.GetAddressOf())), S_OK);
  SAXParseable* reader = Reader(detail);
  for (const char* name : {"First", "Second", "Third"}) {
    // In a list, each call with this tag starts a new record, whereas a repeated address within
    // one record gives back the old one.
    SAXParseable* record = reader->HandleAggregate(Tag("CustomerRet"));
    ASSERT_NE(record, nullptr);
    Element(record, "FullName", name);
  }
  LONG count = 0;
  ASSERT_EQ(list->Count(&count), S_OK);
  EXPECT_EQ(count, 3);
  ComPtr<ICustomerRet> first;
  ASSERT_EQ(list->GetAt(0, first.GetAddressOf()), S_OK);
  EXPECT_EQ(TextOf(Get(first.Get(), &ICustomerRet::get_FullName).Get()), "First");
  ComPtr<ICustomerRet> none;
  // Three records have the indexes 0 to 2. The index is signed, so a negative one has to be
  // refused as well as the first past the end.
  EXPECT_EQ(list->GetAt(3, none.GetAddressOf()), KV_E_OUT_OF_RANGE);
  EXPECT_EQ(list->GetAt(-1, none.GetAddressOf()), KV_E_OUT_OF_RANGE);
  // A simple element directly in the response is no record.
  EXPECT_EQ(Thrown([&] { Element(reader, "FullName", "x"); }),
            "CCustomerRetList::HandleElement unexpected tag = " + std::to_string(Tag("FullName")) + " with value x.");
}

TEST(CustomerRetList, AddAndModResponsesGiveOneRecord) {
  // Adding and modifying concern a single customer, so their responses hold the record itself,
  // without the list that a query gives.
  for (const char* rs : {"CustomerAddRs", "CustomerModRs"}) {
    IKVBase* detail = nullptr;
    // Starts as true, so that the flag for a single record must have been written by the factory.
    bool is_list = true;
    ASSERT_TRUE(CreateDetailObject(Tag(rs), &detail, &is_list, &kV11)) << rs;
    ComPtr<IKVBase> owned = kvcom::Adopt(detail);
    EXPECT_FALSE(is_list);
    EXPECT_EQ(TypeOfObject(detail).name, "CustomerRet");
    EXPECT_EQ(TypeOfObject(detail).value, 223);
  }
}

}  // namespace
