// Activation: initialisation per thread, creating objects by class identifier or ProgID, the
// server entry points, and type-library registration.
//
// CoCreateInstance reads HKCR\CLSID\{clsid}\InprocServer32, loads that module (kept loaded
// for the life of the process) and asks its exported DllGetClassObject for the class object.
// With CLSCTX_LOCAL_SERVER, a class registered under LocalServer32 instead is reached in its
// own process (see com/local_server.h).
#pragma once

#include <string>
#include <string_view>

#include "com/base.h"
#include "com/dispatch.h"
#include "com/guid.h"
#include "com/unknown.h"

enum CLSCTX : DWORD {
  CLSCTX_INPROC_SERVER = 0x1,
  CLSCTX_INPROC_HANDLER = 0x2,
  CLSCTX_LOCAL_SERVER = 0x4,
  CLSCTX_REMOTE_SERVER = 0x10,
  CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
  CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
  CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
};

inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD COINIT_MULTITHREADED = 0x0;

/// S_OK for the first call on a thread, S_FALSE for a nested one; RPC_E_CHANGED_MODE when
/// the thread was initialised in the other model. Each successful call needs a CoUninitialize.
KVCOM_API HRESULT CoInitializeEx(void* reserved, DWORD model);
KVCOM_API HRESULT CoInitialize(void* reserved);
KVCOM_API void CoUninitialize();

KVCOM_API HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsctx, void* reserved, REFIID riid, void** ppv);
/// REGDB_E_CLASSNOTREG when the class is not registered for any context asked for;
/// CO_E_NOTINITIALIZED on a thread without CoInitialize.
KVCOM_API HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsctx, REFIID riid, void** ppv);
/// Puts a created object into its running state; objects of this system run once created.
KVCOM_API HRESULT OleRun(IUnknown* object);

/// Task memory (ProgIDFromCLSID hands out its text in it).
KVCOM_API void* CoTaskMemAlloc(std::size_t bytes);
KVCOM_API void CoTaskMemFree(void* p);

KVCOM_API HRESULT CLSIDFromProgID(LPCOLESTR progid, CLSID* clsid);
/// The ProgID registered for `clsid`, in task memory; REGDB_E_CLASSNOTREG when none.
KVCOM_API HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progid);

/// The exports of an in-process server.
using DllGetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();

namespace kvcom {

/// Loads the module at `path` (or finds it loaded) and calls one of its exported functions.
KVCOM_API HRESULT CallModuleExport(const std::string& path, const char* symbol, HRESULT (*call)(void* fn, void* ctx),
                                   void* ctx);
/// DllRegisterServer / DllUnregisterServer of the module at `path`.
KVCOM_API HRESULT RegisterServerModule(const std::string& path, bool do_register);

/// Type-library registration: HKCR\TypeLib\{libid}\<major.minor> with the help string,
/// "0\linux" = the module's path, FLAGS and HELPDIR; and HKCR\Interface\{iid} for each
/// interface of the library.
KVCOM_API HRESULT RegisterTypeLibrary(const TypeLibDesc& lib, const std::string& module_path);
KVCOM_API HRESULT UnregisterTypeLibrary(const TypeLibDesc& lib);
/// The library registered for `libid` at a version that satisfies major.minor (same major,
/// minor at least); its tables come from the module's exported "KvTypeLibrary" function.
KVCOM_API HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, const TypeLibDesc** out);

/// Keeps the calling thread initialised for its lifetime (tests, programs).
class ComInit {
 public:
  explicit ComInit(DWORD model = COINIT_APARTMENTTHREADED) : hr_(CoInitializeEx(nullptr, model)) {}
  ~ComInit() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  ComInit(const ComInit&) = delete;
  ComInit& operator=(const ComInit&) = delete;
  HRESULT Result() const { return hr_; }

 private:
  HRESULT hr_;
};

}  // namespace kvcom

/// The exported function by which a module hands out its type library.
using KvTypeLibraryFn = const kvcom::TypeLibDesc* (*)();
