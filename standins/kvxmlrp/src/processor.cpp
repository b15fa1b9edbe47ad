// The request-processor component: the class, its class factory, its registration and the
// module's exports. Every call reads the settings file afresh, journals itself and works on
// the company file through a lock, so any number of objects in any number of processes see
// one company and one journal.
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>

#include "com/activation.h"
#include "com/bstr.h"
#include "com/dispatch.h"
#include "com/errorinfo.h"
#include "com/module.h"
#include "com/object.h"
#include "com/server.h"
#include "company.h"
#include "journal_writer.h"
#include "kvxmlrp/standin.h"
#include "requests.h"
#include "settings.h"
#include "text/numbers.h"
#include "text/utf.h"
#include "xml.h"

// Serves a COM object through which a caller opens a connection, begins a session on a company
// file and sends request documents under the ticket it received. The order is enforced: a session
// needs an open connection, and the operations that take a ticket need one that FindSession knows.
// Each operation builds a Call, which can answer with a failure set in the settings before the
// work starts, and ends by passing its result through Call::Finish. Connection and tickets belong
// to one object while company data lives in the file, so objects share the data but not their
// sessions. The static tables describe the dual interface for late-bound callers and the type
// library.
KVCOM_DEFINE_MODULE(nullptr)
KVCOM_VERSION_BLOCK(1, 0, 0, 1,
                    "CompanyName\0Orvane\0"
                    "FileDescription\0kvXML request processor stand-in\0"
                    "FileVersion\0" "1, 0, 0, 1\0"
                    "InternalName\0kvxmlrp\0"
                    "LegalCopyright\0Copyright (C) Orvane\0"
                    "OriginalFilename\0kvxmlrp.so\0"
                    "ProductName\0kvXMLRP stand-in\0"
                    "ProductVersion\0" "1.0 Bw1\0");

namespace {

// The extern makes this a declaration only. Without it a const object would need its initialiser
// here, ahead of the member table it refers to.
extern const kvcom::DispInterface kDualTable;

}  // namespace
KVCOM_DISPATCH_TABLE(IKVRequestProcessorDual, kDualTable);

namespace {

using kvcom::DispParam;
using kvxmlrp::JournalRecord;
using kvxmlrp::Settings;

// These tables must follow the order and types of the C++ parameters, since late-bound calls are
// matched to the method by them. The kRetval entry is what such a caller gets as the call's
// result.
constexpr DispParam kProcessRequestParams[] = {{"ticket", VT_BSTR, kvcom::kIn, nullptr},
                                               {"request", VT_BSTR, kvcom::kIn, nullptr},
                                               {"response", VT_BSTR, kvcom::kRetval, nullptr}};
constexpr DispParam kOpenConnectionParams[] = {{"appID", VT_BSTR, kvcom::kIn, nullptr},
                                               {"appName", VT_BSTR, kvcom::kIn, nullptr}};
constexpr DispParam kBeginSessionParams[] = {{"companyFile", VT_BSTR, kvcom::kIn, nullptr},
                                             {"openMode", VT_I4, kvcom::kIn, nullptr},
                                             {"ticket", VT_BSTR, kvcom::kRetval, nullptr}};
constexpr DispParam kEndSessionParams[] = {{"ticket", VT_BSTR, kvcom::kIn, nullptr}};

// The numbers are dispatch identifiers, which clients may have stored, so a new method takes a new
// number and the present ones stay. GetCurrentCompanyFileName has no entry, so this table does not
// offer it to late-bound callers.
const kvcom::DispMember kDualMembers[] = {
    KVCOM_DISP_METHOD(IKVRequestProcessorDual, ProcessRequest, 1, "method ProcessRequest", kProcessRequestParams),
    KVCOM_DISP_METHOD(IKVRequestProcessorDual, OpenConnection, 2, "method OpenConnection", kOpenConnectionParams),
    KVCOM_DISP_METHOD0(IKVRequestProcessorDual, CloseConnection, 3, "method CloseConnection"),
    KVCOM_DISP_METHOD(IKVRequestProcessorDual, BeginSession, 4, "method BeginSession", kBeginSessionParams),
    KVCOM_DISP_METHOD(IKVRequestProcessorDual, EndSession, 5, "method EndSession", kEndSessionParams),
};

const kvcom::DispInterface kDualTable{"IKVRequestProcessorDual", IID_IKVRequestProcessorDual,
                                      "IKVRequestProcessorDual Interface", nullptr, kDualMembers,
                                      std::size(kDualMembers)};

// Numbers the objects of this process from 1. Together with the pid it tells apart the callers
// that share a journal; it is atomic because objects may be created on several threads.
std::atomic<int> g_serial{0};

std::string Utf8(BSTR b) { return kvcom::BstrToUtf8(b); }

// One call of one operation: its journal record, its settings, and its error reporting.
class Call {
 public:
  // The settings are read once and kept, so the whole call works by one state of the file even if
  // it changes meanwhile. The time recorded is that of the call's start, not its end.
  Call(const char* operation, int serial) : settings_(kvxmlrp::LoadSettings()), record_(operation), operation_(operation) {
    record_.Field("time", kvxmlrp::Now().date_time);
    record_.Field("pid", kvtext::FormatInt(::getpid()));
    record_.Field("object", kvtext::FormatInt(serial));
  }

