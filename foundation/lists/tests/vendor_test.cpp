// Vendors: the requests (the modification takes its notes through the notes choice), the
// vendor query's own choice and filter, the record and its list as a response fills them.
#include <gtest/gtest.h>

#include "kvfc1/errors.h"
#include "kvfc1/response_registry.h"
#include "lists_testing.h"

#include "com/errorinfo.h"
#include "responses.h"

namespace {

using kvcom::ComPtr;
using namespace kvfc1;
using namespace kvfc1_lists_test;

// Checks the vendor requests, the vendor query and the vendor record against exact verification
// texts, XML and error codes. Requests are filled through their child getters and then handed to
// VerifyOf and Written; records go the other way, filled by the reader's handlers or from a whole
// response document and read back through the same kind of getters. The objects made directly take
// their version from this constant, while the document test passes 1 and 0 to ReadResponse. No
// test depends on another having run.
const VersionPair kV10{1, 0};

// The children are set in a different order from the one expected in the XML (the opening balance
// date first, the name last), so a match shows that the class fixes the order, not the calls.
TEST(VendorAdd, WritesItsChildrenInTableOrder) {
  auto add = Make<CVendorAdd, IVendorAdd>(true, &kV10);
  // An automation date counts days from 1899-12-30, and a whole number such as 37622.0 has no time
  // of day.
  ASSERT_EQ(Get(add.Get(), &IVendorAdd::get_OpenBalanceDate)->SetValue(37622.0), S_OK);  // 2003-01-01
  ASSERT_EQ(Get(add.Get(), &IVendorAdd::get_OpenBalance)->SetValue(820.0), S_OK);
  ASSERT_EQ(Get(add.Get(), &IVendorAdd::get_IsVendorEligibleFor1099)->SetValue(VARIANT_TRUE), S_OK);
  SetText(Get(Get(add.Get(), &IVendorAdd::get_TermsRef).Get(), &IKVBaseRef::get_FullName).Get(), u"Net 30");
  SetText(Get(Get(add.Get(), &IVendorAdd::get_VendorTypeRef).Get(), &IKVBaseRef::get_FullName).Get(),
          u"Suppliers:Nursery");
  SetText(Get(add.Get(), &IVendorAdd::get_Notes).Get(), u"Call ahead");
  SetText(Get(add.Get(), &IVendorAdd::get_NameOnCheck).Get(), u"Gr\u00fcnwald Nursery GmbH");
  SetText(Get(Get(add.Get(), &IVendorAdd::get_VendorAddress).Get(), &IAddress::get_Addr1).Get(), u"7 Hofweg");
  // Verified while Name is still unset: the text holds that one line, so Name is required and the
  // children already set raise no complaint of their own.
  const Verdict no_name = VerifyOf(add.Get());
  EXPECT_FALSE(no_name.ok);
  EXPECT_EQ(no_name.text, "Name: required field is missing\r\n");
  SetText(Get(add.Get(), &IVendorAdd::get_Name).Get(), u"Gr\u00fcnwald Nursery");
  EXPECT_TRUE(VerifyOf(add.Get()).ok);
  // The values change form on the way out: 820.0 gains two decimals, VARIANT_TRUE becomes 1, and
  // the u with umlaut (U+00FC) becomes the numeric reference 252.
  EXPECT_EQ(Written(add.Get(), "VendorAddRq"),
            "<VendorAddRq>\r\n<VendorAdd>\r\n"
            "<Name>Gr&#252;nwald Nursery</Name>\r\n"
            "<VendorAddress>\r\n<Addr1>7 Hofweg</Addr1>\r\n</VendorAddress>\r\n"
            "<NameOnCheck>Gr&#252;nwald Nursery GmbH</NameOnCheck>\r\n"
            "<Notes>Call ahead</Notes>\r\n"
            "<VendorTypeRef>\r\n<FullName>Suppliers:Nursery</FullName>\r\n</VendorTypeRef>\r\n"
            "<TermsRef>\r\n<FullName>Net 30</FullName>\r\n</TermsRef>\r\n"
            "<IsVendorEligibleFor1099>1</IsVendorEligibleFor1099>\r\n"
            "<OpenBalance>820.00</OpenBalance>\r\n"
            "<OpenBalanceDate>2003-01-01</OpenBalanceDate>\r\n"
            "</VendorAdd>\r\n</VendorAddRq>\r\n");
}

// The vendor type's FullName takes 159 characters and the terms' 31, in all three classes.
TEST(VendorClasses, ReferenceLimits) {
  auto add = Make<CVendorAdd, IVendorAdd>(true, &kV10);
  auto mod = Make<CVendorMod, IVendorMod>(true, &kV10);
  auto ret = Make<CVendorRet, IVendorRet>(false, &kV10);
  // A record gives null for a child that never arrived, so both references must be received here
  // before the table below asks for them; otherwise its ASSERT_TRUE on the reference would stop
  // the test.
  Element(Reader(ret.Get())->HandleAggregate(Tag("VendorTypeRef")), "FullName", "Suppliers");
  Element(Reader(ret.Get())->HandleAggregate(Tag("TermsRef")), "FullName", "Net 30");
  const struct {
    ComPtr<IKVBaseRef> ref;
    size_t max;
  } cases[] = {
      {Get(add.Get(), &IVendorAdd::get_VendorTypeRef), 159}, {Get(add.Get(), &IVendorAdd::get_TermsRef), 31},
      {Get(mod.Get(), &IVendorMod::get_VendorTypeRef), 159}, {Get(mod.Get(), &IVendorMod::get_TermsRef), 31},
      {Get(ret.Get(), &IVendorRet::get_VendorTypeRef), 159}, {Get(ret.Get(), &IVendorRet::get_TermsRef), 31},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.ref);
    auto name = Get(c.ref.Get(), &IKVBaseRef::get_FullName);
    ASSERT_TRUE(name);
    // Tries both sides of the limit: for the terms, 31 characters are accepted and 32 are refused
    // with KV_E_TOO_LONG.
    EXPECT_EQ(name->SetValue(kvcom::Bstr(std::u16string(c.max, u'n'))), S_OK) << c.max;
    EXPECT_EQ(name->SetValue(kvcom::Bstr(std::u16string(c.max + 1, u'n'))), KV_E_TOO_LONG) << c.max;
  }
}

