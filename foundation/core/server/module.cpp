// The component module KVFC1: its class table (the session manager only), registration,
// version block and type library.
#include "com/activation.h"
#include "com/module.h"
#include "com/server.h"
#include "kvfc1/strings.h"
#include "kvfc1_version.h"
#include "session_manager.h"
#include "type_library.h"

// The module is defined with the library's string table, and the version block below takes its
// numbers and its version texts from the same set of KVFC1_VERSION macros.
KVCOM_DEFINE_MODULE(&kvfc1::LibraryStrings())
KVCOM_VERSION_BLOCK(KVFC1_VERSION_MAJOR, KVFC1_VERSION_MINOR, KVFC1_VERSION_BUILD, KVFC1_VERSION_RELEASE,
                    "Comments\0Kelvara Foundation Classes\0"
                    "CompanyName\0Orvane\0"
                    "FileDescription\0Kelvara SDK Foundation Classes\0"
                    "FileVersion\0" KVFC1_VERSION_TEXT "\0"
                    "InternalName\0KVFC1\0"
                    "LegalCopyright\0Copyright (C) Orvane\0"
                    "OriginalFilename\0KVFC1.DLL\0"
                    "ProductName\0KVFC1 Module\0"
                    "ProductVersion\0" KVFC1_VERSION_TEXT "\0"
                    "OLESelfRegister\0\0");

namespace {

// Passes its own address as a location inside this module, so it has to stay in the binary being
// registered. The flag goes through unchanged, which lets one routine serve both directions.
HRESULT Registration(bool do_register) {
  return kvcom::RegisterInprocServer(reinterpret_cast<const void*>(&Registration), "KVFC1.KVSessionManager",
                                     "KVSessionManager Class", CLSID_KVSessionManager, kvfc1::TypeLibrary(),
                                     do_register);
}

}  // namespace

// The class identifier here must match the one in Registration; otherwise the registered class is
// not the one served.
KVCOM_INPROC_SERVER_EXPORTS(kvfc1::CKVSessionManager, CLSID_KVSessionManager, Registration)
KVCOM_EXPORT const kvcom::TypeLibDesc* KvTypeLibrary() { return &kvfc1::TypeLibrary(); }
/// For tests: the module's lock count (live objects and server locks).
KVCOM_EXPORT long KvModuleLockCount() { return kvcom::ThisModule().LockCount(); }
