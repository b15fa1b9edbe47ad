// The data file under concurrent, killed, failing and locked-out writers and other users; what
// exists but can't be opened (a pipe, a folder, descriptors used up) is never taken for missing;
// a damaged file is moved aside, never deleted; links; the secret and the settings file never
// hold the caller up.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <stdexcept>
#include <thread>

#include "client_fixture.h"
#include "com/bstr.h"
#include "kvrlaclient/app_client_h.h"
#include "kvrlaclient/client_ui.h"
#include "kvrlaclient/file_reader.h"
#include "testing/bounded_call.h"
#include "testing/without_proc.h"
#include "testing/other_user.h"

namespace {

using kvrlaclient::Application;
using kvrlaclient::ApplicationMap;
using kvrlaclient::DataManager;
using kvrlaclient::FileReader;
using rctest::ReadFile;

std::shared_ptr<Application> App(const std::string& key) {
  auto app = std::make_shared<Application>(key, "Name " + key, key + ".exe", "Dev", "Issuer", true);
  app->credentials.Set("login-" + key, "password-" + key);
  app->accessLevel = kvrlaclient::AlwaysAllow;
  return app;
}

// The windows, played by the test: only what the remote-target flow may show.
class RecordingUi : public kvrlaclient::ClientUi {
 public:
  int setups = 0;
  std::vector<std::string> messages;
  bool SetupWindowOpen() override { return false; }
  void RaiseSetupWindow() override {}
  void RunSetupDialog(bool) override { ++setups; }
  kvrlaclient::DialogOutcome RunAuthorizationDialog(const std::shared_ptr<Application>&) override { return {}; }
  kvrlaclient::DialogOutcome RunRegistrationDialog(const std::shared_ptr<Application>&) override { return {}; }
  void ShowMessage(const std::string& text, const std::string& caption, kvrlaclient::MessageIcon icon) override {
    messages.push_back(caption + "|" + text + (icon == kvrlaclient::MessageIcon::Error ? "|E" : "|-"));
  }
  void DispatchOneMessage() override { throw std::runtime_error("the flow waited"); }
};

// GetRemoteTargetInfo of a new object with the recording windows: true when the call failed
// with E_FAIL after the one error box "Unable to get Remote Target." and no setup was shown.
bool TargetFailsWithoutSetup(RecordingUi& ui) {
  kvrlaclient::SetClientUi(&ui);
  kvcom::ComPtr<IKVAppClientH> client;
  if (kvrlaclient::CKVAppClientH::NewInstance(IID_IKVAppClientH, reinterpret_cast<void**>(client.GetAddressOf())) !=
      S_OK)
    return false;
  BSTR server = nullptr;
  LONG port = 0;
  const HRESULT hr = client->GetRemoteTargetInfo(&server, &port);
  ::SysFreeString(server);
  return hr == E_FAIL && ui.setups == 0 &&
         ui.messages == std::vector<std::string>{"Kelvara Remote Ledger Access Client|Unable to get Remote Target.|E"};
}

// Runs `work` in a process of its own with a store of its own over the same file: true when
// it succeeded.
bool InAnotherProcess(const std::function<bool()>& work) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(60);
    DataManager::ResetForTesting();
    ::_exit(work() ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs `changes` while no file can be written to its present size (the disk full for a moment).
void WithTheDiskFull(const std::string& file, const std::function<void()>& changes) {
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  const rlimit before = limit;
  limit.rlim_cur = std::filesystem::file_size(file) - 1;
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return;
  changes();
  ::setrlimit(RLIMIT_FSIZE, &before);
}

// The keys of the store's applications with their logins, then the console's notices.
std::string MemoryAndNotices(const std::vector<std::string>& notices) {
  std::string out;
  for (const auto& app : DataManager::GetInstance().Applications())
    out += app->key + ":" + app->credentials.login() + " ";
  for (const auto& notice : notices) out += "| " + notice + " ";
  return out;
}

class DataFileSafetyTest : public rctest::ClientTest {
 protected:
  static DataManager& Store() { return DataManager::GetInstance(); }
  std::string DataPath() const { return Store().DataFilePath(); }

  // A valid file naming a server, with `count` applications.
  void Initialized(int count) {
    ASSERT_TRUE(Store().CreateDataFile());
    ASSERT_TRUE(Store().SetRemoteConnection("rla.server", 3790));
    for (int i = 0; i < count; ++i) ASSERT_TRUE(Store().AddApplication(App("base-" + std::to_string(i))));
  }
  // The file as a new process would read it: valid, and its applications.
  std::optional<std::size_t> StoredApps() const {
    FileReader reader(DataPath(), 1);
    reader.SetSecret(Store().GetSecret());
    ApplicationMap apps;
    if (!reader.ValidateDataFile() || !reader.GetApps(apps)) return std::nullopt;
    return apps.size();
  }
  bool TempFilesLeft() const {
    for (const auto& entry : std::filesystem::directory_iterator(folder_))
      if (entry.path().filename().string().find(".krc.new.") != std::string::npos) return true;
    return false;
  }
  bool Logged(const std::string& line) const {
    const auto lines = LogLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Runs `writer` (0 when it did its part) in `count` processes at once and waits for them.
  static void Concurrently(int count, const std::function<int(int n)>& writer) {
    std::vector<pid_t> writers;
    for (int n = 0; n < count; ++n) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::alarm(300);
        ::_exit(writer(n));
      }
      ASSERT_GT(pid, 0);
      writers.push_back(pid);
    }
    for (const pid_t pid : writers) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
  }
  // The key of every record slot of the file, in file order.
  std::vector<std::string> SlotKeys(const std::string& file, const std::string& secret) const {
    std::vector<std::string> keys;
    for (const auto& plain : rctest::PlainRecords(ReadFile(file), secret))
      keys.push_back(rctest::FieldText(plain, 11, 401));
    return keys;
  }
  // The program folder as root's that another user may enter but not write.
  void OpenToOtherUser() const {
    ASSERT_EQ(::chmod(kvtest::TempFolder().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
  }
  // A data file of the other user's in that folder, holding a server and no applications.
  std::string SharedFile() const {
    const std::string path = Path("shared.krc");
    FileReader reader(path, 1);
    EXPECT_TRUE(reader.CreateDataFile());
    EXPECT_TRUE(reader.UpdateRemoteConnectionInfo("rla.server", 3790));
    std::filesystem::remove(path + ".lock");
    EXPECT_EQ(::chown(path.c_str(), kvtest::kOtherUser, kvtest::kOtherUser), 0);
    return path;
  }
};

TEST_F(DataFileSafetyTest, ConcurrentWritersLoseNoRecord) {
  Initialized(0);
  Concurrently(4, [](int n) {
    DataManager::ResetForTesting();  // as a process of its own
    for (int i = 0; i < 25; ++i) Store().AddApplication(App("p" + std::to_string(n) + "-" + std::to_string(i)));
    return 0;
  });
  EXPECT_EQ(StoredApps(), std::optional<std::size_t>(100));
  EXPECT_EQ(ReadFile(DataPath()).size(), 138u + 100 * 936u);
  EXPECT_EQ(rctest::Mode(DataPath()), 0600u);
  EXPECT_EQ(rctest::Mode(DataPath() + ".lock"), 0600u);
}

TEST_F(DataFileSafetyTest, AWriterKilledAnywhereLeavesTheOldFileOrTheNew) {
  Initialized(3);
  std::mt19937 random(std::random_device{}());
  std::size_t stored = 3;
  // 25 writers of 8 writes each (additions and whole rebuilds), each killed at a random point.
  for (int round = 0; round < 25; ++round) {
    int progress[2];
    ASSERT_EQ(::pipe(progress), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::alarm(300);
      ::close(progress[0]);
      DataManager::ResetForTesting();
      for (int j = 0; j < 8; ++j) {
        if (j % 4 == 3)
          Store().RecreateDataFile();
        else
          Store().AddApplication(App("r" + std::to_string(round) + "-" + std::to_string(j)));
        if (::write(progress[1], "x", 1) != 1) break;
      }
      ::pause();
      ::_exit(0);
    }
    ASSERT_GT(pid, 0);
    ::close(progress[1]);
    const int writes = std::uniform_int_distribution<int>(0, 7)(random);
    char byte;
    for (int i = 0; i < writes && ::read(progress[0], &byte, 1) == 1; ++i) {
    }
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 4000)(random)));
    ::kill(pid, SIGKILL);
    ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
    ::close(progress[0]);
    const auto now = StoredApps();
    ASSERT_TRUE(now.has_value()) << "invalid after round " << round;
    ASSERT_GE(*now, stored) << "records lost in round " << round;
    stored = *now;
  }
  // The next writer clears what the killed ones left behind.
  DataManager::ResetForTesting();
  ASSERT_TRUE(Store().AddApplication(App("last")));
  EXPECT_EQ(StoredApps(), std::optional<std::size_t>(stored + 1));
  EXPECT_FALSE(TempFilesLeft());
}

