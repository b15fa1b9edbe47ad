// Writes records of the journal whose format kvxmlrp/journal.h documents.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvxmlrp {

class JournalRecord {
 public:
  explicit JournalRecord(std::string call) : call_(std::move(call)) {}
  void Field(std::string_view name, std::string_view value) { fields_.emplace_back(name, value); }
  /// The record's text.
  std::string Text() const;
  /// Appends the record to the journal file in one write under an exclusive lock; false when
  /// the file cannot be written (the call being recorded goes on regardless).
  bool AppendTo(const std::string& path) const;

 private:
  std::string call_;
  std::vector<std::pair<std::string, std::string>> fields_;
};

}  // namespace kvxmlrp
