// The stand-in's journal: what every call of every request-processor object was given and
// what it answered, so that tests of the time sheet and of the foundation classes can check
// exactly what reached "Kelvara".
//
// The journal is a text file that is only ever appended to; each call adds one record in
// one write, under an exclusive lock, so the records of several processes never interleave.
// A record:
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
// Byte counts make the format exact for any text, line breaks included.
#pragma once

#include <cstddef>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

/// The records of a journal text; nothing when the text is not in the format above.
inline std::optional<std::vector<Record>> Parse(std::string_view text) {
  std::vector<Record> records;
  std::size_t pos = 0;
  auto line = [&](std::string_view& out) {
    const std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) return false;
    out = text.substr(pos, end - pos);
    pos = end + 1;
    return true;
  };
  while (pos < text.size()) {
    std::string_view head;
    if (!line(head) || head.substr(0, 6) != "@call ") return std::nullopt;
    Record r;
    r.call = std::string(head.substr(6));
    for (;;) {
      std::string_view field;
      if (!line(field)) return std::nullopt;
      if (field == "@end") break;
      const std::size_t blank = field.rfind(' ');
      if (blank == std::string_view::npos || blank == 0) return std::nullopt;
      std::size_t count = 0;
      const std::string_view digits = field.substr(blank + 1);
      if (digits.empty()) return std::nullopt;
      for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        count = count * 10 + static_cast<std::size_t>(c - '0');
        if (count > text.size()) return std::nullopt;
      }
      if (text.size() - pos < count + 1 || text[pos + count] != '\n') return std::nullopt;
      r.fields.emplace_back(std::string(field.substr(0, blank)), std::string(text.substr(pos, count)));
      pos += count + 1;
    }
    records.push_back(std::move(r));
  }
  return records;
}

/// The records of the journal file at `path`; empty when it is missing or not a journal.
inline std::vector<Record> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto records = Parse(text);
  return records ? std::move(*records) : std::vector<Record>{};
}

}  // namespace kvxmlrp::journal
