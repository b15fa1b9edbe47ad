// The program's switches, its registration and exit codes, and the single instance, run as
// the real program in a private program folder.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <thread>

#include <QApplication>

#include "com/guid.h"
#include "com/local_server.h"
#include "com/registry.h"
#include "com/remoting.h"
#include "kvrlaclient/app_client.h"
#include "program.h"
#include "program_runner.h"
#include "testing/private_places.h"
#include "testing/processor_share.h"
#include "testing/silent_callers.h"

using kvrlaclient::ui::ParseCommandLine;
using kvrlaclient::ui::Switch;

namespace {

TEST(CommandLine, OnlyASwitchThatEndsTheLineCounts) {
  struct Case {
    const char* line;
    Switch expected;
  };
  for (const Case& c : {Case{"", Switch::None},
                        Case{"/RegServer", Switch::RegServer},
                        Case{"/regserver", Switch::RegServer},
                        Case{"-UNREGSERVER", Switch::UnregServer},
                        Case{"-Interactive", Switch::Interactive},
                        Case{"/initialize", Switch::Initialize},
                        Case{"-Interactive /Initialize", Switch::Initialize},
                        Case{"-Embedding", Switch::None},
                        Case{"-Embedding -Interactive", Switch::Interactive},
                        Case{"-RegServer ", Switch::None},
                        Case{"-RegServerX", Switch::None},
                        Case{"RegServer", Switch::None},
                        Case{"--RegServer", Switch::RegServer},
                        Case{"/tmp/dir-x/Interactive", Switch::Interactive}}) {
    EXPECT_EQ(ParseCommandLine(c.line), c.expected) << '"' << c.line << '"';
  }
}

const std::string kClassKey = "HKCR\\CLSID\\" + kvcom::GuidToString(CLSID_KVAppClientH);
const std::string kAppIdKey = "HKCR\\AppID\\" + kvcom::GuidToString(APPID_KVRemoteClient);

class Program : public rctest::ProgramFolder {
 protected:
  void TearDown() override {
    kvcom::registry::DeleteTree(kClassKey);
    kvcom::registry::DeleteTree(kAppIdKey);
    kvcom::registry::DeleteTree("HKCR\\AppID\\KelvaraRemoteClient.EXE");
    kvcom::registry::DeleteTree("HKCR\\KVRemoteClient.KVAppClientH");
    kvcom::registry::DeleteTree("HKCR\\KVRemoteClient.KVAppClientH.1");
    ProgramFolder::TearDown();
  }
};

TEST_F(Program, RegistersAndUnregistersItsScripts) {
  using kvcom::registry::GetString;
  using kvcom::registry::KeyExists;
  const std::string clsid = kvcom::GuidToString(CLSID_KVAppClientH);
  const std::string appid = kvcom::GuidToString(APPID_KVRemoteClient);
  // Re-registration replaces the class key whole.
  ASSERT_EQ(kvcom::registry::SetString(kClassKey + "\\InprocServer32", "", "stale"), S_OK);
  EXPECT_EQ(Run({"-Interactive", "/regserver"}).status, 0) << "the last switch is the one that ends the line";
  EXPECT_EQ(GetString(kAppIdKey), "Kelvara Application Client");
  EXPECT_EQ(GetString("HKCR\\AppID\\KelvaraRemoteClient.EXE", "AppID"), appid);
  EXPECT_EQ(GetString("HKCR\\KVRemoteClient.KVAppClientH.1"), "KVAppClientH Class");
  EXPECT_EQ(GetString("HKCR\\KVRemoteClient.KVAppClientH.1\\CLSID"), clsid);
  EXPECT_EQ(GetString("HKCR\\KVRemoteClient.KVAppClientH"), "KVAppClientH Class");
  EXPECT_EQ(GetString("HKCR\\KVRemoteClient.KVAppClientH\\CLSID"), clsid);
  EXPECT_EQ(GetString("HKCR\\KVRemoteClient.KVAppClientH\\CurVer"), "KVRemoteClient.KVAppClientH.1");
  EXPECT_EQ(GetString(kClassKey), "KVAppClientH Class");
  EXPECT_EQ(GetString(kClassKey + "\\ProgID"), "KVRemoteClient.KVAppClientH.1");
  EXPECT_EQ(GetString(kClassKey + "\\VersionIndependentProgID"), "KVRemoteClient.KVAppClientH");
  EXPECT_EQ(GetString(kClassKey + "\\LocalServer32"), program_) << "the program's own full path";
  EXPECT_EQ(GetString(kClassKey, "AppID"), appid);
  EXPECT_FALSE(KeyExists(kClassKey + "\\InprocServer32"));
  EXPECT_FALSE(Exists(Path("Logs"))) << "registration starts nothing else";

  EXPECT_EQ(Run({"-UnregServer"}).status, 0);
  for (const std::string& key : {kClassKey, kAppIdKey, std::string("HKCR\\AppID\\KelvaraRemoteClient.EXE"),
                                 std::string("HKCR\\KVRemoteClient.KVAppClientH"),
                                 std::string("HKCR\\KVRemoteClient.KVAppClientH.1")})
    EXPECT_FALSE(KeyExists(key)) << key;
  EXPECT_TRUE(KeyExists("HKCR\\AppID"));
  EXPECT_TRUE(KeyExists("HKCR\\CLSID"));
}

TEST_F(Program, ARegistrationThatFailsExitsNonZeroWithItsResult) {
  // A registry store below a plain file can be neither read nor written.
  Write("file", "x");
  const std::string saved = kvcom::registry::StorePath();
  ::setenv("KVCOM_REGISTRY", Path("file/registry").c_str(), 1);
  const rctest::Finished reg = Run({"/RegServer"});
  const rctest::Finished unreg = Run({"/UnregServer"});
  ::setenv("KVCOM_REGISTRY", saved.c_str(), 1);
  for (const rctest::Finished* f : {&reg, &unreg}) {
    EXPECT_NE(f->status, 0);
    EXPECT_GT(f->status, 0) << "it ended by itself";
    EXPECT_NE(f->err.find("failed: 0x8"), std::string::npos) << f->err;
  }
}

// The client initialized with a server, as the store tool writes it.
class Instances : public rctest::ProgramFolder {
 protected:
  void SetUp() override {
    ProgramFolder::SetUp();
    ASSERT_EQ(Run({folder_, "server", "kv-host", "3790"}, KVTEST_STORE_TOOL).status, 0);
  }
};

TEST_F(Instances, ASecondInstanceHandsItsConsoleRequestToTheFirstAndEnds) {
  const pid_t first = Start({"-Interactive"});
  ASSERT_TRUE(Eventually([&] { return Logged("D CMainDlg - Creating new Console Window."); }));
  EXPECT_TRUE(Logged("D KVRemoteClient - Sent msg to Main Window to pull up Setup."));
  EXPECT_TRUE(Logged("D KVRemoteClient - Sent msg to Main Window to pull up Console."));

  EXPECT_EQ(Run({"/interactive"}).status, 0);
  EXPECT_TRUE(Eventually([&] { return Logged("D CMainDlg - Console Window exists, bringing up to top."); }));
  EXPECT_TRUE(Logged("D KVRemoteClient - Posted msg to Main Window to pull up Setup."));
  // A second start without switches hands over its check and ends as well.
  EXPECT_EQ(Run({"-Embedding"}).status, 0);
  // The console keeps the first one running.
  EXPECT_EQ(::waitpid(first, nullptr, WNOHANG), 0);
}

TEST_F(Instances, AFirstInstanceThatNobodyUsesKeepsRunning) {
  const pid_t unused = Start({"-Embedding"});
  ASSERT_TRUE(Eventually([&] { return Logged("D KVRemoteClient - Sent msg to Main Window to pull up Setup."); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(::waitpid(unused, nullptr, WNOHANG), 0) << "a program started by activation waits for its caller";
}

// The single-instance lock and hand-off inside this process: a first instance at its end
// stops answering first, so a start then waits for its lock instead of handing over to it.
class SingleInstance : public rctest::ProgramFolder {};

TEST_F(SingleInstance, AStartWaitsForAnEndingFirstInstanceInsteadOfHandingOverToIt) {
  int argc = 1;
  char name[] = "program_tests";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  kvrlaclient::ui::InstanceLock first;
  ASSERT_TRUE(first.first()) << first.problem();
  kvrlaclient::ui::CMainDlg main;
  ASSERT_TRUE(first.Listen(&main));
  {
    const kvrlaclient::ui::InstanceLock second;
    EXPECT_FALSE(second.first());
    EXPECT_TRUE(second.FirstInstanceAnswers());
  }
  first.StopListening();
  std::thread ending([&first] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    first.Release();
  });
  const kvrlaclient::ui::InstanceLock next;
  ending.join();
  EXPECT_TRUE(next.first()) << "it handed over to the ending instance";
  EXPECT_FALSE(next.WaitedOut());
}

// A hand-off as a second instance writes it: the message and its wParam, little-endian.
// 0 sent, 1 connected but cut off (a refusing server may close first), 2 no connection.
int HandOff(const std::string& socket_path, std::uint32_t message) {
  const int fd = kvcom::ConnectSocket(socket_path);
  if (fd < 0) return 2;
  const unsigned char frame[8] = {static_cast<unsigned char>(message), static_cast<unsigned char>(message >> 8), 0, 0,
                                  0, 0, 0, 0};
  const bool sent = ::send(fd, frame, sizeof frame, MSG_NOSIGNAL) == 8;
  ::close(fd);
  return sent ? 0 : 1;
}

TEST_F(Instances, AHandOffFromAnotherUserIsIgnored) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a second instance as another user";
  Start({"-Embedding"});
  const std::string socket_path = Path("run/kvcom/KVRemoteClientApplicationGlobalInstanceUniqueName");
  ASSERT_TRUE(Eventually([&] { return Exists(socket_path); }));
  ASSERT_TRUE(Eventually([&] { return Logged("D KVRemoteClient - Sent msg to Main Window to pull up Setup."); }));

  // The folders opened up on purpose: the program itself still refuses the peer.
  const std::vector<std::string> folders = {kvtest::TempFolder(), folder_, Path("run"), Path("run/kvcom")};
  for (const std::string& f : folders) ::chmod(f.c_str(), 0711);
  ::chmod(socket_path.c_str(), 0777);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    ::_exit(HandOff(socket_path, kvrlaclient::ui::kConsoleRequest));
  }
  int status = -1;
  Eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; });
  for (const std::string& f : folders) ::chmod(f.c_str(), 0700);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_LE(WEXITSTATUS(status), 1) << "the other user did not even reach the socket";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(Logged("D CMainDlg - Creating new Console Window.")) << "another user's request was handled";

  // The same request from the program's own user is handled.
  EXPECT_EQ(HandOff(socket_path, kvrlaclient::ui::kConsoleRequest), 0);
  EXPECT_TRUE(Eventually([&] { return Logged("D CMainDlg - Creating new Console Window."); }));
}

