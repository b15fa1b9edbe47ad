// The mediator and the parse manager on small documents, with handlers that record what
// reaches them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvfc1/tags.h"
#include "response_reader.h"

namespace {

using kvfc1::SAXParseable;

// Records every event as one line; answers HandleAggregate with a child recorder for the
// names it is told to open.
class Recorder final : public SAXParseable {
 public:
  // The log is held by reference and shared by the whole tree of recorders, so events at every
  // depth land in one list in the order they arrive. The vector must therefore outlive the root
  // recorder.
  Recorder(std::vector<std::string>& log, std::string name) : log_(log), name_(std::move(name)) {}

  SAXParseable* HandleAggregate(int tag) override {
    // The opening is logged under the parent's name; what follows inside the element is logged by
    // the child under the element's own name.
    log_.push_back(name_ + " agg " + Name(tag));
    // The caller gets a raw pointer, so the child has to stay alive and in place. The unique_ptr
    // keeps its address fixed when children_ grows, and the parent owns it until the parent itself
    // goes.
    children_.push_back(std::make_unique<Recorder>(log_, Name(tag)));
    return children_.back().get();
  }
  void HandleElement(int tag, const std::string_view* text) override {
    // A null text and an empty one give different lines, "<null>" and "[]", so a test can tell
    // them apart.
    log_.push_back(name_ + " elem " + Name(tag) + " [" + (text ? std::string(*text) : "<null>") + "]");
  }
  void HandleAttribute(int tag, const std::string_view* value) override {
    log_.push_back(name_ + " attr " + Name(tag) + "=" + (value ? std::string(*value) : "<null>"));
  }
  void EndAggregate(int tag) override { log_.push_back(name_ + " end " + Name(tag)); }

 private:
  // A tag without a name falls back to its number, so an unknown element still leaves a readable
  // line.
  static std::string Name(int tag) {
    const std::string_view n = kvfc1::TagName(tag);
    return n.empty() ? std::to_string(tag) : std::string(n);
  }
  std::vector<std::string>& log_;
  std::string name_;
  std::vector<std::unique_ptr<Recorder>> children_;
};

// Runs one parse with a fresh manager and root recorder and returns what was logged, also when the
// parse failed part-way. Tests that care about the outcome pass ok and error; the others judge by
// the log alone.
std::vector<std::string> Read(std::u16string_view document, bool* ok = nullptr, std::string* error = nullptr) {
  std::vector<std::string> log;
  Recorder root(log, "root");
  kvfc1::XercesSAXParseManager manager;
  const bool parsed = manager.ParseBuffer(&root, document, u"kvxmlops.dtd");
  if (ok) *ok = parsed;
  if (error) manager.GetErrorText(*error);
  return log;
}

using Log = std::vector<std::string>;

}  // namespace

TEST(Mediator, ElementsWithChildrenAreAggregatesAndTextElementsValues) {
  // CustomerRet holds elements, so CustomerQueryRs sees it open and end, while Name and FullName
  // hold only text and arrive at CustomerRet as one elem line each, without an end line.
  // Attributes go to the handler of the aggregate that carries them, before its children.
  const Log log = Read(u"<KVXML><KVXMLMsgsRs><CustomerQueryRs requestID=\"0\" statusCode=\"0\">"
                       u"<CustomerRet><Name>Abe</Name><FullName>Abe</FullName></CustomerRet>"
                       u"</CustomerQueryRs></KVXMLMsgsRs></KVXML>");
  const Log expected = {
      "root agg KVXML",
      "KVXML agg KVXMLMsgsRs",
      "KVXMLMsgsRs agg CustomerQueryRs",
      "CustomerQueryRs attr requestID=0",
      "CustomerQueryRs attr statusCode=0",
      "CustomerQueryRs agg CustomerRet",
      "CustomerRet elem Name [Abe]",
      "CustomerRet elem FullName [Abe]",
      "CustomerQueryRs end CustomerRet",
      "KVXMLMsgsRs end CustomerQueryRs",
      "KVXML end KVXMLMsgsRs",
      "root end KVXML",
  };
  EXPECT_EQ(log, expected);
}

