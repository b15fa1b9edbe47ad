/*
 * Carries out one RPC call at a time: the reader, loaded from the built-in service description,
 * tells how an operation is to be sent, the message holds the parameters and later the response,
 * and the connector transports it. Initialize has to succeed before a call can be made. The
 * message is kept after a call, so the fault getters answer from the latest response until the
 * message is replaced or dropped.
 */
#include "soap_proxy.h"

#include <new>

#include "module.h"
#include "soap/soap_message.h"
#include "soap/wsdl_reader.h"
#include "text/utf.h"

namespace {

constexpr HRESULT kSoapFailed = KVRLA_E_SOAP_FAILED;
constexpr HRESULT kConnectionFailed = KVRLA_E_CONNECTION;

// Sets the text and returns the code together, so that a failed check can leave in one statement.
HRESULT Failure(std::u16string& detail, std::u16string_view text, HRESULT hr = kSoapFailed) {
  detail = text;
  return hr;
}

}  // namespace

// For " 0x1F " the blanks are cut first, leaving four characters; the digits then give 1, and 1 *
// 16 + 15 = 31. Blank text, a missing prefix or a foreign character gives no value.
std::optional<HRESULT> ParseFaultHResult(std::u16string_view text) {
  constexpr std::u16string_view kBlank = u" \t\r\n";
  const auto first = text.find_first_not_of(kBlank);
  if (first == std::u16string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(kBlank) - first + 1);
  // At most ten characters means at most eight digits, so the shifts below cannot push a bit out
  // of the 32-bit value.
  if (text.size() < 3 || text.size() > 10 || text[0] != u'0' || (text[1] != u'x' && text[1] != u'X'))
    return std::nullopt;
  std::uint32_t value = 0;
  for (const char16_t c : text.substr(2)) {
    unsigned digit;
    if (c >= u'0' && c <= u'9')
      digit = c - u'0';
    else if (c >= u'a' && c <= u'f')
      digit = c - u'a' + 10;
    else if (c >= u'A' && c <= u'F')
      digit = c - u'A' + 10;
    else
      return std::nullopt;
    value = value << 4 | digit;
  }
  return HResultFromBits(value);
}

// Defined here, where the message and reader types are complete; the header only declares them,
// and unique_ptr needs the full type to delete its object.
SoapProxy::SoapProxy() = default;
SoapProxy::~SoapProxy() = default;

bool SoapProxy::Initialize() {
  if (!kvrla::HasModule()) return false;
  const auto resource = kvrla::FindResource("WSDL", 201);
  if (!resource) return false;
  service_name_ = u"KVXMLRPService";
  port_name_ = u"KVXMLRPServiceSoap";
  message_option_.clear();
  user_agent_.clear();
  service_description_ = kvtext::Utf8ToUtf16(*resource);

  auto reader = std::shared_ptr<kvsoap::WsdlReader>(new (std::nothrow) kvsoap::WsdlReader);
  if (!reader) return false;
  if (!reader->Load(service_name_, port_name_, service_description_)) return false;
  // Installed only once loaded, so a description that fails to load leaves an earlier reader in
  // place. NewMessage needs the reader and therefore follows.
  reader_ = std::move(reader);
  if (!NewMessage()) return false;
  std::string host, path;
  std::int32_t port = 0;
  // The description's endpoint overwrites host and port, so SetHostAndPort has an effect only when
  // called after Initialize.
  reader_->Endpoint(host, path, port);
  host_ = std::move(host);
  path_ = std::move(path);
  port_ = port;
  return true;
}

bool SoapProxy::NewMessage() {
  if (!reader_) return false;
  // The old message goes first: if making the new one fails, none is left, and calls are refused
  // until a later NewMessage succeeds.
  message_.reset();
  auto message = std::unique_ptr<kvsoap::SoapMessage>(new (std::nothrow) kvsoap::SoapMessage);
  if (!message) return false;
  if (!message->Initialize(reader_, service_name_, port_name_, message_option_)) return false;
  message_ = std::move(message);
  return true;
}

void SoapProxy::SetHostAndPort(const std::string& host, std::int32_t port) {
  host_ = host;
  port_ = port;
}

