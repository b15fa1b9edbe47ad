// The log: its line format and that writing it never disturbs the caller.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "testing/bounded_call.h"
#include "testing/leak_check.h"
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

}  // namespace
}  // namespace timesheet
