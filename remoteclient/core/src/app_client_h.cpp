#include "kvrlaclient/app_client_h.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "com/bstr.h"
#include "kvrlaclient/cert_verifier.h"
#include "kvrlaclient/data_manager.h"
#include "kvrlaclient/logger.h"
#include "kvrlaclient/server_locks.h"
#include "kvrlaclient/utilities.h"
#include "log_text.h"

namespace kvrlaclient {

namespace {

constexpr const char* kDeniedLine = "CKVAppClientH - Application Denied Access.";
constexpr const char* kBusyLine = "CKVAppClientH - KV Application Client UI Busy.";
constexpr const char* kCancelledLine = "CKVAppClientH - GetRemoteTargetInfo failed because user cancelled setup.";

// The windows a flow needs; a process without them fails the flow.
ClientUi& Ui() {
  ClientUi* ui = GetClientUi();
  if (!ui) throw std::runtime_error("the client has no windows");
  return *ui;
}

kvcom::Bstr NewBstr(const std::string& text) {
  kvcom::Bstr b = kvcom::Bstr::FromUtf8(text);
  if (!b.Get()) throw std::bad_alloc();
  return b;
}

// The caller's program file opens for reading. A folder is no program, and a pipe must not
// hold the call up.
bool OpensForReading(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const bool ok = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
  ::close(fd);
  return ok;
}

// Holds the store's UI lock for one dialog.
class UiLock {
 public:
  UiLock(DataManager& store, const void* owner) : store_(store), owner_(owner), held_(store.LockUI(owner)) {}
  ~UiLock() {
    if (held_) store_.UnlockUI(owner_);
  }
  UiLock(const UiLock&) = delete;
  UiLock& operator=(const UiLock&) = delete;
  bool Held() const { return held_; }

 private:
  DataManager& store_;
  const void* owner_;
  bool held_;
};

// A data file that is there but can't be opened is no missing one: the call fails.
void ThrowIfUnopenable(const DataManager& store) {
  if (store.IsDataFileUnopenable()) throw std::runtime_error("the data file cannot be opened");
}

HRESULT Denied() {
  Logger::Instance().Debug(kDeniedLine);
  return KVAPPCLIENT_E_ACCESS_DENIED;
}

// Asks the user through one modal dialog under the UI lock: busy while another dialog holds
// it; E_FAIL when the dialog throws (`failure_line` and the key are logged) or ends with its
// error result; denied unless `granted` says the user allowed access.
template <class Dialog, class Granted>
HRESULT AskUser(const void* owner, const std::string& failure_line, const std::string& key, Dialog dialog,
                Granted granted) {
  Logger& log = Logger::Instance();
  UiLock lock(DataManager::GetInstance(), owner);
  if (!lock.Held()) {
    log.Debug(kBusyLine);
    return KVAPPCLIENT_E_UI_BUSY;
  }
  DialogOutcome outcome;
  try {
    outcome = dialog();
  } catch (...) {
    log.Error(failure_line + ForLog(key) + ".");
    return E_FAIL;
  }
  if (outcome.result != 0) return E_FAIL;
  return granted(outcome) ? S_OK : Denied();
}

}  // namespace

void InitializationCheck(ClientUi& ui, bool report_initialized) {
  DataManager& store = DataManager::GetInstance();
  if (!store.IsInitialized()) {
    if (store.IsDataFileUnopenable()) return;
    const bool damaged = store.IsDataFileCorrupted();
    if (!store.RecreateDataFile()) {
      // A damaged file that could not be moved aside is left to the user, not to a setup.
      if (store.IsDataFileUnopenable()) return;
      if (ui.SetupWindowOpen())
        ui.RaiseSetupWindow();
      else
        ui.RunSetupDialog(damaged);
      return;
    }
  }
  if (report_initialized) ui.ShowMessage(kAlreadyInitializedText, kClientCaption, MessageIcon::None);
}

CKVAppClientH::CKVAppClientH() { ProcessServerLocks().Lock(); }

CKVAppClientH::~CKVAppClientH() { ProcessServerLocks().Unlock(); }

HRESULT CKVAppClientHFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
  try {
    return CKVAppClientH::CreateForFactory(outer, riid, ppv);
  } catch (...) {
    return kvcom::HResultFromCurrentException();
  }
}

