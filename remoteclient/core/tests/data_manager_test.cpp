/*
 * Runs the client's application store against a data file on disk and checks that memory, file,
 * notices and log tell the same story. Most tests get the store from Store() or StoreWithServer(),
 * act on it, then read the file back with the stored secret instead of asking the store. The store
 * is one object per process, so Reopened() drops it to show what a later process would load, and
 * the last test forks real processes. The file has to be created before a server or applications
 * can be saved, which is why StoreWithServer() does it first.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "client_fixture.h"

namespace {

using kvrlaclient::Application;
using kvrlaclient::ApplicationChange;
using kvrlaclient::DataManager;
using rctest::ReadFile;

// Gives the tests paths, decoded records and a recording of notices. The callbacks that Store()
// registers capture this fixture, so they must not fire once the test object is gone.
class DataManagerTest : public rctest::ClientTest {
 protected:
  // User and computer name are joined without a separator. The same string names both the data
  // file and its secret, so the two have to be looked up together.
  std::string UserHost() const { return kvrlaclient::UserName() + kvrlaclient::ComputerName(); }
  std::string DataPath() const { return Path(UserHost() + ".krc"); }
  // Reads the secret from disk and not through GetSecret(), which keeps the checks on file
  // contents independent of the store.
  std::string Secret() const { return ReadFile(Path("secrets/" + UserHost())); }
  // Each call reads and decodes the file again, so a result taken before a change is stale
  // afterwards.
  std::vector<rctest::Bytes> Plain() const { return rctest::PlainRecords(ReadFile(DataPath()), Secret()); }

  // A store whose file holds a server; notices are recorded.
  DataManager& Store() {
    // Notices become plain strings: "server", or the change number and the key, such as "10 A" for
    // an added application. The key is copied when the notice arrives, so later changes to the
    // record do not alter what was recorded.
    DataManager& store = DataManager::GetInstance();
    store.SetServerNotice([this] { notices_.push_back("server"); });
    store.SetApplicationNotice([this](ApplicationChange change, const std::shared_ptr<Application>& app) {
      notices_.push_back(std::to_string(change) + " " + app->key);
    });
    return store;
  }
  // Creation comes before SetRemoteConnection, which answers false when there is no file. Notices
  // and log are emptied at the end so that tests can compare whole lists holding only their own
  // actions.
  DataManager& StoreWithServer() {
    DataManager& store = Store();
    EXPECT_TRUE(store.CreateDataFile());
    EXPECT_TRUE(store.SetRemoteConnection("rla.server", 3790));
    notices_.clear();
    ClearLog();
    return store;
  }
  // As a new process would: a new store over the same file and secret.
  DataManager& Reopened() {
    // Registers no notices itself, unlike Store(). Use the returned reference from here on, not
    // one obtained before the reset.
    DataManager::ResetForTesting();
    return DataManager::GetInstance();
  }

  // Texts such as name, login and password are derived from the key, so a record paired with the
  // wrong key shows up in a comparison.
  static std::shared_ptr<Application> App(const std::string& key) {
    auto app = std::make_shared<Application>(key, "Name " + key, key + ".bin", "Dev", "CA", true);
    app->credentials.Set("login " + key, "pass " + key);
    app->accessLevel = kvrlaclient::AlwaysAllow;
    return app;
  }
  // Keeps the order in which the store lists its applications, so comparing the result checks that
  // order as well as the contents.
  static std::vector<std::string> Keys(const DataManager& store) {
    std::vector<std::string> keys;
    for (const auto& app : store.Applications()) keys.push_back(app->key);
    return keys;
  }

  std::vector<std::string> notices_;
};

TEST_F(DataManagerTest, AStoreOverAMissingFileKnowsNoServerAndNoApplications) {
  DataManager& store = DataManager::GetInstance();
  EXPECT_EQ(&store, &DataManager::GetInstance());
  EXPECT_EQ(store.DataFilePath(), DataPath());
  EXPECT_EQ(store.UserName(), kvrlaclient::UserName());
  // Both variables start with values the store would not give, which proves that a failed
  // GetRemoteConnection overwrites them with "" and -1 and does not leave them alone.
  std::string server = "x";
  int port = 0;
  EXPECT_FALSE(store.GetRemoteConnection(server, port));
  EXPECT_EQ(server, "");
  EXPECT_EQ(port, -1);
  EXPECT_TRUE(store.Applications().empty());
  EXPECT_FALSE(store.IsInitialized());
  // The secret is already on disk although no data file has been made yet.
  EXPECT_EQ(store.GetSecret(), Secret());
  EXPECT_EQ(store.GetSecret().size(), 128u);
  const auto lines = LogLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "D DataManager - Initialized for userName:" + kvrlaclient::UserName() +
                          " computerName:" + kvrlaclient::ComputerName() + "."),
            lines.end());
}

TEST_F(DataManagerTest, SettingTheServerWritesTheHeaderAndTellsTheConsole) {
  DataManager& store = Store();
  // The notices are not cleared after this call, so the single "server" expected below also shows
  // that creating a file where none existed sends no server notice.
  ASSERT_TRUE(store.CreateDataFile());
  ClearLog();
  EXPECT_TRUE(store.SetRemoteConnection("rla.server", 3790));
  EXPECT_EQ(ReadFile(DataPath()), rctest::Header("rla.server", 3790));
  EXPECT_EQ(notices_, std::vector<std::string>{"server"});
  EXPECT_EQ(LogLines().back(), "D DataManager - SetRemoteConnection remoteMachine:rla.server remotePort:3790.");
  EXPECT_TRUE(store.IsInitialized());
  std::string server;
  int port = 0;
  EXPECT_TRUE(store.GetRemoteConnection(server, port));
  EXPECT_EQ(server + ":" + std::to_string(port), "rla.server:3790");
  EXPECT_EQ(store.GetServerName(), "rla.server");

  // Without a file the values stay in memory and the answer is false.
  std::filesystem::remove(DataPath());
  // False here means only that nothing was written: the new name is already in memory and the
  // console is told all the same.
  EXPECT_FALSE(store.SetRemoteConnection("other", 1));
  EXPECT_EQ(store.GetServerName(), "other");
  EXPECT_EQ(notices_, (std::vector<std::string>{"server", "server"}));
}

TEST_F(DataManagerTest, AddingModifyingAndDeletingKeepMemoryFileAndConsoleInStep) {
  DataManager& store = StoreWithServer();
  // The test keeps its own pointer, because the store holds this very object and not a copy; later
  // checks watch it change in place.
  const auto a = App("A");
  ASSERT_TRUE(store.AddApplication(a));
  ASSERT_TRUE(store.AddApplication(App("B")));
  EXPECT_EQ(store.FindApplication("A"), a);
  EXPECT_EQ(store.FindApplication("Z"), nullptr);

  // A known key is refused; memory and file stay as they were.
  const std::string before = ReadFile(DataPath());
  // Same key but a different object, so the pointer check below can tell whether the refused
  // record replaced the first one.
  const auto twin = App("A");
  EXPECT_FALSE(store.AddApplication(twin));
  EXPECT_EQ(store.FindApplication("A"), a);
  EXPECT_EQ(ReadFile(DataPath()), before);

  // One call makes two file updates, login with password and then access level, hence two
  // UpdateApp lines in the log below. The console still gets a single "11 A".
  ASSERT_TRUE(store.ModifyApplication(a, kvrlaclient::PromptEachTime, "new login", "new pass"));
  EXPECT_EQ(a->credentials.login(), "new login");
  // Offsets count from the start of a decoded record. The login takes 51 bytes from 817, so the
  // password starts at 817 + 51 = 868; the access level is read at 932, where PromptEachTime is
  // stored as 1.
  auto plain = Plain();
  EXPECT_EQ(rctest::FieldText(plain[0], 817, 51), "new login");
  EXPECT_EQ(rctest::FieldText(plain[0], 868, 51), "new pass");
  EXPECT_EQ(rctest::GetLe(plain[0], 932), 1);

  // Deleting overwrites the key in the shared record before the notice goes out, so a listener
  // cannot learn from the record which application it was.
  ASSERT_TRUE(store.DeleteApplication("A"));
  EXPECT_EQ(a->key, "DELETEDAPP");  // the notice saw it so; the store no longer holds it
  EXPECT_EQ(store.FindApplication("A"), nullptr);
  EXPECT_FALSE(store.DeleteApplication("A"));
  // The refused add and the second delete leave no entry: only changes that succeeded reach the
  // console.
  EXPECT_EQ(notices_, (std::vector<std::string>{"10 A", "10 B", "11 A", "12 DELETEDAPP"}));
  EXPECT_EQ(LogLines(), (std::vector<std::string>{
                            "D FileReader - FindDeletePos no deleted positions found.",
                            "D FileReader - AddApp application: A added.",
                            "D DataManager - AddApplication A successful.",
                            "D FileReader - FindDeletePos no deleted positions found.",
                            "D FileReader - AddApp application: B added.",
                            "D DataManager - AddApplication B successful.",
                            "E DataManager - AddApplication A failed, duplicate application.",
                            "D FileReader - UpdateApp: application A updated.",
                            "D FileReader - UpdateApp: application A updated.",
                            "D DataManager - ModifyApplication A successful.",
                            "D FileReader - DeleteApp: application DELETEDAPP deleted.",
                            "D DataManager - DeleteApplication A successful.",
                            "E DataManager - DeleteApplication A failed, application not found.",
                        }));

  // The freed slot takes the next application; a new process sees what the file holds.
  const auto size = ReadFile(DataPath()).size();
  // C takes the slot A had, so the file order is C, B and its size stays the same. The reopened
  // store nevertheless lists B before C, by key and not by position in the file.
  ASSERT_TRUE(store.AddApplication(App("C")));
  EXPECT_EQ(ReadFile(DataPath()).size(), size);
  EXPECT_EQ(rctest::FieldText(Plain()[0], 11, 401), "C");
  DataManager& again = Reopened();
  EXPECT_EQ(Keys(again), (std::vector<std::string>{"B", "C"}));
  EXPECT_EQ(again.FindApplication("B")->credentials.password(), "pass B");
  std::string server;
  int port = 0;
  EXPECT_TRUE(again.GetRemoteConnection(server, port));
  EXPECT_EQ(port, 3790);
}

TEST_F(DataManagerTest, ModifyingAnApplicationMissingFromTheFileChangesOnlyMemory) {
  DataManager& store = StoreWithServer();
  const auto a = App("A");
  ASSERT_TRUE(store.AddApplication(a));
  // Replaces the file behind the store's back with a bare header, while the store still has A in
  // memory.
  rctest::WriteFile(DataPath(), rctest::Header("rla.server", 3790));  // the record is gone
  notices_.clear();
  ClearLog();
  // Memory takes the new values even though the answer is false, and no notice is sent. The access
  // level is still tried after the login and password have failed, so both errors are logged.
  EXPECT_FALSE(store.ModifyApplication(a, kvrlaclient::NoAccess, "l", "p"));
  EXPECT_EQ(a->credentials.login(), "l");
  EXPECT_EQ(a->accessLevel, kvrlaclient::NoAccess);
  EXPECT_TRUE(notices_.empty());
  const auto lines = LogLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "E DataManager - ModifyApplication A login and password failed."),
            lines.end());
  EXPECT_EQ(lines.back(), "E DataManager - ModifyApplication A accessLevel failed.");
}

// A password handed out for one time only is cleared through the store, so the file loses it too.
TEST_F(DataManagerTest, AOneTimePasswordIsClearedInTheFile) {
  DataManager& store = StoreWithServer();
  const auto a = App("A");
  ASSERT_TRUE(store.AddApplication(a));
  ASSERT_TRUE(store.ModifyApplication(a, kvrlaclient::PromptEachTime, "login", "once"));
  ASSERT_TRUE(store.ModifyApplication(a, kvrlaclient::PromptEachTime, "login", ""));
  const auto plain = Plain()[0];
  // Compares all 51 raw bytes, 868 up to 919, and not just the text: a lone zero at the front
  // would make the field look empty while "nce" from "once" was still there.
  EXPECT_EQ(rctest::Bytes(plain.begin() + 868, plain.begin() + 919), rctest::Bytes(51, 0));
  EXPECT_EQ(rctest::FieldText(plain, 817, 51), "login");
}

TEST_F(DataManagerTest, LongKeysAgreeInMemoryFileAndLookUps) {
  DataManager& store = StoreWithServer();
  // 16 + 500 = 516 bytes, more than the 401 that the key field holds.
  const std::string long_key = "/very/long/path/" + std::string(500, 'p');
  auto app = std::make_shared<Application>();
  app->key = long_key;  // set past the constructor: the store still fits it
  ASSERT_TRUE(store.AddApplication(app));
  EXPECT_EQ(app->key.size(), 401u);
  // The full 516-byte key still finds the record, so look-ups must shorten their argument exactly
  // as the store shortened the key. The refused duplicate and the delete after reopening depend on
  // the same rule.
  EXPECT_EQ(store.FindApplication(long_key), app);
  EXPECT_FALSE(store.AddApplication(App(long_key)));
  DataManager& again = Reopened();
  ASSERT_NE(again.FindApplication(long_key), nullptr);
  EXPECT_TRUE(again.DeleteApplication(long_key));
}

TEST_F(DataManagerTest, RecreatingWritesMemoryBackOrMovesTheFileAside) {
  {
    DataManager& store = Store();
    rctest::WriteFile(DataPath(), "damaged");
    ASSERT_FALSE(store.IsInitialized());
    ClearLog();
    // Memory has no server here, so nothing can be rebuilt: the damaged file is moved aside, no
    // new one appears, and the answer is false.
    EXPECT_FALSE(store.RecreateDataFile());
    EXPECT_FALSE(std::filesystem::exists(DataPath()));
    EXPECT_EQ(ReadFile(DataPath() + ".damaged"), "damaged");
    // The file is read again before it is moved.
    EXPECT_EQ(LogLines(), (std::vector<std::string>{
                              "D DataManager - Attempting to recreate datafile.",
                              "E FileReader - ReadDataFileVersion: file " + DataPath() + " is corrupted.",
                              "E FileReader - ReadRemoteConnectionInfo: file " + DataPath() + " is corrupted.",
                              "I FileReader - ValidateDataFile " + DataPath() + " is invalid.",
                              "I FileReader - Kept damaged datafile " + DataPath() + " as " + DataPath() + ".damaged.",
                              "I FileReader - Deleted corrupted datafile " + DataPath() + ".",
                          }));
  }
  DataManager& store = StoreWithServer();
  // Added out of order and then thinned out, so the old file has three slots, C, A and a freed
  // one. The rebuilt file must hold just A and C, in key order.
  for (const char* key : {"C", "A", "B"}) ASSERT_TRUE(store.AddApplication(App(key)));
  ASSERT_TRUE(store.DeleteApplication("B"));
  const std::string damaged = ReadFile(DataPath()) + "tail";
  rctest::WriteFile(DataPath(), damaged);
  ASSERT_FALSE(store.IsInitialized());
  ClearLog();
  EXPECT_TRUE(store.RecreateDataFile());
  // Moved aside, beside the earlier copy, before memory is written back.
  EXPECT_TRUE(ReadFile(DataPath() + ".damaged.1") == damaged) << "copy changed";
  EXPECT_EQ(ReadFile(DataPath() + ".damaged"), "damaged");
  const auto lines = LogLines();
  // std::search needs these lines next to each other and in this order, which proves the copy was
  // made before the old file was removed and the new one created.
  const std::vector<std::string> moved = {
      "I FileReader - Kept damaged datafile " + DataPath() + " as " + DataPath() + ".damaged.1.",
      "I FileReader - Deleted corrupted datafile " + DataPath() + ".",
      "D FileReader - CreatedDataFile created new data file " + DataPath() + ".",
  };
  EXPECT_NE(std::search(lines.begin(), lines.end(), moved.begin(), moved.end()), lines.end());
  EXPECT_TRUE(store.IsInitialized());
  EXPECT_FALSE(store.IsDataFileCorrupted());
  const std::string file = ReadFile(DataPath());
  // A 138-byte header and two records of 936 bytes give 2010 bytes; the freed slot and the tail
  // are gone.
  EXPECT_EQ(file.size(), 138u + 2 * 936u);
  EXPECT_EQ(file.substr(0, 138), rctest::Header("rla.server", 3790));
  const auto plain = Plain();
  EXPECT_EQ(rctest::FieldText(plain[0], 11, 401), "A");
  EXPECT_EQ(rctest::FieldText(plain[1], 11, 401), "C");
  EXPECT_EQ(LogLines().back(), "D FileReader - ValidateDataFile " + DataPath() + " is valid.");

  // A step that fails makes the answer false.
  ::chmod(folder_.c_str(), 0777);
  // The same call succeeded above with the folder at its usual mode, so the wider mode is what
  // makes it fail. The mode is put back straight afterwards.
  EXPECT_FALSE(store.RecreateDataFile());
  ::chmod(folder_.c_str(), 0700);
  EXPECT_EQ(LogLines().back(), "E DataManager - Recreating datafile failed.");
}

// With no server to rebuild from, a file that holds nothing to keep (empty, or the version
// alone, as a creation cut short leaves it) is deleted without a copy.
TEST_F(DataManagerTest, RecreatingWithoutAServerDeletesAFileThatHoldsNothing) {
  // The explicit length 5 is needed because a plain literal would end at its first zero byte,
  // leaving only two bytes.
  for (const std::string& bytes : {std::string(), std::string("v\1\0\0\0", 5)}) {
    SCOPED_TRACE(bytes.size());
    rctest::WriteFile(DataPath(), bytes);
    // Each round needs a store that starts over the file just written, not the one left from the
    // round before.
    DataManager::ResetForTesting();
    DataManager& store = Store();
    ASSERT_FALSE(store.IsInitialized());
    ClearLog();
    EXPECT_FALSE(store.RecreateDataFile());
    EXPECT_FALSE(std::filesystem::exists(DataPath()));
    EXPECT_FALSE(std::filesystem::exists(DataPath() + ".damaged"));
    const auto lines = LogLines();
    EXPECT_EQ(lines.front(), "D DataManager - Attempting to recreate datafile.");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "I FileReader - Deleted corrupted datafile " + DataPath() + "."),
              lines.end());
  }
}

// A valid file that another process wrote meanwhile is kept by creating, and memory and the
// console take in what it holds.
TEST_F(DataManagerTest, CreatingOverAValidFileKeepsItAndLoadsIt) {
  // Loaded while no file exists, so whatever the store knows at the end can only have come from
  // CreateDataFile().
  DataManager& store = Store();  // over a missing file
  rctest::RecordFields theirs;
  theirs.key = "theirs";
  theirs.login = "their login";
  const std::string valid = rctest::Header("their.server", 1234) + rctest::Record(theirs, Secret());
  rctest::WriteFile(DataPath(), valid);
  ClearLog();
  ASSERT_TRUE(store.CreateDataFile());
  // Compared inside EXPECT_TRUE so that a failure prints a short word and not two blocks of binary
  // data.
  EXPECT_TRUE(ReadFile(DataPath()) == valid) << "changed";
  ASSERT_EQ(Keys(store), std::vector<std::string>{"theirs"});
  EXPECT_EQ(store.FindApplication("theirs")->credentials.login(), "their login");
  EXPECT_EQ(store.GetServerName(), "their.server");
  // Loaded content is announced just like changes made locally: the server first, then each
  // application as an add.
  EXPECT_EQ(notices_, (std::vector<std::string>{"server", "10 theirs"}));
  EXPECT_EQ(LogLines().back(), "D FileReader - CreateDataFile: valid data file " + DataPath() + " kept.");
}

TEST_F(DataManagerTest, TheUiLockHasOneOwnerAndIsNotCounted) {
  DataManager& store = DataManager::GetInstance();
  // Only the addresses matter: the lock tells its owners apart by pointer, and the values are
  // never read.
  int console = 0;
  int dialog = 0;
  EXPECT_FALSE(store.UnlockUI(&console));
  EXPECT_TRUE(store.LockUI(&console));
  // Asking again as the owner is refused and adds no second level, so the single unlock further
  // down frees the lock completely.
  EXPECT_FALSE(store.LockUI(&console));
  EXPECT_FALSE(store.LockUI(&dialog));
  EXPECT_FALSE(store.UnlockUI(&dialog));
  EXPECT_TRUE(store.UnlockUI(&console));
  EXPECT_FALSE(store.UnlockUI(&console));
  EXPECT_TRUE(store.LockUI(&dialog));
  // Tried while the dialog holds the lock; the unlock that follows shows that the refused request
  // did not disturb the owner.
  EXPECT_FALSE(store.LockUI(nullptr));
  EXPECT_TRUE(store.UnlockUI(&dialog));

  EXPECT_FALSE(DataManager::IsSetupCancelled());
  DataManager::SetSetupCancelled(true);
  EXPECT_TRUE(DataManager::IsSetupCancelled());
  // The flag belongs to the class and not to a store object, so it is set back to keep later tests
  // from seeing it.
  DataManager::SetSetupCancelled(false);
  EXPECT_FALSE(DataManager::IsSetupCancelled());
}

// Two client processes one after the other: each makes its own store over the one file
// and the one stored secret.
TEST_F(DataManagerTest, TwoProcessesAddApplicationsOneAfterTheOther) {
  StoreWithServer();
  for (const char* key : {"first", "second"}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child begins with a copy of the parent's logger and store, so both are started afresh
      // before it touches the file.
      kvrlaclient::Logger::RestartForTesting();
      DataManager& store = Reopened();
      // A failed expectation inside the child would not reach the parent's test result, so the
      // outcome travels in the exit code. _exit also keeps the child from running the parent's
      // exit handlers or the remaining tests.
      const bool ok = store.IsInitialized() && store.AddApplication(App(key));
      ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    // Waiting inside the loop makes the second child start only after the first has ended, which
    // fixes the order of the records in the file.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit code means something only after a normal exit; a child killed by a signal stops the
    // test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << key;
  }
  // The parent's own store was filled before the children ran, so it has to be reopened to see
  // their records.
  EXPECT_EQ(Keys(Reopened()), (std::vector<std::string>{"first", "second"}));
  const auto plain = Plain();
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(rctest::FieldText(plain[0], 11, 401), "first");
  EXPECT_EQ(rctest::FieldText(plain[1], 11, 401), "second");
  EXPECT_EQ(rctest::FieldText(plain[1], 868, 51), "pass second");
}

}  // namespace
