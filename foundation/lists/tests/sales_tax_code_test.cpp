// Sales-tax codes: a three-character code with its taxable flag, as requests write and verify
// it and as a response fills the record and its list.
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

// The pair goes to the factories by pointer; ReadResponse in the last test gets the same version
// as 1, 0.
const VersionPair kV10{1, 0};

TEST(SalesTaxCodeAdd, NeedsNameAndTaxableFlag) {
  auto add = Make<CSalesTaxCodeAdd, ISalesTaxCodeAdd>(true, &kV10);
  // Desc is optional, so setting it does nothing for the verdict below. The ampersand is there for
  // the escaping check at the end.
  SetText(Get(add.Get(), &ISalesTaxCodeAdd::get_Desc).Get(), u"Resale & export");
  const Verdict both = VerifyOf(add.Get());
  EXPECT_FALSE(both.ok);
  // Verification does not stop at the first gap: both missing fields are reported in one text, one
  // line each.
  EXPECT_EQ(both.text, "Name: required field is missing\r\nIsTaxable: required field is missing\r\n");
  auto name = Get(add.Get(), &ISalesTaxCodeAdd::get_Name);
  EXPECT_EQ(name->SetValue(kvcom::Bstr(u"Rsle")), KV_E_TOO_LONG);
  // The limit counts characters, not UTF-8 bytes. "Rés" has three characters and passes although
  // it takes four bytes, while the four letters of "Rsle" are refused.
  EXPECT_EQ(name->SetValue(kvcom::Bstr(u"R\u00e9s")), S_OK);
  EXPECT_EQ(VerifyOf(add.Get()).text, "IsTaxable: required field is missing\r\n");
  // False satisfies the required flag. What counts is that a value was set, not which one.
  ASSERT_EQ(Get(add.Get(), &ISalesTaxCodeAdd::get_IsTaxable)->SetValue(VARIANT_FALSE), S_OK);
  EXPECT_TRUE(VerifyOf(add.Get()).ok);
  // Desc was set first but is written last, as the class fixes the order. U+00E9 becomes &#233;
  // and the ampersand becomes &amp;.
  EXPECT_EQ(Written(add.Get(), "SalesTaxCodeAddRq"),
            "<SalesTaxCodeAddRq>\r\n<SalesTaxCodeAdd>\r\n<Name>R&#233;s</Name>\r\n<IsTaxable>0</IsTaxable>\r\n"
            "<Desc>Resale &amp; export</Desc>\r\n</SalesTaxCodeAdd>\r\n</SalesTaxCodeAddRq>\r\n");
  // 32 characters are refused at once, so the Desc set earlier is the only one that was ever
  // accepted.
  EXPECT_EQ(Get(add.Get(), &ISalesTaxCodeAdd::get_Desc)->SetValue(kvcom::Bstr(std::u16string(32, u'd'))),
            KV_E_TOO_LONG);
}

TEST(SalesTaxCodeMod, NeedsItsIdentityOnlyAndKeepsTheLimits) {
  auto mod = Make<CSalesTaxCodeMod, ISalesTaxCodeMod>(true, &kV10);
  ASSERT_EQ(Get(mod.Get(), &ISalesTaxCodeMod::get_ListID)->SetValue(kvcom::Bstr(u"530000-1041843682")), S_OK);
  SetText(Get(mod.Get(), &ISalesTaxCodeMod::get_EditSequence).Get(), u"1041843682");
  // The mod has the same limit on Name as the add. The refused value also leaves the field unset:
  // no Name element is written below.
  EXPECT_EQ(Get(mod.Get(), &ISalesTaxCodeMod::get_Name)->SetValue(kvcom::Bstr(u"Nont")), KV_E_TOO_LONG);
  EXPECT_TRUE(VerifyOf(mod.Get()).ok) << "IsTaxable is optional here";
  ASSERT_EQ(Get(mod.Get(), &ISalesTaxCodeMod::get_IsTaxable)->SetValue(VARIANT_TRUE), S_OK);
  // Only the identity and the changed flag are written, so a mod names just what it wants to
  // change.
  EXPECT_EQ(Written(mod.Get(), "SalesTaxCodeModRq"),
            "<SalesTaxCodeModRq>\r\n<SalesTaxCodeMod>\r\n<ListID>530000-1041843682</ListID>\r\n"
            "<EditSequence>1041843682</EditSequence>\r\n<IsTaxable>1</IsTaxable>\r\n</SalesTaxCodeMod>\r\n"
            "</SalesTaxCodeModRq>\r\n");
}

