#include "kvrlaclient/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>
#include <string>

#include "kvrlaclient/utilities.h"
#include "profile/profile.h"

namespace kvrlaclient {

namespace {

constexpr off_t kMoveAsideAbove = 50000;

void TwoDigits(std::string& out, int value) {
  out += static_cast<char>('0' + (value / 10) % 10);
  out += static_cast<char>('0' + value % 10);
}

// The level setting: only its first character counts; anything unknown is I.
int ReadConfiguredLevel() {
  const std::string value = kvprofile::ReadStringBuffered(SettingsPath(), "Settings", "LogLevel", "I", 2);
  switch (value.empty() ? 'I' : value[0]) {
    case 'N': case 'n': return 0;
    case 'D': case 'd': return 1;
    case 'W': case 'w': return 3;
    case 'E': case 'e': return 4;
    default: return 2;
  }
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Copies the log to "kvappcliold.txt" in reads of at most 2048 bytes; true when the copy is whole.
bool CopyAside(const std::string& log, const std::string& old) {
  const int in = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const int out = ::open(old.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  bool ok = out >= 0;
  char buffer[2048];
  while (ok) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    ok = WriteAll(out, buffer, static_cast<std::size_t>(n));
  }
  if (out >= 0 && ::close(out) != 0) ok = false;
  ::close(in);
  return ok;
}

}  // namespace

struct Logger::State {
  std::mutex mutex;
  bool started = false;
  int fd = -1;
  int level = 2;
};

Logger::Logger() : state_(new State) {}
Logger::~Logger() { delete state_; }

Logger& Logger::Instance() {
  static Logger* logger = new Logger;  // one per process, never destroyed
  return *logger;
}

void Logger::RestartForTesting() {
  State& s = *Instance().state_;
  std::lock_guard guard(s.mutex);
  if (s.fd >= 0) ::close(s.fd);
  s.fd = -1;
  s.started = false;
  s.level = 2;
}

namespace {

// Starts the writer: folder, move aside, open for appending, level read once.
void Start(int& fd, int& level) {
  const auto folder = LogFolder();
  if (!folder) return;
  const std::string log = *folder + "kvappclilog.txt";
  struct stat st {};
  if (::stat(log.c_str(), &st) == 0 && st.st_size > kMoveAsideAbove &&
      CopyAside(log, *folder + "kvappcliold.txt"))
    if (::truncate(log.c_str(), 0) != 0) {
      // Not emptied: the writer appends to what is there.
    }
  fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd >= 0) level = ReadConfiguredLevel();
}

}  // namespace

void Logger::Write(int line_level, std::string_view text) {
  try {
    State& s = *state_;
    std::lock_guard guard(s.mutex);
    if (!s.started) {
      s.started = true;
      Start(s.fd, s.level);
    }
    if (s.fd < 0) return;
    const bool due = line_level == 4 || (line_level == 1 ? s.level == 1 : s.level <= line_level);
    if (!due) return;
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    ::localtime_r(&now, &t);
    static constexpr char kLetters[] = {'N', 'D', 'I', 'W', 'E'};
    std::string line;
    line.reserve(22 + text.size());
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
    line += kLetters[line_level];
    line += ' ';
    // A text-mode file: every line feed of the text becomes CR LF.
    for (const char c : text) {
      if (c == '\n') line += '\r';
      line += c;
    }
    line += "\r\n";
    // One write per line, so the library's writer never splits our lines nor we its.
    if (!WriteAll(s.fd, line.data(), line.size())) {
      // A stream that failed once stays failed.
      ::close(s.fd);
      s.fd = -1;
    }
  } catch (...) {
    // The log never fails visibly.
  }
}

void Logger::Debug(std::string_view text) { Write(1, text); }
void Logger::Info(std::string_view text) { Write(2, text); }
void Logger::Warning(std::string_view text) { Write(3, text); }
void Logger::Error(std::string_view text) { Write(4, text); }

}  // namespace kvrlaclient
