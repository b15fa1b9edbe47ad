#include "text/utf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kvtext::DecodeUtf16;
using kvtext::DecodeUtf8;
using kvtext::TruncateUtf16;
using kvtext::TruncateUtf8;
using kvtext::Utf16Length;
using kvtext::Utf16ToUtf8;
using kvtext::Utf8ToUtf16;

struct RoundTripCase {
  std::string utf8;
  std::u16string utf16;
};

// Well-formed text converts both ways without loss, including the boundaries of every
// sequence length and characters outside the basic plane (surrogate pairs).
TEST(Utf, WellFormedTextRoundTrips) {
  const std::vector<RoundTripCase> cases = {
      {"", u""},
      {"plain ASCII 0123", u"plain ASCII 0123"},
      {"Caf\xC3\xA9:Patio", u"Caf\u00E9:Patio"},
      {"\xE2\x82\xAC 5", u"\u20AC 5"},
      {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
      {"a\xF0\x9F\x98\x80" "b\xF0\x9F\x91\x8D", u"a\xD83D\xDE00" u"b\xD83D\xDC4D"},
      {std::string("\0x", 2), std::u16string(u"\0x", 2)},
      {"\x7F", u"\x007F"},
      {"\xC2\x80", u"\x0080"},
      {"\xDF\xBF", u"\x07FF"},
      {"\xE0\xA0\x80", u"\x0800"},
      {"\xED\x9F\xBF", u"\xD7FF"},
      {"\xEE\x80\x80", u"\xE000"},
      {"\xEF\xBF\xBF", u"\xFFFF"},
      {"\xF0\x90\x80\x80", u"\xD800\xDC00"},
      {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
    EXPECT_EQ(Utf16Length(c.utf8), c.utf16.size());
  }
}

// A byte that is not part of a well-formed sequence is the Latin-1 character of that byte;
// the bytes after it are read afresh, so a valid character right behind is not swallowed.
TEST(Utf, InvalidBytesBecomeLatin1Characters) {
  const std::vector<RoundTripCase> cases = {
      {"\xE9", u"\u00E9"},
      {"Caf\xE9:Patio", u"Caf\u00E9:Patio"},
      {"\xE9t\xE9", u"\u00E9t\u00E9"},
      // stray continuation bytes
      {"\x80", u"\u0080"},
      {"a\xBF" "b", u"a\u00BF" u"b"},
      // truncated sequences, at the end and before other characters
      {"\xC3", u"\u00C3"},
      {"\xE2\x82", u"\u00E2\u0082"},
      {"\xE2\x82" "A", u"\u00E2\u0082" u"A"},
      {"\xF0\x9F\x98", u"\u00F0\u009F\u0098"},
      {"\xE2\x28\xA1", u"\u00E2(\u00A1"},
      {"\xC3\xC3\xA9", u"\u00C3\u00E9"},
      // overlong encodings
      {"\xC0\x80", u"\u00C0\u0080"},
      {"\xC1\xBF", u"\u00C1\u00BF"},
      {"\xE0\x80\xAF", u"\u00E0\u0080\u00AF"},
      {"\xE0\x9F\xBF", u"\u00E0\u009F\u00BF"},
      {"\xF0\x80\x80\x80", u"\u00F0\u0080\u0080\u0080"},
      {"\xF0\x8F\xBF\xBF", u"\u00F0\u008F\u00BF\u00BF"},
      // encoded surrogates
      {"\xED\xA0\x80", u"\u00ED\u00A0\u0080"},
      {"\xED\xBF\xBF", u"\u00ED\u00BF\u00BF"},
      // above U+10FFFF and bytes that never occur
      {"\xF4\x90\x80\x80", u"\u00F4\u0090\u0080\u0080"},
      {"\xF5\x80\x80\x80", u"\u00F5\u0080\u0080\u0080"},
      {"\xFE\xFF", u"\u00FE\u00FF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.utf8));
    const std::u16string got = Utf8ToUtf16(c.utf8);
    EXPECT_EQ(got, c.utf16);
    EXPECT_EQ(Utf16Length(c.utf8), c.utf16.size());
    // Back to UTF-8 the Latin-1 characters are now well formed and stay as they are.
    EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(got)), got);
  }
}

TEST(Utf, LoneSurrogatesBecomeReplacementCharacter) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::vector<RoundTripCase> cases = {
      {fffd, std::u16string(1, u'\xD800')},
      {fffd, std::u16string(1, u'\xDC00')},
      {"a" + fffd + "b", u"a\xDC00" u"b"},
      {"a" + fffd + "b", u"a\xDBFF" u"b"},
      {"x" + fffd, u"x\xD83D"},
      {fffd + fffd, u"\xDE00\xD83D"},  // pair in the wrong order
      {fffd + "\xF0\x9F\x98\x80", u"\xD83D\xD83D\xDE00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
  }
}

TEST(Utf, DecodersAdvanceByWholeCharacters) {
  const std::string utf8 = "A\xE9\xE2\x82\xAC\xF0\x9F\x98\x80";
  std::size_t pos = 0;
  const std::vector<std::pair<char32_t, std::size_t>> steps8 = {
      {U'A', 1}, {0xE9, 2}, {0x20AC, 5}, {0x1F600, 9}};
  for (const auto& [cp, end] : steps8) {
    EXPECT_EQ(DecodeUtf8(utf8, pos), cp);
    EXPECT_EQ(pos, end);
  }

  const std::u16string utf16 = u"A\xD83D\xDE00\xDC00\xD800";
  pos = 0;
  const std::vector<std::pair<char32_t, std::size_t>> steps16 = {
      {U'A', 1}, {0x1F600, 3}, {kvtext::kReplacementChar, 4}, {kvtext::kReplacementChar, 5}};
  for (const auto& [cp, end] : steps16) {
    EXPECT_EQ(DecodeUtf16(utf16, pos), cp);
    EXPECT_EQ(pos, end);
  }
}

TEST(Utf, EncodersReplaceValuesThatAreNotCharacters) {
  for (char32_t bad : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}, char32_t{0xFFFFFFFF}}) {
    std::string s8;
    std::u16string s16;
    kvtext::AppendUtf8(bad, s8);
    kvtext::AppendUtf16(bad, s16);
    EXPECT_EQ(s8, "\xEF\xBF\xBD");
    EXPECT_EQ(s16, u"\xFFFD");
  }
}

