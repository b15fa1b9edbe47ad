// Arbitrary bytes as a registry script, registered and then unregistered in a private
// store: a malformed script is refused before the store changes, and whatever registers
// also unregisters and leaves a store that reads back.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "com/registry.h"
#include "com/rgs.h"
#include "testing/fuzz_folder.h"

namespace {

const std::string& Store() {
  static const std::string path = [] {
    std::string store = kvtest::FuzzFolder() + "/registry";
    ::setenv("KVCOM_REGISTRY", store.c_str(), 1);
    return store;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ::unlink(Store().c_str());
  const std::string_view script(reinterpret_cast<const char*>(data), size);
  const kvcom::ScriptVariables variables{{"CLSID", "{11111111-2222-3333-4444-555555555555}"},
                                         {"MODULE", "/opt/it's here/thing.so"}};
  std::string error;
  const HRESULT registered = kvcom::RunRegistryScript(script, variables, true, &error);
  if (registered == E_INVALIDARG) {
    // A refused script says why and writes nothing.
    if (error.empty() || ::access(Store().c_str(), F_OK) == 0) std::abort();
    return 0;
  }
  if (FAILED(registered)) return 0;  // the store itself could not be written
  kvcom::registry::Tree tree;
  if (FAILED(kvcom::registry::Read(tree))) std::abort();
  if (FAILED(kvcom::RunRegistryScript(script, variables, false))) std::abort();
  if (FAILED(kvcom::registry::Read(tree))) std::abort();
  return 0;
}
