/*
 * Checks the client's helper functions: trimming, date conversion, path and UTF-8 cutting, the
 * program's folders, and help display. The pure functions run over tables of inputs and expected
 * results, while those that depend on the program folder use the client fixture.
 */
#include <cmath>

#include "client_fixture.h"

namespace {

using namespace kvrlaclient;

TEST(UtilitiesTest, TrimRemovesWhiteSpaceAtBothEnds) {
  const std::pair<std::string, std::string> cases[] = {
      {"  ab c  ", "ab c"}, {"   ", ""}, {"", ""}, {"\t\r\n\f\vx\v\f\n\r\t", "x"}, {"a  b", "a  b"}, {"x", "x"},
  };
  for (const auto& [in, out] : cases) {
    std::string text = in;
    Trim(text);
    EXPECT_EQ(text, out) << '"' << in << '"';
  }
}

TEST(UtilitiesTest, OleDateCountsDaysFrom30December1899AndRefusesBadParts) {
  // Whole days plus the fraction of the day: 30 December 1999 is 100 * 365 + 24 leap days = 36524,
  // and noon adds 0.5. 1 January 1900 is refused although it lies after day zero.
  struct Case {
    int y, mo, d, h, mi, s;
    bool ok;
    double value;
  } cases[] = {
      {1999, 12, 30, 12, 0, 0, true, 36524.5},
      {1901, 1, 1, 0, 0, 0, true, 367.0},
      {2000, 2, 29, 6, 0, 0, true, 36585.25},
      {9999, 12, 31, 23, 59, 59, true, 2958465.0 + 86399.0 / 86400.0},
      {1900, 1, 1, 0, 0, 0, false, 0},
      {1899, 12, 31, 0, 0, 0, false, 0},
      {10000, 1, 1, 0, 0, 0, false, 0},
      {2001, 0, 1, 0, 0, 0, false, 0},
      {2001, 13, 1, 0, 0, 0, false, 0},
      {2001, 2, 29, 0, 0, 0, false, 0},
      {2100, 2, 29, 0, 0, 0, false, 0},
      {2001, 4, 31, 0, 0, 0, false, 0},
      {2001, 4, 0, 0, 0, 0, false, 0},
      {2001, 4, 1, 24, 0, 0, false, 0},
      {2001, 4, 1, 0, 60, 0, false, 0},
      {2001, 4, 1, 0, 0, 60, false, 0},
  };
  for (const auto& c : cases) {
    // A value no accepted case yields, so a refused date is seen to leave the output untouched.
    double value = -1;
    EXPECT_EQ(OleDateFromParts(c.y, c.mo, c.d, c.h, c.mi, c.s, value), c.ok) << c.y << "-" << c.mo << "-" << c.d;
    if (c.ok)
      EXPECT_NEAR(value, c.value, 1e-9) << c.y << "-" << c.mo << "-" << c.d;
    else
      EXPECT_EQ(value, -1);
  }
}

TEST(UtilitiesTest, FileNameOfPathIsTheLastComponent) {
  const std::pair<std::string, std::string> cases[] = {
      {"/opt/app/bin/tool.exe", "tool.exe"}, {"tool", "tool"}, {"/opt/app/", ""}, {"", ""}, {"a/b.c.d", "b.c.d"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(FileNameOfPath(in), out) << in;
}

TEST(UtilitiesTest, CuttingNeverSplitsACharacter) {
  // "é" takes two bytes, so a limit of 4 falls inside it and the cut backs up to 3; "€" takes
  // three, so 5 leaves one.
  EXPECT_EQ(CutUtf8("Café", 4), "Caf");
  EXPECT_EQ(CutUtf8("Café", 5), "Café");
  EXPECT_EQ(CutUtf8("€€", 5), "€");
  EXPECT_EQ(CutUtf8("abc", 2), "ab");
}

// GoogleTest doesn't allow TEST and TEST_F in one suite, so the folder tests have their own.
class UtilitiesFolderTest : public rctest::ClientTest {};

TEST_F(UtilitiesFolderTest, FoldersAndFilesLieInTheProgramFolder) {
  EXPECT_EQ(ProgramFolder(), folder_);
  EXPECT_EQ(SettingsPath(), folder_ + "kvRLAClient.ini");
  EXPECT_EQ(LogFolder(), folder_ + "Logs/");
  EXPECT_TRUE(std::filesystem::is_directory(folder_ + "Logs"));
  // With the override empty, the folder is that of the running executable, confirmed below by
  // comparing the files themselves rather than path text.
  SetProgramFolderForTesting("");
  const std::string real = ProgramFolder();
  ASSERT_FALSE(real.empty());
  EXPECT_EQ(real.back(), '/');
  EXPECT_TRUE(
      std::filesystem::equivalent(real + FileNameOfPath(std::filesystem::read_symlink("/proc/self/exe").string()),
                                  "/proc/self/exe"));
}

TEST_F(UtilitiesFolderTest, HelpGoesToTheInstalledViewerAndIsQuietWithoutOne) {
  ShowHelp(kHelpSetup);  // no viewer: nothing happens
  std::vector<std::string> shown;
  SetHelpViewer([&](const std::string& path, const std::string& topic) { shown.push_back(path + "|" + topic); });
  ShowHelp(kHelpConsole);
  // The viewer holds a reference to the local `shown`, so it must be removed before the test
  // returns.
  SetHelpViewer(nullptr);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], HelpPath() + "|RLAClientConsole.htm");
  // The doubled slash is part of the expected path; normalising it would fail here.
  EXPECT_NE(HelpPath().find("//kvrlaclient.chm"), std::string::npos);
}

}  // namespace