TEST_F(DataFileSafetyTest, AWriteBeyondTheFileSizeLimitFailsWhole) {
  Initialized(20);
  const std::string before = ReadFile(DataPath());
  ClearLog();
  const auto answer = kvtest::CallInChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = before.size() + 500;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return "no limit";
    Store().AddApplication(App("too-much"));
    return Store().IsDataFileCorrupted() ? "damage noted" : "no damage noted";
  });
  EXPECT_EQ(answer.value_or("died"), "damage noted");
  EXPECT_EQ(ReadFile(DataPath()), before);
  EXPECT_EQ(StoredApps(), std::optional<std::size_t>(20));
  EXPECT_TRUE(Logged("E FileReader - WriteApp Error writing to file " + DataPath() + ".  File will be corrupted."));
  EXPECT_FALSE(TempFilesLeft());
}

TEST_F(DataFileSafetyTest, AFileThatCannotBeOpenedIsNeitherMissingNorReplaced) {
  struct Case {
    const char* what;
    std::function<int(const std::string& path)> make;  // in place of the data file
  } cases[] = {
      {"a pipe", [](const std::string& path) { return ::mkfifo(path.c_str(), 0600); }},
      {"a folder", [](const std::string& path) { return ::mkdir(path.c_str(), 0700); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DataManager::ResetForTesting();
    Initialized(1);  // a store that knows a server, so it could rebuild the file
    std::filesystem::remove(DataPath());
    ASSERT_EQ(c.make(DataPath()), 0);
    ClearLog();
    const auto answer = kvtest::CallInChild([] {
      RecordingUi ui;
      if (!TargetFailsWithoutSetup(ui)) return "the call did not fail alone";
      kvrlaclient::InitializationCheck(ui, true);
      return ui.setups == 0 && !Store().RecreateDataFile() && !Store().CreateDataFile() ? "failed" : "replaced";
    });
    EXPECT_EQ(answer.value_or("waited"), "failed");
    struct stat st {};
    ASSERT_EQ(::lstat(DataPath().c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode));
    EXPECT_TRUE(Logged("E CKVAppClientH - GetRemoteTargetInfo failed."));
    std::filesystem::remove_all(DataPath());
  }
}

TEST_F(DataFileSafetyTest, DescriptorsUsedUpFailTheCallAndLeaveTheFile) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' own checks need descriptors (a pipe to probe memory) and report falsely.
  GTEST_SKIP() << "needs a build without sanitizers";
#endif
  Initialized(2);
  const std::string before = ReadFile(DataPath());
  ClearLog();
  const auto answer = kvtest::CallInChild([] {
    kvrlaclient::Logger::Instance().Debug("the log is open");
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 256);
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return "no limit";
    std::vector<int> held;
    for (int fd; (fd = ::dup(2)) >= 0;) held.push_back(fd);
    RecordingUi ui;
    const bool failed = TargetFailsWithoutSetup(ui);
    for (const int fd : held) ::close(fd);
    return failed ? "failed" : "did not fail alone";
  });
  EXPECT_EQ(answer.value_or("died"), "failed");
  EXPECT_EQ(ReadFile(DataPath()), before);
  EXPECT_TRUE(Logged("E CKVAppClientH - GetRemoteTargetInfo failed."));
}

TEST_F(DataFileSafetyTest, AStoreMadeWhileTheFileCouldNotBeOpenedLoadsItLater) {
  Initialized(2);
  const std::string path = DataPath();
  const std::string aside = path + ".aside";
  std::filesystem::rename(path, aside);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  DataManager::ResetForTesting();
  EXPECT_FALSE(Store().IsInitialized());
  EXPECT_TRUE(Store().IsDataFileUnopenable());
  std::filesystem::remove(path);
  std::filesystem::rename(aside, path);
  ASSERT_TRUE(Store().IsInitialized());
  std::string server;
  int port = 0;
  EXPECT_TRUE(Store().GetRemoteConnection(server, port));
  EXPECT_EQ(port, 3790);
  EXPECT_EQ(Store().Applications().size(), 2u);
}

