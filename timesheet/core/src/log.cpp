#include "timesheet/log.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "file/folder_check.h"
#include "file/general.h"
#include "file/write.h"

namespace timesheet {
namespace {

void AppendTwo(std::string& out, int n) {
  out += static_cast<char>('0' + (n / 10) % 10);
  out += static_cast<char>('0' + n % 10);
}

}  // namespace

LocalTime Now() {
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  return LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
}

std::string FormatLogLine(const LocalTime& t, std::string_view message) {
  std::string line;
  line.reserve(22 + message.size());
  AppendTwo(line, t.month);
  line += '-';
  AppendTwo(line, t.day);
  line += '-';
  AppendTwo(line, ((t.year % 100) + 100) % 100);
  line += ' ';
  AppendTwo(line, t.hour);
  line += ':';
  AppendTwo(line, t.minute);
  line += ':';
  AppendTwo(line, t.second);
  line += " - ";
  line += message;
  line += "\r\n";
  return line;
}

struct Log::Folder {
  std::mutex mutex;
  kvfile::CheckedFolder checked;  // one that others may write is given up for the run
};

Log::Log(std::string path, std::function<LocalTime()> clock)
    : path_(std::move(path)), clock_(std::move(clock)), folder_(std::make_shared<Folder>()) {}

bool Log::Write(std::string_view message) const {
  try {
    const std::string name = kvfile::NameOf(path_);
    if (!folder_ || name.empty()) return false;
    const std::string line = FormatLogLine(clock_ ? clock_() : Now(), message);
    Folder& folder = *folder_;
    std::lock_guard guard(folder.mutex);
    // A folder that is missing may be made later; one that others may write stays refused.
    if (!folder.checked.Trusted() && !folder.checked.OpenToOthers()) {
      folder.checked = kvfile::CheckFolder(kvfile::FolderOf(path_));
      if (folder.checked.OpenToOthers())
        std::fprintf(stderr, "timesheet: running without a log: %s.\n", folder.checked.Reason().c_str());
    }
    if (!folder.checked.Trusted()) return false;
    // Opened only as a regular file, without waiting and never through a link: a FIFO put at
    // the path never holds the program up.
    const int fd = kvfile::OpenRegularIn(folder.checked.Descriptor(), name, O_WRONLY | O_APPEND | O_CREAT, 0666);
    if (fd < 0) return false;
    // One write keeps the line whole beside other writers of the file.
    bool ok = kvfile::WriteFully(fd, line).Ok();
    if (::close(fd) != 0) ok = false;
    return ok;
  } catch (...) {
    return false;  // the log never disturbs its caller
  }
}

}  // namespace timesheet
