// The component as its callers meet it: created by class identifier through a private
// registry, driven through both interfaces in the time sheet's and the foundation classes'
// order and out of order, answering from a copy of the demo company, journaling every call,
// failing on request, and shared by a second process.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "com/activation.h"
#include "com/bstr.h"
#include "com/errorinfo.h"
#include "com/module.h"
#include "com/registry.h"
#include "com/variant.h"
#include "company.h"
#include "kvxmlrp/journal.h"
#include "kvxmlrp/standin.h"
#include "support.h"
#include "text/utf.h"

// POSIX leaves it to the program to declare this. Spawn hands it to the child, which is how the
// settings variable set in SetUp reaches a second process.
extern char** environ;

namespace {

using kvcom::Bstr;
using kvcom::ComPtr;
using kvxmlrp::Company;
using kvxmlrp::Kind;
using kvxmlrp_test::Attr;
using kvxmlrp_test::FoundationRequest;
using kvxmlrp_test::Names;
using kvxmlrp_test::TimeSheetRequest;
using kvxmlrp_test::XercesComplaint;

// Asks the module itself whether it may be unloaded. S_OK means no live object or lock, and
// becomes 0; any other code becomes 1. The result is therefore a yes or no, not a count of
// objects.
long ModuleLocks() {
  // Starts as a failure so that an export that was never reached reads as "still locked" instead
  // of passing as idle.
  HRESULT result = E_FAIL;
  kvcom::CallModuleExport(
      KVXMLRP_MODULE_PATH, "DllCanUnloadNow",
      [](void* fn, void* ctx) {
        *static_cast<HRESULT*>(ctx) = reinterpret_cast<HRESULT (*)()>(fn)();
        return S_OK;
      },
      &result);
  return result == S_OK ? 0 : 1;
}

// Gives each test its own folder with a company file, a journal and a settings file, so tests can
// add entries and break files without seeing one another's changes. Tests reach the component
// through NewCustom or NewDual and check what it did through Journal and StoredEntries, which read
// the files directly.
class StandIn : public testing::Test {
 protected:
  // The ASSERT lines stop the setup on failure, and the test framework then skips the test body,
  // so no test runs against an unregistered module.
  void SetUp() override {
    ASSERT_EQ(com_.Result(), S_OK);
    // Class creation by identifier looks the module up in the registry, so this must come before
    // any NewCustom or NewDual. TearDown makes the same call with false to take the entries out
    // again.
    ASSERT_EQ(kvcom::RegisterServerModule(KVXMLRP_MODULE_PATH, true), S_OK);
    // SetUp runs for every test, but a function-local static is initialised once per process, so
    // the lock counter is registered a single time however many tests run.
    static const bool watched = [] {
      kvtest::WatchLockCount("kvxmlrp", &ModuleLocks);
      return true;
    }();
    (void)watched;
    // These three names must match the relative names that WriteSettings puts in the settings
    // file; otherwise the tests would inspect other files than the component uses.
    company_ = dir_.File("company.xml");
    journal_ = dir_.File("journal.txt");
    settings_ = dir_.File("settings.ini");
    kvxmlrp_test::WriteText(company_, kvxmlrp_test::ReadText(kvxmlrp_test::DemoCompanyPath()));
    WriteSettings();
    // Must follow the writing of the settings file it points to. The variable belongs to the
    // process environment, so spawned clients inherit it and work on the same company and journal.
    setenv(kKVXMLRPSettingsVariable, settings_.c_str(), 1);
  }
  // Runs after the test body's locals are gone but before the fixture's members are destroyed.
  // Interface pointers must therefore stay local to the test: one kept in a member would still be
  // alive here and fail the lock check.
  void TearDown() override {
    EXPECT_EQ(ModuleLocks(), 0) << "objects of the stand-in were left alive";
    EXPECT_EQ(kvcom::RegisterServerModule(KVXMLRP_MODULE_PATH, false), S_OK);
    unsetenv(kKVXMLRPSettingsVariable);
  }

  // Rewrites the whole settings file. With no arguments it names the normal company and has no
  // [Failure] section, which is also how a test turns an injected failure off. An empty company
  // leaves a bare "File=" line, the case in which BeginSession reports that the settings name
  // none.
  void WriteSettings(const std::string& failure = "", const std::string& company = "company.xml") {
    kvxmlrp_test::WriteText(settings_, "[Company]\nFile=" + company + "\n[Journal]\nFile=journal.txt\n" +
                                           (failure.empty() ? "" : "[Failure]\n" + failure));
  }

  // A failed creation is recorded but does not stop the test, and the returned pointer is then
  // null; callers that cannot go on without the object assert on it.
  ComPtr<IKVRequestProcessor> NewCustom() {
    ComPtr<IKVRequestProcessor> rp;
    EXPECT_EQ(CoCreateInstance(CLSID_KVXMLRP, nullptr, CLSCTX_ALL, IID_PPV_ARGS(rp.GetAddressOf())), S_OK);
    return rp;
  }
  // Asks for the dual interface directly at creation, and only from an in-process server, where
  // NewCustom accepts any context.
  ComPtr<IKVRequestProcessorDual> NewDual() {
    ComPtr<IKVRequestProcessorDual> rp;
    EXPECT_EQ(CoCreateInstance(CLSID_KVXMLRP, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(rp.GetAddressOf())), S_OK);
    return rp;
  }

  // A connection with one session on the open company file.
  template <class I>
  Bstr Begin(I* rp) {
    // The empty file name given to BeginSession selects the company named in the settings. The
    // connection stays open on return, so the caller has to call CloseConnection, and EndSession
    // first if the test cares about it.
    Bstr ticket;
    EXPECT_EQ(rp->OpenConnection(Bstr(u"7771"), Bstr(u"Crewhours")), S_OK);
    EXPECT_EQ(rp->BeginSession(Bstr(u""), 2, ticket.Out()), S_OK);
    return ticket;
  }

