// Every generated class and list against the manifest of the schema's facts: identity and
// Type, type information by the rules (member names, dispatch identifiers 4 + k, help strings),
// getters driven late-bound on request and response objects, verification of empty objects by
// their required children, and the SAX handlers of the classes read from responses. Then the
// request kinds, the response registry and the type-library tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "kvfc1/errors.h"
#include "kvfc1/object_type.h"
#include "kvfc1/request_kinds.h"
#include "kvfc1/response_registry.h"
#include "kvfc1/type_tables.h"
#include "kvfc1_manifest.h"
#include "manifest_lookup.h"
#include "lists_testing.h"

namespace {

using kvcom::ComPtr;
using kvcom::Variant;
using kvfc1::ChildKind;
using kvfc1::GroupKind;
using kvfc1::manifest::Child;
using kvfc1::manifest::Entry;
using namespace kvfc1_lists_test;

// The default version for objects made here. At 1.1, getters that came with that version answer as
// well, so the general sweeps need no special cases for them.
const kvfc1::VersionPair kV11{1, 1};
const kvfc1::VersionPair kV10{1, 0};

// For these two kinds the getter is the element's name with "List" added, a rule that is applied
// in many places below.
bool IsList(ChildKind kind) { return kind == ChildKind::kValueList || kind == ChildKind::kAggregateList; }

// Widens byte by byte, which is right just for ASCII. The member names passed in are plain
// identifiers.
std::u16string U16(std::string_view s) { return std::u16string(s.begin(), s.end()); }

// Derives the identifier from the interface's name, so IClassAdd is hashed as "iid:IClassAdd". The
// manifest's own identifiers are checked against this rule in the first test.
IID IidNamed(std::string_view interface_name) { return kvcom::ProjectGuid("iid:" + std::string(interface_name)); }

// The create function hands out one reference and Adopt takes it over, so nothing has to be
// released by hand. No limit is passed, as limits matter for value objects and not for these.
ComPtr<IUnknown> MakeEntry(const Entry& e, bool writable, kvfc1::VersionContext context = &kV11) {
  IUnknown* raw = nullptr;
  EXPECT_EQ(e.create(&raw, kvfc1::kNoLimit, writable, context), S_OK) << e.name;
  return kvcom::Adopt(raw);
}

// Gives a reference of its own. Where the result is used as a temporary, the caller's object
// pointer is what keeps the object alive afterwards.
ComPtr<IDispatch> DispatchOf(IUnknown* object) {
  ComPtr<IDispatch> disp;
  EXPECT_EQ(object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(disp.GetAddressOf())), S_OK);
  return disp;
}

// ---- what the rules make of the manifest ------------------------------------------------------

struct Member {
  // With "List" already added where the child is a list, just as the type information spells it.
  std::string name;
  std::string help;
  // Empty where the result has no named interface or enum type, as with Count.
  std::string type;  // the type name of the result
  bool method = false;
};

// The order matters: the position in this vector gives the dispatch identifier, 4 for the first
// member, 5 for the next. Moving a line here would change what the sweep expects.
std::vector<Member> ExpectedMembers(const Entry& e) {
  std::vector<Member> members;
  // Lists have the same three methods whatever they hold. Just the type returned by GetAt and
  // Append differs.
  if (e.is_list) {
    const std::string element = "I" + std::string(e.element_class + 1);
    members.push_back({"GetAt", "method GetAt", element, true});
    members.push_back({"Count", "method Count", "", true});
    members.push_back({"Append", "method Append", element, true});
    return members;
  }
  for (const Child& c : e.children) {
    Member m;
    m.name = std::string(c.element) + (IsList(c.kind) ? "List" : "");
    // Members of a choice are not marked as required, whatever the manifest says of them, since
    // just one alternative is to be filled.
    m.help = "property " + m.name + (c.required && e.group != GroupKind::kOrChoice ? " [required]" : "");
    m.type = c.type;
    members.push_back(m);
  }
  // The extra member of a choice comes after its children, so a choice with three children has
  // ortype at identifier 7.
  if (e.group == GroupKind::kOrChoice)
    members.push_back({"ortype", "property ortype", "EN" + std::string(e.name + 1), false});
  return members;
}

// ---- identity ------------------------------------------------------------------------------------

