// The program's log: lines "mm-dd-yy hh:mm:ss - message" ending in CR LF, only ever
// appended; the file is opened and closed for every line, in its folder once that passes its
// check (a folder nobody else may write, see file/folder_check.h; one that others may write is
// given up for the run) and never through a link.
// Writing never fails visibly; a folder others may write is said once on stderr.
#pragma once

#include <functional>
#include <memory>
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
  /// the path is empty or names a folder, the folder is missing, the file is a link or cannot
  /// be opened or written, or others may write the folder or one a link on its way leads
  /// through (the log is then given up for the run).
  bool Write(std::string_view message) const;

  const std::string& Path() const { return path_; }

 private:
  struct Folder;

  std::string path_;
  std::function<LocalTime()> clock_;
  /// The log's folder, checked until it passes and then kept open; copies of the log share it.
  std::shared_ptr<Folder> folder_;
};

}  // namespace timesheet