HRESULT CKVAppClientHFactory::LockServer(BOOL lock) {
  if (lock)
    ProcessServerLocks().Lock();
  else
    ProcessServerLocks().Unlock();
  return S_OK;
}

HRESULT CKVAppClientH::GetRemoteTargetInfo(BSTR* serverName, LONG* port) {
  if (!serverName || !port) return E_POINTER;
  *serverName = nullptr;
  try {
    return RemoteTargetInfo(serverName, port);
  } catch (...) {
    // Reported below, where nothing of the failed attempt is still in use.
  }
  try {
    if (ClientUi* ui = GetClientUi())
      ui->ShowMessage("Unable to get Remote Target.", kClientCaption, MessageIcon::Error);
  } catch (...) {
    // The failure is still logged and answered.
  }
  try {
    Logger::Instance().Error("CKVAppClientH - GetRemoteTargetInfo failed.");
  } catch (...) {
    // Nothing may leave the call.
  }
  return E_FAIL;
}

HRESULT CKVAppClientH::RemoteTargetInfo(BSTR* serverName, LONG* port) {
  Logger& log = Logger::Instance();
  DataManager& store = DataManager::GetInstance();
  ClientUi* ui = GetClientUi();
  const bool setup_open = ui && ui->SetupWindowOpen();
  if (!store.IsInitialized()) {
    log.Debug("CKVAppClientH - GetRemoteTargetInfo Client is NOT Initialized.");
    ThrowIfUnopenable(store);
    bool damaged = false;
    bool recreated = false;
    if (setup_open) {
      ui->RaiseSetupWindow();
      log.Debug("CKVAppClientH - GetRemoteTargetInfo brought up running setup window.");
    } else {
      damaged = store.IsDataFileCorrupted();
      recreated = store.RecreateDataFile();
      ThrowIfUnopenable(store);
    }
    if (DataManager::IsSetupCancelled()) {
      log.Info(kCancelledLine);
      return KVAPPCLIENT_E_SETUP_CANCELLED;
    }
    if (!setup_open && !recreated) {
      log.Debug("CKVAppClientH - GetRemoteTargetInfo creates new setup window.");
      Ui().RunSetupDialog(damaged);
      // A damaged file that the setup could not move aside leaves nothing to wait for.
      ThrowIfUnopenable(store);
    }
    // Calls and windows keep running meanwhile; some dialog writes the file or the user
    // cancels the setup.
    while (!store.IsInitialized()) {
      ThrowIfUnopenable(store);
      if (DataManager::IsSetupCancelled()) {
        log.Info(kCancelledLine);
        return KVAPPCLIENT_E_SETUP_CANCELLED;
      }
      Ui().DispatchOneMessage();
      // The running setup could not move a damaged file aside: the next check would read the
      // file as merely damaged again and wait for good.
      ThrowIfUnopenable(store);
    }
  }
  std::string server;
  int remote_port = -1;
  // A valid file whose server the store does not hold is no target to hand out.
  if (!store.GetRemoteConnection(server, remote_port)) throw std::runtime_error("no remote server is known");
  kvcom::Bstr name = NewBstr(server);
  log.Debug("CKVAppClientH - GetRemoteTargetInfo: " + ForLog(server) + " " + std::to_string(remote_port) + ".");
  *serverName = name.Detach();
  *port = remote_port;
  return S_OK;
}