  // For requests where the call itself must succeed. A request the component rejects by content
  // still returns S_OK and carries its error as a status in the response, so callers check
  // statusCode themselves. Calls that should fail go to ExpectFailure instead.
  template <class I>
  kvxmlrp_test::Response Process(I* rp, BSTR ticket, const std::string& request) {
    Bstr response;
    // The streamed text is evaluated only when the expectation fails, so the error description is
    // not taken after a successful call.
    EXPECT_EQ(rp->ProcessRequest(ticket, Bstr::FromUtf8(request), response.Out()), S_OK)
        << kvtext::Utf16ToUtf8(kvcom::TakeErrorDescription());
    const std::string text = response.Utf8();
    // An empty complaint means the parser accepted the text; anything else is printed as the
    // reason, before the response is picked apart.
    EXPECT_EQ(XercesComplaint(text), "");
    return kvxmlrp_test::ReadResponse(text);
  }

  // Reads the file anew on each call, so the result includes records other processes have written
  // since and does not change once returned.
  std::vector<kvxmlrp::journal::Record> Journal() const { return kvxmlrp::journal::ReadFile(journal_); }

  // Loads the company file from disk without going through the component, so it counts what was
  // really saved and not what an object may hold in memory.
  std::size_t StoredEntries() const { return Company::Load(company_).Transactions("TimeTrackingRet").size(); }

  // Members are destroyed in reverse order, so COM, declared first, is shut down after all the
  // others are gone.
  kvcom::ComInit com_;
  kvxmlrp_test::TempDir dir_;
  std::string company_, journal_, settings_;
};

// A failing call's code and the description of the error information it left.
void ExpectFailure(HRESULT hr, HRESULT expected, const std::string& description_part) {
  // The call under test has already run as the argument, and its error information belongs to the
  // thread. The description is read straight away, before another COM call could replace it. Only
  // a part of the text has to match.
  EXPECT_EQ(hr, expected) << std::hex << hr;
  const std::string description = kvtext::Utf16ToUtf8(kvcom::TakeErrorDescription());
  EXPECT_NE(description.find(description_part), std::string::npos) << "description: " << description;
}

TEST_F(StandIn, IsRegisteredAndVersionedLikeTheRealComponent) {
  CLSID clsid{};
  // The versioned and the version-independent program identifier must lead to the same class, so
  // clsid is compared after each lookup.
  EXPECT_EQ(CLSIDFromProgID(kKVXMLRPProgID, &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_KVXMLRP);
  EXPECT_EQ(CLSIDFromProgID(kKVXMLRPVersionIndependentProgID, &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_KVXMLRP);
  const std::string key = "HKCR\\CLSID\\" + kvcom::GuidToString(CLSID_KVXMLRP) + "\\InprocServer32";
  // Comparing with an optional keeps a missing registry value apart from one that is present but
  // different; both fail, with different output.
  EXPECT_EQ(kvcom::registry::GetString(key), std::optional<std::string>(KVXMLRP_MODULE_PATH));
  EXPECT_EQ(kvcom::registry::GetString(key, "ThreadingModel"), std::optional<std::string>("Apartment"));

  // The object has to exist before the module lookup below, because GetModuleHandleA finds only
  // modules that are already loaded.
  ComPtr<IKVRequestProcessor> rp = NewCustom();
  ASSERT_TRUE(rp);
  // Callers find the module among the loaded ones by its Windows name and read its version.
  HMODULE module = GetModuleHandleA(kKVXMLRPModuleName);
  ASSERT_NE(module, nullptr);
  char path[1000] = {};
  // The return value is the length of the path, and 0 means failure. The path found this way is
  // what the version strings are then read from.
  ASSERT_GT(GetModuleFileNameA(module, path, sizeof path), 0u);
  EXPECT_EQ(kvcom::ReadVersionString(path, "ProductVersion"), std::optional<std::string>("1.0 Bw1"));
  EXPECT_EQ(kvcom::ReadVersionString(path, "CompanyName"), std::optional<std::string>("Orvane"));

  ComPtr<IKVRequestProcessorDual> dual;
  EXPECT_EQ(rp.As(&dual), S_OK);
  ComPtr<IDispatch> dispatch;
  EXPECT_EQ(rp.As(&dispatch), S_OK);
  ComPtr<ISupportErrorInfo> support;
  ASSERT_EQ(rp.As(&support), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IKVRequestProcessor), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IKVRequestProcessorDual), S_OK);
  // S_FALSE is the regular way to say no here: error information is promised for the component's
  // two own interfaces, not for plain IDispatch.
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);

