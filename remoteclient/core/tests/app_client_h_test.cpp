// KVAppClientH in-process against a store in a temporary folder and windows played by the
// test: the remote target, the authorization flow, the caller's log lines, the
// initialization check and the lock count that ends the program.
#include "kvrlaclient/app_client_h.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <regex>
#include <stdexcept>
#include <thread>

#include "client_fixture.h"
#include "com/bstr.h"
#include "kvrlaclient/cert_verifier.h"
#include "kvrlaclient/server_locks.h"
#include "signed_program.h"

namespace {

using kvcom::Bstr;
using kvcom::ComPtr;
using kvrlaclient::AccessLevel;
using kvrlaclient::Application;
using kvrlaclient::CKVAppClientH;
using kvrlaclient::DataManager;
using kvrlaclient::DialogOutcome;
using kvrlaclient::MessageIcon;
using AppPtr = std::shared_ptr<Application>;

constexpr HRESULT kBusy = HResultFromBits(0x80040600);
constexpr HRESULT kDenied = HResultFromBits(0x80040601);
constexpr HRESULT kNoFile = HResultFromBits(0x80040602);
constexpr HRESULT kCancelled = HResultFromBits(0x80040604);

// Objects of a test must not leave the program's lock count raised either.
const bool kLocksWatched =
    (kvtest::WatchLockCount("server locks", [] { return kvrlaclient::ProcessServerLocks().Count(); }), true);

// The windows, played by the test: each dialog does what the test scripted, and every use is
// recorded.
class FakeUi : public kvrlaclient::ClientUi {
 public:
  bool setup_open = false;
  int raised = 0;
  std::vector<bool> setups;  // the damage note of each setup shown
  // Runs inside RunSetupDialog, so whatever it does is done by the time the dialog returns. Left
  // empty, the dialog closes without having set anything up, and the caller has to wait for a
  // later message.
  std::function<void()> in_setup;
  int pumps = 0;
  // Gets the number of the message, counted from 1 across the life of this fake, so a test can let
  // the user act at a chosen point of the wait.
  std::function<void(int round)> on_pump;
  std::vector<AppPtr> authorized;
  std::vector<AppPtr> registered;
  // A default outcome grants nothing: with it the call ends in kDenied, which is enough for a test
  // that looks at what the dialog was shown.
  std::function<DialogOutcome(const AppPtr&)> authorize = [](const AppPtr&) { return DialogOutcome{}; };
  std::function<DialogOutcome(const AppPtr&)> do_register = [](const AppPtr&) { return DialogOutcome{}; };
  std::vector<std::string> messages;  // "caption|text|E" or "caption|text|-"

  bool SetupWindowOpen() override { return setup_open; }
  void RaiseSetupWindow() override { ++raised; }
  void RunSetupDialog(bool data_damaged) override {
    setups.push_back(data_damaged);
    if (in_setup) in_setup();
  }
  DialogOutcome RunAuthorizationDialog(const AppPtr& app) override {
    authorized.push_back(app);
    return authorize(app);
  }
  DialogOutcome RunRegistrationDialog(const AppPtr& app) override {
    registered.push_back(app);
    return do_register(app);
  }
  void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon) override {
    messages.push_back(caption + "|" + text + (icon == MessageIcon::Error ? "|E" : "|-"));
  }
  void DispatchOneMessage() override {
    // A wait that never ends is a failure of the test, not a hang.
    if (++pumps > 1000) throw std::runtime_error("the wait never ended");
    if (on_pump) on_pump(pumps);
  }
  bool ShowedNothing() const {
    return setups.empty() && raised == 0 && authorized.empty() && registered.empty() && messages.empty();
  }
};

// Runs the client object in this process with ui_ registered as its windows. The client is made
// after the base fixture and the fake are in place and released before either goes, so no call or
// release can reach a window object that is gone.
class AppClientTest : public rctest::ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    kvrlaclient::SetClientUi(&ui_);
    ASSERT_EQ(CKVAppClientH::NewInstance(IID_IKVAppClientH, reinterpret_cast<void**>(client_.GetAddressOf())), S_OK);
  }
  void TearDown() override {
    client_ = nullptr;
    kvrlaclient::SetClientUi(nullptr);
    // Clears the trust that a signed-program test sets, since the trusted roots are shared by the
    // tests of the process.
    kvrlaclient::SetTrustStore({});
    ClientTest::TearDown();
  }

  static DataManager& Store() { return DataManager::GetInstance(); }
  // As a new process over a missing data file.
  void WithoutDataFile() {
    // The path below is put together by hand: asking Store() for it would make the store anew
    // while the old file is still there.
    DataManager::ResetForTesting();
    std::filesystem::remove(Path(kvrlaclient::UserName() + kvrlaclient::ComputerName() + ".krc"));
  }
  // What a completed setup leaves behind: a valid file naming the server.
  static void CompleteSetup() {
    DataManager::SetSetupCancelled(false);
    EXPECT_TRUE(Store().CreateDataFile());
    EXPECT_TRUE(Store().SetRemoteConnection("rla.server", 3790));
  }
  DataManager& Initialized() {
    CompleteSetup();
    ClearLog();
    return Store();
  }

  struct Target {
    HRESULT hr;
    std::string server;
    LONG port;
  };
  Target GetTarget() {
    Bstr server;
    // A start value that no test expects, so an untouched port can't pass for an answered one.
    LONG port = -7;
    const HRESULT hr = client_->GetRemoteTargetInfo(server.Out(), &port);
    return {hr, server.Utf8(), port};
  }

  struct Credentials {
    HRESULT hr;
    std::string login;
    std::string password;
    // Needed beside the texts, because a null out value and an empty string both read as an empty
    // text here.
    bool out_null;  // both out values still null
  };
  Credentials Authenticate(const std::string& name, const std::string& id, const std::string& path) {
    Bstr login;
    Bstr password;
    const HRESULT hr = client_->GetApplicationAuthenticationInfo(Bstr::FromUtf8(name), Bstr::FromUtf8(id),
                                                                 Bstr::FromUtf8(path), login.Out(), password.Out());
    return {hr, login.Utf8(), password.Utf8(), login.Get() == nullptr && password.Get() == nullptr};
  }

  // An unsigned program file of the test.
  std::string Program(const std::string& name = "caller.exe") const {
    rctest::WriteFile(Path(name), "not a signed program");
    return Path(name);
  }
  static std::string UnsignedKey(const std::string& path, const std::string& name, const std::string& id) {
    // For /tmp/caller.exe, Caller and 7771 the key is /tmp/caller.exeCaller77710. The closing 0 is
    // part of the key, not of the identifier.
    return path + name + id + "0";
  }
  // A known application at `level`, as the store holds it.
  static AppPtr Known(const std::string& key, AccessLevel level, const std::string& login = "login",
                      const std::string& password = "secret") {
    // The returned pointer is the very object given to the store, so a test can tell by comparing
    // pointers that a dialog got the stored application and can read its level after the call.
    auto app = std::make_shared<Application>(key, "Caller", "caller.exe", "Unknown", "", false);
    EXPECT_TRUE(Store().AddApplication(app));
    EXPECT_TRUE(Store().ModifyApplication(app, level, login, password));
    return app;
  }
  // Login and password of the application's record in the data file, read by the test's own
  // decipher.
  static std::pair<std::string, std::string> StoredCredentials(const std::string& key) {
    // Login and password lie side by side in a record: 817 + 51 = 868. A key without a record
    // gives <missing> in both places, so it can't be mistaken for a record whose password is
    // empty.
    for (const auto& record : rctest::PlainRecords(rctest::ReadFile(Store().DataFilePath()), Store().GetSecret()))
      if (rctest::FieldText(record, 11, 401) == key)
        return {rctest::FieldText(record, 817, 51), rctest::FieldText(record, 868, 51)};
    return {"<missing>", "<missing>"};
  }
  // The flow's own lines, without those of the store, the data file and the secret.
  std::vector<std::string> OwnLines() const {
    std::vector<std::string> own;
    for (const std::string& line : LogLines())
      if (line.find("CKVAppClientH - ") != std::string::npos) own.push_back(line);
    return own;
  }
  bool Logged(const std::string& line) const {
    const auto lines = LogLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  // The client's windows are registered by this object's address. A case that starts over assigns
  // a fresh FakeUi to it, which clears the script and the records but leaves the registration
  // valid.
  FakeUi ui_;
  ComPtr<IKVAppClientH> client_;
};

