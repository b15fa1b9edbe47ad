// Other names: the requests as they are written and verified, the record and its list as a
// response fills them, and a whole query answer read into typed records.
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

const VersionPair kV10{1, 0};

TEST(OtherNameAdd, WritesItsChildrenInTableOrder) {
  auto add = Make<COtherNameAdd, IOtherNameAdd>(true, &kV10);
  // The children are set in an order unlike the one expected below, AccountNumber first and Name
  // nearly last, so the written order can only come from the class.
  SetText(Get(add.Get(), &IOtherNameAdd::get_AccountNumber).Get(), u"SGC-2");
  // The address is a temporary here, but it is the request's own child, so City survives in it.
  // One filled field is enough for the address to be written, and its other fields leave no empty
  // elements.
  SetText(Get(Get(add.Get(), &IOtherNameAdd::get_OtherNameAddress).Get(), &IAddress::get_City).Get(), u"Springfield");
  SetText(Get(add.Get(), &IOtherNameAdd::get_Email).Get(), u"club@example.invalid");
  SetText(Get(add.Get(), &IOtherNameAdd::get_Name).Get(), u"N\u00f8rgaard & Sons");
  ASSERT_EQ(Get(add.Get(), &IOtherNameAdd::get_IsActive)->SetValue(VARIANT_FALSE), S_OK);
  EXPECT_TRUE(VerifyOf(add.Get()).ok);
  // The text is escaped on writing: the ampersand becomes &amp; and the letter outside ASCII
  // becomes the numeric reference &#248;, so the output itself is plain ASCII.
  EXPECT_EQ(Written(add.Get(), "OtherNameAddRq"),
            "<OtherNameAddRq>\r\n"
            "<OtherNameAdd>\r\n"
            "<Name>N&#248;rgaard &amp; Sons</Name>\r\n"
            "<IsActive>0</IsActive>\r\n"
            "<OtherNameAddress>\r\n<City>Springfield</City>\r\n</OtherNameAddress>\r\n"
            "<Email>club@example.invalid</Email>\r\n"
            "<AccountNumber>SGC-2</AccountNumber>\r\n"
            "</OtherNameAdd>\r\n"
            "</OtherNameAddRq>\r\n");
}

TEST(OtherNameAdd, WithoutNameFailsVerification) {
  auto add = Make<COtherNameAdd, IOtherNameAdd>(true, &kV10);
  // Another name field is filled so that the request is not simply empty. A first name does not
  // stand in for the required Name.
  SetText(Get(add.Get(), &IOtherNameAdd::get_FirstName).Get(), u"Luis");
  const Verdict v = VerifyOf(add.Get());
  EXPECT_FALSE(v.ok);
  EXPECT_EQ(v.text, "Name: required field is missing\r\n");
}

// Suffix has no limit and MiddleName takes five characters, in all three classes.
TEST(OtherNameClasses, SuffixIsUnlimitedAndMiddleNameTakesFive) {
  auto add = Make<COtherNameAdd, IOtherNameAdd>();
  auto mod = Make<COtherNameMod, IOtherNameMod>();
  auto ret = Make<COtherNameRet, IOtherNameRet>(false);
  // The record's two fields are read in first, because a record returns null for a child it never
  // received, as the Contact check in FilledThroughItsHandlers shows. The request classes need no
  // such step.
  Element(Reader(ret.Get()), "Suffix", "Jr.");
  Element(Reader(ret.Get()), "MiddleName", "Q");
  // Each pair holds Suffix and MiddleName as the same string interface, so one loop can test three
  // unrelated classes. The pairs are unnamed, and swapping the two would compile but fail.
  const std::vector<std::pair<ComPtr<IKVStringType>, ComPtr<IKVStringType>>> cases = {
      {Get(add.Get(), &IOtherNameAdd::get_Suffix), Get(add.Get(), &IOtherNameAdd::get_MiddleName)},
      {Get(mod.Get(), &IOtherNameMod::get_Suffix), Get(mod.Get(), &IOtherNameMod::get_MiddleName)},
      {Get(ret.Get(), &IOtherNameRet::get_Suffix), Get(ret.Get(), &IOtherNameRet::get_MiddleName)},
  };
  for (const auto& [suffix, middle] : cases) {
    ASSERT_TRUE(suffix && middle);
    EXPECT_EQ(suffix->SetValue(kvcom::Bstr(std::u16string(2000, u's'))), S_OK);
    // The name has five characters but six bytes in UTF-8, so it passes only if characters are
    // counted. "Elisab" has six characters and is refused.
    EXPECT_EQ(middle->SetValue(kvcom::Bstr(u"\u00c9lise")), S_OK);
    EXPECT_EQ(middle->SetValue(kvcom::Bstr(u"Elisab")), KV_E_TOO_LONG);
  }
}