TEST_F(Instances, SilentPeersOnTheHandOffSocketHoldUpNoSecondStart) {
  Start({"-Interactive"});
  ASSERT_TRUE(Eventually([&] { return Logged("D CMainDlg - Creating new Console Window."); }));
  std::vector<int> silent =
      kvtest::SilentCallers(Path("run/kvcom/KVRemoteClientApplicationGlobalInstanceUniqueName"), 6);
  EXPECT_EQ(silent.size(), 6u);
  EXPECT_EQ(Run({"/interactive"}).status, 0);
  // Each silent peer held the first instance for a second before.
  EXPECT_TRUE(Eventually([&] { return Logged("D CMainDlg - Console Window exists, bringing up to top."); },
                         std::chrono::seconds(3)));
  kvtest::CloseCallers(silent);
}

TEST_F(Instances, BothListenersRestWhileNoDescriptorIsLeft) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' own checks open pipes, and the program's toolkit code then trips them.
  GTEST_SKIP() << "needs descriptors the sanitizers take for themselves";
#endif
  const pid_t first = Start({"-Embedding"});
  ASSERT_TRUE(Eventually([&] { return Logged("D KVRemoteClient - Sent msg to Main Window to pull up Setup."); }));
  const std::string hand_off = Path("run/kvcom/KVRemoteClientApplicationGlobalInstanceUniqueName");
  const std::string server = Path("run/kvcom/" + kvcom::GuidToString(CLSID_KVAppClientH));
  ASSERT_TRUE(Exists(hand_off) && Exists(server));
  // No descriptor left to the program.
  std::error_code ec;
  const auto open = std::distance(std::filesystem::directory_iterator("/proc/" + std::to_string(first) + "/fd", ec),
                                  std::filesystem::directory_iterator());
  rlimit saved{};
  ASSERT_EQ(::prlimit(first, RLIMIT_NOFILE, nullptr, &saved), 0);
  const rlimit none{static_cast<rlim_t>(open), saved.rlim_max};
  ASSERT_EQ(::prlimit(first, RLIMIT_NOFILE, &none, nullptr), 0);
  std::vector<int> waiting = kvtest::SilentCallers(server, 1);
  EXPECT_EQ(HandOff(hand_off, kvrlaclient::ui::kConsoleRequest), 0);
  EXPECT_LT(kvtest::ProcessorShare(first, std::chrono::milliseconds(1500)), 0.05) << "a failing accept spins";
  ASSERT_EQ(::prlimit(first, RLIMIT_NOFILE, &saved, nullptr), 0);
  // The hand-off that waited is taken once a descriptor is free.
  EXPECT_TRUE(Eventually([&] { return Logged("D CMainDlg - Creating new Console Window."); }));
  kvtest::CloseCallers(waiting);
}

