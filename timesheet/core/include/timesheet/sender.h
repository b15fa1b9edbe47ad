// Sending one time entry to Kelvara: a new request-processor object per entry and its five
// calls through the dual interface (OpenConnection, BeginSession, ProcessRequest,
// EndSession, CloseConnection), then a look at the answer's status attributes.
//
// The caller has COM initialised on its thread (kvcom::ComInit).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "timesheet/failure.h"

namespace timesheet {

/// Where a submission hands its documents. Send returns a failure (and the submission
/// stops) when the entry did not get into Kelvara or Kelvara refused it.
class EntrySender {
 public:
  virtual ~EntrySender() = default;
  virtual std::optional<Failure> Send(const std::string& request_xml) = 0;
};

/// The status attributes of the first TimeTrackingAddRs element of an answer document.
struct AnswerStatus {
  std::string code;      // statusCode, as written
  std::string severity;  // statusSeverity
  std::string message;   // statusMessage
};

/// Reads only the status attributes, with the hardened parser set-up (no DTD or external
/// entity is read). Empty when the text is not a well-formed document, has no
/// TimeTrackingAddRs element, or that element has no statusSeverity.
std::optional<AnswerStatus> ReadAnswerStatus(std::string_view response_xml);

/// A failure when the answer stops the submission: statusSeverity "Error" (description:
/// Kelvara's statusMessage) or an answer that cannot be read.
std::optional<Failure> CheckAnswer(std::string_view response_xml);

/// The description of an answer that cannot be read.
inline constexpr char kUnreadableAnswer[] = "Kelvara's answer to the time entry could not be read.";

/// The real sender: KVXMLRP made by CLSID_KVXMLRP for every entry. A failing call ends the
/// cycle at once (no further call is made), with the call's code and the component's error
/// description.
class RequestProcessorSender : public EntrySender {
 public:
  std::optional<Failure> Send(const std::string& request_xml) override;
  /// Kelvara's answer to the last entry whose ProcessRequest succeeded ("" before).
  const std::string& LastResponse() const { return response_xml_; }

 private:
  std::string response_xml_;
};

}  // namespace timesheet
