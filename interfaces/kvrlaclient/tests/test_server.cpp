// A tiny local server of KVAppClientH for the tests: started by activation, it serves until
// its lock count has come back to zero after the last connection (or nobody came), then
// revokes its class and ends.
#include <chrono>

#include "com/activation.h"
#include "com/local_server.h"
#include "test_app_client.h"

KVCOM_DEFINE_MODULE(nullptr)

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) kvtest::ServerArguments().emplace_back(argv[i]);
  kvcom::ComInit com;
  auto* factory = kvcom::LocalServerClassFactory<kvtest::TestAppClient>::CreateRaw();
  DWORD cookie = 0;
  const HRESULT hr = CoRegisterClassObject(CLSID_KVAppClientH, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  factory->Release();
  if (FAILED(hr)) return 1;
  bool used = false;
  // Bounded: a server that nobody uses, or that the tests forget, ends by itself.
  kvtest::PumpUntil(
      [&] {
        if (kvcom::ThisModule().LockCount() > 0) used = true;
        return used && kvcom::ThisModule().LockCount() == 0;
      },
      std::chrono::seconds(30));
  CoRevokeClassObject(cookie);
  return used ? 0 : 2;
}
