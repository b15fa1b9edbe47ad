#include <cstdio>
#include <cstdlib>

#include "kvfc1/client.h"

using kvcom::Bstr;
using kvcom::ComPtr;

void Ok(HRESULT hr) {  // every call answers an HRESULT; this session stops at the first failure
  if (FAILED(hr)) {
    std::printf("failed: 0x%08X\n", static_cast<unsigned>(hr));
    std::exit(1);
  }
}
// The object that a getter or an Append method hands out. A getter of a returned record answers
// S_OK and null for an element the record does not hold: Get hands that null on.
template <class P, class C>
ComPtr<C> Get(const ComPtr<P>& parent, HRESULT (P::*getter)(C**)) {
  ComPtr<C> child;
  Ok((parent.Get()->*getter)(child.GetAddressOf()));
  return child;
}

int main() {
  kvcom::ComInit com;  // the component layer, for this thread
  ComPtr<IKVSessionManager> kv;
  Ok(CoCreateInstance(CLSID_KVSessionManager, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(kv.GetAddressOf())));
  Ok(kv->OpenConnection(Bstr(u""), Bstr(u"Kit session")));  // application id (may be empty), application name
  Ok(kv->BeginSession(Bstr(u""), omDontCare));              // "": the company file that is open
  ComPtr<IMsgSetRequest> set;
  Ok(kv->CreateMsgSetRequest(1, 1, set.GetAddressOf()));                    // kvXML version 1.1: major, minor
  Ok(Get(set, &IMsgSetRequest::get_Attributes)->put_OnError(roeContinue));  // without it DoRequests fails: 0x80040307
  for (const char16_t* name : {u"Adams:Kitchen", u"Nobody"}) {              // two queries
    auto choice = Get(Get(set, &IMsgSetRequest::AppendCustomerQueryRq), &ICustomerQuery::get_ORCustomerListQuery);
    Ok(Get(choice, &IORCustomerListQuery::get_FullNameList)->Add(Bstr(name)));  // getting a branch selects it
  }
  ComPtr<IMsgSetResponse> answer;
  Ok(kv->DoRequests(set.Get(), answer.GetAddressOf()));
  auto responses = Get(answer, &IMsgSetResponse::get_ResponseList);
  LONG count = 0, status = 0, found = 0;
  Ok(responses->Count(&count));
  for (LONG i = 0; i < count; ++i) {  // GetAt(i): the response to the i-th request
    ComPtr<IResponse> response;
    Bstr severity, message, full_name;
    Ok(responses->GetAt(i, response.GetAddressOf()));
    Ok(response->get_StatusCode(&status));  // 0: done, 1: nothing found, others: see the message
    Ok(response->get_StatusSeverity(severity.Out()));
    Ok(response->get_StatusMessage(message.Out()));
    std::printf("%d %s: %s\n", static_cast<int>(status), severity.Utf8().c_str(), message.Utf8().c_str());
    ComPtr<ICustomerRetList> records;  // the interface beside rtCustomerQueryRs in kvfc1/request_kinds.h
    if (auto detail = Get(response, &IResponse::get_Detail)) Ok(detail.As(&records));  // null without records
    for (LONG k = 0; records && SUCCEEDED(records->Count(&found)) && k < found; ++k) {
      ComPtr<ICustomerRet> record;
      Ok(records->GetAt(k, record.GetAddressOf()));
      Ok(Get(record, &ICustomerRet::get_FullName)->GetValue(full_name.Out()));
      std::printf("  %s\n", full_name.Utf8().c_str());
    }
  }
  Ok(kv->EndSession());  // both also happen when the last reference to kv goes
  Ok(kv->CloseConnection());
}