TEST(Mediator, EmptyElementsAreEmptyAggregatesAndWhitespaceIsAValue) {
  // HostQueryRs has neither text nor children and is still opened and ended as an aggregate. The
  // two blanks in Name make it a value, and they arrive untrimmed.
  const Log log = Read(u"<KVXML><HostQueryRs requestID=\"1\"/><Name>  </Name></KVXML>");
  const Log expected = {
      "root agg KVXML",
      "KVXML agg HostQueryRs",
      "HostQueryRs attr requestID=1",
      "KVXML end HostQueryRs",
      "KVXML elem Name [  ]",
      "root end KVXML",
  };
  EXPECT_EQ(log, expected);
}

TEST(Mediator, AttributesOfAValueReachTheParentAndEntitiesAreDecodedOnce) {
  // Name is a value and has no handler of its own, so its attribute goes to KVXML, after the value
  // itself. One decoding turns "&amp;lt;" into "&lt;"; a second would make it "<". The reference
  // &#233; arrives as the UTF-8 bytes C3 A9.
  const Log log = Read(u"<KVXML><Name statusMessage=\"a &amp;lt; b &#233;\">x</Name><Email/></KVXML>");
  const Log expected = {
      "root agg KVXML",
      "KVXML elem Name [x]",
      "KVXML attr statusMessage=a &lt; b \xC3\xA9",
      "KVXML agg Email",
      "KVXML end Email",
      "root end KVXML",
  };
  EXPECT_EQ(log, expected);
}

TEST(Mediator, NestedElementsOfTheSameNameEndCorrectly) {
  // Both elements carry the same tag, so the first end tag must be matched to the inner value and
  // not to the outer aggregate. Otherwise the "KVXML end Address" line would come twice or too
  // early.
  const Log log = Read(u"<KVXML><Address><Address>in</Address></Address></KVXML>");
  const Log expected = {
      "root agg KVXML",        "KVXML agg Address",   "Address elem Address [in]",
      "KVXML end Address",     "root end KVXML",
  };
  EXPECT_EQ(log, expected);
}

TEST(ParseManager, TextSurvivesWhateverTheDeclarationSays) {
  // The declaration claims Latin-1; the text is UTF-16 and is read as such.
  const Log log = Read(u"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><KVXML><FullName>Caf\u00e9:Patio \u2603</FullName></KVXML>");
  // Opening of KVXML, the value, end of KVXML. The size is asserted first because log[1] is read
  // next.
  ASSERT_EQ(log.size(), 3u);
  // U+00E9 becomes the two bytes C3 A9 and U+2603 the three bytes E2 98 83. The second character
  // does not exist in Latin-1, so it could not come through if the declaration were followed.
  EXPECT_EQ(log[1], "KVXML elem FullName [Caf\xC3\xA9:Patio \xE2\x98\x83]");
}

TEST(ParseManager, LongTextsAreNeverCut) {
  const std::u16string message(300, u'm');
  const Log log = Read(u"<KVXML><CustomerQueryRs statusMessage=\"" + message + u"\"/></KVXML>");
  ASSERT_GE(log.size(), 3u);
  // Index 2 follows the two lines that open KVXML and CustomerQueryRs. All 300 characters must be
  // there.
  EXPECT_EQ(log[2], "CustomerQueryRs attr statusMessage=" + std::string(300, 'm'));
}

TEST(ParseManager, ErrorsCarryTheParsersMessageAndPosition) {
  bool ok = true;
  std::string error;
  Read(u"<KVXML>\n<Unclosed></KVXML>", &ok, &error);
  EXPECT_FALSE(ok);
  EXPECT_NE(error.find("SAXParseException: error at line 2, column"), std::string::npos) << error;
  EXPECT_NE(error.find(" in XML data."), std::string::npos) << error;
}

