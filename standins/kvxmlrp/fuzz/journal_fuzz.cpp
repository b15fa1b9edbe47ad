// Arbitrary bytes as a journal: reading never fails hard, and the records of a journal that
// reads are written back to a journal that reads as the same records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "journal_writer.h"
#include "kvxmlrp/journal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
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
