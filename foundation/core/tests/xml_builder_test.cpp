// The kvXML writer and its text functions.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "com/bstr.h"
#include "kvfc1/text.h"
#include "kvfc1/value_text.h"
#include "kvfc1/xml_builder.h"

namespace {

using kvfc1::EscapeXML;
using kvfc1::XMLBuilder;

// Input and output are std::string and not pointers, so a case can contain a NUL.
struct EscapeCase {
  const char* what;
  std::string in;
  std::string out;
};

// A valid UTF-8 sequence becomes one decimal entity: C3 A9 is U+00E9, written as &#233;. Where the
// bytes form no valid sequence, each is taken as a Latin-1 character, so the truncated E2 82 gives
// &#226;&#130;. Overlong forms and encoded surrogates count as invalid too. ASCII control
// characters go through unchanged.
TEST(EscapeXML, WritesMarkupAsEntitiesAndEveryOtherCharacterAsItsCodePoint) {
  // Some literals are split because a hex escape swallows all hex digits after it: "\xAC5" would
  // be a single escape.
  const EscapeCase cases[] = {
      {"plain ASCII", "Mike's Bikes 42", "Mike&apos;s Bikes 42"},
      {"five markup characters", "\"&'<>", "&quot;&amp;&apos;&lt;&gt;"},
      {"an entity-looking text is escaped again", "&lt;", "&amp;lt;"},
      {"e acute in UTF-8", "Caf\xC3\xA9:Patio", "Caf&#233;:Patio"},
      {"three-byte character", "\xE2\x82\xAC" "5", "&#8364;5"},
      {"emoji, four bytes", "\xF0\x9F\x98\x80", "&#128512;"},
      {"lone 0xE9 is Latin-1 e acute", "Caf\xE9", "Caf&#233;"},
      {"0xFF", "\xFF", "&#255;"},
      {"stray continuation byte", "\x80", "&#128;"},
      {"truncated sequence", "\xE2\x82", "&#226;&#130;"},
      {"overlong form", "\xC0\xAF", "&#192;&#175;"},
      {"encoded surrogate", "\xED\xA0\x80", "&#237;&#160;&#128;"},
      {"control characters are copied", "a\tb\nc\rd\x01" "e\x7F", "a\tb\nc\rd\x01" "e\x7F"},
      {"NUL is copied", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeXML(c.in), c.out) << c.what;
    // The appending form must keep what is already in the target and add behind it.
    std::string appended = "x";
    kvfc1::AppendEscapedXML(appended, c.in);
    EXPECT_EQ(appended, "x" + c.out) << c.what;
  }
}

// Plain text is skipped in blocks: a character to escape is found wherever it sits in one.
TEST(EscapeXML, FindsEachCharacterToEscapeAtEveryOffset) {
  // The special character moves from the first to the last place among 41 plain ones, so it meets
  // every position in a block and in the rest after the last full block.
  const std::pair<std::string, std::string> specials[] = {
      {"\"", "&quot;"}, {"&", "&amp;"}, {"'", "&apos;"}, {"<", "&lt;"}, {">", "&gt;"}, {"\xC3\xA9", "&#233;"}};
  for (const auto& [raw, escaped] : specials) {
    for (std::size_t at = 0; at <= 40; ++at) {
      const std::string before(at, 'a'), after(41 - at, 'z');
      EXPECT_EQ(EscapeXML(before + raw + after), before + escaped + after) << raw << " at " << at;
    }
  }
}

// The replacement happens in the conversion to UTF-8, before escaping, so one entity for U+FFFD
// comes out. Surrogate bytes passed to EscapeXML directly would give three.
TEST(EscapeXML, LoneSurrogateOfAClientStringBecomesTheReplacementCharacter) {
  const char16_t units[] = {u'A', 0xD800, u'B'};
  kvcom::Bstr text(std::u16string_view(units, 3));
  EXPECT_EQ(EscapeXML(kvfc1::BSTRToString(text)), "A&#65533;B");
}

// The constructor already writes both header lines, with its two arguments as the version in the
// DOCTYPE.
TEST(XMLBuilder, StartsWithDeclarationAndDoctypeOfItsVersion) {
  XMLBuilder b(1, 1);
  std::string text;
  b.GetText(text);
  EXPECT_EQ(text,
            "<?xml version=\"1.0\" ?>\r\n"
            "<!DOCTYPE KVXML PUBLIC '-//ORVANE//DTD KVXML KVD 1.1//EN' 'http://kvxml.invalid/dtd/kvxml.dtd'>\r\n");
  XMLBuilder b2(12, 0);
  EXPECT_NE(b2.TakeText().find("KVD 12.0//EN"), std::string::npos);
}

// Cuts off the header up to the end of the DOCTYPE line. It is not a mere look at the builder:
// GetText also writes out a pending start tag, so calling this in the middle of a test changes
// what a later CloseEmptyAggregate does.
std::string Body(XMLBuilder& b) {
  std::string text;
  b.GetText(text);
  const std::size_t doctype_end = text.find("'>\r\n");
  return text.substr(doctype_end + 4);
}

// Names are passed both as literals and as std::string, and both must give the same output. An
// element with an empty value shrinks to <Name/>, and a start tag that is still pending when
// closed empty becomes <HostQueryRq .../>.
TEST(XMLBuilder, WritesOneTagPerLine) {
  XMLBuilder b(1, 0);
  b.OpenAggregate("KVXML");
  b.OpenAggregate(std::string("KVXMLMsgsRq"));
  b.WriteAttribute("onError", "stopOnError");
  b.OpenAggregate("CustomerQueryRq");
  b.WriteAttribute(std::string("requestID"), "0");
  b.WriteElement("FullName", "A & B <c>");
  b.WriteElement(std::string("Name"), "");
  b.CloseAggregate("CustomerQueryRq");
  b.OpenAggregate("HostQueryRq");
  b.WriteAttribute("requestID", "1");
  b.CloseEmptyAggregate();
  b.CloseAggregate(std::string("KVXMLMsgsRq"));
  b.CloseAggregate("KVXML");
  EXPECT_EQ(Body(b),
            "<KVXML>\r\n"
            "<KVXMLMsgsRq onError = \"stopOnError\">\r\n"
            "<CustomerQueryRq requestID = \"0\">\r\n"
            "<FullName>A &amp; B &lt;c&gt;</FullName>\r\n"
            "<Name/>\r\n"
            "</CustomerQueryRq>\r\n"
            "<HostQueryRq requestID = \"1\"/>\r\n"
            "</KVXMLMsgsRq>\r\n"
            "</KVXML>\r\n");
}

TEST(XMLBuilder, PendingStartTagGoesOutWithItsAttributesOnTheNextWrite) {
  XMLBuilder b(1, 0);
  b.OpenAggregate("A");
  b.WriteAttribute("x", "1\"2");
  b.WriteAttribute("y", "caf\xC3\xA9");
  b.OpenAggregate("B");  // flushes A; B stays pending
  EXPECT_EQ(Body(b), "<A x = \"1&quot;2\" y = \"caf&#233;\">\r\n<B>\r\n");
  // GetText wrote B: closing it empty now writes nothing.
  b.CloseEmptyAggregate();
  // The start tag is already out, so it needs a normal end tag.
  b.CloseAggregate("B");
  EXPECT_EQ(Body(b), "<A x = \"1&quot;2\" y = \"caf&#233;\">\r\n<B>\r\n</B>\r\n");
}

TEST(XMLBuilder, CloseEmptyWithoutPendingTagWritesNothing) {
  XMLBuilder b(1, 0);
  b.CloseEmptyAggregate();
  EXPECT_EQ(Body(b), "");
}

// Attributes belong to a pending start tag. Given without one, they must be dropped and not saved
// up for A, B or C, the tags that follow.
TEST(XMLBuilder, AttributesWithoutAPendingTagNeverReachALaterTag) {
  XMLBuilder b(1, 0);
  b.WriteAttribute("stale", "1");
  b.CloseEmptyAggregate();
  b.OpenAggregate("A");
  b.CloseAggregate("A");
  b.WriteAttribute("stale", "2");
  b.WriteElement("B", "x");
  b.OpenAggregate("C");
  b.CloseEmptyAggregate();
  EXPECT_EQ(Body(b), "<A>\r\n</A>\r\n<B>x</B>\r\n<C/>\r\n");
}

// The document is written into a block that grows as it fills: lines that cross its end,
// values longer than all written so far and escaped rests that grow it all come out whole.
TEST(XMLBuilder, WritesWholeLinesAcrossEveryGrowthOfItsOutput) {
  XMLBuilder b(1, 0);
  std::string expected;
  for (int i = 0; i < 3000; ++i) {
    const std::string n = std::to_string(i);
    // Lengths from 0 to 96 plus the digits of the number shift the line ends, so growth hits
    // different places within a line.
    const std::string plain(static_cast<std::size_t>(i % 97), 'p');
    b.WriteElement("Plain", plain + n);
    expected += "<Plain>" + plain + n + "</Plain>\r\n";
    b.OpenAggregate(std::string("Row") + n);
    b.WriteAttribute("id", n);
    // Five bytes of input become nineteen here, so space reckoned from the raw length would run
    // short.
    b.WriteElement(std::string("Escaped"), plain + "<&\xC3\xA9>" + n);
    expected += "<Row" + n + " id = \"" + n + "\">\r\n<Escaped>" + plain + "&lt;&amp;&#233;&gt;" + n + "</Escaped>\r\n";
    b.CloseAggregate(std::string("Row") + n);
    expected += "</Row" + n + ">\r\n";
  }
  const std::string huge(100000, 'h');
  b.WriteElement("Huge", huge);
  b.WriteElement("HugeEscaped", "&" + huge);
  b.OpenAggregate(huge);
  b.CloseEmptyAggregate();
  expected += "<Huge>" + huge + "</Huge>\r\n<HugeEscaped>&amp;" + huge + "</HugeEscaped>\r\n<" + huge + "/>\r\n";
  EXPECT_EQ(Body(b), expected);
  // Handed over whole, and the builder is empty after.
  const std::string taken = b.TakeText();
  ASSERT_GE(taken.size(), expected.size());
  EXPECT_EQ(taken.substr(taken.size() - expected.size()), expected);
  std::string after;
  b.GetText(after);
  // Not even the header is left, and taking the text does not start a new document.
  EXPECT_EQ(after, "");
}

// Objects hand their values over in the builder's own text buffer: escaping must not write
// over the value it is reading.
TEST(XMLBuilder, EscapesAValueHandedOverInItsOwnTextBuffer) {
  XMLBuilder b(1, 0);
  // A reference to the builder's buffer, which stays usable after a write: the second value goes
  // through the same reference.
  std::string& text = b.ValueText();
  text = "Smith & Sons <Montr\xC3\xA9" "al> " + std::string(300, 'x');
  b.WriteElement("Name", text);
  text = "second";
  b.WriteElement("Name", text);
  EXPECT_EQ(Body(b), "<Name>Smith &amp; Sons &lt;Montr&#233;al&gt; " + std::string(300, 'x') +
                         "</Name>\r\n<Name>second</Name>\r\n");
}

TEST(XMLBuilder, NumbersIgnoreTheProcessLocale) {
  const char* old = std::setlocale(LC_ALL, nullptr);
  // Copied at once, because the string returned by setlocale may be overwritten by the next call.
  const std::string saved = old ? old : "C";
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "locale de_DE.UTF-8 not installed";
  XMLBuilder b(1, 1);
  // The version was formatted in the constructor, so the German locale, which would make "1.1"
  // into "1,1", is needed only there. It is restored before the check so that later tests are not
  // affected.
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_NE(b.TakeText().find("KVD 1.1//EN"), std::string::npos);
}

// Capacity grows by the larger of itself and the added length. With a capacity of 15 and 3
// characters stored, 13 more would bring it to at least 30, not 16. The second addition is three
// times the capacity, so its own length decides. The checks use "at least", since a string may
// reserve more than asked.
TEST(AppendText, GrowsCapacityByTheLargerOfItselfAndTheAddition) {
  std::string target;
  kvfc1::AppendText(target, "abc");
  EXPECT_EQ(target, "abc");
  const std::size_t cap = target.capacity();
  const std::string small(cap - target.size() + 1, 'x');  // just too big for the room left
  kvfc1::AppendString(target, small);
  EXPECT_GE(target.capacity(), 2 * cap);
  const std::size_t cap2 = target.capacity();
  const std::string big(3 * cap2, 'y');
  kvfc1::AppendString(target, big);
  EXPECT_GE(target.capacity(), cap2 + big.size());
  // A null pointer adds nothing.
  kvfc1::AppendText(target, nullptr);
  EXPECT_EQ(target.size(), 3 + small.size() + big.size());
}

// A missing argument leaves its place empty, "%%" gives one percent sign, and an unknown "%x" or a
// lone "%" at the end is copied as it stands.
TEST(FormatText, FillsTextsAndNumbersIntoAGrowingString) {
  EXPECT_EQ(kvfc1::FormatText("class %s got unexpected tag id %d (%s) with value %s.",
                              {"CustomerRet", 42, std::string_view("Foo"), std::string("bar")}),
            "class CustomerRet got unexpected tag id 42 (Foo) with value bar.");
  EXPECT_EQ(kvfc1::FormatText("%d%% of %s", {-7, "x"}), "-7% of x");
  EXPECT_EQ(kvfc1::FormatText("%s and %s", {"only"}), "only and ");
  EXPECT_EQ(kvfc1::FormatText("%x %", {}), "%x %");
  const std::string long_text(100000, 'v');
  EXPECT_EQ(kvfc1::FormatText("[%s]", {long_text}).size(), long_text.size() + 2);
}

// An accented letter counts as one although it takes two bytes. In the last case "a" leaves room
// for one unit, the emoji needs two, and so it is left out whole.
TEST(CutChars, CountsCharactersNotBytes) {
  EXPECT_EQ(kvfc1::CutChars("abcdef", 4), "abcd");
  EXPECT_EQ(kvfc1::CutChars("ab", 4), "ab");
  EXPECT_EQ(kvfc1::CutChars("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
  // An emoji is two UTF-16 units and is never split.
  EXPECT_EQ(kvfc1::CutChars("a\xF0\x9F\x98\x80", 2), "a");
}

}  // namespace
