// A caller of KVAppClientH that knows only the published interface: activates the class and
// makes one call, printing the result and the out values on one line.
//   caller target                 -> "0x00000000 <server> <port>"
//   caller auth <name> <id> <path> -> "0x00000000 <login> <password>"
//   caller log <level> <t1> <t2> <t3>
// Exit code 0 when the call answered S_OK, 1 otherwise.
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
  std::string out;
  const std::string command = argv[1];
  if (SUCCEEDED(hr) && command == "target" && argc == 2) {
    Bstr server;
    LONG port = -1;
    hr = client->GetRemoteTargetInfo(server.Out(), &port);
    if (SUCCEEDED(hr)) out = " " + server.Utf8() + " " + std::to_string(port);
  } else if (SUCCEEDED(hr) && command == "auth" && argc == 5) {
    Bstr login, password;
    hr = client->GetApplicationAuthenticationInfo(Bstr::FromUtf8(argv[2]), Bstr::FromUtf8(argv[3]),
                                                  Bstr::FromUtf8(argv[4]), login.Out(), password.Out());
    if (SUCCEEDED(hr)) out = " " + login.Utf8() + " " + password.Utf8();
  } else if (SUCCEEDED(hr) && command == "log" && argc == 6) {
    hr = client->LogMessage(std::atoi(argv[2]), Bstr::FromUtf8(argv[3]), Bstr::FromUtf8(argv[4]),
                            Bstr::FromUtf8(argv[5]));
  } else if (SUCCEEDED(hr)) {
    return 2;
  }
  std::printf("0x%08X%s\n", static_cast<unsigned>(hr), out.c_str());
  return hr == S_OK ? 0 : 1;
}