// A change in a folder that others can write is refused before anything is made there: no lock
// file appears, and a lock that someone made there holds nobody up.
TEST_F(DataFileSafetyTest, AFolderThatOthersCanWriteIsNeitherWrittenNorWaitedFor) {
  Initialized(1);
  const std::string path = DataPath();
  std::filesystem::remove(path + ".lock");
  const std::string before = ReadFile(path);
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"server", [] { Store().SetRemoteConnection("other.server", 1); }},
      {"add", [] { Store().AddApplication(App("new")); }},
      {"modify", [] { Store().ModifyApplication(Store().FindApplication("base-0"), kvrlaclient::NoAccess, "l", "p"); }},
      {"delete", [] { Store().DeleteApplication("base-0"); }},
      {"create", [] { Store().CreateDataFile(); }},
      {"recreate", [] { Store().RecreateDataFile(); }},
  };
  ASSERT_EQ(::chmod(folder_.c_str(), 0777), 0);
  const auto names = Names();
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    change();
    EXPECT_EQ(Names(), names);
    EXPECT_TRUE(ReadFile(path) == before) << "changed";
  }
  // A lock that someone who may write the folder holds there.
  const int held = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const auto answer = kvtest::CallInChild(
      [&] {
        ::close(held);  // the parent's hold stays
        for (const auto& change : changes) change.second();
        return "returned";
      },
      std::chrono::seconds(20));
  ::close(held);
  ASSERT_EQ(::chmod(folder_.c_str(), 0700), 0);
  EXPECT_EQ(answer.value_or("waited"), "returned");
  EXPECT_TRUE(ReadFile(path) == before) << "changed";
}

// Something else than a lock file at the lock's path: no change, deletion or move is made
// without the lock; the change fails as a failed record write does, saying why.
TEST_F(DataFileSafetyTest, WhatStandsAtTheLocksPathFailsTheChange) {
  Initialized(1);
  const std::string path = DataPath();
  const std::string lock = path + ".lock";
  const std::string valid = ReadFile(path);
  const std::string damaged = valid + "torn";
  rctest::WriteFile(Path("elsewhere"), "");
  const struct {
    const char* what;
    std::function<int()> make;
    std::string why;
  } cases[] = {
      {"pipe", [&] { return ::mkfifo(lock.c_str(), 0600); }, "it is not a regular file"},
      {"folder", [&] { return ::mkdir(lock.c_str(), 0700); }, "it is not a regular file"},
      {"link", [&] { return ::symlink(Path("elsewhere").c_str(), lock.c_str()); }, "it is a symbolic link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(lock);
    rctest::WriteFile(path, valid);
    DataManager::ResetForTesting();
    ASSERT_TRUE(Store().IsInitialized());
    ASSERT_EQ(c.make(), 0);
    ClearLog();
    const auto answer = kvtest::CallInChild(
        [&] {
          Store().AddApplication(App("added"));
          if (Store().SetRemoteConnection("other.server", 1)) return "server written";
          FileReader reader(path, 1);
          if (reader.DeleteDataFile()) return "deleted";
          // A damaged file and nothing to rebuild it from: it is neither moved nor deleted.
          rctest::WriteFile(path, damaged);
          DataManager::ResetForTesting();
          if (Store().IsInitialized() || Store().RecreateDataFile()) return "recreated";
          return "failed";
        },
        std::chrono::seconds(20));
    EXPECT_EQ(answer.value_or("waited"), "failed");
    EXPECT_TRUE(ReadFile(path) == damaged) << "changed";
    EXPECT_FALSE(std::filesystem::exists(path + ".damaged"));
    EXPECT_TRUE(Logged("E FileReader - Unable to lock datafile " + path + ": lock file " + lock + ": " + c.why + "."));
    EXPECT_TRUE(Logged("E FileReader - WriteApp Error writing to file " + path + ". File will be corrupted."));
  }
  std::filesystem::remove_all(lock);
}

// A writer waits for a lock that someone holds a few seconds at most, then fails as a failed
// record write does: with the lock file beside the data file, and with the lock on the data
// file itself in a folder the writer may not write.
TEST_F(DataFileSafetyTest, AHeldLockIsWaitedForWithinTheBoundOnly) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  OpenToOtherUser();
  const std::string shared = SharedFile();
  Initialized(0);
  const struct {
    const char* what;
    std::string file;
    std::string held;
    uid_t writer;
    std::string why;
  } cases[] = {
      {"lock file", DataPath(), DataPath() + ".lock", ::geteuid(),
       "lock file " + DataPath() + ".lock: not free within 3 s"},
      {"the file itself", shared, shared, kvtest::kOtherUser, "not free within 3 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = ReadFile(c.file);
    const int held = ::open(c.held.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    ClearLog();
    const auto answer = kvtest::CallInChild(
        [&] {
          ::close(held);  // the parent's hold stays
          const int status = kvtest::AsUser(c.writer, [&] {
            FileReader reader(c.file, 1);
            reader.SetSecret("secret");
            const auto start = std::chrono::steady_clock::now();
            const bool added = reader.AddApp(*App("late"));
            const auto waited = std::chrono::steady_clock::now() - start;
            if (added) return 1;
            return waited >= std::chrono::milliseconds(2900) && waited < std::chrono::seconds(10) ? 0 : 2;
          });
          return std::to_string(status);
        },
        std::chrono::seconds(30));
    ::close(held);
    EXPECT_EQ(answer.value_or("waited"), "0");
    EXPECT_TRUE(ReadFile(c.file) == before) << "changed";
    EXPECT_EQ(LogLines(), (std::vector<std::string>{
                              "E FileReader - Unable to lock datafile " + c.file + ": " + c.why + ".",
                              "E FileReader - WriteApp Error writing to file " + c.file + ". File will be corrupted.",
                          }));
  }
}

// A lock file that others could open (an older build made it 0644) is closed to them when it is
// next taken, with a data file that was too wide.
TEST_F(DataFileSafetyTest, ALockFileThatOthersCouldOpenIsClosedToThem) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  OpenToOtherUser();
  Initialized(0);
  const std::string lock = DataPath() + ".lock";
  ASSERT_EQ(::chmod(lock.c_str(), 0644), 0);
  ASSERT_EQ(::chmod(DataPath().c_str(), 0644), 0);
  ASSERT_TRUE(Store().AddApplication(App("a")));
  EXPECT_EQ(rctest::Mode(lock), 0600u);
  EXPECT_EQ(rctest::Mode(DataPath()), 0600u);
  EXPECT_EQ(kvtest::AsUser(kvtest::kOtherUser, [&] { return ::open(lock.c_str(), O_RDONLY | O_CLOEXEC) < 0 ? 0 : 1; }),
            0);
}

// In a folder the user may not write (a program folder of root's), no lock or temporary file
// can be made: every writer locks the data file itself and writes in place, and concurrent
// writers still lose nothing.
TEST_F(DataFileSafetyTest, InAFolderTheUserMayNotWriteWritersLockTheFileItself) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  OpenToOtherUser();
  const std::string shared = SharedFile();
  ASSERT_EQ(::chmod(shared.c_str(), 0644), 0);
  ClearLog();
  Concurrently(4, [&](int n) {
    return kvtest::AsUser(kvtest::kOtherUser, [&] {
      FileReader reader(shared, 1);
      reader.SetSecret("secret");
      for (int i = 0; i < 20; ++i)
        if (!reader.AddApp(*App("p" + std::to_string(n) + "-" + std::to_string(i)))) return 1;
      return 0;
    });
  });
  FileReader reader(shared, 1);
  reader.SetSecret("secret");
  ApplicationMap apps;
  EXPECT_TRUE(reader.ValidateDataFile());
  EXPECT_TRUE(reader.GetApps(apps));
  EXPECT_EQ(apps.size(), 80u);
  EXPECT_EQ(rctest::Mode(shared), 0600u);
  EXPECT_FALSE(std::filesystem::exists(shared + ".lock"));
  const std::string in_place = "W FileReader - Unable to make a lock or temporary file beside datafile " + shared +
                               "; writing it in place under a lock on the file itself.";
  const auto lines = LogLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), in_place), 4);
}

