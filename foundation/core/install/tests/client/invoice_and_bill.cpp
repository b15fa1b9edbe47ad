// Adds an invoice and a bill to the open company through the request processor, then reads
// both back by their transaction identifiers and prints what came back. Every failure is
// printed with the step and the error information that came with it.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kvfc1/client.h"

namespace {

using kvcom::Bstr;
using kvcom::ComPtr;

// The DATE of a calendar date: days since 30 December 1899 (1 January 1900 is 2.0).
double DateOf(int year, int month, int day) {
  // Days of a common year before each month, indexed by month - 1, so month must be 1 to 12;
  // neither month nor day is checked.
  static const int before[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  // year / 4 - year / 100 + year / 400 counts the leap days up to and including this year's, so a
  // January or February date in a leap year takes one off again. The constant moves day 0 to 30
  // December 1899. For 28 November 2003: 731095 + 500 - 20 + 5 + 304 + 28 - 693959 = 37953.
  return year * 365 + year / 4 - year / 100 + year / 400 + before[month - 1] + day - (leap && month <= 2) - 693959;
}

// Ends the program when `hr` failed, naming the step and the error information's description.
void Check(HRESULT hr, const char* step) {
  // Any success code passes, S_FALSE included, so a step that has to tell S_OK from S_FALSE cannot
  // rely on this test.
  if (SUCCEEDED(hr)) return;
  Bstr description;
  ComPtr<IErrorInfo> info;
  // GetErrorInfo gives S_FALSE when the thread holds no error object; the description then stays
  // empty and only the step and code are printed. The call also takes the object off the thread,
  // so it can be read only once.
  if (GetErrorInfo(0, info.GetAddressOf()) == S_OK) info->GetDescription(description.Out());
  std::fprintf(stderr, "%s failed: 0x%08X %s\n", step, static_cast<unsigned>(hr), description.Utf8().c_str());
  // std::exit does not destroy the local objects of the callers, so after a failure no ComPtr in
  // main releases its reference and the closing calls at the end of main are not reached.
  std::exit(1);
}

// The child object that `getter` of `parent` gives.
template <class Parent, class Child>
ComPtr<Child> Get(Parent* parent, HRESULT (Parent::*getter)(Child**), const char* step) {
  ComPtr<Child> child;
  // Parent is deduced from both the pointer and the getter, so the two must name the same
  // interface or the call does not compile. Only the HRESULT is tested: a getter that succeeds
  // with null has that null returned.
  Check((parent->*getter)(child.GetAddressOf()), step);
  return child;
}

// The text serves as the step name too, so a failure shows which value was refused. The temporary
// Bstr lives until SetValue has returned.
void SetText(IKVStringType* value, const char* text) { Check(value->SetValue(Bstr::FromUtf8(text).Get()), text); }
void SetRef(IKVBaseRef* ref, const char* full_name) {
  // The ComPtr that Get returns is a temporary holding the name object until the end of this
  // statement, which is long enough for SetText to use the raw pointer.
  SetText(Get(ref, &IKVBaseRef::get_FullName, full_name).Get(), full_name);
}
std::string TextOf(IKVStringType* value) {
  Bstr text;
  Check(value->GetValue(text.Out()), "reading a text");
  return text.Utf8();
}
// Same steps as TextOf, but identifiers have an interface of their own, IKVIDType, which TextOf
// does not accept.
std::string IdOf(IKVIDType* value) {
  Bstr text;
  Check(value->GetValue(text.Out()), "reading an identifier");
  return text.Utf8();
}
std::string NameOf(IKVBaseRef* ref) { return TextOf(Get(ref, &IKVBaseRef::get_FullName, "FullName").Get()); }
double AmountOf(IKVAmountType* value) {
  double amount = 0;
  Check(value->GetValue(&amount), "reading an amount");
  return amount;
}

// A message set of kvXML 1.1 that stops at the first request that fails.
ComPtr<IMsgSetRequest> NewMessageSet(IKVSessionManager* manager) {
  ComPtr<IMsgSetRequest> set;
  Check(manager->CreateMsgSetRequest(1, 1, set.GetAddressOf()), "CreateMsgSetRequest");
  Check(Get(set.Get(), &IMsgSetRequest::get_Attributes, "Attributes")->put_OnError(roeStop), "OnError");
  return set;
}

// Appends a query of one kind of transaction for the one with identifier `id`, with its lines.
template <class Query, class Choice>
void QueryById(IMsgSetRequest* set, HRESULT (IMsgSetRequest::*append)(Query**), HRESULT (Query::*choice)(Choice**),
               const std::string& id) {
  // Passing the append method and the choice getter as member pointers lets one body serve
  // invoices and bills. Any Query type used here needs get_IncludeLineItems, and its Choice needs
  // get_TxnIDList.
  ComPtr<Query> query;
  Check((set->*append)(query.GetAddressOf()), "appending a query");
  Check(Get(Get(query.Get(), choice, "the query's choice").Get(), &Choice::get_TxnIDList, "TxnIDList")
            ->Add(Bstr::FromUtf8(id).Get()),
        "TxnIDList");
  Check(Get(query.Get(), &Query::get_IncludeLineItems, "IncludeLineItems")->SetValue(VARIANT_TRUE), "IncludeLineItems");
}

// The detail of the response at `index`, as the interface its kind names (request_kinds.h).
template <class Detail>
ComPtr<Detail> DetailAt(IMsgSetResponse* responses, LONG index) {
  // Responses are matched to requests by position: index 0 answers the first request appended to
  // the set, index 1 the second.
  ComPtr<IResponseList> list = Get(responses, &IMsgSetResponse::get_ResponseList, "ResponseList");
  ComPtr<IResponse> response;
  Check(list->GetAt(index, response.GetAddressOf()), "GetAt");
  // Starts at a value other than 0, so that only a status actually reported as 0 counts as
  // success.
  LONG status = -1;
  Check(response->get_StatusCode(&status), "StatusCode");
  // DoRequests can succeed as a call while a single request in it fails, so each response's own
  // status is tested here before its detail is touched.
  if (status != 0) {
    Bstr message;
    response->get_StatusMessage(message.Out());
    std::fprintf(stderr, "response %d: status %d: %s\n", static_cast<int>(index), static_cast<int>(status),
                 message.Utf8().c_str());
    std::exit(1);
  }
  ComPtr<IKVBase> detail = Get(response.Get(), &IResponse::get_Detail, "Detail");
  ComPtr<Detail> typed;
  // The detail arrives as the general IKVBase; asking for Detail's interface makes a mismatch
  // between the request kind and the template argument end the program here.
  Check(detail->QueryInterface(IID_PPV_ARGS(typed.GetAddressOf())), "QueryInterface of the detail");
  return typed;
}

}  // namespace

int main() {
  // Declared before every ComPtr in main and therefore destroyed after them, so the interfaces are
  // released while the component layer is still up.
  kvcom::ComInit com;
  ComPtr<IKVSessionManager> manager;
  Check(CoCreateInstance(CLSID_KVSessionManager, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(manager.GetAddressOf())),
        "creating the session manager");
  Check(manager->OpenConnection(Bstr(u""), Bstr(u"Kit sample")), "OpenConnection");
  Check(manager->BeginSession(Bstr(u""), omDontCare), "BeginSession");

  // Both additions travel in one set. The invoice is appended first and the bill second, which
  // fixes the indices 0 and 1 used on the responses below.
  ComPtr<IMsgSetRequest> adds = NewMessageSet(manager.Get());
  // An invoice to a job of the demo company: three hours of a service item.
  ComPtr<IInvoiceAdd> invoice;
  Check(adds->AppendInvoiceAddRq(invoice.GetAddressOf()), "AppendInvoiceAddRq");
  SetRef(Get(invoice.Get(), &IInvoiceAdd::get_CustomerRef, "CustomerRef").Get(), "Adams:Kitchen");
  Check(Get(invoice.Get(), &IInvoiceAdd::get_TxnDate, "TxnDate")->SetValue(DateOf(2003, 11, 28)), "invoice date");
  SetText(Get(invoice.Get(), &IInvoiceAdd::get_RefNumber, "RefNumber").Get(), "K-1001");
  ComPtr<IORInvoiceLineAdd> choice;
  // Invoice lines are appended as a choice object, from which the plain line is then taken; the
  // bill's expense list below hands out its line directly.
  Check(Get(invoice.Get(), &IInvoiceAdd::get_ORInvoiceLineAddList, "lines")->Append(choice.GetAddressOf()), "Append");
  ComPtr<IInvoiceLineAdd> line = Get(choice.Get(), &IORInvoiceLineAdd::get_InvoiceLineAdd, "InvoiceLineAdd");
  SetRef(Get(line.Get(), &IInvoiceLineAdd::get_ItemRef, "ItemRef").Get(), "Direct Labor");
  Check(Get(line.Get(), &IInvoiceLineAdd::get_Quantity, "Quantity")->SetValue(3), "Quantity");
  Check(Get(line.Get(), &IInvoiceLineAdd::get_Amount, "Amount")->SetValue(135), "Amount");
  // A bill of a vendor of the demo company, dated 1 December 2003, with one expense line.
  ComPtr<IBillAdd> bill;
  Check(adds->AppendBillAddRq(bill.GetAddressOf()), "AppendBillAddRq");
  SetRef(Get(bill.Get(), &IBillAdd::get_VendorRef, "VendorRef").Get(), "Hill & Dale Paving");
  Check(Get(bill.Get(), &IBillAdd::get_TxnDate, "TxnDate")->SetValue(DateOf(2003, 12, 1)), "bill date");
  SetText(Get(bill.Get(), &IBillAdd::get_RefNumber, "RefNumber").Get(), "HD-77");
  ComPtr<IExpenseLineAdd> expense;
  Check(Get(bill.Get(), &IBillAdd::get_ExpenseLineAddList, "lines")->Append(expense.GetAddressOf()), "Append");
  SetRef(Get(expense.Get(), &IExpenseLineAdd::get_AccountRef, "AccountRef").Get(), "Job Expenses");
  Check(Get(expense.Get(), &IExpenseLineAdd::get_Amount, "Amount")->SetValue(120), "Amount");

  ComPtr<IMsgSetResponse> added;
  Check(manager->DoRequests(adds.Get(), added.GetAddressOf()), "DoRequests (adding)");
  // The detail of an add response is the single record itself, not a list. The identifier is
  // copied into a std::string, so it does not depend on the response objects.
  const std::string invoice_id = IdOf(Get(DetailAt<IInvoiceRet>(added.Get(), 0).Get(), &IInvoiceRet::get_TxnID,
                                          "TxnID").Get());
  const std::string bill_id = IdOf(Get(DetailAt<IBillRet>(added.Get(), 1).Get(), &IBillRet::get_TxnID,
                                       "TxnID").Get());

  // Both read back by their transaction identifiers, with their lines.
  ComPtr<IMsgSetRequest> queries = NewMessageSet(manager.Get());
  // The order of these two calls decides which index each answer has in `found`: invoice 0, bill
  // 1.
  QueryById(queries.Get(), &IMsgSetRequest::AppendInvoiceQueryRq, &IInvoiceQuery::get_ORInvoiceQuery, invoice_id);
  QueryById(queries.Get(), &IMsgSetRequest::AppendBillQueryRq, &IBillQuery::get_ORBillQuery, bill_id);
  ComPtr<IMsgSetResponse> found;
  Check(manager->DoRequests(queries.Get(), found.GetAddressOf()), "DoRequests (reading back)");

  ComPtr<IInvoiceRet> invoice_again;
  // A query's detail is a list of records even when one identifier was asked for, hence the extra
  // GetAt(0) compared with the add responses.
  Check(DetailAt<IInvoiceRetList>(found.Get(), 0)->GetAt(0, invoice_again.GetAddressOf()), "GetAt");
  ComPtr<IORInvoiceLineRet> line_choice;
  Check(Get(invoice_again.Get(), &IInvoiceRet::get_ORInvoiceLineRetList, "lines")->GetAt(0, line_choice.GetAddressOf()),
        "GetAt");
  ComPtr<IInvoiceLineRet> line_again = Get(line_choice.Get(), &IORInvoiceLineRet::get_InvoiceLineRet, "InvoiceLineRet");
  DATE invoice_date = 0;
  Check(Get(invoice_again.Get(), &IInvoiceRet::get_TxnDate, "TxnDate")->GetValue(&invoice_date), "TxnDate");
  // The strings returned by TextOf and NameOf are temporaries that live until printf returns,
  // which keeps their c_str() pointers valid. A date stored as sent prints as day 37953.
  std::printf("invoice %s to %s on day %.0f: %s %.2f\n",
              TextOf(Get(invoice_again.Get(), &IInvoiceRet::get_RefNumber, "RefNumber").Get()).c_str(),
              NameOf(Get(invoice_again.Get(), &IInvoiceRet::get_CustomerRef, "CustomerRef").Get()).c_str(), invoice_date,
              NameOf(Get(line_again.Get(), &IInvoiceLineRet::get_ItemRef, "ItemRef").Get()).c_str(),
              AmountOf(Get(line_again.Get(), &IInvoiceLineRet::get_Amount, "Amount").Get()));

  ComPtr<IBillRet> bill_again;
  Check(DetailAt<IBillRetList>(found.Get(), 1)->GetAt(0, bill_again.GetAddressOf()), "GetAt");
  ComPtr<IExpenseLineRet> expense_again;
  Check(Get(bill_again.Get(), &IBillRet::get_ExpenseLineRetList, "lines")->GetAt(0, expense_again.GetAddressOf()),
        "GetAt");
  DATE bill_date = 0;
  Check(Get(bill_again.Get(), &IBillRet::get_TxnDate, "TxnDate")->GetValue(&bill_date), "TxnDate");
  // Here a bill date stored as sent, 1 December 2003, prints as day 37956, three days after the
  // invoice.
  std::printf("bill %s from %s on day %.0f: %s %.2f, due %.2f\n",
              TextOf(Get(bill_again.Get(), &IBillRet::get_RefNumber, "RefNumber").Get()).c_str(),
              NameOf(Get(bill_again.Get(), &IBillRet::get_VendorRef, "VendorRef").Get()).c_str(), bill_date,
              NameOf(Get(expense_again.Get(), &IExpenseLineRet::get_AccountRef, "AccountRef").Get()).c_str(),
              AmountOf(Get(expense_again.Get(), &IExpenseLineRet::get_Amount, "Amount").Get()),
              AmountOf(Get(bill_again.Get(), &IBillRet::get_AmountDue, "AmountDue").Get()));

  // Closed in the reverse order of opening: the session first, then the connection it runs on.
  Check(manager->EndSession(), "EndSession");
  Check(manager->CloseConnection(), "CloseConnection");
  return 0;
}
