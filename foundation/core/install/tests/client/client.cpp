// Creates the session manager, appends a customer query and prints the request document.
#include <cstdio>

#include "com/activation.h"
#include "kvfc1/client.h"

KVCOM_DEFINE_MODULE(nullptr)

int main() {
  kvcom::ComInit com;
  kvcom::ComPtr<IKVSessionManager> manager;
  kvcom::ComPtr<IMsgSetRequest> set;
  kvcom::ComPtr<ICustomerQuery> query;
  kvcom::Bstr text;
  if (FAILED(CoCreateInstance(CLSID_KVSessionManager, nullptr, CLSCTX_INPROC_SERVER,
                              IID_PPV_ARGS(manager.GetAddressOf()))) ||
      FAILED(manager->CreateMsgSetRequest(1, 1, set.GetAddressOf())) ||
      FAILED(set->AppendCustomerQueryRq(query.GetAddressOf())) || FAILED(set->ToXMLString(text.Out())))
    return 1;
  std::fputs(text.Utf8().c_str(), stdout);
  return 0;
}
