// A client's whole road through the registry and the request-processor stand-in: the session
// manager created by its ProgID, a session on the demo company, queries answered with typed
// records.
#include <gtest/gtest.h>

#include <set>

#include "com/activation.h"
#include "com/errorinfo.h"
#include "kvfc1/classes.h"
#include "kvxmlrp_testing/standin.h"
#include "session_manager.h"
#include "testing/module_export.h"

namespace {

using kvcom::Bstr;
using kvcom::ComPtr;

// Members are destroyed in reverse order of declaration, so com_ must stay first: COM is then
// initialised before the company and the manager exist and is left only after both are gone.
class EndToEnd : public testing::Test {
 protected:
  // Each step needs the one before it: the ProgID resolves only once the module is registered, and
  // a session begins only on an open connection. A failed ASSERT here skips the test body, but
  // TearDown still runs.
  void SetUp() override {
    ASSERT_TRUE(company_.Ready());
    ASSERT_EQ(kvcom::RegisterServerModule(KVFC1_PATH, true), S_OK);
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"KVFC1.KVSessionManager", &clsid), S_OK);
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(manager_.GetAddressOf())), S_OK);
    ASSERT_EQ(manager_->OpenConnection(Bstr(u"7771"), Bstr(u"Crewhours")), S_OK);
    ASSERT_EQ(manager_->BeginSession(Bstr(u""), omDontCare), S_OK);
  }
  // Undoes SetUp in reverse. The null check covers a SetUp that stopped before the manager was
  // created.
  void TearDown() override {
    if (manager_) {
      EXPECT_EQ(manager_->EndSession(), S_OK);
      EXPECT_EQ(manager_->CloseConnection(), S_OK);
    }
    manager_.Reset();
    // The manager is released first because a live object would keep the count above zero. The
    // test body's own pointers are gone by now, so a count other than 0 means that a reference to
    // some object of the module leaked.
    EXPECT_EQ(kvtest::ModuleExport<long (*)()>(KVFC1_PATH, "KvModuleLockCount")(), 0);
    kvcom::RegisterServerModule(KVFC1_PATH, false);
  }

  // Returns null when the call fails, so callers check the result before using it. EXPECT is used
  // because gtest's ASSERT macros cannot stand in a function that returns a value.
  ComPtr<IMsgSetResponse> Send(IMsgSetRequest* set) {
    ComPtr<IMsgSetResponse> response;
    const HRESULT hr = manager_->DoRequests(set, response.GetAddressOf());
    // The streamed text is evaluated only on a mismatch, so a successful call leaves the thread's
    // error information untouched.
    EXPECT_EQ(hr, S_OK) << kvcom::Bstr(kvcom::TakeErrorDescription()).Utf8();
    return response;
  }

  ComPtr<IMsgSetRequest> NewSet() {
    ComPtr<IMsgSetRequest> set;
    EXPECT_EQ(manager_->CreateMsgSetRequest(1, 0, set.GetAddressOf()), S_OK);
    ComPtr<IAttributesRqSet> attributes;
    set->get_Attributes(attributes.GetAddressOf());
    attributes->put_OnError(roeContinue);
    return set;
  }

  kvcom::ComInit com_;
  kvxmlrp_testing::StandInCompany company_{KVXMLRP_STANDIN_MODULE, KVXMLRP_STANDIN_DEMO};
  ComPtr<IKVSessionManager> manager_;
};

// Both types must be named by the caller, since the argument does not reveal them. The result is
// empty when there is no detail, when the detail is not a List, or when the list has no records,
// so a caller that needs records must check for that.
template <class List, class Record>
std::vector<ComPtr<Record>> Records(IResponse* response) {
  ComPtr<IKVBase> detail;
  EXPECT_EQ(response->get_Detail(detail.GetAddressOf()), S_OK);
  ComPtr<List> list;
  std::vector<ComPtr<Record>> out;
  if (!detail || FAILED(detail.As(&list))) return out;
  LONG count = 0;
  list->Count(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<Record> r;
    EXPECT_EQ(list->GetAt(i, r.GetAddressOf()), S_OK);
    out.push_back(r);
  }
  return out;
}

// The two markers keep an absent element apart from one that is present but whose value cannot be
// read, and both apart from an empty text.
std::string Text(IKVStringType* value) {
  if (!value) return "<none>";
  Bstr text;
  return SUCCEEDED(value->GetValue(text.Out())) ? text.Utf8() : "<unset>";
}

}  // namespace