  ComPtr<IUnknown> aggregated;
  // Passing an outer object asks for aggregation. COM allows that only together with IID_IUnknown,
  // so the request is well formed and the refusal can only be about aggregation itself.
  EXPECT_EQ(CoCreateInstance(CLSID_KVXMLRP, rp.Get(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(aggregated.GetAddressOf())),
            CLASS_E_NOAGGREGATION);
}

TEST_F(StandIn, TimeSheetCycleThroughTheDualInterfaceStoresTheEntry) {
  // Names with non-ASCII letters reach the stand-in as the time sheet passes them: raw UTF-16.
  const std::string request =
      TimeSheetRequest("2003-12-01", "M\xc3\xbcller, Anna", "Caf\xc3\xa9:Patio", "PT7H30M", "Hourly Regular Rate");
  {
    // The inner block releases this object before the file is reloaded below, so the later checks
    // cannot be answered from its memory.
    ComPtr<IKVRequestProcessorDual> rp = NewDual();
    ASSERT_TRUE(rp);
    Bstr ticket, response;
    ASSERT_EQ(rp->OpenConnection(Bstr(u"7771"), Bstr(u"Crewhours")), S_OK);
    ASSERT_EQ(rp->BeginSession(Bstr(u""), 2, ticket.Out()), S_OK);
    EXPECT_FALSE(ticket.Empty());
    ASSERT_EQ(rp->ProcessRequest(ticket, Bstr::FromUtf8(request), response.Out()), S_OK);
    EXPECT_EQ(rp->EndSession(ticket), S_OK);
    EXPECT_EQ(rp->CloseConnection(), S_OK);

    EXPECT_EQ(XercesComplaint(response.Utf8()), "");
    const auto r = kvxmlrp_test::ReadResponse(response.Utf8());
    ASSERT_EQ(r.Responses().size(), 1u);
    EXPECT_EQ(r.At(0).name, "TimeTrackingAddRs");
    EXPECT_EQ(Attr(r.At(0), "statusCode"), "0");
    EXPECT_EQ(Attr(r.At(0), "requestID"), "");

    const auto journal = Journal();
    ASSERT_EQ(journal.size(), 5u);
    const char* calls[] = {"OpenConnection", "BeginSession", "ProcessRequest", "EndSession", "CloseConnection"};
    // Records must appear in call order. The same object value in all five shows they came from
    // one instance, and the pid shows it ran inside this process.
    for (std::size_t i = 0; i < 5; ++i) {
      EXPECT_EQ(journal[i].call, calls[i]);
      EXPECT_EQ(journal[i].Get("result"), "0x00000000");
      EXPECT_EQ(journal[i].Get("object"), journal[0].Get("object"));
      EXPECT_EQ(journal[i].Get("pid"), std::to_string(getpid()));
    }
    EXPECT_EQ(journal[0].Get("appID"), "7771");
    EXPECT_EQ(journal[0].Get("appName"), "Crewhours");
    EXPECT_EQ(journal[1].Get("companyFile"), "");
    EXPECT_EQ(journal[1].Get("openMode"), "2");
    // The ticket handed out here has to reappear in the records of the later calls, which lets a
    // reader of the journal tie a request to its session.
    EXPECT_EQ(journal[1].Get("ticketOut"), ticket.Utf8());
    EXPECT_EQ(journal[2].Get("ticket"), ticket.Utf8());
    EXPECT_EQ(journal[2].Get("request"), request);  // the whole document, line ends and all
    EXPECT_EQ(journal[2].Get("response"), response.Utf8());
    EXPECT_EQ(journal[3].Get("ticket"), ticket.Utf8());
  }
  // There after a reload: in the file, and for a new object in a new session.
  const Company reloaded = Company::Load(company_);
  // The demo company has a known number of time entries, so one addition gives exactly one more.
  // The next line relies on the new entry being stored last.
  ASSERT_EQ(reloaded.Transactions("TimeTrackingRet").size(), kvxmlrp_test::kDemoTimeEntries + 1);
  EXPECT_EQ(reloaded.Transactions("TimeTrackingRet").back()->Value("Duration"), "PT7H30M");
  ComPtr<IKVRequestProcessor> rp = NewCustom();
  Bstr ticket = Begin(rp.Get());
  // The name was stored from raw UTF-16 and is now asked for with a character reference. &#252; is
  // U+00FC, the same letter as the bytes C3 BC in the first request, so the filter must match
  // after decoding.
  const auto r = Process(rp.Get(), ticket,
                         FoundationRequest({"<TimeTrackingQueryRq requestID = \"0\"><TimeTrackingEntityFilter>"
                                            "<FullName>M&#252;ller, Anna</FullName></TimeTrackingEntityFilter>"
                                            "</TimeTrackingQueryRq>"}));
  ASSERT_EQ(r.At(0).children.size(), 1u);
  EXPECT_EQ(kvxmlrp_test::ChildText(*r.At(0).children[0].Child("CustomerRef"), "FullName"), "Caf\xc3\xa9:Patio");
  EXPECT_EQ(rp->EndSession(ticket), S_OK);
  EXPECT_EQ(rp->CloseConnection(), S_OK);
}

TEST_F(StandIn, TheDualInterfaceAnswersLateBoundCallsByName) {
  ComPtr<IKVRequestProcessorDual> rp = NewDual();
  // Does what a scripting caller does: looks the method up by name, then calls it by the number
  // found. Arguments are given in their natural order and turned round inside.
  auto invoke = [&](const char16_t* name, std::vector<kvcom::Variant> args, VARIANT* result) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = 0;
    EXPECT_EQ(rp->GetIDsOfNames(GUID_NULL, names, 1, 0x409, &id), S_OK);
    std::vector<VARIANT> reversed;
    // Invoke expects the last argument first, so {"7771", "Crewhours"} is passed as "Crewhours",
    // "7771". These are plain copies of the VARIANT structures; args still owns the strings, so
    // the copies must not be cleared and must not outlive it.
    for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(*it->Get());
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    return rp->Invoke(id, GUID_NULL, 0x409, DISPATCH_METHOD, &params, result, nullptr,
                      nullptr);
  };
  kvcom::Variant ticket, response;
  EXPECT_EQ(invoke(u"OpenConnection", {kvcom::Variant::Str(u"7771"), kvcom::Variant::Str(u"Crewhours")}, nullptr), S_OK);
  EXPECT_EQ(invoke(u"BeginSession", {kvcom::Variant::Str(u""), kvcom::Variant::I4(2)}, &ticket), S_OK);
  ASSERT_EQ(ticket->vt, VT_BSTR);
  // The name is in lower case on purpose: method names are found whatever their case, as
  // late-bound callers expect.
  EXPECT_EQ(invoke(u"processrequest",
                   {kvcom::Variant::Str(ticket->bstrVal),
                    kvcom::Variant::StrUtf8(FoundationRequest({"<EmployeeQueryRq requestID = \"0\"/>"}))},
                   &response),
            S_OK);
  // Checked before bstrVal is read, because that member of the union is valid only when the type
  // says VT_BSTR.
  ASSERT_EQ(response->vt, VT_BSTR);
  EXPECT_EQ(Names(kvxmlrp_test::ReadResponse(kvcom::BstrToUtf8(response->bstrVal)).At(0), "Name").size(), 6u);
  EXPECT_EQ(invoke(u"EndSession", {kvcom::Variant::Str(ticket->bstrVal)}, nullptr), S_OK);
  EXPECT_EQ(invoke(u"CloseConnection", {}, nullptr), S_OK);
}

