// Sales representatives: initials and the entity reference as requests write and verify them,
// the record and its list as a response fills them.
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

// The factories take this pair by pointer, and ReadResponse in the last test is given the same
// version as two numbers.
const VersionPair kV11{1, 1};

TEST(SalesRepAdd, WithoutItsEntityReferenceFailsAndWritesNone) {
  auto add = Make<CSalesRepAdd, ISalesRepAdd>(true, &kV11);
  // Only Initial is set, and the reference is never even fetched, so the verdict below is about a
  // child that does not exist yet.
  SetText(Get(add.Get(), &ISalesRepAdd::get_Initial).Get(), u"JS");
  const Verdict v = VerifyOf(add.Get());
  EXPECT_FALSE(v.ok);
  EXPECT_EQ(v.text, "SalesRepEntityRef: required field is missing\r\n");
  // Writing does not depend on verification: the incomplete add still gives text, with the missing
  // reference left out and not written as an empty element. Unlike a query, an add puts its fields
  // inside an element of its own within the request.
  EXPECT_EQ(Written(add.Get(), "SalesRepAddRq"),
            "<SalesRepAddRq>\r\n<SalesRepAdd>\r\n<Initial>JS</Initial>\r\n</SalesRepAdd>\r\n</SalesRepAddRq>\r\n");
}

TEST(SalesRepAdd, WrittenWithTheReference) {
  auto add = Make<CSalesRepAdd, ISalesRepAdd>(true, &kV11);
  // The getter of an add creates the reference on demand, so it can be filled at once without a
  // separate creation step.
  auto entity = Get(add.Get(), &ISalesRepAdd::get_SalesRepEntityRef);
  SetText(Get(entity.Get(), &IKVBaseRef::get_FullName).Get(), u"M\u00fcller, Anna");
  ASSERT_EQ(Get(add.Get(), &ISalesRepAdd::get_IsActive)->SetValue(VARIANT_TRUE), S_OK);
  // Verified while Initial is still missing: the message no longer mentions the reference, so a
  // FullName alone is enough to satisfy it.
  const Verdict no_initial = VerifyOf(add.Get());
  EXPECT_FALSE(no_initial.ok);
  EXPECT_EQ(no_initial.text, "Initial: required field is missing\r\n");
  SetText(Get(add.Get(), &ISalesRepAdd::get_Initial).Get(), u"AM");
  EXPECT_TRUE(VerifyOf(add.Get()).ok);
  // The fields were set as reference, IsActive, Initial but are written as Initial, IsActive,
  // reference. The class fixes the order, not the caller. The letter U+00FC is written as the
  // decimal reference &#252;, and VARIANT_TRUE as 1.
  EXPECT_EQ(Written(add.Get(), "SalesRepAddRq"),
            "<SalesRepAddRq>\r\n<SalesRepAdd>\r\n<Initial>AM</Initial>\r\n<IsActive>1</IsActive>\r\n"
            "<SalesRepEntityRef>\r\n<FullName>M&#252;ller, Anna</FullName>\r\n</SalesRepEntityRef>\r\n"
            "</SalesRepAdd>\r\n</SalesRepAddRq>\r\n");
  // Six characters exceed the limit for Initial. SetValue refuses them itself, without waiting for
  // verification.
  EXPECT_EQ(Get(add.Get(), &ISalesRepAdd::get_Initial)->SetValue(kvcom::Bstr(u"ABCDEF")), KV_E_TOO_LONG);
}

