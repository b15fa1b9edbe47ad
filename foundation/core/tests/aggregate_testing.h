// Small test-local aggregates on the table-driven base, one of each group kind, the way the
// generator writes the real ones: an element group (TAddress, TRecord), OR choices (TNotes,
// TORNameFilter, TListQuery), transparent groups (TFilter, TQuery), a direct typed list
// (TAddressList) and a list of OR choices (TORNameFilterList).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com/bstr.h"
#include "com/variant.h"
#include "kvfc1/core_base.h"
#include "kvfc1/enums.h"
#include "kvfc1/errors.h"
#include "kvfc1/lists.h"
#include "kvfc1/tags.h"
#include "kvfc1/values.h"

// ---- interfaces (global, as the library's are) -----------------------------------------------

struct ITAddress : IKVBase {
  virtual HRESULT get_Addr1(IKVStringType** pVal) = 0;
  virtual HRESULT get_City(IKVStringType** pVal) = 0;
};
// The id comes from the string, so each interface needs its own. The dispatch tables further down
// ask for it through IidOf, which is why this declaration has to come before them.
KVCOM_INTERFACE(ITAddress, IKVBase, kvcom::ProjectGuid("iid:test:ITAddress"));

struct ITNameFilter : IKVBase {
  virtual HRESULT get_MatchCriterion(IKVENMatchCriterionType** pVal) = 0;
  virtual HRESULT get_Name(IKVStringType** pVal) = 0;
};
KVCOM_INTERFACE(ITNameFilter, IKVBase, kvcom::ProjectGuid("iid:test:ITNameFilter"));

struct ITNameRangeFilter : IKVBase {
  virtual HRESULT get_FromName(IKVStringType** pVal) = 0;
  virtual HRESULT get_ToName(IKVStringType** pVal) = 0;
};
KVCOM_INTERFACE(ITNameRangeFilter, IKVBase, kvcom::ProjectGuid("iid:test:ITNameRangeFilter"));

// A choice between two name criteria. The LONG from get_ortype stands beside the arms. It appears
// on this interface, ITNotes and ITListQuery, the three whose classes are described with
// GroupKind::kOrChoice below.
struct ITORNameFilter : IKVBase {
  virtual HRESULT get_NameFilter(ITNameFilter** pVal) = 0;
  virtual HRESULT get_NameRangeFilter(ITNameRangeFilter** pVal) = 0;
  virtual HRESULT get_ortype(LONG* pVal) = 0;
};
KVCOM_INTERFACE(ITORNameFilter, IKVBase, kvcom::ProjectGuid("iid:test:ITORNameFilter"));

struct ITNotes : IKVBase {
  virtual HRESULT get_Notes(IKVStringType** pVal) = 0;
  virtual HRESULT get_AppendNotes(IKVStringType** pVal) = 0;
  virtual HRESULT get_ortype(LONG* pVal) = 0;
};
KVCOM_INTERFACE(ITNotes, IKVBase, kvcom::ProjectGuid("iid:test:ITNotes"));

struct ITFilter : IKVBase {
  virtual HRESULT get_MaxReturned(IKVIntType** pVal) = 0;
  virtual HRESULT get_ActiveStatus(IKVENActiveStatusType** pVal) = 0;
  virtual HRESULT get_ORNameFilter(ITORNameFilter** pVal) = 0;
};
KVCOM_INTERFACE(ITFilter, IKVBase, kvcom::ProjectGuid("iid:test:ITFilter"));

// The arms differ in shape: two are plain string lists, and the third is a filter aggregate that
// holds another choice inside it.
struct ITListQuery : IKVBase {
  virtual HRESULT get_ListIDList(IBSTRList** pVal) = 0;
  virtual HRESULT get_FullNameList(IBSTRList** pVal) = 0;
  virtual HRESULT get_ListFilter(ITFilter** pVal) = 0;
  virtual HRESULT get_ortype(LONG* pVal) = 0;
};
KVCOM_INTERFACE(ITListQuery, IKVBase, kvcom::ProjectGuid("iid:test:ITListQuery"));

// The outermost level of the nested request. get_ORListQuery, then get_ListFilter, then
// get_ORNameFilter leads to the name choice, so a test can reach three levels down from one
// object.
struct ITQuery : IKVBase {
  virtual HRESULT get_ORListQuery(ITListQuery** pVal) = 0;
};
KVCOM_INTERFACE(ITQuery, IKVBase, kvcom::ProjectGuid("iid:test:ITQuery"));

