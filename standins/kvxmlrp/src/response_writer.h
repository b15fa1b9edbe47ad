// Writing the answers: the response writer, the statuses of the responses, and the readers
// of simple request elements that every kind of request shares.
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "company.h"
#include "xml.h"

namespace kvxmlrp {

/// Status codes of the responses.
namespace status {
inline constexpr int kOk = 0;              // "Info"
inline constexpr int kNoMatch = 1;         // "Info": a query found no records
inline constexpr int kInvalidValue = 3000;  // "Error": a missing, unexpected or malformed element
inline constexpr int kUnknownReference = 3140;  // "Error": a reference names nothing the company holds
inline constexpr int kNotStored = 3170;    // "Error": the company file could not be written
inline constexpr int kNotSupported = 3250;  // "Error": a request the stand-in does not answer
}  // namespace status

/// The time new records are stamped with.
struct Clock {
  std::string date_time;  // "yyyy-mm-ddThh:mm:ss", local time
  long long epoch_seconds = 0;
};

/// Writes the body of a response: indented, CR LF line ends, non-ASCII as character
/// references.
class Writer {
 public:
  explicit Writer(int depth) : depth_(depth) {}

  void Open(std::string_view name, const std::vector<std::pair<std::string, std::string>>& attributes = {});
  void Close(std::string_view name);
  void Empty(std::string_view name, const std::vector<std::pair<std::string, std::string>>& attributes);
  /// A simple element; nothing for an empty value (it would read as an empty aggregate).
  void Value(std::string_view name, std::string_view text);
  /// A reference aggregate with its identifier and name.
  void Ref(std::string_view name, std::string_view list_id, std::string_view full_name);
  /// An aggregate as the company file holds it; left out when it holds nothing.
  void Copy(const XmlElement& e);
  void Append(const Writer& w) { out_ += w.out_; }
  bool IsEmpty() const { return out_.empty(); }
  const std::string& Text() const { return out_; }
  int Depth() const { return depth_; }

 private:
  void Indent();
  void Start(std::string_view name, const std::vector<std::pair<std::string, std::string>>& attributes);

  std::string out_;
  int depth_;
};

struct Status {
  int code = status::kOk;
  std::string message = "Status OK";

  bool IsError() const { return code >= 3000; }
  const char* Severity() const { return IsError() ? "Error" : "Info"; }
};

/// A name quoted for a message, cut so that messages stay short.
std::string Quote(std::string_view name);
/// A status with its message cut to what readers keep of an attribute.
Status Error(int code, std::string message);
Status Invalid(std::string message);
Status NoMatch();

/// What answering one request works with.
struct Context {
  Company& company;
  const std::function<void()>& save;  // writes the company; throws CompanyError
  const Clock& clock;
  Writer& body;  // the content of the response element
};

/// The text of a simple element; nothing for an element with children.
std::optional<std::string> SimpleText(const XmlElement& e);
bool IsWordOf(std::string_view text, std::initializer_list<std::string_view> words);
/// An optional sign, digits and at most one point.
bool IsDecimal(std::string_view t);
/// "PT", then hours "H", minutes "M" and seconds "S" in that order, each optional but at least
/// one; only the last part may carry a fraction.
bool IsValidDuration(std::string_view t);

}  // namespace kvxmlrp
