// Payment methods, shipping methods and vendor types: the requests as they are written and
// verified, the records and their lists as a response fills them, and the stand-in's answers
// from its company file.
#include <gtest/gtest.h>

#include "kvfc1/errors.h"
#include "kvfc1/response_registry.h"
#include "lists_testing.h"

// The message set, the response reader and the session manager live in the server library; the
// stand-in's test support registers the request processor. Both must be linked for the tests
// that go through documents and the stand-in.
#include "com/activation.h"
#include "com/errorinfo.h"
#include "kvxmlrp_testing/standin.h"
#include "msgset.h"
#include "session_manager.h"

namespace {

using kvcom::ComPtr;
using namespace kvfc1;
using namespace kvfc1_lists_test;

// Each Make and RegistryDetail call in these tests gets the address of this constant. Its static
// lifetime exceeds that of every object made here, so it does not matter whether an object copies
// the version or keeps the pointer.
const VersionPair kV10{1, 0};

// The children of a request that the three families share, reached through a new object of
// one request class.
struct Request {
  // Held as the plain base interface, because VerifyOf and Written need no more than that. The
  // table-driven tests can then treat every family alike.
  ComPtr<IKVBase> object;
  ComPtr<IKVStringType> name;
  ComPtr<IKVBoolType> is_active;
  ComPtr<IKVIDType> list_id;            // modifications only
  ComPtr<IKVStringType> edit_sequence;  // modifications only
};

// One body serves all three families because the getters are passed as pointers to members of I.
// The last two members stay null for an addition, so a loop over kAdds must not touch list_id or
// edit_sequence.
template <class C, class I>
Request Add() {
  auto add = Make<C, I>(true, &kV10);
  return {ComPtr<IKVBase>(add.Get()), Get(add.Get(), &I::get_Name), Get(add.Get(), &I::get_IsActive), {}, {}};
}

// The braces fill Request by position. Name and EditSequence have the same interface type, so
// swapping those two would still compile and would show only as failing tests.
template <class C, class I>
Request Mod() {
  auto mod = Make<C, I>(true, &kV10);
  return {ComPtr<IKVBase>(mod.Get()), Get(mod.Get(), &I::get_Name), Get(mod.Get(), &I::get_IsActive),
          Get(mod.Get(), &I::get_ListID), Get(mod.Get(), &I::get_EditSequence)};
}

// A case holds a factory and not an object, so each test that walks a table starts from a request
// with nothing set. What one test stores can't reach the next.
struct RequestCase {
  const char* element;
  size_t name_limit;
  Request (*make)();
};

// The element must be the exact tag the class writes, since the expected XML is built from it. The
// shipping method is the odd one out, with 15 characters for its name where the others have 31.
const RequestCase kAdds[] = {
    {"PaymentMethodAdd", 31, &Add<CPaymentMethodAdd, IPaymentMethodAdd>},
    {"ShipMethodAdd", 15, &Add<CShipMethodAdd, IShipMethodAdd>},
    {"VendorTypeAdd", 31, &Add<CVendorTypeAdd, IVendorTypeAdd>},
};
const RequestCase kMods[] = {
    {"PaymentMethodMod", 31, &Mod<CPaymentMethodMod, IPaymentMethodMod>},
    {"ShipMethodMod", 15, &Mod<CShipMethodMod, IShipMethodMod>},
    {"VendorTypeMod", 31, &Mod<CVendorTypeMod, IVendorTypeMod>},
};

// ---- additions and modifications -----------------------------------------------------------------

TEST(MethodsTypesRequests, NameLimits) {
  // The braced list needs both addresses to have one type, and the array length is part of that
  // type. A case added to kAdds alone would stop this line from compiling until kMods has as many.
  for (const auto* table : {&kAdds, &kMods}) {
    for (const auto& c : *table) {
      SCOPED_TRACE(c.element);
      const Request r = c.make();
      // Both sides of the limit are tried. For ShipMethodAdd, 15 characters are accepted and 16
      // are refused. The refusal comes from SetValue itself, long before any verification.
      EXPECT_EQ(r.name->SetValue(kvcom::Bstr(std::u16string(c.name_limit, u'n'))), S_OK);
      EXPECT_EQ(r.name->SetValue(kvcom::Bstr(std::u16string(c.name_limit + 1, u'n'))), KV_E_TOO_LONG);
      // Characters, not bytes: a name of non-ASCII characters takes the same number.
      EXPECT_EQ(r.name->SetValue(kvcom::Bstr(std::u16string(c.name_limit, u'\u00e9'))), S_OK);
      // The limit is reported as text and not as a number, hence the comparison with
      // std::to_string, "15" for a shipping method.
      kvcom::Bstr max;
      ASSERT_EQ(r.name->GetMaxLength(max.Out()), S_OK);
      EXPECT_EQ(max.Utf8(), std::to_string(c.name_limit));
    }
  }
}

TEST(MethodsTypesRequests, AnAdditionNeedsItsName) {
  for (const auto& c : kAdds) {
    SCOPED_TRACE(c.element);
    const Request r = c.make();
    // IsActive is set before Name on purpose. The request then holds data while its required field
    // is still missing, and the expected XML further down shows Name first, so the order of the
    // calls does not decide the order of the elements.
    ASSERT_EQ(r.is_active->SetValue(VARIANT_FALSE), S_OK);
    Verdict v = VerifyOf(r.object.Get());
    EXPECT_FALSE(v.ok);
    EXPECT_EQ(v.text, "Name: required field is missing\r\n");
    SetText(r.name.Get(), u"Wire");
    v = VerifyOf(r.object.Get());
    EXPECT_TRUE(v.ok);
    const std::string element(c.element);
    // With a second argument Written puts the object inside an element of that name, here
    // PaymentMethodAddRq around PaymentMethodAdd. The modification test leaves it out and gets the
    // object's own element alone.
    EXPECT_EQ(Written(r.object.Get(), (element + "Rq").c_str()),
              "<" + element + "Rq>\r\n<" + element + ">\r\n<Name>Wire</Name>\r\n<IsActive>0</IsActive>\r\n</" +
                  element + ">\r\n</" + element + "Rq>\r\n");
  }
}

TEST(MethodsTypesRequests, AModificationNeedsListIDAndEditSequence) {
  for (const auto& c : kMods) {
    SCOPED_TRACE(c.element);
    const Request r = c.make();
    // Name is given first to show that it does not help: a modification is identified by ListID
    // and EditSequence, and both are reported in that order, one line for each missing field.
    SetText(r.name.Get(), u"Wire");
    Verdict v = VerifyOf(r.object.Get());
    EXPECT_FALSE(v.ok);
    EXPECT_EQ(v.text, "ListID: required field is missing\r\nEditSequence: required field is missing\r\n");
    // ListID is an IKVIDType and not a string type, so it is set through its own SetValue.
    // Verification is then repeated to see that just this one line has gone from the text.
    ASSERT_EQ(r.list_id->SetValue(kvcom::Bstr(u"350000-1041843652")), S_OK);
    v = VerifyOf(r.object.Get());
    EXPECT_EQ(v.text, "EditSequence: required field is missing\r\n");
    // Seventeen characters are too many for an EditSequence, while the ten of "1041843652" are
    // accepted just below. The refused value leaves the field usable, as the later verification
    // and the written text show.
    EXPECT_EQ(r.edit_sequence->SetValue(kvcom::Bstr(std::u16string(17, u'1'))), KV_E_TOO_LONG);
    SetText(r.edit_sequence.Get(), u"1041843652");
    v = VerifyOf(r.object.Get());
    EXPECT_TRUE(v.ok);
    const std::string element(c.element);
    EXPECT_EQ(Written(r.object.Get()), "<" + element +
                                           ">\r\n<ListID>350000-1041843652</ListID>\r\n<EditSequence>1041843652"
                                           "</EditSequence>\r\n<Name>Wire</Name>\r\n</" +
                                           element + ">\r\n");
  }
}

TEST(VendorTypeAdd, TheParentIsWrittenAfterIsActiveWithAnyLengthOfName) {
  auto add = Make<CVendorTypeAdd, IVendorTypeAdd>(true, &kV10);
  auto parent = Get(add.Get(), &IVendorTypeAdd::get_ParentRef);
  // The name comes to 310 characters, ten for "Suppliers:" and 300 for the rest. That is far
  // beyond the 31 of the type's own Name and the 159 of a record's FullName, yet the reference
  // takes it and verification passes.
  const std::u16string long_name = u"Suppliers:" + std::u16string(300, u'x');
  SetText(Get(parent.Get(), &IKVBaseRef::get_FullName).Get(), long_name);
  // Parent, IsActive and Name are set in the reverse of the order in which they must be written,
  // so a writer that followed the order of the calls would fail the comparison below.
  ASSERT_EQ(Get(add.Get(), &IVendorTypeAdd::get_IsActive)->SetValue(VARIANT_TRUE), S_OK);
  SetText(Get(add.Get(), &IVendorTypeAdd::get_Name).Get(), u"Nursery");
  EXPECT_TRUE(VerifyOf(add.Get()).ok);
  EXPECT_EQ(Written(add.Get()), "<VendorTypeAdd>\r\n<Name>Nursery</Name>\r\n<IsActive>1</IsActive>\r\n"
                                "<ParentRef>\r\n<FullName>Suppliers:" +
                                    std::string(300, 'x') + "</FullName>\r\n</ParentRef>\r\n</VendorTypeAdd>\r\n");
}

TEST(VendorTypeMod, AParentFetchedButNotGivenIsNotWritten) {
  auto mod = Make<CVendorTypeMod, IVendorTypeMod>(true, &kV10);
  ASSERT_EQ(Get(mod.Get(), &IVendorTypeMod::get_ListID)->SetValue(kvcom::Bstr(u"3E0000-1041843661")), S_OK);
  SetText(Get(mod.Get(), &IVendorTypeMod::get_EditSequence).Get(), u"1041843661");
  // On a request the getter hands out a reference object although nobody has set one. Merely
  // looking at it, or at its FullName, must not count as data, or an empty ParentRef element would
  // appear in the output.
  auto parent = Get(mod.Get(), &IVendorTypeMod::get_ParentRef);
  ASSERT_TRUE(parent);
  ASSERT_TRUE(Get(parent.Get(), &IKVBaseRef::get_FullName)) << "fetched, never set";
  EXPECT_TRUE(VerifyOf(mod.Get()).ok);
  EXPECT_EQ(Written(mod.Get()), "<VendorTypeMod>\r\n<ListID>3E0000-1041843661</ListID>\r\n"
                                "<EditSequence>1041843661</EditSequence>\r\n</VendorTypeMod>\r\n");
  // The pointer fetched before the first write is still the request's own child, so a value stored
  // through it now shows up in the next write. FullName was fetched as well but has no value, so
  // ListID stands alone in the ParentRef.
  ASSERT_EQ(Get(parent.Get(), &IKVBaseRef::get_ListID)->SetValue(kvcom::Bstr(u"3F0000-1041843662")), S_OK);
  EXPECT_EQ(Written(mod.Get()), "<VendorTypeMod>\r\n<ListID>3E0000-1041843661</ListID>\r\n"
                                "<EditSequence>1041843661</EditSequence>\r\n"
                                "<ParentRef>\r\n<ListID>3F0000-1041843662</ListID>\r\n</ParentRef>\r\n"
                                "</VendorTypeMod>\r\n");
}

// ---- the queries ---------------------------------------------------------------------------------

struct QueryCase {
  const char* request;
  // The factory has two results: the query itself through the out parameter, for writing and
  // verifying, and its list choice as the return value, for filling.
  ComPtr<IORListQuery> (*choice)(ComPtr<IKVBase>* query);
};

// The query is stored through the pointer before the choice is fetched, so the caller holds its
// own reference to each of them when the local `typed` goes out of scope.
template <class C, class I>
ComPtr<IORListQuery> NewQuery(ComPtr<IKVBase>* query) {
  auto typed = Make<C, I>(true, &kV10);
  *query = ComPtr<IKVBase>(typed.Get());
  return Get(typed.Get(), &I::get_ORListQuery);
}

const QueryCase kQueries[] = {
    {"PaymentMethodQueryRq", &NewQuery<CPaymentMethodQuery, IPaymentMethodQuery>},
    {"ShipMethodQueryRq", &NewQuery<CShipMethodQuery, IShipMethodQuery>},
    {"VendorTypeQueryRq", &NewQuery<CVendorTypeQuery, IVendorTypeQuery>},
};

TEST(MethodsTypesQueries, EmptyOrWithTheChoicesContentDirectlyInTheRequest) {
  for (const auto& c : kQueries) {
    SCOPED_TRACE(c.request);
    const std::string rq(c.request);
    ComPtr<IKVBase> query;
    auto choice = c.choice(&query);
    // A query needs nothing: without any condition it is written as an empty request element and
    // still verifies.
    EXPECT_EQ(Written(query.Get(), c.request), "<" + rq + ">\r\n</" + rq + ">\r\n");
    EXPECT_TRUE(VerifyOf(query.Get()).ok);

    // Each identifier becomes a ListID element of its own, in the order of the Add calls. Neither
    // the list nor the choice around it leaves an element in the text.
    auto ids = Get(choice.Get(), &IORListQuery::get_ListIDList);
    ASSERT_EQ(ids->Add(kvcom::Bstr(u"350000-1041843652")), S_OK);
    ASSERT_EQ(ids->Add(kvcom::Bstr(u"360000-1041843653")), S_OK);
    EXPECT_EQ(Written(query.Get(), c.request), "<" + rq +
                                                   ">\r\n<ListID>350000-1041843652</ListID>\r\n"
                                                   "<ListID>360000-1041843653</ListID>\r\n</" +
                                                   rq + ">\r\n");
    EXPECT_TRUE(VerifyOf(query.Get()).ok);
    // The identifiers are still in place, so a single full name makes a second alternative of the
    // choice hold data. Add accepts it all the same; the conflict is found only when the query is
    // verified.
    ASSERT_EQ(Get(choice.Get(), &IORListQuery::get_FullNameList)->Add(kvcom::Bstr(u"Cash")), S_OK);
    const Verdict v = VerifyOf(query.Get());
    EXPECT_FALSE(v.ok);
    // The complaint is bracketed by the name of the choice, which is the only place where
    // ORListQuery appears as text, as it never shows in the XML.
    EXPECT_EQ(v.text, "ORListQuery:\r\nOR object has multiple values\r\nEnd of ORListQuery\r\n");
  }
}

// ---- the records and their lists ------------------------------------------------------------------

ComPtr<IKVBase> Detail(const char* response, bool expect_list) {
  // Fixes the version for this file, so that callers name just the response and whether its detail
  // should be a list.
  return RegistryDetail(response, expect_list, &kV10);
}

// Additions and modifications of a family answer with the same record class, and the query answers
// with the list class, which has a type value of its own. For payment methods that is 332 for the
// record and 407 for the list.
TEST(MethodsTypesResponses, EachResponseGetsItsDetailClass) {
  const struct {
    const char* response;
    bool list;
    const char* type;
    SHORT value;
  } cases[] = {
      {"PaymentMethodAddRs", false, "PaymentMethodRet", 332}, {"PaymentMethodModRs", false, "PaymentMethodRet", 332},
      {"PaymentMethodQueryRs", true, "PaymentMethodRetList", 407}, {"ShipMethodAddRs", false, "ShipMethodRet", 273},
      {"ShipMethodModRs", false, "ShipMethodRet", 273},           {"ShipMethodQueryRs", true, "ShipMethodRetList", 444},
      {"VendorTypeAddRs", false, "VendorTypeRet", 276},           {"VendorTypeModRs", false, "VendorTypeRet", 276},
      {"VendorTypeQueryRs", true, "VendorTypeRetList", 436},
  };
  for (const auto& c : cases) {
    auto detail = Detail(c.response, c.list);
    // Stops the test on a null detail, because the lines below would go on to use it.
    ASSERT_TRUE(detail) << c.response;
    EXPECT_EQ(TypeOfObject(detail.Get()).name, c.type) << c.response;
    EXPECT_EQ(TypeOfObject(detail.Get()).value, c.value) << c.response;
  }
}

TEST(MethodsTypesResponses, FlatRecordsTakeSixValuesAndNoAggregate) {
  const struct {
    const char* response;
    const char* record;
    const char* list;
    const char* max_name;
  } cases[] = {
      {"PaymentMethodQueryRs", "PaymentMethodRet", "CPaymentMethodRetList", "31"},
      {"ShipMethodQueryRs", "ShipMethodRet", "CShipMethodRetList", "15"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    auto detail = Detail(c.response, true);
    // HandleAggregate on the list makes a new record and returns its reader as a plain pointer. No
    // reference is taken here, so `detail` has to stay alive for as long as `record` is used.
    SAXParseable* record = Reader(detail.Get())->HandleAggregate(Tag(c.record));
    ASSERT_NE(record, nullptr);
    for (const char* child : {"ListID", "TimeCreated", "TimeModified", "EditSequence", "Name", "IsActive"})
      EXPECT_EQ(Thrown([&] { Element(record, child, "1"); }), "<none>") << child;
    // FullName and ParentRef belong to records that can have a parent. Vendor types take both,
    // these two families take neither, and the reader refuses them by throwing instead of skipping
    // them.
    EXPECT_EQ(Thrown([&] { Element(record, "FullName", "Cash"); }), UnexpectedElement(c.record, "FullName", "Cash"));
    EXPECT_EQ(Thrown([&] { record->HandleAggregate(Tag("ParentRef")); }), UnexpectedAggregate(c.record, "ParentRef"));
    // The list itself accepts record aggregates but no plain elements. Its message names the class
    // with the leading C and gives the tag as a number, which is why the expected text is put
    // together with Tag.
    EXPECT_EQ(Thrown([&] { Element(Reader(detail.Get()), "Name", "x"); }),
              std::string(c.list) + "::HandleElement unexpected tag = " + std::to_string(Tag("Name")) + " with value x.");
  }
  // The limits the records give their names, through the typed interfaces.
  auto payment = Detail("PaymentMethodModRs", false);
  // The detail of an addition or modification is the record itself, so the element goes straight
  // to its reader without a HandleAggregate step. The name is read in before it is fetched, since
  // a record can return null for a child it never received, as VendorTypeRet does for ParentRef.
  Element(Reader(payment.Get()), "Name", "Visa");
  ComPtr<IPaymentMethodRet> payment_ret;
  ASSERT_EQ(payment.As(&payment_ret), S_OK);
  kvcom::Bstr max;
  ASSERT_EQ(Get(payment_ret.Get(), &IPaymentMethodRet::get_Name)->GetMaxLength(max.Out()), S_OK);
  EXPECT_EQ(max.Utf8(), "31");
  auto ship = Detail("ShipMethodAddRs", false);
  Element(Reader(ship.Get()), "Name", "Truck");
  ComPtr<IShipMethodRet> ship_ret;
  ASSERT_EQ(ship.As(&ship_ret), S_OK);
  ASSERT_EQ(Get(ship_ret.Get(), &IShipMethodRet::get_Name)->GetMaxLength(max.Out()), S_OK);
  EXPECT_EQ(max.Utf8(), "15");
  EXPECT_EQ(TextOf(Get(ship_ret.Get(), &IShipMethodRet::get_Name).Get()), "Truck");
}

TEST(VendorTypeRet, ReadWithAndWithoutParent) {
  auto detail = Detail("VendorTypeQueryRs", true);
  SAXParseable* first = Reader(detail.Get())->HandleAggregate(Tag("VendorTypeRet"));
  ASSERT_NE(first, nullptr);
  Element(first, "Name", "Nursery");
  Element(first, "FullName", "Suppliers:Nursery");
  // The reference has a reader of its own, and its ListID and FullName go there. The record's
  // reader stays valid meanwhile: Sublevel is given to `first` after the parent has been filled.
  SAXParseable* parent = first->HandleAggregate(Tag("ParentRef"));
  ASSERT_NE(parent, nullptr);
  Element(parent, "ListID", "3D0000-1041843660");
  Element(parent, "FullName", "Suppliers");
  Element(first, "Sublevel", "1");
  // A second aggregate with the same tag starts another record instead of reopening the first one,
  // so the list ends with two.
  SAXParseable* second = Reader(detail.Get())->HandleAggregate(Tag("VendorTypeRet"));
  ASSERT_NE(second, nullptr);
  Element(second, "Name", "Deep");
  Element(second, "Sublevel", "7");  // beyond the limit: the reader stores what it gets
  // VendorTypeRef looks like a likely name for the parent, but the record knows only ParentRef.
  // The refused aggregate leaves the list as it was, and the count below is still 2.
  EXPECT_EQ(Thrown([&] { second->HandleAggregate(Tag("VendorTypeRef")); }),
            UnexpectedAggregate("VendorTypeRet", "VendorTypeRef"));

  ComPtr<IVendorTypeRetList> list;
  ASSERT_EQ(detail.As(&list), S_OK);
  LONG count = 0;
  ASSERT_EQ(list->Count(&count), S_OK);
  ASSERT_EQ(count, 2);
  ComPtr<IVendorTypeRet> nursery, deep;
  ASSERT_EQ(list->GetAt(0, nursery.GetAddressOf()), S_OK);
  ASSERT_EQ(list->GetAt(1, deep.GetAddressOf()), S_OK);
  EXPECT_EQ(TextOf(Get(nursery.Get(), &IVendorTypeRet::get_FullName).Get()), "Suppliers:Nursery");
  auto parent_ref = Get(nursery.Get(), &IVendorTypeRet::get_ParentRef);
  ASSERT_TRUE(parent_ref);
  EXPECT_EQ(TextOf(Get(parent_ref.Get(), &IKVBaseRef::get_FullName).Get()), "Suppliers");
  kvcom::Bstr id;
  ASSERT_EQ(Get(parent_ref.Get(), &IKVBaseRef::get_ListID)->GetValue(id.Out()), S_OK);
  EXPECT_EQ(id.Utf8(), "3D0000-1041843660");
  LONG level = -1;
  ASSERT_EQ(Get(nursery.Get(), &IVendorTypeRet::get_Sublevel)->GetValue(&level), S_OK);
  EXPECT_EQ(level, 1);

  // A record without a parent returns null here, unlike a request, whose getter gives an empty
  // reference object. Code that reads records has to test the pointer before using it.
  EXPECT_FALSE(Get(deep.Get(), &IVendorTypeRet::get_ParentRef));
  auto sublevel = Get(deep.Get(), &IVendorTypeRet::get_Sublevel);
  ASSERT_EQ(sublevel->GetValue(&level), S_OK);
  EXPECT_EQ(level, 7);
  kvcom::Bstr max;
  // The limit of 4 can be read from the field although 7 is stored in it, so a caller can't rely
  // on a level from a response being within the range.
  ASSERT_EQ(sublevel->GetMaxValue(max.Out()), S_OK);
  EXPECT_EQ(max.Utf8(), "4");
  // The figure agrees with five names of 31 characters joined by four colons: 5 x 31 + 4 = 159,
  // one name for each of the levels 0 to 4.
  ASSERT_EQ(Get(nursery.Get(), &IVendorTypeRet::get_FullName)->GetMaxLength(max.Out()), S_OK);
  EXPECT_EQ(max.Utf8(), "159");
}

// ---- through documents and the stand-in -----------------------------------------------------------

std::string Document(IMsgSetRequest* set) {
  kvcom::Bstr text;
  EXPECT_EQ(set->ToXMLString(text.Out()), S_OK);
  return text.Utf8();
}

// Returns an empty pointer when there is no response at `index`, and then leaves `status`
// untouched, so callers start it at -1. The checks are EXPECT ones because the ASSERT macros
// return without a value and can't be used in a function that returns something.
ComPtr<IKVBase> DetailOf(IMsgSetResponse* set, LONG index, LONG* status = nullptr) {
  ComPtr<IResponseList> responses;
  EXPECT_EQ(set->get_ResponseList(responses.GetAddressOf()), S_OK);
  ComPtr<IResponse> response;
  if (!responses || FAILED(responses->GetAt(index, response.GetAddressOf()))) return {};
  if (status) response->get_StatusCode(status);
  ComPtr<IKVBase> detail;
  EXPECT_EQ(response->get_Detail(detail.GetAddressOf()), S_OK);
  return detail;
}

// The names of a list detail's records, "<none>" when the detail is not such a list.
template <class List, class Record>
std::vector<std::string> Names(IKVBase* detail) {
  std::vector<std::string> out;
  ComPtr<List> list;
  if (!detail || FAILED(detail->QueryInterface(kvcom::IidOf<List>(), reinterpret_cast<void**>(list.GetAddressOf()))))
    return {"<none>"};
  LONG count = 0;
  list->Count(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<Record> r;
    EXPECT_EQ(list->GetAt(i, r.GetAddressOf()), S_OK);
    // A record that could not be fetched has already been reported by the check above. It is left
    // out here so that the remaining names can still be compared.
    if (r) out.push_back(TextOf(Get(r.Get(), &Record::get_Name).Get()));
  }
  return out;
}

TEST(MethodsTypesDocuments, ARequestOfEachKindWrittenAndVerified) {
  ComPtr<IMsgSetRequest> set;
  ASSERT_EQ(NewManager()->CreateMsgSetRequest(1, 0, set.GetAddressOf()), S_OK);
  ComPtr<IAttributesRqSet> attributes;
  ASSERT_EQ(set->get_Attributes(attributes.GetAddressOf()), S_OK);
  // Written as the onError attribute of the message set, where roeRollback becomes
  // "rollbackOnError".
  ASSERT_EQ(attributes->put_OnError(roeRollback), S_OK);
  ComPtr<IPaymentMethodAdd> add;
  // The request joins the set as soon as it is appended and is filled afterwards through the
  // returned pointer. The values appear in the document because it is written later, from the same
  // objects.
  ASSERT_EQ(set->AppendPaymentMethodAddRq(add.GetAddressOf()), S_OK);
  SetText(Get(add.Get(), &IPaymentMethodAdd::get_Name).Get(), u"Money order");
  ComPtr<IShipMethodMod> mod;
  ASSERT_EQ(set->AppendShipMethodModRq(mod.GetAddressOf()), S_OK);
  ASSERT_EQ(Get(mod.Get(), &IShipMethodMod::get_ListID)->SetValue(kvcom::Bstr(u"3C0000-1041843659")), S_OK);
  SetText(Get(mod.Get(), &IShipMethodMod::get_EditSequence).Get(), u"1041843659");
  ASSERT_EQ(Get(mod.Get(), &IShipMethodMod::get_IsActive)->SetValue(VARIANT_TRUE), S_OK);
  ComPtr<IVendorTypeQuery> query;
  ASSERT_EQ(set->AppendVendorTypeQueryRq(query.GetAddressOf()), S_OK);
  // The intermediate objects are temporaries that are released at the end of the statement.
  // `filter` and `name_filter` hold references of their own, and what is set through them still
  // reaches the query.
  auto filter = Get(Get(query.Get(), &IVendorTypeQuery::get_ORListQuery).Get(), &IORListQuery::get_ListFilter);
  auto name_filter = Get(Get(filter.Get(), &IListFilter::get_ORNameFilter).Get(), &IORNameFilter::get_NameFilter);
  ASSERT_EQ(Get(name_filter.Get(), &INameFilter::get_MatchCriterion)->SetValue(mcStartsWith), S_OK);
  SetText(Get(name_filter.Get(), &INameFilter::get_Name).Get(), u"Sup");
  // Request identifiers count from 0 in the order of the Append calls, across all families. The
  // two choices and the ListFilter leave no element, so NameFilter stands directly in the query,
  // and MatchCriterion is written by name, StartsWith.
  EXPECT_EQ(Document(set.Get()),
            "<?xml version=\"1.0\" ?>\r\n"
            "<!DOCTYPE KVXML PUBLIC '-//ORVANE//DTD KVXML KVD 1.0//EN' 'http://kvxml.invalid/dtd/kvxml.dtd'>\r\n"
            "<KVXML>\r\n"
            "<KVXMLMsgsRq onError = \"rollbackOnError\">\r\n"
            "<PaymentMethodAddRq requestID = \"0\">\r\n"
            "<PaymentMethodAdd>\r\n<Name>Money order</Name>\r\n</PaymentMethodAdd>\r\n"
            "</PaymentMethodAddRq>\r\n"
            "<ShipMethodModRq requestID = \"1\">\r\n"
            "<ShipMethodMod>\r\n<ListID>3C0000-1041843659</ListID>\r\n<EditSequence>1041843659</EditSequence>\r\n"
            "<IsActive>1</IsActive>\r\n</ShipMethodMod>\r\n"
            "</ShipMethodModRq>\r\n"
            "<VendorTypeQueryRq requestID = \"2\">\r\n"
            "<NameFilter>\r\n<MatchCriterion>StartsWith</MatchCriterion>\r\n<Name>Sup</Name>\r\n</NameFilter>\r\n"
            "</VendorTypeQueryRq>\r\n"
            "</KVXMLMsgsRq>\r\n"
            "</KVXML>\r\n");
  kvcom::Bstr text;
  VARIANT_BOOL ok = VARIANT_FALSE;
  // The return value says only that the check was carried out. The verdict comes in `ok`, and
  // further down the same call returns S_OK for a set that does not verify.
  ASSERT_EQ(set->Verify(text.Out(), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE) << text.Utf8();

  // The shipping method's name is one of 15 characters at most; the other two take 31.
  ComPtr<IShipMethodAdd> ship;
  ASSERT_EQ(set->AppendShipMethodAddRq(ship.GetAddressOf()), S_OK);
  // "Overnight Couri" has exactly 15 characters, nine and a space and five, and is accepted. The
  // full "Overnight Courier" has 17 and is refused here, while the vendor type below takes it.
  EXPECT_EQ(Get(ship.Get(), &IShipMethodAdd::get_Name)->SetValue(kvcom::Bstr(u"Overnight Couri")), S_OK);
  EXPECT_EQ(Get(ship.Get(), &IShipMethodAdd::get_Name)->SetValue(kvcom::Bstr(u"Overnight Courier")), KV_E_TOO_LONG);
  ComPtr<IVendorTypeMod> type;
  ASSERT_EQ(set->AppendVendorTypeModRq(type.GetAddressOf()), S_OK);
  SetText(Get(type.Get(), &IVendorTypeMod::get_Name).Get(), u"Overnight Courier");
  ASSERT_EQ(set->Verify(text.Out(), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  // The index in the text counts from 0, so the fifth request is Request[4]. The shipping method
  // at index 3 is not mentioned, which shows that the refused longer name did not wipe out the
  // shorter one it already had.
  EXPECT_EQ(text.Utf8(), "Request[4]: VendorTypeModRq\r\nVendorTypeMod\r\nListID: required field is missing\r\n"
                         "EditSequence: required field is missing\r\nEnd of VendorTypeMod\r\n");
}

TEST(MethodsTypesDocuments, AResponseDocumentGivesTypedRecords) {
  // The four responses differ in how much they carry. Some have no severity or message, and one
  // payment method has nothing but its name, so the reader has to do without the optional parts.
  // "Caf&#233;s" checks that a character reference is decoded.
  const kvcom::Bstr document(
      u"<?xml version=\"1.0\" ?>\r\n<KVXML>\r\n<KVXMLMsgsRs>\r\n"
      u"<PaymentMethodQueryRs requestID=\"0\" statusCode=\"0\" statusSeverity=\"Info\" statusMessage=\"Status OK\">\r\n"
      u"<PaymentMethodRet>\r\n<ListID>350000-1041843652</ListID>\r\n<Name>Cash</Name>\r\n<IsActive>1</IsActive>\r\n"
      u"</PaymentMethodRet>\r\n"
      u"<PaymentMethodRet>\r\n<Name>Check</Name>\r\n</PaymentMethodRet>\r\n"
      u"</PaymentMethodQueryRs>\r\n"
      u"<ShipMethodQueryRs requestID=\"1\" statusCode=\"0\">\r\n"
      u"<ShipMethodRet>\r\n<Name>Truck</Name>\r\n</ShipMethodRet>\r\n"
      u"</ShipMethodQueryRs>\r\n"
      u"<VendorTypeQueryRs requestID=\"2\" statusCode=\"0\">\r\n"
      u"<VendorTypeRet>\r\n<Name>Suppliers</Name>\r\n<FullName>Suppliers</FullName>\r\n<Sublevel>0</Sublevel>\r\n"
      u"</VendorTypeRet>\r\n"
      u"<VendorTypeRet>\r\n<Name>Nursery</Name>\r\n<FullName>Suppliers:Nursery</FullName>\r\n"
      u"<ParentRef>\r\n<FullName>Suppliers</FullName>\r\n</ParentRef>\r\n<Sublevel>1</Sublevel>\r\n"
      u"</VendorTypeRet>\r\n"
      u"</VendorTypeQueryRs>\r\n"
      u"<VendorTypeAddRs requestID=\"3\" statusCode=\"0\">\r\n"
      u"<VendorTypeRet>\r\n<Name>Caf&#233;s</Name>\r\n</VendorTypeRet>\r\n"
      u"</VendorTypeAddRs>\r\n"
      u"</KVXMLMsgsRs>\r\n</KVXML>\r\n");
  ComPtr<IMsgSetResponse> set;
  ASSERT_EQ(NewManager()->ToMsgSetResponse(document, 1, 0, set.GetAddressOf()), S_OK)
      << kvcom::Bstr(kvcom::TakeErrorDescription()).Utf8();
  // The extra parentheses keep the commas of the template arguments and of the braces from being
  // taken for macro arguments. The pointer from DetailOf is a temporary that lives until the whole
  // comparison is done, long enough for Names.
  EXPECT_EQ((Names<IPaymentMethodRetList, IPaymentMethodRet>(DetailOf(set.Get(), 0).Get())),
            (std::vector<std::string>{"Cash", "Check"}));
  EXPECT_EQ((Names<IShipMethodRetList, IShipMethodRet>(DetailOf(set.Get(), 1).Get())),
            (std::vector<std::string>{"Truck"}));
  auto types = DetailOf(set.Get(), 2);
  EXPECT_EQ((Names<IVendorTypeRetList, IVendorTypeRet>(types.Get())), (std::vector<std::string>{"Suppliers", "Nursery"}));
  ComPtr<IVendorTypeRetList> list;
  ASSERT_EQ(types.As(&list), S_OK);
  ComPtr<IVendorTypeRet> nursery;
  ASSERT_EQ(list->GetAt(1, nursery.GetAddressOf()), S_OK);
  EXPECT_EQ(TextOf(Get(Get(nursery.Get(), &IVendorTypeRet::get_ParentRef).Get(), &IKVBaseRef::get_FullName).Get()),
            "Suppliers");
  // An addition answers with the record itself, so the detail converts to the record interface
  // directly, without a list and GetAt.
  ComPtr<IVendorTypeRet> added;
  ASSERT_EQ(DetailOf(set.Get(), 3).As(&added), S_OK);
  // The reference &#233; from the document has become one character, which is the two bytes C3 A9
  // in UTF-8.
  EXPECT_EQ(TextOf(Get(added.Get(), &IVendorTypeRet::get_Name).Get()), "Caf\xC3\xA9s");
}

TEST(MethodsTypesDocuments, AParentInAFlatRecordFailsTheWholeResponse) {
  const kvcom::Bstr document(
      u"<KVXML><KVXMLMsgsRs><ShipMethodQueryRs requestID=\"0\" statusCode=\"0\">"
      u"<ShipMethodRet><Name>Truck</Name><ParentRef><FullName>x</FullName></ParentRef></ShipMethodRet>"
      u"</ShipMethodQueryRs></KVXMLMsgsRs></KVXML>");
  ComPtr<IMsgSetResponse> set;
  // One aggregate that the record does not know makes the whole document fail. The shipping
  // method's name came before it and was acceptable, yet no part of the answer is handed over.
  EXPECT_EQ(NewManager()->ToMsgSetResponse(document, 1, 0, set.GetAddressOf()), KV_E_PARSE);
  // The reader's own message is passed on behind a fixed prefix, so the caller can see which
  // record and which tag stopped the parsing.
  EXPECT_EQ(kvcom::Bstr(kvcom::TakeErrorDescription()).Utf8(),
            "Error parsing. Message: " + UnexpectedAggregate("ShipMethodRet", "ParentRef"));
  EXPECT_EQ(set.Get(), nullptr);
}

// Adds nothing to the shared session fixture, which supplies manager_. It gives these tests a
// suite name of their own.
class MethodsTypesStandIn : public kvfc1_lists_test::StandInSession {};

TEST_F(MethodsTypesStandIn, AnswersEachQueryFromTheCompanyFile) {
  ComPtr<IMsgSetRequest> set;
  ASSERT_EQ(manager_->CreateMsgSetRequest(1, 0, set.GetAddressOf()), S_OK);
  ComPtr<IAttributesRqSet> attributes;
  ASSERT_EQ(set->get_Attributes(attributes.GetAddressOf()), S_OK);
  ASSERT_EQ(attributes->put_OnError(roeContinue), S_OK);
  ComPtr<IPaymentMethodQuery> payment;
  // Left without any condition, so the answer should hold all payment methods of the company file.
  ASSERT_EQ(set->AppendPaymentMethodQueryRq(payment.GetAddressOf()), S_OK);
  ComPtr<IShipMethodQuery> ship;
  ASSERT_EQ(set->AppendShipMethodQueryRq(ship.GetAddressOf()), S_OK);
  // The inactive filter should leave one shipping method. A filter lost on the way would return
  // the active ones too and so be noticed.
  auto ship_filter = Get(Get(ship.Get(), &IShipMethodQuery::get_ORListQuery).Get(), &IORListQuery::get_ListFilter);
  ASSERT_EQ(Get(ship_filter.Get(), &IListFilter::get_ActiveStatus)->SetValue(asInactiveOnly), S_OK);
  ComPtr<IVendorTypeQuery> types;
  ASSERT_EQ(set->AppendVendorTypeQueryRq(types.GetAddressOf()), S_OK);
  // A second query of the same family in one set. The answers are told apart by position alone, so
  // the indexes 0 to 3 used below follow the order of these Append calls.
  ComPtr<IVendorTypeQuery> nursery;
  ASSERT_EQ(set->AppendVendorTypeQueryRq(nursery.GetAddressOf()), S_OK);
  ASSERT_EQ(Get(Get(nursery.Get(), &IVendorTypeQuery::get_ORListQuery).Get(), &IORListQuery::get_FullNameList)
                ->Add(kvcom::Bstr(u"Suppliers:Nursery")),
            S_OK);

  ComPtr<IMsgSetResponse> response;
  ASSERT_EQ(manager_->DoRequests(set.Get(), response.GetAddressOf()), S_OK)
      << kvcom::Bstr(kvcom::TakeErrorDescription()).Utf8();
  LONG status = -1;
  EXPECT_EQ((Names<IPaymentMethodRetList, IPaymentMethodRet>(DetailOf(response.Get(), 0, &status).Get())),
            (std::vector<std::string>{"Cash", "Check", "Visa"}));
  EXPECT_EQ(status, 0);
  EXPECT_EQ((Names<IShipMethodRetList, IShipMethodRet>(DetailOf(response.Get(), 1, &status).Get())),
            (std::vector<std::string>{"Rail"}));
  EXPECT_EQ(status, 0);
  // Names reads the short Name, hence "Nursery" and not "Suppliers:Nursery". The full name is what
  // the last query looks for, and it is compared separately below.
  EXPECT_EQ((Names<IVendorTypeRetList, IVendorTypeRet>(DetailOf(response.Get(), 2, &status).Get())),
            (std::vector<std::string>{"Suppliers", "Nursery", "Subcontractors", "Tax Agency"}));
  EXPECT_EQ(status, 0);

  ComPtr<IVendorTypeRetList> found;
  ASSERT_EQ(DetailOf(response.Get(), 3, &status).As(&found), S_OK);
  EXPECT_EQ(status, 0);
  LONG count = 0;
  ASSERT_EQ(found->Count(&count), S_OK);
  // The full name matches one record exactly; the parent "Suppliers" is not returned along with
  // it.
  ASSERT_EQ(count, 1);
  ComPtr<IVendorTypeRet> record;
  ASSERT_EQ(found->GetAt(0, record.GetAddressOf()), S_OK);
  EXPECT_EQ(TextOf(Get(record.Get(), &IVendorTypeRet::get_FullName).Get()), "Suppliers:Nursery");
  auto parent = Get(record.Get(), &IVendorTypeRet::get_ParentRef);
  ASSERT_TRUE(parent);
  kvcom::Bstr id;
  ASSERT_EQ(Get(parent.Get(), &IKVBaseRef::get_ListID)->GetValue(id.Out()), S_OK);
  // The reference carries the parent's own identifier, so a client can go from the child to its
  // parent without searching by name.
  EXPECT_EQ(id.Utf8(), "3D0000-1041843660");
  LONG level = -1;
  ASSERT_EQ(Get(record.Get(), &IVendorTypeRet::get_Sublevel)->GetValue(&level), S_OK);
  EXPECT_EQ(level, 1);
}

}  // namespace
