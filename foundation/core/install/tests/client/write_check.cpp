#include <cstdio>
#include <cstdlib>

#include "kvfc1/client.h"

using kvcom::Bstr;
using kvcom::ComPtr;

void Ok(HRESULT hr) {  // stops at the first failure, with the description of the error information it left
  if (FAILED(hr)) {
    std::printf("failed: 0x%08X %s\n", static_cast<unsigned>(hr),
                kvcom::Utf16ToUtf8(kvcom::TakeErrorDescription()).c_str());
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
// The DATE of a calendar date: days since 30 December 1899 (1 January 1900 is 2.0).
double DateOf(int year, int month, int day) {
  static const int before[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return year * 365 + year / 4 - year / 100 + year / 400 + before[month - 1] + day - (leap && month <= 2) - 693959;
}

int main() {
  kvcom::ComInit com;
  ComPtr<IKVSessionManager> kv;
  Ok(CoCreateInstance(CLSID_KVSessionManager, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(kv.GetAddressOf())));
  Ok(kv->OpenConnection(Bstr(u""), Bstr(u"Kit check")));
  Ok(kv->BeginSession(Bstr(u""), omDontCare));
  ComPtr<IMsgSetRequest> set;
  Ok(kv->CreateMsgSetRequest(1, 1, set.GetAddressOf()));
  Ok(Get(set, &IMsgSetRequest::get_Attributes)->put_OnError(roeStop));
  auto check = Get(set, &IMsgSetRequest::AppendCheckAddRq);  // a check drawn on Checking, paid to a vendor
  Ok(Get(Get(check, &ICheckAdd::get_AccountRef), &IKVBaseRef::get_FullName)->SetValue(Bstr(u"Checking")));
  Ok(Get(Get(check, &ICheckAdd::get_PayeeEntityRef), &IKVBaseRef::get_FullName)->SetValue(Bstr(u"Hill & Dale Paving")));
  ComPtr<IExpenseLineAdd> line;  // Append hands out the new line
  Ok(Get(check, &ICheckAdd::get_ExpenseLineAddList)->Append(line.GetAddressOf()));
  Ok(Get(Get(line, &IExpenseLineAdd::get_AccountRef), &IKVBaseRef::get_FullName)->SetValue(Bstr(u"Job Expenses")));
  Ok(Get(line, &IExpenseLineAdd::get_Amount)->SetValue(45.5));

  VARIANT_BOOL complete = VARIANT_FALSE;  // Verify checks the set as DoRequests will, and sends nothing
  Bstr missing;
  Ok(set->Verify(missing.Out(), &complete));
  if (!complete) std::printf("%s", missing.Utf8().c_str());  // the required TxnDate is not set yet
  Ok(Get(check, &ICheckAdd::get_TxnDate)->SetValue(DateOf(2003, 12, 5)));

  ComPtr<IMsgSetResponse> answer;
  Ok(kv->DoRequests(set.Get(), answer.GetAddressOf()));
  ComPtr<IResponse> response;
  Ok(Get(answer, &IMsgSetResponse::get_ResponseList)->GetAt(0, response.GetAddressOf()));
  LONG status = 0, number = 0;
  Bstr severity, message, id, memo_text;
  Ok(response->get_StatusCode(&status));  // 3140: a name the company does not hold
  Ok(response->get_StatusSeverity(severity.Out()));
  Ok(response->get_StatusMessage(message.Out()));
  std::printf("%d %s: %s\n", static_cast<int>(status), severity.Utf8().c_str(), message.Utf8().c_str());
  if (status != 0) return 1;  // nothing was added, and the response holds no record

  ComPtr<ICheckRet> added;  // the interface beside rtCheckAddRs in kvfc1/request_kinds.h
  Ok(Get(response, &IResponse::get_Detail).As(&added));
  double amount = 0;
  Ok(Get(added, &ICheckRet::get_TxnID)->GetValue(id.Out()));
  Ok(Get(added, &ICheckRet::get_TxnNumber)->GetValue(&number));
  Ok(Get(added, &ICheckRet::get_Amount)->GetValue(&amount));  // the sum of its lines
  std::printf("check %d of %.2f, TxnID %s\n", static_cast<int>(number), amount, id.Utf8().c_str());
  auto memo = Get(added, &ICheckRet::get_Memo);  // optional: null, since the check was given none
  if (memo) Ok(memo->GetValue(memo_text.Out()));
  std::printf("memo: %s\n", memo ? memo_text.Utf8().c_str() : "(none)");
  Ok(kv->EndSession());
  Ok(kv->CloseConnection());
}
