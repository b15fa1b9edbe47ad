#include "com/server.h"

#include "com/module.h"

namespace kvcom {

HRESULT RegisterServer(const void* address, std::string_view script, ScriptVariables variables, const TypeLibDesc* lib,
                       bool do_register) noexcept {
  try {
    const std::string module = ModulePathOfAddress(address);
    if (module.empty()) return SELFREG_E_CLASS;
    variables["MODULE"] = module;
    if (!do_register) {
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

}  // namespace kvcom
