// Provisional: the client's writer of the remote-access log.
#include "kvrlaclient/logger.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <string>

#include "kvrlaclient/utilities.h"
#include "profile/profile.h"

namespace kvrlaclient {

struct Logger::State {
  std::mutex mutex;
  bool started = false;
  int level = 2;
  std::ofstream stream;
};

namespace {

int ReadLevel() {
  const std::string value =
      kvprofile::ReadStringBuffered(ProgramFolder() + "kvRLAClient.ini", "Settings", "LogLevel", "I", 2);
  switch (value.empty() ? 'I' : value[0]) {
    case 'N': case 'n': return 0;
    case 'D': case 'd': return 1;
    case 'W': case 'w': return 3;
    case 'E': case 'e': return 4;
    default: return 2;
  }
}

void Start(std::ofstream& stream, int& level) {
  const auto folder = LogFolder();
  if (!folder) return;
  const std::string path = *folder + "kvappclilog.txt";
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && st.st_size > 50000) {
    std::ifstream in(path, std::ios::binary);
    std::ofstream old(*folder + "kvappcliold.txt", std::ios::binary | std::ios::trunc);
    if (in && old) {
      old << in.rdbuf();
      old.close();
      std::ofstream(path, std::ios::binary | std::ios::trunc).close();
    }
  }
  stream.open(path, std::ios::binary | std::ios::app);
  if (stream) level = ReadLevel();
}

}  // namespace

Logger::Logger() : state_(new State) {}
Logger::~Logger() { delete state_; }

Logger& Logger::Instance() {
  static Logger* instance = new Logger;  // never destroyed: lines may come during exit
  return *instance;
}

void Logger::RestartForTesting() {
  State& s = *Instance().state_;
  std::lock_guard guard(s.mutex);
  s.stream.close();
  s.stream.clear();
  s.started = false;
  s.level = 2;
}

namespace {

bool IsDue(int line_level, int configured) {
  if (line_level == 4) return true;
  if (line_level == 1) return configured == 1;
  return configured <= line_level;
}

// Generic so that it can take the private state without naming its type.
void WriteLine(auto& s, int line_level, char letter, std::string_view text) {
  try {
    std::lock_guard guard(s.mutex);
    if (!s.started) {
      s.started = true;
      Start(s.stream, s.level);
    }
    if (!s.stream.is_open() || !s.stream || !IsDue(line_level, s.level)) return;
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    ::localtime_r(&now, &t);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d.%02d%02d%02d %c ", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, letter);
    std::string line = stamp;
    for (const char c : text) {
      if (c == '\n') line += '\r';
      line += c;
    }
    line += "\r\n";
    s.stream.write(line.data(), static_cast<std::streamsize>(line.size()));
    s.stream.flush();
  } catch (...) {
    // The log never fails visibly.
  }
}

}  // namespace

void Logger::Debug(std::string_view text) { WriteLine(*state_, 1, 'D', text); }
void Logger::Info(std::string_view text) { WriteLine(*state_, 2, 'I', text); }
void Logger::Warning(std::string_view text) { WriteLine(*state_, 3, 'W', text); }
void Logger::Error(std::string_view text) { WriteLine(*state_, 4, 'E', text); }

}  // namespace kvrlaclient
