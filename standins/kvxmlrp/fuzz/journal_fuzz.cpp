// Arbitrary bytes as a journal: reading never fails hard, the records of a journal that reads
// are written back to a journal that reads as the same records, and a writer finds where the
// whole records end, from a length kept at a record's end, from none, or from one that does not
// fit, as a reader of the whole journal does. From a false length, one just after any
// "\n@end\n" (a field's text may hold one) or any other, it never has a whole record cut: it
// answers torn only where a reader of the whole journal ends torn.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "journal_writer.h"
#include "kvxmlrp/journal.h"

namespace {

std::optional<kvxmlrp::JournalEnd> FindEnd(std::string_view text, std::optional<std::size_t> kept) {
  return kvxmlrp::FindJournalEnd(text.size(), kept, [&](std::size_t from, std::string& out) {
    if (from > text.size()) std::abort();
    out = std::string(text.substr(from));
    return true;
  });
}

void CheckEnd(std::string_view text, std::optional<std::size_t> kept, const kvxmlrp::journal::Contents& whole) {
  const auto end = FindEnd(text, kept);
  if (!end || end->end != whole.end || end->rest != whole.rest) std::abort();
}

// A tail it has cut is the torn one a whole read finds: no whole record goes.
void CheckFalseLength(std::string_view text, std::size_t kept, const kvxmlrp::journal::Contents& whole) {
  const auto end = FindEnd(text, kept);
  if (!end || end->end > text.size()) std::abort();
  if (end->rest == kvxmlrp::journal::Contents::Rest::kTorn &&
      (whole.rest != kvxmlrp::journal::Contents::Rest::kTorn || end->end != whole.end))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const kvxmlrp::journal::Contents whole = kvxmlrp::journal::Scan(text);
  CheckEnd(text, std::nullopt, whole);
  CheckEnd(text, text.size() + 1, whole);
  // Every length a writer may have kept: the end of each whole record.
  std::size_t at = 0;
  for (std::size_t i = 0; i < whole.records.size(); ++i) {
    kvxmlrp::journal::Record record;
    if (kvxmlrp::journal::detail::ReadRecord(text, at, record) != kvxmlrp::journal::Contents::Rest::kNone) std::abort();
    CheckEnd(text, at, whole);
  }
  if (at != whole.end) std::abort();
  // False lengths: every one just after a "\n@end\n", the only ones read from, and one other.
  for (std::size_t after = text.find("\n@end\n"); after != std::string::npos; after = text.find("\n@end\n", after + 1))
    CheckFalseLength(text, after + 6, whole);
  if (size > 0) CheckFalseLength(text, data[0] % (size + 1), whole);

  const auto records = kvxmlrp::journal::Parse(text);
  if (!records) return 0;
  std::string written;
  for (const auto& r : *records) {
    kvxmlrp::JournalRecord record(r.call);
    for (const auto& [name, value] : r.fields) record.Field(name, value);
    written += record.Text();
  }
  const auto again = kvxmlrp::journal::Parse(written);
  if (!again || again->size() != records->size()) std::abort();
  for (std::size_t i = 0; i < records->size(); ++i)
    if ((*again)[i].call != (*records)[i].call || (*again)[i].fields != (*records)[i].fields) std::abort();
  return 0;
}