HRESULT CKVAppClientH::GetApplicationAuthenticationInfo(BSTR appName, BSTR appID, BSTR appPath, BSTR* login,
                                                        BSTR* password) {
  if (!login || !password) return E_POINTER;
  *login = nullptr;
  *password = nullptr;
  std::string path;
  std::string key;
  try {
    path = kvcom::BstrToUtf8(appPath);
    return AuthenticationInfo(kvcom::BstrToUtf8(appName), kvcom::BstrToUtf8(appID), path, key, login, password);
  } catch (...) {
    // Reported below.
  }
  try {
    Logger::Instance().Error(
        "CKVAppClientH - Error Getting Authentication Info for: " + ForLog(key.empty() ? path : key) + ".");
  } catch (...) {
    // Nothing may leave the call.
  }
  return E_FAIL;
}

HRESULT CKVAppClientH::AuthenticationInfo(const std::string& name, const std::string& id, const std::string& path,
                                          std::string& key, BSTR* login, BSTR* password) {
  Logger& log = Logger::Instance();
  CertVerifier verifier;
  const int verified = verifier.VerifyFile(path);
  const bool is_signed = verified == 0 || verified == 2;
  const std::string developer = is_signed ? verifier.SimpleSubjectName() : "Unknown";
  const std::string certificate = is_signed ? verifier.SimpleIssuerName() : "";
  if (is_signed) {
    key = path + certificate + verifier.SerialText() + name;
  } else {
    if (!OpensForReading(path)) {
      log.Error("CKVAppClientH - Application Does Not Exist for: " + ForLog(path) + ".");
      return KVAPPCLIENT_E_NO_PROGRAM_FILE;
    }
    key = path + name + id + "0";
  }
  log.Debug("CKVAppClientH - GetApplicationAuthenticationInfo for: " + ForLog(key) + ".");

  DataManager& store = DataManager::GetInstance();
  std::shared_ptr<Application> app = store.FindApplication(key);
  HRESULT hr = S_OK;
  if (!app) {
    app = std::make_shared<Application>(key, name, FileNameOfPath(path), developer, certificate, is_signed);
    // The dialog hands the application to the store when the user allows it.
    hr = AskUser(
        this, "CKVAppClientH - Error Registering Application: ", key,
        [&app] { return Ui().RunRegistrationDialog(app); },
        [&app](const DialogOutcome&) { return app->accessLevel > NoAccess; });
  } else if (app->accessLevel == PromptEachTime) {
    hr = AskUser(
        this, "CKVAppClientH - Error Getting Authentication Info for: ", key,
        [&app] { return Ui().RunAuthorizationDialog(app); },
        [](const DialogOutcome& outcome) { return outcome.level > NoAccess; });
  } else if (app->accessLevel != AlwaysAllow) {
    hr = Denied();
  }
  if (FAILED(hr)) return hr;

  kvcom::Bstr out_login = NewBstr(app->credentials.login());
  kvcom::Bstr out_password = NewBstr(app->credentials.password());
  if (app->accessLevel == PromptEachTime) {
    // A password given for one use stays stored only until it has been handed out.
    try {
      store.ModifyApplication(app, PromptEachTime, app->credentials.login(), "");
    } catch (...) {
      log.Warning("CKVAppClientH - Error Deleting Password for Application: " + ForLog(key) + ".");
    }
  }
  log.Debug("CKVAppClientH - GetApplicationAuthenticationInfo returned.");
  *login = out_login.Detach();
  *password = out_password.Detach();
  return S_OK;
}

HRESULT CKVAppClientH::LogMessage(LONG level, BSTR text1, BSTR text2, BSTR text3) {
  try {
    // Each caller text stays on the line; the separators are the line's own.
    std::string line = ForLog(kvcom::BstrToUtf8(text1));
    if (text2) line += "  " + ForLog(kvcom::BstrToUtf8(text2));
    if (text3) line += "\t" + ForLog(kvcom::BstrToUtf8(text3));
    Logger& log = Logger::Instance();
    switch (level) {
      case 0:
        log.Debug(line);
        break;
      case 1:
        log.Info(line);
        break;
      case 2:
        log.Warning(line);
        break;
      case 3:
        log.Error(line);
        break;
      default:
        break;
    }
  } catch (...) {
    // Writing the log never fails a caller.
  }
  return S_OK;
}

}  // namespace kvrlaclient
