#include <regex>

#include "client_fixture.h"

namespace {

using kvrlaclient::Logger;
using rctest::ReadFile;
using rctest::WriteFile;

class LoggerTest : public rctest::ClientTest {};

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
  EXPECT_TRUE(std::regex_match(LogText(), std::regex(R"(\d{8}\.\d{6} E two\r\nlines\r\n)"))) << LogText();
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

}  // namespace