// The entity's FullName takes 31 characters in all three classes.
TEST(SalesRepClasses, EntityFullNameTakesThirtyOne) {
  auto add = Make<CSalesRepAdd, ISalesRepAdd>(true, &kV11);
  auto mod = Make<CSalesRepMod, ISalesRepMod>(true, &kV11);
  // The record is made with false where the add and mod objects are made with true, as it is
  // filled by reading and not by a caller.
  auto ret = Make<CSalesRepRet, ISalesRepRet>(false, &kV11);
  // A record yields a reference only after one has been read. Without this line the third getter
  // in the loop would return nothing and ASSERT_TRUE(ref) would fail.
  Element(Reader(ret.Get())->HandleAggregate(Tag("SalesRepEntityRef")), "FullName", "Smith, John");
  // All three getters hand out the same IKVBaseRef interface, so one loop can check them. The list
  // in braces keeps the three references alive until the loop ends.
  for (const ComPtr<IKVBaseRef>& ref : {Get(add.Get(), &ISalesRepAdd::get_SalesRepEntityRef),
                                        Get(mod.Get(), &ISalesRepMod::get_SalesRepEntityRef),
                                        Get(ret.Get(), &ISalesRepRet::get_SalesRepEntityRef)}) {
    ASSERT_TRUE(ref);
    auto name = Get(ref.Get(), &IKVBaseRef::get_FullName);
    ASSERT_TRUE(name);
    // Both sides of the limit are tried: 31 characters pass and 32 do not. A limit set one too low
    // or one too high would fail one of the two lines.
    EXPECT_EQ(name->SetValue(kvcom::Bstr(std::u16string(31, u'n'))), S_OK);
    EXPECT_EQ(name->SetValue(kvcom::Bstr(std::u16string(32, u'n'))), KV_E_TOO_LONG);
  }
}

TEST(SalesRepMod, NeedsItsIdentityOnly) {
  auto mod = Make<CSalesRepMod, ISalesRepMod>(true, &kV11);
  ASSERT_EQ(Get(mod.Get(), &ISalesRepMod::get_ListID)->SetValue(kvcom::Bstr(u"510000-1041843680")), S_OK);
  const Verdict v = VerifyOf(mod.Get());
  EXPECT_FALSE(v.ok);
  // Only EditSequence is reported. Initial and the entity reference, which an add requires, are
  // optional in a mod because it may change just some fields.
  EXPECT_EQ(v.text, "EditSequence: required field is missing\r\n");
  SetText(Get(mod.Get(), &ISalesRepMod::get_EditSequence).Get(), u"1041843680");
  // False is a value like any other: it is written as 0 below, whereas a field that was never set
  // is left out altogether.
  ASSERT_EQ(Get(mod.Get(), &ISalesRepMod::get_IsActive)->SetValue(VARIANT_FALSE), S_OK);
  EXPECT_TRUE(VerifyOf(mod.Get()).ok);
  EXPECT_EQ(Written(mod.Get(), "SalesRepModRq"),
            "<SalesRepModRq>\r\n<SalesRepMod>\r\n<ListID>510000-1041843680</ListID>\r\n"
            "<EditSequence>1041843680</EditSequence>\r\n<IsActive>0</IsActive>\r\n</SalesRepMod>\r\n"
            "</SalesRepModRq>\r\n");
}

TEST(SalesRepQuery, WritesTheChosenAlternativeStraightIntoTheRequest) {
  auto query = Make<CSalesRepQuery, ISalesRepQuery>(true, &kV11);
  EXPECT_EQ(Written(query.Get(), "SalesRepQueryRq"), "<SalesRepQueryRq>\r\n</SalesRepQueryRq>\r\n");
  EXPECT_TRUE(VerifyOf(query.Get()).ok);
  // The choice is a temporary that lives until the end of the statement; the filter is then held
  // by its own pointer.
  auto filter = Get(Get(query.Get(), &ISalesRepQuery::get_ORListQuery).Get(), &IORListQuery::get_ListFilter);
  ASSERT_EQ(Get(filter.Get(), &IListFilter::get_MaxReturned)->SetValue(2), S_OK);
  // Two filter fields are no conflict, since both belong to the same alternative. Only values in
  // different alternatives make the choice ambiguous.
  ASSERT_EQ(Get(filter.Get(), &IListFilter::get_ActiveStatus)->SetValue(asAll), S_OK);
  // No ListFilter element appears: its fields stand directly in the request, and asAll becomes the
  // word All.
  EXPECT_EQ(Written(query.Get(), "SalesRepQueryRq"),
            "<SalesRepQueryRq>\r\n<MaxReturned>2</MaxReturned>\r\n<ActiveStatus>All</ActiveStatus>\r\n"
            "</SalesRepQueryRq>\r\n");
  EXPECT_TRUE(VerifyOf(query.Get()).ok);
}

