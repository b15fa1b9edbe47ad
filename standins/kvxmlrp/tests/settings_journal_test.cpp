// The settings file the stand-in reads at every call, and the journal it writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "journal_writer.h"
#include "kvxmlrp/journal.h"
#include "settings.h"
#include "support.h"
#include "testing/bounded_call.h"
#include "testing/other_user.h"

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
  EXPECT_FALSE(missing.not_regular);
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

// A small record of one field.
kvxmlrp::JournalRecord Opening() {
  kvxmlrp::JournalRecord r("OpenConnection");
  r.Field("appID", "7771");
  return r;
}

// A record whose request holds, just after a "\n@end\n", what reads as the start of a record
// longer than any journal here: read from there, the rest looks like a record cut short.
kvxmlrp::JournalRecord HoldingARecordStart() {
  kvxmlrp::JournalRecord r("ProcessRequest");
  r.Field("request", "<a>\n@end\n@call ProcessRequest\nrequest 100000\n</a>");
  r.Field("result", "0x00000000");
  return r;
}

// Just after the first "\n@end\n" from `at`: within the request of HoldingARecordStart() that
// starts there, where a false length kept by the writers would land.
std::size_t WithinItsRequest(const std::string& text, std::size_t at) { return text.find("\n@end\n", at) + 6; }

// Records as the journal writes them, so that what reads back compares with what was appended.
std::string Written(const std::vector<kvxmlrp::journal::Record>& records) {
  std::string out;
  for (const auto& r : records) {
    kvxmlrp::JournalRecord record(r.call);
    for (const auto& [name, value] : r.fields) record.Field(name, value);
    out += record.Text();
  }
  return out;
}

