/*
 * Builds indented XML in a string, and holds the statuses and value checks that the request
 * handlers share. Every element with attributes or children begins in Start, and depth_ moves only
 * in Open and Close, so the two must be called in pairs with the same name. Nothing checks that
 * pairing. Messages are shortened when a Status is made through Error, before they reach an
 * attribute.
 */
#include "response_writer.h"

#include "text/numbers.h"
#include "text/utf.h"

namespace kvxmlrp {

void Writer::Open(std::string_view name, const std::vector<std::pair<std::string, std::string>>& attributes) {
  Start(name, attributes);
  out_ += ">\r\n";
  ++depth_;
}

void Writer::Close(std::string_view name) {
  // Lowered before indenting, so that the end tag lines up with its start tag.
  --depth_;
  Indent();
  out_ += "</";
  out_ += name;
  out_ += ">\r\n";
}

void Writer::Empty(std::string_view name, const std::vector<std::pair<std::string, std::string>>& attributes) {
  Start(name, attributes);
  out_ += "/>\r\n";
}

void Writer::Value(std::string_view name, std::string_view text) {
  if (text.empty()) return;
  Indent();
  out_ += '<';
  out_ += name;
  out_ += '>';
  AppendEscaped(text, false, true, out_);
  out_ += "</";
  out_ += name;
  out_ += ">\r\n";
}

void Writer::Ref(std::string_view name, std::string_view list_id, std::string_view full_name) {
  // One of the two is enough; Value then leaves out the empty one.
  if (list_id.empty() && full_name.empty()) return;
  Open(name);
  Value("ListID", list_id);
  Value("FullName", full_name);
  Close(name);
}

void Writer::Copy(const XmlElement& e) {
  if (e.children.empty()) {
    Value(e.name, e.text);
    return;
  }
  // The children go into a writer of their own first, since only afterwards is it known whether
  // any of them wrote something. An aggregate whose descendants are all empty thus leaves no
  // trace, at any depth. Attributes are not copied.
  Writer inner(depth_ + 1);
  for (const auto& c : e.children) inner.Copy(c);
  if (inner.out_.empty()) return;
  Open(e.name);
  out_ += inner.out_;
  Close(e.name);
}

void Writer::Indent() { out_.append(static_cast<std::size_t>(depth_) * 2, ' '); }

void Writer::Start(std::string_view name, const std::vector<std::pair<std::string, std::string>>& attributes) {
  Indent();
  out_ += '<';
  out_ += name;
  for (const auto& [n, v] : attributes) {
    out_ += ' ';
    out_ += n;
    out_ += "=\"";
    AppendEscaped(v, true, true, out_);
    out_ += '"';
  }
}

namespace {

// Readers cut attribute values at 199 characters; keep every message below that.
std::string Fit(std::string_view text, std::size_t max_units) {
  if (kvtext::Utf16Length(text) <= max_units) return std::string(text);
  // The limit counts UTF-16 units and includes the dots: with 60, up to 57 units of the text
  // remain.
  std::string cut(kvtext::TruncateUtf8(text, max_units - 3));
  cut += "...";
  return cut;
}
constexpr std::size_t kMaxMessage = 199;
// The quotation marks come on top, so a quoted name takes up to 62 units.
constexpr std::size_t kMaxQuotedName = 60;

}  // namespace

std::string Quote(std::string_view name) { return "\"" + Fit(name, kMaxQuotedName) + "\""; }

Status Error(int code, std::string message) { return Status{code, Fit(message, kMaxMessage)}; }
Status Invalid(std::string message) { return Error(status::kInvalidValue, std::move(message)); }
Status NoMatch() { return Status{status::kNoMatch, "A query request did not find a matching object in Kelvara"}; }

std::optional<std::string> SimpleText(const XmlElement& e) {
  // An empty element gives an empty string, which callers must tell apart from nothing.
  if (!e.children.empty()) return std::nullopt;
  return e.text;
}

bool IsWordOf(std::string_view text, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (text == w) return true;
  return false;
}

// The point may stand at either end: "-.5" and "5." pass. Without a digit the text fails, so "",
// "+" and "." do, and so do "1e3" and "1,5".
bool IsDecimal(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
  bool digits = false, point = false;
  for (; i < t.size(); ++i) {
    if (t[i] >= '0' && t[i] <= '9')
      digits = true;
    else if (t[i] == '.' && !point)
      point = true;
    else
      return false;
  }
  return digits;
}

// Takes one number and its unit per pass, and looks for the unit only after the last one found.
// "PT1H30M" matches H, then M from index 1 on, and passes; "PT30M1H" fails because H is sought
// from index 2.
bool IsValidDuration(std::string_view t) {
  if (t.substr(0, 2) != "PT") return false;
  t.remove_prefix(2);
  if (t.empty()) return false;
  const char units[] = {'H', 'M', 'S'};
  std::size_t next_unit = 0;
  bool fraction_seen = false;
  while (!t.empty()) {
    // Something follows a part with a fraction, as in "PT1.5H30M".
    if (fraction_seen) return false;
    std::size_t i = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    if (i == 0) return false;
    if (i < t.size() && t[i] == '.') {
      const std::size_t start = ++i;
      while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
      if (i == start) return false;
      fraction_seen = true;
    }
    // The digits end the text without a unit, as in "PT5".
    if (i >= t.size()) return false;
    std::size_t u = next_unit;
    while (u < 3 && units[u] != t[i]) ++u;
    if (u == 3) return false;
    next_unit = u + 1;
    t.remove_prefix(i + 1);
  }
  return true;
}

}  // namespace kvxmlrp
