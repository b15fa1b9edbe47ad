// The session manager: the one class of the library that clients create. It opens
// connections and sessions with the request processor, makes message sets, sends them and
// reads responses.
#pragma once

#include "com/dispatch.h"
#include "com/object.h"
#include "kvxmlrp/request_processor.h"
#include "msgset.h"
#include "responses.h"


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

namespace kvfc1 {

extern const kvcom::DispInterface kDispIKVSessionManager;
extern const kvcom::EnumDesc kEnumENOpenMode;
extern const kvcom::EnumDesc kEnumENReleaseLevel;

/// The verdict on a request-processor module's "ProductVersion" text: accepted when it is
/// exactly "1.0 Bw1", or when its first number is above 1 or its second above 0.
bool AcceptsProcessorVersion(const char* product_version);

class CKVSessionManager final
    : public kvcom::ComObject<CKVSessionManager, ISupportErrorInfo, kvcom::DispatchOf<IKVSessionManager>> {
 public:
  static constexpr bool kAggregatable = true;

  ~CKVSessionManager();

  // ISupportErrorInfo
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;
  /// Creates the request processor on first use and checks its module's version once.
  virtual HRESULT EnsureRequestProcessor();

  // IKVSessionManager
  HRESULT OpenConnection(BSTR appID, BSTR appName) override;
  HRESULT BeginSession(BSTR kvFile, ENOpenMode openMode) override;
  HRESULT EndSession() override;
  HRESULT CloseConnection() override;
  HRESULT GetCurrentCompanyFileName(BSTR* pFileName) override;
  HRESULT CreateMsgSetRequest(SHORT major, SHORT minor, IMsgSetRequest** request) override;
  HRESULT ToMsgSetResponse(BSTR response, SHORT major, SHORT minor, IMsgSetResponse** responseSet) override;
  HRESULT DoRequests(IMsgSetRequest* request, IMsgSetResponse** responseSet) override;
  HRESULT GetVersion(SHORT* major, SHORT* minor, ENReleaseLevel* level, SHORT* number) override;

 private:
  enum Verdict { kUntested = 0, kAccepted = 1, kRefused = 2 };

  HRESULT ProcessorFailure(HRESULT hr);
  static HRESULT CheckVersion(SHORT major, SHORT minor);
  HRESULT CheckProcessorModule();

  LONG verdict_ = kUntested;
  bool connection_open_ = false;
  bool session_begun_ = false;
  kvcom::Bstr ticket_;
  kvcom::ComPtr<IKVRequestProcessor> processor_;
};

}  // namespace kvfc1

KVCOM_DISPATCH_TABLE(IKVSessionManager, ::kvfc1::kDispIKVSessionManager);
