// Lists: the typed-list shape, the string and account-type lists, references and their list.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "aggregate_testing.h"

namespace {

using namespace ktest;
using kvcom::Bstr;
using kvcom::ComPtr;
using kvfc1::SAXParseHandlerException;

// Covers the list classes and the references: appending, indexed reads, verification, reading,
// writing XML and late-bound calls. Small helpers turn each outcome into a text or code that can
// be compared, and the factory helpers hand the new object to a smart pointer. The writable flag
// given at creation decides what a client can do: on a read-only list Append reports success but
// hands out null, and content arrives through the reader instead. Limits on text length bind the
// client's setters, while the readers either drop a long text or keep it whole, depending on the
// class.
std::string Num(int n) { return std::to_string(n); }

// Runs the action and returns the text of the parse exception it throws. Without a throw the
// marker text comes back, so a missing exception shows as a readable mismatch. Exceptions of other
// types pass through to the test runner.
std::string Message(const std::function<void()>& action) {
  try {
    action();
  } catch (const SAXParseHandlerException& e) {
    return e.Message();
  }
  return "<no exception>";
}

// Reads the type name through the type object that get_Type hands out. The optional value is
// filled only after that object was obtained, so callers set a start value that the failure path
// leaves in place.
std::string TypeName(IKVBase* object, SHORT* value = nullptr) {
  ComPtr<IObjectType> type;
  if (FAILED(object->get_Type(type.GetAddressOf())) || !type) return "<no type>";
  Bstr name;
  type->GetAsString(name.Out());
  if (value) type->GetValue(value);
  return name.Utf8();
}

// ---- typed lists -------------------------------------------------------------------------------

TEST(TypedList, AppendOnAWritableListSharesTheNewElement) {
  const kvfc1::VersionPair version{1, 1};
  auto list = Make<TAddressList, ITAddressList>(true, &version);
  ITAddress* raw = nullptr;
  ASSERT_EQ(list->Append(&raw), S_OK);
  ASSERT_NE(raw, nullptr);
  // Writable and Context belong to the implementing class and not to the interface, hence the
  // cast.
  auto* element = dynamic_cast<kvfc1::KVCoreBase*>(raw);
  EXPECT_TRUE(element->Writable());
  // The element keeps its own copy of the list's version pair.
  ASSERT_NE(element->Context(), nullptr);
  EXPECT_NE(element->Context(), &version);
  EXPECT_EQ(element->Context()->major_version, 1);
  EXPECT_EQ(element->Context()->minor_version, 1);
  raw->Release();  // the list keeps its own reference
  ComPtr<ITAddress> again;
  ASSERT_EQ(list->GetAt(0, again.GetAddressOf()), S_OK);
  // After the Release above, raw is valid only through the list's reference. GetAt must hand out
  // that same object, not a copy.
  EXPECT_EQ(static_cast<ITAddress*>(again.Get()), raw);
  // A null output still appends an element, which is why the count becomes 2.
  EXPECT_EQ(list->Append(nullptr), S_OK);
  LONG count = 0;
  EXPECT_EQ(list->Count(&count), S_OK);
  EXPECT_EQ(count, 2);
}

TEST(TypedList, AppendOnAReadOnlyListGivesSuccessAndNoElement) {
  auto list = Make<TAddressList, ITAddressList>(false);
  // Any address other than null will do. It is never dereferenced and only proves that Append
  // writes null itself.
  ITAddress* element = reinterpret_cast<ITAddress*>(&list);
  EXPECT_EQ(list->Append(&element), S_OK);
  EXPECT_EQ(element, nullptr);
  LONG count = -1;
  list->Count(&count);
  EXPECT_EQ(count, 0);
}

TEST(TypedList, GetAtOutsideTheListIsOutOfRange) {
  auto list = Make<TAddressList, ITAddressList>();
  ComPtr<ITAddress> element;
  EXPECT_EQ(list->GetAt(0, element.GetAddressOf()), kvfc1::KV_E_OUT_OF_RANGE);
  // With one element only index 0 is valid, so -1 and 1 are the nearest bad indexes on either
  // side.
  list->Append(nullptr);
  EXPECT_EQ(list->GetAt(-1, element.GetAddressOf()), kvfc1::KV_E_OUT_OF_RANGE);
  EXPECT_EQ(list->GetAt(1, element.GetAddressOf()), kvfc1::KV_E_OUT_OF_RANGE);
  EXPECT_EQ(list->GetAt(0, element.GetAddressOf()), S_OK);
  // Count insists on an output pointer, whereas Append accepts null.
  EXPECT_EQ(list->Count(nullptr), E_POINTER);
}

TEST(TypedList, TypeIsTheClassName) {
  SHORT value = 0;
  auto list = Make<TAddressList, ITAddressList>();
  EXPECT_EQ(TypeName(list.Get(), &value), "AddressList");
  EXPECT_EQ(value, 390);
  auto choices = Make<TORNameFilterList, ITORNameFilterList>();
  EXPECT_EQ(TypeName(choices.Get()), "ORNameFilterList");
}

TEST(TypedList, VerifyReportsEmptyAndEachFailingElement) {
  auto list = Make<TAddressList, ITAddressList>();
  // The flag asks for content: the same empty list fails with true and passes with false.
  Verdict v = VerifyOf(list.Get(), true);
  EXPECT_FALSE(v.ok);
  EXPECT_EQ(v.text, "List is empty \r\n");
  EXPECT_TRUE(VerifyOf(list.Get(), false).ok);
  for (int i = 0; i < 4; ++i) {
    ComPtr<ITAddress> element;
    list->Append(element.GetAddressOf());
    // Leaves the third element without data, so exactly one element can fail.
    if (i != 2) SetText(Get(element.Get(), &ITAddress::get_City).Get(), u"c");
  }
  v = VerifyOf(list.Get(), false);
  EXPECT_FALSE(v.ok);
  // Indexes in the message count from 0. The elements are checked as required although false was
  // passed for the list itself.
  EXPECT_EQ(v.text, "element(2) - Required object is empty\r\n");

  Bstr message;
  // Starts as true so that the false verdict must have been written. The HRESULT stays S_OK when
  // verification fails, so a caller has to look at this flag.
  VARIANT_BOOL ok = VARIANT_TRUE;
  EXPECT_EQ(list->VerifyAsRequired(message.Out(), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(message.Utf8(), "element(2) - Required object is empty\r\n");
}

TEST(TypedList, ReadingMessagesNameTheListClass) {
  auto list = Make<TAddressList, ITAddressList>(false);
  kvfc1::SAXParseable* reader = Reader(list.Get());
  const std::string_view text = "v";
  EXPECT_EQ(Message([&] { reader->HandleElement(7, &text); }), "CAddressList::HandleElement unexpected tag = 7 with value v.");
  // A null text is reported as "Unknown value", so the reader can be called without one.
  EXPECT_EQ(Message([&] { reader->HandleElement(7, nullptr); }),
            "CAddressList::HandleElement unexpected tag = 7 with value Unknown value.");
  // The attribute message carries no class name, unlike the element message.
  EXPECT_EQ(Message([&] { reader->HandleAttribute(8, &text); }), "unexpected tag = 8 with value v.");
  // Tag 8 was never opened as an aggregate, yet closing it raises nothing.
  reader->EndAggregate(8);
  // A direct list does not look at the tag: every element is a new element.
  EXPECT_NE(reader->HandleAggregate(kvfc1::tag::ShipAddress), nullptr);
  EXPECT_NE(reader->HandleAggregate(kvfc1::tag::BillAddress), nullptr);
  LONG count = 0;
  list->Count(&count);
  EXPECT_EQ(count, 2);

  // The elements of this list cannot be made. Reading reports that by an exception and a writable
  // Append by E_OUTOFMEMORY with a null element, while a read-only Append still succeeds because
  // it does not try.
  auto failing = Make<TFailingList, ITFailingList>(false);
  EXPECT_EQ(Message([&] { Reader(failing.Get())->HandleAggregate(5); }),
            "CFailingList::HandleAggregate() unexpected agg tag id 5.");
  EXPECT_EQ(failing->Append(nullptr), S_OK);  // read-only: nothing made
  auto failing_writable = Make<TFailingList, ITFailingList>(true);
  ITAddress* none = nullptr;
  EXPECT_EQ(failing_writable->Append(&none), E_OUTOFMEMORY);
  EXPECT_EQ(none, nullptr);
}

TEST(TypedList, ListOfChoicesHandsValueTagsToANewChoice) {
  auto choices = Make<TORNameFilterList, ITORNameFilterList>(false);
  const std::string_view text = "v";
  // Its choices have only aggregate alternatives, so a value tag fails in the new choice.
  EXPECT_EQ(Message([&] { Reader(choices.Get())->HandleElement(kvfc1::tag::Name, &text); }),
            "class ORNameFilter got unexpected tag id " + Num(kvfc1::tag::Name) + " (Name) with value v.");
}

TEST(TypedList, LateBoundClientWalksTheList) {
  auto list = Make<TAddressList, ITAddressList>();
  list->Append(nullptr);
  list->Append(nullptr);
  IDispatch* dispatch = list.Get();
  auto ids = [&](const char16_t* name) {
    // GetIDsOfNames takes non-const strings, so the constness of the literal is cast away for the
    // call.
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = -99;
    EXPECT_EQ(dispatch->GetIDsOfNames(GUID_NULL, names, 1, 0x409, &id), S_OK);
    return id;
  };
  // Type has the identifier 1 of the base interface, and the list's own members follow from 4.
  // Late-bound clients may store these numbers, so they must not change.
  EXPECT_EQ(ids(u"Type"), 1);
  EXPECT_EQ(ids(u"GetAt"), 4);
  EXPECT_EQ(ids(u"Count"), 5);
  EXPECT_EQ(ids(u"Append"), 6);

  kvcom::Variant result;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  // Script clients send both flags when they cannot tell a method from a property read, so Count
  // has to accept the combination. Its output parameter arrives as the result.
  ASSERT_EQ(dispatch->Invoke(5, GUID_NULL, 0x409, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none, result.Get(), nullptr,
                             nullptr),
            S_OK);
  EXPECT_EQ(result->vt, VT_I4);
  EXPECT_EQ(result->lVal, 2);

  VARIANT index{};
  index.vt = VT_I4;
  index.lVal = 1;
  // Holds a pointer to index, so changing index.lVal further down changes the argument of the next
  // call too.
  DISPPARAMS one{&index, nullptr, 1, 0};
  kvcom::Variant element;
  ASSERT_EQ(dispatch->Invoke(4, GUID_NULL, 0x409, DISPATCH_METHOD, &one, element.Get(), nullptr, nullptr), S_OK);
  ASSERT_EQ(element->vt, VT_DISPATCH);
  ComPtr<ITAddress> address;
  EXPECT_EQ(element->pdispVal->QueryInterface(kvcom::IidOf<ITAddress>(), reinterpret_cast<void**>(address.GetAddressOf())),
            S_OK);
  // The list has two elements, so 2 is the first bad index. Invoke returns the list's own code for
  // it, not DISP_E_EXCEPTION.
  index.lVal = 2;
  kvcom::Variant missing;
  EXPECT_EQ(dispatch->Invoke(4, GUID_NULL, 0x409, DISPATCH_METHOD, &one, missing.Get(), nullptr, nullptr),
            kvfc1::KV_E_OUT_OF_RANGE);

  // Called without arguments: the new element comes back as the result. With the two appended at
  // the start this makes three.
  kvcom::Variant appended;
  ASSERT_EQ(dispatch->Invoke(6, GUID_NULL, 0x409, DISPATCH_METHOD, &none, appended.Get(), nullptr, nullptr), S_OK);
  EXPECT_EQ(appended->vt, VT_DISPATCH);
  LONG count = 0;
  list->Count(&count);
  EXPECT_EQ(count, 3);
}

// ---- CBSTRList -----------------------------------------------------------------------------------

ComPtr<IBSTRList> StringList(int max_length) {
  IBSTRList* raw = nullptr;
  EXPECT_EQ(kvfc1::CBSTRList::Create(&raw, max_length, true), S_OK);
  // Create leaves one reference in raw and Adopt takes it over, so no Release is needed here.
  return kvcom::Adopt(raw);
}

TEST(BSTRList, AddChecksTheMaximumInUtf16Units) {
  auto list = StringList(36);
  // The maximum is inclusive: 36 units fit and 37 are refused. The refused text is not stored, so
  // the count below is 2 after three calls.
  EXPECT_EQ(list->Add(Bstr(std::u16string(36, u'1'))), S_OK);
  EXPECT_EQ(list->Add(Bstr(std::u16string(37, u'1'))), kvfc1::KV_E_TOO_LONG);
  // 36 accented characters are 72 bytes of UTF-8 and still fit.
  EXPECT_EQ(list->Add(Bstr(std::u16string(36, u'\u00e9'))), S_OK);
  LONG count = 0;
  list->Count(&count);
  EXPECT_EQ(count, 2);
  Bstr max;
  EXPECT_EQ(list->GetMaxLength(max.Out()), S_OK);
  EXPECT_EQ(max.Utf8(), "36");

  // Without a limit the maximum is reported as an empty text, which is still a real BSTR and not
  // null.
  auto unlimited = StringList(kvfc1::kNoLimit);
  EXPECT_EQ(unlimited->Add(Bstr(std::u16string(5000, u'x'))), S_OK);
  EXPECT_EQ(unlimited->GetMaxLength(max.Out()), S_OK);
  EXPECT_EQ(max.Utf8(), "");
  EXPECT_FALSE(max.Get() == nullptr);

  // Behaves like no limit when adding but is reported as "0", so the two settings stay
  // distinguishable for a client.
  auto zero = StringList(0);
  EXPECT_EQ(zero->Add(Bstr(std::u16string(100, u'x'))), S_OK);  // 0 imposes no limit
  zero->GetMaxLength(max.Out());
  EXPECT_EQ(max.Utf8(), "0");
}

TEST(BSTRList, GetAtGivesCopiesAndChecksTheIndex) {
  auto list = StringList(kvfc1::kNoLimit);
  list->Add(Bstr(u"one"));
  list->Add(nullptr);  // a null BSTR is the empty text
  Bstr item;
  EXPECT_EQ(list->GetAt(0, item.Out()), S_OK);
  EXPECT_EQ(item.Utf8(), "one");
  EXPECT_EQ(list->GetAt(1, item.Out()), S_OK);
  EXPECT_EQ(item.Utf8(), "");
  EXPECT_EQ(list->GetAt(2, item.Out()), kvfc1::KV_E_OUT_OF_RANGE);
  EXPECT_EQ(list->GetAt(-1, item.Out()), kvfc1::KV_E_OUT_OF_RANGE);
  // A null output is accepted with S_OK here, unlike Count on the address list, which answers
  // E_POINTER.
  EXPECT_EQ(list->GetAt(0, nullptr), S_OK);
  EXPECT_EQ(TypeName(list.Get()), "BSTRList");
}

TEST(BSTRList, WritesEachItemAndVerifiesOnlyEmptiness) {
  auto list = StringList(kvfc1::kNoLimit);
  Verdict v = VerifyOf(list.Get(), true);
  EXPECT_FALSE(v.ok);
  EXPECT_EQ(v.text, "List is empty \r\n");
  EXPECT_TRUE(VerifyOf(list.Get(), false).ok);
  VARIANT_BOOL ok = VARIANT_FALSE;
  // Stays null because no message is produced. The same empty list failed above with the required
  // flag, so for this class the two ways of verifying can disagree.
  BSTR untouched = nullptr;
  EXPECT_EQ(list->VerifyAsRequired(&untouched, &ok), S_OK);  // always passes
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(untouched, nullptr);

  list->Add(Bstr(u"Caf\u00e9 & Bar"));
  const char16_t with_nul[] = {u'a', u'\0', u'b'};
  // The length has to be given: built from the pointer alone, the text would already end at the
  // NUL.
  list->Add(Bstr(std::u16string_view(with_nul, 3)));
  // One element is written per item, each under the tag passed in. The accented letter, code 233,
  // becomes a numeric reference, the ampersand is escaped, and the second item is cut at its NUL,
  // leaving "a".
  EXPECT_EQ(Written(list.Get(), "FullName"), "<FullName>Caf&#233; &amp; Bar</FullName>\r\n<FullName>a</FullName>\r\n");
}

TEST(BSTRList, ReadingAddsTextsWithinTheMaximumOnly) {
  auto list = StringList(3);
  kvfc1::SAXParseable* reader = Reader(list.Get());
  // The first text is 6 bytes but 3 UTF-16 units and just fits the maximum of 3. The second has 4
  // units.
  const std::string_view fits = "\xC3\xA9\xC3\xA9\xC3\xA9", too_long = "abcd";
  reader->HandleElement(kvfc1::tag::ListID, &fits);
  reader->HandleElement(kvfc1::tag::ListID, &too_long);  // dropped without an error
  LONG count = 0;
  list->Count(&count);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(Message([&] { reader->HandleAggregate(12); }), "CBSTRList::HandleAggregate() unexpected agg tag id 12.");
  EXPECT_EQ(Message([&] { reader->HandleAttribute(12, nullptr); }), "unexpected tag = 12 with value Unknown value.");
}

// ---- CENAccountTypeList ----------------------------------------------------------------------

TEST(ENAccountTypeList, AddsOnlyNamedValuesAndWritesTheirWords) {
  IENAccountTypeList* raw = nullptr;
  ASSERT_EQ(kvfc1::CENAccountTypeList::Create(&raw), S_OK);
  auto list = kvcom::Adopt(raw);
  // The named values are 0 to 15, so -1 and 16 are the nearest ones outside. Refused values take
  // no place in the list, and atNonPosting lands at index 1 below.
  EXPECT_EQ(list->Add(static_cast<ENAccountType>(-1)), kvfc1::KV_E_ENUM_RANGE);
  EXPECT_EQ(list->Add(static_cast<ENAccountType>(16)), kvfc1::KV_E_ENUM_RANGE);
  EXPECT_EQ(list->Add(atAccountsPayable), S_OK);
  EXPECT_EQ(list->Add(atNonPosting), S_OK);
  ENAccountType value = atBank;
  EXPECT_EQ(list->GetAt(1, &value), S_OK);
  EXPECT_EQ(value, atNonPosting);
  EXPECT_EQ(list->GetAt(2, &value), kvfc1::KV_E_OUT_OF_RANGE);
  EXPECT_EQ(TypeName(list.Get()), "ENAccountTypeList");
  EXPECT_EQ(Written(list.Get(), "AccountType"),
            "<AccountType>AccountsPayable</AccountType>\r\n<AccountType>NonPosting</AccountType>\r\n");
  const std::string_view text = "Bank";
  // "Bank" is a valid word, yet it is refused: this list can be written but not filled by the
  // reader.
  EXPECT_EQ(Message([&] { Reader(list.Get())->HandleElement(1, &text); }), "Internal error.");
  EXPECT_EQ(Message([&] { Reader(list.Get())->HandleAggregate(1); }),
            "CENAccountTypeList::HandleAggregate() unexpected agg tag id 1.");
}

// ---- references ------------------------------------------------------------------------------

ComPtr<IKVBaseRef> Reference(int full_name_max, bool writable) {
  IKVBaseRef* raw = nullptr;
  EXPECT_EQ(kvfc1::CKVBaseRef::Create(&raw, full_name_max, writable), S_OK);
  return kvcom::Adopt(raw);
}

TEST(KVBaseRef, IsAnElementWithListIDAndFullName) {
  auto ref = Reference(31, true);
  SHORT value = 0;
  EXPECT_EQ(TypeName(ref.Get(), &value), "KVBaseRef");
  EXPECT_EQ(value, 103);
  auto full = Get(ref.Get(), &IKVBaseRef::get_FullName);
  // One character over the maximum of 31. The refusal does not spoil the child, which accepts a
  // shorter text next.
  EXPECT_EQ(full->SetValue(Bstr(std::u16string(32, u'x'))), kvfc1::KV_E_TOO_LONG);
  SetText(full.Get(), u"Tax");
  Bstr max;
  full->GetMaxLength(max.Out());
  EXPECT_EQ(max.Utf8(), "31");
  EXPECT_EQ(Written(ref.Get(), "ItemSalesTaxRef"), "<ItemSalesTaxRef>\r\n<FullName>Tax</FullName>\r\n</ItemSalesTaxRef>\r\n");
  // Set after FullName but written before it: the output order is fixed and does not follow the
  // order of the calls.
  auto id = Get(ref.Get(), &IKVBaseRef::get_ListID);
  ASSERT_EQ(id->SetValue(Bstr(u"80000001-1234")), S_OK);
  EXPECT_EQ(Written(ref.Get(), "ItemSalesTaxRef"),
            "<ItemSalesTaxRef>\r\n<ListID>80000001-1234</ListID>\r\n<FullName>Tax</FullName>\r\n</ItemSalesTaxRef>\r\n");
}

TEST(KVBaseRef, RequiredNeedsListIDOrFullName) {
  auto ref = Reference(kvfc1::kNoLimit, true);
  EXPECT_TRUE(VerifyOf(ref.Get(), false).ok);
  // Asking for the child gives it no value, so the reference still counts as empty.
  Get(ref.Get(), &IKVBaseRef::get_FullName);
  Verdict v = VerifyOf(ref.Get(), true);
  EXPECT_FALSE(v.ok);
  EXPECT_EQ(v.text, "Required object is empty\r\n");
  // One of the two children is enough; FullName remains unset here.
  ASSERT_EQ(Get(ref.Get(), &IKVBaseRef::get_ListID)->SetValue(Bstr(u"1")), S_OK);
  EXPECT_TRUE(VerifyOf(ref.Get(), true).ok);
}

TEST(KVBaseRef, ReadOnlyReferenceIsFilledOnlyByTheReader) {
  auto ref = Reference(5, false);
  IKVIDType* id = nullptr;
  // Nothing has been read yet, so the getter succeeds with a null child. Callers must test the
  // pointer as well as the code.
  EXPECT_EQ(ref->get_ListID(&id), S_OK);
  EXPECT_EQ(id, nullptr);
  kvfc1::SAXParseable* reader = Reader(ref.Get());
  // The name has 16 characters against a maximum of 5. The reader keeps it whole, as the maximum
  // does not apply to received text.
  const std::string_view name = "longer than five", list_id = "80000001";
  reader->HandleElement(kvfc1::tag::FullName, &name);
  reader->HandleElement(kvfc1::tag::ListID, &list_id);
  // What was read counts before anyone has asked for it.
  EXPECT_TRUE(VerifyOf(ref.Get(), true).ok);
  Bstr value;
  Get(ref.Get(), &IKVBaseRef::get_FullName)->GetValue(value.Out());
  EXPECT_EQ(value.Utf8(), name);
  EXPECT_EQ(Message([&] { reader->HandleElement(kvfc1::tag::Name, &name); }),
            "class KVBaseRef got unexpected tag id " + Num(kvfc1::tag::Name) + " (Name) with value longer than five.");
  // FullName is accepted as a value but not as an aggregate, so the same tag that was read above
  // is refused here.
  EXPECT_EQ(Message([&] { reader->HandleAggregate(kvfc1::tag::FullName); }),
            "class KVBaseRef got unexpected agg tag id " + Num(kvfc1::tag::FullName) + " (FullName).");
}

TEST(KVBaseRef, LateBoundGettersHaveIdentifiers4And5) {
  auto ref = Reference(kvfc1::kNoLimit, true);
  kvcom::Variant result;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  // The result is the child object and not its text; a late-bound client has to read the value
  // from that object.
  ASSERT_EQ(ref->Invoke(5, GUID_NULL, 0x409, DISPATCH_PROPERTYGET, &none, result.Get(), nullptr, nullptr), S_OK);
  ASSERT_EQ(result->vt, VT_DISPATCH);
  ComPtr<IKVStringType> full;
  EXPECT_EQ(result->pdispVal->QueryInterface(kvcom::IidOf<IKVStringType>(), reinterpret_cast<void**>(full.GetAddressOf())),
            S_OK);
  kvcom::Variant id;
  ASSERT_EQ(ref->Invoke(4, GUID_NULL, 0x409, DISPATCH_PROPERTYGET, &none, id.Get(), nullptr, nullptr), S_OK);
  EXPECT_EQ(id->vt, VT_DISPATCH);
}

ComPtr<IKVBaseRefList> ReferenceList(int full_name_max, bool writable) {
  IKVBaseRefList* raw = nullptr;
  EXPECT_EQ(kvfc1::CKVBaseRefList::Create(&raw, full_name_max, writable), S_OK);
  return kvcom::Adopt(raw);
}

TEST(KVBaseRefList, AppendGivesReferencesWithTheListsMaximum) {
  auto list = ReferenceList(31, true);
  EXPECT_EQ(TypeName(list.Get()), "KVBaseRefList");
  ComPtr<IKVBaseRef> ref;
  ASSERT_EQ(list->Append(ref.GetAddressOf()), S_OK);
  auto full = Get(ref.Get(), &IKVBaseRef::get_FullName);
  // The maximum of 31 given to the list reaches the references it makes, so 32 characters are
  // refused.
  EXPECT_EQ(full->SetValue(Bstr(std::u16string(32, u'x'))), kvfc1::KV_E_TOO_LONG);
  // Succeeds without adding anything: index 0 still gives the same reference and index 1 is out of
  // range.
  EXPECT_EQ(list->Reserved(42), S_OK);
  ComPtr<IKVBaseRef> same;
  EXPECT_EQ(list->GetAt(0, same.GetAddressOf()), S_OK);
  EXPECT_EQ(same, ref);
  EXPECT_EQ(list->GetAt(1, same.GetAddressOf()), kvfc1::KV_E_OUT_OF_RANGE);

  auto read_only = ReferenceList(31, false);
  IKVBaseRef* none = reinterpret_cast<IKVBaseRef*>(&list);
  EXPECT_EQ(read_only->Append(&none), S_OK);
  EXPECT_EQ(none, nullptr);
}

TEST(KVBaseRefList, HasDataOnlyThroughAReferenceWithData) {
  auto list = ReferenceList(kvfc1::kNoLimit, true);
  ComPtr<IKVBaseRef> ref;
  list->Append(ref.GetAddressOf());
  Get(ref.Get(), &IKVBaseRef::get_FullName);
  // Having an element is not the same as having data. A reference whose children are unset makes
  // the list look empty to HasData, to verification and to writing, though it still holds one
  // entry.
  EXPECT_FALSE(kvfc1::AsXMLBuildable(list.Get())->HasData());
  Verdict v = VerifyOf(list.Get(), true);
  EXPECT_FALSE(v.ok);
  EXPECT_EQ(v.text, "List is empty \r\n");
  EXPECT_EQ(Written(list.Get(), "ItemSalesTaxRef"), "");
  SetText(Get(ref.Get(), &IKVBaseRef::get_FullName).Get(), u"A");
  ComPtr<IKVBaseRef> empty_ref;
  list->Append(empty_ref.GetAddressOf());
  // One filled reference is enough. The empty one beside it is neither reported nor written,
  // whereas an empty element makes an address list fail.
  EXPECT_TRUE(VerifyOf(list.Get(), true).ok);
  EXPECT_EQ(Written(list.Get(), "ItemSalesTaxRef"), "<ItemSalesTaxRef>\r\n<FullName>A</FullName>\r\n</ItemSalesTaxRef>\r\n");
}

TEST(KVBaseRefList, ReadingAppendsAReferencePerElement) {
  auto list = ReferenceList(3, false);
  kvfc1::SAXParseable* reader = Reader(list.Get());
  const std::string_view name = "not limited when read";
  // HandleAggregate appends a new reference and returns it as the reader for the content, so the
  // next call fills that entry. The list keeps it, and nothing is released here.
  reader->HandleAggregate(kvfc1::tag::ItemSalesTaxRef)->HandleElement(kvfc1::tag::FullName, &name);
  // Receives no content but is still appended, hence the count of 2.
  reader->HandleAggregate(kvfc1::tag::ItemSalesTaxRef);
  LONG count = 0;
  list->Count(&count);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(Message([&] { reader->HandleElement(9, nullptr); }),
            "CKVBaseRefList::HandleElement unexpected tag = 9 with value Unknown value.");
  EXPECT_EQ(Message([&] { reader->HandleAttribute(9, &name); }), "unexpected tag = 9 with value not limited when read.");
}

TEST(CoreDispatch, TablesDescribeTheInterfacesForTheTypeLibrary) {
  const auto tables = kvfc1::CoreDispInterfaces();
  // Fatal because tables[0] and its first member are read next.
  ASSERT_EQ(tables.size(), 5u);
  EXPECT_STREQ(tables[0]->name, "IKVBase");
  EXPECT_STREQ(tables[0]->members[0].help, "property Type");
  EXPECT_EQ(tables[0]->members[0].id, 1);
  for (const kvcom::DispInterface* table : tables.subspan(1)) {
    // Compares addresses: the other tables must point to this very base table, not to an equal
    // copy.
    EXPECT_EQ(table->base, tables[0]) << table->name;
    // Identifiers follow the position in the table, starting at 4: the first member has 4, the
    // second 5. Inserting a member in the middle would renumber those after it.
    for (std::uint16_t i = 0; i < table->member_count; ++i)
      EXPECT_EQ(table->members[i].id, 4 + i) << table->name << " " << table->members[i].name;
  }
}

}  // namespace