// A damaged file without a server to rebuild it from is read again under the writers' lock: a
// file that another process made valid meanwhile is loaded and kept; one still damaged moves to
// the first free name; where none is free it stays, and the calls fail as for a file that
// cannot be opened.
TEST_F(DataFileSafetyTest, RecreatingWithoutAServerDecidesUnderOneLock) {
  const std::string path = DataPath();
  const std::string aside = path + ".damaged";
  const auto damaged_store = [&](const std::string& bytes) {
    rctest::WriteFile(path, bytes);
    DataManager::ResetForTesting();
    ASSERT_FALSE(Store().IsInitialized());
    ClearLog();
  };
  const auto moves = [&] {
    std::vector<std::string> out;
    for (const auto& line : LogLines())
      if (line.find("datafile " + path) != std::string::npos) out.push_back(line);
    return out;
  };

  // Made valid by another process between the check and the recreation.
  damaged_store("damaged");
  rctest::RecordFields fields;
  fields.key = "kept";
  const std::string valid = rctest::Header("rla.server", 3790) + rctest::Record(fields, Store().GetSecret());
  rctest::WriteFile(path, valid);
  EXPECT_TRUE(Store().RecreateDataFile());
  EXPECT_TRUE(ReadFile(path) == valid) << "changed";
  EXPECT_FALSE(std::filesystem::exists(aside));
  EXPECT_TRUE(Store().IsInitialized());
  EXPECT_EQ(Store().GetServerName(), "rla.server");
  EXPECT_NE(Store().FindApplication("kept"), nullptr);

  // Still damaged: moved to the first free name; earlier copies stay as they are.
  rctest::WriteFile(aside, "an earlier copy");
  for (const std::string& name : {aside + ".1", aside + ".2"}) {
    SCOPED_TRACE(name);
    const std::string damaged = rctest::Header("rla.server", 3790) + "torn record for " + name;
    damaged_store(damaged);
    EXPECT_FALSE(Store().RecreateDataFile());
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(ReadFile(name) == damaged) << "changed";
    EXPECT_EQ(rctest::Mode(name), 0600u);
    EXPECT_EQ(moves(), (std::vector<std::string>{
                           "I FileReader - Kept damaged datafile " + path + " as " + name + ".",
                           "I FileReader - Deleted corrupted datafile " + path + ".",
                       }));
  }
  EXPECT_EQ(ReadFile(aside), "an earlier copy");

  // No free name: the file stays and the remote target fails without a setup.
  for (int n = 3; n <= 99; ++n) rctest::WriteFile(aside + "." + std::to_string(n), "");
  damaged_store("damaged for good");
  EXPECT_FALSE(Store().RecreateDataFile());
  EXPECT_TRUE(Store().IsDataFileUnopenable());
  EXPECT_EQ(ReadFile(path), "damaged for good");
  EXPECT_TRUE(Logged("E FileReader - Damaged datafile " + path + " stays where it is: every name from " + aside +
                     " to " + aside + ".99 is taken."));
  const auto answer = kvtest::CallInChild([] {
    RecordingUi ui;
    return TargetFailsWithoutSetup(ui) ? "failed" : "went on";
  });
  EXPECT_EQ(answer.value_or("waited"), "failed");
  EXPECT_EQ(ReadFile(path), "damaged for good");
  EXPECT_FALSE(TempFilesLeft());
}

