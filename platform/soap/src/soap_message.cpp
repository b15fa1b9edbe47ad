/*
 * Builds a SOAP request as UTF-16 text and reads a response back through a DOM tree. AddParameter
 * turns each value into checked text, and Serialize joins these with type names from the WSDL
 * reader into UTF-8 bytes. ParseResponse sorts the reply into fault members or return value and
 * outputs, which the accessors then hand out as variants. Initialize must succeed first, and the
 * request mode flag decides which half works: building needs it on, parsing needs it off.
 */
#include "soap/soap_message.h"

#include <xercesc/util/XMLChar.hpp>

#include "text/utf.h"
#include "xml.h"

namespace kvsoap {

using namespace detail;
using xercesc::DOMElement;

namespace {

// XML 1.0 can carry these characters only; a lone surrogate or a control character other
// than tab, line feed and carriage return has no form in a document.
bool XmlCanCarry(std::u16string_view text) {
  // Works on UTF-16 units: D83D DE00 is accepted as one pair and skipped by two, whereas D83D at
  // the end of the text, or DE00 without a high half before it, is refused.
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char16_t c = text[pos];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (pos + 1 >= text.size() || text[pos + 1] < 0xDC00 || text[pos + 1] > 0xDFFF) return false;
      pos += 2;
      continue;
    }
    if (c >= 0xDC00 && c <= 0xDFFF) return false;
    if (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') return false;
    if (c == 0xFFFE || c == 0xFFFF) return false;
    ++pos;
  }
  return true;
}

void AppendEscaped(std::u16string& out, std::u16string_view text, bool attribute) {
  for (const char16_t c : text) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      // A carriage return would be read back as a line feed, and white space in an
      // attribute as a blank, unless they are written as references.
      case u'\r': out += u"&#13;"; break;
      case u'"': out += attribute ? u"&quot;" : u"\""; break;
      case u'\n': out += attribute ? u"&#10;" : u"\n"; break;
      case u'\t': out += attribute ? u"&#9;" : u"\t"; break;
      default: out += c;
    }
  }
}

bool IsXmlName(std::u16string_view name) {
  // An NCName has no colon and no markup characters, which is why Serialize can write method and
  // parameter names without escaping them.
  return !name.empty() && xercesc::XMLChar1_0::isValidNCName(name.data(), name.size());
}

SoapValue ValueOf(const DOMElement* e) {
  SoapValue v;
  // The nil mark is looked at before the content, so an element marked nil counts as nil even if
  // it has children or text.
  const XMLCh* nil = e->getAttributeNS(kXsiNamespace.data(), u"nil");
  const std::u16string_view nil_text = View(nil);
  if (nil_text == u"true" || nil_text == u"1") {
    v.kind = SoapValue::Kind::kNil;
  } else if (FirstChildElement(e)) {
    v.kind = SoapValue::Kind::kComplex;
  } else {
    v.text = TextOf(e);
  }
  return v;
}

}  // namespace

kvcom::Variant SoapValue::ToVariant() const {
  switch (kind) {
    case Kind::kText: return kvcom::Variant::Str(text);
    case Kind::kNil: {
      kvcom::Variant v;
      v.Out()->vt = VT_NULL;
      return v;
    }
    case Kind::kComplex: break;
  }
  return kvcom::Variant();
}

bool SoapMessage::Initialize(std::shared_ptr<const WsdlReader> reader, std::u16string_view, std::u16string_view,
                             std::u16string_view) {
  // Tested before the reset below, so a refused reader leaves the earlier message intact. On
  // success everything returns to its defaults, including request mode, method name and
  // parameters, so those have to be set afterwards.
  if (!reader || !reader->Loaded()) return false;
  *this = SoapMessage();
  reader_ = std::move(reader);
  return true;
}