TEST(ParseManager, EntityDeclarationsAreRefusedWhateverTheyDeclare) {
  // A billion-laughs document: ten levels of ten references each.
  std::u16string bomb = u"<!DOCTYPE KVXML [<!ENTITY a \"aaaaaaaaaa\">";
  char16_t prev = u'a';
  // Entity a is ten characters and each of b to j repeats the one before it ten times: b is 100
  // characters, c is 1000, and j would be 10^10. The parse has to stop before that expansion.
  for (char16_t c = u'b'; c <= u'j'; ++c) {
    bomb += u"<!ENTITY ";
    bomb += c;
    bomb += u" \"";
    for (int i = 0; i < 10; ++i) {
      bomb += u'&';
      bomb += prev;
      bomb += u';';
    }
    bomb += u"\">";
    prev = c;
  }
  bomb += u"]><KVXML><Name>&j;</Name></KVXML>";
  // One large entity referenced often, each expansion well inside the expansion limit.
  std::u16string wide = u"<!DOCTYPE KVXML [<!ENTITY big \"" + std::u16string(100000, u'x') + u"\">]><KVXML><Name>";
  // 99 references of 100000 characters would give 9.9 million characters from a short list of
  // references, without any nesting.
  for (int i = 0; i < 99; ++i) wide += u"&big;";
  wide += u"</Name></KVXML>";
  const std::u16string cases[] = {
      u"<!DOCTYPE KVXML [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><KVXML><Name>&x;</Name></KVXML>",
      u"<!DOCTYPE KVXML [<!ENTITY x \"text\">]><KVXML><Name>plain</Name></KVXML>",
      u"<!DOCTYPE KVXML [<!ENTITY % p \"<!ENTITY x 'y'>\">]><KVXML/>",
      bomb,
      wide,
  };
  // Each document fails for the declaration alone: the second never uses its entity, and the third
  // declares a parameter entity. The empty log shows that the refusal comes before even the root
  // element reaches a handler.
  for (const auto& document : cases) {
    bool ok = true;
    std::string error;
    const Log log = Read(document, &ok, &error);
    EXPECT_FALSE(ok) << document.size();
    EXPECT_TRUE(log.empty()) << log.front();
    // rfind with position 0 tests for a prefix. The text stops before the column, which differs
    // from case to case.
    EXPECT_EQ(error.rfind("The document declares an entity, which is not allowed.SAXParseException: error at line 1", 0),
              0u)
        << error;
  }
}

TEST(ParseManager, ADoctypeNamingOnlyAnExternalDtdIsReadWithoutIt) {
  bool ok = false;
  // A DOCTYPE without declarations of its own passes, and the file it names adds nothing to the
  // result. The predefined &amp; needs no DTD to be decoded.
  const Log log = Read(u"<!DOCTYPE KVXML SYSTEM \"file:///etc/passwd\"><KVXML><Name>&amp;</Name></KVXML>", &ok);
  EXPECT_TRUE(ok);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1], "KVXML elem Name [&]");
}

TEST(ParseManager, HandlerExceptionsBecomeTheErrorText) {
  // Throws on the very first element, from inside the parser's callbacks. ParseBuffer must catch
  // it and return false, and GetErrorText then gives the exception's text behind a fixed prefix.
  class Throwing final : public SAXParseable {
    SAXParseable* HandleAggregate(int) override { throw kvfc1::SAXParseHandlerException("no such thing"); }
    void HandleElement(int, const std::string_view*) override {}
    void HandleAttribute(int, const std::string_view*) override {}
    void EndAggregate(int) override {}
  } root;
  kvfc1::XercesSAXParseManager manager;
  EXPECT_FALSE(manager.ParseBuffer(&root, u"<KVXML><A/></KVXML>", u"x"));
  std::string error;
  ASSERT_TRUE(manager.GetErrorText(error));
  EXPECT_EQ(error, "Error parsing. Message: no such thing");
}
