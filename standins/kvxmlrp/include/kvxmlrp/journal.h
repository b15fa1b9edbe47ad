// The stand-in's journal: what every call of every request-processor object was given and
// what it answered, so that tests of the time sheet and of the foundation classes can check
// exactly what reached "Kelvara".
//
// The journal is a text file that is only ever appended to; each call adds one record in
// one write, under the writers' lock "<journal>.lock", so the records of several processes
// never interleave. The lock file keeps the journal's length up to its last whole record, as
// decimal digits and a line feed. A record:
//
//   @call <operation>\n
//   <field> <byte count>\n
//   <exactly that many bytes of UTF-8>\n
//   ... more fields ...
//   @end\n
//
// The operation is ProcessRequest, OpenConnection, CloseConnection, BeginSession, EndSession
// or GetCurrentCompanyFileName. Fields, in this order where they apply:
//   time       local date and time "yyyy-mm-ddThh:mm:ss"
//   pid        the process id
//   object     the object's serial number within its process (1, 2, ...)
//   appID, appName                   OpenConnection's arguments
//   companyFile, openMode            BeginSession's arguments (openMode in decimal)
//   ticket                           the ticket passed to ProcessRequest, EndSession,
//                                    GetCurrentCompanyFileName
//   request                          ProcessRequest's whole request document
//   injected   "yes" when the failure came from the settings' failure injection
//   result     the HRESULT as "0x" and eight upper-case hex digits
//   error      the error description, when the call failed (empty when it set none)
//   ticketOut  BeginSession's new ticket
//   companyFileOut                   GetCurrentCompanyFileName's answer
//   response   ProcessRequest's whole response document
// Byte counts make the format exact for any text, line breaks included. A writer that dies part
// way through its record leaves the start of one; the next writer finds it, reading from the
// length the lock file keeps, and cuts it off before it appends once a read of the whole journal
// ends there too (the length may be false); a reader takes the whole records before it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "file/regular_file.h"

namespace kvxmlrp::journal {

struct Record {
  std::string call;
  std::vector<std::pair<std::string, std::string>> fields;

  /// The first field of that name, or null.
  const std::string* Find(std::string_view name) const {
    for (const auto& [n, v] : fields)
      if (n == name) return &v;
    return nullptr;
  }
  std::string Get(std::string_view name) const {
    const std::string* v = Find(name);
    return v ? *v : std::string();
  }
};

/// How far a journal text reads: its whole records up to the first flaw, and where that is.
struct Contents {
  enum class Rest {
    kNone,     // the text ends on a whole record
    kTorn,     // the text ends part way through a record (its writer stopped)
    kDamaged,  // what follows is no record
  };
  std::vector<Record> records;
  std::size_t end = 0;  // where reading stopped: the byte after the last whole record
  Rest rest = Rest::kNone;
};

namespace detail {

// Reads the record at `pos` into `r` and moves `pos` past it; kTorn when the text ends before
// the record does, kDamaged when the text there is no record.
inline Contents::Rest ReadRecord(std::string_view text, std::size_t& pos, Record& r) {
  using Rest = Contents::Rest;
  constexpr std::string_view kCall = "@call ";
  std::size_t at = pos;
  auto line = [&](std::string_view& out) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) return false;
    out = text.substr(at, end - at);
    at = end + 1;
    return true;
  };
  std::string_view head;
  if (!line(head)) {
    const std::string_view partial = text.substr(at);
    return partial.substr(0, kCall.size()) == kCall.substr(0, partial.size()) ? Rest::kTorn : Rest::kDamaged;
  }
  if (head.substr(0, kCall.size()) != kCall) return Rest::kDamaged;
  r.call = std::string(head.substr(kCall.size()));
  for (;;) {
    std::string_view field;
    if (!line(field)) return Rest::kTorn;  // any line cut short may yet become a field or "@end"
    if (field == "@end") break;
    const std::size_t blank = field.rfind(' ');
    if (blank == std::string_view::npos || blank == 0) return Rest::kDamaged;
    const std::string_view digits = field.substr(blank + 1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return Rest::kDamaged;
    std::size_t count = 0;
    for (char c : digits) {
      count = count * 10 + static_cast<std::size_t>(c - '0');
      if (count > text.size()) break;  // more than the text holds in any case
    }
    if (text.size() - at < count + 1) return Rest::kTorn;
    if (text[at + count] != '\n') return Rest::kDamaged;
    r.fields.emplace_back(std::string(field.substr(0, blank)), std::string(text.substr(at, count)));
    at += count + 1;
  }
  pos = at;
  return Rest::kNone;
}

}  // namespace detail

/// The whole records of a journal text up to its first flaw.
inline Contents Scan(std::string_view text) {
  Contents out;
  while (out.end < text.size()) {
    Record r;
    out.rest = detail::ReadRecord(text, out.end, r);
    if (out.rest != Contents::Rest::kNone) break;
    out.records.push_back(std::move(r));
  }
  return out;
}

/// The records of a journal text; nothing when the text is not whole records in the format above.
inline std::optional<std::vector<Record>> Parse(std::string_view text) {
  Contents contents = Scan(text);
  if (contents.rest != Contents::Rest::kNone) return std::nullopt;
  return std::move(contents.records);
}

/// The journal file at `path` as far as it reads; nothing when it is missing, cannot be read or
/// is no regular file (a FIFO would hold the reader until someone wrote to it).
inline Contents ScanFile(const std::string& path) {
  std::string text;
  return kvfile::ReadRegular(path, text) == 0 ? Scan(text) : Contents{};
}

/// The whole records of the journal file at `path`, those before a torn one included (ScanFile
/// says where reading stopped); empty when it is missing or not a journal.
inline std::vector<Record> ReadFile(const std::string& path) { return ScanFile(path).records; }

}  // namespace kvxmlrp::journal
