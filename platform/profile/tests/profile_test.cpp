/*
 * Checks the profile functions on real files, comparing whole contents byte for byte. The fixture
 * gives each test a new folder; a test puts a file there, calls the functions on its path, then
 * looks at the content, the folder's entries or a second read. Tables drive the reading and
 * writing cases, and later tests cover links, permissions and leftover temporary files. The lock
 * tests use threads, child processes and a lock held by the test itself to show that writers wait,
 * lose no key and give up in time. Checks that act as another user need root.
 */
#include "profile/profile.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/bounded_call.h"
#include "testing/other_user.h"

namespace {

namespace fs = std::filesystem;
using kvprofile::ReadString;
using kvprofile::ReadStringBuffered;
using kvprofile::WriteString;

// Files go in and come out in binary mode, so line ends and a byte order mark are compared exactly
// as stored. Tests name files relative to the folder and turn them into paths with Path.
class ProfileTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kvprofile-XXXXXX").string();
    // mkdtemp fills in the X's inside `pattern` itself, so dir_ is set only afterwards; if it
    // fails, dir_ stays empty.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // The error_code form keeps a failed cleanup from throwing out of TearDown.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // Truncating an existing file keeps its permission bits. The ASSERT returns from Put alone: the
  // calling test records the failure but goes on.
  void Put(const std::string& name, const std::string& content) const {
    std::ofstream out(Path(name), std::ios::binary | std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.good());
  }

  // A file that cannot be opened gives "", the same as an empty one, so tests check existence
  // separately where it matters.
  std::string Get(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting lets tests compare with a fixed list. Hidden files
    // are listed too, which is how leftover temporaries show up.
    std::sort(names.begin(), names.end());
    return names;
  }

  static bool IsRoot() { return ::geteuid() == 0; }

  fs::path dir_;
};

