// KVRLASoapCli: calls the operations of the remote request-processor service as SOAP 1.1
// rpc/encoded messages over HTTPS, and writes the remote-access log.
//
// The library is the shared object "KVRLASoapCli.so" (the module "KVRLASoapCli.dll" of the
// component layer). It exports exactly the class SoapClient and the function Log with its
// LogLevel; everything else stays inside. Callers are built with the same toolchain and
// standard library: names and values cross by reference as std::u16string and
// kvcom::Variant, and the caller holds the SoapClient object in its own memory.
#pragma once

#include <cstdint>
#include <string>

#include "com/base.h"
#include "com/variant.h"

#define KVRLA_API __attribute__((visibility("default")))

/// Levels of the remote-access log.
enum LogLevel : std::int32_t {
  llDebug = 1,
  llInfo = 2,
  llWarning = 3,
  llError = 4,
};

/// Appends one line to "Logs/kvappclilog.txt" beside the library when `level` is due by the
/// "LogLevel" setting of "kvRLAClient.ini" there (read for every line). The text is written
/// as given (null as empty), each line feed in it as CR LF; text that came from outside must
/// have its line breaks neutralised by the caller. Never fails visibly.
KVRLA_API void Log(LogLevel level, const char* text);

class SoapProxy;

/// A handle to one SOAP client. Copies share one implementation, which goes with the last
/// handle that refers to it. One handle serves one thread at a time.
class KVRLA_API SoapClient {
 public:
  SoapClient();
  SoapClient(const SoapClient& other);
  virtual ~SoapClient();
  SoapClient& operator=(const SoapClient& other);

  /// Loads the built-in service description and makes the first message; the endpoint
  /// becomes the description's ("remoteHost", port 7075, path "/KVXMLRemote").
  bool Initialize();
  /// Replaces the current message by a fresh one.
  bool NewMessage();
  /// Endpoint host and port for the following calls (the path stays the description's).
  void SetHostAndPort(const std::string& host, std::int32_t port);
  /// Calls the operation `method` with `count` named parameter values (names that are no
  /// input part of the operation are left out). On success the output parameters are
  /// copied into the values of the same names and the return value into `result`. A
  /// failure returns its HRESULT and, when `errorText` is not null, a text for users as a
  /// new BSTR that the caller frees. A SOAP fault returns the HRESULT the server put into
  /// it (0x80040402 when there is none) with the fault string as text.
  HRESULT InvokeSOAPMethod(const std::u16string& method, const std::u16string* paramNames,
                           kvcom::Variant* paramValues, std::int32_t count, kvcom::Variant& result,
                           BSTR* errorText);

  /// The fault of the last call, until the next call.
  bool IsSOAPFault();
  bool GetSOAPFaultCode(std::u16string& code);
  bool GetSOAPFaultString(std::u16string& text);
  bool GetFaultDetailEntry(const std::u16string& name, const std::u16string& ns, kvcom::Variant& value);

  void ClearHeaders();
  /// Releases the message and the description; calls fail until the next Initialize.
  void Cleanup();

  /// The SOAP envelope (UTF-8) of the last request handed to the transport; "" before.
  const char* GetXMLOut();
  std::uint32_t GetXMLOutLength();
  /// The response is not kept: always null and 0.
  const char* GetXMLIn();
  std::uint32_t GetXMLInLength();

 private:
  SoapProxy* m_impl;
};

/// HRESULTs of the library.
inline constexpr HRESULT KVRLA_E_SOAP_FAILED = HResultFromBits(0x80040402);
inline constexpr HRESULT KVRLA_E_CONNECTION = HResultFromBits(0x80040421);