// Something else than a file of its own at the single-instance lock's path: no start takes a
// lock through it, and none runs as the first.
TEST_F(Instances, ALockPathThatIsNoRegularFileLetsNoStartRun) {
  const std::string lock = Path("run/kvcom/KVRemoteClientApplicationGlobalInstanceUniqueName.lock");
  struct Case {
    const char* what;
    void (*make)(const std::string& path, const std::string& target);
    const char* reason;
  };
  const Case cases[] = {
      {"a FIFO", [](const std::string& path, const std::string&) { ::mkfifo(path.c_str(), 0600); }, "Invalid argument"},
      {"a link", [](const std::string& path, const std::string& target) { ::symlink(target.c_str(), path.c_str()); },
       "Too many levels of symbolic links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::mkdir(Path("run/kvcom").c_str(), 0700);
    ::unlink(lock.c_str());
    c.make(lock, Path("elsewhere.lock"));
    std::filesystem::remove(Path("Logs/kvappclilog.txt"));
    EXPECT_EQ(Run({"-Embedding"}).status, kvrlaclient::ui::kNoInstanceExitCode);
    EXPECT_TRUE(
        Logged("E KVRemoteClient - Unable to run: the lock file " + lock + " cannot be opened: " + c.reason + "."));
    EXPECT_FALSE(Exists(Path("elsewhere.lock")));
  }
}

// /tmp/kvcom-<uid> taken as another user could leave it, and no runtime folder: the
// instances meet in the home folder; with that closed too no start counts as the first.
class HomeFolder : public Instances {
 protected:
  void SetUp() override {
    Instances::SetUp();
    places_.emplace(folder_.substr(0, folder_.size() - 1));  // the program folder, without its final '/'
    ::mkdir(Shared().c_str(), 0700);
    ::chmod(Shared().c_str(), 0777);
  }
  void TearDown() override {
    Instances::TearDown();
    places_.reset();
  }
  std::string Shared() const { return places_->TmpPlace("kvcom"); }

  std::optional<kvtest::PrivatePlacesIn> places_;
};

constexpr char kInstanceSocket[] = "KVRemoteClientApplicationGlobalInstanceUniqueName";

TEST_F(HomeFolder, ASecondStartStillHandsOverToTheFirst) {
  Start({"-Interactive"});
  ASSERT_TRUE(Eventually([&] { return Logged("D CMainDlg - Creating new Console Window."); }));
  EXPECT_TRUE(Exists(*kvcom::FindSocketPath(kInstanceSocket).path));
  EXPECT_EQ(kvcom::FindSocketFolder().path->rfind(Path("home/.kvcom/"), 0), 0u);
  EXPECT_EQ(Run({"/interactive"}).status, 0);
  EXPECT_TRUE(Eventually([&] { return Logged("D CMainDlg - Console Window exists, bringing up to top."); }));
}

// The squat is gone while the first instance serves from the home folder: the next start takes
// /tmp for its own lock, finds the first instance where it serves and hands over to it.
TEST_F(HomeFolder, OnceTmpIsFreeAgainASecondStartFindsTheFirstInTheHomeFolder) {
  const pid_t first = Start({"-Interactive"});
  ASSERT_TRUE(Eventually([&] { return Logged("D CMainDlg - Creating new Console Window."); }));
  ASSERT_EQ(::rmdir(Shared().c_str()), 0);
  EXPECT_EQ(Run({"/interactive"}).status, 0) << "the second start ran as another first instance";
  EXPECT_TRUE(Eventually([&] { return Logged("D CMainDlg - Console Window exists, bringing up to top."); }));
  EXPECT_FALSE(Exists(Shared() + "/" + kInstanceSocket)) << "a second instance listened in /tmp";
  EXPECT_EQ(::waitpid(first, nullptr, WNOHANG), 0);
}

// One object made and released over the class's socket at `path`, as a caller that activates
// and goes away; whether the server answered S_OK.
bool ActivateAndRelease(const std::string& path) {
  const int fd = kvcom::ConnectSocket(path);
  if (fd < 0) return false;
  kvcom::remote::Writer activation;
  activation.Uint32(kvcom::remote::kActivateSlot);
  activation.Guid(IID_IKVAppClientH);
  std::vector<std::uint8_t> frame(4);
  kvcom::remote::StoreUint32(frame.data(), static_cast<std::uint32_t>(activation.Bytes().size()));
  frame.insert(frame.end(), activation.Bytes().begin(), activation.Bytes().end());
  const timeval wait{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::uint8_t reply[8] = {};
  const bool answered = ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size()) &&
                        ::recv(fd, reply, sizeof reply, MSG_WAITALL) == static_cast<ssize_t>(sizeof reply) &&
                        kvcom::remote::LoadUint32(reply + 4) == static_cast<std::uint32_t>(S_OK);
  ::close(fd);
  return answered;
}

// The first instance ends where it listened, though a new lookup would now answer /tmp.
TEST_F(HomeFolder, TheFirstInstanceCleansUpWhereItListenedOnceTmpIsFreeAgain) {
  const pid_t first = Start({"-Embedding"});
  ASSERT_TRUE(Eventually([&] { return Logged("D KVRemoteClient - Sent msg to Main Window to pull up Setup."); }));
  const std::string home = *kvcom::FindSocketFolder().path;
  ASSERT_EQ(home.rfind(Path("home/.kvcom/"), 0), 0u);
  ASSERT_TRUE(Exists(home + "/" + kInstanceSocket));
  ASSERT_EQ(::rmdir(Shared().c_str()), 0);
  // The program ends after its last object is released.
  EXPECT_TRUE(ActivateAndRelease(home + "/" + kvcom::GuidToString(CLSID_KVAppClientH)));
  EXPECT_EQ(Wait(first).status, 0);
  EXPECT_FALSE(Exists(home + "/" + kInstanceSocket)) << "its hand-off socket was left behind";
  EXPECT_FALSE(Exists(Shared())) << "its end looked for the socket folder again";
}

// A first instance started without a runtime folder (cron, su, ssh without a session manager)
// serves from /tmp. A start from a session with a private runtime folder hands over to it,
// whether it takes its own lock there or finds that lock held by a process that answers nobody.
TEST_F(Instances, AStartFromASessionHandsOverToAFirstInstanceStartedWithoutOne) {
  kvtest::PrivatePlacesIn no_session(folder_ + "places");
  const pid_t first = Start({"-Interactive"});
  ASSERT_TRUE(Eventually([&] { return Logged("D CMainDlg - Creating new Console Window."); }));
  ASSERT_TRUE(Exists(no_session.TmpPlace("kvcom") + "/" + kInstanceSocket));
  ::setenv("XDG_RUNTIME_DIR", Path("run").c_str(), 1);
  const std::string raised = "D CMainDlg - Console Window exists, bringing up to top.";
  struct Case {
    const char* what;
    bool lock_held;
  };
  for (const Case& c : {Case{"its own lock free", false}, Case{"its own lock held", true}}) {
    SCOPED_TRACE(c.what);
    const std::size_t before = Count(raised);
    int lock = -1;
    if (c.lock_held) {
      ::mkdir(Path("run/kvcom").c_str(), 0700);
      lock = ::open(Path("run/kvcom/" + std::string(kInstanceSocket) + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC,
                    0600);
      ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    }
    EXPECT_EQ(Run({"/interactive"}).status, 0) << "the start ran as a first instance of its own";
    EXPECT_TRUE(Eventually([&] { return Count(raised) == before + 1; }));
    if (lock >= 0) ::close(lock);
  }
  EXPECT_FALSE(Exists(Path("run/kvcom/") + kInstanceSocket)) << "a second instance listened in the session's folder";
  EXPECT_EQ(::waitpid(first, nullptr, WNOHANG), 0);
}

TEST_F(HomeFolder, WithNoPrivateFolderAtAllNoStartRunsAsTheFirst) {
  ::mkdir(Path("home/.kvcom").c_str(), 0700);
  ::chmod(Path("home/.kvcom").c_str(), 0755);
  const rctest::Finished f = Run({"-Embedding"});
  EXPECT_EQ(f.status, kvrlaclient::ui::kNoInstanceExitCode);
  bool said = false;
  for (const std::string& line : LogLines())
    said = said || line.rfind("E KVRemoteClient - Unable to run: no folder of this user's own", 0) == 0;
  EXPECT_TRUE(said);
  EXPECT_FALSE(Logged("D KVRemoteClient - Sent msg to Main Window to pull up Setup."));
}

}  // namespace