TEST(OtherNameMod, NeedsItsIdentityAndNothingElse) {
  auto mod = Make<COtherNameMod, IOtherNameMod>(true, &kV10);
  SetText(Get(mod.Get(), &IOtherNameMod::get_Phone).Get(), u"555-0177");
  // Only the two identifying fields are reported. Name, which an addition must have, may be left
  // out of a modification, and the written text below has none.
  const Verdict missing = VerifyOf(mod.Get());
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.text, "ListID: required field is missing\r\nEditSequence: required field is missing\r\n");
  ASSERT_EQ(Get(mod.Get(), &IOtherNameMod::get_ListID)->SetValue(kvcom::Bstr(u"4E0000-1041843677")), S_OK);
  SetText(Get(mod.Get(), &IOtherNameMod::get_EditSequence).Get(), u"1041843677");
  EXPECT_TRUE(VerifyOf(mod.Get()).ok);
  EXPECT_EQ(Written(mod.Get(), "OtherNameModRq"),
            "<OtherNameModRq>\r\n<OtherNameMod>\r\n<ListID>4E0000-1041843677</ListID>\r\n"
            "<EditSequence>1041843677</EditSequence>\r\n<Phone>555-0177</Phone>\r\n</OtherNameMod>\r\n"
            "</OtherNameModRq>\r\n");
}

TEST(OtherNameQuery, NothingSetWritesNothingAndNamesStandInTheRequest) {
  auto query = Make<COtherNameQuery, IOtherNameQuery>(true, &kV10);
  EXPECT_EQ(Written(query.Get(), "OtherNameQueryRq"), "<OtherNameQueryRq>\r\n</OtherNameQueryRq>\r\n");
  EXPECT_TRUE(VerifyOf(query.Get()).ok);
  auto choice = Get(query.Get(), &IOtherNameQuery::get_ORListQuery);
  auto names = Get(choice.Get(), &IORListQuery::get_FullNameList);
  // The comma is part of the name. Each Add gives one FullName element, and the text is not split
  // into two names.
  ASSERT_EQ(names->Add(kvcom::Bstr(u"Ortega, Luis")), S_OK);
  ASSERT_EQ(names->Add(kvcom::Bstr(u"N\u00f8rgaard, Kirsten")), S_OK);
  EXPECT_EQ(Written(query.Get(), "OtherNameQueryRq"),
            "<OtherNameQueryRq>\r\n<FullName>Ortega, Luis</FullName>\r\n<FullName>N&#248;rgaard, Kirsten</FullName>\r\n"
            "</OtherNameQueryRq>\r\n");
  EXPECT_TRUE(VerifyOf(query.Get()).ok);
  // A filter with data as well: two alternatives.
  auto filter = Get(choice.Get(), &IORListQuery::get_ListFilter);
  // Even asAll counts as data once it has been set. The two names are still there, so the filter
  // becomes a second filled alternative and the query no longer verifies.
  ASSERT_EQ(Get(filter.Get(), &IListFilter::get_ActiveStatus)->SetValue(asAll), S_OK);
  const Verdict both = VerifyOf(query.Get());
  EXPECT_FALSE(both.ok);
  EXPECT_EQ(both.text, "ORListQuery:\r\nOR object has multiple values\r\nEnd of ORListQuery\r\n");
}

