// The settings file the stand-in reads at every call, and the journal it writes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "journal_writer.h"
#include "kvxmlrp/journal.h"
#include "settings.h"
#include "support.h"

namespace {

using kvxmlrp_test::TempDir;

TEST(Settings, PathsAreRelativeToTheSettingsFolderAndFailureInjectionIsOffByDefault) {
  TempDir dir;
  const std::string path = dir.File("settings.ini");
  kvxmlrp_test::WriteText(path, "[Company]\nFile=data/../company.xml\n[Journal]\nFile=/var/tmp/j.txt\n");
  const kvxmlrp::Settings s = kvxmlrp::LoadSettings(path);
  EXPECT_TRUE(s.found);
  EXPECT_EQ(s.company_file, dir.File("company.xml"));
  EXPECT_EQ(s.journal_file, "/var/tmp/j.txt");
  EXPECT_FALSE(s.failure.has_value());

  const kvxmlrp::Settings missing = kvxmlrp::LoadSettings(dir.File("none.ini"));
  EXPECT_FALSE(missing.found);
  EXPECT_EQ(missing.company_file, "");
  EXPECT_EQ(missing.journal_file, "");
}

TEST(Settings, FailureInjectionTakesCodeDescriptionAndErrorInformation) {
  TempDir dir;
  const std::string path = dir.File("settings.ini");
  kvxmlrp_test::WriteText(path, "[Failure]\nCall=BeginSession\nHResult=80040408\nDescription=busy\nErrorInfo=No\n");
  const auto f = kvxmlrp::LoadSettings(path).failure;
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->call, "BeginSession");
  EXPECT_EQ(f->code, HResultFromBits(0x80040408));
  EXPECT_EQ(f->description, "busy");
  EXPECT_FALSE(f->error_info);
  kvxmlrp_test::WriteText(path, "[Failure]\nCall=EndSession\n");
  const auto plain = kvxmlrp::LoadSettings(path).failure;
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->code, E_FAIL);
  EXPECT_EQ(plain->description, "Injected failure of EndSession.");
  EXPECT_TRUE(plain->error_info);
}

TEST(Settings, HResultsAreReadAndWrittenInHexadecimal) {
  EXPECT_EQ(kvxmlrp::ParseHResult("0x80040408"), HResultFromBits(0x80040408));
  EXPECT_EQ(kvxmlrp::ParseHResult("0X8004a001"), HResultFromBits(0x8004A001));
  EXPECT_EQ(kvxmlrp::ParseHResult("1"), HResultFromBits(1));
  for (const char* bad : {"", "0x", "0x123456789", "8004040g", "-1", " 80040408"})
    EXPECT_EQ(kvxmlrp::ParseHResult(bad), std::nullopt) << bad;
  EXPECT_EQ(kvxmlrp::FormatHResult(HResultFromBits(0x8004A001)), "0x8004A001");
  EXPECT_EQ(kvxmlrp::FormatHResult(S_OK), "0x00000000");
}

TEST(Journal, RecordsCarryAnyTextExactlyAndTornRecordsAreRefused) {
  kvxmlrp::JournalRecord first("ProcessRequest");
  first.Field("request", "<a>\r\n@end\n@call X\nfield 3\n");
  first.Field("empty", "");
  first.Field("name with blank", "v");
  kvxmlrp::JournalRecord second("CloseConnection");
  second.Field("result", "0x00000000");
  const std::string text = first.Text() + second.Text();
  const auto records = kvxmlrp::journal::Parse(text);
  ASSERT_TRUE(records.has_value());
  ASSERT_EQ(records->size(), 2u);
  EXPECT_EQ((*records)[0].call, "ProcessRequest");
  EXPECT_EQ((*records)[0].Get("request"), "<a>\r\n@end\n@call X\nfield 3\n");
  EXPECT_NE((*records)[0].Find("empty"), nullptr);
  EXPECT_EQ((*records)[0].Get("name with blank"), "v");
  EXPECT_EQ((*records)[1].Get("result"), "0x00000000");
  for (std::size_t cut : {std::size_t{1}, std::size_t{5}, first.Text().size() + 3})
    EXPECT_FALSE(kvxmlrp::journal::Parse(text.substr(0, text.size() - cut)).has_value()) << cut;
}

TEST(Journal, AppendsRecordByRecord) {
  TempDir dir;
  const std::string path = dir.File("journal.txt");
  kvxmlrp::JournalRecord r("OpenConnection");
  r.Field("appID", "7771");
  ASSERT_TRUE(r.AppendTo(path));
  ASSERT_TRUE(r.AppendTo(path));
  EXPECT_EQ(kvxmlrp::journal::ReadFile(path).size(), 2u);
  EXPECT_FALSE(r.AppendTo(dir.File("missing/journal.txt")));
}

// A full disk stops a write part way: the record is cut back, so the journal stays readable
// and the next record lands after the last whole one.
TEST(Journal, AWriteThatFailsPartWayLeavesNoTornRecord) {
  TempDir dir;
  const std::string path = dir.File("journal.txt");
  kvxmlrp::JournalRecord small("OpenConnection");
  small.Field("appID", "7771");
  ASSERT_TRUE(small.AppendTo(path));
  const std::string before = kvxmlrp_test::ReadText(path);
  kvxmlrp::JournalRecord big("ProcessRequest");
  big.Field("request", std::string(64 * 1024, 'x'));

  // The file size limit plays the full disk, in a child so that this process keeps its limits.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{before.size() + 1000, before.size() + 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
    _exit(big.AppendTo(path) ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3) << "the write was meant to fail";
  EXPECT_EQ(kvxmlrp_test::ReadText(path), before);

  ASSERT_TRUE(small.AppendTo(path));
  EXPECT_EQ(kvxmlrp::journal::ReadFile(path).size(), 2u);
}

}  // namespace