// A damaged file that could not be moved aside keeps its bytes: no change writes into it (the
// console's settings dialog changes the server alone), each fails as a write that failed and is
// put onto the new file once a recreation has moved the damaged one aside.
TEST_F(DataFileSafetyTest, ADamagedFileThatStaysIsNeverWrittenInto) {
  const std::string path = DataPath();
  const std::string aside = path + ".damaged";
  rctest::WriteFile(aside, "");
  for (int n = 1; n <= 99; ++n) rctest::WriteFile(aside + "." + std::to_string(n), "");
  // Made under another secret: the header reads, the records do not.
  rctest::RecordFields fields;
  fields.key = "theirs";
  const std::string damaged = rctest::Header("rla.server", 3790) + rctest::Record(fields, std::string(128, '7'));
  rctest::WriteFile(path, damaged);
  DataManager::ResetForTesting();
  EXPECT_FALSE(Store().IsInitialized());
  EXPECT_FALSE(Store().RecreateDataFile());
  EXPECT_FALSE(Store().CreateDataFile());
  ClearLog();
  EXPECT_FALSE(Store().SetRemoteConnection("h", 1));
  ASSERT_TRUE(Store().AddApplication(App("mine")));  // memory takes it whatever the file did
  EXPECT_FALSE(Store().ModifyApplication(Store().FindApplication("mine"), kvrlaclient::NoAccess, "l", "p"));
  FileReader reader(path, 1);
  reader.SetSecret(Store().GetSecret());
  EXPECT_FALSE(reader.ValidateDataFile());
  EXPECT_FALSE(reader.CreateDataFile());
  ASSERT_TRUE(reader.IsUnopenable());
  Application app = *App("mine");
  const std::vector<std::pair<const char*, std::function<bool()>>> changes = {
      {"server", [&] { return reader.UpdateRemoteConnectionInfo("h", 1); }},
      {"version", [&] { return reader.UpdateDataFileVersion(1); }},
      {"addition", [&] { return reader.AddApp(app); }},
      {"modification", [&] { return reader.UpdateApp(app); }},
      {"deletion", [&] { return reader.DeleteApp(app); }},
  };
  for (const auto& [what, change] : changes) {
    const std::uint64_t failures = reader.WriteFailures();
    EXPECT_FALSE(change()) << what;
    EXPECT_EQ(reader.WriteFailures(), failures + 1) << what;
  }
  EXPECT_TRUE(ReadFile(path) == damaged) << "written into";
  EXPECT_TRUE(Logged("E FileReader - Damaged datafile " + path +
                     " is kept as it is: nothing is written into it."));
  EXPECT_FALSE(Logged("E FileReader - WriteApp Error writing to file " + path + ". File will be corrupted."));

  // A name comes free: the next check moves the file there and writes what memory holds.
  std::filesystem::remove(aside + ".42");
  EXPECT_FALSE(Store().IsInitialized());
  EXPECT_TRUE(Store().RecreateDataFile());
  EXPECT_TRUE(ReadFile(aside + ".42") == damaged) << "copy changed";
  EXPECT_TRUE(ReadFile(path).substr(0, 138) == rctest::Header("h", 1)) << "header";
  EXPECT_EQ(SlotKeys(path, Store().GetSecret()), std::vector<std::string>{"mine"});
  EXPECT_TRUE(Store().SetRemoteConnection("h", 2));
}

