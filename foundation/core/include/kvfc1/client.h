// What a client of KVFC1 compiles against: the interfaces, enums and identifiers of the
// session manager, the message set and the response objects, with the generated interfaces of
// the element classes. Nothing here needs the library's code: the objects come through
// activation (kvcom::ComInit, then CoCreateInstance of CLSID_KVSessionManager), which this
// header brings along.
//
// A session, in short (every call answers an HRESULT; kvcom::ComPtr and kvcom::Bstr hold the
// references and strings that come back):
//
//   #include "kvfc1/client.h"   // all a client includes; kvfc1/errors.h adds the result codes
//   kvcom::ComInit com;         // first, on each thread that uses the library
//   CoCreateInstance(CLSID_KVSessionManager, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(kv.GetAddressOf()));
//   kv->OpenConnection(appID, appName);           // an application id (may be empty) and name
//   kv->BeginSession(kvFile, omDontCare);         // kvFile "": the company file that is open
//   kv->CreateMsgSetRequest(1, 1, &set);          // kvXML version 1.1: major, minor
//   set->get_Attributes(&a); a->put_OnError(roeContinue);  // required before DoRequests
//   set->Append<Name>Rq(&request);                // then fill the request through its getters;
//                                                 // getting one branch of an OR choice selects it
//   kv->DoRequests(set, &answer); answer->get_ResponseList(&list);
//   list->Count(&n); list->GetAt(i, &response);   // the response to the i-th request
//   response->get_StatusCode / get_StatusSeverity / get_StatusMessage
//   response->get_Detail(&detail);                // null when no records came back; else
//                                                 // QueryInterface for the interface that
//                                                 // kvfc1/request_kinds.h names beside its kind
//   record->get_<Child>(&child);                  // S_OK and null when the returned record
//                                                 // does not hold that element: test it
//   kv->EndSession(); kv->CloseConnection();
#pragma once

#include "com/activation.h"
#include "com/dispatch.h"
#include "kvfc1/interfaces.h"
#include "kvfc1/request_kinds.h"

/// Dispatch identifiers 1 and 2.
struct IAttributesRsSet : IDispatch {
  virtual HRESULT get_NewMessageSetID(BSTR* pVal) = 0;
  virtual HRESULT get_MessageSetStatusCode(BSTR* pVal) = 0;
};
KVCOM_INTERFACE(IAttributesRsSet, IDispatch, kvcom::ProjectGuid("iid:IAttributesRsSet"));

/// Dispatch identifiers 1 to 5.
struct IResponse : IDispatch {
  virtual HRESULT get_StatusCode(LONG* pVal) = 0;
  virtual HRESULT get_StatusSeverity(BSTR* pVal) = 0;
  virtual HRESULT get_StatusMessage(BSTR* pVal) = 0;
  virtual HRESULT get_Detail(IKVBase** pVal) = 0;
  virtual HRESULT get_Type(IResponseType** pVal) = 0;
};
KVCOM_INTERFACE(IResponse, IDispatch, kvcom::ProjectGuid("iid:IResponse"));

/// Dispatch identifiers 1 and 2.
struct IResponseList : IDispatch {
  virtual HRESULT Count(LONG* count) = 0;
  virtual HRESULT GetAt(LONG index, IResponse** response) = 0;
};
KVCOM_INTERFACE(IResponseList, IDispatch, kvcom::ProjectGuid("iid:IResponseList"));

/// Dispatch identifiers 1 to 3.
struct IMsgSetResponse : IDispatch {
  virtual HRESULT get_Attributes(IAttributesRsSet** pVal) = 0;
  virtual HRESULT get_ResponseList(IResponseList** pVal) = 0;
  virtual HRESULT ToXMLString(BSTR* kvXMLResponse) = 0;
};
KVCOM_INTERFACE(IMsgSetResponse, IDispatch, kvcom::ProjectGuid("iid:IMsgSetResponse"));

enum ENRqOnError : LONG { roeStop = 0, roeContinue = 1, roeRollback = 2 };

/// Dispatch identifiers 2, 2, 3, 3, 4, 4 in this order.
struct IAttributesRqSet : IDispatch {
  virtual HRESULT get_OnError(ENRqOnError* pVal) = 0;
  virtual HRESULT put_OnError(ENRqOnError newVal) = 0;
  virtual HRESULT put_OldMessageSetID(BSTR newVal) = 0;
  virtual HRESULT get_OldMessageSetID(BSTR* pVal) = 0;
  virtual HRESULT put_NewMessageSetID(BSTR newVal) = 0;
  virtual HRESULT get_NewMessageSetID(BSTR* pVal) = 0;
};
KVCOM_INTERFACE(IAttributesRqSet, IDispatch, kvcom::ProjectGuid("iid:IAttributesRqSet"));

/// Dispatch identifiers 1 to 4, then 6 upward for the Append methods in their order.
struct IMsgSetRequest : IDispatch {
  virtual HRESULT get_Attributes(IAttributesRqSet** pVal) = 0;
  virtual HRESULT ClearRequests() = 0;
  virtual HRESULT ToXMLString(BSTR* kvXMLRequest) = 0;
  virtual HRESULT Verify(BSTR* errorMsg, VARIANT_BOOL* isOK) = 0;
#define KVFC1_DECLARE_APPEND(index, Request, Interface, Class, since_minor) \
  virtual HRESULT Append##Request##Rq(Interface** val) = 0;
#define KVFC1_DECLARE_APPEND0(index, Request, since_minor) virtual HRESULT Append##Request##Rq() = 0;
  KVFC1_REQUEST_KINDS(KVFC1_DECLARE_APPEND, KVFC1_DECLARE_APPEND0)
#undef KVFC1_DECLARE_APPEND
#undef KVFC1_DECLARE_APPEND0
};
KVCOM_INTERFACE(IMsgSetRequest, IDispatch, kvcom::ProjectGuid("iid:IMsgSetRequest"));

enum ENOpenMode : LONG { omSingleUser = 0, omMultiUser = 1, omDontCare = 2 };
enum ENReleaseLevel : LONG { rlPreAlpha = 0, rlAlpha = 1, rlBeta = 2, rlRelease = 3 };

/// Dispatch identifiers 1 to 9 in this order.
struct IKVSessionManager : IDispatch {
  virtual HRESULT OpenConnection(BSTR appID, BSTR appName) = 0;
  virtual HRESULT BeginSession(BSTR kvFile, ENOpenMode openMode) = 0;
  virtual HRESULT EndSession() = 0;
  virtual HRESULT CloseConnection() = 0;
  virtual HRESULT GetCurrentCompanyFileName(BSTR* pFileName) = 0;
  virtual HRESULT CreateMsgSetRequest(SHORT kvXMLMajorVersion, SHORT kvXMLMinorVersion, IMsgSetRequest** request) = 0;
  virtual HRESULT ToMsgSetResponse(BSTR kvXMLResponse, SHORT kvXMLMajorVersion, SHORT kvXMLMinorVersion,
                                   IMsgSetResponse** responseSet) = 0;
  virtual HRESULT DoRequests(IMsgSetRequest* request, IMsgSetResponse** responseSet) = 0;
  virtual HRESULT GetVersion(SHORT* MajorVersion, SHORT* MinorVersion, ENReleaseLevel* releaseLevel,
                             SHORT* releaseNumber) = 0;
};
KVCOM_INTERFACE(IKVSessionManager, IDispatch, kvcom::ProjectGuid("iid:IKVSessionManager"));

inline constexpr CLSID CLSID_KVSessionManager = kvcom::ProjectGuid("clsid:KVFC1.KVSessionManager");
