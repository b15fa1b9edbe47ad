// The data file under concurrent, killed and failing writers; what exists but can't be opened
// (a pipe, a folder, descriptors used up) is never taken for missing; the damaged file kept
// before it is deleted; the secret and the settings file never hold the caller up.
#include <fcntl.h>
#include <signal.h>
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

// Runs `body` in a child process that is killed after a generous minute: its exit code, or
// -1 when it died or hung.
int InChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(60);
    int code = 99;
    try {
      code = body();
    } catch (...) {
    }
    ::_exit(code);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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

// GetRemoteTargetInfo of a new object with the recording windows: true when it failed as
// step 7 says and no setup was shown.
bool TargetFailsWithoutSetup(RecordingUi& ui) {
  kvrlaclient::SetClientUi(&ui);
  kvcom::ComPtr<IKVAppClientH> client;
  if (kvrlaclient::CKVAppClientH::NewInstance(IID_IKVAppClientH, reinterpret_cast<void**>(client.GetAddressOf())) != S_OK)
    return false;
  BSTR server = nullptr;
  LONG port = 0;
  const HRESULT hr = client->GetRemoteTargetInfo(&server, &port);
  ::SysFreeString(server);
  return hr == E_FAIL && ui.setups == 0 &&
         ui.messages == std::vector<std::string>{"Kelvara Remote Ledger Access Client|Unable to get Remote Target.|E"};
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
};

TEST_F(DataFileSafetyTest, ConcurrentWritersLoseNoRecord) {
  Initialized(0);
  std::vector<pid_t> writers;
  for (int n = 0; n < 4; ++n) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::alarm(300);
      DataManager::ResetForTesting();  // as a process of its own
      for (int i = 0; i < 25; ++i) Store().AddApplication(App("p" + std::to_string(n) + "-" + std::to_string(i)));
      ::_exit(0);
    }
    ASSERT_GT(pid, 0);
    writers.push_back(pid);
  }
  for (const pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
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
  const int code = InChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = before.size() + 500;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    Store().AddApplication(App("too-much"));
    return Store().IsDataFileCorrupted() ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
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
    EXPECT_EQ(InChild([] {
                RecordingUi ui;
                if (!TargetFailsWithoutSetup(ui)) return 1;
                kvrlaclient::InitializationCheck(ui, true);
                return ui.setups == 0 && !Store().RecreateDataFile() && !Store().CreateDataFile() ? 0 : 2;
              }),
              0);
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
  EXPECT_EQ(InChild([] {
              kvrlaclient::Logger::Instance().Debug("the log is open");
              rlimit limit{};
              ::getrlimit(RLIMIT_NOFILE, &limit);
              limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 256);
              if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 3;
              std::vector<int> held;
              for (int fd; (fd = ::dup(2)) >= 0;) held.push_back(fd);
              RecordingUi ui;
              const bool failed = TargetFailsWithoutSetup(ui);
              for (const int fd : held) ::close(fd);
              return failed ? 0 : 1;
            }),
            0);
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

TEST_F(DataFileSafetyTest, WiderPermissionsAreNarrowedBeforeCredentialsAreWritten) {
  Initialized(0);
  for (const bool lock_possible : {true, false}) {
    SCOPED_TRACE(lock_possible ? "replaced" : "written in place");
    std::filesystem::remove_all(DataPath() + ".lock");
    if (!lock_possible) {
      ASSERT_EQ(::mkdir((DataPath() + ".lock").c_str(), 0700), 0);
    }
    ASSERT_EQ(::chmod(DataPath().c_str(), 0644), 0);
    ClearLog();
    const std::string tag = lock_possible ? "a" : "b";
    ASSERT_TRUE(Store().AddApplication(App(tag + "1")));
    EXPECT_EQ(rctest::Mode(DataPath()), 0600u);
    ASSERT_TRUE(Store().AddApplication(App(tag + "2")));
    const std::string in_place =
        "W FileReader - Unable to lock or replace datafile " + DataPath() + " in its folder; writing it in place.";
    const auto lines = LogLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), in_place), lock_possible ? 0 : 1);
  }
  EXPECT_EQ(StoredApps(), std::optional<std::size_t>(4));
  std::filesystem::remove_all(DataPath() + ".lock");
}

TEST_F(DataFileSafetyTest, ADamagedFileIsKeptOnceBeforeItIsDeleted) {
  const std::string path = DataPath();
  const std::string copy = path + ".damaged";
  const std::string first = rctest::Header("rla.server", 3790) + "torn record";
  for (const std::string& damaged : {first, std::string("second damage")}) {
    rctest::WriteFile(path, damaged);
    DataManager::ResetForTesting();
    ASSERT_FALSE(Store().IsInitialized());
    ClearLog();
    EXPECT_FALSE(Store().RecreateDataFile());
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(ReadFile(copy), first);  // the first copy stays
    EXPECT_EQ(rctest::Mode(copy), 0600u);
    const std::string kept = damaged == first ? "I FileReader - Kept damaged datafile " + path + " as " + copy + "."
                                              : "I FileReader - Damaged datafile " + path + " not kept: " + copy +
                                                    " already exists.";
    EXPECT_EQ(LogLines(), (std::vector<std::string>{
                              "D DataManager - Attempting to recreate datafile.",
                              kept,
                              "I FileReader - Deleted corrupted datafile " + path + ".",
                          }));
  }
  EXPECT_FALSE(TempFilesLeft());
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
    EXPECT_EQ(InChild([&] { return kvrlaclient::GetSecretData(name) == name ? 0 : 1; }), 0);
    EXPECT_TRUE(Logged("D Utilities - Unable to read stored LsaRetrievePrivateData"));
  }
}

TEST_F(DataFileSafetyTest, ASettingsFileThatIsAPipeLeavesTheDefaultLevel) {
  std::filesystem::remove(Path("kvRLAClient.ini"));
  ASSERT_EQ(::mkfifo(Path("kvRLAClient.ini").c_str(), 0600), 0);
  kvrlaclient::Logger::RestartForTesting();
  EXPECT_EQ(InChild([] {
              kvrlaclient::Logger::Instance().Debug("not at the default level");
              kvrlaclient::Logger::Instance().Info("at the default level");
              return 0;
            }),
            0);
  EXPECT_EQ(LogLines(), std::vector<std::string>{"I at the default level"});
}

}  // namespace
