// The client's one store: server name and port, every known application, the data file,
// the per-user secret, the UI lock and the setup-cancelled flag.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kvrlaclient/application.h"
#include "kvrlaclient/file_reader.h"

namespace kvrlaclient {

/// The console's private messages and the codes of the application notice.
inline constexpr unsigned kServerChangedMessage = 0x04C8;
inline constexpr unsigned kApplicationChangedMessage = 0x04CA;
enum ApplicationChange : int { AppAdded = 10, AppModified = 11, AppDeleted = 12 };

/// Server name or port changed (message 0x04C8; the receiver queues it: the store does not wait).
using ServerNotice = std::function<void()>;
/// An application was added, modified or deleted (message 0x04CA; the store waits for it).
/// A deleted application arrives with its key already "DELETEDAPP".
using ApplicationNotice = std::function<void(ApplicationChange change, const std::shared_ptr<Application>& app)>;

class DataManager {
 public:
  /// The store of the process, made on first use and kept until the process ends.
  static DataManager& GetInstance();
  /// Tests only: the next GetInstance makes a new store, as a new process would.
  static void ResetForTesting();

  /// Re-reads and checks the whole data file.
  bool IsInitialized();
  bool IsDataFileCorrupted() const { return file_.IsCorrupted(); }
  /// The last check found the file present but could not open it: the callers' failure
  /// path, never recreation or setup.
  bool IsDataFileUnopenable() const { return file_.IsUnopenable(); }
  /// A valid file (another process may have written it) is kept and loaded as RecreateDataFile
  /// does; a damaged one is moved aside before the new file is made.
  bool CreateDataFile();
  /// Under the file's lock the file is read again. A valid one is kept and gets only this
  /// process's changes whose write failed; memory is loaded from it and the console told what
  /// came, changed or went. A damaged one is moved aside, then written from memory; with the
  /// port unknown nothing is written and the answer is false.
  bool RecreateDataFile();
  bool LoadRemoteConnection();
  bool LoadApplications();

  /// Copies of the values in memory; false (with "" and -1) while the port is unknown.
  bool GetRemoteConnection(std::string& server_name, int& port) const;
  std::string GetServerName() const { return server_name_; }
  std::string GetSecret() const { return secret_; }
  bool SetRemoteConnection(const std::string& server_name, int port);

  std::shared_ptr<Application> FindApplication(std::string_view key) const;
  /// The store shares `app` on success; a known key answers false.
  bool AddApplication(const std::shared_ptr<Application>& app);
  /// Sets login and password, then the access level, each written to the file.
  bool ModifyApplication(const std::shared_ptr<Application>& app, AccessLevel level, const std::string& login,
                         const std::string& password);
  bool DeleteApplication(std::string_view key);
  /// The applications in key order.
  std::vector<std::shared_ptr<Application>> Applications() const;

  /// One owner at a time; not counted (a second LockUI of the owner is refused).
  bool LockUI(const void* owner);
  bool UnlockUI(const void* owner);

  /// The console's registrations; an empty function clears one.
  void SetServerNotice(ServerNotice notice) { server_notice_ = std::move(notice); }
  void SetApplicationNotice(ApplicationNotice notice) { application_notice_ = std::move(notice); }

  static void SetSetupCancelled(bool cancelled);
  static bool IsSetupCancelled();

  const std::string& UserName() const { return user_name_; }
  const std::string& ComputerName() const { return computer_name_; }
  const std::string& DataFilePath() const { return file_.Path(); }

  DataManager(const DataManager&) = delete;
  DataManager& operator=(const DataManager&) = delete;

 private:
  DataManager();
  void Notify(ApplicationChange change, const std::shared_ptr<Application>& app);
  void NotifyServer();
  /// How one write of an application ended.
  enum class Write { kReached, kFailed, kNeither };
  /// kFailed when a write failed since `failures_before`, else kReached when `answered`.
  Write Outcome(bool answered, std::uint64_t failures_before) const;
  /// A change whose write failed waits for the next recreation, as the kind of change it was;
  /// one that reached the file does not.
  void Remember(const std::string& key, const std::shared_ptr<Application>& app, PendingApp::Kind kind, Write write);
  /// Memory from what the file holds, telling the console of each difference.
  void Reload(StoredContent stored);

  std::string user_name_;
  std::string computer_name_;
  std::string secret_;
  std::string server_name_;
  int port_ = -1;
  ApplicationMap applications_;
  FileReader file_;
  PendingChanges pending_;
  bool load_pending_ = false;
  const void* ui_owner_ = nullptr;
  ServerNotice server_notice_;
  ApplicationNotice application_notice_;
};

}  // namespace kvrlaclient
