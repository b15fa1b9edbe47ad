// A caller that knows only the published interface and the platform's activation reaches the
// real program: registered by its own RegServer switch, started by the test in a private
// program folder, and connected to by CoCreateInstance.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <fstream>
#include <string>
#include <thread>

#include "com/activation.h"
#include "com/bstr.h"
#include "com/local_server.h"
#include "com/registry.h"
#include "kvrlaclient/app_client.h"
#include "program_runner.h"
#include "testing/private_places.h"

using kvcom::Bstr;
using kvcom::ComPtr;
using namespace std::chrono_literals;

namespace {

constexpr int kAlwaysAllow = 2, kPromptEachTime = 1, kNoAccess = 0;

struct Answer {
  HRESULT hr;
  std::string login, password;
};

Answer Ask(IKVAppClientH* client, const std::string& name, const std::string& id, const std::string& path) {
  Bstr login, password;
  const HRESULT hr = client->GetApplicationAuthenticationInfo(Bstr::FromUtf8(name), Bstr::FromUtf8(id),
                                                              Bstr::FromUtf8(path), login.Out(), password.Out());
  return {hr, login.Utf8(), password.Utf8()};
}

class ActivatedProgram : public rctest::ProgramFolder {
 protected:
  void SetUp() override {
    ProgramFolder::SetUp();
    ASSERT_EQ(com_.Result(), S_OK);
    // The program registers itself with its own path as the server.
    ASSERT_EQ(Run({"/regserver"}).status, 0);
    ASSERT_EQ(kvcom::registry::GetString(kClassKey + "\\LocalServer32"), program_);
    program_file_ = Path("kvRLAClient.ini");  // any readable file that carries no signature
  }
  void TearDown() override {
    EXPECT_EQ(kvcom::registry::DeleteTree(kClassKey), S_OK);
    ProgramFolder::TearDown();
  }

  // The store as the client keeps it: the server, and applications as `app` lines.
  void Seed(std::vector<std::string> commands) {
    commands.insert(commands.begin(), {folder_, "server", "kv-host", "3790"});
    ASSERT_EQ(Run(commands, KVTEST_STORE_TOOL).status, 0);
  }

  // The program started as activation would, and serving.
  pid_t StartServer() {
    const pid_t pid = Start({kvcom::kStartSwitch});
    EXPECT_TRUE(Eventually([] { return Exists(*kvcom::FindSocketPath(kvcom::GuidToString(CLSID_KVAppClientH)).path); }))
        << "the program never served its class";
    return pid;
  }

  ComPtr<IKVAppClientH> Create() {
    ComPtr<IKVAppClientH> client;
    EXPECT_EQ(CoCreateInstance(CLSID_KVAppClientH, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(client.GetAddressOf())),
              S_OK);
    return client;
  }

  // Activation starts the program with a clean environment: the script it starts instead adds
  // the offscreen platform and the test's secret store.
  void LetActivationStartTheProgram() {
    const std::string script = Path("offscreen");
    std::ofstream(script) << "#!/bin/sh\nexport QT_QPA_PLATFORM=offscreen KVRLA_SECRET_STORE='" << Path("secrets")
                          << "'\nexec '" << program_ << "' \"$@\"\n";
    ASSERT_EQ(::chmod(script.c_str(), 0700), 0);
    ASSERT_EQ(kvcom::registry::SetString(kClassKey + "\\LocalServer32", "", script), S_OK);
  }

  // An unsigned program's key: path, name, identifier and "0".
  std::string Key(const std::string& name, const std::string& id) const { return program_file_ + name + id + "0"; }