TEST(VendorMod, NotesThroughTheChoiceAndNoOpeningBalance) {
  auto mod = Make<CVendorMod, IVendorMod>(true, &kV10);
  ASSERT_EQ(Get(mod.Get(), &IVendorMod::get_ListID)->SetValue(kvcom::Bstr(u"4C0000-1041843675")), S_OK);
  SetText(Get(mod.Get(), &IVendorMod::get_EditSequence).Get(), u"1041843675");
  SetText(Get(mod.Get(), &IVendorMod::get_AccountNumber).Get(), u"HD-7");
  // The choice is kept in a variable because a second alternative is set on the same object
  // further down.
  auto notes = Get(mod.Get(), &IVendorMod::get_ORNotes);
  SetText(Get(notes.Get(), &IORNotes::get_Notes).Get(), u"Yard closes at 3 p.m.");
  SetText(Get(mod.Get(), &IVendorMod::get_NameOnCheck).Get(), u"Hill & Dale");
  EXPECT_TRUE(VerifyOf(mod.Get()).ok);
  // ORNotes leaves no tag of its own in the XML: the chosen Notes stands directly among the
  // modification's children, ahead of AccountNumber although that was set earlier. The ampersand
  // in the name is escaped.
  EXPECT_EQ(Written(mod.Get(), "VendorModRq"),
            "<VendorModRq>\r\n<VendorMod>\r\n<ListID>4C0000-1041843675</ListID>\r\n"
            "<EditSequence>1041843675</EditSequence>\r\n<NameOnCheck>Hill &amp; Dale</NameOnCheck>\r\n"
            "<Notes>Yard closes at 3 p.m.</Notes>\r\n<AccountNumber>HD-7</AccountNumber>\r\n</VendorMod>\r\n"
            "</VendorModRq>\r\n");
  // Setting AppendNotes does not clear Notes, so the choice now holds two values and fails
  // verification. This has to come after the checks above, which need a valid request.
  SetText(Get(notes.Get(), &IORNotes::get_AppendNotes).Get(), u"more");
  EXPECT_EQ(VerifyOf(mod.Get()).text, "ORNotes:\r\nOR object has multiple values\r\nEnd of ORNotes\r\n");

  // What the addition has and the modification has not, as a late-bound client sees it.
  Late late{mod.Get()};
  // Notes is unknown here too, because the modification offers it only one level down, inside
  // ORNotes.
  for (const char16_t* name : {u"OpenBalance", u"OpenBalanceDate", u"Notes"}) {
    late.Id(name);
    EXPECT_EQ(late.hr, DISP_E_UNKNOWNNAME) << kvcom::Bstr(name).Utf8();
  }
  // A name that does resolve shows that the failures above come from the names and not from the
  // lookup itself.
  late.Id(u"ORNotes");
  EXPECT_EQ(late.hr, S_OK);
}

