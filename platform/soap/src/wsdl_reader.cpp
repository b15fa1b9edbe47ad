/*
 * Turns the text of a WSDL description into a lookup table for one port of one service: where to
 * connect, and for each operation its SOAP style, action, namespace and message parts. Load
 * follows names from the service to its port, binding and portType, and from each operation to its
 * messages; a reference that can't be followed fails the whole load. The query methods read only
 * what Load stored, so on a reader without a successful Load they find nothing. Pointers they
 * return point into the reader's own table and become invalid when Load runs again or the reader
 * goes.
 */
#include "soap/wsdl_reader.h"

#include "text/numbers.h"
#include "text/utf.h"
#include "xml.h"

namespace kvsoap {

using namespace detail;
using xercesc::DOMElement;

namespace {

constexpr std::u16string_view kWsdl = u"http://schemas.xmlsoap.org/wsdl/";
constexpr std::u16string_view kWsdlSoap = u"http://schemas.xmlsoap.org/wsdl/soap/";

// The child of `parent` in the WSDL namespace named `local` whose name attribute is `name`.
DOMElement* NamedChild(const DOMElement* parent, std::u16string_view local, std::u16string_view name) {
  std::u16string value;
  // The first match in document order wins, so a later element with the same name is not seen.
  for (DOMElement* e = FirstChildElement(parent); e; e = NextElement(e))
    if (Is(e, kWsdl, local) && Attribute(e, u"name", value) && value == name) return e;
  return nullptr;
}

// A null parent gives null, because FirstChildElement accepts it. Load relies on this when it
// nests calls: if the outer element is missing, the inner search just finds nothing.
DOMElement* Child(const DOMElement* parent, std::u16string_view ns, std::u16string_view local) {
  for (DOMElement* e = FirstChildElement(parent); e; e = NextElement(e))
    if (Is(e, ns, local)) return e;
  return nullptr;
}

// A QName attribute that must name something of the target namespace: its local part.
bool LocalRef(const DOMElement* e, std::u16string_view attribute, std::u16string_view target, std::u16string& local) {
  std::u16string qname, ns;
  // With tns bound to the target namespace, "tns:EchoIn" gives "EchoIn". A name from another
  // namespace gives false, since the caller goes on to search this document's own definitions. The
  // output may already be overwritten by then.
  return Attribute(e, attribute, qname) && ResolveQName(e, qname, ns, local) && ns == target;
}

// Appends the message's parts in document order. On false, parts can already hold some of them, so
// the caller has to drop the whole operation, as Load does.
bool ReadParts(const DOMElement* definitions, const DOMElement* io, std::u16string_view target,
               std::vector<WsdlPart>& parts) {
  std::u16string message_name;
  if (!io) return true;  // an operation without this direction has no parts
  if (!LocalRef(io, u"message", target, message_name)) return false;
  const DOMElement* message = NamedChild(definitions, u"message", message_name);
  if (!message) return false;
  for (DOMElement* p = FirstChildElement(message); p; p = NextElement(p)) {
    // Other children, such as documentation, may stand between the parts and are passed over.
    if (!Is(p, kWsdl, u"part")) continue;
    WsdlPart part;
    if (!Attribute(p, u"name", part.name) || part.name.empty()) return false;
    std::u16string type;
    // A part without a type attribute is accepted and its type fields stay as they were built. A
    // type whose prefix is not declared is an error.
    if (Attribute(p, u"type", type) && !ResolveQName(p, type, part.type_namespace, part.type_name)) return false;
    parts.push_back(std::move(part));
  }
  return true;
}

// "http://host:port/path" -> host, port (80 or 443 when missing), path ("/" when missing).
bool ParseLocation(std::string_view url, std::string& host, std::string& path, std::int32_t& port) {
  // Each accepted scheme sets this before it is read; any other scheme returns early.
  std::int32_t default_port;
  if (url.substr(0, 7) == "http://") {
    url.remove_prefix(7);
    default_port = 80;
  } else if (url.substr(0, 8) == "https://") {
    url.remove_prefix(8);
    default_port = 443;
  } else {
    return false;
  }
  const auto slash = url.find('/');
  const std::string_view authority = url.substr(0, slash);
  path = slash == std::string_view::npos ? std::string("/") : std::string(url.substr(slash));
  const auto colon = authority.find(':');
  host = std::string(authority.substr(0, colon));
  if (host.empty()) return false;
  if (colon == std::string_view::npos) {
    port = default_port;
    return true;
  }
  const auto number = kvtext::ParseInt32(authority.substr(colon + 1));
  // The range check comes before the port is stored: 65535 passes, 0 and 65536 do not. Host and
  // path have been written by now, so callers must ignore them on false.
  if (!number || *number <= 0 || *number > 65535) return false;
  port = *number;
  return true;
}

}  // namespace

// Collects everything in locals and moves it into the members at the very end. As the old state is
// dropped first, a failed load leaves an unloaded reader and neither the previous description nor
// half of a new one.
bool WsdlReader::Load(std::u16string_view service, std::u16string_view port, std::u16string_view text) {
  *this = WsdlReader();
  // The text is already decoded to UTF-16, so an encoding named in its XML declaration no longer
  // applies and is overridden. Parse counts bytes: 100 code units are 200 bytes.
  auto doc = Parse(text.data(), text.size() * sizeof(char16_t), true);
  if (!doc) return false;
  const DOMElement* definitions = doc->Root();
  if (!Is(definitions, kWsdl, u"definitions")) return false;
  std::u16string target;
  // Without the attribute the target stays empty, and references then have to resolve to no
  // namespace at all.
  Attribute(definitions, u"targetNamespace", target);

  const DOMElement* service_element = NamedChild(definitions, u"service", service);
  const DOMElement* port_element = service_element ? NamedChild(service_element, u"port", port) : nullptr;
  std::u16string binding_name, port_type_name, location;
  if (!port_element || !LocalRef(port_element, u"binding", target, binding_name)) return false;
  // Only an address in the WSDL SOAP namespace counts; a port with an address of another binding
  // kind fails the load.
  const DOMElement* address = Child(port_element, kWsdlSoap, u"address");
  if (!address || !Attribute(address, u"location", location)) return false;
  std::string host, path;
  std::int32_t number = 0;
  if (!ParseLocation(kvtext::Utf16ToUtf8(location), host, path, number)) return false;

  const DOMElement* binding = NamedChild(definitions, u"binding", binding_name);
  if (!binding || !LocalRef(binding, u"type", target, port_type_name)) return false;
  const DOMElement* port_type = NamedChild(definitions, u"portType", port_type_name);
  if (!port_type) return false;
  // WSDL's default when the soap:binding names no style. Attribute leaves its output alone when
  // the attribute is missing, so the default survives.
  std::u16string binding_style = u"document";
  if (const DOMElement* soap_binding = Child(binding, kWsdlSoap, u"binding")) Attribute(soap_binding, u"style", binding_style);

  // The transparent std::less<> lets Operation look up a string_view without building a string
  // first.
  std::map<std::u16string, WsdlOperation, std::less<>> operations;
  for (DOMElement* op = FirstChildElement(binding); op; op = NextElement(op)) {
    std::u16string name;
    if (!Is(op, kWsdl, u"operation") || !Attribute(op, u"name", name)) continue;
    // The binding holds the SOAP details and the portType the messages, so an operation needs an
    // entry of the same name in both.
    const DOMElement* abstract = NamedChild(port_type, u"operation", name);
    if (!abstract) return false;
    WsdlOperation operation;
    operation.style = binding_style;
    if (const DOMElement* soap_op = Child(op, kWsdlSoap, u"operation")) {
      // Overrides the binding's style only when the operation has its own.
      Attribute(soap_op, u"style", operation.style);
      // The flag keeps a missing soapAction apart from an empty one; both leave an empty string
      // behind.
      operation.has_action = Attribute(soap_op, u"soapAction", operation.soap_action);
    }
    if (const DOMElement* body = Child(Child(op, kWsdl, u"input"), kWsdlSoap, u"body"))
      operation.has_namespace = Attribute(body, u"namespace", operation.input_namespace);
    if (!ReadParts(definitions, Child(abstract, kWsdl, u"input"), target, operation.input) ||
        !ReadParts(definitions, Child(abstract, kWsdl, u"output"), target, operation.output))
      return false;
    // emplace keeps the first entry, so a repeated operation name doesn't replace it.
    operations.emplace(std::move(name), std::move(operation));
  }

  // Nothing below can fail any more, so the members change together.
  loaded_ = true;
  target_namespace_ = std::move(target);
  host_ = std::move(host);
  path_ = std::move(path);
  port_ = number;
  operations_ = std::move(operations);
  return true;
}

// On false the three outputs keep what the caller had in them.
bool WsdlReader::Endpoint(std::string& host, std::string& path, std::int32_t& port) const {
  if (!loaded_) return false;
  host = host_;
  path = path_;
  port = port_;
  return true;
}

const WsdlOperation* WsdlReader::Operation(std::u16string_view name) const {
  const auto it = operations_.find(name);
  return it == operations_.end() ? nullptr : &it->second;
}

bool WsdlReader::BindingStyle(std::u16string_view operation, std::u16string& style) const {
  const WsdlOperation* op = Operation(operation);
  if (!op) return false;
  style = op->style;
  return true;
}

// False means an unknown operation or one without soapAction; an empty soapAction gives true and
// an empty string.
bool WsdlReader::SoapAction(std::u16string_view operation, std::u16string& action) const {
  const WsdlOperation* op = Operation(operation);
  if (!op || !op->has_action) return false;
  action = op->soap_action;
  return true;
}

// Reports the namespace of the input's soap:body. When none was given it returns false and does
// not fall back to the target namespace.
bool WsdlReader::MethodNamespace(std::u16string_view operation, std::u16string& ns) const {
  const WsdlOperation* op = Operation(operation);
  if (!op || !op->has_namespace) return false;
  ns = op->input_namespace;
  return true;
}

namespace {
const WsdlPart* Find(const std::vector<WsdlPart>& parts, std::u16string_view name) {
  for (const auto& p : parts)
    if (p.name == name) return &p;
  return nullptr;
}
}  // namespace

const WsdlPart* WsdlReader::InputPart(std::u16string_view operation, std::u16string_view name) const {
  const WsdlOperation* op = Operation(operation);
  return op ? Find(op->input, name) : nullptr;
}

const WsdlPart* WsdlReader::OutputPart(std::u16string_view operation, std::u16string_view name) const {
  const WsdlOperation* op = Operation(operation);
  return op ? Find(op->output, name) : nullptr;
}

bool WsdlReader::IsInputPart(std::u16string_view operation, std::u16string_view name) const {
  return InputPart(operation, name) != nullptr;
}

bool WsdlReader::IsOutputPart(std::u16string_view operation, std::u16string_view name) const {
  return OutputPart(operation, name) != nullptr;
}

}  // namespace kvsoap
