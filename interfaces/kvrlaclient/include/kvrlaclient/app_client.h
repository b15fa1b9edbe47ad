// The remote-access client's class KVAppClientH as its callers see it: the interface
// IKVAppClientH, the identifiers and the results the interface answers.
//
// The class is served by the program KVRLAClient from its own process (a local server):
// callers create it with CoCreateInstance(CLSID_KVAppClientH, nullptr, CLSCTX_LOCAL_SERVER,
// IID_IKVAppClientH, ...) and link the interface's proxy (the kvrlaclient_ps objects).
// Every text is a BSTR; a null BSTR counts as an empty text; returned BSTRs belong to the
// caller.
#pragma once

#include "com/base.h"
#include "com/guid.h"
#include "com/unknown.h"

struct IKVAppClientH : IUnknown {
  /// [out] server name, [out] port.
  virtual HRESULT GetRemoteTargetInfo(BSTR* serverName, LONG* port) = 0;
  /// [in] application name, [in] application identifier, [in] full path of the calling
  /// program, [out] login, [out] password.
  virtual HRESULT GetApplicationAuthenticationInfo(BSTR appName, BSTR appID, BSTR appPath, BSTR* login,
                                                   BSTR* password) = 0;
  /// Level 0 debug, 1 information, 2 warning, 3 error; any other level writes nothing.
  virtual HRESULT LogMessage(LONG level, BSTR text1, BSTR text2, BSTR text3) = 0;
};
KVCOM_INTERFACE(IKVAppClientH, IUnknown, kvcom::ProjectGuid("iid:IKVAppClientH"));

inline constexpr const IID& IID_IKVAppClientH = kvcom::IidOf<IKVAppClientH>();
inline constexpr CLSID CLSID_KVAppClientH = kvcom::ProjectGuid("clsid:KVRemoteClient.KVAppClientH");
inline constexpr GUID APPID_KVRemoteClient = kvcom::ProjectGuid("appid:KVRemoteClient");

inline constexpr char16_t kKVAppClientHProgID[] = u"KVRemoteClient.KVAppClientH.1";
inline constexpr char16_t kKVAppClientHVersionIndependentProgID[] = u"KVRemoteClient.KVAppClientH";

/// Another authorization, registration or properties dialog is open.
inline constexpr HRESULT KVAPPCLIENT_E_UI_BUSY = HResultFromBits(0x80040600);
/// The application is denied access.
inline constexpr HRESULT KVAPPCLIENT_E_ACCESS_DENIED = HResultFromBits(0x80040601);
/// The program file named by the caller does not exist or can't be opened.
inline constexpr HRESULT KVAPPCLIENT_E_NO_PROGRAM_FILE = HResultFromBits(0x80040602);
/// The user cancelled the setup, so no server is known.
inline constexpr HRESULT KVAPPCLIENT_E_SETUP_CANCELLED = HResultFromBits(0x80040604);
