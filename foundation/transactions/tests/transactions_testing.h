// Helpers of the transaction-family tests, beside those of the list tests: references by full
// name, the alternative an OR choice reports, and typed lists filled and walked.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "com/errorinfo.h"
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

/// The TxnID of a record read from an answer.
template <class Record>
std::string IdOf(Record* record) {
  kvcom::Bstr id;
  EXPECT_EQ(kvfc1_lists_test::Get(record, &Record::get_TxnID)->GetValue(id.Out()), S_OK);
  return id.Utf8();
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

/// An Append method of the message set, with its out parameter taken as IKVBase.
using AppendAs = std::function<HRESULT(IMsgSetRequest*, IKVBase**)>;

/// A request kind that came with kvXML 1.1 (`rq`, "ListDelRq"): at 1.0 its Append method
/// refuses with 0x8004030B and the version text, leaves its out parameter and appends nothing,
/// so the next request takes the number the refused one would have had; at 1.1 and 2.0 it
/// appends an object of the request's class with the next requestID.
inline void ExpectCameWithVersion11(const std::string& rq, const AppendAs& append) {
  struct Case {
    SHORT major, minor;
    HRESULT expected;
  };
  for (const Case& c : {Case{1, 0, kvfc1::KV_E_NOT_IN_VERSION}, Case{1, 1, S_OK}, Case{2, 0, S_OK}}) {
    SCOPED_TRACE(rq + " at " + std::to_string(c.major) + "." + std::to_string(c.minor));
    auto set = kvfc1_lists_test::NewSet(c.major, c.minor);
    kvcom::ComPtr<IInvoiceQuery> before;
    ASSERT_EQ(set->AppendInvoiceQueryRq(before.GetAddressOf()), S_OK);
    SetErrorInfo(0, nullptr);
    IKVBase* const untouched = reinterpret_cast<IKVBase*>(&set);
    IKVBase* made = untouched;
    EXPECT_EQ(append(set.Get(), &made), c.expected);
    kvcom::ComPtr<IInvoiceQuery> after;
    ASSERT_EQ(set->AppendInvoiceQueryRq(after.GetAddressOf()), S_OK);
    const std::string lines = kvfc1_lists_test::RequestLines(set.Get());
    if (FAILED(c.expected)) {
      EXPECT_EQ(made, untouched);
      EXPECT_EQ(kvcom::TakeErrorDescription(), u"This request is not supported in the specified kvXML version.");
      EXPECT_EQ(lines, "<InvoiceQueryRq requestID = \"0\">\r\n</InvoiceQueryRq>\r\n"
                       "<InvoiceQueryRq requestID = \"1\">\r\n</InvoiceQueryRq>\r\n");
      continue;
    }
    ASSERT_NE(made, untouched);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(kvfc1_lists_test::TypeOfObject(made).name, rq.substr(0, rq.size() - 2));
    made->Release();
    EXPECT_NE(lines.find("<" + rq + " requestID = \"1\""), std::string::npos) << lines;
    EXPECT_NE(lines.find("<InvoiceQueryRq requestID = \"2\">"), std::string::npos) << lines;
  }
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