TEST(OtherNameRet, FilledThroughItsHandlers) {
  auto record = Make<COtherNameRet, IOtherNameRet>(false, &kV10);
  SAXParseable* reader = Reader(record.Get());
  Element(reader, "ListID", "4E0000-1041843677");
  // The word "true" is read as VARIANT_TRUE. The variable that receives it below starts as
  // VARIANT_FALSE, so the result can't be a leftover.
  Element(reader, "IsActive", "true");
  Element(reader, "AccountNumber", "SGC-2");
  // The address comes back as a reader of its own, and what is given to it is later found through
  // the record's typed getter.
  SAXParseable* address = reader->HandleAggregate(Tag("OtherNameAddress"));
  ASSERT_NE(address, nullptr);
  Element(address, "PostalCode", "97477");
  kvcom::Bstr id;
  ASSERT_EQ(Get(record.Get(), &IOtherNameRet::get_ListID)->GetValue(id.Out()), S_OK);
  EXPECT_EQ(id.Utf8(), "4E0000-1041843677");
  VARIANT_BOOL active = VARIANT_FALSE;
  ASSERT_EQ(Get(record.Get(), &IOtherNameRet::get_IsActive)->GetValue(&active), S_OK);
  EXPECT_EQ(active, VARIANT_TRUE);
  EXPECT_EQ(TextOf(Get(record.Get(), &IOtherNameRet::get_AccountNumber).Get()), "SGC-2");
  EXPECT_EQ(TextOf(Get(Get(record.Get(), &IOtherNameRet::get_OtherNameAddress).Get(), &IAddress::get_PostalCode).Get()),
            "97477");
  // Contact was never in the input, so the getter returns null and not an empty string object.
  EXPECT_FALSE(Get(record.Get(), &IOtherNameRet::get_Contact));
  // Tags of the neighbouring families are not the record's.
  EXPECT_EQ(Thrown([&] { Element(reader, "NameOnCheck", "x"); }), UnexpectedElement("OtherNameRet", "NameOnCheck", "x"));
  EXPECT_EQ(Thrown([&] { reader->HandleAggregate(Tag("VendorAddress")); }),
            UnexpectedAggregate("OtherNameRet", "VendorAddress"));
}

TEST(OtherNameRetList, QueryAnswerAndTheRecordsOfAddAndMod) {
  IKVBase* detail = nullptr;
  bool is_list = false;
  ASSERT_TRUE(CreateDetailObject(Tag("OtherNameQueryRs"), &detail, &is_list, &kV10));
  // CreateDetailObject hands back a raw pointer, and `owned` takes over its reference at once, so
  // a failing check further down can't leak the object. `detail` stays usable only as long as
  // `owned` lives.
  ComPtr<IKVBase> owned = kvcom::Adopt(detail);
  EXPECT_TRUE(is_list);
  EXPECT_EQ(TypeOfObject(detail).name, "OtherNameRetList");
  EXPECT_EQ(TypeOfObject(detail).value, 427);
  ComPtr<IOtherNameRetList> list;
  ASSERT_EQ(owned.As(&list), S_OK);
  // Every HandleAggregate call adds one record to the list and returns its reader, which is used
  // just once, to set the name. The order of the calls is the order GetAt sees.
  for (const char* name : {"Ortega, Luis", "Springfield Garden Club"}) Element(Reader(detail)->HandleAggregate(Tag("OtherNameRet")), "Name", name);
  LONG count = 0;
  ASSERT_EQ(list->Count(&count), S_OK);
  EXPECT_EQ(count, 2);
  ComPtr<IOtherNameRet> second;
  ASSERT_EQ(list->GetAt(1, second.GetAddressOf()), S_OK);
  EXPECT_EQ(TextOf(Get(second.Get(), &IOtherNameRet::get_Name).Get()), "Springfield Garden Club");
  // The pointer starts with a value that is not null and is never followed. It only serves to show
  // that Append overwrites it: on this list the call returns S_OK but gives no new record.
  IOtherNameRet* appended = reinterpret_cast<IOtherNameRet*>(&count);
  EXPECT_EQ(list->Append(&appended), S_OK);
  EXPECT_EQ(appended, nullptr);
  EXPECT_EQ(Thrown([&] { Element(Reader(detail), "Name", "x"); }),
            "COtherNameRetList::HandleElement unexpected tag = " + std::to_string(Tag("Name")) + " with value x.");

  ExpectAddAndModHoldOneRecord("OtherName", "OtherNameRet", 326, &kV10);
}

