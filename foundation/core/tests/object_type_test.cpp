// The object-type descriptor.
#include <gtest/gtest.h>

#include "kvfc1/object_type.h"
#include "kvfc1/values.h"
#include "value_testing.h"

using kvcom::ComPtr;
using kvfc1_test::Utf8Of;

namespace {

// The number is pinned as the literal 103, so renumbering the enum fails here even though Create
// and GetValue would still agree with each other.
TEST(ObjectType, ValueAndNameAtEveryCall) {
  ComPtr<IObjectType> type;
  ASSERT_EQ(kvfc1::CObjectType::Create(type.GetAddressOf(), otKVBaseRef, u"KVBaseRef"), S_OK);
  SHORT value = 0;
  EXPECT_EQ(type->GetValue(&value), S_OK);
  EXPECT_EQ(value, 103);
  BSTR first = nullptr, second = nullptr;
  ASSERT_EQ(type->GetAsString(&first), S_OK);
  // Both strings are held at once. Had the first been freed before the second call, the allocator
  // could hand out the same address again and the pointer comparison would fail without cause.
  ASSERT_EQ(type->GetAsString(&second), S_OK);
  EXPECT_NE(first, second);  // a new string each time, owned by the caller
  EXPECT_EQ(kvcom::BstrView(first), u"KVBaseRef");
  EXPECT_EQ(kvcom::BstrView(second), u"KVBaseRef");
  SysFreeString(first);
  SysFreeString(second);
  EXPECT_EQ(type->GetAsString(nullptr), S_OK);  // a null out is no error
}

TEST(ObjectType, ResponseTypeAnswersTheSameMembers) {
  ComPtr<IResponseType> response;
  ASSERT_EQ(kvfc1::CObjectType::CreateResponseType(response.GetAddressOf(), 12, "CustomerQueryRs"), S_OK);
  ComPtr<IObjectType> as_object;
  ASSERT_EQ(response.As(&as_object), S_OK);
  SHORT a = 0, b = 0;
  EXPECT_EQ(response->GetValue(&a), S_OK);
  EXPECT_EQ(as_object->GetValue(&b), S_OK);
  EXPECT_EQ(a, 12);
  EXPECT_EQ(b, 12);
  EXPECT_EQ(Utf8Of([&](BSTR* out) { return as_object->GetAsString(out); }), "CustomerQueryRs");

  ComPtr<IObjectType> plain;
  // The accented letter is two bytes of UTF-8. Reading them as two Latin-1 characters would make
  // the text longer on its way back, so equality shows a proper round trip through the BSTR.
  ASSERT_EQ(kvfc1::CObjectType::Create(plain.GetAddressOf(), otNA, "Caf\xC3\xA9"), S_OK);
  EXPECT_EQ(Utf8Of([&](BSTR* out) { return plain->GetAsString(out); }), "Caf\xC3\xA9");
  ComPtr<IResponseType> also;
  // An object made through plain Create also answers IResponseType, so a successful query does not
  // tell which creator made it.
  EXPECT_EQ(plain.As(&also), S_OK);
  EXPECT_EQ(kvfc1::AsBasicProperty(plain.Get()), nullptr);
}

TEST(ObjectType, CreatorArguments) {
  EXPECT_EQ(kvfc1::CObjectType::Create(nullptr, 1, u"x"), E_POINTER);
  // The out pointer starts as junk to show that Create overwrites it without releasing what it
  // held.
  IObjectType* out = reinterpret_cast<IObjectType*>(0x1);
  ASSERT_EQ(kvfc1::CObjectType::Create(&out, otBSTRList, std::u16string_view()), S_OK);
  // A default string_view has a null data pointer as well as length zero, and it must come out as
  // an empty name.
  EXPECT_EQ(Utf8Of([&](BSTR* s) { return out->GetAsString(s); }), "");
  // The raw pointer makes the count visible: zero means Create handed over exactly one reference
  // and GetAsString kept none.
  EXPECT_EQ(out->Release(), 0u);
  const auto fixed = kvfc1::FixedObjectTypeValues();
  // This has to be an ASSERT, because front() and back() below are undefined on an empty table.
  ASSERT_EQ(fixed.size(), 6u);
  EXPECT_STREQ(fixed.front().name, "otNA");
  EXPECT_EQ(fixed.front().value, -1);
  EXPECT_EQ(fixed.back().value, 466);
}

}  // namespace