TEST(Sweep, EveryObjectAnswersItsInterfacesAndTellsItsType) {
  // An empty manifest would let each loop in this file pass without checking anything, so that is
  // ruled out first.
  ASSERT_FALSE(kvfc1::manifest::Entries().empty());
  // Filled across all entries. Insert reports false for a value already present, so two classes
  // sharing a name or a number fail at the second one.
  std::set<std::string> names, types;
  std::set<SHORT> values;
  for (const Entry& e : kvfc1::manifest::Entries()) {
    SCOPED_TRACE(e.name);
    EXPECT_TRUE(names.insert(e.interface_name).second);
    EXPECT_TRUE(types.insert(e.type_name).second);
    EXPECT_TRUE(values.insert(e.object_type).second);
    // The identifier is the name-based one that every caller derives.
    EXPECT_EQ(e.iid, IidNamed(e.interface_name));

    ComPtr<IUnknown> object = MakeEntry(e, true);
    ASSERT_TRUE(object);
    void* own = nullptr;
    ASSERT_EQ(object->QueryInterface(e.iid, &own), S_OK);
    // These interfaces are one chain of inheritance, so the same pointer must serve for each. The
    // casts from IDispatch to IKVBase further down depend on it.
    for (const IID& iid : {kvcom::IidOf<IKVBase>(), IID_IDispatch, IID_IUnknown}) {
      void* other = nullptr;
      ASSERT_EQ(object->QueryInterface(iid, &other), S_OK);
      EXPECT_EQ(other, own);  // one interface pointer answers for all of them
      // Each successful QueryInterface adds a reference, which is given back at once. Without this
      // the object would never be freed.
      static_cast<IUnknown*>(other)->Release();
    }
    for (const IID& iid : {kvcom::IidOf<IObjectType>(), kvcom::IidOf<IKVBaseRef>(), IidNamed("INoSuchInterface")}) {
      // Starts as a value that is not null, so the check after the call shows that a refusal
      // really clears the pointer.
      void* other = reinterpret_cast<void*>(1);
      EXPECT_EQ(object->QueryInterface(iid, &other), E_NOINTERFACE);
      EXPECT_EQ(other, nullptr);
    }
    static_cast<IUnknown*>(own)->Release();

    // The cast down from IDispatch holds because the loop above found both interfaces at the same
    // address.
    const TypeOf type = TypeOfObject(static_cast<IKVBase*>(static_cast<IDispatch*>(DispatchOf(object.Get()).Get())));
    EXPECT_EQ(type.name, e.type_name);
    EXPECT_EQ(type.value, e.object_type);
  }
}

// ---- type information -----------------------------------------------------------------------

