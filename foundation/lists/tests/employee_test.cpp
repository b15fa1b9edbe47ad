// Employee records: requests written and verified, the record and its list as a response fills
// them, and a late-bound client building a query and reading a record.
#include <gtest/gtest.h>

#include "kvfc1/response_registry.h"
#include "lists_testing.h"

namespace {

using kvcom::ComPtr;
using kvcom::Variant;
using namespace kvfc1;
using namespace kvfc1_lists_test;

// Drives employee objects through their COM interfaces, from both ends. On the request side a test
// sets children through getters, then checks the verifier's text and the exact XML written. On the
// response side it plays the parser: each aggregate handed to a reader gives back the reader for
// the nested object, and the elements that follow go to that one. Objects made with false are the
// read-only kind that only such reading fills. Each test makes its own objects, and the version
// pair is all they share.
const VersionPair kV10{1, 0};

TEST(EmployeeAdd, EveryChildIsOptionalButTheRequestIsNot) {
  auto add = Make<CEmployeeAdd, IEmployeeAdd>(true, &kV10);
  // Verifying comes before any getter is used, so the request holds nothing at all. A single
  // child, set next, is enough to turn the verdict round.
  const Verdict empty = VerifyOf(add.Get());
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.text, "Required object is empty\r\n");
  SetText(Get(add.Get(), &IEmployeeAdd::get_FirstName).Get(), u"Gregg");
  EXPECT_TRUE(VerifyOf(add.Get()).ok);
  // The name passed here becomes an outer element around what the object writes. Without a name,
  // as in the next test, the text starts at EmployeeAdd itself.
  EXPECT_EQ(Written(add.Get(), "EmployeeAddRq"),
            "<EmployeeAddRq>\r\n<EmployeeAdd>\r\n<FirstName>Gregg</FirstName>\r\n</EmployeeAdd>\r\n</EmployeeAddRq>\r\n");
}

TEST(EmployeeAdd, TheAddressIsWrittenAsEmployeeAddress) {
  auto add = Make<CEmployeeAdd, IEmployeeAdd>();
  // Asking a writable request for a child creates it, so two nested getters are enough to reach
  // the postal code. Siblings left unset in the address write nothing.
  SetText(Get(Get(add.Get(), &IEmployeeAdd::get_EmployeeAddress).Get(), &IAddress::get_PostalCode).Get(), u"94326");
  ASSERT_EQ(Get(add.Get(), &IEmployeeAdd::get_Gender)->SetValue(gFemale), S_OK);
  EXPECT_EQ(Written(add.Get()),
            "<EmployeeAdd>\r\n<EmployeeAddress>\r\n<PostalCode>94326</PostalCode>\r\n</EmployeeAddress>\r\n"
            "<Gender>Female</Gender>\r\n</EmployeeAdd>\r\n");
  // Six characters are over the limit for this field. The setter itself refuses them, so the error
  // comes without verifying or writing.
  EXPECT_EQ(Get(add.Get(), &IEmployeeAdd::get_MiddleName)->SetValue(kvcom::Bstr(u"ABCDEF")), KV_E_TOO_LONG);
}

TEST(EmployeeMod, WithoutEditSequenceIsInvalid) {
  auto mod = Make<CEmployeeMod, IEmployeeMod>();
  // ListID is set so that EditSequence is the one thing left to report; the verdict text is
  // compared whole.
  ASSERT_EQ(Get(mod.Get(), &IEmployeeMod::get_ListID)->SetValue(kvcom::Bstr(u"10000-933272655")), S_OK);
  const Verdict v = VerifyOf(mod.Get());
  EXPECT_FALSE(v.ok);
  EXPECT_EQ(v.text, "EditSequence: required field is missing\r\n");
}

TEST(EmployeeQuery, NothingSetWritesNothingInsideTheRequest) {
  auto query = Make<CEmployeeQuery, IEmployeeQuery>();
  // Unlike EmployeeAdd, the query has no element of its own and is valid while empty.
  EXPECT_EQ(Written(query.Get()), "");
  EXPECT_TRUE(VerifyOf(query.Get()).ok);
  auto choice = Get(query.Get(), &IEmployeeQuery::get_ORListQuery);
  // Neither the choice nor the list adds an element: the identifier is written directly under the
  // request.
  ASSERT_EQ(Get(choice.Get(), &IORListQuery::get_ListIDList)->Add(kvcom::Bstr(u"10000-933272655")), S_OK);
  EXPECT_EQ(Written(query.Get(), "EmployeeQueryRq"),
            "<EmployeeQueryRq>\r\n<ListID>10000-933272655</ListID>\r\n</EmployeeQueryRq>\r\n");
}

