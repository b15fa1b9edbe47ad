// One SOAP 1.1 rpc/encoded call: the request envelope that is built and sent, and the
// response envelope (a result or a fault) that comes back.
//
// Building: Initialize with a loaded WsdlReader, switch request mode on, set the method name
// and namespace, add parameters, Serialize; RequestBytes() then holds the UTF-8 envelope.
// Reading: TakeResponseBytes, switch request mode off, ParseResponse; then either the fault
// members or CheckRpcResponse, OutputParameters and ReturnValue answer.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "com/variant.h"
#include "soap/wsdl_reader.h"

namespace kvsoap {

inline constexpr std::u16string_view kEnvelopeNamespace = u"http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr std::u16string_view kEncodingNamespace = u"http://schemas.xmlsoap.org/soap/encoding/";
inline constexpr std::u16string_view kXsiNamespace = u"http://www.w3.org/2001/XMLSchema-instance";

/// A value read from a response: text, an explicit nil, or content that is not text.
struct SoapValue {
  enum class Kind { kText, kNil, kComplex } kind = Kind::kText;
  std::u16string text;
  /// As a variant: VT_BSTR, VT_NULL or VT_EMPTY.
  kvcom::Variant ToVariant() const;
};

class SoapMessage {
 public:
  /// Ties the message to a loaded description. False when the reader is missing or empty.
  bool Initialize(std::shared_ptr<const WsdlReader> reader, std::u16string_view service, std::u16string_view port,
                  std::u16string_view option);

  void SetRequestMode(bool on) noexcept { request_mode_ = on; }
  void SetMethodName(std::u16string_view name) { method_ = name; }
  void SetMethodNamespace(std::u16string_view ns) { method_namespace_ = ns; }

  /// Adds a parameter to the request (written in the order added; only input parameters are
  /// written). The value is taken as text now (by-reference variants read through; empty
  /// gives an empty element, VT_NULL a nil one). False outside request mode, for a name that
  /// is no XML name, a value that has no text form, or text that XML cannot carry.
  bool AddParameter(std::u16string_view ns, std::u16string_view name, const VARIANT& value, bool input, bool output);
  void ClearParameters() noexcept { parameters_.clear(); }
  /// The message carries no SOAP headers of its own; there is nothing to remove.
  void ClearHeaders() noexcept {}

  /// Writes the request envelope. False when the message is not initialized, not in
  /// request mode, or has no valid method name.
  bool Serialize();
  /// The envelope of the last Serialize; null before.
  const std::string* RequestBytes() const noexcept { return serialized_ ? &request_ : nullptr; }

  /// Keeps the response bytes for ParseResponse. False when the message is not initialized.
  bool TakeResponseBytes(std::string bytes);
  /// Reads the response envelope. False in request mode, without bytes, or when they are not
  /// a SOAP 1.1 envelope with a body that holds an element.
  bool ParseResponse();

  bool IsFault() const noexcept { return parsed_ && fault_; }
  /// The fault's faultcode (faultstring), when the message holds a fault that has one.
  bool FaultCode(std::u16string& code) const;
  bool FaultString(std::u16string& text) const;
  /// The detail entry `name` in namespace `ns` of the fault; false when there is none.
  bool FaultDetailEntry(std::u16string_view name, std::u16string_view ns, kvcom::Variant& value) const;

  /// True when the response is the rpc response of the method: no fault, and the body's
  /// element is the method name followed by "Response" in the method namespace.
  bool CheckRpcResponse() const;

  struct OutputParameter {
    std::u16string name;
    SoapValue value;
  };
  /// The accessors of the rpc response that are output parts of the operation, in document
  /// order, except the return value.
  const std::vector<OutputParameter>& OutputParameters() const noexcept { return outputs_; }
  /// The return value: the first accessor that is an output part of the operation and no
  /// input part. VT_EMPTY when there is none.
  kvcom::Variant ReturnValue() const;

 private:
  struct Parameter {
    std::u16string name;
    bool nil = false;
    std::u16string text;
  };
  struct DetailEntry {
    std::u16string ns;
    std::u16string name;
    SoapValue value;
  };

  std::shared_ptr<const WsdlReader> reader_;
  bool request_mode_ = false;
  std::u16string method_;
  std::u16string method_namespace_;
  std::vector<Parameter> parameters_;
  bool serialized_ = false;
  std::string request_;

  std::optional<std::string> response_;
  bool parsed_ = false;
  bool fault_ = false;
  std::optional<std::u16string> fault_code_;
  std::optional<std::u16string> fault_string_;
  std::vector<DetailEntry> detail_;
  std::u16string response_name_;
  std::u16string response_namespace_;
  std::vector<OutputParameter> outputs_;
  std::optional<SoapValue> return_value_;
};

}  // namespace kvsoap
