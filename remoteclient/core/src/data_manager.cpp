/*
 * Keeps the server connection and the applications in memory and mirrors each change to an
 * encrypted-or-plain data file through file_. Changes are made in memory first or regardless of
 * the write, and those the file failed to take are collected in pending_, to be put onto the file
 * when it is created or rebuilt. If that step hands back stored content, Reload brings memory in
 * line with it and sends notices for the differences. A file that can't be opened at start is
 * loaded later by IsInitialized.
 */
#include "kvrlaclient/data_manager.h"

#include <atomic>
#include <optional>

#include "kvrlaclient/logger.h"
#include "kvrlaclient/utilities.h"

namespace kvrlaclient {

namespace {

constexpr int kExpectedVersion = 1;

// Returned by reference so that ResetForTesting can clear the same pointer GetInstance fills.
DataManager*& Instance() {
  static DataManager* instance = nullptr;
  return instance;
}

std::atomic<bool>& SetupCancelled() {
  static std::atomic<bool> cancelled{false};
  return cancelled;
}

}  // namespace

DataManager& DataManager::GetInstance() {
  DataManager*& instance = Instance();
  if (!instance) instance = new DataManager;  // kept until the process ends
  return *instance;
}

// References from an earlier GetInstance are invalid afterwards; the next call builds a new object
// and loads the file again.
void DataManager::ResetForTesting() {
  delete Instance();
  Instance() = nullptr;
  SetupCancelled() = false;
}

// The file's path is built from the two names, so they must be initialized, and thus declared,
// before file_.
DataManager::DataManager()
    : user_name_(kvrlaclient::UserName()),
      computer_name_(kvrlaclient::ComputerName()),
      file_(ProgramFolder() + user_name_ + computer_name_ + ".krc", kExpectedVersion) {
  secret_ = GetSecretData(user_name_ + computer_name_);
  // The secret is set before the file is first validated or read.
  file_.SetSecret(secret_);
  Logger::Instance().Debug("DataManager - Initialized for userName:" + user_name_ + " computerName:" + computer_name_ +
                           ".");
  if (file_.ValidateDataFile() && LoadRemoteConnection()) LoadApplications();
  // A file that could not be opened now is loaded once it can be.
  load_pending_ = file_.IsUnopenable();
}

// More than a query: once the file validates, it also does the load the constructor had to put
// off. The flag is cleared first, so the load is tried once.
bool DataManager::IsInitialized() {
  if (!file_.ValidateDataFile()) return false;
  if (load_pending_) {
    load_pending_ = false;
    if (LoadRemoteConnection()) LoadApplications();
  }
  return true;
}

bool DataManager::CreateDataFile() {
  std::optional<StoredContent> kept;
  if (!file_.CreateDataFile(pending_, &kept)) return false;
  // Returned content means the file holds more than this object knows, so memory is brought in
  // line with it and nothing is left pending.
  if (kept) {
    pending_ = {};
    Reload(std::move(*kept));
  }
  return true;
}

bool DataManager::RecreateDataFile() {
  Logger::Instance().Debug("DataManager - Attempting to recreate datafile.");
  // Only a file that is missing or was read and found damaged is rebuilt or moved aside.
  if (file_.IsUnopenable()) return false;
  // Another process may have written the file since this one last read it: only what this
  // process failed to write goes onto it.
  std::optional<StoredContent> kept;
  if (!file_.RecreateDataFile(server_name_, port_, applications_, pending_, kept)) {
    // Without a configured server, port -1, the failure is returned but not logged.
    if (port_ != -1) Logger::Instance().Error("DataManager - Recreating datafile failed.");
    return false;
  }
  pending_ = {};
  if (kept) Reload(std::move(*kept));
  Logger::Instance().Info("DataManager - Recreated datafile.");
  return true;
}

namespace {

// The key isn't compared, because both records are looked up under the same one.
bool SameRecord(const Application& a, const Application& b) {
  return a.name == b.name && a.exeName == b.exeName && a.developer == b.developer &&
         a.hasCertificate == b.hasCertificate && a.certificateText == b.certificateText &&
         a.credentials.login() == b.credentials.login() && a.credentials.password() == b.credentials.password() &&
         a.accessLevel == b.accessLevel;
}

}  // namespace

// Makes memory match the stored content in three steps: server, removals, then additions and
// changes. Notices go out only for real differences.
void DataManager::Reload(StoredContent stored) {
  load_pending_ = false;
  const bool server_changed = stored.server_name != server_name_ || stored.port != port_;
  server_name_ = std::move(stored.server_name);
  port_ = stored.port;
  if (server_changed) NotifyServer();
  for (auto it = applications_.begin(); it != applications_.end();) {
    if (stored.apps.count(it->first)) {
      ++it;
      continue;
    }
    // This copy keeps the application alive, and its key is marked as deleted before the notice,
    // so whoever holds it can tell.
    const std::shared_ptr<Application> gone = it->second;
    gone->key = kDeletedAppKey;
    Notify(AppDeleted, gone);
    it = applications_.erase(it);
  }
  for (auto& [key, app] : stored.apps) {
    // A new key creates an empty entry here, which the next test recognizes as an addition.
    std::shared_ptr<Application>& held = applications_[key];
    if (!held) {
      held = app;
      Notify(AppAdded, held);
    } else if (!SameRecord(*held, *app)) {
      // The object stays: the console and the dialogs hold it.
      *held = *app;
      Notify(AppModified, held);
    }
  }
}

bool DataManager::LoadRemoteConnection() {
  std::string server_name;
  int port = -1;
  // Reads into locals, so a failed read leaves the current server untouched.
  if (!file_.GetRemoteConnectionInfo(server_name, port)) return false;
  server_name_ = server_name;
  port_ = port;
  return true;
}

bool DataManager::LoadApplications() { return file_.GetApps(applications_); }

// Both outputs are filled even when the answer is false; port -1 means that no server is set.
bool DataManager::GetRemoteConnection(std::string& server_name, int& port) const {
  server_name = server_name_;
  port = port_;
  return port_ != -1;
}

bool DataManager::SetRemoteConnection(const std::string& server_name, int port) {
  server_name_ = server_name;
  port_ = port;
  const bool ok = file_.UpdateRemoteConnectionInfo(server_name, port);
  // A successful write settles any earlier failed one; otherwise the latest values replace those
  // waiting. Memory and the notice follow the new server either way.
  if (ok)
    pending_.server.reset();
  else
    pending_.server.emplace(server_name, port);
  NotifyServer();
  Logger::Instance().Debug("DataManager - SetRemoteConnection remoteMachine:" + server_name +
                           " remotePort:" + std::to_string(port) + ".");
  return ok;
}

// The key is cut just as AddApplication cuts it, so an overlong key still finds its record.
std::shared_ptr<Application> DataManager::FindApplication(std::string_view key) const {
  const auto found = applications_.find(FitKey(key));
  return found == applications_.end() ? nullptr : found->second;
}

void DataManager::NotifyServer() {
  if (!server_notice_) return;
  try {
    server_notice_();
  } catch (...) {
    // The console's failure is not the store's.
  }
}

// Tells a failed write from a record that wasn't found: if the failure count rose from, say, 3 to
// 4 during the call, the write failed whatever the call answered; if it stayed, the answer
// decides.
DataManager::Write DataManager::Outcome(bool answered, std::uint64_t failures_before) const {
  if (file_.WriteFailures() != failures_before) return Write::kFailed;
  return answered ? Write::kReached : Write::kNeither;
}

void DataManager::Remember(const std::string& key, const std::shared_ptr<Application>& app, PendingApp::Kind kind,
                           Write write) {
  // Once a write reached the file, nothing is owed for this key any more.
  if (write == Write::kReached) {
    pending_.apps.erase(key);
    return;
  }
  const auto found = pending_.apps.find(key);
  if (found == pending_.apps.end()) {
    // With nothing waiting, a step that merely found no record isn't stored.
    if (write == Write::kFailed) pending_.apps.emplace(key, PendingApp{kind, app});
    return;
  }
  // A later step of a change not yet written, whether or not its own write failed (a step that
  // found no record of the key reached nothing): an addition stays one through modifications,
  // a deletion makes it a deletion, an addition after a deletion an addition.
  if (kind != PendingApp::kModification) found->second.kind = kind;
  found->second.app = app;
}

void DataManager::Notify(ApplicationChange change, const std::shared_ptr<Application>& app) {
  if (!application_notice_) return;
  try {
    application_notice_(change, app);
  } catch (...) {
    // The console's failure is not the store's.
  }
}

bool DataManager::AddApplication(const std::shared_ptr<Application>& app) {
  if (!app) return false;
  // The key as the file will hold it, so memory and file agree.
  app->key = FitKey(app->key);
  if (applications_.count(app->key)) {
    Logger::Instance().Error("DataManager - AddApplication " + app->key + " failed, duplicate application.");
    return false;
  }
  // Memory is changed before the file, and the call succeeds even if the write fails; the addition
  // then waits in pending_.
  applications_.emplace(app->key, app);
  const std::uint64_t failures = file_.WriteFailures();
  // The file can't be opened only when something is wrong with it.
  Remember(app->key, app, PendingApp::kAddition, file_.AddApp(*app) ? Outcome(true, failures) : Write::kFailed);
  Notify(AppAdded, app);
  Logger::Instance().Debug("DataManager - AddApplication " + app->key + " successful.");
  return true;
}

// Writes twice, first the credentials and then the access level, and remembers each outcome. The
// second write alone decides the result and whether a notice is sent.
bool DataManager::ModifyApplication(const std::shared_ptr<Application>& app, AccessLevel level,
                                    const std::string& login, const std::string& password) {
  if (!app) return false;
  app->credentials.Set(login, password);
  std::uint64_t failures = file_.WriteFailures();
  bool updated = file_.UpdateApp(*app);
  Remember(app->key, app, PendingApp::kModification, Outcome(updated, failures));
  if (!updated) Logger::Instance().Error("DataManager - ModifyApplication " + app->key + " login and password failed.");
  app->accessLevel = level;
  // Counted anew, or a failure of the first write would be taken for one of the second.
  failures = file_.WriteFailures();
  updated = file_.UpdateApp(*app);
  Remember(app->key, app, PendingApp::kModification, Outcome(updated, failures));
  if (!updated) {
    Logger::Instance().Error("DataManager - ModifyApplication " + app->key + " accessLevel failed.");
    return false;
  }
  Notify(AppModified, app);
  Logger::Instance().Debug("DataManager - ModifyApplication " + app->key + " successful.");
  return true;
}

bool DataManager::DeleteApplication(std::string_view key) {
  const std::string fitted = FitKey(key);
  const auto found = applications_.find(fitted);
  if (found == applications_.end()) {
    Logger::Instance().Error("DataManager - DeleteApplication " + fitted + " failed, application not found.");
    return false;
  }
  // Holds the application through the notice and the removal from the map.
  const std::shared_ptr<Application> app = found->second;
  const std::uint64_t failures = file_.WriteFailures();
  const bool deleted = file_.DeleteApp(*app);
  // Gone from memory whatever the file did.
  app->key = kDeletedAppKey;
  Remember(fitted, app, PendingApp::kDeletion, Outcome(deleted, failures));
  Notify(AppDeleted, app);
  applications_.erase(found);
  Logger::Instance().Debug("DataManager - DeleteApplication " + fitted + " successful.");
  return true;
}

// The list is a copy, but its entries are the shared applications themselves, so changes to them
// show in both.
std::vector<std::shared_ptr<Application>> DataManager::Applications() const {
  std::vector<std::shared_ptr<Application>> apps;
  apps.reserve(applications_.size());
  for (const auto& [key, app] : applications_) apps.push_back(app);
  return apps;
}

// Refuses a second lock even from the present owner, so locks don't nest. The pointer serves only
// as an identity and is never followed.
bool DataManager::LockUI(const void* owner) {
  if (!owner || ui_owner_) return false;
  ui_owner_ = owner;
  return true;
}

// Only the owner that took the lock can release it.
bool DataManager::UnlockUI(const void* owner) {
  if (!owner || owner != ui_owner_) return false;
  ui_owner_ = nullptr;
  return true;
}

// The flag is atomic and kept outside the instance, so it can be set and read without creating the
// manager or loading its file.
void DataManager::SetSetupCancelled(bool cancelled) { SetupCancelled() = cancelled; }
bool DataManager::IsSetupCancelled() { return SetupCancelled(); }

}  // namespace kvrlaclient
