// Arbitrary text as Kelvara's answer to a time entry: reading it never fails hard, and the
// verdict agrees with the status that was read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "timesheet/sender.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto status = timesheet::ReadAnswerStatus(text);
  const auto failure = timesheet::CheckAnswer(text);
  if (!status) {
    if (!failure || failure->description != timesheet::kUnreadableAnswer) std::abort();
  } else if ((status->severity == "Error") != failure.has_value()) {
    std::abort();
  } else if (failure && failure->description != status->message) {
    std::abort();
  }
  return 0;
}
