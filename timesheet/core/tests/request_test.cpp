// The time-tracking request document, byte for byte.
#include <gtest/gtest.h>

#include "timesheet/request.h"

namespace timesheet {
namespace {

TEST(TimeRequest, TheWholeDocument) {
  // The layout is part of the contract: CRLF after each line, four blanks per level and a blank
  // before the closing bracket of tags with attributes. "Direct Labor" and the billable flag are
  // not in the TimeEntry below; BuildTimeRequest puts them in itself.
  const std::string expected =
      "<?xml version=\"1.0\" ?>\r\n"
      "<!DOCTYPE KVXML PUBLIC '-//ORVANE//DTD KVXML KVD 1.0//EN' 'http://kvxml.invalid/dtd/kvxml.dtd' >\r\n"
      "<KVXML>\r\n"
      "    <KVXMLMsgsRq onError=\"stopOnError\" >\r\n"
      "        <TimeTrackingAddRq requestID=\"\" >\r\n"
      "            <TimeTrackingAdd>\r\n"
      "                <TxnDate>2003-12-01</TxnDate>\r\n"
      "                <EntityRef>\r\n"
      "                    <FullName>Smith, John</FullName>\r\n"
      "                </EntityRef>\r\n"
      "                <CustomerRef>\r\n"
      "                    <FullName>Adams:Kitchen</FullName>\r\n"
      "                </CustomerRef>\r\n"
      "                <ItemServiceRef>\r\n"
      "                    <FullName>Direct Labor</FullName>\r\n"
      "                </ItemServiceRef>\r\n"
      "                <Duration>PT7H30M</Duration>\r\n"
      "                <PayrollItemWageRef>\r\n"
      "                    <FullName>Hourly Regular Rate</FullName>\r\n"
      "                </PayrollItemWageRef>\r\n"
      "                <IsBillable>true</IsBillable>\r\n"
      "            </TimeTrackingAdd>\r\n"
      "        </TimeTrackingAddRq>\r\n"
      "    </KVXMLMsgsRq>\r\n"
      "</KVXML>\r\n";
  const std::string document =
      BuildTimeRequest(TimeEntry{"2003-12-01", "Smith, John", "Adams:Kitchen", "PT7H30M", "Hourly Regular Rate"});
  EXPECT_EQ(document, expected);
  std::size_t lines = 0;
  // Each search starts two characters on, past the pair just found, so a line end is counted once.
  for (std::size_t p = document.find("\r\n"); p != std::string::npos; p = document.find("\r\n", p + 2)) ++lines;
  EXPECT_EQ(lines, 25u);
  // The first line feed belongs to the first CRLF pair, so no bare line feed comes before it.
  EXPECT_EQ(document.find('\n'), document.find("\r\n") + 1);
}

TEST(TimeRequest, ValuesAreEscapedWithTheFiveEntitiesOnly) {
  const std::string document =
      BuildTimeRequest(TimeEntry{"2003-12-01", "", "Bob's Diner:Patio & Deck", "PT1H", "<\"Rate\">"});
  EXPECT_NE(document.find("                    <FullName>Bob&apos;s Diner:Patio &amp; Deck</FullName>\r\n"),
            std::string::npos);
  EXPECT_NE(document.find("<FullName>&lt;&quot;Rate&quot;&gt;</FullName>"), std::string::npos);
  // An empty employee name still writes the FullName element and its enclosing EntityRef.
  EXPECT_NE(document.find("                    <FullName></FullName>\r\n                </EntityRef>"),
            std::string::npos);
  // Non-ASCII text stays as it is (UTF-8), unlike the foundation classes' writer.
  EXPECT_NE(BuildTimeRequest(TimeEntry{"", "M\xC3\xBCller, Anna", "", "", ""}).find("M\xC3\xBCller, Anna"),
            std::string::npos);
}

TEST(XmlBuilder, Escaping) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Escaping is not idempotent: "&amp;" comes out as "&amp;amp;". Text therefore has to be escaped
  // exactly once, and callers pass raw values.
  for (const Case& c : {Case{"plain", "plain"}, Case{"a&b", "a&amp;b"}, Case{"&amp;", "&amp;amp;"},
                        Case{"<x>", "&lt;x&gt;"}, Case{"'\"", "&apos;&quot;"}, Case{"&lt;", "&amp;lt;"}}) {
    EXPECT_EQ(XmlBuilder::EscapeXml(c.in), c.out);
    EXPECT_EQ(XmlBuilder::NeedsEscape(c.in), std::string(c.in) != "plain");
  }
}

TEST(XmlBuilder, LinesAndLevels) {
  XmlBuilder b;
  b.Init();
  // Names and values are paired by position: x with "1", y with "a<b". Each attribute brings its
  // own blanks, which gives two between neighbours and one before the bracket.
  b.AddAggregate("A", {"x", "y"}, {"1", "a<b"});
  b.AddAggregateTagOnly("B");
  b.AddElement("C", "");
  // Closing an aggregate steps back one level before the tag is written, so the end tag lines up
  // with its start tag.
  b.AddEndAggregate("B");
  b.AddEndAggregate("A");
  // Writes a start tag at the left margin and expects no matching end call.
  b.AddTagTopLevel("D");
  EXPECT_EQ(b.GetXML(),
            "<A x=\"1\"  y=\"a&lt;b\" >\r\n    <B>\r\n        <C></C>\r\n    </B>\r\n</A>\r\n<D>\r\n");
  // Init drops the text collected so far, so one builder can serve several documents.
  b.Init();
  EXPECT_EQ(b.GetXML(), "");
  b.AddElement("E", "1");
  EXPECT_EQ(b.GetXML(), "<E>1</E>\r\n");
}

}  // namespace
}  // namespace timesheet