// Appends `count` small records to the journal at `path`; the journal's text then.
std::string AppendSmall(const std::string& path, int count) {
  for (int i = 0; i < count; ++i) EXPECT_TRUE(Opening().AppendTo(path));
  return kvxmlrp_test::ReadText(path);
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

// A reader takes the whole records before a flaw and says where it stopped, and whether what
// follows is a record cut short or no record at all.
TEST(Journal, ReadingStopsAtATornRecordWithTheRecordsBeforeIt) {
  using Rest = kvxmlrp::journal::Contents::Rest;
  const kvxmlrp::JournalRecord whole = Opening();
  kvxmlrp::JournalRecord cut("ProcessRequest");
  cut.Field("request", "<a>\n@end\n</a>");
  const std::string head = whole.Text() + whole.Text(), torn = cut.Text();
  const struct {
    std::string text;
    Rest rest;
  } cases[] = {
      {head + torn.substr(0, 3), Rest::kTorn},                   // within "@call "
      {head + torn.substr(0, torn.find('\n') + 4), Rest::kTorn},  // within a field line
      {head + torn.substr(0, torn.find("@end")), Rest::kTorn},   // within a value
      {head + torn.substr(0, torn.size() - 1), Rest::kTorn},     // "@end" without its line end
      {head + "@cell X\n@end\n", Rest::kDamaged},
      {head + "@call X\nvalue 3\nabcd\n@end\n", Rest::kDamaged},
      {head, Rest::kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(head.size()));
    const auto contents = kvxmlrp::journal::Scan(c.text);
    EXPECT_EQ(contents.records.size(), 2u);
    EXPECT_EQ(contents.end, head.size());
    EXPECT_EQ(contents.rest, c.rest);
  }
}

// Appends `record` in a child whose file size limit lets the journal grow by `growth` bytes:
// with `killed` the limit's signal ends the child part way through its record, as a kill would;
// else its write fails as on a full disk, and the child exits with 3. The child's wait status.
int AppendUnderSizeLimit(const std::string& path, const kvxmlrp::JournalRecord& record, std::size_t growth,
                         bool killed) {
  const auto size = static_cast<rlim_t>(std::filesystem::file_size(path));
  const pid_t child = fork();  // so that this process keeps its limits
  if (child < 0) return -1;
  if (child == 0) {
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (!killed) signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{size + growth, size + growth};
    setrlimit(RLIMIT_FSIZE, &limit);
    _exit(record.AppendTo(path) ? 0 : 3);
  }
  int status = 0;
  return waitpid(child, &status, 0) == child ? status : -1;
}

// A big record torn after its first 1000 bytes.
int AppendBigRecordUnderSizeLimit(const std::string& path, bool killed) {
  kvxmlrp::JournalRecord big("ProcessRequest");
  big.Field("request", std::string(64 * 1024, 'x'));
  return AppendUnderSizeLimit(path, big, 1000, killed);
}

// A writer killed part way through its record leaves the start of one; the next writer cuts it
// off, so its own record and every whole one before it read back.
TEST(Journal, TheNextWriterCutsOffTheRecordOfAWriterKilledPartWay) {
  TempDir dir;
  const std::string path = dir.File("journal.txt");
  const std::string before = AppendSmall(path, 2);

  const int status = AppendBigRecordUnderSizeLimit(path, true);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  ASSERT_EQ(kvxmlrp_test::ReadText(path).size(), before.size() + 1000) << "the record was meant to be torn";
  EXPECT_EQ(kvxmlrp::journal::ReadFile(path).size(), 2u);

  kvxmlrp::JournalRecord next("CloseConnection");
  next.Field("result", "0x00000000");
  ASSERT_TRUE(next.AppendTo(path));
  EXPECT_EQ(kvxmlrp_test::ReadText(path), before + next.Text());
  const auto contents = kvxmlrp::journal::ScanFile(path);
  EXPECT_EQ(contents.rest, kvxmlrp::journal::Contents::Rest::kNone);
  ASSERT_EQ(contents.records.size(), 3u);
  EXPECT_EQ(contents.records[2].call, "CloseConnection");
}

// A record's own text may end as a whole record does; a record torn right there is found all the
// same, from the length the lock file keeps or, where it keeps none that fits (a journal an older
// build appended, or one made anew), by reading the whole journal. The next writer cuts it off.
TEST(Journal, ARecordTornWhereItsOwnTextEndsAsARecordDoesIsCutOff) {
  kvxmlrp::JournalRecord torn("ProcessRequest");
  torn.Field("request", "<a>\n@end\n" + std::string(64 * 1024, 'x'));
  const std::size_t at = torn.Text().find("\n@end\n") + 6;
  // What the lock file holds when the next writer comes, from the length of the whole records.
  const struct {
    const char* what;
    std::optional<std::string> (*kept)(std::size_t whole);
  } cases[] = {
      {"kept by the writers", [](std::size_t) { return std::optional<std::string>(); }},
      {"kept by none", [](std::size_t) { return std::optional<std::string>(""); }},
      {"beyond the journal", [](std::size_t) { return std::optional<std::string>("999999\n"); }},
      {"not after a record",
       [](std::size_t whole) { return std::optional<std::string>(std::to_string(whole - 1) + "\n"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.File("journal.txt");
    const std::string before = AppendSmall(path, 2);

    const int status = AppendUnderSizeLimit(path, torn, at, true);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    const std::string tail = kvxmlrp_test::ReadText(path).substr(before.size());
    ASSERT_EQ(tail, torn.Text().substr(0, at)) << "the record was meant to be torn after its \"\\n@end\\n\"";
    if (const auto kept = c.kept(before.size())) kvxmlrp_test::WriteText(path + ".lock", *kept);

    const std::string small = Opening().Text();
    EXPECT_EQ(AppendSmall(path, 2), before + small + small);
    EXPECT_EQ(kvxmlrp_test::ReadText(path + ".lock"), std::to_string(before.size() + 2 * small.size()) + "\n");
    const auto contents = kvxmlrp::journal::ScanFile(path);
    EXPECT_EQ(contents.rest, kvxmlrp::journal::Contents::Rest::kNone);
    EXPECT_EQ(contents.records.size(), 4u);
  }
}

// The whole records' end is found from the length the writers kept, reading only what follows it
// where that ends whole or on foreign text. A length that does not fit the journal, and a tail
// after it that looks torn, make the whole journal read: a false length may land just after a
// "\n@end\n" within a field, and only the whole journal says whether a tail is torn and where.
TEST(Journal, TheEndOfTheWholeRecordsIsFoundFromTheLengthKept) {
  using Rest = kvxmlrp::journal::Contents::Rest;
  const std::string record = Opening().Text(), journal = record + HoldingARecordStart().Text() + record;
  const std::string torn = journal + record.substr(0, 10), damaged = journal + "text\n";
  const std::size_t whole = journal.size(), first = record.size(), within = WithinItsRequest(journal, first);
  const struct {
    std::string text;
    std::optional<std::size_t> kept;
    std::vector<std::size_t> reads;  // where each read began
    std::size_t end;
    Rest rest;
  } cases[] = {
      {journal, std::nullopt, {0}, whole, Rest::kNone},
      {journal, whole, {whole - 6}, whole, Rest::kNone},
      {journal, first, {first - 6}, whole, Rest::kNone},
      {journal, within, {within - 6, 0}, whole, Rest::kNone},
      {journal, whole + 1, {0}, whole, Rest::kNone},
      {torn, std::nullopt, {0}, whole, Rest::kTorn},
      {torn, whole, {whole - 6, 0}, whole, Rest::kTorn},
      {torn, within, {within - 6, 0}, whole, Rest::kTorn},
      {torn, torn.size() + 1, {0}, whole, Rest::kTorn},
      {torn, whole - 1, {whole - 7, 0}, whole, Rest::kTorn},
      {torn, 0, {0}, whole, Rest::kTorn},
      {damaged, std::nullopt, {0}, whole, Rest::kDamaged},
      {damaged, whole, {whole - 6}, whole, Rest::kDamaged},
      {damaged, within, {within - 6, 0}, whole, Rest::kDamaged},
      {damaged, damaged.size() + 1, {0}, whole, Rest::kDamaged},
      {"", 0, {0}, 0, Rest::kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(std::min(whole, c.text.size())) + " kept " +
                 (c.kept ? std::to_string(*c.kept) : "none"));
    std::vector<std::size_t> reads;
    const auto end = kvxmlrp::FindJournalEnd(c.text.size(), c.kept, [&](std::size_t from, std::string& out) {
      reads.push_back(from);
      out = c.text.substr(from);
      return true;
    });
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(reads, c.reads);
    EXPECT_EQ(end->end, c.end);
    EXPECT_EQ(end->rest, c.rest);
  }
  // A read that fails, the first or the one of the whole journal, finds nothing.
  for (const std::size_t failing : {whole - 6, std::size_t{0}}) {
    EXPECT_FALSE(kvxmlrp::FindJournalEnd(torn.size(), whole, [&](std::size_t from, std::string& out) {
      out = torn.substr(from);
      return from != failing;
    })) << failing;
  }
}

// The length the lock keeps only spares the next writer a read. A false one may land just after a
// "\n@end\n" within a field, where the rest of the field reads as a record cut short: written by
// the user's own process, or by a former writer through a descriptor of the lock opened while
// they could write (where the lock can only be narrowed, not replaced, that descriptor stays
// open). No whole record is cut for it; the record of a writer killed part way still is, and text
// that is no record stays.
TEST(Journal, AFalseLengthKeptCutsNoWholeRecord) {
  enum class Kept { kByTheWriters, kNone, kFalse, kFalseThroughAnOpenDescriptor };
  enum class Tail { kWhole, kTorn, kForeign };
  const struct {
    Kept kept;
    const char* what;
  } kepts[] = {
      {Kept::kByTheWriters, "kept by the writers"},
      {Kept::kNone, "kept by none"},
      {Kept::kFalse, "false, written into the lock file"},
      {Kept::kFalseThroughAnOpenDescriptor, "false, written through a descriptor kept open"},
  };
  const struct {
    Tail tail;
    const char* what;
  } tails[] = {{Tail::kWhole, "whole"}, {Tail::kTorn, "torn by a writer killed part way"}, {Tail::kForeign, "foreign"}};
  const std::string foreign = "text that is no record\n";
  kvxmlrp::JournalRecord next("CloseConnection");
  next.Field("result", "0x00000000");
  for (const auto& k : kepts) {
    for (const auto& t : tails) {
      SCOPED_TRACE(std::string(k.what) + ", tail " + t.what);
      TempDir dir;
      const std::string path = dir.File("journal.txt"), lock = path + ".lock";
      const std::size_t at = AppendSmall(path, 2).size();
      ASSERT_TRUE(HoldingARecordStart().AppendTo(path));
      const std::string whole = AppendSmall(path, 3);
      ASSERT_EQ(kvxmlrp::journal::ReadFile(path).size(), 6u);
      if (t.tail == Tail::kTorn) {
        const int status = AppendBigRecordUnderSizeLimit(path, true);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        ASSERT_EQ(kvxmlrp_test::ReadText(path).size(), whole.size() + 1000) << "the record was meant to be torn";
      } else if (t.tail == Tail::kForeign) {
        kvxmlrp_test::WriteText(path, whole + foreign);
      }
      const std::string false_length = std::to_string(WithinItsRequest(whole, at)) + "\n";
      if (k.kept == Kept::kNone) kvxmlrp_test::WriteText(lock, "");
      if (k.kept == Kept::kFalse) kvxmlrp_test::WriteText(lock, false_length);
      if (k.kept == Kept::kFalseThroughAnOpenDescriptor) {
        // As that writer would through the descriptor it kept: over what the lock keeps, not
        // cutting it (the descriptor is opened here: the lock file is the same one all along).
        const int kept_open = open(lock.c_str(), O_WRONLY | O_CLOEXEC);
        const bool written = kept_open >= 0 && pwrite(kept_open, false_length.data(), false_length.size(), 0) ==
                                                   static_cast<ssize_t>(false_length.size());
        if (kept_open >= 0) close(kept_open);
        ASSERT_TRUE(written);
      }
      if (k.kept == Kept::kFalse || k.kept == Kept::kFalseThroughAnOpenDescriptor) {
        ASSERT_EQ(kvxmlrp_test::ReadText(lock).substr(0, false_length.size()), false_length);
      }

      ASSERT_TRUE(next.AppendTo(path));
      const std::string kept = t.tail == Tail::kForeign ? whole + foreign : whole;
      EXPECT_EQ(kvxmlrp_test::ReadText(path), kept + next.Text());
      EXPECT_EQ(kvxmlrp_test::ReadText(lock), std::to_string(kept.size() + next.Text().size()) + "\n");
      // A reader stops at foreign text, so the new record is read only after a tail that is none.
      EXPECT_EQ(Written(kvxmlrp::journal::ReadFile(path)), t.tail == Tail::kForeign ? whole : whole + next.Text());
    }
  }
}

// Only those who may write the journal may open its lock: a user who may only read the journal
// can neither open the lock nor append; and holding the journal itself, as any reader can, holds
// no writer up.
TEST(Journal, AReaderCanNeitherOpenNorHoldTheWritersLock) {
  TempDir dir;
  const std::string path = dir.File("journal.txt"), lock = path + ".lock";
  const kvxmlrp::JournalRecord r = Opening();
  ASSERT_TRUE(r.AppendTo(path));
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);

  const int reader = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(flock(reader, LOCK_EX), 0);
  const auto answer = kvtest::CallInChild([&] { return std::string(r.AppendTo(path) ? "written" : "refused"); },
                                          std::chrono::seconds(30));
  close(reader);
  EXPECT_EQ(answer.value_or("waited"), "written");
  struct stat st {};
  ASSERT_EQ(stat(lock.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // The other user reaches the folder (but lists nothing above it).
  ASSERT_EQ(chmod(kvtest::TempFolder().c_str(), 0711), 0);
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  const std::string before = kvxmlrp_test::ReadText(path);
  const int status = kvtest::AsUser(kvtest::kOtherUser, [&] {
    if (kvxmlrp::journal::ReadFile(path).size() != 2) return 1;  // the reader may read the journal
    if (open(lock.c_str(), O_RDONLY | O_CLOEXEC) >= 0) return 2;
    return r.AppendTo(path) ? 3 : 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(kvxmlrp_test::ReadText(path), before);
}

// FIFOs would hold a reader until someone wrote to them and a writer until someone read: the
// journal is skipped at once, and the settings are not read.
TEST(Journal, AFifoIsSkippedNotWaitedFor) {
  TempDir dir;
  const std::string journal = dir.File("journal.txt"), settings = dir.File("settings.ini");
  ASSERT_EQ(mkfifo(journal.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(settings.c_str(), 0600), 0);
  const auto answer = kvtest::CallInChild([&] {
    kvxmlrp::JournalRecord r("OpenConnection");
    const kvxmlrp::Settings s = kvxmlrp::LoadSettings(settings);
    return std::string(r.AppendTo(journal) ? "written " : "skipped ") +
           std::to_string(kvxmlrp::journal::ReadFile(journal).size()) + (s.found ? " settings" : " no settings") +
           (s.not_regular ? " not regular" : "");
  });
  EXPECT_EQ(answer, "skipped 0 no settings not regular");
}

TEST(Journal, AppendsRecordByRecord) {
  TempDir dir;
  const std::string path = dir.File("journal.txt");
  const kvxmlrp::JournalRecord r = Opening();
  ASSERT_TRUE(r.AppendTo(path));
  ASSERT_TRUE(r.AppendTo(path));
  EXPECT_EQ(kvxmlrp::journal::ReadFile(path).size(), 2u);
  EXPECT_FALSE(r.AppendTo(dir.File("missing/journal.txt")));
}

// A journal named through a link grows where the link leads (the file made there when missing),
// with its lock beside it; the link stays, and nothing is made beside it. Links that lead to no
// file that can be told are not written through.
TEST(Journal, ALinkedJournalGrowsWhereTheLinkLeads) {
  namespace fs = std::filesystem;
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.File("real").c_str(), 0700), 0);
  const std::string link = dir.File("journal.txt"), file = dir.File("real/journal.txt");
  ASSERT_EQ(::symlink("real/journal.txt", link.c_str()), 0);
  AppendSmall(link, 2);
  EXPECT_EQ(kvxmlrp::journal::ReadFile(file).size(), 2u);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::is_regular_file(file + ".lock"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(link + ".lock")));

  for (const char* target : {"journal.txt", "missing/journal.txt"}) {
    SCOPED_TRACE(target);
    fs::remove(link);
    ASSERT_EQ(::symlink(target, link.c_str()), 0);
    EXPECT_FALSE(Opening().AppendTo(link));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_FALSE(fs::exists(fs::symlink_status(link + ".lock")));
  }
  EXPECT_FALSE(fs::exists(dir.File("missing")));
}

// In a folder that anyone may write and only owners may rename in (as /tmp), a link that
// another user put there is not followed, as the system itself refuses to: the user's journal
// is never that user's way into the user's other files. The user's own link there is followed.
TEST(Journal, AnotherUsersLinkInASharedFolderIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  namespace fs = std::filesystem;
  TempDir dir;
  // Another user reaches the shared folder (but lists nothing above it).
  for (const std::string& folder : {kvtest::TempFolder(), dir.Path()}) ASSERT_EQ(::chmod(folder.c_str(), 0711), 0);
  const std::string shared = dir.File("shared"), notes = dir.File("notes.txt");
  ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const std::string kept = "keep\n@call Note\nnot a record\n";
  kvxmlrp_test::WriteText(notes, kept);
  const std::string link = shared + "/journal.txt";
  ASSERT_EQ(kvtest::AsUser(kvtest::kOtherUser, [&] { return ::symlink(notes.c_str(), link.c_str()) == 0 ? 0 : 1; }), 0);
  EXPECT_FALSE(Opening().AppendTo(link));
  EXPECT_EQ(kvxmlrp_test::ReadText(notes), kept);
  EXPECT_FALSE(fs::exists(notes + ".lock"));

  fs::remove(link);
  ASSERT_EQ(::symlink(dir.File("journal.txt").c_str(), link.c_str()), 0);
  EXPECT_TRUE(Opening().AppendTo(link));
  EXPECT_EQ(kvxmlrp::journal::ReadFile(dir.File("journal.txt")).size(), 1u);
}

// A full disk stops a write part way: the record is cut back, so the journal stays readable
// and the next record lands after the last whole one.
TEST(Journal, AWriteThatFailsPartWayLeavesNoTornRecord) {
  TempDir dir;
  const std::string path = dir.File("journal.txt");
  const std::string before = AppendSmall(path, 1);
  // The file size limit plays the full disk.
  const int status = AppendBigRecordUnderSizeLimit(path, false);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 3) << "the write was meant to fail";
  EXPECT_EQ(kvxmlrp_test::ReadText(path), before);

  AppendSmall(path, 1);
  EXPECT_EQ(kvxmlrp::journal::ReadFile(path).size(), 2u);
}

}  // namespace
