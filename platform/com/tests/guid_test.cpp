/*
 * Checks GUIDs as text in both directions, through the kvcom helpers and the Windows-style
 * functions, then identifiers derived from names. The derived ones are compared with fixed
 * results, because both sides of an interface must compute the same value from the same name.
 */
#include <gtest/gtest.h>

#include "com/guid.h"

TEST(Guid, TextFormRoundTrips) {
  const GUID g{0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
  EXPECT_EQ(kvcom::GuidToString(g), "{1CF2B120-547D-101B-8E65-08002B2BD119}");
  EXPECT_EQ(kvcom::GuidFromString("{1cf2b120-547d-101b-8e65-08002b2bd119}"), g);
  EXPECT_EQ(kvcom::GuidFromString("1CF2B120-547D-101B-8E65-08002B2BD119"), g);
  // The text takes 32 digits, 4 hyphens, 2 braces and a terminator: 39 units. The returned count
  // includes the terminator, and with room for 38 the result is 0, not a cut text.
  OLECHAR buf[39];
  EXPECT_EQ(StringFromGUID2(g, buf, 39), 39);
  IID back{};
  EXPECT_EQ(IIDFromString(buf, &back), S_OK);
  EXPECT_EQ(back, g);
  EXPECT_EQ(StringFromGUID2(g, buf, 38), 0) << "too small a buffer";
}

TEST(Guid, MalformedTextIsRefused) {
  for (const char* bad : {"", "{}", "{1CF2B120-547D-101B-8E65-08002B2BD11}", "{1CF2B120-547D-101B-8E65-08002B2BD1199}",
                          "{1CF2B120_547D-101B-8E65-08002B2BD119}", "{1CF2B12G-547D-101B-8E65-08002B2BD119}",
                          "(1CF2B120-547D-101B-8E65-08002B2BD119)"})
    EXPECT_FALSE(kvcom::GuidFromString(bad).has_value()) << bad;
  IID out{};
  EXPECT_EQ(IIDFromString(u"not a guid", &out), CO_E_CLASSSTRING);
}

TEST(Guid, NameBasedIdentifiersAreVersion5) {
  // The standard example: the DNS namespace and "python.org".
  const GUID dns{0x6ba7b810, 0x9dad, 0x11d1, {0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8}};
  EXPECT_EQ(kvcom::GuidToString(kvcom::NameBasedGuid(dns, "python.org")), "{886313E1-3B8A-5372-9B90-0C9AEE199E5D}");
  // Long names cross SHA-1 block boundaries.
  const std::string long_name(200, 'x');
  const GUID a = kvcom::ProjectGuid(long_name);
  // The version is the top four bits of Data3, and the variant is the top two bits of Data4[0],
  // which must be binary 10.
  EXPECT_EQ(a.Data3 >> 12, 5);
  EXPECT_EQ(a.Data4[0] & 0xC0, 0x80);
  // Stable and distinct.
  static_assert(kvcom::ProjectGuid("iid:IA") == kvcom::ProjectGuid("iid:IA"));
  // These run in the compiler, so the derivation must stay constexpr; the prefix keeps an
  // interface and a class of one name apart.
  static_assert(!(kvcom::ProjectGuid("iid:IA") == kvcom::ProjectGuid("clsid:IA")));
}

TEST(Guid, ProjectNamespaceMatchesTheGenerator) {
  // tools/kvgen derives identifiers with Python's uuid.uuid5 from the same namespace.
  EXPECT_EQ(kvcom::GuidToString(kvcom::kProjectNamespace), "{6F2B1C4E-93D7-5A10-8E41-2C7B05D96A13}");
  // uuid.uuid5(namespace, "iid:ICalculator") in Python:
  EXPECT_EQ(kvcom::GuidToString(kvcom::ProjectGuid("iid:ICalculator")), "{E5BB61BE-8426-5F12-AA47-7A5001D8F505}");
}
