#include "timesheet/log.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include "file/regular_file.h"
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

Log::Log(std::string path, std::function<LocalTime()> clock) : path_(std::move(path)), clock_(std::move(clock)) {}

bool Log::Write(std::string_view message) const {
  try {
    if (path_.empty()) return false;
    const std::string line = FormatLogLine(clock_ ? clock_() : Now(), message);
    // Opened only as a regular file and without waiting: a FIFO put at the path never holds
    // the program up.
    const int fd = kvfile::OpenRegular(path_, O_WRONLY | O_APPEND | O_CREAT, 0666);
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