// The detail of the one response of a response document that holds `responses`.
ComPtr<IKVBase> DetailOfDocument(std::u16string_view responses) {
  // The caller passes only the response element with its line ends. The declaration and the two
  // enclosing elements are added here.
  const kvcom::Bstr document(u"<?xml version=\"1.0\" ?>\r\n<KVXML>\r\n<KVXMLMsgsRs>\r\n" + std::u16string(responses) +
                             u"</KVXMLMsgsRs>\r\n</KVXML>\r\n");
  ComPtr<IMsgSetResponse> set;
  ComPtr<IResponseList> list;
  ComPtr<IResponse> response;
  ComPtr<IKVBase> detail;
  // EXPECT is used because the function returns a value, which rules out ASSERT. The steps below
  // are therefore guarded one by one, and after a failure the result is a null detail that the
  // caller has to test.
  EXPECT_EQ(ReadResponse(document, set.GetAddressOf(), 1, 0), S_OK) << kvcom::Bstr(kvcom::TakeErrorDescription()).Utf8();
  if (set && SUCCEEDED(set->get_ResponseList(list.GetAddressOf())) && list &&
      SUCCEEDED(list->GetAt(0, response.GetAddressOf())) && response) {
    EXPECT_EQ(response->get_Detail(detail.GetAddressOf()), S_OK);
  }
  return detail;
}

TEST(OtherNameDocument, QueryAnswerReadIntoTypedRecords) {
  // The two records are filled differently: the first has an address and a phone, the second a
  // suffix and no address. Values mixed up between records would show in the checks below.
  ComPtr<IKVBase> detail = DetailOfDocument(
      u"<OtherNameQueryRs requestID=\"0\" statusCode=\"0\" statusSeverity=\"Info\" statusMessage=\"Status OK\">\r\n"
      u"<OtherNameRet>\r\n<ListID>4E0000-1041843677</ListID>\r\n<Name>Ortega, Luis</Name>\r\n<IsActive>true</IsActive>\r\n"
      u"<OtherNameAddress>\r\n<Addr1>31 Birch Lane</Addr1>\r\n<City>Springfield</City>\r\n</OtherNameAddress>\r\n"
      u"<Phone>555-0177</Phone>\r\n</OtherNameRet>\r\n"
      u"<OtherNameRet>\r\n<ListID>500000-1041843679</ListID>\r\n<Name>N&#248;rgaard, Kirsten</Name>\r\n"
      u"<IsActive>false</IsActive>\r\n<Suffix>Jr.</Suffix>\r\n</OtherNameRet>\r\n"
      u"</OtherNameQueryRs>\r\n");
  ComPtr<IOtherNameRetList> list;
  ASSERT_TRUE(detail && SUCCEEDED(detail.As(&list)));
  LONG count = 0;
  ASSERT_EQ(list->Count(&count), S_OK);
  ASSERT_EQ(count, 2);
  ComPtr<IOtherNameRet> first, second;
  ASSERT_EQ(list->GetAt(0, first.GetAddressOf()), S_OK);
  ASSERT_EQ(list->GetAt(1, second.GetAddressOf()), S_OK);
  EXPECT_EQ(TextOf(Get(first.Get(), &IOtherNameRet::get_Phone).Get()), "555-0177");
  EXPECT_EQ(TextOf(Get(Get(first.Get(), &IOtherNameRet::get_OtherNameAddress).Get(), &IAddress::get_Addr1).Get()),
            "31 Birch Lane");
  EXPECT_EQ(TextOf(Get(second.Get(), &IOtherNameRet::get_Name).Get()), "N\xC3\xB8rgaard, Kirsten");
  EXPECT_EQ(TextOf(Get(second.Get(), &IOtherNameRet::get_Suffix).Get()), "Jr.");
  // Starts as VARIANT_TRUE so that the expected VARIANT_FALSE must have come from the record's
  // "false".
  VARIANT_BOOL active = VARIANT_TRUE;
  ASSERT_EQ(Get(second.Get(), &IOtherNameRet::get_IsActive)->GetValue(&active), S_OK);
  EXPECT_EQ(active, VARIANT_FALSE);
  // The first record's address must not carry over to the second, which had none in the document.
  EXPECT_FALSE(Get(second.Get(), &IOtherNameRet::get_OtherNameAddress));
}

}  // namespace