/// The test classes' typed-list interfaces, declared as the generator declares those of the
/// library: the dual interface of a typed list of IElement, with its identity and its dispatch
/// table (GetAt 4, Count 5, Append 6; VerifyAsRequired is not in the type library).
#define TEST_TYPED_LIST_INTERFACE(IList, IElement)                                                        \
  struct IList : IKVBase {                                                                                 \
    virtual HRESULT GetAt(LONG index, IElement** item) = 0;                                                \
    virtual HRESULT Count(LONG* count) = 0;                                                                \
    virtual HRESULT Append(IElement** item) = 0;                                                           \
    virtual HRESULT VerifyAsRequired(BSTR* errorMessage, VARIANT_BOOL* isOK) = 0;                          \
  };                                                                                                       \
  KVCOM_INTERFACE(IList, IKVBase, ::kvcom::ProjectGuid("iid:" #IList));                                    \
  namespace kvfc1::detail {                                                                                \
  inline constexpr ::kvcom::DispParam kGetAtParams_##IList[] = {{"index", VT_I4, ::kvcom::kIn, nullptr},   \
                                                                {"item", VT_DISPATCH, ::kvcom::kRetval, #IElement}}; \
  inline constexpr ::kvcom::DispParam kCountParams_##IList[] = {{"count", VT_I4, ::kvcom::kRetval, nullptr}}; \
  inline constexpr ::kvcom::DispParam kAppendParams_##IList[] = {                                          \
      {"item", VT_DISPATCH, ::kvcom::kRetval, #IElement}};                                                 \
  inline const ::kvcom::DispMember kMembers_##IList[] = {                                                  \
      KVCOM_DISP_METHOD(::IList, GetAt, 4, "method GetAt", kGetAtParams_##IList),                          \
      KVCOM_DISP_METHOD(::IList, Count, 5, "method Count", kCountParams_##IList),                          \
      KVCOM_DISP_METHOD(::IList, Append, 6, "method Append", kAppendParams_##IList),                       \
  };                                                                                                       \
  inline const ::kvcom::DispInterface kDisp##IList{#IList,           ::kvcom::IidOf<::IList>(),            \
                                                   #IList " Interface", &::kvfc1::kDispIKVBase,            \
                                                   kMembers_##IList, 3};                                   \
  }                                                                                                        \
  KVCOM_DISPATCH_TABLE(IList, ::kvfc1::detail::kDisp##IList)

// The macro opens namespace kvfc1::detail and refers to the list as a global name, so it has to be
// used at global scope. The element interface must already be declared, and ITRecord, which
// returns this list, must come later. The list's id is derived from "iid:ITAddressList", without
// the "test:" part that the handwritten interfaces use.
TEST_TYPED_LIST_INTERFACE(ITAddressList, ITAddress);
TEST_TYPED_LIST_INTERFACE(ITORNameFilterList, ITORNameFilter);
// It has the same element type as ITAddressList but its own interface and id, so the failing list
// is a separate type with a separate dispatch table.
TEST_TYPED_LIST_INTERFACE(ITFailingList, ITAddress);

// The order of the getters is a contract. The position counted from zero is the index TRecord
// passes to GetChild, and therefore the row in kRecordChildren. Both dispatch ids used below equal
// that position plus 4. A new getter belongs at the end, unless the indexes, the rows and the ids
// are all moved together.
struct ITRecord : IKVBase {
  virtual HRESULT get_Name(IKVStringType** pVal) = 0;
  virtual HRESULT get_IsActive(IKVBoolType** pVal) = 0;
  virtual HRESULT get_ParentRef(IKVBaseRef** pVal) = 0;
  virtual HRESULT get_BillAddress(ITAddress** pVal) = 0;
  virtual HRESULT get_ORNotes(ITNotes** pVal) = 0;
  virtual HRESULT get_ShipAddressList(ITAddressList** pVal) = 0;
  virtual HRESULT get_ItemSalesTaxRefList(IKVBaseRefList** pVal) = 0;
  virtual HRESULT get_AccountTypeList(IENAccountTypeList** pVal) = 0;
  virtual HRESULT get_ORNameFilterList(ITORNameFilterList** pVal) = 0;
  virtual HRESULT get_TxnDate(IKVDateType** pVal) = 0;
};
KVCOM_INTERFACE(ITRecord, IKVBase, kvcom::ProjectGuid("iid:test:ITRecord"));

// Dispatch tables: only ITRecord's members are rowed (the rest answer Type through IKVBase).
#define KTEST_EMPTY_DISPATCH(I)                                                                   \
  namespace ktest {                                                                               \
  inline const kvcom::DispInterface kDisp##I{#I, kvcom::IidOf<I>(), #I " Interface", &kvfc1::kDispIKVBase, \
                                             nullptr, 0};                                          \
  }                                                                                               \
  KVCOM_DISPATCH_TABLE(I, ktest::kDisp##I)
// Each of these interfaces gets a table with a null member array and a count of 0, chained to the
// IKVBase table. Its own properties therefore cannot be found by name through this table, though
// C++ callers still reach them through the vtable.
KTEST_EMPTY_DISPATCH(ITAddress);
KTEST_EMPTY_DISPATCH(ITNameFilter);
KTEST_EMPTY_DISPATCH(ITNameRangeFilter);
KTEST_EMPTY_DISPATCH(ITORNameFilter);
KTEST_EMPTY_DISPATCH(ITNotes);
KTEST_EMPTY_DISPATCH(ITFilter);
KTEST_EMPTY_DISPATCH(ITListQuery);
KTEST_EMPTY_DISPATCH(ITQuery);

namespace ktest {
// A property getter is described as one return value. VT_DISPATCH says that an object comes back,
// and the string names the interface of that object.
inline constexpr kvcom::DispParam kNameRet[] = {{"pVal", VT_DISPATCH, kvcom::kRetval, "IKVStringType"}};
inline constexpr kvcom::DispParam kShipRet[] = {{"pVal", VT_DISPATCH, kvcom::kRetval, "ITAddressList"}};
// The ids follow the interface order starting at 4. Name is getter 0 and gets 4; ShipAddressList
// is getter 5 and gets 9. The ids between them have no row, so the table is deliberately sparse.
inline const kvcom::DispMember kRecordMembers[] = {
    KVCOM_DISP_PROPGET(ITRecord, Name, 4, "property Name [required]", kNameRet),
    KVCOM_DISP_PROPGET(ITRecord, ShipAddressList, 9, "property ShipAddressList", kShipRet),
};
// The trailing 2 is the number of rows in kRecordMembers and is written by hand, so it must change
// whenever a row is added or removed.
inline const kvcom::DispInterface kDispITRecord{"ITRecord",        kvcom::IidOf<ITRecord>(), "ITRecord Interface",
                                                &kvfc1::kDispIKVBase, kRecordMembers,          2};
}  // namespace ktest
KVCOM_DISPATCH_TABLE(ITRecord, ktest::kDispITRecord);

// ---- classes -----------------------------------------------------------------------------------

namespace ktest {

using kvfc1::Aggregate;
using kvfc1::ChildInfo;
using kvfc1::ChildKind;
using kvfc1::ClassInfo;
using kvfc1::CreateChild;
using kvfc1::GroupKind;
using kvfc1::kNoLimit;
using kvfc1::kParsed;
using kvfc1::kRequired;
namespace tag = kvfc1::tag;

// The last template argument is the number of children, and it must agree with the rows of the
// class's table. GetChild takes the row number: get_City passes 1, and row 1 of kAddressChildren
// is tag::City. Each getter's interface type must also fit what that row's creator makes. The same
// pattern holds for the other aggregates below.
class TAddress final : public Aggregate<TAddress, ITAddress, 2> {
 public:
  // Only declared here. The definition needs kAddressInfo, while the tables need the address of
  // Create from classes that are already complete. So the order is classes first, then tables,
  // then constructors.
  TAddress();
  HRESULT get_Addr1(IKVStringType** out) override { return GetChild(0, out); }
  HRESULT get_City(IKVStringType** out) override { return GetChild(1, out); }
};
class TNameFilter final : public Aggregate<TNameFilter, ITNameFilter, 2> {
 public:
  TNameFilter();
  HRESULT get_MatchCriterion(IKVENMatchCriterionType** out) override { return GetChild(0, out); }
  HRESULT get_Name(IKVStringType** out) override { return GetChild(1, out); }
};
class TNameRangeFilter final : public Aggregate<TNameRangeFilter, ITNameRangeFilter, 2> {
 public:
  TNameRangeFilter();
  HRESULT get_FromName(IKVStringType** out) override { return GetChild(0, out); }
  HRESULT get_ToName(IKVStringType** out) override { return GetChild(1, out); }
};
class TORNameFilter final : public Aggregate<TORNameFilter, ITORNameFilter, 2> {
 public:
  TORNameFilter();
  HRESULT get_NameFilter(ITNameFilter** out) override { return GetChild(0, out); }
  HRESULT get_NameRangeFilter(ITNameRangeFilter** out) override { return GetChild(1, out); }
  // The selected arm is not tracked in this class; the base works it out. The two arm getters stay
  // ordinary GetChild calls, just as in a class that is no choice.
  HRESULT get_ortype(LONG* out) override { return GetOrType(out); }
};
class TNotes final : public Aggregate<TNotes, ITNotes, 2> {
 public:
  TNotes();
  HRESULT get_Notes(IKVStringType** out) override { return GetChild(0, out); }
  HRESULT get_AppendNotes(IKVStringType** out) override { return GetChild(1, out); }
  HRESULT get_ortype(LONG* out) override { return GetOrType(out); }
};
class TFilter final : public Aggregate<TFilter, ITFilter, 3> {
 public:
  TFilter();
  HRESULT get_MaxReturned(IKVIntType** out) override { return GetChild(0, out); }
  HRESULT get_ActiveStatus(IKVENActiveStatusType** out) override { return GetChild(1, out); }
  HRESULT get_ORNameFilter(ITORNameFilter** out) override { return GetChild(2, out); }
};
class TListQuery final : public Aggregate<TListQuery, ITListQuery, 3> {
 public:
  TListQuery();
  HRESULT get_ListIDList(IBSTRList** out) override { return GetChild(0, out); }
  HRESULT get_FullNameList(IBSTRList** out) override { return GetChild(1, out); }
  HRESULT get_ListFilter(ITFilter** out) override { return GetChild(2, out); }
  HRESULT get_ortype(LONG* out) override { return GetOrType(out); }
};
class TQuery final : public Aggregate<TQuery, ITQuery, 1> {
 public:
  TQuery();
  HRESULT get_ORListQuery(ITListQuery** out) override { return GetChild(0, out); }
};

// The compile-time description from which TypedList builds a whole list class: the interface to
// implement, the element type, and the function that makes an element. TAddress has to be complete
// by this point because its Create is named here.
struct TAddressListTraits {
  using Interface = ITAddressList;
  using Element = ITAddress;
  static constexpr const char* kClassName = "AddressList";
  static constexpr SHORT kObjectType = 390;
  static constexpr kvfc1::ListDispatch kDispatch = kvfc1::ListDispatch::kDirect;
  static constexpr auto kCreateElement = &TAddress::Create;
};
using TAddressList = kvfc1::TypedList<TAddressListTraits>;

struct TORNameFilterListTraits {
  using Interface = ITORNameFilterList;
  using Element = ITORNameFilter;
  static constexpr const char* kClassName = "ORNameFilterList";
  static constexpr SHORT kObjectType = 391;
  // The elements are themselves OR choices, and this is the one list here that uses
  // kThroughElement. The two lists of plain ITAddress elements use kDirect.
  static constexpr kvfc1::ListDispatch kDispatch = kvfc1::ListDispatch::kThroughElement;
  static constexpr auto kCreateElement = &TORNameFilter::Create;
};
using TORNameFilterList = kvfc1::TypedList<TORNameFilterListTraits>;

// Stands in for an element's Create and fails every time, so a test can follow the out-of-memory
// path of a list without exhausting memory. The output is cleared first, so a caller that looks at
// it after the failure finds null and not a stale pointer.
inline HRESULT FailingCreate(ITAddress** out, bool, kvfc1::VersionContext) noexcept {
  *out = nullptr;
  return E_OUTOFMEMORY;
}
// Matches the address list except for its interface, class name, object type and creator. No child
// table refers to it, so a test has to create this list directly and cannot reach it through
// TRecord.
struct TFailingListTraits {
  using Interface = ITFailingList;
  using Element = ITAddress;
  static constexpr const char* kClassName = "FailingList";
  static constexpr SHORT kObjectType = 392;
  static constexpr kvfc1::ListDispatch kDispatch = kvfc1::ListDispatch::kDirect;
  static constexpr auto kCreateElement = &FailingCreate;
};
using TFailingList = kvfc1::TypedList<TFailingListTraits>;

// Mixes every child kind used in these tables: values, aggregates, a value list and aggregate
// lists, some required and some optional. Index 9 is the last valid one for the ten children.
class TRecord final : public Aggregate<TRecord, ITRecord, 10> {
 public:
  TRecord();
  HRESULT get_Name(IKVStringType** out) override { return GetChild(0, out); }
  HRESULT get_IsActive(IKVBoolType** out) override { return GetChild(1, out); }
  HRESULT get_ParentRef(IKVBaseRef** out) override { return GetChild(2, out); }
  HRESULT get_BillAddress(ITAddress** out) override { return GetChild(3, out); }
  HRESULT get_ORNotes(ITNotes** out) override { return GetChild(4, out); }
  HRESULT get_ShipAddressList(ITAddressList** out) override { return GetChild(5, out); }
  HRESULT get_ItemSalesTaxRefList(IKVBaseRefList** out) override { return GetChild(6, out); }
  HRESULT get_AccountTypeList(IENAccountTypeList** out) override { return GetChild(7, out); }
  HRESULT get_ORNameFilterList(ITORNameFilterList** out) override { return GetChild(8, out); }
  HRESULT get_TxnDate(IKVDateType** out) override { return GetChild(9, out); }
};

// ---- tables ------------------------------------------------------------------------------------

inline constexpr ChildInfo kAddressChildren[] = {
    {tag::Addr1, ChildKind::kValue, kParsed, 41, &CreateChild<&kvfc1::CKVStringType::Create>},
    {tag::City, ChildKind::kValue, kParsed, 31, &CreateChild<&kvfc1::CKVStringType::Create>},
};
// Ties the name, the object type, the group kind and the rows together. The constructor hands this
// to the base, and TRecord's rows also point at it, once for the single billing address and once
// as the element of the shipping list.
inline constexpr ClassInfo kAddressInfo{"Address", 349, GroupKind::kElement, kAddressChildren};

inline constexpr ChildInfo kNameFilterChildren[] = {
    {tag::MatchCriterion, ChildKind::kValue, kRequired | kParsed, kNoLimit,
     &CreateChild<&kvfc1::CKVENMatchCriterionType::Create>},
    {tag::Name, ChildKind::kValue, kRequired | kParsed, kNoLimit, &CreateChild<&kvfc1::CKVStringType::Create>},
};
inline constexpr ClassInfo kNameFilterInfo{"NameFilter", 325, GroupKind::kElement, kNameFilterChildren};

inline constexpr ChildInfo kNameRangeFilterChildren[] = {
    {tag::FromName, ChildKind::kValue, kParsed, kNoLimit, &CreateChild<&kvfc1::CKVStringType::Create>},
    {tag::ToName, ChildKind::kValue, kParsed, kNoLimit, &CreateChild<&kvfc1::CKVStringType::Create>},
};
inline constexpr ClassInfo kNameRangeFilterInfo{"NameRangeFilter", 285, GroupKind::kElement,
                                                kNameRangeFilterChildren};

// One table serves two owners. TFilter's row for this choice has no flags, while TRecord's list
// row for it is marked kParsed, so the arms carry kParsed themselves.
inline constexpr ChildInfo kORNameFilterChildren[] = {
    {tag::NameFilter, ChildKind::kAggregate, kRequired | kParsed, kNoLimit, &CreateChild<&TNameFilter::Create>},
    {tag::NameRangeFilter, ChildKind::kAggregate, kRequired | kParsed, kNoLimit,
     &CreateChild<&TNameRangeFilter::Create>},
};
inline constexpr ClassInfo kORNameFilterInfo{"ORNameFilter", 115, GroupKind::kOrChoice, kORNameFilterChildren};

inline constexpr ChildInfo kNotesChildren[] = {
    {tag::Notes, ChildKind::kValue, kRequired | kParsed, 4095, &CreateChild<&kvfc1::CKVStringType::Create>},
    {tag::AppendNotes, ChildKind::kValue, kRequired | kParsed, 4095, &CreateChild<&kvfc1::CKVStringType::Create>},
};
inline constexpr ClassInfo kNotesInfo{"ORNotes", 139, GroupKind::kOrChoice, kNotesChildren};

// The flags are 0, so these children are neither required nor parsed. The last row also passes the
// description of the nested choice, which must therefore be defined above. That is why the tables
// run from the innermost group outward.
inline constexpr ChildInfo kFilterChildren[] = {
    {tag::MaxReturned, ChildKind::kValue, 0, 99999999, &CreateChild<&kvfc1::CKVIntType::Create>},
    {tag::ActiveStatus, ChildKind::kValue, 0, kNoLimit, &CreateChild<&kvfc1::CKVENActiveStatusType::Create>},
    {tag::ORNameFilter, ChildKind::kAggregate, 0, kNoLimit, &CreateChild<&TORNameFilter::Create>, &kORNameFilterInfo},
};
inline constexpr ClassInfo kFilterInfo{"ListFilter", 170, GroupKind::kTransparent, kFilterChildren};

// The list rows carry the tag of a single entry, ListID or FullName, while the getters are named
// after the whole list. The two list arms are marked required and the filter arm is not. None of
// them is parsed.
inline constexpr ChildInfo kListQueryChildren[] = {
    {tag::ListID, ChildKind::kValueList, kRequired, 36, &CreateChild<&kvfc1::CBSTRList::Create>},
    {tag::FullName, ChildKind::kValueList, kRequired, kNoLimit, &CreateChild<&kvfc1::CBSTRList::Create>},
    {tag::ListFilter, ChildKind::kAggregate, 0, kNoLimit, &CreateChild<&TFilter::Create>, &kFilterInfo},
};
inline constexpr ClassInfo kListQueryInfo{"ORListQuery", 128, GroupKind::kOrChoice, kListQueryChildren, true};

// No child is parsed: a request-only class keeps the throwing defaults.
inline constexpr ChildInfo kQueryChildren[] = {
    {tag::ORListQuery, ChildKind::kAggregate, 0, kNoLimit, &CreateChild<&TListQuery::Create>, &kListQueryInfo},
};
inline constexpr ClassInfo kQueryInfo{"CustomerQuery", 259, GroupKind::kTransparent, kQueryChildren, true};

// Row order must match the getter indexes in TRecord, and a swap would still compile where both
// rows have the same column types. CreateChild wraps creators for different interfaces into one
// function type, which lets them share a column. Aggregate lists name the element's tag and
// description: row 5 is ShipAddress with kAddressInfo, though its getter returns a list. TxnDate
// writes nullptr for the nested description only because the columns are positional and it sets
// the one after it.
inline constexpr ChildInfo kRecordChildren[] = {
    {tag::Name, ChildKind::kValue, kRequired | kParsed, 41, &CreateChild<&kvfc1::CKVStringType::Create>},
    {tag::IsActive, ChildKind::kValue, kParsed, kNoLimit, &CreateChild<&kvfc1::CKVBoolType::Create>},
    {tag::ParentRef, ChildKind::kAggregate, kRequired | kParsed, 5, &CreateChild<&kvfc1::CKVBaseRef::Create>},
    {tag::BillAddress, ChildKind::kAggregate, kParsed, kNoLimit, &CreateChild<&TAddress::Create>, &kAddressInfo},
    {tag::ORNotes, ChildKind::kAggregate, kParsed, kNoLimit, &CreateChild<&TNotes::Create>, &kNotesInfo},
    {tag::ShipAddress, ChildKind::kAggregateList, kParsed, kNoLimit, &CreateChild<&TAddressList::Create>,
     &kAddressInfo},
    {tag::ItemSalesTaxRef, ChildKind::kAggregateList, kRequired | kParsed, 31,
     &CreateChild<&kvfc1::CKVBaseRefList::Create>},
    {tag::AccountType, ChildKind::kValueList, kParsed, kNoLimit, &CreateChild<&kvfc1::CENAccountTypeList::Create>},
    {tag::ORNameFilter, ChildKind::kAggregateList, kParsed, kNoLimit, &CreateChild<&TORNameFilterList::Create>,
     &kORNameFilterInfo},
    {tag::TxnDate, ChildKind::kValue, kParsed, kNoLimit, &CreateChild<&kvfc1::CKVDateType::Create>, nullptr, 11},
};
// The name here is "CustomerAdd", not the name of the C++ class, so anything that reports the
// class name from this description will not say TRecord.
inline constexpr ClassInfo kRecordInfo{"CustomerAdd", 277, GroupKind::kElement, kRecordChildren};

// Every constructor only passes its description on. The descriptions are constants at namespace
// scope and outlive any object, so the base may refer to them for as long as it likes. They are
// inline because the header can be included in several test sources.
inline TAddress::TAddress() : Aggregate(kAddressInfo) {}
inline TNameFilter::TNameFilter() : Aggregate(kNameFilterInfo) {}
inline TNameRangeFilter::TNameRangeFilter() : Aggregate(kNameRangeFilterInfo) {}
inline TORNameFilter::TORNameFilter() : Aggregate(kORNameFilterInfo) {}
inline TNotes::TNotes() : Aggregate(kNotesInfo) {}
inline TFilter::TFilter() : Aggregate(kFilterInfo) {}
inline TListQuery::TListQuery() : Aggregate(kListQueryInfo) {}
inline TQuery::TQuery() : Aggregate(kQueryInfo) {}
inline TRecord::TRecord() : Aggregate(kRecordInfo) {}

// ---- helpers -----------------------------------------------------------------------------------

/// A new object of class C (writable or read-only) owned by the test.
template <class C, class I>
kvcom::ComPtr<I> Make(bool writable = true, kvfc1::VersionContext context = nullptr) {
  I* raw = nullptr;
  // EXPECT is used because the ASSERT macros return without a value and do not compile in a
  // function that returns one. A failed creation is recorded and the test goes on.
  EXPECT_EQ(C::Create(&raw, writable, context), S_OK);
  return kvcom::Adopt(raw);
}

/// The child a getter hands out (null when it hands out none).
template <class Object, class I>
kvcom::ComPtr<I> Get(Object* object, HRESULT (Object::*getter)(I**)) {
  // Both types are deduced, and Object is deduced twice: from the pointer and from the getter.
  // They must agree exactly, so a TRecord pointer goes with &TRecord::get_Name, not with
  // &ITRecord::get_Name.
  I* raw = nullptr;
  // Any success code passes, not just S_OK, so a getter may report success without handing out a
  // child.
  EXPECT_TRUE(SUCCEEDED((object->*getter)(&raw)));
  return kvcom::Adopt(raw);
}

// ASSERT leaves only this helper, not the test that called it. The test continues after a failure
// unless it checks for one itself. The value pointer is used without a check and must not be null.
inline void SetText(IKVStringType* value, const char16_t* text) {
  kvcom::Bstr b(text);
  ASSERT_EQ(value->SetValue(b), S_OK);
}

/// What the object writes as the content of a document (without declaration and DOCTYPE).
inline std::string Written(IUnknown* object, const char* name = "") {
  kvfc1::XMLBuilder builder(1, 1);
  // The check is not fatal, so the guard below is needed to avoid calling through a null pointer
  // when the object cannot be written.
  kvfc1::XMLBuildable* side = kvfc1::AsXMLBuildable(object);
  EXPECT_NE(side, nullptr);
  if (side) side->ToXML(name, builder);
  std::string text = builder.TakeText();
  // The content starts after the first line that ends in an apostrophe and a closing bracket,
  // which is the end of the prolog. The marker is four characters long: apostrophe, bracket, CR
  // and LF. Found at position 50, it makes the content start at 54. Only the first match counts,
  // so the same characters later in the content do no harm.
  return text.substr(text.find("'>\r\n") + 4);
}

/// Verify's outcome and text.
struct Verdict {
  bool ok;
  std::string text;
};
// The object must have a building side, since it is used at once without the check that Written
// makes. Verify returns the outcome and fills the text through its reference argument, so a test
// can compare both from one call.
inline Verdict VerifyOf(IUnknown* object, bool required = true) {
  Verdict v{false, {}};
  v.ok = kvfc1::AsXMLBuildable(object)->Verify(required, v.text);
  return v;
}

// Returns a plain pointer to the object's parsing side and holds nothing itself, so the caller
// must keep the object alive while using it.
inline kvfc1::SAXParseable* Reader(IUnknown* object) { return kvfc1::AsSAXParseable(object); }

}  // namespace ktest
