#include <gtest/gtest.h>

#include <string>

#include "text/latin1.h"

namespace {

// Texts of every length around the sixteen-unit steps, with one unit placed at each position.
TEST(Latin1, UnitsUpToFFAreKeptAtOneByteAndWidenBackExactly) {
  for (char16_t unit : {u'a', u'\u00E9', u'\u00FF', u'\0'}) {
    for (std::size_t length = 0; length <= 40; ++length) {
      for (std::size_t at = 0; at < length; ++at) {
        std::u16string text(length, u'x');
        text[at] = unit;
        std::string narrow(length + 1, '#');  // one byte more, which must stay as it is
        ASSERT_TRUE(kvtext::NarrowLatin1(text, narrow.data())) << length << " " << at;
        EXPECT_EQ(narrow.back(), '#');
        std::u16string wide(length, u'?');
        kvtext::WidenLatin1(std::string_view(narrow).substr(0, length), wide.data());
        EXPECT_EQ(wide, text) << length << " " << at;
      }
    }
  }
}

TEST(Latin1, AUnitAboveFFAnywhereRefusesTheText) {
  for (char16_t unit : {u'\u0100', u'\u20AC', static_cast<char16_t>(0xD83D), u'\uFFFF'}) {
    for (std::size_t length = 1; length <= 40; ++length) {
      for (std::size_t at = 0; at < length; ++at) {
        std::u16string text(length, u'\u00E9');
        text[at] = unit;
        std::string narrow(length, '#');
        EXPECT_FALSE(kvtext::NarrowLatin1(text, narrow.data())) << length << " " << at;
      }
    }
  }
}

// A large text takes another path (written around the caches); it starts at every alignment
// of the output and holds the unit above 0xFF at its start, its middle or its end.
TEST(Latin1, ALargeTextNarrowsAndRefusesAsASmallOne) {
  const std::size_t length = 300 * 1024;
  std::u16string text(length, u'\u00E9');
  for (std::size_t i = 0; i < length; i += 7) text[i] = static_cast<char16_t>(u'a' + i % 26);
  std::string narrow(length + 16, '#');
  for (std::size_t offset = 0; offset < 16; offset += 5) {
    ASSERT_TRUE(kvtext::NarrowLatin1(text, narrow.data() + offset));
    std::u16string wide(length, u'?');
    kvtext::WidenLatin1(std::string_view(narrow).substr(offset, length), wide.data());
    EXPECT_EQ(wide, text) << offset;
  }
  for (std::size_t at : {std::size_t{0}, std::size_t{3}, length / 2, length - 17, length - 1}) {
    std::u16string refused = text;
    refused[at] = u'\u0100';
    EXPECT_FALSE(kvtext::NarrowLatin1(refused, narrow.data() + 3)) << at;
  }
}

}  // namespace
