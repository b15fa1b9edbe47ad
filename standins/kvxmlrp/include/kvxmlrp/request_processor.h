// The request processor KVXMLRP as its callers see it: its two interfaces, its identifiers
// and the failure codes of the stand-in that takes its place on machines without Kelvara.
//
// One component answers both interfaces:
//   - IKVRequestProcessor, a custom interface derived from IUnknown (the foundation classes
//     work through it);
//   - IKVRequestProcessorDual, a dual interface (the time sheet calls it early-bound; its
//     IDispatch side answers the same five operations by name).
// Every string is a BSTR; a string that the processor returns belongs to the caller. Every
// failure comes with error information (ISupportErrorInfo answers S_OK for both interfaces),
// unless the stand-in's settings ask for a failure without it.
//
// The usual cycle: OpenConnection, BeginSession (ticket), ProcessRequest (ticket, request
// document) any number of times, EndSession (ticket), CloseConnection. Tickets belong to the
// object that issued them; an empty company-file name in BeginSession means the file that is
// open (the stand-in: the one its settings name).
#pragma once

#include "com/base.h"
#include "com/dispatch.h"
#include "com/guid.h"
#include "com/unknown.h"

struct IKVRequestProcessor : IUnknown {
  virtual HRESULT ProcessRequest(BSTR ticket, BSTR request, BSTR* response) = 0;
  virtual HRESULT OpenConnection(BSTR appID, BSTR appName) = 0;
  virtual HRESULT CloseConnection() = 0;
  /// `openMode`: 0 single user, 1 multi user, 2 either.
  virtual HRESULT BeginSession(BSTR companyFile, LONG openMode, BSTR* ticket) = 0;
  virtual HRESULT EndSession(BSTR ticket) = 0;
  virtual HRESULT GetCurrentCompanyFileName(BSTR ticket, BSTR* companyFile) = 0;
};
KVCOM_INTERFACE(IKVRequestProcessor, IUnknown, kvcom::ProjectGuid("iid:IKVRequestProcessor"));

/// Dispatch identifiers 1 to 5 in this order.
struct IKVRequestProcessorDual : IDispatch {
  virtual HRESULT ProcessRequest(BSTR ticket, BSTR request, BSTR* response) = 0;
  virtual HRESULT OpenConnection(BSTR appID, BSTR appName) = 0;
  virtual HRESULT CloseConnection() = 0;
  virtual HRESULT BeginSession(BSTR companyFile, LONG openMode, BSTR* ticket) = 0;
  virtual HRESULT EndSession(BSTR ticket) = 0;
};
KVCOM_INTERFACE(IKVRequestProcessorDual, IDispatch, kvcom::ProjectGuid("iid:IKVRequestProcessorDual"));

inline constexpr CLSID CLSID_KVXMLRP = kvcom::ProjectGuid("clsid:KVXMLRP.RequestProcessor");
inline constexpr GUID LIBID_KVXMLRPLib = kvcom::ProjectGuid("libid:KVXMLRPLib");
inline constexpr const IID& IID_IKVRequestProcessor = kvcom::IidOf<IKVRequestProcessor>();
inline constexpr const IID& IID_IKVRequestProcessorDual = kvcom::IidOf<IKVRequestProcessorDual>();

inline constexpr char16_t kKVXMLRPProgID[] = u"KVXMLRP.RequestProcessor.1";
inline constexpr char16_t kKVXMLRPVersionIndependentProgID[] = u"KVXMLRP.RequestProcessor";

/// The module that callers look for among the loaded modules ("kvxmlrp.so" on this platform).
inline constexpr char kKVXMLRPModuleName[] = "kvxmlrp.dll";

// Failure codes of the stand-in (interface facility, apart from the ranges of the system's
// own deliverables). Each comes with error information that says what went wrong.
inline constexpr HRESULT KVXMLRP_E_NOT_CONNECTED = HResultFromBits(0x80041001);   // no OpenConnection
inline constexpr HRESULT KVXMLRP_E_UNKNOWN_TICKET = HResultFromBits(0x80041002);  // never issued here
inline constexpr HRESULT KVXMLRP_E_SESSION_ENDED = HResultFromBits(0x80041003);   // ticket already ended
inline constexpr HRESULT KVXMLRP_E_COMPANY_FILE = HResultFromBits(0x80041004);    // cannot be opened or read
inline constexpr HRESULT KVXMLRP_E_BAD_REQUEST = HResultFromBits(0x80041005);     // not a readable kvXML request
inline constexpr HRESULT KVXMLRP_E_NO_COMPANY = HResultFromBits(0x80041006);      // no company file is open

/// Environment variable naming the stand-in's settings file; without it the file is
/// $XDG_CONFIG_HOME/kvxmlrp-standin/settings.ini (or ~/.config/kvxmlrp-standin/settings.ini).
inline constexpr char kKVXMLRPSettingsVariable[] = "KVXMLRP_STANDIN_SETTINGS";
