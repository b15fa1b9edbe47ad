// The class KVAppClientH: the remote server's address and the applications' logins for the
// client's callers, and a line in the client's log for them.
#pragma once

#include "com/object.h"
#include "kvrlaclient/app_client.h"
#include "kvrlaclient/client_ui.h"

namespace kvrlaclient {

/// The text of the message box that reports an initialized client.
inline constexpr const char* kAlreadyInitializedText = "Kelvara Remote Ledger Access Client is already initialized.";

/// The initialization check (message 0x04CC): a missing or damaged data file is rebuilt from
/// memory, else the setup runs (or its open window is raised); a client found initialized is
/// reported when `report_initialized` is set. Failures of the store are its own to log.
void InitializationCheck(ClientUi& ui, bool report_initialized);

/// Each live object holds one lock of ProcessServerLocks(). The windows come from
/// GetClientUi(); the store is DataManager::GetInstance().
class CKVAppClientH final : public kvcom::ComObject<CKVAppClientH, IKVAppClientH> {
 public:
  static constexpr bool kAggregatable = true;

  CKVAppClientH();
  ~CKVAppClientH();

  HRESULT GetRemoteTargetInfo(BSTR* serverName, LONG* port) override;
  HRESULT GetApplicationAuthenticationInfo(BSTR appName, BSTR appID, BSTR appPath, BSTR* login,
                                           BSTR* password) override;
  HRESULT LogMessage(LONG level, BSTR text1, BSTR text2, BSTR text3) override;

 private:
  HRESULT RemoteTargetInfo(BSTR* serverName, LONG* port);
  HRESULT AuthenticationInfo(const std::string& name, const std::string& id, const std::string& path, std::string& key,
                             BSTR* login, BSTR* password);
};

/// The class object the program serves: a held server lock (an open connection) counts in
/// ProcessServerLocks(), so the program keeps running while it is held.
class CKVAppClientHFactory final : public kvcom::ComObject<CKVAppClientHFactory, IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
  HRESULT LockServer(BOOL lock) override;
};

}  // namespace kvrlaclient
