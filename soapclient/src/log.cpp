#include "log.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <mutex>

#include "KVRLASoapCli.h"
#include "file/folder_check.h"
#include "module.h"
#include "rlalog/log_line.h"

namespace kvrla {

namespace {

std::mutex& LogMutex() {
  static std::mutex* m = new std::mutex;  // lives as long as the process may log
  return *m;
}

}  // namespace

int ConfiguredLevel() { return kvrlalog::ReadLevel(SettingsPath()); }

void WriteLog(int level, std::string_view text) {
  try {
    // Without its folder the library has no log (and never reads the current directory).
    if (!HasModule() || !kvrlalog::IsDue(level, ConfiguredLevel())) return;
    // Made when missing (not its parents), and used only when no one else may write it or a
    // folder a link at its name leads through; checked for every line, as the file is opened.
    const kvfile::CheckedFolder logs = kvfile::CheckFolder(LogFolderPath(), kvfile::MakeMissing::kYes);
    if (!logs.Trusted()) return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    const std::string line = kvrlalog::FormatLine(level, local, text);
    std::lock_guard guard(LogMutex());
    const int fd = kvfile::OpenRegularIn(logs.Descriptor(), "kvappclilog.txt", O_WRONLY | O_APPEND | O_CREAT, 0666);
    if (fd < 0) return;
    // One write per line, so that lines of other processes interleave only whole.
    kvrlalog::WriteWhole(fd, line);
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