// Two queries travel in one set, and their responses are read by position: index 0 answers the
// customer query and index 1 the employee query, in the order they were appended.
TEST_F(EndToEnd, CustomerAndEmployeeQueriesGiveTypedRecords) {
  auto set = NewSet();
  ComPtr<ICustomerQuery> customers;
  ASSERT_EQ(set->AppendCustomerQueryRq(customers.GetAddressOf()), S_OK);
  ComPtr<IORCustomerListQuery> choice;
  customers->get_ORCustomerListQuery(choice.GetAddressOf());
  ComPtr<ICustomerListFilter> filter;
  choice->get_CustomerListFilter(filter.GetAddressOf());
  ComPtr<IKVENActiveStatusType> status;
  filter->get_ActiveStatus(status.GetAddressOf());
  ASSERT_EQ(status->SetValue(asAll), S_OK);
  ComPtr<IEmployeeQuery> employees;
  ASSERT_EQ(set->AppendEmployeeQueryRq(employees.GetAddressOf()), S_OK);

  auto response = Send(set.Get());
  ASSERT_TRUE(response);
  ComPtr<IResponseList> list;
  ASSERT_EQ(response->get_ResponseList(list.GetAddressOf()), S_OK);
  LONG count = 0;
  list->Count(&count);
  ASSERT_EQ(count, 2);

  ComPtr<IResponse> first;
  ASSERT_EQ(list->GetAt(0, first.GetAddressOf()), S_OK);
  // Starting at -1 proves that the 0 checked below was written by the call.
  LONG code = -1;
  ASSERT_EQ(first->get_StatusCode(&code), S_OK);
  EXPECT_EQ(code, 0);
  // Only the presence of certain names is checked, so the order and the number of records in the
  // demo company may change freely.
  std::set<std::string> names;
  for (const auto& record : Records<ICustomerRetList, ICustomerRet>(first.Get())) {
    ComPtr<IKVStringType> full_name;
    record->get_FullName(full_name.GetAddressOf());
    names.insert(Text(full_name.Get()));
  }
  EXPECT_TRUE(names.count("Caf\xC3\xA9:Patio")) << "non-ASCII names arrive whole";
  EXPECT_TRUE(names.count("Smith & Sons"));
  EXPECT_TRUE(names.count("Vacation"));

  ComPtr<IResponse> second;
  ASSERT_EQ(list->GetAt(1, second.GetAddressOf()), S_OK);
  const auto people = Records<IEmployeeRetList, IEmployeeRet>(second.Get());
  ASSERT_FALSE(people.empty());
  ComPtr<IKVIDType> id;
  ASSERT_EQ(people[0]->get_ListID(id.GetAddressOf()), S_OK);
  ASSERT_TRUE(id);
  Bstr id_text;
  EXPECT_EQ(id->GetValue(id_text.Out()), S_OK);
  EXPECT_FALSE(id_text.Empty());

  // What reached the processor is exactly the document the set writes.
  Bstr document;
  set->ToXMLString(document.Out());
  const auto journal = company_.Journal();
  bool found = false;
  // The whole text is compared in UTF-8, so writing the set a second time after sending must give
  // the same bytes, requestIDs included.
  for (const auto& r : journal)
    if (r.call == "ProcessRequest" && r.Get("request") == document.Utf8()) found = true;
  EXPECT_TRUE(found);
}

// The failure is injected after SetUp has opened the session, so only DoRequests meets it. Both
// the code and the description must pass through the session manager unchanged.
TEST_F(EndToEnd, AnInjectedProcessorFailureReachesTheClient) {
  company_.InjectFailure("ProcessRequest", "0x80040408", "Kelvara is busy.");
  auto set = NewSet();
  ASSERT_EQ(set->AppendHostQueryRq(), S_OK);
  ComPtr<IMsgSetResponse> response;
  // The literal is too large for a signed 32-bit value and is therefore unsigned; the cast turns
  // it into the negative HRESULT it is compared with.
  EXPECT_EQ(manager_->DoRequests(set.Get(), response.GetAddressOf()), static_cast<HRESULT>(0x80040408));
  EXPECT_EQ(kvcom::TakeErrorDescription(), u"Kelvara is busy.");
  company_.InjectFailure("", "0x80004005", "");
}

// Only the file's own name is looked for, which keeps the test independent of the folder the
// company lies in.
TEST_F(EndToEnd, TheCompanyFileNameComesFromTheProcessor) {
  Bstr name;
  ASSERT_EQ(manager_->GetCurrentCompanyFileName(name.Out()), S_OK);
  EXPECT_NE(name.Utf8().find("company.xml"), std::string::npos) << name.Utf8();
}
