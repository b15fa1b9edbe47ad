// A caller of KVAppClientH that knows only the published interface: activates the class once
// and makes the calls named on its command line one after another on that object, printing
// each result and its out values on a line of its own.
//   caller target                 -> "0x00000000 <server> <port>"
//   caller auth <name> <id> <path> -> "0x00000000 <login> <password>"
//   caller log <level> <t1> <t2> <t3>
// Exit code 0 when every call answered S_OK, 1 otherwise.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "com/activation.h"
#include "com/bstr.h"
#include "com/object.h"
#include "kvrlaclient/app_client.h"

KVCOM_DEFINE_MODULE(nullptr)

int main(int argc, char** argv) {
  using kvcom::Bstr;
  if (argc < 2) return 2;
  kvcom::ComInit com;
  kvcom::ComPtr<IKVAppClientH> client;
  HRESULT hr = CoCreateInstance(CLSID_KVAppClientH, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(client.GetAddressOf()));
  if (FAILED(hr)) {
    std::printf("0x%08X\n", static_cast<unsigned>(hr));
    return 1;
  }
  bool all_ok = true;
  for (int i = 1; i < argc;) {
    const std::string command = argv[i];
    std::string out;
    if (command == "target") {
      Bstr server;
      LONG port = -1;
      hr = client->GetRemoteTargetInfo(server.Out(), &port);
      if (SUCCEEDED(hr)) out = " " + server.Utf8() + " " + std::to_string(port);
      i += 1;
    } else if (command == "auth" && i + 3 < argc) {
      Bstr login, password;
      hr = client->GetApplicationAuthenticationInfo(Bstr::FromUtf8(argv[i + 1]), Bstr::FromUtf8(argv[i + 2]),
                                                    Bstr::FromUtf8(argv[i + 3]), login.Out(), password.Out());
      if (SUCCEEDED(hr)) out = " " + login.Utf8() + " " + password.Utf8();
      i += 4;
    } else if (command == "log" && i + 4 < argc) {
      hr = client->LogMessage(std::atoi(argv[i + 1]), Bstr::FromUtf8(argv[i + 2]), Bstr::FromUtf8(argv[i + 3]),
                              Bstr::FromUtf8(argv[i + 4]));
      i += 5;
    } else {
      return 2;
    }
    std::printf("0x%08X%s\n", static_cast<unsigned>(hr), out.c_str());
    std::fflush(stdout);
    all_ok = all_ok && hr == S_OK;
  }
  return all_ok ? 0 : 1;
}
