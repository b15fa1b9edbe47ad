#include <regex>

#include "client_fixture.h"
#include "fifo_support.h"
#include "testing/bounded_call.h"
#include "testing/other_user.h"

namespace {

using kvrlaclient::Logger;
using rctest::ReadFile;
using rctest::WriteFile;

class LoggerTest : public rctest::ClientTest {
 protected:
  // What a new process that writes `lines` says on its standard error.
  std::string StderrOfLines(const std::vector<std::string>& lines) const {
    const std::string said = Path("stderr.txt");
    const auto answer = kvtest::CallInChild([&] {
      const int err = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (err < 0 || ::dup2(err, 2) < 0) return std::string("no stderr");
      Logger::RestartForTesting();
      for (const std::string& line : lines) Logger::Instance().Error(line);
      std::fflush(stderr);
      return ReadFile(said);
    });
    return answer.value_or("waited");
  }
};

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

// Another user who may write the log's folder, or the program folder that holds it, points
// the log or the old log at a file of the user's: the client runs without its log, says so once
// on its standard error, and the file is neither appended to nor copied over.
TEST_F(LoggerTest, ALogFolderOthersMayWriteIsNotUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ASSERT_EQ(::chmod(kvtest::TempFolder().c_str(), 0711), 0);
  const std::string program = folder_.substr(0, folder_.size() - 1);
  const std::string logs = Path("Logs");
  const std::string home = Path("home");
  const std::string notes = home + "/notes";
  ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
  // The Logs folder with `mode`, its group the other user's.
  const auto open_logs = [&](mode_t mode) {
    return ::mkdir(logs.c_str(), 0700) == 0 && ::chown(logs.c_str(), 0, kvtest::kOtherUser) == 0 &&
           ::chmod(logs.c_str(), mode) == 0;
  };
  const struct {
    const char* what;
    mode_t program_mode;
    mode_t logs_mode;  // 0: no Logs folder
    std::function<bool()> plant;
    std::string refused;
  } cases[] = {
      {"a link at the log, Logs 0777", 0755, 0777,
       [&] { return ::symlink(notes.c_str(), (logs + "/kvappclilog.txt").c_str()) == 0; }, logs},
      {"a link at the log, Logs 1777", 0755, 01777,
       [&] { return ::symlink(notes.c_str(), (logs + "/kvappclilog.txt").c_str()) == 0; }, logs},
      {"a link at the log, Logs 0775 of the other user's group", 0755, 0775,
       [&] { return ::symlink(notes.c_str(), (logs + "/kvappclilog.txt").c_str()) == 0; }, logs},
      {"a link at the old log, a log to move aside", 0755, 0777,
       [&] {
         WriteFile(logs + "/kvappclilog.txt", std::string(50001, 'x'));
         return ::symlink(notes.c_str(), (logs + "/kvappcliold.txt").c_str()) == 0;
       },
       logs},
      {"Logs a link in an open program folder", 0777, 0, [&] { return ::symlink(home.c_str(), logs.c_str()) == 0; },
       program},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(logs);
    WriteFile(notes, "the user's own notes");
    ASSERT_EQ(::chmod(folder_.c_str(), c.program_mode), 0);
    if (c.logs_mode) {
      ASSERT_TRUE(open_logs(c.logs_mode));
    }
    EXPECT_EQ(kvtest::AsUser(kvtest::kOtherUser, [&] { return c.plant() ? 0 : 1; }), 0);
    EXPECT_EQ(StderrOfLines({"first", "second"}),
              "KVRLAClient: running without a log: folder " + c.refused + " can be written by other users.\n");
    ASSERT_EQ(::chmod(folder_.c_str(), 0700), 0);
    EXPECT_EQ(ReadFile(notes), "the user's own notes");
    EXPECT_FALSE(std::filesystem::exists(home + "/kvappclilog.txt"));
  }
}

// In a folder of the user's own the log and the old log are still never opened through a link:
// no log where the log is a link, and a log that can't be moved aside is appended to.
TEST_F(LoggerTest, TheLogAndTheOldLogAreNeverOpenedThroughALink) {
  const std::string notes = Path("notes");
  WriteFile(notes, "the user's own notes");
  std::filesystem::create_directory(Path("Logs"));
  ASSERT_EQ(::symlink(notes.c_str(), Path("Logs/kvappclilog.txt").c_str()), 0);
  EXPECT_EQ(StderrOfLines({"lost"}), "");
  EXPECT_EQ(ReadFile(notes), "the user's own notes");

  std::filesystem::remove(Path("Logs/kvappclilog.txt"));
  const std::string big(50001, 'x');
  WriteFile(Path("Logs/kvappclilog.txt"), big);
  ASSERT_EQ(::symlink(notes.c_str(), Path("Logs/kvappcliold.txt").c_str()), 0);
  EXPECT_EQ(StderrOfLines({"appended"}), "");
  EXPECT_EQ(ReadFile(notes), "the user's own notes");
  const std::string log = LogText();
  EXPECT_EQ(log.substr(0, big.size()), big);
  EXPECT_NE(log.find(" E appended\r\n", big.size()), std::string::npos);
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