TEST(Sweep, TypeInformationFollowsTheRules) {
  for (const Entry& e : kvfc1::manifest::Entries()) {
    SCOPED_TRACE(e.name);
    // Made read-only, to show that the type information is complete even for an object whose
    // getters give out nothing.
    ComPtr<IUnknown> object = MakeEntry(e, false);
    ComPtr<IDispatch> disp = DispatchOf(object.Get());
    UINT count = 0;
    EXPECT_EQ(disp->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    // A null result pointer must be refused and not written through.
    EXPECT_EQ(disp->GetTypeInfo(0, 0x409, nullptr), E_POINTER);
    ITypeInfo* raw = nullptr;
    ASSERT_EQ(disp->GetTypeInfo(0, 0x409, &raw), S_OK);
    ComPtr<ITypeInfo> info = kvcom::Adopt(raw);

    kvcom::Bstr name, doc;
    // The index -1 asks for the documentation of the interface itself and not of a member.
    ASSERT_EQ(info->GetDocumentation(-1, name.Out(), doc.Out()), S_OK);
    EXPECT_EQ(name.Utf8(), e.interface_name);
    EXPECT_EQ(doc.Utf8(), std::string(e.interface_name) + " Interface");

    const std::vector<Member> expected = ExpectedMembers(e);
    UINT functions = 0;
    ASSERT_EQ(info->GetFuncCount(&functions), S_OK);
    // One more than expected, because the inherited Type comes first. ASSERT also guards the loop
    // below, which would otherwise ask for functions that are not there.
    ASSERT_EQ(functions, expected.size() + 1);  // Type of IKVBase first
    const kvcom::DispMember* desc = nullptr;
    ASSERT_EQ(info->GetFuncDesc(0, &desc), S_OK);
    EXPECT_STREQ(desc->name, "Type");
    EXPECT_EQ(desc->id, 1);
    // Function index and identifier differ: member k stands at index k + 1 and has identifier 4 +
    // k. The first one is function 1 with identifier 4, while Type is function 0 with identifier
    // 1.
    for (std::size_t k = 0; k < expected.size(); ++k) {
      const Member& m = expected[k];
      SCOPED_TRACE(m.name);
      ASSERT_EQ(info->GetFuncDesc(static_cast<UINT>(k + 1), &desc), S_OK);
      EXPECT_EQ(desc->name, m.name);
      EXPECT_EQ(desc->id, static_cast<DISPID>(4 + k));
      EXPECT_EQ(desc->kind, m.method ? kvcom::DispKind::Method : kvcom::DispKind::PropGet);
      EXPECT_EQ(desc->help, m.help);
      ASSERT_GT(desc->param_count, 0);
      // The result is the last parameter, marked kRetval. This is why even a plain getter must
      // have at least one parameter.
      const kvcom::DispParam& result = desc->params[desc->param_count - 1];
      EXPECT_EQ(result.flags, kvcom::kRetval);
      // The type name may be a null pointer, which a std::string must not be built from. It counts
      // as the empty text that ExpectedMembers gives for Count.
      EXPECT_EQ(result.type_name ? std::string(result.type_name) : std::string(), m.type);
      // The names resolve to the same identifiers, in any letter case.
      EXPECT_EQ(Late{disp.Get()}.Id(U16(m.name)), static_cast<DISPID>(4 + k));
      std::string lower = m.name;
      // Changes just the letters A to Z by adding 32, without regard to the locale. That is enough
      // for these names.
      std::transform(lower.begin(), lower.end(), lower.begin(), [](char ch) { return ch >= 'A' && ch <= 'Z' ? ch + 32 : ch; });
      EXPECT_EQ(Late{disp.Get()}.Id(U16(lower)), static_cast<DISPID>(4 + k));
    }
  }
}

// ---- getters -------------------------------------------------------------------------------------

// The limit a value object reports, as text ("" for none), read late-bound.
std::string ReportedLimit(IDispatch* value, const char16_t* member) {
  Late call{value};
  Variant text = call.Method(member);
  // A failed call must not look like an answer: "" means that there is no limit, so the failure
  // gets a text that cannot be one.
  if (FAILED(call.hr) || text->vt != VT_BSTR) return "<failed>";
  return kvcom::BstrToUtf8(text->bstrVal);
}

// The counterpart for the manifest's number: 31 becomes "31", and kNoLimit becomes the empty text.
std::string LimitText(int limit) { return limit == kvfc1::kNoLimit ? std::string() : std::to_string(limit); }

// Checks what a created child is and what limit it was given.
void CheckChild(const Child& c, IDispatch* child) {
  void* typed = nullptr;
  ASSERT_EQ(child->QueryInterface(IidNamed(c.type), &typed), S_OK) << c.type;
  // The interface was asked for just to see whether it is there, so its reference goes back at
  // once.
  static_cast<IUnknown*>(typed)->Release();
  const std::string type = c.type;
  if (type == "IKVStringType" || type == "IBSTRList") {
    EXPECT_EQ(ReportedLimit(child, u"GetMaxLength"), LimitText(c.limit));
  } else if (type == "IKVIntType") {
    EXPECT_EQ(ReportedLimit(child, u"GetMaxValue"), LimitText(c.limit));
  } else if (type == "IKVBaseRef") {
    // A reference has no limit of its own. The manifest's number applies to its FullName child,
    // which this call makes.
    ComPtr<IDispatch> full = Late{child}.Object(u"FullName");
    ASSERT_TRUE(full);
    EXPECT_EQ(ReportedLimit(full.Get(), u"GetMaxLength"), LimitText(c.limit));
  } else if (type == "IKVBaseRefList") {
    Late list{child};
    // The limit is seen just through an element, so one is appended. It stays in the list unset,
    // and the caller's later check expects that it adds no written data.
    Variant ref = list.Method(u"Append");
    ASSERT_EQ(list.hr, S_OK);
    ASSERT_EQ(ref->vt, VT_DISPATCH);
    ComPtr<IDispatch> full = Late{ref->pdispVal}.Object(u"FullName");
    ASSERT_TRUE(full);
    EXPECT_EQ(ReportedLimit(full.Get(), u"GetMaxLength"), LimitText(c.limit));
  } else if (const Entry* inner = EntryOfInterface(type)) {
    // Another generated class must tell its own Type. A type that is neither handled above nor in
    // the manifest has passed with the interface check alone.
    const TypeOf t = TypeOfObject(static_cast<IKVBase*>(child));
    EXPECT_EQ(t.name, inner->type_name);
    EXPECT_EQ(t.value, inner->object_type);
  }
}

// Gives -1 while no alternative is made, otherwise the zero-based position of the alternative in
// the manifest's order.
LONG OrType(IDispatch* choice) {
  Late call{choice};
  Variant v = call.Get(u"ortype");
  EXPECT_EQ(call.hr, S_OK);
  EXPECT_EQ(v->vt, VT_I4);
  return v->lVal;
}

// Asks for each child twice: the first call makes it, the second must give the same object. For a
// choice, each getter also moves ortype on to the child just made.
TEST(Sweep, WritableObjectsMakeEveryChildWithItsClassAndLimit) {
  for (const Entry& e : kvfc1::manifest::Entries()) {
    if (e.is_list) continue;
    SCOPED_TRACE(e.name);
    ComPtr<IUnknown> object = MakeEntry(e, true);
    ComPtr<IDispatch> disp = DispatchOf(object.Get());
    const bool choice = e.group == GroupKind::kOrChoice;
    if (choice) {
      EXPECT_EQ(OrType(disp.Get()), -1);
    }
    for (std::size_t k = 0; k < e.children.size(); ++k) {
      const Child& c = e.children[k];
      SCOPED_TRACE(c.element);
      const std::string name = std::string(c.element) + (IsList(c.kind) ? "List" : "");
      ComPtr<IDispatch> child = Late{disp.Get()}.Object(U16(name));
      ASSERT_TRUE(child);
      CheckChild(c, child.Get());
      // The same child again, not a new one.
      EXPECT_EQ(Late{disp.Get()}.Object(U16(name)), child);
      // ortype names the alternative made last.
      if (choice) {
        // Asked after both calls, so k is expected whether the alternative was just made or
        // fetched again.
        EXPECT_EQ(OrType(disp.Get()), static_cast<LONG>(k));
      }
    }
    // Made but unset children give the object no data.
    EXPECT_EQ(Written(object.Get()), "");
  }
}

// A getter on such an object succeeds and gives a null object when nothing was read. Callers
// therefore have to test the pointer, as the HRESULT does not tell.
TEST(Sweep, ReadOnlyObjectsHandOutNothingOutsideReading) {
  for (const Entry& e : kvfc1::manifest::Entries()) {
    if (e.is_list) continue;
    SCOPED_TRACE(e.name);
    ComPtr<IUnknown> object = MakeEntry(e, false);
    ComPtr<IDispatch> disp = DispatchOf(object.Get());
    for (const Child& c : e.children) {
      Late call{disp.Get()};
      Variant v = call.Get(U16(std::string(c.element) + (IsList(c.kind) ? "List" : "")));
      EXPECT_EQ(call.hr, S_OK) << c.element;
      EXPECT_EQ(v->vt, VT_DISPATCH);
      EXPECT_EQ(v->pdispVal, nullptr);
    }
    if (e.group == GroupKind::kOrChoice) {
      EXPECT_EQ(OrType(disp.Get()), -1);
    }
  }
}

// Hands one element of child `c` to the reader as the response reader would (below).
void Feed(kvfc1::SAXParseable* reader, const Child& c);

TEST(Sweep, VersionGatedGettersRefuseBeforeTheirVersion) {
  for (const Entry& e : kvfc1::manifest::Entries()) {
    for (const Child& c : e.children) {
      // 0 means that the child is there from the start, so it has no earlier version to try.
      if (c.since == 0) continue;
      SCOPED_TRACE(std::string(e.name) + "." + c.element);
      const std::u16string name = U16(std::string(c.element) + (IsList(c.kind) ? "List" : ""));
      // A version is kept as major times 10 plus minor, and the one before it is a single step
      // down. 11 gives 1.0 before and 1.1 at; 20 would give 1.9 before and 2.0 at.
      const kvfc1::VersionPair before{static_cast<SHORT>((c.since - 1) / 10), static_cast<SHORT>((c.since - 1) % 10)};
      const kvfc1::VersionPair at{static_cast<SHORT>(c.since / 10), static_cast<SHORT>(c.since % 10)};
      ComPtr<IUnknown> old_object = MakeEntry(e, true, &before);
      Late call{DispatchOf(old_object.Get()).Get()};
      call.Get(name);
      // A late-bound call reports the refusal as an exception and carries the actual error in
      // excep.scode.
      EXPECT_EQ(call.hr, DISP_E_EXCEPTION);
      EXPECT_EQ(call.excep.scode, kvfc1::KV_E_NOT_IN_VERSION);
      ComPtr<IUnknown> object = MakeEntry(e, true, &at);
      EXPECT_TRUE(Late{DispatchOf(object.Get()).Get()}.Object(name));
      // A response being read takes the child at any version.
      if (e.read) {
        // Feeding the element must work at the older version, yet the getter still refuses
        // afterwards: reading is open, access is gated.
        ComPtr<IUnknown> record = MakeEntry(e, false, &before);
        Feed(Reader(record.Get()), c);
        Late read{DispatchOf(record.Get()).Get()};
        read.Get(name);
        EXPECT_EQ(read.excep.scode, kvfc1::KV_E_NOT_IN_VERSION);
      }
    }
  }
}

// A writable list makes the new element itself and returns it. A read-only one returns success
// with a null object and stays empty.
TEST(Sweep, ListsAppendOnlyWhenWritable) {
  for (const Entry& e : kvfc1::manifest::Entries()) {
    if (!e.is_list) continue;
    SCOPED_TRACE(e.name);
    const Entry* element = EntryNamed(e.element_class);
    ASSERT_NE(element, nullptr);
    ComPtr<IUnknown> list = MakeEntry(e, true);
    Late call{DispatchOf(list.Get()).Get()};
    Variant made = call.Method(u"Append");
    ASSERT_EQ(call.hr, S_OK);
    ASSERT_EQ(made->vt, VT_DISPATCH);
    ASSERT_NE(made->pdispVal, nullptr);
    EXPECT_EQ(TypeOfObject(static_cast<IKVBase*>(made->pdispVal)).name, element->type_name);
    Variant count = call.Method(u"Count");
    EXPECT_EQ(count->lVal, 1);
    Variant first = call.Method(u"GetAt", {Variant::I4(0)});
    // GetAt gives the very object that Append returned, so what a caller sets on either is seen
    // through both.
    EXPECT_EQ(first->pdispVal, made->pdispVal);
    // With one element, index 0 is the last valid one and 1 is the first refused.
    call.Method(u"GetAt", {Variant::I4(1)});
    EXPECT_EQ(call.excep.scode, kvfc1::KV_E_OUT_OF_RANGE);

    ComPtr<IUnknown> response = MakeEntry(e, false);
    Late read{DispatchOf(response.Get()).Get()};
    Variant none = read.Method(u"Append");
    EXPECT_EQ(read.hr, S_OK);
    EXPECT_EQ(none->pdispVal, nullptr);
    EXPECT_EQ(read.Method(u"Count")->lVal, 0);
  }
}

// ---- verification -------------------------------------------------------------------------------

TEST(Sweep, EmptyObjectsVerifyByTheirRequiredChildren) {
  for (const Entry& e : kvfc1::manifest::Entries()) {
    if (e.is_list) continue;
    SCOPED_TRACE(e.name);
    std::string expected;
    if (e.group != GroupKind::kOrChoice) {
      for (const Child& c : e.children) {
        if (!c.required) continue;
        // A missing list and a missing field are worded differently, and a list is named by its
        // getter, with "List" added.
        expected += std::string(c.element) +
                    (IsList(c.kind) ? "List: required list is empty\r\n" : ": required field is missing\r\n");
      }
    }
    // Whether an empty object passes is the schema's rule: an element name that holds "Query".
    EXPECT_EQ(e.empty_passes, std::string(e.type_name).find("Query") != std::string::npos);
    // The general line stands in just where no required child was named. An object with required
    // children gets their lines instead, and an empty query without any gets no line and passes.
    if (expected.empty() && !e.empty_passes) expected = "Required object is empty\r\n";
    ComPtr<IUnknown> object = MakeEntry(e, true);
    const Verdict required = VerifyOf(object.Get());
    EXPECT_EQ(required.ok, expected.empty());
    EXPECT_EQ(required.text, expected);
    // The same object checked as optional passes with no text: required children count just when
    // the object itself must be there.
    const Verdict optional = VerifyOf(object.Get(), false);
    EXPECT_TRUE(optional.ok);
    EXPECT_EQ(optional.text, "");
  }
}

// ---- reading -------------------------------------------------------------------------------------

// A tag that stands nowhere in the class's element.
std::string ForeignTag(const Entry& e) {
  for (const char* candidate : {"TxnID", "InvoiceRet", "KVXMLMsgsRs"}) {
    bool used = false;
    for (const Child& c : e.children) {
      used = used || std::string(c.element) == candidate;
      if (const Entry* inner = c.routed ? EntryNamed(c.routed) : nullptr)
        for (const Child& alt : inner->children) used = used || std::string(alt.element) == candidate;
    }
    if (!used) return candidate;
  }
  return "<none>";
}

// Values reach the reader as text through HandleElement, the other kinds as nested elements
// through HandleAggregate.
bool IsValueKind(ChildKind kind) { return kind == ChildKind::kValue || kind == ChildKind::kValueList; }

// Hands one element with `tag` to the reader as the response reader would.
void Feed(kvfc1::SAXParseable* reader, const Child& c) {
  if (IsValueKind(c.kind)) {
    // One text serves for all value types, so each value child that is read has to accept "1".
    Element(reader, c.element, "1");
  } else {
    // The pointer returned is what takes the content of the nested element, so null would mean
    // that the child was not taken.
    EXPECT_NE(reader->HandleAggregate(Tag(c.element)), nullptr) << c.element;
  }
}

// Each child is fed to a fresh object and then looked for through its getter. After that the other
// form of the same tag and a foreign tag must be refused with the class's name in the message.
TEST(Sweep, ReadClassesTakeEveryChildAndNothingElse) {
  for (const Entry& e : kvfc1::manifest::Entries()) {
    if (e.is_list) continue;
    SCOPED_TRACE(e.name);
    if (!e.read) {
      // Request-side classes keep the throwing defaults.
      ComPtr<IUnknown> object = MakeEntry(e, false);
      // One child is enough here, as these classes refuse everything. The line needs the class to
      // have at least one child.
      const Child& first = e.children[0];
      EXPECT_EQ(Thrown([&] { Element(Reader(object.Get()), first.element, "x"); }),
                UnexpectedElement(e.type_name, first.element, "x"));
      EXPECT_EQ(Thrown([&] { Reader(object.Get())->HandleAggregate(Tag(first.element)); }),
                UnexpectedAggregate(e.type_name, first.element));
      continue;
    }
    for (std::size_t k = 0; k < e.children.size(); ++k) {
      const Child& c = e.children[k];
      const std::u16string getter = U16(std::string(c.element) + (IsList(c.kind) ? "List" : ""));
      const Entry* routed = c.routed ? EntryNamed(c.routed) : nullptr;
      // For a choice, the document names the alternative and not the choice. The outer object must
      // find the right child from the alternative's tag.
      if (routed && routed->group == GroupKind::kOrChoice) {
        // The alternatives stand in this element; each reaches the OR child (or a new element
        // of the list of OR choices), which makes that alternative.
        for (std::size_t a = 0; a < routed->children.size(); ++a) {
          const Child& alt = routed->children[a];
          SCOPED_TRACE(std::string(c.element) + "/" + alt.element);
          // A new object for each alternative, so that ortype and the getter show the effect of
          // this one tag.
          ComPtr<IUnknown> object = MakeEntry(e, false);
          Feed(Reader(object.Get()), alt);
          ComPtr<IDispatch> child = Late{DispatchOf(object.Get()).Get()}.Object(getter);
          ASSERT_TRUE(child);
          // With a list, the getter gives the list and not a choice, so there is no ortype to ask
          // for.
          if (!IsList(c.kind)) {
            EXPECT_EQ(OrType(child.Get()), static_cast<LONG>(a));
          }
          // The OR child's own name is no element of the document.
          EXPECT_EQ(Thrown([&] { Reader(object.Get())->HandleAggregate(Tag(c.element)); }),
                    UnexpectedAggregate(e.type_name, c.element));
        }
        continue;
      }
      SCOPED_TRACE(c.element);
      ComPtr<IUnknown> object = MakeEntry(e, false);
      Feed(Reader(object.Get()), c);
      EXPECT_TRUE(Late{DispatchOf(object.Get()).Get()}.Object(getter));
      if (e.group == GroupKind::kOrChoice) {
        EXPECT_EQ(OrType(DispatchOf(object.Get()).Get()), static_cast<LONG>(k));
      }
      // The element's other form fails: a value's tag as an aggregate, an aggregate's as a value.
      if (IsValueKind(c.kind)) {
        EXPECT_EQ(Thrown([&] { Reader(object.Get())->HandleAggregate(Tag(c.element)); }),
                  UnexpectedAggregate(e.type_name, c.element));
      } else if (c.kind == ChildKind::kAggregate) {
        EXPECT_EQ(Thrown([&] { Element(Reader(object.Get()), c.element, "x"); }),
                  UnexpectedElement(e.type_name, c.element, "x"));
      }
    }
    const std::string foreign = ForeignTag(e);
    ComPtr<IUnknown> object = MakeEntry(e, false);
    EXPECT_EQ(Thrown([&] { Element(Reader(object.Get()), foreign, "v"); }), UnexpectedElement(e.type_name, foreign, "v"));
    EXPECT_EQ(Thrown([&] { Reader(object.Get())->HandleAggregate(Tag(foreign)); }),
              UnexpectedAggregate(e.type_name, foreign));
    // Without any text the message says "Unknown value" in the place of the value, so a null
    // pointer must not be used as a string.
    EXPECT_EQ(Thrown([&] { Reader(object.Get())->HandleElement(Tag(foreign), nullptr); }),
              UnexpectedElement(e.type_name, foreign, "Unknown value"));
  }
}

// ---- request kinds, response registry, type library --------------------------------------------

struct KindRow {
  int index;
  // Without "Rq" or "Rs": the response name is formed by adding "Rs" to the same word.
  std::string request;
  std::string interface_name;
  bool generated;
  // The minor version that brought the request, compared with the manifest's number.
  int since_minor;
  std::string made_type;  // Type of the object the class makes, "" when not generated
};

template <class Class, class I>
std::string MadeType() {
  // The branch not taken is discarded at compile time, so NotGenerated needs no Create function
  // and the call is compiled just for real classes.
  if constexpr (std::is_same_v<Class, kvfc1::NotGenerated>) {
    return "";
  } else {
    ComPtr<I> object;
    if (FAILED(Class::Create(object.GetAddressOf(), true, &kV11)) || !object) return "<failed>";
    return TypeOfObject(object.Get()).name;
  }
}

// Expands the library's own table with two row macros, one for requests with an interface and one
// for those without, so the test sees each row in the table's order.
std::vector<KindRow> KindRows() {
  std::vector<KindRow> rows;
#define KVFC1_TEST_ROW(index, Request, Interface, Class, since_minor)                                        rows.push_back({index, #Request, #Interface, !std::is_same_v<Class, kvfc1::NotGenerated>, since_minor,  MadeType<Class, Interface>()});
#define KVFC1_TEST_ROW0(index, Request, since_minor) rows.push_back({index, #Request, "", false, since_minor, ""});
  KVFC1_REQUEST_KINDS(KVFC1_TEST_ROW, KVFC1_TEST_ROW0)
#undef KVFC1_TEST_ROW
#undef KVFC1_TEST_ROW0
  return rows;
}

TEST(RequestKinds, TheTableMakesTheRequestObjectsItNames) {
  const std::vector<KindRow> rows = KindRows();
  const auto requests = kvfc1::manifest::Requests();
  // ASSERT, because the loop uses one index for both sequences.
  ASSERT_EQ(rows.size(), 121u);
  ASSERT_EQ(requests.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const KindRow& row = rows[i];
    const auto& request = requests[i];
    SCOPED_TRACE(row.request);
    // The position must agree with the stated index, since the response numbers in the next tests
    // are counted from it.
    EXPECT_EQ(row.index, static_cast<int>(i));
    EXPECT_EQ(row.request, request.request);
    EXPECT_EQ(row.since_minor, request.since_minor);
    EXPECT_EQ(row.generated, request.generated);
    if (request.class_name) {
      EXPECT_EQ(row.interface_name, "I" + std::string(request.class_name + 1));
    } else {
      EXPECT_EQ(row.interface_name, "");
    }
    // A generated request class makes the request's own element: its Type is the request name.
    EXPECT_EQ(row.made_type, row.generated ? row.request : "");
  }
  // Three requests carry no object; the others name a class.
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const KindRow& r) { return r.interface_name.empty(); }), 3);
}

