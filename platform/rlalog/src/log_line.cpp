/*
 * Covers a log line from the configured level to bytes on a descriptor. ReadLevel gives 0 to 4,
 * and IsDue compares a line's own level with that number. FormatLine builds the finished text,
 * which WriteWhole can then send. No state is shared between the functions.
 */
#include "rlalog/log_line.h"

#include <unistd.h>

#include <cerrno>

#include "profile/profile.h"

namespace kvrlalog {

namespace {

// Keeps the last two digits, zero-padded: 7 gives "07" and 123 gives "23". Values must not be
// negative.
void TwoDigits(std::string& out, int value) {
  out += static_cast<char>('0' + (value / 10) % 10);
  out += static_cast<char>('0' + value % 10);
}

char LevelLetter(int level) {
  switch (level) {
    case 1: return 'D';
    case 2: return 'I';
    case 3: return 'W';
    default: return 'E';
  }
}

}  // namespace

int ReadLevel(const std::string& ini_path) {
  const std::string value = kvprofile::ReadStringBuffered(ini_path, "Settings", "LogLevel", "I", 2);
  switch (value.empty() ? 'I' : value[0]) {
    case 'N': case 'n': return 0;
    case 'D': case 'd': return 1;
    case 'W': case 'w': return 3;
    case 'E': case 'e': return 4;
    default: return 2;
  }
}

bool IsDue(int level, int configured) {
  if (level == 4) return true;
  if (level == 1) return configured == 1;
  // At 3 a warning passes (3 <= 3) and an info line does not (3 <= 2 fails); 0 lets both through.
  if (level == 2 || level == 3) return configured <= level;
  return false;
}

std::string FormatLine(int level, const std::tm& t, std::string_view text) {
  std::string line;
  // The prefix takes 18 characters; the sixteenth is a guess at added carriage returns, and the
  // string still grows if it falls short.
  line.reserve(20 + text.size() + text.size() / 16 + 2);
  const int year = t.tm_year + 1900;
  TwoDigits(line, year / 100);
  TwoDigits(line, year % 100);
  TwoDigits(line, t.tm_mon + 1);
  TwoDigits(line, t.tm_mday);
  line += '.';
  TwoDigits(line, t.tm_hour);
  TwoDigits(line, t.tm_min);
  TwoDigits(line, t.tm_sec);
  line += ' ';
  line += LevelLetter(level);
  line += ' ';
  for (const char c : text) {
    if (c == '\n') line += '\r';
    line += c;
  }
  line += "\r\n";
  return line;
}

bool WriteWhole(int fd, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    // A signal before any byte was written is no failure, so the same remainder is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace kvrlalog
