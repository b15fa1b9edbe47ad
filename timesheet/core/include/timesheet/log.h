// The program's log: lines "mm-dd-yy hh:mm:ss - message" ending in CR LF, only ever
// appended; the file is opened and closed for every line. Writing never fails visibly.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace timesheet {

struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

/// The local date and time now.
LocalTime Now();

/// "12-16-26 14:05:09 - Connected to Kelvara\r\n"
std::string FormatLogLine(const LocalTime& t, std::string_view message);

class Log {
 public:
  Log() = default;
  /// `path` is the log file; `clock` gives the time stamp (Now when empty).
  explicit Log(std::string path, std::function<LocalTime()> clock = {});

  /// Appends one line (the file is made when missing). False, and nothing written, when
  /// the path is empty or names a folder, the folder is missing, or the file cannot be
  /// opened or written.
  bool Write(std::string_view message) const;

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::function<LocalTime()> clock_;
};

}  // namespace timesheet
