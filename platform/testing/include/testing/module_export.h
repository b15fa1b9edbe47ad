// Test support: an exported function of a module, loading the module when needed.
#pragma once

#include "com/activation.h"

namespace kvtest {

/// The function `name` exported by the module at `path`, or null.
template <class Fn>
Fn ModuleExport(const char* path, const char* name) {
  void* found = nullptr;
  kvcom::CallModuleExport(
      path, name,
      [](void* fn, void* ctx) {
        *static_cast<void**>(ctx) = fn;
        return S_OK;
      },
      &found);
  return reinterpret_cast<Fn>(found);
}

}  // namespace kvtest