// Response numbers run without gaps from 1001 in the order of the requests. The detail object must
// be of the kind that the manifest names for the response.
TEST(RequestKinds, RegistryMakesReadOnlyDetailsWithTheResponsesVersion) {
  const auto requests = kvfc1::manifest::Requests();
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const auto& request = requests[i];
    const std::string rs = std::string(request.request) + "Rs";
    SCOPED_TRACE(rs);
    EXPECT_EQ(kvfc1::LookupResponseType(rs), static_cast<SHORT>(1001 + i));
    // An address that is not null and is never used as an object. If it is still there after a
    // refusal, the registry has written nothing.
    IKVBase* sentinel = reinterpret_cast<IKVBase*>(&i);
    IKVBase* detail = sentinel;
    // Starts as the opposite of what is expected, so the later check can pass just if the registry
    // really set it.
    bool is_list = !request.detail_is_list;
    const bool made = kvfc1::CreateDetailObject(Tag(rs), &detail, &is_list, &kV11);
    EXPECT_EQ(made, request.detail_generated);
    if (!made) {
      EXPECT_EQ(detail, sentinel);  // nothing written
      // Leaves before Adopt, which would otherwise take over and later release the sentinel.
      continue;
    }
    ComPtr<IKVBase> owned = kvcom::Adopt(detail);
    EXPECT_EQ(is_list, request.detail_is_list);
    EXPECT_EQ(TypeOfObject(detail).name, std::string(request.detail + 1));
    // Read-only, and with its own copy of the version pair.
    if (is_list) {
      Late list{detail};
      EXPECT_EQ(list.Method(u"Append")->pdispVal, nullptr);
      // Lists and single objects keep their writable flag and version in different base classes,
      // so each needs its own cast. A null result means that the registry made the wrong sort of
      // object.
      auto* core = dynamic_cast<kvfc1::TypedListCore*>(kvfc1::AsKVNode(detail));
      ASSERT_NE(core, nullptr);
      EXPECT_FALSE(core->Writable());
      ASSERT_NE(core->Context(), nullptr);
      // The minor version must be the 1 of kV11, which was passed to the registry.
      EXPECT_EQ(core->Context()->minor_version, 1);
    } else {
      auto* core = dynamic_cast<kvfc1::KVCoreBase*>(kvfc1::AsKVNode(detail));
      ASSERT_NE(core, nullptr);
      EXPECT_FALSE(core->Writable());
      ASSERT_NE(core->Context(), nullptr);
      EXPECT_EQ(core->Context()->minor_version, 1);
    }
  }
}

