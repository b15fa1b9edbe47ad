#include "kvrlaclient/data_manager.h"

#include <atomic>

#include "kvrlaclient/logger.h"
#include "kvrlaclient/utilities.h"

namespace kvrlaclient {

namespace {

constexpr int kExpectedVersion = 1;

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

void DataManager::ResetForTesting() {
  delete Instance();
  Instance() = nullptr;
  SetupCancelled() = false;
}

DataManager::DataManager()
    : user_name_(kvrlaclient::UserName()),
      computer_name_(kvrlaclient::ComputerName()),
      file_(ProgramFolder() + user_name_ + computer_name_ + ".krc", kExpectedVersion) {
  secret_ = GetSecretData(user_name_ + computer_name_);
  file_.SetSecret(secret_);
  Logger::Instance().Debug("DataManager - Initialized for userName:" + user_name_ + " computerName:" + computer_name_ +
                           ".");
  if (file_.ValidateDataFile() && LoadRemoteConnection()) LoadApplications();
  // A file that could not be opened now is loaded once it can be.
  load_pending_ = file_.IsUnopenable();
}

bool DataManager::IsInitialized() {
  if (!file_.ValidateDataFile()) return false;
  if (load_pending_) {
    load_pending_ = false;
    if (LoadRemoteConnection()) LoadApplications();
  }
  return true;
}

bool DataManager::CreateDataFile() { return file_.CreateDataFile(); }

bool DataManager::RecreateDataFile() {
  Logger::Instance().Debug("DataManager - Attempting to recreate datafile.");
  // Only a file that is missing or was read and found damaged is rebuilt or deleted.
  if (file_.IsUnopenable()) return false;
  if (port_ == -1) {
    // Nothing to rebuild from: decided under the file's lock, where another process may have
    // made the file valid meanwhile.
    return file_.LoadOrMoveAside([this] {
      if (LoadRemoteConnection()) LoadApplications();
    });
  }
  const bool ok = file_.RecreateDataFile(server_name_, port_, applications_) && file_.ValidateDataFile();
  if (!ok) {
    Logger::Instance().Error("DataManager - Recreating datafile failed.");
    return false;
  }
  Logger::Instance().Info("DataManager - Recreated datafile.");
  return true;
}

bool DataManager::LoadRemoteConnection() {
  std::string server_name;
  int port = -1;
  if (!file_.GetRemoteConnectionInfo(server_name, port)) return false;
  server_name_ = server_name;
  port_ = port;
  return true;
}

bool DataManager::LoadApplications() { return file_.GetApps(applications_); }

bool DataManager::GetRemoteConnection(std::string& server_name, int& port) const {
  server_name = server_name_;
  port = port_;
  return port_ != -1;
}

bool DataManager::SetRemoteConnection(const std::string& server_name, int port) {
  server_name_ = server_name;
  port_ = port;
  const bool ok = file_.UpdateRemoteConnectionInfo(server_name, port);
  if (server_notice_) {
    try {
      server_notice_();
    } catch (...) {
      // The console's failure is not the store's.
    }
  }
  Logger::Instance().Debug("DataManager - SetRemoteConnection remoteMachine:" + server_name +
                           " remotePort:" + std::to_string(port) + ".");
  return ok;
}

std::shared_ptr<Application> DataManager::FindApplication(std::string_view key) const {
  const auto found = applications_.find(FitKey(key));
  return found == applications_.end() ? nullptr : found->second;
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
  applications_.emplace(app->key, app);
  file_.AddApp(*app);
  Notify(AppAdded, app);
  Logger::Instance().Debug("DataManager - AddApplication " + app->key + " successful.");
  return true;
}

bool DataManager::ModifyApplication(const std::shared_ptr<Application>& app, AccessLevel level,
                                    const std::string& login, const std::string& password) {
  if (!app) return false;
  app->credentials.Set(login, password);
  if (!file_.UpdateApp(*app))
    Logger::Instance().Error("DataManager - ModifyApplication " + app->key + " login and password failed.");
  app->accessLevel = level;
  if (!file_.UpdateApp(*app)) {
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
  const std::shared_ptr<Application> app = found->second;
  file_.DeleteApp(*app);
  Notify(AppDeleted, app);
  applications_.erase(found);
  Logger::Instance().Debug("DataManager - DeleteApplication " + fitted + " successful.");
  return true;
}

std::vector<std::shared_ptr<Application>> DataManager::Applications() const {
  std::vector<std::shared_ptr<Application>> apps;
  apps.reserve(applications_.size());
  for (const auto& [key, app] : applications_) apps.push_back(app);
  return apps;
}

bool DataManager::LockUI(const void* owner) {
  if (!owner || ui_owner_) return false;
  ui_owner_ = owner;
  return true;
}

bool DataManager::UnlockUI(const void* owner) {
  if (!owner || owner != ui_owner_) return false;
  ui_owner_ = nullptr;
  return true;
}

void DataManager::SetSetupCancelled(bool cancelled) { SetupCancelled() = cancelled; }
bool DataManager::IsSetupCancelled() { return SetupCancelled(); }

}  // namespace kvrlaclient