  const std::string kClassKey = "HKCR\\CLSID\\" + kvcom::GuidToString(CLSID_KVAppClientH);
  kvcom::ComInit com_;
  std::string program_file_;
};

TEST_F(ActivatedProgram, AnswersTheTargetWritesCallerLinesAndEndsAfterTheLastRelease) {
  Seed({});
  const pid_t server = StartServer();
  {
    ComPtr<IKVAppClientH> client = Create();
    ASSERT_TRUE(client);
    Bstr name;
    LONG port = -1;
    EXPECT_EQ(client->GetRemoteTargetInfo(name.Out(), &port), S_OK);
    EXPECT_EQ(name.Utf8(), "kv-host");
    EXPECT_EQ(port, 3790);

    struct Case {
      LONG level;
      const char16_t *text1, *text2, *text3;
    };
    for (const Case& c : {Case{0, u"a", u"", u"b"}, Case{1, u"info", nullptr, nullptr}, Case{2, u"w", u"x", nullptr},
                          Case{3, u"e", nullptr, u"z"}, Case{4, u"never", u"written", u"at all"}})
      EXPECT_EQ(client->LogMessage(c.level, Bstr(c.text1), Bstr(c.text2), Bstr(c.text3)), S_OK) << c.level;
    // A process that nobody used kept running; this one ends once the object is gone.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(::waitpid(server, nullptr, WNOHANG), 0) << "ended while an object was held";
  }
  EXPECT_EQ(Wait(server).status, 0) << "the program did not end by itself after the last release";
  EXPECT_TRUE(Logged("D CKVAppClientH - GetRemoteTargetInfo: kv-host 3790."));
  EXPECT_TRUE(Logged("D a  \tb"));
  EXPECT_TRUE(Logged("I info"));
  EXPECT_TRUE(Logged("W w  x"));
  EXPECT_TRUE(Logged("E e\tz"));
  for (const std::string& line : LogLines()) EXPECT_EQ(line.find("never"), std::string::npos) << line;
}

TEST_F(ActivatedProgram, KnownApplicationsAndAMissingProgramFileAreAnsweredWithoutADialog) {
  Seed({"app", Key("Allowed", "id-1"), "Allowed", std::to_string(kAlwaysAllow), "alice", "pa55",  //
        "app", Key("Denied", "id-2"), "Denied", std::to_string(kNoAccess), "bob", "nope"});
  const pid_t server = StartServer();
  {
    ComPtr<IKVAppClientH> client = Create();
    ASSERT_TRUE(client);
    struct Case {
      std::string name, id, path;
      HRESULT hr;
      std::string login, password;
    };
    for (const Case& c : {Case{"Allowed", "id-1", program_file_, S_OK, "alice", "pa55"},
                          Case{"Denied", "id-2", program_file_, KVAPPCLIENT_E_ACCESS_DENIED, "", ""},
                          Case{"Allowed", "id-1", Path("no such program"), KVAPPCLIENT_E_NO_PROGRAM_FILE, "", ""}}) {
      const Answer a = Ask(client.Get(), c.name, c.id, c.path);
      EXPECT_EQ(a.hr, c.hr) << c.name << " " << c.path;
      EXPECT_EQ(a.login, c.login);
      EXPECT_EQ(a.password, c.password);
    }
  }
  EXPECT_EQ(Wait(server).status, 0);
  EXPECT_TRUE(Logged("E CKVAppClientH - Application Does Not Exist for: " + Path("no such program") + "."));
}

TEST_F(ActivatedProgram, ASecondCallThatNeedsADialogIsBusyWhileOneIsOpen) {
  Seed({"app", Key("Prompt", "id-3"), "Prompt", std::to_string(kPromptEachTime), "carol", "once"});
  const pid_t server = StartServer();
  // The first call opens the authorization dialog and waits for the user (nobody answers here).
  std::thread first([path = program_file_] {
    kvcom::ComInit com;
    ComPtr<IKVAppClientH> client;
    if (SUCCEEDED(CoCreateInstance(CLSID_KVAppClientH, nullptr, CLSCTX_LOCAL_SERVER,
                                   IID_PPV_ARGS(client.GetAddressOf()))))
      Ask(client.Get(), "Prompt", "id-3", path);  // ends when the program is stopped
  });
  ASSERT_TRUE(Eventually([&] { return Logged("D CKVAppClientH - GetApplicationAuthenticationInfo for: " +
                                             Key("Prompt", "id-3") + "."); }));
  {
    ComPtr<IKVAppClientH> client = Create();
    ASSERT_TRUE(client);
    // The prompt is open: another prompt and a registration are refused, a known allowed or
    // denied answer needs no dialog; the log still works while the dialog runs.
    EXPECT_EQ(Ask(client.Get(), "Prompt", "id-3", program_file_).hr, KVAPPCLIENT_E_UI_BUSY);
    EXPECT_EQ(Ask(client.Get(), "Unknown", "id-9", program_file_).hr, KVAPPCLIENT_E_UI_BUSY);
    EXPECT_EQ(client->LogMessage(1, Bstr(u"during"), nullptr, nullptr), S_OK);
  }
  EXPECT_TRUE(Logged("D CKVAppClientH - KV Application Client UI Busy."));
  EXPECT_TRUE(Logged("I during"));
  ::kill(server, SIGTERM);
  first.join();
}

// The single-instance lock as another process holds it without answering (the last instance
// while it exits): the descriptor, or -1.
int HoldInstanceLock(const std::string& run_folder) {
  ::mkdir((run_folder + "/kvcom").c_str(), 0700);
  const std::string path = run_folder + "/kvcom/KVRemoteClientApplicationGlobalInstanceUniqueName.lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

const std::string kWaitedInVain =
    "E KVRemoteClient - The single-instance lock stayed held for 3 seconds and no instance answered: "
    "this start serves no caller.";

TEST_F(ActivatedProgram, TheProgramStartedWhileTheLastInstanceStillExitsServesOnceTheLockIsFree) {
  Seed({});
  LetActivationStartTheProgram();
  const int lock = HoldInstanceLock(Path("run"));
  ASSERT_GE(lock, 0);
  std::thread exiting([lock] {
    std::this_thread::sleep_for(2s);
    ::close(lock);
  });
  const auto start = std::chrono::steady_clock::now();
  ComPtr<IKVAppClientH> client;
  const HRESULT hr =
      CoCreateInstance(CLSID_KVAppClientH, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(client.GetAddressOf()));
  exiting.join();
  ASSERT_EQ(hr, S_OK);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);
  Bstr name;
  LONG port = -1;
  EXPECT_EQ(client->GetRemoteTargetInfo(name.Out(), &port), S_OK);
  EXPECT_EQ(name.Utf8(), "kv-host");
  client.Reset();
  EXPECT_TRUE(Eventually([&] { return !Exists(Path("run/kvcom/" + kvcom::GuidToString(CLSID_KVAppClientH))); }))
      << "the program did not end after the last release";
  EXPECT_FALSE(Logged(kWaitedInVain));
}

TEST_F(ActivatedProgram, TheProgramStartedWhileTheLockStaysHeldSaysWhyItServesNobody) {
  Seed({});
  LetActivationStartTheProgram();
  const int lock = HoldInstanceLock(Path("run"));
  ASSERT_GE(lock, 0);
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(CLSID_KVAppClientH, nullptr, CLSCTX_LOCAL_SERVER, IID_IKVAppClientH, &p),
            CO_E_SERVER_EXEC_FAILURE);
  EXPECT_EQ(p, nullptr);
  EXPECT_TRUE(Logged(kWaitedInVain));
  ::close(lock);
}

