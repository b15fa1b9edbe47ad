#include <regex>

#include "client_fixture.h"
#include "fifo_support.h"
#include "testing/bounded_call.h"

namespace {

using kvrlaclient::Logger;
using rctest::ReadFile;
using rctest::WriteFile;

class LoggerTest : public rctest::ClientTest {};

// Writes one line as a new process would: true when that ended without waiting.
bool LogsWithoutWaiting(const std::string& text) {
  const auto answer = kvtest::CallInChild(
      [&] {
        Logger::Instance().Error(text);
        return "ended";
      },
      std::chrono::seconds(20));
  return answer == "ended";
}

TEST_F(LoggerTest, ALineIsTimeLetterAndTextEndedByCrLfAndTheLevelDecides) {
  struct Case {
    const char* setting;
    std::vector<std::string> written;
  } cases[] = {
      {"D", {"D d", "I i", "W w", "E e"}},
      {"n", {"I i", "W w", "E e"}},
      {"Info", {"I i", "W w", "E e"}},
      {"x", {"I i", "W w", "E e"}},
      {"W", {"W w", "E e"}},
      {"e", {"E e"}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(Path("Logs"));
    SetLevel(c.setting);
    Logger::RestartForTesting();
    Logger& log = Logger::Instance();
    log.Debug("d");
    log.Info("i");
    log.Warning("w");
    log.Error("e");
    EXPECT_EQ(LogLines(), c.written) << c.setting;
  }
  std::filesystem::remove_all(Path("Logs"));
  Logger::RestartForTesting();
  Logger::Instance().Error("two\nlines");
  EXPECT_TRUE(std::regex_match(LogText(), std::regex(R"(\d{8}\.\d{6} E two\?lines\r\n)"))) << LogText();
}

TEST_F(LoggerTest, TheLevelIsReadOnceAtTheStart) {
  SetLevel("E");
  Logger::Instance().Error("first");
  SetLevel("D");
  Logger::Instance().Debug("not yet");
  Logger::RestartForTesting();  // as a new process
  Logger::Instance().Debug("now");
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"E first", "D now"}));
}

TEST_F(LoggerTest, ALogAbove50000BytesIsMovedAsideAtTheStart) {
  struct Case {
    std::size_t size;
    bool moved;
  } cases[] = {{50000, false}, {50001, true}};
  for (const auto& c : cases) {
    std::filesystem::create_directory(Path("Logs"));
    const std::string old(c.size, 'x');
    WriteFile(Path("Logs/kvappclilog.txt"), old);
    WriteFile(Path("Logs/kvappcliold.txt"), "earlier content of the old log");
    Logger::RestartForTesting();
    Logger::Instance().Info("after start");
    const std::string log = LogText();
    if (c.moved) {
      EXPECT_EQ(ReadFile(Path("Logs/kvappcliold.txt")), old);
      EXPECT_EQ(LogLines(), std::vector<std::string>{"I after start"});
    } else {
      EXPECT_EQ(ReadFile(Path("Logs/kvappcliold.txt")), "earlier content of the old log");
      ASSERT_GT(log.size(), c.size);
      EXPECT_EQ(log.substr(0, c.size), old);
      EXPECT_NE(log.find(" I after start\r\n", c.size), std::string::npos);
    }
  }
}

TEST_F(LoggerTest, WithoutALogFolderTheClientRunsWithoutLog) {
  WriteFile(Path("Logs"), "a file where the folder should be");
  Logger::Instance().Error("lost");
  EXPECT_EQ(ReadFile(Path("Logs")), "a file where the folder should be");
  EXPECT_FALSE(kvrlaclient::LogFolder());
}

// The library's writer opens, appends and closes per line; ours keeps its descriptor open
// and appends: lines of both stay whole and in order.
TEST_F(LoggerTest, LinesOfAnotherWriterInterleaveWhole) {
  Logger::Instance().Info("ours 1");
  {
    std::ofstream other(Path("Logs/kvappclilog.txt"), std::ios::binary | std::ios::app);
    other << "20040315.093005 E theirs\r\n";
  }
  Logger::Instance().Info("ours 2");
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"I ours 1", "E theirs", "I ours 2"}));
}

// Text of any origin stays on its line: every control character but TAB becomes '?'.
TEST_F(LoggerTest, ControlCharactersOfAnyTextStayOnTheLine) {
  struct Case {
    std::string text;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"Evil\r\n20991231.235959 E forged", "Evil??20991231.235959 E forged"},
      {"ends\r\r", "ends??"},
      {std::string("nul\0byte", 8), "nul?byte"},
      {"tab\tkept", "tab\tkept"},
      {"bell\a esc\x1b del\x7f ff\f vt\v", "bell? esc? del? ff? vt?"},
      {"next line \xC2\x85 c1 \xC2\x9F", "next line ? c1 ?"},
      {"caf\xC3\xA9 \xC2\xA0", "caf\xC3\xA9 \xC2\xA0"},
  };
  for (const Case& c : cases) Logger::Instance().Warning(c.text);
  std::vector<std::string> expected;
  for (const Case& c : cases) expected.push_back("W " + c.written);
  EXPECT_EQ(LogLines(), expected);
  EXPECT_TRUE(std::regex_match(LogText(), std::regex(R"(([0-9]{8}\.[0-9]{6} W [^\r\n]*\r\n){7})"))) << LogText();
}

// The log's place holds something else than a file: the client runs without log (or keeps
// appending when only the old log can't be written) and never waits for a FIFO's other end.
TEST_F(LoggerTest, ALogPathThatIsNoRegularFileIsRefusedWithoutWaiting) {
  std::filesystem::create_directory(Path("Logs"));
  const std::string log = Path("Logs/kvappclilog.txt");
  const std::string old = Path("Logs/kvappcliold.txt");

  // The log a FIFO nobody reads: an open for writing would wait for a reader.
  rctest::MakeFifo(log);
  EXPECT_TRUE(LogsWithoutWaiting("lost"));

  // A FIFO with a reader: nothing of ours goes into it.
  Logger::RestartForTesting();
  const int reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_TRUE(LogsWithoutWaiting("lost too"));
  char buffer[256];
  EXPECT_LE(::read(reader, buffer, sizeof buffer), 0);
  ::close(reader);

  // A log to move aside while the old log is a FIFO: the copy fails, the log stays and is
  // appended to.
  std::filesystem::remove(log);
  const std::string big(50001, 'x');
  WriteFile(log, big);
  rctest::MakeFifo(old);
  Logger::RestartForTesting();
  EXPECT_TRUE(LogsWithoutWaiting("appended"));
  const std::string text = LogText();
  EXPECT_EQ(text.substr(0, big.size()), big);
  EXPECT_NE(text.find(" E appended\r\n", big.size()), std::string::npos);
}

}  // namespace