TEST(EmployeeRet, RecordFromAQueryResponse) {
  IKVBase* detail = nullptr;
  bool is_list = false;
  ASSERT_TRUE(CreateDetailObject(Tag("EmployeeQueryRs"), &detail, &is_list, &kV10));
  // The registry hands out a raw pointer. The plain detail pointer used below stays good only
  // while owned holds the object.
  ComPtr<IKVBase> owned = kvcom::Adopt(detail);
  ASSERT_TRUE(is_list);
  SAXParseable* record = Reader(detail)->HandleAggregate(Tag("EmployeeRet"));
  ASSERT_NE(record, nullptr);
  Element(record, "ListID", "10000-933272655");
  Element(record, "FirstName", "Gregg");
  Element(record, "LastName", "Schneider");
  Element(record, "EmployeeType", "Officer");
  // The address reader comes from the record, not from the list, which would have begun another
  // record.
  SAXParseable* address = record->HandleAggregate(Tag("EmployeeAddress"));
  ASSERT_NE(address, nullptr);
  Element(address, "City", "Bayshore");
  // The list does not look at the tag: any aggregate directly in the response is a new record.
  ASSERT_NE(Reader(detail)->HandleAggregate(Tag("VendorRet")), nullptr);

  ComPtr<IEmployeeRetList> list;
  ASSERT_EQ(detail->QueryInterface(kvcom::IidOf<IEmployeeRetList>(), reinterpret_cast<void**>(list.GetAddressOf())), S_OK);
  LONG count = 0;
  ASSERT_EQ(list->Count(&count), S_OK);
  // Two aggregates went directly to the list, EmployeeRet and VendorRet. The address went to a
  // record and does not count.
  EXPECT_EQ(count, 2);
  ComPtr<IEmployeeRet> first;
  ASSERT_EQ(list->GetAt(0, first.GetAddressOf()), S_OK);
  kvcom::Bstr id;
  ASSERT_EQ(Get(first.Get(), &IEmployeeRet::get_ListID)->GetValue(id.Out()), S_OK);
  EXPECT_EQ(id.Utf8(), "10000-933272655");
  EXPECT_EQ(TextOf(Get(first.Get(), &IEmployeeRet::get_FirstName).Get()), "Gregg");
  EXPECT_EQ(TextOf(Get(first.Get(), &IEmployeeRet::get_LastName).Get()), "Schneider");
  // Starts at a value other than the expected one, so etOfficer can only come from GetValue.
  ENEmployeeType type = etRegular;
  ASSERT_EQ(Get(first.Get(), &IEmployeeRet::get_EmployeeType)->GetValue(&type), S_OK);
  EXPECT_EQ(type, etOfficer);
  EXPECT_EQ(TextOf(Get(Get(first.Get(), &IEmployeeRet::get_EmployeeAddress).Get(), &IAddress::get_City).Get()),
            "Bayshore");
  // No Suffix was read, so the getter gives null. A response record does not create children on
  // request as a writable object does.
  EXPECT_FALSE(Get(first.Get(), &IEmployeeRet::get_Suffix));
  // The record answers its own interface through the plain IKVBase it may be held by.
  ComPtr<IEmployeeRet> again;
  ASSERT_EQ(static_cast<IKVBase*>(first.Get())->QueryInterface(kvcom::IidOf<IEmployeeRet>(),
                                                                reinterpret_cast<void**>(again.GetAddressOf())),
            S_OK);
  // COM promises a stable pointer only for IUnknown; this check asks the same of the record's own
  // interface.
  EXPECT_EQ(again, first);
}

TEST(EmployeeRet, TheRecordHasNoSSN) {
  auto record = Make<CEmployeeRet, IEmployeeRet>(false);
  // Thrown runs the lambda and returns the text of what it threw, so both the refusal and its
  // exact wording are checked.
  EXPECT_EQ(Thrown([&] { Element(Reader(record.Get()), "SSN", "123-45-6789"); }),
            UnexpectedElement("EmployeeRet", "SSN", "123-45-6789"));
  EXPECT_EQ(Thrown([&] { Reader(record.Get())->HandleAggregate(Tag("BillAddress")); }),
            UnexpectedAggregate("EmployeeRet", "BillAddress"));
}

