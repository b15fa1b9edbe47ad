// kvregsvr: registers in-process servers (their DllRegisterServer), or unregisters them.
//
//   kvregsvr [-u] module.so...
//
// The registry is the one the environment names (KVCOM_REGISTRY) or the user's default.
#include <cstdio>
#include <cstring>
#include <string>

#include "com/activation.h"
#include "com/object.h"

KVCOM_DEFINE_MODULE(nullptr)

int main(int argc, char** argv) {
  bool do_register = true;
  int first = 1;
  if (argc > 1 && (std::strcmp(argv[1], "-u") == 0 || std::strcmp(argv[1], "/u") == 0)) {
    do_register = false;
    first = 2;
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: kvregsvr [-u] module.so...\n");
    return 2;
  }
  int failures = 0;
  for (int i = first; i < argc; ++i) {
    char resolved[4096];
    const std::string path = ::realpath(argv[i], resolved) ? resolved : argv[i];
    const HRESULT hr = kvcom::RegisterServerModule(path, do_register);
    if (FAILED(hr)) {
      std::fprintf(stderr, "kvregsvr: %s of %s failed: 0x%08X\n", do_register ? "registration" : "unregistration",
                   path.c_str(), static_cast<unsigned>(hr));
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
