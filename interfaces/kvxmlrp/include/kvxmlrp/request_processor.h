// The request processor KVXMLRP as its callers see it: its two interfaces and its
// identifiers. The foundation classes and the time sheet depend on this contract only.
//
// One component answers both interfaces:
//   - IKVRequestProcessor, a custom interface derived from IUnknown (the foundation classes
//     work through it);
//   - IKVRequestProcessorDual, a dual interface (the time sheet calls it early-bound; its
//     IDispatch side answers the same five operations by name).
// Every string is a BSTR; a string that the processor returns belongs to the caller.
//
// The usual cycle: OpenConnection, BeginSession (ticket), ProcessRequest (ticket, request
// document) any number of times, EndSession (ticket), CloseConnection. Tickets belong to the
// object that issued them; an empty company-file name in BeginSession means the file that is
// open.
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