TEST(Utf, AppendFormsKeepWhatIsAlreadyThere) {
  std::u16string u16 = u"x";
  kvtext::AppendUtf8ToUtf16("\xC3\xA9", u16);
  EXPECT_EQ(u16, u"x\u00E9");
  std::string u8 = "x";
  kvtext::AppendUtf16ToUtf8(u"\u00E9", u8);
  EXPECT_EQ(u8, "x\xC3\xA9");
}

// The converters take ASCII in blocks; every kind of character must be found wherever it sits
// in a block, and text after it read afresh. The reference is built character by character.
TEST(Utf, BlockConvertersFindEveryCharacterAtEveryOffset) {
  const std::string inserts[] = {
      "\xC3\xA9",          // two bytes
      "\xE2\x82\xAC",      // three bytes
      "\xF0\x9F\x98\x80",  // four bytes: a surrogate pair
      "\xE9",              // not UTF-8: Latin-1
      "\xE2\x82",          // truncated
      "\xC3\xA9\xC3",      // a valid character, then a truncated one
      std::string("\0", 1),
      "\x7F",
  };
  for (const std::string& insert : inserts) {
    for (std::size_t at = 0; at <= 40; ++at) {
      const std::string utf8 = std::string(at, 'a') + insert + std::string(37, 'z') + insert;
      SCOPED_TRACE(testing::Message() << "insert " << testing::PrintToString(insert) << " at " << at);
      std::u16string expected;
      for (std::size_t pos = 0; pos < utf8.size();) kvtext::AppendUtf16(DecodeUtf8(utf8, pos), expected);
      EXPECT_EQ(Utf8ToUtf16(utf8), expected);
      EXPECT_EQ(Utf16Length(utf8), expected.size());
      std::u16string buffer(utf8.size() + 1, u'#');
      EXPECT_EQ(kvtext::ConvertUtf8ToUtf16(utf8, buffer.data()), buffer.data() + expected.size());
      EXPECT_EQ(buffer.substr(0, expected.size()), expected);
      EXPECT_EQ(buffer.back(), u'#') << "written past the room the byte count gives";

      std::string back;
      for (std::size_t pos = 0; pos < expected.size();) kvtext::AppendUtf8(DecodeUtf16(expected, pos), back);
      EXPECT_EQ(Utf16ToUtf8(expected), back);
    }
  }
}