// A change whose write failed (the disk full for a moment, the lock held past the bound) goes
// onto what the file holds when it is recreated: what another process wrote meanwhile stays,
// memory takes it in and the console hears of it. A deletion frees its slot for an addition.
TEST_F(DataFileSafetyTest, ARecreationKeepsWhatAnotherProcessWroteMeanwhile) {
  const struct {
    const char* what;
    std::function<void(const std::string& file, const std::function<void()>& changes)> failing;
    bool every_kind;  // an addition, a modification, a deletion and the server; else an addition
    std::string memory;
    std::vector<std::string> slots;
    std::string header;
  } cases[] = {
      {"disk full",
       WithTheDiskFull,
       true,
       "a-new:login-a-new b-1:login-b-1 b-2:login-b-2 base-0:a-login base-2:b-login | 10 b-1 | 10 b-2 | 11 base-2 ",
       {"base-0", "a-new", "base-2", "b-1", "b-2"},
       rctest::Header("new.server", 4000)},
      {"lock held past the bound",
       [](const std::string& file, const std::function<void()>& changes) {
         const int held = ::open((file + ".lock").c_str(), O_RDWR | O_CLOEXEC);
         if (held < 0 || ::flock(held, LOCK_EX) != 0) return;
         changes();
         ::close(held);
       },
       false,
       "a-new:login-a-new b-1:login-b-1 b-2:login-b-2 base-0:login-base-0 base-1:login-base-1 base-2:b-login | 10 b-1 "
       "| 10 b-2 | 11 base-2 ",
       {"base-0", "base-1", "base-2", "b-1", "b-2", "a-new"},
       rctest::Header("rla.server", 3790)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(DataPath());
    DataManager::ResetForTesting();
    Initialized(3);
    ClearLog();
    const auto answer = kvtest::CallInChild([&] {
      std::vector<std::string> notices;
      Store().SetApplicationNotice([&](kvrlaclient::ApplicationChange change, const std::shared_ptr<Application>& app) {
        notices.push_back(std::to_string(change) + " " + app->key);
      });
      c.failing(DataPath(), [&] {
        Store().AddApplication(App("a-new"));
        if (!c.every_kind) return;
        Store().ModifyApplication(Store().FindApplication("base-0"), kvrlaclient::PromptEachTime, "a-login", "");
        Store().DeleteApplication("base-1");
        Store().SetRemoteConnection("new.server", 4000);
      });
      if (!Store().IsDataFileCorrupted()) return std::string("no failure noted");
      const bool other = InAnotherProcess([] {
        return Store().IsInitialized() && Store().AddApplication(App("b-1")) && Store().AddApplication(App("b-2")) &&
               Store().ModifyApplication(Store().FindApplication("base-2"), kvrlaclient::NoAccess, "b-login", "") &&
               !Store().IsDataFileCorrupted();
      });
      if (!other) return std::string("the other process failed");
      notices.clear();
      if (Store().IsInitialized()) return std::string("initialized before the recreation");
      if (!Store().RecreateDataFile()) return std::string("not recreated");
      if (Store().IsDataFileCorrupted() || !Store().IsInitialized()) return std::string("still damaged");
      return MemoryAndNotices(notices);
    });
    EXPECT_EQ(answer.value_or("died"), c.memory);
    EXPECT_EQ(SlotKeys(DataPath(), Store().GetSecret()), c.slots);
    EXPECT_TRUE(ReadFile(DataPath()).substr(0, 138) == c.header) << "header";
    EXPECT_TRUE(StoredApps().has_value());
    EXPECT_FALSE(std::filesystem::exists(DataPath() + ".damaged"));
    EXPECT_FALSE(TempFilesLeft());
  }
  EXPECT_TRUE(Logged("E FileReader - Unable to lock datafile " + DataPath() + ": lock file " + DataPath() +
                     ".lock: not free within 3 s."));
  EXPECT_TRUE(Logged("E FileReader - WriteApp Error writing to file " + DataPath() + ". File will be corrupted."));
}

// A change whose write failed is put onto the file as the change the user made, no more: a
// modification of an application that another process removed meanwhile stays dropped, an
// addition after a deletion that failed leaves one record of the key, a deletion frees every
// record of its key, and a registration whose addition and modification both failed is added
// with the modification. What the file holds is read back by a process of its own.
TEST_F(DataFileSafetyTest, AChangePutOntoTheFileAgainDoesWhatTheUserDidLast) {
  const auto held_lock = [](const std::string& file, const std::function<void()>& changes) {
    const int held = ::open((file + ".lock").c_str(), O_RDWR | O_CLOEXEC);
    if (held < 0 || ::flock(held, LOCK_EX) != 0) return;
    changes();
    ::close(held);
  };
  const auto recreated = [] {
    if (Store().IsInitialized()) return std::string("initialized before the recreation");
    if (!Store().RecreateDataFile()) return std::string("not recreated");
    return std::string();
  };
  const struct {
    const char* what;
    std::string file;  // records after the header and before the changes, else "base" and "x" added
    std::function<std::string()> changes;  // in the process under test: "" when it went as planned
    std::vector<std::string> records;      // key:login:level of every slot, in file order
    std::string stored;                    // what a new process reads
    std::string logged;
  } cases[] = {
      {"a failed modification of what another process deleted",
       {},
       [&] {
         WithTheDiskFull(Store().DataFilePath(), [] {
           Store().ModifyApplication(Store().FindApplication("x"), kvrlaclient::AlwaysAllow, "a-login", "a-pass");
         });
         if (!InAnotherProcess([] { return Store().IsInitialized() && Store().DeleteApplication("x"); }))
           return std::string("the other process failed");
         return recreated();
       },
       {"base:login-base:2", "DELETEDAPP::2"},
       "base:login-base ",
       "E FileReader - UpdateApp: application x not found."},
      {"an addition after a failed deletion",
       {},
       [&] {
         WithTheDiskFull(Store().DataFilePath(), [] { Store().DeleteApplication("x"); });
         auto again = App("x");
         again->credentials.Set("new-login", "new-pass");
         if (!Store().AddApplication(again)) return std::string("not added");
         return recreated();
       },
       {"base:login-base:2", "x:new-login:2"},
       "base:login-base x:new-login ",
       "D FileReader - AddApp application: x added."},
      {"a failed deletion, then the lock held past the bound",
       {},
       [&] {
         held_lock(Store().DataFilePath(), [] { Store().DeleteApplication("x"); });
         return recreated();
       },
       {"base:login-base:2", "DELETEDAPP::2"},
       "base:login-base ",
       "D FileReader - DeleteApp: application DELETEDAPP deleted."},
      {"a registration whose addition and modification both failed",
       {},
       [&] {
         WithTheDiskFull(Store().DataFilePath(), [] {
           auto app = App("r");
           app->credentials.Set("", "");
           app->accessLevel = kvrlaclient::NoAccess;
           Store().AddApplication(app);
           Store().ModifyApplication(app, kvrlaclient::PromptEachTime, "r-login", "r-pass");
         });
         return recreated();
       },
       {"base:login-base:2", "x:login-x:2", "r:r-login:1"},
       "base:login-base r:r-login x:login-x ",
       "D FileReader - AddApp application: r added."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(DataPath());
    DataManager::ResetForTesting();
    ASSERT_TRUE(Store().CreateDataFile());
    ASSERT_TRUE(Store().SetRemoteConnection("rla.server", 3790));
    for (const char* key : {"base", "x"}) ASSERT_TRUE(Store().AddApplication(App(key)));
    ClearLog();
    EXPECT_EQ(kvtest::CallInChild(c.changes).value_or("died"), "");
    std::vector<std::string> records;
    for (const auto& plain : rctest::PlainRecords(ReadFile(DataPath()), Store().GetSecret()))
      records.push_back(rctest::FieldText(plain, 11, 401) + ":" + rctest::FieldText(plain, 817, 51) + ":" +
                        std::to_string(rctest::GetLe(plain, 932)));
    EXPECT_EQ(records, c.records);
    const auto stored = kvtest::CallInChild([] {
      DataManager::ResetForTesting();
      return Store().IsInitialized() ? MemoryAndNotices({}) : "not initialized";
    });
    EXPECT_EQ(stored.value_or("died"), c.stored);
    EXPECT_TRUE(Logged(c.logged));
  }
}

// A file that came to hold two records of one key (an earlier build added a key again after a
// deletion that failed) is mended by the next deletion, made at once or put onto the file again.
TEST_F(DataFileSafetyTest, ADeletionFreesEveryRecordOfItsKey) {
  for (const bool at_once : {true, false}) {
    SCOPED_TRACE(at_once ? "at once" : "after the lock was held past the bound");
    std::filesystem::remove(DataPath());
    DataManager::ResetForTesting();
    const std::string secret = Store().GetSecret();
    std::string file = rctest::Header("rla.server", 3790);
    for (const char* login : {"old", "other", "new"}) {
      rctest::RecordFields fields;
      fields.key = std::string(login) == "other" ? "other" : "twice";
      fields.login = login;
      file += rctest::Record(fields, secret);
    }
    rctest::WriteFile(DataPath(), file);
    DataManager::ResetForTesting();
    ASSERT_TRUE(Store().IsInitialized());
    ASSERT_EQ(Store().FindApplication("twice")->credentials.login(), "old");
    const auto answer = kvtest::CallInChild([&] {
      if (!at_once) {
        const int held = ::open((DataPath() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (held < 0 || ::flock(held, LOCK_EX) != 0) return std::string("no lock");
        Store().DeleteApplication("twice");
        ::close(held);
        if (Store().IsInitialized()) return std::string("no failure noted");
        if (!Store().RecreateDataFile()) return std::string("not recreated");
      } else if (!Store().DeleteApplication("twice")) {
        return std::string("not deleted");
      }
      return std::string();
    });
    EXPECT_EQ(answer.value_or("died"), "");
    EXPECT_EQ(SlotKeys(DataPath(), secret), (std::vector<std::string>{"DELETEDAPP", "other", "DELETEDAPP"}));
  }
}

// In a program folder the user may not write, writes go in place under a lock on the file
// itself: a recreation after a failed write puts the change onto the file without emptying it,
// and a damaged file that can't be moved aside there is left as it is.
TEST_F(DataFileSafetyTest, InAFolderTheUserMayNotWriteARecreationKeepsEveryRecord) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  OpenToOtherUser();
  const auto as_other_user = [](const std::function<std::string()>& body) {
    return kvtest::CallInChild([&] {
      if (::setgroups(0, nullptr) != 0 || ::setgid(kvtest::kOtherUser) != 0 || ::setuid(kvtest::kOtherUser) != 0)
        return std::string("no switch");
      DataManager::ResetForTesting();
      return body();
    });
  };
  const std::string path = as_other_user([] { return Store().DataFilePath(); }).value_or("");
  ASSERT_FALSE(path.empty());
  rctest::WriteFile(path, "");
  ASSERT_EQ(::chown(path.c_str(), kvtest::kOtherUser, kvtest::kOtherUser), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  const auto answer = as_other_user([&] {
    if (!Store().CreateDataFile() || !Store().SetRemoteConnection("rla.server", 3790)) return std::string("no file");
    for (const char* key : {"base-0", "base-1"}) Store().AddApplication(App(key));
    WithTheDiskFull(path, [] { Store().AddApplication(App("a-new")); });
    if (!Store().IsDataFileCorrupted()) return std::string("no failure noted");
    if (!InAnotherProcess([] { return Store().IsInitialized() && Store().AddApplication(App("b-1")); }))
      return std::string("the other process failed");
    if (Store().IsInitialized() || !Store().RecreateDataFile()) return std::string("not recreated");
    std::string out = MemoryAndNotices({}) + Store().GetSecret();
    // Damaged now, with no way to move it aside.
    std::ofstream(path, std::ios::binary | std::ios::app) << "torn";
    if (Store().IsInitialized() || Store().RecreateDataFile()) return std::string("recreated over the damage");
    return Store().IsDataFileUnopenable() ? out : "not counted as unopenable";
  });
  const std::string memory = "a-new:login-a-new b-1:login-b-1 base-0:login-base-0 base-1:login-base-1 ";
  ASSERT_EQ(answer.value_or("died").substr(0, memory.size()), memory);
  const std::string file = ReadFile(path);
  EXPECT_EQ(file.size(), 138u + 4 * 936u + 4);
  EXPECT_EQ(file.substr(file.size() - 4), "torn");
  EXPECT_EQ(SlotKeys(path, answer->substr(memory.size())),
            (std::vector<std::string>{"base-0", "base-1", "b-1", "a-new"}));
  EXPECT_FALSE(std::filesystem::exists(path + ".damaged"));
}

// A data file that is a link is one file in the folder that holds its bytes: that folder is
// checked, and the target is locked, replaced and moved aside there; the link stays.
TEST_F(DataFileSafetyTest, ALinkedDataFileIsKeptWhereItsBytesLie) {
  Initialized(1);
  const std::string link = DataPath();
  const std::string real = Path("real");
  const std::string target = real + "/data.krc";
  ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
  std::filesystem::rename(link, target);
  std::filesystem::remove(link + ".lock");
  ASSERT_EQ(::symlink("real/data.krc", link.c_str()), 0);
  DataManager::ResetForTesting();
  ASSERT_TRUE(Store().IsInitialized());
  ASSERT_TRUE(Store().AddApplication(App("through the link")));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(StoredApps(), std::optional<std::size_t>(2));
  EXPECT_EQ(ReadFile(target).size(), 138u + 2 * 936u);
  EXPECT_TRUE(std::filesystem::exists(target + ".lock"));
  EXPECT_FALSE(std::filesystem::exists(link + ".lock"));

  // Damaged, nothing to rebuild from: the target moves aside in its folder, and a new file is
  // made there again.
  rctest::WriteFile(target, "damaged");
  DataManager::ResetForTesting();
  ASSERT_FALSE(Store().IsInitialized());
  EXPECT_FALSE(Store().RecreateDataFile());
  EXPECT_EQ(ReadFile(target + ".damaged"), "damaged");
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  ASSERT_TRUE(Store().CreateDataFile());
  ASSERT_TRUE(Store().SetRemoteConnection("rla.server", 3790));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  const std::string header = rctest::Header("rla.server", 3790);
  EXPECT_TRUE(ReadFile(target) == header) << "changed";

  // A link into a folder that others can write is refused like that folder.
  const std::string open = Path("open");
  ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
  std::filesystem::rename(target, open + "/data.krc");
  std::filesystem::remove(link);
  ASSERT_EQ(::symlink("open/data.krc", link.c_str()), 0);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  DataManager::ResetForTesting();
  ClearLog();
  EXPECT_FALSE(Store().IsInitialized());
  EXPECT_FALSE(Store().SetRemoteConnection("other.server", 1));
  EXPECT_TRUE(ReadFile(open + "/data.krc") == header) << "changed";
  EXPECT_FALSE(std::filesystem::exists(open + "/data.krc.lock"));
  EXPECT_TRUE(
      Logged("E FileReader - Folder " + open + " can be written by other users; data file " + link + " refused."));
  ASSERT_EQ(::chmod(open.c_str(), 0700), 0);
}

// Another user who may write a folder on the way to the data file points it at a file of the
// user's elsewhere: with a link at the data file's name in a program folder open to them, or by
// swapping the name in an open folder that the user's own link leads into. The data file is
// refused like that folder, and nothing is made or changed where the link points.
TEST_F(DataFileSafetyTest, AnotherUsersLinkNeverLeadsTheDataFileOutOfAnOpenFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  OpenToOtherUser();
  const std::string home = Path("home");
  const std::string notes = home + "/notes";
  ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
  rctest::WriteFile(notes, "the user's own notes");
  const std::string program = folder_.substr(0, folder_.size() - 1);
  const std::string open = Path("open");
  const struct {
    const char* what;
    mode_t program_mode;
    std::string users_link;  // the user's own link at the data file's name, if any
    std::string planted;     // where the other user puts a link to the notes
    std::string refused;     // the folder named in the refusal
  } cases[] = {
      {"link at the name, program folder 0777", 0777, "", DataPath(), program},
      {"link at the name, program folder 1777", 01777, "", DataPath(), program},
      {"the user's link into an open folder", 0755, "open/data.krc", open + "/data.krc", open},
  };
  const std::function<void()> changes[] = {
      [] { Store().CreateDataFile(); },
      [] { Store().RecreateDataFile(); },
      [] { Store().SetRemoteConnection("other.server", 1); },
      [] { Store().AddApplication(App("new")); },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(DataPath());
    std::filesystem::remove_all(open);
    ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    if (!c.users_link.empty()) {
      ASSERT_EQ(::symlink(c.users_link.c_str(), DataPath().c_str()), 0);
    }
    ASSERT_EQ(::chmod(folder_.c_str(), c.program_mode), 0);
    const std::string planted = c.planted;
    EXPECT_EQ(kvtest::AsUser(kvtest::kOtherUser,
                             [&] { return ::symlink(notes.c_str(), planted.c_str()) == 0 ? 0 : 1; }),
              0);
    DataManager::ResetForTesting();
    ClearLog();
    EXPECT_FALSE(Store().IsInitialized());
    for (const auto& change : changes) change();
    ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
    EXPECT_EQ(ReadFile(notes), "the user's own notes");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home), {}), 1) << "made beside the notes";
    EXPECT_TRUE(Logged("E FileReader - Folder " + c.refused + " can be written by other users; data file " +
                       DataPath() + " refused."));
  }
}

// The program folder is the user's own, but it lies in a folder that another user may write:
// that user swaps it, again and again, with a folder of theirs holding a data file that names
// their server. Once the folder has passed its check, the data file is read and written there,
// whatever name it has meanwhile: never the other user's server, never a write into their folder.
// Also where /proc is not mounted (a container, a chroot): the folder is used through its
// descriptor alone.
TEST_F(DataFileSafetyTest, AFolderAboveTheDataFileThatOthersMayRenameNeverLeadsItElsewhere) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  OpenToOtherUser();
  for (const bool proc : {true, false}) {
    SCOPED_TRACE(proc ? "with /proc" : "without /proc");
    const std::string open = Path(proc ? "open" : "open-without-proc");
    const std::string program = open + "/program";
    const std::string theirs = open + "/theirs";
    const std::string path = program + "/data.krc";
    ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(program.c_str(), 0700), 0);
    const std::string planted = rctest::Header("their.server", 1);
    const std::string secret = Store().GetSecret();
    const auto answer = kvtest::CallInChild([&] {
      // A mount namespace of the child's own, where /proc is gone.
      if (!proc && !kvtest::UnmountProcHere()) return std::string("no namespace");
      FileReader reader(path, 1);
      reader.SetSecret(secret);
      if (!reader.CreateDataFile() || !reader.UpdateRemoteConnectionInfo("rla.server", 3790))
        return std::string("no file");
      const pid_t swapper = ::fork();
      if (swapper == 0) {
        ::alarm(60);
        if (::setgroups(0, nullptr) != 0 || ::setgid(kvtest::kOtherUser) != 0 || ::setuid(kvtest::kOtherUser) != 0)
          ::_exit(1);
        ::umask(0);
        if (::mkdir(theirs.c_str(), 0777) != 0) ::_exit(1);
        rctest::WriteFile(theirs + "/data.krc", planted);
        const std::string aside = open + "/aside";
        for (;;) {
          ::rename(program.c_str(), aside.c_str());
          ::rename(theirs.c_str(), program.c_str());
          ::rename(program.c_str(), theirs.c_str());
          ::rename(aside.c_str(), program.c_str());
        }
      }
      if (swapper < 0) return std::string("no swapper");
      int theirs_read = 0;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      for (int round = 0; std::chrono::steady_clock::now() < until; ++round) {
        std::string server;
        int port = 0;
        if (reader.GetRemoteConnectionInfo(server, port) && server != "rla.server") ++theirs_read;
        if (round % 8 == 0) reader.UpdateRemoteConnectionInfo("rla.server", 3790);
      }
      ::kill(swapper, SIGKILL);
      ::waitpid(swapper, nullptr, 0);
      return "their server read " + std::to_string(theirs_read) + " times";
    });
    if (answer == "no namespace") {
      ADD_FAILURE() << "no mount namespace without /proc could be made";
      continue;
    }
    EXPECT_EQ(answer.value_or("died"), "their server read 0 times");
    // Each folder has one of its names now: theirs is the one the other user owns.
    std::string their_folder;
    std::string our_folder;
    for (const auto& entry : std::filesystem::directory_iterator(open)) {
      struct stat st {};
      ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
      (st.st_uid == kvtest::kOtherUser ? their_folder : our_folder) = entry.path();
    }
    ASSERT_FALSE(their_folder.empty());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(their_folder), {}), 1) << "made in their folder";
    EXPECT_TRUE(ReadFile(their_folder + "/data.krc") == planted) << "their file changed";
    ASSERT_FALSE(our_folder.empty());
    EXPECT_TRUE(ReadFile(our_folder + "/data.krc").substr(0, 138) == rctest::Header("rla.server", 3790)) << "ours";
  }
}