// A refusal must leave both outputs as they were, so detail and is_list are checked again after
// each tag.
TEST(RequestKinds, RegistryRefusesEverythingElse) {
  IKVBase* detail = nullptr;
  bool is_list = true;
  // The envelope of the responses, a request, a record, and the numbers just outside the valid
  // tags on either side: -1 and kTagCount.
  for (int tag : {Tag("KVXMLMsgsRs"), Tag("CustomerQueryRq"), Tag("CustomerRet"), -1, kvfc1::kTagCount}) {
    EXPECT_FALSE(kvfc1::CreateDetailObject(tag, &detail, &is_list, &kV11));
    EXPECT_EQ(detail, nullptr);
    EXPECT_TRUE(is_list);
  }
  // A valid tag without a place for the result is refused as well.
  EXPECT_FALSE(kvfc1::CreateDetailObject(Tag("CustomerQueryRs"), nullptr, &is_list, &kV11));
  // The name has to match exactly. Another case of the first letter, a trailing space or the
  // request's ending gives 0, which is no response number.
  for (const char* name : {"KVXMLMsgsRs", "", "customerQueryRs", "CustomerQueryRs ", "CustomerQueryRq"})
    EXPECT_EQ(kvfc1::LookupResponseType(name), 0) << name;
  EXPECT_EQ(kvfc1::LookupResponseType("ItemNonInventoryAddRs"), 1001);
  // The last of the 121 requests: 1001 + 120 = 1121.
  EXPECT_EQ(kvfc1::LookupResponseType("SalesTaxCodeQueryRs"), 1121);
}