TEST(SalesTaxCodeQuery, IdentifiersStandInTheRequest) {
  auto query = Make<CSalesTaxCodeQuery, ISalesTaxCodeQuery>(true, &kV10);
  EXPECT_EQ(Written(query.Get(), "SalesTaxCodeQueryRq"), "<SalesTaxCodeQueryRq>\r\n</SalesTaxCodeQueryRq>\r\n");
  EXPECT_TRUE(VerifyOf(query.Get()).ok);
  // Both temporaries, the choice and the pointer to it, last until the end of this statement; ids
  // then holds the list itself.
  auto ids = Get(Get(query.Get(), &ISalesTaxCodeQuery::get_ORListQuery).Get(), &IORListQuery::get_ListIDList);
  ASSERT_EQ(ids->Add(kvcom::Bstr(u"520000-1041843681")), S_OK);
  ASSERT_EQ(ids->Add(kvcom::Bstr(u"530000-1041843682")), S_OK);
  // Each identifier becomes an element of its own, in the order added and without an element
  // around the list. Several values within one alternative are still a valid choice.
  EXPECT_EQ(Written(query.Get(), "SalesTaxCodeQueryRq"),
            "<SalesTaxCodeQueryRq>\r\n<ListID>520000-1041843681</ListID>\r\n<ListID>530000-1041843682</ListID>\r\n"
            "</SalesTaxCodeQueryRq>\r\n");
  EXPECT_TRUE(VerifyOf(query.Get()).ok);
}

TEST(SalesTaxCodeRet, ValuesOnlyAndMissingChildrenStayNull) {
  // The record is made directly, without a response list around it, so its handlers can be tested
  // alone.
  auto record = Make<CSalesTaxCodeRet, ISalesTaxCodeRet>(false, &kV10);
  SAXParseable* reader = Reader(record.Get());
  Element(reader, "Name", "Tax");
  Element(reader, "IsTaxable", "true");
  Element(reader, "Desc", "Taxable sales");
  EXPECT_EQ(TextOf(Get(record.Get(), &ISalesTaxCodeRet::get_Name).Get()), "Tax");
  VARIANT_BOOL taxable = VARIANT_FALSE;
  ASSERT_EQ(Get(record.Get(), &ISalesTaxCodeRet::get_IsTaxable)->GetValue(&taxable), S_OK);
  EXPECT_EQ(taxable, VARIANT_TRUE);
  // Asking twice shows that the getter does not create the missing child: the second call must
  // still find nothing.
  for (int i = 0; i < 2; ++i) {
    // A non-null start value, never dereferenced, makes sure that the null below was written by
    // the getter.
    IKVBoolType* active = reinterpret_cast<IKVBoolType*>(&taxable);
    EXPECT_EQ(record->get_IsActive(&active), S_OK);
    EXPECT_EQ(active, nullptr);
  }
  // No aggregate child: every nested element with children is refused, even a known tag.
  EXPECT_EQ(Thrown([&] { reader->HandleAggregate(Tag("Desc")); }), UnexpectedAggregate("SalesTaxCodeRet", "Desc"));
  EXPECT_EQ(Thrown([&] { reader->HandleAggregate(Tag("ItemSalesTaxRef")); }),
            UnexpectedAggregate("SalesTaxCodeRet", "ItemSalesTaxRef"));
  // The record knows the code as Name only; FullName is refused with its value in the message.
  EXPECT_EQ(Thrown([&] { Element(reader, "FullName", "Tax"); }), UnexpectedElement("SalesTaxCodeRet", "FullName", "Tax"));
}

TEST(SalesTaxCodeRetList, ReadOnlyListAndTheRecordsOfAddAndMod) {
  IKVBase* detail = nullptr;
  bool is_list = false;
  // No record is read in this test, so the list stays empty and anything counted later could only
  // have come from Append.
  ASSERT_TRUE(CreateDetailObject(Tag("SalesTaxCodeQueryRs"), &detail, &is_list, &kV10));
  ComPtr<IKVBase> owned = kvcom::Adopt(detail);
  EXPECT_TRUE(is_list);
  EXPECT_EQ(TypeOfObject(detail).name, "SalesTaxCodeRetList");
  EXPECT_EQ(TypeOfObject(detail).value, 428);
  ComPtr<ISalesTaxCodeRetList> list;
  ASSERT_EQ(owned.As(&list), S_OK);
  ISalesTaxCodeRet* appended = reinterpret_cast<ISalesTaxCodeRet*>(&is_list);
  // S_OK does not mean the record was taken. The null out parameter and the count of 0 below show
  // that the list stayed as it was.
  EXPECT_EQ(list->Append(&appended), S_OK);
  EXPECT_EQ(appended, nullptr);
  // Count must write the 0 itself, since the variable starts at -1.
  LONG count = -1;
  ASSERT_EQ(list->Count(&count), S_OK);
  EXPECT_EQ(count, 0);
  ExpectAddAndModHoldOneRecord("SalesTaxCode", "SalesTaxCodeRet", 236, &kV10);
}

