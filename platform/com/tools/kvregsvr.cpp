// kvregsvr: registers in-process servers (their DllRegisterServer), or unregisters them.
//
//   kvregsvr [-u] module.so...
//
// An argument starting with '-' is never a module (a module whose name starts with '-' is named
// "./-name.so"): beside a leading -u it is refused, named, before the usage.
//
// The registry is the one the environment names (KVCOM_REGISTRY) or the user's default.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "com/activation.h"
#include "com/object.h"
#include "com/registry.h"

KVCOM_DEFINE_MODULE(nullptr)

namespace {

void Usage(std::FILE* to) {
  std::fprintf(to,
               "usage: kvregsvr [-u] module.so...\n"
               "Registers each in-process server module (with -u: unregisters it) in the registry file\n"
               "named by KVCOM_REGISTRY, else $XDG_CONFIG_HOME/kvcom/registry or ~/.config/kvcom/registry.\n");
}

// What a failed step's code means here, with the loader's own words when the module did not load.
std::string Meaning(HRESULT hr, bool do_register, const std::string& registry) {
  if (hr == HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)) {
    // The loader's message of the attempt that just failed on this thread.
    const char* reason = ::dlerror();
    return std::string("the module could not be loaded: ") + (reason ? reason : "no reason given");
  }
  if (hr == HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND))
    return std::string("the module exports no ") + (do_register ? "DllRegisterServer" : "DllUnregisterServer") +
           ": it is not an in-process server";
  if (hr == SELFREG_E_CLASS) return "its classes could not be written to the registry file " + registry;
  if (hr == SELFREG_E_TYPELIB) return "its type library could not be written to the registry file " + registry;
  if (hr == REGDB_E_READREGDB) return "the registry file " + registry + " could not be read";
  if (hr == REGDB_E_WRITEREGDB) return "the registry file " + registry + " could not be written";
  if (hr == E_OUTOFMEMORY) return "out of memory";
  if (hr == E_ACCESSDENIED) return "access denied";
  if (hr == E_FAIL || hr == E_UNEXPECTED) return "the module failed without saying why";
  return "a failure code of the module's own";
}

// The registry's content now, or nothing when it cannot be read.
std::optional<std::string> Snapshot() {
  kvcom::registry::Tree tree;
  if (FAILED(kvcom::registry::Read(tree))) return std::nullopt;
  return tree.Serialize();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    Usage(stdout);
    return 0;
  }
  bool do_register = true;
  int first = 1;
  if (argc > 1 && (std::strcmp(argv[1], "-u") == 0 || std::strcmp(argv[1], "/u") == 0)) {
    do_register = false;
    first = 2;
  }
  for (int i = first; i < argc; ++i) {
    if (argv[i][0] != '-') continue;
    const std::string_view option = argv[i];
    if (option == "-u")
      std::fprintf(stderr, "kvregsvr: -u goes once, before the modules\n");
    else if (option == "--help")
      std::fprintf(stderr, "kvregsvr: --help goes alone\n");
    else
      std::fprintf(stderr, "kvregsvr: unknown option %s\n", argv[i]);
    Usage(stderr);
    return 2;
  }
  if (first >= argc) {
    Usage(stderr);
    return 2;
  }
  const std::string registry = kvcom::registry::StorePath();
  int failures = 0;
  for (int i = first; i < argc; ++i) {
    char resolved[4096];
    const std::string path = ::realpath(argv[i], resolved) ? resolved : argv[i];
    // An unregistration that leaves the registry as it was found nothing of the module.
    const std::optional<std::string> before = do_register ? std::nullopt : Snapshot();
    const HRESULT hr = kvcom::RegisterServerModule(path, do_register);
    if (FAILED(hr)) {
      std::fprintf(stderr, "kvregsvr: %s of %s failed: 0x%08X: %s\n", do_register ? "registration" : "unregistration",
                   path.c_str(), static_cast<unsigned>(hr), Meaning(hr, do_register, registry).c_str());
      ++failures;
    } else if (before && before == Snapshot()) {
      std::printf("kvregsvr: nothing of %s was registered in the registry file %s\n", path.c_str(), registry.c_str());
    } else {
      std::printf("kvregsvr: %s %s %s the registry file %s\n", do_register ? "registered" : "unregistered",
                  path.c_str(), do_register ? "in" : "from", registry.c_str());
    }
  }
  return failures == 0 ? 0 : 1;
}