  const Settings& GetSettings() const { return settings_; }
  void Arg(std::string_view name, std::string_view value) { record_.Field(name, value); }
  // Outputs wait here until Finish, which records them only for a call that succeeds; arguments go
  // into the record at once.
  void Out(std::string_view name, std::string value) { outputs_.emplace_back(std::string(name), std::move(value)); }

  /// The failure the settings ask for on this operation, with or without error information.
  std::optional<HRESULT> Injected() {
    // Operations ask this after recording their arguments and before checking them, so a
    // configured failure wins over a null pointer or a bad ticket and leaves connection and
    // sessions as they were. The operation's name is matched without regard to ASCII case.
    if (!settings_.failure || !kvtext::EqualsIgnoreAsciiCase(settings_.failure->call, operation_)) return std::nullopt;
    injected_ = true;
    if (settings_.failure->error_info) {
      error_ = settings_.failure->description;
      kvcom::SetThreadError(IID_IKVRequestProcessor, kKVXMLRPProgID, kvtext::Utf8ToUtf16(error_));
    } else {
      // Clears the thread's error object, so that the caller does not take one left by an earlier
      // call for the description of this failure.
      SetErrorInfo(0, nullptr);
    }
    return settings_.failure->code;
  }

  // Sets the description for the caller's error information and keeps it for the journal. It does
  // not write the record: the code it returns still has to go through Finish.
  HRESULT Fail(HRESULT hr, std::string description) {
    error_ = std::move(description);
    kvcom::SetThreadError(IID_IKVRequestProcessor, kKVXMLRPProgID, kvtext::Utf8ToUtf16(error_));
    return hr;
  }

  // Completes and appends the record in one piece, so it has to be the last step; a field added
  // afterwards would not reach the file. An empty journal name in the settings turns journaling
  // off.
  HRESULT Finish(HRESULT hr) {
    if (injected_) record_.Field("injected", "yes");
    record_.Field("result", kvxmlrp::FormatHResult(hr));
    if (FAILED(hr)) {
      record_.Field("error", error_);
    } else {
      for (const auto& [n, v] : outputs_) record_.Field(n, v);
    }
    if (!settings_.journal_file.empty()) record_.AppendTo(settings_.journal_file);
    return hr;
  }

