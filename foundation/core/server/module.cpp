// The component module KVFC1: its class table (the session manager only), registration,
// version block and type library.
#include "com/activation.h"
#include "com/module.h"
#include "com/server.h"
#include "kvfc1/strings.h"
#include "session_manager.h"
#include "type_library.h"

KVCOM_DEFINE_MODULE(&kvfc1::LibraryStrings())
KVCOM_VERSION_BLOCK(1, 1, 3, 7,
                    "Comments\0Kelvara Foundation Classes\0"
                    "CompanyName\0Orvane\0"
                    "FileDescription\0Kelvara SDK Foundation Classes\0"
                    "FileVersion\0" "1, 1, 3, 7\0"
                    "InternalName\0KVFC1\0"
                    "LegalCopyright\0Copyright (C) Orvane\0"
                    "OriginalFilename\0KVFC1.DLL\0"
                    "ProductName\0KVFC1 Module\0"
                    "ProductVersion\0" "1, 1, 3, 7\0"
                    "OLESelfRegister\0\0");

namespace {

constexpr char kRegistryScript[] = R"(
HKCR
{
  KVFC1.KVSessionManager.1 = s 'KVSessionManager Class'
  {
    CLSID = s '%CLSID%'
  }
  KVFC1.KVSessionManager = s 'KVSessionManager Class'
  {
    CLSID = s '%CLSID%'
    CurVer = s 'KVFC1.KVSessionManager.1'
  }
  NoRemove CLSID
  {
    ForceRemove %CLSID% = s 'KVSessionManager Class'
    {
      ProgID = s 'KVFC1.KVSessionManager.1'
      VersionIndependentProgID = s 'KVFC1.KVSessionManager'
      'Programmable'
      InprocServer32 = s '%MODULE%'
      {
        val ThreadingModel = s 'Apartment'
      }
      'TypeLib' = s '%LIBID%'
    }
  }
}
)";

HRESULT Registration(bool do_register) {
  return kvcom::RegisterServer(reinterpret_cast<const void*>(&Registration), kRegistryScript,
                               {{"CLSID", kvcom::GuidToString(CLSID_KVSessionManager)},
                                {"LIBID", kvcom::GuidToString(kvfc1::LIBID_KVFC1Lib)}},
                               &kvfc1::TypeLibrary(), do_register);
}

}  // namespace

KVCOM_INPROC_SERVER_EXPORTS(kvfc1::CKVSessionManager, CLSID_KVSessionManager, Registration)
KVCOM_EXPORT const kvcom::TypeLibDesc* KvTypeLibrary() { return &kvfc1::TypeLibrary(); }
/// For tests: the module's lock count (live objects and server locks).
KVCOM_EXPORT long KvModuleLockCount() { return kvcom::ThisModule().LockCount(); }