TEST_F(StandIn, SessionCallsInTheFoundationClassesOrderAnswerQueries) {
  ComPtr<IKVRequestProcessor> rp = NewCustom();
  ASSERT_EQ(rp->OpenConnection(Bstr(u"7771"), Bstr(u"Crewhours")), S_OK);
  ASSERT_EQ(rp->OpenConnection(Bstr(u"7771"), Bstr(u"Crewhours")), S_OK);  // again: still one connection
  Bstr ticket, second, file;
  // One connection can carry several sessions. Both are opened on the same company with different
  // modes, and each must get a ticket of its own.
  ASSERT_EQ(rp->BeginSession(Bstr(u""), 2, ticket.Out()), S_OK);
  ASSERT_EQ(rp->BeginSession(Bstr(u""), 0, second.Out()), S_OK);
  EXPECT_NE(ticket.View(), second.View());
  ASSERT_EQ(rp->GetCurrentCompanyFileName(ticket, file.Out()), S_OK);
  // The settings give only the relative name "company.xml", yet the component reports the full
  // path in the settings file's folder.
  EXPECT_EQ(file.Utf8(), company_);

  const auto all = Process(rp.Get(), ticket,
                           FoundationRequest({"<CustomerQueryRq requestID = \"0\">",
                                              "<ActiveStatus>All</ActiveStatus>", "</CustomerQueryRq>"}));
  // ActiveStatus All returns all 16 customers of the demo company, while ActiveOnly below returns
  // 14, with Zimmer among those left out. The second request runs on the other ticket to show that
  // both sessions answer.
  EXPECT_EQ(Names(all.At(0)).size(), 16u);
  const auto active = Process(rp.Get(), second,
                              FoundationRequest({"<CustomerQueryRq requestID = \"0\">",
                                                 "<ActiveStatus>ActiveOnly</ActiveStatus>", "</CustomerQueryRq>",
                                                 "<EmployeeQueryRq requestID = \"1\"/>"}));
  // One document held two queries, and the responses come back in the order of the requests:
  // customers at 0, employees at 1.
  ASSERT_EQ(active.Responses().size(), 2u);
  const auto customers = Names(active.At(0));
  EXPECT_EQ(customers.size(), 14u);
  EXPECT_EQ(std::count(customers.begin(), customers.end(), "Zimmer"), 0);
  EXPECT_EQ(Names(active.At(1), "Name"),
            (std::vector<std::string>{"Smith, John", "M\xc3\xbcller, Anna", "O'Neil, Pat", "Jones", "Bob",
                                      "Temp Worker"}));
  EXPECT_EQ(rp->EndSession(ticket), S_OK);
  EXPECT_EQ(rp->EndSession(second), S_OK);
  EXPECT_EQ(rp->CloseConnection(), S_OK);
}

TEST_F(StandIn, QueriesOfEveryKindAnswerFromTheOpenCompanyFile) {
  ComPtr<IKVRequestProcessor> rp = NewCustom();
  ASSERT_EQ(rp->OpenConnection(Bstr(u"7771"), Bstr(u"Crewhours")), S_OK);
  Bstr ticket;
  ASSERT_EQ(rp->BeginSession(Bstr(u""), 2, ticket.Out()), S_OK);
  const auto r = Process(rp.Get(), ticket,
                         FoundationRequest({"<HostQueryRq requestID = \"0\"/>", "<ItemQueryRq requestID = \"1\"/>",
                                            "<EntityQueryRq requestID = \"2\"/>",
                                            "<VendorQueryRq requestID = \"3\"><ActiveStatus>All</ActiveStatus>"
                                            "</VendorQueryRq>"},
                                           "stopOnError"));
  ASSERT_EQ(r.Responses().size(), 4u);
  // Every query is checked for success first, so the counts that follow are not taken from an
  // error response.
  for (const auto& rs : r.Responses()) EXPECT_EQ(Attr(rs, "statusCode"), "0") << rs.name;
  EXPECT_EQ(r.At(0).children.at(0).name, "HostRet");
  EXPECT_EQ(r.At(1).children.size(), 16u);
  EXPECT_EQ(r.At(2).children.size(), 25u);
  EXPECT_EQ(Names(r.At(3), "Name"), (std::vector<std::string>{"Gr\xc3\xbcnwald Nursery", "State Revenue Office",
                                                               "Hill & Dale Paving", "Old Quarry Supply"}));
  EXPECT_EQ(rp->EndSession(ticket), S_OK);
  EXPECT_EQ(rp->CloseConnection(), S_OK);
}

