/*
 * Writes and removes the registry entries by which a COM server is found. RegisterInprocServer
 * composes a script for one in-process class and hands it to RegisterServer, which adds the
 * module's path as a variable and then handles the script and, if given, the type library.
 * Failures and exceptions come out as SELFREG codes.
 */
#include "com/server.h"

#include <string>

#include "com/module.h"

namespace kvcom {

HRESULT RegisterServer(const void* address, std::string_view script, ScriptVariables variables, const TypeLibDesc* lib,
                       bool do_register) noexcept {
  try {
    const std::string module = ModulePathOfAddress(address);
    if (module.empty()) return SELFREG_E_CLASS;
    // Set in the by-value copy, replacing any MODULE entry of the caller's.
    variables["MODULE"] = module;
    if (!do_register) {
      // Both removals are tried even if one fails; when both do, the script's failure is the one
      // reported.
      const HRESULT lib_hr = lib ? UnregisterTypeLibrary(*lib) : S_OK;
      const HRESULT script_hr = RunRegistryScript(script, variables, false);
      return FAILED(script_hr) ? SELFREG_E_CLASS : FAILED(lib_hr) ? SELFREG_E_TYPELIB : S_OK;
    }
    if (FAILED(RunRegistryScript(script, variables, true))) return SELFREG_E_CLASS;
    if (lib && FAILED(RegisterTypeLibrary(*lib, module))) return SELFREG_E_TYPELIB;
    return S_OK;
  } catch (...) {
    return SELFREG_E_CLASS;
  }
}

HRESULT RegisterInprocServer(const void* address, std::string_view prog_id, std::string_view description,
                             REFCLSID clsid, const TypeLibDesc& lib, bool do_register) noexcept {
  try {
    const std::string id(prog_id);
    const std::string text = "s '" + std::string(description) + "'";
    // ForceRemove covers only this class's own subtree, while the shared CLSID key is NoRemove and
    // outlives it. Id and description are pasted in as they are, so a quote or percent sign in the
    // description must arrive doubled. "A.B" yields the keys A.B.1 and A.B.
    const std::string script = "HKCR\n{\n"
                               "  " + id + ".1 = " + text + "\n  {\n    CLSID = s '%CLSID%'\n  }\n"
                               "  " + id + " = " + text + "\n  {\n    CLSID = s '%CLSID%'\n"
                               "    CurVer = s '" + id + ".1'\n  }\n"
                               "  NoRemove CLSID\n  {\n"
                               "    ForceRemove %CLSID% = " + text + "\n    {\n"
                               "      ProgID = s '" + id + ".1'\n"
                               "      VersionIndependentProgID = s '" + id + "'\n"
                               "      Programmable\n"
                               "      InprocServer32 = s '%MODULE%'\n"
                               "      {\n        val ThreadingModel = s 'Apartment'\n      }\n"
                               "      TypeLib = s '%LIBID%'\n"
                               "    }\n  }\n}\n";
    return RegisterServer(address, script, {{"CLSID", GuidToString(clsid)}, {"LIBID", GuidToString(lib.libid)}}, &lib,
                          do_register);
  } catch (...) {
    return SELFREG_E_CLASS;
  }
}

}  // namespace kvcom