TEST_F(DataFileSafetyTest, ASecretThatCannotBeReadIsLoggedAndNeverWaitedFor) {
  const std::string store = folder_ + "secrets";
  ASSERT_EQ(::mkdir(store.c_str(), 0700), 0);
  rctest::WriteFile(store + "/good", std::string(128, '7'));
  struct Case {
    const char* name;
    std::function<int(const std::string& path)> make;
  } cases[] = {
      {"pipe", [](const std::string& path) { return ::mkfifo(path.c_str(), 0600); }},
      {"folder", [](const std::string& path) { return ::mkdir(path.c_str(), 0700); }},
      {"link", [&](const std::string& path) { return ::symlink((store + "/good").c_str(), path.c_str()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.make(store + "/" + c.name), 0);
    ClearLog();
    const std::string name = c.name;
    EXPECT_EQ(kvtest::CallInChild([&] { return kvrlaclient::GetSecretData(name); }).value_or("waited"), name);
    EXPECT_TRUE(Logged("D Utilities - Unable to read stored LsaRetrievePrivateData"));
  }
}

TEST_F(DataFileSafetyTest, ASettingsFileThatIsAPipeLeavesTheDefaultLevel) {
  std::filesystem::remove(Path("kvRLAClient.ini"));
  ASSERT_EQ(::mkfifo(Path("kvRLAClient.ini").c_str(), 0600), 0);
  kvrlaclient::Logger::RestartForTesting();
  const auto answer = kvtest::CallInChild([] {
    kvrlaclient::Logger::Instance().Debug("not at the default level");
    kvrlaclient::Logger::Instance().Info("at the default level");
    return "logged";
  });
  EXPECT_EQ(answer.value_or("waited"), "logged");
  EXPECT_EQ(LogLines(), std::vector<std::string>{"I at the default level"});
}

}  // namespace