TEST_F(StandIn, CallsOutOfOrderFailWithErrorInformation) {
  const std::string query = FoundationRequest({"<EmployeeQueryRq requestID = \"0\"/>"});
  Bstr out;
  {
    // Nothing works before OpenConnection.
    ComPtr<IKVRequestProcessor> rp = NewCustom();
    ExpectFailure(rp->BeginSession(Bstr(u""), 2, out.Out()), KVXMLRP_E_NOT_CONNECTED, "OpenConnection has not been called");
    // A failed call must leave the output null, since a caller would otherwise free or use a
    // ticket that was never issued.
    EXPECT_EQ(out.Get(), nullptr);
    ExpectFailure(rp->ProcessRequest(Bstr(u"x"), Bstr::FromUtf8(query), out.Out()), KVXMLRP_E_NOT_CONNECTED,
                  "OpenConnection");
    EXPECT_EQ(out.Get(), nullptr);
    ExpectFailure(rp->EndSession(Bstr(u"x")), KVXMLRP_E_NOT_CONNECTED, "OpenConnection");
    ExpectFailure(rp->GetCurrentCompanyFileName(Bstr(u"x"), out.Out()), KVXMLRP_E_NOT_CONNECTED, "OpenConnection");
    ExpectFailure(rp->CloseConnection(), KVXMLRP_E_NOT_CONNECTED, "OpenConnection");
  }
  {
    // Tickets that were never issued here.
    ComPtr<IKVRequestProcessor> rp = NewCustom();
    ComPtr<IKVRequestProcessor> other = NewCustom();
    // A genuine ticket whose own object is still connected. When rp refuses it below, the reason
    // is that tickets count only for the object that issued them.
    Bstr foreign = Begin(other.Get());
    ASSERT_EQ(rp->OpenConnection(Bstr(u"1"), Bstr(u"t")), S_OK);
    ExpectFailure(rp->EndSession(Bstr(u"bogus")), KVXMLRP_E_UNKNOWN_TICKET, "The ticket \"bogus\" was not issued");
    ExpectFailure(rp->ProcessRequest(Bstr(u""), Bstr::FromUtf8(query), out.Out()), KVXMLRP_E_UNKNOWN_TICKET,
                  "was not issued");
    ExpectFailure(rp->ProcessRequest(foreign, Bstr::FromUtf8(query), out.Out()), KVXMLRP_E_UNKNOWN_TICKET,
                  "was not issued");
    // 3 and -1 lie just outside the modes 0, 1 and 2 that the other tests open sessions with. The
    // description repeats the rejected number.
    ExpectFailure(rp->BeginSession(Bstr(u""), 3, out.Out()), E_INVALIDARG, "The open mode 3 is not valid");
    ExpectFailure(rp->BeginSession(Bstr(u""), -1, out.Out()), E_INVALIDARG, "The open mode -1");
    ExpectFailure(rp->BeginSession(Bstr(u""), 2, nullptr), E_POINTER, "null");
    EXPECT_EQ(other->CloseConnection(), S_OK);
    EXPECT_EQ(rp->CloseConnection(), S_OK);
  }
  {
    // Ended sessions stay ended, also after the connection is reopened.
    ComPtr<IKVRequestProcessor> rp = NewCustom();
    Bstr ticket = Begin(rp.Get());
    ASSERT_EQ(rp->EndSession(ticket), S_OK);
    // An ended session gets its own code, distinct from that of a ticket never issued, so the
    // object has to remember the tickets it has ended.
    ExpectFailure(rp->ProcessRequest(ticket, Bstr::FromUtf8(query), out.Out()), KVXMLRP_E_SESSION_ENDED, "has ended");
    ExpectFailure(rp->EndSession(ticket), KVXMLRP_E_SESSION_ENDED, "has ended");
    ExpectFailure(rp->GetCurrentCompanyFileName(ticket, out.Out()), KVXMLRP_E_SESSION_ENDED, "has ended");
    Bstr open_one;
    ASSERT_EQ(rp->BeginSession(Bstr(u""), 2, open_one.Out()), S_OK);
    ASSERT_EQ(rp->CloseConnection(), S_OK);
    // Closing the connection also ends the session left open. While closed, the missing connection
    // is reported first, with a text that differs from the one for never having connected. After
    // reopening, the same ticket is reported as ended and does not come back to life.
    ExpectFailure(rp->ProcessRequest(open_one, Bstr::FromUtf8(query), out.Out()), KVXMLRP_E_NOT_CONNECTED,
                  "connection has been closed");
    ASSERT_EQ(rp->OpenConnection(Bstr(u"1"), Bstr(u"t")), S_OK);
    ExpectFailure(rp->ProcessRequest(open_one, Bstr::FromUtf8(query), out.Out()), KVXMLRP_E_SESSION_ENDED,
                  "has ended");
    EXPECT_EQ(rp->CloseConnection(), S_OK);
  }
  {
    // The dual interface is the same object with the same rules.
    ComPtr<IKVRequestProcessorDual> rp = NewDual();
    ExpectFailure(rp->ProcessRequest(Bstr(u"x"), Bstr::FromUtf8(query), out.Out()), KVXMLRP_E_NOT_CONNECTED,
                  "OpenConnection");
  }
  // Failures are journaled with their code and description.
  const auto journal = Journal();
  // The first record belongs to the first call of the first block, the BeginSession made with no
  // connection, so that is the failure looked up here.
  ASSERT_FALSE(journal.empty());
  EXPECT_EQ(journal[0].call, "BeginSession");
  EXPECT_EQ(journal[0].Get("result"), "0x80041001");
  EXPECT_NE(journal[0].Get("error").find("OpenConnection has not been called"), std::string::npos);
}