TEST(Utf, BlockConvertersReplaceLoneSurrogatesAtEveryOffset) {
  for (const std::u16string insert : {u"\xD800", u"\xDC00", u"\xDBFF" u"a", u"\x00E9\x0800\xFFFF"}) {
    for (std::size_t at = 0; at <= 40; ++at) {
      const std::u16string utf16 = std::u16string(at, u'a') + insert + std::u16string(21, u'z');
      std::string expected(at, 'a');
      for (std::size_t pos = 0; pos < insert.size();) kvtext::AppendUtf8(DecodeUtf16(insert, pos), expected);
      expected += std::string(21, 'z');
      EXPECT_EQ(Utf16ToUtf8(utf16), expected) << "at " << at;
    }
  }
}

TEST(Utf, TruncateUtf16NeverSplitsAPair) {
  const std::u16string text = u"ab\xD83D\xDE00" u"c";  // a b 😀 c: five units
  struct Case {
    std::size_t max;
    std::u16string expected;
  };
  const std::vector<Case> cases = {
      {0, u""},
      {2, u"ab"},
      {3, u"ab"},  // would end between the halves of the pair
      {4, u"ab\xD83D\xDE00"},
      {5, text},
      {100, text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max);
    EXPECT_EQ(TruncateUtf16(text, c.max), c.expected);
  }
  // A lone high surrogate is not a pair and may end the cut.
  EXPECT_EQ(TruncateUtf16(u"a\xD800" u"b", 2), std::u16string(u"a\xD800"));
}

TEST(Utf, TruncateUtf8CountsUtf16UnitsAndKeepsOriginalBytes) {
  const std::string text = "Caf\xC3\xA9\xF0\x9F\x98\x80x";  // C a f é 😀 x: 7 units
  struct Case {
    std::size_t max;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {0, ""},
      {3, "Caf"},
      {4, "Caf\xC3\xA9"},
      {5, "Caf\xC3\xA9"},  // 😀 needs two units
      {6, "Caf\xC3\xA9\xF0\x9F\x98\x80"},
      {7, text},
      {8, text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max);
    EXPECT_EQ(TruncateUtf8(text, c.max), c.expected);
  }
  // Invalid bytes are one unit each and come back unchanged.
  EXPECT_EQ(TruncateUtf8("\xE9\xE9\xE9", 2), "\xE9\xE9");
  EXPECT_EQ(TruncateUtf8("\xE2\x82" "A", 2), "\xE2\x82");
}

TEST(Utf, AsciiCaseFoldingLeavesOtherCharactersAlone) {
  EXPECT_TRUE(kvtext::EqualsIgnoreAsciiCase("Settings", "sETTINGS"));
  EXPECT_TRUE(kvtext::EqualsIgnoreAsciiCase(u"Settings", u"sETTINGS"));
  EXPECT_FALSE(kvtext::EqualsIgnoreAsciiCase("Setting", "Settings"));
  EXPECT_FALSE(kvtext::EqualsIgnoreAsciiCase("[", "{"));  // 0x5B and 0x7B differ by 0x20 too
  EXPECT_FALSE(kvtext::EqualsIgnoreAsciiCase("Caf\xC3\x89", "Caf\xC3\xA9"));
  EXPECT_FALSE(kvtext::EqualsIgnoreAsciiCase(u"Caf\u00C9", u"Caf\u00E9"));
  EXPECT_EQ(kvtext::AsciiLower('I'), 'i');
  EXPECT_EQ(kvtext::AsciiLower(u'\u0130'), u'\u0130');
  EXPECT_EQ(kvtext::Widen("Key 1"), u"Key 1");
}

}  // namespace
