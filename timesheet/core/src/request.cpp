/*
 * Builds the XML text of a request that adds one time entry. XmlBuilder appends line after line to
 * text_ and tracks the nesting depth in level_, which sets the indent. Each opened aggregate needs
 * its matching AddEndAggregate, in reverse order, because the builder does not check tag names.
 * Values are escaped on the way in; tag and attribute names are written as given.
 */
#include "timesheet/request.h"

namespace timesheet {

void XmlBuilder::Init() {
  text_.clear();
  level_ = 0;
}

void XmlBuilder::AddIndent() {
  for (int i = 0; i < level_; ++i) text_ += "    ";
}

// Writes without indent and leaves the level alone, as the lines before the root element have no
// closing tag.
void XmlBuilder::AddTagTopLevel(std::string_view input) {
  text_ += '<';
  text_ += input;
  text_ += ">\r\n";
}

void XmlBuilder::AddAggregateTagOnly(std::string_view tag) {
  AddIndent();
  text_ += '<';
  text_ += tag;
  text_ += ">\r\n";
  ++level_;
}

// Names and values are paired by position, and the longer list's surplus is ignored. A blank
// follows each attribute too, giving for example <KVXMLMsgsRq onError="stopOnError" >.
void XmlBuilder::AddAggregate(std::string_view tag, const std::vector<std::string>& names,
                              const std::vector<std::string>& values) {
  AddIndent();
  text_ += '<';
  text_ += tag;
  for (std::size_t i = 0; i < names.size() && i < values.size(); ++i) {
    text_ += ' ';
    text_ += names[i];
    text_ += "=\"";
    text_ += NeedsEscape(values[i]) ? EscapeXml(values[i]) : values[i];
    text_ += "\" ";
  }
  text_ += ">\r\n";
  ++level_;
}

void XmlBuilder::AddEndAggregate(std::string_view tag) {
  // Lowered before the indent is written, so the closing tag lines up with its opening tag.
  --level_;
  AddIndent();
  text_ += "</";
  text_ += tag;
  text_ += ">\r\n";
}

void XmlBuilder::AddElement(std::string_view tag, std::string_view value) {
  AddIndent();
  text_ += '<';
  text_ += tag;
  text_ += '>';
  if (NeedsEscape(value))
    text_ += EscapeXml(value);
  else
    text_ += value;
  text_ += "</";
  text_ += tag;
  text_ += ">\r\n";
}

bool XmlBuilder::NeedsEscape(std::string_view value) {
  return value.find_first_of("<>&'\"") != std::string_view::npos;
}

// Each input character is looked at once, so the ampersand of an entity just written is not
// escaped again: "a<b" becomes "a&lt;b".
std::string XmlBuilder::EscapeXml(std::string_view value) {
  // One pass gives what the five replacements in turn (ampersand first) would give.
  std::string out;
  out.reserve(value.size() + 16);
  for (char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += "&apos;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {

// Leaves KVXML and KVXMLMsgsRq open; AddRequestFooter closes them, and the entry goes in between.
void AddRequestHeader(XmlBuilder& b) {
  b.AddTagTopLevel("?xml version=\"1.0\" ?");
  b.AddTagTopLevel(std::string("!DOCTYPE KVXML PUBLIC '-//ORVANE//DTD KVXML KVD 1.0//EN' '") + kKvxmlSystemIdentifier +
                   "' ");
  b.AddAggregateTagOnly("KVXML");
  b.AddAggregate("KVXMLMsgsRq", {"onError"}, {"stopOnError"});
}

void AddReference(XmlBuilder& b, std::string_view tag, std::string_view full_name) {
  b.AddAggregateTagOnly(tag);
  b.AddElement("FullName", full_name);
  b.AddEndAggregate(tag);
}

// Only date, employee, job, duration and payroll item come from the entry; the service item and
// the billable flag are fixed. The texts are not checked here.
void AddTimeTrackingAdd(XmlBuilder& b, const TimeEntry& e) {
  b.AddAggregate("TimeTrackingAddRq", {"requestID"}, {""});
  b.AddAggregateTagOnly("TimeTrackingAdd");
  b.AddElement("TxnDate", e.date);
  AddReference(b, "EntityRef", e.employee);
  AddReference(b, "CustomerRef", e.job);
  AddReference(b, "ItemServiceRef", "Direct Labor");
  b.AddElement("Duration", e.duration);
  AddReference(b, "PayrollItemWageRef", e.payroll_item);
  b.AddElement("IsBillable", "true");
  b.AddEndAggregate("TimeTrackingAdd");
  b.AddEndAggregate("TimeTrackingAddRq");
}

void AddRequestFooter(XmlBuilder& b) {
  b.AddEndAggregate("KVXMLMsgsRq");
  b.AddEndAggregate("KVXML");
}

}  // namespace

// TxnDate ends up at level 4, indented by 16 spaces, and the FullName elements at level 5. The
// footer brings the level back to 0.
std::string BuildTimeRequest(const TimeEntry& entry) {
  XmlBuilder b;
  b.Init();
  AddRequestHeader(b);
  AddTimeTrackingAdd(b, entry);
  AddRequestFooter(b);
  return b.GetXML();
}

}  // namespace timesheet