// gtest builds a new fixture for each test, so each starts with an untouched query. The members
// are initialized in the order of declaration, and choice is read from query, so query must stay
// first.
struct VendorQueryFixture : testing::Test {
  ComPtr<IVendorQuery> query = Make<CVendorQuery, IVendorQuery>(true, &kV10);
  ComPtr<IORVendorListQuery> choice = Get(query.Get(), &IVendorQuery::get_ORVendorListQuery);

  // The variable starts as orvlqListID, so the first check for orvlqNA can pass only if get_ortype
  // really writes its result.
  ENORVendorListQuery Which() {
    ENORVendorListQuery which = orvlqListID;
    EXPECT_EQ(choice->get_ortype(&which), S_OK);
    return which;
  }
};

// Calling a getter is enough to make an alternative and move the type to it; no value has been set
// when the type is read.
TEST_F(VendorQueryFixture, OrTypeFollowsTheAlternativeMadeLast) {
  EXPECT_EQ(Which(), orvlqNA);
  auto names = Get(choice.Get(), &IORVendorListQuery::get_FullNameList);
  EXPECT_EQ(Which(), orvlqFullName);
  auto filter = Get(choice.Get(), &IORVendorListQuery::get_VendorListFilter);
  EXPECT_EQ(Which(), orvlqVendorListFilter);
  auto ids = Get(choice.Get(), &IORVendorListQuery::get_ListIDList);
  EXPECT_EQ(Which(), orvlqListID);
  // An ID of 36 characters is the longest accepted. The refused one of 37 does not undo the entry
  // added before it.
  EXPECT_EQ(ids->Add(kvcom::Bstr(std::u16string(36, u'4'))), S_OK);
  EXPECT_EQ(ids->Add(kvcom::Bstr(std::u16string(37, u'4'))), KV_E_TOO_LONG);
  // The name list made first still takes values after the type has moved on to the ID list, and
  // its entries may be far longer than an ID.
  EXPECT_EQ(names->Add(kvcom::Bstr(std::u16string(1000, u'n'))), S_OK);
  // The ID list and the name list each hold an entry by now. Verification goes by what the
  // alternatives hold, so it refuses the choice even though get_ortype named just one of them.
  const Verdict v = VerifyOf(query.Get());
  EXPECT_FALSE(v.ok);
  EXPECT_EQ(v.text, "ORVendorListQuery:\r\nOR object has multiple values\r\nEnd of ORVendorListQuery\r\n");
}

