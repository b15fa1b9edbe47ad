// What a client of KVFC1 compiles against: the interfaces, enums and identifiers of the
// session manager, the message set and the response objects, with the generated interfaces of
// the element classes. Nothing here needs the library's code: the objects come through
// activation (kvcom::ComInit, then CoCreateInstance of CLSID_KVSessionManager), which this
// header brings along.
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