 private:
  Settings settings_;
  JournalRecord record_;
  std::string operation_;
  std::vector<std::pair<std::string, std::string>> outputs_;
  std::string error_;
  bool injected_ = false;
};

std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// Makes a random GUID in the version 4 layout from four 32-bit draws, of which 122 bits stay
// random and 6 are fixed.
std::string NewTicket() {
  std::random_device device;
  GUID g{};
  g.Data1 = device();
  const std::uint32_t mid = device();
  g.Data2 = static_cast<std::uint16_t>(mid);
  // Replaces the top four bits of the upper half with the version number 4. A mid of 0xABCD1234
  // gives Data2 0x1234 and Data3 0x4BCD.
  g.Data3 = static_cast<std::uint16_t>(((mid >> 16) & 0x0FFF) | 0x4000);
  for (int i = 0; i < 8; i += 4) {
    const std::uint32_t r = device();
    for (int j = 0; j < 4; ++j) g.Data4[i + j] = static_cast<std::uint8_t>(r >> (8 * j));
  }
  // Sets the top two bits to 10, the GUID variant, so 0xFF becomes 0xBF. It must follow the loop,
  // which writes this byte too.
  g.Data4[0] = static_cast<std::uint8_t>((g.Data4[0] & 0x3F) | 0x80);
  return kvcom::GuidToString(g);
}

// Holds the state of one connection. A live ticket is a key of sessions_; when its session ends it
// moves to ended_ and stays there for the object's life, so that late use is told apart from a
// ticket this object never issued.
class RequestProcessor final : public kvcom::ComObject<RequestProcessor, IKVRequestProcessor,
                                                       kvcom::DispatchOf<IKVRequestProcessorDual>, ISupportErrorInfo> {
 public:
  // Clears the response first, so a failure leaves null there and not a stale pointer. The checks
  // run from cheap to costly: pointer, connection and ticket, then the document, and only then is
  // the company file locked.
  HRESULT ProcessRequest(BSTR ticket, BSTR request, BSTR* response) override {
    KVCOM_TRY
    if (response) *response = nullptr;
    Call call("ProcessRequest", serial_);
    const std::string t = Utf8(ticket);
    call.Arg("ticket", t);
    call.Arg("request", Utf8(request));
    if (auto injected = call.Injected()) return call.Finish(*injected);
    if (!response) return call.Finish(call.Fail(E_POINTER, "The response pointer is null."));
    const std::string* company = nullptr;
    if (HRESULT hr = FindSession(call, t, &company); FAILED(hr)) return call.Finish(hr);

    // Declared outside the try block because the answer is made after it; doc stays alive beside
    // the set read from it.
    kvxmlrp::RequestSet set;
    kvxmlrp::XmlDocument doc;
    try {
      // Parses the caller's UTF-16 text itself, not the UTF-8 copy made for the journal.
      doc = kvxmlrp::ParseXmlUtf16(kvcom::BstrView(request), kvxmlrp::Doctype::kExternalOnly);
      set = kvxmlrp::ReadRequestSet(doc);
    } catch (const kvxmlrp::XmlError& e) {
      // Text that is not XML and XML that is no request share one code and differ in the
      // description. Neither touches the company file.
      return call.Finish(call.Fail(KVXMLRP_E_BAD_REQUEST, std::string("The request document cannot be read: ") + e.what()));
    } catch (const kvxmlrp::RequestError& e) {
      return call.Finish(
          call.Fail(KVXMLRP_E_BAD_REQUEST, std::string("The request document is not a kvXML request: ") + e.what()));
    }
    std::string answer;
    try {
      // The lock object lives until the answer is complete. Saving is handed over as a callback,
      // so AnswerRequests decides when it happens, still within the lock's scope.
      kvxmlrp::LockedCompany locked(*company);
      answer = kvxmlrp::AnswerRequests(set, locked.Get(), [&] { locked.Save(); }, kvxmlrp::Now());
    } catch (const kvxmlrp::CompanyError& e) {
      return call.Finish(call.Fail(KVXMLRP_E_COMPANY_FILE, e.what()));
    }
    // Whatever AnswerRequests saved stays saved if this allocation fails, so an out-of-memory
    // result does not mean that the requests had no effect.
    BSTR out = kvcom::AllocBstrUtf8(answer);
    if (!out) return call.Finish(call.Fail(E_OUTOFMEMORY, "Out of memory."));
    *response = out;
    // Moves the answer away, so it has to come after the BSTR is made from it.
    call.Out("response", std::move(answer));
    return call.Finish(S_OK);
    KVCOM_CATCH
  }

  HRESULT OpenConnection(BSTR appID, BSTR appName) override {
    KVCOM_TRY
    Call call("OpenConnection", serial_);
    // Both values are recorded for the journal; they do not affect whether the connection opens.
    call.Arg("appID", Utf8(appID));
    call.Arg("appName", Utf8(appName));
    if (auto injected = call.Injected()) return call.Finish(*injected);
    // Opening again keeps the connection and its sessions.
    connected_ = true;
    return call.Finish(S_OK);
    KVCOM_CATCH
  }

  HRESULT CloseConnection() override {
    KVCOM_TRY
    Call call("CloseConnection", serial_);
    if (auto injected = call.Injected()) return call.Finish(*injected);
    // Closing a connection that is not open is an error, so a second CloseConnection in a row
    // fails.
    if (HRESULT hr = CheckConnected(call); FAILED(hr)) return call.Finish(hr);
    // Closing ends every session still open on the connection.
    for (const auto& [ticket, file] : sessions_) ended_.insert(ticket);
    // The tickets must be in ended_ before this. An old ticket gets KVXMLRP_E_NOT_CONNECTED while
    // the connection is closed and KVXMLRP_E_SESSION_ENDED once it is opened again.
    sessions_.clear();
    connected_ = false;
    return call.Finish(S_OK);
    KVCOM_CATCH
  }

  HRESULT BeginSession(BSTR companyFile, LONG openMode, BSTR* ticket) override {
    KVCOM_TRY
    if (ticket) *ticket = nullptr;
    Call call("BeginSession", serial_);
    const std::string name = Utf8(companyFile);
    call.Arg("companyFile", name);
    call.Arg("openMode", kvtext::FormatInt(openMode));
    if (auto injected = call.Injected()) return call.Finish(*injected);
    if (!ticket) return call.Finish(call.Fail(E_POINTER, "The ticket pointer is null."));
    if (HRESULT hr = CheckConnected(call); FAILED(hr)) return call.Finish(hr);
    // Modes 0 to 2 are accepted. The session keeps just the path, so later calls cannot tell which
    // mode was given.
    if (openMode < 0 || openMode > 2)
      return call.Finish(call.Fail(E_INVALIDARG, "The open mode " + kvtext::FormatInt(openMode) + " is not valid."));

    std::string path;
    const Settings& settings = call.GetSettings();
    // A name from the caller wins over the settings file. It is made absolute now because the
    // session outlives this call and the working directory may change: from /data, "a/../b"
    // becomes "/data/b". The normalising works on the text alone and resolves no links.
    if (!name.empty()) {
      path = std::filesystem::absolute(std::filesystem::path(name)).lexically_normal().string();
    } else if (!settings.company_file.empty()) {
      path = settings.company_file;
    } else {
      return call.Finish(call.Fail(KVXMLRP_E_NO_COMPANY, "No company file is open: the settings file " +
                                                             Quoted(settings.path) +
                                                             (settings.found         ? " names none."
                                                              : settings.not_regular ? " is not a regular file."
                                                                                     : " does not exist.")));
    }
    try {
      // Loads the company only to learn whether it can be read and drops the result.
      // ProcessRequest opens the file anew, so it can still fail there later.
      kvxmlrp::Company::Load(path);
    } catch (const kvxmlrp::CompanyError& e) {
      return call.Finish(call.Fail(KVXMLRP_E_COMPANY_FILE, e.what()));
    }
    const std::string t = NewTicket();
    BSTR out = kvcom::AllocBstrUtf8(t);
    if (!out) return call.Finish(call.Fail(E_OUTOFMEMORY, "Out of memory."));
    // Stored only once the ticket's text is allocated, so a failed call leaves no session whose
    // ticket nobody holds.
    sessions_[t] = path;
    *ticket = out;
    call.Out("ticketOut", t);
    return call.Finish(S_OK);
    KVCOM_CATCH
  }

  HRESULT EndSession(BSTR ticket) override {
    KVCOM_TRY
    Call call("EndSession", serial_);
    const std::string t = Utf8(ticket);
    call.Arg("ticket", t);
    if (auto injected = call.Injected()) return call.Finish(*injected);
    const std::string* company = nullptr;
    if (HRESULT hr = FindSession(call, t, &company); FAILED(hr)) return call.Finish(hr);
    // This also ends the life of the path that company points to, which is not read after this; t
    // is a copy of its own.
    sessions_.erase(t);
    ended_.insert(t);
    return call.Finish(S_OK);
    KVCOM_CATCH
  }

  HRESULT GetCurrentCompanyFileName(BSTR ticket, BSTR* companyFile) override {
    KVCOM_TRY
    if (companyFile) *companyFile = nullptr;
    Call call("GetCurrentCompanyFileName", serial_);
    const std::string t = Utf8(ticket);
    call.Arg("ticket", t);
    if (auto injected = call.Injected()) return call.Finish(*injected);
    if (!companyFile) return call.Finish(call.Fail(E_POINTER, "The file name pointer is null."));
    const std::string* company = nullptr;
    if (HRESULT hr = FindSession(call, t, &company); FAILED(hr)) return call.Finish(hr);
    BSTR out = kvcom::AllocBstrUtf8(*company);
    if (!out) return call.Finish(call.Fail(E_OUTOFMEMORY, "Out of memory."));
    *companyFile = out;
    call.Out("companyFileOut", *company);
    return call.Finish(S_OK);
    KVCOM_CATCH
  }

  // Clients ask this before using the thread's error object. S_FALSE tells them that it does not
  // describe failures of the interface they named.
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
    return riid == IID_IKVRequestProcessor || riid == IID_IKVRequestProcessorDual ? S_OK : S_FALSE;
  }