// Expects bare LF input: a text that already has CR LF would end up with two CRs per line.
std::string WithCrLf(const std::string& lf) {
  std::string out;
  for (char c : lf) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Each line is one reading rule or its exception, and the last has no line end. The second
// [general] differs from the first only in case, so its keys must stay hidden. A new line here may
// also need an entry in the expected key list of the listing test.
const std::string kSample =
    "orphan=before any section\n"
    "; comment=not a key\n"
    "[General]\n"
    "Name = Caf\xC3\xA9:Patio  \n"
    "Empty=\n"
    "Blank=   \n"
    "Quoted=\"  spaced  \"\n"
    "Single='x'\n"
    "Mismatched=\"abc'\n"
    "LoneQuote=\"\n"
    "Equation=a=b=c\n"
    "NoEquals\n"
    "\t Spaced Key \t=  v  \n"
    "dup=first\n"
    "DUP=second\n"
    ";Commented=1\n"
    "\n"
    "[  Other Section  ]\n"
    "Key=other\n"
    "[general]\n"
    "Late=shadowed\n"
    "[Last]\n"
    "NoNewline=end";

// std::nullopt expects the key to be missing, while "" expects a key that is there with an empty
// value.
struct ReadCase {
  std::string section;
  std::string key;
  std::optional<std::string> expected;
};

// Quotes are dropped only as a matching pair, after the outer blanks: "  spaced  " keeps its inner
// blanks, while a lone quote is one character long, too short for a pair, and stays. Equation
// splits at its first '=', leaving a=b=c. The orphan line stands before the first header, so not
// even an empty section name reaches it.
const std::vector<ReadCase> kSampleReads = {
    {"General", "orphan", std::nullopt},
    {"", "orphan", std::nullopt},
    {"general", "name", "Caf\xC3\xA9:Patio"},
    {"GENERAL", "Empty", ""},
    {"General", "Blank", ""},
    {"General", "Quoted", "  spaced  "},
    {"General", "Single", "x"},
    {"General", "Mismatched", "\"abc'"},
    {"General", "LoneQuote", "\""},
    {"General", "Equation", "a=b=c"},
    {"General", "NoEquals", std::nullopt},
    {"General", "Spaced Key", "v"},
    {" General ", " spaced key ", "v"},
    {"General", "dup", "first"},
    {"General", "Commented", std::nullopt},
    {"General", ";Commented", std::nullopt},
    {"Other Section", "key", "other"},
    {"General", "Late", std::nullopt},  // only the first [General] counts
    {"Last", "NoNewline", "end"},
    {"Missing", "Key", std::nullopt},
    {"General", "Missing", std::nullopt},
};

TEST_F(ProfileTest, ReadsLfAndCrLfFilesAlike) {
  // The same expectations serve both forms because the CR is taken off with the line end and never
  // becomes part of a value. The last line stays without a line end in both.
  for (const bool crlf : {false, true}) {
    SCOPED_TRACE(crlf ? "CR LF" : "LF");
    Put("sample.ini", crlf ? WithCrLf(kSample) : kSample);
    for (const auto& c : kSampleReads) {
      SCOPED_TRACE(c.section + "/" + c.key);
      EXPECT_EQ(ReadString(Path("sample.ini"), c.section, c.key), c.expected);
    }
  }
}

TEST_F(ProfileTest, ListsSectionsAndKeysInFileOrder) {
  Put("sample.ini", kSample);
  EXPECT_EQ(kvprofile::SectionNames(Path("sample.ini")),
            (std::vector<std::string>{"General", "Other Section", "Last"}));
  // DUP is folded into dup, NoEquals and the commented line are no keys, and Late belongs to the
  // shadowed second section.
  EXPECT_EQ(kvprofile::KeyNames(Path("sample.ini"), "general"),
            (std::vector<std::string>{"Name", "Empty", "Blank", "Quoted", "Single", "Mismatched", "LoneQuote",
                                      "Equation", "Spaced Key", "dup"}));
  EXPECT_TRUE(kvprofile::KeyNames(Path("sample.ini"), "Missing").empty());
}

TEST_F(ProfileTest, MissingFileGivesNothingOrTheFallback) {
  const std::string missing = Path("missing.ini");
  EXPECT_EQ(ReadString(missing, "A", "b"), std::nullopt);
  EXPECT_EQ(ReadStringBuffered(missing, "A", "b", "fallback", 256), "fallback");
  // The fallback is cut as a stored value would be: 4 units less the null leave "fal".
  EXPECT_EQ(ReadStringBuffered(missing, "A", "b", "fallback", 4), "fal");
  EXPECT_TRUE(kvprofile::SectionNames(missing).empty());
  EXPECT_TRUE(kvprofile::KeyNames(missing, "A").empty());
  // A folder in the file's place reads as missing too.
  EXPECT_EQ(ReadString(dir_.string(), "A", "b"), std::nullopt);
}

TEST_F(ProfileTest, BufferedReadCutsAtUtf16UnitsWithoutSplittingPairs) {
  const std::string value = "Caf\xC3\xA9\xF0\x9F\x98\x80xyz";  // C a f é 😀 x y z: 9 units
  const std::string long_ascii(300, 'a');
  std::string long_accented;
  for (int i = 0; i < 300; ++i) long_accented += "\xC3\xA9";
  Put("v.ini", "[S]\nv=" + value + "\nascii=" + long_ascii + "\naccented=" + long_accented + "\n");

  struct Case {
    std::string key;
    std::size_t buffer;
    std::string expected;
  };
  // The expected text for a 255-unit buffer: é is one UTF-16 unit but two UTF-8 bytes, so a cut
  // that counted bytes would keep only half as many characters.
  std::string accented_254;
  for (int i = 0; i < 254; ++i) accented_254 += "\xC3\xA9";
  // A buffer of n leaves n - 1 units for text. Both 0 and 1 give "", but 0 has to be answered
  // before the subtraction, which would wrap to a huge size. With 7, six units remain: four for
  // Café and two for the emoji's pair.
  const std::vector<Case> cases = {
      {"v", 0, ""},
      {"v", 1, ""},
      {"v", 4, "Caf"},
      {"v", 5, "Caf\xC3\xA9"},
      {"v", 6, "Caf\xC3\xA9"},  // 😀 would need the last two units
      {"v", 7, "Caf\xC3\xA9\xF0\x9F\x98\x80"},
      {"v", 10, value},
      {"v", 256, value},
      {"ascii", 255, std::string(254, 'a')},
      {"accented", 255, accented_254},  // 254 characters, 508 bytes
      {"missing", 3, "fa"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " " + std::to_string(c.buffer));
    EXPECT_EQ(ReadStringBuffered(Path("v.ini"), "S", c.key, "fallback", c.buffer), c.expected);
  }
}

// `before` and `after` are whole file contents. A `value` of std::nullopt removes the key, and
// `name` only labels a failure.
struct WriteCase {
  std::string name;
  std::string before;
  std::string section;
  std::string key;
  std::optional<std::string> value;
  std::string after;
};

// Each write changes exactly the line it concerns; every other byte stays.
TEST_F(ProfileTest, WritesChangeOnlyTheirLine) {
  // An added line takes the style of the file's first line end, while existing lines keep their
  // own: in the mixed case x=1 keeps its LF and the new y=2 gets CR LF. Replacing a line drops its
  // indentation and the blanks around '=', so "  UserName = old " becomes "UserName=new", still in
  // the file's spelling.
  const std::vector<WriteCase> cases = {
      {"replace in place", "; top\n[A]\nx = 1\ny=2\n\n[B]\nz=3\n", "A", "X", "9",
       "; top\n[A]\nx=9\ny=2\n\n[B]\nz=3\n"},
      {"key spelling kept", "[Settings]\r\n  UserName = old \r\n", "SETTINGS", "username", "new",
       "[Settings]\r\nUserName=new\r\n"},
      {"append before blank lines", "[A]\nx=1\n\n[B]\nz=3\n", "A", "new", "v",
       "[A]\nx=1\nnew=v\n\n[B]\nz=3\n"},
      {"append before comment leading into next section", "[A]\nx=1\n\n; about B\n[B]\n", "A", "n", "v",
       "[A]\nx=1\nn=v\n\n; about B\n[B]\n"},
      {"append to empty section", "[A]\n[B]\n", "A", "k", "v", "[A]\nk=v\n[B]\n"},
      {"append after a line without '='", "[A]\nx=1\nnote\n", "A", "k", "v", "[A]\nx=1\nnote\nk=v\n"},
      {"new section at end", "[A]\nx=1\n", "B", "k", "v", "[A]\nx=1\n[B]\nk=v\n"},
      {"new section, no trailing newline", "[A]\nx=1", "B", "k", "v", "[A]\nx=1\n[B]\nk=v\n"},
      {"append, no trailing newline", "[A]\nx=1", "A", "y", "2", "[A]\nx=1\ny=2\n"},
      {"append to header without newline", "[A]", "A", "y", "2", "[A]\r\ny=2\r\n"},  // no line end to copy
      {"replace last line without newline", "[A]\nx=1", "A", "x", "2", "[A]\nx=2"},
      {"CR LF append", "[A]\r\nx=1\r\n", "A", "y", "2", "[A]\r\nx=1\r\ny=2\r\n"},
      {"CR LF new section", "[A]\r\nx=1\r\n", "B", "k", "v", "[A]\r\nx=1\r\n[B]\r\nk=v\r\n"},
      {"style from the first line end", "[A]\r\nx=1\n; c\r\n", "A", "y", "2", "[A]\r\nx=1\ny=2\r\n; c\r\n"},
      {"empty file", "", "A", "k", "v", "[A]\r\nk=v\r\n"},
      {"one line, no line end", "; note", "A", "k", "v", "; note\r\n[A]\r\nk=v\r\n"},
      {"bracket blanks", "[ A ]\nx=1\n", "a", "x", "2", "[ A ]\nx=2\n"},
      {"key before any section untouched", "k=0\n[A]\n", "A", "k", "1", "k=0\n[A]\nk=1\n"},
      {"first of duplicate sections", "[A]\nx=1\n[B]\n[a]\ny=2\n", "A", "y", "3",
       "[A]\nx=1\ny=3\n[B]\n[a]\ny=2\n"},
      {"first of duplicate keys", "[A]\nx=1\nX=2\n", "A", "x", "3", "[A]\nx=3\nX=2\n"},
      {"empty value", "[A]\nx=1\n", "A", "x", "", "[A]\nx=\n"},
      {"value with '='", "[A]\n", "A", "f", "a=b", "[A]\nf=a=b\n"},
      {"non-ASCII", "[A]\n", "A", "Room", "Caf\xC3\xA9:Patio \xF0\x9F\x98\x80",
       "[A]\nRoom=Caf\xC3\xA9:Patio \xF0\x9F\x98\x80\n"},
      {"names trimmed", "[A]\n", " A ", " k ", "v", "[A]\nk=v\n"},
      {"byte order mark kept", "\xEF\xBB\xBF[A]\nx=1\n", "A", "x", "2", "\xEF\xBB\xBF[A]\nx=2\n"},
      {"comments and odd lines kept", ";c1\n  ; c2 \t\n[A]\n\tjunk line\n x=1\n;x=old\n", "A", "x", "2",
       ";c1\n  ; c2 \t\n[A]\n\tjunk line\nx=2\n;x=old\n"},
      {"remove key, all its lines in the section", "[A]\nx=1\ny=2\nX=3\n[B]\nx=4\n", "a", "x", std::nullopt,
       "[A]\ny=2\n[B]\nx=4\n"},
      {"remove last key without newline", "[A]\ny=2\nx=1", "A", "x", std::nullopt, "[A]\ny=2\n"},
      {"remove missing key", "[A]\ny=2", "A", "x", std::nullopt, "[A]\ny=2"},
      {"remove in missing section", "[A]\ny=2", "B", "y", std::nullopt, "[A]\ny=2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one folder, so each starts by overwriting w.ini, and the lock file made by
    // the first is taken again by the rest.
    Put("w.ini", c.before);
    ASSERT_TRUE(WriteString(Path("w.ini"), c.section, c.key, c.value));
    EXPECT_EQ(Get("w.ini"), c.after);
    // Removal must read back as missing, so a later duplicate may not show through. A new case
    // needs a value that survives reading: one with outer blanks or matching quotes would come
    // back without them and fail here.
    EXPECT_EQ(ReadString(Path("w.ini"), c.section, c.key), c.value);
    // No temporary file left behind; the writers' lock file stays for the next writer.
    EXPECT_EQ(Entries(), (std::vector<std::string>{"w.ini", "w.ini.lock"}));
  }
}

// The first write starts from an empty document, whose added lines default to CR LF. The next two
// find that style in the file's first line.
TEST_F(ProfileTest, CreatesAMissingFileWithCrLf) {
  const std::string file = Path("new.ini");
  ASSERT_TRUE(WriteString(file, "Sec", "Key", "Value"));
  ASSERT_TRUE(WriteString(file, "Sec", "Other", "2"));
  ASSERT_TRUE(WriteString(file, "Next", "Key", "3"));
  EXPECT_EQ(Get("new.ini"), "[Sec]\r\nKey=Value\r\nOther=2\r\n[Next]\r\nKey=3\r\n");
  EXPECT_EQ(ReadString(file, "sec", "key"), "Value");
}

TEST_F(ProfileTest, RemovingFromAMissingFileCreatesNothing) {
  // A removal returns early when the file is missing, before the lock is taken; otherwise a lock
  // file would appear among the entries.
  EXPECT_TRUE(WriteString(Path("none.ini"), "A", "k", std::nullopt));
  EXPECT_TRUE(kvprofile::RemoveSection(Path("none.ini"), "A"));
  EXPECT_TRUE(Entries().empty());
}

TEST_F(ProfileTest, RemoveSectionTakesEveryCopyOfTheSection) {
  Put("r.ini", "; head\n[A]\nx=1\n\n[B]\ny=2\n[a]\nz=3\n");
  // The first pass erases [A], x=1 and the blank line up to [B]; the second finds [a] and erases
  // it with z=3. The leading comment stands before the header and so stays.
  ASSERT_TRUE(kvprofile::RemoveSection(Path("r.ini"), " a "));
  EXPECT_EQ(Get("r.ini"), "; head\n[B]\ny=2\n");
  EXPECT_EQ(ReadString(Path("r.ini"), "A", "z"), std::nullopt);
  EXPECT_EQ(kvprofile::SectionNames(Path("r.ini")), std::vector<std::string>{"B"});
  // A section that is not there counts as success, and the file is left as it is.
  ASSERT_TRUE(kvprofile::RemoveSection(Path("r.ini"), "Missing"));
  EXPECT_EQ(Get("r.ini"), "; head\n[B]\ny=2\n");
}

// Text that would end the line or read back as another name never reaches the file.
TEST_F(ProfileTest, RefusesNamesAndValuesTheFileCannotHold) {
  const std::string original = "[A]\nx=1\n";
  Put("s.ini", original);
  const std::string file = Path("s.ini");
  EXPECT_FALSE(WriteString(file, "A", "x", "1\n[Evil]\nk=v"));
  EXPECT_FALSE(WriteString(file, "A", "x", "1\rk=v"));
  // The explicit length of 3 carries the null and the k; a plain literal would end at the null and
  // be a valid "1".
  EXPECT_FALSE(WriteString(file, "A", "x", std::string_view("1\0k", 3)));
  // Written out, this would be "k=v=1" and read back as key k with value "v=1". Likewise ";k"
  // would become a comment and "[k]" a section header.
  EXPECT_FALSE(WriteString(file, "A", "k=v", "1"));
  EXPECT_FALSE(WriteString(file, "A", "k\n", "1"));
  EXPECT_FALSE(WriteString(file, "A", ";k", "1"));
  EXPECT_FALSE(WriteString(file, "A", "[k]", "1"));
  EXPECT_FALSE(WriteString(file, "A", "", "1"));
  // The blanks are trimmed before the check, so this counts as an empty name.
  EXPECT_FALSE(WriteString(file, "A", "  ", "1"));
  EXPECT_FALSE(WriteString(file, "A]x", "k", "1"));
  // Trimming takes a CR but not an LF from the ends, so the line break is still there to be
  // refused.
  EXPECT_FALSE(WriteString(file, "A\n", "k", "1"));
  EXPECT_FALSE(WriteString(file, "", "k", "1"));
  EXPECT_EQ(Get("s.ini"), original);
}

TEST_F(ProfileTest, FailedWritesReturnFalseAndChangeNothing) {
  // A value is needed here: removing a key under a missing folder would succeed, since the path
  // counts as a missing file.
  EXPECT_FALSE(WriteString(Path("no-such-folder/x.ini"), "A", "k", "v"));
  EXPECT_FALSE(fs::exists(Path("no-such-folder")));

  Put("plain", "not a folder");
  EXPECT_FALSE(WriteString(Path("plain/x.ini"), "A", "k", "v"));
  EXPECT_EQ(Get("plain"), "not a folder");

  fs::create_directory(Path("folder.ini"));
  EXPECT_FALSE(WriteString(Path("folder.ini"), "A", "k", "v"));
  // The folder exists, so the shortcut for missing files does not apply and the removal has to
  // fail as the write does.
  EXPECT_FALSE(kvprofile::RemoveSection(Path("folder.ini"), "A"));
  EXPECT_TRUE(fs::is_directory(Path("folder.ini")));
}

// A FIFO would hold the reader until someone wrote to it: it reads as a missing file, at once,
// and is never written.
TEST_F(ProfileTest, AFifoIsNeitherWaitedForNorWritten) {
  const std::string fifo = Path("fifo.ini");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The three results come back from the child as one string: no value, no sections and a refused
  // write make "none 0 refused".
  const auto answer = kvtest::CallInChild([&] {
    return std::string(ReadString(fifo, "A", "x") ? "value" : "none") + " " +
           std::to_string(kvprofile::SectionNames(fifo).size()) + " " +
           (WriteString(fifo, "A", "x", "1") ? "written" : "refused");
  });
  EXPECT_EQ(answer, "none 0 refused");
  EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST_F(ProfileTest, ReadOnlyAndUnreadableFilesAreLeftAlone) {
  if (IsRoot()) GTEST_SKIP() << "permission bits do not bind root";
  const std::string original = "[A]\nx=1\n";
  Put("ro.ini", original);
  // Replacing a file by rename needs write access to the folder only, so the file's own bits must
  // be checked for this to fail.
  ASSERT_EQ(::chmod(Path("ro.ini").c_str(), 0444), 0);
  EXPECT_FALSE(WriteString(Path("ro.ini"), "A", "x", "2"));
  EXPECT_FALSE(kvprofile::RemoveSection(Path("ro.ini"), "A"));
  EXPECT_EQ(Get("ro.ini"), original);

  // A file that cannot be read must not be replaced by one holding only the new key.
  Put("secret.ini", original);
  // Write-only bits pass the check for write access, so the writer takes the lock and fails only
  // when it loads the file. That is why secret.ini has a lock file below and ro.ini has none.
  ASSERT_EQ(::chmod(Path("secret.ini").c_str(), 0200), 0);
  EXPECT_FALSE(WriteString(Path("secret.ini"), "A", "y", "2"));
  // Get needs read access again to compare the content.
  ASSERT_EQ(::chmod(Path("secret.ini").c_str(), 0600), 0);
  EXPECT_EQ(Get("secret.ini"), original);
  // A read-only file is refused before its lock is made.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"ro.ini", "secret.ini", "secret.ini.lock"}));
  // The lock file made while the file could not be read serves once it can.
  EXPECT_TRUE(WriteString(Path("secret.ini"), "A", "y", "2"));
  EXPECT_EQ(ReadString(Path("secret.ini"), "A", "y"), "2");
}

TEST_F(ProfileTest, KeepsPermissionBits) {
  for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0664}, mode_t{0755}}) {
    SCOPED_TRACE(mode);
    Put("p.ini", "[A]\nx=1\n");
    // Set explicitly, because the bits of a newly made file depend on the umask and Put keeps
    // those of an existing one.
    ASSERT_EQ(::chmod(Path("p.ini").c_str(), mode), 0);
    ASSERT_TRUE(WriteString(Path("p.ini"), "A", "x", "2"));
    struct stat st {};
    ASSERT_EQ(::stat(Path("p.ini").c_str(), &st), 0);
    // 07777 leaves out the file type but keeps the set-id and sticky bits, so a change in those
    // would show as well.
    EXPECT_EQ(st.st_mode & 07777, mode);
  }

  // A new file gets what the umask allows, as any newly created file.
  const mode_t mask = ::umask(027);
  // Asserted only after the umask is back: a failing ASSERT returns at once and would leave 027 in
  // force for later tests. The mode expected below is 0666 without the bits of 027, which is 0640.
  const bool written = WriteString(Path("fresh.ini"), "A", "x", "1");
  ::umask(mask);
  ASSERT_TRUE(written);
  struct stat st {};
  ASSERT_EQ(::stat(Path("fresh.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(ProfileTest, WritesThroughASymbolicLink) {
  Put("real.ini", "[A]\nx=1\n");
  // The target is relative, so it has to be resolved from the link's folder, not from the working
  // directory.
  fs::create_symlink("real.ini", Path("link.ini"));
  ASSERT_TRUE(WriteString(Path("link.ini"), "A", "x", "2"));
  EXPECT_TRUE(fs::is_symlink(Path("link.ini")));
  EXPECT_EQ(Get("real.ini"), "[A]\nx=2\n");
  // Writers through the link and through the file take the same lock.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"link.ini", "real.ini", "real.ini.lock"}));
}

// Links are followed as every writer of the system follows them: one that leads nowhere names
// the file it makes, and one the system would not follow (another user's, in a sticky folder
// that everyone may write) or a loop is refused, with the file it points at unchanged.
TEST_F(ProfileTest, LinksAreFollowedAsTheSystemFollowsThem) {
  Put("real.ini", "[A]\nx=1\n");
  fs::create_symlink("made.ini", Path("dangling.ini"));
  fs::create_symlink("loop-b.ini", Path("loop-a.ini"));
  fs::create_symlink("loop-a.ini", Path("loop-b.ini"));
  ASSERT_EQ(::mkdir(Path("sticky").c_str(), 0700), 0);
  // A separate chmod, because the mode given to mkdir is reduced by the umask.
  ASSERT_EQ(::chmod(Path("sticky").c_str(), 01777), 0);
  fs::create_symlink("../real.ini", Path("sticky/mine.ini"));
  // mkdtemp makes the folder for its owner only; 0711 lets the other user pass through it to reach
  // sticky/. Without root the case of their link is skipped.
  const bool other_user = IsRoot() && ::chmod(dir_.c_str(), 0711) == 0;
  if (other_user) {
    const std::string theirs = Path("sticky/theirs.ini");
    ASSERT_EQ(kvtest::AsUser(kvtest::kOtherUser,
                             [&] { return ::symlink("../real.ini", theirs.c_str()) == 0 ? 0 : 1; }),
              0);
  }
  // The order matters: theirs.ini expects real.ini still to hold x=1, so it comes before mine.ini,
  // which sets x to 2 in the same file. A null `content` skips the comparison, as a loop leads to
  // no file to read.
  const struct {
    const char* link;
    const char* why;  // null when it is written through
    const char* file;
    const char* content;
  } cases[] = {
      {"dangling.ini", nullptr, "made.ini", "[A]\r\nx=2\r\n"},
      {"sticky/theirs.ini", "its link cannot be followed (Permission denied)", "real.ini", "[A]\nx=1\n"},
      {"sticky/mine.ini", nullptr, "real.ini", "[A]\nx=2\n"},
      {"loop-a.ini", "its link cannot be followed (Too many levels of symbolic links)", "loop-a.ini", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    if (std::string_view(c.link) == "sticky/theirs.ini" && !other_user) continue;
    std::string why;
    EXPECT_EQ(WriteString(Path(c.link), "A", "x", "2", &why), c.why == nullptr);
    // On success the reason stays empty, so `why` is declared anew for each case.
    EXPECT_EQ(why, c.why ? c.why : "");
    EXPECT_TRUE(fs::is_symlink(Path(c.link)));
    if (c.content) {
      EXPECT_EQ(Get(c.file), c.content);
    }
  }
  // A refused link leaves no lock behind. symlink_status looks at the name itself, so even a
  // dangling link there would be noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(Path("sticky/theirs.ini.lock"))));
}

TEST_F(ProfileTest, ConcurrentWritersInOneProcessLoseNoKey) {
  const std::string file = Path("c.ini");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // `t` is copied because the loop changes it; `file` may be a reference, since the threads are
    // joined before it goes away.
    threads.emplace_back([&file, t] {
      for (int i = 0; i < 25; ++i) {
        WriteString(file, "S", "k" + std::to_string(t) + "_" + std::to_string(i), std::to_string(i));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // 4 threads with 25 distinct keys make 100. Two writers that loaded the same content would each
  // replace the file without the other's key, and the count would fall short.
  EXPECT_EQ(kvprofile::KeyNames(file, "S").size(), 100u);
}

TEST_F(ProfileTest, ConcurrentWritersInSeveralProcessesLoseNoKey) {
  const std::string file = Path("p.ini");
  constexpr int kWriters = 8;
  constexpr int kKeys = 15;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The write stands before `&& ok` in the loop, so the remaining keys are still tried after a
      // failure.
      bool ok = true;
      for (int i = 0; i < kKeys; ++i)
        ok = WriteString(file, "S", "k" + std::to_string(w) + "_" + std::to_string(i), "v") && ok;
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  // Waiting for each child first means no write is under way when the keys are counted: 8 times
  // 15, so 120.
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a write reported failure";
  }
  // Every write that reported success is in the file.
  EXPECT_EQ(kvprofile::KeyNames(file, "S").size(), static_cast<std::size_t>(kWriters * kKeys));
}

TEST_F(ProfileTest, AWriterWaitsForTheLockHeldByAnotherProcess) {
  const std::string file = Path("w.ini");
  Put("w.ini", "[A]\nx=1\n");
  ASSERT_TRUE(WriteString(file, "A", "x", "2"));  // makes the lock file
  // The pipe tells the parent that the child has the lock; without it the write could run first
  // and find the lock free.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    const int fd = ::open((file + ".lock").c_str(), O_RDONLY);
    const bool locked = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
    // A failure is sent as 0, so the parent stops at its ASSERT instead of timing a lock that
    // nobody holds.
    const char byte = locked ? 1 : 0;
    (void)::write(ready[1], &byte, 1);
    ::usleep(300 * 1000);
    ::_exit(0);  // the lock goes with the process
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 1);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(WriteString(file, "A", "x", "3"));
  // The child may have slept a little before the clock started, so 200 ms is asked of its 300. The
  // wait stays well under the writers' bound of 3 s.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
  int status = 0;
  ::waitpid(holder, &status, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_EQ(ReadString(file, "A", "x"), "3");
}

TEST_F(ProfileTest, AWriteThatCannotTakeTheLockChangesNothing) {
  const std::string original = "[A]\nx=1\n";
  Put("f.ini", original);
  // A folder in the lock's place is an obstacle that waiting cannot clear.
  fs::create_directory(Path("f.ini.lock"));
  std::string why;
  EXPECT_FALSE(WriteString(Path("f.ini"), "A", "x", "2", &why));
  EXPECT_EQ(why, "the lock file " + Path("f.ini.lock") + " cannot be taken: it is not a regular file");
  // A removal takes the same lock, so it is refused as well.
  EXPECT_FALSE(WriteString(Path("f.ini"), "A", "x", std::nullopt));
  EXPECT_FALSE(kvprofile::RemoveSection(Path("f.ini"), "A"));
  EXPECT_EQ(Get("f.ini"), original);

  // A lock file that is a link is not followed.
  Put("g.ini", original);
  // The target exists, so the refusal is due to the link itself and not to its leading nowhere.
  Put("elsewhere", "");
  fs::create_symlink("elsewhere", Path("g.ini.lock"));
  EXPECT_FALSE(WriteString(Path("g.ini"), "A", "x", "2", &why));
  EXPECT_EQ(why, "the lock file " + Path("g.ini.lock") + " cannot be taken: it is a symbolic link");
  EXPECT_EQ(Get("g.ini"), original);
}

// Whoever holds the writers' lock past the bound makes a write fail, in time, instead of
// holding the writer up for as long as they like.
TEST_F(ProfileTest, ALockHeldPastTheBoundFailsTheWriteInTime) {
  const std::string file = Path("held.ini");
  // Makes both the file and its lock file, which the open below expects to find.
  ASSERT_TRUE(WriteString(file, "A", "x", "1"));
  const int holder = ::open((file + ".lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  // The lock is held through this descriptor until it is closed, which happens only after the
  // child has answered.
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  const auto start = std::chrono::steady_clock::now();
  const auto answer = kvtest::CallInChild(
      [&] {
        std::string why;
        return WriteString(file, "A", "x", "2", &why) ? std::string("written") : why;
      },
      std::chrono::seconds(15));
  const auto waited = std::chrono::steady_clock::now() - start;
  ::close(holder);
  EXPECT_EQ(answer, "the lock file " + file + ".lock cannot be taken: not free within 3 s");
  // Slightly under the 3 s bound, to allow for rounding in the clocks. The upper limit leaves room
  // for a slow machine while staying below the 15 s given to the child.
  EXPECT_GE(waited, std::chrono::milliseconds(2900));
  EXPECT_LT(waited, std::chrono::seconds(10));
  EXPECT_EQ(Get("held.ini"), "[A]\r\nx=1\r\n");
}

// Threads of one process that write while the lock is held are each refused within the bound,
// not one bound after another.
TEST_F(ProfileTest, EveryThreadsWriteFailsInTimeWhileTheLockIsHeld) {
  const std::string file = Path("held.ini");
  ASSERT_TRUE(WriteString(file, "A", "x", "1"));
  const int holder = ::open((file + ".lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  // The 40 s given to this call exceed the 12 s that four waits in a row would take, so such a
  // queue would end and show up as "(late)".
  const auto answer = kvtest::CallInChild(
      [&] {
        constexpr int kThreads = 4;
        // Each thread fills only its own slot, so no mutex is needed, and joining the texts by
        // index makes the result independent of which thread finishes first.
        std::string answers[kThreads];
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
          threads.emplace_back([&, t] {
            const auto start = std::chrono::steady_clock::now();
            std::string why;
            const bool written = WriteString(file, "A", "x", std::to_string(t), &why);
            // One bound of 3 s fits in 6 s with room to spare; waiting in turn, the fourth thread
            // would need about 12 s.
            const bool in_time = std::chrono::steady_clock::now() - start < std::chrono::seconds(6);
            answers[t] = (written ? "written" : why) + (in_time ? "" : " (late)") + "\n";
          });
        for (auto& thread : threads) thread.join();
        std::string all;
        for (const std::string& a : answers) all += a;
        return all;
      },
      std::chrono::seconds(40));
  ::close(holder);
  const std::string refused = "the lock file " + file + ".lock cannot be taken: not free within 3 s\n";
  EXPECT_EQ(answer, refused + refused + refused + refused);
  EXPECT_EQ(Get("held.ini"), "[A]\r\nx=1\r\n");
}

// Only those who may write a file may open its lock. A lock file left open to readers (as
// earlier builds made it, with the file's read bits) is closed to them by the next write, so
// another user who may read the file can neither take the lock nor hold the writers up; their
// own write is refused as that of a read-only file, and makes nothing.
TEST_F(ProfileTest, AUserWhoMayOnlyReadCannotTakeTheLock) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to act as another user";
  // mkdtemp's folder is closed to others; the other user must be able to enter it to read the file
  // at all.
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  const std::string file = Path("shared.ini");
  Put("shared.ini", "[A]\nx=1\n");
  Put("shared.ini.lock", "");
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  ASSERT_EQ(::chmod((file + ".lock").c_str(), 0644), 0);
  // This write by the owner is the one that has to close the lock file, which was just opened to
  // readers.
  ASSERT_TRUE(WriteString(file, "A", "x", "2"));
  // The status tells the outcomes apart: 0 when the lock file cannot be opened, 1 when the lock
  // was taken, 2 when it opened but was held, 10 when reading failed and 11 when the write was not
  // refused for the expected reason.
  const int status = kvtest::AsUser(kvtest::kOtherUser, [&] {
    if (ReadString(file, "A", "x") != "2") return 10;  // the file itself is readable
    std::string why;
    if (WriteString(file, "A", "x", "3", &why) || why != "it cannot be written (Permission denied)") return 11;
    const int fd = ::open((file + ".lock").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    // LOCK_NB makes the attempt return at once instead of waiting for a holder.
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 2;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"shared.ini", "shared.ini.lock"}));
  EXPECT_EQ(Get("shared.ini"), "[A]\nx=2\n");
}

TEST_F(ProfileTest, AWriterRemovesTemporaryFilesLeftByWritersThatDied) {
  Put("s.ini", "[A]\nx=1\n");
  // The first two have the older form, three numbers joined by '-' after ".s.ini.tmp". The third
  // does not match that check, so the lock has to clear it by a rule of its own.
  const std::vector<std::string> stale = {".s.ini.tmp4321-0-77", ".s.ini.tmp1-22-333", "s.ini.new.Ab3dE9"};
  // Files of other profiles and other names stay.
  const std::vector<std::string> others = {".t.ini.tmp4321-0-77", ".s.ini.tmp4321-0",  ".s.ini.tmpx-0-77",
                                           ".s.ini.tmp1-2-3.tmp", "s.ini.tmp4321-0-77", ".s.ini.tmp4321-0-77-5"};
  for (const auto& name : stale) Put(name, "half a file");
  // Each near miss breaks one part of the pattern: another file's name, two numbers, a letter for
  // a digit, text after the third number, no leading dot, and four numbers.
  for (const auto& name : others) Put(name, "keep");
  ASSERT_TRUE(WriteString(Path("s.ini"), "A", "x", "2"));
  std::vector<std::string> expected = others;
  expected.insert(expected.end(), {"s.ini", "s.ini.lock"});
  // Entries returns sorted names, so the expected list needs the same order.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Entries(), expected);
  EXPECT_EQ(Get("s.ini"), "[A]\nx=2\n");
}

}  // namespace
