// A request processor for the session manager's tests: it records every call and fails the
// calls a test scripts, with or without error information.
#include <map>
#include <string>

#include "com/module.h"
#include "com/object.h"
#include "com/server.h"
#include "kvxmlrp/request_processor.h"

// The ProductVersion text in the version block below is exactly the "1.0 Bw1" that
// AcceptsProcessorVersion takes; another text could make the session manager refuse this module.
KVCOM_DEFINE_MODULE(nullptr)
KVCOM_VERSION_BLOCK(1, 0, 0, 1, "ProductVersion\0" "1.0 Bw1\0");

namespace {

struct Script {
  HRESULT hr;
  bool error_info;
};

// The state belongs to the module, not to an object, because the exported functions have no object
// to work on. It therefore outlives each FakeProcessor and carries over between tests until
// FakeReset.
std::string g_log;
std::map<std::string, Script> g_failures;
bool g_supports_error_info = true;
std::u16string g_ticket = u"TICKET-1";
std::u16string g_response = u"<?xml version=\"1.0\" ?><KVXML><KVXMLMsgsRs/></KVXML>";

class FakeProcessor final : public kvcom::ComObject<FakeProcessor, IKVRequestProcessor, ISupportErrorInfo> {
 public:
  // A scripted failure returns before the output is touched. The response text "<null>" gives
  // success with a null BSTR, a case that an empty text could not stand for.
  HRESULT ProcessRequest(BSTR ticket, BSTR request, BSTR* response) override {
    if (HRESULT hr = Call("ProcessRequest", ticket, request); FAILED(hr)) return hr;
    *response = g_response == u"<null>" ? nullptr : kvcom::AllocBstr(g_response);
    return S_OK;
  }
  HRESULT OpenConnection(BSTR appID, BSTR appName) override { return Call("OpenConnection", appID, appName); }
  HRESULT CloseConnection() override { return Call("CloseConnection", nullptr, nullptr); }
  HRESULT BeginSession(BSTR file, LONG mode, BSTR* ticket) override {
    // The mode is logged as one character, so mode 2 becomes "2"; only 0 to 9 come out as digits.
    const std::u16string m(1, static_cast<char16_t>(u'0' + mode));
    kvcom::Bstr mode_text(m);
    if (HRESULT hr = Call("BeginSession", file, mode_text); FAILED(hr)) return hr;
    *ticket = g_ticket == u"<null>" ? nullptr : kvcom::AllocBstr(g_ticket);
    return S_OK;
  }
  HRESULT EndSession(BSTR ticket) override { return Call("EndSession", ticket, nullptr); }
  HRESULT GetCurrentCompanyFileName(BSTR ticket, BSTR* file) override {
    if (HRESULT hr = Call("GetCurrentCompanyFileName", ticket, nullptr); FAILED(hr)) return hr;
    *file = kvcom::AllocBstr(u"C:\\demo.kvw");
    return S_OK;
  }
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
    return g_supports_error_info && riid == IID_IKVRequestProcessor ? S_OK : S_FALSE;
  }

 private:
  // Logs before looking for a scripted failure, so failing calls are recorded too. OpenConnection
  // with "1" and "a" adds the line "OpenConnection|1|a". A null argument is left out together with
  // its bar, while an empty one still leaves the bar.
  static HRESULT Call(const std::string& name, BSTR a, BSTR b) {
    g_log += name;
    for (BSTR arg : {a, b})
      if (arg) g_log += "|" + kvcom::BstrToUtf8(arg);
    g_log += "\n";
    // The entry is not removed when used: the call keeps failing until FakeReset or a new script
    // for the same name.
    const auto it = g_failures.find(name);
    if (it == g_failures.end()) return S_OK;
    if (it->second.error_info) {
      const std::u16string text = u"fake failure in " + std::u16string(kvcom::Bstr::FromUtf8(name).View());
      kvcom::SetThreadError(GUID_NULL, u"KVXMLRP", text);
    }
    return it->second.hr;
  }
};

constexpr char kScript[] = R"(
HKCR
{
  NoRemove CLSID
  {
    ForceRemove %CLSID% = s 'Fake request processor'
    {
      InprocServer32 = s '%MODULE%'
      {
        val ThreadingModel = s 'Apartment'
      }
    }
  }
}
)";

HRESULT Registration(bool do_register) {
  return kvcom::RegisterServer(reinterpret_cast<const void*>(&Registration), kScript,
                               {{"CLSID", kvcom::GuidToString(CLSID_KVXMLRP)}}, nullptr, do_register);
}

}  // namespace

KVCOM_INPROC_SERVER_EXPORTS(FakeProcessor, CLSID_KVXMLRP, Registration)

// The script and the log.
KVCOM_EXPORT void FakeReset() {
  g_log.clear();
  g_failures.clear();
  g_supports_error_info = true;
  g_ticket = u"TICKET-1";
  g_response = u"<?xml version=\"1.0\" ?><KVXML><KVXMLMsgsRs/></KVXML>";
}
KVCOM_EXPORT void FakeFail(const char* call, HRESULT hr, bool error_info) { g_failures[call] = {hr, error_info}; }
KVCOM_EXPORT void FakeSupportsErrorInfo(bool yes) { g_supports_error_info = yes; }
// The text is copied, so the caller's buffer may go afterwards. It must not be null; "<null>" asks
// for a null ticket.
KVCOM_EXPORT void FakeTicket(const char16_t* ticket) { g_ticket = ticket; }
KVCOM_EXPORT void FakeResponse(const char16_t* response) { g_response = response; }
// The pointer is good only until the next logged call or FakeReset changes the string, so callers
// should copy the text at once.
KVCOM_EXPORT const char* FakeLog() { return g_log.c_str(); }
KVCOM_EXPORT long FakeLockCount() { return kvcom::ThisModule().LockCount(); }