TEST_F(StandIn, SessionsOpenTheNamedCompanyFileOrTheOneTheSettingsName) {
  const std::string other = dir_.File("other.xml");
  kvxmlrp_test::WriteText(other, kvxmlrp_test::ReadText(company_));
  ComPtr<IKVRequestProcessor> rp = NewCustom();
  ASSERT_EQ(rp->OpenConnection(Bstr(u"1"), Bstr(u"t")), S_OK);
  Bstr ticket, file;
  // A named file takes precedence over the one in the settings. The entry added below must land in
  // this copy and leave the settings' company at its original count.
  ASSERT_EQ(rp->BeginSession(Bstr::FromUtf8(other), 1, ticket.Out()), S_OK);
  ASSERT_EQ(rp->GetCurrentCompanyFileName(ticket, file.Out()), S_OK);
  EXPECT_EQ(file.Utf8(), other);
  const auto r = Process(rp.Get(), ticket,
                         TimeSheetRequest("2003-12-02", "Jones", "Holiday", "PT8H", "Holiday"));
  EXPECT_EQ(Attr(r.At(0), "statusCode"), "0");
  EXPECT_EQ(Company::Load(other).Transactions("TimeTrackingRet").size(), kvxmlrp_test::kDemoTimeEntries + 1);
  EXPECT_EQ(StoredEntries(), kvxmlrp_test::kDemoTimeEntries);

  Bstr none;
  // A missing file and an unreadable one share an error code and differ in the description. The
  // damaged example is cut off before its closing tag, so it is not well-formed XML.
  ExpectFailure(rp->BeginSession(Bstr::FromUtf8(dir_.File("missing.xml")), 2, none.Out()), KVXMLRP_E_COMPANY_FILE,
                "cannot be opened");
  kvxmlrp_test::WriteText(dir_.File("damaged.xml"), "<KVCompanyFile><Customer/>");
  ExpectFailure(rp->BeginSession(Bstr::FromUtf8(dir_.File("damaged.xml")), 2, none.Out()), KVXMLRP_E_COMPANY_FILE,
                "is damaged");
  WriteSettings("", "");
  // The same object now fails where it would have succeeded a moment ago: the settings are read
  // again for the session and are not kept from creation.
  ExpectFailure(rp->BeginSession(Bstr(u""), 2, none.Out()), KVXMLRP_E_NO_COMPANY, "names none");
  unlink(settings_.c_str());
  // Shared start of three messages; only the ending tells an absent settings file from something
  // that is not a regular file.
  const std::string no_company = "No company file is open: the settings file \"" + settings_ + "\"";
  ExpectFailure(rp->BeginSession(Bstr(u""), 2, none.Out()), KVXMLRP_E_NO_COMPANY, no_company + " does not exist.");
  // Something else at the settings' path is named for what it is, and never waited on.
  ASSERT_EQ(mkfifo(settings_.c_str(), 0600), 0);
  // Opening a FIFO for reading normally blocks until a writer appears, and there is none here. If
  // the component simply opened the path, this call would hang instead of failing.
  ExpectFailure(rp->BeginSession(Bstr(u""), 2, none.Out()), KVXMLRP_E_NO_COMPANY,
                no_company + " is not a regular file.");
  // Asserted because the path must be free before the folder can take its place.
  ASSERT_EQ(unlink(settings_.c_str()), 0);
  ASSERT_EQ(mkdir(settings_.c_str(), 0700), 0);
  ExpectFailure(rp->BeginSession(Bstr(u""), 2, none.Out()), KVXMLRP_E_NO_COMPANY,
                no_company + " is not a regular file.");
  ASSERT_EQ(rmdir(settings_.c_str()), 0);
  // A company file damaged while a session is open fails the requests, not the process.
  kvxmlrp_test::WriteText(other, "not xml");
  // The session opened earlier is still valid and the request list is empty, so the failure can
  // only come from reading the company file again for this request.
  ExpectFailure(rp->ProcessRequest(ticket, Bstr::FromUtf8(FoundationRequest({})), none.Out()), KVXMLRP_E_COMPANY_FILE,
                "is damaged");
  EXPECT_EQ(rp->CloseConnection(), S_OK);
}

TEST_F(StandIn, RequestDocumentsThatCannotBeReadFailTheCall) {
  ComPtr<IKVRequestProcessor> rp = NewCustom();
  Bstr ticket = Begin(rp.Get());
  Bstr out;
  ExpectFailure(rp->ProcessRequest(ticket, Bstr(u"not a document"), out.Out()), KVXMLRP_E_BAD_REQUEST,
                "The request document cannot be read");
  // By COM convention a null BSTR stands for an empty string, so this must be reported as an
  // unreadable document and not crash.
  ExpectFailure(rp->ProcessRequest(ticket, nullptr, out.Out()), KVXMLRP_E_BAD_REQUEST, "cannot be read");
  // Entity b expands to five times ten letters, only 50 characters. The document is refused
  // because it declares entities at all, not because of its size.
  ExpectFailure(rp->ProcessRequest(ticket,
                                   Bstr(u"<!DOCTYPE KVXML [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]>"
                                        u"<KVXML><KVXMLMsgsRq>&b;</KVXMLMsgsRq></KVXML>"),
                                   out.Out()),
                KVXMLRP_E_BAD_REQUEST, "declarations");
  // Well-formed XML with the wrong root element, so it passes the parser and is turned away by the
  // check of the document's form.
  ExpectFailure(rp->ProcessRequest(ticket, Bstr(u"<KVXMLMsgsRq/>"), out.Out()), KVXMLRP_E_BAD_REQUEST,
                "not a kvXML request");
  EXPECT_EQ(out.Get(), nullptr);
  EXPECT_EQ(rp->CloseConnection(), S_OK);
  // Compares the whole content with the untouched demo file, so any change left by a rejected
  // request would show, not just an added entry.
  EXPECT_EQ(Company::Load(company_).Serialize(), Company::Load(kvxmlrp_test::DemoCompanyPath()).Serialize());
}

TEST_F(StandIn, AdditionNamingAnUnknownPayrollItemIsAnsweredWithAnErrorStatus) {
  ComPtr<IKVRequestProcessorDual> rp = NewDual();
  Bstr ticket = Begin(rp.Get());
  const auto r = Process(rp.Get(), ticket,
                         TimeSheetRequest("2003-12-01", "Smith, John", "Adams:Kitchen", "PT2H", "Double Time"));
  // The call succeeds and the error is in the response, since Process insists on S_OK. The count
  // at the end confirms that the refused entry was not stored.
  EXPECT_EQ(Attr(r.At(0), "statusCode"), "3140");
  EXPECT_EQ(Attr(r.At(0), "statusSeverity"), "Error");
  EXPECT_EQ(Attr(r.At(0), "statusMessage"), "TimeTrackingAdd names an unknown payroll item \"Double Time\".");
  EXPECT_EQ(rp->EndSession(ticket), S_OK);
  EXPECT_EQ(rp->CloseConnection(), S_OK);
  EXPECT_EQ(StoredEntries(), kvxmlrp_test::kDemoTimeEntries);
}

