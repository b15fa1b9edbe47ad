// What every in-process server module does the same way: registration from its registry
// script (with the module's own path as %MODULE%) and type library, and the four standard
// exports.
#pragma once

#include <string_view>

#include "com/activation.h"
#include "com/dispatch.h"
#include "com/object.h"
#include "com/rgs.h"

namespace kvcom {

/// DllRegisterServer / DllUnregisterServer of the module that contains `address`: runs
/// `script` with `variables` plus MODULE (the module's full path) and (un)registers `lib`
/// when given. SELFREG_E_CLASS or SELFREG_E_TYPELIB on failure; unregistration goes on past a
/// failing step so that as much as possible is removed. Never throws.
KVCOM_API HRESULT RegisterServer(const void* address, std::string_view script, ScriptVariables variables,
                                 const TypeLibDesc* lib, bool do_register) noexcept;

/// RegisterServer for a module with one creatable class `clsid` described by `lib`: the
/// ProgIDs `<prog_id>.1` and `<prog_id>` (CurVer the first), both with `description`, and the
/// class key (replaced whole) with ProgID, VersionIndependentProgID, Programmable,
/// InprocServer32 (the module, apartment-threaded) and TypeLib. Never throws.
KVCOM_API HRESULT RegisterInprocServer(const void* address, std::string_view prog_id, std::string_view description,
                                       REFCLSID clsid, const TypeLibDesc& lib, bool do_register) noexcept;

}  // namespace kvcom

/// The four standard exports of a server whose one class is `Object` with class identifier
/// `clsid`; `registration` is a function HRESULT(bool do_register) (see RegisterServer).
#define KVCOM_INPROC_SERVER_EXPORTS(Object, clsid, registration)                                 \
  KVCOM_EXPORT HRESULT DllGetClassObject(REFCLSID requested, REFIID riid, void** ppv) {          \
    if (!ppv) return E_POINTER;                                                                  \
    *ppv = nullptr;                                                                              \
    if (requested != (clsid)) return CLASS_E_CLASSNOTAVAILABLE;                                  \
    return ::kvcom::ClassFactory<Object>::NewInstance(riid, ppv);                                \
  }                                                                                              \
  KVCOM_EXPORT HRESULT DllCanUnloadNow() { return ::kvcom::ThisModule().LockCount() == 0 ? S_OK : S_FALSE; } \
  KVCOM_EXPORT HRESULT DllRegisterServer() { return registration(true); }                        \
  KVCOM_EXPORT HRESULT DllUnregisterServer() { return registration(false); }