// --- GetRemoteTargetInfo ------------------------------------------------------------------------

TEST_F(AppClientTest, AnInitializedClientAnswersItsServerWithoutAnyWindow) {
  Initialized();
  DataManager::SetSetupCancelled(true);  // not looked at while initialized
  const Target t = GetTarget();
  EXPECT_EQ(t.hr, S_OK);
  EXPECT_EQ(t.server, "rla.server");
  EXPECT_EQ(t.port, 3790);
  EXPECT_TRUE(ui_.ShowedNothing());
  EXPECT_EQ(OwnLines(), std::vector<std::string>{"D CKVAppClientH - GetRemoteTargetInfo: rla.server 3790."});
}

// A file that holds nothing to keep (empty, or the version alone) is deleted before the setup
// starts; a damaged one is moved aside.
TEST_F(AppClientTest, WithoutDataTheSetupRunsAndTheWaitEndsWhenAValidFileIsWritten) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // the data file before the call
    bool setup_completes;             // the setup itself writes the file, else the wait's third message
    bool damaged;
    int pumps;
    const char* gone;  // how the file went before the setup
  };
  const std::vector<Case> cases = {
      {"no file, setup completes", std::nullopt, true, false, 0, nullptr},
      {"damaged file, setup completes", "garbage", true, true, 0, "moved"},
      {"empty file, setup completes", "", true, true, 0, "deleted"},
      {"version-only file, setup completes", std::string("v\1\0\0\0", 5), true, true, 0, "deleted"},
      {"no file, a later message completes", std::nullopt, false, false, 3, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WithoutDataFile();
    const std::string path = Store().DataFilePath();
    // A copy left by an earlier case would otherwise answer the last check of this one.
    std::filesystem::remove(path + ".damaged");
    if (c.file) rctest::WriteFile(path, *c.file);
    // DataFilePath above made a store before the file was written. It is dropped so that the call
    // under test makes a new one that meets the file.
    DataManager::ResetForTesting();
    ui_ = FakeUi{};
    // Starts as true so that a setup that doesn't run at all fails the check below, just as one
    // that still finds the old file.
    bool there_at_setup = true;
    ui_.in_setup = [&] {
      there_at_setup = std::filesystem::exists(path);
      if (c.setup_completes) CompleteSetup();
    };
    ui_.on_pump = [](int round) {
      // In the last case the setup closes with nothing done. Messages 1 and 2 change nothing, the
      // third writes the file, and the wait ends with pumps at 3; in the other cases the file is
      // valid before a first message is needed.
      if (round == 3) CompleteSetup();
    };
    ClearLog();
    const Target t = GetTarget();
    EXPECT_EQ(t.hr, S_OK);
    EXPECT_EQ(t.server, "rla.server");
    EXPECT_EQ(t.port, 3790);
    EXPECT_EQ(ui_.setups, std::vector<bool>{c.damaged});
    EXPECT_EQ(ui_.pumps, c.pumps);
    const auto lines = OwnLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "D CKVAppClientH - GetRemoteTargetInfo Client is NOT Initialized.");
    EXPECT_TRUE(Logged("D CKVAppClientH - GetRemoteTargetInfo creates new setup window."));
    EXPECT_EQ(lines.back(), "D CKVAppClientH - GetRemoteTargetInfo: rla.server 3790.");
    EXPECT_FALSE(there_at_setup);
    // The same line is logged whether the file was deleted or moved aside, so the copy tested next
    // is what tells the two apart.
    EXPECT_EQ(Logged("I FileReader - Deleted corrupted datafile " + path + "."), c.gone != nullptr);
    EXPECT_EQ(std::filesystem::exists(path + ".damaged"), c.gone && std::string_view(c.gone) == "moved");
  }
}