TEST(EmployeeRetList, RejectsSimpleElementsAndReadOnlyAppendGivesNothing) {
  auto list = Make<CEmployeeRetList, IEmployeeRetList>(false);
  EXPECT_EQ(Thrown([&] { Element(Reader(list.Get()), "Name", "x"); }),
            "CEmployeeRetList::HandleElement unexpected tag = " + std::to_string(Tag("Name")) + " with value x.");
  // A null value must be accepted as input here: the message puts a fixed phrase in its place.
  EXPECT_EQ(Thrown([&] { Reader(list.Get())->HandleElement(Tag("Name"), nullptr); }),
            "CEmployeeRetList::HandleElement unexpected tag = " + std::to_string(Tag("Name")) +
                " with value Unknown value.");
  // Only a non-null marker, never used as an object. Append has to overwrite it with null, and
  // since it still returns S_OK, a caller must test the pointer as well as the result.
  IEmployeeRet* element = reinterpret_cast<IEmployeeRet*>(&list);
  EXPECT_EQ(list->Append(&element), S_OK);
  EXPECT_EQ(element, nullptr);
  EXPECT_EQ(TypeOfObject(list.Get()).name, "EmployeeRetList");
  EXPECT_EQ(TypeOfObject(list.Get()).value, 423);
}

// A late-bound client builds the customer:job query and reads an employee record, as a script
// would: names resolved through IDispatch, arguments as VARIANTs, objects as VT_DISPATCH.
TEST(LateBound, ClientBuildsAQueryAndReadsARecord) {
  auto query = Make<CCustomerQuery, ICustomerQuery>(true, &kV10);
  Late q{query.Get()};
  ComPtr<IDispatch> choice = q.Object(u"ORCustomerListQuery");
  ASSERT_TRUE(choice);
  ComPtr<IDispatch> filter = Late{choice.Get()}.Object(u"customerlistfilter");  // any letter case
  ASSERT_TRUE(filter);
  ComPtr<IDispatch> status = Late{filter.Get()}.Object(u"ActiveStatus");
  ASSERT_TRUE(status);
  Late set{status.Get()};
  set.Method(u"SetAsString", {Variant::Str(u"All")});
  ASSERT_EQ(set.hr, S_OK);
  Late ortype{choice.Get()};
  // Reaching the filter selected that alternative of the choice, and a script sees it as the plain
  // number 2.
  EXPECT_EQ(ortype.Get(u"ortype")->lVal, 2);
  EXPECT_EQ(Written(query.Get(), "CustomerQueryRq"),
            "<CustomerQueryRq>\r\n<ActiveStatus>All</ActiveStatus>\r\n</CustomerQueryRq>\r\n");
  // Through the type information as well.
  ITypeInfo* raw = nullptr;
  ASSERT_EQ(choice->GetTypeInfo(0, 0x409, &raw), S_OK);
  ComPtr<ITypeInfo> info = kvcom::Adopt(raw);
  Variant result;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  // Member id 6 leads to the filter getter: the result is compared with the pointer obtained by
  // name, so both routes must reach one object.
  ASSERT_EQ(info->Invoke(choice.Get(), 6, DISPATCH_PROPERTYGET, &none, result.Get(), nullptr, nullptr), S_OK);
  ASSERT_EQ(result->vt, VT_DISPATCH);
  EXPECT_EQ(result->pdispVal, filter.Get());
  // A property cannot be set: there are no setters.
  Late put{choice.Get()};
  put.Call(u"ortype", DISPATCH_PROPERTYPUT, {Variant::I4(0)});
  EXPECT_EQ(put.hr, DISP_E_MEMBERNOTFOUND);

  auto record = Make<CEmployeeRet, IEmployeeRet>(false, &kV10);
  Element(Reader(record.Get()), "LastName", "Schneider");
  Late r{record.Get()};
  ComPtr<IDispatch> last = r.Object(u"LastName");
  ASSERT_TRUE(last);
  Variant text = Late{last.Get()}.Method(u"GetValue");
  ASSERT_EQ(text->vt, VT_BSTR);
  EXPECT_EQ(kvcom::BstrView(text->bstrVal), u"Schneider");
  // An element that was not read is no error for a script: the call succeeds with an object
  // variant whose pointer is null.
  Variant missing = r.Get(u"FirstName");
  EXPECT_EQ(r.hr, S_OK);
  EXPECT_EQ(missing->vt, VT_DISPATCH);
  EXPECT_EQ(missing->pdispVal, nullptr);
  Variant type = r.Get(u"Type");
  ASSERT_EQ(type->vt, VT_DISPATCH);
  Variant type_name = Late{type->pdispVal}.Method(u"GetAsString");
  EXPECT_EQ(kvcom::BstrView(type_name->bstrVal), u"EmployeeRet");
}

}  // namespace