TEST(SalesRepRet, FilledThroughItsHandlers) {
  IKVBase* detail = nullptr;
  bool is_list = false;
  ASSERT_TRUE(CreateDetailObject(Tag("SalesRepQueryRs"), &detail, &is_list, &kV11));
  // From here owned keeps the object alive. The raw detail pointer is still used below, but only
  // while owned exists.
  ComPtr<IKVBase> owned = kvcom::Adopt(detail);
  EXPECT_TRUE(is_list);
  EXPECT_EQ(TypeOfObject(detail).name, "SalesRepRetList");
  EXPECT_EQ(TypeOfObject(detail).value, 425);
  SAXParseable* record = Reader(detail)->HandleAggregate(Tag("SalesRepRet"));
  ASSERT_NE(record, nullptr);
  // This ListID belongs to the representative. The entity gets a different one below, so mixing up
  // the two levels would show.
  Element(record, "ListID", "510000-1041843680");
  Element(record, "Initial", "JS");
  // Opening the reference returns a reader of its own. What goes to entity lands in the reference,
  // while record still takes the representative's fields.
  SAXParseable* entity = record->HandleAggregate(Tag("SalesRepEntityRef"));
  ASSERT_NE(entity, nullptr);
  Element(entity, "ListID", "110000-1041843616");
  Element(entity, "FullName", "Smith, John");
  // The record has Initial and no Name, so the tag is refused although other list records use it.
  // The reader stays usable after the error, as the next call shows.
  EXPECT_EQ(Thrown([&] { Element(record, "Name", "JS"); }), UnexpectedElement("SalesRepRet", "Name", "JS"));
  // The tag must match exactly: SalesRepEntityRef is accepted above, the shorter EntityRef is not.
  EXPECT_EQ(Thrown([&] { record->HandleAggregate(Tag("EntityRef")); }), UnexpectedAggregate("SalesRepRet", "EntityRef"));

  ComPtr<ISalesRepRetList> list;
  ASSERT_EQ(owned.As(&list), S_OK);
  LONG count = 0;
  ASSERT_EQ(list->Count(&count), S_OK);
  // The two refused children neither removed the record nor started another.
  EXPECT_EQ(count, 1);
  ComPtr<ISalesRepRet> rep;
  ASSERT_EQ(list->GetAt(0, rep.GetAddressOf()), S_OK);
  EXPECT_EQ(TextOf(Get(rep.Get(), &ISalesRepRet::get_Initial).Get()), "JS");
  auto ref = Get(rep.Get(), &ISalesRepRet::get_SalesRepEntityRef);
  kvcom::Bstr id;
  ASSERT_EQ(Get(ref.Get(), &IKVBaseRef::get_ListID)->GetValue(id.Out()), S_OK);
  // The identifier is the entity's 110000 one, not the representative's 510000 one, although both
  // were read from a tag named ListID.
  EXPECT_EQ(id.Utf8(), "110000-1041843616");
  EXPECT_EQ(TextOf(Get(ref.Get(), &IKVBaseRef::get_FullName).Get()), "Smith, John");
  EXPECT_FALSE(Get(rep.Get(), &ISalesRepRet::get_IsActive));
  // This copy holds no reference of its own, so Append can overwrite it with null while rep keeps
  // the record. Starting from a real record makes the null below a result of the call.
  ISalesRepRet* appended = rep.Get();
  EXPECT_EQ(list->Append(&appended), S_OK);
  EXPECT_EQ(appended, nullptr);

  // The query's detail is a list; the shared helper checks the add and mod responses, whose detail
  // is a single record.
  ExpectAddAndModHoldOneRecord("SalesRep", "SalesRepRet", 211, &kV11);
}