bool SoapMessage::AddParameter(std::u16string_view, std::u16string_view name, const VARIANT& value, bool input, bool) {
  if (!reader_ || !request_mode_ || !IsXmlName(name)) return false;
  Parameter p;
  p.name = name;
  kvcom::Variant v;
  // Works on a copy with any reference resolved, so the conversion to text below does not alter
  // the caller's variant.
  if (FAILED(VariantCopyInd(v.Get(), &value))) return false;
  switch (v.Type()) {
    case VT_EMPTY: break;
    case VT_NULL: p.nil = true; break;
    default:
      if (v.Type() != VT_BSTR && FAILED(v.ChangeType(VT_BSTR))) return false;
      p.text = kvcom::BstrView(v->bstrVal);
  }
  // Runs for output-only parameters too, so such a value can still make the call fail although it
  // would not be written.
  if (!XmlCanCarry(p.text)) return false;
  // Output-only parameters are not part of the request.
  if (input) parameters_.push_back(std::move(p));
  return true;
}

bool SoapMessage::Serialize() {
  // Dropped before the checks, so after a failed call RequestBytes gives null and not the previous
  // envelope.
  serialized_ = false;
  request_.clear();
  // SetMethodName accepts any text, so the name is checked here, before it becomes a tag.
  if (!reader_ || !request_mode_ || !IsXmlName(method_)) return false;
  std::u16string out;
  out += u"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>";
  out += u"<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"";
  out += kEnvelopeNamespace;
  out += u"\" xmlns:SOAP-ENC=\"";
  out += kEncodingNamespace;
  out += u"\" xmlns:xsi=\"";
  out += kXsiNamespace;
  out += u"\" xmlns:xsd=\"";
  out += kXsdNamespace;
  out += u"\" SOAP-ENV:encodingStyle=\"";
  out += kEncodingNamespace;
  out += u"\"><SOAP-ENV:Body><m:";
  out += method_;
  out += u" xmlns:m=\"";
  AppendEscaped(out, method_namespace_, true);
  out += u"\">";
  for (const Parameter& p : parameters_) {
    out += u'<';
    out += p.name;
    // The part's type as xsi:type (SOAP encoding); a type outside the schema and method
    // namespaces gets a prefix of its own.
    const WsdlPart* part = reader_->InputPart(method_, p.name);
    // For a part of type "string", the XSD namespace gives xsi:type="xsd:string", while
    // "urn:types" gives xmlns:t="urn:types" xsi:type="t:string". A parameter the description does
    // not list, or one whose part has no type, is written without xsi:type.
    if (part && !part->type_name.empty() && !part->type_namespace.empty()) {
      std::u16string_view prefix = u"t:";
      if (part->type_namespace == kXsdNamespace) {
        prefix = u"xsd:";
      } else if (part->type_namespace == method_namespace_) {
        // The enclosing method element already binds m to this namespace, so no further
        // declaration is needed.
        prefix = u"m:";
      } else {
        // Declared on the parameter's own element, so two parameters can bind t to different
        // namespaces.
        out += u" xmlns:t=\"";
        AppendEscaped(out, part->type_namespace, true);
        out += u'"';
      }
      out += u" xsi:type=\"";
      out += prefix;
      out += part->type_name;
      out += u'"';
    }
    if (p.nil) {
      out += u" xsi:nil=\"true\"/>";
      continue;
    }
    out += u'>';
    AppendEscaped(out, p.text, false);
    out += u"</";
    out += p.name;
    out += u'>';
  }
  out += u"</m:";
  out += method_;
  out += u"></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  request_ = kvtext::Utf16ToUtf8(out);
  serialized_ = true;
  return true;
}

bool SoapMessage::TakeResponseBytes(std::string bytes) {
  if (!reader_) return false;
  // Results of an earlier parse stay in place until ParseResponse runs on the new bytes.
  response_ = std::move(bytes);
  return true;
}

