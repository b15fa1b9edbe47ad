// Reader of a WSDL 1.1 service description with a SOAP 1.1 binding.
//
// Load() reads the description and keeps what calls need of one service port: the endpoint
// of its soap:address, and for every operation of its binding the style, the soapAction,
// the body namespace and the parts of the input and output messages.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kvsoap {

inline constexpr std::u16string_view kXsdNamespace = u"http://www.w3.org/2001/XMLSchema";

struct WsdlPart {
  std::u16string name;
  std::u16string type_namespace;  // the part's type, when it has one
  std::u16string type_name;
};

struct WsdlOperation {
  std::u16string style;  // the soap:operation's, else the soap:binding's, else "document"
  bool has_action = false;
  std::u16string soap_action;
  bool has_namespace = false;
  std::u16string input_namespace;  // namespace of the input soap:body
  std::vector<WsdlPart> input;
  std::vector<WsdlPart> output;
};

class WsdlReader {
 public:
  /// Reads `text` and selects `service` and `port`. False when the text is not a WSDL 1.1
  /// document or lacks the service, the port, its binding or port type, or a message they
  /// name; the reader is then empty.
  bool Load(std::u16string_view service, std::u16string_view port, std::u16string_view text);
  bool Loaded() const noexcept { return loaded_; }

  const std::u16string& TargetNamespace() const noexcept { return target_namespace_; }

  /// Host, path and port of the port's soap:address ("http[s]://host[:port][/path]").
  bool Endpoint(std::string& host, std::string& path, std::int32_t& port) const;

  /// Each false when the binding has no such operation (or the operation no such item).
  bool BindingStyle(std::u16string_view operation, std::u16string& style) const;
  bool SoapAction(std::u16string_view operation, std::u16string& action) const;
  bool MethodNamespace(std::u16string_view operation, std::u16string& ns) const;

  bool IsInputPart(std::u16string_view operation, std::u16string_view name) const;
  bool IsOutputPart(std::u16string_view operation, std::u16string_view name) const;
  /// The part, or null.
  const WsdlPart* InputPart(std::u16string_view operation, std::u16string_view name) const;
  const WsdlPart* OutputPart(std::u16string_view operation, std::u16string_view name) const;

  const WsdlOperation* Operation(std::u16string_view name) const;

 private:
  bool loaded_ = false;
  std::u16string target_namespace_;
  std::string host_;
  std::string path_;
  std::int32_t port_ = 0;
  std::map<std::u16string, WsdlOperation, std::less<>> operations_;
};

}  // namespace kvsoap