// An instance started without a runtime folder (cron, su, ssh without a session manager) serves
// from /tmp; a caller from a session with a private runtime folder reaches that program too.
TEST_F(ActivatedProgram, OneProgramServesCallersWithAndWithoutARuntimeFolder) {
  Seed({});
  LetActivationStartTheProgram();
  const std::string clsid = kvcom::GuidToString(CLSID_KVAppClientH);
  kvtest::PrivatePlacesIn no_session(folder_ + "places");
  const pid_t server = Start({kvcom::kStartSwitch});
  ASSERT_TRUE(Eventually([&] { return Exists(no_session.TmpPlace("kvcom") + "/" + clsid); }));
  {
    ComPtr<IKVAppClientH> without = Create();
    ::setenv("XDG_RUNTIME_DIR", Path("run").c_str(), 1);
    ComPtr<IKVAppClientH> session = Create();
    for (IKVAppClientH* client : {without.Get(), session.Get()}) {
      ASSERT_TRUE(client);
      Bstr name;
      LONG port = -1;
      EXPECT_EQ(client->GetRemoteTargetInfo(name.Out(), &port), S_OK);
      EXPECT_EQ(name.Utf8(), "kv-host");
    }
    EXPECT_FALSE(Exists(Path("run/kvcom/" + clsid))) << "a second program serves the session";
  }
  EXPECT_EQ(Wait(server).status, 0) << "the program did not end after the last release";
  EXPECT_EQ(Count("D KVRemoteClient - Sent msg to Main Window to pull up Setup."), 1u);
}

}  // namespace
