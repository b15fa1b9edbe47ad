/*
 * Implements the session manager object: it makes the request processor, a separate COM object,
 * when first needed, and forwards connection, session and request calls to it. A caller's usual
 * path is OpenConnection, BeginSession, DoRequests, EndSession, CloseConnection. The members share
 * the processor pointer, the verdict on its version, two flags for what is open, and the ticket
 * that BeginSession stores and later calls hand back to the processor. DoRequests verifies a
 * message set, writes it as a document, sends it and has ParseResponse turn the answer into
 * objects. The tables at the top describe the same methods to dispatch callers.
 */
#include "session_manager.h"

#include <vector>

#include "com/activation.h"
#include "com/module.h"
#include "kvfc1/errors.h"
#include "kvfc1_version.h"
#include "library_error.h"
#include "text/utf.h"

namespace kvfc1 {

namespace {

// Each parameter table lists name, variant type, direction and type name in the order of the
// method's C++ parameters; change a signature and its table together.
constexpr kvcom::DispParam kOpenConnection[] = {{"appID", VT_BSTR, kvcom::kIn, nullptr},
                                                {"appName", VT_BSTR, kvcom::kIn, nullptr}};
constexpr kvcom::DispParam kBeginSession[] = {{"kvFile", VT_BSTR, kvcom::kIn, nullptr},
                                              {"openMode", VT_I4, kvcom::kIn, "ENOpenMode"}};
constexpr kvcom::DispParam kCompanyFile[] = {{"pFileName", VT_BSTR, kvcom::kRetval, nullptr}};
constexpr kvcom::DispParam kCreateMsgSet[] = {{"kvXMLMajorVersion", VT_I2, kvcom::kIn, nullptr},
                                              {"kvXMLMinorVersion", VT_I2, kvcom::kIn, nullptr},
                                              {"request", VT_DISPATCH, kvcom::kRetval, "IMsgSetRequest"}};
constexpr kvcom::DispParam kToMsgSetResponse[] = {{"kvXMLResponse", VT_BSTR, kvcom::kIn, nullptr},
                                                  {"kvXMLMajorVersion", VT_I2, kvcom::kIn, nullptr},
                                                  {"kvXMLMinorVersion", VT_I2, kvcom::kIn, nullptr},
                                                  {"responseSet", VT_DISPATCH, kvcom::kRetval, "IMsgSetResponse"}};
constexpr kvcom::DispParam kDoRequests[] = {{"request", VT_DISPATCH, kvcom::kIn, "IMsgSetRequest"},
                                            {"responseSet", VT_DISPATCH, kvcom::kRetval, "IMsgSetResponse"}};
constexpr kvcom::DispParam kGetVersion[] = {{"MajorVersion", VT_I2, kvcom::kOut, nullptr},
                                            {"MinorVersion", VT_I2, kvcom::kOut, nullptr},
                                            {"releaseLevel", VT_I4, kvcom::kOut, "ENReleaseLevel"},
                                            {"releaseNumber", VT_I2, kvcom::kOut, nullptr}};

// The number after each method name is its dispatch id, which callers may have stored, so a new
// method should take a new number and leave these as they are.
const kvcom::DispMember kMembers[] = {
    KVCOM_DISP_METHOD(IKVSessionManager, OpenConnection, 1, "method OpenConnection", kOpenConnection),
    KVCOM_DISP_METHOD(IKVSessionManager, BeginSession, 2, "method BeginSession", kBeginSession),
    KVCOM_DISP_METHOD0(IKVSessionManager, EndSession, 3, "method EndSession"),
    KVCOM_DISP_METHOD0(IKVSessionManager, CloseConnection, 4, "method CloseConnection"),
    KVCOM_DISP_METHOD(IKVSessionManager, GetCurrentCompanyFileName, 5, "method GetCurrentCompanyFileName",
                      kCompanyFile),
    KVCOM_DISP_METHOD(IKVSessionManager, CreateMsgSetRequest, 6, "method CreateMsgSetRequest", kCreateMsgSet),
    KVCOM_DISP_METHOD(IKVSessionManager, ToMsgSetResponse, 7, "method ToMsgSetResponse", kToMsgSetResponse),
    KVCOM_DISP_METHOD(IKVSessionManager, DoRequests, 8, "method DoRequests", kDoRequests),
    KVCOM_DISP_METHOD(IKVSessionManager, GetVersion, 9, "method GetVersion", kGetVersion),
};

// BeginSession's range test relies on these values running from 0 to 2 without a gap.
constexpr kvcom::EnumValue kOpenModes[] = {{"omSingleUser", 0}, {"omMultiUser", 1}, {"omDontCare", 2}};
constexpr kvcom::EnumValue kReleaseLevels[] = {
    {"rlPreAlpha", 0}, {"rlAlpha", 1}, {"rlBeta", 2}, {"rlRelease", 3}};

}  // namespace

const kvcom::DispInterface kDispIKVSessionManager{"IKVSessionManager",
                                                  kvcom::IidOf<IKVSessionManager>(),
                                                  "IKVSessionManager Interface",
                                                  nullptr,
                                                  kMembers,
                                                  std::size(kMembers)};
const kvcom::EnumDesc kEnumENOpenMode{"ENOpenMode", kOpenModes, std::size(kOpenModes)};
const kvcom::EnumDesc kEnumENReleaseLevel{"ENReleaseLevel", kReleaseLevels, std::size(kReleaseLevels)};

// Decides from the ProductVersion text. "1.1" and "2.0" pass; plain "1.0" gives 1 and 0 and is
// refused, which is why "1.0 Bw1" needs its own exact match. A null text is refused.
bool AcceptsProcessorVersion(const char* product_version) {
  if (!product_version) return false;
  if (std::string_view(product_version) == "1.0 Bw1") return true;
  // First number up to the first point, second number up to anything else.
  unsigned long numbers[2] = {0, 0};
  int which = 0;
  for (const char* p = product_version;; ++p) {
    if (*p >= '0' && *p <= '9') {
      // Saturate: a huge number is still above 1.
      numbers[which] = numbers[which] > 100000000ul ? numbers[which] : numbers[which] * 10 + (*p - '0');
    } else if (*p == '.' && which == 0) {
      // Only the first point moves on to the second number. A second point ends the scan, so
      // "1.0.5" is read as 1 and 0 and refused.
      which = 1;
    } else {
      break;
    }
  }
  return numbers[0] > 1 || numbers[1] > 0;
}

CKVSessionManager::~CKVSessionManager() {
  // Clean-up calls report nothing: the thread's error information stays what it was.
  kvcom::ComPtr<IErrorInfo> pending;
  // GetErrorInfo takes the error object off the thread, so it has to be put back after the calls
  // below, which may set or clear it.
  GetErrorInfo(0, pending.GetAddressOf());
  // Tested apart from the connection, since BeginSession doesn't require connection_open_. The
  // session goes first because it is ended through the same processor.
  if (session_begun_) EndSession();
  if (connection_open_) CloseConnection();
  SetErrorInfo(0, pending.Get());
}

HRESULT CKVSessionManager::InterfaceSupportsErrorInfo(REFIID riid) {
  // By COM's rule S_FALSE tells a caller not to attribute the thread's error information to that
  // interface.
  return riid == kvcom::IidOf<IKVSessionManager>() ? S_OK : S_FALSE;
}

// Every method that talks to the processor calls this first. The first success creates and checks
// it; later calls only look at the stored pointer and verdict.
HRESULT CKVSessionManager::EnsureRequestProcessor() {
  KVCOM_TRY
  if (!processor_) {
    kvcom::ComPtr<IUnknown> unknown;
    HRESULT hr = CoCreateInstance(CLSID_KVXMLRP, nullptr, CLSCTX_ALL, IID_IUnknown,
                                  reinterpret_cast<void**>(unknown.GetAddressOf()));
    // OleRun puts the object in its running state before its working interface is asked for.
    if (SUCCEEDED(hr) && unknown) hr = OleRun(unknown.Get());
    kvcom::ComPtr<IKVRequestProcessor> processor;
    if (SUCCEEDED(hr) && unknown) hr = unknown.As(&processor);
    if (FAILED(hr) || !processor) return SetLibraryError(KV_E_NO_PROCESSOR, CLSID_KVSessionManager, IDS_CANNOT_CREATE);
    // Stored only when every step has succeeded, so after a failed creation the next call tries
    // again.
    processor_ = processor;
  }
  if (verdict_ == kUntested) {
    const HRESULT hr = CheckProcessorModule();
    if (FAILED(hr)) return hr;
  }
  if (verdict_ == kRefused) return SetLibraryError(KV_E_OLD_PROCESSOR, CLSID_KVSessionManager, IDS_OLD_PROCESSOR);
  return S_OK;
  KVCOM_CATCH
}

// Works out the verdict on the processor's module once per object.
HRESULT CKVSessionManager::CheckProcessorModule() {
  // Refused until shown otherwise: each S_OK return before the last test leaves this verdict, and
  // the caller then reports KV_E_OLD_PROCESSOR.
  verdict_ = kRefused;
  // Finds only modules already loaded in this process, so the processor must have been created
  // before this runs.
  HMODULE module = GetModuleHandleA(kKVXMLRPModuleName);
  if (!module) return S_OK;
  char path[1000];
  if (GetModuleFileNameA(module, path, sizeof path) == 0) return S_OK;
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(path, &handle);
  if (size == 0) return S_OK;
  std::vector<char> block;
  try {
    block.resize(size);
  } catch (const std::bad_alloc&) {
    return SetLibraryError(E_OUTOFMEMORY, CLSID_KVSessionManager, IDS_OUT_OF_MEMORY);
  }
  void* value = nullptr;
  UINT length = 0;
  // The value points into block and must be read while block lives. Only the 040904b0 string table
  // is consulted; a module without a ProductVersion there stays refused.
  if (!GetFileVersionInfoA(path, handle, size, block.data()) ||
      !VerQueryValueA(block.data(), "\\StringFileInfo\\040904b0\\ProductVersion", &value, &length) || !value)
    return S_OK;
  if (AcceptsProcessorVersion(static_cast<const char*>(value))) verdict_ = kAccepted;
  return S_OK;
}

// A failure of the processor: its own error object stays the thread's error information
// when it offers one for the interface, otherwise the thread's error information is cleared.
HRESULT CKVSessionManager::ProcessorFailure(HRESULT hr) {
  // Call this straight after the failed call, while the thread still holds the error object that
  // call left.
  kvcom::ComPtr<ISupportErrorInfo> support;
  if (!(SUCCEEDED(processor_.As(&support)) && support->InterfaceSupportsErrorInfo(IID_IKVRequestProcessor) == S_OK))
    SetErrorInfo(0, nullptr);
  return hr;
}

HRESULT CKVSessionManager::OpenConnection(BSTR appID, BSTR appName) {
  KVCOM_TRY
  HRESULT hr = EnsureRequestProcessor();
  if (FAILED(hr)) return hr;
  kvcom::Bstr id(kvcom::BstrView(appID)), name(kvcom::BstrView(appName));
  hr = processor_->OpenConnection(id, name);
  if (FAILED(hr)) return ProcessorFailure(hr);
  connection_open_ = true;
  return S_OK;
  KVCOM_CATCH
}

// A mode outside 0 to 2, such as 3, fails before the processor is even created.
HRESULT CKVSessionManager::BeginSession(BSTR kvFile, ENOpenMode openMode) {
  KVCOM_TRY
  if (openMode < omSingleUser || openMode > omDontCare)
    return SetLibraryError(KV_E_ENUM_RANGE, CLSID_KVSessionManager, IDS_ENUM_RANGE);
  HRESULT hr = EnsureRequestProcessor();
  if (FAILED(hr)) return hr;
  // Received in a local, so a failed call leaves the stored ticket as it was.
  kvcom::Bstr ticket;
  hr = processor_->BeginSession(kvFile, openMode, ticket.Out());
  if (FAILED(hr)) return ProcessorFailure(hr);
  // The ticket is kept up to its first null character.
  ticket_ = ticket.Get() ? kvcom::Bstr(ticket.Get()) : kvcom::Bstr();
  session_begun_ = true;
  return S_OK;
  KVCOM_CATCH
}

HRESULT CKVSessionManager::EndSession() {
  KVCOM_TRY
  if (!session_begun_) return S_OK;
  HRESULT hr = EnsureRequestProcessor();
  if (FAILED(hr)) return hr;
  // Cleared before the call, so a processor that fails here isn't asked again by CloseConnection
  // or the destructor.
  session_begun_ = false;
  if (ticket_.Empty()) return S_OK;
  hr = processor_->EndSession(ticket_);
  if (FAILED(hr)) return ProcessorFailure(hr);
  ticket_ = kvcom::Bstr(u"");  // empty, not null
  return S_OK;
  KVCOM_CATCH
}

HRESULT CKVSessionManager::CloseConnection() {
  KVCOM_TRY
  if (!connection_open_) return S_OK;
  HRESULT hr = EnsureRequestProcessor();
  if (FAILED(hr)) return hr;
  // Must come before the processor's CloseConnection, while the connection is still there to end
  // the session on.
  if (session_begun_) EndSession();  // its result is ignored
  connection_open_ = false;
  hr = processor_->CloseConnection();
  if (FAILED(hr)) return ProcessorFailure(hr);
  return S_OK;
  KVCOM_CATCH
}

// The session test looks for a null ticket. EndSession leaves an empty one, so after a session has
// ended the call still reaches the processor, which gives the verdict.
HRESULT CKVSessionManager::GetCurrentCompanyFileName(BSTR* pFileName) {
  KVCOM_TRY
  if (!ticket_.Get()) return SetLibraryError(KV_E_NO_SESSION, CLSID_KVSessionManager, IDS_NO_SESSION);
  HRESULT hr = EnsureRequestProcessor();
  if (FAILED(hr)) return hr;
  kvcom::Bstr name;
  hr = processor_->GetCurrentCompanyFileName(ticket_, name.Out());
  if (FAILED(hr)) return ProcessorFailure(hr);
  // Tested last, so a missing session or a processor failure is reported ahead of a null pointer.
  if (!pFileName) return E_POINTER;
  *pFileName = name.Copy();
  return S_OK;
  KVCOM_CATCH
}

// The kvXML versions the library reads and writes.
HRESULT CKVSessionManager::CheckVersion(SHORT major, SHORT minor) {
  // 1.0 and 1.1 pass; 1.2 or 2.0 gives KV_E_VERSION.
  if (major == 1 && (minor == 0 || minor == 1)) return S_OK;
  return SetLibraryError(KV_E_VERSION, CLSID_KVSessionManager, IDS_UNSUPPORTED_VERSION);
}

HRESULT CKVSessionManager::CreateMsgSetRequest(SHORT major, SHORT minor, IMsgSetRequest** request) {
  KVCOM_TRY
  HRESULT hr = CheckVersion(major, minor);
  if (FAILED(hr)) return hr;
  if (!request) return E_POINTER;
  *request = nullptr;
  CMsgSetRequest* set = CMsgSetRequest::CreateRaw();
  if (!set) return SetLibraryError(E_OUTOFMEMORY, CLSID_KVSessionManager, IDS_INTERNAL);
  // DoRequests reads this pair back to choose the version at which the answer is parsed.
  set->SetMessageVersion(major, minor);
  *request = set;
  return S_OK;
  KVCOM_CATCH
}

HRESULT CKVSessionManager::ToMsgSetResponse(BSTR response, SHORT major, SHORT minor, IMsgSetResponse** responseSet) {
  KVCOM_TRY
  const HRESULT hr = CheckVersion(major, minor);
  if (FAILED(hr)) return hr;
  // A null text gives S_OK with a null response, but only after the version has passed.
  return ParseResponse(response, responseSet, major, minor);
  KVCOM_CATCH
}

HRESULT CKVSessionManager::DoRequests(IMsgSetRequest* request, IMsgSetResponse** responseSet) {
  KVCOM_TRY
  if (!request) {
    if (responseSet) *responseSet = nullptr;
    return S_OK;
  }
  if (!ticket_.Get()) return SetLibraryError(KV_E_NO_SESSION, CLSID_KVSessionManager, IDS_NO_SESSION);
  if (!responseSet) return E_POINTER;
  // Only message sets of this library carry the version pair the response is read at.
  CMsgSetRequest* set = CMsgSetRequest::FromInterface(request);
  if (!set) return SetLibraryError(E_INVALIDARG, CLSID_KVSessionManager,
                                   u"The message set was not created by this library.");
  std::string text;
  // On failure VerifySet has put the reason in text, which becomes the error description; nothing
  // has been sent yet.
  if (!set->VerifySet(text)) return SetLibraryError(KV_E_VERIFY, CLSID_KVSessionManager, kvtext::Utf8ToUtf16(text));
  kvcom::Bstr document;  // written straight into the BSTR, as ToXMLString gives it
  if (const HRESULT written = set->ToXMLString(document.Out()); FAILED(written)) return written;

  HRESULT hr = EnsureRequestProcessor();
  if (FAILED(hr)) return hr;
  kvcom::Bstr response;
  hr = processor_->ProcessRequest(ticket_, document, response.Out());
  // Unlike ProcessorFailure, this replaces the processor's error object but keeps its HRESULT.
  // "Unknown Error" remains when the processor offers no error information for its interface.
  if (FAILED(hr)) {
    // A new error object of the library that carries the processor's own description.
    std::u16string description = u"Unknown Error";
    kvcom::ComPtr<ISupportErrorInfo> support;
    if (SUCCEEDED(processor_.As(&support)) && support->InterfaceSupportsErrorInfo(IID_IKVRequestProcessor) == S_OK) {
      kvcom::ComPtr<IErrorInfo> info;
      if (GetErrorInfo(0, info.GetAddressOf()) == S_OK && info) {
        kvcom::Bstr text_of_processor;
        info->GetDescription(text_of_processor.Out());
        description = text_of_processor.View();
      }
    }
    return SetLibraryError(hr, CLSID_KVSessionManager, description);
  }
  // An empty answer is no response document.
  if (response.Empty())
    return SetLibraryError(KV_E_PARSE, GUID_NULL, u"The request processor returned no response document.");
  // A set made for 1.0 has its answer read at 1.0, since the detail objects are created for that
  // version.
  const VersionPair version = set->GetMessageVersion();
  return ParseResponse(response, responseSet, version.major_version, version.minor_version);
  KVCOM_CATCH
}

HRESULT CKVSessionManager::GetVersion(SHORT* major, SHORT* minor, ENReleaseLevel* level, SHORT* number) {
  // Checked together before any write, so a caller gets all four values or none. No processor or
  // session is needed.
  if (!major || !minor || !level || !number) return E_POINTER;
  *major = KVFC1_VERSION_MAJOR;
  *minor = KVFC1_VERSION_MINOR;
  *level = rlRelease;
  *number = KVFC1_VERSION_RELEASE;
  return S_OK;
}

}  // namespace kvfc1