TEST(RequestKinds, ResponseTypeEnum) {
  const kvcom::EnumDesc& desc = kvfc1::kEnumENResponseType;
  EXPECT_STREQ(desc.name, "ENResponseType");
  // 121 responses plus one value in front and one at the end.
  ASSERT_EQ(desc.value_count, 123);
  EXPECT_STREQ(desc.values[0].name, "rtNA");
  EXPECT_EQ(desc.values[0].value, -1);
  const auto requests = kvfc1::manifest::Requests();
  for (std::size_t i = 0; i < requests.size(); ++i) {
    // The entries are shifted by one because rtNA comes first: request 0 stands at position 1 with
    // the value 1001.
    EXPECT_EQ(desc.values[i + 1].name, "rt" + std::string(requests[i].request) + "Rs");
    EXPECT_EQ(desc.values[i + 1].value, static_cast<int>(1001 + i));
  }
  EXPECT_STREQ(desc.values[122].name, "rtThisIsNotTheLast_MoreToComeInTheFuture");
  // One more than the last response, 1121. A new request would move it, and with it the numbers in
  // this test.
  EXPECT_EQ(desc.values[122].value, 1122);
  EXPECT_EQ(rtCustomerQueryRs, 1015);
}

// The map finds an interface listed twice, and the final count finds one that neither the
// manifest's classes nor its requests account for.
TEST(TypeTables, EveryGeneratedInterfaceOnce) {
  std::map<std::string, const kvcom::DispInterface*> tables;
  for (const kvcom::DispInterface* t : kvfc1::GeneratedDispInterfaces()) {
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(tables.emplace(t->name, t).second) << t->name;
    EXPECT_EQ(t->iid, IidNamed(t->name)) << t->name;
    EXPECT_EQ(t->help, std::string(t->name) + " Interface");
    // Compared by address: each table must point to the one shared base description, which brings
    // in the Type member.
    EXPECT_EQ(t->base, &kvfc1::kDispIKVBase);
  }
  std::size_t expected = 0;
  for (const Entry& e : kvfc1::manifest::Entries()) {
    ++expected;
    EXPECT_TRUE(tables.count(e.interface_name)) << e.interface_name;
  }
  // Requests whose classes are not generated yet have their (memberless) interfaces too.
  for (const auto& r : kvfc1::manifest::Requests()) {
    // Passes over requests without an object, and those whose class is generated, which were
    // counted with the entries above.
    if (!r.class_name || r.generated) continue;
    ++expected;
    const auto it = tables.find("I" + std::string(r.class_name + 1));
    ASSERT_NE(it, tables.end()) << r.class_name;
    // The interface is known by name and identifier but has no members of its own yet.
    EXPECT_EQ(it->second->member_count, 0);
  }
  EXPECT_EQ(tables.size(), expected);
}