TEST_F(StandIn, EachInjectedFailureCarriesItsDescription) {
  const char* operations[] = {"OpenConnection", "BeginSession", "ProcessRequest",
                              "EndSession", "GetCurrentCompanyFileName", "CloseConnection"};
  const std::string query = FoundationRequest({"<EmployeeQueryRq requestID = \"0\"/>"});
  // Runs each of the six operations twice, with and without error information, on a new object
  // each time. The trace text names the case when a check fails.
  for (const bool with_info : {true, false}) {
    for (const char* op : operations) {
      SCOPED_TRACE(std::string(op) + (with_info ? " with error information" : " without error information"));
      ComPtr<IKVRequestProcessor> rp = NewCustom();
      const std::string op_name = op;
      // Bring the object to where the operation would succeed, then turn the failure on.
      Bstr ticket;
      if (op_name != "OpenConnection") {
        ASSERT_EQ(rp->OpenConnection(Bstr(u"7771"), Bstr(u"Crewhours")), S_OK);
      }
      // Only the three operations that take a ticket need a session, so only they open one; for
      // the others ticket stays empty and unused.
      if (op_name != "OpenConnection" && op_name != "BeginSession" && op_name != "CloseConnection") {
        ASSERT_EQ(rp->BeginSession(Bstr(u""), 2, ticket.Out()), S_OK);
      }
      // Written while the object is alive and connected, so the failure takes effect only because
      // the component looks at the settings during the call. The earlier steps had to run before
      // it.
      WriteSettings("Call=" + op_name + "\nHResult=0x80040408\nDescription=Kelvara is busy: " + op_name +
                    "\nErrorInfo=" + (with_info ? "yes" : "no") + "\n");
      // A stale error object must not pass for the injected failure's.
      kvcom::SetThreadError(GUID_NULL, u"", u"stale");
      Bstr out;
      // An operation name that matched none of the lines below would leave this value, which
      // differs from the injected code and fails the test.
      HRESULT hr = E_UNEXPECTED;
      if (op_name == "OpenConnection") hr = rp->OpenConnection(Bstr(u"7771"), Bstr(u"Crewhours"));
      if (op_name == "BeginSession") hr = rp->BeginSession(Bstr(u""), 2, out.Out());
      if (op_name == "ProcessRequest") hr = rp->ProcessRequest(ticket, Bstr::FromUtf8(query), out.Out());
      if (op_name == "EndSession") hr = rp->EndSession(ticket);
      if (op_name == "GetCurrentCompanyFileName") hr = rp->GetCurrentCompanyFileName(ticket, out.Out());
      if (op_name == "CloseConnection") hr = rp->CloseConnection();
      EXPECT_EQ(hr, HResultFromBits(0x80040408));
      EXPECT_EQ(out.Get(), nullptr);
      ComPtr<IErrorInfo> info;
      // Calls GetErrorInfo directly because its result matters: S_OK means an error object was
      // there, S_FALSE that there was none. In the second case S_FALSE also proves that the stale
      // object set above was cleared by the call.
      const HRESULT got = GetErrorInfo(0, info.GetAddressOf());
      if (with_info) {
        ASSERT_EQ(got, S_OK);
        Bstr description, source;
        info->GetDescription(description.Out());
        info->GetSource(source.Out());
        EXPECT_EQ(description.Utf8(), "Kelvara is busy: " + op_name);
        EXPECT_EQ(source.View(), kKVXMLRPProgID);
      } else {
        EXPECT_EQ(got, S_FALSE);
      }
      const auto journal = Journal();
      ASSERT_FALSE(journal.empty());
      // The journal keeps growing over all twelve rounds, so the last record is the one for this
      // call.
      EXPECT_EQ(journal.back().call, op_name);
      EXPECT_EQ(journal.back().Get("injected"), "yes");
      EXPECT_EQ(journal.back().Get("result"), "0x80040408");
      // The failure has to be switched off before the closing call below, so that the cleanup runs
      // under ordinary settings.
      WriteSettings();
      if (op_name != "CloseConnection" && op_name != "OpenConnection") {
        EXPECT_EQ(rp->CloseConnection(), S_OK);
      }
    }
  }
}

TEST_F(StandIn, InjectedCodesThatAreNoFailureFailPlainly) {
  // 0x00000001 is a success code, "zzz" is not a number and the last is empty. Each must turn into
  // E_FAIL, because an injected failure that returned success would go unnoticed. With no
  // description given, the text is built from the call name as spelled in the settings, whose
  // lower case still matches OpenConnection.
  for (const char* code : {"0x00000001", "zzz", ""}) {
    WriteSettings(std::string("Call=openconnection\nHResult=") + code + "\n");
    ComPtr<IKVRequestProcessor> rp = NewCustom();
    ExpectFailure(rp->OpenConnection(Bstr(u"1"), Bstr(u"t")), E_FAIL, "Injected failure of openconnection.");
  }
}

