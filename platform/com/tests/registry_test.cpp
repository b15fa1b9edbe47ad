#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "com/registry.h"
#include "com/rgs.h"
#include "testing/bounded_call.h"
#include "testing/leak_check.h"
#include "testing/other_user.h"

namespace reg = kvcom::registry;

namespace {

class Registry : public testing::Test {
 protected:
  void SetUp() override {
    // A fresh store per test.
    path_ = kvtest::TempFolder() + "/" + testing::UnitTest::GetInstance()->current_test_info()->name() + ".reg";
    std::remove(path_.c_str());
    old_ = std::getenv("KVCOM_REGISTRY");
    setenv("KVCOM_REGISTRY", path_.c_str(), 1);
  }
  void TearDown() override { setenv("KVCOM_REGISTRY", old_.c_str(), 1); }

  std::string path_, old_;
};

constexpr char kScript[] = R"(
HKCR
{
  Test.Thing.1 = s 'Thing Class'
  {
    CLSID = s '%CLSID%'
  }
  NoRemove CLSID
  {
    ForceRemove %CLSID% = s 'Thing Class'
    {
      InprocServer32 = s '%MODULE%'
      {
        val ThreadingModel = s 'Apartment'
      }
      'Programmable'
      Flags = d '17'
    }
  }
}
)";

const kvcom::ScriptVariables kVars{{"CLSID", "{11111111-2222-3333-4444-555555555555}"},
                                   {"MODULE", "/opt/it's here/thing.so"}};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Holds the writers' lock of the store as another process would.
