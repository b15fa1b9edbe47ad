// What the logic asks of the forms. The forms implement these small interfaces; tests
// implement them with recorders.
#pragma once

#include <string_view>

namespace timesheet {

enum class MessageIcon { Information, Exclamation, Critical };

/// A modal message box with an OK button; returns when the user has closed it.
class MessageSink {
 public:
  virtual ~MessageSink() = default;
  virtual void ShowMessage(std::string_view text, std::string_view title, MessageIcon icon) = 0;
};

}  // namespace timesheet
