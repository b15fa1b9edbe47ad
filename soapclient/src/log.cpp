#include "log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <mutex>

#include "KVRLASoapCli.h"
#include "module.h"
#include "profile/profile.h"

namespace kvrla {

namespace {

std::mutex& LogMutex() {
  static std::mutex* m = new std::mutex;  // lives as long as the process may log
  return *m;
}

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

bool EnsureFolder(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  // Only the folder itself, never its parents.
  return ::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST;
}

}  // namespace

int ConfiguredLevel() {
  const std::string value = kvprofile::ReadStringBuffered(SettingsPath(), "Settings", "LogLevel", "I", 2);
  switch (value.empty() ? 'I' : value[0]) {
    case 'N': case 'n': return 0;
    case 'D': case 'd': return 1;
    case 'I': case 'i': return 2;
    case 'W': case 'w': return 3;
    case 'E': case 'e': return 4;
    default: return 2;
  }
}

bool IsDue(int level, int configured) {
  if (level == 4) return true;
  if (level == 1) return configured == 1;
  if (level == 2 || level == 3) return configured <= level;
  return false;
}

std::string FormatLogLine(int level, const std::tm& t, std::string_view text) {
  std::string line;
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
  // The log is a text file with CR LF line ends: every line feed of the text becomes one.
  for (const char c : text) {
    if (c == '\n') line += '\r';
    line += c;
  }
  line += "\r\n";
  return line;
}

void WriteLog(int level, std::string_view text) {
  try {
    // Without its folder the library has no log (and never reads the current directory).
    if (!HasModule() || !IsDue(level, ConfiguredLevel())) return;
    const std::string folder = LogFolderPath();
    if (!EnsureFolder(folder)) return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    const std::string line = FormatLogLine(level, local, text);
    std::lock_guard guard(LogMutex());
    const std::string path = folder + "kvappclilog.txt";
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    // One write per line, so that lines of other processes interleave only whole.
    std::size_t done = 0;
    while (done < line.size()) {
      const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  } catch (...) {
    // The log never fails visibly.
  }
}

std::string LogSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if ((u < 0x20 && c != '\t') || u == 0x7F)
      out += '?';
    else
      out += c;
  }
  return out;
}

std::string Hex(std::uint32_t value) {
  std::string s = HexLower(value);
  for (char& c : s)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string HexLower(std::uint32_t value) {
  char buf[16];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, 16);
  return std::string(buf, r.ptr);
}

}  // namespace kvrla

void Log(LogLevel level, const char* text) {
  kvrla::WriteLog(static_cast<int>(level), text ? std::string_view(text) : std::string_view());
}