// Three sorts of enum are checked: one for each choice, the response numbers, and the object types
// that gather the classes and lists.
TEST(TypeTables, EnumsOfTheOrChoicesResponsesAndObjectTypes) {
  std::map<std::string, const kvcom::EnumDesc*> enums;
  for (const kvcom::EnumDesc* d : kvfc1::GeneratedEnumDescs()) EXPECT_TRUE(enums.emplace(d->name, d).second) << d->name;
  for (const Entry& e : kvfc1::manifest::Entries()) {
    if (e.is_list || e.group != GroupKind::kOrChoice) continue;
    const auto it = enums.find("EN" + std::string(e.name + 1));
    ASSERT_NE(it, enums.end()) << e.name;
    // ASSERT, because the loop below indexes both sequences up to this size.
    ASSERT_EQ(it->second->value_count, e.ortype.size());
    for (std::size_t i = 0; i < e.ortype.size(); ++i) {
      EXPECT_STREQ(it->second->values[i].name, e.ortype[i].name);
      EXPECT_EQ(it->second->values[i].value, e.ortype[i].value);
      // The values start at -1 for no alternative made, so the first alternative has 0. These are
      // the numbers that the ortype getter gives in the sweeps above.
      EXPECT_EQ(e.ortype[i].value, static_cast<int>(i) - 1);
    }
  }
  EXPECT_EQ(enums.at("ENResponseType"), &kvfc1::kEnumENResponseType);

  // ENObjectType: the fixed values and one per generated class and list, ordered by value.
  const kvcom::EnumDesc* object_types = enums.at("ENObjectType");
  std::map<int, std::string> by_value;
  for (std::uint16_t i = 0; i < object_types->value_count; ++i) {
    if (i > 0) {
      // Strictly rising, so no number can occur twice and by_value loses no entry.
      EXPECT_LT(object_types->values[i - 1].value, object_types->values[i].value);
    }
    by_value[object_types->values[i].value] = object_types->values[i].name;
  }
  for (const kvcom::EnumValue& fixed : kvfc1::FixedObjectTypeValues()) {
    // Asking the map for a missing number adds an empty name, which differs from the expected one
    // and so fails the test.
    EXPECT_EQ(by_value[fixed.value], fixed.name);
  }
  for (const Entry& e : kvfc1::manifest::Entries())
    EXPECT_EQ(by_value[e.object_type], "ot" + std::string(e.name + 1)) << e.name;
  // The total leaves no room for a value that is neither fixed nor belongs to a class or list of
  // the manifest.
  EXPECT_EQ(object_types->value_count, kvfc1::FixedObjectTypeValues().size() + kvfc1::manifest::Entries().size());
  // Two numbers written out, so that a renumbering of enum and manifest together is still noticed.
  EXPECT_EQ(otCustomerRetList, 429);
  EXPECT_EQ(otAddress, 349);
}

}  // namespace