TEST_F(VendorQueryFixture, FilterWithNameAndBalanceFilters) {
  auto filter = Get(choice.Get(), &IORVendorListQuery::get_VendorListFilter);
  auto balance = Get(filter.Get(), &IVendorListFilter::get_TotalBalanceFilter);
  ASSERT_EQ(Get(balance.Get(), &ITotalBalanceFilter::get_Operator)->SetValue(oGreaterThanEqual), S_OK);
  ASSERT_EQ(Get(balance.Get(), &ITotalBalanceFilter::get_Amount)->SetValue(200.5), S_OK);
  auto name = Get(Get(filter.Get(), &IVendorListFilter::get_ORNameFilter).Get(), &IORNameFilter::get_NameFilter);
  ASSERT_EQ(Get(name.Get(), &INameFilter::get_MatchCriterion)->SetValue(mcContains), S_OK);
  SetText(Get(name.Get(), &INameFilter::get_Name).Get(), u"Nursery");
  ASSERT_EQ(Get(filter.Get(), &IVendorListFilter::get_MaxReturned)->SetValue(10), S_OK);
  // The query choice, the list filter and the name choice write no tags, so their contents stand
  // directly under the request. MaxReturned was set last and is written first.
  EXPECT_EQ(Written(query.Get(), "VendorQueryRq"),
            "<VendorQueryRq>\r\n<MaxReturned>10</MaxReturned>\r\n"
            "<NameFilter>\r\n<MatchCriterion>Contains</MatchCriterion>\r\n<Name>Nursery</Name>\r\n</NameFilter>\r\n"
            "<TotalBalanceFilter>\r\n<Operator>GreaterThanEqual</Operator>\r\n<Amount>200.50</Amount>\r\n"
            "</TotalBalanceFilter>\r\n</VendorQueryRq>\r\n");
  EXPECT_TRUE(VerifyOf(query.Get()).ok);
  // Operator stays set, so the balance filter still holds data and its missing Amount counts as an
  // error.
  ASSERT_EQ(Get(balance.Get(), &ITotalBalanceFilter::get_Amount)->Unset(), S_OK);
  // Each enclosing object adds a heading and an end line around the error, including the two that
  // write no tag in the XML. The text thus gives the full path down to Amount.
  EXPECT_EQ(VerifyOf(query.Get()).text,
            "ORVendorListQuery:\r\nVendorListFilter:\r\nTotalBalanceFilter:\r\nAmount: required field is missing\r\n"
            "End of TotalBalanceFilter\r\nEnd of VendorListFilter\r\nEnd of ORVendorListQuery\r\n");
}