TEST_F(AppClientTest, AfterACancelledSetupEveryCallFailsAtOnceUntilASetupCompletes) {
  ui_.in_setup = [] { DataManager::SetSetupCancelled(true); };
  EXPECT_EQ(GetTarget().hr, kCancelled);
  EXPECT_EQ(ui_.setups.size(), 1u);
  EXPECT_EQ(LogLines().back(), "I CKVAppClientH - GetRemoteTargetInfo failed because user cancelled setup.");

  ui_ = FakeUi{};
  ClearLog();
  Bstr server;
  LONG port = -7;
  EXPECT_EQ(client_->GetRemoteTargetInfo(server.Out(), &port), kCancelled);
  EXPECT_EQ(server.Get(), nullptr);
  EXPECT_TRUE(ui_.ShowedNothing());
  EXPECT_EQ(ui_.pumps, 0);
  EXPECT_EQ(LogLines().back(), "I CKVAppClientH - GetRemoteTargetInfo failed because user cancelled setup.");

  CompleteSetup();
  EXPECT_EQ(GetTarget().hr, S_OK);
}

TEST_F(AppClientTest, AnOpenSetupWindowIsRaisedAndWaitedOn) {
  struct Case {
    const char* name;
    std::function<void()> user;  // what happens at the wait's second message
    HRESULT hr;
    std::string last_line;
  };
  const std::vector<Case> cases = {
      {"the setup completes", CompleteSetup, S_OK, "D CKVAppClientH - GetRemoteTargetInfo: rla.server 3790."},
      {"the user cancels", [] { DataManager::SetSetupCancelled(true); }, kCancelled,
       "I CKVAppClientH - GetRemoteTargetInfo failed because user cancelled setup."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WithoutDataFile();
    ui_ = FakeUi{};
    // With a window already open the client raises it and starts no second setup; the wait alone
    // has to notice what the user does there.
    ui_.setup_open = true;
    ui_.on_pump = [&c](int round) {
      if (round == 2) c.user();
    };
    ClearLog();
    EXPECT_EQ(GetTarget().hr, c.hr);
    EXPECT_EQ(ui_.raised, 1);
    EXPECT_TRUE(ui_.setups.empty());
    // The user acts at the second message, so exactly 2 shows that the state is looked at after
    // each message and the wait goes no further.
    EXPECT_EQ(ui_.pumps, 2);
    const auto lines = OwnLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "D CKVAppClientH - GetRemoteTargetInfo Client is NOT Initialized.");
    EXPECT_EQ(lines[1], "D CKVAppClientH - GetRemoteTargetInfo brought up running setup window.");
    EXPECT_EQ(lines[2], c.last_line);
  }
}

TEST_F(AppClientTest, AFileLostWhileTheServerIsKnownIsRebuiltWithoutTheSetup) {
  Initialized();
  // The store object stays, and with it the server name and port. That is enough to write the file
  // again; after a reset of the store the same loss leads to the setup.
  std::filesystem::remove(Store().DataFilePath());
  const Target t = GetTarget();
  EXPECT_EQ(t.hr, S_OK);
  EXPECT_EQ(t.port, 3790);
  EXPECT_TRUE(ui_.ShowedNothing());
  EXPECT_TRUE(Logged("I DataManager - Recreated datafile."));
}