TEST(SalesTaxCodeDocument, QueryAnswerReadIntoTypedRecords) {
  // The second record has no Desc, which is checked at the end of the typed reads.
  const kvcom::Bstr document(
      u"<?xml version=\"1.0\" ?>\r\n<KVXML>\r\n<KVXMLMsgsRs>\r\n"
      u"<SalesTaxCodeQueryRs requestID=\"0\" statusCode=\"0\" statusSeverity=\"Info\" statusMessage=\"Status OK\">\r\n"
      u"<SalesTaxCodeRet>\r\n<ListID>520000-1041843681</ListID>\r\n<Name>Tax</Name>\r\n<IsActive>true</IsActive>\r\n"
      u"<IsTaxable>true</IsTaxable>\r\n<Desc>Taxable sales</Desc>\r\n</SalesTaxCodeRet>\r\n"
      u"<SalesTaxCodeRet>\r\n<ListID>530000-1041843682</ListID>\r\n<Name>Non</Name>\r\n<IsActive>true</IsActive>\r\n"
      u"<IsTaxable>false</IsTaxable>\r\n</SalesTaxCodeRet>\r\n"
      u"</SalesTaxCodeQueryRs>\r\n</KVXMLMsgsRs>\r\n</KVXML>\r\n");
  ComPtr<IMsgSetResponse> set;
  ASSERT_EQ(ReadResponse(document, set.GetAddressOf(), 1, 0), S_OK) << kvcom::Bstr(kvcom::TakeErrorDescription()).Utf8();
  ComPtr<IResponseList> responses;
  ComPtr<IResponse> response;
  ComPtr<IKVBase> detail;
  ComPtr<ISalesTaxCodeRetList> list;
  ASSERT_EQ(set->get_ResponseList(responses.GetAddressOf()), S_OK);
  ASSERT_EQ(responses->GetAt(0, response.GetAddressOf()), S_OK);
  ASSERT_EQ(response->get_Detail(detail.GetAddressOf()), S_OK);
  // detail is tested before As is called on it, so a response without records fails here and not
  // in the call.
  ASSERT_TRUE(detail && SUCCEEDED(detail.As(&list)));
  LONG count = 0;
  ASSERT_EQ(list->Count(&count), S_OK);
  // Both records are fetched by fixed index below, so the count has to be right before going on.
  ASSERT_EQ(count, 2);
  ComPtr<ISalesTaxCodeRet> tax, non;
  ASSERT_EQ(list->GetAt(0, tax.GetAddressOf()), S_OK);
  ASSERT_EQ(list->GetAt(1, non.GetAddressOf()), S_OK);
  EXPECT_EQ(TextOf(Get(tax.Get(), &ISalesTaxCodeRet::get_Desc).Get()), "Taxable sales");
  EXPECT_EQ(TextOf(Get(non.Get(), &ISalesTaxCodeRet::get_Name).Get()), "Non");
  // It starts as true because this record says "false"; otherwise an unwritten variable would
  // pass.
  VARIANT_BOOL taxable = VARIANT_TRUE;
  ASSERT_EQ(Get(non.Get(), &ISalesTaxCodeRet::get_IsTaxable)->GetValue(&taxable), S_OK);
  EXPECT_EQ(taxable, VARIANT_FALSE);
  // The first record has a Desc and this one has none, so each record answers only for its own
  // children.
  EXPECT_FALSE(Get(non.Get(), &ISalesTaxCodeRet::get_Desc));

  // A nested aggregate in a record fails the whole document with the record's text.
  const kvcom::Bstr nested(
      u"<KVXML><KVXMLMsgsRs><SalesTaxCodeQueryRs requestID=\"0\" statusCode=\"0\">"
      u"<SalesTaxCodeRet><Name>Tax</Name><Desc><Addr1>x</Addr1></Desc></SalesTaxCodeRet>"
      u"</SalesTaxCodeQueryRs></KVXMLMsgsRs></KVXML>");
  ComPtr<IMsgSetResponse> failed;
  // Desc is declared as a simple value. With a child inside, it arrives as an aggregate and is
  // refused, although the same tag was read without trouble above.
  EXPECT_EQ(ReadResponse(nested, failed.GetAddressOf(), 1, 0), KV_E_PARSE);
  EXPECT_FALSE(failed);
  // The description is searched and not compared whole, because the reader puts text of its own
  // around the record's message.
  EXPECT_NE(kvcom::Bstr(kvcom::TakeErrorDescription()).Utf8().find(UnexpectedAggregate("SalesTaxCodeRet", "Desc")),
            std::string::npos);
}

}  // namespace
