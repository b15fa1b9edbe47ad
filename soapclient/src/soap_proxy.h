// The implementation behind SoapClient: the service description reader, the current
// message, the HTTPS connector and the endpoint.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "KVRLASoapCli.h"
#include "https.h"

namespace kvsoap {
class SoapMessage;
class WsdlReader;
}  // namespace kvsoap

class SoapProxy {
 public:
  SoapProxy();
  virtual ~SoapProxy();
  SoapProxy(const SoapProxy&) = delete;
  SoapProxy& operator=(const SoapProxy&) = delete;

  /// Shared ownership by the SoapClient handles.
  void AddRef() noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
  /// True when this was the last reference.
  bool Release() noexcept { return refs_.fetch_sub(1, std::memory_order_acq_rel) == 1; }

  bool Initialize();
  bool NewMessage();
  void SetHostAndPort(const std::string& host, std::int32_t port);
  /// One operation call; `detail` receives the text of a failure.
  HRESULT InvokeSOAPMethod(const std::u16string& method, const std::u16string* paramNames,
                           kvcom::Variant* paramValues, std::int32_t count, kvcom::Variant& result,
                           std::u16string& detail);
  bool IsSOAPFault();
  bool GetSOAPFaultCode(std::u16string& code);
  bool GetSOAPFaultString(std::u16string& text);
  bool GetFaultDetailEntry(const std::u16string& name, const std::u16string& ns, kvcom::Variant& value);
  void ClearHeaders();
  void Cleanup();
  const char* GetXMLOut() const noexcept { return connector_.GetXMLOut(); }
  std::uint32_t GetXMLOutLength() const noexcept { return connector_.GetXMLOutLength(); }

  const std::string& Host() const noexcept { return host_; }
  const std::string& Path() const noexcept { return path_; }
  std::int32_t Port() const noexcept { return port_; }

 private:
  std::atomic<long> refs_{1};
  std::u16string service_name_;
  std::u16string port_name_;
  std::u16string message_option_;
  std::u16string service_description_;
  std::unique_ptr<kvsoap::SoapMessage> message_;
  bool message_used_ = false;
  std::shared_ptr<kvsoap::WsdlReader> reader_;
  kvrla::HTTPSConnector connector_;
  std::string path_;
  std::string host_;
  std::string user_agent_;
  std::int32_t port_ = 0;
};

/// Reads a fault's "HRESULT" detail text: "0x" and one to eight hexadecimal digits (white
/// space around them aside).
std::optional<HRESULT> ParseFaultHResult(std::u16string_view text);
