// Writes records of the journal whose format kvxmlrp/journal.h documents.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kvxmlrp/journal.h"

namespace kvxmlrp {

class JournalRecord {
 public:
  explicit JournalRecord(std::string call) : call_(std::move(call)) {}
  void Field(std::string_view name, std::string_view value) { fields_.emplace_back(name, value); }
  /// The record's text.
  std::string Text() const;
  /// Appends the record to the journal file in one write under the journal's writers' lock
  /// ("<journal>.lock"); false when the file cannot be written or the lock not taken (the call
  /// being recorded goes on regardless). A journal named through links is the file they lead
  /// to (kvfile::FollowLinks), locked in its own folder.
  bool AppendTo(const std::string& path) const;

 private:
  std::string call_;
  std::vector<std::pair<std::string, std::string>> fields_;
};

/// Where a journal's whole records end, and what follows them.
struct JournalEnd {
  std::size_t end = 0;
  journal::Contents::Rest rest = journal::Contents::Rest::kNone;
};

/// Finds the end of the whole records of a journal of `size` bytes, reading only what follows
/// `kept`, the length its writers kept: the end of a whole record, which follows "\n@end\n" (or
/// is 0). A `kept` that is missing, beyond `size` or not after a record's end (a journal
/// appended by an older build, or made anew) makes it read the whole journal, and so does a
/// tail after `kept` that ends torn: `kept` may be false (a field's text may hold "\n@end\n"),
/// so kTorn, the answer that has the tail cut, is only ever that of the whole journal.
/// `read(from, out)` gives the bytes from `from` to the end; nothing when it fails.
std::optional<JournalEnd> FindJournalEnd(std::size_t size, std::optional<std::size_t> kept,
                                         const std::function<bool(std::size_t from, std::string& out)>& read);

}  // namespace kvxmlrp
