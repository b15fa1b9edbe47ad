#include "kvrlaclient/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "file/folder_check.h"
#include "kvrlaclient/utilities.h"
#include "log_text.h"
#include "rlalog/log_line.h"

namespace kvrlaclient {

namespace {

constexpr off_t kMoveAsideAbove = 50000;
constexpr char kLogName[] = "kvappclilog.txt";
constexpr char kOldLogName[] = "kvappcliold.txt";

// Copies the open log to "kvappcliold.txt" in the log's folder in reads of at most 2048 bytes;
// true when the copy is whole.
bool CopyAside(int log, int folder) {
  const int out = kvfile::OpenRegularIn(folder, kOldLogName, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  bool ok = out >= 0;
  char buffer[2048];
  for (off_t at = 0; ok;) {
    const ssize_t n = ::pread(log, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    at += n;
    ok = kvrlalog::WriteWhole(out, std::string_view(buffer, static_cast<std::size_t>(n)));
  }
  if (out >= 0 && ::close(out) != 0) ok = false;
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
  int folder = -1;
  std::string refused;
  if (!LogFolder(&folder, &refused)) {
    // Without its log the client can say so only here, once.
    if (!refused.empty()) std::fprintf(stderr, "KVRLAClient: running without a log: %s.\n", refused.c_str());
    return;
  }
  // One descriptor, taken as what it is, for the move aside and the writing: the log is never
  // looked up again by its name. Both files are opened in the folder that was checked, never
  // through a link.
  fd = kvfile::OpenRegularIn(folder, kLogName, O_RDWR | O_APPEND | O_CREAT, 0666);
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_size > kMoveAsideAbove && CopyAside(fd, folder))
    if (::ftruncate(fd, 0) != 0) {
      // Not emptied: the writer appends to what is there.
    }
  ::close(folder);
  if (fd < 0) return;
  level = kvrlalog::ReadLevel(SettingsPath());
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
    if (!kvrlalog::IsDue(line_level, s.level)) return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    // Whatever the text holds, it stays on its own line (a tab is the callers' separator).
    const std::string line = kvrlalog::FormatLine(line_level, local, MaskControls(text, true));
    // One write per line, so the library's writer never splits our lines nor we its.
    if (!kvrlalog::WriteWhole(s.fd, line)) {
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