// Plays the part of the parser: it makes the detail object for a response tag, then feeds it
// elements and aggregates by hand.
TEST(VendorRet, FilledThroughItsHandlers) {
  IKVBase* detail = nullptr;
  bool is_list = false;
  ASSERT_TRUE(CreateDetailObject(Tag("VendorQueryRs"), &detail, &is_list, &kV10));
  // The raw detail pointer is used again below, so owned has to keep the object alive until the
  // end of the test.
  ComPtr<IKVBase> owned = kvcom::Adopt(detail);
  EXPECT_TRUE(is_list);
  EXPECT_EQ(TypeOfObject(detail).name, "VendorRetList");
  EXPECT_EQ(TypeOfObject(detail).value, 411);
  // Each VendorRet aggregate adds a record to the list and returns the handler that fills it.
  SAXParseable* record = Reader(detail)->HandleAggregate(Tag("VendorRet"));
  ASSERT_NE(record, nullptr);
  Element(record, "Name", "Hill & Dale Paving");
  Element(record, "Balance", "210.35");
  Element(record, "VendorTaxIdent", "93-1234567");
  Element(record, "IsVendorEligibleFor1099", "true");
  // A second record is opened while the first is still being filled. The lines after it go on
  // using the first pointer, so growing the list must leave earlier records in place.
  Element(Reader(detail)->HandleAggregate(Tag("VendorRet")), "Name", "Old Quarry Supply");
  Element(record->HandleAggregate(Tag("VendorAddress")), "City", "Salem");
  Element(record->HandleAggregate(Tag("VendorTypeRef")), "FullName", "Subcontractors");
  Element(record->HandleAggregate(Tag("TermsRef")), "FullName", "Net 30");
  // The record carries its balance, never the addition's opening balance or the notes choice.
  EXPECT_EQ(Thrown([&] { Element(record, "OpenBalance", "1.00"); }), UnexpectedElement("VendorRet", "OpenBalance", "1.00"));
  EXPECT_EQ(Thrown([&] { Element(record, "AppendNotes", "x"); }), UnexpectedElement("VendorRet", "AppendNotes", "x"));
  // The error for an unexpected aggregate names the record and the tag only, whereas the element
  // errors above carry the element's text as well.
  EXPECT_EQ(Thrown([&] { record->HandleAggregate(Tag("OtherNameAddress")); }),
            UnexpectedAggregate("VendorRet", "OtherNameAddress"));

  ComPtr<IVendorRetList> list;
  ASSERT_EQ(owned.As(&list), S_OK);
  LONG count = 0;
  ASSERT_EQ(list->Count(&count), S_OK);
  EXPECT_EQ(count, 2);
  ComPtr<IVendorRet> vendor;
  ASSERT_EQ(list->GetAt(0, vendor.GetAddressOf()), S_OK);
  double balance = 0;
  ASSERT_EQ(Get(vendor.Get(), &IVendorRet::get_Balance)->GetValue(&balance), S_OK);
  EXPECT_DOUBLE_EQ(balance, 210.35);
  EXPECT_EQ(TextOf(Get(vendor.Get(), &IVendorRet::get_VendorTaxIdent).Get()), "93-1234567");
  EXPECT_EQ(TextOf(Get(Get(vendor.Get(), &IVendorRet::get_VendorAddress).Get(), &IAddress::get_City).Get()), "Salem");
  EXPECT_EQ(TextOf(Get(Get(vendor.Get(), &IVendorRet::get_VendorTypeRef).Get(), &IKVBaseRef::get_FullName).Get()),
            "Subcontractors");
  EXPECT_EQ(TextOf(Get(Get(vendor.Get(), &IVendorRet::get_TermsRef).Get(), &IKVBaseRef::get_FullName).Get()), "Net 30");
  // CreditLimit was never received, so its getter yields null instead of an empty value object.
  EXPECT_FALSE(Get(vendor.Get(), &IVendorRet::get_CreditLimit));
  // Append sets the caller's pointer to null, so it gets a plain copy; vendor keeps its own
  // pointer and reference.
  IVendorRet* appended = vendor.Get();
  EXPECT_EQ(list->Append(&appended), S_OK);
  EXPECT_EQ(appended, nullptr);

  ExpectAddAndModHoldOneRecord("Vendor", "VendorRet", 193, &kV10);
}

