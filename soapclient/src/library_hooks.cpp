// Load and unload of the shared library (the process attach and detach of the module).

#include "com/module.h"
#include "module.h"
#include "ssl.h"

namespace {

// Runs when the library is loaded: find its own folder, then make the connection lock.
__attribute__((constructor)) void OnLoad() {
  kvrla::SetModuleFolder(kvcom::ModuleFolderOfAddress(reinterpret_cast<const void*>(&OnLoad)));
  kvrla::CreateConnectionLock();
}

// Runs when the library is unloaded. The TLS client is normally gone already (it is
// released before the TLS library ends); this catches an unload that comes first.
__attribute__((destructor)) void OnUnload() { kvrla::ReleaseSslClient(); }

}  // namespace