HRESULT SoapProxy::InvokeSOAPMethod(const std::u16string& method, const std::u16string* paramNames,
                                    kvcom::Variant* paramValues, std::int32_t count, kvcom::Variant& result,
                                    std::u16string& detail) {
  if (!message_ || !reader_) return Failure(detail, u"Internal SOAP initialization error.");
  if (message_used_ && !NewMessage()) return Failure(detail, u"Internal SOAP new message initialization error.");
  // Set before the first step that can fail, so that parameters left by an abandoned call never
  // reach the next one.
  message_used_ = true;
  kvsoap::SoapMessage& msg = *message_;
  msg.SetRequestMode(true);

  std::u16string text;
  if (!reader_->BindingStyle(method, text) || text != u"rpc") return Failure(detail, u"SOAP binding style error.");
  if (!reader_->SoapAction(method, text)) return Failure(detail, u"SOAP action format error.");
  // Converted at once, because `text` is reused for the next answer of the reader.
  const std::string soap_action = kvtext::Utf16ToUtf8(text);
  msg.SetMethodName(method);
  if (!reader_->MethodNamespace(method, text)) return Failure(detail, u"SOAP method namespace error.");
  msg.SetMethodNamespace(text);

  if (count > 0 && (!paramNames || !paramValues)) return Failure(detail, u"SOAP parameter error.");
  for (std::int32_t i = 0; i < count; ++i) {
    // A skipped name is not sent, but it can still receive an output value after the call.
    if (!reader_->IsInputPart(method, paramNames[i])) continue;  // not a parameter of this operation
    const bool output = reader_->IsOutputPart(method, paramNames[i]);
    if (!msg.AddParameter(u"", paramNames[i], *paramValues[i], true, output))
      return Failure(detail, u"SOAP parameter error.");
  }
  if (!msg.Serialize()) return Failure(detail, u"SOAP serialization error.");

  try {
    connector_.Send(soap_action, host_, port_, path_, user_agent_, msg);
  } catch (const kvrla::SOAPProxyFault& fault) {
    detail = fault.text;
    // Only category 0 means that the connection failed; the other categories count as a failed
    // SOAP call. Other exceptions pass through to the caller.
    return fault.category == 0 ? kConnectionFailed : kSoapFailed;
  }

  // The same object now takes the response, so the request's parameters and headers are removed
  // before parsing.
  msg.ClearParameters();
  msg.ClearHeaders();
  msg.SetRequestMode(false);
  if (!msg.ParseResponse()) return Failure(detail, u"SOAP deserialization error.");

  if (msg.IsFault()) {
    if (!msg.FaultString(text)) return Failure(detail, u"SOAP FaultString deserialization error.");
    // Set before the detail entry is examined, so the server's text accompanies whichever code is
    // returned. An entry that is missing, no string or not readable as a code leaves the general
    // failure.
    detail = text;
    kvcom::Variant entry;
    if (msg.FaultDetailEntry(u"HRESULT", reader_->TargetNamespace(), entry) && entry.Type() == VT_BSTR) {
      if (const auto hr = ParseFaultHResult(kvcom::BstrView(entry->bstrVal))) return *hr;
    }
    return kSoapFailed;
  }

  if (!msg.CheckRpcResponse()) return Failure(detail, u"Process RPC response error.");
  if (connector_.GetHttpStatus() == 200) {
    for (const auto& out : msg.OutputParameters()) {
      // The search does not stop at the first match, so a name passed twice gets the value in both
      // places.
      for (std::int32_t i = 0; i < count; ++i)
        if (paramNames[i] == out.name) paramValues[i] = out.value.ToVariant();
    }
    result = msg.ReturnValue();
  }
  return S_OK;
}

bool SoapProxy::IsSOAPFault() { return message_ && message_->IsFault(); }

bool SoapProxy::GetSOAPFaultCode(std::u16string& code) { return message_ && message_->FaultCode(code); }

bool SoapProxy::GetSOAPFaultString(std::u16string& text) { return message_ && message_->FaultString(text); }

bool SoapProxy::GetFaultDetailEntry(const std::u16string& name, const std::u16string& ns, kvcom::Variant& value) {
  return message_ && message_->FaultDetailEntry(name, ns, value);
}

void SoapProxy::ClearHeaders() {
  if (message_) message_->ClearHeaders();
}

// The connector and the endpoint stay, so the last request text can still be read, but a new call
// needs Initialize again.
void SoapProxy::Cleanup() {
  message_.reset();
  reader_.reset();
}
