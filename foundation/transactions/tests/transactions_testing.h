// Helpers of the transaction-family tests, beside those of the list tests: references by full
// name, the alternative an OR choice reports, and typed lists filled and walked.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "kvfc1/errors.h"
#include "lists_testing.h"

namespace kvfc1_transactions_test {

/// Sets a reference's FullName.
inline void SetRef(IKVBaseRef* ref, std::u16string_view name) {
  kvfc1_lists_test::SetText(kvfc1_lists_test::Get(ref, &IKVBaseRef::get_FullName).Get(), name);
}

/// What an OR choice's ortype reports (-2 when the call fails).
template <class E, class I>
E OrTypeOf(I* choice) {
  E which = static_cast<E>(-2);
  EXPECT_EQ(choice->get_ortype(&which), S_OK);
  return which;
}

/// A text of `n` characters, for limit cases.
inline kvcom::Variant Chars(std::size_t n) { return kvcom::Variant::Str(std::u16string(n, u'x')); }

/// Makes a new writable object of class C with `context`, late-bound, for ExpectLimits.
template <class C, class I>
std::function<kvcom::ComPtr<IDispatch>()> MakerOf(kvfc1::VersionContext context) {
  return [context] { return kvcom::ComPtr<IDispatch>(kvfc1_lists_test::Make<C, I>(true, context).Get()); };
}

/// A version-gated getter: on success the child (made when missing); on failure null, with
/// the check that the out parameter was left as it was. `hr` receives the getter's result.
template <class Object, class I>
kvcom::ComPtr<I> GatedGet(Object* object, HRESULT (Object::*getter)(I**), HRESULT* hr) {
  int marker = 0;
  I* const untouched = reinterpret_cast<I*>(&marker);
  I* raw = untouched;
  *hr = (object->*getter)(&raw);
  if (FAILED(*hr)) {
    EXPECT_EQ(raw, untouched) << "a refusing getter writes no out parameter";
    return {};
  }
  return kvcom::Adopt(raw);
}

/// What reading `record` as the content of a `response` element reports: the parsing error's
/// text, or "<parsed>" when the document is read.
inline std::string ParseFailureOf(std::string_view response, std::string_view record) {
  const kvfc1_lists_test::Parsed p = kvfc1_lists_test::ParseResponses(kvfc1_lists_test::Answer(response, record), 1, 1);
  if (SUCCEEDED(p.hr)) return "<parsed>";
  EXPECT_EQ(p.hr, kvfc1::KV_E_PARSE);
  return p.error;
}

/// The element interface of a typed list, as its Append hands it out.
template <class M>
struct ElementOf;
template <class List, class I>
struct ElementOf<HRESULT (List::*)(I**)> {
  using type = I;
};
template <class List>
using ElementType = typename ElementOf<decltype(&List::Append)>::type;

/// A new element appended to a writable typed list.
template <class List>
kvcom::ComPtr<ElementType<List>> Appended(List* list) {
  ElementType<List>* raw = nullptr;
  EXPECT_EQ(list->Append(&raw), S_OK);
  return kvcom::Adopt(raw);
}

/// A typed list's Count (-1 when there is no list or the call fails).
template <class List>
LONG CountOf(List* list) {
  LONG count = -1;
  if (!list || FAILED(list->Count(&count))) return -1;
  return count;
}

/// The element at `index` of a typed list (null when there is none).
template <class List>
kvcom::ComPtr<ElementType<List>> ElementAt(List* list, LONG index) {
  ElementType<List>* raw = nullptr;
  EXPECT_EQ(list->GetAt(index, &raw), S_OK) << index;
  return kvcom::Adopt(raw);
}

/// Append on a list read from a response: success and no element.
template <class List>
bool AppendsNothing(List* list) {
  ElementType<List>* raw = reinterpret_cast<ElementType<List>*>(list);
  return list && list->Append(&raw) == S_OK && raw == nullptr;
}

}  // namespace kvfc1_transactions_test