TEST(VendorDocument, QueryAnswerReadIntoTypedRecords) {
  // The two records differ in what they carry: the first has an address, references and a credit
  // limit, the second has Notes and none of those. The checks below rely on both the present and
  // the absent children.
  const kvcom::Bstr document(
      u"<?xml version=\"1.0\" ?>\r\n<KVXML>\r\n<KVXMLMsgsRs>\r\n"
      u"<VendorQueryRs requestID=\"0\" statusCode=\"0\" statusSeverity=\"Info\" statusMessage=\"Status OK\">\r\n"
      u"<VendorRet>\r\n<ListID>4A0000-1041843673</ListID>\r\n<Name>Gr&#252;nwald Nursery</Name>\r\n"
      u"<IsActive>true</IsActive>\r\n<VendorAddress>\r\n<Addr1>7 Hofweg</Addr1>\r\n<City>Eugene</City>\r\n"
      u"</VendorAddress>\r\n<VendorTypeRef>\r\n<ListID>3E0000-1041843661</ListID>\r\n"
      u"<FullName>Suppliers:Nursery</FullName>\r\n</VendorTypeRef>\r\n<TermsRef>\r\n"
      u"<FullName>2% 10 Net 30</FullName>\r\n</TermsRef>\r\n<CreditLimit>5000.00</CreditLimit>\r\n"
      u"<IsVendorEligibleFor1099>false</IsVendorEligibleFor1099>\r\n<Balance>820.00</Balance>\r\n</VendorRet>\r\n"
      u"<VendorRet>\r\n<ListID>4C0000-1041843675</ListID>\r\n<Name>Hill &amp; Dale Paving</Name>\r\n"
      u"<Notes>Call ahead: the yard closes at 3 p.m.</Notes>\r\n<Balance>0.00</Balance>\r\n</VendorRet>\r\n"
      u"</VendorQueryRs>\r\n</KVXMLMsgsRs>\r\n</KVXML>\r\n");
  ComPtr<IMsgSetResponse> set;
  // gtest evaluates the streamed operands only when the assertion fails, so the error description
  // is taken only then.
  ASSERT_EQ(ReadResponse(document, set.GetAddressOf(), 1, 0), S_OK) << kvcom::Bstr(kvcom::TakeErrorDescription()).Utf8();
  ComPtr<IResponseList> responses;
  ComPtr<IResponse> response;
  ComPtr<IKVBase> detail;
  ComPtr<IVendorRetList> list;
  ASSERT_EQ(set->get_ResponseList(responses.GetAddressOf()), S_OK);
  ASSERT_EQ(responses->GetAt(0, response.GetAddressOf()), S_OK);
  ASSERT_EQ(response->get_Detail(detail.GetAddressOf()), S_OK);
  // Detail comes back as the general IKVBase. The null test comes first, so As is not called on an
  // empty pointer.
  ASSERT_TRUE(detail && SUCCEEDED(detail.As(&list)));
  LONG count = 0;
  ASSERT_EQ(list->Count(&count), S_OK);
  // Must stop the test on a wrong count, because both positions are read below.
  ASSERT_EQ(count, 2);
  ComPtr<IVendorRet> nursery, paving;
  ASSERT_EQ(list->GetAt(0, nursery.GetAddressOf()), S_OK);
  ASSERT_EQ(list->GetAt(1, paving.GetAddressOf()), S_OK);
  // The reference 252 in the document is decoded to U+00FC, which is the bytes C3 BC in UTF-8.
  EXPECT_EQ(TextOf(Get(nursery.Get(), &IVendorRet::get_Name).Get()), "Gr\xC3\xBCnwald Nursery");
  EXPECT_EQ(TextOf(Get(Get(nursery.Get(), &IVendorRet::get_TermsRef).Get(), &IKVBaseRef::get_FullName).Get()),
            "2% 10 Net 30");
  kvcom::Bstr type_id;
  ASSERT_EQ(Get(Get(nursery.Get(), &IVendorRet::get_VendorTypeRef).Get(), &IKVBaseRef::get_ListID)->GetValue(type_id.Out()),
            S_OK);
  EXPECT_EQ(type_id.Utf8(), "3E0000-1041843661");
  double limit = 0;
  ASSERT_EQ(Get(nursery.Get(), &IVendorRet::get_CreditLimit)->GetValue(&limit), S_OK);
  EXPECT_DOUBLE_EQ(limit, 5000.0);
  EXPECT_EQ(TextOf(Get(paving.Get(), &IVendorRet::get_Notes).Get()), "Call ahead: the yard closes at 3 p.m.");
  // The second record came without an address, so its getter gives null, even though the first
  // record in the same list has one.
  EXPECT_FALSE(Get(paving.Get(), &IVendorRet::get_VendorAddress));
}

}  // namespace