// A damaged file reaches the setup's creation without having been moved aside when the
// recreation found the lock held past the bound, or when a setup was already open: the creation
// moves it aside then. Where no name is free for it, the setup fails, the call gives up, later
// calls fail without a setup and the file keeps its bytes.
TEST_F(AppClientTest, TheSetupNeverEmptiesADamagedFile) {
  // The header by itself would be a valid file; the bytes after it are no whole record, and that
  // makes the file a damaged one.
  const std::string damaged = rctest::Header("rla.server", 3790) + "torn record";
  struct Case {
    const char* name;
    bool lock_held;  // through the recreation
    bool setup_open;
    bool names_taken;
    HRESULT hr;
  };
  const std::vector<Case> cases = {
      {"the recreation found the lock held", true, false, false, S_OK},
      {"a setup was already open", false, true, false, S_OK},
      {"no name is free", true, false, true, E_FAIL},
      {"no name is free, a setup already open", false, true, true, E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WithoutDataFile();
    const std::string path = Store().DataFilePath();
    // Covers the hundred names .damaged, .damaged.1 and so on up to .damaged.99. Where they are to
    // be taken, an empty file stands at each, so there is nowhere to move the damaged file.
    for (int n = 0; n <= 99; ++n) {
      const std::string aside = path + ".damaged" + (n == 0 ? "" : "." + std::to_string(n));
      std::filesystem::remove(aside);
      if (c.names_taken) rctest::WriteFile(aside, "");
    }
    rctest::WriteFile(path, damaged);
    ui_ = FakeUi{};
    ui_.setup_open = c.setup_open;
    int held = -1;
    if (c.lock_held) {
      // An flock belongs to the open file and not to the process, so this descriptor keeps the
      // store's own opens of the lock file out even though both run here.
      held = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      ASSERT_EQ(::flock(held, LOCK_EX), 0);
    }
    // What the setup's OK does, once the lock is free again.
    const auto setup = [&] {
      // Frees the lock before the creation asks for it. The descriptor is then marked as closed,
      // so the clean-up after the call doesn't close it twice.
      if (held >= 0) ::close(held);
      held = -1;
      if (!Store().CreateDataFile() || !Store().SetRemoteConnection("rla.server", 3790))
        ui_.messages.push_back("the setup failed");
    };
    // With an open window the client doesn't run the setup dialog, so the user's OK has to come
    // from the wait's first message instead.
    if (c.setup_open)
      ui_.on_pump = [&](int round) {
        if (round == 1) setup();
      };
    else
      ui_.in_setup = setup;
    ClearLog();
    EXPECT_EQ(GetTarget().hr, c.hr);
    if (held >= 0) ::close(held);
    if (!c.names_taken) {
      EXPECT_TRUE(rctest::ReadFile(path + ".damaged") == damaged) << "no copy";
      EXPECT_TRUE(Store().IsInitialized());
      continue;
    }
    EXPECT_TRUE(rctest::ReadFile(path) == damaged) << "changed";
    EXPECT_EQ(ui_.pumps, c.setup_open ? 1 : 0);  // nothing left to wait for
    EXPECT_EQ(ui_.messages, (std::vector<std::string>{
                                "the setup failed",
                                "Kelvara Remote Ledger Access Client|Unable to get Remote Target.|E",
                            }));
    EXPECT_TRUE(Logged("E FileReader - CreateDataFile: Unable to create data file " + path + "."));
    // The fresh fake has no window open and the names are still taken. A second setup would appear
    // in setups; the call must fail without starting one.
    ui_ = FakeUi{};
    EXPECT_EQ(GetTarget().hr, E_FAIL);
    EXPECT_TRUE(ui_.setups.empty());
    EXPECT_TRUE(rctest::ReadFile(path) == damaged) << "changed";
  }
}

// A valid file that the store did not load (written after the store was made) names no server
// the store knows: that is a failure, never success with an empty name and port -1.
TEST_F(AppClientTest, FailuresShowTheBoxLogAndAnswerEFail) {
  struct Case {
    const char* name;
    std::function<void(FakeUi&)> arrange;
  };
  const std::vector<Case> cases = {
      {"valid file, server unknown to the store",
       [](FakeUi&) {
         // Made before the file is written. A store made afterwards would load the file and know
         // other.server, and the case would test nothing.
         Store();
         rctest::WriteFile(Store().DataFilePath(), rctest::Header("other.server", 1234));
         ASSERT_TRUE(Store().IsInitialized());
       }},
      {"the setup dialog fails", [](FakeUi& ui) { ui.in_setup = [] { throw std::runtime_error("no dialog"); }; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WithoutDataFile();
    ui_ = FakeUi{};
    c.arrange(ui_);
    ClearLog();
    Bstr server;
    LONG port = 5;
    EXPECT_EQ(client_->GetRemoteTargetInfo(server.Out(), &port), E_FAIL);
    EXPECT_EQ(server.Get(), nullptr);
    EXPECT_EQ(ui_.messages,
              std::vector<std::string>{"Kelvara Remote Ledger Access Client|Unable to get Remote Target.|E"});
    EXPECT_EQ(LogLines().back(), "E CKVAppClientH - GetRemoteTargetInfo failed.");
  }
}

// --- GetApplicationAuthenticationInfo -----------------------------------------------------------

TEST_F(AppClientTest, AnUnknownProgramIsRegisteredAsTheUserDecides) {
  struct Case {
    const char* name;
    std::function<DialogOutcome(const AppPtr&)> user;
    HRESULT hr;
    std::string login, password;  // answered
    AccessLevel stored_level;     // -1: not stored
    // Differs from the answered password when the user allows one time: pw is handed to the
    // caller, but the file keeps an empty field.
    std::string stored_password;
  };
  // The dialog does the storing itself, adding the application first and then giving it a level
  // and credentials. The outcome carries no login or password, so the client has to take them from
  // the application afterwards.
  const auto allow = [](AccessLevel level) {
    return [level](const AppPtr& app) {
      EXPECT_TRUE(Store().AddApplication(app));
      EXPECT_TRUE(Store().ModifyApplication(app, level, "rla-user", "pw"));
      return DialogOutcome{0, level};
    };
  };
  const std::vector<Case> cases = {
      {"yes, always", allow(kvrlaclient::AlwaysAllow), S_OK, "rla-user", "pw", kvrlaclient::AlwaysAllow, "pw"},
      {"yes, this time", allow(kvrlaclient::PromptEachTime), S_OK, "rla-user", "pw", kvrlaclient::PromptEachTime, ""},
      {"no",
       [](const AppPtr&) {
         return DialogOutcome{0, kvrlaclient::NoAccess};
       },
       kDenied, "", "", static_cast<AccessLevel>(-1), ""},
      {"saving failed",
       [](const AppPtr&) {
         // The level here would mean a denial. E_FAIL is expected instead, so the first value,
         // which tells that saving failed, has to be looked at before the level.
         return DialogOutcome{2, kvrlaclient::NoAccess};
       },
       E_FAIL, "", "", static_cast<AccessLevel>(-1), ""},
  };
  Initialized();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui_ = FakeUi{};
    ui_.do_register = c.user;
    // A program of its own for each case: the key contains the path, so what an earlier case
    // stored doesn't make this program known.
    const std::string path = Program("caller" + std::to_string(++n) + ".exe");
    const std::string key = UnsignedKey(path, "Caller", "7771");
    ClearLog();
    const Credentials got = Authenticate("Caller", "7771", path);
    EXPECT_EQ(got.hr, c.hr);
    EXPECT_EQ(got.login, c.login);
    EXPECT_EQ(got.password, c.password);
    EXPECT_EQ(got.out_null, c.hr != S_OK);
    ASSERT_EQ(ui_.registered.size(), 1u);
    const Application& shown = *ui_.registered[0];
    EXPECT_EQ(shown.key, key);
    EXPECT_EQ(shown.name, "Caller");
    EXPECT_EQ(shown.exeName, "caller" + std::to_string(n) + ".exe");
    EXPECT_EQ(shown.developer, "Unknown");
    EXPECT_EQ(shown.certificateText, "");
    EXPECT_EQ(shown.hasCertificate, 0);
    const AppPtr stored = Store().FindApplication(key);
    if (c.stored_level < 0) {
      EXPECT_EQ(stored, nullptr);
    } else {
      ASSERT_NE(stored, nullptr);
      EXPECT_EQ(stored->accessLevel, c.stored_level);
      EXPECT_EQ(StoredCredentials(key), std::make_pair(std::string("rla-user"), c.stored_password));
    }
    EXPECT_TRUE(Logged("D CKVAppClientH - GetApplicationAuthenticationInfo for: " + key + "."));
    if (c.hr == kDenied) {
      EXPECT_EQ(LogLines().back(), "D CKVAppClientH - Application Denied Access.");
    }
    if (c.hr == S_OK) {
      EXPECT_EQ(LogLines().back(), "D CKVAppClientH - GetApplicationAuthenticationInfo returned.");
    }
    EXPECT_TRUE(Store().LockUI(this)) << "the UI lock was not given back";
    // Given back at once, or the next case would be answered as busy.
    Store().UnlockUI(this);
  }
}

TEST_F(AppClientTest, AKnownProgramIsAnsweredByItsAccessLevel) {
  Initialized();
  const std::string path = Program();
  const std::string key = UnsignedKey(path, "Caller", "7771");

  Known(key, kvrlaclient::AlwaysAllow);
  Credentials got = Authenticate("Caller", "7771", path);
  EXPECT_EQ(got.hr, S_OK);
  EXPECT_EQ(got.login, "login");
  EXPECT_EQ(got.password, "secret");
  EXPECT_TRUE(ui_.ShowedNothing());
  EXPECT_EQ(StoredCredentials(key), std::make_pair(std::string("login"), std::string("secret")));

  ASSERT_TRUE(Store().ModifyApplication(Store().FindApplication(key), kvrlaclient::NoAccess, "login", "secret"));
  ClearLog();
  got = Authenticate("Caller", "7771", path);
  EXPECT_EQ(got.hr, kDenied);
  EXPECT_TRUE(got.out_null);
  EXPECT_TRUE(ui_.ShowedNothing());
  EXPECT_EQ(LogLines().back(), "D CKVAppClientH - Application Denied Access.");
}

TEST_F(AppClientTest, APromptingProgramAsksTheUserAndAOneTimePasswordIsNotKept) {
  struct Case {
    const char* name;
    std::function<DialogOutcome(const AppPtr&)> user;
    HRESULT hr;
    std::string password;                        // answered
    std::pair<std::string, std::string> stored;  // login and password in the file afterwards
    AccessLevel level;                           // afterwards
  };
  // Unlike the dialog for an unknown program, this one finds the application already stored, so it
  // changes the entry and adds none.
  const auto yes = [](AccessLevel level) {
    return [level](const AppPtr& app) {
      EXPECT_TRUE(Store().ModifyApplication(app, level, "login", "once"));
      return DialogOutcome{0, level};
    };
  };
  const std::vector<Case> cases = {
      {"&Yes, This Time", yes(kvrlaclient::PromptEachTime), S_OK, "once", {"login", ""}, kvrlaclient::PromptEachTime},
      {"Yes, &Always", yes(kvrlaclient::AlwaysAllow), S_OK, "once", {"login", "once"}, kvrlaclient::AlwaysAllow},
      {"&No",
       [](const AppPtr& app) {
         // Saying no wipes the credentials but keeps the level, while the outcome carries
         // NoAccess. So this one call is denied and the next one asks again.
         EXPECT_TRUE(Store().ModifyApplication(app, kvrlaclient::PromptEachTime, "", ""));
         return DialogOutcome{0, kvrlaclient::NoAccess};
       },
       kDenied,
       "",
       {"", ""},
       kvrlaclient::PromptEachTime},
      {"saving failed",
       [](const AppPtr&) {
         return DialogOutcome{2, kvrlaclient::PromptEachTime};
       },
       E_FAIL,
       "",
       {"login", ""},
       kvrlaclient::PromptEachTime},
  };
  Initialized();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Program("prompt" + std::to_string(++n) + ".exe");
    const std::string key = UnsignedKey(path, "Caller", "7771");
    // Stored without a password, the way a prompting program lies in the file. The answered "once"
    // can then come from nowhere but the dialog.
    const AppPtr app = Known(key, kvrlaclient::PromptEachTime, "login", "");
    ui_ = FakeUi{};
    ui_.authorize = c.user;
    const Credentials got = Authenticate("Caller", "7771", path);
    EXPECT_EQ(got.hr, c.hr);
    EXPECT_EQ(got.password, c.password);
    if (c.hr == S_OK) {
      EXPECT_EQ(got.login, "login");
    }
    ASSERT_EQ(ui_.authorized.size(), 1u);
    EXPECT_EQ(ui_.authorized[0], app);
    EXPECT_EQ(StoredCredentials(key), c.stored);
    EXPECT_EQ(app->accessLevel, c.level);
    EXPECT_TRUE(Store().LockUI(this)) << "the UI lock was not given back";
    Store().UnlockUI(this);
  }
}

TEST_F(AppClientTest, WhileAnotherDialogHoldsTheUiTheAnswerIsBusy) {
  Initialized();
  const std::string prompting = Program("prompting.exe");
  Known(UnsignedKey(prompting, "Caller", "7771"), kvrlaclient::PromptEachTime);
  const std::string unknown = Program("unknown.exe");
  const std::string always = Program("always.exe");
  Known(UnsignedKey(always, "Caller", "7771"), kvrlaclient::AlwaysAllow);
  // Its address serves as the owner of the UI lock; the value is not used.
  const int console = 0;
  ASSERT_TRUE(Store().LockUI(&console));
  for (const std::string& path : {prompting, unknown}) {
    SCOPED_TRACE(path);
    ClearLog();
    const Credentials got = Authenticate("Caller", "7771", path);
    EXPECT_EQ(got.hr, kBusy);
    EXPECT_TRUE(got.out_null);
    EXPECT_EQ(LogLines().back(), "D CKVAppClientH - KV Application Client UI Busy.");
  }
  EXPECT_TRUE(ui_.ShowedNothing());
  EXPECT_EQ(Authenticate("Caller", "7771", always).hr, S_OK);  // needs no dialog
  EXPECT_TRUE(Store().UnlockUI(&console));
}

TEST_F(AppClientTest, AProgramFileThatCannotBeOpenedIsReportedBeforeAnyLookUp) {
  Initialized();
  // A folder can be opened for reading without an error, so it takes a check of the file's kind to
  // refuse it.
  std::filesystem::create_directory(Path("folder.exe"));
  for (const std::string& path : {Path("missing.exe"), Path("folder.exe"), std::string()}) {
    SCOPED_TRACE(path);
    ClearLog();
    const Credentials got = Authenticate("Caller", "7771", path);
    EXPECT_EQ(got.hr, kNoFile);
    EXPECT_TRUE(got.out_null);
    EXPECT_TRUE(ui_.ShowedNothing());
    EXPECT_EQ(LogLines().back(), "E CKVAppClientH - Application Does Not Exist for: " + path + ".");
    // That line is written once the key is made, so its absence shows that the call ended before
    // it had a key to look up.
    EXPECT_FALSE(
        Logged("D CKVAppClientH - GetApplicationAuthenticationInfo for: " + UnsignedKey(path, "Caller", "7771") + "."));
  }
}

TEST_F(AppClientTest, AFailingDialogIsLoggedAndGivesTheUiBack) {
  Initialized();
  const std::string path = Program();
  const std::string key = UnsignedKey(path, "Caller", "7771");
  ui_.do_register = [](const AppPtr&) -> DialogOutcome { throw std::runtime_error("dialog failed"); };
  EXPECT_EQ(Authenticate("Caller", "7771", path).hr, E_FAIL);
  EXPECT_EQ(LogLines().back(), "E CKVAppClientH - Error Registering Application: " + key + ".");
  EXPECT_EQ(Store().FindApplication(key), nullptr);

  // Now the program is known, so the next call takes the authorization way. If the failed
  // registration had kept the UI lock, that call would end in kBusy and not in E_FAIL.
  Known(key, kvrlaclient::PromptEachTime);
  ui_.authorize = [](const AppPtr&) -> DialogOutcome { throw std::runtime_error("dialog failed"); };
  EXPECT_EQ(Authenticate("Caller", "7771", path).hr, E_FAIL);
  EXPECT_EQ(LogLines().back(), "E CKVAppClientH - Error Getting Authentication Info for: " + key + ".");
  EXPECT_TRUE(Store().LockUI(this));
  Store().UnlockUI(this);

  // Without windows at all the flow fails the same way.
  kvrlaclient::SetClientUi(nullptr);
  EXPECT_EQ(Authenticate("Caller", "7771", path).hr, E_FAIL);
}

TEST_F(AppClientTest, OutParametersMustBeGiven) {
  Initialized();
  Bstr text;
  LONG port = 0;
  EXPECT_EQ(client_->GetRemoteTargetInfo(nullptr, &port), E_POINTER);
  EXPECT_EQ(client_->GetRemoteTargetInfo(text.Out(), nullptr), E_POINTER);
  // A null path alone would be answered with kNoFile, as an empty one is. E_POINTER shows that the
  // out parameters are checked before the file. Each of the two is null once while the other is
  // good.
  EXPECT_EQ(client_->GetApplicationAuthenticationInfo(nullptr, nullptr, nullptr, nullptr, text.Out()), E_POINTER);
  EXPECT_EQ(client_->GetApplicationAuthenticationInfo(nullptr, nullptr, nullptr, text.Out(), nullptr), E_POINTER);
}

// Signed programs are known by path, issuer, serial and name; unsigned ones by path, name,
// identifier and "0". So a changed identifier is a new application only for unsigned ones.
class SignedCallerTest : public AppClientTest {
 protected:
  static void SetUpTestSuite() {
    root_ = new rcsign::KeyCert(rcsign::MakeSigner(
        {.subject = {{"O", "Orvane Test"}, {"CN", "Orvane Test Root"}}, .serial = {0x01}, .ca = true}));
    signer_ = new rcsign::KeyCert(rcsign::MakeSigner(
        {.subject = {{"O", "Orvane Test"}, {"CN", "Test Signer"}}, .serial = {0x0F, 0xA2, 0x01}, .issuer = root_}));
  }
  static void TearDownTestSuite() {
    delete signer_;
    delete root_;
  }
  void SetUp() override {
    AppClientTest::SetUp();
    rctest::WriteFile(Path("ca.pem"), root_->CertPem());
    // Trusts the test's own root and gives no revocation lists, so the signature of a program
    // signed by signer_ can verify. The base TearDown takes the trust back.
    kvrlaclient::SetTrustStore({.ca_file = Path("ca.pem"), .crl_files = {}});
  }
  static rcsign::KeyCert* root_;
  static rcsign::KeyCert* signer_;
};

rcsign::KeyCert* SignedCallerTest::root_ = nullptr;
rcsign::KeyCert* SignedCallerTest::signer_ = nullptr;

TEST_F(SignedCallerTest, KeysNameTheSignerOrTheIdentifier) {
  Initialized();
  const std::string image = Path("image.exe");
  rctest::WriteFile(image, rcsign::MakePe(false));
  const std::string signed_path = Path("signed.exe");
  ASSERT_TRUE(rcsign::SignProgram(image, signed_path, *signer_));
  // Asserted here so that a signature that doesn't verify is reported as such, and not as a wrong
  // key in the cases below.
  ASSERT_EQ(kvrlaclient::CertVerifier().VerifyFile(signed_path), 0);
  const std::string unsigned_path = Program();

  struct Case {
    std::string name, id, path;
    std::string key;
  };
  // The serial bytes 0F, A2 and 01 stand in the key as 0FA201, two digits for each with the
  // leading zero kept. The first two rows differ in the identifier and share a key; the last two
  // differ in the same way and don't.
  const std::vector<Case> cases = {
      {"Caller", "7771", signed_path, signed_path + "Orvane Test Root" + "0FA201" + "Caller"},
      {"Caller", "other id", signed_path, signed_path + "Orvane Test Root" + "0FA201" + "Caller"},
      {"Renamed", "7771", signed_path, signed_path + "Orvane Test Root" + "0FA201" + "Renamed"},
      {"Caller", "7771", unsigned_path, unsigned_path + "Caller" + "7771" + "0"},
      {"Caller", "other id", unsigned_path, unsigned_path + "Caller" + "other id" + "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.id + " " + c.path);
    ui_ = FakeUi{};
    // A refusal stores nothing. That is why the second case, with the same key as the first, still
    // finds the program unknown and gets to the dialog.
    EXPECT_EQ(Authenticate(c.name, c.id, c.path).hr, kDenied);  // the fake refuses
    ASSERT_EQ(ui_.registered.size(), 1u);
    const Application& shown = *ui_.registered[0];
    EXPECT_EQ(shown.key, c.key);
    const bool is_signed = c.path == signed_path;
    EXPECT_EQ(shown.hasCertificate, is_signed ? 1 : 0);
    EXPECT_EQ(shown.developer, is_signed ? "Test Signer" : "Unknown");
    EXPECT_EQ(shown.certificateText, is_signed ? "Orvane Test Root" : "");
    EXPECT_EQ(shown.exeName, is_signed ? "signed.exe" : "caller.exe");
  }
}

// A caller's name (and so the key), a path and a server name holding CR, LF and NUL reach the
// store's, the data file's and the flow's lines: none of them starts a line of its own.
TEST_F(AppClientTest, NoTextOfACallerOrServerStartsALineOfItsOwn) {
  Initialized();
  // Shaped like a line of the log, with its time, level and text, so that if the break got
  // through, the rest would look like a genuine entry.
  const std::string forged = "\r\n20991231.235959 E forged";
  // The length is given because the text starts with a NUL, at which a plain literal would end:
  // NUL, n, u and l are 4 characters.
  const std::string name = "Evil" + forged + std::string("\0nul", 4);
  // A file name may hold CR and LF but no NUL, so the path gets the line break alone.
  const std::string path = Program("caller" + forged + ".exe");
  const std::string key = UnsignedKey(path, name, "7771");
  ui_.do_register = [](const AppPtr& app) {
    EXPECT_TRUE(Store().AddApplication(app));
    EXPECT_TRUE(Store().ModifyApplication(app, kvrlaclient::PromptEachTime, "rla-user", "pw"));
    return DialogOutcome{0, kvrlaclient::PromptEachTime};
  };
  EXPECT_EQ(Authenticate(name, "7771", path).hr, S_OK);
  const AppPtr app = Store().FindApplication(key);
  ASSERT_NE(app, nullptr);
  EXPECT_TRUE(Store().ModifyApplication(app, kvrlaclient::AlwaysAllow, "rla-user", "pw"));
  EXPECT_TRUE(Store().DeleteApplication(key));
  EXPECT_FALSE(Store().DeleteApplication(key));  // the failure line names the key too
  EXPECT_TRUE(Store().SetRemoteConnection("rla" + forged + std::string("\0x", 2), 3790));
  EXPECT_EQ(GetTarget().hr, S_OK);
  EXPECT_EQ(client_->LogMessage(1, Bstr(u"a"), Bstr(u"b"), Bstr(u"c\r\nd")), S_OK);

  const std::string log = rctest::ReadFile(Path("Logs/kvappclilog.txt"));
  // Eight digits, a dot, six digits, a level letter, then text without CR or LF and one CR LF at
  // the very end. A plain break inside a line leaves a piece that doesn't match; the forged one
  // would match, which is why it is searched for separately below.
  const std::regex line(R"([0-9]{8}\.[0-9]{6} [DIWE] [^\r\n]*\r\n)");
  std::size_t at = 0, lines = 0;
  // Each piece runs up to and including its LF, and at then stands behind it. After the last one
  // at must equal the size of the log, or bytes without an ending are left over.
  for (std::size_t end; (end = log.find('\n', at)) != std::string::npos; at = end + 1, ++lines)
    EXPECT_TRUE(std::regex_match(log.substr(at, end + 1 - at), line)) << log.substr(at, end + 1 - at);
  EXPECT_EQ(at, log.size()) << "the log ends inside a line";
  // Without a lower bound an empty log would pass the loop above.
  EXPECT_GE(lines, 8u);
  EXPECT_EQ(log.find("\n20991231."), std::string::npos) << "a line of the caller's own";
  // CR and LF turn into one question mark each, so the break becomes two, while the tab that
  // LogMessage puts before the third text is not replaced.
  EXPECT_TRUE(Logged("I a  b\tc??d")) << "the caller's tab stays";
  for (const char* part : {"AddApplication ", "ModifyApplication ", "DeleteApplication ", "SetRemoteConnection",
                           "GetApplicationAuthenticationInfo for: ", "GetRemoteTargetInfo: "})
    EXPECT_NE(log.find(part), std::string::npos) << part;
}

// --- LogMessage ---------------------------------------------------------------------------------

TEST_F(AppClientTest, LogMessageJoinsTheGivenTextsAtTheCallersLevel) {
  struct Case {
    LONG level;
    const char16_t* text1;
    const char16_t* text2;  // null: not given
    const char16_t* text3;
    std::vector<std::string> lines;
  };
  // Levels 0 to 3 write D, I, W and E; the numbers outside write nothing and still answer S_OK. A
  // given second text is preceded by two spaces and a third by a tab. An empty text counts as
  // given, so the first row keeps both, while a null one adds nothing, so the third has the tab
  // alone.
  const std::vector<Case> cases = {
      {0, u"a", u"", u"b", {"D a  \tb"}},
      {1, u"a", u"x", nullptr, {"I a  x"}},
      {2, u"a", nullptr, u"b", {"W a\tb"}},
      {3, nullptr, nullptr, nullptr, {"E "}},
      {3, u"caf\u00e9", u"two\r\nlines", nullptr, {"E caf\u00e9  two??lines"}},
      {4, u"a", u"b", u"c", {}},
      {-1, u"a", u"b", u"c", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    ClearLog();
    const Bstr t1(c.text1), t2(c.text2), t3(c.text3);
    EXPECT_EQ(client_->LogMessage(c.level, t1, t2, t3), S_OK);
    std::vector<std::string> lines = LogLines();
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    EXPECT_EQ(lines, c.lines);
  }
}

// --- The initialization check -------------------------------------------------------------------

TEST_F(AppClientTest, TheInitializationCheckRebuildsOrSetsUpOrReports) {
  struct Case {
    const char* name;
    std::function<void(FakeUi&)> arrange;
    bool report;
    std::vector<bool> setups;
    int raised;
    bool message;
  };
  const std::vector<Case> cases = {
      {"initialized, reported", [](FakeUi&) { CompleteSetup(); }, true, {}, 0, true},
      {"initialized, quiet", [](FakeUi&) { CompleteSetup(); }, false, {}, 0, false},
      {"no file", [](FakeUi&) {}, true, {false}, 0, false},
      {"damaged file", [](FakeUi&) { rctest::WriteFile(Store().DataFilePath(), "garbage"); }, true, {true}, 0, false},
      {"setup already open", [](FakeUi& ui) { ui.setup_open = true; }, true, {}, 1, false},
      {"file lost, server known",
       [](FakeUi&) {
         // The store keeps the server after the file goes, so the check rebuilds the file and then
         // reports as for an initialized client.
         CompleteSetup();
         std::filesystem::remove(Store().DataFilePath());
       },
       true,
       {},
       0,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WithoutDataFile();
    ui_ = FakeUi{};
    c.arrange(ui_);
    kvrlaclient::InitializationCheck(ui_, c.report);
    EXPECT_EQ(ui_.setups, c.setups);
    EXPECT_EQ(ui_.raised, c.raised);
    EXPECT_EQ(ui_.messages, c.message ? std::vector<std::string>{"Kelvara Remote Ledger Access Client|Kelvara Remote "
                                                                 "Ledger Access Client is already initialized.|-"}
                                      : std::vector<std::string>{});
  }
}

// --- Lock count and shutdown --------------------------------------------------------------------

TEST_F(AppClientTest, EveryLiveObjectAndAggregateHoldsOneProcessLock) {
  kvrlaclient::ServerLocks& locks = kvrlaclient::ProcessServerLocks();
  // Includes the lock of client_, which the fixture made; that is why the count ends one lower.
  const long before = locks.Count();
  IUnknown* inner = nullptr;  // aggregated by the test's object, which is never called through it
  // client_ acts as the outer object. COM lets an aggregate be asked for IUnknown alone at
  // creation, and the pointer that comes back has a reference count of its own, so releasing it
  // ends the inner object and its lock.
  ASSERT_EQ(CKVAppClientH::CreateForFactory(client_.Get(), IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
  EXPECT_EQ(locks.Count(), before + 1);
  inner->Release();
  EXPECT_EQ(locks.Count(), before);
  client_ = nullptr;
  EXPECT_EQ(locks.Count(), before - 1);
}

TEST_F(AppClientTest, TheClassObjectMakesObjectsAndItsServerLockCountsForTheProgram) {
  kvrlaclient::ServerLocks& locks = kvrlaclient::ProcessServerLocks();
  const long before = locks.Count();
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(kvrlaclient::CKVAppClientHFactory::NewInstance(IID_IClassFactory,
                                                           reinterpret_cast<void**>(factory.GetAddressOf())),
            S_OK);
  EXPECT_EQ(locks.Count(), before);  // the class object alone keeps nothing running
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(locks.Count(), before + 1);
  ASSERT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(locks.Count(), before);

  ComPtr<IKVAppClientH> made;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IKVAppClientH, reinterpret_cast<void**>(made.GetAddressOf())), S_OK);
  EXPECT_EQ(made->LogMessage(4, nullptr, nullptr, nullptr), S_OK);
  void* none = nullptr;
  // Aggregation is tried with an interface other than IUnknown, which COM's rules don't allow.
  EXPECT_EQ(factory->CreateInstance(client_.Get(), IID_IKVAppClientH, &none), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(none, nullptr);
}

class ShutdownMonitorTest : public testing::Test {
 protected:
  using Clock = std::chrono::steady_clock;
  void SetUp() override {
    // set_value can be called once; a further quit would throw, and Monitor swallows exceptions of
    // its callback. So the recorded time is that of the first quit.
    ASSERT_TRUE(locks_.StartMonitor([this] { quit_.set_value(Clock::now()); }));
  }
  // The moment the monitor posted its quit, or nothing within `ms`.
  std::optional<Clock::time_point> QuitWithin(int ms) {
    if (quit_at_.wait_for(std::chrono::milliseconds(ms)) != std::future_status::ready) return std::nullopt;
    return quit_at_.get();
  }
  static long Ms(Clock::duration d) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  }

  std::promise<Clock::time_point> quit_;
  // Shared, so that get can be called more than once, and declared after quit_, from which it is
  // initialized.
  std::shared_future<Clock::time_point> quit_at_ = quit_.get_future().share();
  kvrlaclient::ServerLocks locks_;  // last, so its monitor has ended before the promise goes
};

TEST_F(ShutdownMonitorTest, TheLastReleaseEndsTheProgramAfterFiftyQuietMilliseconds) {
  locks_.Lock();
  locks_.Lock();
  // Takes the count from 2 to 1, so the monitor is not woken and stays in its first wait.
  locks_.Unlock();
  EXPECT_FALSE(QuitWithin(200)) << "quit while a lock was held";
  const auto released = Clock::now();  // taken first: the quiet time starts after the release
  locks_.Unlock();
  // Five seconds is a bound for a slow machine; the check that counts is the lower one of 50
  // milliseconds.
  const auto quit = QuitWithin(5000);
  ASSERT_TRUE(quit);
  // The difference is cut to whole milliseconds, so 49.9 would count as 49 and fail.
  EXPECT_GE(Ms(*quit - released), 50);
}

TEST_F(ShutdownMonitorTest, ActivityWithinTheQuietTimeStartsItAgain) {
  locks_.Lock();
  locks_.Unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  locks_.Lock();  // a new caller came within the quiet time
  // Lock itself wakes nobody. The quiet wait runs out, the monitor finds a count of 1, posts
  // nothing and goes back to waiting for a signal, which the next Unlock gives.
  EXPECT_FALSE(QuitWithin(200)) << "quit while a lock was held";
  const auto released = Clock::now();  // taken first: the quiet time starts after the release
  locks_.Unlock();
  const auto quit = QuitWithin(5000);
  ASSERT_TRUE(quit);
  EXPECT_GE(Ms(*quit - released), 50);
}

TEST_F(ShutdownMonitorTest, AStartUpLockLoweredWithoutWakingKeepsTheProgramUntilSomethingComesAndGoes) {
  locks_.Lock();
  // The count drops to 0 but signaled_ stays false, so the monitor sleeps on in its first wait and
  // doesn't look at the count.
  locks_.UnlockWithoutWaking();
  EXPECT_EQ(locks_.Count(), 0);
  EXPECT_FALSE(QuitWithin(200));
  locks_.Lock();  // an object of a caller
  // From 1 to 0 with a wake-up: the quiet wait starts now, and after it the quit is posted.
  locks_.Unlock();
  EXPECT_TRUE(QuitWithin(5000));
}

}  // namespace
