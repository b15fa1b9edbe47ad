// The one list load of a run through the foundation classes: a customer query (active and
// inactive records) or an employee query, and the name list made from its records.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "timesheet/failure.h"
#include "timesheet/log.h"
#include "timesheet/ui.h"

struct IKVSessionManager;
struct IKVBase;

namespace timesheet {

enum class QueryType { Customer, Employee };
/// "Customer" / "Employee", as the log lines write it.
const char* QueryTypeName(QueryType type);

/// Slots of the name list (0 to 1000).
inline constexpr std::size_t kNameSlots = 1001;

/// Shows "Error: <number>" CR LF <description> (or the extra text when the description
/// holds "registry") in a critical "Error" box, then logs "<number> <description> <extra>"
/// (or "Registry Error").
void ReportError(MessageSink& ui, const Log& log, std::string_view number, std::string_view description,
                 std::string_view extra);

class RecordQuery {
 public:
  RecordQuery(MessageSink& ui, const Log& log);
  ~RecordQuery();
  RecordQuery(const RecordQuery&) = delete;
  RecordQuery& operator=(const RecordQuery&) = delete;

  /// Sends the one query of `type` in a message set at kvXML 1.0 with onError
  /// continueOnError and keeps the records at status 0 (true when every record was read).
  /// Status 1 logs "No records found for <type>"; any other status shows the "Message from
  /// Kelvara" box; a failure is reported through ReportError. False in those cases.
  bool RunQuery(IKVSessionManager* manager, QueryType type);

  /// Writes one name per kept record into the name list (customers: FullName; employees:
  /// "Last, First") and logs "<n> <type> records inserted into database.". Nothing to walk
  /// (no status 0) logs a count of 0. A failure of a foundation-class call is returned
  /// (the list load fails).
  std::optional<Failure> ProcessResults();

  /// Slots 0 to 1000; records beyond the last slot are counted but not stored.
  const std::vector<std::string>& Names() const { return names_; }
  long NameIndex() const { return name_index_; }
  /// Records kept by the last query with status 0 (0 before).
  std::size_t ResultCount() const;
  bool HasResults() const { return has_results_; }

 private:
  struct Results;
  MessageSink& ui_;
  const Log& log_;
  QueryType type_ = QueryType::Customer;
  bool has_results_ = false;
  std::unique_ptr<Results> results_;
  std::vector<std::string> names_ = std::vector<std::string>(kNameSlots);
  long name_index_ = 0;
};

/// The job boxes' list: every name that holds ":", "Vacation" or "Holiday", in order.
std::vector<std::string> JobChoices(const std::vector<std::string>& names);
/// The employee choice's list: every non-empty name, in order.
std::vector<std::string> EmployeeChoices(const std::vector<std::string>& names);

}  // namespace timesheet
