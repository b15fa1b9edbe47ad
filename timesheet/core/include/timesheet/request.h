// The time-tracking request document that the program writes itself, byte for byte: 25
// lines, each ending in CR LF, four blanks per nesting level, an attribute followed by one
// blank before ">", and only the five markup characters escaped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace timesheet {

/// The DOCTYPE system identifier of the document.
inline constexpr char kKvxmlSystemIdentifier[] = "http://kvxml.invalid/dtd/kvxml.dtd";

class XmlBuilder {
 public:
  std::string GetXML() const { return text_; }
  void Init();
  /// "<", input, ">", CR LF, without indentation.
  void AddTagTopLevel(std::string_view input);
  /// Indented start tag; one level deeper.
  void AddAggregateTagOnly(std::string_view tag);
  /// Indented start tag with attributes (name="value" and a blank each); one level deeper.
  void AddAggregate(std::string_view tag, const std::vector<std::string>& names,
                    const std::vector<std::string>& values);
  /// One level up, then the indented end tag.
  void AddEndAggregate(std::string_view tag);
  /// One indented line: start tag, escaped value, end tag.
  void AddElement(std::string_view tag, std::string_view value);

  /// True when the text holds < > & ' or a double quote.
  static bool NeedsEscape(std::string_view value);
  /// & first, then < > ' and the double quote.
  static std::string EscapeXml(std::string_view value);

 private:
  void AddIndent();
  std::string text_;
  std::int16_t level_ = 0;
};

/// One time entry as it is sent.
struct TimeEntry {
  std::string date;          // "yyyy-mm-dd"
  std::string employee;      // EntityRef FullName
  std::string job;           // CustomerRef FullName
  std::string duration;      // "PT7H30M"
  std::string payroll_item;  // PayrollItemWageRef FullName
  friend bool operator==(const TimeEntry&, const TimeEntry&) = default;
};

/// The whole request document of one entry.
std::string BuildTimeRequest(const TimeEntry& entry);

}  // namespace timesheet