 private:
  HRESULT CheckConnected(Call& call) {
    if (connected_) return S_OK;
    return call.Fail(KVXMLRP_E_NOT_CONNECTED, "OpenConnection has not been called, or the connection has been closed.");
  }

  // Checks the connection first, so on a closed one any ticket gets the not-connected error. On
  // success *company points into sessions_ and is good until that entry is erased; on failure it
  // is left alone. Finishing the call is up to the caller.
  HRESULT FindSession(Call& call, const std::string& ticket, const std::string** company) {
    if (HRESULT hr = CheckConnected(call); FAILED(hr)) return hr;
    // Tickets are compared as exact text, so one sent back in another letter case or without its
    // braces is not found.
    if (auto it = sessions_.find(ticket); it != sessions_.end()) {
      *company = &it->second;
      return S_OK;
    }
    if (ended_.count(ticket))
      return call.Fail(KVXMLRP_E_SESSION_ENDED, "The session of ticket " + Quoted(ticket) + " has ended.");
    return call.Fail(KVXMLRP_E_UNKNOWN_TICKET, "The ticket " + Quoted(ticket) + " was not issued by this connection.");
  }

  const int serial_ = ++g_serial;
  bool connected_ = false;
  std::map<std::string, std::string> sessions_;  // ticket -> company file
  std::set<std::string> ended_;
};

