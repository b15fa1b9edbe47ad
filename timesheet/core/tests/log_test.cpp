// The log: its line format and that writing it never disturbs the caller.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "testing/bounded_call.h"
#include "testing/leak_check.h"
#include "testing/other_user.h"
#include "timesheet/log.h"

namespace timesheet {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(LogLine, Format) {
  EXPECT_EQ(FormatLogLine(LocalTime{2026, 12, 16, 14, 5, 9}, "Connected to Kelvara"),
            "12-16-26 14:05:09 - Connected to Kelvara\r\n");
  EXPECT_EQ(FormatLogLine(LocalTime{2003, 1, 2, 3, 4, 5}, ""), "01-02-03 03:04:05 - \r\n");
  EXPECT_EQ(FormatLogLine(LocalTime{2000, 10, 31, 23, 59, 59}, "x"), "10-31-00 23:59:59 - x\r\n");
}

TEST(Log, AppendsOneLinePerMessage) {
  const std::string folder = kvtest::TempFolder() + "/log-append";
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/time.log";
  std::ofstream(path, std::ios::binary) << "earlier\r\n";
  int second = 9;
  const Log log(path, [&] { return LocalTime{2026, 12, 16, 14, 5, second++}; });
  EXPECT_TRUE(log.Write("Connected to Kelvara"));
  EXPECT_TRUE(log.Write("Disconnected from Kelvara"));
  EXPECT_EQ(ReadFile(path),
            "earlier\r\n12-16-26 14:05:09 - Connected to Kelvara\r\n12-16-26 14:05:10 - Disconnected from Kelvara\r\n");
}

TEST(Log, FailsQuietlyWhereNoLineCanBeWritten) {
  const std::string folder = kvtest::TempFolder() + "/log-fail";
  std::filesystem::create_directories(folder);
  // An empty "file" setting leaves the program folder itself as the log path.
  EXPECT_FALSE(Log(folder + "/").Write("x"));
  EXPECT_FALSE(Log(folder).Write("x"));
  EXPECT_FALSE(Log(folder + "/missing/time.log").Write("x"));
  EXPECT_FALSE(Log().Write("x"));
  EXPECT_FALSE(std::filesystem::exists(folder + "/missing"));
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

// A FIFO at the log's path would hold the program until someone read it: no line is written,
// at once.
TEST(Log, AFifoAtItsPathIsNotWaitedFor) {
  const std::string folder = kvtest::TempFolder() + "/log-fifo";
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/time.log";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const auto answer = kvtest::CallInChild([&] { return Log(path).Write("x") ? std::string("written") : "refused"; },
                                          std::chrono::seconds(10));
  EXPECT_EQ(answer, "refused");
  EXPECT_TRUE(std::filesystem::is_fifo(path));
}

// What `write` says on the standard error, run in a child as a new process.
std::string StderrOf(const std::string& folder, const std::function<void()>& write) {
  const std::string said = folder + "/stderr.txt";
  const auto answer = kvtest::CallInChild([&] {
    const int err = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (err < 0 || ::dup2(err, 2) < 0) return std::string("no stderr");
    write();
    std::fflush(stderr);
    return ReadFile(said);
  });
  return answer.value_or("waited");
}

// Another user who may write the log's folder, or the program folder above it, points the log
// at a file of the user's: no line is written anywhere, and the program says so once.
TEST(Log, AFolderOthersMayWriteGetsNoLine) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ASSERT_EQ(::chmod(kvtest::TempFolder().c_str(), 0711), 0);
  const std::string program = kvtest::TempFolder() + "/log-open";
  const std::string logs = program + "/logs";
  const std::string home = program + "/home";
  const std::string notes = home + "/notes";
  const auto link_at_log = [&] { return ::symlink(notes.c_str(), (logs + "/time.log").c_str()) == 0; };
  const struct {
    const char* what;
    mode_t program_mode;
    mode_t logs_mode;  // 0: no log folder
    std::function<bool()> plant;
    std::string refused;
  } cases[] = {
      {"log folder 0777", 0755, 0777, link_at_log, logs},
      {"log folder 1777", 0755, 01777, link_at_log, logs},
      {"log folder 0775 of the other user's group", 0755, 0775, link_at_log, logs},
      {"log folder a link in an open program folder", 0777, 0,
       [&] { return ::symlink(home.c_str(), logs.c_str()) == 0; }, program},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(program);
    ASSERT_EQ(::mkdir(program.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
    std::ofstream(notes, std::ios::binary) << "the user's own notes";
    ASSERT_EQ(::chmod(program.c_str(), c.program_mode), 0);
    if (c.logs_mode) {
      ASSERT_EQ(::mkdir(logs.c_str(), 0700), 0);
      ASSERT_EQ(::chown(logs.c_str(), 0, kvtest::kOtherUser), 0);
      ASSERT_EQ(::chmod(logs.c_str(), c.logs_mode), 0);
    }
    EXPECT_EQ(kvtest::AsUser(kvtest::kOtherUser, [&] { return c.plant() ? 0 : 1; }), 0);
    const std::string said = StderrOf(home, [&] {
      const Log log(logs + "/time.log");
      log.Write("Connected to Kelvara");
      log.Write("Disconnected from Kelvara");
    });
    EXPECT_EQ(said, "timesheet: running without a log: folder " + c.refused + " can be written by other users.\n");
    EXPECT_EQ(ReadFile(notes), "the user's own notes");
    EXPECT_FALSE(std::filesystem::exists(home + "/time.log"));
  }
  std::filesystem::remove_all(program);
}

// In a folder of the user's own, a link at the log's name is not written through either.
TEST(Log, ALinkAtItsPathGetsNoLine) {
  const std::string folder = kvtest::TempFolder() + "/log-link";
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/notes", std::ios::binary) << "the user's own notes";
  ASSERT_EQ(::symlink((folder + "/notes").c_str(), (folder + "/time.log").c_str()), 0);
  EXPECT_EQ(StderrOf(folder, [&] { Log(folder + "/time.log").Write("x"); }), "");
  EXPECT_FALSE(Log(folder + "/time.log").Write("x"));
  EXPECT_EQ(ReadFile(folder + "/notes"), "the user's own notes");
}

}  // namespace
}  // namespace timesheet