class HeldLock {
 public:
  explicit HeldLock(const std::string& store)
      : fd_(::open((store + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {}
  ~HeldLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Held() const { return fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }

 private:
  int fd_;
};

}  // namespace

TEST_F(Registry, ValuesPersistAndMatchWithoutLetterCase) {
  EXPECT_EQ(reg::StorePath(), path_);
  ASSERT_EQ(reg::SetString("HKCR\\Some\\Deep\\Key", "", "default"), S_OK);
  ASSERT_EQ(reg::SetString("HKEY_CLASSES_ROOT\\some\\DEEP\\key", "Named", "with \"quotes\" and \\ and\nline"), S_OK);
  EXPECT_EQ(reg::GetString("hkcr\\SOME\\deep\\KEY"), "default");
  EXPECT_EQ(reg::GetString("HKCR\\Some\\Deep\\Key", "named"), "with \"quotes\" and \\ and\nline");
  EXPECT_FALSE(reg::GetString("HKCR\\Some\\Deep\\Key", "other").has_value());
  EXPECT_FALSE(reg::GetString("HKCU\\Some\\Deep\\Key").has_value()) << "roots are separate";
  EXPECT_TRUE(reg::KeyExists("HKCR\\Some"));
  ASSERT_EQ(reg::DeleteTree("HKCR\\Some"), S_OK);
  EXPECT_FALSE(reg::KeyExists("HKCR\\Some\\Deep"));
  EXPECT_EQ(reg::SetString("HKEY_NOWHERE\\X", "", "v"), E_INVALIDARG);
}

TEST_F(Registry, ScriptRegistersAndUnregisters) {
  ASSERT_EQ(kvcom::RunRegistryScript(kScript, kVars, true), S_OK);
  EXPECT_EQ(reg::GetString("HKCR\\Test.Thing.1"), "Thing Class");
  EXPECT_EQ(reg::GetString("HKCR\\Test.Thing.1\\CLSID"), "{11111111-2222-3333-4444-555555555555}");
  const std::string key = "HKCR\\CLSID\\{11111111-2222-3333-4444-555555555555}";
  EXPECT_EQ(reg::GetString(key + "\\InprocServer32"), "/opt/it's here/thing.so");
  EXPECT_EQ(reg::GetString(key + "\\InprocServer32", "ThreadingModel"), "Apartment");
  EXPECT_TRUE(reg::KeyExists(key + "\\Programmable"));
  EXPECT_EQ(reg::GetString(key + "\\Flags"), "17");

  // Something else under CLSID survives unregistration; the class key goes whole, even with
  // content the script did not write.
  ASSERT_EQ(reg::SetString("HKCR\\CLSID\\{OTHER}", "", "keep me"), S_OK);
  ASSERT_EQ(reg::SetString(key + "\\Extra", "", "added later"), S_OK);
  ASSERT_EQ(kvcom::RunRegistryScript(kScript, kVars, false), S_OK);
  EXPECT_FALSE(reg::KeyExists("HKCR\\Test.Thing.1"));
  EXPECT_FALSE(reg::KeyExists(key));
  EXPECT_TRUE(reg::KeyExists("HKCR\\CLSID")) << "NoRemove keys stay";
  EXPECT_EQ(reg::GetString("HKCR\\CLSID\\{OTHER}"), "keep me");
}

TEST_F(Registry, PlainKeysWithForeignContentStay) {
  ASSERT_EQ(kvcom::RunRegistryScript(kScript, kVars, true), S_OK);
  ASSERT_EQ(reg::SetString("HKCR\\Test.Thing.1\\Other", "", "not ours"), S_OK);
  ASSERT_EQ(kvcom::RunRegistryScript(kScript, kVars, false), S_OK);
  EXPECT_FALSE(reg::GetString("HKCR\\Test.Thing.1").has_value()) << "our value is gone";
  EXPECT_EQ(reg::GetString("HKCR\\Test.Thing.1\\Other"), "not ours");
}

TEST_F(Registry, MalformedScriptsChangeNothing) {
  std::string error;
  const struct {
    const char* script;
    const char* why;
  } bad[] = {
      {"HKCR { Key = s 'unterminated }", "unterminated quoted text"},
      {"HKCR { Key = x 'value' }", "unsupported value type x"},
      {"HKCR { Key = s '%NOPE%' }", "unknown variable %NOPE%"},
      {"HKCR { Key { }", "'}' expected"},
      {"HKXX { Key }", "unknown root HKXX"},
      {"HKCR { Bad\\Name }", "key name with a backslash: Bad\\Name"},
      {"HKCR { 'Bad\nName' }", "key name with a line break"},
  };
  for (const auto& b : bad) {
    error.clear();
    EXPECT_EQ(kvcom::RunRegistryScript(b.script, kVars, true, &error), E_INVALIDARG) << b.script;
    EXPECT_EQ(error, b.why) << b.script;
  }
  std::string deep = "HKCR {";
  for (int i = 0; i < 100; ++i) deep += " K {";
  deep += std::string(101, '}');
  error.clear();
  EXPECT_EQ(kvcom::RunRegistryScript(deep, kVars, true, &error), E_INVALIDARG);
  EXPECT_EQ(error, "keys nested too deeply");
  reg::Tree tree;
  ASSERT_EQ(reg::Read(tree), S_OK);
  EXPECT_TRUE(tree.Find("HKCR\\Key") == nullptr);
}

TEST_F(Registry, KeysThatCouldNotBeReadBackAreRefused) {
  EXPECT_EQ(reg::SetString("HKCU\\Software\\a\nb", "", "x"), E_INVALIDARG);
  EXPECT_EQ(reg::SetString(std::string("HKCU\\Software\\a\0b", 17), "", "x"), E_INVALIDARG);
  std::string deep = "HKCU";
  for (int i = 0; i < 600; ++i) deep += "\\k";
  EXPECT_EQ(reg::SetString(deep, "", "x"), E_INVALIDARG);
  ASSERT_EQ(reg::SetString("HKCU\\Software\\ok", "", "x"), S_OK);
  EXPECT_EQ(reg::GetString("HKCU\\Software\\ok", ""), "x") << "the store stays readable";
}

TEST_F(Registry, AFileTooDeepOrAFolderIsReportedNotRead) {
  std::string header = "[HKCU";
  for (int i = 0; i < 100000; ++i) header += "\\k";
  std::ofstream(path_) << "KVCOM REGISTRY 1\n" << header << "]\n@=\"x\"\n";
  reg::Tree tree;
  EXPECT_EQ(reg::Read(tree), REGDB_E_READREGDB);
  std::remove(path_.c_str());
  ASSERT_EQ(::mkdir(path_.c_str(), 0700), 0);
  EXPECT_EQ(reg::Read(tree), REGDB_E_READREGDB);
  ::rmdir(path_.c_str());
}

// A FIFO would hold the reader until someone wrote to it: every program is told the store cannot
// be read, at once, and nothing is written in its place.
TEST_F(Registry, AFifoIsReportedNotWaitedFor) {
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  const auto answer = kvtest::CallInChild([] {
    reg::Tree tree;
    return std::to_string(reg::Read(tree)) + " " + std::to_string(reg::SetString("HKCR\\X", "", "y"));
  });
  EXPECT_EQ(answer, std::to_string(REGDB_E_READREGDB) + " " + std::to_string(REGDB_E_READREGDB));
  struct stat st {};
  EXPECT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  std::remove(path_.c_str());
}

TEST_F(Registry, AnUpdateRemovesTemporaryFilesLeftByWritersThatDied) {
  const std::vector<std::string> stale = {path_ + ".tmp.4194301", path_ + ".tmp.1", path_ + ".new.Ab3dE9"};
  // Other stores' temporaries and names that only look alike stay.
  const std::vector<std::string> others = {path_ + ".tmp.", path_ + ".tmp.12x", path_ + "x.tmp.12",
                                           path_ + ".tmp.12.tmp.13"};
  for (const auto& file : stale) std::ofstream(file) << "KVCOM REGISTRY 1\n[HKCR\\Half";
  for (const auto& file : others) std::ofstream(file) << "keep";
  ASSERT_EQ(reg::SetString("HKCR\\X", "", "y"), S_OK);
  for (const auto& file : stale) EXPECT_NE(::access(file.c_str(), F_OK), 0) << file;
  for (const auto& file : others) {
    EXPECT_EQ(::access(file.c_str(), F_OK), 0) << file;
    std::remove(file.c_str());
  }
  EXPECT_EQ(reg::GetString("HKCR\\X", ""), "y");
}

TEST_F(Registry, DamagedFileIsReportedNotGuessed) {
  std::ofstream(path_) << "not a registry\n";
  reg::Tree tree;
  EXPECT_EQ(reg::Read(tree), REGDB_E_READREGDB);
  EXPECT_EQ(reg::SetString("HKCR\\X", "", "y"), REGDB_E_READREGDB) << "a damaged store is not overwritten";
}

TEST_F(Registry, SerializedTreeParsesBack) {
  reg::Tree tree;
  tree.FindOrCreate("HKCU\\Software\\Orvane")->SetValue("Level", std::uint32_t{3});
  tree.FindOrCreate("HKCU\\Software\\Orvane")->SetValue("", std::string("x]\r\n\"y\""));
  reg::Tree back;
  ASSERT_TRUE(back.Parse(tree.Serialize()));
  EXPECT_EQ(back.Serialize(), tree.Serialize());
  const reg::Value* level = back.Find("HKCU\\Software\\Orvane")->GetValue("level");
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(std::get<std::uint32_t>(*level), 3u);
}

// The cached value follows every change: this process's own, a file put in place by another
// writer, and another store named by the environment; in between, the store is not read.
TEST_F(Registry, CachedStringIsReadAgainOnlyAfterAChange) {
  const std::string key = "HKCU\\Software\\Cached";
  reg::CachedString cached(key, "Value");
  EXPECT_FALSE(cached.Get().has_value()) << "no store yet";
  ASSERT_EQ(reg::SetString(key, "Value", "aaaa"), S_OK);
  EXPECT_EQ(cached.Get(), "aaaa");

  // A read opens the store; no open of it shows no read happened.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, path_.c_str(), IN_OPEN), 0);
  EXPECT_EQ(cached.Get(), "aaaa");
  char event[4096];
  EXPECT_LT(::read(watch, event, sizeof event), 0) << "the unchanged store was read again";
  ::close(watch);

  // Another writer replaces the file with a value of the same length.
  reg::Tree tree;
  tree.FindOrCreate(key)->SetValue("Value", std::string("bbbb"));
  const std::string other = path_ + ".other";
  std::ofstream(other) << tree.Serialize();
  ASSERT_EQ(std::rename(other.c_str(), path_.c_str()), 0);
  EXPECT_EQ(cached.Get(), "bbbb");

  ASSERT_EQ(reg::DeleteTree(key), S_OK);
  EXPECT_FALSE(cached.Get().has_value());

  const std::string second = path_ + ".second";
  setenv("KVCOM_REGISTRY", second.c_str(), 1);
  ASSERT_EQ(reg::SetString(key, "Value", "in the second store"), S_OK);
  EXPECT_EQ(cached.Get(), "in the second store");
  setenv("KVCOM_REGISTRY", path_.c_str(), 1);
  EXPECT_FALSE(cached.Get().has_value());
  std::remove(second.c_str());
}

// A change that changes nothing (an unregistration of what was never registered, the removal
// of a missing key) makes no folder, no store and no lock file, and leaves a store as it was.
TEST_F(Registry, AChangeThatChangesNothingWritesNothing) {
  const std::string folder = kvtest::TempFolder() + "/unmade";
  setenv("KVCOM_REGISTRY", (folder + "/registry").c_str(), 1);
  EXPECT_EQ(kvcom::RunRegistryScript(kScript, kVars, false), S_OK);
  EXPECT_EQ(reg::DeleteTree("HKCR\\Test.Thing.1"), S_FALSE);
  EXPECT_FALSE(std::filesystem::exists(folder));
  setenv("KVCOM_REGISTRY", path_.c_str(), 1);

  ASSERT_EQ(reg::SetString("HKCU\\Software\\Other", "", "x"), S_OK);
  ASSERT_EQ(::unlink((path_ + ".lock").c_str()), 0);
  const std::string before = ReadFile(path_);
  struct stat was {};
  ASSERT_EQ(::stat(path_.c_str(), &was), 0);
  EXPECT_EQ(kvcom::RunRegistryScript(kScript, kVars, false), S_OK);
  EXPECT_EQ(reg::DeleteTree("HKCU\\Software\\Missing"), S_FALSE);
  struct stat is {};
  ASSERT_EQ(::stat(path_.c_str(), &is), 0);
  EXPECT_EQ(is.st_ino, was.st_ino) << "the store was replaced";
  EXPECT_EQ(ReadFile(path_), before);
  EXPECT_FALSE(std::filesystem::exists(path_ + ".lock"));
}

// A change that another writer made between the first look at the store and the lock is not
// written again: of two removals of one key that race, or two writers of one value, only the
// first replaces the store.
TEST_F(Registry, AChangeAnotherWriterMadeFirstIsNotWrittenAgain) {
  const struct {
    const char* what;
    std::function<HRESULT()> other_writer;
    std::function<HRESULT(reg::Tree&)> edit;
    HRESULT result;
  } cases[] = {
      {"two removals", [] { return reg::DeleteTree("HKCU\\Software\\Gone"); },
       [](reg::Tree& t) { return t.RemoveTree("HKCU\\Software\\Gone") ? S_OK : S_FALSE; }, S_FALSE},
      {"two writers of one value", [] { return reg::SetString("HKCU\\Software\\Kept", "", "new"); },
       [](reg::Tree& t) {
         t.FindOrCreate("HKCU\\Software\\Kept")->SetValue("", std::string("new"));
         return S_OK;
       },
       S_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(reg::SetString("HKCU\\Software\\Gone", "", "x"), S_OK);
    ASSERT_EQ(reg::SetString("HKCU\\Software\\Kept", "", "old"), S_OK);
    int tries = 0;
    struct stat raced {};
    std::string raced_text;
    const HRESULT hr = reg::Update([&](reg::Tree& t) {
      if (tries++ == 0) {
        // The other writer, in a process of its own, changes the store before this one locks it.
        EXPECT_EQ(kvtest::CallInChild([&] { return std::to_string(c.other_writer()); }), std::to_string(S_OK));
        EXPECT_EQ(::stat(path_.c_str(), &raced), 0);
        raced_text = ReadFile(path_);
      }
      return c.edit(t);
    });
    EXPECT_EQ(hr, c.result);
    EXPECT_EQ(tries, 2) << "the edit is made again on what the other writer wrote";
    struct stat is {};
    ASSERT_EQ(::stat(path_.c_str(), &is), 0);
    EXPECT_EQ(is.st_ino, raced.st_ino) << "the store was replaced again";
    EXPECT_EQ(ReadFile(path_), raced_text);
  }
}

// Someone holding the writers' lock makes a change fail once the bound has passed, instead of
// holding it up for as long as they like; readers take no lock and are not held up at all.
TEST_F(Registry, ALockHeldPastTheBoundFailsTheChangeInTimeAndHoldsNoReader) {
  using Clock = std::chrono::steady_clock;
  ASSERT_EQ(reg::SetString("HKCU\\Software\\Held", "", "before"), S_OK);
  const std::string before = ReadFile(path_);
  const HeldLock holder(path_);
  ASSERT_TRUE(holder.Held());
  const auto start = Clock::now();
  const auto answer = kvtest::CallInChild(
      [] {
        const auto read_start = Clock::now();
        const std::string value = reg::GetString("HKCU\\Software\\Held").value_or("none");
        const bool quick = Clock::now() - read_start < std::chrono::seconds(1);
        return value + (quick ? " at once " : " late ") +
               std::to_string(reg::SetString("HKCU\\Software\\Held", "", "after"));
      },
      std::chrono::seconds(15));
  const auto waited = Clock::now() - start;
  EXPECT_EQ(answer, "before at once " + std::to_string(REGDB_E_WRITEREGDB));
  EXPECT_GE(waited, std::chrono::milliseconds(2900));
  EXPECT_LT(waited, std::chrono::seconds(10));
  EXPECT_EQ(ReadFile(path_), before);
}

// Only those who may write the store may open its lock: a lock file that an older build left
// open to everyone is closed to them by the next change, so another user who may read the store
// can neither take the lock nor hold the writers up with it.
TEST_F(Registry, AUserWhoMayOnlyReadTheStoreCannotTakeItsLock) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ASSERT_EQ(::chmod(kvtest::TempFolder().c_str(), 0711), 0);
  const std::string lock = path_ + ".lock";
  std::ofstream(lock).close();
  ASSERT_EQ(::chmod(lock.c_str(), 0644), 0);
  ASSERT_EQ(reg::SetString("HKCU\\Software\\Shared", "", "x"), S_OK);
  ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
  const int status = kvtest::AsUser(kvtest::kOtherUser, [&] {
    const int store = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (store < 0) return 10;  // the store itself is readable
    ::close(store);
    const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 2;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(reg::SetString("HKCU\\Software\\Shared", "", "y"), S_OK);
}

// What stands at the lock's path in place of a lock file is never followed or waited on: the
// change fails and nothing is made at a link's target.
TEST_F(Registry, SomethingElseAtTheLockPathFailsTheChange) {
  const std::string lock = path_ + ".lock";
  const std::string target = path_ + ".target";
  const struct {
    const char* what;
    std::function<int()> make;
  } cases[] = {
      {"a link", [&] { return ::symlink(target.c_str(), lock.c_str()); }},
      {"a FIFO", [&] { return ::mkfifo(lock.c_str(), 0600); }},
      {"a folder", [&] { return ::mkdir(lock.c_str(), 0700); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(lock);
    ASSERT_EQ(c.make(), 0);
    const auto answer = kvtest::CallInChild([] { return std::to_string(reg::SetString("HKCR\\X", "", "y")); });
    EXPECT_EQ(answer, std::to_string(REGDB_E_WRITEREGDB));
    EXPECT_FALSE(std::filesystem::exists(path_));
    EXPECT_FALSE(std::filesystem::exists(target));
  }
  std::filesystem::remove(lock);
}

// Writers in several processes take turns: every change that reported success is in the store.
TEST_F(Registry, WritersInSeveralProcessesLoseNoChange) {
  constexpr int kWriters = 6;
  constexpr int kChanges = 10;
  const auto answer = kvtest::CallInChild([] {
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
      const pid_t pid = ::fork();
      if (pid < 0) return std::string("no fork");
      if (pid == 0) {
        bool ok = true;
        for (int i = 0; i < kChanges; ++i)
          ok = reg::SetString("HKCU\\Software\\W" + std::to_string(w), "V" + std::to_string(i), "x") == S_OK && ok;
        ::_exit(ok ? 0 : 1);
      }
      children.push_back(pid);
    }
    int failed = 0;
    for (const pid_t pid : children) {
      int status = 0;
      failed += ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    }
    return std::to_string(failed) + " failed";
  });
  EXPECT_EQ(answer, "0 failed");
  reg::Tree tree;
  ASSERT_EQ(reg::Read(tree), S_OK);
  for (int w = 0; w < kWriters; ++w)
    for (int i = 0; i < kChanges; ++i) {
      const reg::Key* key = tree.Find("HKCU\\Software\\W" + std::to_string(w));
      EXPECT_TRUE(key && key->GetValue("V" + std::to_string(i))) << w << " " << i;
    }
}