const kvcom::DispInterface* const kInterfaces[] = {&kDualTable};
const kvcom::CoclassDesc kCoclasses[] = {{"RequestProcessor", CLSID_KVXMLRP, "RequestProcessor Class", &kDualTable}};
const kvcom::TypeLibDesc kTypeLib{"KVXMLRPLib", LIBID_KVXMLRPLib, 1, 0, "kvXMLRP 1.0 Type Library", 0x409,
                                  kInterfaces, std::size(kInterfaces), nullptr, 0, kCoclasses, std::size(kCoclasses)};

// Serves both directions with the same arguments, so that what is unregistered matches what was
// registered. Its own address is passed as one that lies inside this module.
HRESULT Registration(bool do_register) {
  return kvcom::RegisterInprocServer(reinterpret_cast<const void*>(&Registration), "KVXMLRP.RequestProcessor",
                                     "RequestProcessor Class", CLSID_KVXMLRP, kTypeLib, do_register);
}

}  // namespace

// Stands outside the unnamed namespace because exported functions need external linkage.
KVCOM_INPROC_SERVER_EXPORTS(RequestProcessor, CLSID_KVXMLRP, Registration)
KVCOM_EXPORT const kvcom::TypeLibDesc* KvTypeLibrary() { return &kTypeLib; }