// Runs the helper program as a second process with this process's environment.
pid_t Spawn(const std::vector<std::string>& args) {
  // The pointers borrow the strings in args, which outlive the spawn call. The list must end with
  // a null pointer, as for any program start.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns an error number instead of setting errno, so anything but 0 is a failure.
  // argv[0] is used as the path itself, with no search through PATH.
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// Returns the exit code of a child that ended normally, and -1 if waiting failed or a signal ended
// it, so a crash cannot pass for exit code 0.
int Wait(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(StandIn, SecondProcessesShareTheCompanyAndTheJournal) {
  const pid_t child = Spawn({KVXMLRP_CLIENT_PATH, "1", "Smith, John", "Adams:Patio", "Overtime Hourly Rate"});
  ASSERT_GT(child, 0);
  ASSERT_EQ(Wait(child), 0);
  EXPECT_EQ(StoredEntries(), kvxmlrp_test::kDemoTimeEntries + 1);
  auto journal = Journal();
  // One added entry costs the client five calls, all recorded in this shared journal under the
  // child's pid.
  ASSERT_EQ(journal.size(), 5u);
  for (const auto& rec : journal) EXPECT_EQ(rec.Get("pid"), std::to_string(child));

  // What the other process stored is what this one reads.
  {
    ComPtr<IKVRequestProcessor> rp = NewCustom();
    Bstr ticket = Begin(rp.Get());
    const auto r = Process(rp.Get(), ticket,
                           FoundationRequest({"<TimeTrackingQueryRq requestID = \"0\"><TxnDateRangeFilter>"
                                              "<FromTxnDate>2003-12-01</FromTxnDate></TxnDateRangeFilter>"
                                              "</TimeTrackingQueryRq>"}));
    // The date filter starts at 2003-12-01 and finds a single entry, the one the child added, so
    // its payroll item can be checked directly.
    ASSERT_EQ(r.At(0).children.size(), 1u);
    EXPECT_EQ(kvxmlrp_test::ChildText(*r.At(0).children[0].Child("PayrollItemWageRef"), "FullName"),
              "Overtime Hourly Rate");
    EXPECT_EQ(rp->CloseConnection(), S_OK);
  }

  // Processes adding at the same time lose nothing.
  constexpr int kProcesses = 3, kEach = 6;
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i)
    children.push_back(Spawn({KVXMLRP_CLIENT_PATH, std::to_string(kEach), "Jones", "Baker:Deck", "Hourly Regular Rate"}));
  // All children are started before the first wait, so that their additions can overlap.
  for (pid_t pid : children) {
    ASSERT_GT(pid, 0);
    EXPECT_EQ(Wait(pid), 0);
  }
  const Company c = Company::Load(company_);
  // One entry from the first child plus 3 * 6 = 18 from the group: 19 more than the demo company
  // had.
  ASSERT_EQ(c.Transactions("TimeTrackingRet").size(), kvxmlrp_test::kDemoTimeEntries + 1 + kProcesses * kEach);
  std::vector<std::string> numbers;
  for (const auto* t : c.Transactions("TimeTrackingRet")) numbers.push_back(t->Value("TxnNumber"));
  // std::unique removes only neighbouring duplicates, so the numbers have to be sorted for the
  // check to find any repeat.
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(std::unique(numbers.begin(), numbers.end()), numbers.end()) << "two entries got the same number";
  journal = Journal();
  // 5 records from the first child, 4 from this process and 5 * 3 * 6 = 90 from the group give 99.
  // A record lost or torn by simultaneous writing would change the count.
  EXPECT_EQ(journal.size(), 5u + 4u + 5u * kProcesses * kEach);  // this process: no EndSession
}

TEST_F(StandIn, AnInvoiceAddedByOneObjectIsInTheFileAndFoundByAnother) {
  std::string txn_id;
  {
    ComPtr<IKVRequestProcessor> rp = NewCustom();
    Bstr ticket = Begin(rp.Get());
    const auto r = Process(rp.Get(), ticket,
                           FoundationRequest({"<InvoiceAddRq requestID = \"0\"><InvoiceAdd><CustomerRef><FullName>"
                                              "Caf&#233;:Patio</FullName></CustomerRef><RefNumber>2001</RefNumber>"
                                              "<InvoiceLineAdd><ItemRef><FullName>Mulch</FullName></ItemRef>"
                                              "<Amount>15.00</Amount></InvoiceLineAdd></InvoiceAdd></InvoiceAddRq>"}));
    ASSERT_EQ(Attr(r.At(0), "statusCode"), "0") << Attr(r.At(0), "statusMessage");
    // Kept outside the block so the invoice can be looked up in the file after the object that
    // added it has been released.
    txn_id = kvxmlrp_test::ChildText(r.At(0).children.at(0), "TxnID");
    EXPECT_EQ(rp->CloseConnection(), S_OK);
  }
  const Company reloaded = Company::Load(company_);
  ASSERT_NE(reloaded.FindTransaction(txn_id), nullptr);
  // The new invoice takes the number right after the highest one in the demo company.
  EXPECT_EQ(reloaded.FindTransaction(txn_id)->number, kvxmlrp_test::kDemoLastTxnNumber + 1);

  ComPtr<IKVRequestProcessor> rp = NewCustom();
  Bstr ticket = Begin(rp.Get());
  // Uses a different object and session, and finds the invoice by the RefNumber given when it was
  // added. Line items are requested explicitly because the check below reads one.
  const auto r = Process(rp.Get(), ticket,
                         FoundationRequest({"<InvoiceQueryRq requestID = \"1\"><RefNumber>2001</RefNumber>"
                                            "<IncludeLineItems>1</IncludeLineItems></InvoiceQueryRq>"}));
  ASSERT_EQ(r.At(0).children.size(), 1u);
  const auto& line = *r.At(0).children[0].Child("InvoiceLineRet");
  EXPECT_EQ(kvxmlrp_test::ChildText(*line.Child("ItemRef"), "FullName"), "Mulch");
  EXPECT_EQ(rp->CloseConnection(), S_OK);
}

// A lock file that cannot be opened (here a folder) must not let additions run unserialised:
// every addition is either stored or refused with a status, none answered 0 and then lost.
TEST_F(StandIn, AdditionsThatCannotTakeTheLockAreRefusedAndNoneIsLost) {
  // Puts a folder where the lock file belongs, so opening it as a file fails for every process,
  // whatever its rights.
  ASSERT_TRUE(std::filesystem::create_directory(company_ + ".lock"));
  const std::size_t before = StoredEntries();
  constexpr int kProcesses = 8, kEach = 5;
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i)
    children.push_back(Spawn({KVXMLRP_CLIENT_PATH, std::to_string(kEach), "Jones", "Baker:Deck", "Hourly Regular Rate"}));
  for (pid_t pid : children) {
    ASSERT_GT(pid, 0);
    Wait(pid);  // a client stops at its first refused entry
  }
  std::size_t accepted = 0, refused = 0;
  for (const auto& rec : Journal()) {
    // Only these records carry a response to judge; the session and connection calls around them
    // are skipped.
    if (rec.call != "ProcessRequest") continue;
    const std::string response = rec.Get("response");
    if (response.find("statusCode=\"0\"") != std::string::npos) {
      ++accepted;
    } else {
      // A refusal must be the specific status for the lock and mention it, so an addition rejected
      // for some other reason does not count as correct.
      EXPECT_NE(response.find("statusCode=\"3170\""), std::string::npos) << response;
      EXPECT_NE(response.find("lock"), std::string::npos) << response;
      ++refused;
    }
  }
  // Each client stops at its first refused entry, so exactly eight refusals means that each of the
  // eight clients was turned away once.
  EXPECT_EQ(refused, static_cast<std::size_t>(kProcesses));
  // An entry answered with status 0 but overwritten by another process would leave the file with
  // fewer entries than were accepted, and this equality would fail.
  EXPECT_EQ(StoredEntries(), before + accepted);
}

}  // namespace
