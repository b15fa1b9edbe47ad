// The session manager: the one class of the library that clients create. It opens
// connections and sessions with the request processor, makes message sets, sends them and
// reads responses.
#pragma once

#include "com/dispatch.h"
#include "com/object.h"
#include "kvxmlrp/request_processor.h"
#include "kvfc1/client.h"
#include "msgset.h"
#include "responses.h"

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