TEST(SalesRepDocument, QueryAnswerReadIntoTypedRecords) {
  // The second record leaves out EditSequence and the entity's ListID, which shows that a response
  // may omit fields without failing the read.
  const kvcom::Bstr document(
      u"<?xml version=\"1.0\" ?>\r\n<KVXML>\r\n<KVXMLMsgsRs>\r\n"
      u"<SalesRepQueryRs requestID=\"0\" statusCode=\"0\" statusSeverity=\"Info\" statusMessage=\"Status OK\">\r\n"
      u"<SalesRepRet>\r\n<ListID>510000-1041843680</ListID>\r\n<EditSequence>1041843680</EditSequence>\r\n"
      u"<Initial>JS</Initial>\r\n<IsActive>true</IsActive>\r\n"
      u"<SalesRepEntityRef>\r\n<ListID>110000-1041843616</ListID>\r\n<FullName>Smith, John</FullName>\r\n"
      u"</SalesRepEntityRef>\r\n</SalesRepRet>\r\n"
      u"<SalesRepRet>\r\n<ListID>540000-1041843683</ListID>\r\n<Initial>FF</Initial>\r\n<IsActive>false</IsActive>\r\n"
      u"<SalesRepEntityRef>\r\n<FullName>Former, Frank</FullName>\r\n</SalesRepEntityRef>\r\n</SalesRepRet>\r\n"
      u"</SalesRepQueryRs>\r\n</KVXMLMsgsRs>\r\n</KVXML>\r\n");
  ComPtr<IMsgSetResponse> set;
  ASSERT_EQ(ReadResponse(document, set.GetAddressOf(), 1, 1), S_OK) << kvcom::Bstr(kvcom::TakeErrorDescription()).Utf8();
  ComPtr<IResponseList> responses;
  ComPtr<IResponse> response;
  ComPtr<IKVBase> detail;
  ComPtr<ISalesRepRetList> list;
  ASSERT_EQ(set->get_ResponseList(responses.GetAddressOf()), S_OK);
  ASSERT_EQ(responses->GetAt(0, response.GetAddressOf()), S_OK);
  ASSERT_EQ(response->get_Detail(detail.GetAddressOf()), S_OK);
  // The pointer is tested first, so As is not called on an empty detail.
  ASSERT_TRUE(detail && SUCCEEDED(detail.As(&list)));
  LONG count = 0;
  ASSERT_EQ(list->Count(&count), S_OK);
  // The loop indexes arrays of two entries with i, so a different count must stop the test here.
  ASSERT_EQ(count, 2);
  const char* initials[] = {"JS", "FF"};
  const char* entities[] = {"Smith, John", "Former, Frank"};
  // Responses spell the flag as true or false while requests write 1 or 0. Each word must arrive
  // as the matching VARIANT_BOOL.
  const VARIANT_BOOL active[] = {VARIANT_TRUE, VARIANT_FALSE};
  for (LONG i = 0; i < count; ++i) {
    ComPtr<ISalesRepRet> rep;
    ASSERT_EQ(list->GetAt(i, rep.GetAddressOf()), S_OK);
    EXPECT_EQ(TextOf(Get(rep.Get(), &ISalesRepRet::get_Initial).Get()), initials[i]);
    EXPECT_EQ(TextOf(Get(Get(rep.Get(), &ISalesRepRet::get_SalesRepEntityRef).Get(), &IKVBaseRef::get_FullName).Get()),
              entities[i]);
    VARIANT_BOOL flag = VARIANT_FALSE;
    ASSERT_EQ(Get(rep.Get(), &ISalesRepRet::get_IsActive)->GetValue(&flag), S_OK);
    EXPECT_EQ(flag, active[i]);
  }
}

}  // namespace
