// settings.ini: the numbers, the limits, the cut of long values and the written name.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "testing/leak_check.h"
#include "testing/other_user.h"
#include "timesheet/settings.h"

namespace timesheet {
namespace {

// Binary mode keeps the CRLF pairs as they are on disk. A file that cannot be opened gives an
// empty string, not an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class SettingsFile : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = kvtest::TempFolder() + "/settings-" + testing::UnitTest::GetInstance()->current_test_info()->name();
    // Each test has a folder named after it, and anything left there by an earlier run is removed
    // first.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // Load reads it. An existing file is replaced.
  void Write(const std::string& text) { std::ofstream(folder_ + "/settings.ini", std::ios::binary) << text; }
  // An empty result means success, so ASSERT_FALSE(Load()) states that the settings were loaded.
  std::optional<Failure> Load() { return LoadSettings(folder_, &settings_); }

  std::string folder_;
  Settings settings_;
};

TEST(WholeNumbers, RoundHalvesToEvenWithinSixteenBits) {
  struct Case {
    const char* text;
    std::optional<int> value;  // empty: the failure below
    long error;
  };
  // Rounding comes before the range check: 32767.4 becomes 32767 and fits, while 32767.5 becomes
  // 32768 and overflows. Halves go to the even neighbour, 40.5 to 40 and 41.5 to 42. Blanks are
  // allowed around the number but not inside it, and exponents are refused.
  const Case cases[] = {
      {"40", 40, 0},          {"40.5", 40, 0},       {"41.5", 42, 0},          {"40.51", 41, 0},
      {"40.4999", 40, 0},     {" 40 ", 40, 0},       {"+7", 7, 0},             {"-3", -3, 0},
      {"-2.5", -2, 0},        {"-3.5", -4, 0},       {"0.5", 0, 0},            {"1.5", 2, 0},
      {"7.", 7, 0},           {".6", 1, 0},          {"0040", 40, 0},          {"32767", 32767, 0},
      {"-32768", -32768, 0},  {"32767.4", 32767, 0},
      {"32768", std::nullopt, kErrOverflow},         {"-32769", std::nullopt, kErrOverflow},
      {"32767.5", std::nullopt, kErrOverflow},       {"99999999999", std::nullopt, kErrOverflow},
      {"", std::nullopt, kErrTypeMismatch},          {"  ", std::nullopt, kErrTypeMismatch},
      {"forty", std::nullopt, kErrTypeMismatch},     {"4 0", std::nullopt, kErrTypeMismatch},
      {".", std::nullopt, kErrTypeMismatch},         {"-", std::nullopt, kErrTypeMismatch},
      {"1e2", std::nullopt, kErrTypeMismatch},       {"40,5", std::nullopt, kErrTypeMismatch},
      {"1.2.3", std::nullopt, kErrTypeMismatch},
  };
  for (const auto& c : cases) {
    // No case expects 12345, so a parser that reports success without storing a value is noticed.
    std::int16_t v = 12345;
    const auto failure = ParseWholeNumber(c.text, &v);
    if (c.value) {
      EXPECT_FALSE(failure) << "'" << c.text << "'";
      EXPECT_EQ(v, *c.value) << "'" << c.text << "'";
    } else {
      ASSERT_TRUE(failure) << "'" << c.text << "'";
      EXPECT_EQ(failure->number, c.error) << "'" << c.text << "'";
      EXPECT_EQ(failure->description, c.error == kErrOverflow ? "Overflow" : "Type mismatch");
    }
  }
}

TEST_F(SettingsFile, AllValuesAreRead) {
  // Section and key names match without regard to case, as [user] and NAME show. The relative log
  // path is joined to the settings folder, the company file is taken as written, and 40.5 is
  // rounded to 40.
  Write("[KV File Location]\r\nnamepath=/data/Garden Co.kvw\r\n[Log File]\r\nfile=logs/ts.log\r\n"
        "[user]\r\nNAME=Smith, John\r\n[Other]\r\novertime=40.5\r\npayperiod=2\r\n");
  ASSERT_FALSE(Load());
  EXPECT_EQ(settings_.settings_file, folder_ + "/settings.ini");
  EXPECT_EQ(settings_.company_file, "/data/Garden Co.kvw");
  EXPECT_EQ(settings_.log_file, folder_ + "/logs/ts.log");
  EXPECT_EQ(settings_.employee_name, "Smith, John");
  EXPECT_EQ(settings_.overtime_threshold, 40);
  EXPECT_EQ(settings_.pay_period, 2);
}

TEST_F(SettingsFile, MissingValuesAreEmptyButTheNumbersAreRequired) {
  Write("[Other]\r\novertime=40\r\npayperiod=1\r\n");
  ASSERT_FALSE(Load());
  EXPECT_EQ(settings_.company_file, "");
  EXPECT_EQ(settings_.employee_name, "");
  // A missing log file name leaves just the folder and a slash.
  EXPECT_EQ(settings_.log_file, folder_ + "/");

  struct Case {
    const char* text;
    long error;
  };
  // Values that fit 16 bits can still be refused. The pay period must lie between -4681 and 4681,
  // and 4682 counts as an overflow. A missing or blank number is a type mismatch, not zero.
  const Case cases[] = {
      {"[Other]\r\npayperiod=2\r\n", kErrTypeMismatch},
      {"[Other]\r\novertime=forty\r\npayperiod=2\r\n", kErrTypeMismatch},
      {"[Other]\r\novertime=40\r\n", kErrTypeMismatch},
      {"[Other]\r\novertime=40\r\npayperiod=\r\n", kErrTypeMismatch},
      {"[Other]\r\novertime=40000\r\npayperiod=2\r\n", kErrOverflow},
      {"[Other]\r\novertime=40\r\npayperiod=4682\r\n", kErrOverflow},
      {"[Other]\r\novertime=40\r\npayperiod=-4682\r\n", kErrOverflow},
      {"[Other]\r\novertime=-1\r\npayperiod=2\r\n", kErrInvalidSetting},
  };
  for (const auto& c : cases) {
    Write(c.text);
    const auto failure = Load();
    ASSERT_TRUE(failure) << c.text;
    EXPECT_EQ(failure->number, c.error) << c.text;
  }
  // Both ends of the pay period range are accepted. The overtime sign is checked after rounding:
  // -0.4 becomes 0 and passes, while -1 above does not.
  for (const char* ok : {"[Other]\r\novertime=0\r\npayperiod=-4681\r\n", "[Other]\r\novertime=-0.4\r\npayperiod=4681\r\n"}) {
    Write(ok);
    EXPECT_FALSE(Load()) << ok;
  }
}

TEST_F(SettingsFile, LongValuesAreCutTo254Characters) {
  const std::string long_value(300, 'x');
  Write("[KV File Location]\r\nnamepath=" + long_value + "\r\n");
  EXPECT_EQ(ReadIni(folder_ + "/settings.ini", "KV File Location", "namepath"), std::string(254, 'x'));
  // Characters, not bytes.
  std::string umlauts;
  for (int i = 0; i < 300; ++i) umlauts += "\xC3\xBC";
  Write("[User]\r\nName=" + umlauts + "\r\n");
  // Each of these letters takes two bytes in UTF-8, so 254 characters are 508 bytes. A cut by
  // bytes would keep just 127 of them.
  EXPECT_EQ(ReadIni(folder_ + "/settings.ini", "User", "Name"), umlauts.substr(0, 508));
  // A missing file reads like a missing key and gives an empty string.
  EXPECT_EQ(ReadIni(folder_ + "/missing.ini", "User", "Name"), "");
}

TEST_F(SettingsFile, TheChosenNameIsWrittenWithLineBreaksAsBlanks) {
  Write("; the program's settings\r\n[User]\r\nName=\r\n[Other]\r\novertime=40\r\npayperiod=2\r\n");
  ASSERT_FALSE(Load());
  EXPECT_TRUE(StoreEmployeeName(settings_, "Smith,\r\nJohn\n"));
  // The carriage return and the line feed each become a blank, hence two between the names. The
  // one from the final line feed is gone when the value is read back.
  EXPECT_EQ(ReadIni(settings_.settings_file, "User", "Name"), "Smith,  John");
  const std::string text = ReadFile(settings_.settings_file);
  // Storing the name must leave the comments and the other sections of the file in place.
  EXPECT_NE(text.find("; the program's settings"), std::string::npos);
  EXPECT_NE(text.find("overtime=40"), std::string::npos);
  // An empty choice writes an empty name: the next start is a first run again.
  EXPECT_TRUE(StoreEmployeeName(settings_, ""));
  ASSERT_FALSE(Load());
  EXPECT_EQ(settings_.employee_name, "");
}

// A name that was not stored says why: its lock not had, or (for a user who may only read it)
// a read-only settings file. The file stays as it was.
TEST_F(SettingsFile, ANameNotStoredSaysWhy) {
  const std::string original = "[User]\r\nName=\r\n[Other]\r\novertime=40\r\npayperiod=2\r\n";
  Write(original);
  ASSERT_FALSE(Load());
  const std::string lock = settings_.settings_file + ".lock";
  // A folder in the place of the lock file makes the lock impossible to take, whatever rights the
  // user has.
  ASSERT_TRUE(std::filesystem::create_directory(lock));
  std::string why;
  EXPECT_FALSE(StoreEmployeeName(settings_, "Smith, John", &why));
  EXPECT_EQ(why, "the lock file " + lock + " cannot be taken: it is not a regular file");
  EXPECT_EQ(ReadFile(settings_.settings_file), original);
  // Without this the second half would fail at the lock again and not get as far as writing.
  std::filesystem::remove(lock);

  // Changing to another user needs root. The first half has already been checked when the test is
  // skipped here.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // The other user has to be able to pass through both folders and read the file, but not write to
  // it, so that writing is the step that fails.
  ASSERT_EQ(::chmod(kvtest::TempFolder().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(settings_.settings_file.c_str(), 0644), 0);
  const int status = kvtest::AsUser(kvtest::kOtherUser, [&] {
    std::string reason;
    // The outcome comes back as a number: 1 if the name was stored after all, 2 if it failed for
    // another reason, 0 for the expected refusal.
    if (StoreEmployeeName(settings_, "Smith, John", &reason)) return 1;
    return reason == "it cannot be written (Permission denied)" ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadFile(settings_.settings_file), original);
  EXPECT_FALSE(std::filesystem::exists(lock));
}

TEST(ProgramFolder, IsTheFolderOfThisProgram) {
  const std::string folder = ProgramFolder();
  ASSERT_FALSE(folder.empty());
  // Callers add "/" and a file name themselves, as LoadSettings does with settings.ini, so the
  // folder must not end in a slash.
  EXPECT_NE(folder.back(), '/');
  // The word struct is needed because a function has the same name, stat.
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

}  // namespace
}  // namespace timesheet