bool SoapMessage::ParseResponse() {
  // All results are cleared before the checks, so a failed parse leaves nothing from an earlier
  // response. The bytes themselves are kept.
  parsed_ = false;
  fault_ = false;
  fault_code_.reset();
  fault_string_.reset();
  detail_.clear();
  response_name_.clear();
  response_namespace_.clear();
  outputs_.clear();
  return_value_.reset();
  if (!reader_ || request_mode_ || !response_) return false;

  auto doc = Parse(response_->data(), response_->size(), false);
  if (!doc) return false;
  const DOMElement* envelope = doc->Root();
  if (!Is(envelope, kEnvelopeNamespace, u"Envelope")) return false;
  // Steps over other children of the envelope, such as a Header, until the Body is found. Only the
  // first element inside the Body is read.
  const DOMElement* body = FirstChildElement(envelope);
  while (body && !Is(body, kEnvelopeNamespace, u"Body")) body = NextElement(body);
  const DOMElement* first = FirstChildElement(body);
  if (!first) return false;

  if (Is(first, kEnvelopeNamespace, u"Fault")) {
    fault_ = true;
    for (const DOMElement* e = FirstChildElement(first); e; e = NextElement(e)) {
      // The fault's own children are unqualified; some writers put them in the envelope's
      // namespace.
      const auto ns = Namespace(e);
      if (!ns.empty() && ns != kEnvelopeNamespace) continue;
      const auto name = Local(e);
      // The first faultcode and faultstring win, while entries of repeated detail elements are all
      // collected.
      if (name == u"faultcode" && !fault_code_) {
        fault_code_ = TextOf(e);
      } else if (name == u"faultstring" && !fault_string_) {
        fault_string_ = TextOf(e);
      } else if (name == u"detail") {
        for (const DOMElement* d = FirstChildElement(e); d; d = NextElement(d))
          detail_.push_back({std::u16string(Namespace(d)), std::u16string(Local(d)), ValueOf(d)});
      }
    }
  } else {
    response_name_ = Local(first);
    response_namespace_ = Namespace(first);
    for (const DOMElement* e = FirstChildElement(first); e; e = NextElement(e)) {
      const std::u16string name(Local(e));
      // Only parts of the operation's output message are results; anything else the server
      // adds is no business of the caller's.
      if (!reader_->IsOutputPart(method_, name)) continue;
      // With input part a and output parts Result and a, the accessor Result becomes the return
      // value and a goes to the outputs. A second output-only accessor also goes to the outputs,
      // since the return value is already taken.
      if (!return_value_ && !reader_->IsInputPart(method_, name))
        return_value_ = ValueOf(e);
      else
        outputs_.push_back({name, ValueOf(e)});
    }
    // In an rpc response the first accessor is the return value whatever its name: a server
    // that does not name it after the output part must not have its result dropped.
    const DOMElement* accessor = FirstChildElement(first);
    // If the description names the output Result but the server sends "return" first, that element
    // is used. A first accessor named like an input part is not taken.
    if (!return_value_ && accessor && !reader_->IsOutputPart(method_, Local(accessor)) &&
        !reader_->IsInputPart(method_, Local(accessor)))
      return_value_ = ValueOf(accessor);
  }
  // Set for a fault as well, so a true result means the envelope was readable, not that the call
  // succeeded.
  parsed_ = true;
  return true;
}

bool SoapMessage::FaultCode(std::u16string& code) const {
  // An empty faultcode element still yields true with its empty text; only an absent one gives
  // false.
  if (!IsFault() || !fault_code_) return false;
  code = *fault_code_;
  return true;
}

bool SoapMessage::FaultString(std::u16string& text) const {
  if (!IsFault() || !fault_string_) return false;
  text = *fault_string_;
  return true;
}

bool SoapMessage::FaultDetailEntry(std::u16string_view name, std::u16string_view ns, kvcom::Variant& value) const {
  if (!IsFault()) return false;
  // Name and namespace must both match exactly, and the first match in document order is returned.
  for (const DetailEntry& d : detail_) {
    if (d.name == name && d.ns == ns) {
      value = d.value.ToVariant();
      return true;
    }
  }
  return false;
}

bool SoapMessage::CheckRpcResponse() const {
  // Without the test for an empty method, an element called just "Response" could match. Method
  // name and namespace are compared as they are now, so changing them after parsing changes the
  // answer.
  if (!parsed_ || fault_ || method_.empty()) return false;
  return response_name_ == method_ + u"Response" && response_namespace_ == method_namespace_;
}

kvcom::Variant SoapMessage::ReturnValue() const {
  // The response element's name is not considered here, so a value can be present even when
  // CheckRpcResponse is false.
  return parsed_ && return_value_ ? return_value_->ToVariant() : kvcom::Variant();
}

}  // namespace kvsoap
