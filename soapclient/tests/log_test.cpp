/*
 * Tests what Log writes, how it forms a line and when it drops one. Log reports nothing to its
 * caller, so the tests read Logs/kvappclilog.txt in the fixture's module folder afterwards, as raw
 * text through LogText or without the time stamps through LogLines. Where a line must be dropped,
 * they also check that the file or link standing in the way was left as it was. The last tests
 * cover the helpers that clean outside text and print numbers in hex.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <regex>

#include "KVRLASoapCli.h"
#include "module_fixture.h"
#include "rlalog/log_line.h"
#include "testing/bounded_call.h"
#include "testing/leak_check.h"
#include "testing/other_user.h"

namespace {

using namespace std::chrono_literals;
using LogTest = ModuleTest;

// The accepted settings agree in their first letter, in either case: "debug" acts as D and "w" as
// W. A missing file, an empty value or an unknown letter gives the same result as I.
TEST_F(LogTest, TheLevelSettingDecidesWhichLinesAreWritten) {
  struct Case {
    const char* setting;  // null: no settings file
    std::vector<std::string> written;
  } cases[] = {
      {"D", {"D d", "I i", "W w", "E e"}},
      {"debug", {"D d", "I i", "W w", "E e"}},
      {"N", {"I i", "W w", "E e"}},
      {"I", {"I i", "W w", "E e"}},
      {nullptr, {"I i", "W w", "E e"}},
      {"", {"I i", "W w", "E e"}},
      {"x", {"I i", "W w", "E e"}},
      {"w", {"W w", "E e"}},
      {"Error", {"E e"}},
  };
  for (const auto& c : cases) {
    // Starts each case without log or settings, so that no earlier line is counted and the null
    // case truly has no file.
    std::filesystem::remove_all(Path("Logs"));
    std::filesystem::remove(Path("kvRLAClient.ini"));
    if (c.setting) SetLevel(c.setting);
    Log(llDebug, "d");
    Log(llInfo, "i");
    Log(llWarning, "w");
    Log(llError, "e");
    // The levels run from 1 to 4, and a value on either side of them is dropped at every setting,
    // even D.
    Log(static_cast<LogLevel>(0), "zero");
    Log(static_cast<LogLevel>(5), "five");
    EXPECT_EQ(LogLines(), c.written) << (c.setting ? c.setting : "(no file)");
  }
}

TEST_F(LogTest, ALineIsTheLocalTimeTheLetterAndTheTextEndedByCrLf) {
  ASSERT_FALSE(std::filesystem::exists(Path("Logs")));
  Log(llError, "Something failed");
  const std::string log = LogText();
  EXPECT_TRUE(std::regex_match(log, std::regex(R"(\d{8}\.\d{6} E Something failed\r\n)"))) << log;

  // Struct tm counts years from 1900 and months from 0, so 104 and 2 come out as 2004 and 03.
  std::tm t{};
  t.tm_year = 2004 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 15;
  t.tm_hour = 9;
  t.tm_min = 30;
  t.tm_sec = 5;
  EXPECT_EQ(kvrlalog::FormatLine(4, t, "x"), "20040315.093005 E x\r\n");
  EXPECT_EQ(kvrlalog::FormatLine(1, t, ""), "20040315.093005 D \r\n");
}

TEST_F(LogTest, LineFeedsInTheTextBecomeCrLf) {
  Log(llError, "Failed to write.\n");
  Log(llError, "two\nlines");
  Log(llError, nullptr);
  const std::string log = LogText();
  // The first text ends in a line feed and the line adds its own ending, which leaves an empty
  // line after it. A null text is logged like an empty one.
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"E Failed to write.", "", "E two", "lines", "E "}));
  EXPECT_EQ(log.find("\n\n"), std::string::npos);
  for (std::size_t i = log.find('\n'); i != std::string::npos; i = log.find('\n', i + 1)) EXPECT_EQ(log[i - 1], '\r');
}

// Changing the setting between two calls takes effect without a restart, so the level must not be
// cached.
TEST_F(LogTest, TheLevelIsReadAgainForEveryLine) {
  SetLevel("E");
  Log(llInfo, "first");
  SetLevel("I");
  Log(llInfo, "second");
  EXPECT_EQ(LogLines(), std::vector<std::string>{"I second"});
}

TEST_F(LogTest, LinesAreAppended) {
  Log(llError, "one");
  Log(llError, "two");
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"E one", "E two"}));
}

TEST_F(LogTest, ALogFolderThatCannotBeMadeDropsTheLineSilently) {
  kvrlatest::WriteFile(Path("Logs"), "a file, not a folder");
  Log(llError, "lost");
  EXPECT_EQ(kvrlatest::ReadFile(Path("Logs")), "a file, not a folder");

  // Only the "Logs" folder itself is made, never missing parents.
  kvrla::SetModuleFolder(Path("missing/deeper"));
  Log(llError, "lost too");
  EXPECT_FALSE(std::filesystem::exists(Path("missing")));
}

TEST_F(LogTest, AFifoAtTheLogPathDropsTheLineAtOnce) {
  std::filesystem::create_directories(Path("Logs"));
  ASSERT_EQ(::mkfifo(Path("Logs/kvappclilog.txt").c_str(), 0666), 0);
  // Opening a FIFO for writing normally blocks until a reader comes. The call runs in a child with
  // a ten-second limit, so that a hang fails this test instead of stopping the whole run.
  const auto returned = kvtest::CallInChild(
      [] {
        Log(llError, "lost");
        return std::string("returned");
      },
      10s);
  EXPECT_EQ(returned.value_or("blocked"), "returned");
}

// Another user who may write the log's folder, or the module folder that holds it, points the
// log at a file of the user's: the library drops its lines without a word, and the file stays.
TEST_F(LogTest, ALogFolderOthersMayWriteGetsNoLine) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ASSERT_EQ(::chmod(kvtest::TempFolder().c_str(), 0711), 0);
  const std::string logs = Path("Logs");
  const std::string home = Path("home");
  const std::string notes = home + "/notes";
  ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
  const auto link_at_log = [&] { return ::symlink(notes.c_str(), (logs + "/kvappclilog.txt").c_str()) == 0; };
  const struct {
    const char* what;
    mode_t module_mode;
    mode_t logs_mode;  // 0: no Logs folder
    std::function<bool()> plant;
  } cases[] = {
      {"Logs 0777", 0755, 0777, link_at_log},
      {"Logs 1777", 0755, 01777, link_at_log},
      {"Logs 0775 of the other user's group", 0755, 0775, link_at_log},
      {"Logs a link in an open module folder", 0777, 0, [&] { return ::symlink(home.c_str(), logs.c_str()) == 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // In the last case Logs is a link, and removing it leaves the home folder behind it alone.
    std::filesystem::remove_all(logs);
    kvrlatest::WriteFile(notes, "the user's own notes");
    ASSERT_EQ(::chmod(folder_.c_str(), c.module_mode), 0);
    if (c.logs_mode) {
      ASSERT_EQ(::mkdir(logs.c_str(), 0700), 0);
      // Gives the folder to root but to the other user's group, so that in the 0775 case the group
      // bits alone let that user write.
      ASSERT_EQ(::chown(logs.c_str(), 0, kvtest::kOtherUser), 0);
      // Set separately because mkdir's mode is cut by the umask, which would take away the very
      // write bits under test.
      ASSERT_EQ(::chmod(logs.c_str(), c.logs_mode), 0);
    }
    // Planting the link as the other user proves that the modes really let that user in; otherwise
    // the case would pass without testing anything.
    EXPECT_EQ(kvtest::AsUser(kvtest::kOtherUser, [&] { return c.plant() ? 0 : 1; }), 0);
    Log(llError, "lost");
    ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
    EXPECT_EQ(kvrlatest::ReadFile(notes), "the user's own notes");
    // With Logs linked to the home folder, a line that was let through would create the log here
    // rather than change the notes.
    EXPECT_FALSE(std::filesystem::exists(home + "/kvappclilog.txt"));
  }
}

// In a Logs folder of the user's own, a link at the log is not written through either.
TEST_F(LogTest, ALinkAtTheLogGetsNoLine) {
  kvrlatest::WriteFile(Path("notes"), "the user's own notes");
  std::filesystem::create_directories(Path("Logs"));
  ASSERT_EQ(::symlink(Path("notes").c_str(), Path("Logs/kvappclilog.txt").c_str()), 0);
  Log(llError, "lost");
  EXPECT_EQ(kvrlatest::ReadFile(Path("notes")), "the user's own notes");
  // The same line reaches a log that is a file.
  std::filesystem::remove(Path("Logs/kvappclilog.txt"));
  Log(llError, "kept");
  EXPECT_EQ(LogLines(), std::vector<std::string>{"E kept"});
  EXPECT_EQ(kvrlatest::ReadFile(Path("notes")), "the user's own notes");
}

TEST_F(LogTest, OutsideTextCannotStartALineOfItsOwn) {
  EXPECT_EQ(kvrla::LogSafe("host\r\n20040315.093005 E forged"), "host\\r\\n20040315.093005 E forged");
  // The text holds a NUL, so its length comes from the array, less the terminator. NUL, escape and
  // 0x7F each become a question mark, while the tab stays.
  static constexpr char kControls[] = "a\0b\x1b[31m\tc\x7f";
  EXPECT_EQ(kvrla::LogSafe(std::string(kControls, sizeof kControls - 1)), "a?b?[31m\tc?");
  // Bytes above 0x7F pass unchanged, which keeps UTF-8 letters whole.
  EXPECT_EQ(kvrla::LogSafe("Caf\xC3\xA9"), "Caf\xC3\xA9");
}

// As with %X and %x, there is no prefix and no zero padding, so 0 prints as a single digit.
TEST_F(LogTest, HexFormsAreThoseOfTheCLibrary) {
  EXPECT_EQ(kvrla::Hex(0xC0FFEE0D), "C0FFEE0D");
  EXPECT_EQ(kvrla::Hex(0), "0");
  EXPECT_EQ(kvrla::HexLower(0xBEEF0004), "beef0004");
}

}  // namespace
