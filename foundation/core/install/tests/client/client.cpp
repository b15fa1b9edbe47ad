// Creates the session manager, appends a customer query with a filter, prints the request
// document and the query's kind: the object, value and enum interfaces all from the kit.
#include <cstdio>

#include "kvfc1/client.h"

int main() {
  kvcom::ComInit com;
  kvcom::ComPtr<IKVSessionManager> manager;
  kvcom::ComPtr<IMsgSetRequest> set;
  kvcom::ComPtr<ICustomerQuery> query;
  kvcom::ComPtr<IORCustomerListQuery> choice;
  kvcom::ComPtr<ICustomerListFilter> filter;
  kvcom::ComPtr<IKVIntType> max_returned;
  kvcom::ComPtr<IKVENActiveStatusType> status;
  kvcom::ComPtr<IObjectType> type;
  kvcom::Bstr text;
  kvcom::Bstr kind;
  if (FAILED(CoCreateInstance(CLSID_KVSessionManager, nullptr, CLSCTX_INPROC_SERVER,
                              IID_PPV_ARGS(manager.GetAddressOf()))) ||
      FAILED(manager->CreateMsgSetRequest(1, 1, set.GetAddressOf())) ||
      FAILED(set->AppendCustomerQueryRq(query.GetAddressOf())) ||
      FAILED(query->get_ORCustomerListQuery(choice.GetAddressOf())) ||
      FAILED(choice->get_CustomerListFilter(filter.GetAddressOf())) ||
      FAILED(filter->get_MaxReturned(max_returned.GetAddressOf())) || FAILED(max_returned->SetValue(5)) ||
      FAILED(filter->get_ActiveStatus(status.GetAddressOf())) || FAILED(status->SetValue(asAll)) ||
      FAILED(set->ToXMLString(text.Out())) || FAILED(query->get_Type(type.GetAddressOf())) ||
      FAILED(type->GetAsString(kind.Out())))
    return 1;
  std::fputs(text.Utf8().c_str(), stdout);
  std::printf("%s\n", kind.Utf8().c_str());
  return 0;
}
