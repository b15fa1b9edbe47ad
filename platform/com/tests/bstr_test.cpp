/*
 * Pins down how length-prefixed BSTR strings behave: null and empty text, lengths in units and
 * bytes, conversion to and from UTF-8, and ownership in the Bstr wrapper. The tests build strings
 * through the C-style Sys functions or the wrapper and compare lengths, terminators and contents.
 * Where ownership matters, the count of live strings is taken first and must be back at that value
 * at the end.
 */
#include <gtest/gtest.h>

#include <string>

#include "com/bstr.h"
#include "text/utf.h"

using kvcom::Bstr;

TEST(Bstr, NullIsTheEmptyString) {
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  EXPECT_TRUE(kvcom::BstrView(nullptr).empty());
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  SysFreeString(nullptr);  // allowed
  EXPECT_EQ(Bstr().Utf8(), "");
}

TEST(Bstr, EmptyIsAllocatedAndTerminated) {
  BSTR b = SysAllocString(u"");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 0u);
  EXPECT_EQ(b[0], u'\0');
  SysFreeString(b);
}

TEST(Bstr, LengthsCountUtf16UnitsAndKeepEmbeddedNulls) {
  // The last two units are a surrogate pair, one character that counts as two, so 5 units make 10
  // bytes, and the null in the middle does not end the text.
  const char16_t data[] = {u'a', u'\0', u'b', 0xD83D, 0xDE00};
  BSTR b = SysAllocStringLen(data, 5);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 5u);
  EXPECT_EQ(SysStringByteLen(b), 10u);
  EXPECT_EQ(kvcom::BstrView(b), std::u16string_view(data, 5));
  EXPECT_EQ(b[5], u'\0') << "terminated after the last character";
  SysFreeString(b);
}

TEST(Bstr, ByteLengthMayBeOdd) {
  BSTR b = SysAllocStringByteLen("abc", 3);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringByteLen(b), 3u);
  // 3 bytes hold 1 whole unit; the odd byte is left out of the unit count.
  EXPECT_EQ(SysStringLen(b), 1u);
  SysFreeString(b);
}

TEST(Bstr, UninitialisedAllocationHasTheLength) {
  BSTR b = SysAllocStringLen(nullptr, 4);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 4u);
  SysFreeString(b);
}

TEST(Bstr, LiveCountFollowsAllocationsAndFrees) {
  const long before = kvcom::LiveBstrCount();
  BSTR a = SysAllocString(u"x");
  BSTR b = SysAllocString(u"y");
  EXPECT_EQ(kvcom::LiveBstrCount(), before + 2);
  EXPECT_TRUE(SysReAllocString(&a, u"longer text"));
  // Reallocation replaces one string with another, so the count stays at two above the start.
  EXPECT_EQ(kvcom::LiveBstrCount(), before + 2);
  EXPECT_EQ(kvcom::BstrView(a), u"longer text");
  SysFreeString(a);
  SysFreeString(b);
  EXPECT_EQ(kvcom::LiveBstrCount(), before);
}

TEST(Bstr, Utf8ConversionsKeepNonAsciiText) {
  Bstr b = Bstr::FromUtf8("Caf\xC3\xA9:Patio \xF0\x9F\x98\x80");
  EXPECT_EQ(b.Length(), 13u) << "é is one unit, the emoji two";
  EXPECT_EQ(b.Utf8(), "Caf\xC3\xA9:Patio \xF0\x9F\x98\x80");
}

// Plain UTF-16 text has no length prefix: its conversion reads the view it is given, long or
// short, and agrees with the BSTR one on the same characters.
TEST(Bstr, PlainUtf16TextConvertsWithoutAPrefix) {
  struct Case {
    std::u16string text;
    std::string utf8;
  } cases[] = {{u"", ""},
               {u"Adams", "Adams"},
               {u"Caf\u00E9 \U0001F600", "Caf\xC3\xA9 \xF0\x9F\x98\x80"},
               {std::u16string(300, u'x') + u"\u00E9", std::string(300, 'x') + "\xC3\xA9"},
               {u"a\xD800z", "a\xEF\xBF\xBDz"}};
  for (const Case& c : cases) {
    EXPECT_EQ(kvcom::Utf16ToUtf8(c.text), c.utf8);
    // The pointer form stops at the first null, which suits these cases; the text with an embedded
    // null below goes through the form that knows its length.
    EXPECT_EQ(kvcom::Utf16ToUtf8(c.text.c_str()), c.utf8);
    EXPECT_EQ(kvcom::BstrToUtf8(Bstr(c.text)), c.utf8);
  }
  const std::u16string with_null(u"a\0b", 3);
  EXPECT_EQ(kvcom::Utf16ToUtf8(with_null), std::string("a\0b", 3));
}

// A BSTR from UTF-8 is made for one unit per byte and cut to what the text became: the
// length, the terminator and the characters must all agree afterwards.
TEST(Bstr, FromUtf8HasTheExactLengthAndTerminator) {
  const std::string ascii(1000, 'a');
  // 300 letters, then 1 + 1 + 2 units: 304 units from 309 bytes, so the string is cut by 5.
  const std::string accented = std::string(300, 'a') + "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  struct Case {
    std::string utf8;
    std::size_t units;
  } cases[] = {{"", 0}, {ascii, 1000}, {accented, 304}, {"\xE9t\xE9", 3}};
  const long before = kvcom::LiveBstrCount();
  for (const Case& c : cases) {
    Bstr b = Bstr::FromUtf8(c.utf8);
    ASSERT_NE(b.Get(), nullptr);
    EXPECT_EQ(b.Length(), c.units);
    EXPECT_EQ(b.Get()[c.units], u'\0');
    // Scanning for the first null must reach the stored length, so no null may stand inside the
    // text.
    EXPECT_EQ(std::char_traits<char16_t>::length(b.Get()), c.units);
    EXPECT_EQ(b.View(), kvtext::Utf8ToUtf16(c.utf8));
  }
  EXPECT_EQ(kvcom::LiveBstrCount(), before);
}

TEST(Bstr, WrapperOwnsCopiesAndHandsOut) {
  const long before = kvcom::LiveBstrCount();
  {
    Bstr a(u"one");
    Bstr b = a;
    EXPECT_NE(a.Get(), b.Get());
    EXPECT_EQ(b, u"one");
    Bstr c = std::move(a);
    EXPECT_EQ(a.Get(), nullptr);
    BSTR out = c.Copy();
    EXPECT_EQ(kvcom::BstrView(out), u"one");
    SysFreeString(out);
    // Detach gives up ownership and Adopt takes it, so raw is freed once, through d, and no copy
    // is made.
    BSTR raw = c.Detach();
    Bstr d = Bstr::Adopt(raw);
    EXPECT_EQ(d, u"one");
    *d.Out() = SysAllocString(u"replaced");  // Out() frees what was held
    EXPECT_EQ(d, u"replaced");
  }
  EXPECT_EQ(kvcom::LiveBstrCount(), before);
}
