// The one reader of query criteria: the simple elements every query shares (values, dates,
// MaxReturned, name choices, date ranges and date macros, reference-number filters), and the
// whole criteria of transaction queries, whose shape differs only by kind.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "response_writer.h"
#include "xml.h"

namespace kvxmlrp {

class CriteriaReader {
 public:
  /// `request` names the request in messages ("CustomerQueryRq").
  explicit CriteriaReader(std::string_view request) : where_(std::string(request) + ": ") {}

  const std::string& Where() const { return where_; }
  std::optional<Status> Text(const XmlElement& e, std::string& out) const;
  std::optional<Status> Date(const XmlElement& e, std::string& out) const;
  /// One of `words`.
  std::optional<Status> Word(const XmlElement& e, std::initializer_list<std::string_view> words, std::string& out) const;
  /// "true"/"1" or "false"/"0".
  std::optional<Status> Bool(const XmlElement& e, bool& out) const;
  std::optional<Status> MaxReturned(const XmlElement& e, std::optional<long long>& out) const;
  Status Unexpected(const XmlElement& e) const;
  Status UnexpectedIn(const XmlElement& part, const XmlElement& e) const;

 private:
  std::string where_;
};

/// StartsWith, Contains or EndsWith, without regard to ASCII letter case.
bool MatchesCriterion(std::string_view criterion, std::string_view text, std::string_view wanted);

/// Whose transactions a query asks for: full names (optionally with everything below one), or
/// identifiers.
struct NameChoice {
  bool given = false;
  std::vector<std::string> names, ids;
  std::optional<std::string> with_children;

  bool Matches(std::string_view full_name, std::string_view list_id) const;
};

/// The shape of a kind's transaction query.
struct TxnQueryShape {
  const char* entity_filter;     // "EntityFilter", or the kind's own ("TimeTrackingEntityFilter")
  bool entity_ids;               // the entity filter chooses by ListID too, not by FullNameWithChildren
  bool ref_numbers;              // RefNumber selection, AccountFilter and the reference-number filters
  bool paid_status;              // PaidStatus
  bool line_items;               // IncludeLineItems
  bool linked_txns;              // IncludeLinkedTxns
};

struct TxnCriteria {
  enum class By { kAll, kId, kRefNumber, kFilter } by = By::kAll;
  std::vector<std::string> values;  // identifiers or reference numbers
  std::optional<long long> max_returned;
  std::string from_modified, to_modified, from_date, to_date;  // "" where open
  NameChoice entity, account;
  std::optional<std::string> ref_criterion, ref_number, from_ref, to_ref;
  std::string paid_status = "All";
  bool include_line_items = false, include_linked_txns = false;
};

/// Reads a transaction query's request element; a date macro is resolved against `today`
/// ("yyyy-mm-dd").
std::optional<Status> ReadTxnCriteria(const XmlElement& rq, const TxnQueryShape& shape, std::string_view today,
                                      TxnCriteria& c);

/// The first and last day ("yyyy-mm-dd") a date macro names, counted from `today`. Weeks run
/// Monday to Sunday and the fiscal year is the calendar year. Nothing for an unknown macro.
std::optional<std::pair<std::string, std::string>> DateMacroRange(std::string_view macro, std::string_view today);

}  // namespace kvxmlrp
